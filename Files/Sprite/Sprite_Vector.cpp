/*
 * Turns the bytes of a vector sprite into items, textures, a timeline of frames and solid-pixel
 * masks, and attaches them to a CSprite. Control runs from LoadVectorFile through LoadVector to
 * Vector_Read, which walks the bytes once with a Reader and hands each item to the shape or bitmap
 * readers. The layout has no offsets, so every field must be read or skipped in order for the next
 * one to line up. Damage that breaks this walk fails the whole read, while a bad index costs just
 * its shape. Masks stay as pointers into the input until LoadVectorMasks expands them, so the
 * bytes must outlive that step.
 */
#include "Files/Sprite/Sprite_Vector.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// A cursor over the bytes: every read is checked, and a failed read leaves the
// reader failed for good.
class Reader {
public:
    // Borrows the bytes and neither copies nor frees them, so the caller's buffer must outlive the
    // reader and every pointer that Bytes gives out.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    size_t Left() const { return ok_ ? size_ - pos_ : 0; }
    size_t Position() const { return pos_; }
    const uint8_t* Here() const { return data_ + pos_; }
    // Assembles the value byte by byte, lowest byte first, so neither the machine's byte order nor
    // the alignment of data_ matters. After a failure it gives 0, which lets callers read several
    // fields in a row and test ok() once.
    uint32_t Word() {
        if (!Need(4)) return 0;
        const uint8_t* p = data_ + pos_;
        pos_ += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t Int() { return int32_t(Word()); }
    // Copies the bit pattern, so the result may be a NaN or an infinity; whoever turns it into an
    // integer has to allow for that, as TruncToInt does.
    float Float() {
        uint32_t w = Word();
        float f;
        memcpy(&f, &w, 4);
        return f;
    }
    // Indices take a whole word in the data but just the low 16 bits are kept: 0x00010002 reads as
    // 2.
    uint16_t Index() { return uint16_t(Word() & 0xFFFF); }
    // Returns a view into the data and steps past it. The 64-bit length lets callers pass sums and
    // products of 32-bit sizes without wrapping.
    const uint8_t* Bytes(uint64_t n) {
        if (!Need(n)) return nullptr;
        const uint8_t* p = data_ + pos_;
        pos_ += size_t(n);
        return p;
    }
    bool Skip(uint64_t n) { return Bytes(n) != nullptr || n == 0; }
    // A count of records of at least each bytes that the rest of the data can hold.
    bool Count(uint64_t count, uint64_t each) {
        // Consumes nothing; it is the gate to pass before a resize, so that a false count cannot
        // ask for far more memory than the data could fill. With 100 bytes left and 8 per record,
        // 12 passes and 13 fails the reader. Dividing avoids the overflow that count * each could
        // have.
        if (!ok_) return false;
        if (each && count > Left() / each) return Fail();
        return true;
    }
    bool Fail() {
        ok_ = false;
        return false;
    }
    // Something the bytes hold that cannot be used (an index past its table):
    // the reading goes on, and the item being read is refused.
    void Refuse() { refused_ = true; }
    // Clears the mark as it reports it, so that one refused shape does not count against the next.
    bool TakeRefused() {
        bool r = refused_;
        refused_ = false;
        return r;
    }

private:
    bool Need(uint64_t n) {
        // pos_ never passes size_, so the subtraction cannot wrap, whereas pos_ + n could. A
        // failed read moves nothing.
        if (!ok_ || n > size_ - pos_) return Fail();
        return true;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
    bool refused_ = false;
};

// File colours are bytes red, green, blue, alpha.
uint32_t ArgbOf(uint32_t word) {
    // The word was read lowest byte first, so red sits in the low byte. Bytes 11 22 33 FF arrive
    // as 0xFF332211 and leave as 0xFF112233: red and blue change places, green and alpha stay.
    uint32_t r = word & 0xFF, g = word >> 8 & 0xFF, b = word >> 16 & 0xFF, a = word >> 24;
    return a << 24 | r << 16 | g << 8 | b;
}

// Each point is two floats, 8 bytes, stored as consecutive x and y, so out ends with twice count
// entries.
bool ReadPoints(Reader& r, uint32_t count, std::vector<float>* out) {
    if (!r.Count(count, 8)) return false;
    out->resize(size_t(count) * 2);
    for (uint32_t i = 0; i < count * 2; ++i) (*out)[i] = r.Float();
    return r.ok();
}

// count records of per indices, each below limit.
bool ReadIndices(Reader& r, uint32_t count, uint32_t per, uint32_t limit, std::vector<uint16_t>* out) {
    // With a limit of 0 no index can be valid, so any record at all marks the shape refused.
    if (!r.Count(count, 4 * uint64_t(per))) return false;
    out->resize(size_t(count) * per);
    for (size_t i = 0; i < out->size(); ++i) {
        uint16_t v = r.Index();
        // The bad index becomes 0 and reading goes on, because the rest of the shape must still be
        // consumed for the next item to start at the right place.
        if (v >= limit) r.Refuse(), v = 0;
        (*out)[i] = v;
    }
    return r.ok();
}

// Reads the counts first, then the arrays in the fixed order the counts describe. The group's
// fills and line colours must already be loaded, since the style numbers are checked against them
// here.
bool ReadMesh(Reader& r, int version, const VectorGroup& g, VectorMesh* m) {
    r.Word();
    m->fillStyle = r.Int();
    m->lineStyle = r.Int();
    uint32_t P = r.Word(), Q = r.Word(), T = r.Word(), LP = r.Word(), LT = r.Word();
    uint32_t FE = 0, FO = 0, LE = 0, LO = 0;
    // The fringe counts exist from version 5 for fills and from version 6 for lines. Older data
    // leaves them 0, so the fringe reads below take nothing and the arrays stay empty.
    if (version >= 5) FE = r.Word(), FO = r.Word();
    if (version >= 6) LE = r.Word(), LO = r.Word();
    if (!r.ok()) return false;
    // A style of -1 means none and is allowed; anything else has to name an entry of the group's
    // own tables.
    if (m->fillStyle < -1 || m->fillStyle >= int32_t(g.fills.size())) r.Refuse(), m->fillStyle = -1;
    if (m->lineStyle < -1 || m->lineStyle >= int32_t(g.lineColours.size())) r.Refuse(), m->lineStyle = -1;
    // Line points past the limit refuse the shape, unlike surplus fill points, which are read and
    // then trimmed.
    if (LP > VECTOR_MESH_POINTS) r.Refuse();
    if (!ReadPoints(r, P, &m->fillPoints)) return false;
    // Indices reach the first 65536 points only: the rest need not be kept.
    if (P > VECTOR_MESH_POINTS) m->fillPoints.resize(size_t(VECTOR_MESH_POINTS) * 2);
    uint32_t fillLimit = P < VECTOR_MESH_POINTS ? P : VECTOR_MESH_POINTS;
    // These Q records of 8 bytes are not kept, but they lie between the points and the triangles
    // and have to be stepped over.
    if (!r.Count(Q, 8) || !r.Skip(uint64_t(Q) * 8)) return false;
    if (!ReadIndices(r, T, 3, fillLimit, &m->fillTriangles)) return false;
    if (!ReadPoints(r, LP, &m->linePoints)) return false;
    if (!ReadIndices(r, LT, 3, LP, &m->lineTriangles)) return false;
    // Fringe offsets go one per point: edges may reach only points that have one.
    uint32_t fo = FO < fillLimit ? FO : fillLimit;
    // With 6 fill points and 10 offsets, fo is 6: an edge naming point 6 or above refuses the
    // shape, and the last 4 offsets are read, then dropped. The line fringe below follows the same
    // rule with LP.
    if (!ReadIndices(r, FE, 2, fo, &m->fillFringeEdges)) return false;
    if (!ReadPoints(r, FO, &m->fillFringeOffsets)) return false;
    if (FO > fillLimit) m->fillFringeOffsets.resize(size_t(fillLimit) * 2);
    uint32_t lo = LO < LP ? LO : LP;
    if (!ReadIndices(r, LE, 2, lo, &m->lineFringeEdges)) return false;
    if (!ReadPoints(r, LO, &m->lineFringeOffsets)) return false;
    if (LO > LP) m->lineFringeOffsets.resize(size_t(LP) * 2);
    return r.ok();
}

// An unknown kind reads nothing beyond its kind word and stays VFILL_NONE.
bool ReadFill(Reader& r, const std::vector<VectorItem>& items, VectorFill* f) {
    int32_t kind = r.Int();
    if (kind == VFILL_SOLID) {
        f->kind = VFILL_SOLID;
        f->colour = ArgbOf(r.Word());
    } else if (kind == VFILL_GRADIENT) {
        f->kind = VFILL_GRADIENT;
        f->gradientKind = r.Int();
        for (float& v : f->matrix) v = r.Float();
        r.Skip(12);
        uint32_t S = r.Word();
        if (!r.Count(S, 8)) return false;
        f->stops.resize(S);
        for (VectorStop& s : f->stops) {
            uint32_t ratio = r.Word();
            // The clamp is done on the unsigned word, so a value with its top bit set becomes 255
            // and not a negative ratio.
            s.ratio = ratio > 255 ? 255 : int32_t(ratio);
            s.colour = ArgbOf(r.Word());
        }
        // The texture is made only from a completely read gradient. From here on the fill owns it,
        // and whoever drops the fill must free it.
        if (r.ok()) VectorGradient_CreateTexture(f);
    } else if (kind == VFILL_BITMAP) {
        f->kind = VFILL_BITMAP;
        f->fillMode = r.Int();
        f->bitmapId = r.Int();
        for (float& v : f->matrix) v = r.Float();
        r.Skip(12);
        // Searches the items read so far, so a bitmap has to come before the shapes that use it,
        // else bitmapItem stays -1. When several bitmaps share the id, the last one wins.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].type == VITEM_BITMAP && items[i].id == f->bitmapId) f->bitmapItem = int32_t(i);
    }
    return r.ok();
}

bool ReadShape(Reader& r, int version, const std::vector<VectorItem>& items, VectorItem* item) {
    r.Skip(16);
    uint32_t G = r.Word();
    if (!r.Count(G, 12)) return false;
    item->groups.resize(G);
    // Fills and line colours are read before the meshes because ReadMesh checks its style numbers
    // against their sizes. The minimum record sizes passed to Count are the fixed words of each:
    // three for a group, one for a fill or colour, eight for a mesh.
    for (VectorGroup& g : item->groups) {
        uint32_t FS = r.Word(), LS = r.Word(), MS = r.Word();
        if (!r.Count(FS, 4)) return false;
        g.fills.resize(FS);
        for (VectorFill& f : g.fills)
            if (!ReadFill(r, items, &f)) return false;
        if (!r.Count(LS, 4)) return false;
        g.lineColours.resize(LS);
        for (uint32_t& c : g.lineColours) c = ArgbOf(r.Word());
        if (!r.Count(MS, 32)) return false;
        g.meshes.resize(MS);
        for (VectorMesh& m : g.meshes)
            if (!ReadMesh(r, version, g, &m)) return false;
    }
    return r.ok();
}

// Returns false only when the reader has failed. An image that cannot be decoded is no such
// failure: the item keeps texture -1 and the walk goes on behind its blocks.
bool ReadBitmap(Reader& r, const uint8_t* tables, uint32_t tablesSize, VectorItem* item) {
    int32_t kind = r.Int(), width = r.Int(), height = r.Int();
    uint32_t s1 = r.Word(), s2 = r.Word(), s3 = r.Word();
    if (!r.ok()) return false;
    // Summed in 64 bits, since three 32-bit sizes can pass 32 bits and a wrapped total would let
    // the block pointers below run outside the data.
    uint64_t total = uint64_t(s1) + s2 + s3;
    const uint8_t* b1 = r.Bytes(total);
    if (!b1) return false;
    // Blocks are padded to a multiple of 4 bytes: a total of 10 skips 2, a total of 8 skips none.
    r.Skip((4 - total % 4) % 4);
    if (!r.ok()) return false;
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (Vector_DecodeBitmap(kind, width, height, b1, s1, b1 + s1, s2, b1 + s1 + s2, s3, tables, tablesSize, &pixels,
                            &w, &h)) {
        item->texture = GR_Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                                  uint32_t(pixels.size() * 4));
        item->width = w;
        item->height = h;
    }
    return true;
}

// A JPEG whose tables came apart from it: the tables' stream without its end
// marker, then the image without its start marker, is one whole JPEG.
std::vector<uint8_t> JoinJPEG(const uint8_t* tables, uint32_t tablesSize, const uint8_t* image, uint32_t size) {
    // Tables of 100 bytes ending in FF D9 give 98, an image of 500 bytes starting with FF D8 gives
    // 498, and the joined stream has 596. The image keeps its start marker when there are fewer
    // than 2 table bytes to supply one.
    std::vector<uint8_t> out;
    uint32_t t = tablesSize;
    if (t >= 2 && tables[t - 2] == 0xFF && tables[t - 1] == 0xD9) t -= 2;
    uint32_t skip = size >= 2 && image[0] == 0xFF && image[1] == 0xD8 && t >= 2 ? 2 : 0;
    out.insert(out.end(), tables, tables + t);
    out.insert(out.end(), image + skip, image + size);
    return out;
}

// Inflates at most n bytes; false when the data is damaged before n came out
// or it ends early.
bool InflateAlpha(const uint8_t* data, uint32_t size, uint8_t* out, uint64_t n) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = size;
    z.next_out = out;
    z.avail_out = uInt(n);
    int rc = inflate(&z, Z_FINISH);
    // The return code alone does not decide: with Z_FINISH and an output buffer that is exactly
    // full, inflate may report a buffer error although all n bytes came out. What counts is that
    // total_out reached n.
    bool ok = z.total_out == n || rc == Z_STREAM_END;
    ok = ok && z.total_out == n;
    inflateEnd(&z);
    return ok;
}

}  // namespace

// The compressed kinds (0 to 4) set decoded and share the copy and release after the switch; the
// others fill *pixels directly and return from their case. Use *pixels and the sizes only after a
// true result, because some failures come after pixels were written.
bool Vector_DecodeBitmap(int kind, int width, int height, const uint8_t* block1, uint32_t size1,
                         const uint8_t* block2, uint32_t size2, const uint8_t* block3, uint32_t size3,
                         const uint8_t* tables, uint32_t tablesSize, std::vector<uint32_t>* pixels, int* outWidth,
                         int* outHeight) {
    int w = 0, h = 0;
    uint32_t* decoded = nullptr;
    // Remembers how the decoded buffer is released: PNG pixels go back through FreeDecodedPNG,
    // those of the other decoders through MemMgr_Free.
    bool fromPNG = false;
    switch (kind) {
        case 0: {
            if (!tables || tablesSize == 0) return false;
            std::vector<uint8_t> joined = JoinJPEG(tables, tablesSize, block1, size1);
            decoded = DecodeJPEG(joined.data(), joined.size(), &w, &h);
            break;
        }
        case 1:
        case 2: decoded = DecodeJPEG(block1, size1, &w, &h); break;
        case 3:
            FreeDecodedPNG();
            decoded = DecodePNG(block1, size1, &w, &h);
            fromPNG = true;
            break;
        case 4: decoded = DecodeGIF(block1, size1, &w, &h); break;
        case 5:
        case 8: {
            if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
            // Rows of palette indices are padded to a multiple of 4 bytes: a width of 5 has a
            // pitch of 8, so 3 rows need 24 bytes in block1.
            uint64_t pitch = (uint64_t(width) + 3) & ~uint64_t(3);
            if (pitch * uint64_t(height) > size1) return false;
            uint32_t entries = size3 / 4;
            pixels->resize(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    uint32_t index = block1[pitch * uint64_t(y) + uint64_t(x)];
                    // One index past the palette in block3 rejects the whole image, since there is
                    // no colour to give that pixel.
                    if (index >= entries) return false;
                    const uint8_t* c = block3 + 4 * index;
                    (*pixels)[size_t(y) * width + x] = ArgbOf(uint32_t(c[0]) | uint32_t(c[1]) << 8 |
                                                              uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24);
                }
            *outWidth = width;
            *outHeight = height;
            return true;
        }
        case 6:
        case 7:
        case 9: {
            if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
            uint64_t n = uint64_t(width) * uint64_t(height);
            // Checked before the resize, so the pixel array is never larger than the block that
            // fills it. Rows have no padding here.
            if (n * 4 > size1) return false;
            pixels->resize(size_t(n));
            for (uint64_t i = 0; i < n; ++i) {
                const uint8_t* c = block1 + 4 * i;
                (*pixels)[i] =
                    ArgbOf(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24);
            }
            *outWidth = width;
            *outHeight = height;
            return true;
        }
        default: return false;
    }
    if (!decoded || w <= 0 || h <= 0) {
        if (fromPNG) FreeDecodedPNG();
        else MemMgr_Free(decoded);
        return false;
    }
    // The pixels are copied out first so that the decoder's buffer can be released on this one
    // path, before the alpha step that may still return false.
    pixels->assign(decoded, decoded + size_t(w) * size_t(h));
    if (fromPNG) FreeDecodedPNG();
    else MemMgr_Free(decoded);
    if (kind == 2) {
        // The alpha plane, one byte per pixel, inflated.
        std::vector<uint8_t> alpha(pixels->size());
        if (!InflateAlpha(block2, size2, alpha.data(), alpha.size())) return false;
        for (size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = ((*pixels)[i] & 0xFFFFFFu) | uint32_t(alpha[i]) << 24;
    }
    *outWidth = w;
    *outHeight = h;
    return true;
}

// Blends between the two stops around ratio, channel by channel, in steps of 1/256. Below the
// first stop and above the last the end colours hold; with no stops the result is transparent
// black.
uint32_t VectorGradient_ColourAt(const VectorFill& fill, int ratio) {
    if (fill.stops.empty()) return 0;
    ratio = ratio < 0 ? 0 : ratio > 255 ? 255 : ratio;
    if (ratio < fill.stops.front().ratio) return fill.stops.front().colour;
    size_t k = 0;
    while (k < fill.stops.size() && fill.stops[k].ratio < ratio) ++k;
    if (k == fill.stops.size()) return fill.stops.back().colour;
    if (k == 0) return fill.stops[0].colour;
    // The search leaves a.ratio < ratio <= b.ratio, so d runs from 1 to 256, and 256 gives b
    // exactly. For stops at 0 and 255 with a channel of 0 and 255, ratio 128 gives d = 128 and a
    // channel of 127. Of two stops sharing a ratio, the first colours that ratio and the second
    // starts the next blend, which makes a hard edge.
    const VectorStop& a = fill.stops[k - 1];
    const VectorStop& b = fill.stops[k];
    int d = a.ratio == b.ratio ? 0 : ((ratio - a.ratio) * 256) / (b.ratio - a.ratio);
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        int ca = int(a.colour >> s & 0xFF), cb = int(b.colour >> s & 0xFF);
        int c = ((ca * (256 - d)) >> 8) + (d * cb / 256);
        out |= uint32_t(c < 0 ? 0 : c > 255 ? 255 : c) << s;
    }
    return out;
}

bool VectorGradient_Pixels(const VectorFill& fill, std::vector<uint32_t>* pixels, int* width, int* height) {
    if (fill.gradientKind == 0) {
        *width = 256, *height = 1;
        pixels->resize(256);
        for (int i = 0; i < 256; ++i) (*pixels)[size_t(i)] = VectorGradient_ColourAt(fill, i);
        return true;
    }
    if (fill.gradientKind == 1) {
        *width = *height = 64;
        pixels->resize(64 * 64);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                // The centre is pixel (31, 31) and the radius 31 pixels: column 62 on the centre
                // row gives ratio 255. Corners lie further out and exceed 255, which
                // VectorGradient_ColourAt clamps to the last colour.
                float d = std::sqrt(float((j - 31) * (j - 31) + (i - 31) * (i - 31)));
                (*pixels)[size_t(i) * 64 + j] = VectorGradient_ColourAt(fill, int(d / 31.0f * 255.0f));
            }
        return true;
    }
    return false;
}

void VectorGradient_CreateTexture(VectorFill* fill) {
    std::vector<uint32_t> pixels;
    int w, h;
    // A gradient of another kind leaves texture at -1, which Vector_Free takes as nothing to free.
    if (!VectorGradient_Pixels(*fill, &pixels, &w, &h)) return;
    fill->texture = GR_Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                              uint32_t(pixels.size() * 4));
}

bool Vector_DecodeMask(const uint8_t* runs, uint32_t length, uint8_t* out, uint64_t pixels) {
    uint64_t at = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t n = (runs[i] & 0x7Fu) + 1;
        // at never exceeds pixels, so the subtraction cannot wrap. Byte 0x83 writes 4 pixels of
        // value 1. Runs before the one that is too long have already been written when this
        // returns false.
        if (n > pixels - at) return false;
        memset(out + at, runs[i] >> 7, n);
        at += n;
    }
    return true;
}

// Accepts null for either argument. Textures are released before the items are deleted, because
// the items hold the only record of their numbers and have no destructor that frees them.
void Vector_Free(VectorItems* items, VectorTimeline* timeline) {
    if (items) {
        for (VectorItem& item : items->items) {
            if (item.texture >= 0) GR_Texture_Free(item.texture);
            for (VectorGroup& g : item.groups)
                for (VectorFill& f : g.fills)
                    if (f.texture >= 0) GR_Texture_Free(f.texture);
        }
        delete items;
    }
    delete timeline;
}

// On success the caller owns items and timeline and must release them with Vector_Free; the masks
// are still pointers into data. On failure everything made so far, textures included, is freed
// here and *out holds nothing.
bool Vector_Read(const uint8_t* data, size_t size, VectorData* out) {
    *out = VectorData();
    if (!data) return false;
    Reader r(data, size);
    uint32_t H = r.Word();
    // The low 31 bits are the length of the shared JPEG tables. The top bit says that a version
    // word follows; without it the version is 4.
    uint32_t L = H & 0x7FFFFFFFu;
    int version = 4;
    if (H & 0x80000000u) version = r.Int();
    const uint8_t* tables = r.Bytes(L);
    r.Skip((4 - L % 4) % 4);
    uint32_t N = r.Word();
    if (!r.Count(N, 8)) return false;
    VectorItems* items = new VectorItems;
    VectorTimeline* timeline = new VectorTimeline;
    items->items.reserve(N);
    // The results of ReadShape and ReadBitmap are not tested, since a false from either means the
    // reader has failed, and that ends this loop and is caught at the end. An item of another type
    // takes just its type and id, and stays VITEM_EMPTY.
    for (uint32_t i = 0; i < N && r.ok(); ++i) {
        items->items.emplace_back();
        VectorItem& item = items->items.back();
        int32_t type = r.Int();
        item.id = r.Int();
        if (type == VITEM_SHAPE) {
            item.type = VITEM_SHAPE;
            ReadShape(r, version, items->items, &item);
            if (r.TakeRefused()) {
                g_TraceConsole->Output("Vector sprite: shape %u refused (an index past its table)\n", i);
                // Clearing the groups would lose the texture numbers, so the gradients' textures
                // are freed first. The emptied item keeps its place in the list, so the item
                // indices held by objects and fills still fit.
                for (VectorGroup& g : item.groups)
                    for (VectorFill& f : g.fills)
                        if (f.texture >= 0) GR_Texture_Free(f.texture);
                item.groups.clear();
                item.type = VITEM_EMPTY;
            }
        } else if (type == VITEM_BITMAP) {
            item.type = VITEM_BITMAP;
            ReadBitmap(r, tables, L, &item);
        }
    }
    timeline->kept = r.Word();
    uint32_t F = r.Word();
    // Bounds are turned into pixels here, 600 twips becoming 30, while mesh points and object
    // matrices stay in twips.
    timeline->left = r.Float() * VECTOR_TWIPS;
    timeline->right = r.Float() * VECTOR_TWIPS;
    timeline->top = r.Float() * VECTOR_TWIPS;
    timeline->bottom = r.Float() * VECTOR_TWIPS;
    uint32_t MC = r.Word();
    timeline->maskWidth = r.Int();
    timeline->maskHeight = r.Int();
    // When Count refuses, here or for the objects or masks below, the reader is failed, so the
    // later steps do nothing and the check after them discards it all.
    if (r.Count(F, 20)) {
        timeline->frames.resize(F);
        for (VectorFrame& f : timeline->frames) {
            uint32_t OC = r.Word();
            f.left = r.Float() * VECTOR_TWIPS;
            f.right = r.Float() * VECTOR_TWIPS;
            f.top = r.Float() * VECTOR_TWIPS;
            f.bottom = r.Float() * VECTOR_TWIPS;
            if (!r.Count(OC, 100)) break;
            f.objects.resize(OC);
            for (VectorObject& o : f.objects) {
                // An object is 25 words, 100 bytes. Words 12 to 15 and 22 to 24 are read only to
                // reach the next object.
                uint32_t w[25];
                for (uint32_t& x : w) x = r.Word();
                o.draw = w[0] != 0;
                o.item = int32_t(w[1]);
                // An object whose item is not in the list is not drawn.
                if (o.item < 0 || uint32_t(o.item) >= N) o.draw = false, o.item = -1;
                o.depth = int32_t(w[2]);
                o.clipDepth = int32_t(w[3]);
                for (int k = 0; k < 4; ++k) o.multiply[k] = int32_t(w[4 + k]), o.add[k] = int32_t(w[8 + k]);
                float m[6];
                memcpy(m, w + 16, sizeof m);
                o.matrix = D3DMatrixIdentity();
                // The file holds two rows of three, and they become columns for row vectors: x' =
                // x * m[0] + y * m[1] + m[2] and y' = x * m[3] + y * m[4] + m[5].
                o.matrix.m[0][0] = m[0], o.matrix.m[1][0] = m[1], o.matrix.m[3][0] = m[2];
                o.matrix.m[0][1] = m[3], o.matrix.m[1][1] = m[4], o.matrix.m[3][1] = m[5];
            }
        }
    }
    if (r.Count(MC, 4)) {
        for (uint32_t i = 0; i < MC && r.ok(); ++i) {
            uint32_t n = r.Word();
            const uint8_t* runs = r.Bytes(n);
            r.Skip((4 - n % 4) % 4);
            if (!r.ok()) break;
            out->masks.push_back(runs);
            out->maskLengths.push_back(n);
        }
    }
    if (!r.ok()) {
        Vector_Free(items, timeline);
        out->masks.clear();
        out->maskLengths.clear();
        return false;
    }
    timeline->maskCount = int32_t(MC);
    out->items = items;
    out->timeline = timeline;
    return true;
}

// ---------------------------------------------------------------------------
// The sprite's side

namespace {

constexpr uint64_t kMaxVectorMaskPixels = 64u << 20;   // one mask
constexpr uint64_t kMaxVectorMaskBytes = 256u << 20;   // all of them

// Drops the fraction towards zero, so -7.9 gives -7. NaN, infinities and values too large for an
// int32_t give 0, because converting those directly is undefined in C++.
int32_t TruncToInt(float f) { return std::isfinite(f) && std::fabs(f) < 2147483520.0f ? int32_t(f) : 0; }

// How a refusal names the sprite: by its name, else the file its data came
// from, else its place in the sprite table.
std::string VectorSpriteName(const char* name, const char* file, int32_t index) {
    if (name && name[0]) return name;
    if (file && file[0]) return std::string("from \"") + file + "\"";
    return "number " + std::to_string(index);
}

}  // namespace

// Drops the old vector data before reading, so after a false result the sprite has none. A sprite
// from the game data keeps its own bounding box mode, preload and precise settings, and takes the
// box and origin from here only when it is precise.
bool CSprite::LoadVector(const uint8_t* data, size_t size, int xorig, int yorig, const char* file) {
    FreeVectorData();
    VectorData d;
    if (!Vector_Read(data, size, &d)) {
        g_TraceConsole->Output("Vector sprite %s: the data does not hold together\n",
                               VectorSpriteName(name, file, index).c_str());
        return false;
    }
    // Ownership passes to the sprite here; FreeVectorData releases it.
    vectorItems = d.items;
    vectorItemCount = int32_t(d.items->items.size());
    vectorTimeline = d.timeline;
    const VectorTimeline& t = *d.timeline;
    if (t.maskCount > 0) {
        width = t.maskWidth;
        height = t.maskHeight;
        if (!fromGameData) precise = true;
        // Size and precise have to be set before this call, as LoadVectorMasks measures the masks
        // by them and makes none for a sprite that is not precise.
        LoadVectorMasks(d.masks.data(), d.maskLengths.data(), int(d.masks.size()), file);
    } else {
        width = TruncToInt(t.right);
        height = TruncToInt(t.bottom);
        if (!fromGameData) precise = false;
        FreeMasks();
    }
    if (!fromGameData) {
        bboxMode = BBOX_AUTOMATIC;
        preload = true;
    }
    if (!fromGameData || precise) {
        bboxLeft = TruncToInt(t.left);
        bboxRight = TruncToInt(t.right);
        bboxTop = TruncToInt(t.top);
        bboxBottom = TruncToInt(t.bottom);
        xOrigin = xorig;
        yOrigin = yorig;
    }
    frameCount = int32_t(t.frames.size());
    transparent = true;
    // The cull radius is the distance from the origin to the furthest corner of the bounding box,
    // so box and origin must be final by now. A box of 0 to 30 by 0 to 40 with its origin at 0, 0
    // gives 50.
    float m = 0.0f;
    const float xs[2] = {float(bboxLeft) - float(xOrigin), float(bboxRight) - float(xOrigin)};
    const float ys[2] = {float(bboxTop) - float(yOrigin), float(bboxBottom) - float(yOrigin)};
    for (float dx : xs)
        for (float dy : ys) m = std::fmax(m, std::sqrt(dx * dx + dy * dy));
    cullRadius = TruncToInt(m);
    return true;
}

// Looks in the save area first, then in the program folder. The sprite is cleared only once the
// bytes are in hand, so a missing file leaves it as it was; data that fails to read leaves it
// cleared.
bool CSprite::LoadVectorFile(const char* file, int xorig, int yorig) {
    if (!file) return false;
    int size = 0;
    void* bytes = LoadSave_SaveFileExists(file) ? LoadSave_ReadSaveFile(file, &size)
                                                : LoadSave_ReadProgramFile(file, &size);
    if (!bytes) return false;
    Clear();
    const bool ok = LoadVector(static_cast<const uint8_t*>(bytes), size_t(size > 0 ? size : 0), xorig, yorig, file);
    // Freed only after LoadVector has returned, because the mask pointers it works from lead into
    // these bytes.
    MemMgr_Free(bytes);
    if (ok) kind = SPRITE_VECTOR;
    return ok;
}

void CSprite::LoadVectorMasks(const uint8_t* const* runs, const uint32_t* lengths, int count, const char* file) {
    FreeMasks();
    if (!precise || count <= 0 || width <= 0 || height <= 0) return;
    // Both sides are widened first, since a large width times height overflows an int. The limit
    // on one mask is tested before the total, which keeps the product with count within 64 bits.
    uint64_t pixels = uint64_t(width) * uint64_t(height);
    // Runs cover at most 128 pixels a byte: masks that their runs cannot fill
    // are damaged, and are not made.
    bool fits = pixels <= kMaxVectorMaskPixels && pixels * uint64_t(count) <= kMaxVectorMaskBytes;
    // A 100 x 100 mask has 10000 pixels and needs at least 79 bytes of runs, since 78 reach only
    // 9984. One mask too short refuses the whole set before anything is allocated.
    for (int i = 0; i < count && fits; ++i) fits = pixels <= uint64_t(lengths[i]) * 128;
    if (!fits) {
        g_TraceConsole->Output("Vector sprite %s: masks refused\n", VectorSpriteName(name, file, index).c_str());
        return;
    }
    AllocMasks(count);
    for (int i = 0; i < count; ++i) {
        // A mask whose runs pass its end is refused: no pixel of it is solid.
        if (!Vector_DecodeMask(runs[i], lengths[i], masks[i].data, pixels)) memset(masks[i].data, 0, size_t(pixels));
    }
    masksPresent = true;
}

// Resets the pointers as well, so calling it again, or on a sprite without vector data, frees
// nothing twice.
void CSprite::FreeVectorData() {
    Vector_Free(static_cast<VectorItems*>(vectorItems), static_cast<VectorTimeline*>(vectorTimeline));
    vectorItems = nullptr;
    vectorTimeline = nullptr;
    vectorItemCount = 0;
}
