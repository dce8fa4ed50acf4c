/*
 * Backs script built-ins with a Win32-style key and joystick API and with the program's own file
 * picker. A handler reads its script arguments, asks the system and writes its answer into result;
 * the Init functions at the end tie the handlers to script names and argument counts. Joystick
 * state is not kept between calls: a handler queries the device afresh, and a failed query turns
 * into a neutral answer such as 0, "" or "centred". A dialog call runs from F_FileDialog through
 * FileDialog_Open or FileDialog_Save into RunFileDialog, and a chosen path is registered with
 * LoadSave before the script receives it.
 */
#include "Files/Function/Linux/Function_InteractionM.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Linux/InputQueryM.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_InteractionSplash.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/Convert.h"
#include "System/Dialog/FilePicker.h"
#include "System/Joystick/Joystick.h"
#include "System/Keyboard/Keyboard.h"

namespace {

using Args = ScriptValue*;

// The key code is truncated, so 65.7 asks for key 65. Any nonzero state word counts as pressed,
// whichever of its bits is set.
void F_KeyboardCheckDirect(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int key = Convert_TruncToInt32(Argument_GetReal(args, 0));
    ScriptValue_InitReal(result, GetAsyncKeyState(key) != 0 ? 1.0 : 0.0);
}

// In a Win32 key state the low bit is the toggle, so Num Lock on with the key up reads as 1, which
// is positive.
void F_KeyboardGetNumlock(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    ScriptValue_InitReal(result, GetKeyState(VK_NUMLOCK) > 0 ? 1.0 : 0.0);
}

void F_KeyboardSetNumlock(ScriptValue*, CObjectInstance*, CObjectInstance*, int, Args args) {
    const bool wanted = Argument_GetReal(args, 0) >= 0.5;
    const bool current = GetKeyState(VK_NUMLOCK) >= 1;
    // A press only flips Num Lock, so sending one when the state already matches would switch it
    // the wrong way.
    if (wanted == current) return;
    keybd_event(VK_NUMLOCK, 0x45, 0, 0);
    // The release completes the stroke; without it the key would stay down after the call.
    keybd_event(VK_NUMLOCK, 0x45, KEYEVENTF_KEYUP, 0);
}

// Sends only the down half: the key stays down until F_KeyboardKeyRelease sends the other half.
// The code is narrowed to a byte, so 321 acts as 65.
void F_KeyboardKeyPress(ScriptValue*, CObjectInstance*, CObjectInstance*, int, Args args) {
    keybd_event(static_cast<uint8_t>(Function_RoundArgument(args, 0)), 0, 0, 0);
}

void F_KeyboardKeyRelease(ScriptValue*, CObjectInstance*, CObjectInstance*, int, Args args) {
    keybd_event(static_cast<uint8_t>(Function_RoundArgument(args, 0)), 0, KEYEVENTF_KEYUP, 0);
}

// Joystick 2 is the system's second; every other number the first.
uint32_t StickOf(const ScriptValue* args) {
    return Function_RoundArgument(args, 0) == 2 ? JOYSTICKID2 : JOYSTICKID1;
}

// The position read into info is thrown away; only the success of the query matters.
void F_JoystickExists(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFO info;
    ScriptValue_InitReal(result, joyGetPos(StickOf(args), &info) == JOYERR_NOERROR ? 1.0 : 0.0);
}

void F_JoystickName(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYCAPSA caps;
    const bool ok = joyGetDevCapsA(StickOf(args), &caps) == JOYERR_NOERROR;
    // The name is used as a C string below, so the last byte is forced to zero in case the
    // driver's text fills the whole array.
    if (ok) caps.szPname[sizeof caps.szPname - 1] = 0;
    ScriptValue_InitString(result, ok ? caps.szPname : "");
}

// The capability to read is a template argument, so one body serves several built-ins while each
// instantiation still has the plain handler signature that registration needs. A stick that can't
// be queried gives 0.
template <uint32_t JOYCAPSA::*Field>
void F_JoystickCaps(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYCAPSA caps;
    const bool ok = joyGetDevCapsA(StickOf(args), &caps) == JOYERR_NOERROR;
    ScriptValue_InitReal(result, ok ? static_cast<double>(caps.*Field) : 0.0);
}

void F_JoystickHasPov(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYCAPSA caps;
    const bool ok = joyGetDevCapsA(StickOf(args), &caps) == JOYERR_NOERROR;
    ScriptValue_InitReal(result, ok && caps.wCaps != 0 ? 1.0 : 0.0);
}

void F_JoystickCheckButton(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const uint32_t stick = StickOf(args);
    const int button = Function_RoundArgument(args, 1);
    JOYINFOEX info{};
    // joyGetPosEx recognises the structure by dwSize and fills the fields that dwFlags asks for,
    // so both must be set before the call.
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNBUTTONS;
    bool down = false;
    // Buttons count from 1 and bits from 0, so button 3 tests bit 2. The range check comes first
    // and keeps the shift within 0..31; a shift of 32 or more on a 32-bit value is undefined. A
    // number outside the range reads as not pressed, without querying the device.
    if (button >= 1 && button <= 32 && joyGetPosEx(stick, &info) == JOYERR_NOERROR)
        down = (info.dwButtons >> (button - 1)) & 1;
    ScriptValue_InitReal(result, down ? 1.0 : 0.0);
}

// One axis of the extended query, scaled to about -1..+1.
template <uint32_t Flag, uint32_t JOYINFOEX::*Field>
void F_JoystickPos(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = Flag;
    double value = 0.0;
    // A raw 0 gives -1, 32767 gives 0 and 65535 gives slightly more than 1, so callers can't rely
    // on a strict upper limit. A failed query keeps 0, the same answer as a centred axis.
    if (joyGetPosEx(StickOf(args), &info) == JOYERR_NOERROR)
        value = static_cast<float>(static_cast<float>(info.*Field) / 32767.0f) - 1.0f;
    ScriptValue_InitReal(result, value);
}

void F_JoystickPov(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNPOV;
    double degrees = -1.0;
    if (joyGetPosEx(StickOf(args), &info) == JOYERR_NOERROR) {
        // The hat angle comes in hundredths of a degree: 9000 becomes 90. A centred hat reports
        // 65535, which becomes 655.35 and so falls to -1 below, the same answer as a failed query.
        degrees = info.dwPOV / 100.0;
        if (degrees > 360.0) degrees = -1.0;
    }
    ScriptValue_InitReal(result, degrees);
}

void F_JoystickDirection(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFO info;
    int key = 101;  // vk_numpad5: centred
    if (joyGetPos(StickOf(args), &info) == JOYERR_NOERROR) {
        // Builds a numeric keypad code, where the top row is 103..105 and the bottom row 97..99.
        // Small y values mean up, so they take the highest row. For example, x 65535 and y 0 give
        // 6 + 99 = 105, up and right; x and y of 32767 give 3 + 98 = 101, the same as a failed
        // query.
        const int row = info.wYpos < 20000 ? 6 : info.wYpos <= 44000 ? 3 : 0;
        key = row + (info.wXpos < 20000 ? 97 : info.wXpos <= 44000 ? 98 : 99);
    }
    ScriptValue_InitReal(result, key);
}

// ---- file dialogs ------------------------------------------------------------

// The save dialog's default extension: after the first "." that follows the
// first "|", up to the next separator; none for a wildcard.
std::string DefaultExtension(const char* filter) {
    // "Text|*.txt;*.md" gives "txt": the bar skips the description, so a dot in that text is not
    // taken for the pattern's. Without a bar, or a dot after it, there is no default.
    const char* bar = std::strchr(filter, '|');
    const char* dot = bar ? std::strchr(bar + 1, '.') : nullptr;
    if (!dot) return "";
    std::string ext;
    for (const char* p = dot + 1; *p && *p != '|' && *p != ';' && *p != ' '; ++p) ext += *p;
    // "All|*.*" collects "*", which must not end up in a file name.
    if (ext.find_first_of("*?") != std::string::npos) return "";
    return ext;
}

// Looks only at the part after the last slash, so a dot in a folder name doesn't count. The search
// starts at the second character: ".save" has no extension, "a.txt" has one.
bool HasExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return leaf.find('.', 1) != std::string::npos;
}

// Common body of both dialogs. Null texts become empty ones here, because the request holds
// strings and a std::string can't be built from null.
bool RunFileDialog(bool save, const char* filter, const char* fileName, const char* folder, const char* title,
                   std::string* path) {
    FilePickerRequest request;
    request.save = save;
    request.filters = FilePicker_ParseFilter(filter);
    request.fileName = fileName ? fileName : "";
    request.folder = folder ? folder : "";
    request.title = title ? title : "";
    if (!FilePicker_Run(request, InputQueryM_PickFile, path)) return false;
    if (save) {
        const std::string ext = DefaultExtension(filter ? filter : "");
        // With "Text|*.txt", "save" becomes "save.txt". A name that already has an extension keeps
        // it, even one the filter doesn't list.
        if (!ext.empty() && !HasExtension(*path)) *path += "." + ext;
    }
    return true;
}

bool IsText(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }
// Call this only once IsText has confirmed the kind; a string value may still hold a null pointer,
// which reads as "".
const char* Text(const ScriptValue& v) { return v.str ? v.str : ""; }

// Count is both the number of arguments required and the choice between the short form and the one
// with folder and title. A wrong count or a non-text argument opens no dialog and answers "", just
// like a cancel.
template <bool Save, int Count>
void F_FileDialog(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    std::string path;
    bool chosen = false;
    bool texts = argc == Count;
    for (int i = 0; texts && i < Count; ++i) texts = IsText(args[i]);
    if (texts) {
        // The short form has only two arguments, so args[2] and args[3] must not be read for it.
        const char* folder = Count == 4 ? Text(args[2]) : nullptr;
        const char* title = Count == 4 ? Text(args[3]) : nullptr;
        chosen = Save ? FileDialog_Save(Text(args[0]), Text(args[1]), folder, title, &path)
                      : FileDialog_Open(Text(args[0]), Text(args[1]), folder, title, &path);
    }
    if (chosen) {
        if (Save) LoadSave_AddChosenSaveName(path.c_str());
        else LoadSave_AddChosenOpenName(path.c_str());
    }
    ScriptValue_InitString(result, chosen ? path.c_str() : "");
    // Runs on every outcome, including a cancel and rejected arguments.
    IO_Clear();
}

}  // namespace

bool FileDialog_Open(const char* filter, const char* fileName, const char* folder, const char* title,
                     std::string* path) {
    return RunFileDialog(false, filter, fileName, folder, title, path);
}

bool FileDialog_Save(const char* filter, const char* fileName, const char* folder, const char* title,
                     std::string* path) {
    return RunFileDialog(true, filter, fileName, folder, title, path);
}

// The registered argument count must equal the template's Count, since F_FileDialog refuses a call
// whose argc differs.
void InitInteractionFunctionsFileDialogM() {
    Code_Function_Add("get_open_filename", F_FileDialog<false, 2>, 2);
    Code_Function_Add("get_save_filename", F_FileDialog<true, 2>, 2);
    Code_Function_Add("get_open_filename_ext", F_FileDialog<false, 4>, 4);
    Code_Function_Add("get_save_filename_ext", F_FileDialog<true, 4>, 4);
}

void InitInteractionFunctionsKeyboardM() {
    Code_Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1);
    Code_Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0);
    Code_Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1);
    Code_Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1);
    Code_Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1);
}

// For the axes, the flag and the field must name the same axis. The query structure starts zeroed,
// so a field that was not asked for could stay 0 and read as -1.
void InitInteractionFunctionsJoystickM() {
    Code_Function_Add("joystick_exists", F_JoystickExists, 1);
    Code_Function_Add("joystick_name", F_JoystickName, 1);
    Code_Function_Add("joystick_axes", F_JoystickCaps<&JOYCAPSA::wNumAxes>, 1);
    Code_Function_Add("joystick_buttons", F_JoystickCaps<&JOYCAPSA::wNumButtons>, 1);
    Code_Function_Add("joystick_has_pov", F_JoystickHasPov, 1);
    Code_Function_Add("joystick_direction", F_JoystickDirection, 1);
    Code_Function_Add("joystick_check_button", F_JoystickCheckButton, 2);
    Code_Function_Add("joystick_xpos", F_JoystickPos<JOY_RETURNX, &JOYINFOEX::dwXpos>, 1);
    Code_Function_Add("joystick_ypos", F_JoystickPos<JOY_RETURNY, &JOYINFOEX::dwYpos>, 1);
    Code_Function_Add("joystick_zpos", F_JoystickPos<JOY_RETURNZ, &JOYINFOEX::dwZpos>, 1);
    Code_Function_Add("joystick_rpos", F_JoystickPos<JOY_RETURNR, &JOYINFOEX::dwRpos>, 1);
    Code_Function_Add("joystick_upos", F_JoystickPos<JOY_RETURNU, &JOYINFOEX::dwUpos>, 1);
    Code_Function_Add("joystick_vpos", F_JoystickPos<JOY_RETURNV, &JOYINFOEX::dwVpos>, 1);
    Code_Function_Add("joystick_pov", F_JoystickPov, 1);
}

// Nothing here plays videos or shows splash images and texts: the game goes on
// as if they had been shown.
bool Platform_ShowVideo(const char*, bool) { return true; }
bool Platform_ShowImage(const char*, int) { return true; }
bool Platform_ShowText(const char*, int) { return true; }
