// The highscore tables screen: the heading, column heads and menu in one
// object, and twenty rows that open one after another from the top and fold
// away the same way. The row of a run that has just entered the table is
// where player 1 spells the callsign: eight characters, each picked with up
// and down from the set the game offers and confirmed in turn.
#include "game/flow/Flow.h"
#include "game/scores/Formats.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
using namespace flow;
using namespace scores;

constexpr int kBlack = 0;
constexpr int kNameLength = 8;
constexpr int kNameX = 40;

enum Choice { Back = 0, OtherTable = 1 };

// The names list a row shows and edits; -1 for a table that is neither.
Value NamesOf(const Value& type) {
    switch (integer(type)) {
        case 0: return global.game_highscore_arcade_names;
        case 1: return global.game_highscore_survival_names;
        default: return -1;
    }
}

void MoveCursor(const Value& x, const Value& y) {
    On(global.menu_cursor, [&] {
        self.x = x;
        self.y = y;
    });
}

bool CursorMissing() { return global.menu_cursor == -1 || !instance_exists(global.menu_cursor); }

// The screen comes in over its duration and goes out the same way; its
// title follows.
void Fade() {
    if (self.fade > 0.5) {
        if (self.alpha > 0)
            self.alpha -= 1 / self.duration;
        else
            self.alpha = 0;
        On(self.title_wipe, [] { self.fade = 1; });
    } else {
        if (self.alpha >= 1)
            self.alpha = 1;
        else
            self.alpha += 1 / self.duration;
        On(self.title_wipe, [] { self.fade = 0; });
    }
}

bool Editing() { return integer(global.highscore_achieved) >= 1 && self.pos == global.highscore_pos; }

// Index in the offered set of character k of the name (-1 when it is not
// offered); beyond the name's end, the letter A.
Value IndexAt(const Value& name, const Value& k) {
    if (string_length(name) > k) return string_pos(string_char_at(name, k + 1), global.highscore_chrs) - 1;
    return 1;
}

// An odd number of the four flags of a direction pair: the d-pad and the
// stick together cancel, a third flag wins.
bool Odd(const Value& a, const Value& b, const Value& c, const Value& d) {
    return (a > 0.5) ^ (b > 0.5) ^ (c > 0.5) ^ (d > 0.5);
}

// Of a pair whose flags are set an odd number of times, the second direction
// wins exactly when the first direction's d-pad and stick flags agree (both
// clear, or both set and cancelling).
bool SecondWins(const Value& first, const Value& stickFirst) { return (first > 0.5) == (stickFirst > 0.5); }

// One step of the callsign editor on this row.
void EditName() {
    self.timer += 1;
    MoveCursor(184, self.y - 1);
    const Value names = NamesOf(self.type);
    if (names != -1) {
        const Value stored = ds_list_find_value(names, self.pos);
        self.cname = is_string(stored) ? stored : string(stored);
    }
    const Value name = self.cname;
    const Value chrs = global.highscore_chrs;
    const Value n = string_length(chrs);
    if (self.chr_index == -1) self.chr_index = string_pos(string_char_at(name, 1), chrs) - 1;
    const Value left = global.p_left[0], stickLeft = global.p_axisl_left[0];
    if (Odd(left, global.p_right[0], stickLeft, global.p_axisl_right[0])) {
        const bool toNextPlace = SecondWins(left, stickLeft);  // right
        if (toNextPlace)
            self.char_ = min(self.char_ + 1, kNameLength - 1);
        else
            self.char_ = max(self.char_ - 1, 0);
        self.chr_index = IndexAt(name, self.char_);
    }
    const Value up = global.p_up[0], stickUp = global.p_axisl_up[0];
    if (Odd(up, global.p_down[0], stickUp, global.p_axisl_down[0])) {
        const bool toPreviousCharacter = SecondWins(up, stickUp);  // down
        if (toPreviousCharacter)
            self.chr_index = real_mod(self.chr_index + n - 1, n);
        else
            self.chr_index = real_mod(self.chr_index + 1, n);
    }
    Value rebuilt = "";
    for (int i = 0; i < kNameLength; ++i) {
        if (self.char_ == i)
            rebuilt = rebuilt + string_char_at(chrs, self.chr_index + 1);
        else if (string_length(name) > i)
            rebuilt = rebuilt + string_char_at(name, i + 1);
        else
            rebuilt = rebuilt + " ";
    }
    self.newname = rebuilt;
    if (names != -1) ds_list_replace(names, self.pos, self.newname);
    if (global.p_o[0] > 0.5) {
        self.char_ += 1;
        if (self.char_ == kNameLength) {
            global.highscore_achieved = 0;
            global.callsign = self.newname;
        } else {
            self.chr_index = IndexAt(name, self.char_);
        }
    }
}

}  // namespace

void vns_Object_obj_highscores_text_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.duration = 30;
    self.fade = 0;
    self.alpha = 0;
    self.title_wipe = instance_create(HalfViewWidth(), 72, Object::obj_uber_text_wipe);
    On(self.title_wipe, [] {
        self.text = "HIGHSCORES";
        self.font[0] = global.big_font[0];
        self.period = 90;
    });
}

void vns_Object_obj_highscores_text_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Fade();
    if (self.alpha == 1 && CursorMissing()) menu_cursor_init(186, 301);
}

void vns_Object_obj_highscores_text_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_alpha(self.alpha);
    draw_set_colour(kWhite);
    const char* title = nullptr;
    const char* last = nullptr;
    Value font;
    switch (integer(global.highscore_mode)) {
        case 0:
            font = global.font[1];
            title = "ARCADE";
            last = "WAVE";
            break;
        case 1:
            font = global.font[3];
            title = "SURVIVAL";
            last = "TIME";
            break;
        default:
            break;
    }
    if (title) {
        draw_set_font(font);
        draw_text((Value(view_wview[0]) - string_width(title)) >> 1, 84, title);
        draw_text(240, 106, "CALLSIGN");
        draw_text(320, 106, "SCORE");
        draw_text(400, 106, last);
    }
    // While a callsign is spelt the cursor stands beside its row.
    const bool menuFree = !(global.highscore_achieved > 0.5);
    const bool back = global.menu_selected_highscore == Back;
    draw_set_font(back ? global.font[1] : global.font[0]);
    if (back && menuFree) MoveCursor(184, 297);
    draw_text(200, 298, "BACK");
    const bool other = global.menu_selected_highscore == OtherTable;
    draw_set_font(other ? global.font[1] : global.font[0]);
    if (other && menuFree) MoveCursor(352, 297);
    draw_text(368, 298, "NEXT PAGE");
    draw_set_alpha(1);
}

void vns_Object_obj_highscores_text_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Destroy(self.title_wipe);
}

void vns_Object_obj_highscore_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_speed = 0;
    self.type = 0;
    self.pos = 0;
    self.mode = 0;
    self.timer = 0;
    self.yscale = 0;
    self.char_ = 0;
    self.chr_index = -1;
    self.cname = "";
    self.newname = "";
}

// A row opens ten steps after the one above it began, and folds the same way
// once told to leave; a flat leaving row is gone.
void vns_Object_obj_highscore_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.mode == 0) {
        if (self.yscale != 1) {
            if (self.timer > self.pos) self.yscale += 0.1;
            self.timer += 1;
        }
    } else {
        if (self.yscale == 0) {
            instance_destroy();
            return;
        }
        if (self.timer > self.pos) self.yscale -= 0.1;
        self.timer += 1;
    }
    if (Editing()) EditName();
}

void vns_Object_obj_highscore_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const bool editing = Editing();
    if (editing)
        draw_set_font(global.font[0]);
    else
        draw_set_font(self.type == 0 ? global.font[1] : global.font[3]);
    const Value pos = self.pos;
    const bool arcade = self.type == 0;
    const Value names = arcade ? Value(global.game_highscore_arcade_names) : Value(global.game_highscore_survival_names);
    const Value scores =
        arcade ? Value(global.game_highscore_arcade_scores) : Value(global.game_highscore_survival_scores);
    const Value yscale = self.yscale;
    const Value top = self.y + 4 - 4 * yscale;
    auto field = [&](int dx, const Value& text) { draw_text_transformed(self.x + dx, top, text, 1, yscale, 0); };
    field(0, TwoDigits(pos + 1));
    // A "#" would start a new line in the text drawer.
    Value name = ds_list_find_value(names, pos);
    if (!is_string(name)) name = string(name);
    field(kNameX, string_replace_all(name, "#", "\\#"));
    field(120, Score(real(ds_list_find_value(scores, pos))));
    if (arcade)
        field(208, TwoDigits(real(ds_list_find_value(global.game_highscore_arcade_waves, pos))));
    else
        field(200, MinutesSeconds(real(ds_list_find_value(global.game_highscore_survival_times, pos))));
    if (editing && real_mod(self.timer, 16) < 8) {
        // The character at the cursor blinks; a space blinks as a short line.
        const Value left = self.x + kNameX + 8 * integer(self.char_);
        draw_set_colour(kBlack);
        draw_rectangle(left, self.y, left + 7, self.y + 7, false);
        draw_set_colour(kWhite);
        if (self.chr_index == 0) draw_rectangle(left, self.y + 4, left + 6, self.y + 4, false);
    }
}

}  // namespace Vimble
