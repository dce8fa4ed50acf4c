// Steam statistics, achievements and leaderboards. Leaderboards are known by
// name: each is found once, uploads and downloads that come before its
// handle wait in a queue, and downloaded scores reach the game as the
// asynchronous Steam event (Other 69) with a map in async_load.
#pragma once

#include <cstdint>

// The statistics callbacks (start-up asks for the current statistics), and
// at shutdown every waiting request and every find, upload and download in
// flight.
void SteamUserStats_Start();
void SteamUserStats_Stop();
// From the tick: stores the statistics when they are ready and changed.
void SteamUserStats_StoreChanged();

bool SteamStats_Ready();
// Marks the statistics changed (a change the library accepted).
void SteamStats_Changed();

// The most leaderboards known at once; a further name is refused.
constexpr int SteamLeaderboard_Max = 31;

// 1 asked, 0 refused (not logged on, or no room for another leaderboard).
double SteamLeaderboard_Create(const char* name, int sort, int display);
double SteamLeaderboard_Upload(const char* name, int32_t score);
// The request id whose event brings the scores, or -1 when not logged on.
double SteamLeaderboard_Download(const char* name, int type, int start, int end);
