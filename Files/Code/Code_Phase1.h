// The first step of compiling code given as text: the lexer, text to tokens,
// each with its kind, its own copy of its text and where it starts.
#pragma once

#include <cstddef>
#include <cstdint>

class CCode;

// Token kinds; the same numbers serve as the parser's node kinds and as the
// operator codes.
enum CodeTokenKind : int32_t {
    TOKEN_END = -2,
    TOKEN_ERROR = -1,
    TOKEN_NAME = 0,
    TOKEN_NUMBER = 1,
    TOKEN_STRING = 2,

    TOKEN_BEGIN = 11,
    TOKEN_END_BLOCK = 12,
    TOKEN_IF = 13,
    TOKEN_THEN = 14,
    TOKEN_ELSE = 15,
    TOKEN_WHILE = 16,
    TOKEN_DO = 17,
    TOKEN_FOR = 18,
    TOKEN_UNTIL = 19,
    TOKEN_REPEAT = 20,
    TOKEN_EXIT = 21,
    TOKEN_BREAK = 22,
    TOKEN_CONTINUE = 23,
    TOKEN_WITH = 24,
    TOKEN_RETURN = 25,
    TOKEN_SWITCH = 26,
    TOKEN_CASE = 27,
    TOKEN_DEFAULT = 28,
    TOKEN_VAR = 29,
    TOKEN_GLOBALVAR = 30,

    TOKEN_ASSIGN = 101,
    TOKEN_ASSIGN_ADD = 102,
    TOKEN_ASSIGN_SUB = 103,
    TOKEN_ASSIGN_MUL = 104,
    TOKEN_ASSIGN_DIV = 105,
    TOKEN_OPEN = 106,
    TOKEN_CLOSE = 107,
    TOKEN_SEMICOLON = 108,
    TOKEN_COMMA = 109,
    TOKEN_OPEN_INDEX = 110,
    TOKEN_CLOSE_INDEX = 111,
    TOKEN_DOT = 112,
    TOKEN_COLON = 113,
    TOKEN_ASSIGN_OR = 114,
    TOKEN_ASSIGN_AND = 115,
    TOKEN_ASSIGN_XOR = 116,

    TOKEN_AND = 201,
    TOKEN_OR = 202,
    TOKEN_NOT = 203,
    TOKEN_LESS = 204,
    TOKEN_LESS_EQUAL = 205,
    TOKEN_EQUAL = 206,
    TOKEN_NOT_EQUAL = 207,
    TOKEN_GREATER_EQUAL = 208,
    TOKEN_GREATER = 209,
    TOKEN_PLUS = 210,
    TOKEN_MINUS = 211,
    TOKEN_TIMES = 212,
    TOKEN_DIVIDE = 213,
    TOKEN_DIV = 214,
    TOKEN_MOD = 215,
    TOKEN_XOR = 216,
    TOKEN_BIT_OR = 217,
    TOKEN_BIT_AND = 218,
    TOKEN_BIT_XOR = 219,
    TOKEN_BIT_NOT = 220,
    TOKEN_SHIFT_LEFT = 221,
    TOKEN_SHIFT_RIGHT = 222,
};

struct CodeToken {
    int32_t kind;
    char* text;        // copy in the list's text block, or null (end and error tokens, operators)
    int32_t position;  // character offset in the source text
};

struct CodeTokenList {
    int32_t count = 0;
    int32_t capacity = 0;
    CodeToken* tokens = nullptr;
    // Every token's text, one after the other: one block for the whole list
    // (room for each character of the text once and a terminator per token).
    char* texts = nullptr;
    size_t textsUsed = 0;
};

// Fills tokens from the code object's text (no text reads as empty). Clears the
// compile-error flag first; false after "Unexpected symbol." was recorded.
bool Code_Phase1_Tokenize(const CCode* code, CodeTokenList* tokens);
// The same over a text, with errors reported against code.
bool Code_Phase1_TokenizeText(const CCode* code, const char* text, CodeTokenList* tokens);
// Frees every token's text and the array; the list is empty again.
void Code_Phase1_FreeTokens(CodeTokenList* tokens);
