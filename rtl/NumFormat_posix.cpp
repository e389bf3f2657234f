// The posix backend of the decimal separator, for the native tests: '.' unless a test sets one.
#include "rtl/NumFormat.h"

namespace rtl {

namespace {
char setting = 0;
}

char DecimalSeparator() {
    return setting ? setting : '.';
}

void SetDecimalSeparator(char Value) {
    setting = Value;
}

} // namespace rtl
