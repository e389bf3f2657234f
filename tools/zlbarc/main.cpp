// zlbarc's entry point.
#include "tools/zlbarc/ZlbArc.h"

#include <iostream>

// Passes the standard streams and UTF-8 arguments to Main, whose result becomes the exit code.
int main(int argc, char** argv) {
    zlbarc::Io io{std::cout, std::cerr, zlbarc::StderrIsTerminal()};
    return zlbarc::Main(zlbarc::ProgramArguments(argc, argv), io);
}
