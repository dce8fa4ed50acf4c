/*
 * Exercises the table of timelines: adding, naming and deleting lines, ordering and running
 * moments, and loading lines from a TMLN chunk built in memory. Native stubs are installed through
 * one entry table, and a moment reaches them either as a script, by way of that script's
 * codeIndex, or as an event loaded with a code index. Most stubs append to g_runs, which the tests
 * read to learn what ran, with which instances and under which event globals. The fixture resets
 * this shared state, and it binds the scripts to their entries before it calls Script_Prepare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/timeline/TimeLine_Main.h"
#include "System/Dialog/Dialog.h"
#include "tests/ByteHelpers.h"
#include "tests/ContainerBytes.h"
#include "tests/ValueHelpers.h"

namespace {

// Made-up addresses that are only passed along and compared. Nothing here reads through them, so a
// stub must not dereference its self or other.
CObjectInstance* const SelfInstance = reinterpret_cast<CObjectInstance*>(0x1000);
CObjectInstance* const OtherInstance = reinterpret_cast<CObjectInstance*>(0x2000);

// One recorded call. The event context and argument count are copied while the stub runs, because
// the globals hold other values again by the time a test looks.
struct Run {
    int entry;
    CObjectInstance* self;
    CObjectInstance* other;
    EventContext event;
    int32_t argumentCount;
};
std::vector<Run> g_runs;

// N is the stub's own position in Entries, so Run::entry tells which table row was executed. Keep
// the two in step when rows move.
template <int N>
ScriptValue* RecordScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int, ScriptValue**) {
    g_runs.push_back({N, self, other, g_CurrentEvent, ArgumentCount});
    return result;
}
template <int N>
void RecordEvent(CObjectInstance* self, CObjectInstance* other) {
    g_runs.push_back({N, self, other, g_CurrentEvent, ArgumentCount});
}
// Moments that take away what is running them.
void DeleteOwnTimeLine(CObjectInstance*, CObjectInstance*) {
    // Records first, while the event globals still describe this moment. The 10 is a marker
    // outside the table's positions, not a row number.
    g_runs.push_back({10, nullptr, nullptr, g_CurrentEvent, 0});
    TimeLine_Delete(g_CurrentEvent.index);
}
// Removes the moment that is running, gives the line's new first moment script 0, then adds five
// moments while the caller is still inside the old one. It needs at least one other moment on the
// line, since it looks up the time at position 0 after clearing.
void ClearOwnMoment(CObjectInstance*, CObjectInstance*) {
    g_runs.push_back({11, nullptr, nullptr, g_CurrentEvent, 0});
    CTimeLine* t = TimeLine_Get(g_CurrentEvent.index);
    t->ClearMoment(g_CurrentEvent.number);
    t->SetMomentScript(t->GetMomentTime(0), 0);
    t->AddMomentScript(1, 0);  // the arrays may move under the running moment
    t->AddMomentScript(2, 0);
    t->AddMomentScript(3, 0);
    t->AddMomentScript(4, 0);
    t->AddMomentScript(5, 0);
}
// Adds nothing to g_runs, so a test has to judge it by whether the timeline still exists.
ScriptValue* DeleteOwnTimeLineScript(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    TimeLine_Delete(g_CurrentEvent.index);
    return result;
}

// Positions matter: the fixture binds scripts to rows 0, 1 and 6, and the chunk tests name rows 2
// to 5 as event code. Script rows fill the third field and event rows the second.
const CompiledCodeEntry Entries[] = {
    {"vns_Script_scr_a", nullptr, RecordScript<0>},
    {"vns_Script_scr_b", nullptr, RecordScript<1>},
    {"vns_Object_tl_x_Moment_0", RecordEvent<2>, nullptr},
    {"vns_Object_tl_x_Moment_1", RecordEvent<3>, nullptr},
    {"vns_Object_tl_x_Moment_2", DeleteOwnTimeLine, nullptr},
    {"vns_Object_tl_x_Moment_3", ClearOwnMoment, nullptr},
    {"vns_Script_scr_delete", nullptr, DeleteOwnTimeLineScript},
};
// The 7 must equal the number of rows in Entries. One of the damaged chunks also uses 7 as the
// first index past the end.
const CompiledGameCode Game = {Entries, 7, nullptr, nullptr, 0, 0, nullptr, 0};

struct MomentDef {
    int32_t time;
    int32_t codeIndex;  // -2: no event entry
};
struct TimeLineDefinition {
    const char* name;  // null: empty slot
    std::vector<MomentDef> moments;
};

// Where the loader's offsets sit, for damaging them.
struct Layout {
    // Positions count from the start of the chunk's own data. In the finished container that data
    // begins at byte 16, which is why the damage functions add 16.
    size_t countWord = 0;     // chunk position of the first record's moment count
    size_t firstPair = 0;     // of its first {time, entry} pair
    size_t firstAction = 0;   // of its first action record
};

// Writes a line count, a table with one offset per line, then for each named line its strings,
// actions and entries followed by the record itself: name offset, moment count and {time, entry}
// pairs. When layout is given, it receives the positions belonging to the first named line.
ChunkData TimeLineChunk(const std::vector<TimeLineDefinition>& lines, Layout* layout = nullptr) {
    ChunkData c;
    c.Word(static_cast<uint32_t>(lines.size()));
    std::vector<size_t> slots;
    // The record offsets are not known yet, so zeros hold the places and the position of each is
    // kept for patching. A line without a name keeps its zero, which marks an empty slot.
    for (size_t i = 0; i < lines.size(); ++i) slots.push_back(c.Word(0));
    bool first = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].name) continue;
        const auto& moments = lines[i].moments;
        uint32_t name = c.Text(lines[i].name);
        // Event entries and action records first, then the record.
        std::vector<uint32_t> entries;
        for (const MomentDef& m : moments) {
            // A zero entry offset stands for a moment that has a time but no event.
            if (m.codeIndex == -2) {
                entries.push_back(0);
                continue;
            }
            uint32_t action = c.Here();
            // Here() counts from ChunkData::Start, while Layout wants a plain chunk position,
            // hence the subtraction. The firstAction test keeps later moments from overwriting the
            // first one.
            if (first && layout && !layout->firstAction) layout->firstAction = action - ChunkData::Start;
            // An action record is 16 words with the code index in word 8, that is at byte 32. The
            // code index damage relies on that same 32.
            for (int w = 0; w < 16; ++w) c.Word(w == 8 ? static_cast<uint32_t>(m.codeIndex) : 0);
            entries.push_back(c.Here());
            c.Word(1);
            c.Word(action);
        }
        c.Patch(slots[i], c.Here());
        c.Word(name);
        // Word returns the position it wrote to, so the first pair starts 4 bytes later and the
        // name offset sits 4 bytes earlier.
        size_t count = c.Word(static_cast<uint32_t>(moments.size()));
        if (first && layout) {
            layout->countWord = count;
            layout->firstPair = count + 4;
        }
        for (size_t k = 0; k < moments.size(); ++k) {
            c.Word(static_cast<uint32_t>(moments[k].time));
            c.Word(entries[k]);
        }
        // Reached only for named lines, so leading empty slots do not use up the first record.
        first = false;
    }
    return c;
}

class TimeLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dialog_SetUnattended(true);
        Code_InstallCompiledCode(&Game);
        g_runs.clear();
        RoomRequest = ROOM_REQUEST_NONE;
        // Type 3, index 7 and number 2 are values that no timeline moment here sets together, so a
        // test can see whether running a moment put the old context back.
        g_CurrentEvent = EventContext{3, 7, 2, 0, nullptr, false};
        TimeLine_Clear();
        Script_Clear();
        // After Script_Clear the scripts get indices 0, 1 and 2 in this order. The bindings below
        // and the script numbers in the tests depend on it.
        for (const char* name : {"scr_a", "scr_b", "scr_delete"}) Script_Add(name);
        // Bind the added scripts to their native entries as the loader would.
        Script_Get(0)->codeIndex = 0;
        Script_Get(1)->codeIndex = 1;
        Script_Get(2)->codeIndex = 6;
        ASSERT_TRUE(Script_Prepare());
    }
    void TearDown() override {
        TimeLine_Clear();
        Script_Clear();
        IFFWad_Free();
        Code_InstallCompiledCode(nullptr);
        RoomRequest = ROOM_REQUEST_NONE;
        Code_Error_Reset();
    }
    bool Load(const std::vector<TimeLineDefinition>& lines) {
        // The bytes are held in a member so that they stay in place for the rest of the test, not
        // just for the dispatch.
        m_data = TimeLineChunk(lines).Container("TMLN");
        return Dispatch(m_data);
    }
    static std::vector<int32_t> Times(const CTimeLine* t) {
        std::vector<int32_t> out;
        for (int i = 0; i < t->GetMomentCount(); ++i) out.push_back(t->GetMomentTime(i));
        return out;
    }
    Bytes m_data;
};

TEST_F(TimeLineTest, AddGivesConsecutiveIndicesAndNames) {
    int a = TimeLine_Add();
    int b = TimeLine_Add();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_STREQ(TimeLine_Name(0), "__newtimeline0");
    EXPECT_STREQ(TimeLine_Name(1), "__newtimeline1");
    EXPECT_EQ(TimeLine_Find("__newtimeline1"), 1);
    // Same name in different case: lookup is case sensitive.
    EXPECT_EQ(TimeLine_Find("__NewTimeline1"), -1);
    EXPECT_EQ(TimeLine_Count(), 2);
    EXPECT_STREQ(TimeLine_Name(2), "<undefined>");
    EXPECT_EQ(TimeLine_Get(2), nullptr);
    EXPECT_EQ(TimeLine_Get(-1), nullptr);
}

TEST_F(TimeLineTest, MomentsInsertInOrder) {
    struct Case {
        std::vector<int32_t> adds;
        std::vector<int32_t> times;
    } cases[] = {
        {{10, 20, 15}, {10, 15, 20}},
        {{20, 10}, {10, 20}},
        {{5, 5, 5}, {5}},
        {{30, 10, 20, 0, -4, 25}, {-4, 0, 10, 20, 25, 30}},
    };
    // A new timeline for each case, so no moments carry over. Adding 10, 20, 15 must give 10, 15,
    // 20, and three adds at 5 must leave a single moment.
    for (const Case& c : cases) {
        CTimeLine t;
        for (int32_t time : c.adds) t.AddMomentScript(time, 1);
        EXPECT_EQ(Times(&t), c.times);
    }
}

TEST_F(TimeLineTest, AddAtAnExistingTimeKeepsTheMomentAndSetReplacesItsScript) {
    int index = TimeLine_Add();
    CTimeLine* t = TimeLine_Get(index);
    t->AddMomentScript(10, 0);
    t->AddMomentScript(10, 1);  // nothing: the moment exists
    // GetMomentScript takes a position, while AddMomentScript and SetMomentScript take a time.
    // Position 0 here is the moment at time 10.
    EXPECT_EQ(t->GetMomentScript(0), 0);
    // What timeline_moment_add_script does for an existing time:
    if (t->FindMoment(10) == -1) t->AddMomentScript(10, 1);
    else t->SetMomentScript(10, 1);
    EXPECT_EQ(t->GetMomentCount(), 1);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index, 0);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].entry, 1);
}

TEST_F(TimeLineTest, FindAndPositionLookups) {
    CTimeLine t;
    // On an empty line the forward search answers the moment count, here 0, and the backward
    // search answers -1. Both mean that nothing was found.
    EXPECT_EQ(t.FirstMomentAtOrAfter(3), 0);
    EXPECT_EQ(t.LastMomentAtOrBefore(3), -1);
    EXPECT_EQ(t.FindMoment(0), -1);
    t.AddMomentScript(10, 0);
    t.AddMomentScript(20, 0);
    struct Case {
        double x;
        int first, last;
    } cases[] = {{25, 2, 1}, {5, 0, -1}, {10, 0, 0}, {10.5, 1, 0}, {20, 1, 1}, {19.99, 1, 0}, {-1e9, 0, -1}};
    // With moments at 10 and 20, x = 10.5 gives position 1 going forward and 0 going back, while x
    // = 10 gives 0 both ways. For 25 the forward answer is 2, one past the last position.
    // Positions are fractional inputs, so 19.99 must not round up to 20.
    for (const Case& c : cases) {
        EXPECT_EQ(t.FirstMomentAtOrAfter(c.x), c.first) << c.x;
        EXPECT_EQ(t.LastMomentAtOrBefore(c.x), c.last) << c.x;
    }
    EXPECT_EQ(t.FindMoment(20), 1);
    EXPECT_EQ(t.FindMoment(15), -1);
    // A position out of range reads as time 0, which looks the same as a real moment at 0. Callers
    // have to check the count.
    EXPECT_EQ(t.GetMomentTime(2), 0);
    EXPECT_EQ(t.GetMomentTime(-1), 0);
    EXPECT_EQ(t.GetMomentEvent(2), nullptr);
}

TEST_F(TimeLineTest, ClearMomentRemovesOnlyThatMoment) {
    CTimeLine t;
    // Script numbers 1 to 4 follow the times, so a shift that moved times but not entries would
    // show. They are stored here and not run.
    for (int32_t time : {10, 20, 30, 40}) t.AddMomentScript(time, time / 10);
    t.ClearMoment(25);  // no such moment
    EXPECT_EQ(Times(&t), (std::vector<int32_t>{10, 20, 30, 40}));
    t.ClearMoment(20);
    EXPECT_EQ(Times(&t), (std::vector<int32_t>{10, 30, 40}));
    EXPECT_EQ(t.GetMomentScript(1), 3);  // every remaining moment keeps its own entry
    EXPECT_EQ(t.GetMomentScript(2), 4);
    t.ClearMoment(40);
    EXPECT_EQ(Times(&t), (std::vector<int32_t>{10, 30}));
    t.Clear();
    EXPECT_EQ(t.GetMomentCount(), 0);
    t.AddMomentScript(5, 0);
    EXPECT_EQ(Times(&t), (std::vector<int32_t>{5}));
}

TEST_F(TimeLineTest, MomentRunsWithTheTimeLineEventGlobals) {
    // The extra line gives the tested one index 1, so a context that left the index at 0 would be
    // noticed.
    TimeLine_Add();
    int index = TimeLine_Add();
    CTimeLine* t = TimeLine_Get(index);
    t->AddMomentScript(12, 1);
    // A nonzero count shows both halves of the rule: the moment sees 0 arguments, and the 5 is
    // back afterwards.
    ArgumentCount = 5;
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index, 0);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].self, SelfInstance);
    EXPECT_EQ(g_runs[0].other, OtherInstance);
    EXPECT_EQ(g_runs[0].event.type, 100000);
    EXPECT_EQ(g_runs[0].event.number, 12);
    EXPECT_EQ(g_runs[0].event.index, index);
    EXPECT_EQ(g_runs[0].argumentCount, 0);
    EXPECT_EQ(g_CurrentEvent.type, 3);
    EXPECT_EQ(g_CurrentEvent.index, 7);
    EXPECT_EQ(g_CurrentEvent.number, 2);
    EXPECT_EQ(ArgumentCount, 5);
}

TEST_F(TimeLineTest, NothingRunsForPendingRoomChangeMissingLineOrMoment) {
    int index = TimeLine_Add();
    TimeLine_Get(index)->AddMomentScript(1, 0);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index, 1);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index, -1);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index + 1, 0);
    // Set last, with a line and moment that do exist, so the pending room change is the only thing
    // that can stop this call.
    RoomRequest = 3;
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index, 0);
    EXPECT_TRUE(g_runs.empty());
}

TEST_F(TimeLineTest, DeleteLeavesOtherIndicesInPlace) {
    for (int i = 0; i < 3; ++i) TimeLine_Add();
    // Deleting leaves a hole. The count stays 3, index 2 keeps its line, and the next add takes 3
    // instead of filling slot 1.
    EXPECT_TRUE(TimeLine_Delete(1));
    EXPECT_FALSE(TimeLine_Delete(1));
    EXPECT_FALSE(TimeLine_Delete(-1));
    EXPECT_FALSE(TimeLine_Delete(3));
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_STREQ(TimeLine_Name(1), "<undefined>");
    EXPECT_EQ(TimeLine_Find("__newtimeline1"), -1);
    EXPECT_EQ(TimeLine_Find("__newtimeline2"), 2);
    EXPECT_TRUE(TimeLine_Exists(2));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_Add(), 3);
    EXPECT_TRUE(TimeLine_Delete(3));  // the last slot too
    EXPECT_TRUE(TimeLine_Exists(2));
}

TEST_F(TimeLineTest, ScriptMomentDeletingItsOwnTimeLine) {
    int index = TimeLine_Add();
    // Script 2 is scr_delete, which removes the line named by the current event. The context must
    // still be restored once the line is gone.
    TimeLine_Get(index)->AddMomentScript(1, 2);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, index, 0);
    EXPECT_FALSE(TimeLine_Exists(index));
    EXPECT_EQ(g_CurrentEvent.type, 3);
}

TEST_F(TimeLineTest, LoadsMomentsAndRunsTheirEvents) {
    // Moments at 0 and 30 point to rows 2 and 3, and the one at 45 has no event. The nameless
    // second line still takes index 1, so tl_y lands at 2.
    ASSERT_TRUE(Load({{"tl_x", {{0, 2}, {30, 3}, {45, -2}}}, {nullptr, {}}, {"tl_y", {}}}));
    ASSERT_TRUE(TimeLine_Prepare());
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_Find("tl_x"), 0);
    EXPECT_EQ(TimeLine_Find("tl_y"), 2);
    EXPECT_FALSE(TimeLine_Exists(1));
    CTimeLine* t = TimeLine_Get(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{0, 30, 45}));
    ASSERT_NE(t->GetMomentEvent(1), nullptr);
    EXPECT_EQ(t->GetMomentEvent(2), nullptr);
    EXPECT_EQ(TimeLine_Get(2)->GetMomentCount(), 0);

    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, 0, 1);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, 0, 2);  // no entry
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].entry, 3);
    EXPECT_EQ(g_runs[0].self, SelfInstance);
    EXPECT_EQ(g_runs[0].event.type, 100000);
    EXPECT_EQ(g_runs[0].event.number, 30);
}

TEST_F(TimeLineTest, EventMomentDeletingItsOwnTimeLine) {
    // Row 4 deletes the running line and records the call. The later moment at 6 and the other
    // line use the plain recorder, so running tl_y next shows that its data survived.
    ASSERT_TRUE(Load({{"tl_x", {{5, 4}, {6, 2}}}, {"tl_y", {{1, 2}}}}));
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, 0, 0);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].event.number, 5);
    EXPECT_FALSE(TimeLine_Exists(0));
    EXPECT_EQ(TimeLine_Find("tl_y"), 1);
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, 1, 0);
    EXPECT_EQ(g_runs.size(), 2u);
}

TEST_F(TimeLineTest, EventMomentClearingItselfAndGrowingTheLine) {
    // The moment at 7 runs row 5, ClearOwnMoment. Clearing 7 leaves 9 at position 0, which then
    // gets script 0, and the adds at 1 to 5 go in before it, giving 1, 2, 3, 4, 5, 9.
    ASSERT_TRUE(Load({{"tl_x", {{7, 5}, {9, 2}}}}));
    TimeLine_ExecuteMoment(SelfInstance, OtherInstance, 0, 0);
    CTimeLine* t = TimeLine_Get(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{1, 2, 3, 4, 5, 9}));
    EXPECT_EQ(t->GetMomentScript(5), 0);  // the event at 9 was replaced by the script
    EXPECT_EQ(t->FindMoment(7), -1);
}

struct DamageCase {
    const char* what;
    void (*damage)(Bytes& data, const Layout& layout);
};

// Byte 16 is the line count and byte 20 the first record offset; the other positions come from
// Layout. For the order case, the first time becomes 100 while the second stays 20.
const DamageCase Damages[] = {
    {"table count past the chunk", [](Bytes& d, const Layout&) { PutWord(d, 16, 999); }},
    {"record outside the data", [](Bytes& d, const Layout&) { PutWord(d, 20, 0xFFFFFFF0u); }},
    {"moment count past the data", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.countWord, 0x10000000u); }},
    {"times out of order", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.firstPair, 100); }},
    {"entry outside the data", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.firstPair + 4, 0xFFFFFF00u); }},
    {"entry offset below 4", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.firstPair + 4, 2); }},
    {"code index past the table", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.firstAction + 32, 7); }},
    {"name text outside the data", [](Bytes& d, const Layout& l) { PutWord(d, 16 + l.countWord - 4, 0xFFFF0000u); }},
};

TEST_F(TimeLineTest, DamagedChunkIsRefusedAndNothingKept) {
    for (const DamageCase& c : Damages) {
        SCOPED_TRACE(c.what);
        // Chunk and layout are rebuilt for every case, so each refusal comes from one damage
        // alone.
        Layout layout;
        m_data = TimeLineChunk({{"tl_x", {{10, 2}, {20, 3}}}}, &layout).Container("TMLN");
        c.damage(m_data, layout);
        ExpectDispatchRefused(m_data, "TMLN");
        EXPECT_EQ(TimeLine_Count(), 0);
        EXPECT_EQ(TimeLine_Find("tl_x"), -1);
    }
}

TEST_F(TimeLineTest, SetNameMakesAFindableTimeLine) {
    // Naming index 2 in an empty table grows it to three slots, and the two below it stay
    // nonexistent.
    TimeLine_SetName(2, "tl_wave");
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_Find("tl_wave"), 2);
    EXPECT_STREQ(TimeLine_Name(2), "tl_wave");
    EXPECT_FALSE(TimeLine_Exists(0));
    TimeLine_ClearNames();
    EXPECT_EQ(TimeLine_Count(), 0);
}

}  // namespace
