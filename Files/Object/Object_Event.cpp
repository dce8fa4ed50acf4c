/*
 * Turns an event type and number into readable text, in a long and a short form, and holds the
 * record of the event now running. Fixed names come from number tables, while names with a
 * variable part are formatted into static buffers. Callers therefore receive borrowed pointers,
 * and must copy a formatted name they want to keep beyond the next call that formats one.
 */
#include "Files/Object/Object_Event.h"

#include <cstdio>

#include "Files/Object/Object_Main.h"

// Until something sets it, the record reads as action 0 of the Create event of object 0, with no
// shader name.
EventContext g_CurrentEvent = {0, 0, 0, 0, nullptr, false};

namespace {

// Shared by Event_Name and Event_ShortName, and Key_Name's own: each call
// overwrites the previous result.
char g_eventNameBuffer[512];
// Kept apart from the event buffer because Event_Name and Event_ShortName pass a key name as an
// argument while writing to that one; snprintf must not read from the buffer it writes to.
char g_keyNameBuffer[64];

// One row of a name table. Rows are matched by number and not by position, so the numbers may have
// gaps.
struct NamedNumber {
    int number;
    const char* text;
};

// A linear search over an array whose size is deduced from the argument. It never returns null, so
// the result can go straight to a %s.
template <size_t N>
const char* Lookup(const NamedNumber (&table)[N], int number) {
    for (const NamedNumber& entry : table)
        if (entry.number == number) return entry.text;
    return "<unknown>";
}

// Letters, digits, keypad digits and function keys have no rows, because Key_Name formats those
// before it looks here.
const NamedNumber KeyNames[] = {
    {0, "<no key>"},     {1, "<any key>"},     {8, "<Backspace>"}, {9, "<Tab>"},      {13, "<Enter>"},
    {16, "<Shift>"},     {17, "<Ctrl>"},       {18, "<Alt>"},      {27, "<Escape>"},  {32, "<Space>"},
    {33, "<Page Up>"},   {34, "<Page Down>"},  {35, "<End>"},      {36, "<Home>"},    {37, "<Left>"},
    {38, "<Up>"},        {39, "<Right>"},      {40, "<Down>"},     {45, "<Insert>"},  {46, "<Delete>"},
    {106, "Keypad *"},   {107, "Keypad +"},    {109, "Keypad -"},  {110, "Keypad ."}, {111, "Keypad /"},
};

// Numbers in the gaps, such as 12 to 15 and 20, come out as "<unknown>".
const NamedNumber MouseEventNames[] = {
    {0, "Left Button"},
    {1, "Right Button"},
    {2, "Middle Button"},
    {3, "No Button"},
    {4, "Left Pressed"},
    {5, "Right Pressed"},
    {6, "Middle Pressed"},
    {7, "Left Released"},
    {8, "Right Released"},
    {9, "Middle Released"},
    {10, "Mouse Enter"},
    {11, "Mouse Leave"},
    {16, "Joystick 1 Left"},
    {17, "Joystick 1 Right"},
    {18, "Joystick 1 Up"},
    {19, "Joystick 1 Down"},
    {21, "Joystick 1 Button 1"},
    {22, "Joystick 1 Button 2"},
    {23, "Joystick 1 Button 3"},
    {24, "Joystick 1 Button 4"},
    {25, "Joystick 1 Button 5"},
    {26, "Joystick 1 Button 6"},
    {27, "Joystick 1 Button 7"},
    {28, "Joystick 1 Button 8"},
    {31, "Joystick 2 Left"},
    {32, "Joystick 2 Right"},
    {33, "Joystick 2 Up"},
    {34, "Joystick 2 Down"},
    {36, "Joystick 2 Button 1"},
    {37, "Joystick 2 Button 2"},
    {38, "Joystick 2 Button 3"},
    {39, "Joystick 2 Button 4"},
    {40, "Joystick 2 Button 5"},
    {41, "Joystick 2 Button 6"},
    {42, "Joystick 2 Button 7"},
    {43, "Joystick 2 Button 8"},
    {50, "Glob Left Button"},
    {51, "Glob Right Button"},
    {52, "Glob Middle Button"},
    {53, "Glob Left Pressed"},
    {54, "Glob Right Pressed"},
    {55, "Glob Middle Pressed"},
    {56, "Glob Left Released"},
    {57, "Glob Right Released"},
    {58, "Glob Middle Released"},
    {60, "Mouse Wheel Up"},
    {61, "Mouse Wheel Down"},
};

// Serves numbers below 60 of event type 7. 59 still belongs to this table and has no row, so it
// gives "<unknown>".
const NamedNumber OtherEventNames[] = {
    {0, "Outside Room"},        {1, "Intersect Boundary"}, {2, "Game Start"},        {3, "Game End"},
    {4, "Room Start"},          {5, "Room End"},           {6, "No More Lives"},     {7, "Animation End"},
    {8, "End Of Path"},         {9, "No More Health"},     {10, "User Defined 0"},   {11, "User Defined 1"},
    {12, "User Defined 2"},     {13, "User Defined 3"},    {14, "User Defined 4"},   {15, "User Defined 5"},
    {16, "User Defined 6"},     {17, "User Defined 7"},    {18, "User Defined 8"},   {19, "User Defined 9"},
    {20, "User Defined 10"},    {21, "User Defined 11"},   {22, "User Defined 12"},  {23, "User Defined 13"},
    {24, "User Defined 14"},    {25, "User Defined 15"},   {30, "Close Button"},     {40, "Outside View 0"},
    {41, "Outside View 1"},     {42, "Outside View 2"},    {43, "Outside View 3"},   {44, "Outside View 4"},
    {45, "Outside View 5"},     {46, "Outside View 6"},    {47, "Outside View 7"},   {50, "Boundary View 0"},
    {51, "Boundary View 1"},    {52, "Boundary View 2"},   {53, "Boundary View 3"},  {54, "Boundary View 4"},
    {55, "Boundary View 5"},    {56, "Boundary View 6"},   {57, "Boundary View 7"},  {58, "Animation Update"},
};

// Separate from the mouse table because the meaning of a number depends on the event type: 60 is
// "Mouse Wheel Up" there and "Image Loaded" here.
const NamedNumber AsyncEventNames[] = {
    {60, "Image Loaded"}, {61, "Sound Loaded"}, {62, "HTTP"}, {63, "Dialog"}, {67, "Cloud"},
    {68, "Networking"},   {69, "Steam"},        {70, "Social"}, {71, "Push"},  {72, "Save-Load"},
};

// A missing name is replaced because a null pointer must not reach a %s.
const char* ObjectNameOrUndefined(int index) {
    const char* name = Object_Name(index);
    return name ? name : "<undefined>";
}

}  // namespace

// Codes are key codes, not typed characters: 65 gives "A-key", while 97, the character 'a', falls
// into the keypad range and gives "Keypad-1".
const char* Key_Name(int code) {
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) {
        std::snprintf(g_keyNameBuffer, sizeof g_keyNameBuffer, "%c-key", code);
        return g_keyNameBuffer;
    }
    // 96 gives "Keypad-0" and 105 gives "Keypad-9".
    if (code >= 96 && code <= 105) {
        std::snprintf(g_keyNameBuffer, sizeof g_keyNameBuffer, "Keypad-%d", code - 96);
        return g_keyNameBuffer;
    }
    // Subtracting 111 makes the numbering start at one: 112 gives "F1" and 123 gives "F12".
    if (code >= 112 && code <= 123) {
        std::snprintf(g_keyNameBuffer, sizeof g_keyNameBuffer, "F%d", code - 111);
        return g_keyNameBuffer;
    }
    return Lookup(KeyNames, code);
}

const char* MouseEvent_Name(int number) { return Lookup(MouseEventNames, number); }
const char* OtherEvent_Name(int number) { return Lookup(OtherEventNames, number); }
const char* AsyncEvent_Name(int number) { return Lookup(AsyncEventNames, number); }

// Only the begin and end steps have a prefix, so Event_ShortName gives "BeginStep" for 1,
// "EndStep" for 2 and plain "Step" for 0.
const char* StepPrefix_Name(int number) {
    switch (number) {
    case 1: return "Begin";
    case 2: return "End";
    default: return "";
    }
}

// The result is either a literal or the shared buffer, so it must be neither freed nor changed.
// Text beyond 511 characters is cut off. Type 2 with number 3 gives "Alarm Event for alarm 3".
const char* Event_Name(int type, int number) {
    char* out = g_eventNameBuffer;
    const size_t size = sizeof g_eventNameBuffer;
    switch (type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(out, size, "Alarm Event for alarm %d", number); return out;
    case 3: std::snprintf(out, size, " Step Event%d", number); return out;
    case 4: std::snprintf(out, size, " Step Event%s", ObjectNameOrUndefined(number)); return out;
    case 5: std::snprintf(out, size, "%s%s%s", "Keyboard Event for ", Key_Name(number), " Key"); return out;
    case 6: std::snprintf(out, size, "%s%s", "Mouse Event for ", MouseEvent_Name(number)); return out;
    case 7:
        // The same boundary as in Event_ShortName: numbers from 60 on are looked up as async
        // events.
        if (number >= 60)
            std::snprintf(out, size, "Async Event: %s", AsyncEvent_Name(number));
        else
            std::snprintf(out, size, "%s%s", "Other Event: ", OtherEvent_Name(number));
        return out;
    case 8: return "Draw Event";
    case 9: std::snprintf(out, size, "%s%s%s", "Key Press Event for ", Key_Name(number), " Key"); return out;
    case 10: std::snprintf(out, size, "%s%s%s", "Key Release Event for ", Key_Name(number), " Key"); return out;
    default: return "<Unknown Event>";
    }
}

// Some cases hand on another function's pointer, so a keyboard name lives in the key buffer rather
// than the event buffer. CEvent::Compile builds code names from this text.
const char* Event_ShortName(int type, int number) {
    char* out = g_eventNameBuffer;
    const size_t size = sizeof g_eventNameBuffer;
    switch (type) {
    case 0: return "Create";
    case 1: return "Destroy";
    case 2: std::snprintf(out, size, "Alarm %d", number); return out;
    case 3: std::snprintf(out, size, "%s%s", StepPrefix_Name(number), "Step"); return out;
    case 4: return ObjectNameOrUndefined(number);
    case 5: return Key_Name(number);
    case 6: return MouseEvent_Name(number);
    case 7: return number > 59 ? AsyncEvent_Name(number) : OtherEvent_Name(number);
    case 8: return "Draw";
    // The prefix keeps the three key events apart: code 65 is "A-key" for type 5, "press A-key"
    // for type 9 and "release A-key" for type 10.
    case 9: std::snprintf(out, size, "%s%s", "press ", Key_Name(number)); return out;
    case 10: std::snprintf(out, size, "%s%s", "release ", Key_Name(number)); return out;
    default: return "<Unknown Event>";
    }
}
