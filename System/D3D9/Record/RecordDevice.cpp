/*
 * Implements a Direct3D 9 device that works in memory alone: state setters, creators, locks and
 * draws are written as lines of text to a log, and each accepted draw keeps a copy of the state it
 * was issued with. A logged call builds its line, asks Injected for a planned failure, checks its
 * arguments, changes state and ends in Done, which adds the error's name and stores the line.
 * Clears and copies really change the pixels, and locks hand out the real memory. Two kinds of
 * work are put off: whole-surface clears and copies wait on the surfaces until Settle, and the
 * vertices of a buffer draw wait in pending_ until TakeVertices. Code that touches pixels or
 * buffer bytes has to make those real first. Strings and draw blocks are recycled through pools
 * kept per thread.
 */
#include "System/D3D9/Record/RecordDevice.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"
#include "System/D3DX/D3DX9.h"
#include "System/D3DX/D3DXImage.h"

// Every object of the device: its log name and the device it reports to (null
// once the device is gone).
class RecordObject {
public:
    // Objects made without a prefix (the back buffer, the automatic depth surface, texture levels)
    // are named by their maker right after construction.
    std::string name;
    // Not a counted reference. An object can outlive its device, so methods that log or ask for
    // injected failures test this pointer first.
    RecordDevice* device = nullptr;

    // A null prefix takes no serial, so the levels of a texture do not shift the numbers in the
    // names of later objects. The object registers itself with the device, which needs the list to
    // cut the tie when it goes first.
    RecordObject(RecordDevice* dev, const char* prefix, int kind) : device(dev) {
        if (prefix) name = prefix + std::to_string(dev->NextSerial(kind));
        dev->Adopt(this);
    }
    // Leaving the device's list matters because the device's destructor writes to every object
    // still on it. The destructor of a derived class runs before this one and can still use
    // device.
    virtual ~RecordObject() {
        if (device) device->Forget(this);
    }
    RecordObject(const RecordObject&) = delete;
    RecordObject& operator=(const RecordObject&) = delete;
};

namespace {

// Each value indexes the device's serials_, so textures, targets, buffers and so on are numbered
// independently of each other. A new kind needs a slot there as well.
enum SerialKind { kTexture, kTarget, kDepth, kBuffer, kDecl, kVertexShader, kPixelShader };

// Log lines are built into strings taken from here and given back when the
// log forgets them, so a frame's calls, logged again each frame, allocate
// nothing once the first frames have been logged.
constexpr size_t kSpareLines = 4096;

// Whether this thread's pools are gone (its thread-local objects are being
// destroyed): what is made or given back then goes to the heap.
thread_local bool tPoolsGone = false;

struct SpareLinePool {
    std::vector<std::string> lines;
    // Runs when the thread ends. The flag is a plain bool with no destructor of its own, so it can
    // still be read by thread-local objects that are destroyed after this pool.
    ~SpareLinePool() { tPoolsGone = true; }
};

// The flag is shared with the pool of draw blocks: whichever of the two is destroyed first
// switches both off for the rest of the thread's end. Callers must handle null.
std::vector<std::string>* SpareLines() {
    thread_local SpareLinePool pool;
    return tPoolsGone ? nullptr : &pool.lines;
}

// A recycled string keeps its capacity through clear, so a line of similar length is written
// without an allocation.
std::string NewLine() {
    std::vector<std::string>* pool = SpareLines();
    if (!pool || pool->empty()) {
        std::string line;
        // Reserving well past the size of a string's built-in buffer gives the line heap memory
        // from the start, which is what RecycleLines looks for when it decides what to keep.
        line.reserve(64);
        return line;
    }
    std::string line = std::move(pool->back());
    pool->pop_back();
    line.clear();
    return line;
}

// Moves strings out of the range and leaves the husks behind, so the caller must erase or clear
// that range afterwards, as ForgetBefore and ClearLog do. Once the pool holds kSpareLines strings
// the rest are left to be freed by that erase.
void RecycleLines(std::vector<std::string>::iterator first, std::vector<std::string>::iterator last) {
    std::vector<std::string>* pool = SpareLines();
    if (!pool) return;
    for (; first != last && pool->size() < kSpareLines; ++first)
        if (first->capacity() > 15) pool->push_back(std::move(*first));
}

// Digits come out lowest first and are then written backwards. For 0x1f in base 16 with width 8
// the buffer holds "f1", n is 2, six zeros are written and then "1f", giving 0000001f. The do loop
// makes a zero come out as one digit. 24 places are enough for the 20 decimal digits of the
// largest 64-bit value.
void AppendUnsigned(std::string& out, unsigned long long v, unsigned base, int width = 0) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    for (int pad = width - n; pad > 0; --pad) out += '0';
    while (n) out += digits[--n];
}

// The negation is done in unsigned arithmetic, so the most negative value, which has no positive
// counterpart in long long, still comes out right instead of overflowing.
void AppendSigned(std::string& out, long long v) {
    if (v < 0) out += '-';
    AppendUnsigned(out, v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v), 10);
}

// A value as "%g" writes it. Whole numbers of up to six digits are written
// as integers (as %g does), the rest by to_chars with %g's precision, which
// gives the same text without printf's cost (matrices are logged several
// times a frame).
void AppendG(std::string& out, double v) {
    // The range tests must come before the cast, because converting a double that does not fit
    // into long long is undefined. NaN and the infinities fail them and go to to_chars. One
    // million itself is left out, since %g writes it as 1e+06.
    if (v > -1e6 && v < 1e6 && v == double(static_cast<long long>(v))) {
        // Negative zero equals zero and would lose its sign in the cast, while %g writes it as -0.
        if (v == 0 && std::signbit(v)) out += '-';
        AppendSigned(out, static_cast<long long>(v));
        return;
    }
    char text[32];
    // Six significant digits with sign and exponent, such as -1.23457e-308, take far less than 32
    // characters, so the result's error code need not be looked at.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
    out.append(text, r.ptr);
}

// Whether fmt holds only the conversions the log's lines use (%s, %d, %u, %x,
// %08x, %zu, %g and %%, no other flags, widths or precisions): those are
// written without the printf machinery, once per call of a frame.
bool PlainFormat(const char* fmt) {
    // A percent sign at the very end makes c the terminator, which matches none of the accepted
    // letters, so the function returns false before the loop could step past the end of the text.
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') continue;
        const char c = *++p;
        // For the two longer conversions p is moved to their last character and the loop's own
        // increment steps past it: one place on for the u of %zu, two for the x of %08x.
        if ((c == 'z' && p[1] == 'u') || (c == '0' && p[1] == '8' && p[2] == 'x')) {
            p += c == 'z' ? 1 : 2;
            continue;
        }
        if (c != 's' && c != 'd' && c != 'u' && c != 'x' && c != 'g' && c != '%') return false;
    }
    return true;
}

void AppendFormatV(std::string& out, const char* fmt, va_list ap) {
    // The switch below must know exactly the conversions PlainFormat lets through. One added there
    // without a case here would fall to the default, which writes a percent sign and takes no
    // argument, and the arguments after it would be read with the wrong types.
    if (PlainFormat(fmt)) {
        const char* p = fmt;
        while (*p) {
            const char* run = p;
            while (*p && *p != '%') ++p;
            out.append(run, p);
            if (!*p) break;
            switch (*++p) {
                case 's': {
                    const char* text = va_arg(ap, const char*);
                    out += text ? text : "(null)";
                    break;
                }
                case 'd': AppendSigned(out, va_arg(ap, int)); break;
                case 'u': AppendUnsigned(out, va_arg(ap, unsigned), 10); break;
                case 'x': AppendUnsigned(out, va_arg(ap, unsigned), 16); break;
                // PlainFormat has already made sure that a zero here begins 08x, so p can jump
                // straight to the x and the common increment below steps over it.
                case '0':
                    p += 2;
                    AppendUnsigned(out, va_arg(ap, unsigned), 16, 8);
                    break;
                case 'g': AppendG(out, va_arg(ap, double)); break;
                case 'z':
                    ++p;
                    AppendUnsigned(out, va_arg(ap, size_t), 10);
                    break;
                // Only %% can arrive here, since every other accepted conversion has its own case.
                default: out += '%'; break;
            }
            ++p;
        }
        return;
    }
    char buf[512];
    // The first vsnprintf uses up ap. A text that turns out too long for buf is formatted a second
    // time, and that needs an untouched copy of the arguments.
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    // vsnprintf returns the full length without the terminator, even when it had to cut the text.
    // A length below 512 therefore means buf holds everything, and a negative one, an error,
    // appends nothing.
    if (n < int(sizeof buf)) {
        out.append(buf, n < 0 ? 0 : size_t(n));
    } else {
        const size_t at = out.size();
        // One more character than the text needs, because vsnprintf also writes a terminating
        // zero; the second resize drops it again.
        out.resize(at + size_t(n) + 1);
        vsnprintf(&out[at], size_t(n) + 1, fmt, again);
        out.resize(at + size_t(n));
    }
    va_end(again);
}

// The attribute lets the compiler check the arguments against the format string, which matters
// here because the fast path reads them by the letters alone.
void Append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    AppendFormatV(out, fmt, ap);
    va_end(ap);
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Starts from a pooled string. A line that goes on to the log through Done comes back to the pool
// when the log forgets it.
std::string Format(const char* fmt, ...) {
    std::string out = NewLine();
    va_list ap;
    va_start(ap, fmt);
    AppendFormatV(out, fmt, ap);
    va_end(ap);
    return out;
}

// Null for a result that has no name here; Done then writes the code as eight hex digits.
const char* ResultName(HRESULT hr) {
    switch (hr) {
        case D3DERR_INVALIDCALL: return "INVALIDCALL";
        case D3DERR_NOTAVAILABLE: return "NOTAVAILABLE";
        case D3DERR_OUTOFVIDEOMEMORY: return "OUTOFVIDEOMEMORY";
        case D3DERR_DEVICELOST: return "DEVICELOST";
        case D3DERR_DEVICENOTRESET: return "DEVICENOTRESET";
        case D3DERR_NOTFOUND: return "NOTFOUND";
        case D3DERR_WRONGTEXTUREFORMAT: return "WRONGTEXTUREFORMAT";
        case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
        case E_FAIL: return "E_FAIL";
        default: return nullptr;
    }
}

// A format outside the list is logged by its decimal number, so an odd value passed by a caller
// can still be seen in the line.
std::string FormatName(uint32_t f) {
    switch (f) {
        case D3DFMT_UNKNOWN: return "UNKNOWN";
        case D3DFMT_R8G8B8: return "R8G8B8";
        case D3DFMT_A8R8G8B8: return "A8R8G8B8";
        case D3DFMT_X8R8G8B8: return "X8R8G8B8";
        case D3DFMT_R5G6B5: return "R5G6B5";
        case D3DFMT_X1R5G5B5: return "X1R5G5B5";
        case D3DFMT_A1R5G5B5: return "A1R5G5B5";
        case D3DFMT_A4R4G4B4: return "A4R4G4B4";
        case D3DFMT_A8: return "A8";
        case D3DFMT_A8B8G8R8: return "A8B8G8R8";
        case D3DFMT_L8: return "L8";
        case D3DFMT_D16_LOCKABLE: return "D16_LOCKABLE";
        case D3DFMT_D32: return "D32";
        case D3DFMT_D24S8: return "D24S8";
        case D3DFMT_D24X8: return "D24X8";
        case D3DFMT_D16: return "D16";
        case D3DFMT_R16F: return "R16F";
        case D3DFMT_R32F: return "R32F";
        case D3DFMT_DXT1: return "DXT1";
        case D3DFMT_DXT2: return "DXT2";
        case D3DFMT_DXT3: return "DXT3";
        case D3DFMT_DXT4: return "DXT4";
        case D3DFMT_DXT5: return "DXT5";
    }
    return std::to_string(f);
}

// The index is the numeric D3DPOOL value, from 0 for DEFAULT to 3 for SCRATCH. Anything higher
// reaches this function too, because lines are built before the arguments are checked.
const char* PoolName(uint32_t p) {
    static const char* names[] = {"DEFAULT", "MANAGED", "SYSTEMMEM", "SCRATCH"};
    return p < 4 ? names[p] : "?";
}

// Primitive types begin at 1, so slot 0 only fills the gap.
const char* PrimitiveName(uint32_t t) {
    static const char* names[] = {"?", "POINTLIST", "LINELIST", "LINESTRIP", "TRIANGLELIST", "TRIANGLESTRIP",
                                  "TRIANGLEFAN"};
    return t <= 6 ? names[t] : "?";
}

// The state's name, or its number for a state without one (null).
const char* RenderStateName(uint32_t s) {
    switch (s) {
// Each entry makes a case label and its text from the same word, so the two cannot drift apart.
#define RS(n) \
    case D3DRS_##n: return #n;
        RS(ZENABLE) RS(FILLMODE) RS(SHADEMODE) RS(ZWRITEENABLE) RS(ALPHATESTENABLE) RS(LASTPIXEL) RS(SRCBLEND)
        RS(DESTBLEND) RS(CULLMODE) RS(ZFUNC) RS(ALPHAREF) RS(ALPHAFUNC) RS(DITHERENABLE) RS(ALPHABLENDENABLE)
        RS(FOGENABLE) RS(SPECULARENABLE) RS(FOGCOLOR) RS(FOGTABLEMODE) RS(FOGSTART) RS(FOGEND) RS(FOGDENSITY)
        RS(RANGEFOGENABLE) RS(STENCILENABLE) RS(STENCILFAIL) RS(STENCILZFAIL) RS(STENCILPASS) RS(STENCILFUNC)
        RS(STENCILREF) RS(STENCILMASK) RS(STENCILWRITEMASK) RS(TEXTUREFACTOR) RS(CLIPPING) RS(LIGHTING) RS(AMBIENT)
        RS(FOGVERTEXMODE) RS(COLORVERTEX) RS(NORMALIZENORMALS) RS(DIFFUSEMATERIALSOURCE) RS(SPECULARMATERIALSOURCE)
        RS(AMBIENTMATERIALSOURCE) RS(EMISSIVEMATERIALSOURCE) RS(POINTSIZE) RS(MULTISAMPLEANTIALIAS)
        RS(COLORWRITEENABLE) RS(BLENDOP) RS(SCISSORTESTENABLE) RS(COLORWRITEENABLE1) RS(COLORWRITEENABLE2)
        RS(COLORWRITEENABLE3) RS(BLENDFACTOR) RS(SEPARATEALPHABLENDENABLE) RS(SRCBLENDALPHA) RS(DESTBLENDALPHA)
        RS(BLENDOPALPHA)
#undef RS
    }
    return nullptr;
}

void AppendRenderStateName(std::string& out, uint32_t s) {
    if (const char* name = RenderStateName(s)) out += name;
    else AppendUnsigned(out, s, 10);
}

// Direct3D passes these states as the bits of a float inside a 32-bit integer, so AppendStateValue
// turns them back: 0x3F800000 is logged as 1.
bool IsFloatState(uint32_t s) {
    return s == D3DRS_FOGSTART || s == D3DRS_FOGEND || s == D3DRS_FOGDENSITY || s == D3DRS_POINTSIZE;
}
// Logged as eight hex digits. The two stencil masks are in the list as well, since they are bit
// patterns like the colours.
bool IsColourState(uint32_t s) {
    return s == D3DRS_FOGCOLOR || s == D3DRS_AMBIENT || s == D3DRS_TEXTUREFACTOR || s == D3DRS_BLENDFACTOR ||
           s == D3DRS_STENCILMASK || s == D3DRS_STENCILWRITEMASK;
}

void AppendStateValue(std::string& out, uint32_t s, uint32_t v) {
    if (IsFloatState(s)) {
        float f;
        // Copying the bytes reads the integer's bits as a float without breaking the aliasing
        // rules; a cast would convert the number instead.
        memcpy(&f, &v, 4);
        AppendG(out, double(f));
    } else if (IsColourState(s)) {
        out += "0x";
        AppendUnsigned(out, v, 16, 8);
    } else {
        AppendUnsigned(out, v, 10);
    }
}

// Indexed by the numeric sampler state, with slot 0 unused. SetSamplerState logs before it checks
// the type, hence the bound test.
const char* SamplerStateName(uint32_t s) {
    static const char* names[] = {"?",         "ADDRESSU",      "ADDRESSV",    "ADDRESSW",
                                  "BORDERCOLOR", "MAGFILTER",   "MINFILTER",   "MIPFILTER",
                                  "MIPMAPLODBIAS", "MAXMIPLEVEL", "MAXANISOTROPY", "SRGBTEXTURE",
                                  "ELEMENTINDEX", "DMAPOFFSET"};
    return s < 14 ? names[s] : "?";
}

// Only the stage states listed here have a name; the others are logged by number.
void AppendStageStateName(std::string& out, uint32_t s) {
    const char* name = nullptr;
    switch (s) {
        case D3DTSS_COLOROP: name = "COLOROP"; break;
        case D3DTSS_COLORARG1: name = "COLORARG1"; break;
        case D3DTSS_COLORARG2: name = "COLORARG2"; break;
        case D3DTSS_ALPHAOP: name = "ALPHAOP"; break;
        case D3DTSS_ALPHAARG1: name = "ALPHAARG1"; break;
        case D3DTSS_ALPHAARG2: name = "ALPHAARG2"; break;
        case D3DTSS_TEXCOORDINDEX: name = "TEXCOORDINDEX"; break;
        case D3DTSS_TEXTURETRANSFORMFLAGS: name = "TEXTURETRANSFORMFLAGS"; break;
    }
    if (name) out += name;
    else AppendUnsigned(out, s, 10);
}

// The eight texture matrices are logged as TEXTURE0 to TEXTURE7 by their distance from
// D3DTS_TEXTURE0, and an unknown state by its number.
void AppendTransformName(std::string& out, uint32_t t) {
    if (t == D3DTS_WORLD) out += "WORLD";
    else if (t == D3DTS_VIEW) out += "VIEW";
    else if (t == D3DTS_PROJECTION) out += "PROJECTION";
    else if (t >= D3DTS_TEXTURE0 && t < D3DTS_TEXTURE0 + 8) Append(out, "TEXTURE%u", t - D3DTS_TEXTURE0);
    else AppendUnsigned(out, t, 10);
}

// Values are logged as "[a b c d; e f g h]", each as "%g" writes it. A
// renderer sets the same few matrices over and over (a view and a projection
// for every target of every frame): the text of the last few short lists is
// kept with their exact bits and reused.
void AppendFloats(std::string& out, const float* v, uint32_t count, uint32_t group) {
    // An entry is found again only if the count, the grouping and all the bits agree. Comparing
    // bits and not floats keeps 0 and -0 apart, whose texts differ, and lets a list containing NaN
    // match itself.
    struct Known {
        uint32_t count = 0, group = 0;
        float values[16];
        std::string text;
    };
    constexpr size_t kKnown = 8;
    thread_local Known known[kKnown];
    thread_local size_t next = 0;
    // Sixteen values are one matrix or four shader registers. Empty lists are excluded too, so an
    // entry not used yet, whose count is 0, can never match.
    const bool keep = count && count <= 16;
    if (keep)
        for (const Known& k : known)
            if (k.count == count && k.group == group && memcmp(k.values, v, count * sizeof(float)) == 0) {
                out += k.text;
                return;
            }
    // The string usually holds the beginning of the call already; this remembers where the list
    // starts so that only its own text is kept below.
    const size_t at = out.size();
    out += '[';
    for (uint32_t i = 0; i < count; ++i) {
        // With group 4 the separator before value 4 is "; " and the one before value 5 a space.
        // The caller must pass a group above 0 as soon as there are two values.
        if (i) out += (i % group) ? " " : "; ";
        AppendG(out, double(v[i]));
    }
    out += ']';
    if (!keep) return;
    Known& k = known[next];
    // The entries form a ring: the one written longest ago is replaced next, whether or not it has
    // been matched since.
    next = (next + 1) % kKnown;
    k.count = count;
    k.group = group;
    memcpy(k.values, v, count * sizeof(float));
    k.text.assign(out, at, std::string::npos);
}

std::string Floats(const float* v, uint32_t count, uint32_t group) {
    std::string s = NewLine();
    AppendFloats(s, v, count, group);
    return s;
}

// The same layout as AppendFloats but without the memory of recent lists.
void AppendInts(std::string& out, const int32_t* v, uint32_t count, uint32_t group) {
    out += '[';
    for (uint32_t i = 0; i < count; ++i) {
        if (i) out += (i % group) ? " " : "; ";
        AppendSigned(out, v[i]);
    }
    out += ']';
}

void AppendRect(std::string& out, const RECT* r) {
    if (r) Append(out, "{%d,%d,%d,%d}", r->left, r->top, r->right, r->bottom);
    else out += "null";
}

// Meant for use inside the arguments of Format: the temporary string lives until the whole
// expression ends, so its c_str() stays valid during the call.
std::string RectText(const RECT* r) {
    std::string s = NewLine();
    AppendRect(s, r);
    return s;
}

// ---- objects ---------------------------------------------------------------

class RecordBuffer : public ID3DXBuffer {
public:
    // The bytes are copied, so the caller's memory may go as soon as the constructor returns.
    explicit RecordBuffer(const void* data, size_t size) : bytes_(static_cast<const uint8_t*>(data),
                                                                   static_cast<const uint8_t*>(data) + size) {}
    // Messages get a terminating zero, since callers read them as a C string. GetBufferSize counts
    // it.
    explicit RecordBuffer(const std::string& text) : bytes_(text.begin(), text.end()) { bytes_.push_back(0); }
    void* GetBufferPointer() override { return bytes_.data(); }
    uint32_t GetBufferSize() override { return uint32_t(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

class RecordTexture;

// A block of pixels in ordinary memory, used for the back buffer, render targets, depth surfaces
// and the levels of textures. At any time it is at one end of at most one waiting copy, because
// StretchRect settles older copies before it links two surfaces, so chains of waiting copies do
// not form.
class RecordSurface : public IDirect3DSurface9, public RecordObject {
public:
    D3DSURFACE_DESC desc{};
    // Set by the maker: textures outside the default pool or with dynamic usage, and render
    // targets that were asked to be lockable. The back buffer and the depth surfaces keep false.
    bool lockable = false;
    bool locked = false;
    uint8_t* bits = nullptr;
    // pitch is the bytes from one stored row to the next. For compressed formats a stored row is a
    // row of 4x4 blocks, so pixel row 8 lies at 2 * pitch.
    uint32_t pitch = 0, rows = 0;
    // The texture this is a level of, without a counted reference. The texture holds the reference
    // to its levels and clears this pointer when it goes.
    RecordTexture* container = nullptr;
    uint32_t level = 0;
    // A whole-surface copy not made yet (see Settle): this surface's pixels are
    // copyFrom's, which have not changed since; or copyTo's pixels are this one's.
    RecordSurface* copyFrom = nullptr;
    // Both ends of a link are set together and cleared together, and neither holds a reference on
    // the other. The destructor therefore has to undo the link from whichever end dies first.
    RecordSurface* copyTo = nullptr;
    // A clear of every pixel not made yet (see Settle): each 4-byte pixel is
    // fillValue. A surface waiting for a copy has none.
    bool fillPending = false;
    uint32_t fillValue = 0;

    RecordSurface(RecordDevice* dev, const char* prefix, int kind, uint32_t w, uint32_t h, D3DFORMAT format,
                  uint32_t usage, D3DPOOL pool, D3DMULTISAMPLE_TYPE ms)
        : RecordObject(dev, prefix, kind) {
        desc.Format = format;
        desc.Type = D3DRTYPE_SURFACE;
        desc.Usage = usage;
        desc.Pool = pool;
        desc.MultiSampleType = ms;
        desc.Width = w;
        desc.Height = h;
        pitch = D3DFormatPitch(format, w);
        rows = D3DFormatRows(format, h);
        // The extra byte keeps the request above zero even when the surface has no bytes.
        bits = static_cast<uint8_t*>(MemMgr_Alloc(size_t(pitch) * rows + 1));
    }
    // A surface that still waits for these pixels must get them before they are freed. In the
    // other direction nothing is lost: the source only has to stop pointing here.
    ~RecordSurface() override {
        if (copyTo) CopyTo(copyTo);
        if (copyFrom) copyFrom->copyTo = nullptr;
        MemMgr_Free(bits);
    }

    // Makes the copy this surface is part of and its clear real and forgets
    // them; everything that reads or writes pixels other than a whole copy or a
    // whole clear calls it first.
    void Settle() {
        // The copies must come first. A source that still owes a clear hands over just its fill
        // value, and the next line then has to turn that value into pixels here.
        SettleCopies();
        if (fillPending) Fill();
    }
    // The copies only: a clear still to be made goes with the pixels.
    void SettleCopies() {
        // Only one of these two lines has work to do, since a surface is never source and
        // destination of waiting copies at once.
        if (copyFrom) copyFrom->CopyTo(this);
        if (copyTo) CopyTo(copyTo);
    }
    // Whether a clear of every pixel can wait until they are touched.
    bool CanFillLater() const { return D3DFormatBytes(desc.Format) == 4 && !D3DFormatIsCompressed(desc.Format) && !locked; }
    // Every pixel becomes value when the pixels are next touched (a render
    // target is cleared twice a frame, its pixels rarely read). A copy waiting
    // for the old pixels takes them first, as they lie when it can; the copy
    // this surface waits for is no longer wanted.
    void FillLater(uint32_t value) {
        if (copyTo) {
            // When the old pixels are really in memory the two surfaces trade buffers: the waiting
            // one gets the old pixels without a copy, and this one gets a buffer whose contents no
            // longer matter, because the clear replaces them. With a clear still owed, bits does
            // not show the surface's true contents, so CopyTo passes on the fill value instead.
            if (!fillPending && Exchangeable(copyTo)) {
                std::swap(bits, copyTo->bits);
                copyTo->copyFrom = nullptr;
                copyTo = nullptr;
            } else {
                CopyTo(copyTo);
            }
        }
        // Every pixel is about to be replaced, so the copy that was to arrive here is dropped
        // unmade and its source is free again.
        if (copyFrom) {
            copyFrom->copyTo = nullptr;
            copyFrom = nullptr;
        }
        fillPending = true;
        fillValue = value;
    }
    // A whole copy onto this surface is about to wait: its own clear is overtaken.
    void Overwritten() { fillPending = false; }
    // Whether the pixels can be handed to another surface of the same shape as
    // they lie: no rows padded, nothing locked.
    bool Exchangeable(const RecordSurface* other) const {
        return other != this && desc.Format == other->desc.Format && desc.Width == other->desc.Width &&
               desc.Height == other->desc.Height && pitch == other->pitch && rows == other->rows &&
               pitch == desc.Width * D3DFormatBytes(desc.Format) && !D3DFormatIsCompressed(desc.Format) &&
               !locked && !other->locked;
    }

private:
    void CopyTo(RecordSurface* to) {
        // A clear the source still owes is passed on as a value, and the source goes on owing it
        // as well. Otherwise the whole allocation is copied in one go, which needs equal pitch and
        // rows on both sides; StretchRect links only surfaces that pass Exchangeable.
        if (fillPending) {
            to->fillPending = true;
            to->fillValue = fillValue;
        } else {
            memcpy(to->bits, bits, size_t(pitch) * rows);
            to->fillPending = false;
        }
        to->copyFrom = nullptr;
        copyTo = nullptr;
    }
    // One row filled by doubling, then copied down.
    void Fill() {
        fillPending = false;
        const size_t length = size_t(desc.Width) * 4;
        // Without this a surface of no width or height would have four bytes written to memory it
        // does not have.
        if (!length || !desc.Height) return;
        memcpy(bits, &fillValue, 4);
        // Each step copies what is already filled. For a row of 5 pixels, 20 bytes, it copies 4,
        // then 8, then the remaining 4, and the minimum keeps the last step inside the row.
        for (size_t done = 4; done < length; done *= 2) memcpy(bits + done, bits, std::min(done, length - done));
        for (uint32_t y = 1; y < desc.Height; ++y) memcpy(bits + size_t(y) * pitch, bits, length);
    }

public:

    HRESULT GetDesc(D3DSURFACE_DESC* out) override {
        if (!out) return D3DERR_INVALIDCALL;
        *out = desc;
        return D3D_OK;
    }
    IDirect3DTexture9* GetContainerTexture() override;
    HRESULT LockRect(D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags) override;
    HRESULT UnlockRect() override;

    // Checks and performs a lock (logged by the caller).
    HRESULT DoLock(D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags);
    bool IsTarget() const { return (desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    // The right and bottom edges lie outside the rectangle, so an empty one is refused. Negative
    // values are ruled out first, which makes the unsigned comparisons with the size valid. In a
    // compressed format the left and top edges must fall on a block, that is on a multiple of 4.
    bool ValidRect(const RECT& r) const {
        if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top) return false;
        if (uint32_t(r.right) > desc.Width || uint32_t(r.bottom) > desc.Height) return false;
        if (D3DFormatIsCompressed(desc.Format) && ((r.left | r.top) & 3)) return false;
        return true;
    }
};

// A chain of levels with one dirty rectangle for all of them. Locks of level 0 and AddDirtyRect
// widen the rectangle, and UpdateTexture reads it to decide what to copy and then marks the
// texture clean.
class RecordTexture : public IDirect3DTexture9, public RecordObject {
public:
    // Each entry is the reference the texture owns from creating the level; a caller that asks for
    // a level gets a further one.
    std::vector<RecordSurface*> levels;
    uint32_t usage;
    D3DPOOL pool;
    D3DFORMAT format;
    bool dirty = true;  // a new texture is dirty as a whole
    // In pixels of level 0. It means something only while dirty is set.
    RECT dirtyRect{0, 0, 0, 0};

    RecordTexture(RecordDevice* dev, uint32_t w, uint32_t h, uint32_t count, uint32_t use, D3DFORMAT fmt, D3DPOOL p)
        : RecordObject(dev, "tex", kTexture), usage(use), pool(p), format(fmt) {
        dirtyRect = {0, 0, int32_t(w), int32_t(h)};
        for (uint32_t l = 0; l < count; ++l) {
            // Made without a prefix, so the level uses no serial: the levels of tex3 are called
            // tex3[0], tex3[1] and so on.
            RecordSurface* s = new RecordSurface(dev, nullptr, 0, w, h, fmt, use, p, D3DMULTISAMPLE_NONE);
            s->name = name + "[" + std::to_string(l) + "]";
            s->desc.Type = D3DRTYPE_SURFACE;
            s->container = this;
            s->level = l;
            // A texture in the default pool can be locked only when it is dynamic; in the other
            // pools it always can.
            s->lockable = p != D3DPOOL_DEFAULT || (use & D3DUSAGE_DYNAMIC);
            levels.push_back(s);
            // Each side is halved but never falls below 1: 8x2 is followed by 4x1, 2x1 and 1x1.
            w = w > 1 ? w >> 1 : 1;
            h = h > 1 ? h >> 1 : 1;
        }
    }
    // A caller may still hold a level, which then lives on. Its back pointer must be cleared
    // before the release, or GetContainerTexture would add a reference to a destroyed texture.
    ~RecordTexture() override {
        for (RecordSurface* s : levels) {
            s->container = nullptr;
            s->Release();
        }
    }
    // A null rectangle means the whole of level 0. While the texture is dirty the result is the
    // box around old and new: {0,0,4,4} and then {8,8,16,16} give {0,0,16,16}. On a clean texture
    // the old rectangle is stale and is replaced.
    void MarkDirty(const RECT* r) {
        RECT full{0, 0, int32_t(levels[0]->desc.Width), int32_t(levels[0]->desc.Height)};
        const RECT& add = r ? *r : full;
        if (!dirty) {
            dirtyRect = add;
        } else {
            dirtyRect.left = std::min(dirtyRect.left, add.left);
            dirtyRect.top = std::min(dirtyRect.top, add.top);
            dirtyRect.right = std::max(dirtyRect.right, add.right);
            dirtyRect.bottom = std::max(dirtyRect.bottom, add.bottom);
        }
        dirty = true;
    }

    uint32_t GetLevelCount() override { return uint32_t(levels.size()); }
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) override {
        if (level >= levels.size() || !desc) return D3DERR_INVALIDCALL;
        *desc = levels[level]->desc;
        return D3D_OK;
    }
    // The caller receives a reference of its own and has to release it. The output is set to null
    // first, so a level out of range does not leave an old pointer there.
    HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface) override {
        if (!surface) return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (level >= levels.size()) return D3DERR_INVALIDCALL;
        levels[level]->AddRef();
        *surface = levels[level];
        return D3D_OK;
    }
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override {
        std::string line = Format("%s.LockRect(%u, %s, 0x%x)", name.c_str(), level, RectText(rect).c_str(), flags);
        // A planned failure is used up here even when the level is out of range, because it is
        // asked for before the arguments are checked. Without a device the lock still works and
        // simply goes unlogged.
        HRESULT hr = device ? device->Injected("LockRect") : D3D_OK;
        if (SUCCEEDED(hr)) hr = level < levels.size() ? levels[level]->DoLock(locked, rect, flags) : D3DERR_INVALIDCALL;
        return device ? device->Done(std::move(line), hr) : hr;
    }
    HRESULT UnlockRect(uint32_t level) override {
        std::string line = Format("%s.UnlockRect(%u)", name.c_str(), level);
        HRESULT hr = D3DERR_INVALIDCALL;
        // Unlocking a level that is out of range or not locked fails and changes nothing.
        if (level < levels.size() && levels[level]->locked) {
            levels[level]->locked = false;
            hr = D3D_OK;
        }
        return device ? device->Done(std::move(line), hr) : hr;
    }
    HRESULT AddDirtyRect(const RECT* rect) override {
        std::string line = Format("%s.AddDirtyRect(%s)", name.c_str(), RectText(rect).c_str());
        HRESULT hr = D3D_OK;
        // Only a given rectangle is checked; null is valid and marks the whole texture.
        if (rect && !levels[0]->ValidRect(*rect)) hr = D3DERR_INVALIDCALL;
        else MarkDirty(rect);
        return device ? device->Done(std::move(line), hr) : hr;
    }
    void PreLoad() override {
        if (device) device->Done(Format("%s.PreLoad()", name.c_str()), D3D_OK);
    }
    uint32_t SetPriority(uint32_t value) override {
        if (device) device->Done(Format("%s.SetPriority(%u)", name.c_str(), value), D3D_OK);
        uint32_t old = priority;
        priority = value;
        return old;
    }
    uint32_t priority = 0;
};

// Adds a reference for the caller. A surface that is not part of a texture, or whose texture is
// gone, returns null.
IDirect3DTexture9* RecordSurface::GetContainerTexture() {
    if (container) container->AddRef();
    return container;
}

// The common part of both ways to lock, by surface and by texture level. One lock at a time is
// allowed, and none on a surface that is not lockable.
HRESULT RecordSurface::DoLock(D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags) {
    if (!out || locked || !lockable) return D3DERR_INVALIDCALL;
    if (rect && !ValidRect(*rect)) return D3DERR_INVALIDCALL;
    // The caller is about to get a raw pointer, and nothing can be put off once pixels may be read
    // or written through it.
    Settle();
    size_t x = rect ? size_t(rect->left) : 0, y = rect ? size_t(rect->top) : 0;
    // For compressed formats D3DFormatBytes is the size of a block. With 8-byte blocks, x = 8 is
    // the third block, at byte 16, and y = 8 is the third row of blocks.
    if (D3DFormatIsCompressed(desc.Format)) x = x / 4 * D3DFormatBytes(desc.Format), y /= 4;
    else x *= D3DFormatBytes(desc.Format);
    out->Pitch = int32_t(pitch);
    out->pBits = bits + y * pitch + x;
    locked = true;
    // Only level 0 feeds the dirty rectangle. A lock for reading, or one that asks for no dirty
    // update, leaves it alone, so a later UpdateTexture will not copy on its account.
    if (container && level == 0 && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) container->MarkDirty(rect);
    return D3D_OK;
}

HRESULT RecordSurface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags) {
    std::string line = Format("%s.LockRect(%s, 0x%x)", name.c_str(), RectText(rect).c_str(), flags);
    HRESULT hr = device ? device->Injected("LockRect") : D3D_OK;
    if (SUCCEEDED(hr)) hr = DoLock(out, rect, flags);
    return device ? device->Done(std::move(line), hr) : hr;
}

// Unlocking a surface that is not locked is logged as INVALIDCALL.
HRESULT RecordSurface::UnlockRect() {
    std::string line = Format("%s.UnlockRect()", name.c_str());
    HRESULT hr = locked ? D3D_OK : D3DERR_INVALIDCALL;
    locked = false;
    return device ? device->Done(std::move(line), hr) : hr;
}

// Vertex memory that recorded draws may still point into. The draws copy their vertices only when
// the bytes are about to change, so every path that hands out or frees the memory has to call
// TakeVertices first.
class RecordVertexBuffer : public IDirect3DVertexBuffer9, public RecordObject {
public:
    D3DVERTEXBUFFER_DESC desc;
    uint8_t* bytes;
    bool locked = false;

    RecordVertexBuffer(RecordDevice* dev, uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool)
        : RecordObject(dev, "vb", kBuffer), desc{usage, pool, length, fvf} {
        bytes = static_cast<uint8_t*>(MemMgr_Alloc(length));
    }
    ~RecordVertexBuffer() override {
        // Draws recorded from this buffer may not have copied their vertices yet; they must do so
        // before the memory is freed. UINT64_MAX as the end covers the whole buffer.
        if (device) device->TakeVertices(this, 0, UINT64_MAX);
        MemMgr_Free(bytes);
    }

    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
        std::string line = Format("%s.Lock(%u, %u, 0x%x)", name.c_str(), offset, size, flags);
        HRESULT hr = device ? device->Injected("Lock") : D3D_OK;
        if (SUCCEEDED(hr)) {
            // A size of 0 means everything from offset to the end. An offset beyond the end gets 0
            // here and is refused by the next test.
            if (size == 0) size = offset <= desc.Size ? desc.Size - offset : 0;
            // The offset is checked before the subtraction, which therefore cannot wrap, and no
            // sum of offset and size is formed that could overflow 32 bits.
            if (!data || locked || offset > desc.Size || size > desc.Size - offset) {
                hr = D3DERR_INVALIDCALL;
            } else {
                // A discarded buffer is new memory: old contents must not be relied on.
                const bool discard = (flags & D3DLOCK_DISCARD) && (desc.Usage & D3DUSAGE_DYNAMIC);
                // Once the caller has the pointer it may overwrite the range, so draws that read
                // from it copy their vertices now. Draws that used other parts of the buffer go on
                // waiting. A discard touches every byte and so concerns all draws of this buffer.
                if (device) {
                    if (discard)
                        device->TakeVertices(this, 0, UINT64_MAX);
                    else
                        device->TakeVertices(this, offset, uint64_t(offset) + size);
                }
                // The device can switch this fill off through FillsDiscardedBuffers; a buffer
                // whose device is gone is filled on every discard.
                if (discard && (!device || device->FillsDiscardedBuffers())) memset(bytes, 0xCD, desc.Size);
                *data = bytes + offset;
                locked = true;
            }
        }
        // A failed lock, planned or real, never leaves the caller with an old pointer.
        if (FAILED(hr) && data) *data = nullptr;
        return device ? device->Done(std::move(line), hr) : hr;
    }
    HRESULT Unlock() override {
        std::string line = Format("%s.Unlock()", name.c_str());
        HRESULT hr = locked ? D3D_OK : D3DERR_INVALIDCALL;
        locked = false;
        return device ? device->Done(std::move(line), hr) : hr;
    }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* out) override {
        if (!out) return D3DERR_INVALIDCALL;
        *out = desc;
        return D3D_OK;
    }
};

class RecordDeclaration : public IDirect3DVertexDeclaration9, public RecordObject {
public:
    std::vector<D3DVERTEXELEMENT9> elements;  // without the end record
    RecordDeclaration(RecordDevice* dev, std::vector<D3DVERTEXELEMENT9> e)
        : RecordObject(dev, "decl", kDecl), elements(std::move(e)) {}
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* out, uint32_t* count) override {
        if (!count) return D3DERR_INVALIDCALL;
        *count = uint32_t(elements.size()) + 1;
        if (out) {
            std::copy(elements.begin(), elements.end(), out);
            out[elements.size()] = D3DDECL_END;
        }
        return D3D_OK;
    }
};

class RecordVertexShader : public IDirect3DVertexShader9, public RecordObject {
public:
    // A copy of the bytes given to CreateVertexShader. CompileShader returns the source itself as
    // its code, so for shaders made from its result this is the readable source text.
    std::string code;
    RecordVertexShader(RecordDevice* dev, const void* c, size_t n)
        : RecordObject(dev, "vs", kVertexShader), code(static_cast<const char*>(c), n) {}
};

class RecordPixelShader : public IDirect3DPixelShader9, public RecordObject {
public:
    // As for the vertex shader, the source text when the code came from CompileShader.
    std::string code;
    RecordPixelShader(RecordDevice* dev, const void* c, size_t n)
        : RecordObject(dev, "ps", kPixelShader), code(static_cast<const char*>(c), n) {}
};

// ---- constant tables ---------------------------------------------------------

struct ConstantType {
    const char* name;
    D3DXREGISTER_SET set;
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
    uint32_t rows, columns, registers;
};

// What a GLSL type takes up. rows times columns is the number of values in one element, and
// registers is how many registers that element fills, one per column for a matrix. ParseConstants
// gives no constant to a uniform whose type is not listed.
const ConstantType kConstantTypes[] = {
    {"float", D3DXRS_FLOAT4, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1},
    {"vec2", D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2, 1},
    {"vec3", D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 1},
    {"vec4", D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 1},
    {"mat2", D3DXRS_FLOAT4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 2, 2, 2},
    {"mat3", D3DXRS_FLOAT4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 3, 3},
    {"mat4", D3DXRS_FLOAT4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 4},
    {"int", D3DXRS_INT4, D3DXPC_SCALAR, D3DXPT_INT, 1, 1, 1},
    {"ivec2", D3DXRS_INT4, D3DXPC_VECTOR, D3DXPT_INT, 1, 2, 1},
    {"ivec3", D3DXRS_INT4, D3DXPC_VECTOR, D3DXPT_INT, 1, 3, 1},
    {"ivec4", D3DXRS_INT4, D3DXPC_VECTOR, D3DXPT_INT, 1, 4, 1},
    {"bool", D3DXRS_BOOL, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 1},
    {"sampler2D", D3DXRS_SAMPLER, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 1},
    {"samplerCube", D3DXRS_SAMPLER, D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1, 1},
};

// The constants ParseConstants found. A handle is the index plus one, so that 0 can stand for no
// constant. The setters sort the caller's values into registers and pass them to the device's own
// constant calls, so the log shows register writes and not constant names.
class RecordConstantTable : public ID3DXConstantTable {
public:
    D3D9ShaderStage stage;
    // Backs the Name pointers inside constants: changing this vector after ParseConstants has
    // filled them in would leave them dangling.
    std::vector<std::string> names;
    std::vector<D3DXCONSTANT_DESC> constants;

    HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        desc->Creator = "recording compiler";
        desc->Version = stage == D3D9_STAGE_VERTEX ? D3DVS_VERSION(3, 0) : D3DPS_VERSION(3, 0);
        desc->Constants = uint32_t(constants.size());
        return D3D_OK;
    }
    // Constants have no members here, so any parent other than 0 finds nothing.
    D3DXHANDLE GetConstant(D3DXHANDLE parent, uint32_t index) override {
        return parent == 0 && index < constants.size() ? D3DXHANDLE(index) + 1 : 0;
    }
    D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) override {
        if (parent || !name) return 0;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return D3DXHANDLE(i) + 1;
        return 0;
    }
    // count goes both ways: the caller passes how many descriptions there is room for, at least 1,
    // and gets back 1.
    HRESULT GetConstantDesc(D3DXHANDLE h, D3DXCONSTANT_DESC* desc, uint32_t* count) override {
        const D3DXCONSTANT_DESC* c = Find(h);
        if (!c || !desc || !count || *count < 1) return D3DERR_INVALIDCALL;
        *desc = *c;
        *count = 1;
        return D3D_OK;
    }
    // The largest unsigned value stands for a bad handle or a constant that is not a sampler.
    uint32_t GetSamplerIndex(D3DXHANDLE h) override {
        const D3DXCONSTANT_DESC* c = Find(h);
        return c && c->RegisterSet == D3DXRS_SAMPLER ? c->RegisterIndex : uint32_t(-1);
    }
    // Float, integer and bool values all travel through Set as double, which holds every float and
    // every 32-bit integer exactly.
    HRESULT SetFloatArray(IDirect3DDevice9* dev, D3DXHANDLE h, const float* v, uint32_t count) override {
        return Set(dev, h, count, [&](uint32_t i) { return double(v[i]); });
    }
    HRESULT SetIntArray(IDirect3DDevice9* dev, D3DXHANDLE h, const int32_t* v, uint32_t count) override {
        return Set(dev, h, count, [&](uint32_t i) { return double(v[i]); });
    }
    // Any value other than zero becomes 1.
    HRESULT SetBoolArray(IDirect3DDevice9* dev, D3DXHANDLE h, const int32_t* v, uint32_t count) override {
        return Set(dev, h, count, [&](uint32_t i) { return v[i] ? 1.0 : 0.0; });
    }
    HRESULT SetMatrixArray(IDirect3DDevice9* dev, D3DXHANDLE h, const D3DMATRIX* m, uint32_t count) override {
        const D3DXCONSTANT_DESC* c = Find(h);
        if (!c || !m || (c->Class != D3DXPC_MATRIX_ROWS && c->Class != D3DXPC_MATRIX_COLUMNS)) return D3DERR_INVALIDCALL;
        // Laid out as rows x columns values per matrix, in reading order.
        std::vector<float> values;
        // Only the upper left part of each matrix that the constant has is taken: a mat3 uses 9 of
        // the 16 values. Matrices beyond the declared array size are ignored.
        for (uint32_t e = 0; e < count && e < c->Elements; ++e)
            for (uint32_t r = 0; r < c->Rows; ++r)
                for (uint32_t k = 0; k < c->Columns; ++k) values.push_back(m[e].m[r][k]);
        uint32_t n = uint32_t(values.size());
        return Set(dev, h, n, [&](uint32_t i) { return double(values[i]); });
    }

private:
    const D3DXCONSTANT_DESC* Find(D3DXHANDLE h) const {
        return h >= 1 && h <= constants.size() ? &constants[h - 1] : nullptr;
    }

    // Values in reading order (element by element, row by row) into whole
    // registers; a column-major matrix takes one register per column.
    template <typename Get>
    HRESULT Set(IDirect3DDevice9* dev, D3DXHANDLE h, uint32_t count, Get get) {
        const D3DXCONSTANT_DESC* c = Find(h);
        if (!c || !dev || c->RegisterSet == D3DXRS_SAMPLER) return D3DERR_INVALIDCALL;
        uint32_t rows = c->Rows, cols = c->Columns;
        bool byColumn = c->Class == D3DXPC_MATRIX_COLUMNS;
        // The number of registers one element takes: its columns for a column-major matrix, its
        // rows otherwise, which is 1 for scalars and vectors.
        uint32_t perElement = byColumn ? cols : rows;
        uint32_t per = rows * cols;
        // Rounded up, so a started element counts: 20 values for a mat4 array make 2 elements, if
        // that many are declared.
        uint32_t elements = std::min(c->Elements, (count + per - 1) / per);
        uint32_t regs = std::min(elements * perElement, c->RegisterCount);
        // Nothing to store is a success, and no call reaches the device or its log.
        if (!regs) return D3D_OK;
        // Filled with zeros, so parts of a register that no value reaches are written as 0, such
        // as the fourth component of a vec3.
        std::vector<double> reg(size_t(regs) * 4, 0.0);
        for (uint32_t i = 0; i < count && i < elements * per; ++i) {
            // For value 6 of a mat4, e is 0, r is 1 and k is 2. By column that lands at 2 * 4 + 1
            // = 9, the second component of register 2; by row it would be 1 * 4 + 2 = 6.
            uint32_t e = i / per, r = (i % per) / cols, k = i % cols;
            uint32_t at = byColumn ? (e * cols + k) * 4 + r : (e * rows + r) * 4 + k;
            if (at / 4 < regs) reg[at] = get(i);
        }
        switch (c->RegisterSet) {
            case D3DXRS_FLOAT4: {
                std::vector<float> f(reg.begin(), reg.end());
                return stage == D3D9_STAGE_VERTEX ? dev->SetVertexShaderConstantF(c->RegisterIndex, f.data(), regs)
                                                  : dev->SetPixelShaderConstantF(c->RegisterIndex, f.data(), regs);
            }
            case D3DXRS_INT4: {
                std::vector<int32_t> n(reg.size());
                for (size_t i = 0; i < reg.size(); ++i) n[i] = int32_t(reg[i]);
                return stage == D3D9_STAGE_VERTEX ? dev->SetVertexShaderConstantI(c->RegisterIndex, n.data(), regs)
                                                  : dev->SetPixelShaderConstantI(c->RegisterIndex, n.data(), regs);
            }
            // Bools take one register each with a single value, so only the first of the four
            // components prepared for it is read.
            default: {
                std::vector<int32_t> b(regs);
                for (uint32_t i = 0; i < regs; ++i) b[i] = reg[size_t(i) * 4] != 0.0;
                return stage == D3D9_STAGE_VERTEX ? dev->SetVertexShaderConstantB(c->RegisterIndex, b.data(), regs)
                                                  : dev->SetPixelShaderConstantB(c->RegisterIndex, b.data(), regs);
            }
        }
    }
};

// The uniforms of a GLSL text, with registers given in order of declaration.
RecordConstantTable* ParseConstants(D3D9ShaderStage stage, const std::string& src) {
    // Comments are dropped, words and numbers are kept whole and any other character is a token by
    // itself. Preprocessor lines are not evaluated, so a uniform inside a branch that is switched
    // off gets registers as well.
    std::vector<std::string> tokens;
    for (size_t i = 0; i < src.size();) {
        char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            // A comment that is never closed swallows the rest of the text.
            size_t end = src.find("*/", i + 2);
            i = end == std::string::npos ? src.size() : end + 2;
        } else if (std::isalnum(uint8_t(c)) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum(uint8_t(src[j])) || src[j] == '_')) ++j;
            tokens.push_back(src.substr(i, j - i));
            i = j;
        } else if (std::isspace(uint8_t(c))) {
            ++i;
        } else {
            tokens.push_back(std::string(1, c));
            ++i;
        }
    }
    RecordConstantTable* table = new RecordConstantTable;
    table->stage = stage;
    // Each register set counts from 0 on its own, so the first sampler and the first float
    // constant both get register 0.
    uint32_t next[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "uniform") continue;
        size_t j = i + 1;
        while (j < tokens.size() && (tokens[j] == "lowp" || tokens[j] == "mediump" || tokens[j] == "highp")) ++j;
        if (j >= tokens.size()) break;
        // Stays null for a type not in the table. The names after it are still walked up to the
        // semicolon so that parsing goes on at the right place.
        const ConstantType* type = nullptr;
        for (const ConstantType& t : kConstantTypes)
            if (tokens[j] == t.name) type = &t;
        ++j;
        while (j < tokens.size() && tokens[j] != ";") {
            if (tokens[j] == ",") {
                ++j;
                continue;
            }
            std::string name = tokens[j++];
            uint32_t elements = 1;
            // Recognises an array size made of one token. A name in place of a number is read as 0
            // by strtoul and counts as one element.
            if (j + 2 < tokens.size() && tokens[j] == "[" && tokens[j + 2] == "]") {
                elements = uint32_t(strtoul(tokens[j + 1].c_str(), nullptr, 10));
                if (!elements) elements = 1;
                j += 3;
            }
            if (!type) continue;
            D3DXCONSTANT_DESC d{};
            d.RegisterSet = type->set;
            // In "uniform mat4 a[2], b;" a gets registers 0 to 7 and b gets 8 to 11: the counter
            // moves on by registers per element times elements.
            d.RegisterIndex = next[type->set];
            d.RegisterCount = type->registers * elements;
            d.Class = type->cls;
            d.Type = type->type;
            d.Rows = type->rows;
            d.Columns = type->columns;
            d.Elements = elements;
            d.Bytes = type->rows * type->columns * 4 * elements;
            next[type->set] += d.RegisterCount;
            table->names.push_back(name);
            table->constants.push_back(d);
        }
        i = j;
    }
    // Set only now that the list is complete. While it grew, its strings could move, and the
    // characters of a short string lie inside the string object itself.
    for (size_t k = 0; k < table->names.size(); ++k) table->constants[k].Name = table->names[k].c_str();
    return table;
}

// ---- pixels ------------------------------------------------------------------

uint32_t Expand(uint32_t v, uint32_t bits) { return (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1); }

// The surface's pixel at (x, y) as 0xAARRGGBB; false for a format without colour.
bool ReadPixel(const RecordSurface* s, uint32_t x, uint32_t y, uint32_t* out) {
    // Reads straight from bits, so the caller must have settled the surface and keep x and y
    // inside it.
    D3DFORMAT f = s->desc.Format;
    if (D3DFormatIsCompressed(f)) {
        uint32_t px[16];
        // The whole 4x4 block is decoded for every pixel asked for. Pixel (5, 2) is in the second
        // block of its row, at entry 2 * 4 + 1 = 9.
        D3DX_DecodeBlock(f, s->bits + size_t(y / 4) * s->pitch + size_t(x / 4) * D3DFormatBytes(f), px);
        *out = px[(y & 3) * 4 + (x & 3)];
        return true;
    }
    const uint8_t* p = s->bits + size_t(y) * s->pitch + size_t(x) * D3DFormatBytes(f);
    // Wider formats (64-bit floats and the like) are not read back here.
    if (D3DFormatBytes(f) > sizeof(uint32_t)) return false;
    // Starting from zero, the copy fills only the low bytes on a little-endian machine, so formats
    // of one, two and three bytes need no masking of leftovers.
    uint32_t v = 0;
    memcpy(&v, p, D3DFormatBytes(f));
    switch (f) {
        case D3DFMT_A8R8G8B8: *out = v; return true;
        // Formats without alpha read as fully opaque.
        case D3DFMT_X8R8G8B8: *out = v | 0xFF000000u; return true;
        case D3DFMT_A8B8G8R8: *out = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | ((v >> 16) & 0xFF); return true;
        case D3DFMT_R8G8B8: *out = 0xFF000000u | (v & 0xFFFFFF); return true;
        // Expand scales a channel to 0..255 with rounding, so the highest value gives exactly 255:
        // a 4-bit 15 becomes 255 and an 8 becomes (8 * 255 + 7) / 15 = 136.
        case D3DFMT_A4R4G4B4:
            *out = Expand(v >> 12, 4) << 24 | Expand((v >> 8) & 15, 4) << 16 | Expand((v >> 4) & 15, 4) << 8 |
                   Expand(v & 15, 4);
            return true;
        case D3DFMT_R5G6B5:
            *out = 0xFF000000u | Expand(v >> 11, 5) << 16 | Expand((v >> 5) & 63, 6) << 8 | Expand(v & 31, 5);
            return true;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            *out = (f == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 0xFF000000u : 0) | Expand((v >> 10) & 31, 5) << 16 |
                   Expand((v >> 5) & 31, 5) << 8 | Expand(v & 31, 5);
            return true;
        case D3DFMT_L8: *out = 0xFF000000u | v << 16 | v << 8 | v; return true;
        // Alpha alone: the colour part reads as black.
        case D3DFMT_A8: *out = v << 24; return true;
        default: return false;
    }
}

// The reverse of ReadPixel for the formats listed; for any other it returns false and writes
// nothing. Narrow channels keep their top bits and are not rounded. Like ReadPixel it relies on
// the caller for settled pixels and coordinates inside the surface.
bool WritePixel(RecordSurface* s, uint32_t x, uint32_t y, uint32_t c) {
    D3DFORMAT f = s->desc.Format;
    uint8_t* p = s->bits + size_t(y) * s->pitch + size_t(x) * D3DFormatBytes(f);
    uint32_t v;
    switch (f) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: v = c; break;
        case D3DFMT_A8B8G8R8: v = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | ((c >> 16) & 0xFF); break;
        case D3DFMT_A4R4G4B4:
            v = (c >> 28) << 12 | ((c >> 20) & 15) << 8 | ((c >> 12) & 15) << 4 | ((c >> 4) & 15);
            break;
        // Colour 0xFFFF8000 gives red 31, green 32 and blue 0, stored as 0xFC00.
        case D3DFMT_R5G6B5: v = ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31); break;
        default: return false;
    }
    memcpy(p, &v, D3DFormatBytes(f));
    return true;
}

// Null both for a null pointer and for an object of some other implementation, so callers that
// accept null compare the result with what they passed in.
RecordSurface* AsSurface(IDirect3DSurface9* s) { return dynamic_cast<RecordSurface*>(s); }
RecordTexture* AsTexture(IDirect3DTexture9* t) { return dynamic_cast<RecordTexture*>(t); }

// Pairs of state and value that ResetState writes in. 0x3F800000 is the bits of 1.0f, for the
// states that hold a float. ZENABLE is missing because it depends on whether the device has an
// automatic depth surface.
const uint32_t kDefaultRenderStates[][2] = {
    {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_LASTPIXEL, 1}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_FOGEND, 0x3F800000u}, {D3DRS_FOGDENSITY, 0x3F800000u}, {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP}, {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILMASK, 0xFFFFFFFFu}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu}, {D3DRS_CLIPPING, 1}, {D3DRS_LIGHTING, 1}, {D3DRS_COLORVERTEX, 1},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_POINTSIZE, 0x3F800000u}, {D3DRS_MULTISAMPLEANTIALIAS, 1}, {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_COLORWRITEENABLE1, 0xF}, {D3DRS_COLORWRITEENABLE2, 0xF},
    {D3DRS_COLORWRITEENABLE3, 0xF}, {D3DRS_BLENDFACTOR, 0xFFFFFFFFu}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO}, {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// ---- the interface -------------------------------------------------------------

class RecordDirect3D : public IDirect3D9 {
public:
    // A copy taken when the object is made: later changes to the shared adapter do not reach it.
    RecordAdapter adapter = Record_Adapter();
    // Handed on to each device made here, which then keeps only the latest frames in its log.
    bool headless = false;

    uint32_t GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(uint32_t a, uint32_t, D3DADAPTER_IDENTIFIER9* id) override {
        if (a != 0 || !id) return D3DERR_INVALIDCALL;
        memset(id, 0, sizeof *id);
        snprintf(id->Driver, sizeof id->Driver, "%s", "record");
        snprintf(id->Description, sizeof id->Description, "%s", adapter.description.c_str());
        snprintf(id->DeviceName, sizeof id->DeviceName, "%s", adapter.deviceName.c_str());
        return D3D_OK;
    }
    uint32_t GetAdapterModeCount(uint32_t a, D3DFORMAT format) override {
        if (a != 0) return 0;
        uint32_t n = 0;
        for (const D3DDISPLAYMODE& m : adapter.modes) n += m.Format == format;
        return n;
    }
    HRESULT EnumAdapterModes(uint32_t a, D3DFORMAT format, uint32_t mode, D3DDISPLAYMODE* out) override {
        if (a != 0 || !out) return D3DERR_INVALIDCALL;
        for (const D3DDISPLAYMODE& m : adapter.modes) {
            if (m.Format != format) continue;
            // mode counts only the modes of the requested format, matching the number
            // GetAdapterModeCount returns for that format, so it is counted down only after the
            // format test.
            if (mode-- == 0) {
                *out = m;
                return D3D_OK;
            }
        }
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetAdapterDisplayMode(uint32_t a, D3DDISPLAYMODE* mode) override {
        if (a != 0 || !mode) return D3DERR_INVALIDCALL;
        // The adapter's data can make this call fail; the caller's mode is then left untouched,
        // which Reset relies on for its fallback.
        if (FAILED(adapter.displayModeResult)) return adapter.displayModeResult;
        *mode = adapter.current;
        return D3D_OK;
    }
    HRESULT GetDeviceCaps(uint32_t a, D3DDEVTYPE, D3DCAPS9* caps) override {
        if (a != 0 || !caps) return D3DERR_INVALIDCALL;
        *caps = adapter.caps;
        return D3D_OK;
    }
    HRESULT CheckDeviceMultiSampleType(uint32_t a, D3DDEVTYPE, D3DFORMAT, bool, D3DMULTISAMPLE_TYPE ms,
                                       uint32_t* quality) override {
        if (a != 0) return D3DERR_INVALIDCALL;
        // No multisampling and the nonmaskable type are accepted whatever the adapter's limit is.
        // quality is written for a refused type too, as 0.
        bool ok = ms == D3DMULTISAMPLE_NONE || ms == D3DMULTISAMPLE_NONMASKABLE || uint32_t(ms) <= adapter.maxSamples;
        if (quality) *quality = ok ? 1 : 0;
        return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CreateDevice(uint32_t a, D3DDEVTYPE, D3DWINDOW, uint32_t behaviour, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (a != 0 || !params) return D3DERR_INVALIDCALL;
        if (FAILED(adapter.createDeviceResult)) return adapter.createDeviceResult;
        // Counts down, so that many calls fail with E_FAIL before one succeeds.
        if (adapter.failingCreations > 0) {
            --adapter.failingCreations;
            return E_FAIL;
        }
        D3DPRESENT_PARAMETERS p = *params;
        // A zero size or an unknown format takes the value of the current display mode, and the
        // completed parameters are written back for the caller to see. The size limit is tested
        // after this, so it covers the filled-in values too.
        if (!p.BackBufferWidth) p.BackBufferWidth = adapter.current.Width;
        if (!p.BackBufferHeight) p.BackBufferHeight = adapter.current.Height;
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = adapter.current.Format;
        if (p.BackBufferWidth > 16384 || p.BackBufferHeight > 16384) return D3DERR_INVALIDCALL;
        *params = p;
        RecordDevice* made = new RecordDevice(this, p, behaviour);
        made->KeepLastFrameOnly(headless);
        *device = made;
        return D3D_OK;
    }
};

}  // namespace

// ---- public helpers --------------------------------------------------------------

namespace {
constexpr size_t kDrawBlocksKept = 1024;

// Raw blocks of memory, each the size of one RecordDraw with no object in it. The flag is set
// before the blocks are freed, so a block given back later in the thread's end goes to the heap
// and not into a dead list.
struct DrawBlocks {
    std::vector<void*> blocks;
    ~DrawBlocks() {
        tPoolsGone = true;
        for (void* b : blocks) ::operator delete(b);
    }
};

DrawBlocks* DrawBlockPool() {
    thread_local DrawBlocks pool;
    return tPoolsGone ? nullptr : &pool;
}
}  // namespace

// Returns uninitialised memory; the caller constructs the draw in it. A block may be given back on
// another thread than the one that took it, since every block comes from operator new and a pool
// only stores the pointer.
void* Record_TakeDrawBlock() {
    DrawBlocks* pool = DrawBlockPool();
    if (!pool || pool->blocks.empty()) return ::operator new(sizeof(RecordDraw));
    void* b = pool->blocks.back();
    pool->blocks.pop_back();
    return b;
}

// The object in the block must already be destroyed. Blocks beyond kDrawBlocksKept are freed,
// which bounds what a thread holds after one very large frame.
void Record_GiveDrawBlock(void* block) {
    DrawBlocks* pool = DrawBlockPool();
    if (!pool || pool->blocks.size() >= kDrawBlocksKept) {
        ::operator delete(block);
        return;
    }
    pool->blocks.push_back(block);
}

const uint8_t* RecordDraw::Vertex(uint32_t i) const {
    // The draw's vertices may still lie only in the vertex buffer. A null buffer with the full
    // range makes the device copy them for every waiting draw at once, which also clears pendingIn
    // here.
    if (pendingIn) pendingIn->TakeVertices(nullptr, 0, UINT64_MAX);
    return vertices.data() + size_t(i) * stride;
}

// The bytes are copied because an offset need not be aligned for a float. With a stride of 20,
// vertex 1 at offset 4 reads bytes 24 to 27.
float RecordDraw::Float(uint32_t vertex, uint32_t offset) const {
    float f;
    memcpy(&f, Vertex(vertex) + offset, 4);
    return f;
}

uint32_t RecordDraw::Word(uint32_t vertex, uint32_t offset) const {
    uint32_t w;
    memcpy(&w, Vertex(vertex) + offset, 4);
    return w;
}

RecordAdapter::RecordAdapter() {
    static const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
    for (auto& s : sizes) modes.push_back({s[0], s[1], 60, D3DFMT_X8R8G8B8});
    // Capabilities not set below are reported as 0.
    memset(&caps, 0, sizeof caps);
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps.RasterCaps = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGRANGE;
    // Together these two promise that sides which are not powers of two work only for a texture
    // with a single level. CreateTexture enforces the same rule, so the two must change together.
    caps.TextureCaps = D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    // The same limit is written as a number in CreateTexture, CreateRenderTarget and
    // CreateDepthStencilSurface.
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxSimultaneousTextures = 8;
    caps.MaxActiveLights = D3D9_MAX_LIGHTS;
    caps.MaxStreams = RECORD_STREAMS;
    caps.MaxPrimitiveCount = 0xFFFFF;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.MaxVertexShaderConst = D3D9_VS_FLOAT_REGISTERS;
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.NumSimultaneousRTs = RECORD_TARGETS;
    caps.NumberOfAdaptersInGroup = 1;
}

// One adapter description for the whole program. Callers change it through the reference, and it
// takes effect for Direct3D objects created afterwards.
RecordAdapter& Record_Adapter() {
    static RecordAdapter adapter;
    return adapter;
}

void Record_ResetAdapter() { Record_Adapter() = RecordAdapter(); }

IDirect3D9* Record_CreateDirect3D() { return new RecordDirect3D; }

// Uses a fresh default adapter in place of the shared one, so settings made through Record_Adapter
// do not affect it.
IDirect3D9* Record_CreateHeadlessDirect3D() {
    RecordDirect3D* d3d = new RecordDirect3D;
    d3d->adapter = RecordAdapter();
    d3d->headless = true;
    return d3d;
}

RecordDevice* Record_Device(IDirect3DDevice9* device) { return dynamic_cast<RecordDevice*>(device); }

namespace {
// Record_Name without a copy, for the lines of the log.
const char* NameOf(IUnknown9* object) {
    // The pointer belongs to the object and is valid only while the object lives. A question mark
    // stands for an object that is not one of this device's classes.
    if (!object) return "null";
    RecordObject* o = dynamic_cast<RecordObject*>(object);
    return o ? o->name.c_str() : "?";
}

// The same for an object already cast to its own kind (null if it is not one).
const char* NameOf(IUnknown9* object, const RecordObject* own) {
    if (!object) return "null";
    return own ? own->name.c_str() : "?";
}
}  // namespace

std::string Record_Name(IUnknown9* object) { return NameOf(object); }

// ---- the device -------------------------------------------------------------------

RecordDevice::RecordDevice(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params, uint32_t behaviour)
    : d3d_(d3d), params_(params), behaviour_(behaviour) {
    // The device forwards questions about caps and display modes to this object, so it keeps a
    // reference for its whole life.
    d3d_->AddRef();
    ResetState();
    MakeBackBuffer();
}

// The order matters. Releasing the bound objects can destroy them, and their destructors still
// call back into Forget and TakeVertices, so the lists must be in working order. Only then are the
// objects that callers still hold cut loose.
RecordDevice::~RecordDevice() {
    for (auto*& t : state_.textures) Bind(t, static_cast<IDirect3DTexture9*>(nullptr));
    for (auto*& t : state_.renderTargets) Bind(t, static_cast<IDirect3DSurface9*>(nullptr));
    Bind(state_.depthStencil, static_cast<IDirect3DSurface9*>(nullptr));
    Bind(state_.declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    for (auto& s : state_.streams) Bind(s.buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    Bind(state_.vertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
    Bind(state_.pixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
    if (backBuffer_) backBuffer_->Release();
    if (autoDepth_) autoDepth_->Release();
    for (RecordObject* o : objects_) o->device = nullptr;
    d3d_->Release();
}

// The new object gets its reference before the old one is released. Binding the object that is
// already bound would otherwise destroy it if this was the last reference.
template <typename T>
void RecordDevice::Bind(T*& slot, T* object) {
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}

void RecordDevice::ResetState() {
    RecordTextureStates& textures = state_.textureStates.Write();
    RecordTransforms& transforms = state_.transforms.Write();
    for (auto& r : kDefaultRenderStates) state_.renderStates[r[0]] = r[1];
    // Depth testing starts switched on only when the device makes its own depth surface.
    state_.renderStates[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    for (uint32_t s = 0; s < D3D9_MAX_SAMPLERS; ++s) {
        uint32_t* st = textures.samplerStates[s];
        st[D3DSAMP_ADDRESSU] = st[D3DSAMP_ADDRESSV] = st[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        st[D3DSAMP_MAGFILTER] = st[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        st[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (uint32_t s = 0; s < D3D9_MAX_TEXTURE_STAGES; ++s) {
        uint32_t* st = textures.stageStates[s];
        // Only the first stage is active at the start; the others are disabled and each takes the
        // texture coordinates of its own number.
        st[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        st[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        st[D3DTSS_COLORARG1] = st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        st[D3DTSS_COLORARG2] = st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        st[D3DTSS_TEXCOORDINDEX] = s;
        transforms.textureTransforms[s] = D3DMatrixIdentity();
    }
    transforms.world = transforms.view = transforms.projection = D3DMatrixIdentity();
    RecordLighting& lighting = state_.lighting.Write();
    for (uint32_t i = 0; i < D3D9_MAX_LIGHTS; ++i) {
        lighting.lights[i] = D3DLIGHT9{};
        lighting.lights[i].Type = D3DLIGHT_DIRECTIONAL;
        lighting.lights[i].Diffuse = {1, 1, 1, 0};
        lighting.lights[i].Direction = {0, 0, 1};
    }
}

// Used by the constructor and by Reset. The old surfaces are unbound and released first; one that
// a caller still holds lives on but is no longer the device's.
HRESULT RecordDevice::MakeBackBuffer() {
    Bind(state_.renderTargets[0], static_cast<IDirect3DSurface9*>(nullptr));
    Bind(state_.depthStencil, static_cast<IDirect3DSurface9*>(nullptr));
    if (backBuffer_) backBuffer_->Release();
    if (autoDepth_) autoDepth_->Release();
    backBuffer_ = autoDepth_ = nullptr;
    RecordSurface* bb = new RecordSurface(this, nullptr, 0, params_.BackBufferWidth, params_.BackBufferHeight,
                                          params_.BackBufferFormat, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                          params_.MultiSampleType);
    // A fixed name and no serial, so log lines read the same before and after a Reset.
    bb->name = "backbuffer";
    backBuffer_ = bb;
    // A second reference beside the one in backBuffer_: setting another render target gives up
    // only this one.
    Bind(state_.renderTargets[0], backBuffer_);
    if (params_.EnableAutoDepthStencil) {
        RecordSurface* ds = new RecordSurface(this, nullptr, 0, params_.BackBufferWidth, params_.BackBufferHeight,
                                              params_.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                                              params_.MultiSampleType);
        ds->name = "autodepth";
        autoDepth_ = ds;
        Bind(state_.depthStencil, autoDepth_);
    }
    state_.viewport = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
    return D3D_OK;
}

// Returns the line's index. With lastFrameOnly_ a frame that never reaches Present could grow
// without end, so a full log is emptied before the next line goes in.
size_t RecordDevice::Log(std::string line) {
    if (lastFrameOnly_ && calls_.size() >= RECORD_HEADLESS_LOG_LINES) ForgetBefore(calls_.size());
    calls_.push_back(std::move(line));
    return calls_.size() - 1;
}

// Drops the first lines together with the draws they belong to and renumbers what stays. With line
// = 10 and draws at calls 4, 9 and 12, first becomes 2, and the third draw turns into draw 0 at
// call 2.
void RecordDevice::ForgetBefore(size_t line) {
    line = std::min(line, calls_.size());
    RecycleLines(calls_.begin(), calls_.begin() + std::ptrdiff_t(line));
    calls_.erase(calls_.begin(), calls_.begin() + std::ptrdiff_t(line));
    size_t first = 0;
    while (first < draws_.size() && draws_[first].call < line) ++first;
    size_t kept = 0;
    // Entries of dropped draws are left out and the others are moved up in place, their draw index
    // lowered by the number of draws dropped. kept never runs ahead of the entry being read.
    for (const PendingVertices& p : pending_) {
        if (p.draw < first) continue;
        pending_[kept] = p;
        pending_[kept++].draw -= first;
    }
    pending_.resize(kept);
    draws_.erase(draws_.begin(), draws_.begin() + std::ptrdiff_t(first));
    for (RecordDraw& d : draws_) d.call -= line;
    frameStart_ = frameStart_ > line ? frameStart_ - line : 0;
}

// The end of every logged call. It returns the result unchanged, so a method can return it
// directly.
HRESULT RecordDevice::Done(std::string line, HRESULT result) {
    if (FAILED(result)) {
        const char* name = ResultName(result);
        if (name) Append(line, " = %s", name);
        else Append(line, " = 0x%08x", uint32_t(result));
    }
    Log(std::move(line));
    return result;
}

// Takes the oldest planned failure for this call name and removes it, so each FailNext spoils one
// call. Methods ask before they check their arguments, which means a planned failure wins over
// INVALIDCALL and is used up even by a call that would have failed anyway.
HRESULT RecordDevice::Injected(const char* call) {
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (failures_[i].first == call) {
            HRESULT hr = failures_[i].second;
            failures_.erase(failures_.begin() + long(i));
            return hr;
        }
    }
    return D3D_OK;
}

uint32_t RecordDevice::NextSerial(int kind) { return ++serials_[kind]; }
void RecordDevice::Adopt(RecordObject* o) { objects_.push_back(o); }
void RecordDevice::Forget(RecordObject* o) {
    auto it = std::find(objects_.begin(), objects_.end(), o);
    if (it != objects_.end()) objects_.erase(it);
}

std::string RecordDevice::CallText(size_t from) const {
    std::string out;
    for (size_t i = from; i < calls_.size(); ++i) out += calls_[i] + "\n";
    return out;
}

// Copies the vertices of waiting draws that read any byte in [from, to) of the buffer, or of any
// buffer when it is null. A lock of bytes 100 to 200 leaves a draw that read bytes 0 to 100
// waiting, because the ranges only touch. It is const so that reading a draw can call it, although
// it fills in draws and shortens the list.
void RecordDevice::TakeVertices(const IDirect3DVertexBuffer9* buffer, uint64_t from, uint64_t to) const {
    size_t kept = 0;
    for (const PendingVertices& p : pending_) {
        if ((buffer && p.buffer != buffer) || p.to <= from || p.from >= to) {
            pending_[kept++] = p;
            continue;
        }
        draws_[p.draw].vertices.assign(p.bytes + p.from, p.bytes + p.to);
        draws_[p.draw].pendingIn = nullptr;
    }
    pending_.resize(kept);
}

// Waiting vertices must go together with the draws, because they refer to them by index. Device
// state, serial numbers and planned failures stay as they are.
void RecordDevice::ClearLog() {
    RecycleLines(calls_.begin(), calls_.end());
    calls_.clear();
    draws_.clear();
    pending_.clear();
    frameStart_ = 0;
}

void RecordDevice::FailNext(const std::string& call, HRESULT result) { failures_.push_back({call, result}); }

// While lost, Present fails and TestCooperativeLevel reports which kind of loss it is. Reset works
// only when resettable is set, and it ends the lost state.
void RecordDevice::SetLost(bool lost, bool resettable) {
    lost_ = lost;
    resettable_ = resettable;
}

HRESULT RecordDevice::GetDirect3D(IDirect3D9** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *d3d = d3d_;
    return D3D_OK;
}

HRESULT RecordDevice::GetDeviceCaps(D3DCAPS9* caps) { return d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, caps); }

HRESULT RecordDevice::GetDisplayMode(uint32_t swapChain, D3DDISPLAYMODE* mode) {
    if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
    return d3d_->GetAdapterDisplayMode(0, mode);
}

HRESULT RecordDevice::TestCooperativeLevel() {
    if (!lost_) return D3D_OK;
    return resettable_ ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
}

HRESULT RecordDevice::Reset(D3DPRESENT_PARAMETERS* params) {
    // Built before the defaults are filled in, so a size the caller left at 0 is logged as 0.
    std::string line = params ? Format("Reset(%ux%u, %s, ms %u, depth %s, interval 0x%x)", params->BackBufferWidth,
                                       params->BackBufferHeight, FormatName(params->BackBufferFormat).c_str(),
                                       uint32_t(params->MultiSampleType),
                                       params->EnableAutoDepthStencil
                                           ? FormatName(params->AutoDepthStencilFormat).c_str()
                                           : "none",
                                       params->PresentationInterval)
                              : "Reset(null)";
    HRESULT hr = Injected("Reset");
    // Refused inside a scene and while the device is lost for good. A null pointer is caught here
    // too, so the code below may read the parameters.
    if (SUCCEEDED(hr) && (!params || inScene_ || (lost_ && !resettable_))) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    D3DPRESENT_PARAMETERS p = *params;
    // Values to fall back on: if the adapter refuses to tell its mode, these stay.
    D3DDISPLAYMODE mode{640, 480, 60, D3DFMT_X8R8G8B8};
    d3d_->GetAdapterDisplayMode(0, &mode);
    if (!p.BackBufferWidth) p.BackBufferWidth = mode.Width;
    if (!p.BackBufferHeight) p.BackBufferHeight = mode.Height;
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = mode.Format;
    *params = p;
    params_ = p;
    lost_ = false;
    // Begins at 1 because MakeBackBuffer takes care of target 0 and of the depth surface.
    for (uint32_t i = 1; i < RECORD_TARGETS; ++i) Bind(state_.renderTargets[i], static_cast<IDirect3DSurface9*>(nullptr));
    MakeBackBuffer();
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::Present() {
    HRESULT hr = Injected("Present");
    if (SUCCEEDED(hr) && inScene_) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr) && lost_) hr = D3DERR_DEVICELOST;
    if (SUCCEEDED(hr)) ++presents_;
    Done("Present()", hr);
    if (SUCCEEDED(hr) && lastFrameOnly_) {
        ForgetBefore(frameStart_);
        frameStart_ = calls_.size();
    }
    return hr;
}

// Scenes do not nest. Draws need an open one, while Present and Reset need it closed.
HRESULT RecordDevice::BeginScene() {
    HRESULT hr = Injected("BeginScene");
    if (SUCCEEDED(hr) && inScene_) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) inScene_ = true;
    return Done("BeginScene()", hr);
}

HRESULT RecordDevice::EndScene() {
    HRESULT hr = Injected("EndScene");
    if (SUCCEEDED(hr) && !inScene_) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) inScene_ = false;
    return Done("EndScene()", hr);
}

HRESULT RecordDevice::Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                            uint32_t stencil) {
    std::string line = Format("Clear(%u, %s, 0x%x, 0x%08x, %g, %u)", count, rects ? "rects" : "null", flags, colour,
                              double(z), stencil);
    if (rects)
        for (uint32_t i = 0; i < count; ++i)
            Append(line, " {%d,%d,%d,%d}", rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    HRESULT hr = Injected("Clear");
    RecordSurface* depth = AsSurface(state_.depthStencil);
    if (SUCCEEDED(hr)) {
        // count and rects must go together: a count without rectangles fails, and so does a list
        // with a count of 0. The test for a missing depth surface has to come before the one that
        // reads its format.
        if (!flags || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects) ||
            (!count && rects))
            hr = D3DERR_INVALIDCALL;
        else if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth)
            hr = D3DERR_INVALIDCALL;
        else if ((flags & D3DCLEAR_STENCIL) && depth->desc.Format != D3DFMT_D24S8)
            hr = D3DERR_INVALIDCALL;
        else if (z < 0.0f || z > 1.0f)
            hr = D3DERR_INVALIDCALL;
    }
    if (FAILED(hr)) return Done(std::move(line), hr);

    // Direct3D limits a clear to the viewport, whatever the write masks say.
    const D3DVIEWPORT9& vp = state_.viewport;
    // The viewport as a rectangle. It serves as the single rectangle when none are given and as
    // the limit for those that are.
    D3DRECT whole{int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width), int32_t(vp.Y + vp.Height)};
    uint32_t n = count ? count : 1;
    const D3DRECT* list = count ? rects : &whole;
    // Each rectangle clipped to the viewport and the surface; `fill` gets its first pixel, width and rows.
    auto each = [&](RecordSurface* s, size_t bytes, auto fill) {
        for (uint32_t i = 0; i < n; ++i) {
            // With a viewport of 100x100 at the origin and a surface of 100x80, the rectangle
            // {-10,20,50,200} becomes x 0 to 50 and y 20 to 80. One with nothing left after
            // clipping is skipped.
            int32_t x1 = std::max({list[i].x1, whole.x1, 0}), y1 = std::max({list[i].y1, whole.y1, 0});
            int32_t x2 = std::min({list[i].x2, whole.x2, int32_t(s->desc.Width)});
            int32_t y2 = std::min({list[i].y2, whole.y2, int32_t(s->desc.Height)});
            if (x1 < x2 && y1 < y2)
                fill(s->bits + size_t(y1) * s->pitch + size_t(x1) * bytes, uint32_t(x1), uint32_t(y1),
                     size_t(x2 - x1), size_t(y2 - y1));
        }
    };
    // A clear runs twice a frame: a target's colour is converted once by WritePixel, then doubled along the row
    // and the row copied down.
    // Whether the clear reaches every pixel of s.
    auto everyPixel = [&](const RecordSurface* s) {
        // Only a single rectangle is considered. Several that cover the surface between them are
        // filled one by one.
        return n == 1 && std::max({list[0].x1, whole.x1}) <= 0 && std::max({list[0].y1, whole.y1}) <= 0 &&
               std::min(list[0].x2, whole.x2) >= int32_t(s->desc.Width) &&
               std::min(list[0].y2, whole.y2) >= int32_t(s->desc.Height);
    };
    if (flags & D3DCLEAR_TARGET)
        for (IDirect3DSurface9* t : state_.renderTargets) {
            RecordSurface* s = AsSurface(t);
            if (!s) continue;
            // A clear of every pixel waits until they are touched (the colour
            // is the pixel of these formats as it is).
            if ((s->desc.Format == D3DFMT_A8R8G8B8 || s->desc.Format == D3DFMT_X8R8G8B8) && everyPixel(s) &&
                s->CanFillLater()) {
                s->FillLater(colour);
                continue;
            }
            // Pixels outside the rectangles must keep what they had, so earlier clears and copies
            // are made real before this one writes.
            s->Settle();
            const size_t bytes = D3DFormatBytes(s->desc.Format);
            each(s, bytes, [&](uint8_t* row, uint32_t x, uint32_t y, size_t width, size_t rows) {
                if (!WritePixel(s, x, y, colour)) return;
                const size_t length = width * bytes;
                for (size_t done = bytes; done < length; done *= 2)
                    memcpy(row + done, row, std::min(done, length - done));
                for (size_t k = 1; k < rows; ++k) memcpy(row + k * s->pitch, row, length);
            });
        }
    if (depth && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
        // Each depth value becomes (old & keep) | set: the bits not cleared stay.
        const D3DFORMAT f = depth->desc.Format;
        const size_t bytes = D3DFormatBytes(f);
        uint32_t keep = 0xFFFFFFFFu, set = 0;
        if (flags & D3DCLEAR_ZBUFFER) {
            // Depth sits in the upper 24 bits and the low byte is kept. Depth 1 gives 0xFFFFFF00
            // and 0.5 gives 0x80000000. The sum is done in double because a float cannot hold 24
            // and more bits with the rounding half added.
            if (f == D3DFMT_D24S8 || f == D3DFMT_D24X8) {
                keep = 0xFF;
                set = uint32_t(double(z) * 16777215.0 + 0.5) << 8;
            } else {
                keep = 0;
                set = bytes == 2 ? uint32_t(double(z) * 65535.0 + 0.5) : uint32_t(double(z) * 4294967295.0 + 0.5);
            }
        }
        // On its own this keeps the depth bits and replaces the low byte. Together with a depth
        // clear keep ends up 0, so the old values need not be read at all.
        if (flags & D3DCLEAR_STENCIL) {
            keep &= 0xFFFFFF00u;
            set = (set & 0xFFFFFF00u) | (stencil & 0xFF);
        }
        // Nothing kept of any value: the clear waits, as a colour clear does.
        if (keep == 0 && bytes == 4 && everyPixel(depth) && depth->CanFillLater()) {
            depth->FillLater(set);
            return Done(std::move(line), D3D_OK);
        }
        depth->Settle();
        // The argument only carries the type of one depth value, 16 or 32 bits wide; its value is
        // not used.
        auto clear = [&](auto unit) {
            using T = decltype(unit);
            const T k = T(keep), v = T(set);
            each(depth, sizeof(T), [&](uint8_t* row, uint32_t, uint32_t, size_t width, size_t rows) {
                if (k == 0) {
                    // Nothing kept: one row filled by doubling, then copied down, as the colour is.
                    memcpy(row, &v, sizeof(T));
                    const size_t length = width * sizeof(T);
                    for (size_t done = sizeof(T); done < length; done *= 2)
                        memcpy(row + done, row, std::min(done, length - done));
                    for (size_t r = 1; r < rows; ++r) memcpy(row + r * depth->pitch, row, length);
                    return;
                }
                // Some bits stay, so each value has to be read, masked and written back one at a
                // time.
                for (size_t r = 0; r < rows; ++r, row += depth->pitch)
                    for (size_t x = 0; x < width; ++x) {
                        T old;
                        memcpy(&old, row + x * sizeof(T), sizeof(T));
                        old = T((old & k) | v);
                        memcpy(row + x * sizeof(T), &old, sizeof(T));
                    }
            });
        };
        if (bytes == 2)
            clear(uint16_t());
        else if (bytes == 4)
            clear(uint32_t());
    }
    return Done(std::move(line), D3D_OK);
}

// There is one swap chain with one back buffer, so both indexes must be 0. The caller gets a
// reference of its own.
HRESULT RecordDevice::GetBackBuffer(uint32_t swapChain, uint32_t index, D3DBACKBUFFER_TYPE,
                                    IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (swapChain != 0 || index != 0) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

HRESULT RecordDevice::CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format,
                                         D3DMULTISAMPLE_TYPE multisample, uint32_t quality, bool lockable,
                                         IDirect3DSurface9** surface) {
    std::string line = Format("CreateRenderTarget(%u, %u, %s, ms %u, %u, %s)", width, height,
                              FormatName(format).c_str(), uint32_t(multisample), quality,
                              lockable ? "lockable" : "not lockable");
    if (surface) *surface = nullptr;
    HRESULT hr = Injected("CreateRenderTarget");
    // A format of size 0 is refused, as are compressed and depth formats. A multisampled target
    // cannot be lockable.
    if (SUCCEEDED(hr) && (!surface || !width || !height || width > 4096 || height > 4096 ||
                          !D3DFormatBytes(format) || D3DFormatIsCompressed(format) || D3DFormatIsDepth(format) ||
                          (lockable && multisample != D3DMULTISAMPLE_NONE)))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    RecordSurface* s = new RecordSurface(this, "rt", kTarget, width, height, format, D3DUSAGE_RENDERTARGET,
                                         D3DPOOL_DEFAULT, multisample);
    s->lockable = lockable;
    *surface = s;
    // The arrow and the new name tie this line to later ones that mention the object.
    return Done(line + " -> " + s->name, D3D_OK);
}

HRESULT RecordDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                                D3DMULTISAMPLE_TYPE multisample, uint32_t quality, bool discard,
                                                IDirect3DSurface9** surface) {
    std::string line = Format("CreateDepthStencilSurface(%u, %u, %s, ms %u, %u, %s)", width, height,
                              FormatName(format).c_str(), uint32_t(multisample), quality,
                              discard ? "discard" : "keep");
    if (surface) *surface = nullptr;
    HRESULT hr = Injected("CreateDepthStencilSurface");
    if (SUCCEEDED(hr) && (!surface || !width || !height || width > 4096 || height > 4096 || !D3DFormatIsDepth(format)))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    // lockable keeps its default here, so LockRect on a depth surface made this way fails.
    RecordSurface* s = new RecordSurface(this, "ds", kDepth, width, height, format, D3DUSAGE_DEPTHSTENCIL,
                                         D3DPOOL_DEFAULT, multisample);
    *surface = s;
    return Done(line + " -> " + s->name, D3D_OK);
}

HRESULT RecordDevice::SetRenderTarget(uint32_t index, IDirect3DSurface9* surface) {
    RecordSurface* s = AsSurface(surface);
    std::string line = Format("SetRenderTarget(%u, %s)", index, NameOf(surface, s));
    HRESULT hr = Injected("SetRenderTarget");
    // Target 0 can be replaced but not removed; the others accept null.
    if (SUCCEEDED(hr) && (index >= RECORD_TARGETS || (index == 0 && !surface) || (surface && (!s || !s->IsTarget()))))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    Bind(state_.renderTargets[index], surface);
    // Setting target 0 resets the viewport to the whole surface, so a viewport of the caller's own
    // has to be set afterwards. The check above makes sure s is not null here.
    if (index == 0) state_.viewport = {0, 0, s->desc.Width, s->desc.Height, 0.0f, 1.0f};
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::GetRenderTarget(uint32_t index, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index >= RECORD_TARGETS) return D3DERR_INVALIDCALL;
    if (!state_.renderTargets[index]) return D3DERR_NOTFOUND;
    state_.renderTargets[index]->AddRef();
    *surface = state_.renderTargets[index];
    return D3D_OK;
}

HRESULT RecordDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    RecordSurface* s = AsSurface(surface);
    std::string line = Format("SetDepthStencilSurface(%s)", NameOf(surface, s));
    HRESULT hr = Injected("SetDepthStencilSurface");
    // Null is valid and leaves the device without a depth surface; Clear then refuses depth and
    // stencil flags.
    if (SUCCEEDED(hr) && surface && (!s || !D3DFormatIsDepth(s->desc.Format))) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    Bind(state_.depthStencil, surface);
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = state_.depthStencil;
    if (!*surface) return D3DERR_NOTFOUND;
    (*surface)->AddRef();
    return D3D_OK;
}

HRESULT RecordDevice::SetViewport(const D3DVIEWPORT9* vp) {
    std::string line = vp ? Format("SetViewport(%u, %u, %u, %u, %g, %g)", vp->X, vp->Y, vp->Width, vp->Height,
                                   double(vp->MinZ), double(vp->MaxZ))
                          : "SetViewport(null)";
    HRESULT hr = Injected("SetViewport");
    RecordSurface* target = AsSurface(state_.renderTargets[0]);
    // The sums are made in 64 bits, so a huge X or Y cannot wrap around and pass as lying inside
    // the target.
    if (SUCCEEDED(hr) && (!vp || !target || uint64_t(vp->X) + vp->Width > target->desc.Width ||
                          uint64_t(vp->Y) + vp->Height > target->desc.Height || vp->MinZ < 0 || vp->MaxZ > 1 ||
                          vp->MinZ > vp->MaxZ))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    state_.viewport = *vp;
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::GetViewport(D3DVIEWPORT9* vp) {
    if (!vp) return D3DERR_INVALIDCALL;
    *vp = state_.viewport;
    return D3D_OK;
}

HRESULT RecordDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                    D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture) {
    std::string line = Format("CreateTexture(%u, %u, %u, 0x%x, %s, %s)", width, height, levels, usage,
                              FormatName(format).c_str(), PoolName(pool));
    if (texture) *texture = nullptr;
    HRESULT hr = Injected("CreateTexture");
    // The length of a full chain down to 1x1, from the longer side: 256x64 gives 9 levels, for
    // 256, 128 and so on to 1.
    uint32_t full = 1;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++full;
    bool target = (usage & D3DUSAGE_RENDERTARGET) != 0;
    // What the caps promise: other sides only for one plain level.
    bool pow2 = (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
    if (SUCCEEDED(hr) && !pow2 && (levels != 1 || D3DFormatIsCompressed(format))) hr = D3DERR_INVALIDCALL;
    // Render targets and depth textures must be in the default pool. More levels than a full chain
    // has are refused, while 0 asks for the full chain.
    if (SUCCEEDED(hr) && (!texture || !width || !height || width > 4096 || height > 4096 || !D3DFormatBytes(format) ||
                          levels > full || pool > D3DPOOL_SCRATCH ||
                          ((target || (usage & D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) ||
                          (target && (D3DFormatIsCompressed(format) || D3DFormatIsDepth(format)))))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    RecordTexture* t = new RecordTexture(this, width, height, levels ? levels : full, usage, format, pool);
    *texture = t;
    return Done(line + " -> " + t->name, D3D_OK);
}

HRESULT RecordDevice::UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination) {
    std::string line = Format("UpdateTexture(%s, %s)", NameOf(source), NameOf(destination));
    HRESULT hr = Injected("UpdateTexture");
    RecordTexture* s = AsTexture(source);
    RecordTexture* d = AsTexture(destination);
    // Copies go from system memory to the default pool, between textures of one format and top
    // size. The source may have more levels than the destination, and the surplus is ignored.
    if (SUCCEEDED(hr) && (!s || !d || s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT ||
                          s->format != d->format || s->levels[0]->desc.Width != d->levels[0]->desc.Width ||
                          s->levels[0]->desc.Height != d->levels[0]->desc.Height || s->levels.size() < d->levels.size()))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    // Only what was marked dirty travels, as with Direct3D.
    if (s->dirty) {
        for (size_t l = 0; l < d->levels.size(); ++l) {
            RecordSurface* from = s->levels[l];
            RecordSurface* to = d->levels[l];
            from->Settle();
            to->Settle();
            // The dirty rectangle is scaled down to each level and rounded outwards, so every
            // pixel that depends on a changed one is covered. Left 3 and right 6 become 1 and (6 +
            // 1) >> 1 = 3 on level 1. The minimum keeps the rounding inside the level.
            int32_t x1 = s->dirtyRect.left >> l, y1 = s->dirtyRect.top >> l;
            int32_t x2 = std::min<int32_t>((s->dirtyRect.right + (1 << l) - 1) >> l, int32_t(to->desc.Width));
            int32_t y2 = std::min<int32_t>((s->dirtyRect.bottom + (1 << l) - 1) >> l, int32_t(to->desc.Height));
            // From here on the numbers count blocks, again rounded outwards: a right edge of 5
            // pixels needs (5 + 3) / 4 = 2 blocks.
            if (D3DFormatIsCompressed(d->format)) x1 /= 4, y1 /= 4, x2 = (x2 + 3) / 4, y2 = (y2 + 3) / 4;
            uint32_t unit = D3DFormatBytes(d->format);
            for (int32_t y = y1; y < y2; ++y)
                memcpy(to->bits + size_t(y) * to->pitch + size_t(x1) * unit,
                       from->bits + size_t(y) * from->pitch + size_t(x1) * unit, size_t(x2 - x1) * unit);
        }
        // A second update without a lock or AddDirtyRect in between copies nothing.
        s->dirty = false;
    }
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                  const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    std::string line = Format("StretchRect(%s, %s, %s, %s, %u)", NameOf(source),
                              RectText(sourceRect).c_str(), NameOf(destination),
                              RectText(destRect).c_str(), uint32_t(filter));
    HRESULT hr = Injected("StretchRect");
    RecordSurface* s = AsSurface(source);
    RecordSurface* d = AsSurface(destination);
    RECT sr{}, dr{};
    if (s) sr = sourceRect ? *sourceRect : RECT{0, 0, int32_t(s->desc.Width), int32_t(s->desc.Height)};
    if (d) dr = destRect ? *destRect : RECT{0, 0, int32_t(d->desc.Width), int32_t(d->desc.Height)};
    bool sameShape = s && d && sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
    // The source must be in the default pool and the destination a render target; depth surfaces
    // and copies within one surface are refused. Different formats need a destination of 4 bytes
    // per pixel, and scaling needs a source of 4.
    if (SUCCEEDED(hr) && (!s || !d || s == d || s->desc.Pool != D3DPOOL_DEFAULT || !d->IsTarget() ||
                          !s->ValidRect(sr) || !d->ValidRect(dr) || D3DFormatIsDepth(s->desc.Format) ||
                          (s->desc.Format != d->desc.Format && D3DFormatBytes(d->desc.Format) != 4) ||
                          (!sameShape && D3DFormatBytes(s->desc.Format) != 4)))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    uint32_t sw = uint32_t(sr.right - sr.left), sh = uint32_t(sr.bottom - sr.top);
    uint32_t dw = uint32_t(dr.right - dr.left), dh = uint32_t(dr.bottom - dr.top);
    // A whole surface onto another of its shape (a resolve, once a frame) is
    // copied when either is next touched; a whole clear of the source then
    // needs no copy at all, and a clear the source still owes goes with it.
    if (s->Exchangeable(d) && sw == s->desc.Width && sh == s->desc.Height && dw == d->desc.Width &&
        dh == d->desc.Height) {
        // Both surfaces must be free of older copies before they are linked, as each has room for
        // one. The destination may itself still owe its present pixels to a third surface, which
        // has to get them now. A clear the destination still owes is dropped, since everything on
        // it is replaced.
        s->SettleCopies();
        d->SettleCopies();
        d->Overwritten();
        s->copyTo = d;
        d->copyFrom = s;
        return Done(std::move(line), D3D_OK);
    }
    s->Settle();
    d->Settle();
    // Equal shape and format need no conversion, so the rows are copied as bytes. Everything else
    // goes through 0xAARRGGBB values below, which also decodes compressed sources.
    if (sameShape && s->desc.Format == d->desc.Format && !D3DFormatIsCompressed(s->desc.Format)) {
        uint32_t unit = D3DFormatBytes(s->desc.Format);
        for (uint32_t y = 0; y < sh; ++y)
            memcpy(d->bits + size_t(dr.top + y) * d->pitch + size_t(dr.left) * unit,
                   s->bits + size_t(sr.top + y) * s->pitch + size_t(sr.left) * unit, size_t(sw) * unit);
        return Done(std::move(line), D3D_OK);
    }
    std::vector<uint32_t> src(size_t(sw) * sh), dst(size_t(dw) * dh);
    for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x) ReadPixel(s, sr.left + x, sr.top + y, &src[size_t(y) * sw + x]);
    // Only the linear filter blends; every other filter value, none included, takes the nearest
    // pixel.
    D3DX_ScalePixels(src.data(), sw, sh, dst.data(), dw, dh,
                     filter == D3DTEXF_LINEAR ? D3DX_FILTER_LINEAR : D3DX_FILTER_POINT);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) WritePixel(d, dr.left + x, dr.top + y, dst[size_t(y) * dw + x]);
    return Done(std::move(line), D3D_OK);
}

// Reads a surface, or the back buffer when surface is null, as 0xAARRGGBB values. It is not
// logged. pitch counts pixels and not bytes, and 0 means rows packed to the width of the
// rectangle.
HRESULT RecordDevice::GetPixels(IDirect3DSurface9* surface, const RECT* rect, uint32_t* out, uint32_t pitch) {
    RecordSurface* s = surface ? AsSurface(surface) : AsSurface(backBuffer_);
    if (!s || !out) return D3DERR_INVALIDCALL;
    RECT r = rect ? *rect : RECT{0, 0, int32_t(s->desc.Width), int32_t(s->desc.Height)};
    if (r.right < r.left || r.bottom < r.top) return D3DERR_INVALIDCALL;
    if (!pitch) pitch = uint32_t(r.right - r.left);
    uint32_t probe;
    s->Settle();
    // One trial read finds out whether the format can be read at all, before anything is written
    // to the caller's memory.
    if (!ReadPixel(s, 0, 0, &probe)) return D3DERR_INVALIDCALL;
    // The rectangle may reach beyond the surface. Entries of out for pixels outside are left as
    // they were, and the others keep their place: with a left edge of -2 the surface's column 0
    // lands in column 2.
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, int32_t(s->desc.Height)); ++y)
        for (int32_t x = std::max(r.left, 0); x < std::min(r.right, int32_t(s->desc.Width)); ++x)
            ReadPixel(s, uint32_t(x), uint32_t(y), &out[size_t(y - r.top) * pitch + size_t(x - r.left)]);
    return D3D_OK;
}

HRESULT RecordDevice::SetTexture(uint32_t stage, IDirect3DTexture9* texture) {
    RecordTexture* own = AsTexture(texture);
    std::string line = Format("SetTexture(%u, %s)", stage, NameOf(texture, own));
    HRESULT hr = Injected("SetTexture");
    if (SUCCEEDED(hr) && (stage >= D3D9_MAX_SAMPLERS || (texture && !own))) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    Bind(state_.textures[stage], texture);
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::GetTexture(uint32_t stage, IDirect3DTexture9** texture) {
    if (!texture || stage >= D3D9_MAX_SAMPLERS) return D3DERR_INVALIDCALL;
    *texture = state_.textures[stage];
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
}

HRESULT RecordDevice::SetRenderState(D3DRENDERSTATETYPE s, uint32_t value) {
    // Built in pieces because the value's form depends on the state. This happens before the range
    // check, so an unknown state appears in the log by its number.
    std::string line = Format("SetRenderState(");
    AppendRenderStateName(line, s);
    line += ", ";
    AppendStateValue(line, s, value);
    line += ')';
    HRESULT hr = Injected("SetRenderState");
    if (SUCCEEDED(hr) && s >= D3DRS_COUNT) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) state_.renderStates[s] = value;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::GetRenderState(D3DRENDERSTATETYPE s, uint32_t* value) {
    if (s >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = state_.renderStates[s];
    return D3D_OK;
}

HRESULT RecordDevice::SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value) {
    std::string line = Format("SetSamplerState(%u, %s, %u)", sampler, SamplerStateName(type), value);
    HRESULT hr = Injected("SetSamplerState");
    if (SUCCEEDED(hr) && (sampler >= D3D9_MAX_SAMPLERS || type == 0 || type >= D3DSAMP_COUNT)) hr = D3DERR_INVALIDCALL;
    // The value is compared first because Write is for changes only: recorded draws share this
    // block of states, and setting the same value again should leave it shared.
    if (SUCCEEDED(hr) && state_.textureStates->samplerStates[sampler][type] != value)
        state_.textureStates.Write().samplerStates[sampler][type] = value;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::GetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t* value) {
    if (sampler >= D3D9_MAX_SAMPLERS || type == 0 || type >= D3DSAMP_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = state_.textureStates->samplerStates[sampler][type];
    return D3D_OK;
}

HRESULT RecordDevice::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value) {
    std::string line = Format("SetTextureStageState(%u, ", stage);
    AppendStageStateName(line, type);
    Append(line, ", %u)", value);
    HRESULT hr = Injected("SetTextureStageState");
    if (SUCCEEDED(hr) && (stage >= D3D9_MAX_TEXTURE_STAGES || type == 0 || type >= D3DTSS_COUNT))
        hr = D3DERR_INVALIDCALL;
    // Compared before writing for the same reason as the sampler states.
    if (SUCCEEDED(hr) && state_.textureStates->stageStates[stage][type] != value)
        state_.textureStates.Write().stageStates[stage][type] = value;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t* value) {
    if (stage >= D3D9_MAX_TEXTURE_STAGES || type == 0 || type >= D3DTSS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = state_.textureStates->stageStates[stage][type];
    return D3D_OK;
}

namespace {
// Finds the matrix for a transform state, or null for one the device does not keep. As a template
// it works on the shared block for reading and on the writable one alike: Slot has the constness
// of what is passed in.
template <typename Transforms>
auto* TransformSlot(Transforms& s, uint32_t t) {
    using Slot = decltype(&s.world);
    if (t == D3DTS_WORLD) return Slot(&s.world);
    if (t == D3DTS_VIEW) return Slot(&s.view);
    if (t == D3DTS_PROJECTION) return Slot(&s.projection);
    if (t >= D3DTS_TEXTURE0 && t < D3DTS_TEXTURE0 + D3D9_MAX_TEXTURE_STAGES)
        return Slot(&s.textureTransforms[t - D3DTS_TEXTURE0]);
    return Slot(nullptr);
}
}  // namespace

HRESULT RecordDevice::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* matrix) {
    std::string line = Format("SetTransform(");
    AppendTransformName(line, t);
    line += ", ";
    if (matrix) AppendFloats(line, &matrix->m[0][0], 16, 4);
    else line += "null";
    line += ')';
    HRESULT hr = Injected("SetTransform");
    // Looked up in the shared block, for the check and the comparison only. When the matrix
    // differs, the slot is looked up again in the block Write returns, because that may be another
    // one.
    const D3DMATRIX* slot = TransformSlot(*state_.transforms, t);
    if (SUCCEEDED(hr) && (!slot || !matrix)) hr = D3DERR_INVALIDCALL;
    // The same matrix again (a view and a projection are set for every target)
    // leaves the transforms the draws share alone.
    if (SUCCEEDED(hr) && memcmp(slot, matrix, sizeof *matrix) != 0)
        *TransformSlot(state_.transforms.Write(), t) = *matrix;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* matrix) {
    const D3DMATRIX* slot = TransformSlot(*state_.transforms, t);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *matrix = *slot;
    return D3D_OK;
}

HRESULT RecordDevice::SetMaterial(const D3DMATERIAL9* m) {
    // Floats reads four values starting at r, which relies on the colour's components lying next
    // to each other. The specular part is stored with the rest but does not appear in the line.
    std::string line = m ? "SetMaterial(diffuse " + Floats(&m->Diffuse.r, 4, 4) + ", ambient " +
                               Floats(&m->Ambient.r, 4, 4) + ", emissive " + Floats(&m->Emissive.r, 4, 4) + ")"
                         : "SetMaterial(null)";
    HRESULT hr = Injected("SetMaterial");
    if (SUCCEEDED(hr) && !m) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) state_.lighting.Write().material = *m;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::SetLight(uint32_t index, const D3DLIGHT9* l) {
    std::string line = l ? Format("SetLight(%u, type %u, diffuse ", index, uint32_t(l->Type)) +
                               Floats(&l->Diffuse.r, 4, 4) + ", position " + Floats(&l->Position.x, 3, 3) +
                               ", direction " + Floats(&l->Direction.x, 3, 3) +
                               Format(", range %g, attenuation %g %g %g)", double(l->Range),
                                      double(l->Attenuation0), double(l->Attenuation1), double(l->Attenuation2))
                         : Format("SetLight(%u, null)", index);
    HRESULT hr = Injected("SetLight");
    // Lights are numbered up to the fixed maximum, and the type must be one of point, spot and
    // directional.
    if (SUCCEEDED(hr) && (!l || index >= D3D9_MAX_LIGHTS || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL))
        hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) state_.lighting.Write().lights[index] = *l;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::LightEnable(uint32_t index, bool enable) {
    std::string line = Format("LightEnable(%u, %d)", index, enable ? 1 : 0);
    HRESULT hr = Injected("LightEnable");
    if (SUCCEEDED(hr) && index >= D3D9_MAX_LIGHTS) hr = D3DERR_INVALIDCALL;
    // Written only on a change, so that recorded draws go on sharing the lighting.
    if (SUCCEEDED(hr) && state_.lighting->lightEnabled[index] != enable)
        state_.lighting.Write().lightEnabled[index] = enable;
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                                         IDirect3DVertexBuffer9** buffer) {
    std::string line = Format("CreateVertexBuffer(%u, 0x%x, 0x%x, %s)", length, usage, fvf, PoolName(pool));
    if (buffer) *buffer = nullptr;
    HRESULT hr = Injected("CreateVertexBuffer");
    // With a vertex format given, the buffer must have room for at least one vertex of it.
    if (SUCCEEDED(hr) && (!buffer || !length || (fvf && length < D3DFVFStride(fvf)) || pool > D3DPOOL_SCRATCH))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    RecordVertexBuffer* b = new RecordVertexBuffer(this, length, usage, fvf, pool);
    *buffer = b;
    return Done(line + " -> " + b->name, D3D_OK);
}

HRESULT RecordDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                              IDirect3DVertexDeclaration9** declaration) {
    std::string line = "CreateVertexDeclaration(";
    if (declaration) *declaration = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    bool ok = elements && declaration;
    if (elements) {
        // The list ends at a record with stream 0xFF. The limit stops the loop when that record is
        // missing, and the call then fails.
        for (unsigned i = 0;; ++i) {
            if (i >= D3D9_MAX_DECL_ELEMENTS) {
                ok = false;
                break;
            }
            const D3DVERTEXELEMENT9& e = elements[i];
            if (e.Stream == 0xFF) break;
            line += Format("%s{%u, %u, type %u, usage %u.%u}", i ? " " : "", e.Stream, e.Offset, e.Type, e.Usage,
                           e.UsageIndex);
            // An invalid element only marks the call as failed. The loop goes on, so the log shows
            // the whole list that was passed.
            if (e.Type > D3DDECLTYPE_UBYTE4 || e.Usage > D3DDECLUSAGE_SAMPLE || e.Stream >= RECORD_STREAMS) ok = false;
            list.push_back(e);
        }
    }
    line += ")";
    HRESULT hr = Injected("CreateVertexDeclaration");
    if (SUCCEEDED(hr) && !ok) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    RecordDeclaration* d = new RecordDeclaration(this, std::move(list));
    *declaration = d;
    return Done(line + " -> " + d->name, D3D_OK);
}

HRESULT RecordDevice::SetFVF(uint32_t fvf) {
    HRESULT hr = Injected("SetFVF");
    if (SUCCEEDED(hr)) {
        state_.fvf = fvf;
        // A vertex format and a declaration replace each other: setting one clears the other, here
        // and in SetVertexDeclaration.
        Bind(state_.declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    }
    return Done(Format("SetFVF(0x%x)", fvf), hr);
}

HRESULT RecordDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    std::string line = Format("SetVertexDeclaration(%s)", NameOf(declaration));
    HRESULT hr = Injected("SetVertexDeclaration");
    if (SUCCEEDED(hr) && declaration && !dynamic_cast<RecordDeclaration*>(declaration)) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) {
        Bind(state_.declaration, declaration);
        // Holds for a null declaration too, which leaves the device with neither, and draws fail
        // until one of them is set.
        state_.fvf = 0;
    }
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                                      uint32_t stride) {
    auto* own = dynamic_cast<RecordVertexBuffer*>(buffer);
    std::string line = Format("SetStreamSource(%u, %s, %u, %u)", stream, NameOf(buffer, own), offset, stride);
    HRESULT hr = Injected("SetStreamSource");
    if (SUCCEEDED(hr) && (stream >= RECORD_STREAMS || (buffer && !own)))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    Bind(state_.streams[stream].buffer, buffer);
    // Offset and stride are stored unchecked; DrawPrimitive checks them against the buffer's size
    // when they are used.
    state_.streams[stream].offset = offset;
    state_.streams[stream].stride = stride;
    return Done(std::move(line), D3D_OK);
}

// The common end of both draw calls. The callers only work out where the vertices are; a null
// pointer means they found none or found them out of range, and it fails here as INVALIDCALL.
HRESULT RecordDevice::Draw(const char* name, D3DPRIMITIVETYPE type, uint32_t start, uint32_t count,
                           const uint8_t* vertices, uint32_t stride, bool fromMemory, std::string line,
                           const IDirect3DVertexBuffer9* buffer, const uint8_t* bufferBytes) {
    HRESULT hr = Injected(name);
    uint32_t n = D3DPrimitiveVertices(type, count);
    // Besides valid vertices a draw needs an open scene and a description of the vertex layout, by
    // format or by declaration.
    if (SUCCEEDED(hr) && (!inScene_ || !count || !n || !vertices || !stride ||
                          (!state_.fvf && !state_.declaration)))
        hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    RecordDraw& d = draws_.emplace_back(state_);
    // The index the line will get, since Done adds it next. If Log has to empty a full log first,
    // this draw is not below the cut, so ForgetBefore keeps it and moves it to call 0.
    d.call = calls_.size();
    d.type = type;
    d.primitiveCount = count;
    d.startVertex = fromMemory ? 0 : start;
    d.vertexCount = n;
    d.stride = stride;
    d.fromMemory = fromMemory;
    const size_t bytes = size_t(n) * stride;
    // From a buffer only the byte range is noted, and the copy is made when the buffer is locked
    // or destroyed or the draw is read. Vertices in the caller's own memory may be gone after this
    // call, so they are copied at once.
    if (buffer) {
        const uint64_t from = uint64_t(vertices - bufferBytes);
        pending_.push_back({draws_.size() - 1, buffer, bufferBytes, from, from + bytes});
        d.pendingIn = this;
    } else {
        d.vertices.assign(vertices, vertices + bytes);
    }
    // The elements are copied, so the draw does not depend on the declaration staying alive.
    if (auto* decl = dynamic_cast<RecordDeclaration*>(state_.declaration)) d.layout = decl->elements;
    Append(line, " draw %zu", draws_.size() - 1);
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t primitiveCount) {
    std::string line = Format("DrawPrimitive(%s, %u, %u)", PrimitiveName(type), startVertex, primitiveCount);
    const RecordStream& s = state_.streams[0];
    auto* vb = dynamic_cast<RecordVertexBuffer*>(s.buffer);
    uint32_t n = D3DPrimitiveVertices(type, primitiveCount);
    const uint8_t* data = nullptr;
    // A locked buffer cannot be drawn from, and the last byte needed must lie inside it. With
    // stride 20, start 4 and two triangles of a list that is (4 + 6) * 20 = 200 bytes plus the
    // offset, worked out in 64 bits so it cannot wrap.
    if (vb && !vb->locked && s.stride &&
        uint64_t(s.offset) + (uint64_t(startVertex) + n) * s.stride <= vb->desc.Size)
        data = vb->bytes + s.offset + size_t(startVertex) * s.stride;
    return Draw("DrawPrimitive", type, startVertex, primitiveCount, data, s.stride, false, std::move(line), vb,
                vb ? vb->bytes : nullptr);
}

HRESULT RecordDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                                      uint32_t stride) {
    std::string line = Format("DrawPrimitiveUP(%s, %u, stride %u)", PrimitiveName(type), primitiveCount, stride);
    HRESULT hr = Draw("DrawPrimitiveUP", type, 0, primitiveCount, static_cast<const uint8_t*>(vertices), stride, true,
                      std::move(line));
    // Direct3D leaves stream 0 unset after a draw from memory, so a caller has to set its buffer
    // again before the next DrawPrimitive. A failed call leaves the stream alone.
    if (SUCCEEDED(hr)) {
        Bind(state_.streams[0].buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
        state_.streams[0].offset = state_.streams[0].stride = 0;
    }
    return hr;
}

const char* RecordDevice::GetShaderProfile(D3D9ShaderStage stage) {
    return stage == D3D9_STAGE_VERTEX ? "vs_3_0" : "ps_3_0";
}

// Nothing is compiled: the profile and the entry point are checked, the source itself is returned
// as the code, and its uniforms become the constant table.
HRESULT RecordDevice::CompileShader(D3D9ShaderStage stage, const char* source, size_t length, const char* entry,
                                    const char* profile, ID3DXBuffer** code, ID3DXBuffer** messages,
                                    ID3DXConstantTable** constants) {
    if (code) *code = nullptr;
    if (messages) *messages = nullptr;
    if (constants) *constants = nullptr;
    std::string line = Format("CompileShader(%s, %zu bytes, %s, %s)", stage == D3D9_STAGE_VERTEX ? "VERTEX" : "PIXEL",
                              length, entry ? entry : "null", profile ? profile : "null");
    HRESULT hr = Injected("CompileShader");
    if (SUCCEEDED(hr) && (!source || !code || !entry || !profile)) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    // The length is given separately, so the source need not end in a zero.
    std::string src(source, length);
    std::string error;
    if (strncmp(profile, stage == D3D9_STAGE_VERTEX ? "vs_" : "ps_", 3) != 0) {
        error = std::string("error: profile '") + profile + "' does not suit this stage";
    } else {
        // The entry must be defined: its name followed by an opening bracket.
        bool found = false;
        // Tries each place the name occurs. For the entry main, "domain(" is passed over because a
        // letter comes before it, and "main2(" because the next character is not a bracket; spaces
        // before the bracket are allowed.
        for (size_t at = src.find(entry); at != std::string::npos && !found; at = src.find(entry, at + 1)) {
            size_t end = at + strlen(entry);
            bool startsWord = at == 0 || !(std::isalnum(uint8_t(src[at - 1])) || src[at - 1] == '_');
            while (end < src.size() && std::isspace(uint8_t(src[end]))) ++end;
            found = startsWord && end < src.size() && src[end] == '(';
        }
        if (!found) error = std::string("error: entry point '") + entry + "' not found";
    }
    // Both failures return E_FAIL with a message if the caller asked for one, unlike missing
    // arguments, which give INVALIDCALL and no message.
    if (!error.empty()) {
        if (messages) *messages = new RecordBuffer(error);
        return Done(std::move(line), E_FAIL);
    }
    *code = new RecordBuffer(source, length);
    if (constants) *constants = ParseConstants(stage, src);
    return Done(std::move(line), D3D_OK);
}

HRESULT RecordDevice::CreateVertexShader(const void* code, size_t size, IDirect3DVertexShader9** shader) {
    std::string line = Format("CreateVertexShader(%zu bytes)", size);
    if (shader) *shader = nullptr;
    HRESULT hr = Injected("CreateVertexShader");
    if (SUCCEEDED(hr) && (!code || !size || !shader)) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    // The code is copied into the shader, so the caller can release its buffer.
    RecordVertexShader* s = new RecordVertexShader(this, code, size);
    *shader = s;
    return Done(line + " -> " + s->name, D3D_OK);
}

HRESULT RecordDevice::CreatePixelShader(const void* code, size_t size, IDirect3DPixelShader9** shader) {
    std::string line = Format("CreatePixelShader(%zu bytes)", size);
    if (shader) *shader = nullptr;
    HRESULT hr = Injected("CreatePixelShader");
    if (SUCCEEDED(hr) && (!code || !size || !shader)) hr = D3DERR_INVALIDCALL;
    if (FAILED(hr)) return Done(std::move(line), hr);
    RecordPixelShader* s = new RecordPixelShader(this, code, size);
    *shader = s;
    return Done(line + " -> " + s->name, D3D_OK);
}

HRESULT RecordDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    std::string line = Format("SetVertexShader(%s)", NameOf(shader));
    HRESULT hr = Injected("SetVertexShader");
    // Null is accepted and unbinds the shader; an object of some other implementation is refused.
    if (SUCCEEDED(hr) && shader && !dynamic_cast<RecordVertexShader*>(shader)) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) Bind(state_.vertexShader, shader);
    return Done(std::move(line), hr);
}

HRESULT RecordDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
    std::string line = Format("SetPixelShader(%s)", NameOf(shader));
    HRESULT hr = Injected("SetPixelShader");
    if (SUCCEEDED(hr) && shader && !dynamic_cast<RecordPixelShader*>(shader)) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) Bind(state_.pixelShader, shader);
    return Done(std::move(line), hr);
}

namespace {
// Shared by the float and the integer registers of both stages. The member pointer picks the
// register array inside the shared block, and its size gives N, the number of registers, and W,
// the values in each.
template <typename Part, typename T, size_t N, size_t W>
HRESULT StoreConstants(RecordDevice* dev, const char* name, RecordShared<Part>& part, T (Part::*file)[N][W],
                       uint32_t start, const T* v, uint32_t count) {
    // Two float registers from 4 on are logged like SetVertexShaderConstantF(4, [1 0 0 0; 0 1 0
    // 0], 2).
    std::string line = Format("%s(%u, ", name, start);
    if (!v) line += "null";
    else if constexpr (std::is_same_v<T, float>) AppendFloats(line, v, count * W, W);
    else AppendInts(line, v, count * W, W);
    Append(line, ", %u)", count);
    HRESULT hr = dev->Injected(name);
    // The sum is made in 64 bits, so a large start cannot wrap and slip past the end of the
    // registers.
    if (SUCCEEDED(hr) && (!v || uint64_t(start) + count > N)) hr = D3DERR_INVALIDCALL;
    // Setting the values that are already there leaves the block alone that recorded draws share.
    // Adding start moves by whole registers, since the array is two-dimensional.
    if (SUCCEEDED(hr) && count && memcmp((*part).*file + start, v, sizeof(T) * W * count) != 0)
        memcpy((part.Write().*file)[start], v, sizeof(T) * W * count);
    return dev->Done(std::move(line), hr);
}

template <typename Part>
HRESULT StoreBools(RecordDevice* dev, const char* name, RecordShared<Part>& part,
                   int32_t (Part::*file)[D3D9_BOOL_REGISTERS], uint32_t start, const int32_t* v, uint32_t count) {
    std::string line = Format("%s(%u, ", name, start);
    // All values on one row, without a semicolon: the group is as long as the list, or 1 when the
    // list is empty.
    if (v) AppendInts(line, v, count, count ? count : 1);
    else line += "null";
    Append(line, ", %u)", count);
    HRESULT hr = dev->Injected(name);
    if (SUCCEEDED(hr) && (!v || uint64_t(start) + count > D3D9_BOOL_REGISTERS)) hr = D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr) && count) {
        int32_t* bools = part.Write().*file;
        // Stored as 0 or 1 whatever the caller passed, while the line above shows the caller's own
        // values.
        for (uint32_t i = 0; i < count; ++i) bools[start + i] = v[i] ? 1 : 0;
    }
    return dev->Done(std::move(line), hr);
}
}  // namespace

// start and count4 both count registers of four values, so v must hold 4 * count4 floats.
HRESULT RecordDevice::SetVertexShaderConstantF(uint32_t start, const float* v, uint32_t count4) {
    return StoreConstants(this, "SetVertexShaderConstantF", state_.vertexConstants, &RecordVertexConstants::vsFloat,
                          start, v, count4);
}
HRESULT RecordDevice::SetVertexShaderConstantI(uint32_t start, const int32_t* v, uint32_t count4) {
    return StoreConstants(this, "SetVertexShaderConstantI", state_.vertexConstants, &RecordVertexConstants::vsInt,
                          start, v, count4);
}
HRESULT RecordDevice::SetPixelShaderConstantF(uint32_t start, const float* v, uint32_t count4) {
    return StoreConstants(this, "SetPixelShaderConstantF", state_.pixelConstants, &RecordPixelConstants::psFloat,
                          start, v, count4);
}
HRESULT RecordDevice::SetPixelShaderConstantI(uint32_t start, const int32_t* v, uint32_t count4) {
    return StoreConstants(this, "SetPixelShaderConstantI", state_.pixelConstants, &RecordPixelConstants::psInt,
                          start, v, count4);
}
// A bool register holds one value, so here count is the number of values in v.
HRESULT RecordDevice::SetVertexShaderConstantB(uint32_t start, const int32_t* v, uint32_t count) {
    return StoreBools(this, "SetVertexShaderConstantB", state_.vertexConstants, &RecordVertexConstants::vsBool, start,
                      v, count);
}
HRESULT RecordDevice::SetPixelShaderConstantB(uint32_t start, const int32_t* v, uint32_t count) {
    return StoreBools(this, "SetPixelShaderConstantB", state_.pixelConstants, &RecordPixelConstants::psBool, start,
                      v, count);
}
