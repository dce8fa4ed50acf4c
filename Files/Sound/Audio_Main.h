// The audio engine on OpenAL: sound assets, voices, their identifiers, start-up,
// channel count, shutdown, playing, fades and the per-frame tick.
//
// Identifiers: at or above Audio_InstanceBase an id names a voice (a playing
// instance); below it, a sound index.
#pragma once

#include <cstdint>

constexpr int32_t Audio_InstanceBase = 200000;
// Given to the next voice that starts; set at program start, never reset.
extern int32_t Audio_NextInstanceId;

// ---- state, start-up and shutdown ------------------------------------------
void Audio_Init();
// Makes up to n sources (fewer when the device has no more) and sets the voice
// limit and the stream player to the number made.
void Audio_CreateSources(int n);
void Audio_SetChannelCount(int n);
void Audio_Quit();
// Reads and clears the OpenAL error; prints it with text (never fatal).
void Audio_CheckError(const char* text);
int Audio_SourceCount();
int Audio_VoicePoolSize();

// ---- asset queries ----------------------------------------------------------
bool Audio_Exists(int id);
// 1 streamed, 0 not, -1 invalid.
int Audio_GetType(int index);
// The resource name; "<undefined>" when there is none.
const char* Audio_GetName(int id);
// The lowest sound index whose asset's file name begins with name immediately
// followed by '.' ("snd_quack" finds "snd_quack.wav", not "snd_quacks.wav");
// empty slots are skipped; -1 when none.
int Audio_FindByName(const char* name);
float Audio_GetAssetGain(int index);
float Audio_GetAssetPitch(int index);
int Audio_AssetCount();
// An asset at sound index with the given file name and the start values of a
// kind-101 entry without data (for tools and name lookups); null file name
// empties the slot.
void Audio_SetFileName(int index, const char* fileName);
// Releases every asset and name (the tables become empty).
void Audio_ClearNames();

// ---- game data and preparation ---------------------------------------------
// "SOND" and "AUDO" loaders of the new audio system.
bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* data);
void Audio_Prepare();
// Decodes sound index's whole Ogg Vorbis data into a new OpenAL buffer; 0 on failure.
uint32_t Audio_DecompressOgg(int index);

// ---- playing ------------------------------------------------------------------
// Each returns the new voice's instance id, -1 when the engine is off, no voice
// can be had or the start failed, and -1 after "Error: no sound exists ..." for
// an index that names no asset.
int Audio_PlaySimpleSound(int sound, double priority, bool loop);
int Audio_PlaySoundAt(int sound, float x, float y, float z, float falloffReference, float falloffMaximum,
                      float falloffFactor, bool loop, double priority);
int Audio_PlaySound(int emitter, int sound, bool loop, double priority);

void Audio_StopSound(int id);
void Audio_StopAll(bool hard);
void Audio_PauseSound(int id);
void Audio_ResumeSound(int id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int id);
bool Audio_IsPaused(int id);

void Audio_SetSoundGain(int id, float gain, int milliseconds);
float Audio_GetSoundGain(int id);
void Audio_SetSoundPitch(int id, float pitch);
float Audio_GetSoundPitch(int id);
float Audio_GetSoundLength(int id);
float Audio_GetTrackPos(int id);
void Audio_SetTrackPos(int id, float seconds);

void Audio_Tick();
// The number of frames a fade of that many milliseconds lasts at the current
// room speed (30 without a room), at least 1.
int Audio_FadeFrames(int milliseconds);
