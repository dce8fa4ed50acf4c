// Loads arbitrary bytes as a saved game into a running test game. A refused
// load must leave the game exactly as it was; a taken one must run a frame.
// Between inputs the game goes back to its first saved state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/SaveGameFuzz.h"

namespace {

savegame_fuzz::Game* g_game = nullptr;
std::vector<uint8_t> g_start;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_game = new savegame_fuzz::Game();
    if (!savegame_fuzz::Open(*g_game)) {
        std::fprintf(stderr, "fuzz_savegame: the test game does not open\n");
        std::abort();
    }
    for (int k = 0; k < 6; ++k) savegame_fuzz::Vary(k);
    g_start = savegame_fuzz::Save();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::vector<uint8_t> before = savegame_fuzz::Save();
    if (!savegame_fuzz::Load(bytes, size)) {
        if (savegame_fuzz::Save() != before) {
            std::fprintf(stderr, "fuzz_savegame: a refused load changed the game\n");
            std::abort();
        }
        return 0;
    }
    Runner_StepFrames(1);
    if (!savegame_fuzz::Load(g_start.data(), g_start.size())) {
        std::fprintf(stderr, "fuzz_savegame: the first state no longer loads\n");
        std::abort();
    }
    return 0;
}
