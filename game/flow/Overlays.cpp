// The game's own test overlays: a guide grid every 16 pixels, a text block with
// the frame rate, the controllers and the rock factory's figures, and a graph
// of the rock-count curve with the game's point on it. Nothing in the game
// creates them; a developer or a test does.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
using namespace flow;

constexpr int c_red = 255, c_blue = 16711680, c_white = 16777215;
constexpr int kTop = 32;
constexpr double kSamplePeriod = 500000;  // microseconds
// The curves' ranges: the arcade's distance, the ramp time in seconds of
// survival and battles, and the most rocks on screen.
constexpr int kDistanceRange = 100, kRampTime = 180, kRocksMax = 25;

void Centred(const Value& y, const Value& line) {
    draw_text((Value(view_wview[0]) - string_width(line)) >> 1, y, line);
}

Value RockFactory(bool rate) {
    return FirstOf(Object::obj_rock_factory, [rate] { return rate ? Value(self.rate) : Value(self.rocks); });
}

// One segment of the curve from the previous point to (xpn, ypn).
void CurveTo(const Value& x, const Value& v) {
    self.xpn = x;
    self.ypn = self.yb - v * self.range;
    draw_line_width(self.xp, self.yp, self.xpn, self.ypn, 3);
    self.xp = self.xpn;
    self.yp = self.ypn;
}

}  // namespace

// The grid counts with the instance's own x and y, which keep the first
// multiples of 16 past the view; the alpha is left for what draws next.
void vns_Object_obj_overscan_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_alpha(0.3);
    for (self.x = 0; self.x < view_wview[0]; self.x += 16) {
        draw_set_colour(integer(self.x) >> 4 & 1 ? c_blue : c_red);
        draw_line(self.x, 0, self.x, view_hview[0]);
    }
    for (self.y = 0; self.y < view_hview[0]; self.y += 16) {
        draw_set_colour(integer(self.y) >> 4 & 1 ? c_blue : c_red);
        draw_line(0, self.y, view_wview[0], self.y);
    }
}

void vns_Object_obj_overlay_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.fps_str = "";
    self.fps_old = fps_real;
    self.time = get_timer();
}

// The real rate, averaged over two samples half a second apart.
void vns_Object_obj_overlay_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (get_timer() - self.time > kSamplePeriod) {
        self.fps_str = mean(self.fps_old, fps_real);
        self.fps_old = fps_real;
        self.time = get_timer();
    }
}

void vns_Object_obj_overlay_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_font(global.font[1]);
    draw_set_colour(c_white);
    self.alpha = draw_get_alpha();
    draw_set_alpha(0.5);
    Centred(kTop + 8, Value("VIMBLE V1.9.3.0 FPS:") + string(fps) + "  REAL:" + string_format(self.fps_str, 4, 0));
    if (global.p[0] != -1) {
        Centred(kTop + 16, Value("P1 ") + string(global.p[0]) + " P2 " + string(global.p[1]) + " P3 " +
                               string(global.p[2]) + " P4 " + string(global.p[3]) + " KEY " +
                               string(global.keyboard_player + 1));
        for (int i = 0; i < 4; ++i) {
            if (global.p[i] != -1)
                Centred(kTop + 24 + 8 * i,
                        Value("FOUND [") + string_upper(gamepad_get_description(global.p[i])) + "]");
        }
    }
    Centred(kTop, Value("ROCKS:") + string(RockFactory(false)) + "/" +
                      string(get_rock_count_for_distance(global.distance)) + " RATE:" + string(RockFactory(true)) +
                      " SPEED:" + string(global.rock_speed));
    draw_set_alpha(self.alpha);
}

void vns_Object_obj_rate_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_colour(c_red);
    draw_set_alpha(0.25);
    self.yb = Value(view_hview[0]) * 0.75;
    self.xp = 0;
    self.xpn = 0;
    self.ypn = 0;
    self.yp = self.yb;
    self.range = Value(view_hview[0]) * 0.5;
    const Value w = view_wview[0];
    draw_line_width(0, self.yb, w, self.yb, 2);
    draw_line_width(0, self.yb - self.range, w, self.yb - self.range, 2);
    if (global.game_mode == Numbers::SINGLE_ARCADE) {
        // The arcade's distance counts down from 100.
        for (int d = 0; d <= kDistanceRange; ++d)
            CurveTo(Value(d) * w / kDistanceRange, get_rock_count_for_distance(kDistanceRange - d) / kRocksMax);
        const Value v = get_rock_count_for_distance(global.distance) / kRocksMax;
        draw_circle((kDistanceRange - global.distance) * w / kDistanceRange, self.yb - v * self.range, 5, false);
    } else if (global.game_mode == Numbers::SINGLE_SURVIVAL || global.game_mode == Numbers::MULTI_PLAYER) {
        for (int d = 0; d <= kRampTime; d += 5)
            CurveTo(Value(d) * w / kRampTime, get_rock_count_for_distance(d) / kRocksMax);
        const Value v = get_rock_count_for_distance(global.distance) / kRocksMax;
        draw_circle(global.distance * w / kRampTime, self.yb - v * self.range, 5, false);
    }
    draw_set_alpha(1);
}

}  // namespace Vimble
