// A layout scaled from 96 DPI to a monitor's: every position, size and font height, rounded.
#include "vcl/Scaling.h"

#include <cstdint>

namespace vcl {

int ScaleToDpi(int n, int dpi) {
    if (dpi == kDesignDpi) return n;
    const std::int64_t product = static_cast<std::int64_t>(n) * dpi;
    const std::int64_t half = kDesignDpi / 2;
    return static_cast<int>((product < 0 ? product - half : product + half) / kDesignDpi);
}

TFormDesc ScaleLayout(const TFormDesc& desc, int dpi) {
    TFormDesc out = desc;
    auto scale = [dpi](int& n) { n = ScaleToDpi(n, dpi); };
    scale(out.clientWidth);
    scale(out.clientHeight);
    scale(out.left);
    scale(out.top);
    scale(out.font.height);
    for (TControlDesc& c : out.controls) {
        scale(c.left);
        scale(c.top);
        scale(c.width);
        scale(c.height);
        scale(c.font.height);
    }
    return out;
}

} // namespace vcl
