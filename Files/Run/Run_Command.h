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

// ---------------------------------------------------------------------------
// Instance commands behind the instance built-ins, the action built-ins and the
// motion built-ins. Targets: -1 self, -2 other, -3 all, -4 noone, 0..99999 an
// object index (with its descendants), 100000 up an instance id. Queries see
// live (not destroyed), active (not deactivated) instances only and answer
// null for none.

class CObjectInstance;

constexpr int TARGET_SELF = -1;
constexpr int TARGET_OTHER = -2;
constexpr int TARGET_ALL = -3;
constexpr int TARGET_NOONE = -4;
constexpr int TARGET_FIRST_INSTANCE = 100000;

// text followed by number in decimal, in one static buffer each call overwrites.
const char* Run_MessageWithNumber(const char* text, int number);

// Null (after a non-fatal error) when the object does not exist; the new
// instance has had its Create event.
CObjectInstance* Run_InstanceCreate(int object, float x, float y);
// Runs the Destroy event once, then marks the instance destroyed.
void Run_InstanceDestroy(CObjectInstance* instance);
void Run_InstanceChange(CObjectInstance* instance, int object, bool performEvents);
void Run_InstanceSetSprite(CObjectInstance* instance, int sprite);
// The copy (in the caller's lists, re-sorted by depth after the stage), or null.
CObjectInstance* Run_InstanceCopy(CObjectInstance* instance, bool performCreate);
int Run_InstanceNumber(int target);
CObjectInstance* Run_InstancePosition(float x, float y, int target);
CObjectInstance* Run_InstanceNearest(float x, float y, int target);
CObjectInstance* Run_InstanceFurthest(float x, float y, int target);
// n counts from 0 in depth order (object lists in their order).
CObjectInstance* Run_InstanceFind(int target, int n);
// What meets the instance were it at (x, y); the instance ends where it was.
CObjectInstance* Run_InstancePlace(CObjectInstance* instance, float x, float y, int target);
bool Run_PlaceMeeting(CObjectInstance* instance, int target, float x, float y);
CObjectInstance* Run_CollisionPoint(CObjectInstance* instance, float x, float y, int target, bool precise, bool notMe);
CObjectInstance* Run_CollisionRectangle(CObjectInstance* instance, float x1, float y1, float x2, float y2, int target,
                                        bool precise, bool notMe);
CObjectInstance* Run_CollisionEllipse(CObjectInstance* instance, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notMe);
CObjectInstance* Run_CollisionLine(CObjectInstance* instance, float x1, float y1, float x2, float y2, int target,
                                   bool precise, bool notMe);
bool Run_PositionMeeting(float x, float y, int target);
void Run_PositionDestroy(float x, float y);
void Run_PositionChange(float x, float y, int object, bool performEvents);
// -1 and -2 become self's and other's id when that instance is present.
int Run_TranslateTarget(CObjectInstance* self, CObjectInstance* other, int target);

// Entries for compiled game code.
int Instance_Create(float x, float y, int object);  // the new id, or -1
void Instance_Destroy(CObjectInstance* instance);
bool Instance_Exists(CObjectInstance* self, CObjectInstance* other, int target);
int Instance_Number(CObjectInstance* self, CObjectInstance* other, int target);

// ---------------------------------------------------------------------------
// Motion commands for the calling instance. Every move goes through
// SetPosition; the place tests leave the instance where it was.

// Whether the instance meets nothing (any instance) / no solid instance at (x, y).
bool Run_PlaceEmpty(CObjectInstance* instance, float x, float y);
bool Run_PlaceFree(CObjectInstance* instance, float x, float y);
// Up to 100 random places free of solids in the room, snapped when a snap is
// above 0; the caller stays when none is free or the room leaves no range.
void Run_MoveRandom(CObjectInstance* instance, double hsnap, double vsnap);
// To the nearest multiple (ties to even) of each snap above 0.
void Run_MoveSnap(CObjectInstance* instance, double hsnap, double vsnap);
void Run_MoveTowardsPoint(CObjectInstance* instance, float x, float y, float speed);
// Unit steps in direction while the next place is free (all: of every
// instance, else of solids), at most maximum (1000 when not above 0).
void Run_MoveContact(CObjectInstance* instance, float direction, double maximum, bool all);
// Unit steps in direction while the place is not free; whether it ends free.
bool Run_MoveOutside(CObjectInstance* instance, float direction, double maximum, bool all);
void Run_MoveBounce(CObjectInstance* instance, bool precise, bool all);
// Wraps an instance that left the room moving outward, by its sprite's size.
void Run_MoveWrap(CObjectInstance* instance, bool horizontal, bool vertical);
// Wraps an instance further than margin outside the room to the other side.
void Run_MoveWrapMargin(CObjectInstance* instance, bool horizontal, bool vertical, float margin);
// From the instance's box to the point; 0 inside.
double Run_DistanceToPoint(CObjectInstance* instance, float px, float py);
// The smallest box distance from the caller to the target's instances
// (-3 all, -2 other, an id, an object with its descendants); 1000000 for none.
double Run_DistanceToObject(CObjectInstance* self, CObjectInstance* other, int target);
// Between the two boxes; 1000000 when a is absent, the caller, destroyed or deactivated.
float Instance_BoxDistance(CObjectInstance* a, CObjectInstance* caller);

// Writes the window's client area, as the device last measured it, from the
// current render target to an opaque PNG file (mapped into the save area). An
// empty name is a run-time error; a failed read writes nothing.
void Run_ScreenSave(const char* name);
// Unpacks every entry of the zip archive at archivePath (already mapped) into
// the save-area folder: each file entry becomes "<folder>/<name>", streamed to
// a temporary file that takes its place only when read whole and checked.
// Entries that would land outside the folder, links, names over 1023
// characters and empty entries are not written (the refused ones with a line
// on the trace console). With nameSlots above 0 the first nameSlots target
// names go into names, slotSize bytes each. Answers the number of files
// written, 0 when the archive does not open.
int UNZIP(const char* archivePath, const char* folder, int nameSlots, int slotSize, char* names);
