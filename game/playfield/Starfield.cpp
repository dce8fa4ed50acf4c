// The backdrop behind the playfield: 200 single-pixel stars and the tiled
// space picture, each layer moving at its own fraction of the scroll speed so
// that the field looks deep. Stars never die; they wrap top to bottom and back.
#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;

constexpr int kStars = 200;
// The farthest stars move at this fraction of the scroll.
constexpr double kFarthest = 0.27;
constexpr double kDepths = 48;
// Picture steps per field step.
constexpr double kPictureSpeed = 0.25;

}  // namespace

// Stars start on whole pixels anywhere in the view, edges included.
void vns_Object_obj_starfield_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    for (int k = 0; k < kStars; ++k) {
        const Value x = round(random(view_wview[0]));
        const Value y = round(random(view_hview[0]));
        instance_create(x, y, Object::obj_star);
    }
}

// A random distance: farther stars are slower and dimmer (a later frame of
// either of the sprite's two sets of three).
void vns_Object_obj_star_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.star_depth = random(Value(self.image_number) << 3);
    self.speed_factor = lerp(1, kFarthest, self.star_depth / kDepths);
    self.image_index = choose(0, 3) + (Value(self.star_depth) >> 4);
    self.image_speed = 0;
    self.direction = 270;
}

void vns_Object_obj_star_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value scroll = global.scroll_speed;
    const Value factor = self.speed_factor;
    self.speed = scroll * factor;
    const Value y = self.y, h = view_hview[0];
    if (y > h) {
        self.y = mod(y, h);
        self.x = random(round(view_wview[0]));
    } else if (y < 0) {
        self.y = y + h;
        self.x = random(round(view_wview[0]));
    }
    // At speed a star is drawn as a streak growing downward from it.
    const Value fast = Magnitude(scroll);
    if (fast > 1)
        self.image_yscale = lerp(1, 6, fast / 5 * factor);
    else
        self.image_yscale = 1;
}

void vns_Object_obj_scroller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    // The second copy lies directly above the first, which covers the view.
    self.pos0 = -360;
    self.pos1 = -1080;
    self.wreck_spawncount = irandom_range(1, 3);
    self.alarm[0] = 1;
}

// The two copies stay one picture apart: one that has moved wholly past the
// view jumps to the far side of the other.
void vns_Object_obj_scroller_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value scroll = global.scroll_speed;
    self.pos0 += scroll * kPictureSpeed;
    self.pos1 += scroll * kPictureSpeed;
    const Value h = sprite_get_height(Sprite::spr_space);
    if (scroll > 0) {
        if (self.pos0 > h) self.pos0 -= h * 2;
        if (self.pos1 > h) self.pos1 -= h * 2;
    } else {
        if (h + self.pos0 < 0) self.pos0 += h * 2;
        if (h + self.pos1 < 0) self.pos1 += h * 2;
    }
}

void vns_Object_obj_scroller_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_sprite(Sprite::spr_space, 0, 0, round(self.pos0));
    draw_sprite(Sprite::spr_space, 0, 0, round(self.pos1));
}

}  // namespace Vimble
