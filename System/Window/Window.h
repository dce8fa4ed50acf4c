// The game window's caption. The window itself is made by the display module;
// the caption is kept here so message boxes can use it before a window exists.
#pragma once

#include <cstdint>

void Window_SetCaption(const char* caption);
const char* Window_GetCaption();

// Asks the main loop to end (the quit message); Window_QuitPosted tells whether
// one is pending, Window_ClearQuit forgets it (a restart).
void Window_PostQuit();
bool Window_QuitPosted();
void Window_ClearQuit();

// Pumps the window's pending events (nothing while no window exists).
void Window_ProcessMessages();

// The video driver the run names: SDL's current one once its video runs, else
// SDL_VIDEODRIVER (or the hint of that name); null when none is named.
const char* Window_VideoDriverNamed();
// True when that driver shows nothing on any screen: SDL's dummy or offscreen driver.
bool Window_HeadlessDriver();
// True when the driver has no OpenGL at all (SDL's dummy driver): the game then
// draws on the recording device.
bool Window_DriverWithoutGL();
// Null when the game window can be shown or the run asked to go headless;
// otherwise why not: no driver named and neither DISPLAY nor WAYLAND_DISPLAY
// set, where SDL would fall back to its offscreen driver and the game would
// run unseen until killed.
const char* Window_NoDisplayReason();

// Cleared while the game window is hidden (the mouse stage is then skipped);
// starts set.
extern uint8_t Window_Visible;
// Whether the game window is the active window (a game that freezes while
// inactive holds its steps otherwise). True while no window exists.
bool Window_IsActive();
// The room position of mouse device d as seen through the room's visible views.
int Window_ViewsMouseGetX(int d);
int Window_ViewsMouseGetY(int d);

// --- Window geometry the mouse mapping needs ---------------------------------
// The device layer and the drawing pass keep these up to date: the client
// area's size (0 x 0 while no window exists), the back buffer's size, whether
// the application surface is in use this frame and its size, the keep-aspect
// option and the port scale of the views (application-surface pixels per port
// unit; 1 without views).
void Window_SetClientSize(int width, int height);
int Window_GetWidth();
int Window_GetHeight();
void Window_SetBackBufferSize(int width, int height);
int Window_GetBackBufferWidth();
int Window_GetBackBufferHeight();
void Window_SetAppSurface(bool inUse, int width, int height);
void Window_SetKeepAspect(bool keepAspect);
void Window_SetPortScale(float sx, float sy);

// The rectangle the application surface is drawn into on the back buffer
// (letterboxed when the aspect is kept), truncated to whole pixels.
void Window_GetAppSurfaceRect(int* left, int* top, int* right, int* bottom);

// --- View mappings: how window pixels reach room coordinates ------------------
constexpr int WINDOW_VIEW_MAPPINGS = 32;

struct ViewMappingSlot {
    uint8_t inUse;
    float viewX, viewY, viewWidth, viewHeight;  // room units
    float portX, portY, portWidth, portHeight;
    float angle;  // degrees
    int32_t surface;
};
extern ViewMappingSlot Window_ViewMappings[WINDOW_VIEW_MAPPINGS];
extern int32_t Window_ViewMappingCount;

// All slots free (module initialisation).
void Window_InitViewMappings();
// Slots 0-7 belong to the room's views; the drawing pass refreshes them every
// frame. Slots above 31 are ignored.
void Window_SetViewMapping(int slot, float portX, float portY, float portWidth, float portHeight, float viewX,
                           float viewY, float viewWidth, float viewHeight, float angle, int32_t surface);
void Window_ClearViewMapping(int slot);
// A window position relative to the letterbox through one slot's view; the
// outputs keep what the caller put there for a free slot or an empty port.
void Window_MapToView(int slot, int x, int y, int* roomX, int* roomY);
// A room position through one slot's view to port units (the game's window
// size); the outputs are the rounded room position for a free slot or an
// empty view.
void Window_RoomToWindow(int slot, float x, float y, int* outX, int* outY);
// A window position to room coordinates through the view under it, or scaled
// to the room when no view draws to the screen.
void Window_WindowToRoom(int x, int y, int* roomX, int* roomY);
// Mouse device d (0-9) in room coordinates; (0, 0) for other devices.
void Window_DeviceMouseRoomPos(int device, int* x, int* y);

// The game window once the display module has made it (null before): the
// active-window test reads its input focus.
struct SDL_Window;
void Window_SetGameWindow(SDL_Window* window);
SDL_Window* Window_GetGameWindow();
// Set for a new window: its first size event is the creation's own and
// requests nothing.
extern bool Window_SkipNextSize;
// The window's focus as the window procedure last reported it (tests and the
// headless run set it themselves).
void Window_SetActive(bool active);

// The window's mouse cursor by its cursor constant (0 default, -1 none, -2
// arrow, ... -22 size all). The constant is stored whatever it is; a known one
// also picks the system cursor and sets it at once (when video is up).
void Window_SetCursor(int cursor);
int Window_GetCursor();

// --- What the device layer needs of the window --------------------------------
// The game's window size: the game data's, then the application surface's and
// each windowed reset's.
int Window_GetBaseWidth();
int Window_GetBaseHeight();
void Window_SetBaseSize(int width, int height);
// The windowed size remembered by a switch to full screen (-1: none); the next
// windowed reset takes it back.
extern int Window_RememberedWidth, Window_RememberedHeight;
// Set when the user or window_set_rectangle sized the window: a windowed reset
// then leaves it where it is.
extern bool Window_UserSized;
// Shows the window on the first present (and pumps its messages); true when it
// was shown now.
bool Window_ShowFirstTime();
