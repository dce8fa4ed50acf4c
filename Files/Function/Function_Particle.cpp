/*
 * Exposes the particle library to scripts as a table of named built-ins. For nearly every row,
 * templates generate two entry points from the target function's own signature: one takes script
 * values and writes a script value, the other takes and returns plain doubles. Both convert each
 * argument through the same rules, so a call gives the same answer by either path. The two effect
 * creators are written by hand because they supply an argument that the script doesn't pass. The
 * table is constant, and nothing reaches scripts until the init function at the end registers it.
 */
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
// Narrows the double to single precision, so a value such as 0.1 loses digits beyond about the
// seventh.
float Float(const ScriptValue* args, int i) { return static_cast<float>(Real(args, i)); }
// Ids, counts, kinds and colours: nearest integer, halves to even; NaN and
// reals outside the range give INT32_MIN, which names nothing.
int Int(const ScriptValue* args, int i) { return Convert_RoundToInt32(Real(args, i)); }

// Replaces whatever result holds with a real. Result must already be a valid value, because it is
// freed first.
void SetReal(ScriptValue* result, double value) {
    // Free comes before the init, which overwrites the value: in the other order, anything the old
    // value owned would be lost or the new real would be released.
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
    // The branch is picked at compile time from the parameter's type, so changing a particle
    // function's signature also changes how its script argument is converted.
    if constexpr (std::is_same_v<T, bool>) {
        // Flags use a threshold instead of C++ truthiness: 0.5 and 1 are true, while 0.4, -1 and
        // NaN are false.
        return v >= 0.5;
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(v);
    } else {
        // A parameter of another type, such as double or a pointer, stops the build here instead
        // of being converted silently.
        static_assert(std::is_same_v<T, int>, "particle functions take ints, floats and flags");
        // Same rounding as Int above: 2.5 gives 2 and 3.5 gives 4.
        return Convert_RoundToInt32(v);
    }
}

template <typename R, typename... P, size_t... I>
void Forward(R (*function)(P...), ScriptValue* result, const ScriptValue* args, std::index_sequence<I...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
        (void)result;
        // A function returning void leaves result exactly as the caller set it up.
        function(Arg<P>(Real(args, int(I)))...);
    } else {
        // The call completes before SetReal frees the old result. A bool comes back to the script
        // as 1 or 0, and an int fits a double exactly.
        SetReal(result, function(Arg<P>(Real(args, int(I)))...));
    }
}

// Counterpart of Forward for arguments that are already doubles: no script value is read or
// written, and the answer is the return value.
template <typename R, typename... P, size_t... I>
double ForwardReals(R (*function)(P...), const double* args, std::index_sequence<I...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
        function(Arg<P>(args[I])...);
        // This form must return a number, so a void function yields 0.
        return 0.0;
    } else {
        return static_cast<double>(function(Arg<P>(args[I])...));
    }
}

// Deduces the parameter count from the function pointer's type alone; the pointer's value is never
// used, which keeps the call a constant expression.
template <typename R, typename... P>
constexpr size_t ParameterCount(R (*)(P...)) {
    return sizeof...(P);
}

// Script-value entry point. The function is a template argument, so each one gets its own instance
// with an ordinary signature that a table row can point to. The two instances and the passed count
// are ignored.
template <auto function>
void Builtin(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The number of values read comes from the function's signature, not from the count passed in,
    // so args must hold at least that many.
    Forward(function, result, args, std::make_index_sequence<ParameterCount(function)>{});
}
// The same wrapper for the real form, again one instance per particle function.
template <auto function>
double RealForm(CObjectInstance*, CObjectInstance*, int, const double* args) {
    return ForwardReals(function, args, std::make_index_sequence<ParameterCount(function)>{});
}

// A row handing its arguments to function, with its real form.
template <auto function>
constexpr BuiltinRow Row(const char* name, int argumentCount) {
    // argumentCount is written by hand and isn't compared with the function's parameters, so a
    // changed signature needs its row's number changed too.
    return {name, Builtin<function>, argumentCount, RealForm<function>};
}

// The effect built-ins name their layer.
void F_EffectCreateBelow(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The leading true selects the lower layer and shifts the rest along by one: script argument 0
    // becomes the second parameter. Row can't express this, as it maps argument 0 to parameter 0.
    // Result is left untouched.
    Effect_Create(true, Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}
// Differs from the one above only in the layer flag.
void F_EffectCreateAbove(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    Effect_Create(false, Int(args, 0), Float(args, 1), Float(args, 2), Int(args, 3), Int(args, 4));
}

// Registration order fixes each built-in's index: part_type_alpha follows
// part_type_alpha3, and each kind of element registers its five common
// built-ins, then its setters.
const BuiltinRow Rows[] = {
    Row<ParticleType_Create>("part_type_create", 0),
    Row<ParticleType_Destroy>("part_type_destroy", 1),
    Row<ParticleType_Exists>("part_type_exists", 1),
    Row<ParticleType_Clear>("part_type_clear", 1),
    Row<ParticleType_SetShape>("part_type_shape", 2),
    Row<ParticleType_SetSprite>("part_type_sprite", 5),
    Row<ParticleType_SetSize>("part_type_size", 5),
    Row<ParticleType_SetScale>("part_type_scale", 3),
    Row<ParticleType_SetLife>("part_type_life", 3),
    Row<ParticleType_SetStep>("part_type_step", 3),
    Row<ParticleType_SetDeath>("part_type_death", 3),
    Row<ParticleType_SetSpeed>("part_type_speed", 5),
    Row<ParticleType_SetDirection>("part_type_direction", 5),
    Row<ParticleType_SetOrientation>("part_type_orientation", 6),
    Row<ParticleType_SetGravity>("part_type_gravity", 3),
    Row<ParticleType_SetColourMix>("part_type_color_mix", 3),
    Row<ParticleType_SetColourRGB>("part_type_color_rgb", 7),
    Row<ParticleType_SetColourHSV>("part_type_color_hsv", 7),
    Row<ParticleType_SetColour1>("part_type_color1", 2),
    Row<ParticleType_SetColour2>("part_type_color2", 3),
    Row<ParticleType_SetColour3>("part_type_color3", 4),
    Row<ParticleType_SetColour3>("part_type_color", 4),
    Row<ParticleType_SetColourMix>("part_type_colour_mix", 3),
    Row<ParticleType_SetColourRGB>("part_type_colour_rgb", 7),
    Row<ParticleType_SetColourHSV>("part_type_colour_hsv", 7),
    Row<ParticleType_SetColour1>("part_type_colour1", 2),
    Row<ParticleType_SetColour2>("part_type_colour2", 3),
    Row<ParticleType_SetColour3>("part_type_colour3", 4),
    Row<ParticleType_SetColour3>("part_type_colour", 4),
    Row<ParticleType_SetAlpha1>("part_type_alpha1", 2),
    Row<ParticleType_SetAlpha2>("part_type_alpha2", 3),
    Row<ParticleType_SetAlpha3>("part_type_alpha3", 4),
    Row<ParticleType_SetAlpha3>("part_type_alpha", 4),
    Row<ParticleType_SetBlend>("part_type_blend", 2),

    Row<ParticleSystem_Create>("part_system_create", 0),
    Row<ParticleSystem_Destroy>("part_system_destroy", 1),
    Row<ParticleSystem_Exists>("part_system_exists", 1),
    Row<ParticleSystem_Clear>("part_system_clear", 1),
    Row<ParticleSystem_SetDrawOrder>("part_system_draw_order", 2),
    Row<ParticleSystem_SetDepth>("part_system_depth", 2),
    Row<ParticleSystem_SetPosition>("part_system_position", 3),
    Row<ParticleSystem_SetAutoUpdate>("part_system_automatic_update", 2),
    Row<ParticleSystem_SetAutoDraw>("part_system_automatic_draw", 2),
    Row<ParticleSystem_Update>("part_system_update", 1),
    Row<ParticleSystem_Draw>("part_system_drawit", 1),
    Row<ParticleSystem_CreateParticles>("part_particles_create", 5),
    Row<ParticleSystem_CreateParticlesColour>("part_particles_create_color", 6),
    Row<ParticleSystem_CreateParticlesColour>("part_particles_create_colour", 6),
    Row<ParticleSystem_ClearParticles>("part_particles_clear", 1),
    Row<ParticleSystem_ParticleCount>("part_particles_count", 1),

    Row<ParticleEmitter_Create>("part_emitter_create", 1),
    Row<ParticleEmitter_Destroy>("part_emitter_destroy", 2),
    Row<ParticleEmitter_DestroyAll>("part_emitter_destroy_all", 1),
    Row<ParticleEmitter_Exists>("part_emitter_exists", 2),
    Row<ParticleEmitter_Clear>("part_emitter_clear", 2),
    Row<ParticleEmitter_SetRegion>("part_emitter_region", 8),
    Row<ParticleEmitter_Burst>("part_emitter_burst", 4),
    Row<ParticleEmitter_Stream>("part_emitter_stream", 4),

    Row<ParticleAttractor_Create>("part_attractor_create", 1),
    Row<ParticleAttractor_Destroy>("part_attractor_destroy", 2),
    Row<ParticleAttractor_DestroyAll>("part_attractor_destroy_all", 1),
    Row<ParticleAttractor_Exists>("part_attractor_exists", 2),
    Row<ParticleAttractor_Clear>("part_attractor_clear", 2),
    Row<ParticleAttractor_SetPosition>("part_attractor_position", 4),
    Row<ParticleAttractor_SetForce>("part_attractor_force", 6),

    Row<ParticleDestroyer_Create>("part_destroyer_create", 1),
    Row<ParticleDestroyer_Destroy>("part_destroyer_destroy", 2),
    Row<ParticleDestroyer_DestroyAll>("part_destroyer_destroy_all", 1),
    Row<ParticleDestroyer_Exists>("part_destroyer_exists", 2),
    Row<ParticleDestroyer_Clear>("part_destroyer_clear", 2),
    Row<ParticleDestroyer_SetRegion>("part_destroyer_region", 7),

    Row<ParticleDeflector_Create>("part_deflector_create", 1),
    Row<ParticleDeflector_Destroy>("part_deflector_destroy", 2),
    Row<ParticleDeflector_DestroyAll>("part_deflector_destroy_all", 1),
    Row<ParticleDeflector_Exists>("part_deflector_exists", 2),
    Row<ParticleDeflector_Clear>("part_deflector_clear", 2),
    Row<ParticleDeflector_SetRegion>("part_deflector_region", 6),
    Row<ParticleDeflector_SetKind>("part_deflector_kind", 3),
    Row<ParticleDeflector_SetFriction>("part_deflector_friction", 3),

    Row<ParticleChanger_Create>("part_changer_create", 1),
    Row<ParticleChanger_Destroy>("part_changer_destroy", 2),
    Row<ParticleChanger_DestroyAll>("part_changer_destroy_all", 1),
    Row<ParticleChanger_Exists>("part_changer_exists", 2),
    Row<ParticleChanger_Clear>("part_changer_clear", 2),
    Row<ParticleChanger_SetRegion>("part_changer_region", 7),
    Row<ParticleChanger_SetKind>("part_changer_kind", 3),
    Row<ParticleChanger_SetTypes>("part_changer_types", 4),

    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    Row<Effect_Clear>("effect_clear", 0),
};
// Catches a row dropped or added by accident, but not two rows swapped, which would change their
// indices just as surely.
static_assert(sizeof Rows / sizeof Rows[0] == 90, "the Particle.. group has 90 built-ins");

}  // namespace

// Must run before scripts can find these built-ins by name.
void InitParticleFunctions() {
    Function_AddRows(Rows);
}
