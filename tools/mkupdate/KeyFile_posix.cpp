// The posix backend of the vendor's key file: written once, readable by its owner only.
#include "rtl/Exception.h"
#include "tools/mkupdate/Signing.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mkupdate {

void WriteOwnerOnlyFile(const std::string& Path, const std::string& Bytes) {
    // O_EXCL: an existing key is never replaced; 0600 from the start, so the
    // key is never readable by others, not even for a moment.
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw rtl::Exception("Cannot create " + Path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(Path.c_str());
            throw rtl::Exception("Cannot write " + Path + ": " + std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(Path.c_str());
        throw rtl::Exception("Cannot write " + Path + ": " + std::strerror(errno));
    }
}

} // namespace mkupdate
