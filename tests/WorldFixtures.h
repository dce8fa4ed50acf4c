// The world model in tests: objects put straight into the table, instances kept
// outside any room, and a fixture that leaves the world empty around each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"

inline CObjectDef* InsertObject(int index, int parent = -1, int depth = 0, int sprite = -1) {
    auto* object = new CObjectDef(index);
    object->parentIndex = parent;
    object->depth = depth;
    object->spriteIndex = sprite;
    EXPECT_TRUE(Object_Insert(object));
    return object;
}

// Ids from the head; the backward links and the count must tell the same story.
inline std::vector<int> LinkedIds(const InstanceList& list) {
    std::vector<int> ids, back;
    for (CObjectInstance* i = list.head; i; i = i->next) ids.push_back(i->id);
    for (CObjectInstance* i = list.tail; i; i = i->previous) back.insert(back.begin(), i->id);
    EXPECT_EQ(ids, back);
    EXPECT_EQ(static_cast<int>(ids.size()), list.count);
    return ids;
}

inline std::vector<int> ForwardIds(const ObjectInstanceList& list) {
    std::vector<int> ids;
    for (ObjectInstanceNode* n = list.head; n; n = n->next) ids.push_back(n->instance->id);
    return ids;
}

inline std::vector<int> LinkedIds(const ObjectInstanceList& list) {
    std::vector<int> ids = ForwardIds(list);
    std::vector<int> back;
    for (ObjectInstanceNode* n = list.tail; n; n = n->previous) back.insert(back.begin(), n->instance->id);
    EXPECT_EQ(ids, back);
    EXPECT_EQ(static_cast<int>(ids.size()), list.count);
    return ids;
}

class WorldFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetWorld(); }
    void TearDown() override {
        for (CObjectInstance* instance : m_loose) delete instance;
        m_loose.clear();
        ResetWorld();
    }
    static void ResetWorld() {
        InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
        Object_Free();
        PendingObjectChanges.Free();
        PendingDepthChanges.Free();
        PendingActivations.Free();
        Code_InstallCompiledCode(nullptr);
        SetCurrentRoom(nullptr);
        LastInstanceId = 0;
        DispatchSerial = 0;
    }
    // An instance outside any room, deleted by the fixture.
    CObjectInstance* KeepLoose(CObjectInstance* instance) {
        m_loose.push_back(instance);
        return instance;
    }

    std::vector<CObjectInstance*> m_loose;
};
