/*
 * Checks the arguments of the shader and texture built-ins and passes them to the graphics layer.
 * A built-in first writes its failure value into result, so an early return after an error leaves
 * a defined answer. Changing the shader takes two steps: Shader_SetPending records it and
 * ApplyPending puts it in force. The uniform setters flush batched drawing and apply a pending
 * shader before they write, so the value reaches the shader chosen last. ShaderFunctionTable lists
 * the built-ins for registration.
 */
#include "Files/Function/Function_Shader.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Variable/Variable_Value.h"

namespace {

using Args = ScriptValue*;

// The kind must match exactly: an int32 or int64 value fails here, though IsTextureValue accepts
// it.
bool IsReal(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_REAL; }
bool IsString(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_STRING; }
bool IsArray(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_ARRAY; }
// Texture arguments may be page-entry handles as well as plain indices, hence the wider choice of
// kinds.
bool IsTextureValue(Args a, int i) {
    uint32_t k = ScriptValue_Kind(a[i]);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_PTR;
}
// Truncates toward zero, so 3.9 gives 3 and -0.5 gives 0. NaN, infinities and magnitudes of
// 2147483648 or more give INT32_MIN, because converting an out-of-range real to int is undefined.
// The constant is spelled as a subtraction since 2147483648 does not fit an int literal.
int Int(Args a, int i) {
    double d = ScriptValue_AsReal(a[i]);
    return std::isfinite(d) && std::fabs(d) < 2147483648.0 ? int(d) : -2147483647 - 1;
}

// Frees what result holds before storing, so a built-in may call it twice: first the failure
// value, then the answer.
void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}
// Control comes back after the error is raised, so the built-in must leave by itself; as this is
// void, return Error(...) does both.
void Error(const char* message) { Code_Error_Runtime(message, false); }

#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int argc, Args args)
#define UNUSED_ARGS (void)result, (void)self, (void)argc, (void)args

// The shader a handle argument names, or null after the error.
Shader* HandleArgument(Args args, int i) {
    if (!IsReal(args, i)) {
        Error("Illegal argument type");
        return nullptr;
    }
    Shader* s = Shader_Get(Int(args, i));
    if (!s) Error("Illegal shader handle");
    return s;
}

// Does nothing when no shader change is waiting, so the uniform setters can call it every time.
void ApplyPending() {
    if (Shader_Changed()) Shader_Apply();
}

// The first row of an array argument.
const ScriptArrayRow* FirstRow(const ScriptValue& v) {
    // Null stands for every unusable array, including one without rows, so callers test a single
    // pointer.
    if (ScriptValue_Kind(v) != VALUE_ARRAY || !v.arr || v.arr->rows < 1 || !v.arr->rowsTable) return nullptr;
    return &v.arr->rowsTable[0];
}

std::vector<float> RowValues(const ScriptArrayRow* row, int count, bool integers) {
    std::vector<float> out(size_t(count > 0 ? count : 0), 0.0f);
    for (int i = 0; i < count && row && row->values && i < row->length; ++i) {
        double d = ScriptValue_AsReal(row->values[i]);
        out[size_t(i)] = integers ? float(std::isfinite(d) && std::fabs(d) < 2147483648.0 ? int32_t(d) : 0) : float(d);
    }
    return out;
}

// A texture index, a page-entry handle the texture table handed out, or -1:
// the device texture it names, nothing for -1 and for values that name nothing.
Texture* DeviceTextureOf(int64_t value, bool* valid) {
    *valid = false;
    // Indices and handles share one number line: 0 to TEXTURE_ID_LIMIT is an index, anything above
    // it a handle. An existing index is valid even if its device texture is null, so code that
    // dereferences must check both.
    if (value >= 0 && value <= TEXTURE_ID_LIMIT && GR_Texture_Exists(int(value))) {
        *valid = true;
        return GR_Texture_GetDeviceTexture(int(value));
    }
    // Negative values such as -1 get a null entry here and leave with valid still false.
    TexturePageEntry* entry = value > TEXTURE_ID_LIMIT ? GR_Texture_EntryFromHandle(value) : nullptr;
    if (!entry) return nullptr;
    Texture* t = GR_Texture_GetDeviceTexture(entry->texture);
    *valid = t != nullptr;
    return t;
}

BUILTIN(F_ShaderSet) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 1) return Error("Illegal argument count");
    if (!IsReal(args, 0)) return Error("Illegal argument type");
    Shader* s = nullptr;
    // -1 skips the lookup and leaves s null, the same pending value that F_ShaderReset sets.
    if (Int(args, 0) != -1) {
        s = Shader_Get(Int(args, 0));
        if (!s) return Error("Illegal shader handle");
    }
    Shader_SetPending(s);
    ApplyPending();
}

BUILTIN(F_ShaderReset) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 0) return Error("Illegal argument count");
    // Drawing batched so far belongs to the old shader, so it is sent before the change.
    GraphicsFlush();
    Shader_SetPending(nullptr);
    ApplyPending();
}

BUILTIN(F_ShaderIsCompiled) {
    UNUSED_ARGS;
    SetReal(result, 0);
    if (argc != 1) return Error("Illegal argument count");
    Shader* s = HandleArgument(args, 0);
    // An existing shader with error set answers 0 quietly; a bad handle answers 0 after a runtime
    // error.
    if (s) SetReal(result, s->error ? 0 : 1);
}

// Errors leave -1 in result, and a null string is looked up as an empty name.
void FindByName(ScriptValue* result, int argc, Args args, const char* countMessage, bool sampler) {
    SetReal(result, -1);
    if (argc != 2) return Error(countMessage);
    if (!IsReal(args, 0) || !IsString(args, 1)) return Error("Illegal argument type");
    Shader* s = Shader_Get(Int(args, 0));
    if (!s) return Error("Illegal shader handle");
    const char* name = args[1].str ? args[1].str : "";
    SetReal(result, sampler ? Shader_FindSampler(s, name) : Shader_FindUniform(s, name));
}

BUILTIN(F_ShaderGetUniform) {
    UNUSED_ARGS;
    FindByName(result, argc, args, "shader_get_uniform: Illegal argument count", false);
}
BUILTIN(F_ShaderGetSamplerIndex) {
    UNUSED_ARGS;
    FindByName(result, argc, args, "shader_get_sampler_index: Illegal argument count", true);
}

// argc counts the uniform handle too, so 2 to 5 arguments mean 1 to 4 components. For a call with
// (h, 1, 2, 3) argc is 4, v becomes {1, 2, 3, 0} and a count of 3 is passed on.
void SetUniformValues(ScriptValue* result, int argc, Args args, const char* countMessage, bool integers) {
    SetReal(result, -1);
    if (argc < 2 || argc > 5) return Error(countMessage);
    for (int i = 0; i < argc; ++i)
        if (!IsReal(args, i)) return Error("Illegal argument type");
    // The order matters: batched drawing must go out with the old uniform values, and a pending
    // shader must be in force before the write, or the value would go to the previous shader.
    GraphicsFlush();
    ApplyPending();
    float v[4] = {};
    for (int i = 1; i < argc; ++i) v[i - 1] = float(args[i].real);
    int uniform = Int(args, 0);
    if (integers) Shader_SetUniformI(uniform, argc - 1, v);
    else Shader_SetUniformF(uniform, argc - 1, v);
}

BUILTIN(F_ShaderSetUniformI) {
    UNUSED_ARGS;
    SetUniformValues(result, argc, args, "shader_set_uniform_i: Illegal argument count", true);
}
BUILTIN(F_ShaderSetUniformF) {
    UNUSED_ARGS;
    SetUniformValues(result, argc, args, "shader_set_uniform_f: Illegal argument count", false);
}

void SetUniformArray(ScriptValue* result, int argc, Args args, bool integers) {
    SetReal(result, -1);
    if (argc != 2) return Error("Illegal argument count");
    if (!IsReal(args, 0) || !IsArray(args, 1)) return Error("Illegal argument type");
    GraphicsFlush();
    ApplyPending();
    // Only the first row is sent. An array without rows counts as 0 and ends in the error, by
    // which time the flush and the shader change have already happened.
    const ScriptArrayRow* row = FirstRow(args[1]);
    int count = row ? row->length : 0;
    if (count <= 0) return Error("Illegal array count");
    std::vector<float> values = RowValues(row, count, integers);
    if (integers) Shader_SetUniformIArray(Int(args, 0), values.data(), count);
    else Shader_SetUniformFArray(Int(args, 0), values.data(), count);
}

BUILTIN(F_ShaderSetUniformIArray) { UNUSED_ARGS; SetUniformArray(result, argc, args, true); }
BUILTIN(F_ShaderSetUniformFArray) { UNUSED_ARGS; SetUniformArray(result, argc, args, false); }

BUILTIN(F_ShaderSetUniformMatrix) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 1) return Error("Illegal argument count");
    if (!IsReal(args, 0)) return Error("Illegal argument type");
    GraphicsFlush();
    ApplyPending();
    // The matrix goes to the uMatrices uniform of the current shader; without a shader or that
    // uniform the call ends quietly with -1.
    Shader* s = Shader_Current();
    if (!s || s->uMatrices < 0) return;
    D3DMATRIX world;
    Graphics::GetMatrix(Graphics::MATRIX_WORLD, &world);
    Shader_SetUniformMatrix(s->uMatrices, 1, &world.m[0][0]);
}

BUILTIN(F_ShaderSetUniformMatrixArray) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 2) return Error("shader_set_uniform_matrix: Illegal argument count");
    if (!IsReal(args, 0) || !IsArray(args, 1)) return Error("Illegal argument type");
    GraphicsFlush();
    ApplyPending();
    const ScriptArrayRow* row = FirstRow(args[1]);
    // Rounds down to whole 4x4 matrices: a row of 35 values gives 32, so two matrices are set and
    // three values dropped, while 15 gives 0 and the error.
    int count = row ? row->length - row->length % 16 : 0;
    if (count < 16) return Error("Illegal array count");
    Shader* s = Shader_Current();
    if (!s || s->uMatrices < 0) return;
    std::vector<float> values = RowValues(row, count, false);
    Shader_SetUniformMatrix(s->uMatrices, count / 16, values.data());
}

BUILTIN(F_ShadersAreSupported) {
    UNUSED_ARGS;
    SetReal(result, 0);
    if (argc != 0) return Error("shaders_are_supported: Illegal argument count");
    SetReal(result, Graphics::ShadersSupported() ? 1 : 0);
}

BUILTIN(F_TextureSetStage) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 2) return Error("texture_set_stage: Illegal argument count");
    if (!IsReal(args, 0) || !IsTextureValue(args, 1)) return Error("Illegal argument type");
    int stage = Int(args, 0);
    // A stage out of range, including a NaN that Int turned negative, is ignored without an error.
    if (stage < 0 || stage > 8) return;
    GraphicsFlush();
    bool valid;
    Texture* t = DeviceTextureOf(Function_TextureValue(args, 1), &valid);
    // A value that names no texture, such as -1, puts null on the stage instead of failing.
    Graphics::SetTexture(stage, valid ? t : nullptr);
}

void TexelSize(ScriptValue* result, int argc, Args args, bool width) {
    // 1 remains the answer after an error and for values without a texture. A texture 256 wide
    // gives 1/256 = 0.00390625.
    SetReal(result, 1);
    if (argc != 1) return Error("Illegal argument count");
    if (!IsTextureValue(args, 0)) return Error("Illegal argument type");
    bool valid;
    Texture* t = DeviceTextureOf(Function_TextureValue(args, 0), &valid);
    if (!valid || !t) return;
    SetReal(result, 1.0 / double(width ? t->Width() : t->Height()));
}

BUILTIN(F_TextureGetTexelWidth) { UNUSED_ARGS; TexelSize(result, argc, args, true); }
BUILTIN(F_TextureGetTexelHeight) { UNUSED_ARGS; TexelSize(result, argc, args, false); }

// A count of -1 marks the two setters that take a varying number of arguments; SetUniformValues
// checks the range itself.
const BuiltinRow ShaderFunctionTable[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", F_ShaderSetUniformI, -1},
    {"shader_set_uniform_f", F_ShaderSetUniformF, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};

}  // namespace

// The group stays at BuiltinGroup::Any, since these built-ins change graphics state and so do not
// work on data alone.
void InitShaderFunctions() { Function_AddRows(ShaderFunctionTable); }
