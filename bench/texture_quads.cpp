// Page-entry quads through GR_Texture_DrawExt_TPE: 20,000 a frame from one
// texture page, unrotated and rotated, on OpenGL (llvmpipe through SDL's
// offscreen driver) with the device made by the graphics start-up. Timed in
// this thread's CPU time: the writer calls, including opening each batch (a
// buffer found and locked); apart from them the draws, which the batcher would
// make itself when a buffer fills and which here are made between timed
// stretches (llvmpipe shades the vertices in this thread). The frame end and
// present are not timed.
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"

namespace {

constexpr int kQuads = 20000;
constexpr int kFrames = 40;
constexpr int W = 640, H = 480;

struct Result {
    double nsPerQuad;      // best frame
    double meanNsPerQuad;  // all frames after the first five
    double drawUs;         // per draw, mean
    double drawsPerFrame;
};

Result Frames(TexturePageEntry* entries, int entryCount, bool rotated) {
    const int perBatch = int(Graphics::g_MinBatchSize) / 6;
    double best = 1e30, sum = 0, drawNs = 0;
    int draws = 0, counted = 0;
    for (int f = 0; f < kFrames; ++f) {
        Start_Frame();
        int before = Graphics::g_BatchCount;
        double ns = 0, start = Bench_ThreadNs();
        for (int q = 0; q < kQuads; ++q) {
            if (q % perBatch == 0 && q) {
                double t = Bench_ThreadNs();
                ns += t - start;
                GraphicsFlush();
                start = Bench_ThreadNs();
                drawNs += start - t;
            }
            float angle = rotated ? 0.01f * float(q % 628) : 0.0f;
            GR_Texture_DrawExt_TPE(&entries[q % entryCount], 8, 8, float(q % 160) * 4, float(q / 160 % 120) * 4,
                                   1.0f, 1.0f, angle, 0xFFFFFF, 1.0f);
        }
        double t = Bench_ThreadNs();
        ns += t - start;
        GraphicsFlush();
        drawNs += Bench_ThreadNs() - t;
        draws += Graphics::g_BatchCount - before;
        End_Frame(false);
        best = ns < best ? ns : best;
        if (f >= 5) sum += ns, ++counted;
    }
    return {best / kQuads, sum / counted / kQuads, drawNs / draws / 1000.0, double(draws) / kFrames};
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
    // A 256 x 256 page cut into sixteen 16 x 16 entries.
    std::vector<uint32_t> page(256 * 256);
    for (size_t i = 0; i < page.size(); ++i) page[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    int t = GR_Texture_CreateFromData(256, 256, reinterpret_cast<const uint8_t*>(page.data()), 256 * 256 * 4);
    std::vector<TexturePageEntry> entries;
    for (int k = 0; k < 16; ++k)
        entries.push_back({int16_t(k * 16), int16_t(k / 4 * 16), 16, 16, 0, 0, 16, 16, 16, 16, int16_t(t)});

    int expected = (6 * kQuads + 16383) / 16384;
    for (bool rotated : {false, true}) {
        Result r = Frames(entries.data(), int(entries.size()), rotated);
        printf("llvmpipe  %-8s %5.1f ns/quad best frame, %5.1f ns/quad mean; %.1f draws/frame (expected %d), "
               "%.0f us per draw\n",
               rotated ? "rotated" : "upright", r.nsPerQuad, r.meanNsPerQuad, r.drawsPerFrame, expected, r.drawUs);
        Bench_Figure(std::string("texture_quads.llvmpipe.") + (rotated ? "rotated" : "upright") + ".quad", r.nsPerQuad,
                     "ns");
    }
    GR_Texture_FreeAll();
    GR_D3D_End();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
