// Text helpers and shutdown of the VCL module.
#pragma once

#include <cstdint>

// Rewrites a UTF-8 text in place: '#' becomes a carriage return (13), and a
// backslash right before '#' is replaced by that '#' (so "\#" gives '#').
// Returns the number of code points written; 0 for null. An incomplete
// sequence at the very end is dropped.
int VCL_HashToNewline(char* text);

// Replaces *holder (its old text freed) with a new managed copy of text
// without blanks at both ends; blanks are bytes that, read as signed 8-bit
// numbers, are at most 32 (so also 128 to 255). An all-blank text gives an
// empty text, a null text gives null. text may be *holder itself.
void VCL_Trim(char** holder, const char* text);

// Waits the given number of microseconds as the frame wait does (Timing_Sleep:
// messages are pumped, at most three seconds). Main thread only.
void VCL_Sleep(int64_t microseconds);

// Module shutdown; nothing to release.
void VCL_Free();
