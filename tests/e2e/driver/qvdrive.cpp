// qvdrive: drives the programs' windows from another process for the
// end-to-end tests. Finds windows by caption, reads controls, presses
// buttons, answers message boxes and the colour dialog. Output is UTF-8.
//
//   find --caption T [--timeout MS]         exit 0 once a visible window T exists
//   controls --caption T                    CLASS<TAB>ID<TAB>ENABLED<TAB>TEXT per child
//   memo --caption T                        the first multi-line edit, line by line
//   click --caption T --button B            posts BM_CLICK to the button captioned B
//   close --caption T                       posts WM_CLOSE
//   endsession --caption T                  sends WM_QUERYENDSESSION, prints the answer
//   msgbox [--timeout MS] [--answer ok|cancel|none]
//                                           prints CAPTION<TAB>TEXT of a message box
//   nobox [--wait MS]                       exit 0 when no message box appears
//   dialogowner [--timeout MS]              the caption of the window that owns the
//                                           visible dialog (a message box, the colour
//                                           dialog), which keeps the dialog above it
//   colordialog [--slot N] [--red R] [--green G] [--blue B] [--add-custom yes]
//               [--answer ok|cancel|none] [--timeout MS]
//                                           in the system colour dialog: picks custom
//                                           slot N, types the values into its own fields,
//                                           adds the colour to the custom colours, answers
//   colorfields [--timeout MS]              prints the colour dialog's R G B fields
//   rect --caption T                        LEFT TOP CLIENTWIDTH CLIENTHEIGHT of the window
//   layout --caption T                      CLASS<TAB>LEFT TOP WIDTH HEIGHT per child, in
//                                           the window's client area
//   dpi --caption T --dpi N [--left X --top Y]
//                                           sends WM_DPICHANGED for N, as when the window
//                                           moves to a monitor of N (suggested at X, Y;
//                                           default: where it is)
//   textsize --text S --height H            WIDTH HEIGHT of S in one line of Tahoma H
//                                           pixels high
//   focus --caption T                       CLASS<TAB>ID<TAB>TEXT of the focused control
//   key --caption T --key return|space|tab|escape|altf4
//                                           posts the key press to the focused control
//   type --caption T --class C --text S     types S into the first child of class C
//   copy --caption T --class C              selects all of the first such child, copies it,
//                                           prints the clipboard's text
//   style --caption T --class C             prints the first such child's style (hex)
//   waitgone --caption T [--timeout MS]     exit 0 once no window T exists
//   windows                                 CLASS<TAB>PID<TAB>VISIBLE<TAB>CAPTION per top-level
//   window
//   codepage                                the system's ANSI code page (GetACP)
//   process --caption T                     PID<TAB>PARENT PID of window T's program
//   processes --name N                      PID<TAB>PARENT PID of each running program
//                                           whose file is named N
//   taskbar --caption T                     the text of each taskbar button of T's program:
//                                           the captions of its visible top-level windows
//                                           that the taskbar shows (unowned and not a tool
//                                           window, or marked as an application window)
// Newlines inside texts are written as the two characters \n.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The colour dialog's own fields and buttons.
constexpr int kColorRed = 706, kColorGreen = 707, kColorBlue = 708;
constexpr int kColorAddCustom = 712, kColorDefineCustom = 719, kColorCustomArea = 721;
constexpr int kMessageBoxText = 0xFFFF;

std::map<std::wstring, std::wstring> g_opts;

void Out(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), bytes.data(), n, nullptr,
                        nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

[[noreturn]] void Fail(const std::wstring& why) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"qvdrive: " + why + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size() - 1), &written, nullptr);
    ExitProcess(1);
}

std::wstring Opt(const wchar_t* name, const wchar_t* fallback = nullptr) {
    auto it = g_opts.find(name);
    if (it != g_opts.end()) return it->second;
    if (!fallback) Fail(std::wstring(L"missing --") + name);
    return fallback;
}

DWORD OptMs(const wchar_t* name, DWORD fallback) {
    auto it = g_opts.find(name);
    return it == g_opts.end() ? fallback : static_cast<DWORD>(_wtoi(it->second.c_str()));
}

std::wstring Escape(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') continue;
        if (s[i] == L'\r' || s[i] == L'\n')
            out += L"\\n";
        else
            out += s[i];
    }
    return out;
}

// WM_GETTEXT works across processes for windows of another program.
std::wstring TextOf(HWND w) {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &len)) return L"";
    std::wstring buf(len + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(buf.data()), SMTO_NORMAL,
                        5000, &got);
    buf.resize(got);
    return buf;
}

std::wstring ClassOf(HWND w) {
    wchar_t buf[256] = {};
    GetClassNameW(w, buf, 256);
    return buf;
}

BOOL CALLBACK CollectWindow(HWND w, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

std::vector<HWND> TopLevel() {
    std::vector<HWND> all;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

HWND FindCaption(const std::wstring& caption, bool visibleOnly) {
    for (HWND w : TopLevel()) {
        if (visibleOnly && !IsWindowVisible(w)) continue;
        if (ClassOf(w) == L"ConsoleWindowClass") continue;
        // A window of no size is never what a user sees (an application
        // window that only carries the taskbar button).
        RECT r;
        if (!GetWindowRect(w, &r) || IsRectEmpty(&r)) continue;
        if (TextOf(w) == caption) return w;
    }
    return nullptr;
}

template <class F> auto Poll(DWORD timeoutMs, F f) -> decltype(f()) {
    DWORD start = GetTickCount();
    for (;;) {
        auto r = f();
        if (r || GetTickCount() - start >= timeoutMs) return r;
        Sleep(50);
    }
}

HWND WindowOrFail() {
    std::wstring caption = Opt(L"caption");
    HWND w = Poll(OptMs(L"timeout", 10000), [&] { return FindCaption(caption, true); });
    if (!w) Fail(L"no window captioned \"" + caption + L"\"");
    return w;
}

HWND ChildOfClass(HWND parent, const std::wstring& cls, bool multiLine = false) {
    for (HWND c : Children(parent)) {
        if (_wcsicmp(ClassOf(c).c_str(), cls.c_str()) != 0) continue;
        bool ml = (GetWindowLongPtrW(c, GWL_STYLE) & ES_MULTILINE) != 0;
        if (!multiLine || ml) return c;
    }
    return nullptr;
}

bool IsMessageBox(HWND w) {
    if (!IsWindowVisible(w) || ClassOf(w) != L"#32770") return false;
    bool text = false;
    for (HWND c : Children(w)) {
        if (_wcsicmp(ClassOf(c).c_str(), L"Edit") == 0) return false; // a dialog with fields
        if (GetDlgCtrlID(c) == kMessageBoxText) text = true;
    }
    return text;
}

HWND FindMessageBox() {
    for (HWND w : TopLevel())
        if (IsMessageBox(w)) return w;
    return nullptr;
}

HWND FindColorDialog() {
    for (HWND w : TopLevel())
        if (IsWindowVisible(w) && ClassOf(w) == L"#32770" && GetDlgItem(w, kColorRed) &&
            GetDlgItem(w, kColorGreen) && GetDlgItem(w, kColorBlue))
            return w;
    return nullptr;
}

void Answer(HWND dlg, const std::wstring& answer, DWORD timeoutMs) {
    WPARAM id;
    if (answer == L"none") return;
    if (answer == L"ok")
        id = IDOK;
    else if (answer == L"cancel")
        id = IDCANCEL;
    else
        Fail(L"unknown answer " + answer);
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    // Wait until it has gone, so that the next look does not find it again.
    if (!Poll(timeoutMs, [&] { return !IsWindow(dlg) || !IsWindowVisible(dlg); }))
        Fail(L"the dialog did not close");
}

int CmdFind() {
    std::wstring caption = Opt(L"caption");
    return Poll(OptMs(L"timeout", 10000), [&] { return FindCaption(caption, true); }) ? 0 : 1;
}

int CmdWaitGone() {
    std::wstring caption = Opt(L"caption");
    return Poll(OptMs(L"timeout", 10000), [&] { return FindCaption(caption, false) == nullptr; })
               ? 0
               : 1;
}

int CmdWindows() {
    for (HWND w : TopLevel()) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        Out(ClassOf(w) + L"\t" + std::to_wstring(pid) + L"\t" + (IsWindowVisible(w) ? L"1" : L"0") +
            L"\t" + Escape(TextOf(w)) + L"\n");
    }
    return 0;
}

// Each running process: its id, its parent's and its file's name.
struct ProcessInfo {
    DWORD pid, parent;
    std::wstring name;
};
std::vector<ProcessInfo> Processes() {
    std::vector<ProcessInfo> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) Fail(L"cannot list the processes");
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        out.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
    CloseHandle(snap);
    return out;
}

int CmdProcess() {
    DWORD pid = 0;
    GetWindowThreadProcessId(WindowOrFail(), &pid);
    for (const auto& p : Processes())
        if (p.pid == pid) Out(std::to_wstring(p.pid) + L"\t" + std::to_wstring(p.parent) + L"\n");
    return 0;
}

int CmdProcesses() {
    const std::wstring name = Opt(L"name");
    for (const auto& p : Processes())
        if (lstrcmpiW(p.name.c_str(), name.c_str()) == 0)
            Out(std::to_wstring(p.pid) + L"\t" + std::to_wstring(p.parent) + L"\n");
    return 0;
}

// Where the taskbar puts a button: a visible top-level window that is an
// application window, or that has no owner and is not a tool window.
bool OnTaskbar(HWND w) {
    if (!IsWindowVisible(w)) return false;
    const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
    if (ex & WS_EX_APPWINDOW) return true;
    return !GetWindow(w, GW_OWNER) && !(ex & WS_EX_TOOLWINDOW);
}

int CmdTaskbar() {
    DWORD pid = 0;
    GetWindowThreadProcessId(WindowOrFail(), &pid);
    for (HWND w : TopLevel()) {
        DWORD p = 0;
        GetWindowThreadProcessId(w, &p);
        if (p == pid && OnTaskbar(w)) Out(Escape(TextOf(w)) + L"\n");
    }
    return 0;
}

int CmdCodePage() {
    Out(std::to_wstring(GetACP()) + L"\n");
    return 0;
}

int CmdControls() {
    HWND w = WindowOrFail();
    for (HWND c : Children(w)) {
        Out(ClassOf(c) + L"\t" + std::to_wstring(GetDlgCtrlID(c)) + L"\t" +
            (IsWindowEnabled(c) ? L"1" : L"0") + L"\t" + Escape(TextOf(c)) + L"\n");
    }
    return 0;
}

int CmdMemo() {
    HWND memo = ChildOfClass(WindowOrFail(), L"Edit", true);
    if (!memo) Fail(L"no multi-line edit box");
    std::wstring text = TextOf(memo);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find(L"\r\n", start);
        if (nl == std::wstring::npos) nl = text.size();
        Out(text.substr(start, nl - start) + L"\n");
        start = nl + 2;
    }
    return 0;
}

int CmdClick() {
    HWND w = WindowOrFail();
    std::wstring caption = Opt(L"button");
    for (HWND c : Children(w)) {
        if (_wcsicmp(ClassOf(c).c_str(), L"Button") == 0 && TextOf(c) == caption) {
            PostMessageW(c, BM_CLICK, 0, 0);
            return 0;
        }
    }
    Fail(L"no button \"" + caption + L"\"");
}

int CmdClose() {
    PostMessageW(WindowOrFail(), WM_CLOSE, 0, 0);
    return 0;
}

int CmdEndSession() {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(WindowOrFail(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer))
        Fail(L"no answer to WM_QUERYENDSESSION");
    Out(answer ? L"1\n" : L"0\n");
    return 0;
}

int CmdMsgBox() {
    DWORD timeout = OptMs(L"timeout", 10000);
    HWND box = Poll(timeout, FindMessageBox);
    if (!box) Fail(L"no message box");
    Out(Escape(TextOf(box)) + L"\t" + Escape(TextOf(GetDlgItem(box, kMessageBoxText))) + L"\n");
    Answer(box, Opt(L"answer", L"ok"), timeout);
    return 0;
}

int CmdDialogOwner() {
    HWND dlg = Poll(OptMs(L"timeout", 10000), []() -> HWND {
        for (HWND w : TopLevel())
            if (IsWindowVisible(w) && ClassOf(w) == L"#32770") return w;
        return nullptr;
    });
    if (!dlg) Fail(L"no dialog");
    HWND owner = GetWindow(dlg, GW_OWNER);
    Out((owner ? Escape(TextOf(owner)) : std::wstring()) + L"\n");
    return 0;
}

int CmdNoBox() {
    HWND box = Poll(OptMs(L"wait", 1000), FindMessageBox);
    if (!box) return 0;
    Out(Escape(TextOf(box)) + L"\t" + Escape(TextOf(GetDlgItem(box, kMessageBoxText))) + L"\n");
    return 1;
}

// Types into one of the dialog's own fields as a user would: select all, then
// the digits as characters, so that the dialog takes the value as typed.
void TypeInto(HWND edit, const std::wstring& text) {
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t ch : text)
        SendMessageW(edit, WM_CHAR, ch, 1);
}

HWND ColorDialogOrFail(DWORD timeout) {
    HWND dlg = Poll(timeout, FindColorDialog);
    if (!dlg) Fail(L"no colour dialog");
    return dlg;
}

// Clicks the centre of custom-colour slot n (8 columns, 2 rows), as the mouse would.
void ClickCustomSlot(HWND dlg, int n) {
    HWND area = GetDlgItem(dlg, kColorCustomArea);
    if (!area || n < 0 || n > 15) Fail(L"no custom colour slot " + std::to_wstring(n));
    RECT r;
    GetWindowRect(area, &r);
    MapWindowPoints(HWND_DESKTOP, dlg, reinterpret_cast<POINT*>(&r), 2);
    int cw = (r.right - r.left) / 8, ch = (r.bottom - r.top) / 2;
    int x = r.left + (n % 8) * cw + cw / 2, y = r.top + (n / 8) * ch + ch / 2;
    SendMessageW(dlg, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(dlg, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PressDialogButton(HWND dlg, int id) {
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

int CmdColorDialog() {
    DWORD timeout = OptMs(L"timeout", 10000);
    HWND dlg = ColorDialogOrFail(timeout);
    if (g_opts.count(L"slot")) ClickCustomSlot(dlg, _wtoi(Opt(L"slot").c_str()));
    const std::pair<const wchar_t*, int> fields[] = {
        {L"red", kColorRed}, {L"green", kColorGreen}, {L"blue", kColorBlue}};
    for (auto [name, id] : fields)
        if (g_opts.count(name)) TypeInto(GetDlgItem(dlg, id), Opt(name));
    if (g_opts.count(L"add-custom")) {
        // The full dialog, then "Add to custom colours".
        PressDialogButton(dlg, kColorDefineCustom);
        PressDialogButton(dlg, kColorAddCustom);
    }
    Answer(dlg, Opt(L"answer", L"ok"), timeout);
    return 0;
}

int CmdColorFields() {
    HWND dlg = ColorDialogOrFail(OptMs(L"timeout", 10000));
    Out(TextOf(GetDlgItem(dlg, kColorRed)) + L" " + TextOf(GetDlgItem(dlg, kColorGreen)) + L" " +
        TextOf(GetDlgItem(dlg, kColorBlue)) + L"\n");
    return 0;
}

// The control that holds the keyboard focus in the window's thread.
HWND FocusOf(HWND w) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(w, nullptr);
    if (!GetGUIThreadInfo(thread, &info)) return nullptr;
    return info.hwndFocus;
}

int CmdRect() {
    HWND w = WindowOrFail();
    RECT r, c;
    GetWindowRect(w, &r);
    GetClientRect(w, &c);
    Out(std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " + std::to_wstring(c.right) +
        L" " + std::to_wstring(c.bottom) + L"\n");
    return 0;
}

int CmdLayout() {
    HWND w = WindowOrFail();
    for (HWND c : Children(w)) {
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, w, reinterpret_cast<POINT*>(&r), 2);
        Out(ClassOf(c) + L"\t" + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
            std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top) + L"\n");
    }
    return 0;
}

// The suggested rectangle travels as a pointer, which the system hands on
// between processes as a number: it is written into the program's own
// memory.
int CmdDpi() {
    HWND w = WindowOrFail();
    const int dpi = _wtoi(Opt(L"dpi").c_str());
    RECT now;
    GetWindowRect(w, &now);
    const int left = _wtoi(Opt(L"left", std::to_wstring(now.left).c_str()).c_str());
    const int top = _wtoi(Opt(L"top", std::to_wstring(now.top).c_str()).c_str());
    RECT suggested{left, top, left + now.right - now.left, top + now.bottom - now.top};
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) Fail(L"cannot open the window's process");
    void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT, PAGE_READWRITE);
    if (!remote || !WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr))
        Fail(L"cannot write into the window's process");
    constexpr UINT kDpiChanged = 0x02E0; // WM_DPICHANGED
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, kDpiChanged, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                             SMTO_NORMAL, 10000, &result))
        Fail(L"the window did not answer WM_DPICHANGED");
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return 0;
}

int CmdTextSize() {
    HFONT font = CreateFontW(-_wtoi(Opt(L"height").c_str()), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                             FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, Opt(L"text").c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    Out(std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top) + L"\n");
    return 0;
}

int CmdFocus() {
    HWND f = Poll(OptMs(L"timeout", 10000), [] { return FocusOf(WindowOrFail()); });
    if (!f) Fail(L"nothing has the focus");
    Out(ClassOf(f) + L"\t" + std::to_wstring(GetDlgCtrlID(f)) + L"\t" + Escape(TextOf(f)) + L"\n");
    return 0;
}

// A key press as the keyboard delivers it: posted to the focused control, so
// that it goes through the program's own message loop.
int CmdKey() {
    HWND w = WindowOrFail();
    HWND target = FocusOf(w);
    if (!target) target = w;
    std::wstring key = Opt(L"key");
    const std::map<std::wstring, UINT> keys = {{L"return", VK_RETURN},
                                               {L"space", VK_SPACE},
                                               {L"tab", VK_TAB},
                                               {L"escape", VK_ESCAPE},
                                               {L"altf4", VK_F4}};
    auto it = keys.find(key);
    if (it == keys.end()) Fail(L"unknown key " + key);
    UINT vk = it->second;
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    if (key == L"altf4") {
        constexpr LPARAM kAltDown = 1 << 29;
        PostMessageW(target, WM_SYSKEYDOWN, vk, 1 | scan | kAltDown);
        PostMessageW(target, WM_SYSKEYUP, vk, 1 | scan | kAltDown | (1u << 30) | (1u << 31));
    } else {
        PostMessageW(target, WM_KEYDOWN, vk, 1 | scan);
        PostMessageW(target, WM_KEYUP, vk, 1 | scan | (1u << 30) | (1u << 31));
    }
    return 0;
}

int CmdType() {
    HWND c = ChildOfClass(WindowOrFail(), Opt(L"class"));
    if (!c) Fail(L"no such control");
    for (wchar_t ch : Opt(L"text"))
        SendMessageW(c, WM_CHAR, ch, 1);
    return 0;
}

// Selects the whole text of the first child of a class and copies it, as a
// user would, then prints what the clipboard holds.
int CmdCopy() {
    HWND c = ChildOfClass(WindowOrFail(), Opt(L"class"));
    if (!c) Fail(L"no such control");
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    SendMessageW(c, EM_SETSEL, 0, -1);
    SendMessageW(c, WM_COPY, 0, 0);
    // Under Wine the clipboard passes through the X server, so the copied
    // text may take a moment to show up.
    std::wstring text;
    for (int attempt = 0; attempt < 30 && text.empty(); ++attempt) {
        if (attempt) Sleep(100);
        if (!OpenClipboard(nullptr)) continue;
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                text = p;
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
    }
    Out(Escape(text) + L"\n");
    return 0;
}

int CmdStyle() {
    HWND c = ChildOfClass(WindowOrFail(), Opt(L"class"));
    if (!c) Fail(L"no such control");
    wchar_t buf[32];
    swprintf(buf, 32, L"%08lx\n", static_cast<unsigned long>(GetWindowLongPtrW(c, GWL_STYLE)));
    Out(buf);
    return 0;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) Fail(L"usage: qvdrive COMMAND [--option value]...");
    std::wstring cmd = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a.rfind(L"--", 0) != 0 || i + 1 >= argc) Fail(L"bad argument " + a);
        g_opts[a.substr(2)] = argv[++i];
    }
    const std::map<std::wstring, int (*)()> commands = {
        {L"find", CmdFind},
        {L"controls", CmdControls},
        {L"memo", CmdMemo},
        {L"click", CmdClick},
        {L"close", CmdClose},
        {L"endsession", CmdEndSession},
        {L"msgbox", CmdMsgBox},
        {L"nobox", CmdNoBox},
        {L"dialogowner", CmdDialogOwner},
        {L"colordialog", CmdColorDialog},
        {L"colorfields", CmdColorFields},
        {L"focus", CmdFocus},
        {L"rect", CmdRect},
        {L"layout", CmdLayout},
        {L"dpi", CmdDpi},
        {L"textsize", CmdTextSize},
        {L"copy", CmdCopy},
        {L"key", CmdKey},
        {L"waitgone", CmdWaitGone},
        {L"windows", CmdWindows},
        {L"type", CmdType},
        {L"style", CmdStyle},
        {L"taskbar", CmdTaskbar},
        {L"codepage", CmdCodePage},
        {L"process", CmdProcess},
        {L"processes", CmdProcesses},
    };
    auto it = commands.find(cmd);
    if (it == commands.end()) Fail(L"unknown command " + cmd);
    return it->second();
}
