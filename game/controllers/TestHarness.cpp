// The controller test room: the whole controller layer run by one object,
// without the master controller. Empty slots are offered to any controller,
// every stick can be calibrated (with its display), all controllers are read
// as in play, and player 1's O, U and Y buttons spawn things to look at.
#include "game/controllers/Controllers.h"
#include "vimble/GameIndex.h"

namespace Vimble {

using namespace Controllers;

namespace {

namespace Object = GameIndex::Object;

// White and the four players' colours.
constexpr int kWhite = 16777215;
constexpr int kColours[] = {kWhite, 16768132, 496894, 1237926, 16230135};

// The corner after next, dealt out in turn.
void Advance() { self.next = real_mod(self.next + 1, 4); }

Value Corner(int64_t axis) {
    const int64_t k = integer(self.next);
    return axis == 0 ? Value(self.cx[k % 2]) : Value(self.cy[k / 2]);
}

}  // namespace

void vns_Object_obj_factory_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.cx[0] = Value(view_wview[0]) >> 2;
    self.cy[0] = Value(view_hview[0]) >> 2;
    self.cx[1] = view_wview[0] - self.cx[0];
    self.cy[1] = view_hview[0] - self.cy[0];
    self.next = 0;
}

void vns_Object_obj_factory_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    for (self.i = 0; self.i < Players; self.i += 1) {
        const int64_t i = integer(self.i);
        if (global.p[i] == -1) seek_controller(i);
        calibrate_controller(i);
    }
    read_controllers(Numbers::st_game_arcade);
    if (global.p_o[0] > 0.5) {
        instance_create(Corner(0), Corner(1), Object::obj_cosmonaut);
        Advance();
    }
    Advance();
    if (global.p_u[0] > 0.5) {
        instance_create(Corner(0), Corner(1), Object::obj_enemy_pilot);
        Advance();
    }
    if (global.p_y[0] > 0.5) {
        const Value banner =
            instance_create(Value(view_wview[0]) >> 1, Value(view_hview[0]) >> 1, Object::obj_flashtext);
        const Value colour = choose(kColours[0], kColours[1], kColours[2], kColours[3], kColours[4]);
        Value bx = 0, by = 0;
        for (With with(integer(banner)); with.next();) {
            self.image_blend = colour;
            switch (integer(irandom(5))) {
                case 0:
                    self.text[0] = "HELLO";
                    self.text[1] = "MIRELA";
                    break;
                case 1:
                    self.text[0] = "FOO";
                    self.text[1] = "BAR";
                    break;
                case 2:
                    self.text[0] = "12000";
                    break;
                case 3:
                    self.text[0] = "25";
                    break;
                case 4:
                    self.text[0] = "QUORVANE";
                    self.text[1] = "VIMBLE";
                    break;
                default:
                    self.text[0] = "SMELL MY";
                    self.text[1] = "CHEESE!";
                    break;
            }
            bx = self.x;
            by = self.y;
        }
        self.foo2 = instance_create(bx, by + 50, Object::obj_game_over);
        for (With with(integer(self.foo2)); with.next();) self.image_blend = colour;
    }
}

}  // namespace Vimble
