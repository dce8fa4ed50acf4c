// The maths, type-test, array and string built-ins, and the plain entries that
// compiled game code calls directly. Results are exact to the last bit: the
// trigonometric, distance and direction forms work in single precision, so a
// seeded game repeats itself.
#pragma once

#include <cstdint>

struct ScriptValue;

// Registers every built-in of the group (after the "Math.." caption).
void InitMathFunctions();

// float(1e-5): single-precision results below it in magnitude are 0.
constexpr double Math_SnapLimit = 9.999999747378752e-06;
// Pi rounded to single precision, for every degree/radian conversion.
constexpr double Math_PiSingle = 3.1415927410125732;

// To nearest, ties to even, through a 32-bit integer; INT32_MIN for anything
// outside it ("round" and the position arguments of the string built-ins).
int32_t Math_RoundInt32(double d);

// ---------------------------------------------------------------------------
// Direct entries of compiled game code

// Two generator words w1, w2: ((w2 & 0x7FFFFFFF) * 2^32 + w1) mod |n|, with the
// sign of n. n must not be 0 (0 is answered with 0 and draws nothing).
int64_t Math_RandomInt64(int64_t n);
double Math_Random(double x);
double Math_RandomRange(double a, double b);
int64_t Math_IRandom(int32_t n);
double Math_Abs(double x);
double Math_Sign(double x);
double Math_Cos(double x);
double Math_Mod(double a, double b);
double Math_CompareAbs(double x);
// Copies one of the count values, drawn with Random_Int, into result.
ScriptValue* Math_Choose(ScriptValue* result, int32_t count, ScriptValue* const* values);
float Math_PointDirection(float x1, float y1, float x2, float y2);
float Math_LengthdirX(float len, float dir);
float Math_LengthdirY(float len, float dir);

// The text "string" gives for a value, in a new managed block the caller frees.
char* Math_String(const ScriptValue* value);
// The first code point of a text; 0 for a missing or empty one.
double Math_Ord(const char* text);

// Seeds the generator from the clock; returns the seed as a signed number.
int32_t Math_Randomize();
