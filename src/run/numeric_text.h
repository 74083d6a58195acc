// Numbers typed by the user: blanks or tabs around, an optional sign, digits
// with the locale's decimal separator and a fraction. Nothing else counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool IsNumericText(const std::string& text, const std::string& decimalSeparator);
// Rounds half to even. False when the text is not numeric or the value lies
// outside the signed 32-bit range.
bool NumericTextToInt32(const std::string& text, const std::string& decimalSeparator,
                        std::int32_t& value);

// IsNumericText for many spans of one text, each span in constant time: the
// runs of blanks and digits are found once, so that testing every span of a
// long argument costs no more than reading it.
class NumericSpans {
  public:
    // Both are kept by reference: they must outlive this object.
    NumericSpans(const std::string& text, const std::string& decimalSeparator);
    // Whether text[begin, end) is numeric.
    bool IsNumeric(std::size_t begin, std::size_t end) const;

    // Where the run of blanks or digits that starts at `at` ends, `end` at
    // most: what the grammar reads the spans with.
    std::size_t BlanksEnd(std::size_t at, std::size_t end) const;
    std::size_t DigitsEnd(std::size_t at, std::size_t end) const;

  private:
    struct RunEnds {
        std::size_t blanks = 0;  // where the run of blanks from here ends
        std::size_t digits = 0;
    };
    const std::string& text_;
    const std::string& separator_;
    std::vector<RunEnds> runEnds_;
};
