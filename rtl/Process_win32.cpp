// The win32 backend of the running program: its token's elevation, the copy started with runas,
// its arguments, folders, user and local time, and where its DLLs may come from.
#include "rtl/Process.h"

#include "rtl/Utf16_win32.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

namespace rtl {

// Asks Windows afresh on each call and keeps no state of its own. Strings are UTF-8 at the
// interface and UTF-16 in the W functions, so they are converted on the way in and out. The System
// functions are reached through the hook checks of Process.cpp, the others directly. A query that
// fails gives false or an empty result; an elevated start that fails carries the system's code in
// Error.
bool SystemIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

TElevatedRun SystemRunElevated(const std::string& Program, const std::string& Parameters) {
    const std::wstring file = Utf8ToWide(Program), params = Utf8ToWide(Parameters);
    // The copy works where this one was started, so that relative paths
    // mean the same to both.
    wchar_t cwd[MAX_PATH + 1] = {};
    const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS hands back the process handle that the wait below needs and that must be
    // closed here. NO_UI keeps the system from showing its own error box, so a failure reaches the
    // caller only as a code.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    // A path that does not fit makes n the size needed, above MAX_PATH, with cwd not usable;
    // nullptr then falls back to the current directory.
    info.lpDirectory = n > 0 && n <= MAX_PATH ? cwd : nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD e = GetLastError();
        return {e == ERROR_CANCELLED ? TElevation::Declined : TElevation::Failed, 0, e};
    }
    // The call can succeed without giving a process handle, and then there is nothing to wait for.
    if (!info.hProcess) return {TElevation::Failed, 0, ERROR_INVALID_HANDLE};
    // This copy has no window; messages sent to every thread still get an
    // answer while it waits.
    for (;;) {
        const DWORD w = MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE, QS_ALLINPUT);
        // WAIT_OBJECT_0 + 1 means messages are waiting; the process ending, or a failed wait,
        // leaves the loop.
        if (w != WAIT_OBJECT_0 + 1) break;
        MSG m;
        // Empties the queue, because messages already seen but left there would not wake the next
        // wait.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    DWORD code = 0;
    const bool ok = GetExitCodeProcess(info.hProcess, &code);
    const DWORD e = ok ? 0 : GetLastError();
    // The id and the error code are taken before CloseHandle, after which the handle is no longer
    // valid.
    const DWORD id = GetProcessId(info.hProcess);
    CloseHandle(info.hProcess);
    if (!ok) return {TElevation::Failed, 0, e};
    return {TElevation::Ended, code, 0, id};
}

std::string ProgramFileName() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the name was cut off, so the buffer doubles
        // (260, 520, 1040) until it fits.
        if (n < buf.size()) return WideToUtf8(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> ProgramArguments() {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return out;
    for (int i = 1; i < count; ++i)
        out.push_back(WideToUtf8(argv[i]));
    // The array and its strings are one block, released by this single call once they are copied.
    LocalFree(argv);
    return out;
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

std::string EnvironmentVariable(const std::string& Name) {
    const std::wstring name = Utf8ToWide(Name);
    // Without a buffer the size includes the NUL, with one it does not: a four-character value
    // gives n = 5, then got = 4.
    const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), n);
    // A got of n or more means the value grew between the two calls. An empty value gives 0 and
    // reads like a missing one.
    if (got == 0 || got >= n) return {};
    value.resize(got);
    return WideToUtf8(value);
}

std::string SystemLocalAppDataFolder() {
    wchar_t* path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        out = WideToUtf8(path);
    // Needed after a failure too; a null path is accepted.
    CoTaskMemFree(path);
    return out;
}

std::string UserName() {
    wchar_t buf[257] = {};
    DWORD n = 257;
    return GetUserNameW(buf, &n) ? WideToUtf8(buf) : std::string();
}

std::string LocalTimestamp() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    TIME_ZONE_INFORMATION tz{};
    LONG bias = 0; // minutes to add to local time for UTC
    switch (GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_DAYLIGHT:
        bias = tz.Bias + tz.DaylightBias;
        break;
    case TIME_ZONE_ID_STANDARD:
        bias = tz.Bias + tz.StandardBias;
        break;
    case TIME_ZONE_ID_UNKNOWN:
        bias = tz.Bias;
        break;
    default:
        break;
    }
    // Windows counts the other way round: Bias -60 with DaylightBias -60 gives offset 120, written
    // +02:00. The sign is printed apart from the absolute values, so -210 becomes -03:30.
    const long offset = -bias;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02ld:%02ld", t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return buf;
}

void RestrictDllSearch() {
    // Affects the whole process, but only loads made after this call; DLLs already loaded stay.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

} // namespace rtl
