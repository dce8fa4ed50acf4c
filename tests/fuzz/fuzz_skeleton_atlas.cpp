// Feeds arbitrary bytes to the atlas reader, in a block of exactly their
// length. What it takes must be linked up: every region on one of its pages.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/spine-c/Atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) memcpy(text.get(), bytes, size);
    Atlas* atlas = Atlas_Create(text.get(), int(size), "folder", nullptr);
    if (!atlas) return 0;
    for (AtlasRegion* region = atlas->regions; region; region = region->next) {
        bool found = false;
        for (AtlasPage* page = atlas->pages; page; page = page->next) found |= page == region->page;
        if (!found || !region->name) std::abort();
        if (Atlas_FindRegion(atlas, region->name) == nullptr) std::abort();
    }
    Atlas_Dispose(atlas);
    return 0;
}
