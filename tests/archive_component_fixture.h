#pragma once
// Shared pieces of the TZLBArc2 tests: an event recorder, a probe that shows
// the protected state, and archives written by our writer into a temp folder.
#include "TestUtil.h"
#include "archive/ZLIBArchive2.h"
#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "tools/writer/ArchiveWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace arctest {

// Exposes the protected state and services of the component.
class Probe : public zlb::TZLBArc2 {
public:
    explicit Probe(rtl::TComponent* owner = nullptr) : TZLBArc2(owner) {}
    using TZLBArc2::ArchivePosition;
    using TZLBArc2::DoProgress;
    using TZLBArc2::GetTempDir;
    using TZLBArc2::Operation;
    using TZLBArc2::ProgressDone;
    using TZLBArc2::ProgressText;
    using TZLBArc2::ProgressTotal;
};

// Records every event as one line, in the order raised.
struct Recorder {
    std::vector<std::string> log;
    void Attach(zlb::TZLBArc2& arc) {
        arc.OnProgress = [this](const std::string& msg, int32_t pct) {
            log.push_back("progress " + msg + " " + std::to_string(pct));
        };
        arc.OnArchiveOpened = [this, &arc](rtl::TComponent* sender) {
            log.push_back(sender == &arc ? "opened" : "opened by someone else");
        };
        arc.OnFileExtracted = [this](const std::string& f) { log.push_back("extracted " + f); };
        arc.OnErrorLogged = [this](const std::string& m) { log.push_back("error " + m); };
    }
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

// The message an operation raises, or "" when it raises none.
template <typename F> std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "";
}

inline std::string Put(const qvtest::TempDir& dir, const std::string& name,
                       const std::string& bytes) {
    // A new file each time: rewriting one in place makes some file systems
    // flush it to disk on close, which slows the sweeps down a hundredfold.
    rtl::RemoveFile(dir / name);
    qvtest::WriteFile(dir / name, bytes);
    return dir / name;
}

inline std::string Extract(zlb::TZLBArc2& arc, int index) {
    rtl::TMemoryStream m;
    arc.ExtractEntry(index, m, nullptr);
    return qvtest::Bytes(m);
}

// A mixed set: compressed, stored, empty, a path, an odd store mode.
inline std::vector<zlbw::TestEntry> MixedEntries() {
    return {
        {"readme.txt", qvtest::Noise(5000, 1, true), 0, ""},
        {"data.bin", qvtest::Noise(3000, 2), 1, "bin\\"},
        {"empty.txt", "", 0, ""},
        {"raw.dat", qvtest::Noise(700, 3), 7, "a\\b\\"},
        {"page.html", qvtest::Noise(9000, 4, true), 0, "web\\"},
    };
}

// Messages the component may raise for a damaged archive, whole or per entry.
inline bool IsComponentMessage(const std::string& m) {
    static const char* const known[] = {
        "Archive file not found", "The archive appears to be corrupted",
        "Error reading registry", "No archive is currently open",
        "Index out of bounds",    "Unknown file position marker",
        "Stream read error", // the copy of a stored entry that the archive cuts short
    };
    for (const char* k : known)
        if (m == k) return true;
    return m.rfind("The archive was created with a different version of ZLBArchive (v", 0) == 0 ||
           m.rfind("Unable to open archive ", 0) == 0 ||
           m.rfind("Unsafe file name in archive: ", 0) == 0 ||
           (m.size() >= 17 && m.compare(m.size() - 17, 17, " failed CRC check") == 0);
}

} // namespace arctest
