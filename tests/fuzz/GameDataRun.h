// What the fuzz targets over game data share (each includes it in its one file):
// load errors that end the process by design return to the target instead (the
// target links with --wrap=exit), the engine starts once per process, the code
// that loaded is run with a bound on instructions, its line tables are read as
// an error report reads them, and every run frees what the loaders made.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Lines.h"
#include "Files/Code/VM_Run.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/fuzz/EndInput.h"

namespace fuzz_game {

// An unknown function or a nameless variable in the fix-up records ends the
// process ("Error on load"). libFuzzer counts any exit inside a run as a crash,
// so such an exit jumps back here.
inline std::jmp_buf g_exitJump;
inline volatile bool g_inRun = false;

// The built-in functions' count once registered (below), -1 before.
inline int g_builtinCount = -1;

// Reads every code object's line table against its text, as an error report
// does: an entry outside the code or the text is a finding.
inline void ReadLines() {
    for (CCode* code = g_CodeListHead; code; code = code->next) {
        if (!code->lineTable) continue;
        const size_t textLength = code->interpreterText ? std::strlen(code->interpreterText) : 0;
        const int32_t count = code->lineTable->length / static_cast<int32_t>(sizeof(VMLineEntry));
        for (int32_t i = 0; i < count; ++i) {
            VMLineEntry entry;
            std::memcpy(&entry, code->lineTable->data + i * sizeof(VMLineEntry), sizeof entry);
            if (code->interpreterText && (entry.sourcePosition < 0 || size_t(entry.sourcePosition) > textLength))
                continue;  // positions past the text are refused by the lookups themselves
            char* name = nullptr;
            VM_GetLineNumber(&entry, code->interpreterText, &name);
            std::free(name);
            VM_GetSourceLine(&entry, code->interpreterText);
        }
    }
}

// Compiles what came as text, as start-up does (scripts, objects' events, time
// lines, room and instance creation code), and runs every code object's checked
// bytecode with a bound on instructions; an error stops the run as it does while
// a debugger evaluates a watch.
inline void RunCode() {
    if (Script_Prepare() && Object_Prepare() && TimeLine_Prepare()) Room_Prepare();
    Code_Error_Reset();
    g_WatchEvaluation = true;
    // The list is walked while its code runs, and code may let code objects go
    // (an event deleting its object): they wait for the walk's end.
    const CodeDeletionsHeld held;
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
    Code_Error_Reset();
}

// What every target over game data does first: the trace console's lines (every
// chunk and fix-up) go nowhere, and load errors are reported on stderr, never
// in a dialog.
inline void QuietStart() {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    setenv("VIMBLE_UNATTENDED", "1", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_NoErrorsGiven = true;
}

// The end of a run: a load error leaves the fatal-stop state behind (the next
// run starts clean), then the blocks given (the game data and the like, which
// the loaders kept pointers into) go.
template <typename... Blocks>
void EndRun(Blocks*... blocks) {
    Code_Error_Reset();
    (MemMgr_Free(blocks), ...);
    fuzz::EndInput();
}

// Frees what the loaders made, then ends the run.
template <typename... Blocks>
void FreeEverything(Blocks*... blocks) {
    Runner_FreeModules();
    EndRun(blocks...);
}

// The same after a pass that read no more than a debug side file, which made
// nothing but the record of its chunks.
template <typename... Blocks>
void FreeDebugFile(Blocks*... blocks) {
    IFFWad_Free();
    EndRun(blocks...);
}

// One load of the bytes as the game data, as start-up reads it (the header
// pass, then every chunk to its loader), into a managed copy (the loaders
// write fix-ups into it and keep pointers into it); then use, when the load
// passed, and the freeing of everything the loaders made.
template <typename Use>
void LoadAndUse(const uint8_t* bytes, size_t size, Use use) {
    const auto length = static_cast<uint32_t>(size);
    auto* data = static_cast<uint8_t*>(MemMgr_AllocRaw(size ? size : 1));
    if (size) std::memcpy(data, bytes, size);
    g_inRun = true;
    if (setjmp(g_exitJump) == 0) {
        if (IFFWad_PreScan(data, length) && IFFWad_Dispatch(data, length)) use();
    }
    g_inRun = false;
    // A jump out on exit skipped the ends of the runs it left.
    Code_ReleaseHeldDeletions();
    FreeEverything(data);
}

}  // namespace fuzz_game

// The engine starts once per process, as a game's run does, rather than once
// per input: the built-in functions are registered by the first load (the
// targets link with --wrap of both, by the C++ symbols' names) and kept when
// the modules are freed, so that every later load finds the same table instead
// of building it again (which cost more than most inputs' loading). Rows a
// load adds after them are dropped with its modules.
extern "C" void __real__Z16InitVNSFunctionsv();
extern "C" void __wrap__Z16InitVNSFunctionsv() {
    if (fuzz_game::g_builtinCount >= 0) return;
    __real__Z16InitVNSFunctionsv();
    fuzz_game::g_builtinCount = Code_FunctionCount;
}
extern "C" void __real__Z18Code_Function_Freev();
extern "C" void __wrap__Z18Code_Function_Freev() {
    if (fuzz_game::g_builtinCount < 0) return __real__Z18Code_Function_Freev();
    Code_FunctionCount = fuzz_game::g_builtinCount;
    VM_CurrentBuiltin = nullptr;
}

extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (fuzz_game::g_inRun) std::longjmp(fuzz_game::g_exitJump, 1);
    __real_exit(code);
}
