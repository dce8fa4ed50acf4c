// Playing sounds on voices: choosing and stealing voices, starting, stopping,
// pausing, gains, pitches, fades, lengths, track positions and the frame's tick.
#include <AL/alc.h>

#include <cmath>

#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Records.h"

namespace {

// Written to AL_MAX_DISTANCE for simple sounds, replacing whatever maximum an earlier positional
// sound left on the reused source.
constexpr float SimpleSoundMaxDistance = 100000.0f;
// Given to a voice in its soft stop, so that it ranks below ordinary priorities and AllocVoice
// takes it first when it has to steal.
constexpr float StoppingPriority = -1e9f;

// Prints text when OpenAL reports an error (and clears it).
void CheckPrint(const char* text) {
    if (alGetError() != AL_NO_ERROR) g_TraceConsole->Output("%s", text);
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Looks for a voice in three passes of rising cost: one that is free or has run out, then a new
// one while sources remain, then the weakest one playing. The result is not yet active; SetUpVoice
// and StartVoice must follow. Null means the sound is not played.
AudioVoice* AllocVoice(float priority, const AudioSound* asset) {
    if (g_NoAudio) return nullptr;
    const bool newStream = asset->IsStream();
    for (AudioVoice* v : g_AudioVoices) {
        if (!v->active) return v;
        if (!v->streamed) {
            ALint state = Audio_SourceState(AudioVoice_Source(v));
            // A static sound that ran out is noticed here, from its source's state, and its voice
            // is freed on the spot. A paused source is in neither state, so its voice is kept.
            if (state == AL_STOPPED || state == AL_INITIAL) {
                AudioVoice_Release(v);
                return v;
            }
        } else if (v->stopRequested && newStream) {
            if (v->emitter) v->emitter->RemoveVoice(v);
            v->emitter = nullptr;
            return v;
        }
    }
    // Voice number i is tied to source number i for good, so the list may not outgrow the source
    // pool, even when the voice limit is higher.
    if (static_cast<int32_t>(g_AudioVoices.size()) < g_AudioVoiceLimit &&
        g_AudioVoices.size() < g_AudioSources.size()) {
        auto* v = new AudioVoice();
        v->listenerMask = g_AudioDefaultListenerMask;
        v->sourceIndex = static_cast<int32_t>(g_AudioVoices.size());
        g_AudioVoices.push_back(v);
        return v;
    }
    AudioVoice* candidate = nullptr;
    for (AudioVoice* v : g_AudioVoices) {
        // A static sound cannot take over a stream's source at once, since the stream's thread
        // owns the buffers queued on it; only a new stream may steal from a stream.
        if (v->streamed && !newStream) continue;
        // The comparison is strict, so a voice of equal priority is not stolen. With voices at 5,
        // 2 and 3 and a new sound at 4, the 5 is passed over, the 2 becomes the candidate and the
        // 3 does not replace it.
        if (v->priority < priority && (!candidate || v->priority < candidate->priority)) candidate = v;
    }
    if (!candidate) return nullptr;
    // For a static voice the hard stop already releases it and clears its emitter. A streamed
    // voice stays active until its channel is idle, so the emitter has to be dropped below.
    AudioVoice_Stop(candidate, true);
    if (candidate->emitter) candidate->emitter->RemoveVoice(candidate);
    candidate->emitter = nullptr;
    return candidate;
}

// Starts the sound on the voice's source, either directly through OpenAL or by handing it to the
// stream group. The voice's flags are set at the end, once the start went through; on false the
// caller has to release the voice, as FinishPlay does.
bool StartVoice(AudioSound* asset, AudioVoice* v) {
    if (g_NoAudio || !AudioVoice_HasSource(v)) return false;
    ALuint source = AudioVoice_Source(v);
    if (!asset->IsStream()) {
        // Rejects both 0, no buffer made, and -1, a buffer already released.
        if (asset->buffer <= 0) return false;
        alGetError();
        // OpenAL refuses a new buffer on a source that is playing or paused, which is why
        // AllocVoice hands out static voices whose source has stopped.
        alSourcei(source, AL_BUFFER, asset->buffer);
        CheckPrint("Error setting sample buffer\n");
        alSourcei(source, AL_LOOPING, v->loop ? AL_TRUE : AL_FALSE);
        if (asset->startPosition > 0) {
            alSourcef(source, AL_SEC_OFFSET, asset->startPosition);
            Audio_CheckError("set track position offset failed");
        }
        alSourcePlay(source);
    } else {
        Audio_FindStreamPath(asset);
        if (!g_OggAudio.PlaySound(v->sourceIndex, asset, v->loop != 0, asset->startPosition)) return false;
    }
    v->stopRequested = 0;
    // Kept on the voice so that later stops and position queries take the right path without
    // looking the asset up again.
    v->streamed = asset->IsStream();
    v->active = 1;
    return true;
}

// The shared set-up of a new voice; the listener mask is the caller's.
void SetUpVoice(AudioVoice* v, int sound, float priority, bool loop) {
    v->instanceId = Audio_NextInstanceId++;
    v->priority = priority;
    v->soundIndex = sound;
    v->loop = loop;
    v->gain = 1.0f;
    v->fadeFrames = 0;
    v->gainStep = 0.0f;
    v->stopping = 0;
    v->pitch = 1.0f;  // a reused voice must not report the pitch of an earlier sound
}

// The end of a play: the id, or -1 with the voice freed when it did not start.
int FinishPlay(AudioSound* asset, AudioVoice* v, const char* errorText) {
    bool started = StartVoice(asset, v);
    CheckPrint(errorText);
    if (!started) {
        AudioVoice_Release(v);
        return -1;
    }
    return v->instanceId;
}

AudioSound* PlayAsset(int sound) {
    AudioSound* asset = Audio_GetSound(sound);
    if (!asset) g_TraceConsole->Output("Error: no sound exists for soundid %d\n", sound);
    return asset;
}

// Pushes a changed asset gain to its playing voices at once instead of at the next tick. Stopping
// voices are skipped because they must stay silent.
void ApplySoundGain(int sound) {
    for (AudioVoice* v : g_AudioVoices)
        if (v->active && !v->stopping && v->soundIndex == sound) AudioVoice_ApplyGain(v);
}

// Streams are paused by a command to their thread, which manages the source; static sounds are
// paused here directly.
void PauseVoice(AudioVoice* v) {
    if (!v || !v->active) return;
    AudioSound* asset = Audio_VoiceSound(v);
    if (!asset) return;
    if (asset->IsStream()) {
        g_OggAudio.Pause(v->sourceIndex);
        return;
    }
    ALuint source = AudioVoice_Source(v);
    if (Audio_SourceState(source) != AL_PLAYING) return;
    alGetError();
    alSourcePause(source);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("Error pausing sound %d error code %d\n", v->soundIndex, error);
}

void ResumeVoice(AudioVoice* v) {
    if (!v || !v->active) return;
    AudioSound* asset = Audio_VoiceSound(v);
    if (!asset) return;
    if (asset->IsStream()) {
        g_OggAudio.Resume(v->sourceIndex);
        return;
    }
    ALuint source = AudioVoice_Source(v);
    // This check matters: alSourcePlay on a source that is already playing would restart it from
    // the beginning.
    if (Audio_SourceState(source) != AL_PAUSED) return;
    alGetError();
    alSourcePlay(source);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("Error resuming sound %d error code %d\n", v->soundIndex, error);
}

// Every active voice of a sound index, or the voice of an instance id.
template <typename F>
void ForVoices(int id, F f) {
    if (id >= Audio_InstanceBase) {
        if (AudioVoice* v = Audio_FindVoice(id)) f(v);
        return;
    }
    for (AudioVoice* v : g_AudioVoices)
        if (v->active && v->soundIndex == id) f(v);
}

void TickListener() {
    // Without a current context the OpenAL calls below have nothing to act on.
    if (!g_AudioListener || !alcGetCurrentContext()) return;
    const AudioListener* l = g_AudioListener;
    alGetError();
    alListener3f(AL_POSITION, l->x, l->y, l->z);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("Error setting listener position %d\n", error);
    alListener3f(AL_VELOCITY, l->vx, l->vy, l->vz);
    error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("Error setting listener velocity %d\n", error);
    // OpenAL expects the look direction first and the up direction after it, in one array of six.
    const ALfloat orientation[6] = {l->lookX, l->lookY, l->lookZ, l->upX, l->upY, l->upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("Error setting listener orientation %d\n", error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Voices

bool AudioVoice_HasSource(const AudioVoice* v) {
    return v->sourceIndex >= 0 && static_cast<size_t>(v->sourceIndex) < g_AudioSources.size();
}

// Returns 0 for a voice without a source, a value Audio_SourceState accepts.
ALuint AudioVoice_Source(const AudioVoice* v) {
    return AudioVoice_HasSource(v) ? g_AudioSources[static_cast<size_t>(v->sourceIndex)] : 0;
}

ALint Audio_SourceState(ALuint source) {
    // The starting value is what callers see for source 0, so AllocVoice counts a static voice
    // without a source as free.
    ALint state = AL_INITIAL;
    if (source) alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

// Since stopping voices are skipped, an instance id goes dead as soon as its soft stop begins, and
// calls that look it up then behave as if the sound had ended.
AudioVoice* Audio_FindVoice(int id) {
    for (AudioVoice* v : g_AudioVoices)
        if (v->active && !v->stopping && v->instanceId == id) return v;
    return nullptr;
}

// Frees the record for reuse without touching OpenAL: the source must already be stopped, or never
// have started. The voice stays in g_AudioVoices and keeps its source index.
void AudioVoice_Release(AudioVoice* v) {
    v->active = 0;
    v->stopping = 0;
    v->stopRequested = 0;
    if (v->emitter) v->emitter->RemoveVoice(v);
    v->emitter = nullptr;
}

bool AudioVoice_IsLive(const AudioVoice* v) {
    // A stream stopped hard waits for its channel to go idle; it no longer plays.
    if (!v->active || v->stopRequested) return false;
    const AudioSound* asset = Audio_VoiceSound(v);
    // A stream's source state is no proof of its end, because a source whose queue runs dry
    // reports stopped while more data is on its way. A stream therefore counts as live while its
    // voice is active.
    if (asset && asset->IsStream()) return true;
    ALint state = Audio_SourceState(AudioVoice_Source(v));
    return state == AL_PLAYING || state == AL_PAUSED;
}

void AudioVoice_ApplyGain(AudioVoice* v) {
    if (!v->active || v->stopping || !AudioVoice_HasSource(v)) return;
    const AudioSound* asset = Audio_VoiceSound(v);
    float gain = v->gain * (asset ? asset->Gain() : 1.0f);
    if (v->emitter) gain *= v->emitter->gain;
    alSourcef(AudioVoice_Source(v), AL_GAIN, gain);
}

// A soft stop mutes the source now and leaves the real stop to Audio_Tick, two ticks later. A hard
// stop ends it at once for a static sound; for a stream it queues a command, and the voice remains
// active until the channel is released. Null and inactive voices are ignored.
void AudioVoice_Stop(AudioVoice* v, bool hard) {
    if (!v || !v->active) return;
    if (!hard) {
        if (v->stopping) return;
        v->gain = 0.0f;
        v->stopping = 1;
        v->priority = StoppingPriority;
        if (AudioVoice_HasSource(v)) alSourcef(AudioVoice_Source(v), AL_GAIN, 0.0f);
        return;
    }
    v->stopRequested = 1;
    if (v->streamed) {
        // Ends the soft-stop count, so that Audio_Tick does not send the stop again each frame
        // while the thread finishes.
        v->stopping = 0;
        g_OggAudio.Stop(v->sourceIndex);
        return;
    }
    alGetError();
    if (AudioVoice_HasSource(v)) alSourceStop(AudioVoice_Source(v));
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_TraceConsole->Output("Error stopping sound %d error code %d\n", v->soundIndex, error);
    AudioVoice_Release(v);
}

// Whole-number division sets the result: at speed 30 a frame is 1000 / 30 = 33 ms, so 500 ms gives
// 500 / 33 = 15 frames. The clamps prevent division by zero for a speed below 1 or above 1000, and
// the result is at least 1 because callers divide by it.
int Audio_FadeFrames(int milliseconds) {
    int speed = CurrentRoom ? CurrentRoom->speed : 30;
    if (speed < 1) speed = 1;
    int frameLength = 1000 / speed;
    if (frameLength < 1) frameLength = 1;
    int frames = milliseconds / frameLength;
    return frames < 1 ? 1 : frames;
}

// ---------------------------------------------------------------------------
// Playing

int Audio_PlaySimpleSound(int sound, double priority, bool loop) {
    if (!Audio_EngineOn()) return -1;
    AudioSound* asset = PlayAsset(sound);
    if (!asset) return -1;
    AudioVoice* v = AllocVoice(static_cast<float>(priority), asset);
    if (!v) return -1;
    CheckPrint("Error before playing sample\n");
    SetUpVoice(v, sound, static_cast<float>(priority), loop);
    v->listenerMask = g_AudioDefaultListenerMask;
    if (AudioVoice_HasSource(v)) {
        ALuint source = AudioVoice_Source(v);
        alSourcef(source, AL_MAX_DISTANCE, SimpleSoundMaxDistance);
        alSourcef(source, AL_GAIN, asset->Gain());
        alSourcef(source, AL_PITCH, asset->pitch);
        // Relative to the listener and at offset zero, the sound sits on the listener and follows
        // it, so it is neither panned nor weakened by distance.
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
    }
    return FinishPlay(asset, v, "Error playing simple sound\n");
}

int Audio_PlaySoundAt(int sound, float x, float y, float z, float falloffReference, float falloffMaximum,
                      float falloffFactor, bool loop, double priority) {
    if (!Audio_EngineOn()) return -1;
    AudioSound* asset = PlayAsset(sound);
    if (!asset) return -1;
    AudioVoice* v = AllocVoice(static_cast<float>(priority), asset);
    if (!v) return -1;
    SetUpVoice(v, sound, static_cast<float>(priority), loop);
    CheckPrint("Error prior to playing sample\n");
    ALuint source = AudioVoice_Source(v);
    // Undoes the listener-relative mode a simple sound may have left on this source; the position
    // below is in world coordinates.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcef(source, AL_GAIN, asset->Gain());
    alSourcef(source, AL_PITCH, asset->pitch);
    CheckPrint("Error setting sample buffer\n");
    alSourcef(source, AL_MAX_DISTANCE, falloffMaximum);
    CheckPrint("Error playing sample\n");
    alSourcef(source, AL_REFERENCE_DISTANCE, falloffReference);
    alSourcef(source, AL_ROLLOFF_FACTOR, falloffFactor);
    alSource3f(source, AL_POSITION, x, y, z);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    CheckPrint("Error updating sample position\n");
    return FinishPlay(asset, v, "");
}

int Audio_PlaySound(int emitter, int sound, bool loop, double priority) {
    if (!Audio_EngineOn()) return -1;
    CheckPrint("Error prior to playing sample 2\n");
    if (emitter < 0 || static_cast<size_t>(emitter) >= g_AudioEmitters.size()) return -1;
    AudioEmitter* e = g_AudioEmitters[static_cast<size_t>(emitter)];
    if (!e || !e->inUse) {
        g_TraceConsole->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitter);
        return -1;
    }
    AudioSound* asset = PlayAsset(sound);
    if (!asset) return -1;
    AudioVoice* v = AllocVoice(static_cast<float>(priority), asset);
    if (!v) return -1;
    SetUpVoice(v, sound, static_cast<float>(priority), loop);
    // The voice joins the emitter before it starts; should the start fail, FinishPlay releases it
    // again.
    e->AddVoice(v);
    CheckPrint("Error prior to playing sample\n");
    ALuint source = AudioVoice_Source(v);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcef(source, AL_MAX_DISTANCE, e->falloffMaximum);
    // The voice's own gain was just set to 1, so this equals the product AudioVoice_ApplyGain
    // would form.
    alSourcef(source, AL_GAIN, e->gain * asset->Gain());
    alSourcef(source, AL_PITCH, asset->pitch * e->pitch);
    alSourcef(source, AL_REFERENCE_DISTANCE, e->falloffReference);
    alSourcef(source, AL_ROLLOFF_FACTOR, e->falloffFactor);
    alSource3f(source, AL_POSITION, e->x, e->y, e->z);
    alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
    return FinishPlay(asset, v, "Error playing sample\n");
}

// ---------------------------------------------------------------------------
// Stopping, pausing, resuming

void Audio_StopSound(int id) {
    if (!Audio_EngineOn()) return;
    if (id >= Audio_InstanceBase) {
        AudioVoice_Stop(Audio_FindVoice(id), false);
        return;
    }
    for (AudioVoice* v : g_AudioVoices)
        if (v->active && !v->stopping && v->soundIndex == id) AudioVoice_Stop(v, false);
}

void Audio_StopAll(bool hard) {
    if (!Audio_EngineOn()) return;
    // Stopping releases voices but does not remove them from the list, so the loop can run over it
    // directly.
    for (AudioVoice* v : g_AudioVoices) AudioVoice_Stop(v, hard);
}

void Audio_PauseSound(int id) {
    if (Audio_EngineOn()) ForVoices(id, PauseVoice);
}
void Audio_ResumeSound(int id) {
    if (Audio_EngineOn()) ForVoices(id, ResumeVoice);
}
void Audio_PauseAll() {
    if (!Audio_EngineOn()) return;
    for (AudioVoice* v : g_AudioVoices) PauseVoice(v);
}
void Audio_ResumeAll() {
    if (!Audio_EngineOn()) return;
    for (AudioVoice* v : g_AudioVoices) ResumeVoice(v);
}

// A paused sound still counts as playing, since AudioVoice_IsLive accepts the paused state.
bool Audio_IsPlaying(int id) {
    if (!Audio_EngineOn()) return false;
    bool any = false;
    ForVoices(id, [&any](AudioVoice* v) { any = any || AudioVoice_IsLive(v); });
    return any;
}

bool Audio_IsPaused(int id) {
    if (!Audio_EngineOn()) return false;
    bool any = false;
    ForVoices(id, [&any](AudioVoice* v) {
        any = any || (v->active && Audio_SourceState(AudioVoice_Source(v)) == AL_PAUSED);
    });
    return any;
}

// ---------------------------------------------------------------------------
// Gain and pitch

void Audio_SetSoundGain(int id, float gain, int milliseconds) {
    if (!Audio_EngineOn()) return;
    if (id >= Audio_InstanceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        if (!v) return;
        if (milliseconds <= 0) {
            // An equal gain is skipped only when no fade is running; otherwise the call must go
            // on, to cancel the fade.
            if (gain == v->gain && v->fadeFrames == 0) return;
            v->gain = gain;
            v->fadeFrames = 0;
            AudioVoice_ApplyGain(v);
            return;
        }
        v->fadeFrames = Audio_FadeFrames(milliseconds);
        // Going from 1.0 to 0.25 in 500 ms at room speed 30 takes 15 frames, a step of -0.05 each.
        // Audio_Tick keeps a fading gain between 0 and 1.
        v->gainStep = (gain - v->gain) / static_cast<float>(v->fadeFrames);
        return;
    }
    AudioSound* asset = Audio_GetSound(id);
    if (!asset) return;
    if (milliseconds <= 0) {
        if (gain == asset->Gain() && asset->fadeFrames == 0) return;
        asset->SetGain(gain);
        asset->fadeFrames = 0;
        ApplySoundGain(id);
        return;
    }
    asset->fadeFrames = Audio_FadeFrames(milliseconds);
    asset->gainStep = (gain - asset->Gain()) / static_cast<float>(asset->fadeFrames);
}

// Asks only for the new-audio option, not Audio_EngineOn, so a sound's stored gain can be read
// even when the no-audio flag is set. For an instance it is the voice's own factor, without the
// sound's or emitter's.
float Audio_GetSoundGain(int id) {
    if (!Option_NewAudio) return 0.0f;
    if (id >= Audio_InstanceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        return v ? v->gain : 0.0f;
    }
    AudioSound* asset = Audio_GetSound(id);
    return asset ? asset->Gain() : 0.0f;
}

void Audio_SetSoundPitch(int id, float pitch) {
    if (!Audio_EngineOn()) return;
    if (!(pitch >= 0.0039f)) pitch = 0.0039f;  // NaN too
    if (pitch > 256.0f) pitch = 256.0f;
    if (id >= Audio_InstanceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        if (!v) return;
        v->pitch = pitch;
        if (AudioVoice_HasSource(v)) alSourcef(AudioVoice_Source(v), AL_PITCH, pitch);
        return;
    }
    // For a sound index the pitch is just stored; the play functions read it when a voice starts.
    if (AudioSound* asset = Audio_GetSound(id)) asset->pitch = pitch;
}

float Audio_GetSoundPitch(int id) {
    if (!Option_NewAudio) return 1.0f;
    if (id >= Audio_InstanceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    AudioSound* asset = Audio_GetSound(id);
    return asset ? asset->pitch : 1.0f;
}

// ---------------------------------------------------------------------------
// Length and position

float Audio_GetSoundLength(int id) {
    if (!Audio_EngineOn()) return -1.0f;
    if (id >= Audio_InstanceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        if (!v) return -1.0f;
        id = v->soundIndex;
    }
    AudioSound* asset = Audio_GetSound(id);
    if (!asset) return -1.0f;
    if (asset->length >= 0) return asset->length;
    if (asset->IsStream()) {
        g_OggAudio.GetInfo(asset);
        return asset->length;
    }
    if (asset->buffer == -1) return asset->length;
    ALuint buffer = static_cast<ALuint>(asset->buffer);
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    alGetError();
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    if (alGetError() != AL_NO_ERROR) return -1.0f;
    // Guards the divisions below; fewer than 8 bits would make bits / 8 zero.
    if (channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
    // Bytes become samples per channel: 176400 bytes in 2 channels of 16 bits give 176400 / 2 / 2
    // = 44100 samples, one second at 44100 Hz.
    uint32_t samples = static_cast<uint32_t>(size) / static_cast<uint32_t>(channels) / static_cast<uint32_t>(bits / 8);
    asset->length = static_cast<float>(samples) / static_cast<float>(frequency);
    return asset->length;
}

// For a sound index this is the position its next play starts from; for an instance it is the
// current playing position.
float Audio_GetTrackPos(int id) {
    if (!Audio_EngineOn()) return 0.0f;
    if (id < Audio_InstanceBase) {
        AudioSound* asset = Audio_GetSound(id);
        return asset ? asset->startPosition : 0.0f;
    }
    AudioVoice* v = Audio_FindVoice(id);
    if (!v || !AudioVoice_HasSource(v)) return 0.0f;
    ALuint source = AudioVoice_Source(v);
    if (!v->streamed) {
        ALfloat seconds = 0;
        alGetSourcef(source, AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (v->stopRequested) return 0.0f;
    AudioSound* asset = Audio_VoiceSound(v);
    if (!asset) return 0.0f;
    ALint offset = 0;
    // On a source with queued buffers OpenAL counts this offset from the start of the queue, so
    // buffers already played and removed have to be added from the channel's count.
    alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    Audio_CheckError("Audio_GetTrackPos");
    if (asset->sampleRate == 0) g_OggAudio.GetInfo(asset);
    SOggChannel* channel = g_OggAudio.GetChannel(v->sourceIndex);
    if (!channel || asset->sampleRate <= 0 || asset->channels <= 0) return 0.0f;
    // Sample frames in one full buffer, at two bytes per sample: 32768 / (2 * 2) = 8192 for
    // stereo. After 10 buffers and an offset of 4096 at 44100 Hz, the position is 86016 / 44100,
    // about 1.95 s, plus the second the stream started from.
    double framesPerBuffer = OggBufferBytes / (asset->channels * 2);
    double position = (framesPerBuffer * channel->buffersPlayed.load() + offset) / asset->sampleRate +
                      channel->startSeconds.load();
    // The buffer count runs on across loops, so a looping position is wrapped: 23.5 s in a 10 s
    // sound is 3.5 s. Without looping it is held at the length.
    if (asset->length > 0 && position > asset->length)
        position = v->loop ? std::fmod(position, static_cast<double>(asset->length)) : asset->length;
    return static_cast<float>(position);
}

void Audio_SetTrackPos(int id, float seconds) {
    if (!Audio_EngineOn()) return;
    // Written this way round so that NaN becomes 0 along with negative values.
    if (!(seconds > 0)) seconds = 0;
    if (id >= Audio_InstanceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        if (!v) return;
        if (v->streamed) {
            g_OggAudio.Seek(v->sourceIndex, seconds);
        } else if (AudioVoice_IsLive(v)) {
            alSourcef(AudioVoice_Source(v), AL_SEC_OFFSET, seconds);
            Audio_CheckError("Set track position failed");
        }
        return;
    }
    AudioSound* asset = Audio_GetSound(id);
    // Affects later plays, not voices already playing. A position at or past the end is ignored
    // rather than clamped, and so is any position while the length is unknown, as -1 is below them
    // all.
    if (asset && seconds < Audio_GetSoundLength(id)) asset->startPosition = seconds;
}

// ---------------------------------------------------------------------------
// The frame's tick

void Audio_Tick() {
    if (!Audio_EngineOn()) return;
    TickListener();
    Audio_CheckError("Audio_Tick Start");
    g_OggAudio.Tick(g_AudioVoices);
    for (AudioSound* asset : g_AudioSounds) {
        if (!asset || asset->fadeFrames <= 0) continue;
        // Voices need no separate update here, as the loop below sends the new product for each
        // active voice that is not stopping.
        asset->SetGain(Clamp01(asset->Gain() + asset->gainStep));
        --asset->fadeFrames;
    }
    for (AudioVoice* v : g_AudioVoices) {
        if (!v->active) continue;
        if (v->stopping) {
            // The soft stop sets the count to 1. The first tick makes it 2 and leaves the muted
            // source running; the second makes it 3 and stops it hard.
            if (++v->stopping > 2) AudioVoice_Stop(v, true);
            continue;
        }
        if (v->fadeFrames > 0) {
            v->gain = Clamp01(v->gain + v->gainStep);
            --v->fadeFrames;
        }
        if (!AudioVoice_HasSource(v)) continue;
        const AudioSound* asset = Audio_VoiceSound(v);
        float gain = v->gain * (asset ? asset->Gain() : 1.0f);
        if (v->emitter) gain *= v->emitter->gain;
        alSourcef(AudioVoice_Source(v), AL_GAIN, gain);
    }
    Audio_TickEmitters();
    Audio_CheckError("Audio_Tick End");
}
