#include "Files/Code/Code_Console.h"

#include <cstdio>

#include "Platform/MemoryManager.h"

namespace {
constexpr int InitialCapacity = 102400;
}

// The buffer is not cleared: only what was written behind the text's end is
// read, and an error report (two consoles each) would otherwise write 200 KB.
TErrStreamConsole::TErrStreamConsole()
    : m_capacity(InitialCapacity), m_length(0), m_buffer(static_cast<char*>(MemMgr_AllocRaw(InitialCapacity))) {
    m_buffer[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() { MemMgr_Free(m_buffer); }

void TErrStreamConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

// The text is measured first and formatted straight behind the collected text,
// so a piece of any length arrives whole.
void TErrStreamConsole::OutputV(const char* format, va_list args) {
    if (!format) return;
    va_list measure;
    va_copy(measure, args);
    int added = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (added <= 0) return;

    if (m_length + added + 2 >= m_capacity) {
        m_capacity += added + 1024;
        m_buffer = static_cast<char*>(MemMgr_Resize(m_buffer, static_cast<size_t>(m_capacity)));
    }
    std::vsnprintf(m_buffer + m_length, static_cast<size_t>(m_capacity - m_length), format, args);
    m_length += added;
}
