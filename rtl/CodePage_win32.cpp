// The win32 backend of the ANSI code page: the system's own unless a tool chooses another,
// converted to UTF-8 through MultiByteToWideChar.
#include "rtl/CodePage.h"

#include "rtl/Utf16_win32.h"

#include <algorithm>
#include <atomic>
#include <windows.h>

namespace rtl {

namespace {
std::atomic<unsigned> chosen{0}; // set once by a tool, read by its workers
}

unsigned AnsiCodePage() {
    const unsigned cp = chosen;
    return cp ? cp : GetACP();
}

bool SetAnsiCodePage(unsigned CodePage) {
    if (CodePage != 0 && !IsValidCodePage(CodePage)) return false;
    chosen = CodePage;
    return true;
}

std::string AnsiToUtf8(std::string_view Text) {
    const unsigned cp = chosen;
    return CodePageToUtf8(cp ? cp : CP_ACP, Text);
}

std::string CodePageToUtf8(unsigned CodePage, std::string_view Text) {
    if (std::all_of(Text.begin(), Text.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(Text);
    const UINT from = CodePage;
    const int size = static_cast<int>(Text.size());
    int n = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, Text.data(), size, nullptr, 0);
    CPINFO info{};
    if (n == 0 && GetCPInfo(from, &info) && info.MaxCharSize == 1) {
        // A byte the code page leaves undefined is U+FFFD, never a guess, so
        // that such a name can be told and refused.
        std::wstring wide;
        for (char c : Text) {
            wchar_t w = 0;
            wide +=
                MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) == 1 ? w : L'\xFFFD';
        }
        return WideToUtf8(wide);
    }
    n = MultiByteToWideChar(from, 0, Text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(from, 0, Text.data(), size, wide.data(), n);
    return WideToUtf8(wide);
}

} // namespace rtl
