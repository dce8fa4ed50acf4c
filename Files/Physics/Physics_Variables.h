// The phy_* built-in instance variables: the instance's body read and written
// in room units (pixels, pixels per second or per step, degrees).
#pragma once

class CObjectInstance;
struct ScriptValue;
class IBuffer;

enum PhysicsVariable : int {
    PHY_ROTATION,
    PHY_POSITION_X,
    PHY_POSITION_Y,
    PHY_ANGULAR_VELOCITY,
    PHY_LINEAR_VELOCITY_X,
    PHY_LINEAR_VELOCITY_Y,
    PHY_SPEED_X,
    PHY_SPEED_Y,
    PHY_ANGULAR_DAMPING,
    PHY_LINEAR_DAMPING,
    PHY_BULLET,
    PHY_FIXED_ROTATION,
    PHY_ACTIVE,
    PHY_MASS,
    PHY_INERTIA,
    PHY_COM_X,
    PHY_COM_Y,
    PHY_SPEED,
    PHY_DYNAMIC,
    PHY_KINEMATIC,
    PHY_SLEEPING,
    PHY_POSITION_XPREVIOUS,
    PHY_POSITION_YPREVIOUS,
    PHY_COLLISION_POINTS,
    PHY_COLLISION_X,
    PHY_COLLISION_Y,
    PHY_COL_NORMAL_X,
    PHY_COL_NORMAL_Y,
};

// False (out unchanged) when the instance has no body in the current room's
// world, or, for the contact rows, no point of that number.
bool Physics_GetVariable(CObjectInstance* instance, int which, int element, ScriptValue* out);
// False when the instance has no body or the value is not a number; a number
// the physics cannot take is reported and changes nothing.
bool Physics_SetVariable(CObjectInstance* instance, int which, const ScriptValue* value);

// The debugger's physics block of an instance: false (nothing written) when it
// has no body.
bool Physics_WriteDebugBlock(IBuffer* buffer, CObjectInstance* instance);
