#include "tools/writer/PackFiles.h"

#include "rtl/Exception.h"
#include "rtl/FileStream.h"

#include <algorithm>
#include <condition_variable>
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
    std::vector<uint8_t> stored;
    int64_t size = 0;
    uint32_t crc = 0;
};

// A worker's own state: the read buffer and a compressor per level, both
// kept from file to file.
struct PackerState {
    ByteBuffer content;
    std::map<int, std::unique_ptr<WholeDeflater>> deflaters;
};

void PackOne(const FileToPack& f, int64_t bound, PackerState& st, Packed& p) {
    if (f.info.storeMode > 1) {
        p.stream = true; // enciphered entries are the streaming writer's
        return;
    }
    rtl::TFileStream in(f.source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t size = in.Size();
    if (size > bound) {
        p.stream = true;
        return;
    }
    // One byte more than the size: a file that grows meanwhile is streamed.
    const size_t want = static_cast<size_t>(size) + 1;
    uint8_t* const data = st.content.Reserve(want);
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
        auto& d = st.deflaters[f.info.level];
        if (!d) d = std::make_unique<WholeDeflater>(f.info.level);
        // As the streaming writer does: stored when compressing does not
        // make the entry smaller.
        if (d->Compress(data, got, f.info.autoStore ? got : SIZE_MAX, p.stored)) {
            p.storeMode = 0;
            return;
        }
        if (!f.info.autoStore) throw rtl::Exception("Compression failed");
    }
    p.storeMode = 1;
    p.stored.assign(data, data + got);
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
    std::vector<Packed> slots(files.size());
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0, written = 0;
    bool stop = false;

    auto worker = [&] {
        PackerState st;
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l,
                             [&] { return stop || next >= files.size() || next < written + jobs; });
                if (stop || next >= files.size()) return;
                i = next++;
            }
            Packed p;
            try {
                PackOne(files[i], options.wholeBound, st, p);
            } catch (const std::exception& e) {
                p.error = e.what();
                if (p.error.empty()) p.error = "Compression failed";
            }
            p.ready = true;
            {
                std::lock_guard<std::mutex> l(lock);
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
            w.AddPrepared(files[i].info, p.storeMode, p.stored.data(), p.stored.size(), p.size,
                          p.crc);
        }
        {
            std::lock_guard<std::mutex> l(lock);
            written = i + 1;
        }
        changed.notify_all();
    }
}

} // namespace zlbw
