// The "Sound.." group of built-ins: legacy sounds, CD and MCI, the audio engine,
// emitters, the listener and listener masks.
#pragma once

void InitSoundFunctions();
