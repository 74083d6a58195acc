/*
 * Builds JSON text by appending to one growing string. A member call goes through Key, which
 * places the comma, the quoted key and the colon, then appends its value and returns the object so
 * that calls can be chained. Keys and string values pass through AppendJsonString, which asks
 * Utf8SequenceLength about a byte of 0x80 or more. The closing brace is added in the copy that
 * Text hands out, so an object can be read and still be extended.
 */
#include "run/json_text.h"

#include "platform/hex_text.h"

// The lead byte is read before the size is tested, so `bytes` must not be empty. E2 82 AC gives 3;
// with just E2 82 left, the size 2 is below 3 and the answer is 0.
std::size_t Utf8SequenceLength(std::string_view bytes) {
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;   // bounds of the second byte, which rule out
    unsigned char high = 0xBF;  // the overlong forms, surrogates and beyond
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test stands first: byte(1) may be read only once the sequence is known to fit.
    if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void AppendJsonString(std::string& text, std::string_view bytes) {
    text += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(bytes.substr(i));
            if (length == 0) {
                // One byte is escaped and the scan goes on at the next, so FF C3 A9 becomes "%FF"
                // followed by the intact two-byte character.
                platform::AppendHexEscape(text, "%", byte);
            } else {
                text.append(bytes.substr(i, length));
                // The loop's own ++i steps over the last byte of the sequence.
                i += length - 1;
            }
        } else if (byte == '%') {
            platform::AppendHexEscape(text, "%", byte);
        } else if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            // DEL too: the object may well be shown at a terminal.
            platform::AppendHexEscape(text, "\\u00", byte);
        } else {
            text += static_cast<char>(byte);
        }
    }
    text += '"';
}

void JsonObject::Key(std::string_view key) {
    // The text starts as "{", so a size of 1 means that no member has been written and no comma is
    // due.
    if (text_.size() > 1) text_ += ',';
    AppendJsonString(text_, key);
    text_ += ':';
}

JsonObject& JsonObject::String(std::string_view key, std::string_view bytes) {
    Key(key);
    AppendJsonString(text_, bytes);
    return *this;
}

JsonObject& JsonObject::StringOrNull(std::string_view key, std::string_view bytes) {
    return bytes.empty() ? Null(key) : String(key, bytes);
}

JsonObject& JsonObject::Number(std::string_view key, std::int64_t number) {
    Key(key);
    text_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Seconds(std::string_view key, std::int64_t milliseconds) {
    Key(key);
    // Without this, -999 would leave the four-character remainder "-999", and 3 - fraction.size()
    // below would wrap around.
    if (milliseconds < 0) milliseconds = 0;  // a clock that went back: no time at all
    const std::string fraction = std::to_string(milliseconds % 1000);
    // The fraction is padded on the left: 1005 gives "1", then "00" and "5", so "1.005".
    text_ += std::to_string(milliseconds / 1000) + "." + std::string(3 - fraction.size(), '0') +
             fraction;
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
    Key(key);
    text_ += "null";
    return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
    Key(key);
    // Appended unchecked: an unbalanced bracket in `json` would break the whole object.
    text_ += json;
    return *this;
}
