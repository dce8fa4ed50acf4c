/*
 * Holds the debug form's model: the status lines, the watches and the rows of the Globals,
 * Instances, Messages and Locals windows, with their settings kept in an ini file.
 * DebugForm_CreateAtGameStart makes the form, each step's RefreshAfterStep fills it from the
 * running game, and a DebugFormScreen, when there is one, shows it. Clicks queue commands that
 * DebugForm_Service runs. Messages from other threads wait in a locked list until the main thread
 * takes them. Closing writes the settings back and deletes the form.
 */
#include "Files/Debug/Linux/Debug_MainM.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Debug/Linux/Debug_FormScreenM.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"

// Null while there is no form. The console sink and the error hook both find the form through this
// pointer.
TDebugForm* g_DebugForm = nullptr;

namespace {
// The form's close box ends the form for the rest of the run: a restart of
// the game does not bring it back.
bool g_closedByItsBox = false;
}  // namespace

namespace {

const char* const IniName = "Debug.ini";
const char* const FormSection = "DebugForm";
// The Globals window lists these in this order, before the game's own global variables.
const char* const GlobalNames[] = {
    "mouse_x", "mouse_y", "mouse_button", "mouse_button", "mouse_lastbutton", "keyboard_key", "keyboard_lastkey",
    "keyboard_lastchar", "keyboard_string", "score", "lives", "health", "room", "room_width", "room_height",
    "room_speed", "room_persistent", "cursor_sprite", "working_directory", "temp_directory", "program_directory",
    "secure_mode", "error_occurred", "error_last"};
const char* const InstanceNames[] = {
    "x", "y", "direction", "speed", "hspeed", "vspeed", "friction", "gravity", "gravity_direction", "id",
    "object_index", "sprite_index", "image_index", "image_angle", "image_speed", "image_scale", "image_alpha",
    "mask_index", "solid", "visible", "persistent", "depth", "path_index", "path_position", "path_orientation",
    "path_scale", "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity",
    "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_bullet",
    "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_dynamic",
    "phy_kinematic", "phy_sleeping", "phy_collision_points", "phy_collision_x", "phy_collision_y",
    "phy_col_normal_x", "phy_col_normal_y"};

// The dialogs' sizes in pixels: 1.5 x 1.625 pixels to a dialog unit.
int DialogWidth(int units) { return units * 3 / 2; }
// The fraction is dropped: 349 x 162 units become 523 x 263 pixels.
int DialogHeight(int units) { return units * 13 / 8; }

// Whether a product is a whole number, within a tolerance for rounding: 0.07 * 100 comes out a
// hair above 7 and still counts. Past the 32-bit range the cast changes the value, so the answer
// is false.
bool Near(double product) {
    const double rounded = static_cast<double>(static_cast<int32_t>(std::lround(product)));
    return std::fabs(product - rounded) < 1e-12;
}

std::string Printed(const char* format, double x) {
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

// A name with no built-in behind it reads as "0", the value set up beforehand. The text is made
// before the value is freed.
std::string BuiltinText(const char* name, CObjectInstance* self) {
    const int index = Variable_FindBuiltin(name);
    ScriptValue value;
    value.reserved = 0;
    ScriptValue_InitReal(&value, 0);
    if (index >= 0) Variable_GetBuiltin(index, self, 0, &value);
    std::string text = Debug_FormatValue(&value);
    ScriptValue_Free(&value);
    return text;
}

void SetRows(TDebugWindow& window, std::vector<std::vector<std::string>> rows) {
    window.rows.swap(rows);
    // A selection past the new end moves to the last row: row 7 becomes 3 when 4 rows are left,
    // and -1 when none are.
    if (window.selected >= static_cast<int>(window.rows.size())) window.selected = static_cast<int>(window.rows.size()) - 1;
}

// Leaves out deleted and deactivated instances, which may still be in the room's list. The order
// is the list's, and searches that stop at the first match depend on it. The pointers are
// borrowed.
std::vector<CObjectInstance*> LiveInstances() {
    std::vector<CObjectInstance*> live;
    if (!CurrentRoom) return live;
    for (CObjectInstance* instance = CurrentRoom->active.head; instance; instance = instance->next)
        if (!instance->deleted && !instance->deactivated) live.push_back(instance);
    return live;
}

// Rows come in the order of the hash buckets, not sorted by name.
void AddVariables(std::vector<std::vector<std::string>>& rows, const CVariableList* list) {
    if (!list) return;
    for (const VariableNode* bucket : list->buckets)
        for (const VariableNode* node = bucket; node; node = node->nextInBucket)
            rows.push_back({Code_Variable_GetName(node->id), Debug_FormatValue(&node->value)});
}

}  // namespace

std::string Debug_FormatValue(const ScriptValue* value) {
    if (!value) return "";
    switch (ScriptValue_Kind(*value)) {
    case VALUE_REAL: {
        const double x = value->real;
        const double n = std::nearbyint(x);
        // Whole numbers print without a point, up to the 32-bit range that the cast can hold.
        if (std::fabs(x - n) < 1e-12 && std::fabs(n) < 2147483648.0) return std::to_string(static_cast<int32_t>(n));
        // The fewest of 2, 4, 6 or 8 decimals that show the value fully: 2.5 gives "2.50", 0.125
        // gives "0.1250", and a third falls through all of them to "0.3333333333".
        if (Near(x * 100)) return Printed("%.2f", x);
        if (Near(x * 10000)) return Printed("%.4f", x);
        if (Near(x * 1000000)) return Printed("%.6f", x);
        if (Near(x * 100000000)) return Printed("%.8f", x);
        return Printed("%10.10f", x);
    }
    case VALUE_STRING: return String_Shown(value->str);
    default: return "";
    }
}

void TDebugWindow::LoadSettings(const IniFile& ini) {
    const char* visible = ini.ReadString(section.c_str(), "Visible", nullptr);
    // Just the exact text "true" shows the window; a missing key hides it.
    shown = visible && std::strcmp(visible, "true") == 0;
    const char* s = section.c_str();
    // A placement is taken whole or not at all. Without one the width stays below 1, and
    // ShowWindow picks a place.
    if (ini.FindKey(s, "bottom") && ini.FindKey(s, "top") && ini.FindKey(s, "left") && ini.FindKey(s, "right")) {
        placement.left = ini.ReadInteger(s, "left", 0);
        placement.top = ini.ReadInteger(s, "top", 0);
        placement.right = ini.ReadInteger(s, "right", 0);
        placement.bottom = ini.ReadInteger(s, "bottom", 0);
    }
}

void TDebugWindow::Wheel(int delta) {
    if (rows.empty() || delta == 0) return;
    // One row a call, whatever the delta's size; a positive delta goes up the list.
    const int s = delta > 0 ? 1 : -1;
    const int last = static_cast<int>(rows.size()) - 1;
    if (multiSelect) {
        // The first selected row moves; the others stay selected.
        const int from = selected < 0 ? 0 : selected;
        // With rows 2 and 5 marked, a step down gives 3 and 5. A step onto a row already marked
        // merges the two, since Mark drops duplicates.
        const int to = from - s < 0 ? 0 : from - s;
        if (to > last) return;
        std::vector<int> next = marked;
        next.erase(std::remove(next.begin(), next.end(), from), next.end());
        next.push_back(to);
        Mark(std::move(next));
        anchor = to;
        return;
    }
    int to = (selected < 0 ? 0 : selected) - s;
    selected = to < 0 ? 0 : to > last ? last : to;
}

bool TDebugWindow::IsSelected(int row) const {
    // The binary search needs marked in ascending order, which Mark sets up and RowsInsertedAtTop
    // keeps.
    return multiSelect ? std::binary_search(marked.begin(), marked.end(), row) : row == selected;
}

// Stores a new set of marked rows, sorted and without duplicates, and keeps selected on the first
// of them, or at -1 when there are none.
void TDebugWindow::Mark(std::vector<int> next) {
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    marked = std::move(next);
    selected = marked.empty() ? -1 : marked.front();
}

void TDebugWindow::Click(int row, bool ctrl, bool shift) {
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    if (!multiSelect) {
        selected = row;
        return;
    }
    // Shift marks the range from the anchor and leaves the anchor in place, so the next
    // shift-click starts from the same row: with anchor 3, row 6 marks 3 to 6 and then row 1 marks
    // 1 to 3. With Ctrl as well, the earlier marks stay.
    if (shift && anchor >= 0) {
        std::vector<int> next = ctrl ? marked : std::vector<int>();
        for (int r = std::min(anchor, row); r <= std::max(anchor, row); ++r) next.push_back(r);
        Mark(std::move(next));
        return;
    }
    std::vector<int> next;
    // Ctrl turns one row on or off; a plain click leaves that row alone marked. Both move the
    // anchor.
    if (ctrl) {
        next = marked;
        auto at = std::find(next.begin(), next.end(), row);
        if (at != next.end()) next.erase(at);
        else next.push_back(row);
    } else {
        next = {row};
    }
    Mark(std::move(next));
    anchor = row;
}

// Moves the selection, marks and anchor down with their lines, so they stay on the same text. A
// value of -1 means none and must not be shifted.
void TDebugWindow::RowsInsertedAtTop(int count) {
    if (selected >= 0) selected += count;
    for (int& row : marked) row += count;
    if (anchor >= 0) anchor += count;
}

// Forgets a selection, marks and anchor that point at rows cut off the end. Mark then sets
// selected again from what is left.
void TDebugWindow::RowsKept(int keep) {
    if (selected >= keep) selected = -1;
    if (anchor >= keep) anchor = -1;
    if (!multiSelect) return;
    std::vector<int> next;
    for (int row : marked)
        if (row < keep) next.push_back(row);
    Mark(std::move(next));
}

TDebugForm::TDebugForm() {
    // AddMessage takes this thread for the one that may touch the rows, so the form must be made
    // on the main thread.
    mainThread_ = std::this_thread::get_id();
    ini_ = new IniFile(IniName, false);
    windows_[DEBUG_WINDOW_GLOBALS].section = "GlobalsWindow";
    windows_[DEBUG_WINDOW_INSTANCES].section = "InstancesWindow";
    windows_[DEBUG_WINDOW_MESSAGES].section = "MessagesWindow";
    windows_[DEBUG_WINDOW_MESSAGES].multiSelect = true;
    windows_[DEBUG_WINDOW_GLOBALS].title = "Globals";
    windows_[DEBUG_WINDOW_INSTANCES].title = "Instances";
    windows_[DEBUG_WINDOW_INSTANCES].captions = {"ID", "Object Name", "Sprite Name"};
    windows_[DEBUG_WINDOW_MESSAGES].title = "Messages";
    // Row i belongs to window i, so the rows must follow the order of the window constants up to
    // DEBUG_WINDOW_MESSAGES.
    const int sizes[][2] = {{345, 127}, {349, 151}, {349, 162}};
    for (int i = 0; i <= DEBUG_WINDOW_MESSAGES; ++i) {
        windows_[i].width = DialogWidth(sizes[i][0]);
        windows_[i].height = DialogHeight(sizes[i][1]);
    }
    for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS; ++i) {
        // The index is part of the section's name, so each Locals window finds its own settings
        // again.
        windows_[i].section = "LocalsWindow" + std::to_string(i);
        windows_[i].title = "Locals";
        windows_[i].width = DialogWidth(361);
        windows_[i].height = DialogHeight(153);
    }
}

TDebugForm::~TDebugForm() {
    // The hooks go first, so neither an error nor a console line reaches a form that is half taken
    // down. The pointer is compared because the hook belongs to the global form.
    if (g_DebugForm == this) Code_Error_SetBeforeShow(nullptr);
    if (screen_) Console_SetFormSink(nullptr);
    // The screen refers to this form's members, so it goes while they still exist.
    delete screen_;
    delete ini_;
    delete static_cast<CObjectInstance*>(dummy_);
    if (g_DebugForm == this) g_DebugForm = nullptr;
}

void TDebugForm::LoadSettings() {
    // Set before the early return, so that Refresh loads the settings once even without an ini
    // file.
    initialised_ = true;
    if (!ini_) return;
    const char* fps = ini_->ReadString(FormSection, "FPSVisible", nullptr);
    // Other values leave the overlay's flag as it is.
    if (fps && std::strcmp(fps, "false") == 0) g_DebugOverlayFlags &= ~OVERLAY_FPS;
    if (!dummy_) dummy_ = new CObjectInstance(0, 0, 0, 0, false);
    for (int i = 0; i < DEBUG_WINDOW_COUNT; ++i) {
        TDebugWindow& window = windows_[i];
        if (window.section.empty()) continue;
        window.LoadSettings(*ini_);
        if (!window.shown) continue;
        // The saved flag is cleared again because ShowWindow returns at once for a shown window
        // and would choose no placement. A Locals window whose instance is not found thus stays
        // hidden.
        window.shown = false;
        if (i <= DEBUG_WINDOW_MESSAGES) {
            ShowWindow(i);
        } else if (const char* id = ini_->ReadString(window.section.c_str(), "InstanceID", nullptr)) {
            OpenInstanceWindow(id, i);
        }
    }
    const int count = ini_->ReadInteger(FormSection, "NumWatches", 0);
    for (int i = 0; i < count; ++i) {
        const std::string key = "Watch" + std::to_string(i);
        // A missing number is skipped and the ones after it are still read.
        if (const char* expression = ini_->ReadString(FormSection, key.c_str(), nullptr)) AddWatch(expression);
    }
}

// Hides the form, lets a paused game run on and saves the settings. The ini file is let go at the
// end, so a second call writes nothing.
void TDebugForm::Close() {
    Show(false);
    visible_ = false;
    if (DebugPaused) {
        DebugPaused = 0;
        GameRunning = 1;
    }
    if (!ini_) {
        if (screen_) screen_->DestroyWindows();
        return;
    }
    ini_->WriteKey(FormSection, "FPSVisible", (g_DebugOverlayFlags & OVERLAY_FPS) ? "true" : "false");
    int written = 0;
    for (const Watch& watch : watches_) {
        if (watch.expression.empty()) continue;
        // Numbered by what is written and not by row, so an empty expression leaves no gap: "a",
        // "", "b" are saved as Watch0 and Watch1 with NumWatches 2.
        const std::string key = "Watch" + std::to_string(written++);
        ini_->WriteKey(FormSection, key.c_str(), watch.expression.c_str());
    }
    ini_->WriteKey(FormSection, "NumWatches", std::to_string(written).c_str());
    for (const TDebugWindow& window : windows_) {
        if (window.section.empty()) continue;
        const char* s = window.section.c_str();
        // Just the flag is written for a hidden window; its placement is not saved.
        if (!window.shown) {
            ini_->WriteKey(s, "Visible", "false");
            continue;
        }
        ini_->WriteKey(s, "Visible", "true");
        ini_->WriteKey(s, "left", std::to_string(window.placement.left).c_str());
        ini_->WriteKey(s, "top", std::to_string(window.placement.top).c_str());
        ini_->WriteKey(s, "right", std::to_string(window.placement.right).c_str());
        ini_->WriteKey(s, "bottom", std::to_string(window.placement.bottom).c_str());
        ini_->WriteKey(s, "InstanceID", std::to_string(window.instanceId).c_str());
    }
    bool ok = true;
    char* text = ini_->Flush(&ok);
    // The text Flush returns is ours to free.
    MemMgr_Free(text);
    delete ini_;
    ini_ = nullptr;
    if (screen_) screen_->DestroyWindows();
}

void TDebugForm::AddWatch(const char* expression) {
    if (!expression) return;
    // The value stays empty until EvaluateWatches next runs. An expression that is already there
    // gets a second row.
    watches_.push_back(Watch{expression, ""});
}

void TDebugForm::ChangeWatch(int row, const char* expression) {
    if (!expression || row < 0 || row >= static_cast<int>(watches_.size())) return;
    watches_[static_cast<size_t>(row)].expression = expression;
}

void TDebugForm::DeleteWatch(int row) {
    if (row < 0 || row >= static_cast<int>(watches_.size())) return;
    watches_.erase(watches_.begin() + row);
    // Deleting the last of three while it is selected moves the selection from 2 to 1. An emptied
    // list leaves it at 0, so code that uses the selection still has to check it against the size.
    if (watchSelection_ >= static_cast<int>(watches_.size())) watchSelection_ = watches_.empty() ? 0 : static_cast<int>(watches_.size()) - 1;
}

void TDebugForm::ClearWatches() {
    watches_.clear();
    watchSelection_ = 0;
}

void TDebugForm::SelectWatch(int row) {
    if (row >= 0 && row < static_cast<int>(watches_.size())) watchSelection_ = row;
}

void TDebugForm::WheelWatches(int delta) {
    if (watches_.empty() || delta == 0) return;
    const int last = static_cast<int>(watches_.size()) - 1;
    const int to = watchSelection_ + (delta > 0 ? 1 : -1);
    // Stops at both ends instead of wrapping round.
    watchSelection_ = to < 0 ? 0 : to > last ? last : to;
}

void TDebugForm::EvaluateWatches() {
    if (!dummy_) dummy_ = new CObjectInstance(0, 0, 0, 0, false);
    auto* self = static_cast<CObjectInstance*>(dummy_);
    // Both settings are put back afterwards to what they were, not to fixed values. Error dialogs
    // are off meanwhile, or one bad expression would interrupt the game at each refresh.
    const bool dialogs = Option_ErrorDialogs;
    const bool watching = g_WatchEvaluation;
    g_WatchEvaluation = true;
    Option_ErrorDialogs = false;
    for (Watch& watch : watches_) {
        CCode* code = CCode::CreateFromText(watch.expression.c_str(), true);
        // Cleared for each watch, so one failure does not mark the next as failed.
        g_WatchError = false;
        bool ok = code && code->Compile("watch");
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0);
        // The run must succeed and must not have raised the error flag along the way; otherwise
        // the row says that it can't be evaluated.
        if (ok) ok = Code_ExecuteOrErrorText(self, self, code, &result) && !g_WatchError;
        watch.value = ok ? Debug_FormatValue(&result) : "Unable to evaluate";
        ScriptValue_Free(&result);
        delete code;
    }
    g_WatchError = false;
    g_WatchEvaluation = watching;
    Option_ErrorDialogs = dialogs;
}

void TDebugForm::ShowWindow(int index) {
    if (index < 0 || index >= DEBUG_WINDOW_COUNT || windows_[index].section.empty()) return;
    TDebugWindow& window = windows_[index];
    if (window.shown) return;
    // No placement yet: the window is stepped down and right from the form by the number of shown
    // windows plus one. With two shown, that is 24 pixels right and 96 down.
    if (window.placement.right - window.placement.left < 1) {
        int c = 1;
        for (const TDebugWindow& other : windows_) c += other.shown ? 1 : 0;
        window.placement.left = formLeft_ + 8 * c;
        window.placement.top = formTop_ + 32 * c;
        window.placement.right = window.placement.left + window.width;
        window.placement.bottom = window.placement.top + window.height;
    }
    // Marks the model alone; the window itself is made by the screen's next Update.
    window.shown = true;
}

void TDebugForm::HideWindow(int index) {
    if (index >= 0 && index < DEBUG_WINDOW_COUNT) windows_[index].shown = false;
}

// Puts one console line at the top of the Messages window, cut to 4095 bytes. Null counts as an
// empty line.
void TDebugForm::AddMessage(const char* text) {
    std::string line = text ? text : "";
    if (line.size() > 4095) line.resize(4095);
    // A console line ends with its break; the row is the line.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The rows have no lock, so another thread leaves its line in the locked list for the main
    // thread to take.
    if (std::this_thread::get_id() != mainThread_) {
        std::lock_guard<std::mutex> guard(incomingLock_);
        incoming_.push_back(std::move(line));
        return;
    }
    // Lines already waiting go in first, so this newer one ends up above them.
    TakeIncoming();
    TDebugWindow& window = windows_[DEBUG_WINDOW_MESSAGES];
    window.rows.insert(window.rows.begin(), std::vector<std::string>{line});
    window.RowsInsertedAtTop(1);
    KeepMessagesBounded();
    dirty_ = true;  // drawn once per turn of the main loop, however many lines come
}

void TDebugForm::TakeIncoming() {
    std::vector<std::string> lines;
    {
        // The lock is held for the swap alone, so other threads hardly wait while the rows are
        // built.
        std::lock_guard<std::mutex> guard(incomingLock_);
        lines.swap(incoming_);
    }
    TDebugWindow& window = windows_[DEBUG_WINDOW_MESSAGES];
    for (std::string& line : lines) {
        // Each goes in at the top, the oldest first, so "a" then "b" shows b above a.
        window.rows.insert(window.rows.begin(), std::vector<std::string>{std::move(line)});
        window.RowsInsertedAtTop(1);
    }
    if (!lines.empty()) {
        KeepMessagesBounded();
        dirty_ = true;
    }
}

void TDebugForm::KeepMessagesBounded() {
    // A game that prints every step would otherwise grow the window without end.
    TDebugWindow& window = windows_[DEBUG_WINDOW_MESSAGES];
    if (window.rows.size() <= DEBUG_MESSAGE_ROWS) return;
    // The newest lines are at the top, so the cut takes the oldest. RowsKept has to follow, or a
    // mark could point past the end.
    window.rows.resize(DEBUG_MESSAGE_ROWS);
    window.RowsKept(static_cast<int>(DEBUG_MESSAGE_ROWS));
}

void TDebugForm::FillGlobals() {
    if (!dummy_) dummy_ = new CObjectInstance(0, 0, 0, 0, false);
    auto* self = static_cast<CObjectInstance*>(dummy_);
    std::vector<std::vector<std::string>> rows;
    for (const char* name : GlobalNames) rows.push_back({name, BuiltinText(name, self)});
    AddVariables(rows, g_GlobalVariables);
    SetRows(windows_[DEBUG_WINDOW_GLOBALS], std::move(rows));
}

void TDebugForm::FillInstances() {
    std::vector<std::vector<std::string>> rows;
    for (CObjectInstance* instance : LiveInstances()) {
        const char* object = Object_Name(instance->object_index);
        const char* sprite = Sprite_GetName(instance->sprite_index);
        // DoubleClick opens an instance by the text of the first column, so the id must stay
        // there.
        rows.push_back({std::to_string(instance->id), object ? object : "", sprite ? sprite : ""});
    }
    SetRows(windows_[DEBUG_WINDOW_INSTANCES], std::move(rows));
}

// Fills a Locals window from its instance: the built-ins, then the instance's own variables. If
// the instance is gone, the rows become empty and the window stays open.
void TDebugForm::FillInstanceVariables(int index) {
    if (index < DEBUG_WINDOW_FIRST_LOCALS || index > DEBUG_WINDOW_LAST_LOCALS) return;
    TDebugWindow& window = windows_[index];
    std::vector<std::vector<std::string>> rows;
    for (CObjectInstance* instance : LiveInstances()) {
        if (instance->id != window.instanceId) continue;
        for (const char* name : InstanceNames) rows.push_back({name, BuiltinText(name, instance)});
        AddVariables(rows, instance->variables);
        break;
    }
    SetRows(window, std::move(rows));
}

int TDebugForm::OpenInstanceWindow(const char* text, int index) {
    if (!text) return -1;
    const int n = std::atoi(text);
    // Text that does not start with a number is a name. "0" also reads as 0, and its first
    // character tells it apart as an id.
    const bool byName = text[0] != '0' && n == 0;
    CObjectInstance* found = nullptr;
    for (CObjectInstance* instance : LiveInstances()) {
        const char* object = Object_Name(instance->object_index);
        // The name is compared in both cases. For an object with several instances the first live
        // one in the room's list is taken.
        if ((!byName && instance->id == n) || (object && std::strcmp(object, text) == 0)) {
            found = instance;
            break;
        }
    }
    if (!found) return -1;
    // With no Locals index given, one is picked: the window already showing this instance, else
    // the first hidden one, else the last, which then changes its instance.
    if (index < DEBUG_WINDOW_FIRST_LOCALS || index > DEBUG_WINDOW_LAST_LOCALS) {
        index = -1;
        for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS && index < 0; ++i)
            if (windows_[i].shown && windows_[i].instanceId == found->id) index = i;
        for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS && index < 0; ++i)
            if (!windows_[i].shown) index = i;
        if (index < 0) index = DEBUG_WINDOW_LAST_LOCALS;
    }
    windows_[index].instanceId = found->id;
    const char* object = Object_Name(found->object_index);
    windows_[index].title = "Instance Var: " + std::string(object ? object : "") + " (" + std::to_string(found->id) + ")";
    // Filled before it is shown, so the window does not open empty while the game is paused.
    FillInstanceVariables(index);
    ShowWindow(index);
    return index;
}

void TDebugForm::DoubleClick(int index, int row) {
    if (index < 0 || index >= DEBUG_WINDOW_COUNT) return;
    TDebugWindow& window = windows_[index];
    if (row < 0 || row >= static_cast<int>(window.rows.size()) || window.rows[static_cast<size_t>(row)].empty()) return;
    window.selected = row;
    const std::string& name = window.rows[static_cast<size_t>(row)][0];
    if (index == DEBUG_WINDOW_GLOBALS) {
        AddWatch(name.c_str());
    } else if (index >= DEBUG_WINDOW_FIRST_LOCALS && index <= DEBUG_WINDOW_LAST_LOCALS) {
        AddWatch(("(" + std::to_string(window.instanceId) + ")." + name).c_str());
    } else if (index == DEBUG_WINDOW_INSTANCES) {
        OpenInstanceWindow(name.c_str());
    }
}

void TDebugForm::Create() {
    // Nobody looks at an unattended run: the form is its model alone.
    if (Dialog_Unattended() || !Window_GetGameWindow()) return;
    // Open may also give null. The form then works as a model without windows, which is why uses
    // of screen_ check it.
    screen_ = DebugFormScreen::Open(*this);
    if (screen_) Console_SetFormSink(TDebugForm_AddMessage);
}

void TDebugForm::Show(bool show) {
    if (screen_) screen_->ShowForm(show);
}

// Counts the steps of each second for the "Room Speed" line. Steps stay in the running count until
// a second is full.
void TDebugForm::CountStep() {
    const int64_t now = Timing_GetTime();
    // Starts the count on the first step, and anew if the clock has gone back.
    if (secondStart_ == 0 || now < secondStart_) secondStart_ = now;
    if (now - secondStart_ >= 1000000) {
        // A gap of two seconds or more, as after a pause, shows 0 instead of an old count. The
        // step that ends a second is counted in the next one.
        stepsLastSecond_ = now - secondStart_ < 2000000 ? stepsThisSecond_ : 0;
        stepsThisSecond_ = 0;
        secondStart_ = now;
    }
    ++stepsThisSecond_;
}

void TDebugForm::Refresh() {
    // A watch or a window's getter that reports an error comes back here
    // through the error's refresh: that one is left out.
    if (refreshing_) return;
    // Clears the flag on each way out, the early returns included.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(refreshing_);
    if (!GameRunning || !CurrentRoom || !DebugMode) return;
    // Loading waits for the first refresh with a running room, because saved Locals windows look
    // for their instances among the live ones.
    if (!initialised_) {
        LoadSettings();
        visible_ = true;
    }
    if (visible_) {
        status_.roomSpeed = "Room Speed: " + std::to_string(static_cast<unsigned>(stepsLastSecond_));
        // A negative rate has no defined value as an unsigned number, so it shows as 0.
        status_.fps = "FPS: " + std::to_string(static_cast<unsigned>(fps_real > 0 ? fps_real : 0));
        status_.textureSwaps = "Num Tex Swaps: " + std::to_string(static_cast<unsigned>(Graphics::g_TextureSwitches));
        status_.vertexBatches = "Num Vertex Batches: " + std::to_string(static_cast<unsigned>(Graphics::g_BatchCount));
        status_.instances = "inst: " + std::to_string(static_cast<unsigned>(LiveInstances().size()));
        UpdateMouseInfo();
        EvaluateWatches();
    }
    if (windows_[DEBUG_WINDOW_GLOBALS].shown) FillGlobals();
    if (windows_[DEBUG_WINDOW_INSTANCES].shown) FillInstances();
    for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS; ++i)
        if (windows_[i].shown) FillInstanceVariables(i);
    // The form's window appears with the first refresh and, after a restart has hidden it, comes
    // back the same way.
    if (screen_ && visible_) screen_->Update(true);
}

void TDebugForm::RefreshAfterStep() {
    CountStep();
    Refresh();
}

// Shows the id of the first live instance under the mouse. With Ctrl and a mouse button held it
// opens that instance's variables too.
void TDebugForm::UpdateMouseInfo() {
    if (!GameRunning) return;
    int x = 0, y = 0;
    Window_DeviceMouseRoomPos(0, &x, &y);
    CObjectInstance* under = nullptr;
    for (CObjectInstance* instance : LiveInstances())
        if (instance->CollisionPoint(static_cast<float>(x), static_cast<float>(y), true)) {
            under = instance;
            break;
        }
    if (!under) {
        status_.mouse = "mouse id: ";
        return;
    }
    if (!dummy_) dummy_ = new CObjectInstance(0, 0, 0, 0, false);
    const std::string button = BuiltinText("mouse_button", static_cast<CObjectInstance*>(dummy_));
    const bool ctrl = SDL_WasInit(SDL_INIT_EVENTS) && (SDL_GetModState() & KMOD_CTRL);
    // This repeats at each refresh while the button is held; OpenInstanceWindow finds the window
    // already showing the instance, so no more windows open.
    if (std::atoi(button.c_str()) > 0 && ctrl) OpenInstanceWindow(std::to_string(under->id).c_str());
    status_.mouse = "mouse id: " + std::to_string(under->id);
}

// Runs one command and then redraws the windows from the model. Commands that don't fit the game's
// state, such as Step while it runs, do nothing.
void TDebugForm::Command(int id) {
    std::string text;
    switch (id) {
    case DEBUG_COMMAND_REFRESH: Refresh(); break;
    case DEBUG_COMMAND_RUN:
        if (GameRunning && DebugPaused) {
            DebugPaused = 0;
            Run_EnterMainLoop();  // the frame clock starts again from now
        }
        if (!GameRunning) Run_Quit();
        break;
    case DEBUG_COMMAND_PAUSE:
        if (GameRunning && !DebugPaused) Run_Pause();
        break;
    case DEBUG_COMMAND_STEP:
        if (GameRunning && DebugPaused) Run_DoSingleStep();
        break;
    case DEBUG_COMMAND_RESTART:
        if (!GameRunning) break;
        // Hidden for the restart; the next refresh of the running game shows it again.
        Show(false);
        Run_GameRestart();
        if (DebugPaused) {
            DebugPaused = 0;
            Run_EnterMainLoop();
            Mainloop_Process();
            if (!GameRunning) EndGame();
        }
        break;
    case DEBUG_COMMAND_STOP:
        if (GameRunning) Run_Quit();
        break;
    case DEBUG_COMMAND_ADD_WATCH:
        // Cancel or an empty answer adds nothing.
        if (InputQuery_GetString("Provide an expression", "Please type in the expression", "", &text) && !text.empty())
            AddWatch(text.c_str());
        Refresh();
        break;
    case DEBUG_COMMAND_CHANGE_WATCH: {
        // The row is noted before the dialog opens, so the answer goes to the watch whose text was
        // offered. ChangeWatch checks the row again.
        const int row = watchSelection_;
        if (row < 0 || row >= static_cast<int>(watches_.size())) break;
        if (InputQuery_GetString("Provide an expression.", "Please type in the expression",
                                 watches_[static_cast<size_t>(row)].expression.c_str(), &text) &&
            !text.empty())
            ChangeWatch(row, text.c_str());
        Refresh();
        break;
    }
    case DEBUG_COMMAND_DELETE_WATCH: DeleteWatch(watchSelection_); break;
    case DEBUG_COMMAND_CLEAR_WATCHES: ClearWatches(); break;
    case DEBUG_COMMAND_SHOW_GLOBALS:
        // Filled at once, since a paused game brings no refresh that would do it.
        FillGlobals();
        ShowWindow(DEBUG_WINDOW_GLOBALS);
        break;
    case DEBUG_COMMAND_SHOW_INSTANCES:
        FillInstances();
        ShowWindow(DEBUG_WINDOW_INSTANCES);
        break;
    // Nothing to fill: the Messages rows gather while the window is hidden.
    case DEBUG_COMMAND_SHOW_MESSAGES: ShowWindow(DEBUG_WINDOW_MESSAGES); break;
    case DEBUG_COMMAND_SHOW_LOCALS:
        if (InputQuery_GetString("Showing Local Variables.", "Please provide the instance id or object name.", "",
                                 &text))
            OpenInstanceWindow(text.c_str());
        break;
    case DEBUG_CONTROL_DISPLAY_FPS: g_DebugOverlayFlags ^= OVERLAY_FPS; break;
    default: break;
    }
    // Shows what the command changed without bringing up a hidden form.
    if (screen_) screen_->Update(false);
}

void TDebugForm::QueueCommand(int id) { queued_.push_back(id); }

void TDebugForm::RunQueuedCommands() {
    TakeIncoming();
    std::vector<int> commands;
    // Taken out of the queue before they run, so a command queued meanwhile waits for the next
    // turn and does not disturb the loop.
    commands.swap(queued_);
    for (int id : commands) Command(id);
    if (dirty_ && screen_) screen_->Update(false);
    dirty_ = false;
}

bool TDebugForm::HandleEvent(const SDL_Event& event) { return screen_ && screen_->HandleEvent(event); }

bool TDebugForm::CommandRect(int id, DebugRect* rect) const { return screen_ && screen_->CommandRect(id, rect); }

// The marked lines in the order shown, newest first, up to DEBUG_COPIED_ROWS of them; all lines
// when none is marked. Each ends with a line break.
std::string TDebugForm::CopyMessages() const {
    const TDebugWindow& window = windows_[DEBUG_WINDOW_MESSAGES];
    auto line = [&](int row) {
        const std::vector<std::string>& cells = window.rows[static_cast<size_t>(row)];
        return (cells.empty() ? std::string() : cells[0]) + "\n";
    };
    std::string text;
    size_t taken = 0;
    for (int row : window.marked)
        if (row >= 0 && row < static_cast<int>(window.rows.size()) && taken < DEBUG_COPIED_ROWS) {
            text += line(row);
            ++taken;
        }
    if (taken > 0) return text;
    for (int row = 0; row < static_cast<int>(window.rows.size()); ++row) text += line(row);
    return text;
}

// The console's sink is a plain function, so it reaches the form through the global pointer and
// drops the line when there is no form.
void TDebugForm_AddMessage(const char* text) {
    if (g_DebugForm) g_DebugForm->AddMessage(text);
}

namespace {
// Before an error is shown, the form shows the state that led to it.
void RefreshBeforeError() {
    if (g_DebugForm) g_DebugForm->Refresh();
}
}  // namespace

void DebugForm_CreateAtGameStart() {
    // A form already there is kept, so calling this again at a restart does not make a second one.
    if (!DebugMode || g_DebugForm || g_closedByItsBox) return;
    g_TraceConsole->Output("Create Debug Form\n");
    // Set before Create, because the sink that Create installs finds the form through this
    // pointer.
    g_DebugForm = new TDebugForm();
    g_DebugForm->Create();
    Code_Error_SetBeforeShow(RefreshBeforeError);
}

namespace {
void CloseAndForget() {
    g_DebugForm->Close();
    // The pointer is still set here: the destructor compares it with itself to know that the error
    // hook has to be removed.
    delete g_DebugForm;
    g_DebugForm = nullptr;
}
}  // namespace

void DebugForm_CloseAtGameEnd() {
    if (!g_DebugForm) return;
    // A game that has ended stays ended, paused or not.
    const uint8_t running = GameRunning;
    CloseAndForget();
    GameRunning = running;
    DebugPaused = 0;
}

void DebugForm_Service() {
    if (!g_DebugForm) return;
    g_DebugForm->RunQueuedCommands();
    // Checked again, as one of the commands may have ended the game and the form with it.
    if (g_DebugForm && g_DebugForm->CloseRequested()) {
        // Keeps DebugForm_CreateAtGameStart from making the form again.
        g_closedByItsBox = true;
        CloseAndForget();  // a paused game runs on
    }
}
