// The win32 backend of how names compare: each UTF-16 unit through the system's upper-case table.
#include "rtl/NameCase.h"

#include "rtl/Utf16_win32.h"

#include <cstdint>
#include <windows.h>

namespace rtl {

namespace {

// The system's upper-case table, one UTF-16 unit at a time: the table that
// CompareStringOrdinal compares names with when case is ignored. Looked up
// in ntdll (always loaded) rather than imported, so the programs import
// only the DLLs the loader maps from the system's own folder.
using TUpcaseUnit = WCHAR(WINAPI*)(WCHAR);

TUpcaseUnit UpcaseUnit() {
    static const TUpcaseUnit upcase = reinterpret_cast<TUpcaseUnit>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
    return upcase;
}

} // namespace

std::string FoldedName(std::string_view Name) {
    const std::wstring wide = Utf8ToWide(Name);
    const TUpcaseUnit upcase = UpcaseUnit();
    std::string key;
    key.reserve(wide.size() * 2);
    for (const wchar_t w : wide) {
        const auto u = static_cast<uint16_t>(upcase ? upcase(w) : w);
        key += static_cast<char>(u >> 8);
        key += static_cast<char>(u & 0xFF);
    }
    return key;
}

int CompareNames(std::string_view A, std::string_view B) {
    const std::wstring a = Utf8ToWide(A), b = Utf8ToWide(B);
    // The system's own table, the one its file systems compare names with.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) -
           CSTR_EQUAL;
}

} // namespace rtl
