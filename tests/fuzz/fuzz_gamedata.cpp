// Feeds arbitrary bytes to the game-data container and its chunk loaders: the
// header pass, the chunk dispatch (general, options, code, variable and function
// fix-ups, textures and page entries) and the debug side file reader, and runs
// the bytecode that passed the check. Every run
// frees what the loaders made, as the shut-down does, so runs stay independent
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
#include "Files/Code/VM_Run.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

// An unknown function or a nameless variable in the fix-up records ends the
// process by design ("Error on load"). libFuzzer counts any exit inside a run as
// a crash, so the target links with --wrap=exit and such an exit returns here.
namespace {
std::jmp_buf g_exitJump;
volatile bool g_inRun = false;
}  // namespace

extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (g_inRun) std::longjmp(g_exitJump, 1);
    __real_exit(code);
}

namespace {

void FuzzFunction(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

void FreeEverything() {
    Runner_FreeModules();
    // A load error leaves the fatal-stop state behind; the next run starts clean.
    Code_Error_Reset();
}

// Runs every code object's checked bytecode with a bound on instructions; an
// error stops the run as it does while a debugger evaluates a watch.
void RunBytecode() {
    g_WatchEvaluation = true;
    for (CCode* code = g_CodeListHead; code; code = code->next) {
        if (!code->bytecode) continue;
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0);
        VM_InstructionBudget = 100000;
        VM_Execute(code->name, nullptr, nullptr, code->bytecode, &result, code->lineTable, code->interpreterText);
        ScriptValue_Free(&result);
    }
    VM_InstructionBudget = -1;
    g_WatchEvaluation = false;
}

// One pass over a managed copy of the bytes (the loaders write fix-ups into it).
void Run(const uint8_t* bytes, size_t size, bool debugFile) {
    uint32_t length = static_cast<uint32_t>(size);
    uint8_t* data = static_cast<uint8_t*>(MemMgr_AllocRaw(size ? size : 1));
    if (size) std::memcpy(data, bytes, size);
    // A built-in for the function records to find (the seeds name it).
    Code_Function_Add("fuzz_function", FuzzFunction, 1);
    g_inRun = true;
    if (setjmp(g_exitJump) == 0) {
        if (debugFile) {
            IFFWad_LoadDebugFile(data, length);
        } else if (IFFWad_PreScan(data, length) && IFFWad_Dispatch(data, length)) {
            RunBytecode();
        }
    }
    g_inRun = false;
    FreeEverything();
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    Run(bytes, size, false);
    // The same bytes as a debug side file: a container of the same shape.
    Run(bytes, size, true);
    return 0;
}
