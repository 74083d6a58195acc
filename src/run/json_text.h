// One JSON object on one line, for scripts that read what a run did. Every
// text given is bytes, as names are: the object is valid JSON (UTF-8)
// whatever they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence at the start of `bytes`: 0 when
// there is none (no overlong form, no surrogate, nothing past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view bytes);

// `bytes` as a JSON string, quotes included, appended to `text`. Valid
// UTF-8 is kept as it is; '"', '\' and control characters take JSON's
// escapes. A byte that is not part of valid UTF-8, and '%' itself, are
// written "%XX", as the run records write them, so that every name reads
// back to its exact bytes.
void AppendJsonString(std::string& text, std::string_view bytes);

class JsonObject {
  public:
    // Each adds one member, in the order called.
    JsonObject& String(std::string_view key, std::string_view bytes);
    // An empty text is null: "not given", "none".
    JsonObject& StringOrNull(std::string_view key, std::string_view bytes);
    JsonObject& Number(std::string_view key, std::int64_t number);
    // Seconds with three decimals.
    JsonObject& Seconds(std::string_view key, std::int64_t milliseconds);
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    // A value already written as JSON (an array of objects).
    JsonObject& Raw(std::string_view key, std::string_view json);
    // The object, braces included, on one line.
    std::string Text() const { return text_ + "}"; }

  private:
    void Key(std::string_view key);
    std::string text_ = "{";
};
