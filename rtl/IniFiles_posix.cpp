// The posix backend of the INI files, for the native tests: the private-profile rules applied to
// the file's own lines, and how a file read whole becomes text.
#include "rtl/IniFiles.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/IniText.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace rtl {

namespace {

// One line of the file as it stands, with its parsed meaning.
struct Line : initext::TLine {
    std::string raw; // without the line break, a trailing CR kept
};

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

bool SameText(const std::string& a, const std::string& b) {
    return initext::CompareNames(a, b) == 0;
}

Line Parse(std::string raw) {
    Line l;
    static_cast<initext::TLine&>(l) = initext::ParseLine(raw);
    l.raw = std::move(raw);
    return l;
}

// A missing or unreadable file reads as empty.
std::vector<Line> Load(const std::string& fileName) {
    std::vector<Line> lines;
    std::string text;
    if (!initext::FileText(fileName, text)) return lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(Parse(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return lines;
}

// The range [begin, end) of lines that belong to the first section of that name.
bool FindSection(const std::vector<Line>& lines, const std::string& section, size_t& begin,
                 size_t& end) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].Kind != Line::Section || !SameText(lines[i].Name, section)) continue;
        begin = i + 1;
        end = begin;
        while (end < lines.size() && lines[end].Kind != Line::Section)
            ++end;
        return true;
    }
    return false;
}

} // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) {
    std::vector<Line> lines = Load(FFileName);
    size_t b, e;
    std::string result = Default;
    if (FindSection(lines, Section, b, e)) {
        for (size_t i = b; i < e; ++i) {
            if (lines[i].Kind == Line::Key && SameText(lines[i].Name, Ident)) {
                // The first key of the name answers, with the default when it
                // has no '=', as the system's INI functions do.
                result = lines[i].Value.value_or(Default);
                break;
            }
        }
    }
    return initext::CutValue(std::move(result));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    std::vector<Line> lines = Load(FFileName);
    size_t b, e;
    if (!FindSection(lines, Section, b, e)) {
        if (!lines.empty() && !Blank(lines.back().raw)) lines.push_back(Parse("\r"));
        lines.push_back(Parse("[" + Section + "]\r"));
        lines.push_back(Parse(Ident + "=" + Value + "\r"));
    } else {
        bool replaced = false;
        for (size_t i = b; i < e && !replaced; ++i) {
            if (lines[i].Kind == Line::Key && SameText(lines[i].Name, Ident)) {
                lines[i] = Parse(lines[i].Name + "=" + Value + "\r");
                replaced = true;
            }
        }
        if (!replaced) {
            // A new key goes after the section's last line that is not blank.
            size_t at = e;
            while (at > b && Blank(lines[at - 1].raw))
                --at;
            lines.insert(lines.begin() + static_cast<ptrdiff_t>(at),
                         Parse(Ident + "=" + Value + "\r"));
        }
    }
    std::string text;
    for (const Line& l : lines)
        text += l.raw + "\n";
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(NativePath(FFileName).c_str(), "wb"),
                                            &std::fclose);
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    if (f) ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) throw Exception(Format("Unable to write to %s", FFileName));
}

void TIniFile::ReadSections(TStrings& Strings) {
    for (const Line& l : Load(FFileName))
        if (l.Kind == Line::Section && !l.Name.empty()) Strings.Add(l.Name);
}

void TIniFile::UpdateFile() {}

namespace initext {

bool FileText(const std::string& FileName, std::string& Text) {
    // The bytes as they are, as every read of TIniFile here takes them.
    return ReadFileBytes(FileName, Text);
}

int CompareNames(std::string_view A, std::string_view B) {
    // ASCII letters without regard to case.
    auto lower = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + 32 : u;
    };
    for (size_t i = 0; i < A.size() && i < B.size(); ++i)
        if (const int d = lower(A[i]) - lower(B[i])) return d;
    return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

std::string CutValue(std::string Value) {
    if (Value.size() > IniMaxValueLength) Value.resize(IniMaxValueLength);
    return Value;
}

} // namespace initext

} // namespace rtl
