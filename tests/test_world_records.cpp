// The world model's records and lookups: objects and their instance lists,
// instances, the id table, the room's depth-ordered lists and the pending lists.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "tests/ValueHelpers.h"
#include "tests/WorldFixtures.h"

namespace {

// Builds small worlds by hand and compares the engine's linked lists, tables and queues with plain
// vectors of ids. MakeObject enters object definitions in the object table, and Loose constructs
// instances that belong to no room and are not in the id table, while CGameRoom::AddInstance does
// all of that at once. Object_LinkParents has to run before instances are made wherever family
// lists matter, since joining follows the parent pointers. Changes made during a stage are first
// queued and then applied by a separate call, and several tests look at the state on both sides of
// that call.
class WorldRecords : public WorldFixture {
protected:
    static CObjectDef* MakeObject(int index, int parent = -1, int depth = 0) {
        return InsertObject(index, parent, depth);
    }
    // The fixture keeps the instance in m_loose. With join set it also enters the lists of its
    // object, if there is one; an object index of -1 gives an instance without an object. The
    // default id is the same each time, so tests that look at ids pass their own.
    CObjectInstance* Loose(int objectIndex, int id = 100000, bool join = true) {
        return KeepLoose(new CObjectInstance(0, 0, id, objectIndex, join));
    }
    // For an instance the test has deleted itself, so that the fixture no longer holds a dangling
    // pointer. Only the pointer value is compared, which makes it fine to call after the delete.
    void Forget(CObjectInstance* instance) {
        for (auto& p : m_loose)
            if (p == instance) p = nullptr;
    }
    static std::vector<int> Ids(const ObjectInstanceList& list) { return LinkedIds(list); }
    static std::vector<int> Ids(const InstanceList& list) { return LinkedIds(list); }
};

// Both tables hold a lone null, so there are no variables or functions to link. They are static
// because the returned record keeps pointers to them, and the record itself must outlive its
// installation, which is made by address.
CompiledGameCode CodeWithSlots(int instanceSlots) {
    static VariableLinkRecord* const noVariables[] = {nullptr};
    static FunctionLinkRecord* const noFunctions[] = {nullptr};
    return CompiledGameCode{nullptr, 0, noVariables, noFunctions, 0, instanceSlots, nullptr, 0};
}

// ---------------------------------------------------------------------------
// Room instance lists

TEST_F(WorldRecords, InsertByDepthKeepsAscendingOrderAndEqualDepthsAfterExisting) {
    struct Case {
        const char* name;
        std::vector<float> depths;  // instance i gets id i
        // The ids read from head to tail. Depths 0, 10, 0, 10, 0 give the zeros 0, 2, 4 and then
        // the tens 1, 3.
        std::vector<int> order;
    };
    const Case cases[] = {
        {"ascending", {1, 2, 3}, {0, 1, 2}},
        {"descending", {3, 2, 1}, {2, 1, 0}},
        {"equal depths keep arrival order", {5, 5, 5}, {0, 1, 2}},
        {"equal depth goes after those already there", {0, 10, 0, 10, 0}, {0, 2, 4, 1, 3}},
        {"between", {-10, 10, 0}, {0, 2, 1}},
        {"new head", {0, 0, -1}, {2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceList list{nullptr, nullptr, 0};
        std::vector<CObjectInstance*> made;
        for (size_t i = 0; i < c.depths.size(); ++i) {
            CObjectInstance* instance = Loose(-1, static_cast<int>(i));
            instance->depth = c.depths[i];
            list.InsertByDepth(instance);
            // Inserting records the depth the instance was sorted by, apart from its current
            // depth.
            EXPECT_EQ(instance->sortDepth, c.depths[i]);
            made.push_back(instance);
        }
        EXPECT_EQ(Ids(list), c.order);
        // The instances outlive this local list, so they are unlinked before it goes out of scope.
        for (CObjectInstance* instance : made) list.Remove(instance);
    }
}

// With a listed at 5 and b arriving at 10, b goes behind a although a's depth already reads 100.
// Comparing current depths would put b first and break the order the list was built in. Only
// taking a out and inserting it again refreshes its sort depth and moves it behind b.
TEST_F(WorldRecords, InsertByDepthOrdersBySortDepthNotByCurrentDepth) {
    InstanceList list{nullptr, nullptr, 0};
    CObjectInstance* a = Loose(-1, 1);
    a->depth = 5;
    list.InsertByDepth(a);
    a->depth = 100;  // a depth change not applied yet: the list still knows it at 5
    CObjectInstance* b = Loose(-1, 2);
    b->depth = 10;
    list.InsertByDepth(b);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2}));
    list.Remove(a);
    list.InsertByDepth(a);
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 1}));
    EXPECT_EQ(a->sortDepth, 100);
    list.Remove(a);
    list.Remove(b);
}

TEST_F(WorldRecords, ManyInstancesOfOneDepthStayInArrivalOrder) {
    constexpr int N = 10000;
    InstanceList list{nullptr, nullptr, 0};
    // The ids are chosen to give the expected position: low is -1 at place 0, the equal ones
    // follow as 0 to 9999, and high is 10000 at the end, so each id is its place minus one.
    CObjectInstance* low = Loose(-1, -1);
    low->depth = -5;
    list.InsertByDepth(low);
    for (int i = 0; i < N; ++i) {
        CObjectInstance* instance = Loose(-1, i);
        list.InsertByDepth(instance);  // depth 0
    }
    CObjectInstance* high = Loose(-1, N);
    high->depth = 5;
    list.InsertByDepth(high);
    ASSERT_EQ(list.count, N + 2);
    std::vector<int> ids = Ids(list);
    for (int i = 0; i < N + 2; ++i) ASSERT_EQ(ids[i], i - 1);
    for (CObjectInstance* instance : m_loose) list.Remove(instance);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

// Removes from the middle, then the head, then the sole remaining node, which are the cases where
// different links have to be repaired. The removed node's own links are cleared too, so it carries
// nothing over into the next list it joins.
TEST_F(WorldRecords, RemoveAndAppendKeepHeadTailAndCount) {
    InstanceList list{nullptr, nullptr, 0};
    CObjectInstance* a = Loose(-1, 1);
    CObjectInstance* b = Loose(-1, 2);
    CObjectInstance* c = Loose(-1, 3);
    list.Append(a);
    list.Append(b);
    list.Append(c);
    list.Remove(b);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->previous, nullptr);
    list.Remove(a);
    EXPECT_EQ(Ids(list), (std::vector<int>{3}));
    list.Remove(c);
    EXPECT_EQ(Ids(list), (std::vector<int>{}));
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

// ---------------------------------------------------------------------------
// Object instance lists

TEST_F(WorldRecords, ChildInstanceIsInFamilyListsUpTheChainButOnlyInItsOwnList) {
    CObjectDef* grand = MakeObject(0);
    CObjectDef* parent = MakeObject(1, 0);
    CObjectDef* child = MakeObject(2, 1);
    CObjectDef* other = MakeObject(3);
    // Links object 2 to 1 and 1 to 0. It must come before the instances: they join family lists
    // through the parent pointers, not through the parent indices.
    Object_LinkParents();

    Loose(0, 100);
    Loose(2, 101);
    Loose(1, 102);
    Loose(2, 103);
    Loose(3, 104);

    EXPECT_EQ(Ids(grand->ownInstances), (std::vector<int>{100}));
    // A family list is in joining order, not grouped by object: 101 and 103 belong to the
    // grandchild and 102 to the child between them.
    EXPECT_EQ(Ids(grand->familyInstances), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(Ids(parent->ownInstances), (std::vector<int>{102}));
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{101, 102, 103}));
    EXPECT_EQ(Ids(child->ownInstances), (std::vector<int>{101, 103}));
    EXPECT_EQ(Ids(child->familyInstances), (std::vector<int>{101, 103}));
    EXPECT_EQ(Ids(other->ownInstances), (std::vector<int>{104}));
}

TEST_F(WorldRecords, LeavingTheListsUnlinksEveryNodeOfTheInstance) {
    CObjectDef* parent = MakeObject(0);
    CObjectDef* child = MakeObject(1, 0);
    Object_LinkParents();
    CObjectInstance* a = Loose(1, 1);
    CObjectInstance* b = Loose(1, 2);
    CObjectInstance* c = Loose(1, 3);

    // One call on the instance's own object is enough: the instance's chain of nodes leads to each
    // list it is in, the parent's family list included.
    child->RemoveInstance(b);
    EXPECT_EQ(Ids(child->ownInstances), (std::vector<int>{1, 3}));
    EXPECT_EQ(Ids(child->familyInstances), (std::vector<int>{1, 3}));
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{1, 3}));
    EXPECT_EQ(b->objectNodes, nullptr);

    delete a;  // the destructor leaves the lists too
    Forget(a);
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{3}));
    child->RemoveInstance(c);
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{}));
    EXPECT_EQ(parent->familyInstances.head, nullptr);
    EXPECT_EQ(child->ownInstances.tail, nullptr);
}

TEST_F(WorldRecords, JoiningTwiceLeavesOneEntry) {
    CObjectDef* object = MakeObject(0);
    CObjectInstance* a = Loose(0, 1);
    // Loose has already joined the instance, so this is the second time; neither list gets another
    // entry.
    object->AddInstance(a);
    EXPECT_EQ(Ids(object->ownInstances), (std::vector<int>{1}));
    EXPECT_EQ(Ids(object->familyInstances), (std::vector<int>{1}));
}

TEST_F(WorldRecords, ClearingInstanceListsDetachesInstancesSafely) {
    CObjectDef* parent = MakeObject(0);
    CObjectDef* child = MakeObject(1, 0);
    Object_LinkParents();
    CObjectInstance* a = Loose(1, 1);
    Loose(0, 2);

    // Instance a has three nodes: in the child's own list, in the child's family list and in the
    // parent's family list. Clearing the child takes away the first two and must leave the third
    // properly linked.
    child->ClearInstanceLists();
    EXPECT_EQ(Ids(child->ownInstances), (std::vector<int>{}));
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{1, 2}));
    ASSERT_NE(a->objectNodes, nullptr);  // still in the parent's family list

    // Clears the lists of each object in the table, after which a has no node left and can join
    // afresh.
    Object_ClearInstanceLists();
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{}));
    EXPECT_EQ(Ids(parent->ownInstances), (std::vector<int>{}));
    EXPECT_EQ(a->objectNodes, nullptr);
    child->AddInstance(a);  // the instances can join again
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{1}));
}

TEST_F(WorldRecords, DeletingAnObjectWithInstancesAndChildren) {
    MakeObject(0);
    CObjectDef* child = MakeObject(1, 0);
    Object_LinkParents();
    CObjectInstance* a = Loose(1, 1);
    // The children of a deleted object lose their parent pointer but keep their own lists.
    EXPECT_TRUE(Object_Delete(0));
    EXPECT_FALSE(Object_Exists(0));
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_EQ(Ids(child->familyInstances), (std::vector<int>{1}));
    ASSERT_NE(a->objectNodes, nullptr);
    // Of a's three nodes the one in the deleted parent's family list is gone; the two in the
    // child's own and family lists remain, so the chain ends after the second.
    EXPECT_EQ(a->objectNodes->instanceNext->instanceNext, nullptr);
    EXPECT_TRUE(Object_Delete(0));  // a second time changes nothing
}

// ---------------------------------------------------------------------------
// Object table

TEST_F(WorldRecords, ObjectTableLookups) {
    Object_Init();
    CObjectDef* a = MakeObject(7);
    a->SetName("obj_a");
    EXPECT_TRUE(Object_Exists(7));
    EXPECT_FALSE(Object_Exists(8));
    EXPECT_FALSE(Object_Exists(-1));
    EXPECT_EQ(Object_GetByIndex(7), a);
    EXPECT_EQ(Object_GetByIndex(7 + 512), nullptr);  // same bucket, other key
    EXPECT_STREQ(Object_Name(7), "obj_a");
    EXPECT_EQ(Object_Name(8), nullptr);
    EXPECT_EQ(Object_Find("obj_a"), 7);
    // Names are compared with case and as a whole; the prefix tried next fails as well.
    EXPECT_EQ(Object_Find("OBJ_A"), -1);
    EXPECT_EQ(Object_Find("obj"), -1);
    // The count is one past the highest index, not the number of objects: a single object at 7
    // gives 8.
    EXPECT_EQ(Object_Count(), 8);
    CObjectDef taken(7);
    // An index in use is refused and the table keeps its first entry. The refused definition stays
    // with the caller, here on the stack.
    EXPECT_FALSE(Object_Insert(&taken));
    EXPECT_EQ(Object_GetByIndex(7), a);
}

// Lookups by index follow every way the table changes: indices far apart
// and far out, a deletion, a replacement by loading, a definition put into the
// hash directly, and the emptied table.
TEST_F(WorldRecords, ObjectLookupsByIndexFollowTheTable) {
    Object_Init();
    CObjectDef* a = MakeObject(0);
    CObjectDef* b = MakeObject(300);
    CObjectDef* far = MakeObject(70000);
    CObjectDef* farther = MakeObject(2000000000);
    struct Case {
        int index;
        CObjectDef* expected;
    };
    // Present and absent indices side by side: neighbours of used ones, both sides of 65536, and
    // negative values, which must find nothing. Object_Exists has to agree with the lookup each
    // time.
    const Case before[] = {{0, a}, {300, b}, {70000, far}, {2000000000, farther}, {1, nullptr},
                           {299, nullptr}, {65535, nullptr}, {65536, nullptr}, {-1, nullptr}, {-4, nullptr}};
    for (const Case& c : before) {
        EXPECT_EQ(Object_GetByIndex(c.index), c.expected) << c.index;
        EXPECT_EQ(Object_Exists(c.index), c.expected != nullptr) << c.index;
    }
    EXPECT_TRUE(Object_Delete(300));
    EXPECT_EQ(Object_GetByIndex(300), nullptr);
    EXPECT_FALSE(Object_Exists(300));
    EXPECT_EQ(Object_GetByIndex(0), a);
    // New indices continue from the highest one used; the gap left by deleting 300 is not filled.
    EXPECT_EQ(Object_Add(), 2000000001);  // after the highest index
    EXPECT_NE(Object_GetByIndex(2000000001), nullptr);

    // A definition put into the hash some other way is found all the same.
    CObjectDef direct(5);
    // Goes past Object_Insert, so the lookup by index cannot rely on having been told about the
    // new entry.
    ObjectHash.Insert(5, &direct);
    EXPECT_EQ(Object_GetByIndex(5), &direct);
    EXPECT_TRUE(Object_Exists(5));
    EXPECT_EQ(Object_GetByIndex(0), a);
    ObjectHashNode* node = ObjectHash.Find(5);
    ASSERT_NE(node, nullptr);
    // HASH_KEEP leaves the definition alone when its node goes; it lives on the stack and must not
    // be deleted by the table.
    ObjectHash.Remove(node, HASH_KEEP);
    EXPECT_EQ(Object_GetByIndex(5), nullptr);
    EXPECT_FALSE(Object_Exists(5));

    // The pointers taken above are not used after this; only indices are looked up.
    Object_Free();
    for (int index : {0, 70000, 2000000000, 2000000001}) {
        EXPECT_EQ(Object_GetByIndex(index), nullptr) << index;
        EXPECT_FALSE(Object_Exists(index)) << index;
    }
    CObjectDef* again = MakeObject(0);
    EXPECT_EQ(Object_GetByIndex(0), again);
}

TEST_F(WorldRecords, ObjectFindTakesTheFirstInTableOrder) {
    // 513 and 1 share bucket 1; 513 came first. 2 is in a later bucket.
    MakeObject(2)->SetName("dup");
    MakeObject(513)->SetName("dup");
    MakeObject(1)->SetName("dup");
    // Neither the lowest index nor the newest object wins: the search goes bucket by bucket and,
    // within a bucket, in order of insertion.
    EXPECT_EQ(Object_Find("dup"), 513);
    std::vector<int> order;
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* o = ObjectHash_Next(&it)) order.push_back(o->index);
    EXPECT_EQ(order, (std::vector<int>{513, 1, 2}));
    EXPECT_EQ(ObjectHash_Next(&it), nullptr);  // an ended walk stays ended
    EXPECT_EQ(ObjectHash.count, 3);
    // With the first match gone, the search moves on to the next entry in the same bucket.
    Object_Delete(513);
    EXPECT_EQ(Object_Find("dup"), 1);
    EXPECT_EQ(Object_GetByIndex(1)->index, 1);
    EXPECT_EQ(ObjectHash.count, 2);
}

TEST_F(WorldRecords, ObjectAddGivesConsecutiveIndicesAndNames) {
    Object_Init();
    EXPECT_EQ(Object_Add(), 0);
    EXPECT_EQ(Object_Add(), 1);
    EXPECT_STREQ(Object_Name(0), "__newobject0");
    EXPECT_STREQ(Object_Name(1), "__newobject1");
    // Inserting at a chosen index moves the counter too, so the next added object is 41 and not 2.
    MakeObject(40);
    EXPECT_EQ(Object_Add(), 41);
    EXPECT_STREQ(Object_Name(41), "__newobject41");
    Object_Delete(41);
    EXPECT_EQ(Object_Add(), 42);  // deleting does not give the index back
    // Emptying the table resets the counter, unlike deleting single objects, so adding starts
    // again at 0.
    Object_Free();
    EXPECT_EQ(Object_Count(), 0);
    EXPECT_EQ(Object_GetByIndex(0), nullptr);
    EXPECT_EQ(Object_Add(), 0);
}

TEST_F(WorldRecords, ObjectDefaults) {
    CObjectDef o(5);
    // Bit 2 is the one instances take as visible, so a new object's instances are visible and
    // neither solid nor persistent.
    EXPECT_EQ(o.flags, 2u);
    EXPECT_EQ(o.spriteIndex, -1);
    EXPECT_EQ(o.depth, 0);
    EXPECT_EQ(o.parentIndex, -1);
    EXPECT_EQ(o.maskIndex, -1);
    EXPECT_EQ(o.index, 5);
    EXPECT_EQ(o.name, nullptr);
    EXPECT_EQ(o.parent, nullptr);
    for (const ObjectEventList& list : o.events) {
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.events, nullptr);
    }
    // A changeable buffer, so that overwriting it afterwards shows whether SetName stored the
    // pointer or the text.
    char text[] = "obj_copy";
    o.SetName(text);
    text[0] = 'X';
    EXPECT_STREQ(o.name, "obj_copy");  // its own copy
}

// Object_LinkParents is not called here, so the answers come from the parent indices looked up in
// the table, not from the parent pointers.
TEST_F(WorldRecords, IsAncestorFollowsTheParentChain) {
    MakeObject(0);
    MakeObject(1, 0);
    MakeObject(2, 1);
    MakeObject(3, 99);  // parent does not exist
    MakeObject(4, 3);
    // 5 and 6 name each other as parent. Asking for 6 succeeds at the first step; asking for 0
    // would go round forever if the walk had no end.
    CObjectDef* loopA = MakeObject(5, 6);
    MakeObject(6, 5);
    CObjectDef* c = Object_GetByIndex(2);
    EXPECT_TRUE(c->IsAncestor(1));
    EXPECT_TRUE(c->IsAncestor(0));
    EXPECT_FALSE(c->IsAncestor(2));  // not itself
    EXPECT_FALSE(c->IsAncestor(3));
    EXPECT_FALSE(Object_GetByIndex(0)->IsAncestor(1));
    EXPECT_FALSE(Object_GetByIndex(0)->IsAncestor(-1));
    // The index 99 is named as parent but no such object exists, so it does not count as an
    // ancestor, neither directly nor through object 4.
    EXPECT_FALSE(Object_GetByIndex(3)->IsAncestor(99));
    EXPECT_TRUE(Object_GetByIndex(4)->IsAncestor(3));
    EXPECT_FALSE(Object_GetByIndex(4)->IsAncestor(99));
    EXPECT_TRUE(loopA->IsAncestor(6));
    EXPECT_FALSE(loopA->IsAncestor(0));  // a parent loop ends
}

TEST_F(WorldRecords, LinkParentsSetsExistingParentsOnly) {
    CObjectDef* base = MakeObject(0);
    CObjectDef* child = MakeObject(1, 0);
    CObjectDef* orphan = MakeObject(2, 50);
    CObjectDef* far = MakeObject(3, 100000);
    CObjectDef* none = MakeObject(4);
    Object_LinkParents();
    EXPECT_EQ(child->parent, base);
    EXPECT_EQ(orphan->parent, nullptr);
    EXPECT_EQ(far->parent, nullptr);
    EXPECT_EQ(none->parent, nullptr);
    EXPECT_EQ(base->parent, nullptr);

    // A parent that names no object leaves the pointer as it was.
    orphan->parent = base;
    // Linking only writes pointers it can resolve; it does not first reset them. Code that gives
    // an object a missing parent index therefore keeps the earlier parent pointer unless it clears
    // it.
    Object_LinkParents();
    EXPECT_EQ(orphan->parent, base);

    // Parent pointers decide the family lists.
    Loose(1, 9);
    EXPECT_EQ(Ids(base->familyInstances), (std::vector<int>{9}));
}

TEST_F(WorldRecords, OldNameEntriesWorkOnTheTable) {
    // Naming an index that has no object creates the object, so the count becomes 3 + 1 = 4;
    // naming it again only replaces the text.
    Object_SetName(3, "obj_ship");
    EXPECT_TRUE(Object_Exists(3));
    EXPECT_STREQ(Object_Name(3), "obj_ship");
    EXPECT_EQ(Object_Count(), 4);
    Object_SetName(3, "obj_boat");
    EXPECT_STREQ(Object_Name(3), "obj_boat");
    Object_ClearNames();
    EXPECT_EQ(Object_Name(3), nullptr);
    EXPECT_EQ(Object_Count(), 0);
}

// ---------------------------------------------------------------------------
// Instance id table

TEST_F(WorldRecords, IdTableFindsAndRemovesByIdWithinSharedBuckets) {
    CObjectInstance* a = Loose(-1, 100000);
    // 512 apart means the same bucket: both ids leave remainder 160. Removing one must not hide
    // the other.
    CObjectInstance* b = Loose(-1, 100000 + 512);
    CObjectInstance* c = Loose(-1, 100001);
    InstanceIdHash_Insert(a->id, a);
    InstanceIdHash_Insert(b->id, b);
    InstanceIdHash_Insert(c->id, c);
    EXPECT_EQ(InstanceIdHash.count, 3);
    EXPECT_EQ(Instance_GetById(100000), a);
    EXPECT_EQ(Instance_GetById(100512), b);
    EXPECT_EQ(Instance_GetById(100001), c);
    EXPECT_EQ(Instance_GetById(100002), nullptr);
    EXPECT_EQ(Instance_GetById(-4), nullptr);

    // INSTANCE_HASH_KEEP drops the entry without deleting the instance, which the fixture still
    // holds.
    EXPECT_TRUE(InstanceIdHash_Remove(100000, INSTANCE_HASH_KEEP));
    EXPECT_EQ(Instance_GetById(100000), nullptr);
    EXPECT_EQ(Instance_GetById(100512), b);
    // An id that is not there is reported as false and leaves the count as it is.
    EXPECT_FALSE(InstanceIdHash_Remove(100000, INSTANCE_HASH_KEEP));
    EXPECT_EQ(InstanceIdHash.count, 2);
}

TEST_F(WorldRecords, IdTableDuplicateIdsFindTheFirstInserted) {
    CObjectInstance* a = Loose(-1, 7);
    CObjectInstance* b = Loose(-1, 7);
    InstanceIdHash_Insert(7, a);
    InstanceIdHash_Insert(7, b);
    EXPECT_EQ(Instance_GetById(7), a);
    // Takes out a single entry, the one a lookup would find, so the later duplicate then becomes
    // visible.
    InstanceIdHash_Remove(7, INSTANCE_HASH_KEEP);
    EXPECT_EQ(Instance_GetById(7), b);
}

TEST_F(WorldRecords, IdTableWalksBucketsInOrderAndClearDeletes) {
    const int ids[] = {513, 2, 1, 1025};
    for (int id : ids) {
        // Made with plain new instead of Loose because the table deletes these instances in
        // Instance_FreeAll; the fixture must not hold them as well.
        auto* instance = new CObjectInstance(0, 0, id, -1, false);
        InstanceIdHash_Insert(id, instance);
    }
    std::vector<int> order;
    InstanceIdHashIterator it{0, nullptr, nullptr};
    while (CObjectInstance* instance = InstanceIdHash_Next(&it)) order.push_back(instance->id);
    // 513, 1 and 1025 all fall in bucket 1 and come in order of insertion; 2 follows from the next
    // bucket although it was inserted second.
    EXPECT_EQ(order, (std::vector<int>{513, 1, 1025, 2}));
    // The finished iterator is marked with bucket -1.
    EXPECT_EQ(it.bucket, -1);
    Instance_FreeAll();  // deletes them (the sanitizer sees any leak)
    EXPECT_EQ(InstanceIdHash.count, 0);
    EXPECT_EQ(Instance_GetById(513), nullptr);
}

// Lookups after every insert and removal agree with a plain map, over ids that
// share a home slot (a multiple of 1024 or 8192 apart) next to a run of
// neighbours, that run past the table's end and wrap, and enough of them for
// the table to grow. Removals go in an order that leaves holes inside runs
// of neighbours.
TEST_F(WorldRecords, IdTableLookupsFollowEveryInsertAndRemoval) {
    std::vector<int> ids;
    for (int k = 0; k < 6; ++k) ids.push_back(100000 + k * 1024);      // one home slot
    // 101375 is 98 * 1024 + 1023, the last of 1024 slots, so 101376 and the four ids after it wrap
    // round to slot 0 and up.
    for (int k = 0; k < 6; ++k) ids.push_back(101375 + k);              // across the end of 1024 slots
    for (int k = 0; k < 2500; ++k) ids.push_back(200000 + k * 3);       // growth
    // One home slot at every table size up to 8192, and the run of slots after it.
    for (int k = 0; k < 8; ++k) ids.push_back(400000 + k * 8192);
    // These neighbours want the slots that the eight colliding ids above have already spilled
    // into, so the two groups push each other along.
    for (int k = 1; k <= 12; ++k) ids.push_back(400000 + k);
    ids.push_back(-4);
    ids.push_back(0);
    std::map<int, CObjectInstance*> expected;
    auto check = [&](const char* when) {
        // A mix of ids from the edges of each group and ids that are never inserted: 200001, 99999
        // and 400013. The absent ones must stay absent even next to occupied slots.
        for (int probe : {100000, 101376, 103072, 101375, 101380, 200000, 207497, 200001, -4, 0, 99999, 400000,
                          457344, 400001, 400012, 400013}) {
            auto it = expected.find(probe);
            EXPECT_EQ(Instance_GetById(probe), it == expected.end() ? nullptr : it->second) << when << " " << probe;
        }
    };
    for (int id : ids) {
        // Without an object and without joining: only the id table is under test.
        CObjectInstance* instance = Loose(-1, id, false);
        InstanceIdHash_Insert(id, instance);
        expected[id] = instance;
    }
    check("inserted");
    // The plain map is the reference; each stored id must lead to its own instance, whatever moved
    // when the table grew.
    for (const auto& [id, instance] : expected) ASSERT_EQ(Instance_GetById(id), instance) << id;
    // Every other one of each group, then the rest backwards.
    std::vector<int> order;
    // Takes the even positions first, which punches a hole next to each remaining neighbour; a
    // lookup that stopped at such a hole would lose ids stored beyond it.
    for (size_t k = 0; k < ids.size(); k += 2) order.push_back(ids[k]);
    // Counts down to 0 with an unsigned index: the test is made before the decrement, so the body
    // sees size - 1 down to 0 and never wraps.
    for (size_t k = ids.size(); k-- > 0;)
        if (k % 2) order.push_back(ids[k]);
    for (size_t n = 0; n < order.size(); ++n) {
        ASSERT_TRUE(InstanceIdHash_Remove(order[n], INSTANCE_HASH_KEEP));
        expected.erase(order[n]);
        // Comparing the whole map after each of the 2534 removals would be slow, so it is done on
        // every 97th and on the last 19, when the table is nearly empty. The sum is on the left to
        // avoid an unsigned subtraction.
        if (n % 97 == 0 || n + 20 > order.size()) {
            check("removing");
            for (const auto& [id, instance] : expected) ASSERT_EQ(Instance_GetById(id), instance) << id;
        }
    }
    EXPECT_EQ(InstanceIdHash.count, 0);
    check("emptied");
}

// An instance put into the hash some other way is still found, and a removal
// through the functions then leaves the others as they were.
TEST_F(WorldRecords, IdTableSeesInstancesPutIntoTheHashDirectly) {
    CObjectInstance* a = Loose(-1, 100001, false);
    CObjectInstance* b = Loose(-1, 100002, false);
    InstanceIdHash_Insert(a->id, a);
    // Bypasses InstanceIdHash_Insert, so the lookup has to notice an entry it was not told of.
    InstanceIdHash.Insert(b->id, b);
    EXPECT_EQ(Instance_GetById(100001), a);
    EXPECT_EQ(Instance_GetById(100002), b);
    EXPECT_TRUE(InstanceIdHash_Remove(100001, INSTANCE_HASH_KEEP));
    EXPECT_EQ(Instance_GetById(100001), nullptr);
    EXPECT_EQ(Instance_GetById(100002), b);
    // Empties the table but leaves the instances alive, which is why a can be inserted again
    // below.
    InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
    EXPECT_EQ(Instance_GetById(100002), nullptr);
    InstanceIdHash_Insert(a->id, a);
    EXPECT_EQ(Instance_GetById(100001), a);
}

TEST_F(WorldRecords, LastInstanceIdFeedsNewInstances) {
    MakeObject(0);
    // The counter holds the last id given out, not the next one: it is raised before use, so the
    // first new instance gets 100020.
    Room_SetLastInstanceId(100019);
    CGameRoom room;
    CObjectInstance* a = room.AddInstance(1, 2, 0);
    CObjectInstance* b = room.AddInstance(3, 4, 0);
    EXPECT_EQ(a->id, 100020);
    EXPECT_EQ(b->id, 100021);
    EXPECT_EQ(LastInstanceId, 100021);
    // AddInstance also enters the instance in the id table and in the lists of its object, which
    // the plain constructor with Loose leaves partly undone.
    EXPECT_EQ(Instance_GetById(100020), a);
    EXPECT_EQ(Instance_GetById(100021), b);
    EXPECT_EQ(Ids(Object_GetByIndex(0)->ownInstances), (std::vector<int>{100020, 100021}));
}

// ---------------------------------------------------------------------------
// Instance construction

TEST_F(WorldRecords, ConstructorDefaultsWithoutObject) {
    // The constructor stamps the instance with the current serial, which is set to a value that a
    // zeroed field could not match by chance.
    DispatchSerial = 41;
    auto* i = new CObjectInstance(12.5f, -3.25f, 100005, 9, true);
    m_loose.push_back(i);
    EXPECT_NE(i->variables, nullptr);
    EXPECT_EQ(i->slots, nullptr);
    EXPECT_EQ(i->bboxDirty, 1);
    EXPECT_EQ(i->visible, 0);
    EXPECT_EQ(i->solid, 0);
    EXPECT_EQ(i->persistent, 0);
    EXPECT_EQ(i->deleted, 0);
    EXPECT_EQ(i->deactivated, 0);
    EXPECT_EQ(i->destroyDone, 0);
    EXPECT_EQ(i->carriedOver, 0);
    EXPECT_EQ(i->created, 0);
    EXPECT_EQ(i->creationSerial, 41u);
    EXPECT_EQ(i->id, 100005);
    // The index is kept although no object 9 exists; only the object pointer shows that the lookup
    // failed.
    EXPECT_EQ(i->object_index, 9);
    EXPECT_EQ(i->object, nullptr);
    EXPECT_EQ(i->physicsObject, nullptr);
    EXPECT_EQ(i->skeleton, nullptr);
    EXPECT_EQ(i->sprite_index, -1);
    EXPECT_EQ(i->image_index, 0.0f);
    EXPECT_EQ(i->image_speed, 1.0f);
    EXPECT_EQ(i->image_xscale, 1.0f);
    EXPECT_EQ(i->image_yscale, 1.0f);
    EXPECT_EQ(i->image_angle, 0.0f);
    EXPECT_EQ(i->image_alpha, 1.0f);
    EXPECT_EQ(i->image_blend, 0xFFFFFFu);
    EXPECT_EQ(i->mask_index, -1);
    EXPECT_EQ(i->bboxPrecise, 0);
    EXPECT_EQ(i->x, 12.5f);
    EXPECT_EQ(i->y, -3.25f);
    // Start and previous positions are taken from the constructor's position, so a new instance
    // has not moved yet.
    EXPECT_EQ(i->xstart, 12.5f);
    EXPECT_EQ(i->ystart, -3.25f);
    EXPECT_EQ(i->xprevious, 12.5f);
    EXPECT_EQ(i->yprevious, -3.25f);
    EXPECT_EQ(i->direction, 0.0f);
    EXPECT_EQ(i->speed, 0.0f);
    EXPECT_EQ(i->friction, 0.0f);
    EXPECT_EQ(i->gravity_direction, 270.0f);
    EXPECT_EQ(i->gravity, 0.0f);
    EXPECT_EQ(i->hspeed, 0.0f);
    EXPECT_EQ(i->vspeed, 0.0f);
    EXPECT_EQ(i->bbox.left, 0);
    EXPECT_EQ(i->bbox.top, 0);
    EXPECT_EQ(i->bbox.right, 0);
    EXPECT_EQ(i->bbox.bottom, 0);
    for (int a = 0; a < INSTANCE_ALARMS; ++a) EXPECT_EQ(i->alarms[a], -1) << a;
    EXPECT_EQ(i->path_index, -1);
    EXPECT_EQ(i->path_position, 0.0f);
    EXPECT_EQ(i->path_positionprevious, 0.0f);
    EXPECT_EQ(i->path_speed, 0.0f);
    EXPECT_EQ(i->path_scale, 1.0f);
    EXPECT_EQ(i->path_orientation, 0.0f);
    EXPECT_EQ(i->path_endaction, 0);
    EXPECT_EQ(i->pathOriginX, 0.0f);
    EXPECT_EQ(i->pathOriginY, 0.0f);
    EXPECT_EQ(i->timeline_index, -1);
    EXPECT_EQ(i->timelinePrevious, 0.0f);
    EXPECT_EQ(i->timeline_position, 0.0f);
    EXPECT_EQ(i->timeline_speed, 1.0f);
    EXPECT_EQ(i->timeline_running, 0);
    EXPECT_EQ(i->timeline_loop, 0);
    EXPECT_EQ(i->outsideRoom, 0);
    EXPECT_EQ(i->creationCode, nullptr);
    EXPECT_EQ(i->previousObject, nullptr);
    EXPECT_EQ(i->next, nullptr);
    EXPECT_EQ(i->previous, nullptr);
    EXPECT_EQ(i->depth, 0.0f);
    // Joining was asked for, but without an object there is no list to join.
    EXPECT_EQ(i->objectNodes, nullptr);
}

TEST_F(WorldRecords, ConstructorTakesObjectSettings) {
    struct Case {
        uint32_t flags;
        uint8_t solid, visible, persistent;
    };
    // Bits 1, 2 and 4 set solid, visible and persistent. 0xF8 sets only the bits above them and
    // must leave all three at 0.
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 1, 0}, {4, 0, 0, 1}, {7, 1, 1, 1}, {0xF8, 0, 0, 0}};
    CObjectDef* o = MakeObject(4);
    o->spriteIndex = 12;
    o->maskIndex = 3;
    o->depth = -50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        o->flags = c.flags;
        CObjectInstance* i = Loose(4, 100000);
        EXPECT_EQ(i->object, o);
        EXPECT_EQ(i->object_index, 4);
        EXPECT_EQ(i->solid, c.solid);
        EXPECT_EQ(i->visible, c.visible);
        EXPECT_EQ(i->persistent, c.persistent);
        EXPECT_EQ(i->sprite_index, 12);
        EXPECT_EQ(i->mask_index, 3);
        EXPECT_EQ(i->depth, -50.0f);
        EXPECT_EQ(i->bboxDirty, 1);
        EXPECT_EQ(i->image_index, 0.0f);
    }
    // One instance per case has joined and none was removed. They share an id, which the object
    // lists do not mind.
    EXPECT_EQ(o->ownInstances.count, 6);
}

TEST_F(WorldRecords, ConstructorWithoutJoiningLeavesTheListsAlone) {
    CObjectDef* o = MakeObject(0);
    CObjectInstance* i = Loose(0, 1, false);
    // Not joining affects the lists alone: the object pointer is still set.
    EXPECT_EQ(i->object, o);
    EXPECT_EQ(o->ownInstances.count, 0);
    EXPECT_EQ(o->familyInstances.count, 0);
}

TEST_F(WorldRecords, ObjectIndexMinusOneIsStoredAsZeroWithoutObject) {
    MakeObject(0)->depth = 30;
    CObjectInstance* i = Loose(-1, 1);
    // An object_index of 0 therefore does not prove that the instance belongs to object 0; the
    // null object pointer tells them apart. The real object 0, with depth 30, lends it nothing.
    EXPECT_EQ(i->object_index, 0);
    EXPECT_EQ(i->object, nullptr);  // the lookup used -1
    EXPECT_EQ(i->depth, 0.0f);
    EXPECT_EQ(Object_GetByIndex(0)->ownInstances.count, 0);

    CObjectInstance* j = Loose(0, 2);
    // The same rule for a change: the instance leaves object 0's lists and loses its pointer, yet
    // its stored index stays 0 and it keeps the depth it took from the object earlier.
    j->SetObject(-1, true);
    EXPECT_EQ(j->object_index, 0);
    EXPECT_EQ(j->object, nullptr);
    EXPECT_EQ(Object_GetByIndex(0)->ownInstances.count, 0);  // it left the old lists
    EXPECT_EQ(j->depth, 30.0f);  // nothing else changed
}

TEST_F(WorldRecords, SetSpriteStoresIndexAndMarksTheBox) {
    CObjectInstance* i = Loose(-1, 1);
    // The constructor sets the flag, so it is cleared first to show that SetSprite sets it again.
    i->bboxDirty = 0;
    i->SetSprite(17);
    EXPECT_EQ(i->sprite_index, 17);
    EXPECT_EQ(i->bboxDirty, 1);
}

TEST_F(WorldRecords, SlotsOrVariablesFollowTheCompiledCode) {
    struct Case {
        const char* name;
        bool install;
        int slotCount;
        bool hasSlots;
    };
    const Case cases[] = {
        {"no compiled code", false, 0, false},
        {"no instance slots", true, 0, false},
        {"negative count", true, -3, false},
        {"one slot", true, 1, true},
        {"248 slots", true, 248, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledGameCode code = CodeWithSlots(c.slotCount);
        Code_InstallCompiledCode(c.install ? &code : nullptr);
        auto* i = new CObjectInstance(0, 0, 1, -1, false);
        // An instance has either a slot array or a variable list, never both and never neither.
        // Only a positive slot count selects slots; 0, -3 and no installed code all give the list.
        EXPECT_EQ(i->slots != nullptr, c.hasSlots);
        EXPECT_EQ(i->variables != nullptr, !c.hasSlots);
        if (c.hasSlots) {
            ASSERT_EQ(i->SlotCount(), c.slotCount);
            EXPECT_TRUE(MemoryManager::IsManaged(i->slots));
            for (int s = 0; s < c.slotCount; ++s) {
                // Fresh slots are real zeros rather than undefined values.
                EXPECT_EQ(ScriptValue_Kind(i->slots[s]), VALUE_REAL);
                EXPECT_EQ(i->slots[s].real, 0.0);
            }
            // Gives the destructor a string to release; with numbers alone a forgotten release
            // would go unnoticed.
            ScriptValue_InitString(&i->slots[0], "released by the destructor");
        } else {
            EXPECT_EQ(i->variables->count, 0);
            EXPECT_EQ(i->SlotCount(), 0);
        }
        // The instance goes before the code is uninstalled, so it is taken down under the same
        // slot count it was built with. The code record is a local of this iteration and must not
        // stay installed past it.
        delete i;
        Code_InstallCompiledCode(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(WorldRecords, CopyFromDeepCopiesSlotArrays) {
    CompiledGameCode code = CodeWithSlots(3);
    Code_InstallCompiledCode(&code);
    CObjectInstance* source = Loose(-1, 1);
    CObjectInstance* copy = Loose(-1, 2);

    ScriptValue element = Real(5);
    // Writing an element turns the slot, until now a real zero, into an array; the second write
    // adds element 1.
    ScriptValue_SetElement(&source->slots[0], &element, 0);
    ScriptValue_SetElement(&source->slots[0], &element, 1);
    ScriptValue text = Str("hello");
    ScriptValue_Assign(&source->slots[1], &text);
    // Assigning gave the slot its own hold on the text, so the local value can be released.
    ScriptValue_Free(&text);
    // The source's slot 2 is still a real, so copying has to release this string and replace it.
    ScriptValue_InitString(&copy->slots[2], "overwritten");

    copy->CopyFrom(source, false);
    ASSERT_EQ(ScriptValue_Kind(copy->slots[0]), VALUE_ARRAY);
    EXPECT_NE(copy->slots[0].arr, source->slots[0].arr);
    ScriptValue changed = Real(99);
    // Writes 99 into the copy's array only. The source must still read 5 at element 0, and the
    // copy must still have the 5 it received at element 1.
    ScriptValue_SetElement(&copy->slots[0], &changed, 0);
    ScriptValue read = Undefined();
    ASSERT_TRUE(ScriptValue_GetElement(&read, &source->slots[0], 0));
    EXPECT_EQ(read.real, 5.0);
    ASSERT_TRUE(ScriptValue_GetElement(&read, &copy->slots[0], 1));
    EXPECT_EQ(read.real, 5.0);
    ASSERT_EQ(ScriptValue_Kind(copy->slots[1]), VALUE_STRING);
    EXPECT_STREQ(copy->slots[1].str, "hello");
    EXPECT_EQ(copy->slots[1].str, source->slots[1].str);  // the text shared
    EXPECT_EQ(ScriptValue_Kind(copy->slots[2]), VALUE_REAL);
}

TEST_F(WorldRecords, CopyFromCopiesVariableLists) {
    CObjectInstance* source = Loose(-1, 1);
    CObjectInstance* copy = Loose(-1, 2);
    ScriptValue v = Real(3.5);
    // No compiled code is installed, so the values live in the variable list, which must be copied
    // entry by entry: the two instances end up with separate lists.
    source->variables->Set(700, NoArrayIndex, &v);
    copy->CopyFrom(source, false);
    ScriptValue out = Undefined();
    ASSERT_TRUE(copy->variables->Exists(700));
    copy->variables->Get(700, NoArrayIndex, &out);
    EXPECT_EQ(out.real, 3.5);
    EXPECT_NE(copy->variables, source->variables);
}

TEST_F(WorldRecords, CopyFromCopiesStateButNotIdentityOfTheRecord) {
    CObjectDef* o = MakeObject(3);
    CObjectDef* other = MakeObject(4);
    // Source and copy are constructed under different serials, 5 and 9, so a copied creationSerial
    // would show.
    DispatchSerial = 5;
    CObjectInstance* source = Loose(3, 100001);
    source->x = 10;
    source->y = 20;
    source->xstart = 1;
    source->ystart = 2;
    source->xprevious = 9;
    source->yprevious = 19;
    source->sprite_index = 6;
    source->image_index = 2.5f;
    source->image_speed = 0.5f;
    source->image_xscale = -1;
    source->image_yscale = 2;
    source->image_angle = 45;
    source->image_alpha = 0.25f;
    source->image_blend = 0x123456;
    source->mask_index = 8;
    source->depth = -7;
    source->bboxPrecise = 1;
    source->direction = 90;
    source->speed = 4;
    source->friction = 0.1f;
    source->gravity_direction = 180;
    source->gravity = 0.3f;
    source->hspeed = 1;
    source->vspeed = -4;
    source->bboxDirty = 0;
    source->bbox = BoundingBox{1, 2, 3, 4};
    source->visible = 0;
    // Set against the default: objects start with the visible flag, so the 0 must come from the
    // copy and not from construction.
    source->solid = 1;
    source->persistent = 1;
    source->alarms[0] = 5;
    source->alarms[11] = 60;
    source->deleted = 1;
    source->deactivated = 1;
    source->path_index = 2;
    source->path_position = 0.5f;
    source->path_positionprevious = 0.4f;
    source->path_speed = 3;
    source->path_scale = 2;
    source->path_orientation = 30;
    source->path_endaction = 1;
    source->pathOriginX = 11;
    source->pathOriginY = 12;
    source->timeline_index = 1;
    source->timelinePrevious = 4;
    source->timeline_position = 5;
    source->timeline_speed = 2;
    source->timeline_running = 1;
    source->timeline_loop = 1;
    // A made-up address used only to compare pointers; nothing in the test runs or reads the code
    // behind it.
    source->creationCode = reinterpret_cast<CCode*>(0x10);
    source->outsideRoom = 1;
    source->destroyDone = 1;
    source->created = 1;
    source->carriedOver = 1;
    source->previousObject = other;
    // The sort depth describes a record's place in a room list. Copying it would claim a place the
    // copy does not have, so source and copy get different values, 77 and 33.
    source->sortDepth = 77;

    DispatchSerial = 9;
    // Starts out under object 4, so that copying with joining has old lists to leave as well as
    // new ones to enter.
    CObjectInstance* copy = Loose(4, 100002);
    copy->sortDepth = 33;
    copy->CopyFrom(source, true);

    EXPECT_EQ(copy->id, 100001);
    EXPECT_EQ(copy->object_index, 3);
    EXPECT_EQ(copy->object, o);
    EXPECT_EQ(copy->x, 10.0f);
    EXPECT_EQ(copy->y, 20.0f);
    EXPECT_EQ(copy->xstart, 1.0f);
    EXPECT_EQ(copy->ystart, 2.0f);
    EXPECT_EQ(copy->xprevious, 9.0f);
    EXPECT_EQ(copy->yprevious, 19.0f);
    EXPECT_EQ(copy->sprite_index, 6);
    EXPECT_EQ(copy->image_index, 2.5f);
    EXPECT_EQ(copy->image_speed, 0.5f);
    EXPECT_EQ(copy->image_xscale, -1.0f);
    EXPECT_EQ(copy->image_yscale, 2.0f);
    EXPECT_EQ(copy->image_angle, 45.0f);
    EXPECT_EQ(copy->image_alpha, 0.25f);
    EXPECT_EQ(copy->image_blend, 0x123456u);
    EXPECT_EQ(copy->mask_index, 8);
    EXPECT_EQ(copy->depth, -7.0f);
    EXPECT_EQ(copy->bboxPrecise, 1);
    EXPECT_EQ(copy->direction, 90.0f);
    EXPECT_EQ(copy->speed, 4.0f);
    EXPECT_EQ(copy->friction, 0.1f);
    EXPECT_EQ(copy->gravity_direction, 180.0f);
    EXPECT_EQ(copy->gravity, 0.3f);
    EXPECT_EQ(copy->hspeed, 1.0f);
    EXPECT_EQ(copy->vspeed, -4.0f);
    EXPECT_EQ(copy->bboxDirty, 0);
    EXPECT_EQ(copy->bbox.left, 1);
    EXPECT_EQ(copy->bbox.top, 2);
    EXPECT_EQ(copy->bbox.right, 3);
    EXPECT_EQ(copy->bbox.bottom, 4);
    EXPECT_EQ(copy->visible, 0);
    EXPECT_EQ(copy->solid, 1);
    EXPECT_EQ(copy->persistent, 1);
    EXPECT_EQ(copy->alarms[0], 5);
    // Never set in the source: the alarms between the two changed ones keep their -1.
    EXPECT_EQ(copy->alarms[5], -1);
    EXPECT_EQ(copy->alarms[11], 60);
    EXPECT_EQ(copy->deleted, 1);
    EXPECT_EQ(copy->deactivated, 1);
    EXPECT_EQ(copy->path_index, 2);
    EXPECT_EQ(copy->path_position, 0.5f);
    EXPECT_EQ(copy->path_positionprevious, 0.4f);
    EXPECT_EQ(copy->path_speed, 3.0f);
    EXPECT_EQ(copy->path_scale, 2.0f);
    EXPECT_EQ(copy->path_orientation, 30.0f);
    EXPECT_EQ(copy->path_endaction, 1);
    EXPECT_EQ(copy->pathOriginX, 11.0f);
    EXPECT_EQ(copy->pathOriginY, 12.0f);
    EXPECT_EQ(copy->timeline_index, 1);
    EXPECT_EQ(copy->timelinePrevious, 4.0f);
    EXPECT_EQ(copy->timeline_position, 5.0f);
    EXPECT_EQ(copy->timeline_speed, 2.0f);
    EXPECT_EQ(copy->timeline_running, 1);
    EXPECT_EQ(copy->timeline_loop, 1);
    EXPECT_EQ(copy->creationCode, source->creationCode);
    EXPECT_EQ(copy->outsideRoom, 1);
    // Not copied.
    EXPECT_EQ(copy->creationSerial, 9u);
    EXPECT_EQ(copy->destroyDone, 0);
    EXPECT_EQ(copy->created, 0);
    EXPECT_EQ(copy->carriedOver, 0);
    EXPECT_EQ(copy->previousObject, nullptr);
    EXPECT_EQ(copy->sortDepth, 33.0f);
    // The copy left its old object and joined the source's.
    EXPECT_EQ(other->ownInstances.count, 0);
    // The id is copied too, so the list now holds two records with the same id, the source and its
    // copy.
    EXPECT_EQ(Ids(o->ownInstances), (std::vector<int>{100001, 100001}));
}

TEST_F(WorldRecords, CopyFromWithoutJoiningStaysOutOfTheLists) {
    CObjectDef* o = MakeObject(0);
    CObjectInstance* source = Loose(0, 1);
    CObjectInstance* copy = Loose(0, 2);
    // The copy had joined object 0 when it was made; copying without joining still takes it out of
    // those lists and does not put it back.
    copy->CopyFrom(source, false);
    EXPECT_EQ(Ids(o->ownInstances), (std::vector<int>{1}));
    EXPECT_EQ(copy->objectNodes, nullptr);
}

// ---------------------------------------------------------------------------
// Object changes

class WorldRecordsChange : public WorldRecords {
protected:
    void SetUp() override {
        WorldRecords::SetUp();
        m_from = MakeObject(0, -1, 10);
        m_to = MakeObject(1, -1, -20);
        m_to->spriteIndex = 4;
        m_to->maskIndex = 5;
        // The visible flag is left out on purpose for the checks: an instance that changes into
        // this object must turn from visible to invisible.
        m_to->flags = OBJECT_FLAG_SOLID | OBJECT_FLAG_PERSISTENT;
        // ChangeObject and RelinkObject take no room, so the room they are to work in has to be
        // the current one.
        SetCurrentRoom(&m_room);
    }
    void TearDown() override {
        // The instances are freed while the world still stands, before the base class takes the
        // rest down.
        m_room.FreeActiveInstances();
        m_room.FreeDeactivatedInstances();
        WorldRecords::TearDown();
    }
    CGameRoom m_room;
    CObjectDef* m_from = nullptr;
    CObjectDef* m_to = nullptr;
};

TEST_F(WorldRecordsChange, ChangeObjectQueuesOnceAndRelinksLater) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 1);  // depth -20
    CObjectInstance* b = m_room.AddInstance(0, 0, 0);  // depth 10
    EXPECT_EQ(Ids(m_room.active), (std::vector<int>{a->id, b->id}));

    b->bboxDirty = 0;
    b->ChangeObject(1);
    // Repeats the change to the same object: neither pending list may get a second entry.
    b->ChangeObject(1);
    EXPECT_EQ(PendingObjectChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.count, 1);
    EXPECT_EQ(PendingObjectChanges.items[0], b);
    EXPECT_EQ(b->previousObject, m_from);
    // The instance itself takes on the new object's settings at once; only its place in the object
    // and room lists waits.
    EXPECT_EQ(b->object, m_to);
    EXPECT_EQ(b->object_index, 1);
    EXPECT_EQ(b->depth, -20.0f);
    EXPECT_EQ(b->sprite_index, 4);
    EXPECT_EQ(b->mask_index, 5);
    EXPECT_EQ(b->solid, 1);
    EXPECT_EQ(b->visible, 0);
    EXPECT_EQ(b->persistent, 1);
    EXPECT_EQ(b->bboxDirty, 1);
    // Still listed under the old object until the stage ends.
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{b->id}));
    EXPECT_EQ(Ids(m_to->ownInstances), (std::vector<int>{a->id}));

    b->RelinkObject();
    EXPECT_EQ(b->previousObject, nullptr);
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{}));
    EXPECT_EQ(Ids(m_to->ownInstances), (std::vector<int>{a->id, b->id}));
    EXPECT_EQ(Ids(m_room.active), (std::vector<int>{a->id, b->id}));  // equal depth: after a
    // The room order reads the same before and after, so the sort depth is what shows that b was
    // really taken out and inserted again: it was 10 until now.
    EXPECT_EQ(b->sortDepth, -20.0f);
}

TEST_F(WorldRecordsChange, SecondChangeKeepsTheFirstPreviousObject) {
    CObjectDef* third = MakeObject(2, -1, 0);
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    a->ChangeObject(1);
    a->ChangeObject(2);
    // The previous object names the lists the instance is still in. Overwriting it with object 1,
    // which never listed the instance, would leave it behind in object 0's list.
    EXPECT_EQ(a->previousObject, m_from);
    EXPECT_EQ(a->object, third);
    EXPECT_EQ(PendingObjectChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.count, 1);
    a->RelinkObject();
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{}));
    EXPECT_EQ(Ids(m_to->ownInstances), (std::vector<int>{}));
    EXPECT_EQ(Ids(third->ownInstances), (std::vector<int>{a->id}));
}

TEST_F(WorldRecordsChange, ChangeIntoMissingObjectStopsAfterTheLookup) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    a->ChangeObject(42);
    EXPECT_EQ(a->object, nullptr);
    EXPECT_EQ(a->object_index, 42);
    // Nothing is taken over from a missing object, so the depth stays at 10 and no depth change is
    // queued, although the object change is.
    EXPECT_EQ(a->depth, 10.0f);
    EXPECT_EQ(PendingObjectChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.count, 0);
    // Relinking still takes the instance out of its old lists; with no new object it then belongs
    // to none.
    a->RelinkObject();
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{}));
    EXPECT_EQ(a->objectNodes, nullptr);
}

TEST_F(WorldRecordsChange, RelinkLeavesDeactivatedInstancesOutOfTheActiveList) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    a->deactivated = 1;
    // Setting the flag moves nothing by itself; this call moves the instance to the deactivated
    // list. Relinking inserts by depth again and must not bring it back among the active ones.
    m_room.UpdateActivation();
    ASSERT_EQ(Ids(m_room.deactivated), (std::vector<int>{a->id}));
    a->ChangeObject(1);
    a->RelinkObject();
    EXPECT_EQ(Ids(m_room.active), (std::vector<int>{}));
    EXPECT_EQ(Ids(m_room.deactivated), (std::vector<int>{a->id}));
}

// ---------------------------------------------------------------------------
// Room-level instance operations

TEST_F(WorldRecordsChange, RemoveDeletedInstancesSkipsTheDeactivatedList) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    CObjectInstance* b = m_room.AddInstance(0, 0, 0);
    CObjectInstance* c = m_room.AddInstance(0, 0, 0);
    CObjectInstance* d = m_room.AddInstance(0, 0, 0);
    // Read beforehand, because b no longer exists once the deleted instances are removed.
    int bId = b->id, dId = d->id;
    d->deactivated = 1;
    m_room.UpdateActivation();
    b->deleted = 1;
    d->deleted = 1;
    PendingDepthChanges.AddUnique(c);
    PendingDepthChanges.AddUnique(b);
    m_room.RemoveDeletedInstances();
    EXPECT_EQ(Ids(m_room.active), (std::vector<int>{a->id, c->id}));
    // Although marked deleted, d stays in the deactivated list and can still be found by its id.
    EXPECT_EQ(Ids(m_room.deactivated), (std::vector<int>{dId}));
    EXPECT_EQ(Instance_GetById(bId), nullptr);
    EXPECT_EQ(Instance_GetById(dId), d);
    // The removed instance is also taken out of the pending list, which would otherwise hold a
    // pointer to freed memory. The entry for c moves up to the front.
    EXPECT_EQ(PendingDepthChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.items[0], c);
    // Missing here because deactivating d already took it out of its object's lists.
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{a->id, c->id}));
}

TEST_F(WorldRecordsChange, ActivationMovesInstancesBetweenListsAndObjectLists) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 1);
    CObjectInstance* b = m_room.AddInstance(0, 0, 0);
    CObjectInstance* c = m_room.AddInstance(0, 0, 0);
    c->deactivated = 1;
    a->deactivated = 1;
    m_room.UpdateActivation();
    EXPECT_EQ(Ids(m_room.active), (std::vector<int>{b->id}));
    // The flags were set on c first, but the move walks the active list, where a comes first with
    // depth -20 against 10.
    EXPECT_EQ(Ids(m_room.deactivated), (std::vector<int>{a->id, c->id}));  // list order
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{b->id}));
    EXPECT_EQ(Ids(m_to->familyInstances), (std::vector<int>{}));
    // Deactivated instances leave the object lists but stay in the id table.
    EXPECT_EQ(Instance_GetById(a->id), a);

    c->deactivated = 0;
    m_room.UpdateActivation();
    // On its return c is inserted by depth again, and with the same depth as b it goes behind it.
    EXPECT_EQ(Ids(m_room.active), (std::vector<int>{b->id, c->id}));
    EXPECT_EQ(Ids(m_room.deactivated), (std::vector<int>{a->id}));
    EXPECT_EQ(Ids(m_from->ownInstances), (std::vector<int>{b->id, c->id}));
}

TEST_F(WorldRecordsChange, FreeingTheRoomEmptiesTheIdTable) {
    auto* room = new CGameRoom();
    room->AddInstance(0, 0, 0);
    room->AddInstance(0, 0, 1)->deactivated = 1;
    room->UpdateActivation();
    m_room.AddInstance(0, 0, 0);
    EXPECT_EQ(InstanceIdHash.count, 3);
    // Both the active and the deactivated instance of the room leave the id table with it; the one
    // in m_room is untouched.
    delete room;
    EXPECT_EQ(InstanceIdHash.count, 1);
    EXPECT_EQ(m_from->ownInstances.count, 1);
    EXPECT_EQ(m_to->ownInstances.count, 0);
}

// ---------------------------------------------------------------------------
// Pending lists

TEST_F(WorldRecords, InstanceRefListGrowsFrom32ByDoublingAndHoldsEachInstanceOnceInOrder) {
    // A searched list, and one that keeps positions in the instances (two of
    // them over the same instances, so that the slots must not mix).
    std::vector<CObjectInstance*> made;
    for (int i = 0; i < 70; ++i) made.push_back(Loose(-1, i));
    for (int slot : {0, 1}) {
        InstanceRefList list{nullptr, 0, 0, slot};
        InstanceRefList other{nullptr, 0, 0, slot ? 2 : 0};
        // Filled backwards, so an instance has different positions in the two lists: made[69] is
        // at 0 here and at 69 in the other. A shared position slot would give wrong answers at
        // once.
        for (int i = 69; i >= 0; --i) other.Add(made[i]);
        list.Add(made[0]);
        EXPECT_EQ(list.capacity, 32);
        // AddUnique returns the position of the instance. The 33rd entry is the one that no longer
        // fits in 32 and doubles the capacity; the 65th does so again below.
        for (int i = 1; i < 33; ++i) EXPECT_EQ(list.AddUnique(made[i]), i);
        EXPECT_EQ(list.capacity, 64);
        for (int i = 33; i < 70; ++i) list.AddUnique(made[i]);
        EXPECT_EQ(list.capacity, 128);
        EXPECT_EQ(list.AddUnique(made[40]), 40);  // already there
        EXPECT_EQ(list.count, 70);
        for (int i = 0; i < 70; ++i) ASSERT_EQ(list.items[i], made[i]);
        list.Remove(made[0]);
        // Removing an instance that is no longer there changes nothing.
        list.Remove(made[0]);
        EXPECT_EQ(list.count, 69);
        EXPECT_EQ(list.items[0], made[1]);
        // The entries behind the removed one all move down a place, keeping their order, so their
        // remembered positions have to follow.
        EXPECT_EQ(list.items[68], made[69]);
        EXPECT_FALSE(list.Contains(made[0]));
        EXPECT_EQ(list.IndexOf(made[50]), 49) << "positions follow a removal";
        EXPECT_EQ(list.AddUnique(made[69]), 68);
        EXPECT_EQ(other.IndexOf(made[69]), 0);
        list.Clear();
        EXPECT_EQ(list.count, 0);
        // Clearing keeps the memory for the next use; only Free gives it up.
        EXPECT_EQ(list.capacity, 128);
        EXPECT_FALSE(list.Contains(made[1])) << "a position from before the clear is not trusted";
        // The instance was at 4 before the clear. A leftover position must neither be returned nor
        // keep it from being added at 0.
        EXPECT_EQ(list.AddUnique(made[5]), 0);
        EXPECT_EQ(list.AddUnique(made[6]), 1);
        EXPECT_EQ(list.AddUnique(made[5]), 0);
        EXPECT_EQ(list.count, 2);
        list.Free();
        other.Free();
        EXPECT_EQ(list.items, nullptr);
    }
}

}  // namespace
