// The configurator's screen: the controller's fonts and palette, the title, the
// plasma background and the colour-gliding logo.
#include "configurator/GameCodeLinks.h"
#include "configurator/GameIndex.h"

namespace Configurator {

namespace {

// Frame i of both font sprites draws character i of this map.
const char kGlyphMap[] =
    "@abcdefghijklmnopqrstuvwxyz[\xC2\xA3] !\"#$%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ";

const uint8_t kPalette[16][3] = {
    {0, 0, 0},       {255, 255, 255}, {104, 55, 43},  {112, 164, 178}, {111, 61, 134},  {88, 141, 67},
    {53, 40, 121},   {184, 191, 111}, {111, 79, 37},  {57, 67, 0},     {154, 103, 89},  {68, 68, 68},
    {108, 108, 108}, {154, 210, 132}, {108, 94, 181}, {149, 149, 149},
};

constexpr int kWhite = 16777215;
constexpr int kAlignLeft = 0;

}  // namespace

void vns_Object_obj_controller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    global.button_font = font_add_sprite_ext(GameIndex::Sprite::spr_font_c64, kGlyphMap, false, 0);
    global.title_font = font_add_sprite_ext(GameIndex::Sprite::spr_font_c64_big, kGlyphMap, false, 0);
    instance_create(0, 0, GameIndex::Object::obj_background);
    for (int i = 0; i < 16; ++i) global.col[i] = make_colour_rgb(kPalette[i][0], kPalette[i][1], kPalette[i][2]);
}

void vns_Object_title_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.x = view_wview[0] >> 1;
    self.text[0] = "VIMBLE";
    self.text[1] = "(Dozazaza Zuzo)";
}

// Each line centred on x; an odd width puts its extra pixel right of x.
void vns_Object_title_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_halign(kAlignLeft);
    draw_set_colour(kWhite);
    draw_set_font(global.title_font);
    self.width = string_width(self.text[0]);
    draw_text(self.x - (self.width >> 1), self.y, self.text[0]);
    self.width = string_width(self.text[1]);
    draw_text(self.x - (self.width >> 1), self.y + 24, self.text[1]);
}

void vns_Object_obj_background_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.timer = 0;
}

// Two blues at a quarter strength over a clear to the darker one, 48 x 34 cells
// of 8 x 8 drifting with the timer.
void vns_Object_obj_background_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.s = 1;
    self.bg[0] = global.col[6];
    self.bg[integer(self.s)] = global.col[6];
    self.s += 1;
    self.bg[integer(self.s)] = global.col[14];
    self.s += 1;
    self.bg[integer(self.s)] = global.col[14];
    self.s += 1;
    draw_clear(self.bg[0]);
    for (int i = 0; i < 48; ++i) {
        for (int j = 0; j < 34; ++j) {
            Value ax = 128 + 128 * sin(-self.timer);
            Value ay = 128 + 128 * cos(-self.timer);
            Value d = point_distance(j * 10, i * 6, ax, ay) / 40.74;
            Value c = cos(self.timer / 3 + i * 6 / 40.74);
            Value v = abs((sin(d) + c) * 0.5);
            Value k = real_mod(v * self.s * 2, self.s);
            draw_set_colour(self.bg[integer(k)]);
            draw_set_alpha(0.25);
            draw_rectangle(i * 8, j * 8, i * 8 + 7, j * 8 + 7, false);
        }
    }
    self.timer += 0.01;
    draw_set_alpha(1);
}

void vns_Object_obj_logo_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.target_colour = global.col[0];
    self.image_blend = self.target_colour;
}

// The blend glides one unit of hue, saturation and value a frame towards a
// palette colour; a new one is chosen only once the blend equals it.
void vns_Object_obj_logo_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    texture_set_interpolation(false);
    while (self.image_blend == self.target_colour)
        self.target_colour = global.col[integer(irandom(array_length_1d(global.col) - 1))];
    if (self.image_blend != self.target_colour) {
        Value hue = colour_get_hue(self.image_blend);
        Value saturation = colour_get_saturation(self.image_blend);
        Value value = colour_get_value(self.image_blend);
        hue += sign(colour_get_hue(self.target_colour) - hue);
        saturation += sign(colour_get_saturation(self.target_colour) - saturation);
        value += sign(colour_get_value(self.target_colour) - value);
        self.image_blend = make_colour_hsv(hue, saturation, value);
    }
    self.image_alpha = 0.5;
    draw_self();
}

}  // namespace Configurator
