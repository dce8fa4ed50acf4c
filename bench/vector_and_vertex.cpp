// Vector sprites and vertex buffers.
//
// A vector sprite of 2,000 triangles (a mesh of 1,000 small quads with a fringe
// edge along each quad's top) drawn 500 times a frame, on the recording device
// and on OpenGL (llvmpipe through SDL's offscreen driver): the time to
// transform and write the triangles, in ns per triangle written, with the
// anti-aliasing fringe off and on. The batches are drawn between timed
// stretches, so the device's drawing is left out (on the recording device also
// its copy of each draw's vertices into its log).
//
// 100,000 vertices of position_3d, colour and texcoord written through the
// vertex_* built-ins, with the validating writers and with the fast ones: ns
// per element written, three ways: from a game-code loop run by the bytecode
// interpreter (what a game pays), through Code_Function_Call (as the runtime's
// own code calls a built-in), and the writer's function called directly with
// its arguments ready (the writer's own work). The fast set also on an id that
// names no buffer, whose writes are ignored.
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Run.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Sprite/Sprite_Class.h"
#include "bench/BenchCall.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "tools/GameData/GameDataAsm.h"
#include "tools/GameData/VectorWriter.h"

namespace {

constexpr int kQuads = 1000;  // 2,000 triangles
constexpr int kDraws = 500;
constexpr int kFrames = 5;
constexpr int kVertices = 100000;

std::vector<uint8_t> BigSprite() {
    using namespace GameData;
    VectorItemDef item = VectorRectangle(1, 0, 0, 20, 20, 200, 100, 50);
    VectorMeshDef& mesh = item.groups[0].meshes[0];
    mesh.fillPoints.clear();
    mesh.fillTriangles.clear();
    mesh.fillFringeEdges.clear();
    mesh.fillFringeOffsets.clear();
    for (int q = 0; q < kQuads; ++q) {
        float x = float(q % 40) * 40, y = float(q / 40) * 40;
        uint32_t base = uint32_t(mesh.fillPoints.size() / 2);
        mesh.fillPoints.insert(mesh.fillPoints.end(), {x, y, x + 30, y, x + 30, y + 30, x, y + 30});
        mesh.fillTriangles.insert(mesh.fillTriangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        mesh.fillFringeEdges.insert(mesh.fillFringeEdges.end(), {base, base + 1});
        mesh.fillFringeOffsets.insert(mesh.fillFringeOffsets.end(), {-1, -1, 1, -1, 1, 1, -1, 1});
    }
    VectorSpriteDef s;
    s.items = {item};
    s.right = s.bottom = 1600;
    VectorFrameDef f;
    f.objects.push_back(VectorObjectDef());
    s.frames = {f};
    return BuildVectorSprite(s);
}

// ns per triangle written, and the triangles one draw writes.
double VectorFrames(CSprite* sprite, bool antiAlias, int* perDraw) {
    g_SwfAntiAlias = antiAlias;
    double ns = 0;
    // Two triangles a quad, and with the fringe two more for its one edge.
    const int triangles = antiAlias ? 4 * kQuads : 2 * kQuads;
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    for (int f = 0; f < kFrames; ++f) {
        Start_Frame();
        // One draw a timed stretch: a draw with the fringe fills most of a batch
        // buffer. The recording device copies a draw's vertices into its log
        // when the buffer is next locked, in the next draw: that is its drawing,
        // done here between the stretches as the flush is.
        for (int k = 0; k < kDraws; ++k) {
            double start = Bench_ThreadNs();
            sprite->DrawVector(0, 0, 0, float(k % 20) * 4, float(k / 20) * 4, 0.3f, 0.3f, float(k), 0xFFFFFF, 1.0f);
            ns += Bench_ThreadNs() - start;
            GraphicsFlush();
            if (rec) rec->Draws();
        }
        End_Frame(false);
    }
    *perDraw = triangles;
    return ns / (double(kFrames) * kDraws * triangles);
}

bool RunVector(const char* name, SDL_Window* window) {
    if (!Bench_StartDevice(name, window)) return false;
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    if (rec) rec->FillDiscardedBuffers(false), rec->KeepLastFrameOnly(true);
    std::vector<uint8_t> bytes = BigSprite();
    CSprite sprite;
    if (!sprite.LoadVector(bytes.data(), bytes.size(), 0, 0)) {
        fprintf(stderr, "%s: the sprite did not load\n", name);
        return false;
    }
    sprite.kind = SPRITE_VECTOR;
    int off = 0, on = 0;
    // Warm-up: the batch buffers both kinds of draw fill are made (and their
    // memory first touched) outside the timed frames.
    VectorFrames(&sprite, true, &on);
    VectorFrames(&sprite, false, &off);
    double nsOff = VectorFrames(&sprite, false, &off);
    double nsOn = VectorFrames(&sprite, true, &on);
    printf("%-9s vector sprite, %d draws a frame: %6.2f ns/triangle with the fringe off (%d triangles a draw), "
           "%6.2f ns/triangle with it on (%d triangles a draw)\n",
           name, kDraws, nsOff, off, nsOn, on);
    Bench_Figure(std::string("vector_and_vertex.") + name + ".vector_sprite.fringe_off", nsOff, "ns");
    Bench_Figure(std::string("vector_and_vertex.") + name + ".vector_sprite.fringe_on", nsOn, "ns");
    sprite.Clear();
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    return true;
}

int Id(const char* name) {
    int id = -1;
    Code_Function_Find(name, &id);
    return id;
}

// The loop of a game's vertex writing, as the compiler gives it: for (i = 0;
// i < kVertices; i++) { vertex_position_3d(b, i, i, 0); vertex_colour(b,
// 16777215, 1); vertex_texcoord(b, 0.5, 0.25); } with b the buffer id in a local.
std::string WriterLoop(int buffer) {
    return "push.i " + std::to_string(buffer) +
           "\nconv.i.v\npop.v.v local.b\npush.i 0\npop.v.i local.i\n"
           "top:\npush.i 0\nconv.i.v\npush.v local.i\npush.v local.i\npush.v local.b\n"
           "call.i vertex_position_3d 4\npopz.v\n"
           "push.i 1\nconv.i.v\npush.i 16777215\nconv.i.v\npush.v local.b\ncall.i vertex_colour 3\npopz.v\n"
           "push.d 0.25\nconv.d.v\npush.d 0.5\nconv.d.v\npush.v local.b\ncall.i vertex_texcoord 3\npopz.v\n"
           "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
           "push.v local.i\npush.i " +
           std::to_string(kVertices) + "\nslt.i.v\nbt top\nexit.i\n";
}

CCode* Assemble(const std::string& text) {
    GameData::AsmResolver resolver;
    resolver.string = [](const std::string&) { return -1; };
    resolver.variable = [](const std::string& n, int32_t* id) {
        *id = Code_Variable_Find(n.c_str());
        return *id >= 0;
    };
    resolver.function = [](const std::string& n, int32_t* id) {
        int found;
        bool ok = Code_Function_Find(n.c_str(), &found);
        *id = found;
        return ok;
    };
    GameData::AsmProgram program;
    std::string error;
    if (!GameData::Assemble(text, resolver, program, &error)) {
        fprintf(stderr, "writer loop: %s\n", error.c_str());
        return nullptr;
    }
    CCode* code = CCode::CreateFromText("", false);
    code->compiled = 1;
    auto* bytes = new uint8_t[program.code.size()];
    memcpy(bytes, program.code.data(), program.code.size());
    code->bytecode = new VMBuffer(int32_t(program.code.size()), bytes);
    code->name = "writer_loop";
    return code;
}

enum class Path { Script, FunctionCall, Direct };

// ns per element of kVertices vertices of three elements on one path, best
// of three refills of one buffer (as a game rewrites its buffer each frame);
// *first: the first fill, where the buffer grows from its made size. With
// ignored, the same calls on an id that names no buffer.
double Writers(Path path, bool validating, double format, bool ignored = false, double* first = nullptr) {
    VertexBuffer_SetReleaseMode(validating);
    const int position = Id("vertex_position_3d"), colour = Id("vertex_colour"), uv = Id("vertex_texcoord"),
              begin = Id("vertex_begin"), end = Id("vertex_end"), create = Id("vertex_create_buffer"),
              remove = Id("vertex_delete_buffer");
    const BuiltinFunctionProc positionProc = Code_Function_Get(position)->function,
                              colourProc = Code_Function_Get(colour)->function,
                              uvProc = Code_Function_Get(uv)->function;
    double best = 1e30;
    const double b = BenchCall(create, nullptr, {});
    for (int run = 0; run < 4; ++run) {
        BenchCall(begin, nullptr, {b, format});
        const double target = ignored ? 999 : b;
        CCode* loop = path == Path::Script ? Assemble(WriterLoop(int(target))) : nullptr;
        if (path == Path::Script && !loop) return 0;
        ScriptValue loopResult;
        ScriptValue_InitReal(&loopResult, 0);
        double start = Bench_ThreadNs();
        if (path == Path::Script) {
            VM_Execute("writer_loop", nullptr, nullptr, loop->bytecode, &loopResult, nullptr, nullptr);
        } else if (path == Path::FunctionCall) {
            for (int i = 0; i < kVertices; ++i) {
                BenchCall(position, nullptr, {target, double(i & 1023), double(i >> 10), 0});
                BenchCall(colour, nullptr, {target, 16777215, 1});
                BenchCall(uv, nullptr, {target, 0.5, 0.25});
            }
        } else {
            ScriptValue p[4], c[3], t[3], result;
            ScriptValue_InitReal(&result, 0);
            for (ScriptValue* v : {&p[0], &c[0], &t[0]}) ScriptValue_InitReal(v, target);
            ScriptValue_InitReal(&p[3], 0);
            ScriptValue_InitReal(&c[1], 16777215);
            ScriptValue_InitReal(&c[2], 1);
            ScriptValue_InitReal(&t[1], 0.5);
            ScriptValue_InitReal(&t[2], 0.25);
            for (int i = 0; i < kVertices; ++i) {
                ScriptValue_InitReal(&p[1], double(i & 1023));
                ScriptValue_InitReal(&p[2], double(i >> 10));
                positionProc(&result, nullptr, nullptr, 4, p);
                colourProc(&result, nullptr, nullptr, 3, c);
                uvProc(&result, nullptr, nullptr, 3, t);
            }
        }
        double ns = Bench_ThreadNs() - start;
        ScriptValue_Free(&loopResult);
        delete loop;
        BenchCall(end, nullptr, {b});
        if (!ignored && Buffer_Vertex_Get(int(b))->vertexCount != uint32_t(kVertices))
            fprintf(stderr, "vertex count is wrong\n");
        if (run == 0 && first) *first = ns / (3.0 * kVertices);
        if (run > 0 && ns < best) best = ns;
    }
    BenchCall(remove, nullptr, {b});
    VertexBuffer_SetReleaseMode(true);
    return best / (3.0 * kVertices);
}

struct WriterFigure {
    double checked, fast, firstChecked, firstFast, ignored;
};

WriterFigure WriterFigures(const char* name, const char* figure, Path path, double format) {
    WriterFigure w{};
    w.checked = Writers(path, true, format, false, &w.firstChecked);
    w.fast = Writers(path, false, format, false, &w.firstFast);
    w.ignored = Writers(path, false, format, true);
    printf("  %-34s validating %6.2f, fast %6.2f (first fill, growing: %6.2f, %6.2f); fast on an id naming no "
           "buffer %6.2f\n",
           name, w.checked, w.fast, w.firstChecked, w.firstFast, w.ignored);
    Bench_Figure(std::string("vector_and_vertex.writers.") + figure + ".validating", w.checked, "ns");
    Bench_Figure(std::string("vector_and_vertex.writers.") + figure + ".fast", w.fast, "ns");
    return w;
}

}  // namespace

int main() {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    bool ok = Bench_OnRecordAndGL(RunVector);

    InitVertexFunctions();
    InitVertexFormatFunctions();
    BenchCall(Id("vertex_format_begin"), nullptr, {});
    BenchCall(Id("vertex_format_add_position_3d"), nullptr, {});
    BenchCall(Id("vertex_format_add_colour"), nullptr, {});
    BenchCall(Id("vertex_format_add_textcoord"), nullptr, {});
    double format = BenchCall(Id("vertex_format_end"), nullptr, {});
    printf("vertex writers, %d vertices of 3 elements, ns per element written (best refill):\n", kVertices);
    WriterFigure script = WriterFigures("from game code (interpreter):", "game_code", Path::Script, format);
    WriterFigures("through Code_Function_Call:", "function_call", Path::FunctionCall, format);
    WriterFigure direct = WriterFigures("writer function called direct:", "direct", Path::Direct, format);
    printf("fast writer: called direct %6.2f ns/element, from game code %6.2f ns/element (the call %6.2f); "
           "validating writer from game code %6.2f ns/element\n",
           direct.fast, script.fast, script.fast - direct.fast, script.checked);
    Buffer_Vertex_FreeAll();
    VertexFormat_FreeAll();
    return ok ? 0 : 1;
}
