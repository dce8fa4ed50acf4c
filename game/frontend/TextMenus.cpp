// The texts of the three selection menus inside the menu box: a centred title
// and a column of items that fade in; the selection is kept by the state that
// owns the menu, the selected line is drawn in the highlight font.
#include <initializer_list>

#include "vimble/GameCodeLinks.h"

namespace Vimble {

namespace {

constexpr int kWhite = 16777215;

void SetItems(std::initializer_list<const char*> items) {
    int k = 0;
    for (const char* item : items) self.items[k++] = item;
}

void FadeIn() {
    if (self.alpha < 1)
        self.alpha += 1 / self.duration;
    else
        self.alpha = 1;
}

// White, the object's alpha, the plain font and the title centred in the view
// (rounding down). Gives the alpha to restore.
Value DrawTitle() {
    draw_set_colour(kWhite);
    Value saved = draw_get_alpha();
    draw_set_alpha(self.alpha);
    draw_set_font(global.font[0]);
    draw_text((view_wview[0] - string_width(self.text)) >> 1, self.y, self.text);
    return saved;
}

// Item i on row i + 2 under the title, the selected one in the highlight font.
void DrawItems(const Value& selected) {
    const Value items = self.items;
    // The copy shares the array, which nothing here changes: its length is read once.
    const Value count = array_length_1d(items);
    for (self.i = 0; self.i < count; self.i += 1) {
        const bool highlight = self.i == selected;
        if (highlight) draw_set_font(global.font[1]);
        draw_text(self.x, self.y + integer(self.i + 2) * 8, items[integer(self.i)]);
        if (highlight) draw_set_font(global.font[0]);
    }
}

}  // namespace

void vns_Object_obj_text_menu_main_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.text = "MAIN  MENU";
    SetItems({"START GAME", "HOW TO PLAY", "HIGH SCORES", "ACHIEVEMENTS", "CREDITS", "ABORT"});
    self.alpha = 0;
    self.duration = 60;
}

void vns_Object_obj_text_menu_main_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    FadeIn();
}

void vns_Object_obj_text_menu_main_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Value saved = DrawTitle();
    DrawItems(global.menu_selected_main);
    draw_set_alpha(saved);
}

void vns_Object_obj_text_menu_game_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.text = "GAME  MENU";
    SetItems({"ONE PLAYER ARCADE", "ONE PLAYER SURVIVAL", "", "MULTI PLAYER BATTLE", "", "BACK"});
    self.alpha = 0;
    self.duration = 60;
}

void vns_Object_obj_text_menu_game_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    FadeIn();
}

void vns_Object_obj_text_menu_game_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Value saved = DrawTitle();
    DrawItems(global.menu_selected);
    draw_set_alpha(saved);
}

void vns_Object_obj_text_menu_multi_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.text = "GAME  MENU";
    SetItems({"START", "BACK"});
    const char* const players[] = {"PLAYER ONE", "PLAYER TWO", "PLAYER THREE", "PLAYER FOUR", ""};
    for (int k = 0; k < 5; ++k) self.texts[k] = players[k];
    self.item_selected = 1;
    self.alpha = 0;
    self.duration = 60;
}

void vns_Object_obj_text_menu_multi_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    FadeIn();
}

// The players' lines in their own fonts, START dimmed while player one is
// alone (what follows it is drawn opaque), BACK, and "OK!" beside each player
// who holds a controller.
void vns_Object_obj_text_menu_multi_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Value saved = DrawTitle();
    for (self.i = 0; self.i < 4; self.i += 1) {
        draw_set_font(global.font[integer(self.i) + 1]);
        draw_text(self.x, self.y + (self.i + 2) * 8, self.texts[integer(self.i)]);
    }
    const bool alone = global.p[1] == -1 && global.p[2] == -1 && global.p[3] == -1;
    draw_set_font(self.item_selected == 0 ? global.font[1] : global.font[0]);
    if (alone) draw_set_alpha(0.25);
    draw_text(self.x, self.y + 56, self.items[0]);
    if (alone) draw_set_alpha(1);
    draw_set_font(self.item_selected == 1 ? global.font[1] : global.font[0]);
    draw_text(self.x + 120, self.y + 56, self.items[1]);
    for (int j = 0; j < 4; ++j) {
        if (global.p[j] != -1) {
            draw_set_font(global.font[j + 1]);
            draw_text(self.x + 128, self.y + 16 + 8 * j, "OK!");
        }
    }
    draw_set_alpha(saved);
}

}  // namespace Vimble
