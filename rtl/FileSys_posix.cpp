// The posix backend of the file-system services, for the native tests: backslashes mapped to
// slashes, moves that never replace a file, durable appends, no holders of a file.
#include "rtl/FileSys.h"

#include "rtl/Exception.h"
#include "rtl/FileHolders.h"
#include "rtl/Retry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace rtl {

// Every backslash becomes a slash, so a host file with a real backslash in its name cannot be
// reached through these services. Applying it twice changes nothing.
std::string NativePath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string FullPathName(const std::string& path) {
    // Paths of Windows' shapes, which the tests use, are full as they are.
    const bool full = (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
                      (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
    if (full) return path;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return {};
    // "." and ".." resolved, as Windows does.
    std::vector<std::string> parts;
    std::string joined = std::string(buf) + "/" + path, part;
    std::replace(joined.begin(), joined.end(), '\\', '/');
    // Runs one step past the last character, so that the final part is handled like those that end
    // at a slash. From the folder /home/u, "a\..\b" gives the parts home, u, a; then ".." drops a,
    // and b is added: /home/u/b.
    for (size_t at = 0; at <= joined.size(); ++at) {
        if (at < joined.size() && joined[at] != '/') {
            part += joined[at];
            continue;
        }
        // A ".." with nothing left to drop is ignored, so the path cannot climb above the root.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    // No parts left means the root itself.
    return out.empty() ? "/" : out;
}

std::string SystemErrorText(unsigned long code) {
    return std::strerror(static_cast<int>(code));
}

// One set of counters for the whole program, handed out by reference so that the other backends
// can raise them too, as TFileStream does with opens.
TFileSysCalls& FileSysCalls() {
    static TFileSysCalls calls;
    return calls;
}

bool FileExists(const std::string& path) {
    ++FileSysCalls().lookups;
    struct stat st {};
    // stat follows links: a link to a file counts as a file, a dangling one as nothing. Whatever
    // is not a folder, a device for instance, counts as a file too.
    return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    ++FileSysCalls().lookups;
    struct stat st {};
    return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TPathKind PathKind(const std::string& path) {
    ++FileSysCalls().lookups;
    struct stat st {};
    if (path.empty() || stat(NativePath(path).c_str(), &st) != 0) return TPathKind::None;
    return S_ISDIR(st.st_mode) ? TPathKind::Folder : TPathKind::File;
}

bool IsLink(const std::string& path) {
    ++FileSysCalls().lookups;
    struct stat st {};
    // lstat looks at the link itself, so a dangling link is still reported as one.
    return !path.empty() && lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    // Takes away the name, and for a link the link itself, never what it points to. A file still
    // open elsewhere lives on without that name until its last handle closes.
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool RemoveFolder(const std::string& path) {
    return ::rmdir(NativePath(path).c_str()) == 0;
}

namespace {
// Forces the folder entry of a file (native path) onto the disk.
void SyncFolderOf(const std::string& p) {
    // The slash is kept in the folder's name so that "/a" yields "/" and not an empty string; a
    // name without a slash lies in the current folder.
    auto slash = p.find_last_of('/');
    int dir = ::open(slash == std::string::npos ? "." : p.substr(0, slash + 1).c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
} // namespace

bool RenameFile(const std::string& from, const std::string& to) {
    const std::string src = NativePath(from), dst = NativePath(to);
    ++FileSysCalls().renames;
    struct stat st {};
    // lstat rather than stat, so that even a dangling link at the target counts as taken.
    if (lstat(dst.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // link()+unlink() never replaces what appeared meanwhile; fall back to
    // rename() where hard links are not available (other file systems).
    bool moved = false;
    // The target may have appeared since the look above; link() then fails with EEXIST instead of
    // replacing it.
    if (::link(src.c_str(), dst.c_str()) == 0) {
        ::unlink(src.c_str());
        moved = true;
    } else if (errno == EEXIST || errno == ENOENT || errno == EXDEV) {
        return false; // across file systems: never a copy
    } else {
        moved = ::rename(src.c_str(), dst.c_str()) == 0;
    }
    if (moved) {
        // On the disk when it returns: both folders' entries.
        SyncFolderOf(dst);
        SyncFolderOf(src);
    }
    return moved;
}

namespace {
// Creates the folder and its missing parents; returns the first error met.
int MakeFolders(const std::string& p0) {
    // Works from the bottom up and creates from the top down: for "/a/b/c/" with only "/a" there,
    // it calls itself for "/a/b", which is made first, and then makes "/a/b/c".
    std::string p = p0;
    // Trailing slashes would make the parent look like the folder itself; a lone "/" is kept as
    // the root.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty()) return ENOENT;
    if (DirectoryExists(p)) return 0;
    int first = 0;
    auto slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0) first = MakeFolders(p.substr(0, slash));
    // Making a folder is counted under opens, as TFileSysCalls has no kind of its own for it.
    ++FileSysCalls().opens;
    // Tried even when a parent failed, but the parent's error is kept, as it is nearer the cause.
    if (::mkdir(p.c_str(), 0755) != 0 && !first) first = errno;
    // Looks again instead of trusting mkdir: when another process made the folder meanwhile, mkdir
    // fails with EEXIST and yet the goal is reached. If a file has the name, this look fails and
    // EEXIST is returned.
    if (DirectoryExists(p)) return 0;
    return first ? first : ENOENT;
}
} // namespace

bool ForceDirectories(const std::string& path) {
    const int e = MakeFolders(NativePath(path));
    // Set last, because the looks in MakeFolders may have changed errno, which LastSystemError
    // reads; after success it is 0.
    errno = e;
    return e == 0;
}

std::string SystemTempFolder() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one, which also keeps the back() below from meeting
    // an empty string.
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    std::string dir = NativePath(folder);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // Starts at the process id so that processes running together tend to try different names, and
    // goes on from call to call. With process id 0x1234 and prefix "report" the first name tried
    // is "rep1235.tmp".
    static unsigned counter = static_cast<unsigned>(getpid());
    for (int attempt = 0; attempt < 65535; ++attempt) {
        counter = (counter + 1) & 0xFFFF;
        // Zero is skipped, which leaves 65535 values; the loop's limit lets it try each of them
        // once.
        if (counter == 0) counter = 1;
        char name[16];
        std::snprintf(name, sizeof name, "%X.tmp", counter);
        std::string full = dir + prefix.substr(0, 3) + name;
        // O_EXCL makes the check and the creation one step, so a name that is taken is never
        // opened. Only the owner may read or write the file.
        int fd = ::open(full.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return full;
        }
        // Another name helps only when this one is taken; a missing folder or a lack of rights
        // would fail the same way each time.
        if (errno != EEXIST) break;
    }
    throw Exception("Cannot create a temporary file in " + folder + ". " + std::strerror(errno));
}

std::vector<TFoundFile> ListFolder(const std::string& folder) {
    std::vector<TFoundFile> out;
    DIR* d = ::opendir(NativePath(folder).c_str());
    if (!d) return out;
    std::string base = NativePath(folder);
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* e = ::readdir(d)) {
        struct stat st {};
        // Follows links, so a link to a folder is listed as a folder; an entry that cannot be
        // looked at is listed as not one.
        bool isDir = stat((base + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.push_back({e->d_name, isDir});
    }
    ::closedir(d);
    return out;
}

uint64_t DiskFreeBytes(const std::string& path) {
    struct statvfs v {};
    if (::statvfs(NativePath(path).c_str(), &v) != 0)
        throw Exception("Cannot read the free space of " + path + ". " + std::strerror(errno));
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 bytes give 4096000. The cast comes first so that the product is 64 bits
    // wide.
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

bool AppendFileShared(const std::string& path, const std::string& bytes) {
    TAppendHandle file;
    if (!file.Open(path)) return false;
    const bool ok = file.Append(bytes);
    // Closing may change errno, and the caller learns the reason for a failure from it.
    const int e = errno;
    file.Close();
    errno = e;
    return ok;
}

bool AppendFileDurably(const std::string& path, const std::string& bytes) {
    const std::string p = NativePath(path);
    ++FileSysCalls().lookups;
    ++FileSysCalls().opens;
    ++FileSysCalls().flushes;
    // Must be asked before the open, since O_CREAT makes the file and the answer would then be yes
    // in any case.
    const bool existed = ::access(p.c_str(), F_OK) == 0;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // A short write is carried on from where it stopped. Another process's bytes may land between
    // two such pieces, which is why AppendFileShared goes through TAppendHandle's single write
    // instead.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported in its place.
            if (n == 0) errno = ENOSPC;
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    if (ok && !existed) {
        SyncFolderOf(p); // a new file's name must reach the disk too
    }
    errno = e;
    return ok;
}

bool FlushFile(const std::string& path) {
    ++FileSysCalls().opens;
    ++FileSysCalls().flushes;
    // Reading rights are enough: fsync forces out the file's changed data, whichever handle wrote
    // it.
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

TAppendHandle::~TAppendHandle() {
    Close();
}

bool TAppendHandle::Open(const std::string& path) {
    // Lets go of a file opened earlier, so one object can be opened again; when the open below
    // fails, it is left closed.
    Close();
    ++FileSysCalls().opens;
    const int fd = ::open(NativePath(path).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

void TAppendHandle::Close() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    // With the handle reset, a second Close, or the destructor after it, cannot close a descriptor
    // number the system has since given to something else.
    handle_ = -1;
}

bool TAppendHandle::Append(const std::string& bytes) {
    if (handle_ == -1) {
        errno = EBADF;
        return false;
    }
    // O_APPEND: one write, at the end, as one piece.
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    // A short write is a failure and is not continued, because the rest would be a second write
    // and could land behind another process's line. What was written stays in the file.
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n >= 0) errno = ENOSPC;
    return false;
}

bool TAppendHandle::Flush() {
    if (handle_ == -1) {
        errno = EBADF;
        return false;
    }
    ++FileSysCalls().flushes;
    return ::fsync(static_cast<int>(handle_)) == 0;
}

namespace {

// The rest of an open file into Bytes; errno tells why it failed.
bool ReadAll(int fd, std::string& bytes) {
    // The caller's old contents go first; after a failure the string holds what was read up to
    // then.
    bytes.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

// Reads the file, lets Edit choose the cut and the new end, writes that end in place and then sets
// the length. With 100 bytes, From 90 and a Tail of 4 bytes, bytes 90 to 93 are written and the
// file ends at 94.
bool RewriteFileEnd(const std::string& path, const TFileEndEdit& Edit) {
    const int fd = ::open(NativePath(path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::string bytes;
    bool ok = ReadAll(fd, bytes);
    int e = ok ? 0 : errno;
    size_t from = 0;
    std::string tail;
    // When Edit returns false the file is left untouched, and the call still succeeds.
    if (ok && Edit(bytes, from, tail) && from <= bytes.size()) {
        // Reading left the file position at the end, so pwrite names its own offset. The cut comes
        // after the write, so a failed write does not shorten the file.
        const ssize_t w =
            tail.empty() ? 0 : ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(from));
        if (w < 0) {
            ok = false;
            e = errno;
        } else if (static_cast<size_t>(w) != tail.size()) {
            ok = false;
            e = ENOSPC; // a short write
        } else if (::ftruncate(fd, static_cast<off_t>(from + tail.size())) != 0) {
            ok = false;
            e = errno;
        }
    }
    ::close(fd);
    errno = e;
    return ok;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, bytes);
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

bool MakeWritable(const std::string& path) {
    struct stat st {};
    const std::string p = NativePath(path);
    if (::stat(p.c_str(), &st) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    // The mask keeps the permission bits and drops the file type that st_mode also carries: a file
    // with 0444 gets 0644.
    return ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

unsigned long ProbeReplace(const std::string& path) {
    const std::string p = NativePath(path);
    // A running program's image refuses writing (ETXTBSY), as on Windows; a
    // file without write permission is renamed, not written.
    if (::access(p.c_str(), W_OK) != 0) return ::access(p.c_str(), F_OK) == 0 ? 0 : errno;
    // Neither created nor truncated, so probing leaves the contents as they are.
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return static_cast<unsigned long>(errno);
    ::close(fd);
    return 0;
}

bool IsTransientFileError(unsigned long code) {
    return code == EBUSY || code == ETXTBSY;
}

unsigned long SharingViolationCode() {
    // The same code that TFileStream reports here when another holder's flock refuses it, so
    // IsTransientFileError accepts it and FileFaultOf calls it InUse.
    return EBUSY;
}

std::vector<TFileHolder> SystemFileHolders(const std::string&) {
    return {}; // nothing to ask here
}

unsigned long LastSystemError() {
    // errno belongs to the thread and later calls may overwrite it, so ask directly after the
    // failure.
    return static_cast<unsigned long>(errno);
}

TFileFault FileFaultOf(unsigned long code) {
    switch (static_cast<int>(code)) {
    case EBUSY:
    case ETXTBSY:
        return TFileFault::InUse;
    case EACCES:
    case EPERM:
    case EROFS:
        return TFileFault::AccessDenied;
    case ENOSPC:
    case EDQUOT:
        return TFileFault::DiskFull;
    case ENOENT:
        return TFileFault::NotFound;
    case EEXIST:
        return TFileFault::Exists;
    // Codes such as EXDEV, from a RenameFile across file systems, or EISDIR, from opening a folder
    // as a stream, end up here.
    default:
        return TFileFault::Other;
    }
}

} // namespace rtl
