// The win32 backend of the vendor's key file: written once, readable by its owner only.
#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/Utf16_win32.h"
#include "tools/mkupdate/Signing.h"

#include <windows.h>

#include <sddl.h>

namespace mkupdate {

void WriteOwnerOnlyFile(const std::string& Path, const std::string& Bytes) {
    // A protected DACL that grants the file's owner alone full access, set
    // as the file is made; CREATE_NEW never replaces an existing key.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &sd, nullptr))
        throw rtl::Exception("Cannot create " + Path + ": " + rtl::SystemErrorText(GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateFileW(rtl::Utf8ToWide(Path).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD createError = GetLastError();
    LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE)
        throw rtl::Exception("Cannot create " + Path + ": " + rtl::SystemErrorText(createError));
    DWORD put = 0;
    const bool ok = WriteFile(h, Bytes.data(), static_cast<DWORD>(Bytes.size()), &put, nullptr) &&
                    put == Bytes.size() && FlushFileBuffers(h);
    const DWORD writeError = GetLastError();
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(rtl::Utf8ToWide(Path).c_str());
        throw rtl::Exception("Cannot write " + Path + ": " + rtl::SystemErrorText(writeError));
    }
}

} // namespace mkupdate
