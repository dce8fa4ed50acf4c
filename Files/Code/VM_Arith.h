// Text helpers of the arithmetic instructions, also called by compiled game code.
#pragma once

// A new managed copy of text, or null for null.
char* VM_DuplicateString(const char* text);
// A new managed text holding first then second; a null side gives a copy of the
// other; both null give null.
char* VM_ConcatStrings(const char* first, const char* second);
