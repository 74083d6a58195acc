#include "sweep/file_age.h"

#include "platform/calendar.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970 back to a calendar date, the inverse of DaysFromCivil.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int dayOfEra = static_cast<int>(days - era * 146097);
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<int>(yearOfEra + era * 400) + (month <= 2);
}

std::int64_t LocalSeconds(const SYSTEMTIME& local) {
    return DaysFromCivil(local.wYear, local.wMonth, local.wDay) * 86400 + local.wHour * 3600 +
           local.wMinute * 60 + local.wSecond;
}

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::uint64_t kTicksPerHour = 3600 * kTicksPerSecond;
constexpr std::size_t kCachedHours = 16384;  // nearly two years, 128 KiB
constexpr std::int32_t kUnsteady = INT32_MIN;
constexpr std::uint64_t kHoursCached = UINT32_MAX;  // up to year 491,000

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
    const DateValue value{local.wYear, local.wMonth,  local.wDay,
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

DateValue LocalDateCache::Convert(const FILETIME& utc) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    // A time before 1601 (the top bit set) or past the last cached hour is
    // converted on its own.
    const std::uint64_t hour = ticks / kTicksPerHour;
    if ((ticks >> 63) != 0 || hour >= kHoursCached) return FileTimeToDate(utc);
    if (hours_.empty()) hours_.resize(kCachedHours);
    Hour& slot = hours_[hour % kCachedHours];
    // Seconds since 1970 of the hour's start.
    const std::int64_t utcStart = static_cast<std::int64_t>(hour * 3600) - kSecondsFrom1601To1970;
    if (slot.hour != hour) {
        const std::uint64_t start = hour * kTicksPerHour;
        const std::uint64_t end = start + 3599 * kTicksPerSecond;
        SYSTEMTIME first;
        SYSTEMTIME last;
        const bool steady =
            FileTimeToLocalSystemTime(
                FILETIME{static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)}, first) &&
            FileTimeToLocalSystemTime(
                FILETIME{static_cast<DWORD>(end), static_cast<DWORD>(end >> 32)}, last) &&
            LocalSeconds(last) - LocalSeconds(first) == 3599;
        const std::int64_t offset = steady ? LocalSeconds(first) - utcStart : kUnsteady;
        slot.hour = static_cast<std::uint32_t>(hour);
        slot.offset = offset > INT32_MIN && offset <= INT32_MAX ? static_cast<std::int32_t>(offset)
                                                                : kUnsteady;
        if (slot.offset != kUnsteady) {
            const std::int64_t local = utcStart + slot.offset;
            const std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
            DateValue start;
            CivilFromDays(days, start.year, start.month, start.day);
            slot.startSecondOfDay = static_cast<std::int32_t>(local - days * 86400);
            slot.validDate = IsValidDate(start);
            if (slot.validDate) {
                slot.year = static_cast<std::int16_t>(start.year);
                slot.month = static_cast<std::int8_t>(start.month);
                slot.day = static_cast<std::int8_t>(start.day);
            }
        }
    }
    if (slot.offset == kUnsteady) return FileTimeToDate(utc);
    const std::int64_t secondsIntoHour =
        static_cast<std::int64_t>((ticks - hour * kTicksPerHour) / kTicksPerSecond);
    const std::int64_t secondOfStartDay = slot.startSecondOfDay + secondsIntoHour;
    if (secondOfStartDay < 86400) {
        // Still the day the hour began on.
        if (!slot.validDate) return kFallbackDate;
        const int second = static_cast<int>(secondOfStartDay);
        return DateValue{slot.year,     slot.month,       slot.day,
                         second / 3600, second / 60 % 60, second % 60};
    }
    const std::int64_t local = utcStart + slot.offset + secondsIntoHour;
    const std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
    const int secondOfDay = static_cast<int>(local - days * 86400);
    DateValue value;
    CivilFromDays(days, value.year, value.month, value.day);
    value.hour = secondOfDay / 3600;
    value.minute = secondOfDay / 60 % 60;
    value.second = secondOfDay % 60;
    return IsValidDate(value) ? value : kFallbackDate;
}
