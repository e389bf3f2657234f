// Windows' rules for names that need no system: devices, characters it
// refuses, trailing dots and blanks, path keys, and names shown with '/'.
#include "rtl/NameCase.h"

#include <algorithm>
#include <cstring>

namespace rtl {

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string NameKey(std::string_view Name) {
    while (HasTrailingDotOrBlank(Name))
        Name.remove_suffix(1);
    return FoldedName(Name);
}

std::string PathKey(std::string_view Path) {
    std::string key;
    for (size_t start = 0;;) {
        size_t end = start;
        while (end < Path.size() && !IsPathSeparator(Path[end]))
            ++end;
        key += NameKey(Path.substr(start, end - start));
        if (end == Path.size()) return key;
        // The separator as its own unit, which no component holds.
        key += FoldedName("\\");
        start = end + 1;
    }
}

bool IsReservedDeviceName(std::string_view Name) {
    // Windows compares the part before the first dot, trailing blanks
    // removed, without regard to case. A superscript digit counts as a digit.
    std::string stem(Name.substr(0, Name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* sup : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
        const size_t n = std::strlen(sup);
        if (stem.size() == 3 + n && stem.compare(3, n, sup) == 0) stem = stem.substr(0, 3) + "1";
    }
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices)
        if (stem == d) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool IsForbiddenNameChar(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

bool HasTrailingDotOrBlank(std::string_view Name) {
    return !Name.empty() && (Name.back() == '.' || Name.back() == ' ');
}

std::string WindowsNameProblem(std::string_view Name) {
    if (Name.empty()) return "an empty part (two separators in a row, or one at either end)";
    if (Name.find_first_not_of(". ") == std::string_view::npos)
        return "dots and blanks only, which Windows trims to nothing or takes for a folder above";
    for (const char c : Name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return "a control character, which Windows does not allow in names";
        if (IsForbiddenNameChar(c))
            return std::string("the character '") + c + "', which Windows does not allow in names";
    }
    if (HasTrailingDotOrBlank(Name))
        return "a trailing dot or blank: the name ends with a space or a dot, which Windows "
               "drops, so that it names another file";
    if (IsReservedDeviceName(Name)) return "a device name on Windows";
    return "";
}

std::string Slashed(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

} // namespace rtl
