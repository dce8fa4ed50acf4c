/*
 * Adapts script calls for 3-D drawing to the graphics layer. A row of the table at the end ties a
 * script name to a function that reads its arguments from script values, converts them to floats,
 * integers, flags or texture values, and passes them on to a graphics, light, matrix or model
 * call. The mode, transforms, lights and models live behind those calls; nothing is remembered
 * here between calls. A function that never writes its result leaves the caller's value as it was.
 * Nothing is reachable by name until the table has been registered.
 */
#include "Files/Function/Function_D3D.h"

#include <cmath>
#include <cstdint>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_3DPrimitive.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Model.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

using Args = ScriptValue*;

// Reads the number straight out of a value already of the real kind and leaves other kinds to the
// general conversion. The numeric readers below go through here, so a built-in that must refuse
// strings or arrays has to test the kind itself first.
inline double Real(Args a, int i) {
    return ScriptValue_Kind(a[i]) == VALUE_REAL ? a[i].real : ScriptValue_AsReal(a[i]);
}
float F(Args a, int i) { return static_cast<float>(Real(a, i)); }
// Rounding and truncation are not interchangeable: 2.7 gives 3 here and 2 from Truncated. Model
// ids and colours mostly go through this one, light indices and fog distances through the other.
int Rounded(Args a, int i) { return Convert_RoundToInt32(Real(a, i)); }
int Truncated(Args a, int i) { return Convert_TruncToInt32(Real(a, i)); }
// A number is true from 0.5 upward, so 0.5 and 1 are true while 0.49 and all negative numbers are
// false.
bool Flag(Args a, int i) { return Real(a, i) >= 0.5; }
bool IsReal(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_REAL; }
bool IsString(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_STRING; }
// Goes through a signed integer first, so -1 comes out as 0xFFFFFFFF.
uint32_t Colour(Args a, int i) { return uint32_t(Rounded(a, i)); }
// Kept at 64 bits; storing it in an int on the way to a draw call could cut the value short.
int64_t Texture(Args a, int i) { return Function_TextureValue(a, i); }

// Frees whatever the result holds before making it a real, since initialising over a value that
// owns memory would lose that memory.
void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}
// Returns nothing, so a built-in can write return Fatal(...) to report and leave in one statement.
// The result is not touched on that path.
void Fatal(const char* message) { Code_Error_Runtime(message, true); }

// Gives every built-in the one signature the table needs. The second instance has no name because
// no body uses it. As it expands to a plain function header, it can also follow a template line,
// as it does for Reals.
#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int argc, Args args)
// Silences unused-parameter warnings. The casts have no effect, so it can stand in front of bodies
// that do use some of the parameters.
#define UNUSED_ARGS (void)result, (void)self, (void)argc, (void)args

// ---- 3-D mode and switches ----------------------------------------------------------

BUILTIN(F_D3DStart) { UNUSED_ARGS; GR_3D_SetMode(true); SetReal(result, 1); }
BUILTIN(F_D3DEnd) { UNUSED_ARGS; GR_3D_SetMode(false); SetReal(result, 1); }
BUILTIN(F_D3DSetPerspective) { UNUSED_ARGS; GR_3D_SetPerspective(Flag(args, 0)); }
BUILTIN(F_D3DSetHidden) { UNUSED_ARGS; GR_3D_SetHidden(Flag(args, 0)); }
BUILTIN(F_D3DSetDepth) { UNUSED_ARGS; GR_3D_SetDepth(F(args, 0)); }
BUILTIN(F_D3DSetLighting) { UNUSED_ARGS; GR_3D_SetLighting(Flag(args, 0)); }
BUILTIN(F_D3DSetShading) { UNUSED_ARGS; GR_3D_SetShading(Flag(args, 0)); }
BUILTIN(F_D3DSetCulling) { UNUSED_ARGS; GR_3D_SetCulling(Flag(args, 0)); }
BUILTIN(F_D3DSetZWriteEnable) { UNUSED_ARGS; GR_3D_SetZWriteEnable(Flag(args, 0)); }
BUILTIN(F_D3DSetFog) {
    UNUSED_ARGS;
    GR_3D_SetFog(Flag(args, 0), Colour(args, 1), Truncated(args, 2), Truncated(args, 3));
}

// ---- Immediate primitives and shapes ---------------------------------------------------

BUILTIN(F_D3DPrimitiveBegin) { UNUSED_ARGS; GR_3D_PrimitiveBegin(Rounded(args, 0), -1); }
// Differs from the plain begin only in the second value: that one passes -1 where this one passes
// the caller's texture.
BUILTIN(F_D3DPrimitiveBeginTexture) { UNUSED_ARGS; GR_3D_PrimitiveBegin(Rounded(args, 0), Texture(args, 1)); }
BUILTIN(F_D3DPrimitiveEnd) { UNUSED_ARGS; GR_3D_PrimitiveEnd(); }
// The vertex writers take numbers alone, and a model's worth of them comes a
// call at a time: one body over the reals, read from the values by the row's
// function and taken as they are by its real form, which compiled game code
// calls without making a value per argument.
uint32_t ColourOf(double d) { return uint32_t(Convert_RoundToInt32(d)); }
float F32(const double* a, int i) { return static_cast<float>(a[i]); }

// The bodies from here on read fixed slots and get no count, so the array must be as long as the
// highest slot read plus one. Vertex reads slots 0 to 2 and needs three numbers.
void Vertex(const double* a) { GR_3D_Vertex(F32(a, 0), F32(a, 1), F32(a, 2)); }
// The colour sits in slot 3, between the floats, and is the one number that is rounded to an
// integer instead of narrowed to float.
void VertexColour(const double* a) {
    GR_3D_VertexColour(F32(a, 0), F32(a, 1), F32(a, 2), ColourOf(a[3]), F32(a, 4));
}
void VertexTexture(const double* a) { GR_3D_VertexTexture(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3), F32(a, 4)); }
void VertexTextureColour(const double* a) {
    GR_3D_VertexTextureColour(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3), F32(a, 4), ColourOf(a[5]), F32(a, 6));
}
void VertexNormal(const double* a) {
    GR_3D_VertexNormal(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3), F32(a, 4), F32(a, 5));
}
void VertexNormalColour(const double* a) {
    GR_3D_VertexNormalColour(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3), F32(a, 4), F32(a, 5), ColourOf(a[6]),
                             F32(a, 7));
}
void VertexNormalTexture(const double* a) {
    GR_3D_VertexNormalTexture(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3), F32(a, 4), F32(a, 5), F32(a, 6),
                              F32(a, 7));
}
// The longest layout, with ten numbers: slots 0 to 7 are floats, slot 8 is the colour and slot 9
// the last float. Adding a number means changing the body, the N given to Reals and the count in
// the table rows together.
void VertexNormalTextureColour(const double* a) {
    GR_3D_VertexNormalTextureColour(F32(a, 0), F32(a, 1), F32(a, 2), F32(a, 3), F32(a, 4), F32(a, 5), F32(a, 6),
                                    F32(a, 7), ColourOf(a[8]), F32(a, 9));
}

// The row's function leaves its result alone, as the real form's 0 reads.
template <void (*Body)(const double*), int N>
BUILTIN(Reals) {
    UNUSED_ARGS;
    // N is fixed when the template is instantiated and argc is not looked at, so N must equal the
    // argument count in the table row. A larger N would read past the arguments; a smaller one
    // would leave Body reading beyond this array.
    double reals[N];
    for (int i = 0; i < N; ++i) reals[i] = Real(args, i);
    Body(reals);
}
// The form for callers that already hold plain doubles. It runs the same Body as Reals, so both
// routes produce the same vertex, but it skips the conversion and ignores the count, which leaves
// the caller to supply enough numbers.
template <void (*Body)(const double*)>
double RealOf(CObjectInstance*, CObjectInstance*, int, const double* a) {
    Body(a);
    return 0.0;
}
// The shape calls share a layout: six coordinates in 0 to 5, the texture in 6 and two more floats
// in 7 and 8. Cylinder and cone add a flag in 9 and a rounded integer in 10.
BUILTIN(F_D3DDrawBlock) {
    UNUSED_ARGS;
    GR_3D_DrawBlock(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Texture(args, 6),
                    F(args, 7), F(args, 8));
}
BUILTIN(F_D3DDrawCylinder) {
    UNUSED_ARGS;
    GR_3D_DrawCylinder(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Texture(args, 6),
                       F(args, 7), F(args, 8), Flag(args, 9), Rounded(args, 10));
}
BUILTIN(F_D3DDrawCone) {
    UNUSED_ARGS;
    GR_3D_DrawCone(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Texture(args, 6),
                   F(args, 7), F(args, 8), Flag(args, 9), Rounded(args, 10));
}
// There is no flag for this shape, so its rounded integer is argument 9, not 10 as for the
// cylinder and cone.
BUILTIN(F_D3DDrawEllipsoid) {
    UNUSED_ARGS;
    GR_3D_DrawEllipsoid(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Texture(args, 6),
                        F(args, 7), F(args, 8), Rounded(args, 9));
}
BUILTIN(F_D3DDrawWall) {
    UNUSED_ARGS;
    GR_3D_DrawWall(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Texture(args, 6),
                   F(args, 7), F(args, 8));
}
BUILTIN(F_D3DDrawFloor) {
    UNUSED_ARGS;
    GR_3D_DrawFloor(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Texture(args, 6),
                    F(args, 7), F(args, 8));
}

// ---- Projections ---------------------------------------------------------------------

BUILTIN(F_D3DSetProjection) {
    UNUSED_ARGS;
    GR_3D_SetProjection(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                        F(args, 7), F(args, 8));
}
BUILTIN(F_D3DSetProjectionExt) {
    UNUSED_ARGS;
    GR_3D_SetProjectionExt(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                           F(args, 7), F(args, 8), F(args, 9), F(args, 10), F(args, 11), F(args, 12));
}
BUILTIN(F_D3DSetProjectionOrtho) {
    UNUSED_ARGS;
    GR_3D_SetProjectionOrtho(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
BUILTIN(F_D3DSetProjectionPerspective) {
    UNUSED_ARGS;
    GR_3D_SetProjectionPerspective(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}

// ---- The world transform and its stack ---------------------------------------------------

BUILTIN(F_TransformSetIdentity) { UNUSED_ARGS; GR_Transform_SetIdentity(); }
BUILTIN(F_TransformSetTranslation) { UNUSED_ARGS; GR_Transform_SetTranslation(F(args, 0), F(args, 1), F(args, 2)); }
BUILTIN(F_TransformSetScaling) { UNUSED_ARGS; GR_Transform_SetScaling(F(args, 0), F(args, 1), F(args, 2)); }
BUILTIN(F_TransformSetRotationX) { UNUSED_ARGS; GR_Transform_SetRotationX(F(args, 0)); }
BUILTIN(F_TransformSetRotationY) { UNUSED_ARGS; GR_Transform_SetRotationY(F(args, 0)); }
BUILTIN(F_TransformSetRotationZ) { UNUSED_ARGS; GR_Transform_SetRotationZ(F(args, 0)); }
BUILTIN(F_TransformSetRotationAxis) {
    UNUSED_ARGS;
    GR_Transform_SetRotationAxis(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_TransformAddTranslation) { UNUSED_ARGS; GR_Transform_AddTranslation(F(args, 0), F(args, 1), F(args, 2)); }
BUILTIN(F_TransformAddScaling) { UNUSED_ARGS; GR_Transform_AddScaling(F(args, 0), F(args, 1), F(args, 2)); }
BUILTIN(F_TransformAddRotationX) { UNUSED_ARGS; GR_Transform_AddRotationX(F(args, 0)); }
BUILTIN(F_TransformAddRotationY) { UNUSED_ARGS; GR_Transform_AddRotationY(F(args, 0)); }
BUILTIN(F_TransformAddRotationZ) { UNUSED_ARGS; GR_Transform_AddRotationZ(F(args, 0)); }
BUILTIN(F_TransformAddRotationAxis) {
    UNUSED_ARGS;
    GR_Transform_AddRotationAxis(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_TransformStackClear) { UNUSED_ARGS; GR_TransformStack_Clear(); }
// The stack calls from here to the discard turn the bool they get back into 1 or 0 for the script.
// Clearing the stack gives no such answer and leaves the result alone.
BUILTIN(F_TransformStackEmpty) { UNUSED_ARGS; SetReal(result, GR_TransformStack_Empty() ? 1 : 0); }
BUILTIN(F_TransformStackPush) { UNUSED_ARGS; SetReal(result, GR_TransformStack_Push() ? 1 : 0); }
BUILTIN(F_TransformStackPop) { UNUSED_ARGS; SetReal(result, GR_TransformStack_Pop() ? 1 : 0); }
BUILTIN(F_TransformStackTop) { UNUSED_ARGS; SetReal(result, GR_TransformStack_Top() ? 1 : 0); }
BUILTIN(F_TransformStackDiscard) { UNUSED_ARGS; SetReal(result, GR_TransformStack_Discard() ? 1 : 0); }
BUILTIN(F_TransformVertex) {
    UNUSED_ARGS;
    // The count has to be checked before the kinds, because the loop below reads three arguments
    // without looking at argc.
    if (argc != 3) return Fatal("Illegal argument count or type");
    for (int i = 0; i < 3; ++i)
        if (!IsReal(args, i)) return Fatal("Illegal argument type");
    float out[3];
    GR_Transform_Vertex(F(args, 0), F(args, 1), F(args, 2), out);
    // The transform works in floats while script numbers are doubles, so the three results are
    // widened before they are returned as an array. They keep only float precision.
    const double reals[3] = {out[0], out[1], out[2]};
    ScriptValue_SetRealArray(result, 3, reals);
}

// ---- Matrices and the frustum ---------------------------------------------------------------

void SetMatrixResult(ScriptValue* result, const D3DMATRIX& m) {
    double reals[16];
    // Flattens the matrix row by row: entry 6 of the array is m[1][2] and entry 12 is m[3][0].
    // MatrixArgument uses the same order, so an array from matrix_get can be handed back to
    // matrix_set unchanged.
    for (int i = 0; i < 16; ++i) reals[i] = m.m[i / 4][i % 4];
    ScriptValue_SetRealArray(result, 16, reals);
}

// The 16 values of an array argument's first row; false when it is not one of 16.
bool MatrixArgument(const ScriptValue& v, D3DMATRIX* out) {
    // The order of the tests matters: the kind comes before the array pointer, and the pointer
    // before anything read through it.
    if (ScriptValue_Kind(v) != VALUE_ARRAY || !v.arr || v.arr->rows < 1 || !v.arr->rowsTable) return false;
    const ScriptArrayRow& row = v.arr->rowsTable[0];
    // The length must be exactly 16, neither shorter nor longer. Rows after the first are not
    // looked at. As all the tests come before the first write, a false return leaves the output
    // matrix untouched.
    if (row.length != 16 || !row.values) return false;
    // Entries need not be reals; each goes through the general conversion and is then narrowed to
    // float. Entry 13 lands in m[3][1].
    for (int i = 0; i < 16; ++i) out->m[i / 4][i % 4] = float(ScriptValue_AsReal(row.values[i]));
    return true;
}

BUILTIN(F_MatrixGet) {
    UNUSED_ARGS;
    if (argc != 1) return Fatal("Illegal argument count");
    if (!IsReal(args, 0)) return Fatal("Illegal argument type");
    // The range is tested after rounding, so 2.4 is accepted as 2 and 2.6 is refused as 3.
    int type = Rounded(args, 0);
    if (type < 0 || type > 2) return Fatal("Illegal matrix type");
    D3DMATRIX m;
    Graphics::GetMatrix(type, &m);
    SetMatrixResult(result, m);
}
// All checks come before the one call that changes anything, so a bad argument leaves the current
// matrix in place. On success the result is not written.
BUILTIN(F_MatrixSet) {
    UNUSED_ARGS;
    if (argc != 2) return Fatal("Illegal argument count");
    if (!IsReal(args, 0) || ScriptValue_Kind(args[1]) != VALUE_ARRAY) return Fatal("Illegal argument type");
    int type = Rounded(args, 0);
    if (type < 0 || type > 2) return Fatal("Illegal matrix type");
    D3DMATRIX m;
    // The matrix is uninitialised until this succeeds, so the return on failure must stay ahead of
    // any use of it. The kind test above only proves that the value is an array; its shape is
    // proved here.
    if (!MatrixArgument(args[1], &m)) return Fatal("Illegal matrix");
    Graphics::SetMatrix(type, m);
}
BUILTIN(F_MatrixBuild) {
    UNUSED_ARGS;
    if (argc != 9) return Fatal("Illegal argument count or type");
    for (int i = 0; i < 9; ++i)
        if (!IsReal(args, i)) return Fatal("Illegal argument type");
    // Pi divided by 180, as a float.
    constexpr float kToRadians = 0.017453292f;
    D3DMATRIX m;
    // Script angles are in degrees and run the opposite way to those Matrix_Build takes, so each
    // one is negated as well as scaled: 90 is passed as about -1.5708. The position in 0 to 2 and
    // the last three values go through unchanged.
    Matrix_Build(&m, F(args, 0), F(args, 1), F(args, 2), -F(args, 3) * kToRadians, -F(args, 4) * kToRadians,
                 -F(args, 5) * kToRadians, F(args, 6), F(args, 7), F(args, 8));
    SetMatrixResult(result, m);
}
BUILTIN(F_MatrixMultiply) {
    UNUSED_ARGS;
    if (argc != 2) return Fatal("Illegal argument count");
    if (ScriptValue_Kind(args[0]) != VALUE_ARRAY || ScriptValue_Kind(args[1]) != VALUE_ARRAY)
        return Fatal("Illegal argument type");
    D3DMATRIX a, b, r;
    if (!MatrixArgument(args[0], &a) || !MatrixArgument(args[1], &b)) return Fatal("Illegal matrix");
    // The product goes into a third matrix, so neither input is overwritten while it is still
    // being read. The first script argument stays the left operand; matrix multiplication depends
    // on that order.
    Matrix_Multiply(&r, a, b);
    SetMatrixResult(result, r);
}
BUILTIN(F_FrustumBuild) {
    UNUSED_ARGS;
    if (argc != 0) return Fatal("Illegal argument count or type");
    // Takes and returns nothing, so whatever it works out is kept on the graphics side. The sphere
    // test passes only its sphere and relies on that kept state, so a script builds the frustum
    // before testing.
    Frustum_Extract();
    SetReal(result, 0);
}
BUILTIN(F_FrustumTestSphere) {
    UNUSED_ARGS;
    if (argc != 4) return Fatal("Illegal argument count");
    if (!IsReal(args, 0)) return Fatal("Illegal argument type");
    SetReal(result, Frustum_TestSphere(F(args, 0), F(args, 1), F(args, 2), F(args, 3)) ? 1 : 0);
}

// ---- Lights ------------------------------------------------------------------------------------

BUILTIN(F_LightDefineAmbient) {
    UNUSED_ARGS;
    // A value that is not a real leaves the ambient light as it was. The result is -1 in both
    // cases, so a script cannot tell them apart.
    if (IsReal(args, 0)) GR_Light_DefineAmbient(uint32_t(Truncated(args, 0)));
    SetReal(result, -1);
}
// The light index is truncated, unlike a model id: 1.7 picks light 1, where the same number given
// as a model id would be rounded to 2.
BUILTIN(F_LightDefineDirection) {
    UNUSED_ARGS;
    GR_Light_DefineDirection(Truncated(args, 0), F(args, 1), F(args, 2), F(args, 3), Colour(args, 4));
    SetReal(result, -1);
}
BUILTIN(F_LightDefinePoint) {
    UNUSED_ARGS;
    GR_Light_DefinePoint(Truncated(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), Colour(args, 5));
    SetReal(result, -1);
}
BUILTIN(F_LightEnable) {
    UNUSED_ARGS;
    GR_Light_DefineEnable(Truncated(args, 0), Flag(args, 1));
    SetReal(result, -1);
}

// ---- Models ------------------------------------------------------------------------------------

CD3DModel* Model(Args args) { return D3DModel_Get(Rounded(args, 0)); }

// One command of a model built-in: its values follow the id.
void AddModelCommand(Args args, int number, int valueCount) {
    // An id with no model gives null, and the command is then dropped without an error. The other
    // built-ins that use Model make the same test.
    CD3DModel* model = Model(args);
    if (!model) return;
    // Zeroed first, so slots beyond valueCount hold 0 instead of leftover stack contents.
    D3DModelCommand c{};
    c.number = number;
    for (int i = 0; i < valueCount; ++i) {
        // D3DModel_IsIntegerValue decides whether a slot is stored as an integer or a float, so a
        // change to a command's layout has to be made there too. The script argument is one place
        // further on because argument 0 is the model id: slot 0 comes from argument 1.
        if (D3DModel_IsIntegerValue(number, i))
            c.values[i].i = Rounded(args, i + 1);
        else
            c.values[i].f = F(args, i + 1);
    }
    // closed is a flag: stored as 0 or 1.
    if (number == MODEL_CYLINDER || number == MODEL_CONE) c.values[8].i = Flag(args, 9) ? 1 : 0;
    // Reached only with every slot filled, so a model never receives a half-built command.
    model->AddCommand(c);
}

// The returned number is the id that the other model built-ins expect as their first argument.
BUILTIN(F_ModelCreate) { UNUSED_ARGS; SetReal(result, D3DModel_Create()); }
BUILTIN(F_ModelDestroy) { UNUSED_ARGS; D3DModel_Destroy(Rounded(args, 0)); }
BUILTIN(F_ModelClear) {
    UNUSED_ARGS;
    if (CD3DModel* model = Model(args)) model->Clear();
}
// Wrong argument kinds give -1 without attempting a load; otherwise the result is whatever the
// loader reports. A string value may hold a null pointer, which is passed on as an empty name.
BUILTIN(F_ModelLoad) {
    UNUSED_ARGS;
    if (!IsReal(args, 0) || !IsString(args, 1)) return SetReal(result, -1);
    SetReal(result, D3DModel_Load(Rounded(args, 0), args[1].str ? args[1].str : ""));
}
// The result is -1 whether or not a save was attempted, and wrong argument kinds skip the save
// without an error.
BUILTIN(F_ModelSave) {
    UNUSED_ARGS;
    if (IsReal(args, 0) && IsString(args, 1)) D3DModel_Save(Rounded(args, 0), args[1].str ? args[1].str : "");
    SetReal(result, -1);
}
// The texture is supplied here, at draw time, so one stored model can be drawn with different
// textures.
BUILTIN(F_ModelDraw) {
    UNUSED_ARGS;
    if (CD3DModel* model = Model(args)) model->Draw(F(args, 1), F(args, 2), F(args, 3), Texture(args, 4));
}
// The last number counts the values after the id, so it is one less than the argument count in the
// table row: d3d_model_vertex has 3 values and takes 4 arguments. Both must change together, or
// AddModelCommand would read past the arguments.
BUILTIN(F_ModelPrimitiveBegin) { UNUSED_ARGS; AddModelCommand(args, MODEL_BEGIN, 1); }
BUILTIN(F_ModelPrimitiveEnd) { UNUSED_ARGS; AddModelCommand(args, MODEL_END, 0); }
BUILTIN(F_ModelVertex) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX, 3); }
BUILTIN(F_ModelVertexColour) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX_COLOUR, 5); }
BUILTIN(F_ModelVertexTexture) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX_TEXTURE, 5); }
BUILTIN(F_ModelVertexTextureColour) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX_TEXTURE_COLOUR, 7); }
BUILTIN(F_ModelVertexNormal) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX_NORMAL, 6); }
BUILTIN(F_ModelVertexNormalColour) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX_NORMAL_COLOUR, 8); }
BUILTIN(F_ModelVertexNormalTexture) { UNUSED_ARGS; AddModelCommand(args, MODEL_VERTEX_NORMAL_TEXTURE, 8); }
BUILTIN(F_ModelVertexNormalTextureColour) {
    UNUSED_ARGS;
    AddModelCommand(args, MODEL_VERTEX_NORMAL_TEXTURE_COLOUR, 10);
}
// Stored shapes hold one value fewer than their immediate counterparts take, because the texture
// is left out: d3d_draw_block takes 9 arguments, and a block command stores 8 values.
BUILTIN(F_ModelBlock) { UNUSED_ARGS; AddModelCommand(args, MODEL_BLOCK, 8); }
BUILTIN(F_ModelCylinder) { UNUSED_ARGS; AddModelCommand(args, MODEL_CYLINDER, 10); }
BUILTIN(F_ModelCone) { UNUSED_ARGS; AddModelCommand(args, MODEL_CONE, 10); }
BUILTIN(F_ModelEllipsoid) { UNUSED_ARGS; AddModelCommand(args, MODEL_ELLIPSOID, 9); }
BUILTIN(F_ModelWall) { UNUSED_ARGS; AddModelCommand(args, MODEL_WALL, 8); }
BUILTIN(F_ModelFloor) { UNUSED_ARGS; AddModelCommand(args, MODEL_FLOOR, 8); }

// ---- Alpha blending and the texture flush ----------------------------------------------------------

BUILTIN(F_DrawEnableAlphaBlend) {
    UNUSED_ARGS;
    // Set before the checks, so the script gets 0 even when one of them fails. These errors are
    // raised with false where Fatal passes true.
    SetReal(result, 0);
    if (argc != 1) return Code_Error_Runtime("Illegal argument count", false);
    if (!IsReal(args, 0)) return Code_Error_Runtime("Illegal argument type: true/false expected", false);
    // The number is passed on truncated, not reduced to 0 or 1, so 2 reaches the render state as
    // 2.
    g_RenderStates.SetRenderState(12, uint32_t(Truncated(args, 0)));
}
// Textures need no flush of their own on this platform: the batch is all.
BUILTIN(F_DrawTextureFlush) {
    UNUSED_ARGS;
    GraphicsFlush();
    SetReal(result, 0);
}

#undef BUILTIN
#undef UNUSED_ARGS

}  // namespace

// A row holds the script name, the function, the argument count and, for the immediate vertex
// writers only, the form that takes plain doubles. Several names may share a function, as the
// color and colour spellings do. The N in a Reals entry has to match the count beside it, for
// instance Reals<VertexColour, 5> with 5.
const BuiltinRow D3DFunctionTable[] = {
    {"d3d_start", F_D3DStart, 0},
    {"d3d_end", F_D3DEnd, 0},
    {"d3d_set_perspective", F_D3DSetPerspective, 1},
    {"d3d_set_hidden", F_D3DSetHidden, 1},
    {"d3d_set_depth", F_D3DSetDepth, 1},
    {"d3d_set_lighting", F_D3DSetLighting, 1},
    {"d3d_set_shading", F_D3DSetShading, 1},
    {"d3d_set_culling", F_D3DSetCulling, 1},
    {"d3d_set_zwriteenable", F_D3DSetZWriteEnable, 1},
    {"d3d_set_fog", F_D3DSetFog, 4},
    {"d3d_primitive_begin", F_D3DPrimitiveBegin, 1},
    {"d3d_primitive_begin_texture", F_D3DPrimitiveBeginTexture, 2},
    {"d3d_primitive_end", F_D3DPrimitiveEnd, 0},
    {"d3d_vertex", Reals<Vertex, 3>, 3, RealOf<Vertex>},
    {"d3d_vertex_color", Reals<VertexColour, 5>, 5, RealOf<VertexColour>},
    {"d3d_vertex_colour", Reals<VertexColour, 5>, 5, RealOf<VertexColour>},
    {"d3d_vertex_texture", Reals<VertexTexture, 5>, 5, RealOf<VertexTexture>},
    {"d3d_vertex_texture_color", Reals<VertexTextureColour, 7>, 7, RealOf<VertexTextureColour>},
    {"d3d_vertex_texture_colour", Reals<VertexTextureColour, 7>, 7, RealOf<VertexTextureColour>},
    {"d3d_vertex_normal", Reals<VertexNormal, 6>, 6, RealOf<VertexNormal>},
    {"d3d_vertex_normal_color", Reals<VertexNormalColour, 8>, 8, RealOf<VertexNormalColour>},
    {"d3d_vertex_normal_colour", Reals<VertexNormalColour, 8>, 8, RealOf<VertexNormalColour>},
    {"d3d_vertex_normal_texture", Reals<VertexNormalTexture, 8>, 8, RealOf<VertexNormalTexture>},
    {"d3d_vertex_normal_texture_color", Reals<VertexNormalTextureColour, 10>, 10, RealOf<VertexNormalTextureColour>},
    {"d3d_vertex_normal_texture_colour", Reals<VertexNormalTextureColour, 10>, 10, RealOf<VertexNormalTextureColour>},
    {"d3d_draw_block", F_D3DDrawBlock, 9},
    {"d3d_draw_cylinder", F_D3DDrawCylinder, 11},
    {"d3d_draw_cone", F_D3DDrawCone, 11},
    {"d3d_draw_ellipsoid", F_D3DDrawEllipsoid, 10},
    {"d3d_draw_wall", F_D3DDrawWall, 9},
    {"d3d_draw_floor", F_D3DDrawFloor, 9},
    {"d3d_set_projection", F_D3DSetProjection, 9},
    {"d3d_set_projection_ext", F_D3DSetProjectionExt, 13},
    {"d3d_set_projection_ortho", F_D3DSetProjectionOrtho, 5},
    {"d3d_set_projection_perspective", F_D3DSetProjectionPerspective, 5},
    {"d3d_transform_set_identity", F_TransformSetIdentity, 0},
    {"d3d_transform_set_translation", F_TransformSetTranslation, 3},
    {"d3d_transform_set_scaling", F_TransformSetScaling, 3},
    {"d3d_transform_set_rotation_x", F_TransformSetRotationX, 1},
    {"d3d_transform_set_rotation_y", F_TransformSetRotationY, 1},
    {"d3d_transform_set_rotation_z", F_TransformSetRotationZ, 1},
    {"d3d_transform_set_rotation_axis", F_TransformSetRotationAxis, 4},
    {"d3d_transform_add_translation", F_TransformAddTranslation, 3},
    {"d3d_transform_add_scaling", F_TransformAddScaling, 3},
    {"d3d_transform_add_rotation_x", F_TransformAddRotationX, 1},
    {"d3d_transform_add_rotation_y", F_TransformAddRotationY, 1},
    {"d3d_transform_add_rotation_z", F_TransformAddRotationZ, 1},
    {"d3d_transform_add_rotation_axis", F_TransformAddRotationAxis, 4},
    {"d3d_transform_stack_clear", F_TransformStackClear, 0},
    {"d3d_transform_stack_empty", F_TransformStackEmpty, 0},
    {"d3d_transform_stack_push", F_TransformStackPush, 0},
    {"d3d_transform_stack_pop", F_TransformStackPop, 0},
    {"d3d_transform_stack_top", F_TransformStackTop, 0},
    {"d3d_transform_stack_discard", F_TransformStackDiscard, 0},
    {"d3d_transform_vertex", F_TransformVertex, 3},
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"frustum_build", F_FrustumBuild, 0},
    {"frustum_test_sphere", F_FrustumTestSphere, 4},
    {"d3d_light_define_ambient", F_LightDefineAmbient, 1},
    {"d3d_light_define_direction", F_LightDefineDirection, 5},
    {"d3d_light_define_point", F_LightDefinePoint, 6},
    {"d3d_light_enable", F_LightEnable, 2},
    {"d3d_model_create", F_ModelCreate, 0},
    {"d3d_model_destroy", F_ModelDestroy, 1},
    {"d3d_model_clear", F_ModelClear, 1},
    {"d3d_model_load", F_ModelLoad, 2},
    {"d3d_model_save", F_ModelSave, 2},
    {"d3d_model_draw", F_ModelDraw, 5},
    {"d3d_model_primitive_begin", F_ModelPrimitiveBegin, 2},
    {"d3d_model_primitive_end", F_ModelPrimitiveEnd, 1},
    {"d3d_model_vertex", F_ModelVertex, 4},
    {"d3d_model_vertex_color", F_ModelVertexColour, 6},
    {"d3d_model_vertex_colour", F_ModelVertexColour, 6},
    {"d3d_model_vertex_texture", F_ModelVertexTexture, 6},
    {"d3d_model_vertex_texture_color", F_ModelVertexTextureColour, 8},
    {"d3d_model_vertex_texture_colour", F_ModelVertexTextureColour, 8},
    {"d3d_model_vertex_normal", F_ModelVertexNormal, 7},
    {"d3d_model_vertex_normal_color", F_ModelVertexNormalColour, 9},
    {"d3d_model_vertex_normal_texture", F_ModelVertexNormalTexture, 9},
    {"d3d_model_vertex_normal_texture_color", F_ModelVertexNormalTextureColour, 11},
    {"d3d_model_vertex_normal_texture_colour", F_ModelVertexNormalTextureColour, 11},
    {"d3d_model_block", F_ModelBlock, 9},
    {"d3d_model_cylinder", F_ModelCylinder, 11},
    {"d3d_model_cone", F_ModelCone, 11},
    {"d3d_model_ellipsoid", F_ModelEllipsoid, 10},
    {"d3d_model_wall", F_ModelWall, 9},
    {"d3d_model_floor", F_ModelFloor, 9},
    {"Zarn_EnableAlphaBlend", F_DrawEnableAlphaBlend, 1},
    {"draw_enable_alphablend", F_DrawEnableAlphaBlend, 1},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
};
const int D3DFunctionTableCount = sizeof D3DFunctionTable / sizeof D3DFunctionTable[0];
// Stops the build when a row is added or dropped by accident. A deliberate change to the table
// must update this number as well.
static_assert(sizeof D3DFunctionTable / sizeof D3DFunctionTable[0] == 93, "the group has 93 members");

// Registers the whole table in one step, so a new built-in needs only a row above and no call of
// its own.
void InitD3DFunctions() { Function_AddRows(D3DFunctionTable); }
