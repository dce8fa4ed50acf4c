// Screen titles in the large sprite fonts, animated one character at a time:
// the wipe pops the characters up in turn (and can replay), the pulse makes
// them breathe in a wave and can cycle through several fonts. Each character
// is scaled about the centre of its own cell.
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr int kWhite = 16777215;
constexpr double kFadeStep = 0.0333333333333333;
// pi - asin(2/3) to seven digits: 1.5 sin of it is 1, so a pop-up ends at full size.
constexpr double kWipeArc = 2.411865;
constexpr double kPi = 3.14159265358979;

// The opacity rule both effects share: fade out while fade is 1, back in up to 1 otherwise.
void Fade() {
    if (integer(self.fade) > 0) {
        if (self.alpha > 0) self.alpha -= kFadeStep;
    }
    if (!(self.fade > 0.5)) {
        if (self.alpha < 1) self.alpha += kFadeStep;
    }
}

// Measures the text in font[0] and sets up the colour and opacity; the number
// of characters (0: nothing to draw).
Value Measure() {
    draw_set_font(self.font[0]);
    const Value n = string_length(self.text);
    if (n > 0) {
        self.width = string_width(self.text);
        self.pitch = self.width / n;
        self.height = string_height(self.text);
        draw_set_colour(kWhite);
        draw_set_alpha(self.alpha);
    }
    return n;
}

// Character i at scale s, kept on the centre of its cell.
void DrawCharacter(const Value& i, const Value& s) {
    const Value c = string_char_at(self.text, i + 1);
    const Value px = self.x + i * self.pitch + (1 - s) * (self.pitch * 0.5) - self.width * 0.5;
    const Value py = (self.y - self.height) + (self.height * 0.5) * (1 - s);
    draw_text_transformed(px, py, c, s, s, 0);
}

}  // namespace

void vns_Object_obj_uber_text_wipe_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.text = "";
    self.timer = 0;
    self.delay = 2;
    self.duration = 15;
    self.fade = 0;
    self.alpha = 1;
    self.font[0] = global.uber_font[0];
    self.width = 0;
    self.height = 0;
    self.pitch = 0;
    self.period = 0;
}

// The clock counts through a start delay at once, but from 0 only once a Draw
// has measured the text; with a period it wraps and the wipe replays.
void vns_Object_obj_uber_text_wipe_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.width > 0 || self.timer < 0) self.timer += 1;
    Fade();
    if (self.period > 0 && self.timer > 0) self.timer = mod(self.timer, self.period);
}

// Each character grows from nothing past one and a half times its size and
// settles at 1, starting delay steps after its left neighbour; with several
// fonts neighbours take consecutive ones and the pattern moves every 15 steps.
void vns_Object_obj_uber_text_wipe_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.timer >= 0) {
        const Value n = Measure();
        if (n > 0) {
            const Value fonts = array_length_1d(self.font);
            for (int64_t k = 0; k < integer(n); ++k) {
                const Value i(k);
                const Value start = i * self.delay;
                const Value t = self.timer;
                Value scale;
                if (t < start)
                    scale = 0;
                else if (t <= start + self.duration)
                    scale = 1.5 * sin((t - start) * kWipeArc / self.duration);
                else
                    scale = 1;
                draw_set_font(self.font[integer(real_mod(t / 15 + i, fonts))]);
                DrawCharacter(i, scale);
            }
        }
        draw_set_alpha(1);
    }
}

void vns_Object_obj_big_text_pulse_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.text = "";
    self.timer = 0;
    self.fade = 0;
    self.alpha = 1;
    self.font[0] = global.uber_font[1];
    self.width = 0;
    self.height = 0;
    self.pitch = 0;
    self.duration = 30;
    self.step = 2;
    self.amplitude = 0.5;
}

// No start delay: the clock runs once a Draw has measured the text.
void vns_Object_obj_big_text_pulse_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.width > 0) self.timer += 1;
    Fade();
}

// Every character breathes between 0.7 and 0.7 + amplitude, each step steps
// behind its left neighbour; the whole text changes font every 60 steps.
void vns_Object_obj_big_text_pulse_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value n = Measure();
    if (n > 0) {
        const Value fonts = array_length_1d(self.font);
        for (int64_t k = 0; k < integer(n); ++k) {
            const Value i(k);
            const Value a = ((self.timer - i * self.step) / self.duration) * 2 * kPi;
            const Value scale = (1 - cos(a)) * (self.amplitude * 0.5) + 0.7;
            draw_set_font(self.font[integer(real_mod(self.timer / 60, fonts))]);
            DrawCharacter(i, scale);
        }
    }
    draw_set_alpha(1);
}

// A pulse beside plain text, for trying the effect out.
void vns_Object_obj_title_test_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.foo = instance_create(Value(view_wview[0]) >> 1, Value(view_hview[0]) >> 1,
                               GameIndex::Object::obj_big_text_pulse);
    for (With with(integer(self.foo)); with.next();) {
        self.text = "SUDDEN DEATH";
        self.font[0] = global.big_font[0];
    }
}

void vns_Object_obj_title_test_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_font(global.big_font[0]);
    draw_text(100, 100, "SUDDEN DEATH!");
}

}  // namespace Vimble
