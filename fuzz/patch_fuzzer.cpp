// libFuzzer entry: arbitrary bytes as a binary patch applied to a fixed base.
#include "fuzz/PatchFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = patchfuzz::CheckPatch(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "patch_fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
