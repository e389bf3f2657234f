// The rules for an update's names applied: paths that stay inside the install folder, names
// Windows would refuse or read as another, the update's own files, the code page of the names.
#include "updateformat/UpdateNames.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/NameCase.h"

#include <algorithm>

namespace upd {

// Splits, resolves, compares and vets relative names, and converts UTF-8 names to single-byte code
// page text. The path checks start from the raw split: the comparisons work on its resolved form,
// while the acceptance tests walk the raw parts, since resolving hides a climb above the folder.
// Acceptance runs from StaysInside, which judges the path as a whole, to the tests of single
// components. TNameCodePage stands apart: its constructor builds a table that Encode then only
// reads.
std::vector<std::string> PathComponents(const std::string& name) {
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound includes name.size(), so an empty name gives one empty part and "a\" gives "a" and
    // "".
    while (i <= name.size()) {
        size_t j = i;
        while (j < name.size() && !IsPathSeparator(name[j]))
            ++j;
        parts.push_back(name.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::vector<std::string> ResolvedComponents(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& p : PathComponents(name)) {
        if (p.empty() || p == ".") continue;
        if (p.find_first_not_of(". ") == std::string::npos) {
            // A climb with nothing left to remove is dropped, so "..\a" resolves to "a" just as
            // "a" does; only StaysInside tells the two apart.
            if (!out.empty()) out.pop_back();
        } else {
            out.push_back(p);
        }
    }
    return out;
}

std::string NormalizedPath(const std::string& Name) {
    std::string out;
    for (const auto& p : ResolvedComponents(Name))
        out += (out.empty() ? "" : "\\") + p;
    return out;
}

// Comparing whole components keeps "ab\c" out of "a". A folder that resolves to no components
// holds every name.
bool PathInside(const std::string& name, const std::string& folder) {
    auto n = ResolvedComponents(name), f = ResolvedComponents(folder);
    // Also keeps the index into n within range in the loop below.
    if (n.size() < f.size()) return false;
    for (size_t i = 0; i < f.size(); ++i)
        if (!rtl::SameName(n[i], f[i])) return false;
    return true;
}

bool SamePath(const std::string& A, const std::string& B) {
    // With equal component counts, the prefix test of PathInside becomes full equality.
    return ResolvedComponents(A).size() == ResolvedComponents(B).size() && PathInside(A, B);
}

bool StaysInside(const std::string& Name) {
    if (Name.empty() || IsPathSeparator(Name[0])) return false;
    if (Name.find(':') != std::string::npos) return false; // a drive or a stream
    int depth = 0;
    for (const auto& part : PathComponents(Name)) {
        // Windows drops trailing dots and blanks, so "..." and ".. " climb too.
        const bool dotsOnly = !part.empty() && part.find_first_not_of(". ") == std::string::npos;
        if (dotsOnly && part != ".") {
            // Tested at each step, not at the end: "a\..\..\b" goes 1, 0, -1 and is refused,
            // though its final depth would be 0.
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return true;
}

bool IsReservedComponent(std::string_view Part) {
    // "." and ".." end in a dot and would otherwise count as trimmed names; "..." gets no such
    // pass.
    if (Part.empty() || Part == "." || Part == "..") return false;
    return rtl::HasTrailingDotOrBlank(Part) || rtl::IsReservedDeviceName(Part);
}

bool SafeRelativeName(const std::string& Name) {
    if (!StaysInside(Name)) return false;
    for (const auto& part : PathComponents(Name))
        if (IsReservedComponent(part)) return false;
    return true;
}

bool LooksLikeShortName(std::string_view Part) {
    const size_t dot = Part.rfind('.');
    const std::string_view base = Part.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : Part.substr(dot + 1);
    if (base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
    const size_t tilde = base.rfind('~');
    // The npos test must come first, because npos + 1 wraps to 0. For "CONTRO~1.INI" the base has
    // 8 characters, the tilde is at 6 and the digits start at 7; "~1" and "A~" do not match.
    return tilde != std::string_view::npos && tilde > 0 && tilde + 1 < base.size() &&
           base.find_first_not_of("0123456789", tilde + 1) == std::string_view::npos;
}

std::string NamePartProblem(std::string_view Part) {
    if (std::string why = rtl::WindowsNameProblem(Part); !why.empty()) return why;
    if (LooksLikeShortName(Part))
        return "the shape of an 8.3 short name (NAME~1.EXT), which could stand for another file";
    return "";
}

bool PlannableName(const std::string& Name) {
    if (!StaysInside(Name)) return false;
    if (Name.find("\xEF\xBF\xBD") != std::string::npos) return false; // U+FFFD
    // "." and ".." are the path's own syntax here, resolved as Windows
    // resolves them; every name in it follows the rule.
    for (const auto& part : PathComponents(Name))
        if (!part.empty() && part != "." && part != ".." && !NamePartProblem(part).empty())
            return false;
    return true;
}

bool IsUpdateFile(const std::string& Name) {
    return std::any_of(std::begin(kUpdateFiles), std::end(kUpdateFiles),
                       [&](const char* f) { return SamePath(Name, f); });
}

bool IsNameCodePage(unsigned CodePage) {
    return CodePage == 874 || (CodePage >= 1250 && CodePage <= 1258);
}

TNameCodePage::TNameCodePage(unsigned CodePage) : codePage(CodePage) {
    if (!IsNameCodePage(CodePage))
        throw rtl::Exception("code page " + std::to_string(CodePage) +
                             " cannot hold an update's names: it must be a single-byte Windows "
                             "code page, 874 or 1250 to 1258");
    // The table is read from the conversion the updater's side makes, so
    // that every byte written is one the code page defines, and comes back
    // as the same character.
    for (int b = 0x80; b < 0x100; ++b) {
        const char c = static_cast<char>(b);
        const std::string utf8 = rtl::CodePageToUtf8(CodePage, std::string_view(&c, 1));
        // A character above ASCII takes at least two bytes in UTF-8, so an empty or unchanged
        // result means no conversion took place.
        if (utf8.empty() || utf8 == std::string(1, c))
            throw rtl::Exception("code page " + std::to_string(CodePage) +
                                 " cannot be converted on this system");
        if (utf8 == "\xEF\xBF\xBD") continue; // undefined there
        // For 1252, byte 0xE9 is stored under the key C3 A9. Should two bytes give the same
        // character, emplace keeps the lower one.
        bytes.emplace(utf8, c);
    }
}

bool TNameCodePage::Encode(std::string_view Utf8, std::string& Bytes) const {
    std::string out;
    for (size_t i = 0; i < Utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(Utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length; a stray continuation byte gets 1 and is refused
        // below.
        const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // substr shortens a sequence cut off at the end, so this lookup stays in bounds before the
        // length is checked.
        const auto it = bytes.find(std::string(Utf8.substr(i, n)));
        if (n == 1 || i + n > Utf8.size() || it == bytes.end()) return false;
        out += it->second;
        i += n;
    }
    // Assigned only on success, so a refused name leaves the caller's Bytes untouched.
    Bytes = std::move(out);
    return true;
}

} // namespace upd
