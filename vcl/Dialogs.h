#pragma once
// Non-visual components of a form: the colour dialog and the visual-styles
// marker; and the message-box flags and answers.
#include <array>

#include "rtl/Component.h"
#include "vcl/Graphics.h"

namespace vcl {

// Message-box flags and answers, with the values the system uses.
inline constexpr unsigned mbOK = 0x00;
inline constexpr unsigned mbOKCancel = 0x01;
inline constexpr unsigned mbYesNo = 0x04;
inline constexpr unsigned mbIconStop = 0x10;
inline constexpr unsigned mbIconQuestion = 0x20;
inline constexpr unsigned mbIconWarning = 0x30;
inline constexpr unsigned mbIconInformation = 0x40;
inline constexpr int idOK = 1;
inline constexpr int idCancel = 2;
inline constexpr int idYes = 6;
inline constexpr int idNo = 7;

// The system's colour dialog. It keeps its current colour and its 16 custom
// colours between runs while it lives; nothing is saved.
class TColorDialog : public rtl::TComponent {
public:
    using CustomColorArray = std::array<TColor, 16>;

    explicit TColorDialog(rtl::TComponent* owner);

    TColor Color() const { return color_; }
    void SetColor(TColor value) { color_ = value; }
    // Empty slots are white, as the dialog shows them.
    CustomColorArray& CustomColors() { return custom_; }
    const CustomColorArray& CustomColors() const { return custom_; }

    // Runs the dialog modally, opening on Color. On OK takes the chosen colour
    // and the custom colours and returns true; otherwise changes nothing.
    bool Execute();

private:
    TColor color_ = clBlack;
    CustomColorArray custom_;
};

// Marker that the program carries the common-controls 6 manifest (a resource
// of the program); it has no behaviour.
class TXPManifest : public rtl::TComponent {
public:
    using rtl::TComponent::TComponent;
};

} // namespace vcl
