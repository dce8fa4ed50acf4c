// The credits inside the menu box: the game's name as a wipe, the edition, the
// release note, four role rows in the players' colours, a dedication and the
// BACK / STORY line. The controller moves the selection and says when to
// leave; the screen fades in, and out again before it goes with its title.
#include <cstring>

#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr int kWhite = 16777215;
constexpr double kFadeStep = 0.0333333333333333;

constexpr const char* kSubtitle = "(COMET  EDITION)";
constexpr const char* kReleaseNote = "RELEASED BY QUORVANE SOFTWORKS#IN THE YEAR OF THE LONG NIGHT";
constexpr const char* kDedication =
    "FOR EVERYONE WHO EVER LOOKED#UP AT THE STARS AND WONDERED#WHAT LIES BEYOND THEM.#THANK YOU FOR PLAYING!";

// A role row: the heading in the big font ending at x 312, the names beside it
// from x 320, both in the colour of player k (1 to 4).
struct Role {
    const char* heading;
    const char* names;
    int y;
    bool severalLines;
};
constexpr Role kRoles[] = {
    {"CODE", "TARVO MELLIN#ODA PRISK", 139, true},
    {"ART", "KIRA VO#BEN ULK#SAL#MINNA", 162, true},
    {"MUSIC", "JOS ARN", 203, false},
    {"DESIGN", "ODA PRISK#TARVO MELLIN", 227, true},
};

Value Half(const Value& v) { return v >> 1; }

}  // namespace

void vns_Object_obj_credits_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.pages = 2;
    self.page = 0;
    self.fade = 0;
    self.image_speed = 0;
    self.alpha = 0;
    self.item_selected = 0;
    self.title_wipe = instance_create(Half(view_wview[0]), 88, GameIndex::Object::obj_uber_text_wipe);
    for (With with(integer(self.title_wipe)); with.next();) {
        self.text = "VIMBLE";
        self.font[0] = global.uber_font[0];
        self.timer = -20;
        self.period = 60;
    }
}

// The opacity climbs to about 1 and then alternates just below it; once told
// to leave it falls, taking the cursor away, and the screen goes with its
// title when nothing is left to see (at or below 0, so no unseen screen lingers).
void vns_Object_obj_credits_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(self.fade > 0.5) && self.alpha < 1)
        self.alpha += kFadeStep;
    else if (self.alpha > 0)
        self.alpha -= kFadeStep;
    const Value alpha = self.alpha;
    for (With with(integer(self.title_wipe)); with.next();) self.alpha = alpha;
    if (self.fade > 0.5) {
        // A stored -1 names no cursor (in a with block it would be this screen).
        if (instance_exists(GameIndex::Object::obj_cursor) && global.menu_cursor != -1) {
            for (With with(integer(global.menu_cursor)); with.next();) instance_destroy();
        }
        if (self.alpha <= 0) {
            for (With with(integer(self.title_wipe)); with.next();) instance_destroy();
            instance_destroy();
        }
    }
}

void vns_Object_obj_credits_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_colour(kWhite);
    if (integer(self.page) == 0) {
        draw_set_font(global.font[0]);
        draw_set_alpha(self.alpha);
        draw_text(Half(view_wview[0] - string_width(kSubtitle)), 92, kSubtitle);
        draw_text_ext(200, 106, kReleaseNote, 8, 1000);
        for (int k = 1; k <= 4; ++k) {
            const Role& role = kRoles[k - 1];
            draw_set_font(global.big_font[k]);
            draw_text(312 - 16 * static_cast<int>(std::strlen(role.heading)), role.y, role.heading);
            draw_set_font(global.font[k]);
            if (role.severalLines)
                draw_text_ext(320, role.y, role.names, 8, 1000);
            else
                draw_text(320, role.y, role.names);
        }
        draw_set_font(global.font[0]);
        draw_text_ext(200, 258, kDedication, 8, 1000);
    }
    draw_set_alpha(self.alpha);
    const bool back = self.item_selected == 0;
    menu_cursor_init(back ? 186 : 386, 299);
    draw_set_font(back ? global.font[1] : global.font[0]);
    draw_text(200, 300, "BACK");
    draw_set_font(back ? global.font[0] : global.font[1]);
    draw_text(400, 300, "STORY");
    draw_set_alpha(1);
}

}  // namespace Vimble
