// How a run ends when a game goes too far: past the memory budget, at a fatal
// error, at a missing extension function. Each run is a program of its own,
// started as a person starts it, so its exit status and its last words are
// those the user sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/MemoryBudget.h"
#include "Platform/MemoryManager.h"
#include "tests/TextGameRun.h"

namespace {

TEST(MemoryBudget, LimitTexts) {
    struct Case {
        const char* text;
        int64_t bytes;  // 0: not a limit
    } cases[] = {
        {"1048576", 1048576},
        {"64k", int64_t(64) << 10},
        {"512M", int64_t(512) << 20},
        {"2G", int64_t(2) << 30},
        {"3g", int64_t(3) << 30},
        {"", 0},
        {"0", 0},
        {"0M", 0},
        {"-5", 0},
        {"1.5G", 0},
        {"12X", 0},
        {"M", 0},
        {"5MB", 0},
        {"99999999999999999999", 0},
        {"9999999999999G", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t bytes = -1;
        EXPECT_EQ(MemoryBudget::ParseLimit(c.text, &bytes), c.bytes != 0);
        if (c.bytes) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(MemoryBudget, TheDefaultIsThreeQuartersOfTheMachinesMemory) {
    const int64_t memory = int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    const int64_t limit = MemoryBudget::DefaultLimit();
    EXPECT_GT(limit, 0);
    EXPECT_LE(limit, memory / 4 * 3);
    if (!std::getenv(MemoryBudget::Variable)) {
        EXPECT_EQ(MemoryBudget::Limit(), limit);
    }
}

// Class objects, containers and managed blocks all count, and go back.
TEST(MemoryBudget, HeapObjectsAndManagedBlocksCount) {
    const int64_t before = MemoryBudget::Used();
    auto* objects = new std::vector<char>(size_t(64) << 20);
    void* block = MemMgr_Alloc(size_t(64) << 20);
    EXPECT_GE(MemoryBudget::Used(), before + (int64_t(128) << 20) - (int64_t(4) << 20));
    delete objects;
    MemMgr_Free(block);
    EXPECT_LE(MemoryBudget::Used(), before + (int64_t(4) << 20));
}

// Each kind of structure a game can grow, grown in a loop that would take
// four times the budget: the run ends at the budget with the fatal error that
// says so, never at the system's limits. (Particles grow a step at a time: a
// single number of them past the whole budget is refused as before.)
TEST(MemoryBudgetProgram, EveryKindOfGrowthEndsAtTheBudget) {
    struct Case {
        const char* kind;
        const char* code;  // the room's creation code, after it says it is growing
    } cases[] = {
        {"arrays", "var a, i; for (i = 0; i < 8000000; i += 1) a[i] = i"},
        {"maps", "var m, i; m = ds_map_create(); for (i = 0; i < 2000000; i += 1) ds_map_add(m, i, i)"},
        {"instances", "var i; for (i = 0; i < 400000; i += 1) instance_create(0, 0, obj)"},
        {"particles",
         "var ps, pt, i; ps = part_system_create(); pt = part_type_create(); part_type_life(pt, 100000, 100000)\n"
         "for (i = 0; i < 400; i += 1) part_particles_create(ps, 0, 0, pt, 10000)"},
        {"buffers", "var i; for (i = 0; i < 128; i += 1) buffer_create(1048576, buffer_fixed, 1)"},
        {"surfaces", "var i; for (i = 0; i < 32; i += 1) surface_create(1024, 1024)"},
        {"sprites",
         "var s, i; s = surface_create(512, 512)\n"
         "for (i = 0; i < 128; i += 1) sprite_create_from_surface(s, 0, 0, 512, 512, false, false, 0, 0)"},
        {"backgrounds", "var i; for (i = 0; i < 128; i += 1) background_create_colour(512, 512, c_red)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TempFolder folder;
        const std::string code = std::string("show_debug_message(\"growing\")\n") + c.code + "\ngame_end()";
        const std::string game = TextGame(folder, "return 0", code, "");
        const ProgramRun run = RunProgram(VIMBLE_EXE, {"-game", game}, folder.Path(),
                                          {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "VIMBLE_UNATTENDED=1",
                                           "VIMBLE_MEMORY_LIMIT=32M"},
                                          nullptr);
        ASSERT_FALSE(run.timedOut) << run.err;
        EXPECT_NE(run.out.find("growing\n"), std::string::npos) << "the start-up fits in the budget";
        EXPECT_TRUE(run.ExitedWith(255)) << run.status << "\n" << run.err;
        EXPECT_NE(run.err.find("Fatal Memory Error: Out of memory: the game needs more than its memory budget of "
                               "32 MiB"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("VIMBLE_MEMORY_LIMIT sets the budget."), std::string::npos) << run.err;
    }
}

// After a fatal error the game went on to the end of the frame, unreported
// errors and all (a loop there never ended), and then ended with status 0.
// The fatal error's report ends the run, with a non-zero status, on both
// back-ends.
TEST(FatalErrorProgram, AFatalErrorEndsTheRunAfterItsReport) {
    const std::string code =
        "var g; g = ds_grid_create(2, 2)\n"
        "ds_grid_resize(g, 0, 0)\n"
        "var f; f = file_text_open_write(\"after.txt\") file_text_write_string(f, \"went on\") file_text_close(f)\n"
        "game_end()";
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "-oldexec" : "bytecode");
        TempFolder folder;
        const std::string game = TextGame(folder, "return 0", code, "");
        std::vector<std::string> args = {"-game", game};
        if (tree) args.push_back("-oldexec");
        const ProgramRun run = RunVimble(folder, args, nullptr);
        ASSERT_FALSE(run.timedOut) << run.err;
        EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << run.out << run.err;
        const std::string all = run.out + run.err;
        EXPECT_NE(all.find("FATAL ERROR in\naction number 1\n"), std::string::npos) << all;
        EXPECT_NE(all.find("Error: Can not resize a grid with a dimension of 0"), std::string::npos) << all;
        EXPECT_EQ(ReadFile(folder / "data/TextGame/after.txt"), "") << "nothing after the fatal error ran";
    }
}

// A missing initialisation function was reported as fatal, and the host
// ended with status 0.
TEST(FatalErrorProgram, AMissingExtensionInitialisationFunctionEndsWithAFailure) {
    TempFolder folder;
    const std::string game = WrittenGame(folder,
                                         "[general]\ndisplay_name = \"TextGame\"\nroom_order = only\n"
                                         "[rooms]\nonly\n"
                                         "[extensions]\n"
                                         "package name=\"Lost\"\n"
                                         "file kind=4 init=\"nowhere\"\n"
                                         "function name=\"ext_other\" id=1 args=none\n",
                                         "ext.win");
    ASSERT_NE(game, "");
    const ProgramRun run = RunVimble(folder, {"-game", game}, nullptr);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << run.err;
    EXPECT_NE((run.out + run.err).find("Could not locate initialization function nowhere"), std::string::npos)
        << run.out << run.err;
}

}  // namespace
