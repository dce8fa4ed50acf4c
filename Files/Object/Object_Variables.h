// The built-in variables of one instance (ids 0 to 83): position and motion,
// alarms, flags, depth, the box, sprite and image state, mask, path, timeline and
// physics body, and five engine values registered among them.
#pragma once

// Appends the 84 rows to the built-in variable table in their fixed order.
void Object_RegisterInstanceVariables();
