// The Steam client: bound at run time from "libsteam_api.so" beside the
// program, started while the built-ins register, ticked in the frame's
// networking stage and shut down at game end. Without the library, or with a
// game that has no app id, Steam stays off and every Steam built-in answers
// its preset result.
//
// Main thread only: the library delivers its callbacks inside Steam_Tick.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "System/Steam/steam_api.h"

struct ScriptValue;

// The bound entries; null while no library is loaded.
struct SteamEntries {
#define STEAM_ENTRY_POINTER(name, result, parameters) result(*name) parameters;
    STEAM_API_ENTRIES(STEAM_ENTRY_POINTER)
#undef STEAM_ENTRY_POINTER
};
extern SteamEntries g_SteamApi;

// Start-up: writes "steam_appid.txt", loads and binds the library, starts it
// and makes the callback objects. Runs once: a second call, or one after a
// failed start-up, says "Steam already initialised".
void Steam_Init();
bool Steam_IsInitialised();
// Lets the library deliver its callbacks and stores changed statistics.
void Steam_Tick();
// Frees everything of Steam and unloads the library.
void Steam_Shutdown();

// The check every Steam built-in starts with: the count, then each kind
// (0 real, 1 text). A mismatch raises "Illegal argument count" or "Illegal
// argument type" (not fatal) and answers false.
bool Steam_CheckArgs(int argc, const ScriptValue* args, int expected, std::initializer_list<int> kinds = {});

// Where the library and "steam_appid.txt" are looked for: null for the
// program's own folder. A new place also forgets a failed start-up, so the
// next one tries again (tests start Steam many times in one process).
void Steam_SetLibraryFolder(const char* folder);

// The interfaces; null while Steam is off (SteamFriends and SteamUtils may be
// null even while it is on).
ISteamFriends* Steam_Friends();
ISteamUtils* Steam_Utils();
ISteamUser* Steam_User();
ISteamScreenshots* Steam_Screenshots();
ISteamRemoteStorage* Steam_RemoteStorage();
ISteamUserStats* Steam_UserStats();
bool Steam_LoggedOn();

// Whether a game id from a statistics callback is this game's: low 32 bits
// the app id, high 32 bits 0.
bool Steam_IsOurGame(uint64_t gameId);
