#pragma once
// INI files with the Windows private-profile rules: section and key names are
// compared without regard to case, a missing file reads as empty, a missing key
// yields the caller's default, a value is read with at most 2047 characters
// and a write replaces only its own key (creating the file when needed).
#include "rtl/StringList.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtl {

class TIniFile {
public:
    explicit TIniFile(std::string FileName);
    // Flushes what was written.
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default);
    // Raises "Unable to write to %s" with the file name when the file cannot
    // be written (for instance its folder does not exist).
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    // Appends the names of all sections, in file order, to Strings.
    void ReadSections(TStrings& Strings);
    // Writes any cached changes to disk.
    void UpdateFile();

private:
    std::string FFileName;
};

// The longest value a read returns.
inline constexpr size_t IniMaxValueLength = 2047;

// An INI file read once, for a caller that reads many sections of it: each
// read of TIniFile may read and search the whole file again, which for a
// file of n sections costs n times the file. The answers are those of
// TIniFile as the file stood when it was read: sections in file order,
// repeated ones too; a read takes the first section of its name and the
// first key of its name there, names compared as the INI functions compare
// them, values cut as they cut them.
class TIniSnapshot {
public:
    explicit TIniSnapshot(const std::string& FileName);
    void ReadSections(TStrings& Strings) const;
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;

private:
    struct TNameOrder {
        using is_transparent = void;
        bool operator()(std::string_view A, std::string_view B) const;
    };
    struct TSection {
        std::string Name;
        // In file order; a key line without '=' has no value, and a read of
        // it gives the default, as the INI functions give it.
        std::vector<std::pair<std::string, std::optional<std::string>>> Keys;
    };
    std::vector<TSection> sections;
    std::map<std::string, size_t, TNameOrder> first; // name -> its first section
};

} // namespace rtl
