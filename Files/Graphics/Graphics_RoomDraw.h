// The room's drawing pass: the application surface, the views, the depth merge
// of instances, tiles and particle systems, and the GUI layer.
#pragma once

#include <cstdint>

// The area being drawn, in room coordinates: sprite, tile and background
// drawing cull against it; screen grabs are cut to its size.
struct DrawRectangle {
    int left, top, right, bottom;
};
extern DrawRectangle g_CurrentDrawRect;
