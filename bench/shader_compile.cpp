// Shaders on OpenGL (llvmpipe through SDL's offscreen driver).
//
// Loading: a shader chunk of 20 pairs, each different (a pass-through, a tint,
// a lit vertex stage, arrays and matrices), read and compiled as the game data
// is loaded, in Direct3D 9 HLSL (glslang, SPIRV-Cross, then the driver) and in
// GLSL (the driver alone): wall time of the load, the first round (glslang's
// start included) and the best of five, then the first draw with each (the
// driver links the pair there).
//
// Using them: two shaders made current in turn, a tint set and a rectangle
// drawn, 2,000 times a frame: CPU time per switch, set and draw, HLSL against
// the same shaders in GLSL. Both sets are loaded together and their frames
// taken in turn (which goes first alternating), the quickest stretch of 100
// switches of each: the machine's load then falls on both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "tests/ShaderChunk.h"

namespace {

constexpr int kPairs = 20;
constexpr int kSwitches = 2000;
constexpr int kStretch = 100;
constexpr int kRounds = 15;

const char* kHlslVertex =
    "float4x4 vn_Matrices[5];\n"
    "float4 vn_Lights_Direction[8];\n"
    "float4 vn_Lights_Colour[8];\n"
    "float4 vn_AmbientColour;\n"
    "float4 offset%d;\n"
    "struct VSIn { float3 pos : POSITION; float3 normal : NORMAL; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "struct VSOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "VSOut main(VSIn i) {\n"
    "    VSOut o;\n"
    "    o.pos = mul(float4(i.pos, 1), vn_Matrices[4]) + offset%d * 0.001;\n"
    "    float3 light = vn_AmbientColour.rgb;\n"
    "    for (int k = 0; k < %d; ++k)\n"
    "        light += vn_Lights_Colour[k].rgb * max(dot(i.normal, vn_Lights_Direction[k].xyz), 0);\n"
    "    o.colour = float4(saturate(i.colour.rgb * light), i.colour.a);\n"
    "    o.uv = i.uv;\n"
    "    return o;\n"
    "}\n";

const char* kHlslPixel =
    "sampler2D vn_BaseTexture;\n"
    "float4 tint;\n"
    "float4 weights[%d];\n"
    "float4x4 mixer;\n"
    "float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {\n"
    "    float4 c = tex2D(vn_BaseTexture, uv) * colour * tint;\n"
    "    return c + weights[%d] * 0.01 + mul(c, mixer) * 0.001;\n"
    "}\n";

const char* kGlslVertex =
    "in vec3 in_Position;\n"
    "in vec3 in_Normal;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TextureCoord;\n"
    "uniform mat4 vn_Matrices[5];\n"
    "uniform vec4 vn_Lights_Direction[8];\n"
    "uniform vec4 vn_Lights_Colour[8];\n"
    "uniform vec4 vn_AmbientColour;\n"
    "uniform vec4 offset%d;\n"
    "out vec4 v_colour;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    gl_Position = vn_Matrices[4] * vec4(in_Position, 1.0) + offset%d * 0.001;\n"
    "    vec3 light = vn_AmbientColour.rgb;\n"
    "    for (int k = 0; k < %d; ++k)\n"
    "        light += vn_Lights_Colour[k].rgb * max(dot(in_Normal, vn_Lights_Direction[k].xyz), 0.0);\n"
    "    v_colour = vec4(clamp(in_Colour.rgb * light, 0.0, 1.0), in_Colour.a);\n"
    "    v_uv = in_TextureCoord;\n"
    "}\n";

const char* kGlslPixel =
    "in vec4 v_colour;\n"
    "in vec2 v_uv;\n"
    "uniform sampler2D vn_BaseTexture;\n"
    "uniform vec4 tint;\n"
    "uniform vec4 weights[%d];\n"
    "uniform mat4 mixer;\n"
    "out vec4 o_colour;\n"
    "void main() {\n"
    "    vec4 c = texture(vn_BaseTexture, v_uv) * v_colour * tint;\n"
    "    o_colour = c + weights[%d] * 0.01 + mixer * c * 0.001;\n"
    "}\n";

std::string Format(const char* pattern, int a, int b, int c) {
    char text[4096];
    snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

ShaderEntryDef Entry(bool hlsl, int i) {
    ShaderEntryDef d;
    d.name = std::string(hlsl ? "hlsl_" : "glsl_") + std::to_string(i);
    d.sources[4] = Format(hlsl ? kHlslVertex : kGlslVertex, i, i, 1 + i % 8);
    d.sources[5] = Format(hlsl ? kHlslPixel : kGlslPixel, 2 + i % 5, 1 + i % 5 / 2, 0);
    return d;
}

ShaderChunkBytes Chunk(bool hlsl) {
    std::vector<ShaderEntryDef> entries;
    for (int i = 0; i < kPairs; ++i) entries.push_back(Entry(hlsl, i));
    return BuildShaderChunk(entries);
}

// The first two pairs in each language: shaders 0 and 1 HLSL, 2 and 3 GLSL.
ShaderChunkBytes SwitchChunk() {
    return BuildShaderChunk({Entry(true, 0), Entry(true, 1), Entry(false, 0), Entry(false, 1)});
}

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

struct Figures {
    double firstLoad = 0, bestLoad = 1e30, firstDraws = 0, switchNs = 1e30;
};

bool Compiled(const char* language, int count) {
    for (int i = 0; i < count; ++i)
        if (!Shader_Get(i) || Shader_Get(i)->error) {
            fprintf(stderr, "%s: shader %d did not compile: %s\n", language, i,
                    Shader_Get(i) && Shader_Get(i)->error ? Shader_Get(i)->error : "missing");
            return false;
        }
    return true;
}

bool Load(const char* language, bool hlsl, Figures* f) {
    ShaderChunkBytes chunk = Chunk(hlsl);
    for (int round = 0; round < 5; ++round) {
        Shader_FreeAll();
        auto start = std::chrono::steady_clock::now();
        Shader_Load(chunk.data.data(), chunk.chunkLength, chunk.data.data(), chunk.data.size());
        double ms = Ms(start);
        if (round == 0) f->firstLoad = ms;
        f->bestLoad = std::min(f->bestLoad, ms);
        // The scene is what it says: every pair compiled.
        if (!Compiled(language, kPairs)) return false;
    }
    Start_Frame();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
        Shader_SetPending(Shader_Get(i));
        Shader_Apply();
        GR_Draw_Rectangle(0, 0, 4, 4, false);
        GraphicsFlush();
    }
    Shader_SetPending(nullptr);
    Shader_Apply();
    f->firstDraws = Ms(start);
    End_Frame(false);
    Shader_FreeAll();
    return true;
}

// One frame of switches between shaders first and first + 1: CPU ns each in
// the frame's quickest stretch of kStretch (the batch drawn between stretches
// is not timed). The quickest stretch is the one the machine's other work
// left alone.
double SwitchFrame(int first) {
    Shader* two[2] = {Shader_Get(first), Shader_Get(first + 1)};
    int tint[2] = {Shader_FindUniform(two[0], "tint"), Shader_FindUniform(two[1], "tint")};
    double best = 1e30;
    Start_Frame();
    for (int k = 0; k < kSwitches;) {
        const double start = Bench_ThreadNs();
        for (int end = k + kStretch; k < end; ++k) {
            Shader_SetPending(two[k & 1]);
            Shader_Apply();
            const float v[4] = {1.0f, float(k & 255) / 255.0f, 0.5f, 1.0f};
            Shader_SetUniformF(tint[k & 1], 4, v);
            GR_Draw_Rectangle(float(k % 600), float(k % 440), float(k % 600 + 8), float(k % 440 + 8), false);
        }
        best = std::min(best, (Bench_ThreadNs() - start) / kStretch);
        GraphicsFlush();
    }
    Shader_SetPending(nullptr);
    Shader_Apply();
    End_Frame(false);
    return best;
}

bool Switch(Figures* hlsl, Figures* glsl) {
    ShaderChunkBytes chunk = SwitchChunk();
    Shader_FreeAll();
    Shader_Load(chunk.data.data(), chunk.chunkLength, chunk.data.data(), chunk.data.size());
    if (!Compiled("switching", 4)) return false;
    for (int i = 0; i < 4; ++i)
        if (Shader_FindUniform(Shader_Get(i), "tint") < 0) {
            fprintf(stderr, "switching: shader %d has no tint uniform\n", i);
            return false;
        }
    // A frame of each unmeasured: the driver links the pairs there.
    SwitchFrame(0);
    SwitchFrame(2);
    for (int round = 0; round < kRounds; ++round) {
        bool hlslFirst = round % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            bool hlslNow = hlslFirst == (k == 0);
            Figures* f = hlslNow ? hlsl : glsl;
            f->switchNs = std::min(f->switchNs, SwitchFrame(hlslNow ? 0 : 2));
        }
    }
    Shader_FreeAll();
    return true;
}

}  // namespace

int main() {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    SDL_Window* window = Bench_OffscreenWindow(640, 480);
    if (!window || !Bench_StartDevice("llvmpipe", window)) return 1;
    Figures hlsl, glsl;
    bool ok = Load("HLSL", true, &hlsl) && Load("GLSL", false, &glsl) && Switch(&hlsl, &glsl);
    Shader_FreeAll();
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!ok) return 1;
    printf("loading %d shader pairs (wall ms): HLSL first %.1f, best %.1f; GLSL first %.1f, best %.1f\n", kPairs,
           hlsl.firstLoad, hlsl.bestLoad, glsl.firstLoad, glsl.bestLoad);
    printf("first draw with each (the driver links the pair; wall ms for all %d): HLSL %.1f, GLSL %.1f\n", kPairs,
           hlsl.firstDraws, glsl.firstDraws);
    printf("switch, set a uniform and draw, %d a frame (CPU ns each, the best stretch of %d in %d frames each, "
           "interleaved): HLSL %.0f, GLSL %.0f (%.2fx)\n",
           kSwitches, kStretch, kRounds, hlsl.switchNs, glsl.switchNs, hlsl.switchNs / glsl.switchNs);
    // A game loads its shaders once: the first round, glslang's start included.
    Bench_Figure("shader_compile.hlsl.load_20_pairs", hlsl.firstLoad, "ms");
    Bench_Figure("shader_compile.hlsl.switch", hlsl.switchNs, "ns");
    Bench_Figure("shader_compile.glsl.switch", glsl.switchNs, "ns");
    Bench_Figure("shader_compile.switch.hlsl_over_glsl", hlsl.switchNs / glsl.switchNs, "x");
    return 0;
}
