/*
 * Plays the part of the Steam API in memory, so that a test can set what Steam answers and see
 * what was asked. The interface objects hold nothing themselves: they share the one state g, which
 * tests reach through StandIn_Get. Calls that finish later queue their result in g.pending under a
 * call handle, and StandIn_Post queues broadcasts under handle 0. Nothing is delivered until
 * SteamAPI_RunCallbacks, which hands a broadcast to the callbacks registered for its id and a call
 * result to the one object registered for its handle.
 */
#include "tests/steam_standin/StandIn.h"

#include <algorithm>
#include <cstring>

namespace {

StandInState g;

// Not every call leaves a line: look-ups such as GetStat, FileExists and GetFileSize do not, so
// polling them does not grow the log.
void Log(const std::string& line) { g.log.push_back(line); }
// A std::string must not be built from a null pointer, so null gets a visible mark instead.
std::string S(const char* text) { return text ? text : "(null)"; }

// Queues a result for a later SteamAPI_RunCallbacks and returns the handle the caller registers
// for. The result is copied as raw bytes, so T has to be a plain struct; the copy outlives the
// caller's local.
template <class T>
SteamAPICall_t Answer(const T& result, bool ioFailure = false) {
    // The counter must stay off 0, which SteamAPI_RunCallbacks takes as the mark of a broadcast.
    const SteamAPICall_t call = g.nextCall++;
    StandInState::Pending p{call, T::k_iCallback, std::vector<uint8_t>(sizeof(T)), ioFailure};
    std::memcpy(p.bytes.data(), &result, sizeof(T));
    g.pending.push_back(std::move(p));
    return call;
}

// A handle is the board's place in g.boards, counted from 1, and is worked out anew at each call.
// With two boards, the first has 1 and the second 2; an unknown name gives 0.
SteamLeaderboard_t HandleOf(const std::string& name) {
    SteamLeaderboard_t h = 1;
    for (const auto& board : g.boards) {
        if (board.first == name) return h;
        ++h;
    }
    return 0;
}
// The reverse of HandleOf, so both must walk the boards in the same order. Handle 0 or one past
// the last board gives null.
const std::string* NameOf(SteamLeaderboard_t handle) {
    SteamLeaderboard_t h = 1;
    for (const auto& board : g.boards)
        if (h++ == handle) return &board.first;
    return nullptr;
}

class Client final : public ISteamClient {
public:
    void SetWarningMessageHook(SteamAPIWarningMessageHook_t hook) override {
        Log("SetWarningMessageHook");
        // Only kept: nothing here calls the hook, but a test can take it from the state.
        g.warningHook = hook;
    }
} client;

class Friends final : public ISteamFriends {
public:
    const char* GetPersonaName() override {
        Log("GetPersonaName");
        // Points into the state, so the text lasts only until persona changes or the state is
        // reset.
        return g.persona.c_str();
    }
    void ActivateGameOverlay(const char* dialog) override { Log("ActivateGameOverlay " + S(dialog)); }
    // Names come from the scores: the first score by this user on any board decides, and a user
    // without a score gets an empty name.
    const char* GetFriendPersonaName(uint64_t id) override {
        for (const auto& board : g.boards)
            for (const StandInScore& s : board.second)
                if (s.user == id) return s.persona.c_str();
        return "";
    }
} friends;

class Utils final : public ISteamUtils {
public:
    AppId_t GetAppID() override { return g.appId; }
    bool IsOverlayEnabled() override { return g.overlayEnabled; }
} utils;

class User final : public ISteamUser {
public:
    bool BLoggedOn() override { return g.loggedOn; }
    uint64_t GetSteamID() override { return g.steamId; }
} user;

class Screenshots final : public ISteamScreenshots {
public:
    ScreenshotHandle AddScreenshotToLibrary(const char* file, const char* thumbnail, int width, int height) override {
        Log("AddScreenshotToLibrary " + S(file) + " " + S(thumbnail) + " " + std::to_string(width) + " " +
            std::to_string(height));
        return g.nextScreenshot++;
    }
    void HookScreenshots(bool hook) override { Log(std::string("HookScreenshots ") + (hook ? "1" : "0")); }
} screenshots;

class RemoteStorage final : public ISteamRemoteStorage {
public:
    bool FileWrite(const char* name, const void* data, int32_t size) override {
        Log("FileWrite " + S(name) + " " + std::to_string(size));
        // A refused write is still logged, and a file already stored under the name keeps its old
        // content.
        if (!g.writeResult) return false;
        // Built from pointer and size, so zero bytes in the data are kept. The size must not be
        // negative.
        g.files[name] = std::string(static_cast<const char*>(data), static_cast<size_t>(size));
        return true;
    }
    int32_t FileRead(const char* name, void* data, int32_t size) override {
        Log("FileRead " + S(name) + " " + std::to_string(size));
        auto it = g.files.find(name);
        // A missing file reads as 0 bytes, just as an empty one does.
        if (it == g.files.end()) return 0;
        // The smaller size wins: a 10 byte buffer and a 4 byte file copy 4 bytes, and a 4 byte
        // buffer takes only the start of a longer file.
        const int32_t n = std::min<int32_t>(size, static_cast<int32_t>(it->second.size()));
        std::memcpy(data, it->second.data(), static_cast<size_t>(n));
        return n;
    }
    // Tells whether the file is there but leaves it stored, unlike FileDelete.
    bool FileForget(const char* name) override {
        Log("FileForget " + S(name));
        return g.files.count(name) != 0;
    }
    bool FileDelete(const char* name) override {
        Log("FileDelete " + S(name));
        return g.files.erase(name) != 0;
    }
    SteamAPICall_t FileShare(const char* name) override {
        Log("FileShare " + S(name));
        RemoteStorageFileShareResult_t r{};
        // A name without an entry answers 1, Steam's code for success. Asking count first keeps
        // the look-up from adding an entry.
        r.m_eResult = g.shareResults.count(name) ? g.shareResults[name] : 1;
        // The I/O failure travels beside the result, not in its code, and reaches the listener as
        // the second argument of Run.
        return Answer(r, g.shareIoFailures.count(name) && g.shareIoFailures[name]);
    }
    bool SetSyncPlatforms(const char* name, ERemoteStoragePlatform platforms) override {
        Log("SetSyncPlatforms " + S(name) + " " + std::to_string(platforms));
        return true;
    }
    bool FileExists(const char* name) override { return g.files.count(name) != 0; }
    // A stored file counts as persisted at once.
    bool FilePersisted(const char* name) override { return g.files.count(name) != 0; }
    int32_t GetFileSize(const char* name) override {
        auto it = g.files.find(name);
        return it == g.files.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    bool GetQuota(int32_t* total, int32_t* available) override {
        *total = g.quotaTotal;
        *available = g.quotaFree;
        return true;
    }
    bool IsCloudEnabledForAccount() override { return g.cloudForAccount; }
    bool IsCloudEnabledForApp() override { return g.cloudForApp; }
    SteamAPICall_t PublishWorkshopFile(const char* file, const char* preview, AppId_t app, const char* title,
                                       const char* description, ERemoteStoragePublishedFileVisibility visibility,
                                       SteamParamStringArray_t* tags, EWorkshopFileType type) override {
        // Of the tags, only their presence is logged.
        Log("PublishWorkshopFile " + S(file) + " " + S(preview) + " " + std::to_string(app) + " " + S(title) + " " +
            S(description) + " " + std::to_string(visibility) + " " + (tags ? "tags" : "-") + " " +
            std::to_string(type));
        RemoteStoragePublishFileResult_t r{};
        r.m_eResult = g.publishResult;
        return Answer(r);
    }
} remoteStorage;

class UserStats final : public ISteamUserStats {
public:
    bool RequestCurrentStats() override {
        Log("RequestCurrentStats");
        // With holdStats set the request still succeeds but no answer is queued, so a test can
        // keep the caller waiting and post the answer itself.
        if (!g.holdStats) {
            UserStatsReceived_t r{};
            r.m_nGameID = g.appId;
            r.m_eResult = g.statsResult;
            // Posted as a broadcast, since this request returns no call handle to register for.
            StandIn_Post(UserStatsReceived_t::k_iCallback, &r, sizeof r);
        }
        return true;
    }
    // Whole and float stats live in separate tables, so asking for a stat as the wrong type fails
    // and leaves value untouched.
    bool GetStat(const char* name, int32_t* value) override {
        auto it = g.intStats.find(name);
        if (it == g.intStats.end()) return false;
        *value = it->second;
        return true;
    }
    bool GetStat(const char* name, float* value) override {
        auto it = g.floatStats.find(name);
        if (it == g.floatStats.end()) return false;
        *value = it->second;
        return true;
    }
    bool SetStat(const char* name, int32_t value) override {
        Log("SetStat " + S(name) + " " + std::to_string(value));
        // Setting does not create a stat: the test has to put the name in the table first.
        if (!g.intStats.count(name)) return false;
        g.intStats[name] = value;
        return true;
    }
    bool SetStat(const char* name, float value) override {
        Log("SetStatFloat " + S(name) + " " + std::to_string(value));
        if (!g.floatStats.count(name)) return false;
        g.floatStats[name] = value;
        return true;
    }
    bool UpdateAvgRateStat(const char* name, float count, double seconds) override {
        Log("UpdateAvgRateStat " + S(name) + " " + std::to_string(count) + " " + std::to_string(seconds));
        // Refusing zero or negative time also keeps the division below from dividing by zero.
        if (!g.floatStats.count(name) || seconds <= 0) return false;
        // The new rate replaces the old one: a count of 30 over 60 seconds stores 0.5.
        g.floatStats[name] = static_cast<float>(count / seconds);
        return true;
    }
    // A false return means the name is unknown; a known but locked achievement returns true and
    // sets achieved to false.
    bool GetAchievement(const char* name, bool* achieved) override {
        auto it = g.achievements.find(name);
        if (it == g.achievements.end()) return false;
        *achieved = it->second;
        return true;
    }
    bool SetAchievement(const char* name) override {
        Log("SetAchievement " + S(name));
        if (!g.achievements.count(name)) return false;
        g.achievements[name] = true;
        return true;
    }
    bool ClearAchievement(const char* name) override {
        Log("ClearAchievement " + S(name));
        if (!g.achievements.count(name)) return false;
        g.achievements[name] = false;
        return true;
    }
    bool StoreStats() override {
        Log("StoreStats");
        // Counts down the refusals: with 2 set, the next two calls fail and the third succeeds.
        // Values already set stay in the tables either way.
        if (g.storeRefusals > 0) {
            --g.storeRefusals;
            return false;
        }
        return true;
    }
    bool ResetAllStats(bool achievementsToo) override {
        Log(std::string("ResetAllStats ") + (achievementsToo ? "1" : "0"));
        return true;
    }
    SteamAPICall_t FindOrCreateLeaderboard(const char* name, ELeaderboardSortMethod sort,
                                           ELeaderboardDisplayType display) override {
        Log("FindOrCreateLeaderboard " + S(name) + " " + std::to_string(sort) + " " + std::to_string(display));
        // Checked before the board is made, so a failed call creates nothing.
        if (g.findIoFailures > 0) {
            --g.findIoFailures;
            return Answer(LeaderboardFindResult_t{}, true);
        }
        // Adds an empty board if the name is new and leaves an existing one's scores alone. It
        // must come before HandleOf, which would otherwise find nothing and give 0.
        g.boards[name];
        LeaderboardFindResult_t r{};
        r.m_hSteamLeaderboard = HandleOf(name);
        r.m_bLeaderboardFound = 1;
        return Answer(r);
    }
    SteamAPICall_t FindLeaderboard(const char* name) override {
        Log("FindLeaderboard " + S(name));
        if (g.findIoFailures > 0) {
            --g.findIoFailures;
            return Answer(LeaderboardFindResult_t{}, true);
        }
        LeaderboardFindResult_t r{};
        r.m_hSteamLeaderboard = HandleOf(name);
        // A missing board is a normal answer with handle 0, not an I/O failure.
        r.m_bLeaderboardFound = r.m_hSteamLeaderboard != 0;
        return Answer(r);
    }
    const char* GetLeaderboardName(SteamLeaderboard_t board) override {
        const std::string* name = NameOf(board);
        return name ? name->c_str() : "";
    }
    SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t board, ELeaderboardDataRequest request, int start,
                                              int end) override {
        Log("DownloadLeaderboardEntries " + std::to_string(board) + " " + std::to_string(request) + " " +
            std::to_string(start) + " " + std::to_string(end));
        LeaderboardScoresDownloaded_t r{};
        r.m_hSteamLeaderboard = board;
        // The entries handle is simply the board's handle, which lets
        // GetDownloadedLeaderboardEntry find the board again. It reads the scores as they are
        // then, not as they were at the download.
        r.m_hSteamLeaderboardEntries = board;
        const std::string* name = NameOf(board);
        // Counts the whole board, whatever range was asked for; request, start and end only show
        // in the log.
        r.m_cEntryCount = name ? static_cast<int32_t>(g.boards[*name].size()) : 0;
        bool io = false;
        if (g.downloadIoFailures > 0) {
            --g.downloadIoFailures;
            io = true;
        }
        return Answer(r, io);
    }
    bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int index, LeaderboardEntry_t* entry,
                                       int32_t* details, int detailsMax) override {
        const std::string* name = NameOf(entries);
        // Entries carry no details, so a caller that asks for them is refused.
        if (!name || details || detailsMax) return false;
        const std::vector<StandInScore>& scores = g.boards[*name];
        if (index < 0 || index >= static_cast<int>(scores.size())) return false;
        entry->m_steamIDUser = scores[index].user;
        // The order of the list is the ranking: index 0 is rank 1. Nothing is sorted here, so a
        // test lists the scores in rank order.
        entry->m_nGlobalRank = index + 1;
        entry->m_nScore = scores[index].score;
        entry->m_cDetails = 0;
        entry->m_hUGC = 0;
        return true;
    }
    SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t board, ELeaderboardUploadScoreMethod method,
                                          int32_t score, const int32_t* details, int detailsCount) override {
        Log("UploadLeaderboardScore " + std::to_string(board) + " " + std::to_string(method) + " " +
            std::to_string(score) + " " + (details ? "details" : "-") + " " + std::to_string(detailsCount));
        LeaderboardScoreUploaded_t r{};
        r.m_hSteamLeaderboard = board;
        // The score is echoed in the answer and logged, but not added to the board.
        r.m_nScore = score;
        r.m_bSuccess = 1;
        bool io = false;
        // I/O failures are used up first. With one of each set, the first upload ends in an I/O
        // failure, the second arrives with m_bSuccess 0 and the third succeeds.
        if (g.uploadIoFailures > 0) {
            --g.uploadIoFailures;
            io = true;
        } else if (g.uploadFailures > 0) {
            --g.uploadFailures;
            r.m_bSuccess = 0;
        }
        return Answer(r, io);
    }
} userStats;

}  // namespace

extern "C" {

// The live state, not a copy. The pointer stays good after StandIn_Reset, which assigns into the
// same object.
StandInState* StandIn_Get() { return &g; }

// Queues a broadcast: call handle 0 and no I/O failure. The bytes are copied, so the caller's
// buffer may go once this returns; id must match the one the callbacks were registered with.
void StandIn_Post(int id, const void* bytes, int size) {
    StandInState::Pending p{0, id, std::vector<uint8_t>(static_cast<size_t>(size)), false};
    std::memcpy(p.bytes.data(), bytes, static_cast<size_t>(size));
    g.pending.push_back(std::move(p));
}

// Also forgets registered callbacks, call results and anything still queued, so objects from
// before the reset hear nothing until they register again.
void StandIn_Reset() { g = StandInState(); }

bool SteamAPI_Init() {
    Log("SteamAPI_Init");
    return g.initResult;
}

void SteamAPI_RunCallbacks() {
    // Held results stay queued in their order and arrive at the first call after the hold is
    // lifted.
    if (g.holdResults) return;
    // What the handlers start now answers at the next call.
    std::vector<StandInState::Pending> now;
    // The loop walks its own vector, so a handler that queues more does not disturb it.
    now.swap(g.pending);
    for (StandInState::Pending& p : now) {
        if (p.call == 0) {
            // The targets are gathered first because a handler may register or unregister while it
            // runs, which would upset a walk over g.callbacks.
            std::vector<CCallbackBase*> targets;
            for (const auto& c : g.callbacks)
                if (c.second == p.id) targets.push_back(c.first);
            for (CCallbackBase* target : targets) {
                bool still = false;
                // An earlier handler may have unregistered this target, and perhaps destroyed it,
                // so it is run only if it is still listed.
                for (const auto& c : g.callbacks) still = still || c.first == target;
                if (still) target->Run(p.bytes.data());
            }
            continue;
        }
        // Looked up at delivery, so registering after the call was made is in time. A result
        // nobody is registered for is dropped, not kept.
        auto it = g.callResults.find(p.call);
        if (it == g.callResults.end()) continue;  // given up
        CCallbackBase* target = it->second;
        // Removed before Run, as a result is delivered once and the handler may change
        // g.callResults by registering for a new call.
        g.callResults.erase(it);
        target->Run(p.bytes.data(), p.ioFailure, p.call);
    }
}

void SteamAPI_Shutdown() { Log("SteamAPI_Shutdown"); }
ISteamClient* SteamClient() { return &client; }
// A test can switch this interface off, and SteamUtils likewise, to see how the caller copes with
// null.
ISteamFriends* SteamFriends() { return g.hasFriends ? &friends : nullptr; }
ISteamRemoteStorage* SteamRemoteStorage() { return &remoteStorage; }
ISteamScreenshots* SteamScreenshots() { return &screenshots; }
ISteamUser* SteamUser() { return &user; }
ISteamUserStats* SteamUserStats() { return &userStats; }
ISteamUtils* SteamUtils() { return g.hasUtils ? &utils : nullptr; }

void SteamAPI_RegisterCallback(CCallbackBase* callback, int id) {
    Log("RegisterCallback " + std::to_string(id));
    // Each registration adds an entry, so an object registered twice under one id is run twice for
    // a broadcast.
    g.callbacks.emplace_back(callback, id);
}
// Reads the id from the object, so it must still be alive. One call removes one entry, the
// earliest for this object.
void SteamAPI_UnregisterCallback(CCallbackBase* callback) {
    Log("UnregisterCallback " + std::to_string(callback->m_iCallback));
    for (auto it = g.callbacks.begin(); it != g.callbacks.end(); ++it)
        if (it->first == callback) {
            g.callbacks.erase(it);
            return;
        }
}
// One listener for each call: registering again for the same handle replaces the earlier object.
void SteamAPI_RegisterCallResult(CCallbackBase* result, SteamAPICall_t call) { g.callResults[call] = result; }

#ifndef STANDIN_WITHOUT_UNREGISTER_CALL_RESULT
// Removes the entry only if it still belongs to this object, so giving up a call cannot drop
// another listener's. The macro above builds the library without this function.
void SteamAPI_UnregisterCallResult(CCallbackBase* result, SteamAPICall_t call) {
    auto it = g.callResults.find(call);
    if (it != g.callResults.end() && it->second == result) g.callResults.erase(it);
}
#endif

}  // extern "C"
