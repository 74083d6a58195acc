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

TEST(NamePatternTest, LongNamesBuiltAgainstTheStarsMatchAsShortOnesDo) {
    // Names as long as a path may be, each made to draw a matcher that tries
    // every split between the stars into trying them all.
    const std::string dashes(4092, '-');
    const std::string as(4095, 'a');
    const struct {
        const char* pattern;
        std::string text;
        bool matches;
    } cases[] = {
        {"*-*-*-*-*-*-*-*.tmp", dashes + "1234", false},
        {"*-*-*-*-*-*-*-*.tmp", dashes + ".tmp", true},
        {"*a*a*a*a*a*a*a*b", as + "a", false},
        {"*a*a*a*a*a*a*a*b", as + "b", true},
        {"*-*-*-*/*-*-*-*", dashes + "/" + dashes, true},
        {"*-*-*-*/*-*-*-*", dashes + "/" + dashes + "/-", false},
        {"*[!-]*[!-]*", dashes + "x" + dashes, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.matches) << c.pattern;
}

}  // namespace
