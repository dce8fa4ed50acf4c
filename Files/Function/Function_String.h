// The string built-ins of the maths group: UTF-8 texts whose positions count
// code points from 1.
#pragma once

#include <string>

// Registered by InitMathFunctions, after the maths and array built-ins.
void InitStringFunctions();

// The widest text "string_format" gives (its output area less the zero).
constexpr int StringFormat_MaxLength = 247;

// Walks of a text by code-point position remember one point in the last text
// walked on the thread, holding a share of its block; this lets go of it (the
// block is freed if nothing else holds it).
void String_ForgetWalk();

// The leading decimal number of a text ("[sign]digits[.digits][e[sign]digits]"),
// read in the C locale; 0 when there is none.
double String_LeadingNumber(const std::string& text);
