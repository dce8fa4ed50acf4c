// One event of an object: the code object that runs it and its code text.
#pragma once

#include <cstdint>

class CCode;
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
    void Execute(CObjectInstance* self, CObjectInstance* other);
    // Does nothing: the event keeps its code.
    void Clear();
    // An event has code when its text is present (empty for native and bytecode).
    bool HasCode() const { return text != nullptr; }

    CCode* code;       // owned, or null
    const char* text;  // borrowed from the game data or "", null when there is no code
};
