// Backgrounds built while the game runs: from image files and encoded bytes,
// bitmaps, one colour or a gradient; copies and the page read-back.
#include <algorithm>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// The limit, with its line, when a side is beyond it; sizes below 1 become 1.
void ClampSize(int* width, int* height) {
    // An oversized side is reported once and then cut to the limit, so the caller goes on with a
    // smaller picture instead of failing. With a limit of 4096, 5000 by 0 prints the line and
    // becomes 4096 by 1.
    const int limit = Graphics::GetMaxTextureSize();
    if (*width > limit || *height > limit)
        g_TraceConsole->Output("Error creating background: image width or height exceeds maximum texture size of %d\n",
                               limit);
    *width = std::clamp(*width, 1, limit);
    *height = std::clamp(*height, 1, limit);
}

}  // namespace

// The background owns its texture and its bitmap. The page entry is not freed, because it points
// into the loaded game data.
CBackground::~CBackground() {
    ReleaseTexture();
    delete bitmap;
}

// Handle 0 is a real texture and -1 means none, hence the test for >= 0. Storing -1 afterwards
// lets this run twice without freeing the same handle again.
void CBackground::ReleaseTexture() {
    if (texture >= 0) GR_Texture_Free(texture);
    texture = -1;
}

// The old texture goes first, so this can be called again whenever the bitmap's pixels change. A
// background drawn from a page entry has no bitmap and ends here with texture -1.
void CBackground::InitTexture() {
    ReleaseTexture();
    if (!bitmap) return;
    texture = GR_Texture_CreateFromBitmap(bitmap);
    if (preload && texture >= 0) GR_Texture_Preload(texture);
}

void CBackground::Clear() {
    ReleaseTexture();
    delete bitmap;
    bitmap = nullptr;
    entry = nullptr;
    width = height = 0;
    transparent = smooth = preload = false;
}

// The pixels are copied, but a page entry is shared between both backgrounds. Assigning to itself
// must stop here, since Clear would wipe the source before it is read.
void CBackground::Assign(const CBackground* source) {
    if (!source || source == this) return;
    Clear();
    width = source->width;
    height = source->height;
    transparent = source->transparent;
    smooth = source->smooth;
    preload = source->preload;
    entry = source->entry;
    if (source->bitmap) bitmap = new CBitmap32(*source->bitmap);
    InitTexture();
}

// Reads the page rectangle back into a bitmap of the background's own, so that its pixels can be
// changed. False also means there was nothing to do, as when a bitmap already exists.
bool CBackground::MakeLocalBitmap() {
    if (bitmap || !entry) return false;
    const TexturePageEntry& e = *entry;
    Texture* page = GR_Texture_GetDeviceTexture(e.texture);
    if (!page || e.sourceWidth <= 0 || e.sourceHeight <= 0) return false;
    uint32_t* rect = Graphics::GetTexturePixels(page, e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight);
    if (!rect) return false;
    CBitmap32* own = new CBitmap32(rect, e.sourceWidth, e.sourceHeight);
    MemMgr_Free(rect);
    // The entry is still set at this point, so after a failed read-back the background goes on
    // drawing from its page.
    if (!own->IsValid()) {
        delete own;
        return false;
    }
    bitmap = own;
    // The draw methods prefer the entry to the texture, so it must go or the new bitmap would
    // never be shown.
    entry = nullptr;
    InitTexture();
    return true;
}

void CBackground::CreateFromBitmap(IBitmap* image, bool removeback, bool smooth_, bool preload_, bool keepAlpha) {
    Clear();
    if (!image) return;
    transparent = removeback;
    smooth = smooth_;
    preload = preload_;
    width = image->GetWidth();
    height = image->GetHeight();
    const int limit = Graphics::GetMaxTextureSize();
    // An oversized picture is not scaled down: a solid placeholder of the clamped size takes its
    // place, and callers see that as a success.
    if (width > limit || height > limit) {
        ClampSize(&width, &height);
        bitmap = new CBitmap32(width, height, 0xFF0000u);  // opaque blue
    } else if (keepAlpha) {
        // The bitmap is built with back removal and smoothing off, although the transparent and
        // smooth fields keep what the caller asked for.
        bitmap = new CBitmap32(image, false, false, true);
    } else {
        bitmap = new CBitmap32(image, removeback, smooth_, false);
    }
    // The sizes return to 0 with the bitmap, and the null bitmap is what tells BuildFromPixels
    // that this failed.
    if (!bitmap->IsValid()) {
        delete bitmap;
        bitmap = nullptr;
        width = height = 0;
        return;
    }
    InitTexture();
}

// The clamp works on the arguments before they are stored, so width and height match the bitmap: 0
// by 64 gives 1 by 64.
void CBackground::CreateColour(int width_, int height_, uint32_t colour, bool preload_) {
    Clear();
    ClampSize(&width_, &height_);
    width = width_;
    height = height_;
    preload = preload_;
    bitmap = new CBitmap32(width, height, colour);
    InitTexture();
}

void CBackground::CreateGradient(int width_, int height_, uint32_t colour1, uint32_t colour2, int kind,
                                 bool preload_) {
    Clear();
    ClampSize(&width_, &height_);
    width = width_;
    height = height_;
    preload = preload_;
    bitmap = new CBitmap32(width, height, colour1, colour2, kind);
    InitTexture();
}

// Both sides need pixels of their own. A background that still draws from a texture page has none
// until MakeLocalBitmap has run, which Background_Duplicate does for its copy.
void CBackground::SetAlphaFrom(const CBackground* other) {
    if (!other || !bitmap || !other->bitmap) {
        g_TraceConsole->Output("Both bitmaps need to be duplicated first\n");
        return;
    }
    bitmap->SetAlphaFrom(*other->bitmap);
    // The texture was made from the old alpha, so it is rebuilt.
    InitTexture();
}

// A save file hides a program file of the same name. When neither can be read, the background
// keeps its present picture.
bool CBackground::LoadFromFile(const char* path, bool removeback, bool smooth_, bool preload_, bool keepAlpha) {
    if (!path) return false;
    int size = 0;
    void* bytes = LoadSave_SaveFileExists(path) ? LoadSave_ReadSaveFile(path, &size)
                                                : LoadSave_ReadProgramFile(path, &size);
    if (!bytes) return false;
    const bool ok = DecodeImage(path, bytes, static_cast<size_t>(size), removeback, smooth_, preload_, keepAlpha);
    MemMgr_Free(bytes);
    return ok;
}

// The format is judged from the bytes, so a wrong file extension does no harm. Bytes of no known
// kind leave the present picture in place.
bool CBackground::DecodeImage(const char* name, const void* data, size_t size, bool removeback, bool smooth_,
                              bool preload_, bool keepAlpha) {
    bool ok = false;
    switch (Image_KindOf(data, size)) {
        case ImageKind::JPEG: ok = LoadJPEG(data, size, removeback, smooth_, preload_, keepAlpha); break;
        case ImageKind::GIF: ok = LoadGIF(data, size, removeback, smooth_, preload_, keepAlpha); break;
        case ImageKind::PNG: ok = LoadPNG(data, size, removeback, smooth_, preload_, keepAlpha); break;
        case ImageKind::None: break;
    }
    // Requests by URL report in their own words.
    if (!ok && name) g_TraceConsole->Output("Failed to decode background data in %s\n", name);
    return ok;
}

// The pixels stay in the decoder's slot and are released through FreeDecodedPNG, not MemMgr_Free
// as for the other formats, and only once the bitmap has been built.
bool CBackground::LoadPNG(const void* data, size_t size, bool removeback, bool smooth_, bool preload_,
                          bool keepAlpha) {
    // The decoded-image slot holds one image: a stale one must not stand in for these bytes.
    FreeDecodedPNG();
    int w = 0, h = 0;
    const uint32_t* pixels = DecodePNG(data, size, &w, &h);
    const bool ok = pixels && BuildFromPixels(pixels, w, h, removeback, smooth_, preload_, keepAlpha);
    FreeDecodedPNG();
    return ok;
}

bool CBackground::LoadJPEG(const void* data, size_t size, bool removeback, bool smooth_, bool preload_,
                           bool keepAlpha) {
    int w = 0, h = 0;
    uint32_t* pixels = DecodeJPEG(data, size, &w, &h);
    const bool ok = pixels && BuildFromPixels(pixels, w, h, removeback, smooth_, preload_, keepAlpha);
    MemMgr_Free(pixels);
    return ok;
}

bool CBackground::LoadGIF(const void* data, size_t size, bool removeback, bool smooth_, bool preload_,
                          bool keepAlpha) {
    int w = 0, h = 0;
    uint32_t* pixels = DecodeGIF(data, size, &w, &h);
    const bool ok = pixels && BuildFromPixels(pixels, w, h, removeback, smooth_, preload_, keepAlpha);
    MemMgr_Free(pixels);
    return ok;
}

// Wraps the pixels in a temporary bitmap for CreateFromBitmap, which returns nothing, so success
// is read from the bitmap field. A failure before that call keeps the old picture; one inside it
// leaves the background empty.
bool CBackground::BuildFromPixels(const uint32_t* pixels, int w, int h, bool removeback, bool smooth_,
                                  bool preload_, bool keepAlpha) {
    if (w < 1 || h < 1) return false;
    BitmapLoader* loader = BitmapLoader_Create(pixels, w, h);
    TBitmap* image = loader ? loader->CreateBitmap(0) : nullptr;
    delete loader;
    if (!image) return false;
    CreateFromBitmap(image, removeback, smooth_, preload_, keepAlpha);
    delete image;
    return bitmap != nullptr;
}
