// libFuzzer entry: arbitrary bytes as an archive file.
#include "fuzz/ArchiveFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = zlbfuzz::CheckArchive(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "archive_fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
