// Variable access on instances: by id (with variable lists and with compiled
// slots), by target (all, object, instance, deleted, deactivated, pending lists)
// and the self part of the error report's dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/ValueHelpers.h"

namespace {

bool GetX(CObjectInstance* instance, int, ScriptValue* out) {
    ScriptValue_InitReal(out, instance->x);
    return true;
}
bool SetX(CObjectInstance* instance, int, ScriptValue* value) {
    instance->x = static_cast<float>(ScriptValue_AsReal(*value));
    return true;
}
bool GetId(CObjectInstance* instance, int, ScriptValue* out) {
    ScriptValue_InitReal(out, instance->id);
    return true;
}

constexpr int32_t IdX = 0;   // built-in, settable
constexpr int32_t IdId = 1;  // built-in, read-only

VariableLinkRecord LinkHp{"tt_hp", 0, -1, 3};
VariableLinkRecord LinkName{"tt_name", 0, -1, 0};
VariableLinkRecord LinkGlobalOnly{"tt_global_only", 0, 1, -1};
VariableLinkRecord* const Links[] = {&LinkHp, &LinkName, &LinkGlobalOnly, nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
const CompiledGameCode SlotCode = {nullptr, 0, Links, NoFunctions, 2, 6, nullptr, 0};

// Objects 0, 1 and 2; the room holds a and b of object 0 and c of object 1.
class TargetWorld : public ::testing::Test {
protected:
    void SetUp() override { Build(false); }
    void TearDown() override {
        VM_CurrentFrame = nullptr;
        delete room_;
        room_ = nullptr;
        SetCurrentRoom(nullptr);
        InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
        Object_Free();
        PendingObjectChanges.Free();
        PendingDepthChanges.Free();
        PendingActivations.Free();
        Option_VariableErrors = false;
        Variable_Free();
        Code_InstallCompiledCode(nullptr);
        Code_Variable_BindLinks();
        Code_Error_SetVariableDumper(nullptr);
        LastInstanceId = 0;
    }

    void Build(bool slots) {
        Variable_FreeBuiltins();
        Variable_AddBuiltin("x", GetX, SetX);
        Variable_AddBuiltin("id", GetId, nullptr);
        Code_InstallCompiledCode(slots ? &SlotCode : nullptr);
        Variable_CreateGlobalSlots();
        Code_Variable_BindLinks();
        Variable_InitGlobals();
        Option_VariableErrors = false;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(Object_Insert(new CObjectDef(i)));
        LastInstanceId = VARIABLE_TARGET_FIRST_INSTANCE;
        room_ = new CGameRoom();
        SetCurrentRoom(room_);
        a_ = room_->AddInstance(1, 0, 0);
        b_ = room_->AddInstance(2, 0, 0);
        c_ = room_->AddInstance(3, 0, 1);
        hp_ = Code_Variable_Add("tt_hp");
        free_ = Code_Variable_Add("tt_free");  // no slot in either build
    }

    // Writes a real by id on the instance and reads the user variable back.
    static double Read(CObjectInstance* instance, int32_t id) {
        ScriptValue out = Undefined();
        EXPECT_TRUE(Variable_GetById(instance, id, NoArrayIndex, &out));
        return out.real;
    }
    static void Write(CObjectInstance* instance, int32_t id, double d) {
        ScriptValue v = Real(d);
        EXPECT_TRUE(Variable_SetById(instance, id, NoArrayIndex, &v));
    }
    static double ReadTarget(int32_t target, int32_t id, bool* found) {
        ScriptValue out = Real(-99);
        *found = Variable_GetFromTarget(target, id, NoArrayIndex, &out);
        return out.real;
    }

    CGameRoom* room_ = nullptr;
    CObjectInstance* a_ = nullptr;
    CObjectInstance* b_ = nullptr;
    CObjectInstance* c_ = nullptr;
    int32_t hp_ = 0;
    int32_t free_ = 0;
};

TEST_F(TargetWorld, ReadTargets) {
    Write(a_, hp_, 10);
    Write(b_, hp_, 20);
    Write(c_, hp_, 30);
    struct Case {
        int32_t target;
        bool found;
        double value;
    } cases[] = {
        {VARIABLE_TARGET_ALL, true, 10}, {0, true, 10},        {1, true, 30}, {2, false, -99},
        {c_->id, true, 30},              {c_->id + 50, false, -99}, {-1, false, -99}, {-4, false, -99},
        {-100, false, -99},
    };
    for (const Case& c : cases) {
        bool found;
        EXPECT_EQ(ReadTarget(c.target, hp_, &found), c.value) << c.target;
        EXPECT_EQ(found, c.found) << c.target;
    }
    bool found;
    EXPECT_EQ(ReadTarget(1, IdX, &found), 3);  // built-ins through targets too
}

TEST_F(TargetWorld, DeactivatedAndDeletedInstances) {
    Write(a_, hp_, 10);
    Write(b_, hp_, 20);
    a_->deactivated = 1;
    bool found;
    // By instance id a deactivated instance is read; by object or all it is not.
    EXPECT_EQ(ReadTarget(a_->id, hp_, &found), 10);
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadTarget(0, hp_, &found), 20);
    EXPECT_EQ(ReadTarget(VARIABLE_TARGET_ALL, hp_, &found), 20);

    b_->deleted = 1;
    EXPECT_EQ(ReadTarget(b_->id, hp_, &found), -99);
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadTarget(0, hp_, &found), -99);
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadTarget(VARIABLE_TARGET_ALL, hp_, &found), 0);  // c, which never set hp

    // Writes skip them the same way; a deactivated instance is written by id.
    ScriptValue v = Real(7);
    int written = -1;
    EXPECT_TRUE(Variable_SetOnTarget(VARIABLE_TARGET_ALL, hp_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(Variable_SetOnTarget(b_->id, hp_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Read(b_, hp_), 20);
    EXPECT_TRUE(Variable_SetOnTarget(a_->id, hp_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(Read(a_, hp_), 7);
    EXPECT_EQ(Read(c_, hp_), 7);
}

TEST_F(TargetWorld, WriteTargetsAndTheWrittenCount) {
    ScriptValue v = Real(5);
    struct Case {
        int32_t target;
        bool result;
        int written;
        std::vector<CObjectInstance*> changed;
    };
    std::vector<Case> cases = {
        {VARIABLE_TARGET_ALL, true, 3, {a_, b_, c_}},
        {0, true, 2, {a_, b_}},
        {1, true, 1, {c_}},
        {2, true, 0, {}},           // an object without instances: nothing, and true
        {50, true, 0, {}},          // no such object
        {c_->id, true, 1, {c_}},
        {c_->id + 50, true, 0, {}},  // no such instance: true all the same
        {-1, false, 0, {}},
        {-4, false, 0, {}},
        {-7, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        for (CObjectInstance* i : {a_, b_, c_}) i->x = 0;
        int written = -1;
        EXPECT_EQ(Variable_SetOnTarget(c.target, IdX, NoArrayIndex, &v, &written), c.result);
        EXPECT_EQ(written, c.written);
        for (CObjectInstance* i : {a_, b_, c_}) {
            bool expected = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
            EXPECT_EQ(i->x, expected ? 5 : 0) << i->id;
        }
        // The count is optional.
        EXPECT_EQ(Variable_SetOnTarget(c.target, IdX, NoArrayIndex, &v), c.result);
    }
}

TEST_F(TargetWorld, WriteResultIsTheLastAccessorsResult) {
    ScriptValue v = Real(5);
    int written = -1;
    EXPECT_FALSE(Variable_SetOnTarget(0, IdId, NoArrayIndex, &v, &written));  // read-only
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(Variable_SetOnTarget(0, 450, NoArrayIndex, &v, &written));  // no such built-in
    EXPECT_FALSE(Variable_SetById(a_, IdId, NoArrayIndex, &v));
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetById(a_, IdId, NoArrayIndex, &out));
    EXPECT_EQ(out.real, a_->id);
    EXPECT_FALSE(Variable_GetById(a_, 450, NoArrayIndex, &out));
}

TEST_F(TargetWorld, PendingObjectChangesAndActivations) {
    // c changes to object 2 during the stage: it stays in object 1's list until
    // the lists are updated, and object 2 reaches it through the pending changes.
    c_->ChangeObject(2);
    Write(c_, hp_, 30);
    bool found;
    EXPECT_EQ(ReadTarget(2, hp_, &found), 30);
    EXPECT_TRUE(found);
    ScriptValue v = Real(8);
    int written = -1;
    EXPECT_TRUE(Variable_SetOnTarget(2, hp_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(Read(c_, hp_), 8);
    EXPECT_TRUE(Variable_SetOnTarget(1, hp_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 1);

    // A deactivated pending change is not active.
    c_->deactivated = 1;
    EXPECT_EQ(ReadTarget(2, hp_, &found), -99);
    EXPECT_FALSE(found);
    c_->deactivated = 0;
    PendingObjectChanges.Clear();
    PendingDepthChanges.Clear();

    // d of object 2 was deactivated in an earlier stage and is activated now: it
    // is not back in its object's list yet, only in the pending activations.
    CObjectInstance* d = room_->AddInstance(4, 0, 2);
    d->deactivated = 1;
    room_->UpdateActivation();
    ASSERT_EQ(Object_GetByIndex(2)->ownInstances.count, 0);
    Write(d, hp_, 44);
    EXPECT_EQ(ReadTarget(2, hp_, &found), -99);
    d->deactivated = 0;
    PendingActivations.AddUnique(d);
    EXPECT_EQ(ReadTarget(2, hp_, &found), 44);
    EXPECT_TRUE(found);
    // Writes do not look into the activations.
    EXPECT_TRUE(Variable_SetOnTarget(2, hp_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Read(d, hp_), 44);
}

TEST_F(TargetWorld, ObjectTargetsReachDescendants) {
    CObjectDef* child = new CObjectDef(3);
    child->parentIndex = 0;
    ASSERT_TRUE(Object_Insert(child));
    Object_LinkParents();
    CObjectInstance* e = room_->AddInstance(5, 0, 3);

    ScriptValue v = Real(9);
    int written = -1;
    EXPECT_TRUE(Variable_SetOnTarget(0, IdX, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 3);
    EXPECT_EQ(e->x, 9);
    EXPECT_EQ(c_->x, 3);
    EXPECT_TRUE(Variable_SetOnTarget(3, IdX, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 1);  // not the parent's own instances

    Write(e, hp_, 55);
    a_->deactivated = 1;
    b_->deactivated = 1;
    bool found;
    EXPECT_EQ(ReadTarget(0, hp_, &found), 55);
    EXPECT_TRUE(found);
}

TEST_F(TargetWorld, InstancesWithListsKeepTheirOwnVariables) {
    ASSERT_NE(a_->variables, nullptr);
    ASSERT_EQ(a_->slots, nullptr);
    Write(a_, hp_, 1);
    Write(b_, hp_, 2);
    EXPECT_EQ(Read(a_, hp_), 1);
    EXPECT_EQ(Read(b_, hp_), 2);
    EXPECT_TRUE(a_->variables->Exists(hp_));
    EXPECT_FALSE(c_->variables->Exists(hp_));

    Option_VariableErrors = true;
    ScriptValue out = Undefined();
    EXPECT_FALSE(Variable_GetById(c_, hp_, NoArrayIndex, &out));
    EXPECT_EQ(out.real, 12345678.9);
}

// The slot build: every instance has 6 slots and no list.
class SlotWorld : public TargetWorld {
protected:
    void SetUp() override { Build(true); }
};

TEST_F(SlotWorld, SlotsAndIdsShareStorage) {
    ASSERT_NE(a_->slots, nullptr);
    ASSERT_EQ(a_->variables, nullptr);
    ASSERT_EQ(Variable_InstanceSlotOf(hp_), 3);

    // Written through the slot, read by id (directly and through targets).
    ScriptValue_InitReal(&a_->slots[3], 12);
    EXPECT_EQ(Read(a_, hp_), 12);
    bool found;
    EXPECT_EQ(ReadTarget(a_->id, hp_, &found), 12);
    EXPECT_EQ(ReadTarget(0, hp_, &found), 12);

    // Written by id, read through the slot.
    ScriptValue text = Str("knight");
    EXPECT_TRUE(Variable_SetById(b_, LinkName.id, NoArrayIndex, &text));
    ScriptValue_Free(&text);
    ASSERT_EQ(b_->slots[0].kind, VALUE_STRING);
    EXPECT_STREQ(b_->slots[0].str, "knight");

    // Element writes by id make the slot an array it owns.
    ScriptValue nine = Real(9);
    EXPECT_TRUE(Variable_SetOnTarget(1, hp_, ArrayColumns + 2, &nine));
    ASSERT_EQ(c_->slots[3].kind, VALUE_ARRAY);
    EXPECT_EQ(c_->slots[3].arr->owner, &c_->slots[3]);
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetById(c_, hp_, ArrayColumns + 2, &out));
    EXPECT_EQ(out.real, 9);
    EXPECT_FALSE(Variable_GetById(c_, hp_, 3 * ArrayColumns, &out));
    EXPECT_TRUE(ArrayIndexError.flag);
    EXPECT_EQ(out.real, 0);

    // The slot entries see what the id entries wrote, and the reverse.
    ScriptValue slotRead = Undefined();
    EXPECT_TRUE(Variable_GetSlotFromTarget(b_->id, 0, NoArrayIndex, &slotRead));
    EXPECT_STREQ(slotRead.str, "knight");
    ScriptValue_Free(&slotRead);
    ScriptValue six = Real(6);
    EXPECT_TRUE(Variable_SetSlotOnTarget(0, 3, NoArrayIndex, &six));
    EXPECT_EQ(Read(a_, hp_), 6);
    EXPECT_EQ(Read(b_, hp_), 6);
}

// A name the compiled code gave no slot is still stored: in a list of the
// instance's own, made on the first such write.
TEST_F(SlotWorld, IdsWithoutASlotLiveInTheInstancesList) {
    ASSERT_EQ(a_->variables, nullptr);
    for (int32_t id : {free_, LinkGlobalOnly.id}) {
        ScriptValue v = Real(id == free_ ? 5 : 6);
        EXPECT_TRUE(Variable_SetById(a_, id, NoArrayIndex, &v));
    }
    ASSERT_NE(a_->variables, nullptr);
    EXPECT_EQ(Read(a_, free_), 5);
    EXPECT_EQ(Read(a_, LinkGlobalOnly.id), 6);
    for (int s = 0; s < a_->SlotCount(); ++s) EXPECT_EQ(a_->slots[s].real, 0) << s;
    // Through a target the count says it was stored.
    ScriptValue v = Real(7);
    int written = -1;
    EXPECT_TRUE(Variable_SetOnTarget(b_->id, free_, NoArrayIndex, &v, &written));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(Read(b_, free_), 7);
    // Unwritten, the missing-variable rule still holds.
    Option_VariableErrors = true;
    ScriptValue out = Undefined();
    EXPECT_FALSE(Variable_GetById(c_, free_, NoArrayIndex, &out));
    EXPECT_EQ(out.real, 12345678.9);
}

TEST_F(SlotWorld, SlotEntries) {
    ScriptValue five = Real(5);
    int written = -1;
    EXPECT_TRUE(Variable_SetSlotOnTarget(VARIABLE_TARGET_ALL, 2, 0, &five, &written));
    EXPECT_EQ(written, 3);
    for (CObjectInstance* i : {a_, b_, c_}) {
        ASSERT_EQ(i->slots[2].kind, VALUE_ARRAY);
        EXPECT_EQ(i->slots[2].arr->rowsTable[0].values[0].real, 5);
    }

    // A found instance reads true even out of range; the element reads 0.
    ScriptValue out = Real(-1);
    EXPECT_TRUE(Variable_GetSlotFromTarget(c_->id, 2, 4 * ArrayColumns, &out));
    EXPECT_EQ(out.real, 0);
    EXPECT_TRUE(ArrayIndexError.flag);

    // No instance: false for reads (out untouched), true for writes.
    out = Real(-1);
    EXPECT_FALSE(Variable_GetSlotFromTarget(2, 2, NoArrayIndex, &out));
    EXPECT_EQ(out.real, -1);
    EXPECT_TRUE(Variable_SetSlotOnTarget(2, 2, NoArrayIndex, &five, &written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(Variable_SetSlotOnTarget(-4, 2, NoArrayIndex, &five, &written));
    EXPECT_EQ(written, 0);

    // A slot beyond the instance's slots is written nowhere.
    EXPECT_FALSE(Variable_SetSlotOnTarget(c_->id, 6, NoArrayIndex, &five, &written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(Variable_SetSlotOnTarget(c_->id, -1, NoArrayIndex, &five, &written));

    // An element write through the object target reaches every instance.
    ScriptValue seven = Real(7);
    EXPECT_TRUE(Variable_SetSlotOnTarget(0, 4, 1, &seven, &written));
    EXPECT_EQ(written, 2);
    for (CObjectInstance* i : {a_, b_}) {
        ASSERT_EQ(i->slots[4].kind, VALUE_ARRAY);
        EXPECT_EQ(i->slots[4].arr->rowsTable[0].values[1].real, 7);
    }
    EXPECT_EQ(c_->slots[4].kind, VALUE_REAL);
}

TEST_F(SlotWorld, ErrorDumpShowsSelfSlots) {
    ScriptValue text = Str("knight");
    Variable_SetById(a_, LinkName.id, NoArrayIndex, &text);
    ScriptValue_Free(&text);
    Write(a_, hp_, 3);
    VMFrame frame{};
    frame.self = a_;
    VM_CurrentFrame = &frame;
    TErrStreamConsole console;
    Variable_DumpForError(&console);
    const std::string dashes(92, '-');
    std::string expected = dashes + "\nSelf Variables : \n" + "tt_name(" + std::to_string(LinkName.id) +
                           ") = \"knight\"\n" + "tt_hp(" + std::to_string(hp_) + ") = 3\n" + dashes +
                           "\nGlobal Variables : \n" + "tt_global_only(" + std::to_string(LinkGlobalOnly.id) +
                           ") = 0\n";
    EXPECT_EQ(std::string(console.Text()), expected);
}

TEST_F(TargetWorld, ErrorDumpShowsSelfList) {
    Write(a_, hp_, 3);
    VMFrame frame{};
    frame.self = a_;
    VM_CurrentFrame = &frame;
    TErrStreamConsole console;
    Variable_DumpForError(&console);
    EXPECT_EQ(std::string(console.Text()),
              std::string(92, '-') + "\nSelf Variables : \ntt_hp(" + std::to_string(hp_) + ") = 3\n");

    frame.self = b_;  // nothing set: no heading
    TErrStreamConsole none;
    Variable_DumpForError(&none);
    EXPECT_EQ(none.Text() ? std::string(none.Text()) : std::string(), "");
}

}  // namespace
