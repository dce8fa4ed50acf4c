/*
 * Carries the script built-ins for events, external libraries, debug output, variables by name and
 * dates, with the date helpers they share. InitMiscFunctions registers them by name and argument
 * count; a handler then converts its own arguments from args and writes any answer to result.
 * Dates travel as one real, a count of days whose fraction is the time of day: fields go in
 * through BuildDate and Date_FromSeconds and come out through Date_BreakDown. Date_LocalTime is
 * shared by those conversions, so switching it changes how the same number is read from then on.
 */
#include "Files/Function/Function_Misc.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Linux/Function_MiscM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_DLL.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

// True reads and builds calendar fields in local time, false in UTC. The date numbers themselves
// do not change with it, and the date_inc forms ignore it.
bool Date_LocalTime = true;

namespace {

// The day number of 1 January 1970, 00:00 UTC, on the scale date values use; day 0 is 30 December
// 1899.
constexpr double UnixEpochDay = 25569.0;
constexpr int OverlayDisplayBit = 2;

int Round(const ScriptValue* args, int i) { return Convert_RoundToInt32(Argument_GetReal(args, i)); }

// ---------------------------------------------------------------------------
// Events

void F_EventInherited(ScriptValue*, CObjectInstance* self, CObjectInstance* other, int, ScriptValue*) {
    Event_Inherited(self, other);
}
void F_EventPerform(ScriptValue*, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    Event_Perform(self, other, Round(args, 0), Round(args, 1));
}
void F_EventUser(ScriptValue*, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    // Numbers that cannot be user events name no handler.
    const int64_t number = static_cast<int64_t>(Round(args, 0)) + 10;
    // The sum is taken in 64 bits because a large argument plus 10 would overflow an int. Argument
    // 3 performs number 13; -11 gives -1 and is dropped here.
    if (number < 0 || number > INT32_MAX) return;
    Event_Perform(self, other, ev_other, static_cast<int>(number));
}
void F_EventPerformObject(ScriptValue*, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    Event_PerformObject(self, other, Round(args, 0), Round(args, 1), Round(args, 2));
}

// ---------------------------------------------------------------------------
// External libraries

// A type or convention code: what rounds to 1 marks a string (stdcall), anything else a real (cdecl).
bool IsOne(const ScriptValue* args, int i) { return Round(args, i) == 1; }

// Runs after every define, successful or not: the id becomes the script's result, and only -1 also
// raises the error. The script therefore still receives -1 when execution goes on.
void DefineFailed(ScriptValue* result, int id) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, id);
    if (id == -1) Code_Error_Runtime("Error defining an external function.", false);
}

// (library, name, convention, result type, count, type 1 .. type count)
void F_ExternalDefine(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // With fewer than five arguments args[4] must not be read, so count gets a placeholder and the
    // next test refuses the call. That test adds in 64 bits, as a huge count plus 5 would
    // overflow. A function of two arguments needs argc 7: five fixed ones and two types.
    const int count = argc >= 5 ? Round(args, 4) : -1;
    if (argc < 5 || static_cast<int64_t>(count) + 5 != argc) {
        Code_Error_Runtime("Wrong number of arguments to external_define()", false);
        return;
    }
    // Has to come before the types are copied, since the array below holds just DLL_MaxArguments
    // entries. A negative count cannot get this far, because argc is at least 5 and equals count +
    // 5.
    if (count > DLL_MaxArguments) {
        Code_Error_Runtime("DLL functions can have at most 16 arguments", false);
        return;
    }
    int types[DLL_MaxArguments] = {};
    for (int i = 0; i < count; ++i) types[i] = IsOne(args, 5 + i) ? DLL_TypeString : DLL_TypeReal;
    // This test is stricter than IsOne: a type code that rounds to 2 was stored as a real above,
    // yet it is refused here once the count exceeds the string limit. Such long lists must use
    // codes that round to 0.
    if (count > DLL_MaxStringArguments) {
        for (int i = 0; i < count; ++i) {
            if (Round(args, 5 + i) != 0) {
                Code_Error_Runtime("DLL functions with more than 4 arguments cannot have string arguments", false);
                return;
            }
        }
    }
    const char* library = Argument_GetString(args, 0);
    const char* name = Argument_GetString(args, 1);
    const int convention = Round(args, 2);
    DefineFailed(result, DLL_Define(library, name, convention, count, types, IsOne(args, 3)));
}

// external_define0 .. external_define4: (library, name, type 1 .. type N, result type), cdecl.
template <int N>
void F_ExternalDefineTyped(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // Library, name and result type make up the 3. A wrong count returns without defining anything
    // and leaves result as it was.
    if (argc != N + 3) return;
    // An array cannot have length zero, so the form without arguments still gets one unused entry.
    int types[N > 0 ? N : 1] = {};
    for (int i = 0; i < N; ++i) types[i] = IsOne(args, 2 + i) ? DLL_TypeString : DLL_TypeReal;
    // The result type follows the N argument types: for N = 2 the types are args[2] and args[3],
    // and the result type is args[4].
    DefineFailed(result, DLL_Define(Argument_GetString(args, 0), Argument_GetString(args, 1), DLL_ConventionCdecl, N,
                                    types, IsOne(args, 2 + N)));
}

// external_define5 .. external_define8: (library, name, result type), N reals, cdecl.
template <int N>
void F_ExternalDefineReals(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The count is 3 whatever N is, because the script passes no argument types; the result type
    // is therefore always args[2].
    if (argc != 3) return;
    const int types[N] = {};
    DefineFailed(result, DLL_Define(Argument_GetString(args, 0), Argument_GetString(args, 1), DLL_ConventionCdecl, N,
                                    types, IsOne(args, 2)));
}

// (id, argument 1, ...): no defined function takes more than 16, so more are refused as 0.
void F_ExternalCall(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc < 1) return;
    const int id = Round(args, 0);
    // The id is not counted, so 17 script arguments are the most that pass. The refusal comes
    // before DLL_Call and replaces the old result with 0.
    if (argc - 1 > DLL_MaxArguments) {
        ScriptValue_Free(result);
        ScriptValue_InitReal(result, 0.0);
        return;
    }
    // args + 1 skips the id, so the callee's first argument is args[1]; a call with the id alone
    // passes a count of 0.
    DLL_Call(id, argc - 1, args + 1, result);
}

// external_call0 .. external_call8: exactly N arguments after the id.
template <int N>
void F_ExternalCallN(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != N + 1) return;
    DLL_Call(Round(args, 0), N, args + 1, result);
}

void F_ExternalFree(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // Takes a text, unlike the external_call forms, which take the numeric id returned by a
    // define.
    if (argc == 1) DLL_Free(Argument_GetString(args, 0));
}

// ---------------------------------------------------------------------------
// Debug output

void F_ShowDebugMessage(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Strings are printed straight from the value without building a new text; a null string
    // pointer prints as an empty line.
    if (ScriptValue_Kind(args[0]) == VALUE_STRING) {
        Misc_ShowDebugMessage(args[0].str ? args[0].str : "");
        return;
    }
    // Other kinds are turned into text first. Math_String hands over a new managed block, so it
    // must be released after the output and not before.
    char* text = Math_String(&args[0]);
    Misc_ShowDebugMessage(text);
    MemMgr_Free(text);
}
void F_ShowDebugOverlay(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // Anything but one real is ignored, so the flag keeps its state.
    if (argc != 1 || ScriptValue_Kind(args[0]) != VALUE_REAL) return;
    // Exactly 0.5 switches the overlay off, and so does NaN, since the comparison is then false.
    // Both branches touch only this bit and keep the other overlay flags.
    if (args[0].real > 0.5)
        g_DebugOverlayFlags |= OverlayDisplayBit;
    else
        g_DebugOverlayFlags &= ~static_cast<uint32_t>(OverlayDisplayBit);
}

// ---------------------------------------------------------------------------
// Variables by name

enum class Scope { Global, Local };

// The packed element index of the array forms; false (after the error) when
// an index is out of the row or column range.
bool ElementIndex(const ScriptValue* args, int first, int count, int32_t* index) {
    // With one index the row stays 0 and args[first] is the column. With two, the row comes first
    // and the column last, so row 2, column 5 packs to 2 * ArrayColumns + 5.
    int32_t row = 0;
    int32_t column = Round(args, first + count - 1);
    if (count == 2) row = Round(args, first);
    // Both limits must hold before packing: a column of ArrayColumns or more would run over into
    // the next row, and the bounded row keeps the packed value within 32 bits.
    if (row >= ArrayColumns || column >= ArrayColumns) {
        Code_Error_Runtime("Array index >= 32000", false);
        return false;
    }
    // Negative indices stay negative (element access reads them as 0 and
    // writes nothing) without wrapping or meeting the whole-value marker.
    const int64_t packed = static_cast<int64_t>(row) * ArrayColumns + column;
    *index = packed < -ArrayColumns ? -1 : static_cast<int32_t>(packed);
    return true;
}

// Turns the name into an id and reads from the global store or from self. The return value tells
// whether the variable was found: the exists forms use it, the get forms ignore it and rely on
// what was put in out.
bool Read(Scope scope, CObjectInstance* self, const char* name, int32_t index, ScriptValue* out) {
    const int32_t id = Code_Variable_Find(name);
    if (scope == Scope::Global) return Variable_GetGlobal(id, index, out);
    // A local read needs an instance; without one it gets the same kind of answer as a missing
    // variable instead of following a null pointer.
    if (!self) return Variable_MissingResult(out);
    return Variable_GetById(self, id, index, out);
}

// The counterpart of Read. A local write without an instance is dropped silently, with no error.
void Write(Scope scope, CObjectInstance* self, const char* name, int32_t index, ScriptValue* value) {
    const int32_t id = Code_Variable_Find(name);
    if (scope == Scope::Global)
        Variable_SetGlobal(id, index, value);
    else if (self)
        Variable_SetById(self, id, index, value);
}

// Existence is tested by actually reading the whole value into a scratch variable and looking at
// the success flag.
template <Scope S>
void F_VariableExists(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    ScriptValue value;
    // The scratch value must be a valid real before Read may overwrite it, and it is freed
    // afterwards because the read may have left a managed value in it.
    ScriptValue_InitReal(&value, 0.0);
    const bool found = Read(S, self, Argument_GetString(args, 0), NoArrayIndex, &value);
    ScriptValue_Free(&value);
    ScriptValue_InitReal(result, found ? 1.0 : 0.0);
}

// Indices: 0 the whole value, 1 element (0, i), 2 element (i, j).
template <Scope S, int Indices>
void F_VariableGet(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    int32_t index = NoArrayIndex;
    // The name is args[0], so the indices start at 1. An index out of range has already raised its
    // error, and the handler leaves without touching result.
    if (Indices > 0 && !ElementIndex(args, 1, Indices, &index)) return;
    Read(S, self, Argument_GetString(args, 0), index, result);
}

template <Scope S, int Indices>
void F_VariableSet(ScriptValue*, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    int32_t index = NoArrayIndex;
    if (Indices > 0 && !ElementIndex(args, 1, Indices, &index)) return;
    // The new value follows the name and the indices: args[1] for the whole-value form, args[2]
    // with one index, args[3] with two.
    Write(S, self, Argument_GetString(args, 0), index, &args[1 + Indices]);
}

// ---------------------------------------------------------------------------
// Dates

const int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month0 counts from 0 and indexes the table directly, so callers must keep it within 0 to 11.
// February is month 1: 29 days in 2024, 28 in 2023.
int DaysInMonth(int month0, int year) {
    return month0 == 1 && Date_IsLeapYear(year) ? 29 : MonthDays[month0];
}

// Writes the real without freeing what result held before. Being void, it can also be used in a
// return statement, which lets a handler set its answer and leave in one step.
void SetReal(ScriptValue* result, double value) { ScriptValue_InitReal(result, value); }

// Builds t from calendar fields read by the time-zone setting; a date before
// 1970 is a fatal error (only the error flag while a watch is evaluated).
double BuildDate(std::tm fields) {
    // -1 makes mktime work out whether daylight saving applies on that date; the zero left by the
    // callers would claim standard time and shift summer dates by an hour. fields is a copy
    // because both conversions normalise it in place.
    fields.tm_isdst = -1;
    std::time_t t = Date_LocalTime ? std::mktime(&fields) : timegm(&fields);
    // This catches real dates before 1970 as well as the -1 of a failed conversion. If the error
    // call returns, every such date ends up as the same value, half a second below 25569.
    if (t < 0) {
        Code_Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        t = -1;
    }
    return Date_FromSeconds(t);
}

// year - 1900 (never below 0) and month - 1, without overflowing an int.
int YearField(int year) { return year < 1900 ? 0 : year - 1900; }
// The smallest int is passed through because subtracting 1 from it would overflow. Other months
// outside 1 to 12 are left for the conversion to carry: month 13 becomes field 12, January of the
// next year.
int MonthField(int month) { return month == INT32_MIN ? month : month - 1; }

// Serves the datetime, date and time names alike, so all three return the full moment. The clock
// counts from the epoch in UTC, so the time-zone setting plays no part.
void F_DateCurrent(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, Date_FromSeconds(std::time(nullptr)));
}
// Only the year is rounded; the other fields are truncated, so a month of 2.7 means February here
// but March in date_create_date. Fields out of range carry over in BuildDate.
void F_DateCreateDatetime(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    std::tm fields{};
    fields.tm_year = YearField(Round(args, 0));
    fields.tm_mon = MonthField(Convert_TruncToInt32(Argument_GetReal(args, 1)));
    fields.tm_mday = Convert_TruncToInt32(Argument_GetReal(args, 2));
    fields.tm_hour = Convert_TruncToInt32(Argument_GetReal(args, 3));
    fields.tm_min = Convert_TruncToInt32(Argument_GetReal(args, 4));
    fields.tm_sec = Convert_TruncToInt32(Argument_GetReal(args, 5));
    SetReal(result, BuildDate(fields));
}
// Rounds all three fields. The time fields stay 0, so the result is midnight in the zone the
// setting selects.
void F_DateCreateDate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    std::tm fields{};
    fields.tm_year = YearField(Round(args, 0));
    fields.tm_mon = MonthField(Round(args, 1));
    fields.tm_mday = Round(args, 2);
    SetReal(result, BuildDate(fields));
}
// The time of day alone, as a fraction of a day (a date of its own would lie
// before 1970 and could not be built).
void F_DateCreateTime(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Each part becomes a double before it is multiplied, so large hour counts cannot overflow an
    // int. For 6:30:00 the sum is 23400.
    const double seconds = static_cast<double>(Convert_TruncToInt32(Argument_GetReal(args, 0))) * 3600.0 +
                           static_cast<double>(Convert_TruncToInt32(Argument_GetReal(args, 1))) * 60.0 +
                           static_cast<double>(Convert_TruncToInt32(Argument_GetReal(args, 2)));
    // The half second matches Date_FromSeconds, so midnight gives 0.5 / 86400 and not exactly 0.
    // Hours past 23 are not wrapped: 25 hours give a value above 1.
    SetReal(result, (seconds + 0.5) / 86400.0);
}

// Whole reals that fit an int; false for anything else.
bool WholeFields(int argc, const ScriptValue* args, int count, int* out) {
    // Testing the count first means args is never read past its end. When the function returns
    // false, out may be filled only in part.
    if (argc != count) return false;
    for (int i = 0; i < count; ++i) {
        if (ScriptValue_Kind(args[i]) != VALUE_REAL) return false;
        const double v = args[i].real;
        // The range is tested before the cast, which is undefined for values an int cannot hold.
        // Writing it as a negated test also rejects NaN, and the floor comparison rejects
        // fractions such as 2.5.
        if (!(v >= -2147483648.0 && v <= 2147483647.0) || std::floor(v) != v) return false;
        out[i] = static_cast<int>(v);
    }
    return true;
}
// Ordinary clock times only: 23:59:59 is the last one accepted, so a leap second of 60 is refused.
bool ValidTime(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}
void F_DateValidDatetime(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    int f[6];
    // The order of the tests matters: f is filled only once WholeFields has succeeded. Scripts
    // pass year, month, day while Date_IsValidDate takes day, month, year, hence the reversed
    // indices.
    SetReal(result, WholeFields(argc, args, 6, f) && Date_IsValidDate(f[2], f[1], f[0]) && ValidTime(f[3], f[4], f[5]));
}
void F_DateValidDate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    int f[3];
    SetReal(result, WholeFields(argc, args, 3, f) && Date_IsValidDate(f[2], f[1], f[0]));
}
void F_DateValidTime(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    int f[3];
    SetReal(result, WholeFields(argc, args, 3, f) && ValidTime(f[0], f[1], f[2]));
}

// The increments work in UTC whatever the setting; the library's conversion
// carries overflowing fields over. A value that cannot be broken down, or an
// amount that does not fit the field, leaves the value unchanged.
enum class Unit { Year, Month, Week, Day, Hour, Minute, Second };
// Breaks the date into fields, adds to a single one and lets timegm normalise the rest. One month
// after 31 January 2023 is first 31 February, which becomes 3 March; in 2024 it becomes 2 March.
template <Unit U>
void F_DateInc(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const double d = Argument_GetReal(args, 0);
    const double n = Argument_GetReal(args, 1);
    std::tm fields;
    if (!Date_BreakDown(d, false, &fields)) return SetReal(result, d);
    // Days are truncated and the other units rounded, so 1.7 adds one day but two weeks.
    int64_t amount = U == Unit::Day ? Convert_TruncToInt32(n) : Convert_RoundToInt32(n);
    // INT32_MIN stands for an amount that did not convert, so it is never added.
    if (amount == INT32_MIN) return SetReal(result, d);
    int* field = &fields.tm_sec;
    switch (U) {
    case Unit::Year: field = &fields.tm_year; break;
    case Unit::Month: field = &fields.tm_mon; break;
    // Weeks are added as days. The multiplication cannot overflow because amount has 64 bits.
    case Unit::Week: field = &fields.tm_mday; amount *= 7; break;
    case Unit::Day: field = &fields.tm_mday; break;
    case Unit::Hour: field = &fields.tm_hour; break;
    case Unit::Minute: field = &fields.tm_min; break;
    case Unit::Second: field = &fields.tm_sec; break;
    }
    // Summed in 64 bits and checked before it is stored, since the tm fields are plain ints.
    const int64_t sum = *field + amount;
    if (sum < INT32_MIN || sum > INT32_MAX) return SetReal(result, d);
    *field = static_cast<int>(sum);
    // Any fraction of a second in d is lost here, and Date_FromSeconds puts its half second in its
    // place. Going back past 1970 still gives a number, but the getters then answer -1 for it.
    const std::time_t t = timegm(&fields);
    SetReal(result, t == -1 ? d : Date_FromSeconds(t));  // -1: the year does not fit
}

// Field getters: -1 for a value that cannot be broken down.
enum class Field { Year, Month, Week, Day, Hour, Minute, Second, Weekday, DayOfYear, HourOfYear, MinuteOfYear,
                   SecondOfYear, DaysInMonth, DaysInYear, LeapYear };
// One body for all the getters: the value is broken down once by the time-zone setting, and F
// picks what is returned.
template <Field F>
void F_DateGet(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    std::tm t;
    if (!Date_BreakDown(Argument_GetReal(args, 0), Date_LocalTime, &t)) return SetReal(result, -1.0);
    const int year = t.tm_year + 1900;
    // Seconds from the start of the year to this time of day on the given day of the current
    // month. The day is a parameter so that the day-of-year case can ask for the following day.
    auto ofYear = [&](int day) {
        return static_cast<double>(Date_SecondOfYear(year, t.tm_mon + 1, day, t.tm_hour, t.tm_min, t.tm_sec));
    };
    double v = 0;
    switch (F) {
    case Field::Year: v = year; break;
    case Field::Month: v = t.tm_mon + 1; break;
    // Whole weeks since 1 January, counted from 0 and regardless of weekdays: 1 to 7 January give
    // 0, 8 January gives 1, and the last days of December give 52.
    case Field::Week: v = t.tm_yday / 7; break;
    case Field::Day: v = t.tm_mday; break;
    case Field::Hour: v = t.tm_hour; break;
    case Field::Minute: v = t.tm_min; break;
    case Field::Second: v = t.tm_sec; break;
    // Counts from 0 for Sunday to 6 for Saturday.
    case Field::Weekday: v = t.tm_wday; break;
    // Passing the next day makes the count start at 1: 1 January at 00:00 gives 86400 / 86400 = 1.
    // The hour, minute and second cases pass the day itself and start at 0, so 1 February 03:00 is
    // day 32 but hour 31 * 24 + 3 = 747.
    case Field::DayOfYear: v = std::floor(ofYear(t.tm_mday + 1) / 86400.0); break;
    case Field::HourOfYear: v = std::floor(ofYear(t.tm_mday) / 3600.0); break;
    case Field::MinuteOfYear: v = std::floor(ofYear(t.tm_mday) / 60.0); break;
    case Field::SecondOfYear: v = ofYear(t.tm_mday); break;
    case Field::DaysInMonth: v = DaysInMonth(t.tm_mon, year); break;
    case Field::DaysInYear: v = Date_IsLeapYear(year) ? 366 : 365; break;
    case Field::LeapYear: v = Date_IsLeapYear(year) ? 1 : 0; break;
    }
    SetReal(result, v);
}

// Numerator / Denominator is the number of units in a day. The absolute difference makes the
// argument order irrelevant, and fractions are kept: 1.5 days are 36 hours with <24, 1>.
template <int Numerator, int Denominator>
void F_DateSpan(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const double days = std::fabs(Argument_GetReal(args, 0) - Argument_GetReal(args, 1));
    // The cast keeps the division from being done in integers, which would turn a ratio below 1
    // into 0. Equal numbers skip the multiplication and return the days as they are.
    SetReal(result, Numerator == Denominator ? days : days * (static_cast<double>(Numerator) / Denominator));
}
// Spans in years and months use the fixed factors of a 365.25-day year.
void F_DateYearSpan(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The factor is 1 / 365.25, so a span from 1 January to the next 1 January comes out slightly
    // below or above 1.
    SetReal(result, std::fabs(Argument_GetReal(args, 0) - Argument_GetReal(args, 1)) * 0.0027378507871321013);
}
void F_DateMonthSpan(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The factor is 12 / 365.25, which makes a month 30.4375 days whatever the calendar months
    // involved.
    SetReal(result, std::fabs(Argument_GetReal(args, 0) - Argument_GetReal(args, 1)) * 0.03285420944558522);
}
void F_DateWeekSpan(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, std::fabs(Argument_GetReal(args, 0) - Argument_GetReal(args, 1)) * 0.14285714285714285);
}

// Gives 1 if a is larger, -1 if b is, and 0 otherwise; NaN on either side also gives 0, since both
// comparisons fail.
double Compare(double a, double b) { return a > b ? 1.0 : a < b ? -1.0 : 0.0; }
void F_DateCompareDatetime(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, Compare(Argument_GetReal(args, 0), Argument_GetReal(args, 1)));
}
void F_DateCompareDate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Dropping the fractions leaves whole day numbers, so 45000.2 and 45000.9 compare as equal.
    // Days on this scale change at midnight UTC, whatever the time-zone setting.
    SetReal(result, Compare(std::trunc(Argument_GetReal(args, 0)), std::trunc(Argument_GetReal(args, 1))));
}
// trunc goes toward zero, so the part keeps the sign of d: 45000.25 gives 0.25 and -1.25 gives
// -0.25.
double TimeOf(double d) { return d - std::trunc(d); }
void F_DateCompareTime(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The fractions are compared exactly, with no tolerance for rounding.
    SetReal(result, Compare(TimeOf(Argument_GetReal(args, 0)), TimeOf(Argument_GetReal(args, 1))));
}
void F_DateDateOf(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, std::trunc(Argument_GetReal(args, 0)));
}
void F_DateTimeOf(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, TimeOf(Argument_GetReal(args, 0)));
}

// The text forms use the user's locale through a locale object of their own:
// the process locale is never switched.
template <char Format>
void F_DateString(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    std::tm t;
    // This text is what the script gets when the value cannot be broken down, for example a date
    // before 1970.
    char text[1024] = "invalid time";
    if (Date_BreakDown(Argument_GetReal(args, 0), Date_LocalTime, &t)) {
        locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        // If the user's locale cannot be loaded, the plain C locale takes its place, so a text can
        // still be produced.
        if (!user) user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
        const char format[3] = {'%', Format, 0};
        // When strftime_l returns 0 the buffer contents are unspecified, so the text is cut to an
        // empty one. The same happens if neither locale could be created.
        if (!user || strftime_l(text, sizeof text, format, &t, user) == 0) text[0] = 0;
        if (user) freelocale(user);
    }
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}

void F_DateIsToday(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    std::tm t;
    if (!Date_BreakDown(Argument_GetReal(args, 0), Date_LocalTime, &t)) return SetReal(result, 0.0);
    // Both sides are broken down under the same setting, so "today" means the local day or the UTC
    // day accordingly. Values that cannot be broken down are never today.
    const std::tm now = Date_GetCurrentTime();
    SetReal(result, t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday);
}
void F_DateSetTimezone(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Whatever rounds to 0 selects local time and any other number UTC. Existing date values stay
    // the same numbers but are read in the new zone from now on.
    Date_LocalTime = Round(args, 0) == 0;
    SetReal(result, 0.0);
}
void F_DateGetTimezone(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Reports only 0 or 1, so after setting the zone to 5 this returns 1.
    SetReal(result, Date_LocalTime ? 0.0 : 1.0);
}

}  // namespace

// The text goes in as an argument and not as the format, so percent signs in a script's message
// are printed as they are.
void Misc_ShowDebugMessage(const char* text) { g_MessageConsole->Output("%s\n", text ? text : ""); }

// Uses the reentrant conversions into a variable of its own, so the result does not depend on the
// C library's shared buffer.
std::tm Date_GetCurrentTime() {
    std::time_t now = std::time(nullptr);
    std::tm fields{};
    if (Date_LocalTime)
        localtime_r(&now, &fields);
    else
        gmtime_r(&now, &fields);
    return fields;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 2100 is not.
bool Date_IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool Date_IsValidDate(int day, int month, int year) {
    // The month has to be checked before DaysInMonth runs, because it indexes the month table.
    // Years before 1970 are refused to match what BuildDate can convert.
    if (year < 1970 || month < 1 || month > 12) return false;
    return day >= 1 && day <= DaysInMonth(month - 1, year);
}

// Adds up the full months before this one, then the days, with day counted from 1. For 1 March
// 2024, 00:00:10, that is 31 + 29 = 60 days, or 5184010 seconds. A day past the end of the month
// simply counts on, which F_DateGet relies on.
int64_t Date_SecondOfYear(int year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    int64_t days = 0;
    for (int m = 0; m < month - 1 && m < 12; ++m) days += DaysInMonth(m, year);
    return (((days + day - 1) * 24 + hour) * 60 + minute) * 60 + second;
}

// A day fraction cannot hold most seconds exactly. The added half second puts the value in the
// middle of its second, so a tiny rounding error cannot make the truncation in Date_BreakDown land
// on the second before. Second 0 becomes about 25569.0000058.
double Date_FromSeconds(int64_t seconds) { return (static_cast<double>(seconds) + 0.5) / 86400.0 + UnixEpochDay; }

bool Date_BreakDown(double value, bool local, std::tm* fields) {
    const double seconds = (value - UnixEpochDay) * 86400.0;
    // Infinity and NaN have to be turned away before the conversion to an integer.
    if (!std::isfinite(seconds)) return false;
    // Truncation goes toward zero, so a value less than one second before the epoch still reads as
    // second 0, while one at -1.5 seconds gives -1 and is refused.
    const int64_t t = Convert_TruncToInt64(seconds);
    if (t < 0) return false;
    const std::time_t time = static_cast<std::time_t>(t);
    // The conversion returns null when the year does not fit the tm field, so callers may use
    // fields only after true.
    return (local ? localtime_r(&time, fields) : gmtime_r(&time, fields)) != nullptr;
}

// The number given with each name has to agree with what its handler reads, since most handlers
// index args without looking at argc. A new entry that states too few would let its handler read
// past the arguments.
void InitMiscFunctions() {
    Code_Function_Add("event_inherited", F_EventInherited, 0);
    Code_Function_Add("event_perform", F_EventPerform, 2);
    Code_Function_Add("event_user", F_EventUser, 1);
    Code_Function_Add("event_perform_object", F_EventPerformObject, 3);
    // External libraries: not in Steam mode.
    if (!Option_SteamMode) {
        // These two take a varying number of arguments, marked by -1, and therefore check argc
        // themselves.
        Code_Function_Add("external_define", F_ExternalDefine, -1);
        Code_Function_Add("external_call", F_ExternalCall, -1);
        Code_Function_Add("external_free", F_ExternalFree, 1);
        Code_Function_Add("external_define0", F_ExternalDefineTyped<0>, 3);
        Code_Function_Add("external_define1", F_ExternalDefineTyped<1>, 4);
        Code_Function_Add("external_define2", F_ExternalDefineTyped<2>, 5);
        Code_Function_Add("external_define3", F_ExternalDefineTyped<3>, 6);
        Code_Function_Add("external_define4", F_ExternalDefineTyped<4>, 7);
        // The count stays at 3 from here to external_define8, because these forms read no argument
        // types.
        Code_Function_Add("external_define5", F_ExternalDefineReals<5>, 3);
        Code_Function_Add("external_define6", F_ExternalDefineReals<6>, 3);
        Code_Function_Add("external_define7", F_ExternalDefineReals<7>, 3);
        Code_Function_Add("external_define8", F_ExternalDefineReals<8>, 3);
        Code_Function_Add("external_call0", F_ExternalCallN<0>, 1);
        Code_Function_Add("external_call1", F_ExternalCallN<1>, 2);
        Code_Function_Add("external_call2", F_ExternalCallN<2>, 3);
        Code_Function_Add("external_call3", F_ExternalCallN<3>, 4);
        Code_Function_Add("external_call4", F_ExternalCallN<4>, 5);
        Code_Function_Add("external_call5", F_ExternalCallN<5>, 6);
        Code_Function_Add("external_call6", F_ExternalCallN<6>, 7);
        Code_Function_Add("external_call7", F_ExternalCallN<7>, 8);
        Code_Function_Add("external_call8", F_ExternalCallN<8>, 9);
    }
    InitMiscFunctionsWindowM();
    Code_Function_Add("show_debug_message", F_ShowDebugMessage, 1);
    Code_Function_Add("show_debug_overlay", F_ShowDebugOverlay, 1);
    InitMiscFunctionsProgramM();

    Code_Function_Add("variable_global_exists", F_VariableExists<Scope::Global>, 1);
    Code_Function_Add("variable_global_get", F_VariableGet<Scope::Global, 0>, 1);
    Code_Function_Add("variable_global_array_get", F_VariableGet<Scope::Global, 1>, 2);
    Code_Function_Add("variable_global_array2_get", F_VariableGet<Scope::Global, 2>, 3);
    Code_Function_Add("variable_global_set", F_VariableSet<Scope::Global, 0>, 2);
    Code_Function_Add("variable_global_array_set", F_VariableSet<Scope::Global, 1>, 3);
    // Four arguments: the name, the row, the column and the new value.
    Code_Function_Add("variable_global_array2_set", F_VariableSet<Scope::Global, 2>, 4);
    Code_Function_Add("variable_local_exists", F_VariableExists<Scope::Local>, 1);
    Code_Function_Add("variable_local_get", F_VariableGet<Scope::Local, 0>, 1);
    Code_Function_Add("variable_local_array_get", F_VariableGet<Scope::Local, 1>, 2);
    Code_Function_Add("variable_local_array2_get", F_VariableGet<Scope::Local, 2>, 3);
    Code_Function_Add("variable_local_set", F_VariableSet<Scope::Local, 0>, 2);
    Code_Function_Add("variable_local_array_set", F_VariableSet<Scope::Local, 1>, 3);
    Code_Function_Add("variable_local_array2_set", F_VariableSet<Scope::Local, 2>, 4);
    InitMiscFunctionsClipboardM();

    Code_Function_Add("date_current_datetime", F_DateCurrent, 0);
    Code_Function_Add("date_current_date", F_DateCurrent, 0);
    Code_Function_Add("date_current_time", F_DateCurrent, 0);
    Code_Function_Add("date_create_datetime", F_DateCreateDatetime, 6);
    Code_Function_Add("date_create_date", F_DateCreateDate, 3);
    Code_Function_Add("date_create_time", F_DateCreateTime, 3);
    Code_Function_Add("date_valid_datetime", F_DateValidDatetime, 6);
    Code_Function_Add("date_valid_date", F_DateValidDate, 3);
    Code_Function_Add("date_valid_time", F_DateValidTime, 3);
    Code_Function_Add("date_inc_year", F_DateInc<Unit::Year>, 2);
    Code_Function_Add("date_inc_month", F_DateInc<Unit::Month>, 2);
    Code_Function_Add("date_inc_week", F_DateInc<Unit::Week>, 2);
    Code_Function_Add("date_inc_day", F_DateInc<Unit::Day>, 2);
    Code_Function_Add("date_inc_hour", F_DateInc<Unit::Hour>, 2);
    Code_Function_Add("date_inc_minute", F_DateInc<Unit::Minute>, 2);
    Code_Function_Add("date_inc_second", F_DateInc<Unit::Second>, 2);
    Code_Function_Add("date_get_year", F_DateGet<Field::Year>, 1);
    Code_Function_Add("date_get_month", F_DateGet<Field::Month>, 1);
    Code_Function_Add("date_get_week", F_DateGet<Field::Week>, 1);
    Code_Function_Add("date_get_day", F_DateGet<Field::Day>, 1);
    Code_Function_Add("date_get_hour", F_DateGet<Field::Hour>, 1);
    Code_Function_Add("date_get_minute", F_DateGet<Field::Minute>, 1);
    Code_Function_Add("date_get_second", F_DateGet<Field::Second>, 1);
    Code_Function_Add("date_get_weekday", F_DateGet<Field::Weekday>, 1);
    Code_Function_Add("date_get_day_of_year", F_DateGet<Field::DayOfYear>, 1);
    Code_Function_Add("date_get_hour_of_year", F_DateGet<Field::HourOfYear>, 1);
    Code_Function_Add("date_get_minute_of_year", F_DateGet<Field::MinuteOfYear>, 1);
    Code_Function_Add("date_get_second_of_year", F_DateGet<Field::SecondOfYear>, 1);
    Code_Function_Add("date_year_span", F_DateYearSpan, 2);
    Code_Function_Add("date_month_span", F_DateMonthSpan, 2);
    Code_Function_Add("date_week_span", F_DateWeekSpan, 2);
    // With equal template numbers the span is returned in days, without scaling.
    Code_Function_Add("date_day_span", F_DateSpan<1, 1>, 2);
    Code_Function_Add("date_hour_span", F_DateSpan<24, 1>, 2);
    Code_Function_Add("date_minute_span", F_DateSpan<1440, 1>, 2);
    Code_Function_Add("date_second_span", F_DateSpan<86400, 1>, 2);
    Code_Function_Add("date_compare_datetime", F_DateCompareDatetime, 2);
    Code_Function_Add("date_compare_date", F_DateCompareDate, 2);
    Code_Function_Add("date_compare_time", F_DateCompareTime, 2);
    Code_Function_Add("date_date_of", F_DateDateOf, 1);
    Code_Function_Add("date_time_of", F_DateTimeOf, 1);
    // The template letter is the strftime conversion: c for date and time, x for the date alone, X
    // for the time alone.
    Code_Function_Add("date_datetime_string", F_DateString<'c'>, 1);
    Code_Function_Add("date_date_string", F_DateString<'x'>, 1);
    Code_Function_Add("date_time_string", F_DateString<'X'>, 1);
    Code_Function_Add("date_days_in_month", F_DateGet<Field::DaysInMonth>, 1);
    Code_Function_Add("date_days_in_year", F_DateGet<Field::DaysInYear>, 1);
    Code_Function_Add("date_leap_year", F_DateGet<Field::LeapYear>, 1);
    Code_Function_Add("date_is_today", F_DateIsToday, 1);
    Code_Function_Add("date_set_timezone", F_DateSetTimezone, 1);
    Code_Function_Add("date_get_timezone", F_DateGetTimezone, 0);
}
