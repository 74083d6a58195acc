// The JSON a run prints for scripts: any bytes give valid JSON that reads
// back to them.
#include "run/json_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(JsonTextTest, StringsAreValidJsonWhateverTheirBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/plain", R"("/tmp/plain")"},
        {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
        {"nul\0tab\tnl\ncr\rdel\x7f"s, R"("nul\u0000tab\u0009nl\u000Acr\u000Ddel\u007F")"},
        // Valid UTF-8 as it is: two, three and four bytes.
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
        // '%' too, so that "%FF" cannot stand for two names.
        {"50%", R"("50%25")"},
        // Latin-1, a lone continuation byte, a sequence cut short (also at
        // the end), overlong forms, a surrogate, past U+10FFFF.
        {"latin1-\xe9.txt", R"("latin1-%E9.txt")"},
        {"\x80x", R"("%80x")"},
        {"\xe4\xb8x", R"("%E4%B8x")"},
        {"end\xf0\x9f\x98", R"("end%F0%9F%98")"},
        {"\xc0\xaf\xe0\x80\xaf", R"("%C0%AF%E0%80%AF")"},
        {"\xed\xa0\x80", R"("%ED%A0%80")"},
        {"\xf4\x90\x80\x80\xf5", R"("%F4%90%80%80%F5")"},
        {"", R"("")"},
    };
    for (const auto& [bytes, expected] : cases) {
        std::string text;
        AppendJsonString(text, bytes);
        EXPECT_EQ(text, expected);
    }
}

TEST(JsonTextTest, ObjectHoldsItsMembersInOrder) {
    JsonObject object;
    object.String("a", "x").StringOrNull("b", "").StringOrNull("c", "y").Number("d", -42);
    object.Bool("e", true).Null("f").Seconds("g", 5).Seconds("h", 61250);
    EXPECT_EQ(object.Text(),
              R"({"a":"x","b":null,"c":"y","d":-42,"e":true,"f":null,"g":0.005,"h":61.250})");
    EXPECT_EQ(JsonObject().Text(), "{}");
}

}  // namespace
