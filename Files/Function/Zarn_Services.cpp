// Built-ins of services this platform does not have: achievements and
// leaderboards, cloud saves, advertising and overlays, social networks, online
// saves, analytics, phone and tablet tiles, haptics and push notifications.
// Code written for other platforms runs: arguments are checked as there, the
// platform's hooks do nothing, and each row gives its fixed result.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Linux/Zarn_FunctionsM.h"
#include "Files/Function/Zarn_AchievementQueue.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// The argument checkers return void, so a handler can report and leave in one statement, "return
// IllegalCount();". Most handlers do this before touching the result, which then keeps whatever
// the caller put there.
void IllegalCount() { Code_Error_Runtime("Illegal argument count", false); }
void IllegalType() { Code_Error_Runtime("Illegal argument type", false); }
// The kind must match exactly: a value of any other kind, even another numeric one, is not taken
// as a real here and no conversion is tried.
bool IsReal(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_REAL; }
bool IsText(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }

// The old content is released before the slot is initialised again. The order matters: freeing
// afterwards would act on the new value instead of the old one.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}
// Works like SetReal, so the text passed in must not belong to the result's own old value, which
// is already freed when the new one is set. The callers here pass literals.
void SetText(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}

// A fixed real; with Count of 0 or more another argument count is an error.
template <int Value, int Count = -1>
void F_Real(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // The default Count of -1 switches the check off, so F_Real<0> takes any number of arguments
    // while F_Real<0, 2> refuses all but two. On refusal the result is left untouched.
    if (Count >= 0 && argc != Count) return IllegalCount();
    SetReal(result, Value);
}
// An empty text, the same way.
template <int Count = -1>
void F_Empty(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // Unlike F_Real, the result is filled before the count is checked, so a call with the wrong
    // count still leaves a text in the result.
    SetText(result, "");
    if (Count >= 0 && argc != Count) return IllegalCount();
}

// --- Achievements, leaderboards and challenges --------------------------------------

void F_AchievementAvailable(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // The count is checked before the online flag is read; the flag itself is owned by the
    // achievement queue, and this handler only reports it as 1 or 0.
    if (argc != 0) return IllegalCount();
    SetReal(result, AchievementsOnline ? 1.0 : 0.0);
}

// (name, value): a text and a real; while online the service gets them.
enum class Post { Achievement, Increment, Score };
// One body serves three built-ins. Kind is fixed at compile time, so each instantiation keeps the
// plain built-in signature and picks its own request code: 1 for an achievement, 2 for an
// increment, 3 for a score.
template <Post Kind>
void F_AchievementPost(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 2) return IllegalCount();
    // Both kinds are tested before the value's members are read, because str and real are only
    // meaningful for a value of the matching kind.
    if (!IsText(args[0]) || !IsReal(args[1])) return IllegalType();
    // While offline a valid call posts nothing and still gives 0, so a script cannot tell from the
    // result whether the value was sent.
    if (AchievementsOnline) {
        // A text value may carry a null pointer; it is replaced so that the service call is handed
        // a real string.
        const char* name = args[0].str ? args[0].str : "";
        // A score loses its fraction before it is posted, so 12.9 goes out as 12, while the other
        // two kinds keep theirs. All of them pass through float, where whole numbers above
        // 16777216 are no longer all exact.
        if (Kind == Post::Score)
            Zarn_ServicePostValue(3, name, static_cast<float>(Convert_TruncToInt32(args[1].real)));
        else
            Zarn_ServicePostValue(Kind == Post::Achievement ? 1 : 2, name, static_cast<float>(args[1].real));
    }
    SetReal(result, 0.0);
}

// Arguments are neither counted nor looked at; the call leaves a line on the message console, not
// on the trace console used by the other handlers here.
void F_AchievementEvent(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    g_MessageConsole->Output("Calling F_Zarn_AchievementEvent\n");
    SetReal(result, 0.0);
}

void F_AchievementMapLeaderboard(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // The handler itself accepts two or three arguments, although both of its names are registered
    // with three.
    if (argc != 2 && argc != 3) return IllegalCount();
    SetReal(result, 0.0);
}

// --- Cloud saving ------------------------------------------------------------------
// The result is the request counter as it stands: no request is made here.

void F_CloudFileSave(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 2) return IllegalCount();
    // Only a call in which neither argument is a text stops here, so the first one may still be a
    // non-text; that is why the name is tested again below.
    if (!IsText(args[0]) && !IsText(args[1])) return IllegalType();
    // Set before the file is looked up, so a missing file gives the same number as a found one.
    // The counter is read and not advanced, so this call uses up no request number.
    SetReal(result, g_HttpId);
    // A name that is no text names no file.
    const char* name = IsText(args[0]) && args[0].str ? args[0].str : nullptr;
    // The null test comes first so that neither lookup receives a null name. A file counts as
    // found if it is in the save area or among the program's own files.
    if (!name || (!LoadSave_SaveFileExists(name) && !LoadSave_ProgramFileExists(name))) {
        // The null name is swapped for a string because passing null to %s is undefined. A failure
        // is only traced; the result set above stands.
        g_TraceConsole->Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    // The cloud-save hook would take the file's text; there is no service to take it.
    int size = 0;
    // The save area wins when the name exists in both places, in the same order as the test above.
    // The reader hands over a buffer that this function owns and must release with MemMgr_Free.
    void* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : LoadSave_ReadProgramFile(name, &size);
    MemMgr_Free(bytes);
}

void F_CloudStringSave(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 2) return IllegalCount();
    // Same test as in F_CloudFileSave: one text among the two arguments is enough. Nothing is read
    // from either argument afterwards.
    if (!IsText(args[0]) && !IsText(args[1])) return IllegalType();
    SetReal(result, g_HttpId);
}

// Takes any arguments and gives the same counter as the two save calls, also without advancing it.
void F_CloudSynchronise(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, g_HttpId);
}

// --- Advertising, overlays and shop --------------------------------------------------

bool AllReals(int argc, const ScriptValue* args) {
    // With no arguments the loop does not run and the answer is true, so the caller has to check
    // the count itself.
    for (int i = 0; i < argc; ++i)
        if (!IsReal(args[i])) return false;
    return true;
}
// A slot argument: a real from 0 to 4.
bool ValidSlot(const ScriptValue& v) {
    // This function reports its own errors, one for a wrong kind and one for a bad number. Callers
    // must simply return on false, or the script would get two reports for one mistake.
    if (!IsReal(v)) {
        IllegalType();
        return false;
    }
    // The range is tested after truncation, so 4.9 is accepted as slot 4 while 5 is refused.
    const int slot = Convert_TruncToInt32(v.real);
    if (slot < 0 || slot > 4) {
        Code_Error_Runtime("Illegal advertising slot number", false);
        return false;
    }
    return true;
}

// The count is part of the type because the two names differ in it: Zarn_EnableAds uses 5 and
// ads_enable uses 3. The arguments only have to be reals; no slot range is applied here.
template <int Count>
void F_AdsEnable(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != Count) return IllegalCount();
    if (!AllReals(argc, args)) return IllegalType();
    SetReal(result, 0.0);
}

void F_AdsDisable(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 1) return IllegalCount();
    // ValidSlot has already reported the problem, so leaving silently is right. The result stays
    // as the caller left it.
    if (!ValidSlot(args[0])) return;
    SetReal(result, 0.0);
}

// Registered without arguments: every call through this name is the wrong count.
void F_ZarnDisableAds(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args) {
    // With one argument the call is refused here; with none it passes and F_AdsDisable, which
    // wants one, refuses it. Either way args is never read.
    if (argc != 0) return IllegalCount();
    F_AdsDisable(result, self, other, argc, args);
}

void F_AdsMove(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 3) return IllegalCount();
    // The first two arguments are checked before the slot, so a call with several mistakes reports
    // only the type error.
    if (!IsReal(args[0]) || !IsReal(args[1])) return IllegalType();
    if (!ValidSlot(args[2])) return;
    SetReal(result, 0.0);
}

// Shared by the width and the height built-in, since both report 0 for every valid slot.
void F_AdsDisplaySize(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 1) return IllegalCount();
    if (!ValidSlot(args[0])) return;
    SetReal(result, 0.0);
}

void F_ShopLeaveRating(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // This check has to precede the loop, which reads args[0] to args[3] without looking at argc
    // again.
    if (argc != 4) return IllegalCount();
    for (int i = 0; i < 4; ++i)
        if (!IsText(args[i])) return IllegalType();
    SetReal(result, 0.0);
}

// --- Social network, online saves and analytics ---------------------------------------

void F_FacebookStatus(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetText(result, "IDLE");
}

void F_AnalyticsEvent(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetText(result, "");
}

void F_AnalyticsEventExt(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The result is set first because every later exit, quiet or with an error, returns without
    // setting it.
    SetText(result, "");
    // A missing or non-text event name ends the call without any error; only the pairs that follow
    // it are reported.
    if (argc < 1 || !IsText(args[0])) return;
    // Pairs after the name; an odd last argument is left out.
    for (int i = 1; i + 1 < argc; i += 2) {
        // The first bad pair ends the check, so one call shows at most one error however many
        // pairs are malformed.
        if (!IsText(args[i]) || !IsReal(args[i + 1])) {
            Code_Error_Show("malformed analytics parameter must be string, number pair", false);
            return;
        }
    }
}

// --- Phone live tiles -----------------------------------------------------------------

void NotSupported() { g_TraceConsole->Output("Windows Phone functionality not supported on this platform\n"); }

// Describes one single-argument tile built-in: wantsText chooses between a text and a real as the
// accepted kind, and wrong is the complete trace line, line break included, for a bad call.
struct Tile {
    const char* name;
    bool wantsText;
    const char* wrong;
};

// The tile is a template argument because a built-in handler receives no user data. Each Tile
// constant thereby yields its own function with the ordinary signature, and T.wantsText and
// T.wrong are read from that constant.
template <const Tile& T>
void F_WinphoneTile(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0.0);
    // The count is tested first so that args[0] is not read when the call has no arguments. A bad
    // call is only traced here; no runtime error is raised, unlike in the wide-content and
    // cycle-images handlers.
    if (argc != 1 || (T.wantsText ? !IsText(args[0]) : !IsReal(args[0])))
        g_TraceConsole->Output("%s", T.wrong);
    else
        NotSupported();
}

void F_WinphoneTileWideContent(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0.0);
    const char* wrong = "incorrect arguments to winphone_tile_wide_content( content, index )\n";
    // Both failures trace the same usage line, but count and kind raise different runtime errors.
    // The count has to be settled first because the kind test reads two arguments.
    if (argc != 2) {
        g_TraceConsole->Output("%s", wrong);
        return IllegalCount();
    }
    if (!IsText(args[0]) || !IsReal(args[1])) {
        g_TraceConsole->Output("%s", wrong);
        return IllegalType();
    }
    NotSupported();
}

void F_WinphoneTileCycleImages(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0.0);
    // One to nine filenames are accepted. Only the first is tested for being a text, and the range
    // test before it ensures that it exists; the others are not looked at.
    if (argc < 1 || argc > 9 || !IsText(args[0])) {
        g_TraceConsole->Output("incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to "
                               "filename9 )\n");
        return IllegalCount();
    }
    NotSupported();
}

// These constants must stay at namespace scope: a reference template argument needs an object with
// static storage duration, so a local Tile could not be used in F_WinphoneTile<...>.
constexpr Tile TileTitle{"winphone_tile_title", true, "incorrect arguments to winphone_tile_title( title )\n"};
// A number is expected here, so wantsText is false; the same holds for the background colour
// below, and the other tiles take a text.
constexpr Tile TileCount{"winphone_tile_count", false, "incorrect arguments to winphone_tile_count( count )\n"};
constexpr Tile TileBackTitle{"winphone_tile_back_title", true,
                             "incorrect arguments to winphone_tile_back_title( title )\n"};
constexpr Tile TileBackContent{"winphone_tile_back_content", true,
                               "incorrect arguments to winphone_tile_back_content( content )\n"};
constexpr Tile TileBackContentWide{"winphone_tile_back_content_wide", true,
                                   "incorrect arguments to winphone_tile_back_content_wide( content )\n"};
constexpr Tile TileFrontImage{"winphone_tile_front_image", true,
                              "incorrect arguments to winphone_tile_front_image( filename )\n"};
constexpr Tile TileFrontImageSmall{"winphone_tile_front_image_small", true,
                                   "incorrect arguments to winphone_tile_front_image_small( filename )\n"};
constexpr Tile TileFrontImageWide{"winphone_tile_front_image_wide", true,
                                  "incorrect arguments to winphone_tile_front_image_wide( filename )\n"};
constexpr Tile TileBackImage{"winphone_tile_back_image", true,
                             "incorrect arguments to winphone_tile_back_image( filename )\n"};
constexpr Tile TileBackImageWide{"winphone_tile_back_image_wide", true,
                                 "incorrect arguments to winphone_tile_back_image_wide( filename )\n"};
// Two rows of the table, with the spellings color and colour, use this one constant. A bad call
// through either name therefore traces the text with "color".
constexpr Tile TileBackgroundColor{"winphone_tile_background_color", false,
                                   "incorrect arguments to winphone_tile_background_color( color )\n"};
constexpr Tile TileIconImage{"winphone_tile_icon_image", true,
                             "incorrect arguments to winphone_tile_icon_image( filename )\n"};
constexpr Tile TileSmallIconImage{"winphone_tile_small_icon_image", true,
                                  "incorrect arguments to winphone_tile_small_icon_image( filename )\n"};
constexpr Tile TileSmallBackgroundImage{"winphone_tile_small_background_image", true,
                                        "incorrect arguments to winphone_tile_small_background_image( filename )\n"};

// --- Haptics ----------------------------------------------------------------------------

void F_ImmersionPlayEffect(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    // There is no return after the report, so a call without arguments goes on to receive 0 like
    // any other.
    if (argc < 1) Code_Error_Show("Too few arguments to immersion_play()", false);
    SetReal(result, 0.0);
}

// --- Tablet system and push notifications ------------------------------------------------

void F_Win8(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    g_TraceConsole->Output("Windows8 functionality not supported\n");
    SetReal(result, 0.0);
}

// Only the built-in that would post a notification traces this line; the query and cancel rows of
// the push group use F_Real<-1> and stay quiet.
void F_PushLocalNotification(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    g_TraceConsole->Output("Push notification functionality not supported on this platform\n");
    SetReal(result, 0.0);
}

// One registration entry. alias may be null; when present it is a second script name for the same
// function and argument count. An argc of -1 is used for the handlers that take a varying number
// of arguments.
struct Row {
    const char* name;
    const char* alias;
    BuiltinFunctionProc function;
    int argc;
};

void AddRows(const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // A row with an alias makes two registrations, the alias first and then the name, and rows
        // go in table order. Reordering rows or these two lines changes the order in which
        // built-ins are registered.
        if (rows[i].alias) Code_Function_Add(rows[i].alias, rows[i].function, rows[i].argc);
        Code_Function_Add(rows[i].name, rows[i].function, rows[i].argc);
    }
}

}  // namespace

// Registers the table in one pass. Where a handler checks its own count, as F_Real<0, 2> does,
// that number and the row's last column state the same thing twice and must be changed together.
// Handlers written F_Real<0> do no check, so there the column is the only place the count appears.
// The table is static, so its strings and rows outlive the call.
void InitZarnServiceFunctions() {
    static const Row rows[] = {
        {"achievement_login", "Zarn_LoginAchievements", F_Real<0, 0>, 0},
        {"achievement_logout", "Zarn_LogoutAchievements", F_Real<0, 0>, 0},
        {"achievement_available", "Zarn_AchievementsAvailable", F_AchievementAvailable, 0},
        {"achievement_login_status", "Zarn_OF_IsOnline", F_Real<0, 0>, 0},
        {"achievement_post", "Zarn_PostAchievement", F_AchievementPost<Post::Achievement>, 2},
        {"achievement_increment", nullptr, F_AchievementPost<Post::Increment>, 2},
        {"achievement_post_score", "Zarn_PostScore", F_AchievementPost<Post::Score>, 2},
        {"achievement_event", nullptr, F_AchievementEvent, 1},
        {"achievement_show", nullptr, F_Real<0>, 2},
        {"achievement_show_achievements", nullptr, F_Real<0>, 0},
        {"achievement_show_leaderboards", nullptr, F_Real<0>, 0},
        {"achievement_load_friends", nullptr, F_Real<0>, 0},
        {"achievement_load_progress", nullptr, F_Real<0>, 0},
        {"achievement_get_challenges", nullptr, F_Real<0>, 0},
        {"achievement_reset", nullptr, F_Real<0>, 0},
        {"achievement_load_leaderboard", nullptr, F_Real<0>, 4},
        {"achievement_get_pic", nullptr, F_Real<0>, 1},
        {"achievement_get_info", nullptr, F_Real<0>, 1},
        {"achievement_send_challenge", nullptr, F_Real<0>, 5},
        {"achievement_show_challenge_notifications", nullptr, F_Real<0>, 3},
        {"achievement_map_achievement", "Zarn_OF_AddAchievement", F_Real<0, 2>, 2},
        {"achievement_map_leaderboard", "Zarn_OF_AddLeaderboard", F_AchievementMapLeaderboard, 3},
        {"openfeint_start", "Zarn_OF_StartDashboard", F_Real<0, 0>, 0},
        {"openfeint_send_challenge", "Zarn_OF_SendChallenge", F_Real<0, 3>, 3},
        {"openfeint_send_social", "Zarn_OF_SendSocial", F_Real<0, 3>, 3},
        {"openfeint_send_invite", "Zarn_OF_SendInvite", F_Real<0, 1>, 1},
        {"openfeint_set_url", "Zarn_OF_SetURL", F_Real<0, 1>, 1},
        {"openfeint_send_result", "Zarn_OF_SendChallengeResult", F_Real<0, 2>, 2},
        {"openfeint_accept_challenge", "Zarn_OF_AcceptChallenge", F_Empty<0>, 0},

        {"cloud_file_save", nullptr, F_CloudFileSave, 2},
        {"cloud_string_save", nullptr, F_CloudStringSave, 2},
        {"cloud_synchronise", nullptr, F_CloudSynchronise, 0},

        {"Zarn_EnableAds", nullptr, F_AdsEnable<5>, 5},
        {"ads_enable", nullptr, F_AdsEnable<3>, 3},
        {"ads_disable", nullptr, F_AdsDisable, 1},
        {"Zarn_DisableAds", nullptr, F_ZarnDisableAds, 0},
        {"ads_move", nullptr, F_AdsMove, 3},
        {"ads_get_display_width", nullptr, F_AdsDisplaySize, 1},
        {"ads_get_display_height", nullptr, F_AdsDisplaySize, 1},
        {"ads_event", nullptr, F_Real<0, 1>, 1},
        {"ads_event_preload", nullptr, F_Real<0, 1>, 1},
        {"ads_interstitial_available", nullptr, F_Real<0>, 0},
        {"ads_interstitial_display", nullptr, F_Real<0>, 0},
        {"ads_engagement_available", nullptr, F_Real<0>, 1},
        {"ads_engagement_active", nullptr, F_Real<0>, 1},
        {"ads_engagement_launch", nullptr, F_Real<0>, 1},
        {"ads_setup", nullptr, F_Real<0>, 2},
        {"ads_set_reward_callback", nullptr, F_Real<0>, 1},
        {"clickable_add", nullptr, F_Real<0>, 6},
        {"clickable_add_ext", nullptr, F_Real<0>, 8},
        {"clickable_change", nullptr, F_Real<0>, 4},
        {"clickable_change_ext", nullptr, F_Real<0>, 5},
        {"clickable_delete", nullptr, F_Real<0>, 1},
        {"clickable_exists", nullptr, F_Real<0>, 1},
        {"clickable_set_style", nullptr, F_Real<0>, 2},
        {"playhaven_add_notification_badge", nullptr, F_Real<0>, 5},
        {"playhaven_position_notification_badge", nullptr, F_Real<0>, 4},
        {"playhaven_hide_notification_badge", nullptr, F_Real<0>, 0},
        {"playhaven_update_notification_badge", nullptr, F_Real<0>, 0},
        {"pocketchange_display_shop", nullptr, F_Real<0>, 0},
        {"pocketchange_display_reward", nullptr, F_Real<0>, 0},
        {"shop_leave_rating", "Zarn_LeaveRating", F_ShopLeaveRating, 4},
        {"device_ios_get_imagename", "Zarn_SelectPicture", F_Real<-1>, 0},
        {"device_ios_get_image", "Zarn_GetPictureSprite", F_Real<-1>, 0},

        {"facebook_init", nullptr, F_Real<0>, 0},
        {"facebook_login", nullptr, F_Real<0, 1>, 1},
        {"facebook_status", nullptr, F_FacebookStatus, 0},
        {"facebook_graph_request", nullptr, F_Real<0, 4>, 4},
        {"facebook_dialog", nullptr, F_Real<0, 3>, 3},
        {"facebook_launch_offerwall", nullptr, F_Real<0>, 1},
        {"facebook_post_message", nullptr, F_Real<0, 7>, 7},
        {"facebook_send_invite", nullptr, F_Real<0, 5>, 5},
        {"facebook_user_id", nullptr, F_Empty<0>, 0},
        {"facebook_accesstoken", nullptr, F_Empty<0>, 0},
        {"facebook_logout", nullptr, F_Real<0, 0>, 0},
        {"gravemakerLogin", nullptr, F_Empty<>, 2},
        {"gravemakerSave", nullptr, F_Empty<>, 2},
        {"gravemakerLoad", nullptr, F_Empty<>, 1},
        {"gravemakerIsLoggedIn", nullptr, F_Empty<>, 0},
        {"gravemakerIsLoaded", nullptr, F_Empty<>, 0},
        {"analytics_event", nullptr, F_AnalyticsEvent, 1},
        {"analytics_event_ext", nullptr, F_AnalyticsEventExt, -1},

        {"winphone_tile_title", nullptr, F_WinphoneTile<TileTitle>, 1},
        {"winphone_tile_count", nullptr, F_WinphoneTile<TileCount>, 1},
        {"winphone_tile_back_title", nullptr, F_WinphoneTile<TileBackTitle>, 1},
        {"winphone_tile_back_content", nullptr, F_WinphoneTile<TileBackContent>, 1},
        {"winphone_tile_back_content_wide", nullptr, F_WinphoneTile<TileBackContentWide>, 1},
        {"winphone_tile_front_image", nullptr, F_WinphoneTile<TileFrontImage>, 1},
        {"winphone_tile_front_image_small", nullptr, F_WinphoneTile<TileFrontImageSmall>, 1},
        {"winphone_tile_front_image_wide", nullptr, F_WinphoneTile<TileFrontImageWide>, 1},
        {"winphone_tile_back_image", nullptr, F_WinphoneTile<TileBackImage>, 1},
        {"winphone_tile_back_image_wide", nullptr, F_WinphoneTile<TileBackImageWide>, 1},
        {"winphone_tile_background_color", nullptr, F_WinphoneTile<TileBackgroundColor>, 1},
        {"winphone_tile_background_colour", nullptr, F_WinphoneTile<TileBackgroundColor>, 1},
        {"winphone_tile_icon_image", nullptr, F_WinphoneTile<TileIconImage>, 1},
        {"winphone_tile_small_icon_image", nullptr, F_WinphoneTile<TileSmallIconImage>, 1},
        {"winphone_tile_small_background_image", nullptr, F_WinphoneTile<TileSmallBackgroundImage>, 1},
        {"winphone_tile_wide_content", nullptr, F_WinphoneTileWideContent, 2},
        {"winphone_tile_cycle_images", nullptr, F_WinphoneTileCycleImages, -1},

        {"immersion_play_effect", nullptr, F_ImmersionPlayEffect, 1},
        {"immersion_stop", nullptr, F_Real<0>, 0},
    };
    // The count comes from the array's size, so a new row needs no other change. This works only
    // on the array itself; on a pointer the division would give a wrong number.
    AddRows(rows, sizeof rows / sizeof rows[0]);
}

// All rows share F_Win8, which checks nothing, so the last column is the only statement of how
// many arguments each of these built-ins takes.
void InitWin8Functions() {
    static const Row rows[] = {
        {"win8_livetile_tile_notification", nullptr, F_Win8, 4},
        {"win8_livetile_tile_clear", nullptr, F_Win8, 0},
        {"win8_livetile_badge_notification", nullptr, F_Win8, 1},
        {"win8_livetile_badge_clear", nullptr, F_Win8, 0},
        {"win8_livetile_queue_enable", nullptr, F_Win8, 1},
        {"win8_appbar_enable", nullptr, F_Win8, 1},
        {"win8_appbar_add_element", nullptr, F_Win8, 6},
        {"win8_appbar_remove_element", nullptr, F_Win8, 1},
        {"win8_share_image", nullptr, F_Win8, 3},
        {"win8_share_screenshot", nullptr, F_Win8, 2},
        {"win8_share_file", nullptr, F_Win8, 3},
        {"win8_share_url", nullptr, F_Win8, 3},
        {"win8_share_text", nullptr, F_Win8, 3},
        {"win8_settingscharm_add_entry", nullptr, F_Win8, 2},
        {"win8_settingscharm_add_html_entry", nullptr, F_Win8, 3},
        {"win8_settingscharm_add_xaml_entry", nullptr, F_Win8, 4},
        {"win8_settingscharm_set_xaml_property", nullptr, F_Win8, 4},
        {"win8_settingscharm_get_xaml_property", nullptr, F_Win8, 3},
        {"win8_settingscharm_remove_entry", nullptr, F_Win8, 1},
        {"win8_search_enable", nullptr, F_Win8, 1},
        {"win8_search_disable", nullptr, F_Win8, 0},
        {"win8_search_add_suggestions", nullptr, F_Win8, 1},
        {"win8_device_touchscreen_available", nullptr, F_Win8, 0},
        {"win8_secondarytile_pin", nullptr, F_Win8, 8},
        {"win8_secondarytile_delete", nullptr, F_Win8, 1},
        {"win8_secondarytile_badge_notification", nullptr, F_Win8, 2},
        {"win8_livetile_notification_begin", nullptr, F_Win8, 1},
        {"win8_livetile_notification_secondary_begin", nullptr, F_Win8, 2},
        {"win8_livetile_notification_expiry", nullptr, F_Win8, 1},
        {"win8_livetile_notification_tag", nullptr, F_Win8, 1},
        {"win8_livetile_notification_text_add", nullptr, F_Win8, 1},
        {"win8_livetile_notification_image_add", nullptr, F_Win8, 1},
        {"win8_livetile_notification_end", nullptr, F_Win8, 0},
    };
    AddRows(rows, sizeof rows / sizeof rows[0]);
}

// Registers four built-ins. The three that look up or cancel a notification give -1 rather than 0,
// so a script can tell "none" from an index of 0, and they leave their arguments unchecked.
void InitPushFunctions() {
    g_TraceConsole->Output("InitPushFunctions...");
    static const Row rows[] = {
        {"push_local_notification", nullptr, F_PushLocalNotification, 4},
        {"push_get_first_local_notification", nullptr, F_Real<-1>, 1},
        {"push_get_next_local_notification", nullptr, F_Real<-1>, 1},
        {"push_cancel_local_notification", nullptr, F_Real<-1>, 1},
    };
    AddRows(rows, sizeof rows / sizeof rows[0]);
}
