/*
 * Creates the game's SDL window and serves requests to move, size, raise and query it, along with
 * the mouse position. Window_Create makes the window hidden and registers it with
 * Window_SetGameWindow; the services that act on the window fetch it from there and do nothing
 * when it is null. Size and full screen changes go to Graphics instead, and
 * Run_DeviceResetRequested is set so that the device follows. Positions passed in and out are
 * those of the outer frame, while SDL works with the client area, so border sizes are added or
 * subtracted on the way.
 */
#include "Files/Graphics/Graphics_Window.h"

#include <SDL.h>

#include <algorithm>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/Window/Window.h"

void Window_Create(int width, int height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_TraceConsole->Output("Window: no video: %s\n", SDL_GetError());
        return;
    }
    int screenWidth = Display_GetWidth(), screenHeight = Display_GetHeight();
    // Limits the window to the screen only if the screen size is known: 2560 asked for on a 1920
    // screen gives 1920. The lower bound of 1 below keeps a zero or negative size from reaching
    // SDL.
    int clientWidth = screenWidth > 0 ? std::min(width, screenWidth) : width;
    int clientHeight = screenHeight > 0 ? std::min(height, screenHeight) : height;
    clientWidth = std::max(clientWidth, 1);
    clientHeight = std::max(clientHeight, 1);

    // The popup style is a borderless window; the overlapped one can be sized.
    uint32_t style = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (WindowOptionFlags & WINDOW_OPTION_FULLSCREEN) style |= SDL_WINDOW_BORDERLESS;
    else if (WindowOptionFlags & WINDOW_OPTION_RESIZABLE) style |= SDL_WINDOW_RESIZABLE;

    // The base size is the one asked for, before limiting; the client size set further down is the
    // limited one.
    Window_SetBaseSize(width, height);
    // SDL sizes the frame itself: the outer size is the client size until shown.
    g_TraceConsole->Output("AdjustWindowRectEx\n");
    g_TraceConsole->Output("RegisterClassEx\n");
    g_TraceConsole->Output("CreateWindowEx\n");
    // The device's GL context must fit the window it presents into.
    D3D9GL_SetWindowAttributes();
    SDL_Window* window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                          clientWidth, clientHeight, style | SDL_WINDOW_OPENGL);
    // A driver without GL still gets its window: a device that needs none can use it.
    if (!window)
        window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                  clientWidth, clientHeight, style);
    if (!window) {
        g_TraceConsole->Output("CreateWindowEx failed: %s\n", SDL_GetError());
        return;
    }
    Window_SetGameWindow(window);
    Window_SetClientSize(clientWidth, clientHeight);
    Window_SetCaption(g_IFFWad.general.caption);
    SDL_SetWindowTitle(window, Window_GetCaption());
    Window_SetCursor((WindowOptionFlags & WINDOW_OPTION_SHOWCURSOR) ? 0 : -1);
}

void Window_Destroy(SDL_Window* window) {
    if (!window) return;
    // Unregistered before it is destroyed, so that no service picks up a dangling pointer.
    if (Window_GetGameWindow() == window) Window_SetGameWindow(nullptr);
    SDL_DestroyWindow(window);
}

// ---- Services ---------------------------------------------------------------

namespace {
uint32_t g_windowColour = 0xFF000000u;
}  // namespace

void Window_SetFullscreen(bool on) {
    // Leaving early avoids a needless device reset and keeps the remembered size from being
    // overwritten by a full screen one.
    if (on == Graphics::IsFullscreen()) return;
    if (on) {
        Window_RememberedWidth = Graphics::g_BackBufferWidth;
        Window_RememberedHeight = Graphics::g_BackBufferHeight;
    }
    Graphics::SetFullscreen(on);
    Run_DeviceResetRequested = 1;
}

bool Window_GetFullscreen() { return Graphics::IsFullscreen(); }

void Window_SetSize(int width, int height) {
    if (Graphics::IsFullscreen()) return;
    Graphics::RequestClientSize(width, height);
    // A request for the current size needs no device reset.
    if (width != Window_GetWidth() || height != Window_GetHeight()) Run_DeviceResetRequested = 1;
}

void Window_SetPosition(int x, int y) {
    SDL_Window* window = Window_GetGameWindow();
    if (!window) return;
    int top = 0, left = 0;
    SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr);
    // SDL places the client area, so the border is added: x = 100 with a left border of 8 puts the
    // client area at 108 and the frame at 100.
    SDL_SetWindowPosition(window, x + left, y + top);
}

void Window_Center() {
    SDL_Window* window = Window_GetGameWindow();
    if (!window) return;
    int w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
    const DesktopMode d = Display_DesktopMode();
    // Centres the whole frame. With a desktop 1920 wide, a client width of 800 and side borders of
    // 1, the frame goes to (1920 - 802) / 2 = 559 and Window_SetPosition moves the client area to
    // 560.
    Window_SetPosition((d.width - (w + left + right)) / 2, (d.height - (h + top + bottom)) / 2);
}

int Window_GetX() {
    SDL_Window* window = Window_GetGameWindow();
    if (!window) return 0;
    int x = 0, left = 0;
    SDL_GetWindowPosition(window, &x, nullptr);
    SDL_GetWindowBordersSize(window, nullptr, &left, nullptr, nullptr);
    // The reverse of Window_SetPosition, so a position read here can be passed back unchanged.
    return x - left;
}

int Window_GetY() {
    SDL_Window* window = Window_GetGameWindow();
    if (!window) return 0;
    int y = 0, top = 0;
    SDL_GetWindowPosition(window, nullptr, &y);
    SDL_GetWindowBordersSize(window, &top, nullptr, nullptr, nullptr);
    return y - top;
}

void Window_SetRectangle(int x, int y, int width, int height) {
    Window_SetPosition(x, y);
    Window_SetSize(width, height);
    Window_UserSized = true;
}

void Window_MouseSet(int x, int y) {
    SDL_Window* window = Window_GetGameWindow();
    if (SharedDisplayFlags[1] && window) SDL_WarpMouseInWindow(window, x, y);
}

// Stored fully opaque whatever the top byte was; Window_GetColour strips that byte again.
void Window_SetColour(uint32_t colour) { g_windowColour = (colour & 0xFFFFFFu) | 0xFF000000u; }
uint32_t Window_GetColour() { return g_windowColour & 0xFFFFFFu; }

int Window_MouseGetX() { return g_Input.mouse[0].x; }
int Window_MouseGetY() { return g_Input.mouse[0].y; }

namespace {
// Turns the window mouse position into one relative to the application surface, then into view
// coordinates. The outputs are zeroed first so that they hold a value even if the mapping writes
// none.
void ViewMouse(int view, int* x, int* y) {
    int left, top, right, bottom;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    *x = *y = 0;
    Window_MapToView(view, g_Input.mouse[0].x - left, g_Input.mouse[0].y - top, x, y);
}
}  // namespace

int Window_ViewMouseGetX(int view) {
    int x, y;
    ViewMouse(view, &x, &y);
    return x;
}

int Window_ViewMouseGetY(int view) {
    int x, y;
    ViewMouse(view, &x, &y);
    return y;
}

void Window_BringToFront() {
    SDL_Window* window = Window_GetGameWindow();
    if (!window) return;
    // The window is created hidden, and SDL raises only a shown window, so showing comes first.
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
}
