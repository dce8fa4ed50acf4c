// Texture atlases: pages (one image each) cut into named regions, read from the
// atlas text that the skeleton tools write.
#pragma once

#include <cstdint>

enum AtlasFormat {
    ATLAS_ALPHA, ATLAS_INTENSITY, ATLAS_LUMINANCE_ALPHA, ATLAS_RGB565, ATLAS_RGBA4444, ATLAS_RGB888, ATLAS_RGBA8888
};
enum AtlasFilter {
    ATLAS_NEAREST, ATLAS_LINEAR, ATLAS_MIPMAP, ATLAS_MIPMAP_NEAREST_NEAREST, ATLAS_MIPMAP_LINEAR_NEAREST,
    ATLAS_MIPMAP_NEAREST_LINEAR, ATLAS_MIPMAP_LINEAR_LINEAR
};
enum AtlasWrap { ATLAS_MIRROREDREPEAT, ATLAS_CLAMPTOEDGE, ATLAS_REPEAT };

struct Atlas;

struct AtlasPage {
    Atlas* atlas;
    char* name;
    int format;  // AtlasFormat, -1 when no name matched
    int minFilter, magFilter;
    int uWrap, vWrap;
    int rendererObject;  // texture slot, or -1 when the page has no texture
    int32_t width, height;
    AtlasPage* next;
};

struct AtlasRegion {
    char* name;
    int32_t x, y, width, height;
    float u, v, u2, v2;
    int32_t offsetX, offsetY;
    int32_t originalWidth, originalHeight;
    int32_t index;
    bool rotate;
    bool flip;
    int32_t* splits;
    int32_t* pads;
    AtlasPage* page;
    AtlasRegion* next;
};

struct Atlas {
    AtlasPage* pages;
    AtlasRegion* regions;
    void* rendererObject;
};

// Where a text that did not parse stopped: the line (from 1) whose entry was
// wrong or missing, a line past the last one when the text ended early.
struct AtlasParseError {
    bool read = false;  // the file was read (Atlas_ReadFile)
    int line = 0;
};

Atlas* Atlas_Create(const char* text, int length, const char* dir, void* rendererObject,
                    AtlasParseError* error = nullptr);
Atlas* Atlas_ReadFile(const char* path, void* rendererObject, AtlasParseError* error = nullptr);
void Atlas_Dispose(Atlas* atlas);
AtlasRegion* Atlas_FindRegion(const Atlas* atlas, const char* name);

AtlasPage* AtlasPage_Create(Atlas* atlas, const char* name);
void AtlasPage_Dispose(AtlasPage* page);
AtlasRegion* AtlasRegion_Create();
void AtlasRegion_Dispose(AtlasRegion* region);
