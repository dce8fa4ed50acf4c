// Emitters (positioned sources that voices follow), the one listener, listener
// masks and the distance model.
#pragma once

#include <cstdint>

enum class EmitterValue { X, Y, Z, VX, VY, VZ };

int Audio_EmitterCreate();
void Audio_EmitterFree(int emitter);
bool Audio_EmitterExists(int emitter);
void Audio_EmitterSetPosition(int emitter, float x, float y, float z);
void Audio_EmitterSetVelocity(int emitter, float vx, float vy, float vz);
// The stored value; 0 for an invalid index or an empty slot.
float Audio_EmitterGet(int emitter, EmitterValue which);
void Audio_EmitterSetGain(int emitter, float gain);
float Audio_EmitterGetGain(int emitter);
void Audio_EmitterSetPitch(int emitter, float pitch);
float Audio_EmitterGetPitch(int emitter);
void Audio_EmitterSetFalloff(int emitter, float reference, float maximum, float factor);
uint32_t Audio_EmitterGetListenerMask(int emitter);
void Audio_EmitterSetListenerMask(int emitter, uint32_t mask);
int Audio_EmitterSlotCount();

// Listener masks of voices (instance ids) and the default mask.
uint32_t Audio_VoiceGetListenerMask(int id);
void Audio_VoiceSetListenerMask(int id, uint32_t mask);
uint32_t Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(uint32_t mask);

// The listener (index 0 only).
void Audio_ListenerSetPosition(int listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int listener, float vx, float vy, float vz);
void Audio_ListenerSetOrientation(int listener, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ);
// A new map of the listener's twelve values ("x" .. "up_z"); -1 for another
// listener or when there is none.
int Audio_ListenerGetData(int listener);
// A new map of "name", "mask" and "index" for index 0; -1 for any other.
int Audio_ListenerInfo(int index);
void Audio_SetMasterGain(int listener, float gain);
float Audio_GetMasterGain(int listener);

void Audio_SetFalloffModel(int model);

// Empties every emitter's voice list (channel count change, shutdown).
void Audio_DetachEmitterVoices();
// The tick's emitter step: live voices follow their emitter, ended ones are released.
void Audio_TickEmitters();
