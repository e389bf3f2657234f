#include "rtl/Process.h"

#include "rtl/FileSys.h"
#include "rtl/Security.h"

#include <utility>

namespace rtl {

namespace {
TProcessHooks& ProcessHooks() {
    static TProcessHooks hooks;
    return hooks;
}
TSecurityHooks& SecurityHooks() {
    static TSecurityHooks hooks;
    return hooks;
}
} // namespace

bool IsElevated() {
    if (ProcessHooks().IsElevated) return ProcessHooks().IsElevated();
    return SystemIsElevated();
}

bool MayChangeFolder(const std::string& Folder) {
    if (ProcessHooks().MayChangeFolder) return ProcessHooks().MayChangeFolder(Folder);
    // Creating a file and deleting it again is what the run will do; the
    // folder's permissions alone do not tell (a read-only medium, a filter).
    std::string probe;
    try {
        probe = CreateTempFile(Folder, "qvp");
    } catch (const std::exception&) {
        return false;
    }
    return RemoveFile(probe);
}

TElevatedRun RunElevated(const std::string& Program, const std::string& Parameters) {
    if (ProcessHooks().RunElevated) return ProcessHooks().RunElevated(Program, Parameters);
    return SystemRunElevated(Program, Parameters);
}

std::string LocalAppDataFolder() {
    if (ProcessHooks().LocalAppDataFolder) return ProcessHooks().LocalAppDataFolder();
    return SystemLocalAppDataFolder();
}

TProcessHooks SetProcessHooks(TProcessHooks Hooks) {
    return std::exchange(ProcessHooks(), std::move(Hooks));
}

bool InheritFolderSecurity(const std::string& Path) {
    if (SecurityHooks().InheritFolderSecurity) return SecurityHooks().InheritFolderSecurity(Path);
    return SystemInheritFolderSecurity(Path);
}

bool OnlyTrustedMayChange(const std::string& Path) {
    if (SecurityHooks().OnlyTrustedMayChange) return SecurityHooks().OnlyTrustedMayChange(Path);
    return SystemOnlyTrustedMayChange(Path);
}

TSecurityHooks SetSecurityHooks(TSecurityHooks Hooks) {
    return std::exchange(SecurityHooks(), std::move(Hooks));
}

} // namespace rtl
