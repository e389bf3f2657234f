// The win32 backend of TFileLock: the lock file held open through CreateFileW, sharing nothing.
#include "rtl/FileLock.h"

#include "rtl/FileSys.h"
#include "rtl/Utf16_win32.h"

#include <windows.h>

namespace rtl {

TFileLock::TResult TFileLock::TryTake(const std::string& FileName, unsigned long& Error) {
    Error = 0;
    if (Held()) return TResult::Taken;
    // A lock taken by an elevated run is never a way to create or open a
    // file elsewhere.
    if (IsLink(FileName)) {
        Error = ERROR_CANT_ACCESS_FILE;
        return TResult::Failed;
    }
    // Reading is enough to hold the file: no sharing keeps every other open
    // out, and a standard user may take a lock file that an administrator's
    // run created.
    HANDLE h = CreateFileW(WidePath(FileName).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Error = GetLastError();
        return Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION ? TResult::Busy
                                                                                 : TResult::Failed;
    }
    handle = reinterpret_cast<long long>(h);
    return TResult::Taken;
}

void TFileLock::Release() {
    if (!Held()) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = kNone;
}

} // namespace rtl
