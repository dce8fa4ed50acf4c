#include "Files/Graphics/Graphics_Display.h"

namespace {
bool g_fullscreen = false;  // set by the display module when it goes full screen
}

namespace Graphics {
void ExitFullscreen() { g_fullscreen = false; }
bool IsFullscreen() { return g_fullscreen; }
}  // namespace Graphics
