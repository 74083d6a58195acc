// The pattern cases held against the system's own fnmatch(3).
#include <fnmatch.h>
#include <gtest/gtest.h>

#include "name_pattern_cases.h"

namespace {

TEST(NamePatternFnmatchTest, EveryCaseIsWhatFnmatchSays) {
    for (const PatternCase& c : kPatternCases)
        EXPECT_EQ(fnmatch(c.pattern, c.text, FNM_PATHNAME) == 0, c.matches)
            << c.pattern << " " << c.text;
}

}  // namespace
