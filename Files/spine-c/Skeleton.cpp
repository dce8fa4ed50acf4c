// Bones, slots and the skeleton pose.
#include <cmath>
#include <cstring>

#include "Files/spine-c/extension.h"
#include "Files/spine-c/spine.h"

namespace {
// Shared by all skeletons. A change takes effect at the next Bone_UpdateWorldTransform, not in
// matrices already computed.
int yDown = 0;
constexpr double DegRad = 3.141592653589793 / 180.0;
}  // namespace

void Bone_SetYDown(int value) { yDown = value; }
int Bone_GetYDown() { return yDown; }

// Copies the setup pose so that it can be changed for this skeleton without touching the shared
// data. The world fields stay zero until Bone_UpdateWorldTransform has run.
Bone* Bone_Create(BoneData* data, Bone* parent) {
    Bone* self = static_cast<Bone*>(Extension_Calloc(1, sizeof(Bone)));
    if (!self) return nullptr;
    self->data = data;
    self->parent = parent;
    self->x = data->x;
    self->y = data->y;
    self->rotation = data->rotation;
    self->scaleX = data->scaleX;
    self->scaleY = data->scaleY;
    return self;
}

void Bone_Dispose(Bone* self) { Extension_Free(self); }

// Derives position, scale, rotation and matrix from the local pose. The parent must have been
// updated first with the same flips, as its matrix and world values are read here.
void Bone_UpdateWorldTransform(Bone* self, int flipX, int flipY) {
    // A vertical flip and a y-down world cancel out: y is negated when exactly one of them is set.
    const bool negateY = (flipY != 0) != (yDown != 0);
    if (Bone* parent = self->parent) {
        // Needs no flip of its own, because the parent's matrix already carries the signs. Only
        // the root position, below, is negated directly.
        self->worldX = self->x * parent->m00 + self->y * parent->m01 + parent->worldX;
        self->worldY = self->x * parent->m10 + self->y * parent->m11 + parent->worldY;
        if (self->data->inheritScale) {
            self->worldScaleX = parent->worldScaleX * self->scaleX;
            self->worldScaleY = parent->worldScaleY * self->scaleY;
        } else {
            self->worldScaleX = self->scaleX;
            self->worldScaleY = self->scaleY;
        }
        // worldRotation and the world scales are kept unflipped, so children can add and multiply
        // them plainly; the flips enter only through the matrix signs.
        self->worldRotation = self->data->inheritRotation ? parent->worldRotation + self->rotation : self->rotation;
    } else {
        self->worldX = flipX ? -self->x : self->x;
        self->worldY = negateY ? -self->y : self->y;
        self->worldScaleX = self->scaleX;
        self->worldScaleY = self->scaleY;
        self->worldRotation = self->rotation;
    }
    const float r = static_cast<float>(self->worldRotation * DegRad);
    const float c = std::cos(r), s = std::sin(r);
    // The first column is the bone's x axis in world space, the second its y axis. At 90 degrees
    // with a world x scale of 2, m00 is about 0 and m10 is 2, so the x axis points along world y.
    self->m00 = c * self->worldScaleX;
    self->m10 = s * self->worldScaleX;
    self->m01 = -s * self->worldScaleY;
    self->m11 = c * self->worldScaleY;
    // Negates the row that yields world x, which mirrors everything attached to the bone; negateY
    // does the same for world y.
    if (flipX) {
        self->m00 = -self->m00;
        self->m01 = -self->m01;
    }
    if (negateY) {
        self->m10 = -self->m10;
        self->m11 = -self->m11;
    }
}

Slot* Slot_Create(SlotData* data, Skeleton* skeleton, Bone* bone) {
    Slot* self = static_cast<Slot*>(Extension_Calloc(1, sizeof(Slot)));
    if (!self) return nullptr;
    self->data = data;
    self->skeleton = skeleton;
    self->bone = bone;
    // Looks the attachment up through the skeleton, so data and skeleton must be set before this,
    // and the skeleton must already have its own data.
    Slot_SetToSetupPose(self);
    return self;
}

void Slot_Dispose(Slot* self) {
    if (!self) return;
    // The deformed vertices belong to the slot. The attachment doesn't and is left alone, since
    // other slots and skeletons may use it too.
    Extension_Free(self->attachmentVertices);
    Extension_Free(self);
}

void Slot_SetAttachment(Slot* self, Attachment* attachment) {
    self->attachment = attachment;
    // Records when the attachment was set, on the skeleton's clock, even if it is the same one as
    // before.
    self->attachmentTime = self->skeleton->time;
}

void Slot_SetToSetupPose(Slot* self) {
    self->r = self->data->r;
    self->g = self->data->g;
    self->b = self->data->b;
    self->a = self->data->a;
    Attachment* attachment = nullptr;
    if (self->data->attachmentName) {
        // The slot's index: slots are created in data order.
        const Skeleton* skeleton = self->skeleton;
        // Compares addresses, not names, so the slot's data must be the very object in the
        // skeleton data's list. If it isn't, the index stays -1 and the look-up returns null,
        // which leaves the slot empty.
        int index = -1;
        for (int i = 0; i < skeleton->data->slotCount; ++i)
            if (skeleton->data->slots[i] == self->data) {
                index = i;
                break;
            }
        attachment = Skeleton_GetAttachmentForSlotIndex(skeleton, index, self->data->attachmentName);
    }
    Slot_SetAttachment(self, attachment);
}

// The data is borrowed and must outlive the skeleton. boneCount and slotCount grow only once an
// element is stored, so Skeleton_Dispose can clean up after a failure at any step.
Skeleton* Skeleton_Create(SkeletonData* data) {
    Skeleton* self = static_cast<Skeleton*>(Extension_Calloc(1, sizeof(Skeleton)));
    if (!self) return nullptr;
    self->data = data;
    self->r = self->g = self->b = self->a = 1;
    self->bones = static_cast<Bone**>(Extension_Calloc(static_cast<size_t>(data->boneCount), sizeof(Bone*)));
    self->slots = static_cast<Slot**>(Extension_Calloc(static_cast<size_t>(data->slotCount), sizeof(Slot*)));
    self->drawOrder = static_cast<Slot**>(Extension_Calloc(static_cast<size_t>(data->slotCount), sizeof(Slot*)));
    if (!self->bones || !self->slots || !self->drawOrder) {
        Skeleton_Dispose(self);
        return nullptr;
    }
    for (int i = 0; i < data->boneCount; ++i) {
        BoneData* boneData = data->bones[i];
        Bone* parent = nullptr;
        // Only bones before this one are searched, so the data must list parents ahead of their
        // children. A parent listed later isn't found, and the bone is then treated as a root.
        if (boneData->parent)
            for (int ii = 0; ii < i; ++ii)
                if (data->bones[ii] == boneData->parent) {
                    parent = self->bones[ii];
                    break;
                }
        Bone* bone = Bone_Create(boneData, parent);
        if (!bone) {
            Skeleton_Dispose(self);
            return nullptr;
        }
        self->bones[self->boneCount++] = bone;
    }
    self->root = self->boneCount ? self->bones[0] : nullptr;
    for (int i = 0; i < data->slotCount; ++i) {
        SlotData* slotData = data->slots[i];
        Bone* bone = nullptr;
        // Bones were created in data order, so an index found in the data's list also fits
        // self->bones.
        for (int ii = 0; ii < self->boneCount; ++ii)
            if (data->bones[ii] == slotData->boneData) {
                bone = self->bones[ii];
                break;
            }
        Slot* slot = Slot_Create(slotData, self, bone);
        if (!slot) {
            Skeleton_Dispose(self);
            return nullptr;
        }
        self->slots[i] = slot;
        // The draw order starts out as the slot order. It holds the same pointers as slots, which
        // is why Skeleton_Dispose frees the array but not its elements a second time.
        self->drawOrder[i] = slot;
        self->slotCount = i + 1;
    }
    return self;
}

void Skeleton_Dispose(Skeleton* self) {
    if (!self) return;
    for (int i = 0; i < self->boneCount; ++i) Bone_Dispose(self->bones[i]);
    for (int i = 0; i < self->slotCount; ++i) Slot_Dispose(self->slots[i]);
    Extension_Free(self->bones);
    Extension_Free(self->slots);
    Extension_Free(self->drawOrder);
    Extension_Free(self);
}

void Skeleton_UpdateWorldTransform(const Skeleton* self) {
    // Going through the array in order is enough, because each parent found by Skeleton_Create has
    // a lower index than its children.
    for (int i = 0; i < self->boneCount; ++i) Bone_UpdateWorldTransform(self->bones[i], self->flipX, self->flipY);
}

void Skeleton_SetSlotsToSetupPose(Skeleton* self) {
    // Also undoes any reordering, so slots are drawn in data order again. Bones keep their current
    // pose.
    memcpy(self->drawOrder, self->slots, sizeof(Slot*) * static_cast<size_t>(self->slotCount));
    for (int i = 0; i < self->slotCount; ++i) Slot_SetToSetupPose(self->slots[i]);
}

// Names must match exactly, including case, and the first match wins. The caller gets null both
// for a null name and for an unknown one.
Bone* Skeleton_FindBone(const Skeleton* self, const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < self->boneCount; ++i)
        if (!strcmp(self->bones[i]->data->name, name)) return self->bones[i];
    return nullptr;
}

int Skeleton_FindSlotIndex(const Skeleton* self, const char* name) {
    if (!name) return -1;
    for (int i = 0; i < self->slotCount; ++i)
        if (!strcmp(self->slots[i]->data->name, name)) return i;
    return -1;
}

Slot* Skeleton_FindSlot(const Skeleton* self, const char* name) {
    const int i = Skeleton_FindSlotIndex(self, name);
    return i < 0 ? nullptr : self->slots[i];
}

// A null name removes the skin and counts as success. An unknown name returns false and leaves the
// current skin in place.
bool Skeleton_SetSkinByName(Skeleton* self, const char* name) {
    if (!name) {
        Skeleton_SetSkin(self, nullptr);
        return true;
    }
    Skin* skin = SkeletonData_FindSkin(self->data, name);
    if (!skin) return false;
    Skeleton_SetSkin(self, skin);
    return true;
}

void Skeleton_SetSkin(Skeleton* self, Skin* skin) {
    // Passing null only clears the pointer below; the slots keep the attachments they show until
    // something sets them again.
    if (skin) {
        if (self->skin) {
            Skin_AttachAll(skin, self, self->skin);
        } else {
            // With no earlier skin, slots are filled by their setup attachment names. Where the
            // new skin has no such attachment, the slot keeps what it has.
            for (int i = 0; i < self->slotCount; ++i) {
                Slot* slot = self->slots[i];
                if (!slot->data->attachmentName) continue;
                Attachment* attachment = Skin_GetAttachment(skin, i, slot->data->attachmentName);
                if (attachment) Slot_SetAttachment(slot, attachment);
            }
        }
    }
    // Assigned last, because the code above still needs the old skin to tell the two cases apart
    // and to pass it to Skin_AttachAll.
    self->skin = skin;
}

Attachment* Skeleton_GetAttachmentForSlotIndex(const Skeleton* self, int slotIndex, const char* name) {
    if (slotIndex == -1) return nullptr;
    // The current skin takes precedence, and the default skin fills in what it lacks. A skin can
    // therefore hold just the attachments that differ from the default.
    if (self->skin) {
        Attachment* attachment = Skin_GetAttachment(self->skin, slotIndex, name);
        if (attachment) return attachment;
    }
    if (self->data->defaultSkin) return Skin_GetAttachment(self->data->defaultSkin, slotIndex, name);
    return nullptr;
}
