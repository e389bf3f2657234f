#pragma once
// Visual controls: push button, read-only memo and edit box, label. A control
// keeps its own state (caption, text, enabled, lines); a backend that draws
// it attaches a peer that is told of every change.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Component.h"
#include "rtl/StringList.h"
#include "vcl/Layout.h"

namespace vcl {

// Events are callables bound to an object; an empty one is skipped.
using TNotifyEvent = std::function<void(rtl::TComponent* Sender)>;
using TCloseQueryEvent = std::function<void(rtl::TComponent* Sender, bool& CanClose)>;

namespace detail {
enum class Change { Text, Enabled, LineAdded, Visible };
// What a backend attaches to a control or form to mirror its state.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void Changed(Change what) = 0;
    virtual void* NativeHandle() const { return nullptr; }
};
} // namespace detail

class TControl : public rtl::TComponent {
public:
    explicit TControl(rtl::TComponent* owner) : rtl::TComponent(owner) {}
    ~TControl() override;

    virtual TControlKind Kind() const = 0;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int TabOrder() const { return tabOrder_; }
    bool ReadOnly() const { return readOnly_; }
    const TFontDesc& Font() const { return font_; }
    TColor Color() const { return color_; }
    bool WordWrap() const { return wordWrap_; }
    bool ScrollBars() const { return scrollBars_; }
    bool AutoSize() const { return autoSize_; }

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);

    // Caption of buttons and labels, text of edit boxes, all lines of a memo
    // joined by CR LF.
    virtual std::string GetText() const { return text_; }

    TNotifyEvent OnClick;

    // Takes the settings of a layout entry; the form calls it once, when binding.
    virtual void Apply(const TControlDesc& desc);

    // The system's window (an HWND on Windows); nullptr without one (headless).
    void* Handle() const { return peer_ ? peer_->NativeHandle() : nullptr; }

    // Backend use: the window that shows this control.
    void SetPeer(std::unique_ptr<detail::Peer> peer);
    detail::Peer* GetPeer() const { return peer_.get(); }

protected:
    void SetTextValue(const std::string& value);
    void Changed(detail::Change what) {
        if (peer_) peer_->Changed(what);
    }
    std::string text_;

private:
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0, tabOrder_ = -1;
    bool readOnly_ = false, enabled_ = true, wordWrap_ = true, scrollBars_ = false,
         autoSize_ = true;
    TFontDesc font_{};
    TColor color_ = clDefault;
    std::unique_ptr<detail::Peer> peer_;
};

class TButton : public TControl {
public:
    using TControl::TControl;
    TControlKind Kind() const override { return TControlKind::Button; }
    const std::string& Caption() const { return text_; }
    void SetCaption(const std::string& value) { SetTextValue(value); }
    // A press of the button: runs OnClick unless the button is disabled. An
    // error escaping the handler goes to the application's error display.
    void Click();
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    TControlKind Kind() const override { return TControlKind::Label; }
    const std::string& Caption() const { return text_; }
    void SetCaption(const std::string& value) { SetTextValue(value); }
};

class TEdit : public TControl {
public:
    using TControl::TControl;
    TControlKind Kind() const override { return TControlKind::Edit; }
    const std::string& Text() const { return text_; }
    void SetText(const std::string& value) { SetTextValue(value); }
};

class TMemo;

// The lines of a memo; every change is shown at once.
class TMemoLines : public rtl::TStrings {
public:
    explicit TMemoLines(TMemo& memo) : memo_(memo) {}
    void Add(const std::string& s) override;
    int Count() const override { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const override {
        return lines_.at(static_cast<size_t>(index));
    }
    void Clear() override;
    const std::vector<std::string>& Items() const { return lines_; }
    std::string Text() const; // lines joined by CR LF

private:
    friend class TMemo;
    TMemo& memo_;
    std::vector<std::string> lines_;
};

class TMemo : public TControl {
public:
    explicit TMemo(rtl::TComponent* owner) : TControl(owner), lines_(*this) {}
    TControlKind Kind() const override { return TControlKind::Memo; }
    TMemoLines& Lines() { return lines_; }
    const TMemoLines& Lines() const { return lines_; }
    std::string GetText() const override { return lines_.Text(); }
    // The layout's text holds the first lines, separated by '\n'.
    void Apply(const TControlDesc& desc) override;

private:
    friend class TMemoLines;
    TMemoLines lines_;
};

} // namespace vcl
