/*
 * Answers each dialog from the first source that has one: a queued scripted answer, then the
 * default button when unattended, then a real SDL message box. Dialog_MessageBox is a thin layer
 * that turns a button set into a list for Dialog_ShowButtons, where that order is kept. Whichever
 * source answers, the dialog is first recorded through Dialog_NoteShown, so the last-shown record
 * and the count cover all three. The answer queue, the record and the unattended override are
 * process-wide state without locking.
 */
#include "System/Dialog/Dialog.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "System/Window/Window.h"

namespace {

// 0 and 1 are forced values and win over both VIMBLE_UNATTENDED and the display check.
int g_forcedUnattended = -1;  // -1 decide from the environment

// A variable that is set but empty still counts as a display here.
bool DisplayAvailable() {
    if (Window_HeadlessDriver()) return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

void ToStderr(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption && *caption ? caption : "Message", text ? text : "");
    std::fflush(stderr);
}

// A child process gets its answers from the file VIMBLE_DIALOG_ANSWERS names,
// one a line: "ok" or "yes", "cancel" or "no", "text <what was typed>",
// "path <the path picked>". Read once, before any answer queued here.
void ReadAnswerFile(std::deque<DialogAnswer>* answers) {
    const char* name = std::getenv("VIMBLE_DIALOG_ANSWERS");
    if (!name || !*name) return;
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        std::fprintf(stderr, "dialog answers: cannot read '%s'\n", name);
        return;
    }
    std::string line;
    // Turns the collected line into one answer and empties it for the next. The rfind calls with
    // position 0 are prefix tests, and substr(5) cuts off the keyword with its blank: "text Bob"
    // queues button 1 with "Bob".
    auto take = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "ok" || line == "yes") answers->push_back({1, "", ""});
        else if (line == "cancel" || line == "no") answers->push_back({0, "", ""});
        else if (line.rfind("text ", 0) == 0 || line.rfind("path ", 0) == 0) answers->push_back({1, line.substr(5), ""});
        else if (!line.empty()) std::fprintf(stderr, "dialog answers: line not understood: '%s'\n", line.c_str());
        line.clear();
    };
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') take();
        else line += static_cast<char>(c);
    }
    // Handles a last line without a newline. After a final newline the line is empty and nothing
    // is queued.
    take();
    std::fclose(f);
}

// Every use of the queue goes through here, so the file's answers are in place before the first
// push. Dialog_ClearAnswers also triggers the read, and therefore drops the file's answers for
// good.
std::deque<DialogAnswer>& Answers() {
    static std::deque<DialogAnswer> answers;
    static bool read = false;
    if (!read) {
        read = true;
        ReadAnswerFile(&answers);
    }
    return answers;
}
DialogShown g_lastShown;
int g_shownCount = 0;

}  // namespace

void Dialog_QueueAnswer(int button, const char* text, const char* text2) {
    Answers().push_back({button, text ? text : "", text2 ? text2 : ""});
}

// Leaves *answer untouched when the queue is empty.
bool Dialog_TakeAnswer(DialogAnswer* answer) {
    if (Answers().empty()) return false;
    *answer = std::move(Answers().front());
    Answers().pop_front();
    return true;
}

void Dialog_ClearAnswers() { Answers().clear(); }

void Dialog_NoteShown(const char* caption, const char* text, const char* edit, bool unattended) {
    g_lastShown = {caption ? caption : "", text ? text : "", edit ? edit : ""};
    ++g_shownCount;
    if (unattended) ToStderr(caption, text);
}

const DialogShown& Dialog_LastShown() { return g_lastShown; }
int Dialog_ShownCount() { return g_shownCount; }

// The forced value is asked first, then the variable, then the display. An empty VIMBLE_UNATTENDED
// or "0" does not mean attended; it leaves the decision to the display check.
bool Dialog_Unattended() {
    if (g_forcedUnattended >= 0) return g_forcedUnattended != 0;
    const char* env = std::getenv("VIMBLE_UNATTENDED");
    if (env && *env && std::strcmp(env, "0") != 0) return true;
    return !DisplayAvailable();
}

void Dialog_SetUnattended(bool unattended) { g_forcedUnattended = unattended ? 1 : 0; }
void Dialog_ClearUnattended() { g_forcedUnattended = -1; }

int Dialog_ShowButtons(const char* caption, const char* text, const std::vector<DialogButton>& buttons) {
    // The first button is the fallback until one is marked default; with several marked, the last
    // wins. Without buttons it is 0.
    int fallback = buttons.empty() ? 0 : buttons.front().id;
    for (const DialogButton& b : buttons)
        if (b.isDefault) fallback = b.id;
    DialogAnswer scripted;
    // Taken before the unattended check, so scripted runs work without a display too.
    if (Dialog_TakeAnswer(&scripted)) {
        Dialog_NoteShown(caption, text, "", false);
        return scripted.button;
    }
    if (Dialog_Unattended()) {
        Dialog_NoteShown(caption, text, "", true);
        return fallback;
    }
    Dialog_NoteShown(caption, text, "", false);

    std::vector<SDL_MessageBoxButtonData> data;
    for (const DialogButton& b : buttons) {
        SDL_MessageBoxButtonData d{};
        d.flags = b.isDefault ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        d.buttonid = b.id;
        // Borrows the label's characters, so buttons must stay unchanged until the box has closed.
        d.text = b.label.c_str();
        data.push_back(d);
    }
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = caption ? caption : "";
    box.message = text ? text : "";
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int chosen = fallback;
    // A negative id is treated like a failed call, so button ids have to be 0 or above. The dialog
    // was noted before the attempt, hence the direct ToStderr: a second Dialog_NoteShown would
    // count it twice.
    if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 0) {
        // The box could not be shown (no usable display): behave as unattended.
        ToStderr(caption, text);
        return fallback;
    }
    return chosen;
}

int Dialog_MessageBox(const char* text, const char* caption, DialogButtons buttons, bool) {
    switch (buttons) {
    case DialogButtons::YesNo:
        return Dialog_ShowButtons(caption, text, {{DialogResult_Yes, "Yes", true}, {DialogResult_No, "No", false}});
    case DialogButtons::OkCancel:
        return Dialog_ShowButtons(caption, text,
                                  {{DialogResult_Ok, "OK", true}, {DialogResult_Cancel, "Cancel", false}});
    case DialogButtons::Ok:
    default:
        return Dialog_ShowButtons(caption, text, {{DialogResult_Ok, "OK", true}});
    }
}

void Dialog_SetClipboardText(const char* text) {
    // SDL's clipboard belongs to its video subsystem, which has to be running.
    if (Dialog_Unattended() || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_SetClipboardText(text ? text : "");
}
