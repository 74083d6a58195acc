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

std::string GeneralDateText(const DateValue& value) {
    // Day zero of the date serial stands for "no date": the time alone is shown.
    if (value.year == 1899 && value.month == 12 && value.day == 30) return LongTimeText(value);
    if (value.hour == 0 && value.minute == 0 && value.second == 0) return ShortDateText(value);
    return ShortDateText(value) + " " + LongTimeText(value);
}
