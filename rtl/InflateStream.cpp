#include "rtl/InflateStream.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace rtl {

namespace {
// Read ahead from the source in blocks; the inflated output is never more
// than the caller asked for.
constexpr int64_t kInputBlock = 64 * 1024;

std::string zmessage(const z_stream& z, int rc) {
    if (z.msg) return z.msg;
    return "error " + std::to_string(rc);
}
} // namespace

struct TInflateStream::State {
    z_stream z{};
    unsigned char in[kInputBlock];
};

TInflateStream::TInflateStream(TStream& source) : source_(source), state_(new State) {
    // inflateInit (not inflateInit2 with +16/+32) accepts the zlib format only.
    if (inflateInit(&state_->z) != Z_OK) throw Exception("Inflate error: out of memory");
}

TInflateStream::~TInflateStream() {
    inflateEnd(&state_->z);
}

int64_t TInflateStream::TotalOut() const {
    return static_cast<int64_t>(state_->z.total_out);
}

int64_t TInflateStream::Read(void* buffer, int64_t count) {
    z_stream& z = state_->z;
    int64_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count && !finished_) {
        if (z.avail_in == 0 && !sourceDone_) {
            int64_t n = source_.Read(state_->in, kInputBlock);
            if (n <= 0) sourceDone_ = true;
            z.next_in = state_->in;
            z.avail_in = static_cast<uInt>(std::max<int64_t>(n, 0));
        }
        int64_t want = std::min<int64_t>(count - done, UINT_MAX);
        z.next_out = out + done;
        z.avail_out = static_cast<uInt>(want);
        int rc = inflate(&z, Z_NO_FLUSH);
        done += want - z.avail_out;
        if (rc == Z_STREAM_END) {
            finished_ = true;
        } else if (rc == Z_NEED_DICT) {
            // We have no dictionaries; make every later read fail the same way
            // rather than asking again.
            throw Exception("Inflate error: the data need a preset dictionary");
        } else if (rc == Z_BUF_ERROR) {
            // No progress possible: the source has ended before the stream did.
            if (sourceDone_ && z.avail_in == 0) break;
        } else if (rc != Z_OK) {
            throw Exception("Inflate error: " + zmessage(z, rc));
        }
        if (sourceDone_ && z.avail_in == 0 && rc == Z_OK && z.avail_out != 0) break;
    }
    return done;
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
