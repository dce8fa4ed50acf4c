/*
 * Turns the command line into engine switches and a table of kept tokens, and game-flow commands
 * into requests. ParseCommandLine resets switches, then pulls tokens through one shared buffer,
 * compares each with an option table and calls the matching handler with the values that followed.
 * Names and values use the same buffer, so a value needed beyond the next read has to be copied.
 * The game-flow commands write a single global, RoomRequest, so a later command replaces an
 * earlier request that has not been acted on.
 */
#include "Files/Run/Run_Command.h"

#include <climits>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"

char g_CommandTokenBuffer[CommandTokenBufferSize];
// The last two slots lie beyond the count, so the clearing loop of a new parse does not reach
// them: a value of "-exit" or "-dir" stays until the option is given again.
char* g_CommandTokens[CommandTokenMax + 2];
int g_CommandTokenCount = 0;

bool DebugMode = false;
bool g_DllCallsOff = false;
bool g_RecordFlag = false;
bool g_PlaybackFlag = false;
bool g_NoAudio = false;
bool g_InAWindow = false;
uint32_t g_DebugOverlayFlags = 0;
bool g_NoErrorsGiven = false;

bool g_TraceFlag = false;
bool g_SoftwareVertexProcessing = false;
bool g_ManualClears = false;
bool g_SmallBatches = false;
bool g_NetworkDebug = false;
bool g_NoAdapterTest = false;
char* g_RecordFile = nullptr;
char* g_PlaybackFile = nullptr;
char* g_OutputFile = nullptr;
char* g_DebugOutputFile = nullptr;
char* g_ProfileDumpFile = nullptr;
int g_ProfileDumpCount = 0;

namespace {

char* CopyText(const char* text) {
    size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, text, length);
    return copy;
}

// The old text is freed before the new one is copied, so text must not point into the slot's own
// string.
void Replace(char** slot, const char* text) {
    MemMgr_Free(*slot);
    *slot = CopyText(text);
}

// A separator as the tokeniser sees it: blanks and control characters. Bytes
// from 128 up belong to tokens, so UTF-8 paths survive.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

// Whole number as atoi reads it, but out-of-range values stop at the limits.
int WholeNumber(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping one above INT_MAX keeps the next multiplication within 64 bits and still lets a
        // minus sign reach INT_MIN: "99999999999" gives 2147483647 and "-99999999999" gives
        // -2147483648.
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool GameFileKnown() { return GameFilePath && GameFilePath[0]; }

// A "data.win" beside the program is a shipped game, which is never debugged; a
// game named on the command line is, wherever "-debug" stands on the line.
bool g_ShippedGame = false;

// ---- the options, in the order they are compared ----

void OptDebug(const char*, const char*) {
    if (g_ShippedGame) return;
    DebugMode = true;
    g_DebugOverlayFlags = 2;
}
void OptTrace(const char*, const char*) { g_TraceFlag = true; }
void OptExt(const char*, const char*) { g_DllCallsOff = true; }
void OptNoErrors(const char*, const char*) {
    Option_ErrorDialogs = false;
    g_NoErrorsGiven = true;
    // Nobody is there to answer the game's own dialogs either.
    Dialog_SetUnattended(true);
}
void OptOldExec(const char*, const char*) { g_UseBytecode = false; }
void OptNoAudio(const char*, const char*) { g_NoAudio = true; }
void OptInAWindow(const char*, const char*) { g_InAWindow = true; }
void OptGame(const char* file, const char*) { Runner_SetGameFilePath(file); }
void OptExit(const char* file, const char*) { Replace(&g_CommandTokens[CommandTokenExit], file); }
void OptDir(const char* folder, const char*) { Replace(&g_CommandTokens[CommandTokenDir], folder); }
void OptRecord(const char* file, const char*) {
    g_RecordFlag = true;
    Replace(&g_RecordFile, file);
}
void OptSteam(const char*, const char*) { Option_SteamMode = true; }
void OptSoftware(const char*, const char*) { g_SoftwareVertexProcessing = true; }
void OptIntel(const char*, const char*) {
    g_ManualClears = true;
    g_SmallBatches = true;
}
void OptAudioDebug(const char*, const char*) { g_DebugOverlayFlags |= 0x10; }
void OptNetworkDebug(const char*, const char*) { g_NetworkDebug = true; }
void OptVanillaGfx(const char*, const char*) { g_NoAdapterTest = true; }
void OptPlayback(const char* file, const char*) {
    g_PlaybackFlag = true;
    Replace(&g_PlaybackFile, file);
}
void OptOutput(const char* file, const char*) {
    Replace(&g_OutputFile, file);
    Console_SetOutputFile(file);
}
void OptDebugOutput(const char* file, const char*) {
    Replace(&g_DebugOutputFile, file);
    Console_SetDebugOutputFile(file);
}
void OptProfileDump(const char* file, const char* count) {
    Replace(&g_ProfileDumpFile, file);
    g_ProfileDumpCount = WholeNumber(count);
}

// Handlers get two non-null strings; one that the option does not take, or that the command line
// ends before, is empty.
struct CommandOption {
    const char* name;
    int values;  // tokens that follow as its values
    void (*apply)(const char* first, const char* second);
};

// Names are compared in full and with case, so "-vanillagfx" is no option. The value count decides
// how many tokens are consumed and must match what the handler reads.
const CommandOption Options[] = {
    {"-debug", 0, OptDebug},
    {"-trace", 0, OptTrace},
    {"-ext", 0, OptExt},
    {"-noerrors", 0, OptNoErrors},
    {"-oldexec", 0, OptOldExec},
    {"-noaudio", 0, OptNoAudio},
    {"-inawindow", 0, OptInAWindow},
    {"-game", 1, OptGame},
    {"-exit", 1, OptExit},
    {"-dir", 1, OptDir},
    {"-record", 1, OptRecord},
    {"-steam", 0, OptSteam},
    {"-software", 0, OptSoftware},
    {"-intel", 0, OptIntel},
    {"-audiodebug", 0, OptAudioDebug},
    {"-networkdebug", 0, OptNetworkDebug},
    {"-vanillaGFX", 0, OptVanillaGfx},
    {"-playback", 1, OptPlayback},
    {"-output", 1, OptOutput},
    {"-debugoutput", 1, OptDebugOutput},
    {"-profiledump", 2, OptProfileDump},
};

}  // namespace

int Command_TokenCount() { return g_CommandTokenCount; }

const char* Command_Token(int i) {
    return i >= 0 && i < g_CommandTokenCount ? g_CommandTokens[i] : nullptr;
}

size_t Command_ScanToken(size_t position, const char* text, char* out, size_t outSize, bool* tooLong) {
    *tooLong = false;
    if (outSize) out[0] = 0;
    if (!text || !text[position]) return position;

    while (text[position] && IsSeparator(text[position])) ++position;
    if (!text[position]) return position;

    size_t length = 0;
    bool quoted = false;
    for (char c; (c = text[position]) != 0 && (quoted || !IsSeparator(c)); ++position) {
        // Quotes switch the mode anywhere in a token: a" b"c reads as a bc. An unclosed quote
        // takes in the rest of the text, separators included.
        if (c == '"') {
            quoted = !quoted;
        } else if (length + 1 < outSize) {
            // One byte is held back for the zero: with outSize 4, abc fits and abcd is refused.
            out[length++] = c;
        } else {
            *tooLong = true;  // read on to its end, so the next token starts right
        }
    }
    if (outSize) out[*tooLong ? 0 : length] = 0;
    return position;
}

size_t NextCommandLineToken(size_t position, const char* text) {
    bool tooLong = false;
    size_t start = position;
    position = Command_ScanToken(position, text, g_CommandTokenBuffer, CommandTokenBufferSize, &tooLong);
    if (tooLong) {
        g_TraceConsole->Output("Command line token longer than %d bytes ignored\n", CommandTokenBufferSize - 1);
        return position;
    }
    // Only separators (or nothing) were left: no token.
    bool any = false;
    // An empty buffer does not prove that there was no token, since a bare pair of quotes yields
    // one. The consumed bytes decide: a quote is no separator, so "" is kept as an empty token.
    for (size_t i = start; text && i < position; ++i)
        if (!IsSeparator(text[i])) any = true;
    if (!any) return position;

    // The limit also keeps a 101st token out of slot 100, which belongs to "-exit".
    if (g_CommandTokenCount < CommandTokenMax) {
        g_CommandTokens[g_CommandTokenCount++] = CopyText(g_CommandTokenBuffer);
    } else {
        g_TraceConsole->Output("Command line token not kept, more than %d tokens: %s\n", CommandTokenMax,
                               g_CommandTokenBuffer);
    }
    return position;
}

void ParseCommandLine(const char* text) {
    DebugMode = false;
    g_DllCallsOff = false;
    g_RecordFlag = false;
    g_PlaybackFlag = false;
    g_UseBytecode = true;
    g_NoAudio = false;
    g_InAWindow = false;
    g_DebugOverlayFlags = 0;
    g_NoErrorsGiven = false;
    if (!text) return;
    g_ShippedGame = GameFileKnown();

    // Strings handed out by Command_Token die here, so they must not be held across a parse. A
    // null text returns earlier and keeps the old tokens.
    for (int i = 0; i < g_CommandTokenCount; ++i) {
        MemMgr_Free(g_CommandTokens[i]);
        g_CommandTokens[i] = nullptr;
    }
    g_CommandTokenCount = 0;

    // Values are copied out of the token buffer: the next read overwrites it.
    static char first[CommandTokenBufferSize];
    size_t position = 0;
    while (text[position]) {
        position = NextCommandLineToken(position, text);
        for (const CommandOption& option : Options) {
            if (std::strcmp(g_CommandTokenBuffer, option.name) != 0) continue;
            first[0] = 0;
            if (option.values > 0) {
                // The next token is the value whatever it looks like: "-record -debug" names the
                // file "-debug" and leaves debugging off. Values enter the token table like other
                // tokens.
                position = NextCommandLineToken(position, text);
                std::memcpy(first, g_CommandTokenBuffer, std::strlen(g_CommandTokenBuffer) + 1);
            }
            if (option.values > 1) position = NextCommandLineToken(position, text);
            option.apply(first, option.values > 1 ? g_CommandTokenBuffer : "");
            // Without leaving here, the rest of the table would be compared with the value now in
            // the buffer: after "-record -playback" the file name would match the playback option.
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Game-flow commands.

void Game_End() { RoomRequest = ROOM_REQUEST_END; }
void Run_GameEnd() { RoomRequest = ROOM_REQUEST_END; }
void Run_GameRestart() { RoomRequest = ROOM_REQUEST_RESTART; }

void Run_RoomGoto(int room) {
    RoomRequest = room;
    transition_kind = 0;
    if (!Room_Exists(room)) {
        Code_Error_Raise("Unexisting room number: %d", room);
        // Written after the error is raised, replacing the room number stored above, so the
        // missing room does not stay as the request.
        RoomRequest = ROOM_REQUEST_ABORT;
    }
}

void Run_RoomGotoPrevious() {
    // With the room order 3, 7, 5, the room before 7 is 3, while from 3 the request is aborted.
    // That exit leaves transition_kind alone, unlike the path through Run_RoomGoto.
    if (CurrentRoomIndex == Room_First()) {
        Code_Error_Raise("Moving to previous room before the first room.");
        RoomRequest = ROOM_REQUEST_ABORT;
        return;
    }
    Run_RoomGoto(Room_Previous(CurrentRoomIndex));
}

void Run_RoomGotoNext() {
    // The end is the last element of the order, not the highest index: in the order 3, 7, 5 it is
    // room 5.
    if (CurrentRoomIndex == Room_Last()) {
        Code_Error_Raise("Moving to next room after the last room.");
        RoomRequest = ROOM_REQUEST_ABORT;
        return;
    }
    Run_RoomGoto(Room_Next(CurrentRoomIndex));
}

// The current index is tested like a new one, so a room no longer in the table gives an aborted
// request instead of a restart.
void Run_RoomRestart() {
    RoomRequest = CurrentRoomIndex;
    transition_kind = 0;
    if (!Room_Exists(CurrentRoomIndex)) {
        Code_Error_Raise("Unexisting room number: %d", CurrentRoomIndex);
        RoomRequest = ROOM_REQUEST_ABORT;
    }
}
