// The program's entry and the order in which the engine comes up, runs, shuts
// down and, when the game asks for another game file, starts again inside the
// same process. Also the small process services the rest of the engine leans
// on: the message pump and the folders of the game file, the save area and the
// program.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr int COMMAND_LINE_BUFFER_SIZE = 8192;

// The command line the option parser reads: the process's arguments at start,
// the next game's "-game ..." line after a restart. Always zero-terminated.
extern char CommandLineBuffer[COMMAND_LINE_BUFFER_SIZE];

// The game file's path (managed text, owned here), or null. Set from "data.win"
// beside the program, replaced by "-game", then made absolute.
extern char* GameFilePath;
// Replaces GameFilePath with a managed copy of path (null clears it); the old
// text is freed. path may not be GameFilePath itself.
void Runner_SetGameFilePath(const char* path);

// 1 while the main loop runs: Run_Start sets it, a quit or the end of the game
// clears it.
extern uint8_t GameRunning;
// Set by Runner_CheckRestart when another game is to be run.
extern uint8_t RestartRequested;
// The next game file and its exit file (managed texts, or null), set by
// player_run and consumed by Runner_CheckRestart.
extern char* NextGamePath;
extern char* NextExitPath;

// The engine's entry, called by each program's main: builds the command line
// from argv and runs the restart loop. Returns the process's exit code.
int Runner_WinMain(int argc, char** argv);

// One turn of the restart loop in its three parts: start-up from
// CommandLineBuffer (the game runs when GameRunning is 1 afterwards), up to
// `frames` ticks of the main loop while the game runs (returns how many ran),
// and the end of the game with the shutdown.
void Runner_BeginTurn();
int Runner_StepFrames(int frames);
void Runner_EndTurn();

// The same turn for tests and tools: installs the compiled code (whose
// embedded data is the game unless the command line names a file) and starts
// the game from commandLine; true when it runs. Step it with
// Runner_StepFrames (Run_SleepEnabled = 0 steps it without waiting for the
// clock) and end it with Runner_CloseGame, which returns the exit code.
struct CompiledGameCode;
bool Runner_OpenGame(const CompiledGameCode* code, const char* commandLine);
int Runner_CloseGame();

// Builds the command line text from argv into out (size bytes, at most size-1
// characters kept): arguments joined by blanks, those with blanks or nothing in
// them quoted so the tokeniser gives them back whole.
void Runner_BuildCommandLine(char* out, int size, int argc, char** argv);

// Pumps all pending events; a quit clears GameRunning and returns at once.
void ProcessMessages();

// The platform's user-interface services for one turn of the restart loop: the
// event queue (through which SIGINT and SIGTERM arrive as quit events) and a
// cleared raw pointer block; GdiPlus_Stop ends them, dropping pending events.
void GdiPlus_Start();
void GdiPlus_Stop();

// The folder of GameFilePath ending with '/' (cached; "" when the path has no
// folder). It becomes the program folder that game files are read from.
const char* GetGameDirectory();
// The save area ending with '/' (cached), or null when it cannot be determined.
const char* GetSaveDirectory();
// The program file's full path (cached).
const char* GetProgramFileName();
// Forgets the cached folders (the end of a turn); the program folder is the
// program's own again.
void Runner_FreeFolders();

// Moves every plain file of the current folder whose name contains '@' into
// the folder path its '@' characters spell ("a@b@c" becomes "a/b/c").
void MoveAtNamedFiles();
// One file of the above; true when it was moved. Names that would leave the
// current folder ('@' first, an empty or ".." component) stay, and an existing
// file is never overwritten.
bool MoveAtNamedFile(const char* name);

// The module initialisers, in order; always true.
bool Runner_InitModules();
// The start-up sequence, each step's caption first. When the game cannot be
// loaded or prepared the run does not start, the reason goes to stderr and
// Runner_ExitCode becomes non-zero (no game data at all ends the process).
void Runner_StartUp();
// Registers every built-in function, group by group (called by the
// container's header pass).
void InitVNSFunctions();
// Loads the game data, prepares every module and starts the run.
bool PrepareGame();
// The prepare steps; the first failing step shows its message and gives false.
bool Runner_PrepareModules();
// False when the graphics device cannot be created.
bool Runner_InitGraphics();
void Runner_CloseDevices();
void Runner_Shutdown();
// The module tables' part of the shutdown, in its order (everything but the
// platform services), for the shutdown and for anything that loads game data
// again in one process.
void Runner_FreeModules();
// Writes the next game's command line when player_run asked for one and sets
// RestartRequested.
void Runner_CheckRestart();

// Asks for the game file to be run after this one ends (exitFile may be null).
// Both are stored as given (copies): mapping the names is the built-in's work.
void player_run(const char* gameFile, const char* exitFile);

// The exit code of the process once the restart loop ends: non-zero when the
// last start-up failed or the next game's command line did not fit.
extern int Runner_ExitCode;
