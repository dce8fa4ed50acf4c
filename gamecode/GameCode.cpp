#include "gamecode/GameCode.h"

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_Main.h"

namespace gamecode {

Context g_context;

namespace {

std::vector<ProgramLinks>& Programs() {
    static std::vector<ProgramLinks> programs;
    return programs;
}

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

void RegisterProgram(const ProgramLinks& links) {
    for (const ProgramLinks& program : Programs())
        if (program.code == links.code) return;
    Programs().push_back(links);
    Code_InstallLinkCheck(CheckLinks);
}

CObjectInstance* InstanceOf(Who who) {
    CObjectInstance* instance = who == Who::Self ? g_context.self : g_context.other;
    if (!instance) Code_Error_Raise("%s", who == Who::Self ? "no self instance" : "no other instance");
    return instance;
}

ScriptValue* InstanceSlot(Who who, int32_t slot) {
    static ScriptValue scratch;
    CObjectInstance* instance = InstanceOf(who);
    const CompiledGameCode* code = Code_CompiledCode();
    if (instance && instance->slots && code && slot >= 0 && slot < code->instanceSlotCount)
        return &instance->slots[slot];
    if (instance) Code_Error_Raise("instance %d has no variable slot %d", instance->id, slot);
    // Only reached while a watch is evaluated: a scratch value keeps the caller safe.
    ScriptValue_Free(&scratch);
    ScriptValue_InitReal(&scratch, 0.0);
    return &scratch;
}

ScriptValue* GlobalSlot(int32_t slot) {
    static ScriptValue scratch;
    if (g_GlobalSlots && slot >= 0 && slot < g_GlobalSlotCount) return &g_GlobalSlots[slot];
    Code_Error_Raise("no global variable slot %d", slot);
    ScriptValue_Free(&scratch);
    ScriptValue_InitReal(&scratch, 0.0);
    return &scratch;
}

Value BuiltinGet(Who who, const VariableLinkRecord& link, int32_t index) {
    ScriptValue out;
    out.reserved = 0;
    ScriptValue_InitReal(&out, 0.0);
    if (CObjectInstance* instance = InstanceOf(who)) Variable_GetById(instance, link.id, index, &out);
    return Value::Adopt(out);
}

void BuiltinSet(Who who, const VariableLinkRecord& link, int32_t index, const Value& v) {
    Value copy(v);
    if (CObjectInstance* instance = InstanceOf(who)) Variable_SetById(instance, link.id, index, copy.raw());
}

}  // namespace gamecode
