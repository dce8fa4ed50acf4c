// The console interface every output path of the engine writes through, and the
// text-buffer console that assembles error reports.
#pragma once

#include <cstdarg>

struct tagIConsole {
    virtual ~tagIConsole() = default;
    // Both consoles of the engine answer true; nobody relies on the arguments.
    virtual bool Query(void* a, void* b) { (void)a; (void)b; return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Collects everything written to it into one growing managed text block.
class TErrStreamConsole : public tagIConsole {
public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);

    const char* Text() const { return m_buffer; }
    int Capacity() const { return m_capacity; }

private:
    int m_capacity;
    int m_length;
    char* m_buffer;
};
