// The head-up displays: score, best, ships, cannon and megablasts of the
// one-player games along the top with their wave or time at the bottom, and
// a block in each corner for the players of a battle. They only read the
// game; their timer gives the blinks of a recharging cannon and of the score
// multiplier.
#include "game/flow/Flow.h"
#include "game/scores/Formats.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;
using namespace scores;

constexpr int kShipFrame = 0, kCannonFrame = 1, kMegablastFrame = 3;
constexpr int kMissionEdgegrinder = 3;

// The cannon's icon and count: steady in the player's colours while the ship
// is missing or its cannon cool, else flashing white two steps in four.
void CannonIndicator(int ship, const Value& icons, const Value& cx, const Value& nx, const Value& y,
                     const Value& count) {
    const bool hot = flow::FirstOf(ship, [] { return Value(self.temperature); }) > 0;
    if (!hot) {
        draw_sprite(icons, kCannonFrame, cx, y);
        draw_text(nx, y, string(count));
    } else if (!Bit(self.timer, 1)) {
        draw_sprite(Sprite::spr_hud_icons_mask, kCannonFrame, cx, y);
        draw_set_font(global.big_font[0]);
        draw_text(nx, y, string(count));
    }
}

// "SCORE", and under it the multiplier when there is one: it alternates white
// and player 1's colour, faster the higher it is; at four it blinks white.
void MultiplierLabel() {
    const Value m = global.score_multiplier;
    if (!(m > 1)) {
        draw_set_font(global.font[1]);
        draw_text(32, 16, "SCORE");
        return;
    }
    int shift = 0;
    switch (integer(m)) {
        case 2: shift = 3; break;
        case 3: shift = 2; break;
        case 4: shift = 1; break;
        default: break;
    }
    if (!Bit(self.timer, shift)) {
        draw_set_font(global.big_font[0]);
        draw_text(32, 24, string(m) + "X");
        draw_set_font(global.font[0]);
        draw_text(32, 16, "SCORE");
    } else if (m < 4) {
        draw_set_font(global.big_font[1]);
        draw_text(32, 24, string(m) + "X");
        draw_set_font(global.font[1]);
        draw_text(32, 16, "SCORE");
    }
}

void Count() { self.timer += 1; }

}  // namespace

void vns_Object_obj_hud_arcade_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.timer = 0;
}

void vns_Object_obj_hud_arcade_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Count();
}

void vns_Object_obj_hud_arcade_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_colour(kWhite);
    self.icons = Sprite::spr_hud_icons_p1;
    draw_set_font(global.big_font[1]);
    draw_text(80, 16, Score(global.game_score_arcade));
    draw_text(480, 16, Pad(string(global.lives_arcade), 2));
    draw_text(592, 16, string(global.megablasts));
    draw_sprite(self.icons, kShipFrame, 464, 16);
    CannonIndicator(Object::obj_p1, self.icons, 528, 544, 16, global.cannon_arcade);
    draw_sprite(self.icons, kMegablastFrame, 576, 16);
    MultiplierLabel();
    draw_set_font(global.font[2]);
    draw_text(248, 16, "HIGH");
    draw_set_font(global.big_font[2]);
    draw_text(288, 16, Score(global.game_highscore_arcade));
    draw_set_font(global.font[3]);
    draw_text(32, 320, "WAVE");
    draw_set_font(global.big_font[3]);
    draw_text(32, 328, Pad(string(global.game_wave), 2));
    draw_set_font(global.font[4]);
    draw_text(576, 320, "DIST");
    draw_set_font(global.big_font[4]);
    draw_text(576, 328, Pad(string(floor(min(99, global.distance))), 2));
}

void vns_Object_obj_hud_survival_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.timer = 0;
}

void vns_Object_obj_hud_survival_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Count();
}

// The arcade display without ships or wave: the best run's score and time,
// and the time survived so far.
void vns_Object_obj_hud_survival_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_colour(kWhite);
    self.icons = Sprite::spr_hud_icons_p1;
    draw_set_font(global.big_font[1]);
    draw_text(80, 16, Score(global.game_score_single_survival));
    draw_text(588, 16, string(global.megablasts));
    draw_sprite(self.icons, kMegablastFrame, 576, 16);
    CannonIndicator(Object::obj_p1, self.icons, 528, 544, 16, global.cannon_survival);
    MultiplierLabel();
    draw_set_font(global.font[2]);
    draw_text(232, 16, "HIGH");
    draw_set_font(global.big_font[2]);
    draw_text(376, 16, Score(global.game_highscore_survival_score));
    draw_text(272, 16, MinutesSeconds(global.game_highscore_survival_time));
    draw_set_font(global.font[4]);
    draw_text(576, 320, "TIME");
    draw_set_font(global.big_font[4]);
    draw_text(528, 328, MinutesSeconds(global.distance));
}

void vns_Object_obj_hud_multiplayer_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const int locX[4] = {32, 480, 32, 480}, locY[4] = {16, 16, 328, 328};
    const int icons[4] = {Sprite::spr_hud_icons_p1, Sprite::spr_hud_icons_p2, Sprite::spr_hud_icons_p3,
                          Sprite::spr_hud_icons_p4};
    for (int k = 0; k < 4; ++k) {
        self.loc_x[k] = locX[k];
        self.loc_y[k] = locY[k];
        self.icons[k] = icons[k];
    }
    self.x_s = 73;
    self.x_cs = 104;
    // RESCUE, TOPGUN, NOPRISONERS, EDGEGRINDER, BOSSRUSH, LSD; SURVIVAL,
    // DESTRUCTION and GAUNTLET count nothing of their own.
    const int missionIcons[9] = {2, 6, 2, 5, 6, 4, -1, -1, -1};
    for (int k = 0; k < 9; ++k) self.icons_mission[k] = missionIcons[k];
    self.timer = 0;
}

void vns_Object_obj_hud_multiplayer_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Count();
}

// A corner per player taking part, the second line towards the middle; a
// player without ships stays shown at half strength.
void vns_Object_obj_hud_multiplayer_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const int ships[4] = {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4};
    for (self.i = 0; self.i < 4; self.i += 1) {
        const int i = static_cast<int>(integer(self.i));
        if (global.p[i] == -1) continue;
        const Value x = self.loc_x[i], y = self.loc_y[i];
        draw_set_alpha(global.lives[i] == 0 ? 0.5 : 1.0);
        draw_set_font(global.big_font[i + 1]);
        draw_set_colour(kWhite);
        draw_text(x, y, Score(global.game_score[i]));
        const Value line = y + (i < 2 ? 16 : -16);
        const Value icons = self.icons[i];
        draw_text(x + 11, line, string(global.lives[i]));
        CannonIndicator(ships[i], icons, x + 30, x + 42, line, global.cannon[i]);
        draw_set_font(global.big_font[i + 1]);
        const Value mission = global.game_mission;
        if (mission != -1) {
            const Value frame = self.icons_mission[integer(mission)];
            if (frame != -1) draw_sprite(icons, frame, x + 61, line);
            const Value at = x + self.x_s;
            switch (integer(mission)) {
                case 0: draw_text(at, line, string(global.game_score_rescue[i])); break;
                case 1: draw_text(at, line, string(global.game_score_topgun[i])); break;
                case 2: draw_text(at, line, string(global.game_score_noprisoner[i])); break;
                case kMissionEdgegrinder: {
                    // Seconds in big digits, hundredths small beside them.
                    const Value v = global.game_score_edgegrinder[i];
                    draw_text(at, line, TwoDigits(floor(v)));
                    const Value h = 100 * (v - floor(v));
                    draw_set_font(global.font[i + 1]);
                    draw_text(x + self.x_cs, line, Value(":") + TwoDigits(floor(h)));
                    break;
                }
                case 4: draw_text(at, line, string(global.game_score_bossrush[i])); break;
                case 5: draw_text(at, line, string(global.game_score_lsd[i])); break;
                default: break;
            }
        }
        draw_sprite(icons, kShipFrame, x, line);
    }
    draw_set_alpha(1.0);
}

}  // namespace Vimble
