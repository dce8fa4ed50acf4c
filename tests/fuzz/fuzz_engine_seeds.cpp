// Writes the seeds of the fuzz targets whose inputs are the engine's own binary
// and hex forms, made by the engine itself so that they stay what it reads:
// structure texts (each kind, reals, texts and nested values), input recordings
// of keys, text, mouse and wheel, virtual-key blocks, d3d models of every
// command, the side file of the debug side-file target's game, and the games
// and bodies the writer makes for the font-chunk, legacy-sound and
// skeleton-sprite targets. Run by hand into tests/fuzz/seeds when a form changes:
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
#include "tools/GameData/GameDataWriter.h"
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

// A game's data as the writer builds it, without a pick byte; false when it does not build.
bool WriteGame(const std::string& target, const std::string& name, const GameData::GameDataBuilder& b) {
    std::vector<uint8_t> game;
    std::string error;
    if (!b.Build(game, &error)) {
        std::fprintf(stderr, "%s/%s: %s\n", target.c_str(), name.c_str(), error.c_str());
        return false;
    }
    return Write(target, name, 0, std::string(game.begin(), game.end()), false);
}

// A RAW texture block: the header, then width x height ARGB pixels.
std::vector<uint8_t> RawTexture(int width, int height) {
    std::vector<uint8_t> block = {'R', 'A', 'W', ' '};
    for (uint32_t word : {uint32_t(width), uint32_t(height), 0u})
        for (int k = 0; k < 4; ++k) block.push_back(uint8_t(word >> (8 * k)));
    for (int i = 0; i < width * height; ++i)
        for (uint8_t byte : {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(255)}) block.push_back(byte);
    return block;
}

// Fonts of the game data: one on a texture page with a glyph per character of
// a short range, one without a page, a gap, and one of an odd range and scale.
void FontChunks() {
    GameData::GameDataBuilder b;
    b.AddTexture("fonts", 0, RawTexture(32, 16));
    GameData::TexturePageEntry entry;
    entry.sourceWidth = entry.targetWidth = entry.boundingWidth = 32;
    entry.sourceHeight = entry.targetHeight = entry.boundingHeight = 16;
    b.AddTexturePage("fnt_page", entry);
    GameData::FontDef paged;
    paged.name = "fnt_paged";
    paged.typeface = "Sans";
    paged.page = "fnt_page";
    paged.first = 32;
    paged.last = 127;
    for (uint16_t code = 32; code < 127; code += 3)
        paged.glyphs.push_back({code, int16_t(code % 8 * 4), int16_t(code % 2 * 8), 4, 8, 5, int16_t(code % 3 - 1)});
    b.AddFont(paged);
    GameData::FontDef bare;
    bare.name = "fnt_bare";
    bare.bold = true;
    bare.glyphs = {{65, 0, 0, 6, 9, 7, 0}, {66, 6, 0, 6, 9, 7, 1}, {0x20AC, 0, 0, 8, 9, 9, -1}};
    b.AddFont(bare);
    WriteGame("fuzz_font_chunk", "two_fonts", b);
    b.AddFontGap();
    GameData::FontDef odd;
    odd.name = "fnt_odd";
    odd.italic = true;
    odd.first = 0;
    odd.last = 0x10FFFF;
    odd.charset = 2;
    odd.antialiasPlus1 = 1;
    odd.xscale = 0.5f;
    odd.yscale = 3.0f;
    odd.page = "fnt_page";
    odd.glyphs = {{0, 0, 0, 0, 0, 0, 0}, {10, 0, 0, 32, 16, 40, -5}, {0xFFFF, 31, 15, 1, 1, 1, 0}};
    b.AddFont(odd);
    WriteGame("fuzz_font_chunk", "gap_and_odd_font", b);
}

// A WAV image of a tone: 8-bit mono or 16-bit stereo.
std::vector<uint8_t> Wav(int channels, int bits, int frames) {
    std::vector<uint8_t> data;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c) {
            const int v = (n * (c + 3) * 37) % 200 - 100;
            if (bits == 8) data.push_back(uint8_t(v + 128));
            else for (int k = 0; k < 2; ++k) data.push_back(uint8_t(uint16_t(v * 100) >> (8 * k)));
        }
    std::vector<uint8_t> wav;
    auto text = [&wav](const char* t) { wav.insert(wav.end(), t, t + 4); };
    auto word = [&wav](uint32_t w, int bytes) { for (int k = 0; k < bytes; ++k) wav.push_back(uint8_t(w >> (8 * k))); };
    text("RIFF");
    word(uint32_t(36 + data.size()), 4);
    text("WAVE");
    text("fmt ");
    word(16, 4);
    word(1, 2);
    word(uint32_t(channels), 2);
    word(22050, 4);
    word(uint32_t(22050 * channels * bits / 8), 4);
    word(uint32_t(channels * bits / 8), 2);
    word(uint32_t(bits), 2);
    text("data");
    word(uint32_t(data.size()), 4);
    wav.insert(wav.end(), data.begin(), data.end());
    return wav;
}

// Legacy sounds of every kind over WAV entries, music sounds by extension, a
// gap and an entry index past the audio chunk.
void LegacySounds() {
    GameData::GameDataBuilder b;
    const int mono = b.AddAudio(Wav(1, 8, 300));
    const int stereo = b.AddAudio(Wav(2, 16, 200));
    GameData::SoundDef effect;
    effect.name = "snd_effect";
    effect.kind = 0;
    effect.audioIndex = mono;
    effect.volume = 0.5f;
    b.AddSound(effect);
    GameData::SoundDef background = effect;
    background.name = "snd_background";
    background.kind = 1;
    background.audioIndex = stereo;
    background.preload = false;
    b.AddSound(background);
    GameData::SoundDef threeD = effect;
    threeD.name = "snd_3d";
    threeD.kind = 2;
    threeD.pan = -0.5f;
    b.AddSound(threeD);
    WriteGame("fuzz_legacy_sound", "wav_kinds", b);
    b.AddSoundGap();
    GameData::SoundDef music;
    music.name = "snd_music";
    music.kind = 3;
    music.extension = ".mp3";
    b.AddSound(music);
    GameData::SoundDef midi = music;
    midi.name = "snd_midi";
    midi.kind = 1;
    midi.extension = ".mid";
    b.AddSound(midi);
    GameData::SoundDef missing = effect;
    missing.name = "snd_missing";
    missing.audioIndex = 7;
    b.AddSound(missing);
    WriteGame("fuzz_legacy_sound", "music_gap_missing", b);
}

// Skeleton sprite bodies: the skeleton data target's rich skeleton on an atlas
// of its regions with a small page image, and a body whose image is missing.
void SkeletonBodies() {
    std::ifstream in(g_root + "/fuzz_skeleton_data/rich.json", std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (json.empty()) {
        std::fprintf(stderr, "no rich.json in %s/fuzz_skeleton_data\n", g_root.c_str());
        return;
    }
    const std::string atlas =
        "page.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
        "head\n rotate: false\n xy: 16, 0\n size: 16, 32\n orig: 16, 32\n offset: 0, 0\n index: -1\n"
        "body\n rotate: true\n xy: 0, 0\n size: 16, 32\n orig: 16, 32\n offset: 0, 0\n index: -1\n"
        "mesh\n rotate: false\n xy: 16, 0\n size: 16, 32\n orig: 16, 32\n offset: 0, 0\n index: -1\n";
    // A 4 x 4 RGBA PNG.
    const std::vector<uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xa9, 0xf1, 0x9e, 0x7e, 0x00,
        0x00, 0x00, 0x18, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x19,
        0xfe, 0x37, 0xfc, 0xff, 0x0f, 0xe6, 0x91, 0x2a, 0x00, 0x00, 0x69, 0x50, 0x21, 0xe1, 0x36, 0x61, 0xe4,
        0xb5, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    auto write = [](const char* name, const std::vector<uint8_t>& body) {
        Write("fuzz_skeleton_sprite", name, 0, std::string(body.begin(), body.end()), false);
    };
    write("rich_with_page", GameData::SkeletonSpriteBody(json, atlas, png, 64, 64));
    write("rich_without_image", GameData::SkeletonSpriteBody(json, atlas, {}, 32, 32));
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
    FontChunks();
    LegacySounds();
    SkeletonBodies();
    return 0;
}
