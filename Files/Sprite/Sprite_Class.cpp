/*
 * Carries a sprite from loading through to collision tests. Its frames come either from
 * texture-page entries inside the loaded game data or from its own bitmaps, for which
 * CreateTextures makes textures and InitLocalTPE then builds entries naming them. Clear returns
 * the sprite to its empty state and starts each load, so settings are stored after it.
 * ComputeBoundingBox and CreateMask derive the box and the masks from bitmaps, while LoadFromChunk
 * reads them from the data. The collision tests take a mask from MaskForFrame, map room pixels
 * onto it and look for set bytes; without a mask the frame counts as solid.
 */
#include "Files/Sprite/Sprite_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_Reader.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// Pi rounded to a float, keeping the angle conversions in float arithmetic.
constexpr float kPi = 3.1415927410125732f;

// The largest frame-pixel count a mask may have (its byte count is 32-bit).
constexpr uint64_t kMaxMaskBytes = 0x7FFFFFFF;

// Rounds up, so that a circle of this radius reaches the corner: (10, 10) is 14.14 away and gives
// 15.
int32_t CornerDistance(int64_t dx, int64_t dy) {
    // Exact in double for any real sprite size; no overflow for absurd ones.
    float sx = static_cast<float>(static_cast<double>(dx) * static_cast<double>(dx));
    float sy = static_cast<float>(static_cast<double>(dy) * static_cast<double>(dy));
    float sum = sx + sy;
    float root = std::sqrt(sum);
    return Convert_TruncToInt32(std::ceil(root));
}

// The mask index serving frame: frame modulo count, negative results wrapped.
inline int WrapFrame(int frame, int count) {
    // The remainder keeps the sign of frame: -1 % 4 is -1, which becomes 3. The callers make sure
    // that count is above 0.
    int m = frame % count;
    return m < 0 ? m + count : m;
}

// Whether the mask has a set byte at (mx, my) of a width x height frame; a
// point off the frame is never solid.
inline bool Solid(const CollisionMask* mask, int32_t width, int32_t height, int mx, int my) {
    // Without the test of mx against width, a point just right of the frame would read the first
    // pixel of the next row.
    if (mx < 0 || my < 0 || mx >= width || my >= height) return false;
    int64_t at = static_cast<int64_t>(my) * width + mx;
    // The index is 64-bit, and a mask shorter than the frame counts as empty past its end.
    return at < mask->byteCount && mask->data[at] != 0;
}
// Takes only the value 1 as solid, where Solid takes any value but 0. The masks filled in this
// file hold just 0 and 1, so both agree on them.
inline bool SolidOne(const CollisionMask* mask, int32_t width, int32_t height, int mx, int my) {
    if (mx < 0 || my < 0 || mx >= width || my >= height) return false;
    int64_t at = static_cast<int64_t>(my) * width + mx;
    return at < mask->byteCount && mask->data[at] == 1;
}

// Room pixel to mask coordinates of a rotated, scaled instance.
struct Rotation {
    float s, c, xs, ys, xo, yo;
    Rotation(float xscale, float yscale, float angle, int32_t xorig, int32_t yorig) {
        // The angle is negated because Map goes backwards, from the room to the unturned frame. At
        // 90 degrees s is -1 and c about 0, so a room point 10 above the origin maps to the frame
        // point 10 to its right.
        float theta = -angle * kPi / 180.0f;
        s = std::sin(theta);
        c = std::cos(theta);
        xs = xscale;
        ys = yscale;
        xo = static_cast<float>(xorig);
        yo = static_cast<float>(yorig);
    }
    // Undoes the drawing steps in reverse: turn back, divide by the scale, then add the origin.
    // Floor sends -0.5 to -1, which is off the frame, where a plain cast would give column 0.
    void Map(float dx, float dy, int* mx, int* my) const {
        *mx = static_cast<int>(std::floor((dx * c + dy * s) / xs + xo));
        *my = static_cast<int>(std::floor((dy * c - dx * s) / ys + yo));
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle

CSprite::CSprite()
    : bboxMode(BBOX_AUTOMATIC), bboxLeft(0), bboxTop(0), bboxRight(0), bboxBottom(0), frameCount(0), width(1),
      height(1), xOrigin(0), yOrigin(0), cullRadius(0), precise(true), masksPresent(false), transparent(true),
      smooth(false), preload(true), ownsEntries(false), ownEntryCount(0), maskCount(0), masks(nullptr),
      bitmapCount(0), bitmaps(nullptr), textureCount(0), textures(nullptr), entries(nullptr), skeleton(nullptr),
      name(nullptr), index(0), kind(SPRITE_BITMAP), fromGameData(false), vectorItems(nullptr), vectorItemCount(0),
      vectorTimeline(nullptr), kindData(nullptr), kindDataSize(0) {}

CSprite::~CSprite() { Clear(); }

// Frees what the sprite owns and puts back the constructor's defaults, name and index included. A
// caller that wants to keep those two must save them first.
void CSprite::Clear() {
    FreeVectorData();
    if (skeleton) {
        // The room's instances posing this data let go of it first; each makes
        // a new skeleton animation from whatever the sprite holds next.
        InstanceIdHashIterator it{0, nullptr};
        while (CObjectInstance* i = InstanceIdHash_Next(&it))
            if (i->skeleton && i->skeleton->data == skeleton->data) {
                delete i->skeleton;
                i->skeleton = nullptr;
            }
        delete skeleton;
        skeleton = nullptr;
    }
    // Must run while entries and ownEntryCount are still set, as FreeOwnEntries walks them.
    // Entries inside the game data are skipped; for those only the pointer array is freed below.
    if (ownsEntries && entries) FreeOwnEntries();
    ownsEntries = false;
    ownEntryCount = 0;
    MemMgr_Free(entries);
    entries = nullptr;
    for (int32_t i = 0; i < bitmapCount; ++i) delete bitmaps[i];
    MemMgr_Free(bitmaps);
    bitmaps = nullptr;
    bitmapCount = 0;
    // The texture ids are given back before the array that holds them is freed.
    ReleaseTextures();
    MemMgr_Free(textures);
    textures = nullptr;
    textureCount = 0;
    FreeMasks();

    bboxMode = BBOX_AUTOMATIC;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    frameCount = 0;
    width = height = 1;
    xOrigin = yOrigin = 0;
    precise = true;
    transparent = true;
    smooth = false;
    preload = true;
    name = nullptr;
    index = 0;
    kind = SPRITE_BITMAP;
    fromGameData = false;
    // This points into the loaded game data and is not owned, so it is dropped without being
    // freed.
    kindData = nullptr;
    kindDataSize = 0;
}

// Reads one sprite record: 15 words of settings, then either the frame entries, the mask count and
// the packed masks, or, after a frame count of -1, the body of another kind of sprite. Every
// failure after the settings clears the sprite again, so no half-read state is left.
bool CSprite::LoadFromChunk(const IFFReader& r, uint32_t record) {
    Clear();
    uint8_t* head;
    if (!r.ChunkRange(record, 60, &head)) return false;
    int32_t w[15];
    for (int i = 0; i < 15; ++i) w[i] = static_cast<int32_t>(IFFReader::Load32(head + 4 * i));
    width = w[1];
    height = w[2];
    // The record stores the box as left, right, bottom, top, which is not the order of the fields
    // elsewhere.
    bboxLeft = w[3];
    bboxRight = w[4];
    bboxBottom = w[5];
    bboxTop = w[6];
    transparent = w[7] != 0;
    smooth = w[8] != 0;
    preload = w[9] != 0;
    bboxMode = w[10];
    precise = w[11] != 0;
    xOrigin = w[12];
    yOrigin = w[13];
    int32_t frames = w[14];

    if (frames < -1) {
        r.Fail(static_cast<uint64_t>(record) + 56, "negative frame count");
        Clear();
        return false;
    }
    // A count of -1 marks a sprite that is not made of bitmaps. Its kind is the word at offset 64
    // and its body begins at 72.
    if (frames == -1) {
        int32_t spriteKind;
        if (!r.ChunkRange(static_cast<uint64_t>(record) + 60, 12, &head)) {
            Clear();
            return false;
        }
        spriteKind = static_cast<int32_t>(IFFReader::Load32(head + 4));
        frameCount = 0;
        ComputeCullRadius();
        // The body is kept for the vector and skeleton builders, which read it
        // from offset 72 (inside the chunk, checked by them).
        uint64_t body = static_cast<uint64_t>(record) + 72;
        kindData = r.Base() + body;
        // The 12 bytes from offset 60 were checked above, so body is not past the end of the chunk
        // and the difference cannot wrap.
        kindDataSize = static_cast<uint32_t>(r.ChunkEnd() - body);
        if (spriteKind == SPRITE_VECTOR) {
            kind = SPRITE_VECTOR;
            fromGameData = true;
            LoadVector(kindData, kindDataSize, xOrigin, yOrigin);  // a bad body draws nothing
        } else if (spriteKind == SPRITE_SKELETON) {
            kind = SPRITE_SKELETON;
            frameCount = SPRITE_SKELETON_FRAMES;
            // A body that does not read leaves the sprite without skeleton data.
            skeleton = new CSkeletonSprite();
            skeleton->CreateFromBody(kindData, kindDataSize);
        } else {
            // Not a supported form: an empty bitmap sprite (draws nothing, never collides).
            kindData = nullptr;
            kindDataSize = 0;
        }
        // True also for a body that could not be used, so that one such sprite does not count as a
        // failed record.
        return true;
    }

    kind = SPRITE_BITMAP;
    uint64_t at = static_cast<uint64_t>(record) + 60;
    uint8_t* words;
    // One check covers the entry offsets and the mask count after them: 3 frames need 3 * 4 + 4 =
    // 16 bytes.
    if (!r.ChunkRange(at, static_cast<uint64_t>(frames) * 4 + 4, &words, static_cast<uint64_t>(record) + 56)) {
        Clear();
        return false;
    }
    if (frames > 0) {
        entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(static_cast<size_t>(frames) * sizeof *entries));
        frameCount = frames;
        for (int32_t k = 0; k < frames; ++k) {
            uint32_t offset = IFFReader::Load32(words + 4 * static_cast<size_t>(k));
            // Offset 0 stands for a frame without an entry.
            if (offset == 0) continue;
            uint8_t* entry;
            if ((offset & 1) != 0) {
                r.Fail(at + 4 * static_cast<uint64_t>(k), "texture-page entry not on a 16-bit boundary");
                Clear();
                return false;
            }
            if (!r.Range(offset, sizeof(TexturePageEntry), &entry, at + 4 * static_cast<uint64_t>(k))) {
                Clear();
                return false;
            }
            // The entry is used in place and not copied, so the game data has to stay loaded as
            // long as the sprite uses it. ownsEntries is still false from Clear, which keeps these
            // pointers from being freed.
            entries[k] = reinterpret_cast<TexturePageEntry*>(entry);
        }
    }
    at += static_cast<uint64_t>(frames) * 4;
    int32_t count = static_cast<int32_t>(IFFReader::Load32(words + static_cast<size_t>(frames) * 4));
    at += 4;
    if (count > 0) {
        // One mask serves all frames, since MaskForFrame wraps the frame number by the mask count.
        if (count != 1 && count != frames) {
            r.Fail(at - 4, "mask count is neither 1 nor the frame count");
            Clear();
            return false;
        }
        if (width < 0 || height < 0) {
            r.Fail(static_cast<uint64_t>(record) + (width < 0 ? 4 : 8), "negative size of a sprite with masks");
            Clear();
            return false;
        }
        // Each row is padded to whole bytes: a width of 10 takes 2 bytes a row, and with a height
        // of 5 a mask takes 10.
        uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
        uint64_t packed = rowBytes * static_cast<uint64_t>(height);
        uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        uint8_t* bits = nullptr;
        bool ok;
        // Dividing the chunk length avoids a product of count and packed that could overflow
        // before it is compared. The pixel limit also ensures that the 32-bit product in
        // AllocMasks fits.
        if (pixels > kMaxMaskBytes || (packed != 0 && static_cast<uint64_t>(count) > r.ChunkLength() / packed))
            ok = r.Fail(at - 4, "masks run past the end of the chunk");
        else
            ok = r.ChunkRange(at, packed * static_cast<uint64_t>(count), &bits, at - 4);
        if (!ok) {
            Clear();
            return false;
        }
        AllocMasks(count);
        for (int32_t m = 0; m < count; ++m) {
            uint8_t* out = masks[m].data;
            const uint8_t* in = bits + packed * static_cast<uint64_t>(m);
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* row = in + rowBytes * static_cast<uint64_t>(y);
                // Unpacks one bit per pixel into one byte, the leftmost pixel being the top bit.
                // Pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
                for (int32_t x = 0; x < width; ++x) *out++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
            }
        }
        masksPresent = true;
    }
    ComputeCullRadius();
    return true;
}

// ---------------------------------------------------------------------------
// Textures

void CSprite::CreateTextures() {
    // The old ids are given back first, as the loop below overwrites them.
    ReleaseTextures();
    if (UsesGameDataEntries()) return;
    // The array is replaced only when it is too short; with fewer frames than before the old one
    // is reused. Every used slot is written in the loop, so raw memory is enough.
    if (textureCount < frameCount) {
        MemMgr_Free(textures);
        textures = frameCount > 0 ? static_cast<int32_t*>(MemMgr_AllocRaw(static_cast<size_t>(frameCount) * 4))
                                  : nullptr;
    }
    textureCount = frameCount;
    for (int32_t i = 0; i < textureCount; ++i) {
        textures[i] = GR_Texture_CreateFromBitmap(i < bitmapCount ? bitmaps[i] : nullptr);
        // A negative id means that the frame has no texture.
        if (preload && textures[i] >= 0) GR_Texture_Preload(textures[i]);
    }
}

void CSprite::ReleaseTextures() {
    for (int32_t i = 0; i < textureCount; ++i) {
        if (textures[i] >= 0) GR_Texture_Free(textures[i]);
        // Set to -1 so that a second call does not free the same texture again. The array and its
        // count stay for CreateTextures to reuse.
        textures[i] = -1;
    }
}

// Frees the entries but not the array, and leaves the pointers behind; the callers free the array
// and reset the counts right after.
void CSprite::FreeOwnEntries() {
    for (int32_t i = 0; i < ownEntryCount; ++i) {
        // The graphics layer is told before the memory goes, while the pointer is still valid.
        GR_Texture_ForgetEntry(entries[i]);
        MemMgr_Free(entries[i]);
    }
}

// Builds one entry per bitmap, each showing its whole texture without trimming: source, target and
// bounding sizes are all the bitmap's. CreateTextures must have run first, as the ids are copied
// here and do not follow later changes.
void CSprite::InitLocalTPE() {
    if (UsesGameDataEntries()) return;
    if (ownsEntries && entries) FreeOwnEntries();
    MemMgr_Free(entries);
    entries = nullptr;
    ownsEntries = false;
    ownEntryCount = 0;
    if (bitmapCount <= 0) return;
    entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(static_cast<size_t>(bitmapCount) * sizeof *entries));
    for (int32_t i = 0; i < bitmapCount; ++i) {
        TexturePageEntry* e = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
        int16_t w = bitmaps[i] ? static_cast<int16_t>(bitmaps[i]->GetWidth()) : 0;
        int16_t h = bitmaps[i] ? static_cast<int16_t>(bitmaps[i]->GetHeight()) : 0;
        e->sourceWidth = e->targetWidth = e->boundingWidth = w;
        e->sourceHeight = e->targetHeight = e->boundingHeight = h;
        e->texture = static_cast<int16_t>(i < textureCount ? textures[i] : -1);
        entries[i] = e;
    }
    // Marks the entries as the sprite's own, so that Clear and the next rebuild free them one by
    // one.
    ownsEntries = true;
    ownEntryCount = bitmapCount;
}

// Gives the handle of the entry for frames in the game data, else the texture id, and -1 when
// there is none. The frame wraps: 5 of 4 frames is frame 1, and -1 is frame 3.
intptr_t CSprite::GetFrameTexture(int frame) const {
    if (kind == SPRITE_VECTOR || frameCount <= 0) return -1;
    int f = WrapFrame(frame, frameCount);
    if (UsesGameDataEntries()) return static_cast<intptr_t>(GR_Texture_EntryHandle(entries[f]));
    return f < textureCount ? textures[f] : -1;
}

// ---------------------------------------------------------------------------
// Bounding box

void CSprite::ComputeCullRadius() {
    // The radius of the circle round the origin that holds the unscaled frame at every angle,
    // which is the distance to the farthest corner. A 32 x 16 frame with its origin at (0, 0)
    // gives the square root of 1280, rounded up to 36.
    int32_t a = CornerDistance(xOrigin, yOrigin);
    // Widened to 64 bits so that extreme origins from the data cannot overflow the subtraction.
    int64_t right = static_cast<int64_t>(width) - xOrigin, below = static_cast<int64_t>(height) - yOrigin;
    int32_t b = CornerDistance(right, yOrigin);
    int32_t c = CornerDistance(xOrigin, below);
    int32_t d = CornerDistance(right, below);
    int32_t m = a;
    if (b > m) m = b;
    if (c > m) m = c;
    if (d > m) m = d;
    cullRadius = m;
}

void CSprite::ComputeBoundingBox() {
    // Done in every mode, manual included, because the radius depends on the size and the origin
    // and not on the box.
    ComputeCullRadius();
    if (bboxMode == BBOX_MANUAL) return;
    bool set = false;
    // A sprite that is not transparent fills its frame. The edges are inclusive, so a width of 32
    // gives a right edge of 31.
    if (!transparent || bboxMode == BBOX_FULL_IMAGE) {
        bboxLeft = 0;
        bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
        set = true;
    }
    // Without frames the box is zero whatever was chosen above.
    if (frameCount == 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        set = true;
    }
    // The vector timeline's bounds belong to the vector builder; a vector sprite
    // keeps the box above until it has one.
    if (kind == SPRITE_VECTOR || set) return;
    // A sprite drawing from the game data's entries has no bitmaps to measure:
    // it keeps the box it was loaded with.
    if (bitmapCount <= 0) return;
    // The edges start at opposite ends so that the first opaque frame replaces them, and each
    // further frame can only widen the box. When no frame has an opaque pixel they stay as set
    // here.
    int l = width - 1, t = height - 1, rr = 0, b = 0;
    int n = frameCount < bitmapCount ? frameCount : bitmapCount;
    for (int i = 0; i < n; ++i) {
        if (!bitmaps[i]) continue;
        BitmapBounds* box = bitmaps[i]->GetOpaqueBounds();
        // A frame without opaque pixels answers left > right and widens nothing.
        if (box->left <= box->right) {
            if (box->left < l) l = box->left;
            if (box->top < t) t = box->top;
            if (box->right > rr) rr = box->right;
            if (box->bottom > b) b = box->bottom;
        }
        MemMgr_Free(box);
    }
    bboxLeft = l;
    bboxTop = t;
    bboxRight = rr;
    bboxBottom = b;
}

void CSprite::SetBBoxMode(int mode) {
    // The cast turns negative modes into large values, so one comparison rejects both sides of the
    // range 0 to 2.
    if (static_cast<unsigned>(mode) > 2u || mode == bboxMode) return;
    bboxMode = mode;
    // Changing to manual keeps the current box, as ComputeBoundingBox leaves a manual box alone;
    // the other modes replace it.
    ComputeBoundingBox();
}

void CSprite::SetManualBBox(const BoundingBox& box) {
    // The box is taken only in manual mode, so SetBBoxMode has to be called first; otherwise the
    // call does nothing.
    if (bboxMode != BBOX_MANUAL) return;
    bboxLeft = box.left;
    bboxTop = box.top;
    bboxRight = box.right;
    bboxBottom = box.bottom;
}

void CSprite::SetPrecise(bool flag) {
    if (flag == precise) return;
    precise = flag;
    // With the flag off, CreateMask only frees the masks, and the tests then treat the whole frame
    // as solid.
    if (kind == SPRITE_BITMAP) CreateMask();
}

// ---------------------------------------------------------------------------
// Masks

void CSprite::FreeMasks() {
    for (int32_t i = 0; i < maskCount; ++i) MemMgr_Free(masks[i].data);
    MemMgr_Free(masks);
    masks = nullptr;
    maskCount = 0;
    masksPresent = false;
}

// Replaces the masks with count new ones of one byte per pixel. The product below is 32-bit, so
// callers check the size against kMaxMaskBytes first. masksPresent stays false, and the caller
// sets it once the masks are filled.
bool CSprite::AllocMasks(int32_t count) {
    FreeMasks();
    if (count <= 0) return false;
    int32_t bytes = width > 0 && height > 0 ? width * height : 0;
    masks = static_cast<::CollisionMask*>(MemMgr_Alloc(static_cast<size_t>(count) * sizeof *masks));
    for (int32_t i = 0; i < count; ++i) {
        masks[i].byteCount = bytes;
        masks[i].data = bytes > 0 ? static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(bytes))) : nullptr;
    }
    maskCount = count;
    return true;
}

void CSprite::CreateMask() {
    // The old masks go before the conditions are tested, so each early return leaves the sprite
    // without masks.
    FreeMasks();
    if (!precise || !transparent || frameCount <= 0 || kind != SPRITE_BITMAP || UsesGameDataEntries()) return;
    if (static_cast<uint64_t>(width > 0 ? width : 0) * static_cast<uint64_t>(height > 0 ? height : 0) >
        kMaxMaskBytes)
        return;
    AllocMasks(frameCount);
    for (int32_t f = 0; f < frameCount; ++f) {
        const CBitmap32* bm = f < bitmapCount ? bitmaps[f] : nullptr;
        if (!bm) continue;
        uint8_t* out = masks[f].data;
        const uint32_t* px = bm->GetPixelBlock();
        // Only the part common to the bitmap and the frame is read. The two have separate row
        // lengths, the sprite's width for the mask and the bitmap's own for the pixels.
        int w = bm->GetWidth() < width ? bm->GetWidth() : width;
        int h = bm->GetHeight() < height ? bm->GetHeight() : height;
        // Above 0x00FFFFFF means that the alpha byte is not 0: 0x01000000 is solid, while
        // 0x00FFFFFF, white with no alpha, is not.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out[static_cast<size_t>(y) * width + x] = px[static_cast<size_t>(y) * bm->GetWidth() + x] > 0x00FFFFFFu;
    }
    masksPresent = true;
}

// Fills one mask from the pixels or from a shape inside the bounding box, then adds the set bytes
// of base when one is given. The box fields must be up to date before the call.
void CSprite::MakeFrameMask(const ::CollisionMask* base, ::CollisionMask* mask, const CBitmap32* bitmap, int shape,
                            uint32_t tolerance) const {
    uint8_t* out = mask->data;
    if (!out) return;
    if (shape == MASK_PRECISE) {
        std::memset(out, 0, static_cast<size_t>(mask->byteCount));
        if (bitmap) {
            const uint32_t* px = bitmap->GetPixelBlock();
            int w = bitmap->GetWidth() < width ? bitmap->GetWidth() : width;
            int h = bitmap->GetHeight() < height ? bitmap->GetHeight() : height;
            // The tolerance is compared with alpha still in the top byte, so it has to be given
            // shifted: 0x80000000 makes alpha 0x81 and above solid.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    out[static_cast<size_t>(y) * width + x] =
                        (px[static_cast<size_t>(y) * bitmap->GetWidth() + x] & 0xFF000000u) > tolerance;
        }
    } else {
        std::memset(out, 0, static_cast<size_t>(mask->byteCount));
        // The box clipped to the frame.
        int l = bboxLeft < 0 ? 0 : bboxLeft, t = bboxTop < 0 ? 0 : bboxTop;
        // Clipping keeps the loops below inside the mask, whatever box a caller has set.
        int r = bboxRight >= width ? width - 1 : bboxRight, b = bboxBottom >= height ? height - 1 : bboxBottom;
        if (shape == MASK_RECTANGLE) {
            for (int y = t; y <= b; ++y)
                for (int x = l; x <= r; ++x) out[static_cast<size_t>(y) * width + x] = 1;
        } else if (shape == MASK_ELLIPSE || shape == MASK_DIAMOND) {
            // The centre and radii come from the box before clipping, so a shape reaching over the
            // frame's edge is cut off and not squeezed.
            int cx = (bboxLeft + bboxRight) / 2, cy = (bboxTop + bboxBottom) / 2;
            // The half pixel brings the edge columns into the shape: a box from 0 to 10 has centre
            // 5 and radius 5.5, which puts column 0 at -0.91.
            float rx = static_cast<float>(cx - bboxLeft) + 0.5f;
            float ry = static_cast<float>(cy - bboxTop) + 0.5f;
            if (rx > 0 && ry > 0) {
                for (int y = t; y <= b; ++y) {
                    for (int x = l; x <= r; ++x) {
                        float u = static_cast<float>(x - cx) / rx;
                        float v = static_cast<float>(y - cy) / ry;
                        // In a box from 0 to 10 both ways, pixel (2, 2) has u and v of -0.545. The
                        // ellipse sum is 0.6, inside; the diamond sum is 1.09, outside.
                        bool in = shape == MASK_ELLIPSE ? u * u + v * v < 1.0f : std::fabs(u) + std::fabs(v) < 1.0f;
                        if (in) out[static_cast<size_t>(y) * width + x] = 1;
                    }
                }
            }
        }
    }
    if (base && base->data) {
        // The shorter of the two lengths bounds the loop, so neither mask is read or written past
        // its end.
        int32_t n = base->byteCount < mask->byteCount ? base->byteCount : mask->byteCount;
        for (int32_t i = 0; i < n; ++i)
            if (base->data[i]) out[i] = 1;
    }
}

void CSprite::CollisionMask(bool separate, int mode, const BoundingBox& box, int shape, uint32_t tolerance) {
    if (kind != SPRITE_BITMAP) return;
    FreeMasks();
    if (UsesGameDataEntries()) return;
    if (static_cast<uint64_t>(width > 0 ? width : 0) * static_cast<uint64_t>(height > 0 ? height : 0) >
        kMaxMaskBytes)
        return;
    AllocMasks(frameCount);
    // Modes 0 and 1 take the whole frame and mode 2 the given box, while another value keeps the
    // present box. It is settled before the loop because MakeFrameMask draws its shapes inside it.
    if (mode == 0 || mode == 1) {
        bboxLeft = 0;
        bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
    } else if (mode == 2) {
        bboxLeft = box.left;
        bboxTop = box.top;
        bboxRight = box.right;
        bboxBottom = box.bottom;
    }
    for (int32_t f = 0; f < maskCount; ++f) {
        const CBitmap32* bm = f < bitmapCount ? bitmaps[f] : nullptr;
        // When the masks are not separate, each later frame is given its own shape plus all that
        // is solid in frame 0. Frame 0 must therefore be made first.
        MakeFrameMask(separate || f == 0 ? nullptr : &masks[0], &masks[f], bm, shape, tolerance);
    }
    masksPresent = true;
}

const ::CollisionMask* CSprite::MaskForFrame(int frame) const {
    // Null tells the collision tests that there is no mask to look into, which they take as solid.
    if (!masksPresent || maskCount <= 0) return nullptr;
    return &masks[WrapFrame(frame, maskCount)];
}

// ---------------------------------------------------------------------------
// Collision tests

namespace {

// The top bit of each byte of the word set where the byte is not zero.
inline uint64_t SetBytes(uint64_t w) {
    // Clearing the top bits first keeps every sum within its byte, at most 0x7F + 0x7F = 0xFE. A
    // byte of 0x01 gives 0x80 and is marked, 0x00 gives 0x7F and is not, and the OR with w brings
    // back bytes such as 0x80.
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    return (((w & kLow) + kLow) | w) & ~kLow;
}

// Whether a run of n mask bytes holds a byte set in both (a null run is set
// throughout). Blocks are tested whole, without a branch per byte, as the
// rows of two overlapping masks are mostly tested in full when they miss.
bool RunsMeet(const uint8_t* a, const uint8_t* b, int64_t n) {
    constexpr int64_t kBlock = 32;
    int64_t i = 0;
    if (a && b) {
        for (; i + kBlock <= n; i += kBlock) {
            unsigned any = 0;
            for (int64_t k = 0; k < kBlock; ++k) any |= (a[i + k] != 0) & (b[i + k] != 0);
            if (any) return true;
        }
        // The rows of small sprites are mostly shorter than a block: eight
        // bytes at a time before the last few.
        for (; i + 8 <= n; i += 8) {
            uint64_t wa, wb;
            // Copied with memcpy because a run may start at any address, where reading a 64-bit
            // word directly could be misaligned.
            std::memcpy(&wa, a + i, sizeof wa);
            std::memcpy(&wb, b + i, sizeof wb);
            if (SetBytes(wa) & SetBytes(wb)) return true;
        }
        for (; i < n; ++i)
            if (a[i] != 0 && b[i] != 0) return true;
        return false;
    }
    const uint8_t* one = a ? a : b;
    // With neither mask present both sides are solid throughout, so a run of at least one byte
    // meets.
    if (!one) return n > 0;
    for (; i + kBlock <= n; i += kBlock) {
        unsigned any = 0;
        for (int64_t k = 0; k < kBlock; ++k) any |= one[i + k];
        if (any) return true;
    }
    for (; i < n; ++i)
        if (one[i] != 0) return true;
    return false;
}

// The room columns [*from, *to] cut to those whose frame column (room column
// plus shift) lies inside [0, width).
void CutToFrame(int64_t shift, int32_t width, int64_t* from, int64_t* to) {
    // With shift -100 and width 32 the range is cut to room columns 100 to 131. A range wholly off
    // the frame ends up with from above to, which the caller takes as empty.
    if (*from < -shift) *from = -shift;
    if (*to > width - 1 - shift) *to = width - 1 - shift;
}

// The precise test of two unscaled, unturned frames over the room region
// [left, right] x [top, bottom]: a room pixel (x, y) is frame pixel
// (x + dxN, y + dyN) of frame N, and a null mask is solid over its frame.
// The region is cut to the pixels on both frames first, then each row of it
// is one run of bytes in either mask.
bool PlainMasksMeet(const ::CollisionMask* m1, int32_t w1, int32_t h1, int64_t dx1, int64_t dy1,
                    const ::CollisionMask* m2, int32_t w2, int32_t h2, int64_t dx2, int64_t dy2, int left, int top,
                    int right, int bottom) {
    int64_t x0 = left, x1 = right, y0 = top, y1 = bottom;
    CutToFrame(dx1, w1, &x0, &x1);
    CutToFrame(dx2, w2, &x0, &x1);
    CutToFrame(dy1, h1, &y0, &y1);
    CutToFrame(dy2, h2, &y0, &y1);
    for (int64_t y = y0; y <= y1 && x0 <= x1; ++y) {
        // The index of the row's first byte in each mask. After the cuts above, both lie on their
        // frames and the run stays within one row.
        const int64_t at1 = (y + dy1) * w1 + x0 + dx1, at2 = (y + dy2) * w2 + x0 + dx2;
        int64_t n = x1 - x0 + 1;
        // A mask shorter than its frame holds nothing past its end.
        if (m1 && at1 + n > m1->byteCount) n = m1->byteCount - at1;
        if (m2 && at2 + n > m2->byteCount) n = m2->byteCount - at2;
        if (n <= 0) continue;
        if (RunsMeet(m1 ? m1->data + at1 : nullptr, m2 ? m2->data + at2 : nullptr, n)) return true;
    }
    return false;
}

}  // namespace

// Looks for a room pixel that is solid in both sprites, only where the two room boxes overlap. The
// method has three paths for speed: plain frames as runs of bytes, turned ones with the full
// mapping for each pixel, and scaled ones with each axis mapped alone.
bool CSprite::PreciseCollision(int frame1, const BoundingBox& bbox1, int x1, int y1, float xscale1, float yscale1,
                               float angle1, const CSprite* sprite2, int frame2, const BoundingBox& bbox2, int x2,
                               int y2, float xscale2, float yscale2, float angle2) const {
    ProfileScope section(PROFILE_PRECISE_COLLISION);
    if (!sprite2 || frameCount <= 0 || sprite2->frameCount <= 0) return false;
    const ::CollisionMask* m1 = MaskForFrame(frame1);
    const ::CollisionMask* m2 = sprite2->MaskForFrame(frame2);
    const int32_t w1 = width, h1 = height, w2 = sprite2->width, h2 = sprite2->height;

    // The edges are inclusive, so boxes sharing a single column still overlap in a region one
    // pixel wide.
    int left = bbox1.left > bbox2.left ? bbox1.left : bbox2.left;
    int right = bbox1.right < bbox2.right ? bbox1.right : bbox2.right;
    int top = bbox1.top > bbox2.top ? bbox1.top : bbox2.top;
    int bottom = bbox1.bottom < bbox2.bottom ? bbox1.bottom : bbox2.bottom;
    if (left > right || top > bottom) return false;

    auto hit = [&](int mx1, int my1, int mx2, int my2) {
        // The frame bounds are checked even without a mask, as a null mask is solid only within
        // its frame.
        if (mx1 < 0 || my1 < 0 || mx1 >= w1 || my1 >= h1) return false;
        if (m1 && !Solid(m1, w1, h1, mx1, my1)) return false;
        if (mx2 < 0 || my2 < 0 || mx2 >= w2 || my2 >= h2) return false;
        return !m2 || Solid(m2, w2, h2, mx2, my2);
    };

    float rx1 = 1.0f / xscale1, ry1 = 1.0f / yscale1;
    float rx2 = 1.0f / xscale2, ry2 = 1.0f / yscale2;
    const int xo1 = xOrigin, yo1 = yOrigin, xo2 = sprite2->xOrigin, yo2 = sprite2->yOrigin;

    // With no scaling or turning, each frame is only shifted by whole pixels. An instance at x 100
    // with its origin at 16 has shift -84, so room column 110 is frame column 26.
    if (rx1 == 1.0f && ry1 == 1.0f && rx2 == 1.0f && ry2 == 1.0f && angle1 == 0.0f && angle2 == 0.0f)
        return PlainMasksMeet(m1, w1, h1, int64_t{xo1} - x1, int64_t{yo1} - y1, m2, w2, h2, int64_t{xo2} - x2,
                              int64_t{yo2} - y2, left, top, right, bottom);
    // One turned instance is enough to send both through the full mapping; for an angle of 0 the
    // sine is 0 and the cosine 1.
    if (angle1 != 0.0f || angle2 != 0.0f) {
        float t1 = -angle1 * kPi / 180.0f, t2 = -angle2 * kPi / 180.0f;
        float s1 = std::sin(t1), c1 = std::cos(t1), s2 = std::sin(t2), c2 = std::cos(t2);
        float fxo1 = static_cast<float>(xo1), fyo1 = static_cast<float>(yo1);
        float fxo2 = static_cast<float>(xo2), fyo2 = static_cast<float>(yo2);
        for (int x = left; x <= right; ++x) {
            float dx1 = static_cast<float>(x - x1), dx2 = static_cast<float>(x - x2);
            for (int y = top; y <= bottom; ++y) {
                float dy1 = static_cast<float>(y - y1), dy2 = static_cast<float>(y - y2);
                // The casts cut toward zero, so a position between -1 and 0 counts as column 0.
                // Rotation::Map, used by the point, region and line tests, rounds down to -1
                // instead.
                int mx1 = static_cast<int>((dx1 * c1 + dy1 * s1) * rx1 + fxo1);
                int my1 = static_cast<int>((dy1 * c1 - dx1 * s1) * ry1 + fyo1);
                int mx2 = static_cast<int>((dx2 * c2 + dy2 * s2) * rx2 + fxo2);
                int my2 = static_cast<int>((dy2 * c2 - dx2 * s2) * ry2 + fyo2);
                if (hit(mx1, my1, mx2, my2)) return true;
            }
        }
        return false;
    }
    for (int x = left; x <= right; ++x) {
        // Without turning, the mask column depends only on x, so it is worked out once for the
        // whole inner loop.
        int mx1 = static_cast<int>(static_cast<float>(x - x1) * rx1 + static_cast<float>(xo1));
        int mx2 = static_cast<int>(static_cast<float>(x - x2) * rx2 + static_cast<float>(xo2));
        for (int y = top; y <= bottom; ++y) {
            int my1 = static_cast<int>(static_cast<float>(y - y1) * ry1 + static_cast<float>(yo1));
            int my2 = static_cast<int>(static_cast<float>(y - y2) * ry2 + static_cast<float>(yo2));
            if (hit(mx1, my1, mx2, my2)) return true;
        }
    }
    return false;
}

bool CSprite::CollisionPoint(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale, float angle,
                             int px, int py) const {
    (void)bbox;
    if (frameCount <= 0) return false;
    const ::CollisionMask* mask = MaskForFrame(frame);
    // The box is not looked at here, so without a mask every point hits; whether the point lies in
    // the box is for the caller to test.
    if (!mask) return true;
    float dx = static_cast<float>(px - x), dy = static_cast<float>(py - y);
    int mx, my;
    // Tiny angles are treated as none, which spares the sine and cosine. The result is otherwise
    // mapped as in Rotation::Map.
    if (std::fabs(angle) < 0.0001f) {
        mx = static_cast<int>(std::floor(dx / xscale + static_cast<float>(xOrigin)));
        my = static_cast<int>(std::floor(dy / yscale + static_cast<float>(yOrigin)));
    } else {
        Rotation(xscale, yscale, angle, xOrigin, yOrigin).Map(dx, dy, &mx, &my);
    }
    return Solid(mask, width, height, mx, my);
}

namespace {
// The pixels (i, j) of the region [l, r] x [t, b] (optionally only those inside
// the ellipse of centre (cx, cy) and radii (ex, ey)) against the mask.
bool RegionHits(const CSprite& s, const CollisionMask* mask, int l, int t, int r, int b, int x, int y, float xscale,
                float yscale, float angle, bool ellipse, float cx, float cy, float ex, float ey) {
    // An instance that is not scaled or turned is mapped with integers alone, which is exact and
    // avoids the float work for each pixel.
    bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    Rotation rot(xscale, yscale, angle, s.xOrigin, s.yOrigin);
    for (int i = l; i <= r; ++i) {
        for (int j = t; j <= b; ++j) {
            if (ellipse) {
                float u = (static_cast<float>(i) - cx) / ex;
                float v = (static_cast<float>(j) - cy) / ey;
                // Only pixels whose scaled distance from the centre is at most 1 are looked up in
                // the mask.
                if (u * u + v * v > 1.0f) continue;
            }
            int mx, my;
            if (plain) {
                mx = s.xOrigin + i - x;
                my = s.yOrigin + j - y;
            } else {
                rot.Map(static_cast<float>(i - x), static_cast<float>(j - y), &mx, &my);
            }
            if (SolidOne(mask, s.width, s.height, mx, my)) return true;
        }
    }
    return false;
}
}  // namespace

bool CSprite::CollisionRectangle(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale,
                                 float angle, const BoundingBox& rect) const {
    if (frameCount <= 0) return false;
    const ::CollisionMask* mask = MaskForFrame(frame);
    // Without a mask the answer is a hit before the overlap is worked out, so the caller must have
    // compared the boxes already.
    if (!mask) return true;
    // Cut to the pixels in both the instance's box and the rectangle. When they do not overlap,
    // the loops in RegionHits run zero times and the answer is false.
    int l = bbox.left > rect.left ? bbox.left : rect.left;
    int r = bbox.right < rect.right ? bbox.right : rect.right;
    int t = bbox.top > rect.top ? bbox.top : rect.top;
    int b = bbox.bottom < rect.bottom ? bbox.bottom : rect.bottom;
    return RegionHits(*this, mask, l, t, r, b, x, y, xscale, yscale, angle, false, 0, 0, 0, 0);
}

bool CSprite::CollisionEllipse(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale,
                               float angle, const BoundingBox& rect) const {
    if (frameCount <= 0) return false;
    const ::CollisionMask* mask = MaskForFrame(frame);
    if (!mask) return true;
    // The centre and radii are halved as integers: a rectangle from 10 to 21 has centre 15 and
    // radius 5.
    float cx = static_cast<float>((rect.left + rect.right) / 2);
    float cy = static_cast<float>((rect.top + rect.bottom) / 2);
    float ex = static_cast<float>((rect.right - rect.left) / 2);
    float ey = static_cast<float>((rect.bottom - rect.top) / 2);
    // The ellipse is measured from the full rectangle above; this cut only limits which pixels are
    // visited and does not change its shape.
    int l = bbox.left > rect.left ? bbox.left : rect.left;
    int r = bbox.right < rect.right ? bbox.right : rect.right;
    int t = bbox.top > rect.top ? bbox.top : rect.top;
    int b = bbox.bottom < rect.bottom ? bbox.bottom : rect.bottom;
    return RegionHits(*this, mask, l, t, r, b, x, y, xscale, yscale, angle, true, cx, cy, ex, ey);
}

bool CSprite::CollisionLine(int frame, const BoundingBox& bbox, int x, int y, float xscale, float yscale, float angle,
                            int x1, int y1, int x2, int y2) const {
    // Lines along an axis are handed over as a thin rectangle. With these gone, neither of the
    // slopes below divides by zero.
    if (x1 == x2 || y1 == y2) {
        BoundingBox rect{x1, y1 < y2 ? y1 : y2, x2, y1 < y2 ? y2 : y1};
        return CollisionRectangle(frame, bbox, x, y, xscale, yscale, angle, rect);
    }
    if (frameCount <= 0) return false;
    const ::CollisionMask* mask = MaskForFrame(frame);
    if (!mask) return true;
    Rotation rot(xscale, yscale, angle, xOrigin, yOrigin);
    // The longer extent decides the axis to step along, so that neighbouring points are at most
    // one pixel apart on the other axis and the line has no gaps.
    int adx = x2 - x1 < 0 ? x1 - x2 : x2 - x1;
    int ady = y2 - y1 < 0 ? y1 - y2 : y2 - y1;
    int mx, my;
    if (adx < ady) {
        // Steep: one point per row, from the end with the lower y.
        int xl = x1, yl = y1, xh = x2, yh = y2;
        if (y2 < y1) {
            xl = x2, yl = y2, xh = x1, yh = y1;
        }
        // The change of x for each row: from (0, 0) to (2, 8) it is 0.25, so row 4 is tested at x
        // 1.
        float slope = static_cast<float>(xh - xl) / static_cast<float>(yh - yl);
        // Only the rows are cut to the box. Points beside the frame need no cut of their own,
        // since SolidOne rejects them.
        int from = bbox.top > yl ? bbox.top : yl, to = bbox.bottom < yh ? bbox.bottom : yh;
        for (int j = from; j <= to; ++j) {
            float px = static_cast<float>(xl) + static_cast<float>(j - yl) * slope;
            rot.Map(px - static_cast<float>(x), static_cast<float>(j - y), &mx, &my);
            if (SolidOne(mask, width, height, mx, my)) return true;
        }
        return false;
    }
    // The loop below runs from left to right, so the ends are swapped when needed. Lines with
    // equal extents on both axes also take this path.
    if (x2 < x1) {
        int tx = x1, ty = y1;
        x1 = x2, y1 = y2, x2 = tx, y2 = ty;
    }
    float slope = static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1);
    int from = bbox.left > x1 ? bbox.left : x1, to = bbox.right < x2 ? bbox.right : x2;
    for (int i = from; i <= to; ++i) {
        // Measured from the line's own start and not from the cut one, so cutting to the box does
        // not move the line.
        float py = static_cast<float>(y1) + static_cast<float>(i - x1) * slope;
        rot.Map(static_cast<float>(i - x), py - static_cast<float>(y), &mx, &my);
        if (SolidOne(mask, width, height, mx, my)) return true;
    }
    return false;
}
