// The constant table: built-in values, game constants, name lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Font/Font_Main.h"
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
#include "System/Dialog/Dialog.h"

namespace {

// The three counts are tied: 365 is 363 plus dll_cdecl and dll_stdcall, and the platform's 75
// follow in the same table. The table therefore holds 440 entries normally and 438 in Steam mode.
// A constant added to or removed from either registration list has to be matched here, and an
// engine constant changes both engine counts.
constexpr int EngineCount = 365;       // with the two calling conventions
constexpr int SteamEngineCount = 363;  // without them
constexpr int PlatformCount = 75;      // InitZarnConstants

// Code_Constant_Lookup asks these ten name tables before the constant table, so a name left over
// from one test would hide a constant of the same name in the next one.
void ClearResources() {
    Object_ClearNames();
    Sprite_ClearNames();
    Sound_ClearNames();
    Audio_ClearNames();
    Background_ClearNames();
    Path_ClearNames();
    Font_ClearNames();
    TimeLine_ClearNames();
    Script_Clear();
    Room_ClearNames();
}

// The constant table, the resource names and the options are global to the process, so they are
// reset both before and after each test. That keeps the tests independent of the order they run in
// and leaves nothing behind for other suites.
class ConstantsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dialog_SetUnattended(true);
        Code_Constant_Free();
        ClearResources();
        Option_SteamMode = false;
        // Puts out into a state that can be released: RealOf and TearDown call ScriptValue_Free on
        // it even in a test that has looked nothing up yet.
        ScriptValue_InitUndefined(&out);
        out.reserved = 0;
    }
    void TearDown() override {
        ScriptValue_Free(&out);
        Code_Constant_Free();
        ClearResources();
        Option_SteamMode = false;
        // A test may point these at vectors on its own stack, as PrepareReadsTheOptionsList does.
        // Those are gone by the time TearDown runs, so the pointers must not stay.
        Option_ConstantCount = 0;
        Option_ConstantNames = nullptr;
        Option_ConstantValues = nullptr;
    }

    // The real value of a constant found by exact name; fails the test when absent or not real.
    double RealOf(const char* name) {
        // A failed lookup leaves its output as it was, so the previous result is released here and
        // does not depend on the lookup succeeding. The checks below are EXPECT and not ASSERT
        // because an ASSERT returns without a value, which a function returning double does not
        // allow.
        ScriptValue_Free(&out);
        EXPECT_TRUE(Code_Constant_Lookup(name, &out)) << name;
        EXPECT_EQ(ScriptValue_Kind(out), VALUE_REAL) << name;
        return out.real;
    }
    // Scans from the front and so finds the oldest entry of a name, while Code_Constant_Lookup
    // gives the newest. With c_red defined twice this returns the built-in entry holding 255.
    // Absent names give -1.
    int IndexOf(const char* name) const {
        for (int i = 0; i < Code_Constants.count; ++i)
            if (std::strcmp(Code_Constants.names[i], name) == 0) return i;
        return -1;
    }

    // Shared by RealOf and the tests' direct lookups. It may hold a reference to a constant's
    // string, so it has to be released before the constant table's sharing is checked.
    ScriptValue out;
};

struct NamedValue {
    const char* name;
    double value;
};

// A sample of every group, typed from the registration list, including the odd ones.
const NamedValue EngineSample[] = {
    {"self", -1}, {"other", -2}, {"all", -3}, {"noone", -4}, {"global", -5}, {"local", -7}, {"true", 1},
    {"false", 0},
    {"pr_pointlist", 1}, {"pr_trianglefan", 6},
    {"c_aqua", 16776960}, {"c_dkgray", 4210752}, {"c_green", 32768}, {"c_ltgray", 12632256}, {"c_silver", 12632256},
    {"c_navy", 8388608}, {"c_teal", 8421376}, {"c_white", 16777215}, {"c_orange", 4235519}, {"c_red", 255},
    {"bm_normal", 0}, {"bm_subtract", 3}, {"bm_zero", 1}, {"bm_one", 2}, {"bm_src_color", 3},
    {"bm_inv_src_colour", 4}, {"bm_dest_colour", 9}, {"bm_inv_dest_colour", 10}, {"bm_src_alpha_sat", 11},
    {"se_none", 0}, {"se_flanger", 4}, {"se_equalizer", 64},
    {"fa_left", 0}, {"fa_center", 1}, {"fa_bottom", 2},
    {"mb_any", -1}, {"mb_middle", 3},
    {"vk_nokey", 0}, {"vk_anykey", 1}, {"vk_enter", 13}, {"vk_return", 13}, {"vk_backspace", 8}, {"vk_tab", 9},
    {"vk_printscreen", 44}, {"vk_numpad0", 96}, {"vk_numpad9", 105}, {"vk_divide", 111}, {"vk_decimal", 110},
    {"vk_lshift", 160}, {"vk_rshift", 161}, {"vk_lcontrol", 162}, {"vk_ralt", 165},
    {"ev_create", 0}, {"ev_alarm", 2}, {"ev_step", 3}, {"ev_collision", 4}, {"ev_keyrelease", 10},
    {"ev_no_button", 3}, {"ev_global_release", 13}, {"ev_joystick1_left", 16}, {"ev_joystick1_button1", 21},
    {"ev_joystick1_button8", 28}, {"ev_joystick2_down", 34}, {"ev_joystick2_button8", 43},
    {"ev_global_left_button", 50}, {"ev_global_middle_release", 58}, {"ev_mouse_wheel_down", 61},
    {"ev_outside", 0}, {"ev_no_more_health", 9}, {"ev_user0", 10}, {"ev_user15", 25}, {"ev_close_button", 30},
    {"ev_step_normal", 0}, {"ev_step_end", 2}, {"ev_gui", 64},
    {"ty_real", 0}, {"ty_string", 1},
    {"fa_readonly", 1}, {"fa_volumeid", 8}, {"fa_archive", 32},
    {"cr_default", 0}, {"cr_none", -1}, {"cr_beam", -4}, {"cr_size_nesw", -6}, {"cr_size_we", -9},
    {"cr_sqlwait", -17}, {"cr_size_all", -22},
    {"pt_shape_pixel", 0}, {"pt_shape_explosion", 10}, {"pt_shape_snow", 13}, {"ps_distr_invgaussian", 2},
    {"ps_shape_line", 3}, {"ps_force_quadratic", 2}, {"ps_deflect_horizontal", 1}, {"ps_change_motion", 2},
    {"ef_explosion", 0}, {"ef_smokeup", 5}, {"ef_snow", 11},
    {"display_landscape", 0}, {"display_portrait_flipped", 3},
    {"phy_joint_anchor_1_x", 0}, {"phy_joint_reaction_torque", 6}, {"phy_joint_angle", 8},
    {"phy_joint_motor_speed", 7}, {"phy_joint_motor_torque", 9}, {"phy_joint_frequency", 18},
    {"phy_debug_render_shapes", 1}, {"phy_debug_render_collision_pairs", 64},
    {"audio_falloff_none", 0}, {"audio_falloff_exponent_distance_clamped", 6}, {"audio_old_system", 0},
    {"audio_new_system", 1},
    {"ov_friends", 0}, {"ov_achievements", 5}, {"lb_sort_descending", 2}, {"lb_disp_time_ms", 3},
    {"timezone_local", 0}, {"timezone_utc", 1},
};

// Kept apart from EngineSample because these names are registered after the engine's. Several
// names may carry the same value, as os_win32 and os_windows both give 0, so a value does not
// identify a name.
const NamedValue PlatformSample[] = {
    {"os_unknown", -1}, {"os_win32", 0}, {"os_windows", 0}, {"os_macosx", 1}, {"os_linux", 6},
    {"os_win8native", 9}, {"os_llvm_win32", 65536}, {"os_llvm_winphone", 65543},
    {"device_ios_unknown", -1}, {"device_ios_iphone5", 4}, {"device_emulator", 256}, {"device_tablet", 2},
    {"browser_not_a_browser", -1}, {"browser_unknown", 0}, {"browser_safari_mobile", 5},
    {"browser_ie_mobile", 10},
    {"of_challenge_tie", 2}, {"leaderboard_type_time_mins_secs", 1},
    {"achievement_our_info", 1002}, {"achievement_challenge_launched", 1011},
    {"achievement_filter_friends_only", 1}, {"achievement_type_achievement_score", 1},
    {"asset_unknown", -1}, {"asset_object", 0}, {"asset_sound", 2}, {"asset_room", 3}, {"asset_script", 6},
    {"asset_timeline", 8},
    {"ds_type_map", 1}, {"ds_type_priority", 6},
};

// SetUp switches Steam mode off, so the two calling conventions are present and can be checked
// here as well.
TEST_F(ConstantsTest, BuiltinSampleHasExactValues) {
    Code_Constant_AddBuiltins();
    // Comparing doubles with EXPECT_EQ is sound here: the sample values are whole numbers that a
    // double holds exactly.
    for (const NamedValue& c : EngineSample) EXPECT_EQ(RealOf(c.name), c.value) << c.name;
    for (const NamedValue& c : PlatformSample) EXPECT_EQ(RealOf(c.name), c.value) << c.name;
    // Checked outside the sample because their presence depends on Option_SteamMode, unlike the
    // names listed there.
    EXPECT_EQ(RealOf("dll_cdecl"), 0);
    EXPECT_EQ(RealOf("dll_stdcall"), 1);
}

TEST_F(ConstantsTest, KeyAndGamepadRunsAreConsecutive) {
    Code_Constant_AddBuiltins();
    // The function keys start at 112: vk_f1 is 111 + 1 and vk_f12 is 111 + 12 = 123.
    for (int i = 1; i <= 12; ++i) {
        std::string name = "vk_f" + std::to_string(i);
        EXPECT_EQ(RealOf(name.c_str()), 111 + i) << name;
    }
    // The order of this list is the order of the values, since the position in it is added to the
    // first value. Moving a name here changes what is expected of it.
    const char* pads[] = {"gp_face1",     "gp_face2",      "gp_face3",   "gp_face4",  "gp_shoulderl",
                          "gp_shoulderr", "gp_shoulderlb", "gp_shoulderrb", "gp_select", "gp_start",
                          "gp_stickl",    "gp_stickr",     "gp_padu",    "gp_padd",   "gp_padl",
                          "gp_padr",      "gp_axislh",     "gp_axislv",  "gp_axisrh", "gp_axisrv"};
    // Twenty values in a row, from gp_face1 at 32769 to gp_axisrv at 32769 + 19 = 32788.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(RealOf(pads[i]), 32769 + i) << pads[i];
    // Sixteen names, both ends included: ev_user0 is 10 and ev_user15 is 25.
    for (int i = 0; i <= 15; ++i) {
        std::string name = "ev_user" + std::to_string(i);
        EXPECT_EQ(RealOf(name.c_str()), 10 + i) << name;
    }
}

TEST_F(ConstantsTest, OddGapsAndMissingSpellings) {
    Code_Constant_AddBuiltins();
    // The spelling bm_inv_dest_colour exists with value 10, but this one does not. Both ways of
    // searching are asked, so the name cannot slip in through either.
    EXPECT_FALSE(Code_Constant_Lookup("bm_inv_dest_color", &out));
    EXPECT_EQ(Code_Constant_FindNoCase("bm_inv_dest_color"), nullptr);
    // -6 belongs to a cursor only; no cursor has -5.
    std::vector<std::string> minusSix;
    // Walks the raw table and not the lookup, because the question is which names carry a value.
    // Reading real without asking for the kind relies on the built-ins being reals, which
    // RegistrationOrder checks.
    for (int i = 0; i < Code_Constants.count; ++i) {
        const char* name = Code_Constants.names[i];
        double v = Code_Constants.values[i].real;
        if (v == -6) minusSix.push_back(name);
        if (std::strncmp(name, "cr_", 3) == 0) {
            EXPECT_NE(v, -5) << name;
        }
    }
    // Comparing the whole list proves two things at once: cr_size_nesw has -6, and no other
    // constant shares it.
    EXPECT_EQ(minusSix, std::vector<std::string>{"cr_size_nesw"});
}

// A float has 24 significant bits, so after widening, the low 29 bits of the double are zero. The
// result is about 8.74e-8 above the double nearest to pi, and scripts that compare against it
// depend on that exact value.
TEST_F(ConstantsTest, PiIsSinglePrecisionWidened) {
    Code_Constant_AddBuiltins();
    double pi = RealOf("pi");
    uint64_t bits;
    // Copying the bytes gives the bit pattern without reading a double through an integer pointer,
    // which the language does not allow.
    std::memcpy(&bits, &pi, sizeof bits);
    EXPECT_EQ(bits, 0x400921FB60000000ull);
    EXPECT_NEAR(pi - 3.141592653589793, 8.742278e-8, 1e-13);
}

TEST_F(ConstantsTest, CountsWithAndWithoutSteamMode) {
    Code_Constant_AddBuiltins();
    // 365 + 75 = 440 entries. The block sizes below are checked against the same number, so growth
    // by doubling, which would leave room for 512, would fail.
    EXPECT_EQ(Code_Constants.count, EngineCount + PlatformCount);
    // The arrays grow by exactly one entry per definition.
    EXPECT_EQ(MemoryManager::BlockSize(Code_Constants.names), (EngineCount + PlatformCount) * sizeof(char*));
    EXPECT_EQ(MemoryManager::BlockSize(Code_Constants.values), (EngineCount + PlatformCount) * sizeof(ScriptValue));
    // The two conventions sit together between ty_string and fa_readonly, which pins down the
    // place where Steam mode leaves them out.
    int cdecl = IndexOf("dll_cdecl");
    EXPECT_EQ(cdecl, IndexOf("ty_string") + 1);
    EXPECT_EQ(IndexOf("dll_stdcall"), cdecl + 1);
    EXPECT_EQ(IndexOf("fa_readonly"), cdecl + 2);

    // AddBuiltins appends to whatever is there, so the table is emptied first. The option has to
    // be set before the call as well, since it decides what gets registered.
    Code_Constant_Free();
    Option_SteamMode = true;
    Code_Constant_AddBuiltins();
    EXPECT_EQ(Code_Constants.count, SteamEngineCount + PlatformCount);
    EXPECT_EQ(IndexOf("dll_cdecl"), -1);
    EXPECT_EQ(IndexOf("dll_stdcall"), -1);
    // With the pair gone the neighbours close up. If both names were missing, IndexOf would give
    // -1 twice and -1 is not -1 + 1, so the check would still fail.
    EXPECT_EQ(IndexOf("fa_readonly"), IndexOf("ty_string") + 1);
}

TEST_F(ConstantsTest, RegistrationOrder) {
    Code_Constant_AddBuiltins();
    // An ASSERT, because the fixed positions used below would read outside the arrays if the count
    // were smaller.
    ASSERT_EQ(Code_Constants.count, EngineCount + PlatformCount);
    EXPECT_STREQ(Code_Constants.names[0], "self");
    // Eight names come first, self to false, so pi stands at position 8.
    EXPECT_STREQ(Code_Constants.names[8], "pi");
    EXPECT_STREQ(Code_Constants.names[EngineCount - 1], "timezone_utc");
    EXPECT_STREQ(Code_Constants.names[EngineCount], "os_unknown");
    EXPECT_STREQ(Code_Constants.names[EngineCount + PlatformCount - 1], "ds_type_priority");
    // Order inside groups as listed, not sorted by value.
    EXPECT_LT(IndexOf("ev_step"), IndexOf("ev_alarm"));
    // Here the value 8 comes before the value 7, just as ev_step (3) precedes ev_alarm (2) and
    // vk_space (32) precedes vk_backspace (8). Sorting the list would break these checks.
    EXPECT_LT(IndexOf("phy_joint_angle"), IndexOf("phy_joint_motor_speed"));
    EXPECT_LT(IndexOf("vk_space"), IndexOf("vk_backspace"));
    for (int i = 0; i < Code_Constants.count; ++i)
        EXPECT_EQ(ScriptValue_Kind(Code_Constants.values[i]), VALUE_REAL) << Code_Constants.names[i];
}

// Defining a name again does not replace the old entry: another one is appended, and both searches
// return the last one. That is how a game's own constant overrides a built-in one.
TEST_F(ConstantsTest, NewestDefinitionHidesOlder) {
    Code_Constant_AddReal("twice", 1);
    Code_Constant_AddReal("twice", 2);
    EXPECT_EQ(Code_Constants.count, 2);
    EXPECT_EQ(RealOf("twice"), 2);
    ASSERT_NE(Code_Constant_FindNoCase("TWICE"), nullptr);
    EXPECT_EQ(Code_Constant_FindNoCase("TWICE")->real, 2);

    // Adds the built-ins behind the two entries already present, then defines c_red once more at
    // the very end.
    Code_Constant_AddBuiltins();
    ASSERT_TRUE(Code_Constant_Define("c_red", "7"));
    EXPECT_EQ(RealOf("c_red"), 7);
    EXPECT_EQ(Code_Constant_FindNoCase("C_RED")->real, 7);
    // The hidden entry is still there.
    EXPECT_EQ(Code_Constants.values[IndexOf("c_red")].real, 255);
}

TEST_F(ConstantsTest, FindNoCaseIgnoresCaseButLookupDoesNot) {
    Code_Constant_AddBuiltins();
    const ScriptValue* v = Code_Constant_FindNoCase("VK_SPACE");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->real, 32);
    // A marker value, to show that a failed lookup does not touch its output.
    ScriptValue_InitReal(&out, 99);
    EXPECT_FALSE(Code_Constant_Lookup("VK_SPACE", &out));
    EXPECT_EQ(out.real, 99);  // left as it was
    // One letter short and one character too long: the match must cover the full length of both
    // names, so neither a prefix nor an extension of vk_space is accepted.
    EXPECT_EQ(Code_Constant_FindNoCase("vk_spac"), nullptr);
    EXPECT_EQ(Code_Constant_FindNoCase("vk_space_"), nullptr);
    EXPECT_EQ(Code_Constant_FindNoCase(""), nullptr);
}

// A valid name starts with an ASCII letter or an underscore and goes on with letters, digits or
// underscores. Blanks are refused here, even at the ends, because trimming is the work of
// Code_Constant_Define. Bytes above 127, as in the UTF-8 case, are refused too.
TEST_F(ConstantsTest, ValidNames) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"_a1", true}, {"a", true}, {"_", true}, {"Z9_x", true}, {"snake_CASE_2", true},
        {"1a", false}, {"a-b", false}, {"", false}, {" a", false}, {"a b", false}, {"a.b", false},
        {"9", false}, {"\xC3\xA9t\xC3\xA9", false}, {"a$", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Code_Constant_IsValidName(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_FALSE(Code_Constant_IsValidName(nullptr));
}

TEST_F(ConstantsTest, DefineTrimsTheName) {
    ASSERT_TRUE(Code_Constant_Define(" \t my_const \r\n", "5"));
    // The name is stored trimmed, so scripts find it as my_const. Blanks, tabs and line ends are
    // removed on both sides before the name is judged.
    EXPECT_EQ(Code_Constants.count, 1);
    EXPECT_STREQ(Code_Constants.names[0], "my_const");
    EXPECT_EQ(RealOf("my_const"), 5);
}

TEST_F(ConstantsTest, InvalidNameShowsMessageAndAddsNothing) {
    struct Case {
        const char* name;
        const char* shown;
    };
    // The second column is the name as the message shows it, which is after trimming: the text
    // with only blanks is reported as an empty name.
    const Case cases[] = {
        {"1a", "1a"}, {"  a-b ", "a-b"}, {"", ""}, {"   ", ""}, {" bad name ", "bad name"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        // Nothing between starting and ending the capture may return early, because the test
        // framework permits one capture of stderr at a time. The result is therefore stored and
        // judged afterwards.
        bool ok = Code_Constant_Define(c.name, "1");
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.name;
        // Two blanks follow the name, so the first case reads "Constant name 1a  is not valid."
        // The exact text is part of the check.
        std::string expected = std::string("Constant name ") + c.shown + "  is not valid.\n";
        // Guards the subtraction below: a shorter text would wrap the unsigned difference to a
        // huge start position. Only the end of the output is compared, so other lines may come
        // before the message.
        ASSERT_GE(err.size(), expected.size()) << err;
        EXPECT_EQ(err.substr(err.size() - expected.size()), expected);
    }
    EXPECT_EQ(Code_Constants.count, 0);
}

TEST_F(ConstantsTest, ValueTexts) {
    struct Case {
        const char* text;
        bool isReal;
        double real;
        const char* str;
    };
    // The rules shown here: a text that is a number as a whole, apart from blanks around it,
    // becomes a real; a text within a matching pair of quotes loses them and becomes a string;
    // anything else is kept as a string. So 12abc is not cut to 12, c_red is not replaced by its
    // value, and a lone quote or a mixed pair stays in the text.
    const Case cases[] = {
        {"0.75", true, 0.75, nullptr},
        {"  12 ", true, 12, nullptr},
        {"-3", true, -3, nullptr},
        {"1e3", true, 1000, nullptr},
        {"\"hello world\"", false, 0, "hello world"},
        {"'single'", false, 0, "single"},
        {"\"\"", false, 0, ""},
        {"  \"padded\"\t", false, 0, "padded"},
        {"12abc", false, 0, "12abc"},
        {"c_red", false, 0, "c_red"},
        {"\"", false, 0, "\""},
        {"'mixed\"", false, 0, "'mixed\""},
        {"", false, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own for each case, v0, v1 and so on, so no lookup can meet the entry of an
        // earlier case.
        std::string name = "v" + std::to_string(n++);
        ASSERT_TRUE(Code_Constant_Define(name.c_str(), c.text)) << c.text;
        ScriptValue_Free(&out);
        ASSERT_TRUE(Code_Constant_Lookup(name.c_str(), &out));
        if (c.isReal) {
            ASSERT_EQ(ScriptValue_Kind(out), VALUE_REAL) << c.text;
            EXPECT_EQ(out.real, c.real) << c.text;
        } else {
            ASSERT_EQ(ScriptValue_Kind(out), VALUE_STRING) << c.text;
            EXPECT_STREQ(out.str, c.str) << c.text;
        }
    }
    // A name alone (an extension's constant) is real 0.
    ASSERT_TRUE(Code_Constant_Define("name_only"));
    // Leaving the value out differs from passing an empty text, which became an empty string in
    // the last case above.
    EXPECT_EQ(RealOf("name_only"), 0);
}

TEST_F(ConstantsTest, LookupSharesStringsAndTheConstantOutlivesTheCopy) {
    ASSERT_TRUE(Code_Constant_Define("greeting", "\"hi\""));
    ScriptValue_InitString(&out, "old text");  // released by the lookup
    ASSERT_TRUE(Code_Constant_Lookup("greeting", &out));
    ASSERT_EQ(ScriptValue_Kind(out), VALUE_STRING);
    // Compares the addresses and not the letters: the lookup hands out the same block and adds a
    // holder to it.
    EXPECT_EQ(out.str, Code_Constants.values[0].str);  // the constant's text shared
    EXPECT_TRUE(MemoryManager::IsShared(out.str));
    // Releasing the copy takes away one holder. The constant keeps its text and is the sole holder
    // again, which the last check confirms.
    ScriptValue_Free(&out);
    EXPECT_STREQ(Code_Constants.values[0].str, "hi");
    EXPECT_FALSE(MemoryManager::IsShared(Code_Constants.values[0].str));
}

TEST_F(ConstantsTest, AddCopiesName) {
    char name[] = "copied";
    Code_Constant_AddReal(name, 4);
    // Changes the caller's buffer after the call. Had the table kept the pointer, the entry would
    // now be called Xopied.
    name[0] = 'X';
    EXPECT_EQ(RealOf("copied"), 4);
    EXPECT_FALSE(Code_Constant_Lookup("Xopied", &out));
}

TEST_F(ConstantsTest, PrepareStopsAtFirstInvalidName) {
    const char* names[] = {"first", "second", "9bad", "fourth"};
    const char* values[] = {"1", "2", "3", "4"};
    ::testing::internal::CaptureStderr();
    bool ok = Code_Constant_Prepare(4, names, values);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("Constant name 9bad  is not valid."), std::string::npos) << err;
    // The entries before the bad name stay defined, and nothing after it is read. A false result
    // therefore leaves the table partly filled.
    EXPECT_EQ(Code_Constants.count, 2);
    EXPECT_EQ(RealOf("second"), 2);
    EXPECT_FALSE(Code_Constant_Lookup("fourth", &out));
}

TEST_F(ConstantsTest, PrepareReadsTheOptionsList) {
    // Duplicated through the memory manager, and so released with MemMgr_Free below. The second
    // and third names become equal once trimmed, so both entries are stored and the later one,
    // 'fast', is what a lookup finds.
    std::vector<char*> names = {VM_DuplicateString("VersionMajor"), VM_DuplicateString(" speed "),
                                VM_DuplicateString("speed")};
    std::vector<char*> values = {VM_DuplicateString("3"), VM_DuplicateString("1.5"),
                                 VM_DuplicateString("'fast'")};
    Option_ConstantCount = 3;
    Option_ConstantNames = names.data();
    Option_ConstantValues = values.data();
    EXPECT_TRUE(Code_Constant_Prepare());
    EXPECT_EQ(Code_Constants.count, 3);
    EXPECT_EQ(RealOf("VersionMajor"), 3);
    ScriptValue_Free(&out);
    ASSERT_TRUE(Code_Constant_Lookup("speed", &out));
    ASSERT_EQ(ScriptValue_Kind(out), VALUE_STRING);
    EXPECT_STREQ(out.str, "fast");
    for (char* p : names) MemMgr_Free(p);
    for (char* p : values) MemMgr_Free(p);

    // The strings behind the option lists have been freed by now, so the count must be 0 before
    // Prepare runs again. An empty list counts as success and adds nothing.
    Option_ConstantCount = 0;
    EXPECT_TRUE(Code_Constant_Prepare());
    EXPECT_EQ(Code_Constants.count, 3);
}

TEST_F(ConstantsTest, ResourceNameBeatsConstant) {
    Code_Constant_AddBuiltins();
    ASSERT_TRUE(Code_Constant_Define("spr_hero", "77"));
    // Slot 0 carries another name, so the expected 3 is clearly the sprite's index and not a count
    // or a default.
    Sprite_SetName(0, "spr_other");
    Sprite_SetName(3, "spr_hero");
    EXPECT_EQ(RealOf("spr_hero"), 3);
    // A resource may even shadow a built-in constant.
    Sprite_SetName(5, "c_red");
    EXPECT_EQ(RealOf("c_red"), 5);
    // FindNoCase reads constants only.
    EXPECT_EQ(Code_Constant_FindNoCase("spr_hero")->real, 77);
}

TEST_F(ConstantsTest, LookupOrderOfResourceKinds) {
    // One name in every table, each at its own index; removing the winner hands
    // the name to the next kind in order.
    const char* name = "thing";
    Object_SetName(1, name);
    Sprite_SetName(2, name);
    Sound_SetName(3, name);
    Audio_SetFileName(4, "thing.ogg");
    Background_SetName(5, name);
    Path_SetName(6, name);
    Font_SetName(7, name);
    TimeLine_SetName(8, name);
    // Script_Add appends and cannot be given an index, so nine nameless scripts fill 0 to 8 and
    // the named one lands at 9.
    for (int i = 0; i < 9; ++i) Script_Add(nullptr);
    ASSERT_EQ(Script_Add(name), 9);
    Room_SetName(10, name);
    Code_Constant_AddReal(name, 11);

    // The order of this array is the order in which the lookup asks the tables, and it must match
    // the indices 1 to 10 given above.
    void (*clear[])() = {Object_ClearNames, Sprite_ClearNames,   Sound_ClearNames, Audio_ClearNames,
                         Background_ClearNames, Path_ClearNames, Font_ClearNames,  TimeLine_ClearNames,
                         Script_Clear, Room_ClearNames};
    for (int i = 0; i < 10; ++i) {
        // At step 0 the object wins with 1. Clearing the objects lets the sprite win with 2, and
        // so on to the room with 10.
        EXPECT_EQ(RealOf(name), i + 1) << "step " << i;
        clear[i]();
    }
    // With the ten resource tables empty, the constant itself is finally reached.
    EXPECT_EQ(RealOf(name), 11);
}

TEST_F(ConstantsTest, AudioAssetsAreFoundByFileNameStem) {
    // The longer name is placed at the lower index on purpose: comparing just the first letters of
    // snd_quack would stop here and give 0.
    Audio_SetFileName(0, "snd_quacks.wav");
    Audio_SetFileName(2, "snd_quack.wav");
    EXPECT_EQ(Audio_FindByName("snd_quack"), 2);
    EXPECT_EQ(RealOf("snd_quack"), 2);
    EXPECT_EQ(Audio_FindByName("snd_qua"), -1);
    EXPECT_EQ(Audio_FindByName("snd_quack.wav"), -1);
    EXPECT_FALSE(Code_Constant_Lookup("snd_quacks.wav", &out));
}

TEST_F(ConstantsTest, ResourceFindIsExactAndLowestIndex) {
    // The higher slot is named first, so the result 2 shows that the index decides and not the
    // order of naming. Slot 3 between them has no name and reads as "<undefined>".
    Room_SetName(4, "rm_a");
    Room_SetName(2, "rm_a");
    EXPECT_EQ(Room_Find("rm_a"), 2);
    EXPECT_EQ(Room_Find("RM_A"), -1);
    EXPECT_EQ(Room_Find("rm_"), -1);
    EXPECT_STREQ(Room_Name(3), "<undefined>");
    EXPECT_STREQ(Room_Name(4), "rm_a");
    EXPECT_FALSE(Code_Constant_Lookup("RM_A", &out));
}

TEST_F(ConstantsTest, FreeThenAddBuiltinsRebuilds) {
    Code_Constant_AddBuiltins();
    // A string constant among the reals, so that Free also meets an entry that owns text.
    ASSERT_TRUE(Code_Constant_Define("game_macro", "\"text\""));
    Code_Constant_Free();
    EXPECT_EQ(Code_Constants.count, 0);
    EXPECT_EQ(Code_Constants.names, nullptr);
    EXPECT_EQ(Code_Constants.values, nullptr);
    EXPECT_FALSE(Code_Constant_Lookup("c_red", &out));
    EXPECT_EQ(Code_Constant_FindNoCase("c_red"), nullptr);

    Code_Constant_AddBuiltins();
    // Again 440 and not 880: after Free the built-ins start from an empty table, and the game's
    // own constant does not come back.
    EXPECT_EQ(Code_Constants.count, EngineCount + PlatformCount);
    EXPECT_EQ(RealOf("c_red"), 255);
    EXPECT_EQ(RealOf("ds_type_grid"), 5);
    EXPECT_FALSE(Code_Constant_Lookup("game_macro", &out));
}

}  // namespace
