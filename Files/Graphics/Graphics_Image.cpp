/*
 * Turns encoded PNG, JPEG and GIF bytes into 32-bit pixel arrays and writes RGBA pixels out as a
 * PNG file. PNG and JPEG go through the texture loader's decoder, while GIF is read record by
 * record with giflib from a memory cursor. Ownership differs by format: PNG pixels stay in one
 * process-wide slot until FreeDecodedPNG empties it, whereas JPEG and GIF pixels are
 * memory-manager blocks handed to the caller. Writing runs libpng into a byte vector first, and
 * the save layer gets the finished bytes in one call.
 */
#include "Files/Graphics/Graphics_Image.h"

#include <cstdlib>
#include <cstring>

#include <csetjmp>
#include <vector>

#include <gif_lib.h>
#include <png.h>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Non-null only while it holds a successfully decoded image, since DecodePNG stores the slot here
// after ReadPNG has succeeded.
DecodedPNG* g_DecodedPNG = nullptr;

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A managed copy of w x h pixels.
uint32_t* ManagedCopy(const uint8_t* pixels, int w, int h) {
    // Widened before multiplying, because the byte count can pass the int range: 30000 x 20000
    // pixels take 2,400,000,000 bytes.
    size_t bytes = size_t(w) * size_t(h) * 4;
    uint32_t* out = static_cast<uint32_t*>(MemMgr_AllocRaw(bytes));
    std::memcpy(out, pixels, bytes);
    return out;
}

// ---- GIF ----------------------------------------------------------------------

struct GifSource {
    const uint8_t* data;
    size_t size;
    // Stays at or below size, as GifRead advances it only by what it copied, so size - pos cannot
    // wrap round.
    size_t pos;
};

// Copies what is left, at most n bytes; a short count is giflib's read failure.
int GifRead(GifFileType* gif, GifByteType* out, int n) {
    // UserData is the GifSource that DecodeGIF passed to DGifOpen; it lives on that function's
    // stack until the file is closed.
    GifSource* src = static_cast<GifSource*>(gif->UserData);
    if (n <= 0) return 0;
    size_t count = src->size - src->pos;
    if (size_t(n) < count) count = size_t(n);
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
    return int(count);
}

// The logical screen a GIF may declare: each side as a texture may have it, and
// the area bounded by what the data can carry (LZW codes of at least three bits
// give at most 4096 pixels each), with room for a small image on a large screen.
bool GifScreenAcceptable(int w, int h, size_t size) {
    if (w <= 0 || h <= 0 || uint32_t(w) > D3DXImage_MaxSide || uint32_t(h) > D3DXImage_MaxSide) return false;
    uint64_t area = uint64_t(w) * uint64_t(h);
    // The second bound overtakes the first once the data is longer than 1536 bytes. With 3000
    // bytes it allows 32,768,000 pixels, so a 5000 x 5000 screen passes the area test, while with
    // 1000 bytes the fixed 16,777,216 applies and the same screen is refused.
    return area <= uint64_t(4096) * 4096 || area <= uint64_t(size) * 4096 * 8 / 3;
}

// Reads the first image's rows onto the screen. False when the data ends early
// or is damaged.
bool GifReadImage(GifFileType* gif, const ColorMapObject* map, int transparent, uint32_t* screen) {
    const GifImageDesc& d = gif->Image;
    // Checked before the line buffer is allocated, as the image's size is declared separately from
    // the screen's and may exceed it.
    if (d.Width <= 0 || d.Height <= 0 || uint32_t(d.Width) > D3DXImage_MaxSide ||
        uint32_t(d.Height) > D3DXImage_MaxSide)
        return false;
    GifByteType* line = static_cast<GifByteType*>(std::malloc(size_t(d.Width)));
    if (!line) return false;
    // Interlaced rows arrive in four passes. For a height of 10 they come as 0, 8, then 4, then 2,
    // 6, then 1, 3, 5, 7, 9.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    const int sw = gif->SWidth, sh = gif->SHeight;
    bool ok = true;
    for (int pass = 0; pass < passes && ok; ++pass) {
        const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
        for (int row = start; row < d.Height; row += step) {
            // Each row is decoded even if it falls outside the screen, because the compressed rows
            // form one stream and later rows can only be reached through earlier ones.
            if (DGifGetLine(gif, line, d.Width) != GIF_OK) {
                ok = false;
                break;
            }
            const int y = d.Top + row;
            if (y < 0 || y >= sh) continue;
            uint32_t* out = screen + size_t(y) * size_t(sw);
            for (int col = 0; col < d.Width; ++col) {
                const int x = d.Left + col;
                // Columns only grow from here, so the rest of the row lies off the screen too.
                if (x >= sw) break;
                const int index = line[col];
                // A transparent value of -1 matches no index, since indices are bytes from 0 to
                // 255. The ColorCount test keeps the lookup inside the colour map when the pixels
                // use more values than the map has.
                if (index == transparent || index >= map->ColorCount) continue;  // stays transparent
                const GifColorType& c = map->Colors[index];
                out[x] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
            }
        }
    }
    std::free(line);
    return ok;
}

}  // namespace

// ---- PNG ----------------------------------------------------------------------

bool ReadPNG(DecodedPNG* slot) {
    // The length test comes first so that the comparison does not read past a shorter buffer.
    if (!slot->data || slot->size < 8 || std::memcmp(slot->data, kPngSignature, 8) != 0) {
        g_TraceConsole->Output("Not a PNG\n");
        slot->error = true;
        return false;
    }
    // The texture loader's decoder: palettes with their transparency, grey as
    // RGB, 16-bit channels scaled to 8, blue-green-red-alpha order.
    if (!D3DX_DecodeImage(slot->data, slot->size, &slot->image) || slot->image.fileFormat != D3DXIFF_PNG) {
        // Also reached when decoding worked but gave another format, in which case the image holds
        // pixels that have to be released.
        D3DX_FreeImage(&slot->image);
        g_TraceConsole->Output("ReadPNG :: a PNG error occured\n");
        slot->error = true;
        return false;
    }
    slot->width = int(slot->image.width);
    slot->height = int(slot->image.height);
    slot->error = false;
    return true;
}

// Only an empty slot leads to decoding. A failed attempt deletes its slot and leaves the global
// null, so the next call tries again with its own data.
uint32_t* DecodePNG(const void* data, size_t size, int* width, int* height, bool) {
    if (!g_DecodedPNG) {
        DecodedPNG* slot = new DecodedPNG;
        slot->data = static_cast<const uint8_t*>(data);
        slot->size = size;
        if (!ReadPNG(slot)) {
            delete slot;
            *width = *height = -1;
            return nullptr;
        }
        g_DecodedPNG = slot;
    }
    *width = g_DecodedPNG->width;
    *height = g_DecodedPNG->height;
    // A pointer into the slot, not a copy: it dies with FreeDecodedPNG and must not be freed by
    // the caller.
    return reinterpret_cast<uint32_t*>(g_DecodedPNG->image.data);
}

// Calling it with the slot already empty does nothing. Clearing the pointer is what lets DecodePNG
// decode again.
void FreeDecodedPNG() {
    if (!g_DecodedPNG) return;
    D3DX_FreeImage(&g_DecodedPNG->image);
    delete g_DecodedPNG;
    g_DecodedPNG = nullptr;
}

// ---- JPEG ---------------------------------------------------------------------

uint32_t* DecodeJPEG(const void* data, size_t size, int* width, int* height) {
    if (Image_KindOf(data, size) != ImageKind::JPEG) return nullptr;
    // The texture loader's decoder: its own memory source, errors returned
    // rather than ending the process, grey as opaque grey.
    D3DXDecodedImage image;
    if (!D3DX_DecodeImage(data, size, &image) || image.fileFormat != D3DXIFF_JPG) {
        D3DX_FreeImage(&image);
        return nullptr;
    }
    *width = int(image.width);
    *height = int(image.height);
    // The decoder's pixels go away with the image below, so the caller gets a copy from the memory
    // manager instead.
    uint32_t* pixels = ManagedCopy(image.data, *width, *height);
    D3DX_FreeImage(&image);
    return pixels;
}

// ---- GIF ----------------------------------------------------------------------

uint32_t* DecodeGIF(const void* data, size_t size, int* width, int* height) {
    if (Image_KindOf(data, size) != ImageKind::GIF) return nullptr;
    GifSource src{static_cast<const uint8_t*>(data), size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &error);
    if (!gif) return nullptr;
    uint32_t* screen = nullptr;
    int transparent = -1;
    bool done = false;
    // Tested before any record is read, so the declared screen size is bounded before it decides
    // the size of an allocation.
    if (GifScreenAcceptable(gif->SWidth, gif->SHeight, size)) {
        // Records up to the first image; a graphic control block before it names
        // the image's transparent index.
        GifRecordType type;
        // Ends at the first image, whether it decodes or not, at the terminator, or at the first
        // failed read. Without an image done stays false and the result is null.
        while (!done && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
                // In giflib's blocks byte 0 is the length, so the flags are byte 1 and the
                // transparent index is byte 4. The lowest flag bit says whether that index counts;
                // a later control block without it cancels an earlier index.
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                    transparent = (block[1] & 1) ? block[4] : -1;
                // All sub-blocks of the extension have to be consumed before the next record can
                // be read. giflib sets block to null after the last one, so a block still set
                // afterwards means a read failed.
                while (block)
                    if (DGifGetExtensionNext(gif, &block) != GIF_OK) break;
                if (block) break;
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif) != GIF_OK) break;
                // The image's own colour map takes precedence over the screen's shared one.
                const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
                if (!map || map->ColorCount <= 0) break;
                screen = static_cast<uint32_t*>(MemMgr_Alloc(size_t(gif->SWidth) * size_t(gif->SHeight) * 4));
                if (GifReadImage(gif, map, transparent, screen)) {
                    *width = gif->SWidth;
                    *height = gif->SHeight;
                    done = true;
                } else {
                    // A partly filled screen is dropped, so the caller gets a complete first image
                    // or null.
                    MemMgr_Free(screen);
                    screen = nullptr;
                }
                break;
            } else {
                break;  // an unknown record: damaged data
            }
        }
    }
    // Closing frees giflib's own storage, including the colour maps, but not the screen, which was
    // allocated separately.
    DGifCloseFile(gif, &error);
    return done ? screen : nullptr;
}

// ---- PNG files --------------------------------------------------------------------

namespace {

// libpng hands over the file in pieces of varying size; appending them in call order rebuilds it
// in the vector.
void PngAppend(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// The bytes are already in memory. A function is still given because libpng would otherwise fall
// back to its default flush, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}
// libpng requires its error handler not to return. The jump lands at the setjmp in write_png_file,
// which reports the current stage.
void PngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWriteWarning(png_structp, png_const_charp) {}

}  // namespace

// Rows are packed with no padding, so pixels must hold width x height x 4 bytes.
bool write_png_file(const char* name, const uint8_t* pixels, int width, int height) {
    if (!name || !pixels || width <= 0 || height <= 0) return false;
    char path[LoadSave_PathSize];
    LoadSave_GetSavePath(path, sizeof path, name);
    if (!path[0]) {
        g_TraceConsole->Output("[write_png_file] File %s could not be opened for writing\n", name);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteError, PngWriteWarning);
    if (!png) {
        g_TraceConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        g_TraceConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The file is encoded in memory and written whole, so a failure never
    // leaves half a file behind.
    std::vector<uint8_t> encoded;
    // The pointer itself is volatile because it changes between setjmp and a possible longjmp; an
    // ordinary local could have an indeterminate value after the jump. The vector above is
    // constructed before setjmp, so its contents are released normally on the error return.
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(png))) {
        g_TraceConsole->Output("%s", stage);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoded, PngAppend, PngFlush);
    stage = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = "[write_png_file] Error during writing bytes\n";
    // Computed as size_t so that row offsets in large images do not overflow an int.
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) png_write_row(png, pixels + size_t(y) * rowBytes);
    stage = "[write_png_file] Error during end of write\n";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The save call takes its length as an int, so a larger result is refused rather than
    // converted.
    if (encoded.size() > size_t(INT32_MAX) || !LoadSave_WriteWholeFile(path, encoded.data(), int(encoded.size()))) {
        g_TraceConsole->Output("[write_png_file] Error during end of write\n");
        return false;
    }
    return true;
}

// Only the leading bytes are looked at, each comparison guarded by the size, so a match does not
// promise that the data decodes. PNG is recognised here by four bytes, while ReadPNG asks for all
// eight.
ImageKind Image_KindOf(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p) return ImageKind::None;
    if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return ImageKind::JPEG;
    if (size >= 4 && std::memcmp(p, "GIF8", 4) == 0) return ImageKind::GIF;
    if (size >= 4 && std::memcmp(p, kPngSignature, 4) == 0) return ImageKind::PNG;
    return ImageKind::None;
}
