/*
 * Checks the log's date texts against fixed examples, then checks that DateTextCache appends
 * exactly what GeneralDateText returns, whatever it was asked before.
 */
#include "log/date_text.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

// Midnight drops the time and 12/30/1899 drops the date; when both apply, the time is still
// written.
TEST(GeneralDateText, LeavesOutWhatIsZero) {
    ResetFake();
    EXPECT_EQ(GeneralDateText({1999, 12, 31, 0, 0, 0}), "12/31/1999");
    EXPECT_EQ(GeneralDateText({2000, 1, 15, 9, 30, 0}), "1/15/2000 9:30:00 AM");
    EXPECT_EQ(GeneralDateText({1899, 12, 30, 0, 0, 0}), "12:00:00 AM");
    EXPECT_EQ(GeneralDateText({1899, 12, 30, 13, 0, 1}), "1:00:01 PM");
    EXPECT_EQ(LongTimeText({2000, 1, 1, 0, 0, 0}), "12:00:00 AM");
}

TEST(DateTextCache, GivesWhatGeneralDateTextGives) {
    ResetFake();
    DateTextCache cache;
    // Repeats a value, changes only the time, then only the date, so a part kept from the value
    // before would show.
    for (const DateValue value :
         {DateValue{2000, 1, 15, 9, 30, 0}, DateValue{2000, 1, 15, 9, 30, 0},
          DateValue{2000, 1, 15, 0, 0, 0}, DateValue{2000, 1, 15, 23, 59, 59},
          DateValue{1899, 12, 30, 13, 0, 1}, DateValue{1899, 12, 30, 0, 0, 0},
          DateValue{2000, 1, 16, 23, 59, 59}, DateValue{2000, 1, 15, 23, 59, 59}}) {
        // The "x" proves that Append adds to the text and does not replace it.
        std::string text = "x";
        cache.Append(text, value);
        EXPECT_EQ(text, "x" + GeneralDateText(value));
    }
    // Alternating two dates makes each call follow one of another minute.
    for (int second = 0; second < 60; ++second) {
        for (const DateValue value :
             {DateValue{2000, 1, 15, 9, 30, second}, DateValue{2001, 2, 3, 21, 7, second}}) {
            std::string text;
            cache.Append(text, value);
            EXPECT_EQ(text, GeneralDateText(value));
        }
    }
}

TEST(DateTextCache, TimeWithAZoneKeepsTheZoneOfItsOwnDate) {
    ResetFake();
    // The fake then ends times with CEST from April to October and CET otherwise.
    fake.timeShowsZone = true;
    DateTextCache cache;
    // The same minute in winter and in summer, then winter again.
    for (const DateValue value :
         {DateValue{2000, 1, 15, 9, 30, 0}, DateValue{2000, 7, 15, 9, 30, 5},
          DateValue{2001, 1, 15, 9, 30, 7}}) {
        std::string text;
        cache.Append(text, value);
        EXPECT_EQ(text, GeneralDateText(value));
    }
    std::string summer;
    // Follows a winter value of the same minute, whose zone must not be reused.
    cache.Append(summer, {2000, 7, 15, 9, 30, 59});
    EXPECT_EQ(summer, "7/15/2000 9:30:59 AM CEST");
}

}  // namespace
