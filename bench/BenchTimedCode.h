// Vimble's code table with every entry timed, for the benchmarks of the game's
// own frames: the time of the outermost entry running is kept per entry (a
// script an event calls counts inside that event). The first room goes straight
// to the game room and the master controller stands idle; a benchmark idles
// more entries through the adjust function.
//
// The timing itself (two clock reads an entry) costs the frame it measures;
// SetEntryTiming(false) puts the plain entries in the table, so a benchmark
// can take its code figure from timed frames and its frame figure from
// untimed ones. The runner reaches the entries through the table's slots, so
// the switch holds from the next entry run on.
#pragma once

#include <time.h>

#include <cstddef>
#include <utility>

#include "Files/Run/Run_Command.h"
#include "game/GameCode.h"
#include "vimble/GameIndex.h"

namespace BenchTimedCode {

inline double NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

inline const CompiledCodeEntry* g_original = nullptr;
inline CompiledCodeEntry g_timed[GameIndex::CodeCount];
// The two contents of the table the runner holds: the timed entries and the
// plain ones, each with the benchmark's adjustments.
inline CompiledCodeEntry g_timedEntries[GameIndex::CodeCount];
inline CompiledCodeEntry g_plainEntries[GameIndex::CodeCount];
inline bool g_entryTiming = true;
inline int g_depth = 0;
inline double g_enteredAt = 0;
inline double g_entryNs[GameIndex::CodeCount];

inline void Enter() {
    if (g_depth++ == 0) g_enteredAt = NowNs();
}
inline void Leave(size_t entry) {
    if (--g_depth == 0) g_entryNs[entry] += NowNs() - g_enteredAt;
}

template <size_t I>
void TimedEvent(CObjectInstance* self, CObjectInstance* other) {
    Enter();
    g_original[I].event(self, other);
    Leave(I);
}
template <size_t I>
ScriptValue* TimedScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc,
                         ScriptValue** argv) {
    Enter();
    ScriptValue* r = g_original[I].script(self, other, result, argc, argv);
    Leave(I);
    return r;
}

inline void ToTheGameRoom(CObjectInstance*, CObjectInstance*) { Run_RoomGoto(GameIndex::Room::room_game_master); }
inline void Idle(CObjectInstance*, CObjectInstance*) {}

// The timed functions in tables, filled in a loop: a fold over every entry
// nests deeper than clang allows once the game has a few hundred of them.
template <size_t... I>
void WrapAll(std::index_sequence<I...>) {
    static constexpr decltype(&TimedEvent<0>) events[] = {TimedEvent<I>...};
    static constexpr decltype(&TimedScript<0>) scripts[] = {TimedScript<I>...};
    for (size_t i = 0; i < sizeof...(I); i++) {
        g_timed[i] = {g_original[i].name, g_original[i].event ? events[i] : nullptr,
                      g_original[i].script ? scripts[i] : nullptr};
    }
}

inline void AdjustForTheBench(CompiledCodeEntry* entries) {
    entries[GameIndex::Code::vns_Room_room_init_Create].event = ToTheGameRoom;
    entries[GameIndex::Code::vns_Object_obj_controller_Step_0].event = Idle;
}

// Whether the entries run timed (g_entryNs adds up) or plain; timed is where
// the table starts.
inline void SetEntryTiming(bool on) {
    if (on == g_entryTiming) return;
    g_entryTiming = on;
    const CompiledCodeEntry* from = on ? g_timedEntries : g_plainEntries;
    for (size_t k = 0; k < GameIndex::CodeCount; ++k) g_timed[k] = from[k];
}

// Made once; adjust, when given, then changes entries of the timed table.
inline const CompiledGameCode& TimedCode(void (*adjust)(CompiledCodeEntry* entries) = nullptr) {
    static CompiledGameCode code = [adjust] {
        CompiledGameCode c = Vimble::GameCode();
        g_original = c.entries;
        WrapAll(std::make_index_sequence<GameIndex::CodeCount>());
        for (size_t k = 0; k < GameIndex::CodeCount; ++k) g_plainEntries[k] = g_original[k];
        for (CompiledCodeEntry* entries : {g_timed, g_plainEntries}) {
            AdjustForTheBench(entries);
            if (adjust) adjust(entries);
        }
        for (size_t k = 0; k < GameIndex::CodeCount; ++k) g_timedEntries[k] = g_timed[k];
        g_entryTiming = true;
        c.entries = g_timed;
        return c;
    }();
    return code;
}

}  // namespace BenchTimedCode
