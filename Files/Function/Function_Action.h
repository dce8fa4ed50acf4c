// The action built-ins ("Action.." group): the run-time form of drag-and-drop
// actions.
#pragma once

#include <cstdint>

// Registers the group (after the "Action.." caption); the action particle
// system is none and its slots hold 0 again.
void InitActionFunctions();

// The action particle system (-1 while there is none) and the particle type
// and emitter held by a slot 0..15 (-1 outside the tables).
int32_t Action_ParticleSystem();
int32_t Action_ParticleTypeSlot(int slot);
int32_t Action_ParticleEmitterSlot(int slot);
