#pragma once
// INI files with the Windows private-profile rules: section and key names are
// compared without regard to case, a missing file reads as empty, a missing key
// yields the caller's default, a value is read with at most 2047 characters
// and a write replaces only its own key (creating the file when needed).
#include "rtl/StringList.h"

#include <string>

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

} // namespace rtl
