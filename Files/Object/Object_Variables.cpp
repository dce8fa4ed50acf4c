/*
 * Gives scripts access to an instance's built-in variables through pairs of accessor functions
 * listed in one table. A read or write picks a row; its getter fills a ScriptValue, its setter
 * turns one into a number and hands it to a field or to one of the instance's own methods, and
 * both answer false when they could not do so. Most accessors are templates over a member pointer,
 * so one body serves many fields without a lookup at run time. Rows for engine values ignore the
 * instance, and physics rows pass everything on to the physics code.
 * Object_RegisterInstanceVariables hands the table over, and its row order fixes the variable ids.
 */
#include "Files/Object/Object_Variables.h"

#include <initializer_list>

#include "Files/Function/Function_Instance.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/Physics_Variables.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_BuiltinValue.h"

namespace {

using Instance = CObjectInstance;

// ---------------------------------------------------------------------------
// Plain fields

template <float Instance::*Field>
bool GetFloat(Instance* self, int, ScriptValue* out) {
    // Without an instance the read fails and out keeps what it held, so callers must test the
    // result before they use it.
    if (!self) return false;
    BuiltinValue_SetReal(out, self->*Field);
    return true;
}
template <float Instance::*Field>
bool SetFloat(Instance* self, int, ScriptValue* value) {
    // v has no value until BuiltinValue_Number succeeds, so the test has to come before any use of
    // it. The setters below follow the same pattern.
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    // Narrowing to float loses digits: a script that writes 0.1 reads back about 0.10000000149.
    self->*Field = static_cast<float>(v);
    return true;
}
template <int32_t Instance::*Field>
bool GetInt(Instance* self, int, ScriptValue* out) {
    if (!self) return false;
    BuiltinValue_SetReal(out, self->*Field);
    return true;
}
// For whole-number fields that need no further work on a change. The value is stored as converted,
// with no check that a path action or timeline of that number exists.
template <int32_t Instance::*Field>
bool SetIntOfFloat(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    self->*Field = BuiltinValue_NearestOfFloat(v);
    return true;
}
template <uint8_t Instance::*Field>
bool GetFlag(Instance* self, int, ScriptValue* out) {
    if (!self) return false;
    // Any non-zero byte reads as exactly 1, so scripts can compare a flag with 1 whatever the
    // field holds.
    BuiltinValue_SetReal(out, self->*Field ? 1.0 : 0.0);
    return true;
}
// solid, visible, persistent: any non-zero integer is true (-1 shows, 0.4 hides).
template <uint8_t Instance::*Field>
bool SetFlagNonZero(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    // The conversion to a whole number comes before the test; testing v itself would turn 0.4 into
    // true.
    self->*Field = BuiltinValue_NearestOfFloat(v) != 0;
    return true;
}
// Used by timeline_running and timeline_loop. BuiltinValue_Flag judges the number unconverted,
// unlike the non-zero test of SetFlagNonZero, so the two setters must not be swapped.
template <uint8_t Instance::*Field>
bool SetFlagAboveHalf(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    self->*Field = BuiltinValue_Flag(v);
    return true;
}

// Rows reading a float field as it is: the field rides along for in-place
// reads, and the float setter or the field for in-place writes where the
// row's setter does no more than hand a number to it.
template <float Instance::*Field>
constexpr BuiltinVariableRow FloatRow(const char* name, BuiltinVariableAccessor setter) {
    // Only the field is given for in-place use. The members for in-place writes stay at their
    // defaults, because the setters of x, y and depth do more than store a number.
    return {name, GetFloat<Field>, setter, Field};
}
template <float Instance::*Field>
constexpr BuiltinVariableRow PlainFloatRow(const char* name) {
    // The null says there is no instance setter to call, and true that a write may go straight to
    // the field, with the same effect as SetFloat.
    return {name, GetFloat<Field>, SetFloat<Field>, Field, nullptr, true};
}

// A float field written through the instance's own setter.
template <void (Instance::*Setter)(float)>
bool SetThrough(Instance* self, int, ScriptValue* value) {
    // The field is not written here: the instance's own method gets the narrowed number and
    // decides what else changes with it.
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    (self->*Setter)(static_cast<float>(v));
    return true;
}
// Reads take Field directly while writes go through Setter. Nothing checks that the two belong to
// the same variable, so a mismatched pair would still compile.
template <float Instance::*Field, void (Instance::*Setter)(float)>
constexpr BuiltinVariableRow FloatThroughRow(const char* name) {
    return {name, GetFloat<Field>, SetThrough<Setter>, Field, Setter};
}
// The whole-number twin of SetThrough, for sprite_index and mask_index, whose changes must reach
// the instance's own methods.
template <void (Instance::*Setter)(int)>
bool SetIntThrough(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    (self->*Setter)(BuiltinValue_NearestOfFloat(v));
    return true;
}

// ---------------------------------------------------------------------------
// Rows with their own rules

bool SetX(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    // SetPosition takes both coordinates, so the one that stays is passed back in: writing x = 10
    // at (3, 7) calls SetPosition(10, 7). Storing x alone would bypass whatever the instance does
    // on a move.
    self->SetPosition(static_cast<float>(v), self->y);
    return true;
}
bool SetY(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    // The mirror of SetX: writing y = 10 at (3, 7) calls SetPosition(3, 10).
    self->SetPosition(self->x, static_cast<float>(v));
    return true;
}

// Indices outside 0..11 (no index included) address alarm 0.
int AlarmIndex(int element) { return element >= 0 && element < INSTANCE_ALARMS ? element : 0; }
bool GetAlarm(Instance* self, int element, ScriptValue* out) {
    if (!self) return false;
    // AlarmIndex keeps the instance's method within 0 to 11: alarm[11] reads the last alarm,
    // alarm[12] reads alarm 0.
    BuiltinValue_SetReal(out, self->GetAlarm(AlarmIndex(element)));
    return true;
}
bool SetAlarm(Instance* self, int element, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    // Uses the same mapping as the read, so a write to alarm[-1] lands in alarm 0 and alarm[-1]
    // reads it back.
    self->SetAlarm(AlarmIndex(element), BuiltinValue_NearestOfFloat(v));
    return true;
}

// The instance keeps its place in the room's list until the stage ends.
bool SetDepth(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    // Narrowed before the comparison, since the field is a float: writing 0.1 twice compares equal
    // the second time, which it would not as a double.
    float depth = static_cast<float>(v);
    // An unchanged depth succeeds without queuing the instance, which spares the room's list a
    // needless move.
    if (depth == self->depth) return true;
    self->depth = depth;
    // The new depth is readable at once; only the move in the list waits. AddUnique keeps a single
    // entry for an instance whose depth is written several times in one stage.
    PendingDepthChanges.AddUnique(self);
    return true;
}

// One getter for the four sides, chosen by member pointer.
template <int32_t BoundingBox::*Side>
bool GetBox(Instance* self, int, ScriptValue* out) {
    if (!self) return false;
    // The box is computed on demand: changes only mark it dirty, and the first read afterwards
    // brings it up to date. Reading bbox directly without this test could return the sides from
    // before a move.
    if (self->bboxDirty) self->Compute_BoundingBox();
    BuiltinValue_SetReal(out, self->bbox.*Side);
    return true;
}

// image_single has no field of its own and is derived from two others. An animating instance, even
// one running backwards at speed -0.5, reads -1; a still one on image 3 reads 3.
bool GetImageSingle(Instance* self, int, ScriptValue* out) {
    if (!self) return false;
    BuiltinValue_SetReal(out, self->image_speed != 0.0f ? -1.0 : static_cast<double>(self->image_index));
    return true;
}
// The reverse of GetImageSingle. Writing 2 shows image 2 and stops the animation, so 2 reads back.
bool SetImageSingle(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    if (v < 0) {
        // Any negative number restarts the animation at speed 1 from the current image, whatever
        // the speed was before; -5 therefore reads back as -1.
        self->image_speed = 1.0f;
    } else {
        self->image_index = static_cast<float>(v);
        self->image_speed = 0.0f;
    }
    return true;
}

// The count is asked of the instance at each read rather than kept in a field, so there is nothing
// to offer for in-place reads.
bool GetImageNumber(Instance* self, int, ScriptValue* out) {
    if (!self) return false;
    BuiltinValue_SetReal(out, self->GetImageNumber());
    return true;
}

// The sprite's size or origin scaled by the instance; 0 without a sprite.
enum class SpriteMeasure { Width, Height, XOffset, YOffset };
template <SpriteMeasure Measure>
bool GetSpriteMeasure(Instance* self, int, ScriptValue* out) {
    // Measure is a template constant, so each of the four rows gets its own function with one case
    // of the switch in effect.
    if (!self) return false;
    const CSprite* sprite = Sprite_Get(self->sprite_index);
    // Stays 0 when sprite_index names no sprite, and the read still succeeds.
    float value = 0.0f;
    if (sprite) {
        switch (Measure) {
            // The sign of the scale is kept: a sprite 32 wide with image_xscale -2 reads -64. Code
            // that needs a size must take the absolute value.
            case SpriteMeasure::Width: value = static_cast<float>(sprite->width) * self->image_xscale; break;
            case SpriteMeasure::Height: value = static_cast<float>(sprite->height) * self->image_yscale; break;
            case SpriteMeasure::XOffset: value = static_cast<float>(sprite->xOrigin) * self->image_xscale; break;
            case SpriteMeasure::YOffset: value = static_cast<float>(sprite->yOrigin) * self->image_yscale; break;
        }
    }
    BuiltinValue_SetReal(out, value);
    return true;
}

bool GetImageBlend(Instance* self, int, ScriptValue* out) {
    if (!self) return false;
    BuiltinValue_SetReal(out, self->image_blend);
    return true;
}
// The number passes through float first. A float holds whole numbers exactly up to 16777216, so
// every 24-bit colour up to 16777215 survives this step unchanged.
bool SetImageBlend(Instance* self, int, ScriptValue* value) {
    double v;
    if (!self || !BuiltinValue_Number(value, &v)) return false;
    self->image_blend = BuiltinValue_Colour(static_cast<float>(v));
    return true;
}

// ---------------------------------------------------------------------------
// Engine values registered among the instance's

bool GetAsyncLoad(Instance*, int, ScriptValue* out) {
    // Needs no instance, so this getter and the other engine values succeed even when self is
    // null.
    BuiltinValue_SetReal(out, async_load);
    return true;
}
// A constant answer: no state stands behind this variable here.
bool GetIapData(Instance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, -1.0);
    return true;
}
// The device layer keeps bit (1 << kind) of each sample count it accepts; the
// variable's bit set is the sum of the counts themselves (2 | 4 | 8 | 16).
bool GetDisplayAA(Instance*, int, ScriptValue* out) {
    // For example, support bits 0x14 are 1 << 2 and 1 << 4, which gives 2 | 4 = 6. Handing out the
    // mask itself would give 20.
    int samples = 0;
    for (int kind : {2, 4, 8, 16})
        if (Graphics::g_MultisampleSupport & (1u << kind)) samples |= kind;
    BuiltinValue_SetReal(out, samples);
    return true;
}
bool GetDeltaTime(Instance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, static_cast<double>(Run_DeltaTime));
    return true;
}
// Reads 1 in every case, on this platform too.
bool GetWebGLEnabled(Instance*, int, ScriptValue* out) {
    BuiltinValue_SetReal(out, 1.0);
    return true;
}

// ---------------------------------------------------------------------------
// Physics: every row reads and writes the instance's body, and fails (false,
// result and body unchanged) when the instance has none.

template <int Which>
bool PhysicsGet(Instance* self, int element, ScriptValue* out) {
    // The element index goes along because a physics variable may be read by index; the setter
    // below has no use for it and drops it.
    return Physics_GetVariable(self, Which, element, out);
}
template <int Which>
bool PhysicsSet(Instance* self, int, ScriptValue* value) {
    return Physics_SetVariable(self, Which, value);
}

// A row's position is its variable id: x is 0, y is 1, alarm is 15. Inserting, removing or
// swapping rows shifts ids that other code may hold. A null in the third place means the variable
// has no setter and is read-only.
const BuiltinVariableRow InstanceRows[] = {
    FloatRow<&Instance::x>("x", SetX),
    FloatRow<&Instance::y>("y", SetY),
    PlainFloatRow<&Instance::xprevious>("xprevious"),
    PlainFloatRow<&Instance::yprevious>("yprevious"),
    PlainFloatRow<&Instance::xstart>("xstart"),
    PlainFloatRow<&Instance::ystart>("ystart"),
    FloatThroughRow<&Instance::hspeed, &Instance::SetHSpeed>("hspeed"),
    FloatThroughRow<&Instance::vspeed, &Instance::SetVSpeed>("vspeed"),
    FloatThroughRow<&Instance::direction, &Instance::SetDirection>("direction"),
    FloatThroughRow<&Instance::speed, &Instance::SetSpeed>("speed"),
    PlainFloatRow<&Instance::friction>("friction"),
    PlainFloatRow<&Instance::gravity>("gravity"),
    PlainFloatRow<&Instance::gravity_direction>("gravity_direction"),
    {"object_index", GetInt<&Instance::object_index>, nullptr},
    {"id", GetInt<&Instance::id>, nullptr},
    {"alarm", GetAlarm, SetAlarm},
    {"solid", GetFlag<&Instance::solid>, SetFlagNonZero<&Instance::solid>},
    {"visible", GetFlag<&Instance::visible>, SetFlagNonZero<&Instance::visible>},
    {"persistent", GetFlag<&Instance::persistent>, SetFlagNonZero<&Instance::persistent>},
    FloatRow<&Instance::depth>("depth", SetDepth),
    {"bbox_left", GetBox<&BoundingBox::left>, nullptr},
    {"bbox_right", GetBox<&BoundingBox::right>, nullptr},
    {"bbox_top", GetBox<&BoundingBox::top>, nullptr},
    {"bbox_bottom", GetBox<&BoundingBox::bottom>, nullptr},
    {"sprite_index", GetInt<&Instance::sprite_index>, SetIntThrough<&Instance::SetSprite>},
    PlainFloatRow<&Instance::image_index>("image_index"),
    {"image_single", GetImageSingle, SetImageSingle},
    {"image_number", GetImageNumber, nullptr},
    {"sprite_width", GetSpriteMeasure<SpriteMeasure::Width>, nullptr},
    {"sprite_height", GetSpriteMeasure<SpriteMeasure::Height>, nullptr},
    {"sprite_xoffset", GetSpriteMeasure<SpriteMeasure::XOffset>, nullptr},
    {"sprite_yoffset", GetSpriteMeasure<SpriteMeasure::YOffset>, nullptr},
    FloatThroughRow<&Instance::image_xscale, &Instance::SetImageXScale>("image_xscale"),
    FloatThroughRow<&Instance::image_yscale, &Instance::SetImageYScale>("image_yscale"),
    FloatThroughRow<&Instance::image_angle, &Instance::SetImageAngle>("image_angle"),
    PlainFloatRow<&Instance::image_alpha>("image_alpha"),
    {"image_blend", GetImageBlend, SetImageBlend},
    PlainFloatRow<&Instance::image_speed>("image_speed"),
    {"mask_index", GetInt<&Instance::mask_index>, SetIntThrough<&Instance::SetMaskIndex>},
    {"path_index", GetInt<&Instance::path_index>, nullptr},
    FloatThroughRow<&Instance::path_position, &Instance::SetPathPosition>("path_position"),
    FloatThroughRow<&Instance::path_positionprevious, &Instance::SetPathPositionPrevious>("path_positionprevious"),
    FloatThroughRow<&Instance::path_speed, &Instance::SetPathSpeed>("path_speed"),
    PlainFloatRow<&Instance::path_scale>("path_scale"),
    PlainFloatRow<&Instance::path_orientation>("path_orientation"),
    {"path_endaction", GetInt<&Instance::path_endaction>, SetIntOfFloat<&Instance::path_endaction>},
    {"timeline_index", GetInt<&Instance::timeline_index>, SetIntOfFloat<&Instance::timeline_index>},
    PlainFloatRow<&Instance::timeline_position>("timeline_position"),
    PlainFloatRow<&Instance::timeline_speed>("timeline_speed"),
    {"timeline_running", GetFlag<&Instance::timeline_running>, SetFlagAboveHalf<&Instance::timeline_running>},
    {"timeline_loop", GetFlag<&Instance::timeline_loop>, SetFlagAboveHalf<&Instance::timeline_loop>},
    {"async_load", GetAsyncLoad, nullptr},
    {"iap_data", GetIapData, nullptr},
    {"phy_rotation", PhysicsGet<PHY_ROTATION>, PhysicsSet<PHY_ROTATION>},
    {"phy_position_x", PhysicsGet<PHY_POSITION_X>, PhysicsSet<PHY_POSITION_X>},
    {"phy_position_y", PhysicsGet<PHY_POSITION_Y>, PhysicsSet<PHY_POSITION_Y>},
    {"phy_angular_velocity", PhysicsGet<PHY_ANGULAR_VELOCITY>, PhysicsSet<PHY_ANGULAR_VELOCITY>},
    {"phy_linear_velocity_x", PhysicsGet<PHY_LINEAR_VELOCITY_X>, PhysicsSet<PHY_LINEAR_VELOCITY_X>},
    {"phy_linear_velocity_y", PhysicsGet<PHY_LINEAR_VELOCITY_Y>, PhysicsSet<PHY_LINEAR_VELOCITY_Y>},
    {"phy_speed_x", PhysicsGet<PHY_SPEED_X>, PhysicsSet<PHY_SPEED_X>},
    {"phy_speed_y", PhysicsGet<PHY_SPEED_Y>, PhysicsSet<PHY_SPEED_Y>},
    {"phy_angular_damping", PhysicsGet<PHY_ANGULAR_DAMPING>, PhysicsSet<PHY_ANGULAR_DAMPING>},
    {"phy_linear_damping", PhysicsGet<PHY_LINEAR_DAMPING>, PhysicsSet<PHY_LINEAR_DAMPING>},
    {"phy_bullet", PhysicsGet<PHY_BULLET>, PhysicsSet<PHY_BULLET>},
    {"phy_fixed_rotation", PhysicsGet<PHY_FIXED_ROTATION>, PhysicsSet<PHY_FIXED_ROTATION>},
    {"phy_active", PhysicsGet<PHY_ACTIVE>, PhysicsSet<PHY_ACTIVE>},
    {"phy_mass", PhysicsGet<PHY_MASS>, nullptr},
    {"phy_inertia", PhysicsGet<PHY_INERTIA>, nullptr},
    {"phy_com_x", PhysicsGet<PHY_COM_X>, nullptr},
    {"phy_com_y", PhysicsGet<PHY_COM_Y>, nullptr},
    {"phy_speed", PhysicsGet<PHY_SPEED>, nullptr},
    {"phy_dynamic", PhysicsGet<PHY_DYNAMIC>, nullptr},
    {"phy_kinematic", PhysicsGet<PHY_KINEMATIC>, nullptr},
    {"phy_sleeping", PhysicsGet<PHY_SLEEPING>, nullptr},
    {"phy_position_xprevious", PhysicsGet<PHY_POSITION_XPREVIOUS>, nullptr},
    {"phy_position_yprevious", PhysicsGet<PHY_POSITION_YPREVIOUS>, nullptr},
    {"phy_collision_points", PhysicsGet<PHY_COLLISION_POINTS>, nullptr},
    {"phy_collision_x", PhysicsGet<PHY_COLLISION_X>, nullptr},
    {"phy_collision_y", PhysicsGet<PHY_COLLISION_Y>, nullptr},
    {"phy_col_normal_x", PhysicsGet<PHY_COL_NORMAL_X>, nullptr},
    {"phy_col_normal_y", PhysicsGet<PHY_COL_NORMAL_Y>, nullptr},
    {"display_aa", GetDisplayAA, nullptr},
    {"delta_time", GetDeltaTime, nullptr},
    {"webgl_enabled", GetWebGLEnabled, nullptr},
};
// Catches a row added or lost by mistake, but not two rows that changed places.
static_assert(sizeof InstanceRows / sizeof InstanceRows[0] == 84, "84 instance variables");

}  // namespace

// The rows are appended, so they get ids 0 to 83 only if this runs before any other group of
// built-ins is registered.
void Object_RegisterInstanceVariables() {
    Variable_AddBuiltins(InstanceRows);
}
