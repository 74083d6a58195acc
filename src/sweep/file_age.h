// How old a file is, in whole calendar days of local time.
#pragma once

#include <cstdint>
#include <vector>

#include "log/date_value.h"
#include "platform/platform.h"

// Given to a file whose time forms no valid date.
constexpr DateValue kFallbackDate{2099, 12, 31, 0, 0, 0};

DateValue FileTimeToDate(const platform::FILETIME& utc);
DateValue LastWriteDate(const platform::WIN32_FIND_DATA& record);
bool IsValidDate(const DateValue& value);
// Calendar days from `fileDate` to `runDate`; positive when the file is older.
std::int32_t DayDifference(const DateValue& fileDate, const DateValue& runDate);
bool IsEligible(std::int32_t dayDifference, std::int32_t ageDays);

// FileTimeToDate for a run that dates many files: the platform converts each
// hour of UTC once, at both its ends; when they lie 3599 seconds apart in
// local time too, no offset change falls inside it and every second of it is
// counted from its start. Any other hour is converted per file. One cache
// lasts one run.
class LocalDateCache {
  public:
    DateValue Convert(const platform::FILETIME& utc);

  private:
    struct Hour {
        std::uint32_t hour = UINT32_MAX;  // hours since 1601
        std::int32_t offset = 0;          // local minus UTC seconds, or kUnsteady
        // Local date and second of the day at the hour's start, so that a
        // time within it costs no calendar arithmetic.
        std::int32_t startSecondOfDay = 0;
        std::int16_t year = 0;
        std::int8_t month = 0;
        std::int8_t day = 0;
        bool validDate = false;
    };
    std::vector<Hour> hours_;
};
