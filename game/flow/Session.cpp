// The first room and its two persistent objects: obj_session sets what lasts
// for the whole run (settings, fonts, controllers, highscore lists and
// statistics) and saves it at game end; obj_init sets what a new game resets.
#include <cmath>

#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Sprite = GameIndex::Sprite;
namespace N = Numbers;

// Frame i of every font sprite draws character i of this map: the space to Z
// with a backslash after the slash.
const char kFontMap[] = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The characters offered for a callsign; "&lt;" and "&gt;" are four plain
// characters each, as the highscore entry counts them.
const char kHighscoreChars[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@!#()*+,-./\\:;&lt;=&gt;?";

constexpr int kOsWindows = 0;

// All sixteen fonts share kFontMap, so every font sprite needs its frames in that same order. The
// false asks for fixed-width characters: each takes the full sprite width, with no extra gap.
Value Font(int sprite) { return font_add_sprite_ext(sprite, kFontMap, false, 0); }

// The key arrives as a const reference yet is assigned below: the write goes through to the global
// itself, which is how a bad entry gets replaced in place.
template <typename Var>
void KeepValidKey(const Var& key, int fallback) {
    Value code = key;
    // The range test is negated so that NaN, which fails both comparisons, also takes the
    // fallback. A value of 38.5 lies within 8 to 255 but differs from its floor, 38, so it is
    // replaced too.
    double v = code.real();
    // A code the keyboard check cannot mean as a key (0 and 1 are "no key" and
    // "any key", letters read as 0) would fire on every quiet step.
    if (!code.isNumber() || !(v >= 8 && v <= 255) || v != std::floor(v)) key = fallback;
}

// Keys come back from "config.ini" unchecked: any entry that is not a whole
// key code from 8 to 255 takes its default.
void KeepValidKeys() {
    // These fallbacks repeat the defaults that obj_session's Create event assigns before loading;
    // a changed default has to be changed in both places. 90, 88, 67 and 80 are the character
    // codes of Z, X, C and P.
    KeepValidKey(global.key_up, 38);
    KeepValidKey(global.key_down, 40);
    KeepValidKey(global.key_left, 37);
    KeepValidKey(global.key_right, 39);
    KeepValidKey(global.key_cannon, 90);
    KeepValidKey(global.key_megablast, 88);
    KeepValidKey(global.key_thrust, 67);
    KeepValidKey(global.key_pause, 80);
    KeepValidKey(global.key_quit, 27);
    KeepValidKey(global.key_vsync, 46);
}

}  // namespace

// "-controllertest" opens the controller test room instead of the game: it
// comes after this room, so the session's globals it relies on are set.
void vns_Room_room_init_Create(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    for (int k = 0; k < integer(parameter_count()); ++k) {
        if (parameter_string(k) == "-controllertest") {
            room_goto(GameIndex::Room::room_test);
            // The room changes only once the event has ended, so without this return the
            // room_goto_next below would replace the request for the test room.
            return;
        }
    }
    room_goto_next();
}

void vns_Object_obj_init_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    global.scroll_speed = 1;
    // The picture's shake offset. The application surface's Step event rewrites both values each
    // step, and its Draw event multiplies them by the window factor.
    global.surfx = 0;
    global.surfy = 0;
    global.game_mission = -1;
    global.game_over = 1;
    global.game_score_arcade = 0;
    global.game_score_single_survival = 0;
    global.game_score_single_survival_time = 0;
    global.survival_has_killed = 0;
    global.game_score_single_survival_time_nokill = 0;
    global.score_multiplier = 1;
    global.thrust_time = 0;
    global.longest_thrust = 0;
    global.cumulative_thrust_time = 0;
    // Index i is the player's slot from 0 to 3, the same numbering that global.p uses for the
    // controllers.
    for (int i = 0; i < 4; ++i) {
        global.game_score[i] = 0;
        global.game_win[i] = 0;
        global.grinding[i] = 0;
        global.grind_time_cumulative[i] = 0;
        global.longest_grind[i] = 0;
        global.game_score_rescue[i] = 0;
        global.game_score_topgun[i] = 0;
        global.game_score_bossrush[i] = 0;
        global.game_score_noprisoner[i] = 0;
        global.game_score_edgegrinder[i] = 0;
        global.game_score_lsd[i] = 0;
        global.game_score_survival[i] = 0;
    }
    for (int i = 0; i < 4; ++i) global.lives[i] = 3;
    global.lives_arcade = 3;
    global.lives_survival = 1;
    global.megablasts = 3;
    for (int i = 0; i < 4; ++i) global.cannon[i] = 9;
    global.cannon_arcade = 9;
    global.cannon_survival = 9;
    for (int i = 0; i < 4; ++i) global.spacemen[i] = 0;
    global.game_wave = 1;
    // The arcade counts this down. The rate graph places its point at (100 - distance) * width /
    // 100, so a new game starts at the left edge.
    global.distance = 100;
    // Worked out from game_wave, which must therefore be set first: wave 1 gives 15 + 0 = 15 rocks
    // at most and, below, a speed of 1 * 0.4 = 0.4. Neither follows a later change of game_wave by
    // itself.
    global.rock_max = 15 + (global.game_wave - 1);
    global.rock_min = 5;
    global.rock_speed = global.game_wave * 0.4;
    global.rock_angular_speed = 1;
    global.next_gem_type = 0;
    global.hp_tank = 2;
    global.hp_deathwing = 2;
    global.hp_leviathan = 2;
    global.highscore_achieved = 0;
    global.highscore_pos = -1;
}

void vns_Object_obj_session_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    global.game_highscore_arcade = 0;
    // The engine does not free lists by itself and these handles are their only reference here, so
    // running this event twice in a run would strand the first set. They have to exist before
    // load_highscores at the end.
    global.game_highscore_arcade_names = ds_list_create();
    global.game_highscore_arcade_scores = ds_list_create();
    global.game_highscore_arcade_waves = ds_list_create();
    global.game_highscore_survival_score = 0;
    global.game_highscore_survival_time = 0;
    global.game_highscore_survival_scores = ds_list_create();
    global.game_highscore_survival_names = ds_list_create();
    global.game_highscore_survival_times = ds_list_create();

    global.callsign = "";

    global.achievements_longest_grind = 0;
    global.achievements_grind_time_cumulative = 0;
    global.achievements_longest_thrust = 0;
    global.achievements_cumulative_thrust = 0;
    global.achievements_gems = 0;
    global.achievements_vimble = 0;
    global.achievements_cosmonauts = 0;
    global.achievements_enemy_pilots = 0;
    global.achievements_fighters = 0;
    global.achievements_frigates = 0;
    global.achievements_boss = 0;
    global.achievements_wave = 1;
    global.achievements_survival_time = 0;
    global.achievements_survival_time_nokill = 0;
    global.achievements_deaths = 0;
    for (int m = 0; m < 9; ++m) global.achievements_mission[m] = 0;

    global.last_game_mission = -1;
    global.hud = -1;
    global.title = -1;
    global.hud_music = -1;
    global.menu_box = -1;
    global.menu_box_text = -1;
    global.menu_box_text_menu = -1;
    global.menu_cursor = -1;
    global.menu_selected_main = 0;
    global.menu_selected = 0;
    global.menu_selected_highscore = 0;
    global.highscore_mode = -1;
    global.shaking = 0;
    global.shake_max = 0;
    global.vdu_vsync = 0;

    // 0 asks for the full screen, any other valid number is a window factor: 2 opens 1280 x 720,
    // while 0 on a 1920 x 1080 display shows the picture at 3x. obj_application_surface reads this
    // in its Create event, so the session must be created before it.
    global.vdu_scale = os_type == kOsWindows ? 2 : 0;
    global.game_mode = N::SINGLE_ARCADE;

    global.grindable[0] = N::obj_rock_base;
    global.grindable[1] = N::obj_destroyable_enemy;
    global.grindable[2] = N::obj_bullet_enemy;

    global.highscore_chrs = kHighscoreChars;

    // In each of the three tables entry 0 is the plain font and entry n the one for pn, so slot i
    // pairs with entry i + 1. The order matters to users of the fonts: the music caption draws
    // with font[0] and its hint with font[1].
    const int fonts[5] = {Sprite::spr_font, Sprite::spr_font_p1, Sprite::spr_font_p2, Sprite::spr_font_p3,
                          Sprite::spr_font_p4};
    const int bigFonts[5] = {Sprite::spr_font_big, Sprite::spr_font_big_p1, Sprite::spr_font_big_p2,
                             Sprite::spr_font_big_p3, Sprite::spr_font_big_p4};
    const int uberFonts[5] = {Sprite::spr_font_uber, Sprite::spr_font_uber_p1, Sprite::spr_font_uber_p2,
                              Sprite::spr_font_uber_p3, Sprite::spr_font_uber_p4};
    for (int k = 0; k < 5; ++k) global.font[k] = Font(fonts[k]);
    for (int k = 0; k < 5; ++k) global.big_font[k] = Font(bigFonts[k]);
    for (int k = 0; k < 5; ++k) global.uber_font[k] = Font(uberFonts[k]);
    global.points_font = Font(Sprite::spr_font_points);

    for (int i = 0; i < 4; ++i) {
        // -1 means that no controller holds the slot; the pause code and the overlay test for it
        // before they pass the number to a gamepad function.
        global.p[i] = -1;
        global.p_up[i] = 0;
        global.p_down[i] = 0;
        global.p_right[i] = 0;
        global.p_left[i] = 0;
        global.p_lstick_y[i] = 0;
        global.p_lstick_x[i] = 0;
        global.p_stickl[i] = 0;
        global.p_o[i] = 0;
        global.p_u[i] = 0;
        // The music player reads p_y[0] and p_a[0] as its previous and next track buttons, so they
        // need a value before its first step.
        global.p_y[i] = 0;
        global.p_a[i] = 0;
        global.p_rs[i] = 0;
        global.p_ls[i] = 0;
        global.p_rst[i] = 0;
        global.p_lst[i] = 0;
        global.p_st[i] = 0;
        global.p_se[i] = 0;
        global.p_lstick_y_latched[i] = 0;
        global.p_lstick_x_latched[i] = 0;
        global.p_axisl_up[i] = 0;
        global.p_axisl_down[i] = 0;
        global.p_axisl_right[i] = 0;
        global.p_axisl_left[i] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        global.p_cal[i] = 0;
        global.p_deadzone_l[i] = 0.2;
        global.p_deadzone_timer[i] = 0;
        global.max_lstick_y[i] = 0.934579439252336;
        global.max_lstick_x[i] = 0.934579439252336;
        global.min_lstick_y[i] = -0.934579439252336;
        global.min_lstick_x[i] = -0.934579439252336;
    }
    // -1 means no player is on the keyboard; the overlay prints this plus one, hence 0 for nobody
    // and 1 for slot 0.
    global.keyboard_player = -1;
    // The music hint compares this text exactly and knows "OUYA", "XBOX" and "KEYS"; with any
    // other value it shows no skip instructions.
    global.control_interface = os_type == kOsWindows ? "XBOX" : "OUYA";

    global.key_up = 38;
    global.key_down = 40;
    global.key_left = 37;
    global.key_right = 39;
    global.key_cannon = 90;
    global.key_megablast = 88;
    global.key_thrust = 67;
    global.key_pause = 80;
    global.key_quit = 27;
    global.key_vsync = 46;

    // The order counts: loading comes after all the defaults, so that it can override them, and
    // the key check comes after loading, since before it only the defaults would be checked. A
    // pause key loaded as 0, for example, goes back to 80 here.
    load_config();
    KeepValidKeys();
    load_highscores();
}

// Runs at game end, and only if the instance is still active. The pause deactivates it, which is
// why the quit key activates obj_session again before calling game_end.
void vns_Object_obj_session_Other_3(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    save_config();
    save_highscores();
}

}  // namespace Vimble
