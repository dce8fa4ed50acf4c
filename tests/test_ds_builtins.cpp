// The ds_* built-ins as game code calls them: identifier rounding and
// truncation, the nested-value forms, results of missing elements, the error
// cases and the two forms of the grid's single-cell access.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "tests/BuiltinCall.h"
#include "tests/DSBuiltinFixture.h"

namespace {

using Arg = BuiltinArg;
// The text that ErrorAfter and ExpectCalls hand to Raised as the sign of a missing structure.
// Other refusals, such as the nested-value ones, carry their own wording and are compared
// separately.
const char* const Invalid = "Data structure with index does not exist.";

// Wraps the built-in calls so that a test can compare one string or one number per call.
// Structures made by one call stay live for the following calls of the same test, so ids and the
// order of statements matter.
class DSBuiltinTest : public DSBuiltinFixture {
protected:
    // Returns the result as ShowValue prints it: a real as 5, a text with its quotes as "b". Kind
    // bits outside KIND_MASK add " flagged", so an ownership flag that leaks into a result makes a
    // plain string comparison fail.
    std::string Call(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        std::string shown = ShowValue(&r.v);
        if (r.v.kind & ~KIND_MASK) shown += " flagged";
        return shown;
    }
    // std::stod reads the leading number and ignores what follows, so a " flagged" suffix goes
    // unnoticed here; use Call where flags matter. A quoted text result has no leading number and
    // makes stod throw.
    double Number(const char* name, const std::vector<Arg>& args) { return std::stod(Call(name, args)); }
    // The reset comes first so that an error left by an earlier call is not counted for this one.
    // The result of the call is dropped.
    bool ErrorAfter(const char* name, const std::vector<Arg>& args) {
        Code_Error_Reset();
        Call(name, args);
        return Raised(Invalid);
    }
    // A call, the value it shows and whether it reports a missing structure.
    struct CallCase {
        const char* name;
        std::vector<Arg> args;
        const char* result;
        bool error;
    };
    // Runs the rows in order on the same live structures, so a row sees what the rows before it
    // created, changed or destroyed. Errors are reset per row, and the index in the failure text
    // tells apart rows that call the same built-in.
    void ExpectCalls(const std::vector<CallCase>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const CallCase& c = cases[i];
            Code_Error_Reset();
            EXPECT_EQ(Call(c.name, c.args), c.result) << "call " << i << ": " << c.name;
            EXPECT_EQ(Raised(Invalid), c.error) << "call " << i << ": " << c.name;
        }
    }
};

TEST_F(DSBuiltinTest, RegistersTheGroupInOrder) {
    int first = -1, last = -1;
    ASSERT_TRUE(Code_Function_Find("ds_stack_create", &first));
    ASSERT_TRUE(Code_Function_Find("ds_exists", &last));
    EXPECT_EQ(first, 0);
    // Pins the span of ids from ds_stack_create to ds_exists: a row added or dropped between them
    // moves this number.
    EXPECT_EQ(last, 127);  // 128 rows
    const char* order[] = {"ds_stack_create", "ds_queue_create", "ds_list_create", "ds_map_create",
                           "ds_priority_create", "ds_grid_create", "ds_set_precision"};
    // Starting below zero lets id 0 pass the first comparison; after that each id must be larger
    // than the one before.
    int previous = -1;
    for (const char* name : order) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        EXPECT_GT(id, previous) << name;
        previous = id;
    }
    for (const char* name : {"ds_stack_push", "ds_queue_enqueue", "ds_list_add"}) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id));
        EXPECT_EQ(Code_Function_GetArgCount(id), -1) << name;  // any number of values
    }
}

TEST_F(DSBuiltinTest, IdentifiersRoundExceptWhereTheyTruncate) {
    EXPECT_EQ(Number("ds_stack_create", {}), 0);
    EXPECT_EQ(Number("ds_stack_create", {}), 1);
    // The push truncates 0.7 to stack 0, while ds_stack_size rounds the same 0.7 to stack 1. That
    // is why stack 0 holds one value and stack 1 stays empty in the checks that follow.
    Call("ds_stack_push", {0.7, 5});
    EXPECT_EQ(Number("ds_stack_size", {0}), 1);
    EXPECT_EQ(Number("ds_stack_size", {0.7}), 0);  // stack 1
    EXPECT_EQ(Number("ds_stack_size", {0.5}), 1);  // ties to even: stack 0

    EXPECT_EQ(Number("ds_list_create", {}), 0);
    Call("ds_list_add", {0, "a", "b"});
    EXPECT_EQ(Number("ds_list_find_index", {0.9, "b"}), 1);  // truncated to list 0
    EXPECT_TRUE(ErrorAfter("ds_list_size", {0.9}));          // rounded to list 1
    // The position is rounded: 0.6 becomes 1 and gives "b", where truncation would give "a".
    EXPECT_EQ(Call("ds_list_find_value", {0, 0.6}), "\"b\"");
    // A text is no identifier.
    EXPECT_TRUE(ErrorAfter("ds_list_size", {"0"}));
}

TEST_F(DSBuiltinTest, InvalidIdentifiersAndShortArgumentLists) {
    Number("ds_stack_create", {});
    Number("ds_queue_create", {});
    Number("ds_list_create", {});
    // Stack 0, queue 0 and list 0 are live and empty; no map, grid or priority queue exists. A
    // missing structure and an empty one both answer 0, so the error column is what tells them
    // apart.
    ExpectCalls({
        {"ds_stack_push", {0}, "0", true},            // too few values: reported even for a live stack
        {"ds_list_add", {0}, "0", true},
        {"ds_queue_enqueue", {0}, "0", false},        // silently nothing
        {"ds_stack_pop", {3}, "0", true},
        {"ds_map_size", {0}, "0", true},
        {"ds_grid_width", {0}, "0", true},
        {"ds_priority_find_min", {0}, "0", true},
        {"ds_stack_copy", {0, 5}, "0", true},
        {"ds_stack_pop", {0}, "0", false},            // empty
        {"ds_queue_head", {0}, "0", false},
        {"ds_list_find_value", {0, 4}, "0", false},   // beyond the end
        {"ds_list_find_value", {0, -1}, "0", false},
        {"ds_exists", {0, 3}, "1", false},
        {"ds_exists", {0, 5}, "0", false},
    });
    // Confirms that the enqueue without values in the table added nothing to the queue.
    EXPECT_EQ(Number("ds_queue_size", {0}), 0);
}

// A map is found by its id however often the same id names it in a row:
// each step names a map right after another step named one, and must find
// the map the id names now (a destroyed map is gone, a new map in its slot is
// the new one, ids round as ever, a text names none).
TEST_F(DSBuiltinTest, AMapNamedAgainIsTheOneItsIdNamesNow) {
    // The rows depend on each other and cannot be reordered. After map 0 is destroyed, the next
    // create answers 0 again, and ds_map_exists must give 0 without an error: the slot is live but
    // the old key is gone. The replace that follows answers 0 because the key was absent, yet it
    // stores 12, as the next lookup shows.
    ExpectCalls({
        {"ds_map_create", {}, "0", false},
        {"ds_map_add", {0, "k", 10}, "1", false},
        {"ds_map_find_value", {0, "k"}, "10", false},
        {"ds_map_find_value", {0.4, "k"}, "10", false},   // rounds to map 0
        {"ds_map_find_value", {-0.0, "k"}, "10", false},
        {"ds_map_find_value", {0.5, "k"}, "10", false},   // ties to even
        {"ds_map_size", {1}, "0", true},                  // no map 1 yet
        {"ds_map_size", {"0"}, "0", true},                // a text is no identifier
        {"ds_map_create", {}, "1", false},
        {"ds_map_add", {1, "k", 11}, "1", false},
        {"ds_map_find_value", {1, "k"}, "11", false},
        {"ds_map_find_value", {0, "k"}, "10", false},
        {"ds_map_find_value", {1.4, "k"}, "11", false},
        {"ds_map_find_value", {1.5, "k"}, "0", true},     // rounds to map 2
        {"ds_map_destroy", {0}, "0", false},
        {"ds_map_find_value", {0, "k"}, "0", true},       // destroyed
        {"ds_map_exists", {0, "k"}, "0", true},
        {"ds_map_find_value", {1, "k"}, "11", false},
        {"ds_map_create", {}, "0", false},                // the free slot again
        {"ds_map_exists", {0, "k"}, "0", false},          // a new, empty map
        {"ds_map_replace", {0, "k", 12}, "0", false},
        {"ds_map_find_value", {0, "k"}, "12", false},
        {"ds_map_find_value", {1, "k"}, "11", false},
        {"ds_map_destroy", {1}, "0", false},
        {"ds_map_size", {1}, "0", true},
        {"ds_map_size", {0}, "1", false},
    });
}

TEST_F(DSBuiltinTest, ContainersKeepWhatTheyAreGiven) {
    Number("ds_queue_create", {});
    // Several values go in from left to right, so 1 ends up at the head and 3 at the tail.
    Call("ds_queue_enqueue", {0, 1, "two", 3});
    EXPECT_EQ(Call("ds_queue_tail", {0}), "3");
    EXPECT_EQ(Call("ds_queue_dequeue", {0}), "1");
    EXPECT_EQ(Call("ds_queue_head", {0}), "\"two\"");

    Number("ds_priority_create", {});
    // The value comes first and its priority second; the deletes below return the value, not the
    // priority.
    Call("ds_priority_add", {0, "low", 1});
    Call("ds_priority_add", {0, "high", 9});
    Call("ds_priority_add", {0, "mid", 5});
    EXPECT_EQ(Call("ds_priority_find_priority", {0, "mid"}), "5");
    EXPECT_EQ(Call("ds_priority_delete_max", {0}), "\"high\"");
    EXPECT_EQ(Call("ds_priority_delete_min", {0}), "\"low\"");
    EXPECT_EQ(Number("ds_priority_size", {0}), 1);
    Call("ds_priority_clear", {0});
    // Taking from an emptied priority queue answers 0.
    EXPECT_EQ(Call("ds_priority_delete_min", {0}), "0");

    Number("ds_list_create", {});
    Call("ds_list_add", {0, 10, 20});
    // The post form stores 25 but returns the 20 it replaced; the pre form on the next line
    // returns the value it has just stored.
    EXPECT_EQ(Call("ds_list_set_post", {0, 1, 25}), "20");
    EXPECT_EQ(Call("ds_list_set_pre", {0, 0, "x"}), "\"x\"");
    EXPECT_EQ(Call("ds_list_find_value", {0, 1}), "25");

    const double m = Number("ds_map_create", {});
    EXPECT_EQ(Number("ds_map_add", {m, "k", 1}), 1);
    // Adding an existing key answers 0 and leaves the old value, which is why the post form below
    // still returns 1.
    EXPECT_EQ(Number("ds_map_add", {m, "k", 2}), 0);
    EXPECT_EQ(Call("ds_map_set_post", {m, "k", 3}), "1");
    // With no old value to return, the post form gives back the new one.
    EXPECT_EQ(Call("ds_map_set_post", {m, "new", 4}), "4");
    EXPECT_EQ(Number("ds_map_replace", {m, "k", 5}), 1);
    // Replacing an absent key answers 0 but still adds it. The map therefore ends with k, new and
    // z, the size of 3 checked below.
    EXPECT_EQ(Number("ds_map_replace", {m, "z", 6}), 0);
    EXPECT_EQ(Call("ds_map_find_value", {m, "k"}), "5");
    EXPECT_EQ(Call("ds_map_find_value", {m, "none"}), "0");
    EXPECT_EQ(Number("ds_map_size", {m}), 3);
}

TEST_F(DSBuiltinTest, MapSetPreCopiesTheValueBeforeItLooksAtTheMap) {
    const double m = Number("ds_map_create", {});
    Call("ds_map_destroy", {m});
    Code_Error_Reset();
    // The value comes back even though the map is gone, and the error is raised as well. Looking
    // up the map first and returning early would lose the value.
    EXPECT_EQ(Call("ds_map_set_pre", {m, "k", "v"}), "\"v\"");
    EXPECT_TRUE(Raised(Invalid));
}

TEST_F(DSBuiltinTest, NestedValuesMustNameALiveStructure) {
    for (int i = 0; i < 3; ++i) Number("ds_list_create", {});  // lists 0..2
    Number("ds_map_create", {});                                // map 0
    Number("ds_map_create", {});                                // map 1
    // One attempt to store a nested structure under key "k" of map 0. A null error means none is
    // expected, and a storedKind of 0 means that the key must stay absent.
    struct Case {
        const char* name;
        Arg value;
        double result;
        const char* error;
        uint32_t storedKind;
    };
    // Nested ids are truncated: 2.9 names list 2, where rounding would give the missing list 3.
    // Lists 0 to 2 and maps 0 and 1 are live, so list 7 and map 3 are refused, and a text is
    // refused even when its digits match a live id.
    const Case cases[] = {
        {"ds_map_add_list", 2.9, 1, nullptr, KIND_FLAG_LIST},
        {"ds_map_add_list", "2", 0, "Invalid list index for value", 0},
        {"ds_map_add_list", 7, 0, "Invalid list index for value", 0},
        {"ds_map_add_list", -0.5, 1, nullptr, KIND_FLAG_LIST},  // truncates to list 0
        {"ds_map_add_map", 1, 1, nullptr, KIND_FLAG_MAP},
        {"ds_map_add_map", 3, 0, "Invalid map index for value", 0},
        {"ds_map_replace_list", 1, 0, nullptr, KIND_FLAG_LIST},  // a new key: added, answers 0
        {"ds_map_replace_map", "1", 0, "Invalid map index for value", 0},
    };
    for (const Case& c : cases) {
        Call("ds_map_delete", {0, "k"});  // leaves the nested structures alive
        Code_Error_Reset();
        EXPECT_EQ(Number(c.name, {0, "k", c.value}), c.result) << c.name;
        EXPECT_EQ(LastError().find(c.error ? c.error : "\x01") != std::string::npos, c.error != nullptr) << c.name;
        const Arg key("k");
        // Reads the entry directly from the map, because the ownership flag is visible only in the
        // stored kind and not in what ds_map_find_value returns.
        DSMapEntry* e = DSMap_Get(0)->Find(&key.v);
        if (!c.storedKind) {
            EXPECT_EQ(e, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->value.kind, c.storedKind) << c.name;
        // The value handed back is a plain real.
        EXPECT_EQ(Call("ds_map_find_value", {0, "k"}).find("flagged"), std::string::npos);
    }
    // An existing key: replace answers 1, add answers 0 and keeps the old value.
    Call("ds_map_delete", {0, "k"});
    EXPECT_EQ(Number("ds_map_add_list", {0, "k", 1}), 1);
    EXPECT_EQ(Number("ds_map_add_list", {0, "k", 2}), 0);
    EXPECT_EQ(Number("ds_map_replace_list", {0, "k", 2}), 1);
}

TEST_F(DSBuiltinTest, AMapOwnsTheMapItWasGivenByReplace) {
    const double m = Number("ds_map_create", {});
    const double n = Number("ds_map_create", {});
    Call("ds_map_add", {n, "inner", 1});
    // Answers 0 because "k" was new, yet the entry is stored as a nested map: destroying m then
    // takes n with it.
    EXPECT_EQ(Number("ds_map_replace_map", {m, "k", n}), 0);
    Call("ds_map_destroy", {m});
    EXPECT_EQ(Number("ds_exists", {n, 1}), 0);
    // A plain value does not own anything.
    const double a = Number("ds_map_create", {});
    const double b = Number("ds_list_create", {});
    // The plain add stores the list's id as a mere number, so the list outlives the map.
    Call("ds_map_add", {a, "k", b});
    Call("ds_map_destroy", {a});
    EXPECT_EQ(Number("ds_exists", {b, 2}), 1);
}

TEST_F(DSBuiltinTest, ListMarksOwnElementsInPlace) {
    const double l = Number("ds_list_create", {});
    const double inner = Number("ds_list_create", {});
    // Puts the id of the inner list at position 0 as an ordinary real and 5 at position 1. Nothing
    // is owned until position 0 is marked.
    Call("ds_list_add", {l, inner, 5});
    EXPECT_EQ(Call("ds_list_mark_as_list", {l, 0}), "1");  // the element, flags cleared
    // The flag sits on the stored element although the call returned a bare 1. Index 0 is the
    // outer list, the first one this test creates.
    EXPECT_EQ(DSList_Get(0)->GetItem(0)->kind, KIND_FLAG_LIST);
    EXPECT_EQ(Call("ds_list_mark_as_map", {l, 2}), "0");   // beyond the end: nothing
    EXPECT_EQ(Number("ds_list_size", {l}), 2);
    EXPECT_EQ(DSList_Get(0)->GetItem(1)->kind, static_cast<uint32_t>(VALUE_REAL));
    // Destroying the outer list follows the marked element and destroys the inner list too.
    Call("ds_list_destroy", {l});
    EXPECT_EQ(Number("ds_exists", {inner, 2}), 0);
}

TEST_F(DSBuiltinTest, SortDirectionsAndTheGridSortGuard) {
    const double l = Number("ds_list_create", {});
    Call("ds_list_add", {l, 3, 1, 2});
    // For lists 0.5 already means ascending and 0.49 descending. The grid sort below treats
    // exactly 0.5 the other way, as descending.
    Call("ds_list_sort", {l, 0.5});
    EXPECT_EQ(Call("ds_list_find_value", {l, 0}), "1");
    Call("ds_list_sort", {l, 0.49});
    EXPECT_EQ(Call("ds_list_find_value", {l, 0}), "3");

    const double g = Number("ds_grid_create", {2, 3});
    // Fills column 0 from top to bottom with 1, 2, 3, so the top cell alone shows the direction of
    // the last sort.
    for (int y = 0; y < 3; ++y) Call("ds_grid_set", {g, 0, y, y + 1});
    struct Case {
        std::vector<Arg> args;
        const char* top;
    };
    // The rows sort the same grid one after another. The third expects the 1 left by the second:
    // had the text column been accepted, direction 0 would have brought 3 to the top.
    const Case cases[] = {
        {{g, 0, 0.5}, "3"},     // not above 0.5: descending
        {{g, 0, 0.51}, "1"},
        {{g, "0", 0}, "1"},     // a text column: nothing at all
        {{g, 0.9, 0}, "3"},     // column truncated to 0
    };
    for (const Case& c : cases) {
        Code_Error_Reset();
        Call("ds_grid_sort", c.args);
        EXPECT_EQ(Call("ds_grid_get", {g, 0, 0}), c.top);
        EXPECT_EQ(LastError(), "");
    }
}

TEST_F(DSBuiltinTest, GridCellsCheckedAndFast) {
    const double g = Number("ds_grid_create", {3, 2});
    // The message compared below contains the grid's number, so the test stops here if the id is
    // not 0.
    ASSERT_EQ(g, 0);
    Call("ds_grid_set", {g, 3, 0, 7});
    // Valid columns of a grid 3 wide are 0 to 2, so column 3 is refused with a message that gives
    // the cell and the size.
    EXPECT_EQ(messages.text, "Grid 0, index out of bounds writing [3,0] - size is [3,2]\n");
    EXPECT_EQ(Call("ds_grid_get", {g, 3, 0}), "0");
    EXPECT_EQ(Call("ds_grid_set_pre", {g, 1, 1, "v"}), "\"v\"");
    EXPECT_EQ(Call("ds_grid_set_post", {g, 1, 1, 4}), "\"v\"");
    EXPECT_EQ(Call("ds_grid_get", {g, 1.4, 0.6}), "4");  // rounded to (1, 1)
    Call("ds_grid_add", {g, 1, 1, 2});
    EXPECT_EQ(Call("ds_grid_get", {g, 1, 1}), "6");

    // Switches single-cell access to the fast form, which stays silent. Messages and errors are
    // cleared so that the empty texts checked below speak for the fast calls alone.
    SetReleaseMode(false);
    messages.text.clear();
    Code_Error_Reset();
    Call("ds_grid_set", {g, 2, 1, "fast"});
    EXPECT_EQ(Call("ds_grid_get", {g, 2, 1}), "\"fast\"");
    // Outside the grid and for a missing grid the fast forms still refuse.
    Call("ds_grid_set", {g, 3, 0, 1});
    Call("ds_grid_set", {g, -1, 0, 1});
    Call("ds_grid_set", {9, 0, 0, 1});
    EXPECT_EQ(Call("ds_grid_get", {g, 0, 2}), "0");
    EXPECT_EQ(Call("ds_grid_get", {9, 0, 0}), "0");
    EXPECT_EQ(messages.text, "");
    EXPECT_EQ(LastError(), "");
    // The text in (2, 1) adds nothing to the sum; the 6 is what (1, 1) held before the switch, so
    // the refused writes changed no total.
    EXPECT_EQ(Number("ds_grid_get_sum", {g, 0, 0, 2, 1}), 6);

    SetReleaseMode(true);
    // The same outside write that was silent above produces a message again once release mode is
    // back on.
    Call("ds_grid_set", {g, 3, 0, 1});
    EXPECT_NE(messages.text, "");
}

TEST_F(DSBuiltinTest, GridRegionsDisksAndStatistics) {
    const double g = Number("ds_grid_create", {3, 3});
    // The corners may come in either order and are clipped to the grid: columns -2 to 5 become 0
    // to 2, rows 0 to 1 stay. Six cells get 1, hence the sum of 6.
    Call("ds_grid_set_region", {g, 5, 1, -2, 0, 1});
    EXPECT_EQ(Number("ds_grid_get_sum", {g, 0, 0, 2, 2}), 6);
    // Radius 1 around (1, 1) reaches the centre and its four direct neighbours; the corners, about
    // 1.41 away, keep their old values.
    Call("ds_grid_add_disk", {g, 1, 1, 1, 10});
    EXPECT_EQ(Number("ds_grid_get_disk_sum", {g, 1, 1, 1}), 54);  // four cells of 11, (1, 2) of 10
    // Four cells hold 11, and the one reported is (0, 1), not (1, 0). The search therefore goes
    // down a column before moving to the next one; a row-by-row search would answer x 1, y 0.
    EXPECT_EQ(Number("ds_grid_value_x", {g, 0, 0, 2, 2, 11}), 0);
    EXPECT_EQ(Number("ds_grid_value_y", {g, 0, 0, 2, 2, 11}), 1);
    // Radius 0.5 covers just the cell (0, 0), which still holds the 1 from the region fill.
    EXPECT_EQ(Number("ds_grid_value_disk_exists", {g, 0, 0, 0.5, 1}), 1);
    EXPECT_EQ(Number("ds_grid_get_max", {g, 0, 0, 2, 2}), 11);
    const double h = Number("ds_grid_create", {1, 1});
    // Copies the single cell (1, 1) of g to (0, 0) of h; the target grid comes first in the
    // arguments.
    Call("ds_grid_set_grid_region", {h, g, 1, 1, 1, 1, 0, 0});
    EXPECT_EQ(Call("ds_grid_get", {h, 0, 0}), "11");
    Call("ds_grid_resize", {h, 2, 2});
    EXPECT_EQ(Number("ds_grid_width", {h}), 2);
    // The copy takes over the size as well: h was 2 by 2 and is 3 high afterwards.
    Call("ds_grid_copy", {h, g});
    EXPECT_EQ(Number("ds_grid_height", {h}), 3);
    Call("ds_grid_destroy", {h});
    EXPECT_EQ(Number("ds_exists", {h, 5}), 0);
}

TEST_F(DSBuiltinTest, CopiesGoFromTheSecondToTheFirst) {
    const char* kinds[] = {"stack", "queue", "list", "map", "priority"};
    // The five kinds share the name endings _create, _size, _copy, _empty and _clear, so one loop
    // builds the names. Only the call that puts in an element differs.
    for (const char* kind : kinds) {
        const std::string create = std::string("ds_") + kind + "_create";
        const double a = Number(create.c_str(), {});
        const double b = Number(create.c_str(), {});
        const std::string size = std::string("ds_") + kind + "_size";
        if (std::string(kind) == "map")
            Call("ds_map_add", {b, "k", 1});
        else if (std::string(kind) == "priority")
            Call("ds_priority_add", {b, 1, 1});
        else if (std::string(kind) == "stack")
            Call("ds_stack_push", {b, 1});
        else if (std::string(kind) == "queue")
            Call("ds_queue_enqueue", {b, 1});
        else
            Call("ds_list_add", {b, 1});
        // Only b holds an element, so a copy in the wrong direction would leave a with size 0.
        Call((std::string("ds_") + kind + "_copy").c_str(), {a, b});
        EXPECT_EQ(Number(size.c_str(), {a}), 1) << kind;
        EXPECT_EQ(Number((std::string("ds_") + kind + "_empty").c_str(), {a}), 0) << kind;
        Call((std::string("ds_") + kind + "_clear").c_str(), {a});
        EXPECT_EQ(Number((std::string("ds_") + kind + "_empty").c_str(), {a}), 1) << kind;
        // Clearing a must leave b with its element, which shows that the copy does not share its
        // contents with the source.
        EXPECT_EQ(Number(size.c_str(), {b}), 1) << kind;
    }
}

}  // namespace
