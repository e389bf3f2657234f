// Patched updates against whole-file ones on a generated point release:
// the size of Update.dat made --since with and without patches, and the time
// to install the changed files from each (extract the archive; with patches,
// also apply each to its base). Run by hand: build/bench/bench/patch_bench
// [FILES] [CHANGES-PER-FILE].
#include "archive/ZLIBArchive2.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "tools/mkupdate/MakeUpdate.h"
#include "updateformat/UpdatePatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Noise(size_t n, uint32_t x, bool text) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = text ? "etaoin shrdlu\n"[x % 14] : static_cast<char>(x % 7 ? x % 16 : x);
    }
    return s;
}

void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    rtl::TFileStream f(p.string(), rtl::fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 300;
    const int changes = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path root = fs::temp_directory_path() / ("patch_bench_" + std::to_string(getpid()));
    fs::create_directories(root);
    // Files of 20 KiB to 4 MiB, half text, half binary; every other one
    // changes in a few places of a few bytes (a point release).
    for (int i = 0; i < files; ++i) {
        const size_t size = (20u << 10) + (uint64_t(i) * 2654435761u) % (4u << 20);
        const std::string name = "dir" + std::to_string(i % 10) + "/file" + std::to_string(i);
        std::string bytes = Noise(size, static_cast<uint32_t>(i + 1), i % 2 == 0);
        Write(root / "old" / name, bytes);
        if (i % 2 == 0)
            for (int c = 0; c < changes; ++c)
                bytes.replace(static_cast<size_t>(c + 1) * bytes.size() / (changes + 1) %
                                  bytes.size(),
                              3, "v42");
        Write(root / "new" / name, bytes);
    }
    std::printf("patch_bench: %d files, %d changed in %d places each\n", files, (files + 1) / 2,
                changes);
    double sizes[2] = {}, made[2] = {}, install[2] = {};
    for (int patched = 0; patched < 2; ++patched) {
        mkupdate::Options o;
        o.staging = (root / "new").string();
        o.since = (root / "old").string();
        o.out = (root / (patched ? "out-patched" : "out-whole")).string();
        o.version = "4.1";
        o.versionText = "4.1";
        o.patches = patched == 1;
        auto t0 = std::chrono::steady_clock::now();
        const mkupdate::Summary s = mkupdate::MakeUpdate(o);
        made[patched] = Seconds(t0);
        sizes[patched] = static_cast<double>(s.bytesOut);
        // Installing: the archive unpacked, then each patch applied to its base.
        const fs::path dest = root / (patched ? "x-patched" : "x-whole");
        fs::create_directories(dest);
        t0 = std::chrono::steady_clock::now();
        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(o.out + "/Update.dat");
        arc.ExtractAll(dest.string() + "/");
        for (const auto& e : fs::directory_iterator(dest)) {
            std::string section;
            if (!upd::IsPatchEntryName(e.path().filename().string(), section)) continue;
            const int i = std::atoi(section.c_str() + 4);
            rtl::TFileStream patch(e.path().string(), rtl::fmOpenRead);
            rtl::TFileStream base(
                (root / "old" / ("dir" + std::to_string(i % 10)) / section).string(),
                rtl::fmOpenRead);
            rtl::TFileStream result((dest / section).string(), rtl::fmCreate);
            upd::ApplyPatch(upd::ReadPatchHeader(patch), patch, base, result);
        }
        install[patched] = Seconds(t0);
        std::printf("  %-8s Update.dat %10.0f bytes  made in %6.2f s  installed in %6.3f s%s\n",
                    patched ? "patched" : "whole", sizes[patched], made[patched], install[patched],
                    patched ? (" (" + std::to_string(s.patched) + " patches)").c_str() : "");
    }
    std::printf("  the patched update is %.4f of the whole-file one\n", sizes[1] / sizes[0]);
    fs::remove_all(root);
    return 0;
}
