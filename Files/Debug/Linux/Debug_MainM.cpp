#include "Files/Debug/Linux/Debug_MainM.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

TDebugForm* g_DebugForm = nullptr;

namespace {

const char* const IniName = "Debug.ini";
const char* const FormSection = "DebugForm";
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

bool Near(double product) {
    const double rounded = static_cast<double>(static_cast<int32_t>(std::lround(product)));
    return std::fabs(product - rounded) < 1e-12;
}

std::string Printed(const char* format, double x) {
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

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
    if (window.selected >= static_cast<int>(window.rows.size())) window.selected = static_cast<int>(window.rows.size()) - 1;
}

std::vector<CObjectInstance*> LiveInstances() {
    std::vector<CObjectInstance*> live;
    if (!CurrentRoom) return live;
    for (CObjectInstance* instance = CurrentRoom->active.head; instance; instance = instance->next)
        if (!instance->deleted && !instance->deactivated) live.push_back(instance);
    return live;
}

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
        if (std::fabs(x - n) < 1e-12 && std::fabs(n) < 2147483648.0) return std::to_string(static_cast<int32_t>(n));
        if (Near(x * 100)) return Printed("%.2f", x);
        if (Near(x * 10000)) return Printed("%.4f", x);
        if (Near(x * 1000000)) return Printed("%.6f", x);
        if (Near(x * 100000000)) return Printed("%.8f", x);
        return Printed("%10.10f", x);
    }
    case VALUE_STRING: return value->str ? value->str : "";
    default: return "";
    }
}

void TDebugWindow::LoadSettings(const IniFile& ini) {
    const char* visible = ini.ReadString(section.c_str(), "Visible", nullptr);
    shown = visible && std::strcmp(visible, "true") == 0;
    const char* s = section.c_str();
    if (ini.FindKey(s, "bottom") && ini.FindKey(s, "top") && ini.FindKey(s, "left") && ini.FindKey(s, "right")) {
        placement.left = ini.ReadInteger(s, "left", 0);
        placement.top = ini.ReadInteger(s, "top", 0);
        placement.right = ini.ReadInteger(s, "right", 0);
        placement.bottom = ini.ReadInteger(s, "bottom", 0);
    }
}

void TDebugWindow::Wheel(int delta) {
    if (rows.empty() || delta == 0) return;
    const int s = delta > 0 ? 1 : -1;
    const int last = static_cast<int>(rows.size()) - 1;
    if (multiSelect) {
        const int from = selected < 0 ? 0 : selected;
        const int to = from - s < 0 ? 0 : from - s;
        if (to > last) return;
        selected = to;
        return;
    }
    int to = (selected < 0 ? 0 : selected) - s;
    selected = to < 0 ? 0 : to > last ? last : to;
}

TDebugForm::TDebugForm() {
    ini_ = new IniFile(IniName, false);
    windows_[DEBUG_WINDOW_GLOBALS].section = "GlobalsWindow";
    windows_[DEBUG_WINDOW_INSTANCES].section = "InstancesWindow";
    windows_[DEBUG_WINDOW_MESSAGES].section = "MessagesWindow";
    windows_[DEBUG_WINDOW_MESSAGES].multiSelect = true;
    for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS; ++i)
        windows_[i].section = "LocalsWindow" + std::to_string(i);
}

TDebugForm::~TDebugForm() {
    delete ini_;
    delete static_cast<CObjectInstance*>(dummy_);
    if (g_DebugForm == this) g_DebugForm = nullptr;
}

void TDebugForm::LoadSettings() {
    initialised_ = true;
    if (!ini_) return;
    const char* fps = ini_->ReadString(FormSection, "FPSVisible", nullptr);
    if (fps && std::strcmp(fps, "false") == 0) g_DebugOverlayFlags &= ~OVERLAY_FPS;
    if (!dummy_) dummy_ = new CObjectInstance(0, 0, 0, 0, false);
    for (int i = 0; i < DEBUG_WINDOW_COUNT; ++i) {
        TDebugWindow& window = windows_[i];
        if (window.section.empty()) continue;
        window.LoadSettings(*ini_);
        if (!window.shown) continue;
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
        if (const char* expression = ini_->ReadString(FormSection, key.c_str(), nullptr)) AddWatch(expression);
    }
}

void TDebugForm::Close() {
    if (!ini_) return;
    ini_->WriteKey(FormSection, "FPSVisible", (g_DebugOverlayFlags & OVERLAY_FPS) ? "true" : "false");
    int written = 0;
    for (const Watch& watch : watches_) {
        if (watch.expression.empty()) continue;
        const std::string key = "Watch" + std::to_string(written++);
        ini_->WriteKey(FormSection, key.c_str(), watch.expression.c_str());
    }
    ini_->WriteKey(FormSection, "NumWatches", std::to_string(written).c_str());
    for (const TDebugWindow& window : windows_) {
        if (window.section.empty()) continue;
        const char* s = window.section.c_str();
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
    MemMgr_Free(text);
    delete ini_;
    ini_ = nullptr;
}

void TDebugForm::AddWatch(const char* expression) {
    if (!expression) return;
    watches_.push_back(Watch{expression, ""});
}

void TDebugForm::ChangeWatch(int row, const char* expression) {
    if (!expression || row < 0 || row >= static_cast<int>(watches_.size())) return;
    watches_[static_cast<size_t>(row)].expression = expression;
}

void TDebugForm::DeleteWatch(int row) {
    if (row < 0 || row >= static_cast<int>(watches_.size())) return;
    watches_.erase(watches_.begin() + row);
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
    watchSelection_ = to < 0 ? 0 : to > last ? last : to;
}

void TDebugForm::EvaluateWatches() {
    if (!dummy_) dummy_ = new CObjectInstance(0, 0, 0, 0, false);
    auto* self = static_cast<CObjectInstance*>(dummy_);
    const bool dialogs = Option_ErrorDialogs;
    const bool watching = g_WatchEvaluation;
    g_WatchEvaluation = true;
    Option_ErrorDialogs = false;
    for (Watch& watch : watches_) {
        CCode* code = CCode::CreateFromText(watch.expression.c_str(), true);
        g_WatchError = false;
        bool ok = code && code->Compile("watch");
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0);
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
    if (window.placement.right - window.placement.left < 1) {
        int c = 1;
        for (const TDebugWindow& other : windows_) c += other.shown ? 1 : 0;
        window.placement.left = formLeft_ + 8 * c;
        window.placement.top = formTop_ + 32 * c;
        window.placement.right = window.placement.left + windowSize_[0];
        window.placement.bottom = window.placement.top + windowSize_[1];
    }
    window.shown = true;
}

void TDebugForm::HideWindow(int index) {
    if (index >= 0 && index < DEBUG_WINDOW_COUNT) windows_[index].shown = false;
}

void TDebugForm::AddMessage(const char* text) {
    TDebugWindow& window = windows_[DEBUG_WINDOW_MESSAGES];
    std::string line = text ? text : "";
    if (line.size() > 4095) line.resize(4095);
    window.rows.insert(window.rows.begin(), std::vector<std::string>{line});
    if (window.selected >= 0) ++window.selected;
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
        rows.push_back({std::to_string(instance->id), object ? object : "", sprite ? sprite : ""});
    }
    SetRows(windows_[DEBUG_WINDOW_INSTANCES], std::move(rows));
}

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
    const bool byName = text[0] != '0' && n == 0;
    CObjectInstance* found = nullptr;
    for (CObjectInstance* instance : LiveInstances()) {
        const char* object = Object_Name(instance->object_index);
        if ((!byName && instance->id == n) || (object && std::strcmp(object, text) == 0)) {
            found = instance;
            break;
        }
    }
    if (!found) return -1;
    if (index < DEBUG_WINDOW_FIRST_LOCALS || index > DEBUG_WINDOW_LAST_LOCALS) {
        index = -1;
        for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS && index < 0; ++i)
            if (windows_[i].shown && windows_[i].instanceId == found->id) index = i;
        for (int i = DEBUG_WINDOW_FIRST_LOCALS; i <= DEBUG_WINDOW_LAST_LOCALS && index < 0; ++i)
            if (!windows_[i].shown) index = i;
        if (index < 0) index = DEBUG_WINDOW_LAST_LOCALS;
    }
    windows_[index].instanceId = found->id;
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

void TDebugForm_AddMessage(const char* text) {
    if (g_DebugForm) g_DebugForm->AddMessage(text);
}
