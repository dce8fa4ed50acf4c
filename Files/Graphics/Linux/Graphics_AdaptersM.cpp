// Adapters from the device layer and display modes on SDL's display API. X
// cannot change the desktop's mode: a mode that SDL lists becomes the game
// window's full-screen mode instead.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

AdapterRecord* g_Adapters = nullptr;
int g_AdapterCount = 0;

namespace {

// Stands in when no display mode can be read, so that callers still get a size above zero.
constexpr DesktopMode kUnreadableDesktop = {0, 0, 640, 480, 8, 60};

int FormatBits(D3DFORMAT format) { return format == D3DFMT_R5G6B5 ? 16 : D3DFormatBytes(format) * 8; }

// X visuals of 24 bits hold 32-bit pixels.
int SDLBits(const SDL_DisplayMode& m) {
    int bits = int(SDL_BITSPERPIXEL(m.format));
    return bits == 24 ? 32 : bits;
}
// SDL gives 0 for an unspecified rate. It counts as 60 here, so a request for 60 Hz also matches
// such a mode.
int SDLRefresh(const SDL_DisplayMode& m) { return m.refresh_rate > 0 ? m.refresh_rate : 60; }

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Appends to record.modes, which the caller must have sized for both formats. Modes that fail to
// read or are not 16 or 32 bits are skipped, so modeCount can end below the allocated number. The
// counter belongs to the caller and runs on from one format to the next.
void AddModes(IDirect3D9* d3d, uint32_t adapter, D3DFORMAT format, AdapterRecord& record, int* number) {
    uint32_t count = d3d->GetAdapterModeCount(adapter, format);
    for (uint32_t i = 0; i < count; ++i) {
        D3DDISPLAYMODE m;
        if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &m))) continue;
        int bits = FormatBits(m.Format);
        if (bits != 16 && bits != 32) continue;
        DisplayModeEntry& e = record.modes[record.modeCount++];
        e.width = int16_t(m.Width);
        e.height = int16_t(m.Height);
        e.bitsPerPixel = uint8_t(bits);
        // The field holds one byte, so higher rates are stored as 255.
        e.refreshRate = uint8_t(m.RefreshRate > 255 ? 255 : m.RefreshRate);
        e.number = int16_t((*number)++);
        e.adapter = int32_t(adapter);
    }
}

DisplayModeEntry DesktopEntry() {
    DesktopMode d = Display_DesktopMode();
    DisplayModeEntry e{};
    e.width = int16_t(d.width);
    e.height = int16_t(d.height);
    e.bitsPerPixel = uint8_t(d.bitsPerPixel);
    e.refreshRate = uint8_t(d.refreshRate);
    // Listed modes are numbered from 0; -1 marks an entry made from the desktop mode.
    e.number = -1;
    e.adapter = g_AdapterCount > 0 ? g_Adapters[0].ordinal : 0;
    return e;
}

// The listed SDL mode matching the request, fields of 0 or less taken from the
// current mode.
bool FindSDLMode(int width, int height, int frequency, int depth, SDL_DisplayMode* out) {
    if (!VideoUp()) return false;
    SDL_DisplayMode current;
    if (SDL_GetCurrentDisplayMode(0, &current) != 0) return false;
    // Display_SetFrequency(75) on a current mode of 1920x1080 at 32 bits thus looks for 1920x1080,
    // 32 bits, 75 Hz. All four values must then match exactly.
    if (width <= 0) width = current.w;
    if (height <= 0) height = current.h;
    if (frequency <= 0) frequency = SDLRefresh(current);
    if (depth <= 0) depth = SDLBits(current);
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        if (m.w == width && m.h == height && SDLRefresh(m) == frequency && SDLBits(m) == depth) {
            *out = m;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace Graphics {

void FreeAdapters() {
    // The mode lists hang off the records, so they are freed before the record array.
    for (int i = 0; i < g_AdapterCount; ++i) MemMgr_Free(g_Adapters[i].modes);
    MemMgr_Free(g_Adapters);
    g_Adapters = nullptr;
    g_AdapterCount = 0;
}

// Rebuilds the records from nothing in two passes: the first reads each adapter, the second links
// secondary heads to their masters, which needs the complete array. Skipped adapters leave no gap,
// so an array index can differ from the adapter's ordinal.
void EnumerateAdapters() {
    FreeAdapters();
    if (!g_pD3D) return;
    uint32_t count = g_pD3D->GetAdapterCount();
    if (count == 0) return;
    g_Adapters = static_cast<AdapterRecord*>(MemMgr_Alloc(sizeof(AdapterRecord) * count));
    int kept = 0;
    for (uint32_t a = 0; a < count; ++a) {
        AdapterRecord& r = g_Adapters[kept];
        // An adapter that is skipped leaves its partly filled record to the next one, so the
        // record is cleared on every round.
        memset(&r, 0, sizeof r);
        if (FAILED(g_pD3D->GetDeviceCaps(a, D3DDEVTYPE_HAL, &r.caps)) || r.caps.DeviceType != D3DDEVTYPE_HAL) continue;
        D3DADAPTER_IDENTIFIER9 id;
        if (SUCCEEDED(g_pD3D->GetAdapterIdentifier(a, 0, &id))) {
            snprintf(r.description, sizeof r.description, "%.511s", id.Description);
            snprintf(r.deviceName, sizeof r.deviceName, "%.31s", id.DeviceName);
            // Stops one short of the array's end, where the zero from memset ends the string.
            for (size_t i = 0; i < sizeof r.deviceNameWide / sizeof(char16_t) - 1 && r.deviceName[i]; ++i)
                r.deviceNameWide[i] = char16_t(uint8_t(r.deviceName[i]));
        }
        D3DDISPLAYMODE m;
        if (SUCCEEDED(g_pD3D->GetAdapterDisplayMode(a, &m)) && m.Width && m.Height) {
            SDL_Rect bounds{0, 0, 0, 0};
            if (VideoUp()) SDL_GetDisplayBounds(int(a), &bounds);
            r.desktop = {bounds.x, bounds.y, int(m.Width), int(m.Height), FormatBits(m.Format), int(m.RefreshRate)};
        } else {
            r.desktop = kUnreadableDesktop;
        }
        r.ordinal = int(a);
        // The sum over both formats is the upper bound of what the two AddModes calls store.
        uint32_t modes = g_pD3D->GetAdapterModeCount(a, D3DFMT_X8R8G8B8) + g_pD3D->GetAdapterModeCount(a, D3DFMT_R5G6B5);
        if (modes) r.modes = static_cast<DisplayModeEntry*>(MemMgr_Alloc(sizeof(DisplayModeEntry) * modes));
        int number = 0;
        if (modes) {
            AddModes(g_pD3D, a, D3DFMT_X8R8G8B8, r, &number);
            AddModes(g_pD3D, a, D3DFMT_R5G6B5, r, &number);
        }
        if (r.desktop.width < r.desktop.height) r.flags |= ADAPTER_PORTRAIT;
        // Direct3D 9 reports a group size of 0 for the subordinate heads of a multi-head card; the
        // master reports the real number.
        if (r.caps.NumberOfAdaptersInGroup == 0) {
            r.flags |= ADAPTER_SECONDARY_HEAD;
            r.masterOrdinal = int(r.caps.MasterAdapterOrdinal);
        }
        ++kept;
    }
    g_AdapterCount = kept;
    for (int i = 0; i < kept; ++i) {
        AdapterRecord& r = g_Adapters[i];
        if (!(r.flags & ADAPTER_SECONDARY_HEAD)) continue;
        for (int j = 0; j < kept; ++j) {
            if (g_Adapters[j].ordinal != r.masterOrdinal || j == i) continue;
            r.master = &g_Adapters[j];
            // The head joins at the end of the master's chain, which keeps the chain in adapter
            // order.
            AdapterRecord* last = &g_Adapters[j];
            while (last->head) last = last->head;
            last->head = &r;
            break;
        }
    }
}

}  // namespace Graphics

// Adapter 0 answers from its record, which Display_SetAll overwrites with the mode it chose; the
// device layer is asked only while there are no records.
DesktopMode Display_DesktopMode() {
    if (g_AdapterCount > 0) return g_Adapters[0].desktop;
    D3DDISPLAYMODE m;
    if (Graphics::g_pD3D && SUCCEEDED(Graphics::g_pD3D->GetAdapterDisplayMode(0, &m)) && m.Width && m.Height)
        return {0, 0, int(m.Width), int(m.Height), FormatBits(m.Format), int(m.RefreshRate)};
    return kUnreadableDesktop;
}

// Looks on adapter 0 for a mode that covers the request, then for the nearest area, and falls back
// to the desktop entry for an empty list or a size of 0 or less.
DisplayModeEntry Display_FindMode(int width, int height) {
    if (g_AdapterCount <= 0 || g_Adapters[0].modeCount <= 0 || width <= 0 || height <= 0) return DesktopEntry();
    const AdapterRecord& r = g_Adapters[0];
    const DisplayModeEntry* chosen = nullptr;
    int bestHeight = 999999999, bestWidth = 999999999;
    for (int i = 0; i < r.modeCount; ++i) {
        const DisplayModeEntry& m = r.modes[i];
        int dh = m.height - height, dw = m.width - width;
        // A later mode wins only when it is closer in both directions. For 1000x700, 1024x768 (24
        // and 68 over) replaces 1280x1024. Among equal sizes the first listed stays, and 32-bit
        // modes are listed first.
        if (dh >= 0 && dh < bestHeight && dw >= 0 && dw < bestWidth) {
            chosen = &m;
            bestHeight = dh;
            bestWidth = dw;
        }
    }
    if (chosen) return *chosen;
    // Nothing covers the request, so the relative area decides. For 4000x3000, 2560x1440 scores
    // about 0.69 and 1920x1080 about 0.83, and the lower score wins.
    double best = 99999999.0;
    double area = double(width) * double(height);
    for (int i = 0; i < r.modeCount; ++i) {
        const DisplayModeEntry& m = r.modes[i];
        double ratio = std::fabs(1.0 - double(m.width) * double(m.height) / area);
        if (ratio < best) {
            best = ratio;
            chosen = &m;
        } else if (ratio == best && chosen && m.bitsPerPixel == 32 &&
                   (chosen->bitsPerPixel != 32 || std::abs(60 - chosen->refreshRate) > std::abs(60 - m.refreshRate))) {
            // On equal area a 32-bit mode displaces one of another depth, or a 32-bit one whose
            // rate is further from 60 Hz.
            chosen = &m;
        }
    }
    return chosen ? *chosen : DesktopEntry();
}

int Display_GetWidth() {
    SDL_DisplayMode m;
    // SDL's desktop mode is unaffected by the size Display_SetAll writes into adapter 0's record;
    // only the fallback below sees that size.
    if (VideoUp() && SDL_GetDesktopDisplayMode(0, &m) == 0) return m.w;
    return Display_DesktopMode().width;
}

int Display_GetHeight() {
    SDL_DisplayMode m;
    if (VideoUp() && SDL_GetDesktopDisplayMode(0, &m) == 0) return m.h;
    return Display_DesktopMode().height;
}

int Display_GetFrequency() {
    SDL_DisplayMode m;
    // Callers get -1 when SDL's video is not running or the mode cannot be read.
    if (!VideoUp() || SDL_GetCurrentDisplayMode(0, &m) != 0) return -1;
    return SDLRefresh(m);
}

int Display_GetColourDepth() {
    SDL_DisplayMode m;
    if (!VideoUp() || SDL_GetCurrentDisplayMode(0, &m) != 0) return -1;
    return SDLBits(m);
}

bool Display_TestAll(int width, int height, int frequency, int depth) {
    SDL_DisplayMode m;
    return FindSDLMode(width, height, frequency, depth, &m);
}

bool Display_SetAll(int width, int height, int frequency, int depth) {
    SDL_DisplayMode m;
    if (!FindSDLMode(width, height, frequency, depth, &m)) return false;
    SDL_Window* window = Window_GetGameWindow();
    // The window has to accept the mode before the record changes, so a refusal leaves the record
    // as it was. Without a window the record alone is updated.
    if (window && SDL_SetWindowDisplayMode(window, &m) != 0) return false;
    // The full-screen size the next reset takes.
    if (g_AdapterCount > 0) {
        DesktopMode& d = g_Adapters[0].desktop;
        d.width = m.w, d.height = m.h, d.bitsPerPixel = SDLBits(m), d.refreshRate = SDLRefresh(m);
    }
    return true;
}

// Zeros mean "as in the current mode", so each of these three setters changes one property and
// keeps the others.
bool Display_SetSize(int width, int height) { return Display_SetAll(width, height, 0, 0); }
bool Display_SetFrequency(int frequency) { return Display_SetAll(0, 0, frequency, 0); }
bool Display_SetColourDepth(int depth) { return Display_SetAll(0, 0, 0, depth); }

namespace {

// The cursor's screen position: a playback's comes from the recording, frame
// by frame, as the game's other input does; a live run asks the system.
void CursorOnScreen(int* x, int* y) {
    *x = *y = 0;
    if (IO_PlayingBack) {
        *x = g_Input.cursorScreenX;
        *y = g_Input.cursorScreenY;
    } else if (VideoUp()) {
        SDL_GetGlobalMouseState(x, y);
    }
}

}  // namespace

int Display_MouseGetX() {
    int x, y;
    CursorOnScreen(&x, &y);
    return x;
}

int Display_MouseGetY() {
    int x, y;
    CursorOnScreen(&x, &y);
    return y;
}

void Display_MouseSet(int x, int y) {
    // Flag 1 starts as set; while it is 0 the pointer is left where it is.
    if (SharedDisplayFlags[1] && VideoUp()) SDL_WarpMouseGlobal(x, y);
}
