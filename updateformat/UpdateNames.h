#pragma once
// The names of an update: its own files, and the rules for the names that
// Files.ini may use. The updater applies them before it changes anything, and
// mkupdate applies the same ones so that it never makes an update the updater
// would refuse.
//
// An update is a folder (System\UpdateFiles below the install folder) that
// holds Update.dat, the archive; ControlFile.ini, the version to record;
// Files.ini, one section per unpacked file whose MoveTo names its place below
// the install folder (inside Update.dat when the update is signed); and
// Update.sig, the vendor's signature (UpdateSignature.h). The archive unpacks
// flat into that folder, so an entry's name is the section's name.
#include "rtl/NameCase.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace upd {

inline constexpr const char* kDataName = "Update.dat";
inline constexpr const char* kControlName = "ControlFile.ini";
inline constexpr const char* kFilesName = "Files.ini";
inline constexpr const char* kSignatureName = "Update.sig";
// The update's own files, in the order the clean-up deletes them (the
// archive first: without it no half-deleted update is offered again).
inline constexpr const char* kUpdateFiles[] = {kDataName, kControlName, kFilesName, kSignatureName};

// Names are taken as Windows takes them: either separator, "." and ".."
// components, case ignored as rtl::CompareNames ignores it.
using rtl::IsPathSeparator;
// The components of a name, split at either separator (empty ones kept).
std::vector<std::string> PathComponents(const std::string& Name);
// The components of a name that stays inside its folder, with "." and ".."
// resolved as Windows resolves them (trailing dots and blanks dropped, so
// "..." climbs too).
std::vector<std::string> ResolvedComponents(const std::string& Name);
// A relative name with "." and ".." resolved and backslashes between its
// components.
std::string NormalizedPath(const std::string& Name);
// Whether a relative name lies inside the folder Folder, or is it.
bool PathInside(const std::string& Name, const std::string& Folder);
// Whether two relative names name the same place.
bool SamePath(const std::string& A, const std::string& B);

// The one rule for the name of each file and folder of an update, applied
// alike to a staging folder, a manifest and Files.ini: why Windows could not
// keep Part as it is written, or "" when it can. Refused: what Windows itself
// refuses or trims (rtl::WindowsNameProblem: an empty part, dots and blanks
// only, a character it refuses, a trailing dot or blank, a device name), and
// the shape of an 8.3 short name (NAME~1.EXT), which could stand for another
// file. (Files.ini may
// still use "." and ".." as path syntax: see PlannableName.)
std::string NamePartProblem(std::string_view Part);

// True when Name, taken relative to a folder, names something inside it: not
// empty, not absolute, no drive, never climbing above the folder.
bool StaysInside(const std::string& Name);
// A path component that Windows treats as a device (CON, NUL, COM1, CONIN$,
// ..., with any extension or case) or trims (a trailing dot or blank).
bool IsReservedComponent(std::string_view Part);
// StaysInside, and none of its components is reserved.
bool SafeRelativeName(const std::string& Name);
// Whether a path component has the shape of an 8.3 short name ("UPDATE~1",
// "CONTRO~1.INI": up to 8 characters ending in "~" and digits, an extension
// of up to 3), which could alias another file or folder past the name checks.
bool LooksLikeShortName(std::string_view Part);
// A name Files.ini may use for a section or a MoveTo: it stays inside its
// folder ("." and ".." are resolved as Windows resolves them), every other
// component passes NamePartProblem, and nothing in it failed to decode
// (U+FFFD).
bool PlannableName(const std::string& Name);
// Whether a relative name is one of the update's own files (Update.dat,
// ControlFile.ini, Files.ini, Update.sig), compared as Windows compares names.
bool IsUpdateFile(const std::string& Name);

// Names are single-byte text: the updater reads the archive's names and
// Files.ini in its machine's ANSI code page. An update whose names go beyond
// ASCII is therefore made for one code page, and only for one that holds
// every character in one byte (874, 1250 to 1258), so that a name's bytes
// and characters agree for every check made on either.
bool IsNameCodePage(unsigned CodePage);

// UTF-8 names written in such a code page, as the updater's machine reads
// them back.
class TNameCodePage {
public:
    // Raises rtl::Exception for a code page that IsNameCodePage refuses or
    // that this system cannot convert.
    explicit TNameCodePage(unsigned CodePage);
    unsigned CodePage() const { return codePage; }
    // The bytes of a UTF-8 name; false when a character has none there.
    bool Encode(std::string_view Utf8, std::string& Bytes) const;

private:
    unsigned codePage;
    std::map<std::string, char> bytes; // a character's UTF-8 -> its byte
};

} // namespace upd
