// Time lines: lists of moments, each a step number with code (a code object or
// a script) run when an instance's time-line position passes it; the table of
// time lines by index with a parallel array of names.
#pragma once

#include <cstdint>

#include "Files/Runner/Runner_Reader.h"

class CEvent;
class CObjectInstance;

// The event type a moment runs with (event_type reads it).
constexpr int TIMELINE_EVENT_TYPE = 100000;

class CTimeLine {
public:
    CTimeLine();
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Reads the time-line record at the container offset record: name offset,
    // moment count m, then m pairs {time, offset of {action count, offset of the
    // first action record}}. Times must ascend. False for damaged data.
    bool LoadFromData(const IFFReader& reader, uint64_t record);
    // Compiles the moments' code given as text (event_number set to each time);
    // false at the first failure.
    bool Prepare();

    int32_t GetMomentCount() const { return m_count; }
    // 0 when i is out of range.
    int32_t GetMomentTime(int i) const;
    // The moment's event, or null (out of range, or a script entry).
    CEvent* GetMomentEvent(int i) const;
    // The moment's script index, or -1 when the entry is no script.
    int32_t GetMomentScript(int i) const;
    // The first index whose time equals t, or -1.
    int FindMoment(int32_t t) const;
    // 0 without moments; the count when x is past the last time; else the first
    // index whose time is at least x.
    int FirstMomentAtOrAfter(double x) const;
    // -1 without moments or when x is below the first time; else the last index
    // whose time is at most x.
    int LastMomentAtOrBefore(double x) const;
    // Inserts a moment at time t running script s, keeping the times ascending;
    // nothing when a moment at t exists.
    void AddMomentScript(int32_t t, int32_t s);
    // The moment at time t runs script s from now on (its old entry goes).
    void SetMomentScript(int32_t t, int32_t s);
    // Removes the moment at exactly time t; later moments move down.
    void ClearMoment(int32_t t);
    // Removes every moment.
    void Clear();

    // Runs moment i with self and other (no checks of the room state).
    void RunMoment(CObjectInstance* self, CObjectInstance* other, int index, int i);

    // An entry is 0 (nothing), a CEvent's address (even) or script * 2 + 1.
    static bool IsScriptEntry(uintptr_t entry) { return (entry & 1) != 0; }

    // Leaves the table: freed now, or when the moment code running on it returns.
    void Release();

private:
    void Reserve(int count);
    void DropEntry(uintptr_t entry);
    void ReleaseDropped();

    int32_t m_count;
    int32_t m_capacity;
    uintptr_t* m_entries;  // managed, m_capacity entries
    int32_t* m_times;      // managed, ascending
    // While moment code runs, events taken out of the time line wait here
    // (the running one may be among them), and a deletion of the time line
    // itself waits until the outermost run returns.
    int32_t m_running;
    bool m_deleted;
    CEvent** m_dropped;
    int32_t m_droppedCount;
};

// The table. Slots keep their index for good: deleting a time line empties its
// slot and later indices stay where they are.
int TimeLine_Count();
bool TimeLine_Exists(int index);
// The name, or "<undefined>" when there is no time line of that index.
const char* TimeLine_Name(int index);
// The lowest index holding a time line named exactly name (case-sensitive), or -1.
int TimeLine_Find(const char* name);
CTimeLine* TimeLine_Get(int index);
// Appends an empty time line named "__newtimeline<index>"; returns the index.
int TimeLine_Add();
// Frees the time line and its name; false when there is none at index.
bool TimeLine_Delete(int index);
// Names slot index (copied), with an empty time line when the slot has none,
// growing the table with empty slots.
void TimeLine_SetName(int index, const char* name);
void TimeLine_ClearNames();

// Empties the table: before the game data's chunks are read (Clear) and at
// shutdown (Free).
void TimeLine_Clear();
void TimeLine_Free();
// The "TMLN" chunk loader. False, with the table left empty, for damaged data.
bool TimeLine_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Compiles every moment's code; the first failure is shown as a fatal error and
// gives false.
bool TimeLine_Prepare();

// Runs moment `moment` of time line `index` for self and other with event_object,
// event_type and event_number set to the index, 100000 and the moment's time.
// Nothing while a room change is pending, for a missing time line or a moment
// without an entry.
void TimeLine_ExecuteMoment(CObjectInstance* self, CObjectInstance* other, int index, int moment);
