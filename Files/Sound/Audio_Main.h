// The audio asset table: each asset's file name by sound index.
#pragma once

#include <cstdint>

// The lowest sound index whose asset's file name begins with name immediately
// followed by '.' ("snd_quack" finds "snd_quack.wav", not "snd_quacks.wav");
// empty slots are skipped; -1 when none.
int Audio_FindByName(const char* name);
// Sets the file name of sound index (borrowed; null leaves the slot empty),
// growing the table.
void Audio_SetFileName(int index, const char* fileName);
int Audio_AssetCount();
void Audio_ClearNames();

// Game-data loaders of the new audio system: "SOND" (the sound assets) and
// "AUDO" (their data). The assets are read by the audio engine; until it reads
// them the table stays empty (an empty table is no error).
bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* data);
