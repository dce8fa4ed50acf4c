// Bitmaps: the BMP reader with its header checks, the loader's frame, and the
// CBitmap32 operations sprite and background code build on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Platform/MemoryManager.h"

namespace {

// Writes the low byte first, as BMP files store numbers, whatever the host's byte order: 1000
// becomes E8 03 00 00. The vector must already reach at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }

// A BMP file: 14-byte file header, 40-byte information header, palette, rows
// bottom-up of the given bytes (already padded by the caller).
struct Bmp {
    // The builders fill these members by position, so their order matters.
    int width, height, bits;
    // Stored as blue, green, red and a fourth byte.
    std::vector<uint8_t> palette;  // 4 bytes per entry
    std::vector<uint8_t> rows;     // bottom row first
    uint32_t compression = 0;
    // Zero stands for the full palette of the bit count, 256 entries at 8 bits.
    uint32_t coloursUsed = 0;

    // Writes the members down without checking them against each other, which lets tests build
    // files whose header contradicts their contents.
    std::vector<uint8_t> Bytes() const {
        size_t offset = 54 + palette.size();
        // The vector starts zeroed, so header fields not written below read as 0.
        std::vector<uint8_t> b(offset + rows.size());
        b[0] = 'B', b[1] = 'M';
        Put32(b, 2, uint32_t(b.size()));
        Put32(b, 10, uint32_t(offset));
        Put32(b, 14, 40);
        Put32(b, 18, uint32_t(width));
        Put32(b, 22, uint32_t(height));
        Put16(b, 26, 1);
        Put16(b, 28, uint16_t(bits));
        Put32(b, 30, compression);
        Put32(b, 46, coloursUsed);
        if (!palette.empty()) std::memcpy(b.data() + 54, palette.data(), palette.size());
        std::memcpy(b.data() + offset, rows.data(), rows.size());
        return b;
    }
};

// 3 x 2, 24 bits: bottom row blue, green, red; top row white, black, grey.
Bmp ThreeByTwo() {
    Bmp bmp{3, 2, 24, {}, {}};
    // Three pixels of 3 bytes take 9 bytes and are padded to 12, as BMP rows end on a multiple of
    // 4. Pixels are stored blue first, so 255, 0, 0 is blue.
    const uint8_t bottom[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    const uint8_t top[12] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0};
    bmp.rows.assign(bottom, bottom + 12);
    bmp.rows.insert(bmp.rows.end(), top, top + 12);
    return bmp;
}

// Only entry 200 has a colour, so another index would give black. The single index byte is padded
// to a row of 4.
Bmp EightBit(uint8_t index) {
    Bmp bmp{1, 1, 8, std::vector<uint8_t>(256 * 4, 0), {index, 0, 0, 0}};
    bmp.palette[200 * 4 + 0] = 10;
    bmp.palette[200 * 4 + 1] = 20;
    bmp.palette[200 * 4 + 2] = 30;
    return bmp;
}

// Reports nothing itself; tests look at HasImage() afterwards.
void Load(TBitmap& bitmap, const std::vector<uint8_t>& bytes) {
    bitmap.LoadFromMemory(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

TEST(Bitmap, TwentyFourBitRowsArePaddedAndTopRowFirst) {
    TBitmap bitmap;
    Load(bitmap, ThreeByTwo().Bytes());
    ASSERT_TRUE(bitmap.HasImage());
    EXPECT_EQ(bitmap.GetWidth(), 3);
    EXPECT_EQ(bitmap.GetHeight(), 2);
    EXPECT_EQ(bitmap.GetPixelFormat(), BITMAP_24BIT);
    EXPECT_EQ(bitmap.RowSize(), 12);
    uint8_t* row0 = nullptr;
    // Row 0 is the top row although the file stores it last. Byte 3 starts the second pixel.
    bitmap.Lock(0, &row0, nullptr);
    EXPECT_EQ(row0[0], 255);  // white
    EXPECT_EQ(row0[3], 0);    // black
    CBitmap32 image(&bitmap, false, false);
    ASSERT_TRUE(image.IsValid());
    // Read as alpha, red, green, blue from the high byte down: the top row first, then blue, green
    // and red. The file has no alpha, so it comes out as 0xFF.
    const uint32_t want[6] = {0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(image.GetPixelBlock()[i], want[i]) << i;
}

TEST(Bitmap, EightBitPixelsTakeTheirPaletteEntry) {
    TBitmap bitmap;
    Load(bitmap, EightBit(200).Bytes());
    ASSERT_TRUE(bitmap.HasImage());
    EXPECT_EQ(bitmap.GetPixelFormat(), BITMAP_32BIT);
    EXPECT_EQ(bitmap.RowSize(), 4);
    // The image has been widened to 32 bits, so one pixel takes 4 bytes; ImageSize counts 52 bytes
    // on top of the pixels.
    EXPECT_EQ(bitmap.ImageSize(), 52 + 4);
    uint32_t pixel;
    std::memcpy(&pixel, bitmap.Lock(0, nullptr, nullptr), 4);
    // 0x1E, 0x14 and 0x0A are the entry's red 30, green 20 and blue 10. Alpha is 0xFF although the
    // entry's fourth byte is 0.
    EXPECT_EQ(pixel, 0xFF1E140Au);
}

TEST(Bitmap, HeadersThatLieGiveAnEmptyBitmap) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Starts from a valid file of 78 bytes and applies one change, so a refusal can be traced to
    // that change.
    auto with = [&](const char* what, auto change) {
        std::vector<uint8_t> b = ThreeByTwo().Bytes();
        change(b);
        cases.push_back({what, b});
    };
    with("pixel offset past the end", [](std::vector<uint8_t>& b) { Put32(b, 10, 1000); });
    with("pixel offset inside the header", [](std::vector<uint8_t>& b) { Put32(b, 10, 20); });
    // Three rows need 36 bytes and the file has 24.
    with("rows past the end", [](std::vector<uint8_t>& b) { Put32(b, 22, 3); });
    // At 3 bytes a pixel this row is over 6 billion bytes, more than 32 bits hold, so a wrapped
    // product must not pass the size check.
    with("width past the end", [](std::vector<uint8_t>& b) { Put32(b, 18, 0x7FFFFFFF); });
    // A negative height means rows stored top-down, which the format permits but this reader
    // refuses.
    with("top-down height", [](std::vector<uint8_t>& b) { Put32(b, 22, uint32_t(-2)); });
    with("zero width", [](std::vector<uint8_t>& b) { Put32(b, 18, 0); });
    with("bit count 48", [](std::vector<uint8_t>& b) { Put16(b, 28, 48); });
    // Four pixels of 4 bytes in two rows need 32 bytes, again more than the 24 there are.
    with("bit count 32 beyond the data", [](std::vector<uint8_t>& b) { Put16(b, 28, 32), Put32(b, 18, 4); });
    with("compressed", [](std::vector<uint8_t>& b) { Put32(b, 30, 1); });
    with("header size past the end", [](std::vector<uint8_t>& b) { Put32(b, 14, 0x7FFFFFF0); });
    with("cut short", [](std::vector<uint8_t>& b) { b.resize(40); });
    with("not a BMP", [](std::vector<uint8_t>& b) { b[0] = 'P'; });
    {
        Bmp bmp = EightBit(200);
        bmp.coloursUsed = 16;  // index 200 lies past a 16-entry palette
        cases.push_back({"palette index past the palette", bmp.Bytes()});
        bmp = EightBit(0);
        // The claimed 256 entries take 1024 bytes, but the pixels start 8 bytes after the header.
        bmp.palette.resize(8);  // 256 entries claimed, 2 present
        cases.push_back({"palette past the pixels", bmp.Bytes()});
    }
    for (const Case& c : cases) {
        TBitmap bitmap;
        Load(bitmap, ThreeByTwo().Bytes());  // an earlier image is dropped too
        Load(bitmap, c.bytes);
        EXPECT_FALSE(bitmap.HasImage()) << c.what;
        CBitmap32 image(&bitmap, false, false);
        EXPECT_FALSE(image.IsValid()) << c.what;
    }
}

TEST(Bitmap, LoaderHandsOutItsFrameAsA32BitBitmap) {
    // All but the last have alpha 0, which shows below whether alpha is kept or replaced.
    const uint32_t pixels[6] = {1, 2, 3, 4, 5, 0xFF000006};
    BitmapLoader* loader = BitmapLoader_Create(pixels, 3, 2);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->CreateBitmap(1), nullptr);
    TBitmap* bitmap = loader->CreateBitmap(0);
    ASSERT_NE(bitmap, nullptr);
    delete loader;  // the bitmap holds its own copy
    EXPECT_EQ(bitmap->GetWidth(), 3);
    EXPECT_EQ(bitmap->GetHeight(), 2);
    // The fourth argument keeps the alpha as it is; without it, below, pixel 1 becomes 0xFF000001.
    CBitmap32 kept(bitmap, false, false, true);
    ASSERT_TRUE(kept.IsValid());
    EXPECT_EQ(0, std::memcmp(kept.GetPixelBlock(), pixels, sizeof pixels));
    CBitmap32 opaque(bitmap, false, false);
    EXPECT_EQ(opaque.GetPixelBlock()[0], 0xFF000001u);
    delete bitmap;
}

TEST(Bitmap32, FilledFromAnEngineColourIsOpaque) {
    // Engine colours hold red in the low byte and pixels hold it in the third, so 255 becomes
    // 0xFFFF0000.
    CBitmap32 red(1, 1, 255u);
    ASSERT_TRUE(red.IsValid());
    EXPECT_EQ(red.GetPixelBlock()[0], 0xFFFF0000u);
    // Sizes below 1 are raised to 1 instead of being refused.
    CBitmap32 clamped(0, -5, 0xFF0000u);
    EXPECT_EQ(clamped.GetWidth(), 1);
    EXPECT_EQ(clamped.GetPixelBlock()[0], 0xFF0000FFu);
    int bytes = 0;
    // The temporary and its pixels are gone after this statement, so just the byte count, 3 * 2 *
    // 4, is kept.
    CBitmap32(3, 2, 0u).GetPixelBlock(&bytes);
    EXPECT_EQ(bytes, 24);
}

TEST(Bitmap32, SizesWhoseByteCountOverflowsAreRefused) {
    // 65536 * 65536 is 2^32 pixels, which wraps to 0 in 32 bits and would pass for a tiny image.
    CBitmap32 huge(65536, 65536, 0u);
    EXPECT_FALSE(huge.IsValid());
    EXPECT_EQ(huge.GetPixelBlock(), nullptr);
    CBitmap32 small(2, 2, 0u);
    // A refused Resize leaves the old image in place.
    small.Resize(1 << 20, 1 << 20);
    EXPECT_EQ(small.GetWidth(), 2);
    CBitmap32 gradient(1 << 16, 1 << 16, 0, 0xFFFFFF, GRADIENT_HORIZONTAL);
    EXPECT_FALSE(gradient.IsValid());
}

TEST(Bitmap32, RectanglesOutsideTheSourceAreInvalid) {
    std::vector<uint32_t> px(16);
    for (int i = 0; i < 16; ++i) px[i] = uint32_t(i);
    CBitmap32 source(px.data(), 4, 4);
    // Pixel values equal their index, so the part starts at 2 * 4 + 1 = 9 and ends at row 3,
    // column 3, which is 15.
    CBitmap32 part(source, 1, 2, 3, 2);
    ASSERT_TRUE(part.IsValid());
    EXPECT_EQ(part.GetPixelBlock()[0], 9u);
    EXPECT_EQ(part.GetPixelBlock()[5], 15u);
    EXPECT_FALSE(CBitmap32(source, 2, 0, 3, 1).IsValid());
    EXPECT_FALSE(CBitmap32(source, -1, 0, 1, 1).IsValid());
    // Here top plus height exceeds the range of int, so a plain sum in the bounds check would
    // overflow.
    EXPECT_FALSE(CBitmap32(source, 0, 0x7FFFFFFF, 1, 2).IsValid());
}

TEST(Bitmap32, GradientsBlendAcrossTheirPattern) {
    CBitmap32 h(4, 1, 0x000000, 0xFFFFFF, GRADIENT_HORIZONTAL);
    // The step is x / 4 of the way: 63.75, 127.5 and 191.25 round to 64, 128 and 191. The second
    // colour itself is not reached.
    const uint8_t grey[4] = {0, 64, 128, 191};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(h.GetPixelBlock()[x], 0xFF000000u | grey[x] * 0x010101u) << x;
    CBitmap32 v(1, 2, 0x0000FF, 0xFF0000, GRADIENT_VERTICAL);
    EXPECT_EQ(v.GetPixelBlock()[0], 0xFFFF0000u);
    EXPECT_EQ(v.GetPixelBlock()[1], 0xFF800080u);
    // 5 wide: distances 0 1 2 1 0 from the sides over a half of 2.
    CBitmap32 d(5, 1, 0, 0xFFFFFF, GRADIENT_DOUBLE_HORIZONTAL);
    EXPECT_EQ(d.GetPixelBlock()[0], 0xFF000000u);
    EXPECT_EQ(d.GetPixelBlock()[1], 0xFF808080u);
    EXPECT_EQ(d.GetPixelBlock()[2], 0xFFFFFFFFu);
    // The ellipse's innermost ring takes the last step.
    CBitmap32 e(4, 4, 0, 0xFFFFFF, GRADIENT_ELLIPSE);
    EXPECT_EQ(e.GetPixelBlock()[0], 0xFF000000u);
    EXPECT_EQ(e.GetPixelBlock()[2 * 4 + 2], 0xFF808080u);
}

// Half of a one-pixel side is 0 in whole numbers, so a gradient measured over that half has
// nothing to divide by and must still give the first colour.
TEST(Bitmap32, OnePixelSidesKeepTheFirstColourInEveryKind) {
    for (int kind = 0; kind <= 5; ++kind)
        for (auto size : {std::pair<int, int>{1, 1}, {1, 7}, {7, 1}}) {
            CBitmap32 g(size.first, size.second, 0x0000FF, 0x00FF00, kind);
            ASSERT_TRUE(g.IsValid());
            const uint32_t* px = g.GetPixelBlock();
            // The pixel at a side's edge is at distance 0 in every kind.
            EXPECT_EQ(px[0], 0xFFFF0000u) << "kind " << kind;
            for (int i = 0; i < size.first * size.second; ++i) EXPECT_EQ(px[i] >> 24, 0xFFu);
        }
}

TEST(Bitmap32, ResizeTakesTheNearestSourcePixel) {
    std::vector<uint32_t> px(16);
    for (int i = 0; i < 16; ++i) px[i] = uint32_t(i);
    CBitmap32 b(px.data(), 4, 4);
    // Halving reads source columns and rows 0 and 2, so the values are 0, 2, 8 and 10, with no
    // averaging.
    b.Resize(2, 2);
    ASSERT_EQ(b.GetWidth(), 2);
    int bytes = 0;
    const uint32_t* out = b.GetPixelBlock(&bytes);
    EXPECT_EQ(bytes, 16);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 8u);
    EXPECT_EQ(out[3], 10u);
}

TEST(Bitmap32, OpaqueBounds) {
    std::vector<uint32_t> clear(100, 0x00FFFFFF);
    CBitmap32 b(clear.data(), 10, 10);
    // With no visible pixel the box comes back inside out, left 9 and right 0, so callers must
    // test for left > right. The caller frees it through the memory manager.
    BitmapBounds* box = b.GetOpaqueBounds();
    EXPECT_EQ(box->left, 9);
    EXPECT_EQ(box->top, 9);
    EXPECT_EQ(box->right, 0);
    EXPECT_EQ(box->bottom, 0);
    MemMgr_Free(box);
    // An alpha of 1 already counts as visible. The index is y * 10 + x, so the points are (2, 3)
    // and (7, 5), and the right and bottom edges include them.
    clear[3 * 10 + 2] = 0x01000000;
    clear[5 * 10 + 7] = 0xFF000000;
    CBitmap32 c(clear.data(), 10, 10);
    box = c.GetOpaqueBounds();
    EXPECT_EQ(box->left, 2);
    EXPECT_EQ(box->top, 3);
    EXPECT_EQ(box->right, 7);
    EXPECT_EQ(box->bottom, 5);
    MemMgr_Free(box);
}

TEST(Bitmap32, RemoveBackgroundSmoothAndAlphaMasks) {
    // Bottom-left decides the background; its pixels go clear and take a
    // neighbour's colour; smoothing eats 0x20 of alpha per clear neighbour.
    const uint32_t B = 0xFF00FF00, R = 0xFFFF0000;
    // Index 6 is the bottom-left pixel of the 3 x 3 image.
    const uint32_t px[9] = {R, R, R, R, R, R, B, R, R};
    CBitmap32 plain(px, 3, 3);
    plain.RemoveBackground();
    EXPECT_EQ(plain.GetPixelBlock()[6], 0x00FF0000u);
    EXPECT_EQ(plain.GetPixelBlock()[8], R);
    IBitmap* asBitmap = plain.ToTBitmap();
    ASSERT_NE(asBitmap, nullptr);
    uint8_t* bytes = asBitmap->Lock(0, nullptr, nullptr);
    EXPECT_EQ(bytes[0], 0xFF);  // red, green, blue, alpha
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[6 * 4 + 3], 0x00);
    delete asBitmap;

    CBitmap32 smooth(px, 3, 3);
    smooth.RemoveBackground();
    smooth.SmoothEdges();
    // Pixel 3 lies directly above the cleared one and drops from 0xFF to 0xDF; pixel 2, in the far
    // corner, touches no clear pixel.
    EXPECT_EQ(smooth.GetPixelBlock()[3] >> 24, 0xDFu);
    EXPECT_EQ(smooth.GetPixelBlock()[2] >> 24, 0xFFu);

    // The mask's grey becomes the alpha, not its own alpha, which is 0xFF in both pixels. The
    // target keeps its black.
    const uint32_t mask[2] = {0xFF303030, 0xFFFFFFFF};
    CBitmap32 target(2, 1, 0u);
    target.SetAlphaFrom(CBitmap32(mask, 2, 1));
    EXPECT_EQ(target.GetPixelBlock()[0], 0x30000000u);
    EXPECT_EQ(target.GetPixelBlock()[1], 0xFF000000u);
}

TEST(Bitmap32, MergeColourRoundsHalvesToEven) {
    // The midpoint 127.5 goes to 128 and, below, 1.5 goes to 2.
    EXPECT_EQ(MergeColour(0x000000, 0xFFFFFF, 0.5f), 0x808080u);
    EXPECT_EQ(MergeColour(0x000001, 0x000002, 0.5f), 0x000002u);
    EXPECT_EQ(MergeColour(0x0000FF, 0xFF0000, 0.0f), 0x0000FFu);
    EXPECT_EQ(MergeColour(0x0000FF, 0xFF0000, 1.0f), 0xFF0000u);
}

TEST(Bitmap, SizeChangesDropAnImageLaidOutForAnotherSize) {
    TBitmap b;
    b.SetWidth(2);
    b.SetHeight(2);
    // The first Lock creates the pixels for the size set so far.
    ASSERT_NE(b.Lock(0, nullptr, nullptr), nullptr);
    EXPECT_TRUE(b.HasImage());
    b.SetWidth(4000);
    EXPECT_FALSE(b.HasImage());
    int rowSize = 0;
    uint8_t* row1 = nullptr;
    // The return value is the start of the pixels even when row 1 is asked for; the row itself
    // comes through the second argument. 4000 pixels of 4 bytes make the 16000.
    uint8_t* px = b.Lock(1, &row1, &rowSize);
    EXPECT_EQ(rowSize, 16000);
    EXPECT_EQ(row1, px + 16000);
    EXPECT_EQ(b.ImageSize(), 52 + 32000);
}
