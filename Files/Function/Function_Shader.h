// The shader built-ins ("Shaders.." in the built-in registration): making a
// shader current, finding and setting its uniforms, and binding textures to
// the stages a shader samples.
#pragma once

void InitShaderFunctions();
