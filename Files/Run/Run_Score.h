// The table of the ten best scores with names, kept in "hiscore.dat" in the
// save area: read when the built-ins are registered, written at shutdown when
// an entry was added. No highscore window exists on this platform; the
// display settings are only kept.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr int ScoreCount = 10;
// Longest stored name in bytes: a longer one makes a file unreadable, so names
// are cut to it (at a character boundary) when they enter the table.
constexpr int ScoreNameMax = 256;

struct ScoreEntry {
    char* name;  // managed UTF-8 text, or null for none
    int32_t score;
};

// The display settings (kept, not used here).
struct ScoreDisplay {
    char* caption;     // managed, or null
    char* escapeHint;  // managed, or null
    int32_t background;
    bool border;
    int32_t backgroundColour;
    int32_t newColour;
    int32_t otherColour;
    char* fontName;  // managed, or null
    int32_t fontSize;
};

extern ScoreEntry g_Scores[ScoreCount];  // positions 1..10 at 0..9
extern bool g_ScoresChanged;
extern ScoreDisplay g_ScoreDisplay;
extern int32_t g_ScoreLastPosition;

// Module start-up: every entry (empty-entry name, 0), settings to their start.
void Score_Init();
// Reads "hiscore.dat" from the save area.
void Score_Load();
// Writes it when the table changed.
void Score_Save();
// Frees the names and texts (the end of a run).
void Score_Free();
// The score form of the start sequence: nothing to create on this platform.
void ScoreForm_Init();

// Parses a file image: "HISC", the total size, ten entries. A foreign or short
// file changes nothing; a damaged entry stops the reading and keeps it and the
// entries after it as they were. Clears the changed flag.
void Score_ParseFile(const uint8_t* data, int size);
void Score_LoadFile(const char* path);
// Writes the table to the path (whole, or not at all). Clears the changed flag.
bool Score_SaveFile(const char* path);

void Score_Set(int position, const char* name, int32_t score);
void Score_Clear();
// Inserts below every equal score; marks the table changed when it enters.
void Score_Add(const char* name, int32_t score);
// 0 and "" for a position outside 1..10.
int32_t Score_GetValue(int position);
const char* Score_GetName(int position);
void Score_Show(int32_t score);

// The empty-entry name ("<nobody>" at first); null leaves entries nameless.
void Score_SetEmptyName(const char* name);
void Score_SetCaption(const char* text);
void Score_SetEscapeHint(const char* text);
void Score_SetFont(const char* name, int32_t size);
