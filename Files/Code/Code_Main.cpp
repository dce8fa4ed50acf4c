#include "Files/Code/Code_Main.h"

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exec.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Option/Option_Main.h"
#include "Platform/MemoryManager.h"

CCode* g_CodeListHead = nullptr;
int32_t g_CodeListCount = 0;

namespace {

struct CodeTable {
    CCode** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
CodeTable g_codeTable;

const CodeCompiler* g_compiler = nullptr;

// Runs in progress (Code_Execute nests through scripts, events and built-ins),
// and the code objects let go during them.
int32_t g_deletionsHeld = 0;
std::vector<CCode*> g_heldDeletions;

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void Unlink(CCode* code) {
    for (CCode** link = &g_CodeListHead; *link; link = &(*link)->next) {
        if (*link == code) {
            *link = code->next;
            code->next = nullptr;
            --g_CodeListCount;
            return;
        }
    }
}

void CallNative(const CompiledCodeEntry* entry, CObjectInstance* self, CObjectInstance* other,
                ScriptValue* result) {
    if (entry->event)
        entry->event(self, other);
    else if (entry->script)
        entry->script(self, other, result, 0, nullptr);
}

bool RunBytecode(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result) {
    if (CProfiler::Active()) CProfiler::Push(1, code->codeIndex);
    bool outerOverflowed = VM_Overflowed;
    VM_Overflowed = false;
    VM_Execute(code->name, self, other, code->bytecode, result, code->lineTable, code->interpreterText);
    bool overflowed = VM_Overflowed;
    VM_Overflowed = outerOverflowed;
    Profiler_Pop();
    // A run a stack overflow ended failed, as it fails under the tree
    // interpreter (the first error recorded is the one kept).
    if (overflowed) {
        Code_Error_Compile(code, 0, "Stack overflow...");
        return false;
    }
    // An error during a watch evaluation stops the run and only sets the flag
    // (cleared when this run began): the run failed.
    return !(g_WatchEvaluation && g_WatchError);
}

// A buffer over bytes of the game data or its side file, which it does not own.
VMBuffer* BorrowedBuffer(const uint8_t* data, int32_t length) {
    return new VMBuffer(length, const_cast<uint8_t*>(data));
}

void DeleteBorrowed(VMBuffer* buffer) {
    if (!buffer) return;
    buffer->data = nullptr;
    delete buffer;
}

}  // namespace

CCode::CCode()
    : next(nullptr),
      kind(CODE_PROGRAM),
      compiled(0),
      text(nullptr),
      tree{},
      constant{},
      bytecode(nullptr),
      lineTable(nullptr),
      interpreterText(nullptr),
      name(nullptr),
      codeIndex(-1),
      nativeEntry(nullptr),
      unlisted(0),
      ownsName(0) {}

CCode* CCode::CreateFromText(const char* text, bool expression) {
    CCode* code = new CCode();
    code->kind = expression ? CODE_EXPRESSION : CODE_PROGRAM;
    code->text = text;
    code->interpreterText = text;
    code->unlisted = 1;
    return code;
}

CCode* CCode::CreateFromIndex(int32_t index, bool expression) {
    CCode* code = new CCode();
    code->kind = expression ? CODE_EXPRESSION : CODE_PROGRAM;
    code->compiled = 1;
    code->codeIndex = index;
    code->text = "";
    // With compiled code the entry of the same index is the code; without it the
    // game data's code chunk gives bytecode, with its source text and line table
    // from the side file when there is one. An index that names neither leaves
    // the object unbound: running it is an error.
    bool bound = false;
    if (const CompiledGameCode* compiledCode = Code_CompiledCode()) {
        if (index >= 0 && index < compiledCode->entryCount) {
            code->nativeEntry = &compiledCode->entries[index];
            code->name = code->nativeEntry->name;
            bound = true;
        }
    } else {
        const char* name = nullptr;
        uint8_t* bytes = nullptr;
        int32_t length = 0;
        if (IFFWad_CodeEntry(index, &name, &bytes, &length)) {
            code->bytecode = BorrowedBuffer(bytes, length);
            code->name = name;
            code->text = IFFWad_DebugSource(index);
            uint32_t words = 0;
            const uint8_t* lines = nullptr;
            if (IFFWad_DebugInfo(index, &words, &lines))
                code->lineTable = BorrowedBuffer(lines, static_cast<int32_t>(words * 4));
            bound = true;
        }
    }
    if (!bound) code->compiled = 0;
    code->interpreterText = code->text;

    code->next = g_CodeListHead;
    g_CodeListHead = code;
    ++g_CodeListCount;
    return code;
}

CCode::~CCode() {
    if (!unlisted) Unlink(this);
    // A failed compilation may leave a partial tree behind, so the tree goes in
    // every case. A constant object's value is the root's own and goes with it.
    SyntaxTree_Free(&tree, false);
    if (kind != CODE_CONSTANT) ScriptValue_Free(&constant);
    // Buffers of code made from the game data point into it and stay; those of
    // code compiled at run time belong to the object.
    if (unlisted) {
        delete bytecode;
        delete lineTable;
    } else {
        DeleteBorrowed(bytecode);
        DeleteBorrowed(lineTable);
    }
    if (interpreterText != text) MemMgr_Free(const_cast<char*>(interpreterText));
    if (ownsName) MemMgr_Free(const_cast<char*>(name));
}

bool CCode::TakeConstantRoot() {
    if (kind != CODE_EXPRESSION || tree.kind != NODE_CONSTANT) return false;
    kind = CODE_CONSTANT;
    constant = tree.value;
    return true;
}

bool CCode::Compile(const char* newName) {
    if (ownsName) MemMgr_Free(const_cast<char*>(name));
    char* copy = VM_DuplicateString(newName);
    for (char* p = copy; p && *p; ++p)
        if (IsWhiteSpace(*p)) *p = '_';
    name = copy;
    ownsName = copy != nullptr;

    if (compiled) {
        Code_Error_Compile(this, 0, "Internal Error: Recompiling compiled code.");
        return false;
    }
    if (!g_compiler) {
        Code_Error_Compile(this, 0, "Code compiler not available");
        return false;
    }
    if (!g_compiler->parse(this)) return false;
    TakeConstantRoot();
    compiled = 1;

    if (g_UseBytecode) {
        if (interpreterText != text) MemMgr_Free(const_cast<char*>(interpreterText));
        interpreterText = VM_DuplicateString(text);
        VMBuffer* code = nullptr;
        VMBuffer* lines = nullptr;
        if (g_compiler->generate) g_compiler->generate(this, &code, &lines);
        if (code && code->length == 0) {
            delete code;
            code = nullptr;
        }
        bytecode = code;
        lineTable = lines;
    }
    return true;
}

void Code_InstallCompiler(const CodeCompiler* compiler) { g_compiler = compiler; }

void Code_Delete(CCode* code) {
    if (!code) return;
    if (g_deletionsHeld > 0) g_heldDeletions.push_back(code);
    else delete code;
}

CodeDeletionsHeld::CodeDeletionsHeld() { ++g_deletionsHeld; }

CodeDeletionsHeld::~CodeDeletionsHeld() {
    if (--g_deletionsHeld == 0) Code_ReleaseHeldDeletions();
}

void Code_ReleaseHeldDeletions() {
    g_deletionsHeld = 0;
    // Taken first: nothing runs here, but a deletion must not see the list change under it.
    std::vector<CCode*> held;
    held.swap(g_heldDeletions);
    for (CCode* code : held) delete code;
}

void Code_Error_Compile(const CCode* code, int position, const char* message) {
    if (!code) {
        Code_Error_CompileText(CODE_PROGRAM, nullptr, position, message);
        return;
    }
    Code_Error_CompileText(code->kind, code->GetText(), position, message);
}

namespace {

// Room for one more entry at the count.
void GrowCodeTable() {
    CodeTable& table = g_codeTable;
    if (table.count == table.capacity) {
        int64_t capacity = (static_cast<int64_t>(table.capacity) * 3 + 1) / 2;
        if (capacity == 0) {
            const CompiledGameCode* compiledCode = Code_CompiledCode();
            capacity = compiledCode ? compiledCode->entryCount : 0;
        }
        // Without compiled code the rule above stays at 0; the table must still grow.
        if (capacity <= table.count) capacity = table.count + 1;
        MemoryManager::ResizeStored(&table.entries, static_cast<size_t>(capacity) * sizeof(CCode*), __FILE__,
                                    __LINE__);
        table.capacity = static_cast<int32_t>(capacity);
    }
}

}  // namespace

int32_t Code_Add(int32_t index, bool expression) {
    CodeTable& table = g_codeTable;
    GrowCodeTable();
    table.entries[table.count] = index == -1 ? nullptr : CCode::CreateFromIndex(index, expression);
    return table.count++;
}

int32_t Code_AddText(const char* text, bool expression) {
    CodeTable& table = g_codeTable;
    GrowCodeTable();
    table.entries[table.count] = text ? CCode::CreateFromText(text, expression) : nullptr;
    return table.count++;
}

CCode* Code_Get(int32_t index) {
    if (index < 0 || index >= g_codeTable.count) return nullptr;
    return g_codeTable.entries[index];
}

int32_t Code_Count() { return g_codeTable.count; }
int32_t Code_Capacity() { return g_codeTable.capacity; }

void Code_Free() {
    CodeTable& table = g_codeTable;
    for (int32_t i = 0; i < table.count; ++i) delete table.entries[i];
    MemMgr_Free(table.entries);
    table = CodeTable{};
}

void Code_FreeArguments() {
    ArgumentRegisters = ArgumentBaseRegisters;
    ArgumentRegistersInUse = ArgumentRegisterCount;
    for (ScriptValue& value : ArgumentBaseRegisters) ScriptValue_Free(&value);
}

bool Code_Execute(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result) {
    g_WatchError = false;
    if (!code) return true;
    const CodeDeletionsHeld held;

    if (g_UseBytecode) {
        if (code->kind == CODE_CONSTANT) {
            ScriptValue_Assign(result, &code->constant);
            return true;
        }
        if (code->nativeEntry) {
            CallNative(code->nativeEntry, self, other, result);
            return true;
        }
        // Nothing to run succeeds only for code that compiled to nothing.
        if (!code->compiled) {
            Code_Error_Compile(code, 0, "Internal Error: Executing non-compiled code->");
            return false;
        }
        if (code->bytecode) return RunBytecode(self, other, code, result);
        return true;
    }

    if (!code->compiled) {
        Code_Error_Compile(code, 0, "Internal Error: Executing non-compiled code->");
        return false;
    }
    if (code->kind == CODE_CONSTANT) {
        ScriptValue_Assign(result, &code->constant);
        return true;
    }
    if (!self || !other) {
        Code_Error_Compile(code, 0, "Internal Error: Executing code for nil instance.");
        return false;
    }
    ScriptValue_Free(result);
    return Code_Exec_Run(self, other, code, result);
}

bool Code_ExecuteAndReport(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result) {
    if (Code_Execute(self, other, code, result)) return true;
    Code_Error_Runtime(g_LastCompileError, false);
    g_WatchError = false;
    return false;
}

bool Code_ExecuteOrErrorText(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result) {
    if (Code_Execute(self, other, code, result)) return true;
    ScriptValue_Free(result);
    ScriptValue_InitString(result, "ERROR");
    return false;
}
