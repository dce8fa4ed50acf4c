// Water particles settling in a closed static box: 10,000 and then 40,000 of
// them (the box four times as wide, the same depth), radius 0.25 m at 60 steps
// a second under gravity 10. Timed: the world's update (the library step and
// the particle sub-steps) over 240 frames after 60 of pouring, three runs
// each, and the data export of every particle with all five items. Thread CPU
// time.
#include <box2d/box2d.h>

#include <algorithm>
#include <cstdio>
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

Run Settle(int count) {
    CPhysicsWorld world(0.1f, 60);
    CParticleSystem* system = world.Particles();
    system->SetRadius(kRadius);
    // 50 metres of width per 10,000 particles, walls a metre thick.
    const float width = 50.0f * float(count) / 10000.0f, height = 30.0f;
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
    // A block 0.9 diameters apart from wall to wall, from the top.
    const float spacing = 0.9f * 2 * kRadius;
    const int columns = int((width - spacing) / spacing);
    for (int i = 0; i < count; ++i) {
        SParticleDef def;
        def.position.Set(spacing * float(1 + i % columns), spacing * float(1 + i / columns));
        system->CreateParticle(def);
    }
    for (int frame = 0; frame < kPour; ++frame) world.Update(60, false);
    const double start = Bench_ThreadNs();
    for (int frame = 0; frame < kTimed; ++frame) world.Update(60, false);
    const double ns = Bench_ThreadNs() - start;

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
    const int counts[] = {10000, 40000};
    std::vector<double> step[2], exportCost[2];
    int iterations = 0;
    {
        CParticleSystem probe;
        probe.SetRadius(kRadius);
        iterations = probe.Iterations(1.0f / 60.0f, b2Vec2(0, 10));
    }
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 2; ++k) {
            const Run r = Settle(counts[k]);
            step[k].push_back(r.msPerStep);
            exportCost[k].push_back(r.exportNsPerParticle);
            std::printf("round %d: %d particles (%d left): %.3f ms a step, export %.1f ns a particle\n", round + 1,
                        counts[k], r.count, r.msPerStep, r.exportNsPerParticle);
        }
    }
    auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("%d sub-steps a step; 10,000 particles: %.3f-%.3f ms a step (goal under 5); 40,000: %.3f-%.3f ms "
                "(best %.2f times 10,000's best, goal under 4.5); export %.1f-%.1f ns a particle (all five items); "
                "load average %.2f\n",
                iterations, lo(step[0]), hi(step[0]), lo(step[1]), hi(step[1]), lo(step[1]) / lo(step[0]),
                lo(exportCost[0]), hi(exportCost[1]), LoadAverage());
    Bench_Figure("physics_particles.10000.step", lo(step[0]), "ms");
    Bench_Figure("physics_particles.40000.over_10000", lo(step[1]) / lo(step[0]), "x");
    return 0;
}
