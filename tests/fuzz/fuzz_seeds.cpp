// Writes the seeds that the resource lists cannot express into the folder given:
// bytecode with variable and function reference chains, textures with their
// page entries, sounds with their data, fonts with their glyphs, the chunks
// of a debug side file, and a skeleton sprite with its body.
#include <cstdio>
#include <string>

#include "tools/GameData/GameDataWriter.h"
#include "tools/GameData/VectorWriter.h"

namespace {

void Word(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteBytes(const std::vector<uint8_t>& bytes, const std::string& path) {
    std::string error;
    if (GameData::WriteBytesToFile(path, bytes.data(), bytes.size(), &error)) return true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
}

// Vector sprites with every part: a short-header one, and one with tables, a
// gradient, a bitmap fill, lines with fringes, a clipper, two frames and masks.
std::vector<std::vector<uint8_t>> VectorSeeds() {
    using namespace GameData;
    VectorSpriteDef small;
    small.version = 4;
    small.items = {VectorRectangle(1, 0, 0, 200, 100, 10, 20, 30)};
    small.right = 200, small.bottom = 100;
    VectorFrameDef frame;
    frame.objects.push_back(VectorObjectDef());
    small.frames = {frame};

    VectorSpriteDef full;
    full.jpegTables.assign(6, 0xFF);
    VectorItemDef bitmap;
    bitmap.type = 2;
    bitmap.id = 9;
    bitmap.dataKind = 5;
    bitmap.width = 2, bitmap.height = 2;
    bitmap.block1 = {0, 1, 0, 0, 1, 0, 0, 0};
    bitmap.block3 = {255, 0, 0, 255, 0, 0, 255, 128};
    VectorItemDef shape = VectorRectangle(2, -100, -100, 300, 200, 200, 100, 50);
    VectorFillDef gradient;
    gradient.kind = 2;
    gradient.gradientKind = 1;
    gradient.stops = {{0, 0, 0, 0, 255}, {128, 255, 0, 0, 128}, {255, 255, 255, 255, 255}};
    VectorFillDef fill;
    fill.kind = 3;
    fill.bitmapId = 9;
    fill.fillMode = 1;
    shape.groups[0].fills.push_back(gradient);
    shape.groups[0].fills.push_back(fill);
    shape.groups[0].lineColours = {0xFF00FF00u};
    VectorMeshDef mesh = shape.groups[0].meshes[0];
    mesh.fillStyle = 1;
    mesh.lineStyle = 0;
    mesh.linePoints = {0, 0, 10, 0, 10, 10};
    mesh.lineTriangles = {0, 1, 2};
    mesh.lineFringeEdges = {0, 1};
    mesh.lineFringeOffsets = {0, -1, 0, -1, 1, 1};
    shape.groups[0].meshes.push_back(mesh);
    mesh.fillStyle = 2;
    shape.groups[0].meshes.push_back(mesh);
    full.items = {bitmap, shape, VectorRectangle(3, 0, 0, 100, 100, 1, 1, 1)};
    full.right = full.bottom = 300;
    VectorFrameDef f;
    VectorObjectDef clip;
    clip.item = 2, clip.depth = 1, clip.clipDepth = 3;
    VectorObjectDef drawn;
    drawn.item = 1, drawn.depth = 2;
    f.objects = {clip, drawn, drawn};
    full.frames = {f, frame};
    full.maskWidth = 4, full.maskHeight = 2;
    full.masks = {VectorMaskRuns({1, 1, 0, 0, 1, 1, 0, 0}), VectorMaskRuns({0, 0, 0, 0, 1, 1, 1, 1})};
    return {BuildVectorSprite(small), BuildVectorSprite(full)};
}

bool Write(const GameData::GameDataBuilder& builder, const std::string& path) {
    std::string error;
    if (builder.WriteFile(path, &error)) return true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER [VECTOR_FOLDER]\n");
        return 2;
    }
    std::string folder = argv[1];
    // With a second folder, the vector sprites alone go there as ".zrs" files
    // (tests/fuzz/seeds/fuzz_vector was made so).
    std::vector<std::vector<uint8_t>> vectors = VectorSeeds();
    if (argc == 3) {
        const char* names[] = {"short_header.zrs", "every_part.zrs"};
        for (size_t i = 0; i < vectors.size(); ++i)
            if (!WriteBytes(vectors[i], std::string(argv[2]) + "/" + names[i])) return 1;
        return 0;
    }

    // Instructions with an operand (bit 30; type 5 and 2 take one word): the
    // operands are what the reference chains patch.
    GameData::GameDataBuilder code;
    code.General().displayName = "Bytecode";
    code.AddString("hello");
    std::vector<uint8_t> bytes;
    for (uint32_t type : {5u, 5u, 2u, 0u}) {
        Word(bytes, 0x40000000u | (type << 16));
        Word(bytes, 0);
        if (type == 0) Word(bytes, 0);
    }
    Word(bytes, 0x9F000000u);
    code.AddCode("vns_Script_scr_main", bytes);
    code.AddCode("vns_Object_obj_a_Step_0", {0, 0, 0x2F, 0x9F});
    code.AddVariableReference("score", 0, 0);
    code.AddVariableReference("score", 0, 8);
    code.AddFunctionReference("fuzz_function", 0, 16);

    GameData::GameDataBuilder pages;
    pages.General().displayName = "Pages";
    pages.AddTexture("page0", 0, {'R', 'A', 'W', ' ', 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0xFF});
    pages.AddTexture("page1", 1, {});
    GameData::TexturePageEntry entry;
    entry.sourceWidth = entry.sourceHeight = entry.targetWidth = entry.targetHeight = 1;
    entry.boundingWidth = entry.boundingHeight = 1;
    pages.AddTexturePage("spr_a_0", entry);
    entry.texture = 1;
    pages.AddTexturePage("spr_b_0", entry);

    // A side file's chunks: one debug block, one source text, two instance words.
    GameData::GameDataBuilder debug;
    debug.General().displayName = "Debug";
    for (const char* id : {"GEN8", "OPTN", "STRG", "CODE", "VARI", "FUNC", "TXTR", "TPAG"}) debug.OmitChunk(id);
    std::vector<uint8_t> dbgi, scpt, inst;
    Word(dbgi, 1);
    Word(dbgi, 0);  // the block's offset: patched below once the layout is known
    Word(dbgi, 2);
    Word(dbgi, 7);
    Word(dbgi, 9);
    Word(scpt, 0);
    Word(inst, 2);
    Word(inst, 100001);
    Word(inst, 100002);
    debug.SetRawChunk("DBGI", dbgi);
    debug.SetRawChunk("SCPT", scpt);
    debug.SetRawChunk("INST", inst);
    std::vector<uint8_t> laid;
    std::string error;
    if (!debug.Build(laid, &error)) {
        std::fprintf(stderr, "debug: %s\n", error.c_str());
        return 1;
    }
    // DBGI is the first chunk: its data starts at 16; the block follows the table.
    for (size_t at = 8; at + 8 <= laid.size();) {
        uint32_t length = laid[at + 4] | laid[at + 5] << 8 | laid[at + 6] << 16 | static_cast<uint32_t>(laid[at + 7]) << 24;
        if (std::string(laid.begin() + static_cast<long>(at), laid.begin() + static_cast<long>(at) + 4) == "DBGI") {
            uint32_t block = static_cast<uint32_t>(at + 8 + 8);
            for (int i = 0; i < 4; ++i) laid[at + 8 + 4 + i] = static_cast<uint8_t>(block >> (8 * i));
        }
        at += 8 + length;
    }
    std::FILE* f = std::fopen((folder + "/debug.win").c_str(), "wb");
    if (!f || std::fwrite(laid.data(), 1, laid.size(), f) != laid.size()) return 1;
    std::fclose(f);

    // Sounds of every kind the loaders tell apart, an empty slot, an audio index
    // past the entries and one entry without data.
    GameData::GameDataBuilder sounds;
    sounds.General().displayName = "Sounds";
    sounds.Options().bits |= GameData::OPTION_NEW_AUDIO;
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
    Word(wav, 36 + 4);
    for (const char* tag : {"WAVE", "fmt "}) wav.insert(wav.end(), tag, tag + 4);
    Word(wav, 16);
    Word(wav, 1 | 1 << 16);  // PCM, mono
    Word(wav, 8000);
    Word(wav, 16000);
    Word(wav, 2 | 16 << 16);  // block align 2, 16 bits
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Word(wav, 4);
    Word(wav, 0x7fff8000);
    int kinds[] = {101, 103, 102, 100, 0, 140};
    for (int i = 0; i < 6; ++i) {
        GameData::SoundDef sound;
        sound.name = "snd_" + std::to_string(i);
        sound.kind = kinds[i];
        sound.audioIndex = sounds.AddAudio(i == 1 ? std::vector<uint8_t>{'O', 'g', 'g', 'S', 0, 2} : wav);
        sounds.AddSound(sound);
    }
    sounds.AddSoundGap();
    GameData::SoundDef past;
    past.name = "snd_past";
    past.audioIndex = 40;
    sounds.AddSound(past);
    sounds.AddAudio({});

    // Fonts: one on a texture page with three glyphs, an empty slot, one
    // without a page or glyphs.
    GameData::GameDataBuilder fonts;
    fonts.General().displayName = "Fonts";
    fonts.AddTexture("sheet", 0, {'R', 'A', 'W', ' ', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    GameData::TexturePageEntry sheet;
    sheet.sourceWidth = sheet.sourceHeight = sheet.targetWidth = sheet.targetHeight = 1;
    sheet.boundingWidth = sheet.boundingHeight = 1;
    fonts.AddTexturePage("fnt_main_page", sheet);
    GameData::FontDef font;
    font.name = "fnt_main";
    font.typeface = "Arial";
    font.page = "fnt_main_page";
    font.last = 127;
    font.glyphs = {{32, 0, 0, 1, 1, 4, 0}, {65, 0, 0, 1, 1, 5, 1}, {66, 0, 0, 1, 1, 5, 0}};
    fonts.AddFont(font);
    fonts.AddFontGap();
    GameData::FontDef bare;
    bare.name = "fnt_bare";
    fonts.AddFont(bare);

    // A skeleton sprite: its body carries a skeleton with a region, a bounding
    // polygon and an animation, an atlas of one region and a 2 x 2 page image;
    // an object shows it in the first room.
    GameData::GameDataBuilder skeleton;
    skeleton.General().displayName = "Skeleton";
    skeleton.General().windowWidth = skeleton.General().windowHeight = 32;
    const std::vector<uint8_t> page = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00,
        0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0xF8, 0xCF, 0xF0, 0xFF, 0x3F, 0x03,
        0x03, 0x18, 0x81, 0x19, 0x00, 0x45, 0xCC, 0x07, 0xF9, 0x86, 0x2C, 0xE1, 0xCC, 0x00, 0x00, 0x00, 0x00,
        0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    GameData::SpriteDef hero;
    hero.name = "spr_hero";
    hero.versionedKind = 2;
    hero.versionedBody = GameData::SkeletonSpriteBody(
        R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 4}],
            "slots": [{"name": "body", "bone": "root", "attachment": "body"},
                      {"name": "box", "bone": "arm", "attachment": "box"}],
            "skins": {"default": {"body": {"body": {"width": 2, "height": 2}},
                                  "box": {"box": {"type": "boundingbox", "vertices": [0, 0, 4, 0, 4, 2]}}}},
            "animations": {"walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0},
                                                                 {"time": 0.5, "angle": 45}]}}}}})",
        "\npage.png\nsize: 2,2\nformat: RGBA8888\nfilter: Nearest,Nearest\nrepeat: none\n"
        "body\n  rotate: false\n  xy: 0, 0\n  size: 2, 2\n  orig: 2, 2\n  offset: 0, 0\n  index: -1\n",
        page, 4, 4);
    skeleton.AddSprite(hero);
    GameData::ObjectDef actor;
    actor.name = "obj_actor";
    actor.sprite = "spr_hero";
    skeleton.AddObject(actor);
    GameData::RoomDef stage;
    stage.name = "rm_stage";
    stage.width = stage.height = 32;
    GameData::RoomInstance placed;
    placed.x = 10, placed.y = 10, placed.object = "obj_actor";
    stage.instances = {placed};
    skeleton.AddRoom(stage);
    skeleton.General().roomOrder = {0};

    // A vector sprite in the sprite chunk.
    GameData::GameDataBuilder vector;
    vector.General().displayName = "Vector";
    GameData::SpriteDef sprite;
    sprite.name = "spr_vector";
    sprite.versionedKind = 1;
    sprite.versionedBody = vectors[1];
    vector.AddSprite(sprite);

    return Write(code, folder + "/bytecode.win") && Write(pages, folder + "/pages.win") &&
                   Write(vector, folder + "/vector.win") && Write(sounds, folder + "/sounds.win") &&
                   Write(fonts, folder + "/fonts.win") && Write(skeleton, folder + "/skeleton.win")
               ? 0
               : 1;
}
