/*
 * Loads the Steam library at run time, fills the table of its entry points and switches the Steam
 * features on and off as a whole. Start-up runs in a fixed order: app id file, library,
 * SteamAPI_Init, then the separate features; shutdown stops the features before the library goes.
 * Two flags carry the state: one opens the tick and the interface getters, the other remembers a
 * failed start and blocks further attempts until a new library folder is set.
 */
#include "Files/Steam/Steam_Main.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Steam/steam_remotestorage.h"
#include "Files/Steam/steam_userstats.h"
#include "Files/Variable/Variable_Value.h"

SteamEntries g_SteamApi = {};

namespace {

constexpr int PathSize = 1024;

bool g_initialised = false;
bool g_failed = false;
bool g_missingEntry = false;
void* g_library = nullptr;
std::string g_libraryFolder;  // empty: the program's folder

// The folder the library and "steam_appid.txt" live in, ending with '/'.
std::string LibraryFolder() {
    if (!g_libraryFolder.empty()) return g_libraryFolder;
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it. If the link cannot be read,
    // the working directory is used.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "./";
    exe[n] = 0;
    char* slash = std::strrchr(exe, '/');
    // Cuts behind the last slash: "/opt/game/runner" becomes "/opt/game/".
    if (slash) slash[1] = 0;
    return exe;
}

// Clearing the table matters as much as closing the library: the callback objects test their
// unregister entry when destroyed, and one that outlives the library then skips the call.
void UnloadLibrary() {
    if (g_library) dlclose(g_library);
    g_library = nullptr;
    g_SteamApi = SteamEntries{};
}

// Binds every entry; any missing one leaves the library unused. The text why
// it failed, or null.
const char* LoadLibrary() {
    const std::string path = LibraryFolder() + "libsteam_api.so";
    errno = 0;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    g_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        // The loader does not always leave its reason in errno; the file's own
        // reason (not there, not readable) is the one that matters then.
        int error = errno;
        if (error == 0 && access(path.c_str(), R_OK) != 0) error = errno;
        g_TraceConsole->Output("ERROR: Failed to load steam_api.dll error %d\n", error);
        return "Error loading steam_api.dll";
    }
    g_missingEntry = false;
// Goes on after a missing entry, so the console lists every one that is absent. The library stays
// open in that case until Steam_Init unloads it.
#define STEAM_BIND_ENTRY(name, result, parameters)                                            \
    errno = 0;                                                                                \
    g_SteamApi.name = reinterpret_cast<result(*) parameters>(dlsym(g_library, #name));       \
    if (!g_SteamApi.name) {                                                                   \
        g_TraceConsole->Output("ERROR: Failed to find function %s error %d\n", #name, errno); \
        g_missingEntry = true;                                                                \
    }
    STEAM_API_ENTRIES(STEAM_BIND_ENTRY)
#undef STEAM_BIND_ENTRY
    return g_missingEntry ? "Failed to find steam api functions" : nullptr;
}

void WarningHook(int, const char* text) { g_TraceConsole->Output("%s", text ? text : ""); }

void WriteAppIdFile(int32_t appId) {
    std::string folder = LibraryFolder();
    // LibraryFolder ends in '/', and the format below adds its own.
    if (folder.size() > 1) folder.pop_back();  // its '/'
    char path[PathSize];
    const int length = std::snprintf(path, sizeof path, "%s/steam_appid.txt", folder.c_str());
    // snprintf returns the length it needed, so 1024 or more means the path was cut short.
    if (length < 0 || length >= PathSize) {
        g_TraceConsole->Output("Failed to open %s\n", path);
        return;
    }
    g_TraceConsole->Output("steamfile:%s\n", path);
    // Written whole beside the program and renamed over the old one: a link
    // planted there is not followed.
    const std::string text = std::to_string(appId);
    if (!LoadSave_WriteWholeFile(path, text.data(), static_cast<int>(text.size())))
        g_TraceConsole->Output("Failed to open %s\n", path);
}

}  // namespace

void Steam_Init() {
    if (g_initialised || g_failed) {
        g_TraceConsole->Output("Steam already initialised\n");
        return;
    }
    const int32_t appId = static_cast<int32_t>(g_IFFWad.general.steamAppId);
    // Leaves both flags alone, so a game without an id has neither started nor failed.
    if (appId == 0) return;
    // An id above 2147483647 turns negative in the cast; it gets no file, but start-up goes on.
    if (appId > 0) WriteAppIdFile(appId);

    g_TraceConsole->Output("Steam_Init\n");
    const char* error = LoadLibrary();
    // The entry is called only if every entry was bound.
    if (!error && !g_SteamApi.SteamAPI_Init()) {
        g_TraceConsole->Output("SteamAPI_Init() failed\n");
        error = "Steam must be running to play this game (SteamAPI_Init() failed)";
    }
    if (error) {
        g_failed = true;
        g_TraceConsole->Output("SteamInit failed: %s\n", error);
        UnloadLibrary();
        return;
    }
    if (ISteamClient* client = g_SteamApi.SteamClient()) client->SetWarningMessageHook(WarningHook);
    // Set before the features start, so that the interface getters already answer them.
    g_initialised = true;
    SteamUserStats_Start();
    SteamRemoteStorage_Start();
    SteamScreenshots_Start();
    SteamOverlay_Start();
}

bool Steam_IsInitialised() { return g_initialised; }

void Steam_Tick() {
    if (!g_initialised) return;
    // Callbacks come first, so statistics their handlers change can be stored in the same tick.
    g_SteamApi.SteamAPI_RunCallbacks();
    SteamUserStats_StoreChanged();
}

void Steam_Shutdown() {
    if (!g_initialised) return;
    g_TraceConsole->Output("Steam_Shutdown\n");
    // The features stop while the entries are still bound and g_initialised is still true, so they
    // can reach their interfaces. The failure flag is not set, so Steam_Init may run again later.
    SteamUserStats_Stop();
    SteamRemoteStorage_Stop();
    SteamScreenshots_Stop();
    SteamOverlay_Stop();
    g_SteamApi.SteamAPI_Shutdown();
    g_initialised = false;
    UnloadLibrary();
}

bool Steam_CheckArgs(int argc, const ScriptValue* args, int expected, std::initializer_list<int> kinds) {
    if (argc != expected) {
        Code_Error_Runtime("Illegal argument count", false);
        return false;
    }
    int i = 0;
    // Kinds are compared from the first argument on. If fewer are given than arguments, the rest
    // go unchecked; an empty list checks the count alone.
    for (int kind : kinds) {
        if (i >= argc) break;
        if (static_cast<int>(ScriptValue_Kind(args[i])) != kind) {
            Code_Error_Runtime("Illegal argument type", false);
            return false;
        }
        ++i;
    }
    return true;
}

void Steam_SetLibraryFolder(const char* folder) {
    // Takes effect at the next load; a library already open stays in use.
    g_libraryFolder = folder ? folder : "";
    if (!g_libraryFolder.empty() && g_libraryFolder.back() != '/') g_libraryFolder += '/';
    g_failed = false;
}

// These getters ask the library on each call and keep no pointer; the flag also guards against
// calling an unbound entry.
ISteamFriends* Steam_Friends() { return g_initialised ? g_SteamApi.SteamFriends() : nullptr; }
ISteamUtils* Steam_Utils() { return g_initialised ? g_SteamApi.SteamUtils() : nullptr; }
ISteamUser* Steam_User() { return g_initialised ? g_SteamApi.SteamUser() : nullptr; }
ISteamScreenshots* Steam_Screenshots() { return g_initialised ? g_SteamApi.SteamScreenshots() : nullptr; }
ISteamRemoteStorage* Steam_RemoteStorage() { return g_initialised ? g_SteamApi.SteamRemoteStorage() : nullptr; }
ISteamUserStats* Steam_UserStats() { return g_initialised ? g_SteamApi.SteamUserStats() : nullptr; }

bool Steam_LoggedOn() {
    ISteamUser* user = Steam_User();
    return user && user->BLoggedOn();
}

bool Steam_IsOurGame(uint64_t gameId) {
    ISteamUtils* utils = Steam_Utils();
    // Without the utilities interface the id from the game file is used.
    const uint32_t appId = utils ? utils->GetAppID() : g_IFFWad.general.steamAppId;
    return (gameId >> 32) == 0 && static_cast<uint32_t>(gameId) == appId;
}
