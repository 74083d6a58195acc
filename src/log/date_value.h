// A local calendar date with a time of day in whole seconds.
#pragma once

#include <cstdint>

struct DateValue {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Seconds east of UTC of the instant the date was converted from, kept
    // for the formats that show the zone; not part of the date's value.
    std::int32_t utcOffset = INT32_MIN;
};

inline bool operator==(const DateValue& a, const DateValue& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}
