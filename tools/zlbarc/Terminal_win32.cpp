#include "tools/zlbarc/ZlbArc.h"

#include <windows.h>

namespace zlbarc {

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace zlbarc
