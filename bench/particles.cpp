// Particle systems at game sizes: 10,000 and 50,000 live particles in one
// system, held by a streaming emitter, with gravity, colour and alpha over the
// life and one attractor; and exhaust, 80 small systems of sprite sparks.
// Measured in thread CPU time: the update per particle, the vertices written
// into the batch per particle, and the whole frame (update, vertices, the
// device's draw, frame end) on the recording device and on llvmpipe.
// Then, beside the floor (bench_gl_floor drawing the same 10,000 quads with
// plain OpenGL), for each video driver and render-thread setting in a process
// of its own: 10,000 particles of one type, normal and additive blending, three
// rounds of the floor and the engine interleaved, the best of each: the
// engine's CPU for the update and the vertices, and the whole frame (update,
// vertices, the draw, the frame's end and present) in wall time.
//   bench_particles [--record | --exhaust]: the recording device's figures
//   alone, or its exhaust figure alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "bench/BenchFloor.h"

namespace {

constexpr int kLife = 100;
bool g_ExhaustOnly = false;  // --exhaust: that figure alone
constexpr int kSteps = 60;

// A system whose emitter keeps `count` particles alive once it has run a life.
int MakeSystem(int count, bool additive = false) {
    Particle_Init();
    Random_SetSeed(1);
    int t = ParticleType_Create();
    ParticleType_SetShape(t, 1);
    ParticleType_SetBlend(t, additive);
    ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
    ParticleType_SetLife(t, kLife, kLife);
    ParticleType_SetSpeed(t, 1, 3, 0, 0);
    ParticleType_SetDirection(t, 0, 360, 0, 0);
    ParticleType_SetGravity(t, 0.05f, 270);
    ParticleType_SetColour2(t, 0x0080FF, 0xFF2000);
    ParticleType_SetAlpha2(t, 1, 0);
    int ps = ParticleSystem_Create();
    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 200, 440, 140, 340, PS_SHAPE_ELLIPSE, PS_DISTR_LINEAR);
    ParticleEmitter_Stream(ps, e, t, count / kLife);
    int a = ParticleAttractor_Create(ps);
    ParticleAttractor_SetPosition(ps, a, 320, 240);
    ParticleAttractor_SetForce(ps, a, 0.2f, 300, PS_FORCE_LINEAR, true);
    for (int i = 0; i < kLife; ++i) ParticleSystem_Update(ps);
    return ps;
}

struct Figures {
    double updateNs, drawNs, frameUs;
    int count;
};

Figures Measure(int count, RecordDevice* rec) {
    int ps = MakeSystem(count);
    Figures f{0, 0, 0, ParticleSystem_ParticleCount(ps)};
    double update = 0, draw = 0, frame = 0, particles = 0;
    // The first frames make the batch buffers (a buffer is reused 5 frames on): not timed.
    for (int step = -10; step < kSteps; ++step) {
        double start = Bench_ThreadNs();
        Graphics::BeginScene();
        double t0 = Bench_ThreadNs();
        ParticleSystem_Update(ps);
        double t1 = Bench_ThreadNs();
        int n = ParticleSystem_ParticleCount(ps);
        ParticleSystem_Draw(ps);
        double t2 = Bench_ThreadNs();
        GraphicsFlush();
        Graphics::EndScene();
        Graphics::Present();
        if (rec) rec->ClearLog();
        if (step < 0) continue;
        frame += Bench_ThreadNs() - start;
        update += t1 - t0;
        draw += t2 - t1;
        particles += n;
    }
    f.updateNs = update / particles;
    f.drawNs = draw / particles;
    f.frameUs = frame / kSteps / 1000;
    return f;
}

// Exhaust at a game's sizes: 80 small systems, one beside each jet, each
// streaming 3 sparks a step that live 30 to 60 steps, so about 5,800 are
// alive; a spark is a sprite's frame on a texture page, added on, turned
// along its direction, fading out. The systems are drawn as the room draws
// them (the ones of a depth together) into batch buffers of the engine's
// size, reused as a frame loop reuses them. Answers the vertices' and the
// update's time a particle.
struct ExhaustFigures {
    double drawNs, updateNs;
};
ExhaustFigures MeasureExhaust(RecordDevice* rec) {
    constexpr int kSystems = 80, kFrames = 600;
    Particle_Init();
    Random_SetSeed(5);
    std::vector<uint32_t> pixels(8 * 8, 0xFFFFFFFF);
    const int page = GR_Texture_CreateFromData(8, 8, reinterpret_cast<const uint8_t*>(pixels.data()),
                                               uint32_t(pixels.size() * 4));
    const int spark = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Get(spark);
    sprite->frameCount = 1;
    sprite->width = sprite->height = 8;
    sprite->xOrigin = sprite->yOrigin = 4;
    sprite->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*)));
    auto* entry = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
    *entry = {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
    sprite->entries[0] = entry;
    sprite->ownsEntries = true;
    sprite->ownEntryCount = 1;
    sprite->ComputeCullRadius();
    int systems[kSystems];
    for (int n = 0; n < kSystems; ++n) {
        const int t = ParticleType_Create();
        ParticleType_SetSprite(t, spark, false, false, false);
        ParticleType_SetBlend(t, true);
        ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
        ParticleType_SetAlpha2(t, 0.25f, 0);
        ParticleType_SetColour1(t, 0x40C0FF);
        ParticleType_SetLife(t, 30, 60);
        ParticleType_SetSpeed(t, 1, 2, 0, 0);
        ParticleType_SetDirection(t, 250, 290, 0, 0);
        ParticleType_SetSize(t, 0.5f, 1, 0, 0);
        systems[n] = ParticleSystem_Create();
        const float x = float(40 + (n % 10) * 60), y = float(40 + (n / 10) * 55);
        const int e = ParticleEmitter_Create(systems[n]);
        ParticleEmitter_SetRegion(systems[n], e, x - 2, x + 2, y - 2, y + 2, PS_SHAPE_ELLIPSE, PS_DISTR_LINEAR);
        ParticleEmitter_Stream(systems[n], e, t, 3);
    }
    const uint32_t savedSize = Graphics::g_MinBatchSize;
    Graphics::g_MinBatchSize = 16384;
    // The view the room draws: every spark is inside it.
    const DrawRectangle savedArea = g_CurrentDrawRect;
    g_CurrentDrawRect = {0, 0, 640, 480};
    // Each frame's time a particle; the median, as the machine may be shared.
    std::vector<double> perParticle, updatePerParticle;
    for (int step = -70; step < kFrames; ++step) {
        Graphics::BeginScene();
        const double u0 = Bench_ThreadNs();
        ParticleSystem_UpdateAll();
        const double u1 = Bench_ThreadNs();
        int n = 0;
        for (int ps : systems) n += ParticleSystem_ParticleCount(ps);
        const double t0 = Bench_ThreadNs();
        for (float depth = ParticleSystem_MaxDepth(); depth > -1e8f; depth = ParticleSystem_NextDepth(depth))
            ParticleSystem_DrawAtDepth(depth);
        const double t1 = Bench_ThreadNs();
        GraphicsFlush();
        Graphics::EndScene();
        Graphics::Present();
        if (rec) rec->ClearLog();
        if (step >= 0 && n > 0) {
            perParticle.push_back((t1 - t0) / n);
            updatePerParticle.push_back((u1 - u0) / n);
        }
    }
    Graphics::g_MinBatchSize = savedSize;
    g_CurrentDrawRect = savedArea;
    Graphics::FreeBatchBuffers();
    Particle_Init();
    Sprite_Init();
    GR_Texture_FreeAll();
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median(perParticle), median(updatePerParticle)};
}

bool Run(const char* name, SDL_Window* window) {
    if (!Bench_StartDevice(name, window)) return false;
    GR_Draw_Init();
    Particle_CreateTextures();
    // One batch holds every quad: the drawing measured is the writing of the
    // vertices, the device's draws come at the flush after it.
    Graphics::g_MinBatchSize = 6 * 60000;
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    // The recording device fills each discarded batch buffer whole, for its
    // own checks: not the engine's time (a real device renames the memory).
    if (rec) rec->FillDiscardedBuffers(false);
    for (int count : {10000, 50000}) {
        if (g_ExhaustOnly) break;
        Figures f = Measure(count, rec);
        printf("%-8s %6d particles: update %5.1f ns/particle, vertices %5.1f ns/particle, frame %7.1f us "
               "(%.2f ms update and vertices for 10,000)\n",
               name, f.count, f.updateNs, f.drawNs, f.frameUs, (f.updateNs + f.drawNs) * 10000 / 1e6);
        const std::string figure = std::string("particles.") + name + "." + std::to_string(count) + ".";
        Bench_Figure(figure + "update", f.updateNs, "ns");
        Bench_Figure(figure + "vertices", f.drawNs, "ns");
        Bench_Figure(figure + "frame", f.frameUs, "us");
    }
    const ExhaustFigures exhaust = MeasureExhaust(rec);
    printf("%-8s exhaust, 80 systems of sprite sparks: vertices %5.1f ns/particle, update %5.1f ns/particle "
           "(medians of frames)\n",
           name, exhaust.drawNs, exhaust.updateNs);
    Bench_Figure(std::string("particles.") + name + ".exhaust.vertices", exhaust.drawNs, "ns");
    Bench_Figure(std::string("particles.") + name + ".exhaust.update", exhaust.updateNs, "ns");
    Particle_Init();
    Particle_FreeTextures();
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    return true;
}

// This process's configuration against the floor.
bool RunBesideFloor() {
    constexpr int kCount = 10000, kFrames = 60;
    SDL_Window* window = Bench_DriverWindow(640, 480);
    if (!window || !Bench_StartDevice("llvmpipe", window)) return false;
    GR_Draw_Init();
    Particle_CreateTextures();
    Graphics::g_MinBatchSize = 6 * 60000;
    for (bool additive : {false, true}) {
        int ps = MakeSystem(kCount, additive);
        // The shape's 64 pixels at the type's mean size, 0.15; alpha fades from 1 to 0 over the life.
        // They live about the emitter's region, drawn toward the attractor at its centre.
        const FloorScene scene{ParticleSystem_ParticleCount(ps), 640, 480, 9.6f, 9.6f, 0.0f, additive, 0.5f,
                               "box:200:140:440:340"};
        double floor = 1e30, frame = 1e30, engine = 1e30;
        auto oneFrame = [ps](double* cpu) {
            Graphics::BeginScene();
            const double t0 = Bench_ThreadNs();
            ParticleSystem_Update(ps);
            ParticleSystem_Draw(ps);
            *cpu += Bench_ThreadNs() - t0;
            GraphicsFlush();
            Graphics::EndScene();
            Graphics::Present();
        };
        double unused = 0;
        for (int i = 0; i < 10; ++i) oneFrame(&unused);
        for (int round = 0; round < 3; ++round) {
            const double f = Bench_FloorMs(scene, kFrames);
            if (f < 0) return false;
            floor = std::min(floor, f);
            double cpu = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kFrames; ++i) oneFrame(&cpu);
            const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            frame = std::min(frame, wall / kFrames);
            engine = std::min(engine, cpu / kFrames / 1e6);
        }
        Bench_DumpFrame(additive ? "particles-additive" : "particles-normal");
        printf("particles %5d %-8s  %-9s %-10s  floor %7.3f ms  engine %7.3f ms  ratio %.2f  | update and vertices "
               "CPU %.3f ms  (load %.2f)\n",
               scene.quads, additive ? "additive" : "normal", Bench_DriverName(), Bench_ThreadName(), floor, frame,
               frame / floor, engine, Bench_LoadAverage());
        const std::string figure = "particles." + Bench_ConfigName() + "." + std::to_string(kCount) +
                                   (additive ? ".additive." : ".normal.");
        Bench_Figure(figure + "over_floor", frame / floor, "x");
        Bench_Figure(figure + "update_and_vertices", engine, "ms");
    }
    Particle_Init();
    Particle_FreeTextures();
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    Graphics::SetBuiltinImages(BuiltinImages_Table());
    bool one = false;
    int status = 0;
    if (argc > 1 && std::strcmp(argv[1], "--one") == 0) return RunBesideFloor() ? 0 : 1;
    // The recording device's figures alone: the engine's CPU without a driver's.
    g_ExhaustOnly = argc > 1 && std::strcmp(argv[1], "--exhaust") == 0;
    if (argc > 1 && (std::strcmp(argv[1], "--record") == 0 || g_ExhaustOnly)) {
        D3D9_SetFactory(Record_CreateDirect3D);
        const bool ran = Run("record", nullptr);
        D3D9_SetFactory(nullptr);
        return ran ? 0 : 1;
    }
    bool ok = Bench_OnRecordAndGL(Run);
    std::fflush(stdout);
    Bench_EachConfiguration(argc, argv, &one, &status);
    return ok && status == 0 ? 0 : 1;
}
