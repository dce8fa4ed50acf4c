// The legacy sound table: legacy sounds by index with a parallel array of names.
#pragma once

#include <cstdint>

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
// legacy layer's loaders, used while the new audio system is off; the sound
// records are read by the sound layer, and until it reads them the table stays
// empty (an empty table is no error).
void Sound_Clear();
bool Sound_Init(uint8_t* chunk, uint32_t length, uint8_t* data);
bool Wave_Init(uint8_t* chunk, uint32_t length, uint8_t* data);
// "options.ini" holds nothing for the sound layer.
void Sound_ApplyOptions(IniFile* ini);
