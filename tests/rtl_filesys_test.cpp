// The file-system services: files and folders told apart, moves that never replace, folders,
// temporary files, listings, retries of brief refusals, and the lock a dying holder lets go.
#include "TestUtil.h"
#include "rtl/Exception.h"
#include "rtl/FileLock.h"
#include "rtl/FileSys.h"
#include "rtl/Retry.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <set>
#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace rtl;
using qvtest::TempDir;

TEST(FileSys, FilesAndFoldersAreTellApart) {
    TempDir dir;
    qvtest::WriteFile(dir / "f", "x");
    ForceDirectories(dir / "d");
    EXPECT_TRUE(FileExists(dir / "f"));
    EXPECT_FALSE(DirectoryExists(dir / "f"));
    EXPECT_TRUE(DirectoryExists(dir / "d"));
    EXPECT_FALSE(FileExists(dir / "d"));
    EXPECT_FALSE(FileExists(dir / "none"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(RemoveFile(dir / "f"));
    EXPECT_FALSE(RemoveFile(dir / "f"));
}

TEST(FileSys, MoveNeverReplacesAndCreatesNoFolders) {
    TempDir dir;
    qvtest::WriteFile(dir / "a", "A");
    qvtest::WriteFile(dir / "b", "B");
    EXPECT_FALSE(RenameFile(dir / "a", dir / "b"));
    EXPECT_EQ(qvtest::ReadFile(dir / "b"), "B");
    EXPECT_FALSE(RenameFile(dir / "a", dir / "missing\\a"));
    EXPECT_TRUE(FileExists(dir / "a"));
    EXPECT_TRUE(RenameFile(dir / "a", dir / "c"));
    EXPECT_FALSE(FileExists(dir / "a"));
    EXPECT_EQ(qvtest::ReadFile(dir / "c"), "A");
    EXPECT_FALSE(RenameFile(dir / "none", dir / "d"));
}

TEST(FileSys, ForceDirectoriesMakesEveryLevel) {
    TempDir dir;
    EXPECT_TRUE(ForceDirectories(dir / "x\\y\\z\\"));
    EXPECT_TRUE(DirectoryExists(dir / "x\\y\\z"));
    EXPECT_TRUE(ForceDirectories(dir / "x\\y")); // already there
    qvtest::WriteFile(dir / "file", "");
    EXPECT_FALSE(ForceDirectories(dir / "file\\sub")); // a file is in the way
    EXPECT_FALSE(ForceDirectories(""));
}

TEST(FileSys, TempFilesAreNewAndUnique) {
    TempDir dir;
    std::string a = CreateTempFile(dir.Path(), "ZLB");
    std::string b = CreateTempFile(dir.Path() + "\\", "ZLB");
    EXPECT_NE(a, b);
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(b));
    EXPECT_EQ(qvtest::ReadFile(a), "");
    EXPECT_NE(a.find("ZLB"), std::string::npos);
    EXPECT_THROW(CreateTempFile(dir / "no\\such\\folder", "ZLB"), Exception);
    EXPECT_FALSE(SystemTempFolder().empty());
}

TEST(FileSys, ListFolderShowsFilesAndFolders) {
    TempDir dir;
    qvtest::WriteFile(dir / "a", "");
    ForceDirectories(dir / "s");
    std::set<std::string> names, folders;
    for (const auto& f : ListFolder(dir.Path())) {
        if (f.name == "." || f.name == "..") continue;
        names.insert(f.name);
        if (f.isDirectory) folders.insert(f.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"a", "s"}));
    EXPECT_EQ(folders, (std::set<std::string>{"s"}));
    EXPECT_TRUE(ListFolder(dir / "none").empty());
}

// A refusal that another program's brief hold causes is retried in growing
// pauses, about 5 s in all; any other failure is returned at once.
TEST(Retry, TransientRefusalsAreRetriedInGrowingPausesUpToTheBudget) {
    std::vector<unsigned> pauses;
    auto old = SetRetryPauseHook([&](unsigned ms) { pauses.push_back(ms); });
    const unsigned long busy = SharingViolationCode();
    ASSERT_TRUE(IsTransientFileError(busy));

    int calls = 0;
    EXPECT_EQ(RetryTransient([&] { return ++calls <= 3 ? busy : 0ul; }), 0ul);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(pauses, (std::vector<unsigned>{50, 100, 200}));

    pauses.clear();
    calls = 0;
    EXPECT_EQ(RetryTransient([&] { return ++calls, busy; }), busy);
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0u), kRetryBudgetMs);
    EXPECT_EQ(calls, static_cast<int>(pauses.size()) + 1);
    for (size_t i = 1; i < pauses.size(); ++i)
        EXPECT_LE(pauses[i], std::max(pauses[i - 1] * 2, 1000u));
    EXPECT_LE(*std::max_element(pauses.begin(), pauses.end()), 1000u);

    // Not a brief hold: no pause at all.
    TempDir dir;
    pauses.clear();
    calls = 0;
    const unsigned long missing = RetryTransient([&] {
        ++calls;
        return RenameFile(dir / "missing", dir / "x") ? 0ul : LastSystemError();
    });
    EXPECT_EQ(FileFaultOf(missing), TFileFault::NotFound);
    EXPECT_FALSE(IsTransientFileError(missing));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(pauses.empty());
    SetRetryPauseHook(std::move(old));
}

// The error of a refused folder is the system's first one, not "not found"
// from a second look.
TEST(FileSys, ForceDirectoriesKeepsTheFirstError) {
    TempDir dir;
    qvtest::WriteFile(dir / "f", "x");
    EXPECT_FALSE(ForceDirectories(dir / "f"));
    EXPECT_EQ(FileFaultOf(LastSystemError()), TFileFault::Exists);
    EXPECT_FALSE(ForceDirectories(dir / "f\\a\\b"));
    EXPECT_NE(LastSystemError(), 0ul);
    EXPECT_TRUE(ForceDirectories(dir / "d\\e"));
    EXPECT_TRUE(DirectoryExists(dir / "d\\e"));
}

// Read-only files can be read, made writable, and their replacement probed.
TEST(FileSys, ReadBytesMakeWritableAndProbe) {
    TempDir dir;
    qvtest::WriteFile(dir / "f", std::string("a\0b", 3));
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(dir / "f", bytes));
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    EXPECT_FALSE(ReadFileBytes(dir / "none", bytes));
    EXPECT_EQ(FileFaultOf(LastSystemError()), TFileFault::NotFound);
    EXPECT_EQ(ProbeReplace(dir / "f"), 0ul);
    EXPECT_EQ(FileFaultOf(ProbeReplace(dir / "none")), TFileFault::NotFound);
    EXPECT_TRUE(MakeWritable(dir / "f"));
    EXPECT_TRUE(FlushFile(dir / "f"));
    EXPECT_TRUE(RemoveFile(dir / "f"));
}

// The lock is the open file, not the file: a second holder is refused while
// the first holds it, and the file left behind locks nothing.
TEST(FileLock, OneHolderAtATimeAndTheFileMeansNothing) {
    TempDir dir;
    const std::string name = dir / "x.lock";
    TFileLock first, second;
    unsigned long error = 0;
    EXPECT_EQ(first.TryTake(name, error), TFileLock::TResult::Taken);
    EXPECT_EQ(first.TryTake(name, error), TFileLock::TResult::Taken); // already held
    EXPECT_EQ(second.TryTake(name, error), TFileLock::TResult::Busy);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(second.TryTake(name, error), TFileLock::TResult::Taken);
    EXPECT_EQ(first.TryTake(name, error), TFileLock::TResult::Busy);
    second.Release();
    {
        TFileLock scoped;
        EXPECT_EQ(scoped.TryTake(name, error), TFileLock::TResult::Taken);
    }
    EXPECT_EQ(first.TryTake(name, error), TFileLock::TResult::Taken);

    // A folder that is not there is no lock, and says why.
    TFileLock nowhere;
    EXPECT_EQ(nowhere.TryTake(dir / "missing\\x.lock", error), TFileLock::TResult::Failed);
    EXPECT_EQ(FileFaultOf(error), TFileFault::NotFound);

    // Nor is a link to another file.
    std::error_code ec;
    std::filesystem::create_symlink(NativePath(dir / "target"), NativePath(dir / "link.lock"), ec);
    if (ec) GTEST_SKIP() << "no links here: " << ec.message();
    EXPECT_EQ(nowhere.TryTake(dir / "link.lock", error), TFileLock::TResult::Failed);
    EXPECT_FALSE(FileExists(dir / "target"));
}

// A holder that is killed never blocks the next one.
TEST(FileLock, TheSystemLetsGoWhenTheHolderDies) {
#ifdef _WIN32
    GTEST_SKIP() << "the end-to-end tests kill a holder under Wine";
#else
    TempDir dir;
    const std::string name = dir / "x.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TFileLock held;
        unsigned long error = 0;
        const char ok = held.TryTake(name, error) == TFileLock::TResult::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    TFileLock next;
    unsigned long error = 0;
    EXPECT_EQ(next.TryTake(name, error), TFileLock::TResult::Busy);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(next.TryTake(name, error), TFileLock::TResult::Taken);
    ::close(ready[0]);
    ::close(ready[1]);
#endif
}

// The end of a file is rewritten while no other writer may get in; what
// Edit leaves alone stays.
TEST(FileSys, RewriteFileEndCutsAndWritesTheTail) {
    TempDir dir;
    const std::string f = dir / "log";
    qvtest::WriteFile(f, std::string("one\r\ntwo\0\0\0three\r\n", 19));
    std::string seen;
    ASSERT_TRUE(RewriteFileEnd(f, [&](const std::string& bytes, size_t& from, std::string& tail) {
        seen = bytes;
#ifdef _WIN32
        // Meanwhile no writer gets in; readers do.
        EXPECT_FALSE(AppendFileShared(f, "x"));
        EXPECT_EQ(FileFaultOf(LastSystemError()), TFileFault::InUse);
#endif
        EXPECT_EQ(qvtest::ReadFile(f), bytes);
        from = 5;
        tail = "three\r\n";
        return true;
    }));
    EXPECT_EQ(seen, std::string("one\r\ntwo\0\0\0three\r\n", 19));
    EXPECT_EQ(qvtest::ReadFile(f), "one\r\nthree\r\n");
    // Nothing to change, and a cut without a tail.
    EXPECT_TRUE(RewriteFileEnd(f, [](const std::string&, size_t&, std::string&) { return false; }));
    EXPECT_EQ(qvtest::ReadFile(f), "one\r\nthree\r\n");
    EXPECT_TRUE(RewriteFileEnd(f, [](const std::string&, size_t& from, std::string&) {
        from = 5;
        return true;
    }));
    EXPECT_EQ(qvtest::ReadFile(f), "one\r\n");
    EXPECT_FALSE(RewriteFileEnd(dir / "none", [](const std::string&, size_t&, std::string&) {
        ADD_FAILURE() << "no file, nothing to edit";
        return false;
    }));
    EXPECT_EQ(FileFaultOf(LastSystemError()), TFileFault::NotFound);
}

// A relative path is taken from the current folder; full ones stay.
TEST(FileSys, FullPathNamesFromTheCurrentFolder) {
    const std::string here = FullPathName(".");
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(NativePath(FullPathName("logs\\q u.log")), NativePath(here + "\\logs\\q u.log"));
    EXPECT_EQ(NativePath(FullPathName(".\\q.log")), NativePath(here + "\\q.log"));
    const std::string parent = here.substr(0, here.find_last_of("\\/"));
    EXPECT_EQ(NativePath(FullPathName("..\\q u.log")), NativePath(parent + "\\q u.log"));
    EXPECT_EQ(FullPathName("C:\\logs\\q u.log"), "C:\\logs\\q u.log");
    EXPECT_EQ(FullPathName("\\\\server\\share\\q.log"), "\\\\server\\share\\q.log");
}
