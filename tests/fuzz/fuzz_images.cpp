// Feeds arbitrary bytes to the image decoders of run-time sprites and
// backgrounds. The first byte picks the way in: by the data's first bytes, as
// an image request does, or straight into one decoder.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"

namespace {

// Touches every pixel, so a buffer shorter than its sizes is caught.
uint32_t Sum(const uint32_t* pixels, int w, int h) {
    uint32_t sum = 0;
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) sum += pixels[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = bytes[0] & 3;
    // An exact copy, so that reading one byte past the data is a report.
    std::vector<uint8_t> data(bytes + 1, bytes + size);
    const uint8_t* p = data.data();
    const size_t n = data.size();
    ImageKind kind = mode == 1 ? ImageKind::PNG : mode == 2 ? ImageKind::JPEG : mode == 3 ? ImageKind::GIF
                                                                                          : Image_KindOf(p, n);
    int w = 0, h = 0;
    volatile uint32_t sink = 0;
    switch (kind) {
        case ImageKind::PNG:
            if (uint32_t* pixels = DecodePNG(p, n, &w, &h)) sink = Sum(pixels, w, h);
            FreeDecodedPNG();
            break;
        case ImageKind::JPEG:
            if (uint32_t* pixels = DecodeJPEG(p, n, &w, &h)) {
                sink = Sum(pixels, w, h);
                MemMgr_Free(pixels);
            }
            break;
        case ImageKind::GIF:
            if (uint32_t* pixels = DecodeGIF(p, n, &w, &h)) {
                sink = Sum(pixels, w, h);
                MemMgr_Free(pixels);
            }
            break;
        case ImageKind::None: break;
    }
    (void)sink;
    return 0;
}
