// Sprites and text on OpenGL (llvmpipe through SDL's offscreen driver), the
// device made by the graphics start-up:
// - 10,000 rotated, tinted sprites a frame through SpriteDraw;
// - 1,000 lines of 40 characters a frame through GR_Text_Draw in a warm
//   FreeType font (DejaVu Sans 16 px, every glyph already in the cache);
// - one glyph rendered into the cache (FreeType's load and render, the cell
//   cleared and filled, its rectangle uploaded).
// The engine side is timed in this thread's CPU time with the batch draws made
// between timed stretches (llvmpipe shades in this thread); the whole frame,
// draws and frame end included, in wall time. A stretch still holds the draw of
// a batch buffer that fills inside it, so the text lines are timed once more one
// by one, without the lines whose allocation drew a full buffer.
// Each figure set is taken for each video driver (SDL's offscreen one, x11 on
// Xvfb) with the render thread on and off, each in a process of its own; the
// whole frames of the sprites and of the text in a FreeType font and in the
// built-in font are set beside the floor (bench_gl_floor drawing the same quads
// with plain OpenGL): three rounds of the floor and the engine interleaved, the
// best of each.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "bench/BenchFloor.h"

namespace {

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int W = 640, H = 480, kFrames = 30, kSprites = 10000, kLines = 1000, kChars = 40;

struct Figures {
    double bestNs = 1e30, sumNs = 0, frameMs = 0;
    int counted = 0;
    // Beside the floor: the best round's mean frame, and the floor's best.
    double roundMs = 0, bestRoundMs = 1e30, floorMs = 1e30;
    int roundFrames = 0;
    void Add(double ns, double ms, int frame) {
        bestNs = ns < bestNs ? ns : bestNs;
        if (frame >= 5) sumNs += ns, frameMs += ms, ++counted;
        if (frame >= 5) roundMs += ms, ++roundFrames;
    }
    void EndRound() {
        if (roundFrames) bestRoundMs = std::min(bestRoundMs, roundMs / roundFrames);
        roundMs = 0, roundFrames = 0;
    }
    void Print(const char* what, const char* figure, int quads) const {
        std::printf("%-22s %6d quads  %-9s %-10s  floor %7.3f ms  engine %7.3f ms  ratio %.2f  (load %.2f)\n", what,
                    quads, Bench_DriverName(), Bench_ThreadName(), floorMs, bestRoundMs, bestRoundMs / floorMs,
                    Bench_LoadAverage());
        Bench_Figure("text_sprites." + Bench_ConfigName() + "." + figure + ".over_floor", bestRoundMs / floorMs, "x");
    }
};

// Runs one frame of count items, drawing the batch between timed stretches of perBatch items.
template <class Item>
void Frame(Figures& f, int frame, int count, int perBatch, Item item) {
    const double wall = WallMs();
    const double ns = Bench_TimedFrame(count, perBatch, item, true);
    f.Add(ns, WallMs() - wall, frame);
}

// kFrames frames in three rounds, the floor of scene measured before each.
template <class Item>
bool Rounds(Figures& f, const FloorScene& scene, int count, int perBatch, Item item) {
    for (int frame = 0; frame < kFrames; ++frame) {
        if (frame % (kFrames / 3) == 0) {
            f.EndRound();
            const double floor = Bench_FloorMs(scene, 20);
            if (floor < 0) return false;
            f.floorMs = std::min(f.floorMs, floor);
        }
        Frame(f, frame % (kFrames / 3) + 5, count, perBatch, item);
    }
    f.EndRound();
    return true;
}

// The mean quad of the lines' glyphs in font (its size in pixels).
void MeanGlyph(CFontVN* f, const std::vector<std::string>& lines, float* w, float* h) {
    double sw = 0, sh = 0;
    int n = 0;
    for (const std::string& line : lines)
        for (char c : line)
            if (SFontGlyph* g = f ? f->FindGlyph(uint16_t(uint8_t(c))) : nullptr) sw += g->width, sh += g->height, ++n;
    *w = n ? float(sw / n) : 8.0f;
    *h = n ? float(sh / n) : 12.0f;
}

int RunOne() {
    BenchQuiet quiet;
    g_TraceConsole = &quiet;
    Graphics::SetBuiltinImages(BuiltinImages_Table());
    SDL_Window* window = Bench_DriverWindow(W, H);
    if (!window || !GR_D3D_Init(window, W, H, 0)) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }
    g_CurrentDrawRect = {0, 0, W, H};

    // A sprite of four 16 x 16 frames on one page, origin at the centre.
    std::vector<uint32_t> page(64 * 16);
    for (size_t i = 0; i < page.size(); ++i) page[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    int t = GR_Texture_CreateFromData(64, 16, reinterpret_cast<const uint8_t*>(page.data()), 64 * 16 * 4);
    CSprite* s = Sprite_Get(Sprite_CreateEmpty());
    s->frameCount = 4;
    s->width = s->height = 16;
    s->xOrigin = s->yOrigin = 8;
    s->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*) * 4));
    for (int k = 0; k < 4; ++k) {
        s->entries[k] = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
        *s->entries[k] = {int16_t(16 * k), 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(t)};
    }
    s->ownsEntries = true;
    s->ownEntryCount = 4;
    s->ComputeCullRadius();

    const int perBatch = int(Graphics::g_MinBatchSize) / 6;
    Figures sprites;
    const FloorScene spriteScene{kSprites, W, H, 24, 24, 1.0f, false, 0.8f};
    if (!Rounds(sprites, spriteScene, kSprites, perBatch, [s](int k) {
            SpriteDraw(s, k, float(k % 100) * 6.4f, float(k / 100) * 4.8f, 1.5f, 1.5f, float(k % 360), 0x40C0FF,
                       0.8f);
        }))
        return 1;
    Bench_DumpFrame("sprites");

    Font_Init();
    LoadSave_SetProgramFolder("/usr/share/fonts/truetype/dejavu");
    int font = Font_Add("DejaVuSans.ttf", 16, false, false, 32, 128);
    if (Font_Get(font)->glyphCount == 0) {
        std::fprintf(stderr, "DejaVuSans.ttf not found\n");
        return 1;
    }
    GR_Text_SetFont(font);
    std::vector<std::string> lines;
    for (int k = 0; k < kLines; ++k) {
        std::string line;
        for (int c = 0; c < kChars; ++c) line += char(33 + (k * 7 + c * 13) % 94);
        lines.push_back(line);
    }
    // The font's own line draw, without the layout: the lines as 16-bit units.
    std::vector<std::vector<uint16_t>> units;
    for (const std::string& line : lines) {
        units.emplace_back(line.begin(), line.end());
        units.back().push_back(0);
    }
    CFontVN* warm = Font_Get(font);
    Figures direct;
    const int batchesBefore = Graphics::g_BatchCount;
    for (int f = 0; f < kFrames; ++f)
        Frame(direct, f, kLines, perBatch / kChars, [&units, warm](int k) {
            warm->DrawString(float(k % 4) * 160, float(k / 4 % 25) * 19, units[size_t(k)].data(), 0xFFFFFF, 1.0f);
        });

    const double directBatches = double(Graphics::g_BatchCount - batchesBefore) / kFrames;
    Figures text;
    const int textBatchesBefore = Graphics::g_BatchCount;
    // The floor's quads laid out as the lines are: 40 a line, in four columns 160 apart, rows 19 apart.
    FloorScene textScene{kLines * kChars, W, H, 8, 12, 0.0f, false, 1.0f, "lines:40:4:160:19"};
    MeanGlyph(Font_Get(font), lines, &textScene.quadW, &textScene.quadH);
    auto drawLine = [&lines](int k) {
        GR_Text_Draw(float(k % 4) * 160, float(k / 4 % 25) * 19, lines[size_t(k)].c_str(), -1, -1);
    };
    if (!Rounds(text, textScene, kLines, perBatch / kChars, drawLine)) return 1;
    Bench_DumpFrame("text-freetype");
    const double textBatches = double(Graphics::g_BatchCount - textBatchesBefore) / kFrames;

    // The same lines in the built-in font.
    GR_Text_SetFont(-1);
    Figures builtin;
    FloorScene builtinScene = textScene;
    MeanGlyph(GR_Text_DefaultFont(), lines, &builtinScene.quadW, &builtinScene.quadH);
    if (!Rounds(builtin, builtinScene, kLines, perBatch / kChars, drawLine)) return 1;
    Bench_DumpFrame("text-builtin");
    GR_Text_SetFont(font);

    // The same lines timed one by one, leaving out each line whose allocation made the batcher draw a full
    // buffer (llvmpipe's shading, not the engine's): the ring of batch buffers fills at other points than the
    // flushes above once '#' shortens a line. The clock's own cost is taken off.
    double clockNs = Bench_ThreadNs();
    for (int k = 0; k < 1000; ++k) Bench_ThreadNs();
    clockNs = (Bench_ThreadNs() - clockNs) / 1001;
    double quietBest = 1e30;
    for (int f = 0; f < kFrames; ++f) {
        Start_Frame();
        double ns = 0;
        int glyphs = 0;
        for (int k = 0; k < kLines; ++k) {
            const int drawn = Graphics::g_BatchCount;
            const double start = Bench_ThreadNs();
            GR_Text_Draw(float(k % 4) * 160, float(k / 4 % 25) * 19, lines[size_t(k)].c_str(), -1, -1);
            const double spent = Bench_ThreadNs() - start - clockNs;
            if (Graphics::g_BatchCount == drawn) ns += spent, glyphs += kChars;
        }
        GraphicsFlush();
        End_Frame(false);
        if (glyphs) quietBest = std::min(quietBest, ns / glyphs);
    }

    // Lookups alone.
    double lookupNs = Bench_ThreadNs();
    int found = 0;
    for (int k = 0; k < kLines; ++k)
        for (const uint16_t* u = units[size_t(k)].data(); *u; ++u) found += warm->FindGlyph(*u) != nullptr;
    lookupNs = Bench_ThreadNs() - lookupNs;

    // Glyph renders: every printable code of a fresh font, one at a time.
    int cold = Font_Add("DejaVuSans.ttf", 16, false, false, 32, 128);
    CFontVN* c = Font_Get(cold);
    double renderNs = 0;
    int renders = 0;
    for (uint16_t code = 33; code < 127; ++code) {
        double start = Bench_ThreadNs();
        c->FindGlyph(code);
        renderNs += Bench_ThreadNs() - start;
        ++renders;
    }

    std::printf("SpriteDraw, rotated and tinted: %.1f ns/sprite best frame, %.1f mean; whole frame of %d on "
                "llvmpipe %.1f ms\n",
                sprites.bestNs / kSprites, sprites.sumNs / sprites.counted / kSprites, kSprites,
                sprites.frameMs / sprites.counted);
    std::printf("GR_Text_Draw, warm FreeType font: %.1f ns/glyph best frame, %.1f mean; whole frame of %d lines "
                "of %d on llvmpipe %.1f ms; %.1f draws a frame\n",
                text.bestNs / (kLines * kChars), text.sumNs / text.counted / (kLines * kChars), kLines, kChars,
                text.frameMs / text.counted, textBatches);
    std::printf("GR_Text_Draw, lines without a batcher draw timed alone: %.1f ns/glyph best frame (clock %.0f ns "
                "taken off)\n",
                quietBest, clockNs);
    std::printf("CFontVN::DrawString alone: %.1f ns/glyph best frame, %.1f mean; %.1f draws a frame\n",
                direct.bestNs / (kLines * kChars), direct.sumNs / direct.counted / (kLines * kChars), directBatches);
    std::printf("CFontVN::FindGlyph alone, warm: %.1f ns/glyph (%d found)\n", lookupNs / (kLines * kChars), found);
    std::printf("One glyph rendered into the cache: %.1f us mean over %d\n", renderNs / renders / 1000.0, renders);
    std::printf("GR_Text_Draw, built-in font: %.1f ns/glyph best frame, %.1f mean\n",
                builtin.bestNs / (kLines * kChars), builtin.sumNs / builtin.counted / (kLines * kChars));
    const std::string figure = "text_sprites." + Bench_ConfigName() + ".";
    Bench_Figure(figure + "sprite", sprites.bestNs / kSprites, "ns");
    Bench_Figure(figure + "freetype_glyph", text.bestNs / (kLines * kChars), "ns");
    Bench_Figure(figure + "freetype_glyph_alone", quietBest, "ns");
    Bench_Figure(figure + "builtin_glyph", builtin.bestNs / (kLines * kChars), "ns");
    Bench_Figure(figure + "glyph_render", renderNs / renders / 1000.0, "us");
    sprites.Print("sprites, rotated", "sprites", kSprites);
    text.Print("text, FreeType font", "text_freetype", kLines * kChars);
    builtin.Print("text, built-in font", "text_builtin", kLines * kChars);

    Font_Free();
    GR_Text_Free();
    Sprite_Init();
    GR_Texture_FreeAll();
    GR_D3D_End();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool one = false;
    int status = 0;
    if (Bench_EachConfiguration(argc, argv, &one, &status)) return status;
    return RunOne();
}
