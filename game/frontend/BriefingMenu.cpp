// The one-line menu under the mission briefing: BACK, START MISSION and NEXT
// MISSION side by side, spread over the box's width with equal gaps, the
// selected one in the plain font and the cursor just left of it. The briefing
// state moves the selection and acts on it.
#include "vimble/GameCodeLinks.h"

namespace Vimble {

namespace {

constexpr int kWhite = 16777215;
// The cursor stands this far left of its item and one pixel above it.
constexpr int kCursorGap = 12;

void Item(int k, const Value& left) {
    draw_set_font(self.item_selected == k ? global.font[0] : global.font[1]);
    draw_text(self.x + left, self.y, self.texts[k]);
}

}  // namespace

void vns_Object_obj_text_menu_mission_instructions_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.texts[0] = "BACK";
    self.texts[1] = "START MISSION";
    self.texts[2] = "NEXT MISSION";
    self.alpha = 0;
    self.duration = 30;
    self.item_selected = 1;
    self.fade = 0;
    self.y = (Value(view_hview[0]) >> 2) + 150;
    // The box's width, once: a box that is not there counts as none wide, and
    // the row then starts at the view's centre.
    Value boxWidth = 0;
    if (global.menu_box != -1 && instance_exists(global.menu_box))
        for (With with(integer(global.menu_box)); with.next();) boxWidth = self.width;
    self.x = (Value(view_wview[0]) >> 1) - (boxWidth >> 1);
    draw_set_font(global.font[0]);
    self.width1 = string_width(self.texts[0]);
    self.width2 = string_width(self.texts[1]);
    self.width3 = string_width(self.texts[2]);
    self.spacer = (boxWidth - (self.width1 + self.width2 + self.width3)) >> 2;
}

void vns_Object_obj_text_menu_mission_instructions_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.fade > 0.5) {
        if (self.alpha > 0)
            self.alpha -= 1 / self.duration;
        else
            self.alpha = 0;
    } else {
        if (self.alpha < 1)
            self.alpha += 1 / self.duration;
        else
            self.alpha = 1;
    }
}

void vns_Object_obj_text_menu_mission_instructions_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_colour(kWhite);
    draw_set_alpha(self.alpha);
    const Value xx0 = self.spacer;
    Item(0, xx0);
    const Value xx1 = xx0 + self.width1 + self.spacer;
    Item(1, xx1);
    const Value xx2 = xx1 + self.width2 + self.spacer;
    Item(2, xx2);
    self.cursor_xpos[0] = xx0 - kCursorGap;
    self.cursor_xpos[1] = xx1 - kCursorGap;
    self.cursor_xpos[2] = xx2 - kCursorGap;
    const Value cx = self.x + self.cursor_xpos[integer(self.item_selected)];
    const Value cy = self.y - 1;
    if (global.menu_cursor != -1 && instance_exists(global.menu_cursor))
        for (With with(integer(global.menu_cursor)); with.next();) {
            self.x = cx;
            self.y = cy;
        }
    draw_set_alpha(1);
}

}  // namespace Vimble
