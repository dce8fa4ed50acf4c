// The "Graphic.." group of built-ins: display and window, draw state and
// colours, primitives, textures, text, sprite and background drawing, tiles,
// surfaces and skeletons, and the entries compiled game code calls directly.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// The instance whose own sprite is being drawn (draw_self, its direct entry and
// the room's default drawing set it around the draw); null at other times.
extern CObjectInstance* DrawingInstance;
// Anti-aliasing of vector sprites: the switch and its level 0..1.
extern bool g_SwfAntiAlias;
extern float g_SwfAntiAliasLevel;

// Makes result a one-row array of count reals.
void ScriptValue_SetRealArray(ScriptValue* result, int count, const double* reals);
// A texture argument: a table index or a page-entry handle, as a number or a
// pointer; -2 (no texture) for a real that fits no 64-bit integer.
int64_t Function_TextureValue(ScriptValue* args, int i);
// In place over width x height 4-byte pixels: the first and third byte
// exchanged; every fourth byte 255.
void Pixels_SwapRedBlue(uint8_t* pixels, int width, int height);
void Pixels_SetOpaque(uint8_t* pixels, int width, int height);

// Registers the group's built-ins in their fixed order.
void InitGraphicFunctions();

struct GraphicFunctionRow {
    const char* name;
    int argumentCount;
    BuiltinFunctionProc function;  // null: its body is not part of the engine yet, so it is left out
};
// The group's rows in registration order, built ones and those still to come.
// Compiled code takes built-in indices from this order.
extern const GraphicFunctionRow GraphicFunctionTable[];
extern const int GraphicFunctionTableCount;

// Block 7, the text built-ins (Function_GraphicsText).
void F_DrawSetFont(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawSetHAlign(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawSetVAlign(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_StringWidth(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_StringHeight(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_StringWidthExt(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_StringHeightExt(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawText(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextExt(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextTransformed(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextExtTransformed(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextColour(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextExtColour(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextTransformedColour(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_DrawTextExtTransformedColour(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);

// Direct entries of compiled game code. F_MakeColourRGB_Direct neither masks
// nor clamps; F_DrawSpriteExt_Direct takes a negative frame as the instance's
// image_index truncated, and ignores a sprite that does not exist.
void F_DrawSetColour_Direct(int colour);
void F_DrawSetAlpha_Direct(float alpha);
int F_MakeColourRGB_Direct(int red, int green, int blue);
void F_DrawSetBlendMode_Direct(int mode);
void F_DrawSelf_Direct(CObjectInstance* instance);
void F_DrawSpriteExt_Direct(CObjectInstance* instance, int sprite, int subimg, float x, float y, float xscale,
                            float yscale, float rot, uint32_t colour, float alpha);
// draw_set_font.
void F_DrawSetFont_Direct(int font);
