// The most elements a data structure may hold: positions and growth past it are
// refused with the built-in's run-time error before anything is allocated. Full
// structures are made by raising their counts over a small array: a refusal
// must not read or write a single element.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Platform/MemoryManager.h"
#include "tests/DSBuiltinFixture.h"

namespace {

class DSLimits : public DSBuiltinFixture {
protected:
    int32_t NewList() {
        BuiltinResult r;
        CallBuiltinArgs(&r, "ds_list_create", {});
        return static_cast<int32_t>(r.v.real);
    }
    double Size(const char* name, int32_t id) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, {id});
        return r.v.real;
    }
};

TEST_F(DSLimits, ListPositionsPastTheCapAreRefusedBeforeAnythingGrows) {
    const double cap = static_cast<double>(DS_MaxElements);
    struct Case {
        const char* name;
        double position;
    };
    const Case cases[] = {
        {"ds_list_set", 2147483647.0},      // count + 1 overflowed
        {"ds_list_set", 2147483646.0},      // capacity count + 16 overflowed
        {"ds_list_set", 1e9},               // 16 GB of elements
        {"ds_list_set", 1e10},              // beyond 32 bits
        {"ds_list_set", cap},               // the first position past the cap
        {"ds_list_set", cap - 0.5},         // rounds (ties to even) onto it
        {"ds_list_set_pre", cap},
        {"ds_list_set_post", 2147483647.0},
        {"ds_list_set", INFINITY},
        {"ds_list_insert", INFINITY},       // no position at all, yet no word said
        {"ds_list_insert", 1e10},
        {"ds_list_insert", cap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.position));
        Code_Error_Reset();
        const int32_t list = NewList();
        const int64_t blocks = MemoryManager::TotalBlocks();
        BuiltinResult r;
        CallBuiltinArgs(&r, c.name, {list, c.position, "v"});
        EXPECT_TRUE(Raised(c.name)) << LastError();
        EXPECT_TRUE(Raised("is past the most elements a list may hold (67108864)")) << LastError();
        EXPECT_EQ(Size("ds_list_size", list), 0);
        EXPECT_EQ(DSList_Get(list)->capacity, 0);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1) << "more than the error's text was allocated";
    }
}

TEST_F(DSLimits, ListPositionsBelowTheCapStillWork) {
    const struct {
        double position;
        double size;  // after the set
        bool error;
    } cases[] = {
        {5, 6, false},
        {-1, 0, false},   // a negative position does nothing, silently
        {-1e10, 0, false},
        {NAN, 0, false},  // no position at all
        {2.5, 3, false},  // ties to even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        Code_Error_Reset();
        const int32_t list = NewList();
        BuiltinResult r;
        CallBuiltinArgs(&r, "ds_list_set", {list, c.position, "v"});
        EXPECT_EQ(Size("ds_list_size", list), c.size);
        EXPECT_EQ(LastError(), "");
    }
}

// A structure whose count says it holds the most it may: the built-in must
// refuse without touching its elements (there are only 16 of them).
struct FullCase {
    const char* builtin;
    const char* size;  // the size built-in
    // Makes the structure with 16 elements; gives its identifier and the count
    // word to raise (a queue's tail).
    std::function<int32_t(int32_t**)> create;
    std::vector<BuiltinArg> extra;  // the arguments after the identifier
    int added;                      // elements one call adds
};

TEST_F(DSLimits, FullStructuresRefuseToGrow) {
    const int32_t cap = static_cast<int32_t>(DS_MaxElements);
    static const BuiltinArg x("x");
    const std::vector<FullCase> cases = {
        {"ds_stack_push", "ds_stack_size",
         [](int32_t** count) {
             const int32_t id = DSStack_Create();
             CDS_Stack* s = DSStack_Get(id);
             for (int i = 0; i < 16; ++i) s->Push(&x.v);
             *count = &s->count;
             return id;
         },
         {"x"}, 1},
        {"ds_queue_enqueue", "ds_queue_size",
         [](int32_t** count) {
             const int32_t id = DSQueue_Create();
             CDS_Queue* q = DSQueue_Get(id);
             for (int i = 0; i < 16; ++i) q->Enqueue(&x.v);
             *count = &q->tail;
             return id;
         },
         {"x"}, 1},
        {"ds_list_add", "ds_list_size",
         [](int32_t** count) {
             const int32_t id = DSList_Create();
             CDS_List* l = DSList_Get(id);
             for (int i = 0; i < 16; ++i) l->Add(&x.v);
             *count = &l->count;
             return id;
         },
         {"x", "y"}, 2},
        {"ds_list_insert", "ds_list_size",
         [](int32_t** count) {
             const int32_t id = DSList_Create();
             CDS_List* l = DSList_Get(id);
             for (int i = 0; i < 16; ++i) l->Add(&x.v);
             *count = &l->count;
             return id;
         },
         {0, "x"}, 1},
        {"ds_priority_add", "ds_priority_size",
         [](int32_t** count) {
             const int32_t id = DSPriority_Create();
             CDS_Priority* p = DSPriority_Get(id);
             for (int i = 0; i < 16; ++i) p->Add(&x.v, &x.v);
             *count = &p->count;
             return id;
         },
         {"x", 1}, 1},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.builtin);
        Code_Error_Reset();
        int32_t* count = nullptr;
        const int32_t id = c.create(&count);
        *count = cap;
        std::vector<BuiltinArg> args{id};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        BuiltinResult r;
        const int64_t blocks = MemoryManager::TotalBlocks();
        CallBuiltinArgs(&r, c.builtin, args);
        EXPECT_TRUE(Raised((std::string(c.builtin) + ": the data structure already holds 67108864 elements").c_str()))
            << LastError();
        EXPECT_EQ(Size(c.size, id), cap);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1) << "more than the error's text was allocated";
        // Below the cap the same call works.
        *count = 16;
        Code_Error_Reset();
        CallBuiltinArgs(&r, c.builtin, args);
        EXPECT_EQ(LastError(), "");
        EXPECT_EQ(Size(c.size, id), 16 + c.added);
    }
}

TEST_F(DSLimits, GridsShareTheCap) {
    EXPECT_EQ(DSGrid_MaxCells, DS_MaxElements);
    EXPECT_TRUE(DSGrid_SizeAllowed(8192, 8192));
    EXPECT_FALSE(DSGrid_SizeAllowed(8192, 8193));
    EXPECT_FALSE(DSGrid_SizeAllowed(2147483647, 2147483647));
}

}  // namespace
