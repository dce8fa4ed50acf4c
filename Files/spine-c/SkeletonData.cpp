// Skeleton data, its bone, slot and event records, and skins.
#include <cstring>

#include "Files/spine-c/extension.h"
#include "Files/spine-c/spine.h"

// Copies the name but only borrows parent, which has to outlive this bone. A null name is replaced
// before the copy, so a created bone has a non-null name.
BoneData* BoneData_Create(const char* name, BoneData* parent) {
    BoneData* self = static_cast<BoneData*>(Extension_Calloc(1, sizeof(BoneData)));
    if (!self) return nullptr;
    self->name = Extension_StrDup(name ? name : "");
    if (!self->name) {
        Extension_Free(self);
        return nullptr;
    }
    self->parent = parent;
    // The zeroed allocation would leave scale and inheritance at 0, so the neutral values are set
    // explicitly.
    self->scaleX = self->scaleY = 1;
    self->inheritScale = self->inheritRotation = 1;
    return self;
}

// Leaves parent alone: SkeletonData_Dispose frees each bone from the flat bones array, and
// following parents would free them twice.
void BoneData_Dispose(BoneData* self) {
    if (!self) return;
    Extension_Free(self->name);
    Extension_Free(self);
}

// Copies the name and borrows boneData; attachmentName stays null until SlotData_SetAttachmentName
// is called.
SlotData* SlotData_Create(const char* name, BoneData* boneData) {
    SlotData* self = static_cast<SlotData*>(Extension_Calloc(1, sizeof(SlotData)));
    if (!self) return nullptr;
    self->name = Extension_StrDup(name ? name : "");
    if (!self->name) {
        Extension_Free(self);
        return nullptr;
    }
    self->boneData = boneData;
    // All four channels start at full, which is what a slot keeps when its JSON has no color.
    self->r = self->g = self->b = self->a = 1;
    return self;
}

void SlotData_Dispose(SlotData* self) {
    if (!self) return;
    Extension_Free(self->name);
    Extension_Free(self->attachmentName);
    Extension_Free(self);
}

// Replaces the stored name with a copy, or clears it when name is null. The copy is made before
// the old string is freed, so a failure keeps the old name and passing the slot's own current name
// works.
bool SlotData_SetAttachmentName(SlotData* self, const char* name) {
    char* copy = nullptr;
    if (name && !(copy = Extension_StrDup(name))) return false;
    Extension_Free(self->attachmentName);
    self->attachmentName = copy;
    return true;
}

EventData* EventData_Create(const char* name) {
    EventData* self = static_cast<EventData*>(Extension_Calloc(1, sizeof(EventData)));
    if (!self) return nullptr;
    self->name = Extension_StrDup(name ? name : "");
    if (!self->name) {
        Extension_Free(self);
        return nullptr;
    }
    return self;
}

void EventData_Dispose(EventData* self) {
    if (!self) return;
    Extension_Free(self->name);
    Extension_Free(self->stringValue);
    Extension_Free(self);
}

// Zeroed memory makes an empty skeleton: all counts 0 and all arrays null, ready to be filled or
// disposed.
SkeletonData* SkeletonData_Create() { return static_cast<SkeletonData*>(Extension_Calloc(1, sizeof(SkeletonData))); }

// Frees the whole tree, including the attachments held by the skins. The loops rely on the counts
// covering just the filled entries, so a half-read skeleton can be disposed too. defaultSkin is
// not freed separately because it points at one of the skins.
void SkeletonData_Dispose(SkeletonData* self) {
    if (!self) return;
    for (int i = 0; i < self->boneCount; ++i) BoneData_Dispose(self->bones[i]);
    Extension_Free(self->bones);
    for (int i = 0; i < self->slotCount; ++i) SlotData_Dispose(self->slots[i]);
    Extension_Free(self->slots);
    for (int i = 0; i < self->skinCount; ++i) Skin_Dispose(self->skins[i]);
    Extension_Free(self->skins);
    for (int i = 0; i < self->eventCount; ++i) EventData_Dispose(self->events[i]);
    Extension_Free(self->events);
    for (int i = 0; i < self->animationCount; ++i) Animation_Dispose(self->animations[i]);
    Extension_Free(self->animations);
    Extension_Free(self);
}

namespace {
// Linear search over a record array whose type has a name field. Returns the first match when
// names repeat, and -1 for a null name or no match; null and unnamed entries are skipped.
template <typename T>
int IndexByName(T* const* items, int count, const char* name) {
    if (!name) return -1;
    for (int i = 0; i < count; ++i)
        if (items[i] && items[i]->name && !strcmp(items[i]->name, name)) return i;
    return -1;
}
}  // namespace

// The returned bone remains owned by the data. While a skeleton is being read, the search covers
// only the bones counted so far.
BoneData* SkeletonData_FindBone(const SkeletonData* self, const char* name) {
    const int i = IndexByName(self->bones, self->boneCount, name);
    return i < 0 ? nullptr : self->bones[i];
}
int SkeletonData_FindBoneIndex(const SkeletonData* self, const char* name) {
    return IndexByName(self->bones, self->boneCount, name);
}
SlotData* SkeletonData_FindSlot(const SkeletonData* self, const char* name) {
    const int i = IndexByName(self->slots, self->slotCount, name);
    return i < 0 ? nullptr : self->slots[i];
}
int SkeletonData_FindSlotIndex(const SkeletonData* self, const char* name) {
    return IndexByName(self->slots, self->slotCount, name);
}
// Null when no skin has that name; the skin stays owned by the data.
Skin* SkeletonData_FindSkin(const SkeletonData* self, const char* name) {
    const int i = IndexByName(self->skins, self->skinCount, name);
    return i < 0 ? nullptr : self->skins[i];
}
EventData* SkeletonData_FindEvent(const SkeletonData* self, const char* name) {
    const int i = IndexByName(self->events, self->eventCount, name);
    return i < 0 ? nullptr : self->events[i];
}
Animation* SkeletonData_FindAnimation(const SkeletonData* self, const char* name) {
    const int i = IndexByName(self->animations, self->animationCount, name);
    return i < 0 ? nullptr : self->animations[i];
}

// ---- Skins -------------------------------------------------------------------------

Skin* Skin_Create(const char* name) {
    Skin* self = static_cast<Skin*>(Extension_Calloc(1, sizeof(Skin)));
    if (!self) return nullptr;
    self->name = Extension_StrDup(name ? name : "");
    if (!self->name) {
        Extension_Free(self);
        return nullptr;
    }
    return self;
}

// Frees the entries together with their attachments, so an attachment may belong to just one skin
// entry.
void Skin_Dispose(Skin* self) {
    if (!self) return;
    for (SkinEntry* entry = self->entries; entry;) {
        // The link is read before the entry holding it is freed.
        SkinEntry* next = entry->next;
        Attachment_Dispose(entry->attachment);
        Extension_Free(entry->name);
        Extension_Free(entry);
        entry = next;
    }
    Extension_Free(self->name);
    Extension_Free(self);
}

// On success the skin owns the attachment and will dispose it; on false nothing was linked and the
// caller still owns it.
bool Skin_AddAttachment(Skin* self, int slotIndex, const char* name, Attachment* attachment) {
    SkinEntry* entry = static_cast<SkinEntry*>(Extension_Calloc(1, sizeof(SkinEntry)));
    if (!entry) return false;
    entry->name = Extension_StrDup(name ? name : "");
    if (!entry->name) {
        Extension_Free(entry);
        return false;
    }
    entry->slotIndex = slotIndex;
    entry->attachment = attachment;
    // New entries go to the front, so with a repeated slot and name the latest one is found first.
    // The earlier one is hidden but still freed with the skin.
    entry->next = self->entries;
    self->entries = entry;
    return true;
}

// The key is the pair of slot index and entry name; the entry name may differ from the
// attachment's own name.
Attachment* Skin_GetAttachment(const Skin* self, int slotIndex, const char* name) {
    if (!self || !name) return nullptr;
    for (const SkinEntry* entry = self->entries; entry; entry = entry->next)
        if (entry->slotIndex == slotIndex && !strcmp(entry->name, name)) return entry->attachment;
    return nullptr;
}

// Carries a skin change over to a skeleton. Where a slot still shows an attachment of oldSkin, it
// gets the one this skin holds under the same slot and name. oldSkin must not be null, while a
// null self finds nothing and so changes nothing.
void Skin_AttachAll(const Skin* self, Skeleton* skeleton, const Skin* oldSkin) {
    for (const SkinEntry* entry = oldSkin->entries; entry; entry = entry->next) {
        if (entry->slotIndex < 0 || entry->slotIndex >= skeleton->slotCount) continue;
        Slot* slot = skeleton->slots[entry->slotIndex];
        // Slots that show something else, or nothing, are left as they are.
        if (slot->attachment != entry->attachment) continue;
        Attachment* attachment = Skin_GetAttachment(self, entry->slotIndex, entry->name);
        // With no counterpart in the new skin, the slot goes on showing the old attachment.
        if (attachment) Slot_SetAttachment(slot, attachment);
    }
}
