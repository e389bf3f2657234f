// The window layer's win32 backend builds real windows (run under Wine): the
// frame, client size and position, the controls at their places with their
// styles, fonts and texts, state changes reaching the windows, close
// requests answered by the form, and the layout again for another DPI.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Scaling.h"

namespace {

using namespace vcl;

const TFormDesc kLayout{
    .name = "probe",
    .caption = "Próba zażółć",
    .clientWidth = 233,
    .clientHeight = 214,
    .position = TPosition::ScreenCenter,
    .systemMenu = false,
    .onCloseQuery = "FormCloseQuery",
    .controls =
        {
            {.kind = TControlKind::Button,
             .name = "Button1",
             .left = 152,
             .top = 192,
             .width = 75,
             .height = 17,
             .text = "Aktualizuj!",
             .tabOrder = 0,
             .onClick = "Button1Click"},
            {.kind = TControlKind::Memo,
             .name = "lista",
             .left = 8,
             .top = 8,
             .width = 217,
             .height = 177,
             .text = "pierwsza \ndruga",
             .font = {"Tahoma", -9},
             .color = clBtnFace,
             .readOnly = true,
             .tabOrder = 1},
            {.kind = TControlKind::Label,
             .name = "Label1",
             .left = 8,
             .top = 190,
             .width = 10,
             .height = 13,
             .text = "Etykieta szersza niż dziesięć pikseli",
             .enabled = false},
        },
};

class TProbe : public TForm {
public:
    explicit TProbe(rtl::TComponent* owner) : TForm(owner, kLayout) {
        Bind("Button1", Button1);
        Bind("lista", lista);
        Bind("Label1", Label1);
        BindHandler("Button1Click", &TProbe::Button1Click);
        BindHandler("FormCloseQuery", &TProbe::FormCloseQuery);
    }
    TButton* Button1 = nullptr;
    TMemo* lista = nullptr;
    TLabel* Label1 = nullptr;
    int clicks = 0;
    int closeQueries = 0;

    void Button1Click(rtl::TComponent*) { ++clicks; }
    void FormCloseQuery(rtl::TComponent*, bool& canClose) {
        ++closeQueries;
        canClose = false;
    }
};

std::wstring TextOf(HWND w) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring ClassOf(HWND w) {
    wchar_t buf[64] = {};
    GetClassNameW(w, buf, 64);
    return buf;
}

RECT InParent(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

LOGFONTW FontOf(HWND w) {
    LOGFONTW lf{};
    auto font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
    GetObjectW(font, sizeof lf, &lf);
    return lf;
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
}

class VclWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        form = Application().CreateForm<TProbe>();
        wnd = static_cast<HWND>(form->Handle());
        ASSERT_NE(wnd, nullptr);
        for (HWND c = GetWindow(wnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            children.push_back(c);
        ASSERT_EQ(children.size(), 3u);
    }
    void TearDown() override { Application().DestroyForms(); }
    TProbe* form = nullptr;
    HWND wnd = nullptr;
    std::vector<HWND> children; // in z-order
};

TEST_F(VclWin32, FrameCaptionClientSizeAndCentring) {
    EXPECT_EQ(TextOf(wnd), L"Próba zażółć");
    LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_SYSMENU); // no system menu, no close box
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    RECT client;
    GetClientRect(wnd, &client);
    EXPECT_EQ(client.right, 233);
    EXPECT_EQ(client.bottom, 214);
    RECT outer;
    GetWindowRect(wnd, &outer);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_LE(std::abs(outer.left + outer.right - sw), 1);
    EXPECT_LE(std::abs(outer.top + outer.bottom - sh), 1);
    EXPECT_FALSE(IsWindowVisible(wnd)); // shown by Run, not by creation
    LOGFONTW lf = FontOf(wnd);
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_STREQ(lf.lfFaceName, L"Tahoma");
}

TEST_F(VclWin32, ControlsInTabOrderAtTheirPlaces) {
    HWND button = children[0], memo = children[1], label = children[2];
    EXPECT_EQ(ClassOf(button), L"Button");
    EXPECT_EQ(ClassOf(memo), L"Edit");
    EXPECT_EQ(ClassOf(label), L"Static");

    RECT b = InParent(button);
    EXPECT_EQ(b.left, 152);
    EXPECT_EQ(b.top, 192);
    EXPECT_EQ(b.right - b.left, 75);
    EXPECT_EQ(b.bottom - b.top, 17);
    EXPECT_EQ(TextOf(button), L"Aktualizuj!");
    EXPECT_TRUE(GetWindowLongPtrW(button, GWL_STYLE) & WS_TABSTOP);
    EXPECT_EQ(FontOf(button).lfHeight, -11);

    RECT m = InParent(memo);
    EXPECT_EQ(m.left, 8);
    EXPECT_EQ(m.top, 8);
    EXPECT_EQ(m.right - m.left, 217);
    EXPECT_EQ(m.bottom - m.top, 177);
    LONG_PTR ms = GetWindowLongPtrW(memo, GWL_STYLE);
    EXPECT_TRUE(ms & ES_MULTILINE);
    EXPECT_TRUE(ms & ES_READONLY);
    EXPECT_TRUE(ms & WS_TABSTOP);
    EXPECT_FALSE(ms & (WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL)); // wraps, no scroll bars
    EXPECT_EQ(FontOf(memo).lfHeight, -9);
    EXPECT_EQ(TextOf(memo), L"pierwsza \r\ndruga");

    // A label takes no focus and grows to show its whole caption.
    EXPECT_FALSE(IsWindowEnabled(label));
    EXPECT_FALSE(GetWindowLongPtrW(label, GWL_STYLE) & WS_TABSTOP);
    RECT l = InParent(label);
    EXPECT_EQ(l.left, 8);
    EXPECT_GT(l.right - l.left, 100);
}

TEST_F(VclWin32, StateChangesReachTheWindows) {
    form->lista->Lines().Add("Wypakowywanie danych...");
    EXPECT_EQ(TextOf(children[1]), L"pierwsza \r\ndruga\r\nWypakowywanie danych...");
    form->Button1->SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(children[0]));
    form->Button1->SetCaption("Żółw");
    EXPECT_EQ(TextOf(children[0]), L"Żółw");
    form->SetCaption("Inny");
    EXPECT_EQ(TextOf(wnd), L"Inny");
    // Every text is UTF-8, whatever the system's code page: letters outside
    // it show as they are, and bytes that are not UTF-8 are not guessed at.
    form->lista->Lines().Clear();
    form->lista->Lines().Add("Przenoszenie pliku Ελληνικά.txt");
    form->lista->Lines().Add(std::string("caf\xE9"));
    EXPECT_EQ(TextOf(children[1]), L"Przenoszenie pliku \x0395\x03BB\x03BB\x03B7\x03BD\x03B9\x03BA"
                                   L"\x03AC.txt\r\ncaf\xFFFD");
}

// The taskbar shows the unowned windows: a hidden application window that
// carries the title owns the form, which keeps its own caption and place.
TEST_F(VclWin32, TheApplicationWindowCarriesTheTitleForTheTaskbar) {
    Application().SetTitle("Quorvel 4 updater");
    HWND app = GetWindow(wnd, GW_OWNER);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(TextOf(app), L"Quorvel 4 updater");
    EXPECT_EQ(GetWindow(app, GW_OWNER), nullptr);
    EXPECT_FALSE(GetWindowLongPtrW(app, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_APPWINDOW));
    EXPECT_FALSE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT r;
    GetWindowRect(app, &r);
    EXPECT_TRUE(IsRectEmpty(&r)); // nothing of it is seen

    // It shows and hides with the main form.
    form->Show();
    EXPECT_TRUE(IsWindowVisible(app));
    EXPECT_EQ(TextOf(wnd), L"Próba zażółć");
    Application().SetTitle("Convert");
    EXPECT_EQ(TextOf(app), L"Convert");
    form->Hide();
    EXPECT_FALSE(IsWindowVisible(app));

    // A close request from the taskbar goes to the form, which refuses it.
    form->Show();
    SendMessageW(app, WM_CLOSE, 0, 0);
    Application().ProcessMessages();
    EXPECT_EQ(form->closeQueries, 1);
    EXPECT_TRUE(IsWindowVisible(wnd));

    // Activating it (a click on the taskbar button) hands the activation on
    // to the form.
    SetActiveWindow(app);
    ASSERT_EQ(GetActiveWindow(), app);
    Application().ProcessMessages();
    EXPECT_EQ(GetActiveWindow(), wnd);
}

TEST_F(VclWin32, ClicksReachTheHandlerOnlyWhenEnabled) {
    SendMessageW(children[0], BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(form->clicks, 1);
    form->Button1->SetEnabled(false);
    SendMessageW(wnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(children[0]), BN_CLICKED),
                 reinterpret_cast<LPARAM>(children[0]));
    EXPECT_EQ(form->clicks, 1);
}

TEST_F(VclWin32, FocusStartsOnTheFirstTabStopAndTabCyclesThroughTheMemo) {
    form->Show();
    Application().ProcessMessages();
    HWND button = children[0], memo = children[1];
    ASSERT_EQ(GetFocus(), button);
    auto tab = [] {
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
        PostMessageW(GetFocus(), WM_KEYUP, VK_TAB, 1 | (1u << 30) | (1u << 31));
        Application().ProcessMessages();
    };
    tab();
    EXPECT_EQ(GetFocus(), memo);
    tab(); // the memo lets Tab go on, the disabled label is skipped
    EXPECT_EQ(GetFocus(), button);
}

TEST_F(VclWin32, CloseRequestsAreAskedAndRefused) {
    form->Show();
    SendMessageW(wnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(SendMessageW(wnd, WM_QUERYENDSESSION, 0, 0), 0);
    EXPECT_EQ(form->closeQueries, 2);
    EXPECT_TRUE(IsWindowVisible(wnd));
    EXPECT_TRUE(IsWindow(wnd));
    EXPECT_FALSE(Application().Terminated());
}

TEST(VclScaling, RoundsAsTheSystemsMulDiv) {
    for (int dpi : {72, 96, 120, 144, 168, 192, 240, 288})
        for (int n = -40; n <= 1100; ++n)
            ASSERT_EQ(ScaleToDpi(n, dpi), MulDiv(n, dpi, 96)) << n << " at " << dpi;
}

RECT ClientOf(HWND w) {
    RECT r;
    GetClientRect(w, &r);
    return r;
}

// What the system sends when the window reaches a monitor of another scale.
void DpiChanged(HWND w, int dpi, int left, int top) {
    RECT now;
    GetWindowRect(w, &now);
    RECT suggested{left, top, left + now.right - now.left, top + now.bottom - now.top};
    SendMessageW(w, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
}

SIZE TextSize(HWND control) {
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    std::wstring text = TextOf(control);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {r.right - r.left, r.bottom - r.top};
}

TEST_F(VclWin32, AnotherMonitorsDpiLaysTheFormOutAgain) {
    HWND button = children[0], memo = children[1], label = children[2];
    for (int i = 1; i <= 40; ++i)
        form->lista->Lines().Add("Przenoszenie pliku " + std::to_string(i) + ".txt");
    const std::wstring text = TextOf(memo);
    auto firstShown = [&] {
        LRESULT line = SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0);
        LRESULT at = SendMessageW(memo, EM_LINEINDEX, line, 0);
        return text.substr(static_cast<size_t>(at), text.find(L'\r', static_cast<size_t>(at)) - at);
    };
    const std::wstring shown = firstShown();
    ASSERT_NE(shown, L"pierwsza "); // scrolled to the end, as a log is read

    DpiChanged(wnd, 144, 40, 30);
    RECT outer;
    GetWindowRect(wnd, &outer);
    EXPECT_EQ(outer.left, 40); // where the system suggests
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(ClientOf(wnd).right, 350);
    EXPECT_EQ(ClientOf(wnd).bottom, 321);
    RECT b = InParent(button), m = InParent(memo), l = InParent(label);
    EXPECT_EQ((std::vector<LONG>{b.left, b.top, b.right - b.left, b.bottom - b.top}),
              (std::vector<LONG>{228, 288, 113, 26}));
    EXPECT_EQ((std::vector<LONG>{m.left, m.top, m.right - m.left, m.bottom - m.top}),
              (std::vector<LONG>{12, 12, 326, 266}));
    EXPECT_EQ(l.left, 12);
    EXPECT_EQ(l.top, 285);
    EXPECT_EQ(FontOf(wnd).lfHeight, -17);
    EXPECT_EQ(FontOf(button).lfHeight, -17);
    EXPECT_EQ(FontOf(memo).lfHeight, -14);
    EXPECT_STREQ(FontOf(memo).lfFaceName, L"Tahoma");
    SIZE t = TextSize(label); // the label fits its caption in the new font
    EXPECT_EQ(l.right - l.left, t.cx);
    EXPECT_EQ(l.bottom - l.top, t.cy);
    EXPECT_EQ(TextOf(memo), text);
    EXPECT_EQ(firstShown(), shown);

    // Back on a monitor of 96 DPI: the layout exactly as designed.
    DpiChanged(wnd, 96, 40, 30);
    EXPECT_EQ(ClientOf(wnd).right, 233);
    EXPECT_EQ(ClientOf(wnd).bottom, 214);
    b = InParent(button);
    m = InParent(memo);
    EXPECT_EQ((std::vector<LONG>{b.left, b.top, b.right - b.left, b.bottom - b.top}),
              (std::vector<LONG>{152, 192, 75, 17}));
    EXPECT_EQ((std::vector<LONG>{m.left, m.top, m.right - m.left, m.bottom - m.top}),
              (std::vector<LONG>{8, 8, 217, 177}));
    EXPECT_EQ(FontOf(button).lfHeight, -11);
    EXPECT_EQ(FontOf(memo).lfHeight, -9);
    EXPECT_EQ(firstShown(), shown);
}

// The client area is the scaled layout's, whatever frame the system draws
// around it (Wine keeps the frame of the system's DPI).
TEST_F(VclWin32, TheClientAreaIsTheScaledLayoutsWhateverTheFrame) {
    DpiChanged(wnd, 192, 0, 0);
    EXPECT_EQ(ClientOf(wnd).right, 466);
    EXPECT_EQ(ClientOf(wnd).bottom, 428);
}

TEST_F(VclWin32, NoTextIsCutOffAtAnyScale) {
    for (int dpi : {96, 120, 144, 168, 192, 240}) {
        SCOPED_TRACE(dpi);
        DpiChanged(wnd, dpi, 0, 0);
        for (HWND c : {children[0], children[2]}) { // the button and the label
            SIZE t = TextSize(c);
            RECT r = ClientOf(c);
            EXPECT_LE(t.cx, r.right);
            EXPECT_LE(t.cy, r.bottom);
        }
    }
}

} // namespace
