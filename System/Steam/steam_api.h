// The Steam client library as the engine uses it: the fourteen entries it binds
// by name, the interface methods it calls, the callback and result structures
// it reads, and the callback base the library calls into. The library is not
// part of this program: Files/Steam loads it at run time from
// "libsteam_api.so" beside the program, and runs on without it. Anything that
// implements this declaration (the tests' stand-in) can take its place.
#pragma once

#include <cstdint>

using AppId_t = uint32_t;
using SteamAPICall_t = uint64_t;  // 0: no call
using SteamLeaderboard_t = uint64_t;
using SteamLeaderboardEntries_t = uint64_t;
using UGCHandle_t = uint64_t;
using ScreenshotHandle = uint32_t;

// The fixed int32_t base makes each of these enums a 32-bit integer in calls and structures, so
// its width does not hang on the compiler's choice.
enum ERemoteStoragePlatform : int32_t { k_ERemoteStoragePlatformAll = -1 };
enum ERemoteStoragePublishedFileVisibility : int32_t { k_ERemoteStoragePublishedFileVisibilityPublic = 0 };
enum EWorkshopFileType : int32_t { k_EWorkshopFileTypeCommunity = 0 };
// With a fixed base an enum may hold any int32_t even though no enumerator is declared, so a
// caller can cast a plain number in: static_cast<ELeaderboardSortMethod>(2) asks for descending
// order.
enum ELeaderboardSortMethod : int32_t {};      // 0 none, 1 ascending, 2 descending
enum ELeaderboardDisplayType : int32_t {};     // 0 none, 1 numeric, 2 seconds, 3 milliseconds
enum ELeaderboardDataRequest : int32_t {};     // 0 global, 1 around the user, 2 friends
enum ELeaderboardUploadScoreMethod : int32_t { k_ELeaderboardUploadScoreMethodKeepBest = 1 };
// Success is 1, not 0. A result has to be compared with k_EResultOK; a test for nonzero would also
// accept the 8 of an invalid parameter.
enum EResult : int32_t { k_EResultOK = 1, k_EResultInvalidParam = 8 };

// Stays incomplete because only a pointer to it is passed, in PublishWorkshopFile.
struct SteamParamStringArray_t;

// One downloaded leaderboard row, as GetDownloadedLeaderboardEntry fills it.
struct LeaderboardEntry_t {
    uint64_t m_steamIDUser;
    int32_t m_nGlobalRank;
    int32_t m_nScore;
    int32_t m_cDetails;
    // Sits at byte 24, not 20: the fields above end at 8 + 4 + 4 + 4 = 20, and the 8-byte
    // alignment of a 64-bit handle puts four bytes of padding before it.
    UGCHandle_t m_hUGC;
};
// Stops the build where the layout differs. If uint64_t were aligned to 4 bytes, the row would
// shrink to 28 and the handle would be read from the wrong place.
static_assert(sizeof(LeaderboardEntry_t) == 32, "a leaderboard row is 32 bytes");

// Callback and call-result structures (packing of 8). Only the fields the
// engine reads have names.
struct GameOverlayActivated_t {
    // In each of these structures k_iCallback is the number that goes with the type: it is
    // registered as the id, and it tells which structure the untyped pointer given to Run points
    // to.
    enum { k_iCallback = 331 };
    uint8_t m_bActive;
};
struct ScreenshotRequested_t {
    enum { k_iCallback = 2302 };
    uint8_t m_unused;
};
struct UserStatsReceived_t {
    enum { k_iCallback = 1101 };
    uint64_t m_nGameID;
    int32_t m_eResult;
    // At byte 16: the result ends at 12 and four bytes of padding follow, which makes 24 in all.
    uint64_t m_steamIDUser;
};
struct UserStatsStored_t {
    enum { k_iCallback = 1102 };
    uint64_t m_nGameID;
    int32_t m_eResult;
};
struct UserAchievementStored_t {
    enum { k_iCallback = 1103 };
    uint64_t m_nGameID;
    // Bytes the engine does not read, kept so that the size comes out right: 8 + 144 = 152.
    uint8_t m_rest[144];
};
struct LeaderboardFindResult_t {
    enum { k_iCallback = 1104 };
    SteamLeaderboard_t m_hSteamLeaderboard;
    uint8_t m_bLeaderboardFound;
};
struct LeaderboardScoresDownloaded_t {
    enum { k_iCallback = 1105 };
    SteamLeaderboard_t m_hSteamLeaderboard;
    SteamLeaderboardEntries_t m_hSteamLeaderboardEntries;
    int32_t m_cEntryCount;
};
struct LeaderboardScoreUploaded_t {
    enum { k_iCallback = 1106 };
    uint8_t m_bSuccess;
    // At byte 8, after the one-byte flag and seven bytes of padding.
    SteamLeaderboard_t m_hSteamLeaderboard;
    int32_t m_nScore;
    // Fills the structure up: the score ends at byte 20, and 12 more make 32.
    uint8_t m_rest[12];
};
struct RemoteStorageFileShareResult_t {
    enum { k_iCallback = 1307 };
    int32_t m_eResult;
    UGCHandle_t m_hFile;
};
struct RemoteStoragePublishFileResult_t {
    enum { k_iCallback = 1309 };
    int32_t m_eResult;
    uint64_t m_nPublishedFileId;
    uint8_t m_bUserNeedsToAcceptWorkshopLegalAgreement;
};
// The library hands these over as untyped memory, so a changed field or packing would show up only
// as wrong values at run time. The check turns that into a build error.
static_assert(sizeof(UserStatsReceived_t) == 24 && sizeof(UserStatsStored_t) == 16 &&
                  sizeof(UserAchievementStored_t) == 152 && sizeof(LeaderboardFindResult_t) == 16 &&
                  sizeof(LeaderboardScoresDownloaded_t) == 24 && sizeof(LeaderboardScoreUploaded_t) == 32 &&
                  sizeof(RemoteStorageFileShareResult_t) == 16 && sizeof(RemoteStoragePublishFileResult_t) == 24,
              "the library's wire sizes");

// What the library calls: slot 0 delivers a call result (or a callback) with
// its I/O-failure flag and call handle, slot 1 a callback, slot 2 answers the
// structure's size.
class CCallbackBase {
public:
    enum { k_ECallbackFlagsRegistered = 1 };
    CCallbackBase() = default;
    // The library is given the object's address when it is registered, so a copy would carry the
    // flags and id of a registration that belongs to another object.
    CCallbackBase(const CCallbackBase&) = delete;
    CCallbackBase& operator=(const CCallbackBase&) = delete;
    // Under the Itanium C++ ABI virtual functions take their slots in the order declared. Swapping
    // the two Run overloads, or putting a virtual function before them, would make the library
    // call the wrong one.
    virtual void Run(void* parameter, bool ioFailure, SteamAPICall_t call) = 0;
    virtual void Run(void* parameter) = 0;
    virtual int GetCallbackSizeBytes() = 0;

    // These two fields belong to the layout shared with the library: they follow the virtual table
    // pointer, the id aligned to four bytes after the flag byte. Do not reorder them or put a
    // field in front.
    uint8_t m_nCallbackFlags = 0;
    int32_t m_iCallback = 0;

protected:
    // Protected and not virtual: deleting through this base does not compile, and the virtual
    // table gets no destructor slots that the library does not expect.
    ~CCallbackBase() = default;
};

using SteamAPIWarningMessageHook_t = void (*)(int severity, const char* text);

// The interfaces from here on are reached by slot, so the implementing side must declare the same
// methods in the same order. They have no virtual destructor: the program uses the pointers it
// gets from the entries and must not delete them.
class ISteamClient {
public:
    virtual void SetWarningMessageHook(SteamAPIWarningMessageHook_t hook) = 0;
};

class ISteamFriends {
public:
    virtual const char* GetPersonaName() = 0;
    virtual void ActivateGameOverlay(const char* dialog) = 0;
    virtual const char* GetFriendPersonaName(uint64_t steamId) = 0;
};

class ISteamUtils {
public:
    virtual AppId_t GetAppID() = 0;
    virtual bool IsOverlayEnabled() = 0;
};

class ISteamUser {
public:
    virtual bool BLoggedOn() = 0;
    virtual uint64_t GetSteamID() = 0;
};

class ISteamScreenshots {
public:
    virtual ScreenshotHandle AddScreenshotToLibrary(const char* file, const char* thumbnail, int width,
                                                    int height) = 0;
    virtual void HookScreenshots(bool hook) = 0;
};

class ISteamRemoteStorage {
public:
    virtual bool FileWrite(const char* name, const void* data, int32_t size) = 0;
    virtual int32_t FileRead(const char* name, void* data, int32_t size) = 0;
    virtual bool FileForget(const char* name) = 0;
    virtual bool FileDelete(const char* name) = 0;
    // Returns at once with a call handle; the outcome comes later as a
    // RemoteStorageFileShareResult_t. A handle of 0 means that no call was started, so there is no
    // result to wait for.
    virtual SteamAPICall_t FileShare(const char* name) = 0;
    virtual bool SetSyncPlatforms(const char* name, ERemoteStoragePlatform platforms) = 0;
    virtual bool FileExists(const char* name) = 0;
    virtual bool FilePersisted(const char* name) = 0;
    virtual int32_t GetFileSize(const char* name) = 0;
    virtual bool GetQuota(int32_t* total, int32_t* available) = 0;
    virtual bool IsCloudEnabledForAccount() = 0;
    virtual bool IsCloudEnabledForApp() = 0;
    // Also asynchronous: the new file's id arrives in a RemoteStoragePublishFileResult_t.
    virtual SteamAPICall_t PublishWorkshopFile(const char* file, const char* preview, AppId_t app,
                                               const char* title, const char* description,
                                               ERemoteStoragePublishedFileVisibility visibility,
                                               SteamParamStringArray_t* tags, EWorkshopFileType type) = 0;
};

class ISteamUserStats {
public:
    virtual bool RequestCurrentStats() = 0;
    virtual bool GetStat(const char* name, int32_t* value) = 0;
    virtual bool GetStat(const char* name, float* value) = 0;
    // The argument's type picks the overload, and with it the slot. A double converts equally well
    // to int32_t and float, so SetStat(name, 0.5) is ambiguous and does not compile; pass 0.5f.
    virtual bool SetStat(const char* name, int32_t value) = 0;
    virtual bool SetStat(const char* name, float value) = 0;
    virtual bool UpdateAvgRateStat(const char* name, float count, double seconds) = 0;
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    virtual bool ClearAchievement(const char* name) = 0;
    virtual bool StoreStats() = 0;
    virtual bool ResetAllStats(bool achievementsToo) = 0;
    // The board's handle is not known on return. It comes in a LeaderboardFindResult_t, and the
    // download and upload calls below need it.
    virtual SteamAPICall_t FindOrCreateLeaderboard(const char* name, ELeaderboardSortMethod sort,
                                                   ELeaderboardDisplayType display) = 0;
    virtual SteamAPICall_t FindLeaderboard(const char* name) = 0;
    virtual const char* GetLeaderboardName(SteamLeaderboard_t board) = 0;
    // Answered by a LeaderboardScoresDownloaded_t, whose entries handle and entry count are what
    // GetDownloadedLeaderboardEntry is then called with, for index 0 up to count - 1.
    virtual SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t board, ELeaderboardDataRequest request,
                                                      int start, int end) = 0;
    virtual bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int index,
                                               LeaderboardEntry_t* entry, int32_t* details, int detailsMax) = 0;
    // Answered by a LeaderboardScoreUploaded_t. The details are an array of detailsCount integers.
    virtual SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t board, ELeaderboardUploadScoreMethod method,
                                                  int32_t score, const int32_t* details, int detailsCount) = 0;
};

// The fourteen entries, in the order they are bound. The program never links
// them: the loader looks each one up by this name.
#define STEAM_API_ENTRIES(X)                                                                 \
    X(SteamAPI_Init, bool, (void))                                                           \
    X(SteamAPI_RunCallbacks, void, (void))                                                   \
    X(SteamAPI_Shutdown, void, (void))                                                       \
    X(SteamClient, ISteamClient*, (void))                                                    \
    X(SteamFriends, ISteamFriends*, (void))                                                  \
    X(SteamRemoteStorage, ISteamRemoteStorage*, (void))                                      \
    X(SteamScreenshots, ISteamScreenshots*, (void))                                          \
    X(SteamUser, ISteamUser*, (void))                                                        \
    X(SteamUserStats, ISteamUserStats*, (void))                                              \
    X(SteamUtils, ISteamUtils*, (void))                                                      \
    X(SteamAPI_RegisterCallback, void, (CCallbackBase * callback, int id))                   \
    X(SteamAPI_UnregisterCallback, void, (CCallbackBase * callback))                         \
    X(SteamAPI_RegisterCallResult, void, (CCallbackBase * result, SteamAPICall_t call))      \
    X(SteamAPI_UnregisterCallResult, void, (CCallbackBase * result, SteamAPICall_t call))
