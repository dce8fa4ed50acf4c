// The legacy sound layer: the CPU time of a "sound_play" of a sample (the
// goal is under 2 us a call), on OpenAL Soft's loopback device in a game
// started for real, whose output is rendered between the rounds; and the MP3
// decoding of the music device, a generated 60 s stereo file (a tone over pink
// noise, as music is) decoded whole on one thread, in multiples of real time
// (the goal is 50).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/MCI/MCI_MpegVideo.h"
#include "bench/BenchCall.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "bench/BenchGame.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

void NoCode(CObjectInstance*, CObjectInstance*) {}
const CompiledGameCode* g_code = nullptr;

// A 0.5 s WAV sample in a legacy game; the figures of sound_play on it.
bool PlaySamples() {
    const std::string wav = "/tmp/vimble_bench_legacy.wav";
    if (std::system(("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.5 sine 440 2>/dev/null").c_str()) != 0)
        return false;
    std::vector<uint8_t> sample = ReadBytes(wav);
    std::remove(wav.c_str());
    GameData::GameDataBuilder builder;
    builder.General().displayName = "LegacyBench";
    builder.AddCode("vns_Room_room_code");
    GameData::SoundDef sound;
    sound.name = "snd_tone";
    sound.kind = 0;
    sound.audioIndex = builder.AddAudio(sample);
    builder.AddSound(sound);
    GameData::RoomDef room;
    room.name = "room";
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    static std::vector<uint8_t> data = Bench_BuildGame(builder);
    static const CompiledCodeEntry entries[] = {{"vns_Room_room_code", NoCode, nullptr}};
    static VariableLinkRecord* const noVariables[1] = {nullptr};
    static FunctionLinkRecord* const noFunctions[1] = {nullptr};
    static CompiledGameCode code = {entries, 1, noVariables, noFunctions, 0, 0, data.data(),
                                    static_cast<uint32_t>(data.size())};
    g_code = &code;
    Run_SleepEnabled = 0;
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(g_code, "")) return false;
    int play = -1;
    if (!Code_Function_Find("sound_play", &play)) return false;
    std::vector<int16_t> out(2 * 735);
    // Warm: every source has played once.
    for (int i = 0; i < 8; ++i) BenchCall(play, nullptr, {0});
    constexpr int Rounds = 200, Calls = 1000;
    double ns = 0;
    for (int r = 0; r < Rounds; ++r) {
        const double start = Bench_ThreadNs();
        for (int i = 0; i < Calls; ++i) BenchCall(play, nullptr, {0});
        ns += Bench_ThreadNs() - start;
        // A frame goes by: the tick and a frame's output.
        Runner_StepFrames(1);
        SoundHardware_RenderLoopback(out.data(), 735);
    }
    // The plays must have been heard, or the figure says nothing.
    int playing = -1;
    if (!Code_Function_Find("sound_isplaying", &playing) || BenchCall(playing, nullptr, {0}) != 1.0) {
        std::fprintf(stderr, "sound_play: the sample is not playing\n");
        return false;
    }
    std::printf("sound_play of a sample: %.3f us CPU a call (%d calls; goal under 2 us)\n",
                ns / (Rounds * Calls) / 1000.0, Rounds * Calls);
    Bench_Figure("legacy_sound.sound_play", ns / (Rounds * Calls) / 1000.0, "us");
    Runner_CloseGame();
    SoundHardware_UseLoopback = false;
    return true;
}

bool DecodeMp3() {
    const std::string wav = "/tmp/vimble_bench_legacy_music.wav", mp3 = "/tmp/vimble_bench_legacy_music.mp3";
    const std::string make = "sox -n -r 44100 -c 2 -b 16 " + wav +
                             " synth 60 pinknoise synth 60 sine mix 440 vol 0.5 2>/dev/null && lame --quiet " + wav +
                             " " + mp3;
    if (std::system(make.c_str()) != 0) return false;
    std::remove(wav.c_str());
    double best = 0;
    int64_t frames = 0;
    for (int run = 0; run < 3; ++run) {
        const double start = Bench_ThreadNs();
        frames = MciMpegVideo::DecodeAll(mp3);
        const double seconds = (Bench_ThreadNs() - start) / 1e9;
        const double times = static_cast<double>(frames) / 44100.0 / seconds;
        std::printf("MP3 decode, 60 s stereo at 44.1 kHz: %.3f s CPU, %.0fx real time\n", seconds, times);
        if (times > best) best = times;
    }
    std::remove(mp3.c_str());
    std::printf("MP3 decode: best %.0fx real time on one core (%lld frames; goal 50x)\n", best,
                static_cast<long long>(frames));
    Bench_Figure("legacy_sound.mp3_decode", best, "x_real_time");
    return frames > 0;
}

}  // namespace

int main() {
    // Nothing here is looked at: without a display the game runs on SDL's headless driver.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    if (!PlaySamples()) {
        std::fprintf(stderr, "sound_play: the game did not start (sox and the loopback device are needed)\n");
        return 1;
    }
    if (!DecodeMp3()) {
        std::fprintf(stderr, "MP3 decode: sox and lame are needed to make the file\n");
        return 1;
    }
    return 0;
}
