// The menu box: one black panel with a thin outline that opens, resizes and
// closes in two phases (one axis, then the other) while its centre glides, and
// the cursor beside the selected line.
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr int kWhite = 16777215;
constexpr int kBlack = 0;

// Half a size: its integer part shifted right by one bit.
Value Half(const Value& size) { return size >> 1; }

}  // namespace

// 1 when the box was created or a new animation started; 0 when the size asked
// for is already in effect (neither the centre nor the period is taken then).
ScriptValue* vns_Script_menu_box_init(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                      ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value x = script.argument(0), y = script.argument(1);
    const Value width = script.argument(2), height = script.argument(3), period = script.argument(4);
    if (global.menu_box != -1 && instance_exists(global.menu_box)) {
        bool same = false;
        for (With with(integer(global.menu_box)); with.next();) {
            if (self.width == width && self.height == height) {
                same = true;
            } else {
                self.state_time = 0;
                self.new_x = x;
                self.new_y = y;
            }
        }
        if (same) return script.Return(0);
    } else {
        global.menu_box = instance_create(x, y, GameIndex::Object::obj_menu_box);
    }
    for (With with(integer(global.menu_box)); with.next();) {
        self.width = width;
        self.height = height;
        self.period = period;
    }
    return script.Return(1);
}

void vns_Object_obj_menu_box_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.period = 30;
    self.width = 0;
    self.height = 0;
    self.last_width = 0;
    self.last_height = 0;
    self.new_x = self.x;
    self.new_y = self.y;
    self.lx = 0;
    self.rx = 0;
    self.ty = 0;
    self.by = 0;
    self.outline_colour = -1;
    self.outline_colour_h = 175.644444444444;
    self.outline_colour_s = 117.76;
    self.outline_colour_v = 148.48;
    state_init(GameIndex::Script::st_menubox_grow);
}

void vns_Object_obj_menu_box_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    state_machine();
}

namespace {

// The outline turns from white to its resting colour over the second half.
void FadeOutline(const Value& t) {
    self.s = 2 * (t - 0.5) * self.outline_colour_s;
    self.v = 255 - 2 * (t - 0.5) * (255 - self.outline_colour_v);
    self.outline_colour = make_colour_hsv(self.outline_colour_h, self.s, self.v);
}

}  // namespace

// The box's only state: one step of the animation towards (width, height) from
// the size the last completed animation reached. Always stays.
ScriptValue* vns_Script_st_menubox_grow(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                        ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    Value t = self.state_time / self.period;
    const Value hw = Half(self.width), hh = Half(self.height);
    const Value lhw = Half(self.last_width), lhh = Half(self.last_height);
    if (!(self.x == self.new_x && self.y == self.new_y)) {
        self.x = round(lerp(self.x, self.new_x, t));
        self.y = round(lerp(self.y, self.new_y, t));
    }
    if (t > 1) t = 1;
    if (t < 1) {
        const bool shrinking = self.width < self.last_width;
        if (!shrinking && t < 0.5) {
            const Value w = round(self.width * t + (1 - 2 * t) * lhw);
            self.lx = self.x - w;
            self.rx = self.x + w;
            self.ty = self.y - lhh;
            self.by = self.y + lhh;
            if (self.last_height == 0) self.outline_colour = kWhite;
        } else if (!shrinking) {
            const Value h = round((2 - 2 * t) * lhh + (t - 0.5) * self.height);
            self.lx = self.x - hw;
            self.rx = self.x + hw;
            self.ty = self.y - h;
            self.by = self.y + h;
            if (self.last_height == 0) FadeOutline(t);
        } else if (t < 0.5) {
            const Value h = round(self.height * t + (1 - 2 * t) * lhh);
            self.lx = self.x - lhw;
            self.rx = self.x + lhw;
            self.ty = self.y - h;
            self.by = self.y + h;
        } else {
            const Value w = round((2 - 2 * t) * lhw + (t - 0.5) * self.width);
            self.lx = self.x - w;
            self.rx = self.x + w;
            self.ty = self.y - hh;
            self.by = self.y + hh;
            if (self.height < 2) FadeOutline(t);
        }
    }
    if (t == 1) {
        self.ty = self.y - hh;
        self.by = self.y + hh;
        self.last_width = self.width;
        self.last_height = self.height;
    }
    return script.Return(1);
}

// A one-pixel outline in its colour inside a one-pixel black margin, with a
// white mark in each corner once the box is taller than the marks.
void vns_Object_obj_menu_box_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value lx = self.lx, rx = self.rx, ty = self.ty, by = self.by;
    draw_set_colour(kBlack);
    draw_rectangle(lx - 1, ty - 1, rx + 1, by + 1, false);
    draw_set_colour(integer(self.outline_colour));
    draw_rectangle(lx, ty, rx, by, false);
    draw_set_colour(kBlack);
    if (rx - lx > 1 && by - ty > 1) {
        draw_rectangle(lx + 1, ty + 1, rx - 1, by - 1, false);
        if (by - ty > 14) {
            const int corner = GameIndex::Sprite::spr_box_corner;
            draw_sprite_ext(corner, 0, lx, ty, 1, 1, 0, kWhite, 1);
            draw_sprite_ext(corner, 0, rx + 1, ty, 1, 1, 270, kWhite, 1);
            draw_sprite_ext(corner, 0, rx + 1, by + 1, 1, 1, 180, kWhite, 1);
            draw_sprite_ext(corner, 0, lx, by + 1, 1, 1, 90, kWhite, 1);
        }
    }
}

// The cursor jumps to (x, y), or a new one starts there (its animation from frame 0).
ScriptValue* vns_Script_menu_cursor_init(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                         ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value x = script.argument(0), y = script.argument(1);
    if (global.menu_cursor != -1 && instance_exists(global.menu_cursor)) {
        for (With with(integer(global.menu_cursor)); with.next();) {
            self.x = x;
            self.y = y;
        }
    } else {
        global.menu_cursor = instance_create(x, y, GameIndex::Object::obj_cursor);
    }
    return script.Return();
}

// One frame every 6 steps.
void vns_Object_obj_cursor_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_speed = 0.166666666666667;
}

}  // namespace Vimble
