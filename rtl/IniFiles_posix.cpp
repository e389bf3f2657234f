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
struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    std::string raw;       // without the line break, a trailing CR kept
    std::string name;      // section or key name, trimmed
    std::string value;     // key value, trimmed
    bool hasValue = false; // a key line without '=' reads as the default
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

Line Parse(std::string raw) {
    Line l;
    l.raw = std::move(raw);
    std::string t = Trim(l.raw);
    if (t.empty() || t[0] == ';') return l;
    if (t[0] == '[') {
        size_t close = t.rfind(']');
        if (close != std::string::npos) {
            l.kind = Line::Section;
            l.name = Trim(t.substr(1, close - 1));
            return l;
        }
    }
    l.kind = Line::Key;
    size_t eq = t.find('=');
    l.name = Trim(t.substr(0, eq));
    l.hasValue = eq != std::string::npos;
    if (l.hasValue) l.value = Trim(t.substr(eq + 1));
    return l;
}

// A missing or unreadable file reads as empty.
std::vector<Line> Load(const std::string& fileName) {
    std::vector<Line> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(NativePath(fileName).c_str(), "rb"),
                                            &std::fclose);
    if (!f) return lines;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        text.append(buf, n);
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
        if (lines[i].kind != Line::Section || !SameText(lines[i].name, section)) continue;
        begin = i + 1;
        end = begin;
        while (end < lines.size() && lines[end].kind != Line::Section)
            ++end;
        return true;
    }
    return false;
}

std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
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
            if (lines[i].kind == Line::Key && SameText(lines[i].name, Ident)) {
                // The first key of the name answers, with the default when it
                // has no '=', as the system's INI functions do.
                if (lines[i].hasValue) result = Unquote(lines[i].value);
                break;
            }
        }
    }
    if (result.size() > IniMaxValueLength) result.resize(IniMaxValueLength);
    return result;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    std::vector<Line> lines = Load(FFileName);
    size_t b, e;
    if (!FindSection(lines, Section, b, e)) {
        if (!lines.empty() && !Trim(lines.back().raw).empty()) lines.push_back(Parse("\r"));
        lines.push_back(Parse("[" + Section + "]\r"));
        lines.push_back(Parse(Ident + "=" + Value + "\r"));
    } else {
        bool replaced = false;
        for (size_t i = b; i < e && !replaced; ++i) {
            if (lines[i].kind == Line::Key && SameText(lines[i].name, Ident)) {
                lines[i] = Parse(lines[i].name + "=" + Value + "\r");
                replaced = true;
            }
        }
        if (!replaced) {
            // A new key goes after the section's last line that is not blank.
            size_t at = e;
            while (at > b && Trim(lines[at - 1].raw).empty())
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
        if (l.kind == Line::Section && !l.name.empty()) Strings.Add(l.name);
}

void TIniFile::UpdateFile() {}

namespace initext {

bool FileText(const std::string& FileName, std::string& Text) {
    // The bytes as they are, as every read of TIniFile here takes them.
    return ReadFileBytes(FileName, Text);
}

int CompareNames(std::string_view A, std::string_view B) {
    // ASCII letters without regard to case, as SameText compares them.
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
