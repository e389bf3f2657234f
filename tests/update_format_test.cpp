// The form of an update shared by the updater and mkupdate: the names
// Files.ini may use, the update's own files and the version number.
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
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

// The one naming rule of a staging folder, a manifest and Files.ini: a part
// Windows would trim to nothing or to dots, or would keep under another
// name, is refused as written, never read as another name.
TEST(UpdateNames, OneRuleForEveryNamePart) {
    struct Case {
        const char* part;
        const char* refusal; // in the reason; nullptr: kept as it is
    } cases[] = {
        {"a.txt", nullptr},
        {".profile", nullptr},
        {" lead", nullptr},
        {"a b", nullptr},
        {"Zażółć.txt", nullptr},
        {"Settings~2.ini", nullptr},
        {"", "empty"},
        {".", "dots and blanks only"},
        {"..", "dots and blanks only"},
        {"...", "dots and blanks only"},
        {". .", "dots and blanks only"},
        {" ", "dots and blanks only"},
        {"a.", "trailing dot or blank"},
        {"a ", "trailing dot or blank"},
        {"a. ", "trailing dot or blank"},
        {"CON", "device"},
        {"nul.txt", "device"},
        {"a?b", "'?'"},
        {"a:b", "':'"},
        {"a\\b", "'\\'"},
        {"a\tb", "control character"},
        {"NAME~1.TXT", "8.3"},
    };
    for (const auto& c : cases) {
        const std::string why = upd::NamePartProblem(c.part);
        if (!c.refusal)
            EXPECT_EQ(why, "") << c.part;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.part << ": " << why;
    }
    // Files.ini, read by the updater: the same parts refused wherever they
    // stand, while "." and ".." stay path syntax that must keep inside.
    for (const char* bad : {"zz\\...\\a.txt", "x\\. . \\sub\\b.txt", "a\\ \\b.txt", "Data.\\a.txt",
                            "a?b\\..\\c.txt", "CON\\..\\a.txt"})
        EXPECT_FALSE(upd::PlannableName(bad)) << bad;
    for (const char* ok : {"Data\\a.txt", "Data/a.txt", "a\\.\\b.txt", "a\\..\\b.txt"})
        EXPECT_TRUE(upd::PlannableName(ok)) << ok;
}

// Folders compared as the system compares names, beyond ASCII too: the
// updater's own folders cannot be reached under another spelling.
TEST(UpdateNames, PlacesAreComparedAsWindowsComparesNames) {
    EXPECT_TRUE(upd::PathInside("SYSTEM\\updatefiles\\x", "System\\UpdateFiles"));
    EXPECT_TRUE(upd::PathInside("Dane\\ŻABA\\x.txt", "dane\\żaba"));
    EXPECT_TRUE(upd::SamePath("Σοφία\\a", "ΣΟΦΊΑ\\A"));
    // Letters Windows keeps apart from I and S.
    EXPECT_FALSE(upd::PathInside("System\\UpdateFıles\\x", "System\\UpdateFiles"));
    EXPECT_FALSE(upd::PathInside("ſystem\\UpdateFiles\\x", "System\\UpdateFiles"));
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

// Names beyond ASCII are written in a single-byte code page, in the bytes the
// updater's machine reads back as the same characters.
TEST(UpdateNames, NamesInASingleByteCodePage) {
    for (unsigned cp : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
        ASSERT_TRUE(upd::IsNameCodePage(cp)) << cp;
        const upd::TNameCodePage names(cp);
        // Every byte it writes for a character is one the code page defines.
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const std::string utf8 = rtl::CodePageToUtf8(cp, byte);
            std::string back;
            if (utf8 == "\xEF\xBF\xBD") continue;
            ASSERT_TRUE(names.Encode(utf8, back)) << cp << " " << b;
            EXPECT_EQ(back, byte) << cp << " " << b;
        }
    }
    struct {
        unsigned codePage;
        const char* name;
        const char* bytes; // nullptr: it cannot hold the name
    } cases[] = {
        {1250, "Pomoc\\Zażółć gęślą.txt", "Pomoc\\Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9.txt"},
        {1250, "ascii.txt", "ascii.txt"},
        {1250, "Жёлтый.txt", nullptr},
        {1251, "Жёлтый.txt", "\xC6\xB8\xEB\xF2\xFB\xE9.txt"},
        {1251, "Zażółć.txt", nullptr},
        {1252, "€", "\x80"},
        {1250, "日本", nullptr},
        {1250, "a\xC5", nullptr},     // cut short
        {1250, "a\xC5\x20", nullptr}, // not UTF-8
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(upd::TNameCodePage(c.codePage).Encode(c.name, bytes), c.bytes != nullptr)
            << c.name;
        if (c.bytes) {
            EXPECT_EQ(bytes, c.bytes) << c.name;
        }
    }
    // Code pages that take more than a byte for some characters are no such
    // code page: a trailing byte could be a backslash.
    for (unsigned cp : {0u, 437u, 850u, 932u, 936u, 949u, 950u, 1200u, 1249u, 1259u, 65001u}) {
        EXPECT_FALSE(upd::IsNameCodePage(cp)) << cp;
        EXPECT_THROW(upd::TNameCodePage{cp}, rtl::Exception) << cp;
    }
}
