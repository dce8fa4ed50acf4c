// The sprite table and its loading from the "SPRT" chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Sprite/Sprite_Main.h"
#include "tests/ByteHelpers.h"

namespace {

// One sprite record to write. masks holds one byte per pixel (0 or 1), row-major.
struct Rec {
    // The defaults describe a whole 4 x 3 bitmap sprite: the box spans columns 0 to 3 and rows 0
    // to 2, with one frame and no masks. A test sets just the fields it is about.
    std::string name = "spr";
    int32_t width = 4, height = 3;
    int32_t left = 0, right = 3, bottom = 2, top = 0;
    int32_t transparent = 1, smooth = 0, preload = 1, mode = 0, precise = 1;
    int32_t xorig = 0, yorig = 0;
    int32_t frames = 1;                 // -1: versioned body
    int32_t versionedKind = 0;          // for frames == -1
    std::vector<int> pages;             // per frame: index into the entry area, -1 for offset 0
    // Kept apart from masks.size(), so that a record can announce masks whose bytes are not there.
    int32_t maskCount = 0;              // written as is
    std::vector<std::vector<uint8_t>> masks;
    // When false, nothing is written for the record and its word in the offset table stays 0,
    // which makes an empty slot.
    bool present = true;
};

// Offsets stored in the chunk count from the start of the container, so each position inside the
// chunk has these four header words added to it.
constexpr uint32_t kChunkStart = 16;  // "FORM", length, "SPRT", length

// Pads with zeros to a multiple of four. The 16 header bytes are a multiple of four themselves, so
// what is aligned in the chunk is aligned in the container too.
void Align4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}
// Overwrites four existing bytes, low byte first. It does not grow the buffer, so at + 4 must not
// exceed its size.
void PatchWord(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A container holding one SPRT chunk with the records, then three 22-byte
// texture-page entries (entry k has every field k * 100 + field index).
Bytes BuildContainer(const std::vector<Rec>& recs, uint32_t* entryArea = nullptr) {
    Bytes chunk;
    Put(chunk, static_cast<uint32_t>(recs.size()));
    // Reserves one offset word per record; record i's word is at 4 + 4 * i and is patched once the
    // record's position is known.
    for (size_t i = 0; i < recs.size(); ++i) Put(chunk, 0u);
    std::vector<std::pair<size_t, int>> pagePatches;
    for (size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        if (!r.present) continue;
        Put(chunk, static_cast<uint32_t>(r.name.size()));
        // Taken after the length word and before the text, so the record's name offset leads to
        // the first character and not to the length.
        uint32_t nameAt = kChunkStart + static_cast<uint32_t>(chunk.size());
        Put(chunk, r.name);
        Align4(chunk);
        PatchWord(chunk, 4 + 4 * i, kChunkStart + static_cast<uint32_t>(chunk.size()));
        // These are fifteen words. The frame count is word 14, at byte 56 of the record, and what
        // follows it starts at byte 60; the damage cases below rely on both offsets.
        chunk << nameAt << r.width << r.height << r.left << r.right << r.bottom << r.top << r.transparent
              << r.smooth << r.preload << r.mode << r.precise << r.xorig << r.yorig << r.frames;
        if (r.frames == -1) {
            // A versioned body has no frame offsets or masks here: three words with the kind in
            // the middle, then eight zero words.
            chunk << 3 << r.versionedKind << 0;
            for (int k = 0; k < 8; ++k) Put(chunk, 0u);
            continue;
        }
        for (int k = 0; k < r.frames; ++k) {
            int page = k < static_cast<int>(r.pages.size()) ? r.pages[k] : -1;
            // The entries come after all the records, so their address is not known yet. The
            // position of this word is remembered and filled in at the end; a page of -1 leaves it
            // 0.
            if (page >= 0) pagePatches.push_back({chunk.size(), page});
            Put(chunk, 0u);
        }
        Put(chunk, r.maskCount);
        // Rows are packed to whole bytes: widths 1 to 8 take one byte, 9 takes two. A negative
        // width gives a senseless value here, but the cases that use one have no masks to write.
        size_t rowBytes = (static_cast<size_t>(r.width) + 7) / 8;
        for (const auto& mask : r.masks) {
            for (int y = 0; y < r.height; ++y) {
                std::vector<uint8_t> row(rowBytes, 0);
                // The leftmost pixel is the highest bit: x = 0 sets 0x80 of byte 0, x = 8 sets
                // 0x80 of byte 1.
                for (int x = 0; x < r.width; ++x)
                    if (mask[static_cast<size_t>(y) * r.width + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                chunk.insert(chunk.end(), row.begin(), row.end());
            }
        }
        Align4(chunk);
    }
    uint32_t entries = kChunkStart + static_cast<uint32_t>(chunk.size());
    for (int k = 0; k < 3; ++k)
        for (int f = 0; f < 11; ++f) {
            // Each field takes two bytes, low byte first, and eleven of them make the 22 bytes of
            // an entry. The last field of entry 2 is 2 * 100 + 10 = 210.
            uint16_t v = static_cast<uint16_t>(k * 100 + f);
            chunk.push_back(static_cast<uint8_t>(v));
            chunk.push_back(static_cast<uint8_t>(v >> 8));
        }
    Align4(chunk);
    // Page 2, for example, becomes entries + 44.
    for (auto& p : pagePatches) PatchWord(chunk, p.first, entries + 22 * p.second);
    if (entryArea) *entryArea = entries;
    Bytes out;
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    // The outer length also counts the eight bytes of the inner tag and its length word.
    Put(out, static_cast<uint32_t>(chunk.size() + 8));
    out.insert(out.end(), {'S', 'P', 'R', 'T'});
    Put(out, static_cast<uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Gives each test a loaded table backed by m_data. TearDown empties the table before it drops the
// global pointer, while the bytes that the sprites' entries point into still exist.
class SpriteTable : public ::testing::Test {
protected:
    void TearDown() override {
        Sprite_Init();
        g_IFFWad.data = nullptr;
        g_IFFWad.size = 0;
        g_IFFWad.damaged = false;
    }
    // Loads the SPRT chunk of container c (kept alive by the fixture).
    bool Load(Bytes c) {
        m_data = std::move(c);
        // Asks for no spare capacity, so that a read past the last byte leaves the allocation,
        // where AddressSanitizer can notice it.
        m_data.shrink_to_fit();
        g_IFFWad.data = m_data.data();
        g_IFFWad.size = static_cast<uint32_t>(m_data.size());
        // The bytes belong to m_data, so the global record is told that it does not own them.
        g_IFFWad.ownsData = false;
        g_IFFWad.damaged = false;
        // A container shorter than its header gives length 0 instead of a wrapped unsigned
        // difference.
        uint32_t length = static_cast<uint32_t>(m_data.size() >= kChunkStart ? m_data.size() - kChunkStart : 0);
        return Sprite_Load(m_data.data() + kChunkStart, length, m_data.data());
    }
    Bytes m_data;
};

// Sets every third pixel, at a place that depends on the seed: seed 0 sets 0, 3, 6, seed 1 sets 2,
// 5, 8 and seed 2 sets 1, 4, 7. Masks of these seeds share no set pixel, so a mix-up of frames
// shows.
std::vector<uint8_t> Pattern(int w, int h, int seed) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < m.size(); ++i) m[i] = ((i * 7 + seed) % 3) == 0;
    return m;
}

TEST_F(SpriteTable, LoadsRecordFieldsNameAndEntries) {
    Rec a;
    a.name = "spr_hero";
    a.width = 10, a.height = 12, a.left = 1, a.right = 8, a.bottom = 11, a.top = 2;
    // The 5 in smooth shows that a nonzero word other than 1 also reads as true.
    a.transparent = 0, a.smooth = 5, a.preload = 0, a.mode = 2, a.precise = 0, a.xorig = 5, a.yorig = 5;
    a.frames = 3;
    a.pages = {2, -1, 0};
    uint32_t entries;
    ASSERT_TRUE(Load(BuildContainer({a}, &entries)));
    ASSERT_EQ(Sprite_Count(), 1);
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, Sprite_Data(0));
    EXPECT_EQ(s->width, 10);
    EXPECT_EQ(s->height, 12);
    EXPECT_EQ(s->bboxLeft, 1);
    EXPECT_EQ(s->bboxRight, 8);
    EXPECT_EQ(s->bboxBottom, 11);
    EXPECT_EQ(s->bboxTop, 2);
    EXPECT_FALSE(s->transparent);
    EXPECT_TRUE(s->smooth);
    EXPECT_FALSE(s->preload);
    EXPECT_EQ(s->bboxMode, 2);
    EXPECT_FALSE(s->precise);
    EXPECT_EQ(s->xOrigin, 5);
    EXPECT_EQ(s->yOrigin, 5);
    EXPECT_EQ(s->frameCount, 3);
    EXPECT_EQ(s->kind, SPRITE_BITMAP);
    EXPECT_EQ(s->index, 0);
    EXPECT_STREQ(s->name, "spr_hero");
    EXPECT_EQ(s->name, Sprite_GetName(0));  // the table's string, not a copy
    // Entries point into the game data; frame 1 has none.
    ASSERT_NE(s->entries, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s->entries[0]), m_data.data() + entries + 44);
    EXPECT_EQ(s->entries[1], nullptr);
    // Frame 0 uses page 2, and the texture is that entry's last field: 2 * 100 + 10.
    EXPECT_EQ(s->entries[0]->texture, 210);
    EXPECT_EQ(s->entries[2]->sourceWidth, 2);
    EXPECT_TRUE(s->UsesGameDataEntries());
    // Game code gets the entry as a handle that leads back to it.
    EXPECT_EQ(GR_Texture_EntryFromHandle(s->GetFrameTexture(3)), s->entries[0]);
    // Corners of 10 x 12 from (5, 5): sqrt(25 + 49) = 8.6.. -> 9.
    EXPECT_EQ(s->cullRadius, 9);
    EXPECT_FALSE(s->masksPresent);
    EXPECT_EQ(s->MaskForFrame(0), nullptr);
}

TEST_F(SpriteTable, LookupsOnEmptySlotsAndBounds) {
    Rec a, b;
    a.name = "spr_a";
    b.present = false;
    Rec c;
    c.name = "spr_c";
    ASSERT_TRUE(Load(BuildContainer({a, b, c})));
    ASSERT_EQ(Sprite_Count(), 3);
    EXPECT_EQ(Sprite_Get(-1), nullptr);
    EXPECT_EQ(Sprite_Get(3), nullptr);
    EXPECT_EQ(Sprite_Get(1), nullptr);
    EXPECT_FALSE(Sprite_Exists(1));
    EXPECT_FALSE(Sprite_Exists(3));
    EXPECT_FALSE(Sprite_Exists(-1));
    EXPECT_TRUE(Sprite_Exists(2));
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(2), "spr_c");
    // The index is the slot in the table, so the empty slot before it still counts.
    EXPECT_EQ(Sprite_Get(2)->index, 2);
}

// Sizes and origins from the data far apart: the culling radius has no int32
// form and takes the processor's result instead of undefined behaviour.
TEST_F(SpriteTable, HugeOriginDistanceGivesTheIndefiniteRadius) {
    Rec a;
    a.width = 0x7FFFFFFF;
    a.height = 0x7FFFFFFF;
    a.xorig = -0x7FFFFFFF;
    a.yorig = -0x7FFFFFFF;
    ASSERT_TRUE(Load(BuildContainer({a})));
    ASSERT_TRUE(Sprite_Exists(0));
    // The far corner is 0x7FFFFFFF + 0x7FFFFFFF = 4294967294 pixels from the origin on each axis.
    // The distance, about 6.07e9, is beyond the int32 range.
    EXPECT_EQ(Sprite_Get(0)->cullRadius, INT32_MIN);
}

TEST_F(SpriteTable, FindIsCaseSensitiveAndLowest) {
    Rec a, b, c, d;
    a.name = "Spr_X";
    b.name = "spr_x";
    c.name = "spr_x";
    d.name = "spr_x2";
    ASSERT_TRUE(Load(BuildContainer({a, b, c, d})));
    EXPECT_EQ(Sprite_Find("spr_x"), 1);
    EXPECT_EQ(Sprite_Find("Spr_X"), 0);
    EXPECT_EQ(Sprite_Find("SPR_X"), -1);
    // A mere prefix of a name does not match.
    EXPECT_EQ(Sprite_Find("spr_"), -1);
    EXPECT_EQ(Sprite_Find(nullptr), -1);
    // A deleted sprite's name no longer matches.
    EXPECT_TRUE(Sprite_Delete(1));
    EXPECT_FALSE(Sprite_Delete(1));
    // With slot 1 empty, the second sprite of the same name is now the lowest match.
    EXPECT_EQ(Sprite_Find("spr_x"), 2);
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
}

TEST_F(SpriteTable, OneSharedMaskServesEveryFrame) {
    Rec a;
    a.width = 5, a.height = 4, a.frames = 5, a.maskCount = 1;
    a.masks = {Pattern(5, 4, 1)};
    ASSERT_TRUE(Load(BuildContainer({a})));
    CSprite* s = Sprite_Get(0);
    ASSERT_TRUE(s->masksPresent);
    EXPECT_EQ(s->maskCount, 1);
    // With a single mask the frame number does not matter, not even one outside 0 to 4.
    for (int f : {0, 3, 4, -1, 7}) EXPECT_EQ(s->MaskForFrame(f), &s->masks[0]) << f;
    // In memory a mask has one byte per pixel, 5 * 4 = 20, although each row takes just one packed
    // byte in the chunk.
    ASSERT_EQ(s->masks[0].byteCount, 20);
    EXPECT_EQ(std::vector<uint8_t>(s->masks[0].data, s->masks[0].data + 20), a.masks[0]);
}

TEST_F(SpriteTable, OneMaskPerFrameAndNegativeFrameWraps) {
    Rec a;
    a.width = 6, a.height = 3, a.frames = 3, a.maskCount = 3;
    a.masks = {Pattern(6, 3, 0), Pattern(6, 3, 1), Pattern(6, 3, 2)};
    ASSERT_TRUE(Load(BuildContainer({a})));
    CSprite* s = Sprite_Get(0);
    ASSERT_EQ(s->maskCount, 3);
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(std::vector<uint8_t>(s->masks[m].data, s->masks[m].data + 18), a.masks[m]) << m;
    // Frame numbers wrap both ways over three frames: -1 becomes 2 and 4 becomes 1.
    EXPECT_EQ(s->MaskForFrame(-1), &s->masks[2]);
    EXPECT_EQ(s->MaskForFrame(4), &s->masks[1]);
    // The per-frame masks decide the point test.
    BoundingBox box{0, 0, 5, 2};
    // At position (0, 0), unscaled and unturned, point (i % 6, i / 6) is pixel i of the mask. The
    // box covers the whole image, so the mask byte alone decides.
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 18; ++i)
            EXPECT_EQ(s->CollisionPoint(f, box, 0, 0, 1, 1, 0, i % 6, i / 6), a.masks[f][i] != 0) << f << " " << i;
}

TEST_F(SpriteTable, NoMasksStillGetsCullingRadius) {
    Rec a;
    a.width = 10, a.height = 10, a.xorig = 5, a.yorig = 5, a.frames = 2, a.maskCount = 0;
    ASSERT_TRUE(Load(BuildContainer({a})));
    CSprite* s = Sprite_Get(0);
    EXPECT_FALSE(s->masksPresent);
    // The farthest corner is sqrt(25 + 25) = 7.07 away, rounded up to 8.
    EXPECT_EQ(s->cullRadius, 8);
    // Collisions fall back to the boxes: every test is a hit.
    BoundingBox box{0, 0, 9, 9};
    // The point lies far outside the box and still hits, so a caller has to test the box itself
    // before it asks here.
    EXPECT_TRUE(s->CollisionPoint(0, box, 5, 5, 1, 1, 0, 100, 100));
    EXPECT_TRUE(s->CollisionRectangle(1, box, 5, 5, 1, 1, 0, BoundingBox{50, 50, 60, 60}));
}

TEST_F(SpriteTable, NinePixelRowTakesTwoBytes) {
    Rec a;
    a.width = 9, a.height = 2, a.frames = 1, a.maskCount = 1;
    std::vector<uint8_t> m(18, 0);
    m[8] = 1;       // ninth pixel of row 0
    m[9 + 0] = 1;   // first pixel of row 1
    a.masks = {m};
    Bytes c = BuildContainer({a});
    ASSERT_TRUE(Load(c));
    CSprite* s = Sprite_Get(0);
    EXPECT_EQ(std::vector<uint8_t>(s->masks[0].data, s->masks[0].data + 18), m);
    // The packed rows on disk: row 0 = 00 80, row 1 = 80 00.
    size_t at = m_data.size();
    const uint8_t* p = m_data.data();
    bool found = false;
    for (size_t i = kChunkStart; i + 4 <= at; ++i)
        if (p[i] == 0x00 && p[i + 1] == 0x80 && p[i + 2] == 0x80 && p[i + 3] == 0x00) found = true;
    EXPECT_TRUE(found);
}

TEST_F(SpriteTable, VersionedRecords) {
    Rec skel, vec, odd;
    skel.name = "skel", skel.frames = -1, skel.versionedKind = 2;
    vec.name = "vec", vec.frames = -1, vec.versionedKind = 1;
    odd.name = "odd", odd.frames = -1, odd.versionedKind = 0;
    ASSERT_TRUE(Load(BuildContainer({skel, vec, odd})));
    // A skeleton sprite reports the largest int32 as its frame count, so loops over frames must
    // not take the count at face value.
    EXPECT_EQ(Sprite_Get(0)->frameCount, 2147483647);
    EXPECT_EQ(Sprite_Get(0)->kind, SPRITE_SKELETON);
    EXPECT_EQ(Sprite_Get(0)->entries, nullptr);
    EXPECT_NE(Sprite_Get(0)->kindData, nullptr);
    EXPECT_EQ(Sprite_Get(1)->kind, SPRITE_VECTOR);
    EXPECT_TRUE(Sprite_Get(1)->fromGameData);
    EXPECT_EQ(Sprite_Get(1)->frameCount, 0);
    // Unsupported: an empty bitmap sprite that never collides.
    CSprite* s = Sprite_Get(2);
    EXPECT_EQ(s->kind, SPRITE_BITMAP);
    EXPECT_EQ(s->frameCount, 0);
    // The point is inside the box. A sprite without frames misses, unlike one that has frames but
    // no masks.
    EXPECT_FALSE(s->CollisionPoint(0, BoundingBox{0, 0, 3, 2}, 0, 0, 1, 1, 0, 1, 1));
}

TEST_F(SpriteTable, CreateEmptyAndSetName) {
    Rec a;
    ASSERT_TRUE(Load(BuildContainer(std::vector<Rec>(12, a))));
    int index = Sprite_CreateEmpty();
    EXPECT_EQ(index, 12);
    EXPECT_STREQ(Sprite_GetName(12), "__newsprite12");
    EXPECT_EQ(Sprite_Get(12)->frameCount, 0);
    EXPECT_EQ(Sprite_Get(12)->index, 12);
    EXPECT_EQ(Sprite_Get(12)->name, Sprite_GetName(12));
    char name[] = "spr_temp";
    // Naming a slot past the end grows the table to 15 slots and leaves 13 empty.
    Sprite_SetName(14, name);
    name[0] = 'X';  // the table keeps its own copy
    EXPECT_EQ(Sprite_Count(), 15);
    EXPECT_EQ(Sprite_Find("spr_temp"), 14);
    EXPECT_FALSE(Sprite_Exists(13));
    Sprite_SetName(14, nullptr);
    EXPECT_EQ(Sprite_Find("spr_temp"), -1);
    Sprite_Init();
    EXPECT_EQ(Sprite_Count(), 0);
    EXPECT_EQ(Sprite_Get(0), nullptr);
}

// Damaged chunks: each is refused with the table left empty and the data marked.
struct Damage {
    // Also becomes the test's name, so the texts must still differ after their punctuation is
    // replaced.
    const char* what;
    // Runs on the records before they are written, while patch runs on the finished bytes. A case
    // uses one or both.
    void (*apply)(std::vector<Rec>& recs);
    void (*patch)(Bytes& c);  // applied to the built container
};

void NoRecs(std::vector<Rec>&) {}
void NoPatch(Bytes&) {}

// The patches find their way by the layout above: the record count is at kChunkStart and record
// 0's offset is the word after it. That offset counts from the container's start, so it indexes
// the bytes directly.
const Damage kDamage[] = {
    {"count past the chunk", NoRecs, [](Bytes& c) { PatchWord(c, kChunkStart, 1000); }},
    {"record outside the chunk", NoRecs, [](Bytes& c) { PatchWord(c, kChunkStart + 4, 0xFFFFFF00u); }},
    {"record straddles the end", NoRecs,
     [](Bytes& c) { PatchWord(c, kChunkStart + 4, static_cast<uint32_t>(c.size()) - 20); }},
    {"name offset outside", NoRecs,
     [](Bytes& c) {
         uint32_t rec = IFFReader::Load32(&c[kChunkStart + 4]);
         PatchWord(c, rec, 0x7FFFFFF0u);
     }},
    {"frame count below -1", [](std::vector<Rec>& r) { r[0].frames = -2; }, NoPatch},
    {"frame count past the chunk", NoRecs,
     [](Bytes& c) {
         uint32_t rec = IFFReader::Load32(&c[kChunkStart + 4]);
         // At four bytes per frame this count asks for 0xFFFFFFFC bytes, so an end computed in 32
         // bits would wrap to just before its start and look valid.
         PatchWord(c, rec + 14 * 4, 0x3FFFFFFF);  // the frame count word
     }},
    {"entry offset outside", [](std::vector<Rec>& r) { r[0].pages = {0}; },
     [](Bytes& c) {
         uint32_t rec = IFFReader::Load32(&c[kChunkStart + 4]);
         // Leaves 10 bytes where an entry needs 22.
         PatchWord(c, rec + 60, static_cast<uint32_t>(c.size()) - 10);
     }},
    {"entry offset odd", [](std::vector<Rec>& r) { r[0].pages = {0}; },
     [](Bytes& c) {
         uint32_t rec = IFFReader::Load32(&c[kChunkStart + 4]);
         // Two more entries follow entry 0, so the shifted one still lies inside the data and just
         // its alignment is wrong.
         PatchWord(c, rec + 60, IFFReader::Load32(&c[rec + 60]) + 1);
     }},
    {"mask bytes past the chunk",
     [](std::vector<Rec>& r) {
         r[0].width = 64, r[0].height = 64, r[0].maskCount = 1;  // 512 bytes wanted, none written
     },
     NoPatch},
    {"mask count 2 of 3 frames", [](std::vector<Rec>& r) { r[0].frames = 3, r[0].maskCount = 2; }, NoPatch},
    {"mask count huge", [](std::vector<Rec>& r) { r[0].frames = 1, r[0].maskCount = 0x7FFFFFFF; }, NoPatch},
    {"width * height overflows",
     [](std::vector<Rec>& r) { r[0].width = 0x10000, r[0].height = 0x10000, r[0].maskCount = 1; }, NoPatch},
    {"negative size with masks", [](std::vector<Rec>& r) { r[0].width = -8, r[0].maskCount = 1; }, NoPatch},
    {"many frames of masks over the end",
     [](std::vector<Rec>& r) {
         // Each mask wants 4096 bytes for each of 256 rows, 1 MB, and none is written.
         r[0].width = 0x8000, r[0].height = 0x100, r[0].frames = 2, r[0].maskCount = 2;
     },
     NoPatch},
};

class SpriteDamage : public SpriteTable, public ::testing::WithParamInterface<Damage> {};

// The case damages the container or record 0. The second record stands for what must not stay
// behind in the table when the load is refused.
TEST_P(SpriteDamage, IsRefused) {
    std::vector<Rec> recs(2);
    recs[0].name = "first";
    recs[1].name = "second";
    GetParam().apply(recs);
    Bytes c = BuildContainer(recs);
    GetParam().patch(c);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Load(c));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Game data damaged: chunk SPRT"), std::string::npos) << err;
    EXPECT_TRUE(g_IFFWad.damaged);
    EXPECT_EQ(Sprite_Count(), 0);
    EXPECT_EQ(Sprite_Find("first"), -1);
}

INSTANTIATE_TEST_SUITE_P(Chunks, SpriteDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters are replaced.
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Every cut of a valid chunk is read inside its bounds (AddressSanitizer watches)
// and either loads or is refused.
TEST_F(SpriteTable, TruncatedChunksStayInBounds) {
    Rec a;
    a.width = 9, a.height = 5, a.frames = 2, a.maskCount = 2, a.pages = {0, 1};
    a.masks = {Pattern(9, 5, 0), Pattern(9, 5, 1)};
    Rec b = a;
    b.name = "other_name";
    Bytes full = BuildContainer({a, b});
    for (size_t cut = kChunkStart; cut < full.size(); ++cut) {
        Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
        // Both length words are made to agree with the cut, so the headers are consistent and the
        // reader has to notice that the contents end early.
        PatchWord(part, 4, static_cast<uint32_t>(cut - 8));
        PatchWord(part, 12, static_cast<uint32_t>(cut - kChunkStart));
        testing::internal::CaptureStderr();
        bool ok = Load(part);
        // Ends the capture started for this cut; a capture must be closed before the next one
        // begins, and the messages of refused cuts stay out of the output.
        testing::internal::GetCapturedStderr();
        if (ok) {
            // A cut can still load: the records use entries 0 and 1, so one that falls in entry 2
            // takes nothing they need.
            EXPECT_FALSE(g_IFFWad.damaged);
        } else {
            EXPECT_EQ(Sprite_Count(), 0) << cut;
        }
    }
}

}  // namespace
