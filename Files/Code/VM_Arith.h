// Text helpers of the arithmetic instructions, also called by compiled game code.
#pragma once

#include "Platform/MemoryManager.h"

// A new managed copy of text, or null for null.
char* VM_DuplicateString(const char* text);
// The text for one more holder: a managed text block itself with a holder more
// (texts held by values never change, so sharing one is copying it), or a new
// copy of a text that is not a block of its own. Inline: a text is held far
// more often than it is copied, and the hold is one call.
inline char* VM_ShareString(const char* text) {
    auto* block = const_cast<char*>(text);
    if (!block || MemoryManager::Share(block)) return block;
    return VM_DuplicateString(text);
}
// A new managed text holding first then second; a null side gives a copy of the
// other; both null give null. A text longer than the engine's limit
// (String_MaxBytes) is a fatal run-time error; where the error lets the run go
// on (a watch evaluation) the result is a copy of first.
char* VM_ConcatStrings(const char* first, const char* second);
// The same, for callers that report in their own way: a join longer than the
// limit sets tooLong and gives null, and nothing is allocated.
char* VM_ConcatLimited(const char* first, const char* second, bool* tooLong);
