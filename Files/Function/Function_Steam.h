// The Steam built-ins: the overlay, the user, cloud files, the workshop,
// screenshots, statistics, achievements and leaderboards.
#pragma once

// Starts Steam (once), then registers the group (after the "Shaders.."
// caption).
void InitSteamFunctions();
