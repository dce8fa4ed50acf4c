// The audio asset table: each asset's file name by sound index.
#pragma once

// The lowest sound index whose asset's file name begins with name immediately
// followed by '.' ("snd_quack" finds "snd_quack.wav", not "snd_quacks.wav");
// empty slots are skipped; -1 when none.
int Audio_FindByName(const char* name);
// Sets the file name of sound index (borrowed; null leaves the slot empty),
// growing the table.
void Audio_SetFileName(int index, const char* fileName);
int Audio_AssetCount();
void Audio_ClearNames();
