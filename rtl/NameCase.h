#pragma once
// Names compared as Windows compares the names it stores, ignoring case:
// each UTF-16 unit through the system's upper-case table, then unit by unit
// (what the file system's upcase table and CompareStringOrdinal with case
// ignored do). The table pairs a small letter with its capital only where
// that capital's small letter is the same letter again: ż and Ż, σ and Σ, i
// and I are one name each, while ı (whose capital I belongs to i), ς (final
// sigma, whose capital Σ belongs to σ), ß and ẞ stay names of their own. A
// character beyond the 16-bit range (two surrogate units) is never changed.
#include <string_view>

namespace rtl {

// Below zero, zero or above zero as UTF-8 name A sorts before B, is the
// same name on Windows, or sorts after it. A malformed UTF-8 sequence counts
// as U+FFFD.
int CompareNames(std::string_view A, std::string_view B);

inline bool SameName(std::string_view A, std::string_view B) {
    return CompareNames(A, B) == 0;
}

// Orders sets and maps of names as Windows tells them apart.
struct TNameLess {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const { return CompareNames(A, B) < 0; }
};

} // namespace rtl
