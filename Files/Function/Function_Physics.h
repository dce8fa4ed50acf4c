// The "Physics.." group of built-ins: the room's physics world, fixtures,
// bodies, joints and debug drawing.
#pragma once

void InitPhysicsFunctions();
