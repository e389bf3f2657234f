// The win32 backend of the file-system services through the W functions: moves, folders, temporary
// files, durable appends, error texts, and who holds a file (the Restart Manager).
#include "rtl/FileSys.h"

#include "rtl/Exception.h"
#include "rtl/FileHolders.h"
#include "rtl/Retry.h"
#include "rtl/Utf16_win32.h"

#include <windows.h>

#include <restartmanager.h>

#include <type_traits>

namespace rtl {

// Passes UTF-8 paths to the Win32 W functions as wide strings and turns what comes back into UTF-8
// again. Most calls that can fail return false or an empty result and leave the reason in the
// thread's last error; LastSystemError reads it and FileFaultOf or IsTransientFileError sorts it,
// so nothing else may touch the system in between. Helpers that must close a handle first save
// that code and set it again afterwards. CreateTempFile and DiskFreeBytes throw instead. Existence
// checks, renames, opens and flushes add to the counters shared through FileSysCalls.
std::string NativePath(const std::string& path) {
    return path;
}

// Asks twice: the first call returns the needed length with the terminator, the second the length
// without it. For C:\a, n is 5 and got is 4. An empty result means failure.
std::string FullPathName(const std::string& path) {
    const std::wstring w = Utf8ToWide(path);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    // A buffer that is too small makes the call return the needed size, so got >= n means the path
    // grew between the two calls, as when the current directory changed.
    if (got == 0 || got >= n) return {};
    full.resize(got);
    return WideToUtf8(full);
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast of &buf and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 in place, as
    // there are no arguments to fill them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text =
        n ? WideToUtf8(std::wstring_view(buf, n)) : "System error " + std::to_string(code);
    if (buf) LocalFree(buf);
    // System messages end in a line break; without it the text can stand inside a longer message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

TFileSysCalls& FileSysCalls() {
    static TFileSysCalls calls;
    return calls;
}

bool FileExists(const std::string& path) {
    ++FileSysCalls().lookups;
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out before a bit is tested. A path whose attributes cannot be read counts as absent,
    // whatever the reason.
    DWORD a = GetFileAttributesW(WidePath(path).c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    ++FileSysCalls().lookups;
    DWORD a = GetFileAttributesW(WidePath(path).c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Tells file, folder and nothing apart with one lookup, where FileExists followed by
// DirectoryExists would take two.
TPathKind PathKind(const std::string& path) {
    ++FileSysCalls().lookups;
    const DWORD a = GetFileAttributesW(WidePath(path).c_str());
    if (path.empty() || a == INVALID_FILE_ATTRIBUTES) return TPathKind::None;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? TPathKind::Folder : TPathKind::File;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) != 0;
}

// RemoveDirectoryW takes only an empty folder, so the contents must be gone first.
bool RemoveFolder(const std::string& path) {
    return RemoveDirectoryW(WidePath(path).c_str()) != 0;
}

// An existing target makes the move fail, since MOVEFILE_REPLACE_EXISTING is not given.
// MOVEFILE_WRITE_THROUGH holds the return back until the move has reached the disk.
bool RenameFile(const std::string& from, const std::string& to) {
    ++FileSysCalls().renames;
    // Without MOVEFILE_COPY_ALLOWED a move across volumes fails instead of
    // becoming a copy, which would not be atomic.
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {
// Creates the folder and its missing parents; returns the first error met.
DWORD MakeFolders(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/'))
        p.pop_back();
    if (p.empty()) return ERROR_PATH_NOT_FOUND;
    if (DirectoryExists(p)) return 0;
    DWORD first = 0;
    auto sep = p.find_last_of("\\/");
    // For C:\a\b the separator is at 4 and the parent C:\a is made first. There the separator is
    // at 2, right after the colon, so the recursion stops and does not try to create the drive
    // root.
    if (sep != std::string::npos && sep > 0 && p[sep - 1] != ':')
        first = MakeFolders(p.substr(0, sep));
    // An error from a parent is kept over the one met here, which would usually be just its
    // consequence.
    if (!CreateDirectoryW(WidePath(p).c_str(), nullptr) && !first) first = GetLastError();
    // Made meanwhile by someone else is as good; a file there is not.
    if (DirectoryExists(p)) return 0;
    // Callers read 0 as success, so a folder that is still absent without a recorded error needs a
    // code of its own.
    return first ? first : ERROR_PATH_NOT_FOUND;
}
} // namespace

bool ForceDirectories(const std::string& path) {
    const DWORD e = MakeFolders(path);
    // The lookups in MakeFolders change the last error, so the code it returned is set here; after
    // success it is 0.
    SetLastError(e);
    return e == 0;
}

std::string SystemTempFolder() {
    wchar_t buf[MAX_PATH + 1] = {};
    // If the buffer is too small the call returns the needed size, which is above MAX_PATH and
    // gives an empty string below.
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    return n > 0 && n <= MAX_PATH ? WideToUtf8(std::wstring_view(buf, n)) : std::string();
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    wchar_t buf[MAX_PATH + 1] = {};
    // The number 0 makes the system pick an unused name and create an empty file under it, so the
    // file already exists on return and is the caller's to delete. At most the first three
    // characters of the prefix are used.
    if (GetTempFileNameW(Utf8ToWide(folder).c_str(), Utf8ToWide(prefix).c_str(), 0, buf) == 0)
        throw Exception("Cannot create a temporary file in " + folder + ". " +
                        SystemErrorText(GetLastError()));
    return WideToUtf8(buf);
}

// Lists one level only, with the entries "." and ".." kept when the system reports them. A folder
// that cannot be read gives the same empty list as one without matches.
std::vector<TFoundFile> ListFolder(const std::string& folder) {
    std::vector<TFoundFile> out;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(WidePath(pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        out.push_back(
            {WideToUtf8(fd.cFileName), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

uint64_t DiskFreeBytes(const std::string& path) {
    // The first output of the call is the space available to the calling user, which quotas can
    // make smaller than the free space of the volume.
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(WidePath(path).c_str(), &free, nullptr, nullptr))
        throw Exception("Cannot read the free space of " + path + ". " +
                        SystemErrorText(GetLastError()));
    return free.QuadPart;
}

// Creates the file if it is missing. Sharing only reading, the open fails while another handle has
// the file open for writing, and no other writer gets in until the close.
bool AppendFileDurably(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    LARGE_INTEGER zero{};
    // The steps stop at the first failure, and success is reported only after FlushFileBuffers has
    // pushed the data out of the system's cache.
    bool ok = SetFilePointerEx(h, zero, nullptr, FILE_END) &&
              WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(h);
    // Must be read before CloseHandle, which may change the last error.
    DWORD e = ok ? 0 : GetLastError();
    if (!ok && e == 0) e = ERROR_DISK_FULL; // a short write
    CloseHandle(h);
    SetLastError(e);
    return ok;
}

// Lets others write to the file at the same time and does not flush, unlike AppendFileDurably.
bool AppendFileShared(const std::string& path, const std::string& bytes) {
    TAppendHandle file;
    if (!file.Open(path)) return false;
    const bool ok = file.Append(bytes);
    const DWORD e = GetLastError();
    file.Close();
    SetLastError(e);
    return ok;
}

bool FlushFile(const std::string& path) {
    ++FileSysCalls().opens;
    ++FileSysCalls().flushes;
    // FlushFileBuffers needs a handle with write access, though nothing is written here.
    // OPEN_EXISTING keeps a missing file from being created, and sharing writing lets the open
    // succeed beside a writer that shares it too.
    HANDLE h =
        CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(h);
    DWORD e = ok ? 0 : GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return ok;
}

TAppendHandle::~TAppendHandle() {
    Close();
}

// Any earlier handle is closed first, so one object can be opened again and again; after a failed
// open it is left closed. A missing file is created, and a link at the path is opened itself, not
// followed.
bool TAppendHandle::Open(const std::string& path) {
    Close();
    ++FileSysCalls().opens;
    // Without FILE_WRITE_DATA every write goes to the end of the file as one
    // piece, whoever else appends; sharing everything, the handle keeps
    // nobody out.
    HANDLE h =
        CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

// The value -1 marks the closed state, so a second Close, or the destructor after a Close, does
// nothing.
void TAppendHandle::Close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

// Success means the system took all the bytes, not that they are on disk; that takes a Flush.
bool TAppendHandle::Append(const std::string& bytes) {
    if (handle_ == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(),
                              static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    if (!ok && GetLastError() == 0) SetLastError(ERROR_DISK_FULL); // a short write
    return ok;
}

bool TAppendHandle::Flush() {
    if (handle_ == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    ++FileSysCalls().flushes;
    // The flush asks for write or append access (NtFlushBuffersFile takes
    // either), so the append handle serves.
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) != 0;
}

namespace {

// The whole of an open file (below 1 GiB) into Bytes; on failure E is the
// reason.
bool ReadWhole(HANDLE h, std::string& bytes, DWORD& e) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        e = GetLastError();
        return false;
    }
    // A file of 1073741823 bytes still passes and one of 1073741824 does not. The bound also keeps
    // the size within the DWORD that a single ReadFile takes.
    if (size.QuadPart >= (1 << 30)) {
        e = ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // Reads from the current position, so the handle must be freshly opened, as both callers'
    // handles are. An empty file succeeds without a read.
    if (bytes.empty() ||
        (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
         got == bytes.size()))
        return true;
    e = GetLastError();
    if (e == 0) e = ERROR_READ_FAULT; // the file shrank meanwhile
    return false;
}

} // namespace

// Edit sees the whole content and sets the offset to cut at and the new tail. If it returns false,
// or the offset lies past the end, nothing is written and the result is still true.
bool RewriteFileEnd(const std::string& path, const TFileEndEdit& Edit) {
    // Sharing reading only: no other handle may be writing while the end is
    // looked at and rewritten, and no writer gets in meanwhile.
    HANDLE h =
        CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD e = 0;
    std::string bytes;
    bool ok = ReadWhole(h, bytes, e);
    size_t from = 0;
    std::string tail;
    if (ok && Edit(bytes, from, tail) && from <= bytes.size()) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(from);
        DWORD written = 0;
        // SetEndOfFile cuts at the current position, so it must follow the write. With 10 bytes,
        // from 6 and a tail of 3, bytes 6 to 8 are replaced and the file ends at 9. An empty tail
        // just cuts the file at from.
        ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
             (tail.empty() ||
              (WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
               written == tail.size())) &&
             SetEndOfFile(h);
        e = ok ? 0 : GetLastError();
        if (!ok && e == 0) e = ERROR_DISK_FULL; // a short write
    }
    CloseHandle(h);
    SetLastError(e);
    return ok;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    // Sharing only reading, this fails while another handle has the file open for writing, so the
    // bytes are not read halfway through someone's write.
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD e = 0;
    const bool ok = ReadWhole(h, bytes, e);
    CloseHandle(h);
    SetLastError(e);
    return ok;
}

bool MakeWritable(const std::string& path) {
    const std::wstring w = WidePath(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    const DWORD keep = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                               FILE_ATTRIBUTE_SYSTEM);
    if (keep == a) return true;
    // FILE_ATTRIBUTE_NORMAL stands for no other attribute being set. A file that was only
    // read-only leaves keep at 0 and gets this value.
    return SetFileAttributesW(w.c_str(), keep ? keep : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Opens the file with the rights needed and closes it again, changing nothing; 0 means it worked.
// Sharing everything keeps the probe from causing a conflict by its own demands. The answer holds
// only for that moment.
unsigned long ProbeReplace(const std::string& path) {
    const std::wstring w = WidePath(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError();
    // A read-only file refuses writing to anyone; it is renamed, not written.
    const DWORD access = DELETE | ((a & FILE_ATTRIBUTE_READONLY) ? 0 : GENERIC_WRITE);
    HANDLE h =
        CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
}

// These conditions can pass once another process lets go of the file. Access denied is among them,
// though FileFaultOf reports it as a fault apart from InUse.
bool IsTransientFileError(unsigned long code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_ACCESS_DENIED;
}

unsigned long SharingViolationCode() {
    return ERROR_SHARING_VIOLATION;
}

namespace {
// The Restart Manager, loaded from System32 only when a file is in use: a
// DLL the program imports could be planted beside it.
struct TRestartManager {
    // The types come from the header through decltype, which calls nothing and so adds no import;
    // the leading :: picks the global function over the member of the same name.
    decltype(&::RmStartSession) RmStartSession = nullptr;
    decltype(&::RmRegisterResources) RmRegisterResources = nullptr;
    decltype(&::RmGetList) RmGetList = nullptr;
    decltype(&::RmEndSession) RmEndSession = nullptr;
    TRestartManager() {
        // The module is not freed, so the pointers stay valid for as long as the program runs. If
        // it cannot be loaded they stay null and Ok returns false.
        HMODULE m = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m) return;
        auto get = [m](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(
                reinterpret_cast<void*>(GetProcAddress(m, name)));
        };
        get(RmStartSession, "RmStartSession");
        get(RmRegisterResources, "RmRegisterResources");
        get(RmGetList, "RmGetList");
        get(RmEndSession, "RmEndSession");
    }
    bool Ok() const { return RmStartSession && RmRegisterResources && RmGetList && RmEndSession; }
};
} // namespace

// Every failure gives an empty list, so an empty list does not prove that nobody holds the file.
std::vector<TFileHolder> SystemFileHolders(const std::string& path) {
    std::vector<TFileHolder> out;
    // Loaded on the first call and kept for later ones, even when loading failed.
    static const TRestartManager rm;
    if (!rm.Ok()) return out;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (rm.RmStartSession(&session, 0, key) != ERROR_SUCCESS) return out;
    std::wstring w = WidePath(path);
    LPCWSTR files[] = {w.c_str()};
    std::vector<RM_PROCESS_INFO> info;
    UINT needed = 0, count = 0;
    DWORD reasons = 0;
    if (rm.RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        // The list may grow between the two calls; a few tries are enough.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Count goes in as the room in info and comes out as the entries filled. With two
            // holders, the first pass offers 0 and gets ERROR_MORE_DATA with needed at 2; the
            // second offers 2 and succeeds.
            count = static_cast<UINT>(info.size());
            const DWORD r = rm.RmGetList(session, &needed, &count, info.data(), &reasons);
            if (r == ERROR_SUCCESS) {
                info.resize(count);
                break;
            }
            info.clear();
            if (r != ERROR_MORE_DATA) break;
            info.resize(needed);
        }
    }
    // A started session must be ended whether or not the list was read; info is our own copy and
    // outlives it.
    rm.RmEndSession(session);
    for (const auto& p : info) {
        const std::wstring_view name(p.strAppName, wcsnlen(p.strAppName, CCH_RM_MAX_APP_NAME));
        // If the tries run out, info holds freshly sized entries that are all zero; the check on
        // the process id drops them.
        if (p.Process.dwProcessId != 0 && !name.empty())
            out.push_back({WideToUtf8(name), p.Process.dwProcessId});
    }
    return out;
}

// Call it straight after the failure, since the next system call may replace the code.
unsigned long LastSystemError() {
    return GetLastError();
}

// Folds many codes into the few kinds callers tell apart; any code not listed, 0 included, becomes
// Other.
TFileFault FileFaultOf(unsigned long code) {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return TFileFault::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return TFileFault::AccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return TFileFault::DiskFull;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return TFileFault::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return TFileFault::Exists;
    default:
        return TFileFault::Other;
    }
}

bool IsLink(const std::string& path) {
    // The name is UTF-8 here; a reparse point is a link, a junction or a
    // mount point, each of which leads somewhere else.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (path.empty() || n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    ++FileSysCalls().lookups;
    // Reads the attributes of the link itself, not of its target, so a link whose target is gone
    // is still recognised.
    const DWORD a = GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace rtl
