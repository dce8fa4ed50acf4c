// From a bytecode position to a place in the source text: the covering line
// entry, the text of the source line and its line number, honouring "#line "
// markers that name the piece of text a line came from.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Exec.h"

// The entry covering code offset, or null (no table, or the first entry lies beyond).
const VMLineEntry* VM_FindLineEntry(const VMBuffer* lineInfo, int32_t offset);

// The text of the entry's source line (entry positions counted in characters):
// from the line's start up to a carriage return or line feed, the end of the
// text or 255 bytes. "<unknown source line>" without an
// entry. The text lives in one shared buffer, valid until the next call.
const char* VM_GetSourceLine(const VMLineEntry* entry, const char* text);

// The line number of the entry's position (counted in bytes), or -1. After a
// "#line name N" marker the line following it is N of the piece name; *name
// (when given) then receives a malloc'ed copy of the piece's name, which the
// caller frees, and otherwise null.
int VM_GetLineNumber(const VMLineEntry* entry, const char* text, char** name);
