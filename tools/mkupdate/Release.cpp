// A release as a list of files: read from its staging folder or its manifest, and written
// as a manifest.
#include "tools/mkupdate/Release.h"

#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/NameCase.h"
#include "tools/mkupdate/OutFolder.h"
#include "tools/mkupdate/Utf8Path.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdateSignature.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace mkupdate {

namespace {

const char kManifestHeader[] = "QVMANIFEST1";

// Whether Text is well-formed UTF-8 without control characters: what a line
// of a manifest can hold.
bool PlainUtf8(std::string_view Text) {
    for (size_t i = 0; i < Text.size();) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        size_t n = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || i + n > Text.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(Text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // The shortest form only, and no surrogates or values past Unicode.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += n;
    }
    return true;
}

// The folders on the way to a backslash-separated name: "a\\b\\c" gives
// "a" and "a\\b".
std::vector<std::string> FoldersOf(const std::string& name) {
    std::vector<std::string> folders;
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
        folders.push_back(name.substr(0, at));
    return folders;
}

// A release whose names cannot all be files on Windows cannot be compared
// file by file.
void CheckNames(const std::vector<ReleaseFile>& files, const std::string& origin) {
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.name);
    const std::string clash = NameClash(names, [&](size_t i) {
        return rtl::Slashed(files[i].name) +
               (files[i].line ? " (line " + std::to_string(files[i].line) + ")" : "");
    });
    if (!clash.empty()) throw rtl::Exception(origin + ": " + clash);
}

bool ParseDigest(std::string_view hex, rtl::TSha256Digest& digest) {
    if (hex.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        digest[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool ParseSize(std::string_view text, int64_t& size) {
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    size = v;
    return true;
}

} // namespace

std::vector<ReleaseFile> ListRelease(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw rtl::Exception("Folder not found: " + folder);
    std::vector<ReleaseFile> files;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Named as it lies in the folder: a link's target is not its name.
        const fs::path rel = it->path().lexically_relative(folder);
        const std::string shown = Utf8(rel.generic_u8string());
        if (it->is_symlink())
            throw rtl::Exception("Links are not supported in a release folder: " + shown);
        if (!it->is_regular_file()) continue;
        std::string name;
        for (const auto& part : rel) {
            const std::string p = Utf8(part.u8string());
            if (!PlainUtf8(p))
                throw rtl::Exception("A manifest cannot hold the name " + shown +
                                     " (control characters, or not UTF-8)");
            if (const std::string why = upd::NamePartProblem(p); !why.empty())
                throw rtl::Exception("Windows cannot keep the name " + shown + ": \"" + p +
                                     "\": " + why);
            name += (name.empty() ? "" : "\\") + p;
        }
        files.push_back(
            {name, static_cast<int64_t>(it->file_size()), Utf8(it->path().u8string()), {}, false});
    }
    if (ec) throw rtl::Exception("Cannot read the folder " + folder + ": " + ec.message());
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
    CheckNames(files, folder);
    return files;
}

std::string NameClash(const std::vector<std::string>& names,
                      const std::function<std::string(size_t)>& shown) {
    std::map<std::string, size_t, rtl::TNameLess> files;
    for (size_t i = 0; i < names.size(); ++i)
        if (const auto [it, fresh] = files.emplace(names[i], i); !fresh)
            return names[i] == names[it->second]
                       ? shown(i) + " is there twice (also " + shown(it->second) + ")"
                       : shown(it->second) + " and " + shown(i) + " are one file on Windows";
    for (size_t i = 0; i < names.size(); ++i)
        for (const auto& folder : FoldersOf(names[i]))
            if (const auto it = files.find(folder); it != files.end())
                return shown(it->second) + " is a file, where " + shown(i) +
                       " needs a folder of that name on Windows";
    return "";
}

std::vector<std::string> TypeChanges(const std::vector<std::string>& previous,
                                     const std::vector<std::string>& current) {
    const std::set<std::string, rtl::TNameLess> before(previous.begin(), previous.end()),
        now(current.begin(), current.end());
    std::set<std::string, rtl::TNameLess> seen;
    std::vector<std::string> changes;
    for (const auto& f : current)
        for (const auto& folder : FoldersOf(f))
            if (const auto it = before.find(folder);
                it != before.end() && seen.insert(folder).second)
                changes.push_back(rtl::Slashed(*it) +
                                  " is a file in the previous release and a folder "
                                  "in the staging folder (" +
                                  rtl::Slashed(f) + ")");
    for (const auto& f : previous)
        for (const auto& folder : FoldersOf(f))
            if (const auto it = now.find(folder); it != now.end() && seen.insert(folder).second)
                changes.push_back(rtl::Slashed(folder) + " is a folder in the previous release (" +
                                  rtl::Slashed(f) + ") and a file in the staging folder (" +
                                  rtl::Slashed(*it) + ")");
    return changes;
}

rtl::TSha256Digest FileDigest(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return rtl::StreamSha256(f);
}

const rtl::TSha256Digest& DigestOf(ReleaseFile& file) {
    if (!file.hashed) {
        file.digest = FileDigest(file.source);
        file.hashed = true;
    }
    return file.digest;
}

std::string ManifestText(std::vector<ReleaseFile>& files) {
    std::string text = std::string(kManifestHeader) + "\n";
    for (auto& f : files)
        text += upd::HexDigest(DigestOf(f)) + " " + std::to_string(f.size) + " " +
                rtl::Slashed(f.name) + "\n";
    return text;
}

std::vector<ReleaseFile> ReadManifest(rtl::TStream& in, const std::string& origin) {
    // No line of a manifest comes near this: a name has at most 32767
    // UTF-16 units, up to 3 bytes each.
    const size_t kMaxLine = 128 << 10, kChunk = 64 << 10;
    std::string buf;
    size_t at = 0, lineNo = 0;
    bool end = false;
    auto more = [&] {
        buf.erase(0, at);
        at = 0;
        const size_t had = buf.size();
        buf.resize(had + kChunk);
        const int64_t n = in.Read(buf.data() + had, static_cast<int64_t>(kChunk));
        buf.resize(had + static_cast<size_t>(std::max<int64_t>(n, 0)));
        end = n <= 0;
    };
    auto bad = [&](const std::string& why) {
        return rtl::Exception(origin + ", line " + std::to_string(lineNo) + ": " + why);
    };
    const std::string header = std::string(kManifestHeader) + "\n";
    // The first bytes decide, before the rest is read: a large file that is
    // no manifest costs no more than they do.
    while (!end && buf.size() < header.size() + 1)
        more();
    if (buf.empty()) throw rtl::Exception(origin + ": an empty file, not a manifest");
    lineNo = 1;
    if (buf.compare(0, header.size() - 1, kManifestHeader) != 0 ||
        (buf.size() >= header.size() && buf[header.size() - 1] != '\n' &&
         buf.compare(header.size() - 1, 2, "\r\n") != 0))
        throw bad(std::string("not a manifest (the first line must be ") + kManifestHeader + ")");
    lineNo = 0;
    std::vector<ReleaseFile> files;
    for (;;) {
        size_t lf = buf.find('\n', at);
        while (lf == std::string::npos && !end) {
            if (buf.size() - at > kMaxLine) break;
            more();
            lf = buf.find('\n', at);
        }
        if (at == buf.size() && end) break;
        ++lineNo;
        if (lf == std::string::npos) {
            if (!end) throw bad("the line is longer than any line of a manifest");
            throw bad("the line does not end with LF");
        }
        std::string_view line(buf.data() + at, lf - at);
        at = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1); // edited on Windows
        if (lineNo == 1) continue; // the header, checked above
        ReleaseFile f;
        f.line = lineNo;
        const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
            !ParseDigest(line.substr(0, sp1), f.digest) ||
            !ParseSize(line.substr(sp1 + 1, sp2 - sp1 - 1), f.size))
            throw bad("expected \"SHA-256 SIZE NAME\"");
        const std::string_view name = line.substr(sp2 + 1);
        if (!PlainUtf8(name)) throw bad("the name holds control characters or is not UTF-8");
        // Read as written, never rewritten: "/" alone separates folders, and
        // each part must be a name Windows keeps as it is.
        for (size_t start = 0;;) {
            const size_t slash = std::min(name.find('/', start), name.size());
            const std::string_view part = name.substr(start, slash - start);
            if (const std::string why = upd::NamePartProblem(part); !why.empty())
                throw bad("Windows cannot keep the name " + std::string(name) + ": " +
                          (part.empty() ? why : "\"" + std::string(part) + "\": " + why));
            f.name += (start ? "\\" : "") + std::string(part);
            if (slash == name.size()) break;
            start = slash + 1;
        }
        f.hashed = true;
        files.push_back(std::move(f));
    }
    CheckNames(files, origin);
    return files;
}

std::vector<ReleaseFile> ParseManifest(const std::string& text, const std::string& origin) {
    rtl::TMemoryStream m;
    m.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    m.Seek(0, rtl::TSeekOrigin::soBeginning);
    return ReadManifest(m, origin);
}

std::vector<ReleaseFile> ReadPrevious(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return ListRelease(path);
    if (!fs::is_regular_file(path, ec))
        throw rtl::Exception("The previous release is neither a folder nor a manifest: " + path);
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return ReadManifest(f, path);
}

int64_t WriteManifest(const std::string& staging, const std::string& manifest) {
    // Kept with the release, it must not become one of its files.
    if (PathWithin(manifest, staging))
        throw rtl::Exception("The manifest " + manifest + " would lie inside the staging folder " +
                             staging + "; write it outside");
    std::vector<ReleaseFile> files = ListRelease(staging);
    const std::string text = ManifestText(files);
    // Written beside and renamed over, so that a manifest that was there is
    // replaced only by a whole one.
    const std::string temp = manifest + ".tmp" + std::to_string(std::random_device{}() % 1000000);
    std::error_code ec;
    try {
        {
            rtl::TFileStream f(temp, rtl::fmCreate);
            f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        }
        fs::rename(Native(temp), Native(manifest), ec);
        if (ec) throw rtl::Exception("Cannot write the manifest " + manifest + ": " + ec.message());
    } catch (...) {
        fs::remove(Native(temp), ec);
        throw;
    }
    return static_cast<int64_t>(files.size());
}

} // namespace mkupdate
