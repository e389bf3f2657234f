// The form (its members and handlers bound to the layout, close requests, creation) and the
// application object (its forms, message loop, message boxes and the display of failures).
#include "vcl/Forms.h"

#include "rtl/Exception.h"
#include "vcl/Backend.h"

namespace vcl {

// --- TForm -------------------------------------------------------------------

TForm::TForm(rtl::TComponent* owner, const TFormDesc& desc)
    : rtl::TComponent(owner), desc_(desc), caption_(desc.caption ? desc.caption : "") {
    SetName(desc.name ? desc.name : "");
}

TForm::~TForm() {
    // The window goes first, so that no message reaches a half-destroyed form.
    Destroying_();
    peer_.reset();
}

void TForm::SetCaption(const std::string& value) {
    caption_ = value;
    if (peer_) peer_->Changed(detail::Change::Text);
}

void TForm::Show() {
    visible_ = true;
    if (peer_) peer_->Changed(detail::Change::Visible);
}

void TForm::Hide() {
    visible_ = false;
    if (peer_) peer_->Changed(detail::Change::Visible);
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery && !detail::SafeCall([&] { OnCloseQuery(this, canClose); })) canClose = false;
    return canClose;
}

bool TForm::Close() {
    if (!CloseQuery()) return false;
    if (Application().MainForm() != this) {
        Hide();
        return true;
    }
    // The main form's window goes with the application, moments later, when
    // it is destroyed. Hidden first, it would wait for the window manager to
    // take it off the screen (under Wine without one, 2 s for the form and 2 s
    // for the application window) while the program cannot end.
    visible_ = false;
    Application().Terminate();
    return true;
}

TControl* TForm::FindControl(const std::string& name) const {
    for (TControl* c : controls_)
        if (c->Name() == name) return c;
    return nullptr;
}

void TForm::SetPeer(std::unique_ptr<detail::Peer> peer) {
    peer_ = std::move(peer);
}

void TForm::Register(rtl::TComponent* c, const TControlDesc& d) {
    if (bound_.count(d.name)) throw std::logic_error(std::string("bound twice: ") + d.name);
    bound_[d.name] = c;
    if (auto* ctl = dynamic_cast<TControl*>(c)) {
        if (ctl->Kind() != d.kind)
            throw std::logic_error(std::string("kind differs from the layout: ") + d.name);
        ctl->Apply(d);
    }
}

TNotifyEvent TForm::NotifyHandler(const char* name) const {
    auto it = notify_.find(name);
    if (it == notify_.end()) throw std::logic_error(std::string("handler not bound: ") + name);
    return it->second;
}

void TForm::Loaded() {
    // Components the form class did not bind still belong to the window.
    for (const TControlDesc& d : desc_.controls) {
        if (bound_.count(d.name)) continue;
        rtl::TComponent* c = nullptr;
        switch (d.kind) {
        case TControlKind::Button:
            c = new TButton(this);
            break;
        case TControlKind::Memo:
            c = new TMemo(this);
            break;
        case TControlKind::Edit:
            c = new TEdit(this);
            break;
        case TControlKind::Label:
            c = new TLabel(this);
            break;
        case TControlKind::ColorDialog:
            c = new TColorDialog(this);
            break;
        case TControlKind::XPManifest:
            c = new TXPManifest(this);
            break;
        case TControlKind::Component:
            throw std::logic_error(std::string("component not bound: ") + d.name);
        }
        c->SetName(d.name);
        Register(c, d);
    }
    controls_.clear();
    for (const TControlDesc& d : desc_.controls) {
        auto* ctl = dynamic_cast<TControl*>(bound_.at(d.name));
        if (!ctl) continue;
        controls_.push_back(ctl);
        if (d.onClick) ctl->OnClick = NotifyHandler(d.onClick);
    }
    if (desc_.onCreate) OnCreate = NotifyHandler(desc_.onCreate);
    if (desc_.onCloseQuery) {
        auto it = closeQuery_.find(desc_.onCloseQuery);
        if (it == closeQuery_.end())
            throw std::logic_error(std::string("handler not bound: ") + desc_.onCloseQuery);
        OnCloseQuery = it->second;
    }
    detail::BuildForm(*this);
    if (OnCreate) detail::SafeCall([this] { OnCreate(this); });
}

// --- TApplication ------------------------------------------------------------

TApplication::TApplication() : rtl::TComponent(nullptr) {}

TApplication::~TApplication() {
    Destroying_();
    DestroyForms();
    if (initialized_) detail::BackendFinalize();
}

void TApplication::Initialize() {
    if (initialized_) return;
    detail::BackendInitialize();
    initialized_ = true;
}

void TApplication::SetTitle(const std::string& value) {
    title_ = value;
    detail::SetApplicationTitle(value);
}

void TApplication::Run() {
    // A start that already asked to end shows no window.
    if (mainForm_ && !Terminated()) mainForm_->Show();
    detail::RunMessageLoop();
    DestroyForms();
    if (initialized_) {
        detail::BackendFinalize();
        initialized_ = false;
    }
}

void TApplication::ProcessMessages() {
    detail::ProcessMessages();
}
void TApplication::Terminate() {
    detail::PostTerminate();
}
bool TApplication::Terminated() const {
    return detail::Terminated();
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (silent_) return 1; // the first button: OK
    return detail::ShowMessageBox(text, caption, flags);
}

std::string TApplication::ExceptionText(const std::exception& e) {
    return rtl::ShownText(e);
}

void TApplication::ShowException(const std::exception& e) {
    MessageBox(ExceptionText(e), title_, mbOK | mbIconStop);
}

void TApplication::DestroyForms() {
    // Last created first; each form unregisters itself from its owner.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    mainForm_ = nullptr;
}

TApplication& Application() {
    static TApplication app;
    return app;
}

namespace detail {

bool SafeCall(const std::function<void()>& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        Application().ShowException(e);
    } catch (...) {
        Application().ShowException(rtl::Exception("Unknown error"));
    }
    return false;
}

} // namespace detail

} // namespace vcl
