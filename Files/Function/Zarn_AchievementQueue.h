// The offline achievement cache: postings an online achievement service has
// not yet accepted wait in a queue kept in the save area between runs. Once a
// frame the head is offered to the service, one posting at a time; a refused
// posting goes to the end and the next is offered about 600 frames later.
// This platform has no achievement service: the queue is read at start-up and
// written back, nothing is posted.
//
// The file (little-endian, records back to back to its end): a 32-bit type,
// the name and its zero byte, a 4-byte value. Its name is the user's name
// followed by "achievementcache.dat".
//
// Every change of the queue happens under the lock "comsachievementcache".
#pragma once

#include <cstdint>

// Whether the service is reachable; the queue moves only while it is.
extern bool AchievementsOnline;

// The queue holds at most this many records (a record is refused when it
// already holds more than 2048).
constexpr int AchievementQueue_Limit = 2049;

enum AchievementQueueState : int32_t {
    AchievementQueue_Idle = 0,
    AchievementQueue_Posting = 1,
    AchievementQueue_Accepted = 2,
    AchievementQueue_Refused = 3,
    AchievementQueue_Waiting = 4,
};

// Creates the lock (once) and empties the queue without writing the file.
void AchievementQueue_Init();
// Reads the file into an empty queue and writes it back once. Every name is
// bounded by the file; a file that is not taken whole (a cut record, more
// records than the queue holds) is left as it is.
void AchievementQueue_Load();
// Appends a record and writes the file; false (nothing written) when full.
bool AchievementQueue_Add(int32_t type, const char* name, const void* value);
// Writes the whole queue as the file (an empty queue empties a file that is
// there and makes none).
void AchievementQueue_Save();
// One step of the posting states (every frame).
void AchievementQueue_Process();
// The service's report on the posting being made: accepted or refused.
void AchievementQueue_Complete(bool accepted);
// Saves the queue and empties it (the shutdown).
void AchievementQueue_Shutdown();

int AchievementQueue_Count();
int32_t AchievementQueue_State();
// The record at position i (type, name), for tests and diagnostics; false outside the queue.
bool AchievementQueue_Record(int i, int32_t* type, const char** name, uint32_t* value);
// "playerachievementcache.dat" here.
const char* AchievementQueue_FileName();
