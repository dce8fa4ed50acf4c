// The table of game-defined room transitions and the step count.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Transition.h"
#include "tests/CaptureConsole.h"

namespace {

// Only its registration counts: the tests look the function up by name and compare its index, and
// never call it.
void Nothing(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

// Starts each test with an empty transition table and two known functions, and captures the trace
// output for comparison.
class TransitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Code_Function_Free();
        Transition_Free();
        saved = g_TraceConsole;
        g_TraceConsole = &console;
        // Added to an emptied table, so first_builtin has index 0 and fade_builtin index 1. The
        // tests compare against these numbers.
        Code_Function_Add("first_builtin", Nothing, 0);
        Code_Function_Add("fade_builtin", Nothing, 0);
    }
    void TearDown() override {
        // The console is a member of the fixture, so the global must stop pointing at it before
        // the fixture is destroyed.
        g_TraceConsole = saved;
        Transition_Free();
        Code_Function_Free();
    }
    CaptureConsole console;
    tagIConsole* saved = nullptr;
};

TEST_F(TransitionTest, BuiltinKindsExistAndNothingElseDoesEvenWhenDefined) {
    struct Case { int kind; bool exists; } cases[] = {
        {1, true}, {21, true}, {0, false}, {22, false}, {-1, false}, {1000000, false},
    };
    // Kind 22 has a stored function, yet the existence check below still denies it: only the
    // built-in range decides.
    ASSERT_TRUE(Transition_DefineByName(22, "fade_builtin"));
    ASSERT_EQ(Transition_GetFunction(22), 1);
    for (const Case& c : cases) {
        console.text.clear();
        EXPECT_EQ(TransFunctionExists(c.kind), c.exists) << c.kind;
        EXPECT_EQ(console.text, c.exists ? "" : "TransFunctionExists()\n") << c.kind;
    }
}

TEST_F(TransitionTest, KindsOutsideTheRangeStoreNothingButTheLookupDecidesTheResult) {
    EXPECT_TRUE(Transition_DefineByName(0, "fade_builtin"));
    EXPECT_TRUE(Transition_DefineByName(1000000, "fade_builtin"));
    EXPECT_FALSE(Transition_DefineByName(5, "no_such_function"));
    EXPECT_FALSE(Transition_DefineByName(5, nullptr));
    // The two accepted calls found their function but stored nothing, and the two failed lookups
    // stored nothing either, so the table was never allocated.
    EXPECT_EQ(TransitionTable.capacity, 0);
    EXPECT_EQ(Transition_GetFunction(5), -1);
    // The largest kind grows the table past itself; the new entries are empty.
    Transition_Define(TransitionKind_Max, "fade_builtin", 1);
    EXPECT_EQ(TransitionTable.capacity, TransitionKind_Max + 1000);
    EXPECT_EQ(Transition_GetFunction(TransitionKind_Max), 1);
    EXPECT_EQ(Transition_GetFunction(TransitionKind_Max - 1), -1);
    EXPECT_EQ(Transition_GetName(TransitionKind_Max - 1), nullptr);
}

TEST_F(TransitionTest, ASecondDefinitionReplacesIdAndNameAndANullNameClearsIt) {
    ASSERT_TRUE(Transition_DefineByName(30, "first_builtin"));
    ASSERT_TRUE(Transition_DefineByName(30, "fade_builtin"));
    EXPECT_EQ(Transition_GetFunction(30), 1);
    EXPECT_STREQ(Transition_GetName(30), "fade_builtin");
    // Growth goes to the kind plus 1000, so defining kind 30 gives 1030.
    EXPECT_EQ(TransitionTable.capacity, 1030);
    Transition_Define(31, "x", 0);  // below capacity: no regrowth
    EXPECT_EQ(TransitionTable.capacity, 1030);
    // Id 7 belongs to no registered function. Transition_Define stores it unchecked, unlike the
    // lookup by name.
    Transition_Define(30, nullptr, 7);
    EXPECT_EQ(Transition_GetFunction(30), 7);
    EXPECT_EQ(Transition_GetName(30), nullptr);
}

TEST_F(TransitionTest, StepsNeverFallBelowOne) {
    EXPECT_EQ(Transition_GetSteps(), 80);
    struct Case { int set, got; } cases[] = {{0, 1}, {-5, 1}, {30, 30}, {1, 1}, {-2147483647 - 1, 1}};
    for (const Case& c : cases) {
        Transition_SetSteps(c.set);
        EXPECT_EQ(Transition_GetSteps(), c.got) << c.set;
    }
    // Freeing also puts the step count back to its default of 80.
    Transition_Free();
    EXPECT_EQ(Transition_GetSteps(), 80);
}

}  // namespace
