// Decoding of Ogg Vorbis at load: a generated 60 s stereo stream (tones over
// pink noise, as music is) decoded whole by the engine's decoder, in multiples
// of real time, on one thread and on two; the projected start-up decode of the
// game's 61,463,040 music frames; the peak memory of the process.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Records.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double GameFrames = 61463040.0;
constexpr double Seconds = 60.0;

std::vector<uint8_t> MakeStream() {
    std::string wav = "/tmp/vimble_bench_decode.wav", ogg = "/tmp/vimble_bench_decode.ogg";
    std::string make = "sox -n -r 44100 -c 2 -b 16 " + wav +
                       " synth 60 pinknoise synth 60 sine mix 440 vol 0.5 2>/dev/null && oggenc -Q -o " + ogg + " " +
                       wav;
    if (std::system(make.c_str()) != 0) return {};
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(ogg.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    std::remove(wav.c_str());
    std::remove(ogg.c_str());
    return bytes;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Seconds to decode the stream count times, split over the given threads; the
// CPU seconds spent go through cpu.
double Decode(AudioSound* asset, int count, int threads, int64_t* frames, double* cpu) {
    double cpuStart = ProcessCpuSeconds();
    std::vector<int64_t> decoded(static_cast<size_t>(threads), 0);
    Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = t; i < count; i += threads) {
                OggDecoded out;
                if (!Ogg_DecodeWhole(asset, &out)) continue;
                decoded[static_cast<size_t>(t)] += out.size / (out.channels * 2);
                std::free(out.block);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    *frames = 0;
    for (int64_t d : decoded) *frames += d;
    *cpu = ProcessCpuSeconds() - cpuStart;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    std::vector<uint8_t> stream = MakeStream();
    if (stream.empty()) {
        std::fprintf(stderr, "sox and oggenc are needed to make the stream\n");
        return 1;
    }
    AudioSound asset;
    asset.oggData = stream.data();
    asset.oggSize = static_cast<int32_t>(stream.size());
    std::printf("stream: 60 s stereo 44100 Hz, %zu bytes of Ogg Vorbis\n", stream.size());
    double bestCpu = 1e9;
    for (int threads : {1, 2}) {
        int64_t frames = 0;
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            double cpu = 0;
            best = std::min(best, Decode(&asset, 2, threads, &frames, &cpu));
            bestCpu = std::min(bestCpu, cpu / static_cast<double>(frames));
        }
        double perFrame = best / static_cast<double>(frames);
        std::printf("%d thread%s (wall clock): %.1f x real time, projected game decode %.2f s\n", threads,
                    threads > 1 ? "s" : "", 2 * Seconds / best, perFrame * GameFrames);
        std::string name = "audio_decode." + std::to_string(threads) + "_thread";
        Bench_Figure(name + ".speed", 2 * Seconds / best, "x_real_time");
        Bench_Figure(name + ".game_decode", perFrame * GameFrames, "s");
    }
    // The machine may be shared: CPU time gives what two free cores would take.
    std::printf("CPU time: %.1f x real time per core, projected game decode on 2 free cores %.2f s\n",
                1.0 / (bestCpu * 44100), bestCpu * GameFrames / 2);
    Bench_Figure("audio_decode.cpu.speed_per_core", 1.0 / (bestCpu * 44100), "x_real_time");
    Bench_Figure("audio_decode.cpu.game_decode_on_2_cores", bestCpu * GameFrames / 2, "s");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MB (one 60 s block is %.1f MB)\n", usage.ru_maxrss / 1024.0,
                Seconds * 44100 * 4 / 1048576.0);
    Bench_Figure("audio_decode.peak_memory", usage.ru_maxrss / 1024.0, "MB");
    return 0;
}
