/*
 * Serialises the running interpreter for a remote debugger and applies the debugger's edits to
 * data-structure elements. Every record is a run of untagged fields built on the little-endian
 * word writers, so the reader relies on their order and widths alone. The state writer starts from
 * the current frame, goes on through its locals, instance and callers, and ends with the globals
 * and the debug sections. Window writers and setters look structures up through the same table
 * accessors and count positions alike, so a position shown in a window is the one to pass back to
 * a setter. Values are read in place; only the setters change anything.
 */
#include "Files/Code/VM_Debug.h"

#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Write.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Variable/Variable_Main.h"

namespace {

// Stands where the element count or width would, and reads as -1 when taken as signed, so it
// differs from the 0 of an empty structure.
constexpr uint32_t NoStructure = 0xFFFFFFFFu;
constexpr int32_t NooneId = -4;

void WriteI32(IBuffer* buffer, int32_t value) { VM_DebugWriteU32(buffer, static_cast<uint32_t>(value)); }

// Code identities are the addresses of the code bytes; the debugger only compares them.
uint64_t Identity(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }

// A count written as 0 now and patched later (Patch) once the items are written.
class CountPlaceholder {
public:
    // The position is taken before the zero is written, so it is the offset of the count itself. A
    // caller that returns without calling Patch leaves a complete record with the count 0.
    explicit CountPlaceholder(IBuffer* buffer) : buffer_(buffer), position_(buffer->GetPosition()) {
        VM_DebugWriteU32(buffer, 0);
    }
    // Overwrites the four placeholder bytes, then goes back to where writing had got to. Without
    // the second Seek the next write would land on the first item.
    void Patch(uint32_t count) {
        int32_t end = buffer_->GetPosition();
        buffer_->Seek(0, position_);
        VM_DebugWriteU32(buffer_, count);
        buffer_->Seek(0, end);
    }

private:
    IBuffer* buffer_;
    int32_t position_;
};

// The number of elements a window sends for a structure of count elements.
int32_t WindowCount(int32_t count, int32_t* start) {
    // A negative start asks for all or nothing: 50 elements give 50, 51 give 0. The start is set
    // to 0 through the pointer, so callers can index with it afterwards.
    if (*start < 0) {
        *start = 0;
        return count <= VM_DebugWindowLimit ? count : 0;
    }
    // With 120 elements, start 100 gives 20, start 10 gives 110 cut to 50, and start 130 gives
    // -10, answered as 0. So start + n never passes count when n is above 0.
    int64_t n = static_cast<int64_t>(count) - *start;
    if (n < 0) return 0;
    return n > VM_DebugWindowLimit ? VM_DebugWindowLimit : static_cast<int32_t>(n);
}

void WriteHeader(IBuffer* buffer, int32_t count, int32_t n) {
    WriteI32(buffer, count);
    WriteI32(buffer, n);
}

// Releases a structure's element and stores a copy of value in it.
void Replace(ScriptValue* element, const ScriptValue* value) {
    ScriptValue copy;
    copy.reserved = 0;
    // Gives the local a defined kind and payload before it is handed to the assignment as a
    // destination.
    ScriptValue_InitReal(&copy, 0);
    ScriptValue_Assign(&copy, value);  // before the release: value may live in the element
    ScriptValue_Free(element);
    // The payload moves over as raw bits and the element takes over what the copy held. The copy
    // must not be freed after this, or the element would be left with a released payload.
    element->i64 = copy.i64;
    element->kind = copy.kind;
}

// The structure at index of a debugger table, or null.
template <typename T>
T* TableEntry(T** (*getTable)(int32_t*), int32_t index) {
    int32_t count;
    T** table = getTable(&count);
    // A null entry within range comes back as null too, so callers need one test for both a bad
    // index and an empty slot.
    return table && index >= 0 && index < count ? table[index] : nullptr;
}

CDS_List* ListAt(int32_t index) { return TableEntry(DSList_GetTable, index); }
CDS_Stack* StackAt(int32_t index) { return TableEntry(DSStack_GetTable, index); }
CDS_Queue* QueueAt(int32_t index) { return TableEntry(DSQueue_GetTable, index); }
CDS_Priority* PriorityAt(int32_t index) { return TableEntry(DSPriority_GetTable, index); }
CDS_Grid* GridAt(int32_t index) { return TableEntry(DSGrid_GetTable, index); }
CDS_Map* MapAt(int32_t index) { return TableEntry(DSMap_GetTable, index); }

// The n-th entry of a map in its order, or null.
DSMapNode* MapEntry(const CDS_Map* map, int32_t n) {
    // Follows the chain from the first entry, so the cost grows with n. Past the last entry the
    // result is null; a negative n would give the first entry, which is why callers rule it out
    // beforehand.
    auto* node = static_cast<DSMapNode*>(map->FindFirst());
    for (int32_t i = 0; node && i < n; ++i) node = node->next;
    return node;
}

}  // namespace

// ---------------------------------------------------------------------------
// Words

void VM_DebugWriteU32(IBuffer* buffer, uint32_t value) {
    // Shifting puts the lowest byte first whatever the host's own order: 0x01020304 goes out as 04
    // 03 02 01.
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    buffer->WriteRaw(bytes, 1, 4);
}

void VM_DebugWriteU64(IBuffer* buffer, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    buffer->WriteRaw(bytes, 1, 8);
}

void VM_DebugWriteF32(IBuffer* buffer, float value) {
    // Copies the bit pattern instead of converting the number: 1.0f is sent as 0x3F800000, where a
    // cast would send 1.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    VM_DebugWriteU32(buffer, bits);
}

void VM_DebugWriteF64(IBuffer* buffer, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    VM_DebugWriteU64(buffer, bits);
}

// ---------------------------------------------------------------------------
// Values, variables, instances, the call stack

void VM_DebugWriteValue(IBuffer* buffer, const ScriptValue* value) {
    // The kind goes out whole, but the payload is chosen with its top four bits masked off. A
    // reader has to apply the same mask to know how many bytes follow.
    VM_DebugWriteU32(buffer, value->kind);
    switch (value->kind & 0x0FFFFFFFu) {
    case VALUE_REAL: VM_DebugWriteF64(buffer, value->real); break;
    case VALUE_STRING: Debug_WriteString(buffer, value->str); break;
    case VALUE_ARRAY: VM_DebugWriteU64(buffer, Identity(value->arr)); break;
    case VALUE_PTR: VM_DebugWriteU64(buffer, Identity(value->ptr)); break;
    case VALUE_INT64: VM_DebugWriteU64(buffer, static_cast<uint64_t>(value->i64)); break;
    case VALUE_INT32: WriteI32(buffer, value->i32); break;
    default: break;
    }
}

void VM_DebugWriteVariables(IBuffer* buffer, const CVariableList* list) {
    CountPlaceholder count(buffer);
    if (!list) return;
    // Counted during the walk rather than asked of the list, so the patched count agrees with the
    // pairs written.
    uint32_t written = 0;
    for (const VariableNode* bucket : list->buckets) {
        for (const VariableNode* node = bucket; node; node = node->nextInBucket) {
            WriteI32(buffer, node->id);
            VM_DebugWriteValue(buffer, &node->value);
            ++written;
        }
    }
    count.Patch(written);
}

void VM_DebugWriteLocals(IBuffer* buffer, const VMLocals* locals) {
    CountPlaceholder count(buffer);
    if (!locals) return;
    uint32_t written = 0;
    locals->ForEach([&](int32_t id, const ScriptValue* value) {
        WriteI32(buffer, id);
        VM_DebugWriteValue(buffer, value);
        ++written;
    });
    count.Patch(written);
}

namespace {
// Null until a writer is installed; instance records then carry zeros in the physics block.
DebugPhysicsBlockWriter g_physicsBlockWriter = nullptr;
}  // namespace

void VM_DebugSetPhysicsBlockWriter(DebugPhysicsBlockWriter writer) { g_physicsBlockWriter = writer; }

void VM_DebugWriteInstance(IBuffer* buffer, CObjectInstance* instance) {
    if (!instance) {
        WriteI32(buffer, NooneId);
        // Starts at 1 because the id above is word 0. With the 63 zeros and the empty variable
        // count the record is 64 * 4 + 4 = 260 bytes, as long as that of a real instance without
        // variables.
        for (int i = 1; i < 64; ++i) VM_DebugWriteU32(buffer, 0);
        VM_DebugWriteVariables(buffer, nullptr);
        return;
    }
    CObjectInstance* in = instance;
    auto f32 = [buffer](float v) { VM_DebugWriteF32(buffer, v); };
    auto i32 = [buffer](int32_t v) { WriteI32(buffer, v); };
    i32(in->id);
    i32(in->object_index);
    for (float v : {in->x, in->y, in->direction, in->friction, in->gravity, in->gravity_direction, in->hspeed,
                    in->vspeed, in->speed, in->xprevious, in->yprevious})
        f32(v);
    i32(in->sprite_index);
    f32(in->image_alpha);
    f32(in->image_angle);
    VM_DebugWriteU32(buffer, in->image_blend);
    f32(in->image_index);
    i32(in->GetImageNumber());
    f32(in->image_speed);
    f32(in->image_xscale);
    f32(in->image_yscale);
    // The other built-in fields take 52 words, physics block included, so the 64-word layout holds
    // only with 12 alarms. Changing their number also means changing the loop for a null instance
    // and the reader.
    for (int a = 0; a < INSTANCE_ALARMS; ++a) i32(in->GetAlarm(a));
    i32(in->path_index);
    f32(in->path_position);
    f32(in->path_positionprevious);
    i32(in->path_endaction);
    f32(in->path_scale);
    f32(in->path_speed);
    f32(in->path_orientation);
    // The physics block: 18 zero fields for an instance without a body.
    if (!g_physicsBlockWriter || !g_physicsBlockWriter(buffer, in))
        for (int i = 0; i < 18; ++i) VM_DebugWriteU32(buffer, 0);
    i32(in->timeline_index);
    i32(in->timeline_running ? 1 : 0);
    f32(in->timeline_speed);
    f32(in->timeline_position);
    i32(in->timeline_loop ? 1 : 0);
    VM_DebugWriteVariables(buffer, in->variables);
}

namespace {
int32_t InstanceId(const CObjectInstance* instance) { return instance ? instance->id : NooneId; }

void WriteArguments(IBuffer* buffer, int32_t count, const ScriptValue* values) {
    // The count is clamped before it is written, so it matches the values that follow and the loop
    // stays inside the callers' arrays of ArgumentRegisterCount elements.
    if (count < 0) count = 0;
    if (count > ArgumentRegisterCount) count = ArgumentRegisterCount;
    WriteI32(buffer, count);
    for (int32_t i = 0; i < count; ++i) VM_DebugWriteValue(buffer, &values[i]);
}
}  // namespace

void VM_DebugWriteCallStack(IBuffer* buffer, const VMFrame* frame) {
    ScriptValue current[ArgumentRegisterCount] = {};
    // Plain copies of the register values, which still refer to the registers' own strings and
    // arrays. They are used only for the write below and must not be freed here.
    for (int32_t i = 0; i < ArgumentRegisterCount; ++i) current[i] = *VM_ArgumentRegister(i);
    WriteArguments(buffer, ArgumentCount, current);
    CountPlaceholder count(buffer);
    uint32_t written = 0;
    const VMCallFrame* call = frame->callFrame;
    // The walk ends at whichever comes first: no further frame, callDepth frames written, or a
    // frame without a code buffer. In the last case the frames beyond it are left out as well.
    while (call && static_cast<int32_t>(written) < frame->callDepth && call->codeBuffer) {
        VM_DebugWriteU64(buffer, Identity(call->codeBuffer->data));
        WriteI32(buffer, call->returnPC);
        WriteI32(buffer, InstanceId(call->self));
        WriteI32(buffer, InstanceId(call->other));
        // The caller's registers above those its view has read real 0.
        ScriptValue arguments[ArgumentRegisterCount] = {};
        // Only savedRegisters entries are read from the saved block. With argumentCount 5 and
        // savedRegisters 2, two saved values are sent, then three zeroed ones.
        for (int32_t i = 0; i < call->savedRegisters && i < ArgumentRegisterCount; ++i)
            arguments[i] = call->callerRegisters[i];
        WriteArguments(buffer, call->argumentCount, arguments);
        VM_DebugWriteLocals(buffer, call->locals);
        ++written;
        call = VM_CallerFrame(frame, call);
    }
    count.Patch(written);
}

void VM_DebugWriteInstanceIds(IBuffer* buffer, bool flag) {
    CountPlaceholder count(buffer);
    // Without a current room the answer is the same count 0 as with the flag clear.
    if (!flag || !CurrentRoom) return;
    uint32_t written = 0;
    for (CObjectInstance* instance = CurrentRoom->active.head; instance; instance = instance->next) {
        WriteI32(buffer, instance->id);
        WriteI32(buffer, instance->object_index);
        ++written;
    }
    count.Patch(written);
}

void VM_DebugWriteDSCounts(IBuffer* buffer) {
    int32_t count = 0;
    // Called only for the count it stores; the table itself is not used. This is the count
    // TableEntry checks an index against, so an index at or above it is answered with NoStructure.
    DSList_GetTable(&count);
    WriteI32(buffer, count);
    DSStack_GetTable(&count);
    WriteI32(buffer, count);
    DSMap_GetTable(&count);
    WriteI32(buffer, count);
    DSQueue_GetTable(&count);
    WriteI32(buffer, count);
    DSPriority_GetTable(&count);
    WriteI32(buffer, count);
    DSGrid_GetTable(&count);
    WriteI32(buffer, count);
}

void VM_DebugWriteState(IBuffer* buffer, uint32_t flags) {
    const VMFrame* frame = VM_CurrentFrame;
    // Done before the writers below read the locals of this frame and of its callers, so that they
    // see them as this call leaves them.
    VM_SettleLocals(frame);
    if (frame) {
        VM_DebugWriteU64(buffer, Identity(frame->code));
        WriteI32(buffer, frame->pc);
        WriteI32(buffer, InstanceId(frame->self));
        WriteI32(buffer, InstanceId(frame->other));
        VM_DebugWriteLocals(buffer, frame->locals);
        VM_DebugWriteInstance(buffer, frame->self);
        VM_DebugWriteCallStack(buffer, frame);
    } else {
        // Takes the place of the code identity. The position, ids, locals, instance and call stack
        // are then absent altogether, and the globals follow at once, so the reader must test for
        // this value first.
        VM_DebugWriteU64(buffer, ~uint64_t(0));
    }
    VM_DebugWriteVariables(buffer, g_GlobalVariables);
    Debug_WriteOutputText(buffer);
    VM_DebugWriteDSCounts(buffer);
    // A clear flag shortens this section to a count of 0 instead of dropping it, so what comes
    // after can still be found.
    VM_DebugWriteInstanceIds(buffer, (flags & 1) != 0);
    VM_DebugWriteGraphics(buffer, (flags & 2) != 0);
    Debug_WriteSurfaces(buffer, (flags & 4) != 0);
    Debug_WriteErrorText(buffer);
}

// ---------------------------------------------------------------------------
// Data-structure windows

void VM_DebugWriteList(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_List* list = ListAt(index);
    if (!list) return VM_DebugWriteU32(buffer, NoStructure);
    int32_t count = list->Size();
    int32_t n = WindowCount(count, &start);
    WriteHeader(buffer, count, n);
    // start is no longer negative here, and n is at most count - start, so the index stays below
    // count.
    for (int32_t i = 0; i < n; ++i) VM_DebugWriteValue(buffer, &list->elements[start + i]);
}

void VM_DebugWriteStack(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Stack* stack = StackAt(index);
    if (!stack) return VM_DebugWriteU32(buffer, NoStructure);
    int32_t count = stack->Size();
    int32_t n = WindowCount(count, &start);
    WriteHeader(buffer, count, n);
    // Position 0 is the top, the last element stored. With 5 elements and start 1, n is 4 and the
    // indices run 3, 2, 1, 0.
    for (int32_t i = 0; i < n; ++i) VM_DebugWriteValue(buffer, &stack->elements[count - 1 - start - i]);
}

void VM_DebugWriteQueue(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Queue* queue = QueueAt(index);
    if (!queue) return VM_DebugWriteU32(buffer, NoStructure);
    int32_t count = queue->Size();
    int32_t n = WindowCount(count, &start);
    WriteHeader(buffer, count, n);
    // Live elements begin at head, not at 0: with head 3 and start 2 the first one sent is
    // elements[5].
    for (int32_t i = 0; i < n; ++i) VM_DebugWriteValue(buffer, &queue->elements[queue->head + start + i]);
}

void VM_DebugWritePriority(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Priority* queue = PriorityAt(index);
    if (!queue) return VM_DebugWriteU32(buffer, NoStructure);
    int32_t count = queue->Size();
    int32_t n = WindowCount(count, &start);
    WriteHeader(buffer, count, n);
    // Values and priorities are parallel arrays, so one position picks both halves of a pair. The
    // pairs go out in array order.
    for (int32_t i = 0; i < n; ++i) {
        VM_DebugWriteValue(buffer, &queue->values[start + i]);
        // The priority's payload as it is, whatever its kind.
        VM_DebugWriteU64(buffer, static_cast<uint64_t>(queue->priorities[start + i].i64));
    }
}

void GetDSMap(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Map* map = MapAt(index);
    if (!map) return VM_DebugWriteU32(buffer, NoStructure);
    int32_t size = map->Size();
    // A copy takes the adjustment for a negative start, so that the trace message below can still
    // show the start that was asked for.
    int32_t first = start;
    int32_t n = WindowCount(size, &first);
    WriteHeader(buffer, size, n);
    // A start at or past the size gives null here, which does no harm because n is then 0 and the
    // loop does not run.
    DSMapNode* node = MapEntry(map, first);
    for (int32_t i = 0; i < n; ++i, node = node ? node->next : nullptr) {
        if (!node) {
            g_TraceConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, n);
            continue;
        }
        VM_DebugWriteValue(buffer, &node->key);
        VM_DebugWriteValue(buffer, &node->value);
    }
}

void VM_DebugWriteGrid(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Grid* grid = GridAt(index);
    if (!grid) return VM_DebugWriteU32(buffer, NoStructure);
    int32_t width = grid->Width(), height = grid->Height();
    int32_t columns;
    if (start < 0) {
        start = 0;
        // The product is taken in 64 bits because two large dimensions can overflow 32. A 20 by 20
        // grid has exactly 400 cells and is sent whole; 21 by 20 has 420 and sends no column.
        columns = static_cast<int64_t>(width) * height <= VM_DebugGridCellLimit ? width : 0;
    } else {
        // The cell limit does not apply to a single column: all its height cells are sent. A start
        // at or past the width leaves columns 0, and the loop below is empty.
        columns = start < width ? 1 : 0;
    }
    WriteI32(buffer, width);
    WriteI32(buffer, height);
    WriteI32(buffer, columns);
    for (int32_t x = start; x < start + columns; ++x)
        for (int32_t y = 0; y < height; ++y) VM_DebugWriteValue(buffer, grid->Cell(x, y));
}

// ---------------------------------------------------------------------------
// Setters

bool VM_DebugSetListValue(int32_t index, int32_t position, const ScriptValue* value) {
    CDS_List* list = ListAt(index);
    if (!list || position < 0 || position >= list->Size()) return false;
    Replace(&list->elements[position], value);
    return true;
}

bool VM_DebugSetStackValue(int32_t index, int32_t fromTop, const ScriptValue* value) {
    CDS_Stack* stack = StackAt(index);
    if (!stack || fromTop < 0 || fromTop >= stack->Size()) return false;
    // Counts as the stack window does: in a stack of 5, fromTop 0 is elements[4] and fromTop 4 is
    // elements[0].
    Replace(&stack->elements[stack->Size() - 1 - fromTop], value);
    return true;
}

bool VM_DebugSetQueueValue(int32_t index, int32_t fromHead, const ScriptValue* value) {
    CDS_Queue* queue = QueueAt(index);
    if (!queue || fromHead < 0 || fromHead >= queue->Size()) return false;
    // The bound above is on the distance from the head, so head is added only after the test.
    Replace(&queue->elements[queue->head + fromHead], value);
    return true;
}

bool VM_DebugSetPriorityValue(int32_t index, int32_t position, const ScriptValue* value) {
    CDS_Priority* queue = PriorityAt(index);
    if (!queue || position < 0 || position >= queue->Size()) return false;
    // Only the value changes. Its priority stays, so the pair keeps its place in the queue.
    Replace(&queue->values[position], value);
    return true;
}

bool VM_DebugSetGridValue(int32_t index, int32_t x, int32_t y, const ScriptValue* value) {
    CDS_Grid* grid = GridAt(index);
    if (!grid || !grid->InBounds(x, y)) return false;
    // Goes through the grid module's setter, which takes the table index, instead of Replace; the
    // bounds were tested on the same grid just above.
    DSGrid_SetCell(index, x, y, value);
    return true;
}

bool VM_DebugSetMapValue(int32_t index, int32_t n, const ScriptValue* value) {
    CDS_Map* map = MapAt(index);
    if (!map || n < 0 || n >= map->Size()) return false;
    // n is the position in map order that GetDSMap sends, so it names the same entry only while
    // the map's order is unchanged.
    DSMapNode* node = MapEntry(map, n);
    if (!node) return false;
    // The key is left alone, so the entry stays where it is in the map.
    Replace(&node->value, value);
    return true;
}
