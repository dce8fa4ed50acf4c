// The game's shaders.
#pragma once

#include <cstdint>

// The "SHDR" chunk loader. The shader records are read and compiled by the
// shader module once the renderer has them; until then there are no shaders
// (an empty table is no error).
bool Shader_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
