// A console that keeps what is written to it, for tests that read the trace.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Files/Debug/Debug_Console.h"

class CaptureConsole : public tagIConsole {
public:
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
};
