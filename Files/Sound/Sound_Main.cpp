#include "Files/Sound/Sound_Main.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <cstring>

#include "Files/Base/NameTable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Main.h"
#include "Platform/MemoryManager.h"

SoundHardware* g_SoundHardware = nullptr;
bool SoundHardware_UseLoopback = false;

namespace {

NameTable g_names;
std::vector<CSound*> g_sounds;
std::vector<SoundSlot> g_slots;
bool g_initialised = false;
char g_musicFileName[256] = {};

ALCdevice* g_loopbackDevice = nullptr;
ALCcontext* g_loopbackContext = nullptr;
LPALCRENDERSAMPLESSOFT g_renderSamples = nullptr;

bool OpenLoopback() {
    if (!alutInitWithoutContext(nullptr, nullptr)) return false;
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    g_renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !g_renderSamples) return false;
    g_loopbackDevice = open(nullptr);
    if (!g_loopbackDevice) return false;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, SoundHardware_LoopbackRate, 0};
    g_loopbackContext = alcCreateContext(g_loopbackDevice, attributes);
    return g_loopbackContext && alcMakeContextCurrent(g_loopbackContext);
}

void CloseLoopback() {
    alcMakeContextCurrent(nullptr);
    if (g_loopbackContext) alcDestroyContext(g_loopbackContext);
    if (g_loopbackDevice) alcCloseDevice(g_loopbackDevice);
    g_loopbackContext = nullptr;
    g_loopbackDevice = nullptr;
    g_renderSamples = nullptr;
}

void DeleteSample(SoundHardwareSample* sample) {
    if (!sample) return;
    alSourceStopv(4, sample->sources);
    alDeleteSources(4, sample->sources);
    alDeleteBuffers(1, &sample->buffer);
    delete sample;
}

SoundHardwareSample* LoadSample(const uint8_t* bytes, uint32_t size) {
    if (g_NoAudio) return nullptr;
    alutGetError();
    alGetError();
    ALuint buffer = alutCreateBufferFromFileImage(bytes, static_cast<ALsizei>(size));
    ALenum error = alutGetError();
    if (error != ALUT_ERROR_NO_ERROR) {
        g_TraceConsole->Output("ALUT error on load %08x(%d) : %s\n", error, error, alutGetErrorString(error));
        return nullptr;
    }
    error = alGetError();
    if (error != AL_NO_ERROR) {
        g_TraceConsole->Output("AL error on load %08x(%d)\n", error, error);
        return nullptr;
    }
    auto* sample = new SoundHardwareSample();
    sample->buffer = buffer;
    alGenSources(4, sample->sources);
    SoundHardware_CheckError();
    for (ALuint source : sample->sources) {
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        SoundHardware_CheckError();
    }
    return sample;
}

SoundHardwareSample* SlotSample(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= g_slots.size()) return nullptr;
    return g_slots[static_cast<size_t>(slot)].sample;
}

int AllocSlot(int kind) {
    size_t at = 0;
    while (at < g_slots.size() && g_slots[at].inUse) ++at;
    if (at == g_slots.size()) g_slots.emplace_back();
    g_slots[at].inUse = 1;
    g_slots[at].kind = kind == 3 ? 1 : kind;
    g_slots[at].sample = nullptr;
    return static_cast<int>(at);
}

}  // namespace

// ---------------------------------------------------------------------------
// The legacy table

const char* Sound_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Sound_Find(const char* name) { return g_names.Find(name); }
void Sound_SetName(int index, const char* name) { g_names.Set(index, name); }
int Sound_Count() { return g_names.Count(); }
void Sound_ClearNames() { g_names.Clear(); }

void Sound_Clear() {
    Sound_ClearNames();
    for (CSound* sound : g_sounds) delete sound;
    g_sounds.clear();
    Audio_ClearNames();
}

bool Sound_Init(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    g_TraceConsole->Output("Sound_Init()\n");
    return true;
}

bool Wave_Init(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    g_TraceConsole->Output("Wave_Init()\n");
    return true;
}

void Sound_ApplyOptions(IniFile* ini) { (void)ini; }

CSound::~CSound() {
    MemMgr_Free(extension);
    MemMgr_Free(fileName);
}

int32_t CSound::GetHardwareId() {
    if (hardwareSlot >= 0 || g_NoAudio) return hardwareSlot;
    if (kind < 0 || kind > 2 || !data) return hardwareSlot;
    hardwareSlot = AllocSlot(kind);
    uint32_t size;
    std::memcpy(&size, data, 4);
    if (g_slots[static_cast<size_t>(hardwareSlot)].kind != 1)
        g_slots[static_cast<size_t>(hardwareSlot)].sample = LoadSample(data + 4, size);
    return hardwareSlot;
}

CSound* Sound_Get(int index) {
    if (index < 0 || static_cast<size_t>(index) >= g_sounds.size()) return nullptr;
    return g_sounds[static_cast<size_t>(index)];
}

std::vector<SoundSlot>& Sound_Slots() { return g_slots; }

void Sound_Play(const char* fileName, int slot, bool loop) {
    (void)fileName;
    if (g_NoAudio || !g_SoundHardware) return;
    if (SoundHardwareSample* sample = SlotSample(slot)) g_SoundHardware->Play(sample, loop);
}

void Sound_Stop(const char* fileName, int slot) {
    (void)fileName;
    if (g_NoAudio || !g_SoundHardware) return;
    if (SoundHardwareSample* sample = SlotSample(slot)) g_SoundHardware->Stop(sample);
}

bool Sound_IsPlaying(const char* fileName, int slot) {
    (void)fileName;
    if (g_NoAudio || !g_SoundHardware) return false;
    SoundHardwareSample* sample = SlotSample(slot);
    return sample && g_SoundHardware->Playing(sample);
}

void Sound_StopAll() {
    if (g_NoAudio || !g_SoundHardware) return;
    for (SoundSlot& slot : g_slots)
        if (slot.sample) g_SoundHardware->Stop(slot.sample);
    g_SoundHardware->StopMusic();
}

void Sound_SetVolume(int slot, float volume, int milliseconds) {
    if (g_NoAudio || !g_SoundHardware) return;
    if (SoundHardwareSample* sample = SlotSample(slot)) g_SoundHardware->SetVolume(sample, volume, milliseconds);
}

void Sound_SetMasterVolume(float volume) {
    if (g_NoAudio || !g_SoundHardware) return;
    g_SoundHardware->SetMasterVolume(volume);
}

bool Sound_Prepare() {
    for (CSound* sound : g_sounds)
        if (sound && sound->preload) sound->GetHardwareId();
    return true;
}

void Sound_Free() {
    for (CSound* sound : g_sounds) delete sound;
    g_sounds.clear();
    for (SoundSlot& slot : g_slots) DeleteSample(slot.sample);
    g_slots.clear();
    // The assets point into the game data, which goes now.
    Audio_ClearNames();
}

// ---------------------------------------------------------------------------
// The device

void SoundHardware_CheckError() {
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("AL Error : %08x(%d)\n", error, error);
    ALenum alutError = alutGetError();
    if (alutError != ALUT_ERROR_NO_ERROR) g_TraceConsole->Output("ALUT Error : %s\n", alutGetErrorString(alutError));
}

void SoundHardware::Init() {
    if (g_NoAudio) return;
    g_initialised = true;
    g_musicFileName[0] = 0;
    if (SoundHardware_UseLoopback) {
        if (!OpenLoopback()) g_TraceConsole->Output("ALUT Error : loopback device not available\n");
    } else {
        alutInit(nullptr, nullptr);
    }
    SoundHardware_CheckError();
}

void SoundHardware::Quit() {
    if (!g_initialised) return;
    Audio_Quit();
    for (SoundSlot& slot : g_slots) {
        DeleteSample(slot.sample);
        slot.sample = nullptr;
    }
    if (g_loopbackDevice) CloseLoopback();
    alutExit();
    StopMusic();
    g_initialised = false;
}

void SoundHardware::Tick() {
    if (g_NoAudio) return;
    Audio_CheckError("SoundHardware::Tick");
    for (SoundSlot& slot : g_slots) {
        SoundHardwareSample* sample = slot.sample;
        if (!slot.inUse || !sample || sample->fadeFrames <= 0) continue;
        float volume = sample->volume + sample->volumeStep;
        sample->volume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
        --sample->fadeFrames;
        for (ALuint source : sample->sources) {
            ALint state = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            if (state == AL_PLAYING) alSourcef(source, AL_GAIN, sample->volume * masterVolume);
        }
    }
}

bool SoundHardware::Playing(const SoundHardwareSample* sample) const {
    if (g_NoAudio || !sample) return false;
    for (ALuint source : sample->sources) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) return true;
    }
    return false;
}

void SoundHardware::Stop(SoundHardwareSample* sample) {
    if (g_NoAudio || !sample) return;
    alSourceStopv(4, sample->sources);
}

void SoundHardware::Play(SoundHardwareSample* sample, bool loop) {
    if (g_NoAudio || !sample) return;
    ALuint source = sample->sources[sample->nextSource];
    sample->nextSource = (sample->nextSource + 1) % 4;
    alSourcef(source, AL_GAIN, sample->volume * masterVolume);
    alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    alSourcePlay(source);
}

void SoundHardware::SetVolume(SoundHardwareSample* sample, float volume, int milliseconds) {
    if (g_NoAudio || !sample) return;
    int frames = Audio_FadeFrames(milliseconds);
    sample->volumeStep = (volume - sample->volume) / static_cast<float>(frames);
    sample->fadeFrames = frames;
}

void SoundHardware::StopMusic() {
    // No music device on this platform: nothing has been opened to stop.
    g_musicFileName[0] = 0;
}

bool SoundHardware_RenderLoopback(int16_t* out, int frames) {
    if (!g_loopbackDevice || !g_renderSamples || frames <= 0) return false;
    g_renderSamples(g_loopbackDevice, out, frames);
    return true;
}

// ---------------------------------------------------------------------------
// Module life

void Sound_InitModule() {}

void Sound_InitHardware() {
    if (!g_SoundHardware) g_SoundHardware = new SoundHardware();
    g_SoundHardware->masterVolume = 1.0f;
    g_SoundHardware->Init();
    g_slots.clear();
    Audio_Init();
}

void SoundTick() {
    if (g_NoAudio) return;
    CProfiler::Push(6, PROFILE_SOUND_TICK);
    if (g_SoundHardware) g_SoundHardware->Tick();
    Audio_Tick();
    CProfiler::Pop();
}

bool Sound_QuitHardware() {
    if (g_SoundHardware) g_SoundHardware->Quit();
    delete g_SoundHardware;
    g_SoundHardware = nullptr;
    return true;
}
