// The controls' state changes, each told to the backend's peer, and each control set up from its
// row of the layout table.
#include "vcl/Controls.h"

#include "rtl/StringList.h"

#include "vcl/Forms.h"

namespace vcl {

TControl::~TControl() {
    Destroying_();
    // Released here, while the base fields the peer mirrors still exist.
    peer_.reset();
}

void TControl::SetEnabled(bool value) {
    // Setting the same value again tells the peer nothing.
    if (enabled_ == value) return;
    enabled_ = value;
    Changed(detail::Change::Enabled);
}

void TControl::SetTextValue(const std::string& value) {
    text_ = value;
    Changed(detail::Change::Text);
}

// Writes the fields without calling Changed: the form binds its controls before BuildForm attaches
// their peers, so a later call would leave the window stale.
void TControl::Apply(const TControlDesc& d) {
    left_ = d.left;
    top_ = d.top;
    width_ = d.width;
    height_ = d.height;
    tabOrder_ = d.tabOrder;
    readOnly_ = d.readOnly;
    enabled_ = d.enabled;
    wordWrap_ = d.wordWrap;
    scrollBars_ = d.scrollBars;
    autoSize_ = d.autoSize;
    font_ = d.font;
    color_ = d.color;
    text_ = d.text ? d.text : "";
}

void TControl::SetPeer(std::unique_ptr<detail::Peer> peer) {
    peer_ = std::move(peer);
}

void TButton::Click() {
    if (!Enabled() || !OnClick) return;
    detail::SafeCall([this] { OnClick(this); });
}

void TMemoLines::Add(const std::string& s) {
    lines_.push_back(s);
    memo_.Changed(detail::Change::LineAdded);
}

void TMemoLines::Clear() {
    lines_.clear();
    // Reported as Text, since LineAdded would announce a new line.
    memo_.Changed(detail::Change::Text);
}

std::string TMemoLines::Text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        // The break goes between lines only: "a" and "b" give "a\r\nb", and no lines give an empty
        // string.
        if (i) out += "\r\n";
        out += lines_[i];
    }
    return out;
}

void TMemo::Apply(const TControlDesc& d) {
    TControl::Apply(d);
    lines_.lines_.clear();
    // A memo's text lives in lines_, which GetText joins, so the copy the base stored is dropped.
    text_.clear();
    lines_.lines_ = rtl::SplitLines(d.text ? d.text : "");
}

} // namespace vcl
