// The INI files by the private-profile rules: reads, the value's length, writes that replace only
// their key, sections in file order, and TIniSnapshot answering as the INI functions do.
#include "TestUtil.h"
#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"

#include <gtest/gtest.h>

using namespace rtl;
using qvtest::TempDir;

namespace {

const char* const Sample = "; a comment line\r\n"
                           "stray=before any section\r\n"
                           "[Version]\r\n"
                           "This = 4,1 \r\n"
                           "ThisText=4.1.0.0\r\n"
                           "Empty=\r\n"
                           "\r\n"
                           "[Quoted]\n"
                           "double=\"  padded  \"\n"
                           "single='x'\n"
                           "half=\"open\n"
                           "[Other Section]\r\n"
                           "this=other\r\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* expected;
};

} // namespace

TEST(IniFile, ReadsWithThePrivateProfileRules) {
    TempDir dir;
    qvtest::WriteFile(dir / "a.ini", Sample);
    TIniFile ini(dir / "a.ini");
    const ReadCase cases[] = {
        {"version", "THIS", "4,1"}, // names without regard to case; value trimmed
        {"VERSION", "thistext", "4.1.0.0"},
        {"Version", "Empty", ""},           // present but empty: not the default
        {"Version", "missing", "dflt"},     // missing key
        {"NoSuch", "this", "dflt"},         // missing section
        {"Other Section", "this", "other"}, // keys belong to their own section
        {"Quoted", "double", "  padded  "}, // enclosing quotes removed
        {"Quoted", "single", "x"},
        {"Quoted", "half", "\"open"}, // an unmatched quote stays
        {"Version", "stray", "dflt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected)
            << "[" << c.section << "] " << c.key;
}

TEST(IniFile, MissingFileReadsAsEmpty) {
    TempDir dir;
    TIniFile ini(dir / "none.ini");
    EXPECT_EQ(ini.ReadString("version", "this", ""), "");
    EXPECT_EQ(ini.ReadString("version", "ThisText", "1.0.0.0"), "1.0.0.0");
    TStringList names;
    ini.ReadSections(names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_FALSE(FileExists(dir / "none.ini")); // reading creates nothing
}

TEST(IniFile, ValueIsReadWithAtMost2047Characters) {
    TempDir dir;
    std::string value;
    for (int i = 0; i < 3000; ++i)
        value += static_cast<char>('a' + i % 26);
    qvtest::WriteFile(dir / "a.ini", "[s]\r\nk=" + value + "\r\n");
    TIniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadString("s", "k", ""), value.substr(0, 2047));
}

TEST(IniFile, WriteReplacesOnlyItsKeyAndKeepsTheRest) {
    TempDir dir;
    qvtest::WriteFile(dir / "a.ini", Sample);
    {
        TIniFile ini(dir / "a.ini");
        ini.WriteString("VERSION", "this", "5");              // replace, other spelling
        ini.WriteString("Version", "New", "n");               // add to an existing section
        ini.WriteString("Added", "key", "value with = sign"); // add a section
    }
    TIniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadString("Version", "This", ""), "5");
    EXPECT_EQ(ini.ReadString("Version", "ThisText", ""), "4.1.0.0");
    EXPECT_EQ(ini.ReadString("Version", "New", ""), "n");
    EXPECT_EQ(ini.ReadString("Other Section", "this", ""), "other");
    EXPECT_EQ(ini.ReadString("Quoted", "double", ""), "  padded  ");
    EXPECT_EQ(ini.ReadString("Added", "key", ""), "value with = sign");
    TStringList names;
    ini.ReadSections(names);
    ASSERT_EQ(names.Count(), 4);
    EXPECT_EQ(names[0], "Version");
    EXPECT_EQ(names[1], "Quoted");
    EXPECT_EQ(names[2], "Other Section");
    EXPECT_EQ(names[3], "Added");
    // A key of the same name in another section is untouched.
    EXPECT_EQ(qvtest::ReadFile(dir / "a.ini").find("this=other") != std::string::npos, true);
}

TEST(IniFile, WriteCreatesAMissingFileButNotItsFolder) {
    TempDir dir;
    {
        TIniFile ini(dir / "new.ini");
        ini.WriteString("version", "this", "4,1");
    }
    EXPECT_EQ(TIniFile(dir / "new.ini").ReadString("version", "this", ""), "4,1");

    const std::string name = dir / "Config\\Version.ini";
    TIniFile ini(name);
    try {
        ini.WriteString("version", "this", "1");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + name);
    }
    EXPECT_FALSE(DirectoryExists(dir / "Config"));
}

TEST(IniFile, ReadSectionsReturnsAllNamesInFileOrderHoweverLong) {
    TempDir dir;
    // About 60 KB of names: far beyond a fixed 16 KB buffer.
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        std::string name =
            "Folder\\Sub" + std::to_string(i % 7) + "\\File_" + std::to_string(1999 - i) + ".dat";
        expected.push_back(name);
        text += "[" + name + "]\r\nMoveTo=x\\" + name + "\r\n";
    }
    qvtest::WriteFile(dir / "Files.ini", text);
    TIniFile ini(dir / "Files.ini");
    TStringList names;
    ini.ReadSections(names);
    ASSERT_EQ(names.Count(), 2000);
    EXPECT_EQ(names.Items(), expected);
    EXPECT_EQ(ini.ReadString(expected[1500], "moveto", ""), "x\\" + expected[1500]);
}

// A file read once answers every read as the INI functions do, file by file:
// natively against our own reader, under Windows against the system's.
TEST(IniSnapshot, AnswersAsTheIniFunctionsDo) {
    std::string longValue;
    for (int i = 0; i < 3000; ++i)
        longValue += static_cast<char>('a' + i % 26);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::string>> reads; // section, key
    };
    const std::vector<Case> cases = {
        {"the sample",
         Sample,
         {{"version", "THIS"},
          {"VERSION", "thistext"},
          {"Version", "Empty"},
          {"Version", "missing"},
          {"NoSuch", "this"},
          {"Other Section", "this"},
          {"Quoted", "double"},
          {"Quoted", "single"},
          {"Quoted", "half"},
          {"Version", "stray"}}},
        {"repeated sections and keys: the first of each",
         "[a.txt]\r\nMoveTo=first\r\nMoveTo=second\r\n[b.txt]\r\nMoveTo=b\r\n"
         "[A.TXT]\r\nMoveTo=third\r\nOther=only here\r\n",
         {{"a.txt", "MoveTo"}, {"A.txt", "moveto"}, {"a.TXT", "Other"}, {"b.txt", "MoveTo"}}},
        {"a value past 2047 characters", "[s]\r\nk=" + longValue + "\r\n", {{"s", "k"}}},
        {"blanks, a bracket inside, no line break at the end",
         "  [ spaced ]  \r\n  key  =  v  \r\n[x]y]\r\n=no name\r\nnovalue\r\nlast=end",
         {{"spaced", "key"}, {"x]y", "novalue"}, {"x]y", "last"}}},
        {"names in a code page, bytes as they are",
         "[\xAF\xF3\xB3w.txt]\r\nMoveTo=\xAF\xF3\xB3w\\\xB9.txt\r\n",
         {{"\xAF\xF3\xB3w.txt", "MoveTo"}}},
        {"an empty file", "", {{"s", "k"}}},
        {"a key without '=' before the same key with one",
         "[s]\r\nMoveTo\r\nMoveTo=later\r\n",
         {{"s", "MoveTo"}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rtl::RemoveFile(dir / "a.ini");
        qvtest::WriteFile(dir / "a.ini", c.text);
        TIniFile ini(dir / "a.ini");
        const TIniSnapshot once(dir / "a.ini");
        TStringList a, b;
        ini.ReadSections(a);
        once.ReadSections(b);
        EXPECT_EQ(b.Items(), a.Items());
        for (const auto& [section, key] : c.reads)
            EXPECT_EQ(once.ReadString(section, key, "dflt"), ini.ReadString(section, key, "dflt"))
                << "[" << section << "] " << key;
    }
    // That key is there, but gives the default, not an empty value: a file
    // entry would otherwise have no destination instead of the default one.
    EXPECT_EQ(TIniFile(dir / "a.ini").ReadString("s", "MoveTo", "dflt"), "dflt");
    // A missing file reads as empty.
    const TIniSnapshot none(dir / "none.ini");
    TStringList names;
    none.ReadSections(names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(none.ReadString("version", "ThisText", "1.0.0.0"), "1.0.0.0");
}
