// Texture objects and render targets on the recording device: sizes, "RAW "
// blocks, uploads, resolves and the render-target stack.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "tests/GraphicsFixture.h"

namespace {

// Checks how image bytes become device textures and how render targets are bound, copied and
// unwound. Raw builds a "RAW " block, Graphics::CreateTextureFromFile turns it into a Texture, and
// Texels reads the device's level 0 back for comparison. The target tests push a level, set a
// target and pop, then look at the recorder's state and call log. FailNext makes the next device
// call of a given name fail, which is how the error paths are reached.
class GraphicsTextures : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Start();
        Frame();
    }
    // Level 0 of the device texture, rows of its width, 4 or 2 bytes a texel.
    std::vector<uint32_t> Texels(Texture* t) {
        D3DSURFACE_DESC d;
        t->texture->GetLevelDesc(0, &d);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> out;
        unsigned bpp = D3DFormatBytes(d.Format);
        for (uint32_t y = 0; y < d.Height; ++y)
            for (uint32_t x = 0; x < d.Width; ++x) {
                uint32_t v = 0;
                // A row starts at y * Pitch, not at y * width * bpp, because a locked row may be
                // longer than its texels. With 2 bytes a texel the upper half of v stays 0.
                memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bpp, bpp);
                out.push_back(v);
            }
        t->texture->UnlockRect(0);
        return out;
    }
    // Builds the 16-byte header, the tag and three 32-bit numbers with the low byte first (300
    // becomes 2C 01 00 00), and appends the pixels. The pixel count is not checked against w and
    // h, which lets the tests make damaged blocks.
    static std::vector<uint8_t> Raw(int32_t w, int32_t h, uint32_t kind, std::vector<uint8_t> pixels) {
        std::vector<uint8_t> b = {'R', 'A', 'W', ' '};
        for (uint32_t v : {uint32_t(w), uint32_t(h), kind})
            for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

TEST_F(GraphicsTextures, SizesArePowersOfTwoUpTo4096ExceptTargets) {
    struct Case {
        int w, h;
        uint32_t flags;
        uint32_t dw, dh;
    };
    // Sizes round up to a power of two: 300 to 512, 200 to 256, 10 to 16. 5000 would need 8192 and
    // stops at 4096. With flag 1, a render target, the size is kept.
    const Case cases[] = {{300, 200, 0, 512, 256}, {5000, 10, 0, 4096, 16}, {1, 1, 0, 1, 1},
                          {300, 200, 1, 300, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << c.flags);
        rec->ClearLog();
        Texture* t = Graphics::CreateTexture(c.w, c.h, 0, c.flags, TEXTURE_KIND_ARGB);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Width(), int(c.dw));
        EXPECT_EQ(t->Height(), int(c.dh));
        D3DSURFACE_DESC d;
        t->texture->GetLevelDesc(0, &d);
        EXPECT_EQ(d.Width, c.dw);
        EXPECT_EQ(d.Height, c.dh);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t->pixels) % 16, 0u);
        if (c.flags & 1) {
            // A target gets a depth surface of its own size and lives in the default pool, which
            // Direct3D wants emptied before a device reset. Plain textures are managed and survive
            // one.
            ASSERT_NE(t->depthSurface, nullptr);
            EXPECT_NE(rec->CallText().find("CreateDepthStencilSurface(300, 200"), std::string::npos);
            EXPECT_EQ(t->flags & TEXTURE_DEFAULT_POOL, TEXTURE_DEFAULT_POOL);
        } else {
            EXPECT_EQ(t->depthSurface, nullptr);
            EXPECT_EQ(t->flags & TEXTURE_MANAGED_POOL, TEXTURE_MANAGED_POOL);
        }
        // Every texture is freed here because the end of the test expects an empty list.
        Graphics::FreeTexture(t);
    }
    rec->FailNext("CreateTexture", E_OUTOFMEMORY);
    EXPECT_EQ(Graphics::CreateTexture(8, 8, 0, 0, TEXTURE_KIND_ARGB), nullptr);
    EXPECT_NE(trace.text.find("CreateTexture failed - 8007000e\n"), std::string::npos);
    // The Texture whose device texture could not be made must not stay in the list.
    EXPECT_EQ(g_TextureList, nullptr);
}

TEST_F(GraphicsTextures, RawBlocksBecomeDeviceTexels) {
    std::vector<uint8_t> argb = Raw(2, 1, 0, {0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0x80});
    std::vector<uint8_t> original = argb;
    TextureImageInfo info;
    Texture* t = Graphics::CreateTextureFromFile(argb.data(), uint32_t(argb.size()), &info, 0, false);
    ASSERT_NE(t, nullptr);
    // The block stores R, G, B, A bytes: 11 22 33 FF becomes 0xFF112233, with alpha on top.
    EXPECT_EQ(Texels(t), (std::vector<uint32_t>{0xFF112233, 0x80AABBCC}));
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.kind, TEXTURE_KIND_ARGB);
    EXPECT_EQ(argb, original);  // the game data is left as it was

    std::vector<uint8_t> nibbles = Raw(1, 1, 1, {0x34, 0x12});
    t = Graphics::CreateTextureFromFile(nibbles.data(), uint32_t(nibbles.size()), &info, 0, false);
    ASSERT_NE(t, nullptr);
    // The bytes 34 12 read as 0x1234, and the four nibbles are turned round to 0x4321.
    EXPECT_EQ(Texels(t), (std::vector<uint32_t>{0x4321}));
    EXPECT_EQ(info.kind, TEXTURE_KIND_ARGB4444);
    EXPECT_EQ(info.bitsPerPixel, 16);
}

TEST_F(GraphicsTextures, SixteenBitRowsLandAtTheDevicePitch) {
    // 3 x 2 texels become a 4 x 2 texture: row 1 starts with texel 3.
    std::vector<uint8_t> raw = Raw(3, 2, 1, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
    Texture* t = Graphics::CreateTextureFromFile(raw.data(), uint32_t(raw.size()), nullptr, 0, false);
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> texels = Texels(t);
    // 4 x 2 device texels. Indices 3 and 7 are the padding column and are not looked at; copying
    // the six source texels in one run would put the 4 at index 3.
    ASSERT_EQ(texels.size(), 8u);
    EXPECT_EQ(texels[0], 0x1000u);
    EXPECT_EQ(texels[2], 0x3000u);
    EXPECT_EQ(texels[4], 0x4000u);
    EXPECT_EQ(texels[6], 0x6000u);
}

TEST_F(GraphicsTextures, WideImagesAreCutToTheDeviceTexture) {
    std::vector<uint8_t> pixels(5000 * 4);
    // Red counts up modulo 256, so each texel tells which column it came from.
    for (size_t i = 0; i < 5000; ++i) pixels[i * 4] = uint8_t(i), pixels[i * 4 + 3] = 0xFF;
    std::vector<uint8_t> raw = Raw(5000, 1, 0, pixels);
    Texture* t = Graphics::CreateTextureFromFile(raw.data(), uint32_t(raw.size()), nullptr, 0, false);
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> texels = Texels(t);
    ASSERT_EQ(texels.size(), 4096u);
    // 4095 modulo 256 is 255, so the last texel is full red. The remaining 904 columns are
    // dropped; scaling the image down would bring a value from near column 4999 here, about 135.
    EXPECT_EQ(texels[4095], 0xFF000000u | uint32_t(uint8_t(4095)) << 16);
}

TEST_F(GraphicsTextures, BadBlocksAndFilesGiveNothing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // 2 x 2 texels of 4 bytes need 16 bytes, one more than there are.
    std::vector<uint8_t> tooShort = Raw(2, 2, 0, std::vector<uint8_t>(15));
    // In the two overflow cases the product is exactly 2 to the power of 32: 0x10000 * 0x10000 and
    // 0x40000000 * 4. In 32 bits that is 0, which would slip past a check against the 64 bytes
    // given.
    const Case cases[] = {
        {"width 0", Raw(0, 1, 0, {1, 2, 3, 4})},
        {"negative height", Raw(1, -1, 0, {1, 2, 3, 4})},
        {"overflowing size", Raw(0x10000, 0x10000, 0, std::vector<uint8_t>(64))},
        {"overflowing 32-bit product", Raw(0x40000000, 4, 0, std::vector<uint8_t>(64))},
        {"pixels beyond the bytes", tooShort},
        {"pixel kind 2", Raw(1, 1, 2, {1, 2, 3, 4})},
        {"header cut short", {'R', 'A', 'W', ' ', 1, 0, 0, 0}},
        {"damaged image file", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'}},
        {"no bytes", {}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that each failure has to leave its own message.
        trace.text.clear();
        // An empty vector's data() need not be null, so null is passed explicitly.
        EXPECT_EQ(Graphics::CreateTextureFromFile(c.bytes.empty() ? nullptr : c.bytes.data(),
                                                  uint32_t(c.bytes.size()), nullptr, 0, false),
                  nullptr)
            << c.name;
        EXPECT_FALSE(trace.text.empty()) << c.name;
    }
    // None of the failures may leave a half-made texture in the list.
    EXPECT_EQ(g_TextureList, nullptr);
}

TEST_F(GraphicsTextures, ImageFilesDecodeThroughTheLoader) {
    // A 2 x 1 bitmap, 24 bits, bottom-up.
    std::vector<uint8_t> bmp = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                                0,   0,   1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0,   0,   0, 0, 0,  0, 0x30, 0x20, 0x10, 0xFF, 0x00, 0x00, 0, 0};
    TextureImageInfo info;
    Texture* t = Graphics::CreateTextureFromFile(bmp.data(), uint32_t(bmp.size()), &info, TEXTURE_KIND_ARGB, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 1);
    EXPECT_EQ(info.kind, TEXTURE_KIND_ARGB);
    std::vector<uint32_t> texels = Texels(t);
    // A bitmap stores B, G, R: 30 20 10 becomes 0x102030, and alpha is filled in as FF. The two
    // pixels take 6 bytes, and 2 more pad the row to a multiple of 4.
    EXPECT_EQ(texels[0], 0xFF102030u);
    EXPECT_EQ(texels[1], 0xFF0000FFu);
}

TEST_F(GraphicsTextures, TargetsResolveOncePerWrite) {
    // A target with a surface of its own (as a multisampled one has).
    Graphics::g_SharedTargets = false;
    Texture* target = Graphics::CreateTexture(16, 16, 0, 1, TEXTURE_KIND_ARGB);
    // The switch matters while the texture is made, so it goes back at once, ahead of the
    // assertion that could end the test.
    Graphics::g_SharedTargets = true;
    ASSERT_NE(target, nullptr);
    // The push saves the current targets; without it the pop below would have nothing to return
    // to.
    ASSERT_TRUE(Graphics::PushRenderTargets());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, target));
    EXPECT_EQ(rec->State().renderTargets[0], target->renderSurface);
    EXPECT_EQ(rec->State().depthStencil, target->depthSurface);
    ASSERT_TRUE(Graphics::PopRenderTargets());
    rec->ClearLog();
    // The first sampling copies the target's surface into its texture. Nothing is drawn before the
    // second, so it must not copy again.
    Graphics::SetTexture(0, target);
    Graphics::SetTexture(0, target);
    std::string calls = rec->CallText();
    size_t first = calls.find("StretchRect(");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(calls.find("StretchRect(", first + 1), std::string::npos);
    EXPECT_NE(calls.find(", 2)", first), std::string::npos);  // linear filtering
    // Direct3D 9 has at most four target slots, 0 to 3.
    EXPECT_FALSE(Graphics::SetRenderTarget(4, target));
}

// A single-sampled target is drawn in its texture: nothing is copied when it
// is sampled after the drawing, and while it is still bound it is sampled
// from a copy taken at each sampling.
TEST_F(GraphicsTextures, SharedTargetsCopyOnlyWhileBound) {
    Texture* target = Graphics::CreateTexture(16, 16, 0, 1, TEXTURE_KIND_ARGB);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->flags & TEXTURE_SHARED_TARGET);
    // The surface is a level of the texture itself, which is why no copy is needed later. The call
    // adds a reference, given back two lines below.
    IDirect3DTexture9* container = target->renderSurface->GetContainerTexture();
    EXPECT_EQ(container, target->texture);
    if (container) container->Release();
    ASSERT_TRUE(Graphics::PushRenderTargets());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, target));
    EXPECT_EQ(rec->State().renderTargets[0], target->renderSurface);
    rec->ClearLog();
    // Drawing may have changed the target between two samplings, so while it is bound each one
    // takes a fresh copy. Two calls must therefore log two StretchRects.
    Graphics::SetTexture(0, target);
    Graphics::SetTexture(0, target);
    std::string calls = rec->CallText();
    size_t first = calls.find("StretchRect(");
    ASSERT_NE(first, std::string::npos) << calls;
    EXPECT_NE(calls.find("StretchRect(", first + 1), std::string::npos) << calls;
    ASSERT_NE(target->sampleCopy, nullptr);
    // The device samples the copy, as a texture must not be read while it is being drawn into.
    EXPECT_EQ(rec->State().textures[0], target->sampleCopy);
    ASSERT_TRUE(Graphics::PopRenderTargets());
    rec->ClearLog();
    // No longer bound, the target is sampled directly.
    Graphics::SetTexture(0, target);
    EXPECT_EQ(rec->CallText().find("StretchRect("), std::string::npos) << rec->CallText();
    EXPECT_EQ(rec->State().textures[0], target->texture);
    Graphics::FreeTexture(target);
}

TEST_F(GraphicsTextures, TheStackHoldsEightLevelsAndUnwindsFully) {
    // Kept only to compare with at the end; no reference is taken.
    IDirect3DSurface9* backBuffer = rec->State().renderTargets[0];
    Texture* target = Graphics::CreateTexture(8, 8, 0, 1, TEXTURE_KIND_ARGB);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Graphics::PushRenderTargets());
    Graphics::SetRenderTarget(0, target);
    EXPECT_FALSE(Graphics::PushRenderTargets());
    EXPECT_EQ(Graphics::RenderTargetDepth(), 8);
    // A failed re-bind does not stop the unwinding.
    rec->FailNext("SetRenderTarget", E_FAIL);
    // Pop reports the failed re-bind but still takes the level off. If the depth stayed at 8, one
    // lasting error would block the unwinding for good.
    EXPECT_FALSE(Graphics::PopRenderTargets());
    EXPECT_EQ(Graphics::RenderTargetDepth(), 7);
    // Fills the stack to 8 again, so that the end of the frame has every level to pop.
    ASSERT_TRUE(Graphics::PushRenderTargets());
    Graphics::SetRenderTarget(0, target);
    // The end of the frame pops every level, back to the first one's targets.
    Graphics::EndScene();
    EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
    EXPECT_EQ(rec->State().renderTargets[0], backBuffer);
}

TEST_F(GraphicsTextures, UploadsReachTheDeviceTexture) {
    // Render targets live in the default pool: uploads go through system memory.
    Texture* target = Graphics::CreateTexture(2, 2, 0, 1, TEXTURE_KIND_ARGB);
    const uint32_t pixels[4] = {1, 2, 3, 4};
    rec->ClearLog();
    // A default-pool texture like this one cannot be locked. The pixels go into a system-memory
    // texture and UpdateTexture copies them across.
    ASSERT_TRUE(target->Upload(0, 2, 2, pixels));
    EXPECT_NE(rec->CallText().find("UpdateTexture("), std::string::npos);
    IDirect3DSurface9* level0 = nullptr;
    ASSERT_EQ(target->texture->GetSurfaceLevel(0, &level0), D3D_OK);
    std::vector<uint32_t> read(4);
    EXPECT_EQ(Graphics::g_pDevice->GetPixels(level0, nullptr, read.data(), 2), D3D_OK);
    // GetSurfaceLevel added a reference, which is given back here.
    level0->Release();
    EXPECT_EQ(read, (std::vector<uint32_t>{1, 2, 3, 4}));
    rec->FailNext("CreateTexture", E_OUTOFMEMORY);
    // The system-memory texture is the one that fails to be made here; Upload answers false and
    // says so in the trace.
    EXPECT_FALSE(target->Upload(0, 2, 2, pixels));
    EXPECT_NE(trace.text.find("Failed CreateTexture on SystemMem\n"), std::string::npos);

    // A rectangle of the copy: clipped, and only it is locked.
    Texture* t = Graphics::CreateTextureFromRGBA(nullptr, 4, 4, nullptr);
    ASSERT_NE(t, nullptr);
    // Texel 5 of a 4-wide copy is x 1, y 1, the first one inside the rectangle. The write changes
    // memory only and reaches the device through UploadRect.
    reinterpret_cast<uint32_t*>(t->pixels)[5] = 0xABCDEF01;
    rec->ClearLog();
    ASSERT_TRUE(t->UploadRect(1, 1, 10, 10));
    // 1 + 10 = 11 is clipped to 4. Right and bottom are exclusive, so 3 x 3 texels are locked.
    EXPECT_NE(rec->CallText().find("LockRect(0, {1,1,4,4}"), std::string::npos) << rec->CallText();
    EXPECT_EQ(Texels(t)[5], 0xABCDEF01u);
    // From -5 a width of 2 ends at -3, left of the texture. An empty rectangle counts as success.
    EXPECT_TRUE(t->UploadRect(-5, -5, 2, 2));  // wholly outside: nothing to do
}

}  // namespace

namespace {

TEST_F(GraphicsTextures, BuiltinImagesComeFromTheTable) {
    // A table of one image: a 1 x 1 "RAW " block.
    std::vector<uint8_t> raw = Raw(1, 1, 0, {0x01, 0x02, 0x03, 0xFF});
    // Three header words, then the image rounded up to whole words: 16 + 4 = 20 bytes take 5, so
    // the table has 8.
    std::vector<uint32_t> table(3 + (raw.size() + 3) / 4);
    // The words are the number of images, the image's size in bytes and its offset from the start
    // of the table. 12 bytes is just past these three words.
    table[0] = 1;
    table[1] = uint32_t(raw.size());
    table[2] = 12;
    memcpy(&table[3], raw.data(), raw.size());
    Graphics::SetBuiltinImages(reinterpret_cast<const BuiltinImageTable*>(table.data()));
    Texture* t = Graphics::CreateBuiltinTexture(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Texels(t), (std::vector<uint32_t>{0xFF010203}));
    // With one image only index 0 is valid; one past the end and a negative index both give null.
    EXPECT_EQ(Graphics::CreateBuiltinTexture(1), nullptr);
    EXPECT_EQ(Graphics::CreateBuiltinTexture(-1), nullptr);
    // The program's own table again: a later test in this process draws text
    // with the built-in font.
    Graphics::SetBuiltinImages(BuiltinImages_Table());
}

}  // namespace
