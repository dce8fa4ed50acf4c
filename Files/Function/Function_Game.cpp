#include "Files/Function/Function_Game.h"

#include <cmath>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Transition.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Activation.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

using Args = ScriptValue*;

void SetReal(ScriptValue* result, double v) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, v);
}
void SetInstance(ScriptValue* result, const CObjectInstance* instance) {
    SetReal(result, instance ? instance->id : TARGET_NOONE);
}

float Coord(Args args, int i) { return static_cast<float>(Argument_GetReal(args, i)); }
int Truncated(Args args, int i) { return Convert_TruncToInt32(Argument_GetReal(args, i)); }
int Nearest(Args args, int i) { return Convert_RoundToInt32(Argument_GetReal(args, i)); }
bool Flag(Args args, int i) { return Argument_GetReal(args, i) >= 0.5; }

// ---------------------------------------------------------------------------
// Shape queries

void F_CollisionPoint(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_CollisionPoint(self, Coord(args, 0), Coord(args, 1), Nearest(args, 2), Flag(args, 3),
                                           Flag(args, 4)));
}
void F_CollisionRectangle(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_CollisionRectangle(self, Coord(args, 0), Coord(args, 1), Coord(args, 2), Coord(args, 3),
                                               Nearest(args, 4), Flag(args, 5), Flag(args, 6)));
}
void F_CollisionCircle(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    const float x = Coord(args, 0), y = Coord(args, 1), r = Coord(args, 2);
    SetInstance(result,
                Run_CollisionEllipse(self, x - r, y - r, x + r, y + r, Nearest(args, 3), Flag(args, 4), Flag(args, 5)));
}
void F_CollisionEllipse(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_CollisionEllipse(self, Coord(args, 0), Coord(args, 1), Coord(args, 2), Coord(args, 3),
                                             Nearest(args, 4), Flag(args, 5), Flag(args, 6)));
}
void F_CollisionLine(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_CollisionLine(self, Coord(args, 0), Coord(args, 1), Coord(args, 2), Coord(args, 3),
                                          Nearest(args, 4), Flag(args, 5), Flag(args, 6)));
}

// ---------------------------------------------------------------------------
// Instance queries

void F_InstanceFind(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstanceFind(Truncated(args, 0), Truncated(args, 1)));
}
void F_InstanceExists(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    SetReal(result, Instance_Exists(self, other, Truncated(args, 0)) ? 1.0 : 0.0);
}
void F_InstanceNumber(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    SetReal(result, Instance_Number(self, other, Nearest(args, 0)));
}
void F_InstancePosition(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstancePosition(Coord(args, 0), Coord(args, 1), Truncated(args, 2)));
}
void F_InstanceNearest(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstanceNearest(Coord(args, 0), Coord(args, 1), Truncated(args, 2)));
}
void F_InstanceFurthest(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstanceFurthest(Coord(args, 0), Coord(args, 1), Truncated(args, 2)));
}
void F_InstancePlace(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstancePlace(self, Coord(args, 0), Coord(args, 1), Truncated(args, 2)));
}

// ---------------------------------------------------------------------------
// Creating, copying, changing and destroying

void F_InstanceCreate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, -1);
    for (int i = 0; i < 3; ++i)
        if (ScriptValue_Kind(args[i]) == VALUE_STRING) {
            Code_Error_Runtime("instance_create( ) error: Illegal type", false);
            return;
        }
    const float x = Coord(args, 0), y = Coord(args, 1);
    CObjectInstance* instance = Run_InstanceCreate(Truncated(args, 2), x, y);
    if (instance) SetReal(result, instance->id);
}
void F_InstanceCopy(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    CObjectInstance* copy = Run_InstanceCopy(self, Flag(args, 0));
    SetReal(result, copy ? copy->id : -1);
}
void F_InstanceChange(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_InstanceChange(self, Truncated(args, 0), Flag(args, 1));
}
void F_InstanceDestroy(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_InstanceDestroy(self);
}
void F_InstanceSprite(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_InstanceSetSprite(self, Truncated(args, 0));
}

// ---------------------------------------------------------------------------
// Positions

void F_PositionEmpty(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, Run_InstancePosition(Coord(args, 0), Coord(args, 1), TARGET_ALL) ? 0.0 : 1.0);
}
void F_PositionMeeting(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    const float x = Coord(args, 0), y = Coord(args, 1);
    SetReal(result, Run_PositionMeeting(x, y, Run_TranslateTarget(self, other, Truncated(args, 2))) ? 1.0 : 0.0);
}
void F_PositionDestroy(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_PositionDestroy(Coord(args, 0), Coord(args, 1));
}
void F_PositionChange(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    const float x = Coord(args, 0), y = Coord(args, 1);
    Run_PositionChange(x, y, Truncated(args, 2), Flag(args, 3));
}

// ---------------------------------------------------------------------------
// Activation

void F_DeactivateAll(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_DeactivateAll(self, Flag(args, 0));
}
void F_DeactivateObject(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    SetReal(result, 0);
    Run_DeactivateObject(self, other, Nearest(args, 0));
}
void F_DeactivateRegion(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_DeactivateRegion(self, Coord(args, 0), Coord(args, 1), Coord(args, 2), Coord(args, 3), Flag(args, 4),
                         Flag(args, 5));
}
void F_ActivateAll(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_ActivateAll();
}
void F_ActivateObject(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    SetReal(result, 0);
    Run_ActivateObject(self, other, Nearest(args, 0));
}
void F_ActivateRegion(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_ActivateRegion(Coord(args, 0), Coord(args, 1), Coord(args, 2), Coord(args, 3), Flag(args, 4));
}

// ---------------------------------------------------------------------------
// Rooms and game flow

void F_RoomGoto(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_RoomGoto(Nearest(args, 0));
}
void F_RoomGotoPrevious(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_RoomGotoPrevious();
}
void F_RoomGotoNext(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_RoomGotoNext();
}
void F_RoomPrevious(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int room = Nearest(args, 0);
    SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}
void F_RoomNext(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int room = Nearest(args, 0);
    SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}
void F_RoomRestart(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_RoomRestart();
}
void F_GameEnd(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_GameEnd();
}
void F_GameRestart(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    Run_GameRestart();
}
void F_TransitionDefine(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int kind = Nearest(args, 0);
    // A name that is not a string names nothing.
    const char* name = ScriptValue_Kind(args[1]) == VALUE_STRING ? Argument_GetString(args, 1) : nullptr;
    SetReal(result, name && Transition_DefineByName(kind, name) ? 1.0 : 0.0);
}
void F_TransitionExists(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, TransFunctionExists(Nearest(args, 0)) ? 1.0 : 0.0);
}
void F_Sleep(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    // NaN and out-of-range times become the lowest integer: no wait.
    Timing_Sleep(Convert_TruncToInt64(std::nearbyint(Argument_GetReal(args, 0) * 1000.0)));
}

// The registration order fixes every built-in's index. Rows without a body
// join when their code does; until then the name is simply unknown.
#define BUILT(name, count, function) {name, count, function}
#define LATER(name, count) {name, count, nullptr}

}  // namespace

const GameFunctionRow GameFunctionTable[] = {
    LATER("move_random", 2), LATER("place_free", 2), LATER("place_empty", 2), LATER("place_meeting", 3),
    LATER("place_snapped", 2), LATER("move_snap", 2), LATER("move_towards_point", 3), LATER("move_contact", 1),
    LATER("move_contact_solid", 2), LATER("move_contact_all", 2), LATER("move_outside_solid", 2),
    LATER("move_outside_all", 2), LATER("move_bounce", 1), LATER("move_bounce_solid", 1),
    LATER("move_bounce_all", 1), LATER("move_wrap", 3), LATER("motion_set", 2), LATER("motion_add", 2),
    LATER("distance_to_point", 2), LATER("distance_to_object", 1), LATER("path_start", 4), LATER("path_end", 0),
    LATER("mp_linear_step", 4), LATER("mp_linear_path", 5), LATER("mp_linear_step_object", 4),
    LATER("mp_linear_path_object", 5), LATER("mp_potential_settings", 4), LATER("mp_potential_step", 4),
    LATER("mp_potential_path", 6), LATER("mp_potential_step_object", 4), LATER("mp_potential_path_object", 6),
    LATER("mp_grid_create", 6), LATER("mp_grid_destroy", 1), LATER("mp_grid_clear_all", 1),
    LATER("mp_grid_clear_cell", 3), LATER("mp_grid_clear_rectangle", 5), LATER("mp_grid_add_cell", 3),
    LATER("mp_grid_get_cell", 3), LATER("mp_grid_add_rectangle", 5), LATER("mp_grid_add_instances", 3),
    LATER("mp_grid_path", 7), LATER("mp_grid_draw", 1), LATER("mp_grid_to_ds_grid", 2),
    BUILT("collision_point", 5, F_CollisionPoint),
    BUILT("collision_rectangle", 7, F_CollisionRectangle),
    BUILT("collision_circle", 6, F_CollisionCircle),
    BUILT("collision_ellipse", 7, F_CollisionEllipse),
    BUILT("collision_line", 7, F_CollisionLine),
    BUILT("instance_find", 2, F_InstanceFind),
    BUILT("instance_exists", 1, F_InstanceExists),
    BUILT("instance_number", 1, F_InstanceNumber),
    BUILT("instance_position", 3, F_InstancePosition),
    BUILT("instance_nearest", 3, F_InstanceNearest),
    BUILT("instance_furthest", 3, F_InstanceFurthest),
    BUILT("instance_place", 3, F_InstancePlace),
    BUILT("instance_create", 3, F_InstanceCreate),
    BUILT("instance_copy", 1, F_InstanceCopy),
    BUILT("instance_change", 2, F_InstanceChange),
    BUILT("instance_destroy", 0, F_InstanceDestroy),
    BUILT("instance_sprite", 1, F_InstanceSprite),
    BUILT("position_empty", 2, F_PositionEmpty),
    BUILT("position_meeting", 3, F_PositionMeeting),
    BUILT("position_destroy", 2, F_PositionDestroy),
    BUILT("position_change", 4, F_PositionChange),
    BUILT("instance_deactivate_all", 1, F_DeactivateAll),
    BUILT("instance_deactivate_object", 1, F_DeactivateObject),
    BUILT("instance_deactivate_region", 6, F_DeactivateRegion),
    BUILT("instance_activate_all", 0, F_ActivateAll),
    BUILT("instance_activate_object", 1, F_ActivateObject),
    BUILT("instance_activate_region", 5, F_ActivateRegion),
    BUILT("room_goto", 1, F_RoomGoto),
    BUILT("room_goto_previous", 0, F_RoomGotoPrevious),
    BUILT("room_goto_next", 0, F_RoomGotoNext),
    BUILT("room_previous", 1, F_RoomPrevious),
    BUILT("room_next", 1, F_RoomNext),
    BUILT("room_restart", 0, F_RoomRestart),
    BUILT("game_end", 0, F_GameEnd),
    BUILT("game_restart", 0, F_GameRestart),
    LATER("game_load", 1), LATER("game_save", 1), LATER("game_save_buffer", 1), LATER("game_load_buffer", 1),
    BUILT("transition_define", 2, F_TransitionDefine),
    BUILT("transition_exists", 1, F_TransitionExists),
    BUILT("sleep", 1, F_Sleep),
    LATER("point_in_rectangle", 6), LATER("point_in_triangle", 8), LATER("point_in_circle", 5),
    LATER("rectangle_in_rectangle", 8), LATER("rectangle_in_triangle", 10), LATER("rectangle_in_circle", 7),
};
#undef BUILT
#undef LATER
const int GameFunctionTableCount = sizeof GameFunctionTable / sizeof GameFunctionTable[0];
static_assert(sizeof GameFunctionTable / sizeof GameFunctionTable[0] == 91, "the group has 91 members");

void InitGameFunctions() {
    for (int i = 0; i < GameFunctionTableCount; ++i) {
        const GameFunctionRow& row = GameFunctionTable[i];
        if (row.function) Code_Function_Add(row.name, row.function, row.argumentCount);
    }
}
