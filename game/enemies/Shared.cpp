// Steps several enemies take alike: finding the ship to steer after, and
// leaving exhaust puffs.
#include "game/enemies/Enemies.h"

namespace Vimble::Enemies {

namespace {
namespace Object = GameIndex::Object;
}  // namespace

// Ships above self are not hunted: only what it can still fall on counts.
Target NearestShipBelow() {
    Target t;
    if (!(instance_exists(Object::obj_player) > 0.5)) return t;
    const Value x = self.x, y = self.y;
    const int64_t n = integer(instance_number(Object::obj_player));
    for (int64_t k = 0; k < n; ++k) {
        const Value p = instance_find(Object::obj_player, k);
        Value px = 0, py = 0;
        for (With with(integer(p)); with.next();) {
            px = self.x;
            py = self.y;
        }
        if (py < y) continue;
        const Value dx = x - px;
        if (Magnitude(dx) < Magnitude(t.d)) {
            t = {p, dx};
        } else if (Magnitude(dx) == Magnitude(t.d)) {
            if (choose(1, 0) > 0.5) t = {p, dx};
        }
    }
    return t;
}

Value MakePuff(int object, const Value& x, const Value& y, const Value& hspeed, const Value& vspeed) {
    const Value puff = instance_create(x, y, object);
    for (With with(integer(puff)); with.next();) {
        self.vspeed = vspeed;
        self.hspeed = hspeed;
    }
    return puff;
}

}  // namespace Vimble::Enemies
