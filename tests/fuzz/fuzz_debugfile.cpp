// Feeds arbitrary bytes as the debug side file (".zrdebug") of a fixed game: the
// side file is read first, as at start-up, then the game's code takes its line
// tables and source texts from it, runs, and has its lines looked up as an
// error report does. Every run loads the game anew and frees it; a refused side
// file leaves the game without one, which is loaded and run once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Phase4.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"
#include "tests/fuzz/DebugSideGame.h"
#include "tests/fuzz/GameDataRun.h"

namespace {
std::vector<uint8_t> g_game;
// A side file that is refused leaves the game as it is without one, and that
// game's load and run are the same for every such input (most of what the
// mutations make): the first refused input makes them, the rest stop there.
bool g_gameWithoutSideFileRan = false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_game::QuietStart();
    Code_Compiler_Install();
    std::vector<uint8_t> side;
    std::string error;
    if (!DebugSideGame(&g_game, &side, &error)) {
        std::fprintf(stderr, "the debug side game: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // Managed copies: the side file stays in use while the code runs, the fix-ups write into the game.
    auto* side = static_cast<uint8_t*>(MemMgr_AllocRaw(size ? size : 1));
    if (size) std::memcpy(side, bytes, size);
    auto* game = static_cast<uint8_t*>(MemMgr_AllocRaw(g_game.size()));
    std::memcpy(game, g_game.data(), g_game.size());
    const auto length = static_cast<uint32_t>(g_game.size());
    fuzz_game::g_inRun = true;
    if (setjmp(fuzz_game::g_exitJump) == 0) {
        const bool taken = IFFWad_LoadDebugFile(side, static_cast<uint32_t>(size));
        if (!taken && g_gameWithoutSideFileRan) {
            fuzz_game::g_inRun = false;
            fuzz_game::FreeDebugFile(game, side);
            return 0;
        }
        g_gameWithoutSideFileRan = g_gameWithoutSideFileRan || !taken;
        if (IFFWad_PreScan(game, length) && IFFWad_Dispatch(game, length)) {
            uint32_t count = 0, bytesHeld = 0;
            if (const uint8_t* ids = IFFWad_DebugInstances(&count, &bytesHeld)) {
                volatile uint8_t sink = 0;
                for (uint32_t k = 0; k < bytesHeld; ++k) sink = sink + ids[k];
            }
            fuzz_game::RunCode();
            fuzz_game::ReadLines();
        }
    }
    fuzz_game::g_inRun = false;
    // A jump out on exit skipped the ends of the runs it left.
    Code_ReleaseHeldDeletions();
    fuzz_game::FreeEverything(game, side);
    return 0;
}
