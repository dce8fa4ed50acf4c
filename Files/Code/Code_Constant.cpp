/*
 * Keeps the table of named constants and finds values by name. Built-in names and the game's own
 * constants all end up in Code_Constant_Add, which appends without looking for duplicates; both
 * searches run from the newest entry back, so a later definition hides an earlier one.
 * Code_Constant_Lookup tries resource names before the table, while Code_Constant_FindNoCase
 * searches the table alone. The table owns its names and values until Code_Constant_Free empties
 * it, after which it can be filled again.
 */
#include "Files/Code/Code_Constant.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Base/VCL.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/MemoryManager.h"

// The two arrays run in parallel: names[i] belongs to values[i], and both hold count entries.
ConstantTable Code_Constants = {nullptr, nullptr, 0};

namespace {

// One row of the built-in tables. The value is a plain number, so rows can only define real
// constants.
struct BuiltinConstant {
    const char* name;
    double value;
};

// The single-precision pi widened, as every angle conversion of the engine uses it.
constexpr double PiSingle = static_cast<double>(3.14159265358979323846f);

// Registered before the calling conventions of external functions.
const BuiltinConstant EngineConstants[] = {
    // Targets and logic
    {"self", -1}, {"other", -2}, {"all", -3}, {"noone", -4}, {"global", -5}, {"local", -7}, {"true", 1}, {"false", 0},
    {"pi", PiSingle},
    // Primitive kinds
    {"pr_pointlist", 1}, {"pr_linelist", 2}, {"pr_linestrip", 3}, {"pr_trianglelist", 4}, {"pr_trianglestrip", 5},
    {"pr_trianglefan", 6},
    // Colours
    {"c_aqua", 16776960}, {"c_black", 0}, {"c_blue", 16711680}, {"c_dkgray", 4210752}, {"c_fuchsia", 16711935},
    {"c_gray", 8421504}, {"c_green", 32768}, {"c_lime", 65280}, {"c_ltgray", 12632256}, {"c_maroon", 128},
    {"c_navy", 8388608}, {"c_olive", 32896}, {"c_purple", 8388736}, {"c_red", 255}, {"c_silver", 12632256},
    {"c_teal", 8421376}, {"c_white", 16777215}, {"c_yellow", 65535}, {"c_orange", 4235519},
    // Blend modes and factors
    {"bm_normal", 0}, {"bm_add", 1}, {"bm_max", 2}, {"bm_subtract", 3}, {"bm_zero", 1}, {"bm_one", 2},
    {"bm_src_color", 3}, {"bm_src_colour", 3}, {"bm_inv_src_color", 4}, {"bm_inv_src_colour", 4}, {"bm_src_alpha", 5},
    {"bm_inv_src_alpha", 6}, {"bm_dest_alpha", 7}, {"bm_inv_dest_alpha", 8}, {"bm_dest_color", 9},
    {"bm_dest_colour", 9}, {"bm_inv_dest_colour", 10}, {"bm_src_alpha_sat", 11},
    // Sound effects
    {"se_none", 0}, {"se_chorus", 1}, {"se_echo", 2}, {"se_flanger", 4}, {"se_gargle", 8}, {"se_reverb", 16},
    {"se_compressor", 32}, {"se_equalizer", 64},
    // Text alignment
    {"fa_left", 0}, {"fa_center", 1}, {"fa_right", 2}, {"fa_top", 0}, {"fa_middle", 1}, {"fa_bottom", 2},
    // Mouse buttons
    {"mb_any", -1}, {"mb_none", 0}, {"mb_left", 1}, {"mb_right", 2}, {"mb_middle", 3},
    // Keys
    {"vk_nokey", 0}, {"vk_anykey", 1}, {"vk_enter", 13}, {"vk_return", 13}, {"vk_shift", 16}, {"vk_control", 17},
    {"vk_alt", 18}, {"vk_escape", 27}, {"vk_space", 32}, {"vk_backspace", 8}, {"vk_tab", 9}, {"vk_pause", 19},
    {"vk_printscreen", 44}, {"vk_left", 37}, {"vk_right", 39}, {"vk_up", 38}, {"vk_down", 40}, {"vk_home", 36},
    {"vk_end", 35}, {"vk_delete", 46}, {"vk_insert", 45}, {"vk_pageup", 33}, {"vk_pagedown", 34}, {"vk_f1", 112},
    {"vk_f2", 113}, {"vk_f3", 114}, {"vk_f4", 115}, {"vk_f5", 116}, {"vk_f6", 117}, {"vk_f7", 118}, {"vk_f8", 119},
    {"vk_f9", 120}, {"vk_f10", 121}, {"vk_f11", 122}, {"vk_f12", 123}, {"vk_numpad0", 96}, {"vk_numpad1", 97},
    {"vk_numpad2", 98}, {"vk_numpad3", 99}, {"vk_numpad4", 100}, {"vk_numpad5", 101}, {"vk_numpad6", 102},
    {"vk_numpad7", 103}, {"vk_numpad8", 104}, {"vk_numpad9", 105}, {"vk_divide", 111}, {"vk_multiply", 106},
    {"vk_subtract", 109}, {"vk_add", 107}, {"vk_decimal", 110}, {"vk_lshift", 160}, {"vk_lcontrol", 162},
    {"vk_lalt", 164}, {"vk_rshift", 161}, {"vk_rcontrol", 163}, {"vk_ralt", 165},
    // Gamepad controls
    {"gp_face1", 32769}, {"gp_face2", 32770}, {"gp_face3", 32771}, {"gp_face4", 32772}, {"gp_shoulderl", 32773},
    {"gp_shoulderr", 32774}, {"gp_shoulderlb", 32775}, {"gp_shoulderrb", 32776}, {"gp_select", 32777},
    {"gp_start", 32778}, {"gp_stickl", 32779}, {"gp_stickr", 32780}, {"gp_padu", 32781}, {"gp_padd", 32782},
    {"gp_padl", 32783}, {"gp_padr", 32784}, {"gp_axislh", 32785}, {"gp_axislv", 32786}, {"gp_axisrh", 32787},
    {"gp_axisrv", 32788},
    // Event types
    {"ev_create", 0}, {"ev_destroy", 1}, {"ev_step", 3}, {"ev_alarm", 2}, {"ev_keyboard", 5}, {"ev_mouse", 6},
    {"ev_collision", 4}, {"ev_other", 7}, {"ev_draw", 8}, {"ev_keypress", 9}, {"ev_keyrelease", 10},
    // Mouse event numbers
    {"ev_left_button", 0}, {"ev_right_button", 1}, {"ev_middle_button", 2}, {"ev_no_button", 3}, {"ev_left_press", 4},
    {"ev_right_press", 5}, {"ev_middle_press", 6}, {"ev_left_release", 7}, {"ev_right_release", 8},
    {"ev_middle_release", 9}, {"ev_mouse_enter", 10}, {"ev_mouse_leave", 11}, {"ev_global_press", 12},
    {"ev_global_release", 13}, {"ev_joystick1_left", 16}, {"ev_joystick1_right", 17}, {"ev_joystick1_up", 18},
    {"ev_joystick1_down", 19}, {"ev_joystick1_button1", 21}, {"ev_joystick1_button2", 22},
    {"ev_joystick1_button3", 23}, {"ev_joystick1_button4", 24}, {"ev_joystick1_button5", 25},
    {"ev_joystick1_button6", 26}, {"ev_joystick1_button7", 27}, {"ev_joystick1_button8", 28},
    {"ev_joystick2_left", 31}, {"ev_joystick2_right", 32}, {"ev_joystick2_up", 33}, {"ev_joystick2_down", 34},
    {"ev_joystick2_button1", 36}, {"ev_joystick2_button2", 37}, {"ev_joystick2_button3", 38},
    {"ev_joystick2_button4", 39}, {"ev_joystick2_button5", 40}, {"ev_joystick2_button6", 41},
    {"ev_joystick2_button7", 42}, {"ev_joystick2_button8", 43}, {"ev_global_left_button", 50},
    {"ev_global_right_button", 51}, {"ev_global_middle_button", 52}, {"ev_global_left_press", 53},
    {"ev_global_right_press", 54}, {"ev_global_middle_press", 55}, {"ev_global_left_release", 56},
    {"ev_global_right_release", 57}, {"ev_global_middle_release", 58}, {"ev_mouse_wheel_up", 60},
    {"ev_mouse_wheel_down", 61},
    // Other, step and draw event numbers
    {"ev_outside", 0}, {"ev_boundary", 1}, {"ev_game_start", 2}, {"ev_game_end", 3}, {"ev_room_start", 4},
    {"ev_room_end", 5}, {"ev_no_more_lives", 6}, {"ev_animation_end", 7}, {"ev_end_of_path", 8},
    {"ev_no_more_health", 9}, {"ev_user0", 10}, {"ev_user1", 11}, {"ev_user2", 12}, {"ev_user3", 13},
    {"ev_user4", 14}, {"ev_user5", 15}, {"ev_user6", 16}, {"ev_user7", 17}, {"ev_user8", 18}, {"ev_user9", 19},
    {"ev_user10", 20}, {"ev_user11", 21}, {"ev_user12", 22}, {"ev_user13", 23}, {"ev_user14", 24}, {"ev_user15", 25},
    {"ev_close_button", 30}, {"ev_step_normal", 0}, {"ev_step_begin", 1}, {"ev_step_end", 2}, {"ev_gui", 64},
    // Argument types of external functions
    {"ty_real", 0}, {"ty_string", 1},
};

// Registered only outside Steam mode.
const BuiltinConstant CallingConventions[] = {{"dll_cdecl", 0}, {"dll_stdcall", 1}};

// Registered after the calling conventions.
const BuiltinConstant LaterEngineConstants[] = {
    // File attributes
    {"fa_readonly", 1}, {"fa_hidden", 2}, {"fa_sysfile", 4}, {"fa_volumeid", 8}, {"fa_directory", 16},
    {"fa_archive", 32},
    // Cursors
    {"cr_default", 0}, {"cr_none", -1}, {"cr_arrow", -2}, {"cr_cross", -3}, {"cr_beam", -4}, {"cr_size_nesw", -6},
    {"cr_size_ns", -7}, {"cr_size_nwse", -8}, {"cr_size_we", -9}, {"cr_uparrow", -10}, {"cr_hourglass", -11},
    {"cr_drag", -12}, {"cr_nodrop", -13}, {"cr_hsplit", -14}, {"cr_vsplit", -15}, {"cr_multidrag", -16},
    {"cr_sqlwait", -17}, {"cr_no", -18}, {"cr_appstart", -19}, {"cr_help", -20}, {"cr_handpoint", -21},
    {"cr_size_all", -22},
    // Particle shapes, particle systems and effects
    {"pt_shape_pixel", 0}, {"pt_shape_disk", 1}, {"pt_shape_square", 2}, {"pt_shape_line", 3}, {"pt_shape_star", 4},
    {"pt_shape_circle", 5}, {"pt_shape_ring", 6}, {"pt_shape_sphere", 7}, {"pt_shape_flare", 8},
    {"pt_shape_spark", 9}, {"pt_shape_explosion", 10}, {"pt_shape_cloud", 11}, {"pt_shape_smoke", 12},
    {"pt_shape_snow", 13}, {"ps_distr_linear", 0}, {"ps_distr_gaussian", 1}, {"ps_distr_invgaussian", 2},
    {"ps_shape_rectangle", 0}, {"ps_shape_ellipse", 1}, {"ps_shape_diamond", 2}, {"ps_shape_line", 3},
    {"ps_force_constant", 0}, {"ps_force_linear", 1}, {"ps_force_quadratic", 2}, {"ps_deflect_vertical", 0},
    {"ps_deflect_horizontal", 1}, {"ps_change_all", 0}, {"ps_change_shape", 1}, {"ps_change_motion", 2},
    {"ef_explosion", 0}, {"ef_ring", 1}, {"ef_ellipse", 2}, {"ef_firework", 3}, {"ef_smoke", 4}, {"ef_smokeup", 5},
    {"ef_star", 6}, {"ef_spark", 7}, {"ef_flare", 8}, {"ef_cloud", 9}, {"ef_rain", 10}, {"ef_snow", 11},
    // Display orientation
    {"display_landscape", 0}, {"display_portrait", 1}, {"display_landscape_flipped", 2},
    {"display_portrait_flipped", 3},
    // Physics joints and debug drawing
    {"phy_joint_anchor_1_x", 0}, {"phy_joint_anchor_1_y", 1}, {"phy_joint_anchor_2_x", 2},
    {"phy_joint_anchor_2_y", 3}, {"phy_joint_reaction_force_x", 4}, {"phy_joint_reaction_force_y", 5},
    {"phy_joint_reaction_torque", 6}, {"phy_joint_angle", 8}, {"phy_joint_motor_speed", 7},
    {"phy_joint_motor_torque", 9}, {"phy_joint_max_motor_torque", 10}, {"phy_joint_translation", 11},
    {"phy_joint_speed", 12}, {"phy_joint_motor_force", 13}, {"phy_joint_max_motor_force", 14},
    {"phy_joint_length_1", 15}, {"phy_joint_length_2", 16}, {"phy_joint_damping_ratio", 17},
    {"phy_joint_frequency", 18}, {"phy_debug_render_shapes", 1}, {"phy_debug_render_joints", 2},
    {"phy_debug_render_coms", 4}, {"phy_debug_render_aabb", 8}, {"phy_debug_render_obb", 16},
    {"phy_debug_render_core_shapes", 32}, {"phy_debug_render_collision_pairs", 64},
    // Audio
    {"audio_falloff_none", 0}, {"audio_falloff_inverse_distance", 1}, {"audio_falloff_inverse_distance_clamped", 2},
    {"audio_falloff_linear_distance", 3}, {"audio_falloff_linear_distance_clamped", 4},
    {"audio_falloff_exponent_distance", 5}, {"audio_falloff_exponent_distance_clamped", 6}, {"audio_old_system", 0},
    {"audio_new_system", 1},
    // Store overlay and leaderboards
    {"ov_friends", 0}, {"ov_community", 1}, {"ov_players", 2}, {"ov_settings", 3}, {"ov_gamegroup", 4},
    {"ov_achievements", 5}, {"lb_sort_none", 0}, {"lb_sort_ascending", 1}, {"lb_sort_descending", 2},
    {"lb_disp_none", 0}, {"lb_disp_numeric", 1}, {"lb_disp_time_sec", 2}, {"lb_disp_time_ms", 3},
    // Time zones
    {"timezone_local", 0}, {"timezone_utc", 1},
};

// Compares plain ASCII ranges, so the result does not depend on the locale and accented letters
// are refused.
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// Digits are allowed only here, after the first character, which keeps a name from starting like a
// number.
bool IsNamePart(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// A game constant's value from its trimmed text.
void ParseValueText(const char* text, ScriptValue* value) {
    size_t length = std::strlen(text);
    // An empty text has to skip the number test: strtod would stop at text + 0, which equals the
    // end, and the constant would become 0. It falls through to the last line and becomes an empty
    // string.
    if (length > 0) {
        char* end = nullptr;
        double number = std::strtod(text, &end);
        // Only a text that strtod uses up completely is a number. "12" stops at offset 2 of 2 and
        // gives the real 12, and "1e3" gives 1000, but "12px" stops at 2 of 4 and goes on as text.
        if (end == text + length) {
            ScriptValue_InitReal(value, number);
            return;
        }
        // Both ends must carry the same quote mark. The length test comes first because a lone
        // quote would match itself as both ends, and length - 2 would then wrap round to a huge
        // size.
        if (length >= 2 && (text[0] == '"' || text[0] == '\'') && text[length - 1] == text[0]) {
            // Takes the characters between the quotes: for "ab" with its quotes the length is 4,
            // so 2 characters are copied from offset 1. Backslashes inside are kept as they are.
            std::string inner(text + 1, length - 2);
            ScriptValue_InitString(value, inner.c_str());
            return;
        }
    }
    // Whatever is neither a number nor quoted is kept literally, so an expression such as 1+2
    // becomes the string 1+2 and is not calculated.
    ScriptValue_InitString(value, text);
}

// Keeps the order of the rows, which matters because the searches prefer the entry added last.
void AddAll(const BuiltinConstant* table, size_t count) {
    for (size_t i = 0; i < count; ++i) Code_Constant_AddReal(table[i].name, table[i].value);
}

// The first resource named exactly name, in the compiler's order; -1 when none.
int FindResource(const char* name) {
    // The order of the searches decides which resource wins when two kinds share a name: an object
    // hides a sprite, and a sprite hides a sound. Index 0 is a valid resource, hence the tests for
    // >= 0.
    int index;
    if ((index = Object_Find(name)) >= 0) return index;
    if ((index = Sprite_Find(name)) >= 0) return index;
    if ((index = Sound_Find(name)) >= 0) return index;
    if ((index = Audio_FindByName(name)) >= 0) return index;
    if ((index = Background_Find(name)) >= 0) return index;
    if ((index = Path_Find(name)) >= 0) return index;
    if ((index = Font_Find(name)) >= 0) return index;
    if ((index = TimeLine_Find(name)) >= 0) return index;
    if ((index = Script_Find(name)) >= 0) return index;
    return Room_Find(name);
}

}  // namespace

// Appends one entry, growing both arrays by exactly one. Growth may move the arrays, so a pointer
// into the values obtained earlier must not be used after this call. The caller keeps ownership of
// name and value.
void Code_Constant_Add(const char* name, const ScriptValue* value) {
    ConstantTable& table = Code_Constants;
    const int32_t n = table.count;
    // Growth zero-fills the new entry, which leaves a real 0 to assign onto.
    MemoryManager::ResizeStored(&table.names, (static_cast<size_t>(n) + 1) * sizeof(char*), __FILE__, __LINE__);
    MemoryManager::ResizeStored(&table.values, (static_cast<size_t>(n) + 1) * sizeof(ScriptValue), __FILE__,
                                __LINE__);
    // The table needs its own copy because callers such as Code_Constant_Define free their name
    // straight afterwards. A null name is stored as the empty text, so the searches can compare
    // every entry without a null test.
    table.names[n] = VM_DuplicateString(name ? name : "");
    ScriptValue_Assign(&table.values[n], value);
    // Raised last, once the name and the value of the new entry are both in place.
    table.count = n + 1;
}

// Wraps the number in a temporary value. A real holds nothing that needs releasing, so v is simply
// dropped.
void Code_Constant_AddReal(const char* name, double value) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, value);
    Code_Constant_Add(name, &v);
}

// Accepts a letter or underscore followed by letters, digits and underscores: "_a1" passes, "1a"
// and "a-b" fail. An empty text fails on its zero byte. Only the form is tested, not whether the
// name is already taken.
bool Code_Constant_IsValidName(const char* text) {
    if (!text || !IsNameStart(text[0])) return false;
    for (const char* p = text + 1; *p; ++p)
        if (!IsNamePart(*p)) return false;
    return true;
}

// Trims and checks the name, turns the value text into a real or a string, and appends the pair.
// The name is checked before the value is looked at, so a refused constant leaves the table as it
// was and only shows the message box.
bool Code_Constant_Define(const char* nameText, const char* valueText) {
    char* name = nullptr;
    VCL_Trim(&name, nameText);
    if (!Code_Constant_IsValidName(name)) {
        std::string message = "Constant name ";
        message += name ? name : "";
        message += "  is not valid.";
        Platform_MessageBox(message.c_str());
        // The trimmed name belongs to this function and must be freed on this early way out as
        // well as at the end.
        MemMgr_Free(name);
        return false;
    }

    ScriptValue value;
    value.reserved = 0;
    if (valueText) {
        char* text = nullptr;
        VCL_Trim(&text, valueText);
        ParseValueText(text, &value);
        MemMgr_Free(text);
    } else {
        // With no value text at all the constant is the real 0.
        ScriptValue_InitReal(&value, 0.0);
    }
    Code_Constant_Add(name, &value);
    // The table has taken its own value through ScriptValue_Assign, so the local one, which may
    // hold a string, is released here.
    ScriptValue_Free(&value);
    MemMgr_Free(name);
    return true;
}

// Stops at the first constant that is refused; those defined before it stay in the table. A null
// values array gives each constant the real 0, and a count of 0 or less succeeds without adding
// anything.
bool Code_Constant_Prepare(int count, const char* const* names, const char* const* values) {
    for (int i = 0; i < count; ++i)
        if (!Code_Constant_Define(names ? names[i] : nullptr, values ? values[i] : nullptr)) return false;
    return true;
}

// Reads the game's constants from the option globals, so those must be filled before this is
// called.
bool Code_Constant_Prepare() {
    return Code_Constant_Prepare(Option_ConstantCount, Option_ConstantNames, Option_ConstantValues);
}

// Case matters here. The old contents of out are released before the result is stored, so out must
// hold a valid value on entry; when nothing is found it is left untouched.
bool Code_Constant_Lookup(const char* name, ScriptValue* out) {
    if (!name) return false;
    // Resources come first, so a constant with the same name as a resource cannot be reached
    // through this function. The result is then the resource's index as a real.
    int index = FindResource(name);
    if (index >= 0) {
        ScriptValue_Free(out);
        ScriptValue_InitReal(out, static_cast<double>(index));
        return true;
    }
    const ConstantTable& table = Code_Constants;
    // Runs from the newest entry down. If a game defines its own pi after the built-ins were
    // added, that value is found first and the built-in one is never reached.
    for (int32_t i = table.count - 1; i >= 0; --i) {
        if (std::strcmp(table.names[i], name) == 0) {
            ScriptValue_Free(out);
            // Gives the caller a value of its own to release, unlike Code_Constant_FindNoCase,
            // which points into the table.
            ScriptValue_Assign(out, &table.values[i]);
            return true;
        }
    }
    return false;
}

// Searches newest first like Code_Constant_Lookup, but ignores case and leaves resources out. The
// result is borrowed from the table: it must not be released, and it is good only until the next
// Code_Constant_Add or Code_Constant_Free.
const ScriptValue* Code_Constant_FindNoCase(const char* name) {
    if (!name) return nullptr;
    const ConstantTable& table = Code_Constants;
    for (int32_t i = table.count - 1; i >= 0; --i)
        if (strcasecmp(table.names[i], name) == 0) return &table.values[i];
    return nullptr;
}

// Appends the built-in tables in a fixed order. Nothing tests whether they are already there, so a
// second call without Code_Constant_Free in between would add them all again.
void Code_Constant_AddBuiltins() {
    AddAll(EngineConstants, sizeof(EngineConstants) / sizeof(EngineConstants[0]));
    // The mode is read at this moment, so it must be settled before the call. In Steam mode
    // dll_cdecl and dll_stdcall get no entry here.
    if (!Option_SteamMode) AddAll(CallingConventions, sizeof(CallingConventions) / sizeof(CallingConventions[0]));
    AddAll(LaterEngineConstants, sizeof(LaterEngineConstants) / sizeof(LaterEngineConstants[0]));
    InitZarnConstants();
}

void Code_Constant_Free() {
    ConstantTable& table = Code_Constants;
    // The strings held by the entries have to go before the arrays that point to them.
    for (int32_t i = 0; i < table.count; ++i) {
        MemMgr_Free(table.names[i]);
        ScriptValue_Free(&table.values[i]);
    }
    MemMgr_Free(table.names);
    MemMgr_Free(table.values);
    // Back to the starting state: searches find nothing, and the next Code_Constant_Add grows from
    // null arrays as it did the first time.
    table.names = nullptr;
    table.values = nullptr;
    table.count = 0;
}
