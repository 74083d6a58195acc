/*
 * Turns date values into text through the platform's short date and long time formats, either one
 * at a time or through a cache meant for many values. GeneralDateText chooses between date, time
 * and both, and DateTextCache::Append makes the same choice so that the two agree. Append takes
 * the date from a table of days and leaves the time to AppendTime, which writes the seconds into a
 * stored text for the minute. Where that cannot work, AppendTime falls back to LongTimeText.
 */
#include "log/date_text.h"

#include "platform/platform.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

SYSTEMTIME ToSystemTime(const DateValue& value) {
    SYSTEMTIME fields;
    fields.wYear = static_cast<WORD>(value.year);
    fields.wMonth = static_cast<WORD>(value.month);
    fields.wDay = static_cast<WORD>(value.day);
    fields.wHour = static_cast<WORD>(value.hour);
    fields.wMinute = static_cast<WORD>(value.minute);
    fields.wSecond = static_cast<WORD>(value.second);
    fields.utcOffset = value.utcOffset;
    return fields;
}

}  // namespace

std::string ShortDateText(const DateValue& date) { return FormatShortDate(ToSystemTime(date)); }

std::string LongTimeText(const DateValue& time) { return FormatLongTime(ToSystemTime(time)); }

namespace {

// Day zero of the date serial stands for "no date": the time alone is shown.
bool IsDayZero(const DateValue& value) {
    return value.year == 1899 && value.month == 12 && value.day == 30;
}

bool IsMidnight(const DateValue& value) {
    return value.hour == 0 && value.minute == 0 && value.second == 0;
}

constexpr std::size_t kCachedDays = 1024;

}  // namespace

// Day zero is tested first, so midnight on that day still gives a time rather than a date.
std::string GeneralDateText(const DateValue& value) {
    if (IsDayZero(value)) return LongTimeText(value);
    if (IsMidnight(value)) return ShortDateText(value);
    return ShortDateText(value) + " " + LongTimeText(value);
}

void DateTextCache::Append(std::string& out, const DateValue& value) {
    if (IsDayZero(value)) {
        out += LongTimeText(value);
        return;
    }
    if (days_.empty()) days_.resize(kCachedDays);
    // Counting 31 days to each month gives different dates different keys: 2 March 2024 is (2024 *
    // 12 + 2) * 31 + 1 = 752991, which goes to slot 351. Dates that share a slot replace each
    // other, and the stored key tells them apart.
    const int key = (value.year * 12 + value.month - 1) * 31 + value.day - 1;
    Day& day = days_[static_cast<std::size_t>(key) % kCachedDays];
    if (day.key != key) {
        day.text = ShortDateText(value);
        day.key = key;
    }
    out += day.text;
    if (!IsMidnight(value)) {
        out += ' ';
        AppendTime(out, value);
    }
}

void DateTextCache::AppendTime(std::string& out, const DateValue& value) {
    if (timeReadsDate_ < 0) {
        // Two dates apart in every field, from the year to the weekday; a
        // zone's offset may change on any date, which no probe would find.
        timeReadsDate_ = LongTimeShowsZone() || LongTimeText({1999, 2, 3, 13, 4, 5}) !=
                                                    LongTimeText({2026, 11, 21, 13, 4, 5});
        if (!timeReadsDate_) minutes_.resize(24 * 60);
    }
    if (timeReadsDate_) {
        out += LongTimeText(value);
        return;
    }
    // Needs an hour of 0 to 23 and a minute of 0 to 59 to stay within the 1440 entries.
    Minute& minute = minutes_[static_cast<std::size_t>(value.hour * 60 + value.minute)];
    if (minute.secondsAt == -2) {
        DateValue probe = value;
        probe.second = 0;
        minute.text = LongTimeText(probe);
        probe.second = 37;
        const std::string other = LongTimeText(probe);
        // Usable only when the texts differ in exactly two adjacent bytes, "00" and "37".
        std::size_t first = 0;
        while (first < other.size() && first < minute.text.size() &&
               other[first] == minute.text[first])
            ++first;
        // Set before the test, so a minute that fails it is not probed again.
        minute.secondsAt = -1;
        // For "13:04:00" and "13:04:37" the first difference is at 6, both pairs of digits match
        // and nothing follows, so secondsAt becomes 6.
        if (other.size() == minute.text.size() && first + 2 <= other.size() &&
            minute.text.compare(first, 2, "00") == 0 && other.compare(first, 2, "37") == 0 &&
            other.compare(first + 2, std::string::npos, minute.text, first + 2,
                          std::string::npos) == 0)
            minute.secondsAt = static_cast<int>(first);
    }
    if (minute.secondsAt < 0) {
        out += LongTimeText(value);
        return;
    }
    // Measured before the text is added, because out may already hold a date or earlier text.
    const std::size_t at = out.size() + static_cast<std::size_t>(minute.secondsAt);
    out += minute.text;
    out[at] = static_cast<char>('0' + value.second / 10);
    out[at + 1] = static_cast<char>('0' + value.second % 10);
}
