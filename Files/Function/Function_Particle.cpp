#include "Files/Function/Function_Particle.h"

#include <cstddef>
#include <type_traits>
#include <utility>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Rows.h"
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

void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

// Most built-ins hand their arguments straight to a particle function: each
// argument is read as a real and taken as the parameter it fills, and what the
// function returns (a new id, a count, whether something exists) is the
// result. The row's function reads the reals from the values, its real form
// has them already.
template <typename T>
T Arg(double v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v >= 0.5;
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(v);
    } else {
        static_assert(std::is_same_v<T, int>, "particle functions take ints, floats and flags");
        return Convert_RoundToInt32(v);
    }
}

template <typename R, typename... P, size_t... I>
void Forward(R (*function)(P...), ScriptValue* result, const ScriptValue* args, std::index_sequence<I...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
        (void)result;
        function(Arg<P>(Real(args, int(I)))...);
    } else {
        SetReal(result, function(Arg<P>(Real(args, int(I)))...));
    }
}

template <typename R, typename... P, size_t... I>
double ForwardReals(R (*function)(P...), const double* args, std::index_sequence<I...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
        function(Arg<P>(args[I])...);
        return 0.0;
    } else {
        return static_cast<double>(function(Arg<P>(args[I])...));
    }
}

template <typename R, typename... P>
constexpr size_t ParameterCount(R (*)(P...)) {
    return sizeof...(P);
}

template <auto function>
void Builtin(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    Forward(function, result, args, std::make_index_sequence<ParameterCount(function)>{});
}
template <auto function>
double RealForm(CObjectInstance*, CObjectInstance*, int, const double* args) {
    return ForwardReals(function, args, std::make_index_sequence<ParameterCount(function)>{});
}

// The effect built-ins name their layer.
void F_EffectCreateBelow(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    Effect_Create(true, Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}
void F_EffectCreateAbove(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    Effect_Create(false, Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}

// Registration order fixes each built-in's index: part_type_alpha follows
// part_type_alpha3, and each kind of element registers its five common
// built-ins, then its setters.
const BuiltinRow Rows[] = {
    {"part_type_create", Builtin<ParticleType_Create>, 0, RealForm<ParticleType_Create>},
    {"part_type_destroy", Builtin<ParticleType_Destroy>, 1, RealForm<ParticleType_Destroy>},
    {"part_type_exists", Builtin<ParticleType_Exists>, 1, RealForm<ParticleType_Exists>},
    {"part_type_clear", Builtin<ParticleType_Clear>, 1, RealForm<ParticleType_Clear>},
    {"part_type_shape", Builtin<ParticleType_SetShape>, 2, RealForm<ParticleType_SetShape>},
    {"part_type_sprite", Builtin<ParticleType_SetSprite>, 5, RealForm<ParticleType_SetSprite>},
    {"part_type_size", Builtin<ParticleType_SetSize>, 5, RealForm<ParticleType_SetSize>},
    {"part_type_scale", Builtin<ParticleType_SetScale>, 3, RealForm<ParticleType_SetScale>},
    {"part_type_life", Builtin<ParticleType_SetLife>, 3, RealForm<ParticleType_SetLife>},
    {"part_type_step", Builtin<ParticleType_SetStep>, 3, RealForm<ParticleType_SetStep>},
    {"part_type_death", Builtin<ParticleType_SetDeath>, 3, RealForm<ParticleType_SetDeath>},
    {"part_type_speed", Builtin<ParticleType_SetSpeed>, 5, RealForm<ParticleType_SetSpeed>},
    {"part_type_direction", Builtin<ParticleType_SetDirection>, 5, RealForm<ParticleType_SetDirection>},
    {"part_type_orientation", Builtin<ParticleType_SetOrientation>, 6, RealForm<ParticleType_SetOrientation>},
    {"part_type_gravity", Builtin<ParticleType_SetGravity>, 3, RealForm<ParticleType_SetGravity>},
    {"part_type_color_mix", Builtin<ParticleType_SetColourMix>, 3, RealForm<ParticleType_SetColourMix>},
    {"part_type_color_rgb", Builtin<ParticleType_SetColourRGB>, 7, RealForm<ParticleType_SetColourRGB>},
    {"part_type_color_hsv", Builtin<ParticleType_SetColourHSV>, 7, RealForm<ParticleType_SetColourHSV>},
    {"part_type_color1", Builtin<ParticleType_SetColour1>, 2, RealForm<ParticleType_SetColour1>},
    {"part_type_color2", Builtin<ParticleType_SetColour2>, 3, RealForm<ParticleType_SetColour2>},
    {"part_type_color3", Builtin<ParticleType_SetColour3>, 4, RealForm<ParticleType_SetColour3>},
    {"part_type_color", Builtin<ParticleType_SetColour3>, 4, RealForm<ParticleType_SetColour3>},
    {"part_type_colour_mix", Builtin<ParticleType_SetColourMix>, 3, RealForm<ParticleType_SetColourMix>},
    {"part_type_colour_rgb", Builtin<ParticleType_SetColourRGB>, 7, RealForm<ParticleType_SetColourRGB>},
    {"part_type_colour_hsv", Builtin<ParticleType_SetColourHSV>, 7, RealForm<ParticleType_SetColourHSV>},
    {"part_type_colour1", Builtin<ParticleType_SetColour1>, 2, RealForm<ParticleType_SetColour1>},
    {"part_type_colour2", Builtin<ParticleType_SetColour2>, 3, RealForm<ParticleType_SetColour2>},
    {"part_type_colour3", Builtin<ParticleType_SetColour3>, 4, RealForm<ParticleType_SetColour3>},
    {"part_type_colour", Builtin<ParticleType_SetColour3>, 4, RealForm<ParticleType_SetColour3>},
    {"part_type_alpha1", Builtin<ParticleType_SetAlpha1>, 2, RealForm<ParticleType_SetAlpha1>},
    {"part_type_alpha2", Builtin<ParticleType_SetAlpha2>, 3, RealForm<ParticleType_SetAlpha2>},
    {"part_type_alpha3", Builtin<ParticleType_SetAlpha3>, 4, RealForm<ParticleType_SetAlpha3>},
    {"part_type_alpha", Builtin<ParticleType_SetAlpha3>, 4, RealForm<ParticleType_SetAlpha3>},
    {"part_type_blend", Builtin<ParticleType_SetBlend>, 2, RealForm<ParticleType_SetBlend>},

    {"part_system_create", Builtin<ParticleSystem_Create>, 0, RealForm<ParticleSystem_Create>},
    {"part_system_destroy", Builtin<ParticleSystem_Destroy>, 1, RealForm<ParticleSystem_Destroy>},
    {"part_system_exists", Builtin<ParticleSystem_Exists>, 1, RealForm<ParticleSystem_Exists>},
    {"part_system_clear", Builtin<ParticleSystem_Clear>, 1, RealForm<ParticleSystem_Clear>},
    {"part_system_draw_order", Builtin<ParticleSystem_SetDrawOrder>, 2, RealForm<ParticleSystem_SetDrawOrder>},
    {"part_system_depth", Builtin<ParticleSystem_SetDepth>, 2, RealForm<ParticleSystem_SetDepth>},
    {"part_system_position", Builtin<ParticleSystem_SetPosition>, 3, RealForm<ParticleSystem_SetPosition>},
    {"part_system_automatic_update", Builtin<ParticleSystem_SetAutoUpdate>, 2, RealForm<ParticleSystem_SetAutoUpdate>},
    {"part_system_automatic_draw", Builtin<ParticleSystem_SetAutoDraw>, 2, RealForm<ParticleSystem_SetAutoDraw>},
    {"part_system_update", Builtin<ParticleSystem_Update>, 1, RealForm<ParticleSystem_Update>},
    {"part_system_drawit", Builtin<ParticleSystem_Draw>, 1, RealForm<ParticleSystem_Draw>},
    {"part_particles_create", Builtin<ParticleSystem_CreateParticles>, 5, RealForm<ParticleSystem_CreateParticles>},
    {"part_particles_create_color", Builtin<ParticleSystem_CreateParticlesColour>, 6, RealForm<ParticleSystem_CreateParticlesColour>},
    {"part_particles_create_colour", Builtin<ParticleSystem_CreateParticlesColour>, 6, RealForm<ParticleSystem_CreateParticlesColour>},
    {"part_particles_clear", Builtin<ParticleSystem_ClearParticles>, 1, RealForm<ParticleSystem_ClearParticles>},
    {"part_particles_count", Builtin<ParticleSystem_ParticleCount>, 1, RealForm<ParticleSystem_ParticleCount>},

    {"part_emitter_create", Builtin<ParticleEmitter_Create>, 1, RealForm<ParticleEmitter_Create>},
    {"part_emitter_destroy", Builtin<ParticleEmitter_Destroy>, 2, RealForm<ParticleEmitter_Destroy>},
    {"part_emitter_destroy_all", Builtin<ParticleEmitter_DestroyAll>, 1, RealForm<ParticleEmitter_DestroyAll>},
    {"part_emitter_exists", Builtin<ParticleEmitter_Exists>, 2, RealForm<ParticleEmitter_Exists>},
    {"part_emitter_clear", Builtin<ParticleEmitter_Clear>, 2, RealForm<ParticleEmitter_Clear>},
    {"part_emitter_region", Builtin<ParticleEmitter_SetRegion>, 8, RealForm<ParticleEmitter_SetRegion>},
    {"part_emitter_burst", Builtin<ParticleEmitter_Burst>, 4, RealForm<ParticleEmitter_Burst>},
    {"part_emitter_stream", Builtin<ParticleEmitter_Stream>, 4, RealForm<ParticleEmitter_Stream>},

    {"part_attractor_create", Builtin<ParticleAttractor_Create>, 1, RealForm<ParticleAttractor_Create>},
    {"part_attractor_destroy", Builtin<ParticleAttractor_Destroy>, 2, RealForm<ParticleAttractor_Destroy>},
    {"part_attractor_destroy_all", Builtin<ParticleAttractor_DestroyAll>, 1, RealForm<ParticleAttractor_DestroyAll>},
    {"part_attractor_exists", Builtin<ParticleAttractor_Exists>, 2, RealForm<ParticleAttractor_Exists>},
    {"part_attractor_clear", Builtin<ParticleAttractor_Clear>, 2, RealForm<ParticleAttractor_Clear>},
    {"part_attractor_position", Builtin<ParticleAttractor_SetPosition>, 4, RealForm<ParticleAttractor_SetPosition>},
    {"part_attractor_force", Builtin<ParticleAttractor_SetForce>, 6, RealForm<ParticleAttractor_SetForce>},

    {"part_destroyer_create", Builtin<ParticleDestroyer_Create>, 1, RealForm<ParticleDestroyer_Create>},
    {"part_destroyer_destroy", Builtin<ParticleDestroyer_Destroy>, 2, RealForm<ParticleDestroyer_Destroy>},
    {"part_destroyer_destroy_all", Builtin<ParticleDestroyer_DestroyAll>, 1, RealForm<ParticleDestroyer_DestroyAll>},
    {"part_destroyer_exists", Builtin<ParticleDestroyer_Exists>, 2, RealForm<ParticleDestroyer_Exists>},
    {"part_destroyer_clear", Builtin<ParticleDestroyer_Clear>, 2, RealForm<ParticleDestroyer_Clear>},
    {"part_destroyer_region", Builtin<ParticleDestroyer_SetRegion>, 7, RealForm<ParticleDestroyer_SetRegion>},

    {"part_deflector_create", Builtin<ParticleDeflector_Create>, 1, RealForm<ParticleDeflector_Create>},
    {"part_deflector_destroy", Builtin<ParticleDeflector_Destroy>, 2, RealForm<ParticleDeflector_Destroy>},
    {"part_deflector_destroy_all", Builtin<ParticleDeflector_DestroyAll>, 1, RealForm<ParticleDeflector_DestroyAll>},
    {"part_deflector_exists", Builtin<ParticleDeflector_Exists>, 2, RealForm<ParticleDeflector_Exists>},
    {"part_deflector_clear", Builtin<ParticleDeflector_Clear>, 2, RealForm<ParticleDeflector_Clear>},
    {"part_deflector_region", Builtin<ParticleDeflector_SetRegion>, 6, RealForm<ParticleDeflector_SetRegion>},
    {"part_deflector_kind", Builtin<ParticleDeflector_SetKind>, 3, RealForm<ParticleDeflector_SetKind>},
    {"part_deflector_friction", Builtin<ParticleDeflector_SetFriction>, 3, RealForm<ParticleDeflector_SetFriction>},

    {"part_changer_create", Builtin<ParticleChanger_Create>, 1, RealForm<ParticleChanger_Create>},
    {"part_changer_destroy", Builtin<ParticleChanger_Destroy>, 2, RealForm<ParticleChanger_Destroy>},
    {"part_changer_destroy_all", Builtin<ParticleChanger_DestroyAll>, 1, RealForm<ParticleChanger_DestroyAll>},
    {"part_changer_exists", Builtin<ParticleChanger_Exists>, 2, RealForm<ParticleChanger_Exists>},
    {"part_changer_clear", Builtin<ParticleChanger_Clear>, 2, RealForm<ParticleChanger_Clear>},
    {"part_changer_region", Builtin<ParticleChanger_SetRegion>, 7, RealForm<ParticleChanger_SetRegion>},
    {"part_changer_kind", Builtin<ParticleChanger_SetKind>, 3, RealForm<ParticleChanger_SetKind>},
    {"part_changer_types", Builtin<ParticleChanger_SetTypes>, 4, RealForm<ParticleChanger_SetTypes>},

    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_clear", Builtin<Effect_Clear>, 0, RealForm<Effect_Clear>},
};
static_assert(sizeof Rows / sizeof Rows[0] == 90, "the Particle.. group has 90 built-ins");

}  // namespace

void InitParticleFunctions() {
    Function_AddRows(Rows);
}
