#pragma once
// Numbers as text the way the user's regional settings write them.
#include <string>

namespace rtl {

// The decimal separator of the user's regional settings.
char DecimalSeparator();
// Makes DecimalSeparator report Value from now on; 0 returns to the user's
// setting. (On POSIX hosts the setting is '.' until set.)
void SetDecimalSeparator(char Value);

// Converts S to a number written with Separator as the decimal separator:
// blanks around it, an optional sign, digits with at most one separator, an
// optional exponent (E or e, optional sign, digits). No thousands separators.
// False, with Value untouched, when S is not such a number or is out of range.
bool TryStrToFloat(const std::string& S, double& Value, char Separator);

// The general number format: at most 15 significant digits, trailing zeros
// dropped, no separator for a whole number, scientific notation (1E20,
// 1,5E-5) only when the fixed form would need more than 15 digits before the
// separator or more than 3 zeros after it.
std::string FloatToStr(double Value, char Separator);

} // namespace rtl
