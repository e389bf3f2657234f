#include "TestUtil.h"
#include "rtl/Exception.h"
#include "rtl/FileSys.h"

#include <gtest/gtest.h>
#include <set>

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
