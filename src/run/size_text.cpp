/*
 * Turns typed sizes and percentages into numbers, refusing malformed or overflowing text with a
 * problem message. ParseFreeTarget reads a percentage itself and leaves other text to ParseSize.
 */
#include "run/size_text.h"

#include <cstdint>

namespace {

constexpr std::int64_t kLargest = INT64_MAX;

bool ParseCount(const std::string& digits, std::int64_t& value) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    value = 0;
    for (const char c : digits) {
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. After 922337203685477580,
        // a 7 still fits and an 8 is refused.
        if (value > (kLargest - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

bool ParseSize(const std::string& text, std::int64_t& bytes, std::string& problem) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            default:
                break;
        }
    }
    // A lone "K" leaves no digits and is refused next.
    if (shift != 0) digits.pop_back();
    std::int64_t count = 0;
    // Checked ahead of ParseCount, whose failure below can then only mean overflow.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        problem = "not a size (whole bytes, or with K, M or G): " + text;
        return false;
    }
    // Comparing with the shifted limit avoids overflow in the shift: 8589934591G passes,
    // 8589934592G does not.
    if (!ParseCount(digits, count) || count > (kLargest >> shift)) {
        problem = "too large a size: " + text;
        return false;
    }
    bytes = count << shift;
    return true;
}

bool ParseFreeTarget(const std::string& text, FreeTarget& target, std::string& problem) {
    if (text.empty() || text.back() != '%') {
        // Marks the target as bytes, even if it held a percentage before.
        target.percent = -1;
        return ParseSize(text, target.bytes, problem);
    }
    std::int64_t percent = 0;
    if (!ParseCount(text.substr(0, text.size() - 1), percent) || percent > 100) {
        problem = "not a percent from 0% to 100%: " + text;
        return false;
    }
    target.percent = static_cast<int>(percent);
    return true;
}
