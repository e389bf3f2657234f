#pragma once
// What each backend of the INI files decides for a file read whole: how its
// bytes become text, which names are the same, and how long a value may be.
// Shared by TIniSnapshot's portable parser; not for the programs.
#include <optional>
#include <string>
#include <string_view>

namespace rtl::initext {

// The file's text as UTF-8, decoded as the system's INI functions decode it;
// false when it cannot be read (a missing file reads as empty).
bool FileText(const std::string& FileName, std::string& Text);
// Below zero, zero or above zero as section or key name A sorts before B,
// is the same name, or sorts after it.
int CompareNames(std::string_view A, std::string_view B);
// A value as a read returns it: at most IniMaxValueLength characters.
std::string CutValue(std::string Value);

// One line by the private-profile rules: blank lines and ';' comments are
// nothing, "[name]" opens a section (up to its last ']'), anything else is a
// key with what follows its first '=' as the value, unquoted (without one,
// the key is there but reads as the default).
struct TLine {
    enum TKind { Other, Section, Key } Kind = Other;
    std::string Name;                 // trimmed
    std::optional<std::string> Value; // a key's; none without '='
};
TLine ParseLine(std::string_view Line);

} // namespace rtl::initext
