// Globals of the running game shared between the frame and the built-ins.
#pragma once

#include <cstdint>

// The pending room change the main loop acts on at the end of a frame.
constexpr int ROOM_REQUEST_NONE = -1;
constexpr int ROOM_REQUEST_END = -100;
constexpr int ROOM_REQUEST_RESTART = -200;
constexpr int ROOM_REQUEST_LOAD = -300;
constexpr int ROOM_REQUEST_ABORT = -400;  // end after a fatal error, a failed change or another game
extern int RoomRequest;

class CGameRoom;

// The room being played and its room index.
extern CGameRoom* CurrentRoom;
extern int CurrentRoomIndex;
void SetCurrentRoom(CGameRoom* room);

// Taken and incremented by every event stage; an instance records it at creation
// so that a stage serves only the instances that existed when it began.
extern uint64_t DispatchSerial;

// The game's run state, read and written by game code through its built-in
// variables.
extern int32_t transition_kind;
extern int32_t score;
extern int32_t lives;
extern double health;
extern uint8_t show_score;
extern uint8_t show_lives;
extern uint8_t show_health;
// 1 once game code has set show_score (saved games keep it).
extern uint8_t show_score_set;
extern char* caption_score;   // managed, or null
extern char* caption_lives;   // managed, or null
extern char* caption_health;  // managed, or null
extern int32_t cursor_sprite;
extern int32_t view_current;
extern int32_t Run_GameId;
// When clear, the room is not drawn and frames are not presented.
extern uint8_t Run_DrawingEnabled;

// The application surface's state that the run resets (its drawing is the
// renderer's).
constexpr int32_t APPLICATION_SURFACE_NONE = static_cast<int32_t>(0xFEEEDEADu);
struct ApplicationSurfaceState {
    int32_t id;
    uint8_t drawEnabled;
    int32_t requestedWidth, requestedHeight;
    int32_t rememberedWidth, rememberedHeight;
    int32_t pendingResize;
};
extern ApplicationSurfaceState ApplicationSurface;

// Module initialisation: the run state above to its start values.
void Run_Global_Init();
// End of every turn of the restart loop: the caption texts, the game file path
// and the working folder go; the game id and the application surface reset.
void Run_Global_Free();
