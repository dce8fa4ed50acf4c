/*
 * Keeps the splash settings that scripts set, passes media names to the platform hooks, raises
 * script errors on request and answers the calls that are not offered here. Setters write into the
 * shared g_Splash, where values stay until the next write. A show call runs through ShowVideo,
 * ShowImage or ShowText, which call the hook, report an error when it returns false, and then
 * clear the input. The calls not offered come from one table, whose row number is a template
 * argument, so that one function body can serve as a separate handler for each row.
 */
#include "Files/Function/Function_InteractionSplash.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <utility>

// The values are positional and must follow the field order of SplashSettings; a field added in
// the middle shifts those after it. The caption starts as null, meaning none set.
SplashSettings g_Splash = {nullptr, false, 0, 0, false, false, false, 0, false, 0.0, false, false, false, false};

namespace {

int Round(const ScriptValue* args, int i) { return Convert_RoundToInt32(Argument_GetReal(args, i)); }
// Rounds before testing, so 0.4 is false, 0.6 is true and -1 is false.
bool Flag(const ScriptValue* args, int i) { return Round(args, i) > 0; }

// A number or a null text becomes "", so the hooks called from this code get a valid pointer.
const char* NameArgument(const ScriptValue* args, int i) {
    return ScriptValue_Kind(args[i]) == VALUE_STRING && args[i].str ? args[i].str : "";
}

void F_SplashSetCaption(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // g_Splash owns the caption, so the old copy is released before a new one is made. The pointer
    // is nulled at once because the next test may return early and would otherwise leave it
    // pointing at freed memory. A non-text argument therefore removes the caption.
    MemMgr_Free(g_Splash.caption);
    g_Splash.caption = nullptr;
    if (ScriptValue_Kind(args[0]) != VALUE_STRING || !args[0].str) return;
    // One more byte for the terminator, which the copy below includes: "Hi" takes 3. A copy is
    // needed because the argument's text need not outlive the call.
    const size_t length = std::strlen(args[0].str) + 1;
    g_Splash.caption = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(g_Splash.caption, args[0].str, length);
}

// The field is a template argument, so each setter is a plain function of the handler type while
// sharing this body. Setting fullScreen this way leaves main as it is, unlike SetFullScreen.
template <bool SplashSettings::*Member>
void F_SplashSetFlag(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    g_Splash.*Member = Flag(args, 0);
}
void F_SplashSetSize(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    g_Splash.width = Round(args, 0);
    g_Splash.height = Round(args, 1);
}
void F_SplashSetColor(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    g_Splash.colour = Round(args, 0);
}
void F_SplashSetScale(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Kept as a real without rounding, so 1.5 stays 1.5.
    g_Splash.scale = Argument_GetReal(args, 0);
}

void ShowVideo(const char* name, bool loop) {
    // The hook also returns true when the platform has nothing to show with, so false stands for a
    // file that was not accepted. The input is cleared after a reported failure too, once the
    // error call returns.
    if (!Platform_ShowVideo(name, loop)) Code_Error_Runtime("Video file not found (or name too long).", false);
    IO_Clear();
}
void ShowImage(const char* name, int delay) {
    if (!Platform_ShowImage(name, delay)) Code_Error_Runtime("Image file not found.", false);
    IO_Clear();
}
void ShowText(const char* name, int delay) {
    if (!Platform_ShowText(name, delay)) Code_Error_Runtime("Text file not found.", false);
    IO_Clear();
}
// Keeps the two flags opposite: 1 sets fullScreen and clears main, 0 does the reverse. Both stay
// that way after the show call ends.
void SetFullScreen(const ScriptValue* args, int i) {
    g_Splash.fullScreen = Round(args, i) >= 1;
    g_Splash.main = !g_Splash.fullScreen;
}

void F_SplashShowVideo(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Tested without rounding, so 0.3 already loops, whereas Flag would take 0.3 as false.
    ShowVideo(NameArgument(args, 0), Argument_GetReal(args, 1) > 0);
}
void F_SplashShowImage(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    ShowImage(NameArgument(args, 0), Round(args, 1));
}
void F_SplashShowText(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    ShowText(NameArgument(args, 0), Round(args, 1));
}
void F_ShowImage(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Stored ahead of the show, so that g_Splash already holds the choice when the hook runs.
    SetFullScreen(args, 1);
    ShowImage(NameArgument(args, 0), Round(args, 2));
}
void F_ShowVideo(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetFullScreen(args, 1);
    ShowVideo(NameArgument(args, 0), Argument_GetReal(args, 2) > 0);
}
void F_ShowText(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetFullScreen(args, 1);
    // show_text has the colour before the delay, so the delay is argument 3 here and not 2 as in
    // show_image.
    g_Splash.colour = Round(args, 2);
    ShowText(NameArgument(args, 0), Round(args, 3));
}

void F_ShowError(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const char* text = ScriptValue_Kind(args[0]) == VALUE_STRING && args[0].str ? args[0].str : "";
    // The second argument becomes the error call's flag: 0.5 and above is true.
    Code_Error_Runtime(text, Argument_GetReal(args, 1) >= 0.5);
}

// The rows this platform does not offer: each prints its line, then gives its
// answer (none, a real or an empty text) and clears the input when it would
// have shown something.
enum class Answer { None, Zero, One, EmptyText };
// One row holds what registration needs (name and argument count) and what the handler does when
// called.
struct Unsupported {
    const char* name;
    int arguments;
    const char* message;
    Answer answer;
    bool clearsInput;
};
// A new row needs no other change: the count below comes from the array's size, and the handlers
// are generated from that count.
const Unsupported UnsupportedRows[] = {
    {"show_info", 0, "show_info(str) not supported\n", Answer::None, true},
    {"load_info", 1, "load_info(str) not supported\n", Answer::Zero, false},
    {"show_message_ext", 4, "show_message_ext(str,but1,but2,but3) not impleneted\n", Answer::One, true},
    {"message_background", 1, "message_background(back) not impleneted\n", Answer::None, false},
    {"message_button", 1, "message_button(spr) not impleneted\n", Answer::None, false},
    {"message_alpha", 1, "message_alpha(alpha) not impleneted\n", Answer::None, false},
    {"message_text_font", 4, "message_text_font(name,size,color,style) not impleneted\n", Answer::None, false},
    {"message_button_font", 4, "message_button_font(name,size,color,style) not impleneted\n", Answer::None, false},
    {"message_input_font", 4, "message_input_font(name,size,color,style) not impleneted\n", Answer::None, false},
    {"message_mouse_color", 1, "message_mouse_color(col) not impleneted\n", Answer::None, false},
    {"message_input_color", 1, "message_input_color(col) not impleneted\n", Answer::None, false},
    {"message_position", 2, "message_position(x,y) not impleneted\n", Answer::None, false},
    {"message_size", 2, "message_size(w,h)not impleneted\n", Answer::None, false},
    {"message_caption", 2, "message_caption(show,str) not impleneted\n", Answer::None, false},
    {"show_menu", 2, "show_menu(str,default) not implemented.\n", Answer::Zero, true},
    {"show_menu_pos", 4, "show_menu_pos(X,Y,str,default) not implemented.\n", Answer::Zero, true},
    {"get_color", 1, "get_color(def) is not implemented\n", Answer::Zero, true},
    {"get_directory", 1, "get_directory(dname) not implemented.\n", Answer::EmptyText, true},
    {"get_directory_alt", 2, "get_directory_alt(capt,root) not implemented.\n", Answer::EmptyText, true},
};
constexpr int UnsupportedCount = sizeof UnsupportedRows / sizeof UnsupportedRows[0];

// A handler is given no row number, so the row is fixed at compile time instead.
template <int Row>
void F_Unsupported(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    const Unsupported& row = UnsupportedRows[Row];
    // Printed through "%s", so a percent sign in a message would stay plain text.
    g_TraceConsole->Output("%s", row.message);
    switch (row.answer) {
    // The result is left as the caller prepared it.
    case Answer::None: break;
    case Answer::Zero: ScriptValue_Free(result); ScriptValue_InitReal(result, 0.0); break;
    case Answer::One: ScriptValue_Free(result); ScriptValue_InitReal(result, 1.0); break;
    case Answer::EmptyText: ScriptValue_Free(result); ScriptValue_InitString(result, ""); break;
    }
    if (row.clearsInput) IO_Clear();
}

// Expanding the pack puts the handler of row k at procs[k], so one index serves both arrays. The
// range from..to must lie within the generated rows; example: 0 and 2 would register rows 0 and 1.
template <int... Rows>
void AddUnsupported(std::integer_sequence<int, Rows...>, int from, int to) {
    const BuiltinFunctionProc procs[] = {F_Unsupported<Rows>...};
    for (int k = from; k < to; ++k)
        Code_Function_Add(UnsupportedRows[k].name, procs[k], UnsupportedRows[k].arguments);
}

}  // namespace

void InitSplashFunctions() {
    Code_Function_Add("splash_set_caption", F_SplashSetCaption, 1);
    Code_Function_Add("splash_set_fullscreen", F_SplashSetFlag<&SplashSettings::fullScreen>, 1);
    Code_Function_Add("splash_set_border", F_SplashSetFlag<&SplashSettings::border>, 1);
    Code_Function_Add("splash_set_size", F_SplashSetSize, 2);
    Code_Function_Add("splash_set_adapt", F_SplashSetFlag<&SplashSettings::adapt>, 1);
    Code_Function_Add("splash_set_top", F_SplashSetFlag<&SplashSettings::top>, 1);
    Code_Function_Add("splash_set_color", F_SplashSetColor, 1);
    Code_Function_Add("splash_set_main", F_SplashSetFlag<&SplashSettings::main>, 1);
    Code_Function_Add("splash_set_scale", F_SplashSetScale, 1);
    Code_Function_Add("splash_set_cursor", F_SplashSetFlag<&SplashSettings::cursor>, 1);
    Code_Function_Add("splash_set_interrupt", F_SplashSetFlag<&SplashSettings::interrupt>, 1);
    Code_Function_Add("splash_set_stop_key", F_SplashSetFlag<&SplashSettings::stopKey>, 1);
    Code_Function_Add("splash_set_stop_mouse", F_SplashSetFlag<&SplashSettings::stopMouse>, 1);
    Code_Function_Add("splash_show_video", F_SplashShowVideo, 2);
    Code_Function_Add("splash_show_image", F_SplashShowImage, 2);
    Code_Function_Add("splash_show_text", F_SplashShowText, 2);
    Code_Function_Add("show_image", F_ShowImage, 3);
    Code_Function_Add("show_video", F_ShowVideo, 3);
    Code_Function_Add("show_text", F_ShowText, 4);
    Code_Function_Add("show_error", F_ShowError, 2);
    // Passes the whole table, from row 0 up to but not including UnsupportedCount.
    AddUnsupported(std::make_integer_sequence<int, UnsupportedCount>(), 0, UnsupportedCount);
}
