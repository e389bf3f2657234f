// The colour dialog shown through the backend; its colours change only when the user chooses one.
#include "vcl/Dialogs.h"

#include "vcl/Backend.h"

namespace vcl {

TColorDialog::TColorDialog(rtl::TComponent* owner) : rtl::TComponent(owner) {
    custom_.fill(clWhite);
}

bool TColorDialog::Execute() {
    TColor color = color_;
    CustomColorArray custom = custom_;
    if (!detail::ExecuteColorDialog(color, custom)) return false;
    color_ = color;
    custom_ = custom;
    return true;
}

} // namespace vcl
