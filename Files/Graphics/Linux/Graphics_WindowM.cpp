#include "Files/Graphics/Graphics_Window.h"

#include <SDL.h>

#include <algorithm>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Runner/Runner_IFF.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/Window/Window.h"

void Window_Create(int width, int height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_TraceConsole->Output("Window: no video: %s\n", SDL_GetError());
        return;
    }
    int screenWidth = Display_GetWidth(), screenHeight = Display_GetHeight();
    int clientWidth = screenWidth > 0 ? std::min(width, screenWidth) : width;
    int clientHeight = screenHeight > 0 ? std::min(height, screenHeight) : height;
    clientWidth = std::max(clientWidth, 1);
    clientHeight = std::max(clientHeight, 1);

    // The popup style is a borderless window; the overlapped one can be sized.
    uint32_t style = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (WindowOptionFlags & WINDOW_OPTION_FULLSCREEN) style |= SDL_WINDOW_BORDERLESS;
    else if (WindowOptionFlags & WINDOW_OPTION_RESIZABLE) style |= SDL_WINDOW_RESIZABLE;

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
    if (Window_GetGameWindow() == window) Window_SetGameWindow(nullptr);
    SDL_DestroyWindow(window);
}
