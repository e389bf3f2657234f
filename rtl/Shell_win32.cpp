// The win32 backend of shell starts and pauses: ShellExecuteW, and a start as the desktop's user
// through the shell's automation object.
#include "rtl/Shell.h"

#include "rtl/Utf16_win32.h"

#include <windows.h>
// after windows.h, which it needs
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace rtl {

bool SystemShellOpen(void* Window, const std::string& File) {
    HINSTANCE rc = ShellExecuteW(static_cast<HWND>(Window), L"open", Utf8ToWide(File).c_str(),
                                 nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

namespace {

// Releases a COM interface when it goes out of scope.
template <class T> struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    explicit Variant(const std::wstring& s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s.c_str());
    }
    ~Variant() { VariantClear(&v); }
};

} // namespace

// The desktop's shell runs in the user's own session with the user's own
// token: asked through its automation object, it starts the program as
// that user even when the caller is elevated.
bool SystemShellOpenAsDesktopUser(const std::string& File) {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    bool ok = false;
    {
        Com<IShellWindows> windows;
        Com<IDispatch> desktop;
        Com<IServiceProvider> services;
        Com<IShellBrowser> browser;
        Com<IShellView> view;
        Com<IDispatch> background;
        Com<IShellFolderViewDual> folderView;
        Com<IDispatch> app;
        Com<IShellDispatch2> shell;
        Variant location, empty;
        location.v.vt = VT_I4;
        location.v.lVal = CSIDL_DESKTOP;
        long hwnd = 0;
        ok = SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                        IID_IShellWindows, reinterpret_cast<void**>(&windows))) &&
             windows.p &&
             windows->FindWindowSW(&location.v, &empty.v, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH,
                                   &desktop) == S_OK &&
             desktop.p &&
             SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider,
                                               reinterpret_cast<void**>(&services))) &&
             SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                              reinterpret_cast<void**>(&browser))) &&
             SUCCEEDED(browser->QueryActiveShellView(&view)) && view.p &&
             SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                                           reinterpret_cast<void**>(&background))) &&
             SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual,
                                                  reinterpret_cast<void**>(&folderView))) &&
             SUCCEEDED(folderView->get_Application(&app)) && app.p &&
             SUCCEEDED(app->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell)));
        if (ok) {
            // The program gets this one's current folder, as from ShellOpen.
            wchar_t cwd[MAX_PATH + 1] = {};
            const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
            Variant args, dir(n > 0 && n <= MAX_PATH ? cwd : L""), verb(L"open"), show;
            show.v.vt = VT_I4;
            show.v.lVal = SW_SHOWNORMAL;
            BSTR file = SysAllocString(Utf8ToWide(File).c_str());
            ok = SUCCEEDED(shell->ShellExecute(file, args.v, dir.v, verb.v, show.v));
            SysFreeString(file);
        }
    }
    if (com) CoUninitialize();
    return ok;
}

void SystemSleep(unsigned Milliseconds) {
    ::Sleep(Milliseconds);
}

} // namespace rtl
