// Built-ins called through their real forms: for plain real arguments each
// form gives the number its row's function leaves in the result, to the bit,
// draws the same random numbers and leaves the same state behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Particle/Particle_Main.h"
#include "tests/BuiltinCall.h"
#include "tests/DSFixture.h"
#include "tests/ParticleFixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Angles on and around the turns, halves on both sides of rounding, the ends
// of the 32-bit range, reals a float cannot hold, and the special values.
const double Edges[] = {0.0,         -0.0,     1.0,          -1.0,          0.5,   -0.5,  1.5,    2.5,
                        0.49999997,  90.0,     180.0,        270.0,         359.99, 360.0, -360.0, 720.5,
                        -540.25,     1e-12,    1e9,          -1e9,          2147483647.5, -2147483648.5,
                        1e20,        3.5e38,   1e300,        kNaN,          kInf,  -kInf, 0.1,    100001.0};
constexpr int EdgeCount = static_cast<int>(sizeof Edges / sizeof Edges[0]);

uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Argument lists for a row: every edge alone in each place, then mixes drawn
// from the edges by a fixed sequence.
std::vector<std::vector<double>> ArgumentLists(int argc) {
    std::vector<std::vector<double>> lists;
    if (argc == 0) return {{}};
    for (int place = 0; place < argc; ++place)
        for (int e = 0; e < EdgeCount; ++e) {
            std::vector<double> list(static_cast<size_t>(argc), 2.0);
            list[static_cast<size_t>(place)] = Edges[e];
            lists.push_back(list);
        }
    uint32_t state = 12345;
    for (int k = 0; k < 200; ++k) {
        std::vector<double> list;
        for (int i = 0; i < argc; ++i) {
            state = state * 1103515245u + 12345u;
            list.push_back(Edges[(state >> 16) % EdgeCount]);
        }
        lists.push_back(list);
    }
    return lists;
}

// What one call left: the result's kind and bits, the next random number
// drawn after it, and the error it raised.
struct Outcome {
    uint32_t kind;
    uint64_t bits;
    uint32_t nextRandom;
    std::string error;
};

Outcome ByRow(int id, const std::vector<double>& args) {
    BuiltinResult result;
    Code_Error_Reset();
    CallBuiltinReals(&result, id, nullptr, nullptr, args);
    return {result.v.kind, Bits(result.v.real), Random_Next(), g_ErrorLast ? g_ErrorLast : ""};
}

Outcome ByRealForm(int id, const std::vector<double>& args) {
    const RealBuiltinForm* form = Function_RealFormOf(id, static_cast<int>(args.size()));
    EXPECT_NE(form, nullptr);
    if (!form) return {};
    Code_Error_Reset();
    const double r = form->real(nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return {VALUE_REAL, Bits(r), Random_Next(), g_ErrorLast ? g_ErrorLast : ""};
}

std::string Shown(const std::vector<double>& args) {
    std::string s = "(";
    for (double a : args) s += std::to_string(a) + " ";
    return s + ")";
}

class MathRealForms : public DSFixture {
protected:
    void SetUp() override {
        DSFixture::SetUp();
        Code_Function_Free();
        InitMathFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        Random_SetSeed(0);
        DSFixture::TearDown();
    }
};

TEST_F(MathRealForms, EveryFormGivesItsRowsResultAndDrawsTheSameRandomNumbers) {
    int forms = 0;
    for (int id = 0; id < Code_Function_Count(); ++id) {
        const BuiltinFunctionEntry* row = Code_Function_Get(id);
        ASSERT_NE(row, nullptr);
        // A fixed count, or a few counts for the rows that take any.
        std::vector<int> counts;
        if (row->argumentCount >= 0)
            counts = {row->argumentCount};
        else
            counts = {0, 1, 2, 3, 5};
        bool any = false;
        for (int argc : counts) {
            if (!Function_RealFormOf(id, argc)) continue;
            any = true;
            for (const std::vector<double>& args : ArgumentLists(argc)) {
                Random_SetSeed(77);
                const Outcome row_ = ByRow(id, args);
                Random_SetSeed(77);
                const Outcome form = ByRealForm(id, args);
                ASSERT_EQ(form.kind, row_.kind) << row->name << Shown(args);
                ASSERT_EQ(form.bits, row_.bits) << row->name << Shown(args);
                ASSERT_EQ(form.nextRandom, row_.nextRandom) << row->name << Shown(args);
                ASSERT_EQ(form.error, row_.error) << row->name << Shown(args);
            }
        }
        forms += any;
    }
    // The rows of numbers alone: random, rounding, powers, trigonometry, extremes, points, angles.
    EXPECT_GE(forms, 40);
    for (const char* name : {"random_range", "irandom", "sign", "min", "max", "choose", "point_distance",
                             "point_direction", "angle_difference", "lengthdir_x", "dsin", "clamp", "lerp"}) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        EXPECT_TRUE(Function_RealFormOf(id, 2) || Function_RealFormOf(id, 1) || Function_RealFormOf(id, 4))
            << name << " has no real form";
    }
}

// Rows whose function reads values a real form cannot stand for keep only
// the row: text arguments, errors over the value, arrays.
TEST_F(MathRealForms, AFormStandsOnlyForItsRowsFunctionAndCount) {
    struct Case {
        const char* name;
        int argc;
        bool form;
    };
    const Case cases[] = {{"point_direction", 4, true}, {"point_direction", 3, false}, {"min", 7, true},
                          {"angle_difference", 2, true}, {"sqrt", 1, false},          {"is_real", 1, false},
                          {"array_length_1d", 1, false}, {"random_set_seed", 1, false}};
    for (const Case& c : cases) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(c.name, &id)) << c.name;
        EXPECT_EQ(Function_RealFormOf(id, c.argc) != nullptr, c.form) << c.name << " with " << c.argc;
    }
    // A row given another function is no longer stood for.
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("sign", &id));
    const BuiltinFunctionProc original = Code_Function_Get(id)->function;
    Code_Function_Replace("sign", [](ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {});
    EXPECT_EQ(Function_RealFormOf(id, 1), nullptr);
    Code_Function_Replace("sign", original);
    EXPECT_NE(Function_RealFormOf(id, 1), nullptr);
    // Out of range ids have none.
    EXPECT_EQ(Function_RealFormOf(-1, 0), nullptr);
    EXPECT_EQ(Function_RealFormOf(Code_Function_Count(), 0), nullptr);
    // Registered again from id 0, the same function under the same id but
    // without a form is called as it is.
    Code_Function_Free();
    for (int k = 0; k < id; ++k) Function_AddRow(("filler" + std::to_string(k)).c_str(), original, 1, nullptr);
    Function_AddRow("sign_alone", original, 1, nullptr);
    ASSERT_EQ(Code_Function_Get(id)->function, original);
    EXPECT_EQ(Function_RealFormOf(id, 1), nullptr);
}

// ---------------------------------------------------------------------------
// Particles: a row and its form on the same fresh tables leave the same
// particles behind.

class ParticleRealForms : public ParticleFixture {
protected:
    void SetUp() override {
        ParticleFixture::SetUp();
        Code_Function_Free();
        InitParticleFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        ParticleFixture::TearDown();
    }
};

struct ParticleState {
    Outcome outcome;
    std::vector<uint64_t> particles;  // each live particle's fields, bit for bit
};

void AddFloat(std::vector<uint64_t>* out, float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    out->push_back(b);
}

// A system, a type and an emitter, the call, then a burst and two updates.
template <typename Call>
ParticleState RunParticles(Call call) {
    Particle_Init();
    Random_SetSeed(5);
    const int ps = ParticleSystem_Create();
    const int pt = ParticleType_Create();
    ParticleType_SetLife(pt, 20, 40);
    ParticleType_SetSpeed(pt, 1, 2, 0, 0);
    const int em = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, em, 0, 10, 0, 10, 0, 0);
    ParticleState state;
    state.outcome = call(ps, pt, em);
    ParticleEmitter_Burst(ps, em, pt, 6);
    ParticleSystem_Update(ps);
    ParticleSystem_Update(ps);
    const SParticleSystem* system = ParticleSystem_Get(ps);
    for (int i = 0; system && i < system->count; ++i) {
        const SParticle& p = system->particles[i];
        state.particles.push_back(static_cast<uint64_t>(p.alive) | static_cast<uint64_t>(p.type) << 8);
        state.particles.push_back(static_cast<uint64_t>(static_cast<uint32_t>(p.age)) << 32 |
                                  static_cast<uint32_t>(p.life));
        for (float f : {p.x, p.y, p.speed, p.direction, p.orientation, p.alpha, p.size}) AddFloat(&state.particles, f);
        state.particles.push_back(static_cast<uint32_t>(p.colour));
    }
    return state;
}

TEST_F(ParticleRealForms, SettersAndQueriesLeaveWhatTheirRowsLeave) {
    struct Case {
        const char* name;
        // Argument lists: System, Type and Emitter stand for the ids made.
        std::vector<std::vector<double>> lists;
    };
    constexpr double System = -1001, Type = -1002, Emitter = -1003;
    const std::vector<Case> cases = {
        {"part_emitter_region",
         {{System, Emitter, 5, 6, 7, 9, 0, 0},
          {System, Emitter, -2.5, 2.5, 1e9, -1e9, 1, 1},
          {System, Emitter, kNaN, 3, 0.5, 1.5, 2, 2},
          {System + 0.4, Emitter, 0, 1, 0, 1, 3.5, 0.5}}},
        {"part_emitter_burst",
         {{System, Emitter, Type, 3},
          {System, Emitter, Type, 2.5},
          {System, Emitter, Type, -4},
          {System, Emitter, kNaN, 3}}},
        {"part_emitter_stream", {{System, Emitter, Type, 3}, {System, Emitter, Type, -2}}},
        {"part_type_direction", {{Type, 80, 100, 0.5, 2}, {Type, -95, 5, 0, 0}, {Type, kInf, 0, 0, 0}}},
        {"part_type_speed", {{Type, 0.5, 1.5, -0.01, 0}, {Type, 3, 1, 0, 1e-12}}},
        {"part_type_colour1", {{Type, 16768132}, {Type, 496894.5}, {Type, -1}}},
        {"part_type_orientation", {{Type, 0, 360, 1, 0, 1}, {Type, 0, 0, 0, 0, 0.49999997}}},
        {"part_type_alpha2", {{Type, 0.25, 0}, {Type, 2, -1}}},
        {"part_particles_create", {{System, 3, 4, Type, 5}, {System, 1e20, -3, Type, 1.5}}},
        {"part_system_exists", {{System}, {7}, {kNaN}}},
        {"part_type_exists", {{Type}, {0.5}, {2147483647.5}}},
        {"part_emitter_exists", {{System, Emitter}, {System, 5}}},
        {"part_particles_count", {{System}, {-1.5}}},
        {"part_emitter_clear", {{System, Emitter}}},
    };
    for (const Case& c : cases) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(c.name, &id)) << c.name;
        for (const std::vector<double>& list : c.lists) {
            auto resolved = [&list](int ps, int pt, int em) {
                std::vector<double> args = list;
                for (double& a : args) {
                    if (a == System) a = ps;
                    else if (a == System + 0.4) a = ps + 0.4;
                    else if (a == Type) a = pt;
                    else if (a == Emitter) a = em;
                }
                return args;
            };
            const ParticleState byRow =
                RunParticles([&](int ps, int pt, int em) { return ByRow(id, resolved(ps, pt, em)); });
            const ParticleState byForm =
                RunParticles([&](int ps, int pt, int em) { return ByRealForm(id, resolved(ps, pt, em)); });
            EXPECT_EQ(byForm.outcome.bits, byRow.outcome.bits) << c.name << Shown(list);
            EXPECT_EQ(byForm.outcome.nextRandom, byRow.outcome.nextRandom) << c.name << Shown(list);
            EXPECT_EQ(byForm.particles, byRow.particles) << c.name << Shown(list);
            EXPECT_EQ(trace.text.find("rror"), std::string::npos) << trace.text;
        }
    }
}

}  // namespace
