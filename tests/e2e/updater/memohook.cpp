// memohook.dll: loaded by memowatch into the watched program through a
// WH_CALLWNDPROCRET hook. Each time a multi-line edit box there has taken new
// text, it saves the box's whole text (UTF-16) to
// %TEMP%\memowatch-<pid>.txt, replaced at once, so that the last line
// outlives the window however soon the program ends after writing it.
#include <windows.h>

#include <string>

namespace {

bool IsMemo(HWND wnd) {
    wchar_t cls[16] = {};
    GetClassNameW(wnd, cls, 16);
    return lstrcmpiW(cls, L"Edit") == 0 && (GetWindowLongPtrW(wnd, GWL_STYLE) & ES_MULTILINE);
}

void Save(HWND memo) {
    const int len = GetWindowTextLengthW(memo);
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(memo, text.data(), len + 1)));
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, dir);
    const std::wstring path =
        std::wstring(dir) + L"memowatch-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    const std::wstring part = path + L".part";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                              &written, nullptr);
    CloseHandle(f);
    if (ok) MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK MemoHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
        if ((m->message == EM_REPLACESEL || m->message == WM_SETTEXT) && IsMemo(m->hwnd))
            Save(m->hwnd);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
