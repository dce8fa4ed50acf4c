// draw_sprite_ext through the built-in registry against F_DrawSpriteExt_Direct,
// the entry compiled code calls: 10,000 draws a frame of a page-entry sprite on
// OpenGL (llvmpipe through SDL's offscreen driver). Timed in this thread's CPU
// time over the calls only; the batches they fill are drawn between timed
// stretches. The goal: at most 30 ns more per call through the registry.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"

namespace {

constexpr int kCalls = 10000;
constexpr int kFrames = 40;
constexpr int W = 640, H = 480;

// Best frame's ns per call. draw(i) makes call i.
template <typename Draw>
double Frames(Draw draw) {
    const int perBatch = int(Graphics::g_MinBatchSize) / 6;
    double best = 1e30;
    for (int f = 0; f < kFrames; ++f) {
        const double ns = Bench_TimedFrame(kCalls, perBatch, draw);
        best = ns < best ? ns : best;
    }
    return best / kCalls;
}

}  // namespace

int main() {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    SDL_Window* window = Bench_OffscreenWindow(W, H);
    if (!window || !GR_D3D_Init(window, W, H, 0)) {
        fprintf(stderr, "no device\n");
        return 1;
    }
    g_CurrentDrawRect = {0, 0, W, H};
    InitGraphicFunctions();
    int id = -1;
    if (!Code_Function_Find("draw_sprite_ext", &id)) {
        fprintf(stderr, "draw_sprite_ext is not registered\n");
        return 1;
    }

    // A sprite of four 16 x 16 frames on one 256 x 256 page.
    std::vector<uint32_t> page(256 * 256, 0xFF8040C0u);
    const int t = GR_Texture_CreateFromData(256, 256, reinterpret_cast<const uint8_t*>(page.data()), 256 * 256 * 4);
    TexturePageEntry frames[4];
    Sprite_SetName(0, "bench");
    CSprite* sprite = Sprite_Get(0);
    sprite->frameCount = 4;
    sprite->cullRadius = 12;
    sprite->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(4 * sizeof(TexturePageEntry*)));
    for (int k = 0; k < 4; ++k) {
        frames[k] = {int16_t(k * 16), 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(t)};
        sprite->entries[k] = &frames[k];
    }
    CObjectInstance self(0, 0, 100001, -1, false);

    // The arguments compiled code would hand over: one array per call position.
    ScriptValue args[9];
    ScriptValue* pointers[9];
    const double values[9] = {0, 1, 0, 0, 1, 1, 30, 0xFFFFFF, 1};
    for (int a = 0; a < 9; ++a) {
        ScriptValue_InitReal(&args[a], values[a]);
        pointers[a] = &args[a];
    }
    ScriptValue result;
    ScriptValue_InitReal(&result, 0);

    auto viaRegistry = [&](int i) {
        args[2].real = double(i % 160 * 4);
        args[3].real = double(i / 160 % 120 * 4);
        Code_Function_Call(id, &self, &self, &result, 9, pointers);
    };
    auto direct = [&](int i) {
        F_DrawSpriteExt_Direct(&self, 0, 1, float(i % 160 * 4), float(i / 160 % 120 * 4), 1, 1, 30, 0xFFFFFF, 1);
    };
    // Rounds taken in turn, the best of each kept, so that a busy spell of the
    // machine does not land on one side only.
    double registry = 1e30, plain = 1e30;
    for (int round = 0; round < 5; ++round) {
        registry = std::min(registry, Frames(viaRegistry));
        plain = std::min(plain, Frames(direct));
    }
    printf("llvmpipe  draw_sprite_ext through the registry %6.1f ns/call, F_DrawSpriteExt_Direct %6.1f ns/call: "
           "%+.1f ns per call (goal: at most +30)\n",
           registry, plain, registry - plain);
    Bench_Figure("sprite_draw_builtin.over_direct", registry - plain, "ns");

    Sprite_Init();
    GR_Texture_FreeAll();
    GR_D3D_End();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
