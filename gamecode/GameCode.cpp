/*
 * Keeps the self and other that events, scripts and with blocks swap, and the slower paths behind
 * the header's inline accessors. An access comes here when its quick case fails, for instance when
 * no instance is set or a slot number is out of range. Registered programs sit in one list, which
 * the link check handed to the engine searches by code pointer.
 */
#include "gamecode/GameCode.h"

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"

namespace gamecode {

// Both pointers stay null until an Event sets them, so a variable access outside one raises an
// error in InstanceOf.
Context g_context;

namespace {

// Built on first use, so that a registration made during static initialisation would still find
// the list constructed.
std::vector<ProgramLinks>& Programs() {
    static std::vector<ProgramLinks> programs;
    return programs;
}

// Gives the first unbound name, functions before variables, or null when all are bound or the code
// is not registered. *variable is written only for a variable, so the caller must clear it first.
const char* CheckLinks(const CompiledGameCode* code, bool* variable) {
    for (const ProgramLinks& program : Programs()) {
        if (program.code != code) continue;
        for (FunctionLinkRecord* const* link = program.functions; *link; ++link)
            if ((*link)->id < 0) return (*link)->name;
        for (VariableLinkRecord* const* link = program.builtinVariables; *link; ++link) {
            if ((*link)->id >= VARIABLE_USER_BASE) {
                *variable = true;
                return (*link)->name;
            }
        }
    }
    return nullptr;
}

}  // namespace

// The first registration of a code pointer stands; a repeat changes nothing.
void RegisterProgram(const ProgramLinks& links) {
    for (const ProgramLinks& program : Programs())
        if (program.code == links.code) return;
    Programs().push_back(links);
    Code_InstallLinkCheck(CheckLinks);
}

// Can give null if the raise returns, which is why callers test the result.
CObjectInstance* InstanceOf(Who who) {
    CObjectInstance* instance = who == Who::Self ? g_context.self : g_context.other;
    if (!instance) Code_Error_Raise("%s", who == Who::Self ? "no self instance" : "no other instance");
    return instance;
}

ScriptValue* MissingInstanceSlot(Who who, int32_t slot) {
    static ScriptValue scratch;
    CObjectInstance* instance = InstanceOf(who);
    if (instance) Code_Error_Raise("instance %d has no variable slot %d", instance->id, slot);
    // Only reached while a watch is evaluated: a scratch value keeps the caller safe.
    ScriptValue_Free(&scratch);
    ScriptValue_InitReal(&scratch, 0.0);
    return &scratch;
}

ScriptValue* MissingGlobalSlot(int32_t slot) {
    static ScriptValue scratch;
    Code_Error_Raise("no global variable slot %d", slot);
    ScriptValue_Free(&scratch);
    ScriptValue_InitReal(&scratch, 0.0);
    return &scratch;
}

void AssignElement(ScriptValue* holder, int64_t row, int64_t column, const Value& v) {
    // A plain real into a real element already there, of an array this holder
    // alone refers to, is stored as it is: what the engine's write does then.
    const ScriptValue& from = *v.raw();
    // A shared array must not be written in place, or its other holders would see the change.
    if (from.kind == VALUE_REAL && holder->kind == VALUE_ARRAY && holder->arr && holder->arr->refcount == 1) {
        const ScriptArray& array = *holder->arr;
        // With a row of length 3, column 2 is stored here, while column 3 goes on to
        // ElementForWrite.
        if (row >= 0 && row < array.rows && column >= 0 && column < array.rowsTable[row].length) {
            ScriptValue& e = array.rowsTable[row].values[column];
            const uint32_t kind = ScriptValue_Kind(e);
            // Texts and arrays refer to storage of their own, which a bare overwrite would not
            // release.
            if (kind != VALUE_STRING && kind != VALUE_ARRAY) {
                e.real = from.real;
                e.kind = VALUE_REAL;
                return;
            }
        }
    }
    if (ScriptValue* e = ElementForWrite(holder, row, column)) ScriptValue_Assign(e, v.raw());
}

Value BuiltinGetGeneral(Who who, const VariableLinkRecord& link, int32_t index) {
    ScriptValue out;
    out.reserved = 0;
    // Starting from 0 gives the caller a defined value even when no instance is found.
    ScriptValue_InitReal(&out, 0.0);
    // A built-in's id goes straight to its row, as Variable_GetById would send it.
    if (CObjectInstance* instance = InstanceOf(who)) {
        if (link.id < VARIABLE_BY_LIST)
            Variable_GetBuiltin(link.id, instance, index, &out);
        else
            Variable_GetById(instance, link.id, index, &out);
    }
    return Value::Adopt(out);
}

void BuiltinSetGeneral(Who who, const VariableLinkRecord& link, int32_t index, const Value& v) {
    Value copy(v);
    if (CObjectInstance* instance = InstanceOf(who)) {
        if (link.id < VARIABLE_BY_LIST)
            Variable_SetBuiltin(link.id, instance, index, copy.raw());
        else
            Variable_SetById(instance, link.id, index, copy.raw());
    }
}

}  // namespace gamecode
