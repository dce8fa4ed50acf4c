// One event of an object: the code object that runs it and its code text.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Main.h"

class CObjectInstance;
class IFFReader;

// The action relative flag ("argument_relative"): every run of an event's code
// starts with it clear and gets the caller's value back afterwards.
extern uint8_t ActionRelative;

class CEvent {
public:
    CEvent();
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Reads the event entry {sub-number, action count, first action offset} at
    // the container offset `entry`, replacing any code the event had. Only the
    // first action is used. False when the data is damaged. from is the offset
    // of the word that holds `entry` (what a report names when it leads nowhere).
    bool LoadFromData(const IFFReader& reader, uint64_t entry, uint64_t from);
    // Compiles code given as text under "Object.<object>.<event>.<action>" (the
    // event globals name them); native and bytecode events need nothing. A
    // failure is a fatal error; false.
    bool Compile();
    // Runs the code with self and other, the relative flag cleared for the run.
    // In line for a compiled entry (nearly every event of a game with compiled
    // code): no result to make and free, no failure to report.
    void Execute(CObjectInstance* self, CObjectInstance* other) {
        const uint8_t relative = ActionRelative;
        ActionRelative = 0;
        if (!Code_ExecuteCompiledEvent(self, other, code)) ExecuteAndReport(self, other);
        ActionRelative = relative;
    }
    // Does nothing: the event keeps its code.
    void Clear();
    // An event has code when its text is present (empty for native and bytecode).
    bool HasCode() const { return text != nullptr; }

    CCode* code;       // owned, or null
    const char* text;  // borrowed from the game data or "", null when there is no code

private:
    // Execute for code that is no compiled entry, its result dropped.
    void ExecuteAndReport(CObjectInstance* self, CObjectInstance* other);
};
