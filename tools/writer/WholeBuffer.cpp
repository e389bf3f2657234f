// The buffers of whole entries (large ones mapped on huge pages) and the one-call compression and
// inflation where the build has it; without it, stubs that leave every entry to zlib's streams.
#include "tools/writer/WholeBuffer.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifdef QV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace zlbw {

ByteBuffer::~ByteBuffer() {
    std::free(data_);
}

uint8_t* ByteBuffer::Reserve(size_t n) {
    if (n <= capacity_) return data_;
    constexpr size_t kHugePage = size_t(2) << 20;
    // Whole huge pages, aligned to them (aligned_alloc wants a multiple);
    // no more, so the buffer stays within the bound it is used for.
    const size_t size = (n + kHugePage - 1) / kHugePage * kHugePage;
    void* p = nullptr;
#ifdef _WIN32
    p = std::malloc(size);
#else
    p = std::aligned_alloc(kHugePage, size);
#endif
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE); // a hint: without it, ordinary pages
#endif
    std::free(data_);
    data_ = static_cast<uint8_t*>(p);
    capacity_ = size;
    return data_;
}

namespace {
// Blocks from 2 MiB on are mapped, aligned to huge pages and asking for them
// (as ByteBuffer does): a few page faults instead of hundreds per MiB.
// Smaller ones come from the heap, which reuses them without faults; it keeps
// no more than a few of them once freed.
#ifdef __linux__
constexpr size_t kHugePage = size_t(2) << 20;
size_t PageRound(size_t n) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}
#endif
} // namespace

Block::Block(size_t n) : size_(n) {
#ifdef __linux__
    if (n >= kHugePage) {
        const size_t len = PageRound(n);
        void* p = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        auto* at = static_cast<uint8_t*>(p);
        const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(at) % kHugePage) % kHugePage;
        if (head) munmap(at, head);
        if (kHugePage - head) munmap(at + head + len, kHugePage - head);
        at += head;
        madvise(at, len, MADV_HUGEPAGE); // a hint: without it, ordinary pages
        data_ = at;
        mapped_ = len;
        return;
    }
#endif
    data_ = static_cast<uint8_t*>(std::malloc(std::max<size_t>(n, 1)));
    if (!data_) throw std::bad_alloc();
}

Block::~Block() {
    release();
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void Block::Shrink(size_t n) {
    if (n >= size_) return;
    size_ = n;
#ifdef __linux__
    if (mapped_) {
        const size_t keep = PageRound(n);
        if (keep < mapped_) munmap(data_ + keep, mapped_ - keep);
        mapped_ = keep;
        if (keep == 0) data_ = nullptr;
        return;
    }
#endif
    // Shrinking in place, as the heap does, costs no copy.
    if (void* p = std::realloc(data_, std::max<size_t>(n, 1))) data_ = static_cast<uint8_t*>(p);
}

void Block::release() noexcept {
#ifdef __linux__
    if (mapped_) {
        munmap(data_, mapped_);
        data_ = nullptr;
        mapped_ = 0;
        return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
}

size_t MaxCompressedSize(size_t n) {
    // Content that does not compress goes out in stored blocks of up to
    // 64 KiB, 5 bytes each, plus the header and check value; libdeflate's
    // own worst case (5 bytes per 5000, its end padding) is below this too.
    return n + n / 1000 + 64;
}

#ifdef QV_HAVE_LIBDEFLATE

bool WholeBuffersAvailable() {
    return true;
}

int MaxLevel() {
    return 12;
}

struct WholeDeflater::Impl {
    libdeflate_compressor* c = nullptr;
};

WholeDeflater::WholeDeflater(int level) : impl_(std::make_unique<Impl>()) {
    impl_->c = libdeflate_alloc_compressor(level);
    if (!impl_->c) throw rtl::Exception("Compression failed");
}

WholeDeflater::~WholeDeflater() {
    libdeflate_free_compressor(impl_->c);
}

size_t WholeDeflater::Compress(const uint8_t* data, size_t n, uint8_t* out, size_t room) {
    // libdeflate gives 0 when the stream does not fit.
    return room ? libdeflate_zlib_compress(impl_->c, data, n, out, room) : 0;
}

struct WholeInflater::Impl {
    libdeflate_decompressor* d = nullptr;
};

WholeInflater::WholeInflater() : impl_(std::make_unique<Impl>()) {
    impl_->d = libdeflate_alloc_decompressor();
    if (!impl_->d) throw rtl::Exception("Inflate error: out of memory");
}

WholeInflater::~WholeInflater() {
    libdeflate_free_decompressor(impl_->d);
}

bool WholeInflater::Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t size) {
    // zlib honours a smaller window that the header announces (and refuses
    // distances beyond it); libdeflate does not look. Only the usual 32 KiB
    // window is taken here.
    if (inSize < 2 || in[0] != 0x78) return false;
    size_t usedIn = 0, gotOut = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(impl_->d, in, inSize, out, size, &usedIn, &gotOut);
    return r == LIBDEFLATE_SUCCESS && gotOut == size;
}

#else // zlib only

bool WholeBuffersAvailable() {
    return false;
}

int MaxLevel() {
    return 9;
}

struct WholeDeflater::Impl {};
WholeDeflater::WholeDeflater(int) {
    throw rtl::Exception("Whole-buffer compression is not built in");
}
WholeDeflater::~WholeDeflater() = default;
size_t WholeDeflater::Compress(const uint8_t*, size_t, uint8_t*, size_t) {
    return 0;
}

struct WholeInflater::Impl {};
WholeInflater::WholeInflater() {
    throw rtl::Exception("Whole-buffer inflation is not built in");
}
WholeInflater::~WholeInflater() = default;
bool WholeInflater::Inflate(const uint8_t*, size_t, uint8_t*, size_t) {
    return false;
}

#endif

} // namespace zlbw
