// The transaction driven as a run drives it with the whole plan announced at
// once (Begin, Announce, the steps, the version record, Finish): a kill at any
// point leaves the old installation or the new one, and each file costs a
// fixed number of file-system calls.
#include "TestUtil.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/Process.h"
#include "rtl/Security.h"
#include "updater/Transaction.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using qvtest::TempDir;

struct Crash {}; // stands for the process being killed: nothing runs after it

class AnnouncedRun : public ::testing::Test {
protected:
    void SetUp() override {
        install = dir.Path() + "\\Quorvel\\";
        update = install + "System\\UpdateFiles\\";
        backup = install + "System\\UpdateBackup\\";
        rtl::SetProcessHooks({.IsElevated = [] { return false; }});
        rtl::SetSecurityHooks({.InheritFolderSecurity = [](const std::string&) { return true; },
                               .OnlyTrustedMayChange = [](const std::string&) { return true; }});
    }
    void TearDown() override {
        upd::SetMoveHook({});
        upd::SetFlushHook({});
        rtl::SetProcessHooks({});
        rtl::SetSecurityHooks({});
    }

    // An installation with files to replace and an update of N files: some
    // replace installed ones, some land in new folders, two sections share
    // one destination.
    void Place(int n) {
        qvtest::RemoveTree(dir.Path() + "\\Quorvel");
        rtl::ForceDirectories(update);
        rtl::ForceDirectories(install + "System\\Config");
        rtl::ForceDirectories(install + "Data");
        qvtest::WriteFile(install + "System\\Config\\Version.ini", "[version]\r\nthis=4\r\n");
        std::string files;
        for (int i = 0; i < n; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            const std::string dest = i % 3 == 0   ? "Data\\" + name
                                     : i % 3 == 1 ? "New\\Deep\\" + name
                                                  : name;
            if (i % 3 == 0) qvtest::WriteFile(install + dest, "old " + name);
            qvtest::WriteFile(update + name, "new " + name);
            files += "[" + name + "]\r\nMoveTo=" + dest + "\r\n";
        }
        qvtest::WriteFile(update + "twin.txt", "twin");
        files += "[twin.txt]\r\nMoveTo=Data\\f0.txt\r\n";
        qvtest::WriteFile(update + "Files.ini", files);
        qvtest::WriteFile(update + "Update.dat", "archive");
    }

    // Every file below the install folder but the update's, with its bytes.
    std::map<std::string, std::string> State(const std::string& rel = "") {
        std::map<std::string, std::string> state;
        for (const auto& f : rtl::ListFolder(install + rel)) {
            const std::string name = rel + f.name;
            if (f.name == "." || f.name == ".." || name == "System\\UpdateFiles") continue;
            if (f.isDirectory)
                state.merge(State(name + "\\"));
            else
                state[name] = qvtest::ReadFile(install + name);
        }
        return state;
    }

    // The steps of a run, in the order the run takes them.
    void Install() {
        std::vector<std::string> problems;
        const auto plan = upd::PlanFiles(install, update, problems);
        ASSERT_TRUE(problems.empty());
        ASSERT_TRUE(upd::FilesInUse(install, plan).empty());
        upd::TUpdateTransaction run(install, update, backup);
        run.Begin();
        try {
            run.Announce(plan);
            for (const auto& f : plan) {
                run.MakeFolders(f.Dest);
                run.BackUp(f.Dest);
                run.MoveIn(f.Source, f.Dest);
            }
            run.BackUpRecord("System\\Config\\Version.ini");
            rtl::TIniFile(install + "System\\Config\\Version.ini")
                .WriteString("version", "this", "4,1");
            run.Commit("System\\Config\\Version.ini");
        } catch (const upd::TStepFailed&) {
            EXPECT_TRUE(run.Rollback().empty());
            throw;
        }
        upd::RemoveUpdateFiles(update);
        run.Finish();
    }

    TempDir dir;
    std::string install, update, backup;
};

} // namespace

// Killed before or after any rename or flush, the journal's last line
// possibly cut short: the next start leaves the old installation or the new
// one, never a mixture, and the update then installs.
TEST_F(AnnouncedRun, KillAtAnyPointLeavesTheOldOrTheNewVersion) {
    Place(6);
    const auto before = State();
    Install();
    const auto updated = State();
    ASSERT_NE(updated, before);
    EXPECT_EQ(updated.at("Data\\f0.txt"), "twin");
    EXPECT_EQ(updated.at("New\\Deep\\f4.txt"), "new f4.txt");
    const std::string journal = upd::TUpdateTransaction::JournalName(backup);
    int points = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Place(6);
        int events = 0;
        upd::SetMoveHook([&](const std::string& from, const std::string& to) {
            if (++events == k) throw Crash{};
            if (++events == k) { // killed right after the rename
                rtl::RenameFile(from, to);
                throw Crash{};
            }
            return 0ul;
        });
        upd::SetFlushHook([&](const std::string&) {
            if (++events == k) throw Crash{};
            return 0ul;
        });
        bool crashed = false;
        try {
            Install();
        } catch (const Crash&) {
            crashed = true;
        }
        upd::SetMoveHook({});
        upd::SetFlushHook({});
        if (!crashed) {
            points = k - 1;
            break;
        }
        if (k % 2 && rtl::FileExists(journal)) { // a record cut by the power loss
            ASSERT_TRUE(rtl::AppendFileDurably(journal, "M\tf1.txt\tNew\\De"));
        }
        std::vector<std::string> problems;
        const auto r = upd::TUpdateTransaction::Recover(install, update, backup, problems);
        EXPECT_TRUE(problems.empty());
        EXPECT_FALSE(rtl::FileExists(journal));
        if (r == upd::TUpdateTransaction::TRecovery::Finished) {
            EXPECT_EQ(State(), updated);
            continue;
        }
        EXPECT_EQ(State(), before) << static_cast<int>(r);
        Install();
        EXPECT_EQ(State(), updated);
    }
    // Every file's flush and the record's, backups, moves and the copy.
    EXPECT_GT(points, 20);
}

// The journal of an announced run is the same journal: every step it names
// comes before the first rename, and a build that reads records one by one
// reads it whole.
TEST_F(AnnouncedRun, OneAppendAnnouncesThePlanBeforeTheFirstRename) {
    Place(6);
    const std::string journal = upd::TUpdateTransaction::JournalName(backup);
    std::vector<std::vector<upd::TJournalRecord>> seen;
    upd::SetMoveHook([&](const std::string&, const std::string&) {
        seen.push_back(upd::TUpdateTransaction::ReadJournal(journal));
        return 0ul;
    });
    Install();
    ASSERT_FALSE(seen.empty());
    const auto& atFirst = seen.front();
    std::string kinds;
    for (const auto& r : atFirst)
        kinds += r.Kind;
    // Two new folders, the replaced files of Data (f0, f3) and the twin's
    // backup of f0's new file, seven moves.
    EXPECT_EQ(kinds, "BMDDMMBMMMBM");
    EXPECT_EQ(atFirst[2].A, "New");
    EXPECT_EQ(atFirst[3].A, "New\\Deep");
    EXPECT_EQ(atFirst.back().A, "twin.txt");
    // No step writes to the journal until the version record's own lines.
    for (const auto& s : seen)
        EXPECT_EQ(s.size(), atFirst.size());
}

// Each file of the plan costs the same few calls however many files there
// are: the looks at names in the install and backup folders, which grow with
// the run, do not multiply with the files.
TEST_F(AnnouncedRun, EachFileCostsAFixedNumberOfFileSystemCalls) {
    struct Count {
        int files;
        uint64_t calls;
    };
    std::vector<Count> counts;
    for (int n : {30, 300}) {
        Place(n);
        const rtl::TFileSysCalls before = rtl::FileSysCalls();
        Install();
        const rtl::TFileSysCalls& after = rtl::FileSysCalls();
        counts.push_back({n, after.lookups - before.lookups + after.opens - before.opens +
                                 after.renames - before.renames});
        EXPECT_EQ(State().at("f2.txt"), "new f2.txt");
    }
    const double perFile =
        double(counts[1].calls - counts[0].calls) / double(counts[1].files - counts[0].files);
    // A look at the source, one at the destination, a flush, the move and
    // the backup of a third of them; the rest is the run's own, once.
    EXPECT_LE(perFile, 7.0) << counts[0].calls << " calls for " << counts[0].files << ", "
                            << counts[1].calls << " for " << counts[1].files;
}
