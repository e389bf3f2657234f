#include "tools/zlbarc/ZlbArc.h"

#include "archive/ZLIBArchive2.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace zlbarc {

namespace {

// ---------------------------------------------------------------------------
// Arguments

struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--name" -> value ("" for a flag)
    std::string error;
};

// flags take no value; valued options take the next argument or "=value".
Parsed Parse(const Args& args, const std::vector<std::string>& flags,
             const std::vector<std::string>& valued) {
    Parsed p;
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
            p.positional.push_back(a);
            continue;
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (has(flags, name) && eq == std::string::npos) {
            p.options[name] = "";
        } else if (has(valued, name)) {
            if (eq != std::string::npos) {
                p.options[name] = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                p.options[name] = args[++i];
            } else {
                p.error = name + " needs a value";
            }
        } else {
            p.error = "unknown option " + a;
        }
    }
    return p;
}

int UsageError(Io& io, const std::string& sub, const std::string& why) {
    io.err << "zlbarc: " << why << "\n";
    for (const Subcommand& s : Subcommands())
        if (sub == s.name) io.err << "usage: zlbarc " << s.name << " " << s.usage << "\n";
    return kUsage;
}

std::string EntryPath(const zlb::TArchiveEntry& e) {
    return zlb::NameToString(e.FilePath) + zlb::NameToString(e.FileName);
}

// ---------------------------------------------------------------------------
// Progress on stderr

class ProgressBar {
public:
    explicit ProgressBar(Io& io) : io_(io) {}
    ~ProgressBar() { Clear(); }
    void Show(int64_t done, int64_t total) {
        if (!io_.progress) return;
        const int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (pct == last_) return;
        last_ = pct;
        constexpr int kWidth = 40;
        const int fill = pct * kWidth / 100;
        io_.err << "\r[" << std::string(fill, '#') << std::string(kWidth - fill, '.') << "] " << pct
                << "% " << std::flush;
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        io_.err << "\r" << std::string(50, ' ') << "\r" << std::flush;
        shown_ = false;
        last_ = -1;
    }

private:
    Io& io_;
    int last_ = -1;
    bool shown_ = false;
};

// Takes every byte and keeps only their CRC-32: extraction without a file.
class CrcSink : public rtl::TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        crc = zlb::UpdateCRC32(crc, buffer, static_cast<size_t>(count));
        size += count;
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        // Only "where am I" and "where is the end" make sense here.
        if (offset == 0 && origin != rtl::TSeekOrigin::soBeginning) return size;
        throw rtl::Exception("A sink cannot seek");
    }
    uint32_t crc = 0;
    int64_t size = 0;
};

bool Open(zlb::TZLBArc2& arc, const std::string& file, Io& io) {
    try {
        arc.OpenArchive(file);
        return true;
    } catch (const std::exception& e) {
        io.err << "zlbarc: " << e.what() << "\n";
        return false;
    }
}

int Jobs(const Parsed& p, std::string& error) {
    auto it = p.options.find("--jobs");
    if (it == p.options.end()) return std::max(1u, std::thread::hardware_concurrency());
    try {
        size_t used = 0;
        int n = std::stoi(it->second, &used);
        if (used == it->second.size() && n >= 1 && n <= 256) return n;
    } catch (...) {
    }
    error = "--jobs takes a number from 1 to 256";
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// list

int List(const Args& args, Io& io) {
    Parsed p = Parse(args, {"--no-crc"}, {});
    if (!p.error.empty()) return UsageError(io, "list", p.error);
    if (p.positional.size() != 1) return UsageError(io, "list", "one archive expected");
    zlb::TZLBArc2 arc(nullptr);
    arc.SetVerifyArchiveCRC(!p.options.count("--no-crc"));
    if (!Open(arc, p.positional[0], io)) return kFailed;
    const zlb::TArchiveTrailer& t = arc.Trailer();
    const int count = arc.FileCount();
    io.out << p.positional[0] << ": format version " << t.Version << ", " << count
           << (count == 1 ? " entry, " : " entries, ")
           << (t.CatalogCompressed ? "compressed" : "plain") << " catalog\n";
    io.out << "Index Mode         Size       CRC  Name\n";
    for (int i = 0; i < count; ++i) {
        zlb::TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        char line[80];
        std::snprintf(line, sizeof line, "%5d %4u %12lld  %08X  ", i, unsigned(e.StoreMode),
                      static_cast<long long>(e.Size), unsigned(e.CRC));
        io.out << line << EntryPath(e) << "\n";
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// test

int Test(const Args& args, Io& io) {
    Parsed p = Parse(args, {}, {});
    if (!p.error.empty()) return UsageError(io, "test", p.error);
    if (p.positional.size() != 1) return UsageError(io, "test", "one archive expected");
    const std::string& file = p.positional[0];
    zlb::TZLBArc2 arc(nullptr);
    arc.SetVerifyArchiveCRC(true);
    if (!Open(arc, file, io)) return kFailed;
    const int count = arc.FileCount();
    int failed = 0;
    int64_t total = 0, done = 0;
    for (int i = 0; i < count; ++i) {
        zlb::TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        total += std::max<int64_t>(e.Size, 0);
    }
    ProgressBar bar(io);
    try {
        rtl::TFileStream archive(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        for (int i = 0; i < count; ++i) {
            zlb::TArchiveEntry e{};
            arc.GetFileEntry(i, e);
            // The component's own check reads its output back; a sink keeps
            // only the running CRC, so the same comparison is made here.
            CrcSink sink;
            std::string msg;
            try {
                arc.ExtractEntry(i, sink, &archive);
                if (sink.crc != e.CRC)
                    msg = rtl::Format("%s failed CRC check", zlb::NameToString(e.FileName));
            } catch (const std::exception& ex) {
                msg = ex.what();
            }
            if (!msg.empty()) {
                bar.Clear();
                io.out << "FAILED " << EntryPath(e) << ": " << msg << "\n";
                ++failed;
            }
            done += std::max<int64_t>(e.Size, 0);
            bar.Show(done, total);
        }
    } catch (const std::exception& ex) {
        bar.Clear();
        io.err << "zlbarc: " << ex.what() << "\n";
        return kFailed;
    }
    bar.Clear();
    io.out << count << (count == 1 ? " entry, " : " entries, ") << failed << " failed\n";
    return failed ? kFailed : kOk;
}

// ---------------------------------------------------------------------------
// extract

namespace {

struct Target {
    int index;
    int64_t size;
    std::string folder;
    std::string file;
};

// Entries that write the same file stay together, in catalog order, so that
// the last one wins as it does in a single pass.
std::vector<std::vector<Target>> GroupByFile(std::vector<Target> targets) {
    std::map<std::string, size_t> byName;
    std::vector<std::vector<Target>> groups;
    for (Target& t : targets) {
        std::string key = t.file;
        // Windows names ignore case; grouping more than needed costs nothing.
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto [it, added] = byName.emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(std::move(t));
    }
    // Largest first, so one big file does not finish the run alone.
    auto bytes = [](const std::vector<Target>& g) {
        int64_t n = 0;
        for (const Target& t : g)
            n += t.size;
        return n;
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return bytes(a) > bytes(b); });
    return groups;
}

} // namespace

int Extract(const Args& args, Io& io) {
    Parsed p = Parse(args, {"--with-path"}, {"--jobs"});
    if (!p.error.empty()) return UsageError(io, "extract", p.error);
    if (p.positional.size() != 2)
        return UsageError(io, "extract", "an archive and a destination expected");
    std::string jobsError;
    const int jobs = Jobs(p, jobsError);
    if (!jobsError.empty()) return UsageError(io, "extract", jobsError);
    const std::string& file = p.positional[0];
    std::string dest = p.positional[1];
    if (!dest.empty() && dest.back() != '\\' && dest.back() != '/') dest += '\\';
    const bool withPath = p.options.count("--with-path") != 0;

    zlb::TZLBArc2 arc(nullptr);
    if (!Open(arc, file, io)) return kFailed;
    // Every name is checked before anything is written.
    std::vector<Target> targets;
    int64_t total = 0;
    for (int i = 0; i < arc.FileCount(); ++i) {
        zlb::TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        const std::string name = zlb::NameToString(e.FileName);
        const std::string path = zlb::NameToString(e.FilePath);
        if (!zlb::SafeEntryName(name, path, withPath)) {
            io.err << "zlbarc: "
                   << rtl::Format("Unsafe file name in archive: %s", withPath ? path + name : name)
                   << "\n";
            return kFailed;
        }
        const std::string folder = zlb::ExtractFolder(dest, path, withPath);
        const int64_t size = std::max<int64_t>(e.Size, 0);
        total += size;
        targets.push_back({i, size, folder, folder + "\\" + name});
    }
    const auto groups = GroupByFile(std::move(targets));

    std::atomic<size_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::mutex outLock;
    int failed = 0;
    std::string fatal;
    ProgressBar bar(io);

    // Each worker has its own component and its own archive stream; the
    // component itself stays single-threaded.
    auto worker = [&] {
        try {
            zlb::TZLBArc2 w(nullptr);
            w.SetVerifyArchiveCRC(false); // checked once above
            w.OpenArchive(file);
            rtl::TFileStream archive(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            for (size_t g; !stop && (g = next++) < groups.size();) {
                for (const Target& t : groups[g]) {
                    if (stop) break;
                    rtl::ForceDirectories(t.folder);
                    if (!rtl::DirectoryExists(t.folder))
                        throw rtl::Exception(rtl::Format("Error extracting file to %s", t.folder));
                    rtl::TFileStream out(t.file, rtl::fmCreate);
                    zlb::TBufferedWriteStream buffered(out);
                    try {
                        w.ExtractEntry(t.index, buffered, &archive);
                        buffered.Flush();
                    } catch (const std::exception& e) {
                        std::lock_guard<std::mutex> l(outLock);
                        bar.Clear();
                        io.err << "zlbarc: " << t.file << ": " << e.what() << "\n";
                        ++failed;
                    }
                    done += t.size;
                }
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> l(outLock);
            if (fatal.empty()) fatal = e.what();
            stop = true;
        }
        --running;
    };
    const int n = static_cast<int>(std::min<size_t>(jobs, std::max<size_t>(groups.size(), 1)));
    running = n;
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k)
        threads.emplace_back(worker);
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> l(outLock);
        bar.Show(done, total);
    }
    for (auto& t : threads)
        t.join();
    bar.Clear();
    if (!fatal.empty()) {
        io.err << "zlbarc: " << fatal << "\n";
        return kFailed;
    }
    return failed ? kFailed : kOk;
}

// ---------------------------------------------------------------------------
// The table and the entry point

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {"list", "ARCHIVE [--no-crc]", "show the catalog", List},
        {"test", "ARCHIVE", "check the archive and every entry's CRC", Test},
        {"extract", "ARCHIVE DEST [--with-path] [--jobs N]", "write every entry into DEST",
         Extract},
    };
    return table;
}

int Main(const Args& argv, Io& io) {
    auto usage = [&] {
        io.err << "usage:\n";
        for (const Subcommand& s : Subcommands())
            io.err << "  zlbarc " << s.name << " " << s.usage << "\n      " << s.help << "\n";
        return kUsage;
    };
    if (argv.size() < 2) return usage();
    for (const Subcommand& s : Subcommands())
        if (argv[1] == s.name) return s.run(Args(argv.begin() + 2, argv.end()), io);
    io.err << "zlbarc: unknown command " << argv[1] << "\n";
    return usage();
}

} // namespace zlbarc
