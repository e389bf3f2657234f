#pragma once
// Layouts are in pixels at 96 DPI, as the forms were designed. A window is
// laid out for the DPI of the monitor it is on by scaling every number of its
// table; the forms themselves never see a DPI.
#include "vcl/Layout.h"

namespace vcl {

constexpr int kDesignDpi = 96;

// n design pixels at dpi, rounded as the system's MulDiv(n, dpi, 96) rounds:
// to the nearest, a half away from zero. 96 gives n itself.
int ScaleToDpi(int n, int dpi);

// The table for dpi: the form's client size and place, each control's left,
// top, width and height and each font's character height scaled; everything
// else as it is.
TFormDesc ScaleLayout(const TFormDesc& desc, int dpi);

} // namespace vcl
