#pragma once
// Small helpers shared by the unit tests.
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/Streams.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qvtest {

// Paths in the tests use backslashes, as the programs do; the POSIX backend
// maps them.
inline void RemoveTree(const std::string& dir) {
    for (const auto& f : rtl::ListFolder(dir)) {
        if (f.name == "." || f.name == "..") continue;
        std::string p = dir + "\\" + f.name;
        if (f.isDirectory)
            RemoveTree(p);
        else
            rtl::RemoveFile(p);
    }
    rtl::RemoveFolder(dir);
}

// A fresh folder below the system's temporary folder, removed with its
// contents at the end of the test.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> n{0};
        std::string base = rtl::SystemTempFolder();
        for (char& c : base)
            if (c == '/') c = '\\';
        for (;;) {
            path_ = base + "qvtest" + std::to_string(Tag()) + "_" + std::to_string(n++);
            if (!rtl::DirectoryExists(path_) && rtl::ForceDirectories(path_)) break;
        }
    }
    ~TempDir() { RemoveTree(path_); }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    static unsigned Tag() {
        static const unsigned tag = std::random_device{}();
        return tag;
    }
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    rtl::TFileStream f(path, rtl::fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
    std::string s(static_cast<size_t>(f.Size()), '\0');
    f.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
    return s;
}

inline std::string Bytes(rtl::TMemoryStream& m) {
    return std::string(m.Data().begin(), m.Data().end());
}

inline void Fill(rtl::TMemoryStream& m, const std::string& bytes) {
    m.SetSize(0);
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SetPosition(0);
}

// A stream over fixed bytes that hands out at most `chunk` bytes per read
// and counts what is asked of it.
class AwkwardStream : public rtl::TStream {
public:
    AwkwardStream(std::string data, int64_t chunk) : data_(std::move(data)), chunk_(chunk) {}
    int64_t Read(void* buf, int64_t count) override {
        ++reads;
        int64_t n = std::min({count, chunk_, static_cast<int64_t>(data_.size()) - pos_});
        if (n <= 0) return 0;
        std::memcpy(buf, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t off, rtl::TSeekOrigin o) override {
        pos_ = (o == rtl::TSeekOrigin::soBeginning ? 0
                : o == rtl::TSeekOrigin::soCurrent ? pos_
                                                   : static_cast<int64_t>(data_.size())) +
               off;
        return pos_;
    }
    int reads = 0;

private:
    std::string data_;
    int64_t chunk_;
    int64_t pos_ = 0;
};

// Pseudo-random bytes that compress a little (text-like) or not at all.
inline std::string Noise(size_t n, uint32_t seed, bool textLike = false) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = textLike ? "etaoin shrdlu\n"[x % 14] : static_cast<char>(x);
    }
    return s;
}

// A Windows command line split as the system's CommandLineToArgvW splits it,
// the program's name first, so that native tests see the switches as a
// program on Windows gets them: blanks and tabs part the arguments outside
// quotes; quotes are taken away; 2n backslashes before a quote become n, and
// 2n+1 become n and a quote kept; other backslashes stay as they are.
inline std::vector<std::string> SplitCommandLine(const std::string& Line) {
    std::vector<std::string> args;
    size_t at = 0;
    const size_t n = Line.size();
    auto blank = [&](size_t i) { return i < n && (Line[i] == ' ' || Line[i] == '\t'); };
    // The program's name ends at the next quote when it starts with one,
    // otherwise at the next blank, whatever comes before.
    std::string program;
    if (at < n && Line[at] == '"') {
        for (++at; at < n && Line[at] != '"'; ++at)
            program += Line[at];
        if (at < n) ++at;
    } else {
        for (; at < n && !blank(at); ++at)
            program += Line[at];
    }
    args.push_back(program);
    while (blank(at))
        ++at;
    if (at >= n) return args;
    std::string arg;
    unsigned quotes = 0;    // 1: inside quotes
    size_t backslashes = 0; // just before this character
    while (at < n) {
        const char c = Line[at];
        if (blank(at) && quotes == 0) {
            args.push_back(arg);
            arg.clear();
            while (blank(at))
                ++at;
            backslashes = 0;
            if (at >= n) return args;
            continue;
        }
        if (c == '\\') {
            arg += c;
            ++backslashes;
            ++at;
            continue;
        }
        if (c == '"') {
            if (backslashes % 2 == 0) {
                // Half the backslashes stay; the quote opens or closes.
                arg.resize(arg.size() - backslashes / 2);
                ++quotes;
            } else {
                // Half, less the one that makes the quote a character.
                arg.resize(arg.size() - backslashes / 2 - 1);
                arg += '"';
            }
            ++at;
            backslashes = 0;
            // Quotes in a row: every third one is a character.
            for (; at < n && Line[at] == '"'; ++at) {
                if (++quotes == 3) {
                    arg += '"';
                    quotes = 0;
                }
            }
            if (quotes == 2) quotes = 0;
            continue;
        }
        arg += c;
        backslashes = 0;
        ++at;
    }
    args.push_back(arg);
    return args;
}

} // namespace qvtest
