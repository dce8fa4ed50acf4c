// The start-up logos, one at a time, each fading in, holding and fading out
// (the last with its sound and a short screen shake), then the master room;
// and the title logo the menu screens show above the box.
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;

constexpr int kCentreX = 320, kCentreY = 180;
constexpr double kLogoFade = 0.025;
constexpr double kTitleFade = 0.0333333333333333;

// The first two logos: fade in, hold 60 steps, fade out and hand over.
void LogoStep() {
    if (self.logo_show_delay == 0 && self.image_alpha < 1) {
        self.image_alpha += kLogoFade;
    } else if (self.logo_show_delay < 60) {
        self.logo_show_delay += 1;
    } else {
        self.image_alpha -= kLogoFade;
        if (self.image_alpha <= 0) instance_destroy();
    }
}

void LogoCreate() {
    self.image_alpha = 0;
    self.logo_show_delay = 0;
}

}  // namespace

void vns_Object_logo_controller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.alarm[0] = 30;
}

void vns_Object_logo_controller_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    instance_create(kCentreX, kCentreY, Object::obj_quorvane_logo);
}

void vns_Object_obj_quorvane_logo_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    LogoCreate();
}
void vns_Object_obj_quorvane_logo_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    LogoStep();
}
void vns_Object_obj_quorvane_logo_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    instance_create(kCentreX, kCentreY, Object::obj_logo_moskel);
}

void vns_Object_obj_logo_moskel_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    LogoCreate();
}
void vns_Object_obj_logo_moskel_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    LogoStep();
}
void vns_Object_obj_logo_moskel_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    instance_create(kCentreX, kCentreY, Object::obj_logo_vastrel);
}

void vns_Object_obj_logo_vastrel_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    LogoCreate();
    self.sound_delay = 0;
    self.alarm[0] = 20;
}

// The label's sound, while the logo still fades in.
void vns_Object_obj_logo_vastrel_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Value sound = audio_play_sound(GameIndex::Sound::snd_pull_it_up, 10, false);
    audio_sound_gain(sound, 1, 0);
}

// Holds 250 steps, shaking the screen from hold step 61 to 200 (up to 4 pixels
// at 130), fades out and waits for its sound before the master room.
void vns_Object_obj_logo_vastrel_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.logo_show_delay == 0 && self.image_alpha < 1) {
        self.image_alpha += kLogoFade;
    } else if (self.logo_show_delay < 250) {
        self.logo_show_delay += 1;
        const Value n = self.logo_show_delay;
        if (n > 60 && n <= 200) {
            global.shaking = 1;
            global.shake_max = sin((n - 60) * 3.14159265358979 / 140) * 4;
        } else {
            global.shaking = 0;
        }
    } else {
        if (self.image_alpha > 0) self.image_alpha -= kLogoFade;
        if (self.image_alpha <= 0) self.sound_delay += 0.025;
    }
    if (self.sound_delay >= 1.2) instance_destroy();
}

void vns_Object_obj_logo_vastrel_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    room_goto_next();
}

void vns_Object_obj_title_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.fade = 0;
    self.image_speed = 0;
    self.image_alpha = 0;
}

// Fades in over 30 steps, out over 30 once asked to, and then is gone.
void vns_Object_obj_title_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.fade == 0) {
        if (self.image_alpha < 1) self.image_alpha += kTitleFade;
    }
    if (self.fade > 0.5) {
        if (self.image_alpha > 0) self.image_alpha -= kTitleFade;
    }
    if (self.image_alpha <= 0) {
        global.title = -1;
        instance_destroy();
    }
}

}  // namespace Vimble
