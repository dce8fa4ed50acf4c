// Text drawing: the selected font and alignments, lines split at '#' and
// wrapped at spaces, measured and drawn line by line through the font. With no
// valid font selected the built-in font "debug" serves.
//
// Main thread only.
#pragma once

#include <cstdint>

class CFontVN;
class TStringList;
struct ScriptValue;

// The built-in font covers codes 32 to 136 of built-in image 15 (256 x 128).
constexpr int DEBUG_FONT_FIRST = 32, DEBUG_FONT_LAST = 136;

void GR_Text_SetFont(int index);
int GR_Text_GetFont();
// 1 centre and 2 right (middle and bottom); anything else 0.
void GR_Text_SetHAlign(int value);
void GR_Text_SetVAlign(int value);
int GR_Text_GetHAlign();
int GR_Text_GetVAlign();
void GR_Text_CreateDefaultFont();
CFontVN* GR_Text_DefaultFont();

// Texts are UTF-8; a separation or width below 0 selects the default (the line
// height; no wrapping).
void GR_Text_SplitLines(const char* text, int width, TStringList* list);
int GR_Text_Width(const char* text, int separation, int width);
int GR_Text_Height(const char* text, int separation, int width);
void GR_Text_Draw(float x, float y, const char* text, int separation, int width);
void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xScale,
                             float yScale, float angle);
void GR_Text_DrawColour(float x, float y, const char* text, int separation, int width, uint32_t c1, uint32_t c2,
                        uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xScale,
                                   float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                   float alpha);
// The text a built-in's argument draws as: a string as it is (null as empty);
// anything else as a single-precision number, whole ones as integers (beyond
// the int range too), others with two decimals, written into buffer.
constexpr int TEXT_VALUE_BUFFER = 1024;
const char* GR_Text_ValueToText(const ScriptValue& value, char* buffer);

// Shutdown: the built-in font goes, the selection and alignments stay.
void GR_Text_Free();
