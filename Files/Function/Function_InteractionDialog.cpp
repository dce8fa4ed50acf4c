/*
 * Turns script calls for message, question and input boxes into dialog calls and hands the answer
 * back as a script value. A handler first builds its prompt and default texts from the arguments,
 * then opens the box, then stores the outcome through SetReal or SetText. The modal handlers and
 * the asynchronous message and question also end with IO_Clear, while the asynchronous text and
 * login ones do not. InitDialogFunctions ties the handlers to their script names and argument
 * counts.
 */
#include "Files/Function/Function_InteractionDialog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Base/VCL.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

namespace {

bool IsText(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }

// '#' is a line break, "\#" a plain '#'.
std::string WithLineBreaks(const char* text) {
    std::string copy = text ? text : "";
    VCL_HashToNewline(copy.data());
    // The conversion works in place, so when "\#" shrinks to "#" the string's size still counts
    // the old length; rebuilding from c_str() drops the tail.
    return std::string(copy.c_str());
}

std::string Format(const char* format, double value) {
    // Wide enough for "%.2f" of the largest double, which needs 309 digits, a point, two decimals
    // and a sign.
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
std::string FormatInt(int value) { return std::to_string(value); }

// A text argument, or a number as "%d" when whole and "%.2f" otherwise.
std::string MessageText(const ScriptValue* args, int i) {
    if (IsText(args[i])) return WithLineBreaks(args[i].str);
    const double v = Argument_GetReal(args, i);
    // The range test keeps the cast to int defined: infinity passes the floor test but fails here.
    // So 3 gives "3", 3.5 gives "3.50" and 3000000000 gives "3000000000.00".
    if (std::floor(v) == v && v >= -2147483648.0 && v <= 2147483647.0) return FormatInt(static_cast<int>(v));
    return Format("%.2f", v);
}
// A default: a text, or a number formatted one way.
std::string TextOr2Decimals(const ScriptValue* args, int i) {
    // Unlike MessageText, a whole number keeps its decimals: 5 becomes "5.00".
    return IsText(args[i]) ? WithLineBreaks(args[i].str) : Format("%.2f", Argument_GetReal(args, i));
}
std::string TextOrRounded(const ScriptValue* args, int i) {
    return IsText(args[i]) ? WithLineBreaks(args[i].str)
                           : FormatInt(Convert_RoundToInt32(Argument_GetReal(args, i)));
}

void SetReal(ScriptValue* result, double value) {
    // Release what the result holds before the initialiser overwrites it.
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}
void SetText(ScriptValue* result, const std::string& text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text.c_str());
}

void F_ShowMessage(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    Platform_MessageBox(MessageText(args, 0).c_str());
    SetReal(result, 1.0);
    IO_Clear();
}
void F_ShowQuestion(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, InputQuery_Question(Window_GetCaption(), MessageText(args, 0).c_str()) ? 1.0 : 0.0);
    IO_Clear();
}
void F_GetString(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const std::string prompt = MessageText(args, 0);
    std::string answer;
    // A refused box gives an empty text, not the default that was shown.
    if (!InputQuery_GetString(Window_GetCaption(), prompt.c_str(), TextOr2Decimals(args, 1).c_str(), &answer))
        answer.clear();
    SetText(result, answer);
    IO_Clear();
}
void F_GetInteger(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const std::string prompt = MessageText(args, 0);
    // Kept in a variable because it is both the text shown and the fallback when the box is
    // refused.
    const std::string shown = TextOrRounded(args, 1);
    std::string answer;
    // The typed text is not rounded: "12.7" gives 12.7 and "abc" gives 0. With a default of 2.6
    // the box shows "3", and refusing it returns 3.
    if (InputQuery_GetString(Window_GetCaption(), prompt.c_str(), shown.c_str(), &answer))
        SetReal(result, std::strtod(answer.c_str(), nullptr));
    else  // the rounded default (a text default by its leading number)
        SetReal(result, Convert_RoundToInt32(std::strtod(shown.c_str(), nullptr)));
    IO_Clear();
}
void F_ShowMessageAsync(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, Dialog_MessageAsync(Window_GetCaption(), MessageText(args, 0).c_str()));
    IO_Clear();
}
void F_ShowQuestionAsync(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, Dialog_QuestionAsync(Window_GetCaption(), MessageText(args, 0).c_str()));
    IO_Clear();
}
void F_GetStringAsync(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const std::string prompt = MessageText(args, 0);
    // A numeric default is rounded here, so 2.6 appears as "3" where the modal get_string shows
    // "2.60".
    SetReal(result, Dialog_StringAsync(Window_GetCaption(), prompt.c_str(), TextOrRounded(args, 1).c_str()));
}
void F_GetLoginAsync(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // A wrong count or a non-text argument opens nothing and leaves the result as the caller
    // prepared it. The texts go on without the '#' conversion.
    if (argc != 2 || !IsText(args[0]) || !IsText(args[1])) return;
    SetReal(result, Dialog_LoginAsync(args[0].str ? args[0].str : "", args[1].str ? args[1].str : ""));
}

}  // namespace

void InitDialogFunctions() {
    Code_Function_Add("show_message", F_ShowMessage, 1);
    Code_Function_Add("show_question", F_ShowQuestion, 1);
    Code_Function_Add("get_string", F_GetString, 2);
    Code_Function_Add("get_integer", F_GetInteger, 2);
    Code_Function_Add("show_message_async", F_ShowMessageAsync, 1);
    Code_Function_Add("show_question_async", F_ShowQuestionAsync, 1);
    Code_Function_Add("get_string_async", F_GetStringAsync, 2);
    // Shares its handler with get_string_async, whose defaults are already rounded to whole
    // numbers.
    Code_Function_Add("get_integer_async", F_GetStringAsync, 2);
    Code_Function_Add("get_login_async", F_GetLoginAsync, 2);
}
