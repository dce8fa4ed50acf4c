// The background table: backgrounds by index with a parallel array of names.
#pragma once

#include <cstddef>
#include <cstdint>

class CBitmap32;
class IBitmap;
struct TexturePageEntry;

// One background image: drawn from its texture-page entry when it has one,
// else from its texture. Owns its bitmap and texture, never the entry.
struct CBackground {
    int32_t width = 0, height = 0;
    bool transparent = false;
    bool smooth = false;
    bool preload = false;
    int32_t texture = -1;               // -1 none
    CBitmap32* bitmap = nullptr;        // runtime backgrounds' own image, or null
    TexturePageEntry* entry = nullptr;  // the game data's (shared), or null

    ~CBackground();

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    bool GetTransparent() const { return transparent; }
    bool GetSmooth() const { return smooth; }
    bool GetPreload() const { return preload; }

    // The texture made again from the bitmap (none without one), preloaded when set.
    void InitTexture();
    void ReleaseTexture();
    // Empty: no size, flags, bitmap, texture or entry.
    void Clear();
    // A copy of source, sharing its game-data entry; the bitmap is copied.
    void Assign(const CBackground* source);
    // Reads the entry's pixels back from its page into an own bitmap and drops
    // the entry; false when there is a bitmap already, no entry or no pixels.
    bool MakeLocalBitmap();
    // Images beyond the largest texture give way to opaque blue of the clamped size.
    void CreateFromBitmap(IBitmap* image, bool removeback, bool smooth, bool preload, bool keepAlpha);
    // Sizes are clamped to 1..the largest texture side.
    void CreateColour(int width, int height, uint32_t colour, bool preload);
    void CreateGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind, bool preload);
    // Alpha := min(alpha, grey of other's pixel) over the area both cover; both
    // need their own bitmaps, else a trace line and no change.
    void SetAlphaFrom(const CBackground* other);
    // The image of a file (save area first, then the program folder) or of
    // encoded bytes, by their first bytes. False, with the background as it was,
    // when there is nothing to read or it cannot be decoded.
    bool LoadFromFile(const char* path, bool removeback, bool smooth, bool preload, bool keepAlpha);
    bool DecodeImage(const char* name, const void* data, size_t size, bool removeback, bool smooth, bool preload,
                     bool keepAlpha);
    bool LoadPNG(const void* data, size_t size, bool removeback, bool smooth, bool preload, bool keepAlpha);
    bool LoadJPEG(const void* data, size_t size, bool removeback, bool smooth, bool preload, bool keepAlpha);
    bool LoadGIF(const void* data, size_t size, bool removeback, bool smooth, bool preload, bool keepAlpha);
    bool BuildFromPixels(const uint32_t* pixels, int width, int height, bool removeback, bool smooth, bool preload,
                         bool keepAlpha);

    // The entry's handle when there is one, else the texture (-1 none).
    int64_t GetTexture() const;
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

// Table changes. Run-time backgrounds are appended, named "__newbackground<index>".
// A new empty background; its index.
int Background_CreateEmpty();
// A new background from an image file (PNG, JPEG or GIF); -1, with its slot
// given back, when the file is missing or cannot be decoded. A URL ("http://",
// "https://") answers the new index at once and fills it when the image arrives.
int Background_Add(const char* name, bool removeback, bool smooth, bool preload);
// The background of index rebuilt from an image file; false, with it kept as
// it was, when the index is out of range or the file missing or undecodable. A
// URL answers false at once and replaces the image when it arrives.
bool Background_Replace(int index, const char* name, bool removeback, bool smooth, bool preload);
// The same keeping the file's own alpha; no URLs.
int Background_AddAlpha(const char* name, bool preload);
bool Background_ReplaceAlpha(int index, const char* name, bool preload);
// Deletes the background and its name; false when out of range or empty.
bool Background_Delete(int index);
// A copy in a new slot that owns its pixels (read back from the page for a
// game-data background); -1 when the index holds no background.
int Background_Duplicate(int index);
// dest becomes a copy of source (sharing a game-data entry); false unless both
// are in range and source holds a background.
bool Background_Assign(int dest, int source);

// What an image request by URL fills in when it completes.
struct BackgroundRequest {
    int index;
    int options;  // 1 removeback, 2 smooth, 4 preload
};

struct HTTP_REQ_CONTEXT;
// The request's completion: the result map {"filename", "id", "http_status",
// "status"}, the image decoded into the background when it came with status
// 200; fires the image-loaded event (60) whatever the outcome.
int Background_ImageLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
// Deletes the request's BackgroundRequest.
void Background_FreeRequestData(HTTP_REQ_CONTEXT* context);

// Empties the background table before the game data's chunks are read.
void Background_Init();
// Textures of every background with an own bitmap, once the graphics device exists.
void Background_InitTextures();
// The "BGND" chunk loader: records and names. False, with the damage reported
// and the table left empty, for a damaged chunk.
bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Shutdown: every record and name.
void Background_Free();
