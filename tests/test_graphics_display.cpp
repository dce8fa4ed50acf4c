// Adapters and display modes: records from the device layer, the mode choice,
// and the display queries and mode requests on SDL's display API.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "tests/GraphicsFixture.h"

namespace {

// Each test shapes the adapter that the recording layer reports, calls Enumerate to turn it into
// g_Adapters, and then checks either those records or the mode Display_FindMode picks from them.
// The loops release the device after each case, so the next Enumerate starts anew. The last test
// leaves the records aside and puts mode requests to SDL's dummy video driver instead.
class GraphicsDisplay : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        // Emptied after the base set-up, so a test sees only the modes it lists itself.
        Record_Adapter().modes.clear();
    }
    // Lists the adapter of the recording layer without making a device.
    void Enumerate() {
        Graphics::g_pD3D = Record_CreateDirect3D();
        Graphics::EnumerateAdapters();
    }
    static D3DDISPLAYMODE Mode(uint32_t w, uint32_t h, uint32_t hz, int bits) {
        // Only 16 gives the 16-bit format; any other depth becomes X8R8G8B8, which reads back as
        // 32 bits.
        return {w, h, hz, bits == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
    }
};

TEST_F(GraphicsDisplay, FindModeTakesTheSmallestFitThenTheClosestArea) {
    struct Case {
        const char* name;
        std::vector<D3DDISPLAYMODE> modes;
        int w, h;
        int chosenW, chosenH, bits, hz;
    };
    // A mode fits when it is at least as large as the request both ways. For 700 x 500 all three
    // modes fit and 800 x 600 wins although it is listed last. Nothing fits 1000 x 700 (area
    // 700000), so 480000 beats 307200 even at 16 bits; depth and rate only settle equal areas.
    const Case cases[] = {
        {"exact fit first", {Mode(1280, 720, 60, 32), Mode(1280, 800, 60, 32)}, 1280, 720, 1280, 720, 32, 60},
        {"smallest larger", {Mode(1920, 1080, 60, 32), Mode(1024, 768, 60, 32), Mode(800, 600, 60, 32)}, 700, 500,
         800, 600, 32, 60},
        {"closest area, 32 bits, then 60 Hz",
         {Mode(1920, 1080, 60, 16), Mode(1920, 1080, 75, 32), Mode(1920, 1080, 60, 32)}, 4000, 3000, 1920, 1080, 32,
         60},
        {"closest area wins over depth", {Mode(800, 600, 60, 16), Mode(640, 480, 60, 32)}, 1000, 700, 800, 600, 16,
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record_Adapter().modes = c.modes;
        Enumerate();
        ASSERT_EQ(g_AdapterCount, 1);
        ASSERT_EQ(g_Adapters[0].modeCount, int(c.modes.size()));
        DisplayModeEntry e = Display_FindMode(c.w, c.h);
        EXPECT_EQ(e.width, c.chosenW);
        EXPECT_EQ(e.height, c.chosenH);
        EXPECT_EQ(e.bitsPerPixel, c.bits);
        EXPECT_EQ(e.refreshRate, c.hz);
        EXPECT_EQ(e.adapter, 0);
        Graphics::ReleaseDevice();
    }
}

TEST_F(GraphicsDisplay, RecordsCarryTheAdapterAndItsDesktop) {
    Record_Adapter().description = "Mobile INTEL(R) HD Graphics";
    Record_Adapter().current = {900, 1600, 50, D3DFMT_X8R8G8B8};
    Record_Adapter().modes = {Mode(640, 480, 60, 32), Mode(640, 480, 60, 16)};
    Enumerate();
    ASSERT_EQ(g_AdapterCount, 1);
    const AdapterRecord& r = g_Adapters[0];
    EXPECT_STREQ(r.description, "Mobile INTEL(R) HD Graphics");
    EXPECT_EQ(r.desktop.width, 900);
    EXPECT_EQ(r.desktop.height, 1600);
    EXPECT_EQ(r.desktop.bitsPerPixel, 32);
    EXPECT_EQ(r.desktop.refreshRate, 50);
    // The desktop is 900 wide and 1600 high, so it counts as portrait. The mask leaves any other
    // flags out of the check.
    EXPECT_EQ(r.flags & ADAPTER_PORTRAIT, ADAPTER_PORTRAIT);
    EXPECT_EQ(r.modes[1].bitsPerPixel, 16);
    // The number is the mode's place in the list, counted from 0.
    EXPECT_EQ(r.modes[1].number, 1);
    EXPECT_EQ(r.deviceNameWide[0], u'\\');
}

TEST_F(GraphicsDisplay, WithoutUsableModesTheDesktopModeIsChosen) {
    struct Case {
        const char* name;
        bool noHardware;
        bool withModes;
        int w, h;
    };
    // Each case blocks the normal choice in one way: an empty list, a width of 0 beside a valid
    // height, or no adapter recorded at all.
    const Case cases[] = {{"no modes", false, false, 800, 600},
                          {"a 0 request", false, true, 0, 600},
                          {"no hardware adapter", true, true, 800, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the edits below: it undoes the SetUp clearing and whatever the previous
        // case changed.
        Record_ResetAdapter();
        Record_Adapter().current = {1024, 768, 60, D3DFMT_X8R8G8B8};
        if (!c.withModes) Record_Adapter().modes.clear();
        // An adapter that reports the reference device type is not recorded, so the count is 0,
        // yet the desktop size must still come back.
        if (c.noHardware) Record_Adapter().caps.DeviceType = D3DDEVTYPE_REF;
        Enumerate();
        EXPECT_EQ(g_AdapterCount, c.noHardware ? 0 : 1);
        DisplayModeEntry e = Display_FindMode(c.w, c.h);
        EXPECT_EQ(e.width, 1024);
        EXPECT_EQ(e.height, 768);
        Graphics::ReleaseDevice();
    }
}

TEST_F(GraphicsDisplay, UnreadableSettingsGiveTheDefaults) {
    // The desktop query fails, but the adapter is still counted; only its desktop fields fall back
    // to fixed values.
    Record_Adapter().displayModeResult = D3DERR_NOTAVAILABLE;
    Enumerate();
    ASSERT_EQ(g_AdapterCount, 1);
    const DesktopMode& d = g_Adapters[0].desktop;
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(d.bitsPerPixel, 8);
    EXPECT_EQ(d.refreshRate, 60);
    // Without a display to ask, the getters answer -1.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        EXPECT_EQ(Display_GetFrequency(), -1);
        EXPECT_EQ(Display_GetColourDepth(), -1);
    }
    // A device cannot be made on a layer that cannot tell its desktop.
    Graphics::ReleaseDevice();
    EXPECT_FALSE(Graphics::Init(nullptr, 640, 480, 0));
    // The trace names the step at which Init gave up, which shows it failed for the expected
    // reason.
    EXPECT_NE(trace.text.find("Get Current Desktop Display Mode\n"), std::string::npos);
}

TEST_F(GraphicsDisplay, ModeRequestsHoldOnlyForListedModes) {
    // SDL picks its video driver when the subsystem starts, so the name has to be set first.
    Test_UseVideoDriver("dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    // SDL's dummy display: one mode, 1024 x 768, 24-bit (read as 32), no rate (read as 60).
    EXPECT_EQ(Display_GetWidth(), 1024);
    EXPECT_EQ(Display_GetHeight(), 768);
    EXPECT_EQ(Display_GetFrequency(), 60);
    EXPECT_EQ(Display_GetColourDepth(), 32);
    struct Case {
        int w, h, hz, bits;
        bool listed;
    };
    // A 0 matches anything, so 1024 x 768 passes without a rate or depth, and so does a width of 0
    // with height 768. The refused cases each miss the only mode by size, by rate or by depth.
    const Case cases[] = {{1024, 768, 60, 32, true}, {1024, 768, 0, 0, true}, {0, 768, 0, 0, true},
                          {800, 600, 60, 32, false}, {1024, 768, 75, 32, false}, {1024, 768, 60, 16, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Display_TestAll(c.w, c.h, c.hz, c.bits), c.listed) << c.w << "x" << c.h << " " << c.hz << " " << c.bits;
        EXPECT_EQ(Display_SetAll(c.w, c.h, c.hz, c.bits), c.listed);
    }
    // The setters for a single property follow the same rule: a rate of 75 or a depth of 16 is not
    // listed and is refused.
    EXPECT_TRUE(Display_SetSize(0, 768));
    EXPECT_FALSE(Display_SetFrequency(75));
    EXPECT_TRUE(Display_SetColourDepth(32));
    EXPECT_FALSE(Display_SetColourDepth(16));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
