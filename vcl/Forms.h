#pragma once
// The application object and the form. A form class derives from TForm,
// passes its layout table to the constructor and binds its members and
// handlers by the names the table uses:
//
//   TmainForm::TmainForm(rtl::TComponent* owner) : vcl::TForm(owner, kLayout) {
//       Bind("Button1", Button1);
//       BindHandler("Button1Click", &TmainForm::Button1Click);
//   }
//
// Application().CreateForm<TmainForm>() then builds the window and runs the
// creation event once every member exists.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/Component.h"
#include "vcl/Controls.h"
#include "vcl/Dialogs.h"
#include "vcl/Layout.h"

namespace vcl {

class TForm : public rtl::TComponent {
public:
    TForm(rtl::TComponent* owner, const TFormDesc& desc);
    ~TForm() override;

    const TFormDesc& Desc() const { return desc_; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    int ClientWidth() const { return desc_.clientWidth; }
    int ClientHeight() const { return desc_.clientHeight; }

    // The system's window (an HWND on Windows); nullptr without one (headless).
    void* Handle() const { return peer_ ? peer_->NativeHandle() : nullptr; }

    bool Visible() const { return visible_; }
    void Show();
    void Hide();

    // Asks OnCloseQuery; an error escaping it is shown and counts as a refusal.
    bool CloseQuery();
    // A request to close: when CloseQuery allows it the form is hidden, and
    // closing the main form ends the application. Returns whether it closed.
    bool Close();

    // The visual controls, in the order of the layout table.
    const std::vector<TControl*>& Controls() const { return controls_; }
    TControl* FindControl(const std::string& name) const;

    TNotifyEvent OnCreate;
    TCloseQueryEvent OnCloseQuery;

    // Application use: wires the handlers named in the table, creates what the
    // form class did not bind, builds the window and runs OnCreate.
    void Loaded();

    // Backend use.
    void SetPeer(std::unique_ptr<detail::Peer> peer);
    detail::Peer* GetPeer() const { return peer_.get(); }

protected:
    template <class T> void Bind(const char* name, T*& member) {
        const TControlDesc* d = desc_.Find(name);
        if (!d) throw std::logic_error(std::string("no layout entry named ") + name);
        T* c = new T(this); // owned by the form
        c->SetName(name);
        member = c;
        Register(c, *d);
    }
    template <class F> void BindHandler(const char* name, void (F::*method)(rtl::TComponent*)) {
        F* self = static_cast<F*>(this);
        notify_[name] = [self, method](rtl::TComponent* s) { (self->*method)(s); };
    }
    template <class F>
    void BindHandler(const char* name, void (F::*method)(rtl::TComponent*, bool&)) {
        F* self = static_cast<F*>(this);
        closeQuery_[name] = [self, method](rtl::TComponent* s, bool& c) { (self->*method)(s, c); };
    }

private:
    void Register(rtl::TComponent* c, const TControlDesc& d);
    TNotifyEvent NotifyHandler(const char* name) const;

    const TFormDesc& desc_;
    std::string caption_;
    bool visible_ = false;
    std::map<std::string, rtl::TComponent*> bound_;
    std::vector<TControl*> controls_;
    std::map<std::string, TNotifyEvent> notify_;
    std::map<std::string, TCloseQueryEvent> closeQuery_;
    std::unique_ptr<detail::Peer> peer_;
};

class TApplication : public rtl::TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Prepares the GUI thread (COM in a single-threaded apartment on Windows).
    void Initialize();
    const std::string& Title() const { return title_; }
    // The title the taskbar shows for the program and the caption of the
    // error display.
    void SetTitle(const std::string& value);

    // Creates a form owned by the application; the first one is the main form.
    // A form whose window cannot be made is reported by the error display and
    // the program is asked to end, rather than waiting on no window.
    template <class T> T* CreateForm() {
        T* form = new T(this);
        if (!mainForm_) mainForm_ = form;
        try {
            form->Loaded();
        } catch (const std::exception& e) {
            ShowException(e);
            Terminate();
        }
        return form;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and handles messages until termination, then frees
    // the forms and releases what Initialize took.
    void Run();
    // Handles every message waiting, then returns.
    void ProcessMessages();
    // Requests the end of the message loop (it ends when it next looks).
    void Terminate();
    bool Terminated() const;

    // Modal message box; returns the id of the button that closed it.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
    // A program run without a user shows no box: each is taken as answered
    // with its first button, and the error display shows nothing.
    void SetSilent(bool value) { silent_ = value; }
    bool Silent() const { return silent_; }

    // The top-level error display: a stop box captioned with the title.
    void ShowException(const std::exception& e);
    // Its text: the message, with "." appended when the message is not empty
    // and its last character's code is above that of ".".
    static std::string ExceptionText(const std::exception& e);

    // Frees every form (the main form included).
    void DestroyForms();

private:
    std::string title_;
    TForm* mainForm_ = nullptr;
    bool initialized_ = false;
    bool silent_ = false;
};

TApplication& Application();

namespace detail {
// Runs a handler; an escaping error goes to the error display and false is
// returned.
bool SafeCall(const std::function<void()>& f);
} // namespace detail

} // namespace vcl
