// Pause and quit: the pause key or player 1's start button freezes the game by
// deactivating every instance but the music (which fades itself out) and the
// picture; the quit key ends the game, paused or not.
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;

constexpr int kStartButton = 32778;
constexpr int kGrindFade = 250;

// The picture of the moment of the pause, shown while nothing draws.
void KeepFrame() {
    if (!surface_exists(application_surface)) return;
    global.pause_frame = surface_create(surface_get_width(application_surface),
                                        surface_get_height(application_surface));
    if (surface_exists(global.pause_frame)) surface_copy(global.pause_frame, 0, 0, application_surface);
}

void ForgetFrame() {
    if (surface_exists(global.pause_frame)) surface_free(global.pause_frame);
    global.pause_frame = -1;
}

}  // namespace

void vns_Object_obj_pause_controller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.paused = 0;
    global.pause_frame = -1;
}

void vns_Object_obj_pause_controller_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Value pressed = keyboard_check_pressed(global.key_pause);
    if (!(pressed > 0.5) && global.p[0] != -1) pressed = gamepad_button_check_pressed(global.p[0], kStartButton);
    if (pressed > 0.5) {
        if (self.paused > 0.5) {
            instance_activate_all();
            ForgetFrame();
            self.paused = 0;
        } else {
            for (Value i = 0; i < instance_number(Object::obj_player); i = i + 1) {
                for (With ship(integer(instance_find(Object::obj_player, i))); ship.next();)
                    audio_sound_gain(self.grind_sound, 0, kGrindFade);
            }
            KeepFrame();
            instance_deactivate_all(true);
            instance_activate_object(Object::music_controller);
            // The picture object stays: it is the only one that puts the frame on screen.
            instance_activate_object(Object::obj_application_surface);
            self.paused = 1;
        }
    }
    if (keyboard_check_pressed(global.key_quit)) {
        // The session saves the settings and scores in its Game End event,
        // which a deactivated instance would not receive.
        instance_activate_object(Object::obj_session);
        game_end();
    }
}

}  // namespace Vimble
