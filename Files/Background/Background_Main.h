// The background table: backgrounds by index with a parallel array of names.
#pragma once

#include <cstdint>

class CBitmap32;
struct TexturePageEntry;

// One background image: drawn from its texture-page entry when it has one,
// else from its texture.
struct CBackground {
    int32_t width, height;
    bool transparent;
    bool smooth;
    bool preload;
    int32_t texture;            // -1 none
    CBitmap32* bitmap;          // runtime backgrounds' own image, or null
    TexturePageEntry* entry;    // the game data's (shared), or null

    // The entry's handle when there is one, else the texture (-1 none).
    int64_t GetTexture() const;
    // A fresh texture of the own bitmap (-1 without one), preloaded when asked.
    void InitTexture();
    void ReleaseTexture();
    // Unscaled and white at the draw alpha.
    void Draw(float x, float y);
    // Angle in degrees; colour an engine colour, alpha 0..1.
    void DrawExt(float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha);
    // Scaled to width x height; nothing for an empty size or image.
    void DrawStretched(float x, float y, float width, float height, uint32_t colour, float alpha);
    // The part (left, top, width, height), rotated by angle degrees, with four corner colours.
    void DrawGeneral(float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    // Tiled over the region (left, top, width, height) from (x, y).
    void DrawTiled(float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left, float top,
                   float width, float height, uint32_t colour, float alpha);
    // The part (left, top, width, height) of the image at (x, y).
    void DrawPart(float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                  uint32_t colour, float alpha);
};

// The background of index, or null.
CBackground* Background_Get(int index);

// The background's name, or "<undefined>" when there is no background of that index.
const char* Background_GetName(int index);
// The lowest index holding a background named exactly name (case-sensitive), or -1.
int Background_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Background_SetName(int index, const char* name);
int Background_Count();
// Index in range and the slot holds a background.
bool Background_Exists(int index);
void Background_ClearNames();

// Takes background (made with new) into the next free index, named name
// (borrowed); the index.
int Background_Store(CBackground* background, const char* name);

// Empties the background table before the game data's chunks are read.
void Background_Init();
// Once the device exists: every background's texture (InitTexture).
void Background_InitTextures();
// The "BGND" chunk loader: records and names. False, with the damage reported
// and the table left empty, for a damaged chunk.
bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Shutdown: every record and name.
void Background_Free();
