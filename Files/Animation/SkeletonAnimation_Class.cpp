/*
 * Loads Spine skeletons with their atlases, poses them, then draws them or tests them for
 * collisions. A CSkeletonSprite owns the loader, skeleton data and atlas; a CSkeletonInstance
 * built on it owns a skeleton, animation state and bounds but only borrows the data, so the sprite
 * has to outlive it. Drawing and collision tests first go through CSkeletonInstance::Pose, which
 * turns a frame and a placement into world transforms and bounds, and then read those results. Two
 * pieces of shared state matter: the pending image that feeds atlas pages during a load, and the
 * runtime's global Y direction, set before posing.
 */
#include "Files/Animation/SkeletonAnimation_Class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonText.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_Value.h"
#include "Files/spine-c/AnimationState.h"
#include "Files/spine-c/Atlas.h"
#include "Files/spine-c/SkeletonBounds.h"
#include "Files/spine-c/extension.h"
#include "Files/spine-c/spine.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// Borrowed bytes, not a copy: they must stay valid until the pointer is cleared. While it is set,
// pages take this image and their own paths are ignored.
const void* pendingImage = nullptr;
size_t pendingSize = 0;
int pendingWidth = 0, pendingHeight = 0;

constexpr int kAnimationUpdateEvent = 58;
// Track numbers 0 to 255 are accepted.
constexpr int kMaxTracks = 256;
constexpr float DegreesToRadians = 3.1415927410125732f / 180.0f;

// A texture of the PNG's pixels; the decoded size through width and height.
int TextureFromPNG(const void* data, size_t size, int* width, int* height) {
    // The result is -1 on failure. The width and height are written only when the decode gives a
    // positive size, so callers set them beforehand.
    int w = 0, h = 0;
    uint32_t* pixels = DecodePNG(data, size, &w, &h);
    int slot = -1;
    if (pixels && w > 0 && h > 0) {
        // Four bytes a pixel: a 64 by 32 image passes 8192 bytes.
        slot = GR_Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(pixels),
                                         uint32_t(w) * uint32_t(h) * 4);
        *width = w;
        *height = h;
    }
    // Runs whether or not the decode worked, and only after the texture is created, because the
    // creation still reads the decoded pixels.
    FreeDecodedPNG();
    return slot;
}

void SkeletonAnimation_Listener(AnimationState*, int, int, Event*, int) {
    // Runtime events and track notices have no effect in the engine.
}

// Steps per second, used to turn seconds into frames. With no current room it is 30, so frame
// counts can be worked out before a room exists.
int32_t RoomSpeed() { return CurrentRoom ? CurrentRoom->speed : 30; }

// Colour channels clamp: a product above 1 (alpha 1.5) is full, not its low 8 bits.
inline uint32_t Channel(float v) {
    // Written as a negated test so that NaN, which fails every comparison, gives 0 along with zero
    // and negative values.
    if (!(v > 0.0f)) return 0;
    // An alpha of 1.5 arrives here as 382.5 and becomes 255, while 127.5 is cut to 127 below.
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(v);
}

// The device texture of an atlas page, or null when the page has none.
inline Texture* PageTexture(const AtlasRegion* region) {
    // Only a negative number means no texture. The callers skip the attachment on null, so one
    // unloaded page does not stop the rest of the skeleton.
    if (!region || !region->page || region->page->rendererObject < 0) return nullptr;
    const TextureEntry* t = GR_Texture_Get(region->page->rendererObject);
    return t ? t->texture : nullptr;
}

// World vertices of meshes; kept between draws, as every frame needs one.
std::vector<float>& Scratch(int count) {
    static std::vector<float> scratch;
    // The vector only grows, so it can be longer than count and hold values of an earlier mesh
    // past it; users pass their own count along. The next call hands out the same storage, so a
    // mesh has to be written to the batch before another one asks for room.
    if (scratch.size() < size_t(count)) scratch.resize(size_t(count));
    return scratch;
}

// Expands an indexed mesh into a plain triangle list, one vertex for each index. The indices
// number vertices, while worldCount counts floats, two to a vertex, and uvs is read at the same
// positions as world.
void WriteTriangles(Texture* texture, const float* world, int worldCount, const float* uvs, const int* triangles,
                    int trianglesCount, uint32_t colour) {
    if (trianglesCount <= 0) return;
    auto* v = reinterpret_cast<VertexPosColourTex*>(
        Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 24, trianglesCount));
    const float z = GR_Depth;
    for (int k = 0; k < trianglesCount; ++k, ++v) {
        const int t = triangles[k];
        // Index 3 reads floats 6 and 7, so it needs a worldCount of at least 8. An index out of
        // range still writes a vertex, at 0,0, because the batch has already reserved room for
        // trianglesCount of them and each must be filled.
        const bool inside = t >= 0 && 2 * t + 1 < worldCount;
        v->x = inside ? world[2 * t] : 0.0f;
        v->y = inside ? world[2 * t + 1] : 0.0f;
        v->z = z;
        v->colour = colour;
        v->u = inside ? uvs[2 * t] : 0.0f;
        v->v = inside ? uvs[2 * t + 1] : 0.0f;
    }
}

// The value of a string key, or null when the map has none.
const ScriptValue* MapValue(const CDS_Map* map, const char* key) {
    // The key is a temporary and is freed before returning. The result points into the map's own
    // entry, so it holds only as long as that entry does.
    ScriptValue k;
    ScriptValue_InitString(&k, key);
    const DSMapEntry* entry = map->Find(&k);
    ScriptValue_Free(&k);
    return entry ? &entry->value : nullptr;
}

// A key the map lacks leaves its target as it was, so a map holding just "angle" changes the
// rotation and nothing else.
void ReadLocalValues(const CDS_Map* map, float* x, float* y, float* rotation, float* scaleX, float* scaleY) {
    struct Field {
        const char* key;
        float* target;
    };
    for (const Field& f : {Field{"x", x}, Field{"y", y}, Field{"angle", rotation}, Field{"xscale", scaleX},
                           Field{"yscale", scaleY}})
        if (const ScriptValue* v = MapValue(map, f.key)) *f.target = static_cast<float>(ScriptValue_AsReal(*v));
}

// A root bone has no parent and reports an empty name.
const char* ParentName(const BoneData* data) { return data->parent ? data->parent->name : ""; }

}  // namespace

// Sets or, with null, clears the image used for atlas pages. The caller sets it before creating an
// atlas and clears it afterwards. The width and height given here are what the page receives,
// whatever size the PNG decodes to.
void SkeletonAnimation_SetPendingImage(const void* png, size_t size, int width, int height) {
    pendingImage = png;
    pendingSize = png ? size : 0;
    pendingWidth = width;
    pendingHeight = height;
}

void SkeletonAtlasPage_CreateTexture(AtlasPage* page, const char* path) {
    // Slot 0 is a real texture: a page whose image does not load has none.
    int w = 0, h = 0;
    // The pending image serves whichever page asks, without a look at path. A failed decode
    // returns early and leaves the page's fields untouched; it does not fall back to a file.
    if (pendingImage) {
        const int slot = TextureFromPNG(pendingImage, pendingSize, &w, &h);
        if (slot < 0) return;
        page->rendererObject = slot;
        // The size stored with the image is used here, unlike the file route below, which uses the
        // decoded size.
        page->width = pendingWidth;
        page->height = pendingHeight;
        return;
    }
    int size = 0;
    void* data = nullptr;
    // The save area is tried first, so a file there takes precedence over one of the same path
    // among the program's files.
    if (LoadSave_SaveFileExists(path)) data = LoadSave_ReadSaveFile(path, &size);
    else if (LoadSave_ProgramFileExists(path)) data = LoadSave_ReadProgramFile(path, &size);
    if (!data) return;
    const int slot = TextureFromPNG(data, size_t(size), &w, &h);
    // Freed before the slot is checked, so the failure path releases the bytes too.
    MemMgr_Free(data);
    if (slot < 0) return;
    page->rendererObject = slot;
    page->width = w;
    page->height = h;
}

void SkeletonAtlasPage_DisposeTexture(AtlasPage*) {
    // Page textures stay for the run, as sprite textures do.
}

// Reads a whole file into a block from Extension_Malloc with a zero byte added, which length does
// not count. Null with length 0 means failure; an empty file gives a one-byte block, also with
// length 0, so test the pointer and not the length. The caller owns the block.
char* SkeletonUtil_ReadFile(const char* path, int* length) {
    if (length) *length = 0;
    if (!path) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    char* data = nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    // The length goes out as an int, so a file of 0x7FFFFFFF bytes or more is refused, as is a
    // failed ftell, which gives -1.
    if (size >= 0 && size < 0x7FFFFFFF && fseek(file, 0, SEEK_SET) == 0) {
        data = static_cast<char*>(Extension_Malloc(size_t(size) + 1));
        // A short read counts as failure, so a caller never gets a partly filled block.
        if (data && fread(data, 1, size_t(size), file) != size_t(size)) {
            Extension_Free(data);
            data = nullptr;
        }
        if (data) {
            data[size] = 0;
            if (length) *length = int(size);
        }
    }
    fclose(file);
    return data;
}

// Frames in one pass of the animation at the current room speed, rounded to nearest: at speed 30,
// 1.25 seconds is 37.5, plus 0.5 is 38. The count changes with the room's speed, so it is worked
// out on each use and not stored. Zero means there is no cycle, and callers must not divide by it.
int32_t SkeletonAnimation_FramesPerCycle(const Animation* animation) {
    if (!animation) return 0;
    const float frames = static_cast<float>(RoomSpeed()) * animation->duration + 0.5f;
    // A NaN or huge duration has no frame count: none.
    if (!(frames >= 0.0f && frames < 2147483648.0f)) return 0;
    return static_cast<int32_t>(frames);
}

// ---------------------------------------------------------------------------
// CSkeletonSprite

CSkeletonSprite::CSkeletonSprite() : loader(nullptr), data(nullptr), atlas(nullptr) {}

CSkeletonSprite::~CSkeletonSprite() { Release(); }

// Goes from the dependent objects to what they were built on: the data came from the loader and
// the loader from the atlas. Each pointer is nulled, which lets the loading methods call this
// first on a sprite in any condition. Instances still holding the old data pointer must not be
// used afterwards.
void CSkeletonSprite::Release() {
    SkeletonData_Dispose(data);
    data = nullptr;
    SkeletonJson_Dispose(loader);
    loader = nullptr;
    Atlas_Dispose(atlas);
    atlas = nullptr;
}

// The body is a header of five little-endian words (JSON, atlas and PNG lengths, then page width
// and height) followed by the three blocks back to back. The old skeleton goes first, so a body
// that fails the checks leaves an empty sprite and not the previous one.
void CSkeletonSprite::CreateFromBody(const uint8_t* body, size_t size) {
    Release();
    if (!body || size < SkeletonBody_HeaderSize) return;
    // The words are put together byte by byte, so neither the alignment of body nor the machine's
    // byte order matters.
    uint32_t w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = uint32_t(body[4 * i]) | uint32_t(body[4 * i + 1]) << 8 | uint32_t(body[4 * i + 2]) << 16 |
               uint32_t(body[4 * i + 3]) << 24;
    // Lengths are unsigned words: a "negative" one is far past the chunk.
    const uint64_t need = uint64_t(SkeletonBody_HeaderSize) + w[0] + w[1] + w[2];
    // The sum is 64-bit, so three large 32-bit lengths cannot wrap round to a small total. Lengths
    // of 100, 50 and 200 need 350 bytes after the header; extra bytes at the end are accepted.
    if (need > size) return;
    CreateFromData(body + SkeletonBody_HeaderSize, w[0], w[1], w[2], int32_t(w[3]), int32_t(w[4]));
}

void CSkeletonSprite::CreateFromData(const uint8_t* json, uint32_t jsonLength, uint32_t atlasLength,
                                     uint32_t pngLength, int pageWidth, int pageHeight) {
    Release();
    // The PNG lies after both texts. It has to be pending before Atlas_Create runs, as pages get
    // their textures during that call. With a pngLength of 0 nothing is pending and pages look for
    // files instead.
    SkeletonAnimation_SetPendingImage(pngLength ? json + jsonLength + atlasLength : nullptr, pngLength, pageWidth,
                                      pageHeight);
    // The stored texts stay as they are (the game data may be read-only, and is
    // read again when the game restarts): each is unscrambled in a copy that
    // ends in a zero byte for the readers.
    char* jsonText = Extension_StrNDup(reinterpret_cast<const char*>(json), jsonLength);
    char* atlasText = Extension_StrNDup(reinterpret_cast<const char*>(json + jsonLength), atlasLength);
    if (jsonText && atlasText) {
        // Each text is unscrambled in place with exactly the length it was copied with, before any
        // parser sees it.
        SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(jsonText), jsonLength);
        SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(atlasText), atlasLength);
        // Each step runs only if the one before it succeeded. A failure part way leaves data null,
        // which is the member the draw methods test; whatever was made stays owned until Release.
        atlas = Atlas_Create(atlasText, int(atlasLength), "", nullptr);
        if (atlas) loader = SkeletonJson_Create(atlas);
        if (loader) data = SkeletonJson_ReadSkeletonData(loader, jsonText);
    }
    // Reached on success and failure alike, once the parsers are done with the texts.
    Extension_Free(jsonText);
    Extension_Free(atlasText);
    // The body's image must not stand in for a later atlas's pages.
    SkeletonAnimation_SetPendingImage(nullptr, 0, pageWidth, pageHeight);
}

// Splits path into folder and bare name, then loads the .atlas and .json of that name, whatever
// extension was given. For example "art/hero.v2.json" becomes folder "art/" and name "hero.v2".
bool CSkeletonSprite::CreateFromFile(const char* path) {
    Release();
    if (!path) return false;
    const char* slash = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    const char* nameStart = slash ? slash + 1 : path;
    // Searches the name only, so a dot in a folder, as in "art.v1/hero", does not cut the path
    // short.
    const char* dot = strrchr(nameStart, '.');
    const size_t nameLength = dot ? size_t(dot - nameStart) : strlen(nameStart);
    // A path without a folder is looked up as it stands, in the working folder.
    const std::string folder(path, size_t(nameStart - path));
    const std::string name(nameStart, nameLength);
    // With nothing pending, the pages load from their own image files.
    SkeletonAnimation_SetPendingImage(nullptr, 0, 0, 0);
    return LoadFiles(name.c_str(), folder.c_str());
}

// The atlas comes first because the JSON loader is created on it and finds the attachments' images
// there. The folder must already end in its separator, since the paths are made by plain joining.
bool CSkeletonSprite::LoadFiles(const char* name, const char* folder) {
    Release();
    const std::string atlasPath = std::string(folder) + name + ".atlas";
    AtlasParseError error;
    atlas = Atlas_ReadFile(atlasPath.c_str(), nullptr, &error);
    if (!atlas) {
        // Tells a file that was read but has bad text, where the line number is useful, from one
        // that could not be read.
        if (error.read)
            g_TraceConsole->Output("Error: Atlas file %s did not parse (line %d)\n", atlasPath.c_str(), error.line);
        else
            g_TraceConsole->Output("Error: Unable to read atlas file: %s\n", atlasPath.c_str());
        return false;
    }
    if (const AtlasRegion* region = atlas->regions)
        g_TraceConsole->Output("First region name: %s, x: %d, y: %d\n", region->name, region->x, region->y);
    if (const AtlasPage* page = atlas->pages)
        g_TraceConsole->Output("First page name: %s, size: %d, %d\n", page->name, page->width, page->height);
    loader = SkeletonJson_Create(atlas);
    if (!loader) {
        Release();
        return false;
    }
    const std::string jsonPath = std::string(folder) + name + ".json";
    data = SkeletonJson_ReadSkeletonDataFile(loader, jsonPath.c_str());
    if (!data) {
        // The message belongs to the loader, so it is printed while the loader still exists. After
        // this failure data is null, and the atlas and loader stay owned until the next Release.
        g_TraceConsole->Output("Error: %s\n", loader->error ? loader->error : "");
        return false;
    }
    g_TraceConsole->Output("Default skin name: %s\n", data->defaultSkin ? data->defaultSkin->name : "");
    return true;
}

// Has two routes: an instance that shows this sprite is drawn with its own lasting skeleton, which
// keeps its animation, mixes and attachments; anything else gets a temporary one with the default
// animation and skin.
void CSkeletonSprite::Draw(int frame, float x, float y, float xScale, float yScale, float angle, uint32_t blend,
                           float alpha) {
    if (!data) return;
    // The drawing instance's own skeleton only when it shows this sprite (code
    // run by its Animation Update event may draw other skeleton sprites).
    CObjectInstance* instance = DrawingInstance;
    const CSprite* shown = instance ? Sprite_Get(instance->sprite_index) : nullptr;
    // A null here, whether the sprite differs or the instance has no skeleton, falls through to
    // the temporary route.
    if (CSkeletonInstance* own = shown && shown->skeleton == this ? instance->GetSkeletonAnimation() : nullptr) {
        Bone_SetYDown(1);
        // False means the event run by Pose has destroyed own, so neither its skeleton nor its
        // bounds may be read.
        if (!own->Pose(frame, x, y, xScale, yScale, angle, instance)) return;
        DrawSkeleton(own->skeleton, blend, alpha);
        if (own->drawCollision) DrawBounds(own->bounds);
        return;
    }
    DrawAnimation(nullptr, nullptr, frame, x, y, xScale, yScale, angle, blend, alpha);
}

namespace {

// The animation and skin steps of the draw_skeleton family on a temporary skeleton.
void ChooseAnimation(CSkeletonInstance* temp, const char* animation) {
    // An unknown or null name is not an error: the skeleton keeps the first animation, which Init
    // has already started.
    if (!animation || !temp->state) return;
    Animation* found = SkeletonData_FindAnimation(temp->data, animation);
    if (!found) return;
    temp->currentAnimation = found;
    // Restarts the frame count with the animation, so the next Pose advances from the beginning to
    // the frame asked for.
    temp->lastFrame = 0;
    AnimationState_SetAnimation(temp->state, 0, found, 1);
}

void ChooseSkin(CSkeletonInstance* temp, const char* skin) {
    if (skin) Skeleton_SetSkinByName(temp->skeleton, skin);
    else if (temp->data->defaultSkin) Skeleton_SetSkinByName(temp->skeleton, temp->data->defaultSkin->name);
    // Must follow the skin change: resetting the slots is what makes them pick up their
    // attachments from the new skin.
    Skeleton_SetSlotsToSetupPose(temp->skeleton);
}

}  // namespace

// Builds a skeleton for this one call and drops it on return, so no mix or bone change carries
// over to the next draw. The cost of a full skeleton is paid on each call.
void CSkeletonSprite::DrawAnimation(const char* animation, const char* skin, int frame, float x, float y,
                                    float xScale, float yScale, float angle, uint32_t blend, float alpha) {
    if (!data) return;
    Bone_SetYDown(1);
    CSkeletonInstance temp(this);
    if (!temp.skeleton) return;
    ChooseAnimation(&temp, animation);
    ChooseSkin(&temp, skin);
    // With a null instance no event runs, so Pose cannot return false here and its result needs no
    // check.
    temp.Pose(frame, x, y, xScale, yScale, angle, nullptr);
    DrawSkeleton(temp.skeleton, blend, alpha);
}

// Like DrawAnimation, but takes seconds and converts them to the frame number that Pose expects.
void CSkeletonSprite::DrawAnimationAtTime(const char* animation, const char* skin, float time, float x, float y,
                                          float xScale, float yScale, float angle, uint32_t blend, float alpha) {
    if (!data) return;
    Bone_SetYDown(1);
    CSkeletonInstance temp(this);
    if (!temp.skeleton) return;
    ChooseAnimation(&temp, animation);
    ChooseSkin(&temp, skin);
    // A zero (or unusable) duration has one pose: frame 0.
    int frame = 0;
    const float d = temp.currentAnimation ? temp.currentAnimation->duration : 0.0f;
    if (d != 0.0f && std::isfinite(d)) {
        // At room speed 30 a 2 second animation has 60 frames. A time of 0.5 is a quarter of it,
        // 15 frames, and the 0.5 added before truncation rounds to the nearest frame.
        const float cycle = std::trunc(static_cast<float>(RoomSpeed()) * d + 0.5f);
        frame = Convert_TruncToInt32(std::trunc(cycle * (time / d) + 0.5f));
        if (frame == INT32_MIN) frame = 0;
    }
    temp.Pose(frame, x, y, xScale, yScale, angle, nullptr);
    DrawSkeleton(temp.skeleton, blend, alpha);
}

// Draws outlines only. No skin is chosen, so the polygons are those of the skin that Init set.
void CSkeletonSprite::DrawCollision(const char* animation, int frame, float x, float y, float xScale, float yScale,
                                    float angle) {
    if (!data) return;
    Bone_SetYDown(1);
    CSkeletonInstance temp(this);
    if (!temp.skeleton) return;
    ChooseAnimation(&temp, animation);
    temp.Pose(frame, x, y, xScale, yScale, angle, nullptr);
    DrawBounds(temp.bounds);
}

// Draws the skeleton as it was last posed, so Pose has to come first. Slots are taken in draw
// order, which an animation can change, and not in the order of the slots array.
void CSkeletonSprite::DrawSkeleton(const Skeleton* skeleton, uint32_t blend, float alpha) {
    if (!skeleton) return;
    // The blend colour keeps red in its low byte, while the vertex colour built below keeps red in
    // bits 16 to 23. Pure red, 0x0000FF, on a white opaque slot at alpha 1 comes out as
    // 0xFFFF0000.
    const float blendR = static_cast<float>(blend & 0xFF) / 255.0f;
    const float blendG = static_cast<float>((blend >> 8) & 0xFF) / 255.0f;
    const float blendB = static_cast<float>((blend >> 16) & 0xFF) / 255.0f;
    const float z = GR_Depth;
    for (int i = 0; i < skeleton->slotCount; ++i) {
        const Slot* slot = skeleton->drawOrder[i];
        const Attachment* attachment = slot ? slot->attachment : nullptr;
        if (!attachment) continue;
        // Alpha goes into the top byte only and is not multiplied into the colour channels. A slot
        // alpha of 0.5 drawn at alpha 0.5 gives 63.75, stored as 63.
        const uint32_t a = Channel(skeleton->a * slot->a * alpha * 255.0f);
        const uint32_t r = Channel(skeleton->r * slot->r * blendR * 255.0f);
        const uint32_t g = Channel(skeleton->g * slot->g * blendG * 255.0f);
        const uint32_t b = Channel(skeleton->b * slot->b * blendB * 255.0f);
        const uint32_t colour = a << 24 | r << 16 | g << 8 | b;
        switch (attachment->type) {
            case ATTACHMENT_REGION: {
                const auto* region = reinterpret_cast<const RegionAttachment*>(attachment);
                Texture* texture = PageTexture(region->rendererObject);
                // Checked before AllocVerts, because vertices once reserved have to be filled.
                if (!texture) break;
                float world[8];
                RegionAttachment_ComputeWorldVertices(region, skeleton->x, skeleton->y, slot->bone, world);
                // Six vertices make two triangles that share the edge between corners 1 and 3. The
                // corner number indexes x,y pairs in both world and uvs, so one list serves
                // positions and texture coordinates.
                auto* v = reinterpret_cast<VertexPosColourTex*>(
                    Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 24, 6));
                // Corners top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
                for (int corner : {1, 2, 3, 3, 0, 1}) {
                    v->x = world[2 * corner];
                    v->y = world[2 * corner + 1];
                    v->z = z;
                    v->colour = colour;
                    v->u = region->uvs[2 * corner];
                    v->v = region->uvs[2 * corner + 1];
                    ++v;
                }
                break;
            }
            case ATTACHMENT_MESH: {
                const auto* mesh = reinterpret_cast<const MeshAttachment*>(attachment);
                Texture* texture = PageTexture(mesh->rendererObject);
                // For this type verticesCount counts floats, so it is both the scratch size and
                // the limit that WriteTriangles checks indices against.
                if (!texture || mesh->verticesCount <= 0) break;
                std::vector<float>& world = Scratch(mesh->verticesCount);
                MeshAttachment_ComputeWorldVertices(mesh, skeleton->x, skeleton->y, slot, world.data());
                WriteTriangles(texture, world.data(), mesh->verticesCount, mesh->uvs, mesh->triangles,
                               mesh->trianglesCount, colour);
                break;
            }
            case ATTACHMENT_SKINNED_MESH: {
                const auto* mesh = reinterpret_cast<const SkinnedMeshAttachment*>(attachment);
                Texture* texture = PageTexture(mesh->rendererObject);
                // Sized by uvsCount, because a skinned mesh stores its vertices as weighted values
                // per bone and their number is not the number of output floats. The texture
                // coordinates have exactly one pair for each output vertex.
                if (!texture || mesh->uvsCount <= 0) break;
                std::vector<float>& world = Scratch(mesh->uvsCount);
                SkinnedMeshAttachment_ComputeWorldVertices(mesh, skeleton->x, skeleton->y, slot, world.data());
                WriteTriangles(texture, world.data(), mesh->uvsCount, mesh->uvs, mesh->triangles,
                               mesh->trianglesCount, colour);
                break;
            }
            // Other types, such as bounding boxes, have no picture; DrawBounds shows those.
            default:
                break;
        }
    }
}

// Outlines the box around all the polygons, then each polygon. The coordinates are already in the
// world, as Pose left them.
void CSkeletonSprite::DrawBounds(const SkeletonBounds* bounds) {
    if (!bounds) return;
    const float l = bounds->minX, t = bounds->minY, r = bounds->maxX, b = bounds->maxY;
    GR_Draw_Line(l, t, l, b);
    GR_Draw_Line(l, b, r, b);
    GR_Draw_Line(r, b, r, t);
    GR_Draw_Line(r, t, l, t);
    for (int i = 0; i < bounds->count; ++i) {
        const BoundsPolygon* p = bounds->polygons[i];
        // The count is of floats: 8 floats are 4 corners.
        const int n = p->count / 2;
        for (int j = 0; j < n; ++j) {
            // Joins the last corner to the first: with 4 corners, j = 3 gives k = 0. An empty
            // polygon never enters the loop, so there is no remainder by zero.
            const int k = (j + 1) % n;
            GR_Draw_Line(p->vertices[2 * j], p->vertices[2 * j + 1], p->vertices[2 * k], p->vertices[2 * k + 1]);
        }
    }
}

// ---------------------------------------------------------------------------
// CSkeletonInstance

CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite)
    : lastFrame(0), drawCollision(false), runtimeCount(0), runtimeAttachments(nullptr), runtimeAtlases(nullptr),
      skeleton(nullptr), bounds(nullptr), currentAnimation(nullptr), state(nullptr), stateData(nullptr),
      data(nullptr), poses_(nullptr) {
    // Without sprite data, or when Init fails part way, pointers stay null. A constructor cannot
    // report that, so the methods and the callers test the members they need.
    if (sprite && sprite->data) Init(sprite->data);
}

// Warns every Pose call still running on this object, which happens when an Animation Update event
// destroys it. The guards live on the stacks of those calls, so they remain readable after the
// object is gone; nested calls are all reached through outer.
CSkeletonInstance::~CSkeletonInstance() {
    for (PoseGuard* p = poses_; p; p = p->outer) p->alive = false;
    Free();
}

// Builds a fresh skeleton on the same shared data, with the first animation and the default skin
// that Init chooses. Only the last frame and the collision flag are copied; runtime attachments
// stay with the other object.
void CSkeletonInstance::Duplicate(const CSkeletonInstance* other) {
    Free();
    if (!other) return;
    Init(other->data);
    lastFrame = other->lastFrame;
    drawCollision = other->drawCollision;
}

// Expects an empty object, since it overwrites the pointers without freeing them. A false return
// may leave some parts made; Free disposes of those.
bool CSkeletonInstance::Init(SkeletonData* skeletonData) {
    data = skeletonData;
    if (!data) return false;
    skeleton = Skeleton_Create(data);
    if (!skeleton) return false;
    stateData = AnimationStateData_Create(data);
    if (!stateData) return false;
    state = AnimationState_Create(stateData);
    if (!state) return false;
    state->rendererObject = this;
    state->listener = SkeletonAnimation_Listener;
    if (data->animationCount > 0) {
        currentAnimation = data->animations[0];
        // Frame counting starts with the animation; Pose measures its advance from this number.
        lastFrame = 0;
        AnimationState_SetAnimation(state, 0, currentAnimation, 1);
    }
    if (data->defaultSkin) Skeleton_SetSkinByName(skeleton, data->defaultSkin->name);
    // Follows the skin so that the slots take their attachments from it.
    Skeleton_SetSlotsToSetupPose(skeleton);
    bounds = SkeletonBounds_Create();
    return bounds != nullptr;
}

// The state goes before the state data it was created on, and the skeleton before the runtime
// attachments its slots may point at. The data pointer is kept, as it belongs to the sprite. All
// that is freed is also nulled, so the object can go through Init again or be freed twice.
void CSkeletonInstance::Free() {
    AnimationState_Dispose(state);
    state = nullptr;
    AnimationStateData_Dispose(stateData);
    stateData = nullptr;
    SkeletonBounds_Dispose(bounds);
    bounds = nullptr;
    Skeleton_Dispose(skeleton);
    skeleton = nullptr;
    // Entry i of the two arrays belongs together: the attachment was made from a region of that
    // atlas.
    for (int i = 0; i < runtimeCount; ++i) {
        Atlas_Dispose(runtimeAtlases[i]);
        Attachment_Dispose(runtimeAttachments[i]);
    }
    MemMgr_Free(runtimeAtlases);
    MemMgr_Free(runtimeAttachments);
    runtimeAtlases = nullptr;
    runtimeAttachments = nullptr;
    runtimeCount = 0;
    currentAnimation = nullptr;
}

int32_t CSkeletonInstance::FramesPerCycle() const { return SkeletonAnimation_FramesPerCycle(currentAnimation); }

// Brings the skeleton to a frame and placement, then rebuilds world transforms and bounds. The
// order is animation, placement, event, world transforms, bounds, each using what came before. The
// result is not about success: false means only that the event destroyed this object, and the
// caller must then leave it alone.
bool CSkeletonInstance::Pose(int frame, float x, float y, float xScale, float yScale, float angle,
                             CObjectInstance* instance) {
    // Nothing can be posed, but the object is still alive, hence true.
    if (!skeleton || !bounds) return true;
    Bone* root = skeleton->root;
    // The root keeps the scales' sizes and the flips their signs: a scale of 1
    // after one of -1 is a change too.
    const bool changed = frame != lastFrame || x != skeleton->x || y != skeleton->y || !root ||
                         xScale != root->scaleX || yScale != root->scaleY || angle != root->rotation ||
                         (xScale < 0) != (skeleton->flipX != 0) || (yScale < 0) != (skeleton->flipY != 0);
    // A new skeleton has no world transforms yet (its bounds have never been
    // sized to its slots): its first pose makes them whatever the arguments.
    const bool first = bounds->capacity == 0 && skeleton->slotCount > 0;
    if (changed) {
        const int64_t m = FramesPerCycle();
        if (m > 0 && currentAnimation && state) {
            // Frames wrap within the cycle, and a smaller new frame means the end was passed. With
            // 60 frames, going from 58 to 62 gives n = 2 and o = 58, so n becomes 62 and the step
            // is 4 of 60. A jump of whole cycles counts as no advance.
            int64_t n = frame % m, o = lastFrame % m;
            if (o > n) n += m;
            const float f = static_cast<float>(n - o) / static_cast<float>(m);
            const float d = currentAnimation->duration;
            const float c = static_cast<float>(currentAnimation->timelinesCount);
            // Small steps go through the state, which handles mixing and the other tracks; larger
            // ones apply the current animation directly. With a duration of 2 and 10 timelines the
            // limit is 0.2: a step of 4/60 advances the state by about 0.133 seconds, while a step
            // of 0.5 takes the direct route. Without timelines the quotient is infinite, so the
            // state is used.
            if (d / c > f) {
                AnimationState_Update(state, d * f);
                AnimationState_Apply(state, skeleton);
            } else {
                // Frame 30 of 60 in a 2 second animation gives t = 1. After a wrap t can lie past
                // the duration; the loop argument of 1 brings it back into the cycle.
                const float t = static_cast<float>(n) / static_cast<float>(m) * d;
                Animation_Apply(currentAnimation, skeleton, t - d / c, t, 1, nullptr);
            }
        } else if (currentAnimation && state && currentAnimation->duration >= 0.0f &&
                   std::isfinite(currentAnimation->duration)) {
            // A pose (keys at time 0 only) has no cycle to count frames in: the
            // state runs on the room's clock instead, a frame a step, so the
            // pose is applied and mixes into and out of it take their time.
            const int64_t steps = frame > lastFrame ? int64_t(frame) - int64_t(lastFrame) : 0;
            // Two steps at speed 30 advance the state by 2/30 of a second. The minimum of 1
            // prevents division by a zero room speed, and a frame going backwards advances by
            // nothing.
            AnimationState_Update(state, static_cast<float>(steps) / static_cast<float>(std::max(RoomSpeed(), 1)));
            AnimationState_Apply(state, skeleton);
        }
        // Recorded only now, since the step above was measured from the old value.
        lastFrame = frame;
        skeleton->x = x;
        skeleton->y = y;
        // A negative scale is split into a flip and a size: -2 becomes flipX with a root scale of
        // 2.
        skeleton->flipX = xScale < 0;
        skeleton->flipY = yScale < 0;
        // Written after the animation was applied, so the placement replaces whatever the
        // animation or a script gave the root's scale and rotation.
        if (root) {
            root->scaleX = std::fabs(xScale);
            root->scaleY = std::fabs(yScale);
            root->rotation = angle;
        }
    }
    // The world transforms and bounds of the last pose still hold. With an instance the work goes
    // on regardless, as its event may move bones.
    if (!changed && !instance && !first) return true;
    if (instance) {
        // The event may change sprite_index, which frees this skeleton
        // animation: nothing here may touch it again then.
        PoseGuard guard{true, poses_};
        // Put at the head of a chain, because the event can lead to another Pose on this same
        // object.
        poses_ = &guard;
        // Runs between the animation and the world transforms, so bone states that a script sets
        // here show in this very frame and are not overwritten by the animation.
        Event_Perform(instance, instance, ev_other, kAnimationUpdateEvent);
        // Reads the guard on the stack, not a member, since the members may be gone. For the same
        // reason the chain is restored only after this test.
        if (!guard.alive) return false;
        poses_ = guard.outer;
        // Set again because code run by the event may have changed the global direction.
        Bone_SetYDown(1);
    }
    Skeleton_UpdateWorldTransform(skeleton);
    // The last argument also refreshes the overall box, which the collision tests and
    // GetBoundingBox read.
    SkeletonBounds_Update(bounds, skeleton, true);
    return true;
}

// ---- Bounding box and collisions -------------------------------------------

bool CSkeletonInstance::GetBoundingBox(BoundingBox* box, int frame, float x, float y, float xScale, float yScale,
                                       float angle) {
    // The count is that of the last pose. With no polygons, or before any pose, the answer is
    // false and box is left unwritten.
    if (!bounds || bounds->count == 0) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    // Asked again because the new frame may show no bounding polygons even though the last one
    // did.
    if (bounds->count == 0) return false;
    // Adding 0.5 before truncating rounds positive edges to the nearest pixel: 12.4 becomes 12 and
    // 12.6 becomes 13.
    box->left = Convert_TruncToInt32(bounds->minX + 0.5f);
    box->top = Convert_TruncToInt32(bounds->minY + 0.5f);
    box->right = Convert_TruncToInt32(bounds->maxX + 0.5f);
    box->bottom = Convert_TruncToInt32(bounds->maxY + 0.5f);
    return true;
}

// Like the other collision tests, it poses without an instance, so testing never triggers the
// Animation Update event, and repeating a test with the same placement can reuse the last pose.
bool CSkeletonInstance::CollisionPoint(int frame, float x, float y, float xScale, float yScale, float angle, float px,
                                       float py) {
    if (!bounds) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    return SkeletonBounds_ContainsPoint(bounds, px, py) != nullptr;
}

// A hit is the segment crossing an edge of a bounding polygon.
bool CSkeletonInstance::CollisionLine(int frame, float x, float y, float xScale, float yScale, float angle, float x1,
                                      float y1, float x2, float y2) {
    if (!bounds) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    return SkeletonBounds_IntersectsSegment(bounds, x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollisionRectangle(int frame, float x, float y, float xScale, float yScale, float angle,
                                           float x1, float y1, float x2, float y2) {
    if (!bounds) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    // The diagonal first, then top, right, bottom and left. The sides find polygons crossing the
    // border, and the diagonal finds those inside that lie across it.
    const float segments[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : segments)
        if (SkeletonBounds_IntersectsSegment(bounds, s[0], s[1], s[2], s[3])) return true;
    return false;
}

// Poses both skeletons, then tests each edge of the other's polygons against this one's. The
// placement passed for each is left in its skeleton afterwards.
bool CSkeletonInstance::CollisionSkeleton(int frame, float x, float y, float xScale, float yScale, float angle,
                                          CSkeletonInstance* other, int otherFrame, float otherX, float otherY,
                                          float otherXScale, float otherYScale, float otherAngle) {
    if (!bounds || !other || !other->bounds) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    other->Pose(otherFrame, otherX, otherY, otherXScale, otherYScale, otherAngle, nullptr);
    const SkeletonBounds* b = other->bounds;
    for (int i = 0; i < b->count; ++i) {
        const BoundsPolygon* p = b->polygons[i];
        const int n = p->count / 2;
        for (int j = 0; j < n; ++j) {
            const int k = (j + 1) % n;
            if (SkeletonBounds_IntersectsSegment(bounds, p->vertices[2 * j], p->vertices[2 * j + 1],
                                                 p->vertices[2 * k], p->vertices[2 * k + 1]))
                return true;
        }
    }
    return false;
}

// Walks the pixels shared by both boxes, maps each back into the sprite's image and asks whether
// it is solid there and inside a bounding polygon. The cost grows with the area of the overlap.
bool CSkeletonInstance::CollisionSprite(int frame, float x, float y, float xScale, float yScale, float angle,
                                        const CSprite* sprite, const BoundingBox& spriteBox, int spriteFrame,
                                        float spriteX, float spriteY, float spriteXScale, float spriteYScale,
                                        float spriteAngle) {
    if (!bounds || !sprite || sprite->frameCount == 0) return false;
    // A zero (or NaN) scale maps every point outside the image: no pixel to meet.
    if (!(spriteXScale != 0.0f) || !(spriteYScale != 0.0f)) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    if (bounds->count == 0) return false;
    const ::CollisionMask* mask = nullptr;
    // Without masks the pointer stays null and the whole image rectangle counts as solid. The
    // frame wraps both ways: with 4 masks, frame -1 gives -1 and then 3.
    if (sprite->masks && sprite->maskCount > 0) {
        int k = spriteFrame % sprite->maskCount;
        if (k < 0) k += sprite->maskCount;
        mask = &sprite->masks[k];
    }
    // The negated angle undoes the sprite's rotation. At 90 degrees s is -1 and c is 0, so a pixel
    // 10 above the origin (dy = -10) maps to 10 columns right of it in the image.
    const float F = -spriteAngle * DegreesToRadians;
    const float s = std::sin(F), c = std::cos(F);
    // The overlap of the two boxes. When they do not meet, a start lies past its end and the loops
    // do not run.
    const int32_t i0 = Convert_TruncToInt32(std::fmax(bounds->minX, float(spriteBox.left)));
    const int32_t i1 = Convert_TruncToInt32(std::fmin(bounds->maxX, float(spriteBox.right)));
    const int32_t j0 = Convert_TruncToInt32(std::fmax(bounds->minY, float(spriteBox.top)));
    const int32_t j1 = Convert_TruncToInt32(std::fmin(bounds->maxY, float(spriteBox.bottom)));
    // The counters are 64-bit so that an end at the largest 32-bit value can still be passed.
    for (int64_t i = i0; i <= i1; ++i) {
        for (int64_t j = j0; j <= j1; ++j) {
            const float dx = static_cast<float>(i) - spriteX, dy = static_cast<float>(j) - spriteY;
            const int32_t col = Convert_TruncToInt32((s * dy + c * dx) / spriteXScale + float(sprite->xOrigin));
            const int32_t row = Convert_TruncToInt32((c * dy - s * dx) / spriteYScale + float(sprite->yOrigin));
            if (col < 0 || col >= sprite->width || row < 0 || row >= sprite->height) continue;
            if (mask) {
                // One byte a pixel, row by row: row 2, column 3 of a 16 wide image is byte 35. A
                // missing mask or a position past its end counts as empty.
                const int64_t at = int64_t(row) * sprite->width + col;
                if (!mask->data || at >= mask->byteCount || !mask->data[at]) continue;
            }
            // The polygon test comes last, so it is made only for solid pixels.
            if (SkeletonBounds_ContainsPoint(bounds, static_cast<float>(i), static_cast<float>(j))) return true;
        }
    }
    return false;
}

// Tests the pixels of the ellipse inscribed in e against the bounding polygons, within the overlap
// of e and the skeleton's box.
bool CSkeletonInstance::CollisionEllipse(int frame, float x, float y, float xScale, float yScale, float angle,
                                         const BoundingBox& e) {
    if (!bounds) return false;
    Bone_SetYDown(1);
    Pose(frame, x, y, xScale, yScale, angle, nullptr);
    if (bounds->count == 0) return false;
    // The sums are 64-bit since two 32-bit edges can exceed the range. A box from 10 to 20 has its
    // centre at 15 and a radius of 5.
    const int64_t cx = (int64_t(e.left) + e.right) / 2, cy = (int64_t(e.top) + e.bottom) / 2;
    const int64_t rx = (int64_t(e.right) - e.left) / 2, ry = (int64_t(e.bottom) - e.top) / 2;
    // A radius of 0 (an ellipse one or two pixels across) is its line.
    if (rx == 0 || ry == 0)
        return CollisionLine(frame, x, y, xScale, yScale, angle, float(e.left), float(e.top), float(e.right),
                             float(e.bottom));
    const float W = bounds->maxX - bounds->minX, H = bounds->maxY - bounds->minY;
    // The placement point measured from the top left of the bounds, used to express pixels
    // relative to that corner.
    const float ox = x - bounds->minX, oy = y - bounds->minY;
    const bool plain = xScale == 1.0f && yScale == 1.0f && std::fabs(angle) < 0.0001f;
    const float F = -angle * DegreesToRadians;
    const float s = std::sin(F), c = std::cos(F);
    const int32_t i0 = Convert_TruncToInt32(std::fmax(bounds->minX, float(e.left)));
    const int32_t i1 = Convert_TruncToInt32(std::fmin(bounds->maxX, float(e.right)));
    const int32_t j0 = Convert_TruncToInt32(std::fmax(bounds->minY, float(e.top)));
    const int32_t j1 = Convert_TruncToInt32(std::fmin(bounds->maxY, float(e.bottom)));
    for (int64_t i = i0; i <= i1; ++i) {
        for (int64_t j = j0; j <= j1; ++j) {
            const double u = double(i - cx) / double(rx), w = double(j - cy) / double(ry);
            // With that centre and radius on both axes, pixel 18,18 gives 0.36 + 0.36 = 0.72 and
            // is inside; 20,18 gives 1.36 and is skipped.
            if (u * u + w * w > 1.0) continue;
            float a, b;
            if (plain) {
                // Without scale or rotation the mapping is only a shift: x - ox is the left edge
                // of the bounds again.
                a = float(i - Convert_TruncToInt32(x - ox - 0.5f));
                b = float(j - Convert_TruncToInt32(y - oy - 0.5f));
            } else {
                const float di = float(i) - x, dj = float(j) - y;
                a = std::floor((s * dj + c * di) / xScale + ox);
                b = std::floor((c * dj - s * di) / yScale + oy);
            }
            // Negated so that NaN is rejected. A scale of 0 makes the divisions above give
            // infinity or NaN, and both fail here.
            if (!(a >= 0 && a < W && b >= 0 && b < H)) continue;
            if (SkeletonBounds_ContainsPoint(bounds, float(i), float(j))) return true;
        }
    }
    return false;
}

// ---- Controls ----------------------------------------------------------------

void CSkeletonInstance::SetAnimation(const char* name) {
    // A null name selects the first animation; an unknown one leaves the current animation
    // running.
    if (!data || !state) return;
    Animation* animation = nullptr;
    if (!name) animation = data->animationCount > 0 ? data->animations[0] : nullptr;
    else animation = SkeletonData_FindAnimation(data, name);
    if (!animation) return;
    currentAnimation = animation;
    // The next Pose advances from frame 0 to whatever frame it is given, not from the frame the
    // old animation had reached.
    lastFrame = 0;
    AnimationState_SetAnimation(state, 0, animation, 1);
}

void CSkeletonInstance::SetAnimationExt(const char* name, int track) {
    // Every track up to the one named is kept and walked each frame: a track
    // number far beyond any mixing need (a stray large number) is refused.
    if (!data || !state || track < 0 || track >= kMaxTracks) return;
    Animation* animation = nullptr;
    // Null stands for the first animation on track 0 only; on other tracks it changes nothing.
    if (!name && track == 0) animation = data->animationCount > 0 ? data->animations[0] : nullptr;
    else if (name) animation = SkeletonData_FindAnimation(data, name);
    if (!animation) return;
    // Track 0 alone sets the current animation, and so the cycle length that Pose counts frames
    // in. Higher tracks leave the frame count running.
    if (track == 0) {
        currentAnimation = animation;
        lastFrame = 0;
    }
    AnimationState_SetAnimation(state, track, animation, 1);
}

void CSkeletonInstance::SetAnimationMix(const char* from, const char* to, float duration) {
    // The mix times sit in this instance's own state data, so other instances of the same sprite
    // keep theirs.
    if (stateData && from && to) AnimationStateData_SetMixByName(stateData, from, to, duration);
}

// Null selects the default skin. The slots are reset even when no skin was found to set, which
// also drops attachments chosen through SetAttachment.
void CSkeletonInstance::SetSkin(const char* name) {
    if (!skeleton) return;
    if (!name && data && data->defaultSkin) name = data->defaultSkin->name;
    if (name) Skeleton_SetSkinByName(skeleton, name);
    Skeleton_SetSlotsToSetupPose(skeleton);
}

void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachmentName) {
    if (!skeleton || !slotName) return;
    const int slotIndex = Skeleton_FindSlotIndex(skeleton, slotName);
    if (slotIndex < 0) return;
    Slot* slot = skeleton->slots[slotIndex];
    // Null empties the slot, whereas a name that is not found leaves the slot's present attachment
    // in place.
    if (!attachmentName) {
        Slot_SetAttachment(slot, nullptr);
        return;
    }
    // Searches every skin in the data, not only the current one, then the attachments made at run
    // time. The first match wins, so a runtime attachment is not reached if a skin has that name
    // for this slot, and of two runtime ones with the same name the older is used.
    Attachment* found = nullptr;
    for (int i = 0; i < data->skinCount && !found; ++i)
        found = Skin_GetAttachment(data->skins[i], slotIndex, attachmentName);
    for (int i = 0; i < runtimeCount && !found; ++i)
        if (runtimeAttachments[i] && strcmp(runtimeAttachments[i]->name, attachmentName) == 0)
            found = runtimeAttachments[i];
    if (found) Slot_SetAttachment(slot, found);
}

// Turns a sprite frame into a region attachment by wrapping it in a small atlas of one page and
// one region. That way the ordinary loader can make it and DrawSkeleton can draw it like any
// other. It is only stored here; SetAttachment puts it in a slot.
void CSkeletonInstance::CreateAttachment(const char* name, const CSprite* sprite, int frame, float xOffset,
                                         float yOffset, float xScale, float yScale, float rotation) {
    // Only bitmap sprites of the game data's pages (or their own textures) have
    // frame images to cut a region from.
    if (!name || !sprite || sprite->kind != SPRITE_BITMAP || sprite->frameCount <= 0 || frame < 0) return;
    const int k = frame % sprite->frameCount;
    int slot = -1;
    float sx = 0, sy = 0, sw = 0, sh = 0;
    // An entry describes a rectangle within a texture page; a sprite with its own textures uses
    // the whole of one, from 0,0.
    if (sprite->entries) {
        const TexturePageEntry* e = sprite->entries[k];
        if (!e) return;
        slot = e->texture;
        sx = e->sourceX, sy = e->sourceY, sw = e->sourceWidth, sh = e->sourceHeight;
    } else if (sprite->textures && k < sprite->textureCount) {
        slot = sprite->textures[k];
        sw = float(GR_Texture_GetWidth(slot));
        sh = float(GR_Texture_GetHeight(slot));
    }
    const TextureEntry* texture = GR_Texture_Get(slot);
    if (!texture || texture->width <= 0 || texture->height <= 0) return;
    const float tw = texture->width, th = texture->height;

    // Zeroed memory, so fields not set below are null when the atlas is disposed of.
    Atlas* atlas = static_cast<Atlas*>(Extension_Calloc(1, sizeof(Atlas)));
    if (!atlas) return;
    AtlasPage* page = AtlasPage_Create(atlas, sprite->name ? sprite->name : "");
    AtlasRegion* region = AtlasRegion_Create();
    if (region) region->name = Extension_StrDup(name);
    // Attached before anything is checked, so that Atlas_Dispose releases the page and region on
    // the failure paths as well.
    atlas->pages = page;
    atlas->regions = region;
    AtlasAttachmentLoader* loader = nullptr;
    Attachment* attachment = nullptr;
    if (page && region && region->name) {
        page->rendererObject = slot;
        page->width = texture->width;
        page->height = texture->height;
        region->page = page;
        region->width = sprite->width;
        region->height = sprite->height;
        region->originalWidth = sprite->width;
        region->originalHeight = sprite->height;
        // Texture coordinates are fractions of the page: a source at x 128 and 64 wide on a 512
        // wide page runs from 0.25 to 0.375.
        region->u = sx / tw;
        region->v = sy / th;
        region->u2 = (sx + sw) / tw;
        region->v2 = (sy + sh) / th;
        region->index = -1;
        loader = AtlasAttachmentLoader_Create(atlas);
    }
    // The name is passed both as the attachment's name and as the region to look up, so it must
    // equal the region's name set above.
    if (loader) attachment = AttachmentLoader_NewAttachment(&loader->super, nullptr, ATTACHMENT_REGION, name, name);
    // The loader is needed only for this one creation, but the attachment keeps pointing at the
    // region, so the atlas has to live as long as the attachment does.
    AttachmentLoader_Dispose(loader ? &loader->super : nullptr);
    Attachment** attachments = nullptr;
    Atlas** atlases = nullptr;
    if (attachment) {
        // Resizing can move a block, so each result goes into its member at once. The count rises
        // only at the end, after both new entries are filled, and so Free never reads an unset
        // one.
        attachments = static_cast<Attachment**>(
            MemMgr_Resize(runtimeAttachments, sizeof(Attachment*) * size_t(runtimeCount + 1)));
        runtimeAttachments = attachments;
        atlases = static_cast<Atlas**>(MemMgr_Resize(runtimeAtlases, sizeof(Atlas*) * size_t(runtimeCount + 1)));
        runtimeAtlases = atlases;
    }
    if (!attachment || !attachments || !atlases) {
        Attachment_Dispose(attachment);
        Atlas_Dispose(atlas);
        return;
    }
    auto* r = reinterpret_cast<RegionAttachment*>(attachment);
    r->width = float(region->width);
    r->height = float(region->height);
    r->x = xOffset;
    r->y = yOffset;
    r->scaleX = xScale;
    r->scaleY = yScale;
    r->rotation = rotation;
    // Has to follow the assignments above: it works out the corner offsets from the size,
    // position, scale and rotation, and drawing uses those offsets.
    RegionAttachment_UpdateOffset(r);
    runtimeAttachments[runtimeCount] = attachment;
    runtimeAtlases[runtimeCount] = atlas;
    ++runtimeCount;
}

const char* CSkeletonInstance::GetAnimationName(int track) const {
    // Tracks that do not exist and tracks with nothing playing both give an empty string, never
    // null.
    if (!state || track < 0 || track >= state->tracksCount) return "";
    const TrackEntry* entry = AnimationState_GetCurrent(state, track);
    return entry && entry->animation ? entry->animation->name : "";
}

// The duration is in seconds, not frames. An unknown name warns on the console and gives 0, the
// same number a single-pose animation has.
float CSkeletonInstance::GetAnimationDuration(const char* name) const {
    const Animation* animation = data && name ? SkeletonData_FindAnimation(data, name) : nullptr;
    if (!animation) {
        g_TraceConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0.0f;
    }
    return animation->duration;
}

const char* CSkeletonInstance::GetSkinName() const {
    return skeleton && skeleton->skin && skeleton->skin->name ? skeleton->skin->name : "";
}

const char* CSkeletonInstance::GetAttachmentName(const char* slotName) const {
    // An unknown slot and an empty one both give an empty string.
    const Slot* slot = skeleton && slotName ? Skeleton_FindSlot(skeleton, slotName) : nullptr;
    return slot && slot->attachment ? slot->attachment->name : "";
}

// Reports the bone's setup values, before any animation; GetBoneState reports the posed ones.
// False means the bone or the map was not found, and nothing is added.
bool CSkeletonInstance::GetBoneData(const char* boneName, int map) const {
    const Bone* bone = skeleton && boneName ? Skeleton_FindBone(skeleton, boneName) : nullptr;
    CDS_Map* m = DSMap_Get(map);
    if (!bone || !m) return false;
    const BoneData* d = bone->data;
    m->AddEntry("x", d->x, nullptr);
    m->AddEntry("y", d->y, nullptr);
    m->AddEntry("angle", d->rotation, nullptr);
    m->AddEntry("xscale", d->scaleX, nullptr);
    m->AddEntry("yscale", d->scaleY, nullptr);
    // The parent is text, so it goes in the last argument and the number is a filler.
    m->AddEntry("parent", 0.0, ParentName(d));
    return true;
}

// Writes to the bone's setup values in the data, which belong to the sprite, so every instance of
// that sprite shares the change. Keys missing from the map keep their values.
bool CSkeletonInstance::SetBoneData(const char* boneName, int map) {
    const Bone* bone = skeleton && boneName ? Skeleton_FindBone(skeleton, boneName) : nullptr;
    const CDS_Map* m = DSMap_Get(map);
    if (!bone || !m) return false;
    BoneData* d = bone->data;
    ReadLocalValues(m, &d->x, &d->y, &d->rotation, &d->scaleX, &d->scaleY);
    return true;
}

// The first five values are local to the parent bone. The world ones date from the last rebuild in
// Pose, so they do not yet show a local change made by SetBoneState.
bool CSkeletonInstance::GetBoneState(const char* boneName, int map) const {
    const Bone* bone = skeleton && boneName ? Skeleton_FindBone(skeleton, boneName) : nullptr;
    CDS_Map* m = DSMap_Get(map);
    if (!bone || !m) return false;
    m->AddEntry("x", bone->x, nullptr);
    m->AddEntry("y", bone->y, nullptr);
    m->AddEntry("angle", bone->rotation, nullptr);
    m->AddEntry("xscale", bone->scaleX, nullptr);
    m->AddEntry("yscale", bone->scaleY, nullptr);
    m->AddEntry("worldX", bone->worldX, nullptr);
    m->AddEntry("worldY", bone->worldY, nullptr);
    m->AddEntry("worldAngle", bone->worldRotation, nullptr);
    m->AddEntry("worldScaleX", bone->worldScaleX, nullptr);
    m->AddEntry("worldScaleY", bone->worldScaleY, nullptr);
    m->AddEntry("parent", 0.0, ParentName(bone->data));
    return true;
}

// Changes local values only; they reach the screen at the next world transform update. Set from
// the Animation Update event they come after the animation and take effect in the same frame. Set
// elsewhere, they can be overwritten by the animation when the next Pose applies it.
bool CSkeletonInstance::SetBoneState(const char* boneName, int map) {
    Bone* bone = skeleton && boneName ? Skeleton_FindBone(skeleton, boneName) : nullptr;
    const CDS_Map* m = DSMap_Get(map);
    if (!bone || !m) return false;
    ReadLocalValues(m, &bone->x, &bone->y, &bone->rotation, &bone->scaleX, &bone->scaleY);
    return true;
}
