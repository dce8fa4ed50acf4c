// The banners over the playfield (GAME OVER, GET READY and the rest, and the
// points of a kill): two lines that flash at double size, squash into thin
// bars and shrink sideways to nothing, like a picture tube switching off. And
// the two faces that pop up when a figure is picked up.
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Sprite = GameIndex::Sprite;

constexpr int WHITE = 16777215;
// A character cell of the banner font at double size.
constexpr double kCell = 16;

void Banner(const Value& colour, const char* line1, const char* line2) {
    event_inherited();
    if (colour != -1) self.image_blend = colour;
    self.text[0] = line1;
    self.text[1] = line2;
    self.f_flash = 60;
}

void Face(const Value& colour) {
    event_inherited();
    self.image_blend = colour;
    self.image_speed = 0.5;
}

}  // namespace

void vns_Object_obj_flashtext_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.f_h = sprite_get_height(Sprite::spr_font_points) + 1;
    self.f_h2 = Value(integer(self.f_h)) * 2;
    self.alpha = 1;
    self.vscale = 1;
    self.hscale = 1;
    self.timer = 0;
    self.f_flash = 20;
}

// Each frame's phase follows from the frames drawn so far. The lines are
// measured every frame, so a creator may change them at any time.
void vns_Object_obj_flashtext_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value t = self.timer, flash = self.f_flash;
    self.alpha = 1;
    if (t < flash) {
        self.alpha = real_mod(Value(integer(t) >> 1), 2);
    } else if (t < flash + 10) {
        self.vscale = 1 - (t - flash) / 10;
        self.hscale = 1;
    } else {
        self.vscale = 0;
        self.hscale = 1 - (t - (flash + 10)) / 10;
    }
    draw_set_font(global.points_font);
    draw_set_colour(self.image_blend);
    draw_set_alpha(self.alpha);

    const Value text = self.text;
    const int64_t lines = integer(array_length_1d(text));
    const Value fh = self.f_h, fh2 = self.f_h2, hscale = self.hscale, vscale = self.vscale;
    const Value x = self.x, y = self.y;
    const Value height = Value(lines) * fh;
    Value w = 0;
    for (int64_t i = 0; i < lines; ++i) w = max(w, string_width(text[i]));
    const Value w2 = Value(integer(w)) * 2;
    if (vscale > 0) {
        for (int64_t i = 0; i < lines; ++i) {
            const Value line = text[i];
            const Value lw2 = Value(integer(string_width(line))) * 2;
            const Value left = x - w + (Value(integer((1 - hscale) * lw2)) >> 1) + (Value(integer(w2 - lw2)) >> 1);
            const Value top = y - height + Value(i) * fh2 + (fh - 1) * (1 - vscale);
            draw_text_transformed(left, top, line, 2 * hscale, 2 * vscale, 0);
        }
    } else {
        for (int64_t i = 0; i < lines; ++i) {
            const Value line = text[i];
            const Value lw2 = Value(integer(string_width(line))) * 2;
            const Value lx = x - w + (1 - hscale) * lw2 * 0.5;
            const Value off = (w2 - lw2) / 2;
            const Value cw = kCell * hscale;
            const Value row = y - height + Value(i) * fh2 + (fh - 2);
            const int64_t length = integer(string_length(line));
            for (int64_t k = 0; k < length; ++k) {
                if (string_char_at(line, k + 1) == " ") continue;
                const int first = k == 0 ? 1 : 0;
                const int last = k > 0 && k == length - 1 ? 1 : 0;
                const Value from = lx + off + Value(k) * cw + first;
                const Value to = lx + off + Value(k + 1) * cw - last;
                draw_rectangle(from, row, to, row, false);
            }
        }
    }
    if (hscale <= 0) instance_destroy();
    self.timer += 1;
    draw_set_alpha(1);
    draw_set_colour(WHITE);
}

void vns_Object_obj_game_over_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Banner(make_colour_rgb(254, 148, 7), "GAME", "OVER");
}
void vns_Object_obj_suddendeath_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Banner(-1, "SUDDEN", "DEATH!");
}
void vns_Object_obj_wave_complete_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Banner(make_colour_rgb(166, 227, 18), "WAVE", "COMPLETE");
}
void vns_Object_obj_achievement_unlocked_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Banner(-1, "ACHIEVEMENT", "UNLOCKED!");
}
void vns_Object_obj_get_ready_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Banner(make_colour_rgb(166, 227, 18), "GET", "READY");
}

void vns_Object_obj_emoticon_happy_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Face(make_colour_rgb(132, 220, 255));
}
void vns_Object_obj_emoticon_sad_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Face(make_colour_rgb(254, 148, 7));
}

}  // namespace Vimble
