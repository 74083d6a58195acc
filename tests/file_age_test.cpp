/*
 * Checks how file times become local dates, which dates are valid, and when a file is old enough.
 * The conversion tests set the UTC offset or a failure in the shared fake, so their fixtures reset
 * it before each test. The age tests pass plain dates and need no fake.
 */
#include "sweep/file_age.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

class FileAgeTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetFake(); }
};

// File times written out as 100-nanosecond ticks since 1601 (2000-01-01
// 00:00 UTC is 125911584000000000), each with the local date it must give.
struct FileTimeCase {
    // A day is 864000000000 ticks: 14 days and 8.5 hours after the start of 2000 make
    // 125923986000000000, the second case below.
    std::uint64_t ticks;
    int utcOffsetMinutes;
    DateValue expected;
};

class FileTimeDateTest : public ::testing::TestWithParam<FileTimeCase> {
  protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(FileTimeDateTest, GivesTheLocalDateToTheWholeSecond) {
    const FileTimeCase& c = GetParam();
    fake.utcOffsetMinutes = c.utcOffsetMinutes;
    // The first cast keeps the low 32 bits and the shift brings down the high ones, the order of
    // FILETIME's members.
    const FILETIME time{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
    EXPECT_EQ(FileTimeToDate(time), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FixedDates, FileTimeDateTest,
    ::testing::Values(
        // 2000-03-06 23:59:59.999 UTC: the milliseconds never carry into the next day.
        FileTimeCase{125968607999990000, 0, {2000, 3, 6, 23, 59, 59}},
        // 2000-01-15 08:30 UTC, one hour east.
        FileTimeCase{125923986000000000, 60, {2000, 1, 15, 9, 30, 0}},
        // 2000-03-06 23:30 UTC is already the 7th one hour east.
        FileTimeCase{125968590000000000, 60, {2000, 3, 7, 0, 30, 0}},
        // 2000-03-07 02:00 UTC is still the 6th five hours west.
        FileTimeCase{125968680000000000, -300, {2000, 3, 6, 21, 0, 0}},
        FileTimeCase{0, 0, {1601, 1, 1, 0, 0, 0}}));

TEST_F(FileAgeTest, FallsBackWhenNoValidDateForms) {
    // The date itself is fine here, so only the failed conversion can cause the fallback. It is
    // switched off again so that the later values fail on their own account.
    fake.timeConversionFails = true;
    EXPECT_EQ(FileTimeToDate(LocalFileTime(2000, 1, 1)), kFallbackDate);
    fake.timeConversionFails = false;
    // Local year beyond 9999, and the largest file time the system converts.
    EXPECT_EQ(FileTimeToDate(LocalFileTime(10000, 1, 1)), kFallbackDate);
    EXPECT_EQ(FileTimeToDate(FILETIME{0xFFFFFFFFu, 0x7FFFFFFFu}), kFallbackDate);
    // With the top bit set, the value no longer fits a signed 64-bit number.
    EXPECT_EQ(FileTimeToDate(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}), kFallbackDate);
}

TEST_F(FileAgeTest, ValidDatesAreCheckedFieldByField) {
    EXPECT_TRUE(IsValidDate({2000, 2, 29, 23, 59, 59}));
    // 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400, so it
    // has no February 29.
    EXPECT_FALSE(IsValidDate({1900, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(IsValidDate({99, 12, 31, 0, 0, 0}));
    EXPECT_FALSE(IsValidDate({2000, 13, 1, 0, 0, 0}));
    EXPECT_FALSE(IsValidDate({2000, 4, 31, 0, 0, 0}));
    EXPECT_FALSE(IsValidDate({2000, 4, 1, 24, 0, 0}));
}

// A file is eligible when the difference is greater than ageDays, not when it equals it.
struct AgeCase {
    DateValue fileDate;
    int ageDays;
    int expectedDifference;
    bool eligible;
};

class EligibilityTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(EligibilityTest, CountsWholeCalendarDays) {
    const AgeCase& c = GetParam();
    // The run is at midnight, so a file from 23:59:59 the evening before is one second old and
    // still counts as one day.
    const DateValue runDate{2000, 3, 7, 0, 0, 0};
    const int difference = DayDifference(c.fileDate, runDate);
    EXPECT_EQ(difference, c.expectedDifference);
    EXPECT_EQ(IsEligible(difference, c.ageDays), c.eligible);
}

// From January 21 to March 7 are 10 + 29 + 7 = 46 days, the first difference above 45. An age of
// -1 admits files of the same day, since 0 > -1, and a file from the future has a negative
// difference.
INSTANTIATE_TEST_SUITE_P(
    AgeRule, EligibilityTest,
    ::testing::Values(AgeCase{{2000, 3, 7, 23, 59, 59}, 0, 0, false},
                      AgeCase{{2000, 3, 7, 0, 0, 0}, -1, 0, true},
                      AgeCase{{2000, 3, 6, 23, 59, 59}, 0, 1, true},
                      AgeCase{{2000, 3, 6, 0, 0, 0}, 1, 1, false},
                      AgeCase{{2000, 1, 22, 12, 0, 0}, 45, 45, false},
                      AgeCase{{2000, 1, 21, 12, 0, 0}, 45, 46, true},
                      AgeCase{{2000, 3, 8, 0, 0, 1}, 0, -1, false},
                      AgeCase{{2000, 2, 28, 0, 0, 0}, 7, 8, true},  // leap day between
                      AgeCase{{2099, 12, 31, 0, 0, 0}, 0, -36458, false}));

// The two run dates lie one day apart, which pins the fallback to December 31, 2099: a file
// without a usable date is not taken for an old one before then.
TEST(FallbackDate, BecomesEligibleOnlyAfterIt) {
    EXPECT_FALSE(IsEligible(DayDifference(kFallbackDate, {2099, 12, 31, 0, 0, 0}), 0));
    EXPECT_TRUE(IsEligible(DayDifference(kFallbackDate, {2100, 1, 1, 0, 0, 0}), 0));
}

}  // namespace
