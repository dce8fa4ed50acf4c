/*
 * Keeps Steam statistics stored and runs leaderboard finds, uploads and downloads as asynchronous
 * calls. A request looks its leaderboard up by name in g_boards: with a known handle it goes out
 * at once, otherwise it waits in g_queue until CLeaderboardFindHandler gets an answer, and then
 * SendQueued sends it or NotFound ends it. Handlers live in g_handlers and release themselves when
 * their work is over. A download fills a LeaderboardBlock in its request context, which
 * LeaderboardResultToMap turns into the map for the game. SteamUserStats_Start must come before
 * the statistics can become ready, and Stop empties the shared lists.
 */
#include "Files/Steam/steam_userstats.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Steam/Steam_Callbacks.h"
#include "Files/Support/Support_DSMap.h"

namespace {

// Includes the ending zero. Names are cut to 127 bytes before they are stored or compared, so two
// long names that differ only after that count as the same leaderboard.
constexpr size_t NameSize = 128;
// Bounds the entries array; results beyond it are not copied.
constexpr int MaxEntries = 100;

// A name as the table keeps it: at most 127 bytes.
std::string TableName(const char* name) { return std::string(name, strnlen(name, NameSize - 1)); }

// The data block of a download's request context.
struct LeaderboardBlock {
    SteamLeaderboard_t handle;
    char name[NameSize];
    int32_t count;
    // Brings the entries to offset 144, a multiple of 8.
    int32_t padding;
    LeaderboardEntry_t entries[MaxEntries];
};
// 8 for the handle, 128 for the name, 4 + 4 for count and padding, and 100 entries of 32 bytes:
// 144 + 3200 = 3344.
static_assert(sizeof(LeaderboardBlock) == 3344, "the download block");

// ---------------------------------------------------------------------------
// Statistics

bool g_statsReady = false;
// Cleared once the library takes a StoreStats call, so a refused one is tried again at the next
// SteamUserStats_StoreChanged.
bool g_statsChanged = false;

class UserStatCallbacks {
public:
    UserStatCallbacks()
        : m_stored(this, &UserStatCallbacks::OnStored),
          m_achievementStored(this, &UserStatCallbacks::OnAchievementStored),
          m_received(this, &UserStatCallbacks::OnReceived) {}

private:
    void OnStored(UserStatsStored_t* p) {
        // These callbacks can carry results for another game, which must not touch this game's
        // state.
        if (!Steam_IsOurGame(p->m_nGameID)) return;
        if (p->m_eResult == k_EResultOK)
            g_TraceConsole->Output("StoreStats - success\n");
        else if (p->m_eResult == k_EResultInvalidParam)
            g_TraceConsole->Output("StoreStats - some failed to validate\n");
        else
            g_TraceConsole->Output("Error storing stats\n");
    }
    void OnAchievementStored(UserAchievementStored_t* p) {
        if (!Steam_IsOurGame(p->m_nGameID)) return;
        g_TraceConsole->Output("achievement store SUCCESS\n");
    }
    void OnReceived(UserStatsReceived_t* p) {
        if (!Steam_IsOurGame(p->m_nGameID)) return;
        if (p->m_eResult == k_EResultOK) {
            g_TraceConsole->Output("Received stats and achievements from Steam\n");
            // Opens the way for SteamUserStats_StoreChanged. A failed request leaves the flag as
            // it is, so nothing is stored before statistics have arrived.
            g_statsReady = true;
        } else {
            g_TraceConsole->Output("RequestStats - failed: %d\n", p->m_eResult);
        }
    }
    CCallback<UserStatCallbacks, UserStatsStored_t> m_stored;
    CCallback<UserStatCallbacks, UserAchievementStored_t> m_achievementStored;
    CCallback<UserStatCallbacks, UserStatsReceived_t> m_received;
};
std::unique_ptr<UserStatCallbacks> g_userStats;

// ---------------------------------------------------------------------------
// Leaderboards

struct SteamLeaderboard {
    // Has a meaning only when found is set; until then it is 0.
    SteamLeaderboard_t handle = 0;
    std::string name;
    bool found = false;
    // A create is in flight. With both flags false the entry stands for a plain find that has not
    // been answered.
    bool creating = false;
};
// Adding or removing an entry can move the others, so a pointer from FindBoard or AddBoard must
// not be kept across such a change.
std::vector<SteamLeaderboard> g_boards;  // at most SteamLeaderboard_Max

// A request waiting for its leaderboard's handle. A download keeps its
// request's id: the context is looked up when the request goes out, so one
// freed meanwhile is never touched.
struct SteamLeaderboardRequest {
    std::string name;
    bool upload;
    int32_t type;
    // Used by uploads; type, start, end and requestId serve downloads.
    int32_t score;
    int32_t start, end;
    int32_t requestId;
};
// New requests go in at the front and SendQueued walks from the front, so of two waiting requests
// the later one is sent first.
std::vector<SteamLeaderboardRequest> g_queue;  // newest first

SteamLeaderboard* FindBoard(const std::string& name) {
    for (SteamLeaderboard& board : g_boards)
        if (board.name == name) return &board;
    return nullptr;
}

// Handlers in flight, owned here so that shutdown can release them.
class Handler {
public:
    // Handlers are deleted through this base, and the virtual destructor is what lets the derived
    // call result give up its call.
    virtual ~Handler() = default;
};
std::vector<std::unique_ptr<Handler>> g_handlers;

// The list owns the new handler. The returned pointer is good for calling Start and no longer, as
// Start may release the handler before it returns.
template <class T, class... A>
T* NewHandler(A&&... args) {
    g_handlers.push_back(std::make_unique<T>(std::forward<A>(args)...));
    return static_cast<T*>(g_handlers.back().get());
}
void ReleaseHandler(Handler* handler) {
    for (auto it = g_handlers.begin(); it != g_handlers.end(); ++it)
        if (it->get() == handler) {
            // Taken out of the list first, so that the list is whole again when the handler is
            // destroyed at the return. The calling handler must not use its members after that.
            std::unique_ptr<Handler> owned = std::move(*it);
            g_handlers.erase(it);
            return;
        }
}

// A download request's context ends as failed: its event still fires.
void FailDownload(int32_t requestId) {
    // A context that has been freed is not found, and then there is nothing to finish.
    if (HTTP_REQ_CONTEXT* c = Http_FindContext(requestId)) {
        c->http_status = -1;
        // Stored last and with release order, so a thread that sees the finished state with
        // acquire order also sees the status.
        c->state.store(REQUEST_FINISHED, std::memory_order_release);
    }
}

void SendQueued();

class CLeaderboardFindHandler final : public Handler {
public:
    CLeaderboardFindHandler(std::string name, bool create, int sort, int display)
        : m_name(std::move(name)), m_create(create), m_sort(sort), m_display(display) {}
    // Serves the first attempt and the retry. Without an interface the call is 0 and ends in
    // NotFound, which destroys this object, so nothing may follow it here.
    void Start() {
        ISteamUserStats* stats = Steam_UserStats();
        const SteamAPICall_t call =
            !stats ? 0
            : m_create ? stats->FindOrCreateLeaderboard(m_name.c_str(), static_cast<ELeaderboardSortMethod>(m_sort),
                                                        static_cast<ELeaderboardDisplayType>(m_display))
                       : stats->FindLeaderboard(m_name.c_str());
        m_result.Set(call, this, &CLeaderboardFindHandler::OnResult);
        if (!call) NotFound();  // nothing will answer
    }

private:
    void OnResult(LeaderboardFindResult_t* p, bool ioFailure) {
        SteamLeaderboard* board = FindBoard(m_name);
        // A plain find and a create for one name can be in flight together. If one of them ended
        // in NotFound the entry is gone, and the other has nothing left to fill in.
        if (!board) {
            g_TraceConsole->Output("ERROR: failed to find entry for leaderboard: %s\n", m_name.c_str());
            ReleaseHandler(this);
            return;
        }
        if (ioFailure) {
            g_TraceConsole->Output("IO Error finding leaderboard \"%s\" - retrying\n", m_name.c_str());
            // The same handler asks again with the same arguments, while the entry and the waiting
            // requests stay as they are. Start may release this object, hence the return straight
            // after it.
            Start();
            return;
        }
        if (p->m_bLeaderboardFound) {
            g_TraceConsole->Output("found leaderboard: %s\n", m_name.c_str());
            // The entry must be complete before SendQueued runs, because that sends only requests
            // whose leaderboard is marked found.
            board->found = true;
            board->creating = false;
            board->handle = p->m_hSteamLeaderboard;
            // Done before the queue is sent; SendQueued is a free function and needs nothing from
            // this object.
            ReleaseHandler(this);
            SendQueued();
            return;
        }
        NotFound();
    }
    // Every request for the leaderboard ends: downloads with status -1.
    void NotFound() {
        g_TraceConsole->Output("Failed to find leaderboard \"%s\"\n", m_name.c_str());
        for (auto it = g_queue.begin(); it != g_queue.end();) {
            if (it->name != m_name) {
                ++it;
                continue;
            }
            // A download owes the game an event, so its context is finished as failed. An upload
            // has no context and is just dropped.
            if (!it->upload) FailDownload(it->requestId);
            it = g_queue.erase(it);
        }
        // The last entry takes the place of the removed one. Order does not matter in the table,
        // as lookups go by name, and a later request for this name starts a fresh find.
        if (SteamLeaderboard* board = FindBoard(m_name)) {
            *board = std::move(g_boards.back());
            g_boards.pop_back();
        }
        // Comes last because m_name is used up to this point.
        ReleaseHandler(this);
    }
    std::string m_name;
    bool m_create;
    int m_sort, m_display;
    CCallResult<CLeaderboardFindHandler, LeaderboardFindResult_t> m_result;
};

class CLeaderboardUploadHandler final : public Handler {
public:
    void Start(SteamLeaderboard_t board, int32_t score) {
        ISteamUserStats* stats = Steam_UserStats();
        const SteamAPICall_t call =
            stats ? stats->UploadLeaderboardScore(board, k_ELeaderboardUploadScoreMethodKeepBest, score, nullptr, 0) : 0;
        m_result.Set(call, this, &CLeaderboardUploadHandler::OnResult);
        // With no call there will be no answer, so the handler would otherwise stay in the list
        // until shutdown.
        if (!call) ReleaseHandler(this);
    }

private:
    void OnResult(LeaderboardScoreUploaded_t* p, bool ioFailure) {
        ISteamUserStats* stats = Steam_UserStats();
        const char* name = stats ? stats->GetLeaderboardName(p->m_hSteamLeaderboard) : nullptr;
        // Keeps the %s in the messages below from getting a null pointer.
        if (!name) name = "";
        if (!ioFailure && p->m_bSuccess) {
            g_TraceConsole->Output("uploaded score %d to lb %s\n", p->m_nScore, name);
            ReleaseHandler(this);
            return;
        }
        g_TraceConsole->Output(ioFailure ? "IO Error uploading score %d to \"%s\"\n"
                                         : "Failed to upload score %d to \"%s\"\n",
                               p->m_nScore, name);
        g_TraceConsole->Output("Retrying upload...\n");
        Start(p->m_hSteamLeaderboard, p->m_nScore);
    }
    CCallResult<CLeaderboardUploadHandler, LeaderboardScoreUploaded_t> m_result;
};

// Holds the request's id and not its context, which may be freed while the call is in flight.
class CLeaderboardDownloadHandler final : public Handler {
public:
    explicit CLeaderboardDownloadHandler(int32_t requestId) : m_requestId(requestId) {}
    void Start(SteamLeaderboard_t board, int type, int start, int end) {
        ISteamUserStats* stats = Steam_UserStats();
        const SteamAPICall_t call =
            stats ? stats->DownloadLeaderboardEntries(board, static_cast<ELeaderboardDataRequest>(type), start, end)
                  : 0;
        m_result.Set(call, this, &CLeaderboardDownloadHandler::OnResult);
        if (!call) {
            // Reads m_requestId, so it has to come before the release.
            FailDownload(m_requestId);
            ReleaseHandler(this);
        }
    }

private:
    void OnResult(LeaderboardScoresDownloaded_t* p, bool ioFailure) {
        HTTP_REQ_CONTEXT* c = Http_FindContext(m_requestId);
        if (!c) {
            g_TraceConsole->Output("ERROR: failed to identify context for leaderboard download result\n");
            ReleaseHandler(this);
            return;
        }
        ISteamUserStats* stats = Steam_UserStats();
        if (ioFailure || !stats || !c->data) {
            g_TraceConsole->Output("Download leaderboard scores: IO Failure\n");
            c->http_status = -1;
        } else {
            // LeaderboardResultToMap tells success from failure by the sign, so a value that is
            // not negative marks the block as filled.
            c->http_status = 1;
            // SteamLeaderboard_Download asks for a data size of exactly one LeaderboardBlock when
            // it creates the context.
            LeaderboardBlock* block = reinterpret_cast<LeaderboardBlock*>(c->data);
            // Kept within 0 to 100 to fit the array: 250 becomes 100 and -1 becomes 0.
            const int32_t count = std::max(0, std::min(p->m_cEntryCount, MaxEntries));
            block->handle = p->m_hSteamLeaderboard;
            const char* name = stats->GetLeaderboardName(p->m_hSteamLeaderboard);
            // Zeroed first, and at most 127 bytes are copied, so the name always ends in a zero.
            std::memset(block->name, 0, NameSize);
            if (name) std::memcpy(block->name, name, strnlen(name, NameSize - 1));
            block->count = count;
            g_TraceConsole->Output("got scores for lb:%s %d entries\n", block->name, count);
            for (int32_t i = 0; i < count; ++i) {
                // Cleared beforehand, so an entry the library does not deliver reads as zeros and
                // not as leftover memory.
                block->entries[i] = LeaderboardEntry_t{};
                stats->GetDownloadedLeaderboardEntry(p->m_hSteamLeaderboardEntries, i, &block->entries[i], nullptr,
                                                     0);
            }
        }
        // Must follow the writes to the block: once the state says finished, another reader may
        // use the data.
        c->state.store(REQUEST_FINISHED, std::memory_order_release);
        ReleaseHandler(this);
    }
    int32_t m_requestId;
    CCallResult<CLeaderboardDownloadHandler, LeaderboardScoresDownloaded_t> m_result;
};

void Upload(SteamLeaderboard_t board, int32_t score) { NewHandler<CLeaderboardUploadHandler>()->Start(board, score); }
void Download(SteamLeaderboard_t board, const SteamLeaderboardRequest& r) {
    NewHandler<CLeaderboardDownloadHandler>(r.requestId)->Start(board, r.type, r.start, r.end);
}

void SendQueued() {
    // Sending may change the queue (a failed send finishes a context, never
    // queues), so the ready requests are taken out first.
    std::vector<SteamLeaderboardRequest> ready;
    for (auto it = g_queue.begin(); it != g_queue.end();) {
        const SteamLeaderboard* board = FindBoard(it->name);
        // Requests whose leaderboard has no handle yet stay queued for a later answer.
        if (board && board->found) {
            ready.push_back(std::move(*it));
            it = g_queue.erase(it);
        } else {
            ++it;
        }
    }
    for (const SteamLeaderboardRequest& r : ready) {
        const SteamLeaderboard* board = FindBoard(r.name);
        if (!board || !board->found) continue;
        if (r.upload) {
            g_TraceConsole->Output("Sending queued LB post: %s, %d \n", r.name.c_str(), r.score);
            Upload(board->handle, r.score);
        } else {
            g_TraceConsole->Output("Sending queued LB get: %s, %d, %d, %d, %d \n", r.name.c_str(), r.requestId, r.type,
                                   r.start, r.end);
            Download(board->handle, r);
        }
    }
}

// Adds a leaderboard to the table; null when the table is full.
SteamLeaderboard* AddBoard(const std::string& name, bool creating) {
    // Entries whose find is still unanswered count towards the limit too.
    if (static_cast<int>(g_boards.size()) >= SteamLeaderboard_Max) {
        g_TraceConsole->Output("ERROR: too many leaderboards, \"%s\" refused\n", name.c_str());
        return nullptr;
    }
    g_boards.push_back(SteamLeaderboard{0, name, false, creating});
    return &g_boards.back();
}

// Known gives a usable handle, Waiting asks the caller to queue the request, and Refused means the
// table is full or the find could not be started.
enum class Lookup { Known, Waiting, Refused };

// The handle of the leaderboard, or a find started for it.
Lookup LookUp(const std::string& name, SteamLeaderboard_t* handle) {
    if (const SteamLeaderboard* board = FindBoard(name)) {
        *handle = board->handle;
        // The handle has been written in both cases, but it is usable only with Known.
        return board->found ? Lookup::Known : Lookup::Waiting;
    }
    if (!AddBoard(name, false)) return Lookup::Refused;
    // Sort and display are 0 because a find without create does not read them. The caller queues
    // its request after this returns, so a find that fails at once cannot end that request;
    // Refused tells the caller to do so.
    NewHandler<CLeaderboardFindHandler>(name, false, 0, 0)->Start();
    // A find the library did not start has already dropped the leaderboard.
    return FindBoard(name) ? Lookup::Waiting : Lookup::Refused;
}

// The download's result map: the scores as a JSON-like text.
std::string Escaped(const char* text) {
    std::string out;
    // A null text gives an empty string. Quotes and backslashes get a backslash in front, so a"b
    // becomes a\"b, and other bytes pass unchanged.
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '"' || *p == '\\') out.push_back('\\');
        out.push_back(*p);
    }
    return out;
}

int LeaderboardResultToMap(HTTP_REQ_CONTEXT* c, void*, int32_t* mapIndex) {
    // The failed map has the same keys as the good one, with status -1 and zeros, so the game can
    // read either in the same way.
    if (c->http_status < 0 || !c->data) {
        *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                             {"status", -1.0, nullptr},
                                             {"lb_name", 0.0, nullptr},
                                             {"num_entries", 0.0, nullptr},
                                             {"entries", 0.0, nullptr}});
        return 69;
    }
    const LeaderboardBlock* block = reinterpret_cast<const LeaderboardBlock*>(c->data);
    // The count is held to the array size here as well, so this loop does not depend on who filled
    // the block.
    const int32_t count = std::max(0, std::min(block->count, MaxEntries));
    ISteamFriends* friends = Steam_Friends();
    std::string entries = "{\n\"entries\": [\n";
    for (int32_t i = 0; i < count; ++i) {
        const LeaderboardEntry_t& e = block->entries[i];
        const char* persona = friends ? friends->GetFriendPersonaName(e.m_steamIDUser) : "";
        entries += "{ \"name\":\"" + Escaped(persona) + "\" , \"score\":" + std::to_string(e.m_nScore) +
                   " , \"rank\":" + std::to_string(e.m_nGlobalRank) + " }";
        // A comma follows each entry but the last, so three entries get two commas and an empty
        // list gets none.
        entries += i + 1 < count ? ",\n" : "\n";
    }
    entries += "]}";
    // Reads no further than the array. Like the entries text, this string has to outlive the call
    // below, which is given a pointer into it. The map reports success as status 0, although the
    // context holds 1.
    const std::string name(block->name, strnlen(block->name, NameSize));
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"status", 0.0, nullptr},
                                         {"lb_name", 0.0, name.c_str()},
                                         {"num_entries", static_cast<double>(count), nullptr},
                                         {"entries", 0.0, entries.c_str()}});
    return 69;
}

}  // namespace

void SteamUserStats_Start() {
    g_statsReady = false;
    g_statsChanged = false;
    // The callbacks are registered before the request goes out, so that its answer finds a
    // listener.
    g_userStats = std::make_unique<UserStatCallbacks>();
    if (ISteamUserStats* stats = Steam_UserStats()) stats->RequestCurrentStats();
}

void SteamUserStats_Stop() {
    g_userStats.reset();
    // Waiting requests are dropped without finishing their contexts, so they bring no event.
    g_queue.clear();
    // Finds, uploads and downloads still in flight give up their calls here,
    // while the library can still hear it. Their contexts stay in the list.
    g_handlers.clear();
    g_boards.clear();
    g_statsReady = false;
    g_statsChanged = false;
}

void SteamUserStats_StoreChanged() {
    // Cheap enough for a tick: without a change, or before the statistics have arrived, it returns
    // without asking Steam for anything.
    if (!g_statsReady || !g_statsChanged) return;
    ISteamUserStats* stats = Steam_UserStats();
    if (!stats) return;
    g_TraceConsole->Output("StoreStats called\n");
    // A refused call leaves the mark set for the next tick. Once the call is taken, the later
    // answer in OnStored is logged and does not set the mark again.
    if (stats->StoreStats()) g_statsChanged = false;
}

bool SteamStats_Ready() { return g_statsReady; }
void SteamStats_Changed() { g_statsChanged = true; }

double SteamLeaderboard_Create(const char* text, int sort, int display) {
    if (!Steam_LoggedOn()) {
        g_TraceConsole->Output("Create leaderboard failed: must be logged on\n");
        return 0.0;
    }
    const std::string name = TableName(text);
    SteamLeaderboard* board = FindBoard(name);
    // Asking again for a leaderboard that is known or being created succeeds without a new call.
    if (board && (board->found || board->creating)) return 1.0;
    // A plain find for this name is still open. The create goes out beside it and uses the same
    // entry.
    if (board)
        board->creating = true;
    else if (!AddBoard(name, true))
        return 0.0;
    NewHandler<CLeaderboardFindHandler>(name, true, sort, display)->Start();
    return 1.0;
}

double SteamLeaderboard_Upload(const char* text, int32_t score) {
    if (!Steam_LoggedOn()) {
        g_TraceConsole->Output("Upload score failed: must be logged on\n");
        return 0.0;
    }
    const std::string name = TableName(text);
    SteamLeaderboard_t handle = 0;
    switch (LookUp(name, &handle)) {
        case Lookup::Refused: return 0.0;
        case Lookup::Known: Upload(handle, score); break;
        // Sent by SendQueued when the handle arrives. The fields that belong to downloads are
        // filled with 0, and the id with -1.
        case Lookup::Waiting: g_queue.insert(g_queue.begin(), {name, true, 0, score, 0, 0, -1}); break;
    }
    return 1.0;
}

double SteamLeaderboard_Download(const char* text, int type, int start, int end) {
    if (!Steam_LoggedOn()) {
        g_TraceConsole->Output("Download scores failed: must be logged on\n");
        return -1.0;
    }
    // Not deleted here: from now on the context is reached through its id by the handler and by
    // FailDownload.
    HTTP_REQ_CONTEXT* c = new HTTP_REQ_CONTEXT(nullptr, static_cast<int32_t>(sizeof(LeaderboardBlock)),
                                               LeaderboardResultToMap, nullptr, nullptr);
    const int32_t id = c->id;
    const std::string name = TableName(text);
    SteamLeaderboardRequest request{name, false, type, 0, start, end, id};
    SteamLeaderboard_t handle = 0;
    switch (LookUp(name, &handle)) {
        // The caller still gets a valid id, and the refusal reaches the game as an event with
        // status -1, like other failed downloads.
        case Lookup::Refused: FailDownload(id); break;
        case Lookup::Known: Download(handle, request); break;
        case Lookup::Waiting: g_queue.insert(g_queue.begin(), std::move(request)); break;
    }
    return id;
}
