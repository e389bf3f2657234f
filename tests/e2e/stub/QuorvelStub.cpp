// Stands in for Quorvel's executable in the end-to-end tests: records each
// start as one line in "started.log" beside itself (with the folder it was
// started in) and ends at once. With "--stay" it records nothing and runs
// until it is killed: a Quorvel that the user has not closed.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR args, int) {
    if (args && std::wstring(args).find(L"--stay") != std::wstring::npos) {
        Sleep(INFINITE);
        return 0;
    }
    wchar_t self[MAX_PATH] = {}, cwd[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring log = self;
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"started.log";
    HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    std::wstring wline = std::wstring(L"started in ") + cwd + L"\r\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, wline.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wline.c_str(), -1, line.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size() - 1), &written, nullptr);
    CloseHandle(f);
    return 0;
}
