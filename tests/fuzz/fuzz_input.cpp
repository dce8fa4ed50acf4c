// Feeds arbitrary bytes to the input module's two readers of outside data: the
// playback of an input recording (frames read from a file, then latched and
// checked as game code would) and the saved-game block of the virtual keys.
// The first byte picks the reader; the rest is the data.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_Main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const bool keys = bytes[0] & 1;
    ++bytes;
    --size;
    IO_Init();
    if (keys) {
        Buffer_Standard buffer(static_cast<int>(size ? size : 1), eBuffer_Fixed, 1);
        if (size) std::memcpy(buffer.m_pData, bytes, size);
        buffer.m_Used = static_cast<int32_t>(size);
        buffer.m_Size = static_cast<int32_t>(size);
        IO_LoadVirtualKeys(&buffer);
        // The loaded keys are tested against pointers as a frame does.
        g_Input.pointers[0].state = 0x80000003u;
        IO_TestVirtualKeys();
    } else {
        FILE* file = fmemopen(const_cast<uint8_t*>(bytes), size ? size : 1, "rb");
        if (!file) return 0;
        if (!size) std::fgetc(file);
        IO_RecordFile = file;
        IO_PlayingBack = true;
        for (int frame = 0; frame < 4; ++frame) {
            IO_Update();
            IO_GetKeyboardString();
            KeyboardCheck(IO_GetKey());
            IO_KeyDown(IO_GetLastKey());
            for (int d = 0; d < IO_MOUSE_DEVICES; ++d) MouseCheckButton(IO_GetButton(d), d);
        }
        IO_PlayingBack = false;
    }
    IO_End();
    return 0;
}
