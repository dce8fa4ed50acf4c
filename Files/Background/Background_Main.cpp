#include "Files/Background/Background_Main.h"

#include "Files/Base/NameTable.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"
#include "Platform/MemoryManager.h"

namespace {
NameTable g_names;
CBackground** g_records = nullptr;  // managed array of g_count
int g_count = 0;

void FreeRecords() {
    for (int i = 0; i < g_count; ++i)
        if (CBackground* b = g_records[i]) {
            b->ReleaseTexture();
            delete b->bitmap;
            delete b;
        }
    MemMgr_Free(g_records);
    g_records = nullptr;
    g_count = 0;
}
}  // namespace

const char* Background_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Background_Find(const char* name) { return g_names.Find(name); }
void Background_SetName(int index, const char* name) { g_names.Set(index, name); }
int Background_Count() { return g_names.Count(); }
void Background_ClearNames() { g_names.Clear(); }

bool Background_Exists(int index) { return Background_Get(index) != nullptr; }

int Background_Store(CBackground* background, const char* name) {
    int index = 0;
    while (index < g_count && g_records[index]) ++index;
    if (index == g_count) {
        g_records = static_cast<CBackground**>(MemMgr_Resize(g_records, size_t(g_count + 1) * sizeof(CBackground*)));
        g_records[g_count++] = nullptr;
    }
    g_records[index] = background;
    Background_SetName(index, name);
    return index;
}

CBackground* Background_Get(int index) { return index >= 0 && index < g_count ? g_records[index] : nullptr; }

void Background_Init() {
    FreeRecords();
    Background_ClearNames();
}

void Background_Free() { Background_Init(); }

bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t*) {
    Background_Init();
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    uint32_t n;
    if (length == 0) return true;
    if (!r.Table(&n)) return false;
    if (n > 0x7FFFFFFFu) return r.Fail(r.ChunkStart(), "background count out of range");
    g_records = static_cast<CBackground**>(MemMgr_Alloc(size_t(n) * sizeof(CBackground*)));
    g_count = int(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = r.TableEntry(i);
        if (record == 0) continue;
        uint8_t* words;
        const char* name = nullptr;
        if (!r.ChunkRange(record, 20, &words) || !r.Text(IFFReader::Load32(words), &name)) {
            Background_Init();
            return false;
        }
        uint32_t entryOffset = IFFReader::Load32(words + 16);
        uint8_t* entry = nullptr;
        if (entryOffset != 0 && ((entryOffset & 1) != 0 || !r.Range(entryOffset, sizeof(TexturePageEntry), &entry))) {
            if ((entryOffset & 1) != 0) r.Fail(record + 16, "texture-page entry not on a 16-bit boundary");
            Background_Init();
            return false;
        }
        CBackground* b = new CBackground{0, 0, IFFReader::Load32(words + 4) != 0, IFFReader::Load32(words + 8) != 0,
                                         IFFReader::Load32(words + 12) != 0, -1, nullptr,
                                         reinterpret_cast<TexturePageEntry*>(entry)};
        if (b->entry) b->width = b->entry->boundingWidth, b->height = b->entry->boundingHeight;
        g_records[i] = b;
        Background_SetName(int(i), name);
    }
    return true;
}

namespace {
constexpr double DegreesToRadians = 3.1415927410125732 / 180.0;
}  // namespace

void CBackground::ReleaseTexture() {
    if (texture >= 0) GR_Texture_Free(texture);
    texture = -1;
}

void CBackground::InitTexture() {
    ReleaseTexture();
    texture = GR_Texture_CreateFromBitmap(bitmap);
    if (preload && texture >= 0) GR_Texture_Preload(texture);
}

void Background_InitTextures() {
    for (int i = 0; i < g_count; ++i)
        if (g_records[i]) g_records[i]->InitTexture();
}

int64_t CBackground::GetTexture() const { return entry ? GR_Texture_EntryHandle(entry) : texture; }

void CBackground::Draw(float x, float y) {
    if (entry) GR_Texture_Draw_TPE(entry, x, y);
    else if (texture >= 0) GR_Texture_Draw(texture, x, y);
}

void CBackground::DrawExt(float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) {
    const float radians = float(double(angle) * DegreesToRadians);
    if (entry) GR_Texture_DrawExt_TPE(entry, 0, 0, x, y, xScale, yScale, radians, colour, alpha);
    else if (texture >= 0) GR_Texture_DrawExt(texture, 0, 0, x, y, xScale, yScale, radians, colour, alpha);
}

void CBackground::DrawStretched(float x, float y, float w, float h, uint32_t colour, float alpha) {
    if (w <= 0 || h <= 0 || width < 1 || height < 1) return;
    const float xScale = w / float(width), yScale = h / float(height);
    if (entry) GR_Texture_DrawExt_TPE(entry, 0, 0, x, y, xScale, yScale, 0, colour, alpha);
    else if (texture >= 0) GR_Texture_DrawExt(texture, 0, 0, x, y, xScale, yScale, 0, colour, alpha);
}

void CBackground::DrawGeneral(float left, float top, float w, float h, float x, float y, float xScale, float yScale,
                              float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    const float radians = float(double(angle) * DegreesToRadians);
    if (entry)
        GR_Texture_DrawGeneral_TPE(entry, left, top, w, h, x, y, xScale, yScale, radians, c1, c2, c3, c4, alpha);
    else if (texture >= 0)
        GR_Texture_DrawGeneral(texture, left, top, w, h, x, y, xScale, yScale, radians, c1, c2, c3, c4, alpha);
}

void CBackground::DrawTiled(float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                            float top, float w, float h, uint32_t colour, float alpha) {
    if (entry)
        GR_Texture_DrawTiled_TPE(entry, 0, 0, x, y, xScale, yScale, tileH, tileV, left, top, w, h, colour, alpha);
    else if (texture >= 0)
        GR_Texture_DrawTiled(texture, 0, 0, x, y, xScale, yScale, tileH, tileV, left, top, w, h, colour, alpha);
}

void CBackground::DrawPart(float left, float top, float w, float h, float x, float y, float xScale, float yScale,
                           uint32_t colour, float alpha) {
    if (entry)
        GR_Texture_DrawPart_TPE(entry, left, top, w, h, x, y, xScale, yScale, 0, colour, alpha);
    else if (texture >= 0)
        GR_Texture_DrawPart(texture, left, top, w, h, x, y, xScale, yScale, 0, colour, alpha);
}
