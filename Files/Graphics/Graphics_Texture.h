// The texture table: every texture of the engine is an index into it. Sprites,
// backgrounds and fonts name textures through texture-page entries that point at
// a slot and a rectangle on it.
//
// Entries made from the game data's texture chunk keep where their image lies
// in the game data (which stays in memory for the run); the device texture is
// made from it once the graphics device exists.
#pragma once

#include <cstdint>

class Texture;

struct TextureEntry {
    Texture* texture;           // device texture, or null
    int16_t width, height;      // size of the image in pixels
    float inverseWidth, inverseHeight;
    uint8_t inUse;
    // The image in the game data: its bytes, the most it may span, the loader flags.
    const uint8_t* imageData;
    uint32_t imageSize;
    uint32_t imageFlags;
};

// The first free slot, else a new zeroed slot at the end.
int GR_Texture_AllocSlot();
// A slot for an image held in the game data (an encoded image file or a "RAW "
// block; null for a record without image): size bounds the bytes the decoder
// may read. Returns the slot.
int GR_Texture_LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t flags);
// A valid index of a slot in use.
bool GR_Texture_Exists(int index);
// The slot's entry, or null when not valid.
TextureEntry* GR_Texture_Get(int index);
int GR_Texture_Count();
// Frees every slot and the table. (Device textures come with the renderer, which
// releases them here.)
void GR_Texture_FreeAll();
// GR_Texture_FreeAll at shutdown.
void GR_Texture_Quit();
