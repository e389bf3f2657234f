// memowatch --caption T [--timeout MS] [--kill-at LINE --count N]: follows the
// log of window T while it exists and, once the window is gone, prints the
// log's last text, line by line (UTF-8). A complete update run ends its
// program moments after the last line, too soon for a one-off read and even
// for a poll: so a hook (memohook.dll, beside this program) runs in the
// watched program and saves the log each time it changes, and that copy,
// which outlives the window, is what is printed. With
// --kill-at, the hook ends the window's process abruptly (as a crash or a
// power loss would) as soon as the log holds LINE N times. "hooked" on the
// error output says that nothing the window logs from then on is missed.
// Exit 1 when T never appears or does not go away within the timeout.
#include <windows.h>

#include <string>

namespace {

struct Found {
    std::wstring caption;
    HWND window = nullptr;
};

BOOL CALLBACK FindTop(HWND wnd, LPARAM param) {
    auto* f = reinterpret_cast<Found*>(param);
    wchar_t text[256] = {};
    GetWindowTextW(wnd, text, 256);
    if (f->caption == text && IsWindowVisible(wnd)) {
        f->window = wnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindMemo(HWND wnd, LPARAM param) {
    wchar_t cls[64] = {};
    GetClassNameW(wnd, cls, 64);
    if (lstrcmpiW(cls, L"Edit") == 0 && (GetWindowLongPtrW(wnd, GWL_STYLE) & ES_MULTILINE)) {
        *reinterpret_cast<HWND*>(param) = wnd;
        return FALSE;
    }
    return TRUE;
}

bool ReadText(HWND memo, std::wstring& text) {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(memo, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &len))
        return false;
    std::wstring buf(len + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(memo, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(buf.data()),
                             SMTO_ABORTIFHUNG, 5000, &got))
        return false;
    buf.resize(got);
    text = buf;
    return true;
}

// Hooks the window's thread: each change of its log is saved by the hook.
bool HookLog(HWND window) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dll = self;
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"memohook.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    auto proc = module ? reinterpret_cast<HOOKPROC>(
                             reinterpret_cast<void*>(GetProcAddress(module, "MemoHook")))
                       : nullptr;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    return proc && SetWindowsHookExW(WH_CALLWNDPROCRET, proc, module, thread);
}

std::wstring TempName(DWORD pid, const wchar_t* suffix) {
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, dir);
    return std::wstring(dir) + L"memowatch-" + std::to_wstring(pid) + suffix;
}

// The order the hook reads before its first save: "N", a line break, LINE.
bool OrderKill(DWORD pid, int count, const std::wstring& line) {
    const std::wstring order = std::to_wstring(count) + L"\n" + line;
    HANDLE f = CreateFileW(TempName(pid, L".kill").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, order.data(), static_cast<DWORD>(order.size() * sizeof(wchar_t)),
                              &written, nullptr);
    return CloseHandle(f) && ok;
}

// The copy the hook saved last, if any.
bool SavedLog(DWORD pid, std::wstring& text) {
    const std::wstring path = TempName(pid, L".txt");
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    std::wstring buf(GetFileSize(f, nullptr) / sizeof(wchar_t), L'\0');
    DWORD got = 0;
    const bool ok =
        ReadFile(f, buf.data(), static_cast<DWORD>(buf.size() * sizeof(wchar_t)), &got, nullptr) &&
        got == buf.size() * sizeof(wchar_t);
    CloseHandle(f);
    DeleteFileW(path.c_str());
    if (ok) text = buf;
    return ok;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Found f;
    DWORD timeout = 60000;
    std::wstring killAt;
    int count = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::wstring(argv[i]) == L"--caption") f.caption = argv[i + 1];
        if (std::wstring(argv[i]) == L"--timeout") timeout = static_cast<DWORD>(_wtoi(argv[i + 1]));
        if (std::wstring(argv[i]) == L"--kill-at") killAt = argv[i + 1];
        if (std::wstring(argv[i]) == L"--count") count = _wtoi(argv[i + 1]);
    }
    const DWORD start = GetTickCount();
    std::wstring last;
    bool seen = false;
    DWORD pid = 0;
    for (;;) {
        f.window = nullptr;
        EnumWindows(FindTop, reinterpret_cast<LPARAM>(&f));
        if (!f.window && seen) break;
        if (f.window) {
            if (!seen) {
                GetWindowThreadProcessId(f.window, &pid);
                if (!killAt.empty() && !OrderKill(pid, count, killAt)) return 1;
                if (!HookLog(f.window)) return 1;
                DWORD written = 0;
                WriteFile(GetStdHandle(STD_ERROR_HANDLE), "hooked\n", 7, &written, nullptr);
            }
            seen = true;
            HWND memo = nullptr;
            EnumChildWindows(f.window, FindMemo, reinterpret_cast<LPARAM>(&memo));
            std::wstring text;
            if (memo && ReadText(memo, text)) last = text;
        }
        if (GetTickCount() - start > timeout) return 1;
        Sleep(5);
    }
    // The window is gone; its program may still be saving the last change.
    if (HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        WaitForSingleObject(p, 10000);
        CloseHandle(p);
    }
    SavedLog(pid, last);
    DeleteFileW(TempName(pid, L".kill").c_str());
    std::wstring out;
    for (wchar_t c : last)
        if (c != L'\r') out += c;
    if (!out.empty() && out.back() != L'\n') out += L'\n';
    int n = WideCharToMultiByte(CP_UTF8, 0, out.c_str(), static_cast<int>(out.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, out.c_str(), static_cast<int>(out.size()), bytes.data(), n,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
    return 0;
}
