// What the ship's events and states share: the game's constants they compare
// against, the per-player index, and the weapon and grind steps that the
// control state runs at fixed points of its step.
#pragma once

#include "game/GameNumbers.h"
#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble::Ship {

// Game modes and the battle whose ships bump.
using Numbers::MULTI_PLAYER;
using Numbers::SINGLE_ARCADE;
using Numbers::SINGLE_SURVIVAL;
constexpr int MISSION_DESTRUCTION = 7;

constexpr int SHIP_SPEED = 2;
constexpr int SCROLL_SPEED = 1;
constexpr int MAX_SCROLL_SPEED = 6;
constexpr int OVERSCANX = 32;
// The lowest a steered or bumped ship may stand, whatever the view's height.
constexpr int BOTTOM_LIMIT = 310;
constexpr int SPAWN_FLASH = 8;
constexpr int SPAWN_STEPS = 150;
constexpr int CANNON_MAX = 9;
constexpr int HIT_FLASH = 8;
// A stick pushed up past its dead zone: the vertical axis (negative upwards)
// below this lights the flare. The resource list keeps it, negative, as
// ANALOGUE_DEADZONE.
constexpr double STICK_UP_PAST_DEADZONE = -0.2;
constexpr double GAIN_SND_VOX_CANNON = 0.75;
constexpr int WHITE = 16777215;

constexpr int COLOUR_P1 = 16768132;
constexpr int COLOUR_P2 = 496894;
constexpr int COLOUR_P3 = 1237926;
constexpr int COLOUR_P4 = 16230135;

// What the engine's searches answer when they find nothing.
constexpr int noone = -4;

// The per-player array of the current grind's seconds: the one obj_init clears
// for every new game, under the name it has there.
inline auto GrindTime(int64_t p) { return global.grinding[p]; }

// The ship's player as an index into the per-player arrays.
inline int64_t PlayerIndex() { return integer(self.player) - 1; }

// A stored reference: -1 names nothing (in a with block it would be self).
inline bool Names(const Value& id) { return id != -1; }
inline bool Exists(const Value& id) { return Names(id) && static_cast<bool>(instance_exists(id)); }
// Destroys the instance a reference names, when it is still there.
void DestroyNamed(const Value& id);
// Plays a sound once at priority 10 and sets its gain at once.
void PlayAt(int sound, double gain);

// The scripts that other parts of the game supply (dying, grinding, crediting a
// kill) run by their index from the code table, so that whatever the table
// holds for them runs.
template <typename... A>
Value RunScript(int index, const A&... a) {
    return script_execute(index, a...);
}

// The control state's fixed points (self is the ship).
void CannonStep();
void MegablastStep();
void GrindStep();
void ChargingStep();

}  // namespace Vimble::Ship
