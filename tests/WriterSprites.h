// Sprites for writer-made test games and benchmarks.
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
