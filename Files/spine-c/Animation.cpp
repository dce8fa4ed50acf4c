// Animations, their timelines, curves and fired events.
#include <cmath>
#include <cstring>

#include "Files/spine-c/extension.h"
#include "Files/spine-c/spine.h"

// ---- Events --------------------------------------------------------------------------

Event* Event_Create(EventData* data) {
    // The block comes back zeroed, so every field but data starts at zero or null. The event only
    // borrows data.
    Event* self = static_cast<Event*>(Extension_Calloc(1, sizeof(Event)));
    if (self) self->data = data;
    return self;
}

// Accepts null because EventTimeline_SetFrame passes in whatever a key held before, which is null
// the first time.
void Event_Dispose(Event* self) {
    if (!self) return;
    // stringValue belongs to the event and goes with it; data is shared and is left alone.
    Extension_Free(self->stringValue);
    Extension_Free(self);
}

namespace {

// Appends to the list, growing it; an event that finds no room is dropped.
void AddEvent(EventList* list, Event* event) {
    // Capacity goes from 0 to 64, then doubles to 128, 256 and so on. The old array is freed only
    // after its pointers are copied, and a failed allocation leaves the list as it was.
    if (list->count == list->capacity) {
        const int capacity = list->capacity ? list->capacity * 2 : 64;
        Event** events = static_cast<Event**>(Extension_Malloc(sizeof(Event*) * static_cast<size_t>(capacity)));
        if (!events) return;
        if (list->count) memcpy(events, list->events, sizeof(Event*) * static_cast<size_t>(list->count));
        Extension_Free(list->events);
        list->events = events;
        list->capacity = capacity;
    }
    // The list stores the timeline's own Event pointer, not a copy, so an entry is valid only
    // while that timeline and its key live.
    list->events[list->count++] = event;
}

// Brings an angle difference into -180..180, the shorter way round: 190 becomes -170 and 370
// becomes 10. Without the remainder step, a float as large as 1e10 would not change when 360 is
// subtracted, and the loops would never end.
float WrapAngle(float amount) {
    // Keys far outside a turn still come back in a bounded number of steps.
    if (amount > 180 || amount < -180) amount = std::remainder(amount, 360.0f);
    while (amount > 180) amount -= 360;
    while (amount < -180) amount += 360;
    return amount;
}

}  // namespace

// ---- Animation -------------------------------------------------------------------------

Animation* Animation_Create(const char* name, int capacity) {
    // capacity only sizes the timelines array; timelinesCount stays 0. Whoever fills the array
    // must raise the count to match, as applying and disposing go by the count.
    Animation* self = static_cast<Animation*>(Extension_Calloc(1, sizeof(Animation)));
    if (!self) return nullptr;
    self->name = Extension_StrDup(name ? name : "");
    self->timelines = static_cast<Timeline**>(Extension_Calloc(static_cast<size_t>(capacity > 0 ? capacity : 0),
                                                               sizeof(Timeline*)));
    if (!self->name || !self->timelines) {
        // Disposing a half-built animation works here because timelinesCount is still 0, so the
        // possibly null timelines array is not walked.
        Animation_Dispose(self);
        return nullptr;
    }
    return self;
}

// The animation owns its name, the array and each counted timeline, which is disposed through its
// own vtable before the array is freed.
void Animation_Dispose(Animation* self) {
    if (!self) return;
    for (int i = 0; i < self->timelinesCount; ++i) Timeline_Dispose(self->timelines[i]);
    Extension_Free(self->timelines);
    Extension_Free(self->name);
    Extension_Free(self);
}

void Animation_Apply(const Animation* self, Skeleton* skeleton, float lastTime, float time, int loop,
                     EventList* events) {
    // An alpha of 1 moves the pose all the way to the keyed values.
    Animation_Mix(self, skeleton, lastTime, time, loop, events, 1);
}

void Animation_Mix(const Animation* self, Skeleton* skeleton, float lastTime, float time, int loop,
                   EventList* events, float alpha) {
    // Both times are wrapped on their own, so crossing the end leaves lastTime above time: with
    // duration 2, a step from 1.9 to 2.1 becomes 1.9 to 0.1. EventApply relies on that to notice
    // the loop. A time equal to the duration wraps to 0. A zero duration is skipped because fmod
    // by zero gives NaN.
    if (loop && self->duration != 0) {
        time = std::fmod(time, self->duration);
        lastTime = std::fmod(lastTime, self->duration);
    }
    // Timelines run in array order, so where two drive the same property the later one works on
    // the result of the earlier.
    for (int i = 0; i < self->timelinesCount; ++i)
        Timeline_Apply(self->timelines[i], skeleton, lastTime, time, events, alpha);
}

// Finds the first key later than target in a sorted array where a key's time sits at every step-th
// float, and returns its float index. For times 0, 1, 2, 3 with step 1 and target 1.5 it narrows
// low and high to 1 and returns 2. The first key is never returned, so callers first rule out
// times before the first key and at or past the last.
int Animation_BinarySearch(const float* values, int valuesLength, float target, int step) {
    int low = 0;
    int high = valuesLength / step - 2;
    // With two keys the answer can only be the second one. A single key must not get here, since
    // step would then lie past the array.
    if (high <= 0) return step;
    int current = high >> 1;
    while (true) {
        if (values[(current + 1) * step] <= target) low = current + 1;
        else high = current;
        if (low == high) return (low + 1) * step;
        current = (low + high) >> 1;
    }
}

// ---- Timelines ---------------------------------------------------------------------------

void Timeline_Dispose(Timeline* self) {
    // Each kind of timeline owns different arrays, so the vtable picks the matching function. Null
    // is ignored here, unlike in Timeline_Apply.
    if (self) self->vtable->dispose(self);
}

void Timeline_Apply(const Timeline* self, Skeleton* skeleton, float lastTime, float time, EventList* events,
                    float alpha) {
    self->vtable->apply(self, skeleton, lastTime, time, events, alpha);
}

namespace {
// These markers share the first of a key's six curve floats with real curve data. Linear being 0
// means that a zeroed curves array is linear throughout.
constexpr float CURVE_LINEAR = 0, CURVE_STEPPED = -1;
constexpr int CURVE_SEGMENTS = 10;
}  // namespace

// Curve frameIndex shapes the stretch from that key to the next, so there is one curve fewer than
// keys and the last key has none.
void CurveTimeline_SetLinear(CurveTimeline* self, int frameIndex) { self->curves[frameIndex * 6] = CURVE_LINEAR; }

void CurveTimeline_SetStepped(CurveTimeline* self, int frameIndex) { self->curves[frameIndex * 6] = CURVE_STEPPED; }

// Prepares a cubic Bezier from (0,0) to (1,1) for stepping by additions alone, in tenths of its
// parameter. c[0] and c[1] hold the first x and y step, c[2] and c[3] the change of that step,
// c[4] and c[5] the constant change of the change. Control points (1/3,1/3) and (2/3,2/3) give
// first steps of 0.1 and zeros elsewhere, up to rounding: a straight line.
void CurveTimeline_SetCurve(CurveTimeline* self, int frameIndex, float cx1, float cy1, float cx2, float cy2) {
    const float subdiv_step = 1.0f / CURVE_SEGMENTS;
    const float subdiv_step2 = subdiv_step * subdiv_step;
    const float subdiv_step3 = subdiv_step2 * subdiv_step;
    const float pre1 = 3 * subdiv_step;
    const float pre2 = 3 * subdiv_step2;
    const float pre4 = 6 * subdiv_step2;
    const float pre5 = 6 * subdiv_step3;
    const float tmp1x = -cx1 * 2 + cx2;
    const float tmp1y = -cy1 * 2 + cy2;
    const float tmp2x = (cx1 - cx2) * 3 + 1;
    const float tmp2y = (cy1 - cy2) * 3 + 1;
    float* c = self->curves + frameIndex * 6;
    c[0] = cx1 * pre1 + tmp1x * pre2 + tmp2x * subdiv_step3;
    c[1] = cy1 * pre1 + tmp1y * pre2 + tmp2y * subdiv_step3;
    c[2] = tmp1x * pre4 + tmp2x * pre5;
    c[3] = tmp1y * pre4 + tmp2y * pre5;
    c[4] = tmp2x * pre5;
    c[5] = tmp2y * pre5;
}

// Turns linear progress between two keys into eased progress: walks the curve until x reaches
// percent and returns the y there. A stepped curve returns 0, which holds the earlier key's value
// until the next key.
float CurveTimeline_GetCurvePercent(const CurveTimeline* self, int frameIndex, float percent) {
    const float* c = self->curves + frameIndex * 6;
    float dfx = c[0];
    if (dfx == CURVE_LINEAR) return percent;
    if (dfx == CURVE_STEPPED) return 0;
    float dfy = c[1], ddfx = c[2], ddfy = c[3];
    const float dddfx = c[4], dddfy = c[5];
    float x = dfx, y = dfy;
    // x and y already stand at the first tenth, so eight more steps reach 0.9; the last stretch is
    // handled after the loop.
    int i = CURVE_SEGMENTS - 2;
    while (true) {
        if (x >= percent) {
            // Undoing the latest step gives the previous point, and y is interpolated between the
            // two. With even steps of 0.1 and percent 0.25, the walk stops at 0.3 and interpolates
            // from 0.2.
            const float lastX = x - dfx, lastY = y - dfy;
            return lastY + (y - lastY) * (percent - lastX) / (x - lastX);
        }
        if (i == 0) break;
        --i;
        // The first step must take in the second difference before that one is itself advanced;
        // the other order would follow a different curve.
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        x += dfx;
        y += dfy;
    }
    // The curve ends at exactly (1,1), so the final segment runs from the last computed point to
    // there.
    return y + (1 - y) * (percent - x) / (1 - x);
}

namespace {

// Eased percent between the key before index i (stride s) and the key at i.
float KeyPercent(const CurveTimeline* curve, const float* frames, int i, int s, float time) {
    // With keys at times 1 and 2 and a time of 1.25, this gives 1 - (-0.75 / -1) = 0.25. The clamp
    // keeps the result within 0..1. The curve belongs to the earlier key: for i = 4 and s = 2 that
    // is curve 1.
    const float frameTime = frames[i];
    float percent = 1 - (time - frameTime) / (frames[i - s] - frameTime);
    percent = percent < 0 ? 0 : (percent > 1 ? 1 : percent);
    return CurveTimeline_GetCurvePercent(curve, i / s - 1, percent);
}

// T must begin with a CurveTimeline that itself begins with a Timeline, as the apply and dispose
// functions cast the Timeline pointer back to T.
template <typename T>
T* NewCurveTimeline(int framesCount, int type, int stride, const TimelineVtable* vtable) {
    T* self = static_cast<T*>(Extension_Calloc(1, sizeof(T)));
    if (!self) return nullptr;
    self->super.super.type = type;
    self->super.super.vtable = vtable;
    // For these timelines framesCount counts floats, not keys: four rotation keys of stride 2
    // store 8. The apply functions find the last key by subtracting from it.
    self->framesCount = framesCount * stride;
    self->super.curves = static_cast<float*>(
        Extension_Calloc(static_cast<size_t>(framesCount > 1 ? framesCount - 1 : 0) * 6, sizeof(float)));
    self->frames = static_cast<float*>(Extension_Calloc(static_cast<size_t>(framesCount) * stride, sizeof(float)));
    if (!self->super.curves || !self->frames) {
        Extension_Free(self->super.curves);
        Extension_Free(self->frames);
        Extension_Free(self);
        return nullptr;
    }
    return self;
}

// Serves the timeline kinds that own nothing beyond their curves and frames.
template <typename T>
void DisposeCurveFrames(Timeline* timeline) {
    T* self = reinterpret_cast<T*>(timeline);
    Extension_Free(self->super.curves);
    Extension_Free(self->frames);
    Extension_Free(self);
}

// Key angles are offsets from the rotation in the bone's data. The bone moves by alpha times the
// wrapped distance to the target, so it turns the short way: from 350 towards 10 it goes up 20 to
// 370, not down 340. Its rotation is not brought back into one turn.
void RotateApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float alpha) {
    const RotateTimeline* self = reinterpret_cast<const RotateTimeline*>(timeline);
    const float* frames = self->frames;
    // Before the first key the timeline leaves the bone as it is; most other timelines here do the
    // same.
    if (time < frames[0]) return;
    Bone* bone = skeleton->bones[self->boneIndex];
    if (time >= frames[self->framesCount - 2]) {
        const float amount = WrapAngle(bone->data->rotation + frames[self->framesCount - 1] - bone->rotation);
        bone->rotation += amount * alpha;
        return;
    }
    const int i = Animation_BinarySearch(frames, self->framesCount, time, 2);
    const float percent = KeyPercent(&self->super, frames, i, 2, time);
    // i is the float index of the next key's time, so i - 1 is the previous key's angle and i + 1
    // the next one's.
    const float previous = frames[i - 1];
    // Wrapping the difference makes the turn between keys short too: from 170 to -170 it is 20
    // degrees, so halfway gives 180 rather than 0.
    const float d = WrapAngle(frames[i + 1] - previous);
    const float amount = WrapAngle(bone->data->rotation + (previous + d * percent) - bone->rotation);
    bone->rotation += amount * alpha;
}

// Keys are time, x, y, with x and y as offsets from the position in the bone's data.
void TranslateApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float alpha) {
    const TranslateTimeline* self = reinterpret_cast<const TranslateTimeline*>(timeline);
    const float* frames = self->frames;
    if (time < frames[0]) return;
    Bone* bone = skeleton->bones[self->boneIndex];
    float vx, vy;
    if (time >= frames[self->framesCount - 3]) {
        vx = frames[self->framesCount - 2];
        vy = frames[self->framesCount - 1];
    } else {
        const int i = Animation_BinarySearch(frames, self->framesCount, time, 3);
        const float percent = KeyPercent(&self->super, frames, i, 3, time);
        // i - 2 and i - 1 are the previous key's x and y; i + 1 and i + 2 are the next key's.
        vx = frames[i - 2] + (frames[i + 1] - frames[i - 2]) * percent;
        vy = frames[i - 1] + (frames[i + 2] - frames[i - 1]) * percent;
    }
    // Alpha blends from the current position. With a data x of 10, a keyed 5, a bone at 11 and
    // alpha 0.5, x becomes 11 + (15 - 11) * 0.5 = 13.
    bone->x += (bone->data->x + vx - bone->x) * alpha;
    bone->y += (bone->data->y + vy - bone->y) * alpha;
}

void ScaleApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float alpha) {
    const ScaleTimeline* self = reinterpret_cast<const ScaleTimeline*>(timeline);
    const float* frames = self->frames;
    if (time < frames[0]) return;
    Bone* bone = skeleton->bones[self->boneIndex];
    float vx, vy;
    if (time >= frames[self->framesCount - 3]) {
        vx = frames[self->framesCount - 2];
        vy = frames[self->framesCount - 1];
    } else {
        const int i = Animation_BinarySearch(frames, self->framesCount, time, 3);
        const float percent = KeyPercent(&self->super, frames, i, 3, time);
        vx = frames[i - 2] + (frames[i + 1] - frames[i - 2]) * percent;
        vy = frames[i - 1] + (frames[i + 2] - frames[i - 1]) * percent;
    }
    // The key is added to the data scale less 1, not multiplied: a key of 1 keeps the data scale,
    // and a data scale of 2 with a key of 1.5 aims at 2.5.
    bone->scaleX += (bone->data->scaleX - 1 + vx - bone->scaleX) * alpha;
    bone->scaleY += (bone->data->scaleY - 1 + vy - bone->scaleY) * alpha;
}

// Keys are time, r, g, b, a. Unlike the bone timelines, the colours are final values, not offsets
// from the slot's data.
void ColorApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float alpha) {
    const ColorTimeline* self = reinterpret_cast<const ColorTimeline*>(timeline);
    const float* frames = self->frames;
    if (time < frames[0]) return;
    float c[4];
    if (time >= frames[self->framesCount - 5]) {
        for (int k = 0; k < 4; ++k) c[k] = frames[self->framesCount - 4 + k];
    } else {
        const int i = Animation_BinarySearch(frames, self->framesCount, time, 5);
        const float percent = KeyPercent(&self->super, frames, i, 5, time);
        // The previous key's channels start at i - 4 and the next key's at i + 1, since i itself
        // is the next key's time.
        for (int k = 0; k < 4; ++k) c[k] = frames[i - 4 + k] + (frames[i + 1 + k] - frames[i - 4 + k]) * percent;
    }
    Slot* slot = skeleton->slots[self->slotIndex];
    float* channels[4] = {&slot->r, &slot->g, &slot->b, &slot->a};
    for (int k = 0; k < 4; ++k) {
        // Full alpha assigns the value directly, so the channel gets exactly the computed colour
        // without rounding from the blend.
        if (alpha < 1) *channels[k] += (c[k] - *channels[k]) * alpha;
        else *channels[k] = c[k];
    }
}

// The key in effect at time: the last at or after it, else the one before the search result.
int StepKey(const float* frames, int framesCount, float time) {
    // With times 0, 1, 2, a time of 1.5 makes the search return 2, so key 1 is in effect, while a
    // time of 2 or more gives key 2. Callers have already turned away times before the first key.
    if (time >= frames[framesCount - 1]) return framesCount - 1;
    return Animation_BinarySearch(frames, framesCount, time, 1) - 1;
}

// An attachment cannot be blended, so alpha is not used and the switch is immediate.
void AttachmentApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float) {
    const AttachmentTimeline* self = reinterpret_cast<const AttachmentTimeline*>(timeline);
    if (time < self->frames[0]) return;
    const int k = StepKey(self->frames, self->framesCount, time);
    // A null name is a valid key: it empties the slot instead of looking anything up.
    const char* name = self->attachmentNames[k];
    Slot_SetAttachment(skeleton->slots[self->slotIndex],
                       name ? Skeleton_GetAttachmentForSlotIndex(skeleton, self->slotIndex, name) : nullptr);
}

// Collects the events with a key time after lastTime and up to and including time. An event at
// exactly time therefore fires now and not again when the next call passes this time as lastTime.
void EventApply(const Timeline* timeline, Skeleton* skeleton, float lastTime, float time, EventList* events,
                float alpha) {
    const EventTimeline* self = reinterpret_cast<const EventTimeline*>(timeline);
    if (!events) return;
    const float* frames = self->frames;
    const int count = self->framesCount;
    // Time ran backwards, which is how a wrapped loop looks. The nested call collects what is left
    // after lastTime, using an end time meant to lie past the keys; then -1 restarts from the
    // beginning so that a key at 0 is included. From 1.9 to 0.1, the keys after 1.9 come first,
    // then those up to 0.1.
    if (lastTime > time) {
        EventApply(timeline, skeleton, lastTime, 2147483648.0f, events, alpha);
        lastTime = -1;
    } else if (lastTime >= frames[count - 1]) {
        return;
    }
    if (time < frames[0]) return;
    int frameIndex;
    // The search never returns the first key, so a start before it has to be handled separately.
    if (lastTime < frames[0]) {
        frameIndex = 0;
    } else {
        frameIndex = Animation_BinarySearch(frames, count, lastTime, 1);
        // Keys sharing a time must fire together, so the start moves back to the first of them.
        const float frame = frames[frameIndex];
        while (frameIndex > 0 && frames[frameIndex - 1] == frame) --frameIndex;
    }
    for (; frameIndex < count && time >= frames[frameIndex]; ++frameIndex) AddEvent(events, self->events[frameIndex]);
}

// Switches the order in one step at each key, ignoring alpha.
void DrawOrderApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float) {
    const DrawOrderTimeline* self = reinterpret_cast<const DrawOrderTimeline*>(timeline);
    if (time < self->frames[0]) return;
    const int k = StepKey(self->frames, self->framesCount, time);
    const int* order = self->drawOrders[k];
    // The stored order may have been made for a different number of slots, so only entries present
    // in both are written.
    const int n = self->slotsCount < skeleton->slotCount ? self->slotsCount : skeleton->slotCount;
    // A null order stands for the skeleton's own slot order, restored by copying all slot
    // pointers.
    if (!order) {
        memcpy(skeleton->drawOrder, skeleton->slots, sizeof(Slot*) * static_cast<size_t>(skeleton->slotCount));
        return;
    }
    for (int i = 0; i < n; ++i)
        if (order[i] >= 0 && order[i] < skeleton->slotCount) skeleton->drawOrder[i] = skeleton->slots[order[i]];
}

void FfdApply(const Timeline* timeline, Skeleton* skeleton, float, float time, EventList*, float alpha) {
    const FfdTimeline* self = reinterpret_cast<const FfdTimeline*>(timeline);
    Slot* slot = skeleton->slots[self->slotIndex];
    // The vertices fit one attachment only, so nothing happens while the slot shows another.
    if (slot->attachment != self->attachment) return;
    const float* frames = self->frames;
    if (time < frames[0]) {
        // Before the first key the slot drops its vertex count to 0, so it keeps no deformed
        // vertices from a later time.
        slot->attachmentVerticesCount = 0;
        return;
    }
    const int n = self->frameVerticesCount;
    if (slot->attachmentVerticesCount < n) {
        if (slot->attachmentVerticesCapacity < n) {
            // The new buffer is obtained before the old one is freed, so a failure leaves the slot
            // unchanged. It starts zeroed, which gives a partial alpha defined values to blend
            // from.
            float* vertices = static_cast<float*>(Extension_Calloc(static_cast<size_t>(n), sizeof(float)));
            if (!vertices) return;
            Extension_Free(slot->attachmentVertices);
            slot->attachmentVertices = vertices;
            slot->attachmentVerticesCapacity = n;
        }
        slot->attachmentVerticesCount = n;
    }
    float* out = slot->attachmentVertices;
    const int count = self->framesCount;
    if (time >= frames[count - 1]) {
        const float* last = self->frameVertices[count - 1];
        for (int i = 0; i < n; ++i) {
            // A key stored without vertices counts as all zeros.
            const float value = last ? last[i] : 0;
            out[i] = alpha < 1 ? out[i] + (value - out[i]) * alpha : value;
        }
        return;
    }
    const int frameIndex = Animation_BinarySearch(frames, count, time, 1);
    const float frameTime = frames[frameIndex];
    // The same calculation as KeyPercent with a stride of 1, using the curve of the earlier key.
    float percent = 1 - (time - frameTime) / (frames[frameIndex - 1] - frameTime);
    percent = CurveTimeline_GetCurvePercent(&self->super, frameIndex - 1, percent < 0 ? 0 : (percent > 1 ? 1 : percent));
    const float* prev = self->frameVertices[frameIndex - 1];
    const float* next = self->frameVertices[frameIndex];
    for (int i = 0; i < n; ++i) {
        // Either key may be null and then reads as zeros: from a null key to a value of 4, a
        // percent of 0.25 gives 1.
        const float p = prev ? prev[i] : 0, q = next ? next[i] : 0;
        const float value = p + (q - p) * percent;
        out[i] = alpha < 1 ? out[i] + (value - out[i]) * alpha : value;
    }
}

// The names are the timeline's own copies. framesCount is the number of keys here, so it also
// bounds the name array.
void DisposeAttachmentTimeline(Timeline* timeline) {
    AttachmentTimeline* self = reinterpret_cast<AttachmentTimeline*>(timeline);
    if (self->attachmentNames)
        for (int i = 0; i < self->framesCount; ++i) Extension_Free(self->attachmentNames[i]);
    Extension_Free(self->attachmentNames);
    Extension_Free(self->frames);
    Extension_Free(self);
}

// The timeline owns its events, so pointers gathered in an EventList must not be used after this.
void DisposeEventTimeline(Timeline* timeline) {
    EventTimeline* self = reinterpret_cast<EventTimeline*>(timeline);
    if (self->events)
        for (int i = 0; i < self->framesCount; ++i) Event_Dispose(self->events[i]);
    Extension_Free(self->events);
    Extension_Free(self->frames);
    Extension_Free(self);
}

void DisposeDrawOrderTimeline(Timeline* timeline) {
    DrawOrderTimeline* self = reinterpret_cast<DrawOrderTimeline*>(timeline);
    if (self->drawOrders)
        for (int i = 0; i < self->framesCount; ++i) Extension_Free(self->drawOrders[i]);
    Extension_Free(self->drawOrders);
    Extension_Free(self->frames);
    Extension_Free(self);
}

// Also cleans up for FfdTimeline_Create when an allocation failed, which is why frameVertices may
// be null here.
void DisposeFfdTimeline(Timeline* timeline) {
    FfdTimeline* self = reinterpret_cast<FfdTimeline*>(timeline);
    if (self->frameVertices)
        for (int i = 0; i < self->framesCount; ++i) Extension_Free(self->frameVertices[i]);
    Extension_Free(self->frameVertices);
    Extension_Free(self->super.curves);
    Extension_Free(self->frames);
    Extension_Free(self);
}

// Each pair must go with its own struct: the functions cast the Timeline pointer without checking
// its type.
const TimelineVtable RotateVtable = {RotateApply, DisposeCurveFrames<RotateTimeline>};
const TimelineVtable TranslateVtable = {TranslateApply, DisposeCurveFrames<TranslateTimeline>};
const TimelineVtable ScaleVtable = {ScaleApply, DisposeCurveFrames<ScaleTimeline>};
const TimelineVtable ColorVtable = {ColorApply, DisposeCurveFrames<ColorTimeline>};
const TimelineVtable AttachmentVtable_ = {AttachmentApply, DisposeAttachmentTimeline};
const TimelineVtable EventVtable = {EventApply, DisposeEventTimeline};
const TimelineVtable DrawOrderVtable = {DrawOrderApply, DisposeDrawOrderTimeline};
const TimelineVtable FfdVtable = {FfdApply, DisposeFfdTimeline};

// A keyed timeline without curves: frames plus a per-key array of T.
template <typename S, typename T>
S* NewKeyedTimeline(int framesCount, int type, const TimelineVtable* vtable, T** S::*keys) {
    // keys names the member of S that holds the per-key pointers, letting one function build
    // several kinds. S must begin with a Timeline. The pointers start null, so a key not yet set
    // can be disposed.
    S* self = static_cast<S*>(Extension_Calloc(1, sizeof(S)));
    if (!self) return nullptr;
    self->super.type = type;
    self->super.vtable = vtable;
    self->framesCount = framesCount;
    self->frames = static_cast<float*>(Extension_Calloc(static_cast<size_t>(framesCount), sizeof(float)));
    self->*keys = static_cast<T**>(Extension_Calloc(static_cast<size_t>(framesCount), sizeof(T*)));
    if (!self->frames || !(self->*keys)) {
        Extension_Free(self->frames);
        Extension_Free(self->*keys);
        Extension_Free(self);
        return nullptr;
    }
    return self;
}

}  // namespace

RotateTimeline* RotateTimeline_Create(int framesCount) {
    return NewCurveTimeline<RotateTimeline>(framesCount, TIMELINE_ROTATE, 2, &RotateVtable);
}
// The setters do not check frameIndex or sort the keys. Keys must be filled in ascending time
// order, because the search depends on it.
void RotateTimeline_SetFrame(RotateTimeline* self, int frameIndex, float time, float angle) {
    self->frames[frameIndex * 2] = time;
    self->frames[frameIndex * 2 + 1] = angle;
}
TranslateTimeline* TranslateTimeline_Create(int framesCount) {
    return NewCurveTimeline<TranslateTimeline>(framesCount, TIMELINE_TRANSLATE, 3, &TranslateVtable);
}
void TranslateTimeline_SetFrame(TranslateTimeline* self, int frameIndex, float time, float x, float y) {
    self->frames[frameIndex * 3] = time;
    self->frames[frameIndex * 3 + 1] = x;
    self->frames[frameIndex * 3 + 2] = y;
}
ScaleTimeline* ScaleTimeline_Create(int framesCount) {
    return NewCurveTimeline<ScaleTimeline>(framesCount, TIMELINE_SCALE, 3, &ScaleVtable);
}
void ScaleTimeline_SetFrame(ScaleTimeline* self, int frameIndex, float time, float x, float y) {
    // Scale keys have the same time, x, y layout as translate keys.
    TranslateTimeline_SetFrame(self, frameIndex, time, x, y);
}
ColorTimeline* ColorTimeline_Create(int framesCount) {
    return NewCurveTimeline<ColorTimeline>(framesCount, TIMELINE_COLOR, 5, &ColorVtable);
}
void ColorTimeline_SetFrame(ColorTimeline* self, int frameIndex, float time, float r, float g, float b, float a) {
    float* f = self->frames + frameIndex * 5;
    f[0] = time, f[1] = r, f[2] = g, f[3] = b, f[4] = a;
}

AttachmentTimeline* AttachmentTimeline_Create(int framesCount) {
    return NewKeyedTimeline<AttachmentTimeline, char>(framesCount, TIMELINE_ATTACHMENT, &AttachmentVtable_,
                                                      &AttachmentTimeline::attachmentNames);
}
bool AttachmentTimeline_SetFrame(AttachmentTimeline* self, int frameIndex, float time, const char* name) {
    char* copy = nullptr;
    // The copy is made before anything changes, so on failure the key keeps its old time and name.
    // Setting a key again frees its former name.
    if (name && !(copy = Extension_StrDup(name))) return false;
    self->frames[frameIndex] = time;
    Extension_Free(self->attachmentNames[frameIndex]);
    self->attachmentNames[frameIndex] = copy;
    return true;
}

EventTimeline* EventTimeline_Create(int framesCount) {
    return NewKeyedTimeline<EventTimeline, Event>(framesCount, TIMELINE_EVENT, &EventVtable, &EventTimeline::events);
}
// Takes ownership of event. The event previously held is disposed first, so the new one must not
// be the same object.
void EventTimeline_SetFrame(EventTimeline* self, int frameIndex, float time, Event* event) {
    self->frames[frameIndex] = time;
    Event_Dispose(self->events[frameIndex]);
    self->events[frameIndex] = event;
}

DrawOrderTimeline* DrawOrderTimeline_Create(int framesCount, int slotsCount) {
    DrawOrderTimeline* self = NewKeyedTimeline<DrawOrderTimeline, int>(framesCount, TIMELINE_DRAWORDER,
                                                                       &DrawOrderVtable, &DrawOrderTimeline::drawOrders);
    // slotsCount must be set before any key is stored, as DrawOrderTimeline_SetFrame uses it as
    // the length to copy.
    if (self) self->slotsCount = slotsCount;
    return self;
}
bool DrawOrderTimeline_SetFrame(DrawOrderTimeline* self, int frameIndex, float time, const int* drawOrder) {
    int* copy = nullptr;
    // drawOrder must hold slotsCount entries; null is stored as null and selects the skeleton's
    // slot order.
    if (drawOrder) {
        copy = static_cast<int*>(Extension_Malloc(sizeof(int) * static_cast<size_t>(self->slotsCount)));
        if (!copy) return false;
        memcpy(copy, drawOrder, sizeof(int) * static_cast<size_t>(self->slotsCount));
    }
    self->frames[frameIndex] = time;
    Extension_Free(self->drawOrders[frameIndex]);
    self->drawOrders[frameIndex] = copy;
    return true;
}

// Built by hand because it needs both curves and per-key arrays, which neither helper provides.
// The slot index and attachment are left for the caller to set, and FfdApply compares against that
// attachment.
FfdTimeline* FfdTimeline_Create(int framesCount, int frameVerticesCount) {
    FfdTimeline* self = static_cast<FfdTimeline*>(Extension_Calloc(1, sizeof(FfdTimeline)));
    if (!self) return nullptr;
    self->super.super.type = TIMELINE_FFD;
    self->super.super.vtable = &FfdVtable;
    self->framesCount = framesCount;
    self->frameVerticesCount = frameVerticesCount;
    self->super.curves = static_cast<float*>(
        Extension_Calloc(static_cast<size_t>(framesCount > 1 ? framesCount - 1 : 0) * 6, sizeof(float)));
    self->frames = static_cast<float*>(Extension_Calloc(static_cast<size_t>(framesCount), sizeof(float)));
    self->frameVertices = static_cast<float**>(Extension_Calloc(static_cast<size_t>(framesCount), sizeof(float*)));
    if (!self->super.curves || !self->frames || !self->frameVertices) {
        DisposeFfdTimeline(&self->super.super);
        return nullptr;
    }
    return self;
}
bool FfdTimeline_SetFrame(FfdTimeline* self, int frameIndex, float time, const float* vertices) {
    float* copy = nullptr;
    // vertices must hold frameVerticesCount floats, and the timeline keeps its own copy. As with
    // the other copying setters, a failed copy leaves the key untouched.
    if (vertices) {
        copy = static_cast<float*>(Extension_Malloc(sizeof(float) * static_cast<size_t>(self->frameVerticesCount)));
        if (!copy) return false;
        memcpy(copy, vertices, sizeof(float) * static_cast<size_t>(self->frameVerticesCount));
    }
    self->frames[frameIndex] = time;
    Extension_Free(self->frameVertices[frameIndex]);
    self->frameVertices[frameIndex] = copy;
    return true;
}
