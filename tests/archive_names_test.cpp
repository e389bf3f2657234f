// Archive names are single-byte text in the installing system's ANSI code
// page. The component hands them on as UTF-8 (file names, messages, events)
// while GetFileEntry keeps the record's bytes; zlbarc shows and writes them
// as UTF-8, reading them in the code page --codepage names. Also: the folder
// "\" in CollectFiles is the root of the current drive.
#include "archive_component_fixture.h"
#include "rtl/CodePage.h"
#include "ZlbarcCli.h"
#include "tools/zlbarc/ZlbArc.h"

#include <sstream>

using namespace arctest;
using qvtest::TempDir;

namespace {

// "Zażółć.txt" and "Łódź\" in Windows-1250.
const std::string kName1250 = "Za\xBF\xF3\xB3\xE6.txt";
const std::string kPath1250 = "\xA3\xF3\x64\x9F\\";
const std::string kName = "Zażółć.txt";
const std::string kPath = "Łódź\\";

std::string PolishArchive(const TempDir& dir, bool badCrc = false) {
    zlbw::ArchiveOptions options;
    if (badCrc) options.editEntry = [](zlb::TArchiveEntry& e, int) { e.CRC ^= 1; };
    return Put(dir, "u.dat",
               zlbw::BuildArchive({{kName1250, qvtest::Noise(6000, 1, true), 0, kPath1250},
                                   {"ascii.txt", "plain", 1, ""}},
                                  options));
}

// Reads names as Windows-1250 for one test, whatever the system's code page.
class CodePage1250 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rtl::SetAnsiCodePage(1250)); }
    void TearDown() override { rtl::SetAnsiCodePage(0); }
};

using qvtest::CliRun;
using qvtest::Zlbarc;

} // namespace

using ComponentNames = CodePage1250;

TEST_F(ComponentNames, FilesEventsAndMessagesGetUtf8WhileTheRecordKeepsItsBytes) {
    TempDir dir;
    const std::string dest = dir / "out\\";
    rtl::ForceDirectories(dest);
    qvtest::WriteFile(dest + kName, "old");
    Probe arc;
    Recorder rec;
    std::vector<std::string> replaced;
    arc.OnReplaceFile = [&](const std::string& f, bool& replace) {
        replaced.push_back(f);
        replace = true;
    };
    arc.OpenArchive(PolishArchive(dir));
    rec.Attach(arc);

    zlb::TArchiveEntry e{};
    arc.GetFileEntry(0, e);
    EXPECT_EQ(zlb::NameToString(e.FileName), kName1250);
    EXPECT_EQ(zlb::NameToString(e.FilePath), kPath1250);
    EXPECT_EQ(zlb::NameToText(e.FileName), kName);

    arc.ExtractAll(dest);
    EXPECT_EQ(qvtest::ReadFile(dest + kName), qvtest::Noise(6000, 1, true));
    EXPECT_EQ(replaced, (std::vector<std::string>{dir / "out\\" + kName}));
    const auto log = rec.Take();
    EXPECT_NE(std::find(log.begin(), log.end(), "progress Extracting " + kName + " 100"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "extracted " + dest + kName), log.end());

    // With paths the folder is made under its UTF-8 name too.
    arc.SetExtractWithPath(true);
    arc.ExtractAll(dest);
    EXPECT_TRUE(rtl::FileExists(dest + kPath + kName));
}

TEST_F(ComponentNames, CrcMessageNamesTheEntryInUtf8) {
    TempDir dir;
    Probe arc;
    arc.SetVerifyFileCRC(true);
    arc.OpenArchive(PolishArchive(dir, true));
    EXPECT_EQ(MessageOf([&] { Extract(arc, 0); }), kName + " failed CRC check");
}

using ZlbarcNames = CodePage1250;

TEST_F(ZlbarcNames, ListAndExtractShowAndWriteUtf8) {
    TempDir dir;
    const std::string archive = PolishArchive(dir);
    CliRun r = Zlbarc({"list", archive, "--codepage", "1250"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("  " + kPath + kName + "\n"), std::string::npos) << r.out;

    // Another code page reads the same bytes as other letters.
    r = Zlbarc({"--codepage=1252", "list", archive});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("  £ódŸ\\Za¿ó³æ.txt\n"), std::string::npos) << r.out;

#ifndef _WIN32
    // Natively there is no system code page: Windows-1250 is the default.
    r = Zlbarc({"list", archive});
    EXPECT_NE(r.out.find("  " + kPath + kName + "\n"), std::string::npos) << r.out;
#endif

    r = Zlbarc({"extract", archive, dir / "x", "--with-path", "--codepage", "1250"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(qvtest::ReadFile(dir / "x\\" + kPath + kName), qvtest::Noise(6000, 1, true));

    for (const char* bad : {"0", "abc", "999999", "70000"}) {
        r = Zlbarc({"list", archive, "--codepage", bad});
        EXPECT_EQ(r.rc, zlbarc::kUsage) << bad;
        EXPECT_NE(r.err.find("unknown code page"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Zlbarc({"list", archive, "--codepage"}).rc, zlbarc::kUsage);
}

TEST(CollectFilesRoot, BackslashListsTheRootOfTheCurrentDrive) {
    Probe arc;
    arc.SetSavePaths(true);
    rtl::TStringList files;
    arc.CollectFiles("\\", files);
    ASSERT_GT(files.Count(), 0);
    for (int i = 0; i < files.Count(); ++i) {
        const std::string& f = files[i];
        EXPECT_EQ(f[0], '\\') << f;
        EXPECT_NE(f[1], '\\') << f;
        EXPECT_TRUE(rtl::FileExists(f) || rtl::DirectoryExists(f)) << f;
    }
}
