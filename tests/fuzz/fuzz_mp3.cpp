// Feeds arbitrary bytes as the MP3 file the legacy sound layer plays its music
// from, through the music device's decoder: the file is opened (a file that is
// no music is refused), played from the start and from a position, sought,
// looped and stopped as the command interface drives it, its position and
// length asked. The device plays on an OpenAL loopback context, so no sound
// card is needed.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "System/MCI/MCI_MpegVideo.h"

namespace {

std::string g_file;

bool OpenLoopbackContext() {
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    ALCdevice* device = open ? open(nullptr) : nullptr;
    if (!device) return false;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, 44100, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    return context && alcMakeContextCurrent(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/vimble-fuzz-mp3-XXXXXX";
    if (!mkdtemp(folder) || !OpenLoopbackContext()) std::abort();
    g_file = std::string(folder) + "/music.mp3";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    }
    std::unique_ptr<MciMpegVideo> device;
    if (MciMpegVideo::Open(g_file, &device) == 0) {
        const int64_t length = device->LengthMs();
        if (length < 0) std::abort();
        device->Play(0, -1, false);
        volatile int64_t at = device->PositionMs();
        device->SetVolume(500);
        device->Seek(length / 2);
        device->Play(-1, length, true);
        device->Pause();
        device->Resume();
        at = at + device->PositionMs();
        (void)device->Mode();
        device->Seek(-1);
        device->Play(-1, -1, false);
        device->Stop();
        device.reset();
    }
    return 0;
}
