// Extraction benchmark: one ~200 MB archive of ~2000 mixed files, extracted
// side by side by the component (as the updater uses it), by zlbarc with
// whole entries (libdeflate) and streamed through zlib (--whole-limit 0), on
// one and on all cores, by bsdtar and unzip from a ZIP of the same files, and
// by a minimal zlib loop (the floor); then creating an archive of the same
// files the same ways, against zip -6 -r and tar | pigz -6, and again on a
// heavy-tailed tree (a few files of up to 20 MiB hold 40% of the bytes,
// spread among many small ones). Then the open benchmark: an archive of
// 100,000 entries, plain and compressed catalog, against reading and
// inflating the catalog bytes alone.
//
//   extract_bench [WORK_FOLDER] [--open-only | --extract-only | --create-only]
//   (default folder: $TMPDIR/zlb-bench)
#include "archive/ZLIBArchive2.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "tools/writer/ArchiveWriter.h"
#include "tools/writer/PackFiles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int Shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
    return rc;
}

void Fresh(const std::string& dir) {
    Shell("rm -rf '" + dir + "'");
    rtl::ForceDirectories(dir);
}

// ---------------------------------------------------------------------------
// The data set

enum class Kind { Text, Binary, Random };

struct File {
    std::string name;
    size_t size;
    Kind kind;
};

std::string Content(const File& f, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(f.size);
    static const char* words[] = {"update", "archive", "Quorvel", "version", "file", "the",
                                  "value",  "config",  "module",  "=",       "\n",   "0x1F",
                                  "table",  "record",  "data",    "path",    "  ",   "section"};
    switch (f.kind) {
    case Kind::Text:
        while (s.size() < f.size) {
            s += words[rng() % 18];
            s += rng() % 7 == 0 ? "\n" : " ";
            if (rng() % 11 == 0) s += std::to_string(rng() % 100000);
        }
        break;
    case Kind::Binary: // records with some structure and some noise
        while (s.size() < f.size) {
            uint32_t r = rng();
            char rec[16] = {
                'R', 'E', 'C', char(s.size() >> 8), char(r), char(r >> 8),  0, 0, char(r % 7),
                1,   2,   3,   char(s.size()),      0,       char(r >> 24), 0};
            s.append(rec, sizeof rec);
        }
        break;
    case Kind::Random: {
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        s.resize(f.size);
        for (size_t i = 0; i < f.size; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&s[i], &x, std::min<size_t>(8, f.size - i));
        }
        break;
    }
    }
    s.resize(f.size);
    return s;
}

std::vector<File> Plan() {
    std::mt19937 rng(42);
    std::vector<File> files;
    // A few large files, then many small to medium ones (log-uniform sizes).
    const size_t big[] = {20u << 20, 16u << 20, 12u << 20, 10u << 20, 8u << 20,
                          6u << 20,  5u << 20,  4u << 20,  3u << 20,  2u << 20};
    size_t total = 0;
    for (size_t i = 0; i < std::size(big); ++i) {
        files.push_back({"big" + std::to_string(i) + ".dat", big[i],
                         i % 3 == 0   ? Kind::Random
                         : i % 3 == 1 ? Kind::Text
                                      : Kind::Binary});
        total += big[i];
    }
    std::uniform_real_distribution<double> logSize(std::log(1024.0), std::log(1024.0 * 384));
    while (files.size() < 2000) {
        const size_t size = static_cast<size_t>(std::exp(logSize(rng)));
        const int k = static_cast<int>(rng() % 10);
        const Kind kind = k < 5 ? Kind::Text : k < 8 ? Kind::Binary : Kind::Random;
        files.push_back(
            {"file" + std::to_string(files.size()) + (kind == Kind::Text ? ".txt" : ".bin"), size,
             kind});
        total += size;
    }
    return files;
}

// The heavy-tailed tree: 2000 files, ~205 MiB, 1 KiB to 20 MiB. Ten large
// files hold 40% of the bytes; the rest follow a bounded Pareto law from
// 1 KiB to 3 MiB (median ~4 KiB). Shuffled over 16 folders, so that the large
// files sit at arbitrary places in the packing order, among small ones.
std::vector<File> HeavyPlan() {
    std::vector<size_t> sizes;
    for (double mib : {20.0, 14.0, 10.0, 8.0, 7.0, 6.0, 5.0, 4.5, 4.0, 3.5})
        sizes.push_back(static_cast<size_t>(mib * 1048576));
    const double lo = 1024, hi = 3 << 20, alpha = 0.47, rest = 1990;
    for (int k = 0; k < rest; ++k) {
        const double u = (k + 0.5) / rest; // evenly spaced quantiles: no sampling noise
        sizes.push_back(
            static_cast<size_t>(lo / std::pow(1 - u * (1 - std::pow(lo / hi, alpha)), 1 / alpha)));
    }
    std::mt19937 rng(19);
    for (size_t i = sizes.size() - 1; i > 0; --i) // the same order with any library
        std::swap(sizes[i], sizes[rng() % (i + 1)]);
    std::vector<File> files;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint32_t k = rng() % 10;
        const Kind kind = k < 5 ? Kind::Text : k < 8 ? Kind::Binary : Kind::Random;
        char name[64];
        std::snprintf(name, sizeof name, "d%02zu/f%04zu.%s", i % 16, i,
                      kind == Kind::Text ? "txt" : "bin");
        files.push_back({name, sizes[i], kind});
    }
    return files;
}

// Writes the files below dir (made afresh); returns their total size.
size_t WriteTree(const std::string& dir, const std::vector<File>& files) {
    Fresh(dir);
    size_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string data = Content(files[i], static_cast<uint32_t>(i + 1));
        total += data.size();
        const std::string path = dir + "/" + files[i].name;
        rtl::ForceDirectories(path.substr(0, path.rfind('/')));
        rtl::TFileStream f(path, rtl::fmCreate);
        f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    return total;
}

// ---------------------------------------------------------------------------
// The floor: inflate from memory, CRC-32, write; nothing else.

double Floor(const std::string& archiveBytes, const std::vector<zlb::TArchiveEntry>& entries,
             const std::string& dest) {
    std::vector<unsigned char> out(256 * 1024);
    const auto start = Clock::now();
    for (const auto& e : entries) {
        const std::string path = dest + "/" + zlb::NameToString(e.FileName);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto* src = reinterpret_cast<const unsigned char*>(archiveBytes.data()) + e.Offset;
        uLong crc = crc32(0, nullptr, 0);
        if (e.StoreMode == 1) {
            crc = crc32(crc, src, static_cast<uInt>(e.Size));
            if (::write(fd, src, e.Size) != e.Size) std::abort();
        } else {
            z_stream z{};
            inflateInit(&z);
            z.next_in = const_cast<unsigned char*>(src);
            z.avail_in = static_cast<uInt>(archiveBytes.size() - e.Offset);
            int rc;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = inflate(&z, Z_NO_FLUSH);
                const size_t n = out.size() - z.avail_out;
                crc = crc32(crc, out.data(), static_cast<uInt>(n));
                if (::write(fd, out.data(), n) != static_cast<ssize_t>(n)) std::abort();
            } while (rc == Z_OK);
            inflateEnd(&z);
        }
        ::close(fd);
        if (crc != e.CRC) std::abort();
    }
    return Seconds(start);
}

// Runs a program, returns its wall time and peak resident memory.
struct RunStats {
    double seconds;
    long maxRssKb;
};
RunStats Spawn(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    const double t = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    return {t, ru.ru_maxrss};
}

// The resident memory of this process now, in KiB.
long RssKb() {
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

// OpenArchive + ExtractAll in a child process, for its peak memory (which
// starts from what this process holds when it forks).
long ComponentPeakKb(const std::string& archive, const std::string& dest) {
    pid_t pid = fork();
    if (pid == 0) {
        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(archive);
        arc.ExtractAll(dest);
        _exit(0);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

// ---------------------------------------------------------------------------

void ExtractBenchmark(const std::string& work) {
    const std::string src = work + "/src", archive = work + "/update.dat",
                      zip = work + "/update.zip";
    const auto files = Plan();
    std::printf("data set: %zu files, writing sources, archive and ZIP ...\n", files.size());
    Fresh(src);
    size_t total = 0;
    {
        rtl::TFileStream out(archive, rtl::fmCreate);
        zlbw::ArchiveWriter w(out);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string data = Content(files[i], static_cast<uint32_t>(i + 1));
            total += data.size();
            {
                rtl::TFileStream f(src + "/" + files[i].name, rtl::fmCreate);
                f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
            }
            zlbw::EntryInfo info;
            info.fileName = files[i].name;
            info.storeMode = files[i].kind == Kind::Random ? 1 : 0; // stored and compressed
            info.level = 6;
            w.Add(info, data);
        }
        w.Finish();
    }
    Shell("rm -f '" + zip + "' && cd '" + src + "' && zip -q -6 -r '" + zip + "' .");
    std::vector<zlb::TArchiveEntry> entries;
    {
        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(archive);
        for (int i = 0; i < arc.FileCount(); ++i) {
            entries.emplace_back();
            arc.GetFileEntry(i, entries.back());
        }
    }
    const int64_t archiveSize = rtl::TFileStream(archive, rtl::fmOpenRead).Size();
    std::printf("content %.1f MiB in %zu files; archive %.1f MiB; zip %.1f MiB\n",
                total / 1048576.0, files.size(), archiveSize / 1048576.0,
                static_cast<double>(rtl::TFileStream(zip, rtl::fmOpenRead).Size()) / 1048576.0);

    const std::string dest = work + "/out";
    const int runs = 7;
    malloc_trim(0); // the children below start from this process's memory
    const long baseKb = RssKb();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Peak memory first, while this process is small (children start from it).
    Fresh(dest);
    const long componentPeak = ComponentPeakKb(archive, dest);
    const std::string coresText = std::to_string(cores);
    auto zlbarc = [&](const std::string& jobs, bool whole) {
        std::vector<std::string> argv = {QV_ZLBARC, "extract", archive, dest, "--jobs", jobs};
        if (!whole) argv.insert(argv.end(), {"--whole-limit", "0"});
        return Spawn(argv);
    };
    Fresh(dest);
    const RunStats zl1 = zlbarc("1", true);
    Fresh(dest);
    const RunStats zlN = zlbarc(coresText, true);
    Fresh(dest);
    const RunStats zs1 = zlbarc("1", false);
    Fresh(dest);
    const RunStats zsN = zlbarc(coresText, false);

    // Then the times, round robin, so that every contender meets the same
    // load on a shared machine; the best of each counts (all are printed).
    std::string archiveBytes(static_cast<size_t>(archiveSize), '\0');
    {
        rtl::TFileStream f(archive, rtl::fmOpenRead);
        f.ReadBuffer(archiveBytes.data(), archiveSize);
    }
    struct Contender {
        const char* name;
        std::function<double()> run;
        double best = 1e9;
        std::vector<double> all = {}; // every run, in round order
    };
    std::vector<Contender> contenders = {
        {"floor", [&] { return Floor(archiveBytes, entries, dest); }},
        {"component",
         [&] {
             const auto start = Clock::now();
             zlb::TZLBArc2 arc(nullptr);
             arc.OpenArchive(archive);
             arc.ExtractAll(dest);
             return Seconds(start);
         }},
        {"zlbarc1", [&] { return zlbarc("1", true).seconds; }},
        {"zlbarcN", [&] { return zlbarc(coresText, true).seconds; }},
        {"zlib1", [&] { return zlbarc("1", false).seconds; }},
        {"zlibN", [&] { return zlbarc(coresText, false).seconds; }},
        {"bsdtar",
         [&] {
             return Spawn({"bsdtar", "-xf", zip, "-C", dest}).seconds;
         }},
        {"unzip",
         [&] {
             return Spawn({"unzip", "-qo", zip, "-d", dest}).seconds;
         }},
    };
    // Each round starts one contender later: the program that runs right
    // after the in-process ones is slowed down on a virtual machine (by up
    // to half), and so each one takes that place at most once.
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(static_cast<size_t>(r) + k) % contenders.size()];
            Fresh(dest);
            Shell("sync");
            c.all.push_back(c.run());
            c.best = std::min(c.best, c.all.back());
        }
    const double tFloor = contenders[0].best, tComponent = contenders[1].best,
                 tZlbarc1 = contenders[2].best, tZlbarcN = contenders[3].best,
                 tZlib1 = contenders[4].best, tZlibN = contenders[5].best,
                 tBsdtar = contenders[6].best, tUnzip = contenders[7].best;
    Fresh(dest);

    std::printf("\nextraction, best of %d, into fresh folders (%u cores)\n", runs, cores);
    std::printf("  zlib floor (memory, CRC, write)   %7.3f s\n", tFloor);
    std::printf(
        "  TZLBArc2 OpenArchive+ExtractAll   %7.3f s   %.2fx floor  %.2fx bsdtar  %.2fx unzip\n",
        tComponent, tComponent / tFloor, tComponent / tBsdtar, tComponent / tUnzip);
    std::printf("  zlbarc extract --jobs 1           %7.3f s   %.2fx bsdtar   peak RSS %ld KiB"
                "   (goal 0.70x)\n",
                tZlbarc1, tZlbarc1 / tBsdtar, zl1.maxRssKb);
    std::printf("  zlbarc extract --jobs %-2u          %7.3f s   %.2fx bsdtar   peak RSS %ld KiB"
                "   (goal 0.40x with 2)\n",
                cores, tZlbarcN, tZlbarcN / tBsdtar, zlN.maxRssKb);
    std::printf("  ... --whole-limit 0 (zlib) -j 1   %7.3f s   %.2fx bsdtar   peak RSS %ld KiB\n",
                tZlib1, tZlib1 / tBsdtar, zs1.maxRssKb);
    std::printf("  ... --whole-limit 0 (zlib) -j %-2u  %7.3f s   %.2fx bsdtar   peak RSS %ld KiB\n",
                cores, tZlibN, tZlibN / tBsdtar, zsN.maxRssKb);
    std::printf("  bsdtar -xf (zip -6)               %7.3f s\n", tBsdtar);
    std::printf("  peak RSS of OpenArchive+ExtractAll in a child: %ld KiB (the parent held %ld KiB "
                "when it forked)\n",
                componentPeak, baseKb);
    std::printf("  unzip -qo (zip -6)                %7.3f s\n", tUnzip);
    std::printf("  every run, in order (s):\n");
    for (const Contender& c : contenders) {
        std::printf("    %-10s", c.name);
        for (double t : c.all)
            std::printf(" %.3f", t);
        std::printf("\n");
    }
}

// Creating an archive of a tree at level 6: zlbarc with whole files
// (libdeflate) on one and on all cores, streamed through zlib
// (--whole-limit 0), and mkupdate on all cores, against zip -6 -r and
// tar | pigz -6 on all cores. Goal: --jobs 2 within 0.30x of zip, with an
// archive no larger than zip's and a peak within the packer's memory budget.
void CreateBenchmark(const std::string& work, const std::string& src, const char* title) {
    // With an extension of its own: zip adds ".zip" to a name without one.
    const std::string out = work + "/created.out", update = work + "/update-out";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string n = std::to_string(cores);
    struct Contender {
        std::string name;
        std::string command; // run by the shell in src
        std::string result;  // the file it makes
        double best = 1e9;
        int64_t size = 0;
        long peakKb = 0; // the largest of all its runs
    };
    const std::string zlbarc = std::string("'") + QV_ZLBARC + "' create '" + out + "' . --level 6";
    std::vector<Contender> contenders = {
        {"zlbarc create --jobs 1", zlbarc + " --jobs 1", out},
        {"zlbarc create --jobs " + n, zlbarc + " --jobs " + n, out},
        {"... --whole-limit 0 (zlib)", zlbarc + " --jobs 1 --whole-limit 0", out},
        {"mkupdate --jobs " + n,
         std::string("'") + QV_MKUPDATE + "' . '" + update +
             "' --version 4.1 --version-text 4.1.0.0 --jobs " + n,
         update + "/Update.dat"},
        {"zip -6 -r", "zip -q -6 -r '" + out + "' .", out},
        {"tar | pigz -6 -p " + n, "tar -cf - . | pigz -6 -p " + n + " > '" + out + "'", out},
    };
    // A child's peak starts from what this process holds when it forks.
    malloc_trim(0);
    const long baseKb = RssKb();
    for (int round = 0; round < 3; ++round) {
        for (Contender& c : contenders) {
            rtl::RemoveFile(out);
            Shell("rm -rf '" + update + "'");
            Shell("sync");
            // Through a shell, whose peak is the largest of its children's.
            const RunStats r = Spawn({"sh", "-c", "cd '" + src + "' && " + c.command});
            c.best = std::min(c.best, r.seconds);
            c.peakKb = std::max(c.peakKb, r.maxRssKb);
            c.size = rtl::TFileStream(c.result, rtl::fmOpenRead).Size();
        }
    }
    const Contender& zip = contenders[4];
    std::printf("\ncreate, %s, level 6 (best of 3, round robin, %u cores):\n", title, cores);
    for (const Contender& c : contenders)
        std::printf("  %-28s %7.3f s   %.2fx zip   %7.1f MiB (%.3fx zip)   peak RSS %6.1f MiB\n",
                    c.name.c_str(), c.best, c.best / zip.best,
                    static_cast<double>(c.size) / 1048576.0,
                    static_cast<double>(c.size) / static_cast<double>(zip.size),
                    static_cast<double>(c.peakKb) / 1024.0);
    std::printf("  (peaks start from the %.1f MiB this benchmark held when it forked)\n",
                static_cast<double>(baseKb) / 1024.0);
    std::printf("  packer budget: %lld MiB held ahead of the file written next\n",
                static_cast<long long>(zlbw::kPackBudget >> 20));
    rtl::RemoveFile(out);
    Shell("rm -rf '" + update + "'");
}

void OpenBenchmark(const std::string& work) {
    constexpr int kEntries = 100000;
    std::printf("\nopening an archive of %d entries\n", kEntries);
    for (bool compressed : {false, true}) {
        const std::string name = work + (compressed ? "/many-z.dat" : "/many.dat");
        {
            rtl::TFileStream out(name, rtl::fmCreate);
            zlbw::ArchiveOptions o;
            o.compressedCatalog = compressed;
            zlbw::ArchiveWriter w(out, o);
            for (int i = 0; i < kEntries; ++i) {
                zlbw::EntryInfo info;
                info.fileName = "entry" + std::to_string(i) + ".txt";
                info.filePath = "folder" + std::to_string(i % 100) + "\\";
                info.storeMode = 1;
                w.Add(info, std::to_string(i));
            }
            w.Finish();
        }
        // The baseline: read the catalog bytes and inflate them, nothing else,
        // into buffers made (and touched) once, so that page faults of fresh
        // memory do not blur it.
        std::string cat, recs;
        auto baseline = [&] {
            const auto start = Clock::now();
            rtl::TFileStream f(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            uint8_t raw[36];
            f.Seek(-36, rtl::TSeekOrigin::soEnd);
            f.ReadBuffer(raw, 36);
            const zlb::TArchiveTrailer t = zlb::DecodeTrailer(raw);
            cat.resize(static_cast<size_t>(t.CatalogSize));
            f.Seek(-36 - t.CatalogSize, rtl::TSeekOrigin::soEnd);
            f.ReadBuffer(cat.data(), t.CatalogSize);
            if (compressed) {
                recs.resize(static_cast<size_t>(t.EntryCount) * 550);
                uLongf n = static_cast<uLongf>(recs.size());
                if (uncompress(reinterpret_cast<Bytef*>(recs.data()), &n,
                               reinterpret_cast<const Bytef*>(cat.data()), cat.size()) != Z_OK)
                    std::abort();
            }
            return Seconds(start);
        };
        auto open = [&](bool verify) {
            const auto start = Clock::now();
            zlb::TZLBArc2 arc(nullptr);
            arc.SetVerifyArchiveCRC(verify);
            arc.OpenArchive(name);
            const double t = Seconds(start);
            if (arc.FileCount() != kEntries) std::abort();
            return t;
        };
        double tBase = 1e9, tOpen = 1e9, tOpenNoCrc = 1e9;
        for (int i = 0; i < 5; ++i) {
            tBase = std::min(tBase, baseline());
            tOpen = std::min(tOpen, open(true));
            tOpenNoCrc = std::min(tOpenNoCrc, open(false));
        }
        std::printf("  %-10s catalog: read+inflate %.3f s; OpenArchive %.3f s (%.2fx), without "
                    "archive CRC %.3f s (%.2fx)\n",
                    compressed ? "compressed" : "plain", tBase, tOpen, tOpen / tBase, tOpenNoCrc,
                    tOpenNoCrc / tBase);
        rtl::RemoveFile(name);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool openOnly = std::find(args.begin(), args.end(), "--open-only") != args.end();
    const bool extractOnly = std::find(args.begin(), args.end(), "--extract-only") != args.end();
    const bool createOnly = std::find(args.begin(), args.end(), "--create-only") != args.end();
    for (const char* flag : {"--open-only", "--extract-only", "--create-only"})
        args.erase(std::remove(args.begin(), args.end(), flag), args.end());
    std::string work = !args.empty() ? args[0] : rtl::SystemTempFolder() + "zlb-bench";
    rtl::ForceDirectories(work);
    try {
        if (!openOnly && !createOnly) ExtractBenchmark(work);
        if (!openOnly && !extractOnly) {
            if (createOnly) { // the extraction's tree, made here without it
                std::printf("writing the mixed tree ...\n");
                WriteTree(work + "/src", Plan());
            }
            CreateBenchmark(work, work + "/src", "the mixed tree of the extraction");
            const auto heavy = HeavyPlan();
            std::printf("\nwriting the heavy-tailed tree ...\n");
            const size_t total = WriteTree(work + "/heavy", heavy);
            std::vector<size_t> sizes;
            for (const File& f : heavy)
                sizes.push_back(f.size);
            std::sort(sizes.rbegin(), sizes.rend());
            size_t top = 0;
            for (size_t i = 0; i < 10; ++i)
                top += sizes[i];
            std::printf("heavy-tailed tree: %zu files, %.1f MiB, %zu bytes to %.1f MiB, the "
                        "largest 10 %.0f%% of the bytes\n",
                        heavy.size(), total / 1048576.0, sizes.back(), sizes[0] / 1048576.0,
                        100.0 * top / total);
            CreateBenchmark(work, work + "/heavy", "the heavy-tailed tree");
        }
        if (!extractOnly && !createOnly) OpenBenchmark(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extract_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
