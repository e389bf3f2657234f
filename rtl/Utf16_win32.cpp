// UTF-8 to UTF-16 and back for the win32 backends, and long paths in their extended-length form.
#include "rtl/Utf16_win32.h"

#include <windows.h>

namespace rtl {

// Converts in two passes, one to measure and one to fill. The length is passed explicitly, so no
// terminator is counted; empty text returns early because the system call rejects a length of
// zero.
std::wstring Utf8ToWide(std::string_view Text) {
    if (Text.empty()) return {};
    const int size = static_cast<int>(Text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, Text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), size, out.data(), n);
    return out;
}

std::string WideToUtf8(std::wstring_view Text) {
    if (Text.empty()) return {};
    const int size = static_cast<int>(Text.size());
    // For UTF-8 the last two arguments must be null, or the call fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, Text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring WidePath(const std::string& Path) {
    std::wstring w = Utf8ToWide(Path);
    // Below the limit, less 12 for the 8.3 name CreateDirectory reserves.
    if (w.size() < MAX_PATH - 12 || w.starts_with(L"\\\\?\\")) return w;
    // Without a buffer the result counts the terminating null; the second call's result does not,
    // hence the resize.
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    // The current folder may change between the two calls and make the path longer than measured.
    if (got == 0 || got >= n) return w;
    full.resize(got);
    // Both leading backslashes are replaced: \\server\share\f becomes \\?\UNC\server\share\f.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return w;
}

} // namespace rtl
