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

}  // namespace

std::string GeneralDateText(const DateValue& value) {
    if (IsDayZero(value)) return LongTimeText(value);
    if (IsMidnight(value)) return ShortDateText(value);
    return ShortDateText(value) + " " + LongTimeText(value);
}

void DateTextCache::Append(std::string& out, const DateValue& value) {
    if (!(haveValue_ && value == value_)) {
        if (IsDayZero(value)) {
            valueText_ = LongTimeText(value);
        } else {
            if (!(haveDay_ && value.year == day_.year && value.month == day_.month &&
                  value.day == day_.day)) {
                dayText_ = ShortDateText(value);
                day_ = value;
                haveDay_ = true;
            }
            valueText_ = dayText_;
            if (!IsMidnight(value)) {
                valueText_ += ' ';
                valueText_ += LongTimeText(value);
            }
        }
        value_ = value;
        haveValue_ = true;
    }
    out += valueText_;
}
