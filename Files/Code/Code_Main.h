// Code objects: every piece of game logic the engine runs, backed by a native
// function of the compiled game, by bytecode, or by a syntax tree compiled from
// text; the table of code objects; and execution dispatch.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Tree.h"
#include "Files/Option/Option_Main.h"
#include "Files/Variable/Variable_Value.h"

class CObjectInstance;
class VMBuffer;

enum CodeKind : int32_t {
    CODE_PROGRAM = 1,
    CODE_EXPRESSION = 2,
    CODE_CONSTANT = 3,  // an expression that compiled to one constant value
};

class CCode {
public:
    // Code given as text (borrowed: it must outlive the object); compiled later.
    static CCode* CreateFromText(const char* text, bool expression);
    // The code of the game data's code index: its native function, or bytecode.
    static CCode* CreateFromIndex(int32_t index, bool expression);

    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    // Compiles the text under the given name (white space in it becomes '_').
    // False after the error was recorded (Code_Error_Compile).
    bool Compile(const char* name);
    const char* GetText() const { return text; }
    // The compiler's last step for expressions: a root that folded to a constant
    // makes this a constant object; the constant shares the root's value, which
    // the tree keeps and frees. True when it did.
    bool TakeConstantRoot();

    CCode* next;                            // list of all code objects made from a code index
    int32_t kind;                           // a CodeKind
    uint8_t compiled;
    const char* text;                       // borrowed; "" for native code, may be null for bytecode
    CodeNode tree;                          // the root; kind NODE_NONE without a tree
    ScriptValue constant;                   // the value of a constant object
    VMBuffer* bytecode;                     // or null
    VMBuffer* lineTable;                    // or null
    const char* interpreterText;            // text again, or an own copy once compiled to bytecode
    const char* name;
    int32_t codeIndex;                      // -1 for code made from text
    const CompiledCodeEntry* nativeEntry;   // or null
    uint8_t unlisted;                       // made from text: not in the list of all code objects
    uint8_t ownsName;                       // name is a managed copy made by Compile

private:
    CCode();
};

// The list of all code objects made from a code index, newest first (the remote
// debugger sends every one of them).
extern CCode* g_CodeListHead;
extern int32_t g_CodeListCount;

// The code table: rooms' creation code and other code the game data lists.
// Appends a code object for the code index (-1: a null entry); returns its index.
int32_t Code_Add(int32_t index, bool expression);
// The same in a build whose code is text: a code object over the text (borrowed;
// it must outlive the table), compiled later; null text appends a null entry.
int32_t Code_AddText(const char* text, bool expression);
CCode* Code_Get(int32_t index);
int32_t Code_Count();
int32_t Code_Capacity();
// Deletes every code object of the table and the table itself (shutdown).
void Code_Free();
// Releases the 16 argument registers (shutdown).
void Code_FreeArguments();

// Lets a code object go: at once when no code runs, else when the outermost
// run ends. The code running may be the one let go (an event that deletes its
// own object), and until it returns its run reads the object's buffer, that
// buffer's decoded form, its name, line table and text.
void Code_Delete(CCode* code);
// Holds the deletions above for as long as it lives; Code_Execute makes one for
// every run, and so does whatever runs bytecode without it.
class CodeDeletionsHeld {
public:
    CodeDeletionsHeld();
    ~CodeDeletionsHeld();
    CodeDeletionsHeld(const CodeDeletionsHeld&) = delete;
    CodeDeletionsHeld& operator=(const CodeDeletionsHeld&) = delete;
};
// Ends every hold and lets go what they kept, once no code runs: for a host
// that left its runs without returning from them (a jump out on "exit"), whose
// holds would otherwise keep every later deletion for good.
void Code_ReleaseHeldDeletions();

// Runs the code object with self and other; a result it gives goes into result.
// Clears the watch error flag first. False when it failed (the last compile
// error says why). A null code object runs nothing and succeeds.
bool Code_Execute(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result);
// Code_Execute for code that is a compiled event entry, which takes no result
// and cannot fail: runs it and answers true. False, with nothing run, for any
// other code. In line: nearly every event of a game with compiled code comes
// this way. The entry is read on every run, never kept: it can be replaced
// while the game runs.
inline bool Code_ExecuteCompiledEvent(CObjectInstance* self, CObjectInstance* other, CCode* code) {
    if (!code || !g_UseBytecode || code->kind == CODE_CONSTANT || !code->nativeEntry) return false;
    const CompiledEventProc entry = code->nativeEntry->event;
    if (!entry) return false;
    g_WatchError = false;
    entry(self, other);
    return true;
}
// Code_Execute; a failure is reported as a non-fatal run-time error.
bool Code_ExecuteAndReport(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result);
// Code_Execute; on failure the result becomes the string "ERROR".
bool Code_ExecuteOrErrorText(CObjectInstance* self, CObjectInstance* other, CCode* code, ScriptValue* result);

// The run-time compiler as CCode::Compile drives it. `parse` runs the lexer, the
// name pass, the parser and the checks over the object's text into its tree and
// returns false after recording the first error. `generate` translates the tree
// into bytecode and a line table (either may come back null); it runs only while
// the bytecode interpreter is in use. Without an installed compiler every
// compilation fails with "Code compiler not available".
struct CodeCompiler {
    bool (*parse)(CCode* code);
    void (*generate)(CCode* code, VMBuffer** bytecode, VMBuffer** lineTable);
};
// Null uninstalls.
void Code_InstallCompiler(const CodeCompiler* compiler);
