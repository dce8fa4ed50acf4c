// The device side of shaders: the third target's pair (HLSL or GLSL) compiled
// by the device layer for its best profiles, the constants of both stages in
// one list, binding, and the register writes of the uniform setters.
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Object/Object_Event.h"
#include "Platform/MemoryManager.h"

namespace {

// Copies n characters and adds the ending zero itself, so text need not have one. The caller owns
// the copy.
char* CopyText(const char* text, size_t n) {
    char* p = static_cast<char*>(MemMgr_AllocRaw(n + 1));
    memcpy(p, text, n);
    p[n] = 0;
    return p;
}

// The old error is freed before the new text is copied, so text must not point into s->error.
// Stage 0 is the vertex shader, 1 the pixel shader.
void SetError(Shader* s, const char* text, size_t n, int stage) {
    MemMgr_Free(s->error);
    s->error = CopyText(text, n);
    s->errorStage = stage;
}

// The compiler's messages as text (they need not end in a zero).
const char* MessageText(ID3DXBuffer* messages, size_t* n) {
    // The pointer returned lies inside the messages buffer and is valid only until that is
    // released. Use it with the length in n, as there may be no ending zero.
    const char* p = static_cast<const char*>(messages->GetBufferPointer());
    size_t size = messages->GetBufferSize();
    *n = p ? strnlen(p, size) : 0;
    return p ? p : "";
}

// A fatal error reported as coming from the shader's compilation.
void RaiseForShader(const Shader* s, const char* message, bool fragment) {
    // The error report takes its context from g_CurrentEvent, so that is dressed up as a shader
    // event for the call and put back afterwards.
    EventContext saved = g_CurrentEvent;
    g_CurrentEvent.type = EVENT_TYPE_SHADER;
    g_CurrentEvent.shaderName = s->name ? s->name : "";
    g_CurrentEvent.fragmentShaderFailed = fragment;
    Code_Error_Runtime(message, true);
    g_CurrentEvent = saved;
}

// A uniform is an index into the current shader's constant list, so it means something only while
// that shader is current. Null covers no shader, an index out of range (such as -1) and no device;
// the setters turn it into false.
const ShaderConstant* Constant(int uniform) {
    Shader* s = Shader_Current();
    if (!s || uniform < 0 || uniform >= s->compiled.constantCount || !Graphics::g_pDevice) return nullptr;
    return &s->compiled.constants[uniform];
}

// Does not check for a current shader, so call it only with a constant that Constant() has just
// returned.
ID3DXConstantTable* TableOf(const ShaderConstant* c) {
    Shader* s = Shader_Current();
    return c->vertexStage ? s->compiled.vertexConstants : s->compiled.pixelConstants;
}

// Values the uniform's registers can take, element by element.
uint32_t ValueRoom(const ShaderConstant* c) {
    // Matrices fill all four components of a register, vectors only their columns, and a bool
    // register holds one value. An array of eight float3 takes 8 registers and so 8 * 3 = 24
    // values.
    if (c->parameterClass == D3DXPC_MATRIX_ROWS || c->parameterClass == D3DXPC_MATRIX_COLUMNS)
        return c->registerCount * 4;
    uint32_t perRegister = c->registerSet == D3DXRS_BOOL ? 1 : (c->columns ? c->columns : 1);
    return c->registerCount * perRegister;
}

}  // namespace

// Each pointer is tested, so a record filled only partly, as after a failed compile, can be passed
// in. Names are freed before the list that holds them, and the record is then reset so that no
// stale pointer stays behind.
void Shader_Release(ShaderCompiled* c) {
    if (c->vertexShader) c->vertexShader->Release();
    if (c->vertexConstants) c->vertexConstants->Release();
    if (c->pixelShader) c->pixelShader->Release();
    if (c->pixelConstants) c->pixelConstants->Release();
    for (int i = 0; i < c->constantCount; ++i) MemMgr_Free(c->constants[i].name);
    MemMgr_Free(c->constants);
    *c = ShaderCompiled();
}

// Compiles and creates the vertex shader, then the pixel shader, and lists the constants only when
// both exist. On failure the text and stage are kept in s->error, except when a source or the
// device is absent, which returns false with no error recorded. The pointers in s->compiled are
// overwritten without being released, so an earlier result must go through Shader_Release first.
bool Shader_Compile(Shader* s) {
    // Sources are stored in pairs per target: the vertex text at an even index, its pixel text
    // right after it.
    const char* vs = s->sources[2 * SHADER_GLSL_TARGET];
    const char* ps = s->sources[2 * SHADER_GLSL_TARGET + 1];
    if (!vs || !ps || !vs[0] || !ps[0]) return false;
    IDirect3DDevice9* device = Graphics::g_pDevice;
    if (!device) return false;
    const char* name = s->name ? s->name : "";

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* messages = nullptr;
    ID3DXConstantTable* table = nullptr;
    HRESULT hr = device->CompileShader(D3D9_STAGE_VERTEX, vs, strlen(vs), "main",
                                       device->GetShaderProfile(D3D9_STAGE_VERTEX), &code, &messages, &table);
    if (FAILED(hr) || !code) {
        if (!messages) {
            const char* text = "D3DXCompile failed - result";
            SetError(s, text, strlen(text), 0);
        } else {
            size_t n;
            const char* text = MessageText(messages, &n);
            g_TraceConsole->Output("Error in vertex shader \"%s\":\n\n%.*s\n", name, int(n), text);
            // SetError copies the text, which must happen before the messages buffer that holds it
            // is released.
            SetError(s, text, n, 0);
            messages->Release();
        }
        if (code) code->Release();
        if (table) table->Release();
        return false;
    }
    // Messages can accompany a successful compile. They are dropped and the pointer cleared, so
    // that the pixel stage below sees only its own.
    if (messages) messages->Release(), messages = nullptr;
    ShaderCompiled& c = s->compiled;
    // From here the table belongs to s->compiled and is released by Shader_Release. The local
    // pointer is nulled below, otherwise the pixel stage's error path would release it a second
    // time.
    c.vertexConstants = table;
    hr = device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), &c.vertexShader);
    code->Release();
    code = nullptr;
    table = nullptr;
    // If the vertex shader could not be created this compile is skipped; code is then still null
    // and the failure branch below does the cleaning up.
    hr = SUCCEEDED(hr) ? device->CompileShader(D3D9_STAGE_PIXEL, ps, strlen(ps), "main",
                                               device->GetShaderProfile(D3D9_STAGE_PIXEL), &code, &messages, &table)
                       : hr;
    if (FAILED(hr) || !code) {
        if (messages) {
            size_t n;
            const char* text = MessageText(messages, &n);
            g_TraceConsole->Output("Error in fragment shader \"%s\"\n\n%.*s\n", name, int(n), text);
            // The text has to outlive the messages buffer, which is released before the error is
            // raised.
            char* copy = CopyText(text, n);
            messages->Release();
            Shader_Release(&c);
            SetError(s, copy, n, 1);
            // A pixel compile error with messages is raised at once. The other failures are only
            // stored, and raised when Shader_SetDevice is asked to bind the shader.
            RaiseForShader(s, copy, true);
            MemMgr_Free(copy);
        } else {
            Shader_Release(&c);
            const char* text = "D3DXCompile failed - result";
            SetError(s, text, strlen(text), 1);
        }
        if (code) code->Release();
        if (table) table->Release();
        return false;
    }
    c.pixelConstants = table;
    hr = device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), &c.pixelShader);
    code->Release();
    if (FAILED(hr) || !c.vertexShader) {
        // Both texts compiled, but the device did not take the pair (on GL: the
        // program did not link): the shader is refused with a reason all the same.
        const int stage = c.vertexShader ? 1 : 0;
        // stage was worked out beforehand because this call clears c.vertexShader.
        Shader_Release(&c);
        const char* text = stage ? "the device refused the compiled pixel shader"
                                 : "the device refused the compiled vertex shader";
        g_TraceConsole->Output("Error in shader \"%s\": %s\n", name, text);
        SetError(s, text, strlen(text), stage);
        return false;
    }
    Shader_BuildConstants(s);
    return true;
}

// Puts the constants of both stages in one list, vertex first, and the position in it is the
// uniform index the setters take. A uniform used by both stages therefore has two entries, each
// with its own registers.
void Shader_BuildConstants(Shader* s) {
    ShaderCompiled& c = s->compiled;
    ID3DXConstantTable* tables[2] = {c.vertexConstants, c.pixelConstants};
    uint32_t counts[2] = {};
    for (int t = 0; t < 2; ++t) {
        D3DXCONSTANTTABLE_DESC d{};
        if (tables[t] && SUCCEEDED(tables[t]->GetDesc(&d))) counts[t] = d.Constants;
    }
    uint32_t total = counts[0] + counts[1];
    // Sized for the counts the tables report, which is an upper bound, and for at least one entry
    // so that the size is never zero.
    c.constants = static_cast<ShaderConstant*>(MemMgr_Alloc(sizeof(ShaderConstant) * (total ? total : 1)));
    c.constantCount = 0;
    for (int t = 0; t < 2; ++t) {
        for (uint32_t i = 0; i < counts[t]; ++i) {
            D3DXHANDLE h = tables[t]->GetConstant(0, i);
            D3DXCONSTANT_DESC d{};
            uint32_t one = 1;
            // A constant that cannot be described is skipped without leaving a gap, since
            // constantCount grows only when an entry is filled.
            if (!h || FAILED(tables[t]->GetConstantDesc(h, &d, &one))) continue;
            ShaderConstant& k = c.constants[c.constantCount++];
            k.name = CopyText(d.Name ? d.Name : "", d.Name ? strlen(d.Name) : 0);
            // The handle belongs to its constant table, so the table has to be kept as long as
            // this entry is used.
            k.handle = h;
            k.vertexStage = t == 0 ? 1 : 0;
            k.registerIndex = d.RegisterIndex;
            k.registerCount = d.RegisterCount;
            k.registerSet = d.RegisterSet;
            k.parameterClass = d.Class;
            k.type = d.Type;
            k.bytes = d.Bytes;
            k.columns = d.Columns;
            k.elements = d.Elements;
        }
    }
    // Needs the finished list, so it comes last.
    Shader_FindEngineUniforms(s);
}

// Binds both stages together; a null shader unbinds both. A shader with a stored error is reported
// each time it is bound and then treated as null, so the device never gets half a pair.
void Shader_SetDevice(Shader* s) {
    IDirect3DDevice9* device = Graphics::g_pDevice;
    if (!device) return;
    if (s && s->error) {
        RaiseForShader(s, s->error, s->errorStage == 1);
        s = nullptr;
    }
    device->SetVertexShader(s ? s->compiled.vertexShader : nullptr);
    device->SetPixelShader(s ? s->compiled.pixelShader : nullptr);
}

namespace {

// One register of the uniform from the values given; the rest of it 0.
bool SetScalar(int uniform, int count, const float values[4], int kind) {
    // kind is the setter's type: 0 float, 1 integer, 2 bool. The register set the compiler chose
    // may differ, and the branches below convert the values to suit it.
    const ShaderConstant* c = Constant(uniform);
    if (!c || count < 1 || count > 4) return false;
    IDirect3DDevice9* d = Graphics::g_pDevice;
    if (c->registerSet == D3DXRS_SAMPLER || c->registerCount == 0) return false;
    if (kind == 0) {
        // A register has four components and is written whole, so two values x and y go in as x,
        // y, 0, 0.
        float f[4] = {};
        for (int i = 0; i < count; ++i) f[i] = values[i];
        // Float values are not converted for integer or bool registers; the call is refused.
        if (c->registerSet != D3DXRS_FLOAT4) return false;
        return SUCCEEDED(c->vertexStage ? d->SetVertexShaderConstantF(c->registerIndex, f, 1)
                                        : d->SetPixelShaderConstantF(c->registerIndex, f, 1));
    }
    if (kind == 1 && c->registerSet == D3DXRS_INT4) {
        int32_t n[4] = {};
        for (int i = 0; i < count; ++i) n[i] = int32_t(values[i]);
        return SUCCEEDED(c->vertexStage ? d->SetVertexShaderConstantI(c->registerIndex, n, 1)
                                        : d->SetPixelShaderConstantI(c->registerIndex, n, 1));
    }
    if (c->registerSet == D3DXRS_BOOL) {
        int32_t b[4] = {};
        for (int i = 0; i < count; ++i) b[i] = values[i] != 0.0f;
        // A bool register holds one value, not four, so writing more values than the uniform has
        // registers would spill into its neighbours.
        uint32_t n = uint32_t(count) < c->registerCount ? uint32_t(count) : c->registerCount;
        return SUCCEEDED(c->vertexStage ? d->SetVertexShaderConstantB(c->registerIndex, b, n)
                                        : d->SetPixelShaderConstantB(c->registerIndex, b, n));
    }
    // An integer setter on float registers, or the other way round: the values
    // as the registers hold them.
    if (c->registerSet == D3DXRS_FLOAT4) {
        float f[4] = {};
        // With 2.7 as input, the integer setter stores 2.0 and the bool setter 1.0.
        for (int i = 0; i < count; ++i) f[i] = kind == 1 ? float(int32_t(values[i])) : float(values[i] != 0.0f);
        return SUCCEEDED(c->vertexStage ? d->SetVertexShaderConstantF(c->registerIndex, f, 1)
                                        : d->SetPixelShaderConstantF(c->registerIndex, f, 1));
    }
    // Integer registers set through the bool setter, which stores 0 or 1.
    int32_t n[4] = {};
    for (int i = 0; i < count; ++i) n[i] = kind == 2 ? values[i] != 0.0f : int32_t(values[i]);
    return SUCCEEDED(c->vertexStage ? d->SetVertexShaderConstantI(c->registerIndex, n, 1)
                                    : d->SetPixelShaderConstantI(c->registerIndex, n, 1));
}

// The whole register range of the uniform; values beyond count are 0.
bool SetArray(int uniform, const float* values, int count, bool integers) {
    const ShaderConstant* c = Constant(uniform);
    if (!c || count < 0 || (count > 0 && !values)) return false;
    ID3DXConstantTable* table = TableOf(c);
    if (!table || c->registerSet == D3DXRS_SAMPLER) return false;
    // room is what the uniform can hold and n how many of the given values are used. With room 24,
    // a count of 30 uses 24 values, and a count of 10 uses 10 and writes 14 zeros.
    uint32_t room = ValueRoom(c);
    if (room == 0) return false;
    uint32_t n = uint32_t(count) < room ? uint32_t(count) : room;
    // A register file's worth fits on the stack; only a malformed table needs more.
    constexpr uint32_t kOnStack = 256 * 4;
    union {
        float f[kOnStack];
        int32_t i[kOnStack];
    } local;
    // One block serves as floats or integers, whichever the branch below needs, as both are 4
    // bytes wide. Only a heap block is freed afterwards.
    void* buffer = room <= kOnStack ? static_cast<void*>(&local) : MemMgr_Alloc(sizeof(float) * room);
    HRESULT hr;
    // Float values for integer or bool registers take this path too, and lose their fraction on
    // the way.
    if (integers || c->registerSet != D3DXRS_FLOAT4) {
        int32_t* v = static_cast<int32_t*>(buffer);
        for (uint32_t i = 0; i < room; ++i) v[i] = i < n ? int32_t(values[i]) : 0;
        hr = c->registerSet == D3DXRS_BOOL ? table->SetBoolArray(Graphics::g_pDevice, c->handle, v, room)
                                           : table->SetIntArray(Graphics::g_pDevice, c->handle, v, room);
    } else {
        float* v = static_cast<float*>(buffer);
        if (n) memcpy(v, values, sizeof(float) * n);
        if (room > n) memset(v + n, 0, sizeof(float) * (room - n));
        // All of room is passed, not n, so that values from an earlier, longer call do not linger
        // in the registers.
        hr = table->SetFloatArray(Graphics::g_pDevice, c->handle, v, room);
    }
    if (buffer != &local) MemMgr_Free(buffer);
    return SUCCEEDED(hr);
}

}  // namespace

bool Shader_SetUniformF(int uniform, int count, const float values[4]) { return SetScalar(uniform, count, values, 0); }
bool Shader_SetUniformI(int uniform, int count, const float values[4]) { return SetScalar(uniform, count, values, 1); }
bool Shader_SetUniformB(int uniform, int count, const float values[4]) { return SetScalar(uniform, count, values, 2); }

bool Shader_SetUniformFArray(int uniform, const float* values, int count) {
    return SetArray(uniform, values, count, false);
}
bool Shader_SetUniformIArray(int uniform, const float* values, int count) {
    return SetArray(uniform, values, count, true);
}

// matrixCount x 4 registers, row by row, as the engine's own matrices go in.
bool Shader_SetUniformMatrix(int uniform, int matrixCount, const float* values) {
    const ShaderConstant* c = Constant(uniform);
    if (!c || matrixCount <= 0 || !values || c->registerSet != D3DXRS_FLOAT4) return false;
    ID3DXConstantTable* table = TableOf(c);
    if (!table) return false;
    // Four registers to a matrix: a uniform with 8 registers takes at most 2, so a matrixCount of
    // 3 is cut to 2. One with fewer than 4 registers gives 0 and is refused. values must hold 16
    // floats for each matrix used.
    uint32_t most = c->registerCount / 4;
    uint32_t n = uint32_t(matrixCount) < most ? uint32_t(matrixCount) : most;
    if (n == 0) return false;
    return SUCCEEDED(table->SetMatrixArray(Graphics::g_pDevice, c->handle, reinterpret_cast<const D3DMATRIX*>(values),
                                           n));
}
