// The value of game code written in C++: a ScriptValue it owns, with the
// operators of compiled code (comparisons within MathEpsilon, true above 0.5,
// string +, div/mod/>> on truncated 64-bit integers).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace gamecode {

class Value {
public:
    // A value made here carries no marks: its reserved word starts at 0, so a
    // move that keeps the word never copies an unset one.
    Value() { Real(0.0); }
    Value(double d) { Real(d); }
    Value(int i) { Real(i); }
    Value(int64_t i) { Real(static_cast<double>(i)); }
    Value(bool b) { Real(b ? 1.0 : 0.0); }
    Value(const char* text) {
        v_.reserved = 0;
        ScriptValue_InitString(&v_, text);
    }
    Value(const std::string& text) : Value(text.c_str()) {}
    // A copy of an engine value (strings duplicated, arrays shared). A plain
    // real, what nearly every value is, owns nothing and is copied as it is.
    explicit Value(const ScriptValue& v) {
        if (v.kind == VALUE_REAL) {
            v_.i64 = v.i64;
            v_.reserved = 0;
            v_.kind = VALUE_REAL;
            return;
        }
        Real(0.0);
        ScriptValue_Assign(&v_, &v);
    }
    Value(const Value& o) : Value(o.v_) {}
    Value(Value&& o) noexcept {
        Move(&v_, o.v_);
        ScriptValue_InitReal(&o.v_, 0.0);
    }
    Value& operator=(const Value& o) {
        if (this != &o) ScriptValue_Assign(&v_, &o.v_);
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        ScriptValue mine;
        Move(&mine, v_);
        Move(&v_, o.v_);
        Move(&o.v_, mine);
        return *this;
    }
    // In line at every value's end: a call per temporary would cost more than
    // the check, which nearly always finds a plain number.
    __attribute__((always_inline)) ~Value() {
        if (OwnsMemory()) ScriptValue_Free(&v_);
    }

    // Takes over a value the engine filled (the caller's copy is not freed).
    static Value Adopt(const ScriptValue& v) {
        Value r;
        Move(&r.v_, v);
        return r;
    }

    ScriptValue* raw() { return &v_; }
    const ScriptValue* raw() const { return &v_; }
    uint32_t kind() const { return ScriptValue_Kind(v_); }
    bool isString() const { return kind() == VALUE_STRING; }
    bool isNumber() const { return kind() == VALUE_REAL || kind() == VALUE_INT32 || kind() == VALUE_INT64; }

    double real() const { return v_.kind == VALUE_REAL ? v_.real : ScriptValue_AsReal(v_); }
    // Truncated toward zero, as a switch or an index takes it.
    int64_t integer() const { return Convert_TruncToInt64(real()); }
    // The text of a string value; empty for any other kind.
    const char* text() const { return isString() && v_.str ? v_.str : ""; }

    // True above 0.5.
    explicit operator bool() const { return isNumber() && real() > 0.5; }

    // Element k of a one-index array; a[r, c] is element r * 32000 + c. Outside
    // what was written, or on a value that is no array, the run ends with the
    // error of compiled code.
    Value operator[](int64_t k) const;
    Value at(int64_t row, int64_t column) const;

    Value& operator+=(const Value& o) {
        if (v_.kind == VALUE_REAL && o.v_.kind == VALUE_REAL) {
            v_.real += o.v_.real;
            return *this;
        }
        return AddInPlace(o);
    }
    Value& operator-=(const Value& o) {
        if (v_.kind == VALUE_REAL && o.v_.kind == VALUE_REAL) {
            v_.real -= o.v_.real;
            return *this;
        }
        return SubtractInPlace(o);
    }

private:
    void Real(double d) {
        v_.reserved = 0;
        ScriptValue_InitReal(&v_, d);
    }
    // Field by field, as values are written: a value just made is read back at
    // once, and one wide read of fields written apart waits for those writes
    // to reach the cache instead of taking them from the store queue.
    // The empty asm keeps the compiler from joining the two 4-byte reads into
    // one 8-byte read.
    static void Move(ScriptValue* to, const ScriptValue& from) {
        to->i64 = from.i64;
        uint32_t reserved = from.reserved;
        __asm__("" : "+r"(reserved));
        to->reserved = reserved;
        to->kind = from.kind;
    }
    Value& AddInPlace(const Value& o);
    Value& SubtractInPlace(const Value& o);
    static_assert(VALUE_ARRAY == VALUE_STRING + 1, "the kinds that own memory are one range");
    bool OwnsMemory() const { return kind() - VALUE_STRING <= uint32_t{VALUE_ARRAY - VALUE_STRING}; }

    ScriptValue v_;
};

// Reads element index of holder: the error of compiled code when there is none.
Value ReadElement(const ScriptValue& holder, int64_t row, int64_t column, bool twoIndices);
// The element index of holder to write (the holder becomes an array and grows).
ScriptValue* ElementForWrite(ScriptValue* holder, int64_t row, int64_t column);

// Comparisons of any kinds (out of line).
bool Equal(const Value& a, const Value& b);
bool Less(const Value& a, const Value& b);
bool Greater(const Value& a, const Value& b);
bool LessOrEqual(const Value& a, const Value& b);
bool GreaterOrEqual(const Value& a, const Value& b);

// The engine's operators; two plain reals, the common case, are worked here
// as the engine works them.
Value Add(const Value& a, const Value& b);
Value Subtract(const Value& a, const Value& b);
Value Multiply(const Value& a, const Value& b);
Value Divide(const Value& a, const Value& b);
inline bool PlainReals(const Value& a, const Value& b) {
    return a.raw()->kind == VALUE_REAL && b.raw()->kind == VALUE_REAL;
}

// Two plain reals compare by their difference against the epsilon: above it
// greater, below its negative less, else equal (a NaN difference too).
inline bool operator==(const Value& a, const Value& b) {
    if (!PlainReals(a, b)) return Equal(a, b);
    const double d = a.raw()->real - b.raw()->real;
    return !(d > MathEpsilon) && !(d < -MathEpsilon);
}
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }
inline bool operator<(const Value& a, const Value& b) {
    return PlainReals(a, b) ? a.raw()->real - b.raw()->real < -MathEpsilon : Less(a, b);
}
inline bool operator>(const Value& a, const Value& b) {
    return PlainReals(a, b) ? a.raw()->real - b.raw()->real > MathEpsilon : Greater(a, b);
}
inline bool operator<=(const Value& a, const Value& b) {
    return PlainReals(a, b) ? !(a.raw()->real - b.raw()->real > MathEpsilon) : LessOrEqual(a, b);
}
inline bool operator>=(const Value& a, const Value& b) {
    return PlainReals(a, b) ? !(a.raw()->real - b.raw()->real < -MathEpsilon) : GreaterOrEqual(a, b);
}
inline Value operator+(const Value& a, const Value& b) {
    return PlainReals(a, b) ? Value(a.raw()->real + b.raw()->real) : Add(a, b);
}
inline Value operator-(const Value& a, const Value& b) {
    return PlainReals(a, b) ? Value(a.raw()->real - b.raw()->real) : Subtract(a, b);
}
inline Value operator*(const Value& a, const Value& b) {
    return PlainReals(a, b) ? Value(a.raw()->real * b.raw()->real) : Multiply(a, b);
}
inline Value operator/(const Value& a, const Value& b) {
    return PlainReals(a, b) ? Value(a.raw()->real / b.raw()->real) : Divide(a, b);
}
inline Value operator-(const Value& a) { return Value(-a.real()); }
// The integer operators: both sides truncated to 64-bit integers; mod keeps the
// dividend's sign; a zero divisor ends the run.
Value div(const Value& a, const Value& b);
Value mod(const Value& a, const Value& b);
Value operator>>(const Value& a, const Value& b);
Value operator<<(const Value& a, const Value& b);
// The real remainder, as mod of two reals: keeps the dividend's sign and its
// fraction; a zero divisor ends the run.
Value real_mod(const Value& a, const Value& b);

}  // namespace gamecode
