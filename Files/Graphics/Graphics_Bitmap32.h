// Images built or changed on the CPU: TBitmap, a device-independent bitmap in
// memory that reads BMP files and hands out rows; BitmapLoader, which hands out
// one 32-bit frame as a TBitmap; and CBitmap32, a plain 0xAARRGGBB pixel array
// with the operations sprite and background code need.
#pragma once

#include <cstdint>

class CStream;

// Pixel format codes.
constexpr int BITMAP_1BIT = 1, BITMAP_4BIT = 2, BITMAP_8BIT = 3, BITMAP_15BIT = 4, BITMAP_16BIT = 5,
              BITMAP_24BIT = 6, BITMAP_32BIT = 7;

// The header in front of the pixels of a block made here: what a BMP file
// holds after its "BM" signature up to the end of the information header.
constexpr int BITMAP_HEADER_BYTES = 52;

int TBitmap_FormatFromBits(int bits);

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void LoadFromStream(CStream* stream) = 0;
    virtual void SetWidth(int width) = 0;
    virtual int GetWidth() = 0;
    virtual void SetHeight(int height) = 0;
    virtual int GetHeight() = 0;
    virtual void SetPixelFormat(int format) = 0;
    virtual int GetPixelFormat() = 0;
    // The pixels; the row's address and the row size through the out arguments
    // (each may be null). A bitmap without image gets a zeroed one first.
    virtual uint8_t* Lock(int row, uint8_t** rowPointer, int* rowSize) = 0;
    virtual void Unlock(void* token) = 0;
    virtual void Assign(IBitmap* other) = 0;
    virtual void FreeImage() = 0;
    virtual int NeedsOwnCopy() = 0;
    virtual void SetData(uint8_t* block, int size) = 0;
};

class TBitmap : public IBitmap {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void LoadFromStream(CStream* stream) override;
    // The same from bytes in memory.
    void LoadFromMemory(const uint8_t* bytes, int64_t count);
    void SetWidth(int width) override;
    int GetWidth() override { return m_width; }
    void SetHeight(int height) override;
    int GetHeight() override { return m_height; }
    void SetPixelFormat(int format) override;
    int GetPixelFormat() override { return m_format; }
    uint8_t* Lock(int row, uint8_t** rowPointer, int* rowSize) override;
    void Unlock(void*) override {}
    void Assign(IBitmap* other) override;
    void FreeImage() override;
    int NeedsOwnCopy() override { return m_ownCopy; }
    void SetData(uint8_t* block, int size) override;

    int RowSize() const { return m_rowSize; }
    int64_t ImageSize() const { return m_imageSize; }
    bool HasImage() const { return m_block != nullptr; }
    int ChangeCount() const { return m_changes; }

private:
    void LoadBMP(const uint8_t* bytes, int64_t count);
    void ComputeRowSize();

    uint8_t* m_block = nullptr;  // managed block: the file image without "BM"
    int m_ownCopy = 0;
    uint8_t* m_pixels = nullptr;
    int64_t m_imageSize = 0;
    int m_format = BITMAP_32BIT;
    int32_t m_width = 0, m_height = 0;
    int m_rowSize = 0;
    int m_unused = -1;
    int m_changes = -1;
};

TBitmap* TBitmap_New();

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool Query() = 0;
    virtual int GetFrameCount() = 0;
    virtual TBitmap* CreateBitmap(int frame) = 0;
};

class BitmapLoader : public IBitmapLoader {
public:
    ~BitmapLoader() override;
    bool Query() override { return false; }
    int GetFrameCount() override { return m_frames; }
    // A new TBitmap holding a copy of the frame, or null.
    TBitmap* CreateBitmap(int frame) override;

private:
    friend BitmapLoader* BitmapLoader_Create(const uint32_t* pixels, int width, int height);
    uint8_t* m_block = nullptr;
    int m_frames = 1;
};

// A loader of a copy of width x height pixels; null for sizes that cannot be held.
BitmapLoader* BitmapLoader_Create(const uint32_t* pixels, int width, int height);

// {left, top, right, bottom}, a managed block.
struct BitmapBounds {
    int left, top, right, bottom;
};

// Gradient kinds.
constexpr int GRADIENT_HORIZONTAL = 0, GRADIENT_VERTICAL = 1, GRADIENT_RECTANGLE = 2, GRADIENT_ELLIPSE = 3,
              GRADIENT_DOUBLE_HORIZONTAL = 4, GRADIENT_DOUBLE_VERTICAL = 5;

// The largest pixel count a bitmap holds: its byte size stays a 32-bit value.
constexpr int64_t BITMAP32_MAX_PIXELS = 0x1FFFFFFF;

class CBitmap32 {
public:
    // w x h (each at least 1) of the engine colour (0x00BBGGRR) made opaque.
    CBitmap32(int width, int height, uint32_t colour);
    // A copy of w x h 0xAARRGGBB pixels, rows top-down.
    CBitmap32(const uint32_t* pixels, int width, int height);
    CBitmap32(const CBitmap32& other);
    // The w x h pixels at (x, y) of the source; invalid unless they lie inside it.
    CBitmap32(const CBitmap32& source, int x, int y, int width, int height);
    // Formats 6 and 7 with their alpha made opaque; others invalid.
    CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth);
    // keepAlpha: 32-bit rows copied as they are (others invalid); else as above.
    CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
    // Colour 1 to colour 2 (engine colours) in the kind's pattern.
    CBitmap32(int width, int height, uint32_t colour1, uint32_t colour2, int kind);
    CBitmap32& operator=(const CBitmap32&) = delete;
    virtual ~CBitmap32();

    bool IsValid() const { return m_valid != 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    uint32_t* GetPixelBlock() { return m_pixels; }
    const uint32_t* GetPixelBlock() const { return m_pixels; }
    uint32_t* GetPixelBlock(int* byteSize) {
        if (byteSize) *byteSize = m_byteSize;
        return m_pixels;
    }

    void Assign(const CBitmap32& other);
    void Resize(int width, int height);
    // A new managed record; a bitmap without opaque pixels gives {w-1, h-1, 0, 0}.
    BitmapBounds* GetOpaqueBounds() const;
    void SetAlphaFrom(const CBitmap32& other);
    void RemoveBackground();
    void SmoothEdges();
    // A new 32-bit TBitmap whose pixel bytes are red, green, blue, alpha; null when invalid.
    TBitmap* ToTBitmap() const;

private:
    CBitmap32() = default;
    bool Allocate(int width, int height);
    void FromBitmap(IBitmap* bitmap, bool keepAlpha);
    void ApplyFlags(bool removeBackground, bool smooth);
    void Free();

    uint8_t m_valid = 0;
    int32_t m_width = 0, m_height = 0;
    int32_t m_byteSize = 0;
    uint32_t* m_pixels = nullptr;  // managed block

    friend void CBitmap32_FixTransparentColours(CBitmap32* bitmap);
};

void CBitmap32_FixTransparentColours(CBitmap32* bitmap);

// Per channel c1 * (1 - amount) + c2 * amount, halves to even; engine colours.
uint32_t MergeColour(uint32_t colour1, uint32_t colour2, float amount);
