// Sprites built from images while the game runs: image files and encoded bytes
// cut into frames, frames appended, copies, and the frame read-outs.
#include <strings.h>

#include <cstring>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// Every builder leaves a run-time sprite in the shape of a loaded one.
void Finish(CSprite* sprite) {
    // The order matters: InitLocalTPE copies the texture ids that CreateTextures has just stored.
    // The box and the mask are worked out from the bitmaps, so those, the size and the flags have
    // to be in place before this is called.
    sprite->CreateTextures();
    sprite->InitLocalTPE();
    sprite->ComputeBoundingBox();
    sprite->CreateMask();
}

// Vector sprites come in files named ".zrs" (any case).
bool HasVectorExtension(const char* name) {
    // The length test keeps n - 4 from wrapping below zero on short names. Setting bit 0x20 turns
    // an ASCII capital into its small letter, 'Z' (0x5A) into 'z' (0x7A).
    size_t n = strlen(name);
    return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'z' && (name[n - 2] | 0x20) == 'r' &&
           (name[n - 1] | 0x20) == 's';
}

}  // namespace

// Tries three forms in turn: a vector file by its extension, a skeleton by its extension, and then
// an image cut into frames. A vector file that fails ends the load, while a failed skeleton falls
// through to the image attempt.
bool CSprite::LoadFromFile(const char* name, int frames, bool precise, bool removeback, bool smooth, bool preload_,
                           int xorig, int yorig, bool keepAlpha) {
    if (!name) return false;
    if (HasVectorExtension(name)) {
        if (!LoadVectorFile(name, xorig, yorig)) return false;
        // Set after LoadVectorFile succeeds; frames, precise, removeback, smooth and keepAlpha
        // play no part for a vector file.
        preload = preload_;
        return true;
    }
    // A skeleton: the ".json" file with the ".atlas" of its name beside it. When
    // they do not load, the file is tried as an image like any other.
    const size_t length = strlen(name);
    // More than four characters guarantees that the pointer five back from the end still lies in
    // the string.
    if (length > 4 && strcasecmp(name + length - 5, ".json") == 0) {
        // What the slot held goes; its place in the table stays.
        const char* tableName = this->name;
        const int32_t tableIndex = index;
        // Clear also resets name and index, which is why both were copied first.
        Clear();
        this->name = tableName;
        index = tableIndex;
        // The skeleton reader opens paths as given: the name is mapped as every
        // file the game reads is, save area first.
        char path[1024] = "";
        if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(path, sizeof path, name);
        else if (LoadSave_ProgramFileExists(name)) LoadSave_GetProgramPath(path, sizeof path, name);
        skeleton = new CSkeletonSprite();
        // An empty path means that neither the save area nor the program folder has the file, and
        // the reader is not called.
        if (path[0] && skeleton->CreateFromFile(path)) {
            kind = SPRITE_SKELETON;
            frameCount = SPRITE_SKELETON_FRAMES;
            return true;
        }
        // The sprite was cleared above, so its earlier contents are gone even when the image
        // attempt below fails as well.
        delete skeleton;
        skeleton = nullptr;
    }
    int size = 0;
    void* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size)
                                                : LoadSave_ReadProgramFile(name, &size);
    if (!bytes) return false;
    // Whatever is neither vector nor skeleton goes through this one call, whatever its extension.
    const bool ok = LoadPNG(bytes, static_cast<size_t>(size), frames, precise, removeback, smooth, xorig, yorig,
                            keepAlpha);
    MemMgr_Free(bytes);
    // The caller's flag, not the decoders' default: a 6-argument sprite_add
    // makes a sprite that is not preloaded.
    if (ok) preload = preload_;
    return ok;
}

// The decoded pixels stay in the decoder's slot and are only borrowed here, so they are released
// with FreeDecodedPNG, and only after BuildFromPixels has copied them into frames.
bool CSprite::LoadPNG(const void* bytes, size_t size, int frames, bool precise, bool removeback, bool smooth,
                      int xorig, int yorig, bool keepAlpha) {
    // The decoded-image slot holds one image: a stale one must not stand in for these bytes.
    FreeDecodedPNG();
    int w = 0, h = 0;
    const uint32_t* pixels = DecodePNG(bytes, size, &w, &h);
    if (!pixels) return false;
    const bool ok = BuildFromPixels(pixels, w, h, frames, precise, removeback, smooth, xorig, yorig, keepAlpha);
    FreeDecodedPNG();
    return ok;
}

// Unlike the PNG path, the decoder hands over a block of its own, which is freed here whether or
// not the build succeeds.
bool CSprite::LoadJPEG(const void* bytes, size_t size, int frames, bool precise, bool removeback, bool smooth,
                       int xorig, int yorig, bool keepAlpha) {
    int w = 0, h = 0;
    uint32_t* pixels = DecodeJPEG(bytes, size, &w, &h);
    if (!pixels) return false;
    const bool ok = BuildFromPixels(pixels, w, h, frames, precise, removeback, smooth, xorig, yorig, keepAlpha);
    MemMgr_Free(pixels);
    return ok;
}

// The same ownership as for JPEG: the pixel block belongs to this method once decoding succeeds.
// The frames argument still cuts the decoded picture by width.
bool CSprite::LoadGIF(const void* bytes, size_t size, int frames, bool precise, bool removeback, bool smooth,
                      int xorig, int yorig, bool keepAlpha) {
    int w = 0, h = 0;
    uint32_t* pixels = DecodeGIF(bytes, size, &w, &h);
    if (!pixels) return false;
    const bool ok = BuildFromPixels(pixels, w, h, frames, precise, removeback, smooth, xorig, yorig, keepAlpha);
    MemMgr_Free(pixels);
    return ok;
}

// Shared end of the image loaders. When no loader can be made the sprite keeps what it held; when
// LoadStrip fails it has already been cleared.
bool CSprite::BuildFromPixels(const uint32_t* pixels, int w, int h, int frames, bool precise_, bool removeback,
                              bool smooth_, int xorig, int yorig, bool keepAlpha) {
    BitmapLoader* loader = BitmapLoader_Create(pixels, w, h);
    if (!loader) return false;
    // The one-image loader never holds several frames: decoded images are strips.
    const bool ok = LoadStrip(loader, removeback, smooth_, frames, keepAlpha);
    delete loader;
    if (!ok) return false;
    // These fields are set after LoadStrip because its Clear would put them back to defaults, and
    // before Finish because the cull radius, the box, the mask and the texture preloading read
    // them.
    xOrigin = xorig;
    yOrigin = yorig;
    precise = precise_;
    bboxMode = BBOX_AUTOMATIC;
    preload = true;
    Finish(this);
    return true;
}

// Cuts one image into equal frames lying side by side. It leaves the sprite with bitmaps, a count
// and a size, but no textures, entries, box or mask; the caller adds those with Finish.
bool CSprite::LoadStrip(IBitmapLoader* loader, bool removeback, bool smooth_, int frames, bool keepAlpha) {
    g_TraceConsole->Output("calling pLoader->Create\n");
    TBitmap* image = loader ? loader->CreateBitmap(0) : nullptr;
    g_TraceConsole->Output("calling Clear()\n");
    Clear();
    transparent = removeback;
    smooth = smooth_;
    // A missing image still costs the sprite its old contents, since Clear has run by now.
    if (!image) {
        g_TraceConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    g_TraceConsole->Output("About to get widths and heights\n");
    // A count below 1 is taken as 1, which also keeps the division below from dividing by zero.
    if (frames < 1) frames = 1;
    // Integer division drops the columns left over: 100 pixels in 3 frames give 33 each, and the
    // last column is unused. More frames than columns give 0 and are refused below.
    const int frameWidth = image->GetWidth() / frames, frameHeight = image->GetHeight();
    g_TraceConsole->Output("TBitmap has w=%d, h=%d\n", image->GetWidth(), image->GetHeight());
    if (frameWidth < 1 || frameHeight < 1) {
        delete image;
        return false;
    }
    // Background removal, smoothing and alpha handling are applied once to the whole strip, so the
    // frames are cut from pixels that are already converted.
    CBitmap32* strip = new CBitmap32(image, removeback, smooth_, keepAlpha);
    delete image;
    if (!strip->IsValid()) {
        delete strip;
        return false;
    }
    bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(static_cast<size_t>(frames) * sizeof *bitmaps));
    // Frame i begins at column i * frameWidth; with frames 32 wide, frame 2 covers columns 64 to
    // 95.
    for (int i = 0; i < frames; ++i) bitmaps[i] = new CBitmap32(*strip, i * frameWidth, 0, frameWidth, frameHeight);
    delete strip;
    bitmapCount = frameCount = frames;
    width = frameWidth;
    height = frameHeight;
    return true;
}

// Appends one frame and rebuilds the textures, entries, box and masks of all frames, so the cost
// of a call grows with the frames already there. An image that cannot be converted leaves the
// sprite unchanged.
void CSprite::AddFrameFromBitmap(IBitmap* image, bool removeback, bool smooth_, bool keepAlpha) {
    // Frames drawn from the game data's pages have no bitmaps to keep beside a new one.
    if (!image || kind != SPRITE_BITMAP || UsesGameDataEntries()) return;
    CBitmap32* frame = new CBitmap32(image, removeback, smooth_, keepAlpha);
    if (!frame->IsValid()) {
        delete frame;
        return;
    }
    // The first frame decides the sprite's size, and later ones are resized to it.
    if (frameCount == 0) {
        width = frame->GetWidth();
        height = frame->GetHeight();
    }
    frame->Resize(width, height);
    bitmaps = static_cast<CBitmap32**>(
        MemMgr_Resize(bitmaps, static_cast<size_t>(bitmapCount + 1) * sizeof *bitmaps));
    // From here the sprite owns the frame, and Clear deletes it.
    bitmaps[bitmapCount++] = frame;
    frameCount = bitmapCount;
    Finish(this);
}

void CSprite::CreateFromBitmap(IBitmap* image, bool precise_, bool removeback, bool smooth_, bool preload_,
                               int xorig, int yorig, bool keepAlpha) {
    // Clearing comes before the checks, so a null or unusable image leaves an empty sprite.
    Clear();
    if (!image) return;
    CBitmap32* frame = new CBitmap32(image, removeback, smooth_, keepAlpha);
    if (!frame->IsValid()) {
        delete frame;
        return;
    }
    bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(sizeof *bitmaps));
    bitmaps[0] = frame;
    bitmapCount = frameCount = 1;
    width = frame->GetWidth();
    height = frame->GetHeight();
    transparent = removeback;
    smooth = smooth_;
    preload = preload_;
    precise = precise_;
    xOrigin = xorig;
    yOrigin = yorig;
    bboxMode = BBOX_AUTOMATIC;
    g_TraceConsole->Output("Init Texture\n");
    // The same four steps as Finish, in the same order, with a trace line before each.
    CreateTextures();
    g_TraceConsole->Output("Init local TPE\n");
    InitLocalTPE();
    g_TraceConsole->Output("Compute Bounding Box\n");
    ComputeBoundingBox();
    g_TraceConsole->Output("Create Mask\n");
    CreateMask();
}

// Appends copies of the source's frames and leaves the source as it was. Merging a sprite with
// itself is refused: the loop's bound would grow with each frame appended.
void CSprite::Merge(const CSprite* source) {
    if (!source || source == this) return;
    // A sprite without frames has nothing to keep: it takes the source's frames.
    if (frameCount > 0 && bitmapCount == 0) {
        Code_Error_Runtime("sprite_merge() requires the destination sprite to have been duplicated", false);
        return;
    }
    if (source->frameCount > 0 && source->bitmapCount == 0) {
        Code_Error_Runtime("sprite_merge() requires the source sprite to have been duplicated", false);
        return;
    }
    if (source->bitmapCount == 0) return;
    if (frameCount == 0) {
        width = source->width;
        height = source->height;
    }
    bitmaps = static_cast<CBitmap32**>(
        MemMgr_Resize(bitmaps, static_cast<size_t>(bitmapCount + source->bitmapCount) * sizeof *bitmaps));
    for (int i = 0; i < source->bitmapCount; ++i) {
        CBitmap32* copy = new CBitmap32(*source->bitmaps[i]);
        // Copies take the destination's size: a 64 x 64 frame merged into a 32 x 32 sprite becomes
        // 32 x 32.
        copy->Resize(width, height);
        bitmaps[bitmapCount++] = copy;
    }
    frameCount = bitmapCount;
    Finish(this);
}

void CSprite::SetAlphaFromSprite(const CSprite* source) {
    if (!source || source->frameCount <= 0) return;
    if (UsesGameDataEntries()) {
        Code_Error_Runtime("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated",
                           false);
        return;
    }
    if (source->UsesGameDataEntries()) {
        Code_Error_Runtime("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated", false);
        return;
    }
    if (bitmapCount == 0 || source->bitmapCount == 0) return;
    for (int i = 0; i < bitmapCount; ++i) {
        // A shorter source is used again from its start: five frames with a source of two take 0,
        // 1, 0, 1, 0.
        const CBitmap32* from = source->bitmaps[i % source->bitmapCount];
        if (bitmaps[i] && from) bitmaps[i]->SetAlphaFrom(*from);
    }
    // The changed pixels need new textures, and the entries must then be rebuilt to hold the new
    // ids. The box and the masks are left as they are.
    CreateTextures();
    InitLocalTPE();
}

// Makes this sprite a copy with its own bitmaps and textures. Name and index are not copied and
// stay as Clear leaves them. Assigning a sprite to itself is refused because Clear would destroy
// the source first.
void CSprite::Assign(const CSprite* source) {
    if (!source || source->kind != SPRITE_BITMAP || source == this) return;
    Clear();
    width = source->width;
    height = source->height;
    bboxLeft = source->bboxLeft;
    bboxTop = source->bboxTop;
    bboxRight = source->bboxRight;
    bboxBottom = source->bboxBottom;
    transparent = source->transparent;
    smooth = source->smooth;
    preload = source->preload;
    bboxMode = source->bboxMode;
    precise = source->precise;
    xOrigin = source->xOrigin;
    yOrigin = source->yOrigin;
    frameCount = source->frameCount;
    cullRadius = source->cullRadius;
    if (source->UsesGameDataEntries()) {
        entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(static_cast<size_t>(frameCount) * sizeof *entries));
        // Only the pointers are copied; the entries themselves remain in the game data, and Clear
        // later frees just this array.
        std::memcpy(entries, source->entries, static_cast<size_t>(frameCount) * sizeof *entries);
    }
    if (source->bitmapCount > 0) {
        bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(static_cast<size_t>(source->bitmapCount) * sizeof *bitmaps));
        for (int i = 0; i < source->bitmapCount; ++i)
            bitmaps[i] = source->bitmaps[i] ? new CBitmap32(*source->bitmaps[i]) : nullptr;
        bitmapCount = source->bitmapCount;
    }
    CreateTextures();
    // Entries owned by the source are not shared, because the source frees them; the copy builds
    // its own, naming its own textures.
    if (!source->entries || source->ownsEntries) InitLocalTPE();
    CreateMask();
}

// Reads frames back from their texture pages into bitmaps. Starting at bitmapCount lets a later
// call go on from the frame where an earlier one failed.
bool CSprite::MakeLocalBitmaps() {
    if (kind != SPRITE_BITMAP || !entries || frameCount <= 0) return false;
    if (!bitmaps) bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(static_cast<size_t>(frameCount) * sizeof *bitmaps));
    for (int f = bitmapCount; f < frameCount; ++f) {
        const TexturePageEntry* e = entries[f];
        Texture* page = e ? GR_Texture_GetDeviceTexture(e->texture) : nullptr;
        if (!page || e->boundingWidth <= 0 || e->boundingHeight <= 0) return false;
        uint32_t* rect = Graphics::GetTexturePixels(page, e->sourceX, e->sourceY, e->sourceWidth, e->sourceHeight);
        if (!rect) return false;
        const int bw = e->boundingWidth, bh = e->boundingHeight;
        // The frame has the full bounding size and starts fully transparent, so margins trimmed
        // from the page stay empty. With a target of (6, 4) in a 32-wide frame, source pixel (0,
        // 0) lands at index 4 * 32 + 6 = 134.
        std::vector<uint32_t> frame(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0u);
        for (int y = 0; y < e->sourceHeight; ++y) {
            const int ty = e->targetY + y;
            if (ty < 0 || ty >= bh) continue;
            for (int x = 0; x < e->sourceWidth; ++x) {
                const int tx = e->targetX + x;
                if (tx >= 0 && tx < bw)
                    frame[static_cast<size_t>(ty) * bw + tx] = rect[static_cast<size_t>(y) * e->sourceWidth + x];
            }
        }
        MemMgr_Free(rect);
        bitmaps[f] = new CBitmap32(frame.data(), bw, bh);
        // Counted frame by frame, so after a failure Clear deletes exactly the bitmaps that were
        // made.
        bitmapCount = f + 1;
    }
    return true;
}

// The index is not wrapped, unlike in GetFrameTexture. Frames drawn from the game data give null
// until MakeLocalBitmaps has made their bitmaps.
TBitmap* CSprite::GetFrameBitmap(int frame) const {
    if (frame < 0 || frame >= frameCount || frame >= bitmapCount || kind != SPRITE_BITMAP || !bitmaps[frame])
        return nullptr;
    return bitmaps[frame]->ToTBitmap();
}

// The caller gets a managed block to free with MemMgr_Free, also for a frame out of range. Entries
// are asked before bitmaps; a frame placed at 6 and 20 wide answers 6 and 26.
BitmapBounds* CSprite::GetFrameBounds(int frame) const {
    BitmapBounds* box = static_cast<BitmapBounds*>(MemMgr_Alloc(sizeof(BitmapBounds)));
    if (frame < 0 || frame >= frameCount || kind == SPRITE_SKELETON) return box;
    if (entries && entries[frame]) {
        // Right and bottom one past the last pixel.
        const TexturePageEntry& e = *entries[frame];
        *box = BitmapBounds{e.targetX, e.targetY, e.targetX + e.sourceWidth, e.targetY + e.sourceHeight};
    } else if (kind == SPRITE_BITMAP && frame < bitmapCount && bitmaps[frame]) {
        BitmapBounds* opaque = bitmaps[frame]->GetOpaqueBounds();
        *box = *opaque;
        MemMgr_Free(opaque);
    }
    return box;
}
