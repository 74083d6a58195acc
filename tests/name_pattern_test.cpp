// The --exclude patterns, on every OS (the Linux tests also hold them
// against fnmatch(3)).
#include "sweep/name_pattern.h"

#include <gtest/gtest.h>

#include "name_pattern_cases.h"

namespace {

TEST(NamePatternTest, MatchesAsTheShellDoes) {
    for (const PatternCase& c : kPatternCases)
        EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

TEST(NamePatternTest, NamesWhatMakesAPatternUnusable) {
    EXPECT_EQ(PatternProblem("*.pid"), "");
    EXPECT_EQ(PatternProblem("[a-z]*"), "");
    EXPECT_EQ(PatternProblem("[]]"), "");
    EXPECT_EQ(PatternProblem(""), "an empty pattern");
    EXPECT_EQ(PatternProblem("lock["), "a \"[\" never closed");
    EXPECT_EQ(PatternProblem("end\\"), "a \"\\\" at its end");
}

}  // namespace
