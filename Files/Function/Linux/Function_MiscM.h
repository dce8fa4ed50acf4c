// The misc built-ins that lean on the system: the window and device handles,
// the program's priority and title, and the clipboard.
#pragma once

// Registers them in their places of the "Misc.." group.
void InitMiscFunctionsWindowM();     // window_handle, window_device
void InitMiscFunctionsProgramM();    // set_program_priority, set_application_title
void InitMiscFunctionsClipboardM();  // clipboard_has_text, clipboard_set_text, clipboard_get_text

// The main thread's nice value for a priority level (3 highest .. -3 lowest;
// any other level is normal).
int MiscM_NiceForPriority(int level);
