// The state machine every phased object runs, on Vimble's own scripts, with
// test states in place of the game's.
#include <gtest/gtest.h>

#include <deque>

#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"

namespace {

using gamecode::Value;
namespace N = Vimble::Numbers;
namespace O = GameIndex::Object;

// Two test states: each run notes (state, state_time) and returns the next
// result of its queue (1 once the queue is empty) after choosing its next_state.
struct TestState {
    // Each queue is used up one entry per run, independently of the other: the nth nextStates
    // entry goes with the nth run, even when that run's result is to stay.
    std::deque<Value> results;
    std::deque<int> nextStates;
};
TestState g_a, g_b;
std::vector<std::pair<char, double>> g_runs;

// Runs with the machine's instance as self. The time is noted before next_state changes, so g_runs
// shows what the state saw on entry, including runs repeated within one step.
Value RunState(char name, TestState& state) {
    g_runs.push_back({name, Value(Vimble::self.state_time).real()});
    if (!state.nextStates.empty()) {
        Vimble::self.next_state = state.nextStates.front();
        state.nextStates.pop_front();
    }
    if (state.results.empty()) return Value(1);
    // The copy must come before the pop, since front() refers into the queue.
    Value r = state.results.front();
    state.results.pop_front();
    return r;
}

ScriptValue* StateA(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    return script.Return(RunState('A', g_a));
}
ScriptValue* StateB(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    return script.Return(RunState('B', g_b));
}

constexpr int A = N::st_default, B = N::st_game_statistics;

class VimbleStateMachine : public VimbleGame {
protected:
    // The test scripts are put in place before the game opens. Stepping once makes the session
    // object available as owner_, whose machine is then started by hand in state A.
    void SetUp() override {
        VimbleGame::SetUp();
        g_a = {};
        g_b = {};
        g_runs.clear();
        StayInFirstRoom();
        Replace("vns_Script_st_default", StateA);
        Replace("vns_Script_st_game_statistics", StateB);
        ASSERT_TRUE(Open());
        ASSERT_EQ(Step(), 1);
        owner_ = First(O::obj_session);
        ASSERT_NE(owner_, nullptr);
        auto as = As(owner_);
        // A non-zero mark, so that the first test can tell that state_init cleared it.
        Vimble::self.st_prop3 = 9;
        Vimble::state_init(A);
    }
    // One step of the owner's machine.
    void Machine() {
        auto as = As(owner_);
        Vimble::state_machine();
    }
    // Takes a plain function pointer, so the lambdas passed in capture nothing. The value is read
    // while As(owner_) makes self the owner.
    Value Var(Value (*read)()) {
        auto as = As(owner_);
        return read();
    }
    double StateIndex() { return Var([] { return Value(Vimble::self.state_index); }).real(); }
    double StateTime() { return Var([] { return Value(Vimble::self.state_time); }).real(); }
    double PrevState() { return Var([] { return Value(Vimble::self.prev_state); }).real(); }
    double PrevStateTime() { return Var([] { return Value(Vimble::self.prev_state_time); }).real(); }

    CObjectInstance* owner_ = nullptr;
};

// A run sees the time before its own step is counted: three steps note 0, 1 and 2 and leave 3.
TEST_F(VimbleStateMachine, InitClearsEverythingAndStaySteps) {
    auto as = As(owner_);
    EXPECT_EQ(Value(Vimble::self.st_prop3), Value(0));
    EXPECT_EQ(Value(Vimble::self.next_state), Value(0));
    EXPECT_EQ(Value(Vimble::self.state_index), Value(A));
    for (int k = 0; k < 3; ++k) Vimble::state_machine();
    EXPECT_EQ(g_runs, (std::vector<std::pair<char, double>>{{'A', 0}, {'A', 1}, {'A', 2}}));
    EXPECT_EQ(Value(Vimble::self.state_time), Value(3));
}

TEST_F(VimbleStateMachine, RunAgainRunsTwiceWithOneTimeWhichGrowsByTwo) {
    // The second step gets 2, runs A again at the same time 1 and then gets 1. Both runs count, so
    // the time goes from 1 to 3.
    g_a.results = {Value(1), Value(2), Value(1)};
    Machine();
    Machine();
    EXPECT_EQ(g_runs, (std::vector<std::pair<char, double>>{{'A', 0}, {'A', 1}, {'A', 1}}));
    EXPECT_EQ(StateTime(), 3);
}

TEST_F(VimbleStateMachine, SwitchNowRunsTheNextStateThisStepAndResumeTakesUpTheOldTime) {
    // Choosing B has no effect while the result is 1. The 3 at time 2 runs B at 0 in the same
    // step; that step counts for B only, so prev_state_time stays 2.
    g_a.results = {Value(1), Value(1), Value(3)};
    g_a.nextStates = {B, B, B};
    g_b.results = {Value(1), Value(4)};
    g_b.nextStates = {A, A};
    for (int k = 0; k < 3; ++k) Machine();
    EXPECT_EQ(g_runs, (std::vector<std::pair<char, double>>{{'A', 0}, {'A', 1}, {'A', 2}, {'B', 0}}));
    EXPECT_EQ(StateIndex(), B);
    EXPECT_EQ(StateTime(), 1);
    EXPECT_EQ(PrevState(), A);
    EXPECT_EQ(PrevStateTime(), 2);
    Machine();  // B returns 4: A again, at the time it left
    EXPECT_EQ(StateIndex(), A);
    // Result 4 does not run A in this step: its time is still 2, and the run at 2 comes with the
    // next step.
    EXPECT_EQ(PrevState(), B);
    EXPECT_EQ(StateTime(), 2);
    EXPECT_EQ(PrevStateTime(), 1);
    Machine();
    EXPECT_EQ(g_runs.back(), std::make_pair('A', 2.0));
}

TEST_F(VimbleStateMachine, SwitchNextStepWaitsAndAStateEnteredNowThatRunsAgainRunsOnceMore) {
    // Result 0 enters B with time 0 but leaves its first run to the next step.
    g_a.results = {Value(0)};
    g_a.nextStates = {B};
    Machine();
    EXPECT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(StateIndex(), B);
    EXPECT_EQ(StateTime(), 0);
    // B hands over at once to A, which asks to run again: the nested machine runs A
    // and counts, and nothing else happens in the outer call.
    g_b.results = {Value(3)};
    g_b.nextStates = {A};
    g_a.results = {Value(2), Value(1)};
    Machine();
    EXPECT_EQ(g_runs, (std::vector<std::pair<char, double>>{{'A', 0}, {'B', 0}, {'A', 0}, {'A', 0}}));
    EXPECT_EQ(StateIndex(), A);
    EXPECT_EQ(StateTime(), 1);
}

TEST_F(VimbleStateMachine, OtherResultsChangeNothing) {
    // Although B is chosen, none of these results switches or counts. The text "1" is not the
    // number 1, and 1 + 1e-9 lies outside the epsilon that admits 1 + 1e-11.
    for (const Value& r : {Value(5), Value(1.5), Value(-1), Value("1"), Value(1 + 1e-9)}) {
        g_a.results = {r};
        g_a.nextStates = {B};
        Machine();
        EXPECT_EQ(StateIndex(), A) << r.real();
        EXPECT_EQ(StateTime(), 0) << r.real();
    }
    g_a.results = {Value(1 + 1e-11)};  // within the comparison's epsilon
    Machine();
    EXPECT_EQ(StateTime(), 1);
}

TEST_F(VimbleStateMachine, TheDefaultStateStays) {
    Close();
    // The game's own st_default, without the test states.
    VimbleGame::TearDown();
    // The base set-up alone installs no replacements. The object is looked up again below because
    // owner_ belongs to the closed game.
    VimbleGame::SetUp();
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_EQ(Step(), 1);
    auto as = As(First(O::obj_session));
    Vimble::state_init(N::st_default);
    // Calling the script directly leaves state_time alone, so the two machine steps end at 2.
    EXPECT_EQ(Vimble::script_execute(N::st_default), Value(1));
    Vimble::state_machine();
    Vimble::state_machine();
    EXPECT_EQ(Value(Vimble::self.state_time), Value(2));
    EXPECT_EQ(Value(Vimble::self.state_index), Value(N::st_default));
}

TEST_F(VimbleStateMachine, AStringStateEndsTheRunWithTheMissingScriptError) {
    {
        auto as = As(owner_);
        // state_init stores the string unchecked; the error comes only when the machine tries to
        // run it.
        Vimble::state_init("x");
        EXPECT_EQ(Value(Vimble::self.state_index), Value("x"));
        Vimble::state_machine();
    }
    Step(2);
    const std::string messages = Messages();
    EXPECT_NE(messages.find("ERROR!!! :: "), std::string::npos) << messages;
    EXPECT_NE(messages.find("Trying to execute non-existing script."), std::string::npos) << messages;
    EXPECT_FALSE(running());
    EXPECT_TRUE(g_runs.empty());
    EXPECT_EQ(Var([] { return Value(Vimble::self.state_index); }), Value("x")) << "no switch to script 0";
}

}  // namespace
