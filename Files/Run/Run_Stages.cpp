#include "Files/Run/Run_Stages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/timeline/TimeLine_Main.h"
#include "System/Joystick/Joystick.h"
#include "System/Window/Window.h"

int32_t Stage_MouseX = 0, Stage_MouseY = 0;
int32_t Stage_MousePreviousX = 0, Stage_MousePreviousY = 0;
uint32_t Stage_JoystickWord = STAGE_JOYSTICK_DETECT;

void Stage_Init() {
    Stage_MouseX = Stage_MouseY = 0;
    Stage_MousePreviousX = Stage_MousePreviousY = 0;
    Stage_JoystickWord = STAGE_JOYSTICK_DETECT;
}

namespace {

inline uint64_t TakeSerial() { return DispatchSerial++; }

inline bool Serves(const CObjectInstance* instance, uint64_t serial) {
    return !instance->deleted && !instance->deactivated && instance->creationSerial <= serial;
}

// The list-driven walk: every instance, in each object's own instance list, of
// the objects listed for (type, number). The list is re-read on every turn
// because an event may rebuild the object lists; the next node is taken before
// the body runs.
//
// Nodes and instances are scattered over the heap and the walk would wait on
// each: while one instance's event runs, the node after the next one and the
// next one's instance are asked for (the next node itself was asked for one
// turn earlier, so reading its links does not wait).
template <typename Body>
inline void WalkObjectList(int type, int number, uint64_t serial, Body body) {
    const ObjectList& list = Object_Lists[type][number];
    for (int32_t k = 0; k < list.count; ++k) {
        CObjectDef* object = Object_GetByIndex(list.indices[k]);
        if (!object) continue;
        for (ObjectInstanceNode* node = object->ownInstances.head; node;) {
            ObjectInstanceNode* next = node->next;
            CObjectInstance* instance = node->instance;
            if (next) {
                if (next->next) __builtin_prefetch(next->next);
                // Its flags and serial, and the object the event is looked up in.
                __builtin_prefetch(&next->instance->deleted);
                __builtin_prefetch(&next->instance->object);
            }
            if (Serves(instance, serial)) body(instance);
            node = next;
        }
    }
}

inline void PerformList(int type, int number) {
    WalkObjectList(type, number, TakeSerial(),
                   [type, number](CObjectInstance* i) { Event_Perform(i, i, type, number); });
}

inline bool HasSprite(const CObjectInstance* i) {
    return Sprite_Get(i->sprite_index) != nullptr || Sprite_Get(i->mask_index) != nullptr;
}

inline const BoundingBox& FreshBox(CObjectInstance* i) {
    if (i->bboxDirty) i->Compute_BoundingBox();
    return i->bbox;
}

// A rectangle in room pixels, both edges inclusive.
struct StageRect {
    double left, top, right, bottom;
};

inline bool BoxOverlaps(const BoundingBox& b, const StageRect& r) {
    return b.right >= r.left && b.left <= r.right && b.bottom >= r.top && b.top <= r.bottom;
}
inline bool BoxInside(const BoundingBox& b, const StageRect& r) {
    return b.left >= r.left && b.right <= r.right && b.top >= r.top && b.bottom <= r.bottom;
}
inline bool PointInside(const CObjectInstance* i, const StageRect& r) {
    return i->x >= r.left && i->x <= r.right && i->y >= r.top && i->y <= r.bottom;
}

// The whole instance lies in r (the box with a sprite, else the point).
inline bool WhollyInside(CObjectInstance* i, const StageRect& r) {
    return HasSprite(i) ? BoxInside(FreshBox(i), r) : PointInside(i, r);
}
// Some of the instance lies in r.
inline bool Touches(CObjectInstance* i, const StageRect& r) {
    return HasSprite(i) ? BoxOverlaps(FreshBox(i), r) : PointInside(i, r);
}

// The view's rectangle, each edge rounded to the nearest whole number (halves
// to even).
StageRect ViewRect(const SRoomView& v) {
    return StageRect{std::nearbyint(static_cast<double>(v.xview)), std::nearbyint(static_cast<double>(v.yview)),
                     std::nearbyint(static_cast<double>(v.xview + v.wview)),
                     std::nearbyint(static_cast<double>(v.yview + v.hview))};
}

// The view events first + k for each visible view k, where fires(instance,
// view rectangle) holds.
template <typename Fires>
void PerVisibleView(int first, uint64_t serial, Fires fires) {
    if (!CurrentRoom->viewsEnabled) return;
    for (int k = 0; k < CGameRoom::ViewCount; ++k) {
        const SRoomView* view = CurrentRoom->views[k];
        if (!view || !view->visible) continue;
        const StageRect r = ViewRect(*view);
        const int number = first + k;
        WalkObjectList(ev_other, number, serial, [&r, number, &fires](CObjectInstance* i) {
            if (fires(i, r)) Event_Perform(i, i, ev_other, number);
        });
    }
}

inline bool MouseOn(CObjectInstance* i, int32_t x, int32_t y) {
    return i->CollisionPoint(static_cast<float>(x), static_cast<float>(y), true);
}

// Whether the instance has a skeleton animation, as GetSkeletonAnimation
// gives it (made on first use), without a call for an instance whose sprite
// is no skeleton sprite: the stage asks it of every instance it passes.
inline bool HasSkeleton(const CObjectInstance* i) {
    if (i->skeleton) return true;
    const CSprite* sprite = Sprite_Get(i->sprite_index);
    return sprite && sprite->kind == SPRITE_SKELETON && i->GetSkeletonAnimation();
}

// The box rejection of the instance test, done here so that the common miss
// costs no call. Skeleton boxes are the collision test's own business.
inline bool BoxesMayMeet(CObjectInstance* i, CObjectInstance* j) {
    if (HasSkeleton(i) || HasSkeleton(j)) return true;
    if (i->bboxDirty) i->Compute_BoundingBox();
    if (j->bboxDirty) j->Compute_BoundingBox();
    const BoundingBox &a = i->bbox, &b = j->bbox;
    return b.left <= a.right && a.left <= b.right && b.top <= a.bottom && a.top <= b.bottom;
}

inline void BackToPrevious(CObjectInstance* i) {
    i->SetPosition(i->xprevious, i->yprevious);
    i->path_position = i->path_positionprevious;
}

inline void MoveAgain(CObjectInstance* i) {
    i->PathStep();
    i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
}

}  // namespace

void HandleStep(int number) {
    ProfileScope section(PROFILE_HANDLE_STEP);
    PerformList(ev_step, number);
}

void HandleAlarm() {
    ProfileScope section(PROFILE_HANDLE_ALARM);
    // One serial for all twelve passes: an instance an alarm creates gets no
    // alarm in this stage.
    const uint64_t serial = TakeSerial();
    for (int alarm = 0; alarm < INSTANCE_ALARMS; ++alarm) {
        WalkObjectList(ev_alarm, alarm, serial, [alarm](CObjectInstance* i) {
            int32_t& value = i->alarms[alarm];
            if (value < 0) return;
            if (--value == 0) Event_Perform(i, i, ev_alarm, alarm);
        });
    }
}

void HandleKeyEvent(int type, int key) {
    if (static_cast<unsigned>(key) >= static_cast<unsigned>(OBJECT_LIST_NUMBERS)) return;
    PerformList(type, key);
}

void HandleKeyboard() {
    bool anyHeld = false, anyPressed = false, anyReleased = false;
    for (int code = 8; code < IO_KEY_COUNT; ++code) {
        const bool pressed = IO_KeyPressed(code);
        const bool released = IO_KeyReleased(code);
        if (pressed || IO_KeyDown(code)) {
            anyHeld = true;
            HandleKeyEvent(ev_keyboard, code);
        }
        if (pressed) {
            anyPressed = true;
            HandleKeyEvent(ev_keypress, code);
        }
        if (released) {
            anyReleased = true;
            HandleKeyEvent(ev_keyrelease, code);
        }
    }
    HandleKeyEvent(ev_keyboard, anyHeld ? 1 : 0);
    HandleKeyEvent(ev_keypress, anyPressed ? 1 : 0);
    HandleKeyEvent(ev_keyrelease, anyReleased ? 1 : 0);
}

void Joystick_Detect() {
    JOYINFO info;
    uint32_t word = Stage_JoystickWord & ~(STAGE_JOYSTICK_1 | STAGE_JOYSTICK_2);
    if (joyGetPos(JOYSTICKID1, &info) == JOYERR_NOERROR) word |= STAGE_JOYSTICK_1;
    if (joyGetPos(JOYSTICKID2, &info) == JOYERR_NOERROR) word |= STAGE_JOYSTICK_2;
    Stage_JoystickWord = word;
}

void HandleJoystickEvent(int number) { PerformList(ev_mouse, number); }

void HandleJoystick() {
    if (Stage_JoystickWord & STAGE_JOYSTICK_DETECT) {
        Stage_JoystickWord &= ~STAGE_JOYSTICK_DETECT;
        Joystick_Detect();
    }
    if (!(Stage_JoystickWord & (STAGE_JOYSTICK_1 | STAGE_JOYSTICK_2))) return;
    static constexpr struct {
        uint32_t bit;
        uint32_t id;
        int direction;  // left; right, up and down follow
        int button;     // button 1; buttons 2 to 8 follow
    } Sticks[2] = {{STAGE_JOYSTICK_1, JOYSTICKID1, 16, 21}, {STAGE_JOYSTICK_2, JOYSTICKID2, 31, 36}};
    for (const auto& stick : Sticks) {
        if (!(Stage_JoystickWord & stick.bit)) continue;
        JOYINFOEX info{};
        info.dwSize = sizeof info;
        info.dwFlags = JOY_RETURNALL;
        if (joyGetPosEx(stick.id, &info) != JOYERR_NOERROR) continue;
        if (info.dwXpos < 20000) HandleJoystickEvent(stick.direction);
        if (info.dwXpos > 44000) HandleJoystickEvent(stick.direction + 1);
        if (info.dwYpos < 20000) HandleJoystickEvent(stick.direction + 2);
        if (info.dwYpos > 44000) HandleJoystickEvent(stick.direction + 3);
        // Any button held performs all eight button events.
        if (info.dwButtons != 0)
            for (int b = 0; b < 8; ++b) HandleJoystickEvent(stick.button + b);
    }
}

void HandleMouseEvent(int number) { PerformList(ev_mouse, number); }

void HandleMouseEventAt(int number) {
    const int32_t x = Stage_MouseX, y = Stage_MouseY;
    WalkObjectList(ev_mouse, number, TakeSerial(), [number, x, y](CObjectInstance* i) {
        if (MouseOn(i, x, y)) Event_Perform(i, i, ev_mouse, number);
    });
}

void HandleMouseEnterLeave() {
    const int32_t x = Stage_MouseX, y = Stage_MouseY;
    const int32_t px = Stage_MousePreviousX, py = Stage_MousePreviousY;
    WalkObjectList(ev_mouse, 10, TakeSerial(), [=](CObjectInstance* i) {
        if (MouseOn(i, x, y) && !MouseOn(i, px, py)) Event_Perform(i, i, ev_mouse, 10);
    });
    WalkObjectList(ev_mouse, 11, TakeSerial(), [=](CObjectInstance* i) {
        if (MouseOn(i, px, py) && !MouseOn(i, x, y)) Event_Perform(i, i, ev_mouse, 11);
    });
}

void HandleMouse() {
    ProfileScope section(PROFILE_HANDLE_MOUSE);
    if (!Window_Visible) return;
    Stage_MousePreviousX = Stage_MouseX;
    Stage_MousePreviousY = Stage_MouseY;
    Stage_MouseX = Window_ViewsMouseGetX(0);
    Stage_MouseY = Window_ViewsMouseGetY(0);

    bool any = false;
    for (int b = 1; b <= 3; ++b) {
        if (!IO_ButtonDown(b, 0) && !IO_ButtonPressed(b, 0)) continue;
        any = true;
        HandleMouseEventAt(b - 1);
        HandleMouseEvent(b + 49);
    }
    if (!any) HandleMouseEventAt(3);
    for (int b = 1; b <= 3; ++b) {
        if (!IO_ButtonPressed(b, 0)) continue;
        HandleMouseEventAt(b + 3);
        HandleMouseEvent(12);
        HandleMouseEvent(b + 52);
    }
    for (int b = 1; b <= 3; ++b) {
        if (!IO_ButtonReleased(b, 0)) continue;
        HandleMouseEventAt(b + 6);
        HandleMouseEvent(13);
        HandleMouseEvent(b + 55);
    }
    HandleMouseEnterLeave();
    if (IO_WheelUp(0)) HandleMouseEvent(60);
    if (IO_WheelDown(0)) HandleMouseEvent(61);
}

void HandleTimelines() {
    const uint64_t serial = TakeSerial();
    if (!CurrentRoom) return;
    for (CObjectInstance* i = CurrentRoom->active.head; i;) {
        CObjectInstance* next = i->next;
        const int index = i->timeline_index;
        CTimeLine* line = index >= 0 && i->timeline_running && Serves(i, serial) ? TimeLine_Get(index) : nullptr;
        if (!line || line->GetMomentCount() == 0) {
            i = next;
            continue;
        }
        const float p = i->timeline_position;
        const float v = i->timeline_speed;
        const float target = p + v;
        // The bounds are found before any moment runs; a moment that changes the
        // time line is caught by TimeLine_ExecuteMoment's own checks.
        if (v == 0) {
            // A position moved forward by code runs what it passed over.
            const int end = line->FirstMomentAtOrAfter(p);
            for (int m = line->FirstMomentAtOrAfter(i->timelinePrevious); m < end; ++m)
                TimeLine_ExecuteMoment(i, i, index, m);
        } else if (v > 0) {
            const int end = line->FirstMomentAtOrAfter(target);
            for (int m = line->FirstMomentAtOrAfter(p); m < end; ++m) TimeLine_ExecuteMoment(i, i, index, m);
        } else {
            const int end = line->LastMomentAtOrBefore(target);
            for (int m = line->LastMomentAtOrBefore(p); m > end; --m) TimeLine_ExecuteMoment(i, i, index, m);
        }
        if (i->timeline_position == p) i->timeline_position = target;
        i->timelinePrevious = p;
        if (i->timeline_loop) {
            // The moments may have emptied or deleted the time line.
            line = TimeLine_Get(index);
            const int count = line ? line->GetMomentCount() : 0;
            if (count > 0) {
                const float last = static_cast<float>(line->GetMomentTime(count - 1));
                if (v >= 0) {
                    if (i->timeline_position > last) i->timeline_position = 0;
                } else if (i->timeline_position < 0) {
                    i->timeline_position = last;
                }
            }
        }
        i = next;
    }
}

void HandleOther() {
    ProfileScope section(PROFILE_HANDLE_OTHER);
    if (!CurrentRoom) return;
    const StageRect room{0, 0, static_cast<double>(CurrentRoom->width), static_cast<double>(CurrentRoom->height)};

    // Outside room: once per leaving.
    WalkObjectList(ev_other, 0, TakeSerial(), [&room](CObjectInstance* i) {
        if (Touches(i, room)) {
            i->outsideRoom = 0;
            return;
        }
        if (!i->outsideRoom) Event_Perform(i, i, ev_other, 0);
        i->outsideRoom = 1;
    });

    // Intersect boundary: every step the instance is not wholly inside.
    WalkObjectList(ev_other, 1, TakeSerial(), [&room](CObjectInstance* i) {
        if (!WhollyInside(i, room)) Event_Perform(i, i, ev_other, 1);
    });

    // Outside view k, then boundary of view k: only through visible views of a
    // room that uses them.
    const uint64_t outsideSerial = TakeSerial();
    PerVisibleView(40, outsideSerial, [](CObjectInstance* i, const StageRect& r) { return !Touches(i, r); });
    const uint64_t boundarySerial = TakeSerial();
    PerVisibleView(50, boundarySerial, [](CObjectInstance* i, const StageRect& r) { return !WhollyInside(i, r); });
}

bool Stage_IsAsyncEvent(int number) {
    return (number >= 60 && number <= 64) || number == 67 || (number >= 69 && number <= 72);
}

void HandleAsyncEvent(int number) {
    if (!Stage_IsAsyncEvent(number)) return;
    // PerformEvent directly: a pending room change does not hold results back.
    WalkObjectList(ev_other, number, TakeSerial(), [number](CObjectInstance* i) {
        PerformEvent(i, i, i->object_index, ev_other, number);
    });
}

void HandleNetworkingEvent(bool direct) {
    WalkObjectList(ev_other, 68, TakeSerial(), [direct](CObjectInstance* i) {
        if (direct) PerformEvent(i, i, i->object_index, ev_other, 68);
        else Event_Perform(i, i, ev_other, 68);
    });
}

namespace {

// A result map lives for its event only. The event may have destroyed it and
// made a map of its own under the same id: that one is the game's.
void DestroyResultMap(int32_t map, uint32_t generation) {
    if (map >= 0 && DSMap_Generation(map) == generation) DSMap_DestroyIfExists(map);
}

// A request's progress report: "id", "status" 1, "url", "contentLength" and
// "sizeDownloaded". A receiving request reports every frame, several at once,
// so the map an event left untouched is kept with its request and stored
// again with the two counts renewed: building one costs a dozen allocations.
// The game sees a new map each frame all the same (it cannot reach the kept
// one: its slot is free), with the same contents a new one would have.
constexpr int ProgressEntries = 5;
const char* const ProgressKeys[ProgressEntries] = {"id", "status", "url", "contentLength", "sizeDownloaded"};

// The values of one report: the two counts are read once, since the worker
// moves them on while the event runs.
struct Progress {
    double values[ProgressEntries];
    const char* url;
};

Progress ReadProgress(const HTTP_REQ_CONTEXT* c) {
    return {{static_cast<double>(c->id), 1.0, 0.0,
             static_cast<double>(c->content_length.load(std::memory_order_relaxed)),
             static_cast<double>(c->downloaded.load(std::memory_order_relaxed))},
            c->url ? c->url : ""};
}

CDS_Map* MakeProgressMap(const Progress& p) {
    auto* map = new CDS_Map();
    for (int i = 0; i < ProgressEntries; ++i) map->AddEntry(ProgressKeys[i], p.values[i], i == 2 ? p.url : nullptr);
    return map;
}

// The entries in the order a map made by MakeProgressMap lists them (by
// bucket); the same for every request.
const int* ProgressOrder() {
    static int order[ProgressEntries];
    static bool known = false;
    if (!known) {
        const CDS_Map* made = MakeProgressMap(Progress{});
        int i = 0;
        for (auto* e = static_cast<const DSMapNode*>(made->FindFirst()); e && i < ProgressEntries; e = e->next, ++i)
            for (int k = 0; k < ProgressEntries; ++k)
                if (std::strcmp(e->key.str, ProgressKeys[k]) == 0) order[i] = k;
        delete made;
        known = true;
    }
    return order;
}

// True when the map holds exactly what MakeProgressMap(p) put in it, in the
// order it put it there: no entry added, removed, replaced or reordered, and
// no lookup index of a map that once grew.
bool ProgressMapAsMade(const CDS_Map* map, const Progress& p) {
    if (map->Size() != ProgressEntries || map->IndexBytes() != ProgressEntries * sizeof(DSMapNode)) return false;
    const int* order = ProgressOrder();
    int i = 0;
    for (auto* e = static_cast<const DSMapNode*>(map->FindFirst()); e; e = e->next, ++i) {
        if (i >= ProgressEntries) return false;
        const int entry = order[i];
        if (e->key.kind != VALUE_STRING || !e->key.str || std::strcmp(e->key.str, ProgressKeys[entry]) != 0)
            return false;
        if (entry == 2) {
            if (e->value.kind != VALUE_STRING || !e->value.str || std::strcmp(e->value.str, p.url) != 0) return false;
        } else if (e->value.kind != VALUE_REAL || e->value.real != p.values[entry]) {
            return false;
        }
    }
    return i == ProgressEntries;
}

// The request's progress map for this report, the kept one renewed if any.
CDS_Map* TakeProgressMap(HTTP_REQ_CONTEXT* c, const Progress& p) {
    CDS_Map* map = c->progress_map;
    c->progress_map = nullptr;
    if (!map) return MakeProgressMap(p);
    const int* order = ProgressOrder();
    int i = 0;
    for (auto* e = static_cast<DSMapNode*>(map->FindFirst()); e && i < ProgressEntries; e = e->next, ++i)
        if (order[i] == 3 || order[i] == 4) e->value.real = p.values[order[i]];  // the two counts
    return map;
}

// After the event: the map, when still the stage's and as it was made, goes
// back to its request; otherwise it ends as any result map does.
void EndProgressMap(HTTP_REQ_CONTEXT* c, const Progress& p, int32_t index, uint32_t generation) {
    CDS_Map* map = DSMap_Take(index, generation);
    if (map && ProgressMapAsMade(map, p))
        c->progress_map = map;
    else
        delete map;
}

}  // namespace

void HandleAsync() {
    Push_Tick();
    Zarn_ProcessScriptCallbacks();
    Http_Tick();

    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c;) {
        if (!c->active) {
            c = c->next;
            continue;
        }
        if (c->per_frame) c->per_frame(c);
        const int32_t state = c->state.load(std::memory_order_acquire);
        if (state == REQUEST_RECEIVING) {
            async_load = -1;
            if (c->completion) {
                const Progress progress = ReadProgress(c);
                uint32_t generation = 0;
                async_load = DSMap_Store(TakeProgressMap(c, progress), &generation);
                HandleAsyncEvent(62);
                EndProgressMap(c, progress, async_load, generation);
                async_load = -1;
            }
        } else if (state == REQUEST_FINISHED) {
            // Events may start new requests (pushed at the head), so unlink by search.
            Http_UnlinkContext(c);
            async_load = -1;
            if (c->completion) {
                const int number = c->completion(c, c->user_data, &async_load);
                const uint32_t generation = DSMap_Generation(async_load);
                if (number >= 60) HandleAsyncEvent(number);
                DestroyResultMap(async_load, generation);
            }
            async_load = -1;
            if (c->cleanup) c->cleanup(c);
            delete c;
            c = g_pHttpHead;
            continue;
        }
        c = c->next;
    }
}

namespace {

// One pair's work for an instance i of a, from node nj of b's list on, in list
// order, exactly as the stage gives it. True when anything ran that may have
// moved, reshaped or removed instances (an event, or a solid pair's moves).
bool CollideFrom(CObjectInstance* i, ObjectInstanceNode* nj, uint64_t serial) {
    bool acted = false;
    while (nj) {
        ObjectInstanceNode* nextJ = nj->next;
        CObjectInstance* j = nj->instance;
        if (Serves(j, serial) && !i->deleted && BoxesMayMeet(i, j) && Collision_Instance(i, j, true)) {
            acted = true;
            if (i->solid || j->solid) {
                BackToPrevious(i);
                BackToPrevious(j);
            }
            Event_Perform(i, j, ev_collision, j->object_index);
            Event_Perform(j, i, ev_collision, i->object_index);
            if (i->solid || j->solid) {
                MoveAgain(i);
                MoveAgain(j);
                if (Collision_Instance(i, j, true)) {
                    BackToPrevious(i);
                    BackToPrevious(j);
                }
            }
        }
        nj = nextJ;
    }
    return acted;
}

// The instances of b bucketed by their boxes in a uniform grid, so that an
// instance of a looks only at the b instances whose boxes may meet its own.
// It describes b as it was when built: after anything has acted the stage
// finishes that instance of a by the plain walk, and the grid is built again
// unless every box is still the one it was filed under.
class CollisionGrid {
public:
    void Free() {
        MemMgr_Free(m_entries);
        MemMgr_Free(m_cellStart);
        MemMgr_Free(m_cellItems);
        MemMgr_Free(m_candidates);
        MemMgr_Free(m_stamps);
        *this = CollisionGrid();
    }

    void Build(const ObjectInstanceList& list) {
        m_count = 0;
        Reserve(&m_entries, &m_entryCapacity, list.count);
        m_wide = 0;
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        int64_t widthSum = 0, heightSum = 0;
        for (ObjectInstanceNode* n = list.head; n; n = n->next) {
            CObjectInstance* j = n->instance;
            if (j->bboxDirty) j->Compute_BoundingBox();
            Entry& e = m_entries[m_count++];
            e.node = n;
            e.box = j->bbox;
            e.hasSkeleton = HasSkeleton(j);
            e.alwaysTest = e.hasSkeleton;
            if (e.alwaysTest) continue;
            left = std::min<int64_t>(left, e.box.left);
            top = std::min<int64_t>(top, e.box.top);
            right = std::max<int64_t>(right, e.box.right);
            bottom = std::max<int64_t>(bottom, e.box.bottom);
            widthSum += static_cast<int64_t>(e.box.right) - e.box.left + 1;
            heightSum += static_cast<int64_t>(e.box.bottom) - e.box.top + 1;
        }
        if (left > right) left = right = top = bottom = 0;
        // Cells about twice the average box, and about as many cells as boxes.
        const int64_t n = std::max<int32_t>(m_count, 1);
        m_left = left;
        m_top = top;
        m_cellW = std::max<int64_t>(2 * widthSum / n, 1);
        m_cellH = std::max<int64_t>(2 * heightSum / n, 1);
        m_cols = static_cast<int32_t>(std::min<int64_t>((right - left) / m_cellW + 1, 256));
        m_rows = static_cast<int32_t>(std::min<int64_t>((bottom - top) / m_cellH + 1, 256));
        m_cellW = std::max<int64_t>(m_cellW, (right - left) / m_cols + 1);
        m_cellH = std::max<int64_t>(m_cellH, (bottom - top) / m_rows + 1);
        m_invW = 1.0 / static_cast<double>(m_cellW);
        m_invH = 1.0 / static_cast<double>(m_cellH);

        // Counting sort of the entries into their cells; boxes over many cells
        // are tested with every instance instead.
        const int32_t cells = m_cols * m_rows;
        Reserve(&m_cellStart, &m_cellStartCapacity, cells + 1);
        std::fill(m_cellStart, m_cellStart + cells + 1, 0);
        int32_t items = 0;
        for (int32_t k = 0; k < m_count; ++k) {
            Entry& e = m_entries[k];
            if (!e.alwaysTest && !Span(e.box, &e.span)) e.alwaysTest = true;
            if (e.alwaysTest) {
                ++m_wide;
                continue;
            }
            ForCells(e.span, [this](int32_t cell) { ++m_cellStart[cell + 1]; });
        }
        for (int32_t c = 0; c < cells; ++c) m_cellStart[c + 1] += m_cellStart[c];
        items = m_cellStart[cells];
        Reserve(&m_cellItems, &m_cellItemCapacity, items + m_wide);
        // The always-tested entries sit after the cells' items.
        int32_t wide = items;
        for (int32_t k = 0; k < m_count; ++k) {
            Entry& e = m_entries[k];
            if (e.alwaysTest) {
                m_cellItems[wide++] = k;
                continue;
            }
            ForCells(e.span, [this, k](int32_t cell) { m_cellItems[m_cellStart[cell]++] = k; });
        }
        // The fill moved each start to the next cell's: move them back.
        for (int32_t c = cells; c > 0; --c) m_cellStart[c] = m_cellStart[c - 1];
        m_cellStart[0] = 0;
        m_items = items;
        Reserve(&m_stamps, &m_stampCapacity, m_count);
        std::fill(m_stamps, m_stamps + m_count, 0u);
        m_stamp = 0;
        Reserve(&m_candidates, &m_candidateCapacity, m_count);
    }

    // Whether every instance still has the box it was filed under (events
    // often change nothing that matters here).
    bool StillMatches() const {
        for (int32_t k = 0; k < m_count; ++k) {
            const Entry& e = m_entries[k];
            CObjectInstance* j = e.node->instance;
            if (HasSkeleton(j) != e.hasSkeleton) return false;
            if (j->bboxDirty) j->Compute_BoundingBox();
            const BoundingBox& b = j->bbox;
            if (b.left != e.box.left || b.top != e.box.top || b.right != e.box.right || b.bottom != e.box.bottom)
                return false;
        }
        return true;
    }

    // The entries whose boxes meet box, in list order, as positions into the
    // entries; returns their number.
    int32_t Query(const BoundingBox& box) {
        if (++m_stamp == 0) {
            std::fill(m_stamps, m_stamps + m_count, 0u);
            m_stamp = 1;
        }
        int32_t found = 0;
        auto take = [this, &box, &found](int32_t k) {
            if (m_stamps[k] == m_stamp) return;
            m_stamps[k] = m_stamp;
            const Entry& e = m_entries[k];
            if (e.alwaysTest || (e.box.left <= box.right && box.left <= e.box.right && e.box.top <= box.bottom &&
                                 box.top <= e.box.bottom))
                m_candidates[found++] = k;
        };
        CellSpan span;
        if (Span(box, &span, true))
            ForCells(span, [this, &take](int32_t cell) {
                for (int32_t at = m_cellStart[cell]; at < m_cellStart[cell + 1]; ++at) take(m_cellItems[at]);
            });
        for (int32_t at = m_items; at < m_items + m_wide; ++at) take(m_cellItems[at]);
        std::sort(m_candidates, m_candidates + found);
        return found;
    }
    ObjectInstanceNode* Node(int32_t candidate) const { return m_entries[m_candidates[candidate]].node; }

private:
    struct CellSpan {
        int32_t col0, row0, col1, row1;
    };
    struct Entry {
        ObjectInstanceNode* node;
        BoundingBox box;
        CellSpan span;
        bool hasSkeleton;
        bool alwaysTest;
    };

    // The cells a box covers; false when it covers none (a query outside the
    // grid) or, unless clamped, too many to list.
    bool Span(const BoundingBox& box, CellSpan* out, bool clamp = false) const {
        int64_t c0 = Column(box.left), c1 = Column(box.right), r0 = Row(box.top), r1 = Row(box.bottom);
        if (clamp) {
            if (c1 < 0 || r1 < 0 || c0 >= m_cols || r0 >= m_rows) return false;
            c0 = std::max<int64_t>(c0, 0);
            r0 = std::max<int64_t>(r0, 0);
            c1 = std::min<int64_t>(c1, m_cols - 1);
            r1 = std::min<int64_t>(r1, m_rows - 1);
        } else if (c1 - c0 >= 16 || r1 - r0 >= 16 || (c1 - c0 + 1) * (r1 - r0 + 1) > 16) {
            return false;
        }
        *out = {static_cast<int32_t>(c0), static_cast<int32_t>(r0), static_cast<int32_t>(c1),
                static_cast<int32_t>(r1)};
        return true;
    }
    template <typename F>
    void ForCells(const CellSpan& s, F f) const {
        for (int32_t r = s.row0; r <= s.row1; ++r)
            for (int32_t c = s.col0; c <= s.col1; ++c) f(r * m_cols + c);
    }
    // The floor of a / b for b > 0, by the reciprocal inv = 1 / b: a box edge
    // and a cell size are far inside double's exact integers, so the product
    // cut to a whole number is off by a step or two at most, which the integer
    // checks put right (a division instruction per edge cost more than the
    // rest of a query).
    static int64_t FloorDiv(int64_t a, int64_t b, double inv) {
        int64_t q = static_cast<int64_t>(static_cast<double>(a) * inv);
        while (q * b > a) --q;
        while ((q + 1) * b <= a) ++q;
        return q;
    }
    int64_t Column(int64_t x) const { return FloorDiv(x - m_left, m_cellW, m_invW); }
    int64_t Row(int64_t y) const { return FloorDiv(y - m_top, m_cellH, m_invH); }
    template <typename T>
    static void Reserve(T** block, int32_t* capacity, int32_t need) {
        if (need <= *capacity) return;
        *capacity = std::max(need, *capacity * 2);
        MemoryManager::ResizeStored(block, sizeof(T) * static_cast<size_t>(*capacity), __FILE__, __LINE__);
    }

    Entry* m_entries = nullptr;
    int32_t m_entryCapacity = 0;
    int32_t m_count = 0;
    int32_t* m_cellStart = nullptr;
    int32_t m_cellStartCapacity = 0;
    int32_t* m_cellItems = nullptr;
    int32_t m_cellItemCapacity = 0;
    int32_t m_items = 0;
    int32_t m_wide = 0;
    int32_t* m_candidates = nullptr;
    int32_t m_candidateCapacity = 0;
    uint32_t* m_stamps = nullptr;
    int32_t m_stampCapacity = 0;
    uint32_t m_stamp = 0;
    int64_t m_left = 0, m_top = 0, m_cellW = 1, m_cellH = 1;
    double m_invW = 1.0, m_invH = 1.0;
    int32_t m_cols = 1, m_rows = 1;
};

CollisionGrid g_grid;

// Below these counts the plain walk costs less than building a grid.
constexpr int32_t GridMinimumA = 16;
constexpr int32_t GridMinimumB = 32;

}  // namespace

bool Stage_CollisionGrid = true;

void Stage_Free() { g_grid.Free(); }

void HandleCollision() {
    ProfileScope section(PROFILE_HANDLE_COLLISION);
    CollisionGrid& grid = g_grid;
    const CollisionPairList& pairs = Object_CollisionPairs;
    for (int32_t p = 0; p < pairs.count; ++p) {
        CObjectDef* a = pairs.pairs[p].objectA;
        CObjectDef* b = pairs.pairs[p].objectB;
        if (!a || !a->ownInstances.head) continue;
        const uint64_t serial = TakeSerial();
        if (!b || !b->ownInstances.head) continue;
        const bool useGrid =
            Stage_CollisionGrid && a->ownInstances.count >= GridMinimumA && b->ownInstances.count >= GridMinimumB;
        bool gridBuilt = false, gridChecked = false;
        int32_t builds = 0;
        for (ObjectInstanceNode* ni = a->ownInstances.head; ni;) {
            ObjectInstanceNode* nextI = ni->next;
            CObjectInstance* i = ni->instance;
            if (!Serves(i, serial)) {
                ni = nextI;
                continue;
            }
            // A grid rebuilt for most instances of a costs more than the walk.
            if (!useGrid || HasSkeleton(i) || builds > a->ownInstances.count / 8 + 4) {
                CollideFrom(i, b->ownInstances.head, serial);
                ni = nextI;
                continue;
            }
            if (!gridBuilt || (!gridChecked && !grid.StillMatches())) {
                grid.Build(b->ownInstances);
                gridBuilt = true;
                ++builds;
            }
            gridChecked = true;
            if (i->bboxDirty) i->Compute_BoundingBox();
            const int32_t found = grid.Query(i->bbox);
            for (int32_t c = 0; c < found; ++c) {
                ObjectInstanceNode* nj = grid.Node(c);
                CObjectInstance* j = nj->instance;
                if (!Serves(j, serial) || i->deleted || !Collision_Instance(i, j, true)) continue;
                // Something will act: from here on the world may change, so this
                // instance of a finishes by the plain walk.
                CollideFrom(i, nj, serial);
                gridChecked = false;
                break;
            }
            ni = nextI;
        }
    }
}
