// How a name shows in the log and on standard error, so that one written
// text has one reading: plain text rules the program's log and the Linux
// layer's standard error share. No OS call, no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/hex_text.h"

// Appends `bytes` to `text`, each byte as it is, except those a reader could
// take for a line end, written as "\xHH" for each of their bytes: control
// bytes (0x00 to 0x1F, 0x7F) always, and with `utf8Names` (names that may
// hold any byte, read as UTF-8) also
// - the UTF-8 forms of U+0085, U+2028 and U+2029 (C2 85, E2 80 A8,
//   E2 80 A9), line ends to readers that split lines as Unicode does;
// - a "\" followed by "x" and two hex digits, as "\x5c", so that a name that
//   holds the text "\x0a" does not read as one that holds a line feed.
// Read back, "\x" and two hex digits is that byte; every other byte is
// itself. Without `utf8Names` (Windows: ANSI text, where those sequences
// are not line ends, and "\" the separator no name holds) only control
// bytes are escaped.
inline void AppendShownBytes(std::string& text, std::string_view bytes, bool utf8Names) {
    const auto at = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    };
    const auto isHex = [](unsigned char c) {
        return platform::HexDigitValue(static_cast<char>(c)) >= 0;
    };
    std::size_t plain = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = at(i);
        std::size_t escaped = 0;
        if (byte < 0x20 || byte == 0x7F) {
            escaped = 1;
        } else if (!utf8Names || (byte != 0xC2 && byte != 0xE2 && byte != '\\')) {
            continue;  // the common byte, tested first
        } else if (byte == 0xC2 && at(i + 1) == 0x85) {
            escaped = 2;
        } else if (byte == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {
            escaped = 3;
        } else if (byte == '\\' && at(i + 1) == 'x' && isHex(at(i + 2)) && isHex(at(i + 3))) {
            escaped = 1;
        }
        if (escaped == 0) continue;
        text.append(bytes.data() + plain, i - plain);
        for (std::size_t k = i; k < i + escaped; ++k) {
            platform::AppendHexEscape(text, "\\x", at(k), platform::kLowerHexDigits);
        }
        i += escaped - 1;
        plain = i + 1;
    }
    text.append(bytes.data() + plain, bytes.size() - plain);
}
