/*
 * Answers the remote debugger's requests by reading a request's bytes with a bounds-checked cursor
 * and writing the answer into a reply buffer. Debug_HandleDataRequest begins the reply, picks the
 * handler by command number and sends what it wrote; the two update functions build their replies
 * the same way, while setting breakpoints sends nothing back. Debug_BeginReply has to come first
 * and Debug_SendReply last, because the length word is left open at the start and filled in at the
 * end. Handlers answer unusable items with a marker, a fallback value or a zero flag, so the
 * debugger can stay in step with the reply.
 */
#include "Files/Debug/Debug_Requests.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro and Clang through __has_feature. The second
// test is nested because a preprocessor without __has_feature could not parse it in the same
// condition.
#define DEBUG_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEBUG_HEAP_FROM_SANITIZER 1
#endif
#endif
#ifdef DEBUG_HEAP_FROM_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Check.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Debug/Debug_Write.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Stands in a reply where an id, row count or size would be when the item does not exist. Watches
// also uses it as a string index that no table can reach.
constexpr uint32_t Missing = 0xFFFFFFFFu;
// The bytes before this offset are not payload; the reader starts behind them.
constexpr int32_t PayloadStart = 16;
constexpr int32_t PageSize = 1024;
constexpr int32_t ArrayRowWindow = 10;
// A watch that runs longer than this is taken as one that cannot be evaluated:
// the game it inspects must go on. The watches of one request share a budget
// too, so a request that repeats an endless watch holds the game no longer.
constexpr int64_t WatchInstructionLimit = 2000000;
// Five watches that each run to the limit of 2000000 use this up, and the watches after them are
// answered as unable without being run.
constexpr int64_t RequestWatchBudget = 10000000;

// Reads a request's payload. A number past the end reads as -3; counts are cut
// to the items that can still be there, so nothing is ever read past the bytes.
struct RequestReader {
    const uint8_t* bytes;
    int32_t length;
    int32_t position;

    // A request shorter than 16 bytes starts at its own end, so Left() is 0 and each read takes
    // its past-the-end path.
    RequestReader(const uint8_t* b, int32_t n) : bytes(b), length(n), position(n < PayloadStart ? n : PayloadStart) {}

    int32_t Left() const { return length - position; }
    // On a short read the position jumps to the end, so one failure makes the later reads fail too
    // instead of picking up stray bytes. The -3 is 0xFFFFFFFD here, which as a length exceeds what
    // is left and as a count is cut to 0.
    uint32_t U32() {
        if (Left() < 4) {
            position = length;
            return static_cast<uint32_t>(-3);
        }
        uint32_t w;
        // Copied rather than read through a cast pointer, since strings and code of any length can
        // leave the position unaligned.
        std::memcpy(&w, bytes + position, 4);
        position += 4;
        return w;
    }
    uint64_t U64() {
        if (Left() < 8) {
            position = length;
            return static_cast<uint64_t>(-3);
        }
        uint64_t w;
        std::memcpy(&w, bytes + position, 8);
        position += 8;
        return w;
    }
    double F64() {
        if (Left() < 8) {
            position = length;
            return -3.0;
        }
        double d;
        std::memcpy(&d, bytes + position, 8);
        position += 8;
        return d;
    }
    // n, then n bytes; the text up to its first zero. False when n does not fit.
    bool String(std::string* out) {
        uint32_t n = U32();
        if (n > static_cast<uint32_t>(Left())) {
            position = length;
            return false;
        }
        const char* text = reinterpret_cast<const char*>(bytes + position);
        out->assign(text, strnlen(text, n));
        // Moves over all n bytes even when the text ended at an earlier zero, so the next field is
        // read from its right place.
        position += static_cast<int32_t>(n);
        return true;
    }
    // A count of items of at least itemSize bytes each.
    uint32_t Count(int32_t itemSize) {
        uint32_t n = U32();
        // With 20 bytes left and items of at least 8, a count of 1000 becomes 2. Items may be
        // longer than their minimum, so reads inside the loop can still reach the end and are
        // checked there again.
        uint32_t fit = static_cast<uint32_t>(Left() / itemSize);
        return n < fit ? n : fit;
    }
};

// Bytes in use on the heap; a sanitizer's allocator keeps its own count.
int64_t HeapInUse() {
#ifdef DEBUG_HEAP_FROM_SANITIZER
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    // mallinfo2 has size_t fields, where the older mallinfo has int fields that overflow on large
    // heaps.
    struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks);
#endif
}

// The heap in use without the debugger link's own buffers, so that being debugged does not inflate
// the figure. It is held between 0 and 0xFFFFFFFF because the reply has only 32 bits for it.
uint32_t HeapFigure(IBuffer* reply) {
    int64_t used = HeapInUse();
    used -= Debug_LinkBufferBytes(reply);
    if (Debug_HasOutputBuffer()) used -= DebugOutputBufferSize;
    if (used < 0) used = 0;
    return static_cast<uint32_t>(used > 0xFFFFFFFFll ? 0xFFFFFFFFll : used);
}

void WriteHeap(IBuffer* reply) {
    VM_DebugWriteU32(reply, HeapFigure(reply));
    VM_DebugWriteU64(reply, 0);
}

// ---- Command 7 ----------------------------------------------------------------

void Instances(RequestReader& in, IBuffer* out) {
    uint32_t n = in.Count(4);
    VM_DebugWriteU32(out, n);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t id = static_cast<int32_t>(in.U32());
        CObjectInstance* instance = Instance_GetById(id);
        // A missing instance is a single marker word with no body, and the loop goes on, so the
        // reply still holds the n entries it announced.
        if (!instance) {
            VM_DebugWriteU32(out, Missing);
            continue;
        }
        VM_DebugWriteU32(out, static_cast<uint32_t>(id));
        VM_DebugWriteInstance(out, instance);
    }
}

// ---- Command 9 ----------------------------------------------------------------

CObjectInstance* g_watchInstance = nullptr;

// Replaces the 32-bit word at a byte offset with change(word, with). The offset is 64 bits wide so
// that an offset from the request plus 4 cannot wrap round and pass the range test; an offset
// outside the code changes nothing and returns false.
bool PatchWord(std::vector<uint8_t>& code, int64_t offset, uint32_t (*change)(uint32_t, uint32_t), uint32_t with) {
    if (offset < 0 || offset + 4 > static_cast<int64_t>(code.size())) return false;
    uint32_t word;
    std::memcpy(&word, code.data() + offset, 4);
    word = change(word, with);
    std::memcpy(code.data() + offset, &word, 4);
    return true;
}

// Puts a variable's id into the low 29 bits and leaves the top 3 as the debugger sent them:
// 0xA0000005 with id 0x12 becomes 0xA0000012.
uint32_t KeepTopBits(uint32_t word, uint32_t id) { return (word & 0xE0000000u) | (id & 0x1FFFFFFFu); }
uint32_t Replace(uint32_t, uint32_t with) { return with; }

void WriteUnable(IBuffer* out) {
    ScriptValue text;
    text.reserved = 0;
    ScriptValue_InitString(&text, "Unable to evaluate");
    VM_DebugWriteValue(out, &text);
    ScriptValue_Free(&text);
}

// Runs checked watch code for at most `limit` instructions (`used` gets how
// many it ran); false when it raised an error or ran out.
bool EvaluateWatchCode(std::vector<uint8_t>& code, const std::vector<std::string>& strings, ScriptValue* result,
                       VMFrame* paused, int64_t limit, int64_t* used) {
    // Made on first use and kept for later requests. It serves as self and other when no paused
    // frame supplies them.
    if (!g_watchInstance) g_watchInstance = new CObjectInstance(0, 0, 0, 0, false);
    const bool wasWatch = g_WatchEvaluation;
    g_WatchEvaluation = true;
    g_WatchError = false;
    // Holds pointers into the strings of the caller, which must stay unchanged until the run is
    // over. The table takes the place of the VM's debug strings only for this run, and the
    // previous one is put back below.
    std::vector<const char*> table;
    for (const std::string& s : strings) table.push_back(s.c_str());
    const char* const* savedStrings = VM_DebugStrings;
    const int32_t savedStringCount = VM_DebugStringCount;
    VM_DebugStrings = table.data();
    VM_DebugStringCount = static_cast<int32_t>(table.size());

    auto* bytes = new uint8_t[code.size()];
    std::memcpy(bytes, code.data(), code.size());
    VMBuffer buffer(static_cast<int32_t>(code.size()), bytes);
    VMLocals* ownLocals = nullptr;
    VMFrame frame{};
    frame.name = "watch";
    frame.code = buffer.data;
    frame.codeBuffer = &buffer;
    frame.codeLength = buffer.length;
    if (paused) {
        // The watch gets the paused frame's own locals, not a copy, so they have to be settled
        // before the pointer is taken. Anything the watch stores in a local is stored in the
        // paused game's.
        VM_SettleLocals(paused);
        frame.self = paused->self;
        frame.other = paused->other;
        frame.locals = paused->locals;
    } else {
        // Without a paused frame the watch gets an empty set of locals, deleted after the run; the
        // pointer stays null in the other case, where deleting it does nothing.
        ownLocals = new VMLocals();
        frame.self = frame.other = g_watchInstance;
        frame.locals = ownLocals;
    }
    const int64_t savedBudget = VM_InstructionBudget;
    VM_InstructionBudget = limit;
    VM_CurrentFrame = &frame;
    VM_RunLoop(&frame, result);
    // The frame is on this function's stack, so the global must not keep its address. The caller
    // puts the paused frame back.
    VM_CurrentFrame = nullptr;
    // The run loop counts the budget down past 0 when it stops a run.
    const bool ranOut = VM_InstructionBudget < 0;
    *used = ranOut ? limit : limit - VM_InstructionBudget;
    VM_InstructionBudget = savedBudget;
    delete ownLocals;
    VM_DebugStrings = savedStrings;
    VM_DebugStringCount = savedStringCount;
    // Has to be taken before the error flag is cleared on the next line.
    const bool failed = g_WatchError || ranOut;
    g_WatchError = false;
    g_WatchEvaluation = wasWatch;
    return !failed;
}

void Watches(RequestReader& in, IBuffer* out) {
    VMFrame* const saved = VM_CurrentFrame;
    // A watch takes at least its id, its text's length, its code size and four counts.
    uint32_t n = in.Count(28);
    VM_DebugWriteU32(out, n);
    int64_t budget = RequestWatchBudget;
    for (uint32_t i = 0; i < n; ++i) {
        // Turns false at the first bad field, but parsing goes on to the end of the watch, because
        // the next one starts only after all of this one's lists.
        bool sound = true;
        uint32_t id = in.U32();
        std::string text;
        sound &= in.String(&text);
        uint32_t size = in.U32();
        std::vector<uint8_t> code;
        if (size > static_cast<uint32_t>(in.Left())) {
            sound = false;
            // The size cannot be trusted to step over the code, so the rest of the request is
            // given up: the four counts below read as 0 and later watches come out unable.
            in.position = in.length;
        } else {
            code.assign(in.bytes + in.position, in.bytes + in.position + size);
            in.position += static_cast<int32_t>(size);
        }
        for (uint32_t a = in.Count(8); a > 0; --a) {
            std::string name;
            sound &= in.String(&name);
            // The request names variables and functions by text; they are resolved here to this
            // run's ids and written into the code. Each listed offset is that of an instruction,
            // and the word patched is the one 4 bytes after it.
            const uint32_t variable = static_cast<uint32_t>(Code_Variable_Find(name.c_str()));
            for (uint32_t m = in.Count(4); m > 0; --m)
                sound &= PatchWord(code, int64_t(in.U32()) + 4, KeepTopBits, variable);
        }
        for (uint32_t b = in.Count(8); b > 0; --b) {
            std::string name;
            sound &= in.String(&name);
            int function = -1;
            // An unknown function spoils the watch, yet its offsets are still read below to keep
            // the reader in step.
            if (!Code_Function_Find(name.c_str(), &function)) sound = false;
            for (uint32_t m = in.Count(4); m > 0; --m)
                sound &= PatchWord(code, int64_t(in.U32()) + 4, Replace, static_cast<uint32_t>(function));
        }
        std::vector<std::string> strings;
        for (uint32_t c = in.Count(4); c > 0; --c) {
            strings.emplace_back();
            sound &= in.String(&strings.back());
        }
        for (uint32_t d = in.Count(4); d > 0; --d) {
            // Unlike the lists above, these offsets point at the operand itself, so the
            // instruction word is at o - 4. The operand must already be an index into the watch's
            // own strings, and an offset below 4 is refused by PatchWord.
            const int64_t o = in.U32();
            uint32_t index = Missing;
            if (o >= 0 && o + 4 <= static_cast<int64_t>(code.size())) std::memcpy(&index, code.data() + o, 4);
            sound &= index < strings.size() && PatchWord(code, o - 4, Replace, 0xC0070000u);
        }
        VM_DebugWriteU32(out, id);
        int32_t offset = 0;
        const char* what = nullptr;
        VMCheckNames names{IFFWad_StringCount(), VM_FunctionExists, VM_VariableExists, true};
        // The code is checked after patching, so the check sees the ids that will really run. The
        // budget reaches exactly 0 and not less, since a run is given at most what is left and
        // reports no more than it was given.
        if (!sound || code.empty() || budget == 0 ||
            !VM_CheckCode(code.data(), static_cast<int32_t>(code.size()), names, &offset, &what)) {
            WriteUnable(out);
            continue;
        }
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0);
        // The previous evaluation left the current frame null.
        VM_CurrentFrame = saved;
        int64_t used = 0;
        const bool evaluated =
            EvaluateWatchCode(code, strings, &result, saved, std::min(budget, WatchInstructionLimit), &used);
        budget -= used;
        if (evaluated) VM_DebugWriteValue(out, &result);
        else WriteUnable(out);
        ScriptValue_Free(&result);
    }
    // The paused game goes on with this frame, whatever the watches did.
    VM_CurrentFrame = saved;
}

// ---- Command 11 ---------------------------------------------------------------

// Arrays are named by their address: only one that is reachable from the game's
// variables now is read.
struct ArraySearch {
    // The address from the request, only ever compared with live pointers and never followed.
    uint64_t key;
    std::unordered_set<const ScriptArray*> seen;
    const ScriptArray* found = nullptr;

    bool Value(const ScriptValue& v) {
        if (ScriptValue_Kind(v) != VALUE_ARRAY || !v.arr) return false;
        const ScriptArray* array = v.arr;
        if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array)) == key) {
            found = array;
            return true;
        }
        // Arrays can hold each other or themselves; visiting each one once ends the recursion and
        // saves walking shared arrays again.
        if (!seen.insert(array).second) return false;
        for (int32_t r = 0; r < array->rows && array->rowsTable; ++r)
            for (int32_t c = 0; c < array->rowsTable[r].length; ++c)
                if (Value(array->rowsTable[r].values[c])) return true;
        return false;
    }
    bool List(const CVariableList* list) {
        if (!list) return false;
        for (const VariableNode* node = list->chain; node; node = node->nextAll)
            if (Value(node->value)) return true;
        return false;
    }
    bool List(const VMLocals* locals) {
        bool found = false;
        // ForEach offers no early end, so once something is found the remaining locals are skipped
        // by the short circuit.
        if (locals) locals->ForEach([&](int32_t, const ScriptValue* v) { found = found || Value(*v); });
        return found;
    }
    bool Run() {
        if (List(g_GlobalVariables)) return true;
        for (int32_t i = 0; g_GlobalSlots && i < g_GlobalSlotCount; ++i)
            if (Value(g_GlobalSlots[i])) return true;
        for (int i = 0; i < ArgumentRegistersInUse; ++i)
            if (Value(ArgumentRegisters[i])) return true;
        if (const VMFrame* frame = VM_CurrentFrame) {
            // Settled first so that the walk over the frame's locals sees their current values.
            VM_SettleLocals(frame);
            if (List(frame->locals)) return true;
            const VMCallFrame* call = frame->callFrame;
            // Goes outward through the callers, looking at the locals of each and at the argument
            // registers saved for it. The depth bounds the walk and the register count bounds the
            // inner loop.
            for (int32_t d = 0; call && d < frame->callDepth; ++d) {
                if (List(call->locals)) return true;
                for (int32_t i = 0; i < call->savedRegisters && i < ArgumentRegisterCount; ++i)
                    if (Value(call->callerRegisters[i])) return true;
                call = VM_CallerFrame(frame, call);
            }
        }
        InstanceIdHashIterator it{0, nullptr};
        while (CObjectInstance* instance = InstanceIdHash_Next(&it))
            if (List(instance->variables)) return true;
        return false;
    }
};

const ScriptArray* FindLiveArray(uint64_t key) {
    if (key == 0) return nullptr;
    ArraySearch search;
    search.key = key;
    return search.Run() ? search.found : nullptr;
}

void Arrays(RequestReader& in, IBuffer* out) {
    uint32_t n = in.Count(12);
    VM_DebugWriteU32(out, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t key = in.U64();
        int32_t start = static_cast<int32_t>(in.U32());
        VM_DebugWriteU64(out, key);
        const ScriptArray* array = FindLiveArray(key);
        if (!array) {
            VM_DebugWriteU32(out, Missing);
            continue;
        }
        const int32_t rows = array->rowsTable ? array->rows : 0;
        int32_t k;
        // A negative start asks for the whole array if it is small: 10 rows or fewer are all sent,
        // while a larger array gives only its row count and no rows.
        if (start < 0) {
            start = 0;
            k = rows <= ArrayRowWindow ? rows : 0;
        } else {
            // With 25 rows, start 20 leaves 5 and sends 5, start 3 leaves 22 and sends 10, and
            // start 30 leaves -5 and sends none.
            int64_t left = int64_t(rows) - start;
            k = static_cast<int32_t>(left < 0 ? 0 : left > ArrayRowWindow ? ArrayRowWindow : left);
        }
        VM_DebugWriteU32(out, static_cast<uint32_t>(rows));
        VM_DebugWriteU32(out, static_cast<uint32_t>(start));
        VM_DebugWriteU32(out, static_cast<uint32_t>(k));
        for (int32_t r = start; r < start + k; ++r) {
            const ScriptArrayRow& row = array->rowsTable[r];
            VM_DebugWriteU32(out, static_cast<uint32_t>(row.length > 0 ? row.length : 0));
            for (int32_t c = 0; c < row.length; ++c) VM_DebugWriteValue(out, &row.values[c]);
        }
    }
}

// ---- Command 12 ---------------------------------------------------------------

void DataStructures(RequestReader& in, IBuffer* out) {
    uint32_t n = in.Count(12);
    VM_DebugWriteU32(out, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = in.U32();
        const int32_t id = static_cast<int32_t>(in.U32());
        const int32_t start = static_cast<int32_t>(in.U32());
        VM_DebugWriteU32(out, kind);
        VM_DebugWriteU32(out, static_cast<uint32_t>(id));
        // Only the echoed start is raised to 0; the writers below get the value as it came. An
        // unknown kind gets these three words and nothing more.
        VM_DebugWriteU32(out, static_cast<uint32_t>(start < 0 ? 0 : start));
        switch (kind) {
        case 0: VM_DebugWriteList(out, id, start); break;
        case 1: GetDSMap(out, id, start); break;
        case 2: VM_DebugWriteStack(out, id, start); break;
        case 3: VM_DebugWriteQueue(out, id, start); break;
        case 4: VM_DebugWritePriority(out, id, start); break;
        case 5: VM_DebugWriteGrid(out, id, start); break;
        default: break;
        }
    }
}

// ---- Command 15 ---------------------------------------------------------------

void Buffers(RequestReader& in, IBuffer* out) {
    uint32_t n = in.Count(8);
    VM_DebugWriteU32(out, n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = static_cast<int32_t>(in.U32());
        const uint32_t page = in.U32();
        VM_DebugWriteU32(out, static_cast<uint32_t>(id));
        IBuffer* buffer = Buffer_Get(id);
        // The reply cannot be shown in itself, as it would be read while it is being written.
        if (!buffer || buffer == out) {
            VM_DebugWriteU32(out, Missing);
            continue;
        }
        const int64_t size = buffer->GetSize();
        // The page's offset in 64 bits: a page past the buffer goes to its last page.
        int64_t offset = int64_t(page) * PageSize;
        // With a size of 2500, page 5 would start at 5120, so the offset becomes 2499 / 1024 *
        // 1024 = 2048 and the last 452 bytes are sent. An empty buffer gives offset 0 and count 0.
        if (offset >= size) offset = size > 0 ? (size - 1) / PageSize * PageSize : 0;
        int64_t count = size - offset;
        if (count > PageSize) count = PageSize;
        if (count < 0) count = 0;
        VM_DebugWriteU32(out, static_cast<uint32_t>(size));
        VM_DebugWriteU32(out, static_cast<uint32_t>(buffer->GetKind()));
        VM_DebugWriteU32(out, static_cast<uint32_t>(buffer->GetAlignment()));
        VM_DebugWriteU32(out, static_cast<uint32_t>(buffer->GetPosition()));
        VM_DebugWriteU32(out, static_cast<uint32_t>(offset));
        VM_DebugWriteU32(out, static_cast<uint32_t>(count));
        if (count > 0) out->WriteRaw(buffer->GetData() + offset, 1, static_cast<int>(count));
    }
}

// ---- Command 16 ---------------------------------------------------------------

void SetValue(RequestReader& in, IBuffer* out) {
    const uint32_t kind = in.U32();
    const int32_t id = static_cast<int32_t>(in.U32());
    const int32_t index = static_cast<int32_t>(in.U32());
    const int32_t second = static_cast<int32_t>(in.U32());
    const uint32_t valueKind = in.U32();
    ScriptValue value;
    value.reserved = 0;
    bool sound = true;
    if (valueKind == VALUE_STRING) {
        std::string text;
        sound = in.String(&text);
        // The value is initialised even when the text could not be read, so that it can be freed
        // below on every path.
        ScriptValue_InitString(&value, text.c_str());
    } else {
        ScriptValue_InitReal(&value, in.F64());
    }
    bool set = false;
    if (sound) {
        switch (kind) {
        case 0: set = VM_DebugSetListValue(id, index, &value); break;
        case 1: set = VM_DebugSetMapValue(id, index, &value); break;
        case 2: set = VM_DebugSetStackValue(id, index, &value); break;
        case 3: set = VM_DebugSetQueueValue(id, index, &value); break;
        case 4: set = VM_DebugSetPriorityValue(id, index, &value); break;
        case 5: set = VM_DebugSetGridValue(id, index, second, &value); break;
        default: break;
        }
    }
    ScriptValue_Free(&value);
    VM_DebugWriteU32(out, set ? 1 : 0);
}

// ---- Command 17 ---------------------------------------------------------------

void Textures(RequestReader& in, IBuffer* out) {
    uint32_t n = in.Count(8);
    VM_DebugWriteU32(out, n);
    bool flushed = false;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = static_cast<int32_t>(in.U32());
        const uint32_t isTexture = in.U32();
        // For a surface id the slot is looked up and the surface is echoed; for a texture id the
        // surface stays -1. A surface that is not found gives slot -1, which the test below turns
        // into the missing marker.
        int32_t slot = id, surface = -1;
        if (isTexture == 0) {
            Surface* found = Surface_Find(id);
            slot = found ? found->texture : -1;
            surface = id;
        }
        TextureEntry* entry = slot >= 0 && GR_Texture_Exists(slot) ? GR_Texture_Get(slot) : nullptr;
        if (!entry || !entry->texture || entry->width <= 0 || entry->height <= 0) {
            VM_DebugWriteU32(out, Missing);
            continue;
        }
        // Draws still waiting in the batch must reach the textures before their pixels are read.
        // Once per request is enough, and a request without a usable texture does not flush at
        // all.
        if (!flushed) {
            GraphicsFlush();
            flushed = true;
        }
        const int32_t w = entry->width, h = entry->height;
        uint32_t* pixels = Graphics::ReadTexturePixels(entry->texture, 0, 0, w, h);
        VM_DebugWriteU32(out, static_cast<uint32_t>(slot));
        VM_DebugWriteU32(out, static_cast<uint32_t>(surface));
        VM_DebugWriteU32(out, static_cast<uint32_t>(w));
        VM_DebugWriteU32(out, static_cast<uint32_t>(h));
        VM_DebugWriteU32(out, static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4u);
        if (pixels) {
            out->WriteRaw(pixels, 4, w * h);
            MemMgr_Free(pixels);
        } else {
            // The byte count has already been written, so a failed read is filled with that many
            // zero bytes; leaving them out would shift everything after them.
            std::vector<uint32_t> blank(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
            out->WriteRaw(blank.data(), 4, w * h);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void Debug_BeginReply(IBuffer* reply, uint32_t command) {
    // Starts again at the front of the reused buffer with three words: the magic, a length of 0 to
    // be filled in by Debug_SendReply, and the command.
    reply->Seek(0, 0);
    VM_DebugWriteU32(reply, DEBUG_REQUEST_MAGIC);
    VM_DebugWriteU32(reply, 0);
    VM_DebugWriteU32(reply, command);
}

// The write position is the length of the whole message, header included, and goes into the second
// word, at byte 4. The position must therefore still be at the end of the reply. Returns -1
// without a socket.
int Debug_SendReply(zrSocket* socket, IBuffer* reply) {
    const int32_t length = reply->GetPosition();
    const uint32_t word = static_cast<uint32_t>(length);
    std::memcpy(reply->GetData() + 4, &word, 4);
    return socket ? socket->Send(reply->GetData(), length) : -1;
}

void Debug_SendProfileUpdate(zrSocket* socket, IBuffer* reply, uint32_t echo, uint32_t flags) {
    if (!reply) return;
    Debug_BeginReply(reply, 1);
    VM_DebugWriteU32(reply, Debug_LinkPaused() ? 1 : 0);
    VM_DebugWriteU32(reply, echo);
    VM_DebugWriteU32(reply, static_cast<uint32_t>(Debug_TakeAverageFrameRate()));
    WriteHeap(reply);
    Debug_WriteOutputText(reply);
    // Bit 0 of the flags switches profiling and bit 1 turns sleeping off. The switch comes before
    // the profile block is written, so the block already reflects the new state.
    CProfiler::SetEnabled((flags & 1) != 0);
    Run_SleepEnabled = (flags & 2) ? 0 : 1;
    CProfiler::WriteBlock(reply);
    Debug_SendReply(socket, reply);
}

void Debug_GetUpdate(zrSocket* socket, IBuffer* reply, uint32_t flags) {
    if (!reply) return;
    Debug_BeginReply(reply, 10);
    const bool paused = Debug_LinkPaused();
    VM_DebugWriteU32(reply, paused ? 1 : 0);
    WriteHeap(reply);
    // The reply says whether the game is paused before this point, since the VM state follows only
    // when it is.
    if (paused) VM_DebugWriteState(reply, flags);
    int sent = Debug_SendReply(socket, reply);
    // The report of the send is not itself sent with the next update.
    collectForDebugger = false;
    g_TraceConsole->Output("Debug_GetUpdate:sent %d bytes\n\n", sent);
    collectForDebugger = true;
}

void Debug_HandleDataRequest(uint32_t command, zrSocket* socket, IBuffer* reply, const uint8_t* request, int length) {
    if (!reply) return;
    RequestReader in(request, length);
    Debug_BeginReply(reply, command);
    switch (command) {
    case 7: Instances(in, reply); break;
    case 9: Watches(in, reply); break;
    case 11: Arrays(in, reply); break;
    case 12: DataStructures(in, reply); break;
    case 15: Buffers(in, reply); break;
    case 16: SetValue(in, reply); break;
    case 17: Textures(in, reply); break;
    // An unknown command leaves just a begun header in the buffer and sends nothing.
    default: return;
    }
    Debug_SendReply(socket, reply);
}

void Debug_SetBreakpoints(const uint8_t* request, int length) {
    RequestReader in(request, length);
    // Each item is an 8-byte address and a 4-byte flag, where nonzero adds the breakpoint and 0
    // removes it.
    uint32_t n = in.Count(12);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t key = in.U64();
        const uint32_t set = in.U32();
        // Only the address of an instruction of loaded code is ever written: the
        // table refuses every other key, and a removal only matches its entries.
        auto* address = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(key));
        if (set) VM_AddBreakpoint(address);
        else VM_RemoveBreakpoint(address);
    }
}
