// Bytes written as two hex digits: "%XX" in the run records, the trash's
// index entries, the metrics and the --json object, "\xhh" in the log. One
// writer and one reader for all of them: plain text rules the core and the
// OS layers share. No OS call, no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of a hex digit of either case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends `lead` and the two digits of `byte`: "%2F", "\x0a".
inline void AppendHexEscape(std::string& text, std::string_view lead, unsigned char byte,
                            const char* digits = kUpperHexDigits) {
    text.append(lead.data(), lead.size());
    text += digits[byte >> 4];
    text += digits[byte & 15];
}

// Appends `bytes`, each byte for which `escaped(byte)` holds as "%XX", the
// others as they are. Each format picks its own bytes; '%' must be among
// them for PercentDecoded to read the text back.
template <typename Picks>
void AppendPercentEncoded(std::string& text, std::string_view bytes, Picks escaped) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (escaped(byte))
            AppendHexEscape(text, "%", byte);
        else
            text += c;
    }
}

// The bytes a percent-encoded text stands for, digits of either case; false
// on a "%" not followed by two hex digits.
inline bool PercentDecoded(std::string_view text, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 ||
            HexDigitValue(text[i + 2]) < 0)
            return false;
        bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
        i += 2;
    }
    return true;
}

}  // namespace platform
