// What the enemies, their waves and their bullets share: the game's numbers
// they compare against, the lanes they enter by and the small steps several
// of them take alike.
#pragma once

#include "game/GameNumbers.h"
#include "game/playfield/Playfield.h"
#include "game/ship/Ship.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble::Enemies {

using Ship::DestroyNamed;
using Ship::Exists;
using Ship::MULTI_PLAYER;
using Ship::Names;
using Ship::PlayAt;

constexpr int MISSION_TOPGUN = 1;
constexpr int MISSION_BOSSRUSH = 4;
constexpr int MISSION_GAUNTLET = 8;

constexpr double GAIN_SND_ALARMLOOP = 0.75;
constexpr double GAIN_SND_VOX_CAUTION = 0.75;
constexpr double GAIN_SND_ENEMY_SHOT = 0.5;
constexpr double GAIN_SND_COSMIC_BOMBER_DROP = 0.25;
constexpr double CHANCE_ENEMY_PILOT = 0.3;

// One of the eight columns, 64 pixels apart, that enemies enter by.
inline Value Lane() { return choose(128, 192, 256, 320, 384, 448, 512, 576); }

// A shot's sound: once per volley, however many shots it has.
inline void PlayUnlessPlaying(int sound, double gain) {
    if (audio_is_playing(sound) > 0.5) return;
    PlayAt(sound, gain);
}

// The offset (own x less the ship's) to the nearest ship at or below self, in
// instance order, a tie drawn at random; 9999 and no target when there is none.
struct Target {
    Value id = -1;
    Value d = 9999;
};
Target NearestShipBelow();

// An exhaust puff at (x, y) drifting at the speeds given; its id.
Value MakePuff(int object, const Value& x, const Value& y, const Value& hspeed, const Value& vspeed);

}  // namespace Vimble::Enemies
