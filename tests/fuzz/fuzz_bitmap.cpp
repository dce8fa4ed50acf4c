// Feeds arbitrary bytes to the BMP reader and converts whatever it accepts the
// way sprite and background creation do: every pixel of the result is read, so
// a header that lied about its sizes shows up as a read outside the data.
#include <cstdint>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Platform/MemoryManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    TBitmap bitmap;
    bitmap.LoadFromMemory(bytes, int64_t(size));
    if (!bitmap.HasImage()) return 0;
    int rowSize = 0;
    uint8_t* pixels = bitmap.Lock(0, nullptr, &rowSize);
    volatile uint32_t sum = 0;
    for (int64_t i = 0; i < int64_t(rowSize) * bitmap.GetHeight(); ++i) sum = sum + pixels[i];
    CBitmap32 image(&bitmap, true, true);
    if (image.IsValid()) {
        BitmapBounds* bounds = image.GetOpaqueBounds();
        MemMgr_Free(bounds);
        image.Resize(image.GetWidth() / 2 + 1, image.GetHeight() / 2 + 1);
        TBitmap* back = image.ToTBitmap();
        delete back;
    }
    return 0;
}
