#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FatalEnd.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"

bool g_WatchEvaluation = false;
bool g_WatchError = false;
char* g_LastCompileError = nullptr;
uint8_t g_ErrorOccurred = 0;
char* g_ErrorLast = nullptr;
bool g_FatalStop = false;
ErrorFormState ErrorForm = {nullptr, false};

namespace {

constexpr const char* HashLine =
    "############################################################################################";
constexpr const char* DashLine =
    "--------------------------------------------------------------------------------------------";
static_assert(sizeof("############################################################################################") == 93,
              "92 characters");
static_assert(sizeof("--------------------------------------------------------------------------------------------") == 93,
              "92 characters");

// A deliberate cut: messages of run-time errors are at most 1023 characters.
constexpr int RaiseMessageSize = 1024;
// A compile report goes on through those 1024-byte messages behind a caption
// ("COMPILATION ERROR in code action"); the source text it quotes is cut to keep
// the whole report within this, so the position and message at its end arrive.
constexpr size_t CompileReportSize = 900;

constexpr int ErrorButton_Abort = 1;
constexpr int ErrorButton_Ignore = 0;
constexpr int ErrorButton_Copy = 1063;
constexpr int ErrorButton_Clear = 1064;

ErrorVariableDumper g_variableDumper = nullptr;
ErrorDialogFunction g_dialogFunction = nullptr;

// The dialog's laid-out text; ErrorForm.text borrows it.
std::string& FormText() {
    static std::string* text = new std::string;
    return *text;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// The quoted source text in at most room bytes: whole when it fits, else the
// part around the error's byte offset at, with "..." where text was left out.
// Cuts fall between UTF-8 characters.
std::string QuoteWithin(const std::string& text, size_t at, size_t room) {
    if (text.size() <= room) return text;
    static const char Mark[] = "...";
    const size_t mark = sizeof Mark - 1;
    if (room < 2 * mark + 1) return Mark;
    const size_t keep = room - 2 * mark;
    size_t start = at > keep / 2 ? at - keep / 2 : 0;
    if (start + keep > text.size()) start = text.size() - keep;
    size_t end = start + keep;
    auto continuation = [&text](size_t i) { return i < text.size() && (text[i] & 0xC0) == 0x80; };
    while (start < end && continuation(start)) ++start;
    while (end > start && continuation(end)) --end;
    std::string out;
    if (start > 0) out += Mark;
    out.append(text, start, end - start);
    if (end < text.size()) out += Mark;
    return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        std::vsnprintf(&out[0], out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}

// A compiled object's event code is named "vns_Object_..." and ends in its
// action's number; such a frame names the action better than the dispatcher.
void TakeObjectActionNumber(const char* sourceName, int* actionNumber) {
    if (!sourceName || std::strncmp(sourceName, "vns_Object", 10) != 0) return;
    const char* end = sourceName + std::strlen(sourceName);
    const char* digits = end;
    while (digits > sourceName && *(digits - 1) >= '0' && *(digits - 1) <= '9') --digits;
    long long value = 0;
    for (const char* p = digits; p < end && value <= INT32_MAX; ++p) value = value * 10 + (*p - '0');
    *actionNumber = value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}

void SleepUnlessUnattended(bool unattended) {
    if (!unattended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Ends the process after a fatal report. A failure always says why on stderr:
// the unattended dialog already wrote it there; without dialogs nothing did.
[[noreturn]] void EndProcess(int code, const char* message) {
    if (!Option_ErrorDialogs) std::fprintf(stderr, "ERROR!!! :: %s\n", message);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

void FormatRaiseMessage(char (&message)[RaiseMessageSize], const char* format, va_list args) {
    message[0] = 0;
    if (format) std::vsnprintf(message, sizeof message, format, args);
}

// Whether a fatal error ends the process once reported (tests that raise
// fatal errors in their own process turn it off and read the state instead).
bool g_fatalEndsProcess = true;
// The exit code the fatal error being reported ends the process with.
int g_fatalExitCode = 1;

// Reports a fatal error and ends the process with the given code.
[[noreturn]] void RaiseFatal(int exitCode, const char* message) {
    g_fatalExitCode = exitCode;
    Code_Error_Runtime(message, true);
    g_fatalExitCode = 1;
    EndProcess(exitCode, message);
}

// Shows a report (Code_Error_Show's work); true when it was fatal and ended the game.
bool ShowReport(const char* text, bool fatal);

// After a fatal report: the game ends here, with a non-zero exit code. Going
// on to the end of the frame would run the rest of the game's code, which may
// be a loop that never ends, with every later error unreported.
void EndAfterFatal(const char* text) {
    if (g_fatalEndsProcess && !g_WatchEvaluation) EndProcess(g_fatalExitCode, text);
}

}  // namespace

void Code_Error_SetFatalEndsProcess(bool ends) { g_fatalEndsProcess = ends; }

void Code_Error_Fatal(int exitCode, const char* message) { RaiseFatal(exitCode, message); }

void ErrorForm_Create() {
    ErrorForm.text = nullptr;
    ErrorForm.ignoreShown = false;
    FormText().clear();
}

void ErrorForm_SetDialogFunction(ErrorDialogFunction function) { g_dialogFunction = function; }

void Code_Error_SetVariableDumper(ErrorVariableDumper dumper) { g_variableDumper = dumper; }

void Code_Error_Reset() {
    g_WatchEvaluation = false;
    g_WatchError = false;
    MemMgr_Free(g_LastCompileError);
    g_LastCompileError = nullptr;
    g_ErrorOccurred = 0;
    MemMgr_Free(g_ErrorLast);
    g_ErrorLast = nullptr;
    g_FatalStop = false;
    ErrorForm_Create();
}

void Code_Error_CompileText(int kind, const char* text, int position, const char* message) {
    Graphics::ExitFullscreen();
    if (g_WatchError) return;
    g_WatchError = true;
    MemMgr_Free(g_LastCompileError);
    g_LastCompileError = nullptr;

    text = OrEmpty(text);
    message = OrEmpty(message);
    int length = static_cast<int>(std::strlen(text));
    if (position < 0) position = 0;
    if (position > length) position = length;

    int line = 1;
    int lineStart = 0;
    for (int i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    int column = 0;
    for (int i = lineStart; i < position; ++i)
        if (text[i] != '\r') ++column;
    int lineEnd = lineStart;
    while (lineEnd < length && text[lineEnd] != '\n') ++lineEnd;
    std::string sourceLine(text + lineStart, static_cast<size_t>(lineEnd - lineStart));

    // The report without its quote tells how much room the quote has.
    auto build = [&](const std::string& quote) {
        return kind == 1 ? Format("Error in code at line %d:\n   %s\n\nat position %d: %s", line, quote.c_str(),
                                  column + 1, message)
                         : Format("Error in expression: %s\n position %d: %s", quote.c_str(), column + 1, message);
    };
    const size_t frame = build("").size();
    const size_t room = frame < CompileReportSize ? CompileReportSize - frame : 0;
    std::string report = kind == 1 ? build(QuoteWithin(sourceLine, static_cast<size_t>(position - lineStart), room))
                                   : build(QuoteWithin(text, static_cast<size_t>(position), room));
    g_LastCompileError = VM_DuplicateString(report.c_str());
}

void Code_Error_Raise(const char* format, ...) {
    if (g_WatchEvaluation) {
        g_WatchError = true;
        return;
    }
    char message[RaiseMessageSize];
    va_list args;
    va_start(args, format);
    FormatRaiseMessage(message, format, args);
    va_end(args);
    RaiseFatal(1, message);
}

void VM_RaiseError(VMFrame* frame, const char* format, ...) {
    if (g_WatchEvaluation) {
        // The run stops at once; the calls it was in return their registers.
        if (frame) VM_Unwind(frame);
        g_WatchError = true;
        return;
    }
    char message[RaiseMessageSize];
    va_list args;
    va_start(args, format);
    FormatRaiseMessage(message, format, args);
    va_end(args);
    RaiseFatal(-1, message);
}

std::string Code_Error_BuildReport(const char* message, bool fatal, const ErrorReportContext& context,
                                   const ErrorStackTrace& trace) {
    message = OrEmpty(message);
    const char* prefix = fatal ? "FATAL " : "";

    int actionNumber = context.actionIndex + 1;
    if (trace.hasFrame && trace.current.hasLineTable) TakeObjectActionNumber(trace.current.sourceName, &actionNumber);

    // The walk comes first: the outermost object-event frame decides the action number.
    TErrStreamConsole stack;
    if (trace.hasFrame && trace.callDepth > 0) {
        stack.Output("%s\n", DashLine);
        stack.Output("stack frame is\n%s (line %d)\n", OrEmpty(trace.current.sourceName), trace.current.line);
        size_t depth = static_cast<size_t>(trace.callDepth);
        for (size_t i = 0; i < depth && i < trace.callers.size(); ++i) {
            const ErrorStackFrame& caller = trace.callers[i];
            if (!caller.hasCode) break;
            if (caller.hasLineTable) {
                stack.Output("called from - %s (line %d) - %s\n", OrEmpty(caller.sourceName), caller.line,
                             OrEmpty(caller.lineText));
                TakeObjectActionNumber(caller.sourceName, &actionNumber);
            } else {
                stack.Output("%s\n", OrEmpty(caller.name));
            }
        }
    }

    TErrStreamConsole report;
    report.Output("%s\n", HashLine);
    if (context.eventType == EVENT_TYPE_SHADER) {
        report.Output("%s%s\n\n\n%s\n",
                      context.fragmentShaderFailed ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                                   : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                      OrEmpty(context.shaderName), message);
    } else if (context.eventType == EVENT_TYPE_TIMELINE) {
        report.Output("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", prefix, actionNumber,
                      context.eventNumber, context.ownerName ? context.ownerName : "<undefined>", message);
    } else {
        report.Output("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", prefix, actionNumber,
                      OrEmpty(context.eventName), context.ownerName ? context.ownerName : "<undefined>", message);
    }
    report.Output("\n");
    if (trace.hasFrame) {
        if (trace.current.hasLineTable)
            report.Output(" at %s (line %d) - %s\n", OrEmpty(trace.current.sourceName), trace.current.line,
                          OrEmpty(trace.current.lineText));
        else
            report.Output("at %s\n", OrEmpty(trace.current.name));
    }
    report.Output("%s\n", HashLine);
    report.Output("%s", stack.Text());
    return std::string(report.Text());
}

void Code_Error_Runtime(const char* message, bool fatal) {
    if (g_FatalStop) return;

    ErrorReportContext context{};
    context.eventType = g_CurrentEvent.type;
    context.eventNumber = g_CurrentEvent.number;
    context.actionIndex = g_CurrentEvent.action;
    context.shaderName = g_CurrentEvent.shaderName;
    context.fragmentShaderFailed = g_CurrentEvent.fragmentShaderFailed;
    if (context.eventType == EVENT_TYPE_TIMELINE) {
        context.ownerName = TimeLine_Name(g_CurrentEvent.index);
    } else if (context.eventType != EVENT_TYPE_SHADER) {
        context.ownerName = Object_Name(g_CurrentEvent.index);
        context.eventName = Event_Name(g_CurrentEvent.type, g_CurrentEvent.number);
    }

    ErrorStackTrace trace;
    VM_GetErrorTrace(&trace);
    std::string report = Code_Error_BuildReport(message, fatal, context, trace);

    const bool ended = ShowReport(report.c_str(), fatal);
    if (Option_ErrorDialogs && g_variableDumper) g_variableDumper(g_MessageConsole);
    if (ended) EndAfterFatal(report.c_str());
}

namespace {
void (*g_beforeShow)() = nullptr;
}  // namespace

void Code_Error_SetBeforeShow(void (*hook)()) { g_beforeShow = hook; }

void Code_Error_Show(const char* text, bool fatal) {
    if (ShowReport(text, fatal)) EndAfterFatal(OrEmpty(text));
}

namespace {

bool ShowReport(const char* text, bool fatal) {
    // What a report may run (the hook, a dialog's messages, a paused debugger
    // setting breakpoints or a step) can change what compiled code runs next:
    // a built-in that works on data alone is looked past on the stamp alone.
    ++VM_FormStamp;
    if (g_FatalStop) return false;
    if (Option_AllErrorsFatal) fatal = true;
    if (g_beforeShow && !g_WatchEvaluation) g_beforeShow();

    Graphics::ExitFullscreen();
    if (Option_ErrorDialogs) {
        if (fatal)
            Code_Error_Dialog(text, false);
        else if (Code_Error_Dialog(text, true))
            fatal = true;
    }
    // The dialog swallowed the input the game was waiting for.
    IO_Clear();

    MemMgr_Free(g_ErrorLast);
    g_ErrorLast = text ? VM_DuplicateString(text) : nullptr;
    if (!g_WatchEvaluation) g_MessageConsole->Output("ERROR!!! :: %s\n", OrEmpty(text));
    g_ErrorOccurred = 1;

    if (fatal) {
        g_FatalStop = true;
        RoomRequest = ROOM_REQUEST_ABORT;
        Window_PostQuit();
    }
    return fatal;
}

}  // namespace

std::string Code_Error_LayoutText(const char* text) {
    text = OrEmpty(text);
    std::string out;
    out.reserve(std::strlen(text) + 64);
    out += "\r\n___________________________________________\r\n";
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else if (c == '\t') {
            out += "       ";
        } else {
            out += c;
        }
    }
    return out;
}

bool Code_Error_Dialog(const char* text, bool ignoreAllowed) {
    Graphics::ExitFullscreen();
    FormText() = Code_Error_LayoutText(text);
    ErrorForm.text = FormText().c_str();
    ErrorForm.ignoreShown = ignoreAllowed;

    if (Debug_IsConnected()) {
        Debug_SetPendingError(ErrorForm.text);
        Debug_PauseLoop();
        Debug_SetPendingError(nullptr);
        return false;
    }
    return ErrorForm_Show() == 1;
}

int ErrorForm_Show() {
    // Let the window settle (a full-screen switch, pending paints) before the modal dialog.
    bool unattended = Dialog_Unattended();
    SleepUnlessUnattended(unattended);
    Window_ProcessMessages();
    SleepUnlessUnattended(unattended);
    Window_ProcessMessages();

    for (;;) {
        std::vector<DialogButton> buttons;
        buttons.push_back({ErrorButton_Abort, "Abort", !ErrorForm.ignoreShown});
        if (ErrorForm.ignoreShown) buttons.push_back({ErrorButton_Ignore, "Ignore", true});
        buttons.push_back({ErrorButton_Copy, "Copy", false});
        buttons.push_back({ErrorButton_Clear, "Clear", false});

        const char* shown = ErrorForm.text ? ErrorForm.text : " ";
        int chosen = g_dialogFunction ? g_dialogFunction("Code Error...", shown, buttons)
                                      : Dialog_ShowButtons("Code Error...", shown, buttons);
        if (chosen == ErrorButton_Copy) {
            Dialog_SetClipboardText(OrEmpty(ErrorForm.text));
            continue;
        }
        if (chosen == ErrorButton_Clear) {
            ErrorForm.text = nullptr;  // forgotten, not freed
            continue;
        }
        return chosen == ErrorButton_Abort ? 1 : 0;
    }
}
