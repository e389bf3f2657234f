// mkfixture OUT.dat ENTRY...: writes an update archive with our writer.
// Each ENTRY is MODE:NAME=SOURCEFILE, MODE being one of
//   zlib     compressed
//   stored   stored as is
//   cipher   compressed and enciphered (the updater has no password for it)
//   badzlib  stored bytes that the catalog calls compressed: inflating fails
//   badcrc   stored, with a catalog CRC that does not match the bytes (the
//            archive's checksum is made afterwards, so it matches)
// and an option --flip N flips one bit of byte N afterwards (the archive's
// checksum then no longer matches).
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "tools/writer/ArchiveWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw rtl::Exception("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkfixture OUT.dat [--flip N] MODE:NAME=FILE...\n");
        return 2;
    }
    try {
        std::vector<zlbw::TestEntry> entries;
        std::vector<int> badZlib, badCrc;
        long flip = -1;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--flip" && i + 1 < argc) {
                flip = std::strtol(argv[++i], nullptr, 10);
                continue;
            }
            size_t colon = a.find(':'), eq = a.find('=');
            if (colon == std::string::npos || eq == std::string::npos || eq < colon)
                throw rtl::Exception("bad entry " + a);
            const std::string mode = a.substr(0, colon);
            zlbw::TestEntry e{a.substr(colon + 1, eq - colon - 1), Slurp(a.substr(eq + 1)), 0, ""};
            if (mode == "stored")
                e.storeMode = 1;
            else if (mode == "cipher")
                e.storeMode = 2;
            else if (mode == "badzlib") {
                e.storeMode = 1;
                badZlib.push_back(static_cast<int>(entries.size()));
            } else if (mode == "badcrc") {
                e.storeMode = 1;
                badCrc.push_back(static_cast<int>(entries.size()));
            } else if (mode != "zlib")
                throw rtl::Exception("bad mode " + mode);
            entries.push_back(e);
        }
        zlbw::ArchiveOptions options;
        options.editEntry = [&](zlb::TArchiveEntry& e, int index) {
            for (int b : badZlib)
                if (b == index) e.StoreMode = 0;
            for (int b : badCrc)
                if (b == index) e.CRC ^= 1;
        };
        std::string bytes = zlbw::BuildArchive(entries, options);
        if (flip >= 0 && static_cast<size_t>(flip) < bytes.size())
            bytes[static_cast<size_t>(flip)] ^= 0x40;
        std::ofstream out(argv[1], std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw rtl::Exception(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkfixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
