// What the remote-debugger link writes of its own into a reply: texts, the
// collected debug output, the pending run-time error and the surface list; and
// the graphics record of the update, which reads the renderer's state.
#pragma once

#include <cstdint>

class IBuffer;

// uint32 length including the terminating zero, then the bytes and the zero; a
// null text is sent as "<null>".
void Debug_WriteString(IBuffer* buffer, const char* text);
// The collected debug output as a string (the empty string when nothing was
// collected), which is then emptied.
void Debug_WriteOutputText(IBuffer* buffer);
// The pending run-time error as a string (empty when none), which is then cleared.
void Debug_WriteErrorText(IBuffer* buffer);
// With the flag: the number of texture slots and, when there is at least one,
// the application surface's id, the number of surfaces and their ids. Without
// it a single 0.
void Debug_WriteSurfaces(IBuffer* buffer, bool flag);

// The drawing state the graphics record sends, from the renderer once it keeps
// one: the draw colour with its alpha (ARGB), the draw alpha 0..255, and whether
// 3-D mode is on. Until a source is installed the game's start state is sent:
// opaque black, alpha 255, 2-D.
struct DebugDrawState {
    uint32_t colourARGB;
    uint32_t alpha;
    bool mode3D;
};
void Debug_SetDrawStateSource(DebugDrawState (*source)());
