// 3-D drawing on both devices: a frame of 100,000 d3d_vertex_normal_texture
// calls in one triangle list (the engine's time per vertex, through the
// built-in's call entry, through the call a C++ game's events make, and the
// writer alone; the draw of what a stretch wrote is left out of its timing,
// but a batch buffer that fills inside a stretch is drawn there, as it would
// be in a game), and 500 draws a frame of a model recorded once (a 64-step
// ellipsoid): the CPU time of each draw after the first (the device's draw
// calls included) and the device draws each makes. Thread CPU time: the
// machine may be shared.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Function/Function_D3D.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_3DPrimitive.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Model.h"
#include "bench/BenchCall.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "gamecode/GameCode.h"

namespace {

constexpr int kVertices = 100000;
constexpr int kPerStretch = 9990;  // whole pieces of the 999-vertex list
constexpr int kModelDraws = 500;
constexpr int kFrames = 5;

int Id(const char* name) {
    int id = -1;
    Code_Function_Find(name, &id);
    return id;
}

enum class VertexPath { Builtin, GameCode, Writer };

// Nanoseconds per vertex, the best of the frames: through the built-in's call
// entry (Code_Function_Call), through the call a C++ game's events make (the
// game-code layer's, with its link record), or the writer the built-in calls.
double VertexFrame(VertexPath path) {
    const int vertex = Id("d3d_vertex_normal_texture"), begin = Id("d3d_primitive_begin"),
              end = Id("d3d_primitive_end");
    const FunctionLinkRecord link{"d3d_vertex_normal_texture", vertex};
    double best = 1e30;
    for (int f = 0; f < kFrames; ++f) {
        Start_Frame();
        double ns = 0;
        for (int k = 0; k < kVertices; k += kPerStretch) {
            BenchCall(begin, nullptr, {PRIM_TRIANGLELIST});
            double start = Bench_ThreadNs();
            int last = std::min(kVertices, k + kPerStretch);
            for (int i = k; i < last; ++i) {
                double x = double(i % 640), y = double((i / 640) % 480);
                if (path == VertexPath::Writer)
                    GR_3D_VertexNormalTexture(float(x), float(y), 0, 0, 0, -1, 0.5f, 0.5f);
                else if (path == VertexPath::GameCode)
                    gamecode::Call(link, x, y, 0.0, 0.0, 0.0, -1.0, 0.5, 0.5);
                else
                    BenchCall(vertex, nullptr, {x, y, 0, 0, 0, -1, 0.5, 0.5});
            }
            BenchCall(end, nullptr, {});
            ns += Bench_ThreadNs() - start;
            // The device's draw of what was written is not the writers' time.
            GraphicsFlush();
        }
        End_Frame(false);
        best = std::min(best, ns / kVertices);
    }
    return best;
}

struct ModelResult {
    double firstUs, laterUs, drawsPerModel;
};

ModelResult ModelFrames() {
    const int draw = Id("d3d_model_draw");
    int model = D3DModel_Create();
    CD3DModel* m = D3DModel_Get(model);
    m->AddCommand(MODEL_ELLIPSOID, {-8, -8, -8, 8, 8, 8, 1, 1, 0});
    m->commands.back().values[8].i = 64;
    ModelResult r{0, 1e30, 0};
    GR_3D_SetMode(true);
    // A thread-time read is a system call of a microsecond or more on a
    // virtual machine: the later draws are timed as one stretch a frame.
    for (int f = 0; f < kFrames; ++f) {
        Start_Frame();
        int i = 0;
        if (f == 0) {
            double t = Bench_ThreadNs();
            BenchCall(draw, nullptr, {double(model), 0, 0, 0, -1});
            r.firstUs = (Bench_ThreadNs() - t) / 1000.0;
            i = 1;
        }
        const int before = Graphics::g_BatchCount, timed = kModelDraws - i;
        double start = Bench_ThreadNs();
        for (; i < kModelDraws; ++i)
            BenchCall(draw, nullptr, {double(model), double(i % 40) * 16, double(i / 40) * 36, 0, -1});
        r.laterUs = std::min(r.laterUs, (Bench_ThreadNs() - start) / 1000.0 / timed);
        r.drawsPerModel = double(Graphics::g_BatchCount - before) / timed;
        End_Frame(false);
        RecordDevice* rec = Record_Device(Graphics::g_pDevice);
        if (rec) rec->ClearLog();
    }
    GR_3D_SetMode(false);
    D3DModel_FreeAll();
    return r;
}

bool Run(const char* name, SDL_Window* window) {
    if (!Bench_StartDevice(name, window)) return false;
    GR_Draw_Init();
    GR_Draw_SetAlpha(1.0f);
    // Untimed frames first: a frame's batch buffers are taken again only four
    // frames on, so the first frames each make new ones (on llvmpipe the
    // device's buffer made and first filled), which whichever pair of figures
    // came first paid in every one of its frames, as a game pays it in its
    // first frames alone.
    VertexFrame(VertexPath::Writer);
    double perVertex = VertexFrame(VertexPath::Builtin), gameCode = VertexFrame(VertexPath::GameCode),
           writer = VertexFrame(VertexPath::Writer);
    ModelResult model = ModelFrames();
    printf("%-9s d3d_vertex_normal_texture: %6.1f ns/vertex through the built-in, %.1f ns through a game's call, "
           "%.1f ns in the writer alone (engine side, best of %d frames of %d)\n",
           name, perVertex, gameCode, writer, kFrames, kVertices);
    printf("%-9s 64-step ellipsoid model: first draw (recording) %.0f us, later draws %.2f us each (device's draw "
           "calls included), %.2f device draws each (%d draws a frame)\n",
           name, model.firstUs, model.laterUs, model.drawsPerModel, kModelDraws);
    Bench_Figure(std::string("d3d_models.") + name + ".vertex_normal_texture", perVertex, "ns");
    Bench_Figure(std::string("d3d_models.") + name + ".vertex_normal_texture_gamecode", gameCode, "ns");
    Bench_Figure(std::string("d3d_models.") + name + ".later_model_draw", model.laterUs, "us");
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    return true;
}

}  // namespace

int main() {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    InitD3DFunctions();
    return Bench_OnRecordAndGL(Run) ? 0 : 1;
}
