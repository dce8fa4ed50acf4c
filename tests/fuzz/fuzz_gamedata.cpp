// Feeds arbitrary bytes to the game-data container and its chunk loaders: the
// header pass, the chunk dispatch (general, options, code, variable and function
// fix-ups, textures and page entries) and the debug side file reader; compiles
// the code that came as text, runs the bytecode that passed the check and reads
// the line tables. Every run frees what the loaders made, as the shut-down does, so runs stay independent
// and the leak checker sees only real leaks.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Phase4.h"
#include "Files/Code/VM_Run.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/fuzz/GameDataRun.h"

namespace {

void FuzzFunction(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

// One pass over a managed copy of the bytes (the loaders write fix-ups into it).
void Run(const uint8_t* bytes, size_t size, bool debugFile) {
    uint32_t length = static_cast<uint32_t>(size);
    uint8_t* data = static_cast<uint8_t*>(MemMgr_AllocRaw(size ? size : 1));
    if (size) std::memcpy(data, bytes, size);
    // A built-in for the function records to find (the seeds name it).
    Code_Function_Add("fuzz_function", FuzzFunction, 1);
    fuzz_game::g_inRun = true;
    if (setjmp(fuzz_game::g_exitJump) == 0) {
        if (debugFile) {
            IFFWad_LoadDebugFile(data, length);
        } else if (IFFWad_PreScan(data, length) && IFFWad_Dispatch(data, length)) {
            fuzz_game::RunCode();
            fuzz_game::ReadLines();
        }
    }
    fuzz_game::g_inRun = false;
    fuzz_game::FreeEverything();
    MemMgr_Free(data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The trace console writes every chunk and fix-up to stdout.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    // Load errors are reported on stderr, never in a dialog.
    setenv("VIMBLE_UNATTENDED", "1", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_NoErrorsGiven = true;
    // Code that comes as text is compiled as at start-up.
    Code_Compiler_Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    Run(bytes, size, false);
    // The same bytes as a debug side file: a container of the same shape.
    Run(bytes, size, true);
    return 0;
}
