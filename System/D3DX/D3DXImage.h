// Image files held in memory, decoded for the texture loader: PNG, JPEG, BMP and
// DDS. The bytes are untrusted: every length is checked, and a file that cannot
// be decoded completely gives nothing at all.
//
// Plain images come out as 0xAARRGGBB words (bytes B, G, R, A in memory), rows
// top-down, each row exactly width pixels. DDS files with DXT blocks keep their
// blocks as they are; the helpers below expand them when a plain copy is asked.
#pragma once

#include <cstddef>
#include <cstdint>

// Direct3D format numbers of what the files hold (the values the device layer
// uses too; FourCC codes for the block formats).
namespace D3DXFormat {
constexpr uint32_t Unknown = 0;
constexpr uint32_t R8G8B8 = 20;
constexpr uint32_t A8R8G8B8 = 21;
constexpr uint32_t X8R8G8B8 = 22;
constexpr uint32_t R5G6B5 = 23;
constexpr uint32_t X1R5G5B5 = 24;
constexpr uint32_t A1R5G5B5 = 25;
constexpr uint32_t A4R4G4B4 = 26;
constexpr uint32_t A8B8G8R8 = 32;
constexpr uint32_t X8B8G8R8 = 33;
constexpr uint32_t P8 = 41;
constexpr uint32_t L8 = 50;
constexpr uint32_t A8L8 = 51;
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t DXT1 = FourCC('D', 'X', 'T', '1');
constexpr uint32_t DXT2 = FourCC('D', 'X', 'T', '2');
constexpr uint32_t DXT3 = FourCC('D', 'X', 'T', '3');
constexpr uint32_t DXT4 = FourCC('D', 'X', 'T', '4');
constexpr uint32_t DXT5 = FourCC('D', 'X', 'T', '5');
}  // namespace D3DXFormat

// D3DXIMAGE_FILEFORMAT numbers.
enum D3DXIMAGE_FILEFORMAT : uint32_t {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
};

// The largest side a file may declare; beyond it the file is refused before any
// pixel memory is taken.
constexpr uint32_t D3DXImage_MaxSide = 16384;

// A decoded image. `data` is a plain heap block (taken with an allocation that
// may fail, so a huge file is refused instead of ending the run) holding every level in turn:
// plain levels as width x height words, block levels as their DXT blocks.
struct D3DXDecodedImage {
    uint32_t width = 0, height = 0;
    uint32_t format = D3DXFormat::Unknown;  // what the file holds, as D3DX reports it
    uint32_t fileFormat = D3DXIFF_BMP;
    uint32_t levels = 0;                     // levels present in data (DDS may carry a chain)
    uint32_t blockFormat = 0;                // DXT1..DXT5 when data holds blocks, else 0
    uint8_t* data = nullptr;
    size_t dataSize = 0;
};

// Decodes one image file; false (and an empty image) when the bytes are not a
// complete image of a supported kind.
// maxSide: the largest side accepted (0 or above D3DXImage_MaxSide: that limit).
bool D3DX_DecodeImage(const void* bytes, size_t count, D3DXDecodedImage* out, uint32_t maxSide = 0);
// Releases the pixel block and empties the record.
void D3DX_FreeImage(D3DXDecodedImage* image);

// Bytes of one level of blocks (4 x 4 pixels per block; 8 bytes for DXT1, 16 for the others).
size_t D3DX_BlockLevelSize(uint32_t blockFormat, uint32_t width, uint32_t height);
// Byte offset of a level inside the decoded data.
size_t D3DX_LevelOffset(const D3DXDecodedImage& image, uint32_t level);
// Expands one 4 x 4 block into 16 words, rows top-down. DXT2 and DXT4 carry colours
// multiplied by alpha; they come out divided again, as plain A8R8G8B8 expects.
void D3DX_DecodeBlock(uint32_t blockFormat, const uint8_t* block, uint32_t out[16]);
// Expands a whole level of blocks into width x height words (pitch in words).
void D3DX_DecodeBlocks(uint32_t blockFormat, const uint8_t* blocks, uint32_t width, uint32_t height, uint32_t* out,
                       size_t pitchWords);
// Compresses width x height words into blocks of the given format (end points from
// the block's colour range, the nearest of the four colours per pixel).
void D3DX_EncodeBlocks(uint32_t blockFormat, const uint32_t* pixels, size_t pitchWords, uint32_t width,
                       uint32_t height, uint8_t* out);
