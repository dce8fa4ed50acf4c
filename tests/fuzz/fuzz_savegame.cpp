// Loads arbitrary bytes as a saved game into a running test game. A refused
// load must leave the game exactly as it was; a taken one must run a frame.
// Between inputs the game goes back to its first saved state.
//
// Saving the whole game to compare cost more than three times what loading an
// input does, so the game as it was is saved only when needed: every eighth
// input, picked by a hash of its bytes (the same input is always checked, so a
// finding replays), has its refusal checked against the game saved since the
// last change. The game runs with only the declared-variable flags it sets
// (see SaveWithFewFlags), so its saves, the seeds and the inputs made from
// them are some 8 KB rather than 48.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/SaveGameFuzz.h"
#include "tests/fuzz/EndInput.h"

namespace {

savegame_fuzz::Game* g_game = nullptr;
std::vector<uint8_t> g_start;
// The game as saved before the input, when it is known (taken loads change the game).
std::vector<uint8_t> g_before;
bool g_beforeKnown = false;

bool Checked(const uint8_t* bytes, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash % 8 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_game = new savegame_fuzz::Game();
    if (!savegame_fuzz::Open(*g_game)) {
        std::fprintf(stderr, "fuzz_savegame: the test game does not open\n");
        std::abort();
    }
    for (int k = 0; k < 6; ++k) savegame_fuzz::Vary(k);
    // The first state as the game loaded with few declared flags has it.
    const std::vector<uint8_t> few = savegame_fuzz::SaveWithFewFlags();
    if (!savegame_fuzz::Load(few.data(), few.size())) {
        std::fprintf(stderr, "fuzz_savegame: the test game's own save does not load\n");
        std::abort();
    }
    g_start = savegame_fuzz::Save();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const bool checked = Checked(bytes, size);
    if (checked && !g_beforeKnown) {
        g_before = savegame_fuzz::Save();
        g_beforeKnown = true;
    }
    if (!savegame_fuzz::Load(bytes, size)) {
        if (checked && savegame_fuzz::Save() != g_before) {
            std::fprintf(stderr, "fuzz_savegame: a refused load changed the game\n");
            std::abort();
        }
        fuzz::EndInput();
        return 0;
    }
    Runner_StepFrames(1);
    g_beforeKnown = false;
    if (!savegame_fuzz::Load(g_start.data(), g_start.size())) {
        std::fprintf(stderr, "fuzz_savegame: the first state no longer loads\n");
        std::abort();
    }
    fuzz::EndInput();
    return 0;
}
