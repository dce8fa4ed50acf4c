// Direct3D 9 HLSL for the GLSL back-end: glslang's HLSL front end (in its
// Direct3D 9 mode: sampler2D, tex2D, POSITION/COLOR0/TEXCOORD0 semantics) makes
// SPIR-V, SPIRV-Cross makes GLSL 3.30 of that, and the constants are laid out
// on Direct3D 9's registers as the D3DX compiler lays them out: a register per
// scalar or vector, one per column of a column-major matrix (per row of a
// row_major one), arrays element by element; register(cN) and register(sN)
// where the text gives them, otherwise the first free registers in
// declaration order. Only what the stage uses is a constant.
//
// Also here: which language a text is, and the size and depth a text may have
// before either compiler, both of which parse recursively, sees it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#pragma GCC diagnostic pop
#include <spirv_cross/spirv_cross_c.h>

#include "Platform/ChildProcess.h"
#include "System/D3D9/GL/GLHlslChild.h"
#include "System/D3D9/GL/GLInternal.h"

namespace {

// ---- What a text is, and whether it is fit to compile -------------------------

// Longer texts are refused; real shaders are a few kilobytes.
constexpr size_t kMaxShaderText = 256 * 1024;
// Brackets nested deeper are refused.
constexpr int kMaxBracketDepth = 64;
// Operators, keywords that nest statements and brackets in one statement: each
// can make the parse tree one level deeper.
constexpr int kMaxStatementNesting = 1024;
// "else" makes a chain of "else if" a nest of its own.
constexpr int kMaxElse = 512;
// Tokens a macro may stand for once expanded (with the macros it uses).
constexpr double kMaxMacroExpansion = 65536;

bool IsWordStart(char c) { return std::isalpha(uint8_t(c)) || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }

// The text with comments turned into spaces (line ends kept), so the scans below
// see only code.
std::string WithoutComments(const char* text, size_t n) {
    std::string out(text, n);
    for (size_t i = 0; i + 1 < n; ++i) {
        if (out[i] == '/' && out[i + 1] == '/') {
            while (i < n && out[i] != '\n') out[i++] = ' ';
        } else if (out[i] == '/' && out[i + 1] == '*') {
            out[i] = out[i + 1] = ' ';
            i += 2;
            while (i < n && !(out[i] == '*' && i + 1 < n && out[i + 1] == '/')) {
                if (out[i] != '\n') out[i] = ' ';
                ++i;
            }
            if (i < n) out[i] = ' ';
            if (i + 1 < n) out[i + 1] = ' ';
            ++i;
        }
    }
    return out;
}

struct Token {
    std::string text;
    bool word;
};

std::vector<Token> Tokens(const std::string& s, size_t from, size_t to) {
    std::vector<Token> out;
    for (size_t i = from; i < to;) {
        if (std::isspace(uint8_t(s[i]))) {
            ++i;
        } else if (IsWordChar(s[i])) {
            size_t b = i;
            while (i < to && IsWordChar(s[i])) ++i;
            out.push_back({s.substr(b, i - b), IsWordStart(s[b])});
        } else {
            out.push_back({std::string(1, s[i]), false});
            ++i;
        }
    }
    return out;
}

// Estimates how many tokens each macro becomes: an object-like macro its body
// with the macros in it expanded; a function-like one also copies its arguments
// as many times as its body names its most used parameter, so a call nested in
// another's argument multiplies. Refuses a text where any of it passes the limit.
class MacroGuard {
public:
    bool Check(const std::string& code, std::string* why) {
        size_t at = 0;
        std::vector<std::pair<int, double>> callStack;  // paren depth of the call's '(', its factor
        int depth = 0;
        while (at < code.size()) {
            size_t end = code.find('\n', at);
            if (end == std::string::npos) end = code.size();
            size_t p = at;
            while (p < end && (code[p] == ' ' || code[p] == '\t')) ++p;
            if (p < end && code[p] == '#') {
                if (!Directive(code, p + 1, end, why)) return false;
            } else {
                std::vector<Token> t = Tokens(code, at, end);
                for (size_t i = 0; i < t.size(); ++i) {
                    double factor = 1;
                    for (const auto& c : callStack) factor *= c.second;
                    if (t[i].word) {
                        auto m = macros_.find(t[i].text);
                        if (m != macros_.end()) {
                            double cost = factor * m->second.size;
                            if (cost > kMaxMacroExpansion) return Refuse(t[i].text, why);
                            if (m->second.function && i + 1 < t.size() && t[i + 1].text == "(")
                                pending_ = m->second.multiplier;
                        }
                    } else if (t[i].text == "(") {
                        ++depth;
                        if (pending_ > 0) callStack.push_back({depth, pending_});
                        pending_ = 0;
                        double f = 1;
                        for (const auto& c : callStack) f *= c.second;
                        if (f > kMaxMacroExpansion) return Refuse("a nested macro call", why);
                    } else if (t[i].text == ")") {
                        if (!callStack.empty() && callStack.back().first == depth) callStack.pop_back();
                        --depth;
                    }
                }
            }
            at = end + 1;
        }
        return true;
    }

private:
    struct Macro {
        bool function = false;
        double size = 1;        // tokens once expanded
        double multiplier = 1;  // copies of an argument
    };

    bool Refuse(const std::string& what, std::string* why) {
        *why = "macro '" + what + "' expands too far (more than " + std::to_string(int(kMaxMacroExpansion)) +
               " tokens)";
        return false;
    }

    bool Directive(const std::string& code, size_t p, size_t end, std::string* why) {
        std::vector<Token> t = Tokens(code, p, end);
        if (t.size() < 2 || t[0].text != "define" || !t[1].word) return true;
        Macro m;
        size_t body = 2;
        std::vector<std::string> params;
        // A function-like macro has its '(' right after the name.
        size_t nameEnd = code.find(t[1].text, code.find("define", p) + 6) + t[1].text.size();
        if (nameEnd < end && code[nameEnd] == '(') {
            m.function = true;
            for (body = 3; body < t.size() && t[body].text != ")"; ++body)
                if (t[body].word) params.push_back(t[body].text);
            ++body;
        }
        std::map<std::string, double> uses;
        double size = 0;
        for (size_t i = body; i < t.size(); ++i) {
            if (std::find(params.begin(), params.end(), t[i].text) != params.end()) {
                uses[t[i].text] += 1;
                size += 1;
                continue;
            }
            auto other = macros_.find(t[i].text);
            size += other != macros_.end() ? other->second.size : 1;
            if (other != macros_.end() && other->second.function) m.multiplier *= other->second.multiplier;
        }
        double most = 1;
        for (const auto& u : uses) most = std::max(most, u.second);
        m.size = std::max(1.0, size);
        m.multiplier *= most;
        if (m.size > kMaxMacroExpansion || m.multiplier > kMaxMacroExpansion) return Refuse(t[1].text, why);
        macros_[t[1].text] = m;
        return true;
    }

    std::unordered_map<std::string, Macro> macros_;
    double pending_ = 0;
};

// ---- HLSL to GLSL ------------------------------------------------------------

// The text's tokens with its preprocessor lines left out.
std::vector<Token> CodeTokens(const std::string& code) {
    std::string lines = code;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        size_t p = lines.find_first_not_of(" \t", at);
        if (p < end && lines[p] == '#') std::fill(lines.begin() + long(at), lines.begin() + long(end), ' ');
        at = end + 1;
    }
    return Tokens(lines, 0, lines.size());
}

// Whether every bracket closes the one it should and no declaration outside a
// function ends inside round or square brackets. glslang's HLSL front end can
// crash on what it makes of a text whose brackets do not pair up, which no
// compiler would take anyway.
bool BracketsPairUp(const std::vector<Token>& t) {
    std::string open;
    for (const Token& token : t) {
        const std::string& x = token.text;
        if (x == "{" || x == "(" || x == "[") {
            open += x;
        } else if (x == "}" || x == ")" || x == "]") {
            const char opener = x == "}" ? '{' : x == ")" ? '(' : '[';
            if (open.empty() || open.back() != opener) return false;
            open.pop_back();
        } else if (x == ";" && !open.empty() && open.find('{') == std::string::npos) {
            return false;
        }
    }
    return open.empty();
}

// Whether every "for (...)" holds exactly two ';' of its own. glslang's HLSL
// front end crashes on some loop headers that lack one.
bool LoopHeadersWhole(const std::vector<Token>& t) {
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].text != "for" || t[i + 1].text != "(") continue;
        int depth = 0, semicolons = 0;
        size_t j = i + 1;
        for (; j < t.size(); ++j) {
            const std::string& x = t[j].text;
            if (x == "(") ++depth;
            if (x == ")" && --depth == 0) break;
            if (x == ";" && depth == 1) ++semicolons;
        }
        if (j == t.size() || semicolons != 2) return false;
    }
    return true;
}

// The first name declared twice outside any function, block or brackets, or
// "". glslang's HLSL front end fails on a global declared again with another
// type (it crashes); the D3DX compiler refuses any second declaration.
std::string GlobalDeclaredTwice(const std::vector<Token>& t) {
    std::vector<std::string> seen;
    int depth = 0;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        const std::string& x = t[i].text;
        if (x == "{" || x == "(" || x == "[") ++depth;
        if (x == "}" || x == ")" || x == "]") --depth;
        if (depth != 0 || !t[i].word || i == 0 || !(t[i - 1].word || t[i - 1].text == ",")) continue;
        const std::string& next = t[i + 1].text;
        if (next != ";" && next != "," && next != "=" && next != ":" && next != "[") continue;
        if (std::find(seen.begin(), seen.end(), x) != seen.end()) return x;
        seen.push_back(x);
    }
    return "";
}

// The normalised semantic: upper case, with its index (COLOR is COLOR0).
std::string SemanticKey(const char* semantic) {
    std::string s;
    for (const char* p = semantic; *p; ++p) s += char(std::toupper(uint8_t(*p)));
    if (s.empty() || !std::isdigit(uint8_t(s.back()))) s += '0';
    return s;
}

// The vertex input a semantic reads: the slots the vertex formats feed (the
// GLSL path's in_ names go to the same slots).
int VertexSlot(const std::string& key) {
    static const std::pair<const char*, int> slots[] = {
        {"POSITION0", 0},     {"NORMAL0", 1},       {"COLOR0", 2},       {"COLOR1", 3},        {"TEXCOORD0", 4},
        {"TEXCOORD1", 5},     {"TEXCOORD2", 6},     {"TEXCOORD3", 7},    {"BLENDWEIGHT0", 8},  {"BLENDINDICES0", 9},
        {"TANGENT0", 10},     {"BINORMAL0", 11},    {"TESSFACTOR0", 12}, {"POSITIONT0", 13},   {"FOG0", 14},
        {"DEPTH0", 15},       {"PSIZE0", 15},       {"SAMPLE0", 15},
    };
    for (const auto& s : slots)
        if (key == s.first) return s.second;
    return -1;
}

// What the front end knows that SPIR-V does not keep: which constants and
// samplers were given registers, and each input's and output's semantic.
struct FrontEndFacts {
    std::unordered_map<std::string, int> constantRegister;  // -1: none given
    std::unordered_map<std::string, int> samplerRegister;
    std::vector<std::string> samplerOrder;
    std::unordered_map<std::string, std::string> semantic;
};

FrontEndFacts FactsOf(const glslang::TIntermediate* unit) {
    FrontEndFacts f;
    TIntermNode* root = unit ? unit->getTreeRoot() : nullptr;
    glslang::TIntermAggregate* top = root ? root->getAsAggregate() : nullptr;
    if (!top || top->getSequence().empty()) return f;
    glslang::TIntermAggregate* linker = top->getSequence().back()->getAsAggregate();
    if (!linker || linker->getOp() != glslang::EOpLinkerObjects) return f;
    for (TIntermNode* n : linker->getSequence()) {
        glslang::TIntermSymbol* sym = n ? n->getAsSymbolNode() : nullptr;
        if (!sym) continue;
        const glslang::TType& t = sym->getType();
        const glslang::TQualifier& q = t.getQualifier();
        if (t.getBasicType() == glslang::EbtBlock && q.storage == glslang::EvqUniform && t.getStruct()) {
            for (const glslang::TTypeLoc& m : *t.getStruct()) {
                const glslang::TQualifier& mq = m.type->getQualifier();
                f.constantRegister[m.type->getFieldName().c_str()] = mq.hasOffset() ? mq.layoutOffset / 16 : -1;
            }
        } else if (t.getBasicType() == glslang::EbtSampler && q.storage == glslang::EvqUniform) {
            f.samplerRegister[sym->getName().c_str()] = q.hasBinding() ? int(q.layoutBinding) : -1;
            f.samplerOrder.push_back(sym->getName().c_str());
        } else if ((q.storage == glslang::EvqVaryingIn || q.storage == glslang::EvqVaryingOut) && q.semanticName) {
            f.semantic[sym->getName().c_str()] = SemanticKey(q.semanticName);
        }
    }
    return f;
}

// ---- The front end, in a child process --------------------------------------

// glslang crashes on some damaged texts (pre-checks above turn away the ones we
// know of, with better messages); a compiler that can crash must not run in the
// game's process on a game's data. The front end runs in a forked child, which
// hands back the SPIR-V and the facts above; SPIRV-Cross and the register
// layout run here, on what came back.

// What the front end made of a text.
struct FrontEndResult {
    bool compiled = false;
    std::string messages;     // the compiler's, when it refused the text
    std::string spirvErrors;  // what SPIR-V generation said beside its code
    std::vector<unsigned> spirv;
    FrontEndFacts facts;
};

class MessageWriter {
public:
    void Word(uint32_t v) {
        for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
    }
    void Text(const std::string& s) {
        Word(uint32_t(s.size()));
        out += s;
    }
    std::string out;
};

// Reads a request or an answer, trusting none of it: every length is checked
// against what is left.
class MessageReader {
public:
    explicit MessageReader(const std::string& in) : in_(in) {}
    bool Word(uint32_t* v) {
        if (in_.size() - at_ < 4) return false;
        const auto* b = reinterpret_cast<const uint8_t*>(in_.data() + at_);
        *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        at_ += 4;
        return true;
    }
    bool Int(int* v) {
        uint32_t w;
        if (!Word(&w)) return false;
        *v = int32_t(w);
        return true;
    }
    bool Text(std::string* s) {
        uint32_t n;
        if (!Word(&n) || n > in_.size() - at_) return false;
        s->assign(in_, at_, n);
        at_ += n;
        return true;
    }
    // A count of entries of at least `least` bytes each that fit in what is left.
    bool Count(uint32_t* n, size_t least) { return Word(n) && *n <= (in_.size() - at_) / least; }
    bool AtEnd() const { return at_ == in_.size(); }

private:
    const std::string& in_;
    size_t at_ = 0;
};

const EShMessages kRules = EShMessages(EShMsgReadHlsl | EShMsgHlslDX9Compatible);

// Parses, links and makes SPIR-V: everything that runs glslang.
FrontEndResult FrontEnd(D3D9ShaderStage stage, const char* source, size_t length, const char* entry) {
    FrontEndResult r;
    const EShLanguage language = stage == D3D9_STAGE_VERTEX ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(language);
    const char* texts[1] = {source};
    const int lengths[1] = {int(length)};
    shader.setStringsWithLengths(texts, lengths, 1);
    shader.setEntryPoint(entry ? entry : "main");
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setAutoMapLocations(true);
    if (!shader.parse(GetDefaultResources(), 100, false, kRules)) {
        r.messages = shader.getInfoLog();
        return r;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(kRules)) {
        r.messages = program.getInfoLog();
        return r;
    }
    const glslang::TIntermediate* unit = program.getIntermediate(language);
    r.facts = FactsOf(unit);
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = true;
    glslang::GlslangToSpv(*unit, r.spirv, &logger, &options);
    r.spirvErrors = logger.getAllMessages();
    if (r.spirv.empty()) {
        r.messages = "no code generated\n" + r.spirvErrors;
        return r;
    }
    r.compiled = true;
    return r;
}

std::string AnswerOf(const FrontEndResult& r) {
    MessageWriter w;
    w.Word(r.compiled);
    w.Text(r.messages);
    w.Text(r.spirvErrors);
    w.Word(uint32_t(r.spirv.size()));
    for (unsigned word : r.spirv) w.Word(word);
    w.Word(uint32_t(r.facts.constantRegister.size()));
    for (const auto& c : r.facts.constantRegister) w.Text(c.first), w.Word(uint32_t(c.second));
    w.Word(uint32_t(r.facts.samplerRegister.size()));
    for (const auto& c : r.facts.samplerRegister) w.Text(c.first), w.Word(uint32_t(c.second));
    w.Word(uint32_t(r.facts.samplerOrder.size()));
    for (const std::string& name : r.facts.samplerOrder) w.Text(name);
    w.Word(uint32_t(r.facts.semantic.size()));
    for (const auto& c : r.facts.semantic) w.Text(c.first), w.Text(c.second);
    return w.out;
}

// False when the answer is not one the front end writes: cut short, with
// something after it, with code that is not SPIR-V (its magic number and the
// rest of its five-word header), or with a semantic SemanticKey does not make.
bool ReadAnswer(const std::string& answer, FrontEndResult* r) {
    MessageReader in(answer);
    uint32_t compiled, n;
    if (!in.Word(&compiled) || compiled > 1 || !in.Text(&r->messages) || !in.Text(&r->spirvErrors)) return false;
    r->compiled = compiled == 1;
    if (!in.Count(&n, 4)) return false;
    r->spirv.resize(n);
    for (unsigned& word : r->spirv) in.Word(&word);
    if (r->compiled && (r->spirv.size() < 5 || r->spirv[0] != SpvMagicNumber)) return false;
    std::string name, text;
    int reg;
    if (!in.Count(&n, 8)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.Text(&name) || !in.Int(&reg)) return false;
        r->facts.constantRegister[name] = reg;
    }
    if (!in.Count(&n, 8)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.Text(&name) || !in.Int(&reg)) return false;
        r->facts.samplerRegister[name] = reg;
    }
    if (!in.Count(&n, 4)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.Text(&name)) return false;
        r->facts.samplerOrder.push_back(name);
    }
    if (!in.Count(&n, 8)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.Text(&name) || !in.Text(&text) || text.empty() || !std::isdigit(uint8_t(text.back()))) return false;
        r->facts.semantic[name] = text;
    }
    return in.AtEnd();
}

// glslang builds its tables of built-in functions for each stage on the first
// compile and keeps them: made once here, every child starts with them rather
// than making them again (which takes longer than a compile). These texts are
// ours, so they are compiled in this process.
const char* kWarmVertex = "float4 main(float4 p : POSITION) : POSITION { return p; }\n";
const char* kWarmPixel = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n";

std::once_flag g_glslangStarted;
// One compile at a time: a fork must not happen while another of our threads
// is inside glslang (its locks would stay taken in the child). It also guards
// the child and the test settings below.
std::mutex g_frontEndLock;
std::unique_ptr<ChildProcess> g_child;
std::atomic<bool> g_childMayRun{false};
int g_childMilliseconds = 0;
void (*g_childHook)(int, D3D9ShaderStage) = nullptr;
constexpr int kChildMilliseconds = 20000;
// A game compiles its shaders while it loads, texts a few milliseconds apart
// (more on a loaded machine): one child serves them while they come within a
// second. It ends itself after two idle seconds, or when a frame is shown.
constexpr int kChildIdleMilliseconds = 2000;

// A request for the child: the stage, the entry point and the text.
std::string RequestOf(D3D9ShaderStage stage, const char* source, size_t length, const char* entry) {
    MessageWriter w;
    w.Word(uint32_t(stage));
    w.Text(entry ? entry : "main");
    w.Text(std::string(source, length));
    return w.out;
}

D3D9ShaderStage StageOf(const std::string& request) {
    MessageReader in(request);
    uint32_t stage = 0;
    in.Word(&stage);
    return D3D9ShaderStage(stage);
}

std::string ServeRequest(const std::string& request) {
    MessageReader in(request);
    uint32_t stage = 0;
    std::string entry, text;
    in.Word(&stage);
    in.Text(&entry);
    in.Text(&text);
    return AnswerOf(FrontEnd(D3D9ShaderStage(stage), text.data(), text.size(), entry.c_str()));
}

void BeforeWork(int answerSocket, const std::string& request) { g_childHook(answerSocket, StageOf(request)); }

// The front end's result for a text, or false with why the compiler failed.
bool FrontEndInChild(D3D9ShaderStage stage, const char* source, size_t length, const char* entry,
                     FrontEndResult* r, std::string* why) {
    std::lock_guard<std::mutex> hold(g_frontEndLock);
    std::call_once(g_glslangStarted, [] {
        glslang::InitializeProcess();
        FrontEnd(D3D9_STAGE_VERTEX, kWarmVertex, strlen(kWarmVertex), "main");
        FrontEnd(D3D9_STAGE_PIXEL, kWarmPixel, strlen(kWarmPixel), "main");
    });
    if (!g_child) {
        ChildWork job;
        job.work = ServeRequest;
        job.milliseconds = g_childMilliseconds > 0 ? g_childMilliseconds : kChildMilliseconds;
        job.beforeWork = g_childHook ? BeforeWork : nullptr;
        job.idleMilliseconds = kChildIdleMilliseconds;
        g_child.reset(new ChildProcess(job));
    }
    g_childMayRun = true;
    std::string answer, failure;
    if (!g_child->Run(RequestOf(stage, source, length, entry), &answer, &failure)) {
        *why = "the shader compiler failed on this text (" + failure + ")";
        return false;
    }
    if (!ReadAnswer(answer, r)) {
        g_child->End();
        *why = "the shader compiler's answer was damaged";
        return false;
    }
    return true;
}

GLenum GLTypeOf(spvc_basetype base, unsigned vector, unsigned columns) {
    if (base == SPVC_BASETYPE_FP32) {
        if (columns > 1) {
            static const GLenum m[3][3] = {{GL_FLOAT_MAT2, GL_FLOAT_MAT2x3, GL_FLOAT_MAT2x4},
                                           {GL_FLOAT_MAT3x2, GL_FLOAT_MAT3, GL_FLOAT_MAT3x4},
                                           {GL_FLOAT_MAT4x2, GL_FLOAT_MAT4x3, GL_FLOAT_MAT4}};
            return columns <= 4 && vector >= 2 && vector <= 4 ? m[columns - 2][vector - 2] : 0;
        }
        static const GLenum v[4] = {GL_FLOAT, GL_FLOAT_VEC2, GL_FLOAT_VEC3, GL_FLOAT_VEC4};
        return vector >= 1 && vector <= 4 ? v[vector - 1] : 0;
    }
    if (columns > 1 || vector < 1 || vector > 4) return 0;
    static const GLenum i[4] = {GL_INT, GL_INT_VEC2, GL_INT_VEC3, GL_INT_VEC4};
    static const GLenum u[4] = {GL_UNSIGNED_INT, GL_UNSIGNED_INT_VEC2, GL_UNSIGNED_INT_VEC3, GL_UNSIGNED_INT_VEC4};
    if (base == SPVC_BASETYPE_INT32) return i[vector - 1];
    if (base == SPVC_BASETYPE_UINT32 || base == SPVC_BASETYPE_BOOLEAN) return u[vector - 1];
    return 0;
}

// Hands out registers of one set: the given ones first, then the first free run.
class RegisterFile {
public:
    explicit RegisterFile(uint32_t size) : used_(size, false) {}
    bool Take(uint32_t at, uint32_t count) {
        if (at > used_.size() || count > used_.size() - at) return false;
        for (uint32_t i = at; i < at + count; ++i) used_[i] = true;
        return true;
    }
    int FirstFree(uint32_t count) const {
        for (uint32_t at = 0; at + count <= used_.size(); ++at) {
            uint32_t i = 0;
            while (i < count && !used_[at + i]) ++i;
            if (i == count) return int(at);
            at += i;
        }
        return -1;
    }

private:
    std::vector<bool> used_;
};

struct Translation {
    D3D9ShaderStage stage;
    spvc_context context = nullptr;
    spvc_compiler compiler = nullptr;
    std::string error;

    ~Translation() {
        if (context) spvc_context_destroy(context);
    }
    bool Fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }
    bool SpvcFailed(spvc_result r) {
        if (r == SPVC_SUCCESS) return false;
        Fail(std::string("SPIR-V to GLSL: ") + spvc_context_get_last_error_string(context));
        return true;
    }
    const char* RawName(spvc_variable_id id) { return spvc_compiler_get_name(compiler, id); }
    std::string Prefix() const { return stage == D3D9_STAGE_VERTEX ? "vn_v" : "vn_p"; }

    bool Constants(spvc_resources resources, const FrontEndFacts& facts, std::vector<GLConstant>* out);
    bool Samplers(spvc_resources resources, const FrontEndFacts& facts, std::vector<GLConstant>* out);
    bool Interface(spvc_resources resources, const FrontEndFacts& facts, bool* writesPosition);
};

bool CopyName(char (&to)[64], const std::string& name, std::string* error) {
    if (name.size() >= sizeof to) {
        *error = "constant name too long: " + name;
        return false;
    }
    memcpy(to, name.c_str(), name.size() + 1);
    return true;
}

bool Translation::Constants(spvc_resources resources, const FrontEndFacts& facts, std::vector<GLConstant>* out) {
    const spvc_reflected_resource* blocks = nullptr;
    size_t blockCount = 0;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &blocks, &blockCount);
    struct Pending {
        GLConstant c;
        int given;  // register(cN), or -1
    };
    std::vector<Pending> list;
    for (size_t b = 0; b < blockCount; ++b) {
        spvc_type_id blockType = blocks[b].base_type_id;
        spvc_type type = spvc_compiler_get_type_handle(compiler, blockType);
        const spvc_buffer_range* ranges = nullptr;
        size_t rangeCount = 0;
        if (SpvcFailed(spvc_compiler_get_active_buffer_ranges(compiler, blocks[b].id, &ranges, &rangeCount)))
            return false;
        std::vector<bool> active(spvc_type_get_num_member_types(type), false);
        for (size_t r = 0; r < rangeCount; ++r)
            if (ranges[r].index < active.size()) active[ranges[r].index] = true;
        // Names of the stage's own: the two stages' constants are apart, as on Direct3D.
        std::string blockName = Prefix() + "c" + std::to_string(b);
        spvc_compiler_set_name(compiler, blocks[b].id, blockName.c_str());
        spvc_compiler_set_name(compiler, blockType, (blockName + "_type").c_str());
        for (unsigned m = 0; m < active.size(); ++m) {
            std::string name = spvc_compiler_get_member_name(compiler, blockType, m);
            std::string glMember = "m" + std::to_string(m);
            spvc_compiler_set_member_name(compiler, blockType, m, glMember.c_str());
            if (!active[m]) continue;
            spvc_type t = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(type, m));
            spvc_basetype base = spvc_type_get_basetype(t);
            unsigned vector = spvc_type_get_vector_size(t), columns = spvc_type_get_columns(t);
            unsigned dims = spvc_type_get_num_array_dimensions(t);
            if (base == SPVC_BASETYPE_STRUCT) return Fail("constant '" + name + "': structures are not supported");
            if (dims > 1) return Fail("constant '" + name + "': arrays of arrays are not supported");
            if (dims == 1 && !spvc_type_array_dimension_is_literal(t, 0))
                return Fail("constant '" + name + "': an array's size must be a number");
            unsigned elements = dims ? unsigned(spvc_type_get_array_dimension(t, 0)) : 1;
            GLenum glType = GLTypeOf(base, vector, columns);
            if (!glType || elements == 0 || elements > 256)
                return Fail("constant '" + name + "': a type Direct3D 9 registers cannot hold");
            Pending p{};
            GLConstant& c = p.c;
            if (!CopyName(c.name, name, &error) || !CopyName(c.glName, blockName + "." + glMember, &error))
                return false;
            c.glType = glType;
            c.order = uint32_t(list.size());
            D3DXCONSTANT_DESC& d = c.desc;
            d.Elements = elements;
            uint32_t perElement = 1;
            if (columns > 1) {
                // SPIR-V keeps an HLSL matrix's rows as its columns; a column-major
                // HLSL matrix is a row-major SPIR-V one.
                bool columnMajor =
                    spvc_compiler_has_member_decoration(compiler, blockType, m, SpvDecorationRowMajor) != 0;
                d.Class = columnMajor ? D3DXPC_MATRIX_COLUMNS : D3DXPC_MATRIX_ROWS;
                d.Rows = columns;
                d.Columns = vector;
                perElement = columnMajor ? vector : columns;
                c.d3dMatrix = true;
            } else {
                d.Class = vector > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
                d.Rows = 1;
                d.Columns = vector;
            }
            if (base == SPVC_BASETYPE_FP32) {
                d.Type = D3DXPT_FLOAT;
                d.RegisterSet = D3DXRS_FLOAT4;
            } else if (base == SPVC_BASETYPE_INT32) {
                d.Type = D3DXPT_INT;
                d.RegisterSet = D3DXRS_INT4;
            } else {
                // HLSL's bool reaches SPIR-V as an unsigned integer; Direct3D
                // keeps one boolean a register.
                d.Type = D3DXPT_BOOL;
                d.RegisterSet = D3DXRS_BOOL;
                perElement = vector;
            }
            d.RegisterCount = perElement * elements;
            d.Bytes = d.Rows * d.Columns * 4 * elements;
            auto given = facts.constantRegister.find(name);
            p.given = given != facts.constantRegister.end() ? given->second : -1;
            list.push_back(p);
        }
    }
    uint32_t floats = stage == D3D9_STAGE_VERTEX ? D3D9_VS_FLOAT_REGISTERS : D3D9_PS_FLOAT_REGISTERS;
    RegisterFile files[3] = {RegisterFile(floats), RegisterFile(D3D9_INT_REGISTERS), RegisterFile(D3D9_BOOL_REGISTERS)};
    auto fileOf = [&](const GLConstant& c) -> RegisterFile& {
        return files[c.desc.RegisterSet == D3DXRS_FLOAT4 ? 0 : c.desc.RegisterSet == D3DXRS_INT4 ? 1 : 2];
    };
    for (Pending& p : list) {
        if (p.given < 0) continue;
        p.c.desc.RegisterIndex = uint32_t(p.given);
        if (!fileOf(p.c).Take(uint32_t(p.given), p.c.desc.RegisterCount))
            return Fail(std::string("constant '") + p.c.name + "': its register is out of range");
    }
    for (Pending& p : list) {
        if (p.given >= 0) continue;
        int at = fileOf(p.c).FirstFree(p.c.desc.RegisterCount);
        if (at < 0) return Fail(std::string("too many constants (at '") + p.c.name + "')");
        fileOf(p.c).Take(uint32_t(at), p.c.desc.RegisterCount);
        p.c.desc.RegisterIndex = uint32_t(at);
    }
    for (Pending& p : list) out->push_back(p.c);
    return true;
}

bool Translation::Samplers(spvc_resources resources, const FrontEndFacts& facts, std::vector<GLConstant>* out) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
    std::vector<std::pair<size_t, size_t>> order;  // declaration position, resource
    for (size_t i = 0; i < count; ++i) {
        auto at = std::find(facts.samplerOrder.begin(), facts.samplerOrder.end(), RawName(list[i].id));
        order.push_back({size_t(at - facts.samplerOrder.begin()), i});
    }
    std::sort(order.begin(), order.end());
    RegisterFile registers(D3D9_MAX_SAMPLERS);
    std::vector<GLConstant> made;
    std::vector<int> given;
    for (const auto& o : order) {
        const spvc_reflected_resource& r = list[o.second];
        std::string name = RawName(r.id);
        spvc_type t = spvc_compiler_get_type_handle(compiler, r.type_id);
        unsigned dims = spvc_type_get_num_array_dimensions(t);
        if (dims > 1 || (dims == 1 && !spvc_type_array_dimension_is_literal(t, 0)))
            return Fail("sampler '" + name + "': only arrays of one dimension with a size are supported");
        unsigned elements = dims ? unsigned(spvc_type_get_array_dimension(t, 0)) : 1;
        if (elements == 0 || elements > D3D9_MAX_SAMPLERS) return Fail("sampler '" + name + "': too many elements");
        GLConstant c{};
        std::string glName = Prefix() + "s" + std::to_string(made.size());
        if (!CopyName(c.name, name, &error) || !CopyName(c.glName, glName, &error)) return false;
        spvc_compiler_set_name(compiler, r.id, glName.c_str());
        spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationBinding);
        spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationDescriptorSet);
        switch (spvc_type_get_image_dimension(t)) {
            case SpvDim1D: c.desc.Type = D3DXPT_SAMPLER1D, c.glType = GL_SAMPLER_1D; break;
            case SpvDim3D: c.desc.Type = D3DXPT_SAMPLER3D, c.glType = GL_SAMPLER_3D; break;
            case SpvDimCube: c.desc.Type = D3DXPT_SAMPLERCUBE, c.glType = GL_SAMPLER_CUBE; break;
            default: c.desc.Type = D3DXPT_SAMPLER2D, c.glType = GL_SAMPLER_2D; break;
        }
        c.desc.Class = D3DXPC_OBJECT;
        c.desc.RegisterSet = D3DXRS_SAMPLER;
        c.desc.RegisterCount = elements;
        c.desc.Rows = c.desc.Columns = 1;
        c.desc.Elements = elements;
        c.desc.Bytes = 4 * elements;
        c.order = uint32_t(o.first);
        auto g = facts.samplerRegister.find(name);
        given.push_back(g != facts.samplerRegister.end() ? g->second : -1);
        if (given.back() >= 0 && !registers.Take(uint32_t(given.back()), elements))
            return Fail("sampler '" + name + "': its register is out of range");
        c.desc.RegisterIndex = given.back() >= 0 ? uint32_t(given.back()) : 0;
        made.push_back(c);
    }
    for (size_t i = 0; i < made.size(); ++i) {
        if (given[i] >= 0) continue;
        int at = registers.FirstFree(made[i].desc.RegisterCount);
        if (at < 0) return Fail(std::string("too many samplers (at '") + made[i].name + "')");
        registers.Take(uint32_t(at), made[i].desc.RegisterCount);
        made[i].desc.RegisterIndex = uint32_t(at);
    }
    out->insert(out->end(), made.begin(), made.end());
    return true;
}

// Vertex inputs go to the slots of their semantics; values between the stages
// are matched by semantic through names both stages give them.
bool Translation::Interface(spvc_resources resources, const FrontEndFacts& facts, bool* writesPosition) {
    const bool vertex = stage == D3D9_STAGE_VERTEX;
    for (spvc_resource_type kind : {SPVC_RESOURCE_TYPE_STAGE_INPUT, SPVC_RESOURCE_TYPE_STAGE_OUTPUT}) {
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        spvc_resources_get_resource_list_for_type(resources, kind, &list, &count);
        const bool input = kind == SPVC_RESOURCE_TYPE_STAGE_INPUT;
        for (size_t i = 0; i < count; ++i) {
            spvc_variable_id id = list[i].id;
            if (spvc_compiler_has_decoration(compiler, id, SpvDecorationBuiltIn)) continue;
            std::string name = RawName(id);
            auto s = facts.semantic.find(name);
            if (s == facts.semantic.end()) return Fail("'" + name + "' has no semantic");
            const std::string& key = s->second;
            if (vertex && input) {
                int slot = VertexSlot(key);
                if (slot < 0) return Fail("vertex input '" + name + "': no vertex format gives " + key);
                spvc_compiler_set_decoration(compiler, id, SpvDecorationLocation, unsigned(slot));
                spvc_compiler_set_name(compiler, id, ("vn_in_" + key).c_str());
            } else if (!vertex && !input) {
                // COLORn (or SV_TARGETn) is render target n.
                if (key.compare(0, 5, "COLOR") != 0 && key.compare(0, 9, "SV_TARGET") != 0)
                    return Fail("pixel output '" + name + "': " + key + " is not supported");
                spvc_compiler_set_decoration(compiler, id, SpvDecorationLocation, unsigned(key.back() - '0'));
            } else if (vertex && key == "POSITION0") {
                spvc_compiler_set_name(compiler, id, "vn_HlslPosition");
                *writesPosition = true;
            } else {
                spvc_compiler_unset_decoration(compiler, id, SpvDecorationLocation);
                spvc_compiler_set_name(compiler, id, ("vn_v_" + key).c_str());
            }
        }
    }
    return true;
}

}  // namespace

bool GL_IsGlslText(const char* text, size_t length) {
    std::string code = WithoutComments(text, length);
    std::vector<Token> t = Tokens(code, 0, code.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].text == "#" && i + 1 < t.size() && t[i + 1].text == "version") return true;
        // main( ) or main(void), declared void.
        if (t[i].text == "main" && i > 0 && t[i - 1].text == "void" && i + 2 < t.size() && t[i + 1].text == "(") {
            size_t close = i + 2;
            if (t[close].text == "void") ++close;
            if (close < t.size() && t[close].text == ")") return true;
        }
    }
    return false;
}

bool GL_ShaderTextFits(const char* text, size_t length, std::string* why) {
    if (length > kMaxShaderText) {
        *why = "the text is " + std::to_string(length) + " bytes long; a shader text may have at most " +
               std::to_string(kMaxShaderText);
        return false;
    }
    std::string code = WithoutComments(text, length);
    // Neither language has other characters outside its comments (and glslang's
    // HLSL front end takes '$' as a part of its own names, and fails on it).
    for (char c : code) {
        uint8_t b = uint8_t(c);
        if ((b < 0x20 && !std::isspace(b)) || b >= 0x7F || c == '$' || c == '@' || c == '`') {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02X", b);
            *why = std::string("the text holds a character no shader language has (") + hex + ")";
            return false;
        }
    }
    int depth = 0, deepest = 0, nesting = 0, elses = 0;
    for (size_t i = 0; i < code.size();) {
        char c = code[i];
        if (IsWordChar(c)) {
            size_t b = i;
            while (i < code.size() && IsWordChar(code[i])) ++i;
            size_t n = i - b;
            const char* w = code.c_str() + b;
            bool nests = (n == 2 && !strncmp(w, "if", 2)) || (n == 3 && !strncmp(w, "for", 3)) ||
                         (n == 5 && !strncmp(w, "while", 5)) || (n == 2 && !strncmp(w, "do", 2));
            if (n == 4 && !strncmp(w, "else", 4)) nests = true, ++elses;
            if (nests) ++nesting;
        } else {
            if (c == '(' || c == '[' || c == '{') deepest = std::max(deepest, ++depth);
            if (c == ')' || c == ']' || c == '}') --depth;
            if (c == ';' || c == '{' || c == '}') nesting = 0;
            else if (strchr("+-*/%<>=!&|^?~([", c) || (c == ',' && depth > 0)) ++nesting;
            ++i;
        }
        if (deepest > kMaxBracketDepth) {
            *why = "brackets are nested more than " + std::to_string(kMaxBracketDepth) + " deep";
            return false;
        }
        if (nesting > kMaxStatementNesting) {
            *why = "a statement has more than " + std::to_string(kMaxStatementNesting) + " operators";
            return false;
        }
        if (elses > kMaxElse) {
            *why = "more than " + std::to_string(kMaxElse) + " 'else'";
            return false;
        }
    }
    return MacroGuard().Check(code, why);
}

std::string GL_VertexEpilogue(const char* position) {
    std::string s = "\n#undef main\nuniform vec4 vn_PixelFix;\nvoid main() {\n  vn_user_main();\n";
    if (position) s += std::string("  gl_Position = ") + position + ";\n";
    s += "  vec4 c = gl_Position;\n"
         "  gl_Position = vec4(c.x + vn_PixelFix.x * c.w, vn_PixelFix.y * c.w - c.y, 2.0 * c.z - c.w, c.w);\n"
         "}\n";
    return s;
}

bool GL_TranslateHlsl(D3D9ShaderStage stage, const char* source, size_t length, const char* entry,
                      GLTranslated* out, std::string* messages) {
    const std::vector<Token> tokens = CodeTokens(WithoutComments(source, length));
    if (!BracketsPairUp(tokens)) {
        *messages = "the brackets do not pair up";
        return false;
    }
    if (!LoopHeadersWhole(tokens)) {
        *messages = "a for loop's header needs two ';'";
        return false;
    }
    // Every declaration outside a function ends in ';' or '}'; glslang's HLSL
    // front end crashes on a text that stops after "in", "out" or "inout".
    if (!tokens.empty() && tokens.back().text != ";" && tokens.back().text != "}") {
        *messages = "the text ends inside a declaration";
        return false;
    }
    std::string twice = GlobalDeclaredTwice(tokens);
    if (!twice.empty()) {
        *messages = "'" + twice + "' is declared twice";
        return false;
    }
    FrontEndResult front;
    if (!FrontEndInChild(stage, source, length, entry, &front, messages)) return false;
    if (!front.compiled) {
        *messages = front.messages;
        return false;
    }
    const std::string& spirvErrors = front.spirvErrors;
    const FrontEndFacts& facts = front.facts;
    const std::vector<unsigned>& spirv = front.spirv;

    Translation x;
    x.stage = stage;
    spvc_parsed_ir ir = nullptr;
    spvc_resources resources = nullptr;
    spvc_set active = nullptr;
    spvc_compiler_options opts = nullptr;
    bool writesPosition = false;
    const char* glsl = nullptr;
    bool ok = spvc_context_create(&x.context) == SPVC_SUCCESS &&
              !x.SpvcFailed(spvc_context_parse_spirv(x.context, spirv.data(), spirv.size(), &ir)) &&
              !x.SpvcFailed(spvc_context_create_compiler(x.context, SPVC_BACKEND_GLSL, ir,
                                                         SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &x.compiler)) &&
              !x.SpvcFailed(spvc_compiler_get_active_interface_variables(x.compiler, &active)) &&
              !x.SpvcFailed(spvc_compiler_set_enabled_interface_variables(x.compiler, active)) &&
              !x.SpvcFailed(spvc_compiler_create_shader_resources_for_active_variables(x.compiler, &resources, active));
    ok = ok && x.Constants(resources, facts, &out->constants) && x.Samplers(resources, facts, &out->constants) &&
         x.Interface(resources, facts, &writesPosition);
    ok = ok && !x.SpvcFailed(spvc_compiler_create_compiler_options(x.compiler, &opts));
    if (ok) {
        spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
        spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
        spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
        ok = !x.SpvcFailed(spvc_compiler_install_compiler_options(x.compiler, opts)) &&
             !x.SpvcFailed(spvc_compiler_compile(x.compiler, &glsl));
    }
    if (!ok) {
        *messages = x.error.empty() ? std::string("the shader could not be translated") : x.error;
        if (!spirvErrors.empty()) *messages += "\n" + spirvErrors;
        out->constants.clear();
        return false;
    }
    out->glsl = glsl;
    if (stage == D3D9_STAGE_VERTEX) {
        // The shader's main runs first; the position is adjusted after it.
        size_t line = out->glsl.find('\n');
        out->glsl.insert(line == std::string::npos ? out->glsl.size() : line + 1, "#define main vn_user_main\n");
        out->glsl += GL_VertexEpilogue(writesPosition ? "vn_HlslPosition" : nullptr);
    }
    for (GLConstant& c : out->constants) c.desc.Name = c.name;
    return true;
}

void GL_EndHlslCompiles() {
    if (!g_childMayRun.exchange(false)) return;
    std::lock_guard<std::mutex> hold(g_frontEndLock);
    if (g_child) g_child->End();
}

void D3D9GL_SetHlslCompilerChild(int milliseconds, void (*beforeWork)(int answerSocket, D3D9ShaderStage stage)) {
    std::lock_guard<std::mutex> hold(g_frontEndLock);
    g_childMilliseconds = milliseconds;
    g_childHook = beforeWork;
    g_child.reset();
}

