// TRegistry: keys created only when allowed, string values read and other types refused, and
// root keys kept apart.
#include "rtl/Exception.h"
#include "rtl/Registry.h"

#include <gtest/gtest.h>

using namespace rtl;

namespace {
// A key of the tests' own, removed before and after each test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        TRegistry r;
        r.SetRootKey(TRootKey::LocalMachine);
        r.DeleteKey("Software\\QuorvelRegistryTest");
    }
    static constexpr const char* Key = "Software\\QuorvelRegistryTest\\Sub\\";
};
} // namespace

TEST_F(RegistryTest, OpenKeyCreatesTheKeyOnlyWhenAllowed) {
    TRegistry r;
    r.SetRootKey(TRootKey::LocalMachine);
    EXPECT_FALSE(r.KeyExists(Key));
    EXPECT_FALSE(r.OpenKey(Key, false));
    EXPECT_FALSE(r.ValueExists("Path"));
    EXPECT_EQ(r.ReadString("Path"), "");
    EXPECT_TRUE(r.OpenKey(Key, true));
    EXPECT_TRUE(r.KeyExists("Software\\QuorvelRegistryTest\\Sub"));
    EXPECT_FALSE(r.ValueExists("Path"));
    EXPECT_EQ(r.ReadString("Path"), ""); // a missing value reads as empty
    r.CloseKey();
    EXPECT_TRUE(r.OpenKey("Software\\QuorvelRegistryTest\\Sub", false));
}

TEST_F(RegistryTest, ReadsStringValuesAndRefusesOtherTypes) {
    {
        TRegistry w;
        w.SetRootKey(TRootKey::LocalMachine);
        ASSERT_TRUE(w.OpenKey(Key, true));
        w.WriteString("Path", "C:\\Apps\\Quorvel");
        w.WriteString("Empty", "");
        w.WriteInteger("Number", 7);
    }
    TRegistry r;
    r.SetRootKey(TRootKey::LocalMachine);
    ASSERT_TRUE(r.OpenKey(Key, true));
    EXPECT_TRUE(r.ValueExists("Path"));
    EXPECT_TRUE(r.ValueExists("PATH")); // names without regard to case
    EXPECT_EQ(r.ReadString("path"), "C:\\Apps\\Quorvel");
    EXPECT_TRUE(r.ValueExists("Empty"));
    EXPECT_EQ(r.ReadString("Empty"), "");
    EXPECT_TRUE(r.ValueExists("Number"));
    try {
        r.ReadString("Number");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Number'");
    }
    r.CloseKey();
    EXPECT_FALSE(r.ValueExists("Path")); // no key open: no values
}

TEST_F(RegistryTest, RootKeysAreSeparate) {
    TRegistry r;
    r.SetRootKey(TRootKey::LocalMachine);
    ASSERT_TRUE(r.OpenKey(Key, true));
    r.WriteString("Path", "machine");
    r.SetRootKey(TRootKey::CurrentUser);
    EXPECT_FALSE(r.KeyExists(Key));
}
