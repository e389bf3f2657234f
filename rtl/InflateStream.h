#pragma once
// A read-only stream that inflates one zlib stream (RFC 1950) from a source
// stream, starting at the source's current position. Raw deflate and gzip
// data are rejected, and so is a stream that needs a preset dictionary.
#include "rtl/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtl {

// It inflates ahead of its reader, in large blocks, into a buffer, and hands
// the bytes out in the reader's pieces: zlib then works on large blocks
// (asked for 4096 bytes at a time it spends a fifth longer), while the reader
// still sees a plain stream: each read delivers what it asks for, fewer bytes
// only when the zlib stream or its source ends. A failure (invalid data, a
// preset dictionary, a failing source) is held back until the reader has
// taken every byte inflated before it, and the read that reaches that point
// raises, as does every read after it: everything up to the damage is
// delivered.
class TInflateStream final : public TStream {
public:
    explicit TInflateStream(TStream& source);
    // Limit: the most bytes the reader will ask for in all; nothing beyond
    // it is inflated. Buffer: the caller's, kept from stream to stream, so
    // that a run of small streams allocates it once.
    TInflateStream(TStream& source, int64_t limit, std::vector<uint8_t>& buffer);
    ~TInflateStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    // The total number of bytes delivered so far.
    int64_t TotalOut() const { return delivered_; }
    // Whether the zlib stream has ended and every byte of it was delivered.
    bool Finished() const;

    // Once the reader has taken all it asked for: true when the zlib stream
    // ends right there, with not one byte more; used is then the number of
    // source bytes the whole stream took.
    bool EndsHere(int64_t& used);

private:
    struct State;
    void Start();
    void Refill();
    void Fail(std::string message);

    TStream& source_;
    std::vector<uint8_t> own_;
    std::vector<uint8_t>& buffer_;
    std::unique_ptr<State> state_;
    int64_t left_;
    int64_t delivered_ = 0;
    size_t head_ = 0, tail_ = 0;
    bool ended_ = false;
    bool streamEnd_ = false;
    bool sourceDone_ = false;
    std::string error_;
};

} // namespace rtl
