// The small state machine of every object that moves through phases: a state
// is a script, run once a step, whose result says what happens next.
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"

namespace Vimble {

namespace {

// What a state's result orders. Any other number, or no number, changes nothing.
enum Order { SwitchNextStep = 0, Stay = 1, RunAgain = 2, SwitchNow = 3, SwitchAndResume = 4 };

// Runs a state. One that names no script ends the run with the error the
// engine gives for it: went on from, the error's result would read as "switch"
// and the machine would run whatever script 0 is as its state from then on.
Value RunState(const Value& state) {
    if (!state.isNumber() || !script_exists(state)) {
        show_error("Trying to execute non-existing script.", true);
        return Value(-1);  // changes nothing
    }
    return script_execute(state);
}

void SwitchToNextState() {
    self.prev_state = self.state_index;
    self.state_index = self.next_state;
    self.prev_state_time = self.state_time;
    self.state_time = 0;
}

}  // namespace

ScriptValue* vns_Script_state_init(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                   ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    self.state_time = 0;
    self.next_state = 0;
    self.state_index = script.argument(0);
    self.prev_state = 0;
    self.prev_state_time = 0;
    self.st_prop0 = 0;
    self.st_prop1 = 0;
    self.st_prop2 = 0;
    self.st_prop3 = 0;
    self.st_prop4 = 0;
    self.st_prop5 = 0;
    self.st_prop6 = 0;
    return script.Return();
}

ScriptValue* vns_Script_state_machine(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                      ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    Value r = RunState(self.state_index);
    // Each extra run counts once, after it: the repeat sees the same time.
    while (r == RunAgain) {
        r = RunState(self.state_index);
        self.state_time += 1;
    }
    // A chain of states handing over at once all run in this step.
    while (r == SwitchNow) {
        SwitchToNextState();
        r = RunState(self.state_index);
        if (r == RunAgain) RunState(Numbers::state_machine);
    }
    if (r == SwitchNextStep) {
        SwitchToNextState();
    } else if (r == Stay) {
        self.state_time += 1;
    } else if (r == SwitchAndResume) {
        // The state returned to takes up its own time again.
        self.prev_state = self.state_index;
        self.state_index = self.next_state;
        Value time = self.state_time;
        self.state_time = self.prev_state_time;
        self.prev_state_time = time;
    }
    return script.Return();
}

ScriptValue* vns_Script_st_default(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                   ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    return script.Return(Stay);
}

}  // namespace Vimble
