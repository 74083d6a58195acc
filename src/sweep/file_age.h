// How old a file is, in whole calendar days of local time.
#pragma once

#include <cstdint>
#include <vector>

#include "log/date_value.h"
#include "platform/platform.h"

// Given to a file whose time forms no valid date.
constexpr DateValue kFallbackDate{2099, 12, 31, 0, 0, 0};

DateValue FileTimeToDate(const platform::FILETIME& utc);
bool IsValidDate(const DateValue& value);
// Calendar days from `fileDate` to `runDate`; positive when the file is older.
std::int32_t DayDifference(const DateValue& fileDate, const DateValue& runDate);
bool IsEligible(std::int32_t dayDifference, std::int32_t ageDays);

// FileTimeToDate for a run that dates many files: the platform converts each
// day of UTC once, at the start of each of its hours and at its last second;
// when they all share one offset, no offset change falls inside it and every
// second of it is counted from its start. Any other day is converted per
// file. The table stays small enough to stay in the processor's cache, as
// files come in no order of time. One cache lasts one run.
class LocalDateCache {
  public:
    DateValue Convert(const platform::FILETIME& utc);

  private:
    struct Day {
        std::uint32_t day = UINT32_MAX;  // days since 1601
        bool steady = false;
        // The local date the day starts on, the next one, and the second of
        // the UTC day at which the next one begins.
        bool firstValid = false;
        bool nextValid = false;
        std::int16_t firstYear = 0;
        std::int8_t firstMonth = 0;
        std::int8_t firstDay = 0;
        std::int16_t nextYear = 0;
        std::int8_t nextMonth = 0;
        std::int8_t nextDay = 0;
        std::int32_t localStartSecond = 0;  // local second of the day at its start
        std::int32_t utcOffset = 0;
    };
    void Fill(Day& slot, std::uint64_t day);
    std::vector<Day> days_;
};
