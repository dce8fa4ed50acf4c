/*
 * Implements the random, rounding, trigonometric, vector, type-test and array built-ins, along
 * with the Math_ functions other code calls directly. A body that works on plain reals is wrapped
 * twice: Reals reads script values for it, and RealOf exposes it to callers that already hold
 * reals, so both routes compute the same result. MathEntries joins names, handlers, argument
 * counts and real forms, and InitMathFunctions registers them. Random calls share one generator,
 * so the number and order of draws are part of their behaviour. Much of the geometry narrows to
 * float at fixed points, and moving such a cast changes results.
 */
#include "Files/Function/Function_Math.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Function/Function_MathForms.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Function/Function_String.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Variable/Variable_Value.h"

namespace {

// Arguments are read by position as reals; other kinds give their number (or
// 0), never their payload bits.
double Arg(const ScriptValue* args, int i) { return ScriptValue_AsReal(args[i]); }
// The narrowing is part of the result: 0.1 continues as about 0.10000000149.
float ArgF(const ScriptValue* args, int i) { return static_cast<float>(Arg(args, i)); }

void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}

// A value closer to zero than Math_SnapLimit becomes exactly 0, so a script comparing with 0 does
// not meet rounding residue. NaN fails the comparison and passes through.
double Snap(float s) { return std::fabs(static_cast<double>(s)) < Math_SnapLimit ? 0.0 : static_cast<double>(s); }

float DegreesToRadians(float degrees) {
    // Works in double and rounds to float once, at the end; rounding between the steps could
    // change the last bit.
    return static_cast<float>(static_cast<double>(degrees) * Math_PiSingle / 180.0);
}
float RadiansToDegrees(float radians) {
    return static_cast<float>(static_cast<double>(radians) * 180.0 / Math_PiSingle);
}

// Toward zero into 64 bits, saturating; NaN gives 0.
int64_t TruncInt64(double d) {
    // NaN has to be caught first: it fails both comparisons below, and casting it is undefined.
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63, which is already one too large, so >= catches every double above
    // the range.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// The drawn index through a float, floored and kept below count.
int ChooseIndex(int count) {
    // The float step can round an index up to count: for count = 33554432 the index 33554431
    // becomes 33554432, and the clamp brings it back to 33554431.
    int index = static_cast<int>(std::floor(static_cast<float>(Random_Int(count))));
    return index > count - 1 ? count - 1 : index;
}


// ---------------------------------------------------------------------------
// Built-ins of a fixed number of reals: one body over the reals, read from the
// values by the row's function and taken as they are by its real form.

template <double (*Body)(const double*), int N>
void Reals(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    // argc is not consulted, so a row using this handler must register exactly N arguments.
    double reals[N];
    for (int i = 0; i < N; ++i) reals[i] = Arg(a, i);
    SetReal(r, Body(reals));
}
// The caller's array must hold as many reals as Body reads; nothing here checks it.
template <double (*Body)(const double*)>
double RealOf(CObjectInstance*, CObjectInstance*, int, const double* a) {
    return Body(a);
}

float F32(const double* a, int i) { return static_cast<float>(a[i]); }

// ---------------------------------------------------------------------------
// Random

double Random(const double* a) { return Math_Random(a[0]); }
double RandomRange(const double* a) { return Math_RandomRange(a[0], a[1]); }
double IRandom(const double* a) {
    const double x = a[0];
    // Going one further from zero makes the bound itself reachable: 5 gives n = 6 and draws 0 to
    // 5, -5 gives n = -6 and draws 0 down to -5. A fraction is dropped, so 2.7 gives n = 3 and
    // draws 0 to 2.
    const int64_t n = TruncInt64(x < 0 ? x - 1.0 : x + 1.0);
    return static_cast<double>(Math_RandomInt64(n));
}
double IRandomRange(const double* a) {
    const double x = a[0], y = a[1];
    // The two ends may come in either order. For 7 and 3, lo is 3 and n is 5, giving 3 to 7 with
    // both ends included.
    const int64_t lo = TruncInt64(std::fmin(x, y));
    const int64_t n = TruncInt64(std::fabs(y - x) + 1.0);
    // Wrapping addition: saturated ends of huge ranges must not overflow.
    const uint64_t sum = static_cast<uint64_t>(lo) + static_cast<uint64_t>(Math_RandomInt64(n));
    return static_cast<double>(static_cast<int64_t>(sum));
}
void F_RandomSetSeed(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    // Going through 64 bits keeps the low 32 bits of any whole number, so -1 becomes 4294967295
    // and 4294967297 becomes 1. A direct cast of a negative real to an unsigned type would be
    // undefined.
    Random_SetSeed(static_cast<uint32_t>(static_cast<uint64_t>(TruncInt64(Arg(a, 0)))));
    SetReal(r, 0.0);
}
void F_RandomGetSeed(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(r, static_cast<double>(Random_GetSeed()));
}
void F_Randomize(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { SetReal(r, Math_Randomize()); }

// ---------------------------------------------------------------------------
// Rounding and elementary functions

// round, floor, ceil, abs, sign and frac: the row reads its real, and the body
// is the real form compiled game code works out in place.
template <RealBuiltinProc Body>
void FromOne(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const double x = Arg(a, 0);
    // The instances are passed as null and the single real by address, so Body must not use the
    // instances or read past the first element.
    SetReal(r, Body(nullptr, nullptr, 1, &x));
}
void F_Sqrt(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const double x = Arg(a, 0);
    // NaN is not below 0 and goes on to std::sqrt, which returns NaN without an error.
    if (x < 0) {
        Code_Error_Runtime("Cannot apply sqrt to negative number.", false);
        SetReal(r, 0.0);
        return;
    }
    SetReal(r, std::sqrt(x));
}
double Sqr(const double* a) { return a[0] * a[0]; }
double Exp(const double* a) { return std::exp(a[0]); }
// No script error here, unlike sqrt: 0 gives minus infinity and a negative number gives NaN.
double Ln(const double* a) { return std::log(a[0]); }
double Log2(const double* a) { return std::log(a[0]) / std::log(2.0); }
double Log10(const double* a) { return std::log10(a[0]); }
// The base comes first: logn(2, 8) is log(8) / log(2), about 3.
double Logn(const double* a) { return std::log(a[1]) / std::log(a[0]); }
double Power(const double* a) { return std::pow(a[0], a[1]); }
// Stays in double throughout, unlike DegreesToRadians, though with the same Math_PiSingle.
double DegToRad(const double* a) { return a[0] * Math_PiSingle / 180.0; }
double RadToDeg(const double* a) { return a[0] * 180.0 / Math_PiSingle; }

// ---------------------------------------------------------------------------
// Trigonometry: single precision with the snap

template <double (*Function)(double)>
double Radians(const double* a) {
    // The argument is narrowed first, the function runs in double, and its result is narrowed
    // before the snap.
    return Snap(static_cast<float>(Function(F32(a, 0))));
}
template <double (*Function)(double)>
double Degrees(const double* a) {
    // The angle in radians is itself a float, so its rounding carries into the result; the snap
    // removes what this leaves near zero.
    return Snap(static_cast<float>(Function(DegreesToRadians(F32(a, 0)))));
}

// Plain functions with one signature, because the std names are overloaded. As template arguments
// they also let Inverse compare Function with ASin to pick its message.
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }

// arcsin and arccos: float(x) outside [-1, 1] is an error giving 0.
template <double (*Function)(double), bool InDegrees>
void Inverse(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const float x = ArgF(a, 0);
    // The test sees the float: 1.00000001 narrows to 1 and is accepted. NaN fails both comparisons
    // and comes out as NaN without an error.
    if (x < -1.0f || x > 1.0f) {
        Code_Error_Runtime(Function == ASin ? "Error in function arcsin()." : "Error in function arccos().", false);
        SetReal(r, 0.0);
        return;
    }
    float s = static_cast<float>(Function(x));
    // Degrees are made before the snap, so the limit applies to the value the script sees.
    if (InDegrees) s = RadiansToDegrees(s);
    SetReal(r, Snap(s));
}

double ArcTan(const double* a) { return Snap(static_cast<float>(std::atan(F32(a, 0)))); }
double DArcTan(const double* a) { return Snap(RadiansToDegrees(static_cast<float>(std::atan(F32(a, 0))))); }
// The vertical part comes first, as in std::atan2: arctan2(1, 0) is about 1.5708.
double ArcTan2(const double* a) { return Snap(static_cast<float>(std::atan2(F32(a, 0), F32(a, 1)))); }
double DArcTan2(const double* a) {
    return Snap(RadiansToDegrees(static_cast<float>(std::atan2(F32(a, 0), F32(a, 1)))));
}

// ---------------------------------------------------------------------------
// Aggregates, interpolation and vectors

template <bool Max>
void Extreme(ScriptValue* r, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* a) {
    // The arguments are checked before any is compared, so one wrong kind anywhere gives the error
    // and 0. Only the plain real kind passes; integer kinds are refused too.
    for (int i = 0; i < argc; ++i) {
        if (a[i].kind != VALUE_REAL) {
            Code_Error_Runtime(Max ? "Error max(): illegal argument; strings not permitted"
                                   : "Error min(): illegal argument; strings not permitted",
                               false);
            SetReal(r, 0.0);
            return;
        }
    }
    SetReal(r, Function_Best<Max>(argc, [a](int i) { return a[i].real; }));
}

void F_Mean(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += Arg(a, i);
    // The guard avoids 0 / 0 when called without arguments.
    SetReal(r, n > 0 ? sum / n : 0.0);
}

void F_Median(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (n <= 0) {
        SetReal(r, 0.0);
        return;
    }
    // Selection by repeated minimum, each one taken out by overwriting it with
    // 2147483647; the wanted one is number n / 2 (the upper of two middles).
    double* work = new double[static_cast<size_t>(n)];
    for (int i = 0; i < n; ++i) work[i] = Arg(a, i);
    double wanted = 0.0;
    // Runs n / 2 + 1 times, and the last minimum found is the answer. For 4, 1, 3, 2 the passes
    // take 1, 2 and then 3, so the median is 3.
    for (int i = 0; i <= n / 2; ++i) {
        int smallest = 0;
        // The strict comparison takes the first of equal values and leaves the others for later
        // passes, so duplicates count separately: 5, 5, 1 gives 1, then 5.
        for (int j = 1; j < n; ++j)
            if (work[j] < work[smallest]) smallest = j;
        wanted = work[smallest];
        work[smallest] = 2147483647.0;
    }
    delete[] work;
    SetReal(r, wanted);
}

void F_Choose(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (n <= 0) {
        SetReal(r, 0.0);
        return;
    }
    const int index = ChooseIndex(n);
    ScriptValue_Free(r);
    // The freed result is made a plain undefined value, so the assignment finds no stale payload.
    // The chosen argument keeps its kind, so texts and arrays can be chosen too.
    r->i64 = 0;
    r->kind = VALUE_UNDEFINED;
    ScriptValue_Assign(r, &a[index]);
}
// Draws through the same ChooseIndex as F_Choose, so with the same generator state both forms pick
// the same position.
double ChooseReal(CObjectInstance*, CObjectInstance*, int n, const double* a) {
    return n <= 0 ? 0.0 : a[ChooseIndex(n)];
}

// clamp and lerp: one body for the row and the real form, which the game's
// stick and blend code calls several times a step.
template <RealBuiltinProc Body>
void FromThree(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    // With fewer than three arguments nothing is read and zeros are passed, but Body still gets
    // the real count and can tell the difference.
    double reals[3] = {0.0, 0.0, 0.0};
    if (n >= 3)
        for (int i = 0; i < 3; ++i) reals[i] = Arg(a, i);
    SetReal(r, Body(nullptr, nullptr, n, reals));
}

double PointDistance(const double* a) {
    // The coordinates are narrowed before the subtraction, which then runs in double; the sum of
    // squares is narrowed again before the root. From (0, 0) to (3, 4) this gives 5.
    const double dx = static_cast<double>(F32(a, 2)) - F32(a, 0);
    const double dy = static_cast<double>(F32(a, 3)) - F32(a, 1);
    const float d2 = static_cast<float>(dx * dx + dy * dy);
    return static_cast<float>(std::sqrt(static_cast<double>(d2)));
}

double PointDistance3D(const double* a) {
    // The first point takes arguments 0 to 2 and the second 3 to 5, hence the step of three.
    const double dx = static_cast<double>(F32(a, 3)) - F32(a, 0);
    const double dy = static_cast<double>(F32(a, 4)) - F32(a, 1);
    const double dz = static_cast<double>(F32(a, 5)) - F32(a, 2);
    const float d2 = static_cast<float>(dx * dx + dy * dy + dz * dz);
    return static_cast<float>(std::sqrt(static_cast<double>(d2)));
}

double PointDirection(const double* a) { return Math_PointDirection(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3)); }
double LengthdirX(const double* a) { return Math_LengthdirX(F32(a, 0), F32(a, 1)); }
double LengthdirY(const double* a) { return Math_LengthdirY(F32(a, 0), F32(a, 1)); }

// The first vector is arguments 0 and 1, the second 2 and 3: dot_product(1, 2, 3, 4) is 1 * 3 + 2
// * 4 = 11.
double DotProduct(const double* a) { return a[0] * a[2] + a[1] * a[3]; }
double DotProduct3D(const double* a) { return a[0] * a[3] + a[1] * a[4] + a[2] * a[5]; }

// |v| in single precision: float(sqrt(float(sum of squares))).
double LengthF(const float* v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
    return static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sum))));
}

template <int N>
void Normalised(ScriptValue* r, ScriptValue* a) {
    float u[N], v[N];
    double dot = 0.0;
    for (int i = 0; i < N; ++i) {
        u[i] = ArgF(a, i);
        // The second vector starts at argument N, so N = 2 reads arguments 2 and 3.
        v[i] = ArgF(a, N + i);
        dot += static_cast<double>(u[i]) * v[i];
    }
    // For (3, 4) and (4, 3) this is 24 / (5 * 5) = 0.96. A zero vector makes it 0 / 0, which is
    // NaN, with no script error.
    SetReal(r, dot / (LengthF(v, N) * LengthF(u, N)));
}
void F_DotNormalised(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) { Normalised<2>(r, a); }
void F_DotNormalised3D(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) { Normalised<3>(r, a); }

// ((d mod 360) + 540) mod 360, each step rounded to float. Between -360 and
// 360, d mod 360 is d and the sum lies in [180, 900], so the second mod is at
// most two subtractions of 360, both exact in float as fmod is: the result is
// the same to the bit without the library calls, which the game code makes
// several times a step for every instance that steers. An angle of a few
// turns (an image_angle that has spun on) comes into that range by whole
// turns: each step is exact in float, as below 2^24 360 is a whole number of
// the angle's units, and only the sign of a zero can differ from fmod's,
// which adding 540 does not keep. Anything else (NaN, infinities, larger
// angles) takes fmod.
constexpr float FoldTurns = 360.0f * 16;

// For 800 the loop leaves 80, adding 540 gives 620, and the result is 260. For -350 the sum is 190
// and is returned as it is.
float FoldAngle(float d) {
    // The limit of 16 turns keeps this loop to at most 15 subtractions.
    if (d >= 360.0f && d < FoldTurns)
        while (d >= 360.0f) d -= 360.0f;
    else if (d <= -360.0f && d > -FoldTurns)
        while (d <= -360.0f) d += 360.0f;
    if (d > -360.0f && d < 360.0f) {
        const float t = static_cast<float>(static_cast<double>(d) + 540.0);
        // Taking 720 off in one step replaces two steps of 360: 350 gives 890 and then 170.
        if (t >= 720.0f) return t - 720.0f;
        if (t >= 360.0f) return t - 360.0f;
        return t;
    }
    const float m = static_cast<float>(std::fmod(static_cast<double>(d), 360.0));
    return static_cast<float>(std::fmod(static_cast<double>(static_cast<float>(m + 540.0)), 360.0));
}

constexpr const char* AngleDifferenceMessage = "angle_difference: illegal argument or argument count";

double AngleDifference(double from, double to) {
    // Both angles are narrowed before subtracting and the difference once more after, so the
    // folding starts from a float.
    const float d = static_cast<float>(static_cast<double>(static_cast<float>(from)) -
                                       static_cast<double>(static_cast<float>(to)));
    // The folded angle lies from 0 up to but not including 360, so the result runs from -180 up to
    // but not including 180. For 350 and 10 the difference 340 folds to 160 and gives -20; a half
    // turn either way gives -180.
    return static_cast<double>(FoldAngle(d)) - 180.0;
}
void F_AngleDifference(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    // Tests the count first, so the arguments are not touched when there are too few. After the
    // error the result is left as the caller prepared it.
    if (n != 2 || a[0].kind != VALUE_REAL || a[1].kind != VALUE_REAL) {
        Code_Error_Runtime(AngleDifferenceMessage, true);
        return;
    }
    SetReal(r, AngleDifference(a[0].real, a[1].real));
}
// The result the error leaves is the one made for the call: 0.
double AngleDifferenceReal(CObjectInstance*, CObjectInstance*, int n, const double* a) {
    if (n != 2) {
        Code_Error_Runtime(AngleDifferenceMessage, true);
        return 0.0;
    }
    return AngleDifference(a[0], a[1]);
}

void F_MathSetEpsilon(ScriptValue*, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    // A wrong count or kind is ignored without an error; only a real outside the range is
    // reported.
    if (n != 1 || a[0].kind != VALUE_REAL) return;
    const double e = a[0].real;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well. 0
    // is allowed, 1 is not.
    if (!(e >= 0.0 && e < 1.0)) {
        Code_Error_Runtime("math_set_epsilon :: value should be between 0 and 1", true);
        return;
    }
    MathEpsilon = e;
}

// ---------------------------------------------------------------------------
// Type tests: the whole kind word, so a flagged real is no real

template <uint32_t Kind>
void IsKind(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    SetReal(r, a[0].kind == Kind ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------
// Arrays

bool IsArray(int argc, int wanted, const ScriptValue* a) {
    // The order matters: the count guards the read of a[0], and the kind must be an array before
    // arr means anything.
    return argc == wanted && a[0].kind == VALUE_ARRAY && a[0].arr != nullptr;
}

// The packed element index, or false when row and column do not pack into one.
bool Pack(int64_t row, int64_t column, int32_t* index) {
    // Computed in 64 bits so that 32-bit rows and columns do not overflow before the range test. A
    // column as large as ArrayColumns runs into the next row: (0, ArrayColumns) packs to the same
    // index as (1, 0).
    const int64_t packed = row * ArrayColumns + column;
    // The smallest 32-bit value is refused along with what lies below it.
    if (packed <= std::numeric_limits<int32_t>::min() || packed > std::numeric_limits<int32_t>::max()) return false;
    *index = static_cast<int32_t>(packed);
    return true;
}

void GetElement(ScriptValue* r, ScriptValue* array, int64_t row, int64_t column) {
    int32_t index;
    // An index that does not pack reads as 0.
    if (!Pack(row, column, &index)) {
        SetReal(r, 0.0);
        return;
    }
    ScriptValue_Free(r);
    // The result becomes a real 0 before the lookup, so it is a valid value even if the lookup
    // writes nothing to it.
    r->i64 = 0;
    r->kind = VALUE_REAL;
    ScriptValue_GetElement(r, array, index);
}

void SetElement(ScriptValue* array, int64_t row, int64_t column, const ScriptValue* v) {
    int32_t index;
    // A write whose index does not pack is dropped without an error.
    if (Pack(row, column, &index)) ScriptValue_SetElement(array, v, index);
}

void CopyInto(ScriptValue* r, const ScriptValue* v) {
    ScriptValue_Free(r);
    // Reset to a real 0 after the free, so the assignment starts from a value that owns nothing.
    r->i64 = 0;
    r->kind = VALUE_REAL;
    ScriptValue_Assign(r, v);
}

void F_ArrayLength1D(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    int32_t length = 0;
    // This is the length of row 0; an array without rows, or a value that is no array, gives 0.
    if (IsArray(n, 1, a) && a[0].arr->rows > 0) length = a[0].arr->rowsTable[0].length;
    SetReal(r, length);
}
void F_ArrayLength2D(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    int32_t length = 0;
    if (IsArray(n, 2, a) && a[1].kind == VALUE_REAL) {
        const int32_t row = Argument_GetInt32(a, 1);
        // The row is tested against the table before it is used as an index; a negative or too
        // large one gives a length of 0.
        if (row >= 0 && row < a[0].arr->rows) length = a[0].arr->rowsTable[row].length;
    }
    SetReal(r, length);
}
void F_ArrayHeight2D(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    SetReal(r, IsArray(n, 1, a) ? a[0].arr->rows : 0);
}
void F_ArrayGet(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    // With a wrong count or no array the result stays as the caller prepared it. A one-dimensional
    // element lives in row 0.
    if (IsArray(n, 2, a)) GetElement(r, &a[0], 0, Argument_GetInt32(a, 1));
}
void F_ArraySet(ScriptValue*, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (IsArray(n, 3, a)) SetElement(&a[0], 0, Argument_GetInt32(a, 1), &a[2]);
}
void F_ArraySetPre(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (!IsArray(n, 3, a)) return;
    // Stores first and then returns the new value: writing 5 over 3 gives 5.
    SetElement(&a[0], 0, Argument_GetInt32(a, 1), &a[2]);
    CopyInto(r, &a[2]);
}
void F_ArraySetPost(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (n < 3) return;  // no element to name
    const int32_t column = Argument_GetInt32(a, 1);
    // The old element must be fetched before the store, since that is what this form returns:
    // writing 5 over 3 gives 3.
    GetElement(r, &a[0], 0, column);
    SetElement(&a[0], 0, column, &a[2]);
}
void F_ArrayGet2D(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (IsArray(n, 3, a)) GetElement(r, &a[0], Argument_GetInt32(a, 1), Argument_GetInt32(a, 2));
}
void F_ArraySet2D(ScriptValue*, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (IsArray(n, 4, a)) SetElement(&a[0], Argument_GetInt32(a, 1), Argument_GetInt32(a, 2), &a[3]);
}
void F_ArraySet2DPre(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (!IsArray(n, 4, a)) return;
    SetElement(&a[0], Argument_GetInt32(a, 1), Argument_GetInt32(a, 2), &a[3]);
    // Returns the value from the argument, not from the array, so it comes back even when the
    // index did not pack and nothing was stored.
    CopyInto(r, &a[3]);
}
void F_ArraySet2DPost(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (!IsArray(n, 4, a)) return;
    const int32_t row = Argument_GetInt32(a, 1), column = Argument_GetInt32(a, 2);
    // Read before write, as in the one-dimensional form; the other order would return the new
    // value.
    GetElement(r, &a[0], row, column);
    SetElement(&a[0], row, column, &a[3]);
}

// A row gives the name, the handler for script values, the argument count and, where there is one,
// the form on plain reals. The N in Reals must equal the count beside it. Rows with -1 use
// handlers that look at argc themselves. Where both forms exist they must agree, since the same
// script function can be reached through either.
const BuiltinRow MathEntries[] = {
    {"random", Reals<Random, 1>, 1, RealOf<Random>},
    {"random_range", Reals<RandomRange, 2>, 2, RealOf<RandomRange>},
    {"irandom", Reals<IRandom, 1>, 1, RealOf<IRandom>},
    {"irandom_range", Reals<IRandomRange, 2>, 2, RealOf<IRandomRange>},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"abs", FromOne<Function_AbsReal>, 1, Function_AbsReal},
    {"round", FromOne<Function_RoundReal>, 1, Function_RoundReal},
    {"floor", FromOne<Function_FloorReal>, 1, Function_FloorReal},
    {"ceil", FromOne<Function_CeilReal>, 1, Function_CeilReal},
    {"sign", FromOne<Function_SignReal>, 1, Function_SignReal},
    {"frac", FromOne<Function_FracReal>, 1, Function_FracReal},
    {"sqrt", F_Sqrt, 1},
    {"sqr", Reals<Sqr, 1>, 1, RealOf<Sqr>},
    {"exp", Reals<Exp, 1>, 1, RealOf<Exp>},
    {"ln", Reals<Ln, 1>, 1, RealOf<Ln>},
    {"log2", Reals<Log2, 1>, 1, RealOf<Log2>},
    {"log10", Reals<Log10, 1>, 1, RealOf<Log10>},
    {"logn", Reals<Logn, 2>, 2, RealOf<Logn>},
    {"power", Reals<Power, 2>, 2, RealOf<Power>},
    {"degtorad", Reals<DegToRad, 1>, 1, RealOf<DegToRad>},
    {"radtodeg", Reals<RadToDeg, 1>, 1, RealOf<RadToDeg>},
    {"sin", Reals<Radians<Sin>, 1>, 1, RealOf<Radians<Sin>>},
    {"cos", Reals<Radians<Cos>, 1>, 1, RealOf<Radians<Cos>>},
    {"tan", Reals<Radians<Tan>, 1>, 1, RealOf<Radians<Tan>>},
    {"dsin", Reals<Degrees<Sin>, 1>, 1, RealOf<Degrees<Sin>>},
    {"dcos", Reals<Degrees<Cos>, 1>, 1, RealOf<Degrees<Cos>>},
    {"dtan", Reals<Degrees<Tan>, 1>, 1, RealOf<Degrees<Tan>>},
    {"arcsin", Inverse<ASin, false>, 1},
    {"arccos", Inverse<ACos, false>, 1},
    {"darcsin", Inverse<ASin, true>, 1},
    {"darccos", Inverse<ACos, true>, 1},
    {"arctan", Reals<ArcTan, 1>, 1, RealOf<ArcTan>},
    {"darctan", Reals<DArcTan, 1>, 1, RealOf<DArcTan>},
    {"arctan2", Reals<ArcTan2, 2>, 2, RealOf<ArcTan2>},
    {"darctan2", Reals<DArcTan2, 2>, 2, RealOf<DArcTan2>},
    {"min", Extreme<false>, -1, Function_ExtremeReal<false>},
    {"max", Extreme<true>, -1, Function_ExtremeReal<true>},
    {"min3", Extreme<false>, 3, Function_ExtremeReal<false>},
    {"max3", Extreme<true>, 3, Function_ExtremeReal<true>},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"choose", F_Choose, -1, ChooseReal},
    {"clamp", FromThree<Function_ClampReal>, -1, Function_ClampReal},
    {"lerp", FromThree<Function_LerpReal>, -1, Function_LerpReal},
    {"point_distance", Reals<PointDistance, 4>, 4, RealOf<PointDistance>},
    {"point_distance_3d", Reals<PointDistance3D, 6>, 6, RealOf<PointDistance3D>},
    {"point_direction", Reals<PointDirection, 4>, 4, RealOf<PointDirection>},
    {"lengthdir_x", Reals<LengthdirX, 2>, 2, RealOf<LengthdirX>},
    {"lengthdir_y", Reals<LengthdirY, 2>, 2, RealOf<LengthdirY>},
    {"dot_product", Reals<DotProduct, 4>, 4, RealOf<DotProduct>},
    {"dot_product_3d", Reals<DotProduct3D, 6>, 6, RealOf<DotProduct3D>},
    {"dot_product_normalised", F_DotNormalised, 4},
    {"dot_product_3d_normalised", F_DotNormalised3D, 6},
    {"angle_difference", F_AngleDifference, -1, AngleDifferenceReal},
    {"math_set_epsilon", F_MathSetEpsilon, -1},
    // Type tests and arrays
    {"is_real", IsKind<VALUE_REAL>, 1},
    {"is_string", IsKind<VALUE_STRING>, 1},
    {"is_array", IsKind<VALUE_ARRAY>, 1},
    {"is_int64", IsKind<VALUE_INT64>, 1},
    {"is_int32", IsKind<VALUE_INT32>, 1},
    {"is_undefined", IsKind<VALUE_UNDEFINED>, 1},
    {"is_ptr", IsKind<VALUE_PTR>, 1},
    {"is_vec3", IsKind<VALUE_VEC>, 1},
    {"is_vec4", IsKind<VALUE_VEC>, 1},
    {"is_matrix", IsKind<VALUE_MATRIX>, 1},
    {"array_length_1d", F_ArrayLength1D, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 3},
    {"array_set_2D", F_ArraySet2D, 4},
    {"array_set_2D_pre", F_ArraySet2DPre, 4},
    {"array_set_2D_post", F_ArraySet2DPost, 4},
};

}  // namespace

// ---------------------------------------------------------------------------
// Direct entries

int64_t Math_RandomInt64(int64_t n) {
    // Prevents a division by zero below, and returns before anything is drawn from the generator.
    if (n == 0) return 0;
    // Two separate statements fix the order of the draws; inside one expression the order would be
    // unspecified and the halves could swap.
    const uint32_t w1 = Random_Next();
    const uint32_t w2 = Random_Next();
    // The second draw forms the upper half without its top bit, so v stays below 2^63 and the
    // remainder fits a signed 64-bit number.
    const uint64_t v = (static_cast<uint64_t>(w2 & 0x7FFFFFFFu) << 32) + w1;
    // The magnitude is taken in unsigned arithmetic because negating the smallest int64 would
    // overflow. For n = -6, m is 6 and the results run from 0 to -5.
    const uint64_t m = n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const int64_t remainder = static_cast<int64_t>(v % m);
    return n < 0 ? -remainder : remainder;
}

int32_t Math_RoundInt32(double d) {
    // The negated form also catches NaN, which gives the smallest int32 like any number out of
    // range.
    if (!(d > -2147483648.5 && d < 2147483647.5)) return std::numeric_limits<int32_t>::min();
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(d);
    // Matters under another rounding mode: rounding upward would turn 2147483647.2 into
    // 2147483648, which does not fit.
    if (r < -2147483648.0 || r > 2147483647.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

double Math_Random(double x) { return x * Random_Real(1.0); }

// Works for ends in either order: 7 and 3 start at 3 and span 4.
double Math_RandomRange(double a, double b) { return std::fmin(a, b) + Random_Real(1.0) * std::fabs(b - a); }

int64_t Math_IRandom(int32_t n) {
    // Widened to 64 bits before the step, so the largest and smallest int32 do not overflow. 5
    // draws 0 to 5, -5 draws 0 down to -5.
    return n >= 0 ? Math_RandomInt64(static_cast<int64_t>(n) + 1) : Math_RandomInt64(static_cast<int64_t>(n) - 1);
}

double Math_Abs(double x) { return std::fabs(x); }

double Math_Sign(double x) {
    if (x > 0) return 1.0;
    if (x == 0) return 0.0;
    return -1.0;  // negative, or not a number
}

double Math_Cos(double x) {
    const double c = std::cos(x);
    // Snaps in double without narrowing, unlike the script's cos, so the two can differ in the
    // last digits.
    return std::fabs(c) < Math_SnapLimit ? 0.0 : c;
}

double Math_Mod(double a, double b) { return std::fmod(a, b); }

double Math_CompareAbs(double x) { return std::fabs(x); }

ScriptValue* Math_Choose(ScriptValue* result, int32_t count, ScriptValue* const* values) {
    // With nothing to choose from, the result is untouched and no random number is drawn.
    if (count < 1) return result;
    ScriptValue_Assign(result, values[ChooseIndex(count)]);
    return result;
}

float Math_PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = static_cast<float>(static_cast<double>(x2) - x1);
    const float dy = static_cast<float>(static_cast<double>(y2) - y1);
    // Vertical directions are answered exactly, without a detour through pi; two equal points give
    // 0. A target with a larger y lies at 270, because y grows downward.
    if (dx == 0.0f) {
        if (dy > 0) return 270.0f;
        if (dy < 0) return 90.0f;
        return 0.0f;
    }
    const float a = RadiansToDegrees(static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx))));
    // Flips the sign to match that downward y and brings the angle into 0 to 360: an offset of (1,
    // -1) has a = -45 and gives 45, while (1, 1) has a = 45 and gives 315.
    if (a <= 0) return -a;
    return static_cast<float>(360.0 - a);
}

namespace {

// A value just beyond an integer in magnitude comes back to it.
float LengthdirSnap(float v) {
    float whole;
    // modf cuts toward zero and the fraction keeps the sign, so 3.00005 gives 3 and -3.00005 gives
    // -3, but 2.99995 has a fraction near 1 and stays.
    const float fraction = std::modf(v, &whole);
    if (std::fabs(fraction) < 9.999999747378752e-05) return whole;
    return v;
}

}  // namespace

// The cosine or sine of the angle asked for last, kept with the angle's bits:
// a direction is taken apart into both lengths, mostly for the same angle
// again (a pair of lengths, a probe walking along one direction), and the
// library's cosine and sine cost more than all the rest of a length. The
// value is the function's own, so keeping it changes no result.
template <double (*Function)(double)>
double OfLastAngle(float r) {
    // Per thread, so no thread can pair its angle with a value another one is writing. Sine and
    // cosine are separate instantiations and each keeps its own set.
    thread_local bool held = false;
    thread_local uint32_t angle = 0;
    thread_local double value = 0;
    uint32_t bits;
    // Comparing bits lets a NaN angle match itself and keeps 0 and -0 apart, whose sines differ in
    // sign.
    std::memcpy(&bits, &r, sizeof bits);
    // Without held, a first request for angle 0 would match the initial zero bits and return 0,
    // although the cosine of 0 is 1.
    if (!held || bits != angle) {
        value = Function(static_cast<double>(r));
        angle = bits;
        held = true;
    }
    return value;
}

float Math_LengthdirX(float len, float dir) {
    const float r = DegreesToRadians(dir);
    // The cosine is narrowed to float, multiplied in double and narrowed again, and only then
    // snapped; a length of 10 at 60 degrees gives 5.
    return LengthdirSnap(static_cast<float>(static_cast<float>(OfLastAngle<Cos>(r)) * static_cast<double>(len)));
}

float Math_LengthdirY(float len, float dir) {
    const float r = DegreesToRadians(dir);
    // Negated because y grows downward: a length of 10 at 90 degrees gives -10.
    return LengthdirSnap(-static_cast<float>(static_cast<float>(OfLastAngle<Sin>(r)) * static_cast<double>(len)));
}

int32_t Math_Randomize() {
    const uint64_t t = static_cast<uint64_t>(Timing_GetTime() + Timing_GetStartReading());
    const uint32_t lo = static_cast<uint32_t>(t), hi = static_cast<uint32_t>(t >> 32);
    // Folds both halves of the clock value together and mixes the lower half's two 16-bit parts
    // into each other, so that fast-changing low bits also reach the top of the seed.
    const uint32_t seed = (hi + lo) ^ ((lo >> 16) & 0xFFFFu) ^ (lo << 16);
    Random_SetSeed(seed);
    // A seed above 2147483647 is returned as a negative number. Passing that number to
    // random_set_seed restores the same 32 bits: 4294967295 comes back as -1 and converts to
    // 4294967295 again.
    return static_cast<int32_t>(seed);
}

void InitMathFunctions() {
    Function_AddRows(MathEntries, BuiltinGroup::DataOnly);
    // The string built-ins are registered from here, directly after the math rows, so whoever
    // calls this function needs no separate call for them.
    InitStringFunctions();
}
