#pragma once
// Colours as the window layer stores them: a packed RGB value (red in the low
// byte), or a system colour flagged by the high byte.
#include <cstdint>

namespace vcl {

using TColor = std::int32_t;

// System colours: the high byte marks them, the low byte is the system colour index.
inline constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
// "Not set": the control's kind decides (edit boxes clWindow, the rest their parent's).
inline constexpr TColor clDefault = 0x20000000;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor MakeColor(int r, int g, int b) {
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

} // namespace vcl
