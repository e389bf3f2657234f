#include "updater/WindowHandle.h"

#include "vcl/Forms.h"

#include <windows.h>

namespace {
struct Search {
    std::wstring caption;
    HWND found = nullptr;
};

std::wstring Wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

BOOL CALLBACK Visit(HWND wnd, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    wchar_t text[256] = {};
    GetWindowTextW(wnd, text, 256);
    if (s->caption == text) {
        s->found = wnd;
        return FALSE;
    }
    return TRUE;
}
} // namespace

// The window layer does not hand out its window handles, so find the form's
// window among this thread's top-level windows by its caption.
void* FormWindowHandle(const vcl::TForm& Form) {
    Search s{Wide(Form.Caption())};
    EnumThreadWindows(GetCurrentThreadId(), Visit, reinterpret_cast<LPARAM>(&s));
    return s.found;
}
