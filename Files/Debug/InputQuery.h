// Message, question, text-input and login dialogs: the modal ones that block
// the frame until answered, and the asynchronous ones whose answers reach the
// game as asynchronous dialog events (Other 63, a result map in async_load).
// The windows themselves are the platform's (Files/Debug/Linux/InputQueryM).
#pragma once

#include <cstdint>
#include <string>

#include "Files/IO/LoadSaveFOpen.h"

enum DialogKind : int32_t {
    DIALOG_INPUT = 0,
    DIALOG_QUESTION = 1,
    DIALOG_MESSAGE = 2,
    DIALOG_LOGIN = 3,
};

// The shared dialog buffers hold up to this many bytes with the terminating zero.
constexpr int DialogBufferSize = 8194;
// The edit line gives up to this many UTF-16 units.
constexpr int DialogEditUnits = 4096;

// The state all dialogs share: an opening dialog takes what it needs, a closing
// one writes its answer back.
struct DialogState {
    std::string caption;
    std::string prompt;
    char answer[DialogBufferSize];
    char password[DialogBufferSize];
};
extern DialogState g_Dialog;

// Copies text into a dialog buffer, cut at a character boundary to fit.
void Dialog_CopyToBuffer(char (&buffer)[DialogBufferSize], const char* text);
// A caption or prompt as a dialog shows it: cut the same way.
std::string Dialog_CutText(const char* text);
// An edit line's text as the dialog takes it: at most DialogEditUnits UTF-16
// units, then cut at a character boundary to fit a dialog buffer.
std::string Dialog_EditText(const char* text);

struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT {
    DIALOG_REQ_CONTEXT(DialogKind kind, const char* first, const char* second, const char* third);
    // Leaves the dialog queue too, so that a run's end drops it cleanly.
    ~DIALOG_REQ_CONTEXT() override;

    DIALOG_REQ_CONTEXT* nextDialog;  // the dialog queue, newest first
    char* first;                     // caption (login: the default user name)
    char* second;                    // prompt (login: the default password)
    char* third;                     // the default answer (input only), else null
    DialogKind kind;
};
// Pending asynchronous dialogs, newest first; the one on screen is the oldest.
extern DIALOG_REQ_CONTEXT* g_DialogQueue;

// Modal: the default into the answer buffer, the input dialog until answered;
// true for OK (result replaced with the answer), false for Cancel.
bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* result);
// Modal question: true for Yes.
bool InputQuery_Question(const char* caption, const char* prompt);

// Asynchronous: each queues a request and answers its id; the dialog opens at
// once when none is on screen, else after those before it.
int Dialog_StringAsync(const char* caption, const char* prompt, const char* defaultText);
int Dialog_QuestionAsync(const char* caption, const char* text);
int Dialog_MessageAsync(const char* caption, const char* text);
int Dialog_LoginAsync(const char* userName, const char* password);

// Opens the oldest queued dialog (nothing when the queue is empty).
void Dialog_ShowNext();

// Completes the request of that id with a status and a text (a managed block
// the request then owns; freed when the id is gone).
void Dialog_Complete(int id, int status, char* text);
// The login form: text is the user name, a separator and the password.
void Dialog_CompleteLogin(int id, int userNameLength, char* text);

// A dialog's button was chosen (1 OK or Yes, 0 Cancel or No) with what its
// edits held: writes the answer back into the shared buffers and, for an
// asynchronous dialog (id >= 0), completes its request. Returns the dialog's
// end code (the button).
int InputQuery_Finish(DialogKind kind, int id, int button, const char* edit, const char* edit2);
