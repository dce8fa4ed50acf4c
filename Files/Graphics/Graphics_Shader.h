// The game's shaders: the table read from the "SHDR" chunk, each shader's
// source texts for several targets, the device shaders compiled from the third
// target, the constants found by name, and the shader made current (which
// flushes the batch and gives the shader the engine's matrices and lights).
//
// The third target holds Direct3D 9 HLSL or GLSL; the device layer tells them
// apart and compiles either (tools/GameData/README.md describes what each may
// hold and what a shader receives).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "System/D3D9/D3D9.h"

// One constant of a compiled shader. The vertex stage's constants come first in
// a shader's list, then the pixel stage's; a uniform index is a position in it.
struct ShaderConstant {
    char* name;  // owned copy
    D3DXHANDLE handle;
    int32_t vertexStage;  // 1 vertex shader, 0 pixel shader
    uint32_t registerIndex;
    uint32_t registerCount;
    uint32_t registerSet;  // D3DXREGISTER_SET
    uint32_t parameterClass;
    uint32_t type;
    uint32_t bytes;
    uint32_t columns;
    uint32_t elements;
};

struct ShaderCompiled {
    IDirect3DVertexShader9* vertexShader = nullptr;
    ID3DXConstantTable* vertexConstants = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    ID3DXConstantTable* pixelConstants = nullptr;
    ShaderConstant* constants = nullptr;  // managed array
    int constantCount = 0;
};

constexpr int SHADER_TARGETS = 4;
constexpr int SHADER_GLSL_TARGET = 2;  // the target (0-based) this renderer compiles (HLSL or GLSL)

class Shader {
public:
    Shader(const char* name, int kind, const char* const sources[8], const uint8_t* const blobs[4],
           const uint32_t blobSizes[4], const uint8_t* extra0, const uint8_t* extra1, int attributeCount,
           const char* const* attributes);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    int index = -1;
    const char* name;
    int kind = 1;
    const char* sources[8];  // vertex, fragment per target (into the game data)
    const uint8_t* blobs[4];
    uint32_t blobSizes[4];
    const uint8_t* extra[2];
    char* error = nullptr;  // managed copy; null while usable
    int errorStage = 0;     // 0 vertex, 1 fragment
    int attributeCount = 0;
    const char** attributes = nullptr;  // managed array of pointers into the game data
    ShaderCompiled compiled;
    // Built-in handles: the base texture's sampler register and the uniform
    // indices of the engine's uniforms (-1 where the shader lacks them).
    int baseTextureSampler = -1;
    int uMatrices = -1, uLightsDirection = -1, uLightsPosRange = -1, uLightsColour = -1, uAmbientColour = -1,
        uLightingEnabled = -1;
};

// Reads the chunk (offsets count from data, the container of containerSize
// bytes) and compiles every shader. Entries, counts and attribute lists that
// lie outside the chunk, and texts outside the container, are refused with a
// trace line; the shaders read before stay. Always true.
bool Shader_Load(const uint8_t* chunk, uint32_t length, const uint8_t* data, uint64_t containerSize);
Shader* Shader_Add(const char* name, int kind, const char* const sources[8], const uint8_t* const blobs[4],
                   const uint32_t blobSizes[4], const uint8_t* extra0, const uint8_t* extra1, int attributeCount,
                   const char* const* attributes);
int Shader_Count();
Shader* Shader_Get(int handle);
// Forgets every shader (a new game; tests). No shader is current afterwards.
void Shader_FreeAll();

// ---- Device side (Files/Graphics/Linux/ShaderM.cpp) ----
// Compiles the third target's pair; false (with the error text set where the
// compiler said why) when it cannot be used.
bool Shader_Compile(Shader* shader);
void Shader_Release(ShaderCompiled* compiled);
void Shader_BuildConstants(Shader* shader);
// Binds the shader's stages (null: the fixed function). A shader with an error
// text raises it as a fatal error naming the shader.
void Shader_SetDevice(Shader* shader);
// Setters on the current shader by uniform index. count 1..4 values: only the
// values given (the rest 0) reach the uniform's first register.
bool Shader_SetUniformF(int uniform, int count, const float values[4]);
bool Shader_SetUniformI(int uniform, int count, const float values[4]);
bool Shader_SetUniformB(int uniform, int count, const float values[4]);
// The uniform's whole register range from the values, zero where they run out.
bool Shader_SetUniformFArray(int uniform, const float* values, int count);
bool Shader_SetUniformIArray(int uniform, const float* values, int count);
bool Shader_SetUniformMatrix(int uniform, int matrixCount, const float* values);

// ---- Lookups and the current shader ----
int Shader_FindUniform(const Shader* shader, const char* name);
int Shader_FindSampler(const Shader* shader, const char* name);
void Shader_SetPending(Shader* shader);
Shader* Shader_Pending();
Shader* Shader_Current();
bool Shader_Changed();
void Shader_Apply();
// The engine's five matrices into the current shader (Graphics::SetMatrix calls
// it on every change while a shader is current).
void Shader_UploadMatrices();

// Finds the base-texture sampler and the engine's uniforms in a compiled shader.
void Shader_FindEngineUniforms(Shader* shader);
