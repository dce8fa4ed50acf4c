/*
 * Keeps the table of backgrounds, addressed by index, with a table of names beside it, and draws
 * single backgrounds. Background_Load fills the slots from the game data; later calls append,
 * replace, copy or delete them, and a deleted slot stays null so that the other indices keep their
 * meaning. A background named by a URL gets its slot at once and its picture when the HTTP
 * callback runs. Drawing uses the texture-page entry if there is one, else the background's own
 * texture, and does nothing with neither.
 */
#include "Files/Background/Background_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/NameTable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"

namespace {
NameTable g_names;
// The names of run-time backgrounds, by index (the game data's are borrowed).
std::vector<std::unique_ptr<char[]>> g_ownNames;
// A slot can be null after a deletion, so g_count counts slots, not backgrounds. Background_Get
// checks the range and may still return null.
CBackground** g_records = nullptr;  // managed array of g_count
int g_count = 0;

// The texts of run-time names are freed here while g_names may still refer to them, so the names
// must be cleared straight afterwards, as Background_Init does.
void FreeRecords() {
    for (int i = 0; i < g_count; ++i) delete g_records[i];
    MemMgr_Free(g_records);
    g_records = nullptr;
    g_count = 0;
    g_ownNames.clear();
}

// Appends a slot holding background, named "__newbackground<index>".
int Append(CBackground* background) {
    // The new background always goes at the end, even when earlier slots are empty;
    // Background_Store is the one that fills gaps.
    const int index = g_count;
    g_records = static_cast<CBackground**>(MemMgr_Resize(g_records, size_t(g_count + 1) * sizeof(CBackground*)));
    g_records[g_count++] = background;
    char text[40];
    const int n = std::snprintf(text, sizeof text, "__newbackground%d", index);
    // Game-data slots have no text here, so the list can lag behind the index. With 12 loaded
    // backgrounds the first append has index 12, grows the list to 13 entries with the first 12
    // null, and is named "__newbackground12".
    if (g_ownNames.size() <= size_t(index)) g_ownNames.resize(size_t(index) + 1);
    g_ownNames[index].reset(new char[size_t(n) + 1]);
    std::memcpy(g_ownNames[index].get(), text, size_t(n) + 1);
    Background_SetName(index, g_ownNames[index].get());
    return index;
}

// Gives back the slot just appended.
void DropLastSlot() {
    // Only valid while the slot just appended is still the last one. Lowering the count makes the
    // next append use the same index again.
    Background_Delete(g_count - 1);
    --g_count;
}

bool FileExists(const char* name) {
    return name && (LoadSave_SaveFileExists(name) || LoadSave_ProgramFileExists(name));
}

// The comparison is case-sensitive and needs a name that is not null; anything else is looked up
// as a file.
bool IsUrl(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

// Starts fetching the image that fills background index when it arrives.
void RequestImage(const char* url, int index, bool removeback, bool smooth, bool preload) {
    // The three flags are packed into bits that Background_ImageLoaded unpacks: removeback and
    // preload without smooth give 1 + 4 = 5. The request lives until Background_FreeRequestData
    // deletes it.
    auto* request = new BackgroundRequest{index, (removeback ? 1 : 0) | (smooth ? 2 : 0) | (preload ? 4 : 0)};
    Http_Get(url, 0, Background_ImageLoaded, Background_FreeRequestData, request);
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

// Takes over the background and puts it in the first empty slot: with slots A, null, B it returns
// 1. Only a full table grows.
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

// Deletes the backgrounds and forgets their names. Background_Load starts with this, so loading
// replaces the table instead of adding to it.
void Background_Init() {
    FreeRecords();
    Background_ClearNames();
}

void Background_Free() { Background_Init(); }

// Makes textures again from the bitmaps. Backgrounds that draw from a texture page have no bitmap
// and get no texture of their own.
void Background_InitTextures() {
    for (int i = 0; i < g_count; ++i)
        if (g_records[i]) g_records[i]->InitTexture();
}

int Background_CreateEmpty() { return Append(new CBackground()); }

// For a URL the index comes back before any picture has arrived, and it stays taken if the fetch
// fails. A file that does not decode gives its slot back and returns -1. The image's alpha is kept
// only when removeback is off.
int Background_Add(const char* name, bool removeback, bool smooth, bool preload) {
    if (!name) return -1;
    if (IsUrl(name)) {
        const int index = Background_CreateEmpty();
        RequestImage(name, index, removeback, smooth, preload);
        return index;
    }
    if (!FileExists(name)) return -1;
    const int index = Background_CreateEmpty();
    if (!g_records[index]->LoadFromFile(name, removeback, smooth, preload, !removeback)) {
        DropLastSlot();
        return -1;
    }
    return index;
}

// False for a URL means only that nothing is loaded yet; the callback fills the slot later.
bool Background_Replace(int index, const char* name, bool removeback, bool smooth, bool preload) {
    if (index < 0 || index >= g_count || !name) return false;
    if (IsUrl(name)) {
        // The callback drops the image when the slot is null, so a deleted slot needs a background
        // before the request starts.
        if (!g_records[index]) g_records[index] = new CBackground();
        RequestImage(name, index, removeback, smooth, preload);
        return false;
    }
    if (!FileExists(name)) return false;
    if (!g_records[index]) g_records[index] = new CBackground();
    return g_records[index]->LoadFromFile(name, removeback, smooth, preload, !removeback);
}

// Passes both removeback and keepAlpha. In CreateFromBitmap keepAlpha wins, so the file's alpha
// stays as it is while the background is still marked transparent. URLs are not fetched here.
int Background_AddAlpha(const char* name, bool preload) {
    if (!FileExists(name)) return -1;
    const int index = Background_CreateEmpty();
    if (!g_records[index]->LoadFromFile(name, true, false, preload, true)) {
        DropLastSlot();
        return -1;
    }
    return index;
}

bool Background_ReplaceAlpha(int index, const char* name, bool preload) {
    if (index < 0 || index >= g_count || !FileExists(name)) return false;
    if (!g_records[index]) g_records[index] = new CBackground();
    return g_records[index]->LoadFromFile(name, true, false, preload, true);
}

// The slot is kept as null instead of closing the gap. The name is taken out of the table before
// its text is freed, and the size test is there because game-data backgrounds may have no entry in
// g_ownNames.
bool Background_Delete(int index) {
    if (!Background_Exists(index)) return false;
    delete g_records[index];
    g_records[index] = nullptr;
    Background_SetName(index, nullptr);
    if (size_t(index) < g_ownNames.size()) g_ownNames[index].reset();
    return true;
}

int Background_Duplicate(int index) {
    if (!Background_Exists(index)) return -1;
    // Appending may move the g_records array, so the source is looked up by index afterwards and
    // no slot address may be held across this call.
    const int copy = Background_CreateEmpty();
    g_records[copy]->Assign(g_records[index]);
    // Gives the copy its own pixels if the source draws from a texture page. False is normal here,
    // as when Assign has already copied a bitmap, so the result is not tested.
    g_records[copy]->MakeLocalBitmap();
    return copy;
}

// Unlike Background_Duplicate, this leaves a page-backed copy sharing the source's page entry. A
// deleted destination slot is filled again, but gets no new name.
bool Background_Assign(int dest, int source) {
    if (dest < 0 || dest >= g_count || !Background_Exists(source)) return false;
    if (dest == source) return true;
    if (!g_records[dest]) g_records[dest] = new CBackground();
    g_records[dest]->Assign(g_records[source]);
    return true;
}

// The map's status depends only on whether bytes arrived, not on the HTTP code: a 404 with an
// error page reports status 0 and http_status 404, and its body is not decoded.
int Background_ImageLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex) {
    const auto* request = static_cast<const BackgroundRequest*>(userData);
    const int32_t received = context->downloaded.load(std::memory_order_relaxed);
    const char* url = context->url ? context->url : "";
    *mapIndex = DSMap_CreateWithEntries({{"filename", 0.0, url},
                                         {"id", static_cast<double>(request->index), nullptr},
                                         {"http_status", static_cast<double>(context->http_status), nullptr},
                                         {"status", received > 0 ? 0.0 : -1.0, nullptr}});
    CBackground* background = Background_Get(request->index);
    // The background may have been deleted during the fetch; the picture is then dropped, but the
    // map is still delivered.
    if (context->http_status == 200 && received > 0 && background) {
        const bool removeback = request->options & 1;
        // The same line as for sprites, not DecodeImage's.
        if (!background->DecodeImage(nullptr, context->data, size_t(received), removeback, request->options & 2,
                                     request->options & 4, !removeback))
            g_TraceConsole->Output("Failed to decode data in Sprite_Add %s\n", url);
    }
    return 60;
}

// The request data is deleted once here, and the pointer is cleared so that the context does not
// keep a dangling one.
void Background_FreeRequestData(HTTP_REQ_CONTEXT* context) {
    delete static_cast<BackgroundRequest*>(context->user_data);
    context->user_data = nullptr;
}

// Builds the table from the chunk. An empty chunk is a valid, empty table; a bad record discards
// all that was loaded before it.
bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t*) {
    Background_Init();
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    uint32_t n;
    if (length == 0) return true;
    if (!r.Table(&n)) return false;
    // The count is kept in a signed int, so anything above its largest value is refused before the
    // cast.
    if (n > 0x7FFFFFFFu) return r.Fail(r.ChunkStart(), "background count out of range");
    g_records = static_cast<CBackground**>(MemMgr_Alloc(size_t(n) * sizeof(CBackground*)));
    g_count = int(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = r.TableEntry(i);
        if (record == 0) continue;
        uint8_t* words;
        const char* name = nullptr;
        // A record is five 32-bit words: the name's offset, the transparent, smooth and preload
        // flags, and the offset of the page entry.
        if (!r.ChunkRange(record, 20, &words, r.TableEntryOffset(i)) || !r.TextAt(record, &name)) {
            Background_Init();
            return false;
        }
        uint32_t entryOffset = IFFReader::Load32(words + 16);
        uint8_t* entry = nullptr;
        // Offset 0 is allowed and means no page entry. Any other must be even and in range,
        // because the entry is used in place and not copied out.
        if (entryOffset != 0 && ((entryOffset & 1) != 0 || !r.Range(entryOffset, sizeof(TexturePageEntry), &entry, uint64_t(record) + 16))) {
            if ((entryOffset & 1) != 0) r.Fail(uint64_t(record) + 16, "texture-page entry not on a 16-bit boundary");
            Background_Init();
            return false;
        }
        // The entry points straight into the chunk, so the chunk must stay in memory for as long
        // as the background uses it.
        CBackground* b = new CBackground{0, 0, IFFReader::Load32(words + 4) != 0, IFFReader::Load32(words + 8) != 0,
                                         IFFReader::Load32(words + 12) != 0, -1, nullptr,
                                         reinterpret_cast<TexturePageEntry*>(entry)};
        // Without an entry the size stays 0 by 0, which makes DrawStretched return early.
        if (b->entry) b->width = b->entry->boundingWidth, b->height = b->entry->boundingHeight;
        g_records[i] = b;
        Background_SetName(int(i), name);
    }
    return true;
}

namespace {
// This is pi rounded to single precision, so 90 degrees comes to about 1.5707964 radians.
constexpr double DegreesToRadians = 3.1415927410125732 / 180.0;
}  // namespace

// With neither an entry nor a texture the result is -1, the value ReleaseTexture stores.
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
    // An empty background has size 0, so this test also prevents a division by zero below.
    if (w <= 0 || h <= 0 || width < 1 || height < 1) return;
    // The wanted size becomes a scale: a background 64 wide drawn at w = 160 gets an xScale of
    // 2.5.
    const float xScale = w / float(width), yScale = h / float(height);
    if (entry) GR_Texture_DrawExt_TPE(entry, 0, 0, x, y, xScale, yScale, 0, colour, alpha);
    else if (texture >= 0) GR_Texture_DrawExt(texture, 0, 0, x, y, xScale, yScale, 0, colour, alpha);
}

// The angle is in degrees, as for DrawExt, and both routes below receive radians.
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

// Draws the part unrotated, with 0 passed as the angle; DrawGeneral takes a part together with an
// angle.
void CBackground::DrawPart(float left, float top, float w, float h, float x, float y, float xScale, float yScale,
                           uint32_t colour, float alpha) {
    if (entry)
        GR_Texture_DrawPart_TPE(entry, left, top, w, h, x, y, xScale, yScale, 0, colour, alpha);
    else if (texture >= 0)
        GR_Texture_DrawPart(texture, left, top, w, h, x, y, xScale, yScale, 0, colour, alpha);
}
