// Seeded random programs run on both back-ends (bytecode and "-oldexec") give
// the same variables, result and call trace, and their bytecode passes the check;
// the bytecode gives the same in its decoded form and in the word loop. Random
// expressions give, on all three, what C++ gives for them but where the
// language's own rules (the table below) say otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/VM_Decode.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_DSTable.h"
#include "tests/CaptureConsole.h"
#include "tests/CompilerFixture.h"

namespace {

// Where the language's value of an expression differs from the value plain C++
// gives for the same operators on the same operands. Every difference between
// the two must come from one of these.
enum Rule { RULE_DIVIDE, RULE_TRUTH_HALF, RULE_TRUTH_IF, RULE_TRUTH_LOOP, RULE_SHIFT, RULE_COUNT };
// Rules is indexed by the Rule enumerators, so its entries must stay in the order of that enum.
// The text is printed when a rule turns out never to have made a difference.
struct RuleEntry {
    const char* where;
    const char* rule;
};
const RuleEntry Rules[RULE_COUNT] = {
    {"/", "divides as reals whatever its operands hold: 7 / 2 is 3.5 where C++ truncates the quotient of two "
          "integers (div is the language's integer division)"},
    {"!, &&, ||, ^^", "a value is true from 0.5 up, so !0.5 is 0 and (-1 && 1) is 0, where C++ takes every "
                      "non-zero value as true; ^^ is true when exactly one operand is"},
    {"if", "takes its condition as true above 0.5: a condition of 0.5 or of -1 runs the else branch"},
    {"while", "takes its condition as true from 0.5 up (in single precision), so -1 ends the loop at once"},
    {"<<, >>", "shift 32-bit integers by the count modulo 32: 1 << 33 is 2, where C++ leaves counts of 32 or "
               "more undefined"},
};
// Not a difference in value: negating a whole 0 gives -0 on one back-end and 0
// on another; the two are equal, so results and variables compare as numbers.

// A generated expression: its text and, where the values of its variables are
// known, the language's value.
struct Term {
    // Has to stand as one operand wherever it is inserted: a plain leaf, a parenthesised group, or
    // a unary operator followed by a group. The generators rely on this instead of on the
    // language's operator precedence.
    std::string text;
    // Worked out while the text is being built, from the numbers and texts given to
    // ExpressionMaker. It means something only if the running program gives its variables those
    // same values.
    double value;
};

// Random expressions of whole numbers, reals (with power-of-two denominators,
// so every value is exact and no comparison tolerance comes into play),
// comparisons of mixed kinds, strings, logic, bit operations, "/", "div",
// "mod", unary minus, "~" and "!". Bit operators and indices only ever get
// whole numbers, and magnitudes stay far inside 32 bits.
class ExpressionMaker {
public:
    // The random engine is borrowed, not owned: it must outlive the maker, and draws made here
    // advance the caller's sequence too. Entry k of numbers belongs to the variable named prefix
    // plus k, and likewise for texts. Neither vector may be empty, since their sizes are used as
    // the modulus in Pick.
    ExpressionMaker(std::mt19937* random, std::vector<double> numbers, std::vector<std::string> texts,
                    std::function<std::string()> extraLeaf = nullptr)
        : m_random(random), m_numbers(std::move(numbers)), m_texts(std::move(texts)), m_extraLeaf(std::move(extraLeaf)) {}

    // Per rule, how many generated operations had a language value different from the plain C++
    // one. A difference deep inside an expression counts even if the final value happens to come
    // out equal.
    int seen[RULE_COUNT] = {};
    std::string variablePrefix = "x";
    std::string textPrefix = "t";

    // Each nested call raises depth, and past depth 2 only leaves are produced, which bounds the
    // recursion. C++ leaves the order of evaluating the two operand calls open, so another
    // compiler may build a different expression from the same seed. Text and value travel together
    // in one Term, so they still match.
    Term Whole(int depth) {
        if (depth > 2 || Pick(4) == 0) return WholeLeaf();
        switch (Pick(12)) {
        case 0: return Binary(Whole(depth + 1), "+", Whole(depth + 1), [](double a, double b) { return a + b; });
        case 1: return Binary(Whole(depth + 1), "-", Whole(depth + 1), [](double a, double b) { return a - b; });
        // The right factor is a constant from 1 to 7, so a product grows by at most that factor
        // per level and stays well inside 32 bits.
        case 2: return Binary(Whole(depth + 1), "*", SmallTerm(), [](double a, double b) { return a * b; });
        // Both operands are cut to integers before the division, and the quotient is cut toward
        // zero: -7.5 div 2 is -7 / 2, which gives -3. SmallTerm is at least 1, so the divisor
        // cannot be zero.
        case 3: return Binary(Num(depth + 1), "div", SmallTerm(), [](double a, double b) {
            return static_cast<double>(static_cast<int32_t>(std::trunc(a)) / static_cast<int32_t>(b));
        });
        // The remainder takes the sign of the dividend, as % does in C++: -7 mod 3 is -1. Code
        // that needs an index from it has to correct the sign, as ProgramMaker::Leaf does.
        case 4: return Binary(Whole(depth + 1), "mod", SmallTerm(), [](double a, double b) {
            return static_cast<double>(static_cast<int32_t>(a) % static_cast<int32_t>(b));
        });
        case 5: {
            static const char* ops[] = {"&", "|", "^"};
            const char* op = ops[Pick(3)];
            // The lambda copies the pointer to a string literal, which lives for the whole run.
            // The first character is enough to tell the three operators apart.
            return Binary(Whole(depth + 1), op, Whole(depth + 1), [op](double a, double b) {
                int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
                return static_cast<double>(op[0] == '&' ? (x & y) : op[0] == '|' ? (x | y) : (x ^ y));
            });
        }
        case 6: return Shift(depth);
        case 7: return Unary("-", Whole(depth + 1), [](double a) { return -a; });
        case 8: return Unary("~", Whole(depth + 1), [](double a) { return static_cast<double>(~static_cast<int32_t>(a)); });
        case 9: return Truth(depth + 1);
        case 10: {
            // A negated comparison is -1 or 0.
            Term t = Truth(depth + 1);
            return {"-" + Paren(t.text), -t.value};
        }
        // Dividing by 1 with div turns a real into a whole number by dropping its fraction, so
        // -2.5 becomes -2. This lets fractions feed operators that accept only whole numbers.
        default: return Binary(Real(depth + 1), "div", Term{"1", 1}, [](double a, double) { return std::trunc(a); });
        }
    }

    // The value may still be whole, for example 6 / 2; what holds is that its denominator is a
    // power of two. Sums, differences and products with small whole numbers keep that property, so
    // doubles represent every intermediate value exactly.
    Term Real(int depth) {
        if (depth > 2 || Pick(3) == 0) {
            // A whole number over a power of two, constant or computed.
            Term w = depth > 2 ? WholeLeaf() : Whole(depth + 1);
            if (Pick(2)) {
                // Gives a divisor of 2, 4, 8 or 16.
                int k = 1 << (1 + Pick(4));
                return Divide(w, Term{std::to_string(k), static_cast<double>(k)});
            }
            int v = Pick(static_cast<int>(m_numbers.size()));
            // Mirrors the "& 3" in the generated text, on the 32-bit two's complement pattern. For
            // a variable holding -3 the low two bits are 01, so the divisor is 1 << 1, which is 2.
            // The divisor is 1, 2, 4 or 8, never zero.
            int shift = static_cast<int>(static_cast<int32_t>(m_numbers[v]) & 3);
            return Divide(w, Term{"(1 << (" + Variable(v) + " & 3))", static_cast<double>(1 << shift)});
        }
        switch (Pick(5)) {
        case 0: return Binary(Real(depth + 1), "+", Num(depth + 1), [](double a, double b) { return a + b; });
        case 1: return Binary(Num(depth + 1), "-", Real(depth + 1), [](double a, double b) { return a - b; });
        case 2: return Binary(Real(depth + 1), "*", SmallTerm(), [](double a, double b) { return a * b; });
        case 3: return Unary("-", Real(depth + 1), [](double a) { return -a; });
        default: return Divide(Num(depth + 1), Term{"2", 2});
        }
    }

    Term Num(int depth) { return Pick(2) ? Whole(depth) : Real(depth); }

    // A value of 1 or 0.
    Term Truth(int depth) {
        // Past depth 2 only the first two kinds are drawn, a comparison of leaves or of strings,
        // because the others would recurse further. Below that, draws 3 to 5 split into one for
        // the mixed comparison and two for the logic operators.
        switch (Pick(depth > 2 ? 2 : 6)) {
        case 0: {
            static const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
            const char* op = ops[Pick(6)];
            Term a = depth > 2 ? WholeLeaf() : Num(depth + 1), b = depth > 2 ? WholeLeaf() : Num(depth + 1);
            return {"(" + a.text + " " + op + " " + b.text + ")", Compare(op, a.value, b.value, 0) ? 1.0 : 0.0};
        }
        case 1: {
            // Strings compare with strings, byte by byte.
            static const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
            const char* op = ops[Pick(6)];
            int i = Pick(static_cast<int>(m_texts.size()));
            std::string right;
            int order;
            if (Pick(2)) {
                int j = Pick(static_cast<int>(m_texts.size()));
                right = TextVariable(j);
                // std::string::compare gives a negative, zero or positive number, and comparing
                // that with 0 under the same operator yields the string comparison. For "ab" < "b"
                // the order is negative, so the result is true.
                order = m_texts[i].compare(m_texts[j]);
            } else {
                static const char* words[] = {"a", "ab", "b", "abc"};
                std::string word = words[Pick(4)];
                right = "\"" + word + "\"";
                order = m_texts[i].compare(word);
            }
            return {"(" + TextVariable(i) + " " + op + " " + right + ")", Compare(op, order, 0, 0) ? 1.0 : 0.0};
        }
        case 2: {
            Term a = Num(depth + 1);
            // For 0.25 the language gives 1 and C++ gives 0, so the rule is counted. For 0.75 both
            // give 0 and nothing is counted.
            double language = a.value >= 0.5 ? 0.0 : 1.0, plain = a.value == 0 ? 1.0 : 0.0;
            Note(RULE_TRUTH_HALF, language, plain);
            return {"!" + Paren(a.text), language};
        }
        case 3: {
            // A comparison's result compared with a fraction: as the number 0 or 1,
            // not as a truth value (1 == 0.75 is false).
            static const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
            const char* op = ops[Pick(6)];
            Term a = Truth(depth + 1), b = Real(depth + 1);
            // Puts the truth value on either side of the operator, so both operand orders are
            // tried.
            if (Pick(2)) std::swap(a, b);
            return {"(" + a.text + " " + op + " " + b.text + ")", Compare(op, a.value, b.value, 0) ? 1.0 : 0.0};
        }
        default: {
            static const char* ops[] = {"&&", "||", "^^", "and", "or", "xor"};
            // The symbol and word spellings of an operator sit three places apart, so k % 3 names
            // the operation for both: 1 is "||" and 4 is "or".
            int k = Pick(6);
            Term a = Num(depth + 1), b = Num(depth + 1);
            bool x = a.value >= 0.5, y = b.value >= 0.5, px = a.value != 0, py = b.value != 0;
            bool language = k % 3 == 0 ? x && y : k % 3 == 1 ? x || y : x != y;
            bool plain = k % 3 == 0 ? px && py : k % 3 == 1 ? px || py : px != py;
            // Compares the final truth values, not the operands. With 0.25 and 0.75, && is false
            // in the language and true in C++, which counts, while || is true in both and does
            // not.
            Note(RULE_TRUTH_HALF, language, plain);
            return {"(" + a.text + " " + ops[k] + " " + b.text + ")", language ? 1.0 : 0.0};
        }
        }
    }

    // The value of "if (e) 1 else 2" and the passes of "while (e) { one pass }".
    double If(double e) {
        // The comparison is strict here but not in While: a condition of exactly 0.5 gives 2 in
        // this method, yet still runs one pass there. The numbers 1 and 2 are what the generated
        // program returns from its two branches.
        double language = e > 0.5 ? 1 : 2;
        Note(RULE_TRUTH_IF, language, e != 0 ? 1 : 2);
        return language;
    }
    double While(double e) {
        // The conversion to float comes first, so a double a tiny bit below 0.5 can round up to
        // 0.5f and count as true.
        double language = static_cast<float>(e) >= 0.5f ? 1 : 0;
        Note(RULE_TRUTH_LOOP, language, e != 0 ? 1 : 0);
        return language;
    }

    // These names must be the ones the surrounding program assigns before it evaluates the
    // expression: x0 to x3 with t0 and t1 in the expression test, v0 to v3 with s0 in
    // ProgramMaker.
    std::string Variable(int k) const { return variablePrefix + std::to_string(k); }
    std::string TextVariable(int k) const { return textPrefix + std::to_string(k); }

private:
    std::mt19937* m_random;
    std::vector<double> m_numbers;
    std::vector<std::string> m_texts;
    std::function<std::string()> m_extraLeaf;

    // Returns 0 to n - 1 and uses up one number of the shared engine per call, so adding or
    // removing a call changes everything generated after it. n must be positive.
    int Pick(int n) { return static_cast<int>((*m_random)() % static_cast<uint32_t>(n)); }
    // Looks at the first character only, which is enough as long as a text starting with "(" is
    // enclosed by that one pair. A new kind of term, or a new extra leaf, must keep to this.
    // Wrapping a unary term also keeps two signs apart: negating "-(x0)" gives "-(-(x0))".
    static std::string Paren(const std::string& t) { return t[0] == '(' ? t : "(" + t + ")"; }

    // The rule must be the reason whenever the language and C++ part.
    void Note(Rule rule, double language, double plain) {
        if (language != plain) ++seen[rule];
    }

    Term WholeLeaf() {
        // The callback supplies text without a value, so 0 is recorded. That is harmless to
        // ProgramMaker, which passes the callback and uses only the text; a maker whose values are
        // checked must be built without one.
        if (m_extraLeaf && Pick(4) == 0) return {m_extraLeaf(), 0};
        if (Pick(2)) {
            // Constants run from -5 to 14. Negative ones are put in parentheses so that they can
            // follow any operator.
            int k = Pick(20) - 5;
            return {k < 0 ? "(" + std::to_string(k) + ")" : std::to_string(k), static_cast<double>(k)};
        }
        int v = Pick(static_cast<int>(m_numbers.size()));
        return {Variable(v), m_numbers[v]};
    }
    Term SmallTerm() {
        // Never zero, so the result can serve as a divisor of div and mod as well as a factor.
        int k = Pick(7) + 1;
        return {std::to_string(k), static_cast<double>(k)};
    }

    // Applies f at once to the operand values and encloses the whole text in parentheses, so
    // nesting needs no knowledge of precedence.
    template <typename F>
    static Term Binary(const Term& a, const char* op, const Term& b, F f) {
        return {"(" + a.text + " " + op + " " + b.text + ")", f(a.value, b.value)};
    }
    // No outer parentheses are added: the operand is enclosed, and a unary operator binds tighter
    // than the binary operators placed around it.
    template <typename F>
    static Term Unary(const char* op, const Term& a, F f) {
        return {op + Paren(a.text), f(a.value)};
    }
    // Both values are formed so that the rule is counted only when they part: 7 / 2 is 3.5 against
    // 3, 6 / 2 is 3 in both, and 2.5 / 2 has an operand that is not whole, so C++ divides as reals
    // too. The divisor must not be zero; callers pass powers of two.
    Term Divide(const Term& a, const Term& b) {
        double language = a.value / b.value;
        // C++ divides two whole numbers as integers.
        bool whole = std::trunc(a.value) == a.value && std::trunc(b.value) == b.value;
        double plain = whole ? static_cast<double>(static_cast<int64_t>(a.value) / static_cast<int64_t>(b.value)) : language;
        Note(RULE_DIVIDE, language, plain);
        return {"(" + a.text + " / " + b.text + ")", language};
    }
    Term Shift(int depth) {
        bool left = Pick(2);
        Term a = Whole(depth + 1);
        int v = Pick(static_cast<int>(m_numbers.size()));
        bool wide = Pick(2);
        // The low two bits of a variable give 0 to 3, and the wide form adds 32 to reach counts
        // that matter only through the modulo. With a variable of 2 the wide count is 34, and 34 &
        // 31 is 2, so 5 << 34 comes to 20.
        int count = (static_cast<int32_t>(m_numbers[v]) & 3) + (wide ? 32 : 0);
        std::string text = "(" + a.text + (left ? " << " : " >> ") + (wide ? "(32 + (" : "((") + Variable(v) + " & 3)))";
        int32_t x = static_cast<int32_t>(a.value);
        // The left shift is done on the unsigned pattern, because a negative left operand is not
        // portable in C++, and then read back as signed. The right shift keeps the sign, so -5 >>
        // 1 is -3.
        double language = left ? static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(x) << (count & 31)))
                               : static_cast<double>(x >> (count & 31));
        // C++ has no value for a count of 32 or more.
        if (count >= 32) ++seen[RULE_SHIFT];
        return {text, language};
    }
    // Plain comparison without a tolerance is right here because the operands are exact. An
    // operator that is none of the first five is treated as "!=".
    static bool Compare(const char* op, double a, double b, int) {
        std::string o = op;
        if (o == "<") return a < b;
        if (o == "<=") return a <= b;
        if (o == ">") return a > b;
        if (o == ">=") return a >= b;
        if (o == "==") return a == b;
        return a != b;
    }
};

// Builds the source text of a whole program from a seed: a fixed start, some random statements and
// a return that folds the numeric variables and array elements into one number. Nothing here
// predicts the result, so a test can only compare back-ends with each other. Nesting is bounded by
// the depth passed down, and loops end because their counters have names of their own that no
// other statement assigns.
class ProgramMaker {
public:
    // The expression maker holds the address of this object's engine and a callback that captures
    // this. A copied or moved ProgramMaker would go on using the old object, so use it where it
    // was constructed. The four numbers and the single text only set how many variable names may
    // be drawn: v0 to v3 and s0.
    explicit ProgramMaker(uint32_t seed)
        : m_random(seed), m_expressions(&m_random, {0, 0, 0, 0}, {"a"}, [this] { return Leaf(); }) {
        m_expressions.variablePrefix = "v";
        m_expressions.textPrefix = "s";
    }

    std::string Program() {
        // Every instance starts from the same values on both back-ends.
        std::string text = "with (all) { v0 = 1 v1 = 2 v2 = 3 v3 = 4 s0 = \"a\" a[0] = 0 a[1] = 1 a[2] = 2 a[3] = 3 }\n";
        // Three to eight statements at the top level, each of which may nest further.
        int n = 3 + Pick(6);
        for (int i = 0; i < n; ++i) text += Statement(0) + "\n";
        text += "return v0 + v1 * 10 + v2 * 100 + v3 * 1000 + a[0] + a[1] + a[2] + a[3]";
        return text;
    }

private:
    std::mt19937 m_random;
    // The variables' values are not followed here: only the text is used.
    ExpressionMaker m_expressions;
    int m_loops = 0;
    // Numbers the loop counters across the whole program, for both the l and the k names. An inner
    // loop therefore cannot reset the counter of the loop around it, which would keep the outer
    // loop from ending.
    int m_counters = 0;
    // How many enclosing with statements over possibly several instances are being generated at
    // the moment. While it is above 0, calls that lead to tv_note and a second with over several
    // instances are left out.
    int m_multiWith = 0;

    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
    std::string Var() { return "v" + std::to_string(Pick(4)); }
    std::string Small() { return std::to_string(Pick(7) + 1); }

    // Array elements and calls, among the whole numbers of expressions.
    std::string Leaf() {
        switch (Pick(2)) {
        // Adding 4 brings a negative remainder back into 0 to 3: for -3, -3 mod 4 is -3, plus 4 is
        // 1, and mod 4 leaves 1. For 6 it is 2, then 6, then 2 again.
        case 0: return "a[(" + Var() + " mod 4 + 4) mod 4]";
        default:
            // scr_twice calls tv_note and so writes to the trace, whose order would depend on the
            // order of the instances; tv_sum takes its place inside such a with.
            if (m_multiWith) return "tv_sum(" + Var() + ", " + Small() + ")";
            return "(scr_twice(" + Var() + ", " + Small() + ") mod 50)";
        }
    }

    // Variables hold whole numbers only; reals appear inside expressions.
    std::string Expression(int depth) { return m_expressions.Whole(depth).text; }

    std::string Condition(int depth) {
        switch (Pick(3)) {
        // The value may be a fraction or negative, so the back-ends must agree on where truth
        // begins and not just on 0 and 1.
        case 0: return "(" + m_expressions.Num(depth + 1).text + ")";
        case 1: return "(" + m_expressions.Truth(depth + 1).text + ")";
        default: {
            static const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
            return "(" + Expression(depth + 1) + " " + ops[Pick(6)] + " " + Expression(depth + 1) + ")";
        }
        }
    }

    std::string Assignment() {
        switch (Pick(6)) {
        // The mod applies to the added expression, not to the sum, so one execution moves the
        // variable by less than 97 in either direction.
        case 0: return Var() + " += " + Expression(1) + " mod 97";
        case 1: return "a[" + std::to_string(Pick(4)) + "] = " + Expression(1) + " mod 89";
        // This is two statements in one text. s0 starts as "a", so the first run in an instance
        // makes it "ab", and the second makes it "abb" and sets the variable to 7. Later runs
        // lengthen it further and the comparison fails.
        case 2: return "s0 = s0 + \"b\" if s0 == \"abb\" " + Var() + " = 7";
        // The back-ends visit the instances of a with in opposite orders, so
        // nothing that leaves a trace runs inside one over several instances.
        case 3: return m_multiWith ? Var() + " = 2" : "tv_note(" + Var() + ")";
        case 4:
            if (m_multiWith == 0) return Var() + " = scr_twice(" + Var() + ", " + Small() + ") mod 1000";
            return Var() + " = " + Small();
        default: return Var() + " = " + Expression(0) + " mod 1000";
        }
    }

    std::string Block(int depth) {
        std::string text = "{ ";
        int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) text += Statement(depth + 1) + " ";
        return text + "}";
    }

    // The text returned may hold several statements, such as a counter's start followed by its
    // loop, so it must be placed inside braces or a case list, never directly after an if or a
    // loop head. Beyond depth 3 only assignments are made, which ends the recursion; above that,
    // four of the twelve draws are assignments too.
    std::string Statement(int depth) {
        if (depth > 3) return Assignment();
        switch (Pick(12)) {
        case 0: return "if " + Condition(0) + " " + Block(depth) + " else " + Block(depth);
        case 1: {
            std::string l = "l" + std::to_string(m_counters++);
            return "for (" + l + " = 0; " + l + " < " + Small() + "; " + l + " += 1) " + LoopBody(depth);
        }
        // The count runs from 0 to 3, so a body that is skipped altogether is covered.
        case 2: return "repeat " + std::to_string(Pick(4)) + " " + LoopBody(depth);
        case 3: {
            std::string k = "k" + std::to_string(m_counters++);
            // The counter is raised first in the body, because Exit may produce a continue: a
            // raise placed after it could be skipped and the loop would not end.
            return k + " = 0 while " + k + " < " + Small() + " { " + k + " += 1 " + Statement(depth + 1) + " " +
                   Exit(depth) + " }";
        }
        case 4: {
            std::string k = "k" + std::to_string(m_counters++);
            // The body runs before the test, so a limit of 3 gives three passes. No Exit is added
            // to this form.
            return k + " = 0 do { " + k + " += 1 " + Statement(depth + 1) + " } until " + k + " >= " + Small();
        }
        case 5: {
            std::string text = "switch (" + Var() + " mod 4) { ";
            // Only 0, 1 and 2 have cases, so a remainder of 3 or a negative one goes to default.
            // About half of the cases have no break and run on into the next.
            for (int c = 0; c < 3; ++c)
                text += "case " + std::to_string(c) + ": " + Statement(depth + 1) + (Pick(2) ? " break " : " ");
            return text + "default: " + Statement(depth + 1) + " }";
        }
        case 6: {
            // Nested, one visit would change instances the other visits later.
            std::string target = m_multiWith ? "self" : Pick(2) ? "obj" : "all";
            // Must be raised before Block is called and lowered after it, since the nested
            // statements consult it while their text is being made.
            ++m_multiWith;
            std::string text = "with (" + target + ") " + Block(depth);
            --m_multiWith;
            return text;
        }
        // Visits a single instance, so m_multiWith is left alone and traced calls remain possible,
        // unless an outer with has already ruled them out.
        case 7: return "with (self) { " + Statement(depth + 1) + " if " + Condition(0) + " break }";
        default: return Assignment();
        }
    }

    std::string LoopBody(int depth) {
        ++m_loops;
        // The statement after Exit is what makes a break or continue visible: when one is taken,
        // its effects are missing for that pass.
        std::string body = "{ " + Statement(depth + 1) + " " + Exit(depth) + " " + Statement(depth + 1) + " }";
        --m_loops;
        return body;
    }

    std::string Exit(int) {
        switch (Pick(4)) {
        case 0: return "if " + Condition(0) + " break";
        case 1: return "if " + Condition(0) + " continue";
        // A continue inside a switch has to leave the switch and act on the loop around it. When
        // the condition fails, control runs on into case 1 and adds 1 to v1. A v0 of -1 matches
        // neither case.
        case 2: return "switch (v0 mod 2) { case 0: if " + Condition(0) + " continue case 1: v1 += 1 }";
        default: return "";
        }
    }
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class CompilerDifferential : public CompilerFixture {};

TEST_F(CompilerDifferential, RandomProgramsAgree) {
    InsertObject(0);
    InsertObject(1);
    // Lets "with (obj)" in the generated programs find object 1, which gets two instances below,
    // so such a with really has several visits.
    Object_GetByIndex(1)->name = VM_DuplicateString("obj");
    CObjectInstance* self = m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(1, 0, 0);
    m_room.AddInstance(1, 0, 0);
    m_self = self;
    int script = Script_Add("scr_twice");
    // The source text is stored in m_texts so that it outlives this block; the unique_ptr keeps
    // its address fixed when the vector grows. The script calls tv_note, so each call to it also
    // shows up in the trace.
    m_texts.push_back(std::make_unique<std::string>("return argument0 * 2 + argument1 + tv_note(argument1)"));
    Script_Get(script)->code = CCode::CreateFromText(m_texts.back()->c_str(), false);
    ASSERT_TRUE(Script_Get(script)->code->Compile("Script.scr_twice"));

    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::string text = ProgramMaker(seed).Program();
        // Bytecode (decoded), the tree, bytecode in the word loop.
        std::vector<std::string> traces[3];
        double results[3] = {0, 0, 0};
        std::string variables[3];
        for (int back = 0; back < 3; ++back) {
            // The notes are cleared before each run, so a trace holds the calls of that run alone.
            s_notes.clear();
            bool ok = false;
            // Back-end 0 is the decoded bytecode and 2 the word loop. For 1 the second argument of
            // RunOn is false and selects the tree.
            VM_UseDecoded = back != 2;
            ScriptValue r = RunOn(text, back != 1, &ok);
            // Put back before the assertion, because a failing ASSERT leaves the test at once and
            // would otherwise hand the word-loop setting on to later tests.
            VM_UseDecoded = true;
            ASSERT_TRUE(ok) << "seed " << seed << (back != 1 ? " bytecode: " : " tree: ")
                            << (g_LastCompileError ? g_LastCompileError : "") << "\n" << text;
            results[back] = ScriptValue_AsReal(r);
            ScriptValue_Free(&r);
            traces[back] = s_notes;
            for (const char* name : {"v0", "v1", "v2", "v3", "s0"}) {
                ScriptValue v;
                v.reserved = 0;
                ScriptValue_InitReal(&v, 0);
                Variable_GetById(self, Code_Variable_Find(name), NoArrayIndex, &v);
                // Adding 0.0 turns -0 into 0. Without it std::to_string would print "-0.000000" on
                // one back-end and "0.000000" on another, and equal variables would compare as
                // different texts. The space keeps neighbouring values apart.
                variables[back] +=
                    (v.kind == VALUE_STRING ? std::string(v.str ? v.str : "") : std::to_string(v.real + 0.0)) + " ";
                ScriptValue_Free(&v);
            }
        }
        // Runs 0 and 1 are compared here and runs 2 and 0 further down, which together tie all
        // three. The program text is printed with the seed so that a failure can be replayed.
        ASSERT_EQ(results[0], results[1]) << "seed " << seed << "\n" << text;
        ASSERT_EQ(variables[0], variables[1]) << "seed " << seed << "\n" << text;
        ASSERT_EQ(traces[0], traces[1]) << "seed " << seed << "\n" << text;
        ASSERT_EQ(results[2], results[0]) << "seed " << seed << " word loop\n" << text;
        ASSERT_EQ(variables[2], variables[0]) << "seed " << seed << " word loop\n" << text;
        ASSERT_EQ(traces[2], traces[0]) << "seed " << seed << " word loop\n" << text;
    }
}

TEST_F(CompilerDifferential, RandomExpressionsFollowTheLanguagesRules) {
    int seen[RULE_COUNT] = {};
    // A fixed seed, with one engine for the variables, the words and the expressions, so the
    // rounds depend on each other: changing one draw changes all later rounds.
    std::mt19937 random(36);
    static const char* words[] = {"a", "ab", "b", "abc"};
    for (int round = 0; round < 600; ++round) {
        std::vector<double> numbers;
        std::vector<std::string> texts;
        std::string prelude;
        for (int k = 0; k < 4; ++k) {
            // Variables range from -20 to 20. The same n goes into numbers and into the prelude,
            // which is what makes the value predicted by the maker valid for the running program.
            int n = static_cast<int>(random() % 41) - 20;
            numbers.push_back(n);
            prelude += "x" + std::to_string(k) + " = " + (n < 0 ? "(" + std::to_string(n) + ")" : std::to_string(n)) + " ";
        }
        for (int k = 0; k < 2; ++k) {
            texts.push_back(words[random() % 4]);
            prelude += "t" + std::to_string(k) + " = \"" + texts.back() + "\" ";
        }
        ExpressionMaker maker(&random, numbers, texts);
        // Every fourth round takes a truth value, and the context below changes every third. As 3
        // and 4 share no factor, both kinds meet all three contexts within twelve rounds.
        Term e = round % 4 == 3 ? maker.Truth(0) : maker.Num(0);
        std::string text;
        double expected = e.value;
        switch (round % 3) {
        case 0: text = prelude + "return " + e.text; break;
        case 1:
            text = prelude + "if (" + e.text + ") return 1 return 2";
            // Replaces the value of the expression with what the program returns from the branch
            // taken, and counts the rule for if on the way.
            expected = maker.If(e.value);
            break;
        default:
            // The break stops a true condition after one pass, so n is 1 or 0 and the program ends
            // whatever the expression is.
            text = prelude + "n = 0 while (" + e.text + ") { n += 1 break } return n";
            expected = maker.While(e.value);
            break;
        }
        // Done after the switch, because If and While add to the maker's counts as well. The maker
        // is new in each round, so nothing is added twice.
        for (int k = 0; k < RULE_COUNT; ++k) seen[k] += maker.seen[k];
        // The decoded form, the word loop, the tree.
        for (int back = 0; back < 3; ++back) {
            bool ok = false;
            // The order differs from the test above: here 0 is decoded, 1 the word loop and 2 the
            // tree.
            VM_UseDecoded = back == 0;
            ScriptValue r = RunOn(text, back != 2, &ok);
            VM_UseDecoded = true;
            ASSERT_TRUE(ok) << "round " << round << " back-end " << back << ": "
                            << (g_LastCompileError ? g_LastCompileError : "") << "\n" << text;
            ASSERT_EQ(r.kind, static_cast<uint32_t>(VALUE_REAL)) << text;
            // Exact equality is intended: the generated values have power-of-two denominators, so
            // rounding gives no excuse for a difference. A result of -0 still equals an expected
            // 0.
            ASSERT_EQ(r.real, expected) << "round " << round << " back-end " << back << "\n" << text;
            ScriptValue_Free(&r);
        }
    }
    // Each rule of the table made a difference somewhere, and only they did.
    for (int k = 0; k < RULE_COUNT; ++k) EXPECT_GT(seen[k], 0) << Rules[k].where << ": " << Rules[k].rule;
}


// Programs that copy texts every way a value is copied (assignment, elements,
// arguments and returns, map keys and values, a switch's value) and then change
// one of the copies: the others keep their text, on the decoded form, the word
// loop and the tree alike.
TEST_F(CompilerDifferential, CopiedTextsStayApartWhenOneChanges) {
    DS_ResetTables();
    InitMathFunctions();
    InitDSFunctions();
    Script_Add("scr_join");
    m_texts.push_back(std::make_unique<std::string>("var t; t = argument0 t += argument1 return t"));
    CCode* join = CCode::CreateFromText(m_texts.back()->c_str(), false);
    Script_Get(Script_Find("scr_join"))->code = join;
    ASSERT_TRUE(join->Compile("scr_join"));
    // Each pair is a program and its expected result, with quotes around a text and none around a
    // number. In the case expecting '10112', the key is found (1), the changed key is not (0), the
    // old value is still 1, replacing under the changed key adds a second entry, so the old key
    // again gives 1 and the size is 2.
    const char* cases[][2] = {
        {"a = 'abc' b = a a += 'd' return a + '|' + b", "'abcd|abc'"},
        {"var a, b; a = 'abc' b = a b = string_upper(b) return a + b", "'abcABC'"},
        {"t = 'x' arr[0] = t arr[1] = arr[0] arr[1] += 'y' t += 'z' return arr[0] + arr[1] + t", "'xxyxz'"},
        {"a[0] = 'p' b = a b[0] += 'q' return a[0] + b[0]", "'ppq'"},
        {"a = 'ab' b = scr_join(a, 'c') return a + b + scr_join(b, a)", "'ababcabcab'"},
        {"m = ds_map_create() k = 'key' v = 'val' ds_map_add(m, k, v) k += '2' v += '2' "
         "r = ds_map_find_value(m, 'key') + string(ds_map_exists(m, k)) + v ds_map_destroy(m) return r",
         "'val0val2'"},
        {"m = ds_map_create() k = 'key' ds_map_add(m, k, 1) r = string(ds_map_exists(m, k)) k += 'x' "
         "r += string(ds_map_exists(m, k)) + string(ds_map_find_value(m, 'key')) ds_map_replace(m, k, 5) k = 'key' "
         "r += string(ds_map_find_value(m, k)) + string(ds_map_size(m)) ds_map_destroy(m) return r",
         "'10112'"},
        {"m = ds_map_create() a = 'a long key text' ds_map_add(m, a, 7) b = string_lower(a) a += '!' "
         "r = string(ds_map_find_value(m, b)) + string(ds_map_exists(m, a)) ds_map_destroy(m) return r",
         "'70'"},
        {"l = ds_list_create() w = 'item' ds_list_add(l, w, w) w += '!' e = ds_list_find_value(l, 1) e += '?' "
         "r = ds_list_find_value(l, 0) + ds_list_find_value(l, 1) + w + e ds_list_destroy(l) return r",
         "'itemitemitem!item?'"},
        {"a = 'beta' b = a a = 'alpha' switch b { case 'alpha': r = 'A' break case 'beta': r = 'B' break "
         "default: r = '?' } return r + a + b",
         "'Balphabeta'"},
        {"var s; s = 'long text ' + string(3) with (self) { t = s } s = '' return t", "'long text 3'"},
        {"a = '' for (i = 0; i < 5; i += 1) { b = a a += string(i) } return a + '/' + b", "'01234/0123'"},
        {"a = 'same' b = a return (a == b) + (a < b) * 2 + (b >= a) * 4", "5"},
        {"for (i = 0; i < 3; i += 1) { s[i] = 'k' s[i] += string(i) } return s[0] + s[1] + s[2] + 'k'",
         "'k0k1k2k'"},
        {"a = 'aXa' b = a c = string_replace_all(b, 'a', 'b') return a + b + c", "'aXaaXabXb'"},
        {"a = 'ab' b = a b = 2 * b return a + b", "'ababab'"},
        {"var n, t, i, r; n[0] = 'alpha' n[1] = 'beta' r = '' t = 'x' for (i = 0; i < 4; i += 1) { t = n[i mod 2] "
         "switch t { case 'alpha': r += 'A' break case 'beta': r += 'B' break } n[i mod 2] += '!' } "
         "return r + t + n[0] + n[1]",
         "'ABbeta!alpha!!beta!!'"},
        {"var n, k; n[0] = 'p' n[1] = 'q' k = 1 n = n[k mod 2] return n + n", "'qq'"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
    // Reached even after a mismatch, because EXPECT_EQ lets the loop go on, so tables left behind
    // by a case do not carry over.
    DS_ResetTables();
}


// Reals stored into locals by arithmetic: over a text, an array or another
// kind of number the local held (given back, so a leak shows under the
// sanitizer), into the locals a script call starts without, and again into
// the same locals round after round.
TEST_F(CompilerDifferential, RealsStoredIntoLocalsGiveBackWhatTheyHeld) {
    InitMathFunctions();
    const char* scripts[][2] = {
        {"scr_spread", "var dx, dy; dx = argument0 mod 7 - 3 dy = argument1 * 2 return dx * dx + dy"},
        {"scr_turn", "var t; t = string(argument0) + '!' t = argument0 * 2 + string_length(t) return t"},
    };
    // The scripts are registered and compiled before any case runs, since the cases call them by
    // name.
    for (auto& script : scripts) {
        Script_Add(script[0]);
        m_texts.push_back(std::make_unique<std::string>(script[1]));
        CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
        Script_Get(Script_Find(script[0]))->code = code;
        ASSERT_TRUE(code->Compile(script[0]));
    }
    // The first case alternates numbers and texts in one local: the lengths are 1, 2, 1, 2, 2 and
    // 2, which add up to 10. For scr_spread over 50 rounds, the squares of -3 to 3 sum to 28 per
    // seven rounds, so 196 for 49 rounds and 9 for the last, plus 50 times 6, gives 505.
    const char* cases[][2] = {
        {"var a, i, s; s = 0 for (i = 0; i < 6; i += 1) { if (i mod 2) a = 'x' + string(i) else a = i * 3 "
         "s += string_length(string(a)) } return s",
         "10"},
        {"var a, i; a[0] = 'p' a[1] = 2 for (i = 0; i < 3; i += 1) a = i + 0.5 return a", "2.5"},
        {"var a, i, s; s = 0 for (i = 0; i < 4; i += 1) { a[i] = i a = a[i] * 2 + i s += a } return s", "18"},
        {"var i, s; s = 0 for (i = 0; i < 50; i += 1) s += scr_spread(i, 3) return s", "505"},
        {"var i, s; s = 0 for (i = 0; i < 10; i += 1) s += scr_turn(i) return s", "110"},
        {"var i, s, t; s = 0 t = 0 for (i = 0; i < 5; i += 1) { t = scr_turn(i) + scr_spread(t, i) s += t } return s",
         "74"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

// Map look-ups in loops, where the decoded form answers from the second
// round on without copying the arguments: counts kept by exists, find and
// replace; texts found and replaced by texts made for the call; numbers and
// constants as keys; a map gone before or during the loop is the error it is
// on every back-end.
TEST_F(CompilerDifferential, MapBuiltinsInLoopsGiveTheSameOnEveryBackEnd) {
    DS_ResetTables();
    InitMathFunctions();
    InitDSFunctions();
    // The first case spreads 30 rounds over three keys, so each count reaches 10 and the result
    // joins 10, 10 and size 3. In the last one the map is destroyed at the end of round 2, so
    // rounds 3 and 4 each report it missing: two reports on three back-ends make 6, while the sum
    // still gains 1 per round and ends at 5.
    struct Case {
        const char* text;
        const char* result;
        int reports;  // of the missing map, by all three back-ends
    } cases[] = {
        {"var m, w, i, k, r; m = ds_map_create() k[0] = 'ka' k[1] = 'lo' k[2] = 'kalo' for (i = 0; i < 30; i += 1) { "
         "w = k[i mod 3] if (ds_map_exists(m, w)) ds_map_replace(m, w, ds_map_find_value(m, w) + 1) "
         "else ds_map_add(m, w, 1) } r = string(ds_map_find_value(m, 'ka')) + string(ds_map_find_value(m, 'kalo')) + "
         "string(ds_map_size(m)) ds_map_destroy(m) return r",
         "'10103'", 0},
        {"var m, w, i, r; m = ds_map_create() w = 'key' ds_map_add(m, w, 'v') for (i = 0; i < 4; i += 1) "
         "ds_map_replace(m, w, ds_map_find_value(m, w) + string(i)) r = ds_map_find_value(m, w) ds_map_destroy(m) "
         "return r",
         "'v0123'", 0},
        {"var m, i, s; m = ds_map_create() for (i = 0; i < 5; i += 1) ds_map_add(m, i, i * 2) s = 0 "
         "for (i = 0; i < 5; i += 1) s += ds_map_find_value(m, i) + ds_map_exists(m, 7) + ds_map_exists(m, 3) "
         "ds_map_destroy(m) return s",
         "25", 0},
        {"var m, i, s, w; m = ds_map_create() w = 'a' s = 0 for (i = 0; i < 4; i += 1) s += ds_map_add(m, w, i) * 10 + "
         "ds_map_find_value(m, w) s += ds_map_size(m) ds_map_destroy(m) return s",
         "11", 0},
        {"var m, i, s; m = ds_map_create() ds_map_destroy(m) s = 0 for (i = 0; i < 3; i += 1) s += ds_map_exists(m, 'a') "
         "return s",
         "0", 9},
        {"var m, i, s, w; m = ds_map_create() w = 'a' s = 0 for (i = 0; i < 5; i += 1) { s += 1 + ds_map_exists(m, w) "
         "if (i == 2) ds_map_destroy(m) } return s",
         "5", 6},
    };
    CaptureConsole console;
    // Both consoles are captured in one place, so the reports are found whichever of the two they
    // are written to.
    g_MessageConsole = g_TraceConsole = &console;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OnAllThree(c.text), (std::vector<std::string>{c.result, c.result, c.result}));
        // The expected counts are per case, so this has to be taken after every case, once all
        // three back-ends have run.
        const std::string reports = console.Take();
        int missing = 0;
        // Moving on by one character from the start of a match keeps the search from finding the
        // same report again.
        for (size_t at = 0; (at = reports.find("Data structure with index does not exist.", at)) != std::string::npos; ++at)
            ++missing;
        EXPECT_EQ(missing, c.reports);
    }
    DS_ResetTables();
}

// Switches over runs of cases: numbers compared within the tolerance (the
// first case that holds wins), texts by content whatever block holds them,
// and where control goes after a case or default.
TEST_F(CompilerDifferential, SwitchesPickTheSameCaseOnEveryBackEnd) {
    InitMathFunctions();
    // The default stands in the middle and has no break. With 1 the program runs through case 1,
    // default and case 2 and gives '1d2'; with 9 it enters at default and gives 'd2'.
    const std::string fall = " switch x { case 1: r += '1' default: r += 'd' case 2: r += '2' break case 3: r += '3' } return r";
    // One cycle of 23 values adds 1 to 20, which is 210, and three defaults of 100, so 510. 5000
    // rounds are 217 cycles, or 110670, and nine more rounds add 1 to 9, which is 45: 110715 in
    // all.
    const std::string twenty =
        "s = 0 for (i = 0; i < 5000; i += 1) { switch (i mod 23) { case 0: s += 1 break case 1: s += 2 break "
        "case 2: s += 3 break case 3: s += 4 break case 4: s += 5 break case 5: s += 6 break case 6: s += 7 break "
        "case 7: s += 8 break case 8: s += 9 break case 9: s += 10 break case 10: s += 11 break case 11: s += 12 break "
        "case 12: s += 13 break case 13: s += 14 break case 14: s += 15 break case 15: s += 16 break "
        "case 16: s += 17 break case 17: s += 18 break case 18: s += 19 break case 19: s += 20 break default: s += 100 } } "
        "return s";
    // The tolerance is tested from both sides: 2 plus 0.00000000001 still picks case 2, but 2
    // minus 0.001 goes to default. In the case with continue, four of the ten rounds skip the rest
    // of the body, three add 11 and three add 10, which makes 63.
    const std::string cases[][2] = {
        {"x = 2 r = '' switch x { case 1: r = 'a' break case 2: r = 'b' break case 2: r = 'c' break default: r = 'd' } "
         "return r",
         "'b'"},
        {"x = 0.5 switch x { case 0: r = 'z' break case 1: r = 'o' break case 0.5: r = 'h' break default: r = 'd' } "
         "return r",
         "'h'"},
        {"x = 1.5 switch x { case 1: r = 'o' break case 2: r = 't' break default: r = 'd' } return r", "'d'"},
        {"x = -3 switch x { case 3: r = 'p' break case -3: r = 'n' break default: r = 'd' } return r", "'n'"},
        {"x = 2 + 0.00000000001 switch x { case 1: r = 'o' break case 2: r = 't' break default: r = 'd' } return r",
         "'t'"},
        {"x = 2 - 0.001 switch x { case 1: r = 'o' break case 2: r = 't' break default: r = 'd' } return r", "'d'"},
        {"x = power(-1, 0.5) r = 'd' switch x { case 0: r = 'z' break case 1: r = 'o' break } return r", "'d'"},
        {"a = 'be' a += 'ta' switch a { case 'alpha': r = 'A' break case 'beta': r = 'B' break default: r = '?' } "
         "return r",
         "'B'"},
        {"a = 'alp' a += 'ha' b = a switch b { case 'alphabet': r = 'L' break case 'alpha': r = 'A' break "
         "case 'alph': r = 'S' break default: r = '?' } return r",
         "'A'"},
        {"a = '' switch a { case 'x': r = 'X' break case '': r = 'E' break default: r = '?' } return r", "'E'"},
        {"a = 'gamma' switch a { case 'alpha': r = 'A' break case 'beta': r = 'B' break default: r = '?' } return r",
         "'?'"},
        {"x = 1 r = ''" + fall, "'1d2'"},
        {"x = 9 r = ''" + fall, "'d2'"},
        {twenty, "110715"},
        {"var n, name, s; n[0] = 'alpha' n[1] = 'beta' n[2] = 'gamma' n[3] = 'delta' s = 0 "
         "for (i = 0; i < 40; i += 1) { name = n[i mod 4] switch name { case 'alpha': s += 2 break "
         "case 'beta': s -= 2 break case 'gamma': s += 5 break } } return s",
         "50"},
        {"s = 0 for (i = 0; i < 10; i += 1) { switch (i mod 3) { case 0: continue case 1: s += 1 break } s += 10 } "
         "return s",
         "63"},
        {"a[0] = 'x' a[1] = 'y' a[2] = 'z' r = '' for (i = 0; i < 6; i += 1) { r += a[i mod 3] } "
         "for (i = 3; i < 6; i += 1) { r += string(a[i mod -3] == 'x') } return r",
         "'xyzxyz100'"},
    };
    for (auto& c : cases) {
        std::vector<std::string> got = OnAllThree(c[0]);
        // All three results are held against the literal value and not just against each other, so
        // an error shared by every back-end would show as well.
        EXPECT_EQ(got, (std::vector<std::string>{c[1], c[1], c[1]})) << "'" << c[0] << "'";
    }
}

}  // namespace
