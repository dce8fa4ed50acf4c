// Vimble's compiled code and data as the program installs them.
#pragma once

#include <vector>

#include "Files/Code/Code_Compiled.h"

namespace Vimble {

// The code table (one entry per code index of the game data, from the GameIndex
// header) and the game data carried inside the program.
const CompiledGameCode& GameCode();

// Names of the code entries no source defines yet: they run nothing.
std::vector<const char*> UnwrittenCode();

}  // namespace Vimble
