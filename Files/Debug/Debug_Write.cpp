/*
 * Turns debugger state into the words and zero-terminated texts of a reply. Texts share one
 * length-prefixed writer, and the output and error writers empty their source once it is copied,
 * so a text goes out in one update and not again in the next. The surface and graphics sections
 * shrink to a single 0 when their flag is off.
 */
#include "Files/Debug/Debug_Write.h"

#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/Run_Global.h"

namespace {

DebugDrawState (*g_drawStateSource)() = nullptr;

// The length is passed in, not measured, so the output text keeps the length the console reports.
// "abc" is sent as 4, the three bytes and a zero; an empty text as 1 and a zero.
void WriteText(IBuffer* buffer, const char* text, size_t length) {
    VM_DebugWriteU32(buffer, static_cast<uint32_t>(length + 1));
    if (length) buffer->WriteRaw(text, 1, static_cast<int>(length));
    const uint8_t zero = 0;
    buffer->WriteRaw(&zero, 1, 1);
}

}  // namespace

void Debug_WriteString(IBuffer* buffer, const char* text) {
    if (!text) text = "<null>";
    WriteText(buffer, text, std::strlen(text));
}

void Debug_WriteOutputText(IBuffer* buffer) {
    int length = 0;
    const char* text = Debug_OutputText(&length);
    WriteText(buffer, text, length > 0 ? static_cast<size_t>(length) : 0);
    // Clearing comes after the write because text still points at what the console returned.
    Debug_ClearOutput();
}

void Debug_WriteErrorText(IBuffer* buffer) {
    const char* text = Debug_PendingError();
    Debug_WriteString(buffer, text ? text : "");
    Debug_SetPendingError(nullptr);
}

void Debug_WriteSurfaces(IBuffer* buffer, bool flag) {
    if (!flag) return VM_DebugWriteU32(buffer, 0);
    int slots = GR_Texture_Count();
    VM_DebugWriteU32(buffer, static_cast<uint32_t>(slots > 0 ? slots : 0));
    if (slots < 1) return;
    VM_DebugWriteU32(buffer, static_cast<uint32_t>(ApplicationSurface.id));
    // Surfaces are made by the renderer's surface functions; until they exist
    // the surface map is empty.
    VM_DebugWriteU32(buffer, 0);
}

void Debug_SetDrawStateSource(DebugDrawState (*source)()) { g_drawStateSource = source; }

void VM_DebugWriteGraphics(IBuffer* buffer, bool flag) {
    if (!flag) return VM_DebugWriteU32(buffer, 0);
    VM_DebugWriteU32(buffer, 35);
    GR_RenderState_Write(buffer);
    DebugDrawState state = g_drawStateSource ? g_drawStateSource() : DebugDrawState{0xFF000000u, 255, false};
    VM_DebugWriteU32(buffer, state.colourARGB);
    VM_DebugWriteU32(buffer, state.alpha);
    VM_DebugWriteU32(buffer, state.mode3D ? 1 : 0);
}
