// The records of the bytecode interpreter: code and line buffers, the state of
// one run and the record a script call leaves on the value stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Variable/Variable_Value.h"

class VMLocals;
class CObjectInstance;
struct ErrorStackTrace;
struct BuiltinFunctionEntry;

// A block of bytes with its length: a code object's bytecode or its line table.
// Buffers that point into the game data are never destroyed.
struct VMDecoded;
void VM_FreeDecoded(VMDecoded* decoded);
struct VMLocalTable;
void VM_FreeLocalTables(VMLocalTable* table);

class VMBuffer {
public:
    VMBuffer() = default;
    VMBuffer(int32_t length, uint8_t* data) : length(length), data(data) {}
    virtual ~VMBuffer() {
        VM_FreeDecoded(decoded);
        VM_FreeLocalTables(localTable);
        delete[] data;
    }
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    int32_t length = 0;
    uint8_t* data = nullptr;  // taken with new[]
    // Code compiled from text has its own strings, which push.s indexes; null
    // for the game data's code, whose push.s indexes the game data's strings.
    const char* const* strings = nullptr;
    int32_t stringCount = 0;
    // The form the loop runs when nothing watches (VM_Decode), made at first use.
    VMDecoded* decoded = nullptr;
    // The numbering of its locals (VM_Locals), made at first use.
    VMLocalTable* localTable = nullptr;
};

// One entry of a line table: the code from codeOffset up to the next entry's
// offset comes from sourcePosition in the source text.
struct VMLineEntry {
    int32_t codeOffset;
    int32_t sourcePosition;
};
static_assert(sizeof(VMLineEntry) == 8, "line entries are 8 bytes");

struct VMCallFrame;
class CCode;

// The state of one run of the interpreter.
struct VMFrame {
    uint8_t* stackBase;       // lowest address of the current stack region
    VMLocals* locals;         // locals of the code now running
    CObjectInstance* self;
    CObjectInstance* other;
    uint8_t* code;            // code bytes of the code now running
    VMCallFrame* callFrame;   // innermost script call, or 16 bytes below the region's top
    VMBuffer* codeBuffer;
    // The code object of the innermost script call, which names it (its name,
    // line table and text: VM_SourceOf); null at the level the run began with,
    // which the three fields below name. A call keeps one pointer, not three.
    const CCode* script;
    const char* name;         // borrowed
    VMBuffer* lineInfo;       // may be null
    const char* sourceText;   // borrowed, may be null
    int32_t stackSize;        // bytes
    int32_t pc;               // byte offset into the code bytes
    int32_t callDepth;        // 0 in the code the run started with
    int32_t codeLength;       // bytes
    // Kept by the loop: the current stack block (its header links the older ones,
    // freed when the run ends), and how the run ended at depth 0: the type a
    // "ret" returned, -1 for "exit" or an ended run, -2 for the end of the code.
    uint8_t* stackBlock;
    int32_t endType;
    // The stack pointer the instruction being run found, set before each
    // handler: where an error's unwind finds the texts and values still on the
    // stack (VM_Unwind). Null once they are released: the run has stopped.
    uint8_t* instructionSp;
};

// Laid on the value stack below the arguments of each script call; restores
// the caller on return. The arguments stay where the caller pushed them and
// are the callee's registers.
struct VMCallFrame {
    int32_t returnPC;
    int32_t argumentCount;      // the caller's ArgumentCount
    int32_t toCallerTop;        // bytes from the record's end to the arguments' end: the caller's top
    int32_t savedRegisters;     // the caller's ArgumentRegistersInUse
    // The caller's call-frame pointer (at the first level, 16 bytes below
    // the region's top), kept as an address for the return to take as it
    // is: a stack that grows moves it with the records (Grow).
    VMCallFrame* callerFrame;
    // In VMFrame's order, so each run of fields moves as a block.
    VMLocals* locals;
    CObjectInstance* self;
    CObjectInstance* other;
    VMBuffer* codeBuffer;
    const CCode* script;  // the caller's: null when it is the run's first level
    // A call from the decoded form: the caller's entries and the one to go on
    // at, used on return when the caller's form is still the buffer's; else
    // null. The stamp (VM_FormStamp) the entries were good under: while it
    // has not moved they still are. 0 (no stamp's value) for other calls.
    const void* resumeOps;
    const void* resumeOp;
    uint64_t resumeStamp;
    ScriptValue* callerRegisters;  // the caller's ArgumentRegisters
    // Sixteen registers of the callee, taken only when it writes one above its
    // arguments or its arguments lie off 8-byte alignment. Last, so that with
    // the arguments in place they end where the arguments begin.
    ScriptValue spill[16];
};
static_assert(sizeof(VMCallFrame) % 8 == 0 && offsetof(VMCallFrame, spill) + sizeof(ScriptValue[16]) == sizeof(VMCallFrame),
              "the spill ends the record");

// What names the code of one level of a run: its name, line table and text.
struct VMCodeSource {
    const char* name;
    const VMBuffer* lineInfo;
    const char* sourceText;
};
// The level running the code object script (null: the level the run began with).
VMCodeSource VM_SourceOf(const VMFrame* frame, const CCode* script);
// The innermost level's.
inline VMCodeSource VM_CurrentSource(const VMFrame* frame) { return VM_SourceOf(frame, frame->script); }

// The frame being run; null outside a run.
extern VMFrame* VM_CurrentFrame;

// The arguments of the script now running (argument0 to argument15) and their
// count. The registers are a view: a script called by the interpreter sees
// its arguments where the caller pushed them; the first view is
// ArgumentBaseRegisters, and a call from C++ lends sixteen of its own.
constexpr int ArgumentRegisterCount = 16;
extern ScriptValue ArgumentBaseRegisters[ArgumentRegisterCount];
extern ScriptValue* ArgumentRegisters;
extern int32_t ArgumentCount;
// The registers of the view that exist: those from this one up read real 0
// and are not there to write. A view of sixteen has them all; only a view of
// arguments in place has fewer, and writing above them moves the view into
// its record's spill (VM_WidenArgumentRegisters).
extern int32_t ArgumentRegistersInUse;
extern const ScriptValue VM_ArgumentZero;

// Register i (0..15) to read. A select, not a branch: whether a register
// exists follows the caller, not the code reading it.
inline const ScriptValue* VM_ArgumentRegister(int32_t i) {
    const ScriptValue* const inView = ArgumentRegisters + i;
    return i < ArgumentRegistersInUse ? inView : &VM_ArgumentZero;
}
// Gives the view all sixteen registers, those above its arguments real 0.
void VM_WidenArgumentRegisters();
// Register i (0..15) to write.
inline ScriptValue* VM_ArgumentRegisterToWrite(int32_t i) {
    if (i >= ArgumentRegistersInUse) VM_WidenArgumentRegisters();
    return &ArgumentRegisters[i];
}

// The built-in being called, set by every call of a built-in; the argument
// readers name it in their messages. Null when none.
extern const BuiltinFunctionEntry* VM_CurrentBuiltin;

// The caller's call frame of a frame's call record.
inline VMCallFrame* VM_CallerFrame(const VMFrame* frame, const VMCallFrame* call) {
    (void)frame;
    return call->callerFrame;
}

// Describes the current frame and its callers for the run-time error report.
// Without a current frame trace->hasFrame is false and nothing else is filled.
void VM_GetErrorTrace(ErrorStackTrace* trace);
