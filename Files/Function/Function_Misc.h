// Miscellaneous built-ins ("Misc.." group): performing events on the calling
// instance, variables by name, debug messages, and the date family with the
// clock the current_* built-in variables read.
#pragma once

#include <cstdint>
#include <ctime>

// Registers the group in its fixed order (the window and clipboard rows come
// from the platform's twin module).
void InitMiscFunctions();

// Prints text and a line feed on the debug-message console; compiled code calls
// it for show_debug_message of a string.
void Misc_ShowDebugMessage(const char* text);

// The date built-ins break times down in local time (the start) or in UTC.
extern bool Date_LocalTime;

// The current time broken down into calendar fields (seconds, minutes, hours,
// day of the month 1-31, month 0-11, years since 1900, weekday 0-6 from Sunday),
// in local time or UTC as Date_LocalTime says.
std::tm Date_GetCurrentTime();

// Gregorian leap year.
bool Date_IsLeapYear(int year);
// A calendar date from 1 January 1970 on: month 1-12, day within that month.
bool Date_IsValidDate(int day, int month, int year);
// Seconds from the start of the year to (month 1-12, day 1-31, hour, minute,
// second), February by the year's length; 0 for a negative year.
int64_t Date_SecondOfYear(int year, int month, int day, int hour, int minute, int second);

// A date-time value (days since 30 December 1899) from whole seconds since
// 1970 UTC, and the way back into calendar fields: false for a value that
// cannot be broken down (before 1970, NaN or infinite).
double Date_FromSeconds(int64_t seconds);
bool Date_BreakDown(double value, bool local, std::tm* fields);
