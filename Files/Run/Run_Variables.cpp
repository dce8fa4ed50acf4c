/*
 * Supplies the getters and setters behind the global built-in variables of scripts and registers
 * them by name. The accessors defined here ignore their instance, take an array element and a
 * script value, and return whether the access worked; a setter whose value does not convert
 * returns false before it changes anything. GlobalRows ties each name to its accessors, with a
 * null setter where a variable has none. The accessors work straight on the engine's globals, the
 * current room, the argument registers and the input state, so a read shows the value of that
 * moment. Some writes do more than store, such as running events.
 */
#include "Files/Run/Run_Variables.h"

#include <cstring>
#include <ctime>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_Transition.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Variables.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_BuiltinValue.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

namespace {

using Instance = CObjectInstance;

// Real and Text store a result and return true, so a getter can end in a single return. The true
// is the accessor's own answer, that the read worked, and says nothing about the value.
bool Real(ScriptValue* out, double value) {
    BuiltinValue_SetReal(out, value);
    return true;
}
bool Text(ScriptValue* out, const char* text) {
    BuiltinValue_SetText(out, text);
    return true;
}

// ---------------------------------------------------------------------------
// Plain engine values

template <int32_t* Value>
bool GetInt(Instance*, int, ScriptValue* out) {
    return Real(out, *Value);
}
// The variable's address is a template argument, so each use in the table becomes a function of
// its own with the plain accessor signature, and no row has to carry a pointer to its data. The
// variable keeps its old value when the written one does not convert.
template <int32_t* Value>
bool SetNearest(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    *Value = BuiltinValue_Nearest(v);
    return true;
}
template <uint8_t* Value>
bool GetByte(Instance*, int, ScriptValue* out) {
    return Real(out, *Value);
}
template <uint8_t* Value>
bool SetFlag(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    *Value = BuiltinValue_Flag(v);
    return true;
}
// An owned text (managed, or null).
template <char** Value>
bool GetText(Instance*, int, ScriptValue* out) {
    return Text(out, *Value);
}
// The text becomes a copy of the string value; the previous one is freed. A
// string without text leaves none.
template <char** Value>
bool SetText(Instance*, int, ScriptValue* value) {
    const char* text;
    if (!BuiltinValue_Text(value, &text)) return false;
    char* copy = nullptr;
    if (text) {
        // The size includes the closing zero, so a text of five characters such as "Lives" takes 6
        // bytes and memcpy brings the terminator along.
        size_t size = std::strlen(text) + 1;
        copy = static_cast<char*>(MemMgr_AllocRaw(size));
        std::memcpy(copy, text, size);
    }
    // Freed only after the copy is complete, so a value whose text points into the old buffer can
    // still be read while it is copied.
    MemMgr_Free(*Value);
    *Value = copy;
    return true;
}

// ---------------------------------------------------------------------------
// Argument registers

bool GetArgumentRelative(Instance*, int, ScriptValue* out) { return Real(out, ActionRelative ? 1.0 : 0.0); }

// Reads are bounded by the number of arguments the script was given, not by the number of
// registers: with two arguments, elements 0 and 1 can be read, while 2 and -1 raise the error and
// leave the result untouched.
bool GetArgument(Instance*, int element, ScriptValue* out) {
    if (element < 0 || element >= ArgumentCount) {
        Code_Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    // Assignment releases a text in its target but not an array, so whatever the result held is
    // let go of first.
    ScriptValue_Free(out);
    ScriptValue_Assign(out, VM_ArgumentRegister(element));
    return true;
}
// The register lets go of what it held, an array included (plain assignment
// releases only texts); the copy is taken first in case the value lives in it.
bool SetArgument(Instance*, int element, ScriptValue* value) {
    ScriptValue copy;
    copy.reserved = 0;
    // The copy has to be a valid value before the assignment below, which looks at what its target
    // holds in order to release a text; on uninitialised memory it would act on garbage.
    ScriptValue_InitUndefined(&copy);
    ScriptValue_Assign(&copy, value);
    // Writes are bounded by the register count instead of ArgumentCount, so a script can write to
    // a register beyond the arguments it received. An element outside the registers goes to
    // register 0, so -1 writes the same place as 0.
    ScriptValue& target = *VM_ArgumentRegisterToWrite(element >= 0 && element < ArgumentRegisterCount ? element : 0);
    ScriptValue_Free(&target);
    // The contents move over bit by bit and the register takes charge of any text or array the
    // copy held. The copy must therefore not be freed here, or the register would be left with
    // released memory.
    target.i64 = copy.i64;
    target.kind = copy.kind;
    return true;
}


bool GetArgumentCount(Instance*, int, ScriptValue* out) { return Real(out, ArgumentCount); }

// Bit 0 of the general chunk's first byte is its debug flag.
bool GetDebugMode(Instance*, int, ScriptValue* out) {
    // The pointer and the chunk length are tested before the byte is read, so an absent data file
    // or an empty chunk counts as a clear flag.
    bool debugBuild = g_IFFWad.data && g_IFFWad.generalLength > 0 && (g_IFFWad.data[g_IFFWad.generalStart] & 1);
    return Real(out, debugBuild ? 0.0 : 1.0);
}

// ---------------------------------------------------------------------------
// Rooms and game flow

bool GetRoom(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoomIndex); }
bool SetRoom(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    // The number is handed to Run_RoomGoto and not stored here. GetRoom reads CurrentRoomIndex, so
    // a script sees the new number only once that index has changed.
    Run_RoomGoto(BuiltinValue_Nearest(v));
    return true;
}
bool GetRoomFirst(Instance*, int, ScriptValue* out) { return Real(out, Room_First()); }
bool GetRoomLast(Instance*, int, ScriptValue* out) { return Real(out, Room_Last()); }

// Room transitions do not work: a written kind is reported and dropped.
bool SV_TransitionKind(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    // The written kind is in place only while the message goes out; a read after the write gives 0
    // again.
    transition_kind = BuiltinValue_Nearest(v);
    g_TraceConsole->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    transition_kind = 0;
    return true;
}
bool GetTransitionSteps(Instance*, int, ScriptValue* out) { return Real(out, Transition_GetSteps()); }
bool SetTransitionSteps(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    Transition_SetSteps(BuiltinValue_Nearest(v));
    return true;
}

// Falling to no lives (or no health) runs the Other event on every instance, inside the write.
bool SetLives(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    // The old count is kept so that the event runs only when the count falls from above zero: 1 to
    // 0 and 3 to -2 run it, 0 to -1 does not. The new count is stored first, so the handlers
    // already read it, and a handler that writes lives starts a nested write with its own old
    // value.
    int32_t old = lives;
    lives = BuiltinValue_Nearest(v);
    if (old > 0 && lives < 1) Event_PerformAll(ev_other, 6);
    return true;
}
bool GetHealth(Instance*, int, ScriptValue* out) { return Real(out, health); }
bool SetHealth(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    // Health works like lives but is kept as a double without rounding. Going from 10 to 0.4 runs
    // nothing, and a later write of 0 runs the event because 0.4 was still above zero.
    double old = health;
    health = v;
    if (old > 0 && v <= 0) Event_PerformAll(ev_other, 9);
    return true;
}

bool GetGameGuid(Instance*, int, ScriptValue* out) { return Text(out, ""); }
bool GetWorkingDirectory(Instance*, int, ScriptValue* out) { return Text(out, LoadSave_GetWorkingDirectory()); }
// The directories are computed at each read.
bool GetTempDirectory(Instance*, int, ScriptValue* out) {
    // The folder is a managed string that belongs to this getter, so it is freed here, after Text
    // has read it.
    char* folder = TempDirectory_Get();
    Text(out, folder);
    MemMgr_Free(folder);
    return true;
}
// The program's folder without a trailing separator.
bool GetProgramDirectory(Instance*, int, ScriptValue* out) {
    char* folder = FileName_GetPath(GetProgramFileName());
    // At most one separator goes, of either kind: "/opt/game/" becomes "/opt/game", and "/" alone
    // becomes empty. The length test comes first because an empty path has no last character to
    // look at.
    size_t length = std::strlen(folder);
    if (length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\')) folder[length - 1] = 0;
    Text(out, folder);
    MemMgr_Free(folder);
    return true;
}

bool GetInstanceCount(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom ? CurrentRoom->active.count : 0); }
// The element is a position in the room's active list, not a lasting handle: positions can shift
// when the list changes. Each read walks from the head, so element 500 costs 500 steps and a loop
// over all instances grows with the square of their number. With three instances, elements 0 to 2
// give ids, and 3 or -1 gives -4.
bool GetInstanceId(Instance*, int element, ScriptValue* out) {
    if (!CurrentRoom || element < 0 || element >= CurrentRoom->active.count) return Real(out, -4);
    CObjectInstance* instance = CurrentRoom->active.head;
    // The walk also stops at a null link, so a list shorter than its count gives -4 as well.
    for (int i = 0; i < element && instance; ++i) instance = instance->next;
    return Real(out, instance ? instance->id : -4);
}

// Room rows: with no current room they read 0 (or "") and refuse writes.
bool GetRoomWidth(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom ? CurrentRoom->width : 0); }
bool GetRoomHeight(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom ? CurrentRoom->height : 0); }
bool GetRoomCaption(Instance*, int, ScriptValue* out) { return Text(out, CurrentRoom ? CurrentRoom->caption : nullptr); }
bool SetRoomCaption(Instance*, int, ScriptValue* value) {
    const char* text;
    // The room is tested first, so without one the value is not even converted. A string without
    // text succeeds with a null pointer, which goes on to SetCaption as it is.
    if (!CurrentRoom || !BuiltinValue_Text(value, &text)) return false;
    CurrentRoom->SetCaption(text);
    return true;
}
bool GetRoomSpeed(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom ? CurrentRoom->speed : 0); }
bool SetRoomSpeed(Instance*, int, ScriptValue* value) {
    double v;
    if (!CurrentRoom || !BuiltinValue_Number(value, &v)) return false;
    int32_t speed = BuiltinValue_Nearest(v);
    // The test is on the rounded number, so 0.2 becomes 0 and is refused. The room then keeps its
    // old speed, and the setter returns false after reporting the error.
    if (speed < 1) {
        Code_Error_Runtime("Trying to set the room speed to a value <= 0.", false);
        return false;
    }
    CurrentRoom->speed = speed;
    return true;
}
bool GetRoomPersistent(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom && CurrentRoom->persistent); }
bool SetRoomPersistent(Instance*, int, ScriptValue* value) {
    double v;
    if (!CurrentRoom || !BuiltinValue_Number(value, &v)) return false;
    CurrentRoom->persistent = BuiltinValue_Flag(v);
    return true;
}
bool GetBackgroundColour(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom ? CurrentRoom->colour : 0u); }
bool SetBackgroundColour(Instance*, int, ScriptValue* value) {
    double v;
    if (!CurrentRoom || !BuiltinValue_Number(value, &v)) return false;
    CurrentRoom->colour = BuiltinValue_Colour(v);
    return true;
}
bool GetBackgroundShowColour(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom && CurrentRoom->showColour); }
bool SetBackgroundShowColour(Instance*, int, ScriptValue* value) {
    double v;
    if (!CurrentRoom || !BuiltinValue_Number(value, &v)) return false;
    CurrentRoom->showColour = BuiltinValue_Flag(v);
    return true;
}

// ---------------------------------------------------------------------------
// Background layers and views: indices outside 0..7 (no index included) address
// element 0.

int LayerIndex(int element) { return element >= 0 && element < CGameRoom::BackgroundCount ? element : 0; }
int ViewIndex(int element) { return element >= 0 && element < CGameRoom::ViewCount ? element : 0; }

// Layer and View turn an element into a record, or into null when there is no current room, and
// the accessors below test that pointer before using it. The index is brought into range first, so
// element 9 of background_x reaches layer 0 and never reads past the array.
SRoomBackground* Layer(int element) { return CurrentRoom ? CurrentRoom->backgrounds[LayerIndex(element)] : nullptr; }
SRoomView* View(int element) { return CurrentRoom ? CurrentRoom->views[ViewIndex(element)] : nullptr; }

// Field access shared by layers and views: F is the field's type.
template <typename Record, Record* (*Find)(int), typename F, F Record::*Field>
bool GetField(Instance*, int element, ScriptValue* out) {
    // The record is looked up at every access and not kept, because the current room can change
    // between two reads.
    Record* record = Find(element);
    return Real(out, record ? static_cast<double>(record->*Field) : 0.0);
}
// The three setters below differ only in the field's type and in how the number is converted: to a
// flag, to the nearest integer or to a float. Each gives up before the write when there is no
// record or the value does not convert, so a failed write leaves the field as it was.
template <typename Record, Record* (*Find)(int), uint8_t Record::*Field>
bool SetFieldFlag(Instance*, int element, ScriptValue* value) {
    double v;
    Record* record = Find(element);
    if (!record || !BuiltinValue_Number(value, &v)) return false;
    record->*Field = BuiltinValue_Flag(v);
    return true;
}
template <typename Record, Record* (*Find)(int), int32_t Record::*Field>
bool SetFieldNearest(Instance*, int element, ScriptValue* value) {
    double v;
    Record* record = Find(element);
    if (!record || !BuiltinValue_Number(value, &v)) return false;
    record->*Field = BuiltinValue_Nearest(v);
    return true;
}
template <typename Record, Record* (*Find)(int), float Record::*Field>
bool SetFieldFloat(Instance*, int element, ScriptValue* value) {
    double v;
    Record* record = Find(element);
    if (!record || !BuiltinValue_Number(value, &v)) return false;
    // Narrowing to float loses digits, so a script that writes 0.1 reads back about 0.1000000015
    // and should not compare the two for equality.
    record->*Field = static_cast<float>(v);
    return true;
}

// Each macro expands to two cells of a table row, the getter and then the setter, so a row with a
// macro names no setter of its own. The macro must match the field's declared type: LAYER_INT on a
// float field does not compile, because the member pointer would have the wrong type.
#define LAYER_BYTE(f) GetField<SRoomBackground, Layer, uint8_t, &SRoomBackground::f>, \
                      SetFieldFlag<SRoomBackground, Layer, &SRoomBackground::f>
#define LAYER_INT(f) GetField<SRoomBackground, Layer, int32_t, &SRoomBackground::f>, \
                     SetFieldNearest<SRoomBackground, Layer, &SRoomBackground::f>
#define LAYER_FLOAT(f) GetField<SRoomBackground, Layer, float, &SRoomBackground::f>, \
                       SetFieldFloat<SRoomBackground, Layer, &SRoomBackground::f>
#define VIEW_BYTE(f) GetField<SRoomView, View, uint8_t, &SRoomView::f>, SetFieldFlag<SRoomView, View, &SRoomView::f>
#define VIEW_INT(f) GetField<SRoomView, View, int32_t, &SRoomView::f>, SetFieldNearest<SRoomView, View, &SRoomView::f>
#define VIEW_FLOAT(f) GetField<SRoomView, View, float, &SRoomView::f>, SetFieldFloat<SRoomView, View, &SRoomView::f>

// The blend colour is unsigned, like the room's colour.
bool GetLayerBlend(Instance*, int element, ScriptValue* out) {
    SRoomBackground* layer = Layer(element);
    // GetField would serve for reading, but its setters have no unsigned form, so the blend has
    // its own pair. Being unsigned, a colour with its top bit set reads as a large positive number
    // and not as a negative one.
    return Real(out, layer ? layer->blend : 0u);
}
bool SetLayerBlend(Instance*, int element, ScriptValue* value) {
    double v;
    SRoomBackground* layer = Layer(element);
    if (!layer || !BuiltinValue_Number(value, &v)) return false;
    layer->blend = BuiltinValue_Colour(v);
    return true;
}

// The size of the layer's background, 0 when that background does not exist.
// The background table keeps no records yet (their loader comes with the
// graphic resources), so no background exists and every layer reads 0.
bool GetLayerSize(Instance*, int, ScriptValue* out) { return Real(out, 0.0); }

bool GetViewEnabled(Instance*, int, ScriptValue* out) { return Real(out, CurrentRoom && CurrentRoom->viewsEnabled); }
bool SetViewEnabled(Instance*, int, ScriptValue* value) {
    double v;
    if (!CurrentRoom || !BuiltinValue_Number(value, &v)) return false;
    CurrentRoom->viewsEnabled = BuiltinValue_Flag(v);
    return true;
}

// ---------------------------------------------------------------------------
// Input

bool GetMouseX(Instance*, int, ScriptValue* out) { return Real(out, Window_ViewsMouseGetX(0)); }
// Both mouse coordinates are asked from the window code at each read. They do not come from
// Stage_MouseX and Stage_MouseY, which hold the position the mouse stage saw.
bool GetMouseY(Instance*, int, ScriptValue* out) { return Real(out, Window_ViewsMouseGetY(0)); }
bool GetMouseButton(Instance*, int, ScriptValue* out) { return Real(out, IO_GetButton(0)); }
bool SetMouseButton(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    IO_SetButton(BuiltinValue_Nearest(v), 0);
    return true;
}
bool GetMouseLastButton(Instance*, int, ScriptValue* out) { return Real(out, IO_GetLastButton(0)); }
bool SetMouseLastButton(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    IO_SetLastButton(BuiltinValue_Nearest(v), 0);
    return true;
}
bool GetKeyboardKey(Instance*, int, ScriptValue* out) { return Real(out, IO_GetKey()); }
bool SetKeyboardKey(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    IO_SetKey(BuiltinValue_Nearest(v));
    return true;
}
bool GetKeyboardLastKey(Instance*, int, ScriptValue* out) { return Real(out, IO_GetLastKey()); }
bool SetKeyboardLastKey(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    IO_SetLastKey(BuiltinValue_Nearest(v));
    return true;
}
bool GetKeyboardLastChar(Instance*, int, ScriptValue* out) {
    // Four bytes are enough because the character is a 16-bit value: the largest UTF-8 form it can
    // need is three bytes, as for 0x20AC, which becomes E2 82 AC, plus the closing zero.
    char text[4];
    char* cursor = text;
    uint16_t c = IO_GetLastChar();
    // With no last character nothing is written, the cursor stays at the start and the result is
    // an empty text.
    if (c) Utf8_PutChar(&cursor, c);
    *cursor = 0;
    return Text(out, text);
}
bool SetKeyboardLastChar(Instance*, int, ScriptValue* value) {
    const char* text;
    if (!BuiltinValue_Text(value, &text)) return false;
    // A string without text changes nothing, yet the write still counts as done. An empty string
    // passes on its closing zero, the value for which the getter returns an empty text.
    if (text) IO_SetLastChar(text[0]);
    return true;
}
bool GetKeyboardString(Instance*, int, ScriptValue* out) { return Text(out, IO_GetKeyboardString()); }
bool SetKeyboardString(Instance*, int, ScriptValue* value) {
    const char* text;
    if (!BuiltinValue_Text(value, &text)) return false;
    IO_SetKeyboardString(text);
    return true;
}

// The score has its own setter because a write also sets show_score_set, which records that a
// value was written at all. It is set even when the written flag is false. show_lives and
// show_health use the plain SetFlag and leave no such mark.
bool SetShowScore(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    show_score = BuiltinValue_Flag(v);
    show_score_set = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Clock, events and errors

bool GetFpsReal(Instance*, int, ScriptValue* out) { return Real(out, fps_real); }
// Two whole-number divisions take the clock from nanoseconds to microseconds to milliseconds, both
// dropping the remainder: 1999 microseconds after Timing_Init this still reads 1.
bool GetCurrentTime(Instance*, int, ScriptValue* out) { return Real(out, static_cast<double>(Timing_GetTime() / 1000)); }

enum class DateField { Year, Month, Day, Weekday, Hour, Minute, Second };
// Each read takes the time afresh, so fields read one after another can fall on both sides of a
// change: the hour read at 12:59:59 and the minute read at 13:00:00 give 12 and 0.
template <DateField Field>
bool GetDateField(Instance*, int, ScriptValue* out) {
    std::tm now = Date_GetCurrentTime();
    int value = 0;
    switch (Field) {
        // std::tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1. The
        // weekday is passed on as it is, 0 for Sunday to 6 for Saturday.
        case DateField::Year: value = now.tm_year + 1900; break;
        case DateField::Month: value = now.tm_mon + 1; break;
        case DateField::Day: value = now.tm_mday; break;
        case DateField::Weekday: value = now.tm_wday; break;
        case DateField::Hour: value = now.tm_hour; break;
        case DateField::Minute: value = now.tm_min; break;
        case DateField::Second: value = now.tm_sec; break;
    }
    return Real(out, value);
}

// The field is picked by a member pointer at compile time, while g_CurrentEvent is read at run
// time, so the answer belongs to the event that is current at the moment of the read.
template <int EventContext::*Field>
bool GetEventField(Instance*, int, ScriptValue* out) {
    return Real(out, g_CurrentEvent.*Field);
}

bool GetZero(Instance*, int, ScriptValue* out) { return Real(out, 0.0); }

bool GetErrorOccurred(Instance*, int, ScriptValue* out) { return Real(out, g_ErrorOccurred ? 1.0 : 0.0); }
bool SetErrorOccurred(Instance*, int, ScriptValue* value) {
    double v;
    if (!BuiltinValue_Number(value, &v)) return false;
    // Anything from 0.5 up sets the flag; 0.4 and negative numbers clear it.
    g_ErrorOccurred = v >= 0.5;
    return true;
}
bool GetApplicationSurface(Instance*, int, ScriptValue* out) { return Real(out, ApplicationSurface.id); }

// ---------------------------------------------------------------------------

const BuiltinVariableRow GlobalRows[] = {
    {"argument_relative", GetArgumentRelative, nullptr},
    {"argument", GetArgument, SetArgument},
    {"argument0", Argument_GetRegister<0>, Argument_SetRegister<0>},
    {"argument1", Argument_GetRegister<1>, Argument_SetRegister<1>},
    {"argument2", Argument_GetRegister<2>, Argument_SetRegister<2>},
    {"argument3", Argument_GetRegister<3>, Argument_SetRegister<3>},
    {"argument4", Argument_GetRegister<4>, Argument_SetRegister<4>},
    {"argument5", Argument_GetRegister<5>, Argument_SetRegister<5>},
    {"argument6", Argument_GetRegister<6>, Argument_SetRegister<6>},
    {"argument7", Argument_GetRegister<7>, Argument_SetRegister<7>},
    {"argument8", Argument_GetRegister<8>, Argument_SetRegister<8>},
    {"argument9", Argument_GetRegister<9>, Argument_SetRegister<9>},
    {"argument10", Argument_GetRegister<10>, Argument_SetRegister<10>},
    {"argument11", Argument_GetRegister<11>, Argument_SetRegister<11>},
    {"argument12", Argument_GetRegister<12>, Argument_SetRegister<12>},
    {"argument13", Argument_GetRegister<13>, Argument_SetRegister<13>},
    {"argument14", Argument_GetRegister<14>, Argument_SetRegister<14>},
    {"argument15", Argument_GetRegister<15>, Argument_SetRegister<15>},
    {"argument_count", GetArgumentCount, nullptr},
    {"debug_mode", GetDebugMode, nullptr},
    {"room", GetRoom, SetRoom},
    {"room_first", GetRoomFirst, nullptr},
    {"room_last", GetRoomLast, nullptr},
    {"transition_kind", GetInt<&transition_kind>, SV_TransitionKind},
    {"transition_steps", GetTransitionSteps, SetTransitionSteps},
    {"score", GetInt<&score>, SetNearest<&score>},
    {"lives", GetInt<&lives>, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetInt<&Run_GameId>, nullptr},
    {"game_guid", GetGameGuid, nullptr},
    {"working_directory", GetWorkingDirectory, nullptr},
    {"temp_directory", GetTempDirectory, nullptr},
    {"program_directory", GetProgramDirectory, nullptr},
    {"instance_count", GetInstanceCount, nullptr},
    {"instance_id", GetInstanceId, nullptr},
    {"room_width", GetRoomWidth, nullptr},
    {"room_height", GetRoomHeight, nullptr},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomSpeed, SetRoomSpeed},
    {"room_persistent", GetRoomPersistent, SetRoomPersistent},
    {"background_color", GetBackgroundColour, SetBackgroundColour},
    {"background_showcolor", GetBackgroundShowColour, SetBackgroundShowColour},
    {"background_colour", GetBackgroundColour, SetBackgroundColour},
    {"background_showcolour", GetBackgroundShowColour, SetBackgroundShowColour},
    {"background_visible", LAYER_BYTE(visible)},
    {"background_foreground", LAYER_BYTE(foreground)},
    {"background_index", LAYER_INT(index)},
    {"background_x", LAYER_FLOAT(x)},
    {"background_y", LAYER_FLOAT(y)},
    {"background_width", GetLayerSize, nullptr},
    {"background_height", GetLayerSize, nullptr},
    {"background_htiled", LAYER_BYTE(htiled)},
    {"background_vtiled", LAYER_BYTE(vtiled)},
    {"background_xscale", LAYER_FLOAT(xscale)},
    {"background_yscale", LAYER_FLOAT(yscale)},
    {"background_hspeed", LAYER_FLOAT(hspeed)},
    {"background_vspeed", LAYER_FLOAT(vspeed)},
    {"background_blend", GetLayerBlend, SetLayerBlend},
    {"background_alpha", LAYER_FLOAT(alpha)},
    {"view_enabled", GetViewEnabled, SetViewEnabled},
    {"view_current", GetInt<&view_current>, nullptr},
    {"view_visible", VIEW_BYTE(visible)},
    {"view_xview", VIEW_FLOAT(xview)},
    {"view_yview", VIEW_FLOAT(yview)},
    {"view_wview", VIEW_FLOAT(wview)},
    {"view_hview", VIEW_FLOAT(hview)},
    {"view_xport", VIEW_INT(xport)},
    {"view_yport", VIEW_INT(yport)},
    {"view_wport", VIEW_INT(wport)},
    {"view_hport", VIEW_INT(hport)},
    {"view_angle", VIEW_FLOAT(angle)},
    {"view_hborder", VIEW_INT(hborder)},
    {"view_vborder", VIEW_INT(vborder)},
    {"view_hspeed", VIEW_INT(hspeed)},
    {"view_vspeed", VIEW_INT(vspeed)},
    {"view_object", VIEW_INT(object)},
    {"view_surface_id", VIEW_INT(surface)},
    {"mouse_x", GetMouseX, nullptr},
    {"mouse_y", GetMouseY, nullptr},
    {"mouse_button", GetMouseButton, SetMouseButton},
    {"mouse_lastbutton", GetMouseLastButton, SetMouseLastButton},
    {"keyboard_key", GetKeyboardKey, SetKeyboardKey},
    {"keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey},
    {"keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar},
    {"keyboard_string", GetKeyboardString, SetKeyboardString},
    {"cursor_sprite", GetInt<&cursor_sprite>, SetNearest<&cursor_sprite>},
    {"show_score", GetByte<&show_score>, SetShowScore},
    {"show_lives", GetByte<&show_lives>, SetFlag<&show_lives>},
    {"show_health", GetByte<&show_health>, SetFlag<&show_health>},
    {"caption_score", GetText<&caption_score>, SetText<&caption_score>},
    {"caption_lives", GetText<&caption_lives>, SetText<&caption_lives>},
    {"caption_health", GetText<&caption_health>, SetText<&caption_health>},
    {"fps", GetInt<&fps>, nullptr},
    {"fps_real", GetFpsReal, nullptr},
    {"current_time", GetCurrentTime, nullptr},
    {"current_year", GetDateField<DateField::Year>, nullptr},
    {"current_month", GetDateField<DateField::Month>, nullptr},
    {"current_day", GetDateField<DateField::Day>, nullptr},
    {"current_weekday", GetDateField<DateField::Weekday>, nullptr},
    {"current_hour", GetDateField<DateField::Hour>, nullptr},
    {"current_minute", GetDateField<DateField::Minute>, nullptr},
    {"current_second", GetDateField<DateField::Second>, nullptr},
    {"event_type", GetEventField<&EventContext::type>, nullptr},
    {"event_number", GetEventField<&EventContext::number>, nullptr},
    {"event_object", GetEventField<&EventContext::index>, nullptr},
    {"event_action", GetEventField<&EventContext::action>, nullptr},
    {"secure_mode", GetZero, nullptr},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetText<&g_ErrorLast>, SetText<&g_ErrorLast>},
    {"application_surface", GetApplicationSurface, nullptr},
};
// Stops the build when a row is added or dropped without changing the number here. Rows are
// counted, not distinct values: background_color and background_colour share their accessors and
// still count as two.
static_assert(sizeof GlobalRows / sizeof GlobalRows[0] == 110, "110 global variables");

}  // namespace

// Adds the instance variables, then the global table, then the variables of InitZarnVariables.
// GlobalRows has static storage, so its rows and their names stay valid for as long as the program
// runs.
void Run_RegisterBuiltinVariables() {
    Object_RegisterInstanceVariables();
    Variable_AddBuiltins(GlobalRows);
    InitZarnVariables();
}
