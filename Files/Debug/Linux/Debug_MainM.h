// The debug form's model: the watches with their values, the form's child
// windows (globals, instances, messages and six instance-variable windows)
// with their rows, selection, visibility and placement, and the settings kept
// in "Debug.ini" from one run to the next. It draws nothing: without a display
// the form is this model alone.
#pragma once

#include <string>
#include <vector>

#include "Files/Variable/Variable_Value.h"

class IniFile;

// A watch's value text: a real is an integer when within 1e-12 of one, else
// with 2, 4, 6 or 8 decimals when that many give it exactly, else 10; a string
// is its text; any other kind gives no text.
std::string Debug_FormatValue(const ScriptValue* value);

constexpr int DEBUG_WINDOW_COUNT = 10;
constexpr int DEBUG_WINDOW_GLOBALS = 0, DEBUG_WINDOW_INSTANCES = 1, DEBUG_WINDOW_MESSAGES = 2;
constexpr int DEBUG_WINDOW_FIRST_LOCALS = 3, DEBUG_WINDOW_LAST_LOCALS = 8;

struct DebugRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// One child window: its rows (one text per list column), the selected row, and
// whether it is shown and where.
struct TDebugWindow {
    std::string section;  // its section in "Debug.ini"; empty for the unused record
    bool shown = false;
    bool multiSelect = false;
    DebugRect placement;  // the normal placement; empty (width below 1) until placed
    int instanceId = -1;
    std::vector<std::vector<std::string>> rows;
    int selected = -1;

    void LoadSettings(const IniFile& ini);
    // A forward turn (delta above 0) moves the selection up one row, a
    // backward turn down, kept inside the rows.
    void Wheel(int delta);
};

class TDebugForm {
public:
    // The form of a debug-mode run: settings read from "Debug.ini" in the save
    // area (or the program folder), child windows hidden.
    TDebugForm();
    ~TDebugForm();
    TDebugForm(const TDebugForm&) = delete;
    TDebugForm& operator=(const TDebugForm&) = delete;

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
    IniFile* ini_ = nullptr;
    bool initialised_ = false;
    std::vector<Watch> watches_;
    int watchSelection_ = 0;
    TDebugWindow windows_[DEBUG_WINDOW_COUNT];
    int formLeft_ = 0, formTop_ = 0;
    int windowSize_[2] = {360, 260};
    void* dummy_ = nullptr;
};

// The debug-mode run's form; null when there is none.
extern TDebugForm* g_DebugForm;
// The console's hook: a line for the messages window.
void TDebugForm_AddMessage(const char* text);
