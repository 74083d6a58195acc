// How old a file is, in whole calendar days of local time.
#pragma once

#include <cstdint>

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
