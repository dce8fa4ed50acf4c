/*
 * Formats a printf-style call and, under one recursive lock, passes the resulting line to each
 * place that wants it: standard output, the form sink, the debugger buffer and a log file picked
 * by the console's flag. The setters change those destinations under the same lock, so a line
 * never sees a half-changed path. Collected debugger text piles up in one fixed-size buffer until
 * Debug_ClearOutput empties it.
 */
#include "Files/Debug/Debug_Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/MemoryManager.h"

namespace {

// Constant-initialised and never destroyed, so the consoles serve from the first
// static constructor to the last exit handler.
union ConsoleHolder {
    TConsole console;
    constexpr explicit ConsoleHolder(bool debugOutput) : console(debugOutput) {}
    // A union does not destroy its members by itself, so this empty body is what leaves the
    // console usable during exit.
    ~ConsoleHolder() {}
};
ConsoleHolder g_traceHolder(true);
ConsoleHolder g_messageHolder(false);

// One lock for every console line and the debugger buffer: worker threads may print.
std::recursive_mutex& ConsoleLock() {
    // Made on first use and not freed, so static constructors elsewhere can print. It is recursive
    // because the form sink runs with it held and may call back into this code.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

std::string& OutputFile() {
    static std::string* path = new std::string;
    return *path;
}
std::string& DebugOutputFile() {
    static std::string* path = new std::string;
    return *path;
}

ConsoleLineSink g_formSink = nullptr;

constexpr int ConsoleLineSize = 4096;

struct DebugOutputBuffer {
    char* text;
    int used;
    int capacity;
} g_debugBuffer = {nullptr, 0, 0};

// The caller must hold ConsoleLock.
void AppendLocked(const char* text) {
    if (!g_debugBuffer.text) {
        g_debugBuffer.text = static_cast<char*>(MemMgr_Alloc(DebugOutputBufferSize));
        g_debugBuffer.used = 0;
        g_debugBuffer.capacity = DebugOutputBufferSize;
    }
    if (!text) return;
    size_t length = std::strlen(text);
    // A text that does not fit is dropped whole, not cut. With 32768 bytes, used can reach 32766
    // at most, which leaves room for the terminator.
    if (static_cast<size_t>(g_debugBuffer.used) + length > DebugOutputBufferSize - 2) return;
    std::memcpy(g_debugBuffer.text + g_debugBuffer.used, text, length);
    g_debugBuffer.used += static_cast<int>(length);
    g_debugBuffer.text[g_debugBuffer.used] = 0;
}

void AppendToFile(const std::string& path, const char* text) {
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) return;
    std::fputs(text, f);
    std::fclose(f);
}

}  // namespace

tagIConsole* g_TraceConsole = &g_traceHolder.console;
tagIConsole* g_MessageConsole = &g_messageHolder.console;
bool collectForDebugger = false;

void TConsole::Output(const char* format, ...) {
    if (!format) return;
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());

    va_list args;
    va_start(args, format);
    va_list again;
    // vfprintf uses up args, so the second formatting pass needs its own copy.
    va_copy(again, args);
    std::vfprintf(stdout, format, args);
    va_end(args);

    // Standard output gets the full text; the other destinations get at most 4095 characters of
    // it.
    char line[ConsoleLineSize];
    std::vsnprintf(line, sizeof line, format, again);
    va_end(again);

    if (g_formSink) g_formSink(line);
    if (collectForDebugger) AppendLocked(line);
    AppendToFile(m_debugOutput ? DebugOutputFile() : OutputFile(), line);
    std::fflush(stdout);
}

void Console_SetOutputFile(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    OutputFile() = path ? path : "";
}

void Console_SetDebugOutputFile(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    DebugOutputFile() = path ? path : "";
}

void Console_SetFormSink(ConsoleLineSink sink) {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    g_formSink = sink;
}

void Debug_AppendOutput(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    AppendLocked(text);
}

bool Debug_HasOutputBuffer() {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    return g_debugBuffer.text != nullptr;
}

const char* Debug_OutputText(int* length) {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    if (length) *length = g_debugBuffer.text ? g_debugBuffer.used : 0;
    // This points into the live buffer, not at a copy, so later appends and clears change what the
    // caller sees.
    return g_debugBuffer.text ? g_debugBuffer.text : "";
}

void Debug_ClearOutput() {
    std::lock_guard<std::recursive_mutex> guard(ConsoleLock());
    if (!g_debugBuffer.text) return;
    g_debugBuffer.used = 0;
    g_debugBuffer.text[0] = 0;
}
