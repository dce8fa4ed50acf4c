/*
 * Keeps a table of emitters, each with a position, velocity, pitch, falloff and list of voices,
 * and passes these values on to OpenAL sources. An emitter's id is its index in g_AudioEmitters,
 * and a freed emitter stays allocated for reuse. Position and velocity are only stored by their
 * setters and reach the sources in Audio_TickEmitters, while pitch and falloff are applied to the
 * current voices at once. The tick also lets go of voices that have ended. The one listener and
 * the distance model are set here as well.
 */
#include "Files/Sound/Audio_Emitter.h"

#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Records.h"

namespace {

constexpr size_t EmitterGrowth = 8;

// The emitter in a slot (in use or not), or null.
AudioEmitter* Slot(int emitter) {
    // The sign is tested before the cast, since -1 as size_t would be a huge index.
    if (emitter < 0 || static_cast<size_t>(emitter) >= g_AudioEmitters.size()) return nullptr;
    return g_AudioEmitters[static_cast<size_t>(emitter)];
}

AudioEmitter* NewEmitter() {
    auto* e = new AudioEmitter();
    e->listenerMask = g_AudioDefaultListenerMask;
    return e;
}

// The voices of an emitter that are active, not stopping and have a source.
template <typename F>
void ForPlayingVoices(AudioEmitter* e, F f) {
    for (AudioVoice* v : e->voices)
        if (v && v->active && !v->stopping && AudioVoice_HasSource(v)) f(v);
}

}  // namespace

// The first place that is empty or holds an inactive voice is taken over, so the list grows only
// when every place is busy. The voice copies the emitter's mask now; a later change of the
// emitter's mask does not reach it.
void AudioEmitter::AddVoice(AudioVoice* voice) {
    voice->emitter = this;
    voice->listenerMask = listenerMask;
    for (AudioVoice*& place : voices) {
        if (!place || !place->active) {
            place = voice;
            return;
        }
    }
    voices.push_back(voice);
}

// Places are set to null instead of erased, so the list keeps its length and AddVoice can fill the
// gap. The voice's own emitter pointer is left alone.
void AudioEmitter::RemoveVoice(AudioVoice* voice) {
    for (AudioVoice*& place : voices)
        if (place == voice) place = nullptr;
}

// Takes the lowest slot that is not in use and makes its object when the slot is still null. With
// no slots at all the table grows to 8 and 0 is returned; the next call finds slot 1 null and uses
// that.
int Audio_EmitterCreate() {
    if (!Option_NewAudio) return -1;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        AudioEmitter*& e = g_AudioEmitters[i];
        if (!e) e = NewEmitter();
        if (!e->inUse) {
            e->inUse = 1;  // a reused emitter keeps the values it had
            return static_cast<int>(i);
        }
    }
    size_t at = g_AudioEmitters.size();
    // The other new slots stay null until they are asked for, which is why code that walks the
    // table tests for null.
    g_AudioEmitters.resize(at + EmitterGrowth, nullptr);
    g_AudioEmitters[at] = NewEmitter();
    g_AudioEmitters[at]->inUse = 1;
    return static_cast<int>(at);
}

void Audio_EmitterFree(int emitter) {
    if (!Option_NewAudio) return;
    AudioEmitter* e = Slot(emitter);
    if (!e) return;
    // The ids are collected first and stopped afterwards, so the voice list is not being walked
    // while Audio_StopSound runs.
    std::vector<int> ids;
    ForPlayingVoices(e, [&ids](AudioVoice* v) { ids.push_back(v->instanceId); });
    for (int id : ids) Audio_StopSound(id);
    // Only the mark is cleared. The object and its values remain, and setters given this index
    // still write to it.
    e->inUse = 0;
}

bool Audio_EmitterExists(int emitter) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    return e && e->inUse;
}

void Audio_EmitterSetPosition(int emitter, float x, float y, float z) {
    AudioEmitter* e = Option_NewAudio ? Slot(emitter) : nullptr;
    if (!e) return;
    e->x = x, e->y = y, e->z = z;
}

void Audio_EmitterSetVelocity(int emitter, float vx, float vy, float vz) {
    AudioEmitter* e = Option_NewAudio ? Slot(emitter) : nullptr;
    if (!e) return;
    e->vx = vx, e->vy = vy, e->vz = vz;
}

float Audio_EmitterGet(int emitter, EmitterValue which) {
    AudioEmitter* e = Option_NewAudio ? Slot(emitter) : nullptr;
    if (!e) return 0.0f;
    switch (which) {
        case EmitterValue::X: return e->x;
        case EmitterValue::Y: return e->y;
        case EmitterValue::Z: return e->z;
        case EmitterValue::VX: return e->vx;
        case EmitterValue::VY: return e->vy;
        case EmitterValue::VZ: return e->vz;
    }
    return 0.0f;
}

void Audio_EmitterSetGain(int emitter, float gain) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    // Negative gains and NaN fail the comparison and leave the old gain in place.
    if (e && gain >= 0) e->gain = gain;
}

float Audio_EmitterGetGain(int emitter) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    return e ? e->gain : 0.0f;
}

void Audio_EmitterSetPitch(int emitter, float pitch) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    // Written as a negation so that NaN is refused along with negative values.
    if (!e || !(pitch >= 0)) return;
    e->pitch = pitch;
    ForPlayingVoices(e, [pitch](AudioVoice* v) {
        const AudioSound* asset = Audio_VoiceSound(v);
        // The source gets the product of both pitches: an asset pitch of 0.5 under an emitter
        // pitch of 2 plays at 1. A voice without an asset counts as 1.
        alSourcef(AudioVoice_Source(v), AL_PITCH, (asset ? asset->pitch : 1.0f) * pitch);
    });
}

float Audio_EmitterGetPitch(int emitter) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    // The fallback is 1, the neutral factor, whereas a missing emitter reports a gain of 0.
    return e ? e->pitch : 1.0f;
}

void Audio_EmitterSetFalloff(int emitter, float reference, float maximum, float factor) {
    AudioEmitter* e = Option_NewAudio ? Slot(emitter) : nullptr;
    if (!e) return;
    e->falloffReference = reference;
    e->falloffMaximum = maximum;
    e->falloffFactor = factor;
    // Clears an older error, so the check after the loop speaks only of the calls in between. One
    // message covers all voices.
    alGetError();
    for (AudioVoice* v : e->voices) {
        if (!v || !AudioVoice_IsLive(v) || !AudioVoice_HasSource(v)) continue;
        ALuint source = AudioVoice_Source(v);
        alSourcef(source, AL_MAX_DISTANCE, maximum);
        alSourcef(source, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
    }
    if (alGetError() != AL_NO_ERROR) g_TraceConsole->Output("Error updating emitter\n");
}

uint32_t Audio_EmitterGetListenerMask(int emitter) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    // The mask is stored signed but handled as plain bits: 0xFFFFFFFF is kept as -1 and comes back
    // as 0xFFFFFFFF. Without an emitter the answer is mask 1.
    return e ? static_cast<uint32_t>(e->listenerMask) : 1u;
}

void Audio_EmitterSetListenerMask(int emitter, uint32_t mask) {
    AudioEmitter* e = Audio_EngineOn() ? Slot(emitter) : nullptr;
    if (e) e->listenerMask = static_cast<int32_t>(mask);
}

int Audio_EmitterSlotCount() { return static_cast<int>(g_AudioEmitters.size()); }

uint32_t Audio_VoiceGetListenerMask(int id) {
    // Ids below Audio_InstanceBase name assets, not playing voices, and have no mask of their own.
    if (!Audio_EngineOn() || id < Audio_InstanceBase) return 1u;
    AudioVoice* v = Audio_FindVoice(id);
    return v ? static_cast<uint32_t>(v->listenerMask) : 1u;
}

void Audio_VoiceSetListenerMask(int id, uint32_t mask) {
    if (!Audio_EngineOn() || id < Audio_InstanceBase) return;
    if (AudioVoice* v = Audio_FindVoice(id)) v->listenerMask = static_cast<int32_t>(mask);
}

uint32_t Audio_GetDefaultListenerMask() { return static_cast<uint32_t>(g_AudioDefaultListenerMask); }
// Affects emitters made afterwards; NewEmitter copies the value once, and a reused emitter keeps
// its old mask.
void Audio_SetDefaultListenerMask(uint32_t mask) { g_AudioDefaultListenerMask = static_cast<int32_t>(mask); }

// ---------------------------------------------------------------------------
// The listener

void Audio_ListenerSetPosition(int listener, float x, float y, float z) {
    // Only listener 0 exists; other indices do nothing. The values go into the record and no
    // OpenAL call is made here, unlike in Audio_SetMasterGain.
    AudioListener* l = listener == 0 ? g_AudioListener : nullptr;
    if (!l) return;
    l->x = x, l->y = y, l->z = z;
}

void Audio_ListenerSetVelocity(int listener, float vx, float vy, float vz) {
    AudioListener* l = listener == 0 ? g_AudioListener : nullptr;
    if (!l) return;
    l->vx = vx, l->vy = vy, l->vz = vz;
}

void Audio_ListenerSetOrientation(int listener, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ) {
    AudioListener* l = listener == 0 ? g_AudioListener : nullptr;
    if (!l) return;
    l->lookX = lookX, l->lookY = lookY, l->lookZ = lookZ;
    l->upX = upX, l->upY = upY, l->upZ = upZ;
}

void Audio_SetMasterGain(int listener, float gain) {
    if (!Audio_EngineOn() || listener != 0 || !g_AudioListener) return;
    // Negative values and NaN become silence here, while Audio_EmitterSetGain ignores them.
    if (!(gain >= 0)) gain = 0;
    g_AudioListener->gain = gain;
    alListenerf(AL_GAIN, gain);
}

float Audio_GetMasterGain(int listener) {
    if (listener != 0 || !g_AudioListener) return 0.0f;
    return g_AudioListener->gain;
}

void Audio_SetFalloffModel(int model) {
    if (g_NoAudio) return;
    // The order is the numbering callers use: 0 turns distance attenuation off and 3 is the linear
    // model. The range check below must match the length of this list.
    static const ALenum Models[] = {AL_NONE,
                                    AL_INVERSE_DISTANCE,
                                    AL_INVERSE_DISTANCE_CLAMPED,
                                    AL_LINEAR_DISTANCE,
                                    AL_LINEAR_DISTANCE_CLAMPED,
                                    AL_EXPONENT_DISTANCE,
                                    AL_EXPONENT_DISTANCE_CLAMPED};
    if (model < 0 || model > 6) {
        g_TraceConsole->Output("Attempting to set audio falloff to unknown model\n");
        return;
    }
    alDistanceModel(Models[model]);
}

// Cuts the links in both directions. It has to run while the voices still exist, because it writes
// to each of them, and before they are deleted, or the emitters would be left with dangling
// pointers.
void Audio_DetachEmitterVoices() {
    for (AudioEmitter* e : g_AudioEmitters)
        if (e) e->voices.clear();
    for (AudioVoice* v : g_AudioVoices) v->emitter = nullptr;
}

void Audio_TickEmitters() {
    for (AudioEmitter* e : g_AudioEmitters) {
        if (!e || !e->inUse) continue;
        // A reference to the place, so that setting it to null below empties the list entry
        // itself.
        for (AudioVoice*& place : e->voices) {
            AudioVoice* v = place;
            if (!v) continue;
            if (AudioVoice_IsLive(v)) {
                alGetError();
                ALuint source = AudioVoice_Source(v);
                alSource3f(source, AL_POSITION, e->x, e->y, e->z);
                alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
                if (alGetError() != AL_NO_ERROR) g_TraceConsole->Output("Error updating emitter\n");
            } else {
                // The voice has ended: its flags are reset and both links are cut, which frees the
                // place for the next AddVoice.
                v->active = 0;
                v->stopping = 0;
                v->stopRequested = 0;
                v->emitter = nullptr;
                place = nullptr;
            }
        }
    }
}
