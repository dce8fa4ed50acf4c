// The road from a game file to a picture: a writer-made game without code
// (a tiled background, tiles, sprite instances at several depths, two views)
// runs through the real start-up and loop in vimble-frameshot, and its frame
// is checked pixel by pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/FrameShotGame.h"
#include "tests/TestFiles.h"

TEST(FrameShot, AGameWithoutCodeDrawsItsRoomThroughTwoViews) {
    const std::vector<uint8_t> data = FrameShotGame();
    ASSERT_FALSE(data.empty());
    const std::string game = TestFilePath("frameshot.win"), png = TestFilePath("frameshot.png");
    {
        std::ofstream out(game, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // The test process runs on the dummy driver; the tool draws on GL.
    const std::string log = TestFilePath("frameshot.log");
    ASSERT_TRUE(FrameShot_Run(game, 3, png, log)) << ReadFile(log);
    std::ifstream logFile(log);
    const std::string output((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << "a game without code runs without errors:\n" << output;
    EXPECT_NE(output.find("frame 3, 320x240"), std::string::npos) << output;
    std::remove(log.c_str());
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadArgbPng(png, &w, &h);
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
