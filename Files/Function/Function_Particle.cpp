#include "Files/Function/Function_Particle.h"

#include "Files/Code/Code_Function.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

// Numbers are read from the payload as reals; another kind reads as 0.
double Real(const ScriptValue* args, int i) { return ScriptValue_AsReal(args[i]); }
float Float(const ScriptValue* args, int i) { return static_cast<float>(Real(args, i)); }
// Ids, counts, kinds and colours: nearest integer, halves to even; NaN and
// reals outside the range give INT32_MIN, which names nothing.
int Int(const ScriptValue* args, int i) { return Convert_RoundToInt32(Real(args, i)); }
bool Flag(const ScriptValue* args, int i) { return Real(args, i) >= 0.5; }

void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args)
#define NO_RESULT (void)result
#define NO_ARGS (void)args

// ---- Types ----------------------------------------------------------------------

BUILTIN(F_PartTypeCreate) {
    NO_ARGS;
    SetReal(result, ParticleType_Create());
}
BUILTIN(F_PartTypeDestroy) {
    NO_RESULT;
    ParticleType_Destroy(Int(args, 0));
}
BUILTIN(F_PartTypeExists) { SetReal(result, ParticleType_Exists(Int(args, 0)) ? 1 : 0); }
BUILTIN(F_PartTypeClear) {
    NO_RESULT;
    ParticleType_Clear(Int(args, 0));
}
BUILTIN(F_PartTypeShape) {
    NO_RESULT;
    ParticleType_SetShape(Int(args, 0), Int(args, 1));
}
BUILTIN(F_PartTypeSprite) {
    NO_RESULT;
    ParticleType_SetSprite(Int(args, 0), Int(args, 1), Flag(args, 2), Flag(args, 3), Flag(args, 4));
}
BUILTIN(F_PartTypeSize) {
    NO_RESULT;
    ParticleType_SetSize(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4));
}
BUILTIN(F_PartTypeScale) {
    NO_RESULT;
    ParticleType_SetScale(Int(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_PartTypeLife) {
    NO_RESULT;
    ParticleType_SetLife(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartTypeStep) {
    NO_RESULT;
    ParticleType_SetStep(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartTypeDeath) {
    NO_RESULT;
    ParticleType_SetDeath(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartTypeSpeed) {
    NO_RESULT;
    ParticleType_SetSpeed(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4));
}
BUILTIN(F_PartTypeDirection) {
    NO_RESULT;
    ParticleType_SetDirection(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4));
}
BUILTIN(F_PartTypeOrientation) {
    NO_RESULT;
    ParticleType_SetOrientation(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                Flag(args, 5));
}
BUILTIN(F_PartTypeGravity) {
    NO_RESULT;
    ParticleType_SetGravity(Int(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_PartTypeColourMix) {
    NO_RESULT;
    ParticleType_SetColourMix(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartTypeColourRGB) {
    NO_RESULT;
    ParticleType_SetColourRGB(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4), Int(args, 5),
                              Int(args, 6));
}
BUILTIN(F_PartTypeColourHSV) {
    NO_RESULT;
    ParticleType_SetColourHSV(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4), Int(args, 5),
                              Int(args, 6));
}
BUILTIN(F_PartTypeColour1) {
    NO_RESULT;
    ParticleType_SetColour1(Int(args, 0), Int(args, 1));
}
BUILTIN(F_PartTypeColour2) {
    NO_RESULT;
    ParticleType_SetColour2(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartTypeColour3) {
    NO_RESULT;
    ParticleType_SetColour3(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
}
BUILTIN(F_PartTypeAlpha1) {
    NO_RESULT;
    ParticleType_SetAlpha1(Int(args, 0), Float(args, 1));
}
BUILTIN(F_PartTypeAlpha2) {
    NO_RESULT;
    ParticleType_SetAlpha2(Int(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_PartTypeAlpha3) {
    NO_RESULT;
    ParticleType_SetAlpha3(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_PartTypeBlend) {
    NO_RESULT;
    ParticleType_SetBlend(Int(args, 0), Flag(args, 1));
}

// ---- Systems and particles ------------------------------------------------------

BUILTIN(F_PartSystemCreate) {
    NO_ARGS;
    SetReal(result, ParticleSystem_Create());
}
BUILTIN(F_PartSystemDestroy) {
    NO_RESULT;
    ParticleSystem_Destroy(Int(args, 0));
}
BUILTIN(F_PartSystemExists) { SetReal(result, ParticleSystem_Exists(Int(args, 0)) ? 1 : 0); }
BUILTIN(F_PartSystemClear) {
    NO_RESULT;
    ParticleSystem_Clear(Int(args, 0));
}
BUILTIN(F_PartSystemDrawOrder) {
    NO_RESULT;
    ParticleSystem_SetDrawOrder(Int(args, 0), Flag(args, 1));
}
BUILTIN(F_PartSystemDepth) {
    NO_RESULT;
    ParticleSystem_SetDepth(Int(args, 0), Float(args, 1));
}
BUILTIN(F_PartSystemPosition) {
    NO_RESULT;
    ParticleSystem_SetPosition(Int(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_PartSystemAutomaticUpdate) {
    NO_RESULT;
    ParticleSystem_SetAutoUpdate(Int(args, 0), Flag(args, 1));
}
BUILTIN(F_PartSystemAutomaticDraw) {
    NO_RESULT;
    ParticleSystem_SetAutoDraw(Int(args, 0), Flag(args, 1));
}
BUILTIN(F_PartSystemUpdate) {
    NO_RESULT;
    ParticleSystem_Update(Int(args, 0));
}
BUILTIN(F_PartSystemDrawit) {
    NO_RESULT;
    ParticleSystem_Draw(Int(args, 0));
}
BUILTIN(F_PartParticlesCreate) {
    NO_RESULT;
    ParticleSystem_CreateParticles(Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}
BUILTIN(F_PartParticlesCreateColour) {
    NO_RESULT;
    ParticleSystem_CreateParticlesColour(Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4),
                                         Int(args, 5));
}
BUILTIN(F_PartParticlesClear) {
    NO_RESULT;
    ParticleSystem_ClearParticles(Int(args, 0));
}
BUILTIN(F_PartParticlesCount) { SetReal(result, ParticleSystem_ParticleCount(Int(args, 0))); }

// ---- Elements -------------------------------------------------------------------

// The five built-ins every kind of element has.
#define ELEMENT_BUILTINS(Kind)                                                                \
    BUILTIN(F_Part##Kind##Create) { SetReal(result, Particle##Kind##_Create(Int(args, 0))); }  \
    BUILTIN(F_Part##Kind##Destroy) {                                                          \
        NO_RESULT;                                                                            \
        Particle##Kind##_Destroy(Int(args, 0), Int(args, 1));                                 \
    }                                                                                         \
    BUILTIN(F_Part##Kind##DestroyAll) {                                                       \
        NO_RESULT;                                                                            \
        Particle##Kind##_DestroyAll(Int(args, 0));                                            \
    }                                                                                         \
    BUILTIN(F_Part##Kind##Exists) {                                                           \
        SetReal(result, Particle##Kind##_Exists(Int(args, 0), Int(args, 1)) ? 1 : 0);          \
    }                                                                                         \
    BUILTIN(F_Part##Kind##Clear) {                                                            \
        NO_RESULT;                                                                            \
        Particle##Kind##_Clear(Int(args, 0), Int(args, 1));                                   \
    }

ELEMENT_BUILTINS(Emitter)
ELEMENT_BUILTINS(Attractor)
ELEMENT_BUILTINS(Destroyer)
ELEMENT_BUILTINS(Deflector)
ELEMENT_BUILTINS(Changer)
#undef ELEMENT_BUILTINS

BUILTIN(F_PartEmitterRegion) {
    NO_RESULT;
    ParticleEmitter_SetRegion(Int(args, 0), Int(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                              Float(args, 5), Int(args, 6), Int(args, 7));
}
BUILTIN(F_PartEmitterBurst) {
    NO_RESULT;
    ParticleEmitter_Burst(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
}
BUILTIN(F_PartEmitterStream) {
    NO_RESULT;
    ParticleEmitter_Stream(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
}
BUILTIN(F_PartAttractorPosition) {
    NO_RESULT;
    ParticleAttractor_SetPosition(Int(args, 0), Int(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_PartAttractorForce) {
    NO_RESULT;
    ParticleAttractor_SetForce(Int(args, 0), Int(args, 1), Float(args, 2), Float(args, 3), Int(args, 4),
                               Flag(args, 5));
}
BUILTIN(F_PartDestroyerRegion) {
    NO_RESULT;
    ParticleDestroyer_SetRegion(Int(args, 0), Int(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                Float(args, 5), Int(args, 6));
}
BUILTIN(F_PartDeflectorRegion) {
    NO_RESULT;
    ParticleDeflector_SetRegion(Int(args, 0), Int(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                Float(args, 5));
}
BUILTIN(F_PartDeflectorKind) {
    NO_RESULT;
    ParticleDeflector_SetKind(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartDeflectorFriction) {
    NO_RESULT;
    ParticleDeflector_SetFriction(Int(args, 0), Int(args, 1), Float(args, 2));
}
BUILTIN(F_PartChangerRegion) {
    NO_RESULT;
    ParticleChanger_SetRegion(Int(args, 0), Int(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                              Float(args, 5), Int(args, 6));
}
BUILTIN(F_PartChangerKind) {
    NO_RESULT;
    ParticleChanger_SetKind(Int(args, 0), Int(args, 1), Int(args, 2));
}
BUILTIN(F_PartChangerTypes) {
    NO_RESULT;
    ParticleChanger_SetTypes(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
}

// ---- Effects --------------------------------------------------------------------

BUILTIN(F_EffectCreateBelow) {
    NO_RESULT;
    Effect_Create(true, Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}
BUILTIN(F_EffectCreateAbove) {
    NO_RESULT;
    Effect_Create(false, Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}
BUILTIN(F_EffectClear) {
    NO_RESULT;
    NO_ARGS;
    Effect_Clear();
}

#undef BUILTIN
#undef NO_RESULT
#undef NO_ARGS

struct Row {
    const char* name;
    BuiltinFunctionProc function;
    int argumentCount;
};

// Registration order fixes each built-in's index: part_type_alpha follows
// part_type_alpha3, and each kind of element registers its five common
// built-ins, then its setters.
const Row Rows[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_color", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_colour", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_alpha", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},

    {"part_system_create", F_PartSystemCreate, 0},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},

    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},

    {"part_attractor_create", F_PartAttractorCreate, 1},
    {"part_attractor_destroy", F_PartAttractorDestroy, 2},
    {"part_attractor_destroy_all", F_PartAttractorDestroyAll, 1},
    {"part_attractor_exists", F_PartAttractorExists, 2},
    {"part_attractor_clear", F_PartAttractorClear, 2},
    {"part_attractor_position", F_PartAttractorPosition, 4},
    {"part_attractor_force", F_PartAttractorForce, 6},

    {"part_destroyer_create", F_PartDestroyerCreate, 1},
    {"part_destroyer_destroy", F_PartDestroyerDestroy, 2},
    {"part_destroyer_destroy_all", F_PartDestroyerDestroyAll, 1},
    {"part_destroyer_exists", F_PartDestroyerExists, 2},
    {"part_destroyer_clear", F_PartDestroyerClear, 2},
    {"part_destroyer_region", F_PartDestroyerRegion, 7},

    {"part_deflector_create", F_PartDeflectorCreate, 1},
    {"part_deflector_destroy", F_PartDeflectorDestroy, 2},
    {"part_deflector_destroy_all", F_PartDeflectorDestroyAll, 1},
    {"part_deflector_exists", F_PartDeflectorExists, 2},
    {"part_deflector_clear", F_PartDeflectorClear, 2},
    {"part_deflector_region", F_PartDeflectorRegion, 6},
    {"part_deflector_kind", F_PartDeflectorKind, 3},
    {"part_deflector_friction", F_PartDeflectorFriction, 3},

    {"part_changer_create", F_PartChangerCreate, 1},
    {"part_changer_destroy", F_PartChangerDestroy, 2},
    {"part_changer_destroy_all", F_PartChangerDestroyAll, 1},
    {"part_changer_exists", F_PartChangerExists, 2},
    {"part_changer_clear", F_PartChangerClear, 2},
    {"part_changer_region", F_PartChangerRegion, 7},
    {"part_changer_kind", F_PartChangerKind, 3},
    {"part_changer_types", F_PartChangerTypes, 4},

    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_clear", F_EffectClear, 0},
};
static_assert(sizeof Rows / sizeof Rows[0] == 90, "the Particle.. group has 90 built-ins");

}  // namespace

void InitParticleFunctions() {
    for (const Row& row : Rows) Code_Function_Add(row.name, row.function, row.argumentCount);
}
