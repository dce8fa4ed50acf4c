// Four-player battles in Vimble's benchmarks, started as the game starts them
// and checked to be what the benchmarks say they time.
//
// A battle is entered through the mission briefing: its first step resets the
// game (obj_init) and puts up the multiplayer HUD, START MISSION is taken once
// its menu is up (the controller switched to the fade-out state, as the state
// machine does when the menu picks it), and the fade-out clears game_over and
// hands over to the battle, which places the ships. Ships are never lost: the code table
// the benchmark runs holds a death that does nothing, so what would have killed
// a ship (a rock, an enemy's shot) still collides with it every step.
#pragma once

#include <cstdio>

#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_Main.h"
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace BenchBattle {

inline ScriptValue* NoDeath(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    return result;
}

// In the benchmark's own code table: a ship that is touched stays in play.
inline void KeepShips(CompiledCodeEntry* table) { table[GameIndex::Code::vns_Script_die].script = NoDeath; }

// Ships of the battle that exist and are in play (past their spawn blink, not
// dying), counted from the controller.
inline int ShipsInPlay(CObjectInstance* controller) {
    gamecode::Event event(controller, controller);
    int n = 0;
    for (int ship : {GameIndex::Object::obj_p1, GameIndex::Object::obj_p2, GameIndex::Object::obj_p3,
                     GameIndex::Object::obj_p4})
        for (gamecode::With with(ship); with.next();)
            if (Vimble::self.alive > 0.5) ++n;
    return n;
}

inline int StateOf(CObjectInstance* controller) {
    gamecode::Event event(controller, controller);
    return static_cast<int>(gamecode::Value(Vimble::self.state_index).real());
}

// From the controller's current state into a battle of the mission, with the
// players already set in global.p: true once the battle runs and all four
// ships are in play; false, said on stderr, when it does not get there.
inline bool Start(CObjectInstance* controller, int mission) {
    namespace N = Vimble::Numbers;
    {
        gamecode::Event event(controller, controller);
        // The briefing offers the mission after the last one played.
        Vimble::global.last_game_mission = (mission + N::MISSION_COUNT - 1) % N::MISSION_COUNT;
        Vimble::self.state_index = N::st_game_multi_instructions;
        Vimble::self.next_state = N::st_game_multi_instructions;
        Vimble::self.state_time = 0;
    }
    auto runUntil = [](auto&& done) {
        for (int k = 0; k < 600 && !done(); ++k) Runner_StepFrames(1);
        return done();
    };
    // The briefing's menu is up when its cursor is.
    if (!runUntil([&] {
            gamecode::Event event(controller, controller);
            return gamecode::Value(Vimble::self.state_index).real() == N::st_game_multi_instructions &&
                   gamecode::Value(Vimble::self.state_time).real() > 61;
        })) {
        std::fprintf(stderr, "the mission briefing did not come up (state %d)\n", StateOf(controller));
        return false;
    }
    {
        gamecode::Event event(controller, controller);
        if (gamecode::Value(Vimble::global.game_mission).real() != mission) {
            std::fprintf(stderr, "the briefing offers mission %g, not %d\n",
                         gamecode::Value(Vimble::global.game_mission).real(), mission);
            return false;
        }
        // START MISSION, as the briefing's menu takes it and the state machine
        // then hands over.
        Vimble::global.last_game_mission = Vimble::global.game_mission;
        Vimble::self.prev_state = Vimble::self.state_index;
        Vimble::self.prev_state_time = Vimble::self.state_time;
        Vimble::self.state_index = N::st_game_multi_instructions_out;
        Vimble::self.next_state = N::st_game_multi_instructions_out;
        Vimble::self.state_time = 0;
    }
    if (!runUntil([&] { return ShipsInPlay(controller) == 4; })) {
        std::fprintf(stderr, "the battle did not start with four ships in play (state %d, %d ships)\n",
                     StateOf(controller), ShipsInPlay(controller));
        return false;
    }
    if (StateOf(controller) != N::st_game_multi) {
        std::fprintf(stderr, "the battle is not running (state %d)\n", StateOf(controller));
        return false;
    }
    return true;
}

}  // namespace BenchBattle
