// The "Graphic.." group of built-ins: display and window, draw state and
// colours, primitives, textures, text, sprite and background drawing, tiles,
// surfaces and skeletons, and the entries compiled game code calls directly.
#pragma once

#include "Files/Code/Code_Function.h"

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

// Direct entry of compiled code: draw_set_font.
void F_DrawSetFont_Direct(int font);
