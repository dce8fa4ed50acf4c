// Particles by the pixels they light on llvmpipe: the 14 shapes from the
// built-in images, colours, alpha and additive blending.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Particle/Particle_Main.h"
#include "tests/GLFixture.h"

namespace {

class ParticlesGL : public GLDeviceFixture {
protected:
    ParticlesGL() : GLDeviceFixture(256, 192) {}
    void SetUp() override {
        GLDeviceFixture::SetUp();
        Particle_Init();
        Graphics::SetBuiltinImages(BuiltinImages_Table());
    }
    void TearDown() override {
        Particle_Init();
        Particle_FreeTextures();
        GLDeviceFixture::TearDown();
    }
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[size_t(y) * W + x]; }
};

// Every shape at size 0.5 (32 x 32) on a grid, each in its own colour; then
// half-transparent and additive particles over each other.
TEST_F(ParticlesGL, ShapesColoursAndBlending) {
    Start();
    Particle_CreateTextures();
    int ps = ParticleSystem_Create();
    const uint32_t colours[3] = {0x0000FF, 0x00FF00, 0xFFFF00};
    for (int shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape) {
        int t = ParticleType_Create();
        ParticleType_SetShape(t, shape);
        ParticleType_SetSize(t, 0.5f, 0.5f, 0, 0);
        ParticleType_SetColour1(t, int(colours[shape % 3]));
        ParticleSystem_CreateParticles(ps, float(24 + 36 * (shape % 7)), float(24 + 40 * (shape / 7)), t, 1);
    }
    // Red at half alpha under an additive blue: the overlap is magenta.
    int red = ParticleType_Create();
    ParticleType_SetShape(red, 2);
    ParticleType_SetSize(red, 0.5f, 0.5f, 0, 0);
    ParticleType_SetColour1(red, 0x0000FF);
    ParticleType_SetAlpha1(red, 0.5f);
    int blue = ParticleType_Create();
    ParticleType_SetShape(blue, 2);
    ParticleType_SetSize(blue, 0.5f, 0.5f, 0, 0);
    ParticleType_SetColour1(blue, 0xFF0000);
    ParticleType_SetBlend(blue, true);
    ParticleSystem_CreateParticles(ps, 60, 140, red, 1);
    ParticleSystem_CreateParticles(ps, 76, 156, blue, 1);
    ParticleSystem_Draw(ps);
    px = Read();
    std::string saved = GLTest_SaveFrame("particles", px, W, H, 3);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());

    // Each shape lights some pixels of its cell, in its colour.
    for (int shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape) {
        SCOPED_TRACE(shape);
        int cx = 24 + 36 * (shape % 7), cy = 24 + 40 * (shape / 7);
        int lit = 0;
        for (int y = cy - 16; y < cy + 16; ++y)
            for (int x = cx - 16; x < cx + 16; ++x) lit += (At(x, y) & 0xFFFFFF) != 0;
        EXPECT_GT(lit, 3);
        EXPECT_EQ(At(cx - 17, cy - 17), 0xFF000000u) << "nothing outside its quad";
    }
    // The disk (shape 1, green) is full at its centre and clear in its corners;
    // the circle (5) and ring (6) are clear at theirs; the square (2) fills its quad.
    EXPECT_EQ(At(60, 24), 0xFF00FF00u);
    EXPECT_EQ(At(45, 9), 0xFF000000u);
    EXPECT_EQ(At(204, 24), 0xFF000000u);
    EXPECT_EQ(At(240, 24), 0xFF000000u);
    EXPECT_EQ(At(96 - 15, 24 - 15), 0xFF00FFFFu);
    EXPECT_EQ(At(96 + 15, 24 + 15), 0xFF00FFFFu);
    // Half red over black, then blue added where they overlap.
    auto rgb = [&](int x, int y) { return At(x, y) | 0xFF000000u; };
    EXPECT_TRUE(ColourNear(rgb(50, 130), 0xFF7F0000, 2));
    EXPECT_TRUE(ColourNear(rgb(70, 150), 0xFF7F00FF, 2));
    EXPECT_TRUE(ColourNear(rgb(88, 168), 0xFF0000FF, 2));
    Graphics::EndScene();
}

}  // namespace
