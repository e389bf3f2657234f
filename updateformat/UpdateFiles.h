#pragma once
// The update's text files, written by mkupdate and read by the updater with
// this one code: Files.ini (where each unpacked file goes), ControlFile.ini
// (the version to record) and the version section that ControlFile.ini and
// the installation's Version.ini share.
#include <string>
#include <vector>

namespace upd {

// One section of Files.ini: the unpacked file (the archive entry's name)
// and MoveTo, its place below the install folder.
struct TFileMove {
    std::string Section;
    std::string MoveTo;
};

// Files.ini's text, one section per file in the given order. The names are
// written as they are given (bytes in the update's code page, if any).
std::string FilesIniText(const std::vector<TFileMove>& Moves);
// Files.ini as the updater reads it: its sections in order, each name once
// as the system's INI functions see the file, with MoveTo (kNoMoveTo where
// a section has none).
std::vector<TFileMove> ReadFilesIni(const std::string& File);

// The version section, [version]: "this", the number (UpdateVersion.h), and
// "ThisText", the version as users see it.
struct TVersionSection {
    std::string This;
    std::string ThisText;
};
// ControlFile.ini's text.
std::string ControlFileText(const TVersionSection& Version);
// The version section of File; a missing key reads as Default's.
TVersionSection ReadVersionSection(const std::string& File, const TVersionSection& Default = {});
// Whether a value reads back from an INI file as it was written: the
// system's INI functions drop blanks around it and one pair of quotes
// enclosing it.
bool KeptByIni(const std::string& Value);
// Its two keys.
inline constexpr const char* kVersionNumberKey = "this";
inline constexpr const char* kVersionTextKey = "ThisText";
// Writes one key of the version section of File (an INI file others may
// keep keys in too).
void WriteVersionKey(const std::string& File, const char* Key, const std::string& Value);

} // namespace upd
