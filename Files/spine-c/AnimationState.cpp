/*
 * Plays animations on numbered tracks and blends each one into the next. A track is a slot in the
 * state's array holding its current entry, whose next links form the queue and whose previous is
 * the one entry still fading out. Update advances the clocks and hands a track to its queued
 * entry, while Apply poses the skeleton and records in lastTime what was shown. Update decides
 * from lastTime, so the two have to alternate, Update first and Apply after it. Listeners run in
 * the middle of these steps and may change the track, so the code compares the slot with its entry
 * again after calling them.
 */
#include "Files/spine-c/AnimationState.h"

#include <cmath>
#include <cstring>

#include "Files/spine-c/extension.h"

// ---- Mix durations ---------------------------------------------------------------------

AnimationStateData* AnimationStateData_Create(SkeletonData* skeletonData) {
    // The zeroed block leaves defaultMix at 0, which SetCurrent treats as a hard cut for pairs
    // without an entry of their own.
    AnimationStateData* self = static_cast<AnimationStateData*>(Extension_Calloc(1, sizeof(AnimationStateData)));
    if (self) self->skeletonData = skeletonData;
    return self;
}

void AnimationStateData_Dispose(AnimationStateData* self) {
    if (!self) return;
    for (FromEntry* from = self->fromEntries; from;) {
        for (MixEntry* to = from->toEntries; to;) {
            // The link is read before the free because the node is gone afterwards. The animations
            // the nodes point to are not owned here and stay alive.
            MixEntry* next = to->next;
            Extension_Free(to);
            to = next;
        }
        FromEntry* next = from->next;
        Extension_Free(from);
        from = next;
    }
    Extension_Free(self);
}

bool AnimationStateData_SetMix(AnimationStateData* self, Animation* from, Animation* to, float duration) {
    FromEntry* fromEntry = self->fromEntries;
    while (fromEntry && fromEntry->animation != from) fromEntry = fromEntry->next;
    if (fromEntry) {
        // A known pair is overwritten in place, so each pair has one entry and GetMix can stop at
        // the first match.
        for (MixEntry* toEntry = fromEntry->toEntries; toEntry; toEntry = toEntry->next)
            if (toEntry->animation == to) {
                toEntry->duration = duration;
                return true;
            }
    }
    // Both allocations are made before anything is linked, so running out of memory leaves the
    // lists as they were.
    MixEntry* toEntry = static_cast<MixEntry*>(Extension_Calloc(1, sizeof(MixEntry)));
    if (!toEntry) return false;
    if (!fromEntry) {
        fromEntry = static_cast<FromEntry*>(Extension_Calloc(1, sizeof(FromEntry)));
        if (!fromEntry) {
            Extension_Free(toEntry);
            return false;
        }
        fromEntry->animation = from;
        fromEntry->next = self->fromEntries;
        self->fromEntries = fromEntry;
    }
    toEntry->animation = to;
    toEntry->duration = duration;
    toEntry->next = fromEntry->toEntries;
    fromEntry->toEntries = toEntry;
    return true;
}

bool AnimationStateData_SetMixByName(AnimationStateData* self, const char* fromName, const char* toName,
                                     float duration) {
    Animation* from = SkeletonData_FindAnimation(self->skeletonData, fromName);
    Animation* to = SkeletonData_FindAnimation(self->skeletonData, toName);
    // An unknown name is skipped and still reports true, because false stands for a failed
    // allocation.
    if (!from || !to) return true;
    return AnimationStateData_SetMix(self, from, to, duration);
}

// Direction matters: a mix set from walk to run says nothing about run to walk, which falls back
// to defaultMix.
float AnimationStateData_GetMix(const AnimationStateData* self, const Animation* from, const Animation* to) {
    for (const FromEntry* fromEntry = self->fromEntries; fromEntry; fromEntry = fromEntry->next)
        if (fromEntry->animation == from)
            for (const MixEntry* toEntry = fromEntry->toEntries; toEntry; toEntry = toEntry->next)
                if (toEntry->animation == to) return toEntry->duration;
    return self->defaultMix;
}

// ---- Tracks ---------------------------------------------------------------------------

namespace {

TrackEntry* TrackEntry_Create(AnimationState* state) {
    TrackEntry* self = static_cast<TrackEntry*>(Extension_Calloc(1, sizeof(TrackEntry)));
    if (!self) return nullptr;
    self->state = state;
    self->timeScale = 1;
    // A start below zero marks an entry that has not been applied. Update therefore neither clears
    // a zero-length animation nor starts a queued one with delay 0 until Apply has run once.
    self->lastTime = -1;
    self->mix = 1;
    return self;
}

void TrackEntry_Dispose(TrackEntry* self) { Extension_Free(self); }

// The entry, the queue after it and what it was mixing out.
void DisposeAll(TrackEntry* entry) {
    while (entry) {
        TrackEntry* next = entry->next;
        // The fading entry is freed singly, without following its next link, since its queue was
        // detached before it began to fade.
        TrackEntry_Dispose(entry->previous);
        TrackEntry_Dispose(entry);
        entry = next;
    }
}

bool ExpandToIndex(AnimationState* self, int index) {
    if (index < self->tracksCount) return true;
    // The array grows to exactly index + 1 slots. Going from 1 track to index 3 leaves slots 1 and
    // 2 null, and the loops over tracks skip null slots. The old array is released only after the
    // copy, so a failure changes nothing.
    TrackEntry** tracks = static_cast<TrackEntry**>(Extension_Calloc(static_cast<size_t>(index) + 1, sizeof(TrackEntry*)));
    if (!tracks) return false;
    if (self->tracksCount) memcpy(tracks, self->tracks, sizeof(TrackEntry*) * static_cast<size_t>(self->tracksCount));
    Extension_Free(self->tracks);
    self->tracks = tracks;
    self->tracksCount = index + 1;
    return true;
}

void Notify(AnimationState* self, TrackEntry* entry, int trackIndex, int type, Event* event, int loopCount) {
    if (entry->listener) entry->listener(self, trackIndex, type, event, loopCount);
    // The entry's own listener runs first and may have replaced or cleared the track. The pointer
    // is only compared here, not followed, as the entry may already be freed.
    if (self->listener && self->tracks[trackIndex] == entry) self->listener(self, trackIndex, type, event, loopCount);
}

// Makes the entry current and decides which older entry, if any, fades out beneath it. Callers
// must already have detached the queue from the current entry, because that entry is later freed
// without its next links.
void SetCurrent(AnimationState* self, int index, TrackEntry* entry) {
    TrackEntry* current = self->tracks[index];
    if (current) {
        TrackEntry* previous = current->previous;
        // Cutting this link keeps a track to one fading entry: the current one may become previous
        // itself and must not bring its own along.
        current->previous = nullptr;
        if (current->listener) current->listener(self, index, ANIMATION_END, nullptr, 0);
        if (self->listener) self->listener(self, index, ANIMATION_END, nullptr, 0);
        // A listener may have replaced the track; the entry set here wins.
        entry->mixDuration = AnimationStateData_GetMix(self->data, current->animation, entry->animation);
        if (entry->mixDuration > 0) {
            entry->mixTime = 0;
            // When a mix is interrupted, the entry that dominates the pose is kept to fade from.
            // With mixTime 0.1 of mixDuration 0.4 the ratio is 0.25, so the older entry stays and
            // the current one is dropped; at 0.3 the ratio is 0.75 and the current one stays.
            if (previous && current->mixTime / current->mixDuration < 0.5f) {
                entry->previous = previous;
                TrackEntry_Dispose(current);
            } else {
                entry->previous = current;
                TrackEntry_Dispose(previous);
            }
        } else {
            TrackEntry_Dispose(current);
            TrackEntry_Dispose(previous);
        }
    }
    self->tracks[index] = entry;
    if (entry->listener) {
        entry->listener(self, index, ANIMATION_START, nullptr, 0);
        // If the entry's listener has put something else on the track, the state's listener is not
        // told of a start that no longer holds.
        if (self->tracks[index] != entry) return;
    }
    if (self->listener) self->listener(self, index, ANIMATION_START, nullptr, 0);
}

}  // namespace

AnimationState* AnimationState_Create(AnimationStateData* data) {
    AnimationState* self = static_cast<AnimationState*>(Extension_Calloc(1, sizeof(AnimationState)));
    if (!self) return nullptr;
    self->events.events = static_cast<Event**>(Extension_Malloc(sizeof(Event*) * 64));
    if (!self->events.events) {
        Extension_Free(self);
        return nullptr;
    }
    self->events.capacity = 64;
    // The data is borrowed: Dispose does not free it, so it must outlive the state and can serve
    // several states.
    self->data = data;
    self->timeScale = 1;
    return self;
}

void AnimationState_Dispose(AnimationState* self) {
    if (!self) return;
    // Entries are freed without an ANIMATION_END notice, unlike in ClearTrack.
    for (int i = 0; i < self->tracksCount; ++i) DisposeAll(self->tracks[i]);
    Extension_Free(self->tracks);
    Extension_Free(self->events.events);
    Extension_Free(self);
}

void AnimationState_Update(AnimationState* self, float delta) {
    delta *= self->timeScale;
    for (int i = 0; i < self->tracksCount; ++i) {
        TrackEntry* current = self->tracks[i];
        if (!current) continue;
        current->time += delta * current->timeScale;
        if (current->previous) {
            // The mix clock runs at the outgoing entry's time scale, so slowing that entry also
            // stretches the fade.
            const float previousDelta = delta * current->previous->timeScale;
            current->previous->time += previousDelta;
            current->mixTime += previousDelta;
        }
        if (current->next) {
            // The queued entry's time is worked out anew each update and stays negative while it
            // waits. With delay 1.75 and lastTime 1.8 it becomes 0.05, so the overshoot carries
            // over and the new animation does not start late.
            current->next->time = current->lastTime - current->next->delay;
            if (current->next->time >= 0) {
                TrackEntry* next = current->next;
                // Detached first, because SetCurrent may free the current entry or keep it as the
                // fading one. The rest of the queue travels along on next.
                current->next = nullptr;
                SetCurrent(self, i, next);
            }
        } else if (!current->loop && current->lastTime >= current->endTime) {
            // A finished entry with nothing queued leaves its track, which sends ANIMATION_END. It
            // looks at lastTime, so the final pose has been applied before this happens.
            AnimationState_ClearTrack(self, i);
        }
    }
}

void AnimationState_Apply(AnimationState* self, Skeleton* skeleton) {
    for (int i = 0; i < self->tracksCount; ++i) {
        TrackEntry* current = self->tracks[i];
        if (!current) continue;
        // The list is shared by all tracks and emptied for each, so listeners get only the events
        // of their own track.
        self->events.count = 0;
        float time = current->time;
        if (!current->loop && time > current->endTime) time = current->endTime;
        TrackEntry* previous = current->previous;
        if (!previous) {
            if (current->mix == 1)
                Animation_Apply(current->animation, skeleton, current->lastTime, time, current->loop, &self->events);
            else
                Animation_Mix(current->animation, skeleton, current->lastTime, time, current->loop, &self->events,
                              current->mix);
        } else {
            float previousTime = previous->time;
            if (!previous->loop && previousTime > previous->endTime) previousTime = previous->endTime;
            // The outgoing entry is posed first as the base for the mix. Equal start and end times
            // and a null event list keep it from firing events while it fades.
            Animation_Apply(previous->animation, skeleton, previousTime, previousTime, previous->loop, nullptr);
            // The weight grows with the mix clock: mixTime 0.1 of mixDuration 0.4 with mix 1 gives
            // 0.25. The division is sound because previous is only set along with a mixDuration
            // above zero.
            float alpha = current->mixTime / current->mixDuration * current->mix;
            if (alpha >= 1) {
                alpha = 1;
                TrackEntry_Dispose(previous);
                current->previous = nullptr;
            }
            Animation_Mix(current->animation, skeleton, current->lastTime, time, current->loop, &self->events, alpha);
        }

        bool replaced = false;
        // Stops at the first listener that changes the track, since the current entry may be freed
        // by then.
        for (int e = 0; e < self->events.count && !replaced; ++e) {
            Notify(self, current, i, ANIMATION_EVENT, self->events.events[e], 0);
            replaced = self->tracks[i] != current;
        }
        if (replaced) continue;

        // A zero end time has no loops to count.
        if (current->endTime != 0) {
            // A loop is complete when the time within it wraps: with end time 1, going from 0.9 to
            // 1.1 compares 0.9 with 0.1. A single run completes on the one step that crosses the
            // end time.
            const bool complete = current->loop
                                      ? std::fmod(current->lastTime, current->endTime) > std::fmod(time, current->endTime)
                                      : current->lastTime < current->endTime && time >= current->endTime;
            if (complete) {
                const float loops = time / current->endTime;
                // Converting a float outside the int range is undefined, so large values are
                // clamped; a NaN fails every comparison and gives 0.
                const int count = loops >= 2147483647.0f  ? 2147483647
                                  : loops > -2147483648.0f ? static_cast<int>(loops)
                                  : loops <= -2147483648.0f ? -2147483647 - 1
                                                            : 0;
                Notify(self, current, i, ANIMATION_COMPLETE, nullptr, count);
                if (self->tracks[i] != current) continue;
            }
        }
        // Stores the unclamped time, so a delay longer than the animation still runs out and a
        // single run does not complete twice.
        current->lastTime = current->time;
    }
}

void AnimationState_ClearTracks(AnimationState* self) {
    for (int i = 0; i < self->tracksCount; ++i) AnimationState_ClearTrack(self, i);
    // The array itself is kept and a later ExpandToIndex replaces it.
    self->tracksCount = 0;
}

void AnimationState_ClearTrack(AnimationState* self, int trackIndex) {
    if (trackIndex < 0 || trackIndex >= self->tracksCount) return;
    TrackEntry* current = self->tracks[trackIndex];
    if (!current) return;
    if (current->listener) current->listener(self, trackIndex, ANIMATION_END, nullptr, 0);
    if (self->listener) self->listener(self, trackIndex, ANIMATION_END, nullptr, 0);
    // The listener may have set another entry; only the cleared one goes.
    if (self->tracks[trackIndex] == current) self->tracks[trackIndex] = nullptr;
    // Frees the queue and the fading entry as well, so nothing queued starts after a clear.
    DisposeAll(current);
}

TrackEntry* AnimationState_SetAnimation(AnimationState* self, int trackIndex, Animation* animation, int loop) {
    if (trackIndex < 0 || !animation || !ExpandToIndex(self, trackIndex)) return nullptr;
    // Created before the old queue is dropped, so a failed allocation costs the track nothing.
    TrackEntry* entry = TrackEntry_Create(self);
    if (!entry) return nullptr;
    TrackEntry* current = self->tracks[trackIndex];
    if (current) {
        DisposeAll(current->next);
        current->next = nullptr;
    }
    entry->animation = animation;
    entry->loop = loop;
    entry->endTime = animation->duration;
    SetCurrent(self, trackIndex, entry);
    return entry;
}

TrackEntry* AnimationState_SetAnimationByName(AnimationState* self, int trackIndex, const char* name, int loop) {
    return AnimationState_SetAnimation(self, trackIndex, SkeletonData_FindAnimation(self->data->skeletonData, name),
                                       loop);
}

TrackEntry* AnimationState_AddAnimation(AnimationState* self, int trackIndex, Animation* animation, int loop,
                                        float delay) {
    if (trackIndex < 0 || !animation || !ExpandToIndex(self, trackIndex)) return nullptr;
    TrackEntry* entry = TrackEntry_Create(self);
    if (!entry) return nullptr;
    entry->animation = animation;
    entry->loop = loop;
    entry->endTime = animation->duration;
    TrackEntry* last = self->tracks[trackIndex];
    if (last) {
        while (last->next) last = last->next;
        last->next = entry;
    } else {
        // On an empty track the entry becomes current directly, without SetCurrent, so no
        // ANIMATION_START is sent.
        self->tracks[trackIndex] = entry;
    }
    if (delay <= 0) {
        // Counted on the clock of the entry before it. With end time 2, a mix of 0.25 and delay 0
        // the result is 1.75, so the fade ends as the old animation does. For a looping entry this
        // falls in its first loop.
        if (last) delay += last->endTime - AnimationStateData_GetMix(self->data, last->animation, animation);
        else delay = 0;
    }
    entry->delay = delay;
    return entry;
}

TrackEntry* AnimationState_GetCurrent(const AnimationState* self, int trackIndex) {
    if (trackIndex < 0 || trackIndex >= self->tracksCount) return nullptr;
    return self->tracks[trackIndex];
}
