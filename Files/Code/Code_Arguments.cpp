/*
 * Reads a built-in's arguments as C++ numbers, pointers and text, and lends fresh argument
 * registers to calls made from C++. Each reader switches on the value's kind and reports a kind it
 * does not take through Code_Error_Raise, returning its fallback if that call comes back. Load and
 * Move check the count, keep the current view in the loan and point the global view at the loan's
 * registers. Each success needs one Restore while the loan still exists, and nested loans are
 * restored in reverse order.
 */
#include "Files/Code/Code_Arguments.h"

#include <array>
#include <cstring>
#include <utility>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Platform/Convert.h"

namespace {

// The readers pass i + 1, so args[0] is reported as argument 1.
const char* const NumberMessage = "%s argument %d incorrect type expecting a Number";


// Cuts the value down to its low half instead of limiting it: 0x100000005 gives 5 and 0xFFFFFFFF
// gives -1.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

bool TooMany(int argc) {
    if (argc <= ArgumentRegisterCount) return false;
    Code_Error_Raise("Too many arguments: %d (at most %d)", argc, ArgumentRegisterCount);
    return true;
}

// The view turns to the loan's registers, all real 0.
void TakeLoan(ArgumentRegisterLoan* loan) {
    loan->callerRegisters = ArgumentRegisters;
    loan->callerInUse = ArgumentRegistersInUse;
    // Old contents are overwritten without a release, so a loan that still holds values must be
    // restored before it is used again.
    for (ScriptValue& reg : loan->registers) reg = VM_ArgumentZero;
    ArgumentRegisters = loan->registers;
    // All registers count as in use, so a script reading above its argument count gets the real 0
    // stored here.
    ArgumentRegistersInUse = ArgumentRegisterCount;
}

}  // namespace

const char* Argument_BuiltinName() { return VM_CurrentBuiltin ? VM_CurrentBuiltin->name : "<undefined>"; }

double Argument_GetReal(const ScriptValue* args, int i) {
    const ScriptValue& v = args[i];
    switch (ScriptValue_Kind(v)) {
        case VALUE_REAL: return v.real;
        case VALUE_INT64: return static_cast<double>(v.i64);
        case VALUE_INT32: return static_cast<double>(v.i32);
        default:
            Code_Error_Raise(NumberMessage, Argument_BuiltinName(), i + 1);
            return 0.0;
    }
}

int32_t Argument_GetInt32(const ScriptValue* args, int i) {
    const ScriptValue& v = args[i];
    switch (ScriptValue_Kind(v)) {
        case VALUE_REAL: return Convert_TruncToInt32(v.real);
        case VALUE_INT64: return Low32(v.i64);
        case VALUE_INT32: return v.i32;
        default:
            Code_Error_Raise(NumberMessage, Argument_BuiltinName(), i + 1);
            return 0;
    }
}

intptr_t Argument_GetPointer(const ScriptValue* args, int i) {
    const ScriptValue& v = args[i];
    switch (ScriptValue_Kind(v)) {
        case VALUE_REAL: return Convert_TruncToInt32(v.real);
        case VALUE_INT64: return Low32(v.i64);
        case VALUE_INT32: return v.i32;
        case VALUE_PTR: return reinterpret_cast<intptr_t>(v.ptr);
        default:
            Code_Error_Raise("%s argument %d incorrect type expecting a Number or Pointer", Argument_BuiltinName(),
                             i + 1);
            return -1;
    }
}

const char* Argument_GetString(const ScriptValue* args, int i) {
    const ScriptValue& v = args[i];
    if (ScriptValue_Kind(v) == VALUE_STRING) return v.str;
    Code_Error_Raise("%s argument %d incorrect type expecting a String", Argument_BuiltinName(), i + 1);
    return nullptr;
}

bool ArgumentRegisters_Load(ArgumentRegisterLoan* loan, int argc, const ScriptValue* args) {
    if (TooMany(argc)) return false;
    // A negative count would become a huge size in the byte copy below.
    if (argc < 0) argc = 0;
    // Copied before the registers change: args may be the registers themselves.
    ScriptValue copies[ArgumentRegisterCount];
    for (int i = 0; i < argc; ++i) {
        copies[i].reserved = 0;
        ScriptValue_InitReal(&copies[i], 0.0);
        ScriptValue_Assign(&copies[i], &args[i]);
    }
    TakeLoan(loan);
    // The bitwise copy hands ownership to the registers, which is why copies is not released here.
    std::memcpy(static_cast<void*>(ArgumentRegisters), copies, sizeof(ScriptValue) * static_cast<size_t>(argc));
    return true;
}

bool ArgumentRegisters_Move(ArgumentRegisterLoan* loan, int argc, ScriptValue* args) {
    if (TooMany(argc)) return false;
    if (argc < 0) argc = 0;
    // Turning the view leaves the caller's registers untouched, so args may still point into them.
    TakeLoan(loan);
    std::memmove(static_cast<void*>(ArgumentRegisters), args, sizeof(ScriptValue) * static_cast<size_t>(argc));
    return true;
}

namespace {
template <int... N>
constexpr std::array<bool (*)(CObjectInstance*, int, ScriptValue*), sizeof...(N)> RegisterGetters(
    std::integer_sequence<int, N...>) {
    return {&Argument_GetRegister<N>...};
}
// Entry N is the getter of register N, so a getter's index in the table is its register number.
constexpr auto ArgumentGetters = RegisterGetters(std::make_integer_sequence<int, ArgumentRegisterCount>());
}  // namespace

int Argument_RegisterOfGetter(bool (*getter)(CObjectInstance*, int, ScriptValue*)) {
    for (int n = 0; n < ArgumentRegisterCount; ++n)
        if (getter && getter == ArgumentGetters[n]) return n;
    return -1;
}

void ArgumentRegisters_Restore(ArgumentRegisterLoan* loan) {
    // All registers are released, not just those filled: the rest hold real 0 or what the call
    // stored there.
    for (ScriptValue& reg : loan->registers) ScriptValue_Free(&reg);
    ArgumentRegisters = loan->callerRegisters;
    ArgumentRegistersInUse = loan->callerInUse;
}
