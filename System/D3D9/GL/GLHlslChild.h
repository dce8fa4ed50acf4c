// HLSL texts are compiled (to SPIR-V) in a child process, which one burst of
// compiles shares.
#pragma once

#include "System/D3D9/D3D9.h"

// For tests that make the child misbehave, and for the fuzzer: the time the
// child is given for a text in milliseconds (0: the usual 20 s), and a function
// it runs before each text, given the socket its answer goes back through and
// the text's stage (null: none). A running child is ended.
void D3D9GL_SetHlslCompilerChild(int milliseconds, void (*beforeWork)(int answerSocket, D3D9ShaderStage stage));

// Ends the child (a frame shown ends a burst of compiles): while it lives, each
// page the game writes is copied.
void GL_EndHlslCompiles();
