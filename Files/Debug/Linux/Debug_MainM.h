// The debug form's model: the watches with their values, the form's child
// windows (globals, instances, messages and six instance-variable windows)
// with their rows, selection, visibility and placement, and the settings kept
// in "Debug.ini" from one run to the next. With a display the form and its
// windows are SDL windows of our own (Debug_FormScreenM); without one the form
// is this model alone and shows nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "Files/Variable/Variable_Value.h"

class IniFile;
class DebugFormScreen;
union SDL_Event;

// A watch's value text: a real is an integer when within 1e-12 of one, else
// with 2, 4, 6 or 8 decimals when that many give it exactly, else 10; a string
// is its text; any other kind gives no text.
std::string Debug_FormatValue(const ScriptValue* value);

constexpr int DEBUG_WINDOW_COUNT = 10;
constexpr int DEBUG_WINDOW_GLOBALS = 0, DEBUG_WINDOW_INSTANCES = 1, DEBUG_WINDOW_MESSAGES = 2;
constexpr int DEBUG_WINDOW_FIRST_LOCALS = 3, DEBUG_WINDOW_LAST_LOCALS = 8;
// The messages window keeps the newest lines up to this many.
constexpr size_t DEBUG_MESSAGE_ROWS = 10000;
// Ctrl+C copies at most this many of the selected messages.
constexpr size_t DEBUG_COPIED_ROWS = 512;

// The form's commands (its menu and toolbar) and its frame-rate box.
enum DebugFormCommand : int {
    DEBUG_COMMAND_REFRESH = 0,  // not a menu command: a refresh from the main loop
    DEBUG_COMMAND_RUN = 32771,
    DEBUG_COMMAND_PAUSE = 32772,
    DEBUG_COMMAND_STEP = 32773,
    DEBUG_COMMAND_RESTART = 32774,
    DEBUG_COMMAND_STOP = 32775,
    DEBUG_COMMAND_ADD_WATCH = 32776,
    DEBUG_COMMAND_DELETE_WATCH = 32777,
    DEBUG_COMMAND_CLEAR_WATCHES = 32778,
    DEBUG_COMMAND_CHANGE_WATCH = 32779,
    DEBUG_COMMAND_SHOW_GLOBALS = 32786,
    DEBUG_COMMAND_SHOW_LOCALS = 32787,
    DEBUG_COMMAND_SHOW_INSTANCES = 32788,
    DEBUG_COMMAND_SHOW_MESSAGES = 32789,
    DEBUG_CONTROL_DISPLAY_FPS = 1081,
};

struct DebugRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// One child window: its rows (one text per list column), the selected row, and
// whether it is shown and where.
struct TDebugWindow {
    std::string section;  // its section in "Debug.ini"; empty for the unused record
    std::string title;
    std::vector<std::string> captions;  // column captions, when the window has them
    int width = 0, height = 0;          // its size when first shown, in pixels
    bool shown = false;
    bool multiSelect = false;
    DebugRect placement;  // the normal placement; empty (width below 1) until placed
    int instanceId = -1;
    std::vector<std::vector<std::string>> rows;
    int selected = -1;  // the selected row; with multiSelect the first of them
    int scroll = 0;     // the first row in view
    // With multiSelect: every selected row, in row order, and the row a Shift
    // click reaches from.
    std::vector<int> marked;
    int anchor = -1;

    void LoadSettings(const IniFile& ini);
    // A forward turn (delta above 0) moves the selection up one row, a
    // backward turn down, kept inside the rows.
    void Wheel(int delta);
    bool IsSelected(int row) const;
    // A click on a row: it alone is selected; with multiSelect, Ctrl adds or
    // removes it and Shift selects the rows from the last click to it.
    void Click(int row, bool ctrl, bool shift);
    // Rows inserted at the top (count of them) or cut from the end (past
    // keep): the selection stays on the same lines.
    void RowsInsertedAtTop(int count);
    void RowsKept(int keep);

private:
    void Mark(std::vector<int> rows);
};

class TDebugForm {
public:
    // The form of a debug-mode run: settings read from "Debug.ini" in the save
    // area (or the program folder), child windows hidden.
    TDebugForm();
    ~TDebugForm();
    TDebugForm(const TDebugForm&) = delete;
    TDebugForm& operator=(const TDebugForm&) = delete;

    // With a display, opens the form's window (hidden until the first refresh)
    // beside the game's, and its child windows as they are shown. The console's
    // lines go to the messages window from now on.
    void Create();
    // Once per game step: the status lines, the watches and the shown windows;
    // the first refresh loads the settings and shows the form.
    void Refresh();
    // The game step's refresh: the step is counted for the "Room Speed" line.
    void RefreshAfterStep();
    bool Visible() const { return visible_; }
    bool HasScreen() const { return screen_ != nullptr; }
    // Hides or shows the form's window.
    void Show(bool show);
    // A command of the menu or the toolbar, or a click on the frame-rate box;
    // commands that do not fit the run state do nothing.
    void Command(int id);
    // Commands clicked in the windows wait for the main loop (a step must not
    // run inside a script that pumps the messages).
    void QueueCommand(int id);
    void RunQueuedCommands();
    bool CloseRequested() const { return closeRequested_; }
    void RequestClose() { closeRequested_ = true; }
    // Window events: true when the event was one of the form's windows'.
    bool HandleEvent(const SDL_Event& event);
    // Where a command's button is in the form's window; false without a window.
    bool CommandRect(int id, DebugRect* rect) const;
    // The status lines, as last refreshed.
    struct Status {
        std::string roomSpeed = "Room Speed: ###", fps = "FPS:###", textureSwaps = "Num Tex Swaps:####",
                    vertexBatches = "Num Vertex Batches:####", instances = "Inst: ###", mouse = "MouseID: ###";
    };
    const Status& GetStatus() const { return status_; }
    // The messages for the clipboard: the selected rows (the first 512 of
    // them), else every row, each followed by a line break.
    std::string CopyMessages() const;
    // At the first refresh: the frame-rate choice, the windows and the watches.
    void LoadSettings();
    bool Initialised() const { return initialised_; }
    // Writes "Debug.ini": the frame-rate choice, the watches and each window's
    // visibility, placement and instance.
    void Close();

    struct Watch {
        std::string expression;
        std::string value;
    };
    const std::vector<Watch>& Watches() const { return watches_; }
    void AddWatch(const char* expression);
    // Row counted from the first watch; nothing happens for a row that has none.
    void ChangeWatch(int row, const char* expression);
    void DeleteWatch(int row);
    void ClearWatches();
    int WatchSelection() const { return watchSelection_; }
    void SelectWatch(int row);
    void WheelWatches(int delta);
    // Every watch compiled and run with the dummy instance; "Unable to
    // evaluate" for one that does not compile or raises an error.
    void EvaluateWatches();

    TDebugWindow& Window(int index) { return windows_[index]; }
    // Shows a window: at its stored placement, or, never placed, at the form's
    // position plus (8 c, 32 c), c = 1 + the windows shown.
    void ShowWindow(int index);
    void HideWindow(int index);
    void SetPosition(int left, int top) {
        formLeft_ = left;
        formTop_ = top;
    }
    int Left() const { return formLeft_; }
    int Top() const { return formTop_; }
    // Newest first.
    void AddMessage(const char* text);
    // The rows of the globals, instances and instance-variable windows.
    void FillGlobals();
    void FillInstances();
    void FillInstanceVariables(int index);
    // The instance of an id or an object name in its window; -1 when none.
    int OpenInstanceWindow(const char* text, int window = -1);
    // Double-clicks: a global adds its name as a watch; an instance variable
    // "(id).name"; an instance opens its variables.
    void DoubleClick(int index, int row);

private:
    void UpdateMouseInfo();
    void CountStep();

    IniFile* ini_ = nullptr;
    DebugFormScreen* screen_ = nullptr;
    bool initialised_ = false;
    bool visible_ = false;
    bool closeRequested_ = false;
    bool dirty_ = false;
    bool refreshing_ = false;
    std::vector<int> queued_;
    // Console lines printed on other threads, taken in on the main thread.
    std::mutex incomingLock_;
    std::vector<std::string> incoming_;
    std::thread::id mainThread_;
    void TakeIncoming();
    void KeepMessagesBounded();
    Status status_;
    int64_t secondStart_ = 0;
    int stepsThisSecond_ = 0, stepsLastSecond_ = 0;
    std::vector<Watch> watches_;
    int watchSelection_ = 0;
    TDebugWindow windows_[DEBUG_WINDOW_COUNT];
    int formLeft_ = 0, formTop_ = 0;
    void* dummy_ = nullptr;
};

// The debug-mode run's form; null when there is none.
extern TDebugForm* g_DebugForm;
// The console's hook: a line for the messages window.
void TDebugForm_AddMessage(const char* text);
// Debug mode's form at game start ("Create Debug Form"), and its end with the game.
void DebugForm_CreateAtGameStart();
void DebugForm_CloseAtGameEnd();
// From the main loop: the commands clicked since the last turn, and the form's
// own close box (the form goes for the rest of the run).
void DebugForm_Service();
