#pragma once
// A stream over a file. Open modes and sharing follow the Windows rules: on
// Windows they are the real CreateFileW share flags; on POSIX hosts sharing is
// approximated with advisory flock() locks, which our own processes honour.
#include "rtl/Exception.h"
#include "rtl/Streams.h"

namespace rtl {

enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00, // create or truncate, read and write, exclusive
    // Creates a file that is not there yet, read and write, exclusive. A
    // name already taken (a file, a folder, a link, even a dangling one) is
    // refused with the system's "exists" error; a link is never followed.
    // One call where a look first and a create after would be two.
    fmCreateNew = 0xFE00,
};

// A file could not be opened or created; Code is the system's error code,
// kept here because later calls may overwrite the thread's last error.
class EFOpenError : public Exception {
public:
    EFOpenError(std::string Message, unsigned long Code)
        : Exception(std::move(Message)), code(Code) {}
    unsigned long Code() const noexcept { return code; }

private:
    unsigned long code;
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError "Cannot open file "%s"" / "Cannot create file "%s""
    // with the system's reason appended.
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    intptr_t handle_;
};

} // namespace rtl
