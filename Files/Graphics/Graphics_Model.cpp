/*
 * Turns a list of 3-D drawing commands into vertex lists that can be drawn again cheaply.
 * CD3DModel::Draw looks for a recorder made with the same texture value; if none exists, it points
 * g_Primitive3D at a new one, replays the commands through the GR_3D functions and puts the
 * immediate state back. The recorder keeps the vertices in ordinary memory and builds device
 * buffers from them when drawn, so buffers can be dropped at any time and made again. Models own
 * their recorders, and the table owns the models, whose ids are indices into it. SaveText and
 * LoadText share one line format and the same table of integer values.
 */
#include "Files/Graphics/Graphics_Model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_3DPrimitive.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

// ---- The recorder ----------------------------------------------------------------------

GraphicsRecorder::GraphicsRecorder(uint32_t colour_, int64_t textureValue_, int textureId_)
    : colour(colour_), textureValue(textureValue_), textureId(textureId_) {}

GraphicsRecorder::~GraphicsRecorder() { ReleaseBuffers(); }

// Makes room for n more vertices by doubling, so that many small primitives do not each cause a
// reallocation. A negative n asks for the opposite: spare capacity is given back once the
// recording is complete.
void GraphicsRecorder::Grow(RecorderList* list, int n) {
    std::vector<VertexPosNormalColourTex>& v = list->vertices;
    if (n < 0) {
        v.shrink_to_fit();
        return;
    }
    size_t wanted = v.size() + size_t(n);
    if (v.capacity() < wanted) {
        // An empty list starts at the size of the first request. With requests of 6 vertices the
        // capacity goes 6, 12, 24: the third needs 18, and 12 doubles to 24.
        size_t capacity = v.capacity() ? v.capacity() : size_t(n);
        while (capacity < wanted) capacity *= 2;
        v.reserve(capacity);
    }
}

// Reduces the six primitive kinds to three lists, so that primitives recorded separately can be
// drawn together by one call per list. An unknown kind adds nothing, and neither does a strip or
// fan too short to form one line or triangle.
void GraphicsRecorder::AddPrimitive(int kind, int n, const VertexPosNormalColourTex* p) {
    if (n <= 0) return;
    switch (kind) {
        case PRIM_POINTLIST:
            Grow(&points, n);
            points.vertices.insert(points.vertices.end(), p, p + n);
            break;
        case PRIM_LINELIST:
            Grow(&lines, n);
            lines.vertices.insert(lines.vertices.end(), p, p + n);
            break;
        case PRIM_LINESTRIP:
            if (n < 2) return;
            // Each inner point is stored twice, as the end of one line and the start of the next:
            // 4 points give 3 lines and 2 * 4 - 2 = 6 vertices.
            Grow(&lines, 2 * n - 2);
            for (int i = 0; i + 1 < n; ++i) {
                lines.vertices.push_back(p[i]);
                lines.vertices.push_back(p[i + 1]);
            }
            break;
        case PRIM_TRIANGLELIST:
            Grow(&triangles, n);
            triangles.vertices.insert(triangles.vertices.end(), p, p + n);
            break;
        case PRIM_TRIANGLESTRIP:
            if (n < 3) return;
            Grow(&triangles, 3 * (n - 2));
            for (int i = 0; i + 2 < n; ++i) {
                // Every second triangle of a strip is wound the other way round.
                const VertexPosNormalColourTex* t[3] = {&p[i], &p[i + 1], &p[i + 2]};
                // For i = 1 the vertices p1, p2, p3 are stored as p3, p2, p1, which gives the
                // whole list one winding, as culling needs.
                if (i % 2 == 1) std::swap(t[0], t[2]);
                for (const VertexPosNormalColourTex* v : t) triangles.vertices.push_back(*v);
            }
            break;
        case PRIM_TRIANGLEFAN:
            if (n < 3) return;
            Grow(&triangles, 3 * (n - 2));
            // Every triangle shares p[0]: 5 vertices give (0,1,2), (0,2,3) and (0,3,4), the 3 * (5
            // - 2) = 9 vertices reserved above.
            for (int i = 1; i + 1 < n; ++i) {
                triangles.vertices.push_back(p[0]);
                triangles.vertices.push_back(p[i]);
                triangles.vertices.push_back(p[i + 1]);
            }
            break;
    }
}

// Vertices are matched by colour value, so the recorder's colour must stay equal to the one its
// recolourable vertices carry; both change together here.
void GraphicsRecorder::SwapColour(uint32_t drawColour) {
    if (colour & 1) return;
    // Bit 0 is cleared so that a real draw colour can never equal 1, the value that marks a
    // recorder with nothing to recolour.
    uint32_t next = drawColour & ~1u;
    for (RecorderList* list : {&triangles, &lines, &points})
        for (VertexPosNormalColourTex& v : list->vertices)
            if (v.colour == colour) v.colour = next;
    // The device buffers still hold the old colours. Dropping them makes Draw build new ones from
    // the changed vertices.
    ReleaseBuffers();
    colour = next;
}

// Frees the device copies but keeps the vertices. The null pointer tells Draw to build the buffer
// again, and makes a second call harmless.
void GraphicsRecorder::ReleaseBuffers() {
    for (RecorderList* list : {&triangles, &lines, &points}) {
        if (!list->buffer) continue;
        list->buffer->ReleaseDevice();
        delete list->buffer;
        list->buffer = nullptr;
    }
}

// Draws the lists at an offset from the current world transform, making any missing buffer first.
// Without a device it does nothing.
void GraphicsRecorder::Draw(float x, float y, float z) {
    if (!Graphics::g_pDevice) return;
    TextureRepeatScope repeat;
    D3DMATRIX world, moved;
    Graphics::GetMatrix(Graphics::MATRIX_WORLD, &world);
    // Direct3D keeps a translation in row 3. It is combined with the world matrix read above
    // instead of replacing it, so a transform already set still applies to the model.
    D3DMATRIX translation = D3DMatrixIdentity();
    translation.m[3][0] = x, translation.m[3][1] = y, translation.m[3][2] = z;
    Matrix_Multiply(&moved, translation, world);
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, moved);
    // Requested states wait in the front cache until a flush, so they are sent before the buffers
    // are drawn.
    g_RenderStates.Flush();
    // Looked up at each draw: a texture freed since is drawn as none.
    Texture* texture = textureId >= 0 ? GR_Texture_GetDeviceTexture(textureId) : nullptr;
    const struct {
        RecorderList* list;
        int kind, perPrimitive;
    } parts[3] = {{&triangles, PRIM_TRIANGLELIST, 3}, {&lines, PRIM_LINELIST, 2}, {&points, PRIM_POINTLIST, 1}};
    for (const auto& part : parts) {
        RecorderList& list = *part.list;
        uint32_t count = uint32_t(list.vertices.size());
        // An empty list never gets a buffer, so no buffer of zero vertices is created.
        if (count == 0) continue;
        if (!list.buffer) {
            // The vertices are complete by the first draw, so the spare capacity left by doubling
            // can go.
            Grow(&list, -1);
            list.buffer = new VertexBuffer;
            list.buffer->Create(LAYOUT_POS_NORMAL_COLOUR_TEX, count, 0);
            list.buffer->Fill(list.vertices.data(), count * uint32_t(sizeof(VertexPosNormalColourTex)));
        }
        Graphics::DrawVertexBuffer(part.kind, int(count), texture, list.buffer);
    }
    // The caller's world matrix is put back, or the offset would carry over into whatever is drawn
    // next.
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, world);
}

// ---- Models -------------------------------------------------------------------------------

namespace {

// For each command, the values that hold integers (a bit per value).
constexpr uint16_t kIntegerValues[MODEL_COMMAND_COUNT] = {
    0, 0, 0, 1u << 3, 0, 1u << 5, 0, 1u << 6, 0, 1u << 8, 0, 3u << 8, 3u << 8, 1u << 8, 0, 0,
};

// The commands whose vertices take the draw colour.
bool UsesDrawColour(int number) {
    // These four vertex forms carry no colour of their own; their _COLOUR counterparts do and are
    // left out.
    switch (number) {
        case MODEL_VERTEX:
        case MODEL_VERTEX_TEXTURE:
        case MODEL_VERTEX_NORMAL:
        case MODEL_VERTEX_NORMAL_TEXTURE: return true;
    }
    // Relies on the enum order: the shapes from MODEL_BLOCK to MODEL_FLOOR are the consecutive
    // numbers 10 to 15. A command inserted between them would count as taking the draw colour.
    return number >= MODEL_BLOCK && number <= MODEL_FLOOR;
}

// Owns the models. A null entry is a freed slot that D3DModel_Create may hand out again.
std::vector<CD3DModel*> g_models;

}  // namespace

// Tests bit i of the command's mask. For MODEL_CYLINDER the mask 3 << 8 marks values 8 and 9, the
// two that Draw reads as integers. The range checks come first, so a bad command or index gives
// false without touching the table.
bool D3DModel_IsIntegerValue(int command, int i) {
    return command >= 0 && command < MODEL_COMMAND_COUNT && i >= 0 && i < 10 && (kIntegerValues[command] >> i & 1);
}

CD3DModel::~CD3DModel() { Clear(); }

// The recordings go with the commands, since they were made from them and would otherwise still be
// found and drawn.
void CD3DModel::Clear() {
    commands.clear();
    for (GraphicsRecorder* r : recorders) delete r;
    recorders.clear();
}

void CD3DModel::AddCommand(int number, std::initializer_list<float> values) {
    // Zeroed first, so values not given read as 0 through either union member; 0.0f and integer 0
    // have the same bits.
    D3DModelCommand c{};
    c.number = number;
    int i = 0;
    for (float v : values) {
        if (i >= 10) break;
        if (D3DModel_IsIntegerValue(number, i))
            c.values[i].i = Convert_RoundToInt32(v);
        else
            c.values[i].f = v;
        ++i;
    }
    AddCommand(c);
}

void CD3DModel::AddCommand(const D3DModelCommand& command) {
    // Room grows 32, 64, 128 and so on, counted in commands.
    if (commands.size() == commands.capacity()) commands.reserve(commands.empty() ? 32 : commands.size() * 2);
    commands.push_back(command);
}

// Keeps one recorder per texture value, so drawing with a second texture replays the commands once
// more and leaves the first recording in place.
void CD3DModel::Draw(float x, float y, float z, int64_t texture) {
    uint32_t drawColour = g_DrawState.colour & ~1u;
    for (GraphicsRecorder* r : recorders) {
        if (r->textureValue != texture) continue;
        // A colour of 1 marks a recording in which nothing took the draw colour; it is reused as
        // it is.
        if (r->colour != 1 && r->colour != drawColour) r->SwapColour(drawColour);
        r->Draw(x, y, z);
        return;
    }
    // A value that names no texture draws the model without one.
    Texture3D resolved;
    int64_t replayTexture = texture;
    // The recorder is filed under the value passed in, not under -1, so a later draw with the same
    // value finds it again.
    if (!GR_3D_ResolveTexture(texture, &resolved)) replayTexture = -1;
    GraphicsRecorder* recorder = new GraphicsRecorder(drawColour, texture, resolved.id);
    recorders.push_back(recorder);
    // The replay builds in the one immediate buffer: a primitive that game code
    // has begun around this draw is put back afterwards.
    std::unique_ptr<Primitive3DState> outer(new Primitive3DState(g_Primitive3D));
    // From here until the state is put back, the primitives built below go to this recorder.
    g_Primitive3D.recorder = recorder;
    bool usesDrawColour = false;
    for (const D3DModelCommand& c : commands) {
        // Both read the same storage. The cases below must use n exactly where kIntegerValues has
        // a bit, because the value was stored as an integer there.
        auto f = [&c](int i) { return c.values[i].f; };
        auto n = [&c](int i) { return c.values[i].i; };
        usesDrawColour = usesDrawColour || UsesDrawColour(c.number);
        switch (c.number) {
            case MODEL_BEGIN: {
                float kind = f(0);
                // A kind that is infinite or not a number cannot be rounded, so it becomes 0.
                // LoadText filters kinds itself, but commands added directly arrive here
                // unchecked.
                GR_3D_PrimitiveBegin(std::isfinite(kind) ? Convert_RoundToInt32(kind) : 0, replayTexture);
                break;
            }
            case MODEL_END: GR_3D_PrimitiveEnd(); break;
            case MODEL_VERTEX: GR_3D_Vertex(f(0), f(1), f(2)); break;
            case MODEL_VERTEX_COLOUR: GR_3D_VertexColour(f(0), f(1), f(2), uint32_t(n(3)), f(4)); break;
            case MODEL_VERTEX_TEXTURE: GR_3D_VertexTexture(f(0), f(1), f(2), f(3), f(4)); break;
            case MODEL_VERTEX_TEXTURE_COLOUR:
                GR_3D_VertexTextureColour(f(0), f(1), f(2), f(3), f(4), uint32_t(n(5)), f(6));
                break;
            case MODEL_VERTEX_NORMAL: GR_3D_VertexNormal(f(0), f(1), f(2), f(3), f(4), f(5)); break;
            case MODEL_VERTEX_NORMAL_COLOUR:
                GR_3D_VertexNormalColour(f(0), f(1), f(2), f(3), f(4), f(5), uint32_t(n(6)), f(7));
                break;
            case MODEL_VERTEX_NORMAL_TEXTURE:
                GR_3D_VertexNormalTexture(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7));
                break;
            case MODEL_VERTEX_NORMAL_TEXTURE_COLOUR:
                GR_3D_VertexNormalTextureColour(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), uint32_t(n(8)), f(9));
                break;
            // Commands do not store a texture. The one given to Draw is passed to this and the
            // other shapes, which lets the same list be recorded with different textures.
            case MODEL_BLOCK: GR_3D_DrawBlock(f(0), f(1), f(2), f(3), f(4), f(5), replayTexture, f(6), f(7)); break;
            case MODEL_CYLINDER:
                GR_3D_DrawCylinder(f(0), f(1), f(2), f(3), f(4), f(5), replayTexture, f(6), f(7), n(8) != 0, n(9));
                break;
            case MODEL_CONE:
                GR_3D_DrawCone(f(0), f(1), f(2), f(3), f(4), f(5), replayTexture, f(6), f(7), n(8) != 0, n(9));
                break;
            case MODEL_ELLIPSOID:
                GR_3D_DrawEllipsoid(f(0), f(1), f(2), f(3), f(4), f(5), replayTexture, f(6), f(7), n(8));
                break;
            case MODEL_WALL: GR_3D_DrawWall(f(0), f(1), f(2), f(3), f(4), f(5), replayTexture, f(6), f(7)); break;
            case MODEL_FLOOR: GR_3D_DrawFloor(f(0), f(1), f(2), f(3), f(4), f(5), replayTexture, f(6), f(7)); break;
        }
    }
    // Copies back the whole state, including the earlier recorder pointer, which ends this
    // recording.
    g_Primitive3D = *outer;
    // Nothing took the draw colour: there is nothing to recolour, whatever the
    // draw colour of later draws.
    if (!usesDrawColour) recorder->colour = 1;
    recorder->Draw(x, y, z);
}

// Writes "100", the command count, then one line per command. All ten values are written even when
// the command uses fewer, so the lines have one shape.
std::string CD3DModel::SaveText() const {
    std::string text = "100\n" + std::to_string(commands.size()) + "\n";
    char number[64];
    for (const D3DModelCommand& c : commands) {
        text += std::to_string(c.number);
        for (int i = 0; i < 10; ++i) {
            double v = D3DModel_IsIntegerValue(c.number, i) ? double(c.values[i].i) : double(c.values[i].f);
            // Four decimals are kept, so 0.00004 is saved as 0.0000. The space before the field
            // separates values wider than ten characters. The largest float needs 39 digits before
            // the point, which fits in the 64 bytes.
            std::snprintf(number, sizeof number, " %10.4f", v);
            text += number;
        }
        text += "\n";
    }
    return text;
}

namespace {

// The next non-empty line (ended by CR, LF or NUL) from *at; false at the end.
bool NextLine(const char* text, size_t size, size_t* at, std::string* line) {
    while (*at < size && (text[*at] == '\r' || text[*at] == '\n' || text[*at] == '\0')) ++*at;
    // Nothing but line ends was left, so trailing blank lines do not count as a line.
    if (*at >= size) return false;
    size_t start = *at;
    while (*at < size && text[*at] != '\r' && text[*at] != '\n' && text[*at] != '\0') ++*at;
    // The position stays on the line's end, which the next call skips. CR LF therefore acts as one
    // end, and a last line without an end is still returned.
    line->assign(text + start, *at - start);
    return true;
}

}  // namespace

bool CD3DModel::LoadText(const char* text, size_t size) {
    Clear();
    size_t at = 0;
    std::string line;
    // The whole line must match: "100" followed by a space is refused.
    if (!NextLine(text, size, &at, &line) || line != "100") return false;
    int count = 0;
    if (!NextLine(text, size, &at, &line) || std::sscanf(line.c_str(), "%d", &count) != 1 || count < 0) return false;
    // The count only bounds what is read: the lines decide what the model holds.
    for (int read = 0; read < count && NextLine(text, size, &at, &line); ++read) {
        int number = -1;
        float v[10] = {};
        // Only the command number has to be present; values missing from the line keep their 0. A
        // line skipped here or below still uses up one of the count.
        if (std::sscanf(line.c_str(), "%d %f %f %f %f %f %f %f %f %f %f", &number, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7], &v[8], &v[9]) < 1)
            continue;
        if (number < 0 || number >= MODEL_COMMAND_COUNT) continue;
        D3DModelCommand c{};
        c.number = number;
        for (int i = 0; i < 10; ++i) {
            // Values are scanned as floats, then integers are stored in integer form, as Draw
            // expects. A float holds whole numbers exactly up to 16777216, so 16777215 is read
            // back unchanged.
            if (D3DModel_IsIntegerValue(number, i))
                c.values[i].i = Convert_TruncToInt32(double(v[i]));
            else
                c.values[i].f = v[i];
        }
        if (number == MODEL_BEGIN) {
            float kind = c.values[0].f;
            // The test is written as a negation so that NaN, which fails every comparison, also
            // becomes 0. A kind of 7 becomes 0, while 2 stays.
            if (!(kind >= 0.5f && kind < 6.5f)) c.values[0].f = 0.0f;
        }
        AddCommand(c);
    }
    return true;
}

// ---- The table ----------------------------------------------------------------------------

int D3DModel_Create() {
    // Takes the lowest freed slot before growing the table, so an id can come to name a different
    // model after its first one was destroyed.
    for (size_t i = 0; i < g_models.size(); ++i) {
        if (!g_models[i]) {
            g_models[i] = new CD3DModel;
            return int(i);
        }
    }
    if (g_models.size() == g_models.capacity()) g_models.reserve(g_models.size() + 16);
    g_models.push_back(new CD3DModel);
    return int(g_models.size() - 1);
}

CD3DModel* D3DModel_Get(int id) {
    return id >= 0 && size_t(id) < g_models.size() ? g_models[size_t(id)] : nullptr;
}

void D3DModel_Destroy(int id) {
    CD3DModel* model = D3DModel_Get(id);
    if (!model) return;
    delete model;
    // The slot is emptied, not removed, because removing it would shift the ids of later models.
    // Destroying the same id twice does nothing.
    g_models[size_t(id)] = nullptr;
}

// Freed slots hold null, which delete accepts. Ids start from 0 again afterwards.
void D3DModel_FreeAll() {
    for (CD3DModel* model : g_models) delete model;
    g_models.clear();
}

void D3DModel_ReleaseBuffers() {
    for (CD3DModel* model : g_models)
        if (model)
            for (GraphicsRecorder* r : model->recorders) r->ReleaseBuffers();
}

bool D3DModel_Save(int id, const char* name) {
    CD3DModel* model = D3DModel_Get(id);
    if (!model || !name) return false;
    std::string text = model->SaveText();
    return LoadSave_WriteSaveFile(name, text.data(), int(text.size()));
}

// A file in the save area takes precedence over a program file of the same name. When neither is
// found the model keeps its contents, but a file that is no model leaves it empty, as LoadText
// clears first.
int D3DModel_Load(int id, const char* name) {
    CD3DModel* model = D3DModel_Get(id);
    if (!model || !name) return 0;
    int size = 0;
    void* data = LoadSave_ReadSaveFile(name, &size);
    if (!data) data = LoadSave_ReadProgramFile(name, &size);
    if (!data) {
        g_TraceConsole->Output("d3d_model_load - unable to find file %s\n", name);
        return 0;
    }
    bool ok = model->LoadText(static_cast<const char*>(data), size_t(size > 0 ? size : 0));
    // LoadText has copied what it needs into the commands, so the file data can go on both
    // outcomes.
    MemMgr_Free(data);
    return ok ? 1 : 0;
}
