// Writes the seed corpus: one small archive per kind, made by our writer.
#include "fuzz/ArchiveFuzz.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    rtl::ForceDirectories(dir);
    for (const auto& [name, bytes] : zlbfuzz::SeedArchives()) {
        rtl::TFileStream f(dir + "/" + name, rtl::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    return 0;
}
