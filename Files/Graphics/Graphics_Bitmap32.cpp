/*
 * Reads, builds and edits images held in CPU memory. A TBitmap keeps one block laid out like a BMP
 * file without its signature, and its size, format, row size and pixel pointer have to agree with
 * that block, so the setters drop it on a change and Lock lays out a new one. BitmapLoader keeps
 * such a block as a master and passes copies to TBitmap through SetData. CBitmap32 takes rows from
 * a bitmap through Lock, converts them to packed 32-bit pixels and then edits its own array. Each
 * object owns its managed block and frees it.
 */
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Support/Support_Stream.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// Offsets inside a block (the file image without "BM").
constexpr int kPixelOffsetField = 8;
// Each offset is two less than the position in a BMP file: the information header is at byte 14
// there and at 12 here.
constexpr int kInfoHeader = 12;
constexpr int kWidthField = 16, kHeightField = 20, kPlanesField = 24, kBitsField = 26, kCompressionField = 28,
              kColoursUsedField = 44;

// Put together byte by byte, so the value is little-endian on any machine and p needs no
// alignment.
uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Write32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
void Write16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// Codes outside 1 to 7 count as 32 bits, the same fallback TBitmap_FormatFromBits uses for unknown
// depths.
int BitsOfFormat(int format) {
    static const int bits[8] = {32, 1, 4, 8, 16, 16, 24, 32};  // 15-bit pixels take 16 bits
    return format >= 1 && format <= 7 ? bits[format] : 32;
}

// Rows are whole 32-bit words, as BMP files store them.
int64_t RowBytes(int64_t width, int format) { return (width * BitsOfFormat(format) + 31) / 32 * 4; }

// The header of a block made in memory: pixels right behind it.
void WriteHeader(uint8_t* block, int64_t total, int width, int height, int bits) {
    // The size field counts the whole file, including the two signature bytes the block leaves
    // out.
    Write32(block, uint32_t(total + 2));
    // Counted from the start of the block, so 52 where a file would say 54; SetData adds this
    // value straight to the block's address.
    Write32(block + kPixelOffsetField, BITMAP_HEADER_BYTES);
    Write32(block + kInfoHeader, 40);
    Write32(block + kWidthField, uint32_t(width));
    Write32(block + kHeightField, uint32_t(height));
    Write16(block + kPlanesField, 1);
    Write16(block + kBitsField, uint16_t(bits));
}

// The 64-bit parameters keep the product of two int sizes from wrapping before it is compared.
bool SizeFits(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width * height <= BITMAP32_MAX_PIXELS;
}

// Takes the channels in the order BMP bytes have them: 0x10, 0x20, 0x30 gives 0xFF302010.
uint32_t Opaque(uint8_t b, uint8_t g, uint8_t r) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace

// A depth not listed becomes 32-bit, so a caller that must refuse odd depths has to check them
// first, as LoadBMP does.
int TBitmap_FormatFromBits(int bits) {
    switch (bits) {
        case 1: return BITMAP_1BIT;
        case 4: return BITMAP_4BIT;
        case 8: return BITMAP_8BIT;
        case 15: return BITMAP_15BIT;
        case 16: return BITMAP_16BIT;
        case 24: return BITMAP_24BIT;
    }
    return BITMAP_32BIT;
}

// ---- TBitmap ----------------------------------------------------------------------

TBitmap::TBitmap() = default;

// m_pixels points into m_block and is not freed on its own.
TBitmap::~TBitmap() { MemMgr_Free(m_block); }

TBitmap* TBitmap_New() { return new TBitmap(); }

// A negative width counts as 0. A row too long for an int gives 0, which happens only for widths
// above BITMAP32_MAX_PIXELS; Lock refuses those at any height of 1 or more.
void TBitmap::ComputeRowSize() {
    int64_t bytes = RowBytes(m_width > 0 ? m_width : 0, m_format);
    m_rowSize = bytes > INT32_MAX ? 0 : int(bytes);
}

// A block laid out for other sizes would be read past its end: a change of
// size or format drops the image.
void TBitmap::SetWidth(int width) {
    // FreeImage counts a change too, so a new width on a bitmap with an image raises m_changes by
    // two. Setting the same width keeps the image but still counts one.
    if (width != m_width && m_block) FreeImage();
    m_width = width;
    ComputeRowSize();
    ++m_changes;
}

void TBitmap::SetHeight(int height) {
    if (height != m_height && m_block) FreeImage();
    m_height = height;
    ComputeRowSize();
    ++m_changes;
}

// Format, width and height may be set in any order before Lock, since each setter recomputes the
// row size and no block is laid out until then.
void TBitmap::SetPixelFormat(int format) {
    if (format != m_format && m_block) FreeImage();
    m_format = format;
    ComputeRowSize();
    ++m_changes;
}

// Returns the first pixel whatever row is asked for; only rowPointer depends on row, and it
// becomes null for a row outside the image. When the sizes are refused, the result is null and the
// out arguments are left untouched.
uint8_t* TBitmap::Lock(int row, uint8_t** rowPointer, int* rowSize) {
    if (!m_block) {
        // A width or height of 0 is accepted and gives a block with a header and no pixels.
        if (m_width < 0 || m_height < 0) return nullptr;
        int64_t rows = int64_t(m_rowSize) * m_height;
        if (int64_t(m_width) * m_height > BITMAP32_MAX_PIXELS || rows > int64_t(BITMAP32_MAX_PIXELS) * 4)
            return nullptr;
        // The image size includes the header, as it also does in the blocks LoadBMP and SetData
        // take over.
        m_imageSize = rows + BITMAP_HEADER_BYTES;
        m_block = static_cast<uint8_t*>(MemMgr_Alloc(size_t(m_imageSize)));
        WriteHeader(m_block, m_imageSize, m_width, m_height, BitsOfFormat(m_format));
        m_pixels = m_block + BITMAP_HEADER_BYTES;
    }
    if (rowSize) *rowSize = m_rowSize;
    if (rowPointer) *rowPointer = row >= 0 && row < m_height ? m_pixels + int64_t(row) * m_rowSize : nullptr;
    return m_pixels;
}

// Size and format stay, so the next Lock makes a blank image of the same shape.
void TBitmap::FreeImage() {
    MemMgr_Free(m_block);
    m_block = m_pixels = nullptr;
    m_imageSize = 0;
    ++m_changes;
}

// Makes a deep copy. A null argument or another kind of IBitmap only drops the image here and
// keeps the old size and format. The self check comes first because FreeImage would otherwise
// release the block to be copied.
void TBitmap::Assign(IBitmap* other) {
    TBitmap* source = dynamic_cast<TBitmap*>(other);
    if (source == this) return;
    FreeImage();
    if (!source) return;
    m_width = source->m_width;
    m_height = source->m_height;
    m_format = source->m_format;
    m_rowSize = source->m_rowSize;
    m_imageSize = source->m_imageSize;
    if (source->m_block) {
        size_t size = MemoryManager::BlockSize(source->m_block);
        m_block = static_cast<uint8_t*>(MemMgr_AllocRaw(size));
        memcpy(m_block, source->m_block, size);
        // Carries over the distance from the block's start, since a loaded file may have its
        // pixels further in than 52 bytes.
        m_pixels = m_block + (source->m_pixels - source->m_block);
    }
}

// Takes ownership of the block, which must come from the managed allocator because it is later
// freed there. It must hold 32-bit pixels and a filled header whose pixel offset counts from the
// block's start.
void TBitmap::SetData(uint8_t* block, int size) {
    // The old block goes before the new one is read, so the block passed in must not be the one
    // already held.
    MemMgr_Free(m_block);
    m_block = block;
    m_imageSize = size;
    m_pixels = block + Read32(block + kPixelOffsetField);
    m_width = int32_t(Read32(block + kWidthField));
    m_height = int32_t(Read32(block + kHeightField));
    m_format = BITMAP_32BIT;
    m_rowSize = 4 * m_width;
    ++m_changes;
}

// A null stream drops the image but keeps the size, whereas bytes that fail to load leave a 0 x 0
// bitmap.
void TBitmap::LoadFromStream(CStream* stream) {
    if (!stream) {
        FreeImage();
        return;
    }
    LoadFromMemory(stream->GetMemory(), stream->GetSize());
}

void TBitmap::LoadFromMemory(const uint8_t* bytes, int64_t count) {
    FreeImage();
    // Reset before any check, so each early return here or in LoadBMP leaves an empty 32-bit
    // bitmap.
    m_width = m_height = m_rowSize = 0;
    m_format = BITMAP_32BIT;
    if (!bytes || count < 2 || Read16(bytes) != 0x4D42) return;
    LoadBMP(bytes, count);
}

// Everything the header claims is checked against the bytes before anything is
// taken: a file that fails any check leaves the bitmap empty.
void TBitmap::LoadBMP(const uint8_t* bytes, int64_t count) {
    // Skipping the signature makes the block offsets above valid for the file's bytes.
    const uint8_t* file = bytes + 2;
    int64_t size = count - 2;
    if (size < BITMAP_HEADER_BYTES) return;
    uint32_t headerSize = Read32(file + kInfoHeader);
    int32_t width = int32_t(Read32(file + kWidthField));
    int32_t height = int32_t(Read32(file + kHeightField));  // negative: stored top-down, not read
    int bits = Read16(file + kBitsField);
    uint32_t compression = Read32(file + kCompressionField);
    // The file counts this offset from its signature: a stored 54 becomes 52.
    int64_t pixelStart = int64_t(Read32(file + kPixelOffsetField)) - 2;
    // Headers longer than 40 bytes pass, as the palette position is worked out from the stated
    // length. The 64-bit sum keeps a huge length from wrapping to a small one.
    if (headerSize < 40 || kInfoHeader + int64_t(headerSize) > size) return;
    // SizeFits also turns away zero and negative sizes, so the row arithmetic below works on
    // positive numbers only.
    if (compression != 0 || !SizeFits(width, height)) return;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
    int format = TBitmap_FormatFromBits(bits);
    // Five 24-bit pixels are 15 bytes and round up to a row of 16.
    int64_t rowSize = RowBytes(width, format);
    int64_t paletteStart = kInfoHeader + int64_t(headerSize);
    // The pixels must start behind the header and the last full row, padding included, must end
    // within the file.
    if (pixelStart < paletteStart || pixelStart + rowSize * height > size) return;
    int64_t paletteCount = 0;
    if (format == BITMAP_8BIT) {
        uint32_t used = Read32(file + kColoursUsedField);
        // A count of 0 stands for the full 256 entries.
        paletteCount = used == 0 ? 256 : used;
        // With a 40-byte header, 256 entries end at 12 + 40 + 1024 = 1076, so the pixels may start
        // there at the earliest.
        if (paletteCount > 256 || paletteStart + paletteCount * 4 > pixelStart) return;
        // Every index is checked here, so the expansion below can look up the palette without a
        // test. Padding bytes are not examined.
        for (int64_t y = 0; y < height; ++y) {
            const uint8_t* row = file + pixelStart + y * rowSize;
            for (int32_t x = 0; x < width; ++x)
                if (row[x] >= paletteCount) return;
        }
    }

    // No check can fail from here on, so the members are filled in together.
    m_imageSize = size;
    m_block = static_cast<uint8_t*>(MemMgr_Alloc(size_t(size)));
    memcpy(m_block, file, size_t(size));
    m_pixels = m_block + pixelStart;
    m_width = width;
    m_height = height;
    m_format = format;
    m_rowSize = int(rowSize);
    ++m_changes;
    // Bottom row first in the file; top row first here.
    for (int64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(m_pixels + top * rowSize, m_pixels + (top + 1) * rowSize, m_pixels + bottom * rowSize);
    // The other formats keep the depth of the file; only 8-bit images are turned into 32-bit ones.
    if (format != BITMAP_8BIT) return;

    int64_t expanded = BITMAP_HEADER_BYTES + int64_t(width) * height * 4;
    uint8_t* block = static_cast<uint8_t*>(MemMgr_Alloc(size_t(expanded)));
    // Width and height carry over with the old header; depth and pixel offset no longer fit and
    // are rewritten.
    memcpy(block, m_block, BITMAP_HEADER_BYTES);
    Write16(block + kBitsField, 32);
    Write32(block + kPixelOffsetField, BITMAP_HEADER_BYTES);
    // Points into the old block, as do the rows read below, so that block can be freed only after
    // the loop.
    const uint8_t* palette = m_block + paletteStart;
    uint32_t* out = reinterpret_cast<uint32_t*>(block + BITMAP_HEADER_BYTES);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = m_pixels + y * rowSize;
        for (int32_t x = 0; x < width; ++x) {
            // Entries are four bytes each, blue, green, red and one that is ignored; index 3
            // starts at byte 12.
            const uint8_t* entry = palette + row[x] * 4;
            *out++ = Opaque(entry[0], entry[1], entry[2]);
        }
    }
    MemMgr_Free(m_block);
    m_block = block;
    m_pixels = block + BITMAP_HEADER_BYTES;
    m_format = BITMAP_32BIT;
    m_rowSize = 4 * width;
    m_imageSize = expanded;
}

// ---- BitmapLoader -----------------------------------------------------------------

BitmapLoader::~BitmapLoader() { MemMgr_Free(m_block); }

// Copies the pixels, so the caller's array may go away afterwards. The caller owns the loader.
BitmapLoader* BitmapLoader_Create(const uint32_t* pixels, int width, int height) {
    if (!pixels || !SizeFits(width, height)) return nullptr;
    BitmapLoader* loader = new BitmapLoader();
    int64_t total = BITMAP_HEADER_BYTES + int64_t(width) * height * 4;
    loader->m_block = static_cast<uint8_t*>(MemMgr_Alloc(size_t(total)));
    WriteHeader(loader->m_block, total, width, height, 32);
    memcpy(loader->m_block + BITMAP_HEADER_BYTES, pixels, size_t(total - BITMAP_HEADER_BYTES));
    return loader;
}

// Each call makes a separate copy, so changes to one bitmap reach neither the loader nor other
// bitmaps. With m_frames at 1, only frame 0 exists.
TBitmap* BitmapLoader::CreateBitmap(int frame) {
    if (frame < 0 || frame >= m_frames || !m_block) return nullptr;
    size_t size = MemoryManager::BlockSize(m_block);
    uint8_t* copy = static_cast<uint8_t*>(MemMgr_AllocRaw(size));
    memcpy(copy, m_block, size);
    TBitmap* bitmap = TBitmap_New();
    // The bitmap owns the copy from here and frees it.
    bitmap->SetData(copy, int(size));
    return bitmap;
}

// ---- CBitmap32 --------------------------------------------------------------------

bool CBitmap32::Allocate(int width, int height) {
    // Comes before the size check, so a refused size leaves the bitmap empty and invalid, not
    // holding its old pixels.
    Free();
    if (!SizeFits(width, height)) return false;
    m_width = width;
    m_height = height;
    // The largest allowed count times 4 is 0x7FFFFFFC, which still fits.
    m_byteSize = int32_t(int64_t(width) * height * 4);
    m_pixels = static_cast<uint32_t*>(MemMgr_Alloc(size_t(m_byteSize)));
    m_valid = 1;
    return true;
}

void CBitmap32::Free() {
    MemMgr_Free(m_pixels);
    m_pixels = nullptr;
    m_valid = 0;
    m_width = m_height = m_byteSize = 0;
}

CBitmap32::~CBitmap32() { MemMgr_Free(m_pixels); }

// Engine colours have blue in the high byte and are reordered here: 0x00102030 is stored as
// 0xFF302010. Sizes below 1 are raised to 1, so only an oversized bitmap ends up invalid.
CBitmap32::CBitmap32(int width, int height, uint32_t colour) {
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    uint32_t pixel = Opaque(uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour));
    std::fill(m_pixels, m_pixels + int64_t(m_width) * m_height, pixel);
}

CBitmap32::CBitmap32(const uint32_t* pixels, int width, int height) {
    if (!pixels || !Allocate(width, height)) return;
    memcpy(m_pixels, pixels, size_t(m_byteSize));
}

CBitmap32::CBitmap32(const CBitmap32& other) { Assign(other); }

CBitmap32::CBitmap32(const CBitmap32& source, int x, int y, int width, int height) {
    // The sums are 64-bit so that a large x or y cannot wrap past the test. In a source 10 wide, x
    // = 6 allows a width of 4 but not 5.
    if (!source.m_valid || x < 0 || y < 0 || width < 1 || height < 1 || int64_t(x) + width > source.m_width ||
        int64_t(y) + height > source.m_height || !Allocate(width, height))
        return;
    for (int row = 0; row < height; ++row)
        memcpy(m_pixels + int64_t(row) * width, source.m_pixels + int64_t(y + row) * source.m_width + x,
               size_t(width) * 4);
}

// Each early return leaves the object as the constructor started it, empty and invalid. Called
// only from constructors, before any pixels exist.
void CBitmap32::FromBitmap(IBitmap* bitmap, bool keepAlpha) {
    if (!bitmap) return;
    int format = bitmap->GetPixelFormat();
    if (keepAlpha ? format != BITMAP_32BIT : format != BITMAP_24BIT && format != BITMAP_32BIT) return;
    int width = bitmap->GetWidth(), height = bitmap->GetHeight();
    if (!SizeFits(width, height)) return;
    int rowSize = 0;
    uint8_t* pixels = bitmap->Lock(0, nullptr, &rowSize);
    // The row size comes from the bitmap, so it is checked against what the format needs before
    // rows are read. Allocate stands last and runs only for a usable source.
    if (!pixels || int64_t(rowSize) < RowBytes(width, format) || !Allocate(width, height)) return;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + int64_t(y) * rowSize;
        uint32_t* dst = m_pixels + int64_t(y) * width;
        if (keepAlpha) {
            memcpy(dst, src, size_t(width) * 4);
        } else {
            // A fourth byte is skipped, not read. Since src restarts at each row, padding is
            // passed over: at 24 bits and width 5 it stops at byte 15 and the next row starts at
            // 16.
            int step = format == BITMAP_24BIT ? 3 : 4;
            for (int x = 0; x < width; ++x, src += step) dst[x] = Opaque(src[0], src[1], src[2]);
        }
    }
    bitmap->Unlock(nullptr);
}

// Smoothing happens only together with background removal, and after it, because it works outward
// from pixels whose alpha is already 0. On an invalid bitmap both steps return at once.
void CBitmap32::ApplyFlags(bool removeBackground, bool smooth) {
    if (!removeBackground) return;
    RemoveBackground();
    if (smooth) SmoothEdges();
}

CBitmap32::CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth) {
    FromBitmap(bitmap, false);
    ApplyFlags(removeBackground, smooth);
}

CBitmap32::CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    FromBitmap(bitmap, keepAlpha);
    ApplyFlags(removeBackground, smooth);
}

// Draws the pattern into a temporary 24-bit TBitmap and lets FromBitmap convert it. If the size is
// too large, the object stays invalid.
CBitmap32::CBitmap32(int width, int height, uint32_t colour1, uint32_t colour2, int kind) {
    width = std::max(width, 1), height = std::max(height, 1);
    if (!SizeFits(width, height)) return;
    TBitmap work;
    work.SetPixelFormat(BITMAP_24BIT);
    work.SetWidth(width);
    work.SetHeight(height);
    int rowSize = 0;
    uint8_t* pixels = work.Lock(0, nullptr, &rowSize);
    if (!pixels) return;
    auto put = [&](int x, int y, float t) {
        // t = 0 gives colour 1 and t = 1 colour 2. The bytes go in as blue, green, red, the order
        // FromBitmap reads.
        uint32_t c = MergeColour(colour1, colour2, t);
        uint8_t* p = pixels + int64_t(y) * rowSize + int64_t(x) * 3;
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    };
    // A half side of 0 (a 1-pixel side) has nowhere to go from colour 1.
    auto ratio = [](int distance, int half) { return half > 0 ? float(distance) / float(half) : 0.0f; };
    int halfMin = std::min(width, height) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            switch (kind) {
                // Divides by the full width, so colour 2 itself is not reached: width 4 gives 0,
                // 0.25, 0.5 and 0.75.
                case GRADIENT_HORIZONTAL: put(x, y, float(x) / float(width)); break;
                case GRADIENT_VERTICAL: put(x, y, float(y) / float(height)); break;
                case GRADIENT_RECTANGLE:
                    // Uses the distance to the nearest side. A 5 x 5 image has a half side of 2
                    // and reaches 1 at its centre; an 8 x 8 one stops at 3/4.
                    put(x, y, ratio(std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y)), halfMin));
                    break;
                // Width 5 gives 0, 0.5, 1, 0.5, 0.
                case GRADIENT_DOUBLE_HORIZONTAL: put(x, y, ratio(std::min(x, width - 1 - x), width / 2)); break;
                case GRADIENT_DOUBLE_VERTICAL: put(x, y, ratio(std::min(y, height - 1 - y), height / 2)); break;
                default: put(x, y, 0.0f); break;  // the ellipse starts from colour 1
            }
        }
    if (kind == GRADIENT_ELLIPSE) {
        float cx = float(width) / 2.0f, cy = float(height) / 2.0f;
        // Each ellipse is one pixel smaller on every side and overwrites the inside of the one
        // before, so the order must be from large to small. Corners outside the first keep colour
        // 1. As i stays below halfMin, both radii are at least 1 and the divisions are defined.
        for (int i = 0; i < halfMin; ++i) {
            float rx = float(width - 2 * i) / 2.0f, ry = float(height - 2 * i) / 2.0f;
            float t = float(i) / float(halfMin);
            for (int y = i; y <= height - 1 - i; ++y)
                for (int x = i; x <= width - 1 - i; ++x) {
                    float dx = float(x) - cx, dy = float(y) - cy;
                    if (dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1.0f) put(x, y, t);
                }
        }
    }
    FromBitmap(&work, false);
}

// An invalid source empties this bitmap too. The self check keeps Free from destroying the pixels
// to be copied.
void CBitmap32::Assign(const CBitmap32& other) {
    if (&other == this) return;
    Free();
    if (!other.m_valid || !Allocate(other.m_width, other.m_height)) return;
    memcpy(m_pixels, other.m_pixels, size_t(m_byteSize));
}

// Picks one source pixel for each new one, rounding down and without blending: 4 columns to 2 take
// columns 0 and 2, while 2 to 4 take 0, 0, 1, 1. A size that does not fit leaves the image as it
// was.
void CBitmap32::Resize(int width, int height) {
    if (!m_valid || (width == m_width && height == m_height) || !SizeFits(width, height)) return;
    int64_t bytes = int64_t(width) * height * 4;
    uint32_t* out = static_cast<uint32_t*>(MemMgr_Alloc(size_t(bytes)));
    for (int y = 0; y < height; ++y) {
        int64_t sy = int64_t(y) * m_height / height;
        for (int x = 0; x < width; ++x) {
            int64_t sx = int64_t(x) * m_width / width;
            if (sx < m_width && sy < m_height) out[int64_t(y) * width + x] = m_pixels[sy * m_width + sx];
        }
    }
    // The old pixels are the source of the loop above and go only once it is done.
    MemMgr_Free(m_pixels);
    m_pixels = out;
    m_width = width;
    m_height = height;
    m_byteSize = int32_t(bytes);
}

// The caller owns the record. Right and bottom are inclusive, so the width is right - left + 1;
// any alpha above 0 counts as opaque.
BitmapBounds* CBitmap32::GetOpaqueBounds() const {
    BitmapBounds* b = static_cast<BitmapBounds*>(MemMgr_Alloc(sizeof(BitmapBounds)));
    if (!m_valid || !m_pixels) return b;
    *b = {m_width - 1, m_height - 1, 0, 0};
    for (int y = 0; y < m_height; ++y) {
        const uint32_t* row = m_pixels + int64_t(y) * m_width;
        for (int x = 0; x < m_width; ++x) {
            if ((row[x] >> 24) == 0) continue;
            // The start values are the opposite corners, so the first hit sets all four: in a 4 x
            // 4 image a lone pixel at (1, 2) gives {1, 2, 1, 2}.
            b->left = std::min(b->left, x);
            b->right = std::max(b->right, x);
            b->top = std::min(b->top, y);
            b->bottom = std::max(b->bottom, y);
        }
    }
    return b;
}

// Uses the brightness of the other image as a mask on the area both share, measured from the top
// left; pixels beyond it keep their alpha.
void CBitmap32::SetAlphaFrom(const CBitmap32& other) {
    if (!m_valid || !other.m_valid) return;
    int w = std::min(m_width, other.m_width), h = std::min(m_height, other.m_height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = m_pixels[int64_t(y) * m_width + x];
            uint32_t o = other.m_pixels[int64_t(y) * other.m_width + x];
            uint32_t grey = (((o >> 16) & 0xFF) + ((o >> 8) & 0xFF) + (o & 0xFF)) / 3;
            // The mask can only lower alpha: grey 96 turns 255 into 96 but leaves 40 alone.
            uint32_t alpha = std::min(p >> 24, grey);
            p = (p & 0xFFFFFFu) | alpha << 24;
        }
}

// Takes the bottom left pixel's colour as background and clears the alpha of every pixel with that
// colour, also inside the picture. Alpha plays no part in the comparison.
void CBitmap32::RemoveBackground() {
    if (!m_valid || !m_pixels) return;
    uint32_t background = m_pixels[int64_t(m_height - 1) * m_width] & 0xFFFFFFu;
    int64_t n = int64_t(m_width) * m_height;
    for (int64_t i = 0; i < n; ++i)
        if ((m_pixels[i] & 0xFFFFFFu) == background) m_pixels[i] &= 0xFFFFFFu;
    CBitmap32_FixTransparentColours(this);
}

// Gives transparent pixels next to visible ones the neighbour's colour while their alpha stays 0,
// so averaging across the edge does not mix in the old background colour.
void CBitmap32_FixTransparentColours(CBitmap32* bitmap) {
    if (!bitmap || !bitmap->m_valid) return;
    int w = bitmap->m_width, h = bitmap->m_height;
    uint32_t* px = bitmap->m_pixels;
    auto opaque = [&](int x, int y, uint32_t* out) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        uint32_t p = px[int64_t(y) * w + x];
        // Pixels filled by the loop still have alpha 0 and are refused here, so colours spread by
        // one pixel only and the scan order does not matter.
        if ((p >> 24) == 0) return false;
        *out = p & 0xFFFFFFu;
        return true;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = px[int64_t(y) * w + x];
            if ((p >> 24) != 0) continue;
            uint32_t c;
            // The first match wins, in the order left, right, above, below; with none, the pixel
            // keeps its colour.
            if (opaque(x - 1, y, &c) || opaque(x + 1, y, &c) || opaque(x, y - 1, &c) || opaque(x, y + 1, &c)) p = c;
        }
}

// Every transparent pixel takes 0x20 of alpha from each neighbour in its 3 x 3 square. A pixel of
// alpha 255 along a straight edge touches three of them and ends at 159. Positions outside the
// image do not count as transparent.
void CBitmap32::SmoothEdges() {
    if (!m_valid) return;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x) {
            if ((m_pixels[int64_t(y) * m_width + x] >> 24) != 0) continue;
            for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, m_height - 1); ++ny)
                for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, m_width - 1); ++nx) {
                    uint32_t& p = m_pixels[int64_t(ny) * m_width + nx];
                    // The test keeps the subtraction from borrowing below 0, so only the alpha
                    // byte changes: 255 stops at 31 after seven steps. An alpha that lands on
                    // exactly 0 counts as transparent if the scan reaches that pixel later.
                    if ((p >> 24) >= 0x20) p -= 0x20000000u;
                }
        }
}

// The caller owns the result. Red comes first in its bytes, whereas FromBitmap reads blue first.
TBitmap* CBitmap32::ToTBitmap() const {
    if (!m_valid) return nullptr;
    TBitmap* bitmap = TBitmap_New();
    bitmap->SetPixelFormat(BITMAP_32BIT);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    uint8_t* out = bitmap->Lock(0, nullptr, nullptr);
    if (!out) return bitmap;
    int64_t n = int64_t(m_width) * m_height;
    // One running pointer is enough because 32-bit rows have no padding.
    for (int64_t i = 0; i < n; ++i, out += 4) {
        uint32_t p = m_pixels[i];
        out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p), out[3] = uint8_t(p >> 24);
    }
    return bitmap;
}

// Works on each byte alone, so the channel order is irrelevant as long as both colours share it;
// the top byte comes out 0. Channels 100 and 200 with amount 0.25 give 125.
uint32_t MergeColour(uint32_t colour1, uint32_t colour2, float amount) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        double a = double((colour1 >> s) & 0xFF), b = double((colour2 >> s) & 0xFF);
        int32_t v = Convert_RoundToInt32(a * (1.0 - double(amount)) + b * double(amount));
        // An amount outside 0 to 1 can leave the byte range: 100 and 200 with amount 2 give 300,
        // stored as 255.
        out |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << s;
    }
    return out;
}
