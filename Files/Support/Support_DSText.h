// Value records of the data-structure text forms.
#pragma once

#include "Files/Variable/Variable_Value.h"

class CStream;

// The kind word as stored, then by kind: a real's 8 bytes, a string's length
// and bytes, an array's rows; nothing more for any other kind word.
void DS_WriteValue(CStream* stream, const ScriptValue* value);
// One record into value (which the caller owns and frees). False, with value
// freed to the real 0, when the record runs past the end of the bytes or
// declares more than is left. A flagged real comes back plain, so a container
// never comes to own a structure through a text.
bool DS_ReadValue(ScriptValue* value, CStream* stream, bool legacy);
