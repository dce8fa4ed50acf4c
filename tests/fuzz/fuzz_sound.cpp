// Feeds arbitrary bytes to the sound loaders as a game's sound data: the first
// byte picks the kind of the one sound (0 a WAV image into an OpenAL buffer, 1
// Ogg Vorbis decoded whole at load, 2 Ogg Vorbis streamed from memory through
// the engine's read and seek callbacks, as a stream channel plays, seeks and
// loops it); the rest is the sound's data. OpenAL Soft runs on its null output.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Records.h"

namespace {

bool OpenOutput() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    alutInitWithoutContext(nullptr, nullptr);
    ALCdevice* device = alcOpenDevice(nullptr);
    if (!device) return false;
    ALCcontext* context = alcCreateContext(device, nullptr);
    return context && alcMakeContextCurrent(context);
}

// What a stream channel does with its decoder: fill buffers, seek, read to the
// end and start again from the top, as a looping voice does.
void Stream(AudioSound* asset) {
    SOggChannel channel;
    if (Ogg_OpenMemory(&channel, asset) != 0) return;
    static char half[OggBufferBytes];
    vorbis_info* info = ov_info(&channel.decoder, -1);
    if (info && info->channels >= 1 && info->channels <= 2 && info->rate > 0) {
        volatile float seconds = static_cast<float>(ov_time_total(&channel.decoder, -1));
        (void)seconds;
        for (int pass = 0; pass < 3; ++pass) {
            int bitstream = 0;
            for (int reads = 0; reads < 64; ++reads) {
                long n = ov_read(&channel.decoder, half, OggBufferBytes, &bitstream);
                if (n <= 0) break;
            }
            if (pass == 0) ov_time_seek(&channel.decoder, 250);
            else ov_raw_seek(&channel.decoder, 0);
        }
    }
    ov_clear(&channel.decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = [] {
        Option_NewAudio = true;
        g_NoAudio = false;
        return OpenOutput();
    }();
    if (!ready || size == 0) return 0;
    const int kind = bytes[0] % 3;
    // An exact copy, so that reading one byte past the data is a report.
    std::vector<uint8_t> data(bytes + 1, bytes + size);

    auto* sound = new AudioSound();
    sound->data = data.data();
    sound->dataSize = static_cast<uint32_t>(data.size());
    sound->compressed = kind != 0;
    sound->decodeAtLoad = kind == 1;
    g_AudioSounds.assign(1, sound);
    Audio_Prepare();
    if (kind == 2) Stream(sound);
    AudioSound_Release(sound);
    g_AudioSounds.clear();
    return 0;
}
