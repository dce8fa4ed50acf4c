// Textures, surfaces, vertex buffers and layouts of the OpenGL device.
// Every colour store keeps Direct3D's top-down row order: row 0 of a lock is
// row 0 of the GL image, and the device draws with y flipped to match.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/MemoryBudget.h"
#include "Platform/MemoryManager.h"
#include "System/D3D9/GL/GLInternal.h"

bool GL_FormatInfo(D3DFORMAT format, GLFormatInfo* info) {
    GLFormatInfo f = {0, 0, 0, false, false, false, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}};
    switch (format) {
        // 0xAARRGGBB words: bytes B, G, R, A.
        case D3DFMT_A8R8G8B8: f.internal = GL_RGBA8; f.format = GL_BGRA; f.type = GL_UNSIGNED_INT_8_8_8_8_REV; break;
        case D3DFMT_X8R8G8B8:
            f.internal = GL_RGBA8; f.format = GL_BGRA; f.type = GL_UNSIGNED_INT_8_8_8_8_REV;
            f.swizzle[3] = GL_ONE;
            break;
        case D3DFMT_A8B8G8R8: f.internal = GL_RGBA8; f.format = GL_RGBA; f.type = GL_UNSIGNED_BYTE; break;
        // 0xARGB half-words: blue in the low nibble.
        case D3DFMT_A4R4G4B4: f.internal = GL_RGBA4; f.format = GL_BGRA; f.type = GL_UNSIGNED_SHORT_4_4_4_4_REV; break;
        case D3DFMT_A1R5G5B5: f.internal = GL_RGB5_A1; f.format = GL_BGRA; f.type = GL_UNSIGNED_SHORT_1_5_5_5_REV; break;
        case D3DFMT_X1R5G5B5:
            f.internal = GL_RGB5_A1; f.format = GL_BGRA; f.type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
            f.swizzle[3] = GL_ONE;
            break;
        case D3DFMT_R5G6B5: f.internal = GL_RGB565; f.format = GL_RGB; f.type = GL_UNSIGNED_SHORT_5_6_5; break;
        case D3DFMT_A8:
            f.internal = GL_R8; f.format = GL_RED; f.type = GL_UNSIGNED_BYTE;
            f.swizzle[0] = f.swizzle[1] = f.swizzle[2] = GL_ZERO; f.swizzle[3] = GL_RED;
            break;
        case D3DFMT_L8:
            f.internal = GL_R8; f.format = GL_RED; f.type = GL_UNSIGNED_BYTE;
            f.swizzle[1] = f.swizzle[2] = GL_RED; f.swizzle[3] = GL_ONE;
            break;
        // Direct3D reads the missing channels of the float formats as 1.
        case D3DFMT_R16F:
            f.internal = GL_R16F; f.format = GL_RED; f.type = GL_HALF_FLOAT;
            f.swizzle[1] = f.swizzle[2] = f.swizzle[3] = GL_ONE;
            break;
        case D3DFMT_R32F:
            f.internal = GL_R32F; f.format = GL_RED; f.type = GL_FLOAT;
            f.swizzle[1] = f.swizzle[2] = f.swizzle[3] = GL_ONE;
            break;
        case D3DFMT_DXT1: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT; f.compressed = true; break;
        case D3DFMT_DXT2: case D3DFMT_DXT3: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT; f.compressed = true; break;
        case D3DFMT_DXT4: case D3DFMT_DXT5: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; f.compressed = true; break;
        case D3DFMT_D16: case D3DFMT_D16_LOCKABLE:
            f.internal = GL_DEPTH_COMPONENT16; f.format = GL_DEPTH_COMPONENT; f.type = GL_UNSIGNED_SHORT;
            f.depth = true;
            break;
        case D3DFMT_D24X8:
            f.internal = GL_DEPTH_COMPONENT24; f.format = GL_DEPTH_COMPONENT; f.type = GL_UNSIGNED_INT;
            f.depth = true;
            break;
        case D3DFMT_D32:
            f.internal = GL_DEPTH_COMPONENT32; f.format = GL_DEPTH_COMPONENT; f.type = GL_UNSIGNED_INT;
            f.depth = true;
            break;
        case D3DFMT_D24S8:
            f.internal = GL_DEPTH24_STENCIL8; f.format = GL_DEPTH_STENCIL; f.type = GL_UNSIGNED_INT_24_8;
            f.depth = f.stencil = true;
            break;
        default: return false;
    }
    *info = f;
    return true;
}

// ---- Block decoding -------------------------------------------------------------

namespace {

// 5- and 6-bit channels widened to 8 bits, their high bits repeated below.
inline uint32_t Widen5(uint32_t v) { return v << 3 | v >> 2; }
inline uint32_t Widen6(uint32_t v) { return v << 2 | v >> 4; }

// The point `weight` 256ths of the way from a to b, rounded down: the
// rasteriser's mix of two endpoints, its weights being 255ths of the whole
// cut down to whole 256ths (so a third is 85, two sevenths 72).
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t weight) { return (a * (256 - weight) + b * weight) >> 8; }

// The colour half of a block: texel t (row-major) into out[t]. With
// `alwaysFour` (DXT2..5) the four-colour mode holds whatever the endpoints'
// order; otherwise endpoints not falling give their halfway colour (rounded
// up) and transparent black.
void DecodeColours(const uint8_t* b, bool alwaysFour, uint8_t out[16][4]) {
    const uint32_t c0 = b[0] | uint32_t(b[1]) << 8, c1 = b[2] | uint32_t(b[3]) << 8;
    const uint32_t bits = b[4] | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    uint32_t p[4][4];
    p[0][0] = Widen5(c0 >> 11), p[0][1] = Widen6(c0 >> 5 & 63), p[0][2] = Widen5(c0 & 31), p[0][3] = 255;
    p[1][0] = Widen5(c1 >> 11), p[1][1] = Widen6(c1 >> 5 & 63), p[1][2] = Widen5(c1 & 31), p[1][3] = 255;
    const bool four = alwaysFour || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        if (four) {
            p[2][k] = Mix(p[0][k], p[1][k], 255 / 3);
            p[3][k] = Mix(p[0][k], p[1][k], 2 * 255 / 3);
        } else {
            p[2][k] = (p[0][k] + p[1][k] + 1) / 2;
            p[3][k] = 0;
        }
    }
    p[2][3] = 255;
    p[3][3] = four ? 255 : 0;
    for (int t = 0; t < 16; ++t) {
        const uint32_t* c = p[bits >> (2 * t) & 3];
        for (int k = 0; k < 4; ++k) out[t][k] = uint8_t(c[k]);
    }
}

// The alpha half of a DXT5 block: eight levels between falling endpoints, or
// six between rising ones and the two extremes.
void DecodeAlphaLevels(const uint8_t* b, uint8_t out[16][4]) {
    const uint32_t a0 = b[0], a1 = b[1];
    uint64_t codes = 0;
    for (int i = 5; i >= 0; --i) codes = codes << 8 | b[2 + i];
    for (int t = 0; t < 16; ++t) {
        const uint32_t code = uint32_t(codes >> (3 * t)) & 7;
        uint32_t a;
        if (code == 0) a = a0;
        else if (code == 1) a = a1;
        else if (a0 > a1) a = Mix(a0, a1, (code - 1) * 255 / 7);
        else if (code < 6) a = Mix(a0, a1, (code - 1) * 255 / 5);
        else a = code == 6 ? 0 : 255;
        out[t][3] = uint8_t(a);
    }
}

}  // namespace

void GL_DecodeBlocks(D3DFORMAT format, const uint8_t* blocks, uint32_t pitch, uint32_t width, uint32_t height,
                     uint8_t* rgba) {
    const bool dxt1 = format == D3DFMT_DXT1;
    const bool dxt3 = format == D3DFMT_DXT2 || format == D3DFMT_DXT3;
    const uint32_t blockBytes = dxt1 ? 8 : 16;
    for (uint32_t by = 0; by * 4 < height; ++by) {
        const uint8_t* row = blocks + size_t(by) * pitch;
        for (uint32_t bx = 0; bx * 4 < width; ++bx) {
            const uint8_t* b = row + size_t(bx) * blockBytes;
            uint8_t texels[16][4];
            DecodeColours(dxt1 ? b : b + 8, !dxt1, texels);
            if (dxt3) {
                // Sixteen 4-bit alphas, widened as the colours are.
                for (int t = 0; t < 16; ++t) {
                    const uint32_t a = b[t / 2] >> (4 * (t & 1)) & 15;
                    texels[t][3] = uint8_t(a | a << 4);
                }
            } else if (!dxt1) {
                DecodeAlphaLevels(b, texels);
            }
            for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
                for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x)
                    memcpy(rgba + (size_t(by * 4 + y) * width + bx * 4 + x) * 4, texels[y * 4 + x], 4);
        }
    }
}

// ---- Blob ---------------------------------------------------------------------

GLBlob* GLBlob::Create(const void* data, size_t size) {
    GLBlob* b = new GLBlob();
    b->data_ = MemMgr_AllocRaw(size + 1);
    if (data && size) memcpy(b->data_, data, size);
    static_cast<char*>(b->data_)[size] = 0;
    b->size_ = uint32_t(size);
    return b;
}

GLBlob::~GLBlob() { MemMgr_Free(data_); }

// ---- Textures -------------------------------------------------------------------

GLTexture::GLTexture(GLCore* core, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                     D3DFORMAT format, D3DPOOL pool)
    : core_(core), width_(width), height_(height), levels_(levels), usage_(usage), format_(format),
      pool_(pool) {
    core_->AddRef();
}

bool GLTexture::Init() {
    if (!GL_FormatInfo(format_, &info_) || width_ == 0 || height_ == 0) return false;
    uint32_t maxLevels = 1;
    while ((width_ >> maxLevels) || (height_ >> maxLevels)) ++maxLevels;
    if (levels_ == 0 || levels_ > maxLevels) levels_ = maxLevels;
    if (levels_ > 14) return false;
    if ((usage_ & D3DUSAGE_RENDERTARGET) && (info_.compressed || info_.depth)) return false;
    // System-memory textures are CPU copies only: sources of UpdateTexture.
    if (pool_ == D3DPOOL_SYSTEMMEM || pool_ == D3DPOOL_SCRATCH) {
        for (uint32_t l = 0; l < levels_; ++l) Shadow(l, false);
        return true;
    }
    // The driver keeps the texels in memory of its own, which the budget does not see otherwise.
    for (uint32_t l = 0; l < levels_; ++l) budgeted_ += LevelBytes(l);
    MemoryBudget::Charge(budgeted_);
    core_->MakeCurrent();
    glGenTextures(1, &name_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels_ - 1));
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, info_.swizzle);
    while (glGetError() != GL_NO_ERROR) {
    }
    // A software rasteriser decodes a compressed texel at every fetch, which
    // costs it several times a plain one; decoded once at upload, the texels
    // are the same (see GL_DecodeBlocks) and each fetch is a plain one.
    decoded_ = info_.compressed && GL_Shortcuts() && core_->d3d->SoftwareRenderer();
    for (uint32_t l = 0; l < levels_; ++l) {
        if (decoded_) {
            glTexImage2D(GL_TEXTURE_2D, GLint(l), GL_RGBA8, GLsizei(LevelWidth(l)), GLsizei(LevelHeight(l)), 0,
                         GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        } else if (info_.compressed) {
            // Direct3D leaves new contents undefined; zeros keep reads defined.
            size_t bytes = LevelBytes(l);
            void* zero = MemMgr_Alloc(bytes);
            glCompressedTexImage2D(GL_TEXTURE_2D, GLint(l), info_.internal, GLsizei(LevelWidth(l)),
                                   GLsizei(LevelHeight(l)), 0, GLsizei(bytes), zero);
            MemMgr_Free(zero);
        } else {
            glTexImage2D(GL_TEXTURE_2D, GLint(l), GLint(info_.internal), GLsizei(LevelWidth(l)),
                         GLsizei(LevelHeight(l)), 0, info_.format, info_.type, nullptr);
        }
    }
    bool ok = glGetError() == GL_NO_ERROR;
    if (core_->device) core_->device->InvalidateTextureUnit0();
    return ok;
}

GLTexture::~GLTexture() {
    if (core_->device) core_->device->ForgetTexture(this);
    for (uint8_t* s : shadow_) MemMgr_Free(s);
    MemoryBudget::Credit(budgeted_);
    if (name_) {
        core_->MakeCurrent();
        glDeleteTextures(1, &name_);
    }
    core_->Release();
}

HRESULT GLTexture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) {
    if (level >= levels_ || !desc) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = LevelWidth(level);
    desc->Height = LevelHeight(level);
    return D3D_OK;
}

// A level surface holds no GL object of its own: it is made on the caller's
// thread. Renderers ask for one every time they copy into a texture, and a
// question to the render thread would wait for all the work handed over.
HRESULT GLTexture::GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= levels_) return D3DERR_INVALIDCALL;
    *surface = new GLSurface(this, level);
    return D3D_OK;
}

// The CPU copy is the texture's content unless the GPU wrote the level since.
uint8_t* GLTexture::Shadow(uint32_t level, bool readBack) {
    if (!shadow_[level]) shadow_[level] = static_cast<uint8_t*>(MemMgr_Alloc(LevelBytes(level)));
    uint16_t bit = uint16_t(1u << level);
    if (readBack && (staleLevels_ & bit) && name_ && !info_.depth && !decoded_) {
        core_->MakeCurrent();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, name_);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        if (info_.compressed)
            glGetCompressedTexImage(GL_TEXTURE_2D, GLint(level), shadow_[level]);
        else
            glGetTexImage(GL_TEXTURE_2D, GLint(level), info_.format, info_.type, shadow_[level]);
        if (core_->device) core_->device->InvalidateTextureUnit0();
    }
    staleLevels_ &= uint16_t(~bit);
    return shadow_[level];
}

void GLTexture::UploadLevel(uint32_t level, uint32_t firstRow, uint32_t rowCount) {
    if (!name_ || info_.depth) return;
    uint32_t rows = D3DFormatRows(format_, LevelHeight(level));
    if (firstRow >= rows) return;
    rowCount = std::min(rowCount, rows - firstRow);
    uint32_t pitch = D3DFormatPitch(format_, LevelWidth(level));
    const uint8_t* src = shadow_[level] + size_t(firstRow) * pitch;
    core_->MakeCurrent();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (decoded_) {
        uint32_t y = firstRow * 4, w = LevelWidth(level);
        uint32_t h = std::min(rowCount * 4, LevelHeight(level) - y);
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        GL_DecodeBlocks(format_, src, pitch, w, h, rgba.data());
        glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, GLint(y), GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba.data());
    } else if (info_.compressed) {
        uint32_t y = firstRow * 4;
        uint32_t h = std::min(rowCount * 4, LevelHeight(level) - y);
        glCompressedTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, GLint(y), GLsizei(LevelWidth(level)), GLsizei(h),
                                  info_.internal, GLsizei(size_t(rowCount) * pitch), src);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, GLint(firstRow), GLsizei(LevelWidth(level)),
                        GLsizei(rowCount), info_.format, info_.type, src);
    }
    if (core_->device) core_->device->InvalidateTextureUnit0();
}

HRESULT GLTexture::LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
    if (GLWorker::Away()) return GLWorker::Call([&] { return LockRect(level, locked, rect, flags); });
    if (!locked || level >= levels_ || lockedLevel_ >= 0) return D3DERR_INVALIDCALL;
    if ((usage_ & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || info_.depth) return D3DERR_INVALIDCALL;
    RECT r = {0, 0, int32_t(LevelWidth(level)), int32_t(LevelHeight(level))};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    // A discarding lock needs no read-back of what the GPU wrote.
    uint8_t* base = Shadow(level, !(flags & D3DLOCK_DISCARD));
    uint32_t pitch = D3DFormatPitch(format_, LevelWidth(level));
    size_t offset;
    if (info_.compressed)
        offset = size_t(r.top / 4) * pitch + size_t(r.left / 4) * D3DFormatBytes(format_);
    else
        offset = size_t(r.top) * pitch + size_t(r.left) * D3DFormatBytes(format_);
    locked->pBits = base + offset;
    locked->Pitch = int32_t(pitch);
    lockedLevel_ = int(level);
    lockedRect_ = r;
    lockedFlags_ = flags;
    return D3D_OK;
}

HRESULT GLTexture::UnlockRect(uint32_t level) {
    if (GLWorker::Away()) return GLWorker::Call([&] { return UnlockRect(level); });
    if (lockedLevel_ < 0 || uint32_t(lockedLevel_) != level) return D3DERR_INVALIDCALL;
    lockedLevel_ = -1;
    if (lockedFlags_ & D3DLOCK_READONLY) return D3D_OK;
    uint32_t first = uint32_t(lockedRect_.top), last = uint32_t(lockedRect_.bottom);
    if (info_.compressed) {
        first /= 4;
        last = (last + 3) / 4;
    }
    UploadLevel(level, first, last - first);
    return D3D_OK;
}

// Updates copy whole levels; dirty regions need no bookkeeping.
HRESULT GLTexture::AddDirtyRect(const RECT*) { return D3D_OK; }

// ---- Surfaces ---------------------------------------------------------------------

GLSurface::GLSurface(GLTexture* texture, uint32_t level)
    : core_(texture->core_), texture_(texture), level_(level), width_(texture->LevelWidth(level)),
      height_(texture->LevelHeight(level)), usage_(texture->usage_), format_(texture->format_),
      info_(texture->info_) {
    texture_->AddRef();
    core_->AddRef();
}

GLSurface::GLSurface(GLCore* core, uint32_t width, uint32_t height, D3DFORMAT format, uint32_t samples,
                     uint32_t usage, bool lockable)
    : core_(core), width_(width), height_(height), samples_(samples), usage_(usage), format_(format),
      lockable_(lockable) {
    core_->AddRef();
}

bool GLSurface::Init() {
    if (!GL_FormatInfo(format_, &info_) || info_.compressed || width_ == 0 || height_ == 0) return false;
    core_->MakeCurrent();
    while (glGetError() != GL_NO_ERROR) {
    }
    if (samples_ > 0 || info_.depth) {
        glGenRenderbuffers(1, &rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        if (samples_ > 0)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(samples_), info_.internal, GLsizei(width_),
                                             GLsizei(height_));
        else
            glRenderbufferStorage(GL_RENDERBUFFER, info_.internal, GLsizei(width_), GLsizei(height_));
    } else {
        glGenTextures(1, &tex_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(info_.internal), GLsizei(width_), GLsizei(height_), 0, info_.format,
                     info_.type, nullptr);
        if (core_->device) core_->device->InvalidateTextureUnit0();
    }
    return glGetError() == GL_NO_ERROR;
}

// Deletions wait for the render thread (see GL_End), except that of a level
// surface while its device lives: it frees no GL object, and the device's own
// deletion, which waits, comes after it.
void GLSurface::Destroy() {
    if (texture_ && !tex_ && !rb_ && core_->device && GLWorker::Away()) {
        GLWorker::Post([this] { delete this; });
        return;
    }
    GL_End([this] { delete this; });
}

GLSurface::~GLSurface() {
    if (core_->device) core_->device->ForgetSurface(this);
    MemMgr_Free(lockCopy_);
    if (tex_ || rb_) {
        core_->MakeCurrent();
        if (tex_) glDeleteTextures(1, &tex_);
        if (rb_) glDeleteRenderbuffers(1, &rb_);
    }
    if (texture_) texture_->Release();
    core_->Release();
}

HRESULT GLSurface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage_;
    desc->Pool = texture_ ? texture_->pool_ : D3DPOOL_DEFAULT;
    desc->MultiSampleType = D3DMULTISAMPLE_TYPE(samples_);
    desc->MultiSampleQuality = 0;
    desc->Width = width_;
    desc->Height = height_;
    return D3D_OK;
}

IDirect3DTexture9* GLSurface::GetContainerTexture() {
    if (texture_) texture_->AddRef();
    return texture_;
}

void GLSurface::Attach(GLenum target, GLenum attachment) const {
    if (texture_)
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, texture_->name_, GLint(level_));
    else if (tex_)
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, tex_, 0);
    else
        glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, rb_);
}

HRESULT GLSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
    if (GLWorker::Away()) return GLWorker::Call([&] { return LockRect(locked, rect, flags); });
    if (texture_) return texture_->LockRect(level_, locked, rect, flags);
    if (!locked || locked_ || !lockable_ || info_.depth || samples_) return D3DERR_INVALIDCALL;
    RECT r = {0, 0, int32_t(width_), int32_t(height_)};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    uint32_t bpp = D3DFormatBytes(format_);
    size_t pitch = size_t(width_) * bpp;
    if (!lockCopy_) lockCopy_ = static_cast<uint8_t*>(MemMgr_Alloc(pitch * height_));
    // The lock shows what the GPU drew, in the surface's own format.
    core_->MakeCurrent();
    if (!core_->device) return D3DERR_INVALIDCALL;
    core_->device->SettleRead(this);
    GLuint fbo = core_->device->ScratchFramebuffer(0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), info_.format, info_.type, lockCopy_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    if (core_->device) core_->device->InvalidateFramebuffer();
    locked->pBits = lockCopy_ + size_t(r.top) * pitch + size_t(r.left) * bpp;
    locked->Pitch = int32_t(pitch);
    lockedRect_ = r;
    lockedFlags_ = flags;
    locked_ = true;
    return D3D_OK;
}

HRESULT GLSurface::UnlockRect() {
    if (GLWorker::Away()) return GLWorker::Call([&] { return UnlockRect(); });
    if (texture_) return texture_->UnlockRect(level_);
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (!(lockedFlags_ & D3DLOCK_READONLY) && tex_) {
        core_->MakeCurrent();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        size_t pitch = size_t(width_) * D3DFormatBytes(format_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, lockedRect_.top, GLsizei(width_),
                        GLsizei(lockedRect_.bottom - lockedRect_.top), info_.format, info_.type,
                        lockCopy_ + size_t(lockedRect_.top) * pitch);
        if (core_->device) core_->device->InvalidateTextureUnit0();
    }
    return D3D_OK;
}

// ---- Vertex buffers -----------------------------------------------------------------

GLVertexBuffer::GLVertexBuffer(GLCore* core, uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool)
    : core_(core), length_(length), usage_(usage), fvf_(fvf), pool_(pool) {
    core_->AddRef();
}

bool GLVertexBuffer::Init() {
    if (length_ == 0) return false;
    core_->MakeCurrent();
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenBuffers(1, &name_);
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    glBufferData(GL_ARRAY_BUFFER, length_, nullptr, (usage_ & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    if (core_->device) core_->device->InvalidateVertexBinding();
    return glGetError() == GL_NO_ERROR;
}

GLVertexBuffer::~GLVertexBuffer() {
    std::free(shadow_);
    std::free(spare_.exchange(nullptr));
    if (name_) {
        core_->MakeCurrent();
        glDeleteBuffers(1, &name_);
        if (core_->device) core_->device->InvalidateVertexBinding();
    }
    core_->Release();
}

// Locks hand out the CPU copy, with or without a render thread: everything
// written goes through it, so it holds the contents, and a draw of quads can
// read its vertices there (see GLDevice::DrawPrimitive).
HRESULT GLVertexBuffer::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (locked_ || offset > length_) return D3DERR_INVALIDCALL;
    if (size == 0) size = length_ - offset;
    if (size > length_ - offset) return D3DERR_INVALIDCALL;
    if (offset == length_) return D3DERR_INVALIDCALL;
    if (!shadow_) shadow_ = static_cast<uint8_t*>(std::calloc(length_, 1));
    if (!shadow_ || !FreeForWriting(flags)) return D3DERR_OUTOFVIDEOMEMORY;
    lockOffset_ = offset;
    lockSize_ = size;
    lockFlags_ = flags;
    locked_ = true;
    *data = shadow_ + offset;
    return D3D_OK;
}

// A discard renames the copy, as a driver renames the storage of a buffer in
// use: what the pending draws read stays theirs, and the writer does not wait.
// The copy handed out then holds what the last discard's did, not zeros, which
// Direct3D leaves undefined after a discard. A no-overwrite lock promises to
// leave what is drawn alone; a read-only one writes nothing.
bool GLVertexBuffer::FreeForWriting(uint32_t flags) {
    if (!readAway_ || (flags & (D3DLOCK_NOOVERWRITE | D3DLOCK_READONLY))) return true;
    if (flags & D3DLOCK_DISCARD) {
        uint8_t* fresh = spare_.exchange(nullptr);
        if (!fresh) fresh = static_cast<uint8_t*>(std::calloc(length_, 1));
        if (!fresh) return false;
        uint8_t* drawn = shadow_;
        shadow_ = fresh;
        // Behind the draws that read it: the thread runs its tasks in order.
        // The task holds the buffer: a rebinding posted before it may drop
        // the stream's reference there after the caller let go of its own.
        AddRef();
        GLWorker::Post([this, drawn] {
            std::free(spare_.exchange(drawn));
            Release();
        });
    } else {
        GLWorker::WaitFor(readTicket_);
    }
    readAway_ = false;
    return true;
}

HRESULT GLVertexBuffer::Unlock() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (lockFlags_ & D3DLOCK_READONLY) return D3D_OK;
    if (lockFlags_ & D3DLOCK_DISCARD) {
        // What was written before a discard is gone with it.
        dirtyFrom_ = dirtyTo_ = 0;
        pendingDiscard_ = true;
    } else if (!(lockFlags_ & D3DLOCK_NOOVERWRITE)) {
        pendingWait_ = true;
    }
    uint32_t end = lockOffset_ + lockSize_;
    if (dirtyFrom_ == dirtyTo_) {
        dirtyFrom_ = lockOffset_;
        dirtyTo_ = end;
    } else {
        dirtyFrom_ = std::min(dirtyFrom_, lockOffset_);
        dirtyTo_ = std::max(dirtyTo_, end);
    }
    return D3D_OK;
}

void GLVertexBuffer::Upload(uint32_t from, const uint8_t* bytes, uint32_t size, GLbitfield access) {
    core_->MakeCurrent();
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    void* p = glMapBufferRange(GL_ARRAY_BUFFER, from, GLsizeiptr(size), access);
    if (p) {
        memcpy(p, bytes, size);
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    if (core_->device) core_->device->InvalidateVertexBinding();
}

void GLVertexBuffer::HandOver(uint32_t from, uint32_t to) {
    from = std::max(from, dirtyFrom_);
    to = std::min(to, dirtyTo_);
    if (from >= to) return;
    GLbitfield access = GL_MAP_WRITE_BIT;
    if (pendingDiscard_)
        access |= GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (!pendingWait_)
        access |= GL_MAP_UNSYNCHRONIZED_BIT;  // appended behind what the GPU reads
    pendingDiscard_ = pendingWait_ = false;
    if (GLWorker::Away())
        GLWorker::Post([this, from, copy = std::vector<uint8_t>(shadow_ + from, shadow_ + to), access] {
            Upload(from, copy.data(), uint32_t(copy.size()), access);
        });
    else
        Upload(from, shadow_ + from, to - from, access);
    // Batches read their buffer front to back; a range from the middle keeps
    // the dirty span whole (sending it again later sends the same bytes).
    if (from == dirtyFrom_)
        dirtyFrom_ = to;
    else if (to == dirtyTo_)
        dirtyTo_ = from;
    if (dirtyFrom_ >= dirtyTo_) dirtyFrom_ = dirtyTo_ = 0;
}

HRESULT GLVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = length_;
    desc->FVF = fvf_;
    return D3D_OK;
}

// ---- Layouts ---------------------------------------------------------------------------

namespace {

bool AddInput(GLLayout* l, int slot, uint8_t type, uint32_t offset) {
    if (slot < 0 || (l->slotMask & (1u << slot))) return slot < 0;  // unused usages are skipped
    GLInput& in = l->inputs[l->count++];
    in.slot = uint8_t(slot);
    in.offset = offset;
    switch (type) {
        case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_FLOAT4:
            in.size = GLint(type) + 1; in.type = GL_FLOAT; in.normalised = GL_FALSE;
            break;
        // Direct3D colours are bytes B, G, R, A.
        case D3DDECLTYPE_D3DCOLOR: in.size = GL_BGRA; in.type = GL_UNSIGNED_BYTE; in.normalised = GL_TRUE; break;
        case D3DDECLTYPE_UBYTE4: in.size = 4; in.type = GL_UNSIGNED_BYTE; in.normalised = GL_FALSE; break;
        default: --l->count; return false;
    }
    l->slotMask |= 1u << slot;
    return true;
}

}  // namespace

bool GL_LayoutFromFVF(uint32_t fvf, GLLayout* layout) {
    *layout = GLLayout();
    uint32_t off = 0;
    if (fvf & D3DFVF_XYZRHW) {
        AddInput(layout, 0, D3DDECLTYPE_FLOAT4, off);
        layout->pretransformed = true;
        off += 16;
    } else if (fvf & D3DFVF_XYZ) {
        AddInput(layout, 0, D3DDECLTYPE_FLOAT3, off);
        off += 12;
    } else {
        return false;
    }
    if (fvf & D3DFVF_NORMAL) {
        AddInput(layout, 1, D3DDECLTYPE_FLOAT3, off);
        off += 12;
    }
    if (fvf & D3DFVF_PSIZE) off += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        AddInput(layout, 2, D3DDECLTYPE_D3DCOLOR, off);
        off += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        AddInput(layout, 3, D3DDECLTYPE_D3DCOLOR, off);
        off += 4;
    }
    uint32_t tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (uint32_t i = 0; i < tex; ++i, off += 8)
        if (i < 4) AddInput(layout, int(4 + i), D3DDECLTYPE_FLOAT2, off);
    return true;
}

bool GL_LayoutFromElements(const D3DVERTEXELEMENT9* e, GLLayout* layout, uint32_t* elementCount) {
    *layout = GLLayout();
    uint32_t n = 0;
    for (; e[n].Stream != 0xFF; ++n) {
        if (n >= D3D9_MAX_DECL_ELEMENTS || e[n].Stream != 0) return false;
        if (D3DDeclTypeSize(e[n].Type) == 0) return false;
        if (e[n].Usage == D3DDECLUSAGE_POSITIONT) layout->pretransformed = true;
        int slot = D3D9_InputSlot(e[n].Usage, e[n].UsageIndex);
        if (e[n].Usage == D3DDECLUSAGE_POSITIONT) slot = 0;
        if (!AddInput(layout, slot, e[n].Type, e[n].Offset)) return false;
    }
    *elementCount = n + 1;
    return true;
}

HRESULT GLVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, uint32_t* count) {
    if (!count) return D3DERR_INVALIDCALL;
    if (elements) memcpy(elements, elements_, sizeof(D3DVERTEXELEMENT9) * elementCount_);
    *count = elementCount_;
    return D3D_OK;
}
