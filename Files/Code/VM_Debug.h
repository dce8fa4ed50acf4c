// The interpreter's state as the remote debugger receives it: values, variable
// lists, instances, the call stack, data-structure windows and the whole update
// record, appended to a byte buffer; and the setters by which the debugger
// replaces one data-structure element.
//
// Numbers go in the buffer's byte order (the debugger's buffers are standard,
// alignment 1). A count placeholder is written as 0 and patched once the items
// behind it are written.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_Value.h"

class IBuffer;
class CVariableList;
class CObjectInstance;
struct VMFrame;

// Raw little-endian words, 64-bit ones included (no typed write stands for a
// 64-bit integer: a typed 64-bit write stores a number as a real).
void VM_DebugWriteU32(IBuffer* buffer, uint32_t value);
void VM_DebugWriteU64(IBuffer* buffer, uint64_t value);
void VM_DebugWriteF32(IBuffer* buffer, float value);
void VM_DebugWriteF64(IBuffer* buffer, double value);

// Kind word, then by kind: real float64, string text, array and pointer their
// identity as uint64, int64 uint64, int32 int32, others nothing.
void VM_DebugWriteValue(IBuffer* buffer, const ScriptValue* value);
// Count, then id and value of each variable in bucket and chain order; a null
// list is the count 0 alone.
void VM_DebugWriteVariables(IBuffer* buffer, const CVariableList* list);
// The same of a script's locals: those written, by slot, then those beside.
class VMLocals;
void VM_DebugWriteLocals(IBuffer* buffer, const VMLocals* locals);
// 64 words of built-in state (the physics block zero without a body), then the
// instance's own variables: 260 bytes for an instance without variables. A null
// instance (code run without one) is sent as noone: id -4, all else zero.
void VM_DebugWriteInstance(IBuffer* buffer, CObjectInstance* instance);
// The 18 fields of an instance's physics block; the physics module installs
// the writer at start-up (without one, or without a body, the fields are 0).
using DebugPhysicsBlockWriter = bool (*)(IBuffer* buffer, CObjectInstance* instance);
void VM_DebugSetPhysicsBlockWriter(DebugPhysicsBlockWriter writer);
// The argument registers, then every calling frame, innermost first.
void VM_DebugWriteCallStack(IBuffer* buffer, const VMFrame* frame);
// Count, then id and object index of every active instance of the current room
// when the flag is set; the count 0 alone otherwise.
void VM_DebugWriteInstanceIds(IBuffer* buffer, bool flag);
// The slot counts of the list, stack, map, queue, priority-queue and grid tables.
void VM_DebugWriteDSCounts(IBuffer* buffer);
// Without the flag a single 0; with it 35, the 32 requested render states, the
// draw colour with its alpha (ARGB), the draw alpha 0..255 and the 3-D flag.
void VM_DebugWriteGraphics(IBuffer* buffer, bool flag);
// The update record: the current frame (or eight 0xFF bytes), the globals, the
// debug output, the table counts, then by flag bits 0, 1 and 2 the instance ids,
// the graphics record and the surfaces, and the pending error text.
void VM_DebugWriteState(IBuffer* buffer, uint32_t flags);

// Window header: the element count and the number n sent. A negative start sends
// a structure of at most 50 elements whole and a larger one not at all; a start
// of 0 or more sends count - start elements, at most 50 and never fewer than 0.
// An index that names no structure is answered by 0xFFFFFFFF alone.
constexpr int32_t VM_DebugWindowLimit = 50;
void VM_DebugWriteList(IBuffer* buffer, int32_t index, int32_t start);
void VM_DebugWriteStack(IBuffer* buffer, int32_t index, int32_t start);      // from the top
void VM_DebugWriteQueue(IBuffer* buffer, int32_t index, int32_t start);      // from the head
void VM_DebugWritePriority(IBuffer* buffer, int32_t index, int32_t start);   // value, float64 priority
void GetDSMap(IBuffer* buffer, int32_t index, int32_t start);               // key, value in map order
// Width, height and the columns c sent: a negative start sends every column when
// the grid has at most 400 cells, else none; a start of 0 or more sends that
// column alone, none when it lies outside the grid. Each column as its cells
// from row 0 down.
constexpr int32_t VM_DebugGridCellLimit = 400;
void VM_DebugWriteGrid(IBuffer* buffer, int32_t index, int32_t start);

// Replace one element with a copy of value; false, and nothing changed, when the
// structure or the position does not exist.
bool VM_DebugSetListValue(int32_t index, int32_t position, const ScriptValue* value);
bool VM_DebugSetStackValue(int32_t index, int32_t fromTop, const ScriptValue* value);
bool VM_DebugSetQueueValue(int32_t index, int32_t fromHead, const ScriptValue* value);
bool VM_DebugSetPriorityValue(int32_t index, int32_t position, const ScriptValue* value);
bool VM_DebugSetGridValue(int32_t index, int32_t x, int32_t y, const ScriptValue* value);
bool VM_DebugSetMapValue(int32_t index, int32_t n, const ScriptValue* value);
