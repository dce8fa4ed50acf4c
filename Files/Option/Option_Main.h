// Run-time switches set by the command line, "options.ini" and the options chunk.
#pragma once

extern bool Option_ErrorDialogs;     // the error dialog is shown while set; "-noerrors" clears it
extern bool Option_AllErrorsFatal;   // every run-time error ends the game
extern bool Option_VariableErrors;   // reading a never-set variable is an error
