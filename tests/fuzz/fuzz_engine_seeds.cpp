// Writes the seeds of the fuzz targets whose inputs are the engine's own binary
// and hex forms, made by the engine itself so that they stay what it reads:
// structure texts (each kind, reals, texts and nested values), input recordings
// of keys, text, mouse and wheel, virtual-key blocks, d3d models of every
// command, and the side file of the debug side-file target's game. Run by hand into tests/fuzz/seeds when a form changes:
//     fuzz_engine_seeds tests/fuzz/seeds
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Model.h"
#include "Files/IO/IO_Main.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/fuzz/DebugSideGame.h"
#include "tools/InputScript/InputScript.h"

namespace {

std::string g_root;

bool Write(const std::string& target, const std::string& name, uint8_t pick, const std::string& body,
           bool withPick = true) {
    const std::string folder = g_root + "/" + target;
    mkdir(folder.c_str(), 0755);
    std::ofstream out(folder + "/" + name, std::ios::binary);
    if (withPick) out.put(static_cast<char>(pick));
    out.write(body.data(), std::streamsize(body.size()));
    if (!out) std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
    return bool(out);
}

// A structure text is hex; the texts target reads hex from the bytes it is given.
std::string Unhex(const std::string& text) {
    std::string bytes;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes += char(digit(text[i]) << 4 | digit(text[i + 1]));
    return bytes;
}

template <typename T>
std::string TextOf(T& structure) {
    ScriptValue v{};
    structure.WriteText(&v);
    std::string text = ScriptValue_Kind(v) == VALUE_STRING && v.str ? v.str : "";
    ScriptValue_Free(&v);
    return text;
}

struct Values {
    std::vector<ScriptValue> all;
    Values() {
        for (double d : {0.0, -1.5, 3e38, 1e-300}) {
            ScriptValue v;
            ScriptValue_InitReal(&v, d);
            all.push_back(v);
        }
        for (const char* s : {"", "text", "a longer text with \xC3\xA9 in it"}) {
            ScriptValue v;
            ScriptValue_InitString(&v, s);
            all.push_back(v);
        }
    }
    ~Values() {
        for (ScriptValue& v : all) ScriptValue_Free(&v);
    }
};

void Structures() {
    Values values;
    // The texts target: the low bits pick the structure; the text as its bytes' hex.
    CDS_Stack stack;
    CDS_Queue queue;
    CDS_List list;
    CDS_Priority priority;
    for (const ScriptValue& v : values.all) stack.Push(&v), queue.Enqueue(&v), list.Add(&v);
    for (size_t i = 0; i < values.all.size(); ++i) priority.Add(&values.all[i], &values.all[i % 4]);
    CDS_Grid grid(3, 2);
    for (int k = 0; k < 6; ++k) ScriptValue_Assign(grid.Cell(k % 3, k / 3), &values.all[size_t(k)]);
    CDS_Map map;
    for (size_t i = 0; i + 1 < values.all.size(); ++i) map.Add(&values.all[i + 1], &values.all[i]);
    CDS_Stack empty;
    Write("fuzz_texts", "stack", 0, Unhex(TextOf(stack)));
    Write("fuzz_texts", "queue", 1, Unhex(TextOf(queue)));
    Write("fuzz_texts", "list", 2, Unhex(TextOf(list)));
    Write("fuzz_texts", "priority", 3, Unhex(TextOf(priority)));
    Write("fuzz_texts", "grid", 4, Unhex(TextOf(grid)));
    Write("fuzz_texts", "map_text", 0x85, TextOf(map));
    Write("fuzz_texts", "stack_empty_text", 0x80, TextOf(empty));
}

// Each script makes one recording: the input target's first byte 0 picks playback.
void Recordings() {
    const struct {
        const char* name;
        const char* script;
    } scripts[] = {
        {"recording_keys", "key down 37\nwait 2\nkey up 37\nkey down 16\nkey press Z\nwait 1\nkey up 16\n"},
        {"recording_text", "text \"Hi \xC3\xA9\"\nchar 8\nkey press 13\nwait 1\n"},
        {"recording_mouse", "mouse move 10 20\nmouse down left 10 20\nwait 1\nmouse up left 300 200\n"
                            "wheel up\nwait 1\nwheel down\nmouse down right 5 5\nwait 1\nmouse up right 5 5\n"},
    };
    for (const auto& s : scripts) {
        const std::string path = g_root + "/recording.tmp";
        std::string error;
        if (!InputScript::ScriptToRecording(s.script, path.c_str(), &error)) {
            std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::remove(path.c_str());
        Write("fuzz_input", s.name, 0, bytes);
    }
}

// The saved-game block of the virtual keys: the first byte 1 picks it.
void VirtualKeys() {
    IO_CreateVirtualKeys();
    for (int k = 0; k < 3; ++k) {
        VirtualKey& key = g_VirtualKeys[k];
        key.flags = VIRTUAL_KEY_USED | (k == 1 ? VIRTUAL_KEY_VISIBLE : 0);
        key.index = int16_t(k);
        key.x = 10 * k, key.y = 20, key.width = 32, key.height = 16;
        key.right = key.x + key.width, key.bottom = key.y + key.height;
        key.key = k == 2 ? 0 : 37 + k;
        key.button = k == 2 ? 1 : 0;
    }
    Buffer_Standard buffer(256, eBuffer_Grow, 1);
    IO_SaveVirtualKeys(&buffer);
    Write("fuzz_input", "virtual_keys", 1, std::string(reinterpret_cast<const char*>(buffer.m_pData), buffer.m_Used));
    IO_FreeVirtualKeys();
}

// A model of every command, as the reader reads it (no pick byte).
void Models() {
    CD3DModel model;
    model.AddCommand(MODEL_BEGIN, {4});
    model.AddCommand(MODEL_VERTEX, {0, 0, 0});
    model.AddCommand(MODEL_VERTEX_COLOUR, {1, 0, 0, 255, 0.5f});
    model.AddCommand(MODEL_VERTEX_TEXTURE, {0, 1, 0, 0, 1});
    model.AddCommand(MODEL_VERTEX_TEXTURE_COLOUR, {1, 1, 0, 1, 1, 65280, 1});
    model.AddCommand(MODEL_VERTEX_NORMAL, {0, 0, 1, 0, 0, 1});
    model.AddCommand(MODEL_VERTEX_NORMAL_COLOUR, {0, 0, 1, 0, 0, 1, 16711680, 0.25f});
    model.AddCommand(MODEL_VERTEX_NORMAL_TEXTURE, {0, 0, 1, 0, 0, 1, 0.5f, 0.5f});
    model.AddCommand(MODEL_VERTEX_NORMAL_TEXTURE_COLOUR, {0, 0, 1, 0, 0, 1, 0.5f, 0.5f, 255, 1});
    model.AddCommand(MODEL_END, {});
    model.AddCommand(MODEL_BLOCK, {0, 0, 0, 10, 10, 10, 1, 1});
    model.AddCommand(MODEL_CYLINDER, {0, 0, 0, 10, 10, 10, 1, 1, 1, 12});
    model.AddCommand(MODEL_CONE, {0, 0, 0, 10, 10, 10, 1, 1, 0, 8});
    model.AddCommand(MODEL_ELLIPSOID, {0, 0, 0, 10, 10, 10, 1, 1, 16});
    model.AddCommand(MODEL_WALL, {0, 0, 0, 10, 10, 10, 1, 1});
    model.AddCommand(MODEL_FLOOR, {0, 0, 0, 10, 10, 10, 1, 1});
    Write("fuzz_d3dmodel", "every_command", 0, model.SaveText(), false);
}

// The side file the writer makes for the debug side-file target's game (no pick byte).
void SideFile() {
    std::vector<uint8_t> game, side;
    std::string error;
    if (!DebugSideGame(&game, &side, &error)) {
        std::fprintf(stderr, "side file: %s\n", error.c_str());
        return;
    }
    Write("fuzz_debugfile", "writer_side_file", 0, std::string(side.begin(), side.end()), false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_engine_seeds SEED-FOLDER\n");
        return 2;
    }
    g_root = argv[1];
    Structures();
    IO_Init();
    Recordings();
    VirtualKeys();
    IO_End();
    Models();
    SideFile();
    return 0;
}
