#include "tools/writer/WholeBuffer.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#ifdef __linux__
#include <sys/mman.h>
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

bool WholeDeflater::Compress(const uint8_t* data, size_t n, size_t limit,
                             std::vector<uint8_t>& out) {
    const size_t start = out.size();
    const size_t room = std::min(limit, libdeflate_zlib_compress_bound(impl_->c, n));
    out.resize(start + room);
    const size_t got =
        room ? libdeflate_zlib_compress(impl_->c, data, n, out.data() + start, room) : 0;
    out.resize(start + got);
    // libdeflate gives 0 when the stream does not fit; one that fits exactly
    // is not shorter than the limit either.
    return got != 0 && got < limit;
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
bool WholeDeflater::Compress(const uint8_t*, size_t, size_t, std::vector<uint8_t>&) {
    return false;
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
