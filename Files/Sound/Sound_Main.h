// The legacy sound table, the sound device (SoundHardware) that both audio
// systems play on, and the per-frame audio tick.
#pragma once

#include <AL/al.h>

#include <cstdint>
#include <vector>

class CStream;
class IniFile;

// The legacy sound's name, or "<undefined>" when there is no legacy sound of that index.
const char* Sound_GetName(int index);
// The lowest index holding a legacy sound named exactly name (case-sensitive), or -1.
int Sound_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Sound_SetName(int index, const char* name);
int Sound_Count();
void Sound_ClearNames();

// Game-data loading. Sound_Clear empties the legacy and audio sound tables
// before the chunks are read. Sound_Init ("SOND") and Wave_Init ("AUDO") are the
// legacy layer's loaders, used while the new audio system is off: a CSound and
// a copy of the name for every entry, then each sound's AUDO entry.
void Sound_Clear();
bool Sound_Init(uint8_t* chunk, uint32_t length, uint8_t* data);
bool Wave_Init(uint8_t* chunk, uint32_t length, uint8_t* data);
// "options.ini" holds nothing for the sound layer.
void Sound_ApplyOptions(IniFile* ini);

// ---- legacy sounds, slots and samples ---------------------------------------
// A legacy sound (filled by the legacy loaders, or from a file by sound_add).
class CSound {
public:
    int32_t kind = -1;
    char* extension = nullptr;
    char* fileName = nullptr;
    CStream* stream = nullptr;  // the file's bytes, for a sound added from a file
    uint8_t preload = 1;
    int32_t effects = 0;
    double volume = 1.0;
    double pan = 0.0;
    int32_t hardwareSlot = -1;
    const uint8_t* data = nullptr;
    int32_t audioIndex = -1;

    ~CSound();
    // Frees the texts and the stream and resets every field; the hardware slot
    // is given back.
    void Clear();
    // Clears, then takes the file's bytes (the save area's, else the program
    // folder's) for a file that exists at path itself; false when none does.
    // Prepared at once when preload is set.
    bool LoadFromFile(const char* path, int32_t kind, bool preload);
    // Clears, then takes the fields of a SOND entry (36 bytes) with its
    // extension and file name texts.
    bool LoadFromChunk(const uint8_t* entry, const char* extension, const char* fileName);
    // Gives the sound a hardware slot (with its sample when it has one); the
    // slot, -1 without audio or when the sound has nothing to play.
    int32_t Prepare();
    // The hardware slot, prepared on first use (-1 when the sound has none).
    int32_t GetHardwareId();
    // Prepared when its preload flag is set.
    void Preload();
    // Gives the hardware slot back with its sample; the next use prepares it again.
    void Release();
};

// A sample: one buffer on four sources that take turns.
struct SoundHardwareSample {
    ALuint buffer = 0;
    ALuint sources[4] = {0, 0, 0, 0};
    int32_t nextSource = 0;
    float volume = 1.0f;
    float volumeStep = 0.0f;
    int32_t fadeFrames = 0;
};

struct SoundSlot {
    uint8_t inUse = 0;
    int32_t kind = 0;
    SoundHardwareSample* sample = nullptr;
};

// The CSound of an index, or null.
CSound* Sound_Get(int index);
// Appends a sound loaded from path, named path; its index, or -1 when the load
// failed (the index stays taken by the empty sound and its name).
int Sound_Add(const char* path, int32_t kind, bool preload);
// A new sound loaded from path in place of index's (the name stays); false for
// an index outside the table, else the load's result.
bool Sound_Replace(int index, const char* path, int32_t kind, bool preload);
// Deletes the sound and its name; false when index holds no sound.
bool Sound_Delete(int index);
void Sound_StopAll();
void Sound_SetMasterVolume(float volume);
bool Sound_IsPlaying(const char* fileName, int slot);
void Sound_Play(const char* fileName, int slot, bool loop);
void Sound_Stop(const char* fileName, int slot);
void Sound_SetVolume(int slot, float volume, int milliseconds);
// The hardware slot table (slots given back are taken again; emptied by
// Sound_InitHardware).
std::vector<SoundSlot>& Sound_Slots();
bool Sound_Prepare();
void Sound_Free();

class SoundHardware {
public:
    float masterVolume = 1.0f;

    // Opens the default device with a context; errors are printed, start-up goes on.
    void Init();
    void Quit();
    // The legacy layer's volume fades.
    void Tick();
    bool Playing(const SoundHardwareSample* sample) const;
    void Stop(SoundHardwareSample* sample);
    void Play(SoundHardwareSample* sample, bool loop);
    void SetVolume(SoundHardwareSample* sample, float volume, int milliseconds);
    void SetMasterVolume(float volume) { masterVolume = volume; }
    // The music: an ".mp3" sound, or a ".mid"/".midi" sound played from the MP3
    // file of the same base name, from the game's folder unless the name is a
    // full path. One at a time; a new one stops the old.
    void PlayMP3(const char* fileName, bool loop);
    void PlayMIDI(const char* fileName, bool loop);
    void StopMusic();
    bool PlayingMP3();
    // Fades the music volume (0..1) over the frames of milliseconds.
    void SetMusicVolume(float volume, int milliseconds);
};

// The music volume now (0..1).
float SoundHardware_MusicVolume();

extern SoundHardware* g_SoundHardware;

// Tests: open a loopback device (44100 Hz, 16-bit stereo) instead of the default
// device, and render its output on demand.
extern bool SoundHardware_UseLoopback;
// Renders frames stereo sample frames into out (2 × frames values); false
// without a loopback device.
bool SoundHardware_RenderLoopback(int16_t* out, int frames);
constexpr int SoundHardware_LoopbackRate = 44100;

void SoundHardware_CheckError();
// Lets a new source be heard at gains above 1: OpenAL starts every source with
// AL_MAX_GAIN 1, while a voice's gain is not clamped when set at once and an
// emitter's or the data's gain may be above 1 too. The device's own limit is
// the highest it takes.
void SoundHardware_AllowLoudGains(ALuint source);

// ---- module life --------------------------------------------------------------
void Sound_InitModule();
// The preparation step: the device, the slot table, the audio engine.
void Sound_InitHardware();
// Once a frame, before the step (also while the game is held paused).
void SoundTick();
bool Sound_QuitHardware();
