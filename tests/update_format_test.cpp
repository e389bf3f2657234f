// The form of an update shared by the updater and mkupdate: the names
// Files.ini may use, the update's own files and the version number.
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdateVersion.h"

#include <gtest/gtest.h>

TEST(UpdateNames, NamesMustStayInsideTheirFolderAndNameNoDevice) {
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
        EXPECT_EQ(upd::StaysInside(c.name), c.inside) << c.name;

    struct Reserved {
        const char* part;
        bool reserved;
    } parts[] = {
        {"CON", true},      {"con.txt", true},  {"Nul .dat", true},  {"COM1", true},
        {"lpt9.x.y", true}, {"CONIN$", true},   {"conout$.a", true}, {"aux", true},
        {"prn.", true},     {"name.", true},    {"name ", true},     {"COM0", false},
        {"COM10", false},   {"console", false}, {"nul_", false},     {"a.con", false},
        {".", false},       {"..", false},      {"x.txt", false},    {".profile", false},
    };
    for (const auto& c : parts)
        EXPECT_EQ(upd::IsReservedComponent(c.part), c.reserved) << c.part;
    EXPECT_TRUE(upd::SafeRelativeName("Data\\x.txt"));
    EXPECT_FALSE(upd::SafeRelativeName("Data\\aux\\x.txt"));
    EXPECT_FALSE(upd::SafeRelativeName("Data.\\x.txt"));
}

// Names that could alias the updater's own files through their 8.3 short
// names, characters Windows refuses, and names that did not decode are
// refused in Files.ini before any change.
TEST(UpdateNames, ShortNameShapesForbiddenCharactersAndUndecodedNamesAreRefused) {
    for (const char* alias : {"UPDATE~1", "CONTRO~1.INI", "a~2.txt", "QUORV~12.EXE", "x~1."})
        EXPECT_TRUE(upd::LooksLikeShortName(alias)) << alias;
    for (const char* name : {"Settings~2.ini", "~1.txt", "a~.txt", "a~1x.txt", "a~1.text",
                             "readme.txt", "LongerName~1.txt", "a~1b"})
        EXPECT_FALSE(upd::LooksLikeShortName(name)) << name;
    for (const char* ok : {"a.txt", "Data\\a.txt", "Docs\\4.1\\news.txt", "Settings~2.ini",
                           "Zaż\xC3\xB3\xC5\x82\xC4\x87.txt"})
        EXPECT_TRUE(upd::PlannableName(ok)) << ok;
    for (const char* bad :
         {"a?.txt", "Data\\a*.txt", "a<b", "a>b", "a|b", "a\"b", "a\tb", "System\\UPDATE~1\\x.txt",
          "CONTRO~1.INI", "a\xEF\xBF\xBD.txt", "..\\a.txt", "CON"})
        EXPECT_FALSE(upd::PlannableName(bad)) << bad;
}

TEST(UpdateNames, TheUpdatesOwnFilesAreKnownHoweverWritten) {
    for (const char* own : {"Update.dat", "update.DAT", "ControlFile.ini", "Files.ini",
                            "Update.sig", ".\\Files.ini", "x\\..\\Update.sig"})
        EXPECT_TRUE(upd::IsUpdateFile(own)) << own;
    for (const char* other : {"Update.dat2", "Data\\Files.ini", "Update", "Files~2~.ini"})
        EXPECT_FALSE(upd::IsUpdateFile(other)) << other;
}

// What mkupdate writes is read to the same number on any machine; what a
// user's machine wrote (a comma) is read too.
TEST(UpdateVersion, WrittenWithAPointReadWithEither) {
    for (const char* ok : {"4", "4.1", "10.25"})
        EXPECT_TRUE(upd::IsVersionNumber(ok)) << ok;
    for (const char* bad : {"", "4,1", "4.", ".1", "4.1.0", "v4", "-1", "1e3"})
        EXPECT_FALSE(upd::IsVersionNumber(bad)) << bad;
    struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"4", true, 4}, {"4.1", true, 4.1},  {"4,1", true, 4.1}, {"10.25", true, 10.25},
                 {"", false, 0}, {"4.1.0", false, 0}, {"abc", false, 0}};
    for (const auto& c : cases) {
        double v = -1;
        ASSERT_EQ(upd::ParseVersionNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}
