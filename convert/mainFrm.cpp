// The colour code tool's window: its layout table, and the button that shows a colour's code.
#include "convert/mainFrm.h"

#include <string>

using namespace vcl;

TmainForm* mainForm = nullptr;

namespace {

// The window as designed at 96 pixels per inch; the labels take no focus, so
// the tab order runs from the button to the box.
const TFormDesc kLayout{
    .name = "mainForm",
    .caption = "Convert",
    .clientWidth = 417,
    .clientHeight = 107,
    .position = TPosition::Designed,
    .left = 192,
    .top = 114,
    .systemMenu = true,
    .color = clBtnFace,
    .font = {"Tahoma", -11},
    .controls =
        {
            {.kind = TControlKind::Label,
             .name = "Label1",
             .left = 8,
             .top = 48,
             .width = 152,
             .height = 13,
             .text = "Kolor zapisany jako typ integer:",
             .focusControl = "eKolor"},
            {.kind = TControlKind::Label,
             .name = "Label2",
             .left = 8,
             .top = 88,
             .width = 117,
             .height = 13,
             .text = "Autor: Zespół Quorvel",
             .enabled = false},
            {.kind = TControlKind::Button,
             .name = "Button1",
             .left = 24,
             .top = 16,
             .width = 361,
             .height = 25,
             .text = "Wybierz kolor",
             .tabOrder = 0,
             .onClick = "Button1Click"},
            {.kind = TControlKind::Edit,
             .name = "eKolor",
             .left = 8,
             .top = 64,
             .width = 401,
             .height = 21,
             .readOnly = true,
             .tabOrder = 1},
            {.kind = TControlKind::ColorDialog, .name = "cd1"},
            {.kind = TControlKind::XPManifest, .name = "XPManifest1"},
        },
};

} // namespace

TmainForm::TmainForm(rtl::TComponent* owner) : TForm(owner, kLayout) {
    Bind("Button1", Button1);
    Bind("cd1", cd1);
    Bind("Label1", Label1);
    Bind("eKolor", eKolor);
    Bind("XPManifest1", XPManifest1);
    Bind("Label2", Label2);
    BindHandler("Button1Click", &TmainForm::Button1Click);
}

// The code is the colour exactly as the dialog returns it:
// red + 256 * green + 65536 * blue, in signed decimal.
void TmainForm::Button1Click(rtl::TComponent*) {
    if (cd1->Execute()) eKolor->SetText(std::to_string(cd1->Color()));
}
