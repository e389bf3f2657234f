// memohook.dll: loaded by memowatch into the watched program through a
// WH_CALLWNDPROCRET hook. Each time a multi-line edit box there has taken new
// text, it saves the box's whole text (UTF-16) to
// %TEMP%\memowatch-<pid>.txt, replaced at once, so that the last line
// outlives the window however soon the program ends after writing it. When
// memowatch left an order in %TEMP%\memowatch-<pid>.kill ("N", a line break
// and a line of the log, UTF-16), the program ends abruptly, as in a crash or
// a power loss, as soon as its log holds that line N times: at that very
// point of the run, however fast or slow the machine.
#include <windows.h>

#include <string>

namespace {

bool IsMemo(HWND wnd) {
    wchar_t cls[16] = {};
    GetClassNameW(wnd, cls, 16);
    return lstrcmpiW(cls, L"Edit") == 0 && (GetWindowLongPtrW(wnd, GWL_STYLE) & ES_MULTILINE);
}

std::wstring TempName(const wchar_t* suffix) {
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, dir);
    return std::wstring(dir) + L"memowatch-" + std::to_wstring(GetCurrentProcessId()) + suffix;
}

struct KillOrder {
    int count = 0; // 0: none
    std::wstring line;
};

KillOrder ReadOrder() {
    KillOrder order;
    HANDLE f = CreateFileW(TempName(L".kill").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return order;
    std::wstring text(GetFileSize(f, nullptr) / sizeof(wchar_t), L'\0');
    DWORD got = 0;
    ReadFile(f, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
    CloseHandle(f);
    text.resize(got / sizeof(wchar_t));
    const size_t eol = text.find(L'\n');
    if (eol == std::wstring::npos) return order;
    order.count = _wtoi(text.substr(0, eol).c_str());
    order.line = text.substr(eol + 1);
    return order;
}

int Occurrences(const std::wstring& text, const std::wstring& line) {
    int n = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        if (text.compare(start, end - start, line) == 0) ++n;
        start = end + 2;
    }
    return n;
}

void Save(const std::wstring& text) {
    const std::wstring path = TempName(L".txt");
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

void Changed(HWND memo) {
    const int len = GetWindowTextLengthW(memo);
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(memo, text.data(), len + 1)));
    Save(text);
    static const KillOrder order = ReadOrder();
    if (order.count > 0 && Occurrences(text, order.line) >= order.count)
        TerminateProcess(GetCurrentProcess(), 1);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK MemoHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
        if ((m->message == EM_REPLACESEL || m->message == WM_SETTEXT) && IsMemo(m->hwnd))
            Changed(m->hwnd);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
