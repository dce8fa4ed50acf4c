// The hitbox every ship carries: the whole silhouette the collectables touch,
// and in the destruction battle the contact by which two ships bump. A bump
// parts the two ships at once and leaves each with a drift away from the
// other, which bounces off the play area's edges.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Object = GameIndex::Object;

// A push of one pixel at a time can cross the play area at most once before
// it meets an edge; a pair of ships that still touch after that many pushes
// would be pushed for ever.
int64_t MostPushes() { return integer(Value(view_wview[0]) + Value(view_hview[0])); }

}  // namespace

ScriptValue* vns_Script_bump(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value impulse = script.argument(0);
    Value nx = self.x - lengthdir_x(impulse, self.bump_direction);
    Value ny = self.y - lengthdir_y(impulse, self.bump_direction);
    Value stopped = 0;
    // Every ship is as large as the first.
    Value hw = self.hw, hh = self.hh;
    for (With with(Object::obj_player); with.next();) {
        hw = self.hw;
        hh = self.hh;
        break;
    }
    const Value right = Value(view_wview[0]) - OVERSCANX - hw, left = hw + OVERSCANX, top = hh + OVERSCANX;
    if (nx > right) {
        nx = right;
        self.bump_direction = real_mod(180 - self.bump_direction, 360);
        stopped = 1;
    } else if (nx < left) {
        nx = left;
        self.bump_direction = real_mod(180 - self.bump_direction, 360);
        stopped = 1;
    }
    if (ny > BOTTOM_LIMIT) {
        ny = BOTTOM_LIMIT;
        self.bump_direction = real_mod(360 - self.bump_direction, 360);
        stopped = 1;
    } else if (ny < top) {
        ny = top;
        self.bump_direction = real_mod(360 - self.bump_direction, 360);
        stopped = 1;
    }
    self.x = nx;
    self.y = ny;
    show_debug_message("bump direction " + string(self.bump_direction));
    show_debug_message("bump impulse " + string(impulse));
    return script.Return(stopped);
}

void vns_Object_obj_player_hitbox_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.ship = -1;
}

// Two ships touching in the destruction battle: each takes the pair's relative
// speed as its drift, away from the other, and is pushed a pixel at a time
// until the two no longer touch or it reaches an edge.
void vns_Object_obj_player_hitbox_Collision_68(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(global.game_mode == MULTI_PLAYER && global.game_mission == MISSION_DESTRUCTION)) return;
    const Value ship = self.ship;
    if (!Exists(ship)) return;
    const Value them = other.id, theirX = other.x, theirY = other.y, theirH = other.hspeed, theirV = other.vspeed;
    for (With with(integer(ship)); with.next();) {
        self.bump_direction = point_direction(self.x, self.y, theirX, theirY);
        self.bump_impulse = point_distance(self.hspeed, self.vspeed, theirH, theirV);
    }
    self.hit_edge = 0;
    const int64_t most = MostPushes();
    for (int64_t n = 0; n < most && self.hit_edge == 0; ++n) {
        Value x = 0, y = 0;
        bool there = false;
        for (With with(integer(ship)); with.next();) {
            x = self.x;
            y = self.y;
            there = true;
        }
        if (!there || !(place_meeting(x, y, them) > 0.5)) break;
        Value edge = 1;
        for (With with(integer(ship)); with.next();) edge = bump(1);
        self.hit_edge = edge;
    }
}

}  // namespace Vimble
