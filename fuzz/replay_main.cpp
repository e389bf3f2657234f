// Runs the fuzz entry once per input file (or per file in a folder given),
// so a corpus or a crash input can be replayed without libFuzzer.
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
bool RunFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    try {
        rtl::TFileStream f(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
        bytes.resize(static_cast<size_t>(f.Size()));
        f.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), e.what());
        return false;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}
} // namespace

int main(int argc, char** argv) {
    int runs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (rtl::DirectoryExists(arg)) {
            for (const auto& f : rtl::ListFolder(arg)) {
                if (f.isDirectory) continue;
                ok = RunFile(arg + "/" + f.name) && ok;
                ++runs;
            }
        } else {
            ok = RunFile(arg) && ok;
            ++runs;
        }
    }
    std::printf("replayed %d inputs\n", runs);
    return ok ? 0 : 1;
}
