// The posix backend of who may change a file, for the native tests: its owner and mode.
#include "rtl/Security.h"

#include "rtl/FileSys.h"

#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

// A renamed file keeps its mode here as well; nothing is handed down.
bool SystemInheritFolderSecurity(const std::string&) {
    return true;
}

bool MakeAdminOnlyFolder(const std::string& Folder) {
    if (!ForceDirectories(Folder)) return false;
    return ::chmod(NativePath(Folder).c_str(), 0700) == 0;
}

bool SystemOnlyTrustedMayChange(const std::string& Path) {
    struct stat st {};
    if (::lstat(NativePath(Path).c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    if (st.st_mode & S_IWOTH) return false;
    return !(st.st_mode & S_IWGRP) || st.st_gid == 0;
}

} // namespace rtl
