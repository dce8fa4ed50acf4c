// Compile errors of code given as text, run-time errors of built-ins, compiled
// code and the interpreter, and the error dialog.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"

class CCode;
struct VMFrame;
struct DialogButton;

// Error state, one set for the program.
extern bool g_WatchEvaluation;   // set while the remote debugger evaluates a watch
extern bool g_WatchError;        // an error was raised during a watch, or a compile error is kept
extern char* g_LastCompileError; // managed copy, or null
extern uint8_t g_ErrorOccurred;  // error_occurred
extern char* g_ErrorLast;        // error_last: managed copy, or null
extern bool g_FatalStop;         // a fatal error has been shown; later errors are ignored

// The error dialog's form: the text it shows and whether Ignore is offered.
struct ErrorFormState {
    const char* text;  // borrowed
    bool ignoreShown;
};
extern ErrorFormState ErrorForm;
void ErrorForm_Create();

void Code_Error_Compile(const CCode* code, int position, const char* message);
// Code_Error_Compile's work on the code object's kind (1 program, 2 expression,
// 3 constant) and source text.
void Code_Error_CompileText(int kind, const char* text, int position, const char* message);
// Fatal error of a built-in or of compiled code: the report is shown and the
// process ends with exit code 1. During a watch evaluation it only sets the flag.
void Code_Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Fatal error inside the bytecode interpreter: as above with exit code -1; during
// a watch evaluation it stops the frame instead.
void VM_RaiseError(VMFrame* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Code_Error_Runtime(const char* message, bool fatal);
// A fatal report of the message, then the process ends with the exit code.
[[noreturn]] void Code_Error_Fatal(int exitCode, const char* message);
void Code_Error_Show(const char* text, bool fatal);
// Called before an error is shown (the debug form brings itself up to date);
// null for none.
void Code_Error_SetBeforeShow(void (*hook)());
// Lays out and shows the text; true when the user chose Abort.
bool Code_Error_Dialog(const char* text, bool ignoreAllowed);
int ErrorForm_Show();
// The button dialog ErrorForm_Show runs: Dialog_ShowButtons unless replaced (tests
// answer it themselves); null restores it.
using ErrorDialogFunction = int (*)(const char* caption, const char* text, const std::vector<DialogButton>& buttons);
void ErrorForm_SetDialogFunction(ErrorDialogFunction function);

// The dialog's layout of a text: "\r\n", 43 '_', "\r\n", then the text with each
// line break (CR, LF, or a pair of them) as "\r\n" and each tab as 7 blanks.
std::string Code_Error_LayoutText(const char* text);

// One frame of the interpreter's call stack, as the report shows it.
struct ErrorStackFrame {
    const char* sourceName;  // the line table's name, else the code's name
    const char* name;        // the frame's name when the code has no line table
    bool hasLineTable;
    int line;
    const char* lineText;    // that source line's text
    bool hasCode;            // false ends the walk
};
struct ErrorStackTrace {
    bool hasFrame = false;
    int callDepth = 0;
    ErrorStackFrame current{};
    std::vector<ErrorStackFrame> callers;  // enclosing frames, innermost first
    std::deque<std::string> texts;         // own copies the frames' texts may point at
};

// What the report says about where the error happened.
struct ErrorReportContext {
    int eventType;            // -1 shader compilation, 100000 timeline moment
    const char* ownerName;    // object or timeline name (null reads "<undefined>")
    const char* eventName;    // Event_Name(type, number) for object events
    int eventNumber;          // event number or time step
    int actionIndex;
    const char* shaderName;
    bool fragmentShaderFailed;
};

// The full report text of Code_Error_Runtime, built from its inputs.
std::string Code_Error_BuildReport(const char* message, bool fatal, const ErrorReportContext& context,
                                   const ErrorStackTrace& trace);

// The variable lists dumped after a report when error dialogs are shown; installed
// by the variable module. The dumper writes each non-empty list with its heading.
using ErrorVariableDumper = void (*)(tagIConsole* console);
void Code_Error_SetVariableDumper(ErrorVariableDumper dumper);

// Clears the error state (start of a run, and tests).
void Code_Error_Reset();
