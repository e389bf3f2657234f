// The version number of an update read, with either decimal separator, and its form checked.
#include "updateformat/UpdateVersion.h"

#include "rtl/NumFormat.h"

#include <algorithm>
#include <cctype>

namespace upd {

bool ParseVersionNumber(const std::string& Text, double& Value) {
    return rtl::TryStrToFloat(Text, Value, '.') || rtl::TryStrToFloat(Text, Value, ',');
}

bool IsVersionNumber(const std::string& Text) {
    const size_t dot = Text.find('.');
    auto digits = [](const std::string& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (dot == std::string::npos) return digits(Text);
    return digits(Text.substr(0, dot)) && digits(Text.substr(dot + 1));
}

} // namespace upd
