#pragma once
// Whole-buffer compression and inflation for the native tools.
// Where libdeflate is built in (native builds) an entry of bounded size is
// compressed or inflated in one call, several times faster than zlib's
// streams; elsewhere (the Windows build) nothing here is available and the
// tools stream every entry through zlib. Both read and write the same zlib
// streams.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zlbw {

// Entries up to this many bytes are handled whole unless told otherwise.
constexpr int64_t kDefaultWholeBound = int64_t(32) << 20;

// Whether whole-buffer handling is built in.
bool WholeBuffersAvailable();

// The highest compression level: 12 with libdeflate, zlib's 9 without.
int MaxLevel();

// A growing buffer kept from entry to entry. Unlike a vector it does not
// fill new room with zeros, and on Linux it asks for huge pages: a fresh
// process then takes a few page faults for a buffer of many megabytes
// instead of thousands, which is most of the set-up cost of a short run.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    // Room for at least n bytes; the contents are not kept.
    uint8_t* Reserve(size_t n);
    uint8_t* Data() { return data_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

// One compressor per thread; levels 0 to MaxLevel().
class WholeDeflater {
public:
    explicit WholeDeflater(int level);
    ~WholeDeflater();
    WholeDeflater(const WholeDeflater&) = delete;
    WholeDeflater& operator=(const WholeDeflater&) = delete;
    // Compresses data into a zlib stream at the end of out when that is
    // shorter than limit bytes; returns false (out unchanged in size) when
    // it is not.
    bool Compress(const uint8_t* data, size_t n, size_t limit, std::vector<uint8_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One decompressor per thread.
class WholeInflater {
public:
    WholeInflater();
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;
    // Inflates the zlib stream at the start of in into exactly size bytes at
    // out. True only for a clean stream with a 32 KiB window, an intact
    // Adler-32 and exactly size bytes of content; bytes after the stream do
    // not matter. Anything else (damage, a shorter or longer content) is
    // left to zlib's streaming reader, whose handling and messages are the
    // archive component's.
    bool Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zlbw
