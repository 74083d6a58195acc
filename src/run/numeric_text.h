// Numbers typed by the user: blanks or tabs around, an optional sign, digits
// with the locale's decimal separator and a fraction. Nothing else counts.
#pragma once

#include <cstdint>
#include <string>

bool IsNumericText(const std::string& text, const std::string& decimalSeparator);
// Rounds half to even. False when the text is not numeric or the value lies
// outside the signed 32-bit range.
bool NumericTextToInt32(const std::string& text, const std::string& decimalSeparator,
                        std::int32_t& value);
