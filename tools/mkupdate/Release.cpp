#include "tools/mkupdate/Release.h"

#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdateSignature.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace mkupdate {

namespace {

const char kManifestHeader[] = "QVMANIFEST1";

std::string Utf8(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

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

std::string Slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Windows takes names that differ only in case for one file: a release that
// holds two of them cannot be compared file by file.
void CheckDistinct(const std::vector<ReleaseFile>& files, const std::string& origin) {
    std::map<std::string, const ReleaseFile*> seen;
    for (const auto& f : files) {
        const auto [it, fresh] = seen.emplace(upd::FoldedName(f.name), &f);
        if (!fresh)
            throw rtl::Exception(origin + ": " + Slashed(it->second->name) + " and " +
                                 Slashed(f.name) + " are one file on Windows");
    }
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

std::string ReadWholeFile(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    std::string text(static_cast<size_t>(f.Size()), '\0');
    f.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

} // namespace

std::vector<ReleaseFile> ListRelease(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw rtl::Exception("Folder not found: " + folder);
    std::vector<ReleaseFile> files;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), folder);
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
            name += (name.empty() ? "" : "\\") + p;
        }
        files.push_back(
            {name, static_cast<int64_t>(it->file_size()), Utf8(it->path().u8string()), {}, false});
    }
    if (ec) throw rtl::Exception("Cannot read the folder " + folder + ": " + ec.message());
    std::sort(files.begin(), files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
    CheckDistinct(files, folder);
    return files;
}

rtl::TSha256Digest FileDigest(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    rtl::TSha256 h;
    std::vector<char> buf(1 << 16);
    for (int64_t n; (n = f.Read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;)
        h.Update(buf.data(), static_cast<size_t>(n));
    return h.Final();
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
        text += upd::HexDigest(DigestOf(f)) + " " + std::to_string(f.size) + " " + Slashed(f.name) +
                "\n";
    return text;
}

std::vector<ReleaseFile> ParseManifest(const std::string& text, const std::string& origin) {
    std::vector<ReleaseFile> files;
    size_t lineNo = 0;
    auto bad = [&](const std::string& why) {
        return rtl::Exception(origin + ", line " + std::to_string(lineNo) + ": " + why);
    };
    size_t start = 0;
    while (start < text.size()) {
        ++lineNo;
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) throw bad("the line does not end with LF");
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1); // edited on Windows
        if (lineNo == 1) {
            if (line != kManifestHeader)
                throw bad(std::string("not a manifest (the first line must be ") + kManifestHeader +
                          ")");
            continue;
        }
        ReleaseFile f;
        const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
            !ParseDigest(line.substr(0, sp1), f.digest) ||
            !ParseSize(line.substr(sp1 + 1, sp2 - sp1 - 1), f.size))
            throw bad("expected \"SHA-256 SIZE NAME\"");
        const std::string_view name = line.substr(sp2 + 1);
        if (!PlainUtf8(name)) throw bad("the name holds control characters or is not UTF-8");
        for (const auto& part : upd::PathComponents(std::string(name)))
            if (part.empty() || part == "." || part == "..")
                throw bad("the name is not a path below the staging folder");
        f.name = upd::NormalizedPath(std::string(name));
        f.hashed = true;
        files.push_back(std::move(f));
    }
    if (lineNo == 0) throw rtl::Exception(origin + ": an empty file, not a manifest");
    CheckDistinct(files, origin);
    return files;
}

std::vector<ReleaseFile> ReadPrevious(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return ListRelease(path);
    if (!fs::is_regular_file(path, ec))
        throw rtl::Exception("The previous release is neither a folder nor a manifest: " + path);
    return ParseManifest(ReadWholeFile(path), path);
}

int64_t WriteManifest(const std::string& staging, const std::string& manifest) {
    std::vector<ReleaseFile> files = ListRelease(staging);
    const std::string text = ManifestText(files);
    try {
        rtl::TFileStream f(manifest, rtl::fmCreate);
        f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    } catch (...) {
        std::error_code ec;
        fs::remove(manifest, ec); // no manifest cut short
        throw;
    }
    return static_cast<int64_t>(files.size());
}

} // namespace mkupdate
