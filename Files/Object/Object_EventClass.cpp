/*
 * Loads an event's code from the game data, compiles it when it came as source text, and runs it
 * when it is not a compiled entry. Loading only creates the code object; Compile has to follow for
 * source text, with g_CurrentEvent already naming the event.
 */
#include "Files/Object/Object_EventClass.h"

#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"

uint8_t ActionRelative = 0;

namespace {

// Word positions in an action record.
constexpr uint64_t ActionCodeIndexWord = 8;
// Words are 4 bytes, so this one lies 60 bytes into the record and the code index 32 bytes.
constexpr uint64_t ActionTextWord = 15;

}  // namespace

CEvent::CEvent() : code(nullptr), text(nullptr) {}

CEvent::~CEvent() { Code_Delete(code); }

void CEvent::Clear() {}

// Both header words are read before the old code is deleted: a failure there leaves the event as
// it was, a later one leaves it without code.
bool CEvent::LoadFromData(const IFFReader& r, uint64_t entry, uint64_t from) {
    uint32_t actionCount = 0, firstAction = 0;
    if (!r.Word(entry + 4, &actionCount, from) || !r.Word(entry + 8, &firstAction, from)) return false;
    Code_Delete(code);
    code = nullptr;
    text = nullptr;
    // Without an action the event has no code.
    if (static_cast<int32_t>(actionCount) <= 0) return true;

    if (IFFWad_BytecodePresent() || Code_CompiledCode()) {
        int32_t index = -1;
        uint64_t at = static_cast<uint64_t>(firstAction) + ActionCodeIndexWord * 4;
        if (!r.Int(at, &index, entry + 8) || !IFFWad_CheckCodeIndex(index, r, at)) return false;
        if (index < 0) return true;  // -1: no code
        // Not null, so HasCode reports code although there is no source text.
        text = "";
        code = CCode::CreateFromIndex(index, false);
        return true;
    }
    uint32_t textOffset = 0;
    const char* source = nullptr;
    uint64_t at = static_cast<uint64_t>(firstAction) + ActionTextWord * 4;
    if (!r.Word(at, &textOffset, entry + 8) || !r.Text(textOffset, &source, at)) return false;
    if (!source) return true;
    text = source;
    code = CCode::CreateFromText(source, false);
    return true;
}

bool CEvent::Compile() {
    if (!code || code->compiled) return true;
    char name[256];
    const char* objectName = Object_Name(g_CurrentEvent.index);
    // Gives a name such as "Object.<undefined>.Alarm 2.0" when the object has no name.
    std::snprintf(name, sizeof name, "Object.%s.%s.%d", objectName ? objectName : "<undefined>",
                  Event_ShortName(g_CurrentEvent.type, g_CurrentEvent.number), g_CurrentEvent.action);
    if (code->Compile(name)) return true;
    Code_Error_Raise("COMPILATION ERROR in code action\n%s", g_LastCompileError ? g_LastCompileError : "");
    return false;
}

// The result is freed after the run, as the code may have left a value in it that owns memory.
void CEvent::ExecuteAndReport(CObjectInstance* self, CObjectInstance* other) {
    ScriptValue result;
    ScriptValue_InitUndefined(&result);
    Code_ExecuteAndReport(self, other, code, &result);
    ScriptValue_Free(&result);
}
