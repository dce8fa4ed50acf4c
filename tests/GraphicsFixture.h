// The renderer's device, made through Graphics::Init on the recording device,
// with the trace console captured; everything the renderer keeps between
// frames is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Run/Run_Command.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "System/Window/Window.h"
#include "tests/CaptureConsole.h"
#include "tests/TestDevice.h"

// Puts the renderer's module state back as it is at program start.
inline void Graphics_TestRelease() {
    Graphics::g_HalfPixelOffset = false;
    for (int i = 0; i < 3; ++i) Graphics::SetMatrix(i, D3DMatrixIdentity());
    Graphics::FreeBatchBuffers();
    // The script textures first: their slots would otherwise outlive the
    // device textures freed below, and the next test to free them all would
    // free those again.
    GR_Texture_FreeAll();
    while (g_TextureList) Graphics::FreeTexture(g_TextureList);
    Graphics::ReleaseDevice();
    Graphics::g_ManualClear = Graphics::g_SmallBatch = false;
    Graphics::g_LinearFiltering = false;
    Graphics::g_MinBatchSize = 16384;
    Graphics::g_SceneDepth = 0;
    Graphics::g_RequestedMultisample = D3DMULTISAMPLE_NONE;
    Graphics::g_RequestedSwapEffect = D3DSWAPEFFECT_COPY;
    Graphics::RequestClientSize(-1, -1);
    Graphics::g_HalfPixelOffset = true;
    g_RenderStates = RenderStateCache();
    g_SoftwareVertexProcessing = g_NoAdapterTest = g_ManualClears = g_SmallBatches = false;
    Window_SetBaseSize(640, 480);
    Window_UserSized = false;
    Window_RememberedWidth = Window_RememberedHeight = -1;
}

class GraphicsRecordFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        D3D9_SetFactory(Record_CreateDirect3D);
    }
    void TearDown() override {
        Graphics_TestRelease();
        D3D9_SetFactory(Test_DefaultDirect3D);
        Record_ResetAdapter();
        g_TraceConsole = m_savedTrace;
    }
    // Makes the device (640 x 480 windowed unless asked otherwise) and opens a frame.
    void Start(int width = 640, int height = 480, uint32_t flags = WINDOW_OPTION_VSYNC) {
        ASSERT_TRUE(Graphics::Init(nullptr, width, height, flags));
        rec = Record_Device(Graphics::g_pDevice);
        ASSERT_NE(rec, nullptr);
    }
    void Frame() {
        Graphics::BeginScene();
        ASSERT_EQ(Graphics::g_SceneDepth, 1);
    }
    size_t DrawCount() const { return rec->Draws().size(); }

    CaptureConsole trace;
    RecordDevice* rec = nullptr;

private:
    tagIConsole* m_savedTrace = nullptr;
};
