// The music player: seven tracks of an intro played once and a loop that
// follows it; player 1's Y and B (or the digit keys) change the track, and the
// music fades while the game is paused. The caption shows what plays and how
// to change it.
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr int kOsAndroid = 4;
constexpr int kWhite = 16777215;
constexpr double kCaptionFade = 0.0333333333333333;

const char* const kTitles[Numbers::MusicTracks] = {"Slow Drift",   "Low Orbit",    "Nebula Rain", "Comet Tail",
                                                   "Pulsar Heart", "Quasar Light", "Aurora Dawn"};
const char* const kArtist = "Orla Vastrel";
const char* const kYears[Numbers::MusicTracks] = {"2012", "2013", "2012", "2012", "2013", "2014", "2014"};

Value PauseControllerPaused() {
    for (With with(GameIndex::Object::obj_pause_controller); with.next();) return self.paused;
    return 0;
}

Value Centred(const Value& text) { return (view_wview[0] - string_width(text)) >> 1; }

}  // namespace

void vns_Object_music_controller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    global.music_track = 0;
    self.music_intro = 1;
    global.music_track_id = -1;
    self.music_prio = 10;
    self.paused = 0;
    for (int k = 0; k < Numbers::MusicTracks; ++k) {
        global.music[k] = kTitles[k];
        global.music_artist[k] = kArtist;
        global.music_year[k] = kYears[k];
        self.music_order[k] = k;
        self.gain[k] = 1;
    }
}

void vns_Object_music_controller_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value prev = global.p_y[0], next = global.p_a[0];
    const Value count = array_length_1d(global.music);
    const Value start = global.music_track;
    bool changed = false;
    if (os_type != kOsAndroid) {
        for (int i = 1; i <= 9; ++i) {
            // The key of digit i is its character's code.
            if (keyboard_check_pressed('0' + i) && i - 1 < count && global.music_track != i - 1) {
                global.music_track = i - 1;
                changed = true;
            }
        }
    }
    changed = (prev >= 1) ^ (next >= 1) ^ changed;
    if (changed) {
        if (prev > 0.5)
            global.music_track = real_mod(global.music_track + count - 1, count);
        else if (next > 0.5)
            global.music_track = real_mod(global.music_track + 1, count);
    }
    // A digit together with Y or B cancels the step's change above but still
    // moves the track: the music follows the track the step ends on.
    if (changed || global.music_track != start) {
        if (audio_is_playing(global.music_track_id)) audio_stop_sound(global.music_track_id);
        global.music_track_id = -1;
        self.music_intro = 1;
    }
    const int64_t track = integer(global.music_track);
    const Value snd = 2 * integer(self.music_order[track]);
    if (!audio_is_playing(global.music_track_id) && !(self.paused > 0.5)) {
        if (self.music_intro > 0.5) {
            global.music_track_id = audio_play_sound(snd, self.music_prio, false);
            audio_sound_gain(global.music_track_id, self.gain[track], 0);
            self.music_intro = 0;
        } else {
            global.music_track_id = audio_play_sound(snd + 1, self.music_prio, true);
            audio_sound_gain(global.music_track_id, self.gain[track], 0);
        }
    }
    if (os_type != kOsAndroid) {
        const Value q = PauseControllerPaused();
        if (q > 0.5 && !(self.paused > 0.5)) {
            audio_sound_gain(global.music_track_id, 0, 250);
            self.paused = 1;
        }
        if (!(q > 0.5) && self.paused > 0.5) {
            audio_sound_gain(global.music_track_id, self.gain[track], 250);
            self.paused = 0;
        }
    }
}

void vns_Object_obj_hud_music_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.fade = 0;
    self.alpha = 0;
    self.calpha = 0;
    self.hide_controls = 1;
}

// The caption fades in over 30 steps; the hint waits for player 1's controller
// (and for the story to be gone), fades in, then follows the caption.
void vns_Object_obj_hud_music_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.fade == 1 && self.alpha != 0) {
        if (Value(self.alpha).kind() == VALUE_REAL) self.alpha -= kCaptionFade;
    } else if (self.alpha != 1) {
        self.alpha += kCaptionFade;
    }
    if (self.hide_controls == 1) {
        if (self.calpha == 0 && global.p[0] != -1 && !instance_exists(GameIndex::Object::obj_story))
            self.hide_controls = 0;
    } else if (self.calpha < 1) {
        self.calpha += kCaptionFade;
    }
}

void vns_Object_obj_hud_music_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Value caption;
    const int64_t track = integer(global.music_track);
    if (self.alpha > 0) {
        caption = string_upper(global.music_artist[track] + Value(": ") + global.music[track] + " (" +
                               global.music_year[track] + ")");
        draw_set_font(global.font[0]);
        draw_set_alpha(self.alpha);
        draw_set_colour(kWhite);
        draw_text(Centred(caption), 328, caption);
    }
    if (self.calpha >= 1) self.calpha = self.alpha;
    if (self.calpha > 0) {
        const Value interface = global.control_interface;
        Value hint = caption;
        if (interface == "OUYA")
            hint = "HIT Y/A TO SKIP TRACK";
        else if (interface == "XBOX")
            hint = "HIT Y/B TO SKIP TRACK";
        else if (interface == "KEYS")
            hint = Value("HIT 1-") + string(array_length_1d(global.music)) + " TO CHANGE TRACK";
        draw_set_font(global.font[1]);
        draw_set_alpha(self.alpha * 0.5);
        draw_text(Centred(hint), 336, hint);
    }
    draw_set_alpha(1);
}

}  // namespace Vimble
