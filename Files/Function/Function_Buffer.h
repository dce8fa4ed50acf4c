// The buffer built-ins ("Buffers.." in the built-in registration).
#pragma once

struct ScriptValue;
class CObjectInstance;

void InitBufferFunctions();

// Called directly by the network receive path with an argument array of its own.
void F_BufferCreate(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);
void F_BufferDelete(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args);

// Whether a surface exists; installed by the renderer. Without it no surface
// exists.
using BufferSurfaceExistsHook = bool (*)(int surface);
void Buffer_SetSurfaceExistsHook(BufferSurfaceExistsHook hook);
