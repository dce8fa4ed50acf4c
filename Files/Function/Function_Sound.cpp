/*
 * Connects the script functions for sounds, CD, MCI and audio to the modules that carry them out.
 * The handlers convert arguments with small helpers, pass them on and store an answer through
 * SetReal or SetString; a handler without an answer leaves result as the caller gave it. The
 * legacy sound handlers act only while LegacyOn holds, except those that prepare a slot in every
 * mode, whereas the CD and audio handlers call their modules without that test. Rows ties names to
 * handlers, and InitSoundFunctions registers them in table order.
 */
#include "Files/Function/Function_Sound.h"

#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/CD_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

// Numbers are read from the payload as reals; another kind reads as 0.
double Real(const ScriptValue* args, int i) { return ScriptValue_AsReal(args[i]); }
// Narrowing to float keeps about seven significant digits: 16777217 arrives as 16777216.
float Float(const ScriptValue* args, int i) { return static_cast<float>(Real(args, i)); }
// Nearest integer, halves to even; NaN and reals outside the range give INT32_MIN.
int Int(const ScriptValue* args, int i) { return Convert_RoundToInt32(Real(args, i)); }
// Any positive real counts as true, even 0.2, which Int would round to 0; zero, negatives and NaN
// are false.
bool Loop(const ScriptValue* args, int i) { return Real(args, i) > 0; }

// Releases what result holds before storing, which lets F_AudioPlaySound set -1 first and
// overwrite it later.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}
void SetString(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}

// The instance parameters stay unnamed because no handler here uses them. Apart from
// F_AudioPlaySound and F_GetListenerInfo, handlers index args without looking at argc, so the
// count in a row must cover the highest index its handler reads: F_AudioPlaySoundAt reads args[8],
// and its row says 9.
#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args)
#define UNUSED_ARGS (void)result, (void)argc, (void)args

// ---- legacy sounds ------------------------------------------------------------

bool LegacyOn() { return !Option_NewAudio && !g_NoAudio; }

// Raises the runtime error itself, so on null a caller has nothing left to do but return.
CSound* Lookup(const ScriptValue* args) {
    CSound* sound = Sound_Get(Int(args, 0));
    if (!sound) Code_Error_Runtime("Sound does not exist.", false);
    return sound;
}

void LegacyPlay(const ScriptValue* args, bool loop) {
    if (!LegacyOn()) return;
    CSound* sound = Lookup(args);
    if (!sound) return;
    // The slot is fetched once and kept, because the play and volume calls must address the same
    // one.
    int slot = sound->GetHardwareId();
    Sound_Play(sound->fileName, slot, loop);
    // Each start applies the volume stored in the record, so a level set through F_SoundVolume
    // carries over to later plays.
    Sound_SetVolume(slot, static_cast<float>(sound->volume), 1);
}

// Looks the sound up and prepares its slot; nothing else.
void LegacyPrepare(const ScriptValue* args, bool always) {
    // With always set the lookup runs in every audio mode, so an unknown id raises the error even
    // under the new audio.
    if (!always && !LegacyOn()) return;
    if (CSound* sound = Lookup(args)) sound->GetHardwareId();
}

BUILTIN(F_SoundPlay) {
    UNUSED_ARGS;
    LegacyPlay(args, false);
}
BUILTIN(F_SoundLoop) {
    UNUSED_ARGS;
    LegacyPlay(args, true);
}
BUILTIN(F_SoundStop) {
    UNUSED_ARGS;
    if (!LegacyOn()) return;
    if (CSound* sound = Lookup(args)) Sound_Stop(sound->fileName, sound->GetHardwareId());
}
BUILTIN(F_SoundStopAll) {
    UNUSED_ARGS;
    if (LegacyOn()) Sound_StopAll();
}
BUILTIN(F_SoundIsPlaying) {
    UNUSED_ARGS;
    // With legacy sound off, the answer is whatever result already holds.
    if (!LegacyOn()) return;
    // Uses Sound_Get directly instead of Lookup, so asking about a missing sound answers 0 without
    // an error.
    CSound* sound = Sound_Get(Int(args, 0));
    SetReal(result, sound && Sound_IsPlaying(sound->fileName, sound->GetHardwareId()) ? 1 : 0);
}
BUILTIN(F_SoundVolume) {
    UNUSED_ARGS;
    if (!LegacyOn()) return;
    CSound* sound = Lookup(args);
    if (!sound) return;
    // Stored for the next start and also set on the slot below, so a sound that is already playing
    // changes at once.
    sound->volume = Real(args, 1);
    Sound_SetVolume(sound->GetHardwareId(), Float(args, 1), 1);
}
BUILTIN(F_SoundFade) {
    UNUSED_ARGS;
    if (!LegacyOn()) return;
    // The third argument takes the place where the other volume calls pass 1. The record's volume
    // is not touched, so the next start goes back to the stored level.
    if (CSound* sound = Lookup(args)) Sound_SetVolume(sound->GetHardwareId(), Float(args, 1), Int(args, 2));
}
// Serves sound_pan and the effect rows: the id is checked and the slot prepared, but the remaining
// arguments are not read.
BUILTIN(F_SoundPrepareOnly) {
    UNUSED_ARGS;
    LegacyPrepare(args, false);
}
// Used by the 3D velocity, distance and cone rows, which skip the LegacyOn test that the 3D
// position row makes.
BUILTIN(F_SoundPrepareAlways) {
    UNUSED_ARGS;
    LegacyPrepare(args, true);
}
// Gives names without any effect a handler to register, so a script that calls them still finds a
// function.
BUILTIN(F_SoundNothing) { UNUSED_ARGS; }
BUILTIN(F_SoundGlobalVolume) {
    UNUSED_ARGS;
    if (LegacyOn()) Sound_SetMasterVolume(Float(args, 0));
}

// ---- CD and MCI -----------------------------------------------------------------

BUILTIN(F_CdInit) {
    // The CD handlers do not ask LegacyOn, so Option_NewAudio and g_NoAudio make no difference to
    // whether these calls are made.
    UNUSED_ARGS;
    CD_Init();
}
BUILTIN(F_CdPresent) {
    UNUSED_ARGS;
    SetReal(result, CD_Present());
}
BUILTIN(F_CdNumber) {
    UNUSED_ARGS;
    SetReal(result, CD_TrackCount());
}
BUILTIN(F_CdPlaying) {
    UNUSED_ARGS;
    SetReal(result, CD_Playing());
}
BUILTIN(F_CdPaused) {
    UNUSED_ARGS;
    SetReal(result, CD_Paused());
}
BUILTIN(F_CdTrack) {
    UNUSED_ARGS;
    SetReal(result, CD_CurrentTrack());
}
BUILTIN(F_CdLength) {
    UNUSED_ARGS;
    SetReal(result, CD_Length());
}
BUILTIN(F_CdTrackLength) {
    UNUSED_ARGS;
    // The track number is rounded, halves to even: 2.5 asks for track 2 and 3.5 for track 4.
    SetReal(result, CD_TrackLength(Int(args, 0)));
}
BUILTIN(F_CdPosition) {
    UNUSED_ARGS;
    SetReal(result, CD_Position());
}
BUILTIN(F_CdTrackPosition) {
    UNUSED_ARGS;
    SetReal(result, CD_TrackPosition());
}
BUILTIN(F_CdPlay) {
    UNUSED_ARGS;
    CD_Play(Int(args, 0), Int(args, 1));
}
BUILTIN(F_CdStop) {
    UNUSED_ARGS;
    CD_Stop();
}
BUILTIN(F_CdPause) {
    UNUSED_ARGS;
    CD_Pause();
}
BUILTIN(F_CdResume) {
    UNUSED_ARGS;
    CD_Resume();
}
BUILTIN(F_CdSetPosition) {
    UNUSED_ARGS;
    // Positions are passed as whole numbers; a NaN arrives as INT32_MIN, like any real outside the
    // int range.
    CD_SetPosition(Int(args, 0));
}
BUILTIN(F_CdSetTrackPosition) {
    UNUSED_ARGS;
    CD_SetTrackPosition(Int(args, 0));
}
BUILTIN(F_CdOpenDoor) {
    UNUSED_ARGS;
    CD_OpenDoor();
}
BUILTIN(F_CdCloseDoor) {
    UNUSED_ARGS;
    CD_CloseDoor();
}
BUILTIN(F_MciCommand) {
    UNUSED_ARGS;
    // A command that is not a text sends nothing and answers "".
    const char* command = ScriptValue_Kind(args[0]) == VALUE_STRING ? args[0].str : nullptr;
    // The call has to stay inside this statement: a string returned by value lives only until the
    // statement ends, and a c_str pointer kept longer would dangle.
    SetString(result, command ? MCI_Command(command).c_str() : "");
}

// ---- audio: playing and controlling -----------------------------------------------

BUILTIN(F_AudioPlaySound) {
    // Set before the checks so that every refused call answers -1.
    SetReal(result, -1);
    if (argc != 3) {
        Code_Error_Runtime("Illegal argument count", false);
        return;
    }
    // Unlike the other audio handlers, this one checks the count and the kinds itself: anything
    // but VALUE_REAL is refused, where the Real helper would let it through.
    for (int i = 0; i < 3; ++i) {
        if (ScriptValue_Kind(args[i]) != VALUE_REAL) {
            Code_Error_Runtime("Illegal argument type", false);
            return;
        }
    }
    // The first argument is rounded to an integer, while the second stays a double, so 0.5 is
    // passed on as it is.
    SetReal(result, Audio_PlaySimpleSound(Int(args, 0), Real(args, 1), Loop(args, 2)));
}
BUILTIN(F_AudioPlaySoundOn) {
    UNUSED_ARGS;
    // Arguments go on in script order: two rounded integers, the loop flag, then a full double.
    SetReal(result, Audio_PlaySound(Int(args, 0), Int(args, 1), Loop(args, 2), Real(args, 3)));
}
BUILTIN(F_AudioPlaySoundAt) {
    UNUSED_ARGS;
    // The order of the script's nine arguments is kept: index 0 is rounded, 1 to 6 become floats,
    // 7 is the loop flag and 8 stays a double.
    SetReal(result, Audio_PlaySoundAt(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                      Float(args, 5), Float(args, 6), Loop(args, 7), Real(args, 8)));
}
BUILTIN(F_AudioStopSound) {
    UNUSED_ARGS;
    // No lookup is made here, unlike the legacy handlers: the rounded number goes straight on, and
    // what an unknown id does is decided by the audio module. The pause, resume and query handlers
    // below work the same way.
    Audio_StopSound(Int(args, 0));
}
BUILTIN(F_AudioPauseSound) {
    UNUSED_ARGS;
    Audio_PauseSound(Int(args, 0));
}
BUILTIN(F_AudioResumeSound) {
    UNUSED_ARGS;
    Audio_ResumeSound(Int(args, 0));
}
BUILTIN(F_AudioPauseAll) {
    UNUSED_ARGS;
    Audio_PauseAll();
}
BUILTIN(F_AudioResumeAll) {
    UNUSED_ARGS;
    Audio_ResumeAll();
}
BUILTIN(F_AudioStopAll) {
    UNUSED_ARGS;
    Audio_StopAll(false);
}
BUILTIN(F_AudioIsPlaying) {
    UNUSED_ARGS;
    // SetReal takes a double, so a yes or no from the audio module reaches the script as 1 or 0.
    SetReal(result, Audio_IsPlaying(Int(args, 0)));
}
BUILTIN(F_AudioIsPaused) {
    UNUSED_ARGS;
    SetReal(result, Audio_IsPaused(Int(args, 0)));
}
BUILTIN(F_AudioExists) {
    UNUSED_ARGS;
    SetReal(result, Audio_Exists(Int(args, 0)));
}
BUILTIN(F_AudioGetType) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetType(Int(args, 0)));
}
BUILTIN(F_AudioGetName) {
    UNUSED_ARGS;
    SetString(result, Audio_GetName(Int(args, 0)));
}
BUILTIN(F_AudioSoundGain) {
    UNUSED_ARGS;
    // The gain keeps its fraction as a float, but the last argument is rounded, halves to even:
    // 16.5 becomes 16 and 17.5 becomes 18.
    Audio_SetSoundGain(Int(args, 0), Float(args, 1), Int(args, 2));
}
BUILTIN(F_AudioSoundGetGain) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetSoundGain(Int(args, 0)));
}
BUILTIN(F_AudioSoundPitch) {
    UNUSED_ARGS;
    Audio_SetSoundPitch(Int(args, 0), Float(args, 1));
}
BUILTIN(F_AudioSoundGetPitch) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetSoundPitch(Int(args, 0)));
}
BUILTIN(F_AudioSoundLength) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetSoundLength(Int(args, 0)));
}
BUILTIN(F_AudioSoundSetTrackPosition) {
    UNUSED_ARGS;
    // The position is passed as a float, whose steps grow with its size: near 3600 neighbouring
    // values lie about 0.00024 apart.
    Audio_SetTrackPos(Int(args, 0), Float(args, 1));
}
BUILTIN(F_AudioSoundGetTrackPosition) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetTrackPos(Int(args, 0)));
}
BUILTIN(F_AudioFalloffSetModel) {
    UNUSED_ARGS;
    Audio_SetFalloffModel(Int(args, 0));
}
BUILTIN(F_AudioChannelNum) {
    UNUSED_ARGS;
    Audio_SetChannelCount(Int(args, 0));
}
BUILTIN(F_AudioSystem) {
    UNUSED_ARGS;
    // Reports the option alone: g_NoAudio does not change this answer, although it switches off
    // the legacy handlers.
    SetReal(result, Option_NewAudio ? 1 : 0);
}
BUILTIN(F_AudioMasterGain) {
    UNUSED_ARGS;
    // The first parameter is fixed at 0, so audio_master_gain(0.5) makes the same call as
    // audio_set_master_gain(0, 0.5).
    Audio_SetMasterGain(0, Float(args, 0));
}
BUILTIN(F_AudioSetMasterGain) {
    UNUSED_ARGS;
    Audio_SetMasterGain(Int(args, 0), Float(args, 1));
}
BUILTIN(F_AudioGetMasterGain) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetMasterGain(Int(args, 0)));
}

// ---- emitters --------------------------------------------------------------------

BUILTIN(F_EmitterCreate) {
    UNUSED_ARGS;
    // The number answered is the id that the other emitter handlers expect as their first
    // argument.
    SetReal(result, Audio_EmitterCreate());
}
BUILTIN(F_EmitterFree) {
    UNUSED_ARGS;
    Audio_EmitterFree(Int(args, 0));
}
BUILTIN(F_EmitterExists) {
    UNUSED_ARGS;
    SetReal(result, Audio_EmitterExists(Int(args, 0)));
}
BUILTIN(F_EmitterPosition) {
    UNUSED_ARGS;
    // Index 0 picks the emitter, so the coordinates sit at 1 to 3, one place later than in
    // F_ListenerPosition.
    Audio_EmitterSetPosition(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_EmitterVelocity) {
    UNUSED_ARGS;
    Audio_EmitterSetVelocity(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_EmitterGain) {
    UNUSED_ARGS;
    Audio_EmitterSetGain(Int(args, 0), Float(args, 1));
}
BUILTIN(F_EmitterPitch) {
    UNUSED_ARGS;
    Audio_EmitterSetPitch(Int(args, 0), Float(args, 1));
}
BUILTIN(F_EmitterFalloff) {
    UNUSED_ARGS;
    Audio_EmitterSetFalloff(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_EmitterGetGain) {
    UNUSED_ARGS;
    SetReal(result, Audio_EmitterGetGain(Int(args, 0)));
}
BUILTIN(F_EmitterGetPitch) {
    UNUSED_ARGS;
    SetReal(result, Audio_EmitterGetPitch(Int(args, 0)));
}
// One instance for each EmitterValue used gives the x, y, z, vx, vy and vz rows a function pointer
// of their own, since a row has no field for an extra parameter.
template <EmitterValue Which>
BUILTIN(F_EmitterGet) {
    UNUSED_ARGS;
    SetReal(result, Audio_EmitterGet(Int(args, 0), Which));
}

// ---- the listener and masks ---------------------------------------------------------

BUILTIN(F_ListenerPosition) {
    UNUSED_ARGS;
    // The older listener calls have no index argument and always address listener 0. The
    // audio_listener_set_ forms below take the index first, which moves their other arguments up
    // by one.
    Audio_ListenerSetPosition(0, Float(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_ListenerVelocity) {
    UNUSED_ARGS;
    Audio_ListenerSetVelocity(0, Float(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_ListenerOrientation) {
    UNUSED_ARGS;
    Audio_ListenerSetOrientation(0, Float(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                 Float(args, 5));
}
BUILTIN(F_ListenerSetPosition) {
    UNUSED_ARGS;
    Audio_ListenerSetPosition(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_ListenerSetVelocity) {
    UNUSED_ARGS;
    Audio_ListenerSetVelocity(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_ListenerSetOrientation) {
    UNUSED_ARGS;
    Audio_ListenerSetOrientation(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                 Float(args, 5), Float(args, 6));
}
BUILTIN(F_ListenerGetData) {
    UNUSED_ARGS;
    SetReal(result, Audio_ListenerGetData(Int(args, 0)));
}
BUILTIN(F_GetListenerCount) {
    UNUSED_ARGS;
    // A fixed answer rather than a query: a script that loops from 0 up to this count visits
    // listener 0 alone.
    SetReal(result, 1);
}
BUILTIN(F_GetListenerInfo) {
    UNUSED_ARGS;
    // Registered without arguments: a call without one asks for listener 0.
    SetReal(result, Audio_ListenerInfo(argc > 0 ? Argument_GetInt32(args, 0) : 0));
}
BUILTIN(F_GetListenerMask) {
    UNUSED_ARGS;
    SetReal(result, Audio_GetDefaultListenerMask());
}
BUILTIN(F_SetListenerMask) {
    UNUSED_ARGS;
    // The mask is read as a signed 32-bit number and cast to unsigned, which keeps the bit
    // pattern: -1 becomes 0xFFFFFFFF, with every bit set.
    Audio_SetDefaultListenerMask(static_cast<uint32_t>(Argument_GetInt32(args, 0)));
}
BUILTIN(F_SoundGetListenerMask) {
    UNUSED_ARGS;
    // The mask handlers convert through Argument_GetInt32 rather than this file's Int, so a change
    // to Int does not reach them.
    SetReal(result, Audio_VoiceGetListenerMask(Argument_GetInt32(args, 0)));
}
BUILTIN(F_SoundSetListenerMask) {
    UNUSED_ARGS;
    Audio_VoiceSetListenerMask(Argument_GetInt32(args, 0), static_cast<uint32_t>(Argument_GetInt32(args, 1)));
}
BUILTIN(F_EmitterGetListenerMask) {
    UNUSED_ARGS;
    SetReal(result, Audio_EmitterGetListenerMask(Argument_GetInt32(args, 0)));
}
BUILTIN(F_EmitterSetListenerMask) {
    UNUSED_ARGS;
    Audio_EmitterSetListenerMask(Argument_GetInt32(args, 0), static_cast<uint32_t>(Argument_GetInt32(args, 1)));
}

// ---- deprecated music functions -----------------------------------------------------

template <int Which>
BUILTIN(F_Deprecated) {
    UNUSED_ARGS;
    // Which indexes this list, so its order must agree with the numbers in the F_Deprecated rows:
    // F_Deprecated<4> prints audio_music_is_playing.
    static const char* const Names[] = {"audio_play_music",  "audio_stop_music",       "audio_pause_music",
                                        "audio_resume_music", "audio_music_is_playing", "audio_music_gain"};
    g_TraceConsole->Output("%s :: deprecated function\n", Names[Which]);
    // Only audio_music_is_playing is a query, so it alone stores an answer, which is 0 for not
    // playing.
    if (Which == 4) SetReal(result, 0);
}

// Smaller than BuiltinRow, because this group has no real or quick forms to carry.
struct Row {
    const char* name;
    BuiltinFunctionProc function;
    int argumentCount;
};

// Ids follow this order, so a row inserted in the middle shifts every later one. Rows may share a
// handler and still differ in count: F_SoundPrepareOnly serves rows of 2 to 8 arguments, since it
// reads only args[0].
const Row Rows[] = {
    {"sound_play", F_SoundPlay, 1},
    {"sound_loop", F_SoundLoop, 1},
    {"sound_stop", F_SoundStop, 1},
    {"sound_stop_all", F_SoundStopAll, 0},
    {"sound_isplaying", F_SoundIsPlaying, 1},
    {"sound_volume", F_SoundVolume, 2},
    {"sound_fade", F_SoundFade, 3},
    {"sound_pan", F_SoundPrepareOnly, 2},
    {"sound_background_tempo", F_SoundNothing, 1},
    {"sound_global_volume", F_SoundGlobalVolume, 1},
    {"sound_set_search_directory", F_SoundNothing, 1},
    {"sound_effect_set", F_SoundPrepareOnly, 2},
    {"sound_effect_chorus", F_SoundPrepareOnly, 8},
    {"sound_effect_compressor", F_SoundPrepareOnly, 7},
    {"sound_effect_echo", F_SoundPrepareOnly, 6},
    {"sound_effect_flanger", F_SoundPrepareOnly, 8},
    {"sound_effect_gargle", F_SoundPrepareOnly, 3},
    {"sound_effect_equalizer", F_SoundPrepareOnly, 4},
    {"sound_effect_reverb", F_SoundPrepareOnly, 5},
    {"sound_3d_set_sound_position", F_SoundPrepareOnly, 4},
    {"sound_3d_set_sound_velocity", F_SoundPrepareAlways, 4},
    {"sound_3d_set_sound_distance", F_SoundPrepareAlways, 3},
    {"sound_3d_set_sound_cone", F_SoundPrepareAlways, 7},
    {"cd_init", F_CdInit, 0},
    {"cd_present", F_CdPresent, 0},
    {"cd_number", F_CdNumber, 0},
    {"cd_playing", F_CdPlaying, 0},
    {"cd_paused", F_CdPaused, 0},
    {"cd_track", F_CdTrack, 0},
    {"cd_length", F_CdLength, 0},
    {"cd_track_length", F_CdTrackLength, 1},
    {"cd_position", F_CdPosition, 0},
    {"cd_track_position", F_CdTrackPosition, 0},
    {"cd_play", F_CdPlay, 2},
    {"cd_stop", F_CdStop, 0},
    {"cd_pause", F_CdPause, 0},
    {"cd_resume", F_CdResume, 0},
    {"cd_set_position", F_CdSetPosition, 1},
    {"cd_set_track_position", F_CdSetTrackPosition, 1},
    {"cd_open_door", F_CdOpenDoor, 0},
    {"cd_close_door", F_CdCloseDoor, 0},
    {"MCI_command", F_MciCommand, 1},
    {"audio_listener_position", F_ListenerPosition, 3},
    {"audio_listener_velocity", F_ListenerVelocity, 3},
    {"audio_listener_orientation", F_ListenerOrientation, 6},
    {"audio_emitter_position", F_EmitterPosition, 4},
    {"audio_emitter_velocity", F_EmitterVelocity, 4},
    {"audio_system", F_AudioSystem, 0},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_play_sound", F_AudioPlaySound, 3},
    {"audio_play_sound_on", F_AudioPlaySoundOn, 4},
    {"audio_play_sound_at", F_AudioPlaySoundAt, 9},
    {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
    {"audio_stop_sound", F_AudioStopSound, 1},
    {"audio_pause_sound", F_AudioPauseSound, 1},
    {"audio_resume_sound", F_AudioResumeSound, 1},
    {"audio_pause_all", F_AudioPauseAll, 0},
    {"audio_resume_all", F_AudioResumeAll, 0},
    {"audio_is_playing", F_AudioIsPlaying, 1},
    {"audio_is_paused", F_AudioIsPaused, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_get_type", F_AudioGetType, 1},
    {"audio_emitter_gain", F_EmitterGain, 2},
    {"audio_emitter_pitch", F_EmitterPitch, 2},
    {"audio_emitter_falloff", F_EmitterFalloff, 4},
    {"audio_channel_num", F_AudioChannelNum, 1},
    {"audio_play_music", F_Deprecated<0>, 2},
    {"audio_stop_music", F_Deprecated<1>, 0},
    {"audio_pause_music", F_Deprecated<2>, 0},
    {"audio_resume_music", F_Deprecated<3>, 0},
    {"audio_music_is_playing", F_Deprecated<4>, 0},
    {"audio_music_gain", F_Deprecated<5>, 2},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_sound_length", F_AudioSoundLength, 1},
    {"audio_emitter_get_gain", F_EmitterGetGain, 1},
    {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
    {"audio_emitter_get_x", F_EmitterGet<EmitterValue::X>, 1},
    {"audio_emitter_get_y", F_EmitterGet<EmitterValue::Y>, 1},
    {"audio_emitter_get_z", F_EmitterGet<EmitterValue::Z>, 1},
    {"audio_emitter_get_vx", F_EmitterGet<EmitterValue::VX>, 1},
    {"audio_emitter_get_vy", F_EmitterGet<EmitterValue::VY>, 1},
    {"audio_emitter_get_vz", F_EmitterGet<EmitterValue::VZ>, 1},
    {"audio_listener_set_position", F_ListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_AudioGetMasterGain, 1},
    {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
    {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
    {"audio_sound_get_listener_mask", F_SoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetListenerMask, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_GetListenerInfo, 0},
    {"audio_get_listener_count", F_GetListenerCount, 0},
};
// Stops the build when a row is added or lost, so the number has to be changed together with the
// table and a slip cannot pass unnoticed.
static_assert(sizeof Rows / sizeof Rows[0] == 106, "the Sound.. group has 106 built-ins");

}  // namespace

// Adds each row through Code_Function_Add directly, so none of these built-ins is marked as
// working on data alone.
void InitSoundFunctions() {
    for (const Row& row : Rows) Code_Function_Add(row.name, row.function, row.argumentCount);
}
