#include "Files/Graphics/Graphics_Texture.h"

#include "Platform/MemoryManager.h"

namespace {

// Entries keep their address for the run: a table of pointers to them.
TextureEntry** g_entries = nullptr;
int g_count = 0;

}  // namespace

int GR_Texture_AllocSlot() {
    for (int i = 0; i < g_count; ++i)
        if (!g_entries[i]->inUse) {
            *g_entries[i] = TextureEntry{};
            return i;
        }
    MemoryManager::ResizeStored(&g_entries, sizeof(TextureEntry*) * static_cast<size_t>(g_count + 1), __FILE__,
                                __LINE__);
    g_entries[g_count] = static_cast<TextureEntry*>(MemMgr_Alloc(sizeof(TextureEntry)));
    return g_count++;
}

int GR_Texture_LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t flags) {
    int slot = GR_Texture_AllocSlot();
    TextureEntry* entry = g_entries[slot];
    entry->inUse = 1;
    entry->imageData = image;
    entry->imageSize = image ? size : 0;
    entry->imageFlags = flags;
    return slot;
}

bool GR_Texture_Exists(int index) { return index >= 0 && index < g_count && g_entries[index]->inUse; }

TextureEntry* GR_Texture_Get(int index) { return GR_Texture_Exists(index) ? g_entries[index] : nullptr; }

int GR_Texture_Count() { return g_count; }

void GR_Texture_FreeAll() {
    for (int i = 0; i < g_count; ++i) MemMgr_Free(g_entries[i]);
    MemMgr_Free(g_entries);
    g_entries = nullptr;
    g_count = 0;
}

void GR_Texture_Quit() { GR_Texture_FreeAll(); }
