// The images built into the program, gathered into the table the renderer makes
// built-in textures from (a BuiltinImageTable, Graphics_Display.h). Entries 0 to
// 14 are drawn at build time by tools/BuiltinImages (vimble-images), each a
// complete DDS file; entry 15, the built-in font, is a PNG made by
// vimble-builtin-images.
#pragma once

#include <cstdint>

struct BuiltinImageTable;

constexpr int BUILTIN_IMAGE_COUNT = 16;
// Entry 0 is a plain white square; entries 1 to 14 are the particle shapes in
// shape order, 64 x 64, white with the shape in alpha.
constexpr int BUILTIN_IMAGE_WHITE = 0;
constexpr int BUILTIN_IMAGE_FIRST_PARTICLE_SHAPE = 1;
constexpr int BUILTIN_IMAGE_SIDE = 64;
constexpr int BUILTIN_IMAGE_DEBUG_FONT = 15;

// The table: uint32 count, then {size, offset from the table's start} per
// image; an image not carried has size 0.
const BuiltinImageTable* BuiltinImages_Table();

// An image drawn at build time (entries 0 to 14): its bytes and size; null past them.
const uint8_t* BuiltinImages_Drawn(int index, uint32_t* size);

// Image 15: the built-in font, and a rectangle {x, y, width, height} per code
// from 32 to 136.
extern const uint8_t BuiltinImage_DebugFont[];
extern const uint32_t BuiltinImage_DebugFontSize;
extern const uint8_t BuiltinImage_DebugFontRectangles[105][4];
