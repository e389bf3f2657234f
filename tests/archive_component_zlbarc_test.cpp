// zlbarc, the command line over the component: create, list, test and
// extract, on archives from our writer.
#include "archive_component_fixture.h"
#include "tools/writer/WholeBuffer.h"
#include "ZlbarcCli.h"
#include "rtl/NameCase.h"
#include "tools/zlbarc/ZlbArc.h"

#include <sstream>

using namespace arctest;
using qvtest::TempDir;

namespace {

using qvtest::CliRun;
using qvtest::Zlbarc;

// Tests refer to these entries by position, so the order matters: 0 is docs\a.txt, 2 is b.bin and
// 5 is docs\deep\c.txt. The number after the content is the store mode, 1 meaning stored as is.
// The two same.txt entries differ by folder, so they collide when extracted without paths.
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
    // Creating the deepest folder creates its parents too, so the three writes below have a place
    // to go. The files hold 20000 + 5000 + 0 bytes, the 25000 that the create test looks for in
    // the tool's summary.
    rtl::ForceDirectories(dir / "in\\sub\\deep");
    qvtest::WriteFile(dir / "in\\a.txt", qvtest::Noise(20000, 1, true));
    qvtest::WriteFile(dir / "in\\sub\\noise.bin", qvtest::Noise(5000, 2));
    qvtest::WriteFile(dir / "in\\sub\\deep\\empty", "");
}

} // namespace

TEST(Zlbarc, ListShowsTheCatalog) {
    TempDir dir;
    zlbw::ArchiveOptions plain;
    // The summary line checked below says "plain catalog", so the catalog must not be compressed
    // here.
    plain.compressedCatalog = false;
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(Entries(), plain));
    CliRun r = Zlbarc({"list", name});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("format version 2, 6 entries, plain catalog"), std::string::npos) << r.out;
    // Index, mode, size, CRC and name of the first entry.
    char crc[9];
    // Entries() returns a fresh vector on each call. Copying the content keeps the bytes alive
    // after that temporary is gone, while their checksum is computed.
    const std::string a = Entries()[0].content;
    // Eight padded hex digits and the terminating zero fill the nine characters exactly.
    std::snprintf(crc, sizeof crc, "%08X", unsigned(zlb::UpdateCRC32(0, a.data(), a.size())));
    // The newline at the end of the pattern pins the name as the last column; the path and the
    // name are joined with nothing between them.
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
        // Only the recorded CRC of b.bin and c.txt changes, their data stay intact. The archive's
        // own checksum still matches, so the archive opens and the failures come out entry by
        // entry, once for a stored entry and once for a compressed one.
        if (i == 2 || i == 5) e.CRC ^= 0x100;
    };
    CliRun r = Zlbarc({"test", Put(dir, "bad.dat", zlbw::BuildArchive(Entries(), o))});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("FAILED b.bin: b.bin failed CRC check"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED docs\\deep\\c.txt: c.txt failed CRC check"), std::string::npos);
    // The failure at entry 2 must not end the run, or entry 5 would go unreported and the count
    // would be 1.
    EXPECT_NE(r.out.find("6 entries, 2 failed"), std::string::npos);

    // A damaged archive fails at once with the component's message.
    std::string bytes = zlbw::BuildArchive(Entries());
    // This byte lies in the range that the archive checksum covers, so opening fails and no entry
    // gets tested.
    bytes[100] ^= 1;
    r = Zlbarc({"test", Put(dir, "crc.dat", bytes)});
    EXPECT_EQ(r.rc, 1);
    // The whole error text is compared, which shows that nothing else is printed about single
    // entries.
    EXPECT_EQ(r.err, "zlbarc: The archive appears to be corrupted\n");
    r = Zlbarc({"list", dir / "missing.dat"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "zlbarc: Archive file not found\n");
}

TEST(Zlbarc, ExtractInParallelMatchesASinglePass) {
    TempDir dir;
    const auto entries = Entries();
    const std::string name = Put(dir, "u.dat", zlbw::BuildArchive(entries));
    // The four runs write to out1, out3, out1p and out3p, so no run can pass on files that another
    // one left behind.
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
                // Without paths both same.txt entries land on one file, so "first" can't be found
                // there any more. The check after this loop covers that file.
                if (!withPath && e.fileName == "same.txt") continue;
                // filePath already ends with a backslash, or is empty as for b.bin, so the name
                // follows it directly.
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
    // The entry that can be extracted comes first on purpose. If names were checked one at a time
    // during extraction, ok.txt would already be on disk when ..\..\x is refused.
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

TEST(Zlbarc, ExtractChecksEveryCrcUnlessToldNot) {
    TempDir dir;
    zlbw::ArchiveOptions o;
    o.editEntry = [](zlb::TArchiveEntry& e, int i) {
        // Entry 0 is compressed and entry 2 is stored, so both ways of reading an entry have to
        // notice a wrong CRC.
        if (i == 0 || i == 2) e.CRC ^= 0x100;
    };
    const std::string name = Put(dir, "bad.dat", zlbw::BuildArchive(Entries(), o));
    for (const char* jobs : {"1", "4"}) {
        CliRun r = Zlbarc({"extract", name, dir / (std::string("out") + jobs), "--with-path",
                           "--jobs", jobs});
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find("docs\\a.txt: a.txt failed CRC check\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("b.bin: b.bin failed CRC check\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zlbarc: 2 entries failed\n"), std::string::npos) << r.err;
        // The others are checked and fine.
        EXPECT_EQ(r.err.find("c.txt"), std::string::npos) << r.err;
    }
    // The data of b.bin were never altered, just its recorded CRC, so with the check off the
    // content must come out complete and the run must succeed.
    CliRun r = Zlbarc({"extract", name, dir / "nocrc", "--with-path", "--no-crc"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(qvtest::ReadFile(dir / "nocrc\\b.bin"), Entries()[2].content);
}

TEST(Zlbarc, NamesAreShownWithEscapes) {
    TempDir dir;
    // Printed raw, the escape character would start a colour sequence on a terminal, and the
    // carriage return would let the rest of the name overwrite the real columns with a made-up
    // row.
    const std::string name =
        Put(dir, "u.dat",
            zlbw::BuildArchive({{"red\x1b[31m.txt", "a", 0, ""},
                                {"line\rFAKE  0 0 0 ok.txt", "b", 0, ""},
                                {"bytes\x7f.txt", "c", 0, ""},
                                // "zażółć" in code page 1250, as archives hold names
                                {"za\xbf\xf3\xb3\xe6.txt", "d", 0, ""}}));
    // The code page tells the tool how to read name bytes above 7F. In 1250 the byte B3 is ł,
    // which must come out as the UTF-8 pair C5 82.
    CliRun list = Zlbarc({"list", name, "--codepage", "1250"});
    EXPECT_EQ(list.rc, 0);
    EXPECT_NE(list.out.find("  red\\x1b[31m.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  line\\x0dFAKE  0 0 0 ok.txt\n"), std::string::npos);
    EXPECT_NE(list.out.find("  bytes\\x7f.txt\n"), std::string::npos) << list.out;
    // Printable letters are shown in UTF-8.
    EXPECT_NE(list.out.find("  za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87.txt\n"), std::string::npos);

    zlbw::ArchiveOptions o;
    o.editEntry = [](zlb::TArchiveEntry& e, int) { e.CRC ^= 1; };
    CliRun test = Zlbarc({"test", Put(dir, "bad.dat", zlbw::BuildArchive(
                                                          {{"red\x1b[31m.txt", "a", 0, ""}}, o))});
    EXPECT_EQ(test.rc, 1);
    // The name appears twice, once from the tool and once within the component's message, and both
    // must be escaped.
    EXPECT_NE(test.out.find("FAILED red\\x1b[31m.txt: red\\x1b[31m.txt failed CRC check\n"),
              std::string::npos)
        << test.out;

    // Control characters in a name make extraction refuse the archive, though listing it works.
    // The refusal itself must print the name escaped.
    CliRun extract = Zlbarc({"extract", name, dir / "out"});
    EXPECT_EQ(extract.rc, 1);
    EXPECT_EQ(extract.err, "zlbarc: Unsafe file name in archive: red\\x1b[31m.txt\n");
    // The cast matters: where char is signed, the UTF-8 bytes of the Polish letters are negative
    // and would fail the comparison. A newline is the one control character below 0x20 that
    // passes.
    for (const CliRun* r : {&list, &test, &extract})
        for (char c : r->out + r->err)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST(Zlbarc, ExtractRefusesWhatDoesNotFitUnlessForced) {
    TempDir dir;
    // An entry that claims a petabyte; its data are the few bytes it holds.
    zlbw::ArchiveOptions o;
    // The cast to 64 bits comes before the shift, because 1 << 50 does not fit an int. The result
    // is 1125899906842624, the number expected in the message.
    o.editEntry = [](zlb::TArchiveEntry& e, int) { e.Size = int64_t(1) << 50; };
    const std::string name = Put(dir, "big.dat", zlbw::BuildArchive({{"big", "tiny", 0, ""}}, o));
    // Neither out nor deeper exists yet, so the free space has to be found for a folder that is
    // still to be created.
    CliRun r = Zlbarc({"extract", name, dir / "out\\deeper"});
    EXPECT_EQ(r.rc, 1);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    EXPECT_EQ(r.err.rfind("zlbarc: not enough free space in ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": the entries need 1125899906842624 bytes, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bytes are free (--force to try anyway)\n"), std::string::npos);
    EXPECT_FALSE(rtl::DirectoryExists(dir / "out"));

    r = Zlbarc({"extract", name, dir / "out\\deeper", "--force"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // The content comes from the data in the archive, not from the claimed size, so four bytes are
    // written.
    EXPECT_EQ(qvtest::ReadFile(dir / "out\\deeper\\big"), "tiny");
}

TEST(Zlbarc, JobsKeepNamesThatWindowsThinksEqualTogether) {
    // The key folds case and drops dots and spaces at the end of each path part: "Docs." becomes
    // equal to "docs", and "E.TXT. " to "e.txt".
    EXPECT_EQ(rtl::PathKey("Docs.\\E.TXT. "), rtl::PathKey("docs\\e.txt"));
    // Folding must reach letters beyond ASCII, such as Ł and ł. The literals are split before the
    // d because it is a hex digit and would be taken into the escape.
    EXPECT_EQ(rtl::PathKey("\xc5\x81\xc3\xb3" "d\xc5\xba.txt"),
              rtl::PathKey("\xc5\x82\xc3\xb3" "d\xc5\xba.TXT"));
    EXPECT_NE(rtl::PathKey("a\\b.txt"), rtl::PathKey("a\\c.txt"));
    // A dot inside a part is kept and is no separator, so a.b\c and a\b\c stay different.
    EXPECT_NE(rtl::PathKey("a.b\\c"), rtl::PathKey("a\\b\\c"));

    TempDir dir;
    // Names that differ by case only go to one worker, in catalog order:
    // the last one wins, every time.
    std::vector<zlbw::TestEntry> entries;
    // The large pad entries give the other workers something to do between the small clashing
    // ones. Odd rounds write E.TXT and even ones e.txt, so the last in catalog order is E.TXT with
    // "version 7".
    for (int i = 0; i < 8; ++i) {
        entries.push_back({"pad" + std::to_string(i), qvtest::Noise(30000, i, true), 0, ""});
        entries.push_back({i % 2 ? "E.TXT" : "e.txt", "version " + std::to_string(i), 1, ""});
    }
    const std::string name = Put(dir, "case.dat", zlbw::BuildArchive(entries));
    // A wrong order between workers may show up only now and then, hence the repeated runs.
    for (int run = 0; run < 5; ++run) {
        CliRun r = Zlbarc({"extract", name, dir / "out", "--jobs", "8"});
        ASSERT_EQ(r.rc, 0) << r.err;
        const auto files = rtl::ListFolder(dir / "out");
        // Where the file system ignores case there is one file, and its spelling may be that of
        // the first write. Where it does not, both exist and E.TXT holds the last version.
        // Preferring E.TXT when it is listed covers both.
        const bool upper = std::any_of(files.begin(), files.end(),
                                       [](const auto& f) { return f.name == "E.TXT"; });
        EXPECT_EQ(qvtest::ReadFile(dir / (upper ? "out\\E.TXT" : "out\\e.txt")), "version 7");
        // A file left from this run could otherwise hide a failure in the next one.
        qvtest::RemoveTree(dir / "out");
    }
    // A trailing dot would make a second name for the same file on Windows:
    // such an archive is refused before anything is written.
    CliRun r = Zlbarc({"extract",
                       Put(dir, "dot.dat",
                           zlbw::BuildArchive({{"e.txt", "one", 1, ""}, {"e.txt.", "two", 1, ""}})),
                       dir / "dot", "--jobs", "2"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "zlbarc: Unsafe file name in archive: e.txt.\n");
    EXPECT_FALSE(rtl::DirectoryExists(dir / "dot"));
}

TEST(Zlbarc, UsageErrors) {
    // Exit code 2 means a wrong command line, 1 a failure in the work itself. The arguments must
    // be judged first, as a file that can't be opened would give 1.
    for (auto args : std::vector<std::vector<std::string>>{{},
                                                           {"frobnicate"},
                                                           {"list"},
                                                           {"list", "a", "b"},
                                                           {"extract", "a"},
                                                           {"extract", "a", "b", "--jobs", "0"},
                                                           {"extract", "a", "b", "--jobs"},
                                                           {"test", "a", "--bogus"}}) {
        CliRun r = Zlbarc(args);
        // The first case has no arguments at all, so args[0] must not be read for it.
        EXPECT_EQ(r.rc, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
}

TEST(ZlbarcCreate, WhatItPacksExtractsAgainWithPaths) {
    // Each case pairs command line options with what the archive must then record. With no options
    // the result is version 2, a compressed catalog and compressed text.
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
        // An assertion stops here on failure, since the rest needs the archive to exist.
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("3 files, 25000 bytes in"), std::string::npos) << r.out;

        // The component reads the archive back, so the result doesn't depend on the tool's own
        // extract command.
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
            // Noise does not shrink, so it ends up stored under each set of options, even where
            // the text is compressed.
            if (zlb::NameToString(e.FileName) == "noise.bin") {
                EXPECT_EQ(e.StoreMode, 1);
            }
        }
        // Paths are relative to the folder given, so "in" itself does not appear, and the entries
        // come in this fixed order.
        EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "sub\\deep\\empty", "sub\\noise.bin"}));
        arc.SetExtractWithPath(true);
        arc.SetVerifyFileCRC(true);
        std::vector<std::string> errors;
        // Failures of single entries are reported through this callback, so it has to be set
        // before ExtractAll for the empty list to mean anything.
        arc.OnErrorLogged = [&](const std::string& m) { errors.push_back(m); };
        arc.ExtractAll(dir / "out\\");
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(qvtest::ReadFile(dir / "out\\a.txt"), qvtest::ReadFile(dir / "in\\a.txt"));
        EXPECT_EQ(qvtest::ReadFile(dir / "out\\sub\\noise.bin"),
                  qvtest::ReadFile(dir / "in\\sub\\noise.bin"));
        // There is no content to compare, but the file must still be created.
        EXPECT_TRUE(rtl::FileExists(dir / "out\\sub\\deep\\empty"));
    }
}

TEST(ZlbarcCreate, RefusesWhatCannotBeStoredAndLeavesNoArchive) {
    qvtest::TempDir dir;
    makeTree(dir);
    rtl::ForceDirectories(dir / "other\\sub");
    // Both folders are packed relative to themselves, so in\a.txt and other\a.txt would each
    // become a.txt.
    qvtest::WriteFile(dir / "other\\a.txt", "clash");
    qvtest::WriteFile(dir / "bad name.", "x");
    const std::string archive = rtl::NativePath(dir / "x.zlb");
    // Code 1 stands for input that can't be packed, 2 for a wrong command line; err is a part of
    // the expected message.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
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
        {{"create", archive, rtl::NativePath(dir / "in"), "--level", "x"},
         2,
         "--level is 0 to " + std::to_string(zlbw::MaxLevel())},
    };
    for (const auto& c : cases) {
        CliRun r = Zlbarc(c.args);
        EXPECT_EQ(r.rc, c.code) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The cases share one archive path, so a file left by any of them would also show up in
        // those after it.
        EXPECT_FALSE(rtl::FileExists(dir / "x.zlb")) << c.err;
    }
}
