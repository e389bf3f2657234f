// The command line as Windows splits it, and arguments quoted so that it
// gives them back; under Wine the split is compared with the system's own.
#include "TestUtil.h"
#include "rtl/Process.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include "rtl/Utf16_win32.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

using qvtest::SplitCommandLine;
using rtl::QuoteArgument;
using Args = std::vector<std::string>;

namespace {

struct SplitCase {
    const char* line;
    Args args;
};

// CommandLineToArgvW's rules, case by case.
const SplitCase kSplitCases[] = {
    {"Updater.exe", {"Updater.exe"}},
    {"Updater.exe   ", {"Updater.exe"}},
    {"Updater.exe /silent", {"Updater.exe", "/silent"}},
    {"Updater.exe\t/silent  /start ", {"Updater.exe", "/silent", "/start"}},
    // The program's name: up to the next quote, backslashes and all.
    {R"("C:\Program Files (x86)\Quorvel\Updater.exe" /silent)",
     {R"(C:\Program Files (x86)\Quorvel\Updater.exe)", "/silent"}},
    {R"("C:\a b\"x /silent)", {R"(C:\a b\)", "x", "/silent"}},
    // Quotes in the middle of an argument, as an administrator types them.
    {R"(Updater.exe /silent /log="C:\logs\q u.log")",
     {"Updater.exe", "/silent", R"(/log=C:\logs\q u.log)"}},
    {R"(Updater.exe "/log=C:\logs\q u.log" /silent)",
     {"Updater.exe", R"(/log=C:\logs\q u.log)", "/silent"}},
    {R"(Updater.exe /log="\\server\share\q u.log")",
     {"Updater.exe", R"(/log=\\server\share\q u.log)"}},
    {R"(Updater.exe /log=C:\logs\q.log)", {"Updater.exe", R"(/log=C:\logs\q.log)"}},
    {R"(Updater.exe /log="")", {"Updater.exe", "/log="}},
    {R"(Updater.exe /log= "C:\q.log")", {"Updater.exe", "/log=", R"(C:\q.log)"}},
    // A backslash before the closing quote makes it a character.
    {R"(Updater.exe /log="C:\logs\" /silent)", {"Updater.exe", R"(/log=C:\logs" /silent)"}},
    {R"(Updater.exe /log="C:\logs\\" /silent)", {"Updater.exe", R"(/log=C:\logs\)", "/silent"}},
    {R"(x a\\\"b "c d\\" e\f)", {"x", R"(a\"b)", R"(c d\)", R"(e\f)"}},
    // Quotes in a row.
    {R"(x "a""b" c)", {"x", R"(a"b c)"}},
    {R"(x """a""" b)", {"x", R"("a")", "b"}},
    {R"(x "" "")", {"x", "", ""}},
    {"Updater.exe /log=\"C:\\Logi\\Zażółć.log\"", {"Updater.exe", "/log=C:\\Logi\\Zażółć.log"}},
};

} // namespace

TEST(CommandLine, SplitAsCommandLineToArgvW) {
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
#ifdef _WIN32
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(rtl::Utf8ToWide(c.line).c_str(), &count);
        ASSERT_NE(argv, nullptr);
        Args system;
        for (int i = 0; i < count; ++i)
            system.push_back(rtl::WideToUtf8(argv[i]));
        LocalFree(argv);
        EXPECT_EQ(SplitCommandLine(c.line), system) << "the system splits it otherwise";
#endif
    }
}

TEST(CommandLine, QuotedArgumentsComeBackWhole) {
    const Args args = {
        "/silent",
        R"(C:\logs\q u.log)",
        R"(\\server\share\q u.log)",
        R"(C:\a b\)",
        R"(C:\a b\\)",
        R"(a"b)",
        R"(a\"b c)",
        "",
        " ",
        "\t",
        R"(C:\Logi\Zażółć gęślą.log)",
    };
    for (const auto& a : args) {
        SCOPED_TRACE(a);
        const std::string line = "Updater.exe /elevated /log=" + QuoteArgument(a) + " /silent";
        EXPECT_EQ(SplitCommandLine(line),
                  (Args{"Updater.exe", "/elevated", "/log=" + a, "/silent"}))
            << line;
    }
    EXPECT_EQ(QuoteArgument(R"(C:\logs\q u.log)"), R"("C:\logs\q u.log")");
    EXPECT_EQ(QuoteArgument(R"(C:\logs\q.log)"), R"(C:\logs\q.log)");
}

TEST(Environment, VariablesAreReadAndUnsetOnesAreEmpty) {
    EXPECT_EQ(rtl::EnvironmentVariable("QV_TEST_SURELY_NOT_SET_17"), "");
    EXPECT_NE(rtl::EnvironmentVariable("PATH"), "");
}
