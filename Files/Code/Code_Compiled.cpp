/*
 * Holds the installed compiled-code table and the optional check run against it, both as plain
 * pointers that are not copied.
 */
#include "Files/Code/Code_Compiled.h"

const CompiledGameCode* g_CompiledGameCode = nullptr;

namespace {
CompiledLinkCheck g_linkCheck = nullptr;
}

void Code_InstallCompiledCode(const CompiledGameCode* code) { g_CompiledGameCode = code; }

void Code_InstallLinkCheck(CompiledLinkCheck check) { g_linkCheck = check; }
const char* Code_CheckLinks(bool* variable) {
    *variable = false;
    // Without a check or a table, no link is reported.
    return g_linkCheck && g_CompiledGameCode ? g_linkCheck(g_CompiledGameCode, variable) : nullptr;
}
