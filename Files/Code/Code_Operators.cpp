/*
 * Computes arithmetic on script values for compiled game code, and builds growing texts. The forms
 * that take a plain number on the right widen it to double and share one helper per operation,
 * while the forms taking two values choose a path by the operands' kinds. Results leave either as
 * a new real or through CopyLeft, which reproduces the left operand when the operation does not
 * apply. Code_Error_Raise can return, so the paths behind it still fill in the result.
 * StringBuilder stands apart from this and owns a single block that Append replaces when it runs
 * out of room.
 */
#include "Files/Code/Code_Operators.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Arith.h"
#include "Platform/MemoryManager.h"

namespace {

// Flags in the kind word make this false, while ReadAsReal masks them off; the two tests are not
// interchangeable.
inline bool IsPlainReal(const ScriptValue* v) { return v->kind == VALUE_REAL; }

// The right operand "read as a real". False for kinds whose payload is no number.
inline bool ReadAsReal(const ScriptValue* v, double* out) {
    // On false *out is not written, so callers must look at the return value before using it. An
    // int64 beyond 2 to the power 53 may lose its lowest digits in the conversion.
    switch (v->kind & KIND_MASK) {
        case VALUE_REAL: *out = v->real; return true;
        case VALUE_INT32: *out = static_cast<double>(v->i32); return true;
        case VALUE_INT64: *out = static_cast<double>(v->i64); return true;
        default: return false;
    }
}

// result := copy of left. Ownership is decided on the masked kind so that a
// string or array is never shared without its own copy or reference.
void CopyLeft(ScriptValue* result, const ScriptValue* left) {
    if (result == left) return;  // x op= y in place: x already holds itself
    uint32_t kind = left->kind & KIND_MASK;
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) {
        // A fresh result holds arbitrary bytes, so it is made a valid undefined value before the
        // assignment works on it.
        ScriptValue_InitUndefined(result);
        ScriptValue_Assign(result, left);
        // Set explicitly, so the copy ends with left's reserved field whatever the assignment put
        // there.
        result->reserved = left->reserved;
    } else {
        *result = *left;
    }
}

// result := left with a new real payload (left is a plain real).
inline void SetLeftReal(ScriptValue* result, const ScriptValue* left, double value) {
    *result = *left;
    // Only the payload differs from left; the kind and the other fields come from the copy. The
    // caller computed value beforehand, so result may be either operand.
    result->real = value;
}

// Used when the left side is a bare number and there is no left value whose fields could be
// carried over.
inline void SetReal(ScriptValue* result, double value) { ScriptValue_InitReal(result, value); }

}  // namespace

// ---- addition ----

void ScriptValue_Add(ScriptValue* result, const ScriptValue* left, const ScriptValue* right) {
    double r;
    if (IsPlainReal(left)) {
        if (ReadAsReal(right, &r)) {
            SetLeftReal(result, left, left->real + r);
            return;
        }
    } else if (left->kind == VALUE_STRING && right->kind == VALUE_STRING) {
        // In place (result is an operand) the old text goes once the new one is made.
        char* old = (result == left || result == right) ? result->str : nullptr;
        // Both texts are read before the next statement overwrites result, which may be either
        // operand.
        char* text = VM_ConcatStrings(left->str, right->str);
        *result = *left;
        // Until this line result shares left's text pointer; the new text gives it one of its own.
        result->str = text;
        Code_Release(old);
        return;
    }
    // Reached when the kinds do not combine, such as a real plus an array or a string plus a real.
    CopyLeft(result, left);
}

// Common end of the int32 and double forms; a double holds every int32 exactly, so widening loses
// nothing.
static void AddNumber(ScriptValue* result, const ScriptValue* left, double number) {
    if (IsPlainReal(left)) {
        SetLeftReal(result, left, left->real + number);
        return;
    }
    // There is no return after the error: if the call comes back, the string is copied below as
    // the result.
    if (left->kind == VALUE_STRING) Code_Error_Raise("unable to add a number to string");
    CopyLeft(result, left);
}

void ScriptValue_AddInt(ScriptValue* result, const ScriptValue* left, int32_t right) {
    AddNumber(result, left, static_cast<double>(right));
}

void ScriptValue_AddReal(ScriptValue* result, const ScriptValue* left, double right) {
    AddNumber(result, left, right);
}

void ScriptValue_RealAdd(ScriptValue* result, double left, const ScriptValue* right) {
    double r;
    // r is read only when the conversion succeeded: 2 plus an int32 3 gives 5, and 2 plus a string
    // stays 2.
    SetReal(result, ReadAsReal(right, &r) ? left + r : left);
}

// ---- subtraction ----

void ScriptValue_Sub(ScriptValue* result, const ScriptValue* left, const ScriptValue* right) {
    // An int32 on the right does not count here: 10 - int32 3 stays 10, while ScriptValue_Add with
    // the same operands gives 13.
    if (IsPlainReal(left) && IsPlainReal(right)) {
        SetLeftReal(result, left, left->real - right->real);
        return;
    }
    CopyLeft(result, left);
}

static void SubNumber(ScriptValue* result, const ScriptValue* left, double number) {
    if (IsPlainReal(left)) {
        SetLeftReal(result, left, left->real - number);
        return;
    }
    CopyLeft(result, left);
}

void ScriptValue_SubInt(ScriptValue* result, const ScriptValue* left, int32_t right) {
    SubNumber(result, left, static_cast<double>(right));
}

void ScriptValue_SubReal(ScriptValue* result, const ScriptValue* left, double right) {
    SubNumber(result, left, right);
}

void ScriptValue_IntSub(ScriptValue* result, int32_t left, const ScriptValue* right) {
    ScriptValue_RealSub(result, static_cast<double>(left), right);
}

void ScriptValue_RealSub(ScriptValue* result, double left, const ScriptValue* right) {
    // The same strict test as in ScriptValue_Sub, so ReadAsReal is deliberately not
    // interchangeable with it here.
    SetReal(result, IsPlainReal(right) ? left - right->real : left);
}

// ---- multiplication ----

static void MulNumber(ScriptValue* result, const ScriptValue* left, double number) {
    if (IsPlainReal(left)) {
        SetLeftReal(result, left, left->real * number);
        return;
    }
    // Raised for strings and for reals with flags alike, since only a plain real passes the test
    // above.
    Code_Error_Raise("invalid type for *=");
    CopyLeft(result, left);
}

void ScriptValue_Mul(ScriptValue* result, const ScriptValue* left, const ScriptValue* right) {
    // Left is judged first, so a wrong left operand raises the error whatever the right one holds.
    if (!IsPlainReal(left)) {
        Code_Error_Raise("invalid type for *=");
        CopyLeft(result, left);
        return;
    }
    double r;
    if (ReadAsReal(right, &r))
        SetLeftReal(result, left, left->real * r);
    else
        CopyLeft(result, left);
}

void ScriptValue_MulInt(ScriptValue* result, const ScriptValue* left, int32_t right) {
    MulNumber(result, left, static_cast<double>(right));
}

void ScriptValue_MulReal(ScriptValue* result, const ScriptValue* left, double right) {
    MulNumber(result, left, right);
}

void ScriptValue_IntMul(ScriptValue* result, int32_t left, const ScriptValue* right) {
    ScriptValue_RealMul(result, static_cast<double>(left), right);
}

void ScriptValue_RealMul(ScriptValue* result, double left, const ScriptValue* right) {
    double r;
    SetReal(result, ReadAsReal(right, &r) ? left * r : left);
}

// ---- division ----

static void DivNumber(ScriptValue* result, const ScriptValue* left, double number) {
    // The quotient is a floating-point one even when number began as a whole value: 7 / 2 gives
    // 3.5.
    if (IsPlainReal(left)) {
        SetLeftReal(result, left, left->real / number);
        return;
    }
    Code_Error_Raise("invalid type for /=");
    CopyLeft(result, left);
}

void ScriptValue_Div(ScriptValue* result, const ScriptValue* left, const ScriptValue* right) {
    if (!IsPlainReal(left)) {
        Code_Error_Raise("invalid type for /=");
        CopyLeft(result, left);
        return;
    }
    double r;
    // An int32 divisor was converted to double, so 10 / int32 4 gives 2.5.
    if (ReadAsReal(right, &r))
        SetLeftReal(result, left, left->real / r);
    else
        CopyLeft(result, left);
}

void ScriptValue_DivReal(ScriptValue* result, const ScriptValue* left, double right) {
    DivNumber(result, left, right);
}

void ScriptValue_RealDiv(ScriptValue* result, double left, const ScriptValue* right) {
    double r;
    // A divisor that is no number leaves the numerator as the result, so 8 divided by a string
    // gives 8.
    SetReal(result, ReadAsReal(right, &r) ? left / r : left);
}

// ---- string builder ----

void StringBuilder::Append(const char* text) {
    if (!text) return;
    size_t textLength = std::strlen(text);
    // Tested before the sizes are added below, so the capacity arithmetic starts from lengths
    // within the limit.
    if (!String_JoinFits(m_length, textLength)) {
        // The text stays as it was; under a watch evaluation the run goes on with it.
        Code_Error_Raise("string + string: the result would be longer than %lld bytes",
                         static_cast<long long>(String_MaxBytes()));
        return;
    }
    // capacity - length - 1 < textLength + 1, kept unsigned
    if (m_capacity < m_length + textLength + 2) {
        // With no block yet, a text of 3 characters asks for (3 + 1) * 3 / 2 = 6 bytes.
        size_t capacity = (m_capacity == 0 ? textLength + 1 : m_capacity) * 3 / 2;
        // With capacity 6 and length 3, adding 10 characters needs 15; growing to 9 is too little,
        // so (3 + 10 + 1) * 3 / 2 = 21 is taken.
        if (capacity < m_length + textLength + 2) capacity = (m_length + textLength + 1) * 3 / 2;
        char* data = static_cast<char*>(Code_Allocate(capacity));
        // Copying the whole old capacity fits, because the new one is at least as large.
        if (m_data) std::memcpy(data, m_data, m_capacity);
        Code_Release(m_data);
        m_data = data;
        m_capacity = capacity;
    }
    // Starts on the old terminator and brings the new one along, hence the + 1.
    std::memcpy(m_data + m_length, text, textLength + 1);
    m_length += textLength;
}

void StringBuilder::Free() {
    Code_Release(m_data);
    m_data = nullptr;
    // A capacity of 0 sends the next Append down the first-block path.
    m_capacity = 0;
    m_length = 0;
}
