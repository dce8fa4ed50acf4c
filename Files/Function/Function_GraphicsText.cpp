// The text built-ins: font and alignment selection, measuring and the eight
// draws, converting their arguments for the text engine.
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

// Script numbers are doubles, while the text engine's positions, scales, angles and alpha go over
// in single precision, so 0.1 arrives as the nearest float.
float Float(const ScriptValue* args, int i) { return static_cast<float>(ScriptValue_AsReal(args[i])); }
// Narrowed to single precision, then to the nearest integer (halves to even).
int RoundedSingle(const ScriptValue* args, int i) { return Convert_RoundToInt32(double(Float(args, i))); }
// Rounds the full double, without the narrowing step of RoundedSingle. The cast to unsigned keeps
// the bit pattern, so -1 becomes 0xFFFFFFFF.
uint32_t Colour(const ScriptValue* args, int i) { return uint32_t(Convert_RoundToInt32(ScriptValue_AsReal(args[i]))); }

// Releases what the result held before overwriting it. The caller's measurement is finished by
// then, since value is evaluated before this body runs.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

// Must stay alive while text is in use, because text may point into buffer. The built-ins create
// it as a temporary inside the call, and it lives until that whole statement ends. A copy could
// keep pointing into the first object's buffer.
struct ValueText {
    char buffer[TEXT_VALUE_BUFFER];
    const char* text;
    explicit ValueText(const ScriptValue& value) : text(GR_Text_ValueToText(value, buffer)) {}
};

}  // namespace

// The group's table (Function_Graphics) names these in block 7.
#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args)

// As in all these built-ins, argc is ignored: args must hold every index the body reads. Built-ins
// that only set or draw leave result as the caller prepared it.
BUILTIN(F_DrawSetFont) {
    (void)result;
    // Halves go to the even neighbour: 2.5 selects font 2 and 3.5 selects font 4.
    GR_Text_SetFont(RoundedSingle(args, 0));
}
BUILTIN(F_DrawSetHAlign) {
    (void)result;
    GR_Text_SetHAlign(RoundedSingle(args, 0));
}
BUILTIN(F_DrawSetVAlign) {
    (void)result;
    GR_Text_SetVAlign(RoundedSingle(args, 0));
}
// The two -1 values fill the places where F_StringWidthExt passes arguments 1 and 2.
BUILTIN(F_StringWidth) { SetReal(result, GR_Text_Width(ValueText(args[0]).text, -1, -1)); }
BUILTIN(F_StringHeight) { SetReal(result, GR_Text_Height(ValueText(args[0]).text, -1, -1)); }
BUILTIN(F_StringWidthExt) {
    SetReal(result, GR_Text_Width(ValueText(args[0]).text, RoundedSingle(args, 1), RoundedSingle(args, 2)));
}
BUILTIN(F_StringHeightExt) {
    SetReal(result, GR_Text_Height(ValueText(args[0]).text, RoundedSingle(args, 1), RoundedSingle(args, 2)));
}
BUILTIN(F_DrawText) {
    (void)result;
    GR_Text_Draw(Float(args, 0), Float(args, 1), ValueText(args[2]).text, -1, -1);
}
BUILTIN(F_DrawTextExt) {
    (void)result;
    GR_Text_Draw(Float(args, 0), Float(args, 1), ValueText(args[2]).text, RoundedSingle(args, 3),
                 RoundedSingle(args, 4));
}
BUILTIN(F_DrawTextTransformed) {
    (void)result;
    // Without the two layout arguments, the scales and the angle sit at 3 to 5; the Ext form below
    // finds them at 5 to 7.
    GR_Text_DrawTransformed(Float(args, 0), Float(args, 1), ValueText(args[2]).text, -1, -1, Float(args, 3),
                            Float(args, 4), Float(args, 5));
}
BUILTIN(F_DrawTextExtTransformed) {
    (void)result;
    GR_Text_DrawTransformed(Float(args, 0), Float(args, 1), ValueText(args[2]).text, RoundedSingle(args, 3),
                            RoundedSingle(args, 4), Float(args, 5), Float(args, 6), Float(args, 7));
}
BUILTIN(F_DrawTextColour) {
    (void)result;
    // Four colours, then alpha last. Colours take the integer path through Colour, alpha the float
    // path.
    GR_Text_DrawColour(Float(args, 0), Float(args, 1), ValueText(args[2]).text, -1, -1, Colour(args, 3),
                       Colour(args, 4), Colour(args, 5), Colour(args, 6), Float(args, 7));
}
BUILTIN(F_DrawTextExtColour) {
    (void)result;
    GR_Text_DrawColour(Float(args, 0), Float(args, 1), ValueText(args[2]).text, RoundedSingle(args, 3),
                       RoundedSingle(args, 4), Colour(args, 5), Colour(args, 6), Colour(args, 7), Colour(args, 8),
                       Float(args, 9));
}
BUILTIN(F_DrawTextTransformedColour) {
    (void)result;
    GR_Text_DrawTransformedColour(Float(args, 0), Float(args, 1), ValueText(args[2]).text, -1, -1, Float(args, 3),
                                  Float(args, 4), Float(args, 5), Colour(args, 6), Colour(args, 7), Colour(args, 8),
                                  Colour(args, 9), Float(args, 10));
}
BUILTIN(F_DrawTextExtTransformedColour) {
    (void)result;
    // The longest list, indices 0 to 12: position and text, two layout integers, three transform
    // values, four colours, alpha.
    GR_Text_DrawTransformedColour(Float(args, 0), Float(args, 1), ValueText(args[2]).text, RoundedSingle(args, 3),
                                  RoundedSingle(args, 4), Float(args, 5), Float(args, 6), Float(args, 7),
                                  Colour(args, 8), Colour(args, 9), Colour(args, 10), Colour(args, 11),
                                  Float(args, 12));
}

#undef BUILTIN

// The direct entry of compiled code.
void F_DrawSetFont_Direct(int font) { GR_Text_SetFont(font); }
