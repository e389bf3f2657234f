// The win32 backend of TFileStream: CreateFileW with the real share flags, and the handle's reads,
// writes and seeks.
#include "rtl/FileStream.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/Utf16_win32.h"

#include <windows.h>

namespace rtl {

namespace {
// The class keeps its handle as an intptr_t so that its header needs no windows.h; this turns it
// back for each system call.
HANDLE h(intptr_t v) {
    return reinterpret_cast<HANDLE>(v);
}
} // namespace

// The mode is read in three separate fields: the high byte chooses creation, the low two bits the
// access, bits 4 to 7 the sharing. For example fmOpenReadWrite | fmShareDenyWrite is 0x0022, so
// the file must exist, is opened to read and write, and lets others only read.
TFileStream::TFileStream(const std::string& fileName, unsigned mode) : fileName_(fileName) {
    const bool createNew = (mode & 0xFF00) == fmCreateNew;
    const bool create = (mode & 0xFF00) == fmCreate || createNew;
    ++FileSysCalls().opens;
    DWORD access = GENERIC_READ;
    if (create || (mode & 3) == fmOpenReadWrite)
        access = GENERIC_READ | GENERIC_WRITE;
    else if ((mode & 3) == fmOpenWrite)
        access = GENERIC_WRITE;
    // Stays 0 for both creating modes, whatever share bits the caller passed.
    DWORD share = 0;
    if (!create) {
        switch (mode & 0xF0) {
        case fmShareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case fmShareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        case fmShareExclusive:
            share = 0;
            break;
        // A mode without share bits, such as plain fmOpenRead, shares like fmShareDenyNone.
        default:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        }
    }
    // A new file is made beside whatever link might take its name, never
    // through it.
    HANDLE fh = CreateFileW(WidePath(fileName).c_str(), access, share, nullptr,
                            createNew ? CREATE_NEW
                            : create  ? CREATE_ALWAYS
                                      : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | (createNew ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                            nullptr);
    if (fh == INVALID_HANDLE_VALUE) {
        // Taken before the message is built, since the calls made for the text may change the
        // thread's last error.
        const DWORD code = GetLastError();
        throw EFOpenError((create ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                              "\". " + SystemErrorText(code),
                          code);
    }
    // Reached only with a valid handle: a constructor that throws gets no destructor call, so the
    // destructor need not check.
    handle_ = reinterpret_cast<intptr_t>(fh);
}

TFileStream::~TFileStream() {
    CloseHandle(h(handle_));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t total = 0;
    auto* p = static_cast<char*>(buffer);
    while (total < count) {
        // ReadFile counts in 32 bits, so large requests go in pieces of at most 1 GiB: 2.5 GiB
        // takes two full pieces and one of half a GiB.
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
        DWORD got = 0;
        // The end of the file and a read error both end the loop; the caller sees just a count
        // smaller than asked for.
        if (!ReadFile(h(handle_), p + total, chunk, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    auto* p = static_cast<const char*>(buffer);
    while (total < count) {
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
        DWORD put = 0;
        // A failed write raises nothing here, so the caller must compare the returned count with
        // the one it passed.
        if (!WriteFile(h(handle_), p + total, chunk, &put, nullptr) || put == 0) break;
        total += put;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                   : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                      : FILE_END;
    LARGE_INTEGER dist, result;
    dist.QuadPart = offset;
    if (!SetFilePointerEx(h(handle_), dist, &result, method))
        throw Exception("Stream seek error: " + SystemErrorText(GetLastError()));
    return result.QuadPart;
}

int64_t TFileStream::Size() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h(handle_), &size))
        throw Exception("Stream size error: " + SystemErrorText(GetLastError()));
    return size.QuadPart;
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer is moved there first and put
// back afterwards. With the position at 100 and a new size of 40 it ends at 40; from 10 it returns
// to 10.
void TFileStream::SetSize(int64_t newSize) {
    int64_t pos = Position();
    Seek(newSize, TSeekOrigin::soBeginning);
    if (!SetEndOfFile(h(handle_)))
        throw Exception("Stream size error: " + SystemErrorText(GetLastError()));
    Seek(pos < newSize ? pos : newSize, TSeekOrigin::soBeginning);
}

} // namespace rtl
