/*
 * Gives scripts their Steam built-ins, which read an argument array and leave their answer in a
 * result value. All but the initialised test pass first through a Begin helper, which puts a
 * fallback answer in the result, checks the arguments and confirms that Steam is running; a
 * handler that stops early leaves that fallback standing. Past this gate a handler asks a Steam
 * interface or module and writes its answer over the fallback. Accepted changes to statistics and
 * achievements are also reported to the statistics module. The init function starts Steam, then
 * registers the table that ties script names to handlers.
 */
#include "Files/Function/Function_Steam.h"

#include <cstring>
#include <string>

#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Steam/Steam_Main.h"
#include "Files/Steam/steam_remotestorage.h"
#include "Files/Steam/steam_userstats.h"
#include "Files/Variable/Variable_Value.h"

namespace {

using Args = ScriptValue*;
constexpr int Real = VALUE_REAL;
constexpr int Text = VALUE_STRING;

// The old value is freed first because a result is often written twice in one call: the preset,
// then the real answer over it.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}
// Frees before it reads, as SetReal does, so text must not point into the string the result held
// until now.
void SetText(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}
double Flag(bool b) { return b ? 1.0 : 0.0; }
// Reads str without looking at the kind, so it relies on the argument check having passed. A
// string without text comes out as "", never as null.
const char* TextArg(const ScriptValue* args, int i) { return args[i].str ? args[i].str : ""; }
int RoundArg(const ScriptValue* args, int i) { return Math_RoundInt32(args[i].real); }
int TruncArg(const ScriptValue* args, int i) {
    const double d = args[i].real;
    // The range is tested first because casting an out-of-range double to int is undefined. The
    // bounds lie one past the int range since the cast drops the fraction: 2147483647.9 still
    // gives 2147483647, while 2147483648.0 and NaN, which fails the comparison, give INT32_MIN.
    return d > -2147483649.0 && d < 2147483648.0 ? static_cast<int>(d) : INT32_MIN;
}

// The shape of every Steam built-in: the preset result, the argument check,
// and nothing more while Steam is off.
bool Begin(ScriptValue* result, int argc, const ScriptValue* args, int expected, std::initializer_list<int> kinds) {
    // Set before the checks, so wrong arguments and Steam being off both answer -1. The expected
    // count repeats the one in the built-in's SteamRows entry; change the two together.
    SetReal(result, -1.0);
    return Steam_CheckArgs(argc, args, expected, kinds) && Steam_IsInitialised();
}
bool BeginText(ScriptValue* result, int argc, const ScriptValue* args, int expected,
               std::initializer_list<int> kinds) {
    // Built-ins that return text fail with "" instead of -1, so their result stays a string.
    SetText(result, "");
    return Steam_CheckArgs(argc, args, expected, kinds) && Steam_IsInitialised();
}
// Statistics built-ins answer 0 until the statistics have arrived.
bool BeginStats(ScriptValue* result, int argc, const ScriptValue* args, int expected,
                std::initializer_list<int> kinds) {
    if (!Begin(result, argc, args, expected, kinds)) return false;
    // From here on the fallback is 0, which lets a script tell wrong arguments or Steam being off
    // (-1) from statistics that are not there yet (0).
    SetReal(result, 0.0);
    // Testing the interface here is what lets the handlers below call through Steam_UserStats()
    // with no null check of their own.
    return SteamStats_Ready() && Steam_UserStats();
}

#define STEAM_BUILTIN(name) void name(ScriptValue* r, CObjectInstance*, CObjectInstance*, int argc, Args a)

STEAM_BUILTIN(F_SteamInitialised) {
    (void)argc;
    (void)a;
    // Without Begin the arguments go unchecked, and Steam being off answers 0, not -1.
    SetReal(r, Flag(Steam_IsInitialised()));
}

// ---------------------------------------------------------------------------
// Overlay, user, cloud, workshop, screenshots

STEAM_BUILTIN(F_ActivateOverlay) {
    if (!Begin(r, argc, a, 1, {Real})) return;
    SetReal(r, Flag(SteamOverlay_Activate(TruncArg(a, 0))));
}
STEAM_BUILTIN(F_IsOverlayEnabled) {
    if (!Begin(r, argc, a, 0, {})) return;
    ISteamUtils* utils = Steam_Utils();
    // A missing interface counts as a disabled overlay and answers 0, not the preset -1.
    SetReal(r, Flag(utils && utils->IsOverlayEnabled()));
}
STEAM_BUILTIN(F_IsOverlayActivated) {
    if (!Begin(r, argc, a, 0, {})) return;
    SetReal(r, Flag(SteamOverlay_IsActive()));
}
STEAM_BUILTIN(F_GetPersonaName) {
    if (!BeginText(r, argc, a, 0, {})) return;
    ISteamFriends* friends = Steam_Friends();
    // "Unknown" means Steam runs but has no friends interface; with Steam off the answer is
    // already "".
    const char* name = friends ? friends->GetPersonaName() : "Unknown";
    SetText(r, name ? name : "");
}
STEAM_BUILTIN(F_IsCloudEnabledForApp) {
    if (!Begin(r, argc, a, 0, {})) return;
    // Without the storage interface the -1 from Begin stays, so it remains distinct from a plain
    // no (0). The other handlers that call this interface directly do the same.
    if (ISteamRemoteStorage* s = Steam_RemoteStorage()) SetReal(r, Flag(s->IsCloudEnabledForApp()));
}
STEAM_BUILTIN(F_IsCloudEnabledForAccount) {
    if (!Begin(r, argc, a, 0, {})) return;
    if (ISteamRemoteStorage* s = Steam_RemoteStorage()) SetReal(r, Flag(s->IsCloudEnabledForAccount()));
}
STEAM_BUILTIN(F_FilePersisted) {
    if (!Begin(r, argc, a, 1, {Text})) return;
    if (ISteamRemoteStorage* s = Steam_RemoteStorage()) SetReal(r, Flag(s->FilePersisted(TextArg(a, 0))));
}
// One body serves both quota names; the parameter picks which of the two numbers is returned. A
// failed query keeps -1, so it can't pass for a quota of 0.
template <bool Total>
STEAM_BUILTIN(F_GetQuota) {
    if (!Begin(r, argc, a, 0, {})) return;
    ISteamRemoteStorage* s = Steam_RemoteStorage();
    int32_t total = 0, available = 0;
    if (s && s->GetQuota(&total, &available)) SetReal(r, Total ? total : available);
}
STEAM_BUILTIN(F_FileWrite) {
    if (!Begin(r, argc, a, 3, {Text, Text, Real})) return;
    // Never more than the text holds: a size past its end writes the text only.
    const char* data = TextArg(a, 1);
    const int size = RoundArg(a, 2);
    const int32_t length = static_cast<int32_t>(std::strlen(data));
    // For the text "hello" a size of 3 writes 3 bytes and a size of 10 writes 5. A negative size
    // answers 0 and writes nothing.
    SetReal(r, Flag(size >= 0 && SteamCloud_Write(TextArg(a, 0), data, size < length ? size : length)));
}
STEAM_BUILTIN(F_FileWriteFile) {
    if (!Begin(r, argc, a, 2, {Text, Text})) return;
    SetReal(r, Flag(SteamCloud_WriteLocalFile(TextArg(a, 0), TextArg(a, 1))));
}
STEAM_BUILTIN(F_FileRead) {
    if (!BeginText(r, argc, a, 1, {Text})) return;
    // Only a zero-ended pointer is handed on, so the text ends at the first zero byte in the file.
    SetText(r, SteamCloud_Read(TextArg(a, 0)).c_str());
}
STEAM_BUILTIN(F_FileDelete) {
    if (!Begin(r, argc, a, 1, {Text})) return;
    if (ISteamRemoteStorage* s = Steam_RemoteStorage()) SetReal(r, Flag(s->FileDelete(TextArg(a, 0))));
}
STEAM_BUILTIN(F_FileExists) {
    if (!Begin(r, argc, a, 1, {Text})) return;
    if (ISteamRemoteStorage* s = Steam_RemoteStorage()) SetReal(r, Flag(s->FileExists(TextArg(a, 0))));
}
STEAM_BUILTIN(F_FileSize) {
    if (!Begin(r, argc, a, 1, {Text})) return;
    if (ISteamRemoteStorage* s = Steam_RemoteStorage()) SetReal(r, s->GetFileSize(TextArg(a, 0)));
}
STEAM_BUILTIN(F_FileShare) {
    if (!Begin(r, argc, a, 1, {Text})) return;
    SetReal(r, Flag(SteamCloud_Share(TextArg(a, 0))));
}
STEAM_BUILTIN(F_PublishWorkshopFile) {
    if (!Begin(r, argc, a, 4, {Text, Text, Text, Text})) return;
    SetReal(r, Flag(SteamWorkshop_Publish(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2), TextArg(a, 3))));
}
STEAM_BUILTIN(F_IsScreenshotRequested) {
    if (!Begin(r, argc, a, 0, {})) return;
    SetReal(r, Flag(SteamScreenshots_TakeRequest()));
}
STEAM_BUILTIN(F_SendScreenshot) {
    if (!Begin(r, argc, a, 3, {Text, Real, Real})) return;
    SetReal(r, SteamScreenshots_Send(TextArg(a, 0), RoundArg(a, 1), RoundArg(a, 2)));
}
STEAM_BUILTIN(F_IsUserLoggedOn) {
    if (!Begin(r, argc, a, 0, {})) return;
    SetReal(r, Flag(Steam_LoggedOn()));
}
STEAM_BUILTIN(F_GetUserSteamId) {
    if (!Begin(r, argc, a, 0, {})) return;
    if (ISteamUser* user = Steam_User()) SetReal(r, static_cast<double>(user->GetSteamID()));
}

// ---------------------------------------------------------------------------
// Statistics and achievements

STEAM_BUILTIN(F_StatsReady) {
    if (!Begin(r, argc, a, 0, {})) return;
    SetReal(r, Flag(SteamStats_Ready()));
}
// A change the library accepted is stored by the next tick.
double Changed(bool accepted) {
    // A refused change is not reported and answers 0.
    if (accepted) SteamStats_Changed();
    return Flag(accepted);
}
STEAM_BUILTIN(F_SetAchievement) {
    if (!BeginStats(r, argc, a, 1, {Text})) return;
    SetReal(r, Changed(Steam_UserStats()->SetAchievement(TextArg(a, 0))));
}
STEAM_BUILTIN(F_GetAchievement) {
    if (!BeginStats(r, argc, a, 1, {Text})) return;
    bool achieved = false;
    // Both parts must hold: the query succeeds and the achievement is unlocked. A failed query
    // therefore answers 0, the same as a locked one.
    SetReal(r, Flag(Steam_UserStats()->GetAchievement(TextArg(a, 0), &achieved) && achieved));
}
STEAM_BUILTIN(F_ClearAchievement) {
    if (!BeginStats(r, argc, a, 1, {Text})) return;
    SetReal(r, Changed(Steam_UserStats()->ClearAchievement(TextArg(a, 0))));
}
STEAM_BUILTIN(F_SetStatInt) {
    if (!BeginStats(r, argc, a, 2, {Text, Real})) return;
    SetReal(r, Changed(Steam_UserStats()->SetStat(TextArg(a, 0), static_cast<int32_t>(RoundArg(a, 1)))));
}
STEAM_BUILTIN(F_SetStatFloat) {
    if (!BeginStats(r, argc, a, 2, {Text, Real})) return;
    // The cast picks the float overload of SetStat; a bare double would match the integer and
    // float ones equally and not compile.
    SetReal(r, Changed(Steam_UserStats()->SetStat(TextArg(a, 0), static_cast<float>(a[1].real))));
}
STEAM_BUILTIN(F_SetStatAvgRate) {
    if (!BeginStats(r, argc, a, 3, {Text, Real, Real})) return;
    // Steam works out the average itself from this session's count and the session's length, in
    // that order.
    SetReal(r, Changed(Steam_UserStats()->UpdateAvgRateStat(TextArg(a, 0), static_cast<float>(a[1].real), a[2].real)));
}
STEAM_BUILTIN(F_GetStatInt) {
    if (!BeginStats(r, argc, a, 1, {Text})) return;
    int32_t value = 0;
    // The pointer's type selects the integer read. When it fails, the 0 from BeginStats stays and
    // looks like a stored 0.
    if (Steam_UserStats()->GetStat(TextArg(a, 0), &value)) SetReal(r, value);
}
// Also registered as steam_get_stat_avg_rate, since Steam hands out an average rate as a float.
STEAM_BUILTIN(F_GetStatFloat) {
    if (!BeginStats(r, argc, a, 1, {Text})) return;
    float value = 0;
    if (Steam_UserStats()->GetStat(TextArg(a, 0), &value)) SetReal(r, value);
}
// The two reset names differ only in this flag: false resets the statistics alone, true the
// achievements as well.
template <bool AchievementsToo>
STEAM_BUILTIN(F_ResetAllStats) {
    if (!BeginStats(r, argc, a, 0, {})) return;
    SetReal(r, Changed(Steam_UserStats()->ResetAllStats(AchievementsToo)));
}

// ---------------------------------------------------------------------------
// Leaderboards

STEAM_BUILTIN(F_CreateLeaderboard) {
    // The leaderboard handlers use Begin, not BeginStats, so they don't wait for the statistics to
    // arrive.
    if (!Begin(r, argc, a, 3, {Text, Real, Real})) return;
    SetReal(r, SteamLeaderboard_Create(TextArg(a, 0), RoundArg(a, 1), RoundArg(a, 2)));
}
STEAM_BUILTIN(F_UploadScore) {
    if (!Begin(r, argc, a, 2, {Text, Real})) return;
    SetReal(r, SteamLeaderboard_Upload(TextArg(a, 0), RoundArg(a, 1)));
}
// The row fixes the request type: 0 for steam_download_scores, 1 for the scores around the user.
template <int Type>
STEAM_BUILTIN(F_DownloadScores) {
    if (!Begin(r, argc, a, 3, {Text, Real, Real})) return;
    SetReal(r, SteamLeaderboard_Download(TextArg(a, 0), Type, RoundArg(a, 1), RoundArg(a, 2)));
}
STEAM_BUILTIN(F_DownloadFriendsScores) {
    if (!Begin(r, argc, a, 1, {Text})) return;
    // Request type 2 is the friends' list; the script gives no range for it, so both ends are
    // passed as 0.
    SetReal(r, SteamLeaderboard_Download(TextArg(a, 0), 2, 0, 0));
}

#undef STEAM_BUILTIN

// The group's rows in their order.
const BuiltinRow SteamRows[] = {
    {"steam_initialised", F_SteamInitialised, 0},
    {"steam_activate_overlay", F_ActivateOverlay, 1},
    {"steam_is_overlay_enabled", F_IsOverlayEnabled, 0},
    {"steam_is_overlay_activated", F_IsOverlayActivated, 0},
    {"steam_get_persona_name", F_GetPersonaName, 0},
    {"steam_is_cloud_enabled_for_app", F_IsCloudEnabledForApp, 0},
    {"steam_is_cloud_enabled_for_account", F_IsCloudEnabledForAccount, 0},
    {"steam_file_persisted", F_FilePersisted, 1},
    {"steam_get_quota_total", F_GetQuota<true>, 0},
    {"steam_get_quota_free", F_GetQuota<false>, 0},
    {"steam_file_write", F_FileWrite, 3},
    {"steam_file_write_file", F_FileWriteFile, 2},
    {"steam_file_read", F_FileRead, 1},
    {"steam_file_delete", F_FileDelete, 1},
    {"steam_file_exists", F_FileExists, 1},
    {"steam_file_size", F_FileSize, 1},
    {"steam_file_share", F_FileShare, 1},
    {"steam_publish_workshop_file", F_PublishWorkshopFile, 4},
    {"steam_is_screenshot_requested", F_IsScreenshotRequested, 0},
    {"steam_send_screenshot", F_SendScreenshot, 3},
    {"steam_is_user_logged_on", F_IsUserLoggedOn, 0},
    {"steam_get_user_steam_id", F_GetUserSteamId, 0},
    {"steam_stats_ready", F_StatsReady, 0},
    {"steam_set_achievement", F_SetAchievement, 1},
    {"steam_get_achievement", F_GetAchievement, 1},
    {"steam_clear_achievement", F_ClearAchievement, 1},
    {"steam_set_stat_int", F_SetStatInt, 2},
    {"steam_set_stat_float", F_SetStatFloat, 2},
    {"steam_set_stat_avg_rate", F_SetStatAvgRate, 3},
    {"steam_get_stat_int", F_GetStatInt, 1},
    {"steam_get_stat_float", F_GetStatFloat, 1},
    {"steam_get_stat_avg_rate", F_GetStatFloat, 1},
    {"steam_reset_all_stats", F_ResetAllStats<false>, 0},
    {"steam_reset_all_stats_achievements", F_ResetAllStats<true>, 0},
    {"steam_create_leaderboard", F_CreateLeaderboard, 3},
    {"steam_upload_score", F_UploadScore, 2},
    {"steam_download_scores", F_DownloadScores<0>, 3},
    {"steam_download_scores_around_user", F_DownloadScores<1>, 3},
    {"steam_download_friends_scores", F_DownloadFriendsScores, 1},
};

}  // namespace

void InitSteamFunctions() {
    // The rows are added whatever comes of this call, so with Steam off the names still exist and
    // give their fallback answers.
    Steam_Init();
    Function_AddRows(SteamRows);
}
