// Vector sprites and vertex buffers.
//
// A vector sprite of 2,000 triangles (a mesh of 1,000 small quads with a fringe
// edge along each quad's top) drawn 500 times a frame, on the recording device
// and on OpenGL (llvmpipe through SDL's offscreen driver): the time to
// transform and write the triangles, in ns per triangle written, with the
// anti-aliasing fringe off and on. The batches are drawn between timed
// stretches, so the device's drawing is left out.
//
// 100,000 vertices of position_3d, colour and texcoord written through the
// vertex_* built-ins as game code calls them, with the validating writers and
// with the fast ones: ns per element written.
#include <cstdio>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Sprite/Sprite_Class.h"
#include "bench/BenchCall.h"
#include "bench/BenchDevices.h"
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
    for (int f = 0; f < kFrames; ++f)
        // One draw a timed stretch: a draw with the fringe fills most of a batch buffer.
        ns += Bench_TimedFrame(kDraws, 1, [&](int k) {
            sprite->DrawVector(0, 0, 0, float(k % 20) * 4, float(k / 20) * 4, 0.3f, 0.3f, float(k), 0xFFFFFF, 1.0f);
        });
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
    VectorFrames(&sprite, false, &off);  // warm-up: buffers made
    double nsOff = VectorFrames(&sprite, false, &off);
    double nsOn = VectorFrames(&sprite, true, &on);
    printf("%-9s vector sprite, %d draws a frame: %6.2f ns/triangle with the fringe off (%d triangles a draw), "
           "%6.2f ns/triangle with it on (%d triangles a draw)\n",
           name, kDraws, nsOff, off, nsOn, on);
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

// ns per element of kVertices vertices of three elements; with ignored, the
// same calls on an id that names no buffer (the fast set leaves them at once):
// the cost of the calls themselves.
double Writers(bool validating, double format, bool ignored = false) {
    VertexBuffer_SetReleaseMode(validating);
    const int position = Id("vertex_position_3d"), colour = Id("vertex_colour"), uv = Id("vertex_texcoord"),
              begin = Id("vertex_begin"), end = Id("vertex_end"), create = Id("vertex_create_buffer"),
              remove = Id("vertex_delete_buffer");
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        double b = BenchCall(create, nullptr, {});
        BenchCall(begin, nullptr, {b, format});
        const double target = ignored ? 999 : b;
        double start = Bench_ThreadNs();
        for (int i = 0; i < kVertices; ++i) {
            BenchCall(position, nullptr, {target, double(i & 1023), double(i >> 10), 0});
            BenchCall(colour, nullptr, {target, 16777215, 1});
            BenchCall(uv, nullptr, {target, 0.5, 0.25});
        }
        double ns = Bench_ThreadNs() - start;
        BenchCall(end, nullptr, {b});
        if (!ignored && Buffer_Vertex_Get(int(b))->vertexCount != uint32_t(kVertices))
            fprintf(stderr, "vertex count is wrong\n");
        BenchCall(remove, nullptr, {b});
        if (ns < best) best = ns;
    }
    VertexBuffer_SetReleaseMode(true);
    return best / (3.0 * kVertices);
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
    double checked = Writers(true, format), fast = Writers(false, format), calls = Writers(false, format, true);
    printf("vertex writers, %d vertices of 3 elements through the built-ins: validating %6.2f ns/element, "
           "fast %6.2f ns/element; the built-in call alone (fast writer, no such buffer) %6.2f ns, so the fast "
           "writer's own work %6.2f ns/element\n",
           kVertices, checked, fast, calls, fast - calls);
    Buffer_Vertex_FreeAll();
    VertexFormat_FreeAll();
    return ok ? 0 : 1;
}
