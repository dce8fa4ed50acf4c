// Fonts on the recording device in a file sandbox: the renderer made through
// Graphics::Init with a frame open, the trace console captured, the font files
// of fonts-dejavu-core at hand, the vertices each draw leaves in the batch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "tests/FileSandbox.h"
#include "tests/GraphicsFixture.h"

constexpr const char* DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* DejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Vert {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// 16-bit units of an ASCII text.
inline std::vector<uint16_t> Units(const char* text) {
    std::vector<uint16_t> u(text, text + std::strlen(text));
    u.push_back(0);
    return u;
}

// No fonts, the default font set, text aligned top-left in opaque white, and
// the draw rectangle width x height.
inline void Font_ResetForTest(int width, int height) {
    Font_Init();
    GR_Text_SetFont(-1);
    GR_Text_SetHAlign(0);
    GR_Text_SetVAlign(0);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(1.0f);
    g_CurrentDrawRect = {0, 0, width, height};
}

class FontFixture : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        D3D9_SetFactory(Record_CreateDirect3D);
        GR_Texture_FreeAll();
        ASSERT_TRUE(Graphics::Init(nullptr, 640, 480, WINDOW_OPTION_VSYNC));
        rec = Record_Device(Graphics::g_pDevice);
        ASSERT_NE(rec, nullptr);
        GR_D3D_SetViewPort(0, 0, 640, 480);
        GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
        Graphics::BeginScene();
        Font_ResetForTest(640, 480);
    }
    void TearDown() override {
        GraphicsFlush();
        Font_Free();
        GR_Text_Free();
        Sprite_Init();
        GR_CornerIdEnabled = false;
        g_CurrentDrawRect = {0, 0, 0, 0};
        GR_Texture_FreeAll();
        Graphics_TestRelease();
        D3D9_SetFactory(Test_DefaultDirect3D);
        Record_ResetAdapter();
        g_TraceConsole = m_savedTrace;
        FileSandbox::TearDown();
    }
    // Copies a file into the save area (made when missing) under name.
    void SaveFile(const char* from, const std::string& name) {
        mkdir(data_.c_str(), 0700);
        mkdir(saveArea_.c_str(), 0700);
        WriteBytes(saveArea_ + name, ReadBytes(from));
    }
    // Every vertex drawn since the last call.
    std::vector<Vert> Drawn() {
        GraphicsFlush();
        std::vector<Vert> out;
        for (size_t d = m_seen; d < rec->Draws().size(); ++d) {
            const RecordDraw& draw = rec->Draws()[d];
            for (uint32_t i = 0; i < draw.vertexCount; ++i) {
                Vert v;
                std::memcpy(&v, draw.Vertex(i), sizeof v);
                out.push_back(v);
            }
        }
        m_seen = rec->Draws().size();
        return out;
    }

    CaptureConsole trace;
    RecordDevice* rec = nullptr;

private:
    tagIConsole* m_savedTrace = nullptr;
    size_t m_seen = 0;
};
