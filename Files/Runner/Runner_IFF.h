// The game data in memory (the "IFF wad"): locating and reading it, the header
// pass before any module is up, the chunk walk that hands each chunk to its
// module's loader, the general chunk, the code, variable and function chunks
// and their reference fix-ups, the texture chunk, and the debug side file.
//
// Container: "FORM", the length L of everything after that word, then chunks
// of a 4-character identifier, a length N and N bytes of data, up to L + 8. All
// words are 32-bit little-endian; every offset stored in the data counts from
// the container's first byte; offset 0 means none. The container stays in
// memory, unchanged but for the fix-ups, until IFFWad_Free: loaders keep
// pointers into it.
//
// Damaged data (anything that would take a read outside the container or a
// chunk, a size that is not L + 8, a fix-up outside the code chunk) is refused:
// the reader reports it and the passes return false.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Runner/Runner_Reader.h"

class IniFile;

// Signature of every chunk loader of another module: (chunk data, chunk length,
// container). The container is the one being loaded (IFFWad_ChunkReader gives
// the checked reader over the chunk).
using IFFChunkLoader = bool (*)(uint8_t* chunk, uint32_t length, uint8_t* data);

// The general-chunk kind: 800, or 700 once the dispatcher met "GEN7" or "GENL".
extern int32_t GameDataVersion;

// What the general chunk gives the engine.
struct IFFWadGeneral {
    bool present;              // a general chunk was read
    int32_t version;           // byte 1 of word 0
    int32_t gameId;            // word 5
    int32_t lastInstanceId;    // word 3
    int32_t lastTileId;        // word 4
    uint8_t kept[16];          // words 6-9, kept without a reader
    int32_t windowWidth;       // word 15 (version above 7), 800 before any game data
    int32_t windowHeight;      // word 16 (version above 7), 480 before any game data
    uint32_t optionFlags;      // word 17 (version above 7): WindowOptionFlags, 0x1000 Steam, 0x2000 roaming
    uint64_t keptValue;        // words 26-27 (version above 10), no reader
    uint64_t featureMask;      // words 28-29 (version 12 and above), else all bits set
    uint32_t steamAppId;       // word 30 (version 13 and above), else 0
    const char* configName;    // word 2 (managed copy, or null): os_get_config
    const char* displayName;   // word 10 (managed copy, or null): names the save folder
    const char* caption;       // word 25 (version above 9; managed copy, or null)
    int32_t roomOrderCount;    // the room order, checked by GEN8_Load
    uint32_t roomOrderOffset;  // container offset of its first room index
};

// The state kept for the game data of this turn of the restart loop.
struct IFFWad {
    uint8_t* data;        // the container (null when none)
    uint32_t size;
    bool ownsData;        // data is a managed block freed by IFFWad_Free
    bool damaged;         // a check failed: the data is refused
    bool readFromProgram; // the game file is read from the program folder (else the save area)
    IniFile* optionsIni;  // "options.ini" beside the game file, held for the run (or null)

    uint32_t generalStart, generalLength;  // general chunk data (0 length: none)
    IFFWadGeneral general;

    uint32_t stringTable, stringCount;     // container offset of the strings' offset words
    uint32_t codeTable, codeCount;         // container offset of the code entries' offset words
    uint32_t codeStart, codeLength;        // data of the code chunk the fix-ups stay inside
    bool bytecodePresent;                  // a non-empty code chunk was met
    uint32_t variStart, variLength;
    uint32_t tpagStart, tpagLength;        // remembered for TXTR_Load (0 length: none yet)
    int32_t* textureIds;                   // managed: the texture made for each TXTR entry
    uint32_t textureCount;

    // The debug side file (".zrdebug").
    uint8_t* debugData;
    uint32_t debugSize;
    bool ownsDebugData;
    uint32_t dbgiStart, dbgiLength;  // chunk data of "DBGI" (count word first)
    uint32_t scptStart, scptLength;  // chunk data of "SCPT"
    uint32_t instStart, instLength;  // chunk data of "INST" after its count word
    uint32_t instCount;
};
extern IFFWad g_IFFWad;

// ---------------------------------------------------------------------------
// Passes

// Locates the game data (inside the program, else the game file, else the file
// chosen in the open-file dialog) and reads it, "options.ini" and the debug side
// file beside it. Without any game data it shows "Unable to find game!!" and
// ends the process with code 1 (a cancelled dialog: code 1 silently). False
// when the data is damaged (the caller ends the start-up).
bool RunnerLoadGame();
// The header pass: general chunk (and the built-in registration), strings, code
// entries and the variable fix-ups. False for damaged data.
bool IFFWad_PreScan(uint8_t* data, uint32_t size);
// Prints "LoadGameData()\n" and dispatches the container read by RunnerLoadGame.
bool LoadGameData();
// Resets the modules' tables, walks every chunk to its loader and binds the
// compiled code's link tables. False for an unknown chunk identifier (the walk
// goes on) and for damaged data (the walk stops).
bool IFFWad_Dispatch(uint8_t* data, uint32_t size);
// Records the side file's chunks (the block stays the caller's). False, with
// nothing recorded, for a damaged side file.
bool IFFWad_LoadDebugFile(uint8_t* data, uint32_t size);
// Releases the game data and the side file and forgets every address into them.
void IFFWad_Free();
// The installed compiled code's embedded data counts as unread again (a newly
// installed table: its game runs from its own data first).
void IFFWad_ResetEmbedded();

// ---------------------------------------------------------------------------
// Chunk loaders of the container itself

bool GEN8_Load(uint8_t* chunk, uint32_t length);
bool CODE_Walk(uint8_t* chunk, uint32_t size, uint8_t* data);
bool VARI_Load(uint8_t* chunk, uint32_t size, uint8_t* data);
bool FUNC_Load(uint8_t* chunk, uint32_t size, uint8_t* data);
bool TXTR_Load(uint8_t* chunk, uint32_t size);

// ---------------------------------------------------------------------------
// Accessors

const IFFWadGeneral& IFFWad_General();
// The configuration name (os_get_config); "" when there is none.
const char* IFFWad_ConfigName();
// Room order entry i (0 <= i < count), from the general chunk.
int32_t IFFWad_RoomOrderCount();
int32_t IFFWad_RoomOrderEntry(int32_t i);

// The strings table (bytecode string operands): text of entry index, or null for
// an index outside the table or an entry of 0. Every entry was checked by the
// header pass.
int32_t IFFWad_StringCount();
const char* IFFWad_String(int32_t index);
// The same text as a managed block of its own, made at first use and kept
// until the container goes: a value taking it shares the block (a value's text
// never changes) instead of copying the text.
const char* IFFWad_StringBlock(int32_t index);

// The code entries of the code chunk (checked by the header pass).
bool IFFWad_BytecodePresent();
int32_t IFFWad_CodeCount();
// Name, bytecode and its length of code entry index; false outside the table.
bool IFFWad_CodeEntry(int32_t index, const char** name, uint8_t** bytecode, int32_t* length);

// Code indices met in the data name compiled functions (when compiled code is
// installed) or code-chunk entries: an index outside that table is damage,
// reported by the reader at offset. -1 (no code) is allowed.
bool IFFWad_CheckCodeIndex(int32_t index, const IFFReader& reader, uint64_t offset);

// The checked reader over a chunk of the container being loaded (for loaders).
IFFReader IFFWad_ChunkReader(uint8_t* chunk, uint32_t length);

// Debug side file: the debug block of a code index ({count m, m words}), the
// source text of a code index, the instance records. False / null when absent
// or out of range.
bool IFFWad_DebugInfo(int32_t codeIndex, uint32_t* count, const uint8_t** words);
const char* IFFWad_DebugSource(int32_t codeIndex);
const uint8_t* IFFWad_DebugInstances(uint32_t* count, uint32_t* bytes);
