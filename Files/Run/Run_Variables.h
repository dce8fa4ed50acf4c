// The built-in variable table: its registration in the fixed order that gives
// every built-in variable its id, and the global built-in variables (ids 84 to
// 193): argument registers, room, view and background state, score, lives and
// health, input, captions, clock values, the event being performed and errors.
#pragma once

// Fills the table: the 84 instance variables, the 110 global variables, then the
// six platform variables (ids 0 to 199). Run by each turn's module
// initialisation, so a restart gives every variable the same id again.
void Run_RegisterBuiltinVariables();
