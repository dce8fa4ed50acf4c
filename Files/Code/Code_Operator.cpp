/*
 * Applies one operator, named by its token kind, to script values and writes the answer over the
 * operand. Both entry points check the operand kinds before they change anything, and a rejected
 * operation goes through Fail, which records the error at the source position and returns false.
 * Comparisons and logical operators produce the reals 1 and 0. The integer operators take their
 * operands through Code_Operator_RoundInt or Code_Operator_TruncInt, which share one wrapping
 * rule, and store the integer back as a real. String results are built in a new block before the
 * left operand's old content is released.
 */
#include "Files/Code/Code_Operator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Phase1.h"
#include "Files/Code/VM_Arith.h"
#include "Platform/MemoryManager.h"

namespace {

// 2 to the power 63, which a double holds exactly; INT64_MAX itself would round up to this value.
constexpr double Int64Limit = 9223372036854775808.0;

int32_t WrapToInt32(double whole) {
    // The test is negated so that not-a-number, which fails the comparison, also leaves here.
    // Casting it, or a value outside 64 bits, to int64_t would be undefined.
    if (!(std::fabs(whole) < Int64Limit)) return INT32_MIN;
    // Going through uint32_t keeps the low 32 bits: 4294967297 becomes 1 and 2147483648 becomes
    // INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(whole)));
}

bool IsReal(const ScriptValue* v) { return v->kind == VALUE_REAL; }
bool IsString(const ScriptValue* v) { return v->kind == VALUE_STRING; }

void SetReal(ScriptValue* v, double d) {
    // The release comes first because v may hold a string whose pointer the new payload
    // overwrites.
    ScriptValue_Free(v);
    ScriptValue_InitReal(v, d);
}

bool Fail(const CCode* code, int32_t position, const char* message) {
    Code_Error_Compile(code, position, message);
    return false;
}

// A text operator whose result would pass the engine's text limit.
bool TooLong(const CCode* code, int32_t position, char op) {
    char message[96];
    std::snprintf(message, sizeof message, "Result of %c longer than %lld bytes.", op,
                  static_cast<long long>(String_MaxBytes()));
    return Fail(code, position, message);
}

// Turns the count in left into the repeated text: 2.5 rounds to 2, so 2.5 * "ab" gives "abab". A
// count of zero or less, or an empty text, gives an empty string.
bool Repeat(const CCode* code, int32_t position, ScriptValue* left, const ScriptValue* right) {
    int32_t n = Code_Operator_RoundInt(left->real);
    const char* text = right->str ? right->str : "";
    int64_t length = static_cast<int64_t>(std::strlen(text));
    int64_t total = n > 0 ? length * n : 0;
    // Sizes in 64 bits, refused past the engine's text limit.
    if (!String_Fits(static_cast<uint64_t>(total))) return TooLong(code, position, '*');
    char* joined = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(total) + 1));
    // With a total of 0 the body is not entered. That matters for an empty text, whose step of 0
    // would not move the loop on.
    for (int64_t i = 0; i < total; i += length) std::memcpy(joined + i, text, static_cast<size_t>(length));
    joined[total] = '\0';
    ScriptValue_Free(left);
    left->i64 = 0;
    // An empty result is stored as a null pointer, not as an empty block, so code reading str has
    // to take null as "".
    left->str = total > 0 ? joined : nullptr;
    if (total == 0) MemMgr_Free(joined);
    left->kind = VALUE_STRING;
    return true;
}

// Reduces an ordering to one number that the caller compares with 0: 3 against 5 gives -2, "b"
// against "a" gives 1. Only left's kind is examined, so both kinds must already be known to match.
int Compare(const ScriptValue* left, const ScriptValue* right, double* difference) {
    if (IsString(left)) {
        // Only the sign of strcmp's result is defined, so it is mapped to -1, 0 or 1 below. The
        // comparison is by byte, which puts "Z" before "a".
        int sign = std::strcmp(left->str ? left->str : "", right->str ? right->str : "");
        *difference = sign < 0 ? -1.0 : sign > 0 ? 1.0 : 0.0;
        return 0;
    }
    double a, b;
    std::memcpy(&a, left, 8);
    std::memcpy(&b, right, 8);
    *difference = a - b;
    return 0;
}

}  // namespace

// nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
int32_t Code_Operator_RoundInt(double value) { return WrapToInt32(std::nearbyint(value)); }
int32_t Code_Operator_TruncInt(double value) { return WrapToInt32(std::trunc(value)); }

bool Code_Operator_Unary(const CCode* code, int32_t position, int32_t op, ScriptValue* value) {
    if (!IsReal(value)) return Fail(code, position, "Wrong type of arguments to unary operator.");
    double v = value->real;
    switch (op) {
    // Not-a-number fails the test and so counts as false, giving 1.
    case TOKEN_NOT: value->real = v >= 0.5 ? 0.0 : 1.0; return true;
    case TOKEN_PLUS: return true;
    // Subtracting from -0.0 flips the sign of a zero too: 0.0 becomes -0.0, where 0.0 - v would
    // leave 0.0.
    case TOKEN_MINUS: value->real = -0.0 - v; return true;
    // The complement is taken on the rounded integer: 5 gives -6, and 2.5 gives -3.
    case TOKEN_BIT_NOT: value->real = ~Code_Operator_RoundInt(v); return true;
    default: return Fail(code, position, "Internal error: unknown unary operator.");
    }
}

bool Code_Operator_Binary(const CCode* code, int32_t position, int32_t op, ScriptValue* left,
                          const ScriptValue* right) {
    switch (op) {
    // The tokenizer gives a single = this kind, so as a binary operator it tests equality just as
    // == does. Both end in the default branch of the inner switch.
    case TOKEN_ASSIGN:
    case TOKEN_EQUAL:
    case TOKEN_NOT_EQUAL:
    case TOKEN_LESS:
    case TOKEN_LESS_EQUAL:
    case TOKEN_GREATER_EQUAL:
    case TOKEN_GREATER: {
        if (left->kind != right->kind) return Fail(code, position, "Cannot compare arguments.");
        double d = 0.0;
        Compare(left, right, &d);
        bool holds = false;
        switch (op) {
        // Written as a negation so that a not-a-number difference counts as not equal; the other
        // relations are then false.
        case TOKEN_NOT_EQUAL: holds = !(d == 0.0); break;
        case TOKEN_LESS: holds = d < 0.0; break;
        case TOKEN_LESS_EQUAL: holds = d <= 0.0; break;
        case TOKEN_GREATER_EQUAL: holds = d >= 0.0; break;
        case TOKEN_GREATER: holds = d > 0.0; break;
        default: holds = d == 0.0; break;
        }
        // This releases any text in left, so it has to come after Compare has read it.
        SetReal(left, holds ? 1.0 : 0.0);
        return true;
    }
    case TOKEN_AND:
    case TOKEN_OR:
    case TOKEN_XOR: {
        if (!IsReal(left) || !IsReal(right))
            return Fail(code, position,
                        op == TOKEN_AND  ? "Wrong type of arguments for &&."
                        : op == TOKEN_OR ? "Wrong type of arguments for ||."
                                         : "Wrong type of arguments for ^^.");
        // Both operands arrive already evaluated, so nothing is short-circuited here.
        bool a = Code_Operator_IsTrue(left->real), b = Code_Operator_IsTrue(right->real);
        bool r = op == TOKEN_AND ? a && b : op == TOKEN_OR ? a || b : a != b;
        left->real = r ? 1.0 : 0.0;
        return true;
    }
    case TOKEN_PLUS:
        if (IsReal(left) && IsReal(right)) {
            left->real += right->real;
            return true;
        }
        if (IsString(left) && IsString(right)) {
            bool tooLong = false;
            // left->str is a source of the joined text, so it can be freed only after the new
            // block exists.
            char* joined = VM_ConcatLimited(left->str, right->str, &tooLong);
            if (tooLong) return TooLong(code, position, '+');
            MemMgr_Free(left->str);
            left->str = joined;
            return true;
        }
        return Fail(code, position, "Wrong type of arguments to +.");
    case TOKEN_MINUS:
        if (!IsReal(left) || !IsReal(right)) return Fail(code, position, "Wrong type of arguments to -.");
        left->real -= right->real;
        return true;
    case TOKEN_TIMES:
        if (IsReal(left) && IsReal(right)) {
            left->real *= right->real;
            return true;
        }
        // The count must stand on the left; a string times a real falls through to the error.
        if (IsReal(left) && IsString(right)) return Repeat(code, position, left, right);
        return Fail(code, position, "Wrong type of arguments to *.");
    case TOKEN_DIVIDE:
        if (!IsReal(left) || !IsReal(right)) return Fail(code, position, "Wrong type of arguments to /.");
        if (right->real == 0.0) return Fail(code, position, "Division by 0.");
        left->real /= right->real;
        return true;
    case TOKEN_DIV: {
        if (!IsReal(left) || !IsReal(right)) return Fail(code, position, "Wrong type of arguments to div.");
        // A divisor that truncates to 0 (0.5, say) divides by zero as well.
        int32_t divisor = Code_Operator_TruncInt(right->real);
        // The divisor is tested after wrapping as well, because 4294967296 is not 0 as a real but
        // becomes 0 in 32 bits.
        if (right->real == 0.0 || divisor == 0) return Fail(code, position, "Division by 0.");
        // Both sides lose their fraction before dividing, and the quotient is cut toward zero: 7.9
        // div 2.9 is 7 / 2 = 3, and -7 div 2 is -3.
        int32_t dividend = Code_Operator_TruncInt(left->real);
        // INT32_MIN div -1 wraps instead of trapping.
        int32_t quotient = divisor == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(dividend))
                                         : dividend / divisor;
        left->real = quotient;
        return true;
    }
    case TOKEN_MOD: {
        if (!IsReal(left) || !IsReal(right)) return Fail(code, position, "Wrong type of arguments to mod.");
        if (right->real == 0.0) return Fail(code, position, "Modulo by 0.");
        // The quotient is cut toward zero, so the remainder takes the sign of the left operand and
        // may have a fraction: -7 mod 3 gives -7 + 6 = -1, and 5.5 mod 2 gives 1.5.
        double quotient = Code_Operator_TruncInt(left->real / right->real);
        left->real = left->real - right->real * quotient;
        return true;
    }
    case TOKEN_BIT_OR:
    case TOKEN_BIT_AND:
    case TOKEN_BIT_XOR:
    case TOKEN_SHIFT_LEFT:
    case TOKEN_SHIFT_RIGHT: {
        if (!IsReal(left) || !IsReal(right))
            return Fail(code, position,
                        op == TOKEN_BIT_OR       ? "Wrong type of arguments for |."
                        : op == TOKEN_BIT_AND    ? "Wrong type of arguments for &."
                        : op == TOKEN_BIT_XOR    ? "Wrong type of arguments for ^."
                        : op == TOKEN_SHIFT_LEFT ? "Wrong type of arguments for <<."
                                                 : "Wrong type of arguments for >>.");
        // Operands are rounded here, unlike div, which truncates: 2.7 takes part as 3.
        int32_t a = Code_Operator_RoundInt(left->real), b = Code_Operator_RoundInt(right->real);
        int32_t r = 0;
        // Masking keeps the count within 0 to 31, as a C++ shift of a 32-bit value requires: 33
        // shifts by 1 and -1 shifts by 31.
        unsigned shift = static_cast<unsigned>(b) & 31u;
        switch (op) {
        case TOKEN_BIT_OR: r = a | b; break;
        case TOKEN_BIT_AND: r = a & b; break;
        case TOKEN_BIT_XOR: r = a ^ b; break;
        // Shifting as unsigned lets bits move into the sign: 1 << 31 gives INT32_MIN.
        case TOKEN_SHIFT_LEFT: r = static_cast<int32_t>(static_cast<uint32_t>(a) << shift); break;
        // The signed operand keeps its sign: -8 >> 1 gives -4.
        default: r = a >> shift; break;
        }
        left->real = r;
        return true;
    }
    default: return Fail(code, position, "Internal error: unknown binary operator.");
    }
}
