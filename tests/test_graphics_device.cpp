// The renderer's device on the recording device: creation with its fallbacks,
// the adapter rule, resets, the frame bracket, clears and the two layers of
// render-state caches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_D3D.h"
#include "tests/GraphicsFixture.h"

namespace {

// The lines of text that appear in order in the trace (others may lie between).
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines) {
    // The search position only moves forward, so a line that appears too early does not count, and
    // a line listed twice must appear twice.
    size_t at = 0;
    for (const std::string& line : lines) {
        // The added newline makes the match reach the end of a trace line. Its start is not tied
        // to the start of a line, so a prefix would be accepted.
        size_t found = text.find(line + "\n", at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << line << "\" missing after position " << at << " in:\n"
                                                 << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

using GraphicsDevice = GraphicsRecordFixture;

TEST_F(GraphicsDevice, CreationPrintsItsStepsInOrder) {
    struct Case {
        bool softwareOption;
        uint32_t flags;
        const char* processing;
        uint32_t behaviour;
    };
    // Software processing can be asked for by the global option or by the window flag. The last
    // row also lacks the vsync flag, so it covers the immediate presentation interval.
    const Case cases[] = {
        {false, WINDOW_OPTION_VSYNC, "Hardware vertex processing", D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {true, WINDOW_OPTION_VSYNC, "Software vertex processing", D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {false, WINDOW_OPTION_SOFTWARE, "Software vertex processing", D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processing);
        // Without this, the steps printed by the previous round would satisfy the order check.
        trace.text.clear();
        // Must be set before Start, because the device is created there with this choice.
        g_SoftwareVertexProcessing = c.softwareOption;
        Start(640, 480, c.flags);
        EXPECT_TRUE(InOrder(trace.text, {"Create D3D9 interface", "Enumerate Adapters", "Selected Resolution: 640x480",
                                         "Get Current Desktop Display Mode", "Prepare to create device",
                                         std::string("Creating D3D device - ARGB=32bit, D24S8, SwapEffect=Copy, ") +
                                             c.processing,
                                         "Creating screen render target", "Get Device Caps",
                                         "Graphics initialisation end..."}));
        // The flag that keeps the floating point precision is added whichever processing is
        // chosen.
        EXPECT_EQ(rec->Behaviour(), c.behaviour | D3DCREATE_FPU_PRESERVE);
        EXPECT_EQ(Graphics::g_PresentParams.PresentationInterval,
                  (c.flags & WINDOW_OPTION_VSYNC) ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE);
        EXPECT_TRUE(Graphics::g_PresentParams.Windowed);
        EXPECT_EQ(SharedDisplayFlags[0], 0);
        EXPECT_EQ(Graphics::g_RenderTargetCount, 4);
        // Multisample kinds of the adapter (up to 4 samples).
        EXPECT_EQ(Graphics::g_MultisampleSupport, (1u << 2) | (1u << 4));
        // Each round needs a device of its own, so this one is let go before the next Start.
        Graphics_TestRelease();
    }
}

TEST_F(GraphicsDevice, AFailedCreationFallsBackToSoftwareAndD16) {
    // The first creation fails and the second succeeds. The fallback changes three things at once:
    // a D16 depth buffer, the discard swap effect and software processing.
    Record_Adapter().failingCreations = 1;
    Start();
    EXPECT_NE(trace.text.find("Creating D3D device - ARGB=32bit, D16, SwapEffect=Discard, Software Vertex "
                              "Processing\n"),
              std::string::npos);
    EXPECT_EQ(rec->Behaviour(), D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE);
    EXPECT_EQ(Graphics::g_PresentParams.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(Graphics::g_PresentParams.SwapEffect, D3DSWAPEFFECT_DISCARD);
}

TEST_F(GraphicsDevice, TwoFailedCreationsEndTheRun) {
    // Two failures use up both the first attempt and its fallback; there is no third attempt.
    Record_Adapter().failingCreations = 2;
    // The exit happens in a child process of the death test, so the test program itself goes on.
    // The message is looked for in the child's error output.
    EXPECT_EXIT(Graphics::Init(nullptr, 640, 480, 0), ::testing::ExitedWithCode(255),
                "Failed to create Direct3D Screen requirements");
}

TEST_F(GraphicsDevice, FullScreenTakesTheDesktopSize) {
    // The desktop mode is set before Start, which then asks for 320x240; full screen ignores that
    // size and takes 1024x768.
    Record_Adapter().current = {1024, 768, 60, D3DFMT_X8R8G8B8};
    Start(320, 240, WINDOW_OPTION_FULLSCREEN);
    EXPECT_NE(trace.text.find("Selected Resolution: 1024x768\n"), std::string::npos);
    D3DSURFACE_DESC d;
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(Graphics::g_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    bb->GetDesc(&d);
    // GetBackBuffer adds a reference, which has to be given back; a back buffer still held would
    // make a later device reset fail.
    bb->Release();
    EXPECT_EQ(d.Width, 1024u);
    EXPECT_EQ(d.Height, 768u);
    EXPECT_FALSE(Graphics::g_PresentParams.Windowed);
    EXPECT_EQ(SharedDisplayFlags[0], 1);
    EXPECT_TRUE(Graphics::IsFullscreen());
}

TEST_F(GraphicsDevice, IntelAdaptersSwitchToManualClears) {
    struct Case {
        const char* description;
        bool vanilla;
        bool manual;
    };
    // The second row has the same adapter as the first, but g_NoAdapterTest turns the rule off.
    // The third is an adapter the rule does not concern.
    const Case cases[] = {{"Mobile INTEL(R) HD Graphics", false, true},
                          {"Mobile INTEL(R) HD Graphics", true, false},
                          {"llvmpipe (LLVM 15.0.6, 256 bits)", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        trace.text.clear();
        Record_Adapter().description = c.description;
        g_NoAdapterTest = c.vanilla;
        Start();
        EXPECT_EQ(trace.text.find("Switching to manual clears\n") != std::string::npos, c.manual);
        EXPECT_EQ(Graphics::g_ManualClear, c.manual);
        // One rule drives both flags: an adapter switched to manual clears also gets small
        // batches.
        EXPECT_EQ(Graphics::g_SmallBatch, c.manual);
        Graphics_TestRelease();
    }
}

TEST_F(GraphicsDevice, ManualClearDrawsAQuadAndLeavesTheRequestedStates) {
    Graphics::g_ManualClear = true;
    Start();
    Frame();
    g_RenderStates.SetRenderState(12, 1);
    g_RenderStates.SetRenderState(8, 2);
    // Slots 12 and 8 are now applied on the device, while slot 6 below stays a mere request. The
    // clear has to preserve both kinds.
    GraphicsFlush();
    g_RenderStates.SetRenderState(6, 2);  // requested, not applied yet
    D3DMATRIX projection;
    Matrix_OrthoLH(&projection, 640, -480, 1, 32000);
    // The quad is drawn with a projection of its own, so a distinctive one is set here to show
    // that it comes back.
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, projection);
    D3DMATRIX before;
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &before);
    rec->ClearLog();
    // The last argument, 1, asks for the colour target alone. Depth must therefore stay untouched,
    // although 0.25 is passed for it.
    Graphics::Clear(0x800000FF, 0.25f, 9, 1);
    ASSERT_EQ(DrawCount(), 1u);
    const RecordDraw& d = rec->Draws()[0];
    EXPECT_EQ(d.type, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(d.vertexCount, 4u);
    // The colour follows the 12 bytes of position in each vertex, and z lies at byte 8.
    EXPECT_EQ(d.Word(0, 12), 0x80FF0000u);  // red and blue exchanged
    EXPECT_EQ(d.Float(3, 8), 0.25f);
    EXPECT_EQ(d.state.renderStates[D3DRS_ZENABLE], 1u);
    // With depth testing set to always pass, old depth values cannot hide parts of the quad.
    EXPECT_EQ(d.state.renderStates[D3DRS_ZFUNC], uint32_t(D3DCMP_ALWAYS));
    EXPECT_EQ(d.state.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
    EXPECT_EQ(d.state.renderStates[D3DRS_CULLMODE], uint32_t(D3DCULL_NONE));
    EXPECT_EQ(d.state.renderStates[D3DRS_COLORWRITEENABLE], 15u);
    // Depth writes are off because the flags did not ask for a depth clear.
    EXPECT_EQ(d.state.renderStates[D3DRS_ZWRITEENABLE], 0u);
    EXPECT_EQ(rec->CallText().find("Clear("), std::string::npos);
    // What was requested before is requested again; the projection is back unchanged.
    EXPECT_EQ(g_RenderStates.GetRenderState(12), 1u);
    // Slot 8 is the cull mode: the quad is drawn with culling off, yet the earlier request of 2
    // stands again afterwards.
    EXPECT_EQ(g_RenderStates.GetRenderState(8), 2u);
    EXPECT_EQ(g_RenderStates.GetRenderState(6), 2u);
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 0u);
    D3DMATRIX after;
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &after);
    // Compared byte by byte: the matrix must be the saved one, not one recomputed with small
    // differences.
    EXPECT_EQ(memcmp(&before, &after, sizeof after), 0);
}

TEST_F(GraphicsDevice, ClearMapsFlagsAndColourAndFlushesOnlyWhenItClears) {
    Start();
    Frame();
    Texture* t = Graphics::CreateTexture(4, 4, 0, 0, TEXTURE_KIND_ARGB);
    rec->ClearLog();
    Graphics::AllocVerts(PRIM_TRIANGLELIST, t, 24, 3);
    // With no flags there is nothing to clear, so the pending batch is not flushed and can still
    // grow.
    Graphics::Clear(0x11223344, 0.5f, 3, 0);
    EXPECT_EQ(DrawCount(), 0u);
    Graphics::AllocVerts(PRIM_TRIANGLELIST, t, 24, 3);  // the same batch goes on
    Graphics::Clear(0x11223344, 0.5f, 3, 7);
    ASSERT_EQ(DrawCount(), 1u);
    // The two requests of 3 vertices went out as one draw. It is flushed before the clear, so that
    // geometry queued earlier is also drawn earlier.
    EXPECT_EQ(rec->Draws()[0].vertexCount, 6u);
    // The flags pass unchanged and the colour has red and blue exchanged with its alpha kept.
    // Depth and stencil go out as 1 and 0, not as the 0.5 and 3 passed in.
    EXPECT_NE(rec->CallText().find("Clear(0, null, 0x7, 0x11443322, 1, 0)"), std::string::npos) << rec->CallText();
}

TEST_F(GraphicsDevice, AntialiasRequestsAndTheirDropAtReset) {
    Start();
    struct Case {
        int asked;
        D3DMULTISAMPLE_TYPE kind;
        D3DSWAPEFFECT swap;
    };
    // Direct3D 9 allows multisampling only with the discard swap effect, so the two change
    // together. A count the adapter lacks, such as 3, means none; the last row shows that the
    // discard effect of the row before is dropped again.
    const Case cases[] = {{3, D3DMULTISAMPLE_NONE, D3DSWAPEFFECT_COPY},
                          {4, D3DMULTISAMPLE_4_SAMPLES, D3DSWAPEFFECT_DISCARD},
                          {8, D3DMULTISAMPLE_NONE, D3DSWAPEFFECT_COPY}};  // the adapter has at most 4
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Display_SetAntialias(c.asked);
        // The antialias setting is a request that takes effect with the reset.
        ASSERT_TRUE(Graphics::Reset());
        EXPECT_EQ(Graphics::g_PresentParams.MultiSampleType, c.kind);
        EXPECT_EQ(Graphics::g_PresentParams.SwapEffect, c.swap);
    }
}

TEST_F(GraphicsDevice, ResetToARequestedSizePrintsItsSteps) {
    Start();
    trace.text.clear();
    // Only stores the wanted size; the reset below applies it to the back buffer and to the
    // window.
    Graphics::RequestClientSize(800, 600);
    ASSERT_TRUE(Graphics::Reset());
    EXPECT_TRUE(InOrder(trace.text, {"--Reset Begin", "Restore Target", "Check Display Mode", "Free Screen Texture",
                                     "Toggle Fullscreen/windowed mode settings", "Execute Reset()",
                                     "WindowedMode: Setup window prefs", "--Reset End"}));
    EXPECT_EQ(Graphics::g_BackBufferWidth, 800);
    EXPECT_EQ(Graphics::g_BackBufferHeight, 600);
    EXPECT_EQ(Window_GetBaseWidth(), 800);
    EXPECT_NE(rec->CallText().find("Reset(800x600"), std::string::npos);
    // -1 means no size is pending, so a later reset does not apply the same request again.
    EXPECT_EQ(Graphics::g_RequestedClientWidth, -1);
}

TEST_F(GraphicsDevice, AFailedResetIsRetriedWithoutMultisampling) {
    Start();
    Display_SetAntialias(4);
    // Makes the next Reset call of the device fail once. D3DERR_INVALIDCALL is the 8876086C
    // printed in the trace.
    rec->FailNext("Reset", D3DERR_INVALIDCALL);
    trace.text.clear();
    ASSERT_TRUE(Graphics::Reset());
    EXPECT_TRUE(InOrder(trace.text, {"Execute Reset()", "Reset() Failed: 8876086C",
                                     "Change SWAP+Multisample type effect, try Reset() again", "--Reset End"}));
    EXPECT_EQ(Graphics::g_PresentParams.MultiSampleType, D3DMULTISAMPLE_NONE);
    // The swap effect of the retry is kept as the requested one, while the sample count falls back
    // to none.
    EXPECT_EQ(Graphics::g_RequestedSwapEffect, D3DSWAPEFFECT_DISCARD);
    // Two failures are queued, one for the first attempt and one for the retry; after both, Reset
    // gives up and returns false.
    rec->FailNext("Reset", D3DERR_INVALIDCALL);
    rec->FailNext("Reset", D3DERR_INVALIDCALL);
    EXPECT_FALSE(Graphics::Reset());
}

TEST_F(GraphicsDevice, ANotResetDeviceIsResetBeforeTheScene) {
    Start();
    // Puts the device in the state where it has to be reset before use; BeginScene must notice
    // this by itself.
    rec->SetLost(true, true);
    rec->ClearLog();
    Graphics::BeginScene();
    std::string calls = rec->CallText();
    size_t reset = calls.find("Reset("), begin = calls.find("BeginScene()");
    ASSERT_NE(reset, std::string::npos);
    // A missing begin would give npos, the largest value, and still pass here; the InScene check
    // below covers that case.
    EXPECT_LT(reset, begin);
    EXPECT_TRUE(InOrder(trace.text, {"Free all surfaces", "Graphics::Reset()", "--Reset End", "Graphics::Clear()",
                                     "D3D Settings Init"}));
    EXPECT_TRUE(rec->InScene());
    // A second begin inside the scene does nothing; the end presents nothing by itself.
    rec->ClearLog();
    Graphics::BeginScene();
    EXPECT_EQ(rec->CallText(), "");
    Graphics::EndScene();
    EXPECT_FALSE(rec->InScene());
    // An end without an open scene is harmless, and the count of 1 below comes from the explicit
    // Present alone.
    Graphics::EndScene();
    EXPECT_TRUE(Graphics::Present());
    EXPECT_EQ(rec->PresentCount(), 1u);
}

// A device let go of in the middle of a scene takes the scene with it: the
// next device begins its own, and draws on it are accepted.
TEST_F(GraphicsDevice, ADeviceReleasedInItsSceneLeavesNoSceneBehind) {
    Start();
    Graphics::BeginScene();
    ASSERT_EQ(Graphics::g_SceneDepth, 1);
    // The scene is left open and EndScene is not called, so the release itself has to bring the
    // depth to 0. A depth left at 1 would make the next BeginScene look nested and never reach the
    // new device.
    Graphics::FreeBatchBuffers();
    Graphics::ReleaseDevice();
    EXPECT_EQ(Graphics::g_SceneDepth, 0);

    Start();
    Graphics::BeginScene();
    EXPECT_TRUE(rec->InScene());
    // Three vertices, so one triangle despite the name. They are copied as raw bytes and must
    // match LAYOUT_POS_COLOUR: position first, then colour.
    const VertexPosColour quad[3] = {{0, 0, 0, 0xFFFFFFFFu}, {8, 0, 0, 0xFFFFFFFFu}, {0, 8, 0, 0xFFFFFFFFu}};
    uint8_t* v = Graphics::AllocVerts(PRIM_TRIANGLELIST, nullptr, LAYOUT_POS_COLOUR, 3);
    ASSERT_NE(v, nullptr);
    std::memcpy(v, quad, sizeof quad);
    GraphicsFlush();
    EXPECT_EQ(rec->Draws().size(), 1u);
}

// ---- Render states ----

TEST_F(GraphicsDevice, SlotsTranslateAndReachTheDeviceOnlyWhenChanged) {
    Start();
    struct Case {
        int slot;
        uint32_t value;
        const char* sent;  // "" when nothing reaches the device
    };
    // The rows depend on their order, since each finds the device as the rows before left it. 0x1F
    // is masked to 15, so the 15 after it is no change. Cull values are shifted by one for
    // Direct3D, and the unknown blend value 99 falls back to 1. Slots 14 and 40 send nothing.
    const Case cases[] = {
        {24, 0x1F, "SetRenderState(COLORWRITEENABLE, 15)"},
        {24, 15, ""},
        {8, 1, "SetRenderState(CULLMODE, 2)"},
        {8, 0, "SetRenderState(CULLMODE, 1)"},
        {14, 5, ""},
        {40, 5, ""},
        {6, 99, "SetRenderState(SRCBLEND, 1)"},
        {2, 2, "SetRenderState(FILLMODE, 2)"},
        {29, 0, "SetRenderState(STENCILFUNC, 8)"},
        {16, 7, "SetRenderState(FOGTABLEMODE, 3)"},
    };
    for (const Case& c : cases) {
        rec->ClearLog();
        Graphics::SetRenderState(c.slot, c.value);
        EXPECT_EQ(rec->CallText(), c.sent[0] ? std::string(c.sent) + "\n" : "") << "slot " << c.slot;
    }
    // g_CullMode holds the engine's value 0, not the translated 1 that went to the device.
    EXPECT_EQ(Graphics::g_CullMode, 0u);
    // After the defaults the alpha reference is known to be 128.
    Graphics::InitRenderStates();
    rec->ClearLog();
    Graphics::SetRenderState(10, 128);
    EXPECT_EQ(rec->CallText(), "");
    rec->ClearLog();
    // The repeated call is dropped as unchanged. Stage 8 lies past the last stage, 7, and state 4
    // sends nothing either, so two of the five calls reach the device. Address value 0 becomes
    // Direct3D's 1, which is wrapping.
    Graphics::SetSamplerState(0, 0, 1);
    Graphics::SetSamplerState(0, 0, 1);
    Graphics::SetSamplerState(3, 3, 0);
    Graphics::SetSamplerState(8, 0, 1);
    Graphics::SetSamplerState(0, 4, 1);
    EXPECT_EQ(rec->CallText(), "SetSamplerState(0, MAGFILTER, 1)\nSetSamplerState(3, ADDRESSV, 1)\n");
}

TEST_F(GraphicsDevice, DeviceCachesAreForgottenAtEveryReset) {
    Start();
    // A state the reset's own re-application does not touch, and a sampler
    // value other than the one it puts on every stage (clamp, repeat being off).
    Graphics::SetRenderState(29, 3);
    Graphics::SetSamplerState(5, 2, 0);
    rec->ClearLog();
    // Repeating the values first proves that the cache holds them; otherwise the calls after the
    // reset would prove nothing.
    Graphics::SetRenderState(29, 3);
    Graphics::SetSamplerState(5, 2, 0);
    ASSERT_EQ(rec->CallText(), "");
    ASSERT_TRUE(Graphics::Reset());
    // The device's own state after a reset is unknown: the same values are sent again.
    rec->ClearLog();
    Graphics::SetRenderState(29, 3);
    Graphics::SetSamplerState(5, 2, 0);
    EXPECT_EQ(rec->CallText(), "SetRenderState(STENCILFUNC, 3)\nSetSamplerState(5, ADDRESSU, 1)\n");
}

TEST_F(GraphicsDevice, FrontCacheSendsOnlyWhatDiffersAtTheFlush) {
    Start();
    Graphics::InitRenderStates();
    rec->ClearLog();
    g_RenderStates.SetRenderState(6, 2);
    // 5 is the value already in force, so going back to it removes the mark set by the 2. Requests
    // that cancel out cost no device call.
    g_RenderStates.SetRenderState(6, 5);
    EXPECT_EQ(g_RenderStates.renderDirty, 0u);
    g_RenderStates.SetRenderState(7, 2);
    g_RenderStates.SetSamplerState(1, 1, 1);
    EXPECT_TRUE(g_RenderStates.Dirty());
    GraphicsFlush();
    EXPECT_FALSE(g_RenderStates.Dirty());
    EXPECT_EQ(rec->CallText(), "SetRenderState(DESTBLEND, 2)\nSetSamplerState(1, MINFILTER, 1)\n");
    // Slots and stages out of range read as 0.
    EXPECT_EQ(g_RenderStates.GetRenderState(40), 0u);
    EXPECT_EQ(g_RenderStates.GetSamplerState(8, 0), 0u);
    // The device back at its defaults: a full re-application brings back every
    // requested state, stencil and the last sampler stage included.
    g_RenderStates.SetRenderState(29, 3);
    GraphicsFlush();
    rec->ClearLog();
    // This puts the device itself back at its defaults, behind the back of the requests kept in
    // g_RenderStates.
    Graphics::InitRenderStates();
    rec->ClearLog();
    // ResetAll sends to the device at once; no GraphicsFlush follows before the calls are read.
    g_RenderStates.ResetAll();
    std::string calls = rec->CallText();
    EXPECT_NE(calls.find("SetRenderState(STENCILFUNC"), std::string::npos) << calls;
    EXPECT_NE(calls.find("SetSamplerState(7, MAGFILTER"), std::string::npos) << calls;
}

}  // namespace
