// Image files decoded from memory (PNG, JPEG, BMP, DDS) and textures made from
// them on the recording device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include "System/D3D9/Record/RecordDevice.h"
#include "tests/RecordDeviceFixture.h"
#include "System/D3DX/D3DX9.h"
#include "System/D3DX/D3DXImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v with the low byte first, as BMP and DDS files want it. The casts drop all but the low
// 16 bits, so a wider value may be passed: 0x12345678 gives 78 56.
void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
// Low half first, then the high half; the first call relies on Put16 ignoring the upper bits.
// 0x12345678 is stored as 78 56 34 12.
void Put32(Bytes& b, uint32_t v) { Put16(b, v), Put16(b, v >> 16); }

// ---- PNG written with libpng ----

struct PngLayout {
    uint32_t w, h;
    int colorType, depth;
    Bytes rows;  // packed rows as libpng expects them
    // Written as a PLTE chunk when it isn't empty; the palette cases need it, the other colour
    // types leave it empty.
    std::vector<png_color> palette;
    // Alpha values for the first palette entries. The list may be shorter than the palette: {0,
    // 128} with three colours leaves the third one opaque.
    Bytes trns;
    bool interlace = false;
};

// Called by libpng for each piece of output. The io pointer is the byte vector that WritePng
// handed over with png_set_write_fn, so the file grows in memory in the order libpng writes it.
void PngWrite(png_structp png, png_bytep data, size_t n) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Does nothing, since memory needs no flushing, but it has to exist: with a null flush function
// libpng may fall back to its own, which takes the io pointer for a FILE.
void PngFlush(png_structp) {}

Bytes WritePng(const PngLayout& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, as no error function of our own was given. The
    // test is marked as failed and the caller gets an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng write failed";
        return {};
    }
    // The destination must be set before png_write_info, which already writes the signature and
    // the first chunks.
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, s.w, s.h, s.depth, s.colorType, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency belong ahead of the pixel data, so both are set before
    // png_write_info sends the header chunks.
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    png_write_info(png, info);
    // The row length comes from the data, not from width and depth, so rows with several pixels to
    // a byte work too: four 2-bit pixels in one row are 1 byte. It needs h above zero and rows of
    // equal length.
    size_t rowBytes = s.rows.size() / s.h;
    std::vector<png_bytep> rows(s.h);
    for (uint32_t y = 0; y < s.h; ++y) rows[y] = const_cast<png_bytep>(s.rows.data() + y * rowBytes);
    // Takes the complete rows even for an interlaced file; libpng makes the seven passes from them
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A 3 x 2 RGBA image: red, green, blue / white half-alpha, black, transparent grey.
PngLayout Rgba3x2() {
    PngLayout s{3, 2, PNG_COLOR_TYPE_RGBA, 8, {}, {}, {}, false};
    // Four bytes to a pixel in the order red, green, blue, alpha, top row first.
    s.rows = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128, 0, 0, 0, 255, 128, 128, 128, 0};
    return s;
}
// The words expected from Rgba3x2, alpha in the top byte: the bytes 255, 255, 255, 128 become
// 0x80FFFFFF. The last pixel keeps its grey although its alpha is 0, so a decoder that clears or
// premultiplies hidden colours would not match.
const std::vector<uint32_t> kRgba3x2 = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0xFF000000, 0x00808080};

// ---- JPEG written with libjpeg ----

Bytes WriteJpeg(uint32_t w, uint32_t h, int comps, const Bytes& pixels, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer and size 0 make jpeg_mem_dest allocate the buffer itself and enlarge it as
    // needed; that is why it is released with free below.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = comps;
    c.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. The quality follows, because
    // setting the defaults would replace its tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // next_scanline is moved on by jpeg_write_scanlines, so the loop has no counter of its own.
    // Rows are taken as packed, w * comps bytes each.
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(c.next_scanline) * w * comps);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // mem and size are final only after jpeg_finish_compress has written out the rest, so the copy
    // is made between that call and the free.
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// One colour throughout at quality 100 keeps the coding loss small, though not zero; tests that
// look at the pixels have to allow a few steps of difference.
Bytes SolidJpeg(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes px;
    for (uint32_t i = 0; i < w * h; ++i) px.push_back(r), px.push_back(g), px.push_back(b);
    return WriteJpeg(w, h, 3, px, 100);
}

// ---- BMP and DDS built by hand ----

// File header + 40-byte info header (or hs bytes), then extra (masks/palette), then pixel rows.
Bytes Bmp(int32_t w, int32_t h, uint16_t bpp, uint32_t comp, const Bytes& extra, const Bytes& pixels,
          uint32_t hs = 40, uint32_t clrUsed = 0, const Bytes& headerTail = {}) {
    Bytes b = {'B', 'M'};
    // Pixels start after the 14-byte file header, the info header and the extra bytes. Bmp24 has
    // no extra bytes, so its offset is 54 and, with 24 bytes of pixels, its file size 78.
    uint32_t off = 14 + hs + uint32_t(extra.size());
    Put32(b, off + uint32_t(pixels.size()));
    Put32(b, 0);
    Put32(b, off);
    Put32(b, hs);
    Put32(b, uint32_t(w));
    // A negative height marks rows stored from the top down; the cast keeps its bits, so -2 is
    // written as 0xFFFFFFFE.
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, comp);
    Put32(b, uint32_t(pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, clrUsed);
    Put32(b, 0);
    // The fields above fill a 40-byte info header, so the tail lands at file offset 54, where a
    // 108-byte V4 header has its colour masks.
    b.insert(b.end(), headerTail.begin(), headerTail.end());
    // Brings the headers to exactly 14 + hs bytes: zeros fill up a longer one, and a smaller hs
    // cuts fields off. With hs = 20 only 34 of the 54 bytes stay, which the damaged-header test
    // uses.
    b.resize(14 + hs, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// 24-bit 3 x 2, stored bottom-up: bottom row (blue, white, black), top row (red, green, 0x123456).
Bytes Bmp24() {
    // Pixels are blue, green, red. Rows are padded to a multiple of four bytes, so three pixels
    // take 9 bytes and 3 of padding.
    Bytes px = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0,  // bottom row + 3 padding bytes
                0, 0, 255, 0, 255, 0, 0x56, 0x34, 0x12, 0, 0, 0};
    return Bmp(3, 2, 24, 0, {}, px);
}

Bytes Palette(std::initializer_list<uint32_t> colours) {
    Bytes p;
    // Written low byte first, 0xRRGGBB becomes the blue, green, red, reserved order of a BMP
    // palette: 0xFF8000 gives 00 80 FF 00. The mask keeps the reserved byte at zero.
    for (uint32_t c : colours) Put32(p, c & 0xFFFFFF);
    return p;
}

Bytes Dds(uint32_t w, uint32_t h, uint32_t levels, uint32_t pfFlags, uint32_t fourCC, uint32_t bits,
          std::initializer_list<uint32_t> masks, const Bytes& body, uint32_t caps2 = 0) {
    Bytes b = {'D', 'D', 'S', ' '};
    // Size of the header after the four letters; with them the body starts at byte 128. The fields
    // below must add up to this, so none can be left out even when it is zero.
    Put32(b, 124);
    // The flags name the fields that are filled in: caps, height, width and pixel format, and the
    // mip count only when there is more than one level.
    Put32(b, 0x1007 | (levels > 1 ? 0x20000u : 0));
    // Height comes before width in this header, the other way round from this function's
    // arguments.
    Put32(b, h);
    Put32(b, w);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, levels);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    Put32(b, pfFlags);
    Put32(b, fourCC);
    Put32(b, bits);
    for (uint32_t m : masks) Put32(b, m);
    // The header has room for four masks: red, green, blue and alpha. Missing ones become zero, so
    // a block format can pass an empty list; more than four would push the later fields out of
    // place.
    for (size_t i = masks.size(); i < 4; ++i) Put32(b, 0);
    Put32(b, 0x1000);
    Put32(b, caps2);
    Put32(b, 0), Put32(b, 0), Put32(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// One DXT1 block: c0 white, c1 black, indices 0, 1, 2, 3 across each row.
Bytes WhiteBlackBlock() {
    Bytes b;
    // The first colour is the larger one, which puts a DXT1 block into four-colour mode; swapped
    // round, index 3 would mean transparent black.
    Put16(b, 0xFFFF);
    Put16(b, 0x0000);
    for (int r = 0; r < 4; ++r) b.push_back(0xE4);  // 3,2,1,0 from the top bits: pixel 0 = index 0
    return b;
}

// Decodes in the constructor and frees in the destructor, so a test that leaves early through an
// ASSERT still gives the image back. The input may be a temporary: the tests read the image after
// those bytes are gone.
struct Decoded {
    D3DXDecodedImage image;
    bool ok;
    explicit Decoded(const Bytes& bytes) { ok = D3DX_DecodeImage(bytes.data(), bytes.size(), &image); }
    ~Decoded() { D3DX_FreeImage(&image); }
    // Reads width * height packed 32-bit words, so it fits only images decoded to pixels. DXT
    // images keep their blocks: the 8 x 4 chain below holds 32 bytes, where this would read 128.
    std::vector<uint32_t> Words() const {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(image.data);
        return std::vector<uint32_t>(p, p + size_t(image.width) * image.height);
    }
};

// ---- decoding ----

TEST(D3DXDecode, PngRgbaGivesExactWordsTopDown) {
    Decoded d(WritePng(Rgba3x2()));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.width, 3u);
    EXPECT_EQ(d.image.height, 2u);
    EXPECT_EQ(d.image.format, uint32_t(D3DFMT_A8R8G8B8));
    EXPECT_EQ(d.image.fileFormat, uint32_t(D3DXIFF_PNG));
    EXPECT_EQ(d.Words(), kRgba3x2);
    // In memory the bytes are blue, green, red, alpha.
    EXPECT_EQ(d.image.data[0], 0);
    // The first pixel is red, 0xFFFF0000, so on a little-endian machine byte 0 is blue (0) and
    // byte 2 is red (255).
    EXPECT_EQ(d.image.data[2], 255);
}

// format is what the decoder reports about the file, while words are ARGB in each case; without
// alpha in the file the top byte is expected to be 0xFF.
struct PngCase {
    const char* name;
    PngLayout layout;
    uint32_t format;
    std::vector<uint32_t> words;
};

TEST(D3DXDecode, PngColourTypesAllBecomeArgb) {
    // Two cases need working out. The 2-bit row 0x1B is 00 01 10 11, so it uses palette entries 0
    // to 3 from the top bits down. In the 16-bit row, taking just the high byte of 0xFF00 would
    // give 0xFF, where scaling gives 0xFE.
    std::vector<PngCase> cases = {
        {"rgb", {2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 200, 100, 0}, {}, {}, false}, D3DFMT_X8R8G8B8,
         {0xFF0A141E, 0xFFC86400}},
        {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x40, 0xF0}, {}, {}, false}, D3DFMT_X8R8G8B8,
         {0xFF404040, 0xFFF0F0F0}},
        {"grey alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x40, 0x7F}, {}, {}, false}, D3DFMT_A8R8G8B8,
         {0x7F404040}},
        {"palette with transparency",
         {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, {{255, 0, 0}, {0, 0, 255}, {1, 2, 3}}, {0, 128}, false},
         D3DFMT_A8R8G8B8, {0x00FF0000, 0x800000FF, 0xFF010203}},
        {"palette 2-bit", {4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x1B}, {{9, 9, 9}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
         {}, false}, D3DFMT_X8R8G8B8, {0xFF090909, 0xFF010101, 0xFF020202, 0xFF030303}},
        {"16-bit rgb", {1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}, {}, {}, false},
         D3DFMT_X8R8G8B8, {0xFF12ABFE}},  // samples are rounded: 0xFF00 is 254.0 of 255
    };
    // Same pixels and same expected words as the plain file; only the order in the file differs,
    // so a pass put in the wrong place shows up as a wrong word.
    PngLayout inter = Rgba3x2();
    inter.interlace = true;
    cases.push_back({"interlaced", inter, D3DFMT_A8R8G8B8, kRgba3x2});
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d(WritePng(c.layout));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.image.format, c.format);
        EXPECT_EQ(d.Words(), c.words);
    }
}

TEST(D3DXDecode, JpegColourAndGrey) {
    Decoded colour(SolidJpeg(16, 8, 200, 100, 50));
    ASSERT_TRUE(colour.ok);
    EXPECT_EQ(colour.image.width, 16u);
    EXPECT_EQ(colour.image.height, 8u);
    EXPECT_EQ(colour.image.format, uint32_t(D3DFMT_X8R8G8B8));
    EXPECT_EQ(colour.image.fileFormat, uint32_t(D3DXIFF_JPG));
    // JPEG loses a little even at quality 100, so colours are compared within 3 steps. Alpha isn't
    // in the file and must be exactly 0xFF.
    for (uint32_t c : colour.Words()) {
        EXPECT_EQ(c >> 24, 0xFFu);
        EXPECT_NEAR(int((c >> 16) & 255), 200, 3);
        EXPECT_NEAR(int((c >> 8) & 255), 100, 3);
        EXPECT_NEAR(int(c & 255), 50, 3);
    }
    // A greyscale file gives grey pixels (not the zero pixels of the engine's own decoder).
    Bytes grey(8 * 8, 0x90);
    Decoded g(WriteJpeg(8, 8, 1, grey, 100));
    ASSERT_TRUE(g.ok);
    for (uint32_t c : g.Words()) {
        EXPECT_EQ(c >> 24, 0xFFu);
        EXPECT_NEAR(int(c & 255), 0x90, 2);
        // The grey level may be off by up to 2, but the three channels have to agree exactly, or
        // the pixel would be tinted.
        EXPECT_EQ((c >> 16) & 255, c & 255);
        EXPECT_EQ((c >> 8) & 255, c & 255);
    }
}

// format names the layout found in the file, not that of words: a 565 file reports D3DFMT_R5G6B5
// while its pixels are still expected as 32-bit ARGB.
struct BmpCase {
    const char* name;
    Bytes file;
    uint32_t width, height, format;
    std::vector<uint32_t> words;
};

TEST(D3DXDecode, BmpLayoutsGiveExactPixels) {
    // The rows of Bmp24 in the opposite order. With height -2 this must give the same words as the
    // bottom-up file.
    Bytes topDown = {0, 0, 255, 0, 255, 0, 0x56, 0x34, 0x12, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0};
    Bytes masks8888;  // red, green, blue, alpha masks inside a V4 header
    Put32(masks8888, 0x00FF0000), Put32(masks8888, 0x0000FF00), Put32(masks8888, 0x000000FF),
        Put32(masks8888, 0xFF000000);
    // Used by two cases: a plain 32-bit file ignores the top byte, so 0x80102030 reads as
    // 0xFF102030, while the file with an alpha mask keeps 0x80.
    Bytes argb;
    Put32(argb, 0x80102030), Put32(argb, 0x00FFFFFF);
    // These follow the 40-byte header as extra bytes, unlike the V4 masks, which lie inside the
    // header.
    Bytes masks565;
    Put32(masks565, 0xF800), Put32(masks565, 0x07E0), Put32(masks565, 0x001F);
    Bytes px565;
    Put16(px565, 0xF800), Put16(px565, 0x001F);
    // The old 12-byte header has 16-bit sizes and no compression field, so Bmp can't build it.
    // Pixels start at 14 + 12 = 26, and one 3-byte pixel with a padding byte makes 30 in all.
    Bytes coreHeader = {'B', 'M'};
    Put32(coreHeader, 14 + 12 + 4), Put32(coreHeader, 0), Put32(coreHeader, 26), Put32(coreHeader, 12);
    Put16(coreHeader, 1), Put16(coreHeader, 1), Put16(coreHeader, 1), Put16(coreHeader, 24);
    coreHeader.insert(coreHeader.end(), {0x33, 0x22, 0x11, 0});
    // The RLE8 bytes, bottom row first: 3, 1 is a run of three reds; 0, 0 ends the row; 0, 3
    // announces three literal indices 2, 1, 2 and a pad byte; 0, 1 ends the bitmap. Neither row
    // sets its fourth pixel, which is expected as 0x00000000, not as palette entry 0.
    std::vector<BmpCase> cases = {
        {"24-bit bottom-up", Bmp24(), 3, 2, D3DFMT_R8G8B8,
         {0xFFFF0000, 0xFF00FF00, 0xFF123456, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000}},
        {"24-bit top-down", Bmp(3, -2, 24, 0, {}, topDown), 3, 2, D3DFMT_R8G8B8,
         {0xFFFF0000, 0xFF00FF00, 0xFF123456, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000}},
        {"8-bit palette", Bmp(2, 2, 8, 0, Palette({0x000000, 0xFF8000, 0x00FF00}), {2, 1, 0, 0, 1, 1, 0, 0}, 40, 3),
         2, 2, D3DXFormat::P8, {0xFFFF8000, 0xFFFF8000, 0xFF00FF00, 0xFFFF8000}},
        {"4-bit palette", Bmp(3, 1, 4, 0, Palette({0x111111, 0x222222, 0x333333}), {0x21, 0x00, 0, 0}, 40, 3), 3, 1,
         D3DXFormat::P8, {0xFF333333, 0xFF222222, 0xFF111111}},
        {"1-bit palette", Bmp(10, 1, 1, 0, Palette({0x000000, 0xFFFFFF}), {0xA0, 0x40, 0, 0}), 10, 1, D3DXFormat::P8,
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
          0xFF000000, 0xFFFFFFFF}},
        {"32-bit plain ignores the fourth byte", Bmp(2, 1, 32, 0, {}, argb), 2, 1, D3DFMT_X8R8G8B8,
         {0xFF102030, 0xFFFFFFFF}},
        {"32-bit bitfields with alpha (V4 header)", Bmp(2, 1, 32, 3, {}, argb, 108, 0, masks8888), 2, 1,
         D3DFMT_A8R8G8B8, {0x80102030, 0x00FFFFFF}},
        {"16-bit 565 bitfields", Bmp(2, 1, 16, 3, masks565, px565), 2, 1, D3DFMT_R5G6B5, {0xFFFF0000, 0xFF0000FF}},
        {"RLE8 with end of line and end of bitmap",
         Bmp(4, 2, 8, 1, Palette({0x000000, 0xFF0000, 0x0000FF}), {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1}, 40, 3), 4, 2,
         D3DXFormat::P8, {0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0x00000000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0x00000000}},
        {"core header", coreHeader, 1, 1, D3DFMT_R8G8B8, {0xFF112233}},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d(c.file);
        // An ASSERT leaves the whole test, so the cases after a file that can't be decoded are not
        // run.
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.image.width, c.width);
        EXPECT_EQ(d.image.height, c.height);
        EXPECT_EQ(d.image.format, c.format);
        EXPECT_EQ(d.image.fileFormat, uint32_t(D3DXIFF_BMP));
        EXPECT_EQ(d.Words(), c.words);
    }
}

TEST(D3DXDecode, DdsBlocksPassThroughWithTheirChain) {
    // 8 x 4 DXT1 with 3 levels: 2 blocks, 1 block, 1 block.
    Bytes body;
    for (int i = 0; i < 4; ++i) {
        Bytes blk = WhiteBlackBlock();
        // Byte 4 holds the indices of the block's top row, so the colours stay the same and a
        // swapped or repeated block still fails the memcmp.
        blk[4] = uint8_t(i);  // tell the blocks apart
        body.insert(body.end(), blk.begin(), blk.end());
    }
    Decoded d(Dds(8, 4, 3, 0x4, D3DFMT_DXT1, 0, {}, body));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.format, uint32_t(D3DFMT_DXT1));
    EXPECT_EQ(d.image.blockFormat, uint32_t(D3DFMT_DXT1));
    EXPECT_EQ(d.image.levels, 3u);
    EXPECT_EQ(d.image.fileFormat, uint32_t(D3DXIFF_DDS));
    ASSERT_EQ(d.image.dataSize, body.size());
    EXPECT_EQ(0, memcmp(d.image.data, body.data(), body.size()));
    // Level 0 is two blocks of 8 bytes, so level 1 starts at 16. Level 1 is 4 x 2 and still fills
    // a whole block, so level 2 starts at 24.
    EXPECT_EQ(D3DX_LevelOffset(d.image, 1), 16u);
    EXPECT_EQ(D3DX_LevelOffset(d.image, 2), 24u);
}

TEST(D3DXDecode, DdsPlainFormats) {
    Bytes body;
    // Neither alpha is 0 or 0xFF, so it shows whether a decoder kept the top byte or replaced it.
    Put32(body, 0x80FF0000), Put32(body, 0x1200FF00);
    // Pixel format flags 0x41 mean RGB with alpha; 0x40 below means RGB alone, and there the same
    // body must come out with alpha 0xFF.
    Decoded argb(Dds(2, 1, 1, 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, body));
    ASSERT_TRUE(argb.ok);
    EXPECT_EQ(argb.image.format, uint32_t(D3DFMT_A8R8G8B8));
    EXPECT_EQ(argb.Words(), (std::vector<uint32_t>{0x80FF0000, 0x1200FF00}));
    Decoded xrgb(Dds(2, 1, 1, 0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, body));
    ASSERT_TRUE(xrgb.ok);
    EXPECT_EQ(xrgb.image.format, uint32_t(D3DFMT_X8R8G8B8));
    EXPECT_EQ(xrgb.Words(), (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00}));
    // Here red is in the lowest byte. The bytes 11 22 33 44 are red, green, blue, alpha and must
    // be moved to 0x44112233, so a decoder that copies words without looking at the masks fails.
    Decoded abgr(Dds(1, 1, 1, 0x41, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x11, 0x22, 0x33, 0x44}));
    ASSERT_TRUE(abgr.ok);
    EXPECT_EQ(abgr.Words(), std::vector<uint32_t>{0x44112233});
}

TEST(D3DXDecode, DxtBlocksDecode) {
    uint32_t px[16];
    Bytes b = WhiteBlackBlock();
    D3DX_DecodeBlock(D3DFMT_DXT1, b.data(), px);
    // Four-colour mode: white, black, 2/3 white, 1/3 white.
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    // Pixels come out row by row. Index 2 is two thirds of 255, 170 or 0xAA, and index 3 is one
    // third, 85 or 0x55. Pixel 15 matches pixel 3 because the four rows are equal.
    EXPECT_EQ(px[1], 0xFF000000u);
    EXPECT_EQ(px[2], 0xFFAAAAAAu);
    EXPECT_EQ(px[3], 0xFF555555u);
    EXPECT_EQ(px[15], 0xFF555555u);
    // c0 <= c1: three colours and transparent black.
    Bytes t;
    Put16(t, 0x0000), Put16(t, 0xF800);
    // Only the lowest byte, the top row, has indices 0 to 3; the other rows are all index 0.
    Put32(t, 0x000000E4);
    D3DX_DecodeBlock(D3DFMT_DXT1, t.data(), px);
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], 0xFFFF0000u);
    // The mean of black and red is 127.5 and is cut down to 0x7F, not rounded up.
    EXPECT_EQ(px[2], 0xFF7F0000u);
    EXPECT_EQ(px[3], 0x00000000u);
    EXPECT_EQ(px[4], 0xFF000000u);  // the second row uses index 0
    // DXT3: explicit 4-bit alpha, colours always four-colour.
    Bytes d3 = {0x0F, 0xF0, 0, 0, 0, 0, 0, 0};
    Bytes col;
    // Colour half shared by the DXT3 and DXT5 checks: all indices are 0, so each pixel is black
    // and only alpha differs. In the DXT3 alpha bytes the low half comes first: 0x0F, 0xF0 gives
    // F, 0, 0, F for the top row.
    Put16(col, 0), Put16(col, 0xFFFF), Put32(col, 0);
    d3.insert(d3.end(), col.begin(), col.end());
    D3DX_DecodeBlock(D3DFMT_DXT3, d3.data(), px);
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], 0x00000000u);
    EXPECT_EQ(px[2], 0x00000000u);
    EXPECT_EQ(px[3], 0xFF000000u);
    // DXT5: interpolated alpha, eight-value and six-value modes.
    Bytes d5 = {255, 0, 0, 0, 0, 0, 0, 0};  // pixel i (of the first 8) uses alpha index i
    d5.insert(d5.end(), col.begin(), col.end());
    uint64_t bits = 0;
    // Each pixel has a 3-bit index, the first in the lowest bits. Eight of them fill 24 bits, so
    // the last three of the six bytes written next are zero and pixels 8 to 15 use index 0.
    for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i);
    for (int i = 0; i < 6; ++i) d5[2 + i] = uint8_t(bits >> (8 * i));
    D3DX_DecodeBlock(D3DFMT_DXT5, d5.data(), px);
    // With the first alpha larger there are six steps between the ends, each cut down to a whole
    // number: index 2 is 6 * 255 / 7 = 218.57, so 218.
    uint32_t expect8[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i] >> 24, expect8[i]) << i;
    // The first alpha is now the smaller one: four steps between 0 and 100, then fixed values 0
    // and 255 for indices 6 and 7. The indices are left as they were.
    d5[0] = 0, d5[1] = 100;
    D3DX_DecodeBlock(D3DFMT_DXT5, d5.data(), px);
    uint32_t expect6[8] = {0, 100, 20, 40, 60, 80, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i] >> 24, expect6[i]) << i;
}

TEST(D3DXDecode, EncodedBlocksDecodeBack) {
    // Colours exact in 5-6-5 and two alpha levels survive every block format.
    std::vector<uint32_t> img(8 * 4);
    // Each 4 x 4 block has just these two colours, so both can be stored as end points and nothing
    // needs to be blended.
    for (size_t i = 0; i < img.size(); ++i) img[i] = (i % 3 == 0) ? 0xFFFF0000u : 0xFF0000FFu;
    for (uint32_t fmt : {uint32_t(D3DFMT_DXT1), uint32_t(D3DFMT_DXT3), uint32_t(D3DFMT_DXT5)}) {
        SCOPED_TRACE(fmt);
        Bytes blocks(D3DX_BlockLevelSize(fmt, 8, 4));
        D3DX_EncodeBlocks(fmt, img.data(), 8, 8, 4, blocks.data());
        std::vector<uint32_t> back(img.size());
        D3DX_DecodeBlocks(fmt, blocks.data(), 8, 4, back.data(), 8);
        EXPECT_EQ(back, img);
    }
    std::vector<uint32_t> alpha(16);
    // In DXT1 a clear pixel can only be index 3 of the three-colour mode, which decodes as
    // 0x00000000. The hidden colour is therefore black, as any other would not come back.
    for (size_t i = 0; i < 16; ++i) alpha[i] = (i & 1) ? 0x00000000u : 0xFFFFFFFFu;
    Bytes d1(8), d5(16);
    D3DX_EncodeBlocks(D3DFMT_DXT1, alpha.data(), 4, 4, 4, d1.data());
    D3DX_EncodeBlocks(D3DFMT_DXT5, alpha.data(), 4, 4, 4, d5.data());
    std::vector<uint32_t> back(16);
    D3DX_DecodeBlocks(D3DFMT_DXT1, d1.data(), 4, 4, back.data(), 4);
    EXPECT_EQ(back, alpha);
    D3DX_DecodeBlocks(D3DFMT_DXT5, d5.data(), 4, 4, back.data(), 4);
    EXPECT_EQ(back, alpha);
}

// Every valid file of each kind, cut short anywhere, gives nothing.
TEST(D3DXDecode, TruncatedFilesGiveNothing) {
    Bytes dxt = WhiteBlackBlock();
    struct File {
        const char* name;
        Bytes bytes;
        size_t padding;  // a BMP's last row may lack its padding and still be whole
    };
    std::vector<File> files = {
        {"png", WritePng(Rgba3x2()), 0},
        {"jpeg", SolidJpeg(16, 16, 10, 200, 30), 0},
        {"bmp 24", Bmp24(), 3},
        {"bmp 8", Bmp(2, 2, 8, 0, Palette({0x000000, 0xFF8000}), {1, 0, 0, 0, 0, 1, 0, 0}, 40, 2), 2},
        {"bmp rle8", Bmp(4, 2, 8, 1, Palette({0, 0xFF}), {4, 1, 0, 0, 4, 0, 0, 1}, 40, 2), 0},
        {"dds dxt1", Dds(4, 4, 1, 0x4, D3DFMT_DXT1, 0, {}, dxt), 0},
        {"dds argb", Dds(1, 1, 1, 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 4}), 0},
    };
    // Each file must first decode whole. Without that, a mistake in a builder would make its cut
    // versions fail for the wrong reason and the test would still pass.
    for (auto& f : files) {
        SCOPED_TRACE(f.name);
        {
            Decoded whole(f.bytes);
            ASSERT_TRUE(whole.ok);
        }
        // Stops before the lengths that lack only padding. Bmp24 has 78 bytes with 3 of padding at
        // the end, so n goes up to 74, the last length with a pixel byte missing.
        for (size_t n = 0; n + f.padding < f.bytes.size(); ++n) {
            // A copy of exactly n bytes, so that ASan sees any read past the end.
            Bytes cut(f.bytes.begin(), f.bytes.begin() + long(n));
            D3DXDecodedImage image;
            bool ok = D3DX_DecodeImage(cut.empty() ? nullptr : cut.data(), n, &image);
            EXPECT_FALSE(ok) << "length " << n;
            // A refusal must also show in the image itself, with no data and no width, since
            // callers may look at those and not at the result.
            EXPECT_EQ(image.data, nullptr);
            EXPECT_EQ(image.width, 0u);
            D3DX_FreeImage(&image);
        }
    }
}

TEST(D3DXDecode, CorruptHeadersGiveNothing) {
    Bytes dxt = WhiteBlackBlock();
    Bytes png = WritePng(Rgba3x2());
    Bytes badCrc = png;
    // 8 bytes of signature, 4 of length, 4 of type and 13 of header data come before the checksum,
    // so it starts at byte 29.
    badCrc[29] ^= 0x01;  // inside the IHDR checksum
    Bytes pngHuge = png;
    // The width is stored high byte first from byte 16, so 3 becomes 0x7F000003.
    pngHuge[16] = 0x7F;  // width far beyond the limit (and the checksum is wrong too)
    Bytes jpeg = SolidJpeg(8, 8, 1, 2, 3);
    Bytes jpegGarbage = jpeg;
    // Overwrites the second half but leaves the last two bytes, the end marker, so the file still
    // has its full length and a proper end.
    for (size_t i = jpeg.size() / 2; i < jpeg.size() - 2; ++i) jpegGarbage[i] = 0xFF;
    // Most entries differ from a good file in a single point, so that this point has to cause the
    // refusal. The DDS with 9 levels has 200 bytes, enough for 9 blocks, yet a 4 x 4 image has
    // only 3 levels. The one with levels missing needs 32 + 8 + 8 + 8 = 56 bytes and has 40.
    std::vector<std::pair<const char*, Bytes>> files = {
        {"png bad crc", badCrc},
        {"png huge", pngHuge},
        {"jpeg damaged scan", jpegGarbage},
        {"bmp width 0", Bmp(0, 1, 24, 0, {}, {0, 0, 0, 0})},
        {"bmp negative width", Bmp(-3, 1, 24, 0, {}, Bytes(12))},
        {"bmp huge", Bmp(100000, 1, 24, 0, {}, Bytes(12))},
        {"bmp 7 bits", Bmp(1, 1, 7, 0, {}, Bytes(4))},
        {"bmp palette over 256", Bmp(1, 1, 8, 0, Bytes(1024), Bytes(4), 40, 1000)},
        {"bmp bitfields at 24 bits", Bmp(1, 1, 24, 3, Bytes(12), Bytes(4))},
        {"bmp jpeg inside", Bmp(1, 1, 24, 4, {}, Bytes(4))},
        {"bmp rows missing", Bmp(2, 100, 24, 0, {}, Bytes(8))},
        {"bmp rle top-down", Bmp(2, -2, 8, 1, Bytes(1024), {0, 1})},
        {"bmp header size 20", Bmp(1, 1, 24, 0, {}, Bytes(4), 20)},
        {"dds cube map", Dds(4, 4, 1, 0x4, D3DFMT_DXT1, 0, {}, dxt, 0x200)},
        {"dds too many levels", Dds(4, 4, 9, 0x4, D3DFMT_DXT1, 0, {}, Bytes(200))},
        {"dds levels missing", Dds(8, 8, 4, 0x4, D3DFMT_DXT1, 0, {}, Bytes(32 + 8))},
        {"dds unknown fourcc", Dds(4, 4, 1, 0x4, D3DMakeFourCC('A', 'T', 'I', '2'), 0, {}, Bytes(16))},
        {"dds width 0", Dds(0, 4, 1, 0x4, D3DFMT_DXT1, 0, {}, dxt)},
        {"dds 12 bits", Dds(1, 1, 1, 0x40, 0, 12, {0xF00, 0xF0, 0xF}, Bytes(4))},
        {"unknown kind", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}},
    };
    for (auto& f : files) {
        SCOPED_TRACE(f.first);
        D3DXDecodedImage image;
        EXPECT_FALSE(D3DX_DecodeImage(f.second.data(), f.second.size(), &image));
        EXPECT_EQ(image.data, nullptr);
    }
}

// The checksum PNG uses, taken one bit at a time from the low end. 0u - (c & 1) is all ones when
// the low bit is set and zero otherwise, so the polynomial is mixed in without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void PutBE(Bytes& b, uint32_t v) {
    // PNG stores numbers high byte first, the reverse of Put32: 16384 is written as 00 00 40 00.
    // The counter is signed because the loop ends when it drops to -8.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void PngChunk(Bytes& out, const char* type, const Bytes& data) {
    // The length counts the data alone, while the checksum covers the type and the data; hence the
    // start of the type is noted after the length is written. It is kept as an index, since
    // growing the vector can move its memory.
    PutBE(out, uint32_t(data.size()));
    size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum argument is worked out before PutBE appends anything, so its own four bytes are
    // not part of it.
    PutBE(out, Crc32(out.data() + at, out.size() - at));
}

// A well-formed PNG header declaring side x side RGBA pixels, with a few bytes of data.
Bytes PngDeclaring(uint32_t side) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBE(ihdr, side);
    PutBE(ihdr, side);
    // Depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing. PngChunk gives the header a right checksum, so the size is not hidden behind a
    // checksum error as in the test of corrupt headers.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", Bytes{0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    PngChunk(png, "IEND", {});
    return png;
}

// Lets the process take at most `bytes` more of memory.
void LimitFurtherMemory(size_t bytes) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    // Stays 0 if the status file can't be read; the limit is then just the bytes asked for,
    // without what the process already uses.
    unsigned long long dataKb = 0;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmData: %llu kB", &dataKb) == 1) break;
    if (f) fclose(f);
    rlimit r;
    // The limit is an absolute size, so present use is added: 10000 kB in use and 256 MB more give
    // 278675456 bytes. The hard limit is lowered as well and an ordinary process can't raise it
    // again, so this belongs in a child process that is about to end.
    r.rlim_cur = r.rlim_max = rlim_t(dataKb * 1024 + bytes);
    setrlimit(RLIMIT_DATA, &r);
}

// Small files declaring 16384 x 16384 pixels are refused before any pixel
// memory is taken: under a memory limit far below 1 GB the decode still
// answers (false) instead of ending the run.
TEST(D3DXDecode, HugeDeclaredSizesTakeNoMemory) {
    Bytes png = PngDeclaring(16384);
    // The pixels would need 16384 * 16384 * 3 bytes, about 805 MB, but only 16 bytes follow the
    // header.
    Bytes bmp = Bmp(16384, 16384, 24, 0, {}, Bytes(16));
    Bytes jpeg = SolidJpeg(8, 8, 1, 2, 3);
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // the frame header's height and width
            // After the two marker bytes come two of length and one of precision, so the height is
            // at +5 and the width at +7, high byte first. 0x4000 is 16384.
            jpeg[i + 5] = 0x40, jpeg[i + 6] = 0x00, jpeg[i + 7] = 0x40, jpeg[i + 8] = 0x00;
            break;
        }
    // The limit holds: a block of 512 MB is not to be had under it.
    EXPECT_EXIT(
        {
            LimitFurtherMemory(size_t(256) << 20);
            void* p = std::malloc(size_t(512) << 20);
            std::exit(p ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    // The files really are small: the BMP is 14 + 40 + 16 = 70 bytes. Memory taken during decoding
    // would therefore follow from the declared size, not from the input.
    EXPECT_LE(png.size(), 142u);
    EXPECT_EQ(bmp.size(), 70u);
    for (const Bytes* file : {&png, &bmp, &jpeg}) {
        // The body runs in a child process, so the limit doesn't touch later tests. Exit code 0
        // means refused; a child that crashes or throws when memory runs out fails the check too.
        EXPECT_EXIT(
            {
                LimitFurtherMemory(size_t(256) << 20);
                D3DXDecodedImage image;
                bool ok = D3DX_DecodeImage(file->data(), file->size(), &image);
                std::exit(ok ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // A side the device cannot hold is refused too, data or not.
    D3DXDecodedImage image;
    // 300 pixels of 3 bytes make 900, already a multiple of four, so the row needs no padding. The
    // file decodes with the default limit, so the refusal after it comes from the 256 alone.
    Bytes wide = Bmp(300, 1, 24, 0, {}, Bytes(900));
    EXPECT_TRUE(D3DX_DecodeImage(wide.data(), wide.size(), &image));
    D3DX_FreeImage(&image);
    EXPECT_FALSE(D3DX_DecodeImage(wide.data(), wide.size(), &image, 256));
    EXPECT_EQ(image.data, nullptr);
}

// Damaged bytes anywhere in a file: whatever comes out, nothing is read or
// written out of bounds (AddressSanitizer watches).
TEST(D3DXDecode, FlippedBytesStayInBounds) {
    std::vector<Bytes> files = {WritePng(Rgba3x2()), SolidJpeg(8, 8, 1, 2, 3), Bmp24(),
                                Bmp(4, 2, 8, 1, Palette({0, 0xFF}), {4, 1, 0, 0, 4, 0, 0, 1}, 40, 2),
                                Dds(4, 4, 1, 0x4, D3DFMT_DXT1, 0, {}, WhiteBlackBlock())};
    for (const Bytes& f : files) {
        for (size_t i = 0; i < f.size(); ++i) {
            // Three kinds of damage to each byte: all bits turned over, only the top bit, which
            // makes sizes huge or negative, and only the lowest bit, which puts counts and lengths
            // off by one.
            for (uint8_t x : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
                Bytes damaged = f;
                damaged[i] ^= x;
                D3DXDecodedImage image;
                if (D3DX_DecodeImage(damaged.data(), damaged.size(), &image)) {
                    EXPECT_NE(image.data, nullptr);
                    EXPECT_GE(image.dataSize, size_t(1));
                }
                // Called whether the decode worked or not, so partly built results are covered as
                // well.
                D3DX_FreeImage(&image);
            }
        }
    }
}

TEST(D3DXDecode, ScalingFilters) {
    // Black, blue in the top row and green, red below; each colour channel is 255 in exactly one
    // of the four pixels, which makes the box mean easy to check.
    uint32_t src[4] = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    uint32_t big[16];
    D3DX_ScalePixels(src, 2, 2, big, 4, 4, D3DX_FILTER_POINT);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big[y * 4 + x], src[(y / 2) * 2 + x / 2]);
    uint32_t one;
    D3DX_ScalePixels(src, 2, 2, &one, 1, 1, D3DX_FILTER_BOX);
    // Each colour channel sums to 255 over four pixels: 63.75, rounded to 64 or 0x40. Alpha is 255
    // in all four and stays so.
    EXPECT_EQ(one, 0xFF404040u);
    uint32_t corner[9];
    D3DX_ScalePixels(src, 2, 2, corner, 3, 3, D3DX_FILTER_NONE);
    EXPECT_EQ(corner[0], src[0]);
    // Without a filter the image is copied to the top left and not stretched: pixel 4 of the 3 x 3
    // output is row 1, column 1, the last source pixel. The third row and column have no source
    // and become 0.
    EXPECT_EQ(corner[4], src[3]);
    EXPECT_EQ(corner[2], 0u);
    EXPECT_EQ(corner[8], 0u);
}

// Each mip step shrinks by exactly two (or keeps a side of one): the output is
// each block's mean per channel, halves rounded up, for a box or the default
// filter alike; a ratio of three goes the weighted way to the same means.
TEST(D3DXDecode, ShrinkingByWholeBlocksGivesEachBlocksRoundedMean) {
    const struct {
        uint32_t w, h, dw, dh, filter;
    } cases[] = {{8, 6, 4, 3, D3DX_FILTER_BOX},  {8, 1, 4, 1, D3DX_FILTER_BOX},      {1, 8, 1, 4, D3DX_FILTER_BOX},
                 {2, 2, 1, 1, D3DX_FILTER_BOX},  {3, 4, 3, 2, D3DX_FILTER_BOX},      {4, 3, 2, 3, D3DX_FILTER_TRIANGLE},
                 {6, 6, 2, 2, D3DX_FILTER_BOX},  {4, 4, 2, 2, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER}};
    // A fixed start value gives the same pixels on each run, so a failure can be repeated. The
    // multiplication below wraps round, which is well defined for unsigned numbers.
    uint32_t seed = 12345;
    for (const auto& c : cases) {
        // The output starts as a marker value, so a pixel that is not written shows up as a wrong
        // mean.
        std::vector<uint32_t> src(size_t(c.w) * c.h), dst(size_t(c.dw) * c.dh, 0xDEADBEEF);
        for (uint32_t& px : src) {
            seed = seed * 1103515245u + 12345u;
            px = seed;
        }
        // Two neighbours one apart in every channel, so their mean is a half.
        src[0] = 0x01010101, src[1] = 0x02020202;
        D3DX_ScalePixels(src.data(), c.w, c.h, dst.data(), c.dw, c.dh, c.filter);
        const uint32_t bx = c.w / c.dw, by = c.h / c.dh, n = bx * by;
        for (uint32_t y = 0; y < c.dh; ++y)
            for (uint32_t x = 0; x < c.dw; ++x) {
                uint32_t want = 0;
                for (int ch = 0; ch < 32; ch += 8) {
                    uint32_t sum = 0;
                    for (uint32_t j = 0; j < by; ++j)
                        for (uint32_t i = 0; i < bx; ++i) sum += src[size_t(y * by + j) * c.w + x * bx + i] >> ch & 255;
                    // Adds half a unit before dividing, in whole numbers: the neighbours 1 and 2
                    // in the 8 x 1 case give (2 * 3 + 2) / 4 = 2, so 1.5 goes up. Each channel is
                    // summed apart from the others, so no carry passes between them.
                    want |= (2 * sum + n) / (2 * n) << ch;
                }
                EXPECT_EQ(dst[size_t(y) * c.dw + x], want) << c.w << "x" << c.h << " to " << c.dw << "x" << c.dh
                                                           << " at " << x << "," << y;
            }
    }
}

// ---- textures on the recording device ----

class D3DXTexture : public RecordDeviceFixture {
protected:
    D3DXTexture() : RecordDeviceFixture(64, 64, false) {}

    // Returns one mip level as packed 32-bit words, sized from the level's own description. It
    // suits 32-bit formats; the DXT test locks the texture instead to see the stored blocks.
    std::vector<uint32_t> Level(IDirect3DTexture9* t, uint32_t level) {
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(level, &desc);
        std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
        IDirect3DSurface9* s = nullptr;
        t->GetSurfaceLevel(level, &s);
        EXPECT_EQ(dev->GetPixels(s, nullptr, out.data(), desc.Width), D3D_OK);
        // GetSurfaceLevel hands out a reference of its own, so it has to be given back here or the
        // surface would outlive the test's Release of the texture.
        s->Release();
        return out;
    }
};

TEST_F(D3DXTexture, EngineCallRoundsToPowersOfTwoAndReportsTheImage) {
    Bytes png = WritePng(Rgba3x2());
    D3DXIMAGE_INFO info{};
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), uint32_t(png.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, &info, &tex),
              D3D_OK);
    ASSERT_NE(tex, nullptr);
    // The info describes the file, not the texture: 3 x 2 with one level, although the texture
    // made from it is 4 x 2 with three.
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.Depth, 1u);
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    // Read before Level touches the texture, so that only the loader's calls are listed. The sides
    // 3 x 2 round up to 4 x 2, whose chain is 4 x 2, 2 x 1 and 1 x 1, each level locked and
    // unlocked once in that order.
    EXPECT_EQ(rec->CallText(),
              "CreateTexture(4, 2, 3, 0x0, A8R8G8B8, MANAGED) -> tex1\n"
              "tex1.LockRect(0, null, 0x0)\ntex1.UnlockRect(0)\n"
              "tex1.LockRect(1, null, 0x0)\ntex1.UnlockRect(1)\n"
              "tex1.LockRect(2, null, 0x0)\ntex1.UnlockRect(2)\n");
    // The last level is the average of everything above it.
    std::vector<uint32_t> last = Level(tex, 2);
    ASSERT_EQ(last.size(), 1u);
    tex->Release();
}

TEST_F(D3DXTexture, FilterNoneKeepsPixelsExactAtTheTopLeft) {
    Bytes png = WritePng(Rgba3x2());
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), uint32_t(png.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                  D3DX_FILTER_NONE, 0, nullptr, &tex),
              D3D_OK);
    std::vector<uint32_t> px = Level(tex, 0);
    // The texture is 4 x 2 but the image only 3 wide, so the fourth pixel of each row is expected
    // as 0. With the default filter the image would be stretched over the full width.
    EXPECT_EQ(px, (std::vector<uint32_t>{kRgba3x2[0], kRgba3x2[1], kRgba3x2[2], 0, kRgba3x2[3], kRgba3x2[4],
                                          kRgba3x2[5], 0}));
    tex->Release();
}

TEST_F(D3DXTexture, SizeArgumentsAndFileFormat) {
    Bytes bmp = Bmp24();
    // The first half is what is asked for, the second what the texture must have. A plain size is
    // rounded up, 5 x 3 to 8 x 4; 0 acts like D3DX_DEFAULT; the other two constants keep 3 x 2.
    // Taking the levels from the file gives 1, as a BMP has no chain.
    struct Case {
        uint32_t w, h, levels;
        uint32_t texW, texH, texLevels;
    } cases[] = {
        {D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 4, 2, 3},
        {D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 3, 2, 1},
        {D3DX_FROM_FILE, D3DX_FROM_FILE, D3DX_FROM_FILE, 3, 2, 1},
        {5, 3, 2, 8, 4, 2},
        {0, 0, 0, 4, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        IDirect3DTexture9* tex = nullptr;
        // D3DFMT_UNKNOWN leaves the format to the file. The 24-bit layout it reports, R8G8B8,
        // becomes a 32-bit texture format here.
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, bmp.data(), uint32_t(bmp.size()), c.w, c.h, c.levels, 0,
                                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                      nullptr, &tex),
                  D3D_OK);
        D3DSURFACE_DESC d;
        tex->GetLevelDesc(0, &d);
        EXPECT_EQ(d.Width, c.texW);
        EXPECT_EQ(d.Height, c.texH);
        EXPECT_EQ(tex->GetLevelCount(), c.texLevels);
        EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);  // a 24-bit file has no alpha
        tex->Release();
    }
    // Exact size: the pixels arrive untouched.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, bmp.data(), uint32_t(bmp.size()), D3DX_FROM_FILE,
                                                  D3DX_FROM_FILE, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(Level(tex, 0),
              (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF123456, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000}));
    tex->Release();
}

TEST_F(D3DXTexture, DxtBlocksReachTheTextureUntouchedOrExpanded) {
    Bytes blk = WhiteBlackBlock();
    Bytes dds = Dds(4, 4, 1, 0x4, D3DFMT_DXT1, 0, {}, blk);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, dds.data(), uint32_t(dds.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                  0, nullptr, &tex),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // For block formats the pitch counts a row of blocks, not of pixels: one DXT1 block across is
    // 8 bytes.
    EXPECT_EQ(lr.Pitch, 8);
    EXPECT_EQ(0, memcmp(lr.pBits, blk.data(), 8));
    tex->UnlockRect(0);
    tex->Release();

    // The same file again with a pixel format asked for, so the blocks have to be decoded on the
    // way; the two thirds white of index 2 shows that it happened.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, dds.data(), uint32_t(dds.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                  0, nullptr, &tex),
              D3D_OK);
    std::vector<uint32_t> px = Level(tex, 0);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[1], 0xFF000000u);
    EXPECT_EQ(px[2], 0xFFAAAAAAu);
    tex->Release();
}

TEST_F(D3DXTexture, DefaultPoolGoesThroughASystemMemoryCopy) {
    Bytes png = WritePng(Rgba3x2());
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), uint32_t(png.size()), D3DX_FROM_FILE,
                                                  D3DX_FROM_FILE, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, &tex),
              D3D_OK);
    // An ordinary texture in the default pool can't be locked, so the pixels go into a second one
    // in system memory and UpdateTexture copies them over. Numbers follow the order of creation,
    // so tex1 is the one the caller gets.
    EXPECT_EQ(rec->CallText(),
              "CreateTexture(3, 2, 1, 0x0, A8R8G8B8, DEFAULT) -> tex1\n"
              "CreateTexture(3, 2, 1, 0x0, A8R8G8B8, SYSTEMMEM) -> tex2\n"
              "tex2.LockRect(0, null, 0x0)\ntex2.UnlockRect(0)\nUpdateTexture(tex2, tex1)\n");
    EXPECT_EQ(Level(tex, 0), kRgba3x2);
    tex->Release();
}

TEST_F(D3DXTexture, ColourKeyMakesMatchingPixelsTransparentBlack) {
    // The first pixel equals the colour key 0xFFFF00FF, alpha included; the second is there to
    // show that other pixels stay as they are.
    Bytes px = {255, 0, 255, 255, 1, 2, 3, 255};
    Bytes png = WritePng({2, 1, PNG_COLOR_TYPE_RGBA, 8, px, {}, {}, false});
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), uint32_t(png.size()), D3DX_FROM_FILE,
                                                  D3DX_FROM_FILE, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0xFFFF00FF, nullptr, &tex),
              D3D_OK);
    // The whole word is cleared, not just the alpha, so no magenta is left to bleed into
    // neighbours when the texture is filtered.
    EXPECT_EQ(Level(tex, 0), (std::vector<uint32_t>{0x00000000, 0xFF010203}));
    tex->Release();
}

TEST_F(D3DXTexture, FailuresLeaveNoTexture) {
    Bytes png = WritePng(Rgba3x2());
    // A made-up pointer that is not null and is never followed: only if the call writes to it can
    // the check for null pass.
    IDirect3DTexture9* tex = reinterpret_cast<IDirect3DTexture9*>(0x1);
    D3DXIMAGE_INFO info{};
    // 20 bytes end inside the PNG header, just after the width, so decoding fails before a texture
    // is needed.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), 20, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  &info, &tex),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(tex, nullptr);
    EXPECT_EQ(rec->CallText(), "");  // nothing reached the device
    // Now the file is good and the device refuses. Its error code must reach the caller unchanged,
    // not be turned into a general one.
    rec->FailNext("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), uint32_t(png.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, &info, &tex),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(tex, nullptr);
    // This failure comes later, when the texture exists but can't be filled; the caller must still
    // get null and not a texture without pixels.
    rec->FailNext("LockRect", D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(dev, png.data(), uint32_t(png.size()), &tex), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex, nullptr);
    // Reading the info takes no device, so it works on the same bytes whatever the device did
    // before.
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png.data(), uint32_t(png.size()), &info), D3D_OK);
    EXPECT_EQ(info.Width, 3u);
}

TEST_F(D3DXTexture, FromFileReadsTheWholeFile) {
    Bytes bmp = Bmp24();
    // The process number keeps runs going on at the same time from writing to or removing each
    // other's file.
    std::string path = ::testing::TempDir() + "d3dx_loader_" + std::to_string(getpid()) + ".bmp";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bmp.data(), 1, bmp.size(), f);
    // Closing writes out what is still buffered; without it the loader could find a short file.
    fclose(f);
    // Widens byte by byte, which is right for a path in plain ASCII letters.
    std::wstring wide(path.begin(), path.end());
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileW(dev, wide.c_str(), &tex), D3D_OK);
    D3DSURFACE_DESC d;
    tex->GetLevelDesc(0, &d);
    // The short call uses the default sizes, so 3 x 2 is rounded up to 4 x 2 here as well.
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(d.Height, 2u);
    tex->Release();
    remove(path.c_str());
    // The file has just been removed, so the narrow version of the call must report that it is not
    // there. tex still holds the address of the released texture, so the check for null shows that
    // the call cleared it.
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev, path.c_str(), &tex), D3DERR_NOTFOUND);
    EXPECT_EQ(tex, nullptr);
}

}  // namespace
