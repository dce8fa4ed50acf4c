// What the controller scripts share: the engine's gamepad codes and the four
// play states, in which directions read as held rather than pressed.
#pragma once

#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"

namespace Vimble::Controllers {

// The engine's gamepad constants.
enum Pad {
    gp_face1 = 32769,
    gp_face2 = 32770,
    gp_face3 = 32771,
    gp_face4 = 32772,
    gp_shoulderl = 32773,
    gp_shoulderr = 32774,
    gp_shoulderlb = 32775,
    gp_shoulderrb = 32776,
    gp_select = 32777,
    gp_start = 32778,
    gp_stickl = 32779,
    gp_padu = 32781,
    gp_padd = 32782,
    gp_padl = 32783,
    gp_padr = 32784,
    gp_axislh = 32785,
    gp_axislv = 32786,
};

constexpr int os_windows = 0;
constexpr int vk_anykey = 1;
constexpr int Players = 4;

inline bool IsPlayState(const Value& state) {
    return state == Numbers::st_game_arcade || state == Numbers::st_game_multi ||
           state == Numbers::st_game_survival || state == Numbers::st_game_story;
}

// A value of 0 or more, by the game's real comparison.
inline bool AtLeastZero(const Value& v) { return v >= 0; }

}  // namespace Vimble::Controllers
