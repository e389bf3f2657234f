// libFuzzer entry: bytes as a program of edits that makes a base and a
// result, which every patch form must carry within its bound of steps.
#include "fuzz/EncoderFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = encfuzz::CheckEncoder(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "encoder_fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
