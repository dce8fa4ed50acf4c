// The drawing state and the 2-D primitives: draw colour, alpha and depth, the
// blend, alpha-test, colour-mask and sampling settings (requested through the
// front render-state cache), and every primitive written straight into the
// vertex batch.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Batch.h"

class TBitmap;

constexpr int USER_PRIMITIVE_MAX_VERTICES = 1001;
// Texture values up to this are texture ids; above it, texture-page entry handles.
constexpr int64_t TEXTURE_ID_LIMIT = 16384;

struct DrawState {
    uint32_t colour = 0xFF000000;  // device colour with the alpha folded in
    uint8_t alpha = 255;
    float offsetX = 1.0f, offsetY = 1.0f;
    int circlePrecision = 0;
    float cosTable[65] = {};
    float sinTable[65] = {};
    // The user primitive.
    int primitiveKind = 0;
    int primitiveTexture = -1;
    bool primitiveHasEntry = false;
    float entryX = 0, entryY = 0, entryWidth = 0, entryHeight = 0;  // the page entry's rectangle
    float textureWidth = 0, textureHeight = 0;
    int vertexCount = 0;
    VertexPosColourTex vertices[USER_PRIMITIVE_MAX_VERTICES];
    // Blend, mask and alpha test.
    uint32_t blendSource = 5, blendDestination = 6;
    uint32_t colourWriteMask = 15;
    bool alphaTest = false;
    uint32_t alphaTestRef = 0;
    uint32_t alphaTestFunc = 5;
    uint8_t interpolation[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    uint8_t repeat[8] = {};
    bool textureBlending = true;
};

extern DrawState g_DrawState;

// The z of every 2-D vertex: 0 unless the 3-D mode sets a depth.
extern float GR_Depth;

uint32_t GR_Colour_Make(int red, int green, int blue);

void GR_Draw_Init();
void GR_Draw_SetColour(uint32_t colour);
void GR_Draw_SetAlpha(float alpha);
// The draw colour in engine order with the alpha byte on top.
uint32_t GR_Draw_GetColour();
float GR_Draw_GetAlpha();
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, float alpha);

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                            uint32_t c3, bool outline);
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, bool outline);
void GR_Draw_SetCirclePrecision(int n);
int GR_Draw_GetCirclePrecision();
void GR_Draw_Circle(float x, float y, float r, bool outline);
void GR_Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight, bool outline);
void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                             uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                              uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int direction, bool showBack, bool showBorder);

// The user primitive. texture: an existing texture id, -1 for none, or a
// texture-page entry handle; anything else is the fatal "Illegal texture supplied.".
void GR_Draw_PrimitiveBegin(int kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Draw_PrimitiveEnd();

void GR_Draw_SetBlendModeExt(int source, int destination);
void GR_Draw_SetBlendMode(int mode);
void GR_Draw_SetColourWriteEnable(bool red, bool green, bool blue, bool alpha);
void GR_Draw_SetAlphaTest(bool on);
bool GR_Draw_GetAlphaTest();
void GR_Draw_SetAlphaTestRef(uint32_t value);
uint32_t GR_Draw_GetAlphaTestRef();
void GR_Draw_SetAlphaTestFunc(uint32_t function);
void GR_Texture_SetInterpolation(bool on);
void GR_Texture_SetInterpolationExt(int stage, bool on);
bool GR_Texture_GetInterpolation();
void GR_Texture_SetRepeat(bool on);
void GR_Texture_SetRepeatExt(int stage, bool on);
bool GR_Texture_GetRepeat();
void GR_Texture_SetBlending(bool on);

// While one lives every stage repeats its texture (shapes and models are drawn
// so); at its end what it drew is drawn and every stage gets stage 0's repeat
// setting from before. Both go to the render-state cache as requests: shapes
// and models drawn in a row leave the device's sampler states alone, and the
// next vertices batched or draw made apply what was given back.
class TextureRepeatScope {
public:
    TextureRepeatScope();
    ~TextureRepeatScope();
    TextureRepeatScope(const TextureRepeatScope&) = delete;
    TextureRepeatScope& operator=(const TextureRepeatScope&) = delete;

private:
    bool repeat_;
};

// A new 32-bit bitmap of the region of the current target, or null when less
// than a pixel of it lies inside the current draw rectangle.
TBitmap* GR_Screen_GrabRegion(int x, int y, int width, int height);
// One pixel of the current target as an engine colour with its alpha on top.
uint32_t GR_Screen_GetPixel(int x, int y);
