#include "rtl/FileSys.h"

#include "rtl/Exception.h"
#include "rtl/Utf16_win32.h"

#include <windows.h>

namespace rtl {

std::string NativePath(const std::string& path) {
    return path;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text =
        n ? WideToUtf8(std::wstring_view(buf, n)) : "System error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool FileExists(const std::string& path) {
    DWORD a = GetFileAttributesW(Utf8ToWide(path).c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    DWORD a = GetFileAttributesW(Utf8ToWide(path).c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(Utf8ToWide(path).c_str()) != 0;
}

bool RemoveFolder(const std::string& path) {
    return RemoveDirectoryW(Utf8ToWide(path).c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str()) != 0;
}

bool ForceDirectories(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/'))
        p.pop_back();
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    auto sep = p.find_last_of("\\/");
    if (sep != std::string::npos && sep > 0 && p[sep - 1] != ':')
        ForceDirectories(p.substr(0, sep));
    CreateDirectoryW(Utf8ToWide(p).c_str(), nullptr);
    return DirectoryExists(p);
}

std::string SystemTempFolder() {
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    return n > 0 && n <= MAX_PATH ? WideToUtf8(std::wstring_view(buf, n)) : std::string();
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    wchar_t buf[MAX_PATH + 1] = {};
    if (GetTempFileNameW(Utf8ToWide(folder).c_str(), Utf8ToWide(prefix).c_str(), 0, buf) == 0)
        throw Exception("Cannot create a temporary file in " + folder + ". " +
                        SystemErrorText(GetLastError()));
    return WideToUtf8(buf);
}

std::vector<TFoundFile> ListFolder(const std::string& folder) {
    std::vector<TFoundFile> out;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Utf8ToWide(pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        out.push_back({WideToUtf8(fd.cFileName), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

uint64_t DiskFreeBytes(const std::string& path) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(Utf8ToWide(path).c_str(), &free, nullptr, nullptr))
        throw Exception("Cannot read the free space of " + path + ". " +
                        SystemErrorText(GetLastError()));
    return free.QuadPart;
}

bool AppendFileDurably(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    LARGE_INTEGER zero{};
    bool ok = SetFilePointerEx(h, zero, nullptr, FILE_END) &&
              WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(h);
    DWORD e = ok ? 0 : GetLastError();
    if (!ok && e == 0) e = ERROR_DISK_FULL; // a short write
    CloseHandle(h);
    SetLastError(e);
    return ok;
}

bool FlushFile(const std::string& path) {
    HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(h);
    DWORD e = GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return ok;
}

unsigned long LastSystemError() {
    return GetLastError();
}

TFileFault FileFaultOf(unsigned long code) {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return TFileFault::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return TFileFault::AccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return TFileFault::DiskFull;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return TFileFault::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return TFileFault::Exists;
    default: return TFileFault::Other;
    }
}

bool IsLink(const std::string& path) {
    // The name is UTF-8 here; a reparse point is a link, a junction or a
    // mount point, each of which leads somewhere else.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (path.empty() || n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    const DWORD a = GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace rtl
