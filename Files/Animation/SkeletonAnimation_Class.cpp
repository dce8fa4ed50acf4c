#include "Files/Animation/SkeletonAnimation_Class.h"

#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/spine-c/Atlas.h"
#include "Files/spine-c/extension.h"
#include "Platform/MemoryManager.h"

namespace {

const void* pendingImage = nullptr;
size_t pendingSize = 0;
int pendingWidth = 0, pendingHeight = 0;

// A texture of the PNG's pixels; the decoded size through width and height.
int TextureFromPNG(const void* data, size_t size, int* width, int* height) {
    int w = 0, h = 0;
    uint32_t* pixels = DecodePNG(data, size, &w, &h);
    int slot = -1;
    if (pixels && w > 0 && h > 0) {
        slot = GR_Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(pixels),
                                         uint32_t(w) * uint32_t(h) * 4);
        *width = w;
        *height = h;
    }
    FreeDecodedPNG();
    return slot;
}

}  // namespace

void SkeletonAnimation_SetPendingImage(const void* png, size_t size, int width, int height) {
    pendingImage = png;
    pendingSize = png ? size : 0;
    pendingWidth = width;
    pendingHeight = height;
}

void SkeletonAtlasPage_CreateTexture(AtlasPage* page, const char* path) {
    // Slot 0 is a real texture: a page whose image does not load has none.
    int w = 0, h = 0;
    if (pendingImage) {
        const int slot = TextureFromPNG(pendingImage, pendingSize, &w, &h);
        if (slot < 0) return;
        page->rendererObject = slot;
        page->width = pendingWidth;
        page->height = pendingHeight;
        return;
    }
    int size = 0;
    void* data = nullptr;
    if (LoadSave_SaveFileExists(path)) data = LoadSave_ReadSaveFile(path, &size);
    else if (LoadSave_ProgramFileExists(path)) data = LoadSave_ReadProgramFile(path, &size);
    if (!data) return;
    const int slot = TextureFromPNG(data, size_t(size), &w, &h);
    MemMgr_Free(data);
    if (slot < 0) return;
    page->rendererObject = slot;
    page->width = w;
    page->height = h;
}

void SkeletonAtlasPage_DisposeTexture(AtlasPage*) {
    // Page textures stay for the run, as sprite textures do.
}

char* SkeletonUtil_ReadFile(const char* path, int* length) {
    if (length) *length = 0;
    if (!path) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    char* data = nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size >= 0 && size < 0x7FFFFFFF && fseek(file, 0, SEEK_SET) == 0) {
        data = static_cast<char*>(Extension_Malloc(size_t(size) + 1));
        if (data && fread(data, 1, size_t(size), file) != size_t(size)) {
            Extension_Free(data);
            data = nullptr;
        }
        if (data) {
            data[size] = 0;
            if (length) *length = int(size);
        }
    }
    fclose(file);
    return data;
}
