// Vector sprites: the layout read back (headers, items, gradients, bitmaps of
// every kind, masks), damaged data refused without reading outside it, the
// sprite fields a file gives, and drawing: colours, triangle counts with and
// without the fringe, frames, origins, tiling on the recording device, and
// stencil clipping on the OpenGL device.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "tests/CaptureConsole.h"
#include "tests/FileSandbox.h"
#include "tests/GLFixture.h"
#include "tests/GraphicsFixture.h"
#include "tools/GameData/VectorWriter.h"

using namespace GameData;
using Bytes = std::vector<uint8_t>;

namespace {

// A sprite of one frame that places the items given, one object each, at
// depths 1, 2, ...
VectorSpriteDef OneFrame(std::vector<VectorItemDef> items, float right = 400, float bottom = 400) {
    VectorSpriteDef s;
    s.items = std::move(items);
    s.right = right, s.bottom = bottom;
    VectorFrameDef f;
    f.right = right, f.bottom = bottom;
    // The loop counts s.items because the parameter has been moved from. An object names its item
    // by index in this list, not by the id given to VectorRectangle.
    for (size_t i = 0; i < s.items.size(); ++i) {
        VectorObjectDef o;
        o.item = int32_t(i);
        o.depth = int32_t(i + 1);
        f.objects.push_back(o);
    }
    s.frames.push_back(f);
    return s;
}

// The cast is unchecked, so the sprite must have been loaded with LoadVector first.
const VectorTimeline* TimelineOf(const CSprite& s) { return static_cast<const VectorTimeline*>(s.vectorTimeline); }

// ---- Encoders for the bitmap kinds ----

Bytes EncodePNG(const std::vector<uint32_t>& argb, int w, int h) {
    std::vector<uint8_t> rgba;
    // Splits each word into bytes in RGBA order, whatever the machine's byte order: 0x8000FF00
    // becomes 0, 255, 0, 128.
    for (uint32_t p : argb) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w), image.height = uint32_t(h);
    image.format = PNG_FORMAT_RGBA;
    size_t size = 0;
    // With no buffer the first call only reports the size needed; the second call writes. The row
    // stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Output callback of giflib: UserData is the pointer given to EGifOpen, here the byte vector to
// append to. Returning fewer than n would tell the library that the write failed.
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), data, data + n);
    return n;
}

// A 2 x 2 GIF: red, green / blue, white.
Bytes EncodeGIF() {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(gif, 2, 2, 8, 0, map);
    // No colour map of its own is given, so the image uses the screen's map, and the pixel values
    // below are indices into the four colours.
    EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr);
    GifPixelType rows[2][2] = {{0, 1}, {2, 3}};
    EGifPutLine(gif, rows[0], 2);
    EGifPutLine(gif, rows[1], 2);
    // Closing writes the trailer and releases gif, so out is complete only after this call. The
    // map made above still belongs to this function and is freed apart.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// An 8 x 8 grey JPEG, whole; or its tables alone and the image without them.
struct JpegParts {
    Bytes whole, tables, image;
};
// Encodes the same pixels at the same quality twice. Pass 0 gives a complete file; pass 1 writes
// the tables to one buffer and the image without them to another. Because the settings match, the
// two forms must decode to equal pixels.
JpegParts EncodeJPEG() {
    JpegParts parts;
    std::vector<uint8_t> grey(64 * 3);
    // Three equal samples make one grey pixel, and its column sets the shade: sample 5 belongs to
    // pixel 1 and becomes 121. Every row thus runs from 120 to 127.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(120 + (i / 3) % 8);
    for (int pass = 0; pass < 2; ++pass) {
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        // The error manager has to be in place before jpeg_create_compress, which already reports
        // its failures through it.
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        c.image_width = 8, c.image_height = 8, c.input_components = 3, c.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that is set before; the quality comes
        // after, since the defaults would overwrite it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 95, TRUE);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        if (pass == 1) {
            jpeg_mem_dest(&c, &buffer, &size);
            jpeg_write_tables(&c);
            parts.tables.assign(buffer, buffer + size);
            free(buffer);
            // Back to null and zero, so that the next jpeg_mem_dest allocates a new buffer instead
            // of writing into the freed one.
            buffer = nullptr, size = 0;
            // Marks the tables as already sent. Passing FALSE to jpeg_start_compress keeps that
            // mark; TRUE would write them into the image again.
            jpeg_suppress_tables(&c, TRUE);
        }
        jpeg_mem_dest(&c, &buffer, &size);
        jpeg_start_compress(&c, pass == 0 ? TRUE : FALSE);
        for (int y = 0; y < 8; ++y) {
            JSAMPROW row = grey.data() + y * 24;
            jpeg_write_scanlines(&c, &row, 1);
        }
        // buffer and size hold the final result only once compression has finished. The library
        // allocates the buffer with malloc and leaves freeing it to the caller.
        jpeg_finish_compress(&c);
        (pass == 0 ? parts.whole : parts.image).assign(buffer, buffer + size);
        free(buffer);
        jpeg_destroy_compress(&c);
    }
    return parts;
}

Bytes Deflate(const Bytes& in) {
    // compressBound gives the largest size that zlib may need. compress then sets n to the bytes
    // really written, and the vector is cut to that.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress(out.data(), &n, in.data(), uLong(in.size()));
    out.resize(n);
    return out;
}

std::vector<uint32_t> Decode(int kind, int w, int h, const Bytes& b1, const Bytes& b2 = {}, const Bytes& b3 = {},
                             const Bytes& tables = {}) {
    // An empty result means that the decoder refused the data, and the tests use it that way.
    // Kinds whose data states its own size are called with a width and height of 0.
    std::vector<uint32_t> px;
    int ow = 0, oh = 0;
    if (!Vector_DecodeBitmap(kind, w, h, b1.data(), uint32_t(b1.size()), b2.data(), uint32_t(b2.size()), b3.data(),
                             uint32_t(b3.size()), tables.data(), uint32_t(tables.size()), &px, &ow, &oh))
        return {};
    EXPECT_EQ(size_t(ow) * size_t(oh), px.size());
    return px;
}

// ---- The layout ----

TEST(VectorData, HeadersSayVersionAndTables) {
    VectorItemDef rect = VectorRectangle(1, 0, 0, 200, 100, 10, 20, 30);
    VectorSpriteDef s4 = OneFrame({rect});
    s4.version = 4;
    Bytes b4 = BuildVectorSprite(s4);
    // A version 4 file starts with a zero word, while the later layout below starts with a word
    // whose top bit is set.
    EXPECT_EQ(b4[0] | b4[1] | b4[2] | b4[3], 0);
    VectorData d;
    ASSERT_TRUE(Vector_Read(b4.data(), b4.size(), &d));
    const VectorMesh& m = d.items->items[0].groups[0].meshes[0];
    // Two triangles of three point indices each.
    EXPECT_EQ(m.fillTriangles.size(), 6u);
    EXPECT_TRUE(m.fillFringeEdges.empty()) << "version 4 has no fringe counts";
    EXPECT_EQ(d.items->items[0].groups[0].fills[0].colour, 0xFF0A141Eu);
    // The timeline holds pixels: 400 twips / 20.
    EXPECT_FLOAT_EQ(d.timeline->right, 20.0f);
    // The caller owns what Vector_Read returns, and d is filled again below, so the first result
    // has to be freed before that.
    Vector_Free(d.items, d.timeline);

    VectorSpriteDef s6 = OneFrame({rect});
    s6.jpegTables.assign(16, 0xAB);
    Bytes b6 = BuildVectorSprite(s6);
    uint32_t h;
    memcpy(&h, b6.data(), 4);
    // The low part is the length of the JPEG tables: 16 bytes is 0x10.
    EXPECT_EQ(h, 0x80000010u);
    ASSERT_TRUE(Vector_Read(b6.data(), b6.size(), &d));
    // Four edges, each with two point indices.
    EXPECT_EQ(d.items->items[0].groups[0].meshes[0].fillFringeEdges.size(), 8u);
    Vector_Free(d.items, d.timeline);
}

TEST(VectorData, GradientColoursBlendBetweenStops) {
    VectorFill f;
    f.kind = VFILL_GRADIENT;
    f.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    // Halfway, each stop gives 255 * 128 / 256, cut to 127. The black stop adds nothing to the
    // colours, so they end at 0x7F, but both add to the alpha: 127 + 127 = 254, or 0xFE.
    EXPECT_EQ(VectorGradient_ColourAt(f, 128), 0xFE7F7F7Fu);
    EXPECT_EQ(VectorGradient_ColourAt(f, 0), 0xFF000000u);
    // A position past the last stop takes that stop's colour.
    EXPECT_EQ(VectorGradient_ColourAt(f, 300), 0xFFFFFFFFu);
    VectorFill one;
    // A single stop in the middle has to serve the positions on both sides of it.
    one.stops = {{128, 0x80112233u}};
    for (int r : {0, 64, 128, 200, 255}) EXPECT_EQ(VectorGradient_ColourAt(one, r), 0x80112233u) << r;
    std::vector<uint32_t> px;
    int w, h;
    f.gradientKind = 1;
    ASSERT_TRUE(VectorGradient_Pixels(f, &px, &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(px[0], 0xFFFFFFFFu) << "the corner is past the last stop";
    EXPECT_EQ(px[31 * 64 + 31], 0xFF000000u) << "the centre is the first stop";
    f.gradientKind = 0;
    ASSERT_TRUE(VectorGradient_Pixels(f, &px, &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(px[128], 0xFE7F7F7Fu);
    // Only kinds 0 and 1 have a picture: a strip of 256 by 1 and a square of 64 by 64. Another
    // kind is refused.
    f.gradientKind = 2;
    EXPECT_FALSE(VectorGradient_Pixels(f, &px, &w, &h));
}

TEST(VectorData, RunLengthMasks) {
    uint8_t out[8];
    // Filled with a value no mask holds, so that a pixel the decoder skipped would show up in the
    // comparison.
    memset(out, 9, sizeof out);
    // The top bit of a run is the pixel value and the low seven bits are its length less one. 0x85
    // is six ones, 0x00 one zero and 0x80 one one, which makes exactly 8 pixels.
    const uint8_t runs[] = {0x85, 0x00, 0x80};
    ASSERT_TRUE(Vector_DecodeMask(runs, 3, out, 8));
    const uint8_t want[8] = {1, 1, 1, 1, 1, 1, 0, 1};
    EXPECT_EQ(memcmp(out, want, 8), 0);
    const uint8_t over[] = {0xFF};  // 128 pixels into 8
    EXPECT_FALSE(Vector_DecodeMask(over, 1, out, 8));
    std::vector<uint8_t> pixels = {0, 0, 1, 1, 1, 0};
    // The encoder is the inverse: two zeros give 0x01, three ones 0x82 and the last zero 0x00.
    EXPECT_EQ(VectorMaskRuns(pixels), (Bytes{0x01, 0x82, 0x00}));
}

TEST(VectorData, BitmapKindsDecodeToTheSamePixels) {
    // RGBA bytes, rows as they are.
    const std::vector<uint32_t> want = {0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x00FFFFFFu};
    Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};
    for (int kind : {6, 7, 9}) EXPECT_EQ(Decode(kind, 2, 2, rgba), want) << kind;
    // 2 by 3 pixels need 24 bytes, and there are 16.
    EXPECT_TRUE(Decode(6, 2, 3, rgba).empty()) << "fewer bytes than pixels";
    // Palette: rows padded to four bytes.
    Bytes indices = {0, 1, 9, 9, 2, 3, 9, 9};
    // Four RGBA entries, the same colours as in want. The 9s in the index rows are padding past
    // the width and must never be looked up, since the palette ends at 3.
    Bytes palette = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};
    for (int kind : {5, 8}) EXPECT_EQ(Decode(kind, 2, 2, indices, {}, palette), want) << kind;
    Bytes badIndex = indices;
    // The first index that does not fit: four entries allow 0 to 3.
    badIndex[1] = 4;
    EXPECT_TRUE(Decode(5, 2, 2, badIndex, {}, palette).empty()) << "an index past the palette";
    EXPECT_EQ(Decode(3, 0, 0, EncodePNG(want, 2, 2)), want);
    EXPECT_EQ(Decode(4, 0, 0, EncodeGIF()),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    JpegParts jpeg = EncodeJPEG();
    std::vector<uint32_t> whole = Decode(1, 0, 0, jpeg.whole);
    ASSERT_EQ(whole.size(), 64u);
    EXPECT_EQ(Decode(0, 0, 0, jpeg.image, {}, {}, jpeg.tables), whole) << "tables apart";
    Bytes alpha(64);
    // The largest value is 63 * 4 = 252, so each pixel has a different alpha and none overflows
    // the byte. A plane read in the wrong order would be noticed.
    for (size_t i = 0; i < 64; ++i) alpha[i] = uint8_t(i * 4);
    std::vector<uint32_t> withAlpha = Decode(2, 0, 0, jpeg.whole, Deflate(alpha));
    ASSERT_EQ(withAlpha.size(), 64u);
    // The separate plane replaces the alpha, while the colour bits stay as decoded and are not
    // multiplied by it.
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(withAlpha[i], (whole[i] & 0xFFFFFFu) | uint32_t(i * 4) << 24) << i;
    EXPECT_TRUE(Decode(2, 0, 0, jpeg.whole, Deflate(Bytes(10))).empty()) << "an alpha plane short of the pixels";
    EXPECT_TRUE(Decode(10, 2, 2, rgba).empty());
}

TEST(VectorData, IndicesPastTheirTablesRefuseTheShape) {
    // Each case breaks one index of a sound rectangle. Its four points make 4 the first bad
    // triangle index, and as it has no line colours even line style 0 points past the end.
    struct Case {
        const char* what;
        void (*spoil)(VectorMeshDef&);
    } cases[] = {
        {"triangle index", [](VectorMeshDef& m) { m.fillTriangles[4] = 4; }},
        {"fill style", [](VectorMeshDef& m) { m.fillStyle = 3; }},
        {"line style", [](VectorMeshDef& m) { m.lineStyle = 0; }},
        {"fringe edge", [](VectorMeshDef& m) { m.fillFringeEdges[7] = 9; }},
    };
    for (const Case& c : cases) {
        VectorItemDef bad = VectorRectangle(1, 0, 0, 200, 100, 1, 2, 3);
        c.spoil(bad.groups[0].meshes[0]);
        // The second, sound rectangle shows that one bad shape is emptied by itself: the read
        // still succeeds and its neighbour stays a shape.
        VectorSpriteDef s = OneFrame({bad, VectorRectangle(2, 0, 0, 20, 20, 1, 2, 3)});
        Bytes b = BuildVectorSprite(s);
        VectorData d;
        ASSERT_TRUE(Vector_Read(b.data(), b.size(), &d)) << c.what;
        EXPECT_EQ(d.items->items[0].type, VITEM_EMPTY) << c.what;
        EXPECT_EQ(d.items->items[1].type, VITEM_SHAPE) << c.what;
        Vector_Free(d.items, d.timeline);
    }
    // An object naming an item that is not there is not drawn.
    VectorSpriteDef s = OneFrame({VectorRectangle(1, 0, 0, 20, 20, 1, 2, 3)});
    // The sprite has one item, so index 5 names nothing. The object stays in the frame but is
    // marked as not drawn.
    s.frames[0].objects[0].item = 5;
    Bytes b = BuildVectorSprite(s);
    VectorData d;
    ASSERT_TRUE(Vector_Read(b.data(), b.size(), &d));
    EXPECT_FALSE(d.timeline->frames[0].objects[0].draw);
    Vector_Free(d.items, d.timeline);
}

// A sprite with every kind of part, for the damage tests.
Bytes FullSprite() {
    VectorItemDef shape = VectorRectangle(1, 0, 0, 400, 200, 200, 100, 50);
    VectorFillDef grad;
    grad.kind = 2;
    grad.stops = {{0, 0, 0, 0, 255}, {255, 255, 255, 255, 255}};
    VectorFillDef bmp;
    bmp.kind = 3;
    // A bitmap fill names its bitmap by id. This is the id of the bitmap item made below, not its
    // index in the list, which is 0.
    bmp.bitmapId = 7;
    shape.groups[0].fills.push_back(grad);
    shape.groups[0].fills.push_back(bmp);
    shape.groups[0].lineColours = {0xFF00FF00u};
    VectorMeshDef line;
    line.lineStyle = 0;
    line.linePoints = {0, 0, 10, 0, 10, 10};
    line.lineTriangles = {0, 1, 2};
    line.lineFringeEdges = {0, 1};
    line.lineFringeOffsets = {0, -1, 0, -1, 1, 1};
    shape.groups[0].meshes.push_back(line);
    VectorItemDef bitmap;
    bitmap.type = 2;
    bitmap.id = 7;
    bitmap.dataKind = 6;
    bitmap.width = 1, bitmap.height = 1;
    bitmap.block1 = {1, 2, 3, 4};
    VectorSpriteDef s = OneFrame({bitmap, shape});
    // The second frame is a copy of the first, so that there is one frame for each of the two
    // masks.
    s.frames.push_back(s.frames[0]);
    // Each mask has to decode to 4 * 2 = 8 pixels, row by row. The two differ, so a test can tell
    // which one it was given.
    s.maskWidth = 4, s.maskHeight = 2;
    s.masks = {VectorMaskRuns({1, 1, 0, 0, 1, 1, 0, 0}), VectorMaskRuns({0, 0, 0, 0, 1, 1, 1, 1})};
    return BuildVectorSprite(s);
}

TEST(VectorData, DataCutAtEveryLengthIsRefusedWithoutReadingPastIt) {
    Bytes full = FullSprite();
    VectorData d;
    // The whole data must load first; otherwise the refusals below would prove nothing about the
    // cuts.
    ASSERT_TRUE(Vector_Read(full.data(), full.size(), &d));
    EXPECT_EQ(d.masks.size(), 2u);
    Vector_Free(d.items, d.timeline);
    for (size_t n = 0; n < full.size(); ++n) {
        // A copy of exactly n bytes: the sanitizer sees any read past it.
        Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(n));
        EXPECT_FALSE(Vector_Read(cut.data(), cut.size(), &d)) << n;
    }
    // A fixed seed makes the same 3000 damaged copies in each run, so a failure can be repeated.
    std::mt19937 rng(52);
    for (int i = 0; i < 3000; ++i) {
        Bytes noisy = full;
        for (int k = 0; k < 4; ++k) noisy[rng() % noisy.size()] = uint8_t(rng());
        // Either answer is accepted, because changed bytes may still form valid data. What counts
        // is that nothing is read outside the buffer, and that a successful read is freed.
        if (Vector_Read(noisy.data(), noisy.size(), &d)) Vector_Free(d.items, d.timeline);
    }
}

// ---- Sprites from files ----

class VectorFiles : public FileSandbox {
protected:
    // Writes into the sandbox's program folder, where the tests then load the file by its bare
    // name. Binary mode keeps the bytes unchanged.
    void Put(const std::string& name, const Bytes& bytes) {
        std::ofstream out(program_ + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Clears the sprites that Sprite_Add put into the shared table before the sandbox is taken
    // down.
    void TearDown() override {
        Sprite_Init();
        FileSandbox::TearDown();
    }
};

TEST_F(VectorFiles, AFileWithMasksIsPreciseOneWithoutIsNot) {
    Put("masked.zrs", FullSprite());
    VectorSpriteDef plain = OneFrame({VectorRectangle(1, 0, 0, 410, 230, 1, 2, 3)}, 410.7f, 231.9f);
    plain.left = 20, plain.top = 40;
    Put("plain.ZRS", BuildVectorSprite(plain));
    const Bytes full = FullSprite();
    Put("cut.zrs", Bytes(full.begin(), full.begin() + 40));

    int a = Sprite_Add("masked.zrs", 1, false, false, false, false, 3, 4);
    ASSERT_GE(a, 0);
    CSprite* s = Sprite_Get(a);
    EXPECT_EQ(s->kind, SPRITE_VECTOR);
    EXPECT_TRUE(s->precise);
    EXPECT_TRUE(s->masksPresent);
    // The size comes from the masks, 4 by 2, while the bounding box below follows the sprite's
    // bounds: 400 twips / 20 = 20.
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->height, 2);
    EXPECT_EQ(s->maskCount, 2);
    // Index 4 is the first pixel of the second row, where the second mask begins its ones.
    EXPECT_EQ(s->masks[1].data[4], 1);
    EXPECT_EQ(s->masks[0].data[2], 0);
    EXPECT_EQ(s->bboxRight, 20);
    EXPECT_EQ(s->bboxBottom, 20);
    EXPECT_EQ(s->xOrigin, 3);
    EXPECT_EQ(s->yOrigin, 4);
    EXPECT_EQ(s->frameCount, 2);
    // A vector sprite is drawn from triangles, so its frames have no texture to give.
    EXPECT_EQ(s->GetFrameTexture(0), -1);

    // The extension in capitals is recognised as well.
    int b = Sprite_Add("plain.ZRS", 1, true, false, false, false, 0, 0);
    ASSERT_GE(b, 0);
    s = Sprite_Get(b);
    EXPECT_FALSE(s->precise);
    EXPECT_EQ(s->width, 20) << "trunc(410.7 / 20)";
    // 231.9 / 20 is 11.595, cut to 11 and not rounded up.
    EXPECT_EQ(s->height, 11);
    // The box starts at the sprite's own corner: 20 twips is 1 pixel across and 40 twips is 2
    // down.
    EXPECT_EQ(s->bboxLeft, 1);
    EXPECT_EQ(s->bboxTop, 2);
    EXPECT_EQ(s->maskCount, 0);

    EXPECT_EQ(Sprite_Add("cut.zrs", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add("missing.zrs", 1, false, false, false, false, 0, 0), -1);
}

// A refusal names the sprite: its file when it has no name yet, else its place.
TEST_F(VectorFiles, ARefusedFileIsNamedInTheTrace) {
    const Bytes full = FullSprite();
    Put("cut.zrs", Bytes(full.begin(), full.begin() + 40));
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    // The global console points at a local object until it is put back. Only EXPECT is used in
    // between, since an ASSERT would leave early and keep a pointer to a destroyed console.
    g_TraceConsole = &trace;
    EXPECT_EQ(Sprite_Add("cut.zrs", 1, false, false, false, false, 0, 0), -1);
    // Neither a name nor a file is known for this sprite, so its index is all that the message can
    // use.
    CSprite unnamed;
    unnamed.index = 12;
    EXPECT_FALSE(unnamed.LoadVector(full.data(), 40, 0, 0));
    g_TraceConsole = saved;
    EXPECT_NE(trace.text.find("Vector sprite from \"cut.zrs\": the data does not hold together\n"), std::string::npos)
        << trace.text;
    EXPECT_NE(trace.text.find("Vector sprite number 12: the data does not hold together\n"), std::string::npos)
        << trace.text;
    EXPECT_EQ(trace.text.find("<undefined>"), std::string::npos) << trace.text;
}

// ---- Drawing on the recording device ----

class VectorDrawRecord : public GraphicsRecordFixture {
protected:
    // The fringe is switched off so that the triangle counts in the tests are those of the shapes
    // alone. Tests that want it turn it on themselves, and TearDown sets the global back to true.
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start(640, 480));
        Frame();
        g_SwfAntiAlias = false;
        g_SwfAntiAliasLevel = 1.0f;
        GR_Draw_Init();
    }
    // The sprite is cleared first, while the textures and the device it was loaded under still
    // exist.
    void TearDown() override {
        sprite.Clear();
        g_SwfAntiAlias = true;
        GR_Texture_FreeAll();
        GraphicsRecordFixture::TearDown();
    }
    // The data is kept in a member, so it lives as long as the loaded sprite. A second Load
    // replaces it, which is why the tests call sprite.Clear() before loading again.
    void Load(const VectorSpriteDef& def, int xo = 0, int yo = 0) {
        bytes = BuildVectorSprite(def);
        ASSERT_TRUE(sprite.LoadVector(bytes.data(), bytes.size(), xo, yo));
        sprite.kind = SPRITE_VECTOR;
    }
    // Drawing is batched, so the flush is needed before the log is complete. The sum covers all
    // draws since the last ClearLog.
    uint32_t Triangles() {
        GraphicsFlush();
        uint32_t n = 0;
        for (const RecordDraw& d : rec->Draws()) n += d.primitiveCount;
        return n;
    }
    CSprite sprite;
    Bytes bytes;
};

TEST_F(VectorDrawRecord, SolidFillsTakeTheDrawColourAndTheObjectsTransform) {
    Load(OneFrame({VectorRectangle(1, 0, 0, 200, 200, 200, 100, 50)}));
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    // The vertex colour lies 12 bytes in, after the position. Each channel is scaled by 255 / 256
    // and cut: 200 gives 199 (C7), 100 gives 99 (63), 50 gives 49 (31), and the full alpha gives
    // 254 (FE).
    EXPECT_EQ(rec->Draws()[0].Word(0, 12), 0xFEC76331u);

    VectorSpriteDef tinted = OneFrame({VectorRectangle(1, 0, 0, 200, 200, 200, 100, 50)});
    tinted.frames[0].objects[0].multiply[0] = 128;  // half the red
    tinted.frames[0].objects[0].add[2] = 300;       // blue past the top
    sprite.Clear();
    Load(tinted);
    rec->ClearLog();
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    // Red is halved, 199 * 128 / 256 = 99 (63). Blue goes far beyond 255 with the 300 added and is
    // held at FF instead of wrapping around. Green and alpha stay as before.
    EXPECT_EQ(rec->Draws()[0].Word(0, 12), 0xFE6363FFu);
}

TEST_F(VectorDrawRecord, TheFringeAddsTwoTrianglesPerEdge) {
    VectorItemDef shape = VectorRectangle(1, 0, 0, 200, 200, 9, 9, 9);
    shape.groups[0].lineColours = {0xFF0000FFu};
    VectorMeshDef line;
    line.lineStyle = 0;
    line.linePoints = {0, 0, 10, 0, 10, 10};
    line.lineTriangles = {0, 1, 2};
    // Two edges as pairs of points, 0 to 1 and 1 to 2. The third side of the triangle gets no
    // fringe.
    line.lineFringeEdges = {0, 1, 1, 2};
    line.lineFringeOffsets = {0, -1, 0, -1, 1, 1};
    shape.groups[0].meshes.push_back(line);
    Load(OneFrame({shape}));
    const VectorObject* o = &TimelineOf(sprite)->frames[0].objects[0];
    D3DMATRIX id = D3DMatrixIdentity();
    // Two triangles fill the rectangle and one makes the line. With the fringe, the rectangle's
    // four edges and the line's two add two each: 3 + 2 * 6 = 15.
    EXPECT_EQ(sprite.DrawVectorObject(o, id, id, 0xFFFFFFFF, false), 3);
    EXPECT_EQ(sprite.DrawVectorObject(o, id, id, 0xFFFFFFFF, true), 3 + 2 * (4 + 2));
    GraphicsFlush();
    // Throws away what the direct DrawVectorObject calls drew, so that only DrawVector is counted
    // next.
    rec->ClearLog();
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    EXPECT_EQ(Triangles(), 3u);
    g_SwfAntiAlias = true;
    rec->ClearLog();
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    EXPECT_EQ(Triangles(), 15u);
    // The outer edge fades to nothing.
    GraphicsFlush();
    const RecordDraw& d = rec->Draws()[0];
    // Vertices 0 to 5 are the two fill triangles, so the fringe begins at vertex 6. That one lies
    // on the shape with the fill's alpha, and the one two further on is on the outer edge.
    EXPECT_EQ(d.Word(6 + 2, 12) >> 24, 0u);
    EXPECT_EQ(d.Word(6, 12) >> 24, 254u);
}

TEST_F(VectorDrawRecord, FramesWrapAndTheOriginLandsOnThePosition) {
    VectorSpriteDef s;
    // Item i is one pixel wide and starts at pixel i, so the left edge of what is drawn tells
    // which frame was chosen.
    for (int i = 0; i < 10; ++i) s.items.push_back(VectorRectangle(i, float(i * 20), 0, float(i * 20 + 20), 20, 1, 1, 1));
    s.right = s.bottom = 400;
    for (int i = 0; i < 10; ++i) {
        VectorFrameDef f;
        VectorObjectDef o;
        o.item = i;
        f.objects.push_back(o);
        s.frames.push_back(f);
    }
    Load(s, 10, 10);
    EXPECT_EQ(sprite.frameCount, 10);
    // Frame -1 wraps round to the last of the ten. The origin arguments are 0 here, so the origin
    // of 10 given to Load does not shift the result.
    sprite.DrawVector(-1, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_FLOAT_EQ(rec->Draws()[0].Float(0, 0), 9.0f) << "frame 9's left edge, 180 twips";

    // The rectangle's first corner is at 200 twips, pixel 10, which is exactly the origin. Drawn
    // at (100, 50), that corner has to land on that very position.
    VectorSpriteDef at = OneFrame({VectorRectangle(1, 200, 200, 400, 400, 1, 1, 1)});
    sprite.Clear();
    Load(at, 10, 10);
    rec->ClearLog();
    const DrawRectangle savedRect = g_CurrentDrawRect;
    // SpriteDraw is run with the drawing area set to the full target, and the old value is
    // restored right after the call.
    g_CurrentDrawRect = {0, 0, 640, 480};
    SpriteDraw(&sprite, 0, 100, 50, 1, 1, 0, 0xFFFFFF, 1);
    g_CurrentDrawRect = savedRect;
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_FLOAT_EQ(rec->Draws()[0].Float(0, 0), 100.0f);
    EXPECT_FLOAT_EQ(rec->Draws()[0].Float(0, 4), 50.0f);
    // Scaled by 2 and turned a quarter: the far corner (400, 400) twips is
    // 10 pixels right and down of the origin before, 20 after scaling.
    rec->ClearLog();
    sprite.DrawVector(0, 10, 10, 100, 50, 2, 2, 90, 0xFFFFFF, 1.0f);
    GraphicsFlush();
    const RecordDraw& d = rec->Draws()[0];
    // Relative to the origin the corner is at (20, 20) after scaling. A quarter turn
    // counter-clockwise, with y pointing down, takes it to (20, -20), and adding (100, 50) gives
    // (120, 30).
    EXPECT_NEAR(d.Float(2, 0), 120.0f, 1e-3);
    EXPECT_NEAR(d.Float(2, 4), 30.0f, 1e-3);
}

TEST_F(VectorDrawRecord, TilingCoversTheAreaAndRefusesCellsOfNoSize) {
    Load(OneFrame({VectorRectangle(1, 0, 0, 200, 200, 1, 1, 1)}, 200, 200));
    ASSERT_EQ(sprite.width, 10);
    // A scale of 0 in either direction gives a cell that never advances, and 1e-6 gives one of
    // 0.00001 pixels, or ten million cells for a single row. All three calls must draw nothing.
    sprite.DrawTiled(0, 0, 0, 0, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
    sprite.DrawTiled(0, 0, 0, 1, 0, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
    sprite.DrawTiled(0, 0, 0, 1e-6f, 1e-6f, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
    EXPECT_EQ(Triangles(), 0u);
    sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
    // Ten cells of 10 pixels fit into 100, and one more is drawn in each direction, with two
    // triangles per cell.
    EXPECT_EQ(Triangles(), 11u * 11u * 2u);
}

TEST_F(VectorDrawRecord, ClippersWriteTheStencilAndLeaveItsStatesAsTheyWere) {
    VectorSpriteDef s = OneFrame({VectorRectangle(1, 0, 0, 200, 200, 1, 1, 1), VectorRectangle(2, 0, 0, 400, 400, 2, 2, 2)});
    // The objects lie at depths 1 and 2 and both become clippers, so no ordinary object is left to
    // write any colour.
    s.frames[0].objects[0].clipDepth = 5;
    s.frames[0].objects[1].clipDepth = 6;
    Load(s);
    // Taken before drawing and compared one by one at the end. The order of the states must be the
    // same in both arrays.
    const uint32_t before[] = {g_RenderStates.GetRenderState(25), g_RenderStates.GetRenderState(29),
                               g_RenderStates.GetRenderState(28), g_RenderStates.GetRenderState(30),
                               g_RenderStates.GetRenderState(24), g_RenderStates.GetRenderState(4)};
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    GraphicsFlush();
    // Both clippers go in and out of the stencil; nothing reaches the colour.
    ASSERT_EQ(DrawCount(), 4u);
    for (const RecordDraw& d : rec->Draws()) {
        EXPECT_EQ(d.state.renderStates[D3DRS_COLORWRITEENABLE], 0u);
        EXPECT_EQ(d.state.renderStates[D3DRS_STENCILENABLE], 1u);
    }
    // Going in adds one to the stencil and coming out takes one off, so clippers can overlap and
    // the stencil ends where it began.
    EXPECT_EQ(rec->Draws()[0].state.renderStates[D3DRS_STENCILPASS], uint32_t(D3DSTENCILOP_INCR));
    EXPECT_EQ(rec->Draws()[3].state.renderStates[D3DRS_STENCILPASS], uint32_t(D3DSTENCILOP_DECR));
    const uint32_t after[] = {g_RenderStates.GetRenderState(25), g_RenderStates.GetRenderState(29),
                              g_RenderStates.GetRenderState(28), g_RenderStates.GetRenderState(30),
                              g_RenderStates.GetRenderState(24), g_RenderStates.GetRenderState(4)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

// ---- Clipping on the OpenGL device ----

class VectorDrawGL : public GLDeviceFixture {
protected:
    VectorDrawGL() : GLDeviceFixture(64, 64) {}
    void SetUp() override {
        GLDeviceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
        g_SwfAntiAlias = false;
    }
    // The stack of targets is unwound before the surfaces are freed, because a failed ASSERT may
    // have left a surface set as the target.
    void TearDown() override {
        sprite.Clear();
        g_SwfAntiAlias = true;
        Surface_UnwindStack();
        Surface_FreeAll();
        GR_Texture_FreeAll();
        GLDeviceFixture::TearDown();
    }
    uint32_t At(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * W + x]; }
    CSprite sprite;
    Bytes bytes;
};

// A clipper over the left half at depth 2 reaching depth 5; red, green and
// blue bands at depths 3, 4 and 5 across the whole width; a white band at
// depth 6, then a grey rectangle drawn after the sprite.
// (White drawn at alpha 1 gives fills 254/256 of their colour, and so of their alpha.)
void ExpectClipped(const std::vector<uint32_t>& px, int W, const char* where) {
    // Each band is 10 pixels high, so y of 5, 15, 25 and 35 falls in the middle of one. The
    // clipper ends at x 32: column 10 is inside it and column 45 outside.
    auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
    EXPECT_TRUE(ColourNear(at(10, 5), 0xFFFF0000u, 3)) << where;
    EXPECT_TRUE(ColourNear(at(10, 15), 0xFF00FF00u, 3)) << where;
    EXPECT_TRUE(ColourNear(at(10, 25), 0xFF0000FFu, 3)) << where;
    // Outside the clipper the bands at depths 3 to 5 must leave the background untouched, hence
    // the exact comparison with opaque black.
    for (int y : {5, 15, 25}) EXPECT_EQ(at(45, y), 0xFF000000u) << where << " y " << y;
    EXPECT_TRUE(ColourNear(at(10, 35), 0xFFFFFFFFu, 3)) << where;
    EXPECT_TRUE(ColourNear(at(45, 35), 0xFFFFFFFFu, 3)) << where << ": depth 6 is past the clipper";
    EXPECT_EQ(at(45, 50), 0xFF808080u) << where << ": later drawing is not clipped";
}

VectorSpriteDef ClippedSprite() {
    VectorSpriteDef s;
    s.items = {VectorRectangle(1, 0, 0, 640, 1280, 0, 0, 0), VectorRectangle(2, 0, 0, 1280, 200, 255, 0, 0),
               VectorRectangle(3, 0, 200, 1280, 400, 0, 255, 0), VectorRectangle(4, 0, 400, 1280, 600, 0, 0, 255),
               VectorRectangle(5, 0, 600, 1280, 800, 255, 255, 255)};
    // 1280 twips are 64 pixels, the full width of the test's target.
    s.right = s.bottom = 1280;
    VectorFrameDef f;
    const int depths[] = {2, 3, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        VectorObjectDef o;
        o.item = i;
        o.depth = depths[i];
        // Only the first object is a clipper; a clipDepth of 0 marks an ordinary one. Reaching to
        // 5 takes in the three coloured bands and leaves out the white one at 6.
        o.clipDepth = i == 0 ? 5 : 0;
        f.objects.push_back(o);
    }
    s.frames.push_back(f);
    return s;
}

TEST_F(VectorDrawGL, AClipperMasksTheDepthsItReaches) {
    bytes = BuildVectorSprite(ClippedSprite());
    ASSERT_TRUE(sprite.LoadVector(bytes.data(), bytes.size(), 0, 0));
    sprite.kind = SPRITE_VECTOR;

    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    // The colour stays set, and the rectangle drawn into the surface further down relies on it.
    GR_Draw_SetColour(0x808080);
    GR_Draw_Rectangle(40, 45, 60, 60, false);
    std::vector<uint32_t> px = Read();
    GLTest_SaveFrame("vector_clipping", px, W, H, 4);
    ExpectClipped(px, W, "back buffer");

    // The same into a surface, drawn onto a cleared frame.
    Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    int s = Surface_Create(W, H, -1);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(Surface_SetTarget(s));
    // The checks expect opaque black where the clipper hides the bands, so the surface needs that
    // background of its own before the sprite is drawn.
    GR_Draw_Clear(0xFF000000);
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    GR_Draw_Rectangle(40, 45, 60, 60, false);
    // The back buffer has to be the target again before the surface can be drawn onto it and read.
    ASSERT_TRUE(Surface_ResetTarget());
    Surface_Draw(s, 0, 0);
    px = Read();
    ExpectClipped(px, W, "surface");
    Graphics::EndScene();
}

TEST_F(VectorDrawGL, AFrameOfClippersOnlyDrawsNothing) {
    VectorSpriteDef def = ClippedSprite();
    // Even the white band at depth 6 becomes a clipper, so the frame has nothing that could show.
    for (VectorObjectDef& o : def.frames[0].objects) o.clipDepth = 10;
    bytes = BuildVectorSprite(def);
    ASSERT_TRUE(sprite.LoadVector(bytes.data(), bytes.size(), 0, 0));
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    GR_Draw_SetColour(0x808080);
    // The corners are inclusive, so 0 to 63 covers the whole target. If the clippers left their
    // stencil test on, some pixels would miss the grey.
    GR_Draw_Rectangle(0, 0, 63, 63, false);
    std::vector<uint32_t> px = Read();
    // ASSERT stops at the first wrong pixel instead of reporting up to 4096 of them.
    for (uint32_t p : px) ASSERT_EQ(p, 0xFF808080u);
    Graphics::EndScene();
}

}  // namespace
