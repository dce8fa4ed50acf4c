/*
 * Packs the built-in images into one table, built on the first request and kept from then on. The
 * image count comes first, then a size and an offset for each index, then the image bytes. Offsets
 * count from the table's start, and an index without an image keeps zeros in both fields.
 */
#include "Files/Graphics/Graphics_BuiltinImages.h"

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"

namespace {

struct Image {
    int index;
    const uint8_t* bytes;
    uint32_t size;
};

std::vector<uint32_t> Assemble() {
    std::vector<Image> images;
    for (int i = 0; i < BUILTIN_IMAGE_COUNT; ++i) {
        uint32_t size = 0;
        if (const uint8_t* bytes = BuiltinImages_Drawn(i, &size)) images.push_back({i, bytes, size});
    }
    images.push_back({BUILTIN_IMAGE_DEBUG_FONT, BuiltinImage_DebugFont, BuiltinImage_DebugFontSize});
    const uint32_t header = 4 + 8 * BUILTIN_IMAGE_COUNT;
    uint32_t total = header;
    // Rounded up to whole words, so 5 bytes take 8 and each image starts aligned.
    for (const Image& image : images) total += (image.size + 3) & ~3u;
    std::vector<uint32_t> words(total / 4, 0);
    words[0] = BUILTIN_IMAGE_COUNT;
    uint32_t at = header;
    for (const Image& image : images) {
        words[1 + 2 * size_t(image.index)] = image.size;
        words[2 + 2 * size_t(image.index)] = at;
        std::memcpy(reinterpret_cast<uint8_t*>(words.data()) + at, image.bytes, image.size);
        at += (image.size + 3) & ~3u;
    }
    return words;
}

}  // namespace

const BuiltinImageTable* BuiltinImages_Table() {
    static const std::vector<uint32_t> table = Assemble();
    return reinterpret_cast<const BuiltinImageTable*>(table.data());
}
