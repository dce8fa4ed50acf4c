// The vertex-format and vertex-buffer built-ins: game code describes a layout,
// fills buffers in it, and submits or freezes them.
#pragma once

// The buffer built-ins (at the end of "Buffers..") with the validating writers.
void InitVertexFunctions();
// The format built-ins (after the shader built-ins).
void InitVertexFormatFunctions();
// The writers, vertex_submit and vertex_freeze: the validating set, or the fast
// one that writes in the format's order and checks only that the buffer is
// being written.
void VertexBuffer_SetReleaseMode(bool validating);
