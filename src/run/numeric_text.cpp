/*
 * Decides whether a text is a number and turns it into a 32-bit integer. SplitNumber holds the
 * grammar and notes where the sign, the whole digits and the fraction lie, asking a Runs object
 * where a stretch of blanks or digits ends. ScannedRuns answers by reading the text, which suits a
 * single check; NumericSpans answers from a table filled in its constructor. NumericTextToInt32
 * then calculates from the noted positions.
 */
#include "run/numeric_text.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the run of blanks or digits that starts at `at` ends, read from the
// text itself.
class ScannedRuns {
  public:
    explicit ScannedRuns(const std::string& text) : text_(text) {}
    std::size_t BlanksEnd(std::size_t at, std::size_t end) const {
        while (at < end && IsBlank(text_[at])) ++at;
        return at;
    }
    std::size_t DigitsEnd(std::size_t at, std::size_t end) const {
        while (at < end && IsDigit(text_[at])) ++at;
        return at;
    }

  private:
    const std::string& text_;
};

// The ranges are half-open offsets into the whole text, not into the span; begin equal to end
// means no digits there.
struct NumberParts {
    bool negative = false;
    std::size_t wholeBegin = 0;
    std::size_t wholeEnd = 0;
    std::size_t fractionBegin = 0;
    std::size_t fractionEnd = 0;
};

// The one grammar of a number, over text[begin, end).
template <typename Runs>
bool SplitNumber(const std::string& text, std::size_t begin, std::size_t end,
                 const std::string& separator, const Runs& runs, NumberParts& parts) {
    // For " -12.50 " with the separator ".", the sign is at 1, the whole part is [2, 4), the
    // fraction [5, 7), and the last blank brings `at` to 8, the end.
    std::size_t at = runs.BlanksEnd(begin, end);
    if (at < end && (text[at] == '+' || text[at] == '-')) parts.negative = text[at++] == '-';
    parts.wholeBegin = at;
    at = runs.DigitsEnd(at, end);
    parts.wholeEnd = parts.fractionBegin = parts.fractionEnd = at;
    // The length test keeps a separator that starts inside the span but ends beyond it from
    // counting.
    if (!separator.empty() && end - at >= separator.size() &&
        text.compare(at, separator.size(), separator) == 0) {
        at += separator.size();
        parts.fractionBegin = at;
        at = runs.DigitsEnd(at, end);
        parts.fractionEnd = at;
    }
    at = runs.BlanksEnd(at, end);
    // Digits on one side are enough: "5." and ".5" pass, "." and "+" do not.
    return at == end &&
           (parts.wholeEnd > parts.wholeBegin || parts.fractionEnd > parts.fractionBegin);
}

}  // namespace

bool IsNumericText(const std::string& text, const std::string& decimalSeparator) {
    NumberParts parts;
    return SplitNumber(text, 0, text.size(), decimalSeparator, ScannedRuns(text), parts);
}

// `value` is written on success alone; after false it holds what it held before.
bool NumericTextToInt32(const std::string& text, const std::string& decimalSeparator,
                        std::int32_t& value) {
    NumberParts parts;
    if (!SplitNumber(text, 0, text.size(), decimalSeparator, ScannedRuns(text), parts))
        return false;

    // Leading zeros are skipped so that they do not count against the limit of ten digits:
    // "0000000000042" leaves two.
    std::size_t firstSignificant = parts.wholeBegin;
    while (firstSignificant < parts.wholeEnd && text[firstSignificant] == '0') ++firstSignificant;
    if (parts.wholeEnd - firstSignificant > 10) return false;  // beyond any 32-bit value
    std::int64_t magnitude = 0;
    for (std::size_t at = firstSignificant; at < parts.wholeEnd; ++at)
        magnitude = magnitude * 10 + (text[at] - '0');

    if (parts.fractionEnd > parts.fractionBegin) {
        // The fraction is judged as text, so its length costs no precision: 2.5 gives 2, 3.5 gives
        // 4 and 2.51 gives 3.
        const std::string fraction =
            text.substr(parts.fractionBegin, parts.fractionEnd - parts.fractionBegin);
        const bool aboveHalf =
            fraction[0] > '5' ||
            (fraction[0] == '5' && fraction.find_first_not_of('0', 1) != std::string::npos);
        const bool exactHalf = fraction[0] == '5' && !aboveHalf;
        if (aboveHalf || (exactHalf && magnitude % 2 == 1)) ++magnitude;
    }

    const std::int64_t signedValue = parts.negative ? -magnitude : magnitude;
    // Tested after rounding, which can leave the range: 2147483647.5 rounds to 2147483648 and is
    // refused, while -2147483648 passes.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

// The table has one entry more than the text, so that a span may begin or end at text.size().
NumericSpans::NumericSpans(const std::string& text, const std::string& decimalSeparator)
    : text_(text), separator_(decimalSeparator), runEnds_(text.size() + 1) {
    runEnds_[text.size()] = {text.size(), text.size()};
    // Filled from the back, as an entry inside a run copies the end found for its successor. In
    // "12 a" the digits from 0 and from 1 both end at 2.
    for (std::size_t at = text.size(); at-- > 0;) {
        runEnds_[at].blanks = IsBlank(text[at]) ? runEnds_[at + 1].blanks : at;
        runEnds_[at].digits = IsDigit(text[at]) ? runEnds_[at + 1].digits : at;
    }
}

std::size_t NumericSpans::BlanksEnd(std::size_t at, std::size_t end) const {
    // A run may go on beyond the span: for "123" and the span [0, 2), the table says 3 for the
    // digits and the answer must be 2, so both lookups cut at `end`.
    return std::min(runEnds_[at].blanks, end);
}

std::size_t NumericSpans::DigitsEnd(std::size_t at, std::size_t end) const {
    return std::min(runEnds_[at].digits, end);
}

bool NumericSpans::IsNumeric(std::size_t begin, std::size_t end) const {
    NumberParts parts;
    return SplitNumber(text_, begin, end, separator_, *this, parts);
}
