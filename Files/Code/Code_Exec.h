// The tree interpreter: runs a compiled syntax tree directly, as code runs
// under the "-oldexec" option.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Tree.h"
#include "Files/Code/VM_Run.h"

class CCode;
class CObjectInstance;
class CVariableList;
struct ErrorStackTrace;

// Statuses of statements and evaluations.
enum CodeExecStatus : int32_t {
    EXEC_OK = 0,
    EXEC_ERROR = -1,
    EXEC_EXIT = -2,
    EXEC_BREAK = -3,
    EXEC_CONTINUE = -4,
};

struct CodeExecContext {
    CObjectInstance* self;
    CObjectInstance* other;
    CVariableList* locals;  // made by the first write to a local; null until then
    const CCode* code;
};

// How deep code may call itself (scripts calling scripts) before the run ends
// with "Stack overflow...": one limit for the tree and for bytecode.
constexpr int32_t CodeCallDepthLimit = VM_CallDepthLimit;

int32_t Code_Exec_Program(CodeExecContext* context, const CodeNode* root, ScriptValue* result);
int32_t Code_Exec_Expression(CodeExecContext* context, const CodeNode* node, ScriptValue* result);
int32_t Code_Exec_Statement(CodeExecContext* context, const CodeNode* node, ScriptValue* result);

// Runs a compiled code object's tree (program or expression by its kind) with
// self and other; its locals go when the run ends. False after an error.
bool Code_Exec_Run(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result);

// While tree code runs: the report of an error raised now (by a built-in it
// calls) names the code and the line of that call, and the script calls that
// led there, as the bytecode interpreter's frames do. False when no tree code
// runs.
bool Code_Exec_GetErrorTrace(ErrorStackTrace* trace);
