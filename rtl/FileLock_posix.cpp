// The posix backend of TFileLock, for the native tests: an exclusive flock on the lock file.
#include "rtl/FileLock.h"

#include "rtl/FileSys.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rtl {

// flock() locks belong to the open file description, so two objects of one
// process exclude each other as two processes do.
TFileLock::TResult TFileLock::TryTake(const std::string& FileName, unsigned long& Error) {
    Error = 0;
    if (Held()) return TResult::Taken;
    const int fd =
        ::open(NativePath(FileName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        Error = static_cast<unsigned long>(errno);
        return TResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Error = static_cast<unsigned long>(errno);
        ::close(fd);
        return Error == EWOULDBLOCK ? TResult::Busy : TResult::Failed;
    }
    handle = fd;
    return TResult::Taken;
}

void TFileLock::Release() {
    if (!Held()) return;
    ::close(static_cast<int>(handle));
    handle = kNone;
}

} // namespace rtl
