#include "rtl/NameCase.h"

#include "rtl/Utf16_win32.h"

#include <windows.h>

namespace rtl {

int CompareNames(std::string_view A, std::string_view B) {
    const std::wstring a = Utf8ToWide(A), b = Utf8ToWide(B);
    // The system's own table, the one its file systems compare names with.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) -
           CSTR_EQUAL;
}

} // namespace rtl
