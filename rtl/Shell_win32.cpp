#include "rtl/Shell.h"

#include "rtl/Utf16_win32.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

namespace rtl {

bool SystemShellOpen(void* Window, const std::string& File) {
    HINSTANCE rc = ShellExecuteW(static_cast<HWND>(Window), L"open", Utf8ToWide(File).c_str(),
                                 nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

void SystemSleep(unsigned Milliseconds) {
    ::Sleep(Milliseconds);
}

} // namespace rtl
