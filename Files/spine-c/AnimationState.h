// Playing animations on numbered tracks over time, with mixes between them.
#pragma once

#include "Files/spine-c/spine.h"

struct MixEntry {
    Animation* animation;
    float duration;
    MixEntry* next;
};

struct FromEntry {
    Animation* animation;
    MixEntry* toEntries;
    FromEntry* next;
};

struct AnimationStateData {
    SkeletonData* skeletonData;
    float defaultMix;
    FromEntry* fromEntries;
};

AnimationStateData* AnimationStateData_Create(SkeletonData* skeletonData);
void AnimationStateData_Dispose(AnimationStateData* self);
// False when out of memory.
bool AnimationStateData_SetMix(AnimationStateData* self, Animation* from, Animation* to, float duration);
bool AnimationStateData_SetMixByName(AnimationStateData* self, const char* fromName, const char* toName, float duration);
float AnimationStateData_GetMix(const AnimationStateData* self, const Animation* from, const Animation* to);

enum TrackNotice { ANIMATION_START = 0, ANIMATION_END = 1, ANIMATION_COMPLETE = 2, ANIMATION_EVENT = 3 };

struct AnimationState;
typedef void (*AnimationStateListener)(AnimationState* state, int trackIndex, int type, Event* event, int loopCount);

struct TrackEntry {
    AnimationState* state;
    TrackEntry* next;
    TrackEntry* previous;
    Animation* animation;
    int loop;
    float delay, time, lastTime, endTime, timeScale;
    AnimationStateListener listener;
    float mixTime, mixDuration, mix;
    void* rendererObject;
};

struct AnimationState {
    AnimationStateData* data;
    float timeScale;
    AnimationStateListener listener;
    int tracksCount;
    TrackEntry** tracks;
    void* rendererObject;
    EventList events;
};

AnimationState* AnimationState_Create(AnimationStateData* data);
void AnimationState_Dispose(AnimationState* self);
void AnimationState_Update(AnimationState* self, float delta);
void AnimationState_Apply(AnimationState* self, Skeleton* skeleton);
void AnimationState_ClearTracks(AnimationState* self);
void AnimationState_ClearTrack(AnimationState* self, int trackIndex);
// The new entry, or null when out of memory (the track is then unchanged).
TrackEntry* AnimationState_SetAnimation(AnimationState* self, int trackIndex, Animation* animation, int loop);
TrackEntry* AnimationState_SetAnimationByName(AnimationState* self, int trackIndex, const char* name, int loop);
// Queues the animation after the track's last entry; delay <= 0 starts it at
// the end of the previous entry (less any mix) plus delay.
TrackEntry* AnimationState_AddAnimation(AnimationState* self, int trackIndex, Animation* animation, int loop, float delay);
TrackEntry* AnimationState_GetCurrent(const AnimationState* self, int trackIndex);
