#pragma once
// Runs the zlbarc command line in-process and keeps what it printed.
#include "tools/zlbarc/ZlbArc.h"

#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

struct CliRun {
    int rc;
    std::string out, err;
};

inline CliRun Zlbarc(std::vector<std::string> args) {
    std::ostringstream out, err;
    zlbarc::Io io{out, err, false};
    args.insert(args.begin(), "zlbarc");
    const int rc = zlbarc::Main(args, io);
    return {rc, out.str(), err.str()};
}

} // namespace qvtest
