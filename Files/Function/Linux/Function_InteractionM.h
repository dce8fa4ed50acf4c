// The interaction built-ins that lean on the system: the direct keyboard
// state, Num Lock, synthesised keys, the legacy joysticks and the file dialogs.
#pragma once

#include <string>

// Registers them in their places of the "Interaction.." group.
void InitInteractionFunctionsKeyboardM();
void InitInteractionFunctionsJoystickM();
void InitInteractionFunctionsFileDialogM();

// The open and save dialogs (System/Dialog/FilePicker): filter text of
// "description|patterns" pairs, the name shown first, the folder and title (null
// or empty: none). True with the chosen path, whole; false for cancel. The save
// dialog adds the filter's first extension to a name that has none.
bool FileDialog_Open(const char* filter, const char* fileName, const char* folder, const char* title,
                     std::string* path);
bool FileDialog_Save(const char* filter, const char* fileName, const char* folder, const char* title,
                     std::string* path);
