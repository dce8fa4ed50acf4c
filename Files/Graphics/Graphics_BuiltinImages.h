// The images built into the program (a BuiltinImageTable, Graphics_Display.h),
// drawn at build time by tools/BuiltinImages. Each is a complete DDS file.
#pragma once

struct BuiltinImageTable;

// Entry 0 is a plain white square; entries 1 to 14 are the particle shapes in
// shape order, 64 x 64, white with the shape in alpha.
constexpr int BUILTIN_IMAGE_WHITE = 0;
constexpr int BUILTIN_IMAGE_FIRST_PARTICLE_SHAPE = 1;
constexpr int BUILTIN_IMAGE_SIDE = 64;

const BuiltinImageTable* BuiltinImages_Table();
