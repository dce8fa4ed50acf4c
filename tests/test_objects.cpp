// The "OBJT" loader: object records, the sprite word, physics by version, event
// tables (out-of-range entries skipped), parents (missing and looping), the
// preparation of events given as text, and the object table's additions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "tests/CaptureConsole.h"

namespace {

// Shared body for the compiled entries. The tests compare only code indices, so it has nothing to
// do.
void Nothing(CObjectInstance*, CObjectInstance*) {}
// An entry's position here is its code index, so indices 0 to 2 are valid and 3 is the first one
// past the end.
const CompiledCodeEntry Entries[] = {{"vns_Object_a_Step_0", Nothing, nullptr},
                                     {"vns_Object_b_Step_0", Nothing, nullptr},
                                     {"vns_Object_c_Step_0", Nothing, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
// The 3 has to match the length of Entries; DamagedRecordsAreRefused relies on index 3 lying
// outside the table.
const CompiledGameCode Game = {Entries, 3, NoVariables, NoFunctions, 0, 0, nullptr, 0};

// One event entry. Build always writes exactly one action record for it, whatever the action count
// says, so a test can declare 0, -3 or 0x7FFFFFFF actions.
struct EventDesc {
    uint32_t type;
    int32_t number;
    int32_t actions;
    int32_t code;      // code index (native builds)
    std::string text;  // code text (text builds)
};
struct ObjectDesc {
    std::string name;
    uint32_t sprite = 0xFFFFFFFFu;
    bool visible = true, solid = false, persistent = false;
    int32_t depth = 0, parent = -1, mask = -1;
    int32_t shape = 0;
    // The sentinel is -100 rather than -1 so that small negative counts can still be written to
    // the file as damaged data, as one test does with -4.
    int32_t pointCount = -100;  // -100: the number of points given
    std::vector<float> points;  // x, y pairs
    // Number of event lists written. Build drops an event whose type is not below this, so entries
    // of type 12 or 13 need a larger value.
    uint32_t typeCount = 12;
    std::vector<EventDesc> events;
};

// Copies the bits instead of converting the value: 0.5f gives 0x3F000000, where a cast would give
// 0.
uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A container with a general chunk of the version and an "OBJT" chunk; absent
// objects (empty name) get offset 0.
class Wad {
public:
    // Offsets are known only once their target has been appended, so tables are first written as
    // zeros and patched later. All offsets count from the start of the buffer, not of the chunk.
    std::vector<uint8_t> Build(int version, const std::vector<ObjectDesc>& objects) {
        b.clear();
        Id("FORM");
        U32(0);
        size_t gen = Begin("GEN8");
        // The version goes in the second byte of the first word: 9 becomes 0x00000900. The other
        // 39 words are zero.
        for (int i = 0; i < 40; ++i) U32(i == 0 ? static_cast<uint32_t>(version) << 8 : 0);
        End(gen);
        size_t objt = Begin("OBJT");
        U32(static_cast<uint32_t>(objects.size()));
        size_t table = b.size();
        for (size_t i = 0; i < objects.size(); ++i) U32(0);
        for (size_t i = 0; i < objects.size(); ++i) {
            const ObjectDesc& o = objects[i];
            if (o.name.empty()) continue;
            // The string is appended before the table entry is patched; otherwise the object's
            // offset would point at its name instead of its record.
            uint32_t name = Text(o.name);
            Patch(table + 4 * i, static_cast<uint32_t>(b.size()));
            for (uint32_t w : {name, o.sprite, uint32_t(o.visible), uint32_t(o.solid), uint32_t(o.depth),
                               uint32_t(o.persistent), uint32_t(o.parent), uint32_t(o.mask)})
                U32(w);
            // Below version 6 the record goes straight from the eight base words to the event
            // lists, so the loader has to skip this block by version to stay aligned.
            if (version >= 6) {
                // An explicit count changes only the count word. The points actually written still
                // come from the vector, so the two can disagree on purpose.
                int32_t k = o.pointCount == -100 ? static_cast<int32_t>(o.points.size() / 2) : o.pointCount;
                for (uint32_t w : {1u, 1u, uint32_t(o.shape), FloatWord(0.5f), FloatWord(0.25f), 3u, FloatWord(0.125f),
                                   FloatWord(0.0625f), uint32_t(k)})
                    U32(w);
                if (version >= 9)
                    for (uint32_t w : {FloatWord(0.75f), 0u, 1u}) U32(w);
                for (float f : o.points) U32(FloatWord(f));
            }
            U32(o.typeCount);
            size_t lists = b.size();
            for (uint32_t t = 0; t < o.typeCount; ++t) U32(0);
            for (uint32_t t = 0; t < o.typeCount; ++t) {
                // Patched for empty lists too: each type gets a list of its own, if only a zero
                // count.
                Patch(lists + 4 * t, static_cast<uint32_t>(b.size()));
                std::vector<const EventDesc*> mine;
                for (const EventDesc& e : o.events)
                    if (e.type == t) mine.push_back(&e);
                U32(static_cast<uint32_t>(mine.size()));
                size_t entries = b.size();
                for (size_t e = 0; e < mine.size(); ++e) U32(0);
                for (size_t e = 0; e < mine.size(); ++e) {
                    uint32_t textOffset = mine[e]->text.empty() ? 0 : Text(mine[e]->text);
                    Patch(entries + 4 * e, static_cast<uint32_t>(b.size()));
                    U32(static_cast<uint32_t>(mine[e]->number));
                    U32(static_cast<uint32_t>(mine[e]->actions));
                    // The size is taken before this word is appended, so it is the word's own
                    // offset; adding 4 gives the action record that follows directly.
                    U32(static_cast<uint32_t>(b.size() + 4));
                    // An action record is 16 words. Word 8 holds the code index and word 15 the
                    // offset of the code text, 0 when there is none.
                    for (int w = 0; w < 16; ++w)
                        U32(w == 8 ? static_cast<uint32_t>(mine[e]->code) : w == 15 ? textOffset : 0);
                }
            }
        }
        End(objt);
        Patch(4, static_cast<uint32_t>(b.size() - 8));
        return b;
    }

private:
    // Appends the low byte first, so the file is little-endian whatever the host's byte order.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Id(const char* id) { b.insert(b.end(), id, id + 4); }
    // Overwrites four bytes that must already exist; it never grows the buffer.
    void Patch(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Writes the chunk's id and a zero size, and returns where the payload starts. End needs that
    // value to find the size word, four bytes before it.
    size_t Begin(const char* id) {
        Id(id);
        U32(0);
        return b.size();
    }
    void End(size_t start) { Patch(start - 4, static_cast<uint32_t>(b.size() - start)); }
    // Writes length, characters, a terminating zero and padding to a multiple of four, so that
    // later words stay aligned. The returned offset is that of the first character, not of the
    // length.
    uint32_t Text(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        uint32_t at = static_cast<uint32_t>(b.size());
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        while (b.size() % 4) b.push_back(0);
        return at;
    }
    std::vector<uint8_t> b;
};

class ObjectLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the death test's child process runs the test again from its start,
        // including SetUp and the load, instead of carrying on from a fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Installed before any load, because the loader checks code indices against this table.
        // The tests of text events remove it again first.
        Code_InstallCompiledCode(&Game);
        m_saved = g_TraceConsole;
        g_TraceConsole = &m_trace;
    }
    void TearDown() override {
        Object_Free();
        IFFWad_Free();
        Code_InstallCompiledCode(nullptr);
        Code_InstallCompiler(nullptr);
        // The captured console is a member of the fixture, so the global pointer must be put back
        // before the fixture is destroyed.
        g_TraceConsole = m_saved;
    }
    // Builds a container and runs both loader steps; false means that either one refused it. A
    // test may call it repeatedly, and index 0 then shows the latest load.
    bool Load(int version, const std::vector<ObjectDesc>& objects) {
        m_data = Wad().Build(version, objects);
        if (!IFFWad_PreScan(m_data.data(), static_cast<uint32_t>(m_data.size()))) return false;
        return IFFWad_Dispatch(m_data.data(), static_cast<uint32_t>(m_data.size()));
    }
    // Gives -1 when the event or its code is missing, which keeps that case apart from the valid
    // index 0. The object itself must exist, as its pointer is not checked.
    static int CodeOf(int object, int type, int number) {
        CEvent* event = Object_GetByIndex(object)->GetEvent(type, number);
        return event && event->code ? event->code->codeIndex : -1;
    }

    // Kept in the fixture so that the bytes handed to the loader last until after TearDown has
    // freed the objects.
    std::vector<uint8_t> m_data;
    CaptureConsole m_trace;
    tagIConsole* m_saved = nullptr;
};

TEST_F(ObjectLoad, RecordFieldsPhysicsAndEvents) {
    ObjectDesc a;
    a.name = "obj_a";
    a.sprite = 4;
    a.visible = false;
    a.solid = true;
    a.persistent = true;
    a.depth = -20;
    a.mask = 6;
    a.shape = 2;
    a.points = {1, 2, 3, 4, 5, 6};
    // The code indices run 2, 1, 0, against the order of the entries, so a loader that numbered
    // events by position would fail the checks below.
    a.events = {{3, 0, 1, 2, ""}, {4, 1, 1, 1, ""}, {7, 10, 1, 0, ""}, {2, 5, 0, 1, ""}};
    ObjectDesc b;
    b.name = "obj_b";
    b.parent = 0;
    ASSERT_TRUE(Load(9, {a, {}, b}));

    EXPECT_EQ(Object_Count(), 3);
    EXPECT_FALSE(Object_Exists(1));
    CObjectDef* o = Object_GetByIndex(0);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, "obj_a");
    EXPECT_EQ(o->spriteIndex, 4);
    // Compares the whole flag word, so it also proves that the visible flag is off.
    EXPECT_EQ(o->flags, OBJECT_FLAG_SOLID | OBJECT_FLAG_PERSISTENT);
    EXPECT_EQ(o->depth, -20);
    EXPECT_EQ(o->parentIndex, -1);
    EXPECT_EQ(o->maskIndex, 6);
    EXPECT_EQ(o->usesPhysics, 1);
    EXPECT_EQ(o->physicsShape, 2);
    EXPECT_EQ(o->physicsGroup, 3);
    EXPECT_FLOAT_EQ(o->physicsDensity, 0.5f);
    EXPECT_FLOAT_EQ(o->physicsRestitution, 0.25f);
    EXPECT_FLOAT_EQ(o->physicsLinearDamping, 0.125f);
    EXPECT_FLOAT_EQ(o->physicsAngularDamping, 0.0625f);
    EXPECT_FLOAT_EQ(o->physicsFriction, 0.75f);
    EXPECT_EQ(o->physicsAwake, 0);
    EXPECT_EQ(o->physicsKinematic, 1);
    ASSERT_EQ(o->physicsPointCount, 3);
    EXPECT_FLOAT_EQ(o->physicsPoints[2].x, 5);
    EXPECT_FLOAT_EQ(o->physicsPoints[2].y, 6);
    EXPECT_EQ(CodeOf(0, 3, 0), 2);
    EXPECT_EQ(CodeOf(0, 4, 1), 1);
    EXPECT_EQ(CodeOf(0, 7, 10), 0);
    EXPECT_EQ(Object_GetByIndex(0)->GetEvent(2, 5), nullptr);  // no action: no code
    // The list length is the highest sub-number plus one, 5 + 1 = 6, even though the entry itself
    // holds no event.
    EXPECT_EQ(Object_GetByIndex(0)->events[2].count, 6);
    // The child is linked to its parent and inherits its handlers.
    CObjectDef* child = Object_GetByIndex(2);
    EXPECT_EQ(child->parent, o);
    EXPECT_EQ(child->FindEvent(3, 0), o->GetEvent(3, 0));
}

TEST_F(ObjectLoad, PhysicsDefaultsBeforeVersionNineAndNoPhysicsBeforeSix) {
    ObjectDesc a;
    a.name = "a";
    a.points = {1, 2};
    a.events = {{3, 0, 1, 1, ""}};
    ASSERT_TRUE(Load(8, {a}));
    CObjectDef* o = Object_GetByIndex(0);
    EXPECT_FLOAT_EQ(o->physicsFriction, 0.2f);
    EXPECT_EQ(o->physicsAwake, 1);
    EXPECT_EQ(o->physicsKinematic, 0);
    EXPECT_EQ(o->physicsPointCount, 1);
    // Also proves the read position: had the loader consumed three version 9 words that are not
    // there, the event lists would have been misread.
    EXPECT_EQ(CodeOf(0, 3, 0), 1);

    a.points.clear();
    ASSERT_TRUE(Load(5, {a}));
    EXPECT_EQ(Object_GetByIndex(0)->usesPhysics, 0);
    EXPECT_EQ(CodeOf(0, 3, 0), 1);
}

TEST_F(ObjectLoad, SpriteWordRule) {
    struct Case {
        uint32_t word;
        int32_t sprite;
        bool mark;
    };
    // Only a leading hex digit of 8 is stripped and sets the mark. 0x90000005 also has the top bit
    // set but is kept whole, so testing that bit alone would be wrong. The second case also shows
    // that the mark from the first does not stick.
    const Case cases[] = {{0x80000005u, 5, true},
                          {0x00000005u, 5, false},
                          {0x90000005u, static_cast<int32_t>(0x90000005u), false},
                          {0xFFFFFFFFu, -1, false}};
    for (const Case& c : cases) {
        ObjectDesc a;
        a.name = "a";
        a.sprite = c.word;
        ASSERT_TRUE(Load(9, {a}));
        EXPECT_EQ(Object_GetByIndex(0)->spriteIndex, c.sprite) << std::hex << c.word;
        EXPECT_EQ(ObjectSpriteMark, c.mark) << std::hex << c.word;
    }
}

TEST_F(ObjectLoad, SecondEntryForTheSameEventReplacesTheCode) {
    ObjectDesc a;
    a.name = "a";
    a.events = {{3, 0, 1, 0, ""}, {3, 0, 1, 2, ""}};
    ASSERT_TRUE(Load(9, {a}));
    EXPECT_EQ(CodeOf(0, 3, 0), 2);
    // Both entries use sub-number 0, so the list keeps length 0 + 1 = 1 instead of growing per
    // entry.
    EXPECT_EQ(Object_GetByIndex(0)->events[3].count, 1);
}

TEST_F(ObjectLoad, OutOfRangeEventEntriesAreSkippedWithAWarning) {
    ObjectDesc a;
    a.name = "a";
    a.typeCount = 14;  // two more lists than there are event types
    // Only the first entry is valid. For the collision entry the sub-number is an object index,
    // and with one object in the chunk only 0 is in range.
    a.events = {{3, 0, 1, 1, ""},
                {3, -1, 1, 1, ""},          // negative sub-number
                {5, 0x7FFFFFF0, 1, 1, ""},  // huge sub-number
                {7, 300, 1, 1, ""},         // past 255
                {4, 2, 1, 1, ""},           // collision with an object past the chunk's count
                {8, 0, -3, 1, ""},          // negative action count
                {8, 1, 0x7FFFFFFF, 1, ""},  // huge action count
                {12, 0, 1, 1, ""},          // type 12
                {13, 0, 1, 1, ""}};
    ASSERT_TRUE(Load(9, {a}));
    CObjectDef* o = Object_GetByIndex(0);
    EXPECT_EQ(CodeOf(0, 3, 0), 1);
    // The zero lengths that follow show that a rejected entry does not even enlarge its list;
    // 0x7FFFFFF0 would otherwise ask for about two billion slots.
    EXPECT_EQ(o->events[3].count, 1);
    EXPECT_EQ(o->events[5].count, 0);
    EXPECT_EQ(o->events[7].count, 0);
    EXPECT_EQ(o->events[4].count, 0);
    EXPECT_EQ(o->events[8].count, 0);
    EXPECT_NE(m_trace.text.find("14 event types"), std::string::npos);
    EXPECT_NE(m_trace.text.find("out of range"), std::string::npos);
}

TEST_F(ObjectLoad, DamagedRecordsAreRefused) {
    ObjectDesc a;
    a.name = "a";
    // At eight bytes a point this claims 8,000,000 bytes, while no points are written.
    a.pointCount = 1000000;  // points past the chunk
    EXPECT_FALSE(Load(9, {a}));
    a.pointCount = -4;  // negative: no points, with a warning
    ASSERT_TRUE(Load(9, {a}));
    EXPECT_EQ(Object_GetByIndex(0)->physicsPointCount, 0);
    EXPECT_NE(m_trace.text.find("negative physics point count"), std::string::npos);

    ObjectDesc bad;
    bad.name = "b";
    bad.events = {{3, 0, 1, 3, ""}};  // code index past the compiled table
    EXPECT_FALSE(Load(9, {bad}));
}

TEST_F(ObjectLoad, MissingParentMeansNoParentAndLoopsAreCut) {
    ObjectDesc a;
    a.name = "a";
    a.parent = 40;  // names no object
    a.events = {{3, 0, 1, 0, ""}};
    ObjectDesc b;
    b.name = "b";
    // Object 1 names 2 as its parent and object 2 names 1, so a walk up the chain would never end
    // unless one link is cut.
    b.parent = 2;
    ObjectDesc c;
    c.name = "c";
    c.parent = 1;
    ASSERT_TRUE(Load(9, {a, b, c}));
    CObjectDef* o = Object_GetByIndex(0);
    EXPECT_EQ(o->parent, nullptr);
    EXPECT_FALSE(o->IsAncestor(40));
    int owner = -1;
    EXPECT_EQ(FindEventHandler(0, 3, 0, &owner), o->GetEvent(3, 0));
    EXPECT_EQ(owner, 0);
    EXPECT_EQ(FindEventHandler(0, 3, 1, nullptr), nullptr);
    EXPECT_NE(m_trace.text.find("parent loop"), std::string::npos);
    // Either link may be the one that is cut; the test does not fix which.
    EXPECT_TRUE(Object_GetByIndex(1)->parentIndex < 0 || Object_GetByIndex(2)->parentIndex < 0);
}

TEST_F(ObjectLoad, PhysicsShapesNeedTheirPoints) {
    struct Case {
        int shape;
        int points;
        bool usable;
    };
    // Shape 0 needs two points, shape 1 four and shape 2 three. An unknown shape such as 7 is
    // unusable however many points it has.
    const Case cases[] = {{0, 0, false}, {0, 1, false}, {0, 2, true}, {1, 2, false},
                          {1, 4, true},  {2, 3, true},  {2, 2, false}, {7, 8, false}};
    for (const Case& c : cases) {
        CObjectDef o(0);
        o.physicsShape = c.shape;
        o.physicsPointCount = c.points;
        if (c.points) o.physicsPoints = static_cast<ObjectPhysicsPoint*>(std::calloc(c.points, sizeof(ObjectPhysicsPoint)));
        EXPECT_EQ(o.PhysicsShapeUsable(), c.usable) << c.shape << " " << c.points;
    }
}

TEST_F(ObjectLoad, ObjectAddGivesConsecutiveIndicesAndNames) {
    ObjectDesc a;
    a.name = "a";
    ASSERT_TRUE(Load(9, {a, {}}));
    // The absent second object still occupies index 1, so additions start at 2 and do not fill the
    // gap.
    EXPECT_EQ(Object_Add(), 2);
    EXPECT_EQ(Object_Add(), 3);
    EXPECT_STREQ(Object_Name(2), "__newobject2");
    EXPECT_STREQ(Object_Name(3), "__newobject3");
}

TEST_F(ObjectLoad, ChildInstanceIsInItsOwnListAndInEveryFamilyList) {
    ObjectDesc a, b, c;
    a.name = "a";
    b.name = "b";
    b.parent = 0;
    c.name = "c";
    c.parent = 1;
    ASSERT_TRUE(Load(9, {a, b, c}));
    // An instance of object 2, whose parent chain is 2, 1, 0. Being a local, it is destroyed
    // before TearDown frees the objects.
    CObjectInstance instance(0, 0, 5, 2, true);
    for (int i = 0; i < 3; ++i) {
        CObjectDef* o = Object_GetByIndex(i);
        EXPECT_EQ(o->familyInstances.count, 1) << i;
        EXPECT_EQ(o->ownInstances.count, i == 2 ? 1 : 0) << i;
    }
}

// Events given as text (no bytecode, no compiled code) are compiled by
// Object_Prepare under "Object.<name>.<event>.0".
std::vector<std::string> g_compiledNames;
bool RecordName(CCode* code) {
    g_compiledNames.push_back(code->name ? code->name : "");
    return true;
}
// Stands in for a compiler that fails: it reports the error first and then returns false.
bool Refuse(CCode* code) {
    Code_Error_Compile(code, 0, "no good");
    return false;
}

TEST_F(ObjectLoad, TextEventsCompileUnderTheirNames) {
    // Has to come before the load, so that the event is taken from its text and not looked up as a
    // compiled index.
    Code_InstallCompiledCode(nullptr);
    ObjectDesc a;
    a.name = "obj_text";
    a.events = {{3, 0, 1, 0, "x = 1"}};
    ASSERT_TRUE(Load(9, {a}));
    CEvent* event = Object_GetByIndex(0)->GetEvent(3, 0);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->text, "x = 1");
    CodeCompiler compiler{RecordName, nullptr};
    Code_InstallCompiler(&compiler);
    g_compiledNames.clear();
    EXPECT_TRUE(Object_Prepare());
    ASSERT_EQ(g_compiledNames.size(), 1u);
    EXPECT_EQ(g_compiledNames[0], std::string("Object.obj_text.") + Event_ShortName(3, 0) + ".0");
    EXPECT_NE(m_trace.text.find("Preparing 1 objects:\n\tObjects 0: obj_text\n"), std::string::npos);
}

TEST_F(ObjectLoad, AFailedCompilationIsFatal) {
    Code_InstallCompiledCode(nullptr);
    ObjectDesc a;
    a.name = "obj_text";
    a.events = {{3, 0, 1, 0, "x = "}};
    ASSERT_TRUE(Load(9, {a}));
    CodeCompiler compiler{Refuse, nullptr};
    Code_InstallCompiler(&compiler);
    // Object_Prepare ends the process, so it runs in a child; the exit code must be 1 and the
    // message must appear on standard error.
    EXPECT_EXIT(Object_Prepare(), ::testing::ExitedWithCode(1), "COMPILATION ERROR in code action");
}

}  // namespace
