// The dialog windows of this platform: questions as SDL message boxes when
// modal, every other dialog a small SDL window of our own (prompt, edit lines,
// buttons; text drawn with FreeType). Unattended runs show nothing: the text
// goes to stderr and the default answer is taken; scripted answers queued in
// System/Dialog stand in for the player.
#pragma once

#include <string>

#include "Files/Debug/InputQuery.h"

union SDL_Event;
struct FilePickerRequest;

// Runs a dialog of that kind over the shared dialog state until it is answered;
// returns its end code (1 OK or Yes, 0 Cancel or No).
int InputQueryM_RunModal(DialogKind kind);

// Opens the modeless dialog of an asynchronous request; its answer completes
// the request (at once when unattended or scripted).
void InputQueryM_OpenModeless(DialogKind kind, int id);
// The request id of the modeless dialog open now, -1 when none.
int InputQueryM_OpenId();
// The SDL window id of the open modeless dialog, 0 when none is on screen.
unsigned InputQueryM_OpenWindowId();
// Closes the modeless dialog without answering (its request is going away).
void InputQueryM_CloseModeless();
// Answers the open modeless dialog as the player would with that button and
// edit texts (null: what the edits hold).
void InputQueryM_AnswerOpen(int button, const char* edit, const char* edit2);

// Window events of the modeless dialog, passed on by the message pump: true
// when the event was the dialog's.
bool InputQueryM_HandleEvent(const SDL_Event& event);

// The engine's own file picker (when neither zenity nor kdialog is there): a
// path line over the list of a folder, OK and Cancel. Typing edits the path;
// Return opens a folder or answers a file (one that exists, to open); a click
// on a folder opens it, on a file takes its name, a double click answers. True
// with the path chosen; false when cancelled or when no window can be shown.
bool InputQueryM_PickFile(const FilePickerRequest& request, std::string* path);
