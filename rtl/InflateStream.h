#pragma once
// A read-only stream that inflates one zlib stream (RFC 1950) from a source
// stream, starting at the source's current position. Raw deflate and gzip
// data are rejected, and so is a stream that needs a preset dictionary.
#include "rtl/Streams.h"

#include <memory>

namespace rtl {

class TInflateStream : public TStream {
public:
    explicit TInflateStream(TStream& source);
    ~TInflateStream() override;

    // Delivers count bytes, or fewer only when the zlib stream or the source
    // ends. Invalid data raise an exception.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    // The total number of bytes delivered so far.
    int64_t TotalOut() const;
    bool Finished() const { return finished_; }

private:
    struct State;
    TStream& source_;
    std::unique_ptr<State> state_;
    bool finished_ = false;
    bool sourceDone_ = false;
};

} // namespace rtl
