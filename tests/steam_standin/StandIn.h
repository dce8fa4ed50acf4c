// A stand-in for the Steam client library, built on the engine's own
// declaration of it: every call is logged, the answers come from the state
// below (which a test sets), and callbacks and call results reach the
// engine's objects inside SteamAPI_RunCallbacks. A test opens the same file
// the engine loads and reaches this state through StandIn_Get.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "System/Steam/steam_api.h"

struct StandInScore {
    uint64_t user;
    int32_t score;
    std::string persona;
};

struct StandInState {
    std::vector<std::string> log;  // "Method arguments", one a call

    bool initResult = true;
    uint32_t appId = 480;
    bool hasFriends = true, hasUtils = true;
    bool overlayEnabled = true;
    bool loggedOn = true;
    uint64_t steamId = 76561197960287930ull;
    std::string persona = "Player One";

    // The cloud: name to bytes.
    std::map<std::string, std::string> files;
    int32_t quotaTotal = 1000000, quotaFree = 999000;
    bool cloudForAccount = true, cloudForApp = true;
    bool writeResult = true;
    std::map<std::string, int32_t> shareResults;  // default 1 (OK)
    std::map<std::string, bool> shareIoFailures;
    int32_t publishResult = 1;
    uint32_t nextScreenshot = 7;

    // Statistics: RequestCurrentStats answers with statsResult unless held.
    bool holdStats = false;
    int32_t statsResult = 1;
    std::map<std::string, int32_t> intStats;
    std::map<std::string, float> floatStats;
    std::map<std::string, bool> achievements;
    int storeRefusals = 0;  // StoreStats answers false this many times

    // Leaderboards, by name; a find of a missing one answers "not found".
    std::map<std::string, std::vector<StandInScore>> boards;
    int findIoFailures = 0, uploadIoFailures = 0, uploadFailures = 0, downloadIoFailures = 0;
    bool holdResults = false;  // results wait until released

    // Bookkeeping of the library itself.
    std::vector<std::pair<CCallbackBase*, int>> callbacks;
    std::map<SteamAPICall_t, CCallbackBase*> callResults;
    struct Pending {
        SteamAPICall_t call;
        int id;
        std::vector<uint8_t> bytes;
        bool ioFailure;
    };
    std::vector<Pending> pending;  // posts have call 0
    SteamAPICall_t nextCall = 100;
    SteamAPIWarningMessageHook_t warningHook = nullptr;
};

extern "C" {
StandInState* StandIn_Get();
// A callback the library sends at the next SteamAPI_RunCallbacks.
void StandIn_Post(int id, const void* bytes, int size);
void StandIn_Reset();
}
