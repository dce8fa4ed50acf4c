// The panels shown while sticks are calibrated, one per player with a
// controller: whether the player calibrates, the stick as a dot in a small box
// (scaled by the calibration, and carried onto the square), the dead zone as a
// faint disc and the numbers. It stands in for the HUD and gives it back three
// seconds after the last player has finished.
#include "game/controllers/Controllers.h"

namespace Vimble {

using namespace Controllers;

namespace {

constexpr int kWhite = 16777215;
constexpr int kBlack = 0;
// The players' colours: (132, 220, 255), (254, 148, 7), (166, 227, 18), (247, 166, 247).
constexpr int kPlayerColour[Players] = {16768132, 496894, 1237926, 16230135};
constexpr int kBox = 18;
// Steps the panels stay once nobody calibrates.
constexpr int kLinger = 180;

void Show(const Value& hud, bool visible) {
    if (hud == -1 || !instance_exists(hud)) return;
    for (With with(integer(hud)); with.next();) self.visible = visible ? 1 : 0;
}

// The reading scaled by the extreme recorded on its side, within -1..1.
Value Scaled(const Value& reading, const Value& least, const Value& most) {
    if (reading < 0) return clamp(reading * (-1 / least), -1, 1);
    return clamp(reading * (1 / most), -1, 1);
}

// The label with the sign (a positive value gets "+") is one piece of text,
// joined to the number once.
Value Line(const char* label, const char* labelPlus, const Value& v) {
    return Value(v > 0 ? labelPlus : label) + string_format(v, 1, 2);
}

}  // namespace

void vns_Object_obj_hud_calibrate_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.timer = 0;
    self.saved_hud = global.hud;
    Show(self.saved_hud, false);
}

void vns_Object_obj_hud_calibrate_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    bool calibrating = false;
    for (self.i = 0; self.i < Players; self.i += 1) {
        if (global.p_cal[integer(self.i)] > 0.5) {
            calibrating = true;
            break;
        }
    }
    if (calibrating) {
        self.timer = 0;
        return;
    }
    self.timer += 1;
    if (self.timer == kLinger) {
        global.hud = self.saved_hud;
        Show(self.saved_hud, true);
        instance_destroy();
    }
}

void vns_Object_obj_hud_calibrate_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.loc_x[0] = 32;
    self.loc_y[0] = 16;
    self.loc_x[1] = 464;
    self.loc_y[1] = self.loc_y[0];
    self.loc_x[2] = self.loc_x[0];
    self.loc_y[2] = 296;
    self.loc_x[3] = self.loc_x[1];
    self.loc_y[3] = self.loc_y[2];
    const Value size = kBox, half = Value(kBox) >> 1;
    // Every panel's texts first, then every panel's shapes: nothing of one
    // overlaps the other, so the picture is the same, and the glyphs of all
    // panels go out in one batch instead of one broken by each panel's shapes.
    Value mx[Players], my[Players], cx[Players], cy[Players];
    for (self.i = 0; self.i < Players; self.i += 1) {
        const int64_t i = integer(self.i);
        // A keyboard player has a panel too; only an empty slot has none.
        if (global.p[i] == -1) continue;
        const Value x = self.loc_x[i], y = self.loc_y[i];
        self.deadzone_l = global.p_deadzone_l[i];
        draw_set_font(global.big_font[i + 1]);
        draw_set_colour(kWhite);
        draw_text(x, y, global.p_cal[i] > 0.5 ? "CALIBRATE" : "OK");
        draw_set_colour(kPlayerColour[i]);
        self.c_vec[0] = Scaled(global.p_lstick_x[i], global.min_lstick_x[i], global.max_lstick_x[i]);
        self.c_vec[1] = Scaled(global.p_lstick_y[i], global.min_lstick_y[i], global.max_lstick_y[i]);
        // Taken element by element: the mapping's own array stays on this
        // instance and is written again by the next call.
        const Value square = circle_to_square(self.c_vec, 0);
        self.mapped_vec[0] = square[0];
        self.mapped_vec[1] = square[1];
        mx[i] = square[0], my[i] = square[1], cx[i] = self.c_vec[0], cy[i] = self.c_vec[1];
        draw_set_font(global.font[0]);
        // "V:" carries the horizontal value and "H:" the vertical one, as the
        // panels have always been labelled.
        draw_text(x + size + 4, y + 16, Line("V:", "V:+", square[0]));
        draw_text(x + size + 4, y + 24, Line("H:", "H:+", square[1]));
        draw_text(x + size + 4, y + 32, Value("C:") + string(global.p_deadzone_l[i]));
    }
    for (int i = 0; i < Players; ++i) {
        if (global.p[i] == -1) continue;
        const Value x = self.loc_x[i], y = self.loc_y[i];
        draw_set_colour(kPlayerColour[i]);
        draw_rectangle(x, y + 16, x + size, y + 16 + size, false);
        draw_circle(x + half + mx[i] * half, y + 16 + half + my[i] * half, 3, false);
        draw_set_colour(kBlack);
        draw_circle(x + half + cx[i] * half, y + 16 + half + cy[i] * half, 2, false);
        draw_circle(x + half + mx[i] * half, y + 16 + half + my[i] * half, 2, false);
        draw_set_alpha(0.25);
        draw_circle(x + half, y + 16 + half, half * global.p_deadzone_l[i], false);
        draw_set_alpha(1);
    }
}

}  // namespace Vimble
