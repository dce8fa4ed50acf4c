// One sprite resource: its frames (texture-page entries of the game data, or
// bitmaps of its own), origin, bounding box, culling radius and collision
// masks, and the precise collision tests the instance code calls once two
// bounding boxes overlap.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "System/D3D9/D3D9.h"

struct BoundingBox;  // Files/Object/Object_Instance.h: {left, top, right, bottom}, inclusive
class CSkeletonSprite;

enum BBoxMode : int32_t { BBOX_AUTOMATIC = 0, BBOX_FULL_IMAGE = 1, BBOX_MANUAL = 2 };
enum SpriteKind : int32_t { SPRITE_BITMAP = 0, SPRITE_VECTOR = 1, SPRITE_SKELETON = 2 };
// Shapes of sprite_collision_mask.
enum MaskShape : int32_t { MASK_PRECISE = 0, MASK_RECTANGLE = 1, MASK_ELLIPSE = 2, MASK_DIAMOND = 3 };

// One byte per pixel, row-major: data[y * width + x] is 1 for a solid pixel.
struct CollisionMask {
    int32_t byteCount;  // width * height
    uint8_t* data;      // managed block of byteCount bytes
};

// The frame count a skeleton sprite reports: every frame-index wrap leaves it as it is.
constexpr int32_t SPRITE_SKELETON_FRAMES = 2147483647;

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Releases what the sprite owns and restores the defaults.
    void Clear();
    // Fills the sprite from a sprite record at container offset record of the
    // chunk r serves. False (reported by the reader) for a damaged record; the
    // sprite is then cleared.
    bool LoadFromChunk(const class IFFReader& r, uint32_t record);

    // Frames made at run time (each builder ends with textures, owned entries,
    // the box and the masks). keepAlpha: the image's own alpha stays; else
    // removeback clears the bottom-left pixel's colour and smooth softens edges.
    // The image file of name, read from the save area, else the program folder;
    // it is decoded as PNG whatever its extension. False when missing or undecodable.
    bool LoadFromFile(const char* name, int frames, bool precise, bool removeback, bool smooth, bool preload,
                      int xorig, int yorig, bool keepAlpha);
    bool LoadPNG(const void* bytes, size_t size, int frames, bool precise, bool removeback, bool smooth, int xorig,
                 int yorig, bool keepAlpha);
    bool LoadJPEG(const void* bytes, size_t size, int frames, bool precise, bool removeback, bool smooth, int xorig,
                  int yorig, bool keepAlpha);
    bool LoadGIF(const void* bytes, size_t size, int frames, bool precise, bool removeback, bool smooth, int xorig,
                 int yorig, bool keepAlpha);
    // The image cut into frames side by side (leftover columns on the right are
    // dropped). False when the frames would be 0 pixels wide.
    bool BuildFromPixels(const uint32_t* pixels, int width, int height, int frames, bool precise, bool removeback,
                         bool smooth, int xorig, int yorig, bool keepAlpha);
    bool LoadStrip(IBitmapLoader* loader, bool removeback, bool smooth, int frames, bool keepAlpha);
    // One frame from a grab of the screen or a surface.
    void CreateFromBitmap(IBitmap* image, bool precise, bool removeback, bool smooth, bool preload, int xorig,
                          int yorig, bool keepAlpha);
    // Appends source's frames, rescaled to this sprite's size (a sprite without
    // frames takes source's size). Both need bitmaps of their own: a run-time
    // error otherwise.
    void Merge(const CSprite* source);
    // Each frame's alpha becomes at most the grey of source's frame (wrapped by
    // its count), over the area both have.
    void SetAlphaFromSprite(const CSprite* source);
    // Appends the image as a frame, rescaled to the sprite's size by nearest neighbour.
    void AddFrameFromBitmap(IBitmap* image, bool removeback, bool smooth, bool keepAlpha);
    // Becomes a copy of source (bitmap sprites only): its bitmaps copied, or its
    // game-data entries shared.
    void Assign(const CSprite* source);
    // Reads every frame back from its texture page into a bitmap of its own
    // (bounding size, the page's rectangle at the target offset, transparent
    // around it). False for a vector or skeleton sprite or a page that cannot
    // be read, keeping the frames read so far.
    bool MakeLocalBitmaps();
    // A new TBitmap copy of the frame in red, green, blue, alpha byte order; null
    // unless the frame is in range (no wrapping) and the sprite has bitmaps.
    TBitmap* GetFrameBitmap(int frame) const;
    // A new managed box {left, top, right, bottom} of the frame's pixels (see .cpp).
    BitmapBounds* GetFrameBounds(int frame) const;

    // Textures are the renderer's: without it these keep the data only (see .cpp).
    void CreateTextures();
    void ReleaseTextures();
    void InitLocalTPE();
    // Frees the owned entries (their handles answer null from then on).
    void FreeOwnEntries();
    // The frame's game-data entry (its handle) or its texture id; -1 for a vector
    // sprite or no frames.
    intptr_t GetFrameTexture(int frame) const;

    // Drawing (Sprite_Draw.cpp; SpriteDraw and SpriteDrawSimple are there too).
    // Angles in degrees, engine colours, alpha 0..1.
    void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xScale,
                  float yScale, uint32_t colour, float alpha);
    void DrawGeneral(int frame, float left, float top, float width, float height, float x, float y, float xScale,
                     float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawStretched(int frame, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawTiled(int frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                   float top, float width, float height, uint32_t colour, float alpha);

    // Vector sprites (Sprite_Vector.cpp, Sprite_VectorDraw.cpp). LoadVector reads
    // size bytes of vector data (false, the sprite without vector data, when
    // they do not hold together); LoadVectorFile a ".zrs" file of the save area,
    // else the program folder, and makes the sprite a vector sprite. The file
    // the bytes came from, when any, names the sprite in refusals.
    bool LoadVector(const uint8_t* data, size_t size, int xorig, int yorig, const char* file = nullptr);
    bool LoadVectorFile(const char* name, int xorig, int yorig);
    void LoadVectorMasks(const uint8_t* const* runs, const uint32_t* lengths, int count, const char* file = nullptr);
    void FreeVectorData();
    void DrawVector(int frame, float xorig, float yorig, float x, float y, float xScale, float yScale, float angle,
                    uint32_t colour, float alpha);
    // One placed object; the number of triangles written.
    int DrawVectorObject(const void* object, const D3DMATRIX& matrix, const D3DMATRIX& textureBase,
                         uint32_t drawColour, bool antiAlias);
    void DrawVectorTiled(int frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                         float top, float width, float height, uint32_t colour, float alpha);

    // Bounding box and masks.
    void ComputeCullRadius();
    void ComputeBoundingBox();
    void SetBBoxMode(int mode);
    void SetManualBBox(const BoundingBox& box);
    void SetPrecise(bool flag);
    void CreateMask();
    void CollisionMask(bool separate, int mode, const BoundingBox& box, int kind, uint32_t tolerance);
    void FreeMasks();

    // The mask serving frame (wrapped by the mask count), or null without masks.
    const ::CollisionMask* MaskForFrame(int frame) const;
    // Whether game-data entries are in use (entries present, not owned).
    bool UsesGameDataEntries() const { return entries != nullptr && !ownsEntries; }

    // Collision tests: positions in room pixels; frame is the image index; the
    // scales and angle (degrees) are the instance's; bbox the instance's box.
    bool PreciseCollision(int frame1, const BoundingBox& bbox1, int x1, int y1, float xscale1, float yscale1,
                          float angle1, const CSprite* sprite2, int frame2, const BoundingBox& bbox2, int x2, int y2,
                          float xscale2, float yscale2, float angle2) const;
    bool CollisionPoint(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale, float angle,
                        int px, int py) const;
    bool CollisionRectangle(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale, float angle,
                            const BoundingBox& rect) const;
    bool CollisionEllipse(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale, float angle,
                          const BoundingBox& rect) const;
    bool CollisionLine(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale, float angle,
                       int x1, int y1, int x2, int y2) const;

    // Fields, in the record's order.
    int32_t bboxMode;
    int32_t bboxLeft, bboxTop, bboxRight, bboxBottom;
    int32_t frameCount;
    int32_t width, height;
    int32_t xOrigin, yOrigin;
    int32_t cullRadius;
    bool precise;
    bool masksPresent;
    bool transparent;
    bool smooth;
    bool preload;
    bool ownsEntries;
    int32_t ownEntryCount;
    int32_t maskCount;
    ::CollisionMask* masks;        // managed array of maskCount
    int32_t bitmapCount;
    CBitmap32** bitmaps;           // managed array of bitmapCount
    int32_t textureCount;
    int32_t* textures;             // managed array of textureCount, -1 for none
    TexturePageEntry** entries;    // managed array of frameCount; the pointees are the game data's unless owned
    CSkeletonSprite* skeleton;
    const char* name;              // the sprite table's string (not owned)
    int32_t index;
    int32_t kind;                  // SpriteKind
    bool fromGameData;
    void* vectorItems;
    int32_t vectorItemCount;
    void* vectorTimeline;
    // The body of a vector or skeleton record in the game data, kept for the
    // vector and skeleton builders: container bytes from the body start to the
    // chunk end (null for other sprites).
    const uint8_t* kindData;
    uint32_t kindDataSize;

private:
    bool AllocMasks(int32_t count);
    void MakeFrameMask(const ::CollisionMask* base, ::CollisionMask* mask, const CBitmap32* bitmap, int kind,
                       uint32_t tolerance) const;
};

// Table lookups (Files/Sprite/Sprite_Main.h has the rest of the table).
// The table itself is Sprite_Main's; it is seen here so that the lookups,
// made several times for every instance a frame, cost no call.
namespace SpriteTable {
extern int32_t count;
extern CSprite** sprites;  // managed, count entries (null: empty slot)
}  // namespace SpriteTable
int Sprite_Count();
// Index in range and the slot holds a sprite.
inline bool Sprite_Exists(int index) {
    return index >= 0 && index < SpriteTable::count && SpriteTable::sprites[index] != nullptr;
}
// The slot's sprite; null when out of range or empty.
inline CSprite* Sprite_Get(int index) {
    return index >= 0 && index < SpriteTable::count ? SpriteTable::sprites[index] : nullptr;
}
// The same as Sprite_Get, for the instance code.
inline CSprite* Sprite_Data(int index) { return Sprite_Get(index); }
