// The real forms of the arithmetic built-ins that only compare, combine and
// round their reals (min, max, clamp, lerp, round, floor, ceil, abs, sign,
// frac): one body for the built-ins' rows and for compiled game code, which
// works them out in place while the row is still the one registered with
// them. They raise nothing, draw nothing and read no instance, so working
// them out in place leaves nothing undone.
#pragma once

#include <cmath>

#include "Files/Function/Function_Math.h"

class CObjectInstance;

// The first of the largest (smallest) of argc reals, real(i) giving each; 0
// with none.
template <bool Max, typename Real>
inline double Function_Best(int argc, Real real) {
    double best = argc > 0 ? real(0) : 0.0;
    for (int i = 1; i < argc; ++i)
        if (Max ? real(i) > best : real(i) < best) best = real(i);
    return best;
}
template <bool Max>
inline double Function_ExtremeReal(CObjectInstance*, CObjectInstance*, int argc, const double* a) {
    return Function_Best<Max>(argc, [a](int i) { return a[i]; });
}

// clamp and lerp take any count but work only with three (0 otherwise).
inline double Function_ClampReal(CObjectInstance*, CObjectInstance*, int n, const double* a) {
    if (n < 3) return 0.0;
    double x = a[0];
    if (x < a[1]) x = a[1];
    if (a[2] < x) x = a[2];
    return x;
}

inline double Function_LerpReal(CObjectInstance*, CObjectInstance*, int n, const double* a) {
    return n != 3 ? 0.0 : (a[1] - a[0]) * a[2] + a[0];
}

// The rounding forms of one real. round goes through a 32-bit integer and abs
// works in single precision, as their rows always have.
inline double Function_RoundReal(CObjectInstance*, CObjectInstance*, int, const double* a) {
    return Math_RoundInt32(a[0]);
}
inline double Function_FloorReal(CObjectInstance*, CObjectInstance*, int, const double* a) { return std::floor(a[0]); }
inline double Function_CeilReal(CObjectInstance*, CObjectInstance*, int, const double* a) { return std::ceil(a[0]); }
inline double Function_AbsReal(CObjectInstance*, CObjectInstance*, int, const double* a) {
    return std::fabs(static_cast<float>(a[0]));
}
inline double Function_SignReal(CObjectInstance*, CObjectInstance*, int, const double* a) { return Math_Sign(a[0]); }
inline double Function_FracReal(CObjectInstance*, CObjectInstance*, int, const double* a) {
    return a[0] - std::trunc(a[0]);
}
