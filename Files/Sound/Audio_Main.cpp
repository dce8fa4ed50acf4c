/*
 * Runs the sound engine's life cycle: it makes and deletes the pool of OpenAL sources, loads the
 * sound assets and turns their bytes into buffers. Audio_Load creates the sound records,
 * Audio_WAVs then attaches the bytes each record names, and Audio_Prepare decodes or uploads them,
 * so the three must run in that order. Ids at or above Audio_InstanceBase mean playing voices and
 * lower ones mean assets. The tables defined here are shared with the emitter code, and shutting
 * down or changing the channel count takes them apart in a fixed order.
 */
#include "Files/Sound/Audio_Main.h"

#include <AL/alut.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Sound_FileImage.h"
#include "Files/Sound/Audio_Records.h"
#include "Files/Sound/Sound_Main.h"
#include "Platform/MemoryManager.h"

// Starts above the base, so an instance id cannot be mistaken for an asset index.
int32_t Audio_NextInstanceId = Audio_InstanceBase + 1;

// Audio_Init asks for one source more than this, so 127 gives a first pool of 128.
// Audio_CreateSources then sets both numbers to what the device really gave.
int32_t g_AudioVoiceLimit = 127;
int32_t g_AudioSourceCount = 128;
int32_t g_AudioDefaultListenerMask = 1;
std::vector<ALuint> g_AudioSources;
std::vector<AudioSound*> g_AudioSounds;
std::vector<char*> g_AudioNames;
std::vector<AudioVoice*> g_AudioVoices;
std::vector<AudioEmitter*> g_AudioEmitters;
AudioListener* g_AudioListener = nullptr;

namespace {

// The size includes the ending zero, so "jump" takes 5 bytes. The copy comes from the memory
// manager and is released with MemMgr_Free.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(copy, text, n);
    return copy;
}

// Grows both tables together and never shrinks them, so an index valid for a sound is valid for
// its name. New slots are null.
void GrowTables(size_t count) {
    if (g_AudioSounds.size() < count) g_AudioSounds.resize(count, nullptr);
    if (g_AudioNames.size() < count) g_AudioNames.resize(count, nullptr);
}

// The three flags of a SOND kind; kinds above 103 count as 101.
void SetKind(AudioSound* sound, int32_t kind) {
    if (kind < 100) {
        sound->streamed = sound->compressed = kind > 0;
        sound->decodeAtLoad = 0;
        return;
    }
    sound->streamed = kind == 100;
    sound->compressed = kind == 100 || kind == 102;
    sound->decodeAtLoad = kind == 103;
}

void DeleteSources() {
    // Detaches the buffers first, because OpenAL refuses to delete a buffer that a source still
    // uses.
    for (ALuint source : g_AudioSources) alSourcei(source, AL_BUFFER, 0);
    if (!g_AudioSources.empty()) alDeleteSources(static_cast<ALsizei>(g_AudioSources.size()), g_AudioSources.data());
    g_AudioSources.clear();
}

// Emitters hold pointers to these voices, so Audio_DetachEmitterVoices has to run first.
void DeleteVoices() {
    for (AudioVoice* voice : g_AudioVoices) delete voice;
    g_AudioVoices.clear();
}

// Handles the sounds that Audio_Prepare gave to no worker. Streamed sounds get no buffer,
// compressed ones only note where their bytes are, and the rest are uploaded through ALUT. A sound
// that cannot be read is reported and left without a buffer, and loading goes on.
void PrepareSound(int index, AudioSound* sound) {
    if (!sound->data) return;
    const uint8_t* bytes = sound->data;
    const uint32_t size = sound->dataSize;
    if (sound->streamed) {
        MemMgr_Free(sound->streamPath);
        sound->streamPath = nullptr;
        return;
    }
    if (sound->decodeAtLoad || sound->compressed) {
        sound->oggData = bytes;
        sound->oggSize = static_cast<int32_t>(size);
        // Audio_Prepare gives sounds with bytes to the workers, so only one of size 0 gets here,
        // and for that Audio_DecompressOgg returns 0.
        if (sound->decodeAtLoad) {
            sound->buffer = static_cast<int32_t>(Audio_DecompressOgg(index));
        }
        return;
    }
    if (!SoundImage_Readable(bytes, size)) {
        g_TraceConsole->Output("Sound %s has no sample data: %s\n", sound->fileName ? sound->fileName : "",
                               alutGetErrorString(ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA));
        return;
    }
    // Both error states are emptied first, so the codes read after the call belong to this sound.
    alutGetError();
    alGetError();
    std::vector<uint8_t> mended;
    ALuint buffer = alutCreateBufferFromFileImage(SoundImage_ForLoader(bytes, size, &mended), static_cast<ALsizei>(size));
    ALenum alutError = alutGetError();
    ALenum alError = alGetError();
    // ALUT and OpenAL report separately, so the buffer is accepted only when both are content and
    // it is a real one.
    if (alutError == ALUT_ERROR_NO_ERROR && alError == AL_NO_ERROR && buffer != AL_NONE) {
        sound->buffer = static_cast<int32_t>(buffer);
    } else {
        g_TraceConsole->Output("Sound %s has no sample data: %s\n", sound->fileName ? sound->fileName : "",
                               alutError != ALUT_ERROR_NO_ERROR ? alutGetErrorString(alutError) : "OpenAL error");
    }
}

}  // namespace

// Declared ahead because Audio_Prepare calls it before its definition, which keeps the internal
// linkage given here.
static uint32_t UploadDecoded(OggDecoded* decoded);

bool Audio_EngineOn() { return !g_NoAudio && Option_NewAudio; }

AudioSound* Audio_GetSound(int index) {
    if (index < 0 || static_cast<size_t>(index) >= g_AudioSounds.size()) return nullptr;
    return g_AudioSounds[static_cast<size_t>(index)];
}

void AudioSound_Release(AudioSound* sound) {
    if (!sound) return;
    MemMgr_Free(sound->fileName);
    MemMgr_Free(sound->streamPath);
    sound->fileName = sound->streamPath = nullptr;
    // The sign test keeps out 0, which stands for a failed decode, and negative values, which
    // would turn into huge names in the cast.
    if (sound->buffer > 0 && alIsBuffer(static_cast<ALuint>(sound->buffer))) {
        ALuint buffer = static_cast<ALuint>(sound->buffer);
        alDeleteBuffers(1, &buffer);
        sound->buffer = -1;
    }
    delete sound;
}

// ---------------------------------------------------------------------------
// Start-up, channel count, shutdown

void Audio_CheckError(const char* text) {
    // Without a device (reported once at start-up) there is no context, and
    // OpenAL would answer every check, every frame, with an error of its own.
    if (!alcGetCurrentContext()) return;
    ALenum error = alGetError();
    if (error == AL_NO_ERROR) return;
    if (text) {
        g_TraceConsole->Output("OpenAL error: %d (%s)\n", error, text);
    } else {
        g_TraceConsole->Output("OpenAL error: %d\n", error);
    }
}

void Audio_Init() {
    // Switching the option off as well makes the functions that test only Option_NewAudio do
    // nothing.
    if (g_NoAudio) {
        Option_NewAudio = false;
        return;
    }
    if (!Audio_EngineOn()) return;
    if (!g_AudioListener) g_AudioListener = new AudioListener();
    Audio_CreateSources(g_AudioVoiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    AudioListener* l = g_AudioListener;
    l->x = l->y = l->z = 0;
    // Facing along +z with +y up. The array below repeats these values for OpenAL, so the record
    // and the device start out equal.
    l->lookX = 0, l->lookY = 0, l->lookZ = 1;
    l->upX = 0, l->upY = 1, l->upZ = 0;
    alListener3f(AL_POSITION, 0, 0, 0);
    const ALfloat orientation[6] = {0, 0, 1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckError("Audio_Init");
}

// Makes up to n sources and then sets the counts to the number really made. If n is 128 and the
// device stops after 32, both the limit and the count end as 32, and the Ogg player is set up for
// 32.
void Audio_CreateSources(int n) {
    if (n < 0) n = 0;
    g_AudioVoiceLimit = n - 1;
    g_AudioSourceCount = n;
    // This only forgets the names. An earlier pool must already have been deleted with
    // DeleteSources.
    g_AudioSources.clear();
    alGetError();
    // One at a time: the device may have fewer sources than asked for, and the
    // pool keeps the ones made.
    for (int i = 0; i < n; ++i) {
        ALuint source = 0;
        alGenSources(1, &source);
        // Read after each source, so the loop stops at the first one the device refuses and that
        // one is not stored.
        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            g_TraceConsole->Output("Error creating audio sources %d\n", error);
            break;
        }
        SoundHardware_AllowLoudGains(source);
        g_AudioSources.push_back(source);
    }
    g_AudioSourceCount = static_cast<int32_t>(g_AudioSources.size());
    g_OggAudio.Init(4, g_AudioSourceCount);
    g_AudioVoiceLimit = g_AudioSourceCount;
    Audio_CheckError("Audio_CreateSources");
}

int Audio_SourceCount() { return static_cast<int>(g_AudioSources.size()); }
int Audio_VoicePoolSize() { return static_cast<int>(g_AudioVoices.size()); }

void Audio_SetChannelCount(int n) {
    if (!Option_NewAudio) return;
    if (n < 2) n = 2;
    // The comparison is with the sources made, not those once asked for: if 128 were wanted and 32
    // made, asking for 32 changes nothing and asking for 128 builds the pool again.
    if (n == g_AudioSourceCount) return;
    g_TraceConsole->Output("Audio setting channel count to %d\n", n);
    // Playback and the Ogg player stop before anything they use goes away. The emitters then drop
    // their voice pointers, and only after that are sources and voices deleted.
    Audio_StopAll(true);
    g_OggAudio.Quit();
    Audio_DetachEmitterVoices();
    DeleteSources();
    DeleteVoices();
    Audio_CreateSources(n);
}

void Audio_Quit() {
    if (!Option_NewAudio) return;
    Audio_StopAll(true);
    g_OggAudio.Quit();
    Audio_DetachEmitterVoices();
    DeleteSources();
    DeleteVoices();
    // Comes after DeleteSources, so the buffers released here are no longer attached to a source.
    Audio_ClearNames();
    // The engine is back at its start: a restarted game makes the first pool
    // again instead of one source more than the last.
    g_AudioVoiceLimit = 127;
    g_AudioSourceCount = 128;
    // The program's end: the emitters and the listener go with the device.
    for (AudioEmitter* e : g_AudioEmitters) delete e;
    g_AudioEmitters.clear();
    delete g_AudioListener;
    g_AudioListener = nullptr;
}

// ---------------------------------------------------------------------------
// Asset queries

bool Audio_Exists(int id) {
    if (g_NoAudio) return false;
    if (id >= Audio_InstanceBase) return Audio_FindVoice(id) != nullptr;
    return Audio_GetSound(id) != nullptr;
}

int Audio_GetType(int index) {
    if (g_NoAudio) return -1;
    AudioSound* sound = Audio_GetSound(index);
    if (!sound) return -1;
    return sound->streamed ? 1 : 0;
}

const char* Audio_GetName(int id) {
    if (!Option_NewAudio) return "<undefined>";
    if (id >= Audio_InstanceBase) {
        AudioVoice* voice = Audio_FindVoice(id);
        if (!voice) return "<undefined>";
        // A voice has no name of its own; the lookup goes on with the index of the asset it plays.
        id = voice->soundIndex;
    }
    if (id < 0 || static_cast<size_t>(id) >= g_AudioNames.size()) return "<undefined>";
    const char* name = g_AudioNames[static_cast<size_t>(id)];
    // An empty slot inside the table gives an empty text, while an index outside it gives the
    // placeholder.
    return name ? name : "";
}

// Compares with the file name up to its extension: "jump" finds "jump.ogg" but not "jump2.ogg",
// because the character after the match must be a dot. That character can be read because all
// length characters matched before it. The first hit in index order wins.
int Audio_FindByName(const char* name) {
    if (!name) return -1;
    size_t length = std::strlen(name);
    for (size_t i = 0; i < g_AudioSounds.size(); ++i) {
        const AudioSound* sound = g_AudioSounds[i];
        if (!sound || !sound->fileName) continue;
        if (std::strncmp(sound->fileName, name, length) == 0 && sound->fileName[length] == '.')
            return static_cast<int>(i);
    }
    return -1;
}

float Audio_GetAssetGain(int index) {
    AudioSound* sound = g_NoAudio ? nullptr : Audio_GetSound(index);
    return sound ? sound->Gain() : 1.0f;
}

float Audio_GetAssetPitch(int index) {
    AudioSound* sound = g_NoAudio ? nullptr : Audio_GetSound(index);
    return sound ? sound->pitch : 1.0f;
}

int Audio_AssetCount() { return static_cast<int>(g_AudioSounds.size()); }

// A null file name removes the asset from the slot, and a new index extends the tables. For an
// existing asset just the file name is replaced; its flags, gain and data stay.
void Audio_SetFileName(int index, const char* fileName) {
    if (index < 0) return;
    GrowTables(static_cast<size_t>(index) + 1);
    AudioSound*& slot = g_AudioSounds[static_cast<size_t>(index)];
    if (!fileName) {
        AudioSound_Release(slot);
        slot = nullptr;
        return;
    }
    if (!slot) slot = new AudioSound();
    MemMgr_Free(slot->fileName);
    slot->fileName = CopyText(fileName);
}

// Releasing a sound may delete its OpenAL buffer, so this has to run while the context still
// exists.
void Audio_ClearNames() {
    for (AudioSound* sound : g_AudioSounds) AudioSound_Release(sound);
    g_AudioSounds.clear();
    for (char* name : g_AudioNames) MemMgr_Free(name);
    g_AudioNames.clear();
}

// ---------------------------------------------------------------------------
// Game data

bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    g_TraceConsole->Output("Audio_Load()\n");
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    uint32_t count = 0;
    if (!reader.Table(&count)) return false;
    GrowTables(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = reader.TableEntry(i);
        // The slot is left as it was, which is null for one that GrowTables has just added.
        if (offset == 0) continue;
        uint8_t* entry = nullptr;
        const char* name = nullptr;
        const char* fileName = nullptr;
        // 36 bytes reach to the end of the last word used, the audio index at offset 32. Entries
        // stored before a damaged one stay in the tables when this returns false.
        if (!reader.Range(offset, 36, &entry, reader.TableEntryOffset(i))) return false;
        if (!reader.TextAt(offset, &name) || !reader.TextAt(static_cast<uint64_t>(offset) + 12, &fileName))
            return false;
        auto* sound = new AudioSound();
        sound->fileName = CopyText(fileName);
        SetKind(sound, static_cast<int32_t>(IFFReader::Load32(entry + 4)));
        float volume;
        // Copies the bits into a float, which avoids reading the bytes through a pointer of
        // another type.
        std::memcpy(&volume, entry + 20, 4);
        sound->SetGain(volume);
        sound->audioIndex = static_cast<int32_t>(IFFReader::Load32(entry + 32));
        // The old record is released only once the new one has been read completely.
        AudioSound_Release(g_AudioSounds[i]);
        g_AudioSounds[i] = sound;
        MemMgr_Free(g_AudioNames[i]);
        g_AudioNames[i] = CopyText(name);
    }
    return true;
}

bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    g_TraceConsole->Output("Audio_WAVs()\n");
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    uint32_t count = 0;
    if (!reader.Table(&count)) return false;
    // Walks the sounds, not the table of audio entries, so two sounds may name the same entry and
    // share its bytes.
    for (size_t i = 0; i < g_AudioSounds.size(); ++i) {
        AudioSound* sound = g_AudioSounds[i];
        if (!sound) continue;
        sound->data = nullptr;
        sound->dataSize = 0;
        // A bad index costs only this sound its data; a damaged entry further down ends the whole
        // load.
        if (sound->audioIndex < 0 || static_cast<uint32_t>(sound->audioIndex) >= count) {
            g_TraceConsole->Output("Audio_WAVs: sound %d names audio %d of %u: no data\n", static_cast<int>(i),
                                   sound->audioIndex, count);
            continue;
        }
        uint32_t offset = reader.TableEntry(static_cast<uint32_t>(sound->audioIndex));
        if (offset == 0) continue;
        uint32_t size = 0;
        uint8_t* bytes = nullptr;
        const uint64_t from = reader.TableEntryOffset(static_cast<uint32_t>(sound->audioIndex));
        // An audio entry is a length word followed by that many bytes.
        if (!reader.Word(offset, &size, from)) return false;
        if (!reader.Range(static_cast<uint64_t>(offset) + 4, size, &bytes, offset)) return false;
        // The size is later stored as int32_t and passed as ALsizei, where anything larger would
        // turn negative.
        if (size > 0x7fffffffu) {
            reader.Report(offset, "audio entry too large");
            return false;
        }
        // The pointer is kept without copying, so the bytes must stay in memory for as long as the
        // sound uses them.
        sound->data = bytes;
        sound->dataSize = size;
    }
    return true;
}

namespace {

// A sound decoded at load by a worker.
struct DecodeJob {
    AudioSound* sound = nullptr;
    OggDecoded decoded;
    bool ok = false;
    // Set under the lock once decoded and messages are complete. The main thread may read the
    // other results only after seeing it true.
    bool done = false;
    std::string messages;
};

}  // namespace

void Audio_Prepare() {
    if (!Audio_EngineOn()) return;
    // Sounds decoded at load are decoded by workers, ahead of the main thread,
    // which prints and uploads them in index order.
    std::vector<DecodeJob> jobs;
    // Maps a sound index to its job, or -1. If sounds 0 and 2 of three are to be decoded, it holds
    // 0, -1, 1.
    std::vector<int> jobOf(g_AudioSounds.size(), -1);
    for (size_t i = 0; i < g_AudioSounds.size(); ++i) {
        AudioSound* sound = g_AudioSounds[i];
        if (!sound || !sound->data || sound->streamed || !sound->decodeAtLoad || sound->dataSize == 0) continue;
        sound->oggData = sound->data;
        sound->oggSize = static_cast<int32_t>(sound->dataSize);
        jobOf[i] = static_cast<int>(jobs.size());
        // All jobs are added before the first worker starts. The workers keep references into the
        // vector, and growing it later could move the jobs.
        jobs.emplace_back();
        jobs.back().sound = sound;
    }
    std::mutex lock;
    std::condition_variable doneSignal;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // One to four workers, but no more than there are jobs. A hardware count of 0, meaning
    // unknown, is raised to 1; with 8 cores and 2 jobs there are 2 workers, and without jobs none.
    size_t workerCount = std::min<size_t>(jobs.size(), std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    for (size_t w = 0; w < workerCount; ++w) {
        workers.emplace_back([&] {
            // fetch_add returns the old value, so each job goes to exactly one worker, and a
            // worker ends when the numbers run past the list.
            for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
                DecodeJob& job = jobs[j];
                // Decoding runs outside the lock, so workers do not hold each other up; only the
                // results are marked under it.
                bool ok = Ogg_DecodeWhole(job.sound, &job.decoded, &job.messages);
                std::lock_guard<std::mutex> guard(lock);
                job.ok = ok;
                job.done = true;
                doneSignal.notify_all();
            }
        });
    }
    for (size_t i = 0; i < g_AudioSounds.size(); ++i) {
        AudioSound* sound = g_AudioSounds[i];
        if (!sound) continue;
        if (jobOf[i] < 0) {
            PrepareSound(static_cast<int>(i), sound);
            continue;
        }
        DecodeJob& job = jobs[static_cast<size_t>(jobOf[i])];
        g_TraceConsole->Output("Decoding ogg %s ...\n", sound->fileName ? sound->fileName : "");
        {
            std::unique_lock<std::mutex> guard(lock);
            // Testing the flag makes it harmless if the job finished before the wait began or if
            // another job's signal wakes the thread.
            doneSignal.wait(guard, [&job] { return job.done; });
        }
        if (!job.messages.empty()) g_TraceConsole->Output("%s", job.messages.c_str());
        // A failed decode leaves the buffer field unchanged. OpenAL is called from this thread and
        // not from the workers.
        if (job.ok) sound->buffer = static_cast<int32_t>(UploadDecoded(&job.decoded));
    }
    // The workers use local variables of this function, so all of them must end before it returns.
    for (std::thread& worker : workers) worker.join();
}

// Decodes on the calling thread and gives the name of a new buffer, or 0 when there is no data or
// decoding fails. The caller has to store the name, as it is not written into the sound.
uint32_t Audio_DecompressOgg(int index) {
    AudioSound* sound = Audio_GetSound(index);
    if (!sound || !sound->oggData || sound->oggSize == 0) return 0;
    const char* name = sound->fileName ? sound->fileName : "";
    g_TraceConsole->Output("Decoding ogg %s ...\n", name);
    OggDecoded decoded;
    if (!Ogg_DecodeWhole(sound, &decoded)) return 0;
    return UploadDecoded(&decoded);
}

// Takes over the sample block and frees it with std::free, so it must come from malloc. OpenAL
// copies the samples in alBufferData, so the block is not needed afterwards, and clearing the
// pointer prevents a second use.
uint32_t UploadDecoded(OggDecoded* decoded) {
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // Samples are 16 bits wide, and any channel count other than 1 is uploaded as stereo.
    alBufferData(buffer, decoded->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, decoded->block,
                 static_cast<ALsizei>(decoded->size), static_cast<ALsizei>(decoded->rate));
    Audio_CheckError("DecompressOgg: alBufferData");
    std::free(decoded->block);
    decoded->block = nullptr;
    return buffer;
}
