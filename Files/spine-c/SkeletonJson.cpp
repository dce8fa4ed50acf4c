// Skeleton data from skeleton JSON.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/spine-c/extension.h"
#include "Files/spine-c/spine.h"

namespace {

// Longest error text kept; snprintf cuts longer ones, and the buffer has one more byte for the
// terminator.
constexpr size_t MaxErrorLength = 255;

// Replaces the error text and disposes root. The text is built first and the tree freed last,
// because message and value may point into the old error or into the tree.
void SetError(SkeletonJson* self, Json* root, const char* message, const char* value) {
    char text[MaxErrorLength + 1];
    snprintf(text, sizeof text, "%s%s", message ? message : "", value ? value : "");
    Extension_Free(self->error);
    self->error = Extension_StrDup(text);
    Json_Dispose(root);
}

// One read: the reader, its tree and the data being built. Failures set the
// error text once; running out of memory fails the whole read.
struct Read {
    // Both pointers are borrowed; SkeletonJson_ReadSkeletonData cleans up data when the read
    // fails.
    SkeletonJson* json;
    SkeletonData* data;
    // Once set, later failures do not touch the error text, so the first cause is the one
    // reported.
    bool failed = false;
    // Kept apart from failed because ReadAnimation forgives a bad animation but not a lack of
    // memory.
    bool outOfMemory = false;

    // Returns false in every case, so callers can record and leave in one statement. It passes no
    // tree to SetError, as value often points into the tree and the outermost caller disposes it.
    bool Fail(const char* message, const char* value) {
        if (!failed) SetError(json, nullptr, message, value);
        failed = true;
        return false;
    }
    bool NoMemory() {
        outOfMemory = true;
        return Fail("Out of memory", nullptr);
    }
};

// Null and plain values count as 0, which lets callers pass the result of a failed lookup
// directly. It walks the list, so callers keep the result instead of asking again.
int ChildCount(Json* node) {
    int n = 0;
    if (node && (node->type == Json_Array || node->type == Json_Object))
        for (Json* c = node->child; c; c = c->next) ++n;
    return n;
}

// Null when the item is missing or is not a string, so callers can treat both alike.
const char* Text(Json* object, const char* name) {
    Json* item = Json_GetItem(object, name);
    return item && item->type == Json_String ? item->valueString : nullptr;
}

// Reads one channel of an eight-digit hex color, where index 0 to 3 picks the digit pair. In
// "ff8000ff" index 1 takes "80", which is 8 * 16 + 0 = 128 and gives 128 / 255, about 0.502. A
// null text, another length or a non-hex digit gives -1.
float ToColor(const char* value, int index) {
    if (!value || strlen(value) != 8) return -1;
    int result = 0;
    for (int k = 0; k < 2; ++k) {
        const char c = value[index * 2 + k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        result = result * 16 + d;
    }
    return static_cast<float>(result) / 255.0f;
}

// Without a color item the target keeps the values it had. With an item that is not a string, all
// four channels become -1.
template <typename T>
void ReadColor(Json* map, T* target) {
    Json* color = Json_GetItem(map, "color");
    if (!color) return;
    const char* text = color->type == Json_String ? color->valueString : nullptr;
    target->r = ToColor(text, 0);
    target->g = ToColor(text, 1);
    target->b = ToColor(text, 2);
    target->a = ToColor(text, 3);
}

// The numbers of an array (others read 0), times scale; count through count.
float* ReadFloats(Json* array, float scale, int* count) {
    const int n = ChildCount(array);
    // Never asks for zero bytes, so a null result can only mean out of memory and an absent or
    // empty array yields a valid empty list. The caller owns the returned buffer.
    float* values = static_cast<float*>(Extension_Malloc(sizeof(float) * static_cast<size_t>(n ? n : 1)));
    if (!values) return nullptr;
    int i = 0;
    if (n)
        for (Json* c = array->child; c; c = c->next) values[i++] = c->valueFloat * scale;
    *count = n;
    return values;
}

// The integer counterpart of ReadFloats, with the same handling of absent arrays. When it returns
// null, count is left unchanged.
int* ReadInts(Json* array, int* count) {
    const int n = ChildCount(array);
    int* values = static_cast<int*>(Extension_Malloc(sizeof(int) * static_cast<size_t>(n ? n : 1)));
    if (!values) return nullptr;
    int i = 0;
    if (n)
        for (Json* c = array->child; c; c = c->next) values[i++] = c->valueInt;
    *count = n;
    return values;
}

// Checks that each index is from 0 to limit - 1; an empty list passes.
bool IndicesWithin(const int* indices, int count, int limit) {
    for (int i = 0; i < count; ++i)
        if (indices[i] < 0 || indices[i] >= limit) return false;
    return true;
}

void ReadCurve(CurveTimeline* timeline, int frameIndex, int framesCount, Json* frame) {
    // The last key has no gap after it.
    if (frameIndex >= framesCount - 1) return;
    // A key without a curve leaves the timeline's own default for that gap.
    Json* curve = Json_GetItem(frame, "curve");
    if (!curve) return;
    if (curve->type == Json_String && curve->valueString && !strcmp(curve->valueString, "stepped")) {
        CurveTimeline_SetStepped(timeline, frameIndex);
    } else if (curve->type == Json_Array) {
        // Missing control values stay 0 and values past the fourth are ignored.
        float c[4] = {0, 0, 0, 0};
        int i = 0;
        for (Json* v = curve->child; v && i < 4; v = v->next) c[i++] = v->valueFloat;
        CurveTimeline_SetCurve(timeline, frameIndex, c[0], c[1], c[2], c[3]);
    }
}

// Takes over the timeline whatever the outcome: it is either stored in the animation or disposed
// here, so callers must not touch it after a false. lastTime is the time of the final key, and the
// duration grows to the largest one passed in.
bool AddTimeline(Read& r, Animation* animation, int capacity, Timeline* timeline, float lastTime) {
    if (animation->timelinesCount >= capacity) {
        Timeline_Dispose(timeline);
        return r.Fail("Too many timelines in animation: ", animation->name);
    }
    animation->timelines[animation->timelinesCount++] = timeline;
    if (lastTime > animation->duration) animation->duration = lastTime;
    return true;
}

// Fills the attachment according to its own type field, which the loader set, rather than the type
// named in the JSON. Buffers are stored in the attachment as soon as they are read, and after a
// false the caller disposes the attachment, partly filled or not.
bool ReadAttachmentKind(Read& r, Attachment* attachment, Json* map) {
    const float scale = r.json->scale;
    switch (attachment->type) {
    case ATTACHMENT_REGION: {
        RegionAttachment* region = reinterpret_cast<RegionAttachment*>(attachment);
        // Positions and sizes are lengths and take the reader's scale; scaleX, scaleY and rotation
        // do not. The default size is scaled as well, so with a scale of 0.5 a missing width
        // becomes 16.
        region->x = Json_GetFloat(map, "x", 0) * scale;
        region->y = Json_GetFloat(map, "y", 0) * scale;
        region->scaleX = Json_GetFloat(map, "scaleX", 1);
        region->scaleY = Json_GetFloat(map, "scaleY", 1);
        region->rotation = Json_GetFloat(map, "rotation", 0);
        region->width = Json_GetFloat(map, "width", 32) * scale;
        region->height = Json_GetFloat(map, "height", 32) * scale;
        ReadColor(map, region);
        // Called after the fields above are set, so it works from their final values.
        RegionAttachment_UpdateOffset(region);
        return true;
    }
    case ATTACHMENT_BOUNDING_BOX: {
        BoundingBoxAttachment* box = reinterpret_cast<BoundingBoxAttachment*>(attachment);
        Json* vertices = Json_GetItem(map, "vertices");
        if (!vertices) return r.Fail("Missing vertices of attachment: ", attachment->name);
        if (!(box->vertices = ReadFloats(vertices, scale, &box->verticesCount))) return r.NoMemory();
        // The values are x, y pairs, so an odd count cannot form a polygon.
        if (box->verticesCount % 2) return r.Fail("Invalid vertices of attachment: ", attachment->name);
        return true;
    }
    case ATTACHMENT_MESH: {
        MeshAttachment* mesh = reinterpret_cast<MeshAttachment*>(attachment);
        Json* vertices = Json_GetItem(map, "vertices");
        if (!vertices) return r.Fail("Missing vertices of attachment: ", attachment->name);
        int uvsCount = 0;
        if (!(mesh->vertices = ReadFloats(vertices, scale, &mesh->verticesCount))) return r.NoMemory();
        // A missing triangles item gives an empty list here, not an error.
        if (!(mesh->triangles = ReadInts(Json_GetItem(map, "triangles"), &mesh->trianglesCount))) return r.NoMemory();
        if (!(mesh->regionUVs = ReadFloats(Json_GetItem(map, "uvs"), 1, &uvsCount))) return r.NoMemory();
        // verticesCount counts floats, not points. Eight values are four vertices, which need
        // eight uv values and allow triangle indices 0 to 3.
        if (mesh->verticesCount % 2 || uvsCount != mesh->verticesCount ||
            !IndicesWithin(mesh->triangles, mesh->trianglesCount, mesh->verticesCount / 2))
            return r.Fail("Invalid mesh: ", attachment->name);
        // Runs only after the uv count has been checked against the vertex count.
        if (!MeshAttachment_UpdateUVs(mesh)) return r.NoMemory();
        ReadColor(map, mesh);
        mesh->hullLength = Json_GetInt(map, "hull", 0);
        // Edges are optional; without them the pointer and count stay as the loader left them.
        if (Json* edges = Json_GetItem(map, "edges"))
            if (!(mesh->edges = ReadInts(edges, &mesh->edgesCount))) return r.NoMemory();
        mesh->width = Json_GetFloat(map, "width", 32) * scale;
        mesh->height = Json_GetFloat(map, "height", 32) * scale;
        return true;
    }
    case ATTACHMENT_SKINNED_MESH: {
        SkinnedMeshAttachment* mesh = reinterpret_cast<SkinnedMeshAttachment*>(attachment);
        Json* verticesMap = Json_GetItem(map, "vertices");
        if (!verticesMap) return r.Fail("Missing vertices of attachment: ", attachment->name);
        if (!(mesh->regionUVs = ReadFloats(Json_GetItem(map, "uvs"), 1, &mesh->uvsCount))) return r.NoMemory();
        int count = 0;
        // Read with a scale of 1 because this flat list mixes group sizes, bone indices, positions
        // and weights. Each vertex is a size n followed by n groups of bone, x, y and weight, and
        // only x and y are scaled later.
        float* vertices = ReadFloats(verticesMap, 1, &count);
        if (!vertices) return r.NoMemory();
        // First pass: the sizes, and that every group lies within the list.
        int bonesCount = 0, weightsCount = 0, vertexCount = 0;
        bool valid = true;
        for (int i = 0; i < count && valid;) {
            const float nf = vertices[i++];
            // The n groups need 4 * n values after the size, so n may be at most a quarter of what
            // remains. In the list 1, 0, 5, 6, 1 four values follow the size, so 1 passes and 2
            // would not. Writing it as !(nf >= 0) rejects NaN too, before the conversion to int.
            if (!(nf >= 0) || nf > static_cast<float>(count - i) / 4) {
                valid = false;
                break;
            }
            const int n = static_cast<int>(nf);
            ++vertexCount;
            // Each vertex stores its size and then one bone index per group.
            bonesCount += 1 + n;
            for (int j = 0; j < n; ++j, i += 4) {
                const float b = vertices[i];
                // Compared as floats before any conversion, so NaN and huge values are refused.
                // This needs boneCount to be final, which is why bones are read before skins.
                if (!(b >= 0) || b >= static_cast<float>(r.data->boneCount)) valid = false;
                weightsCount += 3;
            }
        }
        // Each vertex needs one u and one v. The temporary list is not part of the attachment, so
        // every exit from here on has to free it.
        if (!valid || mesh->uvsCount != vertexCount * 2) {
            Extension_Free(vertices);
            return r.Fail("Invalid mesh: ", attachment->name);
        }
        // Sized exactly by the first pass. The second pass walks the list in the same way, so its
        // writes need no further bounds checks.
        mesh->bones = static_cast<int*>(Extension_Malloc(sizeof(int) * static_cast<size_t>(bonesCount ? bonesCount : 1)));
        mesh->weights =
            static_cast<float*>(Extension_Malloc(sizeof(float) * static_cast<size_t>(weightsCount ? weightsCount : 1)));
        if (!mesh->bones || !mesh->weights) {
            Extension_Free(vertices);
            return r.NoMemory();
        }
        // Second pass: splits the list into bones and weights. With a scale of 2, the list 1, 0,
        // 5, 6, 1 becomes bones 1, 0 and weights 10, 12, 1.
        for (int i = 0; i < count;) {
            const int n = static_cast<int>(vertices[i++]);
            mesh->bones[mesh->bonesCount++] = n;
            for (int j = 0; j < n; ++j, i += 4) {
                mesh->bones[mesh->bonesCount++] = static_cast<int>(vertices[i]);
                mesh->weights[mesh->weightsCount++] = vertices[i + 1] * scale;
                mesh->weights[mesh->weightsCount++] = vertices[i + 2] * scale;
                mesh->weights[mesh->weightsCount++] = vertices[i + 3];
            }
        }
        Extension_Free(vertices);
        if (!(mesh->triangles = ReadInts(Json_GetItem(map, "triangles"), &mesh->trianglesCount))) return r.NoMemory();
        // vertexCount is the number of size groups, so indices are checked against vertices and
        // not against weights.
        if (!IndicesWithin(mesh->triangles, mesh->trianglesCount, vertexCount))
            return r.Fail("Invalid mesh: ", attachment->name);
        if (!SkinnedMeshAttachment_UpdateUVs(mesh)) return r.NoMemory();
        ReadColor(map, mesh);
        mesh->hullLength = Json_GetInt(map, "hull", 0);
        if (Json* edges = Json_GetItem(map, "edges"))
            if (!(mesh->edges = ReadInts(edges, &mesh->edgesCount))) return r.NoMemory();
        mesh->width = Json_GetFloat(map, "width", 32) * scale;
        mesh->height = Json_GetFloat(map, "height", 32) * scale;
        return true;
    }
    }
    return true;
}

// Builds the skins and their attachments from an object nested as skin, slot, attachment. The
// slots must have been read already, since they are looked up by name. Having no skins is a
// success.
bool ReadSkins(Read& r, Json* skins) {
    const int n = ChildCount(skins);
    if (!n || skins->type != Json_Object) return true;
    r.data->skins = static_cast<Skin**>(Extension_Calloc(static_cast<size_t>(n), sizeof(Skin*)));
    if (!r.data->skins) return r.NoMemory();
    for (Json* skinMap = skins->child; skinMap; skinMap = skinMap->next) {
        Skin* skin = Skin_Create(skinMap->name);
        if (!skin) return r.NoMemory();
        // Handed to the data before its attachments are read, so that a failure further down frees
        // it along with the rest.
        r.data->skins[r.data->skinCount++] = skin;
        // A second pointer to the same skin; ownership stays with the skins array.
        if (!strcmp(skin->name, "default")) r.data->defaultSkin = skin;
        for (Json* slotMap = skinMap->child; slotMap; slotMap = slotMap->next) {
            const int slotIndex = SkeletonData_FindSlotIndex(r.data, slotMap->name);
            if (slotIndex < 0) return r.Fail("Slot not found: ", slotMap->name);
            for (Json* map = slotMap->child; map; map = map->next) {
                // Three names are in play: key is what the skin files the attachment under, name
                // falls back to key, and path falls back to name. For a key "head" with the name
                // "head-blue" and no path, lookups use "head" while the loader receives
                // "head-blue" for both name and path.
                const char* key = map->name ? map->name : "";
                const char* name = Json_GetString(map, "name", key);
                if (!name) name = key;
                const char* path = Json_GetString(map, "path", name);
                if (!path) path = name;
                const char* typeName = Json_GetString(map, "type", "region");
                if (!typeName) typeName = "";
                int type;
                if (!strcmp(typeName, "region")) type = ATTACHMENT_REGION;
                else if (!strcmp(typeName, "boundingbox")) type = ATTACHMENT_BOUNDING_BOX;
                else if (!strcmp(typeName, "mesh")) type = ATTACHMENT_MESH;
                else if (!strcmp(typeName, "skinnedmesh")) type = ATTACHMENT_SKINNED_MESH;
                else return r.Fail("Unknown attachment type: ", typeName);

                AttachmentLoader* loader = r.json->attachmentLoader;
                Attachment* attachment = AttachmentLoader_NewAttachment(loader, skin, type, name, path);
                // No attachment is not necessarily an error. The loader's fields tell the cases
                // apart: out of memory, an error text, or neither, in which case the entry is
                // skipped and reading goes on.
                if (!attachment) {
                    if (loader->outOfMemory) return r.NoMemory();
                    if (loader->error1) {
                        char text[MaxErrorLength + 1];
                        snprintf(text, sizeof text, "%s%s", loader->error1, loader->error2 ? loader->error2 : "");
                        return r.Fail(text, nullptr);
                    }
                    continue;
                }
                // Of the types handled here, bounding boxes carry no path.
                if (attachment->type == ATTACHMENT_REGION || attachment->type == ATTACHMENT_MESH ||
                    attachment->type == ATTACHMENT_SKINNED_MESH) {
                    char* copy = Extension_StrDup(path);
                    if (!copy) {
                        Attachment_Dispose(attachment);
                        return r.NoMemory();
                    }
                    // The path field belongs to the concrete type, so the address is taken through
                    // the matching cast.
                    char** target = attachment->type == ATTACHMENT_REGION
                                        ? &reinterpret_cast<RegionAttachment*>(attachment)->path
                                    : attachment->type == ATTACHMENT_MESH
                                        ? &reinterpret_cast<MeshAttachment*>(attachment)->path
                                        : &reinterpret_cast<SkinnedMeshAttachment*>(attachment)->path;
                    // The copy already exists at this point, so the attachment is not left without
                    // a path by a failed allocation.
                    Extension_Free(*target);
                    *target = copy;
                }
                // The skin owns the attachment only once Skin_AddAttachment has succeeded, so
                // either failure disposes it here. It is filed under key, which is the name the
                // ffd timelines look up later.
                if (!ReadAttachmentKind(r, attachment, map) || !Skin_AddAttachment(skin, slotIndex, key, attachment)) {
                    Attachment_Dispose(attachment);
                    // ReadAttachmentKind has recorded its own error. If none is recorded,
                    // Skin_AddAttachment failed, which happens only when memory runs out.
                    return r.failed ? false : r.NoMemory();
                }
            }
        }
    }
    return true;
}

// The number of values of an ffd key: the mesh's vertex values, or two per
// weight group of a skinned mesh.
int FfdVertexCount(const Attachment* attachment) {
    if (attachment->type == ATTACHMENT_MESH) return reinterpret_cast<const MeshAttachment*>(attachment)->verticesCount;
    // A weight group holds x, y and weight, but a key moves only x and y. Six stored floats are
    // two groups and take four key values.
    if (attachment->type == ATTACHMENT_SKINNED_MESH)
        return reinterpret_cast<const SkinnedMeshAttachment*>(attachment)->weightsCount / 3 * 2;
    return 0;
}

// Reads the timelines of one animation, section by section; a missing section adds nothing. Until
// AddTimeline takes a timeline, the error path that leaves must dispose it, and afterwards the
// animation owns it. After a false the animation may be partly filled, and ReadAnimation disposes
// it.
bool ReadAnimationBody(Read& r, Animation* animation, int capacity, Json* root) {
    SkeletonData* data = r.data;
    const float scale = r.json->scale;

    for (Json* slotMap = Json_GetItem(root, "slots") ? Json_GetItem(root, "slots")->child : nullptr; slotMap;
         slotMap = slotMap->next) {
        const int slotIndex = SkeletonData_FindSlotIndex(data, slotMap->name);
        if (slotIndex < 0) return r.Fail("Slot not found: ", slotMap->name);
        for (Json* timelineArray = slotMap->child; timelineArray; timelineArray = timelineArray->next) {
            const int keys = ChildCount(timelineArray);
            const char* kind = timelineArray->name ? timelineArray->name : "";
            if (!strcmp(kind, "color")) {
                // Without keys there would be no last frame, and the index keys * 5 - 5 below
                // would be negative.
                if (!keys) continue;
                ColorTimeline* timeline = ColorTimeline_Create(keys);
                if (!timeline) return r.NoMemory();
                timeline->slotIndex = slotIndex;
                int i = 0;
                for (Json* frame = timelineArray->child; frame; frame = frame->next, ++i) {
                    // A frame without a usable color text gets -1 in all four channels from
                    // ToColor.
                    const char* s = Text(frame, "color");
                    ColorTimeline_SetFrame(timeline, i, Json_GetFloat(frame, "time", 0), ToColor(s, 0), ToColor(s, 1),
                                           ToColor(s, 2), ToColor(s, 3));
                    ReadCurve(&timeline->super, i, keys, frame);
                }
                // Each key takes five floats with the time first, so the last time is at keys * 5
                // - 5; with three keys that is index 10.
                if (!AddTimeline(r, animation, capacity, &timeline->super.super, timeline->frames[keys * 5 - 5]))
                    return false;
            } else if (!strcmp(kind, "attachment")) {
                if (!keys) continue;
                AttachmentTimeline* timeline = AttachmentTimeline_Create(keys);
                if (!timeline) return r.NoMemory();
                timeline->slotIndex = slotIndex;
                int i = 0;
                for (Json* frame = timelineArray->child; frame; frame = frame->next, ++i) {
                    Json* name = Json_GetItem(frame, "name");
                    // A missing or non-string name is passed on as null.
                    const char* text = name && name->type == Json_String ? name->valueString : nullptr;
                    if (!AttachmentTimeline_SetFrame(timeline, i, Json_GetFloat(frame, "time", 0), text)) {
                        Timeline_Dispose(&timeline->super);
                        return r.NoMemory();
                    }
                }
                // Here frames holds one time per key, so the last one is at keys - 1.
                if (!AddTimeline(r, animation, capacity, &timeline->super, timeline->frames[keys - 1])) return false;
            } else {
                return r.Fail("Invalid timeline type for a slot: ", kind);
            }
        }
    }

    for (Json* boneMap = Json_GetItem(root, "bones") ? Json_GetItem(root, "bones")->child : nullptr; boneMap;
         boneMap = boneMap->next) {
        const int boneIndex = SkeletonData_FindBoneIndex(data, boneMap->name);
        if (boneIndex < 0) return r.Fail("spBone not found: ", boneMap->name);
        for (Json* timelineArray = boneMap->child; timelineArray; timelineArray = timelineArray->next) {
            const int keys = ChildCount(timelineArray);
            const char* kind = timelineArray->name ? timelineArray->name : "";
            const bool rotate = !strcmp(kind, "rotate");
            const bool translate = !strcmp(kind, "translate");
            // Checked before the key count, so an unknown kind fails the animation even when it is
            // empty.
            if (!rotate && !translate && strcmp(kind, "scale"))
                return r.Fail("Invalid timeline type for a bone: ", kind);
            if (!keys) continue;
            BoneTimeline* timeline =
                rotate ? RotateTimeline_Create(keys) : translate ? TranslateTimeline_Create(keys) : ScaleTimeline_Create(keys);
            if (!timeline) return r.NoMemory();
            timeline->boneIndex = boneIndex;
            int i = 0;
            // Translations are lengths and follow the reader's scale; scale keys are factors and
            // must not.
            const float keyScale = translate ? scale : 1;
            for (Json* frame = timelineArray->child; frame; frame = frame->next, ++i) {
                const float time = Json_GetFloat(frame, "time", 0);
                // Translate and scale keys both hold an x and a y, so they share one setter and
                // differ only in keyScale.
                if (rotate) RotateTimeline_SetFrame(timeline, i, time, Json_GetFloat(frame, "angle", 0));
                else
                    TranslateTimeline_SetFrame(timeline, i, time, Json_GetFloat(frame, "x", 0) * keyScale,
                                               Json_GetFloat(frame, "y", 0) * keyScale);
                ReadCurve(&timeline->super, i, keys, frame);
            }
            // Floats per key: time and angle, or time, x and y. With four keys the last time is at
            // index 6 for rotation and at index 9 for the other two.
            const int stride = rotate ? 2 : 3;
            if (!AddTimeline(r, animation, capacity, &timeline->super.super, timeline->frames[keys * stride - stride]))
                return false;
        }
    }

    // Deformation keys are nested one level deeper than the others: skin, slot, attachment, then
    // frames.
    for (Json* ffdMap = Json_GetItem(root, "ffd") ? Json_GetItem(root, "ffd")->child : nullptr; ffdMap;
         ffdMap = ffdMap->next) {
        Skin* skin = SkeletonData_FindSkin(data, ffdMap->name);
        if (!skin) return r.Fail("Skin not found: ", ffdMap->name);
        for (Json* slotMap = ffdMap->child; slotMap; slotMap = slotMap->next) {
            const int slotIndex = SkeletonData_FindSlotIndex(data, slotMap->name);
            if (slotIndex < 0) return r.Fail("Slot not found: ", slotMap->name);
            for (Json* timelineArray = slotMap->child; timelineArray; timelineArray = timelineArray->next) {
                // Uses the key the attachment was filed under in ReadSkins, so the skins must be
                // complete by now.
                Attachment* attachment = Skin_GetAttachment(skin, slotIndex, timelineArray->name);
                if (!attachment) return r.Fail("Attachment not found: ", timelineArray->name);
                const int keys = ChildCount(timelineArray);
                if (!keys) continue;
                // Number of floats in each key. It is 0 for types that cannot be deformed, and any
                // vertices given for those then fail the range check below.
                const int v = FfdVertexCount(attachment);
                const MeshAttachment* mesh =
                    attachment->type == ATTACHMENT_MESH ? reinterpret_cast<MeshAttachment*>(attachment) : nullptr;
                FfdTimeline* timeline = FfdTimeline_Create(keys, v);
                if (!timeline) return r.NoMemory();
                timeline->slotIndex = slotIndex;
                timeline->attachment = attachment;
                // One scratch buffer serves all keys of this timeline, and each exit from the loop
                // has to free it.
                float* values = static_cast<float*>(Extension_Calloc(static_cast<size_t>(v ? v : 1), sizeof(float)));
                if (!values) {
                    Timeline_Dispose(&timeline->super.super);
                    return r.NoMemory();
                }
                int i = 0;
                for (Json* frame = timelineArray->child; frame; frame = frame->next, ++i) {
                    Json* vertices = Json_GetItem(frame, "vertices");
                    // Clears what the previous key left, since a key may list only part of the
                    // values.
                    if (v) memset(values, 0, sizeof(float) * static_cast<size_t>(v));
                    if (vertices) {
                        const int offset = Json_GetInt(frame, "offset", 0);
                        const int n = ChildCount(vertices);
                        // Comparing with v - n after n > v has been ruled out avoids the overflow
                        // that offset + n could have. With 8 values and 4 given, the offset may be
                        // 0 to 4.
                        if (offset < 0 || n > v || offset > v - n) {
                            Extension_Free(values);
                            Timeline_Dispose(&timeline->super.super);
                            return r.Fail("Invalid ffd vertices of attachment: ", attachment->name);
                        }
                        int k = offset;
                        for (Json* value = vertices->child; value && k < v; value = value->next)
                            values[k++] = value->valueFloat * scale;
                        // Keys of a plain mesh are stored as full positions, so the offsets from
                        // the JSON are added to the mesh's vertices, which were already scaled
                        // when read. A vertex value of 10 with an offset of 2 at scale 1 gives 12.
                        // Skinned meshes keep the bare offsets.
                        if (mesh)
                            for (int j = 0; j < v; ++j) values[j] += mesh->vertices[j];
                    } else if (mesh) {
                        // A key without vertices means the undeformed mesh. For a skinned mesh the
                        // zeros already say the same.
                        memcpy(values, mesh->vertices, sizeof(float) * static_cast<size_t>(v));
                    }
                    if (!FfdTimeline_SetFrame(timeline, i, Json_GetFloat(frame, "time", 0), values)) {
                        Extension_Free(values);
                        Timeline_Dispose(&timeline->super.super);
                        return r.NoMemory();
                    }
                    ReadCurve(&timeline->super, i, keys, frame);
                }
                Extension_Free(values);
                // The scratch buffer is gone by now and AddTimeline deals with the timeline, so a
                // false needs no cleanup here.
                if (!AddTimeline(r, animation, capacity, &timeline->super.super, timeline->frames[keys - 1]))
                    return false;
            }
        }
    }

    if (Json* drawOrder = Json_GetItem(root, "draworder")) {
        const int keys = ChildCount(drawOrder);
        if (keys) {
            const int S = data->slotCount;
            DrawOrderTimeline* timeline = DrawOrderTimeline_Create(keys, S);
            if (!timeline) return r.NoMemory();
            // At least one element, so that a null result means out of memory even without slots.
            const size_t bytes = sizeof(int) * static_cast<size_t>(S ? S : 1);
            int* order = static_cast<int*>(Extension_Malloc(bytes));
            int* unchanged = static_cast<int*>(Extension_Malloc(bytes));
            char* used = static_cast<char*>(Extension_Malloc(static_cast<size_t>(S ? S : 1)));
            // Frees the three scratch arrays and, when ok is false, the timeline. The error exits
            // call it ahead of r.Fail through the comma operator; the names they report live in
            // the JSON tree or the animation, so they remain valid.
            auto finish = [&](bool ok) {
                Extension_Free(order);
                Extension_Free(unchanged);
                Extension_Free(used);
                if (!ok) Timeline_Dispose(&timeline->super);
                return ok;
            };
            if (!order || !unchanged || !used) return finish(false), r.NoMemory();
            int i = 0;
            for (Json* frame = drawOrder->child; frame; frame = frame->next, ++i) {
                Json* offsets = Json_GetItem(frame, "offsets");
                // Stays null for a frame without offsets, and that null is what the timeline
                // receives.
                const int* keyOrder = nullptr;
                if (offsets) {
                    // Marks each position as not yet taken. The result maps a draw position to a
                    // slot index.
                    for (int k = 0; k < S; ++k) order[k] = -1;
                    // The listed slots move by their offset and the others fill the gaps in their
                    // old order. With four slots and slot 0 moved by 2, order[2] becomes 0 and
                    // slots 1, 2 and 3 are unchanged, giving 1, 2, 0, 3. next is the first slot
                    // not yet sorted into either group.
                    int next = 0, unchangedCount = 0;
                    for (Json* entry = offsets->child; entry; entry = entry->next) {
                        const char* slotName = Text(entry, "slot");
                        const int k = SkeletonData_FindSlotIndex(data, slotName);
                        if (k < 0) return finish(false), r.Fail("Slot not found: ", slotName ? slotName : "");
                        while (next < k) unchanged[unchangedCount++] = next++;
                        const int offset = Json_GetInt(entry, "offset", 0);
                        // Added in a wider type, since the offset comes from the file and could
                        // overflow an int.
                        const long long target = static_cast<long long>(k) + offset;
                        // The target has to exist and be free, and entries must come in rising
                        // slot order without repeats; k < next catches a slot that was already
                        // passed.
                        if (target < 0 || target >= S || order[target] != -1 || k < next)
                            return finish(false), r.Fail("Invalid draw order offset for slot: ", slotName);
                        order[target] = k;
                        next = k + 1;
                    }
                    while (next < S) unchanged[unchangedCount++] = next++;
                    // Fills from the back while taking from the end of unchanged, which keeps
                    // those slots in their original relative order.
                    for (int k = S - 1; k >= 0; --k)
                        if (order[k] == -1) {
                            if (!unchangedCount) return finish(false), r.Fail("Invalid draw order in animation: ", animation->name);
                            order[k] = unchanged[--unchangedCount];
                        }
                    // Confirms that each slot appears exactly once before the order is handed to
                    // the timeline.
                    memset(used, 0, static_cast<size_t>(S ? S : 1));
                    for (int k = 0; k < S; ++k) {
                        if (used[order[k]]) return finish(false), r.Fail("Invalid draw order in animation: ", animation->name);
                        used[order[k]] = 1;
                    }
                    keyOrder = order;
                }
                if (!DrawOrderTimeline_SetFrame(timeline, i, Json_GetFloat(frame, "time", 0), keyOrder))
                    return finish(false), r.NoMemory();
            }
            // Called before AddTimeline so that only the scratch arrays are freed here; if
            // AddTimeline refuses the timeline, it disposes it itself.
            finish(true);
            if (!AddTimeline(r, animation, capacity, &timeline->super, timeline->frames[keys - 1])) return false;
        }
    }

    if (Json* events = Json_GetItem(root, "events")) {
        const int keys = ChildCount(events);
        if (keys) {
            EventTimeline* timeline = EventTimeline_Create(keys);
            if (!timeline) return r.NoMemory();
            int i = 0;
            for (Json* frame = events->child; frame; frame = frame->next, ++i) {
                const char* name = Text(frame, "name");
                // Events are found by name among those the skeleton defines, which is why these
                // are read before the animations.
                EventData* eventData = SkeletonData_FindEvent(data, name);
                if (!eventData) {
                    Timeline_Dispose(&timeline->super);
                    return r.Fail("Event not found: ", name);
                }
                Event* event = Event_Create(eventData);
                if (!event) {
                    Timeline_Dispose(&timeline->super);
                    return r.NoMemory();
                }
                // Values a key leaves out come from the event's definition.
                event->intValue = Json_GetInt(frame, "int", eventData->intValue);
                event->floatValue = Json_GetFloat(frame, "float", eventData->floatValue);
                Json* string = Json_GetItem(frame, "string");
                // A string item that is present but not a string gives no text at all; the default
                // is used only when the item is absent.
                const char* text = string ? (string->type == Json_String ? string->valueString : nullptr)
                                          : eventData->stringValue;
                if (text && !(event->stringValue = Extension_StrDup(text))) {
                    // The timeline does not hold this event yet, so it has to be disposed on its
                    // own.
                    Event_Dispose(event);
                    Timeline_Dispose(&timeline->super);
                    return r.NoMemory();
                }
                EventTimeline_SetFrame(timeline, i, Json_GetFloat(frame, "time", 0), event);
            }
            if (!AddTimeline(r, animation, capacity, &timeline->super, timeline->frames[keys - 1])) return false;
        }
    }
    return true;
}

// Reads one animation into the data. An animation that does not read is left
// out (its error text kept); false only when memory ran out.
bool ReadAnimation(Read& r, Json* root) {
    // Counts the timelines ahead to size the animation, using the same nesting as
    // ReadAnimationBody. Empty ones are counted though they are skipped later, so this is an upper
    // limit. Two bones with 2 and 1 timelines, a slot with 1 and a draw order give 5.
    int capacity = 0;
    if (Json* bones = Json_GetItem(root, "bones"))
        for (Json* c = bones->child; c; c = c->next) capacity += ChildCount(c);
    if (Json* slots = Json_GetItem(root, "slots"))
        for (Json* c = slots->child; c; c = c->next) capacity += ChildCount(c);
    if (Json* ffd = Json_GetItem(root, "ffd"))
        for (Json* skin = ffd->child; skin; skin = skin->next)
            for (Json* slot = skin->child; slot; slot = slot->next) capacity += ChildCount(slot);
    // Draw order and events make at most one timeline each, however many keys they have.
    if (Json_GetItem(root, "draworder")) ++capacity;
    if (Json_GetItem(root, "events")) ++capacity;

    Animation* animation = Animation_Create(root->name, capacity);
    if (!animation) return r.NoMemory();
    // The caller sized this array by the number of animations in the JSON, so there is room for
    // each one.
    r.data->animations[r.data->animationCount++] = animation;
    if (ReadAnimationBody(r, animation, capacity, root)) return true;
    // A failed animation must not stay reachable from the data.
    --r.data->animationCount;
    r.data->animations[r.data->animationCount] = nullptr;
    // The count was lowered and the entry cleared first, so the data cannot dispose the same
    // animation again.
    Animation_Dispose(animation);
    if (r.outOfMemory) return false;
    // With the flag cleared, a later animation that fails replaces the text. The reader's error
    // can therefore be set even though skeleton data is returned.
    r.failed = false;  // keep the text, read on
    return true;
}

}  // namespace

// The loader is borrowed: ownsLoader stays 0, so the caller must keep it alive while reading and
// dispose it afterwards.
SkeletonJson* SkeletonJson_CreateWithLoader(AttachmentLoader* loader) {
    SkeletonJson* self = static_cast<SkeletonJson*>(Extension_Calloc(1, sizeof(SkeletonJson)));
    if (!self) return nullptr;
    // The zeroed allocation would leave a scale of 0 and collapse all lengths. Callers who want
    // another scale must set it before reading.
    self->scale = 1;
    self->attachmentLoader = loader;
    return self;
}

// Makes its own loader for the atlas and disposes it again if the reader cannot be created.
SkeletonJson* SkeletonJson_Create(Atlas* atlas) {
    AtlasAttachmentLoader* loader = AtlasAttachmentLoader_Create(atlas);
    if (!loader) return nullptr;
    SkeletonJson* self = SkeletonJson_CreateWithLoader(&loader->super);
    if (!self) {
        AttachmentLoader_Dispose(&loader->super);
        return nullptr;
    }
    // Tells SkeletonJson_Dispose that the loader goes with the reader.
    self->ownsLoader = 1;
    return self;
}

void SkeletonJson_Dispose(SkeletonJson* self) {
    if (!self) return;
    if (self->ownsLoader) AttachmentLoader_Dispose(self->attachmentLoader);
    Extension_Free(self->error);
    Extension_Free(self);
}

// Reads the whole file, then parses it. Null means failure, with the reason in the reader's error.
SkeletonData* SkeletonJson_ReadSkeletonDataFile(SkeletonJson* self, const char* path) {
    int length = 0;
    char* json = SkeletonUtil_ReadFile(path, &length);
    if (!json) {
        SetError(self, nullptr, "Unable to read skeleton file: ", path);
        return nullptr;
    }
    SkeletonData* data = SkeletonJson_ReadSkeletonData(self, json);
    // The JSON tree has been disposed by the time the parse returns, so the text is no longer
    // needed.
    Extension_Free(json);
    return data;
}

// Builds the skeleton in the order bones, slots, skins, events, animations, because each part
// looks up names in earlier ones. Returns data the caller must dispose, or null with an error set.
// A broken animation is only left out, whereas an error in the other parts ends the read.
SkeletonData* SkeletonJson_ReadSkeletonData(SkeletonJson* self, const char* json) {
    // Drops the text of an earlier read, so an error found afterwards belongs to this one.
    Extension_Free(self->error);
    self->error = nullptr;
    Json* root = Json_Create(json);
    if (!root) {
        SetError(self, nullptr, "Invalid skeleton JSON: ", Json_GetError() ? Json_GetError() : "");
        return nullptr;
    }
    SkeletonData* data = SkeletonData_Create();
    if (!data) {
        // The fail helper does not exist yet, so SetError is given the tree to dispose.
        SetError(self, root, "Out of memory", nullptr);
        return nullptr;
    }
    Read r{self, data};
    // Frees the tree and all that was built so far. It has to run after r.Fail, as in the comma
    // expressions below, because the error value may point into the tree.
    auto fail = [&]() -> SkeletonData* {
        Json_Dispose(root);
        SkeletonData_Dispose(data);
        return nullptr;
    };

    Json* bones = Json_GetItem(root, "bones");
    // Bones are the only required section, though the array may be empty.
    if (!bones || bones->type != Json_Array) return r.Fail("Missing bones", nullptr), fail();
    const int boneTotal = ChildCount(bones);
    data->bones = static_cast<BoneData**>(Extension_Calloc(static_cast<size_t>(boneTotal ? boneTotal : 1), sizeof(BoneData*)));
    if (!data->bones) return r.NoMemory(), fail();
    for (Json* boneMap = bones->child; boneMap; boneMap = boneMap->next) {
        BoneData* parent = nullptr;
        if (Json* parentItem = Json_GetItem(boneMap, "parent")) {
            const char* parentName = parentItem->type == Json_String ? parentItem->valueString : nullptr;
            // Searches only the bones read so far, so a parent must be listed before its children.
            // This also rules out cycles and leaves the array in parent-first order.
            parent = SkeletonData_FindBone(data, parentName);
            if (!parent) return r.Fail("Parent bone not found: ", parentName ? parentName : ""), fail();
        }
        const char* name = Text(boneMap, "name");
        if (!name) return r.Fail("Missing name of a bone", nullptr), fail();
        BoneData* boneData = BoneData_Create(name, parent);
        if (!boneData) return r.NoMemory(), fail();
        // Length and position take the reader's scale; rotation and the scale factors are used as
        // given.
        boneData->length = Json_GetFloat(boneMap, "length", 0) * self->scale;
        boneData->x = Json_GetFloat(boneMap, "x", 0) * self->scale;
        boneData->y = Json_GetFloat(boneMap, "y", 0) * self->scale;
        boneData->rotation = Json_GetFloat(boneMap, "rotation", 0);
        boneData->scaleX = Json_GetFloat(boneMap, "scaleX", 1);
        boneData->scaleY = Json_GetFloat(boneMap, "scaleY", 1);
        boneData->inheritScale = Json_GetInt(boneMap, "inheritScale", 1);
        boneData->inheritRotation = Json_GetInt(boneMap, "inheritRotation", 1);
        // Counted only when complete, and nothing between its creation and this line can fail, so
        // no bone is lost on an error.
        data->bones[data->boneCount++] = boneData;
    }

    if (Json* slots = Json_GetItem(root, "slots")) {
        const int total = ChildCount(slots);
        if (total) {
            data->slots = static_cast<SlotData**>(Extension_Calloc(static_cast<size_t>(total), sizeof(SlotData*)));
            if (!data->slots) return r.NoMemory(), fail();
            for (Json* slotMap = slots->child; slotMap; slotMap = slotMap->next) {
                const char* boneName = Text(slotMap, "bone");
                // Each slot must name an existing bone; a missing name finds none and fails as
                // well.
                BoneData* boneData = SkeletonData_FindBone(data, boneName);
                if (!boneData) return r.Fail("spSlot bone not found: ", boneName ? boneName : ""), fail();
                const char* name = Text(slotMap, "name");
                if (!name) return r.Fail("Missing name of a slot", nullptr), fail();
                SlotData* slotData = SlotData_Create(name, boneData);
                if (!slotData) return r.NoMemory(), fail();
                // Stored before the attachment name is copied, so that a failure there frees the
                // slot with the data.
                data->slots[data->slotCount++] = slotData;
                ReadColor(slotMap, slotData);
                // Only the name is kept here. The skins that supply attachments are read later,
                // and the name is not checked against them.
                if (Json* attachment = Json_GetItem(slotMap, "attachment"))
                    if (!SlotData_SetAttachmentName(slotData, attachment->valueString)) return r.NoMemory(), fail();
                slotData->additiveBlending = Json_GetInt(slotMap, "additive", 0);
            }
        }
    }

    // Needs the bones for weight indices and the slots for names, and has to come before the
    // animations that deform its attachments.
    if (!ReadSkins(r, Json_GetItem(root, "skins"))) return fail();

    if (Json* events = Json_GetItem(root, "events")) {
        const int total = ChildCount(events);
        // Definitions are keyed by event name, so only an object is read; another type is passed
        // over without an error.
        if (total && events->type == Json_Object) {
            data->events = static_cast<EventData**>(Extension_Calloc(static_cast<size_t>(total), sizeof(EventData*)));
            if (!data->events) return r.NoMemory(), fail();
            for (Json* eventMap = events->child; eventMap; eventMap = eventMap->next) {
                EventData* eventData = EventData_Create(eventMap->name);
                if (!eventData) return r.NoMemory(), fail();
                // Stored at once, so the text copy below can fail without losing the event.
                data->events[data->eventCount++] = eventData;
                eventData->intValue = Json_GetInt(eventMap, "int", 0);
                eventData->floatValue = Json_GetFloat(eventMap, "float", 0);
                if (const char* text = Text(eventMap, "string"))
                    if (!(eventData->stringValue = Extension_StrDup(text))) return r.NoMemory(), fail();
            }
        }
    }

    // Last, because timelines refer to bones, slots, skins, attachments and events by name.
    if (Json* animations = Json_GetItem(root, "animations")) {
        const int total = ChildCount(animations);
        if (total && animations->type == Json_Object) {
            data->animations = static_cast<Animation**>(Extension_Calloc(static_cast<size_t>(total), sizeof(Animation*)));
            if (!data->animations) return r.NoMemory(), fail();
            // Animations that could not be read are skipped, so animationCount can end up below
            // total.
            for (Json* animationMap = animations->child; animationMap; animationMap = animationMap->next)
                if (!ReadAnimation(r, animationMap)) return fail();
        }
    }

    // Only the tree is released on success; the data passes to the caller, who frees it with
    // SkeletonData_Dispose.
    Json_Dispose(root);
    return data;
}
