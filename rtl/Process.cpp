// The running program's rights, each asked of a test's hook when one is set, else of the system;
// and an argument quoted so that Windows' command line gives it back.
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

std::string QuoteArgument(const std::string& Arg) {
    if (!Arg.empty() && Arg.find_first_of(" \t\"") == std::string::npos) return Arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        for (; i < Arg.size() && Arg[i] == '\\'; ++i)
            ++backslashes;
        if (i == Arg.size()) {
            // Before the closing quote every backslash is doubled.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (Arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += Arg[i];
    }
    return out + "\"";
}

} // namespace rtl
