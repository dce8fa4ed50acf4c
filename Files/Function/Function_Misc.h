// Miscellaneous built-ins: the clock of the date family.
#pragma once

#include <ctime>

// The date built-ins break times down in local time (the start) or in UTC.
extern bool Date_LocalTime;

// The current time broken down into calendar fields (seconds, minutes, hours,
// day of the month 1-31, month 0-11, years since 1900, weekday 0-6 from Sunday),
// in local time or UTC as Date_LocalTime says.
std::tm Date_GetCurrentTime();
