// The configurator's buttons: the parent `button` (label, press flash), the
// screen-mode cycle and OK.
#include "configurator/GameCodeLinks.h"

namespace Configurator {

void vns_Object_button_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_index = 0;
    self.image_speed = 0;
    self.text = "";
    self.timer = 0;
}

// The label first, the sprite over it.
void vns_Object_button_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_font(global.button_font);
    draw_set_colour(16777215);
    draw_set_halign(1);  // centred
    draw_text(self.x + floor((self.bbox_right - self.x) / 2), self.y - 4, self.text);
    draw_self();
}

// The press flash: two frames at a quarter frame a step end in animation end.
void vns_Object_button_Mouse_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_index = 1;
    self.image_speed = 0.25;
}

void vns_Object_button_Other_7(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_single = 0;
}

// Starts from the scale both programs store, so that the first click does not
// lose it.
void vns_Object_btn_screen_mode_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    action_inherited();
    ini_open("config.ini");
    self.screen_mode = ini_read_real("vdu", "scale", 0);
    ini_close();
}

void vns_Object_btn_screen_mode_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (integer(self.screen_mode) == 0)
        self.text = "FULLSCREEN";
    else
        self.text = Value("WINDOWED X") + string(self.screen_mode);
}

void vns_Object_btn_screen_mode_Mouse_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    action_inherited();
    self.screen_mode += 1;
    if (self.screen_mode == 5) self.screen_mode = 0;
    ini_open("config.ini");
    ini_write_real("vdu", "scale", self.screen_mode);
    ini_close();
}

void vns_Object_btn_ok_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    action_inherited();
    self.text = "OK";
}

// Every setting was stored when it changed: OK only ends the program.
void vns_Object_btn_ok_Mouse_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    game_end();
}

}  // namespace Configurator
