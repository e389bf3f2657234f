// TZLBArc2 against damaged and hostile archives: names that would leave the
// destination, trailers and catalogs that lie, every truncation, every
// trailer bit flipped, and positions beyond 32 bits.
#include "archive_component_fixture.h"

#include "rtl/FileStream.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#ifndef _WIN32
#include <unistd.h> // symlink
#endif

using namespace arctest;
using qvtest::TempDir;
using zlb::TArchiveEntry;

namespace {

// Every file and folder below dir, as relative names.
void ListTree(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    for (const auto& f : rtl::ListFolder(dir)) {
        if (f.name == "." || f.name == "..") continue;
        out.push_back(rel + f.name + (f.isDirectory ? "\\" : ""));
        if (f.isDirectory) ListTree(dir + "\\" + f.name, rel + f.name + "\\", out);
    }
}

std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> out;
    ListTree(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(PathSafety, UnsafeNamesEndTheRunBeforeAnythingIsCreated) {
    struct Case {
        std::string fileName, filePath;
        bool withPath;
    } cases[] = {
        // Names that leave the folder.
        {"", "", false},
        {".", "", false},
        {"..", "", false},
        {"..\\evil", "", false},
        {"sub/evil", "", false},
        {"c:evil", "", false},
        {"stream:evil", "", false},
        {std::string("bell\x07"), "", false},
        {std::string("new\nline"), "", true},
        {"evil", "/abs/", true},
        {"evil", "C:\\", true},
        {"evil", "C:", true},
        {"evil", "..\\", true},
        {"evil", "\\..\\", true},
        {"evil", "a\\..\\..\\", true},
        {"evil", "a/../../", true},
        {"evil", "a\\..", true},
        {"evil", "..", true},
        {"evil", std::string("a\x1b\\"), true},
        // Names Windows opens as devices, in any case, with an extension or
        // trailing blanks, as the name or as a folder.
        {"CON", "", false},
        {"prn", "", false},
        {"Aux.txt", "", false},
        {"nul", "", false},
        {"nul.txt", "", false},
        {"NUL .txt", "", false},
        {"nul.tar.gz", "", false},
        {"COM1", "", false},
        {"com9.log", "", false},
        {"LPT1", "", false},
        {"lPt5.dat", "", false},
        {"CONIN$", "", false},
        {"conout$.txt", "", false},
        {"evil", "NUL\\", true},
        {"evil", "sub\\com1.dir\\", true},
        // Names Windows trims: "x." and "x " are the file "x".
        {"e.txt.", "", false},
        {"e.txt ", "", false},
        {"x...", "", false},
        {"evil", "dir.\\", true},
        {"evil", "dir \\", true},
        {"evil", ".\\", true},
        {"evil", "a\\.\\b\\", true},
        // Characters Windows refuses would fail only at their turn.
        {"a<b", "", false},
        {"a>b", "", false},
        {"a\"b", "", false},
        {"a|b", "", false},
        {"a?b", "", false},
        {"a*b", "", false},
        {"evil", "wild*\\", true},
    };
    TempDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE("[" + c.filePath + "][" + c.fileName + "]");
        // The unsafe entry comes last, so a check made entry by entry would
        // already have written the others.
        const std::string name = Put(dir, "u.dat",
                                     zlbw::BuildArchive({{"first.txt", "1", 0, ""},
                                                         {"second.txt", "2", 1, "sub\\"},
                                                         {c.fileName, "evil", 1, c.filePath}}));
        Probe arc;
        arc.SetExtractWithPath(c.withPath);
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        TempDir sandbox;
        const std::string out = sandbox / "out";
        const std::string msg = MessageOf([&] { arc.ExtractAll(out + "\\"); });
        EXPECT_EQ(msg.rfind("Unsafe file name in archive: ", 0), 0u) << msg;
        const std::string shown = c.withPath ? c.filePath + c.fileName : c.fileName;
        if (std::none_of(shown.begin(), shown.end(), [](char ch) { return ch < 0x20; })) {
            EXPECT_EQ(msg, "Unsafe file name in archive: " + shown);
        }
        // Not even the destination folder was made.
        EXPECT_EQ(Tree(sandbox.Path()), std::vector<std::string>{});
        EXPECT_EQ(rec.log, std::vector<std::string>{"progress " + name + " 0"});
    }

    // Names that only look odd are fine, leading and doubled backslashes of a
    // path collapse into the destination, and without paths FilePath is
    // ignored.
    struct Good {
        std::string fileName, filePath;
        bool withPath;
        std::string lands;
    } good[] = {
        {"..a", "", false, "..a"},
        {".hidden", "", false, ".hidden"},
        {"a..b", "b..c\\d\\", true, "b..c\\d\\a..b"},
        {"CONSOLE.txt", "auxiliary\\", true, "auxiliary\\CONSOLE.txt"},
        {"null", "com\\", true, "com\\null"},
        {"lead", "\\sub\\", true, "sub\\lead"},
        {"twice", "\\\\a\\\\b\\", true, "a\\b\\twice"},
        {"root", "\\", true, "root"},
        {"x", "..\\..\\", false, "x"},
        {"y", "C:\\abs\\", false, "y"},
        {"z", "NUL\\", false, "z"},
    };
    for (auto& g : good) {
        SCOPED_TRACE(g.lands);
        Probe arc;
        arc.SetExtractWithPath(g.withPath);
        ASSERT_TRUE(arc.OpenArchive(
            Put(dir, "g.dat", zlbw::BuildArchive({{g.fileName, "ok", 0, g.filePath}}))));
        TempDir sandbox;
        arc.ExtractAll(sandbox / "out\\");
        EXPECT_EQ(qvtest::ReadFile(sandbox / ("out\\" + g.lands)), "ok");
    }
}

TEST(Validation, TrailersThatDoNotFitTheFileAreRejected) {
    using Edit = std::function<void(zlb::TArchiveTrailer&)>;
    struct Case {
        const char* what;
        Edit edit;
    } cases[] = {
        {"negative data size", [](auto& t) { t.DataSize = -1; }},
        {"data size past the start", [](auto& t) { t.DataSize += 1; }},
        {"data size near 2^63", [](auto& t) { t.DataSize = INT64_MAX - 10; }},
        {"data size that wraps the sum", [](auto& t) { t.DataSize = INT64_MAX; }},
        {"negative catalog size", [](auto& t) { t.CatalogSize = -100; }},
        {"catalog size past the start", [](auto& t) { t.CatalogSize += 1; }},
        {"catalog size of 2^31-1", [](auto& t) { t.CatalogSize = INT32_MAX; }},
    };
    TempDir dir;
    for (int version : {1, 2}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " v" + std::to_string(version));
            zlbw::ArchiveOptions o;
            o.version = version;
            o.editTrailer = c.edit;
            const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(MixedEntries(), o));
            for (bool crc : {true, false}) {
                Probe arc;
                arc.SetVerifyArchiveCRC(crc);
                Recorder rec;
                rec.Attach(arc);
                EXPECT_EQ(MessageOf([&] { arc.OpenArchive(name); }),
                          "The archive appears to be corrupted");
                // Closed, and no report beyond the opening one.
                EXPECT_EQ(arc.ArchiveFileName(), "");
                EXPECT_EQ(arc.ArchiveBase(), -1);
                EXPECT_EQ(MessageOf([&] { arc.FileCount(); }), "No archive is currently open");
                EXPECT_EQ(rec.log, std::vector<std::string>{"progress  0"});
            }
            EXPECT_TRUE(rtl::RemoveFile(name)); // and the file was closed
        }
    }
    // Files shorter than a trailer.
    for (std::string bytes : {std::string("\x02"), std::string(35, '\0')}) {
        bytes[8 < bytes.size() ? 8 : 0] = 2;
        Probe arc;
        EXPECT_EQ(MessageOf([&] { arc.OpenArchive(Put(dir, "s.dat", bytes)); }),
                  bytes.size() == 1
                      ? "The archive was created with a different version of ZLBArchive (v0)"
                      : "The archive appears to be corrupted");
    }
}

TEST(Validation, CatalogsThatCannotHoldTheirRecordsAreRejected) {
    struct Case {
        const char* what;
        bool compressed;
        std::function<void(zlb::TArchiveTrailer&)> editTrailer;
        std::function<void(std::string&)> editCatalog;
    } cases[] = {
        {"negative count, plain", false, [](auto& t) { t.EntryCount = -1; }, nullptr},
        {"negative count, compressed", true, [](auto& t) { t.EntryCount = INT32_MIN; }, nullptr},
        {"one record more than the region, plain", false, [](auto& t) { t.EntryCount += 1; },
         nullptr},
        {"huge count, plain", false, [](auto& t) { t.EntryCount = INT32_MAX; }, nullptr},
        {"huge count, compressed", true, [](auto& t) { t.EntryCount = INT32_MAX; }, nullptr},
        {"count beyond the inflate ratio", true, [](auto& t) { t.EntryCount = 2000000; }, nullptr},
        {"stream ends early, compressed", true, [](auto& t) { t.EntryCount += 1; }, nullptr},
        // A catalog is exactly its records: not one more, not one fewer.
        {"one record fewer than the region, plain", false, [](auto& t) { t.EntryCount -= 1; },
         nullptr},
        {"a byte after the records, plain", false, nullptr, [](std::string& c) { c += 'x'; }},
        {"one record fewer than the stream, compressed", true,
         [](auto& t) { t.EntryCount -= 1; }, nullptr},
        {"bytes after the stream, compressed", true, nullptr,
         [](std::string& c) { c += "tail"; }},
        {"stream cut before its checksum, compressed", true, nullptr,
         [](std::string& c) { c.resize(c.size() - 4); }},
        {"not zlib data", true, nullptr, [](std::string& c) { c[0] = 0x12; }},
        {"damaged deflate data", true, nullptr,
         [](std::string& c) {
             for (size_t i = 2; i < c.size(); i += 3)
                 c[i] ^= 0x5A;
         }},
        {"raw deflate without header", true, nullptr, [](std::string& c) { c.erase(0, 2); }},
    };
    TempDir dir;
    for (int version : {1, 2}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " v" + std::to_string(version));
            zlbw::ArchiveOptions o;
            o.version = version;
            o.compressedCatalog = c.compressed;
            o.editTrailer = c.editTrailer;
            o.editCatalog = c.editCatalog;
            const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(MixedEntries(), o));
            Probe arc;
            Recorder rec;
            rec.Attach(arc);
            EXPECT_EQ(MessageOf([&] { arc.OpenArchive(name); }), "Error reading registry");
            EXPECT_EQ(arc.ArchiveFileName(), "");
            EXPECT_EQ(arc.ArchiveBase(), -1);
            EXPECT_EQ(rec.log.back(), "progress  0");
            EXPECT_TRUE(rtl::RemoveFile(name));
        }
    }
}

TEST(Validation, AnyFlippedEntryCountBitIsAnError) {
    // The trailer is outside the checksum: a damaged count must not read as a
    // shorter archive (which would drop entries without a word).
    TempDir dir;
    for (int version : {1, 2}) {
        for (bool compressed : {false, true}) {
            for (int bit = 0; bit < 32; ++bit) {
                SCOPED_TRACE("v" + std::to_string(version) + (compressed ? " compressed" : " plain") +
                             " bit " + std::to_string(bit));
                zlbw::ArchiveOptions o;
                o.version = version;
                o.compressedCatalog = compressed;
                o.editTrailer = [bit](zlb::TArchiveTrailer& t) {
                    t.EntryCount = static_cast<int32_t>(uint32_t(t.EntryCount) ^ (1u << bit));
                };
                Probe arc;
                EXPECT_EQ(MessageOf([&] {
                              arc.OpenArchive(
                                  Put(dir, "u.dat", zlbw::BuildArchive(MixedEntries(), o)));
                          }),
                          "Error reading registry");
                EXPECT_EQ(arc.ArchiveFileName(), "");
            }
        }
    }
}

namespace {

// Counts the bytes asked of operator new while armed, so that a test can
// show that something was refused before it was allocated.
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gAllocated{0};

} // namespace

// GCC sees the free() below as paired with the operators new themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
    if (gCounting) gAllocated += static_cast<int64_t>(n);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

TEST(Validation, CatalogsOverTheMemoryBoundAreRefusedBeforeAllocating) {
    // 256 MiB of in-memory records, whatever the version's record size.
    EXPECT_EQ(zlb::kMaxCatalogEntries, 488064);
    TempDir dir;
    for (int version : {1, 2}) {
        // A compressed catalog whose stored size could inflate to the claimed
        // records: only the bound stops the component from reserving them.
        const int64_t count = zlb::kMaxCatalogEntries + 1;
        const int recSize = version == 1 ? zlb::kEntrySizeV1 : zlb::kEntrySizeV2;
        zlbw::ArchiveOptions o;
        o.version = version;
        o.editCatalog = [&](std::string& c) { c.resize(count * recSize / 1000, 'z'); };
        o.editTrailer = [&](zlb::TArchiveTrailer& t) { t.EntryCount = static_cast<int32_t>(count); };
        const std::string name = Put(dir, "big.dat", zlbw::BuildArchive(MixedEntries(), o));
        Probe arc;
        gAllocated = 0;
        gCounting = true;
        const std::string msg = MessageOf([&] { arc.OpenArchive(name); });
        gCounting = false;
        EXPECT_EQ(msg, "Error reading registry");
        // A list of that many records would take 4 MB for its pointers alone.
        EXPECT_LT(gAllocated.load(), 256 * 1024) << "v" << version;
    }
}

TEST(Positions, ArchivesAndOffsetsBeyond32BitsWork) {
    // Sparse holes keep this cheap: 4.5 GiB of leading bytes, and a data area
    // with 4.5 GiB between two entries, so a 32-bit position lands elsewhere.
    const int64_t hole = (int64_t(9) << 29);
    const std::string a = qvtest::Noise(3000, 1, true), b = qvtest::Noise(2000, 2);
    TempDir dir;
    {
        const std::string bytes = zlbw::BuildArchive({{"a", a, 0, ""}, {"b", b, 1, ""}});
        const std::string name = dir / "lead.dat";
        {
            rtl::TFileStream f(name, rtl::fmCreate);
            f.SetSize(hole);
            f.Seek(0, rtl::TSeekOrigin::soEnd);
            f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
        Probe arc;
        arc.SetVerifyFileCRC(true);
        ASSERT_TRUE(arc.OpenArchive(name)); // the checksum starts at the base
        EXPECT_EQ(arc.ArchiveBase(), hole);
        EXPECT_EQ(Extract(arc, 0), a);
        EXPECT_EQ(Extract(arc, 1), b);
        rtl::RemoveFile(name);
    }
    {
        // The writer's archive is [a][b][catalog][trailer]; the hole goes
        // between a and b, and b's offset and DataSize move by it.
        int64_t lenA = 0;
        zlbw::ArchiveOptions o;
        o.compressedCatalog = false;
        o.editEntry = [&](TArchiveEntry& e, int i) {
            if (i == 1) {
                lenA = e.Offset;
                e.Offset += hole;
            }
        };
        o.editTrailer = [&](zlb::TArchiveTrailer& t) { t.DataSize += hole; };
        const std::string bytes = zlbw::BuildArchive({{"a", a, 0, ""}, {"b", b, 1, ""}}, o);
        const std::string name = dir / "gap.dat";
        {
            rtl::TFileStream f(name, rtl::fmCreate);
            f.WriteBuffer(bytes.data(), lenA);
            f.SetSize(lenA + hole);
            f.Seek(0, rtl::TSeekOrigin::soEnd);
            f.WriteBuffer(bytes.data() + lenA, static_cast<int64_t>(bytes.size()) - lenA);
        }
        Probe arc;
        arc.SetVerifyArchiveCRC(false); // the hole is not in the writer's checksum
        arc.SetVerifyFileCRC(true);
        ASSERT_TRUE(arc.OpenArchive(name));
        EXPECT_EQ(arc.ArchiveBase(), 0);
        EXPECT_EQ(arc.Trailer().DataSize,
                  hole + static_cast<int64_t>(bytes.size()) - 36 - arc.Trailer().CatalogSize);
        EXPECT_EQ(Extract(arc, 1), b);
        EXPECT_EQ(Extract(arc, 0), a);
        rtl::RemoveFile(name);
    }
    {
        // A compressed Size above 2^32 is not cut to its low 32 bits (which
        // would stop after 100 bytes here).
        zlbw::ArchiveOptions o;
        o.editEntry = [](TArchiveEntry& e, int) { e.Size = (int64_t(1) << 32) + 100; };
        Probe arc;
        ASSERT_TRUE(
            arc.OpenArchive(Put(dir, "size.dat", zlbw::BuildArchive({{"a", a, 0, ""}}, o))));
        EXPECT_EQ(Extract(arc, 0), a);
    }
}

namespace {

// Opens and extracts a damaged archive; every outcome must be the right
// content or one of the component's messages. Returns whether it opened.
bool OpenAndExtract(const std::string& file, bool verifyArchive,
                    const std::vector<zlbw::TestEntry>& entries, const std::string& dest = "") {
    Probe arc;
    arc.SetVerifyArchiveCRC(verifyArchive);
    arc.SetVerifyFileCRC(true);
    arc.SetPassword("pw");
    arc.OnDecryptStream = [](rtl::TStream& in, rtl::TStream& out, uint32_t size,
                             const std::string& pw) {
        // Bounded by what the archive actually holds.
        std::string buf(std::min<int64_t>(size, in.Size()), '\0');
        buf.resize(static_cast<size_t>(in.Read(buf.data(), static_cast<int64_t>(buf.size()))));
        zlbw::XorCipher(pw)(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), 0);
        out.WriteBuffer(buf.data(), static_cast<int64_t>(buf.size()));
    };
    const std::string msg = MessageOf([&] { arc.OpenArchive(file); });
    if (!msg.empty()) {
        EXPECT_TRUE(IsComponentMessage(msg)) << msg;
        return false;
    }
    for (int i = 0; i < arc.FileCount(); ++i) {
        TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        rtl::TMemoryStream out;
        const std::string m = MessageOf([&] { arc.ExtractEntry(i, out, nullptr); });
        if (!m.empty()) {
            EXPECT_TRUE(IsComponentMessage(m)) << m;
            continue;
        }
        // Extracted: consistent with its record, and right where the record is.
        const std::string got = qvtest::Bytes(out);
        EXPECT_EQ(zlb::UpdateCRC32(0, got.data(), got.size()), e.CRC);
        if (i < static_cast<int>(entries.size()) &&
            zlb::NameToString(e.FileName) == entries[i].fileName) {
            EXPECT_EQ(got, entries[i].content) << i;
        }
    }
    if (!dest.empty()) {
        arc.SetExtractWithPath(true);
        arc.OnErrorLogged = [](const std::string& m) { EXPECT_TRUE(IsComponentMessage(m)) << m; };
        const std::string m = MessageOf([&] { arc.ExtractAll(dest + "\\out\\"); });
        if (!m.empty()) {
            EXPECT_TRUE(IsComponentMessage(m) || m.rfind("Error extracting file to ", 0) == 0 ||
                        m.rfind("Cannot create file", 0) == 0)
                << m;
        }
        // Nothing lands beside the destination.
        for (const auto& f : rtl::ListFolder(dest))
            EXPECT_TRUE(f.name == "." || f.name == ".." || f.name == "out") << f.name;
        qvtest::RemoveTree(dest + "\\out");
    }
    return true;
}

std::vector<zlbw::TestEntry> SmallEntries() {
    return {
        {"a.txt", qvtest::Noise(300, 1, true), 0, "d\\"},
        {"b.bin", qvtest::Noise(90, 2), 1, ""},
        {"c.enc", qvtest::Noise(200, 3, true), 2, "e\\f\\"},
        {"d.enc", qvtest::Noise(50, 4), 3, ""},
        {"e.txt", "", 0, ""},
    };
}

// Version 1 with a plain catalog, version 2 with a compressed one.
std::string SweepArchive(int version, const std::vector<zlbw::TestEntry>& entries,
                         const std::string& leadingBytes) {
    zlbw::ArchiveOptions o;
    o.version = version;
    o.compressedCatalog = version == 2;
    o.leadingBytes = leadingBytes;
    return zlbw::BuildArchive(entries, o, "pw");
}

} // namespace

TEST(Sweep, EveryTruncationOpensCleanlyOrFailsWithAMessage) {
    TempDir dir;
    const auto entries = SmallEntries();
    for (int version : {1, 2}) {
        SCOPED_TRACE("v" + std::to_string(version));
        const std::string whole = SweepArchive(version, entries, "");
        const std::string trailer = whole.substr(whole.size() - 36);
        const std::string name = dir / "cut.dat";
        ASSERT_TRUE(OpenAndExtract(Put(dir, "cut.dat", whole), true, entries));
        int opened = 0;
        // Every length over the catalog and the trailer, a stride over the
        // data area (whose cuts all take the same paths).
        const zlb::TArchiveTrailer t =
            zlb::DecodeTrailer(reinterpret_cast<const uint8_t*>(trailer.data()));
        const size_t dense = whole.size() - std::min<size_t>(whole.size(), t.CatalogSize + 100);
        for (size_t len = 0; len < whole.size(); len += len < dense ? 7 : 1) {
            // The cut itself, and the cut with the original trailer put back.
            Put(dir, "cut.dat", whole.substr(0, len));
            opened += OpenAndExtract(name, false, entries);
            Put(dir, "cut.dat", whole.substr(0, len) + trailer);
            opened += OpenAndExtract(name, len % 2 == 0, entries);
        }
        // With the trailer back, cuts of leading bytes open; the rest fail.
        EXPECT_GT(opened, 0);
    }
}

TEST(Sweep, EveryTrailerBitFlipped) {
    TempDir dir;
    const auto entries = SmallEntries();
    for (int version : {1, 2}) {
        SCOPED_TRACE("v" + std::to_string(version));
        const std::string whole = SweepArchive(version, entries, std::string(700, 'L'));
        for (size_t byte = whole.size() - 36; byte < whole.size(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string damaged = whole;
                damaged[byte] ^= static_cast<char>(1 << bit);
                const std::string name = Put(dir, "flip.dat", damaged);
                TempDir sandbox;
                for (bool verify : {true, false})
                    OpenAndExtract(name, verify, entries, verify ? "" : sandbox.Path());
            }
        }
    }
}

TEST(Targets, AnEntryNamedLikeTheArchiveLeavesTheArchiveWhole) {
    // The archive is held open while its entries are written, so creating a
    // target of its own name fails before anything is truncated.
    TempDir dir;
    const std::string bytes = zlbw::BuildArchive({{"u.dat", "not the archive", 0, ""}});
    const std::string name = Put(dir, "u.dat", bytes);
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(name));
    EXPECT_EQ(MessageOf([&] { arc.ExtractAll(dir.Path() + "\\"); }).rfind("Cannot create file", 0),
              0u);
    EXPECT_EQ(qvtest::ReadFile(name), bytes);
}

TEST(Targets, AFullDiskIsAWriteErrorForEveryKindOfEntry) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device to write to";
#else
    // Small entries sit in the write buffer until it is flushed, large ones
    // reach the disk while they are inflated or copied: all are write errors.
    const std::string small = qvtest::Noise(3000, 1, true), large = qvtest::Noise(900000, 2, true);
    TempDir dir;
    Probe arc;
    ASSERT_TRUE(arc.OpenArchive(Put(dir, "u.dat", zlbw::BuildArchive({{"small.z", small, 0, ""},
                                                                       {"large.z", large, 0, ""},
                                                                       {"small.s", small, 1, ""},
                                                                       {"large.s", large, 1, ""}}))));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        for (bool buffered : {false, true}) {
            rtl::TFileStream full("/dev/full", rtl::fmCreate);
            zlb::TBufferedWriteStream buffer(full);
            EXPECT_EQ(MessageOf([&] {
                          if (buffered) {
                              arc.ExtractEntry(i, buffer, nullptr);
                              buffer.Flush();
                          } else {
                              arc.ExtractEntry(i, full, nullptr);
                          }
                      }),
                      "Stream write error");
        }
    }
#endif
}

TEST(Targets, LinksInTheDestinationAreNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "links are made here with POSIX calls";
#else
    TempDir dir, outside;
    const std::string out = dir / "out";
    rtl::ForceDirectories(out + "\\real");
    qvtest::WriteFile(outside / "victim.txt", "keep");
    // A folder link, a folder link deeper down, and a file link.
    ASSERT_EQ(symlink(rtl::NativePath(outside.Path()).c_str(), rtl::NativePath(out + "\\sub").c_str()),
              0);
    ASSERT_EQ(symlink(rtl::NativePath(outside.Path()).c_str(),
                      rtl::NativePath(out + "\\real\\deep").c_str()),
              0);
    ASSERT_EQ(symlink(rtl::NativePath(outside / "victim.txt").c_str(),
                      rtl::NativePath(out + "\\victim.txt").c_str()),
              0);
    const std::string name = Put(dir, "u.dat",
                                 zlbw::BuildArchive({{"a.txt", "evil", 0, "sub\\"},
                                                     {"b.txt", "evil", 0, "real\\deep\\x\\"},
                                                     {"victim.txt", "evil", 1, ""},
                                                     {"fine.txt", "fine", 0, "real\\"}}));
    for (bool withPath : {true, false}) {
        SCOPED_TRACE(withPath);
        Probe arc;
        arc.SetExtractWithPath(withPath);
        ASSERT_TRUE(arc.OpenArchive(name));
        Recorder rec;
        rec.Attach(arc);
        arc.ExtractAll(out + "\\");
        std::vector<std::string> errors;
        for (const auto& l : rec.log)
            if (l.rfind("error ", 0) == 0) errors.push_back(l.substr(6));
        if (withPath) {
            EXPECT_EQ(errors, (std::vector<std::string>{"Link not followed: " + out + "\\sub",
                                                        "Link not followed: " + out + "\\real\\deep",
                                                        "Link not followed: " + out + "\\victim.txt"}));
            EXPECT_EQ(qvtest::ReadFile(out + "\\real\\fine.txt"), "fine");
        } else {
            // Without paths only the file link is on an entry's way.
            EXPECT_EQ(errors,
                      (std::vector<std::string>{"Link not followed: " + out + "\\victim.txt"}));
            EXPECT_EQ(qvtest::ReadFile(out + "\\a.txt"), "evil");
        }
        // Nothing arrived where the links point.
        EXPECT_EQ(Tree(outside.Path()), std::vector<std::string>{"victim.txt"});
        EXPECT_EQ(qvtest::ReadFile(outside / "victim.txt"), "keep");
    }
#endif
}
