// Date and time texts in the user's regional formats, read at each call.
#pragma once

#include <string>

#include "log/date_value.h"

std::string ShortDateText(const DateValue& date);
std::string LongTimeText(const DateValue& time);
std::string GeneralDateText(const DateValue& value);

// GeneralDateText for a run that dates many files: the last text is kept, and
// the date text of the last day, so the formats are applied once per distinct
// value rather than once per file. One cache lasts one run.
class DateTextCache {
  public:
    // Appends GeneralDateText(value) to `out`.
    void Append(std::string& out, const DateValue& value);

  private:
    bool haveValue_ = false;
    DateValue value_;
    std::string valueText_;
    bool haveDay_ = false;
    DateValue day_;
    std::string dayText_;
};
