/*
 * Keeps the table of sprites, indexed by number, and a parallel array of their names. Sprite_Load
 * fills it from a game-data chunk and Sprite_InitTextures then prepares the textures; other
 * functions add, replace, copy and delete sprites while the program runs. An image named by a URL
 * is fetched through an HTTP request, and Sprite_ImageLoaded decodes it into the sprite reserved
 * or chosen when the request was made. The name array owns the strings and each sprite only points
 * at its own, so Bind has to follow a change of name.
 */
#include "Files/Sprite/Sprite_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

namespace SpriteTable {
int32_t count = 0;
CSprite** sprites = nullptr;
}  // namespace SpriteTable

namespace {

// References rather than copies, so a resize or a new count made here shows at once through
// SpriteTable.
int32_t& g_count = SpriteTable::count;
CSprite**& g_sprites = SpriteTable::sprites;
char** g_names = nullptr;  // managed, g_count entries, each a managed string or null

char* CopyName(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(MemMgr_AllocRaw(n + 1));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Grows both arrays to count entries; the new entries read null.
void Grow(int32_t count) {
    if (count <= g_count) return;
    MemoryManager::ResizeStored(&g_sprites, static_cast<size_t>(count) * sizeof *g_sprites, __FILE__, __LINE__);
    MemoryManager::ResizeStored(&g_names, static_cast<size_t>(count) * sizeof *g_names, __FILE__, __LINE__);
    for (int32_t i = g_count; i < count; ++i) {
        g_sprites[i] = nullptr;
        g_names[i] = nullptr;
    }
    // Set last, since the loop above needs the old count: growing from 3 to 5 clears slots 3 and
    // 4. New slots must read null because null is what marks a slot without a sprite.
    g_count = count;
}

// The sprite borrows the table's string, so this must run again whenever that string is replaced,
// or the sprite would point at freed memory. The slot must already hold a sprite.
void Bind(int32_t index) {
    g_sprites[index]->index = index;
    g_sprites[index]->name = g_names[index];
}

void FreeNames() {
    for (int32_t i = 0; i < g_count; ++i) {
        MemMgr_Free(g_names ? g_names[i] : nullptr);
        if (g_names) g_names[i] = nullptr;
    }
    MemMgr_Free(g_names);
    g_names = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and shutdown

void Sprite_DeleteAll() {
    for (int32_t i = 0; i < g_count; ++i) {
        if (!g_sprites) break;
        delete g_sprites[i];
        g_sprites[i] = nullptr;
    }
    MemMgr_Free(g_sprites);
    g_sprites = nullptr;
    g_count = 0;
}

void Sprite_Init() {
    // Names go first: FreeNames walks g_count entries, and Sprite_DeleteAll sets that count to
    // zero.
    FreeNames();
    Sprite_DeleteAll();
}

void Sprite_ClearNames() { Sprite_Init(); }

bool Sprite_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    Sprite_Init();
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    uint32_t n;
    if (!r.Table(&n)) return false;
    // Indices are signed 32-bit numbers, so a larger count would not survive the cast below.
    if (n > 0x7FFFFFFFu) return r.Fail(r.ChunkStart(), "sprite count out of range");
    Grow(static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = r.TableEntry(i);
        // A zero offset marks an unused slot, which stays null so that later sprites keep their
        // index.
        if (record == 0) continue;
        const char* name = nullptr;
        CSprite* sprite = new CSprite();
        uint8_t* nameWord;
        if (!r.ChunkRange(record, 4, &nameWord, r.TableEntryOffset(i)) || !r.TextAt(record, &name) ||
            !sprite->LoadFromChunk(r, record)) {
            // This sprite is not in the table yet, so it has to be deleted here. Sprite_Init then
            // drops the ones already loaded, and a failed load leaves an empty table.
            delete sprite;
            Sprite_Init();
            return false;
        }
        MemMgr_Free(g_names[i]);
        g_names[i] = name ? CopyName(name) : nullptr;
        g_sprites[i] = sprite;
        Bind(static_cast<int32_t>(i));
    }
    return true;
}

void Sprite_InitTextures() {
    for (int32_t i = 0; i < g_count; ++i) {
        if (!g_sprites[i]) continue;
        g_sprites[i]->CreateTextures();
        g_sprites[i]->InitLocalTPE();
    }
}

void SpriteClass_Shutdown() {}

void Sprite_Free() {
    FreeNames();
    for (int32_t i = 0; i < g_count; ++i) {
        if (g_sprites[i]) {
            g_sprites[i]->ReleaseTextures();
            // FreeNames has already released the string, so the pointer is cleared before the
            // sprite is destroyed.
            g_sprites[i]->name = nullptr;
        }
    }
    Sprite_DeleteAll();
}

// ---------------------------------------------------------------------------
// Lookup

int Sprite_Count() { return g_count; }

// A found name is the table's own string, valid only until the sprite is renamed or deleted.
const char* Sprite_GetName(int index) {
    if (!Sprite_Exists(index) || !g_names[index]) return "<undefined>";
    return g_names[index];
}

// The match is case-sensitive, and among duplicate names the lowest index wins.
int Sprite_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < g_count; ++i)
        if (g_sprites[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

void Sprite_SetName(int index, const char* name) {
    if (index < 0) return;
    if (!name) {
        Sprite_Delete(index);
        return;
    }
    // An index past the end extends the table: index 9 with 4 slots makes it 10 long and leaves 4
    // to 8 empty.
    Grow(index + 1);
    if (!g_sprites[index]) g_sprites[index] = new CSprite();
    MemMgr_Free(g_names[index]);
    g_names[index] = CopyName(name);
    Bind(index);
}

// ---------------------------------------------------------------------------
// Table changes

int Sprite_CreateEmpty() {
    // Appends even when earlier slots are empty. With 12 slots the new sprite gets index 12 and
    // the name __newsprite12.
    int32_t index = g_count;
    Grow(index + 1);
    char text[32];
    std::snprintf(text, sizeof text, "__newsprite%d", static_cast<int>(index));
    g_names[index] = CopyName(text);
    g_sprites[index] = new CSprite();
    Bind(index);
    return index;
}

// The slot stays in the table and g_count is unchanged, so no other sprite's index moves.
bool Sprite_Delete(int index) {
    if (!Sprite_Exists(index)) return false;
    delete g_sprites[index];
    g_sprites[index] = nullptr;
    MemMgr_Free(g_names[index]);
    g_names[index] = nullptr;
    return true;
}

namespace {

bool FileExists(const char* name) {
    return name && (LoadSave_SaveFileExists(name) || LoadSave_ProgramFileExists(name));
}

bool IsUrl(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

// Starts fetching the image that fills sprite index when it arrives.
void RequestImage(const char* url, int index, int frames, bool precise, bool removeback, bool smooth, bool preload,
                  int xorig, int yorig) {
    // The switches are packed into bits that Sprite_ImageLoaded reads back: precise with smooth is
    // 1 + 4 = 5. Sprite_FreeRequestData deletes the request, so it must not be deleted here.
    auto* request = new SpriteRequest{index, frames, xorig, yorig,
                                      (precise ? 1 : 0) | (removeback ? 2 : 0) | (smooth ? 4 : 0) | (preload ? 8 : 0)};
    Http_Get(url, 0, Sprite_ImageLoaded, Sprite_FreeRequestData, request);
}

// Gives back the slot just appended by Sprite_CreateEmpty.
void DropLastSlot() {
    // Correct only while the sprite to drop is still the last one. Lowering the count lets the
    // next add take the same index, so a failed load uses none up.
    Sprite_Delete(g_count - 1);
    --g_count;
}

}  // namespace

int Sprite_Add(const char* name, int frames, bool precise, bool removeback, bool smooth, bool preload, int xorig,
               int yorig) {
    if (!name) return -1;
    if (IsUrl(name)) {
        const int index = Sprite_CreateEmpty();
        // The caller gets the index without waiting for the image, so the sprite may still be
        // empty when this function returns.
        RequestImage(name, index, frames, precise, removeback, smooth, preload, xorig, yorig);
        return index;
    }
    if (!FileExists(name)) return -1;
    const int index = Sprite_CreateEmpty();
    if (!g_sprites[index]->LoadFromFile(name, frames, precise, removeback, smooth, preload, xorig, yorig,
                                        !removeback)) {
        DropLastSlot();
        return -1;
    }
    return index;
}

bool Sprite_Replace(int index, const char* name, int frames, bool precise, bool removeback, bool smooth,
                    bool preload, int xorig, int yorig) {
    if (index < 0 || index >= g_count || !name) return false;
    if (IsUrl(name)) {
        if (!g_sprites[index]) g_sprites[index] = new CSprite();
        Bind(index);
        RequestImage(name, index, frames, precise, removeback, smooth, preload, xorig, yorig);
        // False here means that nothing is loaded yet, even though the fetch has been started.
        return false;
    }
    if (!FileExists(name)) return false;
    if (!g_sprites[index]) g_sprites[index] = new CSprite();
    const bool ok =
        g_sprites[index]->LoadFromFile(name, frames, precise, removeback, smooth, preload, xorig, yorig, !removeback);
    Bind(index);
    return ok;
}

int Sprite_Duplicate(int index) {
    if (!Sprite_Exists(index)) return -1;
    const int copy = Sprite_CreateEmpty();
    CSprite* s = g_sprites[copy];
    s->Assign(g_sprites[index]);
    // A copy of a game-data sprite reads its frames back from the pages, so
    // that it owns its pixels and can be changed without touching the original.
    if (s->bitmapCount == 0 && s->UsesGameDataEntries() && s->MakeLocalBitmaps()) {
        MemMgr_Free(s->entries);  // the pointees stay the game data's
        s->entries = nullptr;
        s->CreateTextures();
        s->InitLocalTPE();
    }
    // Runs after Assign so that the copy carries its own index and name, not the original's.
    Bind(copy);
    return copy;
}

// The destination may be an empty slot but must lie inside the table, which is not grown here. It
// keeps its own name.
bool Sprite_Assign(int dest, int source) {
    if (dest < 0 || dest >= g_count || !Sprite_Exists(source)) return false;
    if (!g_sprites[dest]) g_sprites[dest] = new CSprite();
    g_sprites[dest]->Assign(g_sprites[source]);
    Bind(dest);
    return true;
}

int Sprite_AddAlpha(const char* name, int frames, bool precise, bool preload, int xorig, int yorig) {
    if (!FileExists(name)) return -1;
    const int index = Sprite_CreateEmpty();
    if (!g_sprites[index]->LoadFromFile(name, frames, precise, true, false, preload, xorig, yorig, true)) {
        DropLastSlot();
        return -1;
    }
    return index;
}

bool Sprite_ReplaceAlpha(int index, const char* name, int frames, bool precise, bool preload, int xorig, int yorig) {
    if (index < 0 || index >= g_count || !FileExists(name)) return false;
    if (!g_sprites[index]) g_sprites[index] = new CSprite();
    const bool ok = g_sprites[index]->LoadFromFile(name, frames, precise, true, false, preload, xorig, yorig, true);
    Bind(index);
    return ok;
}

// ---------------------------------------------------------------------------
// Image requests

int Sprite_ImageLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex) {
    const auto* request = static_cast<const SpriteRequest*>(userData);
    // The status entry tells only whether bytes arrived. A 404 reply with a 300 byte body gives
    // status 0 and http_status 404, and the sprite is left as it was.
    const int32_t received = context->downloaded.load(std::memory_order_relaxed);
    *mapIndex = DSMap_CreateWithEntries({{"filename", 0.0, context->url ? context->url : ""},
                                         {"id", static_cast<double>(request->index), nullptr},
                                         {"http_status", static_cast<double>(context->http_status), nullptr},
                                         {"status", received > 0 ? 0.0 : -1.0, nullptr}});
    // Looked up by index only now, because the slot may have been emptied since the request was
    // made; in that case just the map is filled.
    CSprite* sprite = Sprite_Get(request->index);
    if (context->http_status == 200 && received > 0 && sprite) {
        const uint8_t* bytes = context->data;
        const size_t size = static_cast<size_t>(received);
        const bool precise = request->options & 1, removeback = request->options & 2, smooth = request->options & 4;
        bool loaded = false;
        // The leading bytes choose the decoder, not the name in the URL: FF D8 FF for JPEG, GIF8
        // for both GIF87a and GIF89a, and the start of the PNG signature.
        if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
            loaded = sprite->LoadJPEG(bytes, size, request->frames, precise, removeback, smooth, request->xorig,
                                      request->yorig, !removeback);
        if (!loaded && size >= 4 && std::memcmp(bytes, "GIF8", 4) == 0)
            loaded = sprite->LoadGIF(bytes, size, request->frames, precise, removeback, smooth, request->xorig,
                                     request->yorig, !removeback);
        if (!loaded && size >= 4 && std::memcmp(bytes, "\x89PNG", 4) == 0)
            loaded = sprite->LoadPNG(bytes, size, request->frames, precise, removeback, smooth, request->xorig,
                                     request->yorig, !removeback);
        if (!loaded) g_TraceConsole->Output("Failed to decode data in Sprite_Add %s\n", context->url ? context->url : "");
    }
    return 60;
}

void Sprite_FreeRequestData(HTTP_REQ_CONTEXT* context) {
    delete static_cast<SpriteRequest*>(context->user_data);
    // Cleared so that a second call would delete null, which does nothing.
    context->user_data = nullptr;
}
