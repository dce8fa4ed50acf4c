/*
 * Runs parsed code by walking its node tree, with a status code steering the flow. Code_Exec_Run
 * builds a context of self, other, locals and code, and enters the tree through RunTree on a stack
 * with enough room. Statements and expressions then call each other recursively, writing their
 * value into a result the caller has initialised. EXEC_BREAK, EXEC_CONTINUE and EXEC_EXIT travel
 * up as return values until a construct takes them, while EXEC_ERROR means the error has been
 * reported and unwinds the run. A stack of run places, kept in step with the depth counter, lets
 * Code_Exec_GetErrorTrace tell where each nested run stands.
 */
#include "Files/Code/Code_Exec.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operator.h"
#include "Files/Code/Code_Phase1.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Stack.h"
#include "System/Dialog/Dialog.h"

namespace {

// Number of runs now in progress. Code_Exec_Run raises it before the tree is entered and lowers it
// afterwards on both outcomes, so it matches the size of g_places.
int32_t g_depth = 0;

// Where each run of the tree interpreter stands, innermost last: its code, the
// position of the call it is making (an error a built-in raises names that
// line) and whether the run below started it by a script call.
struct RunPlace {
    const CCode* code;
    // Starts at 0 and is set by Call just before the function is entered, so for an enclosing run
    // it names the call that is still open.
    int32_t position;
    bool called;
};
// Empty when no tree run is active, so Call and Code_Exec_GetErrorTrace test for that before they
// use the last entry.
std::vector<RunPlace> g_places;
bool g_scriptCall = false;  // the next run is the script a call starts

// The line of position in the code's text and that line's text (up to its
// line break, at most 255 bytes, cut at a character), as bytecode's line
// table gives them.
ErrorStackFrame DescribePlace(ErrorStackTrace* trace, const RunPlace& place) {
    ErrorStackFrame frame{};
    frame.name = frame.sourceName = place.code->name;
    frame.hasLineTable = true;
    frame.hasCode = true;
    const char* text = place.code->text ? place.code->text : "";
    int32_t length = static_cast<int32_t>(std::strlen(text));
    // A position past the end counts as the end, so the scan below stays inside the text.
    int32_t position = place.position < length ? place.position : length;
    int32_t start = 0;
    frame.line = 1;
    for (int32_t i = 0; i < position; ++i)
        if (text[i] == '\n') {
            ++frame.line;
            start = i + 1;
        }
    int32_t end = start;
    while (end < length && text[end] != '\n' && text[end] != '\r' && end - start < 255) ++end;
    // The scan stopped at the length limit, perhaps inside a UTF-8 character. Bytes of the form
    // 10xxxxxx continue a character, so the end moves back until the first byte left out is not
    // one of them.
    if (end - start == 255)
        while (end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // The trace owns the copy. A deque does not move its elements when one is added at the end, so
    // the c_str pointers of earlier frames stay valid.
    trace->texts.emplace_back(text + start, static_cast<size_t>(end - start));
    frame.lineText = trace->texts.back().c_str();
    return frame;
}

// A temporary value released when it goes out of scope.
struct Temp {
    // Starts as a real 0 because the functions it is passed to free the old value before they
    // store a new one.
    ScriptValue v;
    Temp() { ScriptValue_InitReal(&v, 0.0); }
    ~Temp() { ScriptValue_Free(&v); }
    // Two copies would hold the same string pointer and both destructors would free it.
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

// Reports the error at the position and hands back EXEC_ERROR, so a caller can report and leave in
// one return. Callers that receive EXEC_ERROR pass it on without reporting again.
int32_t Fail(CodeExecContext* context, int32_t position, const char* message) {
    Code_Error_Compile(context->code, position, message);
    return EXEC_ERROR;
}

bool IsString(const ScriptValue& v) { return v.kind == VALUE_STRING; }
double Real(const ScriptValue& v) { return ScriptValue_AsReal(v); }
// The loops test in single precision: 0.4999999999 counts as 0.5.
bool LoopTrue(double d) { return static_cast<float>(d) >= 0.5f; }

// Evaluates node into value, which must be a number; a string fails with message.
int32_t Number(CodeExecContext* context, const CodeNode* node, ScriptValue* value, const char* message) {
    int32_t status = Code_Exec_Expression(context, node, value);
    if (status != EXEC_OK) return status;
    // Only a string is turned away here; a value of another kind goes on to the caller, which
    // converts it with Real.
    if (IsString(*value)) return Fail(context, node->position, message);
    return EXEC_OK;
}

// A variable access with its target and indices already evaluated. Assign uses one reference for
// both the read and the write, so index expressions run once.
struct VariableRef {
    // Negative values choose a scope as ReadStored and Write spell out, such as -1 for self, -2
    // for other, -5 for global and -7 for locals; other values go to the target lookup.
    int32_t target;
    int32_t id;
    // NoArrayIndex for the whole variable, else a flat index of first * ArrayColumns + second.
    int32_t index;
};

// Evaluates the target expression first and then the indices from left to right, and stops at the
// first one that fails. Nothing is read from the variable yet, so a missing variable shows up
// later, in Read or Write.
int32_t Reference(CodeExecContext* context, const CodeNode* node, VariableRef* ref) {
    ref->id = node->id;
    // No index reads and writes the whole variable, as bytecode does.
    ref->index = NoArrayIndex;
    // This node kind carries its target in the node itself and takes no index from its children.
    if (node->kind == NODE_VARIABLE_CONSTANT_TARGET) {
        ref->target = node->target;
        return EXEC_OK;
    }
    Temp target;
    int32_t status = Number(context, &node->children[0], &target.v, "Wrong type of variable index");
    if (status != EXEC_OK) return status;
    ref->target = Code_Operator_RoundInt(Real(target.v));
    int32_t indices[2] = {0, 0};
    for (int32_t c = 1; c < node->childCount && c <= 2; ++c) {
        Temp index;
        const CodeNode* child = &node->children[c];
        status = Number(context, child, &index.v, "Wrong type of array index");
        if (status != EXEC_OK) return status;
        int32_t i = Code_Operator_RoundInt(Real(index.v));
        if (i < 0) return Fail(context, child->position, "Negative array index");
        // Keeping each index below ArrayColumns makes the flat index unique per pair and keeps it
        // within 32 bits: the largest pair, 31999 and 31999, gives 1023999999.
        if (i >= ArrayColumns) return Fail(context, child->position, "Array index >= 32000");
        indices[c - 1] = i;
    }
    // Child 0 is the target, so two children mean one index and three mean two. a[7] gives 7, the
    // same element as a[0, 7], and a[2, 5] gives 2 * 32000 + 5 = 64005.
    if (node->childCount == 2) ref->index = indices[0];
    if (node->childCount == 3) ref->index = indices[0] * ArrayColumns + indices[1];
    return EXEC_OK;
}

// Fetches from the scope the target names and returns false when there is nothing to read.
// Reporting is left to the caller, since a missing variable may be allowed by an option.
bool ReadStored(CodeExecContext* context, const VariableRef& ref, ScriptValue* out) {
    switch (ref.target) {
    // The local list does not exist until the first local is written, so a read before that fails.
    case -7: return context->locals && context->locals->Get(ref.id, ref.index, out);
    case -6:
        // An unqualified name is looked up at run time: once a globalvar statement has declared
        // the id it means the global, otherwise the variable of self.
        if (Variable_IsGlobalDeclared(ref.id)) return Variable_GetGlobal(ref.id, ref.index, out);
        return Variable_GetById(context->self, ref.id, ref.index, out);
    case -1: return Variable_GetById(context->self, ref.id, ref.index, out);
    case -2: return Variable_GetById(context->other, ref.id, ref.index, out);
    case -5: return Variable_GetGlobal(ref.id, ref.index, out);
    case -4: return false;
    default: return Variable_GetFromTarget(ref.target, ref.id, ref.index, out);
    }
}

// An element of a user variable. A variable that holds no array is its own
// element 0 (a[0] and a read the same value); any other element of it does not
// exist, so the read fails as one past an array's end does.
bool Read(CodeExecContext* context, const VariableRef& ref, ScriptValue* out) {
    // Ids below VARIABLE_USER_BASE get their index passed straight through; the rule for variables
    // that hold no array applies to user variables alone.
    if (ref.index == NoArrayIndex || ref.id < VARIABLE_USER_BASE) return ReadStored(context, ref, out);
    VariableRef whole = ref;
    whole.index = NoArrayIndex;
    Temp value;
    if (!ReadStored(context, whole, &value.v)) return false;
    if (ScriptValue_Kind(value.v) == VALUE_ARRAY) return ScriptValue_GetElement(out, &value.v, ref.index);
    // With x = 5 holding no array, x[0] reads 5, while x[1] fails here.
    if (ref.index != 0) return false;
    ScriptValue_Free(out);
    *out = value.v;
    // The plain copy above moved the value, string pointer included, into out. Resetting the
    // temporary keeps its destructor from freeing what out now owns.
    ScriptValue_InitReal(&value.v, 0.0);
    return true;
}

// Uses the same scopes as ReadStored, so a compound assignment writes back to the place it read
// from. False means the target cannot be assigned, and Assign reports it.
bool Write(CodeExecContext* context, const VariableRef& ref, ScriptValue* value) {
    switch (ref.target) {
    case -6:
        if (Variable_IsGlobalDeclared(ref.id)) return Variable_SetGlobal(ref.id, ref.index, value);
        return Variable_SetById(context->self, ref.id, ref.index, value);
    case -1: return Variable_SetById(context->self, ref.id, ref.index, value);
    case -2: return Variable_SetById(context->other, ref.id, ref.index, value);
    case -5: return Variable_SetGlobal(ref.id, ref.index, value);
    case -7:
        // Created on the first write to a local and shared by the whole run; Code_Exec_Run deletes
        // it when the run ends.
        if (!context->locals) context->locals = new CVariableList();
        context->locals->Set(ref.id, ref.index, value);
        return true;
    case -4: return false;
    default:
        // Of the negative targets that get here, -3 goes on to the target lookup, while -8 and
        // lower are refused.
        if (ref.target < 0 && ref.target != -3) return false;
        return Variable_SetOnTarget(ref.target, ref.id, ref.index, value);
    }
}

// A failed read: 0 with the missing-variable option, else "Unknown variable".
int32_t ReadFailed(CodeExecContext* context, const CodeNode* node, const VariableRef& ref, ScriptValue* out) {
    if (Option_VariableErrors) {
        ScriptValue_Free(out);
        ScriptValue_InitReal(out, 0.0);
        return EXEC_OK;
    }
    // The remark about bounds is added for a real index other than 0. Index 0 also reads a
    // variable that holds no array, so a failure there points at the variable itself.
    char* message = String_Concat(nullptr, {"Unknown variable ", Code_Variable_GetName(ref.id),
                                            ref.index != 0 && ref.index != NoArrayIndex ? " or array index out of bounds" : nullptr});
    Fail(context, node->position, message);
    MemMgr_Free(message);
    return EXEC_ERROR;
}

// Reads into a temporary and moves the value over after success, so result is freed once and the
// temporary gives up ownership.
int32_t Variable(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    VariableRef ref;
    int32_t status = Reference(context, node, &ref);
    if (status != EXEC_OK) return status;
    Temp value;
    if (!Read(context, ref, &value.v)) return ReadFailed(context, node, ref, result);
    ScriptValue_Free(result);
    *result = value.v;
    ScriptValue_InitReal(&value.v, 0.0);
    return EXEC_OK;
}

int32_t Call(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    ScriptValue args[16];
    int32_t argc = node->childCount;
    // All sixteen slots hold a valid value from the start, so the release at the end also covers
    // slots that no argument reached after an early failure.
    for (int32_t i = 0; i < 16; ++i) ScriptValue_InitReal(&args[i], 0.0);
    int32_t status = EXEC_OK;
    // Arguments run from left to right, and the first status other than EXEC_OK skips the rest and
    // the call itself.
    for (int32_t i = 0; i < argc && status == EXEC_OK; ++i)
        status = Code_Exec_Expression(context, &node->children[i], &args[i]);
    if (status == EXEC_OK) {
        int32_t id = node->id;
        // Set after the arguments, because an argument may be a call that stores its own position
        // in the same entry: in f(g(1)) the entry names g while g runs and f afterwards.
        if (!g_places.empty()) g_places.back().position = node->position;
        // The id alone tells the kind of function: built-ins lie below FunctionId_Script, scripts
        // from there up to FunctionId_Extension, extension functions above. Subtracting the base
        // gives the index within the group.
        if (id < FunctionId_Script) {
            ScriptValue_Free(result);
            ScriptValue_InitReal(result, 0.0);
            if (BuiltinFunctionEntry* entry = Code_Function_Get(id)) {
                // An id without an entry or a function pointer leaves the result at the 0 set
                // above.
                if (entry->function) entry->function(result, context->self, context->other, argc, args);
            }
        } else if (id < FunctionId_Extension) {
            ScriptValue_Free(result);
            ScriptValue_InitReal(result, 0.0);
            // Raised directly before the script starts and after the arguments are done, so that
            // Code_Exec_Run marks the script's run as called and not one an argument started.
            g_scriptCall = true;
            if (!Script_Execute(id - FunctionId_Script, context->self, context->other, argc, result, args))
                status = EXEC_ERROR;
            // Code_Exec_Run clears the flag on entry; this covers a script call that returns
            // without starting a run, which would otherwise mark the next unrelated one.
            g_scriptCall = false;
        } else {
            ScriptValue_Free(result);
            ScriptValue_InitReal(result, 0.0);
            // Only a compiled extension function can fail: its error text says where.
            if (!Extension_Call(id - FunctionId_Extension, context->self, context->other, argc, args, result) &&
                Extension_GetCallKind(id - FunctionId_Extension) == ExtensionCall_Compiled)
                status = EXEC_ERROR;
        }
    }
    for (int32_t i = 0; i < 16; ++i) ScriptValue_Free(&args[i]);
    return status;
}

// On entry result holds the left operand, on success the operator's outcome. The right operand is
// evaluated whatever the left one is, so no operator short-circuits. An operator error is reported
// at the right operand's position.
int32_t BinaryStep(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp right;
    int32_t status = Code_Exec_Expression(context, &node->children[1], &right.v);
    if (status != EXEC_OK) return status;
    return Code_Operator_Binary(context->code, node->children[1].position, node->id, result, &right.v) ? EXEC_OK
                                                                                                       : EXEC_ERROR;
}

int32_t Binary(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    // A left operand that is not itself binary needs no chain, which spares the common case the
    // vector.
    if (node->children[0].kind != NODE_BINARY) {
        int32_t status = Code_Exec_Expression(context, &node->children[0], result);
        return status == EXEC_OK ? BinaryStep(context, node, result) : status;
    }
    // Left-nested chains run along their spine, not by recursion.
    std::vector<const CodeNode*> spine;
    // For a + b + c this collects the node adding c and then the one adding b. The loop below
    // starts from a and walks the list backwards, so b is added first and c last, in the order
    // recursion would give.
    for (const CodeNode* n = node; n->kind == NODE_BINARY; n = &n->children[0]) spine.push_back(n);
    int32_t status = Code_Exec_Expression(context, &spine.back()->children[0], result);
    for (size_t k = spine.size(); status == EXEC_OK && k-- > 0;) status = BinaryStep(context, spine[k], result);
    return status;
}

int32_t Assign(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    const CodeNode* variable = &node->children[0];
    VariableRef ref;
    // The target and indices are settled before the right side runs, so a change the right side
    // makes to an index variable does not move the destination.
    int32_t status = Reference(context, variable, &ref);
    if (status != EXEC_OK) return status;
    Temp value;
    status = Code_Exec_Expression(context, &node->children[1], &value.v);
    if (status != EXEC_OK) return status;
    ScriptValue_Free(result);
    if (node->id == TOKEN_ASSIGN) {
        ScriptValue_InitReal(result, 0.0);
        // An empty text is kept as a string with a null pointer, and readers such as CaseMatches
        // treat that null as "".
        if (IsString(value.v) && value.v.str && !*value.v.str) {
            result->kind = VALUE_STRING;
            result->str = nullptr;
        } else {
            ScriptValue_Assign(result, &value.v);
        }
    } else {
        ScriptValue_InitReal(result, 0.0);
        if (!Read(context, ref, result)) {
            // With the option set, a compound assignment to a variable that cannot be read ends as
            // a success without writing: x += 5 leaves a missing x missing.
            if (Option_VariableErrors) return EXEC_OK;
            return ReadFailed(context, variable, ref, result);
        }
        int32_t op = 0;
        // Maps the compound token to its plain operator. The value just read is the left operand,
        // so x -= 3 with x at 10 computes 10 - 3.
        switch (node->id) {
        case 102: op = TOKEN_PLUS; break;
        case 103: op = TOKEN_MINUS; break;
        case 104: op = TOKEN_TIMES; break;
        case 105: op = TOKEN_DIVIDE; break;
        case 114: op = TOKEN_BIT_OR; break;
        case 115: op = TOKEN_BIT_AND; break;
        default: op = TOKEN_BIT_XOR; break;
        }
        if (!Code_Operator_Binary(context->code, node->children[1].position, op, result, &value.v)) return EXEC_ERROR;
    }
    // Write takes a pointer it may modify, so it gets a copy and result keeps the assigned value.
    Temp stored;
    ScriptValue_Assign(&stored.v, result);
    if (!Write(context, ref, &stored.v)) return Fail(context, node->position, "Cannot assign to the variable");
    return EXEC_OK;
}

int32_t If(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp condition;
    int32_t status = Number(context, &node->children[0], &condition.v, "Expression expected");
    if (status != EXEC_OK) return status;
    // Stricter than the loops' test: exactly 0.5 is false here but true in LoopTrue. A third
    // child, when present, is the else branch. The branch's status goes up unchanged, so a break
    // inside an if reaches the loop around it.
    if (Real(condition.v) > 0.5) return Code_Exec_Statement(context, &node->children[1], result);
    if (node->childCount > 2) return Code_Exec_Statement(context, &node->children[2], result);
    return EXEC_OK;
}

// The condition of a while or do loop: true, false, or a failed status.
int32_t LoopCondition(CodeExecContext* context, const CodeNode* node, ScriptValue* value, const char* message,
                      bool* holds) {
    int32_t status = Number(context, node, value, message);
    if (status != EXEC_OK) return status;
    *holds = LoopTrue(Real(*value));
    return EXEC_OK;
}

// Tests before each pass. A break ends here as a normal finish and a continue goes back to the
// test, while exit and error leave through the caller.
int32_t While(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp condition;
    for (;;) {
        bool holds = false;
        int32_t status = LoopCondition(context, &node->children[0], &condition.v, "bool expression expected", &holds);
        if (status != EXEC_OK) return status;
        if (!holds) return EXEC_OK;
        ScriptValue_Free(result);
        ScriptValue_InitReal(result, 0.0);
        status = Code_Exec_Statement(context, &node->children[1], result);
        if (status == EXEC_BREAK) return EXEC_OK;
        if (status != EXEC_OK && status != EXEC_CONTINUE) return status;
    }
}

// Runs the body before the first test and stops once the condition holds, the opposite sense of
// While. A continue in the body still goes on to the test.
int32_t Do(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp condition;
    for (;;) {
        int32_t status = Code_Exec_Statement(context, &node->children[0], result);
        if (status == EXEC_BREAK) return EXEC_OK;
        if (status != EXEC_OK && status != EXEC_CONTINUE) return status;
        bool holds = false;
        status = LoopCondition(context, &node->children[1], &condition.v, "bool expression expected", &holds);
        if (status != EXEC_OK) return status;
        if (holds) return EXEC_OK;
    }
}

int32_t For(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp condition;
    // The initialiser's value is of no use, so it goes into the temporary that later holds the
    // condition, and result is left alone.
    int32_t status = Code_Exec_Statement(context, &node->children[0], &condition.v);
    if (status != EXEC_OK) return status;
    for (;;) {
        bool holds = false;
        status = LoopCondition(context, &node->children[1], &condition.v, "Expression expected", &holds);
        if (status != EXEC_OK) return status;
        if (!holds) return EXEC_OK;
        // The children are stored as initialiser, condition, step and body, so the body at 3 runs
        // before the step at 2. A continue falls through to the step, without which the loop
        // variable would not advance.
        status = Code_Exec_Statement(context, &node->children[3], result);
        if (status == EXEC_BREAK) return EXEC_OK;
        if (status != EXEC_OK && status != EXEC_CONTINUE) return status;
        status = Code_Exec_Statement(context, &node->children[2], result);
        if (status != EXEC_OK) return status;
    }
}

int32_t Repeat(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp count;
    int32_t status = Number(context, &node->children[0], &count.v, "Repeat count must be a number");
    if (status != EXEC_OK) return status;
    // The count is evaluated and rounded once, so changing its variable in the body does not alter
    // the number of passes. Zero or a negative count runs none.
    int32_t n = Code_Operator_RoundInt(Real(count.v));
    for (int32_t done = 0; done < n; ++done) {
        status = Code_Exec_Statement(context, &node->children[1], result);
        if (status == EXEC_BREAK) return EXEC_OK;
        if (status != EXEC_OK && status != EXEC_CONTINUE) return status;
    }
    return EXEC_OK;
}

// Runs the body with instance as self and the previous self as other. Every status comes back
// through the same path, so both pointers are restored also after an error or exit.
int32_t WithInstance(CodeExecContext* context, CObjectInstance* instance, const CodeNode* body,
                     ScriptValue* result) {
    CObjectInstance* savedSelf = context->self;
    CObjectInstance* savedOther = context->other;
    // Must come before self is replaced, or other would become the instance itself.
    context->other = context->self;
    context->self = instance;
    int32_t status = Code_Exec_Statement(context, body, result);
    context->self = savedSelf;
    context->other = savedOther;
    return status;
}

int32_t With(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp value;
    int32_t status = Number(context, &node->children[0], &value.v, "Object id expected");
    if (status != EXEC_OK) return status;
    int32_t target = Code_Operator_RoundInt(Real(value.v));
    const CodeNode* body = &node->children[1];
    // With a single instance there is no next one to go to, so break and continue both just end
    // the with; exit and error still go up.
    auto single = [&](CObjectInstance* instance) {
        int32_t s = WithInstance(context, instance, body, result);
        return s == EXEC_BREAK || s == EXEC_CONTINUE ? EXEC_OK : s;
    };
    switch (target) {
    case -7: return Fail(context, node->children[0].position, "Cannot use local in with statement.");
    case -5: return Fail(context, node->children[0].position, "Cannot use global in with statement.");
    case -4: return EXEC_OK;
    // Inside with (other) the two swap roles: the old other is self and the old self is other.
    case -2: return single(context->other);
    case -1:
    case -6: return single(context->self);
    default: break;
    }
    if (target < -7) return EXEC_OK;
    // The instances are taken before any body runs; one the body destroys (or
    // deactivates) is not visited afterwards.
    std::vector<CObjectInstance*> instances;
    With_WalkTarget(target, false, [&](CObjectInstance* instance) { instances.push_back(instance); });
    std::vector<int32_t> ids;
    ids.reserve(instances.size());
    // The ids are copied up front because an instance destroyed by an earlier body can no longer
    // be asked for its id.
    for (CObjectInstance* instance : instances) ids.push_back(instance->id);
    for (size_t k = 0; k < instances.size(); ++k) {
        CObjectInstance* instance = Instance_GetById(ids[k]);
        // Looking the id up again and comparing pointers tells whether the instance still exists,
        // without touching the old pointer's memory.
        if (instance != instances[k] || !With_IsActive(instance)) continue;
        status = WithInstance(context, instance, body, result);
        if (status == EXEC_BREAK) return EXEC_OK;
        if (status != EXEC_OK && status != EXEC_CONTINUE) return status;
    }
    return EXEC_OK;
}

// Values of different kinds do not match, so the string "1" does not select case 1. Reals are
// compared exactly, without rounding, and kinds other than real and string never match.
bool CaseMatches(const ScriptValue& value, const ScriptValue& label) {
    if (value.kind != label.kind) return false;
    if (value.kind == VALUE_REAL) return value.real == label.real;
    // No text is the empty one, as the bytecode's comparisons have it.
    if (value.kind == VALUE_STRING) return std::strcmp(value.str ? value.str : "", label.str ? label.str : "") == 0;
    return false;
}

// Labels and statements are siblings in one flat child list after the value. The first loop finds
// the label to start from, the second runs the statements behind it.
int32_t Switch(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    Temp value;
    int32_t status = Code_Exec_Expression(context, &node->children[0], &value.v);
    if (status != EXEC_OK) return status;
    int32_t start = -1;
    for (int32_t c = 1; c < node->childCount && start < 0; ++c) {
        const CodeNode* child = &node->children[c];
        // The search goes in source order and ends at the first hit. A default counts as a hit
        // where it stands, so labels behind it are not tested or evaluated.
        if (child->kind == NODE_DEFAULT) {
            start = c;
        } else if (child->kind == NODE_CASE_CONSTANT) {
            if (CaseMatches(value.v, child->children[0].value)) start = c;
        } else if (child->kind == NODE_CASE) {
            Temp label;
            status = Code_Exec_Expression(context, &child->children[0], &label.v);
            if (status != EXEC_OK) return status;
            if (CaseMatches(value.v, label.v)) start = c;
        }
    }
    if (start < 0) return EXEC_OK;
    for (int32_t c = start + 1; c < node->childCount; ++c) {
        const CodeNode* child = &node->children[c];
        // Later labels are stepped over, which gives fall-through: with 2 as the value, "case 1: a
        // case 2: b case 3: c" runs b and c until a break.
        if (child->kind == NODE_CASE || child->kind == NODE_CASE_CONSTANT || child->kind == NODE_DEFAULT) continue;
        status = Code_Exec_Statement(context, child, result);
        if (status == EXEC_BREAK) return EXEC_OK;
        // A continue is not taken here but handed on to the loop around the switch.
        if (status != EXEC_OK) return status;
    }
    return EXEC_OK;
}

}  // namespace

// Requires result to be an initialised value, since each branch frees or overwrites it. On EXEC_OK
// it holds the expression's value.
int32_t Code_Exec_Expression(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    switch (node->kind) {
    case NODE_CONSTANT:
        ScriptValue_Free(result);
        ScriptValue_InitReal(result, 0.0);
        if (IsString(node->value) && (!node->value.str || !*node->value.str)) {
            result->kind = VALUE_STRING;
            result->str = nullptr;
        } else {
            ScriptValue_Assign(result, &node->value);
        }
        return EXEC_OK;
    case NODE_CALL: return Call(context, node, result);
    case NODE_VARIABLE:
    case NODE_VARIABLE_CONSTANT_TARGET: return Variable(context, node, result);
    case NODE_UNARY: {
        // The operand is evaluated into result and the operator then works on it in place.
        int32_t status = Code_Exec_Expression(context, &node->children[0], result);
        if (status != EXEC_OK) return status;
        return Code_Operator_Unary(context->code, node->position, node->id, result) ? EXEC_OK : EXEC_ERROR;
    }
    case NODE_BINARY: return Binary(context, node, result);
    default: return Fail(context, node->position, "(Sub-)expression expected.");
    }
}

// Returns EXEC_OK to go on with the next statement; any other status stops the enclosing blocks
// until a construct takes it.
int32_t Code_Exec_Statement(CodeExecContext* context, const CodeNode* node, ScriptValue* result) {
    switch (node->kind) {
    case NODE_BLOCK:
        for (int32_t c = 0; c < node->childCount; ++c) {
            // Cleared before each statement, so the value of a block is the one its last executed
            // statement left, and an exit does not hand out an earlier statement's value.
            ScriptValue_Free(result);
            ScriptValue_InitReal(result, 0.0);
            int32_t status = Code_Exec_Statement(context, &node->children[c], result);
            if (status != EXEC_OK) return status;
        }
        return EXEC_OK;
    case NODE_CALL: return Call(context, node, result);
    case NODE_ASSIGN: return Assign(context, node, result);
    case NODE_IF: return If(context, node, result);
    case NODE_WHILE: return While(context, node, result);
    case NODE_DO: return Do(context, node, result);
    case NODE_FOR: return For(context, node, result);
    case NODE_REPEAT: return Repeat(context, node, result);
    case NODE_WITH: return With(context, node, result);
    case NODE_SWITCH: return Switch(context, node, result);
    case NODE_RETURN: {
        int32_t status = Code_Exec_Expression(context, &node->children[0], result);
        // A return unwinds just as exit does; the difference is that result now holds the returned
        // value.
        return status == EXEC_OK ? EXEC_EXIT : EXEC_ERROR;
    }
    case NODE_EXIT: return EXEC_EXIT;
    case NODE_BREAK: return EXEC_BREAK;
    case NODE_CONTINUE: return EXEC_CONTINUE;
    // Declares nothing at run time: a local comes into being when it is first written.
    case NODE_VAR:
    case NODE_EMPTY: return EXEC_OK;
    case NODE_GLOBALVAR:
        // From here on, unqualified uses of these ids resolve to the global in ReadStored and
        // Write.
        for (int32_t c = 0; c < node->childCount; ++c) Variable_DeclareGlobal(node->children[c].id);
        return EXEC_OK;
    case NODE_CASE: return Fail(context, node->position, "Case statement only allowed inside switch statement.");
    case NODE_DEFAULT:
        return Fail(context, node->position, "Default statement only allowed inside switch statement.");
    default: return Fail(context, node->position, "Statement expected.");
    }
}

int32_t Code_Exec_Program(CodeExecContext* context, const CodeNode* root, ScriptValue* result) {
    if (root->kind == NODE_EMPTY_PROGRAM) {
        // Nothing ran: the code gives 0, as empty bytecode leaves its caller's 0.
        ScriptValue_Free(result);
        ScriptValue_InitReal(result, 0.0);
        return EXEC_OK;
    }
    if (root->kind != NODE_BLOCK) return Fail(context, root->position, "This is not a program.");
    return Code_Exec_Statement(context, root, result);
}

namespace {

// Each run needs this much machine stack below it: the deepest tree one code
// can hold (the parser's nesting limit) and the built-ins it calls. Past that
// the run goes on a segment of its own.
constexpr size_t RunStackReserve = 4u << 20;
// Sixteen times the reserve, so several nested runs can share one segment before another is
// needed.
constexpr size_t RunStackSegment = 64u << 20;

// Bundles what RunTree needs, because Stack_Run passes on a single pointer. It lives in
// Code_Exec_Run's frame, which waits for the call, and brings the status back.
struct RunRequest {
    CodeExecContext* context;
    CCode* code;
    ScriptValue* result;
    int32_t status;
};

void RunTree(void* argument) {
    auto* run = static_cast<RunRequest*>(argument);
    CodeExecContext* context = run->context;
    CCode* code = run->code;
    // A code object without a tree fails at position 0, worded by its kind.
    if (code->tree.kind == NODE_NONE)
        run->status = Fail(context, 0, code->kind == CODE_PROGRAM ? "This is not a program." : "(Sub-)expression expected.");
    else if (code->kind == CODE_EXPRESSION)
        run->status = Code_Exec_Expression(context, &code->tree, run->result);
    else
        run->status = Code_Exec_Program(context, &code->tree, run->result);
}

// Returns false in both cases so that Code_Exec_Run can return it directly as its own failure.
bool Overflow(CCode* code) {
    // As the bytecode interpreter reports it; every caller then fails in turn.
    const char* name = code->name ? code->name : "";
    g_TraceConsole->Output("Stack overflow... %s\n", name);
    Dialog_MessageBox(name, "Stack overflow...", DialogButtons::Ok, false);
    Code_Error_Compile(code, 0, "Stack overflow...");
    return false;
}

}  // namespace

bool Code_Exec_Run(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result) {
    CodeExecContext context{self, other, nullptr, code};
    // Taken and cleared at once, so a run that a built-in starts inside this script is not
    // mistaken for a script call.
    bool called = g_scriptCall;
    g_scriptCall = false;
    // The outermost run is depth 0; each run inside it, a script call above
    // all, one more, up to the limit bytecode keeps for its calls.
    if (g_depth > CodeCallDepthLimit) return Overflow(code);
    ++g_depth;
    g_places.push_back({code, 0, called});
    RunRequest run{&context, code, result, EXEC_OK};
    bool ran = Stack_Run(RunStackReserve, RunStackSegment, RunTree, &run);
    // The bookkeeping is undone before the outcome is looked at, so it also happens when Stack_Run
    // could not run the tree.
    --g_depth;
    g_places.pop_back();
    delete context.locals;
    if (!ran) return Overflow(code);
    // A program that ended by return or exit comes back as EXEC_EXIT, which counts as success like
    // EXEC_OK.
    return run.status != EXEC_ERROR;
}

bool Code_Exec_GetErrorTrace(ErrorStackTrace* trace) {
    if (g_places.empty()) return false;
    trace->hasFrame = true;
    size_t top = g_places.size() - 1;
    int32_t depth = 0;
    // Counts back through runs started by script calls. If A calls script B and B calls C, an
    // error in C gives depth 2. A run started in another way ends the chain, so the runs below it
    // are not listed as callers.
    for (size_t k = top; k > 0 && g_places[k].called; --k) ++depth;
    trace->callDepth = depth;
    trace->current = DescribePlace(trace, g_places[top]);
    // Goes from the nearest caller outwards, the order the trace keeps its callers in.
    for (size_t i = 1; i <= static_cast<size_t>(depth); ++i)
        trace->callers.push_back(DescribePlace(trace, g_places[top - i]));
    return true;
}
