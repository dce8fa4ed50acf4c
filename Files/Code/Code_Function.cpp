#include "Files/Code/Code_Function.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

BuiltinFunctionEntry* Code_FunctionTable = nullptr;
int Code_FunctionCount = 0;

namespace {

constexpr int TableGrowth = 500;
// Calls with up to this many arguments keep their copies on the machine stack.
constexpr int StackArguments = 16;

int g_capacity = 0;

int FindBuiltin(const char* name) {
    for (int i = 0; i < Code_FunctionCount; ++i)
        if (std::strcmp(Code_FunctionTable[i].name, name) == 0) return i;
    return -1;
}

}  // namespace

int Code_Function_Add(const char* name, BuiltinFunctionProc function, int argumentCount) {
    if (!name) {
        std::fprintf(stderr, "Code_Function_Add: a built-in without a name is not registered\n");
        return -1;
    }
    size_t length = std::strlen(name);
    if (length >= sizeof(BuiltinFunctionEntry::name)) {
        // Cutting the name could make it collide with another built-in's.
        std::fprintf(stderr, "Code_Function_Add: built-in name \"%s\" is longer than %d characters; not registered\n",
                     name, BuiltinFunctionNameSize - 1);
        return -1;
    }
    // Decoded calls keep the row they found while the stamp stands: the
    // table and its rows change only with the stamp moved.
    ++VM_FormStamp;
    if (Code_FunctionCount >= g_capacity) {
        const BuiltinFunctionEntry* old = Code_FunctionTable;
        g_capacity += TableGrowth;
        MemoryManager::ResizeStored(&Code_FunctionTable, sizeof(BuiltinFunctionEntry) * static_cast<size_t>(g_capacity),
                                    __FILE__, __LINE__);
        // The row being called moves with the table.
        if (old && VM_CurrentBuiltin && VM_CurrentBuiltin >= old && VM_CurrentBuiltin < old + Code_FunctionCount)
            VM_CurrentBuiltin = Code_FunctionTable + (VM_CurrentBuiltin - old);
    }
    BuiltinFunctionEntry& row = Code_FunctionTable[Code_FunctionCount];
    std::memcpy(row.name, name, length + 1);
    row.function = function;
    row.argumentCount = argumentCount;
    row.callCount = -1;
    row.dataOnly = nullptr;
    row.quick = nullptr;
    row.realForm = RealBuiltinForm{nullptr, nullptr, 0};
    return ++Code_FunctionCount;
}

void Code_Function_MarkDataOnly(int id) {
    ++VM_FormStamp;
    if (BuiltinFunctionEntry* row = Code_Function_Get(id)) row->dataOnly = row->function;
}

void Code_Function_SetQuick(int id, BuiltinQuickProc quick) {
    ++VM_FormStamp;
    BuiltinFunctionEntry* row = Code_Function_Get(id);
    if (!row) return;
    const bool fits = row->function && row->dataOnly == row->function && row->argumentCount >= 0 &&
                      row->argumentCount <= BuiltinQuickArguments;
    row->quick = fits ? quick : nullptr;
}

void Code_Function_Replace(const char* name, BuiltinFunctionProc function, bool dataOnly) {
    if (!name) return;
    int index = FindBuiltin(name);
    if (index < 0) return;
    ++VM_FormStamp;
    Code_FunctionTable[index].function = function;
    Code_FunctionTable[index].quick = nullptr;
    if (dataOnly) Code_FunctionTable[index].dataOnly = function;
}

bool Code_Function_Find(const char* name, int* id) {
    int found = -1;
    if (name && *name) {
        int index = Script_Find(name);
        if (index >= 0) {
            found = FunctionId_Script + index;
        } else if ((index = Extension_FindFunction(name)) >= 0) {
            found = FunctionId_Extension + index;
        } else {
            found = FindBuiltin(name);
        }
    }
    if (id) *id = found;
    return found >= 0;
}

int Code_Function_GetArgCount(int id) {
    if (id >= FunctionId_Extension) return Extension_GetArgCount(id - FunctionId_Extension);
    if (id >= FunctionId_Script) return -1;
    if (id >= 0 && id < Code_FunctionCount) return Code_FunctionTable[id].argumentCount;
    return FunctionArgCount_Unknown;
}

BuiltinFunctionEntry* Code_Function_Get(int id) { return id >= 0 && id < Code_FunctionCount ? &Code_FunctionTable[id] : nullptr; }

int Code_Function_Count() { return Code_FunctionCount; }

void Code_Function_Free() {
    ++VM_FormStamp;
    MemMgr_Free(Code_FunctionTable);
    Code_FunctionTable = nullptr;
    Code_FunctionCount = 0;
    g_capacity = 0;
    VM_CurrentBuiltin = nullptr;
}

namespace {
// Compiled code reaches extension functions through the same entries as
// built-ins. A compiled extension function that fails is reported; the others
// cannot fail.
ScriptValue* CallExtension(int id, CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc,
                           ScriptValue* args) {
    if (!Extension_Call(id - FunctionId_Extension, self, other, argc, args, result) &&
        Extension_GetCallKind(id - FunctionId_Extension) == ExtensionCall_Compiled)
        Code_Error_Runtime(g_LastCompileError ? g_LastCompileError : "", false);
    return result;
}
}  // namespace

ScriptValue* Code_Function_CallOwned(int index, CObjectInstance* self, CObjectInstance* other, ScriptValue* result,
                                     int argc, ScriptValue* args) {
    if (index >= FunctionId_Extension) return CallExtension(index, self, other, result, argc < 0 ? 0 : argc, args);
    BuiltinFunctionEntry* entry = Code_Function_Get(index);
    if (!entry || !entry->function) {
        Code_Error_Raise("Code_Function_Call :: no built-in function %d", index);
        return result;
    }
    if (argc < 0) argc = 0;
    // A built-in that calls another gets its own name back for its argument
    // messages. The table may move or be freed meanwhile: then the caller is
    // found again by its index.
    const BuiltinFunctionEntry* const table = Code_FunctionTable;
    const BuiltinFunctionEntry* const caller = VM_CurrentBuiltin;
    const int callerIndex = caller ? static_cast<int>(caller - table) : -1;
    VM_CurrentBuiltin = entry;
    entry->function(result, self, other, argc, args);
    if (Code_FunctionTable == table) {
        if (VM_CurrentBuiltin == entry) VM_CurrentBuiltin = caller;
    } else {
        Code_Function_CallerAfterMove(index, callerIndex);
    }
    return result;
}

void Code_Function_CallerAfterMove(int index, int callerIndex) {
    if (VM_CurrentBuiltin && VM_CurrentBuiltin - Code_FunctionTable == index)
        VM_CurrentBuiltin = Code_Function_Get(callerIndex);
}

ScriptValue* Code_Function_Call(int index, CObjectInstance* self, CObjectInstance* other, ScriptValue* result,
                                int argc, ScriptValue* const* args) {
    // Extension ids are checked where they are called.
    BuiltinFunctionEntry* entry = Code_Function_Get(index);
    if (index < FunctionId_Extension && (!entry || !entry->function)) {
        Code_Error_Raise("Code_Function_Call :: no built-in function %d", index);
        return result;
    }
    if (argc < 0) argc = 0;

    // Plain reals into a built-in with a real form, and a result that reads a
    // plain 0 as the call finds it: the form takes the numbers as they are,
    // and its number is what the row would leave in the result (a row that
    // leaves it alone gives 0, which the result already reads). Nothing is
    // copied or given back. A result holding anything else goes by the row,
    // which may leave it as it is.
    if (argc <= StackArguments && result->kind == VALUE_REAL && result->i64 == 0) {
        if (const RealBuiltinForm* form = Function_RealFormOf(index, argc)) {
            double reals[StackArguments];
            uint32_t kinds = 0;
            for (int i = 0; i < argc; ++i) {
                kinds |= args[i]->kind;
                reals[i] = args[i]->real;
            }
            if (kinds == VALUE_REAL) {
                result->real = Function_CallRealForm(*form, self, other, argc, reals);
                return result;
            }
        }
    }

    ScriptValue onStack[StackArguments];
    ScriptValue* temporaries = onStack;
    if (argc > StackArguments)
        temporaries = static_cast<ScriptValue*>(MemMgr_AllocRaw(sizeof(ScriptValue) * static_cast<size_t>(argc)));
    for (int i = 0; i < argc; ++i) {
        temporaries[i].reserved = 0;
        // Reals, the common case, own nothing: copied as they are (with their flags).
        if (ScriptValue_Kind(*args[i]) == VALUE_REAL) {
            temporaries[i].real = args[i]->real;
            temporaries[i].kind = args[i]->kind;
            continue;
        }
        ScriptValue_InitReal(&temporaries[i], 0.0);
        ScriptValue_Assign(&temporaries[i], args[i]);
    }

    // The row's call in line: compiled game code calls built-ins through here
    // many times a step.
    Code_Function_CallOwnedInline(index, self, other, result, argc, temporaries);

    for (int i = 0; i < argc; ++i)
        if (ScriptValue_Kind(temporaries[i]) != VALUE_REAL) ScriptValue_Free(&temporaries[i]);
    if (temporaries != onStack) MemMgr_Free(temporaries);
    return result;
}
