#include "Files/Code/Code_Compiled.h"

namespace {
const CompiledGameCode* g_compiled = nullptr;
}

void Code_InstallCompiledCode(const CompiledGameCode* code) { g_compiled = code; }
const CompiledGameCode* Code_CompiledCode() { return g_compiled; }
