// What the master controller's states and the screens they put up share: the
// view's halves, stored instance ids that may name nothing, reading another
// object's variable, the game reset and the spoken banners. The game modes and
// the mission count are in game/GameNumbers.h.
#pragma once

#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble::flow {

inline Value HalfViewWidth() { return Value(view_wview[0]) >> 1; }
inline Value HalfViewHeight() { return Value(view_hview[0]) >> 1; }
inline Value QuarterViewHeight() { return Value(view_hview[0]) >> 2; }

// A stored id of -1 names nothing here (in a with block it would be the
// controller itself).
inline bool Exists(const Value& id) { return id != -1 && static_cast<bool>(instance_exists(id)); }

template <typename F>
void On(const Value& id, F&& body) {
    if (id == -1) return;
    for (With with(integer(id)); with.next();) body();
}

// Every instance an id or an object names.
inline void Destroy(const Value& id) {
    On(id, [] { instance_destroy(); });
}

// A variable of an object, read from its first instance; with none it counts as 0.
template <typename F>
Value FirstOf(int object, F&& read) {
    for (With with(object); with.next();) return read();
    return Value(0);
}

// A new game: obj_init's Create sets every per-game variable again.
inline void ResetGame(const Value& x, const Value& y) {
    Destroy(GameIndex::Object::obj_init);
    instance_create(x, y, GameIndex::Object::obj_init);
}

// The scores' scripts (the tables, the achievements, saving and resetting)
// are run by index through the script table, as script_execute runs them, so
// that whatever the table holds for them answers: the scores' own code, or a
// stand-in put there while that code is tried without them.
template <typename... A>
Value Scores(int script, const A&... a) {
    return script_execute(script, a...);
}

// The banners and voices: priority 10, once, at their gain from the start.
inline void Play(int sound, double gain) {
    const Value voice = audio_play_sound(sound, 10, false);
    audio_sound_gain(voice, gain, 0);
}

inline Value Banner(int object) { return instance_create(HalfViewWidth(), HalfViewHeight(), object); }

// The first 30 steps of a one-player game: the menu fades and the box folds
// away while the game has already been reset and its display made.
inline int StartOnePlayerGame(int mode, int distance, int hudObject, int game) {
    if (self.state_time == 0) {
        ResetGame(0, 0);
        global.game_mode = mode;
        global.game_over = 0;
        global.distance = distance;
        Destroy(global.menu_cursor);
        On(global.menu_box_text, [] { self.fade = 1; });
        if (Exists(global.hud)) Destroy(global.hud);
        global.hud = instance_create(0, 0, hudObject);
        menu_box_init(HalfViewWidth(), 211, 0, 0, 30);
    }
    if (self.state_time < 30) On(global.title, [] { self.fade = 1; });
    if (self.state_time == 30) {
        Destroy(global.menu_box_text);
        Destroy(global.menu_box);
        self.next_state = game;
        return 0;
    }
    return 1;
}

// The ship is gone for good: the banner and the voice at once, and 120 steps
// later the highscore table when the game entered it, else a fresh game and
// the main menu. True once the state has chosen where to go.
inline bool GameLost(int highscoreState, int mainMenuState) {
    if (self.st_prop0 == 0) {
        Banner(GameIndex::Object::obj_game_over);
        Play(GameIndex::Sound::snd_vox_gameover, 0.75);
    }
    self.st_prop0 += 1;
    if (self.st_prop0 == 120) {
        self.st_prop0 = 0;
        global.game_over = 1;
        Scores(GameIndex::Script::check_highscore_achieved);
        if (global.highscore_achieved <= 0.5) {
            ResetGame(self.x, self.y);
            Destroy(global.hud);
            self.next_state = mainMenuState;
        } else {
            self.next_state = highscoreState;
        }
        return true;
    }
    return false;
}

// The ship flies in: it, the banner and the voice in the game's first step.
inline void ShipIn() {
    instance_create(HalfViewWidth(), Value(view_hview[0]) - 64, GameIndex::Object::obj_p1);
    Banner(GameIndex::Object::obj_get_ready);
    Play(GameIndex::Sound::snd_vox_get_ready, 0.75);
}

}  // namespace Vimble::flow
