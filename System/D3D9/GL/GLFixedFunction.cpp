// The fixed-function pipeline as generated GLSL, one program per combination
// of the states that change its code; values that do not (matrices, colours,
// references, lights) are uniforms uploaded only when they changed.
#include <cstdio>
#include <cstring>
#include <string>

#include "System/D3D9/GL/GLInternal.h"

namespace {

// Key bits.
constexpr uint32_t kNormal = 1u << 0;
constexpr uint32_t kColour = 1u << 1;
constexpr uint32_t kTexCoord = 1u << 2;
constexpr uint32_t kPretransformed = 1u << 3;
constexpr uint32_t kLighting = 1u << 4;
constexpr uint32_t kTexture = 1u << 5;
// Op codes run from 0 to 6, so three bits hold them; argument codes are 0, 2 or 3, so two bits do.
// Modulating texture by diffuse packs as 3 << 6 | 2 << 9 | 0 << 11 = 0x4C0.
constexpr int kColourOpShift = 6;   // 3 bits
constexpr int kColourArg1Shift = 9; // 2 bits each
constexpr int kColourArg2Shift = 11;
constexpr int kAlphaOpShift = 13;
constexpr int kAlphaArg1Shift = 16;
constexpr int kAlphaArg2Shift = 18;
constexpr uint32_t kAlphaTest = 1u << 20;
// D3DCMP values run from 1 to 8; taking one off makes them 0 to 7, which fits the field.
constexpr int kAlphaFuncShift = 21;  // 3 bits: function - 1
constexpr int kFogModeShift = 24;    // 2 bits: none, exp, exp2, linear
constexpr int kFogSourceShift = 26;  // 2 bits
constexpr uint32_t kFlat = 1u << 28;
constexpr uint32_t kDiffuseFromVertex = 1u << 29;
// Bit 31 is the last one free. Another state that changes the code needs room here, or a wider key
// along with the map that uses it.
constexpr uint32_t kNormalise = 1u << 30;

// Zero is also what the field holds when fog is off, so the mode has to be tested before the
// source means anything.
enum FogSource { kFogDepth = 0, kFogClipW = 1, kFogEyeZ = 2, kFogEyeDistance = 3 };
enum Op { kOpDisable, kOpSelect1, kOpSelect2, kOpModulate, kOpModulate2x, kOpModulate4x, kOpAdd };

// Operations not listed are keyed as modulate and so share its program.
uint32_t OpCode(uint32_t op) {
    switch (op) {
        case D3DTOP_DISABLE: return kOpDisable;
        case D3DTOP_SELECTARG1: return kOpSelect1;
        case D3DTOP_SELECTARG2: return kOpSelect2;
        case D3DTOP_MODULATE2X: return kOpModulate2x;
        case D3DTOP_MODULATE4X: return kOpModulate4x;
        case D3DTOP_ADD: return kOpAdd;
        default: return kOpModulate;
    }
}

// Diffuse and current are the same at stage 0.
uint32_t ArgCode(uint32_t arg) {
    // The low three bits pick the source; modifier flags above them do not reach the key.
    switch (arg & 0x7) {
        case D3DTA_TEXTURE: return 2;
        case D3DTA_TFACTOR: return 3;
        default: return 0;
    }
}

// These are names inside the generated fragment main, so they must match the variables
// BuildFixedProgram declares there.
const char* ArgText(uint32_t code) {
    switch (code) {
        case 2: return "tex";
        case 3: return "u_tfactor";
        default: return "diff";
    }
}

// Gives a vec4 expression; the caller adds the parentheses and picks .rgb or .a. A disabled stage
// passes the interpolated vertex colour through.
std::string OpText(uint32_t op, uint32_t a1, uint32_t a2) {
    std::string x = ArgText(a1), y = ArgText(a2);
    switch (op) {
        case kOpDisable: return "diff";
        case kOpSelect1: return x;
        case kOpSelect2: return y;
        case kOpModulate2x: return "clamp(" + x + " * " + y + " * 2.0, 0.0, 1.0)";
        case kOpModulate4x: return "clamp(" + x + " * " + y + " * 4.0, 0.0, 1.0)";
        case kOpAdd: return "clamp(" + x + " + " + y + ", 0.0, 1.0)";
        default: return x + " * " + y;
    }
}

// Takes the function less one, as the key stores it: D3DCMP_GREATEREQUAL is 7, so index 6 gives
// ">=".
const char* CompareText(uint32_t f) {
    static const char* const ops[8] = {"false", "<", "==", "<=", ">", "!=", ">=", "true"};
    return ops[f & 7];
}


}  // namespace

// Compile status is not asked for: a stage that fails to compile makes the link fail, which is
// what is tested. The caller owns the program returned; 0 means failure, already reported on
// stderr.
GLuint GL_LinkProgram(const char* vs, const char* fs, const char* what) {
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(f, 1, &fs, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    // An attached shader is only marked for deletion and goes when the program does, so both the
    // success and the failure path are covered here.
    glDeleteShader(v);
    glDeleteShader(f);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        fprintf(stderr, "%s program failed to link: %s\n", what, log);
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// State that cannot affect the code leaves its bits at zero, so that equivalent combinations share
// one program. Whatever is read here must mark the key dirty when it changes, or ApplyFixedProgram
// keeps using the old program.
uint32_t GLDevice::FixedKey(const GLLayout* layout) {
    uint32_t k = 0;
    bool pre = layout->pretransformed;
    if (pre) k |= kPretransformed;
    // Slot numbers are the attribute locations in the generated vertex shader: 1 normal, 2 colour,
    // 4 texture coordinates.
    if (layout->slotMask & (1u << 2)) k |= kColour;
    if (layout->slotMask & (1u << 4)) k |= kTexCoord;
    bool lighting = rs_[D3DRS_LIGHTING] && !pre;
    if (lighting) {
        k |= kLighting;
        if (layout->slotMask & (1u << 1)) k |= kNormal;
        // Without a colour in the vertex, the material's diffuse is used even if the states ask
        // for the vertex colour.
        if (rs_[D3DRS_COLORVERTEX] && rs_[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1 && (k & kColour))
            k |= kDiffuseFromVertex;
        if (rs_[D3DRS_NORMALIZENORMALS]) k |= kNormalise;
    }
    if (textures_[0]) k |= kTexture;
    const uint32_t* t = tss_[0];
    uint32_t cop = OpCode(t[D3DTSS_COLOROP]);
    // Disabling the colour operation disables the whole stage in Direct3D, so alpha follows it
    // whatever its own operation says.
    uint32_t aop = cop == kOpDisable ? uint32_t(kOpDisable) : OpCode(t[D3DTSS_ALPHAOP]);
    k |= cop << kColourOpShift | ArgCode(t[D3DTSS_COLORARG1]) << kColourArg1Shift |
         ArgCode(t[D3DTSS_COLORARG2]) << kColourArg2Shift;
    k |= aop << kAlphaOpShift | ArgCode(t[D3DTSS_ALPHAARG1]) << kAlphaArg1Shift |
         ArgCode(t[D3DTSS_ALPHAARG2]) << kAlphaArg2Shift;
    // A test that passes everything is keyed like no test, which spares a second program.
    if (rs_[D3DRS_ALPHATESTENABLE] && rs_[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) {
        uint32_t f = rs_[D3DRS_ALPHAFUNC];
        if (f < D3DCMP_NEVER || f > D3DCMP_ALWAYS) f = D3DCMP_ALWAYS;
        k |= kAlphaTest | (f - 1) << kAlphaFuncShift;
    }
    if (rs_[D3DRS_FOGENABLE]) {
        // Table fog wins when both modes are set. If neither is a valid mode, both fields stay
        // zero and the key is the same as with fog off.
        uint32_t table = rs_[D3DRS_FOGTABLEMODE], vertex = rs_[D3DRS_FOGVERTEXMODE];
        uint32_t mode = 0, source = 0;
        // Table fog: depth for orthographic projections, eye distance (w) for perspective.
        if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) {
            mode = table;
            source = (orthographic_ || pre) ? kFogDepth : kFogClipW;
        } else if (vertex >= D3DFOG_EXP && vertex <= D3DFOG_LINEAR) {
            mode = vertex;
            // Pretransformed vertices have no eye-space position to measure from, so they use
            // depth here as well.
            source = pre ? kFogDepth : rs_[D3DRS_RANGEFOGENABLE] ? kFogEyeDistance : kFogEyeZ;
        }
        k |= mode << kFogModeShift | source << kFogSourceShift;
    }
    if (rs_[D3DRS_SHADEMODE] == D3DSHADE_FLAT) k |= kFlat;
    return k;
}

// Writes both shaders from the key alone, so equal keys give equal programs. Returns null if
// linking fails; otherwise the new program is left bound.
GLFixedProgram* GLDevice::BuildFixedProgram(uint32_t k) {
    std::string vs =
        "#version 330\n"
        "layout(location = 0) in vec4 in_Position;\n"
        "layout(location = 1) in vec3 in_Normal;\n"
        "layout(location = 2) in vec4 in_Colour;\n"
        "layout(location = 4) in vec2 in_TextureCoord;\n"
        "uniform mat4 u_wvp, u_world, u_worldView;\n"
        "uniform mat3 u_normalMatrix;\n"
        "uniform vec4 u_pixelFix;\n"
        "uniform vec4 u_ambient, u_matDiffuse, u_matAmbient, u_matEmissive;\n"
        "uniform vec4 u_lightInfo[8], u_lightDiffuse[8], u_lightAmbient[8], u_lightPos[8], u_lightDir[8], "
        "u_lightAtten[8];\n";
    // The qualifier goes on v_colour in both stages, from this one string. Texture coordinates and
    // fog stay interpolated under flat shading.
    const char* flat = (k & kFlat) ? "flat " : "";
    vs += std::string(flat) + "out vec4 v_colour;\nout vec2 v_tex;\nout float v_fog;\n";
    vs += "void main() {\n";
    // u_pixelFix holds 1/width, 1/height, x and y of the viewport. With width 640 and x 0, pixel 0
    // lands at 0.5 / 640 * 2 - 1 = -0.9984, its centre in GL. Multiplying by w cancels the later
    // divide but keeps perspective-correct interpolation.
    if (k & kPretransformed) {
        // Screen pixels (centres on integers) with 1/w in the fourth component.
        vs += "  float w = in_Position.w != 0.0 ? 1.0 / in_Position.w : 1.0;\n"
              "  vec2 ndc = (in_Position.xy + 0.5 - u_pixelFix.zw) * u_pixelFix.xy * 2.0 - 1.0;\n"
              "  gl_Position = vec4(ndc * w, (in_Position.z * 2.0 - 1.0) * w, w);\n";
    } else {
        // Clip space is 2 units wide, so 1/width is half a pixel, the distance between Direct3D 9
        // and GL pixel centres. Y is flipped, giving the same orientation as the pretransformed
        // branch, and z goes from 0..w to -w..w.
        vs += "  vec4 c = u_wvp * vec4(in_Position.xyz, 1.0);\n"
              "  gl_Position = vec4(c.x + u_pixelFix.x * c.w, u_pixelFix.y * c.w - c.y, 2.0 * c.z - c.w, c.w);\n";
    }
    vs += (k & kColour) ? "  vec4 diffuse = in_Colour;\n" : "  vec4 diffuse = vec4(1.0);\n";
    if (k & kLighting) {
        vs += (k & kDiffuseFromVertex) ? "  vec4 md = in_Colour;\n" : "  vec4 md = u_matDiffuse;\n";
        vs += "  vec3 P = (u_world * vec4(in_Position.xyz, 1.0)).xyz;\n";
        // A zero normal makes every diffuse term zero, leaving ambient and emissive light.
        vs += (k & kNormal) ? "  vec3 N = u_normalMatrix * in_Normal;\n" : "  vec3 N = vec3(0.0);\n";
        // Normalising a zero vector is undefined, hence the test in the shader.
        if (k & kNormalise) vs += "  if (dot(N, N) > 0.0) N = normalize(N);\n";
        // Type 3 is a directional light; other types use position, range and attenuation. With
        // factors 1, 0 and 0.01 at distance 10, q is 2 and the light counts half. Lights and P are
        // both in world space. Alpha comes from the material colour, untouched by light.
        vs += "  vec3 dl = vec3(0.0), al = u_ambient.rgb;\n"
              "  for (int i = 0; i < 8; ++i) {\n"
              "    if (u_lightInfo[i].x == 0.0) continue;\n"
              "    vec3 L; float att = 1.0;\n"
              "    if (u_lightInfo[i].y == 3.0) {\n"
              "      L = -u_lightDir[i].xyz;\n"
              "      if (dot(L, L) > 0.0) L = normalize(L);\n"
              "    } else {\n"
              "      vec3 v = u_lightPos[i].xyz - P; float d = length(v);\n"
              "      if (d > u_lightPos[i].w) continue;\n"
              "      L = d > 0.0 ? v / d : vec3(0.0);\n"
              "      float q = u_lightAtten[i].x + u_lightAtten[i].y * d + u_lightAtten[i].z * d * d;\n"
              "      att = q > 0.0 ? 1.0 / q : 1.0;\n"
              "    }\n"
              "    dl += u_lightDiffuse[i].rgb * max(dot(N, L), 0.0) * att;\n"
              "    al += u_lightAmbient[i].rgb * att;\n"
              "  }\n"
              "  diffuse = vec4(clamp(md.rgb * dl + u_matAmbient.rgb * al + u_matEmissive.rgb, 0.0, 1.0), md.a);\n";
    }
    vs += "  v_colour = diffuse;\n";
    vs += (k & kTexCoord) ? "  v_tex = in_TextureCoord;\n" : "  v_tex = vec2(0.0);\n";
    uint32_t fogMode = (k >> kFogModeShift) & 3, fogSource = (k >> kFogSourceShift) & 3;
    // The variable c exists only in the branch for untransformed vertices; FixedKey keeps this
    // source away from pretransformed ones, where the shader would not compile.
    if (fogMode && fogSource == kFogClipW) vs += "  v_fog = c.w;\n";
    else if (fogMode && fogSource == kFogEyeZ) vs += "  v_fog = (u_worldView * vec4(in_Position.xyz, 1.0)).z;\n";
    else if (fogMode && fogSource == kFogEyeDistance)
        vs += "  v_fog = length((u_worldView * vec4(in_Position.xyz, 1.0)).xyz);\n";
    else vs += "  v_fog = 0.0;\n";
    vs += "}\n";

    std::string fs =
        "#version 330\n"
        "uniform sampler2D u_tex0;\n"
        "uniform vec4 u_tfactor, u_fogColour, u_fogParams;\n"
        "uniform float u_alphaRef;\n";
    fs += std::string(flat) + "in vec4 v_colour;\nin vec2 v_tex;\nin float v_fog;\n";
    fs += "layout(location = 0) out vec4 o_colour;\nvoid main() {\n  vec4 diff = v_colour;\n";
    // A missing texture reads as white.
    fs += (k & kTexture) ? "  vec4 tex = texture(u_tex0, v_tex);\n" : "  vec4 tex = vec4(1.0);\n";
    uint32_t cop = (k >> kColourOpShift) & 7, aop = (k >> kAlphaOpShift) & 7;
    fs += "  vec4 res;\n";
    // The parentheses matter: .rgb binds tighter than * and would otherwise apply to the last
    // operand alone.
    fs += "  res.rgb = (" + OpText(cop, (k >> kColourArg1Shift) & 3, (k >> kColourArg2Shift) & 3) + ").rgb;\n";
    fs += "  res.a = (" + OpText(aop, (k >> kAlphaArg1Shift) & 3, (k >> kAlphaArg2Shift) & 3) + ").a;\n";
    if (k & kAlphaTest) {
        // Compared as the 8-bit value the target stores.
        uint32_t af = (k >> kAlphaFuncShift) & 7;
        if (af == 0) {
            fs += "  discard;\n";
        } else {
            // Alpha 0.5 becomes floor(127.5 + 0.5) = 128. Both sides are then whole numbers, so ==
            // and != work exactly.
            fs += "  float a8 = floor(clamp(res.a, 0.0, 1.0) * 255.0 + 0.5);\n";
            fs += std::string("  if (!(a8 ") + CompareText(af) + " u_alphaRef)) discard;\n";
        }
    }
    // Fog comes after the alpha test and changes colour only. The factor f is the share of the
    // surface colour kept: linear fog from 10 to 50 at distance 20 gives (50 - 20) / 40 = 0.75.
    // Equal start and end would divide by zero, so that case becomes a step.
    if (fogMode) {
        fs += fogSource == kFogDepth ? "  float d = gl_FragCoord.z;\n" : "  float d = v_fog;\n";
        if (fogMode == D3DFOG_LINEAR)
            fs += "  float span = u_fogParams.y - u_fogParams.x;\n"
                  "  float f = span != 0.0 ? clamp((u_fogParams.y - d) / span, 0.0, 1.0) : (d < u_fogParams.y ? 1.0 : 0.0);\n";
        else if (fogMode == D3DFOG_EXP)
            fs += "  float f = clamp(exp(-u_fogParams.z * d), 0.0, 1.0);\n";
        else
            fs += "  float f = clamp(exp(-(u_fogParams.z * d) * (u_fogParams.z * d)), 0.0, 1.0);\n";
        fs += "  res.rgb = mix(u_fogColour.rgb, res.rgb, f);\n";
    }
    fs += "  o_colour = res;\n}\n";

    GLuint program = GL_LinkProgram(vs.c_str(), fs.c_str(), "fixed-function");
    if (!program) return nullptr;
    GLFixedProgram* p = new GLFixedProgram();
    p->program = program;
    // A uniform the linker dropped gets location -1, which glUniform calls ignore, so the uploads
    // need no test for each variant.
    p->wvp = glGetUniformLocation(program, "u_wvp");
    p->world = glGetUniformLocation(program, "u_world");
    p->worldView = glGetUniformLocation(program, "u_worldView");
    p->normalMatrix = glGetUniformLocation(program, "u_normalMatrix");
    p->pixelFix = glGetUniformLocation(program, "u_pixelFix");
    p->alphaRef = glGetUniformLocation(program, "u_alphaRef");
    p->fogParams = glGetUniformLocation(program, "u_fogParams");
    p->fogColour = glGetUniformLocation(program, "u_fogColour");
    p->tfactor = glGetUniformLocation(program, "u_tfactor");
    p->ambient = glGetUniformLocation(program, "u_ambient");
    p->matDiffuse = glGetUniformLocation(program, "u_matDiffuse");
    p->matAmbient = glGetUniformLocation(program, "u_matAmbient");
    p->matEmissive = glGetUniformLocation(program, "u_matEmissive");
    p->lightOn = glGetUniformLocation(program, "u_lightInfo");
    // The type travels in the second component of u_lightInfo, beside the on flag, so it has no
    // uniform of its own.
    p->lightType = -1;
    p->lightDiffuse = glGetUniformLocation(program, "u_lightDiffuse");
    p->lightAmbient = glGetUniformLocation(program, "u_lightAmbient");
    p->lightPos = glGetUniformLocation(program, "u_lightPos");
    p->lightDir = glGetUniformLocation(program, "u_lightDir");
    p->lightAtten = glGetUniformLocation(program, "u_lightAtten");
    // glUniform1i writes to the bound program, so binding comes first. The sampler stays on unit 0
    // for the program's life, and currentProgram_ must record the change.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_tex0"), 0);
    currentProgram_ = program;
    return p;
}

// Picks and binds the program for the current state, then uploads what that program has not yet
// seen. The layout is read only when a dirty bit is set or no program is chosen yet, so a change
// of layout must set one.
bool GLDevice::ApplyFixedProgram(const GLLayout* layout) {
    if ((dirty_ & (kDirtyFixedKey | kDirtyProgram)) || !fixed_) {
        uint32_t key = FixedKey(layout);
        if (!fixed_ || key != fixedKey_) {
            auto it = fixedPrograms_.find(key);
            GLFixedProgram* p;
            if (it != fixedPrograms_.end()) {
                p = it->second;
            } else {
                p = BuildFixedProgram(key);
                // The dirty bits and the previous program stay as they were, so the next call
                // tries again.
                if (!p) return false;
                fixedPrograms_.emplace(key, p);
            }
            fixed_ = p;
            fixedKey_ = key;
        }
        dirty_ &= ~(kDirtyFixedKey | kDirtyProgram);
    }
    GLFixedProgram* p = fixed_;
    if (currentProgram_ != p->program) {
        glUseProgram(p->program);
        currentProgram_ = p->program;
    }
    // Must run before the uploads below, which read the derived matrices.
    if (transformsDirty_) UpdateDerivedTransforms();
    // Uniform values belong to a program, so each one remembers the version it last received. One
    // left unused through several changes catches up here with a single upload.
    if (p->seenTransform != transformVersion_) {
        glUniformMatrix4fv(p->wvp, 1, GL_FALSE, wvp_);
        // Not transposed: Direct3D's row-major matrices for row vectors, read by GL as
        // column-major, are already right for matrix times column vector.
        glUniformMatrix4fv(p->world, 1, GL_FALSE, &world_.m[0][0]);
        glUniformMatrix4fv(p->worldView, 1, GL_FALSE, worldView_);
        glUniformMatrix3fv(p->normalMatrix, 1, GL_FALSE, normalMatrix_);
        p->seenTransform = transformVersion_;
    }
    if (p->seenViewport != viewportVersion_) {
        glUniform4f(p->pixelFix, 1.0f / float(viewport_.Width), 1.0f / float(viewport_.Height), float(viewport_.X),
                    float(viewport_.Y));
        p->seenViewport = viewportVersion_;
    }
    if (p->seenStates != stateVersion_) {
        float fogStart, fogEnd, density;
        // These render states carry the bits of a float in an integer; a cast would convert the
        // number instead.
        memcpy(&fogStart, &rs_[D3DRS_FOGSTART], 4);
        memcpy(&fogEnd, &rs_[D3DRS_FOGEND], 4);
        memcpy(&density, &rs_[D3DRS_FOGDENSITY], 4);
        // Kept on the 0 to 255 scale to match a8 in the shader.
        glUniform1f(p->alphaRef, float(rs_[D3DRS_ALPHAREF] & 0xFF));
        glUniform4f(p->fogParams, fogStart, fogEnd, density, 0.0f);
        D3DCOLORVALUE c = D3DColorValue(rs_[D3DRS_FOGCOLOR]);
        glUniform4f(p->fogColour, c.r, c.g, c.b, c.a);
        c = D3DColorValue(rs_[D3DRS_TEXTUREFACTOR]);
        glUniform4f(p->tfactor, c.r, c.g, c.b, c.a);
        c = D3DColorValue(rs_[D3DRS_AMBIENT]);
        glUniform4f(p->ambient, c.r, c.g, c.b, c.a);
        p->seenStates = stateVersion_;
    }
    // An unlit program has no use for these. Lighting is part of the key, so a given program never
    // changes from unlit to lit.
    if ((fixedKey_ & kLighting) && p->seenLights != lightVersion_) {
        const D3DMATERIAL9& m = material_;
        glUniform4f(p->matDiffuse, m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a);
        glUniform4f(p->matAmbient, m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a);
        glUniform4f(p->matEmissive, m.Emissive.r, m.Emissive.g, m.Emissive.b, m.Emissive.a);
        // Eight lights of four floats each; light 3 starts at element 12. D3D9_MAX_LIGHTS has to
        // agree with these sizes, the shader's arrays and the counts passed below.
        float info[32], diffuse[32], ambient[32], pos[32], dir[32], atten[32];
        for (uint32_t i = 0; i < D3D9_MAX_LIGHTS; ++i) {
            const D3DLIGHT9& l = lights_[i];
            float* o;
            o = info + 4 * i;
            // A light that is off is copied too, since the shader skips it by the first component.
            o[0] = lightOn_[i] ? 1.0f : 0.0f, o[1] = float(l.Type), o[2] = o[3] = 0.0f;
            o = diffuse + 4 * i;
            o[0] = l.Diffuse.r, o[1] = l.Diffuse.g, o[2] = l.Diffuse.b, o[3] = l.Diffuse.a;
            o = ambient + 4 * i;
            o[0] = l.Ambient.r, o[1] = l.Ambient.g, o[2] = l.Ambient.b, o[3] = l.Ambient.a;
            o = pos + 4 * i;
            // Range rides in w, where the shader compares it with the distance.
            o[0] = l.Position.x, o[1] = l.Position.y, o[2] = l.Position.z, o[3] = l.Range;
            o = dir + 4 * i;
            o[0] = l.Direction.x, o[1] = l.Direction.y, o[2] = l.Direction.z, o[3] = 0.0f;
            o = atten + 4 * i;
            o[0] = l.Attenuation0, o[1] = l.Attenuation1, o[2] = l.Attenuation2, o[3] = 0.0f;
        }
        glUniform4fv(p->lightOn, 8, info);
        glUniform4fv(p->lightDiffuse, 8, diffuse);
        glUniform4fv(p->lightAmbient, 8, ambient);
        glUniform4fv(p->lightPos, 8, pos);
        glUniform4fv(p->lightDir, 8, dir);
        glUniform4fv(p->lightAtten, 8, atten);
        p->seenLights = lightVersion_;
    }
    return true;
}
