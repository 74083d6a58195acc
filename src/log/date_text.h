// Date and time texts in the user's regional formats, read at each call.
#pragma once

#include <string>

#include "log/date_value.h"

std::string ShortDateText(const DateValue& date);
std::string LongTimeText(const DateValue& time);
std::string GeneralDateText(const DateValue& value);
