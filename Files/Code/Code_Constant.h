// Named constants for code compiled at run time and for the engine's own
// readers: the engine's constants, the platform's, then the game's macros.
// Lookups go from the newest entry to the oldest, so a later definition of a
// name hides an earlier one.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_Value.h"

// Two parallel arrays that grow by one entry per definition; nothing is removed
// before Code_Constant_Free.
struct ConstantTable {
    char** names;          // owned managed copies
    ScriptValue* values;   // owned copies
    int32_t count;
};
extern ConstantTable Code_Constants;

// Appends a copy of name and a copy of value.
void Code_Constant_Add(const char* name, const ScriptValue* value);
void Code_Constant_AddReal(const char* name, double value);

// True for a non-empty text of letters, digits and '_' that starts with a letter or '_'.
bool Code_Constant_IsValidName(const char* text);

// Defines one game constant from its texts. The name is trimmed first; an
// invalid one is reported in a message box and gives false. The value text
// (trimmed) becomes a real when the whole of it reads as a number, a string
// without its quotes when it is enclosed in double or single quotes, else a
// string holding the text; no value text at all gives real 0.
bool Code_Constant_Define(const char* nameText, const char* valueText = nullptr);

// Defines the game's constants of the options chunk (Option_ConstantNames and
// Option_ConstantValues) in order; false at the first invalid name.
bool Code_Constant_Prepare();
// The same for a given list of count name and value texts.
bool Code_Constant_Prepare(int count, const char* const* names, const char* const* values);

// Resolves a name for the compiler: a resource name gives the resource's index
// as a real (objects, sprites, legacy sounds, audio assets, backgrounds, paths,
// fonts, timelines, scripts and rooms, in that order), else the newest constant
// of exactly that name gives a copy of its value. On success out (which must
// hold a valid value) is released and receives the result; on failure it is
// left as it was and false is returned.
bool Code_Constant_Lookup(const char* name, ScriptValue* out);

// The value of the newest constant whose name equals name ignoring case, or null.
const ScriptValue* Code_Constant_FindNoCase(const char* name);

// Registers the engine's constants, then the platform's (InitZarnConstants).
void Code_Constant_AddBuiltins();

// Frees every name and value and both arrays.
void Code_Constant_Free();
