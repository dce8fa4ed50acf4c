// Arithmetic, bitwise, shift, comparison and conversion instructions. Each
// reads its operands by the word's type codes, replaces them with one result
// slot and returns the new stack pointer.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Handlers.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// Real divisors nearer to zero than this count as zero in Div and Mod: 1e-11 raises the error,
// 1e-10 itself still divides. Integer division tests for exact zero instead, and Rem tests its
// divisor after cutting it to a whole number.
constexpr double DivideEpsilon = 1e-10;

enum : uint32_t { T_D = VM_DOUBLE, T_F = VM_FLOAT, T_I = VM_INT, T_L = VM_LONG, T_B = VM_BOOL, T_V = VM_VAR, T_S = VM_STRING };

// An operand as the instruction sees it: its effective type and payload.
struct Operand {
    // Tells which union member is live. T_I and T_B share i, so code that looks at i must check
    // the type to know whether it holds a number or a truth value.
    uint32_t type;
    union {
        double d;
        float f;
        int32_t i;
        int64_t l;
        char* s;
    };
};

// Rem yields the truncated quotient and Mod the remainder, as Numeric computes them.
enum class Op { Add, Sub, Mul, Div, Rem, Mod, And, Or, Xor, Shl, Shr };

const char* OpName(Op op) {
    switch (op) {
    case Op::Add: return "DoAdd";
    case Op::Sub: return "DoSub";
    case Op::Mul: return "DoMul";
    case Op::Div: return "DoDiv";
    case Op::Rem: return "DoRem";
    case Op::Mod: return "DoMod";
    case Op::And: return "DoAnd";
    case Op::Or: return "DoOr";
    case Op::Xor: return "DoXor";
    case Op::Shl: return "DoShl";
    case Op::Shr: return "DoShr";
    }
    return "";
}

// Reads a slot of the declared type. A value is taken by its kind word (compared
// whole); a kind without a number or text raises its message and the operand
// keeps the declared ".v", which no operation accepts.
Operand ReadOperand(const uint8_t* slot, uint32_t declared, VMFrame* frame, const char* malformed,
                    bool arrayIsMalformed) {
    Operand o;
    o.type = declared;
    // Clears the whole payload, so an operand whose kind is refused, or whose declared type has no
    // case, holds zero rather than stray bytes.
    o.l = 0;
    switch (declared) {
    case T_D: o.d = VM_Read<double>(slot); break;
    case T_F: o.f = VM_Read<float>(slot); break;
    case T_I:
    case T_B: o.i = VM_Read<int32_t>(slot); break;
    case T_L: o.l = VM_Read<int64_t>(slot); break;
    case T_S: o.s = VM_ReadText(slot); break;
    case T_V: {
        // A value fills 16 bytes: the payload comes first and the kind word sits at byte 12. The
        // operand takes on the type of what the value holds, so the operations need no cases for
        // values of their own.
        uint32_t kind = VM_Read<uint32_t>(slot + 12);
        switch (kind) {
        case VALUE_REAL: o.type = T_D; o.d = VM_Read<double>(slot); break;
        case VALUE_STRING: o.type = T_S; o.s = VM_Read<char*>(slot); break;
        case VALUE_INT64: o.type = T_L; o.l = VM_Read<int64_t>(slot); break;
        case VALUE_INT32: o.type = T_I; o.i = VM_Read<int32_t>(slot); break;
        // Binary sets arrayIsMalformed for the left operand of Mul, which then reports an array
        // with the malformed text; other operands say "illegal array use".
        case VALUE_ARRAY: VM_RaiseError(frame, "%s", arrayIsMalformed ? malformed : "illegal array use"); break;
        case VALUE_UNDEFINED: VM_RaiseError(frame, "undefined value"); break;
        case VALUE_PTR: VM_RaiseError(frame, "illegal pointer use"); break;
        default: VM_RaiseError(frame, "%s", malformed); break;
        }
        break;
    }
    default: break;
    }
    return o;
}

// Floats and truth values are left out, so Compute refuses a pair containing one, apart from two
// truth values under and, or and xor.
bool IsNumber(uint32_t t) { return t == T_D || t == T_I || t == T_L; }

int64_t AsLong(const Operand& o) {
    switch (o.type) {
    case T_I:
    case T_B: return o.i;
    case T_L: return o.l;
    // A real loses its fraction here, which is why the bitwise operations and shifts can take
    // reals.
    case T_D: return Convert_TruncToInt64(o.d);
    default: return 0;
    }
}

double AsDouble(const Operand& o) {
    switch (o.type) {
    case T_I:
    case T_B: return o.i;
    case T_L: return static_cast<double>(o.l);
    case T_D: return o.d;
    default: return 0;
    }
}

// Result of an operation: its type and payload; ok false for a refused pair.
struct Result {
    // A value-initialised Result has ok false, which is what Refused returns; Make is the way to a
    // successful one.
    bool ok;
    Operand value;
};

Result Make(uint32_t type) {
    Result r{};
    r.ok = true;
    r.value.type = type;
    r.value.l = 0;
    return r;
}
Result MakeD(double d) { Result r = Make(T_D); r.value.d = d; return r; }
Result MakeI(int32_t i) { Result r = Make(T_I); r.value.i = i; return r; }
Result MakeL(int64_t l) { Result r = Make(T_L); r.value.l = l; return r; }
Result MakeB(int32_t b) { Result r = Make(T_B); r.value.i = b; return r; }
Result Refused() { return Result{}; }

// Keeps the low 32 bits: 2147483647 + 1, summed in 64 bits, comes back as -2147483648.
int32_t WrapI(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// The sum is formed unsigned because signed overflow is undefined in C++, while unsigned
// arithmetic wraps. SubL and MulL do the same.
int64_t AddL(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t SubL(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t MulL(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Truncating division and remainder that wrap where the machine would trap.
int64_t DivL(int64_t a, int64_t b) { return (b == -1) ? SubL(0, a) : a / b; }
// Callers must rule out a zero b first. The -1 case is split off because the lowest 64-bit integer
// divided by -1 has no 64-bit result; its remainder is 0, as for every other dividend.
int64_t RemL(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }

int64_t Shift64(int64_t value, uint64_t count, bool left) {
    // Just the low byte of the count matters: 256 shifts by 0, while -1 becomes 255 and shifts
    // everything out.
    count &= 0xFF;
    // A C++ shift by 64 or more is undefined, so those counts are answered directly: 0 to the
    // left, and copies of the sign to the right, so -5 gives -1 and 5 gives 0.
    if (count >= 64) return left ? 0 : (value < 0 ? -1 : 0);
    return left ? static_cast<int64_t>(static_cast<uint64_t>(value) << count) : (value >> count);
}

char* Repeat(const char* text, int64_t times, bool* tooLong) {
    *tooLong = false;
    // A count of zero or less, or an empty or null text, gives a fresh empty text. This also keeps
    // length from being zero in the division below.
    if (times <= 0 || !text || !*text) return VM_DuplicateString("");
    uint64_t length = std::strlen(text);
    // Dividing the limit avoids a product that could overflow. With a limit of 10 and a length of
    // 3, 10 / 3 is 3, so three copies pass and four are refused before memory is taken.
    if (static_cast<uint64_t>(times) > static_cast<uint64_t>(String_MaxBytes()) / length) {
        *tooLong = true;
        return nullptr;
    }
    uint64_t total = length * static_cast<uint64_t>(times);
    // One byte more than the text, for the closing zero.
    char* out = static_cast<char*>(MemMgr_AllocRaw(total + 1));
    for (int64_t k = 0; k < times; ++k) std::memcpy(out + static_cast<uint64_t>(k) * length, text, length);
    out[total] = 0;
    return out;
}

// The numeric operations: both operands among d, i and l.
Result Numeric(Op op, const Operand& a, const Operand& b, VMFrame* frame, bool* raised) {
    // One real operand makes the result real. Two 32-bit integers stay 32-bit, and what remains,
    // with at least one 64-bit integer, is worked in 64 bits.
    const bool real = a.type == T_D || b.type == T_D;
    const bool narrow = a.type == T_I && b.type == T_I;
    switch (op) {
    case Op::Add:
        if (real) return MakeD(AsDouble(a) + AsDouble(b));
        if (narrow) return MakeI(WrapI(static_cast<int64_t>(a.i) + b.i));
        return MakeL(AddL(AsLong(a), AsLong(b)));
    case Op::Sub:
        if (real) return MakeD(AsDouble(a) - AsDouble(b));
        if (narrow) return MakeI(WrapI(static_cast<int64_t>(a.i) - b.i));
        return MakeL(SubL(AsLong(a), AsLong(b)));
    case Op::Mul:
        if (real) return MakeD(AsDouble(a) * AsDouble(b));
        // The product of two 32-bit integers fits in 64 bits, so the wrap happens once, at the
        // end: 65536 * 65536 gives 0.
        if (narrow) return MakeI(WrapI(static_cast<int64_t>(a.i) * b.i));
        return MakeL(MulL(AsLong(a), AsLong(b)));
    case Op::Div:
        if (real) {
            double divisor = AsDouble(b);
            // Leaving the switch is the way to the "Divide by zero" error below it; the successful
            // paths return from inside their case. A NaN divisor is not less than the limit, so it
            // goes on and yields NaN.
            if (std::fabs(divisor) < DivideEpsilon) break;
            return MakeD(AsDouble(a) / divisor);
        }
        if (AsLong(b) == 0) break;
        // Integers divide toward zero: 7 / 2 is 3 and -7 / 2 is -3. The wrap matters for
        // -2147483648 / -1, which comes back as -2147483648.
        if (narrow) return MakeI(WrapI(DivL(a.i, b.i)));
        return MakeL(DivL(AsLong(a), AsLong(b)));
    case Op::Rem: {
        if (real) {
            // A real left and integer right divide in 64 bits; an integer left
            // and real right in 32 bits.
            bool wide = a.type == T_D;
            // The zero test comes after the divisor is cut to an integer, so a divisor of 0.5
            // raises the error here although Div would accept it.
            int64_t divisor = wide ? AsLong(b) : (b.type == T_D ? Convert_TruncToInt32(b.d) : AsLong(b));
            if (divisor == 0) break;
            if (wide) return MakeD(static_cast<double>(DivL(AsLong(a), divisor)));
            // In this branch the right operand is the real one; a 64-bit left operand is cut to
            // its low 32 bits to match the 32-bit division.
            int32_t left = a.type == T_L ? WrapI(a.l) : a.i;
            return MakeD(static_cast<double>(WrapI(DivL(left, static_cast<int32_t>(divisor)))));
        }
        if (AsLong(b) == 0) break;
        if (narrow) return MakeI(WrapI(DivL(a.i, b.i)));
        return MakeL(DivL(AsLong(a), AsLong(b)));
    }
    case Op::Mod:
        if (real) {
            double divisor = AsDouble(b);
            if (std::fabs(divisor) < DivideEpsilon) break;
            // The result takes the sign of the left operand: -7.0 and 3.0 give -1.0. RemL gives
            // integers the same rule.
            return MakeD(std::fmod(AsDouble(a), divisor));
        }
        if (AsLong(b) == 0) break;
        if (narrow) return MakeI(WrapI(RemL(a.i, b.i)));
        return MakeL(RemL(AsLong(a), AsLong(b)));
    case Op::And:
    case Op::Or:
    case Op::Xor: {
        // Both sides are widened to 64 bits first. Sign extension makes the low 32 bits of the
        // result the same as a 32-bit operation would give, so the narrow case can simply cut it.
        int64_t x = AsLong(a), y = AsLong(b);
        int64_t r = op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y);
        // A real operand makes the answer real again: 6.0 and 3 under And give 2.0.
        if (real) return MakeD(static_cast<double>(r));
        if (narrow) return MakeI(WrapI(r));
        return MakeL(r);
    }
    case Op::Shl:
    case Op::Shr: {
        bool left = op == Op::Shl;
        if (narrow) {
            // A 32-bit shift takes its count modulo 32: a count of 33 shifts by 1, and 32 leaves
            // the number as it is. The 64-bit shifts below use Shift64's rule instead.
            uint32_t count = static_cast<uint32_t>(b.i) & 31;
            return MakeI(left ? static_cast<int32_t>(static_cast<uint32_t>(a.i) << count) : (a.i >> count));
        }
        // The left operand sets the width, so this is still a 32-bit shift with the count modulo
        // 32, although the result is handed back as a real.
        if (a.type == T_I && b.type == T_D) {
            uint32_t count = static_cast<uint32_t>(Convert_TruncToInt64(b.d)) & 31;
            return MakeD(left ? static_cast<int32_t>(static_cast<uint32_t>(a.i) << count) : (a.i >> count));
        }
        if (a.type == T_D) {
            // The sign extension of a negative count does no harm, because Shift64 looks at its
            // low byte: a count of -1 is 255 whether it came as a real or as an integer.
            uint64_t count = b.type == T_D ? static_cast<uint64_t>(Convert_TruncToInt64(b.d))
                                           : static_cast<uint32_t>(AsLong(b));
            return MakeD(static_cast<double>(Shift64(Convert_TruncToInt64(a.d), count, left)));
        }
        if (a.type == T_L && b.type == T_D)
            return MakeD(static_cast<double>(Shift64(a.l, static_cast<uint64_t>(Convert_TruncToInt64(b.d)), left)));
        return MakeL(Shift64(AsLong(a), static_cast<uint64_t>(AsLong(b)), left));
    }
    }
    // Reached by the break statements of Div, Rem and Mod. Setting raised tells Binary that the
    // message is out, so it does not add its general one.
    VM_RaiseError(frame, "%s :: Divide by zero", OpName(op));
    *raised = true;
    return Refused();
}

// A text result past the engine's text limit: nothing was allocated.
Result TooLong(Op op, VMFrame* frame, bool* raised) {
    VM_RaiseError(frame, "%s :: the result would be longer than %lld bytes", OpName(op),
                  static_cast<long long>(String_MaxBytes()));
    *raised = true;
    return Refused();
}

Result Compute(Op op, const Operand& a, const Operand& b, VMFrame* frame, bool* raised) {
    bool anyText = a.type == T_S || b.type == T_S;
    // Comes before the other tests so that a text on either side of, say, Sub gets this message
    // rather than the general "Execution Error".
    if (anyText && op != Op::Add && op != Op::Mul) {
        VM_RaiseError(frame, "%s :: Execution Engine - Cannot operate on string type", OpName(op));
        *raised = true;
        return Refused();
    }
    // Both sides must be texts: a text and a number are not joined but fall through to Refused.
    if (op == Op::Add && a.type == T_S && b.type == T_S) {
        bool tooLong;
        Result r = Make(T_S);
        r.value.s = VM_ConcatLimited(a.s ? a.s : "", b.s, &tooLong);
        if (tooLong) return TooLong(op, frame, raised);
        return r;
    }
    // The number must stand on the left: 3 * "ab" gives "ababab", while "ab" * 3 is refused. A
    // 64-bit integer on the left is refused as well.
    if (op == Op::Mul && (a.type == T_D || a.type == T_I) && b.type == T_S) {
        int64_t times = a.type == T_D ? Convert_TruncToInt64(a.d) : a.i;
        bool tooLong;
        Result r = Make(T_S);
        r.value.s = Repeat(b.s, times, &tooLong);
        if (tooLong) return TooLong(op, frame, raised);
        return r;
    }
    // Two truth values give a truth value. And and Or look for exactly 1, while Xor takes whatever
    // is not 0 as true. A truth value paired with a number is refused below.
    if (a.type == T_B && b.type == T_B && (op == Op::And || op == Op::Or || op == Op::Xor)) {
        int32_t x = a.i, y = b.i;
        if (op == Op::And) return MakeB(x == 1 && y == 1);
        if (op == Op::Or) return MakeB(x == 1 || y == 1);
        return MakeB((x != 0) != (y != 0));
    }
    if (IsNumber(a.type) && IsNumber(b.type)) return Numeric(op, a, b, frame, raised);
    return Refused();
}

void WriteResult(uint8_t* slot, const Operand& r, bool asValue) {
    if (!asValue) {
        switch (r.type) {
        case T_D: VM_Write<double>(slot, r.d); break;
        case T_L: VM_Write<int64_t>(slot, r.l); break;
        case T_S: VM_Write<char*>(slot, r.s); break;
        // Takes 32-bit integers and truth values, and also a float coming from DoConv, whose bits
        // go out through i because f and i share the union's bytes.
        default: VM_Write<int32_t>(slot, r.i); break;
        }
        return;
    }
    ScriptValue v;
    v.reserved = 0;
    // Clears all eight payload bytes, so a 32-bit result leaves no stray bytes in the upper half.
    v.i64 = 0;
    switch (r.type) {
    case T_D: v.real = r.d; v.kind = VALUE_REAL; break;
    case T_L: v.i64 = r.l; v.kind = VALUE_INT64; break;
    case T_S: v.str = r.s; v.kind = VALUE_STRING; break;
    default: v.i32 = r.i; v.kind = VALUE_INT32; break;
    }
    // A value may follow a 4-byte slot on the stack, so it is copied bytewise rather than stored
    // through a pointer that would need alignment.
    std::memcpy(slot, &v, sizeof v);
}

// Frees both operands of a two-operand instruction. Two texts that are one
// block are two holds on it (a text copied is the text shared): each goes.
void FreeOperands(uint8_t* rightSlot, uint32_t rightType, uint8_t* leftSlot, uint32_t leftType) {
    VM_FreeSlot(rightSlot, rightType);
    VM_FreeSlot(leftSlot, leftType);
}

uint8_t* Binary(Op op, uint32_t word, uint8_t* sp, VMFrame* frame) {
    // The right operand was pushed last and lies at sp, described by the word's first type; the
    // left one lies above it, described by the second.
    uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
    int32_t rightSize = VM_SlotSize(rightType), leftSize = VM_SlotSize(leftType);
    uint8_t* rightSlot = sp;
    uint8_t* leftSlot = sp + rightSize;
    const char* malformed = op == Op::Mul ? "Variable is malformed" : "Malformed variable";
    // The right operand is read first, so when both are unusable its error is the first one
    // raised.
    Operand right = ReadOperand(rightSlot, rightType, frame, malformed, false);
    Operand left = ReadOperand(leftSlot, leftType, frame, malformed, op == Op::Mul);

    bool raised = false;
    Result result = Compute(op, left, right, frame, &raised);
    // The general message is raised just for pairs that Compute refused without a word. The stack
    // pointer stays where it was, since no result was made.
    if (!result.ok) {
        if (!raised) VM_RaiseError(frame, op == Op::Sub ? "DoSub:: Execution Error" : "%s :: Execution Error", OpName(op));
        // Only reached while a watch is evaluated: the run stops, and the
        // operands are this instruction's to give back (VM_Unwind).
        FreeOperands(rightSlot, rightType, leftSlot, leftType);
        return sp;
    }
    // The operands go after Compute, which still reads their texts, and before WriteResult, which
    // may overwrite the slots they lie in.
    VM_FreeSlot(rightSlot, rightType);
    VM_FreeSlot(leftSlot, leftType);
    bool asValue = rightType == T_V || leftType == T_V;
    int32_t resultSize = asValue ? 16 : VM_SlotSize(result.value.type);
    // The result ends where the left operand ended, since the stack grows downward. Two 16-byte
    // values at sp and sp + 16 leave their result at sp + 16.
    uint8_t* slot = leftSlot + leftSize - resultSize;
    WriteResult(slot, result.value, asValue);
    return slot;
}

// ".d" a real comparison difference, else the integer difference as a real.
// A comparison's result (".b") is the whole number 0 or 1 here: compared with a
// real it is compared as that number, as the tree and compiled code compare it,
// not reduced with the real to a truth value first.
bool Difference(Operand a, Operand b, double* d, int* exact) {
    *exact = 2;  // 2: use the difference
    // The operands are passed by value, so this retyping does not reach the caller, which still
    // frees the slots by their declared types.
    if (a.type == T_B) a.type = T_I;
    if (b.type == T_B) b.type = T_I;
    auto isRealPair = [](uint32_t x, uint32_t y) {
        return (x == T_D && (y == T_D || y == T_I || y == T_L)) || (y == T_D && (x == T_I || x == T_L));
    };
    if (isRealPair(a.type, b.type)) {
        *d = AsDouble(a) - AsDouble(b);
        return true;
    }
    if (a.type == T_I && b.type == T_I) {
        *d = static_cast<double>(WrapI(static_cast<int64_t>(a.i) - b.i));
        return true;
    }
    if ((a.type == T_I && b.type == T_L) || (a.type == T_L && b.type == T_I)) {
        *d = static_cast<double>(SubL(AsLong(a), AsLong(b)));
        return true;
    }
    // Compared rather than subtracted, because the difference of two distant 64-bit integers can
    // wrap and show the wrong sign. A value other than 2 in exact tells DoSet to use it as the
    // sign and to ignore d.
    if (a.type == T_L && b.type == T_L) {
        // Exact: two 64-bit integers that differ differ by at least 1.
        *exact = a.l < b.l ? -1 : a.l > b.l ? 1 : 0;
        return true;
    }
    // Reached when a text meets a number, or when a float or a refused kind takes part; DoSet
    // reports these as an invalid comparison.
    return false;
}

bool Holds(uint32_t opcode, int sign) { return VM_HoldsBySign(opcode, sign); }

// The text of a text operand, or false for any other.
inline bool TextOperand(const uint8_t* slot, uint32_t type, char** text) {
    if (type == T_S) {
        *text = VM_ReadText(slot);
        return true;
    }
    // A slot declared as a value counts when the value holds a text at this moment, so the kind
    // has to be read on each run.
    if (type != T_V || VM_Read<uint32_t>(slot + 12) != VALUE_STRING) return false;
    *text = VM_Read<char*>(slot);
    return true;
}

// Two texts joined, as Binary joins them, without its general reading of the
// operands: false (nothing done) for other operands and for a result past the
// text limit, whose error Binary raises.
inline bool JoinTexts(uint32_t word, uint8_t* sp, uint8_t** result) {
    const uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
    uint8_t* rightSlot = sp;
    uint8_t* leftSlot = sp + VM_SlotSize(rightType);
    char *right, *left;
    if (!TextOperand(rightSlot, rightType, &right) || !TextOperand(leftSlot, leftType, &left)) return false;
    bool tooLong;
    char* joined = VM_ConcatLimited(left ? left : "", right, &tooLong);
    // Nothing has been freed or written yet, so Binary can start again from the same slots and
    // raise the error.
    if (tooLong) return false;
    VM_FreeSlot(rightSlot, rightType);
    VM_FreeSlot(leftSlot, leftType);
    // The result is a full value as soon as one side was declared as one, the same rule Binary
    // follows; the code after this instruction relies on that size.
    const bool asValue = rightType == T_V || leftType == T_V;
    Operand r;
    r.type = T_S;
    r.s = joined;
    *result = leftSlot + VM_SlotSize(leftType) - (asValue ? 16 : VM_SlotSize(T_S));
    WriteResult(*result, r, asValue);
    return true;
}

// and, or and xor of two ".b" slots in place (VM_TruthPair); any other pair
// goes the general way.
template <Op op>
inline uint8_t* TruthPair(uint32_t word, uint8_t* sp, VMFrame* frame) {
    uint8_t* result = sp;
    if (VM_TruthPair(word, &result)) return result;
    return Binary(op, word, sp, frame);
}

template <Op op>
inline uint8_t* FastBinary(uint32_t word, uint8_t* sp, VMFrame* frame) {
    // The helper gets the stack pointer through result and leaves the new one there. When it
    // declines, Binary starts from sp, which has not been touched.
    uint8_t* result = sp;
    if (VM_RealArithmetic(word, &result)) return result;
    // The test on op is fixed when the template is instantiated, so just the Add version tries to
    // join texts.
    if (op == Op::Add && JoinTexts(word, sp, &result)) return result;
    return Binary(op, word, sp, frame);
}

}  // namespace

// Joins the two texts on top of the stack and returns the new stack pointer. Null means that the
// pair was not joined and both operands are still in place and still owned by their slots.
uint8_t* VM_JoinTextSlots(uint32_t word, uint8_t* sp) {
    uint8_t* result = sp;
    return JoinTexts(word, sp, &result) ? result : nullptr;
}

VM_HANDLER(DoAdd) { (void)operands; return FastBinary<Op::Add>(word, sp, frame); }
VM_HANDLER(DoSub) { (void)operands; return FastBinary<Op::Sub>(word, sp, frame); }
VM_HANDLER(DoMul) { (void)operands; return FastBinary<Op::Mul>(word, sp, frame); }
VM_HANDLER(DoDiv) { (void)operands; return FastBinary<Op::Div>(word, sp, frame); }
VM_HANDLER(DoRem) {
    (void)operands;
    uint8_t* result = sp;
    // Takes the quotient helper in place of the one in FastBinary, since this instruction gives a
    // truncated quotient; pairs it declines go to the Rem case of Numeric.
    if (VM_RealQuotient(word, &result)) return result;
    return Binary(Op::Rem, word, sp, frame);
}
VM_HANDLER(DoMod) { (void)operands; return FastBinary<Op::Mod>(word, sp, frame); }
VM_HANDLER(DoAnd) { (void)operands; return TruthPair<Op::And>(word, sp, frame); }
VM_HANDLER(DoOr) { (void)operands; return TruthPair<Op::Or>(word, sp, frame); }
VM_HANDLER(DoXor) { (void)operands; return TruthPair<Op::Xor>(word, sp, frame); }
// Shifts have no quick path and go straight to the general one.
VM_HANDLER(DoShl) { (void)operands; return Binary(Op::Shl, word, sp, frame); }
VM_HANDLER(DoShr) { (void)operands; return Binary(Op::Shr, word, sp, frame); }

VM_HANDLER(DoSet) {
    (void)operands;
    uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
    int32_t rightSize = VM_SlotSize(rightType), leftSize = VM_SlotSize(leftType);
    uint8_t* leftSlot = sp + rightSize;
    uint8_t* compared = sp;
    // Tried before ReadOperand, so a pair it handles skips the general reading and the freeing
    // below.
    if (VM_RealComparison(word, &compared)) return compared;
    Operand right = ReadOperand(sp, rightType, frame, "Malformed variable", false);
    Operand left = ReadOperand(leftSlot, leftType, frame, "Malformed variable", false);

    int32_t holds = 0;
    bool valid = true;
    if (left.type == T_S && right.type == T_S) {
        // A null text is the empty text.
        int sign = std::strcmp(left.s ? left.s : "", right.s ? right.s : "");
        // strcmp promises just the sign of its answer, so it is reduced to -1, 0 or 1 before the
        // opcode is applied. The order is by bytes: "10" comes before "9".
        holds = Holds(word >> 24, sign < 0 ? -1 : sign > 0 ? 1 : 0);
    } else {
        double d = 0;
        int exact;
        valid = Difference(left, right, &d, &exact);
        if (valid) {
            int sign;
            if (exact != 2) {
                sign = exact;
                holds = Holds(word >> 24, sign);
            } else {
                // A difference goes to another helper than an exact sign does, because it arrives
                // as a real number rather than as -1, 0 or 1.
                holds = VM_HoldsWithin(word >> 24, d);
            }
        }
    }
    if (!valid) VM_RaiseError(frame, "DoSet :: Invalid comparison type");
    // Runs after a failed comparison too, and not before the texts have been compared, since they
    // belong to these slots.
    FreeOperands(sp, rightType, leftSlot, leftType);
    // The answer is a 4-byte truth value placed at the end of the left slot. For two 16-byte
    // values that is sp + 28. After an invalid pair it is 0.
    uint8_t* slot = leftSlot + leftSize - 4;
    VM_Write<int32_t>(slot, holds);
    return slot;
}

namespace {
// The value kinds "neg" and "not" take; any other raises.
bool NegatesOrNots(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_INT64 || kind == VALUE_INT32; }
}  // namespace

VM_HANDLER(DoNeg) {
    (void)operands;
    // The operand is replaced in place by one of the same size, so the stack pointer does not
    // move.
    uint32_t type = VM_FirstType(word);
    switch (type) {
    case T_D: VM_Write<double>(sp, -VM_Read<double>(sp)); break;
    case T_F: VM_Write<float>(sp, -VM_Read<float>(sp)); break;
    case T_I:
    // Negated in 64 bits and then cut, so -2147483648 stays -2147483648 without signed overflow.
    case T_B: VM_Write<int32_t>(sp, WrapI(-static_cast<int64_t>(VM_Read<int32_t>(sp)))); break;
    case T_L: VM_Write<int64_t>(sp, SubL(0, VM_Read<int64_t>(sp))); break;
    case T_S:
        VM_RaiseError(frame, "DoNeg :: Execution Engine - Cannot operate on string type");
        VM_FreeSlot(sp, T_S);  // the run stops (VM_Unwind)
        break;
    case T_V: {
        ScriptValue copy;
        std::memcpy(&copy, sp, sizeof copy);
        ScriptValue* v = &copy;
        switch (v->kind) {
        case VALUE_REAL: v->real = -v->real; break;
        case VALUE_INT64: v->i64 = SubL(0, v->i64); break;
        case VALUE_INT32: v->i32 = WrapI(-static_cast<int64_t>(v->i32)); break;
        case VALUE_STRING: VM_RaiseError(frame, "DoNeg :: Execution Engine - Cannot operate on string type"); break;
        case VALUE_ARRAY: VM_RaiseError(frame, "illegal array use"); break;
        case VALUE_UNDEFINED: VM_RaiseError(frame, "undefined value"); break;
        case VALUE_PTR: VM_RaiseError(frame, "illegal pointer use"); break;
        default: VM_RaiseError(frame, "Malformed variable"); break;
        }
        // The kind in the copy is unchanged by the switch above, so it still tells whether an
        // error was raised; a text or array held by the slot is then released.
        if (!NegatesOrNots(v->kind)) {
            VM_FreeSlot(sp, T_V);  // the run stops (VM_Unwind)
            break;
        }
        // Just the payload changes, so the first 8 bytes go back and the kind word in the slot
        // stays as it was.
        std::memcpy(sp, &copy, 8);
        break;
    }
    default: break;
    }
    return sp;
}

VM_HANDLER(DoNot) {
    (void)operands;
    uint32_t type = VM_FirstType(word);
    switch (type) {
    // The bits are flipped on a 64-bit integer and the answer is made real again: 5.0 gives -6.0.
    // The float case does the same through 32 bits.
    case T_D: VM_Write<double>(sp, static_cast<double>(~Convert_TruncToInt64(VM_Read<double>(sp)))); break;
    case T_F: VM_Write<float>(sp, static_cast<float>(~Convert_TruncToInt32(VM_Read<float>(sp)))); break;
    case T_I: VM_Write<int32_t>(sp, ~VM_Read<int32_t>(sp)); break;
    case T_L: VM_Write<int64_t>(sp, ~VM_Read<int64_t>(sp)); break;
    // A truth value is negated logically, not bitwise: 0 becomes 1, and whatever else becomes 0.
    case T_B: VM_Write<int32_t>(sp, VM_Read<int32_t>(sp) == 0 ? 1 : 0); break;
    case T_S:
        VM_RaiseError(frame, "DoNot :: Execution Engine - Cannot operate on string type");
        VM_FreeSlot(sp, T_S);  // the run stops (VM_Unwind)
        break;
    case T_V: {
        ScriptValue copy;
        std::memcpy(&copy, sp, sizeof copy);
        ScriptValue* v = &copy;
        switch (v->kind) {
        case VALUE_REAL: v->real = static_cast<double>(~Convert_TruncToInt64(v->real)); break;
        case VALUE_INT64: v->i64 = ~v->i64; break;
        case VALUE_INT32: v->i32 = ~v->i32; break;
        case VALUE_STRING: VM_RaiseError(frame, "DoNot :: Execution Engine - Cannot operate on string type"); break;
        case VALUE_ARRAY: VM_RaiseError(frame, "illegal array use"); break;
        // Undefined values and pointers end here too; unlike DoNeg, this instruction has no
        // separate messages for them.
        default: VM_RaiseError(frame, "Malformed variable"); break;
        }
        if (!NegatesOrNots(v->kind)) {
            VM_FreeSlot(sp, T_V);  // the run stops (VM_Unwind)
            break;
        }
        std::memcpy(sp, &copy, 8);
        break;
    }
    default: break;
    }
    return sp;
}

namespace {

char* FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* FormatText(const char* format, ...) {
    // Room enough for "%g", the format used here: its longest number, such as -1.23457e+308, takes
    // 13 characters.
    char buffer[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return VM_DuplicateString(buffer);
}

// "%d" / "%lld" of an integer, without the formatter.
char* IntegerText(int64_t value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    // Negated as unsigned, so the lowest 64-bit integer, whose positive counterpart does not fit
    // in int64_t, still gets its right digits.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Digits are written backward from the buffer's end: -42 stores 2, then 4, then the sign.
    // Testing after the first digit makes 0 come out as "0". The longest text is 20 characters,
    // within the 24.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    const size_t length = static_cast<size_t>(end - p);
    char* text = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    std::memcpy(text, p, length);
    text[length] = 0;
    return text;
}

// Whether a real is true under the truth rule in a conversion's immediate.
bool RealIsTrue(double d, uint32_t word) { return VM_RealIsTrue(d, word); }

}  // namespace

VM_HANDLER(DoConv) {
    (void)operands;
    uint32_t from = VM_FirstType(word), to = VM_SecondType(word);
    int32_t fromSize = VM_SlotSize(from), toSize = VM_SlotSize(to);
    // Only returns while a watch is evaluated: the run stops, and the operand
    // is this instruction's to give back (VM_Unwind).
    auto fail = [&]() {
        VM_RaiseError(frame, "DoConv :: Execution Error");
        VM_FreeSlot(sp, from);
        return sp;
    };
    if (from > T_S || to > T_S) return fail();
    uint8_t* converted = sp;
    // Tried after the type codes have been checked; conversions it does not handle go on through
    // the general reading below.
    if (VM_CommonConversion(word, &converted)) return converted;

    Operand source = ReadOperand(sp, from, frame, "Malformed variable", false);
    // Kept because ReadOperand replaces the declared type by the type of what the value holds, and
    // the two cases follow different rules below.
    const bool fromValue = from == T_V;
    if (source.type == T_V) {  // the kind was refused (only during a watch)
        VM_FreeSlot(sp, from);
        return sp;
    }

    Operand out;
    out.type = to;
    out.l = 0;
    ScriptValue value;
    value.reserved = 0;
    value.i64 = 0;
    value.kind = VALUE_REAL;
    bool ok = true;
    // A value already of the target kind converts to itself.
    if (fromValue && source.type == to) {
        out = source;
        // The result needs a hold of its own, since freeing the source slot at the end gives up
        // the hold the slot had.
        if (to == T_S) out.s = VM_ShareString(source.s);
    } else if (to == T_V) {
        // Numbers and truth values are stored in a value as reals, so the integer 7 becomes 7.0.
        // This also applies from value to value: one holding an integer comes out holding a real.
        switch (source.type) {
        case T_D: value.real = source.d; break;
        case T_F: value.real = source.f; break;
        case T_I: value.real = source.i; break;
        case T_L: value.real = static_cast<double>(source.l); break;
        case T_B: value.real = source.i != 0 ? 1.0 : 0.0; break;
        case T_S: value.str = VM_ShareString(source.s); value.kind = VALUE_STRING; break;
        default: ok = false;
        }
    } else if (source.type == to) {
        // Converting a plain slot to its own type is an error; the same request is accepted above
        // when the source is a value, whose content is known only at run time.
        ok = false;
    } else {
        switch (source.type) {
        case T_D:
            switch (to) {
            case T_F: out.f = static_cast<float>(source.d); break;
            case T_I: out.i = Convert_TruncToInt32(source.d); break;
            case T_L: out.l = Convert_TruncToInt64(source.d); break;
            case T_B: out.i = RealIsTrue(source.d, word); break;
            // "%g" keeps six significant digits: 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
            case T_S: out.s = FormatText("%g", source.d); break;
            }
            break;
        case T_F:
            switch (to) {
            case T_D: out.d = static_cast<double>(Convert_TruncToInt64(source.f)); break;
            case T_I: out.i = Convert_TruncToInt32(source.f); break;
            case T_L: out.l = Convert_TruncToInt64(source.f); break;
            case T_B: out.i = RealIsTrue(source.f, word); break;
            case T_S: out.s = FormatText("%g", static_cast<double>(source.f)); break;
            }
            break;
        case T_I:
            switch (to) {
            case T_D: out.d = source.i; break;
            case T_F: out.f = static_cast<float>(source.i); break;
            case T_L: out.l = source.i; break;
            // A negative integer is false, as the same number held as a real is.
            case T_B: out.i = source.i > 0; break;
            case T_S: out.s = IntegerText(source.i); break;
            }
            break;
        case T_L:
            switch (to) {
            case T_D: out.d = static_cast<double>(source.l); break;
            case T_F: out.f = static_cast<float>(source.l); break;
            // Keeps the low 32 bits, so 4294967301 becomes 5.
            case T_I: out.i = WrapI(source.l); break;
            case T_B: out.i = source.l > 0; break;
            case T_S: out.s = IntegerText(source.l); break;
            }
            break;
        case T_B:
            switch (to) {
            case T_D: out.d = source.i != 0 ? 1.0 : 0.0; break;
            case T_F: out.f = source.i != 0 ? 1.0f : 0.0f; break;
            case T_I: out.i = source.i != 0; break;
            case T_L: out.l = source.i != 0; break;
            case T_S: out.s = VM_DuplicateString(source.i != 0 ? "true" : "false"); break;
            }
            break;
        case T_S: {
            const char* text = source.s ? source.s : "";
            switch (to) {
            // Reads the number the text begins with: "12abc" gives 12, and a text without a
            // leading number gives 0.
            case T_D: out.d = std::atof(text); break;
            case T_F: out.f = static_cast<float>(std::atof(text)); break;
            case T_I: out.i = std::atoi(text); break;
            case T_L: out.l = std::atoi(text); break;
            // Just the exact text "true" counts; "1" and "True" are false.
            case T_B: out.i = std::strcmp(text, "true") == 0; break;
            }
            break;
        }
        default: ok = false;
        }
    }
    if (!ok) return fail();

    // The source is freed once its content has been converted or shared, and before the result is
    // written, because the two slots may overlap.
    VM_FreeSlot(sp, from);
    // The end of the slot stays fixed and its start moves by the difference in size: a 16-byte
    // value turned into a 4-byte integer ends at sp + 12, and the reverse starts at sp - 12.
    uint8_t* slot = sp + fromSize - toSize;
    if (to == T_V) {
        std::memcpy(slot, &value, sizeof value);
    } else {
        WriteResult(slot, out, false);
    }
    return slot;
}
