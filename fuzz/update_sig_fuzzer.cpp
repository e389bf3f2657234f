// libFuzzer entry: arbitrary bytes as Update.sig and as the trusted keys.
#include "fuzz/UpdateFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = updfuzz::CheckSignatureFile(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "update_sig_fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
