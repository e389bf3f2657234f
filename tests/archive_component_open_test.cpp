// TZLBArc2: creation, opening and closing, the catalog, progress reports and
// the state after each kind of failure.
#include "archive_component_fixture.h"

#include "rtl/FileStream.h"

#include <cstring>
#include <memory>

using namespace arctest;
using qvtest::TempDir;
using zlb::TArchiveEntry;

namespace {

// The count matters to the callers: they expect exactly two catalog pieces, with 83 and 100
// percent reported. Adding or removing an entry shifts these figures. Modes 0 and 1 alternate, so
// the list mixes deflated entries with plainly copied ones, and contents run from 100 to 108
// bytes.
std::vector<zlbw::TestEntry> NineEntries() {
    // 9 * 550 = 4950 catalog bytes: two pieces of 4096 and 854.
    std::vector<zlbw::TestEntry> e;
    for (int i = 0; i < 9; ++i)
        e.push_back({"f" + std::to_string(i), qvtest::Noise(100 + i, i, true), uint8_t(i % 2), ""});
    return e;
}

// Returns the whole record as raw bytes, so one comparison covers all fields at once, including
// bytes of the name buffers that lie behind the text. The record starts zeroed, so nothing left on
// the stack can make two equal entries differ.
std::string EntryBytes(zlb::TZLBArc2& arc, int i) {
    TArchiveEntry e{};
    arc.GetFileEntry(i, e);
    return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

} // namespace

TEST(ArchiveCreate, DefaultsAndClosedState) {
    Probe arc;
    EXPECT_EQ(arc.MaxMemoryUsage(), 20);
    EXPECT_EQ(arc.CompressionLevel(), zlb::fcDefault);
    EXPECT_FALSE(arc.ExtractWithPath());
    EXPECT_TRUE(arc.VerifyArchiveCRC());
    EXPECT_FALSE(arc.VerifyFileCRC());
    EXPECT_FALSE(arc.SavePaths());
    EXPECT_FALSE(arc.RecursePaths());
    EXPECT_EQ(arc.ArchiveBase(), -1);
    EXPECT_EQ(arc.ArchiveFileName(), "");
    // A closed component answers these three calls with three different messages. Only FileCount
    // says that no archive is open; GetFileEntry just finds index 0 outside an empty list.
    EXPECT_EQ(MessageOf([&] { arc.FileCount(); }), "No archive is currently open");
    EXPECT_EQ(MessageOf([&] { arc.ArchivePosition(0); }), "Unknown file position marker");
    TArchiveEntry e{};
    EXPECT_EQ(MessageOf([&] { arc.GetFileEntry(0, e); }), "Index out of bounds");
    EXPECT_EQ(arc.GetTempDir(), rtl::SystemTempFolder());
    // Until a folder is set, the getter falls back on the system's one. A set path comes back
    // exactly as given, although this test never creates it.
    arc.SetTempDir("X:\\tmp");
    EXPECT_EQ(arc.GetTempDir(), "X:\\tmp");
}

// Each log line is the message, a space and the percentage, so the double space in "progress  0"
// is an empty message. OpenArchive sends that report first, then one per catalog piece, then the
// opened event, and last the file name with 0.
TEST(ArchiveOpen, CompressedCatalogRaisesEventsInOrder) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(NineEntries()));
    Probe arc;
    Recorder rec;
    rec.Attach(arc);
    ASSERT_TRUE(arc.OpenArchive(name));
    // 4096 of 4950 is 82.7 percent.
    EXPECT_EQ(rec.Take(),
              (std::vector<std::string>{"progress  0", "progress Extracting registry 83",
                                        "progress Extracting registry 100", "opened",
                                        "progress " + name + " 0"}));
    EXPECT_EQ(arc.FileCount(), 9);
    EXPECT_EQ(arc.ArchiveFileName(), name);
    EXPECT_EQ(arc.Operation(), zlb::opIdle);
    EXPECT_EQ(arc.ArchiveBase(), 0);
    EXPECT_EQ(arc.ArchivePosition(10), 10);
}

// Uses one set of entries throughout, so the catalogs can be compared record by record. arcA, with
// its compressed version 2 catalog, is the reference for both the plain catalog and the version 1
// archives.
TEST(ArchiveOpen, PlainAndCompressedVersionOneAndTwoCatalogsAgree) {
    TempDir dir;
    const auto entries = MixedEntries();
    zlbw::ArchiveOptions plain;
    plain.compressedCatalog = false;
    plain.leadingBytes = "MZ and other bytes before the archive";
    const std::string a = Put(dir, "a.dat", zlbw::BuildArchive(entries));
    const std::string b = Put(dir, "b.dat", zlbw::BuildArchive(entries, plain));

    Probe arcA, arcB;
    Recorder rec;
    rec.Attach(arcB);
    ASSERT_TRUE(arcA.OpenArchive(a));
    ASSERT_TRUE(arcB.OpenArchive(b));
    // A plain catalog sends no "Extracting registry" reports; those belong to the compressed form.
    EXPECT_EQ(rec.Take(),
              (std::vector<std::string>{"progress  0", "opened", "progress " + b + " 0"}));
    // The 37 leading bytes move only the base. The records of both archives still compare equal
    // below, so Offset counts from the start of the archive and not from the start of the file.
    EXPECT_EQ(arcB.ArchiveBase(), static_cast<int64_t>(plain.leadingBytes.size()));
    ASSERT_EQ(arcA.FileCount(), static_cast<int>(entries.size()));
    ASSERT_EQ(arcB.FileCount(), static_cast<int>(entries.size()));
    for (int i = 0; i < arcA.FileCount(); ++i) {
        EXPECT_EQ(EntryBytes(arcA, i), EntryBytes(arcB, i)) << i;
        EXPECT_EQ(Extract(arcB, i), entries[i].content) << i;
    }

    // Version 1: sizes and offsets sign-extended, no EncryptedSize.
    for (bool compressed : {true, false}) {
        zlbw::ArchiveOptions v1;
        v1.version = 1;
        v1.compressedCatalog = compressed;
        // A negative value shows whether the sign survives: -7 in a 32-bit field, widened without
        // its sign, would read as 4294967289. The other entries keep 0, so a value landing in the
        // wrong record would show too.
        v1.editEntry = [](TArchiveEntry& e, int i) {
            if (i == 2) e.ReservedValue = -7;
        };
        // Lives inside the loop so that its destructor closes v1.dat before the second pass writes
        // the file again.
        Probe arc1;
        ASSERT_TRUE(arc1.OpenArchive(Put(dir, "v1.dat", zlbw::BuildArchive(entries, v1))));
        ASSERT_EQ(arc1.FileCount(), static_cast<int>(entries.size()));
        for (int i = 0; i < arc1.FileCount(); ++i) {
            TArchiveEntry e1{}, e2{};
            arc1.GetFileEntry(i, e1);
            arcA.GetFileEntry(i, e2);
            EXPECT_EQ(zlb::NameToString(e1.FileName), entries[i].fileName);
            EXPECT_EQ(zlb::NameToString(e1.FilePath), entries[i].filePath);
            EXPECT_EQ(e1.Size, e2.Size);
            EXPECT_EQ(e1.Offset, e2.Offset);
            EXPECT_EQ(e1.CRC, e2.CRC);
            EXPECT_EQ(e1.StoreMode, e2.StoreMode);
            EXPECT_EQ(e1.EncryptedSize, 0);
            EXPECT_EQ(e1.ReservedValue, i == 2 ? -7 : 0);
            EXPECT_EQ(Extract(arc1, i), entries[i].content) << i;
        }
        EXPECT_EQ(arc1.Trailer().Version, 1);
    }
}

// Wipes the caller's record and fetches it again, which shows that changing a fetched entry leaves
// the catalog alone. Valid indexes run from 0 to FileCount() - 1, and both neighbours of that
// range are refused.
TEST(ArchiveOpen, EntriesAreCopiesAndASecondOpenReplacesTheCatalog) {
    TempDir dir;
    const std::string a = Put(dir, "a.dat", zlbw::BuildArchive(MixedEntries()));
    const std::string b = Put(dir, "b.dat", zlbw::BuildArchive({{"only.txt", "x", 1, ""}}));
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(a));
    TArchiveEntry e{};
    arc.GetFileEntry(0, e);
    std::memset(&e, 0, sizeof e);
    arc.GetFileEntry(0, e);
    EXPECT_EQ(zlb::NameToString(e.FileName), "readme.txt");
    EXPECT_EQ(MessageOf([&] { arc.GetFileEntry(-1, e); }), "Index out of bounds");
    EXPECT_EQ(MessageOf([&] { arc.GetFileEntry(arc.FileCount(), e); }), "Index out of bounds");

    // Opened without a CloseArchive in between: the count must be 1, not the old entries plus one.
    ASSERT_TRUE(arc.OpenArchive(b));
    ASSERT_EQ(arc.FileCount(), 1);
    arc.GetFileEntry(0, e);
    EXPECT_EQ(zlb::NameToString(e.FileName), "only.txt");
    EXPECT_EQ(Extract(arc, 0), "x");
}

TEST(ArchiveOpen, StateAfterEachFailure) {
    TempDir dir;
    const auto entries = MixedEntries();
    const std::string good = zlbw::BuildArchive(entries);
    zlbw::ArchiveOptions v3;
    v3.editTrailer = [](zlb::TArchiveTrailer& t) { t.Version = 3; };
    std::string badCrc = good;
    badCrc[10] ^= 0x40; // inside the first entry's data
    zlbw::ArchiveOptions shortCatalog;
    // The catalog still holds its real records, so reading starts normally and fails only when the
    // stream ends before the extra one. That is why this case sees a piece report before the
    // error.
    shortCatalog.editTrailer = [](zlb::TArchiveTrailer& t) { t.EntryCount += 1; };

    // What remains depends on how far OpenArchive got. NamedEmpty fails before the base is known
    // but keeps the name and an empty list. Rejected has already found the base, then drops the
    // name and the trailer. Closed has gone through the full close. The message alone does not
    // tell them apart: a trailer that does not fit the file also reads as corrupted, yet leaves
    // the base at -1.
    enum State { Closed, NamedEmpty, Rejected };
    struct Case {
        const char* what;
        std::string file; // empty: no file at all
        std::string message;
        State state;
        int progressBefore; // reports before the failure, the opening one included
    } cases[] = {
        {"missing file", "", "Archive file not found", NamedEmpty, 1},
        {"version 3", zlbw::BuildArchive(entries, v3),
         "The archive was created with a different version of ZLBArchive (v3)", NamedEmpty, 1},
        {"empty file", std::string(),
         "The archive was created with a different version of ZLBArchive (v0)", NamedEmpty, 1},
        {"bad checksum", badCrc, "The archive appears to be corrupted", Rejected, 1},
        {"catalog shorter than its count", zlbw::BuildArchive(entries, shortCatalog),
         "Error reading registry", Closed, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir / "case.dat";
        rtl::RemoveFile(name);
        // Two cases carry an empty string, so the label decides which one gets a file of zero
        // bytes. That file is reported as version 0, not as missing.
        if (c.file.size() || std::string(c.what) == "empty file") Put(dir, "case.dat", c.file);
        Probe arc;
        Recorder rec;
        rec.Attach(arc);
        EXPECT_EQ(MessageOf([&] { arc.OpenArchive(name); }), c.message);
        auto log = rec.Take();
        // Stops here on an empty log, because front() and back() below need at least one element.
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log.front(), "progress  0");
        // Only a failure while reading the catalog ends with a closing report. For the last case
        // that makes three lines: the opening report, one piece, and the closing one.
        if (c.state == Closed) {
            // Piece reports, then the closing report.
            EXPECT_EQ(log.size(), static_cast<size_t>(c.progressBefore) + 1);
            EXPECT_EQ(log.back(), "progress  0");
        } else {
            EXPECT_EQ(log.size(), static_cast<size_t>(c.progressBefore));
        }
        switch (c.state) {
        case NamedEmpty:
            EXPECT_EQ(arc.ArchiveFileName(), name);
            EXPECT_EQ(arc.FileCount(), 0);
            EXPECT_EQ(arc.ArchiveBase(), -1);
            break;
        case Rejected:
            EXPECT_EQ(arc.ArchiveFileName(), "");
            EXPECT_EQ(MessageOf([&] { arc.FileCount(); }), "No archive is currently open");
            // The base was worked out before the checksum ran and is not reset, so a base of 0 or
            // more does not prove that an archive is open.
            EXPECT_EQ(arc.ArchiveBase(), 0);
            EXPECT_EQ(arc.Trailer().Version, 0);
            break;
        case Closed:
            EXPECT_EQ(arc.ArchiveFileName(), "");
            EXPECT_EQ(MessageOf([&] { arc.FileCount(); }), "No archive is currently open");
            EXPECT_EQ(arc.ArchiveBase(), -1);
            break;
        }
        // The file is closed again: it can be replaced.
        if (rtl::FileExists(name)) {
            EXPECT_TRUE(rtl::RemoveFile(name));
        }
    }

    // Without the checksum the damaged archive opens.
    Probe arc;
    // Must be set before OpenArchive, since the checksum is tested during the open. The flipped
    // bit lies in entry data, so the catalog still reads in full.
    arc.SetVerifyArchiveCRC(false);
    EXPECT_TRUE(arc.OpenArchive(Put(dir, "crc.dat", badCrc)));
    EXPECT_EQ(arc.FileCount(), static_cast<int>(entries.size()));
}

TEST(ArchiveOpen, AFileThatCannotBeOpenedIsNamedInTheMessage) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(MixedEntries()));
    // Has to stay alive until OpenArchive has been called: this open handle is what makes the
    // attempt fail.
    rtl::TFileStream holder(name, rtl::fmCreate); // held exclusively
    Probe arc;
    EXPECT_EQ(MessageOf([&] { arc.OpenArchive(name); }), "Unable to open archive " + name);
    // Same state as NamedEmpty above: FileCount returns 0 instead of raising, so a count without
    // an error does not mean that the open succeeded.
    EXPECT_EQ(arc.ArchiveFileName(), name);
    EXPECT_EQ(arc.FileCount(), 0);
}

// An empty name is no error, unlike a missing file: the call returns false, and afterwards
// FileCount raises because no name was kept.
TEST(ArchiveOpen, EmptyNameReturnsFalseAndStaysClosed) {
    Probe arc;
    Recorder rec;
    rec.Attach(arc);
    EXPECT_FALSE(arc.OpenArchive(""));
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"progress  0"});
    EXPECT_EQ(MessageOf([&] { arc.FileCount(); }), "No archive is currently open");
}

// Exceptions from handlers do not reach the caller as they are. Whether an rtl::Exception or a
// std::runtime_error is thrown, it is replaced by the catalog error and the archive is closed.
TEST(ArchiveOpen, HandlerFailuresDuringTheCatalogCloseTheArchive) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(NineEntries()));
    {
        Probe arc;
        Recorder rec;
        rec.Attach(arc);
        // Replaces the handler that Attach installed, so "opened" is missing from the log below.
        // Both pieces were already read by then, and the closing report follows them.
        arc.OnArchiveOpened = [](rtl::TComponent*) { throw rtl::Exception("no"); };
        EXPECT_EQ(MessageOf([&] { arc.OpenArchive(name); }), "Error reading registry");
        EXPECT_EQ(rec.Take(),
                  (std::vector<std::string>{"progress  0", "progress Extracting registry 83",
                                            "progress Extracting registry 100", "progress  0"}));
        EXPECT_EQ(MessageOf([&] { arc.FileCount(); }), "No archive is currently open");
        EXPECT_EQ(arc.ArchiveBase(), -1);
    }
    {
        Probe arc;
        int calls = 0;
        arc.OnProgress = [&](const std::string& msg, int32_t) {
            ++calls;
            // Throws only on the piece message, so the reports with an empty message before and
            // after it still get through and are counted.
            if (msg == "Extracting registry") throw std::runtime_error("stop");
        };
        EXPECT_EQ(MessageOf([&] { arc.OpenArchive(name); }), "Error reading registry");
        EXPECT_EQ(calls, 3); // opening close, first piece, closing
        EXPECT_EQ(arc.ArchiveFileName(), "");
    }
}

// Closing is allowed when nothing is open and sends the same single report as closing an open
// archive.
TEST(ArchiveClose, ReportsAndForgetsEverything) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(MixedEntries()));
    Probe arc;
    Recorder rec;
    rec.Attach(arc);
    arc.CloseArchive();
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"progress  0"});
    ASSERT_TRUE(arc.OpenArchive(name));
    // Empties the log, so the next check sees only what CloseArchive reports.
    rec.Take();
    arc.CloseArchive();
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"progress  0"});
    EXPECT_EQ(arc.ArchiveBase(), -1);
    EXPECT_EQ(arc.Trailer().EntryCount, 0);
    TArchiveEntry e{};
    EXPECT_EQ(MessageOf([&] { arc.GetFileEntry(0, e); }), "Index out of bounds");
}

// CloseArchive sends a progress report, but the destructor must stay silent. The recorder is
// attached only after the open, so any line in its log would come from destruction, and it is
// declared outside the blocks so that it outlives both components.
TEST(ArchiveDestroy, ClosesWithoutEventsAlsoWhenOwned) {
    TempDir dir;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(MixedEntries()));
    Recorder rec;
    {
        auto arc = std::make_unique<Probe>();
        ASSERT_TRUE(arc->OpenArchive(name));
        rec.Attach(*arc);
    }
    EXPECT_TRUE(rec.log.empty());
    {
        auto owner = std::make_unique<rtl::TComponent>(nullptr);
        auto* arc = new Probe(owner.get()); // the owner frees it
        ASSERT_TRUE(arc->OpenArchive(name));
        rec.Attach(*arc);
    }
    EXPECT_TRUE(rec.log.empty());
    EXPECT_TRUE(rtl::RemoveFile(name)); // no handle left behind
}

TEST(ArchiveProgress, PercentagesRoundHalvesToEven) {
    // 8 pieces of 4096: 12.5, 37.5, 62.5 and 87.5 percent go to the even side.
    TempDir dir;
    const std::string name =
        Put(dir, "u.dat", zlbw::BuildArchive({{"p.bin", qvtest::Noise(8 * 4096, 9), 0, ""}}));
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(name));
    std::vector<int> seen;
    // Installed after the open, whose own reports carry other messages and would fail the check on
    // the name.
    arc.OnProgress = [&](const std::string& msg, int32_t pct) {
        EXPECT_EQ(msg, "Extracting p.bin");
        seen.push_back(pct);
    };
    rtl::TMemoryStream out;
    arc.ExtractEntry(0, out, nullptr);
    // Rounding halves up would give 13 and 63 for the first and fifth piece, and cutting off the
    // fraction would give 37 and 87 for the third and seventh.
    EXPECT_EQ(seen, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
    // Extraction leaves its operation and counters in place after returning, whereas OpenArchive
    // ends in opIdle. The counters are in unpacked bytes, although the entry is stored deflated.
    EXPECT_EQ(arc.Operation(), zlb::opExtract);
    EXPECT_EQ(arc.ProgressDone(), 8 * 4096);
    EXPECT_EQ(arc.ProgressTotal(), 8 * 4096);
}
