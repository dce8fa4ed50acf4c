/*
 * Parses shader records out of the game data, compiles each accepted one and keeps them in a
 * growing table whose index is the shader's handle. Switching is deferred: Shader_SetPending only
 * notes the wish, and Shader_Apply later flushes the batch, binds the shader and fills in the
 * engine's uniforms. Names are resolved against the constant list built by compiling, so lookups
 * give -1 before that or after an error. Names, source texts and blobs are pointers into the game
 * data, which must outlive the table.
 */
#include "Files/Graphics/Graphics_Shader.h"

#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Platform/MemoryManager.h"

namespace {

Shader** g_shaders = nullptr;
int g_shaderCount = 0;
Shader* g_current = nullptr;
Shader* g_pending = nullptr;
// True while g_pending and g_current differ, meaning a Shader_Apply is due.
bool g_changed = false;

// Assembles a little-endian word byte by byte, so p needs no alignment: the bytes 2C 01 00 00 give
// 300.
uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads the SHDR chunk with every offset checked against the chunk (entries,
// counts, attribute lists) or the container (texts and blobs).
struct ChunkView {
    const uint8_t* data;
    uint64_t size;  // container
    uint64_t start, end;  // the chunk, in container offsets

    // The length is compared with what remains after offset, not added to it, so a huge length
    // cannot wrap. With end 200, offset 160 and length 44 fail, since only 40 bytes remain.
    bool InChunk(uint64_t offset, uint64_t length) const {
        return offset >= start && offset <= end && length <= end - offset;
    }
    bool InContainer(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
    // A zero-terminated text at a container offset (0: none). False when it does
    // not end inside the container.
    bool Text(uint32_t offset, const char** out) const {
        *out = nullptr;
        if (offset == 0) return true;
        if (offset >= size) return false;
        const void* zero = memchr(data + offset, 0, size_t(size - offset));
        if (!zero) return false;
        *out = reinterpret_cast<const char*>(data + offset);
        return true;
    }
};

void Refuse(int entry, const char* why) {
    g_TraceConsole->Output("SHDR: shader entry %d refused: %s\n", entry, why);
}

// The uniforms of the engine, in the order a shader's handles keep them.
const char* const kEngineUniforms[] = {"vn_Matrices", "vn_Lights_Direction", "vn_Lights_PosRange",
                                       "vn_Lights_Colour", "vn_AmbientColour", "vn_LightingEnabled"};

// Exact, case-sensitive match. The first hit wins, so a name used by both stages resolves to the
// vertex stage's constant.
int FindConstant(const Shader* shader, const char* name) {
    const ShaderCompiled& c = shader->compiled;
    for (int i = 0; i < c.constantCount; ++i)
        if (c.constants[i].name && strcmp(c.constants[i].name, name) == 0) return i;
    return -1;
}

// The compiler puts an underscore in front of some constants' names: that
// spelling is looked for first, across the whole list.
int Lookup(const Shader* shader, const char* name) {
    // A shader with an error text counts as having no constants, so callers need no check of their
    // own.
    if (!shader || !name || shader->error || !shader->compiled.constants) return -1;
    size_t n = strlen(name);
    // Two bytes beyond the name: the underscore and the terminator, which the memcpy of n + 1
    // bytes brings along.
    char* prefixed = static_cast<char*>(MemMgr_AllocRaw(n + 2));
    prefixed[0] = '_';
    memcpy(prefixed + 1, name, n + 1);
    int found = FindConstant(shader, prefixed);
    MemMgr_Free(prefixed);
    return found >= 0 ? found : FindConstant(shader, name);
}

}  // namespace

Shader::Shader(const char* name_, int kind_, const char* const sources_[8], const uint8_t* const blobs_[4],
               const uint32_t blobSizes_[4], const uint8_t* extra0, const uint8_t* extra1, int attributeCount_,
               const char* const* attributes_)
    : name(name_), kind(kind_) {
    for (int i = 0; i < 8; ++i) sources[i] = sources_ ? sources_[i] : nullptr;
    for (int i = 0; i < 4; ++i) {
        blobs[i] = blobs_ ? blobs_[i] : nullptr;
        blobSizes[i] = blobSizes_ ? blobSizes_[i] : 0;
    }
    extra[0] = extra0;
    extra[1] = extra1;
    // A negative count is taken as 0, which leaves attributes null.
    attributeCount = attributeCount_ > 0 ? attributeCount_ : 0;
    if (attributeCount > 0) {
        // Only the array of pointers is copied, so the caller may free its own array afterwards,
        // but not the texts it points to.
        attributes = static_cast<const char**>(MemMgr_Alloc(sizeof(const char*) * size_t(attributeCount)));
        for (int i = 0; i < attributeCount; ++i) attributes[i] = attributes_ ? attributes_[i] : nullptr;
    }
}

// Frees what the shader owns: the device objects, the attribute array and the error text. Names,
// sources and blobs are borrowed and left alone.
Shader::~Shader() {
    Shader_Release(&compiled);
    MemMgr_Free(attributes);
    MemMgr_Free(error);
}

Shader* Shader_Add(const char* name, int kind, const char* const sources[8], const uint8_t* const blobs[4],
                   const uint32_t blobSizes[4], const uint8_t* extra0, const uint8_t* extra1, int attributeCount,
                   const char* const* attributes) {
    Shader* s = new Shader(name, kind, sources, blobs, blobSizes, extra0, extra1, attributeCount, attributes);
    MemoryManager::ResizeStored(&g_shaders, sizeof(Shader*) * size_t(g_shaderCount + 1), __FILE__, __LINE__);
    // The index is the slot about to be filled. Entries are not removed singly, so a handle stays
    // valid until Shader_FreeAll.
    s->index = g_shaderCount;
    g_shaders[g_shaderCount++] = s;
    return s;
}

int Shader_Count() { return g_shaderCount; }

Shader* Shader_Get(int handle) { return handle >= 0 && handle < g_shaderCount ? g_shaders[handle] : nullptr; }

void Shader_FreeAll() {
    // Unbinds while the current shader still exists, because the loop below releases its device
    // objects.
    if (g_current && Graphics::g_pDevice) Shader_SetDevice(nullptr);
    g_current = g_pending = nullptr;
    g_changed = false;
    Graphics::g_TextureStage = 0;
    for (int i = 0; i < g_shaderCount; ++i) delete g_shaders[i];
    MemMgr_Free(g_shaders);
    g_shaders = nullptr;
    g_shaderCount = 0;
}

bool Shader_Load(const uint8_t* chunk, uint32_t length, const uint8_t* data, uint64_t containerSize) {
    if (!chunk || !data || length < 4) return true;
    // chunk must point into the buffer that starts at data: the difference becomes the chunk's
    // container offset, the base on which the offsets in the file count.
    ChunkView v{data, containerSize, uint64_t(chunk - data), uint64_t(chunk - data) + length};
    if (!v.InContainer(v.start, length)) return true;
    uint32_t count = Load32(chunk);
    // Dividing the room instead of multiplying the count avoids overflow. A chunk of 20 bytes has
    // room for (20 - 4) / 4 = 4 entry offsets.
    if (count > (length - 4) / 4) {
        g_TraceConsole->Output("SHDR: shader count %u runs past the end of the chunk\n", count);
        return true;
    }
    for (uint32_t e = 0; e < count; ++e) {
        uint32_t at = Load32(chunk + 4 + 4 * e);
        // The fixed part is 11 words, 44 bytes: name, kind, eight source texts and the attribute
        // count at byte 40. The attribute list follows directly.
        if (!v.InChunk(at, 11 * 4)) {
            Refuse(int(e), "entry outside the chunk");
            continue;
        }
        const uint8_t* w = data + at;
        const char* name;
        const char* sources[8];
        bool ok = v.Text(Load32(w), &name);
        for (int i = 0; i < 8 && ok; ++i) ok = v.Text(Load32(w + 8 + 4 * i), &sources[i]);
        if (!ok) {
            Refuse(int(e), "a text outside the game data");
            continue;
        }
        uint32_t kindWord = Load32(w + 4);
        // The top bit says that an extension block follows the attributes, the rest is the kind:
        // 0x80000001 is kind 1 with an extension.
        bool extension = (kindWord & 0x80000000u) != 0;
        int kind = int(kindWord & 0x7FFFFFFFu);
        uint32_t attributeCount = Load32(w + 40);
        uint64_t listAt = uint64_t(at) + 44;
        // The product is taken in 64 bits so that a large count cannot wrap past the check.
        // Passing it also bounds the allocation below by the chunk's size.
        if (!v.InChunk(listAt, uint64_t(attributeCount) * 4)) {
            Refuse(int(e), "attribute list outside the chunk");
            continue;
        }
        // A temporary list: Shader_Add copies it, so it is freed both on refusal and after adding.
        const char** attributes = nullptr;
        if (attributeCount)
            attributes = static_cast<const char**>(MemMgr_Alloc(sizeof(const char*) * attributeCount));
        for (uint32_t a = 0; a < attributeCount && ok; ++a) ok = v.Text(Load32(data + listAt + 4 * a), &attributes[a]);
        const uint8_t* blobs[4] = {};
        uint32_t blobSizes[4] = {};
        const uint8_t* extra[2] = {};
        // For an entry at 1000 with 3 attributes the list starts at 1044 and the extension at
        // 1056. The extension holds a version word, then four offset and size pairs from version
        // 1, then two more pairs from version 2.
        uint64_t x = listAt + uint64_t(attributeCount) * 4;
        if (ok && extension) {
            if (!v.InChunk(x, 4)) {
                ok = false;
            } else {
                uint32_t version = Load32(data + x);
                if (version > 0) {
                    if (!v.InChunk(x + 4, 32)) ok = false;
                    for (int b = 0; b < 4 && ok; ++b) {
                        uint32_t offset = Load32(data + x + 4 + 8 * b), size = Load32(data + x + 8 + 8 * b);
                        // Offset 0 means no blob: the pointer stays null and the size 0, whatever
                        // size the file gives.
                        if (offset == 0) continue;
                        if (!v.InContainer(offset, size)) ok = false;
                        else blobs[b] = data + offset, blobSizes[b] = size;
                    }
                }
                if (ok && version >= 2) {
                    // 36 is the version word plus the four pairs of 8 bytes. Only the first word
                    // of each of these two pairs is read, so extra keeps a start without a length.
                    if (!v.InChunk(x + 36, 16)) ok = false;
                    for (int k = 0; k < 2 && ok; ++k) {
                        uint32_t offset = Load32(data + x + 36 + 8 * k);
                        if (offset == 0) continue;
                        if (offset >= containerSize) ok = false;
                        else extra[k] = data + offset;
                    }
                }
            }
        }
        if (!ok) {
            MemMgr_Free(attributes);
            Refuse(int(e), "attribute or extension block outside the chunk");
            continue;
        }
        // Refused entries never get here and take no handle, whereas a shader that fails to
        // compile stays in the table with its error text.
        Shader* s = Shader_Add(name, kind, sources, blobs, blobSizes, extra[0], extra[1], int(attributeCount),
                               attributes);
        MemMgr_Free(attributes);
        // A text set by the compiler is kept. The general one fills in only when there is none,
        // since a null error marks the shader as usable.
        if (!Shader_Compile(s) && !s->error) {
            g_TraceConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                   s->name ? s->name : "");
            const char* text = "Invalid shader";
            s->error = static_cast<char*>(MemMgr_AllocRaw(strlen(text) + 1));
            strcpy(s->error, text);
        }
    }
    return true;
}

int Shader_FindUniform(const Shader* shader, const char* name) { return Lookup(shader, name); }

int Shader_FindSampler(const Shader* shader, const char* name) {
    int i = Lookup(shader, name);
    // Gives the register, not the list position that Shader_FindUniform gives: a sampler fifth in
    // the list but in register 0 yields 0 here and 4 there.
    return i >= 0 ? int(shader->compiled.constants[i].registerIndex) : -1;
}

void Shader_FindEngineUniforms(Shader* s) {
    s->baseTextureSampler = Shader_FindSampler(s, "vn_BaseTexture");
    // Must stay in the order of kEngineUniforms, because the loop pairs the two by position.
    int* handles[] = {&s->uMatrices, &s->uLightsDirection, &s->uLightsPosRange,
                      &s->uLightsColour, &s->uAmbientColour, &s->uLightingEnabled};
    for (int i = 0; i < 6; ++i) *handles[i] = Shader_FindUniform(s, kEngineUniforms[i]);
}

void Shader_SetPending(Shader* shader) {
    if (shader == g_pending) return;
    g_pending = shader;
    // Compared with the current shader, so going from A to B and back to A before an apply leaves
    // nothing to do.
    g_changed = g_pending != g_current;
}

Shader* Shader_Pending() { return g_pending; }
Shader* Shader_Current() { return g_current; }
bool Shader_Changed() { return g_changed; }

void Shader_UploadMatrices() {
    Shader* s = g_current;
    if (!s || s->uMatrices < 0) return;
    // The five are sent as one run of floats from m[0], so their order here is the order the
    // shader indexes them in.
    D3DMATRIX m[5];
    Graphics::GetMatrix(Graphics::MATRIX_VIEW, &m[0]);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &m[1]);
    Graphics::GetMatrix(Graphics::MATRIX_WORLD, &m[2]);
    m[3] = Graphics::g_WorldView;
    m[4] = Graphics::g_WorldViewProjection;
    Shader_SetUniformMatrix(s->uMatrices, 5, &m[0].m[0][0]);
}

void Shader_Apply() {
    // Primitives already queued belong to the old shader and must be drawn before the switch.
    GraphicsFlush();
    // Set before any upload, as the uniform setters act on the current shader.
    g_current = g_pending;
    g_changed = false;
    Shader_SetDevice(g_current);
    Shader* s = g_current;
    if (!s) {
        Graphics::g_TextureStage = 0;
        return;
    }
    Shader_UploadMatrices();
    // Without a base texture sampler, stage 0 is used, as in the fixed function.
    Graphics::g_TextureStage = s->baseTextureSampler >= 0 ? s->baseTextureSampler : 0;
    LightUniforms l = GR_Light_Uniforms();
    if (s->uAmbientColour >= 0) Shader_SetUniformFArray(s->uAmbientColour, l.ambient, 4);
    if (s->uLightsDirection >= 0) Shader_SetUniformFArray(s->uLightsDirection, &l.direction[0][0], LIGHT_COUNT * 4);
    if (s->uLightsColour >= 0) Shader_SetUniformFArray(s->uLightsColour, &l.colour[0][0], LIGHT_COUNT * 4);
    if (s->uLightsPosRange >= 0)
        Shader_SetUniformFArray(s->uLightsPosRange, &l.positionRange[0][0], LIGHT_COUNT * 4);
    if (s->uLightingEnabled >= 0) {
        // Direct3D 9 keeps bool, int and float constants in separate register sets, so the setter
        // follows how the shader declared the flag. The value is sent as floats in each case.
        float v[4] = {l.lightingEnabled, 0, 0, 0};
        const ShaderConstant& c = s->compiled.constants[s->uLightingEnabled];
        if (c.registerSet == D3DXRS_BOOL) Shader_SetUniformB(s->uLightingEnabled, 1, v);
        else if (c.registerSet == D3DXRS_INT4) Shader_SetUniformI(s->uLightingEnabled, 1, v);
        else Shader_SetUniformF(s->uLightingEnabled, 1, v);
    }
}
