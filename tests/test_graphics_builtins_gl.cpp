// The graphic built-ins by name on llvmpipe: the pixels of primitives, of the
// screen and of surfaces, read back through the built-ins themselves, and the
// PNG files saved from them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Action.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/FileSandbox.h"
#include "tests/GLFixture.h"

namespace {

// The save area of a sandbox, kept for one test of another fixture.
struct SaveArea : FileSandbox {
    void TestBody() override {}
    void Open() { FileSandbox::SetUp(); }
    void Close() { FileSandbox::TearDown(); }
    std::string Path(const char* name) const { return saveArea_ + name; }
    // Whether the save area holds anything.
    bool Empty() const {
        DIR* d = opendir(saveArea_.c_str());
        if (!d) return true;
        int n = 0;
        while (dirent* e = readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
        return n == 0;
    }
    static bool Has(const std::string& path) { return Exists(path); }
};

// width x height RGBA words (red in the low byte) of a PNG file, or empty.
std::vector<uint32_t> ReadPNG(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint32_t> px(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    *width = int(image.width), *height = int(image.height);
    return px;
}

class GraphicBuiltinsGL : public GLDeviceFixture {
protected:
    GraphicBuiltinsGL() : GLDeviceFixture(128, 64) {}
    void SetUp() override {
        GLDeviceFixture::SetUp();
        area.Open();
        Dialog_SetUnattended(true);
        Option_ErrorDialogs = false;
        Code_Error_Reset();
        Code_Function_Free();
        InitGraphicFunctions();
        // The renderer's caches and the window's mappings as at start, whatever
        // an earlier game left: room positions are then window pixels.
        Graphics_TestRelease();
        Window_InitViewMappings();
        view_current = 0;
        Start();
    }
    void TearDown() override {
        Graphics::EndScene();
        Surface_UnwindStack();
        Surface_FreeAll();
        GR_Texture_FreeAll();
        Code_Function_Free();
        Code_Error_Reset();
        Option_ErrorDialogs = true;
        area.Close();
        // The window's mappings of this small device: a later game in the
        // process would map its room through them.
        Window_InitViewMappings();
        GLDeviceFixture::TearDown();
    }
    double Call(const char* name, const std::vector<BuiltinArg>& args) {
        ScriptValue result = CallBuiltinRaising(name, args, nullptr, &error);
        const double d = ScriptValue_Kind(result) == VALUE_REAL ? result.real : -12345;
        ScriptValue_Free(&result);
        return d;
    }
    bool Raised(const char* message) const { return error.find(message) != std::string::npos; }
    void Look(const char* name) {
        std::string saved = GLTest_SaveFrame(name, Read(), W, H, 4);
        if (!saved.empty()) printf("frame written to %s\n", saved.c_str());
    }

    SaveArea area;
    std::string error;
};

TEST_F(GraphicBuiltinsGL, HealthbarAndButtonPixelsReadThroughDrawGetpixel) {
    Call("draw_clear", {0xFFFFFF});
    Call("draw_healthbar", {0, 0, 99, 9, 25, 0, 255, 65280, 0, 1, 0});
    Call("draw_set_colour", {0xFF0000});
    Call("draw_button", {0, 20, 63, 63, 1});
    Look("builtins_healthbar_button");
    // A quarter of the bar, halfway from red to the middle colour (128, 128, 0).
    EXPECT_EQ(Call("draw_getpixel", {5, 5}), 16576);
    EXPECT_EQ(Call("draw_getpixel", {90, 5}), 0);
    EXPECT_EQ(Call("draw_getpixel", {110, 5}), 16777215);
    // The raised button: white above its diagonal, grey below, the draw colour inside.
    EXPECT_EQ(Call("draw_getpixel", {1, 30}), 16777215);
    EXPECT_EQ(Call("draw_getpixel", {62, 60}), 8421504);
    EXPECT_EQ(Call("draw_getpixel", {30, 40}), 0xFF0000);
    EXPECT_EQ(Call("draw_getpixel_ext", {30, 40}), 0xFF0000 + 255.0 * 16777216);
}

TEST_F(GraphicBuiltinsGL, ScreenSavePartWritesTheClippedPartOpaque) {
    Call("draw_clear_alpha", {0x000000, 0});
    Call("draw_set_colour", {0x0000FF});
    Call("draw_rectangle", {0, 0, 19, 9, 0});
    Call("draw_set_colour", {0xFF0000});
    Call("draw_rectangle", {20, 0, 39, 9, 0});
    Call("screen_save_part", {"shots/a.png", -10, 0, 50, 10});
    EXPECT_EQ(error, "");
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadPNG(area.Path("shots/a.png"), &w, &h);
    ASSERT_EQ(w, 40);
    ASSERT_EQ(h, 10);
    EXPECT_EQ(px[0], 0xFF0000FFu) << std::hex << px[0];        // red, opaque
    EXPECT_EQ(px[25], 0xFFFF0000u) << std::hex << px[25];      // blue
    EXPECT_EQ(px[9 * 40 + 19], 0xFF0000FFu) << std::hex << px[9 * 40 + 19];
    Call("screen_save_part", {"b.png", 200, 0, 10, 10});  // nothing of it on the screen
    EXPECT_FALSE(SaveArea::Has(area.Path("b.png")));
    Call("screen_save", {"whole.png"});
    ASSERT_FALSE(ReadPNG(area.Path("whole.png"), &w, &h).empty());
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
}

TEST_F(GraphicBuiltinsGL, TheScreenCaptureIsTheWholeClientAreaOpaque) {
    Run_ScreenSave("");
    EXPECT_NE(g_ErrorLast ? std::string(g_ErrorLast) : "", "");
    EXPECT_NE(std::string(g_ErrorLast ? g_ErrorLast : "").find("Trying to save screen to empty image file name."),
              std::string::npos);
    Run_ScreenSave(nullptr);
    EXPECT_TRUE(area.Empty()) << "no file for an empty name";

    // Transparent pixels on the back buffer still make an opaque picture.
    Call("draw_clear_alpha", {0x00FF00, 0});
    Call("draw_set_colour", {0x0000FF});
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    Code_Error_Reset();
    Run_ScreenSave("capture/screen.png");
    EXPECT_EQ(g_ErrorLast, nullptr);
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadPNG(area.Path("capture/screen.png"), &w, &h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    EXPECT_EQ(px[0], 0xFF0000FFu) << std::hex << px[0];
    EXPECT_EQ(px[W * 20 + 20], 0xFF00FF00u) << std::hex << px[W * 20 + 20];
    EXPECT_EQ(px[W * H - 1], 0xFF00FF00u) << std::hex << px[W * H - 1];
    // What the built-in pixel read sees is what the file holds.
    EXPECT_EQ(Call("draw_getpixel", {W - 1, H - 1}), 0x00FF00);
}

TEST_F(GraphicBuiltinsGL, ActionHealthBarsAndScoresDrawAsTheirRoutines) {
    InitActionFunctions();
    const double keepHealth = health;
    const int32_t keepScore = score;
    health = 50;
    Call("draw_clear", {0x000000});
    Call("action_draw_health", {0, 0, 99, 9, 3, 5});
    EXPECT_EQ(Call("draw_getpixel", {10, 5}), 0xFFFFFF) << "the white bar over the lower half";
    EXPECT_EQ(Call("draw_getpixel", {80, 5}), 0xC0C0C0) << "the silver background beyond it";
    Call("draw_clear", {0x000000});
    Call("action_draw_health", {0, 0, 99, 9, 0, 5});
    EXPECT_EQ(Call("draw_getpixel", {80, 5}), 0x000000) << "background 0 draws none";
    Call("draw_clear", {0x000000});
    Call("action_draw_health", {0, 0, 99, 9, 1, 0});
    EXPECT_EQ(Call("draw_getpixel", {10, 5}), 0x00FFFF) << "bar 0 is yellow halfway";

    // NaN, infinite and huge indices fall outside the tables: black.
    for (double index : {std::nan(""), HUGE_VAL, 1e12, -1.0, 18.0}) {
        Call("draw_clear", {0xFFFFFF});
        Call("action_draw_health", {0, 0, 99, 9, 1, index});
        EXPECT_EQ(Call("draw_getpixel", {10, 5}), 0x000000) << index;
    }

    score = 5;
    Call("draw_clear", {0x000000});
    Call("draw_set_colour", {0xFFFFFF});
    Call("action_draw_score", {10, 10, "S: "});
    const std::vector<uint32_t> action = Read();
    Call("draw_clear", {0x000000});
    GR_Text_Draw(10, 10, "S: 5", -1, -1);
    const std::vector<uint32_t> text = Read();
    EXPECT_EQ(action, text);
    EXPECT_NE(std::count(text.begin(), text.end(), text[0]), static_cast<long>(text.size())) << "something drawn";
    health = keepHealth;
    score = keepScore;
}

TEST_F(GraphicBuiltinsGL, AFailedPNGWriteSaysSoAndLeavesNoFile) {
    std::vector<uint8_t> rgba(4 * 4 * 4, 0xFF);
    // A file where the folder should be.
    ASSERT_TRUE(write_png_file("blocker", rgba.data(), 4, 4));
    trace.text.clear();
    EXPECT_FALSE(write_png_file("blocker/x.png", rgba.data(), 4, 4));
    EXPECT_NE(trace.text.find("[write_png_file]"), std::string::npos) << trace.text;
    EXPECT_FALSE(SaveArea::Has(area.Path("blocker/x.png")));
    EXPECT_FALSE(write_png_file("", rgba.data(), 4, 4));
}

TEST_F(GraphicBuiltinsGL, SurfacePixelsAndSaves) {
    const double s = Call("surface_create", {16, 8});
    ASSERT_GE(s, 0);
    EXPECT_EQ(Call("surface_set_target", {s}), 1);
    Call("draw_clear", {0x0000FF});
    EXPECT_EQ(Call("surface_reset_target", {}), 1);
    EXPECT_EQ(Call("surface_getpixel", {s, 3, 3}), 255);
    EXPECT_EQ(Call("surface_getpixel_ext", {s, 3, 3}), 4278190335.0);
    EXPECT_EQ(Call("surface_getpixel", {s, -3, 0}), 255) << "negative coordinates read column 0";
    EXPECT_EQ(Call("surface_getpixel", {s, 16, 0}), 0) << "past the right edge";
    Call("surface_getpixel", {s + 1, 0, 0});
    EXPECT_TRUE(Raised("Trying to use non-existing surface.")) << error;
    // A part sticking out keeps its size; the outside is transparent black.
    Call("surface_save_part", {s, "part.png", 12, 0, 8, 8});
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadPNG(area.Path("part.png"), &w, &h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    EXPECT_EQ(px[0], 0xFF0000FFu) << std::hex << px[0];
    EXPECT_EQ(px[3], 0xFF0000FFu) << std::hex << px[3];
    EXPECT_EQ(px[4], 0x00000000u) << std::hex << px[4];
    // Too large to hold: nothing written, and a line says why.
    trace.text.clear();
    Call("surface_save_part", {s, "huge.png", 0, 0, 70000, 70000});
    EXPECT_FALSE(SaveArea::Has(area.Path("huge.png")));
    EXPECT_NE(trace.text.find("too large"), std::string::npos) << trace.text;
    Call("surface_save", {s, ""});
    EXPECT_TRUE(Raised("Trying to save surface to empty image file name.")) << error;
    Call("surface_save", {s + 1, "x.png"});
    EXPECT_TRUE(Raised("Trying to use non-existing surface.")) << error;
    EXPECT_FALSE(Raised("empty image file name")) << "one message, then it stops";
    EXPECT_FALSE(SaveArea::Has(area.Path("x.png")));
}

TEST_F(GraphicBuiltinsGL, SurfaceSizesAreChecked) {
    EXPECT_EQ(Call("surface_create", {0, 10}), -99);
    EXPECT_TRUE(Raised("Invalid surface dimensions")) << error;
    const double s = Call("surface_create", {8, 8});
    struct Case {
        std::vector<BuiltinArg> args;
        const char* message;  // null: resized
    };
    const Case cases[] = {
        {{s, 10, 0}, "Invalid surface dimensions"}, {{s, 8192, 8}, nullptr},
        {{s, 8192.5, 8}, "Invalid surface dimensions"}, {{s, "x", 8}, "Invalid arguments"},
        {{s, 16}, "Invalid arguments"},             {{s + 1, 8, 8}, "Surface does not exist"},
    };
    for (const Case& c : cases) {
        const double r = Call("surface_resize", c.args);
        if (c.message) {
            EXPECT_TRUE(Raised(c.message)) << c.message << ": " << error;
            EXPECT_EQ(r, -99) << c.message;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(r, 1);
        }
    }
    // A width of 0 passes the size test and goes to the renderer.
    Call("surface_resize", {s, 0, 10});
    EXPECT_FALSE(Raised("Invalid surface dimensions")) << error;
    // The application surface answers at once and resizes with the next pass.
    const double app = Call("surface_create", {8, 8});
    const ApplicationSurfaceState saved = ApplicationSurface;
    ApplicationSurface.id = int32_t(app);
    ApplicationSurface.pendingResize = 0;
    EXPECT_EQ(Call("surface_resize", {app, 100, 50}), 1);
    EXPECT_EQ(ApplicationSurface.pendingResize, 1);
    EXPECT_EQ(ApplicationSurface.requestedWidth, 100);
    EXPECT_EQ(ApplicationSurface.requestedHeight, 50);
    ApplicationSurface = saved;
}

}  // namespace
