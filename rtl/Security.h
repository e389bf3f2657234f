#pragma once
// Who may change a file or folder. On Windows these are the files' access
// control lists; the POSIX backend answers from the file's mode and owner.
// The checks can be replaced by a hook, so that tests take every branch.
#include <functional>
#include <string>

namespace rtl {

// Gives Path the permissions its folder hands down, and no others: what a
// copy into that folder would have had. A file renamed into a folder keeps
// the permissions of where it came from.
bool InheritFolderSecurity(const std::string& Path);
// Creates Folder, or takes the existing one, so that only SYSTEM and the
// Administrators may change it or what is made inside it.
bool MakeAdminOnlyFolder(const std::string& Folder);
// Whether nobody but SYSTEM, the Administrators, the system's installer
// service and the account this process runs as may change Path: write to
// it, add to it, delete it, or change its permissions or owner.
bool OnlyTrustedMayChange(const std::string& Path);

struct TSecurityHooks {
    std::function<bool(const std::string& Path)> InheritFolderSecurity = {};
    std::function<bool(const std::string& Path)> OnlyTrustedMayChange = {};
};
// Routes the calls to the hooks that are set; returns those set before.
TSecurityHooks SetSecurityHooks(TSecurityHooks Hooks);

bool SystemInheritFolderSecurity(const std::string& Path);
bool SystemOnlyTrustedMayChange(const std::string& Path);

} // namespace rtl
