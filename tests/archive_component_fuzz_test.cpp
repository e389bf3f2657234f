// The fuzz harness as a unit test: the seed corpus behaves, and every input
// that once made the fuzzer fail is replayed.
#include "fuzz/ArchiveFuzz.h"

#include <gtest/gtest.h>

namespace {

struct Kept {
    const char* name;
    const char* hex;
};
const Kept kRegressions[] = {
#include "fuzz_regressions_archive.inc"
    {nullptr, nullptr}};

} // namespace

TEST(FuzzHarness, SeedArchivesBehave) {
    const auto seeds = zlbfuzz::SeedArchives();
    ASSERT_GE(seeds.size(), 8u);
    for (const auto& [name, bytes] : seeds)
        EXPECT_EQ(
            zlbfuzz::CheckArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << name;
}

TEST(FuzzHarness, KeptInputsStayFixed) {
    for (const Kept* k = kRegressions; k->name; ++k) {
        const std::string bytes = zlbfuzz::FromHex(k->hex);
        EXPECT_EQ(
            zlbfuzz::CheckArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << k->name;
    }
}

TEST(FuzzHarness, HexTextIgnoresSpacesAndComments) {
    EXPECT_EQ(zlbfuzz::FromHex("# a comment 12\n00 ff\n7A # more\n"),
              std::string("\x00\xff\x7a", 3));
}
