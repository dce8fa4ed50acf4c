/*
 * Keeps the game's table of sounds and plays them, effects through OpenAL and music through MCI
 * command strings. Sound_Init builds the table from one chunk and Wave_Init, which must follow it,
 * points the sounds at their audio in another. A sound takes a slot in g_slots when it is
 * prepared, and the Sound_ functions use that slot number to find its sample, or the file name to
 * recognise music. Volume changes are only recorded when asked for; SoundTick carries them out
 * step by step, so it has to be called regularly. The table and the slots have separate lives:
 * closing the hardware deletes the samples but leaves the CSound objects.
 */
#include "Files/Sound/Sound_Main.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/NameTable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Sound_FileImage.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "System/MCI/MCI.h"

// Made by Sound_InitHardware and deleted by Sound_QuitHardware. While it is null the playing,
// stopping and volume functions return without doing anything.
SoundHardware* g_SoundHardware = nullptr;
// Read by SoundHardware::Init, so it has to be set before Sound_InitHardware.
bool SoundHardware_UseLoopback = false;

namespace {

// Runs parallel to g_sounds by index, but either may be the longer one; TableSize takes the
// larger.
NameTable g_names;
// Owns its sounds. An empty entry stays as null, so that the indices of the others do not move.
std::vector<CSound*> g_sounds;
// Names the table owns (sounds added at run time), by index; null where the
// name is borrowed or absent.
std::vector<char*> g_ownNames;
// A sound's hardwareSlot is an index into this. Indices stay good when the vector grows, but
// references to its elements do not, so none may be kept across AllocSlot.
std::vector<SoundSlot> g_slots;
bool g_initialised = false;

// The music: played by the command interface's music device, one at a time,
// under the alias "MediaFile<n>".
std::string g_musicFileName;   // empty when no music is playing
// Compared by Sound_Stop and Sound_IsPlaying to tell music from samples. It stays set when the
// music ends by itself or through Sound_StopAll; the device's mode then decides whether anything
// is playing.
std::string g_musicSoundName;  // the file name of the sound that started it
// The volume reached so far, not the one asked for: Tick moves it by g_musicFadeStep until
// g_musicFadeFrames is down to 0. It outlasts a single piece of music, and MP3_Play hands it to
// each device it opens.
float g_musicVolume = 1.0f;
float g_musicFadeStep = 0.0f;
int g_musicFadeFrames = 0;
int g_musicAlias = 0;       // 0: no device opened since the last stop
bool g_musicOpen = false;   // the device of g_musicAlias is open

ALCdevice* g_loopbackDevice = nullptr;
ALCcontext* g_loopbackContext = nullptr;
LPALCRENDERSAMPLESSOFT g_renderSamples = nullptr;

// Makes a context that renders into memory on request instead of to a sound card. ALUT is started
// without a context because the one made here takes its place. A failure can leave the device
// open; Quit closes it, going by g_loopbackDevice.
bool OpenLoopback() {
    if (!alutInitWithoutContext(nullptr, nullptr)) return false;
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
    // Extension functions are not linked in; they have to be asked for by name, and either may
    // come back null.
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

// The order matters: the context is made no longer current before it is destroyed, and destroyed
// before its device is closed.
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
    // Sources go before the buffer, as OpenAL refuses to delete a buffer that is still attached to
    // a source.
    alSourceStopv(4, sample->sources);
    alDeleteSources(4, sample->sources);
    alDeleteBuffers(1, &sample->buffer);
    delete sample;
}

// Turns a file image into one buffer with four sources attached, so that a sound can overlap
// itself up to four times. Returns null when audio is off or the image cannot be loaded; the slot
// then exists without a sample and playing it does nothing.
SoundHardwareSample* LoadSample(const uint8_t* bytes, uint32_t size) {
    if (g_NoAudio) return nullptr;
    if (!SoundImage_Readable(bytes, size)) {
        const ALenum error = ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA;
        g_TraceConsole->Output("ALUT error on load %08x(%d) : %s\n", error, error, alutGetErrorString(error));
        return nullptr;
    }
    // Both libraries hold an error until it is read. Reading here drops leftovers from earlier
    // calls, so that an error found below belongs to this load.
    alutGetError();
    alGetError();
    // Must outlive the call below: the pointer from SoundImage_ForLoader may lead into it. The
    // size stays right either way, as the mended copy is as long as the original.
    std::vector<uint8_t> mended;
    ALuint buffer = alutCreateBufferFromFileImage(SoundImage_ForLoader(bytes, size, &mended), static_cast<ALsizei>(size));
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
        SoundHardware_AllowLoudGains(source);
    }
    return sample;
}

// Null for -1, for an index out of range and for a slot without a sample, so callers need only one
// test.
SoundHardwareSample* SlotSample(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= g_slots.size()) return nullptr;
    return g_slots[static_cast<size_t>(slot)].sample;
}

// Gives a slot back with its sample (buffer and sources), for the next
// AllocSlot to take.
void FreeSlot(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= g_slots.size()) return;
    SoundSlot& s = g_slots[static_cast<size_t>(slot)];
    if (!s.inUse) return;
    DeleteSample(s.sample);
    s.sample = nullptr;
    s.inUse = 0;
}

// Takes the first free slot and grows the vector only when there is none: with slots 0 and 2 in
// use, the next one is 1. Kind 3 is stored as 1, so that later code has a single value to test for
// music.
int AllocSlot(int kind) {
    size_t at = 0;
    while (at < g_slots.size() && g_slots[at].inUse) ++at;
    if (at == g_slots.size()) g_slots.emplace_back();
    g_slots[at].inUse = 1;
    g_slots[at].kind = kind == 3 ? 1 : kind;
    g_slots[at].sample = nullptr;
    return static_cast<int>(at);
}

// A slot for an AUDO entry (32-bit size, then the bytes); music slots get no sample.
int LoadFromMemory(const uint8_t* entry, int kind) {
    const int slot = AllocSlot(kind);
    // Tests the stored kind, not the argument, so that kind 3 is left without a sample as well.
    if (g_slots[static_cast<size_t>(slot)].kind != 1) {
        uint32_t size;
        // Copied out rather than read through a cast pointer, since nothing here makes sure the
        // entry is aligned for a 32-bit read. The size is believed as it stands; Wave_Init has
        // held it against the chunk.
        std::memcpy(&size, entry, 4);
        g_slots[static_cast<size_t>(slot)].sample = LoadSample(entry + 4, size);
    }
    return slot;
}

// A slot for a file's bytes; loaded as a sample whatever the kind.
int LoadFromStream(const CStream* stream, int kind) {
    const int slot = AllocSlot(kind);
    // The upper limit is there because LoadSample passes the size on as a signed 32-bit value. An
    // empty or larger stream still gets its slot, only without a sample.
    if (stream->GetSize() > 0 && stream->GetSize() <= INT32_MAX)
        g_slots[static_cast<size_t>(slot)].sample =
            LoadSample(stream->GetMemory(), static_cast<uint32_t>(stream->GetSize()));
    return slot;
}

// The size of the legacy table: the sounds and their names run in parallel.
int TableSize() { return std::max(static_cast<int>(g_sounds.size()), g_names.Count()); }

// Takes over name, which must come from MemMgr since it is released with MemMgr_Free. The name
// owned before at this index is freed, so it must not be passed in again. A null name leaves the
// index without one.
void SetOwnName(int index, char* name) {
    if (static_cast<size_t>(index) >= g_ownNames.size()) g_ownNames.resize(static_cast<size_t>(index) + 1, nullptr);
    MemMgr_Free(g_ownNames[static_cast<size_t>(index)]);
    g_ownNames[static_cast<size_t>(index)] = name;
    g_names.Set(index, name);
}

void FreeOwnNames() {
    for (char* name : g_ownNames) MemMgr_Free(name);
    g_ownNames.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// The legacy table

const char* Sound_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Sound_Find(const char* name) { return g_names.Find(name); }
void Sound_SetName(int index, const char* name) {
    // Frees the table's own copy, if there is one, before the new name goes in. The new name is
    // not entered in g_ownNames, so it is not freed here later and stays the caller's to look
    // after.
    if (index >= 0 && static_cast<size_t>(index) < g_ownNames.size()) SetOwnName(index, nullptr);
    g_names.Set(index, name);
}
int Sound_Count() { return g_names.Count(); }
void Sound_ClearNames() {
    // The table lets go of its names before the owned ones are freed.
    g_names.Clear();
    FreeOwnNames();
}

void Sound_Clear() {
    Sound_ClearNames();
    for (CSound* sound : g_sounds) delete sound;
    g_sounds.clear();
    Audio_ClearNames();
}

// Replaces the whole table with the chunk's. A damaged entry ends the load with false, and the
// entries read before it stay in place.
bool Sound_Init(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    g_TraceConsole->Output("Sound_Init()\n");
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    uint32_t count = 0;
    if (!reader.Table(&count)) return false;
    // Deleting a sound also gives its slot back, through Clear and Release.
    for (CSound* sound : g_sounds) delete sound;
    g_sounds.assign(count, nullptr);
    Sound_ClearNames();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = reader.TableEntry(i);
        // An offset of 0 marks an unused entry: it stays null but keeps its index.
        if (offset == 0) continue;
        uint8_t* entry = nullptr;
        const char* name = nullptr;
        const char* extension = nullptr;
        const char* fileName = nullptr;
        // 36 bytes are the nine 32-bit words that LoadFromChunk copies without a check of its own.
        // Words 0, 2 and 3 lead to the name, the extension and the file name, hence the offsets 0,
        // 8 and 12 below.
        if (!reader.Range(offset, 36, &entry, reader.TableEntryOffset(i))) return false;
        if (!reader.TextAt(offset, &name) || !reader.TextAt(static_cast<uint64_t>(offset) + 8, &extension) ||
            !reader.TextAt(static_cast<uint64_t>(offset) + 12, &fileName))
            return false;
        auto* sound = new CSound();
        sound->LoadFromChunk(entry, extension, fileName);
        g_sounds[i] = sound;
        if (name) {
            const size_t size = std::strlen(name) + 1;
            char* copy = static_cast<char*>(MemMgr_AllocRaw(size));
            std::memcpy(copy, name, size);
            SetOwnName(static_cast<int>(i), copy);
        }
    }
    return true;
}

// Gives each sound the place of its audio, found through its audioIndex; sounds with the same
// index share one entry. The bytes are not copied, so the chunk must stay in memory for as long as
// sounds may still be prepared from it.
bool Wave_Init(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    g_TraceConsole->Output("Wave_Init()\n");
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    uint32_t count = 0;
    if (!reader.Table(&count)) return false;
    for (size_t i = 0; i < g_sounds.size(); ++i) {
        CSound* sound = g_sounds[i];
        if (!sound) continue;
        // Cleared first, so that a sound whose index leads nowhere does not keep a pointer from an
        // earlier chunk.
        sound->data = nullptr;
        if (sound->audioIndex < 0 || static_cast<uint32_t>(sound->audioIndex) >= count) continue;
        const uint32_t index = static_cast<uint32_t>(sound->audioIndex);
        const uint32_t offset = reader.TableEntry(index);
        if (offset == 0) continue;
        uint32_t size = 0;
        uint8_t* bytes = nullptr;
        // The entry is read later by its size word: it must lie whole in the chunk.
        if (!reader.Word(offset, &size, reader.TableEntryOffset(index))) return false;
        if (!reader.Range(static_cast<uint64_t>(offset) + 4, size, &bytes, offset)) return false;
        // LoadSample hands the size on as a signed 32-bit number, which ends at 0x7fffffff.
        if (size > 0x7fffffffu) {
            reader.Report(offset, "audio entry too large");
            return false;
        }
        // Steps back to the size word, because LoadFromMemory expects it in front of the bytes.
        sound->data = bytes - 4;
    }
    return true;
}

void Sound_ApplyOptions(IniFile* ini) { (void)ini; }

CSound::~CSound() { Clear(); }

// Puts the sound back to an empty state, so both loaders can start from it and the destructor can
// end with it. The texts and the stream belong to the sound and are freed; data points into the
// game's chunk and is only forgotten.
void CSound::Clear() {
    MemMgr_Free(extension);
    MemMgr_Free(fileName);
    delete stream;
    extension = fileName = nullptr;
    stream = nullptr;
    kind = -1;
    preload = 1;
    effects = 0;
    volume = 1.0;
    pan = 0.0;
    Release();
    data = nullptr;
}

namespace {
// Allocates with MemMgr because CSound::Clear frees these texts with MemMgr_Free.
char* CopyOrNull(const char* text) {
    if (!text) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(size));
    std::memcpy(copy, text, size);
    return copy;
}
}  // namespace

// Reads the entry's fixed fields, while the texts come in already resolved by Sound_Init. Words 5
// and 6, at bytes 20 and 24, are floats and are copied out as such. No audio is touched: data is
// set later by Wave_Init, and a slot is taken only on Prepare.
bool CSound::LoadFromChunk(const uint8_t* entry, const char* extension_, const char* fileName_) {
    Clear();
    int32_t words[9];
    std::memcpy(words, entry, sizeof words);
    kind = words[1];
    extension = CopyOrNull(extension_);
    fileName = CopyOrNull(fileName_);
    effects = words[4];
    float value;
    std::memcpy(&value, entry + 20, 4);
    volume = value;
    std::memcpy(&value, entry + 24, 4);
    pan = value;
    preload = words[7] != 0 ? 1 : 0;
    audioIndex = words[8];
    return true;
}

// Keeps the whole file in stream, so a sound that is not preloaded can be prepared later without
// the file. False means only that the path was null or missing; the sound is then left empty. A
// file that cannot be decoded still gives true.
bool CSound::LoadFromFile(const char* path, int32_t kind_, bool preload_) {
    Clear();
    if (!path || !File_Exists(path)) return false;
    extension = FileName_GetExt(path);
    fileName = FileName_GetName(path);
    stream = new CStream();
    stream->LoadFile(path, 0);
    kind = kind_;
    preload = preload_ ? 1 : 0;
    if (preload) Prepare();
    return true;
}

// Takes a new slot and does not give back one already held, so call it only while hardwareSlot is
// negative, as GetHardwareId does and LoadFromFile ensures through Clear. With audio off the slot
// number comes back unchanged.
int32_t CSound::Prepare() {
    if (g_NoAudio) return hardwareSlot;
    // Only the first four characters are compared. An ".mp3" of kind 0 does not count as music
    // here and goes through the sample loader below.
    if (kind != 0 && extension && std::strncmp(extension, ".mp3", 4) == 0) {
        // Music: the slot stands for the music channel and holds no sample.
        hardwareSlot = AllocSlot(kind);
        return hardwareSlot;
    }
    // Audio from the game's chunk goes before a loaded file. With neither, the sound gets no slot
    // and stays at -1.
    if (kind >= 0 && kind <= 2 && (data || stream)) hardwareSlot = data ? LoadFromMemory(data, kind) : LoadFromStream(stream, kind);
    else if (kind == 3) hardwareSlot = AllocSlot(kind);
    // Effects and pan have no device here; the volume lands at once.
    if (hardwareSlot >= 0) Sound_SetVolume(hardwareSlot, static_cast<float>(volume), 0);
    return hardwareSlot;
}

// Loads on first use: a sound not marked for preloading gets its sample here.
int32_t CSound::GetHardwareId() {
    if (hardwareSlot < 0) Prepare();
    return hardwareSlot;
}

void CSound::Preload() {
    if (preload) GetHardwareId();
}

void CSound::Release() {
    // The slot's buffer and sources go back with it: a game that replaces its
    // sounds over and over must not run the device out of sources.
    FreeSlot(hardwareSlot);
    // The slot may go to another sound next, so the old number must not be kept: a second Release
    // would then free that other sound's sample.
    hardwareSlot = -1;
}

CSound* Sound_Get(int index) {
    if (index < 0 || static_cast<size_t>(index) >= g_sounds.size()) return nullptr;
    return g_sounds[static_cast<size_t>(index)];
}

// Appends behind both the sounds and the names: with 3 sounds and 5 names the new index is 5. When
// the file is missing the result is -1, but the entry and its name remain in the table.
int Sound_Add(const char* path, int32_t kind, bool preload) {
    const int index = TableSize();
    g_sounds.resize(static_cast<size_t>(index) + 1, nullptr);
    const size_t length = path ? std::strlen(path) + 1 : 1;
    char* name = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(name, path ? path : "", length);
    SetOwnName(index, name);
    auto* sound = new CSound();
    g_sounds[static_cast<size_t>(index)] = sound;
    return sound->LoadFromFile(path, kind, preload) ? index : -1;
}

bool Sound_Replace(int index, const char* path, int32_t kind, bool preload) {
    if (index < 0 || index >= TableSize()) return false;
    if (static_cast<size_t>(index) >= g_sounds.size()) g_sounds.resize(static_cast<size_t>(index) + 1, nullptr);
    // Deleted before the new file is loaded, so its slot is free for the new sound to take. The
    // old sound is therefore gone even when loading fails. The entry's name is not changed.
    delete g_sounds[static_cast<size_t>(index)];
    auto* sound = new CSound();
    g_sounds[static_cast<size_t>(index)] = sound;
    return sound->LoadFromFile(path, kind, preload);
}

// Empties the entry without closing the gap, so the sounds behind it keep their indices.
bool Sound_Delete(int index) {
    if (!Sound_Get(index)) return false;
    delete g_sounds[static_cast<size_t>(index)];
    g_sounds[static_cast<size_t>(index)] = nullptr;
    Sound_SetName(index, nullptr);
    return true;
}

// The live vector, not a copy: references to its elements are lost when AllocSlot makes it grow.
std::vector<SoundSlot>& Sound_Slots() { return g_slots; }

namespace {
// Compared as written: lower case only, and a name shorter than its ending
// does not end with it.
bool EndsWith(const char* name, const char* ending) {
    const size_t n = std::strlen(name), e = std::strlen(ending);
    return n >= e && std::memcmp(name + n - e, ending, e) == 0;
}
bool IsMusicSound(const char* fileName) {
    // The test for empty keeps a sound with an empty file name from passing for music when none
    // has been started.
    return fileName && !g_musicSoundName.empty() && g_musicSoundName == fileName;
}
}  // namespace

// The file name's ending decides the way: music goes to the music device and its slot is ignored,
// anything else needs a slot with a sample. The name is noted before playing starts, so that
// Sound_Stop and Sound_IsPlaying can recognise the music.
void Sound_Play(const char* fileName, int slot, bool loop) {
    if (g_NoAudio || !g_SoundHardware) return;
    if (fileName && EndsWith(fileName, ".mp3")) {
        g_musicSoundName = fileName;
        g_SoundHardware->PlayMP3(fileName, loop);
    } else if (fileName && (EndsWith(fileName, ".mid") || EndsWith(fileName, ".midi"))) {
        g_musicSoundName = fileName;
        g_SoundHardware->PlayMIDI(fileName, loop);
    } else if (SoundHardwareSample* sample = SlotSample(slot)) {
        g_SoundHardware->Play(sample, loop);
    }
}

void Sound_Stop(const char* fileName, int slot) {
    if (g_NoAudio || !g_SoundHardware) return;
    if (IsMusicSound(fileName)) {
        g_SoundHardware->StopMusic();
        g_musicSoundName.clear();
    } else if (SoundHardwareSample* sample = SlotSample(slot)) {
        g_SoundHardware->Stop(sample);
    }
}

bool Sound_IsPlaying(const char* fileName, int slot) {
    if (g_NoAudio || !g_SoundHardware) return false;
    if (IsMusicSound(fileName)) return g_SoundHardware->PlayingMP3();
    SoundHardwareSample* sample = SlotSample(slot);
    return sample && g_SoundHardware->Playing(sample);
}

void Sound_StopAll() {
    if (g_NoAudio || !g_SoundHardware) return;
    for (SoundSlot& slot : g_slots)
        if (slot.sample) g_SoundHardware->Stop(slot.sample);
    g_SoundHardware->StopMusic();
}

// A slot of kind 1 stands for the one music channel, so its volume applies to whatever music is
// playing, not just to the sound that holds the slot.
void Sound_SetVolume(int slot, float volume, int milliseconds) {
    if (g_NoAudio || !g_SoundHardware) return;
    if (slot >= 0 && static_cast<size_t>(slot) < g_slots.size() && g_slots[static_cast<size_t>(slot)].kind == 1)
        g_SoundHardware->SetMusicVolume(volume, milliseconds);
    else if (SoundHardwareSample* sample = SlotSample(slot))
        g_SoundHardware->SetVolume(sample, volume, milliseconds);
}

void Sound_SetMasterVolume(float volume) {
    if (g_NoAudio || !g_SoundHardware) return;
    g_SoundHardware->SetMasterVolume(volume);
}

// Loads the sounds marked for preloading; the others wait for their first GetHardwareId.
bool Sound_Prepare() {
    for (CSound* sound : g_sounds)
        if (sound) sound->Preload();
    return true;
}

void Sound_Free() {
    for (CSound* sound : g_sounds) delete sound;
    g_sounds.clear();
    Sound_ClearNames();
    // The sounds have already freed the slots they held and set those samples to null, so this
    // deletes only what no sound gave back.
    for (SoundSlot& slot : g_slots) DeleteSample(slot.sample);
    g_slots.clear();
    // The assets point into the game data, which goes now.
    Audio_ClearNames();
}

// ---------------------------------------------------------------------------
// The music, through the command interface

namespace {

// Returns 0 on success, which lets callers declare the error inside the if and handle it there.
uint32_t SendMci(const std::string& command, char* reply = nullptr, uint32_t replySize = 0) {
    return mciSendStringA(command.c_str(), reply, replySize, nullptr);
}

std::string MciErrorText(uint32_t error) {
    char text[1024];
    mciGetErrorStringA(error, text, sizeof text);
    return text;
}

std::string MusicAlias() { return "MediaFile" + std::to_string(g_musicAlias); }

void MP3_SetVolume(float volume) {
    if (g_musicAlias == 0 || !g_musicOpen) return;
    // MCI counts volume in thousandths: 0.25 is sent as 250.
    const int level = static_cast<int>(volume * 1000.0f);
    if (uint32_t error = SendMci("setaudio " + MusicAlias() + " volume to " + std::to_string(level)))
        g_TraceConsole->Output("error setting mp3 volume to %g(%d) - %s\n", static_cast<double>(volume), level,
                               MciErrorText(error).c_str());
}

// An empty text stands for both no open device and a failed query, so comparing it with a mode
// name simply fails.
std::string MP3_Mode() {
    if (g_musicAlias == 0 || !g_musicOpen) return "";
    char reply[1024];
    if (uint32_t error = SendMci("status " + MusicAlias() + " mode", reply, sizeof reply)) {
        g_TraceConsole->Output("error getting mp3 status - %s\n", MciErrorText(error).c_str());
        return "";
    }
    return reply;
}

bool SameText(const std::string& a, const char* b) {
    // The lengths are compared first, which keeps std::equal from reading past the end of b.
    return a.size() == std::strlen(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool MP3_IsPlaying() { return SameText(MP3_Mode(), "playing"); }

void MP3_Stop() {
    if (g_musicAlias == 0 || !g_musicOpen) return;
    const std::string mode = MP3_Mode();
    if (SameText(mode, "playing") || SameText(mode, "paused")) {
        // Each step is tried even if the one before failed, so that the device still gets its
        // close command. The alias count starts over only on this path: the next music is
        // MediaFile1 again.
        if (uint32_t error = SendMci("seek " + MusicAlias() + " to start"))
            g_TraceConsole->Output("error stopping mp3 file seeking - %s\n", MciErrorText(error).c_str());
        if (uint32_t error = SendMci("stop " + MusicAlias()))
            g_TraceConsole->Output("error stopping mp3 - %s\n", MciErrorText(error).c_str());
        if (uint32_t error = SendMci("close " + MusicAlias()))
            g_TraceConsole->Output("error closing mp3 - %s\n", MciErrorText(error).c_str());
        g_musicAlias = 0;
    } else {
        // Ended by itself: nothing to stop, but the device is given back.
        SendMci("close " + MusicAlias());
    }
    g_musicOpen = false;
}

void MP3_Play(const std::string& name, bool loop) {
    // A name that starts with a slash of either kind is taken as a full path; any other is
    // appended directly to the game directory.
    std::string path = !name.empty() && (name[0] == '/' || name[0] == '\\') ? name : GetGameDirectory() + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    // A music that ended by itself is still open: closed before the next, whose
    // alias counts on.
    if (g_musicOpen) {
        SendMci("close " + MusicAlias());
        g_musicOpen = false;
    }
    ++g_musicAlias;
    const std::string alias = MusicAlias();
    // The quotes keep a path with spaces together as one word of the command. If opening fails,
    // g_musicOpen stays false and the other music functions send nothing to this alias.
    if (uint32_t error = SendMci("open \"" + path + "\" type mpegvideo alias " + alias)) {
        g_TraceConsole->Output("error opening mp3 file %s - %s\n", path.c_str(), MciErrorText(error).c_str());
        return;
    }
    g_musicOpen = true;
    if (uint32_t error = SendMci("set " + alias + " time format milliseconds"))
        g_TraceConsole->Output("error opening set file time format for %s - %s\n", path.c_str(),
                               MciErrorText(error).c_str());
    if (uint32_t error = SendMci("set " + alias + " seek exactly on"))
        g_TraceConsole->Output("error opening set file seek exactly for %s - %s\n", path.c_str(),
                               MciErrorText(error).c_str());
    if (uint32_t error = SendMci("play " + alias + (loop ? " repeat" : "")))
        g_TraceConsole->Output("error playing file for %s - %s\n", path.c_str(), MciErrorText(error).c_str());
    // The volume belongs to the device, so a newly opened one has to be told the current value.
    MP3_SetVolume(g_musicVolume);
}

}  // namespace

void SoundHardware::StopMusic() {
    // Cleared even with audio off, since a name left here would make the next play call stop music
    // first.
    g_musicFileName.clear();
    if (g_NoAudio) return;
    MP3_Stop();
}

void SoundHardware::PlayMP3(const char* fileName, bool loop) {
    if (g_NoAudio || !fileName) return;
    if (!g_musicFileName.empty()) StopMusic();
    g_musicFileName = fileName;
    MP3_Play(g_musicFileName, loop);
}

void SoundHardware::PlayMIDI(const char* fileName, bool loop) {
    if (g_NoAudio || !fileName) return;
    if (!g_musicFileName.empty()) StopMusic();
    g_musicFileName = fileName;
    // MIDI is played from the MP3 file of the same base name (".mid" and ".midi" alike).
    const size_t dot = g_musicFileName.rfind('.');
    // "intro.mid" plays "intro.mp3", while g_musicFileName keeps the name as given. A name without
    // a dot gets the ending added, because substr then takes the whole name.
    MP3_Play(g_musicFileName.substr(0, dot) + ".mp3", loop);
}

bool SoundHardware::PlayingMP3() {
    if (g_NoAudio) return false;
    return MP3_IsPlaying();
}

void SoundHardware::SetMusicVolume(float volume, int milliseconds) {
    if (g_NoAudio) return;
    // Only sets up the fade; Tick does the steps. Going from 1.0 to 0.5 in 10 frames gives a step
    // of -0.05. The division relies on Audio_FadeFrames returning at least 1.
    const int frames = Audio_FadeFrames(milliseconds);
    g_musicFadeStep = (volume - g_musicVolume) / static_cast<float>(frames);
    g_musicFadeFrames = frames;
}

float SoundHardware_MusicVolume() { return g_musicVolume; }

// ---------------------------------------------------------------------------
// The device

void SoundHardware_AllowLoudGains(ALuint source) {
    // OpenAL holds a source's gain to AL_MAX_GAIN, which is 1 by default. This extension lets that
    // bound be raised up to the device's limit.
    if (!alIsExtensionPresent("AL_SOFT_gain_clamp_ex")) return;
    const ALfloat limit = alGetFloat(AL_GAIN_LIMIT_SOFT);
    if (limit > 1.0f) alSourcef(source, AL_MAX_GAIN, limit);
    alGetError();  // a device that refuses it keeps 1; nothing else to do
}

// Reading an error also clears it, so call this right after the calls in question; a later check
// no longer sees it.
void SoundHardware_CheckError() {
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("AL Error : %08x(%d)\n", error, error);
    ALenum alutError = alutGetError();
    if (alutError != ALUT_ERROR_NO_ERROR) g_TraceConsole->Output("ALUT Error : %s\n", alutGetErrorString(alutError));
}

void SoundHardware::Init() {
    if (g_NoAudio) return;
    // Set even if the device fails to open below, so that Quit still cleans up whatever was
    // started.
    g_initialised = true;
    g_musicFileName.clear();
    g_musicSoundName.clear();
    g_musicVolume = 1.0f;
    g_musicFadeFrames = 0;
    g_musicAlias = 0;
    g_musicOpen = false;
    if (SoundHardware_UseLoopback) {
        if (!OpenLoopback()) g_TraceConsole->Output("ALUT Error : loopback device not available\n");
    } else {
        alutInit(nullptr, nullptr);
    }
    SoundHardware_CheckError();
}

// Does nothing unless Init ran, so a second call is harmless. Samples are deleted while the
// context still exists, since their sources and buffers belong to it; only then are the loopback
// device and ALUT closed.
void SoundHardware::Quit() {
    if (!g_initialised) return;
    // The music devices play on the context that is about to go.
    StopMusic();
    MCI_CloseAll();
    g_musicOpen = false;
    Audio_Quit();
    for (SoundSlot& slot : g_slots) {
        DeleteSample(slot.sample);
        // The slots outlive the device and sounds still hold their numbers. With null here, a
        // later FreeSlot has no sample left to delete.
        slot.sample = nullptr;
    }
    if (g_loopbackDevice) CloseLoopback();
    alutExit();
    g_initialised = false;
}

// One call is one frame of every running fade, for the samples and then for the music.
void SoundHardware::Tick() {
    if (g_NoAudio) return;
    Audio_CheckError("SoundHardware::Tick");
    for (SoundSlot& slot : g_slots) {
        SoundHardwareSample* sample = slot.sample;
        if (!slot.inUse || !sample || sample->fadeFrames <= 0) continue;
        float volume = sample->volume + sample->volumeStep;
        // Held to 0..1, so a fade towards a value outside that range stops at its edge.
        sample->volume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
        --sample->fadeFrames;
        for (ALuint source : sample->sources) {
            ALint state = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            // Sources that are not playing are left alone, because Play sets the gain itself when
            // it starts one.
            if (state == AL_PLAYING) alSourcef(source, AL_GAIN, sample->volume * masterVolume);
        }
    }
    if (g_musicFadeFrames > 0) {
        --g_musicFadeFrames;
        // Held to 0..1: the device takes no negative volumes.
        g_musicVolume = std::clamp(g_musicVolume + g_musicFadeStep, 0.0f, 1.0f);
        MP3_SetVolume(g_musicVolume);
    }
}

// True while at least one of the four sources still plays, so overlapping plays count as one
// sound.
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
    // The sources are taken in turn, 0, 1, 2, 3 and 0 again. A fifth play therefore restarts the
    // first source, cutting off its sound if it is still going.
    sample->nextSource = (sample->nextSource + 1) % 4;
    alSourcef(source, AL_GAIN, sample->volume * masterVolume);
    alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    alSourcePlay(source);
}

void SoundHardware::SetVolume(SoundHardwareSample* sample, float volume, int milliseconds) {
    if (g_NoAudio || !sample) return;
    int frames = Audio_FadeFrames(milliseconds);
    // From 0.2 to 0.8 in 3 frames the step is 0.2, and Tick passes through 0.4 and 0.6. A call
    // during a fade replaces it and starts from the volume reached so far.
    sample->volumeStep = (volume - sample->volume) / static_cast<float>(frames);
    sample->fadeFrames = frames;
}

// The context is stereo with 16-bit samples, so out needs room for two values per frame: 480
// frames write 960. False means that nothing was written.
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
    // Slot numbers handed out before this call no longer lead anywhere, so sounds have to be
    // prepared after it.
    g_slots.clear();
    Audio_Init();
}

void SoundTick() {
    // Returns before the Push, so that Push and Pop stay paired.
    if (g_NoAudio) return;
    CProfiler::Push(6, PROFILE_SOUND_TICK);
    if (g_SoundHardware) g_SoundHardware->Tick();
    Audio_Tick();
    CProfiler::Pop();
}

bool Sound_QuitHardware() {
    // Quit comes before the delete, as it closes the device and deletes the samples. The null set
    // afterwards turns later Sound_ calls into no-ops.
    if (g_SoundHardware) g_SoundHardware->Quit();
    delete g_SoundHardware;
    g_SoundHardware = nullptr;
    return true;
}
