// The run-time compiler: lexer, name resolution, parser, checks and folding,
// bytecode generation, and the tree interpreter with its operators.
#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Operator.h"
#include "Files/Code/Code_Phase1.h"
#include "Files/Code/Code_Phase2.h"
#include "Files/Code/Code_Phase3.h"
#include "Files/Code/VM_Format.h"
#include "tests/CaptureConsole.h"
#include "tests/CompilerFixture.h"
#include "tests/ValueHelpers.h"

namespace {

using Compiler = CompilerFixture;

// A copied token that stays readable after the lexer's list is freed. Equality covers the kind,
// the text and the position, so a token that is right but sits one byte off still fails a
// comparison.
struct Token {
    int32_t kind;
    std::string text;
    int32_t position;
    bool operator==(const Token& o) const { return kind == o.kind && text == o.text && position == o.position; }
};
// gtest finds this operator by argument lookup and uses it to print both token lists when a
// comparison fails; without it the tokens would show as raw bytes.
std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << "{" << t.kind << ", \"" << t.text << "\", " << t.position << "}";
}

// Copies the tokens out before the list is freed. When tokenizing fails the result has no entries
// at all, which differs from the result for an empty text, since that still holds one TOKEN_END.
std::vector<Token> Lex(const char* text) {
    CodeTokenList list;
    std::vector<Token> out;
    // Tokens such as TOKEN_DOT and TOKEN_END can carry a null text. It is turned into "" here,
    // because building a std::string from a null pointer is undefined.
    if (Code_Phase1_TokenizeText(nullptr, text, &list))
        for (int32_t i = 0; i < list.count; ++i)
            out.push_back({list.tokens[i].kind, list.tokens[i].text ? list.tokens[i].text : "", list.tokens[i].position});
    Code_Phase1_FreeTokens(&list);
    return out;
}

// Drops texts and positions, for the cases where only the classification matters. A failed lex
// gives an empty list here too, so two texts that both fail would compare as equal.
std::vector<int32_t> Kinds(const char* text) {
    std::vector<int32_t> kinds;
    for (const Token& t : Lex(text)) kinds.push_back(t.kind);
    return kinds;
}

// Returns the bytecode as 32-bit words. The buffer's length is in bytes, hence the division by 4.
// Code that did not compile, or that has no bytecode, gives an empty list, so a test that reads
// words by index needs to know first that there are enough of them.
std::vector<uint32_t> Words(const CCode* code) {
    std::vector<uint32_t> words;
    if (!code || !code->bytecode) return words;
    words.resize(static_cast<size_t>(code->bytecode->length) / 4);
    std::memcpy(words.data(), code->bytecode->data, words.size() * 4);
    return words;
}

// A plain search over the stream that does not tell instruction words from the operand words
// behind them. A hit means only that the value occurs somewhere, so look for values that no
// operand in the compiled text can have.
bool Contains(const std::vector<uint32_t>& words, uint32_t word) {
    for (uint32_t w : words)
        if (w == word) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Lexer

TEST(CompilerLexer, TokensKindsAndPositions) {
    // The end token stands three past the length of the text, here 0 + 3. The same holds below:
    // "x.5" has three characters and ends at 6, "1.2.3" has five and ends at 8.
    EXPECT_EQ(Lex(""), (std::vector<Token>{{TOKEN_END, "", 3}}));
    EXPECT_EQ(Kinds("Begin IF"), (std::vector<int32_t>{TOKEN_NAME, TOKEN_NAME, TOKEN_END}));
    // A point directly followed by a digit starts a number, even right after a name, so "x.5" is a
    // name and the number .5 and no member access.
    EXPECT_EQ(Lex("x.5"), (std::vector<Token>{{TOKEN_NAME, "x", 0}, {TOKEN_NUMBER, ".5", 1}, {TOKEN_END, "", 6}}));
    // With a space after the point the digit no longer belongs to it: the point becomes TOKEN_DOT
    // at 1 and the 5 a number of its own at 3.
    EXPECT_EQ(Lex("x. 5"), (std::vector<Token>{{TOKEN_NAME, "x", 0}, {TOKEN_DOT, "", 1}, {TOKEN_NUMBER, "5", 3},
                                               {TOKEN_END, "", 7}}));
    // A number takes one point at most. The second one ends "1.2" and begins the next number,
    // ".3", at offset 3.
    EXPECT_EQ(Lex("1.2.3"), (std::vector<Token>{{TOKEN_NUMBER, "1.2", 0}, {TOKEN_NUMBER, ".3", 3}, {TOKEN_END, "", 8}}));
    // An unclosed string runs to the end of the input and takes two spaces from behind it, so its
    // text is "abc" with two blanks. The end token still follows from the four characters given: 4
    // + 3 = 7.
    EXPECT_EQ(Lex("'abc"), (std::vector<Token>{{TOKEN_STRING, "abc  ", 1}, {TOKEN_END, "", 7}}));
    // A string's position is that of its first character, not of the opening quote: 1 and 8 for
    // quotes at 0 and 7. A quote of the other sort inside the string is ordinary text.
    EXPECT_EQ(Lex("\"it's\" 'say \"hi\"'"),
              (std::vector<Token>{{TOKEN_STRING, "it's", 1}, {TOKEN_STRING, "say \"hi\"", 8}, {TOKEN_END, "", 20}}));
    // A line comment ends at the line break and leaves no token. Positions keep counting through
    // it, so the name after the break is at 5.
    EXPECT_EQ(Lex("a//b\nc"), (std::vector<Token>{{TOKEN_NAME, "a", 0}, {TOKEN_NAME, "c", 5}, {TOKEN_END, "", 9}}));
    // A block comment without an end swallows the rest of the text, line breaks included, and is
    // no error.
    EXPECT_EQ(Kinds("a /* b\nc"), (std::vector<int32_t>{TOKEN_NAME, TOKEN_END}));
    // Bytes outside ASCII are skipped between tokens but still separate names and count in
    // positions, so b is at 3. Inside a string they are kept unchanged. The C++ literal is split
    // before the b because a hex escape would otherwise take the b as another hex digit.
    EXPECT_EQ(Lex("a\xC3\xA9" "b '\xC3\xA9'"),
              (std::vector<Token>{{TOKEN_NAME, "a", 0}, {TOKEN_NAME, "b", 3}, {TOKEN_STRING, "\xC3\xA9", 6},
                                  {TOKEN_END, "", 12}}));
    // The text of a hexadecimal number keeps its dollar sign and the case of its digits; the value
    // is worked out later, when names and numbers are resolved.
    EXPECT_EQ(Lex("$fF0 _a1"), (std::vector<Token>{{TOKEN_NUMBER, "$fF0", 0}, {TOKEN_NAME, "_a1", 5}, {TOKEN_END, "", 11}}));
    std::string longName(5000, 'n');
    EXPECT_EQ(Lex(longName.c_str()).front().text, longName);
}

// Alternative spellings are settled in the lexer, so later stages see one kind for each pair. Note
// that = and := are the same token: whether it assigns or compares depends on where the parser
// meets it.
TEST(CompilerLexer, SpellingsShareKinds) {
    const char* pairs[][2] = {{"<>", "!="}, {"%", "mod"},  {"^^", "xor"}, {"&&", "and"}, {"||", "or"},
                              {"!", "not"}, {"{", "begin"}, {"}", "end"}, {"=", ":="}};
    for (auto& pair : pairs) EXPECT_EQ(Kinds(pair[0]), Kinds(pair[1])) << pair[0] << " " << pair[1];
    // There is no <<= operator. The text splits into a shift and an assignment, with the longer <<
    // taken before the single character.
    EXPECT_EQ(Kinds("<<= >>"), (std::vector<int32_t>{TOKEN_SHIFT_LEFT, TOKEN_ASSIGN, TOKEN_SHIFT_RIGHT, TOKEN_END}));
    EXPECT_EQ(Kinds("globalvar continue"), (std::vector<int32_t>{TOKEN_GLOBALVAR, TOKEN_CONTINUE, TOKEN_END}));
}

TEST_F(Compiler, UnexpectedSymbolsStopTheLexer) {
    // The # is at offset 2 and is reported as position 3, so printed positions count from 1. The
    // cases in the loop below give the offset, 2, for a symbol in the same place.
    EXPECT_EQ(CompileError("a # b"), "Error in code at line 1:\n   a # b\n\nat position 3: Unexpected symbol.");
    for (const char* text : {"a ? b", "a @ b", "a \\ b", "a ` b"}) EXPECT_EQ(CompileError(text), Report(text, 2, "Unexpected symbol."));
}

// ---------------------------------------------------------------------------
// Names

TEST_F(Compiler, NumbersAndNamesResolve) {
    CodeTokenList tokens;
    CodeSymbolList symbols;
    // Seven tokens before the end: two spellings of 255, a lone dollar sign, two decimals, an
    // empty string and a name not used before. The symbols keep the order of the tokens, which is
    // why the checks below can go by index.
    ASSERT_TRUE(Code_Phase1_TokenizeText(nullptr, "$ff $FF $ .5 1.25 '' zz_new", &tokens));
    ASSERT_TRUE(Code_Phase2_Resolve(nullptr, &tokens, &symbols));
    // Hexadecimal digits count in either case, and a dollar sign with no digits behind it reads as
    // 0.
    double expected[] = {255, 255, 0, 0.5, 1.25};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(symbols.symbols[i].kind, SYMBOL_CONSTANT);
        EXPECT_EQ(symbols.symbols[i].value.real, expected[i]) << i;
    }
    EXPECT_EQ(symbols.symbols[5].value.kind, VALUE_STRING);
    EXPECT_EQ(symbols.symbols[6].kind, SYMBOL_VARIABLE);
    // A name seen for the first time is registered while resolving and gets an id from 100000 up.
    // Built-in variables have ids below 500, as the test of x further down shows, so the id alone
    // tells the two apart.
    EXPECT_GE(symbols.symbols[6].id, 100000);
    Code_Phase2_FreeSymbols(&symbols);
    Code_Phase1_FreeTokens(&tokens);
    EXPECT_EQ(Code_Phase2_ReadNumber(".5"), 0.5);
}

TEST_F(Compiler, UnknownFunctionsFailButNewNamesStay) {
    // Resolution goes from left to right and stops at foo, at offset 15. The name before it has
    // been registered by then and is not taken back, although the compile as a whole fails; the
    // next line finds it.
    EXPECT_EQ(CompileError("n_new_name = 1 foo(1)"), Report("n_new_name = 1 foo(1)", 15, "Unknown function or script: foo"));
    EXPECT_GE(Code_Variable_FindUser("n_new_name"), 100000);
    // A built-in variable resolves to its own id; an object name to its index.
    InsertObject(3);
    // The object's name acts as a constant in code: with index 3 the text "return obj_three" gives
    // 3.
    Object_GetByIndex(3)->name = VM_DuplicateString("obj_three");
    EXPECT_EQ(RealOn("return obj_three", true), 3.0);
    CodeTokenList tokens;
    CodeSymbolList symbols;
    ASSERT_TRUE(Code_Phase1_TokenizeText(nullptr, "x", &tokens));
    ASSERT_TRUE(Code_Phase2_Resolve(nullptr, &tokens, &symbols));
    EXPECT_EQ(symbols.symbols[0].kind, SYMBOL_VARIABLE);
    EXPECT_LT(symbols.symbols[0].id, 500);
    Code_Phase2_FreeSymbols(&symbols);
    Code_Phase1_FreeTokens(&tokens);
}

// ---------------------------------------------------------------------------
// Parser

TEST_F(Compiler, ParserMessagesAndPositions) {
    // Each row is a faulty text, the offset the report should point at, and its message. The
    // offset is that of the token at which the parser gave up, often the one after the mistake: in
    // "a = b[1,2,3] + 1" the third index is reported at the + at 13.
    struct Case {
        const char* text;
        // Counted from 0. Where the text simply ends, this is its length, as with 7 for "{ a = 1",
        // and not the end token's own position, which lies three further on.
        int column;
        const char* message;
    } cases[] = {
        {"{ a = 1 } b = 2", 10, "Program ends before end of the code."},
        {"{ a = 1", 7, "Symbol  } expected."},
        {"switch a b", 9, "Symbol {  expected."},
        {"switch a { case 1 }", 18, "Symbol : expected."},
        {"switch a { default }", 19, "Symbol : expected."},
        {"do a = 1 while", 9, "Keyword until expected."},
        {"for i = 0", 4, "Symbol ( expected."},
        {"for (i = 0 i < 3 i += 1 x", 24, "Symbol ) expected."},
        {"var a, q[1]", 8, "Unexpected symbol in expression."},
        {"var a, x", 7, "Cannot redeclare a builtin variable."},
        {"a", 1, "Assignment operator expected."},
        {"a b", 2, "Assignment operator expected."},
        {"5 = 1", 2, "Variable name expected."},
        {"a = (1 + 2", 10, "Symbol ) expected."},
        {"a = tv_sum(1 2)", 13, "Symbol , or ) expected."},
        {"a = tv_sum(1,", 13, "Symbol ) expected."},
        {"a = b[1 2]", 8, "Symbol , or ] expected."},
        {"a = b[1", 7, "Symbol ] expected."},
        {"a = b[1,2,3] + 1", 13, "Only 1- and 2-dimensional arrays are supported."},
        {"a = b.(c)", 6, "Variable name expected."},
        {"if", 2, "Unexpected symbol in expression."},
        {"a = ;", 4, "Unexpected symbol in expression."},
        {"{", 1, "Symbol  } expected."},
        {"a = 1 ;;; }", 10, "Unexpected symbol in expression."},
        {"if 1", 4, "Unexpected end of code reached."},
        {"while 1 do", 10, "Unexpected end of code reached."},
    };
    for (const Case& c : cases) EXPECT_EQ(CompileError(c.text), Report(c.text, c.column, c.message)) << c.text;
    // Seventeen arguments are one too many even for tv_sum, which otherwise takes any number;
    // calls with sixteen are used further down. The report points at the closing parenthesis: 11
    // characters before the arguments and 33 for seventeen digits and sixteen commas give 44.
    std::string args = "a = tv_sum(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1)";
    EXPECT_EQ(CompileError(args), Report(args, 44, "Wrong number of arguments to function or script."));
    // A function registered with a fixed count of 2 refuses a call with one argument. The count is
    // known only at the closing parenthesis, so that is where the error is placed, at offset 8.
    Code_Function_Add("tv_two", Sum, 2);
    EXPECT_EQ(CompileError("tv_two(1)"), Report("tv_two(1)", 8, "Wrong number of arguments to function or script."));
}

TEST_F(Compiler, ParserGrammar) {
    for (bool bytecode : {true, false}) {
        EXPECT_EQ(RealOn("a = 1 b = 2 return a * 10 + b", bytecode), 12.0);
        // Only the first = of a statement assigns; those after it compare. Here a receives the
        // result of b = c, which is 1 for two equal values and 0 in the next line.
        EXPECT_EQ(RealOn("b = 2 c = 2 a = b = c return a", bytecode), 1.0);
        EXPECT_EQ(RealOn("b = 2 c = 3 a = b = c return a", bytecode), 0.0);
        // && and || share one level and group from the left: (1 || 0) && 0 is 0. If && bound
        // tighter, the result would be 1.
        EXPECT_EQ(RealOn("a = 1 return a || 0 && 0", bytecode), 0.0);
        // The bitwise operators bind tighter than comparisons, unlike in C: (1 | 2) == 2 compares
        // 3 with 2 and gives 0. Grouped as in C it would be 1 | 1, which is 1.
        EXPECT_EQ(RealOn("a = 1 return a | 2 == 2", bytecode), 0.0);
        // Shifts bind tighter than the bitwise operators: 1 & (1 << 2) is 1 & 4, so 0. From left
        // to right it would be 4.
        EXPECT_EQ(RealOn("a = 1 return a & 1 << 2", bytecode), 0.0);
        // Semicolons are optional even between the three parts of a for, and the sum of 0, 1 and 2
        // is 3. The next line has them in all places, with a doubled one as an empty statement.
        EXPECT_EQ(RealOn("n = 0 for (i = 0 i < 3 i += 1) n += i return n", bytecode), 3.0);
        EXPECT_EQ(RealOn("n = 0; for (i = 0; i < 3; i += 1) { n += 1;; } return n", bytecode), 3.0);
        // Comparisons chain from the left on their results: 2 < 3 gives 1, and 1 < 1 gives 0.
        EXPECT_EQ(RealOn("a = 2 b = 3 c = 1 return a < b < c", bytecode), 0.0);
        // A comma before the closing parenthesis is accepted and adds no argument.
        EXPECT_EQ(RealOn("return tv_sum(1, 2, )", bytecode), 3.0);
        EXPECT_EQ(RealOn("if 1 then a = 1 else a = 2 return a", bytecode), 1.0);
        EXPECT_EQ(RealOn("a = 5 return -a - -2", bytecode), -3.0);
    }
    // Compiled as an expression, the text is read up to the end of the first expression and the
    // stray parenthesis is ignored, whereas a program refuses leftovers. The sum is folded, so the
    // root of the tree is already the constant 3.
    CCode* expression = Compile("1 + 2)", true);
    ASSERT_TRUE(expression);
    EXPECT_EQ(expression->kind, CODE_CONSTANT);
    EXPECT_EQ(expression->constant.real, 3.0);
    // An empty expression is not an error; it becomes the constant 0.
    CCode* empty = Compile("", true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->constant.real, 0.0);
}

TEST_F(Compiler, DeepNestingIsACompileError) {
    // Every kind of nesting needs the depth check, because the parser and the passes over its tree
    // recurse once per level: parentheses, statements inside statements, unary operators and
    // chains of member access. Any of them left unchecked would let a long text exhaust the
    // machine stack instead of giving a compile error.
    std::string parens = "a = " + std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_NE(CompileError(parens).find("Code nested too deeply."), std::string::npos);
    std::string ifs;
    for (int i = 0; i < 100000; ++i) ifs += "if 1 ";
    ifs += "a = 1";
    EXPECT_NE(CompileError(ifs).find("Code nested too deeply."), std::string::npos);
    std::string unary = "a = " + std::string(100000, '-') + "1";
    EXPECT_NE(CompileError(unary).find("Code nested too deeply."), std::string::npos);
    // A chain of points nests as well, since each further .b takes everything before it as its
    // target.
    std::string dots = "a = b";
    for (int i = 0; i < 100000; ++i) dots += ".b";
    EXPECT_NE(CompileError(dots).find("Code nested too deeply."), std::string::npos);
    // Long flat chains are no nesting: they compile and run on both back-ends.
    std::string sum = "a = 1 return a";
    // Starting with one a and adding 20000 more gives 20001. The tree of this sum is as deep as
    // the chain is long if it is built from pairs, so code that walks it must not apply the
    // nesting limit to it.
    for (int i = 0; i < 20000; ++i) sum += " + a";
    EXPECT_EQ(RealOn(sum, true), 20001.0);
    EXPECT_EQ(RealOn(sum, false), 20001.0);
}

TEST_F(Compiler, BigInputsGrowTheirTables) {
    // A name is read whole, whatever its length.
    std::string name = "n" + std::string(5000, 'x') + "1";
    EXPECT_EQ(RealOn(name + " = 3 return " + name + " * 2", true), 6.0);
    int32_t id = Code_Variable_FindUser(name.c_str());
    ASSERT_GE(id, 100000);
    EXPECT_EQ(std::string(Code_Variable_GetName(id)), name);
    // The first 511 characters on their own are an unknown name. If names were cut anywhere at
    // that length, the shortened one would have been registered and found here.
    EXPECT_LT(Code_Variable_FindUser(name.substr(0, 511).c_str()), 0);

    // Calls nested 150 deep with 15 values waiting at each: the generator's type
    // stack holds more than 2000 entries.
    std::string nest = "1";
    for (int level = 0; level < 150; ++level) nest = "tv_sum(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1," + nest + ")";
    // Each of the 150 levels adds fifteen ones to the value of the level inside it, and the
    // innermost value is 1: 150 * 15 + 1 = 2251.
    EXPECT_EQ(RealOn("return " + nest, true), 2251.0);
    EXPECT_EQ(RealOn("return " + nest, false), 2251.0);

    // More local names than the list's first room: the last one is still local
    // (target -7 in its store).
    std::string locals = "var";
    // The names follow one another with spaces only, as var needs no commas between them. The last
    // of the 10500 is loc10499, the one stored to and read back.
    for (int k = 0; k < 10500; ++k) locals += " loc" + std::to_string(k);
    locals += "; loc10499 = 5";
    std::vector<uint32_t> words = Words(Compile(locals));
    // The check has to stop the test, because the next line indexes from the end and would read
    // outside an empty list if the compile had failed.
    ASSERT_GE(words.size(), 2u);
    // A store takes two words, the instruction and then the variable, so the instruction is next
    // to last. Its low 16 bits hold the target as a signed number: 0xFFF9 is -7, a local, and
    // 0xFFFA would be -6.
    EXPECT_EQ(words[words.size() - 2] & 0xFFFFu, 0xFFF9u);
    EXPECT_EQ(RealOn(locals + " return loc10499", false), 5.0);
}

// ---------------------------------------------------------------------------
// Checks, folding and generated code

TEST_F(Compiler, GeneratedWords) {
    uint32_t x = static_cast<uint32_t>(Code_Variable_Find("gx"));
    // The right side folds to 7 before code is made, so one push carries it in its low 16 bits.
    // The store follows with target -6 in its low bits (0xFFFA) and then a word with the
    // variable's id.
    EXPECT_EQ(Words(Compile("gx = 2 * 3 + 1")), (std::vector<uint32_t>{0xC00F0007, 0x4125FFFA, 0xA0000000 | x}));
    int f = -1;
    ASSERT_TRUE(Code_Function_Find("tv_sum", &f));
    // Arguments are pushed from last to first, 3, 2, 1, so that the first one ends on top of the
    // stack. The call word has the argument count in its low bits, and the function's index takes
    // the word after it.
    EXPECT_EQ(Words(Compile("tv_sum(1,2,3)")),
              (std::vector<uint32_t>{0xC00F0003, 0x03520000, 0xC00F0002, 0x03520000, 0xC00F0001, 0x03520000,
                                     0xDA020003, static_cast<uint32_t>(f), 0x9F050000}));
    // 40000 does not fit in a signed 16-bit field, whose greatest value is 32767, so the number
    // moves to a word of its own behind the push.
    EXPECT_EQ(Words(Compile("gx = 40000")), (std::vector<uint32_t>{0xC0020000, 40000, 0x4125FFFA, 0xA0000000 | x}));
    // 3000000000 is beyond a signed 32-bit number and is pushed as 64 bits in two words, the low
    // half first. The store word changes with the pushed type, from 0x4125 to 0x4135 in its high
    // half.
    EXPECT_EQ(Words(Compile("gx = 3000000000")),
              (std::vector<uint32_t>{0xC0030000, 3000000000u, 0, 0x4135FFFA, 0xA0000000 | x}));
    // A fraction is pushed as a double, again low word first: 0.5 has the bits 0x3FE0000000000000.
    EXPECT_EQ(Words(Compile("gx = 0.5")),
              (std::vector<uint32_t>{0xC0000000, 0x00000000, 0x3FE00000, 0x4105FFFA, 0xA0000000 | x}));
    // Constant operations are checked while folding, so these mistakes surface at compile time.
    // Errors of a binary operator are placed at its left operand: 5 for the digit, and 6 for 'a',
    // because a string's position is behind its quote.
    EXPECT_EQ(CompileError("gx = 7 / 0"), Report("gx = 7 / 0", 5, "Division by 0."));
    // div makes both sides whole first, so a divisor of 0.5 becomes 0 and counts as a division by
    // zero, although 5 / 0.5 would be fine.
    EXPECT_EQ(CompileError("gx = 5 div 0.5"), Report("gx = 5 div 0.5", 5, "Division by 0."));
    EXPECT_EQ(CompileError("gx = 'a' < 1"), Report("gx = 'a' < 1", 6, "Cannot compare arguments."));
    EXPECT_EQ(CompileError("gx = -'a'"), Report("gx = -'a'", 5, "Wrong type of arguments to unary operator."));
    EXPECT_EQ(CompileError("'a'.gx = 1"), Report("'a'.gx = 1", 1, "Left hand side must be a real value."));
    // var after a use: -6 before, -7 after.
    std::vector<uint32_t> words = Words(Compile("gx = 1 var gx; gx = 2"));
    EXPECT_EQ(words, (std::vector<uint32_t>{0xC00F0001, 0x4125FFFA, 0xA0000000 | x, 0xC00F0002, 0x4125FFF9,
                                            0xA0000000 | x}));
    // A computed target: the target expression, then push.v with the id.
    words = Words(Compile("a = 1 gx = (a + 1).gx"));
    EXPECT_TRUE(Contains(words, 0xC0050000));
    EXPECT_TRUE(Contains(words, 0x80000000 | x));
    // A constant target past 16 bits travels on the stack.
    words = Words(Compile("gx = (40000).gx"));
    EXPECT_EQ(words[0], 0xC0020000u);
    EXPECT_EQ(words[1], 40000u);
    EXPECT_EQ(words[2], 0xC0050000u);
    EXPECT_EQ(words[3], 0x80000000u | x);
    // A break in a with leaves it at once; none without.
    EXPECT_TRUE(Contains(Words(Compile("with (all) { break }")), 0xBCF00000));
    EXPECT_FALSE(Contains(Words(Compile("with (all) { gx = 1 }")), 0xBCF00000));
    // A break or continue outside any loop generates nothing; in a switch
    // outside a loop, continue generates nothing either.
    EXPECT_EQ(Words(Compile("gx = 1 break continue")), Words(Compile("gx = 1")));
    EXPECT_EQ(Words(Compile("switch gx { case 1: continue }")), Words(Compile("switch gx { case 1: }")));
    // Strings index the code's own table.
    CCode* strings = Compile("gx = 'a' + 'b' gx = gx + 'c' + 'd'");
    ASSERT_TRUE(strings && strings->bytecode);
    // Folding joins 'a' and 'b' into one string. The second statement is grouped as (gx + 'c') +
    // 'd', where no pair of constants meets, so 'c' and 'd' stay separate and the table has three
    // entries.
    EXPECT_EQ(strings->bytecode->stringCount, 3);
    EXPECT_STREQ(strings->bytecode->strings[0], "ab");
}

// ---------------------------------------------------------------------------
// Both back-ends

TEST_F(Compiler, StatementsOnBothBackEnds) {
    // Each text runs in both back-ends and should give the same number. In the row with m, n
    // reaches 4 and m counts only the rounds with odd n, 1 and 3, so the result is 4 * 10 + 2 =
    // 42. With s at 2 the switch sets r to 20, falls into case 3 and returns 21.
    struct Case {
        const char* text;
        double result;
    } cases[] = {
        {"n = 0 repeat 3 n += 1 return n", 3},
        {"n = 0 repeat 3 { n += 1 if n == 2 break } return n", 2},
        {"n = 0 m = 0 repeat 4 { n += 1 if n mod 2 continue m += 1 } return n * 10 + m", 42},
        {"n = 0 do n += 1 until n >= 5 return n", 5},
        {"n = 0 do { n += 1 continue } until n >= 3 return n", 3},
        {"n = 0 while n < 10 { n += 1 if n == 4 break } return n", 4},
        {"s = 2 switch s { case 1: r = 10 break case 2: r = 20 case 3: r += 1 break default: r = 0 } return r", 21},
        {"s = 9 r = 5 switch s { case 1: r = 10 default: r = 7 } return r", 7},
        {"s = 1 r = 5 switch s { default: r = 7 break case 1: r = 10 } return r", 7},
        {"s = 'b' r = 0 switch s { case 'a': r = 1 break case 'b': r = 2 } return r", 2},
        {"s = 3 r = 0 switch s { case 1 + 2: r = 3 case 4: } return r", 3},
        {"n = 0 k = 0 repeat 3 { k += 1 switch k { case 2: continue default: n += 1 } } return n", 2},
        {"n = 0 repeat 2 { switch 1 { case 1: repeat 2 { switch 2 { case 2: return 9 } } } } return n", 9},
        {"a[3] = 5 b[1, 2] = 7 return a[3] + b[1, 2]", 12},
        {"n = 0 for (i = 0; i < 5; break) n += 1 return n", 1},
        {"n = 0 for (i = 0; i < 5; continue) n += 1 return n", 1},
        {"var i; i = 3 i *= 4 i -= 2 i /= 2 return i", 5},
        {"i = 6 i |= 1 i &= 5 i ^= 4 return i", 1},
        {"globalvar gv; gv = 4 return global.gv", 4},
        {"return tv_sum(1, 2) + tv_sum()", 3},
        {"n = 0 with (self) n = 1 return n", 1},
        {"n = 0 with (self) self.n = 1 return n", 1},
        {"n = 0 with (noone) n = 1 return n", 0},
        {"return 7 div 2 + -7 mod 2", 2},
    };
    // Two orders are easy to get wrong. A default ends the search where it stands, so with s at 1
    // and the default written before case 1 the result is 7. And break or continue as the step of
    // a for leaves the loop after one round, so n is 1. A continue inside a switch belongs to the
    // loop around it.
    for (const Case& c : cases) {
        EXPECT_EQ(RealOn(c.text, true), c.result) << "bytecode: " << c.text;
        EXPECT_EQ(RealOn(c.text, false), c.result) << "tree: " << c.text;
    }
}

TEST_F(Compiler, WhereTheBackEndsDiffer) {
    // A loop's condition of 0.5 holds on both (it did not in bytecode once).
    const char* loop = "a = 0.5; n = 0; while a { n += 1; a = 0 } return n";
    EXPECT_EQ(RealOn(loop, true), 1.0);
    EXPECT_EQ(RealOn(loop, false), 1.0);
    // Bytecode cuts a repeat count down to a whole number, while the tree rounds to the nearest,
    // halves to the even side. 2.5 gives 2 either way; 3.5 gives 3 in bytecode and 4 in the tree.
    EXPECT_EQ(RealOn("n = 0 c = 2.5 repeat (c) n += 1 return n", true), 2.0);
    EXPECT_EQ(RealOn("n = 0 c = 2.5 repeat (c) n += 1 return n", false), 2.0);
    EXPECT_EQ(RealOn("n = 0 c = 3.5 repeat (c) n += 1 return n", true), 3.0);
    EXPECT_EQ(RealOn("n = 0 c = 3.5 repeat (c) n += 1 return n", false), 4.0);
    // Repeating a text follows the same split: 3.5 makes three copies in bytecode and four in the
    // tree.
    EXPECT_EQ(TextOn("n = 3.5; return n * \"ab\"", true), "ababab");
    EXPECT_EQ(TextOn("n = 3.5; return n * \"ab\"", false), "abababab");
    // 0.1 + 0.2 differs from 0.3 in the last bits of a double. Bytecode compares numbers within
    // MathEpsilon and calls them equal; the tree compares them exactly and does not.
    EXPECT_EQ(RealOn("a = 0.1; b = 0.2; return a + b == 0.3", true), 1.0);
    EXPECT_EQ(RealOn("a = 0.1; b = 0.2; return a + b == 0.3", false), 0.0);
}

TEST_F(Compiler, BackEndsAgreeOnOperatorsAndTruth) {
    // The result is text, with strings in quotes, so that a number and a string of the same digits
    // cannot be confused. One row traced: with x = 1 and y = 2, -(x < y) * 3 + (x != y) is -1 * 3
    // + 1 = -2.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        // "/" divides as reals whatever the operands' types; "div" is the integer division.
        {"x = 8 return (x & 15) / 16", "0.5"},
        {"x = 7 y = 2 return (x | 0) / (y | 0)", "3.5"},
        {"x = 7 return (x < 8) / 4", "0.25"},
        {"x = 7 y = 2 x = (y | 0) x /= 4 return x", "0.5"},
        {"x = 7 return (x | 0) div 2 + (x ^ 0) mod 4", "6"},
        {"x = 3 return (x << 1) / 4", "1.5"},
        // Unary minus of a comparison is -1 or 0; "~" complements its value.
        {"x = 1 y = 2 return -(x < y)", "-1"},
        {"x = 1 y = 2 return -(x > y) + 0", "0"},
        {"x = 1 y = 2 return ~(x < y)", "-2"},
        {"x = 1 y = 2 return -(x < y) * 3 + (x != y)", "-2"},
        // Truth does not depend on the static type: negative integers are false.
        {"a = 0 if (~a) return 1 return 2", "2"},
        {"a = 0 if ~a return 1 else return 2", "2"},
        {"a = -3 if (a | 0) return 1 return 2", "2"},
        {"a = 5 if (a | 0) return 1 return 2", "1"},
        {"a = 0 n = 0 while (~a) { n += 1 break } return n", "0"},
        {"a = 0 n = 0 do n += 1 until (~a) || n > 3 return n", "4"},
        {"a = 0 return !(~a)", "1"},
        {"a = 0 return !(a | 1)", "0"},
        {"a = 0 b = 1 return (~a) && (b == 1)", "0"},
        {"a = 0 b = 1 return (~a) || (b == 2)", "0"},
        {"a = 0 b = 1 return (~a) ^^ (b == 1)", "1"},
        {"a = 0 b = 1 return (a - 1 | 0) xor (b | 0)", "1"},
        // 0.5 is true to "!", the logical operators and the loops, false to "if".
        {"x = 1 return !(x / 2)", "0"},
        {"x = 1 b = 1 return (x / 2) && (b == 1)", "1"},
        {"x = 1 n = 0 while (x / 2) { n += 1 x = 0 } return n", "1"},
        {"x = 1 n = 0 if (x / 2) n = 1 return n", "0"},
        {"x = 0.4999999999 n = 0 while x { n += 1 x = 0 } return n", "1"},
        {"x = 0.4999999 n = 0 while x { n += 1 x = 0 } return n", "0"},
        // Strings compare with strings only; comparisons of mixed static kinds.
        {"s = 'ab' t = 'b' return (s < t) + (s == 'ab') * 2 + ('' == s) * 4", "3"},
        {"x = 2 return ((x | 0) == 2.0) + ((x / 4) < (x & 1)) * 2 + ((x > 1) == 1) * 4", "5"},
    };
    for (const Case& c : cases) {
        // Runs the text on the decoded form, the word loop and the tree. The tree's answer is the
        // last entry, which tests that allow it to differ remove before comparing.
        std::vector<std::string> got = OnAllThree(c.text);
        // A loop's condition holds from one half upward, less the tolerance, which is why
        // 0.4999999999 enters the while and 0.4999999 does not. "if" goes by the whole number
        // instead, so there 0.5 is false. Negative values are false everywhere: ~0 is -1, so !(~a)
        // gives 1.
        EXPECT_EQ(got, (std::vector<std::string>{c.result, c.result, c.result})) << c.text;
    }
}

// Instance variables read and written in place, and texts compared with
// constants where they lie, give what the general paths give.
TEST_F(Compiler, InstanceVariablesAndTextComparisonsInPlace) {
    // Outside a with, other is the same instance as self. In the first row a becomes 3, other.b is
    // set to 6, and b += 1 finds that 6 and makes it 7, giving 3 * 100 + 7 = 307. Several rows
    // change a variable from text to number or back, so a type remembered from an earlier access
    // must be checked again.
    const char* cases[][2] = {
        {"a = 1 self.a += 2 other.b = a * 2 b += 1 return a * 100 + b", "307"},
        {"a = 'x' a = 3 return a + 1", "4"},
        {"a = 2 a = 'y' return a", "'y'"},
        {"a = 2 with (self) { a += 5 } return a", "7"},
        {"s = 'beta' n = 0 switch s { case 'alpha': n = 1 break case 'beta': n = 2 break default: n = 3 } return n",
         "2"},
        {"s = 'omega' n = 0 switch s { case 'alpha': n = 1 break default: n = 3 } return n", "3"},
        {"s = 4 n = 0 switch s { case 3: n = 1 break case 4: n = 2 break } return n", "2"},
        {"s = 'b' return (s < 'c') + (s == 'b') * 2 + (s > 'a') * 4 + (s != 'b') * 8 + (s >= 'b') * 16", "23"},
        {"var t; t = 'q' return (t == 'q') + (t <= 'a') * 2", "1"},
        {"q = 2 r = 5 self.q += 1 return q * r + other.q", "18"},
        {"globalvar gv; gv = 4 q = 3 return gv * q + q * gv + (q < gv) * 100", "124"},
        {"q = 1 n = 0 while (q < 40) { q = q * 3 n += 1 } return n * 1000 + q", "4081"},
        {"q = 'a' r = 2 return r * q", "'aa'"},
        {"q = 'a' r = 2 q = r * 3 return q", "6"},
        {"r = 2 z = r + 1 y = (r + z) mod 4 return z * 10 + y", "31"},
        {"r = 2 other.w = 1 other.w = (r - other.w) * 2 return w", "2"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

// Operations of locals, arguments, constants and the value on the stack run
// fused in the decoded form; values they do not take (texts) go the general
// way. All three back-ends agree.
TEST_F(Compiler, OperationsOfSourcesOnAllBackEnds) {
    // A fatal failure inside a helper function returns only from the helper. This wrapper ends the
    // test too, as the scr_mix rows would be meaningless without the script.
    ASSERT_NO_FATAL_FAILURE(
        AddScript("scr_mix", "var t; t = argument0 * argument1 + argument0 if (argument0 < argument1) t += 100 return t"));
    // scr_mix(3, 4) is 3 * 4 + 3 = 15, plus 100 because 3 < 4, so 115; scr_mix(5, 2) skips the 100
    // and gives 15. In the row with f each of the four differences is -2, in total -8. The row
    // with switch over 0 to 5 adds 100, 1, 10, 10, 100 and 100, which is 321.
    const char* cases[][2] = {
        {"var a, b, c; a = 7 b = 2 c = a * b return c", "14"},
        {"var a, b, c, d; a = 1 b = 2 c = 3 d = a * b + c return d - a / b", "4.5"},
        {"var a, b, c, d; a = 1 b = 2 c = 3 d = (a - b) * c return d", "-3"},
        {"var a, b; a = 'x' b = 3 return b * a", "'xxx'"},
        {"var a, b, c; a = 'x' b = 'y' c = a + b return c + a", "'xyx'"},
        {"var a, b; a = 7 b = 0.5 return a / b", "14"},
        {"var a, b, n; a = 3 b = 5 n = 0 if (a < b) n = 1 if (b <= a) n += 10 return n", "1"},
        {"var a, b, n; a = 'p' b = 'q' n = 0 if (a < b) n = 1 return n", "1"},
        {"var a, b; a = 0.25 + 0.5 b = 0.75 return (a == b) + (a != b) * 2", "1"},
        {"var a, b; a = 4 b = 6 return (a + b) mod 4", "2"},
        {"var a, b, n; a = 4 b = 6 n = 0 if ((a + b) mod 3 == 1) n = 5 return n", "5"},
        {"var a, b, n; a = 4 b = 6 n = 0 if ((a + b) > 11) n = 5 return n", "0"},
        {"var i, s; s = 0 for (i = 0; i < 10; i += 1) { s = s + i * i } return s", "285"},
        {"var k, n; n = 0 for (k = 0; k < 10; k += 1) if (k mod 3 == 0) n += k return n", "18"},
        {"k = 7 n = 0 if (k * 2 > 13) n = 1 if (k - 8 < -2) n += 2 return n", "1"},
        {"var i, n, s; s = 0 n = 5 for (i = 0; i < n; i += 1) s = s * 2 + i return s", "26"},
        {"return scr_mix(3, 4)", "115"},
        {"return scr_mix(5, 2)", "15"},
        {"return scr_mix(2.5, 4)", "112.5"},
        // Indices made of sources and constants, in 1-D and 2-D arrays of
        // locals and of the instance.
        {"var g, i, j; for (i = 0; i < 3; i += 1) for (j = 0; j < 3; j += 1) g[i, j] = i * 10 + j "
         "return g[2, 1] + g[1, 2]", "33"},
        {"var i, j; for (i = 0; i < 3; i += 1) for (j = 0; j < 3; j += 1) h[i, j] = i - j return h[2, 0] * 10 + h[0, 2]",
         "18"},
        {"var a; a = 2 b[0] = 5 b[1] = 6 b[2] = 7 b[a - 1] += 1 return b[a] * 10 + b[a - 1]", "77"},
        {"var i, k; for (i = 0; i < 4; i += 1) c[i] = i * i k = 3 c[k] += 1 return c[k] + c[k - 1] * 10", "50"},
        {"var k; k = 1 d[k] = 5 d[0] = 2 return other.d[k] * 10 + self.d[k - 1]", "52"},
        {"var k; k = 0 e[0] = 'z' return e[k] + e[k]", "'zz'"},
        {"var i, j, t; t = 0 for (i = 0; i < 3; i += 1) for (j = 0; j < 3; j += 1) f[i, j] = i * 3 + j "
         "for (i = 1; i < 3; i += 1) for (j = 1; j < 3; j += 1) t += f[i - 1, j] - f[i, j - 1] return t", "-8"},
        {"return tv_sum(1, 2, 3) + tv_sum(-4)", "2"},
        {"n = 0 if (tv_sum(0.5)) n += 1 if (tv_sum(0.25, 0.5)) n += 2 if (tv_sum('a')) n += 4 return n", "2"},
        {"n = 0 k = 3 while (tv_sum(k, -1)) { n += 1 k -= 1 } return n", "2"},
        // Switches: cases of numbers, of texts, no case holding.
        {"var s, n; n = 0 for (s = 0; s < 6; s += 1) switch (s) { case 1: n += 1 break case 2: case 3: n += 10 break "
         "default: n += 100 } return n", "321"},
        {"var t, n; n = 5 t = 'z' switch (t) { case 'a': n = 1 break case 'b': n = 2 break } return n", "5"},
        {"var t, n; n = 5 t = 'b' switch (t + '') { case 'a': n = 1 break case 'b': n = 2 } return n", "2"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

// Switches whose cases the decoded form finds in a run (numbers by their
// constants side by side, texts by the cases' first bytes and texts): each
// value (case constants, values beside and between them, within the
// tolerance of one, texts sharing a start or past sixteen bytes) under each
// tolerance (at 0 nothing is equal; wide ones let a value meet two cases, the
// first in order holding), with case bodies that fall through, write the
// switched local, call a script, leave by break, continue, return or exit, or
// run inside a with. The decoded form and the word loop agree on every one.
TEST_F(Compiler, SwitchesFindTheCaseTheWordLoopFinds) {
    // The scripts differ in how they leave the switch. scr_exit('a') ends the script at once and
    // leaves global.ge at 1; 'b' breaks and goes on to the += 10, giving 12; with 'z' no case
    // holds and 10 is added to that 12, giving 22. The three together read 11222. scr_leave has a
    // default that sets 4 first, so its last part is 14.
    const char* scripts[][2] = {
        {"scr_twice", "return argument0 + argument0"},
        {"scr_exit", "switch (argument0) { case 'a': global.ge = 1 exit case 'b': global.ge = 2 break "
                     "case 'c': global.ge = 3 } global.ge += 10"},
        {"scr_pick", "var t; t = argument0 switch (t) { case 'r': return 'R' + t case 's': t = 'u' "
                     "case 'u': return t + scr_twice(t) } return '-'"},
        {"scr_leave", "var t, u; t = argument0 + '' u = 0 switch (t) { case 'a': global.ge = 1 exit case 'b': global.ge = 2 "
                      "break default: global.ge = 4 } global.ge += 10"},
    };
    for (auto& script : scripts) ASSERT_NO_FATAL_FAILURE(AddScript(script[0], script[1]));
    // Seven whole cases over 0..5 (2 twice).
    const std::string numbers =
        "n = 0 switch (k) { case 0: n += 1 case 1: n += 10 break case 2: n += 100 break case 3: n = 'three' break "
        "case 5: n += 1000 break case 4: n -= 2 break case 2: n = 'twice' break default: n -= 1 } return n";
    // Eight cases picked to be hard to tell apart: a shared start in alpha and alps, an empty
    // text, a single letter, and two texts of twenty letters that differ only in the last. 'beta'
    // has no break, so it sets 'C', runs on into 'gamma' and ends as 'CD'.
    const std::string texts =
        "n = '' switch (t) { case 'alpha': n = 'A' break case 'alps': n = 'B' break case '': n = 'E' break "
        "case 'a': n = 'S' break case 'abcdefghijklmnopqrst': n = 'L1' break "
        "case 'abcdefghijklmnopqrsu': n = 'L2' break case 'beta': n = 'C' case 'gamma': n += 'D' break "
        "default: n = 'Z' } return n";
    // With a wide tolerance a value can meet two cases, and the one written first wins, not the
    // nearest. At 0.6, 4.5 is as near to 4 as to 5 and takes case 5, which comes earlier, for
    // 1000; 2.5 takes case 2 for 100. Texts do not use the tolerance, so 'beta' is still found
    // when it is 0.
    const struct {
        double epsilon;
        std::string text;
        const char* result;
    } cases[] = {
        {1e-10, "var k, n; k = 0 " + numbers, "11"},
        {1e-10, "var k, n; k = 1 " + numbers, "10"},
        {1e-10, "var k, n; k = 2 " + numbers, "100"},
        {1e-10, "var k, n; k = 3 " + numbers, "'three'"},
        {1e-10, "var k, n; k = 4 " + numbers, "-2"},
        {1e-10, "var k, n; k = 5 " + numbers, "1000"},
        {1e-10, "var k, n; k = 6 " + numbers, "-1"},
        {1e-10, "var k, n; k = -1 " + numbers, "-1"},
        {1e-10, "var k, n; k = -0.4 " + numbers, "-1"},
        {1e-10, "var k, n; k = 0 x = -x " + numbers, "11"},
        {1e-10, "var k, n; k = 2.00000000005 " + numbers, "100"},
        {1e-10, "var k, n; k = 4.99999999995 " + numbers, "1000"},
        {1e-10, "var k, n; k = 1.9999999 " + numbers, "-1"},
        {1e-10, "var k, n; k = 2.5 " + numbers, "-1"},
        {1e-10, "var k, n; k = 5.4999 " + numbers, "-1"},
        {1e-10, "var k, n; k = 10000000000 * 10000000000 " + numbers, "-1"},
        {1e-10, "var k, n; k = -10000000000 * 10000000000 " + numbers, "-1"},
        {0.2, "var k, n; k = 1.85 " + numbers, "100"},
        {0.2, "var k, n; k = 2.19 " + numbers, "100"},
        {0.2, "var k, n; k = 2.21 " + numbers, "-1"},
        {0.2, "var k, n; k = -0.15 " + numbers, "11"},
        {0.2, "var k, n; k = 5.15 " + numbers, "1000"},
        {0.3, "var k, n; k = 1.75 " + numbers, "100"},
        {0.3, "var k, n; k = 4.72 " + numbers, "1000"},
        {0.6, "var k, n; k = 2.5 " + numbers, "100"},
        {0.6, "var k, n; k = 4.5 " + numbers, "1000"},
        {0.6, "var k, n; k = 3.45 " + numbers, "'three'"},
        {0, "var k, n; k = 2 " + numbers, "-1"},
        {1e-10, "var t, n; t = 'alpha' " + texts, "'A'"},
        {1e-10, "var t, n; t = 'alps' " + texts, "'B'"},
        {1e-10, "var t, n; t = '' " + texts, "'E'"},
        {1e-10, "var t, n; t = 'a' " + texts, "'S'"},
        {1e-10, "var t, n; t = 'al' " + texts, "'Z'"},
        {1e-10, "var t, n; t = 'alphab' " + texts, "'Z'"},
        {1e-10, "var t, n; t = 'Alpha' " + texts, "'Z'"},
        {1e-10, "var t, n; t = 'abcdefghijklmnopqrst' " + texts, "'L1'"},
        {1e-10, "var t, n; t = 'abcdefghijklmnopqrsu' " + texts, "'L2'"},
        {1e-10, "var t, n; t = 'abcdefghijklmnopqrs' " + texts, "'Z'"},
        {1e-10, "var t, n; t = 'abcdefghijklmnopqrstu' " + texts, "'Z'"},
        {1e-10, "var t, n; t = 'beta' " + texts, "'CD'"},
        {1e-10, "var t, n; t = 'gamma' " + texts, "'D'"},
        {1e-10, "var t, n; t = 'gam' + 'ma' " + texts, "'D'"},
        {0, "var t, n; t = 'beta' " + texts, "'CD'"},
        // A default between cases.
        {1e-10, "var k, n; k = 1 n = 0 switch (k) { case 1: n = 1 break default: n = 5 case 2: n += 2 break "
                "case 3: n = 3 } return n", "1"},
        {1e-10, "var k, n; k = 4 n = 0 switch (k) { case 1: n = 1 break default: n = 5 case 2: n += 2 break "
                "case 3: n = 3 } return n", "7"},
        // The switched local written by its own case, and handed to a script.
        {1e-10, "var t, n; n = '' t = 'x' switch (t) { case 'x': t = 'y' + t n = t break "
                "case 'y': n = scr_twice(t) t = 'w' case 'z': n = n + t t = n break default: t = 'q' n = t } "
                "return n + t", "'yxyx'"},
        {1e-10, "var t, n; n = '' t = 'y' switch (t) { case 'x': t = 'y' + t n = t break "
                "case 'y': n = scr_twice(t) t = 'w' case 'z': n = n + t t = n break default: t = 'q' n = t } "
                "return n + t", "'yywyyw'"},
        {1e-10, "var t, n; n = '' t = 'k' switch (t) { case 'x': t = 'y' + t n = t break "
                "case 'y': n = scr_twice(t) t = 'w' case 'z': n = n + t t = n break default: t = 'q' n = t } "
                "return n + t", "'qq'"},
        {1e-10, "return scr_pick('r') + scr_pick('s') + scr_pick('u') + scr_pick('v')", "'Rruuuuuu-'"},
        // Break and continue of the loop around a switch.
        {1e-10, "var i, n, t, w; w[0] = 'a' w[1] = 'b' w[2] = 'c' w[3] = 'd' n = '' "
                "for (i = 0; i < 8; i += 1) { t = w[i mod 4] switch (t) { case 'a': n += 'A' continue "
                "case 'b': n += 'B' break case 'c': if (i > 4) break n += 'C' default: n += '-' } n += '.' } "
                "return n", "'AB.C-.-.AB..-.'"},
        {1e-10, "var i, n; n = 0 for (i = 0; i < 9; i += 1) switch (i mod 6) { case 0: case 1: n += 1 break "
                "case 2: continue case 3: n += 10 break case 4: n += 100 case 5: n += 1000 } return n", "2114"},
        {1e-10, "global.ge = 0 scr_exit('a') n = global.ge scr_exit('b') n = n * 100 + global.ge scr_exit('z') "
                "return n * 100 + global.ge", "11222"},
        {1e-10, "scr_leave('a') n = global.ge scr_leave('b') n = n * 100 + global.ge scr_leave('z') "
                "return n * 100 + global.ge", "11214"},
        // Texts made as the code runs, switched on from a local and from an
        // element stored into one, while the cases write the local, the
        // array and the texts' other holders.
        {1e-10, "var i, n, t, w; w[0] = 'a' + 'b' w[1] = 'c' + 'd' n = '' for (i = 0; i < 6; i += 1) { "
                "t = w[i mod 2] switch (t) { case 'ab': w[0] = t + 'x' n += t break case 'abx': n += '1' t = 0 "
                "break default: n += t } } return n + w[0] + t", "'abcd1cd1cdabxcd'"},
        {1e-10, "var i, n, t, u; n = '' t = 'p' + 'q' for (i = 0; i < 4; i += 1) { u = t switch (t) { "
                "case 'pq': t = t + 'r' break case 'pqr': t = 'pq' + '' n += u case 'x': n += '+' break } n += t } "
                "return n + u", "'pqrpqr+pqpqrpqr+pqpqr'"},
        {1e-10, "var i, n, t; n = '' t = 'a' for (i = 0; i < 3; i += 1) with (self) switch (t) { "
                "case 'a': t = 'b' n += 'A' break case 'b': t = 'a' + 'c' n += 'B' break default: n += t } "
                "return n", "'ABac'"},
    };
    // MathEpsilon is a global shared by all code that compares numbers. It is put back right after
    // each run, so neither the remaining cases nor later tests work with a changed tolerance.
    const double epsilon = MathEpsilon;
    for (const auto& c : cases) {
        MathEpsilon = c.epsilon;
        std::vector<std::string> got = OnAllThree(c.text);
        MathEpsilon = epsilon;
        got.pop_back();  // the tree compares a switch's numbers exactly, not within the tolerance
        EXPECT_EQ(got, (std::vector<std::string>{c.result, c.result}))
            << "'" << c.text << "' tolerance " << c.epsilon;
    }
    // The switches above are found by runs of cases, the texts' by their texts.
    bool runs = false, heads = false;
    // Equal results alone would not show that the quick search ran, as the general path gives the
    // same ones. So both texts are decoded and their operations searched for a run of seven number
    // cases and one of eight text cases; the default is not counted in either.
    for (const std::string& text : {"var k, n; k = 0 " + numbers, "var t, n; t = 'a' " + texts}) {
        CCode* code = Compile(text);
        ASSERT_TRUE(code);
        const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
        ASSERT_TRUE(ops);
        // pc counts bytes while the table has one place per word, hence pc / 4. wordNext leads to
        // the next instruction; adding 4 instead would stop at operand words, which begin no
        // operation.
        for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
            // The flags gather over both programs: the first supplies the run of numbers and the
            // second the run of texts.
            runs = runs || (ops[pc / 4]->caseConstants && ops[pc / 4]->caseCount == 7);
            heads = heads || (ops[pc / 4]->caseTexts && ops[pc / 4]->caseCount == 8);
        }
    }
    EXPECT_TRUE(runs);
    EXPECT_TRUE(heads);
}

// Rounds of a switch on texts and one on numbers count their branches
// and pump messages as the word loop does, a pump falling due inside a run of
// cases among them.
TEST_F(Compiler, SwitchesCountAndPumpAsTheWordLoop) {
    // Static so that the lambda below can count without capturing anything.
    static int pumps;
    VMServices services{};
    services.processMessages = [] { ++pumps; };
    VM_InstallServices(services);
    const std::string text =
        "var i, n, t, w; w[0] = 'alpha' w[1] = 'beta' w[2] = 'zeta' n = 0 for (i = 0; i < 3000; i += 1) { "
        "t = w[i mod 3] switch (t) { case 'alpha': n += 1 break case 'beta': n += 10 break case 'gamma': n += 100 } "
        "switch (i mod 7) { case 0: n += 1000 break case 1: case 2: n += 2 break case 3: n += 3 break "
        "case 5: n += 5 } } return n";
    uint32_t branches[2];
    int pumped[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        // Both rounds start the branch count from 0. Pumps fall due by this count, so a different
        // start would shift them and the two pump totals could differ for no other reason.
        VM_BranchCounter = 0;
        pumps = 0;
        VM_UseDecoded = decoded != 0;
        // The first switch adds 1000 * 1 + 1000 * 10 = 11000. Of the 3000 values of i mod 7, 0 to
        // 3 come up 429 times and 4 to 6 come up 428 times: 429000 + 858 * 2 + 429 * 3 + 428 * 5 =
        // 434143. Together that is 445143.
        EXPECT_EQ(RealOn(text, true), 445143) << decoded;
        VM_UseDecoded = true;
        branches[decoded] = VM_BranchCounter;
        pumped[decoded] = pumps;
    }
    // Takes the counting callback out again, so that code run by later tests does not call it.
    VM_InstallServices(VMServices{});
    EXPECT_EQ(branches[1], branches[0]);
    EXPECT_EQ(pumped[1], pumped[0]);
    // Two equal counts of zero would show nothing, so there must have been several pumps during
    // the run.
    EXPECT_GT(pumped[0], 4);
}

// The places an entry keeps for instance variables and the elements it
// finds: a with moving self from instance to instance (of two objects, whose
// variables were made in different orders) past the same entries, locals of
// nested calls of one script, arrays growing or shared under an entry, and a
// name declared global after an entry found it on the instance. All three
// back-ends agree.
TEST_F(Compiler, InstanceVariablePlacesAndElementsOnAllBackEnds) {
    // The room gets four instances, alternating between objects 0 and 1, so a with (all) switches
    // objects at each step. Code that remembers where a variable lies in one instance would read
    // the wrong place in the next if it did not check.
    InsertObject(0);
    InsertObject(1);
    Object_GetByIndex(1)->name = VM_DuplicateString("obj");
    m_self = m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(1, 0, 0);
    m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(1, 0, 0);
    ASSERT_NO_FATAL_FAILURE(
        AddScript("scr_rec", "var n, r; n = argument0 if (n <= 0) return 0 r = n * 10 + scr_rec(n - 1) return r + n"));
    ASSERT_NO_FATAL_FAILURE(AddScript("scr_readw", "var i, s; s = 0 for (i = 0; i < 3; i += 1) s += wv return s"));
    // Each instance's w is the count of instances visited before it, and 1.
    const std::string count = "n = 0 with (all) { other.n += 1 w = other.n } ";
    // In the first row the four w are 1 to 4, then 2 to 5, and twice their sum is 28. After c = a,
    // a store through a shows in c as well: 4 * (5 + 5) = 40. The last two rows belong together:
    // the final one expects self.wv to be the 2 left by the row before it, so 15 * 10 + 2 = 152.
    const std::string cases[][2] = {
        {"n = 0 with (0) { other.n += 1 p = 1 w = other.n } with (obj) { other.n += 1 w = other.n q = 2 p = 3 } "
         "t = 0 with (all) { w += 1 other.t += w * 2 } return t",
         "28"},
        {count + "t = 0 repeat (3) with (all) { w += 1 other.t += w } return t", "54"},
        // Enough visits for the entries to stop keeping places, then a loop on one instance.
        {count + "t = 0 repeat (20) with (all) { w += 1 other.t += w } var i, was; was = w "
                 "for (i = 0; i < 40; i += 1) w += 1 return t * 100 + w - was",
         "104040"},
        {"n = 0 with (all) { other.n += 1 m[0, 1] = other.n m[1, 2] = 1 } "
         "t = 0 with (all) { var k; k = 1 other.t += m[k - 1, k] + m[k, k + 1] } return t",
         "14"},
        {"return scr_rec(4)", "110"},
        {"var i, s; s = 0 for (i = 1; i < 40; i += 1) { g[i - 1, i + 1] = i s += g[i - 1, i + 1] + g[i - 1, i] } "
         "return s",
         "780"},
        {"var i, s; s = 0 for (i = 0; i < 50; i += 1) { b[i + 1] = i s += b[i + 1] * 2 - b[i] } return s", "1274"},
        {"var i, s, c; a[0, 0] = 1 c = a s = 0 for (i = 0; i < 4; i += 1) { a[i + 0, 0] = 5 s += c[0, 0] + a[i, 0] } "
         "return s",
         "40"},
        {"wv = 2 return scr_readw()", "6"},
        // The script's entries found wv on the instance; now it is the global.
        {"globalvar wv; wv = 5 return scr_readw() * 10 + self.wv", "152"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

// Locals passed straight to a built-in are lent, not copied: the built-in
// sees them in order beside arguments made by expressions, and the locals
// keep their values after it.
TEST_F(Compiler, LocalsLentToBuiltInsOnAllBackEnds) {
    // Joins its arguments in order, with numbers cut to whole ones and an array shown as []. A
    // swapped, missing or doubled argument therefore changes the text. Registered with -1, it
    // accepts any number of arguments.
    Code_Function_Add("tv_join", [](ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
        std::string text;
        for (int i = 0; i < argc; ++i) {
            // The kind field can hold more bits than the kind itself, so it is masked before it is
            // compared.
            const uint32_t kind = args[i].kind & KIND_MASK;
            if (kind == VALUE_STRING) text += args[i].str ? args[i].str : "";
            else if (kind == VALUE_ARRAY) text += "[]";
            else text += std::to_string(static_cast<int>(ScriptValue_AsReal(args[i])));
        }
        ScriptValue_InitString(result, text.c_str());
    }, -1);
    // In the last row tv_sum(i, n) reads n while n is being added to: n goes 0, 1, 4 over the
    // three rounds, and the join gives 'ab4'. The row with a = 'r' checks that b keeps the 'qq'
    // made from the old value of a.
    const char* cases[][2] = {
        {"var a, b; a = 'x' b = 'y' return tv_join(a, b, a)", "'xyx'"},
        {"var a, b; a = 'x' b = 2 return tv_join(a + 'z', b, a)", "'xz2x'"},
        {"var a, b; a = 'q' b = tv_join(a, a) a = 'r' return tv_join(b, a)", "'qqr'"},
        {"var a; a = 'x' return tv_join(a) + a", "'xx'"},
        {"var a; a[0] = 4 return tv_join(a, 1)", "'[]1'"},
        // A local that cannot be lent after one that was: all pushed instead.
        {"var a, b; a = 'x' b[0] = 1 return tv_join(a, b, a)", "'x[]x'"},
        // Constants among the locals, each in its place.
        {"var a, b; a = 'x' b = 7 return tv_join(a, 3, b, 5, a)", "'x375x'"},
        {"var a, i, n; a = 'ab' n = 0 for (i = 0; i < 3; i += 1) n += tv_sum(i, n) return tv_join(a, n)", "'ab4'"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

// Each call's locals are its own, numbered per script: a caller's locals
// survive callees (and itself, recursing) with the same names, a local hides
// the instance variable of its name, a with block reads and writes the
// enclosing script's locals, a "var" in an inner block names the same local
// as the script's, arrays and texts live in locals, and a local read before
// it is written reads as a missing variable. All three back-ends agree.
TEST_F(Compiler, LocalsStayWithTheirCallsOnAllBackEnds) {
    // Three instances of one object, the first of which runs the code. Hence a with (all) that
    // adds k = 3 for each gives 9, and one that counts in a local gives 3.
    InsertObject(0);
    m_self = m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);
    // scr_inner declares m before n and scr_outer the other way round, so the same names have
    // different numbers in the two scripts. If a callee used its caller's places, n and m would be
    // exchanged or overwritten.
    const char* scripts[][2] = {
        // The same local names as the callers below, in another order.
        {"scr_inner", "var m, n; n = argument0 * 2 m = n + 1 return n * 10 + m"},
        {"scr_outer", "var n, m; n = argument0 m = scr_inner(n + 1) return n * 1000 + m"},
        // Each level's n and r must still be its own after the call returns.
        {"scr_sum", "var n, r; n = argument0 if (n <= 0) return 0 r = scr_sum(n - 1) return r * 10 + n"},
        // A local that shares its name with an instance variable.
        {"scr_shadow", "var hp; hp = argument0 self.hp += 1 return hp * 100 + self.hp"},
        {"scr_array", "var a, i; for (i = 0; i < argument0; i += 1) a[i] = i * i return a"},
        {"scr_unset", "var u; if (argument0) u = 5 return u"},
        {"scr_text", "var t; t = argument0 + '!' return t + t"},
    };
    for (auto& script : scripts) ASSERT_NO_FATAL_FAILURE(AddScript(script[0], script[1]));
    // scr_outer(3) calls scr_inner(4), where n is 8 and m is 9, giving 89, and returns 3 * 1000 +
    // 89 = 3089. In the row with b = a, the store b[1] = 2 gives b an array of its own: a[1] still
    // reads 0, and the result is 770.
    const char* cases[][2] = {
        {"return scr_outer(3)", "3089"},
        {"var n, m; n = 7 m = 8 return scr_outer(1) + n * 10 + m", "1123"},
        {"return scr_sum(5)", "12345"},
        {"var n, r; n = 2 r = scr_sum(3) return n * 1000 + r", "2123"},
        {"hp = 5 return scr_shadow(9) * 10 + hp", "9066"},
        {"hp = 5 var hp; hp = 1 return hp * 10 + self.hp", "15"},
        {"var k; k = 3 t = 0 with (all) other.t += k return t", "9"},
        {"var k; k = 0 with (all) k += 1 return k", "3"},
        {"var i, t; t = 0 for (i = 0; i < 3; i += 1) { var t2; t2 = i * 2 t += t2 } return t * 10 + t2", "64"},
        {"var a; a = scr_array(4) return a[3] * 10 + a[2]", "94"},
        {"var a, b; a[3] = 7 b = a b[1] = 2 return a[3] * 100 + b[3] * 10 + a[1]", "770"},
        {"var s, t; s = 'ab' t = scr_text('c') s += t return s + scr_text(s)", "'abc!c!abc!c!!abc!c!!'"},
        {"var v; v = scr_unset(1) return v + scr_unset(1)", "10"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
    // Read before written: a missing variable, real 0 (the tree interpreter
    // reports it instead), and again in the next call of the same script.
    const char* unset[][2] = {
        {"var q; return q + 1", "1"},
        {"var v; v = scr_unset(1) return v * 10 + scr_unset(0)", "50"},
        {"var v; v = scr_unset(0) return v + scr_unset(1)", "5"},
    };
    for (auto& c : unset) {
        std::vector<std::string> got = OnAllThree(c[0]);
        // Removes the tree's entry, the last one, because there reading an unwritten local is an
        // error and not 0.
        got.pop_back();
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1]})) << "'" << c[0] << "'";
    }
}

TEST_F(Compiler, EmptyScriptsAndEmptyStatementsOnBothBackEnds) {
    Script_Add("scr_empty");
    // The code is created from a bare character pointer, so the string behind it is kept in the
    // fixture. Holding it by unique_ptr matters: the characters of a short string stored directly
    // in the vector would move when the vector grows.
    m_texts.push_back(std::make_unique<std::string>(""));
    CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
    Script_Get(Script_Find("scr_empty"))->code = code;
    ASSERT_TRUE(code->Compile("scr_empty"));
    // An empty script returns 0 and the call is still usable in an expression. A lone semicolon is
    // a full statement: in "repeat 3 ; ; return n" the first one is the loop's body and the second
    // follows the loop.
    const char* cases[][2] = {
        {"", "0"},
        {"return scr_empty() + 1", "1"},
        {"x = scr_empty() return x", "0"},
        {";", "0"},
        {"n = 0 { ; n = 2 } return n", "2"},
        {"n = 0 if n ; else n = 3 return n", "3"},
        {"n = 0 repeat 3 ; ; return n", "0"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

// ---------------------------------------------------------------------------
// Tree interpreter

TEST_F(Compiler, TreeInterpreterRules) {
    // In the tree a local that was declared but never written is an error, whereas bytecode reads
    // it as 0. The position, 14, is that of the name in the return.
    EXPECT_EQ(TreeError("var l; return l"), Report("var l; return l", 14, "Unknown variable l"));
    EXPECT_EQ(TreeError("var l; l[2] = 1 return l[3]"), Report("var l; l[2] = 1 return l[3]", 23, "Unknown variable l or array index out of bounds"));
    // While this flag is true a missing variable reads as 0 and the run goes on. It is global and
    // is set back before the next checks, which rely on errors ending the run.
    Option_VariableErrors = true;
    EXPECT_EQ(RealOn("var l; return l", false), 0.0);
    Option_VariableErrors = false;
    EXPECT_EQ(RealOn("n = 0 if 0.5 n = 1 else n = 2 return n", false), 2.0);
    EXPECT_EQ(RealOn("n = 0 c = 0.4999999999 while c { n += 1 c = 0 } return n", false), 1.0);
    // Without a return, the run's result is the value last assigned.
    EXPECT_EQ(RealOn("a = 1 a = 7", false), 7.0);
    EXPECT_EQ(RealOn("n = 0 for (i = 0; i < 5; break) n += 1 return n", false), 1.0);
    // The list is shared by all tests, so it is emptied for the size below to count this run
    // alone.
    s_notes.clear();
    // && does not stop early: tv_note is called although the left side is already false, and the
    // one entry in the list shows it.
    EXPECT_EQ(RealOn("a = 0 && tv_note(5) return a", false), 0.0);
    EXPECT_EQ(s_notes.size(), 1u);
    EXPECT_EQ(TreeError("b = 'x' a = 1 + b"), Report("b = 'x' a = 1 + b", 16, "Wrong type of arguments to +."));
    // case and default are accepted by the parser outside a switch and refused only when the tree
    // runs them.
    EXPECT_EQ(TreeError("case 1 + a:"), Report("case 1 + a:", 5, "Case statement only allowed inside switch statement."));
    EXPECT_EQ(TreeError("default:"), Report("default:", 7, "Default statement only allowed inside switch statement."));
    EXPECT_EQ(TreeError("if 'a' b = 1"), Report("if 'a' b = 1", 4, "Expression expected"));
    EXPECT_EQ(TreeError("while 'a' b = 1"), Report("while 'a' b = 1", 7, "bool expression expected"));
    EXPECT_EQ(TreeError("repeat 'a' b = 1"), Report("repeat 'a' b = 1", 8, "Repeat count must be a number"));
    EXPECT_EQ(TreeError("with 'a' b = 1"), Report("with 'a' b = 1", 6, "Object id expected"));
    EXPECT_EQ(TreeError("with local b = 1"), Report("with local b = 1", 5, "Cannot use local in with statement."));
    EXPECT_EQ(TreeError("with global b = 1"), Report("with global b = 1", 5, "Cannot use global in with statement."));
    EXPECT_EQ(TreeError("a = b['x']"), Report("a = b['x']", 7, "Wrong type of array index"));
    EXPECT_EQ(TreeError("a = b[-1]"), Report("a = b[-1]", 6, "Negative array index"));
    // Valid indices go from 0 to 31999. Both this error and the one for a negative index point at
    // the index, at offset 6.
    EXPECT_EQ(TreeError("a = b[32000]"), Report("a = b[32000]", 6, "Array index >= 32000"));
    EXPECT_EQ(TreeError("c = 'x' a = c.b"), Report("c = 'x' a = c.b", 12, "Wrong type of variable index"));
    EXPECT_EQ(TreeError("noone.a = 1"), Report("noone.a = 1", 0, "Cannot assign to the variable"));
}

// Marks every instance of the room but the calling one destroyed.
void DestroyRest(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue*) {
    // Only the flag is set and the instances stay linked in the list, so a with that is under way
    // still comes across them and has to skip them itself.
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i != self) i->deleted = true;
    ScriptValue_InitReal(result, 0);
}

TEST_F(Compiler, TreeElementZeroIsTheVariableItself) {
    // A variable without an array is its own element 0; its other elements
    // do not exist. Arrays answer by element.
    EXPECT_EQ(RealOn("a = 5 return a[0]", false), 5.0);
    // The same holds for texts: index 0 on a plain variable gives the whole string, not its first
    // character.
    EXPECT_EQ(TextOn("var s; s = 'ab' return s[0]", false), "ab");
    EXPECT_EQ(TreeError("a = 5 return a[1]"),
              Report("a = 5 return a[1]", 13, "Unknown variable a or array index out of bounds"));
    EXPECT_EQ(TreeError("var l; return l[0]"), Report("var l; return l[0]", 14, "Unknown variable l"));
    EXPECT_EQ(RealOn("a[0] = 6 a[1] = 2 return a[0] * 10 + a[1]", false), 62.0);
    EXPECT_EQ(RealOn("var v; v[1, 2] = 3 return v[1, 2]", false), 3.0);
    EXPECT_EQ(TreeError("a[3] = 1 return a[4]"),
              Report("a[3] = 1 return a[4]", 16, "Unknown variable a or array index out of bounds"));
    // With the flag on, the missing element reads as 0 instead of ending the run with the error
    // seen above.
    Option_VariableErrors = true;
    EXPECT_EQ(RealOn("a = 5 return a[1]", false), 0.0);
    Option_VariableErrors = false;
}

TEST_F(Compiler, CodeWithoutATreeIsNoProgramForTheTreeInterpreter) {
    for (bool expression : {false, true}) {
        // Compile is not called, so no tree is built, and setting the mark by hand keeps the code
        // from being compiled on its first run. The tree interpreter then has to report the
        // missing program and not follow a null root.
        CCode* code = CCode::CreateFromText("", expression);
        m_codes.push_back(code);
        code->compiled = 1;  // as code bound to bytecode or a native function is
        g_UseBytecode = false;
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0);
        EXPECT_FALSE(Code_Execute(Self(), Self(), code, &result));
        g_UseBytecode = true;
        // The message depends on how the code was created: an expression misses its expression,
        // anything else is not a program.
        EXPECT_NE(std::string(g_LastCompileError).find(expression ? "(Sub-)expression expected." : "This is not a program."),
                  std::string::npos);
        g_WatchError = false;
    }
}

TEST_F(Compiler, WithVisitsNoDestroyedInstance) {
    InsertObject(0);
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    CObjectInstance* b = m_room.AddInstance(0, 0, 0);
    m_self = a;
    for (bool bytecode : {true, false}) {
        b->deleted = false;
        std::string text = "n = 0 with (0) { n += 1 } return n";
        // n is set back by the code itself at the start of each run, as it lives on the instance
        // and would otherwise go on counting. Inside the with, other is the calling instance, so
        // each visit adds to the caller's n: 2 with both alive, 1 once b is marked, and 0 when b
        // is named by its id.
        EXPECT_EQ(RealOn("self.n = 0 with (0) { other.n += 1 } return n", bytecode), 2.0);
        (void)text;
        b->deleted = true;
        EXPECT_EQ(RealOn("self.n = 0 with (0) { other.n += 1 } return n", bytecode), 1.0);
        std::string id = std::to_string(b->id);
        EXPECT_EQ(RealOn("self.n = 0 with (" + id + ") { other.n += 1 } return n", bytecode), 0.0);
    }
    b->deleted = false;
    // The body destroys the instances still to come: neither back-end visits them.
    m_room.AddInstance(0, 0, 0);
    Code_Function_Add("tv_destroy_rest", DestroyRest, 0);
    for (bool bytecode : {true, false}) {
        // The run before has marked the other instances, so the flags are cleared for the second
        // back-end to start from the same room. Without this its count of 1 would come from
        // instances that were gone beforehand.
        for (CObjectInstance* i = m_room.active.head; i; i = i->next) i->deleted = false;
        EXPECT_EQ(RealOn("self.n = 0 with (0) { other.n += 1 tv_destroy_rest() } return n", bytecode), 1.0)
            << bytecode;
    }
    for (CObjectInstance* i = m_room.active.head; i; i = i->next) i->deleted = false;
}

TEST_F(Compiler, EndlessRecursionEndsTheRun) {
    // The script is registered before its code is compiled. Its body calls scr_loop, and an
    // unknown name would fail the compile.
    int index = Script_Add("scr_loop");
    m_texts.push_back(std::make_unique<std::string>("return scr_loop()"));
    CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
    Script_Get(index)->code = code;
    // Selects the tree before compiling and running, so this test covers the tree interpreter's
    // own check for too many calls.
    g_UseBytecode = false;
    ASSERT_TRUE(code->Compile("scr_loop"));
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    // Sends the run's output to the capturing console. That object lives on the stack of this
    // test, so the saved console has to be put back before the test ends; the checks in between
    // are EXPECTs, which do not return early.
    g_TraceConsole = &trace;
    bool ok = true;
    ScriptValue v = RunOn("return scr_loop()", false, &ok);
    ScriptValue_Free(&v);
    EXPECT_FALSE(ok);
    EXPECT_NE(trace.text.find("Stack overflow... scr_loop"), std::string::npos);
    g_TraceConsole = saved;
}


// Deep recursion: both back-ends allow the same number of nested script calls,
// and the tree interpreter gets there without running out of machine stack.
TEST_F(Compiler, NestedCallsShareOneLimitOnBothBackEnds) {
    // scr_depth(n) makes n nested calls and returns n, as each level adds 1 to the one inside it.
    // The argument is therefore the depth, and a correct result shows that all levels were entered
    // and left.
    int index = Script_Add("scr_depth");
    m_texts.push_back(std::make_unique<std::string>(
        "var n; n = argument0 if n <= 1 return 1 return 1 + scr_depth(n - 1)"));
    CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
    Script_Get(index)->code = code;
    ASSERT_TRUE(code->Compile("scr_depth"));
    const std::string limit = std::to_string(CodeCallDepthLimit);
    const std::string past = std::to_string(CodeCallDepthLimit + 1);
    EXPECT_EQ(CodeCallDepthLimit, 5000);
    EXPECT_EQ(OnAllThree("return scr_depth(500)"), (std::vector<std::string>{"500", "500", "500"}));
    // Exactly as many calls as the limit allows, 5000, must still succeed on all three. The loop
    // below asks for 5001.
    EXPECT_EQ(OnAllThree("return scr_depth(" + limit + ")"), (std::vector<std::string>{limit, limit, limit}));
    // One call more ends the run with the same report on each.
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &trace;
    for (int back = 0; back < 3; ++back) {
        // Emptied for each round, because the report of an earlier back-end would otherwise
        // satisfy the search for this one.
        trace.text.clear();
        bool ok = true;
        // Round 0 runs the decoded form, round 1 the word loop and round 2 the tree. The switch
        // goes back to true directly after the run, as the other tests expect it.
        VM_UseDecoded = back == 0;
        ScriptValue v = RunOn("n = scr_depth(" + past + ") return 7", back != 2, &ok);
        VM_UseDecoded = true;
        ScriptValue_Free(&v);
        EXPECT_FALSE(ok) << back;
        EXPECT_NE(trace.text.find("Stack overflow... scr_depth"), std::string::npos) << back << ": " << trace.text;
        g_WatchError = false;
    }
    g_TraceConsole = saved;
    // The run after an overflow starts from the bottom again.
    EXPECT_EQ(OnAllThree("return scr_depth(" + limit + ")"), (std::vector<std::string>{limit, limit, limit}));
}

TEST_F(Compiler, WatchErrorsGiveErrorText) {
    ScriptValue text;
    text.reserved = 0;
    ScriptValue_InitString(&text, "a");
    // Puts a text into the global variable that the watch multiplies by 2. A text on the left of *
    // is a type error, which is how the watch is made to fail.
    Variable_SetGlobal(Code_Variable_Find("ws"), NoArrayIndex, &text);
    ScriptValue_Free(&text);
    for (bool bytecode : {true, false}) {
        CCode* watch = Compile("global.ws * 2", true, bytecode);
        ASSERT_TRUE(watch);
        g_WatchEvaluation = true;
        g_UseBytecode = bytecode;
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0);
        // A failing watch returns false but still leaves something to display: the result, a real
        // 0 before the call, becomes the string "ERROR", which has to be freed afterwards.
        EXPECT_FALSE(Code_ExecuteOrErrorText(Self(), Self(), watch, &result)) << bytecode;
        EXPECT_TRUE(g_WatchError) << bytecode;
        ASSERT_EQ(result.kind, VALUE_STRING);
        EXPECT_STREQ(result.str, "ERROR");
        ScriptValue_Free(&result);
        // The three globals are put back within the loop, so that the second back-end and later
        // tests do not start in watch mode or with an error already noted.
        g_WatchEvaluation = false;
        g_UseBytecode = true;
        g_WatchError = false;
    }
}

// Failing watches give back every block they take: a text, an array or a
// with being worked on when the error comes.
class CompilerWatch : public Compiler {
protected:
    // Runs each failing text eight times and expects the number of memory blocks to stay the same.
    // The texts fail with different things in hand: a joined string on the stack, a missing
    // variable or element, an array as operand, and an error inside a with, whose list of
    // instances must be given back too.
    void ExpectFailingWatchesKeepTheBlocks(bool bytecode) {
        const char* texts[] = {
            "wz = 0 return 'a' + 'b' + 5 / wz",
            "return 'a' + 'b' + wnever",
            "wa[2] = 1 return 'a' + 'b' + wa[7]",
            "wa[2] = 1 return wa + 1",
            "wz = 0 with (self) { return 'a' + 'b' + 5 / wz }",
        };
        for (const char* text : texts) {
            SCOPED_TRACE(text);
            CCode* code = Compile(text, false, bytecode);
            ASSERT_TRUE(code) << g_LastCompileError;
            g_WatchEvaluation = true;
            g_UseBytecode = bytecode;
            int64_t blocks = 0;
            for (int run = 0; run < 8; ++run) {
                ScriptValue result;
                result.reserved = 0;
                ScriptValue_InitReal(&result, 0);
                EXPECT_FALSE(Code_ExecuteOrErrorText(Self(), Self(), code, &result));
                // The error text is itself a block, so it is freed before counting; otherwise it
                // would count as part of what the run holds.
                ScriptValue_Free(&result);
                // The count is taken after the first run, because that run may create variables
                // and tables that rightly stay. From the second run on nothing more may be added.
                if (run == 0) blocks = MemoryManager::TotalBlocks();
                EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << "after run " << run + 1;
            }
            g_WatchEvaluation = false;
            g_UseBytecode = true;
            g_WatchError = false;
        }
    }
};

TEST_F(CompilerWatch, FailingTreeRunsGiveBackEveryBlock) { ExpectFailingWatchesKeepTheBlocks(false); }
TEST_F(CompilerWatch, FailingBytecodeRunsGiveBackEveryBlock) { ExpectFailingWatchesKeepTheBlocks(true); }

TEST_F(Compiler, CodeWithoutTextCompilesAsEmpty) {
    CCode* code = CCode::CreateFromText(nullptr, false);
    m_codes.push_back(code);
    ASSERT_TRUE(code->Compile("empty"));
    // Code without a text gets no bytecode at all, and Compile still succeeds. Running it must
    // therefore cope with a null buffer.
    EXPECT_EQ(code->bytecode, nullptr);
    ScriptValue result;
    result.reserved = 0;
    // Starts at 4 so that an untouched result can be told from one set to 0: running empty code
    // succeeds and leaves the caller's value alone.
    ScriptValue_InitReal(&result, 4);
    EXPECT_TRUE(Code_Execute(Self(), Self(), code, &result));
    EXPECT_EQ(result.real, 4.0);
}

TEST_F(Compiler, ReturnAndExitInsideWithLeaveEveryInstanceList) {
    InsertObject(0);
    m_self = m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);
    for (bool bytecode : {true, false}) {
        EXPECT_EQ(RealOn("with (0) { return 5 }", bytecode), 5.0);
        // The exit has to get out of a repeat, a switch and a with in one go. The final return 1
        // is never reached, so the result is 0.
        EXPECT_EQ(RealOn("n = 0 with (all) { switch 1 { case 1: repeat 3 { exit } } } return 1", bytecode), 0.0);
        // With three instances the first round brings n to 3. In the second the first instance
        // makes it 4 and the next one breaks; in the third the first one breaks at once. The break
        // leaves only the with, and the repeat goes on.
        EXPECT_EQ(RealOn("n = 0 repeat 3 { with (all) { if other.n >= 4 break other.n += 1 } } return n", bytecode), 4.0);
    }
}

// ---------------------------------------------------------------------------
// Operators

TEST_F(Compiler, OperatorResults) {
    // These go straight to the operator functions, without a compiler around them. div cuts toward
    // zero and mod takes the sign of the left side: -7 gives -3 and -1. Bitwise operators round
    // halves to the even number: 5.5 becomes 6 and 4.5 becomes 4. A shift count wraps at 32, so 1
    // << 33 is 1 << 1. -2147483648 div -1 does not fit in 32 bits and stays as it is.
    struct Case {
        double left;
        int32_t op;
        double right;
        double result;
    } cases[] = {
        {-7, TOKEN_DIV, 2, -3},          {-7, TOKEN_MOD, 2, -1},       {7.5, TOKEN_MOD, 2, 1.5},
        {5.5, TOKEN_BIT_OR, 0, 6},       {4.5, TOKEN_BIT_OR, 0, 4},    {1, TOKEN_SHIFT_LEFT, 33, 2},
        {-8, TOKEN_SHIFT_RIGHT, 1, -4},  {0.49, TOKEN_OR, 0, 0},       {0.5, TOKEN_AND, 0.5, 1},
        {-2147483648.0, TOKEN_DIV, -1, -2147483648.0}, {0.3, TOKEN_EQUAL, 0.1 + 0.2, 0},
        {1, TOKEN_XOR, 0, 1},            {3, TOKEN_NOT_EQUAL, 3, 0},   {2, TOKEN_GREATER_EQUAL, 3, 0},
    };
    for (const Case& c : cases) {
        ScriptValue l = Real(c.left), r = Real(c.right);
        // The result is written over the left operand, which is why the operands are made anew for
        // each row and the left one is read afterwards.
        ASSERT_TRUE(Code_Operator_Binary(nullptr, 0, c.op, &l, &r)) << c.left << " " << c.op;
        EXPECT_EQ(l.real, c.result) << c.left << " " << c.op << " " << c.right;
    }
    ScriptValue v = Real(0.5);
    ASSERT_TRUE(Code_Operator_Unary(nullptr, 0, TOKEN_NOT, &v));
    EXPECT_EQ(v.real, 0.0);
    v = Real(0);
    ASSERT_TRUE(Code_Operator_Unary(nullptr, 0, TOKEN_BIT_NOT, &v));
    EXPECT_EQ(v.real, -1.0);
    v = Real(0);
    ASSERT_TRUE(Code_Operator_Unary(nullptr, 0, TOKEN_MINUS, &v));
    // Negating 0 gives -0.0, which compares equal to 0, so only the sign bit can show it.
    EXPECT_TRUE(std::signbit(v.real));

    // A count of 2.5 is rounded to the even side and gives two copies. Zero and negative counts
    // give an empty text, which may be held as a null pointer, so the comparison below allows for
    // that.
    struct Repeat {
        double n;
        const char* text;
    } repeats[] = {{3, "ababab"}, {2.5, "abab"}, {0, ""}, {-1, ""}};
    for (const Repeat& c : repeats) {
        ScriptValue l = Real(c.n), r = Str("ab");
        ASSERT_TRUE(Code_Operator_Binary(nullptr, 0, TOKEN_TIMES, &l, &r));
        EXPECT_STREQ(l.str ? l.str : "", c.text);
        ScriptValue_Free(&l);
        ScriptValue_Free(&r);
    }
    {
        ScriptValue l = Real(2147483647.0), r = Str("ab");
        // More than four billion characters are refused. The left operand must still be the number
        // given, so a failed repeat leaves its input as it was.
        EXPECT_FALSE(Code_Operator_Binary(nullptr, 0, TOKEN_TIMES, &l, &r));
        EXPECT_EQ(l.real, 2147483647.0);
        ScriptValue_Free(&r);
        g_WatchError = false;
    }
    ScriptValue l = Str("abc"), r = Str("abd");
    ASSERT_TRUE(Code_Operator_Binary(nullptr, 0, TOKEN_LESS, &l, &r));
    EXPECT_EQ(l.real, 1.0);
    // The comparison has turned the left operand into a number, so only the right one still holds
    // a string to free.
    ScriptValue_Free(&r);
}

TEST_F(Compiler, OperatorMessages) {
    // The operand order matters in the first row: a number times a text repeats the text, a text
    // times a number is refused. The last row passes an assignment token, which is no binary
    // operator and ends in the internal error.
    struct Case {
        ScriptValue left;
        int32_t op;
        ScriptValue right;
        const char* message;
    } cases[] = {
        {Str("ab"), TOKEN_TIMES, Real(3), "Wrong type of arguments to *."},
        {Real(7), TOKEN_MOD, Real(0), "Modulo by 0."},
        {Real(7), TOKEN_DIVIDE, Real(0), "Division by 0."},
        {Real(7), TOKEN_DIV, Real(0.5), "Division by 0."},
        {Str("a"), TOKEN_LESS, Real(1), "Cannot compare arguments."},
        {Str("a"), TOKEN_XOR, Real(1), "Wrong type of arguments for ^^."},
        {Str("a"), TOKEN_AND, Real(1), "Wrong type of arguments for &&."},
        {Real(1), TOKEN_OR, Str("a"), "Wrong type of arguments for ||."},
        {Str("a"), TOKEN_BIT_OR, Real(1), "Wrong type of arguments for |."},
        {Str("a"), TOKEN_BIT_AND, Real(1), "Wrong type of arguments for &."},
        {Str("a"), TOKEN_BIT_XOR, Real(1), "Wrong type of arguments for ^."},
        {Str("a"), TOKEN_SHIFT_LEFT, Real(1), "Wrong type of arguments for <<."},
        {Str("a"), TOKEN_SHIFT_RIGHT, Real(1), "Wrong type of arguments for >>."},
        {Real(1), TOKEN_PLUS, Str("a"), "Wrong type of arguments to +."},
        {Str("a"), TOKEN_MINUS, Str("a"), "Wrong type of arguments to -."},
        {Str("a"), TOKEN_DIVIDE, Real(1), "Wrong type of arguments to /."},
        {Str("a"), TOKEN_DIV, Real(1), "Wrong type of arguments to div."},
        {Str("a"), TOKEN_MOD, Real(1), "Wrong type of arguments to mod."},
        {Real(1), TOKEN_ASSIGN_ADD, Real(1), "Internal error: unknown binary operator."},
    };
    // Taken by plain reference, as the operator may write to the left operand and both are freed
    // at the end of each round.
    for (Case& c : cases) {
        g_WatchError = false;
        EXPECT_FALSE(Code_Operator_Binary(nullptr, 2, c.op, &c.left, &c.right));
        // Without a code object there is no source to quote, so the line in the report is blank
        // and the position is given as 1, although 2 was passed in.
        EXPECT_EQ(std::string(g_LastCompileError), "Error in code at line 1:\n   \n\nat position 1: " + std::string(c.message));
        ScriptValue_Free(&c.left);
        ScriptValue_Free(&c.right);
    }
    g_WatchError = false;
    ScriptValue s = Str("a");
    EXPECT_FALSE(Code_Operator_Unary(nullptr, 0, TOKEN_MINUS, &s));
    EXPECT_NE(std::string(g_LastCompileError).find("Wrong type of arguments to unary operator."), std::string::npos);
    ScriptValue_Free(&s);
    g_WatchError = false;
}

}  // namespace
