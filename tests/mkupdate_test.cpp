#include "TestUtil.h"
#include "archive/ZLIBArchive2.h"
#include "rtl/Exception.h"
#include "tools/mkupdate/MakeUpdate.h"
#include "tools/writer/ArchiveWriter.h"

#include <gtest/gtest.h>
#include <map>

using namespace mkupdate;

TEST(MkUpdate, RefusesNamesWindowsCannotHold) {
    struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"Quorvel.exe", true}, {"a b.txt", true},    {"a:b", false},  {"a?b", false},
        {"a*b", false},        {"a|b", false},       {"a\"b", false}, {"a<b", false},
        {"x\\y", false},       {"tab\there", false}, {"dot.", false}, {"space ", false},
        {"CON", false},        {"nul.txt", false},   {"com1", false}, {"console", true},
        {"zażółć", false},     {"", false},          {"..", false},   {"CONIN$", false},
        {"conout$.log", false}, {"con .txt", false},  {"lpt9", false}, {"com10", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zlbw::CheckWindowsName(c.name).empty(), c.ok) << c.name;
    EXPECT_FALSE(zlbw::CheckWindowsName(std::string(256, 'a')).empty());
}

TEST(MkUpdate, VersionNumbersUseAPoint) {
    for (const char* ok : {"4", "4.1", "10.25"})
        EXPECT_TRUE(IsVersionNumber(ok)) << ok;
    for (const char* bad : {"", "4,1", "4.", ".1", "4.1.0", "v4", "-1", "1e3"})
        EXPECT_FALSE(IsVersionNumber(bad)) << bad;
}

TEST(MkUpdate, SameNamesInDifferentFoldersGetDistinctEntries) {
    std::vector<StagedFile> files = {
        {"", "Other\\Settings.ini", "", 0},
        {"", "System\\Config\\settings.ini", "", 0},
        {"", "System\\Settings.ini", "", 0},
        {"", "Docs\\Files.ini", "", 0},
        {"", "Settings~2.ini", "", 0},
        {"", "README", "", 0},
        {"", "x\\README", "", 0},
    };
    AssignEntryNames(files);
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.entryName);
    EXPECT_EQ(names, (std::vector<std::string>{"Settings.ini", "settings~2.ini", "Settings~3.ini",
                                               "Files~2~.ini", "Settings~2~2.ini", "README",
                                               "README~2~"}));
}

TEST(MkUpdate, WritesTheThreeUpdateFiles) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage\\System\\Config");
    rtl::ForceDirectories(dir / "stage\\Plugins\\new");
    qvtest::WriteFile(dir / "stage\\Quorvel.exe", "exe");
    qvtest::WriteFile(dir / "stage\\System\\Config\\Settings.ini", std::string(5000, 'x'));
    qvtest::WriteFile(dir / "stage\\Plugins\\new\\Settings.ini", qvtest::Noise(3000, 1));
    Options o;
    o.staging = rtl::NativePath(dir / "stage");
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.1";
    o.versionText = "4.1.0.0";
    Summary s = MakeUpdate(o);
    EXPECT_EQ(s.files, 3);
    EXPECT_EQ(s.bytesIn, 8003);
    EXPECT_EQ(qvtest::ReadFile(dir / "out\\Files.ini"),
              "[Settings.ini]\r\nMoveTo=Plugins\\new\\Settings.ini\r\n\r\n"
              "[Quorvel.exe]\r\nMoveTo=Quorvel.exe\r\n\r\n"
              "[Settings~2.ini]\r\nMoveTo=System\\Config\\Settings.ini\r\n\r\n");
    EXPECT_EQ(qvtest::ReadFile(dir / "out\\ControlFile.ini"),
              "[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n");
    EXPECT_EQ(s.bytesOut, static_cast<int64_t>(qvtest::ReadFile(dir / "out\\Update.dat").size()));
}

TEST(MkUpdate, RefusesWhatTheUpdaterCouldNotInstallAndLeavesNothing) {
    qvtest::TempDir dir;
    Options o;
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.1";
    o.versionText = "4.1.0.0";
    o.staging = rtl::NativePath(dir / "missing");
    EXPECT_THROW(MakeUpdate(o), rtl::Exception);
    rtl::ForceDirectories(dir / "empty\\sub");
    o.staging = rtl::NativePath(dir / "empty");
    EXPECT_THROW(MakeUpdate(o), rtl::Exception);
    rtl::ForceDirectories(dir / "bad");
    qvtest::WriteFile(dir / "bad\\a[1].txt", "x");
    o.staging = rtl::NativePath(dir / "bad");
    EXPECT_THROW(MakeUpdate(o), rtl::Exception);
    EXPECT_FALSE(rtl::FileExists(dir / "out\\Update.dat"));
    EXPECT_FALSE(rtl::FileExists(dir / "out\\Files.ini"));
}

TEST(MkUpdate, TheSameUpdateForAnyJobsAndTheComponentReadsIt) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage\\Data");
    std::map<std::string, std::string> staged;
    for (int i = 0; i < 12; ++i) {
        // Both sides of a bound of 4096 bytes, text and noise, one empty.
        const size_t size = i == 0 ? 0 : size_t(1500) * static_cast<size_t>(i);
        const std::string name = "Data\\f" + std::to_string(i) + ".dat";
        staged["f" + std::to_string(i) + ".dat"] =
            qvtest::Noise(size, static_cast<uint32_t>(i), i % 3 != 0);
        qvtest::WriteFile(dir / ("stage\\" + name), staged["f" + std::to_string(i) + ".dat"]);
    }
    for (int level : {0, 6, zlbw::MaxLevel()}) {
        std::string first;
        for (int jobs : {1, 2, 5}) {
            SCOPED_TRACE("level " + std::to_string(level) + " jobs " + std::to_string(jobs));
            Options o;
            o.staging = rtl::NativePath(dir / "stage");
            o.out = rtl::NativePath(dir / ("out" + std::to_string(jobs)));
            o.version = "4.1";
            o.versionText = "4.1.0.0";
            o.level = level;
            o.jobs = jobs;
            o.wholeBound = 4096;
            MakeUpdate(o);
            const std::string dat =
                qvtest::ReadFile(dir / ("out" + std::to_string(jobs) + "\\Update.dat"));
            if (first.empty()) {
                first = dat;
                continue;
            }
            EXPECT_TRUE(dat == first);
        }
        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(dir / "out1\\Update.dat");
        arc.SetVerifyFileCRC(true);
        std::vector<std::string> errors;
        arc.OnErrorLogged = [&](const std::string& m) { errors.push_back(m); };
        arc.ExtractAll(dir / ("back" + std::to_string(level) + "\\"));
        EXPECT_TRUE(errors.empty());
        for (const auto& [name, content] : staged)
            EXPECT_EQ(qvtest::ReadFile(dir / ("back" + std::to_string(level) + "\\" + name)),
                      content)
                << name;
    }
}

// What the updater would refuse as a possible short-name alias is refused
// when the update is made.
TEST(MkUpdate, ShortNameShapesAreRefused) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage");
    qvtest::WriteFile(dir / "stage\\CONTRO~1.INI", "x");
    EXPECT_THROW(CollectStaging(rtl::NativePath(dir / "stage")), rtl::Exception);
}
