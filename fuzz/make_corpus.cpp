// Writes a fuzz target's seed corpus, made by our own writers:
// make_corpus archive|update_sig|files_ini|patch|encoder FOLDER
#include "fuzz/ArchiveFuzz.h"
#include "fuzz/EncoderFuzz.h"
#include "fuzz/PatchFuzz.h"
#include "fuzz/UpdateFuzz.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <cstdio>
#include <cstring>

// Turns one in-memory seed list, picked by the target's name, into files in a folder, one per
// seed. The lists come from the fuzz modules; here they are only chosen and written byte for byte.
int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> seeds;
    if (argc == 3 && std::strcmp(argv[1], "archive") == 0)
        seeds = zlbfuzz::SeedArchives();
    else if (argc == 3 && std::strcmp(argv[1], "update_sig") == 0)
        seeds = updfuzz::SeedSignatureFiles();
    else if (argc == 3 && std::strcmp(argv[1], "files_ini") == 0)
        seeds = updfuzz::SeedFilesInis();
    else if (argc == 3 && std::strcmp(argv[1], "patch") == 0)
        seeds = patchfuzz::SeedPatches();
    else if (argc == 3 && std::strcmp(argv[1], "encoder") == 0)
        seeds = encfuzz::SeedPrograms();
    else {
        // A wrong argument count and an unknown target both end here, before any folder is made.
        // Exit code 2 marks the usage error.
        std::fprintf(stderr,
                     "usage: make_corpus archive|update_sig|files_ini|patch|encoder FOLDER\n");
        return 2;
    }
    const std::string dir = argv[2];
    // The folder has to exist before the first stream creates a file in it.
    rtl::ForceDirectories(dir);
    for (const auto& [name, bytes] : seeds) {
        rtl::TFileStream f(dir + "/" + name, rtl::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    return 0;
}
