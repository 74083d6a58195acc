// Date and time texts in the user's regional formats, read at each call.
#pragma once

#include <string>
#include <vector>

#include "log/date_value.h"

std::string ShortDateText(const DateValue& date);
std::string LongTimeText(const DateValue& time);
std::string GeneralDateText(const DateValue& value);

// GeneralDateText for a run that dates many files: the last text is kept, the
// date texts of the last thousand or so days, and, where the time format
// reads neither the date nor the zone and shows the seconds as two plain
// digits, one time text per minute of the day with the seconds written in; so
// the formats are applied once per distinct value rather than once per file.
// One cache lasts one run.
class DateTextCache {
  public:
    // Appends GeneralDateText(value) to `out`.
    void Append(std::string& out, const DateValue& value);

  private:
    void AppendTime(std::string& out, const DateValue& value);

    struct Minute {
        int secondsAt = -2;  // where the seconds' digits are; -1 unusable, -2 not yet made
        std::string text;    // the time text at second 0
    };
    int timeReadsDate_ = -1;  // -1 not yet probed
    std::vector<Minute> minutes_;
    struct Day {
        int key = -1;  // year, month and day as one number
        std::string text;
    };
    std::vector<Day> days_;
};
