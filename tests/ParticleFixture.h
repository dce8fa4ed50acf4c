// Empty particle tables around each test, the trace console captured, and
// helpers to make types and read particles.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Files/Base/Common.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Particle/Particle_Main.h"
#include "tests/CaptureConsole.h"

class ParticleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        Particle_Init();
    }
    void TearDown() override {
        Particle_Init();
        Random_SetSeed(0);
        g_TraceConsole = m_savedTrace;
    }
    // A type that does not move: it keeps whatever position it is given.
    static int StillType(int life = 100) {
        int t = ParticleType_Create();
        ParticleType_SetLife(t, life, life);
        return t;
    }
    // A type moving at a fixed speed and direction.
    static int MovingType(float speed, float direction, int life = 100) {
        int t = StillType(life);
        ParticleType_SetSpeed(t, speed, speed, 0, 0);
        ParticleType_SetDirection(t, direction, direction, 0, 0);
        return t;
    }
    static SParticle* Records(int ps) { return ParticleSystem_Get(ps)->particles; }
    static std::vector<SParticle> Live(int ps) {
        SParticleSystem* s = ParticleSystem_Get(ps);
        return std::vector<SParticle>(s->particles, s->particles + s->count);
    }

    CaptureConsole trace;

private:
    tagIConsole* m_savedTrace = nullptr;
};
