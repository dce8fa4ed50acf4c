/*
 * Keeps the state of the one game window (caption, quit flag, sizes, focus, cursor) and turns
 * mouse positions in the window into room positions. The setters only store values in g_geometry
 * and in the view mapping slots; the conversions read them, so sizes, application surface and
 * slots must be set before a conversion means anything. Window_WindowToRoom takes the margins from
 * Window_GetAppSurfaceRect, tries the views through Window_MapToView and falls back on the room's
 * proportions. The event and cursor calls first ask whether SDL is up, so they can be made before
 * it is. Apart from the atomic quit flag, the state has no locking.
 */
#include "System/Window/Window.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Platform/Convert.h"

namespace {
// A static inside a function is built at its first use, so the caption can be set even from
// another file's static initializer.
std::string& Caption() {
    static std::string caption;
    return caption;
}
}  // namespace

void Window_SetCaption(const char* caption) { Caption() = caption ? caption : ""; }
// The pointer goes into the stored string and holds only until the next Window_SetCaption.
const char* Window_GetCaption() { return Caption().c_str(); }

namespace {
std::atomic<bool> g_quitPosted{false};
}

// The flag alone is enough while SDL is not running. It is set before the event is pushed, so
// whoever takes SDL_QUIT from the queue already finds it set. SDL copies the event, so a local one
// will do.
void Window_PostQuit() {
    g_quitPosted = true;
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

bool Window_QuitPosted() { return g_quitPosted; }
// Resets the flag only; an SDL_QUIT already in the queue stays there.
void Window_ClearQuit() { g_quitPosted = false; }

void Window_ProcessMessages() {
    // Pumping gathers events into SDL's queue without taking any out; they still have to be
    // polled.
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_PumpEvents();
}

// A driver already running wins over one merely asked for by hint. An empty name counts as none,
// so callers need only test for null.
const char* Window_VideoDriverNamed() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver) driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // also reads the environment variable
    return driver && *driver ? driver : nullptr;
}

bool Window_HeadlessDriver() {
    const char* driver = Window_VideoDriverNamed();
    return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

// Narrower than Window_HeadlessDriver: "offscreen" shows nothing but still draws with OpenGL, so
// it is true there and false here.
bool Window_DriverWithoutGL() {
    const char* driver = Window_VideoDriverNamed();
    return driver && std::strcmp(driver, "dummy") == 0;
}

// Null means there is no objection. A named driver settles the matter before the environment is
// looked at, and a variable that is set but empty counts as unset.
const char* Window_NoDisplayReason() {
    if (Window_VideoDriverNamed()) return nullptr;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) return nullptr;
    return "No display to show the game on: neither DISPLAY nor WAYLAND_DISPLAY is set. To run without one, "
           "name a headless video driver: SDL_VIDEODRIVER=offscreen (drawn with OpenGL) or SDL_VIDEODRIVER=dummy "
           "(no OpenGL needed; drawing is recorded, not shown).";
}

uint8_t Window_Visible = 1;

namespace {

struct WindowGeometry {
    int clientWidth, clientHeight;
    int backBufferWidth, backBufferHeight;
    bool appSurfaceInUse;
    int appSurfaceWidth, appSurfaceHeight;
    bool keepAspect;
    // The scales start at 1, not 0, because Window_MapToView divides by them; Window_SetPortScale
    // must keep them nonzero too.
    float portScaleX, portScaleY;
} g_geometry = {0, 0, 0, 0, false, 0, 0, false, 1.0f, 1.0f};

SDL_Window* g_gameWindow = nullptr;

// Starts set: without a window nothing can take the focus away.
bool g_active = true;

}  // namespace

bool Window_IsActive() { return g_active; }
void Window_SetActive(bool active) { g_active = active; }

namespace {
bool g_firstShow = true;
}  // namespace

bool Window_SkipNextSize = false;

// A new window is hidden until its own first present.
void Window_SetGameWindow(SDL_Window* window) {
    g_gameWindow = window;
    // Null only drops the pointer: both flags keep their values until a real window is set.
    if (window) g_firstShow = Window_SkipNextSize = true;
}
SDL_Window* Window_GetGameWindow() { return g_gameWindow; }

void Window_SetClientSize(int width, int height) {
    g_geometry.clientWidth = width;
    g_geometry.clientHeight = height;
}
int Window_GetWidth() { return g_geometry.clientWidth; }
int Window_GetHeight() { return g_geometry.clientHeight; }

void Window_SetBackBufferSize(int width, int height) {
    g_geometry.backBufferWidth = width;
    g_geometry.backBufferHeight = height;
}
int Window_GetBackBufferWidth() { return g_geometry.backBufferWidth; }
int Window_GetBackBufferHeight() { return g_geometry.backBufferHeight; }

// With inUse false the sizes are still stored but ignored, and the conversions use the back
// buffer's size.
void Window_SetAppSurface(bool inUse, int width, int height) {
    g_geometry.appSurfaceInUse = inUse;
    g_geometry.appSurfaceWidth = width;
    g_geometry.appSurfaceHeight = height;
}

void Window_SetKeepAspect(bool keepAspect) { g_geometry.keepAspect = keepAspect; }

void Window_SetPortScale(float sx, float sy) {
    g_geometry.portScaleX = sx;
    g_geometry.portScaleY = sy;
}

// The rectangle the picture covers in back buffer pixels, right and bottom exclusive: the whole
// buffer, unless the aspect is kept and there is a surface with a size to take it from.
void Window_GetAppSurfaceRect(int* left, int* top, int* right, int* bottom) {
    const WindowGeometry& g = g_geometry;
    *left = 0;
    *top = 0;
    *right = g.backBufferWidth;
    *bottom = g.backBufferHeight;
    if (!g.keepAspect || !g.appSurfaceInUse || g.appSurfaceWidth <= 0 || g.appSurfaceHeight <= 0) return;
    const float aw = static_cast<float>(g.appSurfaceWidth), ah = static_cast<float>(g.appSurfaceHeight);
    const float bw = static_cast<float>(g.backBufferWidth), bh = static_cast<float>(g.backBufferHeight);
    // The buffer is taller than the picture, so bars go above and below. A 640x480 surface in a
    // 1280x1024 buffer gives a height of 960, top 32 and bottom 992.
    if (bh > bw / (aw / ah)) {
        const float dh = (ah / aw) * bw;
        const int t = Convert_TruncToInt32((bh - dh) * 0.5f);
        *top = t;
        *bottom = Convert_TruncToInt32(static_cast<float>(t) + dh);
    } else {
        // The buffer is as wide as the picture or wider, so bars go left and right. For 640x480 in
        // 1920x1080 the width is 1440, left 240 and right 1680; equal proportions give left 0.
        const float dw = bh * (aw / ah);
        const int l = Convert_TruncToInt32((bw - dw) * 0.5f);
        *left = l;
        *right = Convert_TruncToInt32(static_cast<float>(l) + dw);
    }
}

ViewMappingSlot Window_ViewMappings[WINDOW_VIEW_MAPPINGS];
int32_t Window_ViewMappingCount = 0;

void Window_InitViewMappings() {
    // Clearing inUse is enough: the conversions test it before they use a slot's other fields, so
    // old values may stay.
    for (ViewMappingSlot& slot : Window_ViewMappings) slot.inUse = 0;
    Window_ViewMappingCount = 0;
}

void Window_SetViewMapping(int slot, float portX, float portY, float portWidth, float portHeight, float viewX,
                           float viewY, float viewWidth, float viewHeight, float angle, int32_t surface) {
    // As unsigned, a negative slot becomes a huge number, so one comparison rejects both ends of
    // the range.
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(WINDOW_VIEW_MAPPINGS)) return;
    ViewMappingSlot& s = Window_ViewMappings[slot];
    // Counted only when the slot was free, so setting a view again each frame does not raise the
    // count. Window_ClearViewMapping mirrors this.
    if (!s.inUse) ++Window_ViewMappingCount;
    s.inUse = 1;
    s.viewX = viewX;
    s.viewY = viewY;
    s.viewWidth = viewWidth;
    s.viewHeight = viewHeight;
    s.portX = portX;
    s.portY = portY;
    s.portWidth = portWidth;
    s.portHeight = portHeight;
    s.angle = angle;
    s.surface = surface;
}

void Window_ClearViewMapping(int slot) {
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(WINDOW_VIEW_MAPPINGS)) return;
    ViewMappingSlot& s = Window_ViewMappings[slot];
    if (s.inUse) --Window_ViewMappingCount;
    s.inUse = 0;
}

namespace {

// Application-surface pixels per window pixel along one axis; 1 while there is
// no window or no surface size to relate (nothing to scale by yet).
float SurfacePerWindow(int surface, int client, int margin) {
    // The margin lies on both sides, hence twice. With a surface of 640, a client width of 1920
    // and a margin of 240, 1440 pixels are visible and the factor is 640 / 1440, about 0.44.
    const int visible = client - 2 * margin;
    if (surface <= 0 || visible <= 0) return 1.0f;
    return static_cast<float>(surface) / static_cast<float>(visible);
}

int Rint(double v) { return Convert_RoundToInt32(v); }

}  // namespace

// Takes a position relative to the picture's corner, margins already subtracted. For a bad or
// unused slot or an empty port it returns without writing the outputs, so a caller must not count
// on them being set.
void Window_MapToView(int slot, int x, int y, int* roomX, int* roomY) {
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(WINDOW_VIEW_MAPPINGS)) return;
    const ViewMappingSlot& s = Window_ViewMappings[slot];
    if (!s.inUse || s.portWidth == 0 || s.portHeight == 0) return;
    const WindowGeometry& g = g_geometry;
    int left, top, right, bottom;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    const int aw = g.appSurfaceInUse ? g.appSurfaceWidth : g.backBufferWidth;
    const int ah = g.appSurfaceInUse ? g.appSurfaceHeight : g.backBufferHeight;
    // Window pixels become surface pixels, then port pixels, then room units. With surface 640,
    // client 1280, no margin and scale 1, x = 300 becomes 150; a port at 20 leaves 130; a view 320
    // wide in a 640 wide port makes that 65, and viewX 100 gives 165.
    int x1 = Convert_TruncToInt32(SurfacePerWindow(aw, g.clientWidth, left) / g.portScaleX * static_cast<float>(x));
    int y1 = Convert_TruncToInt32(SurfacePerWindow(ah, g.clientHeight, top) / g.portScaleY * static_cast<float>(y));
    x1 -= Convert_TruncToInt32(s.portX);
    y1 -= Convert_TruncToInt32(s.portY);
    const float rx = static_cast<float>(x1) * s.viewWidth / s.portWidth;
    const float ry = static_cast<float>(y1) * s.viewHeight / s.portHeight;
    if (std::fabs(s.angle) < 0.01f) {
        *roomX = Rint(s.viewX + rx);
        *roomY = Rint(s.viewY + ry);
        return;
    }
    // The view turns about its centre, so the offset from the centre is rotated by the negated
    // angle to undo the turn. At 90 degrees the cosine is 0 and the sine -1: a point 10 to the
    // right of the centre lands 10 below it in the room.
    const double a = -static_cast<double>(s.angle) * M_PI / 180.0;
    const double dx = rx - s.viewWidth / 2, dy = ry - s.viewHeight / 2;
    const double cx = s.viewX + s.viewWidth / 2, cy = s.viewY + s.viewHeight / 2;
    *roomX = Rint(cx + std::cos(a) * dx + std::sin(a) * dy);
    *roomY = Rint(cy - std::sin(a) * dx + std::cos(a) * dy);
}

// The opposite of the view step in Window_MapToView. The result is in port coordinates; margins
// and port scale do not enter. The outputs are written first, so a slot that cannot be used yields
// the rounded room position.
void Window_RoomToWindow(int slot, float x, float y, int* outX, int* outY) {
    *outX = Rint(x);
    *outY = Rint(y);
    if (static_cast<unsigned>(slot) >= static_cast<unsigned>(WINDOW_VIEW_MAPPINGS)) return;
    const ViewMappingSlot& s = Window_ViewMappings[slot];
    if (!s.inUse || s.viewWidth == 0 || s.viewHeight == 0) return;
    const double o = (double(x) - s.viewX) * s.portWidth / s.viewWidth;
    const double p = (double(y) - s.viewY) * s.portHeight / s.viewHeight;
    if (std::fabs(s.angle) < 0.01f) {
        *outX = Rint(s.portX + o);
        *outY = Rint(s.portY + p);
        return;
    }
    // The angle keeps its sign here, where Window_MapToView negates it. At 90 degrees a point 10
    // below the view's centre comes out 10 to the right of the port's, at equal sizes.
    const double a = static_cast<double>(s.angle) * M_PI / 180.0;
    const double dx = o - s.portWidth / 2, dy = p - s.portHeight / 2;
    const double px = s.portX + s.portWidth / 2.0, py = s.portY + s.portHeight / 2.0;
    *outX = Rint(px + std::cos(a) * dx + std::sin(a) * dy);
    *outY = Rint(py - std::sin(a) * dx + std::cos(a) * dy);
}

void Window_WindowToRoom(int x, int y, int* roomX, int* roomY) {
    const WindowGeometry& g = g_geometry;
    int left, top, right, bottom;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    if (CurrentRoom) {
        // Views tried from the topmost down; the lowest one's result stays when
        // the position lies in none of them.
        bool any = false;
        for (int k = CGameRoom::ViewCount - 1; k >= 0; --k) {
            const ViewMappingSlot& s = Window_ViewMappings[k];
            const SRoomView* view = CurrentRoom->views[k];
            // Only visible views whose slot has surface -1 take part.
            if (!s.inUse || !view || !view->visible || s.surface != -1) continue;
            any = true;
            Window_MapToView(k, x - left, y - top, roomX, roomY);
            const float rx = static_cast<float>(*roomX), ry = static_cast<float>(*roomY);
            // Left and top count as inside, right and bottom do not, so of two adjoining views 320
            // wide, x = 320 belongs to the second alone.
            if (s.viewX <= rx && rx < s.viewX + s.viewWidth && s.viewY <= ry && ry < s.viewY + s.viewHeight) return;
        }
        // Some view was tried, so its position outside the view stands, and the fallback below
        // must not overwrite it.
        if (any) return;
    }
    int64_t fx = x - left, fy = y - top;
    const int64_t visibleWidth = g.clientWidth - 2 * left, visibleHeight = g.clientHeight - 2 * top;
    // With no usable view the room is stretched over the visible area: 640 of 1280 visible pixels
    // in a room 1024 wide gives 512. The product is 64-bit, since position times room size can
    // pass the 32-bit range.
    if (CurrentRoom && visibleWidth > 0) fx = fx * CurrentRoom->width / visibleWidth;
    if (CurrentRoom && visibleHeight > 0) fy = fy * CurrentRoom->height / visibleHeight;
    *roomX = Convert_TruncToInt32(fx);
    *roomY = Convert_TruncToInt32(fy);
}

// Always writes both outputs: 0, 0 for a device out of range, and the raw window position while
// there is no room to map into.
void Window_DeviceMouseRoomPos(int device, int* x, int* y) {
    if (static_cast<unsigned>(device) >= static_cast<unsigned>(IO_MOUSE_DEVICES)) {
        *x = 0;
        *y = 0;
        return;
    }
    const MouseDeviceState& m = g_Input.mouse[device];
    if (CurrentRoom) {
        Window_WindowToRoom(m.x, m.y, x, y);
    } else {
        *x = m.x;
        *y = m.y;
    }
}

int Window_ViewsMouseGetX(int d) {
    int x, y;
    Window_DeviceMouseRoomPos(d, &x, &y);
    return x;
}

int Window_ViewsMouseGetY(int d) {
    int x, y;
    Window_DeviceMouseRoomPos(d, &x, &y);
    return y;
}

// ---------------------------------------------------------------------------
// The mouse cursor.

namespace {

int g_cursor = 0;
// Filled at first use and indexed by SDL's cursor number, so switching back to a cursor reuses its
// handle.
SDL_Cursor* g_systemCursors[SDL_NUM_SYSTEM_CURSORS] = {};

// The system cursor of a cursor constant; -1 for none (hidden), -2 for a
// constant that names no cursor.
int SystemCursorOf(int constant) {
    switch (constant) {
        case 0:
        case -2:
        case -10:  // no up arrow here: the arrow
        case -20:  // nor a help cursor
            return SDL_SYSTEM_CURSOR_ARROW;
        case -1:
        case -5: return -1;
        case -3: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case -4: return SDL_SYSTEM_CURSOR_IBEAM;
        case -6: return SDL_SYSTEM_CURSOR_SIZENESW;
        case -7: return SDL_SYSTEM_CURSOR_SIZENS;
        case -8: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case -9: return SDL_SYSTEM_CURSOR_SIZEWE;
        case -11: return SDL_SYSTEM_CURSOR_WAIT;
        case -12:
        case -21: return SDL_SYSTEM_CURSOR_HAND;
        case -19: return SDL_SYSTEM_CURSOR_WAITARROW;
        case -22: return SDL_SYSTEM_CURSOR_SIZEALL;
        default:
            // The six constants from -18 to -13 share one cursor.
            if (constant <= -13 && constant >= -18) return SDL_SYSTEM_CURSOR_NO;
            return -2;
    }
}

}  // namespace

void Window_SetCursor(int cursor) {
    // Stored before the early returns, so Window_GetCursor reports the last constant even when it
    // names no cursor or video is not up.
    g_cursor = cursor;
    int system = SystemCursorOf(cursor);
    // Both negative results must be dealt with before the value indexes the cache. An unknown
    // constant leaves the shown cursor as it is.
    if (system == -2 || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (system == -1) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // A reference, so a newly created cursor lands in the cache itself.
    SDL_Cursor*& handle = g_systemCursors[system];
    if (!handle) handle = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(system));
    if (handle) SDL_SetCursor(handle);
    // Needed after a hidden cursor: SDL_SetCursor picks the shape but does not end the hiding.
    SDL_ShowCursor(SDL_ENABLE);
}

int Window_GetCursor() { return g_cursor; }

namespace {
int g_baseWidth = 640, g_baseHeight = 480;
}  // namespace

int Window_RememberedWidth = -1, Window_RememberedHeight = -1;
bool Window_UserSized = false;

int Window_GetBaseWidth() { return g_baseWidth; }
int Window_GetBaseHeight() { return g_baseHeight; }
void Window_SetBaseSize(int width, int height) {
    g_baseWidth = width;
    g_baseHeight = height;
}

// True once for each window set, then false until Window_SetGameWindow raises the flag again.
// Without a window it still uses up the flag and returns true.
bool Window_ShowFirstTime() {
    if (!g_firstShow) return false;
    if (g_gameWindow) {
        SDL_ShowWindow(g_gameWindow);
        // Showing the window can bring events from the window system; several rounds give them a
        // chance to arrive before the caller goes on. There is no wait between rounds.
        for (int i = 0; i < 10; ++i) Window_ProcessMessages();
    }
    g_firstShow = false;
    return true;
}
