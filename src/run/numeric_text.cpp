#include "run/numeric_text.h"

namespace {

struct NumberParts {
    bool negative = false;
    std::string wholeDigits;
    std::string fractionDigits;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SplitNumber(const std::string& text, const std::string& separator, NumberParts& parts) {
    std::size_t at = 0;
    const std::size_t end = text.size();
    while (at < end && IsBlank(text[at])) ++at;
    if (at < end && (text[at] == '+' || text[at] == '-')) parts.negative = text[at++] == '-';
    while (at < end && IsDigit(text[at])) parts.wholeDigits += text[at++];
    if (!separator.empty() && text.compare(at, separator.size(), separator) == 0) {
        at += separator.size();
        while (at < end && IsDigit(text[at])) parts.fractionDigits += text[at++];
    }
    while (at < end && IsBlank(text[at])) ++at;
    return at == end && !(parts.wholeDigits.empty() && parts.fractionDigits.empty());
}

}  // namespace

bool IsNumericText(const std::string& text, const std::string& decimalSeparator) {
    NumberParts parts;
    return SplitNumber(text, decimalSeparator, parts);
}

bool NumericTextToInt32(const std::string& text, const std::string& decimalSeparator,
                        std::int32_t& value) {
    NumberParts parts;
    if (!SplitNumber(text, decimalSeparator, parts)) return false;

    const std::size_t firstSignificant = parts.wholeDigits.find_first_not_of('0');
    const std::string whole =
        firstSignificant == std::string::npos ? "" : parts.wholeDigits.substr(firstSignificant);
    if (whole.size() > 10) return false;  // beyond any 32-bit value
    std::int64_t magnitude = 0;
    for (char digit : whole) magnitude = magnitude * 10 + (digit - '0');

    const std::string& fraction = parts.fractionDigits;
    if (!fraction.empty()) {
        const bool aboveHalf =
            fraction[0] > '5' ||
            (fraction[0] == '5' && fraction.find_first_not_of('0', 1) != std::string::npos);
        const bool exactHalf = fraction[0] == '5' && !aboveHalf;
        if (aboveHalf || (exactHalf && magnitude % 2 == 1)) ++magnitude;
    }

    const std::int64_t signedValue = parts.negative ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}
