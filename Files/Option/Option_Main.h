// Run-time switches set by the command line, "options.ini" and the options chunk.
#pragma once

extern bool Option_ErrorDialogs;     // the error dialog is shown while set; "-noerrors" clears it
extern bool Option_AllErrorsFatal;   // every run-time error ends the game
extern bool Option_VariableErrors;   // reading a never-set variable is an error

// Steam mode ("-steam" or the general chunk's Steam bit): the external-call
// built-ins and their calling-convention constants are not registered.
inline bool Option_SteamMode = false;

// The game's macros from the options chunk: a count and two parallel arrays of
// managed texts (an entry may be null), consumed by Code_Constant_Prepare.
inline int Option_ConstantCount = 0;
inline char** Option_ConstantNames = nullptr;
inline char** Option_ConstantValues = nullptr;

// Code given as text is compiled to bytecode and run on the bytecode interpreter;
// "-oldexec" clears it and every code object goes to the tree interpreter.
inline bool g_UseBytecode = true;
