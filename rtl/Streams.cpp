// What every stream shares (whole reads and writes, copies, the size), and the memory stream.
#include "rtl/Streams.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace rtl {

// Finds the size by seeking to the end and back, so a stream that cannot seek, or for which a seek
// has side effects, needs its own version.
int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw Exception("Stream size cannot be changed");
}

// Makes a single Read call: a stream that hands out small pieces throws here although more would
// follow, and what it gave is already consumed. ReadUpTo is the one that loops.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw Exception("Stream read error");
}

int64_t TStream::ReadUpTo(void* buffer, int64_t count) {
    int64_t got = 0;
    while (got < count) {
        const int64_t n = Read(static_cast<char*>(buffer) + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw Exception("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    constexpr int64_t kBufSize = 64 * 1024;
    if (count <= 0) return 0;
    // No larger than the copy needs. 150000 bytes go as pieces of 65536, 65536 and 18928.
    auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(std::min(count, kBufSize)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min(left, kBufSize);
        // When the source ends early this throws, and the pieces written before stay in the
        // target.
        source.ReadBuffer(buf.get(), n);
        WriteBuffer(buf.get(), n);
        left -= n;
    }
    return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    int64_t size = Size();
    // Seek accepts positions past the end, so this also keeps the remaining length below from
    // going negative.
    if (count <= 0 || pos_ >= size) return 0;
    int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Growth fills with zeros: with 3 bytes held and the position at 5, writing 2 gives 7 bytes,
    // of which the fourth and fifth are zero.
    if (pos_ + count > Size()) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? pos_
                                                      : Size();
    int64_t p = base + offset;
    // Checked before pos_ changes, so a failed seek leaves the position where it was.
    if (p < 0) throw Exception("Stream seek error");
    pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw Exception("Stream size error");
    data_.resize(static_cast<size_t>(newSize));
    if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::Reserve(int64_t capacity) {
    if (capacity > 0) data_.reserve(static_cast<size_t>(capacity));
}

} // namespace rtl
