#pragma once
// A lock that every process sees, whatever its user or session, also on a
// network share: a file held open without sharing (POSIX: an flock on it).
// The system lets go of it when the holder ends, however it ends, so a
// killed holder never blocks the next one. The file itself stays behind and
// means nothing; only the open handle locks.
#include <string>

namespace rtl {

class TFileLock {
public:
    TFileLock() = default;
    ~TFileLock() { Release(); }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    enum class TResult {
        Taken,  // this object holds the lock (also when it held it already)
        Busy,   // another holder has it
        Failed, // the file could not be opened; the system's code says why
    };
    // Tries once, without waiting; a file that is a link is never opened.
    TResult TryTake(const std::string& FileName, unsigned long& Error);
    bool Held() const { return handle != kNone; }
    void Release();

private:
    static constexpr long long kNone = -1;
    long long handle = kNone;
};

} // namespace rtl
