// Files.ini, ControlFile.ini and the version section, read and written.
#include "updateformat/UpdateFiles.h"

#include "rtl/IniFiles.h"
#include "rtl/NameCase.h"
#include "rtl/StringList.h"
#include "updateformat/InstallLayout.h"

#include <set>

namespace upd {

namespace {
const char* const kVersionSection = "version";
}

std::string FilesIniText(const std::vector<TFileMove>& Moves) {
    std::string s;
    for (const auto& m : Moves)
        s += "[" + m.Section + "]\r\nMoveTo=" + m.MoveTo + "\r\n\r\n";
    return s;
}

std::vector<TFileMove> ReadFilesIni(const std::string& File) {
    // Read once: each read of the INI functions may read and search the
    // whole file again.
    const rtl::TIniSnapshot files(File);
    rtl::TStringList sections;
    files.ReadSections(sections);
    std::vector<TFileMove> moves;
    std::set<std::string, rtl::TNameLess> seen;
    const int count = sections.Count();
    for (int i = 0; i < count; ++i) {
        const std::string& s = sections[i];
        // One section per name, as the INI functions see the file.
        if (!seen.insert(s).second) continue;
        // A repeated name keeps its first place and gives one move: sections a, b, a yield a, then
        // b.
        moves.push_back({s, files.ReadString(s, "MoveTo", kNoMoveTo)});
    }
    return moves;
}

// Values go in unchanged; KeptByIni tells beforehand whether one would survive being read back.
std::string ControlFileText(const TVersionSection& Version) {
    return "[" + std::string(kVersionSection) + "]\r\n" + kVersionNumberKey + "=" + Version.This +
           "\r\n" + kVersionTextKey + "=" + Version.ThisText + "\r\n";
}

TVersionSection ReadVersionSection(const std::string& File, const TVersionSection& Default) {
    rtl::TIniFile ini(File);
    // Each key falls back by itself: a file with only "this" gives its own number with Default's
    // ThisText.
    return {ini.ReadString(kVersionSection, kVersionNumberKey, Default.This),
            ini.ReadString(kVersionSection, kVersionTextKey, Default.ThisText)};
}

bool KeptByIni(const std::string& Value) {
    // Must come first, since front() and back() below are undefined on an empty string.
    if (Value.empty()) return true;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(Value.front()) || blank(Value.back())) return false;
    // The length test lets a lone quote pass: it is both first and last character but encloses
    // nothing. 'a' in matching quotes fails, while "a' with mixed ones passes.
    return !(Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
             Value.back() == Value.front());
}

// Recording a whole version takes two calls, and between them the file pairs one new value with
// one old.
void WriteVersionKey(const std::string& File, const char* Key, const std::string& Value) {
    rtl::TIniFile(File).WriteString(kVersionSection, Key, Value);
}

} // namespace upd
