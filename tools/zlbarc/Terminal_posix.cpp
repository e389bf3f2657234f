#include "tools/zlbarc/ZlbArc.h"

#include <unistd.h>

namespace zlbarc {

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

} // namespace zlbarc
