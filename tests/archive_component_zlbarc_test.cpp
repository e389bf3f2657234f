// zlbarc, the command line over the component: create, list, test and
// extract, on archives from our writer.
#include "archive_component_fixture.h"
#include "tools/zlbarc/ZlbArc.h"

#include <sstream>

using namespace arctest;
using qvtest::TempDir;

namespace {

struct CliRun {
    int rc;
    std::string out, err;
};

CliRun Zlbarc(std::vector<std::string> args) {
    std::ostringstream out, err;
    zlbarc::Io io{out, err, false};
    args.insert(args.begin(), "zlbarc");
    const int rc = zlbarc::Main(args, io);
    return {rc, out.str(), err.str()};
}

std::vector<zlbw::TestEntry> Entries() {
    return {
        {"a.txt", qvtest::Noise(20000, 1, true), 0, "docs\\"},
        {"same.txt", "first", 1, "one\\"},
        {"b.bin", qvtest::Noise(5000, 2), 1, ""},
        {"same.txt", "second", 0, "two\\"},
        {"empty", "", 0, ""},
        {"c.txt", qvtest::Noise(70000, 3, true), 0, "docs\\deep\\"},
    };
}

// A small tree: text that compresses, noise that does not, a nested folder.
void makeTree(const qvtest::TempDir& dir) {
    rtl::ForceDirectories(dir / "in\\sub\\deep");
    qvtest::WriteFile(dir / "in\\a.txt", qvtest::Noise(20000, 1, true));
    qvtest::WriteFile(dir / "in\\sub\\noise.bin", qvtest::Noise(5000, 2));
    qvtest::WriteFile(dir / "in\\sub\\deep\\empty", "");
}

} // namespace

TEST(Zlbarc, ListShowsTheCatalog) {
    TempDir dir;
    zlbw::ArchiveOptions plain;
    plain.compressedCatalog = false;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(Entries(), plain));
    CliRun r = Zlbarc({"list", name});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("format version 2, 6 entries, plain catalog"), std::string::npos) << r.out;
    // Index, mode, size, CRC and name of the first entry.
    char crc[9];
    const std::string a = Entries()[0].content;
    std::snprintf(crc, sizeof crc, "%08X", unsigned(zlb::UpdateCRC32(0, a.data(), a.size())));
    EXPECT_NE(r.out.find("    0    0        20000  " + std::string(crc) + "  docs\\a.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("docs\\deep\\c.txt"), std::string::npos);
}

TEST(Zlbarc, TestPassesGoodArchivesAndNamesEveryFailure) {
    TempDir dir;
    EXPECT_EQ(Zlbarc({"test", Put(dir, "good.dat", zlbw::BuildArchive(Entries()))}).rc, 0);

    zlbw::ArchiveOptions o;
    o.editEntry = [](zlb::TArchiveEntry& e, int i) {
        if (i == 2 || i == 5) e.CRC ^= 0x100;
    };
    CliRun r = Zlbarc({"test", Put(dir, "bad.dat", zlbw::BuildArchive(Entries(), o))});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("FAILED b.bin: b.bin failed CRC check"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED docs\\deep\\c.txt: c.txt failed CRC check"), std::string::npos);
    EXPECT_NE(r.out.find("6 entries, 2 failed"), std::string::npos);

    // A damaged archive fails at once with the component's message.
    std::string bytes = zlbw::BuildArchive(Entries());
    bytes[100] ^= 1;
    r = Zlbarc({"test", Put(dir, "crc.dat", bytes)});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "zlbarc: The archive appears to be corrupted\n");
    r = Zlbarc({"list", dir / "missing.dat"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "zlbarc: Archive file not found\n");
}

TEST(Zlbarc, ExtractInParallelMatchesASinglePass) {
    TempDir dir;
    const auto entries = Entries();
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(entries));
    for (bool withPath : {false, true}) {
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string(jobs) + (withPath ? " with path" : ""));
            const std::string out = dir / (std::string("out") + jobs + (withPath ? "p" : ""));
            std::vector<std::string> args{"extract", name, out, "--jobs", jobs};
            if (withPath) args.push_back("--with-path");
            CliRun r = Zlbarc(args);
            EXPECT_EQ(r.rc, 0) << r.err;
            for (size_t i = 0; i < entries.size(); ++i) {
                const auto& e = entries[i];
                if (!withPath && e.fileName == "same.txt") continue;
                EXPECT_EQ(qvtest::ReadFile(out + "\\" + (withPath ? e.filePath : "") + e.fileName),
                          e.content);
            }
            // Without paths the later of two equal names wins, as in ExtractAll.
            if (!withPath) {
                EXPECT_EQ(qvtest::ReadFile(out + "\\same.txt"), "second");
            }
        }
    }
}

TEST(Zlbarc, ExtractRefusesUnsafeNamesBeforeWritingAnything) {
    TempDir dir;
    const std::string name =
        Put(dir, "u.dat", zlbw::BuildArchive({{"ok.txt", "ok", 0, ""}, {"x", "x", 0, "..\\..\\"}}));
    CliRun r = Zlbarc({"extract", name, dir / "out", "--with-path"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "zlbarc: Unsafe file name in archive: ..\\..\\x\n");
    EXPECT_FALSE(rtl::DirectoryExists(dir / "out"));
    // Without paths the same archive is harmless.
    EXPECT_EQ(Zlbarc({"extract", name, dir / "out"}).rc, 0);
    EXPECT_EQ(qvtest::ReadFile(dir / "out\\x"), "x");
}

TEST(Zlbarc, UsageErrors) {
    for (auto args : std::vector<std::vector<std::string>>{{},
                                                           {"frobnicate"},
                                                           {"list"},
                                                           {"list", "a", "b"},
                                                           {"extract", "a"},
                                                           {"extract", "a", "b", "--jobs", "0"},
                                                           {"extract", "a", "b", "--jobs"},
                                                           {"test", "a", "--bogus"}}) {
        CliRun r = Zlbarc(args);
        EXPECT_EQ(r.rc, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
}

TEST(ZlbarcCreate, WhatItPacksExtractsAgainWithPaths) {
    struct Case {
        std::vector<std::string> options;
        int version;
        bool compressedCatalog;
        uint8_t textMode; // store mode of the text file
    } cases[] = {
        {{}, 2, true, 0},
        {{"--format", "1", "--plain-catalog"}, 1, false, 0},
        {{"--store"}, 2, true, 1},
        {{"--level", "0"}, 2, true, 1}, // level 0 does not shrink: stored
    };
    for (const auto& c : cases) {
        qvtest::TempDir dir;
        makeTree(dir);
        std::vector<std::string> args = {"create", rtl::NativePath(dir / "x.zlb"),
                                         rtl::NativePath(dir / "in")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliRun r = Zlbarc(args);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("3 files, 25000 bytes in"), std::string::npos) << r.out;

        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(dir / "x.zlb");
        ASSERT_EQ(arc.FileCount(), 3);
        EXPECT_EQ(arc.Trailer().Version, c.version);
        EXPECT_EQ(arc.Trailer().CatalogCompressed != 0, c.compressedCatalog);
        zlb::TArchiveEntry e;
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            arc.GetFileEntry(i, e);
            paths.push_back(zlb::NameToString(e.FilePath) + zlb::NameToString(e.FileName));
            if (zlb::NameToString(e.FileName) == "a.txt") {
                EXPECT_EQ(e.StoreMode, c.textMode);
            }
            if (zlb::NameToString(e.FileName) == "noise.bin") {
                EXPECT_EQ(e.StoreMode, 1);
            }
        }
        EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "sub\\deep\\empty", "sub\\noise.bin"}));
        arc.SetExtractWithPath(true);
        arc.SetVerifyFileCRC(true);
        std::vector<std::string> errors;
        arc.OnErrorLogged = [&](const std::string& m) { errors.push_back(m); };
        arc.ExtractAll(dir / "out\\");
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(qvtest::ReadFile(dir / "out\\a.txt"), qvtest::ReadFile(dir / "in\\a.txt"));
        EXPECT_EQ(qvtest::ReadFile(dir / "out\\sub\\noise.bin"),
                  qvtest::ReadFile(dir / "in\\sub\\noise.bin"));
        EXPECT_TRUE(rtl::FileExists(dir / "out\\sub\\deep\\empty"));
    }
}

TEST(ZlbarcCreate, RefusesWhatCannotBeStoredAndLeavesNoArchive) {
    qvtest::TempDir dir;
    makeTree(dir);
    rtl::ForceDirectories(dir / "other\\sub");
    qvtest::WriteFile(dir / "other\\a.txt", "clash");
    qvtest::WriteFile(dir / "bad name.", "x");
    const std::string archive = rtl::NativePath(dir / "x.zlb");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"create", archive, rtl::NativePath(dir / "in"), rtl::NativePath(dir / "other")},
         1,
         "two files would be stored as a.txt"},
        {{"create", archive, rtl::NativePath(dir / "bad name.")}, 1, "ends with a space or a dot"},
        {{"create", archive, rtl::NativePath(dir / "missing")}, 1, "no such file or folder"},
        {{"create", archive}, 2, "give the archive"},
        {{"create", archive, rtl::NativePath(dir / "in"), "--format", "3"},
         2,
         "--format is 1 or 2"},
        {{"create", archive, rtl::NativePath(dir / "in"), "--level", "x"}, 2, "--level is 0 to 9"},
    };
    for (const auto& c : cases) {
        CliRun r = Zlbarc(c.args);
        EXPECT_EQ(r.rc, c.code) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(rtl::FileExists(dir / "x.zlb")) << c.err;
    }
}
