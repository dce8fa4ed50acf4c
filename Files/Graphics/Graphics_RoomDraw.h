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
// application_surface_enable: while enabled, the current size is remembered
// for when it comes back; enabled = flag > 0.5.
void AppSurface_Enable(double flag);
bool AppSurface_IsEnabled();
// application_surface_draw_enable: whether the pass puts it on the back buffer.
void AppSurface_DrawEnable(bool on);
// A resize of the application surface, made at the next pass.
void AppSurface_RequestResize(int width, int height);
// display_set_gui_size (-1: the back buffer's) and display_set_gui_maximise.
void Display_SetGUISize(int width, int height);
void Display_SetGUIMaximise(float xScale, float yScale, double xOffset, double yOffset);

// Set while the GUI layer's events run.
extern bool g_DrawingGUI;

// At room start: the screen takes the size the visible views' ports need (at
// least 8 x 8), or the room's without views, each within the primary screen.
void UpdateRoomWindowSize();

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
// The same merged by depth with the room's tiles and the particle systems: at
// equal depths the instance first, then the particles, then the tile.
void DrawInstancesTilesParticles();
// The same merge without tiles.
void DrawInstancesParticles();
void PerformDrawEventAll(const DrawRectangle& rect, int type, int number);
// As PerformDrawEventAll; with clear, the target is cleared with the window
// colour before the first instance that has the event. Whether it was.
bool PerformPreDraw(const DrawRectangle& rect, int type, int number, bool clear);
// statesKnown: nothing has run since the back buffer's view was set that could
// have left a state the draw would take (no Post-Draw event).
void DrawApplicationSurface(int id, int x, int y, int width, int height, bool keepAspect, bool interpolate,
                            bool plain, bool statesKnown = false);
// Application-surface pixels per port unit (1, 1 without views).
extern float g_PortScaleX, g_PortScaleY;
