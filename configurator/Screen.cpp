// The configurator's screen: the title and the background's start. Their
// drawing, the controller's fonts and palette and the logo wait for the drawing
// built-ins.
#include "configurator/GameCodeLinks.h"

namespace Configurator {

void vns_Object_title_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.x = view_wview[0] >> 1;
    self.text[0] = "VIMBLE";
    self.text[1] = "(Dozazaza Zuzo)";
}

void vns_Object_obj_background_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.timer = 0;
}

}  // namespace Configurator
