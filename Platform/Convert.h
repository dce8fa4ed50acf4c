// Real-to-integer conversions as the x86 instructions do them: a value outside
// the target range, or NaN, gives the lowest integer ("integer indefinite")
// instead of undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Truncation toward zero. Where the instruction is at hand it is the whole
// conversion: array indexes are truncated on every element access, and the
// range test in front of it would be two more compares and branches each time.
inline int32_t Convert_TruncToInt32(double v) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(v));
#else
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
#endif
}
inline int64_t Convert_TruncToInt64(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(v);
}
// Nearest integer, halves to even (the default rounding mode).
inline int32_t Convert_RoundToInt32(double v) {
#if defined(__SSE2__)
    // The instruction rounds in the current mode, as nearbyint does, and gives
    // the lowest integer for NaN and for every value that rounds outside the
    // range: the whole conversion in one instruction, where the test and the
    // library call below cost a bounding box several calls.
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    // Most values are whole already: they need no call into the maths library.
    if (v >= -2147483648.0 && v <= 2147483647.0) {
        const int32_t whole = static_cast<int32_t>(v);
        if (static_cast<double>(whole) == v) return whole;
    }
    double r = std::nearbyint(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(r);
#endif
}
