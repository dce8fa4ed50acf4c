// Attachments, the atlas attachment loader and world vertices.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/spine-c/extension.h"
#include "Files/spine-c/spine.h"

namespace {

constexpr double DegRad = 3.141592653589793 / 180.0;

// Each of these dispose functions frees only the arrays its own type adds; Attachment_Dispose then
// frees the name and the struct. The cast from Attachment* holds only while super is the first
// member. rendererObject is left alone, because it points at a region that belongs to the atlas.
void DisposeRegion(Attachment* a) {
    RegionAttachment* self = reinterpret_cast<RegionAttachment*>(a);
    Extension_Free(self->path);
}
void DisposeMesh(Attachment* a) {
    MeshAttachment* self = reinterpret_cast<MeshAttachment*>(a);
    Extension_Free(self->path);
    Extension_Free(self->vertices);
    Extension_Free(self->regionUVs);
    Extension_Free(self->uvs);
    Extension_Free(self->triangles);
    Extension_Free(self->edges);
}
void DisposeSkinnedMesh(Attachment* a) {
    SkinnedMeshAttachment* self = reinterpret_cast<SkinnedMeshAttachment*>(a);
    Extension_Free(self->path);
    Extension_Free(self->bones);
    Extension_Free(self->weights);
    Extension_Free(self->regionUVs);
    Extension_Free(self->uvs);
    Extension_Free(self->triangles);
    Extension_Free(self->edges);
}
void DisposeBoundingBox(Attachment* a) {
    BoundingBoxAttachment* self = reinterpret_cast<BoundingBoxAttachment*>(a);
    Extension_Free(self->vertices);
}

// Ties a type to its dispose function. NewAttachment stores the table's address in the attachment,
// so the tables have to live as long as the program, which constants at namespace scope do.
const AttachmentVtable RegionVtable = {DisposeRegion};
const AttachmentVtable MeshVtable = {DisposeMesh};
const AttachmentVtable SkinnedMeshVtable = {DisposeSkinnedMesh};
const AttachmentVtable BoundingBoxVtable = {DisposeBoundingBox};

// Allocates zeroed memory, so each field not set here starts at zero or null. T needs a super
// member of type Attachment. A null name is stored as an empty string, and if the name can't be
// copied the struct is freed again, so callers get either a complete attachment or null.
template <typename T>
T* NewAttachment(const char* name, int type, const AttachmentVtable* vtable) {
    T* self = static_cast<T*>(Extension_Calloc(1, sizeof(T)));
    if (!self) return nullptr;
    self->super.name = Extension_StrDup(name ? name : "");
    if (!self->super.name) {
        Extension_Free(self);
        return nullptr;
    }
    self->super.type = type;
    self->super.vtable = vtable;
    return self;
}

}  // namespace

void Attachment_Dispose(Attachment* self) {
    if (!self) return;
    // The type's own dispose runs first, since it reads pointers out of the struct that is freed
    // last.
    self->vtable->dispose(self);
    Extension_Free(self->name);
    Extension_Free(self);
}

RegionAttachment* RegionAttachment_Create(const char* name) {
    RegionAttachment* self = NewAttachment<RegionAttachment>(name, ATTACHMENT_REGION, &RegionVtable);
    if (!self) return nullptr;
    // With the zero left by the allocation, RegionAttachment_UpdateOffset would collapse all four
    // corners onto one point.
    self->scaleX = self->scaleY = 1;
    self->r = self->g = self->b = self->a = 1;
    return self;
}

MeshAttachment* MeshAttachment_Create(const char* name) {
    MeshAttachment* self = NewAttachment<MeshAttachment>(name, ATTACHMENT_MESH, &MeshVtable);
    if (!self) return nullptr;
    self->r = self->g = self->b = self->a = 1;
    return self;
}

SkinnedMeshAttachment* SkinnedMeshAttachment_Create(const char* name) {
    SkinnedMeshAttachment* self =
        NewAttachment<SkinnedMeshAttachment>(name, ATTACHMENT_SKINNED_MESH, &SkinnedMeshVtable);
    if (!self) return nullptr;
    self->r = self->g = self->b = self->a = 1;
    return self;
}

BoundingBoxAttachment* BoundingBoxAttachment_Create(const char* name) {
    return NewAttachment<BoundingBoxAttachment>(name, ATTACHMENT_BOUNDING_BOX, &BoundingBoxVtable);
}

// Writes the corners in the order bottom left, top left, top right, bottom right, the same order
// as offset, so that index i means the same corner in both arrays. A rotated region lies a quarter
// turn round on the page, so u follows its height: with u 0, v 0, u2 0.5, v2 0.25 the bottom left
// corner gets (0.5, 0.25) and the top left (0, 0.25).
void RegionAttachment_SetUVs(RegionAttachment* self, float u, float v, float u2, float v2, bool rotate) {
    float* uv = self->uvs;
    if (rotate) {
        uv[0] = u2, uv[1] = v2;
        uv[2] = u, uv[3] = v2;
        uv[4] = u, uv[5] = v;
        uv[6] = u2, uv[7] = v;
    } else {
        uv[0] = u, uv[1] = v2;
        uv[2] = u, uv[3] = v;
        uv[4] = u2, uv[5] = v;
        uv[6] = u2, uv[7] = v2;
    }
}

// Works out the quad's corners relative to the bone. Call it again after changing size, scale,
// rotation, position or a region field, as ComputeWorldVertices reads only the stored result. The
// original width and height are divisors and must not be zero.
void RegionAttachment_UpdateOffset(RegionAttachment* self) {
    const float sx = self->width / static_cast<float>(self->regionOriginalWidth) * self->scaleX;
    const float sy = self->height / static_cast<float>(self->regionOriginalHeight) * self->scaleY;
    // The quad is centred on the full original image, then moved in by the part that was trimmed
    // off. With width 100, original width 50 and scale 1, sx is 2; an offset of 5 gives left = -50
    // + 10 = -40, and a region width of 40 gives right = 40.
    const float left = -self->width / 2 * self->scaleX + static_cast<float>(self->regionOffsetX) * sx;
    const float bottom = -self->height / 2 * self->scaleY + static_cast<float>(self->regionOffsetY) * sy;
    const float right = left + static_cast<float>(self->regionWidth) * sx;
    const float top = bottom + static_cast<float>(self->regionHeight) * sy;
    const float r = static_cast<float>(self->rotation * DegRad);
    const float c = std::cos(r), s = std::sin(r);
    const float corners[8] = {left, bottom, left, top, right, top, right, bottom};
    for (int i = 0; i < 8; i += 2) {
        const float px = corners[i], py = corners[i + 1];
        // Rotation comes before the shift by x and y, so the attachment turns about its own centre
        // and not about the bone's origin.
        self->offset[i] = px * c - py * s + self->x;
        self->offset[i + 1] = px * s + py * c + self->y;
    }
}

void RegionAttachment_ComputeWorldVertices(const RegionAttachment* self, float x, float y, const Bone* bone,
                                           float* vertices) {
    // vertices must hold 8 floats, and the bone's world transform must be up to date. x and y are
    // added after the bone's matrix, so they shift the result in world space and aren't turned or
    // scaled by the bone.
    const float X = x + bone->worldX, Y = y + bone->worldY;
    for (int i = 0; i < 8; i += 2) {
        const float ox = self->offset[i], oy = self->offset[i + 1];
        vertices[i] = ox * bone->m00 + oy * bone->m01 + X;
        vertices[i + 1] = ox * bone->m10 + oy * bone->m11 + Y;
    }
}

namespace {
// Maps coordinates that run from 0 to 1 across the region onto the region's rectangle on the page.
// count is a number of floats, not of points. The caller owns the returned array; null means the
// allocation failed.
float* RegionToPage(const float* regionUVs, int count, float u, float v, float u2, float v2, bool rotate) {
    float* uvs = static_cast<float*>(Extension_Malloc(sizeof(float) * static_cast<size_t>(count)));
    if (!uvs) return nullptr;
    const float w = u2 - u, h = v2 - v;
    for (int i = 0; i + 1 < count; i += 2) {
        const float a = regionUVs[i], b = regionUVs[i + 1];
        if (rotate) {
            // For a rotated region the two axes change places and the first one runs backwards.
            // With u 0.5, u2 0.75, v 0 and v2 0.5, the point (0, 0) lands on (0.5, 0.5) and (1, 0)
            // on (0.5, 0), which agrees with the corners in RegionAttachment_SetUVs.
            uvs[i] = u + b * w;
            uvs[i + 1] = v + h - a * h;
        } else {
            uvs[i] = u + a * w;
            uvs[i + 1] = v + b * h;
        }
    }
    return uvs;
}
}  // namespace

// Needs regionUVs and the region fields to be set, with regionUVs holding verticesCount floats.
// The new array is made before the old one is freed, so on failure the mesh keeps the coordinates
// it had.
bool MeshAttachment_UpdateUVs(MeshAttachment* self) {
    float* uvs = RegionToPage(self->regionUVs, self->verticesCount, self->regionU, self->regionV, self->regionU2,
                              self->regionV2, self->regionRotate);
    if (!uvs) return false;
    Extension_Free(self->uvs);
    self->uvs = uvs;
    return true;
}

// Sizes the array by uvsCount, because a skinned mesh has no plain vertex list to take the count
// from: its positions sit in weights, one for each bone influence.
bool SkinnedMeshAttachment_UpdateUVs(SkinnedMeshAttachment* self) {
    float* uvs = RegionToPage(self->regionUVs, self->uvsCount, self->regionU, self->regionV, self->regionU2,
                              self->regionV2, self->regionRotate);
    if (!uvs) return false;
    Extension_Free(self->uvs);
    self->uvs = uvs;
    return true;
}

namespace {
void Transform(const float* local, int count, float x, float y, const Bone* bone, float* out) {
    const float X = bone->worldX + x, Y = bone->worldY + y;
    for (int i = 0; i + 1 < count; i += 2) {
        // Both inputs are read before either output is written, since the second line still needs
        // px and py.
        const float px = local[i], py = local[i + 1];
        out[i] = px * bone->m00 + py * bone->m01 + X;
        out[i + 1] = px * bone->m10 + py * bone->m11 + Y;
    }
}
}  // namespace

void MeshAttachment_ComputeWorldVertices(const MeshAttachment* self, float x, float y, const Slot* slot,
                                         float* vertices) {
    const float* local = self->vertices;
    // The slot's vertices replace the mesh's own as full positions, not as offsets. They are used
    // only when the counts match exactly; a list of another length is ignored and the mesh keeps
    // its own shape.
    if (slot->attachmentVerticesCount == self->verticesCount) local = slot->attachmentVertices;
    Transform(local, self->verticesCount, x, y, slot->bone, vertices);
}

void SkinnedMeshAttachment_ComputeWorldVertices(const SkinnedMeshAttachment* self, float x, float y,
                                                const Slot* slot, float* vertices) {
    // bones holds, for each vertex, a count followed by that many bone indices. weights holds x, y
    // and weight for each influence, and deform an x, y offset for each influence. With bones {2,
    // 0, 3, 1, 0}, the first vertex blends bones 0 and 3 using weights 0 to 5, and the second
    // follows bone 0 using weights 6 to 8. vertices must hold uvsCount floats.
    Bone* const* skeletonBones = slot->skeleton->bones;
    const int boneCount = slot->skeleton->boneCount;
    const float* deform = slot->attachmentVerticesCount ? slot->attachmentVertices : nullptr;
    const int deformCount = slot->attachmentVerticesCount;
    int w = 0, f = 0, out = 0;
    // The reader checked the lists against each other; a skeleton of other data
    // must not make this read outside them.
    for (int v = 0; v < self->bonesCount && out + 1 < self->uvsCount;) {
        int n = self->bones[v++];
        float wx = 0, wy = 0;
        // All the cursors advance in the loop header, so the continue for a bad bone index still
        // steps past that influence's weights and offsets and the lists stay aligned.
        for (; n > 0 && v < self->bonesCount && w + 2 < self->weightsCount; --n, ++v, w += 3, f += 2) {
            const int index = self->bones[v];
            if (index < 0 || index >= boneCount) continue;
            const Bone* bone = skeletonBones[index];
            float vx = self->weights[w], vy = self->weights[w + 1];
            const float weight = self->weights[w + 2];
            // Here the slot's values are added to the position, unlike in a plain mesh. If the
            // list is short, the influences past its end stay undeformed.
            if (deform && f + 1 < deformCount) {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // Each bone places the vertex in world space and the weight scales that whole result,
            // translation included, so the weights of a vertex need to add up to 1 for it to stay
            // in place.
            wx += (vx * bone->m00 + vy * bone->m01 + bone->worldX) * weight;
            wy += (vx * bone->m10 + vy * bone->m11 + bone->worldY) * weight;
        }
        vertices[out++] = wx + x;
        vertices[out++] = wy + y;
    }
    // When bones runs out before uvsCount floats are written, the rest still get a value, so the
    // caller's buffer has no unset elements.
    for (; out < self->uvsCount; ++out) vertices[out] = x;
}

void BoundingBoxAttachment_ComputeWorldVertices(const BoundingBoxAttachment* self, float x, float y,
                                                const Bone* bone, float* vertices) {
    Transform(self->vertices, self->verticesCount, x, y, bone, vertices);
}

// ---- Loaders -------------------------------------------------------------------------

Attachment* AttachmentLoader_NewAttachment(AttachmentLoader* self, Skin* skin, int type, const char* name,
                                           const char* path) {
    // Clears what an earlier call left behind, so after a null result the error strings and
    // outOfMemory describe this call alone.
    Extension_Free(self->error1);
    Extension_Free(self->error2);
    self->error1 = self->error2 = nullptr;
    self->outOfMemory = 0;
    return self->vtable->newAttachment(self, skin, type, name, path);
}

// Keeps its own copies, so callers may pass a temporary buffer. The old strings are freed first,
// so neither argument may point at the loader's current error1 or error2.
void AttachmentLoader_SetError(AttachmentLoader* self, const char* error1, const char* error2) {
    Extension_Free(self->error1);
    Extension_Free(self->error2);
    self->error1 = Extension_StrDup(error1 ? error1 : "");
    self->error2 = Extension_StrDup(error2 ? error2 : "");
    if (!self->error1 || !self->error2) self->outOfMemory = 1;
}

void AttachmentLoader_SetUnknownTypeError(AttachmentLoader* self, int type) {
    // The longest int, -2147483648, takes 11 characters and the terminator.
    char number[16];
    snprintf(number, sizeof number, "%d", type);
    AttachmentLoader_SetError(self, "Unknown attachment type: ", number);
}

void AttachmentLoader_Dispose(AttachmentLoader* self) {
    if (!self) return;
    // dispose is optional in the table; the atlas loader leaves it null, as it owns nothing beyond
    // the base fields.
    if (self->vtable->dispose) self->vtable->dispose(self);
    Extension_Free(self->error1);
    Extension_Free(self->error2);
    Extension_Free(self);
}

namespace {

// Keeps the region's rectangle in the mesh, because its page coordinates can't be computed yet:
// regionUVs is still null at this point. Whoever fills in regionUVs has to call the matching
// UpdateUVs function afterwards.
template <typename T>
void CopyRegion(T* self, AtlasRegion* region) {
    self->rendererObject = region;
    self->regionU = region->u;
    self->regionV = region->v;
    self->regionU2 = region->u2;
    self->regionV2 = region->v2;
    self->regionRotate = region->rotate;
    self->regionOffsetX = region->offsetX;
    self->regionOffsetY = region->offsetY;
    self->regionWidth = region->width;
    self->regionHeight = region->height;
    self->regionOriginalWidth = region->originalWidth;
    self->regionOriginalHeight = region->originalHeight;
}

Attachment* AtlasNewAttachment(AttachmentLoader* loader, Skin*, int type, const char* name, const char* path) {
    AtlasAttachmentLoader* self = reinterpret_cast<AtlasAttachmentLoader*>(loader);
    // Handled before the look-up, since a bounding box draws no image and its path need not name a
    // region.
    if (type == ATTACHMENT_BOUNDING_BOX) {
        BoundingBoxAttachment* attachment = BoundingBoxAttachment_Create(name);
        if (!attachment) loader->outOfMemory = 1;
        return reinterpret_cast<Attachment*>(attachment);
    }
    // Tested before the look-up as well, so that an unknown type is reported as such and not as a
    // missing region.
    if (type != ATTACHMENT_REGION && type != ATTACHMENT_MESH && type != ATTACHMENT_SKINNED_MESH) {
        AttachmentLoader_SetUnknownTypeError(loader, type);
        return nullptr;
    }
    // The region is found by path, while name only labels the attachment, so several attachments
    // can share one image.
    AtlasRegion* region = Atlas_FindRegion(self->atlas, path);
    if (!region) {
        AttachmentLoader_SetError(loader, "Region not found: ", path);
        return nullptr;
    }
    if (type == ATTACHMENT_REGION) {
        RegionAttachment* attachment = RegionAttachment_Create(name);
        if (!attachment) {
            loader->outOfMemory = 1;
            return nullptr;
        }
        attachment->rendererObject = region;
        // A region's page coordinates depend on the atlas alone and can be set at once. Its
        // offsets can't: width and height are still zero here, so RegionAttachment_UpdateOffset is
        // left to the caller.
        RegionAttachment_SetUVs(attachment, region->u, region->v, region->u2, region->v2, region->rotate);
        attachment->regionOffsetX = region->offsetX;
        attachment->regionOffsetY = region->offsetY;
        attachment->regionWidth = region->width;
        attachment->regionHeight = region->height;
        attachment->regionOriginalWidth = region->originalWidth;
        attachment->regionOriginalHeight = region->originalHeight;
        return &attachment->super;
    }
    if (type == ATTACHMENT_MESH) {
        MeshAttachment* attachment = MeshAttachment_Create(name);
        if (!attachment) {
            loader->outOfMemory = 1;
            return nullptr;
        }
        CopyRegion(attachment, region);
        return &attachment->super;
    }
    SkinnedMeshAttachment* attachment = SkinnedMeshAttachment_Create(name);
    if (!attachment) {
        loader->outOfMemory = 1;
        return nullptr;
    }
    CopyRegion(attachment, region);
    return &attachment->super;
}

const AttachmentLoaderVtable AtlasLoaderVtable = {AtlasNewAttachment, nullptr};

}  // namespace

// The atlas is borrowed, not owned. It must outlive the loader and also the attachments made
// through it, whose rendererObject points at its regions.
AtlasAttachmentLoader* AtlasAttachmentLoader_Create(Atlas* atlas) {
    AtlasAttachmentLoader* self = static_cast<AtlasAttachmentLoader*>(Extension_Calloc(1, sizeof(AtlasAttachmentLoader)));
    if (!self) return nullptr;
    self->super.vtable = &AtlasLoaderVtable;
    self->atlas = atlas;
    return self;
}
