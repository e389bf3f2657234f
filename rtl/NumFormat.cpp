// Numbers read from text and written as text with a given decimal separator.
#include "rtl/NumFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rtl {

namespace {
// Converts between double and text with the caller's decimal separator, whatever the C locale
// says. Reading rewrites the text into a normalized string for from_chars; writing takes 15
// significant digits from snprintf and lays them out as plain or exponent notation.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

// Value is set only on success; blanks around the number are allowed, blanks inside it are not.
bool TryStrToFloat(const std::string& S, double& Value, char Separator) {
    size_t i = 0, n = S.size();
    while (i < n && IsBlank(S[i]))
        ++i;
    while (n > i && IsBlank(S[n - 1]))
        --n;
    // Rebuild the number in the one form from_chars reads.
    std::string norm;
    if (i < n && (S[i] == '+' || S[i] == '-')) {
        // from_chars accepts no leading '+', so only a minus is copied.
        if (S[i] == '-') norm += '-';
        ++i;
    }
    bool digits = false, separator = false;
    for (; i < n; ++i) {
        if (IsDigit(S[i])) {
            norm += S[i];
            digits = true;
        } else if (S[i] == Separator && !separator) {
            norm += '.';
            separator = true;
        } else {
            // A second separator stops here too, so "1.2.3" fails at the i != n test below.
            break;
        }
    }
    if (!digits) return false;
    if (i < n && (S[i] == 'E' || S[i] == 'e')) {
        norm += 'e';
        ++i;
        if (i < n && (S[i] == '+' || S[i] == '-')) norm += S[i++];
        bool expDigits = false;
        for (; i < n && IsDigit(S[i]); ++i) {
            norm += S[i];
            expDigits = true;
        }
        if (!expDigits) return false;
    }
    if (i != n) return false;
    double v = 0;
    auto [end, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    // Out-of-range numbers such as 1e999 are refused.
    if (ec != std::errc() || end != norm.data() + norm.size() || !std::isfinite(v)) return false;
    Value = v;
    return true;
}

std::string FloatToStr(double Value, char Separator) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    // Negative zero also ends here, without a sign.
    if (Value == 0) return "0";
    constexpr int Precision = 15;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", Precision - 1, std::fabs(Value));
    // buf is d.ddddddddddddddde<exp>
    std::string digits;
    const char* p = buf;
    // Copying digits only skips the decimal point, whichever character the locale gives it.
    for (; *p && *p != 'e'; ++p)
        if (IsDigit(*p)) digits += *p;
    int exp = *p ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // For 1234.5 the digits are 12345 and exp is 3, so four digits precede the separator.
    const int before = exp + 1; // digits before the separator
    std::string out = Value < 0 ? "-" : "";
    // 1e14 is written out in full, 1e15 becomes "1E15"; 0.0001 stays plain, 0.00001 becomes
    // "1E-5".
    if (before > Precision || before < -3) {
        out += digits[0];
        if (digits.size() > 1) out += Separator + digits.substr(1);
        out += "E";
        if (exp < 0) out += "-";
        out += std::to_string(std::abs(exp));
    } else if (before <= 0) {
        out += "0";
        out += Separator;
        out += std::string(static_cast<size_t>(-before), '0') + digits;
    } else if (static_cast<size_t>(before) >= digits.size()) {
        // Restores the zeros stripped above: 1200 has digits 12 and before 4, so two are added.
        out += digits + std::string(static_cast<size_t>(before) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(before)) + Separator +
               digits.substr(static_cast<size_t>(before));
    }
    return out;
}

} // namespace rtl
