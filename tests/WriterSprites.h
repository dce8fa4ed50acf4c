// Sprites, pages and backgrounds for writer-made test games and benchmarks.
#pragma once

#include <string>
#include <vector>

#include "tools/GameData/GameDataWriter.h"

// A size x size sprite named name, its box the whole frame, on a texture page
// of its own (one frame, "<name>_0") holding image (none by default).
inline void AddBlockSprite(GameData::GameDataBuilder& b, const std::string& name = "block", int size = 8,
                           const std::vector<uint8_t>& image = {}) {
    b.AddTexture(name + "_page", 0, image);
    GameData::TexturePageEntry frame;
    frame.sourceWidth = frame.sourceHeight = frame.targetWidth = frame.targetHeight = size;
    frame.boundingWidth = frame.boundingHeight = size;
    b.AddTexturePage(name + "_0", frame);
    GameData::SpriteDef block;
    block.name = name;
    block.width = block.height = size;
    block.bboxMode = 1;
    block.bboxRight = block.bboxBottom = size - 1;
    block.frames = {name + "_0"};
    b.AddSprite(block);
}

// An 8 x 8 texture page of one colour (red, green, blue bytes) in a raw
// texture "<name>_page", and its entry "<name>_0".
inline void AddColourPage(GameData::GameDataBuilder& b, const std::string& name, uint8_t r, uint8_t g, uint8_t bl) {
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' '};
    for (uint32_t v : {8u, 8u, 0u})  // width, height, flags
        for (int i = 0; i < 4; ++i) raw.push_back(uint8_t(v >> (8 * i)));
    for (int i = 0; i < 64; ++i) raw.insert(raw.end(), {r, g, bl, 255});
    GameData::TexturePageEntry entry;
    entry.texture = int16_t(b.AddTexture(name + "_page", 0, raw));
    entry.sourceWidth = entry.sourceHeight = entry.targetWidth = entry.targetHeight = 8;
    entry.boundingWidth = entry.boundingHeight = 8;
    b.AddTexturePage(name + "_0", entry);
}

// A background named name of one colour on an 8 x 8 page of its own.
inline void AddColourBackground(GameData::GameDataBuilder& b, const std::string& name, uint8_t r, uint8_t g,
                                uint8_t bl) {
    AddColourPage(b, name, r, g, bl);
    GameData::BackgroundDef background;
    background.name = name;
    background.page = name + "_0";
    b.AddBackground(background);
}
