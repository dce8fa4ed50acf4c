// The vertex batcher's hot path: 20,000 quads a frame from one texture through
// Graphics::AllocVerts, on the recording device and on OpenGL (llvmpipe through
// SDL's offscreen driver). The timed part is allocation and vertex writes; the
// batch flushes, which the batcher would make itself when a buffer is full, are
// made here between timed stretches so that the device's drawing is left out.
// Also: the same quads alternating between two textures (every quad a batch of
// its own), timed whole, draws included.
#include <cstdio>
#include <string>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"

namespace {

constexpr int kQuads = 20000;
constexpr int kFrames = 30;

void WriteQuad(VertexPosColourTex* v, float x, float y) {
    v[0] = {x, y, 0, 0xFFFFFFFF, 0, 0};
    v[1] = {x + 4, y, 0, 0xFFFFFFFF, 1, 0};
    v[2] = {x, y + 4, 0, 0xFFFFFFFF, 0, 1};
    v[3] = {x + 4, y, 0, 0xFFFFFFFF, 1, 0};
    v[4] = {x + 4, y + 4, 0, 0xFFFFFFFF, 1, 1};
    v[5] = {x, y + 4, 0, 0xFFFFFFFF, 0, 1};
}

struct Result {
    double nsPerQuad;
    double drawsPerFrame;
    int buffersAfterFrame5;
};

Result OneTexture(Texture* tex, RecordDevice* rec, double* openNs) {
    const int perBatch = int(Graphics::g_MinBatchSize) / 6;
    double ns = 0, open = 0;
    int draws = 0, buffersAtFrame5 = 0, opened = 0;
    for (int f = 0; f < kFrames; ++f) {
        Graphics::BeginScene();
        int before = Graphics::g_BatchCount;
        int inBatch = 0;
        double start = 0;
        for (int q = 0; q < kQuads; ++q) {
            if (inBatch == perBatch || q == 0) {
                // The flush, and the first quad of the next batch (which finds
                // and locks a buffer), are timed apart.
                if (q) ns += Bench_ThreadNs() - start;
                GraphicsFlush();
                double t = Bench_ThreadNs();
                auto* v = reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(PRIM_TRIANGLELIST, tex, 24, 6));
                WriteQuad(v, float(q % 160) * 4, float(q / 160 % 120) * 4);
                open += Bench_ThreadNs() - t;
                ++opened;
                inBatch = 1;
                start = Bench_ThreadNs();
                continue;
            }
            auto* v = reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(PRIM_TRIANGLELIST, tex, 24, 6));
            WriteQuad(v, float(q % 160) * 4, float(q / 160 % 120) * 4);
            ++inBatch;
        }
        ns += Bench_ThreadNs() - start;
        Graphics::EndScene();
        draws += Graphics::g_BatchCount - before;
        if (f == 4) buffersAtFrame5 = Graphics::g_BatchBufferCount;
        if (rec) rec->ClearLog();
    }
    *openNs = open / opened;
    return {ns / (double(kFrames) * kQuads - opened), double(draws) / kFrames,
            Graphics::g_BatchBufferCount - buffersAtFrame5};
}

Result TwoTextures(Texture* a, Texture* b, RecordDevice* rec) {
    const int frames = 5;
    int draws = 0;
    double start = Bench_ThreadNs();
    for (int f = 0; f < frames; ++f) {
        Graphics::BeginScene();
        int before = Graphics::g_BatchCount;
        for (int q = 0; q < kQuads; ++q) {
            auto* v = reinterpret_cast<VertexPosColourTex*>(
                Graphics::AllocVerts(PRIM_TRIANGLELIST, (q & 1) ? b : a, 24, 6));
            WriteQuad(v, float(q % 160) * 4, float(q / 160 % 120) * 4);
        }
        Graphics::EndScene();
        draws += Graphics::g_BatchCount - before;
        if (rec) rec->ClearLog();
    }
    double ns = Bench_ThreadNs() - start;
    return {ns / (double(frames) * kQuads), double(draws) / frames, 0};
}

bool g_onlyOneTexture = false;  // "one" on the command line: the first measure alone

bool Run(const char* name, SDL_Window* window) {
    if (!Bench_StartDevice(name, window)) return false;
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    Texture* a = Graphics::CreateTextureFromRGBA(white, 2, 2, nullptr);
    Texture* b = Graphics::CreateTextureFromRGBA(white, 2, 2, nullptr);
    double openNs = 0;
    Result one = OneTexture(a, rec, &openNs);
    Result two = g_onlyOneTexture ? Result{0, 0, 0} : TwoTextures(a, b, rec);
    int expected = (6 * kQuads + 16383) / 16384;
    printf("%-9s one texture: %6.1f ns/quad (allocation and writes), %.1f us per batch opened (buffer found "
           "and locked), %.1f draws/frame (expected %d), %d buffers made after frame 5 (%d in all)\n",
           name, one.nsPerQuad, openNs / 1000.0, one.drawsPerFrame, expected, one.buffersAfterFrame5,
           Graphics::g_BatchBufferCount);
    const std::string figure = std::string("graphics_batch.") + name + ".";
    Bench_Figure(figure + "one_texture.quad", one.nsPerQuad, "ns");
    Bench_Figure(figure + "one_texture.batch_opened", openNs / 1000.0, "us");
    printf("%-9s two textures alternating: %8.1f ns/quad with the draws, %.0f draws/frame\n", name, two.nsPerQuad,
           two.drawsPerFrame);
    if (!g_onlyOneTexture) Bench_Figure(figure + "two_textures.quad", two.nsPerQuad, "ns");
    Graphics::FreeTexture(a);
    Graphics::FreeTexture(b);
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    g_onlyOneTexture = argc > 1 && std::string(argv[1]) == "one";
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    return Bench_OnRecordAndGL(Run) ? 0 : 1;
}
