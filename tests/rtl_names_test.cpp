// Names outside ASCII through every runtime service: the strings are UTF-8,
// and on Windows each service reaches the system through its W function, so
// names that the system's ANSI code page cannot hold (Greek under a Western
// or Polish code page) work as well as Polish ones.
#include "TestUtil.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/NameCase.h"
#include "rtl/Registry.h"
#include "rtl/StringList.h"

#include <gtest/gtest.h>
#include <set>

using namespace rtl;
using qvtest::TempDir;

namespace {

const std::string kPolish = "Zażółć gęślą jaźń";
const std::string kGreek = "Ελληνικά";

} // namespace

TEST(Names, FilesAndFoldersKeepTheirLetters) {
    TempDir dir;
    const std::string folder = dir / kGreek;
    ASSERT_TRUE(ForceDirectories(folder + "\\" + kPolish));
    EXPECT_TRUE(DirectoryExists(folder + "\\" + kPolish));

    const std::string a = folder + "\\" + kPolish + ".txt";
    qvtest::WriteFile(a, "treść");
    EXPECT_TRUE(FileExists(a));
    EXPECT_EQ(qvtest::ReadFile(a), "treść");

    const std::string b = folder + "\\" + kPolish + "\\" + kGreek + ".txt";
    EXPECT_TRUE(RenameFile(a, b));
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(qvtest::ReadFile(b), "treść");

    std::set<std::string> names;
    for (const auto& f : ListFolder(folder))
        if (f.name != "." && f.name != "..") names.insert(f.name);
    EXPECT_EQ(names, (std::set<std::string>{kPolish}));

    const std::string temp = CreateTempFile(folder, "ZLB");
    EXPECT_EQ(NativePath(temp).rfind(NativePath(folder), 0), 0u) << temp;
    EXPECT_TRUE(FileExists(temp));
    EXPECT_TRUE(RemoveFile(temp));
    EXPECT_TRUE(RemoveFile(b));
    EXPECT_TRUE(RemoveFolder(folder + "\\" + kPolish));

    // The name of a file that cannot be opened is in the message as given.
    try {
        TFileStream missing(folder + "\\" + kPolish, fmOpenRead);
        FAIL() << "opened a file that does not exist";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(kPolish), std::string::npos) << e.Message();
    }
}

TEST(Names, IniFilesKeepTheirLetters) {
    TempDir dir;
    ForceDirectories(dir / kGreek);
#ifdef _WIN32
    // Windows writes a new INI file in the ANSI code page, which cannot hold
    // both alphabets; a file that starts as UTF-16 stays so.
    qvtest::WriteFile(dir / kGreek + "\\Files.ini", "\xFF\xFE");
#endif
    {
        TIniFile ini(dir / kGreek + "\\Files.ini");
        ini.WriteString(kPolish + ".txt", "MoveTo", "Dane\\" + kGreek + ".txt");
        ini.WriteString("ascii.txt", "MoveTo", "Dane\\ascii.txt");
    }
    TIniFile ini(dir / kGreek + "\\Files.ini");
    TStringList sections;
    ini.ReadSections(sections);
    ASSERT_EQ(sections.Count(), 2);
    EXPECT_EQ(sections[0], kPolish + ".txt");
    EXPECT_EQ(sections[1], "ascii.txt");
    EXPECT_EQ(ini.ReadString(sections[0], "MoveTo", ""), "Dane\\" + kGreek + ".txt");
    EXPECT_EQ(ini.ReadString("brak", "MoveTo", "Domyślna ścieżka"), "Domyślna ścieżka");

    try {
        TIniFile bad(dir / kPolish + "\\missing\\Version.ini");
        bad.WriteString("version", "this", "4");
        FAIL() << "wrote into a folder that does not exist";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + dir / kPolish + "\\missing\\Version.ini");
    }
}

TEST(Names, RegistryKeepsItsLetters) {
    const std::string key = "Software\\QuorvelNamesTest\\" + kPolish;
    {
        TRegistry w;
        w.SetRootKey(TRootKey::CurrentUser);
        ASSERT_TRUE(w.OpenKey(key, true));
        w.WriteString("Path", "C:\\" + kGreek + "\\" + kPolish);
        w.WriteString(kGreek, "x");
    }
    TRegistry r;
    r.SetRootKey(TRootKey::CurrentUser);
    EXPECT_TRUE(r.KeyExists(key));
    ASSERT_TRUE(r.OpenKey(key, false));
    EXPECT_EQ(r.ReadString("Path"), "C:\\" + kGreek + "\\" + kPolish);
    EXPECT_TRUE(r.ValueExists(kGreek));
    r.CloseKey();
    EXPECT_TRUE(r.DeleteKey("Software\\QuorvelNamesTest"));
    EXPECT_FALSE(r.KeyExists(key));
}

// Names as Windows tells them apart with case ignored: each UTF-16 unit
// through the system's upper-case table (on Windows the system's own, natively
// ICU's), which pairs a letter with its capital only where the capital's
// small letter is that letter again. Each row: two names, and whether Windows
// takes them for one.
TEST(Names, CaseIsIgnoredAsWindowsIgnoresIt) {
    struct Case {
        const char *a, *b;
        bool one;
    } cases[] = {
        // Polish: every letter has its capital, in code page 1250 as well.
        {"żaba.txt", "Żaba.txt", true},
        {"Zażółć gęślą jaźń", "ZAŻÓŁĆ GĘŚLĄ JAŹŃ", true},
        {"łódź", "Łódź", true},
        {"łódź", "lodz", false},
        // German: ß has no single capital (its capital is "SS"), and ẞ,
        // whose small letter is ß, is kept apart from it: two names.
        {"Straße", "STRAẞE", false},
        {"Straße", "STRASSE", false},
        {"ẞ", "ẞ", true},
        // Greek: σ and Σ are one name; final ς is its own (its capital Σ
        // belongs to σ), so ς is neither σ nor Σ.
        {"σοφία", "ΣΟΦΊΑ", true},
        {"λόγος", "ΛΌΓΟΣ", false},
        {"ς", "σ", false},
        {"ς", "Σ", false},
        // Turkish: i and I are one name; dotless ı and dotted İ each their
        // own (the capital of ı is I, whose small letter is i).
        {"i", "I", true},
        {"ı", "I", false},
        {"ı", "i", false},
        {"İ", "i", false},
        {"İ", "I", false},
        {"DİZİN", "dizin", false},
        // Other variant forms the table leaves alone: micro sign, long s,
        // the title-case digraph; the capital digraph pairs with its small.
        {"µ", "Μ", false},
        {"ſ", "S", false},
        {"ǅ", "Ǆ", false},
        {"ǆ", "Ǆ", true},
        // Beyond 16 bits (Deseret, surrogate pairs): no unit is mapped.
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},
        {"Data\\A.TXT", "data\\a.txt", true},
        {"a.txt", "a.txt ", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameName(c.a, c.b), c.one) << c.a << " | " << c.b;
        EXPECT_EQ(FoldedName(c.a) == FoldedName(c.b), c.one) << c.a << " | " << c.b;
        EXPECT_EQ(CompareNames(c.a, c.b), -CompareNames(c.b, c.a)) << c.a << " | " << c.b;
    }
    // Ordered unit by unit after upper-casing, as the system orders them: a
    // map keyed by names sorts alike on every platform.
    EXPECT_LT(CompareNames("a", "B"), 0);
    EXPECT_GT(CompareNames("_", "a"), 0); // '_' comes after 'A'
    EXPECT_LT(CompareNames("a", "ab"), 0);
    EXPECT_LT(CompareNames("Z", "ż"), 0);
    // Folded keys sort alike, so a map keyed by them keeps that order too.
    for (const auto& [a, b] : {std::pair{"a", "B"}, {"_", "a"}, {"a", "ab"}, {"Z", "ż"}})
        EXPECT_EQ(FoldedName(a) < FoldedName(b), CompareNames(a, b) < 0) << a << " | " << b;
}

TEST(Names, DeviceNamesAreKnownInEveryForm) {
    for (const char* n : {"CON", "con", "Con.txt", "CON ", "CON  .x", "PRN", "AUX", "NUL",
                          "nul.tar.gz", "COM1", "com5", "COM9.a", "LPT1", "lpt9", "CONIN$",
                          "conout$.log", "COM\xC2\xB2", "LPT\xC2\xB3.txt"})
        EXPECT_TRUE(IsReservedDeviceName(n)) << n;
    for (const char* n : {"", "CONS", "xCON", "COM", "COM0", "COM10", "LPT", "NUL_", "NULL.txt",
                          "AUXI", "CONIN", "CONOUT", ".con", "a.CON"})
        EXPECT_FALSE(IsReservedDeviceName(n)) << n;
}

// Windows' rules for names, which the archive reader, the writer, zlbarc,
// mkupdate, the update's format and the updater all take from here. Rows
// marked "apart" are the cases where the copies these rules replace gave
// different answers.
TEST(Names, OneRuleForEveryCaller) {
    // One name: why Windows refuses it as written ("" where it keeps it).
    struct {
        const char* name;
        const char* refusal;
    } names[] = {
        {"Quorvel.exe", ""},
        {"a b.txt", ""},
        {" lead", ""},
        {".profile", ""},
        {"console", ""},
        {"com10", ""},
        {"NULL.txt", ""},
        {"Zażółć gęślą jaźń.txt", ""},
        {"", "empty"},
        {".", "dots and blanks only"},
        {"..", "dots and blanks only"},
        {". .", "dots and blanks only"},
        {"dot.", "trailing dot or blank"},
        {"space ", "trailing dot or blank"},
        {"a. ", "trailing dot or blank"},
        {"tab\there", "control character"},
        {"a\x7F", ""}, // DEL is a character Windows takes
        {"a:b", "the character ':'"},
        {"a?b", "the character '?'"},
        {"a*b", "the character '*'"},
        {"a|b", "the character '|'"},
        {"a\"b", "the character '\"'"},
        {"a<b", "the character '<'"},
        {"a>b", "the character '>'"},
        {"x\\y", "the character '\\'"},
        {"x/y", "the character '/'"},
        {"CON", "device"},
        {"nul.txt", "device"},
        {"con .txt", "device"},
        {"CONIN$", "device"},
        {"conout$.log", "device"},
        {"lpt9", "device"},
        {"COM\xC2\xB9", "device"}, // COM¹
        {"lpt\xC2\xB3.txt", "device"},
    };
    for (const auto& c : names) {
        const std::string why = WindowsNameProblem(c.name);
        if (!*c.refusal)
            EXPECT_EQ(why, "") << c.name;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
    }

    // Two paths: whether Windows opens one file for both. PathKey drops
    // trailing dots and blanks as Windows does when it opens a name;
    // CompareNames compares names as they are stored, so it agrees wherever
    // neither has any.
    struct {
        const char *a, *b;
        bool oneFile;
    } paths[] = {
        {"E.TXT", "e.txt", true},
        {"Update.dat", "UPDATE.DAT", true},
        {"Łódź.txt", "łÓDŹ.TXT", true},
        {"Docs.\\E.TXT. ", "docs\\e.txt", true},
        {"a.b\\c", "a\\b\\c", false},
        // apart: mkupdate's entry key kept these two, zlbarc's joined them.
        {"e.txt.", "e.txt", true},
        {"e.txt . .", "E.TXT", true},
        // apart: zlbarc's key and mkupdate's took every letter beyond ASCII
        // for one, and zlbarc's a run of them for one letter.
        {"ą.txt", "ę.txt", false},
        {"ąę.txt", "ą.txt", false},
        {"Σ.txt", "ς.txt", false},
        // apart: zlbarc's key split at backslashes only.
        {"Docs/a.txt", "docs\\A.TXT", true},
        {"Docs/a.txt", "docsa.txt", false},
        // apart: the updater's own ASCII comparison kept these apart.
        {"ŻABA.DAT", "żaba.dat", true},
        {"Ελληνικά", "ΕΛΛΗΝΙΚΆ", true},
        // Letters Windows keeps apart from I and S.
        {"ı.txt", "I.txt", false},
        {"ſ", "S", false},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(PathKey(c.a) == PathKey(c.b), c.oneFile) << c.a << " | " << c.b;
        const std::string_view a = c.a, b = c.b;
        if (a.find_first_of("\\/") == a.npos && b.find_first_of("\\/") == b.npos) {
            EXPECT_EQ(NameKey(a) == NameKey(b), c.oneFile) << c.a << " | " << c.b;
        }
        if (!HasTrailingDotOrBlank(a) && !HasTrailingDotOrBlank(b) && a.find('/') == a.npos &&
            b.find('/') == b.npos) {
            EXPECT_EQ(SameName(a, b), c.oneFile) << c.a << " | " << c.b;
        }
    }

    EXPECT_EQ(Slashed("Dane\\Ελληνικά\\a.txt"), "Dane/Ελληνικά/a.txt");
}

TEST(CodePage, SingleByteTextBecomesUtf8) {
    struct Case {
        unsigned codePage;
        std::string bytes, text;
    } cases[] = {
        {1250,
         "Za\xBF\xF3\xB3\xE6 g\xEA\x9C"
         "l\xB9 ja\x9F\xF1",
         "Zażółć gęślą jaźń"},
        {1250, "\xA3\xF3\x64\x9F", "Łódź"},
        {1252, "caf\xE9 \x80", "café €"},
        {1253, "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC", kGreek},
        {1250, "plain ASCII.txt", "plain ASCII.txt"},
        {1250, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(SetAnsiCodePage(c.codePage));
        EXPECT_EQ(AnsiCodePage(), c.codePage);
        EXPECT_EQ(AnsiToUtf8(c.bytes), c.text);
    }
    // A byte the code page leaves undefined still gives valid text, and the
    // bytes after it are not lost.
    ASSERT_TRUE(SetAnsiCodePage(1253));
    const std::string undefined = AnsiToUtf8("a\xAA"
                                             "b");
    EXPECT_EQ(undefined.front(), 'a');
    EXPECT_EQ(undefined.back(), 'b');
    EXPECT_GT(undefined.size(), 2u);

    EXPECT_FALSE(SetAnsiCodePage(999999));
    EXPECT_EQ(AnsiCodePage(), 1253u); // unchanged
    ASSERT_TRUE(SetAnsiCodePage(0));
}
