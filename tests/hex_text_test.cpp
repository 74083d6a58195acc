// The one writer and reader of bytes as hex, on worked examples: what each
// format escapes, and the texts the reader refuses.
#include "platform/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::AppendHexEscape;
using platform::AppendPercentEncoded;
using platform::PercentDecoded;

// Each text begins as "a", so the check also shows that the escape is added at the end: 0x0A with
// the lead \x and the lower digits gives a\x0a.
TEST(HexText, EscapesOneByteInEitherCase) {
    const struct {
        const char* lead;
        unsigned char byte;
        const char* digits;
        const char* expected;
    } cases[] = {
        {"%", 0x00, platform::kUpperHexDigits, "%00"},
        {"%", '%', platform::kUpperHexDigits, "%25"},
        {"%", 0xFF, platform::kUpperHexDigits, "%FF"},
        {"\\x", 0x0A, platform::kLowerHexDigits, "\\x0a"},
        {"\\x", 0xE2, platform::kLowerHexDigits, "\\xe2"},
        {"\\u00", 0x7F, platform::kUpperHexDigits, "\\u007F"},
    };
    for (const auto& c : cases) {
        std::string text = "a";
        AppendHexEscape(text, c.lead, c.byte, c.digits);
        EXPECT_EQ(text, std::string("a") + c.expected) << c.expected;
    }
}

// Only the bytes the predicate picks are escaped: a space is 0x20, so "a b%c" becomes a%20b%25c.
// '%' has to be among them, or the text %41 would be left as it is and decode to A.
TEST(HexText, EncodesTheBytesAFormatPicksAndDecodesThemBack) {
    const auto blanksAndPercent = [](unsigned char c) { return c <= ' ' || c == '%'; };
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"plain.txt", "plain.txt"},
        {"a b%c", "a%20b%25c"},
        {std::string("nul\0tab\t", 8), "nul%00tab%09"},
        {"\xC3\xA9", "\xC3\xA9"},  // bytes above 0x7F: this format keeps them
        {"%41", "%2541"},          // an escape's text is not read as one
    };
    for (const auto& c : cases) {
        std::string text;
        AppendPercentEncoded(text, c.bytes, blanksAndPercent);
        EXPECT_EQ(text, c.expected);
        std::string back;
        EXPECT_TRUE(PercentDecoded(text, back)) << text;
        EXPECT_EQ(back, c.bytes) << text;
    }
}

// A '%' needs two hex digits right after it: "%4" ends too early, "%0g" has a bad second digit,
// and in "%%41" the second '%' stands where a digit must.
TEST(HexText, DecodesEitherCaseAndRefusesABrokenEscape) {
    const struct {
        const char* text;
        bool read;
        std::string bytes;
    } cases[] = {
        {"%2f%2F", true, "//"},
        {"%e2%80%a8", true, "\xE2\x80\xA8"},
        {"%00", true, std::string(1, '\0')},
        {"a+b", true, "a+b"},  // no form encoding: '+' is itself
        {"%", false, ""},
        {"%4", false, ""},
        {"abc%", false, ""},
        {"%G0", false, ""},
        {"%0g", false, ""},
        {"%%41", false, ""},
        {"% 41", false, ""},
    };
    for (const auto& c : cases) {
        // Not empty, so a successful read must replace the text and not add to it. After a refusal
        // the contents go unchecked; no caller may rely on them from this test.
        std::string bytes = "left over";
        EXPECT_EQ(PercentDecoded(c.text, bytes), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

}  // namespace
