#pragma once

namespace Graphics {
// Leaves full screen before a dialog is shown; nothing to do while no full-screen
// window exists.
void ExitFullscreen();
bool IsFullscreen();
}  // namespace Graphics
