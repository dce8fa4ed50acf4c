// A console that keeps what is written to it, for tests that read the trace.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Files/Debug/Debug_Console.h"

class CaptureConsole : public tagIConsole {
public:
    CaptureConsole() : m_trace(g_TraceConsole), m_message(g_MessageConsole) {}
    CaptureConsole(const CaptureConsole&) = delete;
    CaptureConsole& operator=(const CaptureConsole&) = delete;
    // A test stopped by a failed assertion before it put the consoles back
    // would leave one pointing at this, gone with the test's frame, for every
    // later test in the process to write through.
    ~CaptureConsole() override {
        if (g_TraceConsole == this) g_TraceConsole = m_trace;
        if (g_MessageConsole == this) g_MessageConsole = m_message;
    }
    void Output(const char* format, ...) override {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
    // What was written since the last look.
    std::string Take() {
        std::string taken = text;
        text.clear();
        return taken;
    }
    std::string text;

private:
    tagIConsole* m_trace;
    tagIConsole* m_message;
};
