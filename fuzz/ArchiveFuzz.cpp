// The archive harness: any bytes opened and extracted by TZLBArc2, which must refuse cleanly,
// write nothing outside its destination and leave no temporary file; and its seed archives.
#include "fuzz/ArchiveFuzz.h"

#include "archive/ZLIBArchive2.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "tools/writer/ArchiveWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace zlbfuzz {

namespace {

// Works depth first: files and subfolders go before the folder that holds them, so the folder is
// already empty when RemoveFolder is called on it.
void RemoveTree(const std::string& dir) {
    for (const auto& f : rtl::ListFolder(dir)) {
        // Following "." would recurse into the same folder without end, and ".." would climb out
        // of the tree and delete its neighbours.
        if (f.name == "." || f.name == "..") continue;
        const std::string p = dir + "\\" + f.name;
        if (f.isDirectory)
            RemoveTree(p);
        else
            rtl::RemoveFile(p);
    }
    rtl::RemoveFolder(dir);
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& f : rtl::ListFolder(dir))
        if (f.name != "." && f.name != "..") out.push_back(f.name);
    return out;
}

// A folder of this process's own for the input file and the extraction.
const std::string& WorkDir() {
    // The static initialiser runs once, so every input of a run shares this folder, and
    // CheckArchive has to clear what it extracts.
    static const std::string dir = [] {
        std::string base = rtl::SystemTempFolder();
        // The paths built from this folder are joined with backslashes, so the base is brought to
        // the same form.
        std::replace(base.begin(), base.end(), '/', '\\');
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int n = 0;; ++n) {
            std::string d =
                base + "zlbfuzz" + std::to_string(tick % 1000000007) + "_" + std::to_string(n);
            // A name already taken, or one that cannot be created, moves on to the next n, so the
            // folder returned did not exist before.
            if (!rtl::DirectoryExists(d) && rtl::ForceDirectories(d)) return d;
        }
    }();
    return dir;
}

// Errors of the standard library mean an allocation or a length that the
// component should have refused before asking.
bool LooksLikeLibraryError(const std::string& m) {
    // The "::" catches messages that name a library function, such as "vector::reserve".
    return m == "std::bad_alloc" || m == "Unknown error" || m.find("::") != std::string::npos;
}

} // namespace

// Returns an empty text when the input was handled properly, otherwise a description of the
// problem. A later finding overwrites an earlier one. An rtl::Exception counts as a proper
// refusal; any other std::exception is a problem.
std::string CheckArchive(const uint8_t* data, size_t size) {
    const std::string work = WorkDir();
    const std::string file = work + "\\in.dat";
    const std::string box = work + "\\box";
    const std::string temp = work + "\\temp";
    rtl::RemoveFile(file);
    {
        // The inner block closes the stream before OpenArchive opens the same file.
        rtl::TFileStream f(file, rtl::fmCreate);
        f.WriteBuffer(data, static_cast<int64_t>(size));
    }
    rtl::ForceDirectories(box);
    rtl::ForceDirectories(temp);
    std::string problem;

    zlb::TZLBArc2 arc(nullptr);
    arc.SetVerifyArchiveCRC(false); // a fuzzer cannot keep the checksum right
    arc.SetVerifyFileCRC(true);
    arc.SetExtractWithPath(true);
    arc.SetTempDir(temp);
    // The password SeedArchives builds with, so its encrypted entries decrypt and the fuzzer
    // starts from inputs that get past the cipher.
    arc.SetPassword("pw");
    arc.OnDecryptStream = [](rtl::TStream& in, rtl::TStream& out, uint32_t n,
                             const std::string& pw) {
        // The length n is capped at 1 MiB, so a huge value cannot make the harness itself run out
        // of memory; the buffer then shrinks to what Read delivered.
        std::string buf(static_cast<size_t>(std::min<int64_t>(n, 1 << 20)), '\0');
        buf.resize(static_cast<size_t>(in.Read(buf.data(), static_cast<int64_t>(buf.size()))));
        zlbw::XorCipher(pw)(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), 0);
        out.WriteBuffer(buf.data(), static_cast<int64_t>(buf.size()));
    };
    arc.OnProgress = [&](const std::string&, int32_t pct) {
        if (pct < 0 || pct > 100) problem = "percentage " + std::to_string(pct);
    };
    // Errors reported through the log never reach the catch blocks below, so they are judged by
    // their text.
    arc.OnErrorLogged = [&](const std::string& m) {
        if (LooksLikeLibraryError(m)) problem = "entry failed with " + m;
    };
    try {
        try {
            arc.OpenArchive(file);
        } catch (const rtl::Exception&) {
            return problem; // refused: fine
        }
        for (int i = 0; i < arc.FileCount(); ++i) {
            rtl::TMemoryStream out;
            // Caught per entry, so one refused entry does not keep the later ones from being
            // tried.
            try {
                arc.ExtractEntry(i, out, nullptr);
            } catch (const rtl::Exception&) {
            }
        }
        try {
            // The destination lies one level below box, so an entry that climbs out with ".."
            // lands in box, where the check below sees it.
            arc.ExtractAll(box + "\\out\\");
        } catch (const rtl::Exception&) {
        }
    } catch (const std::exception& e) {
        problem = std::string("threw ") + e.what();
    }
    for (const std::string& n : Names(box))
        if (n != "out") problem = "wrote outside the destination: " + n;
    if (!Names(temp).empty()) problem = "left a temporary file: " + Names(temp)[0];
    RemoveTree(box);
    return problem;
}

// Gives ten named seeds: eight from two versions, two catalog forms and with or without leading
// bytes, for example "v1-zcat-lead", and two minimal archives.
std::vector<std::pair<std::string, std::string>> SeedArchives() {
    const std::vector<zlbw::TestEntry> entries = {
        {"readme.txt", std::string(300, 'r') + "text text text", 0, ""},
        {"data.bin", "\x01\x02\x03\x04\x05\x06\x07\x08\x09", 1, "bin\\"},
        {"empty", "", 0, ""},
        {"secret.txt", "zlib and a cipher", 2, "enc\\"},
        {"secret.bin", "a cipher only", 3, "enc\\deep\\"},
        {"odd.mode", "stored like mode one", 9, ""},
    };
    std::vector<std::pair<std::string, std::string>> seeds;
    for (int version : {1, 2})
        for (bool compressed : {true, false})
            for (bool lead : {false, true}) {
                zlbw::ArchiveOptions o;
                o.version = version;
                o.compressedCatalog = compressed;
                if (lead) o.leadingBytes = "MZ leading bytes";
                const std::string name = "v" + std::to_string(version) +
                                         (compressed ? "-zcat" : "-plain") + (lead ? "-lead" : "");
                seeds.emplace_back(name, zlbw::BuildArchive(entries, o, "pw"));
            }
    seeds.emplace_back("empty-archive", zlbw::BuildArchive({}));
    seeds.emplace_back("one-entry", zlbw::BuildArchive({{"a", "a", 0, ""}}));
    return seeds;
}

std::string FromHex(const std::string& text) {
    std::string out;
    // Holds the first digit of a pair, or -1 when none is waiting. For "41", 4 is kept, then 4 *
    // 16 + 1 = 65 is appended, the letter A.
    int half = -1;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            comment = c != '\n';
            continue;
        }
        if (c == '#') {
            comment = true;
            continue;
        }
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // Any other character is skipped without dropping a waiting digit, so "4 1" also gives one
        // byte. An unpaired last digit yields nothing.
        if (v < 0) continue;
        if (half < 0) {
            half = v;
        } else {
            out += static_cast<char>(half * 16 + v);
            half = -1;
        }
    }
    return out;
}

} // namespace zlbfuzz
