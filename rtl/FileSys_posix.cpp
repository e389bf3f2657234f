#include "rtl/FileSys.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

std::string NativePath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string SystemErrorText(unsigned long code) {
    return std::strerror(static_cast<int>(code));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return !path.empty() && lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool RemoveFolder(const std::string& path) {
    return ::rmdir(NativePath(path).c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    const std::string src = NativePath(from), dst = NativePath(to);
    struct stat st {};
    if (lstat(dst.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // link()+unlink() never replaces what appeared meanwhile; fall back to
    // rename() where hard links are not available (other file systems).
    if (::link(src.c_str(), dst.c_str()) == 0) {
        ::unlink(src.c_str());
        return true;
    }
    if (errno == EEXIST || errno == ENOENT) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool ForceDirectories(const std::string& path) {
    std::string p = NativePath(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    auto slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0) ForceDirectories(p.substr(0, slash));
    ::mkdir(p.c_str(), 0755);
    return DirectoryExists(p);
}

std::string SystemTempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    std::string dir = NativePath(folder);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    static unsigned counter = static_cast<unsigned>(getpid());
    for (int attempt = 0; attempt < 65535; ++attempt) {
        counter = (counter + 1) & 0xFFFF;
        if (counter == 0) counter = 1;
        char name[16];
        std::snprintf(name, sizeof name, "%X.tmp", counter);
        std::string full = dir + prefix.substr(0, 3) + name;
        int fd = ::open(full.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return full;
        }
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
        bool isDir = stat((base + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.push_back({e->d_name, isDir});
    }
    ::closedir(d);
    return out;
}

} // namespace rtl
