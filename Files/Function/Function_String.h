// The string built-ins of the maths group: UTF-8 texts whose positions count
// code points from 1.
#pragma once

// Registered by InitMathFunctions, after the maths and array built-ins.
void InitStringFunctions();

// The widest text "string_format" gives (its output area less the zero).
constexpr int StringFormat_MaxLength = 247;
// The longest text "string_repeat" builds; a longer result is refused.
constexpr long long StringRepeat_MaxBytes = 1LL << 28;
