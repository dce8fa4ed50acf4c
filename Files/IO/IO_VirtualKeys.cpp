// On-screen virtual keys: rectangles in GUI coordinates that act as keys or
// mouse buttons while a pointer is down inside them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Files/Base/IniFile.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

// One block of IO_VIRTUAL_KEY_SLOTS records, owned here. It is null before creation and after
// IO_FreeVirtualKeys, which is why the functions below test it first.
VirtualKey* g_VirtualKeys = nullptr;
// Bounds the free-slot search, deletion by index, the touch test and saving. It is 128 after
// creation, but IO_LoadVirtualKeys replaces it with the saved count, which may be smaller or even
// zero or less; the loops then do nothing.
int32_t g_VirtualKeyCount = 0;
char* g_VirtualKeyTexture = nullptr;

namespace {

// Slots touched in the previous frame.
uint32_t g_previousMask = 0;

// The low 8 bits of a constant's value found by name ignoring case; 0 when
// there is none.
int ConstantByte(const char* name) {
    const ScriptValue* value = Code_Constant_FindNoCase(name);
    if (!value) return 0;
    // Going through a 64-bit integer first keeps the low byte well defined for negative values: -1
    // gives 255 and 321 gives 65.
    return static_cast<int>(static_cast<int64_t>(ScriptValue_AsReal(*value)) & 0xFF);
}

// A name starting with "VK_" is looked up as a constant, and other text stands for its first
// character, so "A" gives 65. Missing text, a leading space and "MB_" names give 0, which hands
// the key over to its button field.
int KeyOf(const char* text) {
    if (!text || !*text) return 0;
    if (std::strncmp(text, "VK_", 3) == 0) return ConstantByte(text);
    if (std::strncmp(text, "MB_", 3) == 0 || std::isspace(static_cast<unsigned char>(*text))) return 0;
    return static_cast<unsigned char>(*text);
}

// Can return up to 255; IO_TestVirtualKeys later ignores a button outside 1..3.
int ButtonOf(const char* text) {
    if (!text || std::strncmp(text, "MB_", 3) != 0) return 0;
    return ConstantByte(text);
}

// Takes the pointer by reference so that the caller's variable is null afterwards and no longer
// names the released block.
void Free(char*& text) {
    MemMgr_Free(text);
    text = nullptr;
}

}  // namespace

void IO_CreateVirtualKeys() {
    // This also releases the texture name, so the table has to exist before TEXTURE is stored.
    // IO_ReadVirtualButtons keeps to that order, and IO_Init skips creation when a table is
    // already there.
    IO_FreeVirtualKeys();
    g_VirtualKeys = static_cast<VirtualKey*>(MemMgr_Alloc(sizeof(VirtualKey) * IO_VIRTUAL_KEY_SLOTS));
    std::memset(g_VirtualKeys, 0, sizeof(VirtualKey) * IO_VIRTUAL_KEY_SLOTS);
    // The index is written once for the slot; deleting a key clears its flags and leaves this in
    // place.
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) g_VirtualKeys[i].index = static_cast<int16_t>(i);
    g_VirtualKeyCount = IO_VIRTUAL_KEY_SLOTS;
    g_previousMask = 0;
}

void IO_FreeVirtualKeys() {
    MemMgr_Free(g_VirtualKeys);
    g_VirtualKeys = nullptr;
    g_VirtualKeyCount = 0;
    Free(g_VirtualKeyTexture);
    g_previousMask = 0;
}

void IO_ReadVirtualButtons(IniFile* ini) {
    // The options file is read before the input module starts: the table is
    // made here then, and the start keeps it.
    if (ini && !g_VirtualKeys) IO_CreateVirtualKeys();
    if (ini) {
        const int count = ini->ReadInteger("IO_VIRTUAL_BUTTONS", "NUM_BUTTONS", 0);
        if (const char* texture = ini->ReadString("IO_VIRTUAL_BUTTONS", "TEXTURE", nullptr)) {
            Free(g_VirtualKeyTexture);
            size_t length = std::strlen(texture);
            // A private copy with its terminator, owned by this module until the next TEXTURE or
            // IO_FreeVirtualKeys.
            g_VirtualKeyTexture = static_cast<char*>(MemMgr_Alloc(length + 1));
            std::memcpy(g_VirtualKeyTexture, texture, length + 1);
        }
        // A count beyond the table would only look for free slots in vain.
        for (int i = 0; i < count; ++i) {
            // The section number follows i and the slot follows what is free: with slot 0 taken,
            // IO_BUTTON_0 goes into slot 1.
            const int slot = IO_FindFreeVirtualKey();
            if (slot < 0) break;
            char section[32];
            std::snprintf(section, sizeof section, "IO_BUTTON_%d", i);
            VirtualKey& k = g_VirtualKeys[slot];
            k.x = ini->ReadInteger(section, "X", 0);
            k.y = ini->ReadInteger(section, "Y", 0);
            k.width = ini->ReadInteger(section, "W", 0);
            k.height = ini->ReadInteger(section, "H", 0);
            k.u = ini->ReadInteger(section, "U", 0);
            k.v = ini->ReadInteger(section, "V", 0);
            // Wrapping sums, as the 32-bit fields hold them.
            k.right = static_cast<int32_t>(static_cast<uint32_t>(k.x) + static_cast<uint32_t>(k.width));
            // Right and bottom are exclusive: y 100 with height 40 gives 140, the first row the
            // touch test no longer accepts.
            k.bottom = static_cast<int32_t>(static_cast<uint32_t>(k.y) + static_cast<uint32_t>(k.height));
            k.key = KeyOf(ini->ReadString(section, "KEY", nullptr));
            k.button = ButtonOf(ini->ReadString(section, "BUTTON", nullptr));
            // Nonzero flags are what mark the slot as taken, so the next search passes over it.
            // The visible flag is not set, so the key reacts but is not drawn.
            k.flags = VIRTUAL_KEY_USED;
        }
    }
    // Called even when ini is null.
    IO_ReadPlatformOptions(ini);
}

void IO_ReadPlatformOptions(IniFile*) {}

int IO_FindFreeVirtualKey() {
    if (!g_VirtualKeys) return -1;
    for (int i = 0; i < g_VirtualKeyCount; ++i)
        if (g_VirtualKeys[i].flags == 0) return i;
    return -1;
}

void IO_DeleteVirtualKey(int index) {
    if (g_VirtualKeys && index >= 0 && index < g_VirtualKeyCount) g_VirtualKeys[index].flags = 0;
}

void IO_DeleteAllVirtualKeys() {
    if (!g_VirtualKeys) return;
    // Covers the whole allocation and not just g_VirtualKeyCount, so slots beyond a smaller loaded
    // count are freed too.
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) g_VirtualKeys[i].flags = 0;
}

void IO_GetVirtualKeySpace(float* guiWidth, float* guiHeight) {
    // Both sizes must be set. If either is negative, width and height both come from the back
    // buffer, so the two are never mixed.
    const bool set = GUI_Width >= 0 && GUI_Height >= 0;
    *guiWidth = static_cast<float>(set ? GUI_Width : Window_GetBackBufferWidth());
    *guiHeight = static_cast<float>(set ? GUI_Height : Window_GetBackBufferHeight());
}

void IO_VirtualKeyWindowRect(const VirtualKey& key, float* left, float* top, float* right, float* bottom) {
    float gw, gh;
    IO_GetVirtualKeySpace(&gw, &gh);
    int ox, oy, r, b;
    Window_GetAppSurfaceRect(&ox, &oy, &r, &b);
    // The offset is taken off both sides, which treats the borders as equal. With a GUI 640 wide,
    // a back buffer of 1280 and an offset of 100, w is 1080 and x 320 maps to 320 / 640 * 1080 +
    // 100 = 640, still the centre.
    const float w = static_cast<float>(Window_GetBackBufferWidth() - 2 * ox);
    const float h = static_cast<float>(Window_GetBackBufferHeight() - 2 * oy);
    *left = static_cast<float>(key.x) / gw * w + static_cast<float>(ox);
    *right = static_cast<float>(key.right) / gw * w + static_cast<float>(ox);
    *top = static_cast<float>(key.y) / gh * h + static_cast<float>(oy);
    *bottom = static_cast<float>(key.bottom) / gh * h + static_cast<float>(oy);
}

// Finds which keys a pointer touches now, compares that with the previous frame and ORs the result
// into the engine state. Real keys and buttons already set there are kept.
void IO_TestVirtualKeys() {
    if (!g_VirtualKeys) return;
    const int reacting = g_VirtualKeyCount < IO_VIRTUAL_KEY_TOUCHABLE ? g_VirtualKeyCount : IO_VIRTUAL_KEY_TOUCHABLE;

    // The rectangles of the keys that can react, once per frame.
    struct Rect {
        float l, t, r, b;
    } rects[IO_VIRTUAL_KEY_TOUCHABLE];
    // One bit per slot in use. Rectangles are filled for these slots alone, so the loops below
    // must go by this mask.
    uint32_t used = 0;
    for (int k = 0; k < reacting; ++k) {
        if (!(g_VirtualKeys[k].flags & VIRTUAL_KEY_USED)) continue;
        used |= 1u << k;
        IO_VirtualKeyWindowRect(g_VirtualKeys[k], &rects[k].l, &rects[k].t, &rects[k].r, &rects[k].b);
    }

    uint32_t mask = 0;
    for (PointerInput& p : g_Input.pointers) {
        if (!(p.state & 0x80000000u)) continue;
        const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
        // Visits the set bits from the lowest up, clearing one per turn: a mask of binary 1010
        // gives k = 1 and then 3. The loop ends at 0, for which __builtin_ctz has no defined
        // result.
        for (uint32_t rest = used; rest; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            // Left and top belong to the key, right and bottom do not, so two keys sharing an edge
            // never react to the same point. Overlapping keys both do.
            if (x >= rects[k].l && x < rects[k].r && y >= rects[k].t && y < rects[k].b) mask |= 1u << k;
        }
        p.state = 0;  // consumed until the main loop copies the raw block again
    }

    for (uint32_t rest = used; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const VirtualKey& key = g_VirtualKeys[k];
        const uint8_t now = (mask >> k) & 1;
        // The two bits pick one flag. For a key touched in frames 2 and 3, frame 2 (now 1, changed
        // 1) sets pressed, frame 3 (1, 0) sets down and frame 4 (0, 1) sets released. Down
        // therefore starts one frame after pressed.
        const uint8_t changed = ((mask ^ g_previousMask) >> k) & 1;
        uint8_t *pressed, *down, *released;
        // A nonzero key wins over the button. Both are range-checked because a loaded record can
        // hold any number and they index the arrays below.
        if (key.key != 0) {
            if (key.key < 0 || key.key >= IO_KEY_COUNT) continue;
            pressed = &g_Input.keys.pressed[key.key];
            down = &g_Input.keys.down[key.key];
            released = &g_Input.keys.released[key.key];
        } else {
            if (key.button < 1 || key.button > 3) continue;
            MouseDeviceState& m = g_Input.mouse[0];
            pressed = &m.pressed[key.button - 1];
            down = &m.down[key.button - 1];
            released = &m.released[key.button - 1];
        }
        *pressed |= now & changed;
        *down |= now & (changed ^ 1);
        *released |= (now ^ 1) & changed;
    }
    // Stored after the loop, which still needs the old mask to detect changes.
    g_previousMask = mask;
}

void IO_DrawVirtualKeys() {
    if (!g_VirtualKeys || !Graphics::g_pDevice) return;
    int visible = 0;
    // Counted beforehand because the vertices are allocated in one go, six per key: three visible
    // keys need 18.
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) visible += (g_VirtualKeys[i].flags & VIRTUAL_KEY_VISIBLE) != 0;
    if (visible == 0) return;
    DebugOverlay_BeginDraw();
    auto* v = reinterpret_cast<VertexPosColourTex*>(
        Graphics::AllocVerts(PRIM_TRIANGLELIST, nullptr, LAYOUT_POS_COLOUR_TEX, visible * 6));
    // Without vertices nothing is filled in, but the drawing state opened above must still be
    // closed.
    if (v) {
        for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) {
            if (!(g_VirtualKeys[i].flags & VIRTUAL_KEY_VISIBLE)) continue;
            float l, t, r, b;
            IO_VirtualKeyWindowRect(g_VirtualKeys[i], &l, &t, &r, &b);
            // Two triangles that share the diagonal from left top to right bottom.
            const float corners[6][2] = {{l, t}, {r, t}, {r, b}, {r, b}, {l, b}, {l, t}};
            for (const auto& c : corners) *v++ = {c[0], c[1], 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f};
        }
    }
    DebugOverlay_EndDraw();
}

// Writes the marker and the count, then 44 bytes per record: two 16-bit fields and ten 32-bit
// ones. IO_LoadVirtualKeys reads in the same order, so a change to one needs the same change in
// the other. Without a table the count is 0.
void IO_SaveVirtualKeys(IBuffer* buffer) {
    // Values travel as doubles, which hold any 32-bit integer exactly.
    auto put = [buffer](int type, double value) {
        ScriptValue v;
        ScriptValue_InitReal(&v, value);
        buffer->Write(type, &v);
    };
    put(eBuffer_S32, IO_VIRTUAL_KEYS_MARKER);
    const int count = g_VirtualKeys ? g_VirtualKeyCount : 0;
    put(eBuffer_S32, count);
    for (int i = 0; i < count; ++i) {
        const VirtualKey& k = g_VirtualKeys[i];
        put(eBuffer_S16, k.flags);
        put(eBuffer_S16, k.index);
        for (int32_t field : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.u, k.v, k.key, k.button})
            put(eBuffer_S32, field);
    }
}

bool IO_LoadVirtualKeys(IBuffer* buffer) {
    auto get = [buffer](int type) {
        ScriptValue v;
        ScriptValue_InitReal(&v, 0);
        buffer->Read(type, &v);
        return static_cast<int32_t>(ScriptValue_AsReal(v));
    };
    // Marker and count take 4 bytes each, so fewer than 8 left cannot be a block.
    const int32_t available = buffer->m_Size - buffer->m_Position;
    if (available < 8 || get(eBuffer_S32) != IO_VIRTUAL_KEYS_MARKER) return false;
    const int32_t count = get(eBuffer_S32);
    // An empty block is valid even without a table. The records stay as they are, but with this
    // count none of them is tested or saved.
    if (count <= 0) {
        g_VirtualKeyCount = count;
        return true;
    }
    // More records than the table holds, or fewer bytes than they need: refused.
    if (count > IO_VIRTUAL_KEY_SLOTS || static_cast<int64_t>(count) * 44 > available - 8 || !g_VirtualKeys)
        return false;
    // Reached after the size test has passed, so a refused block has not changed any record. Three
    // records, for instance, need 132 bytes beyond the first 8.
    for (int i = 0; i < count; ++i) {
        VirtualKey& k = g_VirtualKeys[i];
        k.flags = static_cast<int16_t>(get(eBuffer_S16));
        k.index = static_cast<int16_t>(get(eBuffer_S16));
        for (int32_t* field : {&k.x, &k.y, &k.right, &k.bottom, &k.width, &k.height, &k.u, &k.v, &k.key, &k.button})
            *field = get(eBuffer_S32);
    }
    g_VirtualKeyCount = count;
    return true;
}
