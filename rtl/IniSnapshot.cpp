// TIniSnapshot: an INI file parsed once by the private-profile rules, with a
// lookup per read instead of a search of the file.
#include "rtl/IniFiles.h"
#include "rtl/IniText.h"

namespace rtl {

namespace {

// Parses the whole text once, in the constructor, into sections kept in file order, with a map
// from each name to the index of its first section. A read then costs one map lookup and a scan of
// that section's keys. Name comparison, decoding and the cutting of values are left to the initext
// functions of the backend.
std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string Unquote(std::string_view v) {
    // The size test keeps a lone quote, which is its own first and last character, as text. One
    // matching pair goes: "a" in quotes gives a, while mixed quotes stay.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

} // namespace

initext::TLine initext::ParseLine(std::string_view Line) {
    TLine l;
    const std::string_view t = Trim(Line);
    if (t.empty() || t[0] == ';') return l;
    if (t[0] == '[') {
        // The last ']' closes the name, so "[a]b]" opens section "a]b" and text after it is
        // dropped. Without any ']' the line falls through and is parsed as a key.
        const size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            l.Kind = TLine::Section;
            l.Name = Trim(t.substr(1, close - 1));
            return l;
        }
    }
    l.Kind = TLine::Key;
    const size_t eq = t.find('=');
    // Without '=', eq is npos and substr takes the whole line as the name.
    l.Name = Trim(t.substr(0, eq));
    if (eq != std::string_view::npos) l.Value = Unquote(Trim(t.substr(eq + 1)));
    return l;
}

bool TIniSnapshot::TNameOrder::operator()(std::string_view A, std::string_view B) const {
    return initext::CompareNames(A, B) < 0;
}

TIniSnapshot::TIniSnapshot(const std::string& FileName) {
    std::string text;
    if (!initext::FileText(FileName, text)) return; // read as empty, as the INI functions do
    TSection* current = nullptr;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        initext::TLine line = initext::ParseLine(std::string_view(text).substr(start, nl - start));
        start = nl + 1;
        if (line.Kind == initext::TLine::Section) {
            sections.push_back({std::move(line.Name), {}});
            // Taken anew after each push_back, which may move the sections; the map holds indexes
            // for the same reason.
            current = &sections.back();
            first.emplace(current->Name, sections.size() - 1); // the first one stays
        } else if (line.Kind == initext::TLine::Key && current) {
            // (a key before any section belongs to none)
            current->Keys.emplace_back(std::move(line.Name), std::move(line.Value));
        }
    }
}

void TIniSnapshot::ReadSections(TStrings& Strings) const {
    for (const auto& s : sections)
        if (!s.Name.empty()) Strings.Add(s.Name);
}

std::string TIniSnapshot::ReadString(const std::string& Section, const std::string& Ident,
                                     const std::string& Default) const {
    const auto at = first.find(Section);
    // The default is cut to the length limit too.
    if (at == first.end()) return initext::CutValue(Default);
    for (const auto& [name, value] : sections[at->second].Keys)
        if (initext::CompareNames(name, Ident) == 0)
            return initext::CutValue(value.value_or(Default));
    return initext::CutValue(Default);
}

} // namespace rtl
