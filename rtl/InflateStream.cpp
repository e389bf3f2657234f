// TInflateStream on the system zlib: reads the source in blocks and inflates ahead of its reader,
// up to the size it was given.
#include "rtl/InflateStream.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <zlib.h>

namespace rtl {

namespace {
// Read from the source in blocks; inflate ahead of the reader in larger ones.
constexpr size_t kInputBlock = 64 * 1024;
constexpr size_t kOutputBlock = 256 * 1024;
} // namespace

struct TInflateStream::State {
    z_stream z{};
};

// Its own buffer: own_ is made before buffer_ refers to it.
TInflateStream::TInflateStream(TStream& source)
    : source_(source), buffer_(own_), state_(new State), left_(INT64_MAX) {
    Start();
}

TInflateStream::TInflateStream(TStream& source, int64_t limit, std::vector<uint8_t>& buffer)
    : source_(source), buffer_(buffer), state_(new State), left_(std::max<int64_t>(limit, 0)) {
    Start();
}

void TInflateStream::Start() {
    buffer_.resize(kInputBlock + kOutputBlock);
    // inflateInit (not inflateInit2 with +16/+32) accepts the zlib format only.
    if (inflateInit(&state_->z) != Z_OK) throw Exception("Inflate error: out of memory");
}

TInflateStream::~TInflateStream() {
    inflateEnd(&state_->z);
}

bool TInflateStream::Finished() const {
    return streamEnd_ && head_ == tail_;
}

int64_t TInflateStream::Read(void* buffer, int64_t count) {
    auto* dest = static_cast<uint8_t*>(buffer);
    const uint8_t* out = buffer_.data() + kInputBlock;
    int64_t done = 0;
    while (done < count) {
        if (head_ == tail_) {
            if (ended_) break;
            Refill();
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, tail_ - head_));
        std::memcpy(dest + done, out + head_, n);
        head_ += n;
        done += static_cast<int64_t>(n);
    }
    delivered_ += done;
    if (ended_ && head_ == tail_ && !error_.empty()) throw Exception(error_);
    return done;
}

void TInflateStream::Fail(std::string message) {
    error_ = std::move(message);
    ended_ = true;
}

void TInflateStream::Refill() {
    z_stream& z = state_->z;
    uint8_t* in = buffer_.data();
    uint8_t* out = buffer_.data() + kInputBlock;
    head_ = tail_ = 0;
    const size_t block = static_cast<size_t>(std::min<int64_t>(left_, kOutputBlock));
    while (tail_ < block && !ended_) {
        if (z.avail_in == 0 && !sourceDone_) {
            int64_t n = 0;
            try {
                n = source_.Read(in, kInputBlock);
            } catch (const std::exception& e) {
                return Fail(e.what());
            }
            if (n <= 0) sourceDone_ = true;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(std::max<int64_t>(n, 0));
        }
        z.next_out = out + tail_;
        z.avail_out = static_cast<uInt>(block - tail_);
        const int rc = inflate(&z, Z_NO_FLUSH);
        tail_ = block - z.avail_out;
        if (rc == Z_STREAM_END) {
            ended_ = streamEnd_ = true;
        } else if (rc == Z_NEED_DICT) {
            // We have no dictionaries, and asking again would not help.
            Fail("Inflate error: the data need a preset dictionary");
        } else if (rc == Z_BUF_ERROR) {
            // No progress: the source ended before the stream did (or zlib
            // is stuck, which must not turn into a loop).
            if (z.avail_in != 0) return Fail("Inflate error: no progress");
            if (sourceDone_) ended_ = true;
        } else if (rc != Z_OK) {
            Fail(std::string("Inflate error: ") + (z.msg ? z.msg : std::to_string(rc)));
        } else if (sourceDone_ && z.avail_in == 0 && z.avail_out != 0) {
            ended_ = true;
        }
    }
    left_ -= static_cast<int64_t>(tail_);
    if (left_ == 0) ended_ = true;
}

bool TInflateStream::EndsHere(int64_t& used) {
    if (head_ != tail_ || !error_.empty()) return false;
    z_stream& z = state_->z;
    uint8_t* in = buffer_.data();
    uint8_t extra = 0;
    while (!streamEnd_) {
        if (z.avail_in == 0 && !sourceDone_) {
            int64_t n = 0;
            try {
                n = source_.Read(in, kInputBlock);
            } catch (const std::exception&) {
                return false;
            }
            if (n <= 0) sourceDone_ = true;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(std::max<int64_t>(n, 0));
        }
        z.next_out = &extra;
        z.avail_out = 1;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) return false; // more than was wanted
        if (rc == Z_STREAM_END) {
            streamEnd_ = true;
        } else if (rc == Z_BUF_ERROR) {
            if (z.avail_in != 0 || sourceDone_) return false; // stuck, or cut short
        } else if (rc != Z_OK) {
            return false;
        }
    }
    used = static_cast<int64_t>(z.total_in);
    return true;
}

int64_t TInflateStream::Write(const void*, int64_t) {
    throw Exception("Inflate stream is read-only");
}

int64_t TInflateStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Only "where am I" is answerable on a forward-only stream.
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return TotalOut();
    throw Exception("Inflate stream cannot seek");
}

int64_t TInflateStream::Size() {
    throw Exception("Inflate stream has no size");
}

} // namespace rtl
