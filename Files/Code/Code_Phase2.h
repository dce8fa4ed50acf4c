// The second step of compiling code given as text: every name becomes a
// function, a constant or a variable id, every literal a constant value. A name
// is resolved once, when the code compiles.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Phase1.h"
#include "Files/Variable/Variable_Value.h"

enum CodeSymbolKind : int32_t {
    SYMBOL_UNKNOWN_FUNCTION = -1,
    SYMBOL_CONSTANT = 5,
    SYMBOL_FUNCTION = 6,
    SYMBOL_VARIABLE = 7,
    // every other symbol keeps its token's kind
};

struct CodeSymbol {
    int32_t kind;
    int32_t id;         // function id or variable id
    ScriptValue value;  // a constant's value (a string owns its text); real 0 otherwise
    int32_t position;
};

struct CodeSymbolList {
    int32_t count = 0;
    CodeSymbol* symbols = nullptr;
};

// Clears the compile-error flag and resolves every token; false after
// "Unknown function or script: NAME" was recorded.
bool Code_Phase2_Resolve(const CCode* code, const CodeTokenList* tokens, CodeSymbolList* symbols);
// Frees every string constant's text and the array; the list is empty again.
void Code_Phase2_FreeSymbols(CodeSymbolList* symbols);
// A number token's text as a real: decimal with an optional fraction, or "$" hex.
double Code_Phase2_ReadNumber(const char* text);
