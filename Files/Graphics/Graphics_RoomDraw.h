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

// The application surface's drawing state as at program start (each run).
void AppSurface_ResetDrawing();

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

// The frame's whole drawing pass (after the step events).
void DrawRoom();
// One view over the rectangle: clear, draw-begin, the depth order, draw-end.
void DrawTheRoom(const DrawRectangle& rect);
// Views follow their instances; the port scale of the visible views.
void UpdateViews();
// The room's instances deepest first: Draw events, else their sprites.
void DrawInstances();
// The same merged with the room's tiles by depth (an instance before a tile of
// equal depth).
void DrawInstancesTiles();
void PerformDrawEventAll(const DrawRectangle& rect, int type, int number);
// As PerformDrawEventAll; with clear, the target is cleared with the window
// colour before the first instance that has the event. Whether it was.
bool PerformPreDraw(const DrawRectangle& rect, int type, int number, bool clear);
void DrawApplicationSurface(int id, int x, int y, int width, int height, bool keepAspect, bool interpolate,
                            bool plain);
// Application-surface pixels per port unit (1, 1 without views).
extern float g_PortScaleX, g_PortScaleY;
