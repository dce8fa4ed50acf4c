// The debug overlay's drawing state: an orthographic projection over the back
// buffer in window pixels, no culling, depth test, lighting or fog, alpha
// blending on. The virtual keys are drawn inside it too.
#pragma once

// Flushes the batch, remembers the states and the view and projection it
// changes, and sets the overlay's.
void DebugOverlay_BeginDraw();
// Flushes what was drawn, puts the remembered states back and re-applies the
// render-state cache.
void DebugOverlay_EndDraw();
