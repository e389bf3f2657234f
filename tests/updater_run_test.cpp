// The updater's window and update run on the headless window layer, with the
// registry store, temporary folders and hooked pauses and shell starts.
#include "PatchUtil.h"
#include "TestUtil.h"
#include "rtl/Crypto.h"
#include "rtl/FileHolders.h"
#include "rtl/FileLock.h"
#include "rtl/IniFiles.h"
#include "rtl/NumFormat.h"
#include "rtl/Process.h"
#include "rtl/Registry.h"
#include "rtl/Retry.h"
#include "rtl/Security.h"
#include "rtl/Shell.h"
#include "tools/writer/ArchiveWriter.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdateSignature.h"
#include "updater/InstallDir.h"
#include "updater/InstallLock.h"
#include "updater/Startup.h"
#include "updater/UpdateRun.h"
#include "updater/mainFrm.h"
#include "vcl/Headless.h"
#include "vcl/Scaling.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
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
    r.SetView32(true); // where the updater reads, on any Windows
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
        NewInstallation();
        const std::string path = dir.Path() + "\\Quorvel"; // without the backslash
        SetRegistryPath(&path);
        rtl::SetSleepHook([this](unsigned ms) { pauses.push_back(ms); });
        rtl::SetShellOpenHook([this](void*, const std::string& f) {
            started.push_back(f);
            return true;
        });
        // By default a user who may change the installation; the rights
        // tests change that.
        rtl::SetProcessHooks({.IsElevated = [this] { return elevated; },
                              .MayChangeFolder = [](const std::string&) { return true; },
                              .RunElevated =
                                  [](const std::string&, const std::string&) {
                                      ADD_FAILURE() << "no elevated copy expected";
                                      return rtl::TElevatedRun{rtl::TElevation::Failed, 0, 1};
                                  },
                              .LocalAppDataFolder = [this] { return UserFolder(); }});
        rtl::SetSecurityHooks({.InheritFolderSecurity = [](const std::string&) { return true; },
                               .OnlyTrustedMayChange = [](const std::string&) { return true; }});
        rtl::SetDesktopShellOpenHook([this](void*, const std::string& f) {
            startedFromDesktop.push_back(f);
            return desktopShell;
        });
        rtl::SetDecimalSeparator(',');
    }
    // An installation with a readme and an empty update folder.
    void NewInstallation() {
        qvtest::RemoveTree(dir.Path() + "\\Quorvel");
        rtl::ForceDirectories(update);
        rtl::ForceDirectories(system + "Config");
        rtl::ForceDirectories(install + "Data");
        WriteFile(install + "readme.txt", "read me");
    }

    // Every folder and file of the installation with its bytes, except the
    // update folder, the run log and the lock.
    std::map<std::string, std::string> InstallState(const std::string& rel = "") {
        std::map<std::string, std::string> state;
        for (const auto& f : rtl::ListFolder(install + rel)) {
            const std::string name = rel + f.name;
            if (f.name == "." || f.name == ".." || name == "System\\UpdateFiles" ||
                name.starts_with("System\\Updater.log") || name == "System\\Updater.lock")
                continue;
            if (f.isDirectory) {
                state[name + "\\"] = "";
                state.merge(InstallState(name + "\\"));
            } else {
                state[name] = ReadFile(install + name);
            }
        }
        return state;
    }

    void TearDown() override {
        upd::SetMoveHook({});
        upd::SetFlushHook({});
        upd::SetProbeHook({});
        rtl::SetFileHoldersHook({});
        rtl::SetRetryPauseHook({});
        headless::Reset();
        mainForm = nullptr;
        rtl::SetSleepHook({});
        rtl::SetShellOpenHook({});
        rtl::SetDesktopShellOpenHook({});
        rtl::SetProcessHooks({});
        rtl::SetSecurityHooks({});
        upd::StartOptions() = {};
        unsigned long code = 0;
        upd::TRunLog::WriteAlsoTo("", code);
        upd::SetRunLogFlushHook({});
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

    // The update folder's files with their bytes.
    std::map<std::string, std::string> UpdateFolder() {
        std::map<std::string, std::string> state;
        for (const auto& f : rtl::ListFolder(update))
            if (f.name != "." && f.name != "..")
                state[f.name] = f.isDirectory ? "<folder>" : ReadFile(update + f.name);
        return state;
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

    std::string UserFolder() const { return dir.Path() + "\\User"; }

    qvtest::TempDir dir;
    std::string install, system, update;
    std::vector<unsigned> pauses;
    std::vector<std::string> started;
    std::vector<std::string> startedFromDesktop;
    bool elevated = false;
    bool desktopShell = true;
};

// A byte of the archive in the update folder Update changed: its checksum
// no longer holds.
void FlipArchiveByte(const std::string& Update) {
    std::string bytes = ReadFile(Update + "Update.dat");
    bytes[2] ^= 0x40;
    WriteFile(Update + "Update.dat", bytes);
}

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

// The window as a display of each scale shows it: every number of the
// layout through MulDiv(n, dpi, 96), 96 giving the layout itself.
TEST_F(UpdaterTest, LayoutScalesWithTheDisplay) {
    struct Rect {
        int left, top, width, height;
        bool operator==(const Rect&) const = default;
    };
    struct Row {
        int dpi;
        int clientWidth, clientHeight, formFont, logFont;
        Rect button, log;
    };
    // clang-format off
    const Row rows[] = {
        { 96, 233, 214, -11,  -9, {152, 192,  75, 17}, { 8,  8, 217, 177}},
        {120, 291, 268, -14, -11, {190, 240,  94, 21}, {10, 10, 271, 221}},
        {144, 350, 321, -17, -14, {228, 288, 113, 26}, {12, 12, 326, 266}},
        {168, 408, 375, -19, -16, {266, 336, 131, 30}, {14, 14, 380, 310}},
        {192, 466, 428, -22, -18, {304, 384, 150, 34}, {16, 16, 434, 354}},
        {240, 583, 535, -28, -23, {380, 480, 188, 43}, {20, 20, 543, 443}},
    };
    // clang-format on
    const vcl::TFormDesc& designed = Start().Desc();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dpi);
        const vcl::TFormDesc s = vcl::ScaleLayout(designed, r.dpi);
        auto rect = [&](const char* name) {
            const vcl::TControlDesc& c = *s.Find(name);
            return Rect{c.left, c.top, c.width, c.height};
        };
        EXPECT_EQ(s.clientWidth, r.clientWidth);
        EXPECT_EQ(s.clientHeight, r.clientHeight);
        EXPECT_EQ(s.font.height, r.formFont);
        EXPECT_EQ(s.Find("lista")->font.height, r.logFont);
        EXPECT_EQ(s.Find("Button1")->font.height, 0); // the form's
        EXPECT_EQ(rect("Button1"), r.button);
        EXPECT_EQ(rect("lista"), r.log);
    }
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
        r.SetView32(true);
        // Only read: a missing key is not created.
        EXPECT_EQ(r.KeyExists("Software\\Quorvel"), c.value != nullptr);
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

// Every file is checked before the first change: one error lists each
// problem, and nothing installed is touched.
TEST_F(UpdaterTest, PlanProblemsStopTheRunBeforeAnyChange) {
    struct Case {
        const char* filesIni;
        const char* problems;
    } cases[] = {
        {"[a.txt]\r\nMoveTo=Data\\a.txt\r\n[gone.txt]\r\nMoveTo=b.txt\r\n",
         "gone.txt (brak pliku w aktualizacji)"},
        {"[a.txt]\r\nMoveTo=Data\r\n[b.txt]\r\nMoveTo=b.txt\r\n",
         "a.txt (w miejscu docelowym jest folder)"},
        {"[a.txt]\r\nMoveTo=..\\outside.txt\r\n[..\\..\\..\\outside.txt]\r\nMoveTo=x\r\n"
         "[b.txt]\r\nMoveTo=C:\\b.txt\r\n",
         "a.txt (niedozwolone miejsce docelowe), ..\\..\\..\\outside.txt (niedozwolona nazwa "
         "pliku), b.txt (niedozwolone miejsce docelowe)"},
        // Names Windows takes for devices, or trims.
        {"[CON]\r\nMoveTo=Data\\a.txt\r\n[a.txt]\r\nMoveTo=Data\\nul.txt\r\n"
         "[b.txt]\r\nMoveTo=Data\\CONIN$\r\n[conout$]\r\nMoveTo=x\r\n",
         "CON (niedozwolona nazwa pliku), a.txt (niedozwolone miejsce docelowe), b.txt "
         "(niedozwolone miejsce docelowe), conout$ (niedozwolona nazwa pliku)"},
        {"[a.txt]\r\nMoveTo=com1 .log\r\n[b.txt]\r\nMoveTo=Lpt9\\x\r\n[a.txt.]\r\nMoveTo=y\r\n"
         "[b.txt]\r\nMoveTo=z\r\n",
         "a.txt (niedozwolone miejsce docelowe), b.txt (niedozwolone miejsce docelowe), "
         "a.txt. (niedozwolona nazwa pliku)"},
        // The update's own files, and the updater's folders, are not for moving.
        {"[Files.ini]\r\nMoveTo=x.ini\r\n[controlfile.INI]\r\nMoveTo=y.ini\r\n"
         "[a.txt]\r\nMoveTo=System\\UpdateFiles\\Update.dat\r\n"
         "[b.txt]\r\nMoveTo=system\\.\\updatebackup\\1\r\n",
         "Files.ini (plik aktualizacji nie może zostać przeniesiony), controlfile.INI (plik "
         "aktualizacji nie może zostać przeniesiony), a.txt (miejsce docelowe w folderze "
         "aktualizacji), b.txt (miejsce docelowe w folderze aktualizacji)"},
        {"[a.txt]\r\nMoveTo=readme.txt\\a.txt\r\n",
         "a.txt (nie można utworzyć folderu docelowego)"},
        // Nor is the lock that keeps other copies out.
        {"[a.txt]\r\nMoveTo=System\\updater.LOCK\r\n",
         "a.txt (miejsce docelowe jest blokadą aktualizacji)"},
        // Nor the run's records.
        {"[a.txt]\r\nMoveTo=System\\Updater.log.1\r\n[b.txt]\r\nMoveTo=System\\updater.OUTCOME\r\n",
         "a.txt (miejsce docelowe jest dziennikiem aktualizacji), b.txt (miejsce docelowe jest "
         "dziennikiem aktualizacji)"},
        // The signature travels with the update and goes with it.
        {"[update.SIG]\r\nMoveTo=Quorvel.sig\r\n",
         "update.SIG (plik aktualizacji nie może zostać przeniesiony)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filesIni);
        Reset();
        NewInstallation();
        PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 0)}, c.filesIni);
        const auto before = InstallState();
        TmainForm& f = Run();
        ExpectError(std::string("Nie udało się przenieść plików: ") + c.problems +
                    ". Zainstalowane pliki nie zostały zmienione.");
        EXPECT_EQ(RunLines(f),
                  (std::vector<std::string>{"Wypakowywanie danych...", "Analiza plików..."}));
        EXPECT_EQ(InstallState(), before);
        ExpectUpdateKept();
        EXPECT_EQ(ReadFile(update + "a.txt"), "A");
    }
}

// A section named twice is one section, as the INI functions see the file.
TEST_F(UpdaterTest, RepeatedSectionIsInstalledOnce) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n[A.TXT]\r\nMoveTo=b.txt\r\n");
    TmainForm& f = Run();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(ReadFile(install + "a.txt"), "A");
    EXPECT_EQ(RunLines(f).size(), 8u); // one file's three lines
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
    // What the failed extraction wrote is gone again.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_FALSE(rtl::FileExists(update + name)) << name;
}

TEST_F(UpdaterTest, ArchiveErrorsEndTheRunAtOnce) {
    struct Case {
        const char* what;
        std::function<void(const std::string& update)> damage;
        const char* text;
    } cases[] = {
        {"checksum", [](const std::string& u) { FlipArchiveByte(u); },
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

TEST_F(UpdaterTest, UnwritableVersionRecordRestoresThePreviousVersion) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    WriteFile(install + "a.txt", "old A");
    qvtest::RemoveTree(system + "Config");
    const auto before = InstallState();
    Run();
    ExpectError("Unable to write to " + system + "Config\\Version.ini. " +
                "Przywrócono poprzednią wersję.");
    EXPECT_EQ(InstallState(), before);
    EXPECT_EQ(ReadFile(update + "a.txt"), "A"); // ready for the next try
    ExpectUpdateKept();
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
    EXPECT_EQ(duringRun, (std::vector<bool>{false}));
    ASSERT_EQ(headless::MessageBoxes().size(), 1u); // the run failed
    EXPECT_TRUE(headless::QueryEndSession(f));
    EXPECT_TRUE(headless::RequestClose(f));
    EXPECT_EQ(headless::TerminateRequests(), 1);
    EXPECT_FALSE(f.Button1->Enabled());
}

namespace {

// Two installed files replaced, one new file in new folders, and the record.
const char* const ThreeFiles = "[a.txt]\r\nMoveTo=Data\\a.txt\r\n"
                               "[b.txt]\r\nMoveTo=New\\Deep\\b.txt\r\n"
                               "[c.txt]\r\nMoveTo=c.txt\r\n";

struct Crash {}; // stands for the process being killed: nothing runs after it

} // namespace

class UpdaterTransactionTest : public UpdaterTest {
protected:
    void PlaceThreeFiles() {
        NewInstallation();
        WriteFile(install + "Data\\a.txt", "old A");
        WriteFile(install + "c.txt", "old C");
        WriteFile(system + "Config\\Version.ini",
                  "[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n[other]\r\nkey=kept\r\n");
        PlaceUpdate(
            {Entry("a.txt", "new A", 1), Entry("b.txt", "new B", 0), Entry("c.txt", "new C", 1)},
            ThreeFiles);
    }

    // The installation as a complete run leaves it.
    std::map<std::string, std::string> Updated() {
        Reset();
        PlaceThreeFiles();
        Run();
        EXPECT_TRUE(headless::MessageBoxes().empty());
        auto state = InstallState();
        EXPECT_EQ(state["Data\\a.txt"], "new A");
        EXPECT_EQ(state["New\\Deep\\b.txt"], "new B");
        EXPECT_EQ(Record("ThisText"), "4.1.0.0");
        EXPECT_EQ(state.count("System\\UpdateBackup\\"), 0u);
        return state;
    }

    // A code the system really gives for a failed rename.
    unsigned long SomeFailure() {
        EXPECT_FALSE(rtl::RenameFile(dir / "missing", dir / "x"));
        return rtl::LastSystemError();
    }
};

// Whichever rename fails, the installation is put back exactly, the new files
// wait in the update folder, and the update completes once the cause is gone.
TEST_F(UpdaterTransactionTest, EveryFailingRenameRestoresThePreviousVersion) {
    const auto updated = Updated();
    const unsigned long failure = SomeFailure();
    int renames = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Reset();
        PlaceThreeFiles();
        const auto before = InstallState();
        int calls = 0;
        upd::SetMoveHook(
            [&](const std::string&, const std::string&) { return ++calls == k ? failure : 0ul; });
        TmainForm& f = Run();
        upd::SetMoveHook({});
        if (calls < k) { // no k-th rename: the run went through
            renames = k - 1;
            EXPECT_EQ(InstallState(), updated);
            break;
        }
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        const std::string text = headless::MessageBoxes()[0].text;
        EXPECT_NE(text.find("(" + upd::FailureReason(failure) + ")"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(". Przywrócono poprzednią wersję.")) << text;
        EXPECT_EQ(f.lista->Lines().Items().back(), "Przywracanie poprzedniej wersji...");
        EXPECT_EQ(InstallState(), before);
        ExpectUpdateKept();
        EXPECT_EQ(ReadFile(update + "b.txt"), "new B");

        Reset();
        Run();
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(InstallState(), updated);
    }
    // Two backups, three moves and the record's copy.
    EXPECT_EQ(renames, 6);
}

// What cannot be put back at once stays in the journal; the next start
// finishes the rollback before it offers the update again.
TEST_F(UpdaterTransactionTest, FailedUndoIsFinishedAtTheNextStart) {
    const auto updated = Updated();
    Reset();
    PlaceThreeFiles();
    const auto before = InstallState();
    const unsigned long failure = SomeFailure();
    upd::SetMoveHook([&](const std::string& from, const std::string& to) {
        if (from == install + "c.txt") return failure; // c's backup
        if (to == install + "Data\\a.txt" && from.find("UpdateBackup") != std::string::npos)
            return failure; // a's undo
        return 0ul;
    });
    Run();
    upd::SetMoveHook({});
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text,
              "Nie udało się zastąpić pliku c.txt (" + upd::FailureReason(failure) +
                  "). Nie udało się przywrócić plików: Data\\a.txt (" +
                  upd::FailureReason(failure) +
                  "). Zostaną przywrócone przy następnym uruchomieniu programu.");
    EXPECT_FALSE(rtl::FileExists(install + "Data\\a.txt"));
    EXPECT_TRUE(rtl::FileExists(upd::TUpdateTransaction::JournalName(system + "UpdateBackup\\")));

    Reset();
    TmainForm& f = Start();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(f.lista->Lines().Items().back(),
              "Przerwana aktualizacja została wycofana. Przywrócono poprzednią wersję.");
    EXPECT_EQ(InstallState(), before);
    f.Button1->Click();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(InstallState(), updated);
}

// The process killed at any point of the run, the journal's last line
// possibly cut: the next start leaves the old installation or the new one,
// never a mixture, and the update can then be completed.
TEST_F(UpdaterTransactionTest, KillAtAnyPointLeavesTheOldOrTheNewVersion) {
    const auto updated = Updated();
    const std::string journal = upd::TUpdateTransaction::JournalName(system + "UpdateBackup\\");
    int points = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Reset();
        PlaceThreeFiles();
        const auto before = InstallState();
        // Each rename is two points (before it and after it), each pause one.
        int events = 0;
        upd::SetMoveHook([&](const std::string& from, const std::string& to) {
            if (++events == k) throw Crash{};
            if (++events == k) {
                rtl::RenameFile(from, to);
                throw Crash{};
            }
            return 0ul;
        });
        rtl::SetSleepHook([&](unsigned) {
            if (++events == k) throw Crash{};
        });
        TmainForm& f = Start();
        f.Button1->Click();
        upd::SetMoveHook({});
        rtl::SetSleepHook({});
        if (events < k) { // the run ended before the k-th point
            points = k - 1;
            break;
        }
        const auto records = upd::TUpdateTransaction::ReadJournal(journal);
        const bool complete = !records.empty() && records.back().Kind == 'C';
        if (k % 2 && rtl::FileExists(journal)) { // a record cut by the power loss
            ASSERT_TRUE(rtl::AppendFileDurably(journal, "M\tb.txt\tNew\\De"));
        }

        Reset();
        TmainForm& next = Start();
        if (complete || InstallState() == updated) {
            // Past the version record: the run is finished, nothing is offered.
            EXPECT_EQ(InstallState(), updated);
            ASSERT_EQ(headless::MessageBoxes().size(), 1u);
            EXPECT_EQ(headless::MessageBoxes()[0].text, "Brak plików aktulizacyjnych!");
            if (complete) {
                EXPECT_EQ(next.lista->Lines().Items().back(), "Dokończono przerwaną aktualizację.");
            }
        } else {
            EXPECT_EQ(InstallState(), before);
            EXPECT_TRUE(headless::MessageBoxes().empty());
            next.Button1->Click();
            EXPECT_TRUE(headless::MessageBoxes().empty());
            EXPECT_EQ(InstallState(), updated);
        }
        EXPECT_FALSE(rtl::FileExists(journal));
    }
    EXPECT_GT(points, 12);
}

// A stored entry whose bytes changed before the archive was sealed.
TEST_F(UpdaterTest, EntryWithAWrongCrcIsNotInstalled) {
    zlbw::ArchiveOptions altered;
    altered.editEntry = [](zlb::TArchiveEntry& e, int index) {
        if (index == 0) e.CRC ^= 1;
    };
    PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 1)},
                "[a.txt]\r\nMoveTo=a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n", "[version]\r\nthis=5\r\n",
                altered);
    WriteFile(install + "a.txt", "old A");
    const auto before = InstallState();
    Run();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text.rfind("Nie udało się wypakować plików: a.txt (", 0),
              0u)
        << headless::MessageBoxes()[0].text;
    EXPECT_EQ(InstallState(), before);
    EXPECT_FALSE(rtl::FileExists(update + "a.txt"));
    EXPECT_FALSE(rtl::FileExists(update + "b.txt"));
    ExpectUpdateKept();
}

// An update larger than the free space is not even begun.
TEST_F(UpdaterTest, UpdateLargerThanTheFreeSpaceIsNotExtracted) {
    zlbw::ArchiveOptions huge;
    huge.editEntry = [](zlb::TArchiveEntry& e, int index) {
        if (index == 1) e.Size = int64_t(1) << 60; // far beyond any disk
    };
    PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 0)}, "[a.txt]\r\nMoveTo=a.txt\r\n",
                "[version]\r\nthis=5\r\n", huge);
    TmainForm& f = Run();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    const std::string text = headless::MessageBoxes()[0].text;
    EXPECT_EQ(text.rfind("Za mało miejsca na dysku: aktualizacja potrzebuje 1 152 921 504 606 846 "
                         "977 bajtów, wolnych jest ",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with(" bajtów. Niczego nie wypakowano.")) << text;
    EXPECT_EQ(RunLines(f), std::vector<std::string>{"Wypakowywanie danych..."});
    EXPECT_FALSE(rtl::FileExists(update + "a.txt"));
    ExpectUpdateKept();
}

// --- real Windows: brief and lasting holds, power loss, read-only files ---

namespace {
unsigned Sum(const std::vector<unsigned>& v) {
    return std::accumulate(v.begin(), v.end(), 0u);
}
} // namespace

// A file held for a moment (an antivirus scanner) is installed: each rename
// of the run is retried, and the success path logs nothing more.
TEST_F(UpdaterTransactionTest, BriefHoldsAreRetriedAndTheRunCompletes) {
    const auto updated = Updated();
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        Reset();
        PlaceThreeFiles();
        int calls = 0, refused = 0;
        upd::SetMoveHook([&](const std::string&, const std::string&) {
            // The k-th rename is refused three times first.
            if (++calls >= k && refused < 3) return ++refused, rtl::SharingViolationCode();
            return 0ul;
        });
        std::vector<unsigned> retryPauses;
        TmainForm& f = Start();
        rtl::SetRetryPauseHook([&](unsigned ms) { retryPauses.push_back(ms); });
        f.Button1->Click();
        upd::SetMoveHook({});
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(InstallState(), updated);
        EXPECT_EQ(retryPauses, (std::vector<unsigned>{50, 100, 200}));
        EXPECT_EQ(f.lista->Lines().Items().back(), "Aktualizowanie zakńczone.");
        EXPECT_EQ(std::count(f.lista->Lines().Items().begin(), f.lista->Lines().Items().end(),
                             "Przywracanie poprzedniej wersji..."),
                  0);
    }
}

// Held for good: about 5 s of retries, then undone and named as before.
TEST_F(UpdaterTransactionTest, LastingHoldIsUndoneAfterTheRetries) {
    Reset();
    PlaceThreeFiles();
    const auto before = InstallState();
    upd::SetMoveHook([&](const std::string& from, const std::string&) {
        return from == install + "c.txt" ? rtl::SharingViolationCode() : 0ul;
    });
    std::vector<unsigned> retryPauses;
    TmainForm& f = Start();
    rtl::SetRetryPauseHook([&](unsigned ms) { retryPauses.push_back(ms); });
    f.Button1->Click();
    upd::SetMoveHook({});
    ExpectError("Nie udało się zastąpić pliku c.txt (plik jest używany przez inny program). "
                "Przywrócono poprzednią wersję.");
    EXPECT_EQ(Sum(retryPauses), rtl::kRetryBudgetMs);
    EXPECT_EQ(InstallState(), before);
    ExpectUpdateKept();
}

// The pauses of the retry handle the window's messages (through the
// updater's own pause, which sleeps in slices).
TEST_F(UpdaterTransactionTest, RetryPausesHandleTheWindowsMessages) {
    Reset();
    PlaceThreeFiles();
    int refused = 0;
    upd::SetMoveHook([&](const std::string&, const std::string&) {
        return refused++ < 2 ? rtl::SharingViolationCode() : 0ul;
    });
    Start();
    const int before = headless::ProcessMessagesCalls();
    mainForm->Button1->Click();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    // 50 + 100 ms in slices of 50 ms, one message round each, beyond the run's own.
    EXPECT_EQ(headless::ProcessMessagesCalls() - before, 1 + 3 * 2 + 2 + 1 + 1 + 3);
}

// Each unpacked file is on the disk before its move is recorded, and the
// version record's flush is checked.
TEST_F(UpdaterTransactionTest, FilesAreFlushedBeforeTheirMoveIsRecorded) {
    Reset();
    PlaceThreeFiles();
    const std::string journal = upd::TUpdateTransaction::JournalName(system + "UpdateBackup\\");
    std::vector<std::string> flushed;
    upd::SetFlushHook([&](const std::string& path) {
        const auto name = path.substr(path.find_last_of('\\') + 1);
        // Not yet recorded.
        for (const auto& r : upd::TUpdateTransaction::ReadJournal(journal))
            EXPECT_FALSE(r.Kind == 'M' && r.A == name) << name;
        flushed.push_back(path);
        return 0ul;
    });
    upd::SetMoveHook([&](const std::string& from, const std::string&) {
        if (from.starts_with(update)) {
            EXPECT_NE(std::find(flushed.begin(), flushed.end(), from), flushed.end()) << from;
        }
        return 0ul;
    });
    Run();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(flushed,
              (std::vector<std::string>{update + "a.txt", update + "b.txt", update + "c.txt",
                                        install + "System\\Config\\Version.ini"}));

    // A flush that fails fails its step, which is undone.
    for (const std::string& which : {update + "b.txt", install + "System\\Config\\Version.ini"}) {
        SCOPED_TRACE(which);
        Reset();
        PlaceThreeFiles();
        const auto before = InstallState();
        upd::SetMoveHook({});
        const unsigned long failure = SomeFailure();
        upd::SetFlushHook([&](const std::string& path) { return path == which ? failure : 0ul; });
        Run();
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        EXPECT_TRUE(headless::MessageBoxes()[0].text.ends_with(" Przywrócono poprzednią wersję."))
            << headless::MessageBoxes()[0].text;
        EXPECT_EQ(InstallState(), before);
    }
}

// A running Quorvel (or any file held without sharing) is found in the plan
// check: nothing changes, the program is named where the system can tell,
// the button is enabled again and a second press installs.
TEST_F(UpdaterTransactionTest, FilesInUseStopTheRunBeforeAnyChange) {
    struct Case {
        std::vector<rtl::TFileHolder> holders;
        std::string text;
    } cases[] = {
        {{{"Quorvel", 1234}},
         "Plik c.txt jest używany przez program Quorvel (PID 1234). Zamknij go i kliknij "
         "Aktualizuj! ponownie. Zainstalowane pliki nie zostały zmienione."},
        {{},
         "Plik c.txt jest używany przez inny program. Zamknij go i kliknij Aktualizuj! "
         "ponownie. Zainstalowane pliki nie zostały zmienione."},
        {{{"Quorvel", 1234}, {"Editor", 77}},
         "Plik c.txt jest używany przez programy Quorvel (PID 1234), Editor (PID 77). Zamknij "
         "je i kliknij Aktualizuj! ponownie. Zainstalowane pliki nie zostały zmienione."},
    };
    const auto updated = Updated();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reset();
        started.clear();
        PlaceThreeFiles();
        const auto before = InstallState();
        bool held = true;
        upd::SetProbeHook([&](const std::string& path) {
            return held && path == install + "c.txt" ? rtl::SharingViolationCode() : 0ul;
        });
        std::vector<std::string> asked;
        rtl::SetFileHoldersHook([&](const std::string& path) {
            asked.push_back(path);
            return c.holders;
        });
        std::vector<unsigned> retryPauses;
        TmainForm& f = Start();
        rtl::SetRetryPauseHook([&](unsigned ms) { retryPauses.push_back(ms); });
        f.Button1->Click();
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        EXPECT_EQ(headless::MessageBoxes()[0].text, c.text);
        EXPECT_TRUE(f.Button1->Enabled());
        EXPECT_EQ(asked, std::vector<std::string>{install + "c.txt"});
        EXPECT_EQ(Sum(retryPauses), rtl::kRetryBudgetMs);
        EXPECT_EQ(InstallState(), before);
        EXPECT_FALSE(rtl::DirectoryExists(system + "UpdateBackup"));
        EXPECT_EQ(RunLines(f),
                  (std::vector<std::string>{"Wypakowywanie danych...", "Analiza plików..."}));
        EXPECT_TRUE(f.CloseQuery()); // the window may be closed as well
        EXPECT_TRUE(started.empty());

        // The user closes the program and presses the button again.
        held = false;
        f.Button1->Click();
        EXPECT_EQ(headless::MessageBoxes().size(), 1u); // only the first
        EXPECT_EQ(InstallState(), updated);
        EXPECT_FALSE(f.Button1->Enabled());
    }
}

// A file held for a moment in the plan check is no file in use.
TEST_F(UpdaterTransactionTest, BriefHoldInThePlanCheckIsWaitedFor) {
    const auto updated = Updated();
    Reset();
    PlaceThreeFiles();
    int refused = 0;
    upd::SetProbeHook(
        [&](const std::string&) { return refused++ < 4 ? rtl::SharingViolationCode() : 0ul; });
    rtl::SetFileHoldersHook([&](const std::string&) -> std::vector<rtl::TFileHolder> {
        ADD_FAILURE() << "asked for the holders";
        return {};
    });
    Run();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(InstallState(), updated);
}

TEST_F(UpdaterTest, AliasesAndForbiddenCharactersStopTheRunBeforeAnyChange) {
    WriteFile(install + "a.txt", "old A");
    PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 1)},
                "[a.txt]\r\nMoveTo=Dat?\\a.txt\r\n[CONTRO~1.INI]\r\nMoveTo=c.ini\r\n"
                "[b.txt]\r\nMoveTo=System\\UPDATE~1\\x.txt\r\n");
    const auto before = InstallState();
    Run();
    ExpectError("Nie udało się przenieść plików: a.txt (niedozwolone miejsce docelowe), "
                "CONTRO~1.INI (niedozwolona nazwa pliku), b.txt (niedozwolone miejsce docelowe). "
                "Zainstalowane pliki nie zostały zmienione.");
    EXPECT_EQ(InstallState(), before);
    ExpectUpdateKept();
}

// Several files in use: each is named, and the wait is made once.
TEST_F(UpdaterTransactionTest, SeveralFilesInUseAreNamedAfterOneWait) {
    Reset();
    PlaceThreeFiles();
    upd::SetProbeHook([&](const std::string&) { return rtl::SharingViolationCode(); });
    rtl::SetFileHoldersHook([](const std::string&) { return std::vector<rtl::TFileHolder>{}; });
    std::vector<unsigned> retryPauses;
    TmainForm& f = Start();
    rtl::SetRetryPauseHook([&](unsigned ms) { retryPauses.push_back(ms); });
    f.Button1->Click();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text,
              "Plik Data\\a.txt jest używany przez inny program. Plik c.txt jest używany przez "
              "inny program. Zamknij je i kliknij Aktualizuj! ponownie. Zainstalowane pliki nie "
              "zostały zmienione.");
    EXPECT_EQ(Sum(retryPauses), rtl::kRetryBudgetMs);
    EXPECT_TRUE(f.Button1->Enabled());
}

// Whether the work goes to an elevated copy: only when something waits that
// needs the rights, and this process lacks them (or /elevate asks).
TEST_F(UpdaterTest, ElevatedCopyOnlyWhenTheInstallationCannotBeChanged) {
    const auto o = upd::ParseStartOptions({"/ELEVATE", "-elevated", "/Silent", "-START", "/?"});
    EXPECT_TRUE(o.Elevate && o.ElevatedCopy && o.Silent && o.Start && o.Help);
    EXPECT_TRUE(o.Unknown.empty());
    EXPECT_EQ(upd::ParseStartOptions({"elevate", "/elevatex", "/"}).Unknown,
              (std::vector<std::string>{"elevate", "/elevatex", "/"}));

    std::string refused; // the folder this user may not change
    rtl::SetProcessHooks({.IsElevated = [this] { return elevated; },
                          .MayChangeFolder = [&](const std::string& f) { return f != refused; }});
    struct Case {
        const char* waiting; // "update", "journal" or ""
        const char* refused; // below the install folder
        bool elevated;
        upd::TStartOptions options;
        bool copy;
    } cases[] = {
        {"", "System\\", false, {}, false},
        {"", "", false, {.Elevate = true}, false},
        {"update", "", true, {.Elevate = true}, true},
        {"update", "x", false, {}, false},
        {"update", "System\\", false, {}, true},
        {"update", "System\\UpdateFiles\\", false, {}, true},
        {"journal", "System\\UpdateFiles\\", false, {}, true},
        {"update", "System\\", true, {}, false},
        {"update", "System\\", false, {.ElevatedCopy = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.waiting) + " " + c.refused + (c.elevated ? " elevated" : ""));
        NewInstallation();
        if (std::string(c.waiting) == "update") PlaceUpdate({Entry("a.txt", "A", 1)}, "");
        if (std::string(c.waiting) == "journal") {
            rtl::ForceDirectories(system + "UpdateBackup");
            WriteFile(upd::TUpdateTransaction::JournalName(system + "UpdateBackup\\"), "QVJ1\n");
        }
        refused = install + c.refused;
        elevated = c.elevated;
        EXPECT_EQ(upd::UseElevatedCopy(c.options, install), c.copy);
    }
    refused = install;
    EXPECT_TRUE(upd::UseElevatedCopy({}, install));
}

// The first copy starts Quorvel, with its own rights, once and only after the
// elevated copy installed the update; a refusal says so and changes nothing.
TEST_F(UpdaterTest, FirstCopyStartsQuorvelOnlyAfterAnInstallation) {
    const unsigned long noFile = [&] {
        EXPECT_FALSE(rtl::RenameFile(dir / "missing", dir / "x"));
        return rtl::LastSystemError();
    }();
    const std::string interrupted =
        "Aktualizacja z uprawnieniami administratora została przerwana (kod wyjścia ";
    const unsigned long self = rtl::ProcessId();
    struct Case {
        const char* what;
        rtl::TElevatedRun run;
        int logged; // the outcome the copy handed over, -1: none
        int result;
        std::string box;           // empty: none
        bool rotated = false;      // the copy's record moved the handed outcomes aside
        bool idUsedBefore = false; // an earlier run by the same process id handed over 1
    } cases[] = {
        {"installed", {rtl::TElevation::Ended, 0, 0, self}, 0, 0, ""},
        {"installed, outcomes moved aside", {rtl::TElevation::Ended, 0, 0, self}, 0, 0, "", true},
        {"undone", {rtl::TElevation::Ended, 2, 0, self}, 2, 2, ""},
        {"left", {rtl::TElevation::Ended, 3, 0, self}, 3, 3, ""},
        // The whole number: 1618, not 1.
        {"busy", {rtl::TElevation::Ended, 1618, 0, self}, 1618, 1618, ""},
        // Killed in the middle: ended by Task Manager with 1, which is no
        // "nothing to do", or with a code of the system's.
        {"killed, 1", {rtl::TElevation::Ended, 1, 0, self}, -1, 3, interrupted + "1). "},
        {"killed, 0", {rtl::TElevation::Ended, 0, 0, self}, -1, 3, interrupted + "0). "},
        {"killed, 1, the id's earlier run handed over",
         {rtl::TElevation::Ended, 1, 0, self},
         -1,
         3,
         interrupted + "1). ",
         false,
         true},
        {"crashed",
         {rtl::TElevation::Ended, 0xC0000005, 0, self},
         -1,
         3,
         interrupted + std::to_string(0xC0000005ul) + "). "},
        // An outcome in the log is the copy's own only.
        {"another's outcome", {rtl::TElevation::Ended, 0, 0, self + 1}, 0, 3, interrupted + "0). "},
        {"declined",
         {rtl::TElevation::Declined, 0, 1223},
         -1,
         4,
         "Aktualizacja wymaga uprawnień administratora. Niczego nie zmieniono."},
        {"not started",
         {rtl::TElevation::Failed, 0, noFile},
         -1,
         4,
         "Nie udało się uruchomić aktualizacji z uprawnieniami administratora (" +
             upd::FailureReason(noFile) + "). Niczego nie zmieniono."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        started.clear();
        rtl::RemoveFile(system + "Updater.log");
        rtl::RemoveFile(install + upd::kHandedOutcomeName);
        rtl::RemoveFile(install + upd::kOldHandedOutcomeName);
        // Past the size at which the next record moves the file aside.
        if (c.rotated) WriteFile(install + upd::kHandedOutcomeName, std::string(65537, 'x'));
        // The elevated copy's part, in this process.
        auto copyEnds = [&](upd::TOutcome outcome) {
            upd::TRunLog::HandOutcomes(true);
            upd::TRunLog copy;
            copy.Open(install);
            copy.Outcome(outcome);
            upd::TRunLog::HandOutcomes(false);
        };
        if (c.idUsedBefore) copyEnds(upd::TOutcome::NothingToDo);
        std::vector<std::string> copies;
        rtl::SetProcessHooks(
            {.RunElevated = [&](const std::string& program, const std::string& parameters) {
                copies.push_back(program + " " + parameters);
                if (c.logged >= 0)
                    copyEnds(c.logged == 0      ? upd::TOutcome::Installed
                             : c.logged == 2    ? upd::TOutcome::Undone
                             : c.logged == 1618 ? upd::TOutcome::Busy
                                                : upd::TOutcome::Left);
                if (c.rotated) {
                    EXPECT_TRUE(rtl::FileExists(install + upd::kOldHandedOutcomeName));
                }
                return c.run;
            }});
        EXPECT_EQ(upd::RunElevatedCopy(install), c.result);
        EXPECT_EQ(copies, std::vector<std::string>{rtl::ProgramFileName() + " /elevated"});
        EXPECT_EQ(started, c.result == 0 ? std::vector<std::string>{install + "Quorvel.exe"}
                                         : std::vector<std::string>{});
        EXPECT_TRUE(startedFromDesktop.empty());
        if (c.box.empty()) {
            EXPECT_TRUE(headless::MessageBoxes().empty());
            continue;
        }
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        const auto& box = headless::MessageBoxes()[0];
        EXPECT_EQ(box.caption, "Quorvel 4 updater");
        EXPECT_EQ(box.flags, 0x10u);
        if (c.result == 3)
            EXPECT_EQ(box.text, c.box + "Następne uruchomienie programu aktualizującego dokończy "
                                        "ją lub wycofa.");
        else
            EXPECT_EQ(box.text, c.box);
    }
}

// A first copy that may not write the installation's log writes its decline
// to the user's own, which it can always write.
TEST_F(UpdaterTest, FirstCopyLogsADeclineWhereItMayWrite) {
    rtl::ForceDirectories(system + "Updater.log"); // not to be written
    rtl::SetProcessHooks({.RunElevated =
                              [](const std::string&, const std::string&) {
                                  return rtl::TElevatedRun{rtl::TElevation::Declined, 0, 1223};
                              },
                          .LocalAppDataFolder = [this] { return UserFolder(); }});
    EXPECT_EQ(upd::RunElevatedCopy(install), upd::exRefused);
    const std::string own = ReadFile(UserFolder() + "\\Quorvel\\Updater.log");
    EXPECT_NE(own.find("; instalacja: " + install + "\r\n"), std::string::npos) << own;
    EXPECT_NE(
        own.find("\tBłąd: Updater.exe: Aktualizacja wymaga uprawnień administratora. Niczego nie "
                 "zmieniono.\r\n"),
        std::string::npos)
        << own;
    EXPECT_TRUE(own.ends_with("\tWynik: odmowa (brak uprawnień administratora lub ważnego podpisu "
                              "producenta), niczego nie zmieniono (kod 4)\r\n"))
        << own;
}

// The elevated copy installs as always but leaves Quorvel to the first copy
// and tells it the outcome; an elevated start of its own hands Quorvel to
// the desktop's shell, or starts it as always where there is none.
TEST_F(UpdaterTest, WhoStartsQuorvelAndTheOutcomeOfEachRoute) {
    struct Case {
        bool copy, elevated, desktop;
        std::vector<std::string> started, fromDesktop;
    } cases[] = {
        {true, true, true, {}, {}},
        {false, true, true, {}, {"Quorvel.exe"}},
        {false, true, false, {"Quorvel.exe"}, {"Quorvel.exe"}},
        {false, false, true, {"Quorvel.exe"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.copy) + std::to_string(c.elevated) +
                     std::to_string(c.desktop));
        Reset();
        NewInstallation();
        started.clear();
        startedFromDesktop.clear();
        upd::StartOptions().ElevatedCopy = c.copy;
        elevated = c.elevated;
        desktopShell = c.desktop;
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        TmainForm& f = Run();
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(f.ExitCode(), upd::exInstalled);
        EXPECT_EQ(RunLines(f).back(), "Aktualizowanie zakńczone.");
        auto full = [&](std::vector<std::string> names) {
            for (auto& n : names)
                n = install + n;
            return names;
        };
        EXPECT_EQ(started, full(c.started));
        EXPECT_EQ(startedFromDesktop, full(c.fromDesktop));
    }

    // Nothing waiting, and a failed run.
    upd::StartOptions().ElevatedCopy = true;
    started.clear();
    Reset();
    NewInstallation();
    EXPECT_EQ(Start().ExitCode(), upd::exNothingToDo);
    Reset();
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=Data\r\n");
    EXPECT_EQ(Run().ExitCode(), upd::exFailedUndone);
    EXPECT_TRUE(started.empty());
}

// An installed file gets the permissions of its new folder; where that
// fails, the step fails and the run is undone.
TEST_F(UpdaterTest, InstalledFilesTakeThePermissionsOfTheirFolder) {
    WriteFile(install + "Data\\a.txt", "old A");
    PlaceUpdate({Entry("a.txt", "new A", 1), Entry("b.txt", "B", 1)},
                "[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n");
    std::vector<std::string> reset;
    unsigned long failure = 0;
    rtl::SetSecurityHooks({.InheritFolderSecurity = [&](const std::string& path) {
        reset.push_back(path);
        return !(failure && path == install + "b.txt");
    }});
    auto before = InstallState();
    TmainForm& f = Run();
    EXPECT_EQ(f.ExitCode(), upd::exInstalled);
    EXPECT_EQ(reset, (std::vector<std::string>{install + "Data\\a.txt", install + "b.txt"}));

    Reset();
    NewInstallation();
    WriteFile(install + "Data\\a.txt", "old A");
    before = InstallState();
    PlaceUpdate({Entry("a.txt", "new A", 1), Entry("b.txt", "B", 1)},
                "[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n");
    failure = 5;
    Run();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(
        headless::MessageBoxes()[0].text.rfind("Nie udało się nadać uprawnień plikowi b.txt (", 0),
        0u)
        << headless::MessageBoxes()[0].text;
    EXPECT_TRUE(headless::MessageBoxes()[0].text.ends_with("Przywrócono poprzednią wersję."));
    EXPECT_EQ(InstallState(), before);
    ExpectUpdateKept();
    EXPECT_EQ(ReadFile(update + "b.txt"), "B");
}

// A journal that others could have written is not acted on by an elevated
// start, nor one that leads through a link; a start with the user's own
// rights trusts the user's own folder.
TEST_F(UpdaterTransactionTest, UntrustedOrLinkedJournalIsLeftAsItIs) {
    const std::string backup = system + "UpdateBackup\\";
    const std::string journal = upd::TUpdateTransaction::JournalName(backup);
    // An interrupted run: a.txt's backup taken, the new file moved in.
    auto interrupted = [&] {
        Reset();
        PlaceThreeFiles();
        rtl::ForceDirectories(backup);
        WriteFile(backup + "1", "old A");
        rtl::RemoveFile(install + "Data\\a.txt");
        WriteFile(install + "Data\\a.txt", "planted");
        WriteFile(journal, "QVJ1\nB\t1\tData\\a.txt\nM\ta.txt\tData\\a.txt\n");
        return InstallState();
    };
    std::string untrusted;
    rtl::SetSecurityHooks(
        {.OnlyTrustedMayChange = [&](const std::string& p) { return p != untrusted; }});
    for (const std::string& u : {backup, journal}) {
        SCOPED_TRACE(u);
        const auto before = interrupted();
        untrusted = u;
        elevated = true;
        TmainForm& f = Start();
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        EXPECT_EQ(headless::MessageBoxes()[0].text,
                  "Dziennik przerwanej aktualizacji w folderze " + backup +
                      " mogą zmieniać także inni użytkownicy niż administratorzy. Ze względów "
                      "bezpieczeństwa niczego nie zmieniono.");
        EXPECT_FALSE(f.Button1->Enabled());
        EXPECT_EQ(f.ExitCode(), upd::exFailedLeft);
        EXPECT_EQ(InstallState(), before);
    }
    // Not elevated: the user's own folder, undone as always.
    interrupted();
    elevated = false;
    Start();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(ReadFile(install + "Data\\a.txt"), "old A");

    // A folder on a record's way is a link.
    const auto before = interrupted();
    elevated = true;
    untrusted.clear();
    qvtest::TempDir elsewhere;
    rtl::ForceDirectories(elsewhere / "Data");
    WriteFile(elsewhere / "Data\\a.txt", "victim");
    std::filesystem::remove_all(rtl::NativePath(install + "Data"));
    std::error_code ec;
    std::filesystem::create_directory_symlink(rtl::NativePath(elsewhere / "Data"),
                                              rtl::NativePath(install + "Data"), ec);
    if (ec) GTEST_SKIP() << "no links here: " << ec.message();
    const auto linked = InstallState();
    TmainForm& f = Start();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text,
              "Przerwana aktualizacja prowadzi przez dowiązanie lub punkt połączenia: "
              "Data\\a.txt. Ze względów bezpieczeństwa niczego nie zmieniono.");
    EXPECT_FALSE(f.Button1->Enabled());
    EXPECT_EQ(InstallState(), linked);
    EXPECT_EQ(ReadFile(elsewhere / "Data\\a.txt"), "victim");
    EXPECT_TRUE(rtl::FileExists(backup + "1"));
    EXPECT_TRUE(rtl::FileExists(journal));
    (void)before;
}

// An install folder whose INI paths the system's INI functions cannot take
// is refused before any change, with the reason.
TEST(UpdaterPaths, InstallFolderTooLongForTheIniFunctionsIsRefused) {
    std::vector<std::string> problems;
    const std::string install = "C:\\" + std::string(240, 'q') + "\\";
    EXPECT_TRUE(upd::PlanFiles(install, install + "System\\UpdateFiles\\", problems).empty());
    EXPECT_EQ(problems,
              std::vector<std::string>{"Files.ini (ścieżka folderu instalacji jest za długa)"});
}

namespace {

// The text of each line of the last run in a run log (after its time and
// process id), the header included; checks that every line starts with a
// local time and this process's id.
std::vector<std::string> LastRun(const std::string& log) {
    std::vector<std::string> lines;
    const std::string text = ReadFile(log);
    const std::string id = "\t" + std::to_string(rtl::ProcessId()) + "\t";
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        const std::string line = text.substr(start, end - start);
        // 2026-12-16T12:03:01.234+01:00
        EXPECT_EQ(line.find('\t'), 29u) << line;
        EXPECT_TRUE(line.size() > 29 && line[10] == 'T' && line[19] == '.' &&
                    (line[23] == '+' || line[23] == '-') && line[26] == ':')
            << line;
        EXPECT_EQ(line.compare(29, id.size(), id), 0) << line;
        if (line.size() < 29 + id.size()) continue;
        const std::string textPart = line.substr(29 + id.size());
        if (textPart.starts_with("=== ")) lines.clear();
        lines.push_back(textPart);
    }
    return lines;
}

} // namespace

// Each run leaves a record below the install folder: a header, the window's
// lines in order, each failure with the system's code, and the outcome.
TEST_F(UpdaterTest, RunLogHoldsTheWindowsLinesFailuresAndTheOutcome) {
    const std::string log = system + "Updater.log";
    WriteFile(system + "Config\\Version.ini", "[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n");
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    TmainForm& f = Run();
    auto window = f.lista->Lines().Items();
    Reset(); // the window goes: the outcome is known
    const std::string header = "=== Updater 1.0.0.0; użytkownik: " + rtl::UserName() +
                               "; uprawnienia administratora: nie; zainstalowana wersja: ";
    auto expected = window;
    expected.insert(expected.begin(), header + "4 (4.0.0.0); nowa wersja: 4,1 (4.1.0.0)");
    expected.push_back("Wynik: zainstalowano aktualizację (kod 0)");
    EXPECT_EQ(LastRun(log), expected);

    // A failing step, undone; the record holds both runs.
    WriteFile(install + "b.txt", "old B");
    PlaceUpdate({Entry("b.txt", "B", 1)}, "[b.txt]\r\nMoveTo=b.txt\r\n");
    upd::SetMoveHook([](const std::string& from, const std::string&) {
        return from.ends_with("b.txt") && from.find("UpdateFiles") == std::string::npos ? 5ul : 0ul;
    });
    TmainForm& g = Run();
    upd::SetMoveHook({});
    window = g.lista->Lines().Items();
    Reset();
    const auto run = LastRun(log);
    ASSERT_EQ(run.size(), window.size() + 4) << ReadFile(log);
    EXPECT_EQ(run[0], header + "4,1 (4.1.0.0); nowa wersja: 4,1 (4.1.0.0)");
    const std::string failed = "Nie udało się zastąpić pliku b.txt (" + upd::FailureReason(5) + ")";
    // The step with the system's code and text, then what was undone.
    EXPECT_EQ(run[run.size() - 4],
              "Błąd: b.txt: " + failed + " [błąd systemu 5: " + rtl::SystemErrorText(5) + "]");
    EXPECT_EQ(run[run.size() - 3], "Przywracanie poprzedniej wersji...");
    EXPECT_EQ(run[run.size() - 2], "Błąd: b.txt: " + failed + ". Przywrócono poprzednią wersję.");
    EXPECT_EQ(run.back(), "Wynik: niepowodzenie, przywrócono poprzednią wersję (kod 2)");
    EXPECT_EQ(std::vector<std::string>(run.begin() + 1, run.begin() + 1 + window.size() - 1),
              std::vector<std::string>(window.begin(), window.end() - 1));
    EXPECT_EQ(ReadFile(install + "b.txt"), "old B");

    // Nothing waiting.
    upd::RemoveUpdateFiles(update);
    Start();
    Reset();
    EXPECT_EQ(LastRun(log).back(), "Wynik: brak aktualizacji, nic do zrobienia (kod 1)");
}

// Past 1 MiB the record starts anew beside one older file; a record that
// cannot be written changes nothing, and Files.ini may not name it.
TEST_F(UpdaterTest, RunLogIsRotatedAndNeverStopsARun) {
    const std::string log = system + "Updater.log";
    const std::string old(1 << 20, 'x');
    WriteFile(log, old + "\r\n");
    WriteFile(log + ".1", "older");
    Start();
    Reset();
    EXPECT_EQ(ReadFile(log + ".1"), old + "\r\n");
    ASSERT_EQ(LastRun(log).size(), 6u); // header, three lines, no update, outcome
    EXPECT_EQ(LastRun(log)[0].rfind("=== Updater ", 0), 0u);

    rtl::RemoveFile(log);
    rtl::ForceDirectories(log); // not a file: nothing can be written
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    EXPECT_EQ(Run().ExitCode(), upd::exInstalled);
    EXPECT_EQ(ReadFile(install + "a.txt"), "A");

    Reset();
    started.clear();
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=System\\updater.LOG.1\r\n");
    Run();
    ExpectError("Nie udało się przenieść plików: a.txt (miejsce docelowe jest dziennikiem "
                "aktualizacji). Zainstalowane pliki nie zostały zmienione.");
}

// Without a window: no box, no pause, Quorvel only when asked for, and an
// exit code for each outcome, which the record's last line repeats.
TEST_F(UpdaterTest, SilentRunsTellTheirOutcomeByExitCode) {
    const std::string log = system + "Updater.log";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool start;
        int code;
        const char* outcome;
    } cases[] = {
        {"nothing waiting", [] {}, false, 1, "brak aktualizacji, nic do zrobienia"},
        {"installed", [&] { PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n"); },
         false, 0, "zainstalowano aktualizację"},
        {"installed, then Quorvel",
         [&] { PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n"); }, true, 0,
         "zainstalowano aktualizację"},
        {"damaged archive",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
             FlipArchiveByte(update);
         },
         false, 2, "odmowa przed jakąkolwiek zmianą, instalacja bez zmian"},
        {"undone",
         [&] {
             WriteFile(install + "a.txt", "old A");
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n",
                         "[version]\r\nthis=5\r\n");
             rtl::ForceDirectories(system + "Config\\Version.ini"); // cannot be written
         },
         false, 2, "niepowodzenie, przywrócono poprzednią wersję"},
        {"not wholly undone",
         [&] {
             WriteFile(install + "a.txt", "old A");
             WriteFile(install + "b.txt", "old B");
             PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.txt", "B", 1)},
                         "[a.txt]\r\nMoveTo=a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n");
             upd::SetMoveHook([this](const std::string& from, const std::string& to) {
                 const bool backup = from.find("UpdateBackup") != std::string::npos;
                 return from == install + "b.txt" || (backup && to == install + "a.txt") ? 5ul
                                                                                         : 0ul;
             });
         },
         false, 3, "niepowodzenie, nie wszystko przywrócono; dokończy to następne uruchomienie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NewInstallation();
        started.clear();
        c.prepare();
        upd::StartOptions() = {.Silent = true, .Start = c.start};
        vcl::Application().SetSilent(true);
        EXPECT_EQ(upd::RunSilently(), c.code);
        upd::SetMoveHook({});
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(started, c.start ? std::vector<std::string>{install + "Quorvel.exe"}
                                   : std::vector<std::string>{});
        EXPECT_EQ(LastRun(log).back(),
                  "Wynik: " + std::string(c.outcome) + " (kod " + std::to_string(c.code) + ")");
    }
}

// Updates signed by the vendor, with the keys the installation trusts in the
// registry value UpdateKey.
namespace {

class UpdaterSignatureTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        WriteFile(system + "Config\\Version.ini", "[version]\r\nthis=4\r\nThisText=4.0.0.0\r\n");
    }
    static void SetKeys(const std::string& value) {
        rtl::TRegistry r;
        r.SetRootKey(rtl::TRootKey::LocalMachine);
        r.SetView32(true);
        r.OpenKey("Software\\Quorvel", true);
        r.WriteString("UpdateKey", value);
    }
    static std::string Public(const rtl::TP256Key& key) {
        return upd::Base64Encode(key.PublicKey());
    }
    // An update as mkupdate --sign makes it: the file list inside the archive,
    // Update.sig beside.
    void PlaceSigned(const rtl::TP256Key& key,
                     const std::string& control = "[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n") {
        PlaceUpdate({Entry("a.txt", "new A", 0),
                     Entry("Files.ini", "[a.txt]\r\nMoveTo=Data\\a.txt\r\n", 0)},
                    "", control);
        Sign(key);
    }
    void Sign(const rtl::TP256Key& key) {
        const std::string lines =
            upd::SignedLines(rtl::TSha256::Of(ReadFile(update + "ControlFile.ini")),
                             rtl::TSha256::Of(ReadFile(update + "Update.dat")));
        WriteFile(update + "Update.sig",
                  upd::SignatureFile(lines, key.Sign(rtl::TSha256::Of(lines))));
    }
    void ExpectInstalled(const TmainForm& f) {
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(RunLines(f).back(), "Aktualizowanie zakńczone.");
        EXPECT_EQ(ReadFile(install + "Data\\a.txt"), "new A");
        EXPECT_EQ(Record("ThisText"), "4.1.0.0");
        EXPECT_TRUE(UpdateFolder().empty());
        EXPECT_EQ(started.size(), 1u);
    }

    const rtl::TP256Key vendor = rtl::TP256Key::Generate();
    const rtl::TP256Key other = rtl::TP256Key::Generate();
    std::unique_ptr<rtl::TFileStream> holder; // another program's handle
};

void FlipByte(const std::string& path, size_t from_end) {
    std::string bytes = ReadFile(path);
    bytes[bytes.size() - 1 - from_end] ^= 0x01;
    WriteFile(path, bytes);
}

} // namespace

TEST_F(UpdaterSignatureTest, SignedUpdateIsInstalledUnderAnyTrustedKey) {
    for (const std::string& keys : {Public(vendor), Public(other) + ";" + Public(vendor),
                                    " " + Public(other) + "  " + Public(vendor) + " ;"}) {
        SCOPED_TRACE(keys);
        Reset();
        NewInstallation();
        started.clear();
        WriteFile(system + "Config\\Version.ini", "[version]\r\nthis=4\r\n");
        SetKeys(keys);
        PlaceSigned(vendor);
        TmainForm& f = Run();
        ExpectInstalled(f);
        EXPECT_EQ(RunLines(f), (std::vector<std::string>{
                                   "Wypakowywanie danych...",
                                   "Analiza plików...",
                                   "Sprawdzanie pliku...",
                                   "Przenoszenie pliku a.txt",
                                   "Zakończono przenoszenie...",
                                   "Zapisywanie informacji o aktualnej wersji...",
                                   "Usuwanie plików tymczasowych...",
                                   "Aktualizowanie zakńczone.",
                               }));
    }
}

TEST_F(UpdaterSignatureTest, TheSameOrAHigherVersionInEitherNotationIsInstalled) {
    struct {
        const char* installed; // "" : no version record
        const char* update;
    } cases[] = {{"4", "4.1"},    {"4,1", "4.1"}, {"4.1", "4,1"},
                 {"4,1", "4,10"}, {"", "4.1"},    {"x", "4.1"}};
    SetKeys(Public(vendor));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.update);
        Reset();
        NewInstallation();
        started.clear();
        if (*c.installed)
            WriteFile(system + "Config\\Version.ini",
                      std::string("[version]\r\nthis=") + c.installed + "\r\n");
        PlaceSigned(vendor,
                    std::string("[version]\r\nthis=") + c.update + "\r\nThisText=4.1.0.0\r\n");
        ExpectInstalled(Run());
        EXPECT_EQ(Record("this"), "4,1");
    }
}

TEST_F(UpdaterSignatureTest, WithoutAKeyUnsignedAndSignedUpdatesInstallAsBefore) {
    for (const char* keys : {"<none>", "", " ; "}) {
        for (int signedBy : {0, 1, 2}) { // unsigned, signed, a damaged Update.sig
            SCOPED_TRACE(std::string(keys) + " " + std::to_string(signedBy));
            Reset();
            NewInstallation();
            started.clear();
            const std::string path = dir.Path() + "\\Quorvel";
            SetRegistryPath(&path);
            if (std::string(keys) != "<none>") SetKeys(keys);
            PlaceSigned(vendor);
            if (signedBy == 0) rtl::RemoveFile(update + "Update.sig");
            if (signedBy == 2) WriteFile(update + "Update.sig", "QVSIG1\r\n");
            // What a signature would refuse: a lower version, a file beside.
            WriteFile(system + "Config\\Version.ini", "[version]\r\nthis=5\r\n");
            WriteFile(update + "readme.1st", "x");
            TmainForm& f = Run();
            EXPECT_TRUE(headless::MessageBoxes().empty());
            EXPECT_EQ(RunLines(f).back(), "Aktualizowanie zakńczone.");
            EXPECT_EQ(ReadFile(install + "Data\\a.txt"), "new A");
            EXPECT_EQ(UpdateFolder(), (std::map<std::string, std::string>{{"readme.1st", "x"}}));
        }
    }
}

TEST_F(UpdaterSignatureTest, AnythingButAValidSignatureChangesNothing) {
    const std::string bad = "plik Update.sig ma nieprawidłową postać";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string reason;
    } cases[] = {
        {"Update.dat changed", [this] { FlipByte(update + "Update.dat", 40); },
         "plik Update.dat różni się od podpisanego"},
        {"ControlFile.ini changed", [this] { FlipByte(update + "ControlFile.ini", 3); },
         "plik ControlFile.ini różni się od podpisanego"},
        {"a digest in Update.sig changed",
         [this] {
             std::string sig = ReadFile(update + "Update.sig");
             char& digit = sig[sig.find("Update.dat ") + 11];
             digit = digit == '0' ? '1' : '0';
             WriteFile(update + "Update.sig", sig);
         },
         "podpis nie pasuje do żadnego klucza producenta"},
        {"the signature changed",
         [this] {
             upd::TUpdateSignature sig;
             upd::ParseUpdateSignature(ReadFile(update + "Update.sig"), sig);
             sig.Signature.at(5) ^= 0x01;
             WriteFile(update + "Update.sig", upd::SignatureFile(sig.SignedLines, sig.Signature));
         },
         "podpis nie pasuje do żadnego klucza producenta"},
        {"signed by another key", [this] { Sign(other); },
         "podpis nie pasuje do żadnego klucza producenta"},
        {"Update.sig missing", [this] { rtl::RemoveFile(update + "Update.sig"); },
         "brak pliku Update.sig"},
        {"Update.sig empty", [this] { WriteFile(update + "Update.sig", ""); },
         "plik Update.sig jest pusty"},
        {"a line added",
         [this] { WriteFile(update + "Update.sig", ReadFile(update + "Update.sig") + "x\n"); },
         bad + " (oczekiwano 4 wierszy)"},
        {"CRLF line ends",
         [this] {
             std::string s, sig = ReadFile(update + "Update.sig");
             for (char c : sig)
                 s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             WriteFile(update + "Update.sig", s);
         },
         bad + " (wiersz 1)"},
        {"lines reordered",
         [this] {
             const std::string sig = ReadFile(update + "Update.sig");
             const size_t a = sig.find("ControlFile.ini"), b = sig.find("Update.dat"),
                          c = sig.find("sig ");
             WriteFile(update + "Update.sig", sig.substr(0, a) + sig.substr(b, c - b) +
                                                  sig.substr(a, b - a) + sig.substr(c));
         },
         bad + " (wiersz 2)"},
        {"a Files.ini beside",
         [this] { WriteFile(update + "Files.ini", "[a.txt]\r\nMoveTo=Quorvel.exe\r\n"); },
         "w folderze aktualizacji są inne pliki: Files.ini"},
        {"a folder beside", [this] { rtl::ForceDirectories(update + "sub"); },
         "w folderze aktualizacji są inne pliki: sub"},
        {"a lower version",
         [this] { WriteFile(system + "Config\\Version.ini", "[version]\r\nthis=4,2\r\n"); },
         "wersja aktualizacji (4,1) jest niższa od zainstalowanej (4,2)"},
        {"a damaged key", [this] { SetKeys(Public(vendor) + ";AAAA"); },
         "klucz producenta nr 2 w rejestrze (UpdateKey) jest nieprawidłowy"},
        {"Update.dat held by another program",
         [this] {
             holder = std::make_unique<rtl::TFileStream>(
                 update + "Update.dat", rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
         },
         "nie można zablokować pliku Update.dat (plik jest używany przez inny program)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NewInstallation();
        WriteFile(system + "Config\\Version.ini", "[version]\r\nthis=4\r\n");
        SetKeys(Public(vendor));
        PlaceSigned(vendor);
        c.spoil();
        const auto before = InstallState();
        const auto waiting = UpdateFolder();
        TmainForm& f = Run();
        holder.reset();
        ExpectError("Aktualizacja nie ma ważnego podpisu producenta: " + c.reason +
                    ". Niczego nie zmieniono.");
        EXPECT_EQ(f.ExitCode(), upd::exRefused);
        EXPECT_EQ(RunLines(f), std::vector<std::string>{"Wypakowywanie danych..."});
        EXPECT_EQ(InstallState(), before);
        EXPECT_EQ(UpdateFolder(), waiting);
    }
}

TEST_F(UpdaterSignatureTest, CheckedFilesStayLockedAndAFailedRunLeavesOnlyTheUpdate) {
    SetKeys(Public(vendor));
    // Files.ini sends the file onto a folder: the plan fails after extraction.
    PlaceUpdate({Entry("a.txt", "new A", 0), Entry("Files.ini", "[a.txt]\r\nMoveTo=Data\r\n", 0)},
                "", "[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n");
    Sign(vendor);
    const auto waiting = UpdateFolder();
    std::vector<std::string> writable;
    // Whenever the run renames, nobody may write the checked files.
    upd::SetMoveHook([&](const std::string&, const std::string&) -> unsigned long {
        for (const char* name : {"Update.dat", "ControlFile.ini", "Update.sig"}) {
            try {
                rtl::TFileStream w(update + name, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
                writable.push_back(name);
            } catch (const rtl::Exception&) {
            }
        }
        return 0;
    });
    Run();
    ExpectError("Nie udało się przenieść plików: a.txt (w miejscu docelowym jest folder). "
                "Zainstalowane pliki nie zostały zmienione.");
    // What came out of the archive is gone again, so the update can be offered again.
    EXPECT_EQ(UpdateFolder(), waiting);

    Reset();
    NewInstallation();
    started.clear();
    PlaceSigned(vendor);
    ExpectInstalled(Run());
    EXPECT_TRUE(writable.empty()) << writable.front();
}

// A signed run cut short after a.txt was moved in: the next start undoes it,
// and what the undo put back beside the update goes, so that the signed
// update is not refused for it and installs.
TEST_F(UpdaterSignatureTest, InterruptedSignedRunCanBeInstalledAgain) {
    SetKeys(Public(vendor));
    WriteFile(install + "Data\\a.txt", "old A");
    PlaceSigned(vendor);
    const auto waiting = UpdateFolder();
    const std::string backup = system + "UpdateBackup\\";
    rtl::ForceDirectories(backup);
    ASSERT_TRUE(rtl::RenameFile(install + "Data\\a.txt", backup + "1"));
    WriteFile(install + "Data\\a.txt", "new A");
    WriteFile(update + "Files.ini", "[a.txt]\r\nMoveTo=Data\\a.txt\r\n");
    WriteFile(upd::TUpdateTransaction::JournalName(backup),
              "QVJ1\nB\t1\tData\\a.txt\nM\ta.txt\tData\\a.txt\n");

    TmainForm& f = Start();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(f.lista->Lines().Items().back(),
              "Przerwana aktualizacja została wycofana. Przywrócono poprzednią wersję.");
    EXPECT_EQ(ReadFile(install + "Data\\a.txt"), "old A");
    EXPECT_EQ(UpdateFolder(), waiting);
    f.Button1->Click();
    ExpectInstalled(f);
}

// --- one update at a time: a second copy never touches a run that is alive ---

namespace {

const char* const AnotherRun =
    "Trwa już inna aktualizacja programu Quorvel. Spróbuj ponownie, gdy się zakończy.";

class UpdaterLockTest : public UpdaterTest {
protected:
    // Another copy's hold on the installation.
    void HoldElsewhere() {
        unsigned long error = 0;
        ASSERT_EQ(other.TryTake(install + upd::kLockName, error), rtl::TFileLock::TResult::Taken);
    }
    // Whether this process's run holds the installation now.
    bool RunHolds() {
        rtl::TFileLock probe;
        unsigned long error = 0;
        return probe.TryTake(install + upd::kLockName, error) == rtl::TFileLock::TResult::Busy;
    }
    // The other copy ends after Pauses pauses of this one's wait, having
    // done Meanwhile.
    void OtherEndsAfter(int Pauses, std::function<void()> Meanwhile = {}) {
        rtl::SetSleepHook([this, Pauses, Meanwhile, n = 0](unsigned ms) mutable {
            pauses.push_back(ms);
            if (++n == Pauses) {
                if (Meanwhile) Meanwhile();
                other.Release();
            }
        });
    }
    // The other copy installs the waiting update.
    void OtherInstalls() {
        WriteFile(install + "a.txt", "A");
        upd::RemoveUpdateFiles(update);
    }
    std::string Wait(const char* limit) {
        return "Trwa inna aktualizacja programu Quorvel; czekanie na jej zakończenie (najwyżej " +
               std::string(limit) + ")...";
    }

    rtl::TFileLock other;
};

} // namespace

// Started while another copy installs, a window waits a moment for it, then
// says so and ends: no recovery of the other's live journal, no extraction.
TEST_F(UpdaterLockTest, WindowStartedDuringAnotherRunEndsWithoutTouchingIt) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    rtl::ForceDirectories(system + "UpdateBackup");
    WriteFile(upd::TUpdateTransaction::JournalName(system + "UpdateBackup\\"), "QVJ1\n");
    const auto before = InstallState();
    const auto waiting = UpdateFolder();
    HoldElsewhere();
    Start();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text, AnotherRun);
    EXPECT_EQ(headless::MessageBoxes()[0].caption, "STOP");
    EXPECT_EQ(headless::TerminateRequests(), 1);
    EXPECT_EQ(Sum(pauses), upd::kWindowLockWaitMs);
    EXPECT_EQ(InstallState(), before);
    EXPECT_EQ(UpdateFolder(), waiting);
    Reset();
    const auto run = LastRun(system + "Updater.log");
    ASSERT_EQ(run.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(run.begin() + 4, run.end()),
              (std::vector<std::string>{Wait("3 s"), AnotherRun,
                                        "Wynik: trwa inna aktualizacja, niczego nie zmieniono; "
                                        "spróbuj ponownie później (kod 1618)"}));
}

// A window holds nothing while it waits for its button, takes the
// installation at the press and keeps it until the run ends; a press while
// another copy runs waits as long, says the same and changes nothing.
TEST_F(UpdaterLockTest, WindowHoldsTheInstallationOnlyWhileItsRunLasts) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    HoldElsewhere();
    OtherEndsAfter(10); // a copy that was just ending
    TmainForm& f = Start();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_TRUE(f.Ready());
    EXPECT_FALSE(RunHolds());

    HoldElsewhere();
    pauses.clear();
    const auto before = InstallState();
    const auto waiting = UpdateFolder();
    f.Button1->Click();
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text, AnotherRun);
    EXPECT_TRUE(f.Button1->Enabled());
    EXPECT_EQ(Sum(pauses), upd::kWindowLockWaitMs);
    EXPECT_EQ(InstallState(), before);
    EXPECT_EQ(UpdateFolder(), waiting);

    other.Release();
    bool heldDuringMoves = false;
    upd::SetMoveHook([&](const std::string&, const std::string&) {
        heldDuringMoves = RunHolds();
        return 0ul;
    });
    f.Button1->Click();
    EXPECT_TRUE(heldDuringMoves);
    EXPECT_EQ(ReadFile(install + "a.txt"), "A");
    EXPECT_EQ(f.ExitCode(), upd::exInstalled);
    EXPECT_FALSE(RunHolds());
}

// A window left open while another copy installed the update: its button
// finds the update gone, says so plainly and ends; nothing to do.
TEST_F(UpdaterLockTest, PressAfterAnotherCopyInstalledChangesNothing) {
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    TmainForm& f = Start();
    OtherInstalls();
    const auto before = InstallState();
    f.Button1->Click();
    const std::string gone = "Aktualizacja nie czeka już na instalację: w międzyczasie "
                             "zainstalowało ją lub usunęło inne uruchomienie programu. Niczego "
                             "nie zmieniono.";
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text, gone);
    EXPECT_EQ(headless::MessageBoxes()[0].caption, "STOP");
    EXPECT_EQ(headless::TerminateRequests(), 1);
    EXPECT_EQ(RunLines(f), std::vector<std::string>{gone});
    EXPECT_EQ(InstallState(), before);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(f.ExitCode(), upd::exNothingToDo);
    Reset();
    EXPECT_EQ(LastRun(system + "Updater.log").back(),
              "Wynik: brak aktualizacji, nic do zrobienia (kod 1)");
}

// Without a window a copy waits up to 10 minutes for the other run, then
// runs as usual, and holds the installation from its start to its end.
TEST_F(UpdaterLockTest, SilentCopyWaitsForTheOtherRun) {
    const std::string log = system + "Updater.log";
    struct Case {
        const char* what;
        int endsAfter; // pauses; 0: never
        bool installs; // the other copy installs the update
        int code;
        std::vector<std::string> lines; // after the window's first lines
    } cases[] = {
        {"the other installs",
         10,
         true,
         1,
         {Wait("10 minut"), "Inna aktualizacja zakończyła się.", "Brak plików aktulizacyjnych!",
          "Wynik: brak aktualizacji, nic do zrobienia (kod 1)"}},
        {"the other fails", 10, false, 0, {}},
        {"the other never ends",
         0,
         false,
         1618,
         {Wait("10 minut"), AnotherRun,
          "Wynik: trwa inna aktualizacja, niczego nie zmieniono; spróbuj ponownie później (kod "
          "1618)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NewInstallation();
        pauses.clear();
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        HoldElsewhere();
        if (c.endsAfter)
            OtherEndsAfter(c.endsAfter,
                           c.installs ? [this] { OtherInstalls(); } : std::function<void()>{});
        const auto waiting = UpdateFolder();
        bool heldDuringMoves = false;
        upd::SetMoveHook([&](const std::string&, const std::string&) {
            heldDuringMoves = RunHolds();
            return 0ul;
        });
        upd::StartOptions() = {.Silent = true};
        vcl::Application().SetSilent(true);
        EXPECT_EQ(upd::RunSilently(), c.code);
        upd::SetMoveHook({});
        other.Release();
        EXPECT_TRUE(headless::MessageBoxes().empty());
        // Only the wait pauses.
        EXPECT_EQ(Sum(pauses), c.endsAfter ? c.endsAfter * 50u : upd::kSilentLockWaitMs);
        const auto run = LastRun(log);
        if (c.code == 0) {
            EXPECT_TRUE(heldDuringMoves);
            EXPECT_EQ(ReadFile(install + "a.txt"), "A");
            EXPECT_EQ(run[5], "Inna aktualizacja zakończyła się.");
            EXPECT_EQ(run.back(), "Wynik: zainstalowano aktualizację (kod 0)");
            continue;
        }
        ASSERT_GE(run.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(run.begin() + 4, run.end()), c.lines);
        if (c.code == upd::exBusy) {
            EXPECT_EQ(UpdateFolder(), waiting);
            EXPECT_FALSE(rtl::FileExists(install + "a.txt"));
        }
    }
}

// --- deployment at fleet scale: the administrator's log, a log that survives
// power loss, the failing file named, 1618 to retry ---

namespace {

// The run log's lines of a file, each with its line break, as written.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        const size_t lf = bytes.find('\n', at);
        const size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        lines.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A log that no power loss damaged: no NUL byte, every line a whole record.
void ExpectWholeLog(const std::string& bytes) {
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    for (const auto& line : LinesOf(bytes)) {
        EXPECT_TRUE(line.ends_with("\r\n")) << line;
        EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[10] == 'T') << line;
    }
}

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // The C runtime's copy and the process's own (which the program reads).
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

} // namespace

// The switches as Windows hands them over (CommandLineToArgvW), /log with
// its quotes, blanks and relative paths.
TEST(StartSwitches, AdministratorsLogAsWindowsPassesIt) {
    const std::string here = rtl::FullPathName(".");
    const std::string parent = here.substr(0, here.find_last_of("\\/"));
    const std::string needsName = "Przełącznik /log wymaga nazwy pliku";
    struct Case {
        const char* line;
        std::string log; // with "<here>" or "<parent>" for the current folder
        bool silent;
        std::string mistake; // its start; empty: none
    } cases[] = {
        {R"(Updater.exe /silent /log="C:\logs\q u.log")", R"(C:\logs\q u.log)", true, ""},
        {R"("C:\Program Files (x86)\Quorvel\Updater.exe" /SILENT /LOG="C:\logs\q u.log")",
         R"(C:\logs\q u.log)", true, ""},
        {R"(Updater.exe "/log=C:\logs\q u.log")", R"(C:\logs\q u.log)", false, ""},
        {R"(Updater.exe -Log=C:\logs\q.log /silent)", R"(C:\logs\q.log)", true, ""},
        {R"(Updater.exe /silent /log="\\server\share\logs\pc 1.log")",
         R"(\\server\share\logs\pc 1.log)", true, ""},
        {R"(Updater.exe /silent /log="logs\q u.log")", R"(<here>\logs\q u.log)", true, ""},
        {R"(Updater.exe /silent /log=q.log)", R"(<here>\q.log)", true, ""},
        {R"(Updater.exe /silent /log="..\q u.log")", R"(<parent>\q u.log)", true, ""},
        {R"(Updater.exe /silent /log=)", "", true, needsName},
        {R"(Updater.exe /silent /log="")", "", true, needsName},
        {R"(Updater.exe /silent /log)", "", true, needsName},
        {R"(Updater.exe /silent /log = C:\q.log)", "", true, needsName},
        {R"(Updater.exe /silent /log="C:\logs\")", "", true,
         R"(Nazwa pliku dziennika zawiera cudzysłów: C:\logs")"},
        {R"(Updater.exe /log=a.log /log=b.log)", "<here>\\a.log", false,
         "Przełącznik /log podano więcej niż raz"},
        {R"(Updater.exe /silent /logfile=x.log)", "", true, "Nieznany przełącznik: /logfile=x.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto args = qvtest::SplitCommandLine(c.line);
        args.erase(args.begin());
        const auto o = upd::ParseStartOptions(args);
        std::string log = c.log;
        if (log.starts_with("<here>")) log = here + log.substr(6);
        if (log.starts_with("<parent>")) log = parent + log.substr(8);
        EXPECT_EQ(rtl::NativePath(o.LogFile), rtl::NativePath(log));
        EXPECT_EQ(o.Silent, c.silent);
        if (c.mistake.empty())
            EXPECT_EQ(o.Mistake, "");
        else
            EXPECT_TRUE(o.Mistake.starts_with(c.mistake)) << o.Mistake;
    }
}

// The administrator's log gets every line of the run as the installation's
// log does, in a folder made for it; the window or the silent run goes on
// as always.
TEST_F(UpdaterTest, AdministratorsLogTakesEveryLineOfTheRun) {
    const std::string file = dir / "Logs\\Deploy\\q u.log";
    const std::string log = system + "Updater.log";
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "window");
        Reset();
        NewInstallation();
        rtl::RemoveFile(log);
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        upd::StartOptions() = {.Silent = silent, .LogFile = file};
        vcl::Application().SetSilent(silent);
        ASSERT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), -1);
        EXPECT_TRUE(rtl::FileExists(file));
        if (silent) {
            EXPECT_EQ(upd::RunSilently(), upd::exInstalled);
        } else {
            EXPECT_EQ(Run().ExitCode(), upd::exInstalled);
            Reset();
        }
        EXPECT_EQ(ReadFile(install + "a.txt"), "A");
        auto mine = LastRun(file), theirs = LastRun(log);
        ASSERT_GE(mine.size(), 3u);
        EXPECT_EQ(mine[0], theirs[0] + "; instalacja: " + install);
        EXPECT_EQ(std::vector<std::string>(mine.begin() + 1, mine.end()),
                  std::vector<std::string>(theirs.begin() + 1, theirs.end()));
        EXPECT_EQ(mine.back(), "Wynik: zainstalowano aktualizację (kod 0)");
    }
    // The next run appends.
    upd::StartOptions() = {.Silent = true, .LogFile = file};
    vcl::Application().SetSilent(true);
    ASSERT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), -1);
    EXPECT_EQ(upd::RunSilently(), upd::exNothingToDo);
    EXPECT_EQ(LastRun(file).back(), "Wynik: brak aktualizacji, nic do zrobienia (kod 1)");
    const std::string bytes = ReadFile(file);
    ExpectWholeLog(bytes);
    size_t headers = 0;
    for (const auto& line : LinesOf(bytes))
        headers += line.find("\t=== Updater ") != std::string::npos;
    EXPECT_EQ(headers, 3u);
}

// A log file that cannot be written ends the start with 5 before anything
// changes; the reason goes to the installation's log without a window, to a
// box with one.
TEST_F(UpdaterTest, AdministratorsLogThatCannotBeWrittenChangesNothing) {
    const std::string log = system + "Updater.log";
    WriteFile(dir / "plain", "not a folder");
    rtl::ForceDirectories(dir / "folder.log");
    const std::string foreign = std::string("MZ\x90\0\3\0\0\0", 8) + "program";
    WriteFile(dir / "foreign.log", foreign);
    const unsigned long noFolder = [&] {
        EXPECT_FALSE(rtl::AppendFileShared(dir / "plain\\q.log", "x"));
        return rtl::LastSystemError();
    }();
    struct Case {
        std::string file;
        std::string reason;
        unsigned long code;
    } cases[] = {
        {dir / "folder.log", "to jest folder", 0},
        {dir / "plain\\q.log", "(" + upd::FailureReason(noFolder) + ")", noFolder},
        {dir / "foreign.log", "plik nie jest dziennikiem programu aktualizującego", 0},
    };
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    const auto before = InstallState();
    const auto waiting = UpdateFolder();
    for (const auto& c : cases) {
        for (int route = 0; route < 3; ++route) { // silent, window, elevated copy with a window
            SCOPED_TRACE(c.file + " " + std::to_string(route));
            Reset();
            rtl::RemoveFile(log);
            upd::StartOptions() = {
                .ElevatedCopy = route == 2, .Silent = route == 0, .LogFile = c.file};
            vcl::Application().SetSilent(route == 0);
            EXPECT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), upd::exWrongUse);
            const std::string reason = "Nie można zapisywać dziennika " + c.file;
            if (route == 0) {
                EXPECT_TRUE(headless::MessageBoxes().empty());
            } else {
                ASSERT_EQ(headless::MessageBoxes().size(), 1u);
                EXPECT_TRUE(headless::MessageBoxes()[0].text.starts_with(reason))
                    << headless::MessageBoxes()[0].text;
                EXPECT_TRUE(headless::MessageBoxes()[0].text.ends_with(". Niczego nie zmieniono."));
                EXPECT_EQ(headless::MessageBoxes()[0].flags, 0x10u);
            }
            if (route == 1) {
                EXPECT_FALSE(rtl::FileExists(log));
            } else {
                const auto run = LastRun(log);
                ASSERT_EQ(run.size(), 3u);
                EXPECT_TRUE(run[1].starts_with("Błąd: " + c.file + ": " + reason)) << run[1];
                EXPECT_NE(run[1].find(c.reason), std::string::npos) << run[1];
                if (c.code) {
                    EXPECT_TRUE(run[1].ends_with("[błąd systemu " + std::to_string(c.code) + ": " +
                                                 rtl::SystemErrorText(c.code) + "]"));
                }
                EXPECT_EQ(run[2], "Wynik: błędne wywołanie (przełącznik lub plik dziennika), "
                                  "niczego nie zmieniono (kod 5)");
            }
            EXPECT_EQ(InstallState(), before);
            EXPECT_EQ(UpdateFolder(), waiting);
        }
    }
    EXPECT_EQ(ReadFile(dir / "foreign.log"), foreign);
    EXPECT_TRUE(rtl::DirectoryExists(dir / "folder.log"));

    // A wrong switch without a window is logged too; /? shows the help.
    Reset();
    upd::StartOptions() = upd::ParseStartOptions({"/silent", "/bogus"});
    vcl::Application().SetSilent(true);
    EXPECT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), upd::exWrongUse);
    EXPECT_EQ(LastRun(log)[1], "Błąd: Updater.exe: Nieznany przełącznik: /bogus");
    Reset();
    upd::StartOptions() = upd::ParseStartOptions({"/?"});
    vcl::Application().SetSilent(false);
    EXPECT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), 0);
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    const std::string help = headless::MessageBoxes()[0].text;
    EXPECT_EQ(help, upd::HelpText());
    // Every exit code the program can give is in the help, once, with its words.
    for (const auto& row : upd::kOutcomes) {
        const std::string said = " " + std::to_string(row.Code) + " ";
        const size_t at = help.find(said, help.find("Kody wyjścia:"));
        ASSERT_NE(at, std::string::npos) << row.Code;
        EXPECT_EQ(help.find(said, at + 1), std::string::npos) << row.Code;
        if (*row.HelpText) {
            EXPECT_EQ(help.compare(at + said.size(), strlen(row.HelpText), row.HelpText), 0);
        }
    }
}

// The elevated copy gets the log's full path as an argument, quoted as
// Windows splits it again, writes there itself, and its outcome is read
// whole.
TEST_F(UpdaterTest, ElevatedCopyWritesTheAdministratorsLogItWasGiven) {
    const std::string file = dir / "Logi wdrożeń\\q u.log";
    upd::StartOptions() = {.Silent = true, .LogFile = file};
    ASSERT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), -1);
    unsigned long copyPid = 0;
    rtl::SetProcessHooks(
        {.RunElevated = [&](const std::string& program, const std::string& parameters) {
            auto args = qvtest::SplitCommandLine(rtl::QuoteArgument(program) + " " + parameters);
            EXPECT_EQ(args[0], program);
            args.erase(args.begin());
            EXPECT_EQ(args, (std::vector<std::string>{"/elevated", "/silent", "/log=" + file}));
            // The copy, as it starts: its own options, its own log.
            const auto mine = upd::StartOptions();
            upd::StartOptions() = upd::ParseStartOptions(args);
            upd::TRunLog::HandOutcomes(upd::StartOptions().ElevatedCopy);
            EXPECT_EQ(upd::StartOptions().LogFile, file);
            EXPECT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), -1);
            upd::TRunLog copy;
            copy.Open(install);
            copy.Line("Trwa inna aktualizacja programu Quorvel; czekanie...");
            copy.Outcome(upd::TOutcome::Busy);
            upd::TRunLog::HandOutcomes(false);
            upd::StartOptions() = mine;
            copyPid = rtl::ProcessId();
            return rtl::TElevatedRun{rtl::TElevation::Ended, 1618, 0, copyPid};
        }});
    EXPECT_EQ(upd::RunElevatedCopy(install), upd::exBusy);
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(LastRun(file).back(),
              "Wynik: trwa inna aktualizacja, niczego nie zmieniono; spróbuj ponownie później "
              "(kod 1618)");
}

// Power loss: a log whose tail came back as NUL bytes or a line cut short is
// read back by its whole records only, and the next start cuts it back to
// them before it appends, CR LF or LF alike.
TEST_F(UpdaterTest, DamagedRunLogsAreReadBackAndCutToTheirWholeRecords) {
    const std::string log = system + "Updater.log";
    const std::string self = std::to_string(rtl::ProcessId());
    const std::string nuls(300, '\0');
    for (const std::string eol : {"\r\n", "\n"}) {
        auto rec = [&](const std::string& pid, const std::string& text) {
            return "2026-12-16T12:14:11.618+01:00\t" + pid + "\t" + text + eol;
        };
        const std::string header = rec("4120", "=== Updater 1.0.0.0; użytkownik: anna");
        const std::string moving = rec("4120", "Przenoszenie pliku a.txt");
        // An earlier run of a process with this process's id.
        const std::string earlier = rec(self, "Wynik: brak aktualizacji, nic do zrobienia (kod 1)");
        const std::string busy =
            rec("4121", "Wynik: trwa inna aktualizacja, niczego nie zmieniono (kod 1618)");
        const std::string torn = "2026-12-16T12:14:11.625+01:00\t4120\tWynik: zainstalowano (ko";
        struct Case {
            const char* what;
            std::string bytes, kept; // what stays of it
            size_t whole;            // where its whole records end
        } cases[] = {
            {"whole", header + earlier + busy, header + earlier + busy,
             (header + earlier + busy).size()},
            {"NUL bytes at the end", header + earlier + busy + nuls, header + earlier + busy,
             (header + earlier + busy).size()},
            {"the last line cut short", header + earlier + torn, header + earlier,
             (header + earlier).size()},
            {"cut short, then NUL bytes", header + earlier + torn + nuls, header + earlier,
             (header + earlier).size()},
            {"a lost page, then whole records", header + earlier + nuls + moving + busy,
             header + earlier + moving + busy, (header + earlier).size()},
            {"a lost page, then the rest of a line",
             header + earlier + nuls + "pliku b.txt" + eol + busy, header + earlier + busy,
             (header + earlier).size()},
            {"a line whose end was lost", header + earlier + torn + std::string(3, '\0') + busy,
             header + earlier + busy, (header + earlier).size()},
            {"an outcome cut short",
             header + earlier + busy.substr(0, busy.size() - eol.size() - 1), header + earlier,
             (header + earlier).size()},
            {"NUL bytes only", nuls + nuls, "", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + (" " + std::to_string(eol.size())));
            Reset();
            rtl::RemoveFile(log + ".1");
            WriteFile(log, c.bytes);
            EXPECT_EQ(upd::TRunLog::EndOf(log), c.whole);
            // The next start cuts first, then appends.
            upd::TRunLog next;
            next.Open(install);
            next.Outcome(upd::TOutcome::Busy);
            const std::string after = ReadFile(log);
            EXPECT_EQ(after.substr(0, c.kept.size()), c.kept);
            ExpectWholeLog(after.substr(c.kept.size()));
            EXPECT_EQ(after.find('\0'), std::string::npos);
            EXPECT_TRUE(after.ends_with("\tWynik: trwa inna aktualizacja, niczego nie zmieniono; "
                                        "spróbuj ponownie później (kod 1618)\r\n"));
        }
    }

    // Past 1 MiB: cut, then moved aside whole.
    Reset();
    std::string big;
    while (big.size() <= (1u << 20))
        big += "2026-12-16T12:14:11.618+01:00\t7\tPrzenoszenie pliku a.txt\r\n";
    WriteFile(log, big + std::string(4096, '\0'));
    const size_t from = upd::TRunLog::EndOf(log);
    EXPECT_EQ(from, big.size());
    {
        // A run's log keeps its file open until the run ends.
        upd::TRunLog next;
        next.Open(install);
        next.Outcome(upd::TOutcome::Installed);
    }
    EXPECT_EQ(ReadFile(log + ".1"), big);
    EXPECT_TRUE(ReadFile(log).ends_with("\tWynik: zainstalowano aktualizację (kod 0)\r\n"));

    // A file that is no run log is never cut.
    const std::string other = std::string("MZ\x90\0\0\0", 6) + "data";
    WriteFile(log, other);
    upd::TRunLog().Open(install);
    EXPECT_EQ(ReadFile(log).substr(0, other.size()), other);
}

// An elevated copy's outcome as its first copy reads it back, after a power
// loss too: only whole records count, the rest of a record whose start was
// lost never does, and the next copy's record is read whatever came before.
TEST_F(UpdaterTest, HandedOutcomesAreReadFromWholeRecordsOnly) {
    const std::string file = install + upd::kHandedOutcomeName;
    const std::string self = std::to_string(rtl::ProcessId());
    const std::string nuls(300, '\0');
    {
        const std::string eol = "\r\n";
        auto rec = [&](const std::string& pid, int code) {
            return "\n" + pid + " " + std::to_string(code) + eol;
        };
        const std::string earlier = rec(self, 1), busy = rec("4121", 1618), other = rec("4120", 0);
        struct Case {
            const char* what;
            std::string bytes;
            int busy, self; // what processes 4121 and this one handed over
        } cases[] = {
            {"whole", earlier + busy, 1618, 1},
            {"NUL bytes at the end", earlier + busy + nuls, 1618, 1},
            {"the last record cut short", earlier + "\n4121 1618", -1, 1},
            {"a record without its CR", earlier + "\n4121 1618\n", -1, 1},
            {"a record whose end was lost", earlier + "\n4121 16" + std::string(3, '\0') + other,
             -1, 1},
            {"a lost page, then whole records", earlier + nuls + other + busy, 1618, 1},
            {"a lost page, then the rest of a record", nuls + "21 1618" + eol + earlier, -1, 1},
            {"NUL bytes only", nuls, -1, -1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            rtl::RemoveFile(install + upd::kOldHandedOutcomeName);
            WriteFile(file, c.bytes);
            EXPECT_EQ(upd::TRunLog::HandedOutcome(install, 4121, 0), c.busy);
            EXPECT_EQ(upd::TRunLog::HandedOutcome(install, rtl::ProcessId(), 0), c.self);
            EXPECT_EQ(upd::TRunLog::HandedOutcome(install, 21, 0), -1);
            const size_t from = upd::TRunLog::HandedEnd(install);
            EXPECT_EQ(from, c.bytes.size());
            upd::TRunLog::HandOutcomes(true);
            {
                upd::TRunLog next;
                next.Open(install);
                next.Outcome(upd::TOutcome::Busy);
            }
            upd::TRunLog::HandOutcomes(false);
            EXPECT_EQ(upd::TRunLog::HandedOutcome(install, rtl::ProcessId(), from), upd::exBusy);
            EXPECT_EQ(upd::TRunLog::HandedOutcome(install, 4121, 0), c.busy);
        }
    }

    // Only an elevated copy hands its outcome over.
    rtl::RemoveFile(file);
    {
        upd::TRunLog run;
        run.Open(install);
        run.Outcome(upd::TOutcome::Installed);
    }
    EXPECT_FALSE(rtl::FileExists(file));
}

// One flush a run, at its outcome; a failed run also flushes its first
// failure line, which the undo follows. The administrator's log likewise.
TEST_F(UpdaterTest, RunLogIsForcedToTheDiskAtTheOutcomeAndTheFirstFailure) {
    const std::string log = system + "Updater.log", file = dir / "q.log";
    std::vector<std::string> flushes;
    upd::SetRunLogFlushHook([&](const std::string& f) {
        // What is flushed is the file as it stands: its last line written.
        flushes.push_back(f + " " + LinesOf(ReadFile(f)).back().substr(30));
    });
    const std::string id = std::to_string(rtl::ProcessId()) + "\t";
    upd::StartOptions() = {.Silent = true, .LogFile = file};
    vcl::Application().SetSilent(true);
    ASSERT_EQ(upd::EndBeforeWork(upd::StartOptions(), install), -1);
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    EXPECT_EQ(upd::RunSilently(), upd::exInstalled);
    const std::string installed = id + "Wynik: zainstalowano aktualizację (kod 0)\r\n";
    EXPECT_EQ(flushes, (std::vector<std::string>{log + " " + installed, file + " " + installed}));

    Reset();
    flushes.clear();
    WriteFile(install + "a.txt", "old A");
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n", "[version]\r\nthis=5\r\n");
    upd::SetMoveHook([](const std::string& from, const std::string&) {
        return from.find("UpdateFiles") != std::string::npos ? 5ul : 0ul;
    });
    EXPECT_EQ(upd::RunSilently(), upd::exFailedUndone);
    upd::SetMoveHook({});
    ASSERT_EQ(flushes.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_NE(flushes[i].find("\tBłąd: a.txt: Nie udało się przenieść pliku a.txt"),
                  std::string::npos)
            << flushes[i];
        EXPECT_NE(flushes[i + 2].find("\tWynik: niepowodzenie, przywrócono poprzednią wersję"),
                  std::string::npos)
            << flushes[i + 2];
    }
}

// Every failure line names the file it concerns, the archive's own failures
// included; the window's box says what it always said.
TEST_F(UpdaterTest, FailureLinesNameTheFileTheyConcern) {
    const std::string log = system + "Updater.log";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string failure; // the first failure line
        std::string box;
        bool atStart = false; // the window's start meets it, before the button
    } cases[] = {
        {"damaged archive",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
             FlipArchiveByte(update);
         },
         "Błąd: Update.dat: The archive appears to be corrupted.",
         "The archive appears to be corrupted."},
        {"Files.ini", [&] { PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=Data\r\n"); },
         "Błąd: Files.ini: Nie udało się przenieść plików: a.txt (",
         "Nie udało się przenieść plików: a.txt ("},
        {"version record",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
             qvtest::RemoveTree(system + "Config");
         },
         "Błąd: System\\Config\\Version.ini: Unable to write to ", "Unable to write to "},
        {"a file not replaced",
         [&] {
             WriteFile(install + "Data\\b.txt", "old B");
             PlaceUpdate({Entry("b.txt", "B", 1)}, "[b.txt]\r\nMoveTo=Data\\b.txt\r\n");
             upd::SetMoveHook([this](const std::string& from, const std::string&) {
                 return from == install + "Data\\b.txt" ? 5ul : 0ul;
             });
         },
         "Błąd: Data\\b.txt: Nie udało się zastąpić pliku Data\\b.txt (",
         "Nie udało się zastąpić pliku Data\\b.txt ("},
        {"a file in use",
         [&] {
             WriteFile(install + "Data\\b.txt", "old B");
             PlaceUpdate({Entry("b.txt", "B", 1)}, "[b.txt]\r\nMoveTo=Data\\b.txt\r\n");
             upd::SetProbeHook([this](const std::string& path) {
                 return path == install + "Data\\b.txt" ? rtl::SharingViolationCode() : 0ul;
             });
             rtl::SetRetryPauseHook([](unsigned) {});
         },
         "Błąd: Data\\b.txt: Plik Data\\b.txt jest używany", "Plik Data\\b.txt jest używany"},
        {"the journal",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
             WriteFile(system + "UpdateBackup", "not a folder");
         },
         "Błąd: System\\UpdateBackup\\Journal.txt: ", ""},
        {"the lock",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
             rtl::ForceDirectories(system + "Updater.lock");
         },
         "Błąd: System\\Updater.lock: Nie udało się zablokować instalacji",
         "Nie udało się zablokować instalacji", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NewInstallation();
        rtl::RemoveFile(log);
        c.prepare();
        if (c.atStart) {
            Start();
        } else {
            Run();
        }
        upd::SetMoveHook({});
        upd::SetProbeHook({});
        rtl::SetRetryPauseHook({});
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        EXPECT_TRUE(headless::MessageBoxes()[0].text.starts_with(c.box))
            << headless::MessageBoxes()[0].text;
        Reset();
        std::string first;
        for (const auto& line : LastRun(log))
            if (first.empty() && line.starts_with("Błąd: ")) first = line;
        EXPECT_TRUE(first.starts_with(c.failure)) << first;
    }
}

// A silent run's wait is 10 minutes; a test shortens it through the
// environment, never lengthens it, and the run ends with 1618.
TEST_F(UpdaterLockTest, SilentWaitShortenedForTestsEndsWith1618) {
    const char* const name = "QV_TEST_SILENT_WAIT_MS";
    EXPECT_EQ(upd::SilentLockWaitMs(), upd::kSilentLockWaitMs);
    for (const char* v : {"99999999", "x", "-5", ""}) {
        SetEnvironment(name, v);
        EXPECT_EQ(upd::SilentLockWaitMs(), upd::kSilentLockWaitMs) << v;
    }
    SetEnvironment(name, "2000");
    EXPECT_EQ(upd::SilentLockWaitMs(), 2000u);
    PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
    HoldElsewhere();
    upd::StartOptions() = {.Silent = true};
    vcl::Application().SetSilent(true);
    EXPECT_EQ(upd::RunSilently(), upd::exBusy);
    SetEnvironment(name, nullptr);
    other.Release();
    EXPECT_EQ(Sum(pauses), 2000u);
    const auto run = LastRun(system + "Updater.log");
    EXPECT_EQ(std::vector<std::string>(run.end() - 3, run.end()),
              (std::vector<std::string>{
                  Wait("2 s"), AnotherRun,
                  "Wynik: trwa inna aktualizacja, niczego nie zmieniono; spróbuj ponownie później "
                  "(kod 1618)"}));
}

namespace {

// A driver that writes down what the run reports, in order.
struct TRecordingSink : upd::TRunSink {
    std::vector<std::string> events;
    void Line(const std::string& Text) override { events.push_back(Text); }
    void Pause(unsigned Milliseconds) override {
        events.push_back("pause " + std::to_string(Milliseconds));
    }
    void HandleMessages() override { events.push_back("messages"); }
    void Installing() override { events.push_back("installing"); }
};

} // namespace

// The run reports its lines, pauses and message-handling points to whoever
// drives it, and the window shows exactly those: a good update and the
// lines each kind of failure adds.
TEST_F(UpdaterTest, RunReportsItsLinesPausesAndMessagesAsTheWindowShowsThem) {
    const std::vector<std::string> file = {"Sprawdzanie pliku...",       "messages",
                                           "Przenoszenie pliku a.txt",   "messages",
                                           "Zakończono przenoszenie...", "pause 100"};
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> extracted = {"installing", "Wypakowywanie danych...", "messages",
                                                "pause 150", "Analiza plików..."};
    const std::string undone = "Nie udało się przenieść pliku b.bin do b.bin (" +
                               upd::FailureReason(2) + "). Przywrócono poprzednią wersję.";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> events;
        const char* error; // the box's text; nullptr: installed
    } cases[] = {
        {"installed",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.bin", "B", 0)},
                         "[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.bin]\r\nMoveTo=b.bin\r\n");
         },
         then(then(then(extracted, file),
                   {"Sprawdzanie pliku...", "messages", "Przenoszenie pliku b.bin", "messages",
                    "Zakończono przenoszenie...", "pause 100"}),
              {"Zapisywanie informacji o aktualnej wersji...", "messages", "messages", "pause 100",
               "Usuwanie plików tymczasowych...", "messages", "pause 100",
               "Aktualizowanie zakńczone.", "pause 100", "messages"}),
         nullptr},
        {"damaged archive",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
             FlipArchiveByte(update);
         },
         {"installing", "Wypakowywanie danych..."},
         "The archive appears to be corrupted."},
        {"a file missing from the update",
         [&] { PlaceUpdate({Entry("a.txt", "A", 1)}, "[b.txt]\r\nMoveTo=b.txt\r\n"); }, extracted,
         "Nie udało się przenieść plików: b.txt (brak pliku w aktualizacji). Zainstalowane pliki "
         "nie zostały zmienione."},
        {"a move that fails, undone",
         [&] {
             PlaceUpdate({Entry("a.txt", "A", 1), Entry("b.bin", "B", 0)},
                         "[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.bin]\r\nMoveTo=b.bin\r\n");
             // A refusal that no retry waits out, on either system.
             upd::SetMoveHook([this](const std::string& from, const std::string&) {
                 return from == update + "b.bin" ? 2ul : 0ul;
             });
         },
         then(then(extracted, file),
              {"Sprawdzanie pliku...", "messages", "Przenoszenie pliku b.bin",
               "Nie udało się przenieść pliku b.bin", "Przywracanie poprzedniej wersji..."}),
         undone.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Driven by the recording sink.
        Reset();
        NewInstallation();
        c.prepare();
        TRecordingSink sink;
        std::string error;
        {
            zlb::TZLBArc2 archive(nullptr);
            upd::TUpdateRun run(sink, archive, {});
            ASSERT_EQ(run.Start({}), upd::TUpdateRun::TStart::Waiting);
            try {
                EXPECT_EQ(run.Install(), upd::TUpdateRun::TResult::Installed);
            } catch (const std::exception& e) {
                error = rtl::ShownText(e);
            }
        }
        upd::SetMoveHook({});
        EXPECT_EQ(sink.events, c.events);
        EXPECT_EQ(error, c.error ? c.error : "");
        EXPECT_TRUE(headless::MessageBoxes().empty());
        EXPECT_EQ(headless::ProcessMessagesCalls(), 0);

        // The same update through the window.
        Reset();
        NewInstallation();
        pauses.clear();
        started.clear();
        c.prepare();
        TmainForm& f = Run();
        upd::SetMoveHook({});
        std::vector<std::string> lines, paused;
        int messages = 0;
        for (const auto& e : sink.events) {
            if (e.starts_with("pause "))
                paused.push_back(e.substr(6));
            else if (e == "messages")
                ++messages;
            else if (e != "installing")
                lines.push_back(e);
        }
        EXPECT_EQ(RunLines(f), lines);
        std::vector<std::string> windowPauses;
        for (unsigned p : pauses)
            windowPauses.push_back(std::to_string(p));
        EXPECT_EQ(windowPauses, paused);
        EXPECT_EQ(headless::ProcessMessagesCalls(), messages);
        EXPECT_FALSE(f.Button1->Enabled());
        if (c.error)
            ExpectError(c.error);
        else
            EXPECT_EQ(headless::TerminateRequests(), 1);
    }
}

// A run without a window makes none: no form, no box, no message handling
// and no pause, whatever its outcome.
TEST_F(UpdaterTest, SilentRunNeedsNoWindow) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "good");
        Reset();
        NewInstallation();
        pauses.clear();
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        if (damaged) FlipArchiveByte(update);
        upd::StartOptions() = {.Silent = true};
        vcl::Application().SetSilent(true);
        EXPECT_EQ(upd::RunSilently(), damaged ? upd::exFailedUndone : upd::exInstalled);
        EXPECT_EQ(vcl::Application().MainForm(), nullptr);
        EXPECT_EQ(vcl::Application().ComponentCount(), 0);
        EXPECT_EQ(headless::ProcessMessagesCalls(), 0);
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(rtl::FileExists(install + "a.txt"), !damaged);
    }
}

// Without an install folder in the registry a run without a window fails
// with a code of its own, never "nothing to do", and says which value of
// which view it read: in the administrator's log, or else in the user's own.
TEST_F(UpdaterTest, SilentRunWithoutAnInstallFolderFailsWithItsOwnCode) {
    const std::string own = UserFolder() + "\\Quorvel\\Updater.log";
    const std::string file = dir / "Logs\\deploy.log";
    struct Case {
        const char* what;
        bool number; // the value is there, of another type
        bool adminLog;
    } cases[] = {
        {"no value", false, false}, {"no value, /log", false, true}, {"a number", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NewInstallation();
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        SetRegistryPath(nullptr, c.number);
        rtl::RemoveFile(own);
        rtl::RemoveFile(file);
        upd::StartOptions() = {.Silent = true, .LogFile = c.adminLog ? file : ""};
        vcl::Application().SetSilent(true);
        ASSERT_EQ(upd::EndBeforeWork(upd::StartOptions(), ""), -1);
        EXPECT_EQ(upd::RunSilently(), upd::exNoInstallation);
        EXPECT_EQ(upd::exNoInstallation, 1605);
        const auto run = LastRun(c.adminLog ? file : own);
        ASSERT_EQ(run.size(), 3u);
        EXPECT_TRUE(run[1].starts_with("Błąd: HKEY_LOCAL_MACHINE\\Software\\Quorvel\\Path: "))
            << run[1];
        EXPECT_NE(run[1].find(c.number ? "HKEY_LOCAL_MACHINE" : "nie ma wartości"),
                  std::string::npos)
            << run[1];
        EXPECT_NE(run[1].find("(odczytano 32-bitowy widok rejestru)"), std::string::npos) << run[1];
        EXPECT_EQ(run[2], "Wynik: niepowodzenie: rejestr nie wskazuje folderu instalacji, "
                          "niczego nie zmieniono (kod 1605)");
        // Only where it was asked for.
        if (c.adminLog) {
            EXPECT_FALSE(rtl::FileExists(own));
        }
        EXPECT_TRUE(UpdateFolder().count("Update.dat"));
        EXPECT_FALSE(rtl::FileExists(install + "a.txt"));
        unsigned long code = 0;
        upd::TRunLog::WriteAlsoTo("", code);
    }
}

// An installed update whose Quorvel does not start says so in the run log;
// the update stays installed.
TEST_F(UpdaterTest, QuorvelThatDoesNotStartIsLogged) {
    const std::string log = system + "Updater.log";
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "present" : "missing");
        Reset();
        NewInstallation();
        if (present) WriteFile(install + "Quorvel.exe", "MZ");
        PlaceUpdate({Entry("a.txt", "A", 1)}, "[a.txt]\r\nMoveTo=a.txt\r\n");
        rtl::SetShellOpenHook([](void*, const std::string&) { return false; });
        EXPECT_EQ(Run().ExitCode(), upd::exInstalled);
        Reset();
        const auto run = LastRun(log);
        ASSERT_GE(run.size(), 2u);
        const std::string exe = install + "Quorvel.exe";
        if (present)
            EXPECT_TRUE(run[run.size() - 2].starts_with(
                "Nie udało się uruchomić programu Quorvel (" + exe + "): "))
                << run[run.size() - 2];
        else
            EXPECT_EQ(run[run.size() - 2],
                      "Nie uruchomiono programu Quorvel: brak pliku " + exe + ".");
        EXPECT_EQ(run.back(), "Wynik: zainstalowano aktualizację (kod 0)");
    }
}

// Files carried as patches against the installed ones: every base is checked
// before anything changes, each result is made in the update folder and then
// installed like any other file, with the window's lines of a whole update.
TEST_F(UpdaterTest, PatchedFilesAreMadeFromCheckedBasesAndInstalledLikeOthers) {
    const std::string oldA = qvtest::Noise(30000, 7, true), oldB = "old B " + oldA;
    std::string newA = oldA, newB = oldB + " and more";
    newA[100] ^= 0x20;
    newA.insert(5000, "inserted");
    const std::string filesIni = "[a.txt]\r\nMoveTo=Data\\a.txt\r\n[b.bin]\r\nMoveTo=b.bin\r\n"
                                 "[c.txt]\r\nMoveTo=c.txt\r\n";
    const std::string wrongBase =
        "Aktualizacja niesie tylko zmiany plików, a ten zainstalowany plik nie jest tym, do "
        "którego ją przygotowano (zmienione, uszkodzone lub z innego wydania): Data\\a.txt. Ta "
        "instalacja wymaga pełnej aktualizacji. Zainstalowane pliki nie zostały zmienione.";
    struct Case {
        const char* what;
        std::function<void()> change; // after the installation and the update are in place
        std::string error;            // the box; empty: installed
        std::string concerns;         // the file the failure line names
    } cases[] = {
        {"installed", [] {}, "", ""},
        {"a base edited",
         [&] { WriteFile(install + "Data\\a.txt", oldA.substr(0, 100) + "x" + oldA.substr(101)); },
         wrongBase, "Data\\a.txt"},
        {"a base missing", [&] { rtl::RemoveFile(install + "Data\\a.txt"); }, wrongBase,
         "Data\\a.txt"},
        {"two bases from another release",
         [&] {
             WriteFile(install + "Data\\a.txt", "4.0");
             WriteFile(install + "b.bin", "4.0");
         },
         "Aktualizacja niesie tylko zmiany plików, a te zainstalowane pliki nie są tymi, do "
         "których ją przygotowano (zmienione, uszkodzone lub z innego wydania): Data\\a.txt, "
         "b.bin. Ta instalacja wymaga pełnej aktualizacji. Zainstalowane pliki nie zostały "
         "zmienione.",
         "Data\\a.txt"},
        {"a patch whose result is not what it declares",
         [&] {
             // A valid patch of the right base that makes another file.
             std::string p = qvtest::PatchOf(oldB, newB + "!");
             std::string declared = qvtest::PatchOf(oldB, newB);
             std::copy(declared.begin() + 48, declared.begin() + 92, p.begin() + 48);
             PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1),
                          Entry("b.bin.qvpatch", p, 1), Entry("c.txt", "C", 1)},
                         filesIni);
         },
         "Nie udało się odtworzyć pliku b.bin z jego łatki (", "b.bin"},
        // Compositions no mkupdate makes: each is refused, and names its entry.
        {"a patch that no section uses",
         [&] {
             PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1),
                          Entry("b.bin.qvpatch", qvtest::PatchOf(oldB, newB), 0),
                          Entry("c.txt", "C", 1),
                          Entry("d.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1)},
                         filesIni);
         },
         "Nie udało się przenieść plików: d.txt.qvpatch (łatki nie wskazuje żadna sekcja pliku "
         "Files.ini)",
         "Files.ini"},
        {"a file carried whole and as a patch",
         [&] {
             PlaceUpdate(
                 {Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1), Entry("a.txt", newA, 1),
                  Entry("b.bin.qvpatch", qvtest::PatchOf(oldB, newB), 0), Entry("c.txt", "C", 1)},
                 filesIni);
         },
         "Nie udało się przenieść plików: a.txt (aktualizacja niesie ten plik w całości i jego "
         "łatkę)",
         "Files.ini"},
        {"two patches for one file that make different files",
         [&] {
             PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1),
                          Entry("e.txt.qvpatch", qvtest::PatchOf(oldA, newA + "!"), 1),
                          Entry("b.bin.qvpatch", qvtest::PatchOf(oldB, newB), 0),
                          Entry("c.txt", "C", 1)},
                         filesIni + "[e.txt]\r\nMoveTo=data\\A.TXT\r\n");
         },
         "Sekcje a.txt i e.txt pliku Files.ini odtwarzają z łatek różne pliki data\\A.TXT. "
         "Zainstalowane pliki nie zostały zmienione.",
         "e.txt"},
        {"results that do not fit on the disk",
         [&] {
             // A patch of the right base that declares a result of 2^60 bytes.
             std::string p = qvtest::PatchOf(oldB, newB);
             std::fill(p.begin() + 52, p.begin() + 60, '\0'); // the header's ResultSize
             p[59] = 0x10;
             PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1),
                          Entry("b.bin.qvpatch", p, 1), Entry("c.txt", "C", 1)},
                         filesIni);
         },
         // 2^60 and a.txt's 30 008 bytes.
         "Za mało miejsca na dysku: pliki odtwarzane z łatek potrzebują 1 152 921 504 606 "
         "876 984 bajtów, wolnych jest ",
         "Update.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        NewInstallation();
        started.clear();
        WriteFile(install + "Data\\a.txt", oldA);
        WriteFile(install + "b.bin", oldB);
        PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1),
                     Entry("b.bin.qvpatch", qvtest::PatchOf(oldB, newB), 0),
                     Entry("c.txt", "C", 1)},
                    filesIni);
        c.change();
        const auto before = InstallState();
        TmainForm& f = Run();
        if (c.error.empty()) {
            EXPECT_TRUE(headless::MessageBoxes().empty());
            EXPECT_EQ(RunLines(f),
                      (std::vector<std::string>{
                          "Wypakowywanie danych...", "Analiza plików...", "Sprawdzanie pliku...",
                          "Przenoszenie pliku a.txt", "Zakończono przenoszenie...",
                          "Sprawdzanie pliku...", "Przenoszenie pliku b.bin",
                          "Zakończono przenoszenie...", "Sprawdzanie pliku...",
                          "Przenoszenie pliku c.txt", "Zakończono przenoszenie...",
                          "Zapisywanie informacji o aktualnej wersji...",
                          "Usuwanie plików tymczasowych...", "Aktualizowanie zakńczone."}));
            EXPECT_EQ(ReadFile(install + "Data\\a.txt"), newA);
            EXPECT_EQ(ReadFile(install + "b.bin"), newB);
            EXPECT_EQ(ReadFile(install + "c.txt"), "C");
            // Nothing of the update is left, the patches neither.
            EXPECT_TRUE(UpdateFolder().empty());
            continue;
        }
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        EXPECT_TRUE(headless::MessageBoxes()[0].text.starts_with(c.error))
            << headless::MessageBoxes()[0].text;
        EXPECT_EQ(RunLines(f),
                  (std::vector<std::string>{"Wypakowywanie danych...", "Analiza plików..."}));
        EXPECT_EQ(f.ExitCode(), upd::exFailedUndone);
        EXPECT_EQ(InstallState(), before);
        ExpectUpdateKept();
        EXPECT_TRUE(started.empty());
        // Never a result half made where the moves would take it.
        if (c.concerns == "b.bin" || c.concerns == "Update.dat") {
            EXPECT_FALSE(rtl::FileExists(update + "b.bin"));
        }
        Reset();
        const auto run = LastRun(system + "Updater.log");
        ASSERT_GE(run.size(), 2u);
        EXPECT_TRUE(run[run.size() - 2].starts_with("Błąd: " + c.concerns + ": "))
            << run[run.size() - 2];
    }
}

// A run cut short after some results were made, then started again: the
// results are made anew from the patches and the update installs.
TEST_F(UpdaterTest, PatchedUpdateInstallsAfterAFailedTry) {
    const std::string oldA = qvtest::Noise(20000, 3, true);
    std::string newA = oldA;
    newA[7] ^= 1;
    WriteFile(install + "a.txt", oldA);
    WriteFile(install + "b.txt", "held");
    PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1), Entry("b.txt", "B", 1)},
                "[a.txt]\r\nMoveTo=a.txt\r\n[b.txt]\r\nMoveTo=b.txt\r\n");
    // The first try is undone at b.txt's move, after a.txt was in place.
    upd::SetMoveHook([this](const std::string& from, const std::string&) {
        return from == update + "b.txt" ? 5ul : 0ul;
    });
    Run();
    upd::SetMoveHook({});
    EXPECT_EQ(ReadFile(install + "a.txt"), oldA);
    Reset();
    Run();
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(ReadFile(install + "a.txt"), newA);
    EXPECT_EQ(ReadFile(install + "b.txt"), "B");
    EXPECT_TRUE(UpdateFolder().empty());
}

// A run cut short once its version was recorded is finished at the next
// start, the update's patches gone with its own files.
TEST_F(UpdaterTest, FinishedInterruptedRunLeavesNoPatches) {
    const std::string oldA = qvtest::Noise(20000, 5, true);
    std::string newA = oldA;
    newA[9] ^= 1;
    WriteFile(install + "a.txt", oldA);
    PlaceUpdate({Entry("a.txt.qvpatch", qvtest::PatchOf(oldA, newA), 1)},
                "[a.txt]\r\nMoveTo=a.txt\r\n");
    int pause = 0;
    // 150 after the extraction, 100 after the file, 100 after the version.
    rtl::SetSleepHook([&](unsigned) {
        if (++pause == 3) throw Crash{};
    });
    Start().Button1->Click();
    rtl::SetSleepHook({});
    const auto journal = upd::TUpdateTransaction::ReadJournal(system + "UpdateBackup\\Journal.txt");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().Kind, 'C');
    EXPECT_TRUE(rtl::FileExists(update + "a.txt.qvpatch"));
    Reset();
    TmainForm& next = Start();
    EXPECT_EQ(next.lista->Lines().Items().back(), "Dokończono przerwaną aktualizację.");
    EXPECT_EQ(ReadFile(install + "a.txt"), newA);
    EXPECT_TRUE(UpdateFolder().empty());
}
