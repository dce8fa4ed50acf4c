/*
 * Backs script built-ins with SDL, the graphics device and Linux scheduling calls. Handlers write
 * their answer into result, and the Init functions register them by group. The clipboard handlers
 * share state: they use SDL's clipboard while its video part is running and a private string
 * otherwise, choosing anew on every call.
 */
#include "Files/Function/Linux/Function_MiscM.h"

#include <SDL.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "System/Window/Window.h"

namespace {

// The old value is released first, because overwriting the fields would lose what it owned.
// Clearing i64 before storing the pointer leaves no stale bits there.
void SetPointer(ScriptValue* result, void* pointer) {
    ScriptValue_Free(result);
    result->i64 = 0;
    result->ptr = pointer;
    result->kind = VALUE_PTR;
}

void F_WindowHandle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetPointer(result, Window_GetGameWindow());
}
void F_WindowDevice(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetPointer(result, Graphics::g_pDevice);
}

// A priority the system refuses (raising it needs a privilege) is left as it is.
void F_SetProgramPriority(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const int level = Convert_RoundToInt32(Argument_GetReal(args, 0));
    // On Linux, setpriority with a thread id changes that one thread, so only the thread running
    // the script call is affected, along with threads it starts later, which inherit the value.
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread, MiscM_NiceForPriority(level));
}
void F_SetApplicationTitle(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // A title that isn't text is ignored, and so is a call made while there is no window.
    if (ScriptValue_Kind(args[0]) != VALUE_STRING) return;
    if (SDL_Window* window = Window_GetGameWindow()) SDL_SetWindowTitle(window, args[0].str ? args[0].str : "");
}

// The system clipboard through SDL while video runs, else the program's own.
// SDL reports an empty clipboard text as no text; an empty text the game put
// there is remembered so that it still counts as text.
bool g_emptyTextSet = false;
// Separate from the system clipboard: text stored here is not carried over when video starts.
std::string g_ownClipboard;
bool g_ownClipboardHasText = false;

bool SystemClipboard() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

std::string ClipboardText() {
    if (!SystemClipboard()) return g_ownClipboard;
    char* text = SDL_GetClipboardText();
    // SDL hands over an allocated buffer that the caller must free, so the text is copied before
    // SDL_free.
    std::string copy = text ? text : "";
    SDL_free(text);
    return copy;
}

// The remembered empty text counts only while the clipboard still reads as empty.
void F_ClipboardHasText(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    bool has;
    if (!SystemClipboard())
        has = g_ownClipboardHasText;
    else
        has = SDL_HasClipboardText() || (g_emptyTextSet && ClipboardText().empty());
    ScriptValue_InitReal(result, has ? 1.0 : 0.0);
}
void F_ClipboardSetText(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const char* text = Argument_GetString(args, 0);
    if (!text) text = "";
    // Rewritten on every call, so setting a non-empty text also drops an earlier empty one.
    g_emptyTextSet = *text == 0;
    if (SystemClipboard()) {
        SDL_SetClipboardText(text);
    } else {
        g_ownClipboard = text;
        g_ownClipboardHasText = true;
    }
    if (!*text) ScriptValue_InitReal(result, 0.0);
}
void F_ClipboardGetText(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Fetched before the result's old value is released.
    const std::string text = ClipboardText();
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text.c_str());
}

}  // namespace

// Nice values run the other way from levels: lower means more urgent. Linux limits them to
// -20..19, which is why the lowest level gives 19 and not 20.
int MiscM_NiceForPriority(int level) {
    switch (level) {
    case 3: return -20;
    case 2: return -10;
    case 1: return -5;
    case -1: return 5;
    case -2: return 10;
    case -3: return 19;
    default: return 0;
    }
}

void InitMiscFunctionsWindowM() {
    Code_Function_Add("window_handle", F_WindowHandle, 0);
    Code_Function_Add("window_device", F_WindowDevice, 0);
}

void InitMiscFunctionsProgramM() {
    Code_Function_Add("set_program_priority", F_SetProgramPriority, 1);
    Code_Function_Add("set_application_title", F_SetApplicationTitle, 1);
}

void InitMiscFunctionsClipboardM() {
    Code_Function_Add("clipboard_has_text", F_ClipboardHasText, 0);
    Code_Function_Add("clipboard_set_text", F_ClipboardSetText, 1);
    Code_Function_Add("clipboard_get_text", F_ClipboardGetText, 0);
}
