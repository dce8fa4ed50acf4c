/*
 * Turns the token list into a symbol list of the same order, one symbol per token, so the parser
 * can look ahead by plain index. A name directly before "(" must be a known function; any other
 * name is tried as a constant and otherwise becomes a variable id. Literals become constants, and
 * the remaining tokens keep their kind and position. The result owns its values and array until
 * Code_Phase2_FreeSymbols, which also fits a list left partly filled by an error.
 */
#include "Files/Code/Code_Phase2.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

double Code_Phase2_ReadNumber(const char* text) {
    if (!text) return 0.0;
    if (*text != '$') {
        // Digits with at most one point: the nearest double, so that the literal
        // 0.3 is the same number as the result of reading "0.3" anywhere else
        // (summing digit times 0.1, 0.01, ... drifts off it).
        return std::strtod(text, nullptr);
    }
    // Any character outside 0-9 and a-f is taken as an upper-case hex digit, so the text must hold
    // nothing else after the "$". "$1F" goes 0, 1, then 1 * 16 + 15 = 31; a lone "$" gives 0.
    double sum = 0.0;
    for (const char* p = text + 1; *p; ++p) {
        char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
        sum = sum * 16.0 + digit;
    }
    return sum;
}

bool Code_Phase2_Resolve(const CCode* code, const CodeTokenList* tokens, CodeSymbolList* symbols) {
    g_WatchError = false;
    // A name resolves the same way wherever it stands in one text: each is
    // looked up once (the constant and resource tables are searched in order).
    struct Names : std::unordered_map<std::string_view, CodeSymbol> {
        // Runs on both ways out of the function, so string values kept in the map are released
        // after an unknown function too.
        ~Names() {
            for (auto& entry : *this) ScriptValue_Free(&entry.second.value);
        }
    } names;
    Code_Phase2_FreeSymbols(symbols);
    symbols->symbols =
        static_cast<CodeSymbol*>(MemMgr_Alloc(static_cast<size_t>(tokens->count > 0 ? tokens->count : 1) * sizeof(CodeSymbol)));
    for (int32_t i = 0; i < tokens->count; ++i) {
        const CodeToken& token = tokens->tokens[i];
        CodeSymbol& symbol = symbols->symbols[i];
        // Counted before anything can fail, so an error at index 4 leaves count at 5 and the free
        // covers exactly the entries whose value was set.
        symbols->count = i + 1;
        symbol.kind = token.kind;
        symbol.id = 0;
        ScriptValue_InitReal(&symbol.value, 0.0);
        symbol.position = token.position;
        switch (token.kind) {
        case TOKEN_NAME:
            if (i + 1 < tokens->count && tokens->tokens[i + 1].kind == TOKEN_OPEN) {
                // Functions bypass the map: the same spelling may stand elsewhere without "(" and
                // mean a variable there.
                int id = -1;
                if (!Code_Function_Find(token.text, &id)) {
                    symbol.kind = SYMBOL_UNKNOWN_FUNCTION;
                    char* message = String_Concat(nullptr, {"Unknown function or script: ", token.text});
                    Code_Error_Compile(code, token.position, message);
                    MemMgr_Free(message);
                    return false;
                }
                symbol.kind = SYMBOL_FUNCTION;
                symbol.id = id;
            } else {
                auto found = names.find(token.text);
                if (found == names.end()) {
                    CodeSymbol resolved{};
                    ScriptValue_InitReal(&resolved.value, 0.0);
                    if (Code_Constant_Lookup(token.text, &resolved.value)) {
                        resolved.kind = SYMBOL_CONSTANT;
                    } else {
                        resolved.kind = SYMBOL_VARIABLE;
                        resolved.id = Code_Variable_Find(token.text);
                    }
                    // The key is a view into the token's text, which outlives the map; the entry
                    // takes over the value, so resolved is not freed.
                    found = names.emplace(token.text, resolved).first;
                }
                symbol.kind = found->second.kind;
                symbol.id = found->second.id;
                ScriptValue_Assign(&symbol.value, &found->second.value);
            }
            break;
        case TOKEN_NUMBER:
            symbol.kind = SYMBOL_CONSTANT;
            ScriptValue_InitReal(&symbol.value, Code_Phase2_ReadNumber(token.text));
            break;
        case TOKEN_STRING:
            symbol.kind = SYMBOL_CONSTANT;
            ScriptValue_InitString(&symbol.value, token.text);
            break;
        default: break;
        }
    }
    return true;
}

void Code_Phase2_FreeSymbols(CodeSymbolList* symbols) {
    for (int32_t i = 0; i < symbols->count; ++i) ScriptValue_Free(&symbols->symbols[i].value);
    MemMgr_Free(symbols->symbols);
    *symbols = CodeSymbolList{};
}
