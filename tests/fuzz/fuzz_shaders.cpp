// Feeds arbitrary shader texts to the compile path on the OpenGL device
// (llvmpipe through SDL's offscreen driver): the bytes up to the first zero are
// the vertex text, the rest up to the next zero the pixel text (without a zero, a fixed pixel text
// in the vertex text's language). HLSL goes through glslang and SPIRV-Cross,
// GLSL to the driver; refused texts must leave an error text. What compiles must
// hold together: registers inside their files, every constant found again by
// its name, and the shader drawn with every constant set. glslang runs in a
// child process: what it crashes on is a compile error here, and the edges it
// reaches there are not counted.
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/GL/GLHlslChild.h"
#include "System/Dialog/Dialog.h"

namespace {

const char* kHlslPixel = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n";
const char* kGlslPixel = "in vec4 v_colour;\nout vec4 o;\nvoid main() { o = v_colour; }\n";

bool Setup() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    D3D9GL_SetWindowAttributes();
    SDL_Window* window = SDL_CreateWindow("fuzz", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !Graphics::Init(window, 32, 32, 0)) return false;
    Dialog_SetUnattended(true);
    Option_ErrorDialogs = false;
    GR_D3D_SettingsInit();
    GR_D3D_SetViewPort(0, 0, 32, 32);
    GR_D3D_SetViewProjection(0, 0, 32, 32, 0);
    GR_Draw_Init();
    Graphics::BeginScene();
    // A compiler that hangs is a compile error once its bound is up: the bound
    // is kept under the fuzzer's own time limit (10 s), which would otherwise
    // take the hang for the parent's.
    D3D9GL_SetHlslCompilerChild(5000, nullptr);
    return true;
}

void Check(bool holds, const char* what) {
    if (holds) return;
    fprintf(stderr, "does not hold: %s\n", what);
    std::abort();
}

}  // namespace

// The software GL driver keeps what it compiles (llvmpipe's JIT code and the
// allocations only that code points at) past the program objects we delete, so
// the leak check cannot tell it from a leak: allocations made inside the driver
// are left to it. The engine's own are checked as everywhere else.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\nleak:libLLVM\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = Setup();
    if (!ready) return 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    const char* zero = static_cast<const char*>(memchr(text, 0, size));
    std::string vertex(text, zero ? size_t(zero - text) : size);
    std::string pixel;
    if (zero) pixel.assign(zero + 1, size - size_t(zero + 1 - text));
    else pixel = vertex.find("void main()") != std::string::npos ? kGlslPixel : kHlslPixel;
    const char* sources[8] = {nullptr, nullptr, nullptr, nullptr, vertex.c_str(), pixel.c_str(), nullptr, nullptr};
    Shader* s = Shader_Add("fuzz", 1, sources, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    bool compiled = Shader_Compile(s);
    Code_Error_Reset();
    RoomRequest = ROOM_REQUEST_NONE;
    if (!compiled) {
        Check(!vertex.c_str()[0] || !pixel.c_str()[0] || s->error != nullptr, "a refused shader has an error text");
        Shader_FreeAll();
        return 0;
    }
    Check(s->error == nullptr, "a compiled shader has no error text");
    const ShaderCompiled& c = s->compiled;
    for (int i = 0; i < c.constantCount; ++i) {
        const ShaderConstant& k = c.constants[i];
        Check(k.name != nullptr, "a constant has a name");
        uint32_t room = k.registerSet == D3DXRS_SAMPLER ? D3D9_MAX_SAMPLERS
                        : k.registerSet == D3DXRS_FLOAT4 ? (k.vertexStage ? D3D9_VS_FLOAT_REGISTERS : D3D9_PS_FLOAT_REGISTERS)
                        : k.registerSet == D3DXRS_INT4  ? D3D9_INT_REGISTERS
                                                        : D3D9_BOOL_REGISTERS;
        Check(k.registerIndex <= room && k.registerCount <= room - k.registerIndex, "registers inside their file");
        int found = Shader_FindUniform(s, k.name);
        Check(found >= 0, "a constant is found by its name");
        const char* name = c.constants[found].name;
        Check(strcmp(name, k.name) == 0 || (name[0] == '_' && strcmp(name + 1, k.name) == 0),
              "the name found is the one asked for, or it with an underscore in front");
    }
    Shader_SetPending(s);
    Shader_Apply();
    float values[64];
    for (int i = 0; i < 64; ++i) values[i] = float(i) / 64.0f;
    for (int i = 0; i < c.constantCount; ++i) {
        Shader_SetUniformF(i, 4, values);
        Shader_SetUniformFArray(i, values, 64);
        Shader_SetUniformIArray(i, values, 7);
        Shader_SetUniformMatrix(i, 2, values);
    }
    GR_Draw_Rectangle(0, 0, 9, 9, false);
    GraphicsFlush();
    Shader_SetPending(nullptr);
    Shader_Apply();
    Shader_FreeAll();
    return 0;
}
