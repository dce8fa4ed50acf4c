// Feeds arbitrary bytes as game data whose fonts are the point: the font
// chunk's records and glyph tables are read by the chunk walk, the fonts get
// their textures as at start-up, and every font measures and draws texts (in
// and out of its range, wrapped, transformed) on the recording device. The
// code is neither compiled nor run: the game-data target does that.
#include <cstdint>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/fuzz/GameDataRun.h"

namespace {

void UseFonts() {
    Font_InitTextures();
    for (int i = 0; i < Font_Count(); ++i) {
        if (!Font_Exists(i)) continue;
        GR_Text_SetFont(i);
        volatile int sink = GR_Text_Width("Hello, World! 0123 \xC3\xA9\xE2\x82\xAC\x7F", -1, -1);
        sink = sink + GR_Text_Height("two\nlines that wrap at a width", 3, 40);
        GR_Text_Draw(10, 20, "Drawn #1 ~{}|\xC3\xA5", -1, -1);
        GR_Text_Draw(10, 40, "wrapped text in a narrow box", 12, 30);
        GR_Text_DrawTransformed(5, 5, "turned\r\nand scaled", -1, -1, 2.5f, -0.5f, 30);
        GR_Text_DrawColour(0, 0, "colours", -1, 100, 0xFF, 0xFF00, 0xFF0000, 0xFFFFFF, 0.5f);
    }
    // No font is selected back: the built-in one it would make goes with the
    // modules after every input, and making it again cost more than the rest.
    GraphicsFlush();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_game::QuietStart();
    D3D9_SetFactory(Record_CreateDirect3D);
    if (!Graphics::Init(nullptr, 640, 480, WINDOW_OPTION_VSYNC)) std::abort();
    Graphics::BeginScene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    fuzz_game::LoadAndUse(bytes, size, UseFonts);
    // The recording device keeps every call and draw; each run starts with none.
    if (RecordDevice* device = Record_Device(Graphics::g_pDevice)) device->ClearLog();
    return 0;
}
