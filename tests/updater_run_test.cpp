// The updater's window and update run on the headless window layer, with the
// registry store, temporary folders and hooked pauses and shell starts.
#include "TestUtil.h"
#include "rtl/IniFiles.h"
#include "rtl/NumFormat.h"
#include "rtl/Registry.h"
#include "rtl/Shell.h"
#include "tools/writer/ArchiveWriter.h"
#include "updater/InstallDir.h"
#include "updater/mainFrm.h"
#include "vcl/Headless.h"

#include <gtest/gtest.h>
#include <numeric>

using qvtest::ReadFile;
using qvtest::WriteFile;
namespace headless = vcl::headless;

namespace {

const std::vector<std::string> InitialLines = {
    "Upewnij się że Quorvel jest wyłączony, a ",
    "następnie kliknij aktualizuj!",
    "---------------------------",
};

zlbw::TestEntry Entry(const std::string& name, const std::string& content, uint8_t storeMode) {
    return {name, content, storeMode, ""};
}

void SetRegistryPath(const std::string* value, bool asNumber = false) {
    rtl::TRegistry r;
    r.SetRootKey(rtl::TRootKey::LocalMachine);
    r.DeleteKey("Software\\Quorvel");
    if (!value && !asNumber) return;
    r.OpenKey("Software\\Quorvel", true);
    if (asNumber)
        r.WriteInteger("Path", 5);
    else
        r.WriteString("Path", *value);
}

// An installation below a temporary folder, registered in the registry, with
// hooks that record pauses and shell starts instead of doing them.
class UpdaterTest : public ::testing::Test {
protected:
    static void Reset() {
        headless::Reset();
        vcl::Application().SetTitle("Quorvel 4 updater");
    }
    void SetUp() override {
        Reset();
        install = dir.Path() + "\\Quorvel\\";
        system = install + "System\\";
        update = system + "UpdateFiles\\";
        rtl::ForceDirectories(update);
        rtl::ForceDirectories(system + "Config");
        const std::string path = dir.Path() + "\\Quorvel"; // without the backslash
        SetRegistryPath(&path);
        rtl::SetSleepHook([this](unsigned ms) { pauses.push_back(ms); });
        rtl::SetShellOpenHook([this](void*, const std::string& f) {
            started.push_back(f);
            return true;
        });
        rtl::SetDecimalSeparator(',');
    }
    void TearDown() override {
        headless::Reset();
        mainForm = nullptr;
        rtl::SetSleepHook({});
        rtl::SetShellOpenHook({});
        rtl::SetDecimalSeparator(0);
        SetRegistryPath(nullptr);
    }

    void PlaceUpdate(const std::vector<zlbw::TestEntry>& entries, const std::string& filesIni,
                     const std::string& control = "[version]\r\nthis=4,1\r\nThisText=4.1.0.0\r\n",
                     const zlbw::ArchiveOptions& options = {}) {
        WriteFile(update + "Update.dat", zlbw::BuildArchive(entries, options));
        WriteFile(update + "ControlFile.ini", control);
        if (!filesIni.empty()) WriteFile(update + "Files.ini", filesIni);
    }

    TmainForm& Start() {
        mainForm = vcl::Application().CreateForm<TmainForm>();
        return *mainForm;
    }

    // Starts the updater and presses its button.
    TmainForm& Run() {
        TmainForm& f = Start();
        EXPECT_TRUE(headless::MessageBoxes().empty());
        f.Button1->Click();
        return f;
    }

    std::vector<std::string> RunLines(const TmainForm& f) const {
        const auto& all = f.lista->Lines().Items();
        EXPECT_GE(all.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), InitialLines);
        return std::vector<std::string>(all.begin() + 3, all.end());
    }

    std::string Record(const std::string& key) {
        return rtl::TIniFile(system + "Config\\Version.ini").ReadString("version", key, "<none>");
    }

    // The run ended with an error shown by the top-level error display.
    void ExpectError(const std::string& text) {
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        EXPECT_EQ(headless::MessageBoxes()[0].text, text);
        EXPECT_EQ(headless::MessageBoxes()[0].caption, "Quorvel 4 updater");
        EXPECT_EQ(headless::MessageBoxes()[0].flags, 0x10u);
        EXPECT_FALSE(mainForm->Button1->Enabled());
        EXPECT_EQ(headless::TerminateRequests(), 0);
        EXPECT_TRUE(started.empty());
    }

    void ExpectUpdateKept() {
        EXPECT_TRUE(rtl::FileExists(update + "Update.dat"));
        EXPECT_TRUE(rtl::FileExists(update + "ControlFile.ini"));
    }

    qvtest::TempDir dir;
    std::string install, system, update;
    std::vector<unsigned> pauses;
    std::vector<std::string> started;
};

const char* const TwoFiles = "[a.txt]\r\nMoveTo=Data\\a.txt\r\n"
                             "[b.bin]\r\nMoveTo=New\\Deep\\b.bin\r\nOther=ignored\r\n";

} // namespace

TEST_F(UpdaterTest, CompleteRunMovesFilesRecordsVersionCleansUpAndStartsQuorvel) {
    const std::string big = qvtest::Noise(10000, 3, true);
    PlaceUpdate(
        {Entry("a.txt", "new A", 0), Entry("b.bin", big, 1), Entry("Files.ini", TwoFiles, 0)}, "");
    rtl::ForceDirectories(install + "Data");
    WriteFile(install + "Data\\a.txt", "old A");
    WriteFile(system + "Config\\Version.ini",
              "[version]\r\nthis=4\r\nThisText=4.0.0.0\r\nBuild=17\r\n[other]\r\nkey=kept\r\n");

    TmainForm& f = Run();

    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(RunLines(f), (std::vector<std::string>{
                               "Wypakowywanie danych...",
                               "Analiza plików...",
                               "Sprawdzanie pliku...",
                               "Przenoszenie pliku a.txt",
                               "Zakończono przenoszenie...",
                               "Sprawdzanie pliku...",
                               "Przenoszenie pliku b.bin",
                               "Zakończono przenoszenie...",
                               "Zapisywanie informacji o aktualnej wersji...",
                               "Usuwanie plików tymczasowych...",
                               "Aktualizowanie zakńczone.",
                           }));
    // Files moved; an installed file replaced; a new folder made.
    EXPECT_EQ(ReadFile(install + "Data\\a.txt"), "new A");
    EXPECT_EQ(ReadFile(install + "New\\Deep\\b.bin"), big);
    EXPECT_FALSE(rtl::FileExists(update + "a.txt"));
    EXPECT_FALSE(rtl::FileExists(update + "b.bin"));
    // The version record: two keys replaced, the rest kept.
    EXPECT_EQ(Record("this"), "4,1");
    EXPECT_EQ(Record("ThisText"), "4.1.0.0");
    EXPECT_EQ(Record("Build"), "17");
    EXPECT_EQ(rtl::TIniFile(system + "Config\\Version.ini").ReadString("other", "key", ""), "kept");
    // Update material gone, Quorvel started once, the end requested.
    EXPECT_FALSE(rtl::FileExists(update + "Update.dat"));
    EXPECT_FALSE(rtl::FileExists(update + "ControlFile.ini"));
    EXPECT_FALSE(rtl::FileExists(update + "Files.ini"));
    EXPECT_EQ(started, std::vector<std::string>{install + "Quorvel.exe"});
    EXPECT_EQ(headless::TerminateRequests(), 1);
    EXPECT_FALSE(f.Button1->Enabled());
    // Pauses of 150 + 100 per file + 300 ms; messages handled after the
    // extraction, twice per file, in both record writes, after the clean-up
    // and after the start.
    EXPECT_EQ(pauses, (std::vector<unsigned>{150, 100, 100, 100, 100, 100}));
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0u), 150u + 2 * 100 + 300);
    EXPECT_EQ(headless::ProcessMessagesCalls(), 1 + 2 * 2 + 2 + 1 + 1);

    // The next start finds no update.
    Reset();
    Start();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text, "Brak plików aktulizacyjnych!");
}

TEST_F(UpdaterTest, InstallFolderComesFromTheRegistry) {
    struct Case {
        const char* value; // nullptr: no value
        const char* installDir;
    } cases[] = {
        {"D:\\Apps\\Q", "D:\\Apps\\Q\\"},
        {"D:\\Apps\\Q\\", "D:\\Apps\\Q\\"},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        std::string v = c.value ? c.value : "";
        SetRegistryPath(c.value ? &v : nullptr);
        EXPECT_EQ(GetInstallDir(), c.installDir) << (c.value ? c.value : "(none)");
        rtl::TRegistry r;
        r.SetRootKey(rtl::TRootKey::LocalMachine);
        EXPECT_TRUE(r.KeyExists("Software\\Quorvel")); // created when missing
    }
    std::string v = "D:\\Apps\\Q";
    SetRegistryPath(&v);
    Reset();
    TmainForm& f = Start();
    EXPECT_EQ(f.InstallDir(), "D:\\Apps\\Q\\");
    EXPECT_EQ(f.SystemDir(), "D:\\Apps\\Q\\System\\");
    EXPECT_EQ(f.UpdateDir(), "D:\\Apps\\Q\\System\\UpdateFiles\\");
}

TEST_F(UpdaterTest, PathValueOfAnotherTypeIsShownAndTheWindowWaits) {
    SetRegistryPath(nullptr, true);
    TmainForm& f = Start();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u); // the error, no "STOP" box
    // No "." is appended after a quote.
    EXPECT_EQ(headless::MessageBoxes()[0].text, "Invalid data type for 'Path'");
    EXPECT_EQ(headless::MessageBoxes()[0].caption, "Quorvel 4 updater");
    EXPECT_EQ(headless::TerminateRequests(), 0);
    EXPECT_EQ(f.InstallDir(), "");
    EXPECT_EQ(f.UpdateDir(), "");
    EXPECT_TRUE(f.Button1->Enabled());
}

TEST_F(UpdaterTest, StartUpCheckNeedsBothUpdateFiles) {
    struct Case {
        bool archive, control, archiveIsFolder, stop;
    } cases[] = {
        {true, true, false, false},  {true, false, false, true}, {false, true, false, true},
        {false, false, false, true}, {false, true, true, true},
    };
    for (const auto& c : cases) {
        Reset();
        qvtest::RemoveTree(update);
        rtl::ForceDirectories(update);
        if (c.archive) WriteFile(update + "Update.dat", zlbw::BuildArchive({}));
        if (c.archiveIsFolder) rtl::ForceDirectories(update + "Update.dat");
        if (c.control) WriteFile(update + "ControlFile.ini", "");
        TmainForm& f = Start();
        const auto& boxes = headless::MessageBoxes();
        SCOPED_TRACE(testing::Message() << c.archive << c.control << c.archiveIsFolder);
        if (c.stop) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Brak plików aktulizacyjnych!");
            EXPECT_EQ(boxes[0].caption, "STOP");
            EXPECT_EQ(boxes[0].flags, 0x10u);
            EXPECT_EQ(headless::TerminateRequests(), 1);
        } else {
            EXPECT_TRUE(boxes.empty()); // Files.ini is not needed yet
            EXPECT_EQ(headless::TerminateRequests(), 0);
            EXPECT_TRUE(f.Button1->Enabled());
            EXPECT_EQ(f.lista->Lines().Items(), InitialLines);
        }
    }
}

TEST_F(UpdaterTest, VersionNumberIsReadInEitherNotationAndWrittenInTheUsers) {
    struct Case {
        const char* control;
        char separator;
        const char* thisValue;
        const char* thisText;
    } cases[] = {
        {"[version]\r\nthis=4,1\r\nThisText=4.1.0.0\r\n", ',', "4,1", "4.1.0.0"},
        {"[version]\r\nthis=4,1\r\n", '.', "4.1", "1.0.0.0"}, // a vendor's comma, a user's point
        {"[version]\r\nthis=4.1\r\n", ',', "4,1", "1.0.0.0"},
        {"[VERSION]\r\nTHIS=4\r\n", ',', "4", "1.0.0.0"},
        {"[version]\r\nthis=4,10\r\n", ',', "4,1", "1.0.0.0"},
        {"[version]\r\nthis=4.1.0\r\n", ',', "1", "1.0.0.0"},
        {"[version]\r\nthis=1 000,5\r\n", ',', "1", "1.0.0.0"},
        {"[version]\r\nThisText= 5 beta \r\n", ',', "1", "5 beta"},
        {"", '.', "1", "1.0.0.0"},
    };
    for (const auto& c : cases) {
        Reset();
        SCOPED_TRACE(c.control);
        rtl::SetDecimalSeparator(c.separator);
        PlaceUpdate({}, "", c.control);
        Run();
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(Record("this"), c.thisValue);
        EXPECT_EQ(Record("ThisText"), c.thisText);
    }
}

TEST_F(UpdaterTest, WithoutFilesIniNothingMovesAndTheRunCompletes) {
    PlaceUpdate({Entry("stray.txt", "x", 1)}, "");
    TmainForm& f = Run();
    EXPECT_EQ(RunLines(f), (std::vector<std::string>{
                               "Wypakowywanie danych...",
                               "Analiza plików...",
                               "Zapisywanie informacji o aktualnej wersji...",
                               "Usuwanie plików tymczasowych...",
                               "Aktualizowanie zakńczone.",
                           }));
    EXPECT_EQ(Record("this"), "4,1");
    EXPECT_FALSE(rtl::FileExists(update + "Update.dat"));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(pauses, (std::vector<unsigned>{150, 100, 100, 100}));
}

TEST_F(UpdaterTest, SectionsWithoutMoveToReplaceEachOtherAsUpdateError) {
    PlaceUpdate({Entry("one", "1", 1), Entry("two", "2", 0)}, "[one]\r\n[two]\r\nx=y\r\n");
    Run();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(ReadFile(system + "UpdateError"), "2");
    EXPECT_FALSE(rtl::FileExists(update + "one"));
}

// A section whose file is not in the update folder keeps the installed file.
TEST_F(UpdaterTest, MissingSourceKeepsTheInstalledFileAndStopsTheRun) {
    PlaceUpdate({Entry("b.txt", "new B", 0)},
                "[a.txt]\r\nMoveTo=a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n");
    WriteFile(install + "a.txt", "installed A");
    TmainForm& f = Run();
    ExpectError("Nie udało się przenieść plików: a.txt.");
    EXPECT_EQ(ReadFile(install + "a.txt"), "installed A");
    EXPECT_EQ(ReadFile(install + "b.txt"), "new B"); // the others still move
    EXPECT_EQ(RunLines(f), (std::vector<std::string>{
                               "Wypakowywanie danych...",
                               "Analiza plików...",
                               "Sprawdzanie pliku...",
                               "Przenoszenie pliku a.txt",
                               "Nie udało się przenieść pliku a.txt",
                               "Sprawdzanie pliku...",
                               "Przenoszenie pliku b.txt",
                               "Zakończono przenoszenie...",
                           }));
    // Neither the version recorded nor the update deleted: it is offered again.
    EXPECT_EQ(Record("this"), "<none>");
    ExpectUpdateKept();
    EXPECT_TRUE(rtl::FileExists(update + "Files.ini"));
}

TEST_F(UpdaterTest, FailedMoveIsReportedAndTheOtherFilesStillMove) {
    PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 1), Entry("c.txt", "C", 1)},
                "[a.txt]\r\nMoveTo=Dir\r\n[b.txt]\r\nMoveTo=b.txt\r\n[c.txt]\r\nMoveTo=Dir2\r\n");
    rtl::ForceDirectories(install + "Dir"); // a folder where a file should go
    rtl::ForceDirectories(install + "Dir2");
    TmainForm& f = Run();
    ExpectError("Nie udało się przenieść plików: a.txt, c.txt.");
    EXPECT_TRUE(rtl::DirectoryExists(install + "Dir")); // not deleted
    EXPECT_EQ(ReadFile(update + "a.txt"), "A");         // stays for the next try
    EXPECT_EQ(ReadFile(install + "b.txt"), "B");
    const auto lines = RunLines(f);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[4], "Nie udało się przenieść pliku a.txt");
    EXPECT_EQ(lines[7], "Zakończono przenoszenie...");
    EXPECT_EQ(lines[10], "Nie udało się przenieść pliku c.txt");
    ExpectUpdateKept();
    EXPECT_EQ(pauses, (std::vector<unsigned>{150, 100, 100, 100}));
}

TEST(UpdaterPaths, NamesMustStayInsideTheirFolder) {
    struct Case {
        const char* name;
        bool inside;
    } cases[] = {
        {"a.txt", true},
        {"System\\Config\\x.ini", true},
        {"a/b", true},
        {"a\\..\\b", true},
        {".\\a", true},
        {"", false},
        {"..\\a", false},
        {"a\\..\\..\\b", false},
        {"..", false},
        {"a/../../b", false},
        {"\\Windows\\x", false},
        {"/etc/x", false},
        {"C:\\x", false},
        {"C:x", false},
        {"\\\\server\\s", false},
        {"a.txt:stream", false},
        {"...\\x", false},
        {".. \\x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StaysInside(c.name), c.inside) << c.name;
}

TEST_F(UpdaterTest, PathsLeavingTheirFoldersAreRefused) {
    WriteFile(dir / "outside.txt", "keep");
    PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 1)},
                "[a.txt]\r\nMoveTo=..\\outside.txt\r\n"
                "[..\\..\\..\\outside.txt]\r\nMoveTo=stolen.txt\r\n"
                "[b.txt]\r\nMoveTo=b.txt\r\n");
    Run();
    ExpectError("Nie udało się przenieść plików: a.txt, ..\\..\\..\\outside.txt.");
    EXPECT_EQ(ReadFile(dir / "outside.txt"), "keep");
    EXPECT_FALSE(rtl::FileExists(install + "stolen.txt"));
    EXPECT_EQ(ReadFile(update + "a.txt"), "A");
    EXPECT_EQ(ReadFile(install + "b.txt"), "B");
}

TEST_F(UpdaterTest, FailedExtractionStopsTheRunBeforeAnyMove) {
    zlbw::ArchiveOptions damaged;
    // The catalog claims zlib data for a stored entry: its inflate fails,
    // while the archive's checksum still matches.
    damaged.editEntry = [](zlb::TArchiveEntry& e, int index) {
        if (index == 1) e.StoreMode = 0;
    };
    PlaceUpdate(
        {Entry("a.txt", "A", 1), Entry("b.txt", "plain text, not zlib", 1), Entry("c.txt", "C", 2)},
        "[a.txt]\r\nMoveTo=a.txt\r\n", "[version]\r\nthis=5\r\n", damaged);
    TmainForm& f = Run();
    ExpectError("Nie udało się wypakować plików: b.txt (The archive appears to be corrupted), "
                "c.txt (No password given for encrypted file).");
    EXPECT_EQ(RunLines(f), std::vector<std::string>{"Wypakowywanie danych..."});
    EXPECT_FALSE(rtl::FileExists(install + "a.txt"));
    ExpectUpdateKept();
}

TEST_F(UpdaterTest, ArchiveErrorsEndTheRunAtOnce) {
    struct Case {
        const char* what;
        std::function<void(const std::string& update)> damage;
        const char* text;
    } cases[] = {
        {"archive gone", [](const std::string& u) { rtl::RemoveFile(u + "Update.dat"); },
         "Archive file not found."},
        {"checksum",
         [](const std::string& u) {
             std::string bytes = ReadFile(u + "Update.dat");
             bytes[2] ^= 0x40;
             WriteFile(u + "Update.dat", bytes);
         },
         "The archive appears to be corrupted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        TmainForm& f = Start();
        c.damage(update); // after the start-up check
        f.Button1->Click();
        ExpectError(c.text);
        EXPECT_EQ(RunLines(f), std::vector<std::string>{"Wypakowywanie danych..."});
        EXPECT_FALSE(rtl::FileExists(install + "a.txt"));
        EXPECT_FALSE(rtl::FileExists(update + "a.txt"));
    }
}

TEST_F(UpdaterTest, UnwritableVersionRecordStopsBeforeTheCleanUp) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    qvtest::RemoveTree(system + "Config");
    Run();
    ExpectError("Unable to write to " + system + "Config\\Version.ini.");
    EXPECT_EQ(ReadFile(install + "a.txt"), "A");
    ExpectUpdateKept();
    EXPECT_FALSE(rtl::DirectoryExists(system + "Config"));
}

TEST_F(UpdaterTest, ClosingIsRefusedUntilARunHasFailed) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[gone.txt]\r\n");
    TmainForm& f = Start();
    EXPECT_FALSE(headless::RequestClose(f));
    EXPECT_FALSE(headless::QueryEndSession(f));
    // Inside the run (messages are handled there) closing is refused too.
    std::vector<bool> duringRun;
    rtl::SetSleepHook([&](unsigned) { duringRun.push_back(f.CloseQuery()); });
    f.Button1->Click();
    EXPECT_EQ(duringRun, (std::vector<bool>{false, false}));
    ASSERT_EQ(headless::MessageBoxes().size(), 1u); // the run failed
    EXPECT_TRUE(headless::QueryEndSession(f));
    EXPECT_TRUE(headless::RequestClose(f));
    EXPECT_EQ(headless::TerminateRequests(), 1);
    EXPECT_FALSE(f.Button1->Enabled());
}
