// What the collectables learn of the ship whose hitbox touched them.
#pragma once

#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"

namespace Vimble::Playfield {

using Numbers::MULTI_PLAYER;
using Numbers::SINGLE_ARCADE;
using Numbers::SINGLE_SURVIVAL;

struct Collector {
    bool alive = false;
    Value col = 16777215;
    int64_t index = -1;  // the player's entry in the per-player arrays
};

// Other is the touching hitbox; a hitbox without a ship has no one alive on it.
inline Collector CollectorOf(const Value& ship) {
    Collector who;
    if (ship == -1 || !(instance_exists(ship) > 0.5)) return who;
    for (With with(integer(ship)); with.next();) {
        who.alive = self.alive > 0.5;
        who.col = self.col;
        who.index = integer(self.player) - 1;
    }
    return who;
}

// Points to the score of the mode being played; in a battle to the player's
// entry. Any other mode scores nothing.
inline void Score(const Value& points, int64_t index) {
    switch (integer(global.game_mode)) {
        case SINGLE_ARCADE: global.game_score_arcade += points; break;
        case SINGLE_SURVIVAL: global.game_score_single_survival += points; break;
        case MULTI_PLAYER:
            if (index >= 0) global.game_score[index] = global.game_score[index] + points;
            break;
        default: break;
    }
}

// Plays a sound once at priority 10 and sets its gain at once.
inline void Play(int sound, double gain) {
    const Value voice = audio_play_sound(sound, 10, false);
    audio_sound_gain(voice, gain, 0);
}

}  // namespace Vimble::Playfield
