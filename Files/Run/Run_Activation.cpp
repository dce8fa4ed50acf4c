/*
 * Switches room instances off and on by flipping a flag and noting the change in
 * PendingActivations, without moving anything between the room's lists. Commands on the whole
 * room, an object or a region gather candidates through one walker, which either fills a shared
 * scratch list or runs a callback on the spot. Region commands hand their bounds to the callback
 * through the global ActivationRegion, so it has to be set before the walk.
 */
#include "Files/Run/Run_Activation.h"

#include <cmath>
#include <initializer_list>

#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

ActivationRegionData ActivationRegion = {0, 0, 0, 0, 0};

namespace {

InstanceRefList g_scratch = {nullptr, 0, 0, 0};

bool Live(const CObjectInstance* i) { return i && !i->deleted; }

// Refills the one scratch list, so a caller must finish with the result before anything collects
// again; with a callback it comes back empty. The callback runs in mid-walk and the next link is
// read after it, so it may flip flags but must not unlink or free the instance.
InstanceRefList* Collect(InstanceCallback callback, bool wantDeactivated) {
    if (!g_scratch.items) {
        // Made once with room for 32 and kept for the run.
        g_scratch.items = static_cast<CObjectInstance**>(MemMgr_Alloc(sizeof(CObjectInstance*) * 32));
        g_scratch.capacity = 32;
    }
    // Cleared before the room test, so without a current room the answer is an empty list and not
    // the previous result.
    g_scratch.Clear();
    if (!CurrentRoom) return &g_scratch;
    // Only this stage's changes put an instance of the wanted state in the
    // other list; without such a change that list has nothing to give.
    const bool walkActive = !wantDeactivated || PendingActivations_Any(true);
    const bool walkDeactivated = wantDeactivated || PendingActivations_Any(false);
    for (InstanceList* list : {walkActive ? &CurrentRoom->active : nullptr,
                               walkDeactivated ? &CurrentRoom->deactivated : nullptr})
        for (CObjectInstance* i = list ? list->head : nullptr; i; i = i->next) {
            // List membership lags behind the flag, so the flag decides: an instance deactivated
            // earlier in this stage still stands in the active list, yet is passed over when
            // active ones are wanted.
            if (!Live(i) || (i->deactivated != 0) != wantDeactivated) continue;
            if (callback)
                callback(i);
            else
                g_scratch.Add(i);
        }
    return &g_scratch;
}

// The own index is compared first, so an instance with a null object can still match directly;
// only the ancestor test is ruled out.
bool OfObject(const CObjectInstance* i, int object) {
    return i->object_index == object || (i->object && i->object->IsAncestor(object));
}

// Whether the instance lies outside ActivationRegion: its box when it has a
// sprite or mask, else its position. Touching edges count as inside.
bool OutsideRegion(CObjectInstance* i) {
    const ActivationRegionData& r = ActivationRegion;
    if (Sprite_Exists(i->sprite_index) || Sprite_Exists(i->mask_index)) {
        if (i->bboxDirty) i->Compute_BoundingBox();
        return r.left > static_cast<float>(i->bbox.right) || static_cast<float>(i->bbox.left) > r.right ||
               r.top > static_cast<float>(i->bbox.bottom) || static_cast<float>(i->bbox.top) > r.bottom;
    }
    // With left 0 and right 100, x = 100 is inside and 100.5 is outside. A NaN coordinate fails
    // both comparisons on its axis and so never puts the instance outside.
    return r.left > i->x || i->x > r.right || r.top > i->y || i->y > r.bottom;
}

// A region with a NaN bound holds nothing and leaves nothing outside: it acts
// on no instance.
bool RegionPasses(CObjectInstance* i) {
    const ActivationRegionData& r = ActivationRegion;
    if (std::isnan(r.left) || std::isnan(r.top) || std::isnan(r.right) || std::isnan(r.bottom)) return false;
    // With inside = 1 an instance within the region gives false != true and passes. With inside =
    // 0 it gives false != false and is left alone, while one beyond the edges passes.
    return OutsideRegion(i) != (r.inside != 0);
}

}  // namespace

InstanceRefList* CollectActiveInstances(InstanceCallback callback) { return Collect(callback, false); }

InstanceRefList* CollectDeactivatedInstances(InstanceCallback callback) { return Collect(callback, true); }

void Instance_Deactivate(CObjectInstance* instance) {
    PendingActivations.AddUnique(instance);
    instance->deactivated = 1;
}

void Instance_Activate(CObjectInstance* instance) {
    PendingActivations.AddUnique(instance);
    instance->deactivated = 0;
}

// The list is complete before the first flag changes. The caller is switched back on last, so with
// notMe it ends active even if it was deactivated before the call.
void Run_DeactivateAll(CObjectInstance* caller, bool notMe) {
    InstanceRefList* list = CollectActiveInstances(nullptr);
    for (int32_t k = 0; k < list->count; ++k) {
        CObjectInstance* i = list->items[k];
        if (Live(i) && !i->deactivated) Instance_Deactivate(i);
    }
    if (caller && notMe && Live(caller)) Instance_Activate(caller);
}

void Run_DeactivateObject(CObjectInstance* self, CObjectInstance* other, int target) {
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        CObjectInstance* i = target == TARGET_SELF ? self : other;
        if (i) Instance_Deactivate(i);
        return;
    }
    if (target == TARGET_ALL) {
        Run_DeactivateAll(nullptr, false);
        return;
    }
    if (target >= TARGET_FIRST_INSTANCE) {
        CObjectInstance* i = Instance_GetById(target);
        if (Live(i) && !i->deactivated) Instance_Deactivate(i);
        return;
    }
    // Negative targets not handled above, such as TARGET_NOONE, act on nothing.
    if (target < 0 || !Object_Exists(target)) return;
    InstanceRefList* list = CollectActiveInstances(nullptr);
    for (int32_t k = 0; k < list->count; ++k) {
        CObjectInstance* i = list->items[k];
        if (Live(i) && !i->deactivated && OfObject(i, target)) Instance_Deactivate(i);
    }
}

void Run_ActivateAll() {
    InstanceRefList* list = CollectDeactivatedInstances(nullptr);
    for (int32_t k = 0; k < list->count; ++k) {
        CObjectInstance* i = list->items[k];
        if (Live(i) && i->deactivated) Instance_Activate(i);
    }
}

void Run_ActivateObject(CObjectInstance* self, CObjectInstance* other, int target) {
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        CObjectInstance* i = target == TARGET_SELF ? self : other;
        if (Live(i)) Instance_Activate(i);
        return;
    }
    if (target == TARGET_ALL) {
        Run_ActivateAll();
        return;
    }
    if (target >= TARGET_FIRST_INSTANCE) {
        CObjectInstance* i = Instance_GetById(target);
        if (Live(i) && i->deactivated) Instance_Activate(i);
        return;
    }
    InstanceRefList* list = CollectDeactivatedInstances(nullptr);
    for (int32_t k = 0; k < list->count; ++k) {
        CObjectInstance* i = list->items[k];
        if (Live(i) && i->deactivated && OfObject(i, target)) Instance_Activate(i);
    }
}

// A negative width is not swapped: left 100 and width -50 give right 50. No x satisfies both edges
// then, so an instance tested by position is always outside.
void ActivationRegion_Set(float left, float top, float width, float height, bool inside) {
    ActivationRegion.left = left;
    ActivationRegion.top = top;
    ActivationRegion.right = static_cast<float>(static_cast<double>(left) + static_cast<double>(width));
    ActivationRegion.bottom = static_cast<float>(static_cast<double>(top) + static_cast<double>(height));
    ActivationRegion.inside = inside ? 1 : 0;
}

void Region_DeactivateTest(CObjectInstance* instance) {
    if (!Live(instance) || instance->deactivated) return;
    if (RegionPasses(instance)) Instance_Deactivate(instance);
}

void Region_ActivateTest(CObjectInstance* instance) {
    if (!Live(instance) || !instance->deactivated) return;
    if (RegionPasses(instance)) Instance_Activate(instance);
}

void Run_DeactivateRegion(CObjectInstance* caller, float left, float top, float width, float height, bool inside,
                          bool notMe) {
    ActivationRegion_Set(left, top, width, height, inside);
    CollectActiveInstances(Region_DeactivateTest);
    // The walk treats the caller like any other instance, so notMe is honoured afterwards by
    // undoing the change.
    if (caller && notMe && Live(caller) && caller->deactivated) Instance_Activate(caller);
}

void Run_ActivateRegion(float left, float top, float width, float height, bool inside) {
    ActivationRegion_Set(left, top, width, height, inside);
    CollectDeactivatedInstances(Region_ActivateTest);
}

void Activation_Free() { g_scratch.Free(); }
