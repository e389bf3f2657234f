// The win32 backend: real windows and controls through the Unicode API, the
// system's message box and colour dialog. Texts arrive as UTF-8 and are shown
// as UTF-16, so Polish letters are right whatever the system code page.
//
// A form is laid out for the DPI of the monitor it is on, when it is made and
// again when it moves to a monitor of another scale: every number of its
// layout through ScaleToDpi, which at 96 DPI leaves them as designed.
//
// A hidden application window owns the forms. It carries the application
// title, so the taskbar button shows the title while each form keeps its own
// caption.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/Utf16_win32.h"
#include "vcl/Backend.h"
#include "vcl/Forms.h"
#include "vcl/Scaling.h"

// Newer than the headers may know; the functions are looked up at run time.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
#ifndef WM_GETDPISCALEDSIZE
#define WM_GETDPISCALEDSIZE 0x02E4
#endif

namespace vcl::detail {
namespace {

const wchar_t kFormClass[] = L"QvForm";
const wchar_t kApplicationClass[] = L"QvApplication";
constexpr int kFirstControlId = 100; // above the ids the dialog manager sends (IDOK, IDCANCEL)

bool g_quitRequested = false;
bool g_quitSeen = false;
bool g_comInitialized = false;
bool g_leaving = false;     // the message loop has ended: the program is ending
HWND g_appWindow = nullptr; // owns the forms; its caption is the taskbar text
std::string g_title;
// Posted to the application window: hand the activation on to the form.
constexpr UINT kActivateForm = WM_APP + 1;

// Every text is UTF-8; nothing is guessed.
std::wstring Wide(const std::string& s) {
    return rtl::Utf8ToWide(s);
}

COLORREF ToColorRef(TColor c) {
    if ((c & clSystemColor) == clSystemColor) return GetSysColor(c & 0xFF);
    return static_cast<COLORREF>(c) & 0xFFFFFF;
}

// The per-monitor DPI functions of Windows 8.1 (shcore) and 10 1607
// (user32). Without them every monitor has the system's DPI.
struct DpiFunctions {
    UINT(WINAPI* forWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustWindowRect)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
    HRESULT(WINAPI* forMonitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
};

template <class F> void Lookup(HMODULE module, const char* name, F& fn) {
    if (module) fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const DpiFunctions& Dpi() {
    static const DpiFunctions f = [] {
        DpiFunctions d;
        HMODULE user = GetModuleHandleW(L"user32.dll");
        Lookup(user, "GetDpiForWindow", d.forWindow);
        Lookup(user, "AdjustWindowRectExForDpi", d.adjustWindowRect);
        Lookup(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
               "GetDpiForMonitor", d.forMonitor);
        return d;
    }();
    return f;
}

int SystemDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

int MonitorDpi(HMONITOR monitor) {
    constexpr int kEffectiveDpi = 0; // MDT_EFFECTIVE_DPI: the scale the user chose
    UINT x = 0, y = 0;
    if (Dpi().forMonitor && SUCCEEDED(Dpi().forMonitor(monitor, kEffectiveDpi, &x, &y)) && y > 0)
        return static_cast<int>(y);
    return SystemDpi();
}

int WindowDpi(HWND hwnd) {
    if (Dpi().forWindow)
        if (UINT dpi = Dpi().forWindow(hwnd)) return static_cast<int>(dpi);
    return MonitorDpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

// The outer size of a window of this style whose client area is the given
// size, with the frame and title bar of dpi.
SIZE WindowSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi) {
    RECT rc{0, 0, clientWidth, clientHeight};
    if (!Dpi().adjustWindowRect ||
        !Dpi().adjustWindowRect(&rc, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    return {rc.right - rc.left, rc.bottom - rc.top};
}

HFONT MakeFont(const TFontDesc& f) {
    return CreateFontW(f.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, Wide(f.name).c_str());
}

rtl::Exception CreateError() {
    return rtl::Exception("Error creating window: " + rtl::SystemErrorText(GetLastError()));
}

// A label takes the size of its one-line caption in its font, so that the
// whole caption shows whatever the font's metrics on this system.
void FitToText(HWND label, HFONT font, const std::string& text) {
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, font);
    std::wstring w = Wide(text);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, w.empty() ? L" " : w.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A memo takes no Tab: the key moves the focus on, as in the rest of the
// window (a multi-line edit box would otherwise keep every key). The edit
// box's own procedure is kept in its user data: subclassing through the
// window procedure needs nothing of the common controls 6, which the updater
// does not load.
LRESULT CALLBACK MemoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    LRESULT r = CallWindowProcW(previous, hwnd, msg, wp, lp);
    if (msg == WM_GETDLGCODE && lp) {
        const MSG* m = reinterpret_cast<const MSG*>(lp);
        if ((m->message == WM_KEYDOWN || m->message == WM_CHAR) && m->wParam == VK_TAB)
            r &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    }
    return r;
}

class ControlPeer : public Peer {
public:
    ControlPeer(TControl& control, HWND hwnd) : control_(control), hwnd_(hwnd) {}
    // The parent's destruction destroys the child window.
    void Changed(Change what) override {
        switch (what) {
        case Change::Text:
        case Change::Visible:
            SetWindowTextW(hwnd_, Wide(control_.GetText()).c_str());
            break;
        case Change::Enabled:
            EnableWindow(hwnd_, control_.Enabled());
            break;
        case Change::LineAdded:
            AppendLine();
            break;
        }
    }
    HWND Hwnd() const { return hwnd_; }
    void* NativeHandle() const override { return hwnd_; }
    TControl& Control() const { return control_; }

private:
    // Appends at the end and scrolls there, as a log is read.
    void AppendLine() {
        auto* memo = dynamic_cast<TMemo*>(&control_);
        if (!memo) return;
        std::wstring add = Wide(memo->Lines()[memo->Lines().Count() - 1]);
        if (memo->Lines().Count() > 1) add = L"\r\n" + add;
        int len = GetWindowTextLengthW(hwnd_);
        SendMessageW(hwnd_, EM_SETSEL, len, len);
        SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
        SendMessageW(hwnd_, EM_SCROLLCARET, 0, 0);
    }

    TControl& control_;
    HWND hwnd_;
};

class FormPeer : public Peer {
public:
    explicit FormPeer(TForm& form) : form_(form) {}
    ~FormPeer() override {
        if (hwnd_) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            // At the program's end the window goes with the process. Destroyed
            // here it would first be taken off the screen, and under Wine
            // without a window manager each such window waits 2 s for it.
            if (!g_leaving) DestroyWindow(hwnd_);
        }
        for (HFONT f : fonts_)
            DeleteObject(f);
        for (auto& [c, b] : brushes_)
            DeleteObject(b);
    }

    void Build();

    void Changed(Change what) override {
        if (what == Change::Text) {
            SetWindowTextW(hwnd_, Wide(form_.Caption()).c_str());
        } else if (what == Change::Visible) {
            if (form_.Visible()) {
                // The taskbar button comes with the main form.
                if (IsMainForm() && g_appWindow) ShowWindow(g_appWindow, SW_SHOWNA);
                ShowWindow(hwnd_, SW_SHOWNORMAL);
                SetForegroundWindow(hwnd_);
                if (HWND first = FirstTabStop()) SetFocus(first);
                UpdateWindow(hwnd_);
            } else {
                ShowWindow(hwnd_, SW_HIDE);
                if (IsMainForm() && g_appWindow) ShowWindow(g_appWindow, SW_HIDE);
            }
        }
    }

    HWND Hwnd() const { return hwnd_; }
    void* NativeHandle() const override { return hwnd_; }
    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    bool IsMainForm() const { return Application().MainForm() == &form_; }
    ControlPeer* PeerOf(HWND child) const {
        auto it = children_.find(child);
        return it == children_.end() ? nullptr : it->second;
    }
    HWND FirstTabStop() const {
        HWND best = nullptr;
        int order = 0;
        for (auto& [h, p] : children_) {
            int t = p->Control().TabOrder();
            if (t >= 0 && p->Control().Enabled() && (!best || t < order)) best = h, order = t;
        }
        return best;
    }
    HBRUSH Brush(COLORREF c) {
        auto it = brushes_.find(c);
        if (it != brushes_.end()) return it->second;
        return brushes_[c] = CreateSolidBrush(c);
    }
    LRESULT ControlColor(HDC dc, HWND child);
    DWORD Style() const {
        return WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | (form_.Desc().systemMenu ? WS_SYSMENU : 0);
    }
    static constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;
    SIZE WindowSizeAt(int dpi) const {
        const TFormDesc& d = form_.Desc();
        return WindowSize(ScaleToDpi(d.clientWidth, dpi), ScaleToDpi(d.clientHeight, dpi), Style(),
                          kExStyle, dpi);
    }
    void LayOut(int dpi, const RECT* suggested);
    void PlaceControls();
    void FitClientArea();

    TForm& form_;
    HWND hwnd_ = nullptr;
    HWND lastFocus_ = nullptr;
    int dpi_ = kDesignDpi;
    TFormDesc scaled_;     // the layout at dpi_
    HFONT font_ = nullptr; // the form's font, which its controls use unless they have their own
    std::vector<HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    std::map<HWND, ControlPeer*> children_;
};

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* peer = reinterpret_cast<FormPeer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!peer) return DefWindowProcW(hwnd, msg, wp, lp);
    // No C++ error may unwind through the system's frames.
    try {
        return peer->Handle(hwnd, msg, wp, lp);
    } catch (...) {
        return 0;
    }
}

void RegisterFormClass() {
    static bool done = false;
    if (done) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, L"MAINICON");
    wc.hIconSm = static_cast<HICON>(LoadImageW(wc.hInstance, L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    RegisterClassExW(&wc);
    done = true;
}

HWND MainFormWindow() {
    TForm* main = Application().MainForm();
    auto* peer = main ? dynamic_cast<FormPeer*>(main->GetPeer()) : nullptr;
    return peer ? peer->Hwnd() : nullptr;
}

LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ACTIVATE:
        // The taskbar button activates this window, which has no size: the
        // window the user last worked in takes the activation over, once
        // this activation is complete.
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) PostMessageW(hwnd, kActivateForm, 0, 0);
        return 0;
    case kActivateForm: {
        if (GetActiveWindow() != hwnd) return 0;
        HWND target = GetLastActivePopup(hwnd);
        if (target == hwnd || !IsWindowVisible(target)) target = MainFormWindow();
        if (target && IsWindowVisible(target)) SetActiveWindow(target);
        return 0;
    }
    case WM_CLOSE:
        // Closing from the taskbar is a request to close the main form.
        if (HWND main = MainFormWindow()) PostMessageW(main, WM_CLOSE, 0, 0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void CreateApplicationWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ApplicationProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, L"MAINICON");
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kApplicationClass;
    RegisterClassExW(&wc);
    // No size, in the middle of the screen: nothing of it is seen, and what
    // centres on it centres on the screen. The system menu and minimise box
    // give the taskbar button its menu.
    g_appWindow =
        CreateWindowExW(0, kApplicationClass, Wide(g_title).c_str(),
                        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                        GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                        nullptr, nullptr, instance, nullptr);
}

void FormPeer::Build() {
    RegisterFormClass();
    const TFormDesc& d = form_.Desc();
    // Laid out for the monitor the form will appear on: the primary one for a
    // centred form, else the one at its designed place.
    HMONITOR monitor = d.position == TPosition::ScreenCenter
                           ? MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)
                           : MonitorFromPoint({d.left, d.top}, MONITOR_DEFAULTTONEAREST);
    dpi_ = MonitorDpi(monitor);
    scaled_ = ScaleLayout(d, dpi_);
    // A fixed-size dialog frame: no sizing border, no minimise or maximise box.
    // Owned by the application window, the form has no taskbar button of its own.
    SIZE size = WindowSizeAt(dpi_);
    int x = scaled_.left, y = scaled_.top;
    if (d.position == TPosition::ScreenCenter) {
        x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
    }
    HWND created =
        CreateWindowExW(kExStyle, kFormClass, Wide(form_.Caption()).c_str(), Style(), x, y, size.cx,
                        size.cy, g_appWindow, nullptr, GetModuleHandleW(nullptr), this);
    hwnd_ = created; // early messages may have set it to a window that did not survive
    if (!created) throw CreateError();

    // Z-order is tab order: the tab stops first by their order, then the
    // rest; a label that names a control stands just before it, which the
    // dialog manager's Tab does not notice.
    std::vector<TControl*> order = form_.Controls();
    std::stable_sort(order.begin(), order.end(), [](TControl* a, TControl* b) {
        auto key = [](TControl* c) { return c->TabOrder() < 0 ? 1 << 30 : c->TabOrder(); };
        return key(a) < key(b);
    });
    for (TControl* c : form_.Controls()) {
        const TControlDesc* cd = d.Find(c->Name());
        if (!cd || !cd->focusControl) continue;
        auto self = std::find(order.begin(), order.end(), c);
        order.erase(self);
        auto named = std::find_if(order.begin(), order.end(),
                                  [&](TControl* o) { return o->Name() == cd->focusControl; });
        order.insert(named, c);
    }
    HWND prev = HWND_TOP;
    for (TControl* c : order) {
        const wchar_t* cls = L"STATIC";
        DWORD cs = WS_CHILD | WS_VISIBLE;
        DWORD cex = 0;
        switch (c->Kind()) {
        case TControlKind::Button:
            cls = L"BUTTON";
            cs |= BS_PUSHBUTTON;
            break;
        case TControlKind::Edit:
            cls = L"EDIT";
            cs |= ES_LEFT | ES_AUTOHSCROLL | (c->ReadOnly() ? ES_READONLY : 0);
            cex = WS_EX_CLIENTEDGE;
            break;
        case TControlKind::Memo:
            cls = L"EDIT";
            cs |= ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN |
                  (c->WordWrap() ? 0 : ES_AUTOHSCROLL) | (c->ReadOnly() ? ES_READONLY : 0) |
                  (c->ScrollBars() ? WS_VSCROLL : 0);
            cex = WS_EX_CLIENTEDGE;
            break;
        case TControlKind::Label:
            cs |= SS_LEFT;
            break;
        default:
            continue;
        }
        if (c->TabOrder() >= 0) cs |= WS_TABSTOP;
        if (!c->Enabled()) cs |= WS_DISABLED;
        int id = kFirstControlId +
                 static_cast<int>(std::find(form_.Controls().begin(), form_.Controls().end(), c) -
                                  form_.Controls().begin());
        HWND child = CreateWindowExW(cex, cls, Wide(c->GetText()).c_str(), cs, 0, 0, 0, 0, hwnd_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     GetModuleHandleW(nullptr), nullptr);
        if (!child) throw CreateError();
        SetWindowPos(child, prev, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        prev = child;
        if (c->Kind() == TControlKind::Memo) {
            SetWindowLongPtrW(child, GWLP_USERDATA, GetWindowLongPtrW(child, GWLP_WNDPROC));
            SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MemoProc));
        }
        auto peer = std::make_unique<ControlPeer>(*c, child);
        children_[child] = peer.get();
        c->SetPeer(std::move(peer));
    }
    FitClientArea();
    PlaceControls();
    // The system may have put the window on another monitor than the one
    // asked for.
    if (int actual = WindowDpi(hwnd_); actual != dpi_) LayOut(actual, nullptr);
}

// The client area exactly the scaled layout's, whatever frame the system
// draws: it may keep the frame of another DPI than the one that sized it
// (Windows 8.1 does, and so does Wine).
void FormPeer::FitClientArea() {
    RECT client, outer;
    GetClientRect(hwnd_, &client);
    const int dw = scaled_.clientWidth - client.right, dh = scaled_.clientHeight - client.bottom;
    if (dw == 0 && dh == 0) return;
    GetWindowRect(hwnd_, &outer);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left + dw, outer.bottom - outer.top + dh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Fonts, places and sizes of the controls for scaled_; the fonts they had
// before go once the controls have the new ones.
void FormPeer::PlaceControls() {
    std::vector<HFONT> old;
    old.swap(fonts_);
    font_ = MakeFont(scaled_.font);
    fonts_.push_back(font_);
    for (auto& [child, peer] : children_) {
        TControl& c = peer->Control();
        const TControlDesc& cd = *scaled_.Find(c.Name());
        HFONT font = font_;
        if (cd.font.name) {
            font = MakeFont(cd.font);
            fonts_.push_back(font);
        }
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SetWindowPos(child, nullptr, cd.left, cd.top, cd.width, cd.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (c.Kind() == TControlKind::Label && c.AutoSize()) FitToText(child, font, c.GetText());
        if (c.Kind() == TControlKind::Memo || c.Kind() == TControlKind::Edit) {
            int margin = ScaleToDpi(1, dpi_);
            SendMessageW(child, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                         MAKELONG(margin, margin));
        }
        InvalidateRect(child, nullptr, TRUE);
    }
    for (HFONT f : old)
        DeleteObject(f);
}

// The form again for another DPI (it was moved to another monitor, or the
// scale changed): at the place the system suggests, or where it is, and a
// centred form centred again. A memo keeps its text and the line it shows
// first.
void FormPeer::LayOut(int dpi, const RECT* suggested) {
    struct MemoTop {
        HWND memo;
        LRESULT firstChar;
    };
    std::vector<MemoTop> memos;
    for (auto& [child, peer] : children_)
        if (peer->Control().Kind() == TControlKind::Memo)
            memos.push_back(
                {child, SendMessageW(child, EM_LINEINDEX,
                                     SendMessageW(child, EM_GETFIRSTVISIBLELINE, 0, 0), 0)});
    dpi_ = dpi;
    scaled_ = ScaleLayout(form_.Desc(), dpi);
    SIZE size = WindowSizeAt(dpi);
    RECT now;
    GetWindowRect(hwnd_, &now);
    int x = now.left, y = now.top;
    if (suggested) {
        x = suggested->left;
        y = suggested->top;
    } else if (form_.Desc().position == TPosition::ScreenCenter) {
        x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
    }
    SetWindowPos(hwnd_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    FitClientArea();
    PlaceControls();
    for (const MemoTop& m : memos) {
        LRESULT line = SendMessageW(m.memo, EM_LINEFROMCHAR, m.firstChar, 0);
        LRESULT shown = SendMessageW(m.memo, EM_GETFIRSTVISIBLELINE, 0, 0);
        SendMessageW(m.memo, EM_LINESCROLL, 0, line - shown);
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT FormPeer::ControlColor(HDC dc, HWND child) {
    ControlPeer* p = PeerOf(child);
    TColor color = form_.Desc().color;
    bool disabledLabel = false;
    if (p) {
        TControl& c = p->Control();
        if (c.Color() != clDefault)
            color = c.Color();
        else if (c.Kind() == TControlKind::Edit || c.Kind() == TControlKind::Memo)
            color = clWindow;
        disabledLabel = c.Kind() == TControlKind::Label && !c.Enabled();
    }
    COLORREF bk = ToColorRef(color);
    SetBkColor(dc, bk);
    SetTextColor(dc, GetSysColor(disabledLabel ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
    return reinterpret_cast<LRESULT>(Brush(bk));
}

LRESULT FormPeer::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!hwnd_) hwnd_ = hwnd; // messages arrive before CreateWindowExW returns
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED && lp) {
            if (ControlPeer* p = PeerOf(reinterpret_cast<HWND>(lp)))
                if (auto* b = dynamic_cast<TButton*>(&p->Control())) b->Click();
        }
        return 0;
    case DM_GETDEFID: {
        // Enter presses the focused button, as the dialog manager expects of a default button.
        HWND focus = GetFocus();
        ControlPeer* p = PeerOf(focus);
        if (p && p->Control().Kind() == TControlKind::Button)
            return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
        } else if (!HIWORD(wp)) {
            HWND target = lastFocus_ && IsWindow(lastFocus_) ? lastFocus_ : FirstTabStop();
            if (target) SetFocus(target);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        return ControlColor(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_GETDPISCALEDSIZE: {
        // The frame is fixed: the size for another DPI is the scaled
        // layout's, not the present size stretched.
        auto* size = reinterpret_cast<SIZE*>(lp);
        *size = WindowSizeAt(static_cast<int>(wp));
        return TRUE;
    }
    case WM_DPICHANGED:
        LayOut(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
        return 0;
    case WM_CLOSE:
        if (!form_.Destroying()) form_.Close();
        return 0;
    case WM_QUERYENDSESSION:
        return form_.Destroying() || form_.CloseQuery() ? TRUE : FALSE;
    default:
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

HWND OwnerWindow() {
    TForm* main = Application().MainForm();
    if (!main || !main->Visible()) return nullptr;
    return MainFormWindow();
}

bool IsOurForm(HWND w) {
    wchar_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    return lstrcmpW(cls, kFormClass) == 0;
}

void Dispatch(MSG& m) {
    // The dialog manager gives our forms Tab, arrow and Enter navigation.
    HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
    if (root && IsOurForm(root) && IsDialogMessageW(root, &m)) return;
    TranslateMessage(&m);
    DispatchMessageW(&m);
}

} // namespace

void BackendInitialize() {
    g_comInitialized = SUCCEEDED(CoInitialize(nullptr));
    // Loaded here, from the system (or, with the visual-styles manifest, the
    // side-by-side store), not as an import: the loader looks for imports
    // in the program's folder first, and the common controls are not among
    // the DLLs it takes only from the system's folder.
    if (HMODULE cc = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
        if (auto init = reinterpret_cast<InitFn>(
                reinterpret_cast<void*>(GetProcAddress(cc, "InitCommonControlsEx")))) {
            INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
            init(&icc);
        }
    }
    CreateApplicationWindow();
}

void BackendFinalize() {
    if (g_appWindow && !g_leaving) DestroyWindow(g_appWindow);
    g_appWindow = nullptr;
    if (g_comInitialized) CoUninitialize();
    g_comInitialized = false;
}

void SetApplicationTitle(const std::string& title) {
    g_title = title;
    if (g_appWindow) SetWindowTextW(g_appWindow, Wide(title).c_str());
}

void BuildForm(TForm& form) {
    auto peer = std::make_unique<FormPeer>(form);
    FormPeer* p = peer.get();
    form.SetPeer(std::move(peer));
    p->Build();
}

void RunMessageLoop() {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        Dispatch(m);
    g_quitSeen = true;
    g_leaving = true;
}

void ProcessMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // Left for the main loop, which ends on it.
            PostQuitMessage(static_cast<int>(m.wParam));
            g_quitSeen = true;
            return;
        }
        Dispatch(m);
    }
}

void PostTerminate() {
    g_quitRequested = true;
    PostQuitMessage(0);
}

bool Terminated() {
    return g_quitRequested || g_quitSeen;
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    HWND owner = OwnerWindow();
    // Without the main form on screen (before it is shown, or after it has
    // gone) the box is the program's only window: the application window
    // shows, so that the taskbar still carries the title. It stays: what
    // follows such a box is the main form, which shows it anyway, or the
    // program's end; hidden, it would hold that end up by seconds under Wine
    // without a window manager.
    const bool showApp = !owner && g_appWindow && !IsWindowVisible(g_appWindow);
    if (!owner) owner = g_appWindow;
    if (showApp) ShowWindow(g_appWindow, SW_SHOWNA);
    return MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), flags);
}

bool ExecuteColorDialog(TColor& color, TColorDialog::CustomColorArray& custom) {
    COLORREF slots[16];
    for (size_t i = 0; i < 16; ++i)
        slots[i] = ToColorRef(custom[i]);
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = OwnerWindow();
    cc.rgbResult = ToColorRef(color);
    cc.lpCustColors = slots;
    cc.Flags = CC_RGBINIT; // opens on the current colour; no other option
    if (!ChooseColorW(&cc)) return false;
    color = static_cast<TColor>(cc.rgbResult);
    for (size_t i = 0; i < 16; ++i)
        custom[i] = static_cast<TColor>(slots[i]);
    return true;
}

} // namespace vcl::detail
