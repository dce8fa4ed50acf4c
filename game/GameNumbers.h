// The numbers the game code compares and hands around as constants: script
// indices of states, object indices, sound indices (GameCode.cpp checks each
// against the GameIndex header that the resource list gives), and the game
// modes and the mission count that every part of the game shares.
#pragma once

namespace Vimble::Numbers {

// global.game_mode, as the resource list's constants of the same names give it.
constexpr int SINGLE_ARCADE = 0;
constexpr int SINGLE_SURVIVAL = 1;
constexpr int MULTI_PLAYER = 2;

// The battle missions, numbered 0 to MISSION_COUNT - 1 in global.game_mission.
constexpr int MISSION_COUNT = 9;

// States of the master controller, by script index.
constexpr int st_game_menu_main = 2;
constexpr int st_game_menu = 3;
constexpr int st_game_arcade_start = 4;
constexpr int st_game_arcade = 5;
constexpr int st_game_survival_start = 6;
constexpr int st_game_survival = 7;
constexpr int st_game_menu_multi = 8;
constexpr int st_game_multi_instructions = 9;
constexpr int st_game_multi_instructions_out = 10;
constexpr int st_game_multi = 11;
constexpr int st_game_multi_win = 12;
constexpr int st_game_multi_mission_failed = 13;
constexpr int st_game_multi_win_out = 14;
constexpr int st_game_highscore = 15;
constexpr int st_game_highscore_in = 16;
constexpr int st_game_highscore_out = 17;
constexpr int st_game_infoscreen = 18;
constexpr int st_game_infoscreen_out = 19;
constexpr int st_game_story = 20;
constexpr int st_game_achievements = 21;
constexpr int st_game_statistics = 22;
constexpr int st_default = 30;
constexpr int state_machine = 31;
constexpr int state_init = 32;
constexpr int enemy_death = 48;

// Objects. obj_controller is first, so its Step fills the input before any other object steps.
constexpr int obj_controller = 0;
constexpr int obj_rock_base = 1;
constexpr int obj_destroyable = 15;
constexpr int obj_achievements_text = 51;
constexpr int obj_statistics_text = 52;
constexpr int obj_credits = 53;
constexpr int obj_instructions = 54;
constexpr int obj_p1 = 62;
constexpr int obj_p2 = 63;
constexpr int obj_p3 = 64;
constexpr int obj_p4 = 65;
constexpr int obj_player_hitbox = 68;
constexpr int obj_destroyable_enemy = 93;
constexpr int obj_powdropper = 94;
constexpr int obj_bomber = 95;
constexpr int obj_pirate = 96;
constexpr int obj_bat = 97;
constexpr int obj_frigate = 98;
constexpr int obj_tank = 99;
constexpr int obj_deathwing = 100;
constexpr int obj_leviathan = 101;
constexpr int obj_bullet_enemy = 102;
constexpr int obj_enemy_pilot = 118;

// Sounds: track k's intro is sound 2k, its loop 2k + 1.
constexpr int MusicTracks = 7;
constexpr int MusicIntro(int track) { return 2 * track; }
constexpr int MusicLoop(int track) { return 2 * track + 1; }
constexpr int sfx_grind = 43;

}  // namespace Vimble::Numbers
