// Feeds arbitrary bytes as game data whose sounds are the point, read by the
// legacy sound layer (the new audio system off): the sound chunk's records and
// the audio chunk's entries are read by the chunk walk, every sound is
// prepared as at start-up (its WAV image into a sample on the device), played,
// looped, faded, mixed and stopped. The device is OpenAL Soft's loopback, so
// the mixing runs with no sound card. The code is neither compiled nor run.
#include <cstdint>
#include <cstdlib>

#include "Files/Option/Option_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "tests/fuzz/GameDataRun.h"

namespace {

void UseSounds() {
    Sound_Prepare();
    int16_t mixed[2 * 256];
    for (int i = 0; i < Sound_Count(); ++i) {
        CSound* sound = Sound_Get(i);
        if (!sound) continue;
        const int slot = sound->GetHardwareId();
        Sound_Play(sound->fileName, slot, i % 2 == 1);
        Sound_SetVolume(slot, 0.25f, 20);
        SoundTick();
        SoundHardware_RenderLoopback(mixed, 256);
        volatile bool playing = Sound_IsPlaying(sound->fileName, slot);
        (void)playing;
        Sound_Stop(sound->fileName, slot);
    }
    Sound_StopAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_game::QuietStart();
    setenv("ALSOFT_DRIVERS", "null", 1);
    Option_NewAudio = false;
    g_NoAudio = false;
    SoundHardware_UseLoopback = true;
    Sound_InitHardware();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // The general or options chunk may turn the new audio system on; its
    // loaders are the sound target's, the legacy layer is this one's.
    fuzz_game::LoadAndUse(bytes, size, [] {
        if (!Option_NewAudio) UseSounds();
    });
    return 0;
}
