// Packing on several threads: workers compress whole files within a memory budget, the writer
// adds them in order and streams the files too large for a worker.
#include "tools/writer/PackFiles.h"

#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zlbw {

namespace {

// One file as a worker left it for the writer.
struct Packed {
    bool ready = false;
    bool stream = false; // too large (or grew): the writer streams it
    std::string error;
    uint8_t storeMode = 0;
    Block stored;
    int64_t size = 0;
    uint32_t crc = 0;
};

// Whether the writer streams the file rather than a worker packing it whole.
bool Streamed(const FileToPack& f, int64_t size, int64_t bound) {
    // Enciphered entries are the streaming writer's.
    return f.info.storeMode > 1 || size > bound;
}

// Room for the compressed stream of n bytes: with autoStore a stream that is
// not shorter than the content is not kept.
size_t StreamRoom(const FileToPack& f, size_t n) {
    if (f.info.storeMode != 0) return 0;
    return f.info.autoStore ? n : MaxCompressedSize(n);
}

// The most a file takes while a worker packs it: its content, one byte more
// (to see it grow) and the room for its stream.
int64_t PackingBytes(const FileToPack& f, int64_t size, int64_t bound) {
    if (Streamed(f, size, bound)) return 0;
    const auto n = static_cast<size_t>(size);
    return static_cast<int64_t>(n + 1 + StreamRoom(f, n));
}

// size: what the file measured when the packing began; a file that has grown
// since is left to the writer, whose streaming takes it as it is.
void PackOne(const FileToPack& f, int64_t size, int64_t bound,
             std::map<int, std::unique_ptr<WholeDeflater>>& deflaters, Packed& p) {
    if (Streamed(f, size, bound)) {
        p.stream = true;
        return;
    }
    rtl::TFileStream in(f.source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const size_t want = static_cast<size_t>(size) + 1;
    Block content(want);
    uint8_t* const data = content.Data();
    size_t got = 0;
    while (got < want) {
        const int64_t n = in.Read(data + got, static_cast<int64_t>(want - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == want) {
        p.stream = true;
        return;
    }
    p.size = static_cast<int64_t>(got);
    p.crc = zlb::FastCRC32(0, data, got);
    if (f.info.storeMode == 0) {
        auto& d = deflaters[f.info.level];
        if (!d) d = std::make_unique<WholeDeflater>(f.info.level);
        Block stream(StreamRoom(f, got));
        const size_t n = d->Compress(data, got, stream.Data(), stream.Size());
        // As the streaming writer does: stored when compressing does not
        // make the entry smaller.
        if (n != 0 && (!f.info.autoStore || n < got)) {
            stream.Shrink(n);
            p.storeMode = 0;
            p.stored = std::move(stream);
            return;
        }
        if (!f.info.autoStore) throw rtl::Exception("Compression failed");
    }
    p.storeMode = 1;
    content.Shrink(got);
    p.stored = std::move(content);
}

void StreamOne(ArchiveWriter& w, const FileToPack& f) {
    rtl::TFileStream in(f.source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    EntryInfo info = f.info;
    info.level = std::min(info.level, 9);
    w.Add(info, in);
}

} // namespace

void PackFiles(ArchiveWriter& w, const std::vector<FileToPack>& files, const PackOptions& options) {
    if (!WholeBuffersAvailable() || options.wholeBound <= 0) {
        for (const FileToPack& f : files)
            StreamOne(w, f);
        return;
    }
    const size_t jobs = static_cast<size_t>(std::max(options.jobs, 1));
    // The sizes now, so that each file's share of the budget is known before
    // it is opened, and files are taken in order.
    std::vector<int64_t> sizes(files.size()), packing(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(rtl::NativePath(files[i].source), ec);
        // A file that cannot be measured fails when it is opened, in order.
        sizes[i] = ec ? 0 : static_cast<int64_t>(size);
        packing[i] = PackingBytes(files[i], sizes[i], options.wholeBound);
    }
    std::vector<Packed> slots(files.size());
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;
    bool stop = false;
    // What each file holds now, the sums, and the file the writer takes
    // next, whose bytes are outside the budget; under the lock.
    std::vector<int64_t> holds(files.size());
    PackHeld now;
    size_t head = 0;
    auto hold = [&](size_t i, int64_t bytes) {
        now.bytes += bytes - holds[i];
        now.files += (bytes > 0) - (holds[i] > 0);
        holds[i] = bytes;
        now.next = head < files.size() ? holds[head] : 0;
        if (options.onHeld) options.onHeld(now);
    };

    auto worker = [&] {
        std::map<int, std::unique_ptr<WholeDeflater>> deflaters; // one per level, kept
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l, [&] {
                    return stop || next >= files.size() || next == head ||
                           now.bytes - now.next + packing[next] <= options.budget;
                });
                if (stop || next >= files.size()) return;
                i = next++;
                hold(i, packing[i]);
            }
            Packed p;
            try {
                PackOne(files[i], sizes[i], options.wholeBound, deflaters, p);
            } catch (const std::exception& e) {
                p.error = e.what();
                if (p.error.empty()) p.error = "Compression failed";
            }
            p.ready = true;
            {
                std::lock_guard<std::mutex> l(lock);
                hold(i, static_cast<int64_t>(p.stored.Size()));
                slots[i] = std::move(p);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // The workers end before the state they share, also when writing fails.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& stop;
        ~Joiner() {
            {
                std::lock_guard<std::mutex> l(lock);
                stop = true;
            }
            changed.notify_all();
            for (auto& t : threads)
                t.join();
        }
    } joiner{threads, lock, changed, stop};
    for (size_t k = 0; k < std::min(jobs, files.size()); ++k)
        threads.emplace_back(worker);

    for (size_t i = 0; i < files.size(); ++i) {
        Packed p;
        {
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] { return slots[i].ready; });
            p = std::move(slots[i]);
            slots[i] = Packed{};
        }
        if (!p.error.empty()) throw rtl::Exception(p.error);
        if (p.stream) {
            StreamOne(w, files[i]);
        } else {
            w.AddPrepared(files[i].info, p.storeMode, p.stored.Data(), p.stored.Size(), p.size,
                          p.crc);
        }
        p.stored = Block(); // freed before the budget is told
        {
            std::lock_guard<std::mutex> l(lock);
            head = i + 1;
            hold(i, 0);
        }
        changed.notify_all();
    }
}

} // namespace zlbw
