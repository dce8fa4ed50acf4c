#include "Files/Graphics/Graphics_Shader.h"

bool Shader_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
