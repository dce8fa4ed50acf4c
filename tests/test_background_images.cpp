// Backgrounds made at run time through the background built-ins by name:
// images from files and URLs, one colour, gradients, copies, alpha and saves,
// on the recording device. Fixtures are written by Pillow (tests/imagefiles.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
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
#include "Files/Support/Support_DSMap.h"
#include "Platform/Thread.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"
#include "tests/GraphicsFixture.h"
#include "tests/ImageFilesFixture.h"
#include "tests/LoopbackHttp.h"

namespace {

using Arg = BuiltinArg;

// Pixels are laid out as 0xAARRGGBB, while an engine colour keeps red in its lowest byte. So
// 16711680 (0xFF0000) is blue, and the engine colour 255 used further down is red, 0xFFFF0000 as a
// pixel.
constexpr uint32_t OpaqueBlue = 0xFF0000FFu;  // engine colour 16711680 as a pixel

// Tests name slots by fixed numbers starting at 0, so they depend on an empty background table at
// the start of each test; ResetResources provides it through Background_Init. The image files are
// written once for the whole suite and shared, so a test must not change them.
class BackgroundImages : public ImageFilesFixture {
protected:
    static void SetUpTestSuite() {
        WriteImageFiles("/tmp/vimble-backgrounds-XXXXXX");
        // No image at all, and a PNG cut short after its signature and header.
        std::system(("printf 'not an image' > '" + dir_ + "/text.png'").c_str());
        // A PNG signature takes 8 bytes and the IHDR chunk 25, so 40 bytes hold the complete size
        // information plus 7 bytes of the next chunk. A decoder can learn the dimensions but finds
        // no pixel data.
        std::system(("head -c 40 '" + dir_ + "/back.png' > '" + dir_ + "/cut.png'").c_str());
    }
    void ResetResources() override { Background_Init(); }
    void TearDown() override {
        // UseOlderGameData leaves this global at 700. Without the reset, a later test would start
        // with the older version in force.
        GameDataVersion = 800;
        ImageFilesFixture::TearDown();
    }
    // Registers the forms of older game data.
    static void UseOlderGameData() {
        // The old table goes first and the version is set before registering, because argument
        // counts depend on it: background_create_from_screen takes six arguments at 800 and seven
        // at 700. Backgrounds already made keep their slots.
        Code_Function_Free();
        GameDataVersion = 700;
        InitResourceFunctions();
    }
    // The built-in given its registered count of arguments in a block of
    // exactly that size, so that a read past them is caught by the sanitizer.
    static std::string CallExact(const char* name, const std::vector<Arg>& args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry* entry = Code_Function_Get(id);
        // A function that returns a string cannot use the ASSERT macros, so the checks here only
        // record a failure. This return is what stops a call through a missing entry.
        if (!entry) return "unregistered";
        EXPECT_EQ(entry->argumentCount, static_cast<int>(args.size())) << name;
        std::vector<ScriptValue> block(args.size());
        for (size_t i = 0; i < args.size(); ++i) block[i] = args[i].v;  // borrowed: the Args free them
        BuiltinResult r;
        entry->function(&r.v, nullptr, nullptr, static_cast<int>(block.size()), block.data());
        return ShowValue(&r.v);
    }
    // Rows follow each other without padding, so (x, y) is element y * width + x. The slot must be
    // filled and own a bitmap, and nothing checks the coordinates; a background that has only a
    // texture page entry cannot be read this way.
    static uint32_t Pixel(int index, int x, int y) {
        const CBitmap32* b = Background_Get(index)->bitmap;
        return b->GetPixelBlock()[y * b->GetWidth() + x];
    }
    // Every pixel of the background's bitmap equals pixel.
    static bool AllPixels(int index, uint32_t pixel) {
        // A bitmap without pixels also passes, so tests check the size before relying on this.
        const CBitmap32* b = Background_Get(index)->bitmap;
        for (int i = 0; i < b->GetWidth() * b->GetHeight(); ++i)
            if (b->GetPixelBlock()[i] != pixel) return false;
        return true;
    }
};

TEST_F(BackgroundImages, FilesOfEachKindGiveBackgroundsWithTheirPixels) {
    struct Case {
        const char* file;
        int width, height;
    } cases[] = {{"back.png", 8, 4}, {"rgb.jpg", 37, 21}, {"trans5.gif", 6, 4}};
    // background_add answers the slot it filled, and slots are handed out in order, so index
    // serves both as the expected answer and as the handle for the queries that follow.
    int index = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(Call("background_add", {c.file, 0, 0}), std::to_string(index)) << c.file;
        EXPECT_EQ(Call("background_get_width", {index}), std::to_string(c.width)) << c.file;
        EXPECT_EQ(Call("background_get_height", {index}), std::to_string(c.height)) << c.file;
        EXPECT_GE(Background_Get(index)->texture, 0) << c.file;
        // Text results are shown inside double quotes, which is why the expected name carries
        // them.
        EXPECT_EQ(Call("background_get_name", {index}), "\"__newbackground" + std::to_string(index) + "\"");
        ++index;
    }
    EXPECT_EQ(Pixel(0, 1, 1), 0xFFC86432u);  // (200, 100, 50)
    EXPECT_EQ(Pixel(2, 5, 0) >> 24, 0u);     // the GIF's transparent index
    // The 1 asks for transparency. Pixel (0, 0) must lose its alpha here, although the same file
    // in slot 0 was loaded opaque.
    EXPECT_EQ(Call("background_add", {"back.png", 1, 0}), "3");
    EXPECT_EQ(Pixel(3, 0, 0) >> 24, 0u);  // the bottom-left colour removed
    EXPECT_EQ(Call("background_get_transparent", {3}), "1");
    // Slot 9 was never filled. Asking for its width answers -1 and raises no error, as the next
    // check confirms.
    EXPECT_EQ(Call("background_get_width", {9}), "-1");
    EXPECT_EQ(Errors(), "");
}

TEST_F(BackgroundImages, AnImageBeyondTheLargestTextureBecomesOpaqueBlueOfTheLimit) {
    // The call still succeeds and fills a slot. Only the side over the limit is cut, to 4096,
    // while the height of 10 stays; none of the image's own pixels survive.
    ASSERT_EQ(Call("background_add", {"wide.png", 0, 0}), "0");
    EXPECT_EQ(Call("background_get_width", {0}), "4096");
    EXPECT_EQ(Call("background_get_height", {0}), "10");
    // This has to be an ASSERT placed before AllPixels, which would accept an empty bitmap.
    ASSERT_EQ(Background_Get(0)->bitmap->GetWidth(), 4096);
    EXPECT_TRUE(AllPixels(0, OpaqueBlue));
    EXPECT_NE(trace.Take().find("Error creating background: image width or height exceeds maximum texture size of 4096\n"),
              std::string::npos);
}

TEST_F(BackgroundImages, ColoursAndGradientsAreClampedToOneThroughTheLimit) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        int width, height;
        // True only when a side exceeds 4096. The 5000 and 9000 are cut with a message, 0 and -3
        // are raised to 1 silently, and exactly 4096 passes unchanged.
        bool message;
    } cases[] = {
        {"background_create_colour", {5000, 0, 255}, 4096, 1, true},
        {"background_create_color", {-3, 7, 255}, 1, 7, false},
        {"background_create_colour", {4096, 4096, 255}, 4096, 4096, false},
        {"background_create_gradient", {0, 9000, 255, 0, 1}, 1, 4096, true},
        {"background_create_gradient", {12, 3, 255, 0, 0}, 12, 3, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Taking the trace empties it, so the message looked for below can only come from this
        // case.
        trace.Take();
        ASSERT_EQ(Call(c.name, c.args), std::to_string(index)) << index;
        const CBackground* b = Background_Get(index);
        EXPECT_EQ(b->width, c.width) << index;
        EXPECT_EQ(b->height, c.height) << index;
        ASSERT_NE(b->bitmap, nullptr) << index;
        EXPECT_EQ(b->bitmap->GetWidth(), c.width) << index;
        EXPECT_EQ(b->bitmap->GetHeight(), c.height) << index;
        EXPECT_EQ(trace.Take().find("maximum texture size of 4096") != std::string::npos, c.message) << index;
        ++index;
    }
    EXPECT_TRUE(AllPixels(0, 0xFFFF0000u));  // engine red
    EXPECT_EQ(Pixel(4, 0, 0), 0xFFFF0000u);
    // Kind 0 runs along the width. Column 11 of 12 lies 11/12 of the way from red to black, which
    // leaves 255 / 12 = 21.25, cut to 21 = 0x15; the second colour itself is never quite reached.
    EXPECT_EQ(Pixel(4, 11, 0), 0xFF150000u);  // 255 x 1/12 of the way from black
    // With game data of version 800 a colour is preloaded; older data says so in a fourth argument.
    EXPECT_EQ(Call("background_get_preload", {0}), "1");
    // Only the function table is rebuilt. The five backgrounds from the loop stay, so the next one
    // lands in slot 5.
    UseOlderGameData();
    ASSERT_EQ(Call("background_create_colour", {2, 2, 0, 0}), "5");
    EXPECT_EQ(Call("background_get_preload", {5}), "0");
}

TEST_F(BackgroundImages, UndecodableImagesGiveMinusOneOrFalseAndKeepTheBackground) {
    for (const char* file : {"text.png", "cut.png", "missing.png"}) {
        // Every failed add must give its slot back; otherwise slot 0 would stay occupied and the
        // successful add below would not answer 0.
        EXPECT_EQ(Call("background_add", {file, 0, 0}), "-1") << file;
        EXPECT_EQ(Background_Get(0), nullptr) << file;
    }
    // A number where the file name belongs is answered like an image that cannot be decoded,
    // without raising an error.
    EXPECT_EQ(Call("background_add", {7, 0, 0}), "-1");
    EXPECT_NE(trace.Take().find("Failed to decode background data in text.png\n"), std::string::npos);
    // The slots given back are used again.
    ASSERT_EQ(Call("background_add", {"back.png", 0, 0}), "0");
    const CBackground* b = Background_Get(0);
    // The pointer and the texture number are kept to compare identity, not content. A failed
    // replace must leave these very objects in place, so nothing old may be released until the new
    // image has been decoded.
    const CBitmap32* image = b->bitmap;
    const int texture = b->texture;
    ASSERT_GE(texture, 0);
    for (const char* file : {"text.png", "cut.png", "missing.png"}) {
        EXPECT_EQ(Call("background_replace", {0, file, 0, 0}), "0") << file;
        EXPECT_EQ(b->bitmap, image) << file;
        EXPECT_EQ(b->texture, texture) << file;
        EXPECT_TRUE(GR_Texture_Exists(texture)) << file;
        EXPECT_EQ(b->width, 8) << file;
    }
    EXPECT_EQ(Call("background_replace", {0, "big.png", 0, 0}), "1");
    EXPECT_EQ(Call("background_get_width", {0}), "64");
    EXPECT_EQ(Call("background_get_preload", {0}), "1");  // the 4-argument form preloads
    EXPECT_EQ(Errors(), "");
    // A missing slot answers 0 just like an undecodable image, but it also raises an error. The
    // check for no errors therefore has to come before this call.
    EXPECT_EQ(Call("background_replace", {3, "big.png", 0, 0}), "0");
    EXPECT_NE(Errors().find("Trying to replace non-existing background."), std::string::npos);
}

TEST_F(BackgroundImages, ShortRegisteredFormsReadAbsentFlagsAsFalse) {
    ASSERT_EQ(CallExact("background_add", {"back.png", 0, 0}), "0");
    EXPECT_EQ(Call("background_get_preload", {0}), "0");
    ASSERT_EQ(CallExact("background_create_gradient", {4, 4, 0, 255, 3}), "1");
    EXPECT_EQ(Call("background_get_preload", {1}), "0");
    // One surface serves both the seven-argument form and the later eight-argument form, so it is
    // freed only after the second grab.
    const int surface = Surface_Create(16, 8, -1);
    ASSERT_GE(surface, 0);
    ASSERT_EQ(CallExact("background_create_from_surface", {surface, 0, 0, 16, 8, 0, 0}), "2");
    EXPECT_EQ(Call("background_get_width", {2}), "16");
    EXPECT_EQ(Call("background_get_preload", {2}), "0");
    // Older game data's longer forms carry the flag.
    UseOlderGameData();
    ASSERT_EQ(Call("background_add", {"back.png", 0, 0, 1}), "3");
    EXPECT_EQ(Call("background_get_preload", {3}), "1");
    ASSERT_EQ(Call("background_create_from_surface", {surface, 0, 0, 16, 8, 0, 0, 1}), "4");
    EXPECT_EQ(Call("background_get_preload", {4}), "1");
    ASSERT_EQ(Call("background_add_alpha", {"s48.png", 0}), "5");
    EXPECT_EQ(Pixel(5, 1, 0), 0xC9050001u);  // its own alpha, 201
    Surface_FreeAll();
    EXPECT_EQ(Errors(), "");
}

TEST_F(BackgroundImages, AlphaFromAnImageOfAnotherSizeChangesOnlyTheCommonArea) {
    ASSERT_EQ(Call("background_add", {"big.png", 0, 0}), "0");   // 64 x 64, opaque
    ASSERT_EQ(Call("background_add", {"back.png", 0, 0}), "1");  // 8 x 4
    // The first argument is the background that changes, the second the one that supplies the
    // values. The new alpha is the mean of the source pixel's red, green and blue: (10, 20, 30)
    // gives 20, and (200, 100, 50) gives 350 / 3, cut to 116.
    Call("background_set_alpha_from_background", {0, 1});
    EXPECT_EQ(Pixel(0, 0, 0) >> 24, (10u + 20 + 30) / 3);
    EXPECT_EQ(Pixel(0, 1, 1) >> 24, (200u + 100 + 50) / 3);
    // Column 8 and row 4 are the first ones beyond the 8 x 4 source, so an area one pixel too
    // large would show up here.
    EXPECT_EQ(Pixel(0, 8, 0) >> 24, 255u);
    EXPECT_EQ(Pixel(0, 0, 4) >> 24, 255u);
    EXPECT_EQ(Pixel(0, 63, 63) >> 24, 255u);
    // The smaller one takes from the larger's top-left corner only.
    Call("background_set_alpha_from_background", {1, 0});
    // The earlier call altered only the alpha of slot 0, so its colour at (7, 3) is still (28, 12,
    // 9), and the mean is 49 / 3, cut to 16.
    EXPECT_EQ(Pixel(1, 7, 3) >> 24, (7u * 4 + 3 * 4 + 9) / 3);
    EXPECT_EQ(Errors(), "");
}

TEST_F(BackgroundImages, ScreenGrabsKeepTheirSlotWhateverComesBack) {
    // The rectangle lies outside the screen, so nothing is grabbed. The slot is taken all the
    // same: it exists, with width 0.
    EXPECT_EQ(Call("background_create_from_screen", {5000, 5000, 16, 16, 0, 0}), "0");
    EXPECT_EQ(Call("background_exists", {0}), "1");
    EXPECT_EQ(Call("background_get_width", {0}), "0");
    // The drawing rectangle is global state, set here so that grabs near (0, 0) fall inside it.
    // The checks up to the restore are EXPECTs, which continue after a failure, so the old value
    // is put back.
    const DrawRectangle saved = g_CurrentDrawRect;
    g_CurrentDrawRect = {0, 0, 640, 480};
    EXPECT_EQ(CallExact("background_create_from_screen", {0, 0, 16, 8, 0, 0}), "1");
    EXPECT_EQ(Call("background_get_width", {1}), "16");
    EXPECT_EQ(Call("background_get_height", {1}), "8");
    EXPECT_EQ(Call("background_get_preload", {1}), "0");
    // Any other count builds nothing.
    EXPECT_EQ(Call("background_create_from_screen", {0, 0, 16, 8, 0}), "2");
    EXPECT_EQ(Call("background_get_width", {2}), "0");
    UseOlderGameData();
    // In this seven-argument form the fifth argument asks for transparency and the seventh for
    // preloading, as the queries below confirm.
    EXPECT_EQ(CallExact("background_create_from_screen", {0, 0, 4, 2, 1, 0, 1}), "3");
    g_CurrentDrawRect = saved;
    EXPECT_EQ(Call("background_get_width", {3}), "4");
    EXPECT_EQ(Call("background_get_transparent", {3}), "1");
    EXPECT_EQ(Call("background_get_preload", {3}), "1");
    EXPECT_EQ(Errors(), "");
}

// Slot 0 holds a background as game data supplies it, with its pixels on a shared texture page and
// no bitmap of its own. The background keeps the address of entry_, so the entry is a member and
// lives as long as the test.
class GameDataBackground : public BackgroundImages {
protected:
    // A 16 x 16 page; the background is its 6 x 4 rectangle at (5, 2).
    void SetUp() override {
        BackgroundImages::SetUp();
        page_.resize(16 * 16);
        // Green is the pixel's index, from 0 to 255, and so differs for every pixel. A copy taken
        // with a wrong offset or row length cannot match by chance.
        for (int i = 0; i < 256; ++i) page_[i] = 0xFF000000u | uint32_t(i) << 8 | uint32_t(i & 0xF);
        const int texture =
            GR_Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(page_.data()), 16 * 16 * 4);
        ASSERT_GE(texture, 0);
        entry_ = TexturePageEntry{5, 2, 6, 4, 0, 0, 6, 4, 6, 4, int16_t(texture)};
        // With texture -1 and a null bitmap, the entry is the background's only source of pixels.
        ASSERT_EQ(Background_Store(new CBackground{6, 4, false, false, false, -1, nullptr, &entry_}, "bg_data"), 0);
    }
    // Converts a background coordinate to a page index by adding the rectangle's origin: (0, 0) is
    // 2 * 16 + 5 = 37, and (5, 3) is 5 * 16 + 10 = 90.
    uint32_t PagePixel(int x, int y) const { return page_[(y + 2) * 16 + x + 5]; }

    std::vector<uint32_t> page_;
    TexturePageEntry entry_{};
};

TEST_F(GameDataBackground, OnlyItsDuplicateHasPixelsToSave) {
    const std::string area = dir_ + "/data";
    // The data directory and the game name together decide where saves land, here data/saves under
    // the fixture's folder. Both are process-wide, so the test undoes them at its end.
    setenv("XDG_DATA_HOME", area.c_str(), 1);
    LoadSave_SetGameName("saves");
    trace.Take();
    // Slot 0 has only its page entry. The save prints a message and writes no file, but it raises
    // no error, unlike the empty name and the unfilled slot below.
    Call("background_save", {0, "data.png"});
    EXPECT_EQ(trace.Take(), "background_save() failed - no bitmap data available\n");
    EXPECT_NE(access((area + "/saves/data.png").c_str(), F_OK), 0);

    ASSERT_EQ(Call("background_duplicate", {0}), "1");
    const CBackground* copy = Background_Get(1);
    EXPECT_EQ(copy->entry, nullptr);
    ASSERT_NE(copy->bitmap, nullptr);
    EXPECT_GE(copy->texture, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel(1, x, y), PagePixel(x, y)) << x << "," << y;
    // Pillow reads the file back independently of the engine, so a swap of channels on saving
    // would show: index 37 must give green 37 and blue 37 & 15 = 5.
    Call("background_save", {1, "copy.png"});
    // Page pixel i is (red 0, green i, blue i & 0xF); the copy's (5, 3) is the page's (10, 5).
    EXPECT_EQ(PillowReads(area + "/saves/copy.png", "(0, 0), (5, 3)"), "RGBA 6 4 (0, 37, 5, 255) (0, 90, 10, 255)\n");
    Call("background_save", {1, ""});
    EXPECT_NE(Errors().find("Trying to save background bitmap to empty image file name."), std::string::npos);
    Call("background_save", {9, "x.png"});
    EXPECT_NE(Errors().find("Trying to save non-existing background bitmap."), std::string::npos);
    LoadSave_SetGameName(nullptr);
    unsetenv("XDG_DATA_HOME");
}

TEST_F(GameDataBackground, AssignSharesTheEntryAndAlphaNeedsOwnBitmaps) {
    ASSERT_EQ(Call("background_create_colour", {6, 4, 255}), "1");
    // The destination comes first. Slot 1 drops its own red bitmap and points to the same entry
    // object as slot 0, so no pixels are copied.
    Call("background_assign", {1, 0});
    EXPECT_EQ(Background_Get(1)->entry, &entry_);
    EXPECT_EQ(Background_Get(1)->bitmap, nullptr);
    EXPECT_EQ(Call("background_get_width", {1}), "6");
    ASSERT_EQ(Call("background_create_colour", {6, 4, 255}), "2");
    trace.Take();
    // Slot 0 has no bitmap to take values from, so the call only prints a message and slot 2 keeps
    // its red pixels.
    Call("background_set_alpha_from_background", {2, 0});
    EXPECT_EQ(trace.Take(), "Both bitmaps need to be duplicated first\n");
    EXPECT_TRUE(AllPixels(2, 0xFFFF0000u));
    Call("background_assign", {2, 7});
    EXPECT_NE(Errors().find("Error assigning a background."), std::string::npos);
    EXPECT_EQ(Call("background_delete", {0}), "1");
    EXPECT_EQ(Call("background_exists", {0}), "0");
    EXPECT_EQ(Call("background_get_name", {0}), "\"<undefined>\"");
    EXPECT_EQ(Call("background_delete", {0}), "0");
    EXPECT_NE(Errors().find("Trying to delete non-existing background."), std::string::npos);
    // A failed duplicate also answers 0, which can be a slot number, so it is the error text that
    // marks the failure.
    EXPECT_EQ(Call("background_duplicate", {0}), "0");
    EXPECT_NE(Errors().find("Trying to duplicate non-existing background."), std::string::npos);
}

// ---------------------------------------------------------------------------
// Backgrounds by URL

class BackgroundUrls : public BackgroundImages {
protected:
    static void SetUpTestSuite() {
        // The base suite has to run first because the server serves dir_. GoogleTest calls only
        // the most derived version of this function, hence the explicit call; the teardown goes in
        // the opposite order.
        BackgroundImages::SetUpTestSuite();
        server_ = new LoopbackHttp();
        ASSERT_TRUE(server_->Start(dir_)) << "python3 -m http.server on 127.0.0.1";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        BackgroundImages::TearDownTestSuite();
    }
    void SetUp() override {
        BackgroundImages::SetUp();
        g_imageResults.clear();
    }
    void TearDown() override {
        // Request threads are joined before their contexts are freed, and both happen before the
        // base fixture takes down the backgrounds that a completion would fill.
        Http_JoinAll();
        Http_FreeContexts();
        BackgroundImages::TearDown();
    }
    // Confirms that the newest request carries the background callbacks, then wraps its completion
    // so that the result is also recorded, and runs the requests to their end. Only the head of
    // the list is wrapped, so a test should have one request open at a time.
    void Finish() {
        ASSERT_NE(g_pHttpHead, nullptr);
        ASSERT_EQ(g_pHttpHead->completion, Background_ImageLoaded);
        ASSERT_EQ(g_pHttpHead->cleanup, Background_FreeRequestData);
        g_pHttpHead->completion = RecordImageLoaded<Background_ImageLoaded>;
        ASSERT_TRUE(LoopbackHttp::RunRequests()) << "requests still open";
    }
    static LoopbackHttp* server_;
};
LoopbackHttp* BackgroundUrls::server_ = nullptr;

TEST_F(BackgroundUrls, AnAddAnswersAtOnceAndTheImageFillsTheBackgroundWhenItArrives) {
    const std::string url = server_->Url("strip.png");
    ASSERT_EQ(Call("background_add", {url.c_str(), 0, 0}), "0");
    // The slot is reserved at once and stays at width 0 until the completion has run.
    EXPECT_EQ(Call("background_get_width", {0}), "0");
    Finish();
    ASSERT_EQ(g_imageResults.size(), 1u);
    EXPECT_EQ(g_imageResults[0], "60 filename=" + url + ";http_status=200;id=0;status=0;");
    EXPECT_EQ(Call("background_get_width", {0}), "100");
    // In this image red is the column and green the row: 0x63 = 99 and 0x13 = 19. The check
    // therefore reaches the last column of the 100.
    EXPECT_EQ(Pixel(0, 99, 19), 0xFF631307u);
    EXPECT_GE(Background_Get(0)->texture, 0);
}

TEST_F(BackgroundUrls, AReplaceAnswersFalseAndAnUndecodableImageKeepsTheBackground) {
    ASSERT_EQ(Call("background_add", {"back.png", 0, 0}), "0");
    // For a URL the 0 means only that the image is not there yet. The replacement with big.png
    // below gets the same answer and still succeeds once its request finishes.
    EXPECT_EQ(Call("background_replace", {0, server_->Url("text.png").c_str(), 0, 0}), "0");
    trace.Take();
    Finish();
    // The message names Sprite_Add for backgrounds as well, so that is the text to match.
    EXPECT_NE(trace.Take().find("Failed to decode data in Sprite_Add " + server_->Url("text.png") + "\n"),
              std::string::npos);
    EXPECT_EQ(Call("background_get_width", {0}), "8");
    EXPECT_GE(Background_Get(0)->texture, 0);
    g_imageResults.clear();
    EXPECT_EQ(Call("background_replace", {0, server_->Url("big.png").c_str(), 0, 0}), "0");
    Finish();
    EXPECT_EQ(Call("background_get_width", {0}), "64");
}

}  // namespace
