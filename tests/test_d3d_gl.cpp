// 3-D drawing on the OpenGL device (llvmpipe through SDL's offscreen driver):
// culling by winding, a lit block face, shapes and a model drawn in
// perspective, and the story crawl's projection with its text; frames are
// written out to be looked at.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_3DPrimitive.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Model.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "tests/FontFixture.h"
#include "tests/GLFixture.h"

namespace {

void Reset3D() {
    D3DModel_FreeAll();
    GR_Light_Reset();
    GR_3D_Reset();
    GR_TransformStack_Clear();
    Frustum_Reset();
    g_Primitive3D = Primitive3DState();
    g_DrawingToSurface = false;
}

class D3DGL : public GLDeviceFixture {
protected:
    D3DGL() : GLDeviceFixture(96, 96) {}
    void SetUp() override {
        GLDeviceFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    void TearDown() override {
        Reset3D();
        GR_Texture_FreeAll();
        GLDeviceFixture::TearDown();
    }
    uint32_t At(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * W + x]; }
};

TEST_F(D3DGL, CullingDrawsScreenClockwiseTrianglesOnly) {
    GR_3D_SetMode(true);
    GR_3D_SetProjectionOrtho(0, 0, float(W), float(H), 0);
    GR_3D_SetCulling(true);
    GR_Draw_SetColour(0x00FF00);
    // Clockwise as seen, the y axis pointing down.
    GR_3D_PrimitiveBegin(PRIM_TRIANGLELIST, -1);
    GR_3D_Vertex(4, 4, 0);
    GR_3D_Vertex(44, 4, 0);
    GR_3D_Vertex(4, 44, 0);
    // The same shape turned the other way round.
    GR_3D_Vertex(50, 4, 0);
    GR_3D_Vertex(50, 44, 0);
    GR_3D_Vertex(90, 4, 0);
    GR_3D_PrimitiveEnd();
    std::vector<uint32_t> px = Read();
    GLTest_SaveFrame("d3d_culling", px, W, H, 4);
    EXPECT_TRUE(ColourNear(At(px, 12, 12), 0xFF00FF00));
    EXPECT_TRUE(ColourNear(At(px, 58, 12), 0xFF000000));
    GR_3D_SetCulling(false);
    GR_3D_SetMode(false);
}

TEST_F(D3DGL, ALitBlockFaceTakesTheLightsColourTimesItsOwn) {
    GR_3D_SetMode(true);
    GR_3D_SetProjectionOrtho(0, 0, float(W), float(H), 0);
    GR_3D_SetLighting(true);
    GR_Light_DefineAmbient(0x000000);
    GR_Light_DefineDirection(0, 0, 0, 1, 0xFFFFFF);
    GR_Light_DefineEnable(0, true);
    GR_Draw_SetColour(0x0000FF);
    GR_3D_DrawBlock(16, 16, 10, 80, 80, 50, -1, 1, 1);
    std::vector<uint32_t> lit = Read();
    GLTest_SaveFrame("d3d_lit_block", lit, W, H, 4);
    EXPECT_TRUE(ColourNear(At(lit, 48, 48), 0xFFFF0000, 2)) << std::hex << At(lit, 48, 48);
    EXPECT_TRUE(ColourNear(At(lit, 4, 4), 0xFF000000));

    Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    GR_Light_DefineEnable(0, false);
    GR_3D_DrawBlock(16, 16, 10, 80, 80, 50, -1, 1, 1);
    std::vector<uint32_t> dark = Read();
    EXPECT_TRUE(ColourNear(At(dark, 48, 48), 0xFF000000, 2)) << std::hex << At(dark, 48, 48);
    GR_3D_SetLighting(false);
    GR_3D_SetMode(false);
}

// Shapes in perspective with the depth test: nearer parts hide farther ones;
// the model drawn twice lands at both places with one recording.
TEST_F(D3DGL, ShapesAndAModelInPerspective) {
    GR_3D_SetMode(true);
    GR_3D_SetProjectionExt(0, -60, -120, 0, 0, 0, 0, -1, 0, 60, 1, 1, 1000);
    GR_Draw_SetColour(0x3030C0);
    GR_3D_DrawFloor(-100, -100, 20, 100, 100, 20, -1, 1, 1);
    GR_Draw_SetColour(0x00C0C0);
    GR_3D_DrawBlock(-50, -10, -10, -20, 20, 20, -1, 1, 1);
    GR_Draw_SetColour(0xC08000);
    GR_3D_DrawCylinder(-10, -10, -10, 10, 10, 20, -1, 1, 1, true, 24);
    GR_Draw_SetColour(0x00C000);
    GR_3D_DrawCone(20, -10, -10, 45, 15, 20, -1, 1, 1, true, 16);
    int model = D3DModel_Create();
    CD3DModel* m = D3DModel_Get(model);
    m->AddCommand(MODEL_ELLIPSOID, {-8, -8, -8, 8, 8, 8, 1, 1, 0});
    m->commands.back().values[8].i = 16;
    GR_Draw_SetColour(0xFFFFFF);
    m->Draw(-35, -30, 0, -1);
    GR_Draw_SetColour(0x8080FF);
    m->Draw(35, -30, 0, -1);
    std::vector<uint32_t> px = Read();
    GLTest_SaveFrame("d3d_shapes", px, W, H, 4);
    ASSERT_EQ(m->recorders.size(), 1u);
    // Something of every colour drawn is on screen.
    int white = 0, pink = 0, floor = 0;
    for (uint32_t p : px) {
        white += ColourNear(p, 0xFFFFFFFF, 3);
        pink += ColourNear(p, 0xFFFF8080, 3);
        floor += ColourNear(p, 0xFFC03030, 3);
    }
    EXPECT_GT(white, 20);
    EXPECT_GT(pink, 20);
    EXPECT_GT(floor, 200);
    GR_3D_SetMode(false);
}

// Fog set once holds in every frame, whatever projections come between: two
// planes facing the camera, the near one before the fog starts, the far one
// past its end, drawn in perspective frame after frame with a 2-D view (a
// HUD) drawn after them.
TEST_F(D3DGL, FogInPerspectiveHoldsFrameAfterFrameWithAFlatViewBetween) {
    GR_3D_SetMode(true);
    GR_3D_SetCulling(false);
    GR_3D_SetFog(true, 0x0000FF, 200, 300);  // red
    for (int frame = 1; frame <= 3; ++frame) {
        Graphics::Clear(0xFF000000, 1.0f, 0, 7);
        GR_3D_SetProjectionExt(0, 0, -100, 0, 0, 0, 0, -1, 0, 60, 1, 1, 1000);
        GR_Draw_SetColour(0xFFFFFF);
        // With y pointing down the view's x runs from right to left.
        GR_3D_DrawFloor(0, -1000, 0, 1000, 1000, 0, -1, 1, 1);        // the left half, 100 away
        GR_3D_DrawFloor(-1000, -1000, 400, 0, 1000, 400, -1, 1, 1);  // the right half, 500 away
        std::vector<uint32_t> px = Read();
        EXPECT_TRUE(ColourNear(At(px, W / 4, H / 2), 0xFFFFFFFF, 2)) << "frame " << frame << ": the near plane";
        EXPECT_TRUE(ColourNear(At(px, 3 * W / 4, H / 2), 0xFFFF0000, 2)) << "frame " << frame << ": the far plane";
        GR_3D_SetProjectionOrtho(0, 0, float(W), float(H), 0);
        GR_Draw_Rectangle(0, 0, 8, 8, false);
        GraphicsFlush();
    }
    GR_3D_SetFog(false, 0, 0, 0);
    GR_3D_SetMode(false);
}

// The story crawl's frame on a 640 x 360 view: its text in perspective,
// then the plain 2-D projection back.
class StoryCrawlGL : public FileSandbox {
protected:
    static constexpr int W = 640, H = 360;

    void SetUp() override {
        FileSandbox::SetUp();
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        m_savedDraw = g_DrawState;
        ASSERT_NO_FATAL_FAILURE(GLTest_OpenWindow("story", W, H, &window));
        GR_Texture_FreeAll();
        ASSERT_TRUE(GR_D3D_Init(window, W, H, 0));
        GLTest_PinDriver();
        Font_ResetForTest(W, H);
        mkdir(data_.c_str(), 0700);
        mkdir(saveArea_.c_str(), 0700);
        WriteBytes(saveArea_ + "f.ttf", ReadBytes(DejaVuSans));
        ASSERT_TRUE(Start_Frame());
        GR_D3D_SetViewPort(0, 0, W, H);
        GR_D3D_SetViewProjection(0, 0, W, H, 0);
        Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    }
    void TearDown() override {
        GraphicsFlush();
        End_Frame(false);
        Reset3D();
        Font_Free();
        GR_Text_Free();
        Sprite_Init();
        g_CurrentDrawRect = {0, 0, 0, 0};
        GR_Texture_FreeAll();
        GR_D3D_End();
        g_DrawState = m_savedDraw;
        Graphics_TestRelease();
        if (window) SDL_DestroyWindow(window);
        GLTest_PinDriver();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        g_TraceConsole = m_savedTrace;
        FileSandbox::TearDown();
    }
    std::vector<uint32_t> Read() {
        GraphicsFlush();
        std::vector<uint32_t> px(size_t(W) * H, 0xDEADBEEF);
        EXPECT_EQ(Graphics::g_pDevice->GetPixels(nullptr, nullptr, px.data(), W), D3D_OK);
        return px;
    }
    // Where a point of the plane z = 0 lands: pixel x, y and its depth.
    static void Project(float x, float y, float out[3]) {
        D3DMATRIX view, projection, m;
        Graphics::GetMatrix(Graphics::MATRIX_VIEW, &view);
        Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &projection);
        Matrix_Multiply(&m, view, projection);
        float c[4];
        for (int j = 0; j < 4; ++j) c[j] = x * m.m[0][j] + y * m.m[1][j] + m.m[3][j];
        out[0] = (c[0] / c[3] + 1.0f) * W / 2.0f;
        out[1] = (1.0f - c[1] / c[3]) * H / 2.0f;
        out[2] = c[2] / c[3];
    }
    static bool Yellow(uint32_t p) { return ((p >> 16) & 0xFF) > 128 && ((p >> 8) & 0xFF) > 128 && (p & 0xFF) < 64; }

    SDL_Window* window = nullptr;
    CaptureConsole trace;

private:
    tagIConsole* m_savedTrace = nullptr;
    DrawState m_savedDraw;
};

TEST_F(StoryCrawlGL, TextInPerspectiveThenTwoDimensionsBack) {
    int font = Font_Add("f.ttf", 28, false, false, 32, 128);
    // Step 1 and 2 of the crawl's Draw event.
    GR_Draw_SetAlpha(1.0f);
    GR_3D_SetMode(true);
    GR_Text_SetFont(font);
    GR_Draw_SetColour(65535);
    GR_3D_SetProjectionExt(W / 2.0f, H, W / 1.5f, W / 2.0f, 0, 0, 0, -1, 0, 60, 1.77777777777778f, 0, 4096);
    // A near plane at 0 puts every point at depth 1, however far.
    for (float y : {350.0f, 200.0f, -800.0f}) {
        float p[3];
        Project(320, y, p);
        EXPECT_FLOAT_EQ(p[2], 1.0f) << y;
    }
    // Lines as the crawl places them: the 896-pixel block centred on the view,
    // from the bottom of the screen to far away.
    const char* lines[] = {"THE ROCKS OF VIMBLE", "A LONG WAY FROM HOME", "FAR AWAY"};
    const float ys[] = {200, 80, -600};
    for (int i = 0; i < 3; ++i) GR_Text_Draw((W - 896) / 2.0f, ys[i], lines[i], -1, -1);
    std::vector<uint32_t> px = Read();
    GLTest_SaveFrame("d3d_story_crawl", px, W, H, 1);
    // Each line shows in the band of rows its middle lands on: none is lost
    // to the far plane.
    for (float y : ys) {
        float p[3];
        Project(0, y + 14, p);
        int cy = int(p[1]), yellow = 0;
        ASSERT_TRUE(cy >= 4 && cy < H - 4) << y << " lands on row " << cy;
        for (int row = cy - 4; row <= cy + 4; ++row)
            for (int x = 0; x < W; ++x) yellow += Yellow(px[size_t(row) * W + size_t(x)]);
        EXPECT_GT(yellow, 5) << "line at y " << y;
    }
    // The first line lies below the screen's bottom edge, as the crawl's title does.
    float title[3];
    Project(0, 320, title);
    EXPECT_GT(title[1], float(H));
    // Lines further away are drawn smaller.
    float near[3], far[3], nearRight[3], farRight[3];
    Project(0, 320, near), Project(100, 320, nearRight), Project(0, 80, far), Project(100, 80, farRight);
    EXPECT_GT(nearRight[0] - near[0], farRight[0] - far[0]);

    // Step 6: the 2-D projection of the view again.
    GR_Draw_SetAlpha(1.0f);
    GR_3D_SetPerspective(false);
    GR_3D_SetProjectionOrtho(0, 0, W, H, 0);
    GR_3D_SetMode(false);
    Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Rectangle(10, 20, 29, 39, false);
    std::vector<uint32_t> flat = Read();
    EXPECT_TRUE(ColourNear(flat[size_t(20) * W + 10], 0xFFFFFFFF));
    EXPECT_TRUE(ColourNear(flat[size_t(39) * W + 29], 0xFFFFFFFF));
    EXPECT_TRUE(ColourNear(flat[size_t(40) * W + 30], 0xFF000000));
    EXPECT_TRUE(ColourNear(flat[size_t(19) * W + 9], 0xFF000000));
}

}  // namespace
