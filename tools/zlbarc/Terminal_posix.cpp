// The posix backend of zlbarc's terminal: its arguments and whether stderr is a terminal.
#include "tools/zlbarc/ZlbArc.h"

#include <unistd.h>

namespace zlbarc {

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

Args ProgramArguments(int argc, char** argv) {
    return Args(argv, argv + argc);
}

} // namespace zlbarc
