// The win32 backend of zlbarc's terminal: its arguments in UTF-8 and whether stderr is a
// console.
#include "tools/zlbarc/ZlbArc.h"

#include "rtl/Utf16_win32.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

namespace zlbarc {

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The ANSI argv cannot hold every name; the wide command line can.
Args ProgramArguments(int argc, char** argv) {
    SetConsoleOutputCP(CP_UTF8);
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return Args(argv, argv + argc);
    Args args;
    for (int i = 0; i < n; ++i)
        args.push_back(rtl::WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace zlbarc
