/*
 * Holds the state shared by the frame loop and game code, with static start values that
 * Run_Global_Init sets again for most of it. Run_Global_Free releases the caption texts and clears
 * the paths, leaving values such as score and lives as they were.
 */
#include "Files/Run/Run_Global.h"

#include <cstring>

#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

// Zero or above is a room index, which ServeRoomRequest passes to GotoRoom.
int RoomRequest = ROOM_REQUEST_NONE;

CGameRoom* CurrentRoom = nullptr;
int CurrentRoomIndex = 0;
// If HandleInstanceMovement takes 5, this becomes 6; an instance created during that walk records
// 6 and gets no path event.
uint64_t DispatchSerial = 0;

int32_t transition_kind = 0;
int32_t score = 0;
int32_t lives = -1;
double health = 100.0;
uint8_t show_score = 1;
uint8_t show_lives = 0;
uint8_t show_health = 0;
uint8_t show_score_set = 0;
char* caption_score = nullptr;
char* caption_lives = nullptr;
char* caption_health = nullptr;
int32_t cursor_sprite = -1;
int32_t view_current = 0;
int32_t Run_GameId = 0;
uint8_t Run_DrawingEnabled = 1;
ApplicationSurfaceState ApplicationSurface = {APPLICATION_SURFACE_NONE, 1, -1, -1, -1, -1, -1};

void SetCurrentRoom(CGameRoom* room) { CurrentRoom = room; }

namespace {

// The text must not be null; the caller owns the copy, terminator included.
char* ManagedCopy(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void ResetApplicationSurface() {
    ApplicationSurface = {APPLICATION_SURFACE_NONE, 1, -1, -1, -1, -1, -1};
    AppSurface_ResetDrawing();
}

void FreeCaptions() {
    MemMgr_Free(caption_score);
    MemMgr_Free(caption_lives);
    MemMgr_Free(caption_health);
    // Nulling keeps the next call from freeing the same blocks twice.
    caption_score = caption_lives = caption_health = nullptr;
}

}  // namespace

void Run_Global_Init() {
    GameRunning = 0;
    DebugPaused = 0;
    transition_kind = 0;
    score = 0;
    lives = -1;
    health = 100.0;
    show_score = 1;
    show_lives = 0;
    show_health = 0;
    show_score_set = 0;
    cursor_sprite = -1;
    Run_DrawingEnabled = 1;
    view_current = 0;
    StepCounter = 0;
    Run_GameId = 0;
    ResetApplicationSurface();
    // The score and lives captions start empty; only health has a default text.
    FreeCaptions();
    // Must follow FreeCaptions, and be a managed copy because MemMgr_Free later receives it.
    caption_health = ManagedCopy("Health: ");
}

void Run_Global_Free() {
    FreeCaptions();
    Runner_SetGameFilePath(nullptr);
    LoadSave_SetWorkingDirectory(nullptr);
    Run_GameId = 0;
    ResetApplicationSurface();
}
