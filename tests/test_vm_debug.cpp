// The interpreter's state as the remote debugger receives it: value, variable,
// instance and call-stack records, the update record, data-structure windows and
// setters, and the link's own texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Write.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "tests/VMFixture.h"
#include "tests/ValueHelpers.h"

namespace {

// A debugger reply buffer and a reader over what was written.
class Reply {
public:
    Reply() : buffer_(16, eBuffer_Grow, 1) {}
    // Gives the inner buffer and not the address of the Reply, so a test can pass &r straight to a
    // writer.
    IBuffer* operator&() { return &buffer_; }
    // This is the write position, so it counts the bytes written and not the room allocated.
    // Reading goes through read_ and leaves it alone.
    int32_t Size() const { return buffer_.GetPosition(); }
    uint32_t U32() {
        uint32_t v;
        Take(&v, 4);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() {
        uint64_t v;
        Take(&v, 8);
        return v;
    }
    float F32() {
        float v;
        Take(&v, 4);
        return v;
    }
    double F64() {
        double v;
        Take(&v, 8);
        return v;
    }
    // The length in front of a text counts its closing zero: "ab" has length 3 and the empty text
    // length 1. A length of 0 is therefore not a valid text here.
    std::string Text() {
        uint32_t n = U32();
        std::string s(n, '\0');
        Take(&s[0], n);
        EXPECT_EQ(s.back(), '\0');
        s.pop_back();
        return s;
    }
    // A value record of a real; the real.
    double RealRecord() {
        // The kind must be VALUE_REAL exactly, so a real with a flag bit set fails here. The
        // record takes 12 bytes, 4 for the kind and 8 for the number.
        EXPECT_EQ(U32(), static_cast<uint32_t>(VALUE_REAL));
        return F64();
    }
    // Tests end with this at 0 to show that the writer sent nothing beyond what they read.
    int32_t Left() const { return Size() - read_; }

private:
    // ASSERT_LE can only be used in a function that returns void, which is why the value goes out
    // through a pointer. Each read moves on by its own size, so a test must read the fields in the
    // order they were written.
    void Take(void* out, int n) {
        ASSERT_LE(read_ + n, Size());
        std::memcpy(out, buffer_.GetData() + read_, static_cast<size_t>(n));
        read_ += n;
    }
    Buffer_Standard buffer_;
    int32_t read_ = 0;
};

class VMDebugRecords : public VMFixture {
protected:
    // The structure tables, the collected output and the pending error are shared by the whole
    // process. They are emptied here because some tests expect exact counts and texts, which
    // leftovers of an earlier test would change. Objects 0 and 1 are there for the instances that
    // tests add.
    void SetUp() override {
        VMFixture::SetUp();
        InsertObject(0);
        InsertObject(1);
        DS_ResetTables();
        Debug_ClearOutput();
        Debug_SetPendingError(nullptr);
    }
    void TearDown() override {
        DS_ResetTables();
        VMFixture::TearDown();
    }
    // Each element equals its index, so a window that starts at 40 must begin with the value 40.
    static int32_t ListOf(int n) {
        int32_t id = DSList_Create();
        for (int i = 0; i < n; ++i) {
            ScriptValue v = Real(i);
            DSList_Get(id)->Add(&v);
        }
        return id;
    }
    static int32_t GridOf(int w, int h) {
        int32_t id = DSGrid_Create(w, h);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                // The value tells the cell: column 3, row 7 holds 307. This is unique while the
                // height stays at 100 or less, and swapped axes show up at once.
                ScriptValue v = Real(x * 100 + y);
                DSGrid_SetCell(id, x, y, &v);
            }
        return id;
    }
};

// ---------------------------------------------------------------------------
// Windows

TEST_F(VMDebugRecords, ListWindowsSendSmallListsWholeAndNeverACountBelowZero) {
    // With start -1 a list of 30 goes out whole, while one of 60 sends its size and no elements.
    // With a start given, at most 50 elements follow: 60 from 0 sends 50, and 120 from 100 sends
    // the last 20. A start at or past the end sends 0, where a plain 60 - 70 would give -10.
    struct Case {
        int size, start, sent, first;
    } cases[] = {
        {30, -1, 30, 0}, {60, -1, 0, 0},   {60, 40, 20, 40}, {120, 100, 20, 100},
        {60, 0, 50, 0},  {60, 60, 0, 0},   {60, 70, 0, 0},   {0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " start " + std::to_string(c.start));
        DS_ResetTables();
        int32_t id = ListOf(c.size);
        Reply r;
        VM_DebugWriteList(&r, id, c.start);
        // Two counts come first, the full size and then the number of elements sent, so the
        // receiver can tell a part from the whole.
        EXPECT_EQ(r.I32(), c.size);
        EXPECT_EQ(r.I32(), c.sent);
        for (int i = 0; i < c.sent; ++i) EXPECT_EQ(r.RealRecord(), c.first + i);
        EXPECT_EQ(r.Left(), 0);
    }
}

TEST_F(VMDebugRecords, AnIndexThatNamesNoStructureIsAnsweredByAllOnes) {
    int32_t freed = DSList_Create();
    DSList_Destroy(freed);
    using Writer = void (*)(IBuffer*, int32_t, int32_t);
    // The writers share one signature, so one loop covers them all. No structure of the other
    // kinds exists at this point, so the index of the freed list names nothing for them either.
    for (Writer write : {VM_DebugWriteList, VM_DebugWriteStack, VM_DebugWriteQueue, VM_DebugWritePriority, GetDSMap,
                         VM_DebugWriteGrid}) {
        for (int32_t index : {-1, freed, 7}) {
            Reply r;
            write(&r, index, -1);
            // The marker stands alone, with no sent count behind it. An existing empty list
            // differs from it by answering with two zeros.
            EXPECT_EQ(r.Size(), 4);
            EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        }
    }
}

TEST_F(VMDebugRecords, GridWindowsSendColumnsAndNeverReadPastTheGrid) {
    // A grid 20 columns wide goes out whole with start -1, one of 21 sends only its header. A
    // given start sends that single column: 3 sends column 3, and 20 the last one. A start of 21
    // or 500 lies outside the width and sends none.
    struct Case {
        int w, h, start, columns, first;
    } cases[] = {
        {20, 20, -1, 20, 0}, {21, 20, -1, 0, 0}, {21, 20, 3, 1, 3}, {21, 20, 20, 1, 20}, {21, 20, 21, 0, 0},
        {21, 20, 500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " from " + std::to_string(c.start));
        DS_ResetTables();
        int32_t id = GridOf(c.w, c.h);
        Reply r;
        VM_DebugWriteGrid(&r, id, c.start);
        EXPECT_EQ(r.I32(), c.w);
        EXPECT_EQ(r.I32(), c.h);
        EXPECT_EQ(r.I32(), c.columns);
        // Cells come column by column, each from row 0 down, so x has to be the outer loop.
        for (int x = c.first; x < c.first + c.columns; ++x)
            for (int y = 0; y < c.h; ++y) EXPECT_EQ(r.RealRecord(), x * 100 + y);
        EXPECT_EQ(r.Left(), 0);
    }
}

TEST_F(VMDebugRecords, StacksFromTheTopQueuesFromTheHeadPrioritiesWithTheirPriority) {
    int32_t stack = DSStack_Create();
    int32_t queue = DSQueue_Create();
    int32_t priority = DSPriority_Create();
    // All three get the values 0 to 4, and the priorities run from 10 to 14, so that a value
    // cannot be mistaken for its priority.
    for (int i = 0; i < 5; ++i) {
        ScriptValue v = Real(i), p = Real(10 + i);
        DSStack_Get(stack)->Push(&v);
        DSQueue_Get(queue)->Enqueue(&v);
        DSPriority_Get(priority)->Add(&v, &p);
    }
    DSQueue_Get(queue)->Dequeue();  // the head moves on: four remain

    Reply s;
    // The start counts from the top. The stack holds 4 on top, so skipping one element leaves 3,
    // 2, 1, 0, while the first count still gives all five.
    VM_DebugWriteStack(&s, stack, 1);
    EXPECT_EQ(s.I32(), 5);
    EXPECT_EQ(s.I32(), 4);
    for (double expected : {3, 2, 1, 0}) EXPECT_EQ(s.RealRecord(), expected);

    Reply q;
    VM_DebugWriteQueue(&q, queue, -1);
    EXPECT_EQ(q.I32(), 4);
    EXPECT_EQ(q.I32(), 4);
    for (double expected : {1, 2, 3, 4}) EXPECT_EQ(q.RealRecord(), expected);

    Reply p;
    VM_DebugWritePriority(&p, priority, 3);
    EXPECT_EQ(p.I32(), 5);
    EXPECT_EQ(p.I32(), 2);
    for (int i = 3; i < 5; ++i) {
        // Each element is a value record followed by its priority as a bare 8-byte number without
        // a kind word. Starting at 3 leaves the values 3 and 4 with priorities 13 and 14.
        EXPECT_EQ(p.RealRecord(), i);
        EXPECT_EQ(p.F64(), 10 + i);
    }
    EXPECT_EQ(p.Left(), 0);
}

TEST_F(VMDebugRecords, MapWindowSkipsEntriesInMapOrder) {
    int32_t id = DSMap_Create();
    CDS_Map* map = DSMap_Get(id);
    for (int i = 0; i < 4; ++i) {
        ScriptValue k = Real(i), v = Real(100 + i);
        map->Add(&k, &v);
    }
    std::vector<double> order;
    // The map need not keep the order of insertion, so the expected order is read from its own
    // nodes. The window from 1 must then skip the first node of this walk, whichever key it holds.
    for (auto* n = static_cast<DSMapNode*>(map->FindFirst()); n; n = n->next) order.push_back(n->key.real);
    Reply r;
    GetDSMap(&r, id, 1);
    EXPECT_EQ(r.I32(), 4);
    EXPECT_EQ(r.I32(), 3);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(r.RealRecord(), order[i]);
        EXPECT_EQ(r.RealRecord(), 100 + order[i]);
    }
}

TEST_F(VMDebugRecords, SettersReplaceExistingElementsOnly) {
    int32_t list = ListOf(3);
    int32_t queue = DSQueue_Create();
    int32_t grid = GridOf(2, 2);
    int32_t map = DSMap_Create();
    ScriptValue k = Real(1), one = Real(1);
    DSMap_Get(map)->Add(&k, &one);
    for (int i = 0; i < 2; ++i) DSQueue_Get(queue)->Enqueue(&one);
    ScriptValue text = Str("set");

    EXPECT_TRUE(VM_DebugSetListValue(list, 2, &text));
    EXPECT_STREQ(DSList_Get(list)->GetItem(2)->str, "set");
    // The pointers are compared, not the characters, so a setter that copied the text would fail
    // here.
    EXPECT_EQ(DSList_Get(list)->GetItem(2)->str, text.str);  // the text shared
    EXPECT_FALSE(VM_DebugSetListValue(list, 3, &text));
    EXPECT_FALSE(VM_DebugSetListValue(list, -1, &text));
    EXPECT_FALSE(VM_DebugSetQueueValue(queue, 2, &text));  // position equal to the count
    EXPECT_TRUE(VM_DebugSetQueueValue(queue, 1, &text));
    // Columns 0 and 1 exist, so x = 2 is the first one outside the grid.
    EXPECT_FALSE(VM_DebugSetGridValue(grid, 2, 0, &text));
    EXPECT_FALSE(VM_DebugSetGridValue(grid, 0, -1, &text));
    EXPECT_TRUE(VM_DebugSetGridValue(grid, 1, 1, &text));
    EXPECT_STREQ(DSGrid_Get(grid)->Cell(1, 1)->str, "set");
    // The number is an entry's place in the map and not its key. The only entry has key 1 and
    // place 0, so 1 is refused and 0 accepted.
    EXPECT_FALSE(VM_DebugSetMapValue(map, 1, &text));
    EXPECT_TRUE(VM_DebugSetMapValue(map, 0, &text));
    EXPECT_STREQ(DSMap_Get(map)->Find(&k)->value.str, "set");
    EXPECT_FALSE(VM_DebugSetStackValue(99, 0, &text));
    ScriptValue_Free(&text);
}

// ---------------------------------------------------------------------------
// Values, instances, state

TEST_F(VMDebugRecords, ValueRecordsKeepTheWholeKindWord) {
    Reply r;
    // The flag bit is part of the kind word and must reach the receiver unmasked, while the number
    // behind it is still written as a real.
    ScriptValue flagged = Of(VALUE_REAL | KIND_FLAG_MAP, 0);
    flagged.real = 2.5;
    VM_DebugWriteValue(&r, &flagged);
    ScriptValue text = Str("ab"), none = Of(VALUE_STRING, 0), wide = Int64(-2), narrow = Int32(-3),
                undefined = Undefined();
    // All records go into one buffer, so a record of the wrong width would shift every one after
    // it. A 64-bit integer takes 8 bytes after its kind, a 32-bit one takes 4, and undefined has
    // nothing after its kind.
    for (const ScriptValue* v : {&text, &none, &wide, &narrow, &undefined}) VM_DebugWriteValue(&r, v);
    EXPECT_EQ(r.U32(), VALUE_REAL | KIND_FLAG_MAP);
    EXPECT_EQ(r.F64(), 2.5);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(r.Text(), "ab");
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_STRING));
    // A string value without a text is sent as this word and not as an empty text.
    EXPECT_EQ(r.Text(), "<null>");
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(r.U64(), static_cast<uint64_t>(-2));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_INT32));
    EXPECT_EQ(r.I32(), -3);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(r.Left(), 0);
    ScriptValue_Free(&text);
}

TEST_F(VMDebugRecords, InstanceWithoutBodyOrVariablesIs260Bytes) {
    CObjectInstance* a = m_room.AddInstance(12.5f, -4, 0);
    a->SetAlarm(3, 7);
    Reply r;
    VM_DebugWriteInstance(&r, a);
    // 256 bytes of built-in state are followed by a 4-byte count of the instance's own variables,
    // which is 0 here.
    EXPECT_EQ(r.Size(), 260);
    EXPECT_EQ(r.I32(), a->id);
    EXPECT_EQ(r.I32(), 0);
    EXPECT_EQ(r.F32(), 12.5f);
    EXPECT_EQ(r.F32(), -4.0f);
    // Four words have been read, so 18 more lead to word 22. The twelve alarms follow, and those
    // not set read -1.
    for (int i = 0; i < 18; ++i) r.U32();  // to the alarms (word 22)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.I32(), i == 3 ? 7 : -1);

    // Its own variables follow the 256 bytes of built-in state.
    ScriptValue v = Real(3);
    Variable_SetById(a, Code_Variable_Find("dbg_own"), NoArrayIndex, &v);
    ASSERT_NE(a->variables, nullptr);
    Reply withVariables;
    VM_DebugWriteInstance(&withVariables, a);
    // After the 256 bytes come the variable count (4), the variable's id (4) and its real record
    // (12), 276 bytes in all.
    EXPECT_EQ(withVariables.Size(), 256 + 4 + 4 + 12);
    Reply none;
    VM_DebugWriteInstance(&none, nullptr);
    // A null instance gives a record of the same size with -4 as its id, so a reader can step over
    // it as over any other.
    EXPECT_EQ(none.Size(), 260);
    EXPECT_EQ(none.I32(), -4);
}

TEST_F(VMDebugRecords, StateWithoutAFrameBeginsWithAllOnesThenTheGlobals) {
    ScriptValue v = Real(4);
    Variable_SetGlobal(Code_Variable_Find("dbg_global"), NoArrayIndex, &v);
    Debug_AppendOutput("seen\n");
    Debug_SetPendingError("broken");
    ListOf(2);
    Reply r;
    VM_DebugWriteState(&r, 0);
    // This field holds the address of the running code when there is a frame. All ones mean that
    // none runs, and the globals follow at once without any frame data.
    EXPECT_EQ(r.U64(), ~uint64_t(0));
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.I32(), Code_Variable_Find("dbg_global"));
    EXPECT_EQ(r.RealRecord(), 4.0);
    EXPECT_EQ(r.Text(), "seen\n");
    // The list holds two elements, yet only the number of slots in each structure table is sent.
    // Five zeros follow for the other kinds.
    EXPECT_EQ(r.U32(), 1u);  // one list slot
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.U32(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.U32(), 0u);  // ids, graphics, surfaces: flags clear
    EXPECT_EQ(r.Text(), "broken");
    EXPECT_EQ(r.Left(), 0);

    // The output and the error were consumed.
    Reply again;
    VM_DebugWriteState(&again, 0);
    again.U64();
    // The comma operator runs these reads from left to right, which keeps them in the order of the
    // fields: count, id, value.
    again.U32(), again.I32(), again.RealRecord();
    EXPECT_EQ(again.Text(), "");
    EXPECT_EQ(Debug_PendingError(), nullptr);
}

TEST_F(VMDebugRecords, InstanceIdsAndGraphicsByFlag) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    CObjectInstance* b = m_room.AddInstance(0, 0, 1);
    Reply r;
    VM_DebugWriteInstanceIds(&r, true);
    VM_DebugWriteGraphics(&r, true);
    EXPECT_EQ(r.U32(), 2u);
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (int i = 0; i < 2; ++i) {
        int32_t id = r.I32();
        seen.emplace_back(id, r.I32());
    }
    // The pairs of instance id and object index are looked up and not compared by place, so the
    // test does not depend on the order in which the room lists its instances.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(a->id, 0)), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(b->id, 1)), seen.end());
    EXPECT_EQ(r.U32(), 35u);
    for (int i = 0; i < 35; ++i) r.U32();
    EXPECT_EQ(r.Left(), 0);
}

// A built-in that writes the update record while the interpreter runs.
std::vector<uint8_t> g_state;
// The frame exists only while the interpreter runs, so the record has to be written from inside a
// call. The bytes are copied to g_state because the buffer ends with this function. The result is
// set since scr_inner returns it with ret.v.
void WriteState(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    Buffer_Standard buffer(16, eBuffer_Grow, 1);
    VM_DebugWriteState(&buffer, 0);
    g_state.assign(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
    ScriptValue_InitReal(result, 0);
}

TEST_F(VMDebugRecords, StateInsideAScriptCarriesTheFrameAndItsCaller) {
    Code_Function_Add("tv_state", WriteState, 0);
    Script("scr_inner", "push.i 9\npop.v.i local.deep\ncall.i tv_state 0\nret.v");
    CObjectInstance* self = m_room.AddInstance(0, 0, 0);
    // The outer code sets its local top to 5 and passes 6 to scr_inner, which sets deep to 9
    // before it calls tv_state. The numbers 5, 6 and 9 then show which part of the record each
    // value came from.
    CCode* outer = Code("push.i 5\npop.v.i local.top\npush.i 6\nconv.i.v\ncall.i scr_inner 1\npopz.v\nret.i");
    RunCode(outer, self, nullptr);

    std::vector<uint8_t> state = g_state;
    Reply r;
    (&r)->WriteRaw(state.data(), 1, static_cast<int>(state.size()));
    uint64_t running = r.U64();
    EXPECT_NE(running, ~uint64_t(0));
    // The innermost frame comes first, so this address must be that of scr_inner. The outer code's
    // address appears further on, as the calling frame.
    EXPECT_NE(running, reinterpret_cast<uintptr_t>(outer->bytecode->data));  // the script's code
    r.U32();                         // pc
    EXPECT_EQ(r.I32(), self->id);    // self
    EXPECT_EQ(r.I32(), -4);          // no other
    EXPECT_EQ(r.U32(), 1u);          // the script's locals
    EXPECT_EQ(r.I32(), Code_Variable_Find("deep"));
    EXPECT_EQ(r.RealRecord(), 9.0);
    // The 64 words are the 256 bytes of built-in state, and the 0 after them is self's variable
    // count.
    for (int i = 0; i < 64; ++i) r.U32();  // self's record
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 1u);  // the script's one argument
    EXPECT_EQ(r.RealRecord(), 6.0);
    EXPECT_EQ(r.U32(), 1u);  // one calling frame
    EXPECT_EQ(r.U64(), reinterpret_cast<uintptr_t>(outer->bytecode->data));
    r.U32();                       // return pc
    EXPECT_EQ(r.I32(), self->id);  // caller's self
    EXPECT_EQ(r.I32(), -4);
    // A calling frame lists its arguments before its locals, while the running frame sends its
    // locals, then self's record, and its arguments last.
    EXPECT_EQ(r.U32(), 0u);  // the caller had no arguments
    EXPECT_EQ(r.U32(), 1u);  // and its local
    EXPECT_EQ(r.I32(), Code_Variable_Find("top"));
    EXPECT_EQ(r.RealRecord(), 5.0);
}

// A code's locals are numbered once: each local it names gets a slot in the
// order first met and no other variable does. A call's list reaches them by
// slot, keeps an id the numbering lacks beside them (as a watch run on a
// paused frame writes one), lists both for the debugger, and clears all.
TEST_F(VMDebugRecords, LocalsAreNumberedPerCodeAndListedWithThoseBeside) {
    CCode* code = Code("push.i 1\npop.v.i local.la\npush.v local.lb\npush.v self.ls\nadd.v.v\npop.v.v local.la\n"
                       "push.v local.la\nret.v");
    const VMLocalTable* table = VM_LocalTableOf(code->bytecode);
    ASSERT_NE(table, nullptr);
    // A second request returns the same table, so the numbering is made once and its address can
    // stand for it.
    EXPECT_EQ(VM_LocalTableOf(code->bytecode), table);
    const int32_t la = Code_Variable_Find("la"), lb = Code_Variable_Find("lb"), ls = Code_Variable_Find("ls");
    EXPECT_EQ(table->count, 2);
    // la is met first, in the pop, and lb next, so they get slots 0 and 1. ls is named through
    // self, not local, and has no slot.
    EXPECT_EQ(VM_LocalSlot(table, la), 0);
    EXPECT_EQ(VM_LocalSlot(table, lb), 1);
    EXPECT_EQ(VM_LocalSlot(table, ls), -1);

    VMLocals locals(table);
    EXPECT_EQ(locals.Find(la), nullptr);
    ScriptValue three;
    three.reserved = 0;
    ScriptValue_InitReal(&three, 3.0);
    locals.Set(lb, NoArrayIndex, &three);
    locals.Set(ls, NoArrayIndex, &three);
    // A numbered local is found in its own slot of values, while ls, which has no slot, is kept
    // elsewhere and still found by id.
    EXPECT_EQ(locals.Find(lb), &locals.values[1]);
    ASSERT_NE(locals.Find(ls), nullptr);
    EXPECT_EQ(locals.Find(ls)->real, 3.0);
    // Having a slot is not the same as being set: la owns slot 0, but Find answers null until a
    // value is stored.
    EXPECT_EQ(locals.Find(la), nullptr);
    std::vector<int32_t> listed;
    locals.ForEach([&](int32_t id, const ScriptValue*) { listed.push_back(id); });
    // The slots come first and the ids kept beside them after. Count gives 2 because it counts set
    // values, not slots: la is left out and ls is included.
    EXPECT_EQ(listed, (std::vector<int32_t>{lb, ls}));
    EXPECT_EQ(locals.Count(), 2);
    locals.Clear();
    EXPECT_EQ(locals.Count(), 0);
    EXPECT_EQ(locals.Find(lb), nullptr);
    EXPECT_EQ(locals.Find(ls), nullptr);
}

// A list is cleared at every return, over however many slots its code
// numbers: every slot, texts and reals alike, is unset after each clearing,
// whether the count is one the clearing runs straight or one past those.
TEST_F(VMDebugRecords, EveryCountOfSlotsIsClearedWhole) {
    for (int32_t count : {1, 2, 3, 5, 7, 8, 9, 12, 20}) {
        SCOPED_TRACE(count);
        // Each local is named once, in rising order, so lc0 gets slot 0, lc1 slot 1 and so on, and
        // the table's count equals the number of names.
        std::string text;
        for (int32_t slot = 0; slot < count; ++slot)
            text += "push.i 1\npop.v.i local.lc" + std::to_string(slot) + "\n";
        CCode* code = Code(text + "push.i 0\nconv.i.v\nret.v");
        const VMLocalTable* table = VM_LocalTableOf(code->bytecode);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->count, count);
        VMLocals locals(table);
        // The second round fills the list again after a clearing, which shows that cleared slots
        // can be used anew.
        for (int round = 0; round < 2; ++round) {
            for (int32_t slot = 0; slot < count; ++slot) {
                // Odd slots hold texts and even ones reals, so each clearing of more than one slot
                // meets both a value that owns something and one that does not.
                ScriptValue v = slot % 2 ? Str("held") : Real(slot);
                locals.Set(table->ids[slot], NoArrayIndex, &v);
                ScriptValue_Free(&v);
            }
            ASSERT_EQ(locals.Count(), count);
            locals.Clear();
            EXPECT_EQ(locals.Count(), 0);
            // The slots are read directly because Count alone would not show which slot kept a
            // stale kind.
            for (int32_t slot = 0; slot < count; ++slot)
                EXPECT_EQ(locals.values[slot].kind, VALUE_UNSET) << "slot " << slot << " round " << round;
        }
    }
}

// A call's list is bound again only to a numbering at another address, so
// one freed with its code must leave no list bound to it: a numbering made
// later at its address would find the list sized and mapped for the old one
// (a program of more locals then wrote past the list's slots).
TEST_F(VMDebugRecords, ListsBoundToAFreedNumberingForgetIt) {
    CCode* code = Code("push.i 1\npop.v.i local.la\npush.i 2\npop.v.i local.lb\npush.v local.la\nret.v");
    const VMLocalTable* table = VM_LocalTableOf(code->bytecode);
    ASSERT_NE(table, nullptr);
    ScriptValue result = RunCode(code);
    EXPECT_EQ(result.real, 1.0);
    // Goes through every depth up to the capacity and skips those with no list yet. Only the
    // pointer to the numbering is compared, so it may be asked about one that has been freed.
    auto boundTo = [](const VMLocalTable* numbering) {
        int lists = 0;
        for (int32_t depth = 0; depth < VM_Locals.capacity; ++depth)
            if (VM_Locals.lists[depth] && VM_Locals.lists[depth]->table == numbering) ++lists;
        return lists;
    };
    ASSERT_EQ(boundTo(table), 1) << "the run's list keeps its numbering for the next call";

    // The code leaves the fixture's list before it is deleted, so that no dangling pointer stays
    // there.
    m_codes.erase(std::find(m_codes.begin(), m_codes.end(), code));
    delete code;
    EXPECT_EQ(boundTo(table), 0);  // compares addresses only
    // The list serves the next code's numbering from scratch.
    ScriptValue next = Run("push.i 5\npop.v.i local.la\npush.i 6\npop.v.i local.lb\npush.i 7\npop.v.i local.ls\n"
                           "push.v local.ls\nret.v");
    // This code has three locals where the freed one had two. The result comes from the third,
    // slot 2, which a list still sized for two would not have.
    EXPECT_EQ(next.real, 7.0);
}

TEST(DebugWrite, TextsOutputAndSurfaces) {
    Buffer_Standard buffer(16, eBuffer_Grow, 1);
    Debug_ClearOutput();
    Debug_WriteString(&buffer, "abc");
    Debug_WriteString(&buffer, nullptr);
    Debug_WriteOutputText(&buffer);  // nothing collected: the empty string
    Debug_WriteSurfaces(&buffer, false);
    const uint8_t expected[] = {4, 0, 0, 0, 'a', 'b', 'c', 0, 7, 0, 0, 0, '<', 'n', 'u', 'l', 'l', '>', 0,
                                1, 0, 0, 0, 0,   0,   0,   0, 0};
    // The size is asserted first, so memcmp compares the same number of bytes on both sides. The
    // 28 bytes are 8 for abc, 11 for the null text, 5 for the empty output and 4 for the zero word
    // of the surfaces.
    ASSERT_EQ(buffer.GetPosition(), static_cast<int32_t>(sizeof expected));
    EXPECT_EQ(std::memcmp(buffer.GetData(), expected, sizeof expected), 0);
}

}  // namespace
