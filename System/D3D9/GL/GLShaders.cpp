// The GLSL shader back-end: stages compile separately (as Direct3D's shaders do),
// their uniforms become constants on Direct3D-style register files, and a
// vertex and a pixel stage link into a program the first time they draw
// together. Register values reach the program's uniforms only when a register
// file changed since the program last saw it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"
#include "System/D3D9/GL/GLInternal.h"

namespace {

// Seven bytes with no terminator, so these are compared with memcmp over sizeof rather than
// strcmp, and byte 7 of the header stays free for the stage. One magic marks code that carries
// plain GLSL text, the other code that carries translated GLSL behind a table of constants.
const char kCodeMagic[7] = {'V', 'N', 'G', 'L', 'S', 'L', '1'};
const char kHlslMagic[7] = {'V', 'N', 'H', 'L', 'S', 'L', '1'};
constexpr size_t kCodeHeader = 8;  // magic, then the stage byte

// Register sets as the device stores them.
enum : uint8_t { kSetFloat = 0, kSetInt = 1, kSetBool = 2, kSetSampler = 3 };

// How one GLSL uniform type looks as a Direct3D constant. The registers value is for a single
// array element; GLStage::Build multiplies it by the array size.
struct TypeInfo {
    uint8_t set;
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
    uint32_t rows, columns, registers;  // registers per element
};

// False leaves out unwritten, and GLStage::Build turns it into a refusal of the whole stage.
// Constants of translated HLSL don't pass through here; they bring their own glType, which is why
// the upload code knows matrix shapes and unsigned types that this switch lacks.
bool TypeOf(GLenum t, TypeInfo* out) {
    switch (t) {
        case GL_FLOAT: *out = {kSetFloat, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1}; return true;
        case GL_FLOAT_VEC2: *out = {kSetFloat, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2, 1}; return true;
        case GL_FLOAT_VEC3: *out = {kSetFloat, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 1}; return true;
        case GL_FLOAT_VEC4: *out = {kSetFloat, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 1}; return true;
        // GLSL matrices are column-major: one register per column.
        case GL_FLOAT_MAT2: *out = {kSetFloat, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 2, 2, 2}; return true;
        case GL_FLOAT_MAT3: *out = {kSetFloat, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 3, 3}; return true;
        case GL_FLOAT_MAT4: *out = {kSetFloat, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 4}; return true;
        case GL_INT: *out = {kSetInt, D3DXPC_SCALAR, D3DXPT_INT, 1, 1, 1}; return true;
        case GL_INT_VEC2: *out = {kSetInt, D3DXPC_VECTOR, D3DXPT_INT, 1, 2, 1}; return true;
        case GL_INT_VEC3: *out = {kSetInt, D3DXPC_VECTOR, D3DXPT_INT, 1, 3, 1}; return true;
        case GL_INT_VEC4: *out = {kSetInt, D3DXPC_VECTOR, D3DXPT_INT, 1, 4, 1}; return true;
        // Boolean registers hold one value each.
        case GL_BOOL: *out = {kSetBool, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 1}; return true;
        // One register per component, unlike float and int vectors, which fit in one. A bvec3
        // array of two elements therefore takes 3 * 2 = 6 boolean registers.
        case GL_BOOL_VEC2: *out = {kSetBool, D3DXPC_VECTOR, D3DXPT_BOOL, 1, 2, 2}; return true;
        case GL_BOOL_VEC3: *out = {kSetBool, D3DXPC_VECTOR, D3DXPT_BOOL, 1, 3, 3}; return true;
        case GL_BOOL_VEC4: *out = {kSetBool, D3DXPC_VECTOR, D3DXPT_BOOL, 1, 4, 4}; return true;
        case GL_SAMPLER_2D: case GL_SAMPLER_2D_SHADOW:
            *out = {kSetSampler, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 1};
            return true;
        case GL_SAMPLER_3D: *out = {kSetSampler, D3DXPC_OBJECT, D3DXPT_SAMPLER3D, 1, 1, 1}; return true;
        case GL_SAMPLER_CUBE: *out = {kSetSampler, D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1, 1}; return true;
    }
    return false;
}

D3DXREGISTER_SET RegisterSet(uint8_t set) {
    switch (set) {
        case kSetFloat: return D3DXRS_FLOAT4;
        case kSetInt: return D3DXRS_INT4;
        case kSetBool: return D3DXRS_BOOL;
        default: return D3DXRS_SAMPLER;
    }
}

// The inverse of RegisterSet. The small number it gives is used as an index, into the next and
// limit arrays of GLStage::Build and into the version counters that UploadShaderConstants
// compares.
uint8_t SetOf(D3DXREGISTER_SET s) {
    switch (s) {
        case D3DXRS_FLOAT4: return kSetFloat;
        case D3DXRS_INT4: return kSetInt;
        case D3DXRS_BOOL: return kSetBool;
        default: return kSetSampler;
    }
}

bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Where the uniform's (base) name first appears as a whole word: declaration order.
uint32_t DeclarationOrder(const std::string& text, const char* name) {
    // Cut at the first dot or bracket, since the text declares the variable and not its parts: for
    // "lights[0].pos" the search is for "lights". Members of one struct therefore get the same
    // position.
    size_t n = strcspn(name, ".[");
    std::string base(name, n);
    for (size_t at = text.find(base); at != std::string::npos; at = text.find(base, at + 1)) {
        // A hit inside a longer word is passed over: looking for "fade" must not stop at
        // "fadeSpeed" or "u_fade".
        bool before = at == 0 || !IsWordChar(text[at - 1]);
        bool after = at + n >= text.size() || !IsWordChar(text[at + n]);
        if (before && after) return uint32_t(at);
    }
    // The largest value, so a uniform whose name isn't found sorts behind the ones that are.
    return 0xFFFFFFFFu;
}

// The copy belongs to the caller, who gives it back with MemMgr_Free. It includes the terminator.
char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* p = static_cast<char*>(MemMgr_AllocRaw(n + 1));
    memcpy(p, text, n + 1);
    return p;
}

// The table gets its own copy of the constants, because the caller's array may go away first:
// CompileShader passes one held by a local stage. An empty list still allocates room for one
// entry.
ID3DXConstantTable* NewTable(D3D9ShaderStage stage, const GLConstant* constants, uint32_t count) {
    GLConstantTable* t = new GLConstantTable(stage);
    t->count_ = count;
    t->constants_ = static_cast<GLConstant*>(MemMgr_AllocRaw(sizeof(GLConstant) * (count ? count : 1)));
    if (count) memcpy(t->constants_, constants, sizeof(GLConstant) * count);
    // The copied Name pointers still point into the source array, so each is turned to the name
    // stored in the table's own entry.
    for (uint32_t i = 0; i < count; ++i) t->constants_[i].desc.Name = t->constants_[i].name;
    return t;
}

// Ties a vertex input's name to a fixed attribute slot. Names may share a slot: in_Colour and
// in_Colour0 are both slot 2, so a shader can use either spelling.
struct AttributeName {
    GLuint slot;
    const char* name;
};
const AttributeName kAttributes[] = {
    {0, "in_Position"},       {1, "in_Normal"},         {2, "in_Colour"},         {2, "in_Colour0"},
    {3, "in_Colour1"},        {4, "in_TextureCoord"},   {4, "in_TextureCoord0"},  {5, "in_TextureCoord1"},
    {6, "in_TextureCoord2"},  {7, "in_TextureCoord3"},  {8, "in_BlendWeight"},    {9, "in_BlendIndices"},
    {10, "in_Tangent"},       {11, "in_Binormal"},      {12, "in_TessFactor"},    {13, "in_PositionT"},
    {14, "in_Fog"},           {15, "in_Depth"},         {15, "in_Sample"},        {15, "in_PSize"},
};

// A GL matrix type's columns and rows.
bool GL_MatrixShape(GLenum type, int* columns, int* rows) {
    // GL names matrix types columns first, so GL_FLOAT_MAT2x3 is 2 columns of 3 rows. For a type
    // outside this list the function returns false and leaves both outputs alone.
    static const struct {
        GLenum type;
        int columns, rows;
    } shapes[] = {{GL_FLOAT_MAT2, 2, 2},   {GL_FLOAT_MAT3, 3, 3},   {GL_FLOAT_MAT4, 4, 4},
                  {GL_FLOAT_MAT2x3, 2, 3}, {GL_FLOAT_MAT2x4, 2, 4}, {GL_FLOAT_MAT3x2, 3, 2},
                  {GL_FLOAT_MAT3x4, 3, 4}, {GL_FLOAT_MAT4x2, 4, 2}, {GL_FLOAT_MAT4x3, 4, 3}};
    for (const auto& s : shapes)
        if (s.type == type) {
            *columns = s.columns;
            *rows = s.rows;
            return true;
        }
    return false;
}

// Sets n matrices on the program in use. With transpose the values are read row by row, otherwise
// column by column. A type that isn't listed sets nothing.
void GL_UniformMatrix(GLenum type, GLint location, GLsizei n, GLboolean transpose, const float* v) {
    switch (type) {
        case GL_FLOAT_MAT2: glUniformMatrix2fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT3: glUniformMatrix3fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT4: glUniformMatrix4fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT2x3: glUniformMatrix2x3fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT2x4: glUniformMatrix2x4fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT3x2: glUniformMatrix3x2fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT3x4: glUniformMatrix3x4fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT4x2: glUniformMatrix4x2fv(location, n, transpose, v); break;
        case GL_FLOAT_MAT4x3: glUniformMatrix4x3fv(location, n, transpose, v); break;
    }
}

// Must run before glLinkProgram, because a bound location takes effect at the next link. Binding a
// name the shader doesn't have is no error in GL, so the whole list is bound every time.
void BindAttributes(GLuint program) {
    for (const AttributeName& a : kAttributes) glBindAttribLocation(program, a.slot, a.name);
}

// On failure the caller gets a log it must free with MemMgr_Free, if it passed a place for it. On
// success messages is left untouched. The buffer starts zeroed, so an empty driver log is
// recognised and replaced with a fixed text.
bool LinkLog(GLuint program, char** messages) {
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return true;
    char log[4096] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    if (messages) *messages = CopyText(log[0] ? log : "link failed");
    return false;
}

}  // namespace

// ---- Stages -------------------------------------------------------------------

GLStage::~GLStage() { Free(); }

// Leaves the stage empty and can run again, as it does when the destructor follows an explicit
// Free. A GL context must be current while shader_ is set. Deleting a shader that is still
// attached to a program is put off by GL until it is detached, so linked programs keep working.
void GLStage::Free() {
    if (shader_) glDeleteShader(shader_);
    shader_ = 0;
    MemMgr_Free(constants_);
    constants_ = nullptr;
    constantCount_ = 0;
}

// Compiles GLSL text and finds its constants: the text is wrapped and compiled, linked alone to
// ask GL for its active uniforms, and these are sorted and given registers. The stage must be
// empty on entry, since constants are appended at constantCount_. On false the stage is freed
// again and messages holds a text for the caller to free; messages itself must not be null.
bool GLStage::Build(D3D9ShaderStage stage, const char* source, size_t length, char** messages) {
    stage_ = stage;
    *messages = nullptr;
    const char* end = source + length;
    const char* p = source;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    // Text without a #version line of its own is compiled as version 330 from its first line on.
    std::string header = "#version 330\n", body(source, length);
    int firstLine = 1;
    // The text's own #version line is moved into the header, because GLSL wants it ahead of
    // everything else and the lines added below would otherwise come first.
    if (end - p >= 8 && strncmp(p, "#version", 8) == 0) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* rest = nl ? nl + 1 : end;
        header.assign(source, size_t(rest - source));
        // A #version line that ends the text has no newline, and the next piece of code would run
        // on into it.
        if (!nl) header += '\n';
        body.assign(rest, size_t(end - rest));
        firstLine = int(std::count(source, rest, '\n')) + 1;
    }
    // The vertex stage gets the same clip-space adjustments as the fixed
    // function: y flipped for top-down targets, Direct3D's pixel centres, depth 0..1.
    std::string code = header;
    // The shader's main is renamed, which leaves the name main to the epilogue appended below. The
    // define stands before the #line directive, so it doesn't shift the line numbers in compile
    // messages.
    if (stage == D3D9_STAGE_VERTEX) code += "#define main vn_user_main\n";
    code += "#line " + std::to_string(firstLine) + "\n" + body;
    if (stage == D3D9_STAGE_VERTEX) code += GL_VertexEpilogue(nullptr);

    // A plain search of the text. SetVertexShader passes the answer on to the device's front
    // state.
    readsVertexId_ = body.find("gl_VertexID") != std::string::npos;
    if (!CompileGL(code.c_str(), code.size(), messages)) return false;

    // The stage's uniforms, from a program of this stage alone.
    // Separable, so the stage keeps outputs no partner reads yet and with them
    // the uniforms that feed them.
    GLuint program = glCreateProgram();
    // Has to be set before the link it is meant to influence.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(program, shader_);
    if (stage == D3D9_STAGE_VERTEX) BindAttributes(program);
    glLinkProgram(program);
    if (!LinkLog(program, messages)) {
        // Only the uniforms were wanted from this program, so it is deleted on both ways out; the
        // compiled shader itself stays for LinkShaderProgram unless the build fails.
        glDeleteProgram(program);
        Free();
        return false;
    }
    GLint active = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
    // Room for every active uniform, although some are skipped below; constantCount_ counts those
    // kept.
    constants_ = static_cast<GLConstant*>(MemMgr_Alloc(sizeof(GLConstant) * size_t(active > 0 ? active : 1)));
    const char* failure = nullptr;
    for (GLint i = 0; i < active && !failure; ++i) {
        char name[256];
        GLsizei len = 0;
        GLint size = 0, block = -1;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), sizeof name, &len, &size, &type, name);
        GLuint index = GLuint(i);
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
        // Members of uniform blocks are not set through glUniform calls, gl_ names are built in,
        // and vn_PixelFix is filled by ApplyShaderProgram from the viewport. None of them gets a
        // register.
        if (block != -1 || strncmp(name, "gl_", 3) == 0 || strcmp(name, "vn_PixelFix") == 0) continue;
        // GL reports an array as "bones[0]" with its length in size. The suffix goes so that
        // callers can ask for "bones"; glGetUniformLocation takes the bare name for the first
        // element too.
        if (len >= 3 && strcmp(name + len - 3, "[0]") == 0) name[len - 3] = 0;
        TypeInfo info;
        if (!TypeOf(type, &info)) {
            failure = "unsupported constant type";
            break;
        }
        // Using >= keeps a place for the terminator, which the strcpy calls below write without
        // checking.
        if (strlen(name) >= sizeof constants_[0].name) {
            failure = "constant name too long";
            break;
        }
        GLConstant& c = constants_[constantCount_++];
        // Zeroing also leaves d3dMatrix false, which sends a GLSL matrix through WriteRegisters
        // and uploads it without a transpose.
        memset(&c, 0, sizeof c);
        strcpy(c.name, name);
        strcpy(c.glName, name);
        c.glType = type;
        c.order = DeclarationOrder(body, name);
        c.desc.RegisterSet = RegisterSet(info.set);
        // A mat4 array of two elements takes 4 * 2 = 8 registers, and its Bytes below come to 4 *
        // 4 * 4 * 2 = 128. A sampler counts 4 bytes per element.
        c.desc.RegisterCount = info.registers * uint32_t(size);
        c.desc.Class = info.cls;
        c.desc.Type = info.type;
        c.desc.Rows = info.rows;
        c.desc.Columns = info.columns;
        c.desc.Elements = uint32_t(size);
        c.desc.Bytes = info.set == kSetSampler ? 4 * uint32_t(size) : info.rows * info.columns * 4 * uint32_t(size);
    }
    glDeleteProgram(program);
    // Registers are handed out in declaration order, per set.
    std::stable_sort(constants_, constants_ + constantCount_, [](const GLConstant& a, const GLConstant& b) {
        // Members of one struct share their order, so the name decides between them. That makes
        // the register numbers independent of the order in which the driver lists the uniforms.
        return a.order != b.order ? a.order < b.order : strcmp(a.name, b.name) < 0;
    });
    // One counter per register set, indexed by the kSet values. Declaring a vec4, a mat4, a
    // sampler and a float in that order gives float registers 0, 1 to 4 and 5, while the sampler
    // gets sampler register 0.
    uint32_t next[4] = {};
    const uint32_t limit[4] = {stage == D3D9_STAGE_VERTEX ? D3D9_VS_FLOAT_REGISTERS : D3D9_PS_FLOAT_REGISTERS,
                               D3D9_INT_REGISTERS, D3D9_BOOL_REGISTERS, D3D9_MAX_SAMPLERS};
    for (uint32_t i = 0; i < constantCount_ && !failure; ++i) {
        GLConstant& c = constants_[i];
        uint8_t set = SetOf(c.desc.RegisterSet);
        c.desc.RegisterIndex = next[set];
        next[set] += c.desc.RegisterCount;
        // Filling a set to its last register is allowed; one more fails the build.
        if (next[set] > limit[set]) failure = "too many constants";
    }
    // Done after the sort, which moves whole entries: a pointer set earlier would then show the
    // name of whichever constant had taken the old place.
    for (uint32_t i = 0; i < constantCount_; ++i) constants_[i].desc.Name = constants_[i].name;
    if (failure) {
        *messages = CopyText(failure);
        Free();
        return false;
    }
    return true;
}

// Reads stage_, so the caller sets that first. The length is handed to GL, so the text needs no
// terminator; the text inside a code blob has none. On failure the log goes to messages and the
// stage is freed.
bool GLStage::CompileGL(const char* code, size_t length, char** messages) {
    shader_ = glCreateShader(stage_ == D3D9_STAGE_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const GLint n = GLint(length);
    glShaderSource(shader_, 1, &code, &n);
    glCompileShader(shader_);
    GLint ok = 0;
    glGetShaderiv(shader_, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    char log[4096] = {};
    glGetShaderInfoLog(shader_, sizeof log, nullptr, log);
    *messages = CopyText(log[0] ? log : "compile failed");
    Free();
    return false;
}

// Takes constants whose registers are already assigned, so there is no trial link and no uniform
// query as in Build. The array is copied and stays the caller's. The GLSL is compiled as it
// stands, with no epilogue added here.
bool GLStage::BuildTranslated(D3D9ShaderStage stage, const char* glsl, size_t length, const GLConstant* constants,
                              uint32_t count, char** messages) {
    stage_ = stage;
    *messages = nullptr;
    readsVertexId_ = false;
    if (!CompileGL(glsl, length, messages)) return false;
    constants_ = static_cast<GLConstant*>(MemMgr_Alloc(sizeof(GLConstant) * (count ? count : 1)));
    if (count) memcpy(constants_, constants, sizeof(GLConstant) * count);
    constantCount_ = count;
    // The incoming Name pointers come from another copy of the constants and mean nothing here.
    for (uint32_t i = 0; i < count; ++i) constants_[i].desc.Name = constants_[i].name;
    return true;
}

// ---- Constant tables ---------------------------------------------------------

GLConstantTable::~GLConstantTable() { MemMgr_Free(constants_); }

HRESULT GLConstantTable::GetDesc(D3DXCONSTANTTABLE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = "Vimble GLSL";
    // A fixed 3.0 for either language, in line with the profile names of GetShaderProfile.
    desc->Version = stage_ == D3D9_STAGE_VERTEX ? D3DVS_VERSION(3, 0) : D3DPS_VERSION(3, 0);
    desc->Constants = count_;
    return D3D_OK;
}

// A handle is the constant's index plus one, which keeps 0 free to mean none: index 0 gives handle
// 1. Constants have no children here, so any parent gives 0.
D3DXHANDLE GLConstantTable::GetConstant(D3DXHANDLE parent, uint32_t index) {
    return parent == 0 && index < count_ ? D3DXHANDLE(index) + 1 : 0;
}

// Compares the full name, so a GLSL struct member is found as GL reports it, such as "light.pos".
D3DXHANDLE GLConstantTable::GetConstantByName(D3DXHANDLE parent, const char* name) {
    if (parent != 0 || !name) return 0;
    for (uint32_t i = 0; i < count_; ++i)
        if (strcmp(constants_[i].name, name) == 0) return D3DXHANDLE(i) + 1;
    return 0;
}

// The copied description still holds a Name that points into this table, so it is good for as long
// as the table lives.
HRESULT GLConstantTable::GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, uint32_t* count) {
    const GLConstant* c = Find(constant);
    if (!c || !desc) return D3DERR_INVALIDCALL;
    *desc = c->desc;
    if (count) *count = 1;
    return D3D_OK;
}

// For a sampler this is also its texture unit, since LinkShaderProgram sets the units from the
// register numbers. Anything else gives 0xFFFFFFFF.
uint32_t GLConstantTable::GetSamplerIndex(D3DXHANDLE constant) {
    const GLConstant* c = Find(constant);
    return c && c->desc.RegisterSet == D3DXRS_SAMPLER ? c->desc.RegisterIndex : 0xFFFFFFFFu;
}

namespace {

// perRegister values into each of the first registers (at most the file's
// size), zero where they run out; the registers filled.
template <typename Out, size_t N, typename T>
uint32_t PackRegisters(Out (&out)[N][4], const T* v, uint32_t count, uint32_t perRegister, uint32_t registers) {
    registers = std::min(registers, uint32_t(N));
    for (uint32_t r = 0; r < registers; ++r)
        for (uint32_t k = 0; k < 4; ++k) {
            // Five values at three per register fill two registers: (v0, v1, v2, 0) and (v3, v4,
            // 0, 0). All four slots are written, so the caller's array can start uninitialised.
            uint32_t at = r * perRegister + k;
            out[r][k] = k < perRegister && at < count ? Out(v[at]) : Out(0);
        }
    return registers;
}

// Writes values into a constant's registers: each element of a scalar or vector
// constant takes a register of its own; matrices fill whole registers. The
// registers go to the device in one call: each call is a hand-over to the
// render thread, and a light array is eight registers.
template <typename T>
HRESULT WriteRegisters(IDirect3DDevice9* device, D3D9ShaderStage stage, const D3DXCONSTANT_DESC& d, const T* v,
                       uint32_t count) {
    // A null array is accepted with a count of zero, which then writes no values.
    if (!device || (!v && count)) return D3DERR_INVALIDCALL;
    uint8_t set = SetOf(d.RegisterSet);
    // Samplers can't be set from values; their units are fixed when the program links.
    if (set == kSetSampler) return D3DERR_INVALIDCALL;
    if (set == kSetBool) {
        int32_t b[D3D9_BOOL_REGISTERS] = {};
        uint32_t n = std::min(count, d.RegisterCount);
        // Values of any type become 0 or 1, so 2.5 is stored as 1.
        for (uint32_t i = 0; i < n; ++i) b[i] = v[i] != T(0);
        return stage == D3D9_STAGE_VERTEX ? device->SetVertexShaderConstantB(d.RegisterIndex, b, n)
                                          : device->SetPixelShaderConstantB(d.RegisterIndex, b, n);
    }
    // A matrix takes four values per register even when its type is narrower: a GLSL mat3 expects
    // twelve values, the fourth of each row being padding the upload drops. A vector takes as many
    // as it has components.
    uint32_t perRegister = d.Class == D3DXPC_MATRIX_COLUMNS || d.Class == D3DXPC_MATRIX_ROWS ? 4 : d.Columns;
    if (perRegister == 0 || perRegister > 4) return D3DERR_INVALIDCALL;
    // Rounded up, so a started register is written and filled out with zeros. Seven values for a
    // vec3 array of four elements write three registers, the last one holding v6 and zeros; the
    // fourth keeps its old contents.
    uint32_t registers = std::min(d.RegisterCount, (count + perRegister - 1) / perRegister);
    if (registers == 0) return D3D_OK;
    if (set == kSetFloat) {
        float f[D3D9_VS_FLOAT_REGISTERS][4];
        registers = PackRegisters(f, v, count, perRegister, registers);
        return stage == D3D9_STAGE_VERTEX ? device->SetVertexShaderConstantF(d.RegisterIndex, f[0], registers)
                                          : device->SetPixelShaderConstantF(d.RegisterIndex, f[0], registers);
    }
    int32_t n[D3D9_INT_REGISTERS][4];
    // Float values are converted to int here, which drops the fraction.
    registers = PackRegisters(n, v, count, perRegister, registers);
    return stage == D3D9_STAGE_VERTEX ? device->SetVertexShaderConstantI(d.RegisterIndex, n[0], registers)
                                      : device->SetPixelShaderConstantI(d.RegisterIndex, n[0], registers);
}

// An HLSL matrix constant takes its values row by row through each matrix
// (Rows x Columns of them, zero where they run out) and its registers hold the
// matrix as Direct3D 9 packs it: a column each when column-major, else a row each.
HRESULT WriteD3DMatrices(IDirect3DDevice9* device, D3D9ShaderStage stage, const D3DXCONSTANT_DESC& d, const float* v,
                         uint32_t count) {
    if (!device || (!v && count) || d.RegisterSet != D3DXRS_FLOAT4) return D3DERR_INVALIDCALL;
    // The number of input values per matrix, which differs from the space it takes in registers
    // when the matrix is narrower than four.
    const uint32_t rows = d.Rows, columns = d.Columns, per = rows * columns;
    const bool byColumn = d.Class == D3DXPC_MATRIX_COLUMNS;
    // A column-major matrix of 4 rows and 3 columns takes 3 registers of four values; the same
    // matrix row-major takes 4 registers of three values.
    const uint32_t registersPer = byColumn ? columns : rows;
    // Rounded up, so a matrix that is only partly supplied still counts: 20 values for 4x4
    // matrices make two elements, the second with 12 zeros.
    const uint32_t elements = std::min(d.Elements, (count + per - 1) / per);
    if (elements == 0) return D3D_OK;
    // The constant may own fewer registers than its whole matrices need. Matrices are still laid
    // out in full below, but just these n registers are sent, so the neighbouring constant isn't
    // overwritten.
    uint32_t n = std::min({elements * registersPer, d.RegisterCount, D3D9_VS_FLOAT_REGISTERS});
    float registers[D3D9_VS_FLOAT_REGISTERS][4];
    if (rows == 4 && columns == 4 && count >= elements * 16 && elements * 4 <= D3D9_VS_FLOAT_REGISTERS) {
        // Whole 4x4 matrices, the engine's own on every shader applied: every
        // register is written, a matrix at a time, without the checks below.
        for (uint32_t e = 0; e < elements; ++e) {
            const float* m = v + e * 16;
            float(*out)[4] = registers + e * 4;
            // Column-major packing turns the matrix: the last input row, m[12] to m[15], ends up
            // in the fourth slot of the four registers.
            if (byColumn) {
                for (uint32_t i = 0; i < 4; ++i)
                    for (uint32_t j = 0; j < 4; ++j) out[j][i] = m[i * 4 + j];
            } else {
                memcpy(out, m, sizeof(float) * 16);
            }
        }
    } else {
        // Only the registers written are cleared: a whole file is 4 KB a call.
        memset(registers, 0, sizeof registers[0] * std::min(elements * registersPer, D3D9_VS_FLOAT_REGISTERS));
        for (uint32_t e = 0; e < elements; ++e)
            for (uint32_t i = 0; i < rows; ++i)
                for (uint32_t j = 0; j < columns; ++j) {
                    // For column-major matrices of 4 rows and 3 columns, element 1, row 2, column
                    // 1 reads value 12 + 2 * 3 + 1 = 19 and writes register 1 * 3 + 1 = 4, slot 2.
                    uint32_t at = e * per + i * columns + j;
                    float value = at < count ? v[at] : 0.0f;
                    uint32_t r = e * registersPer + (byColumn ? j : i);
                    if (r < D3D9_VS_FLOAT_REGISTERS) registers[r][byColumn ? i : j] = value;
                }
    }
    return stage == D3D9_STAGE_VERTEX ? device->SetVertexShaderConstantF(d.RegisterIndex, registers[0], n)
                                      : device->SetPixelShaderConstantF(d.RegisterIndex, registers[0], n);
}

template <typename T>
HRESULT WriteConstant(IDirect3DDevice9* device, D3D9ShaderStage stage, const GLConstant& c, const T* v,
                      uint32_t count) {
    // Int and bool arrays come through here. An HLSL matrix is packed by WriteD3DMatrices, which
    // takes floats, so the values are converted into a temporary array first; other constants are
    // converted while being packed.
    if (!c.d3dMatrix) return WriteRegisters(device, stage, c.desc, v, count);
    std::vector<float> f(v, v + (v ? count : 0));
    return WriteD3DMatrices(device, stage, c.desc, f.data(), count);
}

}  // namespace

HRESULT GLConstantTable::SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const float* v,
                                       uint32_t count) {
    const GLConstant* c = Find(constant);
    // Floats need no conversion, so the caller's array is used directly instead of the copy
    // WriteConstant makes.
    if (c && c->d3dMatrix) return WriteD3DMatrices(device, stage_, c->desc, v, count);
    return c ? WriteRegisters(device, stage_, c->desc, v, count) : D3DERR_INVALIDCALL;
}

HRESULT GLConstantTable::SetIntArray(IDirect3DDevice9* device, D3DXHANDLE constant, const int32_t* v,
                                     uint32_t count) {
    const GLConstant* c = Find(constant);
    return c ? WriteConstant(device, stage_, *c, v, count) : D3DERR_INVALIDCALL;
}

HRESULT GLConstantTable::SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE constant, const int32_t* v,
                                      uint32_t count) {
    const GLConstant* c = Find(constant);
    return c ? WriteConstant(device, stage_, *c, v, count) : D3DERR_INVALIDCALL;
}

// A GLSL matrix goes in row by row, one register per row, as the renderer
// uploads its own; an HLSL one as Direct3D 9 packs it.
HRESULT GLConstantTable::SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DMATRIX* m,
                                        uint32_t count) {
    const GLConstant* c = Find(constant);
    if (!c || (!m && count) || c->desc.RegisterSet != D3DXRS_FLOAT4) return D3DERR_INVALIDCALL;
    if (c->d3dMatrix) {
        // A D3DMATRIX is already 4x4 floats row by row.
        if (c->desc.Rows == 4 && c->desc.Columns == 4)
            return WriteD3DMatrices(device, stage_, c->desc, &m[0].m[0][0], std::min(count, c->desc.Elements) * 16);
        // WriteD3DMatrices expects its input without gaps, so just the top left Rows x Columns of
        // each D3DMATRIX is gathered. For a 3x3 constant the nine values are the first three of
        // each of the first three rows.
        const uint32_t rows = std::min(c->desc.Rows, 4u), columns = std::min(c->desc.Columns, 4u);
        const uint32_t n = std::min(count, c->desc.Elements);
        float values[D3D9_VS_FLOAT_REGISTERS * 4];
        uint32_t k = 0;
        // Stops ahead of a matrix that wouldn't fit as a whole, so values is not overrun and k
        // counts complete matrices.
        for (uint32_t e = 0; e < n && k + rows * columns <= sizeof values / sizeof values[0]; ++e)
            for (uint32_t i = 0; i < rows; ++i)
                for (uint32_t j = 0; j < columns; ++j) values[k++] = m[e].m[i][j];
        return WriteD3DMatrices(device, stage_, c->desc, values, k);
    }
    // A changed copy, leaving the table's own description alone. The matrix class makes
    // WriteRegisters take four values per register whatever the constant's type, so a vec3 or vec4
    // array gets one matrix row per element too. RegisterCount still limits how many rows go in.
    D3DXCONSTANT_DESC d = c->desc;
    d.Class = D3DXPC_MATRIX_ROWS;
    return WriteRegisters(device, stage_, d, &m[0].m[0][0], count * 16);
}

// ---- Shader objects --------------------------------------------------------------

GLVertexShader::~GLVertexShader() {
    // The order matters: the context must be current before GL objects are deleted, ForgetShader
    // then drops the programs linked with this shader, and the core is released last because all
    // the steps before it go through it. The device may already be gone, hence the test.
    core_->MakeCurrent();
    stage_.Free();
    if (core_->device) core_->device->ForgetShader(serial_);
    core_->Release();
}

GLPixelShader::~GLPixelShader() {
    core_->MakeCurrent();
    stage_.Free();
    if (core_->device) core_->device->ForgetShader(serial_);
    core_->Release();
}

// The Shader Model 3 profiles: HLSL texts are compiled as such; GLSL ones as the GL's own.
const char* GLDevice::GetShaderProfile(D3D9ShaderStage stage) {
    return stage == D3D9_STAGE_VERTEX ? "vs_3_0" : "ps_3_0";
}

// GLSL is compiled here to find errors and constants, and the code blob then carries the source
// text, which is compiled again when the shader is created. HLSL is translated, and its blob
// carries the resulting GLSL with its constants. Any of the three outputs may be null when the
// caller doesn't want it.
HRESULT GLDevice::CompileShader(D3D9ShaderStage stage, const char* source, size_t length, const char* entry,
                                const char* profile, ID3DXBuffer** code, ID3DXBuffer** messages,
                                ID3DXConstantTable** constants) {
    // Away from the worker the whole call is repeated there. Capturing by reference works because
    // Call hands back the result, so the arguments outlive it.
    if (GLWorker::Away())
        return GLWorker::Call(
            [&] { return CompileShader(stage, source, length, entry, profile, code, messages, constants); });
    // Cleared before any check, so a failing call doesn't leave old pointers in the outputs.
    if (code) *code = nullptr;
    if (messages) *messages = nullptr;
    if (constants) *constants = nullptr;
    if (!source || (stage != D3D9_STAGE_VERTEX && stage != D3D9_STAGE_PIXEL)) return D3DERR_INVALIDCALL;
    // A null entry passes as main. The rule holds for HLSL as well as GLSL, since it is tested
    // before the two part ways.
    if (entry && strcmp(entry, "main") != 0) {
        if (messages) {
            const char* text = "entry point must be main";
            *messages = GLBlob::Create(text, strlen(text));
        }
        return E_FAIL;
    }
    std::string refused;
    if (!GL_ShaderTextFits(source, length, &refused)) {
        if (messages) *messages = GLBlob::Create(refused.c_str(), refused.size());
        return E_FAIL;
    }
    if (!GL_IsGlslText(source, length)) {
        // HLSL: translated here; the device shader is made from the GLSL and the
        // constants the code carries.
        GLTranslated t;
        std::string why;
        if (!GL_TranslateHlsl(stage, source, length, entry, &t, &why)) {
            if (messages) *messages = GLBlob::Create(why.c_str(), why.size());
            return E_FAIL;
        }
        uint32_t count = uint32_t(t.constants.size());
        if (code) {
            // Layout of an HLSL stage's code: the 8 byte header, a 4 byte count, count GLConstant
            // records, then the GLSL up to the end of the blob. BuildFromCode reads exactly this,
            // so the two must change together, and a change to GLConstant changes the format. The
            // records' Name pointers are meaningless in the blob and are set anew by
            // BuildTranslated.
            size_t table = sizeof count + sizeof(GLConstant) * count;
            GLBlob* b = GLBlob::Create(nullptr, kCodeHeader + table + t.glsl.size());
            uint8_t* bytes = static_cast<uint8_t*>(b->GetBufferPointer());
            memcpy(bytes, kHlslMagic, sizeof kHlslMagic);
            bytes[7] = uint8_t(stage);
            memcpy(bytes + kCodeHeader, &count, sizeof count);
            if (count) memcpy(bytes + kCodeHeader + sizeof count, t.constants.data(), sizeof(GLConstant) * count);
            memcpy(bytes + kCodeHeader + table, t.glsl.data(), t.glsl.size());
            *code = b;
        }
        if (constants) *constants = NewTable(stage, t.constants.data(), count);
        return D3D_OK;
    }
    MakeCurrent();
    // A temporary stage: its destructor deletes the compiled shader on return, so what leaves this
    // function is copied out of it.
    GLStage st;
    char* msg = nullptr;
    if (!st.Build(stage, source, length, &msg)) {
        // Each failing way out of Build sets a message, so msg is not null here.
        if (messages) *messages = GLBlob::Create(msg, strlen(msg));
        MemMgr_Free(msg);
        return E_FAIL;
    }
    if (code) {
        // The source follows the header unchanged and without a terminator; its length is the
        // blob's size less the header.
        GLBlob* b = GLBlob::Create(nullptr, kCodeHeader + length);
        uint8_t* bytes = static_cast<uint8_t*>(b->GetBufferPointer());
        memcpy(bytes, kCodeMagic, sizeof kCodeMagic);
        bytes[7] = uint8_t(stage);
        memcpy(bytes + kCodeHeader, source, length);
        *code = b;
    }
    if (constants) *constants = NewTable(stage, st.constants_, st.constantCount_);
    return D3D_OK;
}

namespace {

// Takes the magic as a reference to an array, so that sizeof gives 7 and not the size of a
// pointer. The size is tested before any byte is read, and code made for the other stage is turned
// down.
bool CodeOf(const void* code, size_t size, D3D9ShaderStage stage, const char (&magic)[7]) {
    const uint8_t* b = static_cast<const uint8_t*>(code);
    return b && size >= kCodeHeader && memcmp(b, magic, sizeof magic) == 0 && b[7] == uint8_t(stage);
}

// Builds a stage from compiled code: GLSL text, or an HLSL stage's GLSL with
// its constants.
bool BuildFromCode(GLStage* st, D3D9ShaderStage stage, const void* code, size_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(code);
    char* msg = nullptr;
    bool ok = false;
    if (CodeOf(code, size, stage, kCodeMagic)) {
        ok = st->Build(stage, reinterpret_cast<const char*>(b) + kCodeHeader, size - kCodeHeader, &msg);
    } else if (CodeOf(code, size, stage, kHlslMagic) && size >= kCodeHeader + sizeof(uint32_t)) {
        uint32_t count;
        // Copied out rather than read through a cast pointer, because nothing promises that the
        // bytes are aligned for it; the constants below are copied for the same reason.
        memcpy(&count, b + kCodeHeader, sizeof count);
        size_t table = sizeof count + sizeof(GLConstant) * size_t(count);
        // The header's size is known to be there, so the subtraction can't wrap. What is left
        // after the table is the length of the GLSL text.
        if (count <= 4096 && size - kCodeHeader >= table) {
            std::vector<GLConstant> constants(count);
            if (count) memcpy(constants.data(), b + kCodeHeader + sizeof count, sizeof(GLConstant) * count);
            ok = st->BuildTranslated(stage, reinterpret_cast<const char*>(b) + kCodeHeader + table,
                                     size - kCodeHeader - table, constants.data(), count, &msg);
        }
    }
    // The compile log is dropped here; callers of the create functions see just a failed call,
    // while CompileShader is the one that returns messages.
    MemMgr_Free(msg);
    return ok;
}

}  // namespace

HRESULT GLDevice::CreateVertexShader(const void* code, size_t size, IDirect3DVertexShader9** shader) {
    if (GLWorker::Away()) return GLWorker::Call([&] { return CreateVertexShader(code, size, shader); });
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    MakeCurrent();
    GLVertexShader* s = new GLVertexShader(core_, NextSerial());
    // On failure the new object is released, and its destructor does the clean-up, including
    // whatever the stage had built.
    if (!BuildFromCode(&s->stage_, D3D9_STAGE_VERTEX, code, size)) {
        s->Release();
        return D3DERR_INVALIDCALL;
    }
    *shader = s;
    return D3D_OK;
}

HRESULT GLDevice::CreatePixelShader(const void* code, size_t size, IDirect3DPixelShader9** shader) {
    if (GLWorker::Away()) return GLWorker::Call([&] { return CreatePixelShader(code, size, shader); });
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    MakeCurrent();
    GLPixelShader* s = new GLPixelShader(core_, NextSerial());
    if (!BuildFromCode(&s->stage_, D3D9_STAGE_PIXEL, code, size)) {
        s->Release();
        return D3DERR_INVALIDCALL;
    }
    *shader = s;
    return D3D_OK;
}

HRESULT GLDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    GLVertexShader* s = static_cast<GLVertexShader*>(shader);
    // The reference is taken at once on the calling thread, so the shader stays alive until the
    // job below has run, even if the caller releases it straight away.
    if (s) s->AddRef();
    // Kept outside the job: this side learns at once whether the shader reads gl_VertexID, while
    // vs_ changes when the job runs.
    front_.vertexIdShader = s && s->stage_.readsVertexId_;
    // Captures by value, since the job may run after this function has returned. The program is
    // marked for a new lookup if GL_Bind reports true.
    GLWorker::Run([this, s] {
        if (GL_Bind(vs_, s)) dirty_ |= kDirtyProgram;
    });
    return D3D_OK;
}

HRESULT GLDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
    GLPixelShader* s = static_cast<GLPixelShader*>(shader);
    // Same hand-over as in SetVertexShader: the reference is taken before the job is queued.
    if (s) s->AddRef();
    GLWorker::Run([this, s] {
        if (GL_Bind(ps_, s)) dirty_ |= kDirtyProgram;
    });
    return D3D_OK;
}

// Deletes every linked program that used the shader. Called by the shader destructors with the
// context already current.
void GLDevice::ForgetShader(uint32_t serial) {
    for (auto it = shaderPrograms_.begin(); it != shaderPrograms_.end();) {
        // A key holds the vertex shader's serial in its upper 32 bits and the pixel shader's in
        // the lower: serials 5 and 9 make 0x0000000500000009. Both halves are compared because
        // either kind of shader may be the one going away.
        if (uint32_t(it->first >> 32) == serial || uint32_t(it->first) == serial) {
            GLShaderProgram* p = it->second;
            // The device's shortcuts to this program are cleared before it is deleted.
            // ApplyShaderProgram would otherwise use a freed object, or skip glUseProgram if GL
            // gave the same program number out again.
            if (p == shaderProgram_) shaderProgram_ = nullptr;
            if (currentProgram_ == p->program) currentProgram_ = 0;
            glDeleteProgram(p->program);
            MemMgr_Free(p->constants);
            delete p;
            it = shaderPrograms_.erase(it);
        } else {
            ++it;
        }
    }
    // Makes the next ApplyShaderProgram look the program up again.
    dirty_ |= kDirtyProgram;
}

// Links the pair and records where each constant lives in the result. Null means the link failed;
// the log goes to stderr and nothing is kept.
GLShaderProgram* GLDevice::LinkShaderProgram(GLVertexShader* vs, GLPixelShader* ps) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vs->stage_.shader_);
    glAttachShader(program, ps->stage_.shader_);
    BindAttributes(program);
    glLinkProgram(program);
    char* msg = nullptr;
    if (!LinkLog(program, &msg)) {
        fprintf(stderr, "shader program failed to link: %s\n", msg);
        MemMgr_Free(msg);
        glDeleteProgram(program);
        return nullptr;
    }
    GLShaderProgram* p = new GLShaderProgram();
    p->program = program;
    // If the linked program doesn't use the uniform this is -1, which glUniform4f ignores.
    p->pixelFix = glGetUniformLocation(program, "vn_PixelFix");
    uint32_t total = vs->stage_.constantCount_ + ps->stage_.constantCount_;
    // Sized for all constants of both stages; constantCount ends up smaller when some of them are
    // samplers or have no location.
    p->constants = static_cast<GLProgramConstant*>(MemMgr_Alloc(sizeof(GLProgramConstant) * (total ? total : 1)));
    // The sampler units below are set with glUniform1iv, which acts on the program in use.
    // currentProgram_ is updated along with it so that ApplyShaderProgram knows what is bound.
    glUseProgram(program);
    currentProgram_ = program;
    const GLStage* stages[2] = {&vs->stage_, &ps->stage_};
    for (uint8_t s = 0; s < 2; ++s) {
        for (uint32_t i = 0; i < stages[s]->constantCount_; ++i) {
            const GLConstant& c = stages[s]->constants_[i];
            // Looked up by glName, the name in the GLSL text; name is the one callers of the
            // constant table use.
            GLint location = glGetUniformLocation(program, c.glName);
            // The linker may remove a uniform from the joined program that was active when the
            // stage was linked alone.
            if (location < 0) continue;
            if (c.desc.RegisterSet == D3DXRS_SAMPLER) {
                // A sampler's register is its texture unit, fixed at link time.
                GLint units[D3D9_MAX_SAMPLERS];
                for (uint32_t e = 0; e < c.desc.Elements && e < D3D9_MAX_SAMPLERS; ++e)
                    units[e] = GLint(c.desc.RegisterIndex + e);
                // A sampler array of three elements at register 2 reads units 2, 3 and 4. No entry
                // is kept for samplers, so UploadShaderConstants doesn't see them.
                glUniform1iv(location, GLsizei(std::min<uint32_t>(c.desc.Elements, D3D9_MAX_SAMPLERS)), units);
                continue;
            }
            GLProgramConstant& pc = p->constants[p->constantCount++];
            pc.location = location;
            pc.stage = s;
            pc.set = SetOf(c.desc.RegisterSet);
            pc.registerIndex = uint16_t(c.desc.RegisterIndex);
            pc.registerCount = uint16_t(c.desc.RegisterCount);
            pc.elements = uint16_t(c.desc.Elements);
            pc.glType = c.glType;
            // A column-major HLSL matrix is sent with GL's transpose flag, its registers taken as
            // rows of the GL matrix. For all other matrices a register is taken as a column.
            pc.transpose = c.d3dMatrix && c.desc.Class == D3DXPC_MATRIX_COLUMNS;
        }
    }
    return p;
}

// Copies registers into the uniforms of p, which must be the program in use.
void GLDevice::UploadShaderConstants(GLShaderProgram* p) {
    float tmp[D3D9_VS_FLOAT_REGISTERS * 4];
    int32_t itmp[D3D9_INT_REGISTERS * 4];
    for (uint32_t i = 0; i < p->constantCount; ++i) {
        const GLProgramConstant& c = p->constants[i];
        // Versions are kept per stage and register set, so one changed float register sends all
        // float constants of that stage again, and the other sets are skipped. Because seen
        // belongs to the program, one that was out of use catches up when it is next applied.
        if (p->seen[c.stage][c.set] == regVersion_[c.stage][c.set]) continue;
        GLsizei n = c.elements;
        if (c.set == kSetFloat) {
            const float(*r)[4] = floatRegs_[c.stage] + c.registerIndex;
            int columns = 0, rows = 0;
            switch (c.glType) {
                // A vec4 array and a mat4 have the same layout in registers as in GL's input, so
                // they go straight from the register file without a copy.
                case GL_FLOAT_VEC4: glUniform4fv(c.location, n, r[0]); break;
                case GL_FLOAT_MAT4: glUniformMatrix4fv(c.location, n, c.transpose, r[0]); break;
                case GL_FLOAT: case GL_FLOAT_VEC2: case GL_FLOAT_VEC3: {
                    int k = c.glType == GL_FLOAT ? 1 : c.glType == GL_FLOAT_VEC2 ? 2 : 3;
                    for (int e = 0; e < n; ++e)
                        for (int j = 0; j < k; ++j) tmp[e * k + j] = r[e][j];
                    if (k == 1) glUniform1fv(c.location, n, tmp);
                    else if (k == 2) glUniform2fv(c.location, n, tmp);
                    else glUniform3fv(c.location, n, tmp);
                    break;
                }
                default:
                    if (GL_MatrixShape(c.glType, &columns, &rows)) {
                        // A register holds a column of the GL matrix, or a row when transposed.
                        int registers = c.transpose ? rows : columns, k = c.transpose ? columns : rows;
                        // A GL_FLOAT_MAT4x3 has 4 columns and 3 rows, so it is read from 4
                        // registers of three values, or from 3 registers of four when transposed.
                        // The unused slots are left out of tmp.
                        for (int e = 0; e < n; ++e)
                            for (int g = 0; g < registers; ++g)
                                for (int j = 0; j < k; ++j) tmp[(e * registers + g) * k + j] = r[e * registers + g][j];
                        GL_UniformMatrix(c.glType, c.location, n, c.transpose, tmp);
                    }
                    break;
            }
        } else if (c.set == kSetInt) {
            const int32_t(*r)[4] = intRegs_[c.stage] + c.registerIndex;
            int k = c.glType == GL_INT ? 1 : c.glType == GL_INT_VEC2 ? 2 : c.glType == GL_INT_VEC3 ? 3 : 4;
            // Packed like the float vectors: k values from each register, without the slots the
            // type doesn't use.
            for (int e = 0; e < n; ++e)
                for (int j = 0; j < k; ++j) itmp[e * k + j] = r[e][j];
            if (k == 1) glUniform1iv(c.location, n, itmp);
            else if (k == 2) glUniform2iv(c.location, n, itmp);
            else if (k == 3) glUniform3iv(c.location, n, itmp);
            else glUniform4iv(c.location, n, itmp);
        } else if (c.glType >= GL_UNSIGNED_INT_VEC2 && c.glType <= GL_UNSIGNED_INT_VEC4) {
            // HLSL's booleans, one a register.
            const GLuint* r = reinterpret_cast<const GLuint*>(boolRegs_[c.stage] + c.registerIndex);
            // Boolean registers are single integers lying next to each other, so no repacking is
            // needed. The range test above relies on the three unsigned vector types having
            // consecutive GL values.
            if (c.glType == GL_UNSIGNED_INT_VEC2) glUniform2uiv(c.location, n, r);
            else if (c.glType == GL_UNSIGNED_INT_VEC3) glUniform3uiv(c.location, n, r);
            else glUniform4uiv(c.location, n, r);
        } else if (c.glType == GL_UNSIGNED_INT) {
            glUniform1uiv(c.location, n, reinterpret_cast<const GLuint*>(boolRegs_[c.stage] + c.registerIndex));
        } else {
            // GL accepts integer calls for bool uniforms. As each component has a register of its
            // own, a bvec2 array reads registers 0 and 1 for its first element and 2 and 3 for the
            // next.
            const int32_t* r = boolRegs_[c.stage] + c.registerIndex;
            int k = c.glType == GL_BOOL ? 1 : c.glType == GL_BOOL_VEC2 ? 2 : c.glType == GL_BOOL_VEC3 ? 3 : 4;
            if (k == 1) glUniform1iv(c.location, n, r);
            else if (k == 2) glUniform2iv(c.location, n, r);
            else if (k == 3) glUniform3iv(c.location, n, r);
            else glUniform4iv(c.location, n, r);
        }
    }
    // Done after the loop and not inside it: constants of the same stage and set share one
    // version, so marking it after the first would skip the rest.
    memcpy(p->seen, regVersion_, sizeof p->seen);
}

// Makes the bound pair of shaders ready to draw: finds or links its program, puts it in use, then
// brings its constants and viewport values up to date. False means there is no program to draw
// with.
bool GLDevice::ApplyShaderProgram() {
    if (!vs_ || !ps_) return false;  // a programmable stage needs its partner
    if ((dirty_ & kDirtyProgram) || !shaderProgram_) {
        // The shift binds tighter than the or, so the vertex serial fills the upper half, as
        // ForgetShader expects.
        uint64_t key = uint64_t(vs_->serial_) << 32 | ps_->serial_;
        auto it = shaderPrograms_.find(key);
        GLShaderProgram* p;
        if (it != shaderPrograms_.end()) {
            p = it->second;
        } else {
            p = LinkShaderProgram(vs_, ps_);
            // Nothing is cached for a failed pair and kDirtyProgram stays set, so the next call
            // tries the link again.
            if (!p) return false;
            shaderPrograms_.emplace(key, p);
        }
        shaderProgram_ = p;
        dirty_ &= ~kDirtyProgram;
        dirty_ |= kDirtyFixedKey;  // re-evaluated when the fixed function returns
    }
    GLShaderProgram* p = shaderProgram_;
    // A program linked just now is already in use, so this applies to those found in the cache or
    // displaced by another program since.
    if (currentProgram_ != p->program) {
        glUseProgram(p->program);
        currentProgram_ = p->program;
    }
    // Comes after glUseProgram, because uniform calls act on the program in use.
    UploadShaderConstants(p);
    // Uniforms belong to a program, so each one remembers which viewport it was last given. For a
    // 1280 x 720 viewport at the origin the value is (1/1280, 1/720, 0, 0).
    if (p->seenViewport != viewportVersion_) {
        glUniform4f(p->pixelFix, 1.0f / float(viewport_.Width), 1.0f / float(viewport_.Height), float(viewport_.X),
                    float(viewport_.Y));
        p->seenViewport = viewportVersion_;
    }
    return true;
}
