// Stands in for Quorvel's executable in the end-to-end tests: records each
// start as one line in "started.log" beside itself (with the folder it was
// started in), its parent process's id in "parents.log", and ends at once.
// With "--stay" it records nothing and runs until it is killed: a Quorvel
// that the user has not closed.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <string>

namespace {

DWORD ParentId() {
    DWORD parent = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID == GetCurrentProcessId()) parent = e.th32ParentProcessID;
    CloseHandle(snap);
    return parent;
}

void Append(const std::wstring& file, const std::string& line) {
    HANDLE f = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR args, int) {
    if (args && std::wstring(args).find(L"--stay") != std::wstring::npos) {
        Sleep(INFINITE);
        return 0;
    }
    wchar_t self[MAX_PATH] = {}, cwd[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring folder = self;
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
    std::wstring wline = std::wstring(L"started in ") + cwd + L"\r\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, wline.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wline.c_str(), -1, line.data(), n, nullptr, nullptr);
    line.pop_back(); // the terminating NUL
    // The parent first: whoever sees the start may read it at once.
    Append(folder + L"parents.log", std::to_string(ParentId()) + "\r\n");
    Append(folder + L"started.log", line);
    return 0;
}
