// How names show in the log: one written text, one reading.
#include "log/run_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "fake_platform.h"

namespace {

// The log's reading: "\x" and two hex digits is that byte, every other byte
// is itself.
std::string ReadBack(const std::string& shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // compare clamps its count at the end of the text, so a last lone backslash simply differs
        // from the two characters sought. The bound i + 3 then guarantees both digits exist, and
        // the casts are needed because isxdigit is undefined for negative char values such as
        // those of UTF-8 bytes.
        if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size() &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
            bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            // With the loop's own increment this steps over the four characters of one escape, so
            // the text of "\x5cx0a" gives a backslash and then a plain "x0a", which is not read a
            // second time.
            i += 3;
        } else {
            bytes += shown[i];
        }
    }
    return bytes;
}

TEST(LogPathTest, EveryNameReadsBackToItsBytes) {
    const struct {
        char separator;
        std::string name;
        std::string logged;
    } cases[] = {
        {'/', "/tmp/plain.txt", "/tmp/plain.txt"},
        {'/', "/tmp/caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa0", "/tmp/caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa0"},
        {'/', "/tmp/a\\b", "/tmp/a\\b"},
        {'/', "/tmp/end\\", "/tmp/end\\"},
        {'/', "/tmp/end \\x", "/tmp/end \\x"},
        {'/', "/tmp/a\\xg1", "/tmp/a\\xg1"},
        {'/', "/tmp/a\nb", "/tmp/a\\x0ab"},
        {'/', "/tmp/a\\x0ab", "/tmp/a\\x5cx0ab"},
        {'/', "/tmp/a\\x0Ab", "/tmp/a\\x5cx0Ab"},
        {'/', "/tmp/\\\\x41", "/tmp/\\\\x5cx41"},
        {'/', "/tmp/a\\\n", "/tmp/a\\\\x0a"},
        {'/', "/tmp/x\xe2\x80\xa8y", "/tmp/x\\xe2\\x80\\xa8y"},
        {'/', "/tmp/\xe2\x80\xa9\xc2\x85", "/tmp/\\xe2\\x80\\xa9\\xc2\\x85"},
        {'/', "/tmp/\xc2\xe2\x80", "/tmp/\xc2\xe2\x80"},
        {'/', "/tmp/\t\x7f\r", "/tmp/\\x09\\x7f\\x0d"},
        // ANSI text: "\xc2\x85" is "A-circumflex, ellipsis", and "\" only ever
        // the separator.
        {'\\', "C:\\x64\\a\x7f", "C:\\x64\\a\\x7f"},
        {'\\', "C:\\Temp\\\xc2\x85.txt", "C:\\Temp\\\xc2\x85.txt"},
    };
    for (const auto& c : cases) {
        ResetFake();
        fake.separator = c.separator;
        // Text already in the string must survive, since AppendLogPath adds to it.
        std::string logged = "Delete      : ";
        AppendLogPath(logged, c.name);
        EXPECT_EQ(logged, "Delete      : " + c.logged) << c.name;
        // With a backslash as separator the reading is not reversible: "C:\x64\a" would read back
        // as "C:d\a". Those rows are checked on the written text alone.
        if (c.separator == '/') {
            EXPECT_EQ(ReadBack(c.logged), c.name) << c.logged;
        }
    }
}

}  // namespace
