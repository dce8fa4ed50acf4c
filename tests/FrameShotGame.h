// The game of the frame checks: a writer-made game without code (a tiled
// background, a tile, sprite instances at several depths, two views), its
// frame as vimble-frameshot writes it, and the PNG reader the checks use.
#pragma once

#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/WriterSprites.h"
#include "tools/FrameShot/FrameShot.h"
#include "tools/GameData/GameDataWriter.h"

namespace frameshot_game {

inline void AddSpriteObject(GameData::GameDataBuilder& b, const std::string& name, int depth) {
    GameData::SpriteDef sprite;
    sprite.name = "spr_" + name;
    sprite.width = sprite.height = 8;
    sprite.bboxMode = 1;
    sprite.bboxRight = sprite.bboxBottom = 7;
    sprite.frames = {name + "_0"};
    b.AddSprite(sprite);
    GameData::ObjectDef object;
    object.name = name;
    object.sprite = sprite.name;
    object.depth = depth;
    b.AddObject(object);
}

inline GameData::RoomInstance At(int x, int y, const std::string& object) {
    GameData::RoomInstance i;
    i.x = x;
    i.y = y;
    i.object = object;
    return i;
}


}  // namespace frameshot_game


// The game as file bytes: 320 x 240, caption "FrameShot Test".
inline std::vector<uint8_t> FrameShotGame() {
    using namespace frameshot_game;
    GameData::GameDataBuilder b;
    b.General().displayName = "FrameShotTest";
    b.General().caption = "FrameShot Test";
    b.General().windowWidth = 320;
    b.General().windowHeight = 240;
    AddColourPage(b, "sky", 0, 0, 255);
    AddColourPage(b, "brick", 255, 0, 0);
    AddColourPage(b, "green", 0, 255, 0);
    AddColourPage(b, "yellow", 255, 255, 0);
    GameData::BackgroundDef sky, brick;
    sky.name = "bg_sky", sky.page = "sky_0";
    brick.name = "bg_brick", brick.page = "brick_0";
    b.AddBackground(sky);
    b.AddBackground(brick);
    AddSpriteObject(b, "green", 5);     // above the tile at depth 10
    AddSpriteObject(b, "yellow", 20);   // under it

    GameData::RoomDef room;
    room.name = "field";
    room.width = 160;
    room.height = 240;
    room.colour = 0x000000;
    GameData::RoomBackground layer;
    layer.visible = true;
    layer.background = 0;
    room.backgrounds = {layer};
    GameData::RoomTile tile;
    tile.x = 20, tile.y = 20;
    tile.background = 1;
    tile.width = tile.height = 8;
    tile.depth = 10;
    room.tiles = {tile};
    room.instances = {At(24, 24, "green"), At(16, 16, "yellow"), At(100, 100, "yellow")};
    room.viewsEnabled = true;
    GameData::RoomView left, right;
    left.visible = right.visible = true;
    left.wview = left.wport = right.wview = right.wport = 160;
    left.hview = left.hport = right.hview = right.hport = 240;
    right.xport = 160;
    room.views = {left, right};
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    if (!b.Build(data, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return data;
}

// Runs vimble-frameshot on the game file on SDL's offscreen driver and writes
// frame n to png; its console output goes to log. Whether it ran.
inline bool FrameShot_Run(const std::string& game, int n, const std::string& png, const std::string& log) {
    std::remove(png.c_str());
    const std::string command = std::string("SDL_VIDEODRIVER=offscreen '") + VIMBLE_FRAMESHOT_EXE + "' '" + game +
                                "' " + std::to_string(n) + " '" + png + "' >'" + log + "' 2>&1";
    return std::system(command.c_str()) == 0;
}
