// Modal dialogs of the platform: message boxes and button dialogs, shown with
// SDL. Without a display, or when unattended, nothing is shown: the text goes to
// stderr and the dialog answers with its default button, so no run ever blocks.
#pragma once

#include <string>
#include <vector>

enum class DialogButtons { Ok, YesNo, OkCancel };

// Answers of a message box.
constexpr int DialogResult_Ok = 1;
constexpr int DialogResult_Cancel = 2;
constexpr int DialogResult_Yes = 6;
constexpr int DialogResult_No = 7;

// Shows a modal message box; returns the button chosen (DialogResult_*).
// The default answer is Ok, or Yes for a yes/no box.
int Dialog_MessageBox(const char* text, const char* caption, DialogButtons buttons, bool topmost);

struct DialogButton {
    int id;            // returned when chosen
    std::string label;
    bool isDefault;    // answered when the dialog cannot be shown
};

// Shows text with a row of buttons and returns the id of the chosen one.
int Dialog_ShowButtons(const char* caption, const char* text, const std::vector<DialogButton>& buttons);

// True when dialogs cannot or must not be shown: no display, SDL's dummy or
// offscreen video driver, VIMBLE_UNATTENDED set, or Dialog_SetUnattended(true).
bool Dialog_Unattended();
void Dialog_SetUnattended(bool unattended);
// Forgets Dialog_SetUnattended: the environment decides again.
void Dialog_ClearUnattended();

// Scripted answers, for runs that script the player: each dialog shown takes
// the oldest one instead of asking. button is the id to answer (for the
// engine's own dialogs 1 OK/Yes, 0 Cancel/No, DialogAnswer_StayOpen keeps a
// modeless dialog open until it is answered otherwise); text and text2 are
// what the player typed into the dialog's edits.
constexpr int DialogAnswer_StayOpen = -1;
struct DialogAnswer {
    int button;
    std::string text;
    std::string text2;
};
// A child process reads its scripted answers from the file the environment
// variable VIMBLE_DIALOG_ANSWERS names, one a line: "ok" or "yes", "cancel" or
// "no", "text <what was typed>", "path <the file picked>".
void Dialog_QueueAnswer(int button, const char* text = "", const char* text2 = "");
// The oldest scripted answer, taken off the queue; false when none is queued.
bool Dialog_TakeAnswer(DialogAnswer* answer);
void Dialog_ClearAnswers();

// Every dialog shown (or answered without a person) is noted: its caption, its
// text and what its edit showed. Unattended, the text also goes to stderr.
struct DialogShown {
    std::string caption;
    std::string text;
    std::string edit;
};
void Dialog_NoteShown(const char* caption, const char* text, const char* edit, bool unattended);
const DialogShown& Dialog_LastShown();
int Dialog_ShownCount();

// Puts text on the clipboard (no-op without a display).
void Dialog_SetClipboardText(const char* text);
