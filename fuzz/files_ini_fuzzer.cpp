// libFuzzer entry: arbitrary bytes as the Files.ini of a waiting update.
#include "fuzz/UpdateFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = updfuzz::CheckFilesIni(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "files_ini_fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
