// The win32 backend of who may change a file or folder: access control lists read, set for the
// administrators only on a new folder, and handed down by its folder to a moved file.
#include "rtl/Security.h"

#include "rtl/Utf16_win32.h"

#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace rtl {

namespace {

// SYSTEM and the Administrators change everything, and so does what they
// make inside; nobody else is given anything.
const wchar_t* const kAdminOnly = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The system's installer service, owner of much of the system's own files.
const wchar_t* const kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights that let a holder change what a file or folder is or holds.
const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD |
                                  WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

bool SameSid(PSID a, const void* b) {
    return a && b && IsValidSid(a) && IsValidSid(const_cast<void*>(b)) &&
           EqualSid(a, const_cast<void*>(b));
}

// The account this process runs as, and the well-known trusted ones.
class TrustedSids {
public:
    TrustedSids() {
        DWORD size = sizeof system;
        CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
        size = sizeof admins;
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
        PSID ti = nullptr;
        if (ConvertStringSidToSidW(kTrustedInstaller, &ti)) installer.reset(ti);
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD need = 0;
            GetTokenInformation(token, TokenUser, nullptr, 0, &need);
            user.resize(need);
            if (!need || !GetTokenInformation(token, TokenUser, user.data(), need, &need))
                user.clear();
            CloseHandle(token);
        }
    }
    bool Trusted(PSID sid) const {
        return SameSid(sid, system) || SameSid(sid, admins) || SameSid(sid, installer.get()) ||
               (!user.empty() &&
                SameSid(sid, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid));
    }

private:
    BYTE system[SECURITY_MAX_SID_SIZE] = {};
    BYTE admins[SECURITY_MAX_SID_SIZE] = {};
    std::unique_ptr<void, LocalFreer> installer;
    std::vector<BYTE> user;
};

} // namespace

bool SystemInheritFolderSecurity(const std::string& Path) {
    // An empty list that is not protected leaves exactly what the folder
    // hands down.
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return false;
    std::wstring path = Utf8ToWide(Path);
    const DWORD rc =
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr);
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool MakeAdminOnlyFolder(const std::string& Folder) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, &sd,
                                                              nullptr))
        return false;
    std::unique_ptr<void, LocalFreer> owned(sd);
    std::wstring path = Utf8ToWide(Folder);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    if (CreateDirectoryW(path.c_str(), &sa)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    // A folder left from before gets the same list.
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return false;
    const DWORD rc =
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    SetLastError(rc);
    return rc == ERROR_SUCCESS;
}

bool SystemOnlyTrustedMayChange(const std::string& Path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring path = Utf8ToWide(Path);
    const DWORD rc = GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return false;
    }
    std::unique_ptr<void, LocalFreer> owned(sd);
    const TrustedSids trusted;
    // The owner may always change the permissions; no list lets everybody in.
    if (!trusted.Trusted(owner) || !dacl) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue; // for what is made inside
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            return false; // a kind we do not read is not trusted
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kChangeRights) &&
            !trusted.Trusted(const_cast<DWORD*>(&allowed->SidStart)))
            return false;
    }
    return true;
}

} // namespace rtl
