// Feeds arbitrary command strings to the command interface, as game code can
// through MCI_command: each line of the input is one command, sent in order,
// so that opened devices meet the commands after them. The first byte sizes
// the reply buffer. A scripted disc stands behind "cdaudio", and an MP3 file
// "music.mp3" in the current folder (when there is one) lets "mpegvideo"
// devices open and play on an OpenAL loopback context. Every error must come
// with a text and an empty reply, every reply must fit its buffer, and the
// devices are closed after each input.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "System/MCI/MCI.h"

namespace {

void OpenLoopbackContext() {
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (!open) return;
    ALCdevice* device = open(nullptr);
    if (!device) return;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                 ALC_FREQUENCY, 44100, 0};
    static ALCdevice* s_device = device;
    static ALCcontext* s_context = alcCreateContext(device, attributes);
    if (s_context) alcMakeContextCurrent(s_context);
    std::atexit([] {
        MCI_CloseAll();
        alcMakeContextCurrent(nullptr);
        if (s_context) alcDestroyContext(s_context);
        alcCloseDevice(s_device);
    });
}

void InstallDisc() {
    MciScriptedDisc disc;
    for (int t = 1; t <= 12; ++t) disc.trackMilliseconds.push_back(60000 * t + 750);
    MCI_InstallScriptedDisc(&disc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OpenLoopbackContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    InstallDisc();
    const uint32_t replySize = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<char> reply(replySize + 1);
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        // A command is a C string: it ends at its first zero byte.
        const std::string command = text.substr(from, end - from);
        std::memset(reply.data(), 'X', reply.size());
        const uint32_t error = mciSendStringA(command.c_str(), replySize ? reply.data() : nullptr, replySize, nullptr);
        if (replySize > 0) {
            const size_t length = strnlen(reply.data(), replySize);
            if (length >= replySize) std::abort();  // not terminated inside the buffer
            if (error != 0 && length != 0) std::abort();
        }
        if (reply[replySize] != 'X') std::abort();  // written past the buffer
        if (error != 0) {
            char message[256];
            if (!mciGetErrorStringA(error, message, sizeof message) || message[0] == 0) std::abort();
        }
        from = end + 1;
    }
    MCI_CloseAll();
    return 0;
}
