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

// Bytes for one entry, not zeroed, freed with the block. On Linux a large
// block is mapped from the system and unmapped when freed or shrunk, so that
// the memory the packer counts is the memory the process holds: the heap
// would keep freed blocks of many megabytes for reuse.
class Block {
public:
    Block() = default;
    explicit Block(size_t n);
    ~Block();
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    // Keeps the first n bytes (n <= Size()) and gives back the rest.
    void Shrink(size_t n);

private:
    void release() noexcept;

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0; // bytes mapped; 0 for a block from the heap
};

// No zlib stream of n bytes of content, at any level, is longer than this.
size_t MaxCompressedSize(size_t n);

// One compressor per thread; levels 0 to MaxLevel().
class WholeDeflater {
public:
    explicit WholeDeflater(int level);
    ~WholeDeflater();
    WholeDeflater(const WholeDeflater&) = delete;
    WholeDeflater& operator=(const WholeDeflater&) = delete;
    // Compresses data into a zlib stream at out; returns its size, or 0
    // when it does not fit in room bytes.
    size_t Compress(const uint8_t* data, size_t n, uint8_t* out, size_t room);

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
