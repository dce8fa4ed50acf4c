/*
 * Keeps achievement postings in a list that is mirrored to a save file, and hands its first record
 * to the service. AchievementQueue_Init comes first, then AchievementQueue_Load fills the empty
 * list; later additions, removals and moves to the end are followed by AchievementQueue_Save.
 * AchievementQueue_Process takes the state from idle to posting, AchievementQueue_Complete turns
 * the service's answer into accepted or refused, and a later Process acts on it. Functions that
 * change the list hold one mutex and call Save, which locks it again, so the mutex must allow
 * nested locking by its owner.
 */
#include "Files/Function/Zarn_AchievementQueue.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "Files/Function/Linux/Zarn_FunctionsM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

bool AchievementsOnline = false;

namespace {

constexpr int WaitFrames = 600;

struct AchievementRecord {
    int32_t type;
    std::string name;
    // Raw bytes whose meaning depends on type: type 1 passes them to the service as they are,
    // types 2 and 3 read them as a float.
    uint8_t value[4];
};

struct AchievementQueue {
    std::list<AchievementRecord> records;
    int32_t state = AchievementQueue_Idle;
    // Names a record only while hasPosting is true. A std::list iterator stays valid when other
    // records are appended or this one is spliced, so Add may run while a posting is out.
    std::list<AchievementRecord>::iterator posting;
    bool hasPosting = false;
    int32_t wait = 0;
};

AchievementQueue g_queue;
Mutex g_lock;
// Set when the file was not taken whole: it is left as it is for the run.
bool g_keepFile = false;
std::string g_fileName;

struct Locked {
    Locked() { g_lock.Lock(); }
    ~Locked() { g_lock.Unlock(); }
};

void EnsureLock() {
    if (!g_lock.IsInitialised()) g_lock.Init("comsachievementcache");
}

bool Append(int32_t type, const char* name, size_t length, const void* value) {
    if (static_cast<int>(g_queue.records.size()) > AchievementQueue_Limit - 1) return false;
    AchievementRecord record;
    record.type = type;
    record.name.assign(name, length);
    std::memcpy(record.value, value, 4);
    g_queue.records.push_back(std::move(record));
    return true;
}

void Remove(std::list<AchievementRecord>::iterator it) {
    // The mark is cleared before the erase, which would leave posting pointing at a freed node.
    if (g_queue.hasPosting && g_queue.posting == it) g_queue.hasPosting = false;
    g_queue.records.erase(it);
    AchievementQueue_Save();
}

}  // namespace

const char* AchievementQueue_FileName() {
    const char* user = Zarn_GetUserName();
    if (!user) return nullptr;
    // The returned pointer belongs to g_fileName and lasts until the next call rebuilds the text.
    g_fileName = std::string(user) + "achievementcache.dat";
    return g_fileName.c_str();
}

void AchievementQueue_Init() {
    EnsureLock();
    Locked lock;
    g_queue.records.clear();
    g_queue.state = AchievementQueue_Idle;
    g_queue.hasPosting = false;
    g_queue.wait = 0;
    g_keepFile = false;
}

void AchievementQueue_Load() {
    EnsureLock();
    const char* file = AchievementQueue_FileName();
    if (!file) return;
    Locked lock;
    // A list that already holds records is kept, so a second call cannot add the file's records
    // twice.
    if (!g_queue.records.empty()) return;
    int size = 0;
    uint8_t* bytes = static_cast<uint8_t*>(LoadSave_ReadSaveFile(file, &size));
    if (!bytes) return;
    const size_t total = size > 0 ? static_cast<size_t>(size) : 0;
    size_t offset = 0;
    bool whole = true;
    while (offset < total) {
        // type, name up to its zero byte, value: all inside the file.
        if (total - offset < 4) {
            whole = false;
            break;
        }
        int32_t type;
        std::memcpy(&type, bytes + offset, 4);
        const size_t nameAt = offset + 4;
        const void* zero = std::memchr(bytes + nameAt, 0, total - nameAt);
        if (!zero) {
            whole = false;
            break;
        }
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (bytes + nameAt));
        // For type 1 and name "a" at offset 0, nameAt is 4, length 1, valueAt 6 and the next
        // offset 10. valueAt is at most total because the zero byte was found inside the file, so
        // the unsigned subtraction below cannot wrap.
        const size_t valueAt = nameAt + length + 1;
        if (total - valueAt < 4) {
            whole = false;
            break;
        }
        if (!Append(type, reinterpret_cast<const char*>(bytes + nameAt), length, bytes + valueAt)) {
            whole = false;
            break;
        }
        offset = valueAt + 4;
    }
    MemMgr_Free(bytes);
    // Writing back what was taken would lose the rest of a file not taken whole.
    if (whole)
        AchievementQueue_Save();
    else
        g_keepFile = true;
}

bool AchievementQueue_Add(int32_t type, const char* name, const void* value) {
    EnsureLock();
    if (!name || !value) return false;
    Locked lock;
    if (!Append(type, name, std::strlen(name), value)) return false;
    AchievementQueue_Save();
    return true;
}

void AchievementQueue_Save() {
    const char* file = AchievementQueue_FileName();
    if (!file || g_keepFile) return;
    EnsureLock();
    Locked lock;
    // No file is made for nothing: every save area would get one. A file
    // already there is emptied when its last record goes.
    if (g_queue.records.empty() && !LoadSave_SaveFileExists(file)) return;
    std::vector<uint8_t> bytes;
    for (const AchievementRecord& r : g_queue.records) {
        const uint8_t* type = reinterpret_cast<const uint8_t*>(&r.type);
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), r.name.begin(), r.name.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), r.value, r.value + 4);
    }
    // A failed write is not reported: the queue is written again at the next change.
    static const uint8_t none = 0;
    // An empty vector may give a null data pointer, so none stands in for it with a length of 0.
    LoadSave_WriteSaveFile(file, bytes.empty() ? &none : bytes.data(), static_cast<int>(bytes.size()));
}

void AchievementQueue_Process() {
    if (!AchievementsOnline) return;
    EnsureLock();
    Locked lock;
    if (g_queue.records.empty()) return;
    switch (g_queue.state) {
        case AchievementQueue_Idle: {
            auto head = g_queue.records.begin();
            g_queue.posting = head;
            g_queue.hasPosting = true;
            // Set before the service is called, so that Complete accepts a report made during the
            // call itself.
            g_queue.state = AchievementQueue_Posting;
            if (head->type == 1) {
                Zarn_ServicePostAchievement(head->type, head->name.c_str(), head->value);
            } else if (head->type == 2 || head->type == 3) {
                float value;
                std::memcpy(&value, head->value, 4);
                Zarn_ServicePostValue(head->type, head->name.c_str(), value);
            } else {
                // A type outside 1 to 3 cannot be posted: it is dropped from the list and the
                // file, and the usual wait follows before the next record.
                Remove(head);
                g_queue.wait = WaitFrames;
                g_queue.state = AchievementQueue_Waiting;
            }
            break;
        }
        case AchievementQueue_Posting:
            break;
        case AchievementQueue_Accepted:
            if (g_queue.hasPosting) Remove(g_queue.posting);
            g_queue.state = AchievementQueue_Idle;
            break;
        case AchievementQueue_Refused:
            g_queue.wait = WaitFrames;
            g_queue.state = AchievementQueue_Waiting;
            // The next attempt starts with the following record.
            if (g_queue.hasPosting) {
                g_queue.records.splice(g_queue.records.end(), g_queue.records, g_queue.posting);
                g_queue.hasPosting = false;
                AchievementQueue_Save();
            }
            break;
        // A wait of 600 takes 600 calls to reach 0, one more to become idle, and the call after
        // that posts. Calls made while offline or with an empty list do not count.
        case AchievementQueue_Waiting:
            if (g_queue.wait <= 0)
                g_queue.state = AchievementQueue_Idle;
            else
                --g_queue.wait;
            break;
        default:
            g_queue.state = AchievementQueue_Idle;
            break;
    }
}

void AchievementQueue_Complete(bool accepted) {
    EnsureLock();
    Locked lock;
    // A report that comes when no posting is out is ignored, as is a second one before Process has
    // acted on the first.
    if (g_queue.state == AchievementQueue_Posting)
        g_queue.state = accepted ? AchievementQueue_Accepted : AchievementQueue_Refused;
}

void AchievementQueue_Shutdown() {
    // Saving has to come first, as Init clears both the list and g_keepFile.
    AchievementQueue_Save();
    AchievementQueue_Init();
}

int AchievementQueue_Count() {
    EnsureLock();
    Locked lock;
    return static_cast<int>(g_queue.records.size());
}

int32_t AchievementQueue_State() { return g_queue.state; }

bool AchievementQueue_Record(int i, int32_t* type, const char** name, uint32_t* value) {
    if (i < 0 || i >= static_cast<int>(g_queue.records.size())) return false;
    auto it = std::next(g_queue.records.begin(), i);
    if (type) *type = it->type;
    // The name pointer belongs to the record and is lost when that record is removed.
    if (name) *name = it->name.c_str();
    if (value) std::memcpy(value, it->value, 4);
    return true;
}
