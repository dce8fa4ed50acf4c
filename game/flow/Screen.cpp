// The picture is drawn at 640 x 360 and shown at a whole factor: in a window of
// exactly that size, or centred on the full screen inside its border. The
// object follows the user's switches between the two and shakes the picture.
#include <cmath>

#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBorder = 20;
constexpr int kOsWindows = 0;

// The stored setting is read as the window factor without changing it: its
// whole part, never more than the display holds; a setting that cannot be a
// factor (negative, NaN, not a number) opens the usual 2x window.
Value WindowFactor(const Value& setting, const Value& fullScale) {
    const double v = setting.isNumber() ? setting.real() : NAN;
    double factor = std::isnan(v) || v < 0 ? 2 : std::floor(v);
    factor = std::min(factor, fullScale.real());
    return std::max(factor, 1.0);
}

void Centre() {
    self.x = (self.fsw - self.ww) >> 1;
    self.y = (self.fsh - self.hh) >> 1;
}

void SizeFor(const Value& factor) {
    self.ww = factor * kWidth;
    self.hh = factor * kHeight;
}

}  // namespace

void vns_Object_obj_application_surface_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    // A room that places its own (the controller test room) finds the one
    // carried from the first room already drawing the picture: two would draw
    // it twice.
    if (instance_number(GameIndex::Object::obj_application_surface) > 1) {
        instance_destroy();
        return;
    }
    self.fsw = display_get_width();
    self.fsh = display_get_height();
    self.x = 0;
    self.y = 0;
    // A display smaller than the picture still shows it at 1x, cropped.
    self.fs_scale = std::max(1.0, std::min(std::floor(Value(self.fsw).real() / kWidth),
                                           std::floor(Value(self.fsh).real() / kHeight)));
    // NaN compares equal to everything; it is no request for the full screen.
    const Value stored = global.vdu_scale;
    const bool full = stored.isNumber() && !std::isnan(stored.real()) && stored == 0;
    self.scale = full ? Value(self.fs_scale) : WindowFactor(global.vdu_scale, self.fs_scale);
    SizeFor(self.scale);
    self.fs = full ? 1 : 0;
    if (os_type == kOsWindows) {
        window_set_fullscreen(self.fs);
        if (full) {
            Centre();
        } else {
            window_set_size(self.ww, self.hh);
            self.x = 0;
            self.y = 0;
        }
    }
    application_surface_draw_enable(false);
}

void vns_Object_obj_application_surface_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (global.shaking > 0.5) {
        global.surfx = irandom_range(-global.shake_max, global.shake_max);
        global.surfy = irandom_range(-global.shake_max, global.shake_max);
    } else {
        global.surfx = 0;
        global.surfy = 0;
    }
    if (os_type != kOsWindows) return;
    const Value fullNow = window_get_fullscreen();
    const bool fullscreenChanged = fullNow != self.fs;
    const bool sizeChanged = window_get_width() != self.ww || window_get_height() != self.hh;
    if (fullscreenChanged && fullNow > 0.5) {
        window_set_fullscreen(false);
        window_set_fullscreen(true);
        SizeFor(self.fs_scale);
        Centre();
        self.fs = 1;
    } else if (fullscreenChanged) {
        SizeFor(self.scale);
        window_set_size(self.ww, self.hh);
        self.x = 0;
        self.y = 0;
        self.fs = 0;
    } else if (!(self.fs > 0.5) && sizeChanged) {
        // The user resized the window: it snaps to the nearest whole factor
        // that the display holds, never below 1 (a window made 0 x 0 or a
        // display smaller than the picture).
        self.ww = window_get_width();
        self.hh = window_get_height();
        self.scale = std::max(1.0, std::min(round(self.ww / kWidth).real(), round(self.hh / kHeight).real()));
        SizeFor(self.scale);
        // A window dragged beyond the display gets the largest factor it holds.
        if (self.ww > self.fsw || self.hh > self.fsh) {
            self.scale = std::max(1.0, std::min(Value(self.scale - 1).real(), Value(self.fs_scale).real()));
            SizeFor(self.scale);
        }
        window_set_size(self.ww, self.hh);
        self.x = 0;
        self.y = 0;
    }
}

void vns_Object_obj_application_surface_Draw_64(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    texture_set_interpolation(false);
    draw_set_alpha_test(false);
    const Value factor = self.fs > 0.5 ? Value(self.fs_scale) : Value(self.scale);
    // While the game is paused nothing draws into the application surface: the
    // frame kept at the pause stands in for it.
    const Value picture = surface_exists(global.pause_frame) ? Value(global.pause_frame) : Value(application_surface);
    // The picture is copied as the game drew it, as the engine's own copy
    // would be: blended, its translucent pixels would darken a second time.
    draw_enable_alphablend(false);
    draw_surface_stretched(picture, self.x + factor * global.surfx, self.y + factor * global.surfy, self.ww, self.hh);
    draw_enable_alphablend(true);
    const int border = GameIndex::Sprite::spr_screen_border;
    draw_sprite_stretched(border, 0, self.x - factor * kBorder, self.y - factor * kBorder,
                          factor * sprite_get_width(border), factor * sprite_get_height(border));
    draw_set_alpha_test(true);
}

}  // namespace Vimble
