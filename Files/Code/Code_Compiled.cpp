#include "Files/Code/Code_Compiled.h"

namespace {
const CompiledGameCode* g_compiled = nullptr;
CompiledLinkCheck g_linkCheck = nullptr;
}

void Code_InstallCompiledCode(const CompiledGameCode* code) { g_compiled = code; }
const CompiledGameCode* Code_CompiledCode() { return g_compiled; }

void Code_InstallLinkCheck(CompiledLinkCheck check) { g_linkCheck = check; }
const char* Code_CheckLinks(bool* variable) {
    *variable = false;
    return g_linkCheck && g_compiled ? g_linkCheck(g_compiled, variable) : nullptr;
}
