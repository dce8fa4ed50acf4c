// The OpenGL implementation of the device layer.
#pragma once

#include "System/D3D9/D3D9.h"

// A new interface on OpenGL: starts the video subsystem when nobody has, makes
// a hidden probe window and the GL context every device of it shares. Null when
// no GL 3.3 context can be made (no display, the dummy video driver).
IDirect3D9* D3D9GL_Create();

// The adapter description reported from now on (null: GL_RENDERER's text);
// lets tests play a particular adapter.
void D3D9GL_SetAdapterDescription(const char* description);

// Keeps the loaded GL driver libraries loaded for the rest of the process.
void D3D9GL_PinDriver();

// Whether a render thread runs (the default unless VIMBLE_RENDER_THREAD is "0").
bool D3D9GL_RenderThreadRunning();
// The render thread's CPU time so far in nanoseconds, once its queued work is
// done (0 when none runs); for measurements.
int64_t D3D9GL_RenderThreadCpuNs();

// Whether the devices take their shortcuts to OpenGL: quad lists drawn as four
// indexed corners a quad, same-size colour copies drawn a texel a pixel, and on
// a software rasteriser compressed textures made from now on kept decoded. They
// give the same pixels as the plain way; off, for tests to compare the two.
// On by default.
void D3D9GL_SetShortcuts(bool on);

// Sets SDL's GL attributes to those of the devices' context. A window made
// before the interface must be made after this call, or the context cannot
// draw into it.
void D3D9GL_SetWindowAttributes();
