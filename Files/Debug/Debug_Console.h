// The engine's two printf-style consoles. Each line goes to standard output, to
// the output file named on the command line, to the debug form's message window
// and, while a remote debugger collects it, to the debugger output buffer.
#pragma once

#include <cstddef>

#include "Files/Code/Code_Console.h"

class TConsole : public tagIConsole {
public:
    explicit constexpr TConsole(bool debugOutput) : m_debugOutput(debugOutput) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    bool m_debugOutput;  // true: appends to the "-debugoutput" file, false: the "-output" file
};

// The trace console (start-up captions, traces, warnings) and the message console
// (the game's debug messages, error lines, variable dumps).
extern tagIConsole* g_TraceConsole;
extern tagIConsole* g_MessageConsole;

// Files named by "-output" (message console) and "-debugoutput" (trace console);
// null or empty for none.
void Console_SetOutputFile(const char* path);
void Console_SetDebugOutputFile(const char* path);

// The debug form's message window, when one exists: each console line is added to it.
using ConsoleLineSink = void (*)(const char* text);
void Console_SetFormSink(ConsoleLineSink sink);

// Text collected for the remote debugger's next update.
constexpr int DebugOutputBufferSize = 32768;
extern bool collectForDebugger;
void Debug_AppendOutput(const char* text);
// The collected text ("" when nothing) and its length; Debug_ClearOutput empties it.
const char* Debug_OutputText(int* length);
void Debug_ClearOutput();
// Whether the buffer has been made (the first collected text makes it).
bool Debug_HasOutputBuffer();
