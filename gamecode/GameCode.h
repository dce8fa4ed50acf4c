// The game-code layer: what events and scripts written in C++ stand on. They run
// with the code table's signatures and reach the engine only through compiled
// code's entries: built-ins through Code_Function_Call with the ids the engine
// bound into the program's link records, instance variables and globals in the
// slots those records give, built-in variables by id through their setters.
//
// A program's list (built-ins, scripts, instance variables, globals, built-in
// variables) is turned into its link records and accessors by
// tools/GameCode/gamecode.py; events then read as their steps:
//
//     void vns_Object_btn_ok_Create_0(CObjectInstance* s, CObjectInstance* o) {
//         Event event(s, o);
//         action_inherited();
//         self.text = "OK";
//     }
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_With.h"
#include "Files/Function/Function_MathForms.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "gamecode/Value.h"

namespace gamecode {

// The instances the running event or script sees as self and other.
struct Context {
    CObjectInstance* self = nullptr;
    CObjectInstance* other = nullptr;
};
extern Context g_context;

// Entered by every event: self and other for its body, the caller's back on exit
// (events run inside built-ins such as instance_create).
class Event {
public:
    Event(CObjectInstance* self, CObjectInstance* other) {
        Save(&saved_, g_context);
        g_context.self = self;
        g_context.other = other;
    }
    ~Event() { Save(&g_context, saved_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

private:
    // Pointer by pointer, as the context is written: one wide read of the two
    // just written apart would wait for them to reach the cache. The empty asm
    // keeps the compiler from joining the two reads.
    static void Save(Context* to, const Context& from) {
        CObjectInstance* self = from.self;
        __asm__("" : "+r"(self));
        to->self = self;
        to->other = from.other;
    }
    Context saved_;
};

// Entered by every script: an event scope with the arguments. Return writes the
// script's value into the engine's result.
class Script : public Event {
public:
    Script(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc, ScriptValue** argv)
        : Event(self, other), result_(result), argc_(argc), argv_(argv) {}
    int argument_count() const { return argc_; }
    // A missing argument reads as real 0.
    Value argument(int k) const { return k >= 0 && k < argc_ && argv_[k] ? Value(*argv_[k]) : Value(); }
    // Element i of argument k, as argument(k)[i] reads it, without a copy of
    // the argument (an array argument is shared, and copying it is counted).
    Value argument_element(int k, int64_t i) const {
        if (k >= 0 && k < argc_ && argv_[k]) return ReadElement(*argv_[k], 0, i, false);
        return Value()[i];
    }
    ScriptValue* Return(const Value& v) {
        ScriptValue_Assign(result_, v.raw());
        return result_;
    }
    ScriptValue* Return() { return result_; }
    // A variable kept in a slot is returned from its slot, without a copy between.
    template <typename Slot, typename = decltype(Slot::Storage())>
    ScriptValue* Return(const Slot&) {
        ScriptValue_Assign(result_, Slot::Storage());
        return result_;
    }

private:
    ScriptValue* result_;
    int argc_;
    ScriptValue** argv_;
};

// A with block: the body runs once per instance of target with it as self and
// the block's caller as other; self and other come back on every exit.
//     for (With with(target); with.next();) { ... }
class With {
public:
    // An instance id, what the game code's blocks nearly always name, finds one
    // instance at most: it is looked up here, and the iterator keeps no list,
    // as the engine's Begin keeps none for it.
    explicit With(int32_t target) {
        if (target < WITH_TARGET_FIRST_INSTANCE) {
            count_ = WithIterator_Begin(&it_, &g_context.self, &g_context.other, target);
            return;
        }
        it_.savedSelf = g_context.self;
        it_.savedOther = g_context.other;
        CObjectInstance* instance = Instance_GetById(target);
        if (!With_IsActive(instance)) return;
        g_context.self = instance;
        g_context.other = it_.savedSelf;
        count_ = 1;
    }
    ~With() {
        if (it_.list) {
            WithIterator_End(&it_, &g_context.self, &g_context.other);
            return;
        }
        g_context.self = it_.savedSelf;
        g_context.other = it_.savedOther;
    }
    With(const With&) = delete;
    With& operator=(const With&) = delete;
    bool next() {
        if (first_) {
            first_ = false;
            return count_ > 0;
        }
        return it_.list && WithIterator_Next(&it_, &g_context.self);
    }

private:
    WithIterator it_{};
    int32_t count_ = 0;
    bool first_ = true;
};

// Truncated toward zero, as a switch, an index or a state number takes it.
inline int64_t integer(const Value& v) { return v.integer(); }

// ---------------------------------------------------------------------------
// Calls.

inline const Value& AsValue(const Value& v) { return v; }
inline Value AsValue(double d) { return Value(d); }
inline Value AsValue(int i) { return Value(i); }
inline Value AsValue(int64_t i) { return Value(i); }
inline Value AsValue(bool b) { return Value(b); }
inline Value AsValue(const char* text) { return Value(text); }
template <typename T, typename = decltype(static_cast<Value>(std::declval<const T&>()))>
Value AsValue(const T& proxy) {
    return static_cast<Value>(proxy);
}

static_assert(sizeof(Value) == sizeof(ScriptValue) && std::is_standard_layout<Value>::value,
              "an array of values is an array of engine values");

// A built-in with a real form, called with plain reals alone, gets the reals
// as they are.
inline double CallRealForm(const RealBuiltinForm& form, int argc, const double* reals) {
    return Function_CallRealForm(form, g_context.self, g_context.other, argc, reals);
}

// The built-in gets the call's own values: a variable's value is copied once,
// a value made for the call (a constant, a sum, an element read) moves in.
// Out of line: a call site only hands over its values (the code of a frame's
// events stays small enough to stay in the caches), and one copy for the
// program, not a specialised one per source file.
#if defined(__clang__)
#define GAMECODE_ONE_COPY __attribute__((noinline))  // clang knows no noclone
#else
#define GAMECODE_ONE_COPY __attribute__((noinline, noclone))
#endif
template <typename... V>
GAMECODE_ONE_COPY Value CallMadeValues(const FunctionLinkRecord& link, V&&... v) {
    Value args[sizeof...(V) > 0 ? sizeof...(V) : 1] = {Value(std::forward<V>(v))...};
    ScriptValue result;
    result.reserved = 0;
    ScriptValue_InitReal(&result, 0.0);
    Code_Function_CallOwnedInline(link.id, g_context.self, g_context.other, &result, static_cast<int>(sizeof...(V)),
                                  args[0].raw());
    return Value::Adopt(result);
}
// A call by the real form, when the row has one and the values are plain
// reals, keeps nothing but the result's place and the current built-in across
// the call; the values made for any other call are made in a function of
// their own, whose registers it then does not save.
template <typename... V>
GAMECODE_ONE_COPY Value CallValues(const FunctionLinkRecord& link, V&&... v) {
    constexpr int argc = static_cast<int>(sizeof...(V));
    if (const RealBuiltinForm* form = Function_RealFormOf(link.id, argc)) {
        if ((true && ... && (v.raw()->kind == VALUE_REAL))) {
            const double reals[argc > 0 ? argc : 1] = {v.raw()->real...};
            return Value(CallRealForm(*form, argc, reals));
        }
    }
    return CallMadeValues(link, std::forward<V>(v)...);
}

// A built-in by the id bound into its link record at start-up. In line: it
// only makes the values the call hands over, and a shared copy of it per
// argument list would be one more call on every built-in's way.
template <typename... A>
__attribute__((always_inline)) inline Value Call(const FunctionLinkRecord& link, const A&... a) {
    return CallValues(link, AsValue(a)...);
}

// A built-in whose real form is Form, one the layer sees whole (the
// arithmetic forms that raise, draw and read nothing): with plain reals, and
// the row still the one registered with Form, it is worked out in place,
// without the call through the table; anything else calls the row as any
// built-in is called.
template <RealBuiltinProc Form, typename... V>
__attribute__((always_inline)) inline Value CallFormValues(const FunctionLinkRecord& link, V&&... v) {
    constexpr int argc = static_cast<int>(sizeof...(V));
    if ((true && ... && (v.raw()->kind == VALUE_REAL))) {
        const RealBuiltinForm* form = Function_RealFormOf(link.id, argc);
        if (form && form->real == Form) {
            const double reals[argc > 0 ? argc : 1] = {v.raw()->real...};
            return Value(Form(g_context.self, g_context.other, argc, reals));
        }
    }
    return CallValues(link, std::forward<V>(v)...);
}
template <RealBuiltinProc Form, typename... A>
__attribute__((always_inline)) inline Value CallForm(const FunctionLinkRecord& link, const A&... a) {
    return CallFormValues<Form>(link, AsValue(a)...);
}

template <typename... V>
Value CallScriptValues(CompiledScriptProc script, const V&... v) {
    if (!script) return Value();
    ScriptValue* args[sizeof...(V) + 1] = {const_cast<ScriptValue*>(v.raw())...};
    ScriptValue result;
    result.reserved = 0;
    ScriptValue_InitReal(&result, 0.0);
    script(g_context.self, g_context.other, &result, static_cast<int>(sizeof...(V)), args);
    return Value::Adopt(result);
}

// Scripts call each other directly, with the caller's self and other; a script
// that no source defines (its weak declaration is null) runs as nothing and gives 0.
template <typename... A>
Value CallScript(CompiledScriptProc script, const A&... a) {
    return CallScriptValues(script, AsValue(a)...);
}

// ---------------------------------------------------------------------------
// Variables.

enum class Who { Self, Other };

// The instance of self or other; the run ends when there is none.
CObjectInstance* InstanceOf(Who who);
// Slot storage of an instance variable and of a global. The slot of an
// instance that has it is taken inline (every instance variable access goes
// through here); anything else, out of line, ends the run.
ScriptValue* MissingInstanceSlot(Who who, int32_t slot);
inline ScriptValue* InstanceSlot(Who who, int32_t slot) {
    CObjectInstance* instance = who == Who::Self ? g_context.self : g_context.other;
    const CompiledGameCode* code = Code_CompiledCode();
    if (instance && instance->slots && code && slot >= 0 && slot < code->instanceSlotCount)
        return &instance->slots[slot];
    return MissingInstanceSlot(who, slot);
}
ScriptValue* MissingGlobalSlot(int32_t slot);
inline ScriptValue* GlobalSlot(int32_t slot) {
    if (g_GlobalSlots && slot >= 0 && slot < g_GlobalSlotCount) return &g_GlobalSlots[slot];
    return MissingGlobalSlot(slot);
}

// A value written into a slot. A plain real over anything but a text is
// stored as the engine's assignment stores it (payload and kind word, the
// slot's reserved word kept): no call for the writes nearly every step makes.
inline void AssignSlot(ScriptValue* slot, const ScriptValue& v) {
    if (v.kind == VALUE_REAL && slot->kind != VALUE_STRING) {
        slot->i64 = v.i64;
        slot->kind = VALUE_REAL;
        return;
    }
    ScriptValue_Assign(slot, &v);
}

// Writes v into element (row, column) of holder (the holder becomes an array
// and grows). Kept out of line: every element write of the game code shares it.
void AssignElement(ScriptValue* holder, int64_t row, int64_t column, const Value& v);

// One element of a variable: read through the engine's element reads, written
// through its element writes (the variable becomes an array and grows).
template <typename Holder>
class Element {
public:
    Element(Holder holder, int64_t row, int64_t column, bool two)
        : holder_(holder), row_(row), column_(column), two_(two) {}
    operator Value() const { return ReadElement(*holder_(), row_, column_, two_); }
    const Element& operator=(const Value& v) const {
        AssignElement(holder_(), row_, column_, v);
        return *this;
    }
    const Element& operator=(const Element& e) const { return *this = static_cast<Value>(e); }

private:
    Holder holder_;
    int64_t row_, column_;
    bool two_;
};

// A variable kept in a slot; Storage() gives the slot.
template <typename Derived>
struct SlotAccess {
private:
    struct Holder {
        ScriptValue* operator()() const { return Derived::Storage(); }
    };
    static ScriptValue* Storage() { return Derived::Storage(); }

public:
    operator Value() const { return Value(*Storage()); }
    const Derived& operator=(const Value& v) const {
        AssignSlot(Storage(), *v.raw());
        return static_cast<const Derived&>(*this);
    }
    const Derived& operator+=(const Value& v) const {
        Value sum = static_cast<Value>(*this);
        sum += v;
        return *this = sum;
    }
    const Derived& operator-=(const Value& v) const { return *this = static_cast<Value>(*this) - v; }
    auto operator[](int64_t k) const { return Element<Holder>(Holder{}, 0, k, false); }
    auto operator()(int64_t row, int64_t column) const { return Element<Holder>(Holder{}, row, column, true); }
};

template <Who W, int32_t Slot>
struct InstanceVar : SlotAccess<InstanceVar<W, Slot>> {
    using SlotAccess<InstanceVar>::operator=;
    static ScriptValue* Storage() { return InstanceSlot(W, Slot); }
};

template <int32_t Slot>
struct GlobalVar : SlotAccess<GlobalVar<Slot>> {
    using SlotAccess<GlobalVar>::operator=;
    static ScriptValue* Storage() { return GlobalSlot(Slot); }
};

// An instance variable by a slot number chosen at run time (one design for
// several objects whose variables differ).
class SlotRef {
public:
    SlotRef(Who who, int32_t slot) : who_(who), slot_(slot) {}
    operator Value() const { return Value(*InstanceSlot(who_, slot_)); }
    const SlotRef& operator=(const Value& v) const {
        AssignSlot(InstanceSlot(who_, slot_), *v.raw());
        return *this;
    }

private:
    Who who_;
    int32_t slot_;
};

// A built-in variable by its bound id: the engine's getter and setter. A
// built-in's id goes straight to its row, as Variable_GetById would send it;
// the row's accessor is called from here (x, y, speed, direction are read and
// written many times a step), and a row that names the float field its getter
// reads is read in place, one that names its setter's float route written
// through it. Anything else - no instance, an id of a variable
// list, a row without the accessor, a value that is no plain real - takes the
// general way out of line, with the same result.
Value BuiltinGetGeneral(Who who, const VariableLinkRecord& link, int32_t index);
void BuiltinSetGeneral(Who who, const VariableLinkRecord& link, int32_t index, const Value& v);
inline Value BuiltinGet(Who who, const VariableLinkRecord& link, int32_t index) {
    CObjectInstance* instance = who == Who::Self ? g_context.self : g_context.other;
    const int32_t id = link.id;
    if (instance && static_cast<uint32_t>(id) < static_cast<uint32_t>(Variable_BuiltinRowCount)) {
        const BuiltinVariableEntry& row = Variable_BuiltinRows[id];
        if (const BuiltinFloatField field = row.field) return Value(static_cast<double>(instance->*field));
        if (const BuiltinVariableAccessor getter = row.getter) {
            ScriptValue out;
            out.reserved = 0;
            ScriptValue_InitReal(&out, 0.0);
            getter(instance, index, &out);
            return Value::Adopt(out);
        }
    }
    return BuiltinGetGeneral(who, link, index);
}
inline void BuiltinSet(Who who, const VariableLinkRecord& link, int32_t index, const Value& v) {
    CObjectInstance* instance = who == Who::Self ? g_context.self : g_context.other;
    const int32_t id = link.id;
    if (instance && v.raw()->kind == VALUE_REAL &&
        static_cast<uint32_t>(id) < static_cast<uint32_t>(Variable_BuiltinRowCount)) {
        const BuiltinVariableEntry& row = Variable_BuiltinRows[id];
        if (row.storesField) {
            instance->*row.field = static_cast<float>(v.raw()->real);
            return;
        }
        if (const BuiltinFloatSetter setter = row.floatSetter) {
            (instance->*setter)(static_cast<float>(v.raw()->real));
            return;
        }
        if (row.settable) {
            // The setter may change what it is given: it gets a copy.
            ScriptValue copy;
            copy.reserved = 0;
            ScriptValue_InitReal(&copy, v.raw()->real);
            row.setter(instance, index, &copy);
            return;
        }
    }
    BuiltinSetGeneral(who, link, index, v);
}

template <Who W, const VariableLinkRecord* Link>
struct BuiltinVar {
    operator Value() const { return BuiltinGet(W, *Link, NoArrayIndex); }
    const BuiltinVar& operator=(const Value& v) const {
        BuiltinSet(W, *Link, NoArrayIndex, v);
        return *this;
    }
    const BuiltinVar& operator+=(const Value& v) const { return *this = static_cast<Value>(*this) + v; }
    const BuiltinVar& operator-=(const Value& v) const { return *this = static_cast<Value>(*this) - v; }
    // One element (alarm[0], view_wview[0]): read through the getter, written through the setter.
    struct Element {
        int32_t index;
        operator Value() const { return BuiltinGet(W, *Link, index); }
        const Element& operator=(const Value& v) const {
            BuiltinSet(W, *Link, index, v);
            return *this;
        }
    };
    Element operator[](int64_t k) const {
        return {k < 0 || k > INT32_MAX ? INT32_MAX : static_cast<int32_t>(k)};
    }
};

// ---------------------------------------------------------------------------
// Start-up: a program's link records, checked once the engine has bound them.

struct ProgramLinks {
    const CompiledGameCode* code;
    FunctionLinkRecord* const* functions;         // null-terminated
    VariableLinkRecord* const* builtinVariables;  // null-terminated
};
// Registers a program (once per program). Its start-up stops with "Unable to
// find function NAME" ("variable") when a built-in or built-in variable of its
// list bound to nothing.
void RegisterProgram(const ProgramLinks& links);

}  // namespace gamecode
