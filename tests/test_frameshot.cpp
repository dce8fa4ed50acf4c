// The road from a game file to a picture: a writer-made game without code
// (a tiled background, tiles, sprite instances at several depths, two views)
// runs through the real start-up and loop in vimble-frameshot, and its frame
// is checked pixel by pixel.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/TestFiles.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An 8 x 8 page of one colour and its entry, named name + "_0".
void AddPage(GameData::GameDataBuilder& b, const std::string& name, uint8_t r, uint8_t g, uint8_t bl) {
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' '};
    Put32(raw, 8);
    Put32(raw, 8);
    Put32(raw, 0);
    for (int i = 0; i < 64; ++i) raw.insert(raw.end(), {r, g, bl, 255});
    GameData::TexturePageEntry entry;
    entry.texture = int16_t(b.AddTexture(name + "_page", 0, raw));
    entry.sourceWidth = entry.sourceHeight = entry.targetWidth = entry.targetHeight = 8;
    entry.boundingWidth = entry.boundingHeight = 8;
    b.AddTexturePage(name + "_0", entry);
}

void AddSpriteObject(GameData::GameDataBuilder& b, const std::string& name, int depth) {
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

GameData::RoomInstance At(int x, int y, const std::string& object) {
    GameData::RoomInstance i;
    i.x = x;
    i.y = y;
    i.object = object;
    return i;
}

std::vector<uint32_t> ReadPng(const std::string& path, int* width, int* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    *width = int(image.width);
    *height = int(image.height);
    return px;
}

}  // namespace

TEST(FrameShot, AGameWithoutCodeDrawsItsRoomThroughTwoViews) {
    GameData::GameDataBuilder b;
    b.General().displayName = "FrameShotTest";
    b.General().windowWidth = 320;
    b.General().windowHeight = 240;
    AddPage(b, "sky", 0, 0, 255);
    AddPage(b, "brick", 255, 0, 0);
    AddPage(b, "green", 0, 255, 0);
    AddPage(b, "yellow", 255, 255, 0);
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
    ASSERT_TRUE(b.Build(data, &error)) << error;

    const std::string game = TestFilePath("frameshot.win"), png = TestFilePath("frameshot.png");
    {
        std::ofstream out(game, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::remove(png.c_str());
    // The test process runs on the dummy driver; the tool draws on GL.
    const std::string log = TestFilePath("frameshot.log");
    const std::string command = std::string("SDL_VIDEODRIVER=offscreen '") + VIMBLE_FRAMESHOT_EXE + "' '" + game +
                                "' 3 '" + png + "' >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream logFile(log);
    const std::string output((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << "a game without code runs without errors:\n" << output;
    EXPECT_NE(output.find("frame 3, 320x240"), std::string::npos) << output;
    std::remove(log.c_str());
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadPng(png, &w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    auto at = [&](int x, int y) { return px[size_t(y) * w + x]; };
    for (int view : {0, 160}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(at(view + 5, 5), 0xFF0000FFu) << "the tiled background";
        EXPECT_EQ(at(view + 150, 230), 0xFF0000FFu);
        EXPECT_EQ(at(view + 17, 17), 0xFFFFFF00u) << "the deepest instance";
        EXPECT_EQ(at(view + 21, 21), 0xFFFF0000u) << "the tile over it";
        EXPECT_EQ(at(view + 26, 26), 0xFF00FF00u) << "the instance over the tile";
        EXPECT_EQ(at(view + 104, 104), 0xFFFFFF00u);
    }
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR")) {
        std::ifstream in(png, std::ios::binary);
        std::ofstream copy(std::string(dir) + "/frameshot.png", std::ios::binary);
        copy << in.rdbuf();
    }
    std::remove(game.c_str());
    std::remove(png.c_str());
}
