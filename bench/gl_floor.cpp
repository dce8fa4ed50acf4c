// The floor: what this machine's OpenGL needs to draw N textured quads a
// frame, without the engine. One texture, one vertex buffer written once a
// frame (orphaned, then filled), one static index buffer, one indexed draw, a
// shader that multiplies the texel by the vertex colour, straight into the
// window's own framebuffer, then the swap. The quads are placed, turned, tinted
// and blended as the scene whose floor it is.
//
//   bench_gl_floor [quads] [width] [height] [quad w] [quad h] [angle step]
//                  [alpha|add] [alpha value] [frames] [layout]
// The layout is "scatter" (the default: random places in the window, each
// quad moving down a pixel a frame and wrapping), "box:x0:y0:x1:y1" (random
// places inside that box, still) or "lines:n:columns:dx:dy" (still lines of n
// quads side by side, quadW apart, in columns dx apart and rows dy apart, as
// text is laid out).
// Prints "floor <ms> ms" (the best of three stretches of frames, wall time per
// frame). The video driver is SDL's choice (SDL_VIDEODRIVER): the scene
// benchmarks run this program between their own rounds with theirs.
#include <SDL2/SDL.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Vertex {
    float x, y, u, v;
    uint32_t colour;  // RGBA bytes in memory order
};

const char* const VertexSource =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_tex;\n"
    "layout(location = 2) in vec4 a_colour;\n"
    "uniform vec2 u_scale;\n"
    "out vec2 v_tex;\n"
    "out vec4 v_colour;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_pos * u_scale + vec2(-1.0, 1.0), 0.0, 1.0);\n"
    "  v_tex = a_tex;\n"
    "  v_colour = a_colour;\n"
    "}\n";

const char* const FragmentSource =
    "#version 330\n"
    "uniform sampler2D u_tex;\n"
    "in vec2 v_tex;\n"
    "in vec4 v_colour;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = texture(u_tex, v_tex) * v_colour; }\n";

GLuint Compile(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "shader: %s\n", log);
        std::exit(1);
    }
    return s;
}

double Arg(int argc, char** argv, int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
    const int quads = int(Arg(argc, argv, 1, 10000));
    const int width = int(Arg(argc, argv, 2, 640)), height = int(Arg(argc, argv, 3, 360));
    const float quadW = float(Arg(argc, argv, 4, 16)), quadH = float(Arg(argc, argv, 5, 16));
    const float angleStep = float(Arg(argc, argv, 6, 0.57));
    const bool additive = argc > 7 && std::strcmp(argv[7], "add") == 0;
    const float alpha = float(Arg(argc, argv, 8, 0.8));
    const int frames = int(Arg(argc, argv, 9, 60));
    const char* layout = argc > 10 ? argv[10] : "scatter";
    float box[4] = {0, 0, 0, 0};
    int perLine = 0, columns = 1;
    float dx = 0, dy = 0;
    const bool boxed = std::sscanf(layout, "box:%f:%f:%f:%f", &box[0], &box[1], &box[2], &box[3]) == 4;
    const bool lines = std::sscanf(layout, "lines:%d:%d:%f:%f", &perLine, &columns, &dx, &dy) == 4 && perLine > 0 &&
                       columns > 0;
    const bool moving = !boxed && !lines;

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("floor", 0, 0, width, height, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);

    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, VertexSource));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, FragmentSource));
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
    glUniform2f(glGetUniformLocation(program, "u_scale"), 2.0f / float(width), -2.0f / float(height));

    // An opaque texture of the quad's size, nearest filtering as the engine's default.
    const int tw = int(quadW), th = int(quadH);
    std::vector<uint32_t> texels(size_t(tw) * size_t(th));
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    GLuint vao, buffers[2];
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    std::vector<uint32_t> indices(size_t(quads) * 6);
    for (uint32_t q = 0; q < uint32_t(quads); ++q) {
        const uint32_t v = q * 4, quad[6] = {v, v + 1, v + 2, v + 1, v + 3, v + 2};
        std::memcpy(&indices[size_t(q) * 6], quad, sizeof quad);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(8));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(16));
    for (GLuint i = 0; i < 3; ++i) glEnableVertexAttribArray(i);

    glEnable(GL_BLEND);
    if (additive)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    else
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);

    // Places as the scenes scatter them; each quad moves down a pixel a frame and wraps.
    const size_t n = size_t(quads);
    std::vector<float> px(n), py(n), cs(n), sn(n);
    std::vector<uint32_t> tint(n);
    std::srand(1);
    const uint8_t a8 = uint8_t(std::lround(alpha * 255.0f));
    for (int i = 0; i < quads; ++i) {
        if (lines) {
            const int line = i / perLine, rows = std::max(1, int(float(height) / std::max(dy, 1.0f)));
            px[size_t(i)] = float(line % columns) * dx + float(i % perLine) * quadW + quadW / 2;
            py[size_t(i)] = float(line / columns % rows) * dy + quadH / 2;
        } else if (boxed) {
            px[size_t(i)] = box[0] + float(std::rand() % std::max(1, int(box[2] - box[0])));
            py[size_t(i)] = box[1] + float(std::rand() % std::max(1, int(box[3] - box[1])));
        } else {
            px[size_t(i)] = float(std::rand() % width);
            py[size_t(i)] = float(std::rand() % height);
        }
        const float angle = float(i) * angleStep * 3.14159265f / 180.0f;
        cs[size_t(i)] = std::cos(angle);
        sn[size_t(i)] = std::sin(angle);
        tint[size_t(i)] = uint32_t(128 + i % 128) | uint32_t(255 - i % 200) << 8 | uint32_t(64 + i % 192) << 16 |
                          uint32_t(a8) << 24;
    }
    std::vector<Vertex> vertices(size_t(quads) * 4);
    const float hw = quadW / 2, hh = quadH / 2;
    const float cornerX[4] = {-hw, hw, -hw, hw}, cornerY[4] = {-hh, -hh, hh, hh};
    const float cornerU[4] = {0, 1, 0, 1}, cornerV[4] = {0, 0, 1, 1};

    auto frame = [&](int f) {
        for (int i = 0; i < quads; ++i) {
            const size_t q = size_t(i);
            const float y = moving ? std::fmod(py[q] + float(f), float(height)) : py[q];
            for (int k = 0; k < 4; ++k) {
                Vertex& v = vertices[q * 4 + size_t(k)];
                v.x = px[q] + cornerX[k] * cs[q] + cornerY[k] * sn[q];
                v.y = y - cornerX[k] * sn[q] + cornerY[k] * cs[q];
                v.u = cornerU[k];
                v.v = cornerV[k];
                v.colour = tint[q];
            }
        }
        glClear(GL_COLOR_BUFFER_BIT);
        const GLsizeiptr bytes = GLsizeiptr(vertices.size() * sizeof(Vertex));
        glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices.data());
        glDrawElements(GL_TRIANGLES, GLsizei(quads) * 6, GL_UNSIGNED_INT, nullptr);
        SDL_GL_SwapWindow(window);
    };

    for (int f = 0; f < 10; ++f) frame(f);
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) frame(f);
        glFinish();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms / frames);
    }
    std::printf("floor %.3f ms\n", best);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
