// The command line: its tokens, kept for the game (parameter_count,
// parameter_string), and the engine switches its options set. Parsed at every
// start of the restart loop. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one token and its terminating zero; a longer token is refused whole.
constexpr int CommandTokenBufferSize = 4096;
// Tokens kept for the game; later tokens still act as options but are not kept.
constexpr int CommandTokenMax = 100;
// Table entries beyond the count that hold the values of "-exit" and "-dir".
constexpr int CommandTokenExit = 100;
constexpr int CommandTokenDir = 101;

// The token being read.
extern char g_CommandTokenBuffer[CommandTokenBufferSize];
// Managed copies of the tokens, 0 .. count - 1 (entry 0: the program as the
// system named it), then the two value entries above (null when not given).
extern char* g_CommandTokens[CommandTokenMax + 2];
extern int g_CommandTokenCount;

int Command_TokenCount();
// Token i for 0 .. count - 1, else null.
const char* Command_Token(int i);

// Switches every parse starts from.
extern bool DebugMode;                 // "-debug" (no game file known yet) or "Debug" of "options.ini"
extern bool g_DllCallsOff;             // "-ext": external DLL calls return at once
extern bool g_RecordFlag;              // "-record"
extern bool g_PlaybackFlag;            // "-playback"
extern bool g_NoAudio;                 // "-noaudio"
extern bool g_InAWindow;               // "-inawindow": the options chunk's full screen reads as off
extern uint32_t g_DebugOverlayFlags;   // 2: frame-rate line ("-debug"), 0x10: "-audiodebug"
extern bool g_NoErrorsGiven;           // "-noerrors" was in this parse: the error dialogs stay off

// Switches that keep their value between parses.
extern bool g_TraceFlag;               // "-trace": the interpreter prints its calls
extern bool g_SoftwareVertexProcessing;  // "-software"
extern bool g_ManualClears;            // "-intel"
extern bool g_SmallBatches;            // "-intel"
extern bool g_NetworkDebug;            // "-networkdebug": packets dumped in hexadecimal
extern bool g_NoAdapterTest;           // "-vanillaGFX"
// File names given on the command line: managed texts, null when not given.
extern char* g_RecordFile;
extern char* g_PlaybackFile;
extern char* g_OutputFile;             // also handed to the message console
extern char* g_DebugOutputFile;        // also handed to the trace console
extern char* g_ProfileDumpFile;
extern int g_ProfileDumpCount;

// Reads the token that starts at or after position in text into the token
// buffer and appends it to the token table; returns the position of the byte
// that ended it. At the end of the text (or with no text) the buffer is empty,
// nothing is added and position comes back unchanged. Bytes from 1 to 32 outside
// double quotes separate tokens; the quotes themselves are not copied. A token
// too long for the buffer is consumed but refused: the buffer stays empty.
size_t NextCommandLineToken(size_t position, const char* text);
// The same reading into out (outSize bytes) without touching the token table
// or the console; a token that does not fit leaves out empty and sets tooLong.
size_t Command_ScanToken(size_t position, const char* text, char* out, size_t outSize, bool* tooLong);

// Resets the per-parse switches, then reads every token of text and applies
// the options among them. A null text only resets the switches.
void ParseCommandLine(const char* text);

// The game-flow commands: none changes the room at once; each leaves a request
// for the main loop's end of frame.
void Game_End();
void Run_GameEnd();
void Run_GameRestart();
// A room that does not exist is a fatal error and the request ends the game.
void Run_RoomGoto(int room);
void Run_RoomGotoPrevious();
void Run_RoomGotoNext();
void Run_RoomRestart();
