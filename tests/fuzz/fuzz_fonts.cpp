// Feeds arbitrary bytes as a font file that game code adds (font_add): the file
// in the save area is read by FreeType, its glyphs measured, and texts in it are
// measured and drawn (glyphs rendered into the glyph cache, quads batched) on
// the recording device. The first byte picks the size (6 to 69 pixels).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Linux/LoadSave.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/fuzz/EndInput.h"

namespace {

std::string g_file;

bool Setup() {
    char folder[] = "/tmp/vimble-fuzz-fonts-XXXXXX";
    if (!mkdtemp(folder)) return false;
    setenv("XDG_DATA_HOME", folder, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    LoadSave_SetGameName("FontFuzz");
    g_file = std::string(LoadSave_GetSaveArea()) + "fuzz.ttf";
    mkdir(LoadSave_GetSaveArea(), 0700);
    D3D9_SetFactory(Record_CreateDirect3D);
    if (!Graphics::Init(nullptr, 640, 480, WINDOW_OPTION_VSYNC)) return false;
    Graphics::BeginScene();
    Font_Init();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = Setup();
    if (!ready || size == 0) return 0;
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes + 1), std::streamsize(size - 1));
    }
    const int font = Font_Add("fuzz.ttf", 6 + (bytes[0] & 63), bytes[0] & 64, bytes[0] & 128, 32, 128);
    GR_Text_SetFont(font);
    volatile int sink = GR_Text_Width("Hello, World! 0123 \xC3\xA9\xE2\x82\xAC", -1, -1);
    sink = sink + GR_Text_Height("two\nlines that wrap at a width", -1, 60);
    GR_Text_Draw(10, 20, "Drawn #1 \xC3\xA5\xC3\xB8", -1, -1);
    GR_Text_Draw(10, 40, "wrapped text in a narrow box", 12, 40);
    GraphicsFlush();
    GR_Text_SetFont(-1);
    Font_Free();
    // The recording device keeps every call and draw; each run starts with none.
    if (RecordDevice* device = Record_Device(Graphics::g_pDevice)) device->ClearLog();
    fuzz::EndInput();
    return 0;
}
