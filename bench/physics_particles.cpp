// Particles settling in a closed static box at 60 steps a second under
// gravity 10, radius 0.25 m: 10,000 water particles, then 40,000 (the box
// four times as wide, the same depth), then 10,000 of which a quarter each
// are spring, elastic and tensile groups (the rest water). Before any timing
// each scene is checked to be what it says: the count, every particle inside
// the box, the flags of each quarter and their pairs and triads. Timed: the
// world's update (the library step and the particle sub-steps) over 240
// frames after 60 of pouring, three runs each, and the data export of every
// particle with all five items. Thread CPU time.
#include <box2d/box2d.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"

namespace {

constexpr float kRadius = 0.25f;
constexpr int kPour = 60, kTimed = 240;

struct Run {
    double msPerStep;
    double exportNsPerParticle;
    int count;
};

[[noreturn]] void Fail(const char* scene, const char* what) {
    std::fprintf(stderr, "%s: the scene is not what it says: %s\n", scene, what);
    std::exit(1);
}

// mixed: four groups side by side, water, spring, elastic and tensile.
Run Settle(int count, bool mixed) {
    const char* scene = mixed ? "mixed" : count > 10000 ? "water 40,000" : "water 10,000";
    CPhysicsWorld world(0.1f, 60);
    CParticleSystem* system = world.Particles();
    system->SetRadius(kRadius);
    // 50 metres of width per 10,000 particles, 45 of height (the block
    // poured from the top is 41 tall), walls a metre thick.
    const float width = 50.0f * float(count) / 10000.0f, height = 45.0f;
    b2BodyDef ground;
    b2Body* box = world.World()->CreateBody(&ground);
    b2PolygonShape wall;
    wall.SetAsBox(width / 2 + 1, 0.5f, b2Vec2(width / 2, height + 0.5f), 0);
    box->CreateFixture(&wall, 0);
    wall.SetAsBox(width / 2 + 1, 0.5f, b2Vec2(width / 2, -0.5f), 0);
    box->CreateFixture(&wall, 0);
    wall.SetAsBox(0.5f, height / 2 + 1, b2Vec2(-0.5f, height / 2), 0);
    box->CreateFixture(&wall, 0);
    wall.SetAsBox(0.5f, height / 2 + 1, b2Vec2(width + 0.5f, height / 2), 0);
    box->CreateFixture(&wall, 0);
    const uint32_t kinds[4] = {PARTICLE_WATER, PARTICLE_SPRING, PARTICLE_ELASTIC, PARTICLE_TENSILE};
    if (!mixed) {
        // A block 0.9 diameters apart from wall to wall, from the top.
        const float spacing = 0.9f * 2 * kRadius;
        const int columns = int((width - spacing) / spacing);
        for (int i = 0; i < count; ++i) {
            SParticleDef def;
            def.position.Set(spacing * float(1 + i % columns), spacing * float(1 + i / columns));
            system->CreateParticle(def);
        }
    } else {
        // Four blocks of 25 x 100 particles on the lattice, one in each
        // quarter of the box (a box centred on the lattice holds an odd
        // number of rows, so the tall one is moved by half a spacing).
        const float stride = PARTICLE_STRIDE * 2 * kRadius;
        for (int k = 0; k < 4; ++k) {
            b2PolygonShape shape;
            shape.SetAsBox(12.25f * stride, 49.75f * stride, b2Vec2(0, 0.5f * stride), 0);
            SParticleGroupDef def;
            def.flags = kinds[k];
            def.shape = &shape;
            def.position.Set(width * float(2 * k + 1) / 8, 20.5f);
            system->CreateParticleGroup(def);
        }
    }
    if (system->GetCount() != count) Fail(scene, "the count");
    for (int frame = 0; frame < kPour; ++frame) world.Update(60, false);

    // What is timed: the particles, all in the box, of the kinds it says.
    if (system->GetCount() != count) Fail(scene, "particles went");
    for (int i = 0; i < count; ++i) {
        const b2Vec2 p = system->Positions()[i];
        if (!(p.x > 0 && p.x < width && p.y > 0 && p.y < height)) Fail(scene, "a particle outside the box");
    }
    if (mixed) {
        int of[4] = {};
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 4; ++k) of[k] += system->Flags()[i] == kinds[k];
        for (int k = 0; k < 4; ++k)
            if (of[k] != count / 4) Fail(scene, "not a quarter of each kind");
        if (system->Pairs().size() < size_t(count / 4) || system->Triads().size() < size_t(count / 4))
            Fail(scene, "too few springs or triads");
    }
    const double start = Bench_ThreadNs();
    for (int frame = 0; frame < kTimed; ++frame) world.Update(60, false);
    const double ns = Bench_ThreadNs() - start;
    if (system->GetCount() != count) Fail(scene, "particles went while timed");

    Buffer_Standard buffer(28 * system->GetCount() + 64, eBuffer_Grow, 1);
    const int rounds = 20;
    const double exportStart = Bench_ThreadNs();
    for (int r = 0; r < rounds; ++r) world.WriteParticleData(&buffer, 0, system->GetCount(), 31);
    const double exportNs = Bench_ThreadNs() - exportStart;
    return Run{ns / 1e6 / kTimed, exportNs / rounds / system->GetCount(), system->GetCount()};
}

double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

}  // namespace

int main() {
    const int counts[] = {10000, 40000, 10000};
    const bool mixedScene[] = {false, false, true};
    std::vector<double> step[3], exportCost[3];
    int iterations = 0;
    {
        CParticleSystem probe;
        probe.SetRadius(kRadius);
        iterations = probe.Iterations(1.0f / 60.0f, b2Vec2(0, 10));
    }
    const double loadBefore = LoadAverage();
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 3; ++k) {
            const Run r = Settle(counts[k], mixedScene[k]);
            step[k].push_back(r.msPerStep);
            exportCost[k].push_back(r.exportNsPerParticle);
            std::printf("round %d: %d %s particles: %.3f ms a step, export %.1f ns a particle\n", round + 1, counts[k],
                        mixedScene[k] ? "mixed" : "water", r.msPerStep, r.exportNsPerParticle);
        }
    }
    auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("%d sub-steps a step; 10,000 water: %.3f-%.3f ms a step (goal under 5); 40,000: %.3f-%.3f ms "
                "(best %.2f times 10,000's best, goal under 4.5); 10,000 a quarter each spring, elastic, tensile: "
                "%.3f-%.3f ms (goal under 7); export %.1f-%.1f ns a particle (all five items); load average %.2f "
                "before, %.2f after\n",
                iterations, lo(step[0]), hi(step[0]), lo(step[1]), hi(step[1]), lo(step[1]) / lo(step[0]), lo(step[2]),
                hi(step[2]), lo(exportCost[0]), hi(exportCost[1]), loadBefore, LoadAverage());
    Bench_Figure("physics_particles.10000.step", lo(step[0]), "ms");
    Bench_Figure("physics_particles.40000.over_10000", lo(step[1]) / lo(step[0]), "x");
    Bench_Figure("physics_particles.10000_mixed.step", lo(step[2]), "ms");
    return 0;
}
