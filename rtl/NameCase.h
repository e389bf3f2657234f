#pragma once
// Windows' rules for names, in one place: which names it refuses or trims
// (devices, characters it does not allow, trailing dots and blanks), how it
// tells two names or paths apart, and how a name is shown with '/'.
//
// Case: names are compared as Windows compares the names it stores, ignoring
// case: each UTF-16 unit through the system's upper-case table, then unit by
// unit (what the file system's upcase table and CompareStringOrdinal with
// case ignored do). The table pairs a small letter with its capital only
// where that capital's small letter is the same letter again: ż and Ż, σ and
// Σ, i and I are one name each, while ı (whose capital I belongs to i), ς
// (final sigma, whose capital Σ belongs to σ), ß and ẞ stay names of their
// own. A character beyond the 16-bit range (two surrogate units) is never
// changed. All names are UTF-8.
#include <string>
#include <string_view>

namespace rtl {

// Below zero, zero or above zero as UTF-8 name A sorts before B, is the
// same name on Windows, or sorts after it. A malformed UTF-8 sequence counts
// as U+FFFD. Names are compared as stored: "a." and "a" are two names here.
int CompareNames(std::string_view A, std::string_view B);

inline bool SameName(std::string_view A, std::string_view B) {
    return CompareNames(A, B) == 0;
}

// Orders sets and maps of names as Windows tells them apart.
struct TNameLess {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const { return CompareNames(A, B) < 0; }
};

// The name as the system holds it with case ignored: its UTF-16 units
// through the upper-case table, each as two bytes, high byte first. Two
// names have one key exactly when CompareNames finds them the same, and
// keys sort as CompareNames sorts. Bytes, not text: for maps and sets only.
std::string FoldedName(std::string_view Name);

// The key under which Windows finds a file or folder of that name: the name
// without its trailing dots and blanks (which Windows drops when it opens a
// name), folded as FoldedName folds it. "E.TXT." and "e.txt" have one key.
std::string NameKey(std::string_view Name);
// The same for a path: each component's NameKey, '/' and '\' one separator.
// Two paths with one key open one file.
std::string PathKey(std::string_view Path);

bool IsPathSeparator(char c);

// True for a name that Windows opens as a device: CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9 (also with a superscript ¹ ² ³ for the digit),
// CONIN$, CONOUT$, in any case, with or without an extension, with trailing
// blanks before it ("nul.txt", "Com1 .log").
bool IsReservedDeviceName(std::string_view Name);

// A character that Windows does not allow in a name: a control character
// (below 0x20) or one of < > : " / \ | ? *.
bool IsForbiddenNameChar(char c);

// Whether a name ends in a dot or a blank, which Windows drops: "a." and
// "a " open "a".
bool HasTrailingDotOrBlank(std::string_view Name);

// Why Windows could not keep Name (one component: a file's or one folder's
// name) as it is written, or "" when it can. Refused, in this order: an
// empty name; dots and blanks only (".", "..", ". ."), which Windows trims to
// nothing or takes for a folder above; a control character or a character
// Windows refuses; a trailing dot or blank; a device name.
std::string WindowsNameProblem(std::string_view Name);

// The name with '/' for every '\', as names are shown to people who write
// them with either.
std::string Slashed(std::string Name);

} // namespace rtl
