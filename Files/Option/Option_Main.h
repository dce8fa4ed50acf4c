// Run-time switches set by the command line, "options.ini" and the options chunk.
#pragma once

#include <cstdint>

class IniFile;

extern bool Option_ErrorDialogs;     // the error dialog is shown while set; "-noerrors" clears it
extern bool Option_AllErrorsFatal;   // every run-time error ends the game
extern bool Option_VariableErrors;   // reading a never-set variable is an error

// Steam mode ("-steam" or the general chunk's Steam bit): the external-call
// built-ins and their calling-convention constants are not registered.
inline bool Option_SteamMode = false;

// The game's macros from the options chunk: a count and two parallel arrays of
// managed texts (an entry may be null), consumed by Code_Constant_Prepare.
inline int Option_ConstantCount = 0;
inline char** Option_ConstantNames = nullptr;
inline char** Option_ConstantValues = nullptr;

// Code given as text is compiled to bytecode and run on the bytecode interpreter;
// "-oldexec" clears it and every code object goes to the tree interpreter.
inline bool g_UseBytecode = true;

// ---------------------------------------------------------------------------
// The options chunk's switches that the engine reads (defaults by Options_Init).

extern bool Option_FullScreen;          // start in full screen; always off under "-inawindow"
extern bool Option_NewAudio;            // the new audio system (sound loaders, audio layer)
extern bool Option_ShowCursor;          // StartGame; also window_set_cursor and action_set_cursor
extern uint32_t Option_WindowColour;    // engine colour 0x00BBGGRR, for the game window
extern bool Option_SetResolution;       // set the display mode at start from the three codes
extern int32_t Option_ColourDepthCode;
extern int32_t Option_ResolutionCode;
extern int32_t Option_FrequencyCode;
extern bool Option_SwitchKey;           // the full-screen switch key is active
extern bool Option_FreezeOnLostFocus;   // the game stands still while its window is inactive

// "VersionMajor" and "VersionMinor" among the chunk's constants (0 until named),
// shown by the debug overlay.
extern int VersionMajor;
extern int VersionMinor;

// Orientation lock of "options.ini" (missing keys count as true), for the
// platform's lock, which has nothing to lock on this platform.
extern bool Option_OrientLandscape;
extern bool Option_OrientLandscapeFlipped;
extern bool Option_OrientPortrait;
extern bool Option_OrientPortraitFlipped;

// Release mode (vns_release_mode): the grid and vertex-writer built-ins skip
// their argument checks while set.
extern bool g_ReleaseMode;

// The defaults of the options chunk's switches, before any chunk is read. The
// error dialogs come back on unless "-noerrors" was on the current command
// line; the constants are freed.
void Options_Init();

// Applies the options chunk (length bytes at chunk, inside the game data of
// containerSize bytes at container, which every text offset counts from).
// False, with every option left as it was, for a new-layout chunk whose version
// is not 2 and for a damaged chunk (past the game data, words past its end, a
// text whose length word or zero terminator is not inside the game data, or
// whose zero is not where its length word says); damage is reported and also
// sets *damaged when damaged is not null.
bool Options_LoadOPTN(const uint8_t* chunk, uint32_t length, const uint8_t* container, uint32_t containerSize,
                      bool* damaged = nullptr);

// Section "DEFAULT" of "options.ini": orientation, "Debug" and "Trace".
void ReadOptionsIni(IniFile* ini);

// withChecks: the checked variants of the grid and vertex-writer built-ins.
void SetReleaseMode(bool withChecks);

// Frees the constants (shutdown).
void Options_Free();
