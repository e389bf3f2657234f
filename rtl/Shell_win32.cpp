#include "rtl/Shell.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

namespace rtl {

bool SystemShellOpen(void* Window, const std::string& File) {
    HINSTANCE rc = ShellExecuteA(static_cast<HWND>(Window), "open", File.c_str(), nullptr, nullptr,
                                 SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

void SystemSleep(unsigned Milliseconds) {
    ::Sleep(Milliseconds);
}

} // namespace rtl
