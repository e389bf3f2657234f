// The fuzz harnesses of Update.sig and Files.ini as a unit test: their seeds
// behave, and every input that once made a fuzzer fail is replayed.
#include "fuzz/ArchiveFuzz.h"
#include "fuzz/UpdateFuzz.h"

#include <gtest/gtest.h>

namespace {

struct Kept {
    const char* name;
    const char* hex;
};
const Kept kSignatureRegressions[] = {
#include "fuzz_regressions_update_sig.inc"
    {nullptr, nullptr}};
const Kept kFilesIniRegressions[] = {
#include "fuzz_regressions_files_ini.inc"
    {nullptr, nullptr}};

using Check = std::string (*)(const uint8_t*, size_t);

std::string Harness(Check check, const std::string& bytes) {
    return check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

TEST(UpdateFuzzHarness, SeedsBehave) {
    for (const auto& [name, bytes] : updfuzz::SeedSignatureFiles())
        EXPECT_EQ(Harness(updfuzz::CheckSignatureFile, bytes), "") << name;
    for (const auto& [name, bytes] : updfuzz::SeedFilesInis())
        EXPECT_EQ(Harness(updfuzz::CheckFilesIni, bytes), "") << name;
}

TEST(UpdateFuzzHarness, KeptInputsStayFixed) {
    for (const Kept* k = kSignatureRegressions; k->name; ++k)
        EXPECT_EQ(Harness(updfuzz::CheckSignatureFile, zlbfuzz::FromHex(k->hex)), "") << k->name;
    for (const Kept* k = kFilesIniRegressions; k->name; ++k)
        EXPECT_EQ(Harness(updfuzz::CheckFilesIni, zlbfuzz::FromHex(k->hex)), "") << k->name;
}
