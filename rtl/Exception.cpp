// The texts of failures: a message of a table filled in, and a failure's text as it is shown.
#include "rtl/Exception.h"

#include <cstdio>
#include <vector>

namespace rtl {

namespace {
template <typename T> std::string formatOne(const char* fmt, T arg) {
    int n = std::snprintf(nullptr, 0, fmt, arg);
    if (n < 0) return fmt;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), fmt, arg);
    return std::string(buf.data(), static_cast<size_t>(n));
}
} // namespace

std::string Format(const char* fmt, const std::string& arg) {
    return formatOne(fmt, arg.c_str());
}

std::string Format(const char* fmt, long long arg) {
    // Our message tables use %d; widen it so 64-bit values format correctly.
    std::string f(fmt);
    if (auto p = f.find("%d"); p != std::string::npos) f.replace(p, 2, "%lld");
    return formatOne(f.c_str(), arg);
}

std::string ShownText(const std::exception& e) {
    const auto* re = dynamic_cast<const Exception*>(&e);
    std::string text = re ? re->Message() : std::string(e.what());
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

} // namespace rtl
