/*
 * Carries the slower half of game-code arithmetic: the header's inline operators settle two plain
 * reals themselves and come here for other kinds. Comparisons funnel through one three-way helper,
 * while sums and products go to the engine, which fills a raw value that is then adopted. Integer
 * operators first truncate both operands to 64 bits and turn the result back into a real. Errors
 * are raised through the engine, and a fallback result follows each raise in case it returns.
 */
#include "gamecode/Value.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Platform/Convert.h"

namespace gamecode {

namespace {

// Numbers of every kind compare as reals; other kinds only with their own.
int Compare(const Value& a, const Value& b, bool* comparable) {
    *comparable = true;
    if (a.isNumber() && b.isNumber()) {
        // Int64 operands pass through double too, so neighbours beyond 2^53 can compare equal. A
        // NaN difference, such as infinity minus infinity, fails both tests and gives 0, matching
        // the inline operators.
        double d = a.real() - b.real();
        return d > MathEpsilon ? 1 : d < -MathEpsilon ? -1 : 0;
    }
    if (a.isString() && b.isString()) {
        int c = std::strcmp(a.text(), b.text());
        return c > 0 ? 1 : c < 0 ? -1 : 0;
    }
    *comparable = false;
    return 0;
}

int64_t Truncated(const Value& v) { return Convert_TruncToInt64(v.real()); }

// The count's low 8 bits are used, so 256 shifts by nothing and -1 becomes 255. Counts from 64 to
// 255 are answered by hand because C++ leaves them undefined: 0, or -1 when a negative value goes
// right.
int64_t Shift(int64_t value, uint64_t count, bool left) {
    count &= 0xFF;
    if (count >= 64) return left ? 0 : (value < 0 ? -1 : 0);
    // Shifting left as unsigned lets high bits drop without signed overflow.
    return left ? static_cast<int64_t>(static_cast<uint64_t>(value) << count) : (value >> count);
}

// The error formats take %d, so a 64-bit index is pinned to the int range rather than cut to its
// low bits.
int32_t Clamped(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

Value ReadElement(const ScriptValue& holder, int64_t row, int64_t column, bool twoIndices) {
    // A real element, the common read, is copied without further ado.
    if (holder.kind == VALUE_ARRAY && holder.arr && row >= 0 && row < holder.arr->rows && column >= 0 &&
        column < holder.arr->rowsTable[row].length) {
        const ScriptValue& e = holder.arr->rowsTable[row].values[column];
        if (e.kind == VALUE_REAL) return Value(e.real);
    }
    if (ScriptValue_Kind(holder) != VALUE_ARRAY) {
        Code_Error_Raise("trying to index variable that is not an array");
        return Value();
    }
    // An array value may have no storage yet; it then counts as zero rows.
    const ScriptArray* array = holder.arr;
    int64_t rows = array ? array->rows : 0;
    // One-index reads pass row 0, so failing here means the array has no rows: the message reports
    // the column as the index, with size 0.
    if (row < 0 || row >= rows) {
        if (twoIndices)
            Code_Error_Raise("first index out of bounds request %d maximum size is %d", Clamped(row), Clamped(rows));
        else
            Code_Error_Raise("first index out of bounds request %d maximum size is %d", Clamped(column), 0);
        return Value();
    }
    const ScriptArrayRow& r = array->rowsTable[row];
    if (column < 0 || column >= r.length) {
        if (twoIndices)
            Code_Error_Raise("second index out of bounds request %d,%d maximum size is %d", Clamped(row),
                             Clamped(column), r.length);
        else
            Code_Error_Raise("first index out of bounds request %d maximum size is %d", Clamped(column), r.length);
        return Value();
    }
    // Strings are duplicated and arrays shared by this constructor.
    return Value(r.values[column]);
}

ScriptValue* ElementForWrite(ScriptValue* holder, int64_t row, int64_t column) {
    // The row limit keeps the flat index within int32. With 32000 columns the last row is 67107,
    // and its last element is 2147455999.
    if (row < 0 || column < 0 || column >= ArrayColumns || row >= INT32_MAX / ArrayColumns) {
        Code_Error_Raise("first index out of bounds request %d maximum size is %d", Clamped(row < 0 ? row : column),
                         ArrayColumns);
        return nullptr;
    }
    return ScriptValue_ElementForWrite(holder, static_cast<int32_t>(row * ArrayColumns + column));
}

Value Value::operator[](int64_t k) const { return ReadElement(v_, 0, k, false); }
Value Value::at(int64_t row, int64_t column) const { return ReadElement(v_, row, column, true); }

Value& Value::AddInPlace(const Value& o) {
    // Rejects exactly one string paired with one number, leaving the left side unchanged; two
    // strings, or other kinds, go on to the engine.
    if (isString() != o.isString() && (isString() || isNumber()) && (o.isString() || o.isNumber())) {
        Code_Error_Raise(isString() ? "unable to add a number to string" : "unable to add a string to a number");
        return *this;
    }
    ScriptValue_Add(&v_, &v_, o.raw());
    return *this;
}

Value& Value::SubtractInPlace(const Value& o) {
    ScriptValue_Sub(&v_, &v_, o.raw());
    return *this;
}

bool Equal(const Value& a, const Value& b) {
    bool comparable;
    int c = Compare(a, b, &comparable);
    // Mixed kinds and non-string, non-number pairs have no order here, so the engine decides
    // equality.
    return comparable ? c == 0 : ScriptValue_Equals(a.raw(), b.raw());
}
bool Less(const Value& a, const Value& b) {
    bool comparable;
    return Compare(a, b, &comparable) < 0 && comparable;
}
bool Greater(const Value& a, const Value& b) {
    bool comparable;
    return Compare(a, b, &comparable) > 0 && comparable;
}
bool LessOrEqual(const Value& a, const Value& b) {
    bool comparable;
    // The flag matters here: Compare returns 0 for unordered kinds, which would otherwise pass as
    // equal.
    return Compare(a, b, &comparable) <= 0 && comparable;
}
bool GreaterOrEqual(const Value& a, const Value& b) {
    bool comparable;
    return Compare(a, b, &comparable) >= 0 && comparable;
}

Value Add(const Value& a, const Value& b) {
    ScriptValue r;
    // The engine fills r and Adopt takes over what it owns, so r must not be freed here.
    ScriptValue_Add(&r, a.raw(), b.raw());
    return Value::Adopt(r);
}
Value Subtract(const Value& a, const Value& b) {
    ScriptValue r;
    ScriptValue_Sub(&r, a.raw(), b.raw());
    return Value::Adopt(r);
}
Value Multiply(const Value& a, const Value& b) {
    ScriptValue r;
    ScriptValue_Mul(&r, a.raw(), b.raw());
    return Value::Adopt(r);
}
Value Divide(const Value& a, const Value& b) {
    ScriptValue r;
    ScriptValue_Div(&r, a.raw(), b.raw());
    return Value::Adopt(r);
}

Value div(const Value& a, const Value& b) {
    int64_t d = Truncated(b);
    // Tested after truncation, so a divisor of 0.5 raises the error as well. For valid input, 7.9
    // div 2.9 is 7 / 2, giving 3.
    if (d == 0) {
        Code_Error_Raise("DIV :: Divide by zero");
        return Value();
    }
    int64_t n = Truncated(a);
    // INT64_MIN div -1 wraps as the machine's integers do, without a trap.
    return Value(static_cast<double>(d == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(n)) : n / d));
}

Value mod(const Value& a, const Value& b) {
    int64_t d = Truncated(b);
    if (d == 0) {
        Code_Error_Raise("MOD :: Divide by zero");
        return Value();
    }
    // Any integer leaves 0 over -1; answering directly avoids the overflow of INT64_MIN % -1.
    // Elsewhere -7 mod 3 gives -1.
    return Value(static_cast<double>(d == -1 ? 0 : Truncated(a) % d));
}

Value real_mod(const Value& a, const Value& b) {
    const double d = b.real();
    // Tested without truncation, unlike mod: 5.25 by 0.5 is valid and leaves 0.25.
    if (d == 0) {
        Code_Error_Raise("MOD :: Divide by zero");
        return Value();
    }
    // A dividend smaller than the divisor is its own remainder, its sign
    // and a negative zero kept, as fmod gives it (image_index mod the frame
    // count, nearly every time): no library call.
    const double x = a.real();
    if (std::fabs(x) < std::fabs(d)) return Value(x);
    return Value(std::fmod(x, d));
}

Value operator>>(const Value& a, const Value& b) {
    // Right shifts carry the sign: -8 >> 1 gives -4.
    return Value(static_cast<double>(Shift(Truncated(a), static_cast<uint64_t>(Truncated(b)), false)));
}
Value operator<<(const Value& a, const Value& b) {
    return Value(static_cast<double>(Shift(Truncated(a), static_cast<uint64_t>(Truncated(b)), true)));
}

}  // namespace gamecode
