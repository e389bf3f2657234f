/*
 * Runs the archiver's create command in-process, with string streams in place of the console, and
 * checks the exit code and the messages. One test packs the same small tree under several options,
 * then opens each archive with zlb::TZLBArc2 and compares the entries and the extracted files with
 * the sources. The other passes input that must be refused and checks that no archive is left
 * behind. Both get their files from makeTree and go through run.
 */
#include "TestUtil.h"
#include "archive/ZLIBArchive2.h"
#include "tools/zlbarc/ZlbArc.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

struct Result {
    int code;
    std::string out, err;
};

Result run(std::vector<std::string> args) {
    std::ostringstream out, err;
    zlbarc::Io io{out, err, false};
    // The program name and command go in front, so callers pass only what follows "create".
    args.insert(args.begin(), {"zlbarc", "create"});
    int code = zlbarc::Main(args, io);
    return {code, out.str(), err.str()};
}

// A small tree: text that compresses, noise that does not, a nested folder.
void makeTree(const qvtest::TempDir& dir) {
    // The sizes add up to 20000 + 5000 + 0 = 25000 bytes in 3 files, the totals the first test
    // looks for in the output, so change them together.
    rtl::ForceDirectories(dir / "in\\sub\\deep");
    qvtest::WriteFile(dir / "in\\a.txt", qvtest::Noise(20000, 1, true));
    qvtest::WriteFile(dir / "in\\sub\\noise.bin", qvtest::Noise(5000, 2));
    qvtest::WriteFile(dir / "in\\sub\\deep\\empty", "");
}

} // namespace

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
        // A fresh folder for each case, so no archive or extracted file from an earlier case can
        // satisfy the checks.
        qvtest::TempDir dir;
        makeTree(dir);
        std::vector<std::string> args = {rtl::NativePath(dir / "x.zlb"),
                                         rtl::NativePath(dir / "in")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("3 files, 25000 bytes in"), std::string::npos) << r.out;

        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(dir / "x.zlb");
        ASSERT_EQ(arc.FileCount(), 3);
        zlb::TArchiveEntry e;
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            arc.GetFileEntry(i, e);
            paths.push_back(zlb::NameToString(e.FilePath) + zlb::NameToString(e.FileName));
            if (zlb::NameToString(e.FileName) == "a.txt") {
                EXPECT_EQ(e.StoreMode, c.textMode);
            }
            // Noise is expected as stored (mode 1) in every case, even where the text file gets
            // mode 0.
            if (zlb::NameToString(e.FileName) == "noise.bin") {
                EXPECT_EQ(e.StoreMode, 1);
            }
        }
        // The comparison depends on order as well as names. Paths are relative to the folder
        // given, so "in" itself does not appear.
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
    // Paths start below each given folder, so in\a.txt and other\a.txt both become a.txt.
    rtl::ForceDirectories(dir / "other\\sub");
    qvtest::WriteFile(dir / "other\\a.txt", "clash");
    qvtest::WriteFile(dir / "bad name.", "x");
    const std::string archive = rtl::NativePath(dir / "x.zlb");
    struct Case {
        std::vector<std::string> args;
        // 1 where the named files cannot be packed, 2 where the command line itself is wrong.
        int code;
        const char* err;
    } cases[] = {
        {{archive, rtl::NativePath(dir / "in"), rtl::NativePath(dir / "other")},
         1,
         "two files would be stored as a.txt"},
        {{archive, rtl::NativePath(dir / "bad name.")}, 1, "ends with a space or a dot"},
        {{archive, rtl::NativePath(dir / "missing")}, 1, "no such file or folder"},
        {{archive}, 2, "give the archive"},
        {{archive, rtl::NativePath(dir / "in"), "--format", "3"}, 2, "--format is 1 or 2"},
        {{archive, rtl::NativePath(dir / "in"), "--level", "x"}, 2, "--level is 0 to 9"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The cases share one folder and archive name, so an archive left by one case would fail
        // the later ones too.
        EXPECT_FALSE(rtl::FileExists(dir / "x.zlb")) << c.err;
    }
}
