// The posix backend of TFileStream, for the native builds: open modes through open(2), sharing
// through flock().
#include "rtl/FileStream.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {
std::string reason() {
    return std::strerror(errno);
}
} // namespace

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : fileName_(fileName) {
    const std::string path = NativePath(fileName);
    const bool createNew = (mode & 0xFF00) == fmCreateNew;
    const bool create = (mode & 0xFF00) == fmCreate || createNew;
    int flags = O_CLOEXEC;
    ++FileSysCalls().opens;
    if (createNew) {
        // O_EXCL refuses a link too, and never follows it.
        flags |= O_RDWR | O_CREAT | O_EXCL;
    } else if (create) {
        // Not O_TRUNC: a file that someone else holds must survive the
        // refusal, so it is emptied only once the lock is ours (below).
        flags |= O_RDWR | O_CREAT;
    } else {
        switch (mode & 3) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
    }
    int fd = ::open(path.c_str(), flags, 0644);
    struct stat st {};
    if (fd >= 0 && !createNew) {
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd >= 0) {
        // Sharing: exclusive takes the lock alone; deny-write lets readers in.
        unsigned share = create ? fmShareExclusive : (mode & 0xF0);
        int lock = share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH : 0;
        if ((mode & 3) != fmOpenRead && !create && share == fmShareDenyWrite) lock = LOCK_EX;
        if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) {
            int e = errno;
            ::close(fd);
            fd = -1;
            errno = e == EWOULDBLOCK ? EBUSY : e;
        }
    }
    // Devices (and pipes) have nothing to truncate, nor has an empty file:
    // ext4 takes truncating to 0 for a file being replaced and writes it to
    // disk as soon as it is closed, which for a fresh file costs a disk
    // write per file.
    if (fd >= 0 && create && !createNew && S_ISREG(st.st_mode) && st.st_size != 0 &&
        ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        fd = -1;
        errno = e;
    }
    if (fd < 0) {
        const int code = errno;
        throw EFOpenError((create ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                              "\". " + reason(),
                          static_cast<unsigned long>(code));
    }
    handle_ = fd;
}

TFileStream::~TFileStream() {
    ::close(static_cast<int>(handle_));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t total = 0;
    auto* p = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n =
            ::read(static_cast<int>(handle_), p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t total = 0;
    auto* p = static_cast<const char*>(buffer);
    while (total < count) {
        ssize_t n =
            ::write(static_cast<int>(handle_), p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    off_t r = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    if (r < 0) throw Exception("Stream seek error: " + reason());
    return r;
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (fstat(static_cast<int>(handle_), &st) != 0)
        throw Exception("Stream size error: " + reason());
    return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
    if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(newSize)) != 0)
        throw Exception("Stream size error: " + reason());
    if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

} // namespace rtl
