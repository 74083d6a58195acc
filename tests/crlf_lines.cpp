/*
 * Splits a text at each CR LF and returns the lines without it, recording malformed ends as test
 * failures.
 */
#include "crlf_lines.h"

#include <gtest/gtest.h>

std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "text does not end in CR LF";
        // EXPECT_NE does not stop the function, so this keeps npos out of the arithmetic below.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(lines.back().find('\n'), std::string::npos) << "bare LF in line " << lines.size();
        start = end + 2;
    }
    return lines;
}
