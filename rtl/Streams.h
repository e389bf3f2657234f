#pragma once
// Byte streams: the abstract stream, memory stream and the copy helper.
#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to count bytes; returns how many were obtained (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were taken.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Exact reads and writes: "Stream read error" / "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    // Reads until count bytes are in or the stream ends, however few each
    // Read hands out; returns how many came.
    int64_t ReadUpTo(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies exactly count bytes from source (count 0: nothing). Returns count.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }
    // Reserves capacity without changing the size.
    void Reserve(int64_t capacity);

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

} // namespace rtl
