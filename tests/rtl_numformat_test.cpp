// Numbers with a given decimal separator and the user's separator set and restored; and the
// shell's hooks in place of the system's services.
#include "rtl/NumFormat.h"
#include "rtl/Shell.h"

#include <gtest/gtest.h>
#include <vector>

using namespace rtl;

// A row passes only if the whole text is one number: outer blanks are allowed and one side of the
// separator may be empty, but a lone separator, a thousands mark, hex or an inner blank fails.
// 1e999 is refused because it overflows a double.
TEST(NumFormat, ParsesNumbersWithTheGivenSeparator) {
    struct Case {
        const char* text;
        char separator;
        bool ok;
        double value;
    } cases[] = {
        {"4,1", ',', true, 4.1},     {"4,10", ',', true, 4.1}, {"4", ',', true, 4},
        {" -2,5 ", ',', true, -2.5}, {"+3", '.', true, 3},     {"4.1", '.', true, 4.1},
        {",5", ',', true, 0.5},      {"4,", ',', true, 4},     {"1,5E3", ',', true, 1500},
        {"2e-2", '.', true, 0.02},   {"4,1", '.', false, 0},   {"4.1", ',', false, 0},
        {"", ',', false, 0},         {"  ", ',', false, 0},    {",", ',', false, 0},
        {"1.000,5", ',', false, 0},  {"4,1,2", ',', false, 0}, {"abc", '.', false, 0},
        {"1e", '.', false, 0},       {"1e999", '.', false, 0}, {"0x10", '.', false, 0},
        {"4 1", '.', false, 0},
    };
    for (const auto& c : cases) {
        // The value starts at -99, which no row parses to, so a refused text must also leave the
        // caller's variable untouched.
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.text, v, c.separator), c.ok) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -99) << '"' << c.text << '"';
    }
}

TEST(NumFormat, GeneralFormat) {
    struct Case {
        double value;
        char separator;
        const char* text;
    } cases[] = {
        {4.1, ',', "4,1"},
        {4.1, '.', "4.1"},
        {4.0, ',', "4"},
        {1.0, '.', "1"},
        {0, ',', "0"},
        {-2.5, ',', "-2,5"},
        {0.1 + 0.2, ',', "0,3"}, // 15 significant digits
        {1.0 / 3, ',', "0,333333333333333"},
        {2.0 / 3, '.', "0.666666666666667"},
        {123456789012345.0, '.', "123456789012345"},
        {1e15, '.', "1E15"},
        {1234567890123456789.0, ',', "1,23456789012346E18"},
        {0.0001, ',', "0,0001"},
        {0.00001, ',', "1E-5"},
        {-0.000015, '.', "-1.5E-5"},
        {100, ',', "100"},
        {4.125, ',', "4,125"},
    };
    // Exponent form starts where 15 digits no longer suffice: 123456789012345 is written out,
    // while 1e15 needs 16 and becomes 1E15. At the small end 0.0001 stays plain and 0.00001
    // becomes 1E-5.
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value, c.separator), c.text) << c.text;
}

TEST(NumFormat, DecimalSeparatorCanBeSetAndRestored) {
    // Read before the first change, since the last check needs the user's own separator to compare
    // with.
    const char user = DecimalSeparator();
    SetDecimalSeparator(',');
    EXPECT_EQ(DecimalSeparator(), ',');
    SetDecimalSeparator('.');
    EXPECT_EQ(DecimalSeparator(), '.');
    // Zero is no separator but the request to drop the override.
    SetDecimalSeparator(0);
    EXPECT_EQ(DecimalSeparator(), user);
}

TEST(Shell, HooksReplaceTheSystemServices) {
    std::vector<unsigned> pauses;
    std::vector<std::string> started;
    // Both hooks hold references to the local vectors, so they must be removed before the test
    // returns.
    SetSleepHook([&](unsigned ms) { pauses.push_back(ms); });
    SetShellOpenHook([&](void*, const std::string& f) {
        started.push_back(f);
        return true;
    });
    // With the hook in place this records 100000 and returns at once instead of pausing for 100
    // seconds.
    Sleep(100000);
    EXPECT_TRUE(ShellOpen(nullptr, "C:\\Q\\Quorvel.exe"));
    // Setting a hook hands back the previous one, and an empty one removes it.
    EXPECT_EQ(SetSleepHook({}) != nullptr, true);
    SetShellOpenHook({});
    EXPECT_EQ(pauses, std::vector<unsigned>{100000});
    EXPECT_EQ(started, std::vector<std::string>{"C:\\Q\\Quorvel.exe"});
    Sleep(1); // the system's pause again
    // The hook answered true to everything, so false shows that it is gone.
    EXPECT_FALSE(ShellOpen(nullptr, "no-such-folder\\no-such-program.exe"));
}
