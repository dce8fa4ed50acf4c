// with blocks of compiled code: which instances a target reaches, the order they
// are visited in, self and other during and after the block, and what happens to
// instances destroyed or created while it runs.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Files/Code/Code_With.h"
#include "Platform/MemoryManager.h"
#include "tests/WorldFixtures.h"

namespace {

using Pass = std::pair<CObjectInstance*, CObjectInstance*>;  // (self, other) of one pass

class WithBlocks : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        SetCurrentRoom(&m_room);
    }
    void TearDown() override {
        m_room.FreeActiveInstances();
        m_room.FreeDeactivatedInstances();
        WorldFixture::TearDown();
    }

    // Runs a with block the way compiled code does, calling body on each pass.
    template <typename Body>
    int32_t Run(int32_t target, Body body) {
        WithIterator it;
        int32_t count = WithIterator_Begin(&it, &m_self, &m_other, target);
        if (count >= 1) {
            do body(); while (WithIterator_Next(&it, &m_self));
        }
        WithIterator_End(&it, &m_self, &m_other);
        EXPECT_EQ(it.list, nullptr);
        return count;
    }
    int32_t Record(int32_t target, std::vector<Pass>* passes) {
        return Run(target, [&] { passes->emplace_back(m_self, m_other); });
    }

    CGameRoom m_room;
    CObjectInstance* m_self = nullptr;
    CObjectInstance* m_other = nullptr;
};

// Objects 0 (depth 10), 1 (depth -5), 2 (no instances) and 3 (child of 0).
// Room order by depth: b, e, a, c, d, f.
class WithTargets : public WithBlocks {
protected:
    void SetUp() override {
        WithBlocks::SetUp();
        InsertObject(0, -1, 10);
        InsertObject(1, -1, -5);
        InsertObject(2, -1, 0);
        InsertObject(3, 0, 20);
        Object_LinkParents();
        LastInstanceId = WITH_TARGET_FIRST_INSTANCE;  // ids must not read as object indices
        a = m_room.AddInstance(0, 0, 0);
        b = m_room.AddInstance(0, 0, 1);
        c = m_room.AddInstance(0, 0, 0);
        d = m_room.AddInstance(0, 0, 0);
        d->deactivated = 1;
        e = m_room.AddInstance(0, 0, 1);
        e->deleted = 1;
        f = m_room.AddInstance(0, 0, 3);
        m_self = a;
        m_other = b;
    }
    CObjectInstance *a, *b, *c, *d, *e, *f;
};

TEST_F(WithTargets, EachTargetReachesItsInstancesLastFoundFirstAndRestoresSelfAndOther) {
    ASSERT_EQ(LinkedIds(m_room.active), (std::vector<int>{b->id, e->id, a->id, c->id, d->id, f->id}));
    struct Case {
        int32_t target;
        int32_t count;
        std::vector<Pass> passes;
    };
    const Case cases[] = {
        {WITH_TARGET_SELF, 1, {{a, a}}},
        {WITH_TARGET_SELF_ALIAS, 1, {{a, a}}},
        {WITH_TARGET_OTHER, 1, {{b, a}}},
        // Active instances in room order b, a, c, f, visited from the last found.
        {WITH_TARGET_ALL, 4, {{f, a}, {c, a}, {a, a}, {b, a}}},
        // Own list: a, c (d deactivated; f belongs to the child's own list).
        {0, 2, {{c, a}, {a, a}}},
        {1, 1, {{b, a}}},  // e is marked deleted
        {2, 0, {}},
        {3, 1, {{f, a}}},
        {7, 0, {}},       // no such object
        {99999, 0, {}},   // no such object
        {c->id, 1, {{c, a}}},
        {d->id, 0, {}},   // deactivated
        {e->id, 0, {}},   // deleted
        {f->id + 50, 0, {}},
        {WITH_TARGET_NOONE, -1, {}},
        {WITH_TARGET_GLOBAL, -1, {}},
        {WITH_TARGET_LOCAL, -1, {}},
        {-8, 0, {}},
        {-100, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        std::vector<Pass> passes;
        EXPECT_EQ(Record(k.target, &passes), k.count);
        EXPECT_EQ(passes, k.passes);
        EXPECT_EQ(m_self, a);
        EXPECT_EQ(m_other, b);
    }
}

TEST_F(WithTargets, TargetsWithoutInstancesLeaveSelfAndOtherAsTheyWere) {
    for (int32_t target : {WITH_TARGET_NOONE, WITH_TARGET_GLOBAL, WITH_TARGET_LOCAL, 2, 7, d->id, -9}) {
        SCOPED_TRACE(target);
        WithIterator it;
        int32_t count = WithIterator_Begin(&it, &m_self, &m_other, target);
        EXPECT_LE(count, 0);
        EXPECT_EQ(m_self, a);
        EXPECT_EQ(m_other, b);
        EXPECT_EQ(it.list, nullptr);
        EXPECT_FALSE(WithIterator_Next(&it, &m_self));
        EXPECT_EQ(m_self, a);
        WithIterator_End(&it, &m_self, &m_other);
        EXPECT_EQ(m_self, a);
        EXPECT_EQ(m_other, b);
    }
}

TEST_F(WithTargets, AllObjectInstancesDeactivatedSkipsTheBody) {
    a->deactivated = 1;
    c->deactivated = 1;
    WithIterator it;
    EXPECT_EQ(WithIterator_Begin(&it, &m_self, &m_other, 0), 0);
    EXPECT_EQ(m_self, a);
    EXPECT_EQ(m_other, b);
    WithIterator_End(&it, &m_self, &m_other);
    int passes = 0;
    EXPECT_EQ(Run(0, [&] { ++passes; }), 0);
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(m_self, a);
    EXPECT_EQ(m_other, b);
}

TEST_F(WithTargets, OtherSwapsSelfAndOtherForTheBodyOnly) {
    WithIterator it;
    ASSERT_EQ(WithIterator_Begin(&it, &m_self, &m_other, WITH_TARGET_OTHER), 1);
    EXPECT_EQ(m_self, b);
    EXPECT_EQ(m_other, a);
    EXPECT_FALSE(WithIterator_Next(&it, &m_self));
    EXPECT_FALSE(WithIterator_Next(&it, &m_self));
    EXPECT_EQ(m_self, b);
    WithIterator_End(&it, &m_self, &m_other);
    EXPECT_EQ(m_self, a);
    EXPECT_EQ(m_other, b);
}

TEST_F(WithTargets, NextAfterTheLastInstanceKeepsAnsweringFalse) {
    WithIterator it;
    ASSERT_EQ(WithIterator_Begin(&it, &m_self, &m_other, WITH_TARGET_ALL), 4);
    int more = 0;
    while (WithIterator_Next(&it, &m_self)) ++more;
    EXPECT_EQ(more, 3);
    EXPECT_EQ(m_self, b);  // the first of the room's list comes last
    EXPECT_FALSE(WithIterator_Next(&it, &m_self));
    EXPECT_FALSE(WithIterator_Next(&it, &m_self));
    EXPECT_EQ(m_self, b);
    WithIterator_End(&it, &m_self, &m_other);
    EXPECT_EQ(m_self, a);
}

TEST_F(WithTargets, NestedBlocksSeeTheOuterInstanceAsOtherAndRestoreItAfter) {
    std::vector<Pass> inner;
    std::vector<Pass> outerAfterInner;
    EXPECT_EQ(Run(0,
                  [&] {
                      CObjectInstance* outerSelf = m_self;
                      EXPECT_EQ(Record(WITH_TARGET_ALL, &inner), 4);
                      EXPECT_EQ(m_self, outerSelf);
                      outerAfterInner.emplace_back(m_self, m_other);
                  }),
              2);
    EXPECT_EQ(outerAfterInner, (std::vector<Pass>{{c, a}, {a, a}}));
    const std::vector<Pass> expected = {{f, c}, {c, c}, {a, c}, {b, c}, {f, a}, {c, a}, {a, a}, {b, a}};
    EXPECT_EQ(inner, expected);
    EXPECT_EQ(m_self, a);
    EXPECT_EQ(m_other, b);
}

TEST_F(WithTargets, BreakingOutOfFiveInstancesFreesTheListAndRestores) {
    m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);  // object 0 now has a, c and three more active
    const int64_t blocks = MemoryManager::TotalBlocks();
    const int64_t bytes = MemoryManager::TotalBytes();
    WithIterator it;
    ASSERT_EQ(WithIterator_Begin(&it, &m_self, &m_other, 0), 5);
    EXPECT_TRUE(MemoryManager::IsManaged(it.list));
    EXPECT_EQ(MemoryManager::BlockSize(it.list), 5 * sizeof(CObjectInstance*));
    EXPECT_EQ(it.list[0], nullptr);
    ASSERT_TRUE(WithIterator_Next(&it, &m_self));
    // break: straight to End
    WithIterator_End(&it, &m_self, &m_other);
    EXPECT_EQ(it.list, nullptr);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(m_self, a);
    EXPECT_EQ(m_other, b);
}

TEST_F(WithTargets, FewInstancesNeedNoBlockAndEveryBlockIsFreed) {
    const int64_t blocks = MemoryManager::TotalBlocks();
    for (int32_t target : {WITH_TARGET_SELF, WITH_TARGET_OTHER, 1, c->id, 0, WITH_TARGET_ALL}) {
        SCOPED_TRACE(target);
        WithIterator it;
        int32_t count = WithIterator_Begin(&it, &m_self, &m_other, target);
        if (count == 1) {
            EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
        }
        WithIterator_End(&it, &m_self, &m_other);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
    }
}

TEST_F(WithTargets, InstanceDestroyedDuringTheLoopIsStillVisited) {
    // The instances are collected when the block starts; a destroyed instance
    // stays in memory, marked, until the stage removes it.
    std::vector<Pass> passes;
    Run(WITH_TARGET_ALL, [&] {
        passes.emplace_back(m_self, m_other);
        if (m_self == f) a->deleted = 1;
        if (m_self == a) {
            EXPECT_EQ(a->deleted, 1);
        }
    });
    EXPECT_EQ(passes, (std::vector<Pass>{{f, a}, {c, a}, {a, a}, {b, a}}));
    // A block started after the destruction no longer reaches it.
    passes.clear();
    EXPECT_EQ(Record(0, &passes), 1);
    EXPECT_EQ(passes, (std::vector<Pass>{{c, a}}));
}

TEST_F(WithTargets, InstanceDestroyingItselfEndsOnlyItsOwnPass) {
    std::vector<CObjectInstance*> visited;
    EXPECT_EQ(Run(0,
                  [&] {
                      visited.push_back(m_self);
                      m_self->deleted = 1;
                  }),
              2);
    EXPECT_EQ(visited, (std::vector<CObjectInstance*>{c, a}));
    EXPECT_EQ(Run(0, [] {}), 0);
}

TEST_F(WithTargets, InstanceCreatedDuringTheLoopIsNotVisited) {
    std::vector<CObjectInstance*> visited;
    CObjectInstance* created = nullptr;
    EXPECT_EQ(Run(0,
                  [&] {
                      visited.push_back(m_self);
                      if (!created) created = m_room.AddInstance(0, 0, 0);
                  }),
              2);
    EXPECT_EQ(visited, (std::vector<CObjectInstance*>{c, a}));
    // It is there for the next block.
    std::vector<Pass> passes;
    EXPECT_EQ(Record(0, &passes), 3);
    EXPECT_EQ(passes, (std::vector<Pass>{{created, a}, {c, a}, {a, a}}));
}

TEST_F(WithTargets, ObjectTargetAddsObjectChangesButNotActivationChanges) {
    // b moves to object 0 during the stage: still in object 1's own list, found
    // for object 0 through the change list, after object 0's own instances.
    b->ChangeObject(0);
    // Loose instances of object 0 outside its lists, one in each pending list.
    CObjectInstance* changed = KeepLoose(new CObjectInstance(0, 0, 500, 0, false));
    CObjectInstance* activated = KeepLoose(new CObjectInstance(0, 0, 501, 0, false));
    CObjectInstance* changedAway = KeepLoose(new CObjectInstance(0, 0, 502, 1, false));
    CObjectInstance* changedDeactivated = KeepLoose(new CObjectInstance(0, 0, 503, 0, false));
    changedDeactivated->deactivated = 1;
    PendingObjectChanges.Add(changed);
    PendingObjectChanges.Add(changedAway);
    PendingObjectChanges.Add(changedDeactivated);
    PendingActivations.Add(activated);

    std::vector<Pass> passes;
    EXPECT_EQ(Record(0, &passes), 4);
    EXPECT_EQ(passes, (std::vector<Pass>{{changed, a}, {b, a}, {c, a}, {a, a}}));

    // The interpreter's walk takes the activation changes as well.
    std::vector<CObjectInstance*> walked;
    With_WalkTarget(0, true, [&](CObjectInstance* i) { walked.push_back(i); });
    EXPECT_EQ(walked, (std::vector<CObjectInstance*>{a, c, b, changed, activated}));
}

TEST_F(WithTargets, ObjectTargetDoesNotRemoveDuplicates) {
    PendingObjectChanges.Add(a);  // a's object is 0 and it is in object 0's own list
    std::vector<CObjectInstance*> visited;
    EXPECT_EQ(Run(0, [&] { visited.push_back(m_self); }), 3);
    EXPECT_EQ(visited, (std::vector<CObjectInstance*>{a, c, a}));
}

TEST_F(WithTargets, CollectedListHoldsTheInstancesBeforeTheLastInWalkingOrder) {
    struct Case {
        int32_t target;
        int32_t count;
        std::vector<CObjectInstance*> list;  // empty: no block
        CObjectInstance* last;
    };
    const Case cases[] = {
        {2, 0, {}, nullptr},
        {1, 1, {}, b},
        {0, 2, {nullptr, a}, c},
        {WITH_TARGET_ALL, 4, {nullptr, b, a, c}, f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        CObjectInstance** list = reinterpret_cast<CObjectInstance**>(1);
        CObjectInstance* last = a;
        EXPECT_EQ(With_CollectList(k.target, false, &list, &last), k.count);
        EXPECT_EQ(last, k.last);
        if (k.list.empty()) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(std::vector<CObjectInstance*>(list, list + k.count), k.list);
            MemMgr_Free(list);
        }
    }
}

TEST_F(WithBlocks, AllWithoutRoomOrInstancesSkipsTheBody) {
    InsertObject(0);
    CObjectInstance* starter = KeepLoose(new CObjectInstance(0, 0, 100001, 0, false));
    m_self = starter;
    int passes = 0;
    EXPECT_EQ(Run(WITH_TARGET_ALL, [&] { ++passes; }), 0);
    SetCurrentRoom(nullptr);
    EXPECT_EQ(Run(WITH_TARGET_ALL, [&] { ++passes; }), 0);
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(m_self, starter);
    EXPECT_EQ(m_other, nullptr);
}

}  // namespace
