// Sprites built from image files and frames at run time, through the sprite
// built-ins by name and the CSprite builders, on the recording device.
// Fixtures are written by Pillow (tests/imagefiles.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"
#include "tests/GraphicsFixture.h"
#include "tests/ImageFilesFixture.h"
#include "tests/LoopbackHttp.h"

namespace {

using Arg = BuiltinArg;

// Runs the sprite built-ins on image files written once for the whole suite, with the sprite table
// emptied through ResetResources so that the first sprite of a test is index 0. The tests act by
// name through Call, then look into the CSprite itself for pixels, textures and ownership.
class SpriteImages : public ImageFilesFixture {
protected:
    // The files are shared by all the tests of the suite, so a test may read them but must not
    // change them.
    static void SetUpTestSuite() { WriteImageFiles("/tmp/vimble-sprites-XXXXXX"); }
    void ResetResources() override { Sprite_Init(); }
    // Reads a frame's 32-bit pixel row by row, with alpha in the top byte. Nothing is
    // range-checked: frame, x and y must lie inside the sprite's bitmaps.
    static uint32_t Pixel(const CSprite* s, int frame, int x, int y) {
        const CBitmap32* b = s->bitmaps[frame];
        return b->GetPixelBlock()[y * b->GetWidth() + x];
    }
};

TEST_F(SpriteImages, AStripOfThreeFramesDropsTheLastColumn) {
    // The strip is 100 pixels wide, and 100 / 3 gives frames of 33, so column 99 belongs to no
    // frame.
    const std::string index = Call("sprite_add", {"strip.png", 3, 0, 0, 0, 0});
    ASSERT_EQ(index, "0");
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(Call("sprite_get_number", {0}), "3");
    EXPECT_EQ(Call("sprite_get_width", {0}), "33");
    EXPECT_EQ(Call("sprite_get_height", {0}), "20");
    for (int f = 0; f < 3; ++f) {
        // Each pixel's colour holds its own place in the strip. Frame f starts at column 33f, so
        // the last pixel of frame 2 must say column 98.
        EXPECT_EQ(Pixel(s, f, 0, 0), 0xFF000007u | uint32_t(33 * f) << 16) << f;
        EXPECT_EQ(Pixel(s, f, 32, 19), 0xFF000007u | uint32_t(33 * f + 32) << 16 | 19u << 8) << f;
        // A texture index of 0 or more shows that the frame was also put on the device, not just
        // kept as a bitmap.
        EXPECT_GE(s->textures[f], 0);
    }
    // The 6-argument form makes the sprite neither precise nor preloaded.
    EXPECT_EQ(Call("sprite_get_precise", {0}), "0");
    EXPECT_EQ(Call("sprite_get_preload", {0}), "0");
    EXPECT_EQ(Errors(), "");
}

TEST_F(SpriteImages, FailedAddsGiveMinusOneAndTheirSlotBack) {
    // The 101 frames fail through integer division: 100 / 101 is 0 pixels for each frame.
    const std::vector<std::vector<Arg>> failing = {
        {"missing.png", 1, 0, 0, 0, 0},   // no such file
        {"rgb.jpg", 1, 0, 0, 0, 0},       // files are read as PNG only
        {"strip.png", 101, 0, 0, 0, 0},   // frames 0 pixels wide
        {7, 1, 0, 0, 0, 0},               // no file name at all
    };
    for (const auto& args : failing) {
        EXPECT_EQ(Call("sprite_add", args), "-1") << ShowValue(&args[0].v);
        // The count has to fall back to 0 after every failure, or the good add at the end would
        // not get index 0.
        EXPECT_EQ(Sprite_Count(), 0);
    }
    EXPECT_EQ(Call("sprite_add", {"strip.png", 1, 0, 0, 0, 0}), "0");
}

TEST_F(SpriteImages, RemovebackClearsEveryPixelOfTheBottomLeftColour) {
    ASSERT_EQ(Call("sprite_add", {"back.png", 1, 1, 0, 0, 0}), "0");
    const CSprite* s = Sprite_Get(0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The picture has its foreground where x * y leaves 1 when divided by 3: (1, 1) and
            // (2, 2) stay opaque, while (2, 1) and the bottom left (0, 3) are background and must
            // lose their alpha.
            const bool background = x * y % 3 != 1;
            EXPECT_EQ(Pixel(s, 0, x, y) >> 24, background ? 0u : 255u) << x << "," << y;
        }
    EXPECT_EQ(Call("sprite_get_transparent", {0}), "1");
}

// The first case has a missing sprite and also one argument too many, so its message shows that
// the sprite is looked up before the count is checked. The second has a real sprite and eight
// arguments, the third the right seven with a number as the file name.
TEST_F(SpriteImages, ReplaceChecksTheSpriteThenTheCountThenTheKinds) {
    struct Case {
        std::vector<Arg> args;
        const char* message;
    } cases[] = {
        {{5, "strip.png", 1, 0, 0, 0, 0, 0}, "Trying to replace non-existing sprite."},
        {{0, "strip.png", 1, 0, 0, 0, 0, 0}, "sprite_replace: illegal argument count"},
        {{0, 3, 1, 0, 0, 0, 0}, "sprite_replace: illegal argument type"},
    };
    ASSERT_EQ(Call("sprite_add", {"strip.png", 1, 0, 0, 0, 0}), "0");
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("sprite_replace", &id));
    for (const Case& c : cases) {
        // Called with any count, as the interpreter does for a wrong call.
        BuiltinResult r;
        // The pointers lead into the case's own arguments, which outlive the call. The cast is
        // needed because the call takes non-const values.
        std::vector<ScriptValue*> pointers;
        for (const Arg& a : c.args) pointers.push_back(const_cast<ScriptValue*>(&a.v));
        Code_Function_Call(id, nullptr, nullptr, &r.v, static_cast<int>(pointers.size()), pointers.data());
        EXPECT_EQ(ShowValue(&r.v), "0");
        const std::string errors = Errors();
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    // The correct form takes seven arguments. Two frames of an 8 pixel wide image are 4 wide each,
    // and the last two arguments become the origin.
    EXPECT_EQ(Call("sprite_replace", {0, "back.png", 2, 0, 0, 1, 2}), "1");
    EXPECT_EQ(Call("sprite_get_width", {0}), "4");
    // Unlike the 6-argument add, this form leaves the sprite both precise and preloaded.
    EXPECT_EQ(Call("sprite_get_precise", {0}), "1");
    EXPECT_EQ(Call("sprite_get_preload", {0}), "1");
    EXPECT_EQ(Call("sprite_get_xoffset", {0}), "1");
}

TEST_F(SpriteImages, AnAddedFrameIsResizedByNearestNeighbour) {
    ASSERT_EQ(Call("sprite_add", {"strip.png", 3, 0, 0, 0, 0}), "0");
    CSprite* s = Sprite_Get(0);
    // A 64 x 64 frame onto a 33 x 20 sprite.
    std::vector<uint32_t> pixels(64 * 64);
    // Each source pixel holds its own coordinates, so the resized frame shows exactly which pixel
    // was picked.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) pixels[y * 64 + x] = 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8;
    BitmapLoader* loader = BitmapLoader_Create(pixels.data(), 64, 64);
    TBitmap* image = loader->CreateBitmap(0);
    // The image and its loader are deleted straight after, so the new frame must hold pixels of
    // its own by the time this returns.
    s->AddFrameFromBitmap(image, false, false, true);
    delete image;
    delete loader;
    ASSERT_EQ(s->frameCount, 4);
    ASSERT_EQ(s->bitmaps[3]->GetWidth(), 33);
    ASSERT_EQ(s->bitmaps[3]->GetHeight(), 20);
    // Target column x takes source column x * 64 / 33, rounded down, and row y takes y * 64 / 20.
    // The last pixel (32, 19) therefore comes from (62, 60), with no blending of neighbours.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 33; ++x)
            ASSERT_EQ(Pixel(s, 3, x, y), 0xFF000000u | uint32_t(x * 64 / 33) << 16 | uint32_t(y * 64 / 20) << 8)
                << x << "," << y;
    EXPECT_GE(s->textures[3], 0);
}

TEST_F(SpriteImages, FrameBoundsOfAnEntryReachOnePastTheLastPixel) {
    CSprite s;
    s.frameCount = 1;
    TexturePageEntry entry{};
    // Only the fields that the bounds depend on are set; the rest of the entry stays zero.
    entry.targetX = 3, entry.targetY = 4, entry.sourceWidth = 10, entry.sourceHeight = 6;
    s.entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*)));
    s.entries[0] = &entry;  // a game-data entry: not owned
    BitmapBounds* box = s.GetFrameBounds(0);
    // The right edge is 3 + 10 = 13 and the bottom 4 + 6 = 10, while the last pixel covered is
    // (12, 9). Code that uses the box must treat right and bottom as exclusive.
    EXPECT_EQ((std::vector<int>{box->left, box->top, box->right, box->bottom}), (std::vector<int>{3, 4, 13, 10}));
    // The box is allocated for the caller, who has to free it, even when it is all zero.
    MemMgr_Free(box);
    // Frame 1 is one past the only frame: the answer is an empty box and not a null pointer.
    box = s.GetFrameBounds(1);
    EXPECT_EQ((std::vector<int>{box->left, box->top, box->right, box->bottom}), (std::vector<int>{0, 0, 0, 0}));
    MemMgr_Free(box);
}

TEST_F(SpriteImages, DuplicatesOwnTheirBitmaps) {
    ASSERT_EQ(Call("sprite_add", {"strip.png", 2, 0, 0, 0, 0}), "0");
    EXPECT_EQ(Call("sprite_duplicate", {0}), "1");
    const CSprite* a = Sprite_Get(0);
    const CSprite* b = Sprite_Get(1);
    ASSERT_EQ(b->bitmapCount, 2);
    // Comparing pointers shows separate storage, and comparing pixels shows equal content; a copy
    // needs both.
    EXPECT_NE(a->bitmaps[0], b->bitmaps[0]);
    EXPECT_EQ(Pixel(b, 1, 5, 5), Pixel(a, 1, 5, 5));
    EXPECT_NE(b->textures[0], a->textures[0]);
    // The name is built from the new sprite's index and not from the original's name.
    EXPECT_STREQ(Sprite_GetName(1), "__newsprite1");
    Call("sprite_delete", {0});
    // Read after the original is deleted, so shared pixels would show up here. Frames are 50 wide,
    // so column 5 of frame 1 is column 55 of the strip.
    EXPECT_EQ(Pixel(b, 1, 5, 5), 0xFF000007u | 55u << 16 | 5u << 8);
    // This 0 means failure although 0 is also a valid index, so only the message tells the two
    // apart.
    EXPECT_EQ(Call("sprite_duplicate", {0}), "0");
    EXPECT_NE(Errors().find("Trying to duplicate non-existing sprite."), std::string::npos);
}

TEST_F(SpriteImages, MergeTakesFramesIntoAnEmptySpriteAndResizesThem) {
    ASSERT_EQ(Call("sprite_add", {"strip.png", 3, 0, 0, 0, 0}), "0");  // 33 x 20
    ASSERT_EQ(Call("sprite_add", {"big.png", 1, 0, 0, 0, 0}), "1");    // 64 x 64
    const int empty = Sprite_CreateEmpty();
    // An empty sprite has no size of its own, so it takes the 33 x 20 of the source along with the
    // three frames.
    Call("sprite_merge", {empty, 0});
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Call("sprite_get_number", {empty}), "3");
    EXPECT_EQ(Call("sprite_get_width", {empty}), "33");
    // Here the target already has a size, so the 64 x 64 frame is scaled down to it and added as
    // frame 3.
    Call("sprite_merge", {0, 1});
    const CSprite* s = Sprite_Get(0);
    ASSERT_EQ(s->frameCount, 4);
    EXPECT_EQ(s->bitmaps[3]->GetWidth(), 33);
    EXPECT_EQ(s->bitmaps[3]->GetHeight(), 20);
    // The big image holds four times each coordinate. The last pixel comes from column 62 and row
    // 60, so the colour carries 248 and 240.
    EXPECT_EQ(Pixel(s, 3, 32, 19), 0xFF000009u | uint32_t(32 * 64 / 33 * 4) << 16 | uint32_t(19 * 64 / 20 * 4) << 8);
    Call("sprite_merge", {0, 9});
    EXPECT_NE(Errors().find("Trying to merge from non-existing sprite."), std::string::npos);
}

TEST_F(SpriteImages, AlphaFromASpriteOfAnotherSizeChangesOnlyTheCommonArea) {
    ASSERT_EQ(Call("sprite_add", {"big.png", 1, 0, 0, 0, 0}), "0");   // 64 x 64, grey up to 255
    ASSERT_EQ(Call("sprite_add", {"back.png", 1, 0, 0, 0, 0}), "1");  // 8 x 4
    // The alpha comes from the mean of the other sprite's three colour channels, pixel by pixel,
    // over the area the two have in common.
    Call("sprite_set_alpha_from_sprite", {0, 1});
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(Pixel(s, 0, 0, 0) >> 24, (10u + 20 + 30) / 3);
    // The foreground colour gives 350 / 3, rounded down to 116, and the background at (0, 0) gives
    // 20.
    EXPECT_EQ(Pixel(s, 0, 1, 1) >> 24, (200u + 100 + 50) / 3);
    // The first column beyond the 8 x 4 source; its alpha has to stay as it was.
    EXPECT_EQ(Pixel(s, 0, 8, 0) >> 24, 255u);
    EXPECT_EQ(Pixel(s, 0, 63, 63) >> 24, 255u);
    EXPECT_EQ(Errors(), "");
}

TEST_F(SpriteImages, AGrabOutsideTheScreenLeavesAnEmptySpriteInItsSlot) {
    // Unlike a failed sprite_add, a failed grab keeps its slot: the index is returned and the
    // sprite exists, but with no frames. Code that needs an image has to check the number of
    // frames.
    EXPECT_EQ(Call("sprite_create_from_screen", {5000, 5000, 16, 16, 0, 0, 0, 0}), "0");
    EXPECT_EQ(Call("sprite_exists", {0}), "1");
    EXPECT_EQ(Call("sprite_get_number", {0}), "0");
    // The draw rectangle is global, so it is saved here and put back after the last grab that
    // needs it.
    const DrawRectangle saved = g_CurrentDrawRect;
    g_CurrentDrawRect = {0, 0, 640, 480};
    EXPECT_EQ(Call("sprite_create_from_screen", {0, 0, 16, 8, 0, 0, 1, 2}), "1");
    ASSERT_EQ(Call("sprite_get_number", {1}), "1");
    EXPECT_EQ(Call("sprite_get_width", {1}), "16");
    EXPECT_EQ(Call("sprite_get_yoffset", {1}), "2");
    // A 32 x 32 grab into a 16 x 8 sprite: the added frame is resized and the sprite keeps its
    // size.
    Call("sprite_add_from_screen", {1, 0, 0, 32, 32, 0, 0});
    g_CurrentDrawRect = saved;
    ASSERT_EQ(Call("sprite_get_number", {1}), "2");
    EXPECT_EQ(Sprite_Get(1)->bitmaps[1]->GetWidth(), 16);
    EXPECT_EQ(Sprite_Get(1)->bitmaps[1]->GetHeight(), 8);
    Call("sprite_add_from_screen", {7, 0, 0, 32, 32, 0, 0});
    EXPECT_NE(Errors().find("Trying to add to non-existing sprite."), std::string::npos);
}

TEST_F(SpriteImages, AMaskBoxOutsideTheFrameWritesOnlyInside) {
    ASSERT_EQ(Call("sprite_add", {"back.png", 2, 0, 0, 0, 0}), "0");  // two 4 x 4 frames
    // The box reaches far beyond the 4 x 4 frame on every side and has to be cut to it for each of
    // the four kinds, or the mask would be written outside its buffer.
    for (int kind = 0; kind < 4; ++kind) {
        Call("sprite_collision_mask", {0, 1, 2, -50, -40, 500, 400, kind, 0});
        const CSprite* s = Sprite_Get(0);
        // Two masks because the sprite has two frames and the call asks for separate ones.
        ASSERT_EQ(s->maskCount, 2) << kind;
        // One byte for each pixel of the frame, 4 x 4.
        EXPECT_EQ(s->masks[0].byteCount, 16) << kind;
        EXPECT_EQ(Call("sprite_get_precise", {0}), "1");
    }
    Call("sprite_collision_mask", {9, 1, 2, 0, 0, 1, 1, 0, 0});
    EXPECT_NE(Errors().find("Trying to save non-existing sprite bitmap."), std::string::npos);
}

TEST_F(SpriteImages, SurfacesGiveSpritesAndFrames) {
    const int surface = Surface_Create(32, 16, -1);
    ASSERT_GE(surface, 0);
    EXPECT_EQ(Call("sprite_create_from_surface", {surface, 0, 0, 32, 16, 0, 0, 3, 4}), "0");
    ASSERT_EQ(Call("sprite_get_number", {0}), "1");
    EXPECT_EQ(Call("sprite_get_width", {0}), "32");
    EXPECT_EQ(Call("sprite_get_xoffset", {0}), "3");
    EXPECT_EQ(Call("sprite_get_preload", {0}), "0");
    // The short form of older game data: the absent flags read false.
    Code_Function_Free();
    // The version is read while the functions are registered, so it is lowered just for
    // InitResourceFunctions and raised again before any call. The old registrations are freed
    // first so that the names can be set up anew.
    GameDataVersion = 700;
    InitResourceFunctions();
    GameDataVersion = 800;
    Call("sprite_add_from_surface", {0, surface, 0, 0, 8, 8});
    ASSERT_EQ(Call("sprite_get_number", {0}), "2");
    // The 8 x 8 area was resized, as the sprite is already 32 wide.
    EXPECT_EQ(Sprite_Get(0)->bitmaps[1]->GetWidth(), 32);
    // No such surface: as with a grab off the screen, a sprite is made without frames. Under the
    // older registration this call takes eleven arguments, against nine above.
    EXPECT_EQ(Call("sprite_create_from_surface", {surface + 9, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0}), "1");
    EXPECT_EQ(Call("sprite_get_number", {1}), "0");
    Surface_FreeAll();
}

TEST_F(SpriteImages, ADuplicateOfAGameDataSpriteOwnsItsPagePixels) {
    // A 16 x 16 page; the frame is its 6 x 4 rectangle at (5, 2), placed at
    // (1, 3) of an 8 x 8 frame.
    std::vector<uint32_t> page(16 * 16);
    // The pixel's index in the page is stored in its colour, so each of the 256 is different and a
    // wrong offset cannot go unseen.
    for (int i = 0; i < 256; ++i) page[i] = 0xFF000000u | uint32_t(i) << 8 | uint32_t(i & 0xF);
    const int texture = GR_Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(page.data()), 16 * 16 * 4);
    ASSERT_GE(texture, 0);
    // In order: the rectangle on the page, its place inside the frame, the full frame size and the
    // texture.
    TexturePageEntry entry{5, 2, 6, 4, 1, 3, 6, 4, 8, 8, int16_t(texture)};
    // The table starts empty, and the sprite fetched by Sprite_Get(0) just below depends on this
    // call.
    Sprite_SetName(0, "spr_data");
    CSprite* original = Sprite_Get(0);
    original->frameCount = 1;
    original->width = original->height = 8;
    original->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*)));
    original->entries[0] = &entry;
    // Checks the precondition: with an entry that it does not own, the sprite must count as one
    // from the game data, or the duplicate would take another path.
    ASSERT_TRUE(original->UsesGameDataEntries());

    ASSERT_EQ(Call("sprite_duplicate", {0}), "1");
    const CSprite* copy = Sprite_Get(1);
    ASSERT_EQ(copy->bitmapCount, 1);
    EXPECT_TRUE(copy->ownsEntries);
    // The copy needs an entry of its own, because the original's is a local variable of this test.
    EXPECT_NE(copy->entries[0], &entry);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The image covers columns 1 to 6 and rows 3 to 6 of the frame. Frame pixel (1, 3) is
            // page pixel (5, 2), index 37, and (6, 6) is (10, 5), index 90; everything around them
            // must be fully zero.
            const bool inside = x >= 1 && x < 7 && y >= 3 && y < 7;
            EXPECT_EQ(Pixel(copy, 0, x, y), inside ? page[(y - 3 + 2) * 16 + (x - 1 + 5)] : 0u) << x << "," << y;
        }
    EXPECT_GE(copy->textures[0], 0);
    // Cleared so that the sprite, which outlives this function, keeps no pointer to a local that
    // is gone.
    original->entries[0] = nullptr;  // the entry is this test's
}

TEST_F(SpriteImages, SavedFramesAndStripsArePngsOfTheirPixels) {
    const std::string area = dir_ + "/data";
    // Saved files go below this folder, in one named after the game, so both are pointed into the
    // test's own folder and reset at the end.
    setenv("XDG_DATA_HOME", area.c_str(), 1);
    LoadSave_SetGameName("saves");
    ASSERT_EQ(Call("sprite_add", {"s48.png", 3, 0, 0, 0, 0}), "0");
    // The folder "out" does not exist yet, so saving has to create it.
    Call("sprite_save_strip", {0, "out/strip.png"});
    Call("sprite_save", {0, 1, "frame.png"});
    Call("sprite_save", {0, 3, "none.png"});  // no such frame: nothing written
    EXPECT_EQ(Errors(), "");
    // The picture is five times the column, thirty times the row, 1, and an alpha of 200 plus the
    // column. At (47, 7) that is 235, 210, 1 and 247, so alpha has to survive the saving
    // unchanged.
    EXPECT_EQ(PillowReads(area + "/saves/out/strip.png", "(0, 0), (47, 7), (17, 2)"),
              "RGBA 48 8 (0, 0, 1, 200) (235, 210, 1, 247) (85, 60, 1, 217)\n");
    // Frame 1 starts at column 16 of the strip, hence 80 and 216 at its corner.
    EXPECT_EQ(PillowReads(area + "/saves/frame.png", "(0, 0), (15, 7)"),
              "RGBA 16 8 (80, 0, 1, 216) (155, 210, 1, 231)\n");
    EXPECT_NE(access((area + "/saves/none.png").c_str(), F_OK), 0);
    Call("sprite_save", {0, 0, ""});
    EXPECT_NE(Errors().find("Trying to save sprite bitmap to empty image file name."), std::string::npos);
    LoadSave_SetGameName(nullptr);
    unsetenv("XDG_DATA_HOME");
}

// ---------------------------------------------------------------------------
// Sprites by URL

class SpriteUrls : public SpriteImages {
protected:
    static void SetUpTestSuite() {
        SpriteImages::SetUpTestSuite();
        // A file with an image's name but plain text inside, written after the base has made the
        // folder and before the server starts to serve it.
        std::system(("printf 'not an image' > '" + dir_ + "/text.png'").c_str());
        server_ = new LoopbackHttp();
        ASSERT_TRUE(server_->Start(dir_)) << "python3 -m http.server on 127.0.0.1";
    }
    // The server is stopped first, as the folder it serves belongs to the base suite.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        SpriteImages::TearDownTestSuite();
    }
    void SetUp() override {
        SpriteImages::SetUp();
        g_imageResults.clear();
        // Swapped after the base SetUp, so that the pointer kept is the one the base expects to
        // find again in its TearDown.
        trace_ = g_TraceConsole;
        g_TraceConsole = &traceLines_;
    }
    void TearDown() override {
        // The requests are waited for before their contexts are freed, since a running one would
        // still be using its context.
        Http_JoinAll();
        Http_FreeContexts();
        g_TraceConsole = trace_;
        SpriteImages::TearDown();
    }
    // The newest request's completion is watched; the stage runs until every
    // request has been completed.
    void Finish() {
        ASSERT_NE(g_pHttpHead, nullptr);
        // The recording wrapper below replaces this callback and names the same function, so the
        // check makes sure that the test still runs what the product would run.
        ASSERT_EQ(g_pHttpHead->completion, Sprite_ImageLoaded);
        ASSERT_EQ(g_pHttpHead->cleanup, Sprite_FreeRequestData);
        g_pHttpHead->completion = RecordImageLoaded<Sprite_ImageLoaded>;
        ASSERT_TRUE(LoopbackHttp::RunRequests()) << "requests still open";
        // The map exists only while the event runs, so the global must be back at -1 afterwards.
        EXPECT_EQ(async_load, -1);
    }
    static std::string Url(const char* file) { return server_->Url(file); }

    static LoopbackHttp* server_;
    CaptureConsole traceLines_;
    tagIConsole* trace_ = nullptr;
};
LoopbackHttp* SpriteUrls::server_ = nullptr;

TEST_F(SpriteUrls, AnAddAnswersAtOnceAndTheImageFillsTheSpriteWhenItArrives) {
    const std::string url = Url("strip.png");
    ASSERT_EQ(Call("sprite_add", {url.c_str(), 3, 0, 0, 0, 0}), "0");
    // The index is already valid, but the sprite has no frames until the request has completed.
    EXPECT_EQ(Call("sprite_get_number", {0}), "0");
    EXPECT_EQ(Call("sprite_get_name", {0}), "\"__newsprite0\"");
    Finish();
    ASSERT_EQ(g_imageResults.size(), 1u);
    EXPECT_EQ(g_imageResults[0], "60 filename=" + url + ";http_status=200;id=0;status=0;");
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(Call("sprite_get_number", {0}), "3");
    EXPECT_EQ(Call("sprite_get_width", {0}), "33");
    // The last pixel of frame 2: column 2 * 33 + 32 = 98, row 19, the same split as for a local
    // file.
    EXPECT_EQ(Pixel(s, 2, 32, 19), 0xFF000007u | uint32_t(98) << 16 | 19u << 8);
    EXPECT_EQ(traceLines_.text.find("Failed"), std::string::npos);
    EXPECT_EQ(Errors(), "");
}

// A JPEG and a GIF load here, whereas sprite_add on a local file takes only PNG. What counts is
// the start of the data, not the file name.
TEST_F(SpriteUrls, EachDecoderByTheDataItsBytesBegin) {
    struct Case {
        const char* file;
        int width, height;
    } cases[] = {{"rgb.jpg", 37, 21}, {"trans5.gif", 6, 4}, {"s48.png", 48, 8}};
    for (const Case& c : cases) {
        g_imageResults.clear();
        const std::string index = Call("sprite_add", {Url(c.file).c_str(), 1, 0, 0, 0, 0});
        Finish();
        ASSERT_EQ(g_imageResults.size(), 1u) << c.file;
        EXPECT_EQ(Call("sprite_get_number", {std::atoi(index.c_str())}), "1") << c.file;
        EXPECT_EQ(Call("sprite_get_width", {std::atoi(index.c_str())}), std::to_string(c.width)) << c.file;
        EXPECT_EQ(Call("sprite_get_height", {std::atoi(index.c_str())}), std::to_string(c.height)) << c.file;
    }
    EXPECT_EQ(traceLines_.text.find("Failed"), std::string::npos);
}

TEST_F(SpriteUrls, FailedRequestsStillFireAndLeaveTheSpriteEmpty) {
    const std::string missing = Url("missing.png"), text = Url("text.png");
    // A port that was just found free, so nothing listens there and the connection itself fails.
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttp::FreePort()) + "/a.png";
    struct Case {
        const std::string* url;
        const char* map;
        const char* status;
        const char* trace;  // a line the trace console shows, "" for none
    } cases[] = {
        {&missing, "http_status=404;", "status=0;", ""},  // the error page is not decoded
        {&text, "http_status=200;", "status=0;", "Failed to decode data in Sprite_Add "},
        {&closed, "http_status=0;", "status=-1;", "HttpError:InternetConnect: "},  // nothing answered
    };
    // Each failed request leaves its empty sprite in place, so the indexes run 0, 1, 2. A failed
    // local file would have given its slot back.
    int index = 0;
    for (const Case& c : cases) {
        g_imageResults.clear();
        traceLines_.text.clear();
        ASSERT_EQ(Call("sprite_add", {c.url->c_str(), 1, 0, 0, 0, 0}), std::to_string(index)) << *c.url;
        Finish();
        ASSERT_EQ(g_imageResults.size(), 1u) << *c.url;
        // The status tells a request that was answered, 0, from one that never connected, -1. Both
        // the 404 and the undecodable text count as answered.
        EXPECT_EQ(g_imageResults[0], "60 filename=" + *c.url + ";" + c.map + "id=" + std::to_string(index) + ";" +
                                         c.status)
            << *c.url;
        EXPECT_EQ(Call("sprite_get_number", {index}), "0") << *c.url;
        if (*c.trace) {
            // For the text file the line must also end in the URL, so the failure can be traced to
            // its request.
            EXPECT_NE(traceLines_.text.find(c.trace + (c.url == &text ? *c.url + "\n" : std::string())),
                      std::string::npos)
                << traceLines_.text;
        } else {
            EXPECT_EQ(traceLines_.text.find("Failed"), std::string::npos) << traceLines_.text;
        }
        ++index;
    }
}

TEST_F(SpriteUrls, AReplaceAnswersFalseAtOnceAndReplacesWhenTheImageArrives) {
    ASSERT_EQ(Call("sprite_add", {"back.png", 1, 0, 0, 0, 0}), "0");
    // The 0 does not mean failure here: the request is under way, and the old 8 pixel wide image
    // stays until it completes. The temporary string lives until the end of the statement, so the
    // pointer holds during the call.
    EXPECT_EQ(Call("sprite_replace", {0, Url("strip.png").c_str(), 2, 0, 0, 0, 0}), "0");
    EXPECT_EQ(Call("sprite_get_width", {0}), "8");
    Finish();
    EXPECT_EQ(Call("sprite_get_number", {0}), "2");
    // Two frames of the 100 pixel wide strip.
    EXPECT_EQ(Call("sprite_get_width", {0}), "50");
    EXPECT_EQ(Errors(), "");
}

TEST_F(SpriteUrls, ASpriteDeletedBeforeItsImageArrivesStaysDeleted) {
    ASSERT_EQ(Call("sprite_add", {Url("strip.png").c_str(), 1, 0, 0, 0, 0}), "0");
    EXPECT_EQ(Call("sprite_delete", {0}), "1");
    // The request is not cancelled by the delete. It completes for an index that is gone, still
    // fires its event once, and must not bring the sprite back.
    Finish();
    ASSERT_EQ(g_imageResults.size(), 1u);
    EXPECT_FALSE(Sprite_Exists(0));
}

}  // namespace
