/*
 * Holds the time lines in a table by index and runs the code attached to their moments.
 * TimeLine_Load fills the table from a chunk, TimeLine_Prepare then compiles the events, and
 * TimeLine_ExecuteMoment looks up a time line and hands over to RunMoment. Each time line keeps
 * two parallel arrays, entries and ascending times, which the binary searches depend on. Moment
 * code may change or delete the time line it runs on, so removed events and the object itself are
 * freed once the outermost run has returned. Compiling and running both pass the current moment
 * through the shared g_CurrentEvent and put its old value back afterwards.
 */
#include "Files/timeline/TimeLine_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Platform/ResourceTable.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace {

ResourceTable<CTimeLine> g_timeLines;

// Handed to the table as its way to free an element, so a time line whose moment is running
// outlives its slot instead of being deleted at once.
void Release(CTimeLine* timeLine) { timeLine->Release(); }

}  // namespace

// ---------------------------------------------------------------------------
// CTimeLine

CTimeLine::CTimeLine()
    : m_count(0), m_capacity(0), m_entries(nullptr), m_times(nullptr), m_running(0), m_deleted(false),
      m_dropped(nullptr), m_droppedCount(0) {}

// Events go before the arrays that point to them. DropEntry either deletes an event or queues it,
// and ReleaseDropped empties that queue before its buffer is freed.
CTimeLine::~CTimeLine() {
    for (int i = 0; i < m_count; ++i) DropEntry(m_entries[i]);
    m_count = 0;
    m_running = 0;
    ReleaseDropped();
    MemMgr_Free(m_entries);
    MemMgr_Free(m_times);
    MemMgr_Free(m_dropped);
}

// Capacity starts at 4 and doubles: a request for 9 goes 4, 8, 16. Both arrays grow together,
// because one index addresses the two of them.
void CTimeLine::Reserve(int count) {
    if (count <= m_capacity) return;
    int capacity = m_capacity ? m_capacity : 4;
    while (capacity < count) capacity *= 2;
    size_t n = static_cast<size_t>(capacity);
    MemoryManager::ResizeStored(&m_entries, sizeof(uintptr_t) * n, __FILE__, __LINE__);
    MemoryManager::ResizeStored(&m_times, sizeof(int32_t) * n, __FILE__, __LINE__);
    m_capacity = capacity;
}

// A script entry owns nothing; an event goes now, or after the run when moment
// code is running (it may be the event that asked for its own removal).
void CTimeLine::DropEntry(uintptr_t entry) {
    if (entry == 0 || IsScriptEntry(entry)) return;
    CEvent* event = reinterpret_cast<CEvent*>(entry);
    if (m_running == 0) {
        delete event;
        return;
    }
    // The queue grows by one pointer per dropped event, and its buffer is kept for later runs
    // until the destructor.
    MemoryManager::ResizeStored(&m_dropped, sizeof(CEvent*) * static_cast<size_t>(m_droppedCount + 1), __FILE__,
                                __LINE__);
    m_dropped[m_droppedCount++] = event;
}

void CTimeLine::ReleaseDropped() {
    for (int i = 0; i < m_droppedCount; ++i) delete m_dropped[i];
    m_droppedCount = 0;
}

int32_t CTimeLine::GetMomentTime(int i) const { return i >= 0 && i < m_count ? m_times[i] : 0; }

// An empty entry (0) is even, so it passes the script test and comes back as a null pointer.
CEvent* CTimeLine::GetMomentEvent(int i) const {
    if (i < 0 || i >= m_count || IsScriptEntry(m_entries[i])) return nullptr;
    return reinterpret_cast<CEvent*>(m_entries[i]);
}

int32_t CTimeLine::GetMomentScript(int i) const {
    if (i < 0 || i >= m_count || !IsScriptEntry(m_entries[i])) return -1;
    // Undoes the script * 2 + 1 coding: entry 11 gives script 5.
    return static_cast<int32_t>(m_entries[i] >> 1);
}

// With times 10, 20, 30, t = 20 ends at index 1 and matches; t = 25 ends at index 2, whose time is
// 30, so the result is -1.
int CTimeLine::FindMoment(int32_t t) const {
    // First index whose time is at least t; the times ascend.
    int lo = 0, hi = m_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (m_times[mid] < t) lo = mid + 1;
        else hi = mid;
    }
    return lo < m_count && m_times[lo] == t ? lo : -1;
}

int CTimeLine::FirstMomentAtOrAfter(double x) const {
    int lo = 0, hi = m_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (static_cast<double>(m_times[mid]) < x) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Finds the first time above x and steps back one. With times 10, 20, 30, x = 25 stops at 2 and
// gives 1, while x = 5 stops at 0 and gives -1.
int CTimeLine::LastMomentAtOrBefore(double x) const {
    int lo = 0, hi = m_count;  // first index whose time is above x
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (static_cast<double>(m_times[mid]) <= x) lo = mid + 1;
        else hi = mid;
    }
    return lo - 1;
}

void CTimeLine::AddMomentScript(int32_t t, int32_t s) {
    int at = FirstMomentAtOrAfter(static_cast<double>(t));
    // Times stay strictly ascending, so a second moment at t is refused before anything is moved.
    if (at < m_count && m_times[at] == t) return;
    Reserve(m_count + 1);
    size_t later = static_cast<size_t>(m_count - at);
    // The ranges overlap, hence memmove. Adding 20 to times 10, 30 gives at = 1 and later = 1: 30
    // moves to index 2 and 20 takes index 1. At the end, later is 0 and nothing moves.
    std::memmove(m_entries + at + 1, m_entries + at, sizeof(uintptr_t) * later);
    std::memmove(m_times + at + 1, m_times + at, sizeof(int32_t) * later);
    m_entries[at] = static_cast<uintptr_t>(static_cast<uint32_t>(s)) * 2 + 1;
    m_times[at] = t;
    ++m_count;
}

void CTimeLine::SetMomentScript(int32_t t, int32_t s) {
    int i = FindMoment(t);
    if (i < 0) return;
    // The slot gets its new entry before the old one is dropped, so the array never points to a
    // deleted event.
    uintptr_t old = m_entries[i];
    m_entries[i] = static_cast<uintptr_t>(static_cast<uint32_t>(s)) * 2 + 1;
    DropEntry(old);
}

void CTimeLine::ClearMoment(int32_t t) {
    int i = FindMoment(t);
    if (i < 0) return;
    // Keep the entry first, since the shift below overwrites its slot. With 5 moments and i = 1,
    // the 3 later ones move down.
    uintptr_t old = m_entries[i];
    size_t later = static_cast<size_t>(m_count - i - 1);
    std::memmove(m_entries + i, m_entries + i + 1, sizeof(uintptr_t) * later);
    std::memmove(m_times + i, m_times + i + 1, sizeof(int32_t) * later);
    --m_count;
    DropEntry(old);
}

void CTimeLine::Clear() {
    int count = m_count;
    // The count goes to zero first, so the time line already reads as empty while its events are
    // dropped. The arrays keep their capacity.
    m_count = 0;
    for (int i = 0; i < count; ++i) DropEntry(m_entries[i]);
}

bool CTimeLine::LoadFromData(const IFFReader& reader, uint64_t record) {
    Clear();
    uint8_t* head;
    if (!reader.Range(record, 8, &head)) return false;
    uint32_t m = IFFReader::Load32(head + 4);
    uint8_t* pairs;
    // The size is computed in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits
    // and pass as an empty list. The check precedes Reserve, so a damaged count cannot drive the
    // allocation.
    if (!reader.Range(record + 8, static_cast<uint64_t>(m) * 8, &pairs, record + 4)) return false;
    Reserve(static_cast<int>(m));
    for (uint32_t i = 0; i < m; ++i) {
        uint64_t pairOffset = record + 8 + static_cast<uint64_t>(i) * 8;
        int32_t time = static_cast<int32_t>(IFFReader::Load32(pairs + i * 8));
        // Every lookup relies on ascending times.
        if (i > 0 && time <= m_times[i - 1]) return reader.Fail(pairOffset, "moment times out of order");
        uint32_t entryOffset = IFFReader::Load32(pairs + i * 8 + 4);
        uintptr_t entry = 0;
        if (entryOffset != 0) {
            // A moment's entry is {action count, first action}: an object's event
            // entry without its leading sub-number word.
            if (entryOffset < 4) return reader.Fail(pairOffset + 4, "moment entry outside the data");
            CEvent* event = new CEvent();
            // The event reader expects the sub-number word in front, so it starts 4 bytes earlier:
            // offset 100 is read from 96. Offsets below 4 were refused because the subtraction
            // would wrap.
            if (!event->LoadFromData(reader, entryOffset - 4, pairOffset + 4)) {
                delete event;
                return false;
            }
            entry = reinterpret_cast<uintptr_t>(event);
        }
        m_times[i] = time;
        m_entries[i] = entry;
        // The count follows each finished moment, so if a later one fails, the events loaded so
        // far are still owned and get freed with the time line.
        m_count = static_cast<int32_t>(i + 1);
    }
    return true;
}

// Sets the type and number but not the index, and restores nothing: TimeLine_Prepare does both
// around this call.
bool CTimeLine::Prepare() {
    g_CurrentEvent.type = TIMELINE_EVENT_TYPE;
    for (int i = 0; i < m_count; ++i) {
        g_CurrentEvent.number = m_times[i];
        CEvent* event = GetMomentEvent(i);
        // The event reports its own failure.
        if (event && !event->Compile()) return false;
    }
    return true;
}

void CTimeLine::Release() {
    if (m_running > 0)
        m_deleted = true;
    else
        delete this;
}

void CTimeLine::RunMoment(CObjectInstance* self, CObjectInstance* other, int index, int i) {
    if (i < 0 || i >= m_count || m_entries[i] == 0) return;
    // The entry and its time are read before the code runs, because that code may shift, replace
    // or reallocate the arrays.
    uintptr_t entry = m_entries[i];
    EventContext saved = g_CurrentEvent;
    g_CurrentEvent.index = index;
    g_CurrentEvent.type = TIMELINE_EVENT_TYPE;
    g_CurrentEvent.number = m_times[i];

    // A counter rather than a flag, because runs can nest on one time line: the inner return goes
    // from 2 to 1 and frees nothing, the outer one reaches 0 and cleans up.
    ++m_running;
    if (IsScriptEntry(entry)) {
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0.0);
        Script_Execute(static_cast<int>(entry >> 1), self, other, 0, &result, nullptr);
        ScriptValue_Free(&result);
    } else {
        reinterpret_cast<CEvent*>(entry)->Execute(self, other);
    }
    --m_running;

    g_CurrentEvent = saved;
    if (m_running == 0) {
        ReleaseDropped();
        // Must stay the last step, since no member may be touched after it.
        if (m_deleted) delete this;
    }
}

// ---------------------------------------------------------------------------
// Table

int TimeLine_Count() { return g_timeLines.Count(); }

bool TimeLine_Exists(int index) { return g_timeLines.Exists(index); }

CTimeLine* TimeLine_Get(int index) { return g_timeLines.Get(index); }

const char* TimeLine_Name(int index) { return g_timeLines.Name(index); }

int TimeLine_Find(const char* name) { return g_timeLines.Find(name); }

int TimeLine_Add() { return g_timeLines.Append(new CTimeLine(), "__newtimeline"); }

bool TimeLine_Delete(int index) {
    if (!TimeLine_Exists(index)) return false;
    // The slot is emptied before the release, so the index no longer finds the time line even if
    // its moment code is still running.
    Release(g_timeLines.Take(index));
    return true;
}

void TimeLine_SetName(int index, const char* name) {
    if (index < 0) return;
    // Naming index 5 needs a table of at least 6 slots.
    g_timeLines.Extend(index + 1);
    if (!g_timeLines.Exists(index)) g_timeLines.Put(index, new CTimeLine(), nullptr);
    g_timeLines.Rename(index, name);
}

// Drops the time lines themselves too, not just their names.
void TimeLine_ClearNames() { TimeLine_Clear(); }

void TimeLine_Clear() { g_timeLines.Free(Release); }

void TimeLine_Free() { TimeLine_Clear(); }

bool TimeLine_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    // The old time lines go before reading starts, so they are gone even when the new data turns
    // out to be damaged.
    TimeLine_Clear();
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    return g_timeLines.LoadChunk(
        reader, [&reader](CTimeLine* timeLine, uint32_t record) { return timeLine->LoadFromData(reader, record); },
        Release);
}

bool TimeLine_Prepare() {
    // Saved once around the whole loop and restored on failure as well, so compiling leaves no
    // trace in the caller's event context.
    EventContext saved = g_CurrentEvent;
    bool ok = true;
    for (int i = 0; ok && i < g_timeLines.Count(); ++i)
        if (CTimeLine* timeLine = g_timeLines.Get(i)) {
            g_CurrentEvent.index = i;
            ok = timeLine->Prepare();
        }
    g_CurrentEvent = saved;
    return ok;
}

void TimeLine_ExecuteMoment(CObjectInstance* self, CObjectInstance* other, int index, int moment) {
    if (RoomRequest != ROOM_REQUEST_NONE) return;
    CTimeLine* timeLine = TimeLine_Get(index);
    if (!timeLine) return;
    // The time line may have deleted itself by the time this returns, so the pointer must not be
    // used afterwards.
    timeLine->RunMoment(self, other, index, moment);
}
