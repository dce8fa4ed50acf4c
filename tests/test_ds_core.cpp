// Data-structure identifiers, the comparison of stored values and the
// ownership of nested structures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "tests/DSFixture.h"
#include "tests/ValueHelpers.h"

namespace {

// Several tests write ids such as 0, 1 and 2 as literals, which holds only while the tables are
// empty when a test begins.
class DSCore : public DSFixture {};

TEST_F(DSCore, DestroyedIdsAreHandedOutAgainLowestFirst) {
    EXPECT_EQ(DSList_Create(), 0);
    EXPECT_EQ(DSList_Create(), 1);
    EXPECT_EQ(DSList_Create(), 2);
    // Slot 1 now lies free between the live lists 0 and 2, so the next create must fill the gap
    // instead of returning 3.
    DSList_Destroy(1);
    EXPECT_EQ(DSList_Create(), 1);
    int32_t count = 0;
    DSList_GetTable(&count);
    // Filling the gap did not lengthen the table: it still spans ids 0 to 2.
    EXPECT_EQ(count, 3);
    // Each kind counts on its own; tables grow past 16 slots.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(DSStack_Create(), i);
    EXPECT_EQ(DSQueue_Create(), 0);
    EXPECT_EQ(DSPriority_Create(), 0);
    EXPECT_EQ(DSGrid_Create(2, 2), 0);
    CDS_Stack** stacks = DSStack_GetTable(&count);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(stacks[39], DSStack_Get(39));
}

TEST_F(DSCore, ExistsRoundsTheIdAndTheKind) {
    DSList_Create();
    DSList_Create();
    DSList_Create();
    // Ids 0 and 2 stay live and 1 is free, so a wrongly rounded id changes the answer: 1.5 must
    // reach list 2, while 1.0 must find nothing.
    DSList_Destroy(1);
    DSMap_Create();
    struct Case {
        double id, kind;
        bool exists;
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.5, DS_TYPE_LIST, true},   // ties to even: 2
        {0.5, DS_TYPE_LIST, true},   // 0
        {1.0, DS_TYPE_LIST, false},  // destroyed
        {2.5, DS_TYPE_LIST, true},
        {3.0, DS_TYPE_LIST, false},
        {0, DS_TYPE_MAP, true},
        {0, DS_TYPE_MAP + 0.4, true},
        {0, DS_TYPE_STACK, false},
        {0, 7, false},
        {0, 0, false},
        {NaN, DS_TYPE_LIST, false},
        {Inf, DS_TYPE_LIST, false},
        {-Inf, DS_TYPE_LIST, false},
        {4294967296.0, DS_TYPE_LIST, false},  // would wrap to 0
        {-0.4, DS_TYPE_LIST, true},
        {0, NaN, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DS_Exists(c.id, c.kind), c.exists) << c.id << " kind " << c.kind;
    // A missing structure, an unknown kind or a NaN is a plain "false" here; asking must not raise
    // an error.
    EXPECT_EQ(LastError(), "");
}

TEST_F(DSCore, IdArgumentsMustBeReals) {
    DSList_Create();
    // Text that reads as a number is still refused; nothing is parsed.
    ScriptValue text = Str("0");
    const ScriptValue ids[] = {Real(0), Real(0.4), Int32(0), Int64(0), Undefined(), text};
    // Only the two reals give an index. Integers holding 0 get -1 just like text and undefined, so
    // callers must pass ids as reals.
    const int32_t expected[] = {0, 0, -1, -1, -1, -1};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(DS_IndexOf(&ids[i]), expected[i]) << i;
    ScriptValue flagged = Real(0);
    // The flag is an extra bit in the kind, so the kind test must ignore it for a marked id to
    // stay usable.
    flagged.kind |= KIND_FLAG_MAP;
    EXPECT_EQ(DS_IndexOf(&flagged), 0);
    // This variant cuts the fraction off instead of rounding, but shares the answer -1 for a
    // number beyond the int32 range.
    EXPECT_EQ(DS_IndexOfTrunc(&ids[1]), 0);
    const ScriptValue big = Real(1e300);
    EXPECT_EQ(DS_IndexOfTrunc(&big), -1);
    ScriptValue_Free(&text);
}

// Whole numbers take a shortcut; the rounding and the limits around it agree
// with the full rule on both sides of the edges.
TEST_F(DSCore, IdRoundingAtTheEdges) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double id;
        int32_t index;
    };
    // 2147483647.4 rounds down and fits, while 2147483647.5 ties to the even 2147483648 and is
    // refused. The low edge is stricter: -2147483648.5 is refused although its even neighbour
    // -2147483648 would fit. A result of -1 can mean a refusal or a true -1.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {7.0, 7},
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-1.0, -1},  // no table has it
        {-2.0, -2},
        {2147483646.0, 2147483646},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {2147483647.5, -1},
        {2147483648.0, -1},
        {-2147483648.0, static_cast<int32_t>(-2147483647 - 1)},
        {-2147483648.5, -1},
        {4294967296.0, -1},
        {1e300, -1},
        {NaN, -1},
        {std::numeric_limits<double>::infinity(), -1},
        {std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DS_IndexRound(c.id), c.index) << c.id;
        // The same number goes through both entry points, bare and wrapped as a value, and they
        // must agree.
        const ScriptValue v = Real(c.id);
        EXPECT_EQ(DS_IndexOf(&v), c.index) << c.id;
    }
}

TEST_F(DSCore, CompareValues) {
    ScriptValue a = Str("a"), b = Str("b"), a2 = Str("a"), none = Of(VALUE_STRING, 0), empty = Str("");
    ScriptValue flagged = Real(1);
    flagged.kind |= KIND_FLAG_MAP;
    struct Case {
        const char* label;
        ScriptValue x, y;
        int result;
    };
    // The real rows fit a comparison in single precision: 16777217 has no exact float and falls
    // onto 16777216, and 1e300 overflows, so it does not even equal itself. Reals rank below
    // strings, and a missing text equals an empty one. Kinds that are neither plain real nor
    // string give 1 even against themselves, so 1 does not prove "greater".
    const Case cases[] = {
        {"0.1 vs 0.1000000001", Real(0.1), Real(0.1000000001), 0},
        {"2^24 vs 2^24+1", Real(16777216.0), Real(16777217.0), 0},
        {"1e300 vs 1e300", Real(1e300), Real(1e300), 1},
        {"1 vs 2", Real(1), Real(2), -1},
        {"2 vs 1", Real(2), Real(1), 1},
        {"NaN vs 0", Real(std::nan("")), Real(0), 1},
        {"real vs string", Real(5), a, -1},
        {"string vs real", a, Real(5), 1},
        {"a vs b", a, b, -1},
        {"b vs a", b, a, 1},
        {"a vs a", a, a2, 0},
        {"no text vs itself", none, none, 0},
        {"no text vs empty", none, empty, 0},
        {"no text vs a", none, a, -1},
        {"flagged real vs real", flagged, Real(1), 1},
        {"real vs flagged real", Real(1), flagged, -1},
        {"int64 vs int64", Int64(1), Int64(1), 1},
        {"undefined vs undefined", Undefined(), Undefined(), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(DS_CompareValues(&c.x, &c.y), c.result) << c.label;

    const ScriptValue one = Real(1), onePointThree = Real(1.3), oneNear = Real(1.0000001);
    // The sign is dropped, and with a precision of 0.5 the gap of 0.3 between 1 and 1.3 counts as
    // equal.
    DS_SetPrecision(-0.5);
    EXPECT_EQ(DSPrecision, 0.5);
    EXPECT_EQ(DS_CompareValues(&one, &onePointThree), 0);
    // Zero still lets identical values match. 1.0000001 stays apart from 1 because its nearest
    // float is about 1.00000012.
    DS_SetPrecision(0);
    EXPECT_EQ(DS_CompareValues(&one, &one), 0);
    EXPECT_EQ(DS_CompareValues(&one, &oneNear), -1);
    // Freed only after the last comparison, since the cases were built from these values.
    for (ScriptValue* v : {&a, &b, &a2, &empty}) ScriptValue_Free(v);
}

TEST_F(DSCore, DestroyingAListDestroysWhatItOwns) {
    const int32_t list = DSList_Create();
    const int32_t map = DSMap_Create();
    const int32_t inner = DSList_Create();
    ScriptValue mapId = Real(map), innerId = Real(inner), gone = Real(7);
    // The mark is what turns a plain number into ownership, so it is set before the value is added
    // to the list.
    DS_MarkNested(&mapId, KIND_FLAG_MAP);
    DS_MarkNested(&innerId, KIND_FLAG_LIST);
    DS_MarkNested(&gone, KIND_FLAG_MAP);  // no map 7: skipped silently
    DSList_Get(list)->Add(&mapId);
    DSList_Get(list)->Add(&innerId);
    DSList_Get(list)->Add(&gone);
    DSList_Destroy(list);
    EXPECT_EQ(DSMap_Get(map), nullptr);
    EXPECT_EQ(DSList_Get(inner), nullptr);
    EXPECT_EQ(LastError(), "");

    // A stack never owns anything.
    const int32_t stack = DSStack_Create();
    const int32_t kept = DSMap_Create();
    ScriptValue keptId = Real(kept);
    DS_MarkNested(&keptId, KIND_FLAG_MAP);
    DSStack_Get(stack)->Push(&keptId);
    // Clearing drops the marked value, but the map behind it must survive.
    DSStack_Get(stack)->Clear();
    EXPECT_NE(DSMap_Get(kept), nullptr);
}

// A copied list claims the same nested map. Once the first owner destroyed it
// and a new map took its id, clearing the copy must leave the new map alone.
TEST_F(DSCore, ACopyNeverDestroysALaterTenantOfTheId) {
    const int32_t first = DSList_Create();
    const int32_t second = DSList_Create();
    const int32_t nested = DSMap_Create();
    ScriptValue id = Real(nested);
    DS_MarkNested(&id, KIND_FLAG_MAP);
    DSList_Get(first)->Add(&id);
    // Both lists now hold the same marked id, and neither knows of the other.
    DSList_Get(second)->Assign(DSList_Get(first));
    DSList_Get(first)->Clear();
    EXPECT_EQ(DSMap_Get(nested), nullptr);
    // The lowest free id is reused, so the stale mark in the second list now names a live map. The
    // number alone cannot tell the two maps apart.
    EXPECT_EQ(DSMap_Create(), nested);  // the same id, a new map
    DSList_Get(second)->Clear();
    EXPECT_NE(DSMap_Get(nested), nullptr);

    // Without the first owner's clear, the copy destroys it as its own.
    const int32_t third = DSList_Create();
    ScriptValue again = Real(nested);
    // Marked while the new map is alive, so this claim belongs to that map and not to its
    // predecessor.
    DS_MarkNested(&again, KIND_FLAG_MAP);
    DSList_Get(third)->Add(&again);
    const int32_t fourth = DSList_Create();
    DSList_Get(fourth)->Assign(DSList_Get(third));
    DSList_Destroy(fourth);
    EXPECT_EQ(DSMap_Get(nested), nullptr);
    DSList_Destroy(third);  // already gone: nothing happens
    EXPECT_EQ(LastError(), "");
}

TEST_F(DSCore, ListsThatOwnEachOtherEndOnce) {
    const int32_t a = DSList_Create();
    const int32_t b = DSList_Create();
    ScriptValue idA = Real(a), idB = Real(b);
    DS_MarkNested(&idA, KIND_FLAG_LIST);
    DS_MarkNested(&idB, KIND_FLAG_LIST);
    DSList_Get(a)->Add(&idB);
    DSList_Get(b)->Add(&idA);
    DSList_Get(a)->Add(&idA);  // and itself
    // The marks lead from a to b, back to a, and from a to itself. Destruction must stop at a list
    // it has already begun to destroy, or it would recurse without end.
    DSList_Destroy(a);
    EXPECT_EQ(DSList_Get(a), nullptr);
    EXPECT_EQ(DSList_Get(b), nullptr);
}

TEST_F(DSCore, DestroyOfAFreeSlot) {
    // The functions' addresses: clang deduces no pair of function types.
    for (auto [create, destroy] : {std::pair{&DSStack_Create, &DSStack_Destroy}, std::pair{&DSQueue_Create, &DSQueue_Destroy},
                                   std::pair{&DSPriority_Create, &DSPriority_Destroy}}) {
        const int32_t id = create();
        destroy(id);
        // Clears the error state, so the message checked next can only come from the second
        // destroy.
        Code_Error_Reset();
        destroy(id);
        EXPECT_TRUE(Raised("Data structure with index does not exist."));
    }
    const int32_t list = DSList_Create();
    DSList_Destroy(list);
    Code_Error_Reset();
    // Lists differ from the three kinds above: destroying a freed slot again is silent, and only
    // an id outside the table, such as -1, raises the error.
    DSList_Destroy(list);
    EXPECT_EQ(LastError(), "");
    DSList_Destroy(-1);
    EXPECT_TRUE(Raised("Data structure with index does not exist."));
}

}  // namespace
