#include "sweep/file_age.h"

#include "platform/calendar.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool IsValidDate(const DateValue& value) {
    if (value.year < 100 || value.year > 9999) return false;
    if (value.month < 1 || value.month > 12) return false;
    if (value.day < 1 || value.day > DaysInMonth(value.year, value.month)) return false;
    return value.hour >= 0 && value.hour <= 23 && value.minute >= 0 && value.minute <= 59 &&
           value.second >= 0 && value.second <= 59;
}

DateValue FileTimeToDate(const FILETIME& utc) {
    SYSTEMTIME local;
    if (!FileTimeToLocalSystemTime(utc, local)) return kFallbackDate;
    // Milliseconds are dropped: 23:59:59.999 stays on its own day.
    const DateValue value{local.wYear, local.wMonth, local.wDay,
                          local.wHour, local.wMinute, local.wSecond};
    return IsValidDate(value) ? value : kFallbackDate;
}

DateValue LastWriteDate(const WIN32_FIND_DATA& record) {
    return FileTimeToDate(record.ftLastWriteTime);
}

std::int32_t DayDifference(const DateValue& fileDate, const DateValue& runDate) {
    return static_cast<std::int32_t>(DaysFromCivil(runDate.year, runDate.month, runDate.day) -
                                     DaysFromCivil(fileDate.year, fileDate.month, fileDate.day));
}

bool IsEligible(std::int32_t dayDifference, std::int32_t ageDays) {
    return dayDifference > ageDays;
}
