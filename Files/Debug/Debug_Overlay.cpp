/*
 * Measures how long each frame takes, turns that into a frame rate, and draws both over the scene
 * on request. A frame start empties the bar list and opens a "Total" bar; code run during the
 * frame nests its own bars through push and pop; the frame end closes the total, updates the
 * figures, reads the mouse and then draws. Hidden tap sequences and the panel's buttons change the
 * shared flags that decide what is drawn. Text and quads are written in window pixels, so they
 * belong between DebugOverlay_BeginDraw and DebugOverlay_EndDraw, which swap the device state and
 * put it back.
 */
#include "Files/Debug/Debug_Overlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/IO_Main.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_IFF.h"

float fps_real = 0.0f;

namespace {
constexpr uint32_t TotalColourOfFrame = 0xFF000080u;
}

namespace {
// True from a frame start to the next frame end; the frame end uses it to notice that no start
// came.
bool g_started = false;
int64_t g_frameStart = 0;  // microseconds of the engine clock
DebugTimingBar g_bars[DEBUG_TIMING_BARS];
int g_barCount = 0;
// A stack of indices into g_bars. It cannot overflow, since an index goes on it only when a bar is
// recorded.
int g_openBars[DEBUG_TIMING_BARS];
int g_openCount = 0;
int g_openSkipped = 0;  // pushes past the limit, popped before recorded ones
Texture* g_fontTexture = nullptr;
}  // namespace

void DebugOverlay_PushTiming(uint32_t colour, const char* name) {
    // g_barCount does not fall within a frame, so once the table is full the later pushes are all
    // skipped too. They are the innermost ones, which is why the pop takes from g_openSkipped
    // first and still closes the right recorded bar.
    if (g_barCount == DEBUG_TIMING_BARS || g_openSkipped > 0) {
        ++g_openSkipped;
        return;
    }
    // The depth is the number of bars open before this one, so "Total" gets 0 and a bar pushed
    // directly inside it gets 1.
    g_bars[g_barCount] = {name, colour, Timing_GetTime(), -1, g_openCount};
    g_openBars[g_openCount++] = g_barCount++;
}

void DebugOverlay_PopTiming() {
    if (g_openSkipped > 0) {
        --g_openSkipped;
        return;
    }
    // A pop with nothing open is ignored, but one pop too many inside a frame closes "Total" early
    // and shortens the measured time.
    if (g_openCount > 0) g_bars[g_openBars[--g_openCount]].end = Timing_GetTime();
}

int DebugOverlay_TimingCount() { return g_barCount; }
// The pointer leads into the shared table, so what it shows is overwritten once the next frame
// records its bars.
const DebugTimingBar* DebugOverlay_TimingBar(int index) {
    return index >= 0 && index < g_barCount ? &g_bars[index] : nullptr;
}

namespace {
// Whether the texture is still one of the device's (the renderer may have freed
// every texture since, as a shutdown or a device loss does).
bool Alive(const Texture* texture) {
    // Compares addresses and never reads through the argument, so a pointer to a freed texture may
    // be passed.
    for (const Texture* t = g_TextureList; t; t = t->next)
        if (t == texture) return true;
    return false;
}
}  // namespace

void DebugOverlay_Init() {
    // A repeated call keeps a live texture; after the device's textures were freed it makes a new
    // one.
    if (!g_fontTexture || !Alive(g_fontTexture)) g_fontTexture = Graphics::CreateBuiltinTexture(15);
}
Texture* DebugOverlay_FontTexture() { return g_fontTexture && Alive(g_fontTexture) ? g_fontTexture : nullptr; }
void DebugOverlay_ForgetFontTexture() { g_fontTexture = nullptr; }
void DebugOverlay_FreeFontTexture() {
    if (g_fontTexture && Alive(g_fontTexture)) Graphics::FreeTexture(g_fontTexture);
    g_fontTexture = nullptr;
}

void DebugOverlay_FrameStart() {
    g_started = true;
    // Must come before the push below, so that "Total" lands in g_bars[0], where the frame end
    // looks for it.
    g_barCount = g_openCount = g_openSkipped = 0;
    g_frameStart = Timing_GetTime();
    Graphics::g_TextureSwitches = 0;
    Graphics::g_BatchCount = 0;
    DebugOverlay_PushTiming(TotalColourOfFrame, "Total");
}

namespace {

// Microseconds that fill the window's width. A quarter of it is about 16667, one frame at 60 per
// second.
constexpr float TargetFrameTime = 66666.664f;
constexpr int FiguresFrom = 100;
constexpr size_t TextLimit = 2048;
// The minimum starts at the largest int and the maximum at the smallest, so the first counted
// frame replaces both. DebugOverlay_ResetFigures repeats these values; keep the two alike.
DebugFrameFigures g_figures = {0, 2147483647, -2147483647 - 1, 30};

// Taps as x | y << 8 | tolerance << 16 on the 10 x 10 grid.
constexpr uint32_t Tap(uint32_t x, uint32_t y, uint32_t tolerance) { return x | y << 8 | tolerance << 16; }
// Column, row and tolerance of each tap, in order. Tap(3, 2, 1) accepts columns 2 to 4 and rows 1
// to 3.
const uint32_t OpeningTaps[] = {Tap(3, 2, 1), Tap(6, 4, 2), Tap(1, 8, 1), Tap(6, 4, 2),
                                Tap(7, 1, 1), Tap(6, 4, 2), Tap(2, 7, 1)};
const uint32_t ButtonTaps[] = {Tap(4, 6, 1), Tap(4, 6, 1), Tap(2, 3, 1), Tap(2, 3, 1),
                               Tap(7, 8, 1), Tap(7, 8, 1), Tap(3, 5, 1), Tap(3, 5, 1)};
// One position serves both sequences; MatchTap is given the sequence that applies.
int g_tapProgress = 0;

// Engine colour 0xAABBGGRR to the device's 0xAARRGGBB.
uint32_t DeviceColour(uint32_t colour) {
    // Alpha and green stay in place while red and blue change places: 0xFF000080 becomes
    // 0xFF800000.
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// At least 1, because the tap grid divides by it before a back buffer may exist.
int BaseWidth() { return Graphics::g_BackBufferWidth > 0 ? Graphics::g_BackBufferWidth : 1; }
int BaseHeight() { return Graphics::g_BackBufferHeight > 0 ? Graphics::g_BackBufferHeight : 1; }

bool MatchTap(const uint32_t* sequence, int length, int x, int y) {
    // Scales a pixel to a cell from 0 to 9: with a width of 800, x = 350 gives 4.375 and so column
    // 4.
    const int gx = static_cast<int>(static_cast<double>(x) / BaseWidth() * 10.0);
    const int gy = static_cast<int>(static_cast<double>(y) / BaseHeight() * 10.0);
    // The pixel itself is tested for being negative, since the cast truncates towards 0 and would
    // put x = -5 in column 0. A tap off the grid leaves the progress as it was.
    if (x < 0 || y < 0 || gx > 9 || gy > 9) return false;
    // Closing the panel keeps the progress, so 7 can be left over from the eight button taps,
    // which is past the end of the seven opening ones.
    if (g_tapProgress >= length) g_tapProgress = 0;
    const uint32_t tap = sequence[g_tapProgress];
    const int tx = static_cast<int>(tap & 0xFF), ty = static_cast<int>((tap >> 8) & 0xFF);
    const int tolerance = static_cast<int>((tap >> 16) & 0xFF);
    if (std::abs(gx - tx) <= tolerance && std::abs(gy - ty) <= tolerance) {
        if (++g_tapProgress == length) {
            g_tapProgress = 0;
            return true;
        }
        return false;
    }
    // A wrong tap starts the sequence over and is not itself tried as a first tap.
    g_tapProgress = 0;
    return false;
}

// Text longer than 2047 characters is cut off. The caller starts and ends the argument list.
std::string Formatted(const char* format, va_list args) {
    char text[TextLimit];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// The bars share one strip from y = 10 to 20 and are written in push order, so with the depth test
// off a nested bar covers part of its parent.
void DrawBars() {
    if (DebugPaused || g_barCount == 0) return;
    const float w = static_cast<float>(BaseWidth());
    auto* quads = reinterpret_cast<VertexPosColour*>(
        Graphics::AllocVerts(PRIM_TRIANGLELIST, nullptr, LAYOUT_POS_COLOUR, 6 * g_barCount));
    if (quads) {
        for (int i = 0; i < g_barCount; ++i) {
            const DebugTimingBar& bar = g_bars[i];
            // A bar still open is drawn up to the present moment and stays open in the table.
            const int64_t end = bar.end < 0 ? Timing_GetTime() : bar.end;
            // With a width of 1280, a bar from 16667 to 33333 microseconds after the frame start
            // runs from about x = 320 to 640. One that ends beyond 66667 goes past the right edge.
            const float x1 = static_cast<float>(bar.start - g_frameStart) / TargetFrameTime * w;
            const float x2 = static_cast<float>(end - g_frameStart) / TargetFrameTime * w;
            const uint32_t c = DeviceColour(bar.colour);
            VertexPosColour* q = quads + 6 * i;
            q[0] = {x1, 10, 0.5f, c};
            q[1] = {x2, 10, 0.5f, c};
            q[2] = {x2, 20, 0.5f, c};
            q[3] = {x2, 20, 0.5f, c};
            q[4] = {x1, 20, 0.5f, c};
            q[5] = {x1, 10, 0.5f, c};
        }
    }
    auto* lines =
        reinterpret_cast<VertexPosColour*>(Graphics::AllocVerts(PRIM_LINELIST, nullptr, LAYOUT_POS_COLOUR, 10));
    if (!lines) return;
    // Five marks, a quarter of the width apart, give the bars a scale of about 16.7 ms per step.
    // Whole-number division can leave the last mark just short of the edge: 1366 gives 341 and a
    // last mark at 1364.
    const int quarter = BaseWidth() / 4;
    for (int i = 0; i < 5; ++i) {
        const float x = static_cast<float>(quarter * i);
        lines[2 * i] = {x, 8, 0.4f, 0xFFFFFFFFu};
        lines[2 * i + 1] = {x, 20, 0.4f, 0xFFFFFFFFu};
    }
}

// A constant that is not found or is not a real gives 0; a fraction is dropped, so 2.9 gives 2.
int ConstantOrZero(const char* name) {
    const ScriptValue* value = Code_Constant_FindNoCase(name);
    return value && ScriptValue_Kind(*value) == VALUE_REAL ? static_cast<int>(value->real) : 0;
}

void DrawPanel() {
    const int w = BaseWidth();
    auto* strip =
        reinterpret_cast<VertexPosColour*>(Graphics::AllocVerts(PRIM_TRIANGLESTRIP, nullptr, LAYOUT_POS_COLOUR, 4));
    if (strip) {
        const float fw = static_cast<float>(w);
        // Written in the device's colour order already, so DeviceColour is not applied: black at
        // alpha 0xC0, about three quarters opaque.
        strip[0] = {0, 0, 0, 0xC0000000u};
        strip[1] = {fw, 0, 0, 0xC0000000u};
        strip[2] = {0, 100, 0, 0xC0000000u};
        strip[3] = {fw, 100, 0, 0xC0000000u};
    }
    DebugOverlay_PrintCentred(40, w, 0xFFFFFFFFu, "Zarn Games Runner v%d.%d(%d)[%s]%c", 1, 2, 0, "r0", ' ');
    const char* game = IFFWad_General().displayName;
    if (game)
        DebugOverlay_PrintCentred(54, w, 0xFFFFFFFFu, "Game : %s v%d.%d", game, ConstantOrZero("VersionMajor"),
                                  ConstantOrZero("VersionMinor"));
    // HandleInput tests fixed rectangles for this label and for the FPS one below; move the text
    // and its rectangle together.
    DebugOverlay_Print(static_cast<float>(w - 80), 80, 0xFFFFFFFFu, "CLOSE");
    if (g_DebugOverlayFlags & OVERLAY_FPS_BUTTON)
        DebugOverlay_Print(10, 10, 0xFFFFFFFFu, (g_DebugOverlayFlags & OVERLAY_FPS) ? "FPS : ON" : "FPS : OFF");
}

// Each release has one use: while the panel is open it goes to the panel, otherwise to the opening
// taps.
void HandleInput() {
    if (!IO_ButtonReleased(1, 0)) return;
    const int x = Window_MouseGetX(), y = Window_MouseGetY(), w = BaseWidth();
    if (g_DebugOverlayFlags & OVERLAY_PANEL) {
        if (x > w - 80 && x < w - 16 && y >= 81 && y <= 95) {
            // OVERLAY_FPS is left alone, so a frame rate switched on here stays visible after the
            // panel closes. The button has to be tapped out again next time.
            g_DebugOverlayFlags &= ~(OVERLAY_PANEL | OVERLAY_FPS_BUTTON);
            return;
        }
        // Once the button is shown its tap sequence is no longer matched.
        if (g_DebugOverlayFlags & OVERLAY_FPS_BUTTON) {
            if (x >= 11 && x <= 73 && y >= 11 && y <= 25) g_DebugOverlayFlags ^= OVERLAY_FPS;
            return;
        }
        if (MatchTap(ButtonTaps, 8, x, y)) g_DebugOverlayFlags |= OVERLAY_FPS_BUTTON;
        return;
    }
    DebugOverlay_Tap(x, y);
}

}  // namespace

bool DebugOverlay_Tap(int x, int y) {
    // Returns before matching, so a call while the panel is open cannot disturb the progress of
    // the button sequence.
    if (g_DebugOverlayFlags & OVERLAY_PANEL) return false;
    if (!MatchTap(OpeningTaps, 7, x, y)) return false;
    g_DebugOverlayFlags |= OVERLAY_PANEL;
    return true;
}

int DebugOverlay_TapProgress() { return g_tapProgress; }

DebugFrameFigures DebugOverlay_Figures() { return g_figures; }
void DebugOverlay_ResetFigures() {
    g_figures = {0, 2147483647, -2147483647 - 1, 30};
    g_tapProgress = 0;
}

void DebugOverlay_PrintFPSSummary() {
    const char* dashes = "---------------------------------------------------------------\n";
    g_TraceConsole->Output("%s", dashes);
    g_TraceConsole->Output("minFPS, maxFPS, avgFPS\n");
    // After a run of 101 frames or fewer these are still the starting values.
    g_TraceConsole->Output("%d, %d, %d\n", g_figures.minimum, g_figures.maximum, g_figures.average);
    g_TraceConsole->Output("%s", dashes);
}

float DebugOverlay_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                            int count) {
    if (!text) return 0;
    // The count is an upper limit: a terminator ends the text sooner, and a count of 0 or less
    // draws nothing.
    int length = static_cast<int>(strnlen(text, count > 0 ? static_cast<size_t>(count) : 0));
    const float startX = std::trunc(x);
    float pen = startX;
    y = std::trunc(y);
    // Reserves six vertices for each character, the most the text can need. If that fails the loop
    // still runs, so the returned advance is the same.
    auto* verts = length > 0 ? reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(
                                   PRIM_TRIANGLELIST, DebugOverlay_FontTexture(), LAYOUT_POS_COLOUR_TEX, 6 * length))
                             : nullptr;
    const uint32_t c = DeviceColour(colour);
    int used = 0;
    for (int i = 0; i < length; ++i) {
        // Without the cast, codes from 128 up would be negative where char is signed and would
        // fail the range test.
        const int code = static_cast<uint8_t>(text[i]);
        if (code == '\t') {
            // Tab stops are counted from the window's left edge, not from the start of the text. A
            // pen at 50 moves to 64, and one already at 64 stays there, so a second tab in a row
            // adds nothing.
            pen = std::floor((pen + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        if (code < DEBUG_FONT_FIRST || code > DEBUG_FONT_LAST) continue;
        // An entry holds the glyph's left, top, width and height in texels of a 256 x 128 image;
        // the width is also the advance.
        const uint8_t* glyph = BuiltinImage_DebugFontRectangles[code - DEBUG_FONT_FIRST];
        const float gw = glyph[2] * xScale, gh = glyph[3] * yScale;
        // A space moves the pen but uses no quad, so quads are counted by used and not by i.
        if (code != ' ' && verts) {
            const float u1 = glyph[0] / 256.0f, u2 = (glyph[0] + glyph[2]) / 256.0f;
            const float v1 = glyph[1] / 128.0f, v2 = (glyph[1] + glyph[3]) / 128.0f;
            VertexPosColourTex* q = verts + 6 * used++;
            q[0] = {pen, y, 0.7f, c, u1, v1};
            q[1] = {pen + gw, y, 0.7f, c, u2, v1};
            q[2] = {pen + gw, y + gh, 0.7f, c, u2, v2};
            q[3] = {pen + gw, y + gh, 0.7f, c, u2, v2};
            q[4] = {pen, y + gh, 0.7f, c, u1, v2};
            q[5] = {pen, y, 0.7f, c, u1, v1};
        }
        pen += gw;
    }
    // The quads fill the front of the block and the unused tail goes back: "a b" reserves 18
    // vertices, fills 12 and returns 6.
    if (verts && used < length) Graphics::ReturnVerts(6 * (length - used));
    return pen - startX;
}

int DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    return static_cast<int>(DebugOverlay_DrawText(x, y, 1, 1, colour, text.c_str(), static_cast<int>(text.size())));
}

// Draws the text four times in the outline colour, shifted left, right, up and down, and then once
// in its own colour. That one must come last to lie on top. The 2 added to the result allows for
// the outline.
int DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    const int n = static_cast<int>(text.size());
    DebugOverlay_DrawText(x - 1, y, 1, 1, outline, text.c_str(), n);
    DebugOverlay_DrawText(x + 1, y, 1, 1, outline, text.c_str(), n);
    DebugOverlay_DrawText(x, y - 1, 1, 1, outline, text.c_str(), n);
    DebugOverlay_DrawText(x, y + 2, 1, 1, outline, text.c_str(), n);
    return static_cast<int>(DebugOverlay_DrawText(x, y, 1, 1, colour, text.c_str(), n)) + 2;
}

int DebugOverlay_PrintCentred(float y, int width, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    int sum = 0;
    // Adds up the advances before drawing, skipping the same codes that DebugOverlay_DrawText
    // skips; a change to one needs the other.
    for (unsigned char ch : text)
        if (ch >= DEBUG_FONT_FIRST && ch <= DEBUG_FONT_LAST) sum += BuiltinImage_DebugFontRectangles[ch - DEBUG_FONT_FIRST][2];
    // With a width of 800, text 100 or 101 pixels wide starts at 350. Text wider than the given
    // width starts left of 0.
    const float x = static_cast<float>((width + 1 - sum) / 2);
    return static_cast<int>(DebugOverlay_DrawText(x, y, 1, 1, colour, text.c_str(), static_cast<int>(text.size())));
}

void DebugOverlay_FrameEnd() {
    // Without a frame start the bars and counts of an earlier frame would be used, so the frame is
    // begun here and measures almost nothing but the last present.
    if (!g_started) DebugOverlay_FrameStart();
    // Closes "Total" when the frame's pushes and pops balanced. If a bar was left open, that one
    // is closed instead, "Total" keeps its end of -1, and the next line falls back on the clock.
    DebugOverlay_PopTiming();
    const int64_t total = g_barCount > 0 && g_bars[0].end >= 0 ? g_bars[0].end - g_bars[0].start : Timing_GetTime() - g_frameStart;
    int64_t frameTime = g_PresentTime + total;
    // A frame faster than the clock's microsecond counts as one: no division by 0.
    if (frameTime < 1) frameTime = 1;
    // A frame of 16700 microseconds gives 59.88; fps_real keeps the fraction while the figures and
    // the display use 59.
    const float f = 1000000.0f / static_cast<float>(frameTime);
    const int r = static_cast<int>(f);
    // Tested before the count goes up, so the first frame to pass has seen 101 others. Start-up
    // frames stay out of the figures.
    if (g_figures.framesSeen > FiguresFrom) {
        if (r < g_figures.minimum) g_figures.minimum = r;
        if (r > g_figures.maximum) g_figures.maximum = r;
        // Each frame weighs as much as all those before it together: from 30, two frames at 60
        // give 45 and then 52. It follows recent frames and is not the mean of the run.
        g_figures.average = (r + g_figures.average) / 2;
    }
    ++g_figures.framesSeen;
    // Runs before the flags are tested, so a tap or button takes effect in this frame's drawing.
    HandleInput();
    fps_real = f;
    if (g_DebugOverlayFlags & (OVERLAY_PANEL | OVERLAY_FPS)) {
        DebugOverlay_BeginDraw();
        if (g_DebugOverlayFlags & OVERLAY_FPS) {
            DrawBars();
            DebugOverlay_PrintOutlined(0, 0, 0xFF000000u, 0xFFFFFFFFu, "%dfps\t\t(%d)(%d)", r, Graphics::g_TextureSwitches,
                                       Graphics::g_BatchCount);
        }
        // Drawn after the bars and the frame rate, so the panel's dark strip lies over them.
        if (g_DebugOverlayFlags & OVERLAY_PANEL) DrawPanel();
        DebugOverlay_EndDraw();
    }
    g_started = false;
}

namespace {

// There is one slot and no stack: a second DebugOverlay_BeginDraw before the matching end would
// overwrite the scene's state with the overlay's. The world matrix and alpha blending are not
// remembered.
struct SavedState {
    uint32_t cull;
    bool zTest, lighting, fog;
    D3DMATRIX view, projection;
} g_saved;

// Render-state slots of the device layer.
constexpr int SLOT_ZENABLE = 1, SLOT_CULL = 8, SLOT_ALPHABLEND = 12, SLOT_FOG = 13, SLOT_LIGHTING = 21;

}  // namespace

void DebugOverlay_BeginDraw() {
    // What the scene has queued must be drawn before the states change under it.
    GraphicsFlush();
    g_saved.cull = Graphics::g_CullMode;
    g_saved.zTest = Graphics::g_ZTestOn;
    g_saved.lighting = Graphics::g_LightingOn;
    g_saved.fog = Graphics::g_FogOn;
    Graphics::GetMatrix(Graphics::MATRIX_VIEW, &g_saved.view);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &g_saved.projection);

    const int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
    D3DMATRIX projection;
    // The negative height turns the y axis over, so y grows downwards as in window pixels.
    Matrix_OrthoLH(&projection, static_cast<float>(w), static_cast<float>(-h), 1.0f, 32000.0f);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, projection);
    D3DMATRIX view = D3DMatrixIdentity();
    // Moves the origin from the centre to the top left corner. For 800 x 600 the shift is about
    // -400 and -300, which puts pixel (0, 0) at -1 across and +1 up in clip space.
    view.m[3][0] = static_cast<float>(-(w / 2)) - 1.0f / static_cast<float>(w);
    view.m[3][1] = static_cast<float>(-(h / 2)) + 1.0f / static_cast<float>(h);
    // Puts the overlay's depths of 0 to 0.7 midway between the near plane at 1 and the far plane
    // at 32000, so they are not clipped.
    view.m[3][2] = 16000.0f;
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, D3DMatrixIdentity());

    Graphics::SetRenderState(SLOT_CULL, 0);
    Graphics::SetRenderState(SLOT_ZENABLE, 0);
    Graphics::SetRenderState(SLOT_LIGHTING, 0);
    Graphics::SetRenderState(SLOT_FOG, 0);
    // Needed for colours with partial alpha, such as the panel's strip, to let the scene show
    // through.
    Graphics::SetRenderState(SLOT_ALPHABLEND, 1);
    // The overlay's font texture is bound by the overlay's own text drawing;
    // nothing here draws text.
}

void DebugOverlay_EndDraw() {
    // The overlay's queued vertices must be drawn while its own states and matrices still hold.
    // Call this after DebugOverlay_BeginDraw, as the values put back below come from there.
    GraphicsFlush();
    Graphics::SetRenderState(SLOT_ALPHABLEND, 1);
    Graphics::SetRenderState(SLOT_CULL, g_saved.cull);
    Graphics::SetRenderState(SLOT_ZENABLE, g_saved.zTest ? 1 : 0);
    Graphics::SetRenderState(SLOT_LIGHTING, g_saved.lighting ? 1 : 0);
    Graphics::SetRenderState(SLOT_FOG, g_saved.fog ? 1 : 0);
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, g_saved.view);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, g_saved.projection);
    g_RenderStates.ResetAll();
}
