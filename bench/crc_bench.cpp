// Throughput of StreamCRC32 over a 256 MiB file, side by side with zlib's
// crc32() and memcpy over the same bytes. Goal: at least 80% of zlib.
#include "archive/ZLIBArchiveGlobals2.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include <zlib.h>

namespace {

// Fills a buffer with repeatable pseudo-random bytes, writes them to a temporary file, and times
// checksums over both, with a plain copy for scale. Each measurement goes through bestSeconds,
// which keeps the shortest of several runs. The lambdas leave their result in sink, and zlib's
// comes first because the archive code's results are checked against it. A mismatch ends the
// program with status 1 before any figures are printed.
double bestSeconds(int runs, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // The argument counts MiB; the default 256 gives 268435456 bytes.
    const size_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
    std::vector<uint8_t> buf(size), copy(size);
    // The fixed seed gives the same data on every run. The top byte is used because the low bits
    // of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (auto& b : buf) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const std::string file = rtl::SystemTempFolder() + "qv_crc_bench.bin";
    {
        rtl::TFileStream f(file, rtl::fmCreate);
        f.WriteBuffer(buf.data(), static_cast<int64_t>(size));
    }
    // Being volatile, it forces each result to be stored, so the compiler cannot drop the timed
    // work.
    volatile uint32_t sink = 0;
    const int runs = 5;
    double tZlib = bestSeconds(runs, [&] { sink = crc32(0, buf.data(), static_cast<uInt>(size)); });
    // Saved now because the next measurement overwrites sink.
    const uint32_t expect = sink;
    double tOurs = bestSeconds(runs, [&] { sink = zlb::UpdateCRC32(0, buf.data(), size); });
    if (sink != expect) return std::puts("UpdateCRC32 differs from zlib"), 1;
    double tStream = bestSeconds(runs, [&] {
        rtl::TFileStream f(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        sink = zlb::StreamCRC32(f, 0, 0);
    });
    if (sink != expect) return std::puts("StreamCRC32 differs from zlib"), 1;
    double tZlibFile = bestSeconds(runs, [&] {
        rtl::TFileStream f(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        // The same block size as in StreamCRC32, so both file measurements make reads of equal
        // size.
        static uint8_t block[64 * 1024];
        uLong c = 0;
        for (int64_t n; (n = f.Read(block, sizeof block)) > 0;)
            c = crc32(c, block, static_cast<uInt>(n));
        sink = static_cast<uint32_t>(c);
    });
    // Runs StreamCRC32 without file access. Writing leaves the position at the end, which does not
    // matter because StreamCRC32 seeks to Start itself.
    rtl::TMemoryStream mem;
    mem.WriteBuffer(buf.data(), static_cast<int64_t>(size));
    double tMem = bestSeconds(runs, [&] { sink = zlb::StreamCRC32(mem, 0, 0); });
    if (sink != expect) return std::puts("StreamCRC32 differs from zlib"), 1;
    double tCopy = bestSeconds(runs, [&] {
        std::memcpy(copy.data(), buf.data(), size);
        // Using one copied byte keeps the memcpy from being optimised away.
        sink = copy[size / 2];
    });
    rtl::RemoveFile(file);

    // Decimal gigabytes: 268435456 bytes in 0.1 s print as 2.68 GB/s.
    auto gbs = [&](double t) { return size / t / 1e9; };
    std::printf("bytes                      %zu MiB\n", size >> 20);
    std::printf("memcpy                     %6.2f GB/s\n", gbs(tCopy));
    std::printf("zlib crc32()               %6.2f GB/s\n", gbs(tZlib));
    // The share of zlib's speed is the inverse ratio of the times: 0.10 s for zlib against 0.08 s
    // here gives 125%.
    std::printf("UpdateCRC32 (memory)       %6.2f GB/s  %5.1f%% of zlib\n", gbs(tOurs),
                100 * tZlib / tOurs);
    std::printf("StreamCRC32 (memory)       %6.2f GB/s  %5.1f%% of zlib  (goal: 80%%)\n", gbs(tMem),
                100 * tZlib / tMem);
    std::printf("zlib crc32() + file reads  %6.2f GB/s\n", gbs(tZlibFile));
    std::printf("StreamCRC32 (cached file)  %6.2f GB/s  %5.1f%% of zlib with the same reads\n",
                gbs(tStream), 100 * tZlibFile / tStream);
    return 0;
}
