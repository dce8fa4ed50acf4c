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

// The application surface beyond what the run resets (Run_Global's
// ApplicationSurface: id, draw flag, remembered size, pending resize).
extern bool g_AppSurfaceEnabled;
extern bool g_AppSurfaceInUse;
extern int g_AppSurfaceWidth, g_AppSurfaceHeight;

// Set while the GUI layer's events run.
extern bool g_DrawingGUI;

// Viewport = the whole back buffer, the GUI projection and transform.
void SetupGUIView();

// GUI settings of display_set_gui_size and display_set_gui_maximise.
struct GUISettings {
    int width = -1, height = -1;  // -1: the back buffer's
    bool maximise = false;
    float scaleX = 1.0f, scaleY = 1.0f;
    double offsetX = -1.0, offsetY = -1.0;  // 2147483648.0 is not added
};
extern GUISettings g_GUI;
// The GUI view matrix over the letterbox rectangle.
void SetGUITransform();
