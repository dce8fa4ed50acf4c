// Feeds arbitrary bytes to the game-data container and its chunk loaders: the
// header pass, the chunk dispatch (general, options, code, variable and function
// fix-ups, textures and page entries) and the debug side file reader; compiles
// the code that came as text, runs the bytecode that passed the check and reads
// the line tables. Every run frees what the loaders made, as the shut-down does, so runs stay independent
// and the leak checker sees only real leaks.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Phase4.h"
#include "Files/Code/VM_Run.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/fuzz/GameDataRun.h"

namespace {

void FuzzFunction(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

// The debug side file's pass over a managed copy of the bytes (the game's
// pass is LoadAndUse's).
void RunDebugFile(const uint8_t* bytes, size_t size) {
    auto* data = static_cast<uint8_t*>(MemMgr_AllocRaw(size ? size : 1));
    if (size) std::memcpy(data, bytes, size);
    fuzz_game::g_inRun = true;
    if (setjmp(fuzz_game::g_exitJump) == 0) IFFWad_LoadDebugFile(data, static_cast<uint32_t>(size));
    fuzz_game::g_inRun = false;
    fuzz_game::FreeDebugFile(data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_game::QuietStart();
    // Code that comes as text is compiled as at start-up.
    Code_Compiler_Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // A built-in for the function records to find (the seeds name it), kept with the others.
    if (fuzz_game::g_builtinCount < 0) Code_Function_Add("fuzz_function", FuzzFunction, 1);
    fuzz_game::LoadAndUse(bytes, size, [] {
        fuzz_game::RunCode();
        fuzz_game::ReadLines();
    });
    // The same bytes as a debug side file: a container of the same shape.
    RunDebugFile(bytes, size);
    return 0;
}
