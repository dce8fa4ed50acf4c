// The bytecode interpreter: running a code buffer, the dispatch of one
// instruction, the breakpoint table and the debugger's step state, and the
// services the interpreter takes from the layers above it.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Exec.h"

// Instruction handler: (word, stack pointer, operand words, frame) -> new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operands, VMFrame* frame);

// Empties the breakpoint table and the instruction counter (start-up, "VM Init").
void VM_Init();

// Runs code from its first word with self and other. A value the code returns
// (or the single ".v" expression code leaves) goes into result when given; else
// result is untouched.
void VM_Execute(const char* name, CObjectInstance* self, CObjectInstance* other, VMBuffer* code,
                ScriptValue* result, VMBuffer* lineInfo, const char* sourceText);
// The fetch and dispatch loop over a filled frame (the debugger's watch runs use
// it with frames of their own; the frame's stack fields may be left zero).
void VM_RunLoop(VMFrame* frame, ScriptValue* result);
// Steps over the instruction's operand words and runs its handler.
uint8_t* VM_Dispatch(uint32_t word, uint8_t* sp, const uint8_t* operands, VMFrame* frame);

// Makes sure `bytes` more bytes fit below sp, moving the stack to a larger region
// when needed; returns the (possibly moved) stack pointer. A stack past its
// limit ends the run with "Stack overflow..." and returns null.
uint8_t* VM_ReserveStack(VMFrame* frame, uint8_t* sp, int32_t bytes);

// Instructions a run may still take; -1 for no limit. At 0 the run ends (as
// after an error in a watch). The game-data fuzzer bounds the code it runs.
extern int64_t VM_InstructionBudget;

// Ends every script call of the frame as "ret" would and stops the run. The
// texts and values still on the stack at each level are released: those below
// the operands of the instruction being run (frame->instructionSp, frame->pc
// after it), whose handler gives back its own operands when it raises (a call
// its arguments, and the result of a built-in that raised).
void VM_Unwind(VMFrame* frame);
// The same between instructions: the stack at sp is the one before the
// instruction at frame->pc, all of it still held.
void VM_UnwindBetween(VMFrame* frame, uint8_t* sp);
// Releases the texts and values a run leaves on its innermost level when it
// ends there (stack at sp): all of its items but the top `kept`, as they are
// before the instruction that ends at offset `after` (ret, exit) or, when
// `after` is the code's length and no instruction ends the run, at the end of
// the code. Code whose items there are not known keeps them.
void VM_ReleaseLeftItems(VMFrame* frame, uint8_t* sp, int32_t after, bool byInstruction, size_t kept);

// Limits that stand in for the machine's stack-overflow exception. The call
// depth counts script calls inside one run: 5000 nest, the next one overflows.
constexpr int32_t VM_StackLimit = 64 * 1024 * 1024;
constexpr int32_t VM_CallDepthLimit = 5000;

// Set when a run ends by a stack overflow (VM_StackOverflow); the code object's
// runner clears it before a run and reports the run as failed after one.
extern bool VM_Overflowed;

// ---------------------------------------------------------------------------
// Breakpoints: 256 entries, 255 usable. An address must be the first word of an
// instruction in the bytecode of a code object (anything else is refused).
constexpr int VM_BreakpointCount = 256;
struct VMBreakpoint {
    uint32_t savedWord;
    uint32_t* address;  // null when free
};
extern VMBreakpoint VM_Breakpoints[VM_BreakpointCount];
bool VM_AddBreakpoint(uint32_t* address);
void VM_RemoveBreakpoint(uint32_t* address);
void VM_ClearBreakpoints();
void VM_ArmBreakpoints();
void VM_DisarmBreakpoints();

// Step state set by the debugger: mode -1 not stepping, 0 into, 1 over, 2 out;
// the source text, line and call depth when the step was asked for.
struct VMStepState {
    int32_t mode = -1;
    const char* sourceText = nullptr;
    int32_t line = -1;
    int32_t callDepth = 0;
    bool stopRequested = false;
};
extern VMStepState VM_Step;

// Counters: instructions (the debugger's time check) and branches (the message pump).
extern uint32_t VM_InstructionCounter;
extern uint32_t VM_BranchCounter;

// Strings of the debugger request whose watch code runs (type-7 operands); null otherwise.
extern const char* const* VM_DebugStrings;
extern int32_t VM_DebugStringCount;

// ---------------------------------------------------------------------------
// Services from above, installed at start-up; each may stay null.
struct VMServices {
    void (*processMessages)();   // every 4096th branch
    int64_t (*microseconds)();   // the debugger's time check
};
void VM_InstallServices(const VMServices& services);
