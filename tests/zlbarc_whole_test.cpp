// Entries and files handled whole in memory (where the build has it) beside
// the streaming zlib path: the same archives, bytes, messages and exit codes
// either way. A small --whole-limit puts entries on both sides of the bound.
#include "ZlbarcCli.h"
#include "archive_component_fixture.h"
#include "tools/writer/PackFiles.h"
#include "tools/writer/WholeBuffer.h"
#include "tools/zlbarc/WholeEntries.h"
#include "tools/zlbarc/ZlbArc.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

using namespace arctest;
using qvtest::TempDir;

namespace {

constexpr const char* kLimit = "4096";

using qvtest::CliRun;
using qvtest::Zlbarc;

// Sizes around the bound of 4096 and well above it; text that compresses
// and noise that does not.
std::vector<zlbw::TestEntry> Entries() {
    std::vector<zlbw::TestEntry> v;
    int n = 0;
    for (size_t size :
         {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(70000)}) {
        for (bool text : {true, false}) {
            ++n;
            v.push_back({"f" + std::to_string(n) + (text ? ".txt" : ".bin"),
                         qvtest::Noise(size, static_cast<uint32_t>(n), text),
                         static_cast<uint8_t>(text ? 0 : 1), n % 3 ? "" : "sub\\"});
        }
    }
    return v;
}

void MakeTree(const TempDir& dir) {
    rtl::ForceDirectories(dir / "in\\sub");
    for (const auto& e : Entries())
        qvtest::WriteFile(dir / ("in\\" + e.filePath + e.fileName), e.content);
}

// The archive CRC made right again after stored bytes were changed, so that
// the archive opens and only the entry is damaged.
void Reseal(std::string& bytes) {
    const size_t end = bytes.size() - zlb::kTrailerSize;
    const uint32_t crc = zlb::UpdateCRC32(0, bytes.data(), end);
    for (int k = 0; k < 4; ++k)
        bytes[end + k] = static_cast<char>(crc >> (8 * k));
}

} // namespace

TEST(ZlbarcWhole, CreateMakesTheSameArchiveForAnyJobs) {
    TempDir dir;
    MakeTree(dir);
    for (const char* level : {"1", "6", zlbw::MaxLevel() > 9 ? "12" : "9"}) {
        for (const char* limit : {kLimit, "0"}) {
            SCOPED_TRACE(std::string("level ") + level + ", limit " + limit);
            std::string first;
            for (const char* jobs : {"1", "2", "5"}) {
                const std::string name = rtl::NativePath(dir / (std::string("j") + jobs + ".zlb"));
                CliRun r = Zlbarc({"create", name, rtl::NativePath(dir / "in"), "--jobs", jobs,
                                   "--level", level, "--whole-limit", limit});
                ASSERT_EQ(r.rc, 0) << r.err;
                const std::string bytes = qvtest::ReadFile(name);
                if (first.empty()) {
                    first = bytes;
                } else {
                    EXPECT_TRUE(bytes == first) << "--jobs " << jobs << " made another archive";
                }
            }
            // The component reads it back, every CRC checked.
            zlb::TZLBArc2 arc(nullptr);
            arc.OpenArchive(dir / "j1.zlb");
            arc.SetExtractWithPath(true);
            arc.SetVerifyFileCRC(true);
            std::vector<std::string> errors;
            arc.OnErrorLogged = [&](const std::string& m) { errors.push_back(m); };
            const std::string out = dir / (std::string("out") + level + limit);
            arc.ExtractAll(out + "\\");
            EXPECT_TRUE(errors.empty());
            for (const auto& e : Entries()) {
                EXPECT_EQ(qvtest::ReadFile(out + "\\" + e.filePath + e.fileName), e.content)
                    << e.fileName;
            }
            // Noise is stored, text compressed, on both sides of the bound.
            zlb::TArchiveEntry e{};
            for (int i = 0; i < arc.FileCount(); ++i) {
                arc.GetFileEntry(i, e);
                const std::string fileName = zlb::NameToString(e.FileName);
                const bool text = fileName.find(".txt") != std::string::npos;
                EXPECT_EQ(e.StoreMode, text && e.Size > 1 ? 0 : 1) << fileName;
            }
        }
    }
}

namespace {

// An archive output that takes its time, so that the workers run ahead of
// the writer as far as the budget lets them.
class SlowStream : public rtl::TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return TMemoryStream::Write(buffer, count);
    }
};

// A small heavy-tailed tree: small files with a few large ones among them,
// one past the whole-entry bound (streamed by the writer) and some larger
// than the smaller budget alone.
std::vector<zlbw::FileToPack> HeavyTree(const TempDir& dir, int64_t& wholeBound) {
    wholeBound = 150000;
    const std::map<int, size_t> large = {{3, 40000}, {9, 200000}, {10, 90000}, {24, 70000}};
    rtl::ForceDirectories(dir / "heavy");
    std::vector<zlbw::FileToPack> files;
    for (int i = 0; i < 40; ++i) {
        const auto it = large.find(i);
        const size_t size = it != large.end() ? it->second : size_t(i * 977 % 6000);
        zlbw::FileToPack f;
        f.source = dir / ("heavy\\f" + std::to_string(i));
        f.info.fileName = "f" + std::to_string(i);
        f.info.autoStore = true;
        qvtest::WriteFile(f.source, qvtest::Noise(size, static_cast<uint32_t>(i), i % 4 != 0));
        files.push_back(f);
    }
    return files;
}

} // namespace

TEST(ZlbarcWhole, PackingStaysWithinTheBudgetAndMakesTheSameArchive) {
    TempDir dir;
    int64_t wholeBound = 0;
    const auto files = HeavyTree(dir, wholeBound);
    constexpr int64_t kSmall = 64 << 10;
    std::string first;
    for (int64_t budget : {int64_t(1), kSmall, zlbw::kPackBudget}) {
        for (int jobs : {1, 2, 4}) {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", jobs " + std::to_string(jobs));
            zlbw::PackOptions o;
            o.jobs = jobs;
            o.wholeBound = wholeBound;
            o.budget = budget;
            zlbw::PackHeld most, last{-1, -1, -1};
            bool over = false;
            o.onHeld = [&](const zlbw::PackHeld& h) {
                // The file the writer takes next is outside the budget.
                if (h.bytes < 0 || h.next < 0 || h.bytes - h.next > budget) over = true;
                most.bytes = std::max(most.bytes, h.bytes);
                most.files = std::max(most.files, h.files);
                last = h;
            };
            SlowStream out;
            zlbw::ArchiveWriter w(out);
            zlbw::PackFiles(w, files, o);
            w.Finish();
            EXPECT_FALSE(over);
            if (zlbw::WholeBuffersAvailable()) {
                EXPECT_GT(most.bytes, 0); // the files were packed whole
                EXPECT_EQ(last.bytes, 0); // and all given back
                EXPECT_EQ(last.files, 0);
                // Ahead by bytes, not by a count of files: one worker packs
                // several small files while the writer is busy.
                if (budget == kSmall && jobs == 1) {
                    EXPECT_GE(most.files, 3);
                }
            }
            const std::string bytes = qvtest::Bytes(out);
            if (first.empty()) {
                first = bytes;
            } else {
                EXPECT_TRUE(bytes == first) << "another archive";
            }
        }
    }
    // And it holds every file as it was.
    const std::string archive = Put(dir, "heavy.zlb", first);
    const std::string out = dir / "out";
    CliRun r = Zlbarc({"extract", archive, out});
    ASSERT_EQ(r.rc, 0) << r.err;
    for (const auto& f : files)
        EXPECT_EQ(qvtest::ReadFile(out + "\\" + f.info.fileName), qvtest::ReadFile(f.source))
            << f.info.fileName;
}

TEST(ZlbarcWhole, BlocksKeepTheirBytesWhenShrunkAndMoved) {
    // From the heap and mapped (2 MiB and more, on huge pages); shrunk to
    // nothing, to one byte, within a page and across the huge page.
    for (size_t size :
         {size_t(0), size_t(1), size_t(100000), size_t(2) << 20, (size_t(5) << 20) + 12345}) {
        for (size_t keep : {size_t(0), size_t(1), size / 2 + 1, size}) {
            if (keep > size) continue;
            SCOPED_TRACE(std::to_string(size) + " -> " + std::to_string(keep));
            const std::string content = qvtest::Noise(size, static_cast<uint32_t>(size));
            zlbw::Block b(size);
            ASSERT_EQ(b.Size(), size);
            if (size) std::memcpy(b.Data(), content.data(), size);
            b.Shrink(keep);
            zlbw::Block moved(std::move(b));
            EXPECT_EQ(b.Size(), 0u);
            zlbw::Block assigned(3 << 20);
            assigned = std::move(moved);
            ASSERT_EQ(assigned.Size(), keep);
            const std::string kept =
                keep ? std::string(reinterpret_cast<const char*>(assigned.Data()), keep) : "";
            EXPECT_TRUE(kept == content.substr(0, keep));
        }
    }
}

TEST(ZlbarcWhole, LevelsAboveNineOnlyWhereWholeBuffersAreBuiltIn) {
    TempDir dir;
    MakeTree(dir);
    CliRun r = Zlbarc({"create", rtl::NativePath(dir / "x.zlb"), rtl::NativePath(dir / "in"),
                       "--level", "12", "--whole-limit", kLimit});
    if (zlbw::WholeBuffersAvailable()) {
        EXPECT_EQ(r.rc, 0) << r.err; // files above the bound: zlib's 9
        EXPECT_EQ(Zlbarc({"test", dir / "x.zlb"}).rc, 0);
    } else {
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("--level is 0 to 9"), std::string::npos) << r.err;
    }
}

TEST(ZlbarcWhole, ExtractAndTestOnBothSidesOfTheBound) {
    TempDir dir;
    const auto entries = Entries();
    // Written by zlib (the writer's streams) and by the whole-buffer packer.
    const std::string byZlib = Put(dir, "zlib.zlb", zlbw::BuildArchive(entries));
    MakeTree(dir);
    ASSERT_EQ(Zlbarc({"create", rtl::NativePath(dir / "packed.zlb"), rtl::NativePath(dir / "in"),
                      "--whole-limit", kLimit})
                  .rc,
              0);
    // Which entries are read whole: the non-empty ones up to the bound.
    {
        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(byZlib);
        const std::vector<int64_t> spans = zlbarc::WholeSpans(arc, 4096);
        zlbarc::WholeEntryReader reader(arc, spans);
        rtl::TFileStream file(byZlib, rtl::fmOpenRead);
        for (int i = 0; i < arc.FileCount(); ++i) {
            const auto& e = entries[static_cast<size_t>(i)];
            const bool whole =
                zlbw::WholeBuffersAvailable() && !e.content.empty() && e.content.size() <= 4096;
            EXPECT_EQ(spans[static_cast<size_t>(i)] > 0, whole) << e.fileName;
            rtl::TMemoryStream m;
            EXPECT_EQ(reader.Extract(i, file, m), whole) << e.fileName;
            if (whole) {
                EXPECT_EQ(qvtest::Bytes(m), e.content) << e.fileName;
            } else {
                EXPECT_EQ(m.Size(), 0) << e.fileName;
            }
        }
    }
    for (const std::string& archive : {byZlib, dir / "packed.zlb"}) {
        for (const char* limit : {kLimit, "0", "100000"}) {
            for (const char* jobs : {"1", "3"}) {
                SCOPED_TRACE(archive + " limit " + limit + " jobs " + jobs);
                const std::string out = dir / (std::string("out") + limit + jobs);
                qvtest::RemoveTree(out);
                CliRun r = Zlbarc({"extract", archive, out, "--with-path", "--jobs", jobs,
                                   "--whole-limit", limit});
                EXPECT_EQ(r.rc, 0) << r.err;
                EXPECT_EQ(r.err, "");
                for (const auto& e : entries)
                    EXPECT_EQ(qvtest::ReadFile(out + "\\" + e.filePath + e.fileName), e.content)
                        << e.fileName;
                r = Zlbarc({"test", archive, "--whole-limit", limit});
                EXPECT_EQ(r.rc, 0);
                EXPECT_EQ(r.out, "12 entries, 0 failed\n");
            }
        }
    }
}

TEST(ZlbarcWhole, DamagedEntriesGiveTheStreamingMessagesAndBytes) {
    TempDir dir;
    const std::string big = qvtest::Noise(3000, 7, true);
    const std::vector<zlbw::TestEntry> entries = {
        {"flipped.txt", big, 0, ""},         // a byte of its stream changed
        {"cut.txt", big, 0, ""},             // claims more than its stream holds (no fault)
        {"long.txt", big, 0, ""},            // claims less than its stream holds
        {"wrongcrc.txt", big, 0, ""},        // the catalog's CRC is wrong
        {"nodict.txt", big, 0, ""},          // a header asking for a dictionary
        {"good.txt", big, 0, ""},            //
        {"stored-past-end.bin", big, 1, ""}, // stored bytes run past the file's end
    };
    zlbw::ArchiveOptions o;
    o.editEntry = [&](zlb::TArchiveEntry& e, int i) {
        if (i == 1) e.Size += 500;
        if (i == 2) e.Size -= 500;
        if (i == 3) e.CRC ^= 1;
        if (i == 6) e.Size = 1 << 20;
    };
    std::string bytes = zlbw::BuildArchive(entries, o);
    zlb::TZLBArc2 arc(nullptr);
    const std::string plain = Put(dir, "plain.zlb", bytes);
    arc.OpenArchive(plain);
    zlb::TArchiveEntry e{};
    arc.GetFileEntry(0, e);
    bytes[static_cast<size_t>(e.Offset) + 200] ^= 0x55;
    arc.GetFileEntry(4, e);
    {
        // FDICT set, the header check made right again.
        const auto at = static_cast<size_t>(e.Offset);
        const unsigned cmf = static_cast<uint8_t>(bytes[at]);
        unsigned flg = (static_cast<uint8_t>(bytes[at + 1]) & 0xC0u) | 0x20u;
        flg += (31 - (cmf * 256 + flg) % 31) % 31;
        bytes[at + 1] = static_cast<char>(flg);
    }
    arc.CloseArchive();
    Reseal(bytes);
    const std::string archive = Put(dir, "bad.zlb", bytes);

    auto run = [&](const char* limit, const char* jobs) {
        const std::string out = dir / "out";
        qvtest::RemoveTree(out);
        CliRun r =
            Zlbarc({"extract", archive, out, "--jobs", jobs, "--whole-limit", limit, "--force"});
        std::map<std::string, std::string> files;
        for (const auto& te : entries)
            files[te.fileName] = qvtest::ReadFile(out + "\\" + te.fileName);
        CliRun t = Zlbarc({"test", archive, "--whole-limit", limit});
        return std::make_tuple(r.rc, r.err, files, t.rc, t.out);
    };
    const auto streamed = run("0", "1");
    // The damage shows in the streaming reader's own way.
    EXPECT_EQ(std::get<0>(streamed), 1);
    for (const char* m :
         {"flipped.txt: flipped.txt failed CRC check", "long.txt: long.txt failed CRC check",
          "wrongcrc.txt: wrongcrc.txt failed CRC check",
          "nodict.txt: The archive appears to be corrupted",
          "stored-past-end.bin: Stream read error", "5 entries failed"})
        EXPECT_NE(std::get<1>(streamed).find(m), std::string::npos) << m << "\n"
                                                                    << std::get<1>(streamed);
    EXPECT_EQ(std::get<2>(streamed).at("good.txt"), big);
    EXPECT_EQ(std::get<2>(streamed).at("cut.txt"), big);
    EXPECT_EQ(std::get<2>(streamed).at("long.txt"), big.substr(0, big.size() - 500));
    EXPECT_NE(std::get<4>(streamed).find("7 entries, 5 failed"), std::string::npos)
        << std::get<4>(streamed);
    auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        std::sort(v.begin(), v.end());
        return v;
    };
    // Whole entries: the same messages, exit codes and bytes written.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const auto whole = run("2000000", jobs);
        EXPECT_EQ(std::get<0>(whole), std::get<0>(streamed));
        EXPECT_EQ(std::get<2>(whole), std::get<2>(streamed));
        EXPECT_EQ(std::get<3>(whole), std::get<3>(streamed));
        EXPECT_EQ(std::get<4>(whole), std::get<4>(streamed));
        // With two workers the order of the lines may differ.
        if (std::string(jobs) == "1") {
            EXPECT_EQ(std::get<1>(whole), std::get<1>(streamed));
        }
        EXPECT_EQ(lines(std::get<1>(whole)), lines(std::get<1>(streamed)));
    }
}

TEST(ZlbarcWhole, StreamCrcMatchesTheTableOnAwkwardRanges) {
    const std::string data = qvtest::Noise(200003, 9);
    rtl::TMemoryStream m;
    qvtest::Fill(m, data);
    for (size_t size :
         {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(63), size_t(65),
          size_t(4095), size_t(65535), size_t(65536), size_t(65537), size_t(131073), data.size()}) {
        for (size_t start : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
            for (size_t trailing : {size_t(0), size_t(1), size_t(5)}) {
                if (start + trailing > size) continue;
                rtl::TMemoryStream s;
                qvtest::Fill(s, data.substr(0, size));
                s.SetPosition(2);
                const uint32_t table =
                    zlb::UpdateCRC32(0, data.data() + start, size - start - trailing);
                EXPECT_EQ(zlb::StreamCRC32(s, static_cast<int64_t>(start),
                                           static_cast<int64_t>(trailing)),
                          table)
                    << size << " " << start << " " << trailing;
                EXPECT_EQ(s.Position(), 2);
            }
        }
    }
    // The tools' running CRC, fed in uneven pieces (empty ones too).
    uint32_t crc = 0;
    size_t at = 0;
    for (size_t piece : {size_t(0), size_t(1), size_t(0), size_t(31), size_t(65536), size_t(7)}) {
        crc = zlb::FastCRC32(crc, data.data() + at, piece);
        at += piece;
    }
    crc = zlb::FastCRC32(crc, data.data() + at, data.size() - at);
    EXPECT_EQ(crc, zlb::UpdateCRC32(0, data.data(), data.size()));
}
