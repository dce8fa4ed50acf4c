// The image decoders of run-time sprites and backgrounds: PNG through the slot,
// JPEG and GIF into managed arrays. Fixtures are written by Pillow
// (tests/imagefiles.py); hand-made GIFs by giflib's encoder.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <zlib.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include "tests/AllocationWatch.h"
#include "tests/CaptureConsole.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_dir;

Bytes ReadFile(const std::string& name) {
    std::ifstream in(g_dir + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// ---- GIFs made with giflib's encoder ----

struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    std::vector<GifColorType> localMap;
    std::vector<uint8_t> indices;  // width x height
};

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), data, data + n);
    return n;
}

ColorMapObject* MakeMap(const std::vector<GifColorType>& colours) {
    if (colours.empty()) return nullptr;
    return GifMakeMapObject(int(colours.size()), colours.data());
}

// A GIF89a of one image, with a graphic control block naming transparent (-1: none).
Bytes WriteGif(int sw, int sh, const std::vector<GifColorType>& globalMap, const GifImage& image, int transparent) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(globalMap);
    EXPECT_EQ(EGifPutScreenDesc(gif, sw, sh, 8, 0, global), GIF_OK);
    if (transparent >= 0) {
        GifByteType gce[4] = {1, 0, 0, GifByteType(transparent)};
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
    }
    ColorMapObject* local = MakeMap(image.localMap);
    EXPECT_EQ(EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlace, local), GIF_OK);
    // Interlaced images are written in pass order.
    std::vector<int> rows;
    if (image.interlace) {
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < image.height; y += step[p]) rows.push_back(y);
    } else {
        for (int y = 0; y < image.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
        std::vector<GifPixelType> line(image.indices.begin() + y * image.width,
                                       image.indices.begin() + (y + 1) * image.width);
        EXPECT_EQ(EGifPutLine(gif, line.data(), image.width), GIF_OK);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

// Cuts the global colour table of a GIF down to keep entries (a power of two),
// or removes it with keep 0; the image's codes stay as written.
void CutGlobalMap(Bytes& file, int keep) {
    const int entries = 1 << ((file[10] & 7) + 1);
    const size_t start = 13 + size_t(keep) * 3, end = 13 + size_t(entries) * 3;
    file.erase(file.begin() + start, file.begin() + end);
    if (keep == 0) {
        file[10] &= 0x7F;
    } else {
        int bits = 0;
        while ((2 << bits) < keep) ++bits;
        file[10] = uint8_t((file[10] & 0xF8) | bits);
    }
}

std::vector<GifColorType> Ramp(int n) {
    std::vector<GifColorType> map;
    for (int i = 0; i < n; ++i) map.push_back({GifByteType(i * 10), GifByteType(100 + i), GifByteType(255 - i)});
    return map;
}
uint32_t RampColour(int i) { return Argb(255, i * 10, 100 + i, 255 - i); }

class ImageFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vimble-images-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        const std::string command =
            std::string("/usr/bin/python3 '") + VIMBLE_SOURCE_DIR + "/tests/imagefiles.py' " + g_dir;
        ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (python3-pil) writes the fixtures";
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + g_dir + "'").c_str()); }

    void SetUp() override {
        saved_ = g_TraceConsole;
        g_TraceConsole = &console_;
    }
    void TearDown() override {
        FreeDecodedPNG();
        g_TraceConsole = saved_;
    }

    CaptureConsole console_;
    tagIConsole* saved_ = nullptr;
};

TEST_F(ImageFiles, PalettePngWithTransparencyKeepsEachAlphaInBlueGreenRedAlphaOrder) {
    Bytes file = ReadFile("palette_trns.png");
    int w = 0, h = 0;
    uint32_t* pixels = DecodePNG(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixels[y * 8 + x], Argb(30 * x, 10 * x, 20 * x, 30 * x)) << x << "," << y;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels + 3);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{90, 60, 30, 90}));
}

TEST_F(ImageFiles, SixteenBitChannelsAreReducedToEightAndOpaque) {
    Bytes file = ReadFile("grey16.png");
    int w = 0, h = 0;
    uint32_t* pixels = DecodePNG(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 4);
    const int values[4] = {0, 0x1234, 0x80FF, 0xFFFF};
    for (int x = 0; x < 4; ++x) {
        const int v = (values[x] * 255 + 32767) / 65535;
        EXPECT_EQ(pixels[x] >> 24, 255u);
        EXPECT_NEAR(int(pixels[x] & 0xFF), v, 1) << x;
        EXPECT_EQ(pixels[x] & 0xFF, (pixels[x] >> 8) & 0xFF);
        EXPECT_EQ(pixels[x] & 0xFF, (pixels[x] >> 16) & 0xFF);
    }
}

TEST_F(ImageFiles, NotAPngFailsWithItsMessageAndMinusOneSizes) {
    const char text[] = "GIF89a but no PNG at all";
    int w = 0, h = 0;
    EXPECT_EQ(DecodePNG(text, sizeof text, &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_NE(console_.text.find("Not a PNG"), std::string::npos);

    Bytes file = ReadFile("strip.png");
    file.resize(file.size() / 2);
    console_.text.clear();
    EXPECT_EQ(DecodePNG(file.data(), file.size(), &w, &h), nullptr);
    EXPECT_NE(console_.text.find("ReadPNG :: a PNG error occured"), std::string::npos);
}

TEST_F(ImageFiles, ASecondPngWithoutFreeingGivesTheFirstAgain) {
    Bytes strip = ReadFile("strip.png"), palette = ReadFile("palette_trns.png");
    int w = 0, h = 0;
    uint32_t* first = DecodePNG(strip.data(), strip.size(), &w, &h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DecodePNG(palette.data(), palette.size(), &w, &h), first);
    EXPECT_EQ(w, 100);
    FreeDecodedPNG();
    EXPECT_NE(DecodePNG(palette.data(), palette.size(), &w, &h), nullptr);
    EXPECT_EQ(w, 8);
}

TEST_F(ImageFiles, RgbJpegEqualsPillowsDecoding) {
    Bytes file = ReadFile("rgb.jpg"), expected = ReadFile("rgb.raw");
    int w = 0, h = 0;
    uint32_t* pixels = DecodeJPEG(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 37);
    ASSERT_EQ(h, 21);
    ASSERT_EQ(expected.size(), size_t(w * h * 3));
    EXPECT_TRUE(MemoryManager::IsManaged(pixels));
    int differ = 0;
    for (int i = 0; i < w * h; ++i)
        differ += pixels[i] != Argb(255, expected[i * 3], expected[i * 3 + 1], expected[i * 3 + 2]);
    EXPECT_EQ(differ, 0);
    MemMgr_Free(pixels);
}

TEST_F(ImageFiles, GreyJpegIsOpaqueGrey) {
    Bytes file = ReadFile("grey.jpg");
    int w = 0, h = 0;
    uint32_t* pixels = DecodeJPEG(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 16);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(pixels[x] >> 24, 255u);
        EXPECT_NEAR(int(pixels[x] & 0xFF), 17 * x, 2);
        EXPECT_EQ(pixels[x] & 0xFFFFFF, (pixels[x] & 0xFF) * 0x010101u);
    }
    MemMgr_Free(pixels);
}

TEST_F(ImageFiles, GifTransparentIndexFiveGivesAlphaZeroExactlyThere) {
    Bytes file = ReadFile("trans5.gif");
    int w = 0, h = 0;
    uint32_t* pixels = DecodeGIF(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const int i = (x + y) % 8;
            EXPECT_EQ(pixels[y * 6 + x] >> 24, i == 5 ? 0u : 255u) << x << "," << y;
            if (i != 5) {
                EXPECT_EQ(pixels[y * 6 + x], Argb(255, i * 31, 255 - i * 31, i * 7));
            }
        }
    MemMgr_Free(pixels);
}

TEST_F(ImageFiles, GifPixelsOutsideTheImageOrTheMapAreTransparent) {
    // A 3 x 2 interlaced image at (2, 1) on a 6 x 4 screen, indices up to 5 on a
    // global map cut to 4 colours: 4 and 5 have no colour.
    GifImage image;
    image.left = 2, image.top = 1, image.width = 3, image.height = 2, image.interlace = true;
    image.indices = {0, 1, 2, 3, 4, 5};
    Bytes file = WriteGif(6, 4, Ramp(8), image, -1);
    CutGlobalMap(file, 4);
    int w = 0, h = 0;
    uint32_t* pixels = DecodeGIF(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const int index = inside ? (y - 1) * 3 + (x - 2) : -1;
            EXPECT_EQ(pixels[y * 6 + x], index >= 0 && index < 4 ? RampColour(index) : 0u) << x << "," << y;
        }
    MemMgr_Free(pixels);

    // An image reaching past the screen is cut at its edge; its own map wins.
    image.left = 4, image.top = 0, image.interlace = false;
    image.localMap = Ramp(8);
    std::reverse(image.localMap.begin(), image.localMap.end());
    file = WriteGif(6, 2, Ramp(8), image, -1);
    pixels = DecodeGIF(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0 * 6 + 4], RampColour(7));
    EXPECT_EQ(pixels[1 * 6 + 5], RampColour(3));
    EXPECT_EQ(pixels[0], 0u);
    MemMgr_Free(pixels);
}

TEST_F(ImageFiles, GifWithoutAnyColourMapOrWithAHugeScreenGivesNull) {
    GifImage image;
    image.width = 2, image.height = 2, image.indices = {0, 1, 1, 0};
    Bytes file = WriteGif(2, 2, Ramp(2), image, -1);
    int w = 0, h = 0;
    uint32_t* pixels = DecodeGIF(file.data(), file.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    MemMgr_Free(pixels);

    Bytes noMap = file;
    CutGlobalMap(noMap, 0);
    EXPECT_EQ(DecodeGIF(noMap.data(), noMap.size(), &w, &h), nullptr);

    file[6] = file[7] = file[8] = file[9] = 0xFF;  // a 65535 x 65535 screen
    EXPECT_EQ(DecodeGIF(file.data(), file.size(), &w, &h), nullptr);
}

// The decoder of a PNG, JPEG or GIF.
uint32_t* Decode(ImageKind kind, const void* data, size_t size, int* w, int* h) {
    return kind == ImageKind::PNG    ? DecodePNG(data, size, w, h)
           : kind == ImageKind::JPEG ? DecodeJPEG(data, size, w, h)
                                     : DecodeGIF(data, size, w, h);
}

// Every cut of every fixture, each in a block of exactly its size so that a
// read past the end is caught: null, or (a GIF whose first image is whole) the
// same image as the full file.
TEST_F(ImageFiles, DataCutAtEveryLengthGivesNullOrTheWholeImage) {
    struct Case {
        const char* file;
        ImageKind kind;
    } cases[] = {{"palette_trns.png", ImageKind::PNG},
                 {"strip.png", ImageKind::PNG},
                 {"rgb.jpg", ImageKind::JPEG},
                 {"grey.jpg", ImageKind::JPEG},
                 {"trans5.gif", ImageKind::GIF}};
    for (const Case& c : cases) {
        const Bytes full = ReadFile(c.file);
        ASSERT_EQ(Image_KindOf(full.data(), full.size()), c.kind) << c.file;
        int fw = 0, fh = 0;
        std::vector<uint32_t> whole;
        {
            uint32_t* p = Decode(c.kind, full.data(), full.size(), &fw, &fh);
            ASSERT_NE(p, nullptr) << c.file;
            whole.assign(p, p + fw * fh);
            if (c.kind == ImageKind::PNG) FreeDecodedPNG();
            else MemMgr_Free(p);
        }
        for (size_t n = 0; n < full.size(); ++n) {
            uint8_t* cut = static_cast<uint8_t*>(std::malloc(n ? n : 1));
            std::memcpy(cut, full.data(), n);
            int w = 0, h = 0;
            uint32_t* p = Decode(c.kind, cut, n, &w, &h);
            if (p) {
                EXPECT_EQ(c.kind, ImageKind::GIF) << c.file << " cut at " << n;
                ASSERT_EQ(w * h, fw * fh);
                EXPECT_TRUE(std::equal(whole.begin(), whole.end(), p)) << c.file << " cut at " << n;
                MemMgr_Free(p);
            }
            if (c.kind == ImageKind::PNG) FreeDecodedPNG();
            std::free(cut);
        }
    }
}

// ---- Memory a small file may ask for ----

// Seeds of the image fuzz target (the first byte picks the decoder) that once
// made the decoders believe a declared size: a 384-byte PNG whose second iTXt
// chunk declares 2,113,929,268 bytes (libpng asked for 2 GB before the data ran
// out), and a 521-byte progressive JPEG declaring 16000 x 16000 (libjpeg asked
// for 512 MB of coefficients before reading a scan).
TEST_F(ImageFiles, ASmallFileDeclaringGigabytesIsRefusedWithoutAskingForThem) {
    if (!AllocationWatch::Available()) GTEST_SKIP() << "the allocation hooks come with AddressSanitizer";
    for (const char* name : {"png_itxt_2gb", "jpeg_progressive_huge"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(VIMBLE_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_images/" + name, std::ios::binary);
        Bytes seed(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(seed.size(), 300u);
        ASSERT_LT(seed.size(), 600u);
        const Bytes file(seed.begin() + 1, seed.end());
        const ImageKind kind = Image_KindOf(file.data(), file.size());
        int w = 0, h = 0;
        uint32_t* pixels = nullptr;
        size_t largest = 0;
        {
            AllocationWatch watch;
            pixels = Decode(kind, file.data(), file.size(), &w, &h);
            largest = watch.largest();
        }
        EXPECT_EQ(pixels, nullptr);
        EXPECT_LT(largest, size_t(1) << 20) << "a few hundred bytes ask for little";
        FreeDecodedPNG();
    }

    // A progressive file of its real size decodes.
    const Bytes progressive = ReadFile("progressive.jpg");
    int w = 0, h = 0;
    uint32_t* pixels = DecodeJPEG(progressive.data(), progressive.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);
    MemMgr_Free(pixels);

    // The same metadata at sizes a picture may really carry is skipped, and the pixels read.
    Bytes whole = ReadFile("strip.png");
    ASSERT_GT(whole.size(), 33u);
    Bytes text = {0, 0, 0, 0, 'i', 'T', 'X', 't'};
    const std::string body = std::string("Comment\0\0\0\0\0", 12) + std::string(200000, 'x');
    text[0] = uint8_t(body.size() >> 24), text[1] = uint8_t(body.size() >> 16);
    text[2] = uint8_t(body.size() >> 8), text[3] = uint8_t(body.size());
    text.insert(text.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(crc32(0, text.data() + 4, 4), text.data() + 8, uInt(body.size())));
    for (int k = 3; k >= 0; --k) text.push_back(uint8_t(crc >> (8 * k)));
    whole.insert(whole.begin() + 33, text.begin(), text.end());  // after IHDR
    pixels = DecodePNG(whole.data(), whole.size(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 20);
}

// Every valid seed of the image fuzz target decodes: every PNG colour type, bit
// depth and interlace, palettes and transparency, GIF with global, local and
// no transparency, interlaced and animated, baseline, progressive, grey and
// CMYK JPEG. The seeds are only deep starting points while they are pictures.
// What long runs merged in (named by their content's SHA-1) are any bytes that
// reached new code.
TEST_F(ImageFiles, EveryValidSeedOfTheImageTargetDecodes) {
    const std::string folder = std::string(VIMBLE_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_images/";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int decoded = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const bool merged = name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (name[0] == '.' || merged || name == "png_itxt_2gb" || name == "jpeg_progressive_huge") continue;
        SCOPED_TRACE(name);
        std::ifstream in(folder + name, std::ios::binary);
        const Bytes seed(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(seed.size(), 1u);
        const Bytes file(seed.begin() + 1, seed.end());
        const ImageKind kind = Image_KindOf(file.data(), file.size());
        const ImageKind expected = name.rfind("png", 0) == 0   ? ImageKind::PNG
                                   : name.rfind("gif", 0) == 0 ? ImageKind::GIF
                                                               : ImageKind::JPEG;
        EXPECT_EQ(kind, expected);
        int w = 0, h = 0;
        uint32_t* pixels = Decode(kind, file.data(), file.size(), &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_GT(w, 4);
        EXPECT_GT(h, 4);
        if (kind == ImageKind::PNG) FreeDecodedPNG();
        else MemMgr_Free(pixels);
        ++decoded;
    }
    closedir(dir);
    EXPECT_GE(decoded, 40);
}

}  // namespace
