// Runs the fuzz entry once per input file (or per file in a folder given),
// so a corpus or a crash input can be replayed without libFuzzer.
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
void RunFile(const std::string& path) {
    rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
    std::vector<uint8_t> bytes(static_cast<size_t>(f.Size()));
    f.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}
} // namespace

int main(int argc, char** argv) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (rtl::DirectoryExists(arg)) {
            for (const auto& f : rtl::ListFolder(arg)) {
                if (f.isDirectory) continue;
                RunFile(arg + "/" + f.name);
                ++runs;
            }
        } else {
            RunFile(arg);
            ++runs;
        }
    }
    std::printf("replayed %d inputs\n", runs);
    return 0;
}
