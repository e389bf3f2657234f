// The win32 backend of the decimal separator: the user's regional setting unless one is set.
#include "rtl/NumFormat.h"

#include <windows.h>

namespace rtl {

namespace {
char overridden = 0;
}

char DecimalSeparator() {
    if (overridden) return overridden;
    // The separator is one character; one outside ASCII cannot stand in a
    // single byte of UTF-8, so it counts as unset.
    wchar_t buf[8] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) > 1 && buf[0] < 0x80)
        return static_cast<char>(buf[0]);
    return '.';
}

void SetDecimalSeparator(char Value) {
    overridden = Value;
}

} // namespace rtl
