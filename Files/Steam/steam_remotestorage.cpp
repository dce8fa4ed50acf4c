/*
 * Puts the Steam overlay, screenshots, cloud files and workshop publishing behind free functions,
 * with callback objects that live between the matching Start and Stop calls. A workshop publish
 * takes several steps: SteamWorkshop_Publish checks its input, fills g_workshop and starts one
 * share for the file and one for a preview, CFileShareResultHandler counts the answers down, and
 * the last one leads to PublishAfterShares, whose result OnPublished handles. Cloud writes and
 * reads finish within the call. Functions that need a Steam interface fetch it when called and
 * give a failure value when it is null.
 */
#include "Files/Steam/steam_remotestorage.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Steam/Steam_Callbacks.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int PathSize = 1024;

// ---------------------------------------------------------------------------
// Overlay and screenshots

class CSteamFriendsCallbacks {
public:
    // The member callback is bound to this object's address, so the object is held by pointer and
    // stays in place until Stop destroys it.
    CSteamFriendsCallbacks() : m_callback(this, &CSteamFriendsCallbacks::OnOverlay) {}
    bool active = false;

private:
    void OnOverlay(GameOverlayActivated_t* p) {
        active = p->m_bActive != 0;
        g_TraceConsole->Output(active ? "Steam overlay now active\n" : "Steam overlay now inactive\n");
    }
    CCallback<CSteamFriendsCallbacks, GameOverlayActivated_t> m_callback;
};

class ScreenshotCallbacks {
public:
    ScreenshotCallbacks() : m_callback(this, &ScreenshotCallbacks::OnRequest) {}
    bool requested = false;

private:
    void OnRequest(ScreenshotRequested_t*) { requested = true; }
    CCallback<ScreenshotCallbacks, ScreenshotRequested_t> m_callback;
};

std::unique_ptr<CSteamFriendsCallbacks> g_overlay;
std::unique_ptr<ScreenshotCallbacks> g_screenshots;

// The full path of a file the game names: the save area first, then the
// program folder; empty when neither has it.
std::string LocalPath(const char* name) {
    // Starts as an empty string, so a name found in neither place comes back as an empty path,
    // which callers test for.
    char path[PathSize] = "";
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, PathSize, name);
    else if (LoadSave_ProgramFileExists(name))
        LoadSave_GetProgramPath(path, PathSize, name);
    return path;
}

// ---------------------------------------------------------------------------
// Sharing and the workshop

struct WorkshopState {
    // Set by SteamWorkshop_Publish and cleared when the publish result arrives or
    // PublishAfterShares gives up. While it is set a second publish is refused, which keeps the
    // fields below from being overwritten in mid-flight.
    bool inProgress = false;
    // One failed share is enough to set this, and it stays set until the next publish starts, so a
    // later success of the other share cannot hide it.
    bool shareFailed = false;
    // Share answers still to come: 2 at the start with a preview, 1 without.
    int pendingShares = 0;
    // Copies, because PublishWorkshopFile goes out from a later callback, when the caller's
    // strings may be gone.
    std::string file, preview, title, description;
};
WorkshopState g_workshop;

class RemoteStorageCallbacks {
public:
    // Success and failure both end the publish, so that a new one can start afterwards.
    void OnPublished(RemoteStoragePublishFileResult_t* p, bool ioFailure) {
        if (ioFailure || p->m_eResult != k_EResultOK)
            g_TraceConsole->Output("Error publishing to workshop - error code %d\n", p->m_eResult);
        else
            g_TraceConsole->Output("workshop publish success\n");
        g_workshop.inProgress = false;
    }
    // Tracks a single call at a time; the inProgress flag keeps a second publish from replacing
    // it.
    CCallResult<RemoteStorageCallbacks, RemoteStoragePublishFileResult_t> publish;
};
std::unique_ptr<RemoteStorageCallbacks> g_remoteStorage;

void PublishAfterShares();

// One share in flight: a plain one, or one of the files of a publish.
class CFileShareResultHandler {
public:
    explicit CFileShareResultHandler(bool forWorkshop) : m_forWorkshop(forWorkshop) {}
    void Start(SteamAPICall_t call) { m_result.Set(call, this, &CFileShareResultHandler::OnResult); }

private:
    void OnResult(RemoteStorageFileShareResult_t* p, bool ioFailure);
    bool m_forWorkshop;
    CCallResult<CFileShareResultHandler, RemoteStorageFileShareResult_t> m_result;
};

// Shares in flight, released as their results are handled (or at shutdown).
std::vector<std::unique_ptr<CFileShareResultHandler>> g_shares;

// Destroys the handler that calls it, so after this call the handler must not touch its own
// members.
void Release(CFileShareResultHandler* handler) {
    for (auto it = g_shares.begin(); it != g_shares.end(); ++it)
        if (it->get() == handler) {
            // Ownership moves out before the erase, so the list is already consistent when the
            // handler's destructor runs at the return.
            std::unique_ptr<CFileShareResultHandler> owned = std::move(*it);
            g_shares.erase(it);
            return;  // destroyed here, after its handler ran
        }
}

// A plain share logs its outcome and ends. A workshop share also records a failure and takes part
// in the countdown.
void CFileShareResultHandler::OnResult(RemoteStorageFileShareResult_t* p, bool ioFailure) {
    if (!m_forWorkshop) {
        if (ioFailure)
            g_TraceConsole->Output("File share failed : IO Failure\n");
        else if (p->m_eResult == k_EResultOK)
            g_TraceConsole->Output("File share success\n");
        else
            g_TraceConsole->Output("File share failed with error: %d\n", p->m_eResult);
        Release(this);
        return;
    }
    if (ioFailure) {
        g_TraceConsole->Output("File share failed: IO Failure\n");
        // The publish is not ended here: the other share may still be in flight, and its answer
        // must be counted before a new publish may set the count again.
        g_workshop.shareFailed = true;
    } else if (p->m_eResult == k_EResultOK) {
        g_TraceConsole->Output("File share success\n");
    } else {
        g_TraceConsole->Output("File share failed with error: %d\n", p->m_eResult);
        g_workshop.shareFailed = true;
    }
    Release(this);
    // Uses globals alone, as this object is gone by now. With a preview the first answer takes the
    // count from 2 to 1 and nothing follows; the second takes it to 0 and the publish goes on.
    if (--g_workshop.pendingShares <= 0) PublishAfterShares();
}

bool StartShare(ISteamRemoteStorage* storage, const char* name, bool forWorkshop) {
    // The list holds pointers, so a handler keeps its address when the list grows, and the call
    // result bound to it stays valid.
    g_shares.push_back(std::make_unique<CFileShareResultHandler>(forWorkshop));
    g_shares.back()->Start(storage->FileShare(name));
    return true;
}

void PublishAfterShares() {
    g_workshop.pendingShares = 0;
    ISteamRemoteStorage* storage = Steam_RemoteStorage();
    // Checked again because time has passed since SteamWorkshop_Publish looked. Giving up must
    // clear inProgress, or later publishes would be refused.
    if (g_workshop.shareFailed || !storage || !g_remoteStorage) {
        g_workshop.inProgress = false;
        return;
    }
    ISteamUtils* utils = Steam_Utils();
    const SteamAPICall_t call = storage->PublishWorkshopFile(
        g_workshop.file.c_str(), g_workshop.preview.c_str(), utils ? utils->GetAppID() : 0, g_workshop.title.c_str(),
        g_workshop.description.c_str(), k_ERemoteStoragePublishedFileVisibilityPublic, nullptr,
        k_EWorkshopFileTypeCommunity);
    g_remoteStorage->publish.Set(call, g_remoteStorage.get(), &RemoteStorageCallbacks::OnPublished);
    // A library that starts no call would leave the publish running for ever.
    if (!call) g_workshop.inProgress = false;
}

}  // namespace

void SteamOverlay_Start() { g_overlay = std::make_unique<CSteamFriendsCallbacks>(); }
void SteamOverlay_Stop() { g_overlay.reset(); }

void SteamScreenshots_Start() {
    g_screenshots = std::make_unique<ScreenshotCallbacks>();
    // Hooking makes Steam send a request instead of taking the picture itself, so the callback
    // object is created first to be there for it.
    if (ISteamScreenshots* screenshots = Steam_Screenshots()) screenshots->HookScreenshots(true);
}
void SteamScreenshots_Stop() { g_screenshots.reset(); }

void SteamRemoteStorage_Start() {
    g_remoteStorage = std::make_unique<RemoteStorageCallbacks>();
    g_workshop = WorkshopState();
}
void SteamRemoteStorage_Stop() {
    // Destroying the call results drops their pending calls, so no late answer reaches the state
    // reset below.
    g_remoteStorage.reset();
    g_shares.clear();
    g_workshop = WorkshopState();
}

bool SteamOverlay_IsActive() { return g_overlay && g_overlay->active; }

bool SteamOverlay_Activate(int dialog) {
    // The position is the dialog number callers pass, so the order must stay, and the upper bound
    // of 5 below must follow the size of the list.
    static const char* const Dialogs[] = {"Friends",  "Community",         "Players",
                                          "Settings", "OfficialGameGroup", "Achievements"};
    ISteamFriends* friends = Steam_Friends();
    if (!friends || dialog < 0 || dialog > 5) return false;
    friends->ActivateGameOverlay(Dialogs[dialog]);
    return true;
}

// Several requests between two looks count as one, since a flag is kept and not a number.
bool SteamScreenshots_TakeRequest() {
    if (!g_screenshots || !g_screenshots->requested) return false;
    g_screenshots->requested = false;
    return true;
}

double SteamScreenshots_Send(const char* file, int width, int height) {
    const std::string path = LocalPath(file);
    ISteamScreenshots* screenshots = Steam_Screenshots();
    if (path.empty()) {
        g_TraceConsole->Output("steam_send_screenshot: failed to find file %s\n", file);
        return -1.0;
    }
    // A missing interface gives the same -1 as a missing file, but without a console line.
    if (!screenshots) return -1.0;
    return static_cast<double>(screenshots->AddScreenshotToLibrary(path.c_str(), nullptr, width, height));
}

bool SteamCloud_Write(const char* name, const void* data, int32_t size) {
    ISteamRemoteStorage* storage = Steam_RemoteStorage();
    if (!storage || size < 0) return false;
    // The result is ignored, so a name that is not in the cloud yet is written all the same.
    storage->FileForget(name);
    if (!storage->FileWrite(name, data, size)) return false;
    storage->SetSyncPlatforms(name, k_ERemoteStoragePlatformAll);
    return true;
}

bool SteamCloud_WriteLocalFile(const char* cloudName, const char* localName) {
    const std::string path = LocalPath(localName);
    if (path.empty()) {
        g_TraceConsole->Output("Failed to find local file %s\n", localName);
        return false;
    }
    int size = 0;
    void* bytes = LoadSave_ReadWholeFile(path.c_str(), &size);
    if (!bytes) {
        g_TraceConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return false;
    }
    const bool written = SteamCloud_Write(cloudName, bytes, size);
    // The buffer belongs to this function and is freed whether or not the write worked.
    MemMgr_Free(bytes);
    return written;
}

// An empty answer can mean no interface, no such file, an empty file or a short read; the caller
// cannot tell them apart.
std::string SteamCloud_Read(const char* name) {
    ISteamRemoteStorage* storage = Steam_RemoteStorage();
    if (!storage) return "";
    if (!storage->FileExists(name)) {
        g_TraceConsole->Output("File read failed: file does not exist\n");
        return "";
    }
    const int32_t size = storage->GetFileSize(name);
    if (size <= 0) return "";
    // One extra zero byte ends the text even when the file has none: a file of 5 bytes gets a
    // buffer of 6.
    std::vector<char> bytes(static_cast<size_t>(size) + 1, 0);
    if (storage->FileRead(name, bytes.data(), size) != size) return "";
    return std::string(bytes.data());  // a text ends at its first zero byte
}

// True means that the upload was started; its outcome is logged later by the share handler.
bool SteamCloud_Share(const char* name) {
    ISteamRemoteStorage* storage = Steam_RemoteStorage();
    if (!storage) return false;
    if (!Steam_LoggedOn()) {
        g_TraceConsole->Output("File share failed: must be logged on\n");
        return false;
    }
    if (!storage->FileExists(name)) {
        g_TraceConsole->Output("File share failed: \"%s\" does not exist, must write first\n", name);
        return false;
    }
    g_TraceConsole->Output("Uploading %s to cloud...\n", name);
    return StartShare(storage, name, false);
}

// The checks come before any change to g_workshop, so a refused call leaves a running publish as
// it was.
bool SteamWorkshop_Publish(const char* file, const char* preview, const char* title, const char* description) {
    ISteamRemoteStorage* storage = Steam_RemoteStorage();
    if (!storage || !g_remoteStorage) return false;
    if (g_workshop.inProgress) {
        g_TraceConsole->Output("Workshop publish already in progress...\n");
        return false;
    }
    if (!storage->FileExists(file)) {
        g_TraceConsole->Output("Write file \"%s\" to remote storage first\n", file);
        return false;
    }
    // An empty string means no preview; the pointer itself must not be null.
    const bool hasPreview = preview[0] != 0;
    if (hasPreview && !storage->FileExists(preview)) {
        g_TraceConsole->Output("Write file \"%s\" to remote storage first\n", preview);
        return false;
    }
    if (!Steam_LoggedOn()) {
        g_TraceConsole->Output("Workshop publish error - user must be logged on\n");
        return false;
    }
    g_TraceConsole->Output("workshop publish - uploading to cloud...\n");
    g_workshop.inProgress = true;
    g_workshop.shareFailed = false;
    // The full count is set before the first share starts, so the answer for the file cannot bring
    // it to 0 while the preview is still to be shared.
    g_workshop.pendingShares = hasPreview ? 2 : 1;
    g_workshop.file = file;
    g_workshop.preview = preview;
    g_workshop.title = title;
    g_workshop.description = description;
    StartShare(storage, file, true);
    if (hasPreview) StartShare(storage, preview, true);
    return true;
}
