// TZLBArc2: ExtractAll and ExtractEntry, decryption through a temporary file,
// the CRC check, the replace question, the error event, CollectFiles.
#include "archive_component_fixture.h"

#include "rtl/FileStream.h"
#include "rtl/InflateStream.h"
#include "rtl/StringList.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>
#include <zlib.h>

using namespace arctest;
using qvtest::TempDir;
using zlb::TArchiveEntry;

namespace {

// Undoes the writer's XorCipher: reads Size bytes, writes them deciphered.
zlb::TStreamDecryptEvent XorDecrypt(int* calls = nullptr) {
    return [calls](rtl::TStream& in, rtl::TStream& out, uint32_t size, const std::string& pw) {
        if (calls) ++*calls;
        std::string buf(size, '\0');
        in.ReadBuffer(buf.data(), size);
        auto cipher = zlbw::XorCipher(pw);
        cipher(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), 0);
        out.WriteBuffer(buf.data(), size);
    };
}

// Counts the writes it takes, with their sizes.
class CountingStream : public rtl::TMemoryStream {
public:
    int64_t Write(const void* b, int64_t n) override {
        writes.push_back(n);
        return TMemoryStream::Write(b, n);
    }
    std::vector<int64_t> writes;
};

// Takes no bytes at all.
class FullStream : public rtl::TMemoryStream {
public:
    int64_t Write(const void*, int64_t) override { return 0; }
};

// The names that OnFileExtracted received.
std::vector<std::string> Extracted(const Recorder& rec) {
    std::vector<std::string> out;
    for (const auto& l : rec.log)
        if (l.rfind("extracted ", 0) == 0) out.push_back(l.substr(10));
    return out;
}

bool FolderIsEmpty(const std::string& dir) {
    for (const auto& f : rtl::ListFolder(dir))
        if (f.name != "." && f.name != "..") return false;
    return true;
}

} // namespace

TEST(ExtractAll, EveryStoreModeLandsInTheDestination) {
    TempDir dir, temp;
    std::vector<zlbw::TestEntry> entries = MixedEntries();
    entries.push_back({"secret.txt", qvtest::Noise(6000, 5, true), 2, "enc\\"});
    entries.push_back({"secret.bin", qvtest::Noise(1000, 6), 3, ""});
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(entries, {}, "pw"));
    for (bool withPath : {false, true}) {
        SCOPED_TRACE(withPath);
        Probe arc;
        arc.SetVerifyFileCRC(true);
        arc.SetExtractWithPath(withPath);
        arc.SetPassword("pw");
        arc.SetTempDir(temp.Path());
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        int decrypts = 0;
        arc.OnDecryptStream = XorDecrypt(&decrypts);
        const std::string dest = dir / (withPath ? "out2\\" : "out1\\");
        arc.ExtractAll(dest);
        EXPECT_EQ(decrypts, 2);
        const std::vector<std::string> extracted = Extracted(rec);
        ASSERT_EQ(extracted.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            // The event names Dest and FileName only, also with paths.
            EXPECT_EQ(extracted[i], dest + entries[i].fileName);
            const std::string target =
                dest + (withPath ? entries[i].filePath : "") + entries[i].fileName;
            EXPECT_EQ(qvtest::ReadFile(target), entries[i].content) << target;
        }
        EXPECT_EQ(rec.log.back(), "progress " + name + " 0");
        EXPECT_EQ(arc.Operation(), zlb::opIdle);
        EXPECT_TRUE(FolderIsEmpty(temp.Path()));                      // no temporary file left
        EXPECT_EQ(arc.FileCount(), static_cast<int>(entries.size())); // still open
    }
}

TEST(ExtractAll, DestinationFoldersAndPaths) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat",
                                 zlbw::BuildArchive({{"a.txt", "first", 0, "one\\"},
                                                     {"a.txt", "second", 1, "two\\deep\\"}}));
    {
        // Doubled backslashes shrink to one; the event still gets Dest as given.
        Probe arc;
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        const std::string dest = dir.Path() + "\\\\flat\\\\\\";
        arc.ExtractAll(dest);
        EXPECT_EQ(qvtest::ReadFile(dir / "flat\\a.txt"), "second"); // the second overwrote
        EXPECT_EQ(Extracted(rec)[0], dest + "a.txt");
    }
    {
        // A destination without a trailing backslash: the name is appended as is.
        Probe arc;
        arc.SetExtractWithPath(true);
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        const std::string dest = dir / "tree";
        arc.ExtractAll(dest + "\\");
        EXPECT_EQ(qvtest::ReadFile(dir / "tree\\one\\a.txt"), "first");
        EXPECT_EQ(qvtest::ReadFile(dir / "tree\\two\\deep\\a.txt"), "second");
        EXPECT_EQ(Extracted(rec), (std::vector<std::string>{dest + "\\a.txt", dest + "\\a.txt"}));
    }
    {
        Probe arc;
        ASSERT_TRUE(arc.OpenArchive(name));
        EXPECT_EQ(MessageOf([&] { arc.ExtractAll(""); }), "Unable to create directory");
    }
}

TEST(ExtractAll, ReplaceQuestion) {
    TempDir dir;
    const std::string name = Put(
        dir, "u.dat", zlbw::BuildArchive({{"a.txt", "new a", 0, ""}, {"b.txt", "new b", 1, ""}}));
    const std::string out = dir / "out";
    rtl::ForceDirectories(out);
    Put(dir, "out\\a.txt", "old a");
    {
        // No handler: overwritten without a question.
        Probe arc;
        ASSERT_TRUE(arc.OpenArchive(name));
        arc.ExtractAll(out);
        EXPECT_EQ(qvtest::ReadFile(out + "\\a.txt"), "new a");
    }
    Put(dir, "out\\a.txt", "old a");
    rtl::RemoveFile(out + "\\b.txt");
    {
        // A handler that says no: untouched, no event, the next entry goes on.
        Probe arc;
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        std::vector<std::string> asked;
        arc.OnReplaceFile = [&](const std::string& f, bool& replace) {
            EXPECT_FALSE(replace);
            asked.push_back(f);
        };
        arc.ExtractAll(out + "\\");
        EXPECT_EQ(asked, std::vector<std::string>{out + "\\a.txt"}); // b did not exist
        EXPECT_EQ(qvtest::ReadFile(out + "\\a.txt"), "old a");
        EXPECT_EQ(qvtest::ReadFile(out + "\\b.txt"), "new b");
        EXPECT_EQ(rec.log, (std::vector<std::string>{"extracted " + out + "\\b.txt",
                                                     "progress " + name + " 0"}));
    }
}

// Under some file systems each look for a name that is not in a folder
// searches the whole folder, so a fixed number of file-system calls per
// entry is what keeps extracting n entries from taking n * n. 20 000
// entries, half of them below one path, extracted into a fresh folder and
// again over themselves: a search or a look per entry that grows with the
// catalog or the folder shows here as calls, whatever the machine's speed.
TEST(ExtractAll, EachEntryCostsAFixedNumberOfFileSystemCalls) {
    TempDir dir;
    constexpr int n = 20000;
    std::vector<zlbw::TestEntry> entries;
    for (int i = 0; i < n; ++i)
        entries.push_back({"f" + std::to_string(i) + ".txt", std::to_string(i) + "\n",
                           static_cast<uint8_t>(i % 2), i % 2 ? "sub\\" : ""});
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(entries));
    struct Case {
        const char* what;
        bool keepTaken;       // over the first run's files, asked to keep them
        uint64_t maxPerEntry; // lookups and opens together
    };
    for (const Case& c : {Case{"into a fresh folder", false, 1}, Case{"over itself", true, 3}}) {
        SCOPED_TRACE(c.what);
        Probe arc;
        arc.SetExtractWithPath(true);
        ASSERT_TRUE(arc.OpenArchive(name));
        int extracted = 0, asked = 0;
        arc.OnFileExtracted = [&](const std::string&) { ++extracted; };
        if (c.keepTaken) arc.OnReplaceFile = [&](const std::string&, bool&) { ++asked; };
        const rtl::TFileSysCalls before = rtl::FileSysCalls();
        arc.ExtractAll(dir / "out\\");
        const rtl::TFileSysCalls& after = rtl::FileSysCalls();
        const uint64_t calls = after.lookups - before.lookups + after.opens - before.opens;
        EXPECT_EQ(extracted + asked, n);
        EXPECT_EQ(asked, c.keepTaken ? n : 0);
        // The archive itself and the one folder below the destination: a
        // few calls for the whole run.
        EXPECT_LE(calls, c.maxPerEntry * n + 16) << "lookups " << after.lookups - before.lookups
                                                 << ", opens " << after.opens - before.opens;
        EXPECT_EQ(qvtest::ReadFile(dir / "out\\sub\\f19999.txt"), "19999\n");
        EXPECT_EQ(qvtest::ReadFile(dir / "out\\f0.txt"), "0\n");
    }
}

TEST(ExtractAll, AFolderInTheWayEndsTheRun) {
    TempDir dir;
    const std::string name =
        Put(dir, "u.dat", zlbw::BuildArchive({{"a.txt", "a", 0, ""}, {"b.txt", "b", 0, ""}}));
    rtl::ForceDirectories(dir / "out\\a.txt");
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(name));
    Recorder rec;
    rec.Attach(arc);
    bool asked = false;
    arc.OnReplaceFile = [&](const std::string&, bool&) { asked = true; };
    const std::string msg = MessageOf([&] { arc.ExtractAll(dir / "out"); });
    EXPECT_NE(msg.find("a.txt"), std::string::npos) << msg;
    EXPECT_FALSE(asked);
    EXPECT_FALSE(rtl::FileExists(dir / "out\\b.txt"));
    EXPECT_EQ(rec.log, std::vector<std::string>{"progress " + name + " 0"});
}

TEST(ExtractAll, AFailingEntryIsLoggedAndTheRunGoesOn) {
    TempDir dir;
    zlbw::ArchiveOptions bad;
    bad.editEntry = [](TArchiveEntry& e, int i) {
        if (i == 1) e.CRC ^= 1;
    };
    const std::string big = qvtest::Noise(10000, 7, true);
    std::string bytes = zlbw::BuildArchive({{"a.txt", "a", 1, ""},
                                            {"b.txt", "bbb", 1, ""},
                                            {"c.txt", big, 0, ""},
                                            {"d.txt", "d", 1, ""}},
                                           bad);
    // Damage c's compressed data past its first piece.
    bytes[4 + 200] ^= 0x55;
    const std::string name = Put(dir, "u.dat", bytes);
    for (bool logged : {true, false}) {
        Probe arc;
        arc.SetVerifyArchiveCRC(false);
        arc.SetVerifyFileCRC(true);
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        if (!logged) arc.OnErrorLogged = nullptr;
        const std::string out = dir / (logged ? "o1\\" : "o2\\");
        arc.ExtractAll(out);
        std::vector<std::string> events;
        for (const auto& l : rec.log)
            if (l.rfind("progress Extracting", 0) != 0) events.push_back(l);
        std::vector<std::string> expected{"extracted " + out + "a.txt"};
        if (logged) {
            expected.push_back("error b.txt failed CRC check");
            expected.push_back("error The archive appears to be corrupted");
        }
        expected.push_back("extracted " + out + "d.txt");
        expected.push_back("progress " + name + " 0");
        EXPECT_EQ(events, expected);
        // Failed entries keep what was written before the failure.
        EXPECT_EQ(qvtest::ReadFile(out + "b.txt"), "bbb");
        const std::string c = qvtest::ReadFile(out + "c.txt");
        EXPECT_LT(c.size(), big.size());
        EXPECT_EQ(c, big.substr(0, c.size()));
    }
}

TEST(ExtractAll, EmptyArchiveAndStatesWithoutCatalog) {
    TempDir dir;
    {
        const std::string name = Put(dir, "e.dat", zlbw::BuildArchive({}));
        Probe arc;
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        arc.ExtractAll(dir / "never");
        EXPECT_FALSE(rtl::DirectoryExists(dir / "never"));
        EXPECT_EQ(rec.log, std::vector<std::string>{"progress " + name + " 0"});
    }
    {
        Probe arc;
        Recorder rec;
        rec.Attach(arc);
        EXPECT_EQ(MessageOf([&] { arc.ExtractAll(dir / "x"); }), "No archive is currently open");
        EXPECT_TRUE(rec.log.empty());
        // Named-empty after a missing file: the name alone is tried again.
        const std::string missing = dir / "missing.dat";
        EXPECT_EQ(MessageOf([&] { arc.OpenArchive(missing); }), "Archive file not found");
        rec.Take();
        EXPECT_EQ(MessageOf([&] { arc.ExtractAll(dir / "x"); }),
                  "Unable to open archive " + missing);
        EXPECT_TRUE(rec.log.empty());
        // Named-empty after another version: opens, extracts nothing, ends idle.
        zlbw::ArchiveOptions v3;
        v3.editTrailer = [](zlb::TArchiveTrailer& t) { t.Version = 3; };
        const std::string other = Put(dir, "v3.dat", zlbw::BuildArchive(MixedEntries(), v3));
        EXPECT_NE(MessageOf([&] { arc.OpenArchive(other); }), "");
        rec.Take();
        arc.ExtractAll(dir / "x");
        EXPECT_EQ(rec.log, std::vector<std::string>{"progress " + other + " 0"});
        EXPECT_FALSE(rtl::DirectoryExists(dir / "x"));
    }
}

TEST(ExtractEntry, PiecesOf4096AndProgress) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat",
                                 zlbw::BuildArchive({{"zero", "", 0, ""},
                                                     {"exact", qvtest::Noise(4096, 1), 0, ""},
                                                     {"more", qvtest::Noise(4097, 2), 0, ""},
                                                     {"stored", qvtest::Noise(9000, 3), 1, ""}}));
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(name));
    std::vector<int> pct;
    arc.OnProgress = [&](const std::string&, int32_t p) { pct.push_back(p); };
    struct Case {
        int index;
        std::vector<int64_t> writes;
        std::vector<int> reports;
    } cases[] = {{0, {}, {}}, {1, {4096}, {100}}, {2, {4096, 1}, {100, 100}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.index);
        CountingStream out;
        pct.clear();
        EXPECT_TRUE(arc.ExtractEntry(c.index, out, nullptr));
        EXPECT_EQ(out.writes, c.writes);
        EXPECT_EQ(pct, c.reports);
        EXPECT_EQ(arc.Operation(), zlb::opExtract);
        EXPECT_EQ(arc.ProgressText(), "Extracting " + std::string(c.index == 0   ? "zero"
                                                                  : c.index == 1 ? "exact"
                                                                                 : "more"));
    }
    // A stored entry is copied without progress and leaves the state alone.
    pct.clear();
    EXPECT_EQ(Extract(arc, 3).size(), 9000u);
    EXPECT_TRUE(pct.empty());
    EXPECT_EQ(arc.ProgressText(), "Extracting more");
    EXPECT_EQ(arc.ProgressDone(), 4097);
}

TEST(ExtractEntry, GivenStreamsAndAnAwkwardSource) {
    TempDir dir;
    const auto entries = MixedEntries();
    const std::string bytes = zlbw::BuildArchive(entries);
    const std::string name = Put(dir, "u.dat", bytes);
    Probe arc;
    arc.SetVerifyFileCRC(true);
    ASSERT_TRUE(arc.OpenArchive(name));
    // A source that hands out 7 bytes at a time gives the same contents to
    // the inflater (a stored copy wants whole reads from its source).
    qvtest::AwkwardStream awkward(bytes, 7);
    for (int i = 0; i < arc.FileCount(); ++i) {
        if (entries[i].storeMode != 0) continue;
        rtl::TMemoryStream out;
        EXPECT_TRUE(arc.ExtractEntry(i, out, &awkward));
        EXPECT_EQ(qvtest::Bytes(out), entries[i].content) << i;
    }
    // The caller's stream is repositioned and stays usable.
    rtl::TFileStream own(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    rtl::TMemoryStream out;
    EXPECT_TRUE(arc.ExtractEntry(4, out, &own));
    EXPECT_EQ(qvtest::Bytes(out), entries[4].content);
    EXPECT_EQ(Extract(arc, 0), entries[0].content);
    EXPECT_EQ(MessageOf([&] { arc.ExtractEntry(99, out, &own); }), "Index out of bounds");
}

TEST(ExtractEntry, CrcCheckAndFailuresOfCopyAndInflate) {
    TempDir dir;
    zlbw::ArchiveOptions edits;
    edits.editEntry = [](TArchiveEntry& e, int i) {
        if (i == 2) e.CRC = 1;          // an empty stored entry must have CRC 0
        if (i == 3) e.Size += 100000;   // stored: more than the archive holds
        if (i == 4) e.Size += 100000;   // compressed: the data end early
        if (i == 5) e.Size = INT64_MAX; // compressed, absurd: must still end
    };
    const std::string text = qvtest::Noise(5000, 8, true);
    const std::string name = Put(dir, "u.dat",
                                 zlbw::BuildArchive({{"ok", text, 0, ""},
                                                     {"empty", "", 1, ""},
                                                     {"emptybad", "", 1, ""},
                                                     {"short", "abc", 1, ""},
                                                     {"early", text, 0, ""},
                                                     {"absurd", text, 0, ""},
                                                     {"abc", "abc", 1, ""}},
                                                    edits));
    Probe arc;
    arc.SetVerifyFileCRC(true);
    ASSERT_TRUE(arc.OpenArchive(name));
    EXPECT_EQ(Extract(arc, 0), text);
    EXPECT_EQ(Extract(arc, 1), "");
    EXPECT_EQ(MessageOf([&] { Extract(arc, 2); }), "emptybad failed CRC check");
    EXPECT_EQ(MessageOf([&] { Extract(arc, 3); }), "Stream read error");

    // Without the check, data that end early give a short result and no error.
    arc.SetVerifyFileCRC(false);
    EXPECT_EQ(Extract(arc, 4), text);
    EXPECT_EQ(Extract(arc, 5), text);
    arc.SetVerifyFileCRC(true);
    EXPECT_EQ(Extract(arc, 4), text); // the CRC is that of the whole content

    // The CRC covers the whole output stream, including what it held before.
    rtl::TMemoryStream pre;
    qvtest::Fill(pre, "xyz");
    pre.Seek(0, rtl::TSeekOrigin::soEnd);
    EXPECT_EQ(MessageOf([&] { arc.ExtractEntry(0, pre, nullptr); }), "ok failed CRC check");
    EXPECT_EQ(qvtest::Bytes(pre), "xyz" + text);

    // Write failures are the target's, inflated or copied: the stream
    // layer's own message, not the archive's.
    FullStream full;
    EXPECT_EQ(MessageOf([&] { arc.ExtractEntry(0, full, nullptr); }), "Stream write error");
    EXPECT_EQ(MessageOf([&] { arc.ExtractEntry(6, full, nullptr); }), "Stream write error");

    // A progress handler that raises during inflating.
    arc.OnProgress = [](const std::string&, int32_t) { throw rtl::Exception("cancel"); };
    EXPECT_EQ(MessageOf([&] { Extract(arc, 0); }), "The archive appears to be corrupted");
}

TEST(ExtractEntry, APresetDictionaryFailsTheEntry) {
    // Deflate with a dictionary: the header asks for it, which we cannot give.
    const std::string content = "dictionary words dictionary words dictionary";
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    const std::string dict = "dictionary words";
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), dict.size());
    std::string packed(256, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = content.size();
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = packed.size();
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_TRUE(static_cast<uint8_t>(packed[1]) & 0x20); // FDICT

    zlbw::ArchiveOptions o;
    o.editEntry = [&](TArchiveEntry& e, int) {
        e.StoreMode = 0;
        e.Size = static_cast<int64_t>(content.size());
    };
    TempDir dir;
    const std::string name = Put(
        dir, "u.dat", zlbw::BuildArchive({{"d.txt", packed, 1, ""}, {"n.txt", "next", 1, ""}}, o));
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(name));
    EXPECT_EQ(MessageOf([&] { Extract(arc, 0); }), "The archive appears to be corrupted");
    Recorder rec;
    rec.Attach(arc);
    arc.ExtractAll(dir / "out");
    EXPECT_EQ(rec.log.front(), "error The archive appears to be corrupted");
}

TEST(ExtractEntry, EncryptedEntriesNeedPasswordAndHandlerAndLeaveNoTempFile) {
    TempDir dir, temp;
    const std::string content = qvtest::Noise(7000, 3, true);
    const std::string name =
        Put(dir, "u.dat",
            zlbw::BuildArchive({{"z.txt", content, 2, ""}, {"s.txt", content, 3, ""}}, {}, "k3y"));
    // Counts the temporary files made, through the virtual operation.
    class TempCounter : public Probe {
    public:
        void CreateTempFileName(std::string& n) override {
            ++made;
            TZLBArc2::CreateTempFileName(n);
            EXPECT_EQ(rtl::NativePath(n).find(rtl::NativePath(GetTempDir())), 0u);
            names.push_back(n);
        }
        int made = 0;
        std::vector<std::string> names;
    };
    struct Case {
        const char* password;
        bool handler;
        bool failingHandler;
        std::string message;
        int made;
    } cases[] = {
        {"", true, false, "No password given for encrypted file", 0},
        {" \t ", true, false, "No password given for encrypted file", 0},
        {"", false, false, "No password given for encrypted file", 0},
        {"k3y", false, false, "No decryption algorithm found", 0},
        {"k3y", true, true, "handler failed", 1},
        {" k3y", true, false, "", 1}, // handed over untrimmed: XOR with " k3y" differs
        {"k3y", true, false, "", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.password + "]");
        for (int index : {0, 1}) {
            TempCounter arc;
            arc.SetTempDir(temp.Path());
            arc.SetPassword(c.password);
            arc.SetVerifyFileCRC(true);
            if (c.handler) arc.OnDecryptStream = XorDecrypt();
            if (c.failingHandler)
                arc.OnDecryptStream = [](rtl::TStream&, rtl::TStream& out, uint32_t,
                                         const std::string&) {
                    out.WriteBuffer("partial", 7);
                    throw rtl::Exception("handler failed");
                };
            ASSERT_TRUE(arc.OpenArchive(name));
            std::string msg = MessageOf([&] { EXPECT_EQ(Extract(arc, index), content); });
            if (std::string(c.password) == " k3y")
                EXPECT_TRUE(msg == "The archive appears to be corrupted" ||
                            msg == (index ? "s.txt" : "z.txt") + std::string(" failed CRC check"))
                    << msg;
            else
                EXPECT_EQ(msg, c.message);
            EXPECT_EQ(arc.made, c.made);
            for (const auto& n : arc.names)
                EXPECT_FALSE(rtl::FileExists(n)) << n;
            EXPECT_TRUE(FolderIsEmpty(temp.Path()));
        }
    }
}

TEST(CreateTempFileName, MakesANewEmptyFileInTheTempFolder) {
    TempDir temp;
    Probe arc;
    arc.SetTempDir(temp.Path());
    std::string a, b;
    arc.CreateTempFileName(a);
    arc.CreateTempFileName(b);
    EXPECT_NE(a, b);
    for (const auto& n : {a, b}) {
        EXPECT_TRUE(rtl::FileExists(n));
        EXPECT_EQ(qvtest::ReadFile(n), "");
        EXPECT_NE(n.find("ZLB"), std::string::npos) << n;
    }
}

TEST(CollectFiles, SubfolderNamesComeFirstAndSettingsSteerTheScan) {
    TempDir dir;
    const std::string root = dir / "root";
    rtl::ForceDirectories(root + "\\s");
    qvtest::WriteFile(root + "\\a", "");
    qvtest::WriteFile(root + "\\b", "");
    qvtest::WriteFile(root + "\\s\\c", "");
    // The expected order follows the file system's own listing order.
    auto list = [](const std::string& p) {
        std::vector<rtl::TFoundFile> v;
        for (auto& f : rtl::ListFolder(p))
            if (f.name != "." && f.name != "..") v.push_back(f);
        return v;
    };
    struct Case {
        bool recurse, save;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.recurse) + std::to_string(c.save));
        std::vector<std::string> expected{"existing"};
        std::vector<std::string> own;
        for (auto& f : list(root)) {
            if (f.isDirectory) {
                if (c.recurse) expected.push_back(root + "\\s\\c");
                if (c.save) own.push_back(root + "\\s");
            } else {
                own.push_back(root + "\\" + f.name);
            }
        }
        expected.insert(expected.end(), own.begin(), own.end());
        Probe arc;
        arc.SetRecursePaths(c.recurse);
        arc.SetSavePaths(c.save);
        rtl::TStringList files;
        files.Add("existing"); // not emptied first
        arc.CollectFiles(root + "\\", files);
        EXPECT_EQ(files.Items(), expected);
    }
    Probe arc;
    rtl::TStringList files;
    arc.CollectFiles(dir / "missing", files);
    arc.CollectFiles("", files);
    EXPECT_EQ(files.Count(), 0);
}

TEST(BufferedWriteStream, ReadsBackWhatWasWrittenAndReportsShortWrites) {
    // A target that takes at most `room` bytes in all.
    class Limited : public rtl::TMemoryStream {
    public:
        int64_t Write(const void* b, int64_t n) override {
            ++writes;
            n = std::min<int64_t>(n, room - Size());
            return n > 0 ? TMemoryStream::Write(b, n) : 0;
        }
        int64_t room = 1 << 30;
        int writes = 0;
    };
    const std::string data = qvtest::Noise(100000, 4);
    {
        Limited target;
        zlb::TBufferedWriteStream s(target, 8192);
        for (size_t i = 0; i < data.size(); i += 4096)
            s.WriteBuffer(data.data() + i, std::min<int64_t>(4096, data.size() - i));
        EXPECT_EQ(s.Position(), static_cast<int64_t>(data.size()));
        EXPECT_LT(target.writes, 15); // pieces were collected
        const uint32_t crc = zlb::UpdateCRC32(0, data.data(), data.size());
        // Written in one run: the checksum is known without a read.
        EXPECT_TRUE(s.WrittenInOrder());
        EXPECT_EQ(s.WrittenCRC(), crc);
        // The CRC check reads the stream back through the same object.
        EXPECT_EQ(zlb::StreamCRC32(s, 0, 0), crc);
        EXPECT_FALSE(s.WrittenInOrder()); // the read moved the position
        EXPECT_EQ(qvtest::Bytes(target), data);
        s.WriteBuffer(data.data(), 20000); // larger than the buffer: straight through
        EXPECT_EQ(target.Size(), static_cast<int64_t>(data.size()) + 20000);
    }
    // Whatever breaks the run leaves no checksum to trust; a write larger
    // than the buffer counts like the others.
    struct TStep {
        const char* what;
        std::function<void(zlb::TBufferedWriteStream&)> step;
        bool inOrder;
    };
    const std::vector<TStep> steps = {
        {"large write", [&](auto& s) { s.WriteBuffer(data.data(), 20000); }, true},
        {"size query", [](auto& s) { s.Size(); }, true},
        {"position", [](auto& s) { s.Position(); }, true},
        {"seek", [](auto& s) { s.Seek(0, rtl::TSeekOrigin::soBeginning); }, false},
        {"read",
         [](auto& s) {
             char c;
             s.Read(&c, 1);
         },
         false},
        {"size change", [](auto& s) { s.SetSize(10); }, false},
    };
    for (const auto& [what, step, inOrder] : steps) {
        SCOPED_TRACE(what);
        Limited target;
        zlb::TBufferedWriteStream s(target, 8192);
        s.WriteBuffer(data.data(), 100);
        step(s);
        s.WriteBuffer(data.data() + 100, 100);
        s.Flush();
        EXPECT_EQ(s.WrittenInOrder(), inOrder);
        if (inOrder) {
            EXPECT_EQ(s.WrittenCRC(), zlb::StreamCRC32(target, 0, 0));
        }
    }
    {
        Limited target;
        target.room = 5000;
        zlb::TBufferedWriteStream s(target, 8192);
        s.WriteBuffer(data.data(), 4096);
        s.WriteBuffer(data.data(), 4096);
        EXPECT_EQ(MessageOf([&] { s.Flush(); }), "Stream write error");
        EXPECT_FALSE(s.WrittenInOrder()); // the target holds less than was written
        EXPECT_EQ(MessageOf([&] { s.WriteBuffer(data.data(), 9000); }), "Stream write error");
    }
}

TEST(ExtractEntry, DamagedDataFailLikeTheInflateStreamDoes) {
    // Every byte of an entry's compressed data flipped in turn: the component
    // fails exactly when inflating in pieces of 4096 through the plain
    // inflate stream fails, and keeps the same good bytes (give or take the
    // one piece that reaches the damage).
    const std::string content = qvtest::Noise(30000, 12, true) + qvtest::Noise(10000, 13);
    TempDir dir;
    const std::string whole = zlbw::BuildArchive({{"d.txt", content, 0, ""}});
    const std::string name = Put(dir, "u.dat", whole);
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(name));
    TArchiveEntry e{};
    arc.GetFileEntry(0, e);
    const int64_t dataEnd = arc.Trailer().DataSize;
    int failures = 0;
    for (int64_t at = e.Offset; at < dataEnd; at += 5) {
        std::string damaged = whole;
        damaged[static_cast<size_t>(at)] ^= 0x24;
        // The reference: the inflate stream, piece by piece.
        rtl::TMemoryStream src;
        qvtest::Fill(src, damaged);
        src.SetPosition(e.Offset);
        std::string ref;
        bool refFailed = false;
        try {
            rtl::TInflateStream z(src);
            char piece[4096];
            for (int64_t left = e.Size; left > 0; left -= 4096) {
                const int64_t ask = std::min<int64_t>(left, 4096);
                const int64_t got = z.Read(piece, ask);
                ref.append(piece, static_cast<size_t>(got));
                if (got < ask) break;
            }
        } catch (const rtl::Exception&) {
            refFailed = true;
        }
        qvtest::Fill(src, damaged);
        rtl::TMemoryStream out;
        const std::string msg = MessageOf([&] { arc.ExtractEntry(0, out, &src); });
        const std::string got = qvtest::Bytes(out);
        SCOPED_TRACE(at);
        EXPECT_EQ(!msg.empty(), refFailed);
        if (!msg.empty()) {
            ++failures;
            EXPECT_EQ(msg, "The archive appears to be corrupted");
            EXPECT_LE(std::max(got.size(), ref.size()) - std::min(got.size(), ref.size()), 4096u);
            EXPECT_EQ(got.size() % 4096, 0u);
        } else {
            EXPECT_EQ(got, ref);
        }
        EXPECT_EQ(got, ref.substr(0, got.size())); // good bytes only
    }
    EXPECT_GT(failures, 50);
}
