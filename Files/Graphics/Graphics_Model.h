// d3d models: lists of drawing commands that game code builds or loads from a
// text file. The first draw of a model with a texture replays the commands
// through the immediate 3-D builders into a GraphicsRecorder, which keeps the
// result as triangle, line and point lists and draws them from device vertex
// buffers; later draws with that texture reuse it, moved and recoloured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"

// One list of recorded vertices and the device buffer made from it.
struct RecorderList {
    std::vector<VertexPosNormalColourTex> vertices;
    VertexBuffer* buffer = nullptr;
};

class GraphicsRecorder {
public:
    // colour: the draw colour the recording is made with; texture: the value
    // the model was drawn with (to find the recorder again) and the texture id
    // it names (-1 none).
    GraphicsRecorder(uint32_t colour, int64_t textureValue, int textureId);
    ~GraphicsRecorder();
    GraphicsRecorder(const GraphicsRecorder&) = delete;
    GraphicsRecorder& operator=(const GraphicsRecorder&) = delete;

    // A finished primitive as lists: strips and fans become triangles, line
    // strips lines.
    void AddPrimitive(int kind, int n, const VertexPosNormalColourTex* vertices);
    // Vertices of the recorder's colour take the new draw colour; the device
    // buffers are made again at the next draw. Nothing for a recorder whose
    // colour has bit 0 set (none of its vertices took the draw colour).
    void SwapColour(uint32_t drawColour);
    void Draw(float x, float y, float z);
    void ReleaseBuffers();

    uint32_t colour;
    int64_t textureValue;
    int textureId;
    RecorderList triangles, lines, points;

private:
    static void Grow(RecorderList* list, int n);
};

// A command: its number and ten 32-bit values (floats, some integers).
struct D3DModelCommand {
    int32_t number;
    union {
        float f;
        int32_t i;
    } values[10];
};

enum D3DModelCommandNumber : int32_t {
    MODEL_BEGIN = 0,
    MODEL_END,
    MODEL_VERTEX,
    MODEL_VERTEX_COLOUR,
    MODEL_VERTEX_TEXTURE,
    MODEL_VERTEX_TEXTURE_COLOUR,
    MODEL_VERTEX_NORMAL,
    MODEL_VERTEX_NORMAL_COLOUR,
    MODEL_VERTEX_NORMAL_TEXTURE,
    MODEL_VERTEX_NORMAL_TEXTURE_COLOUR,
    MODEL_BLOCK,
    MODEL_CYLINDER,
    MODEL_CONE,
    MODEL_ELLIPSOID,
    MODEL_WALL,
    MODEL_FLOOR,
    MODEL_COMMAND_COUNT
};
// Whether value i of a command holds an integer.
bool D3DModel_IsIntegerValue(int command, int i);

class CD3DModel {
public:
    CD3DModel() = default;
    ~CD3DModel();
    CD3DModel(const CD3DModel&) = delete;
    CD3DModel& operator=(const CD3DModel&) = delete;

    void Clear();
    // values: as many as the command takes, the rest are 0.
    void AddCommand(int number, std::initializer_list<float> values);
    void AddCommand(const D3DModelCommand& command);
    void Draw(float x, float y, float z, int64_t texture);
    // The file's text. Reading clears the model first; false for a text that is
    // no model (another first line, a damaged count), which leaves it empty.
    // Lines that name no command are passed over, primitive kinds outside 1..6
    // become 0 (nothing drawn), and a count above the lines present reads what
    // is there.
    std::string SaveText() const;
    bool LoadText(const char* text, size_t size);

    std::vector<D3DModelCommand> commands;
    std::vector<GraphicsRecorder*> recorders;
};

// The model table: ids are indices; freed slots are reused.
int D3DModel_Create();
// The model of an id, or null for an id outside the table or of a freed slot.
CD3DModel* D3DModel_Get(int id);
void D3DModel_Destroy(int id);
// Destroys every model (the end of a run; tests).
void D3DModel_FreeAll();
// Releases every recorder's device buffers (graphics shutdown); the next draw
// makes them again.
void D3DModel_ReleaseBuffers();
// Saves into the save area; false when not written.
bool D3DModel_Save(int id, const char* name);
// 1 read, 0 not found ("d3d_model_load - unable to find file %s" on the trace
// console) or not a model.
int D3DModel_Load(int id, const char* name);
