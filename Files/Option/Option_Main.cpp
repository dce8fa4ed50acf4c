/*
 * Holds the engine's run-time switches and fills them in stages. Options_Init sets the defaults,
 * Options_LoadOPTN replaces them from the options chunk and copies its constants, and
 * ReadOptionsIni adds orientation, debug and trace settings. The command-line flags
 * g_NoErrorsGiven and g_InAWindow are read during the first two stages, so they must be set by
 * then. The constants live in two parallel arrays of managed memory that this code owns and
 * Options_Free releases.
 */
#include "Files/Option/Option_Main.h"

#include <climits>
#include <cstring>

#include "Files/Base/IniFile.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_Reader.h"
#include "Platform/MemoryManager.h"

// Neither chunk layout changes this one; only the two error switches below come from the game
// data.
bool Option_ErrorDialogs = true;
bool Option_AllErrorsFatal = false;
bool Option_VariableErrors = false;

bool Option_FullScreen = false;
bool Option_NewAudio = false;
bool Option_ShowCursor = true;
uint32_t Option_WindowColour = 0xFFFFFF;
bool Option_SetResolution = false;
int32_t Option_ColourDepthCode = 0;
int32_t Option_ResolutionCode = 0;
int32_t Option_FrequencyCode = 0;
bool Option_SwitchKey = true;
bool Option_FreezeOnLostFocus = false;

int VersionMajor = 0;
int VersionMinor = 0;

bool Option_OrientLandscape = true;
bool Option_OrientLandscapeFlipped = true;
bool Option_OrientPortrait = true;
bool Option_OrientPortraitFlipped = true;

// Set through SetReleaseMode, which switches the built-ins along with it; writing it alone would
// leave them out of step.
bool g_ReleaseMode = false;

namespace {

// Whole number as atoi reads it, but out-of-range values stop at the limits.
int WholeNumber(const char* p) {
    if (!p) return 0;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // 64 bits leave room for one more digit after the cap below, so the sum cannot overflow
    // however long the text is.
    int64_t value = 0;
    // Reading stops at the first character that is no digit: "12.7" gives 12, and "abc" or an
    // empty text gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // The cap is one above INT_MAX so that the negative side reaches its own limit:
        // "-99999999999" gives -2147483648, while the last line brings "99999999999" down to
        // 2147483647.
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Copies text into an array slot, reusing the slot's block when it is large
// enough; no text frees the slot.
void StoreText(char** slot, const char* text) {
    if (!text) {
        MemMgr_Free(*slot);
        *slot = nullptr;
        return;
    }
    // Counts the terminating zero, which the copy below takes along.
    size_t length = std::strlen(text) + 1;
    if (MemoryManager::BlockSize(*slot) < length) {
        MemMgr_Free(*slot);
        *slot = static_cast<char*>(MemMgr_AllocRaw(length));
    }
    std::memcpy(*slot, text, length);
}

void FreeTexts(char** array) {
    if (!array) return;
    // The slots are counted from the array's block, not from Option_ConstantCount, so each slot
    // must hold null or a managed text. The texts go first, since the array has the only pointers
    // to them.
    size_t slots = MemoryManager::BlockSize(array) / sizeof(char*);
    for (size_t i = 0; i < slots; ++i) MemMgr_Free(array[i]);
    MemMgr_Free(array);
}

}  // namespace

void Options_Free() {
    FreeTexts(Option_ConstantNames);
    FreeTexts(Option_ConstantValues);
    // Cleared so that a second call finds nothing to free and a later load starts from empty
    // arrays.
    Option_ConstantNames = nullptr;
    Option_ConstantValues = nullptr;
    Option_ConstantCount = 0;
}

// Orientation and release mode are not reset here; they keep their values.
void Options_Init() {
    Option_FullScreen = false;
    Option_NewAudio = false;
    Option_ShowCursor = true;
    Option_WindowColour = 0xFFFFFF;
    Option_SetResolution = false;
    Option_ColourDepthCode = 0;
    Option_ResolutionCode = 0;
    Option_FrequencyCode = 0;
    Option_SwitchKey = true;
    Option_FreezeOnLostFocus = false;
    Option_AllErrorsFatal = false;
    Option_VariableErrors = false;
    // "-noerrors" outlasts the loading of the game data.
    Option_ErrorDialogs = !g_NoErrorsGiven;
    Options_Free();
    // The version numbers come from the constants just freed, so they go back to 0 with them.
    VersionMajor = 0;
    VersionMinor = 0;
}

bool Options_LoadOPTN(const uint8_t* chunk, uint32_t length, const uint8_t* container, uint32_t containerSize,
                      bool* damaged) {
    // Stands in when the caller passes no flag, so damage can be recorded through mark without a
    // null test each time.
    bool refused = false;
    bool* mark = damaged ? damaged : &refused;
    if (!chunk || !container || chunk < container) {
        g_TraceConsole->Output("OPTN chunk outside the game data\n");
        *mark = true;
        return false;
    }
    uint64_t start = static_cast<uint64_t>(chunk - container);
    // A start beyond the container is passed as 0 just to build the reader; the Contains test on
    // the real start then refuses it.
    IFFReader reader(const_cast<uint8_t*>(container), containerSize, "OPTN",
                     start <= containerSize ? static_cast<uint32_t>(start) : 0, length, mark);
    if (!reader.Contains(start, length)) return reader.Fail(start, "chunk outside the data");

    uint32_t first, version;
    if (!reader.ChunkWord(0, &first) || !reader.ChunkWord(1, &version)) return false;
    // The top bit of the first word selects the layout. In the old layout that word is the
    // full-screen switch itself.
    bool newLayout = static_cast<int32_t>(first) < 0;
    // An unknown version is refused without being marked as damage.
    if (newLayout && version != 2) return false;

    // Everything is checked before anything changes: the count word lies past
    // every option word, then the pairs and their texts.
    const uint32_t countWord = newLayout ? 15 : 35;
    uint32_t count;
    if (!reader.ChunkWord(countWord, &count)) return false;
    const uint64_t pairs = start + 4 * static_cast<uint64_t>(countWord + 1);
    // Each pair is two 32-bit text offsets. The product is taken in 64 bits: a count of 0x20000000
    // would wrap to 0 in 32 bits and pass.
    if (!reader.ChunkContains(pairs, static_cast<uint64_t>(count) * 8))
        return reader.Fail(pairs - 4, "constant count runs past the end of the chunk");
    const char* text;
    for (uint64_t i = 0; i < 2 * static_cast<uint64_t>(count); ++i)
        if (!reader.TextAt(pairs + 4 * i, &text)) return false;

    // Reads without a check, which holds because every index used below is smaller than countWord,
    // already found inside the chunk.
    auto word = [chunk](uint32_t index) { return IFFReader::Load32(chunk + 4 * static_cast<size_t>(index)); };
    if (newLayout) {
        // One bit per switch: 0x14, for instance, turns on the new audio and the cursor and leaves
        // the others off.
        uint32_t bits = word(2);
        Option_FullScreen = (bits & 0x1) != 0 && !g_InAWindow;
        Option_NewAudio = (bits & 0x4) != 0;
        Option_ShowCursor = (bits & 0x10) != 0;
        Option_SetResolution = (bits & 0x80) != 0;
        Option_SwitchKey = (bits & 0x200) != 0;
        Option_FreezeOnLostFocus = (bits & 0x8000) != 0;
        Option_AllErrorsFatal = (bits & 0x200000) != 0;
        Option_VariableErrors = (bits & 0x400000) != 0;
        Option_WindowColour = word(5);
        Option_ColourDepthCode = static_cast<int32_t>(word(6));
        Option_ResolutionCode = static_cast<int32_t>(word(7));
        Option_FrequencyCode = static_cast<int32_t>(word(8));
    } else {
        // The old layout spends a whole word on each switch, and any non-zero value turns it on.
        Option_FullScreen = word(0) != 0 && !g_InAWindow;
        Option_NewAudio = word(2) != 0;
        Option_ShowCursor = word(4) != 0;
        Option_WindowColour = word(8);
        Option_SetResolution = word(9) != 0;
        Option_ColourDepthCode = static_cast<int32_t>(word(10));
        Option_ResolutionCode = static_cast<int32_t>(word(11));
        Option_FrequencyCode = static_cast<int32_t>(word(12));
        Option_SwitchKey = word(15) != 0;
        Option_FreezeOnLostFocus = word(22) != 0;
        Option_AllErrorsFatal = word(32) != 0;
        Option_VariableErrors = word(33) != 0;
    }

    size_t bytes = static_cast<size_t>(count) * sizeof(char*);
    Option_ConstantNames = static_cast<char**>(MemMgr_Resize(Option_ConstantNames, bytes));
    Option_ConstantValues = static_cast<char**>(MemMgr_Resize(Option_ConstantValues, bytes));
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        // Names and values alternate: in the new layout pair 2 has its name offset at byte 80 and
        // its value offset at 84. The results need no test, as the loop above has already checked
        // each text.
        reader.TextAt(pairs + 8 * static_cast<uint64_t>(i), &name);
        reader.TextAt(pairs + 8 * static_cast<uint64_t>(i) + 4, &value);
        // The texts are copied, so the constants do not depend on the game data staying in memory.
        StoreText(&Option_ConstantNames[i], name);
        StoreText(&Option_ConstantValues[i], value);
        if (!name) continue;
        // The version constants stay in the arrays as well. If a name occurs twice, the later
        // value wins.
        if (std::strcmp(name, "VersionMajor") == 0) VersionMajor = WholeNumber(value);
        else if (std::strcmp(name, "VersionMinor") == 0) VersionMinor = WholeNumber(value);
    }
    Option_ConstantCount = static_cast<int>(count);
    return true;
}

void ReadOptionsIni(IniFile* ini) {
    if (!ini) return;
    // A key that is present counts as on only for a non-zero number, so the text "true" reads as 0
    // and turns it off.
    auto keyOn = [ini](const char* key, bool missing) {
        IniKey* k = ini->FindKey("DEFAULT", key);
        return k ? WholeNumber(k->value) != 0 : missing;
    };
    Option_OrientLandscape = keyOn("OrientLandscape", true);
    Option_OrientLandscapeFlipped = keyOn("OrientLandscapeFlipped", true);
    Option_OrientPortrait = keyOn("OrientPortrait", true);
    Option_OrientPortraitFlipped = keyOn("OrientPortraitFlipped", true);

    // A missing key leaves the debug mode as it was set before, and so does a missing "Trace" for
    // its flag.
    if (IniKey* debug = ini->FindKey("DEFAULT", "Debug")) {
        DebugMode = WholeNumber(debug->value) != 0;
        if (DebugMode) g_DebugOverlayFlags = 2;
    }
    if (IniKey* trace = ini->FindKey("DEFAULT", "Trace")) g_TraceFlag = WholeNumber(trace->value) != 0;
}

void SetReleaseMode(bool withChecks) {
    // The stored flag is the opposite of the argument: SetReleaseMode(true) leaves g_ReleaseMode
    // false.
    g_ReleaseMode = !withChecks;
    DSGrid_SetBoundsChecking(withChecks);
    VertexBuffer_SetReleaseMode(withChecks);
}
