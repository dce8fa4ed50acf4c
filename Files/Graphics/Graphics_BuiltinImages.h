// The images linked into the program (made by tools/BuiltinImages), gathered
// into the table the renderer makes built-in textures from.
#pragma once

#include <cstdint>

struct BuiltinImageTable;

constexpr int BUILTIN_IMAGE_COUNT = 16;
constexpr int BUILTIN_IMAGE_DEBUG_FONT = 15;

// The table: uint32 count, then {size, offset from the table's start} per
// image; an image not carried has size 0.
const BuiltinImageTable* BuiltinImages_Table();

// Image 15: the built-in font, and a rectangle {x, y, width, height} per code
// from 32 to 136.
extern const uint8_t BuiltinImage_DebugFont[];
extern const uint32_t BuiltinImage_DebugFontSize;
extern const uint8_t BuiltinImage_DebugFontRectangles[105][4];
