// The resource built-ins: queries and changes of sprites, backgrounds, sounds,
// paths, scripts, time lines, objects and rooms, and the asset lookups. The
// tables and records do the work; these check and convert the arguments.
#pragma once

// Registers the group with the argument counts of the game data in force
// (GameDataVersion: 800 for "GEN8", 700 for "GENL").
void InitResourceFunctions();
