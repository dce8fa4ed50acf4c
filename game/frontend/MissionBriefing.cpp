// The briefing of the coming multiplayer mission: its name in big letters, one
// instruction line and a small demo scene of the mission's own objects that
// pop up in a row one after another. It fades in, fades out with its demo
// scene and title when the mission starts, and takes them along when it goes.
#include <initializer_list>

#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;
using namespace flow;

constexpr int kWhite = 16777215;
// Steps between two demo objects' pop-ins.
constexpr int kPopApart = 15;
// pi - asin(2/3) to seven digits: 3 sin of it is 2, so a pop-in overshoots to
// three times the size and settles at twice.
constexpr double kPopArc = 2.411865;
constexpr int kLineHeight = 24;
// How far above the row BOSS RUSH's two 32-pixel bosses stand.
constexpr int kBigBossLift = 12;

// The game's win targets, as the instruction lines quote them.
constexpr int MISSION_RESCUE_WIN = 10;
constexpr int MISSION_TOPGUN_WIN = 10;
constexpr int MISSION_NOPRISONER_WIN = 5;
constexpr int MISSION_EDGEGRINDER_WIN = 10;
constexpr int MISSION_BOSSRUSH_WIN = 10;
constexpr int MISSION_LSD_WIN = 20;

Value Make(const Value& x, const Value& y, int object) { return instance_create(x, y, object); }

void Place(const Value& id, const Value& x, const Value& y) {
    On(id, [&] {
        self.x = x;
        self.y = y;
    });
}

// Enemies as motionless showpieces: hold still, in demo mode.
void Still(const Value& id) {
    On(id, [] {
        self.vspeed = 0;
        self.demo_mode = true;
    });
}

void DemoMode(const Value& id) {
    On(id, [] { set_demo_mode(); });
}

// The scene of each mission, in the slots of objs that fix the pop-in order.
void BuildScene(const Value& mission) {
    const Value w = view_wview[0];
    const Value c = w >> 1;
    const Value row = self.ypos;
    switch (mission.real() == integer(mission) ? integer(mission) : -1) {
        case 0:
            self.objs[0] = Make(c, row, Object::obj_cosmonaut_demo);
            break;
        case 1:
            self.objs[0] = Make(0, 0, Object::obj_pirate);
            self.objs[1] = Make(0, 0, Object::obj_bomber);
            self.objs[2] = Make(0, 0, Object::obj_bat);
            Place(self.objs[0], c, row);
            Place(self.objs[1], c - 56, row);
            Place(self.objs[2], c + 56, row);
            On(self.objs[1], [] { self.sprite_index = Sprite::spr_bomber_RL; });
            for (int k = 0; k < 3; ++k) Still(self.objs[k]);
            break;
        case 2:
            self.objs[0] = Make(c, row, Object::obj_enemy_pilot_demo);
            break;
        case 3:
        case 6:
            self.objs[0] = Make(c, row, Object::obj_player_demo);
            break;
        case 4:
            self.objs[1] = Make(0, 0, Object::obj_tank);
            self.objs[0] = Make(0, 0, Object::obj_deathwing);
            self.objs[2] = Make(0, 0, Object::obj_leviathan);
            DemoMode(self.objs[1]);
            DemoMode(self.objs[0]);
            DemoMode(self.objs[2]);
            // The big ones stand high enough that their pop-in, at three
            // times their size, stays clear of the menu row under them.
            Place(self.objs[1], (w - 280) >> 1, row - kBigBossLift);
            Place(self.objs[0], c, row);
            Place(self.objs[2], (w + 280) >> 1, row - kBigBossLift);
            break;
        case 5:
            self.objs[1] = Make(c - 56, row, Object::obj_gem);
            self.objs[0] = Make(c, row, Object::obj_gem);
            self.objs[2] = Make(c + 56, row, Object::obj_gem);
            for (int k = 0; k < 3; ++k)
                On(self.objs[k], [] {
                    self.hspeed = 0;
                    self.vspeed = 0;
                    self.demo_mode = true;
                });
            break;
        case 7: {
            self.objs[0] = Make(c + 30, row, Object::obj_player_demo);
            self.objs[1] = Make(c - 30, row, Object::obj_player_demo);
            On(self.objs[1], [] { self.sprite_index = Sprite::spr_p2; });
            const Value swing = irandom(240);
            On(self.objs[0], [&] {
                self.image_index = 2;
                self.demo_timer = swing;
            });
            // Half a swing behind the first, and the one that swings first.
            On(self.objs[1], [&] {
                self.image_index = 4;
                self.demo_timer = swing + 120;
            });
            On(self.objs[0], [] { self.moving = false; });
            On(self.objs[1], [] { self.moving = true; });
            break;
        }
        case 8:
            self.objs[0] = Make(0, 0, Object::obj_frigate);
            DemoMode(self.objs[0]);
            Place(self.objs[0], (w - 250) >> 1, row - 16);
            self.objs[1] = Make(0, 0, Object::obj_frigate);
            DemoMode(self.objs[1]);
            Place(self.objs[1], (w + 250) >> 1, row - 16);
            break;
        default:
            break;
    }
}

// The title and the instruction line of a mission; both empty for any other number.
void Texts(const Value& mission) {
    self.mission_title = "";
    self.instructions[0] = "";
    if (!(mission.real() == integer(mission))) return;
    switch (integer(mission)) {
        case 0:
            self.mission_title = "RESCUE";
            self.instructions[0] = Value("Rescue ") + string(MISSION_RESCUE_WIN) + " cosmonauts!";
            break;
        case 1:
            self.mission_title = "TOP GUN";
            self.instructions[0] = Value("Kill ") + string(MISSION_TOPGUN_WIN) + " enemy fighters!";
            break;
        case 2:
            self.mission_title = "NO PRISONERS";
            self.instructions[0] = Value("Kill ") + string(MISSION_NOPRISONER_WIN) + " enemy pilots!";
            break;
        case 3:
            self.mission_title = "EDGE GRINDER";
            self.instructions[0] = Value("Grind for a total of ") + string(MISSION_EDGEGRINDER_WIN) + " seconds!";
            break;
        case 4:
            self.mission_title = "BOSS RUSH";
            self.instructions[0] = Value("Kill ") + string(MISSION_BOSSRUSH_WIN) + " boss ships!";
            break;
        case 5:
            self.mission_title = "GEMOLOGY";
            self.instructions[0] = Value("Collect ") + string(MISSION_LSD_WIN) + " gems!";
            break;
        case 6:
            self.mission_title = "SURVIVAL";
            self.instructions[0] = "Last man standing wins!";
            break;
        case 7:
            self.mission_title = "STARCRASH";
            self.instructions[0] = "Survival... with physics!";
            break;
        case 8:
            self.mission_title = "GAUNTLET";
            self.instructions[0] = "####Survive the frigates!";
            break;
        default:
            break;
    }
}

}  // namespace

void vns_Object_obj_mission_instructions_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.objs[0] = -1;
    self.alpha = 0;
    self.fade = false;
    self.duration = 30;
    self.timer = 0;
    self.ypos = 202;
    self.obj_wipe = -1;
    BuildScene(global.game_mission);
    // In front of the text, behind the title, and invisible until its pop-in.
    const Value front = self.depth - 1;
    const Value objs = self.objs;
    for (int64_t i = 0; i < integer(array_length_1d(objs)); ++i) {
        On(objs[i], [&] {
            self.depth = front;
            self.image_xscale = 0;
            self.image_yscale = 0;
        });
    }
}

void vns_Object_obj_mission_instructions_Step_0(CObjectInstance* s, CObjectInstance* o) {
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
    const Value objs = self.objs, timer = self.timer, duration = self.duration, alpha = self.alpha;
    for (int64_t i = 0; i < integer(array_length_1d(objs)); ++i) {
        const Value id = objs[i];
        if (!Exists(id)) continue;
        const Value start = Value(i * kPopApart);
        const bool popping = timer >= start && timer <= start + duration;
        Value scale = 0;
        if (popping) scale = 3 * sin((timer - start) * kPopArc / duration);
        On(id, [&] {
            if (popping) {
                self.image_xscale = scale;
                self.image_yscale = scale;
            }
            self.image_alpha = alpha;
        });
    }
    self.timer += 1;
}

void vns_Object_obj_mission_instructions_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Texts(global.game_mission);
    draw_set_colour(kWhite);
    draw_set_alpha(self.alpha);
    self.text_top = Value(view_hview[0]) >> 2;
    // The title is the one of the first frame and stays.
    if (self.obj_wipe == -1) {
        self.obj_wipe = instance_create(Value(view_wview[0]) >> 1, self.text_top + 52, Object::obj_uber_text_wipe);
        const Value title = self.mission_title;
        On(self.obj_wipe, [&] { self.text = title; });
    }
    if (self.fade > 0.5) {
        const Value alpha = self.alpha;
        if (Exists(self.obj_wipe)) On(self.obj_wipe, [&] { self.alpha = alpha; });
    }
    draw_set_font(global.font[0]);
    self.line_y = self.text_top + 72;
    for (int64_t i = 0; i < integer(array_length_1d(self.instructions)); ++i) {
        self.instructions[i] = string_upper(self.instructions[i]);
        draw_set_colour(kWhite);
        const Value line = self.instructions[i];
        draw_text((view_wview[0] - string_width(line)) >> 1, self.line_y, line);
        self.line_y += kLineHeight;
    }
    draw_set_alpha(1);
}

void vns_Object_obj_mission_instructions_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value objs = self.objs;
    for (int64_t i = 0; i < integer(array_length_1d(objs)); ++i) {
        const Value id = objs[i];
        if (Exists(id)) On(id, [] { instance_destroy(); });
    }
    if (Exists(self.obj_wipe)) On(self.obj_wipe, [] { instance_destroy(); });
}

// An enemy as a showpiece: no alarm runs (its entrance and attacks are
// driven by them), no motion, and its demo mode tells its events to keep still.
ScriptValue* vns_Script_set_demo_mode(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                      ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    for (int i = 0; i < 12; ++i) self.alarm[i] = -1;
    self.hspeed = 0;
    self.vspeed = 0;
    self.speed = 0;
    self.demo_mode = true;
    return script.Return();
}

}  // namespace Vimble
