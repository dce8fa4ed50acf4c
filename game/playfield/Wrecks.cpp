// Wrecked ships drift through the backdrop in clusters of one to three, a few
// seconds apart, with long pauses between clusters. They enter where the
// scroll brings new things in, lag behind the scroll and turn slowly.
#include "game/flow/Flow.h"
#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace States = GameIndex::Script;

constexpr int WRECK_TIME_MIN = 600;
constexpr int WRECK_TIME_MAX = 2400;
constexpr int WRECK_CLUSTER_MIN = 1;
constexpr int WRECK_CLUSTER_MAX = 3;
constexpr double WRECK_ROT_MAX = 1.0 / 5;

}  // namespace

// A room without a controller (the test room) is never in a waiting state.
void vns_Object_obj_scroller_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (instance_exists(Object::obj_controller) > 0.5) {
        const int64_t state =
            integer(flow::FirstOf(Object::obj_controller, [] { return Value(self.state_index); }));
        if (state == States::st_game_multi_win || state == States::st_game_multi_mission_failed ||
            state == States::st_game_story) {
            self.alarm[0] = 60;
            return;
        }
    }
    if (self.wreck_spawncount == 0) self.wreck_spawncount = irandom_range(WRECK_CLUSTER_MIN, WRECK_CLUSTER_MAX);
    instance_create(0, 0, choose(Object::obj_wreck01, Object::obj_wreck02, Object::obj_wreck03));
    self.wreck_spawncount -= 1;
    if (self.wreck_spawncount != 0)
        self.alarm[0] = irandom_range(30, 180);
    else
        self.alarm[0] = irandom_range(WRECK_TIME_MIN, WRECK_TIME_MAX);
}

void vns_Object_obj_wrecks_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.image_angle = random(360);
    self.x = irandom_range(self.hw, Value(view_wview[0]) - self.hw);
    if (sign(global.scroll_speed) == 1)
        self.y = -Value(self.hh);
    else
        self.y = Value(view_hview[0]) + self.hh;
    self.vspeed_base = -sign(global.scroll_speed) * random_range(0.5, 0.9);
    freefall(1);
    self.hspeed = random_range(-0.25, 0.25);
    hspeed_lock(0);
    self.angular_velocity = random_range(-WRECK_ROT_MAX, WRECK_ROT_MAX);
    self.image_xscale = choose(-1, 1);
}

void vns_Object_obj_wrecks_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    freefall(1);
    self.image_angle += self.angular_velocity;
    event_inherited();
}

}  // namespace Vimble
