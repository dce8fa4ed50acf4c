// Deactivating and re-activating instances. A change only flips the instance's
// deactivated flag (every stage and query sees it at once) and notes the
// instance in PendingActivations; the room moves it between its active and
// deactivated lists after the stage.
#pragma once

#include <cstdint>

class CObjectInstance;
struct InstanceRefList;

// The region of the last region call.
struct ActivationRegionData {
    float left, top, right, bottom;
    uint8_t inside;
};
extern ActivationRegionData ActivationRegion;

using InstanceCallback = void (*)(CObjectInstance* instance);
// Walk the room's active list, then its deactivated list, and hand every live
// instance that is active (respectively deactivated) to callback; without one
// they fill the scratch list, which is returned.
InstanceRefList* CollectActiveInstances(InstanceCallback callback);
InstanceRefList* CollectDeactivatedInstances(InstanceCallback callback);

void Instance_Deactivate(CObjectInstance* instance);
void Instance_Activate(CObjectInstance* instance);

void Run_DeactivateAll(CObjectInstance* caller, bool notMe);
void Run_DeactivateObject(CObjectInstance* self, CObjectInstance* other, int target);
void Run_DeactivateRegion(CObjectInstance* caller, float left, float top, float width, float height, bool inside,
                          bool notMe);
void Run_ActivateAll();
void Run_ActivateObject(CObjectInstance* self, CObjectInstance* other, int target);
void Run_ActivateRegion(float left, float top, float width, float height, bool inside);

// Sets ActivationRegion; right and bottom are summed in double and narrowed.
void ActivationRegion_Set(float left, float top, float width, float height, bool inside);
void Region_DeactivateTest(CObjectInstance* instance);
void Region_ActivateTest(CObjectInstance* instance);

// Releases the scratch list (shutdown).
void Activation_Free();
