// A small skeleton sprite for the engine's tests and benchmarks: its skeleton
// JSON, its atlas, a page image, and the skeleton body of a sprite record that
// carries all three.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/GameData/GameDataWriter.h"

// An RGBA image as PNG bytes.
inline std::vector<uint8_t> SkeletonTest_Png(int width, int height, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A 64 x 64 page: the top half green, the bottom half red, all opaque.
inline std::vector<uint8_t> SkeletonTest_Page() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool top = y < 32;
            rgba.insert(rgba.end(), {uint8_t(top ? 0 : 255), uint8_t(top ? 255 : 0), 0, 255});
        }
    return SkeletonTest_Png(64, 64, rgba);
}

// Two regions on the page: "body", the whole page, and "hand", its top-left
// 8 x 8 corner (green).
inline std::string SkeletonTest_Atlas() {
    return "\npage.png\n"
           "size: 64,64\n"
           "format: RGBA8888\n"
           "filter: Nearest,Nearest\n"
           "repeat: none\n"
           "body\n  rotate: false\n  xy: 0, 0\n  size: 64, 64\n  orig: 64, 64\n  offset: 0, 0\n  index: -1\n"
           "hand\n  rotate: false\n  xy: 0, 0\n  size: 8, 8\n  orig: 8, 8\n  offset: 0, 0\n  index: -1\n";
}

// A root and an arm bone. Slots in draw order: "body" (the body region, 64 x
// 64 about the root), "box" (a bounding polygon (0,0) (20,0) (20,10) (0,10)),
// "hand" (the hand region on the arm, 20 to the right of it) and "spare"
// (empty). "walk", the first animation, turns the arm from 0 to 90 degrees in
// 1 s; "idle" lasts 2 s; "still" has no length.
inline std::string SkeletonTest_Json() {
    return R"({
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root"}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body"},
            {"name": "box", "bone": "root", "attachment": "box"},
            {"name": "hand", "bone": "arm", "attachment": "hand"},
            {"name": "spare", "bone": "arm"}],
  "skins": {"default": {"body": {"body": {"width": 64, "height": 64}},
                        "box": {"box": {"type": "boundingbox", "vertices": [0, 0, 20, 0, 20, 10, 0, 10]}},
                        "hand": {"hand": {"x": 20, "width": 8, "height": 8}}},
            "other": {"spare": {"hand": {"x": 40, "width": 8, "height": 8}}}},
  "animations": {
    "walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}}},
    "idle": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 2, "angle": 10}]}}},
    "still": {}
  }
})";
}

// The body of a sprite record of kind 2 (from offset 72) with the test
// skeleton; the page size stored is pageSize each way.
inline std::vector<uint8_t> SkeletonTest_Body(int pageSize = 64, const std::string& json = SkeletonTest_Json(),
                                              const std::vector<uint8_t>& png = SkeletonTest_Page()) {
    return GameData::SkeletonSpriteBody(json, SkeletonTest_Atlas(), png, pageSize, pageSize);
}

// A skeleton sprite definition of the writer with that body.
inline GameData::SpriteDef SkeletonTest_SpriteDef(const std::string& name, int pageSize = 64) {
    GameData::SpriteDef sprite;
    sprite.name = name;
    sprite.precise = true;
    sprite.versionedKind = 2;
    sprite.versionedBody = SkeletonTest_Body(pageSize);
    return sprite;
}
