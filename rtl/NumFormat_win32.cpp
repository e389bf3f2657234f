#include "rtl/NumFormat.h"

#include <windows.h>

namespace rtl {

namespace {
char overridden = 0;
}

char DecimalSeparator() {
    if (overridden) return overridden;
    char buf[8] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf) > 1) return buf[0];
    return '.';
}

void SetDecimalSeparator(char Value) {
    overridden = Value;
}

} // namespace rtl
