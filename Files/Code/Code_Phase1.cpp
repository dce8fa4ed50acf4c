/*
 * Splits program text into a list of tokens for the later compile steps. The text is copied into a
 * padded buffer, then NextToken skips blanks and comments and picks a reader by the next
 * character, until the end or an unknown symbol. Names, numbers and strings have their characters
 * copied into one block owned by the list, and operators carry no text. The read position and the
 * list being filled are shared by the whole file, so only one text can be tokenized at a time.
 */
#include "Files/Code/Code_Phase1.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// The working copy of the text with three blanks after it, so that every
// scanner may look two characters ahead without a bounds test. Kept between
// compilations; it only grows.
struct LexerState {
    char* buffer = nullptr;
    size_t capacity = 0;
    // Counts the three added blanks, so it is the text's own length plus 3.
    int32_t length = 0;
    int32_t position = 0;
};
LexerState g_lexer;
// SetToken writes token texts through this pointer, so it must be set before the first token is
// read.
CodeTokenList* g_list = nullptr;  // the list being filled

// Plain ASCII ranges, independent of the locale; the underscore counts as a letter.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Keyword {
    const char* name;
    int32_t kind;
};
// The names run from 2 to 9 characters, and ReadName looks here only for those lengths; a shorter
// or longer entry needs its limits changed too.
const Keyword Keywords[] = {
    {"begin", TOKEN_BEGIN},       {"end", TOKEN_END_BLOCK},   {"if", TOKEN_IF},         {"then", TOKEN_THEN},
    {"else", TOKEN_ELSE},         {"while", TOKEN_WHILE},     {"do", TOKEN_DO},         {"for", TOKEN_FOR},
    {"until", TOKEN_UNTIL},       {"repeat", TOKEN_REPEAT},   {"exit", TOKEN_EXIT},     {"break", TOKEN_BREAK},
    {"continue", TOKEN_CONTINUE}, {"with", TOKEN_WITH},       {"return", TOKEN_RETURN}, {"switch", TOKEN_SWITCH},
    {"case", TOKEN_CASE},         {"default", TOKEN_DEFAULT}, {"var", TOKEN_VAR},       {"globalvar", TOKEN_GLOBALVAR},
    {"and", TOKEN_AND},           {"or", TOKEN_OR},           {"not", TOKEN_NOT},       {"xor", TOKEN_XOR},
    {"div", TOKEN_DIV},           {"mod", TOKEN_MOD},
};

struct Operator {
    char text[3];
    int32_t kind;
};
// Tried before Operators1. Order within the table is free, because both characters must match.
const Operator Operators2[] = {
    {"&&", TOKEN_AND},           {"&=", TOKEN_ASSIGN_AND},   {"||", TOKEN_OR},           {"|=", TOKEN_ASSIGN_OR},
    {"^^", TOKEN_XOR},           {"^=", TOKEN_ASSIGN_XOR},   {"<=", TOKEN_LESS_EQUAL},   {"<>", TOKEN_NOT_EQUAL},
    {"<<", TOKEN_SHIFT_LEFT},    {">=", TOKEN_GREATER_EQUAL}, {">>", TOKEN_SHIFT_RIGHT}, {"==", TOKEN_EQUAL},
    {"!=", TOKEN_NOT_EQUAL},     {"*=", TOKEN_ASSIGN_MUL},   {"+=", TOKEN_ASSIGN_ADD},   {"-=", TOKEN_ASSIGN_SUB},
    {"/=", TOKEN_ASSIGN_DIV},    {":=", TOKEN_ASSIGN},
};
// Some symbols share a kind with a word or another symbol: { with begin, % with mod, and a single
// = with :=.
const Operator Operators1[] = {
    {"!", TOKEN_NOT},         {"%", TOKEN_MOD},          {"&", TOKEN_BIT_AND},     {"(", TOKEN_OPEN},
    {")", TOKEN_CLOSE},       {"*", TOKEN_TIMES},        {"+", TOKEN_PLUS},        {",", TOKEN_COMMA},
    {"-", TOKEN_MINUS},       {".", TOKEN_DOT},          {"/", TOKEN_DIVIDE},      {":", TOKEN_COLON},
    {";", TOKEN_SEMICOLON},   {"<", TOKEN_LESS},         {"=", TOKEN_ASSIGN},      {">", TOKEN_GREATER},
    {"[", TOKEN_OPEN_INDEX},  {"]", TOKEN_CLOSE_INDEX},  {"^", TOKEN_BIT_XOR},     {"{", TOKEN_BEGIN},
    {"|", TOKEN_BIT_OR},      {"}", TOKEN_END_BLOCK},    {"~", TOKEN_BIT_NOT},
};

// With a null text the token's text stays null. An empty string literal instead gets a pointer to
// a lone terminator, so the two can be told apart.
void SetToken(int32_t kind, const char* text, size_t length, int32_t position, CodeToken* token) {
    token->kind = kind;
    token->position = position;
    token->text = nullptr;
    if (!text) return;
    // Points into the list's shared block, which is not resized while tokens are read, so earlier
    // pointers stay valid.
    token->text = g_list->texts + g_list->textsUsed;
    std::memcpy(token->text, text, length);
    token->text[length] = '\0';
    // Each text also costs one terminator. A one-character name takes two bytes, which is why the
    // block is made twice the text's size.
    g_list->textsUsed += length + 1;
}

// Every byte that is a control character, a blank or (as a signed character)
// negative goes, and so do comments.
void SkipBlanksAndComments() {
    LexerState& s = g_lexer;
    const char* b = s.buffer;
    // Repeats because a comment may be followed by more blanks or another comment.
    for (;;) {
        while (s.position < s.length && static_cast<signed char>(b[s.position]) <= 32) ++s.position;
        // Anything but a slash starts a token; a slash that opens no comment is left for the
        // operator readers.
        if (s.position + 1 >= s.length || b[s.position] != '/') return;
        if (b[s.position + 1] == '/') {
            s.position += 2;
            while (s.position < s.length && b[s.position] != '\r' && b[s.position] != '\n') ++s.position;
            // Steps over one line-break character; the second one of a \r\n pair goes as a blank
            // on the next round.
            if (s.position < s.length) ++s.position;
        } else if (b[s.position + 1] == '*') {
            s.position += 2;
            while (s.position + 1 < s.length && !(b[s.position] == '*' && b[s.position + 1] == '/')) ++s.position;
            // A comment without its end swallows the rest of the text, and the next token is
            // TOKEN_END.
            s.position = s.position + 1 < s.length ? s.position + 2 : s.length;
        } else {
            return;
        }
    }
}

// NextToken has seen a letter at the start, so digits may be accepted from here on.
void ReadName(CodeToken* token) {
    LexerState& s = g_lexer;
    int32_t start = s.position;
    while (s.position < s.length && (IsLetter(s.buffer[s.position]) || IsDigit(s.buffer[s.position]))) ++s.position;
    size_t length = static_cast<size_t>(s.position - start);
    const char* name = s.buffer + start;
    int32_t kind = TOKEN_NAME;
    if (length >= 2 && length <= 9) {
        for (const Keyword& keyword : Keywords) {
            // The comparison is exact, so "If" stays a name. The length test keeps "do" from
            // matching the start of a longer word.
            if (std::strlen(keyword.name) == length && std::memcmp(keyword.name, name, length) == 0) {
                kind = keyword.kind;
                break;
            }
        }
    }
    SetToken(kind, name, length, start, token);
}

// Takes digits with at most one point: 1.2.3 gives 1.2 and then .3. Signs and exponents are not
// part of it, so 1e5 gives the number 1 and the name e5.
void ReadNumber(CodeToken* token) {
    LexerState& s = g_lexer;
    int32_t start = s.position;
    bool point = false;
    while (s.position < s.length) {
        char c = s.buffer[s.position];
        if (c == '.' && !point) {
            point = true;
        } else if (!IsDigit(c)) {
            break;
        }
        ++s.position;
    }
    SetToken(TOKEN_NUMBER, s.buffer + start, static_cast<size_t>(s.position - start), start, token);
}

// The leading $ stays in the text, since the kind is TOKEN_NUMBER for decimal and hexadecimal
// alike. A $ with no digits after it still makes a token.
void ReadHex(CodeToken* token) {
    LexerState& s = g_lexer;
    int32_t start = s.position++;
    while (s.position < s.length && IsHexDigit(s.buffer[s.position])) ++s.position;
    SetToken(TOKEN_NUMBER, s.buffer + start, static_cast<size_t>(s.position - start), start, token);
}

// The text ends at the same quote that opened it, so the other quote may stand inside. Backslashes
// have no special meaning and line breaks are kept.
void ReadString(CodeToken* token) {
    LexerState& s = g_lexer;
    char quote = s.buffer[s.position++];
    // The token's position is the first character after the quote, not the quote itself.
    int32_t start = s.position;
    // An unterminated string stops before the last appended blank.
    while (s.position < s.length - 1 && s.buffer[s.position] != quote) ++s.position;
    SetToken(TOKEN_STRING, s.buffer + start, static_cast<size_t>(s.position - start), start, token);
    // Without a closing quote the character here is the last blank, which the next call skips
    // before it reports the end.
    if (s.buffer[s.position] == quote) ++s.position;
}

bool ReadOperator2(CodeToken* token) {
    LexerState& s = g_lexer;
    if (s.position + 2 > s.length) return false;
    for (const Operator& op : Operators2) {
        if (s.buffer[s.position] == op.text[0] && s.buffer[s.position + 1] == op.text[1]) {
            // The position is recorded before it moves on, so errors point at the operator's first
            // character.
            SetToken(op.kind, nullptr, 0, s.position, token);
            s.position += 2;
            return true;
        }
    }
    return false;
}

bool ReadOperator1(CodeToken* token) {
    LexerState& s = g_lexer;
    for (const Operator& op : Operators1) {
        if (s.buffer[s.position] == op.text[0]) {
            SetToken(op.kind, nullptr, 0, s.position, token);
            s.position += 1;
            return true;
        }
    }
    // The position has not moved, so the caller can report this very character.
    return false;
}

void NextToken(CodeToken* token) {
    LexerState& s = g_lexer;
    SkipBlanksAndComments();
    // Blanks have been skipped by now, so the end token's position is the text's length plus 3.
    if (s.position >= s.length) {
        SetToken(TOKEN_END, nullptr, 0, s.position, token);
        return;
    }
    char c = s.buffer[s.position];
    if (IsLetter(c)) return ReadName(token);
    // .5 is a number, but a point before anything else is an operator. The added blanks make the
    // look ahead valid on the last character.
    if (IsDigit(c) || (c == '.' && IsDigit(s.buffer[s.position + 1]))) return ReadNumber(token);
    if (c == '$') return ReadHex(token);
    if (c == '"' || c == '\'') return ReadString(token);
    // The longer operators come first; otherwise >= would be read as > and =.
    if (ReadOperator2(token) || ReadOperator1(token)) return;
    SetToken(TOKEN_ERROR, nullptr, 0, s.position, token);
    s.position += 1;
}

// The returned slot is valid until the next call, which may move the list. Capacities run 16, 24,
// 36, 54.
CodeToken* Append(CodeTokenList* list) {
    if (list->count == list->capacity) {
        // Grows by half, so that long texts do not copy the list over and over.
        int32_t capacity = list->capacity < 16 ? 16 : list->capacity + list->capacity / 2;
        MemoryManager::ResizeStored(&list->tokens, static_cast<size_t>(capacity) * sizeof(CodeToken), __FILE__,
                                    __LINE__);
        list->capacity = capacity;
    }
    return &list->tokens[list->count++];
}

}  // namespace

bool Code_Phase1_TokenizeText(const CCode* code, const char* text, CodeTokenList* tokens) {
    g_WatchError = false;
    // Releases what an earlier run left in the list, so it must be either empty or filled by this
    // code, not raw memory.
    Code_Phase1_FreeTokens(tokens);
    if (!text) text = "";
    size_t length = std::strlen(text);
    LexerState& s = g_lexer;
    // Four extra bytes hold the three blanks and the terminator. The old content is not needed, so
    // the buffer is replaced and not resized.
    if (length + 4 > s.capacity) {
        MemMgr_Free(s.buffer);
        s.capacity = length + 4;
        s.buffer = static_cast<char*>(MemMgr_AllocRaw(s.capacity));
    }
    std::memcpy(s.buffer, text, length);
    std::memcpy(s.buffer + length, "   ", 4);
    s.length = static_cast<int32_t>(length + 3);
    s.position = 0;
    // A token's text is at most the characters it covers, each read once.
    tokens->texts = static_cast<char*>(MemMgr_AllocRaw(2 * (length + 4)));
    tokens->textsUsed = 0;
    g_list = tokens;

    for (;;) {
        CodeToken* token = Append(tokens);
        NextToken(token);
        if (token->kind == TOKEN_ERROR) {
            Code_Error_Compile(code, token->position, "Unexpected symbol.");
            // The tokens read so far stay in the list, ending with the error token, until
            // Code_Phase1_FreeTokens or the next run releases them.
            return false;
        }
        // The end token is part of the list, so a reader can stop on it without checking the
        // count.
        if (token->kind == TOKEN_END) return true;
    }
}

bool Code_Phase1_Tokenize(const CCode* code, CodeTokenList* tokens) {
    // A null code is read as an empty text and gives a single end token.
    return Code_Phase1_TokenizeText(code, code ? code->text : nullptr, tokens);
}

// Token texts are not freed one by one, because they lie inside the texts block. The reset below
// drops the stale pointers, so the list can be filled again.
void Code_Phase1_FreeTokens(CodeTokenList* tokens) {
    MemMgr_Free(tokens->texts);
    MemMgr_Free(tokens->tokens);
    *tokens = CodeTokenList{};
}
