// Start-up of Vimble's own data: the embedded game data loaded and prepared by
// the real start-up (every chunk's loader, the texture pages decoded, every
// kind-103 Ogg sound decoded into its buffer), up to the first room. Reports the
// data's size and the best and median of five start-ups.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Audio_Records.h"
#include "bench/BenchFigure.h"
#include "game/GameCode.h"

int main() {
    // Headless: no window on screen, sound through OpenAL's null output.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    const CompiledGameCode& code = Vimble::GameCode();
    std::printf("data: %u bytes (%.2f MB), %d code entries\n", code.embeddedSize, code.embeddedSize / 1048576.0,
                code.entryCount);
    // The engine's trace goes to stdout; it is not part of the figures.
    std::fflush(stdout);
    const int saved = dup(1);
    FILE* sink = std::fopen("/dev/null", "w");
    std::vector<double> seconds;
    int decoded = 0;
    for (int run = 0; run < 5; ++run) {
        dup2(fileno(sink), 1);
        const auto start = std::chrono::steady_clock::now();
        const bool opened = Runner_OpenGame(&code, "");
        const auto end = std::chrono::steady_clock::now();
        decoded = 0;
        for (int i = 0; i < 64; ++i)
            if (AudioSound* s = Audio_GetSound(i); s && s->decodeAtLoad && s->buffer > 0) ++decoded;
        Runner_CloseGame();
        std::fflush(stdout);
        dup2(saved, 1);
        if (!opened) {
            std::fprintf(stderr, "bench_gamedata_load: the game did not start\n");
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("load and prepare: best %.3f s, median %.3f s (goal: under 0.5 s)\n", seconds.front(), seconds[2]);
    Bench_Figure("gamedata_load.load", seconds.front(), "s");
    std::printf("Ogg sounds decoded at load: %d\n", decoded);
    return 0;
}
