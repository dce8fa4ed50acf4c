// The audio engine's records and tables, shared by its modules (state, playing,
// streaming, emitters). Everything here belongs to the main thread, except the
// fields the stream threads read, which are noted.
#pragma once

#include <AL/al.h>

#include <atomic>
#include <cstdint>
#include <vector>

struct AudioEmitter;

// One sound asset (a SOND entry).
struct AudioSound {
    char* fileName = nullptr;      // owned
    std::atomic<float> gain{1.0f};  // read by the stream threads
    float pitch = 1.0f;
    const uint8_t* data = nullptr;  // the AUDO entry's bytes (its size word checked on load)
    uint32_t dataSize = 0;
    int32_t audioIndex = -1;
    int32_t buffer = 0;  // OpenAL buffer name; -1 after release
    float gainStep = 0.0f;
    int32_t fadeFrames = 0;
    uint8_t streamed = 0;
    uint8_t compressed = 0;
    uint8_t decodeAtLoad = 0;
    const uint8_t* oggData = nullptr;
    int32_t oggSize = 0;
    char* streamPath = nullptr;  // owned
    float length = -1.0f;
    int32_t sampleRate = 0;
    int32_t channels = 1;
    int64_t totalSamples = 0;
    float startPosition = 0.0f;

    bool IsStream() const { return streamed || compressed; }
    float Gain() const { return gain.load(std::memory_order_relaxed); }
    void SetGain(float g) { gain.store(g, std::memory_order_relaxed); }
};

// One playing instance of a sound on one source.
struct AudioVoice {
    uint8_t loop = 0;
    uint8_t active = 0;
    int32_t stopping = 0;
    uint8_t streamed = 0;
    uint8_t stopRequested = 0;
    int32_t sourceIndex = -1;
    int32_t instanceId = 0;
    int32_t soundIndex = 0;
    float priority = 1.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    float gainStep = 0.0f;
    int32_t fadeFrames = 0;
    int32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
};

struct AudioEmitter {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    uint8_t inUse = 0;
    float falloffReference = 100.0f;
    float falloffMaximum = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    std::vector<AudioVoice*> voices;  // null or inactive entries are free places

    void AddVoice(AudioVoice* voice);
    void RemoveVoice(AudioVoice* voice);
};

struct AudioListener {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    float lookX = 0, lookY = 0, lookZ = -1;
    float upX = 0, upY = 0, upZ = 1;
    float gain = 1.0f;
};

extern int32_t g_AudioVoiceLimit;
extern int32_t g_AudioSourceCount;
extern int32_t g_AudioDefaultListenerMask;
extern std::vector<ALuint> g_AudioSources;
extern std::vector<AudioSound*> g_AudioSounds;
extern std::vector<char*> g_AudioNames;
extern std::vector<AudioVoice*> g_AudioVoices;
extern std::vector<AudioEmitter*> g_AudioEmitters;
extern AudioListener* g_AudioListener;

// The no-audio flag is clear and the new-audio flag set.
bool Audio_EngineOn();
// The asset of a sound index, or null.
AudioSound* Audio_GetSound(int index);
// The asset of a voice (null when its index names none).
inline AudioSound* Audio_VoiceSound(const AudioVoice* voice) { return Audio_GetSound(voice->soundIndex); }
// The first active, not stopping voice with that instance id.
AudioVoice* Audio_FindVoice(int id);
// Active, stopping and stop requested cleared; off its emitter.
void AudioVoice_Release(AudioVoice* voice);
void AudioVoice_Stop(AudioVoice* voice, bool hard);
bool AudioVoice_IsLive(const AudioVoice* voice);
// Whether the voice has a source of the pool.
bool AudioVoice_HasSource(const AudioVoice* voice);
ALuint AudioVoice_Source(const AudioVoice* voice);
// AL_GAIN of an active, not stopping voice with a source.
void AudioVoice_ApplyGain(AudioVoice* voice);
ALint Audio_SourceState(ALuint source);
// The fade frames for a time in milliseconds at the current room speed.
int Audio_FadeFrames(int milliseconds);
void AudioSound_Release(AudioSound* sound);
