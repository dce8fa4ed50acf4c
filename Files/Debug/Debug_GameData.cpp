// The game-structure reply: the loaded game's code, objects, scripts, names,
// room and instance creation code and time lines, in tagged sections. Code
// objects are named by the code key of their bytecode block; code that runs
// natively has no block and is sent with an empty blob and key 0.
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Requests.h"
#include "Files/Debug/Debug_Write.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/timeline/TimeLine_Main.h"

namespace {

// Each tag packs four letters with the first in the top byte: CODE is 0x43, 0x4F, 0x44, 0x45.
constexpr uint32_t TagVersion = 0x5645525Fu;   // VER_
constexpr uint32_t TagCode = 0x434F4445u;      // CODE
constexpr uint32_t TagObjects = 0x4F424A5Fu;   // OBJ_
constexpr uint32_t TagScripts = 0x53435254u;   // SCRT
constexpr uint32_t TagNames = 0x46554E43u;     // FUNC
constexpr uint32_t TagRooms = 0x43434F44u;     // CCOD
constexpr uint32_t TagTimelines = 0x544D4C4Eu; // TMLN
// Event types 0 to 10 are written for each object with no count in front, so changing this number
// changes the layout the reader must expect.
constexpr int SentEventTypes = 11;

uint64_t Key(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }

// The key is the address of the bytecode itself, so it holds only while that block stays where it
// is. A gap anywhere in the chain gives 0.
uint64_t CodeKey(const CCode* code) {
    return code && code->bytecode && code->bytecode->data ? Key(code->bytecode->data) : 0;
}

void U32(IBuffer* out, uint32_t value) { VM_DebugWriteU32(out, value); }
void I32(IBuffer* out, int32_t value) { VM_DebugWriteU32(out, static_cast<uint32_t>(value)); }

// A count written as 0 and patched once the entries behind it are known.
class LaterCount {
public:
    // The position is taken in the initialiser list, before the placeholder is written, so at_
    // points at the placeholder and not behind it.
    explicit LaterCount(IBuffer* out) : out_(out), at_(out->GetPosition()) { U32(out, 0); }
    // Goes back to the placeholder, overwrites it and returns to the end. Without the second Seek
    // the next write would land on the first entry. Because the position is restored, counts can
    // be nested, as the handler lists inside the object list are.
    void Patch(uint32_t count) {
        const int32_t end = out_->GetPosition();
        out_->Seek(0, at_);
        U32(out_, count);
        out_->Seek(0, end);
    }

private:
    IBuffer* out_;
    int32_t at_;
};

}  // namespace

// Writes the unpadded length, the bytes, then zeros up to a multiple of four. Five bytes give a
// length word of 5, the 5 bytes and 4 - 5 % 4 = 3 zeros, 12 bytes in all. Null bytes or a negative
// length leave just a zero length word.
void Debug_WriteBlob(IBuffer* out, const uint8_t* bytes, int32_t length) {
    if (!bytes || length < 0) length = 0;
    U32(out, static_cast<uint32_t>(length));
    if (length > 0) out->WriteRaw(bytes, 1, length);
    static const uint8_t zeros[4] = {};
    if (length % 4) out->WriteRaw(zeros, 1, 4 - length % 4);
}

void Debug_WriteCode(IBuffer* out) {
    U32(out, TagCode);
    // The count comes from Code_Count() but the entries come from walking the list, so the two
    // must agree or the reader loses its place.
    I32(out, Code_Count());
    for (const CCode* code = g_CodeListHead; code; code = code->next) {
        I32(out, code->codeIndex);
        Debug_WriteString(out, code->name);
        const VMBuffer* bytecode = code->bytecode;
        Debug_WriteBlob(out, bytecode ? bytecode->data : nullptr, bytecode ? bytecode->length : 0);
    }
}

void Debug_WriteObjects(IBuffer* out) {
    U32(out, TagObjects);
    // The iterator yields objects one at a time, so their number is known only after the walk.
    LaterCount count(out);
    uint32_t written = 0;
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) {
        I32(out, object->index);
        U32(out, object->flags & (OBJECT_FLAG_SOLID | OBJECT_FLAG_VISIBLE | OBJECT_FLAG_PERSISTENT));
        I32(out, object->spriteIndex);
        I32(out, object->maskIndex);
        I32(out, object->depth);
        I32(out, object->parentIndex);
        Debug_WriteString(out, object->name);
        for (int type = 0; type < SentEventTypes; ++type) {
            const ObjectEventList& list = object->events[type];
            LaterCount handlers(out);
            uint32_t m = 0;
            for (int32_t sub = 0; list.events && sub < list.count; ++sub) {
                const CEvent* event = list.events[sub];
                if (!event || !event->code) continue;
                // Slots without code are skipped, so the slot number travels with each handler. A
                // list of three slots with code only in slot 2 is sent as a count of 1 and the
                // number 2.
                I32(out, sub);
                I32(out, event->code->codeIndex);
                VM_DebugWriteU64(out, CodeKey(event->code));
                Debug_WriteString(out, event->code->name);
                ++m;
            }
            handlers.Patch(m);
        }
        ++written;
    }
    count.Patch(written);
}

void Debug_WriteScripts(IBuffer* out) {
    U32(out, TagScripts);
    LaterCount count(out);
    uint32_t written = 0;
    for (int i = 0; i < Script_Count(); ++i) {
        const CScript* script = Script_Get(i);
        // Scripts without a code index are left out, so the count is patched afterwards. Entries
        // are identified by code index, while the name is looked up by the script's own index i.
        if (!script || script->codeIndex < 0) continue;
        I32(out, script->codeIndex);
        VM_DebugWriteU64(out, CodeKey(script->GetCode()));
        Debug_WriteString(out, Script_Name(i));
        ++written;
    }
    count.Patch(written);
}

void Debug_WriteNames(IBuffer* out) {
    U32(out, TagNames);
    const int functions = Code_Function_Count();
    I32(out, functions);
    for (int id = 0; id < functions; ++id) {
        const BuiltinFunctionEntry* entry = Code_Function_Get(id);
        // No id is written: an entry's place in the list is its id. That is why a missing entry
        // passes a null name instead of being skipped.
        Debug_WriteString(out, entry ? entry->name : nullptr);
    }
    int named = 0;
    // Counting stops at the first built-in without a name, so place and index stay equal. With
    // names at 0, 1 and 3 but none at 2, two are sent.
    const int builtins = Variable_BuiltinCount();
    while (named < builtins && Variable_GetBuiltinName(named)) ++named;
    I32(out, named);
    for (int i = 0; i < named; ++i) Debug_WriteString(out, Variable_GetBuiltinName(i));
    const int32_t users = Code_Variable_Count();
    I32(out, users);
    for (int32_t i = 0; i < users; ++i) {
        const char* name = Code_Variable_GetName(VARIABLE_USER_BASE + i);
        // User variables carry an explicit number, the one Code_Variable_Find gives for the name,
        // and not the loop index.
        I32(out, Code_Variable_Find(name));
        Debug_WriteString(out, name);
    }
    const int32_t strings = IFFWad_StringCount();
    // The address of the first string serves as the key of the string table, 0 when there is none.
    // A negative count is sent as 0, matching the loop below, which then does not run.
    VM_DebugWriteU64(out, strings > 0 ? Key(IFFWad_String(0)) : 0);
    I32(out, strings > 0 ? strings : 0);
    for (int32_t i = 0; i < strings; ++i) Debug_WriteString(out, IFFWad_String(i));
}

void Debug_WriteRooms(IBuffer* out) {
    U32(out, TagRooms);
    const int rooms = Room_Count();
    I32(out, rooms);
    for (int r = 0; r < rooms; ++r) {
        const CGameRoom* room = Room_Get(r);
        Debug_WriteString(out, Room_Name(r));
        const CCode* creation = room ? room->creationCode : nullptr;
        // A room without creation code gets one word of all ones and no key after it, so a reader
        // must test the index before it reads a key.
        if (creation) {
            I32(out, creation->codeIndex);
            VM_DebugWriteU64(out, CodeKey(creation));
        } else {
            U32(out, 0xFFFFFFFFu);
        }
        LaterCount count(out);
        uint32_t written = 0;
        const RoomDefinition* definition = room ? room->definition : nullptr;
        for (int32_t i = 0; definition && definition->instances && i < definition->instanceCount; ++i) {
            const RoomInstanceEntry& entry = definition->instances[i];
            // Just the instances with a valid id and their own creation code are sent; the count
            // reserved above is patched to match.
            if (entry.id < 0 || entry.creationCode < 0) continue;
            const CCode* code = Code_Get(entry.creationCode);
            if (!code || code->codeIndex == -1) continue;
            I32(out, code->codeIndex);
            VM_DebugWriteU64(out, CodeKey(code));
            Debug_WriteString(out, code->name);
            I32(out, entry.id);
            ++written;
        }
        count.Patch(written);
    }
}

void Debug_WriteTimelines(IBuffer* out) {
    U32(out, TagTimelines);
    const int slots = TimeLine_Count();
    I32(out, slots);
    for (int i = 0; i < slots; ++i) {
        const CTimeLine* line = TimeLine_Get(i);
        // An undefined slot still gets a name and a moment count of 0, so the place in the list
        // remains the time line's index.
        Debug_WriteString(out, line ? TimeLine_Name(i) : "<undefined>");
        const int32_t moments = line ? line->GetMomentCount() : 0;
        I32(out, moments);
        for (int32_t m = 0; m < moments; ++m) {
            const CEvent* event = line->GetMomentEvent(m);
            const CCode* code = event ? event->code : nullptr;
            I32(out, line->GetMomentTime(m));
            // Unlike in the room section, a moment without code still writes both fields, index -1
            // and key 0. No moment is skipped, so the count can go out first.
            I32(out, code ? code->codeIndex : -1);
            VM_DebugWriteU64(out, CodeKey(code));
        }
    }
}

// The sections go out in a fixed order between Debug_BeginReply and Debug_SendReply. The 2 is the
// command number under which Dispatch calls this.
void Debug_SendGameStructure(zrSocket* socket, IBuffer* reply) {
    if (!reply) return;
    Debug_BeginReply(reply, 2);
    U32(reply, TagVersion);
    U32(reply, 4);
    U32(reply, 0);  // this platform's code
    Debug_WriteCode(reply);
    Debug_WriteObjects(reply);
    Debug_WriteScripts(reply);
    Debug_WriteNames(reply);
    Debug_WriteRooms(reply);
    Debug_WriteTimelines(reply);
    // The position equals the size only because each LaterCount put it back at the end after
    // patching.
    g_TraceConsole->Output("Debug_SendGameStructure: packet size %d\n", reply->GetPosition());
    Debug_SendReply(socket, reply);
}
