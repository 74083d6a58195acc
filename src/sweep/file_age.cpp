/*
 * Turns file times into local calendar dates and decides by whole days whether a file is old
 * enough. FileTimeToDate converts one time through the platform and gives kFallbackDate when that
 * fails or the date is out of range. LocalDateCache gives the same dates with fewer platform
 * calls: Convert finds the slot of the UTC day, has Fill work it out if it holds another day, then
 * needs only arithmetic. Days on which the local clock shifts go back to FileTimeToDate.
 */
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
    // Counts from 1 March of year 0, so that a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, year 369 of the era, day 306 of the year, shifted month 10, which
    // gives 1 January 1970.
    days += 719468;
    // Rounds down for negative days too, which keeps dayOfEra within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int dayOfEra = static_cast<int>(days - era * 146097);
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the year that began the March before, hence the added one.
    year = static_cast<int>(yearOfEra + era * 400) + (month <= 2);
}

std::int64_t LocalSeconds(const SYSTEMTIME& local) {
    return DaysFromCivil(local.wYear, local.wMonth, local.wDay) * 86400 + local.wHour * 3600 +
           local.wMinute * 60 + local.wSecond;
}

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicksPerDay = 86400 * kTicksPerSecond;
constexpr std::size_t kCachedDays = 1024;  // nearly three years, 24 KiB

}  // namespace

bool IsValidDate(const DateValue& value) {
    if (value.year < 100 || value.year > 9999) return false;
    if (value.month < 1 || value.month > 12) return false;
    // Needs the month check above, because DaysInMonth uses the month as an array index.
    if (value.day < 1 || value.day > DaysInMonth(value.year, value.month)) return false;
    return value.hour >= 0 && value.hour <= 23 && value.minute >= 0 && value.minute <= 59 &&
           value.second >= 0 && value.second <= 59;
}

DateValue FileTimeToDate(const FILETIME& utc) {
    SYSTEMTIME local;
    if (!FileTimeToLocalSystemTime(utc, local)) return kFallbackDate;
    // Milliseconds are dropped: 23:59:59.999 stays on its own day.
    const DateValue value{local.wYear,   local.wMonth,  local.wDay,     local.wHour,
                          local.wMinute, local.wSecond, local.utcOffset};
    return IsValidDate(value) ? value : kFallbackDate;
}

// Times of day don't count: a file from 23:59 yesterday is one day old at 00:01 today. A file
// dated after the run gives a negative number.
std::int32_t DayDifference(const DateValue& fileDate, const DateValue& runDate) {
    return static_cast<std::int32_t>(DaysFromCivil(runDate.year, runDate.month, runDate.day) -
                                     DaysFromCivil(fileDate.year, fileDate.month, fileDate.day));
}

// Strictly more: with 30 days asked, a difference of 30 keeps the file and 31 selects it.
bool IsEligible(std::int32_t dayDifference, std::int32_t ageDays) {
    return dayDifference > ageDays;
}

void LocalDateCache::Fill(Day& slot, std::uint64_t day) {
    slot.day = static_cast<std::uint32_t>(day);
    const auto localAt = [day, &slot](std::uint64_t second, std::int64_t& local) {
        const std::uint64_t ticks = day * kTicksPerDay + second * kTicksPerSecond;
        SYSTEMTIME time;
        if (!FileTimeToLocalSystemTime(
                FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, time))
            return false;
        local = LocalSeconds(time);
        slot.utcOffset = time.utcOffset;  // one for a steady day
        return true;
    };
    std::int64_t localStart = 0;
    std::int64_t local = 0;
    slot.steady = localAt(0, localStart);
    // A day is steady when local time keeps pace with UTC at the start of every hour and at the
    // last second. A clock change or a failed conversion ends the test.
    for (std::uint64_t hour = 1; slot.steady && hour < 24; ++hour)
        slot.steady =
            localAt(hour * 3600, local) && local - localStart == std::int64_t(hour * 3600);
    slot.steady = slot.steady && localAt(86399, local) && local - localStart == 86399;
    // The date fields keep their old contents here, so Convert must test `steady` before reading
    // them.
    if (!slot.steady) return;
    // Rounds down, as local times before 1970 are negative: -3600 gives day -1 and start second
    // 82800, which is 23:00.
    const std::int64_t firstDays = (localStart >= 0 ? localStart : localStart - 86399) / 86400;
    slot.localStartSecond = static_cast<std::int32_t>(localStart - firstDays * 86400);
    DateValue first;
    DateValue next;
    CivilFromDays(firstDays, first.year, first.month, first.day);
    CivilFromDays(firstDays + 1, next.year, next.month, next.day);
    slot.firstValid = IsValidDate(first);
    slot.nextValid = IsValidDate(next);
    slot.firstYear = static_cast<std::int16_t>(slot.firstValid ? first.year : 0);
    slot.firstMonth = static_cast<std::int8_t>(first.month);
    slot.firstDay = static_cast<std::int8_t>(first.day);
    slot.nextYear = static_cast<std::int16_t>(slot.nextValid ? next.year : 0);
    slot.nextMonth = static_cast<std::int8_t>(next.month);
    slot.nextDay = static_cast<std::int8_t>(next.day);
}

DateValue LocalDateCache::Convert(const FILETIME& utc) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    // A time before 1601 (the top bit set) is converted on its own.
    if ((ticks >> 63) != 0) return FileTimeToDate(utc);
    const std::uint64_t day = ticks / kTicksPerDay;
    if (days_.empty()) days_.resize(kCachedDays);
    // Days 1024 apart share a slot and replace each other, so the stored day is compared before
    // use.
    Day& slot = days_[day % kCachedDays];
    if (slot.day != day) Fill(slot, day);
    if (!slot.steady) return FileTimeToDate(utc);
    // Milliseconds are dropped, as in the per-file conversion.
    const int secondOfUtcDay = static_cast<int>((ticks - day * kTicksPerDay) / kTicksPerSecond);
    // One UTC day touches at most two local dates. Two hours ahead of UTC, the start second is
    // 7200; 23:00 UTC adds 82800, and the sum of 90000 is 01:00 on the next date.
    const int second = slot.localStartSecond + secondOfUtcDay;
    if (second < 86400) {
        if (!slot.firstValid) return kFallbackDate;
        return DateValue{slot.firstYear,   slot.firstMonth, slot.firstDay, second / 3600,
                         second / 60 % 60, second % 60,     slot.utcOffset};
    }
    if (!slot.nextValid) return kFallbackDate;
    const int nextSecond = second - 86400;
    return DateValue{slot.nextYear,        slot.nextMonth,  slot.nextDay,  nextSecond / 3600,
                     nextSecond / 60 % 60, nextSecond % 60, slot.utcOffset};
}
