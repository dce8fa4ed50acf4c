/*
 * Turns PNG, JPEG, BMP and DDS files held in memory into 32-bit ARGB pixels, and converts between
 * such pixels and DXT1 to DXT5 blocks. D3DX_DecodeImage picks a decoder from the leading bytes and
 * sets the per-thread side limit, which the decoders check before taking pixel memory. A decoder
 * that succeeds hands out a malloc block, to be given back through D3DX_FreeImage; one that fails
 * frees what it took and leaves the output in its reset state. Compressed DDS levels are copied
 * through still packed, with blockFormat set, and D3DX_LevelOffset and D3DX_DecodeBlocks can then
 * find and unpack a single level.
 */
#include "System/D3DX/D3DXImage.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>


namespace {

// These readers build little-endian values byte by byte, so the pointer needs no alignment. They
// check no bounds: the caller must know that the bytes exist.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift; shifting a promoted int left by 24 could run
// into the sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

// The largest side the decode in progress accepts (the file format's limit or
// the device's largest texture, whichever is smaller).
thread_local uint32_t g_maxSide = D3DXImage_MaxSide;

// Takes 64-bit sides so that callers can test a value before narrowing it. Zero is refused too,
// which lets later code compute height - 1 freely.
bool SizeAcceptable(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= g_maxSide && h <= g_maxSide; }

// Pixel blocks come from the plain heap, whose failure is an answer rather than
// the end of the run; D3DX_FreeImage gives them back.
uint32_t* AllocPixels(uint32_t w, uint32_t h) { return static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4)); }
// malloc(0) may return null, which callers would read as out of memory, so at least one byte is
// requested.
uint8_t* AllocBytes(size_t n) { return static_cast<uint8_t*>(std::malloc(n ? n : 1)); }

// Hands a finished single-level image to the caller, ownership of pixels included. The format
// argument records how the file stored its pixels; the data itself is 32-bit ARGB whatever it
// says, so a BMP reported as P8 still holds w * h * 4 bytes.
void SetPlain(D3DXDecodedImage* out, uint32_t w, uint32_t h, uint32_t format, uint32_t fileFormat, uint32_t* pixels) {
    out->width = w;
    out->height = h;
    out->format = format;
    out->fileFormat = fileFormat;
    out->levels = 1;
    out->blockFormat = 0;
    out->data = reinterpret_cast<uint8_t*>(pixels);
    out->dataSize = size_t(w) * h * 4;
}

// One colour channel described by a bit mask, widened (or narrowed) to 8 bits.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    // Kept in 64 bits because Expand multiplies a field value by 255, which would overflow 32 bits
    // for a wide mask.
    uint64_t max = 0;  // largest value of the field; 0 for an absent channel

    // Finds the lowest set bit and the field's largest value: mask 0xF800 gives shift 11 and max
    // 31. A zero mask must return early, or the search for a set bit would never end.
    explicit MaskChannel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    // Scales the field to 0..255 with rounding, or returns absent when the format lacks the
    // channel. With max 31, a field of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
    uint32_t Expand(uint32_t pixel, uint32_t absent) const {
        if (!max) return absent;
        uint64_t v = (pixel & mask) >> shift;
        if (v > max) v = max;  // holes in an odd mask
        return uint32_t((v * 255 + max / 2) / max);
    }
};

// Turns a raw pixel of up to 32 bits into ARGB. Missing colours become 0 and missing alpha becomes
// 255, so a format without alpha comes out opaque. With luminance set, the r mask describes the
// grey value, which is copied to all three colours.
struct MaskFormat {
    MaskChannel r, g, b, a;
    bool luminance = false;
    uint32_t ToARGB(uint32_t pixel) const {
        uint32_t red = r.Expand(pixel, 0);
        uint32_t green = luminance ? red : g.Expand(pixel, 0);
        uint32_t blue = luminance ? red : b.Expand(pixel, 0);
        return a.Expand(pixel, 255) << 24 | red << 16 | green << 8 | blue;
    }
};

// ---------------------------------------------------------------------------
// PNG

struct PngSource {
    // Borrowed from the caller for the length of the decode; pos never passes size, which keeps
    // the subtraction in PngRead from wrapping.
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// What must be freed when libpng jumps out of the middle of a decode.
struct PngBlocks {
    // Both start as null, so the cleanup can free them however far the decode got.
    uint32_t* pixels = nullptr;
    png_bytep* rows = nullptr;
};

// libpng's read callback: it delivers exactly n bytes or raises an error, since libpng does not
// expect a short read.
void PngRead(png_structp png, png_bytep out, size_t n) {
    PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated");
    memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// libpng requires that an error handler does not return. The jump lands in the setjmp branch of
// DecodePNG, which does all the freeing.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// The most memory one chunk (and a compressed chunk once inflated) may take: a
// picture's palette, transparency and metadata fit easily, while a few hundred
// bytes declaring a 2 GB chunk are refused instead of believed.
constexpr png_alloc_size_t kPngChunkMax = 4u << 20;
// Ancillary chunks kept in the info structure at most (text, suggested palettes).
constexpr png_uint_32 kPngChunkCacheMax = 128;
// Ancillary chunks the decode never reads: skipped as they come, without memory
// or inflating. Pixels need only IHDR, PLTE, tRNS and IDAT.
const png_byte kPngIgnoredChunks[] = "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                     "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
// Each name takes five bytes, four letters and a zero, and the literal's own terminator serves the
// last one: 19 names make 95 bytes.
constexpr int kPngIgnoredCount = sizeof kPngIgnoredChunks / 5;

// What every PNG read shares: the size limit of the decode in progress and the
// bounds above.
void PngLimitMemory(png_structp png) {
    // Must be called before png_read_info, so that the limits already hold while the header and
    // the chunks ahead of the pixels are read.
    png_set_user_limits(png, g_maxSide, g_maxSide);
    png_set_chunk_malloc_max(png, kPngChunkMax);
    png_set_chunk_cache_max(png, kPngChunkCacheMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);  // chunks libpng does not know
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngIgnoredChunks, kPngIgnoredCount);
}

// Reads the header, checks it against the limits, sets up conversions that bring every PNG colour
// type to four bytes a pixel, then reads all rows. After the setjmp below, each failure goes
// through png_error, so that one branch cleans up.
bool DecodePNG(const uint8_t* bytes, size_t count, D3DXDecodedImage* out) {
    if (count < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource src{bytes, count, 0};
    PngBlocks blocks;
    // The cleanup branch reaches the blocks through this pointer, since the two allocations are
    // made after setjmp has saved its state.
    PngBlocks* volatile held = &blocks;
    // Reached a second time, with a nonzero result, from any libpng error below. It has to be set
    // before the first call that can fail, or the jump would have no valid target.
    if (setjmp(png_jmpbuf(png))) {
        std::free(held->pixels);
        std::free(held->rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, PngRead);
    PngLimitMemory(png);
    png_read_info(png, info);

    uint32_t w = png_get_image_width(png, info);
    uint32_t h = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    if (!SizeAcceptable(w, h)) png_error(png, "size");
    // Deflate packs at most 1032 bytes into one: a file too short for the rows
    // its header declares is refused before any pixel memory is taken.
    uint64_t rawBytes = uint64_t(h) * (uint64_t(png_get_rowbytes(png, info)) + 1);
    if (rawBytes > uint64_t(count) * 1032 + 1032) png_error(png, "data");
    // Taken from the file's header before the transformations below are applied; it decides
    // between real alpha and filler, and later the reported format.
    bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);

    if (depth == 16) png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Without alpha in the file, a 0xFF byte after each RGB triple brings the pixel to four bytes
    // and makes it opaque.
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Puts blue first in memory, so that the four bytes read as a 0xAARRGGBB word on a
    // little-endian machine.
    png_set_bgr(png);
    png_set_interlace_handling(png);
    // Applies the requested conversions to the info structure, so the row size tested next is that
    // of the converted rows. Rows of any other size than w * 4 would not match the buffer
    // allocated below.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "layout");

    blocks.pixels = AllocPixels(w, h);
    blocks.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!blocks.pixels || !blocks.rows) png_error(png, "memory");
    // The row pointers step through one contiguous block. png_read_image needs all rows at hand
    // because an interlaced file visits them in several passes.
    for (uint32_t y = 0; y < h; ++y) blocks.rows[y] = reinterpret_cast<png_bytep>(blocks.pixels + size_t(y) * w);
    png_read_image(png, blocks.rows);
    png_read_end(png, nullptr);  // a file cut short after its pixels is still refused

    // From here on nothing can jump, so the row table is freed directly and the pixel block passes
    // to the caller.
    std::free(blocks.rows);
    png_destroy_read_struct(&png, &info, nullptr);
    SetPlain(out, w, h, alpha ? D3DXFormat::A8R8G8B8 : D3DXFormat::X8R8G8B8, D3DXIFF_PNG, blocks.pixels);
    return true;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegError {
    // Must stay the first member: libjpeg knows only this part, and JpegErrorExit casts its
    // address back to the whole structure to find the jump buffer.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg expects error_exit not to return. The decoder also calls this directly for its own
// refusals, so both kinds share one cleanup branch.
void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// Warnings mean damaged data (bad codes, early markers): refuse the image rather
// than hand back a partly made-up one. Stray bytes between markers are harmless.
void JpegMessage(j_common_ptr cinfo, int level) {
    // libjpeg passes a negative level for warnings and zero or more for trace messages, which are
    // ignored here.
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) JpegErrorExit(cinfo);
}

void JpegSourceInit(j_decompress_ptr) {}
void JpegSourceTerm(j_decompress_ptr) {}

// The whole file is the one buffer; asking for more means it ended early.
boolean JpegSourceFill(j_decompress_ptr cinfo) {
    // ERREXIT ends in JpegErrorExit and does not come back; the return below only satisfies the
    // signature.
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}

void JpegSourceSkip(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // A skip up to or past the end empties the buffer rather than moving the pointer outside it.
    // The next request for data then reaches JpegSourceFill and fails as a truncated file.
    if (size_t(n) >= src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
    } else {
        src->next_input_byte += n;
        src->bytes_in_buffer -= size_t(n);
    }
}

struct JpegBlocks {
    uint32_t* pixels = nullptr;
    uint8_t* line = nullptr;
};

// Multiplies two values on the 0..255 scale with rounding: 255 leaves the other unchanged, and 128
// by 128 gives (16384 + 127) / 255 = 64.
uint8_t Mul255(uint32_t a, uint32_t b) { return uint8_t((a * b + 127) / 255); }

// Reads the header, refuses sizes the file is too short to hold, then decodes one scanline at a
// time and widens it to opaque ARGB. Any libjpeg error or damaged-data warning jumps back to the
// setjmp branch.
bool DecodeJPEG(const uint8_t* bytes, size_t count, D3DXDecodedImage* out) {
    if (count < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_source_mgr src;
    JpegBlocks blocks;
    JpegBlocks* volatile held = &blocks;
    // The error manager has to be in place before the decompressor is created, because creation
    // itself can report an error.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegMessage;
    if (setjmp(err.jump)) {
        std::free(held->pixels);
        std::free(held->line);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    src.next_input_byte = bytes;
    src.bytes_in_buffer = count;
    src.init_source = JpegSourceInit;
    src.fill_input_buffer = JpegSourceFill;
    src.skip_input_data = JpegSourceSkip;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = JpegSourceTerm;
    cinfo.src = &src;

    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    if (!SizeAcceptable(cinfo.image_width, cinfo.image_height)) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    // A sequential file spends at least two bits on every 8 x 8 block of its
    // first component; one too short for its declared size is refused early.
    if (!cinfo.progressive_mode) {
        // Sides round up to whole blocks. For 1024 x 1024 that is 128 * 128 = 16384 blocks, and at
        // two bits each the file needs at least 4096 bytes.
        uint64_t blocks8 = (uint64_t(cinfo.image_width) + 7) / 8 * ((uint64_t(cinfo.image_height) + 7) / 8);
        if (blocks8 / 4 > count) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    } else {
        // A progressive file is held whole as coefficients before any scan is
        // read (two bytes a sample). Its first scan codes the DC value of every
        // block of the components it covers, at least one bit each, so a file
        // shorter than that for the smallest component cannot be whole.
        uint64_t fewest = UINT64_MAX;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const uint64_t n = uint64_t(comp.width_in_blocks) * comp.height_in_blocks;
            if (n < fewest) fewest = n;
        }
        // One bit a block means eight blocks to the byte.
        if (fewest / 8 > count) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    bool adobe = cinfo.saw_Adobe_marker;
    // Asks libjpeg for one of three layouts, so the pixel loop has to handle 1, 3 or 4 bytes a
    // pixel. YCCK is turned into CMYK by the library; the step to RGB is done below. The choice
    // must precede jpeg_start_decompress, which fixes the output size and component count.
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: cinfo.out_color_space = JCS_CMYK; break;
        default: cinfo.out_color_space = JCS_RGB; break;
    }
    jpeg_start_decompress(&cinfo);
    uint32_t w = cinfo.output_width, h = cinfo.output_height;
    int comps = cinfo.output_components;
    if (!SizeAcceptable(w, h) || (comps != 1 && comps != 3 && comps != 4))
        JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    blocks.pixels = AllocPixels(w, h);
    blocks.line = AllocBytes(size_t(w) * comps);
    if (!blocks.pixels || !blocks.line) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.output_scanline < h) {
        // Read before jpeg_read_scanlines, which advances output_scanline.
        uint32_t y = cinfo.output_scanline;
        JSAMPROW row = blocks.line;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
        uint32_t* dst = blocks.pixels + size_t(y) * w;
        const uint8_t* s = blocks.line;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t r, g, b;
            if (comps == 1) {
                r = g = b = s[0];
            } else if (comps == 3) {
                r = s[0], g = s[1], b = s[2];
            } else {
                // Adobe writers store CMYK inverted; others store it plainly.
                uint32_t c = s[0], m = s[1], ye = s[2], k = s[3];
                if (!adobe) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                r = Mul255(c, k), g = Mul255(m, k), b = Mul255(ye, k);
            }
            dst[x] = 0xFF000000u | r << 16 | g << 8 | b;
            s += comps;
        }
    }
    // Runs while the buffers still belong to this function, because finishing can still raise an
    // error, and the cleanup branch then frees them.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(blocks.line);
    SetPlain(out, w, h, D3DXFormat::X8R8G8B8, D3DXIFF_JPG, blocks.pixels);
    return true;
}

// ---------------------------------------------------------------------------
// BMP

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Run-length coded rows (bottom-up). Pixels the codes skip stay transparent
// black. The data must reach its end-of-bitmap code or fill every row.
bool DecodeRLE(const uint8_t* p, size_t n, bool four, uint32_t w, uint32_t h, const uint32_t* palette,
               uint32_t paletteCount, uint32_t* pixels) {
    // Gives the skipped pixels their value, as the codes below write only the pixels they name.
    memset(pixels, 0, size_t(w) * h * 4);
    auto put = [&](uint32_t x, uint32_t y, uint32_t index) {
        // Drops anything outside the picture, so runs and jumps past the right edge need no checks
        // of their own. Row 0 of the data is the bottom line, hence h - 1 - y. An index beyond the
        // palette becomes opaque black.
        if (x < w && y < h) pixels[size_t(h - 1 - y) * w + x] = index < paletteCount ? palette[index] : 0xFF000000u;
    };
    uint32_t x = 0, y = 0;
    size_t i = 0;
    while (y < h) {
        // i never exceeds n, because each advance is checked first; the subtraction therefore
        // cannot wrap.
        if (n - i < 2) return false;
        uint32_t a = p[i], b = p[i + 1];
        i += 2;
        // A nonzero first byte repeats the second that many times. With four bits a pixel the two
        // halves alternate, high half first: 05 12 writes 1, 2, 1, 2, 1.
        if (a) {
            for (uint32_t k = 0; k < a; ++k, ++x) put(x, y, four ? ((k & 1) ? (b & 15) : (b >> 4)) : b);
        } else if (b == 0) {
            // End of line. A run does not wrap to the next row by itself; only this code and the
            // jump below move y.
            x = 0, ++y;
        } else if (b == 1) {
            return true;
        } else if (b == 2) {
            if (n - i < 2) return false;
            // Moves right and up by two unsigned bytes without painting. A jump that takes y to h
            // or beyond ends the loop as a finished picture.
            x += p[i], y += p[i + 1];
            i += 2;
        } else {
            // A literal run of b pixels, b being 3 or more. Its bytes are padded to an even count:
            // five 4-bit pixels take 3 bytes and occupy 4.
            size_t bytes = four ? (b + 1) / 2 : b;
            size_t padded = (bytes + 1) & ~size_t(1);
            if (n - i < padded) return false;
            for (uint32_t k = 0; k < b; ++k, ++x) {
                uint32_t v = four ? ((k & 1) ? (p[i + k / 2] & 15) : (p[i + k / 2] >> 4)) : p[i + k];
                put(x, y, v);
            }
            i += padded;
        }
    }
    return true;
}

// Handles the 12-byte core header and several longer ones. Header fields, masks and palette are
// each checked against the file length before they are read; the pixels then go through DecodeRLE
// or the row loop.
bool DecodeBMP(const uint8_t* p, size_t n, D3DXDecodedImage* out) {
    // 26 bytes are the 14-byte file header plus the smallest info header, enough for all fixed
    // reads of the core branch.
    if (n < 26 || p[0] != 'B' || p[1] != 'M') return false;
    uint32_t offBits = U32(p + 10);
    uint32_t hs = U32(p + 14);
    bool core = hs == 12;
    if (!core && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124) return false;
    if (14 + uint64_t(hs) > n) return false;
    // Held in 64 bits so that negating the most negative 32-bit height does not overflow.
    int64_t w, h;
    uint32_t planes, bpp, comp = BI_RGB, clrUsed = 0;
    if (core) {
        w = U16(p + 18), h = U16(p + 20), planes = U16(p + 22), bpp = U16(p + 24);
    } else {
        w = I32(p + 18), h = I32(p + 22), planes = U16(p + 26), bpp = U16(p + 28);
        comp = U32(p + 30), clrUsed = U32(p + 46);
    }
    // A negative height marks rows stored from the top down; otherwise the first stored row is the
    // bottom one.
    bool topDown = h < 0;
    if (topDown) h = -h;
    if (planes != 1 || !SizeAcceptable(uint64_t(w < 0 ? 0 : w), uint64_t(h))) return false;
    uint32_t width = uint32_t(w), height = uint32_t(h);

    size_t tableAt = 14 + hs;  // masks after a 40-byte header, then the palette
    MaskFormat masks;
    bool alphaMask = false;
    switch (comp) {
        case BI_RGB:
            if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
            // Sixteen-bit pixels without masks of their own are read as 5-5-5, with the top bit
            // ignored.
            if (bpp == 16) masks.r = MaskChannel(0x7C00), masks.g = MaskChannel(0x3E0), masks.b = MaskChannel(0x1F);
            if (bpp == 32) masks.r = MaskChannel(0xFF0000), masks.g = MaskChannel(0xFF00), masks.b = MaskChannel(0xFF);
            break;
        case BI_RLE8:
            if (bpp != 8 || topDown) return false;
            break;
        case BI_RLE4:
            if (bpp != 4 || topDown) return false;
            break;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS: {
            if (bpp != 16 && bpp != 32) return false;
            size_t maskCount = comp == BI_ALPHABITFIELDS ? 4 : 3;
            // In headers longer than 40 bytes the masks lie inside the header, at this same
            // offset. After a 40-byte header they follow it, and the palette start moves behind
            // them.
            size_t at = 14 + 40;
            if (hs == 40) {
                at = tableAt;
                tableAt += maskCount * 4;
            } else if (hs >= 56) {
                maskCount = 4;  // the larger headers always carry an alpha mask
            }
            // A 52-byte header has room for three masks only, so a claim of four is refused.
            if (hs < 56 && hs != 40 && comp == BI_ALPHABITFIELDS) return false;
            if (at + maskCount * 4 > n) return false;
            masks.r = MaskChannel(U32(p + at));
            masks.g = MaskChannel(U32(p + at + 4));
            masks.b = MaskChannel(U32(p + at + 8));
            if (maskCount == 4) masks.a = MaskChannel(U32(p + at + 12));
            alphaMask = masks.a.max != 0;
            break;
        }
        default: return false;
    }

    uint32_t palette[256];
    uint32_t paletteCount = 0;
    if (bpp <= 8) {
        uint32_t most = 1u << bpp;
        // A count of zero means a full palette, as does the core header, which has no such field
        // and leaves clrUsed at zero.
        paletteCount = clrUsed && clrUsed < most ? clrUsed : most;
        size_t entry = core ? 3 : 4;
        if (clrUsed > most && !core) return false;
        if (tableAt + paletteCount * entry > n) return false;
        for (uint32_t i = 0; i < paletteCount; ++i) {
            const uint8_t* e = p + tableAt + i * entry;
            // Entries are stored blue, green, red. A fourth byte, where present, is ignored and
            // the colour made opaque.
            palette[i] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
        }
    }
    if (offBits >= n) return false;

    if (comp == BI_RLE8 || comp == BI_RLE4) {
        uint32_t* pixels = AllocPixels(width, height);
        if (!pixels) return false;
        if (!DecodeRLE(p + offBits, n - offBits, comp == BI_RLE4, width, height, palette, paletteCount, pixels)) {
            std::free(pixels);
            return false;
        }
        SetPlain(out, width, height, D3DXFormat::P8, D3DXIFF_BMP, pixels);
        return true;
    }

    // Rows are padded to four bytes: five 24-bit pixels take 120 bits, which gives a stride of 16
    // bytes, while lastRow is 15.
    uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
    uint64_t lastRow = (uint64_t(width) * bpp + 7) / 8;  // the final row may lack its padding
    if (offBits + stride * (height - 1) + lastRow > n) return false;
    uint32_t* pixels = AllocPixels(width, height);
    if (!pixels) return false;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* s = p + offBits + stride * row;
        // Output is top-down in either case, so bottom-up files are flipped here.
        uint32_t* d = pixels + size_t(topDown ? row : height - 1 - row) * width;
        switch (bpp) {
            case 1:
            case 4:
            case 8:
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t bit = x * bpp;
                    // Pixels are packed from the high bits down. With 4 bits a pixel, x = 2 starts
                    // at bit 8 and takes the high half of byte 1, and x = 3 takes the low half.
                    uint32_t index = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                    d[x] = index < paletteCount ? palette[index] : 0xFF000000u;
                }
                break;
            case 16:
                for (uint32_t x = 0; x < width; ++x) d[x] = masks.ToARGB(U16(s + 2 * x));
                break;
            case 24:
                for (uint32_t x = 0; x < width; ++x, s += 3)
                    d[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
                break;
            case 32:
                for (uint32_t x = 0; x < width; ++x) d[x] = masks.ToARGB(U32(s + 4 * x));
                break;
        }
    }
    // Only names the layout the file used; the pixels are already ARGB by now.
    uint32_t format;
    if (bpp <= 8) {
        format = D3DXFormat::P8;
    } else if (bpp == 24) {
        format = D3DXFormat::R8G8B8;
    } else if (bpp == 16 && masks.r.mask == 0xF800 && masks.g.mask == 0x7E0 && masks.b.mask == 0x1F && !alphaMask) {
        format = D3DXFormat::R5G6B5;
    } else if (bpp == 16 && masks.r.mask == 0x7C00 && masks.g.mask == 0x3E0 && masks.b.mask == 0x1F) {
        format = masks.a.mask == 0x8000 ? D3DXFormat::A1R5G5B5 : D3DXFormat::X1R5G5B5;
    } else {
        format = alphaMask ? D3DXFormat::A8R8G8B8 : D3DXFormat::X8R8G8B8;
    }
    SetPlain(out, width, height, format, D3DXIFF_BMP, pixels);
    return true;
}

// ---------------------------------------------------------------------------
// DDS

constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                   DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;

uint32_t MaxLevels(uint32_t w, uint32_t h) {
    uint32_t levels = 1;
    // Counts halvings of the longer side down to 1: 256 x 64 has 9 levels.
    for (uint32_t side = w > h ? w : h; side > 1; side >>= 1) ++levels;
    return levels;
}

// Next mip side, never below 1, so a long thin picture goes on shrinking in one direction only.
uint32_t Half(uint32_t v) { return v > 1 ? v >> 1 : 1; }

// Matches the file's masks against known layouts to get the reported format. The pixels are
// converted by the masks themselves, so an unlisted layout still decodes and is merely reported as
// one of the two 32-bit formats.
uint32_t MaskedFormat(uint32_t bits, const MaskFormat& m, bool alpha) {
    auto is = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return m.r.mask == r && m.g.mask == g && m.b.mask == b && (alpha ? m.a.mask : 0) == a;
    };
    if (m.luminance) return alpha ? D3DXFormat::A8L8 : D3DXFormat::L8;
    if (bits == 32 && is(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return D3DXFormat::A8R8G8B8;
    if (bits == 32 && is(0xFF0000, 0xFF00, 0xFF, 0)) return D3DXFormat::X8R8G8B8;
    if (bits == 32 && is(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return D3DXFormat::A8B8G8R8;
    if (bits == 32 && is(0xFF, 0xFF00, 0xFF0000, 0)) return D3DXFormat::X8B8G8R8;
    if (bits == 24 && is(0xFF0000, 0xFF00, 0xFF, 0)) return D3DXFormat::R8G8B8;
    if (bits == 16 && is(0xF800, 0x7E0, 0x1F, 0)) return D3DXFormat::R5G6B5;
    if (bits == 16 && is(0x7C00, 0x3E0, 0x1F, 0)) return D3DXFormat::X1R5G5B5;
    if (bits == 16 && is(0x7C00, 0x3E0, 0x1F, 0x8000)) return D3DXFormat::A1R5G5B5;
    if (bits == 16 && is(0xF00, 0xF0, 0xF, 0xF000)) return D3DXFormat::A4R4G4B4;
    return alpha ? D3DXFormat::A8R8G8B8 : D3DXFormat::X8R8G8B8;
}

// Takes flat 2D surfaces with their mip chain. Block-compressed files are copied as they are;
// others are widened to ARGB words. Both branches store the levels one after another, largest
// first, as D3DX_LevelOffset expects.
bool DecodeDDS(const uint8_t* p, size_t n, D3DXDecodedImage* out) {
    // 128 is the 4-byte signature plus the 124-byte header, so the fixed offsets read below all
    // lie inside the file.
    if (n < 128 || memcmp(p, "DDS ", 4) != 0 || U32(p + 4) != 124 || U32(p + 76) != 32) return false;
    uint32_t flags = U32(p + 8);
    uint32_t h = U32(p + 12), w = U32(p + 16);
    uint32_t mipCount = U32(p + 28);
    uint32_t pfFlags = U32(p + 80), fourCC = U32(p + 84), bits = U32(p + 88);
    uint32_t caps2 = U32(p + 112);
    if (!SizeAcceptable(w, h) || (caps2 & (DDSCAPS2_CUBEMAP | DDSCAPS2_VOLUME))) return false;
    // A count without its flag, or a flag with a zero count, means just the top level.
    uint32_t levels = (flags & DDSD_MIPMAPCOUNT) && mipCount ? mipCount : 1;
    if (levels > MaxLevels(w, h)) return false;
    const uint8_t* body = p + 128;
    size_t avail = n - 128;

    if (pfFlags & DDPF_FOURCC) {
        if (fourCC != D3DXFormat::DXT1 && fourCC != D3DXFormat::DXT2 && fourCC != D3DXFormat::DXT3 &&
            fourCC != D3DXFormat::DXT4 && fourCC != D3DXFormat::DXT5)
            return false;
        size_t total = 0;
        for (uint32_t l = 0, lw = w, lh = h; l < levels; ++l, lw = Half(lw), lh = Half(lh))
            total += D3DX_BlockLevelSize(fourCC, lw, lh);
        if (total > avail) return false;
        uint8_t* data = AllocBytes(total);
        if (!data) return false;
        memcpy(data, body, total);
        out->width = w, out->height = h;
        out->format = fourCC;
        out->fileFormat = D3DXIFF_DDS;
        out->levels = levels;
        // A nonzero blockFormat tells users of the image that data holds packed blocks and not
        // pixels.
        out->blockFormat = fourCC;
        out->data = data;
        out->dataSize = total;
        return true;
    }

    MaskFormat m;
    bool alpha = (pfFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) != 0;
    if (pfFlags & DDPF_RGB) {
        m.r = MaskChannel(U32(p + 92)), m.g = MaskChannel(U32(p + 96)), m.b = MaskChannel(U32(p + 100));
    } else if (pfFlags & DDPF_LUMINANCE) {
        m.r = MaskChannel(U32(p + 92));
        m.luminance = true;
    } else if (!(pfFlags & DDPF_ALPHA)) {
        return false;
    }
    // Read only when the flags announce alpha; otherwise the channel stays absent and ToARGB makes
    // the pixels opaque.
    if (alpha) m.a = MaskChannel(U32(p + 104));
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    uint32_t bytesPer = bits / 8;
    size_t total = 0;
    // Rows count as tightly packed, without padding, in the size here and in the conversion loop.
    for (uint32_t l = 0, lw = w, lh = h; l < levels; ++l, lw = Half(lw), lh = Half(lh))
        total += size_t(lw) * lh * bytesPer;
    if (total > avail) return false;

    size_t words = 0;
    for (uint32_t l = 0, lw = w, lh = h; l < levels; ++l, lw = Half(lw), lh = Half(lh)) words += size_t(lw) * lh;
    uint32_t* pixels = static_cast<uint32_t*>(std::malloc(words * 4));
    if (!pixels) return false;
    const uint8_t* s = body;
    // One pass covers all levels, since neither the file nor the output has gaps between rows or
    // levels.
    for (size_t i = 0; i < words; ++i, s += bytesPer) {
        uint32_t v = bytesPer == 1 ? s[0] : bytesPer == 2 ? U16(s) : bytesPer == 3 ? (U16(s) | uint32_t(s[2]) << 16) : U32(s);
        uint32_t c = m.ToARGB(v);
        if (!m.r.max && !m.luminance) c &= 0xFF000000u;  // an alpha-only surface is black
        pixels[i] = c;
    }
    out->width = w, out->height = h;
    out->format = (pfFlags & (DDPF_RGB | DDPF_LUMINANCE)) ? MaskedFormat(bits, m, alpha) : 28 /* A8 */;
    out->fileFormat = D3DXIFF_DDS;
    out->levels = levels;
    out->blockFormat = 0;
    out->data = reinterpret_cast<uint8_t*>(pixels);
    out->dataSize = words * 4;
    return true;
}

// ---------------------------------------------------------------------------
// DXT blocks

uint32_t Expand565(uint32_t c) {
    uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    // Repeats the top bits of each field in its empty low bits, so the full range is reached: a
    // 5-bit 31 becomes 255, and 16 becomes 128 | 4 = 132.
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Weighted mean of the three colour bytes, rounded down; wa and wb must add up to div. The
// result's alpha byte is zero, so callers that need alpha add it. Channels 255 and 0 with weights
// 2, 1 over 3 give 170.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t div) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t ca = (a >> shift) & 255, cb = (b >> shift) & 255;
        out |= ((ca * wa + cb * wb) / div) << shift;
    }
    return out;
}

// The colour half shared by every DXT kind; alone (DXT1) the three-colour mode
// with a transparent fourth entry applies.
void DecodeColours(const uint8_t* block, bool allowTransparent, uint32_t out[16]) {
    uint32_t c0 = U16(block), c1 = U16(block + 2);
    uint32_t colour[4];
    colour[0] = Expand565(c0) | 0xFF000000u;
    colour[1] = Expand565(c1) | 0xFF000000u;
    // In DXT1 the order of the two stored colours selects the mode: a larger first colour means
    // four opaque colours. Other kinds keep alpha separately and use four colours whatever the
    // order.
    if (c0 > c1 || !allowTransparent) {
        colour[2] = Mix(colour[0], colour[1], 2, 1, 3) | 0xFF000000u;
        colour[3] = Mix(colour[0], colour[1], 1, 2, 3) | 0xFF000000u;
    } else {
        colour[2] = Mix(colour[0], colour[1], 1, 1, 2) | 0xFF000000u;
        colour[3] = 0;
    }
    uint32_t indices = U32(block + 4);
    // Two bits a pixel, starting with the lowest bits for the top left pixel and going row by row.
    for (int i = 0; i < 16; ++i) out[i] = colour[(indices >> (2 * i)) & 3];
}

uint32_t Unpremultiply(uint32_t c) {
    uint32_t a = c >> 24;
    // Alpha 0 would divide by zero, and alpha 255 changes nothing.
    if (a == 0 || a == 255) return c;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t v = (((c >> shift) & 255) * 255 + a / 2) / a;
        // Colour above alpha, which lossy blocks can produce, would pass 255 and spill into the
        // next channel, so it is capped. With alpha 128, a stored 64 becomes (16320 + 64) / 128 =
        // 128.
        out |= (v > 255 ? 255 : v) << shift;
    }
    return out;
}

uint32_t Premultiply(uint32_t c) {
    uint32_t a = c >> 24;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) out |= uint32_t(Mul255((c >> shift) & 255, a)) << shift;
    return out;
}

// Rounds to the nearest field value instead of cutting bits off: 132 gives (4092 + 127) / 255 =
// 16, which Expand565 turns back into 132.
uint32_t Pack565(uint32_t c) {
    uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    return ((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255);
}

// Squared distance over the three colours; alpha takes no part, so callers deal with transparent
// pixels themselves.
uint32_t Distance(uint32_t a, uint32_t b) {
    uint32_t d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int v = int((a >> shift) & 255) - int((b >> shift) & 255);
        d += uint32_t(v * v);
    }
    return d;
}

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

// End points: the two pixels of the block farthest apart.
void EncodeColours(const uint32_t px[16], bool dxt1, uint8_t* block) {
    bool transparent = false;
    int first = -1;
    uint32_t lo = 0, hi = 0, best = 0;
    for (int i = 0; i < 16; ++i) {
        if (dxt1 && (px[i] >> 24) < 128) {
            transparent = true;
            continue;
        }
        // Seeds both ends with the first opaque pixel, so a block of one colour, where no distance
        // beats zero, still gets that colour.
        if (first < 0) first = i, lo = hi = px[i];
        for (int j = i + 1; j < 16; ++j) {
            if (dxt1 && (px[j] >> 24) < 128) continue;
            uint32_t d = Distance(px[i], px[j]);
            if (d > best) best = d, hi = px[i], lo = px[j];
        }
    }
    uint32_t c0 = Pack565(hi), c1 = Pack565(lo);
    // The order of the end points carries the mode that DecodeColours reads: c0 <= c1 for three
    // colours plus transparent, c0 > c1 for four.
    if (transparent) {
        if (c0 > c1) std::swap(c0, c1);
    } else if (c0 < c1) {
        std::swap(c0, c1);
    }
    uint32_t colour[4];
    colour[0] = Expand565(c0), colour[1] = Expand565(c1);
    int usable = 4;
    if (transparent) {
        colour[2] = Mix(colour[0], colour[1], 1, 1, 2);
        usable = 3;
    } else {
        colour[2] = Mix(colour[0], colour[1], 2, 1, 3);
        colour[3] = Mix(colour[0], colour[1], 1, 2, 3);
    }
    uint32_t indices = 0;
    // Equal end points without transparency leave all indices at 0. The decoder may take that
    // block for the three-colour mode, where index 3 is transparent, but index 0 means the same in
    // both. A transparent block still needs its indices to mark the holes.
    if (c0 != c1 || transparent) {
        for (int i = 0; i < 16; ++i) {
            uint32_t best = 0;
            if (transparent && (px[i] >> 24) < 128) {
                best = 3;
            } else {
                uint32_t bestD = Distance(px[i], colour[0]);
                // Starts from entry 0 and changes only for a strictly smaller distance, so ties
                // keep the lower index. In the transparent mode entry 3 is not a colour and is
                // left out of the search.
                for (int k = 1; k < usable; ++k) {
                    uint32_t d = Distance(px[i], colour[k]);
                    if (d < bestD) bestD = d, best = uint32_t(k);
                }
            }
            indices |= best << (2 * i);
        }
    }
    Put16(block, c0);
    Put16(block + 2, c1);
    Put32(block + 4, indices);
}

// Writes the 8-byte alpha half: the largest and smallest alpha, then a 3-bit index for each pixel.
// Largest first selects the decoder's ramp of eight values.
void EncodeAlpha5(const uint32_t px[16], uint8_t* block) {
    uint32_t a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        uint32_t a = px[i] >> 24;
        if (a > a0) a0 = a;
        if (a < a1) a1 = a;
    }
    uint32_t table[8] = {a0, a1};
    // Entries 2 to 7 run from near a0 to near a1: for 255 and 0, entry 2 is 6 * 255 / 7 = 218.
    for (uint32_t k = 1; k < 7; ++k) table[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    block[0] = uint8_t(a0), block[1] = uint8_t(a1);
    uint64_t bitsOut = 0;
    // With one alpha throughout, index 0 already gives a0, so the zero bits stand.
    if (a0 != a1) {
        for (int i = 0; i < 16; ++i) {
            int a = int(px[i] >> 24);
            uint64_t best = 0;
            int bestD = 256;
            for (int k = 0; k < 8; ++k) {
                int d = a - int(table[k]);
                if (d < 0) d = -d;
                if (d < bestD) bestD = d, best = uint64_t(k);
            }
            bitsOut |= best << (3 * i);
        }
    }
    for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bitsOut >> (8 * i));
}

}  // namespace

size_t D3DX_BlockLevelSize(uint32_t blockFormat, uint32_t width, uint32_t height) {
    // Partial blocks count as whole ones: 5 x 5 pixels take 2 x 2 blocks, 32 bytes in DXT1 and 64
    // in the other kinds.
    size_t bw = (size_t(width) + 3) / 4, bh = (size_t(height) + 3) / 4;
    if (!bw) bw = 1;
    if (!bh) bh = 1;
    return bw * bh * (blockFormat == D3DXFormat::DXT1 ? 8 : 16);
}

// Byte offset of a mip level, found by adding up the sizes of the larger ones. An 8 x 8 DXT1 image
// has level 1 at 32 and level 2 at 32 + 8 = 40. The level is not checked against image.levels.
size_t D3DX_LevelOffset(const D3DXDecodedImage& image, uint32_t level) {
    size_t offset = 0;
    uint32_t w = image.width, h = image.height;
    for (uint32_t l = 0; l < level; ++l, w = Half(w), h = Half(h))
        offset += image.blockFormat ? D3DX_BlockLevelSize(image.blockFormat, w, h) : size_t(w) * h * 4;
    return offset;
}

void D3DX_DecodeBlock(uint32_t blockFormat, const uint8_t* block, uint32_t out[16]) {
    if (blockFormat == D3DXFormat::DXT1) {
        DecodeColours(block, true, out);
        return;
    }
    // In the 16-byte kinds the alpha half comes first and the colour half second. Colours are
    // decoded first, and their alpha byte is then replaced.
    DecodeColours(block + 8, false, out);
    if (blockFormat == D3DXFormat::DXT2 || blockFormat == D3DXFormat::DXT3) {
        for (int i = 0; i < 16; ++i) {
            uint32_t a = (block[i / 2] >> (4 * (i & 1))) & 15;
            // Four-bit alpha, two pixels to a byte with the low half first; times 17 maps 15 to
            // 255 exactly.
            out[i] = (out[i] & 0xFFFFFF) | (a * 17) << 24;
        }
    } else {
        uint32_t a0 = block[0], a1 = block[1];
        uint32_t table[8] = {a0, a1};
        // The order of the end points again selects the mode: six steps between them, or four
        // steps plus fixed 0 and 255.
        if (a0 > a1) {
            for (uint32_t k = 1; k < 7; ++k) table[k + 1] = ((7 - k) * a0 + k * a1) / 7;
        } else {
            for (uint32_t k = 1; k < 5; ++k) table[k + 1] = ((5 - k) * a0 + k * a1) / 5;
            table[6] = 0, table[7] = 255;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFF) | table[(bits >> (3 * i)) & 7] << 24;
    }
    // Has to come last, as it needs both the colour and the final alpha of each pixel.
    if (blockFormat == D3DXFormat::DXT2 || blockFormat == D3DXFormat::DXT4)
        for (int i = 0; i < 16; ++i) out[i] = Unpremultiply(out[i]);
}

// Unpacks one level, blocks running left to right and top to bottom. Rows of out are pitchWords
// apart, counted in 32-bit words, not bytes.
void D3DX_DecodeBlocks(uint32_t blockFormat, const uint8_t* blocks, uint32_t width, uint32_t height, uint32_t* out,
                       size_t pitchWords) {
    size_t blockBytes = blockFormat == D3DXFormat::DXT1 ? 8 : 16;
    uint32_t px[16];
    for (uint32_t by = 0; by < height; by += 4) {
        for (uint32_t bx = 0; bx < width; bx += 4, blocks += blockBytes) {
            D3DX_DecodeBlock(blockFormat, blocks, px);
            // Blocks at the right and bottom edges can reach past the picture; the surplus pixels
            // are dropped, and the source still advances by a whole block.
            for (uint32_t y = 0; y < 4 && by + y < height; ++y)
                for (uint32_t x = 0; x < 4 && bx + x < width; ++x) out[(by + y) * pitchWords + bx + x] = px[y * 4 + x];
        }
    }
}

// Packs one level in the block order D3DX_DecodeBlocks reads. For a level that is not empty, out
// must hold D3DX_BlockLevelSize bytes.
void D3DX_EncodeBlocks(uint32_t blockFormat, const uint32_t* pixels, size_t pitchWords, uint32_t width,
                       uint32_t height, uint8_t* out) {
    bool premultiplied = blockFormat == D3DXFormat::DXT2 || blockFormat == D3DXFormat::DXT4;
    uint32_t px[16];
    for (uint32_t by = 0; by < height; by += 4) {
        for (uint32_t bx = 0; bx < width; bx += 4) {
            // Pixels past the edge repeat the last row and column.
            for (uint32_t y = 0; y < 4; ++y) {
                uint32_t sy = by + y < height ? by + y : height - 1;
                for (uint32_t x = 0; x < 4; ++x) {
                    uint32_t sx = bx + x < width ? bx + x : width - 1;
                    uint32_t c = pixels[sy * pitchWords + sx];
                    px[y * 4 + x] = premultiplied ? Premultiply(c) : c;
                }
            }
            if (blockFormat == D3DXFormat::DXT1) {
                EncodeColours(px, true, out);
                out += 8;
                continue;
            }
            if (blockFormat == D3DXFormat::DXT2 || blockFormat == D3DXFormat::DXT3) {
                for (int i = 0; i < 8; ++i) {
                    // Rounds alpha to 4 bits, two pixels to a byte: 128 gives (1920 + 127) / 255 =
                    // 8, which decodes to 136.
                    uint32_t lo = ((px[2 * i] >> 24) * 15 + 127) / 255, hi = ((px[2 * i + 1] >> 24) * 15 + 127) / 255;
                    out[i] = uint8_t(lo | hi << 4);
                }
            } else {
                EncodeAlpha5(px, out);
            }
            // Alpha has its own half here, so the colour search uses all 16 pixels and no
            // transparent index.
            EncodeColours(px, false, out + 8);
            out += 16;
        }
    }
}

// Resets out before anything else and frees nothing it held, so an earlier image must be released
// first. A maxSide of zero, or one above D3DXImage_MaxSide, means the file format's own limit.
bool D3DX_DecodeImage(const void* bytes, size_t count, D3DXDecodedImage* out, uint32_t maxSide) {
    *out = D3DXDecodedImage();
    if (!bytes || count < 4) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    g_maxSide = maxSide && maxSide < D3DXImage_MaxSide ? maxSide : D3DXImage_MaxSide;
    bool ok = false;
    // The leading bytes only choose the decoder; each decoder then makes its own, mostly stricter,
    // signature test. The length test above covers the four bytes read here.
    if (p[0] == 0x89 && p[1] == 'P') ok = DecodePNG(p, count, out);
    else if (p[0] == 0xFF && p[1] == 0xD8) ok = DecodeJPEG(p, count, out);
    else if (p[0] == 'B' && p[1] == 'M') ok = DecodeBMP(p, count, out);
    else if (memcmp(p, "DDS ", 4) == 0) ok = DecodeDDS(p, count, out);
    // Put back on success and failure alike, so one call's device limit does not linger on this
    // thread.
    g_maxSide = D3DXImage_MaxSide;
    return ok;
}

void D3DX_FreeImage(D3DXDecodedImage* image) {
    // Matches the malloc in the decoders. The reset that follows drops the stale pointer.
    std::free(image->data);
    *image = D3DXDecodedImage();
}
