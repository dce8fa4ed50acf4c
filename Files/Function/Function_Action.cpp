/*
 * Implements the built-in action functions that scripts call by name: a table ties each name to a
 * handler and an argument count, and InitActionFunctions registers that table. A handler converts
 * its arguments with a few shared helpers, offsets them when the relative flag is on, and passes
 * them to the engine module that does the work; tests write 1 or 0 into the result. The relative
 * flag is global and stays as last set, so action_set_relative has to run before the actions it
 * should affect. The particle actions share one lazily made system and two tables of 16 slots,
 * through which scripts name types and emitters by slot number.
 */
#include "Files/Function/Function_Action.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Base/VCL.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_InteractionScore.h"
#include "Files/Function/Function_InteractionSplash.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Motion/Motion_Planning.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_Score.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/CD_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

namespace {

using Args = ScriptValue*;

// Gives every handler the one signature that the row table stores. No handler looks at argc; they
// index the arguments directly, so the count in a handler's row must cover the highest index it
// reads.
#define ACTION(name) void name(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, Args a)
#define UNUSED_CALL (void)result, (void)self, (void)other, (void)argc, (void)a

// ---------------------------------------------------------------------------
// Argument rules shared by every action

double Real(Args a, int i) { return Argument_GetReal(a, i); }
float Single(Args a, int i) { return static_cast<float>(Argument_GetReal(a, i)); }
// Halves to even; NaN and out-of-range values give the lowest integer, which
// no table or resource index accepts.
int Whole(Args a, int i) { return Convert_RoundToInt32(Argument_GetReal(a, i)); }
// True from 0.5 upwards; negative numbers and NaN are false.
bool Flag(Args a, int i) { return Argument_GetReal(a, i) >= 0.5; }
// The flag is shared by all actions and no handler resets it after use, so it holds until the next
// action_set_relative.
bool Relative() { return ActionRelative != 0; }
// Without an instance there is nothing to be relative to, and the coordinate is taken as absolute.
float AtX(CObjectInstance* self, float x) { return Relative() && self ? x + self->x : x; }
float AtY(CObjectInstance* self, float y) { return Relative() && self ? y + self->y : y; }
// A value added to the current one when relative, in single precision.
float Value(float current, float value) { return Relative() ? current + value : value; }
// The sum is formed in 64 bits and clamped, so a relative change cannot wrap: 2147483647 plus 1
// stays 2147483647.
int32_t Sum(int32_t current, int32_t value) {
    if (!Relative()) return value;
    const int64_t total = int64_t(current) + value;
    return total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : int32_t(total);
}

// The old value is released first because it may own a string, which a plain overwrite would leak.
void SetReal(ScriptValue* result, double v) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, v);
}
void SetTest(ScriptValue* result, bool v) { SetReal(result, v ? 1.0 : 0.0); }

// 1 less than, 2 greater than, anything else equal.
bool Compare(double value, double against, int how) {
    // Equality is exact, without a tolerance, and a NaN on either side fails all three
    // comparisons.
    if (how == 1) return value < against;
    if (how == 2) return value > against;
    return value == against;
}

// A string argument's text, or null for other kinds (no error).
const char* TextOf(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING ? v.str : nullptr; }

// The copy belongs to the caller, who releases it with MemMgr_Free. Null stays null, so a missing
// text can be told from an empty one.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(copy, text, n);
    return copy;
}

// ---------------------------------------------------------------------------
// Actions that do nothing

ACTION(A_Nothing) { UNUSED_CALL; }

// ---------------------------------------------------------------------------
// Relative flag and motion

ACTION(A_SetRelative) {
    UNUSED_CALL;
    ActionRelative = Flag(a, 0) ? 1 : 0;
}

// The direction of each of the nine positions of action_move; -1 stops.
constexpr float MoveDirections[9] = {225, 270, 315, 180, -1, 0, 135, 90, 45};

// The first argument is nine characters, where a '1' at position k allows MoveDirections[k].
// "000001000" has its mark at position 5 and gives direction 0.
ACTION(A_Move) {
    UNUSED_CALL;
    const char* directions = Argument_GetString(a, 0);
    if (!directions || std::strlen(directions) != 9) {
        Code_Error_Runtime("Wrong argument to action_move().", false);
        return;
    }
    // At least one '1' is required for the draw below to end; a string without any leaves the
    // motion unchanged.
    if (!std::strchr(directions, '1') || !self) return;
    self->SetSpeed(Value(self->speed, Single(a, 1)));
    // Positions are drawn again until one is marked, which gives each marked position the same
    // chance.
    int k = Random_Int(9);
    while (directions[k] != '1') k = Random_Int(9);
    // The middle position means stop, and it has to undo the speed that was set above.
    if (MoveDirections[k] < 0) {
        self->SetDirection(0);
        self->SetSpeed(0);
    } else {
        self->SetDirection(MoveDirections[k]);
    }
}
ACTION(A_SetMotion) {
    UNUSED_CALL;
    if (!self) return;
    // Relative motion is added as a vector, not as a sum of angles and speeds; gravity below does
    // add its direction and strength separately.
    if (Relative()) {
        self->AddMotion(Single(a, 0), Single(a, 1));
        return;
    }
    self->SetDirection(Single(a, 0));
    self->SetSpeed(Single(a, 1));
}
ACTION(A_SetHSpeed) {
    UNUSED_CALL;
    if (self) self->SetHSpeed(Value(self->hspeed, Single(a, 0)));
}
ACTION(A_SetVSpeed) {
    UNUSED_CALL;
    if (self) self->SetVSpeed(Value(self->vspeed, Single(a, 0)));
}
ACTION(A_SetGravity) {
    UNUSED_CALL;
    if (!self) return;
    self->gravity_direction = Value(self->gravity_direction, Single(a, 0));
    self->gravity = Value(self->gravity, Single(a, 1));
}
ACTION(A_SetFriction) {
    UNUSED_CALL;
    if (self) self->friction = Value(self->friction, Single(a, 0));
}
ACTION(A_MovePoint) {
    UNUSED_CALL;
    // Just the target point follows the relative flag; the speed is taken as given.
    if (self) Run_MoveTowardsPoint(self, AtX(self, Single(a, 0)), AtY(self, Single(a, 1)), Single(a, 2));
}
ACTION(A_MoveTo) {
    UNUSED_CALL;
    if (self) self->SetPosition(AtX(self, Single(a, 0)), AtY(self, Single(a, 1)));
}
ACTION(A_MoveStart) {
    UNUSED_CALL;
    if (self) self->SetPosition(self->xstart, self->ystart);
}
ACTION(A_MoveRandom) {
    UNUSED_CALL;
    Run_MoveRandom(self, Real(a, 0), Real(a, 1));
}
ACTION(A_Snap) {
    UNUSED_CALL;
    Run_MoveSnap(self, Real(a, 0), Real(a, 1));
}
ACTION(A_Wrap) {
    UNUSED_CALL;
    const int how = Whole(a, 0);
    // 0 turns on the first direction, 1 the second and 2 both; other values turn on neither.
    Run_MoveWrap(self, how == 0 || how == 2, how == 1 || how == 2);
}
ACTION(A_ReverseX) {
    UNUSED_CALL;
    if (self) self->SetHSpeed(-self->hspeed);
}
ACTION(A_ReverseY) {
    UNUSED_CALL;
    if (self) self->SetVSpeed(-self->vspeed);
}
ACTION(A_MoveContact) {
    UNUSED_CALL;
    Run_MoveContact(self, Single(a, 0), Single(a, 1), Flag(a, 2));
}
ACTION(A_Bounce) {
    UNUSED_CALL;
    // The second flag wants exactly 1, unlike the first, where 0.5 and more will do.
    Run_MoveBounce(self, Flag(a, 0), Real(a, 1) == 1.0);
}

// ---------------------------------------------------------------------------
// Paths and steps

ACTION(A_Path) {
    UNUSED_CALL;
    // Argument 3 is turned round on the way: a value below 0.5 passes true. Arguments 2 and 3 also
    // change places in the call.
    if (self) self->StartPath(Whole(a, 0), Single(a, 1), 1.0f, 0.0f, Real(a, 3) < 0.5, Whole(a, 2));
}
ACTION(A_PathEnd) {
    UNUSED_CALL;
    // The index -1 names no path, which ends the current one.
    if (self) self->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}
ACTION(A_PathPosition) {
    UNUSED_CALL;
    if (self) self->SetPathPosition(Value(self->path_position, Single(a, 0)));
}
ACTION(A_PathSpeed) {
    UNUSED_CALL;
    if (self) self->SetPathSpeed(Value(self->path_speed, Single(a, 0)));
}
// Stands in the place of an object index for both planning steps, which take their obstacle choice
// from it instead of from an argument.
constexpr int AllObstacles = -3;
ACTION(A_LinearStep) {
    UNUSED_CALL;
    if (self) MP_LinearStep(self, AtX(self, Single(a, 0)), AtY(self, Single(a, 1)), Single(a, 2), AllObstacles, Flag(a, 3));
}
ACTION(A_PotentialStep) {
    UNUSED_CALL;
    if (self)
        MP_PotentialStep(self, AtX(self, Single(a, 0)), AtY(self, Single(a, 1)), Single(a, 2), AllObstacles, Flag(a, 3));
}

// ---------------------------------------------------------------------------
// Instances

ACTION(A_CreateObject) {
    UNUSED_CALL;
    Run_InstanceCreate(Whole(a, 0), AtX(self, Single(a, 1)), AtY(self, Single(a, 2)));
}
ACTION(A_CreateObjectMotion) {
    UNUSED_CALL;
    const int object = Whole(a, 0);
    if (!Object_Exists(object)) {
        Code_Error_Runtime(Run_MessageWithNumber("Creating instance for non-existing object: ", object), false);
        return;
    }
    if (!CurrentRoom) return;
    // The instance is added directly because the motion must be set between adding it and its
    // Create event. That leaves this handler to raise the event itself and to set the created mark
    // afterwards.
    CObjectInstance* instance = CurrentRoom->AddInstance(AtX(self, Single(a, 1)), AtY(self, Single(a, 2)), object);
    // The motion is there before the Create event, which may change it.
    instance->SetSpeed(Single(a, 3));
    instance->SetDirection(Single(a, 4));
    Event_Perform(instance, instance, ev_create, 0);
    instance->created = 1;
}
ACTION(A_CreateObjectRandom) {
    UNUSED_CALL;
    int objects[4];
    // The loop below redraws until it meets an existing object, so it may start only when there is
    // one. An object given twice is twice as likely: with 5, 5, 7 and a missing one, object 5
    // comes up two times in three.
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        objects[i] = Whole(a, i);
        any = any || Object_Exists(objects[i]);
    }
    if (!any) return;
    int k = Random_Int(4);
    while (!Object_Exists(objects[k])) k = Random_Int(4);
    Run_InstanceCreate(objects[k], AtX(self, Single(a, 4)), AtY(self, Single(a, 5)));
}
ACTION(A_ChangeObject) {
    UNUSED_CALL;
    Run_InstanceChange(self, Whole(a, 0), Single(a, 1) >= 0.5f);
}
ACTION(A_KillObject) {
    UNUSED_CALL;
    // The result is written before the instance is destroyed.
    SetReal(result, 0);
    Run_InstanceDestroy(self);
}
ACTION(A_KillPosition) {
    UNUSED_CALL;
    Run_PositionDestroy(AtX(self, Single(a, 0)), AtY(self, Single(a, 1)));
}

// ---------------------------------------------------------------------------
// Sprites

// Sets the sprite; false (with the forwarded message) when there is none.
bool SetSprite(CObjectInstance* self, int sprite) {
    if (!self) return false;
    // The test is made before the sprite is set, but the call goes ahead either way so that a bad
    // index is handled there. Callers go on to scale or animate only after a true result.
    const bool exists = Sprite_Exists(sprite);
    Run_InstanceSetSprite(self, sprite);
    return exists;
}
ACTION(A_SetSprite) {
    UNUSED_CALL;
    if (!SetSprite(self, Whole(a, 0))) return;
    // Zero, negative and NaN scales leave the instance's scaling as it is.
    const float scale = Single(a, 1);
    if (scale > 0) {
        self->SetImageXScale(scale);
        self->SetImageYScale(scale);
    }
}
ACTION(A_SpriteSet) {
    UNUSED_CALL;
    if (!SetSprite(self, Whole(a, 0))) return;
    const float subimage = Single(a, 1);
    // A negative frame keeps the current one, so a script can change the sprite without restarting
    // its animation. The speed is set in any case.
    if (subimage >= 0) self->image_index = subimage;
    self->image_speed = Single(a, 2);
}
ACTION(A_SpriteTransform) {
    UNUSED_CALL;
    if (!self) return;
    float xscale = Single(a, 0), yscale = Single(a, 1);
    // 1 mirrors horizontally, 2 vertically and 3 both ways, by negating the scale: an x scale of 2
    // with mirror 1 becomes -2.
    const int mirror = Whole(a, 3);
    if (mirror == 1 || mirror == 3) xscale = -xscale;
    if (mirror == 2 || mirror == 3) yscale = -yscale;
    self->SetImageXScale(xscale);
    self->SetImageYScale(yscale);
    self->SetImageAngle(Single(a, 2));
}
ACTION(A_SpriteColour) {
    UNUSED_CALL;
    if (!self) return;
    self->image_blend = static_cast<uint32_t>(Whole(a, 0));
    self->image_alpha = Single(a, 1);
}

// ---------------------------------------------------------------------------
// Rooms: the transition argument is taken and not used.

ACTION(A_PreviousRoom) {
    UNUSED_CALL;
    Run_RoomGotoPrevious();
}
ACTION(A_NextRoom) {
    UNUSED_CALL;
    Run_RoomGotoNext();
}
ACTION(A_CurrentRoom) {
    UNUSED_CALL;
    Run_RoomRestart();
}
ACTION(A_AnotherRoom) {
    UNUSED_CALL;
    Run_RoomGoto(Whole(a, 0));
}
ACTION(A_IfPreviousRoom) {
    UNUSED_CALL;
    // Compares with the first entry of the room order; a room's index alone does not tell its
    // place in that order.
    SetTest(result, CurrentRoomIndex != Room_First());
}
ACTION(A_IfNextRoom) {
    UNUSED_CALL;
    SetTest(result, CurrentRoomIndex != Room_Last());
}

// ---------------------------------------------------------------------------
// Alarms, waiting and time lines

ACTION(A_SetAlarm) {
    UNUSED_CALL;
    if (!self) return;
    int alarm = Whole(a, 1);
    // As the alarm variable treats an index outside the table.
    if (alarm < 0 || alarm >= INSTANCE_ALARMS) alarm = 0;
    const int32_t steps = Whole(a, 0);
    const int32_t current = self->GetAlarm(alarm);
    // A negative alarm is not running and has no time left to add to. A relative 30 on an alarm at
    // -1 therefore sets 30, not 29, while on an alarm at 10 it sets 40.
    self->SetAlarm(alarm, current >= 0 ? Sum(current, steps) : steps);
}
ACTION(A_Sleep) {
    UNUSED_CALL;
    // When asked to, the room is drawn and the frame ended first, so that the wait shows the
    // current state. A new frame is then begun so that the rest of the step has one to draw into.
    if (Flag(a, 1)) {
        DrawRoom();
        End_Frame(true);
        Start_Frame();
    }
    // NaN and out-of-range times become the lowest integer: no wait.
    Timing_Sleep(Convert_TruncToInt64(std::nearbyint(Real(a, 0) * 1000.0)));
}
ACTION(A_SetTimeline) {
    UNUSED_CALL;
    if (!self) return;
    self->timeline_index = Whole(a, 0);
    self->timeline_position = static_cast<float>(Whole(a, 1));
    self->timeline_running = 1;
}
ACTION(A_SetTimelinePosition) {
    UNUSED_CALL;
    if (self) self->timeline_position = Value(self->timeline_position, static_cast<float>(Whole(a, 0)));
}
ACTION(A_SetTimelineSpeed) {
    UNUSED_CALL;
    if (self) self->timeline_speed = Value(self->timeline_speed, Single(a, 0));
}
ACTION(A_TimelineSet) {
    UNUSED_CALL;
    if (!self) return;
    self->timeline_index = Whole(a, 0);
    self->timeline_position = static_cast<float>(Whole(a, 1));
    // This argument counts the other way round from a flag: 0 starts the time line and other
    // values leave it stopped. Looping needs exactly 1 after rounding.
    self->timeline_running = Whole(a, 2) == 0 ? 1 : 0;
    self->timeline_loop = Whole(a, 3) == 1 ? 1 : 0;
}
ACTION(A_TimelineStart) {
    UNUSED_CALL;
    if (self) self->timeline_running = 1;
}
ACTION(A_TimelinePause) {
    UNUSED_CALL;
    if (self) self->timeline_running = 0;
}
ACTION(A_TimelineStop) {
    UNUSED_CALL;
    if (!self) return;
    // Stopping rewinds, whereas pausing keeps the position so that a later start carries on from
    // there.
    self->timeline_position = 0;
    self->timeline_running = 0;
}

// ---------------------------------------------------------------------------
// Game

ACTION(A_EndGame) {
    UNUSED_CALL;
    Run_GameEnd();
}
ACTION(A_RestartGame) {
    UNUSED_CALL;
    Run_GameRestart();
}
ACTION(A_SaveGame) {
    UNUSED_CALL;
    GameSave_File(Argument_GetString(a, 0));
}
ACTION(A_LoadGame) {
    UNUSED_CALL;
    GameLoad_File(Argument_GetString(a, 0));
}

// ---------------------------------------------------------------------------
// Messages and dialogs

// A copy of the text with its '#' turned into line breaks; the caller frees it.
char* Lines(const char* text) {
    // A null text becomes an empty copy, so callers have a buffer to show and to free.
    char* copy = CopyText(text ? text : "");
    VCL_HashToNewline(copy);
    return copy;
}
ACTION(A_Message) {
    UNUSED_CALL;
    SetReal(result, 1);
    if (ScriptValue_Kind(a[0]) == VALUE_STRING) {
        // The argument is left as it is: a constant may be shared.
        if (a[0].str) {
            char* text = Lines(a[0].str);
            Platform_MessageBox(text);
            MemMgr_Free(text);
        }
    } else {
        // A number appears in exponent form, so 3 is shown as 3.000000e+00. The longest such text
        // fits the buffer easily.
        char text[64];
        std::snprintf(text, sizeof text, "%e", ScriptValue_AsReal(a[0]));
        Platform_MessageBox(text);
    }
    // Keys and buttons used on the dialog are dropped, so that the game does not take them as its
    // own input. The question and video actions clear them for the same reason.
    IO_Clear();
}
ACTION(A_ShowInfo) {
    UNUSED_CALL;
    IO_Clear();
}
ACTION(A_ShowVideo) {
    UNUSED_CALL;
    const char* file = Argument_GetString(a, 0);
    if (Whole(a, 1) >= 1) g_Splash.fullScreen = true;
    else g_Splash.main = true;
    if (!Platform_ShowVideo(file, Whole(a, 2) > 0))
        Code_Error_Runtime("Video file not found (or name too long).", false);
    IO_Clear();
}
ACTION(A_IfQuestion) {
    UNUSED_CALL;
    char* text = Lines(Argument_GetString(a, 0));
    const bool yes = InputQuery_Question("", text);
    MemMgr_Free(text);
    SetTest(result, yes);
    IO_Clear();
}

// ---------------------------------------------------------------------------
// Tests

bool PlaceTest(CObjectInstance* self, Args a) {
    // Argument 2 picks the kind of test, with 0 meaning free and other values empty. Both the
    // empty and the collision action go through here, which keeps them exact opposites.
    const float x = AtX(self, Single(a, 0)), y = AtY(self, Single(a, 1));
    return Whole(a, 2) != 0 ? Run_PlaceEmpty(self, x, y) : Run_PlaceFree(self, x, y);
}
ACTION(A_IfEmpty) {
    UNUSED_CALL;
    SetTest(result, PlaceTest(self, a));
}
ACTION(A_IfCollision) {
    UNUSED_CALL;
    SetTest(result, !PlaceTest(self, a));
}
ACTION(A_IfObject) {
    UNUSED_CALL;
    const float x = AtX(self, Single(a, 1)), y = AtY(self, Single(a, 2));
    // The target is resolved against the present self and other before the meeting test, so it
    // need not be a plain object index.
    SetTest(result, Run_PlaceMeeting(self, Run_TranslateTarget(self, other, Whole(a, 0)), x, y));
}
ACTION(A_IfNumber) {
    UNUSED_CALL;
    SetTest(result, Compare(Run_InstanceNumber(Whole(a, 0)), Real(a, 1), Whole(a, 2)));
}
ACTION(A_If) {
    UNUSED_CALL;
    // Passes the value on unchanged instead of reducing it to 1 or 0.
    ScriptValue_Assign(result, &a[0]);
}
ACTION(A_IfDice) {
    UNUSED_CALL;
    // One side or fewer, and NaN, pass without a draw. With 2 sides the draw is asked for 2000
    // values and passes below 1001, about one time in two.
    const double sides = Real(a, 0);
    // Converted safely: a huge side count draws from the whole range.
    SetTest(result, !(sides > 1) || Random_Int(Convert_RoundToInt32(sides * 1000)) < 1001);
}
ACTION(A_IfMouse) {
    UNUSED_CALL;
    const int button = Whole(a, 0);
    // For buttons 1 to 3 a release counts as well as being held, so a short click is not missed.
    // Other numbers ask that no button be down.
    if (button >= 1 && button <= 3) SetTest(result, IO_ButtonDown(button, 0) || IO_ButtonReleased(button, 0));
    else SetTest(result, IO_GetButton(0) == 0);
}
bool Aligned(float v, double snap) {
    // A grid of zero, a negative one or NaN counts as aligned, which also avoids a division by
    // zero.
    if (!(snap > 0)) return true;
    // The distance to the nearest grid line is compared, so a position just below a line passes
    // too: 63.9995 on a grid of 32 is 0.0005 from 64 and passes, while 50 is 14 away and fails.
    return std::fabs(v - std::nearbyint(v / snap) * snap) < 0.001;
}
ACTION(A_IfAligned) {
    UNUSED_CALL;
    SetTest(result, self && Aligned(self->x, Real(a, 0)) && Aligned(self->y, Real(a, 1)));
}
ACTION(A_IfVariable) {
    UNUSED_CALL;
    const bool text1 = ScriptValue_Kind(a[0]) == VALUE_STRING, text2 = ScriptValue_Kind(a[1]) == VALUE_STRING;
    // A string and a number have no common order, so the result becomes 0 before the error is
    // raised.
    if (text1 != text2) {
        SetReal(result, 0);
        Code_Error_Runtime("Cannot compare arguments.", false);
        return;
    }
    // Texts and numbers are both reduced to a signed difference, so one switch on its sign serves
    // both kinds.
    double difference;
    if (text1) {
        const char* s1 = a[0].str ? a[0].str : "";
        const char* s2 = a[1].str ? a[1].str : "";
        difference = std::strcmp(s1, s2);  // unsigned bytes, as strcmp compares them
    } else {
        difference = ScriptValue_AsReal(a[0]) - ScriptValue_AsReal(a[1]);
    }
    bool pass;
    // 1 is less, 2 greater, 3 less or equal and 4 greater or equal; other numbers test for
    // equality. A NaN difference fails all of them.
    switch (Whole(a, 2)) {
        case 1: pass = difference < 0; break;
        case 2: pass = difference > 0; break;
        case 3: pass = difference <= 0; break;
        case 4: pass = difference >= 0; break;
        default: pass = difference == 0; break;
    }
    SetTest(result, pass);
}

// ---------------------------------------------------------------------------
// Scripts and inheritance

ACTION(A_ExecuteScript) {
    UNUSED_CALL;
    ScriptValue values[5];
    // The script gets its own copies of arguments 1 to 5, which leaves the caller's values
    // unchanged. Each local is made a valid real first, so that the assignment does not meet
    // uninitialised memory.
    for (int i = 0; i < 5; ++i) {
        values[i].reserved = 0;
        ScriptValue_InitReal(&values[i], 0);
        ScriptValue_Assign(&values[i], &a[i + 1]);
    }
    const bool ok = Script_Execute(Whole(a, 0), self, other, 5, result, values);
    // The copies are released before an error may be raised, so that reporting one does not leave
    // them behind.
    for (ScriptValue& v : values) ScriptValue_Free(&v);
    if (!ok && g_LastCompileError) Code_Error_Runtime(g_LastCompileError, false);
}

// The running event's handler of the parent object, on self with the same other.
ACTION(A_Inherited) {
    UNUSED_CALL;
    Event_Inherited(self, other);
}

// ---------------------------------------------------------------------------
// Score, lives and health

constexpr int EventNoMoreLives = 6;
constexpr int EventNoMoreHealth = 9;

void DrawCounter(CObjectInstance* self, Args a, int32_t value) {
    const char* caption = TextOf(a[2]);
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%d", value);
    // A caption that is not a string counts as empty. The joined text is allocated and is freed
    // after drawing.
    char* text = String_Concat(nullptr, {caption ? caption : "", number});
    GR_Text_Draw(AtX(self, Single(a, 0)), AtY(self, Single(a, 1)), text ? text : "", -1, -1);
    MemMgr_Free(text);
}

ACTION(A_SetScore) {
    UNUSED_CALL;
    score = Sum(score, Whole(a, 0));
}
ACTION(A_IfScore) {
    UNUSED_CALL;
    SetTest(result, Compare(score, Real(a, 0), Whole(a, 1)));
}
ACTION(A_DrawScore) {
    UNUSED_CALL;
    DrawCounter(self, a, score);
}
ACTION(A_SetLife) {
    UNUSED_CALL;
    const int32_t before = lives;
    lives = Sum(lives, Whole(a, 0));
    // The event is raised on the way from positive to zero or below, not whenever the count is
    // low: 1 to 0 raises it, 0 to -1 does not.
    if (before > 0 && lives <= 0) Event_PerformAll(ev_other, EventNoMoreLives);
}
ACTION(A_IfLife) {
    UNUSED_CALL;
    SetTest(result, Compare(lives, Real(a, 0), Whole(a, 1)));
}
ACTION(A_DrawLife) {
    UNUSED_CALL;
    DrawCounter(self, a, lives);
}
ACTION(A_DrawLifeImages) {
    UNUSED_CALL;
    const int index = Whole(a, 2);
    if (!Sprite_Exists(index)) return;
    CSprite* sprite = Sprite_Get(index);
    const float x = AtX(self, Single(a, 0)), y = AtY(self, Single(a, 1));
    // Copies past the room's right edge are not drawn: a huge count of lives
    // must not hold the frame.
    const float end = CurrentRoom ? static_cast<float>(CurrentRoom->width) : 0.0f;
    for (int32_t i = 0; i < lives; ++i) {
        const float at = x + static_cast<float>(i) * static_cast<float>(sprite->width);
        // The first copy is drawn even beyond the edge. With x 10, a width of 32 and a room 100
        // wide, copies stand at 10, 42 and 74, and the one at 106 ends the loop.
        if (i > 0 && at > end && sprite->width > 0) break;
        SpriteDraw(sprite, 0, at, y, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
        // Without a positive width no copy would move on to the right, so the edge test could not
        // end the loop; one is drawn and that is all.
        if (sprite->width <= 0) break;
    }
}
ACTION(A_SetHealth) {
    UNUSED_CALL;
    const double before = health;
    const double value = Real(a, 0);
    // Health is kept as a double and is not clamped here. Its event follows the same rule as that
    // of lives: just the step from positive to zero or below counts.
    health = Relative() ? health + value : value;
    if (before > 0 && health <= 0) Event_PerformAll(ev_other, EventNoMoreHealth);
}
ACTION(A_IfHealth) {
    UNUSED_CALL;
    SetTest(result, Compare(health, Real(a, 0), Whole(a, 1)));
}

// Colours in the engine's order (red in the low byte).
constexpr uint32_t HealthBackgrounds[18] = {0x000000, 0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000080,
                                            0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x0000FF,
                                            0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x000000};
// The first two entries are placeholders, because the bar numbers 0 and 1 are gradients chosen in
// A_DrawHealth. The solid colours thus sit one place later than in the background table: 0x808080
// is entry 2 there and 3 here.
constexpr uint32_t HealthBars[18] = {0,        0,        0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF,
                                     0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
                                     0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00};

ACTION(A_DrawHealth) {
    UNUSED_CALL;
    const int back = Whole(a, 4), bar = Whole(a, 5);
    // Background 0 is black in the table, but the draw call is also told to leave the background
    // out when the argument is below 0.5. Entry 1 is the black that does get drawn.
    const uint32_t backColour = back >= 0 && back < 18 ? HealthBackgrounds[back] : 0x000000;
    uint32_t low = 0x000000, middle = 0x000000, high = 0x000000;
    // Bar 0 goes from red through yellow to green and bar 1 from black through grey to white,
    // while 2 to 17 use one colour for all three. Other numbers leave the bar black.
    if (bar == 0) low = 0x0000FF, middle = 0x00FFFF, high = 0x00FF00;
    else if (bar == 1) low = 0x000000, middle = 0x808080, high = 0xFFFFFF;
    else if (bar >= 2 && bar < 18) low = middle = high = HealthBars[bar];
    GR_Draw_Healthbar(AtX(self, Single(a, 0)), AtY(self, Single(a, 1)), AtX(self, Single(a, 2)),
                      AtY(self, Single(a, 3)), static_cast<float>(health), backColour, low, middle, high, 0,
                      Real(a, 4) >= 0.5, true);
}
void SetCaption(char** caption, const ScriptValue& value) {
    // The caption variable owns its text, so the old one is freed and the new one copied from the
    // argument. A value that is not a string leaves the caption null.
    MemMgr_Free(*caption);
    *caption = CopyText(TextOf(value));
}
ACTION(A_SetCaption) {
    UNUSED_CALL;
    // Flags and captions alternate in the arguments: 0, 2 and 4 switch the counters on with
    // exactly 1 after rounding, and 1, 3 and 5 are their texts.
    show_score = Whole(a, 0) == 1 ? 1 : 0;
    show_lives = Whole(a, 2) == 1 ? 1 : 0;
    show_health = Whole(a, 4) == 1 ? 1 : 0;
    SetCaption(&caption_score, a[1]);
    SetCaption(&caption_lives, a[3]);
    SetCaption(&caption_health, a[5]);
    show_score_set = 1;
}
ACTION(A_HighscoreShow) {
    UNUSED_CALL;
    const int w = CurrentRoom ? CurrentRoom->width : 0, h = CurrentRoom ? CurrentRoom->height : 0;
    // The table gets a box of 200 by 200 around the middle of the room: in a room of 640 by 480 it
    // runs from 220, 140 to 420, 340. The action's eleven arguments are not read.
    const int cx = w / 2, cy = h / 2;
    Score_DrawTable(cx - 100, cy - 100, cx + 100, cy + 100);
}
ACTION(A_HighscoreClear) {
    UNUSED_CALL;
    Score_Clear();
}

// ---------------------------------------------------------------------------
// Drawing

ACTION(A_DrawVariable) {
    UNUSED_CALL;
    char* text = Math_String(&a[0]);
    GR_Text_Draw(AtX(self, Single(a, 1)), AtY(self, Single(a, 2)), text ? text : "", -1, -1);
    MemMgr_Free(text);
}
// The text of a text argument; other values as "string" shows them.
char* DrawnText(const ScriptValue& v) {
    // Both branches return an allocated text, even for an empty string, so the drawing actions can
    // free the result without asking where it came from.
    if (ScriptValue_Kind(v) == VALUE_STRING) return CopyText(v.str ? v.str : "");
    return Math_String(&v);
}
ACTION(A_DrawText) {
    UNUSED_CALL;
    char* text = DrawnText(a[0]);
    GR_Text_Draw(AtX(self, Single(a, 1)), AtY(self, Single(a, 2)), text, -1, -1);
    MemMgr_Free(text);
}
ACTION(A_DrawTextTransformed) {
    UNUSED_CALL;
    char* text = DrawnText(a[0]);
    GR_Text_DrawTransformed(AtX(self, Single(a, 1)), AtY(self, Single(a, 2)), text, -1, -1, Single(a, 3),
                            Single(a, 4), Single(a, 5));
    MemMgr_Free(text);
}
ACTION(A_DrawSprite) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    if (!Sprite_Exists(index)) {
        Code_Error_Runtime("Trying to draw a non-existing sprite.", false);
        return;
    }
    // A negative frame means the instance's own current one. The number is then floored, so 2.7
    // draws frame 2.
    double subimage = Real(a, 3);
    if (subimage < 0 && self) subimage = self->image_index;
    SpriteDraw(Sprite_Get(index), Convert_TruncToInt32(std::floor(subimage)), AtX(self, Single(a, 1)),
               AtY(self, Single(a, 2)), 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
}
ACTION(A_DrawBackground) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    CBackground* background = Background_Exists(index) ? Background_Get(index) : nullptr;
    if (!background) {
        Code_Error_Runtime("Trying to draw a non-existing background.", false);
        return;
    }
    // One flag sets tiling for both directions. The area handed over is the room's size, or zero
    // when there is no current room.
    const bool tiled = Flag(a, 3);
    const float w = CurrentRoom ? static_cast<float>(CurrentRoom->width) : 0.0f;
    const float h = CurrentRoom ? static_cast<float>(CurrentRoom->height) : 0.0f;
    background->DrawTiled(AtX(self, Single(a, 1)), AtY(self, Single(a, 2)), 1.0f, 1.0f, tiled, tiled, 0.0f, 0.0f, w,
                          h, 0xFFFFFF, 1.0f);
}
struct Box {
    float x1, y1, x2, y2;
};
// Reads arguments 0 to 3 as two corners. Both take the same offset when relative, so the box moves
// with the instance and keeps its size.
Box BoxOf(CObjectInstance* self, Args a) {
    return {AtX(self, Single(a, 0)), AtY(self, Single(a, 1)), AtX(self, Single(a, 2)), AtY(self, Single(a, 3))};
}
ACTION(A_DrawRectangle) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    GR_Draw_Rectangle(b.x1, b.y1, b.x2, b.y2, Flag(a, 4));
}
ACTION(A_DrawGradientHor) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    const uint32_t c1 = static_cast<uint32_t>(Whole(a, 4)), c2 = static_cast<uint32_t>(Whole(a, 5));
    // The colours go round the corners from the top left, so c1, c2, c2, c1 puts c1 on the left
    // side and c2 on the right. The vertical version passes c1, c1, c2, c2 for top and bottom.
    GR_Draw_RectangleColour(b.x1, b.y1, b.x2, b.y2, c1, c2, c2, c1, false);
}
ACTION(A_DrawGradientVert) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    const uint32_t c1 = static_cast<uint32_t>(Whole(a, 4)), c2 = static_cast<uint32_t>(Whole(a, 5));
    GR_Draw_RectangleColour(b.x1, b.y1, b.x2, b.y2, c1, c1, c2, c2, false);
}
ACTION(A_DrawEllipse) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    GR_Draw_Ellipse(b.x1, b.y1, b.x2, b.y2, Single(a, 4) >= 0.5f);
}
ACTION(A_DrawEllipseGradient) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    GR_Draw_EllipseColour(b.x1, b.y1, b.x2, b.y2, static_cast<uint32_t>(Whole(a, 4)),
                          static_cast<uint32_t>(Whole(a, 5)), false);
}
ACTION(A_DrawLine) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    GR_Draw_Line(b.x1, b.y1, b.x2, b.y2);
}
ACTION(A_DrawArrow) {
    UNUSED_CALL;
    const Box b = BoxOf(self, a);
    GR_Draw_Arrow(b.x1, b.y1, b.x2, b.y2, Single(a, 4));
}
ACTION(A_Colour) {
    UNUSED_CALL;
    GR_Draw_SetColour(static_cast<uint32_t>(Whole(a, 0)));
}
ACTION(A_Font) {
    UNUSED_CALL;
    GR_Text_SetFont(Whole(a, 0));
    GR_Text_SetHAlign(Whole(a, 1));
}

// ---------------------------------------------------------------------------
// The action particle system: one system, 16 type slots and 16 emitter slots.

constexpr int ParticleSlots = 16;
// Negative means there is no system yet. The two tables below hold engine numbers of types and
// emitters, and a negative entry is an empty slot.
int32_t g_ActionSystem = -1;
int32_t g_ActionTypes[ParticleSlots];
int32_t g_ActionEmitters[ParticleSlots];

// Makes the system on first use, and again if its number no longer exists, since it can be
// destroyed without these actions knowing. Handlers take the number from here anew each time.
int32_t ActionSystem() {
    if (g_ActionSystem < 0 || !ParticleSystem_Exists(g_ActionSystem)) g_ActionSystem = ParticleSystem_Create();
    return g_ActionSystem;
}
// The slot argument i, or -1 outside the tables.
int Slot(Args a, int i) {
    const int n = Whole(a, i);
    return n >= 0 && n < ParticleSlots ? n : -1;
}
// The type held by the slot argument i; -1 for a slot outside the table.
int32_t TypeIn(Args a, int i) {
    // Looks a type up without making one, so an empty slot passes its negative entry on. TypeSlot
    // is the variant that fills the slot.
    const int n = Slot(a, i);
    return n < 0 ? -1 : g_ActionTypes[n];
}
// The type of the slot argument 0, made when the slot is empty; -1 outside the table.
int32_t TypeSlot(Args a) {
    // The system is made sure of before the slot is checked, so an action with a bad slot number
    // still leaves a system behind.
    ActionSystem();
    const int n = Slot(a, 0);
    if (n < 0) return -1;
    if (g_ActionTypes[n] < 0) g_ActionTypes[n] = ParticleType_Create();
    return g_ActionTypes[n];
}

ACTION(A_PartSystCreate) {
    UNUSED_CALL;
    const int32_t system = ActionSystem();
    // Clearing comes before the depth is set, so that the depth applies to the emptied system.
    ParticleSystem_Clear(system);
    ParticleSystem_SetDepth(system, static_cast<float>(Whole(a, 0)));
    // The old types and emitters stay where they are; the slots forget them.
    for (int i = 0; i < ParticleSlots; ++i) g_ActionTypes[i] = g_ActionEmitters[i] = -1;
}
ACTION(A_PartSystDestroy) {
    UNUSED_CALL;
    // The existence test covers a system that has already gone. Forgetting the number makes the
    // next ActionSystem call create a new one.
    if (g_ActionSystem >= 0 && ParticleSystem_Exists(g_ActionSystem)) ParticleSystem_Destroy(g_ActionSystem);
    g_ActionSystem = -1;
}
ACTION(A_PartSystClear) {
    UNUSED_CALL;
    // Tests the stored number itself instead of calling ActionSystem, so clearing does not create
    // a system just to empty it.
    if (g_ActionSystem >= 0 && ParticleSystem_Exists(g_ActionSystem)) ParticleSystem_ClearParticles(g_ActionSystem);
}
ACTION(A_PartTypeCreateOld) {
    UNUSED_CALL;
    // TypeSlot fills an empty slot with a new type, so any of the type actions may come first for
    // a slot. The slot is then tested again because for one outside the table the type is just -1.
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    ParticleType_SetShape(type, Whole(a, 1));
    ParticleType_SetSize(type, Single(a, 2), Single(a, 3), 0, 0);
    ParticleType_SetColour2(type, Whole(a, 4), Whole(a, 5));
}
ACTION(A_PartTypeCreate) {
    UNUSED_CALL;
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    ParticleType_SetShape(type, Whole(a, 1));
    ParticleType_SetSprite(type, Whole(a, 2), true, false, false);
    ParticleType_SetSize(type, Single(a, 3), Single(a, 4), Single(a, 5), 0);
}
ACTION(A_PartTypeColour) {
    UNUSED_CALL;
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    // Nonzero uses the two colours as a two-colour setting and zero as a mix; the two alpha values
    // are set in both cases.
    if (Whole(a, 1) != 0) ParticleType_SetColour2(type, Whole(a, 2), Whole(a, 3));
    else ParticleType_SetColourMix(type, Whole(a, 2), Whole(a, 3));
    ParticleType_SetAlpha2(type, Single(a, 4), Single(a, 5));
}
ACTION(A_PartTypeLife) {
    UNUSED_CALL;
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    ParticleType_SetLife(type, Whole(a, 1), Whole(a, 2));
}
ACTION(A_PartTypeSpeed) {
    UNUSED_CALL;
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    // The last argument is negated before it becomes the speed change, so a positive 0.1 is passed
    // as -0.1 and slows the particles.
    ParticleType_SetSpeed(type, Single(a, 1), Single(a, 2), -Single(a, 5), 0);
    ParticleType_SetDirection(type, Single(a, 3), Single(a, 4), 0, 0);
}
ACTION(A_PartTypeGravity) {
    UNUSED_CALL;
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    ParticleType_SetGravity(type, Single(a, 1), Single(a, 2));
}
ACTION(A_PartTypeSecondary) {
    UNUSED_CALL;
    const int32_t type = TypeSlot(a);
    if (Slot(a, 0) < 0) return;
    // Each secondary type comes before its number in the arguments: slot 1 with number 2 for the
    // step, slot 3 with number 4 for the death. These slots are read with TypeIn, so an empty one
    // is not filled.
    ParticleType_SetStep(type, Whole(a, 2), TypeIn(a, 1));
    ParticleType_SetDeath(type, Whole(a, 4), TypeIn(a, 3));
}
ACTION(A_PartEmitCreate) {
    UNUSED_CALL;
    const int32_t system = ActionSystem();
    const int n = Slot(a, 0);
    if (n < 0) return;
    // The emitter is made just once per slot, but the region is set on every call, so repeating
    // the action moves or resizes the existing emitter.
    if (g_ActionEmitters[n] < 0) g_ActionEmitters[n] = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, g_ActionEmitters[n], Single(a, 2), Single(a, 3), Single(a, 4), Single(a, 5),
                              Whole(a, 1), 0);
}
ACTION(A_PartEmitDestroy) {
    UNUSED_CALL;
    const int32_t system = ActionSystem();
    const int n = Slot(a, 0);
    // The slot keeps the number: a later burst uses it and finds nothing.
    if (n >= 0 && g_ActionEmitters[n] >= 0 && ParticleEmitter_Exists(system, g_ActionEmitters[n]))
        ParticleEmitter_Destroy(system, g_ActionEmitters[n]);
}
template <bool Burst>
ACTION(A_PartEmit) {
    UNUSED_CALL;
    const int32_t system = ActionSystem();
    const int n = Slot(a, 0);
    if (n < 0) return;
    // Emitters are not made on demand as types are, because one needs a region first; an empty
    // slot is therefore an error.
    if (g_ActionEmitters[n] < 0) {
        Code_Error_Runtime("The particle emitter must first be created.", false);
        return;
    }
    if (Burst) ParticleEmitter_Burst(system, g_ActionEmitters[n], TypeIn(a, 1), Whole(a, 2));
    else ParticleEmitter_Stream(system, g_ActionEmitters[n], TypeIn(a, 1), Whole(a, 2));
}
ACTION(A_Effect) {
    UNUSED_CALL;
    // The last argument is inverted and moved to the front: below 0.5 passes true. The position
    // follows the relative flag.
    Effect_Create(Real(a, 5) < 0.5, Whole(a, 0), AtX(self, Single(a, 1)), AtY(self, Single(a, 2)), Whole(a, 3),
                  Whole(a, 4));
}

// ---------------------------------------------------------------------------
// Sound, on whichever layer the game chose

ACTION(A_Sound) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    // With the new audio on, the index goes straight to that layer and the CSound lookup and its
    // error are skipped. The stop and test actions branch in the same way.
    if (Option_NewAudio) {
        Audio_PlaySimpleSound(index, 1, Flag(a, 1));
        return;
    }
    CSound* sound = Sound_Get(index);
    if (!sound) {
        Code_Error_Runtime("Trying to play non-existing sound.", false);
        return;
    }
    Sound_Play(sound->fileName, sound->GetHardwareId(), Flag(a, 1));
}
ACTION(A_EndSound) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    if (Option_NewAudio) {
        Audio_StopSound(index);
        return;
    }
    CSound* sound = Sound_Get(index);
    if (!sound) {
        Code_Error_Runtime("Trying to stop non-existing sound.", false);
        return;
    }
    Sound_Stop(sound->fileName, sound->GetHardwareId());
}
ACTION(A_IfSound) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    if (Option_NewAudio) {
        SetTest(result, Audio_IsPlaying(index));
        return;
    }
    CSound* sound = Sound_Get(index);
    // A sound that does not exist reads as not playing, without the error that playing or stopping
    // it raises.
    SetTest(result, sound && Sound_IsPlaying(sound->fileName, sound->GetHardwareId()));
}
// The file of a replacing action, or null after saying why there is none.
const char* ReplacementFile(bool exists, Args a) {
    // The resource is tested before the file argument is read, so a missing resource is reported
    // ahead of a missing file and one call raises at most one of the two errors.
    if (!exists) {
        Code_Error_Runtime("Trying to replace non-existing resource.", false);
        return nullptr;
    }
    const char* file = Argument_GetString(a, 1);
    if (!file || !File_Exists(file)) {
        Code_Error_Runtime("File does not exist.", false);
        return nullptr;
    }
    return file;
}
ACTION(A_ReplaceSprite) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    const char* file = ReplacementFile(Sprite_Exists(index), a);
    if (!file) return;
    const CSprite* s = Sprite_Get(index);
    // The new image keeps the old sprite's settings. They are read as arguments, before the call
    // replaces the sprite they come from.
    Sprite_Replace(index, file, Whole(a, 2), s->precise, s->transparent, s->smooth, s->preload, s->xOrigin,
                   s->yOrigin);
}
ACTION(A_ReplaceSound) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    const CSound* s = Sound_Get(index);
    // The sound pointer may still be null at this point; the null file returned for it ends the
    // action before s is used.
    const char* file = ReplacementFile(s != nullptr, a);
    if (!file) return;
    Sound_Replace(index, file, s->kind, s->preload != 0);
}
ACTION(A_ReplaceBackground) {
    UNUSED_CALL;
    const int index = Whole(a, 0);
    const bool exists = Background_Exists(index) && Background_Get(index);
    const char* file = ReplacementFile(exists, a);
    if (!file) return;
    const CBackground* b = Background_Get(index);
    Background_Replace(index, file, b->GetTransparent(), b->GetSmooth(), b->GetPreload());
}

// ---------------------------------------------------------------------------
// CD

ACTION(A_CDPlay) {
    UNUSED_CALL;
    CD_Play(Whole(a, 0), Whole(a, 1));
}
ACTION(A_CDStop) {
    UNUSED_CALL;
    CD_Stop();
}
ACTION(A_CDPause) {
    UNUSED_CALL;
    CD_Pause();
}
ACTION(A_CDResume) {
    UNUSED_CALL;
    CD_Resume();
}
ACTION(A_CDPresent) {
    UNUSED_CALL;
    SetTest(result, CD_Present());
}
ACTION(A_CDPlaying) {
    UNUSED_CALL;
    SetTest(result, CD_Playing());
}

// ---------------------------------------------------------------------------
// Window and shell

ACTION(A_SetCursor) {
    UNUSED_CALL;
    cursor_sprite = Whole(a, 0);
    Option_ShowCursor = Flag(a, 1);
    // The window's own cursor follows the flag, with 0 when shown and -1 when not, and is
    // independent of the cursor sprite set above.
    Window_SetCursor(Option_ShowCursor ? 0 : -1);
}
ACTION(A_Fullscreen) {
    UNUSED_CALL;
    const int how = Whole(a, 0);
    // 1 leaves full screen and 2 enters it; other numbers switch to whichever state is not
    // current.
    if (how == 1) Window_SetFullscreen(false);
    else if (how == 2) Window_SetFullscreen(true);
    else Window_SetFullscreen(!Window_GetFullscreen());
}
ACTION(A_Snapshot) {
    UNUSED_CALL;
    Run_ScreenSave(TextOf(a[0]));
}
ACTION(A_Webpage) {
    UNUSED_CALL;
    const char* address = Argument_GetString(a, 0);
    char* folder = Directory_GetCurrent();
    // Opened as url_open opens it: a web or mail address, never a file or a program.
    const bool opened = ShellOpenURL(address, folder);
    MemMgr_Free(folder);
    if (!opened) Code_Error_Runtime("Failed to open the webpage.", false);
}

#undef ACTION
#undef UNUSED_CALL

// The group's rows in their order.
const BuiltinRow ActionEntries[] = {
    // Motion, instances and control
    {"action_path_old", A_Nothing, 3},
    {"action_draw_font", A_Nothing, 1},
    {"action_draw_font_old", A_Nothing, 6},
    {"action_fill_color", A_Nothing, 1},
    {"action_fill_colour", A_Nothing, 1},
    {"action_line_color", A_Nothing, 1},
    {"action_line_colour", A_Nothing, 1},
    {"action_highscore", A_Nothing, 0},
    {"action_set_relative", A_SetRelative, 1},
    {"action_move", A_Move, 2},
    {"action_set_motion", A_SetMotion, 2},
    {"action_set_hspeed", A_SetHSpeed, 1},
    {"action_set_vspeed", A_SetVSpeed, 1},
    {"action_set_gravity", A_SetGravity, 2},
    {"action_set_friction", A_SetFriction, 1},
    {"action_move_point", A_MovePoint, 3},
    {"action_move_to", A_MoveTo, 2},
    {"action_move_start", A_MoveStart, 0},
    {"action_move_random", A_MoveRandom, 2},
    {"action_snap", A_Snap, 2},
    {"action_wrap", A_Wrap, 1},
    {"action_reverse_xdir", A_ReverseX, 0},
    {"action_reverse_ydir", A_ReverseY, 0},
    {"action_move_contact", A_MoveContact, 3},
    {"action_bounce", A_Bounce, 2},
    {"action_path", A_Path, 4},
    {"action_path_end", A_PathEnd, 0},
    {"action_path_position", A_PathPosition, 1},
    {"action_path_speed", A_PathSpeed, 1},
    {"action_linear_step", A_LinearStep, 4},
    {"action_potential_step", A_PotentialStep, 4},
    {"action_create_object", A_CreateObject, 3},
    {"action_create_object_motion", A_CreateObjectMotion, 5},
    {"action_create_object_random", A_CreateObjectRandom, 6},
    {"action_change_object", A_ChangeObject, 2},
    {"action_kill_object", A_KillObject, 0},
    {"action_kill_position", A_KillPosition, 2},
    {"action_set_sprite", A_SetSprite, 2},
    {"action_sprite_set", A_SpriteSet, 3},
    {"action_sprite_transform", A_SpriteTransform, 4},
    {"action_sprite_color", A_SpriteColour, 2},
    {"action_sprite_colour", A_SpriteColour, 2},
    {"action_previous_room", A_PreviousRoom, 1},
    {"action_next_room", A_NextRoom, 1},
    {"action_current_room", A_CurrentRoom, 1},
    {"action_another_room", A_AnotherRoom, 2},
    {"action_if_previous_room", A_IfPreviousRoom, 0},
    {"action_if_next_room", A_IfNextRoom, 0},
    {"action_set_alarm", A_SetAlarm, 2},
    {"action_sleep", A_Sleep, 2},
    {"action_set_timeline", A_SetTimeline, 2},
    {"action_set_timeline_position", A_SetTimelinePosition, 1},
    {"action_set_timeline_speed", A_SetTimelineSpeed, 1},
    {"action_timeline_set", A_TimelineSet, 4},
    {"action_timeline_start", A_TimelineStart, 0},
    {"action_timeline_pause", A_TimelinePause, 0},
    {"action_timeline_stop", A_TimelineStop, 0},
    {"action_end_game", A_EndGame, 0},
    {"action_restart_game", A_RestartGame, 0},
    {"action_save_game", A_SaveGame, 1},
    {"action_load_game", A_LoadGame, 1},
    {"action_message", A_Message, 1},
    {"action_show_info", A_ShowInfo, 0},
    {"action_show_video", A_ShowVideo, 3},
    {"action_if_question", A_IfQuestion, 1},
    {"action_if_empty", A_IfEmpty, 3},
    {"action_if_collision", A_IfCollision, 3},
    {"action_if_object", A_IfObject, 3},
    {"action_if_number", A_IfNumber, 3},
    {"action_if", A_If, 1},
    {"action_if_dice", A_IfDice, 1},
    {"action_if_mouse", A_IfMouse, 1},
    {"action_if_aligned", A_IfAligned, 2},
    {"action_if_variable", A_IfVariable, 3},
    {"action_execute_script", A_ExecuteScript, 6},
    {"action_inherited", A_Inherited, 0},
    // Score, drawing, particles and sound
    {"action_set_score", A_SetScore, 1},
    {"action_if_score", A_IfScore, 2},
    {"action_draw_score", A_DrawScore, 3},
    {"action_set_life", A_SetLife, 1},
    {"action_if_life", A_IfLife, 2},
    {"action_draw_life", A_DrawLife, 3},
    {"action_draw_life_images", A_DrawLifeImages, 3},
    {"action_set_health", A_SetHealth, 1},
    {"action_if_health", A_IfHealth, 2},
    {"action_draw_health", A_DrawHealth, 6},
    {"action_set_caption", A_SetCaption, 6},
    {"action_highscore_show", A_HighscoreShow, 11},
    {"action_highscore_clear", A_HighscoreClear, 0},
    {"action_draw_variable", A_DrawVariable, 3},
    {"action_draw_text", A_DrawText, 3},
    {"action_draw_text_transformed", A_DrawTextTransformed, 6},
    {"action_draw_sprite", A_DrawSprite, 4},
    {"action_draw_background", A_DrawBackground, 4},
    {"action_draw_rectangle", A_DrawRectangle, 5},
    {"action_draw_gradient_hor", A_DrawGradientHor, 6},
    {"action_draw_gradient_vert", A_DrawGradientVert, 6},
    {"action_draw_ellipse", A_DrawEllipse, 5},
    {"action_draw_ellipse_gradient", A_DrawEllipseGradient, 6},
    {"action_draw_line", A_DrawLine, 4},
    {"action_draw_arrow", A_DrawArrow, 5},
    {"action_color", A_Colour, 1},
    {"action_colour", A_Colour, 1},
    {"action_font", A_Font, 2},
    {"action_partsyst_create", A_PartSystCreate, 1},
    {"action_partsyst_destroy", A_PartSystDestroy, 0},
    {"action_partsyst_clear", A_PartSystClear, 0},
    {"action_parttype_create_old", A_PartTypeCreateOld, 6},
    {"action_parttype_create", A_PartTypeCreate, 6},
    {"action_parttype_color", A_PartTypeColour, 6},
    {"action_parttype_colour", A_PartTypeColour, 6},
    {"action_parttype_life", A_PartTypeLife, 3},
    {"action_parttype_speed", A_PartTypeSpeed, 6},
    {"action_parttype_gravity", A_PartTypeGravity, 3},
    {"action_parttype_secondary", A_PartTypeSecondary, 5},
    {"action_partemit_create", A_PartEmitCreate, 6},
    {"action_partemit_destroy", A_PartEmitDestroy, 1},
    {"action_partemit_burst", A_PartEmit<true>, 3},
    {"action_partemit_stream", A_PartEmit<false>, 3},
    {"action_effect", A_Effect, 6},
    {"action_sound", A_Sound, 2},
    {"action_end_sound", A_EndSound, 1},
    {"action_if_sound", A_IfSound, 1},
    {"action_replace_sprite", A_ReplaceSprite, 3},
    {"action_replace_sound", A_ReplaceSound, 2},
    {"action_replace_background", A_ReplaceBackground, 2},
    {"action_cd_play", A_CDPlay, 2},
    {"action_cd_stop", A_CDStop, 0},
    {"action_cd_pause", A_CDPause, 0},
    {"action_cd_resume", A_CDResume, 0},
    {"action_cd_present", A_CDPresent, 0},
    {"action_cd_playing", A_CDPlaying, 0},
    {"action_set_cursor", A_SetCursor, 2},
    {"action_fullscreen", A_Fullscreen, 1},
    {"action_snapshot", A_Snapshot, 1},
    {"action_webpage", A_Webpage, 1},
};
// The number has to change with the table, so a row lost or added by accident stops the build.
static_assert(sizeof(ActionEntries) / sizeof(ActionEntries[0]) == 136, "every action has its row");

}  // namespace

// Gives the stored number as it is, without creating a system, so it can be negative.
int32_t Action_ParticleSystem() { return g_ActionSystem; }
// A number outside the table gives -1, the same as an emptied slot, so callers can treat both
// alike.
int32_t Action_ParticleTypeSlot(int slot) { return slot >= 0 && slot < ParticleSlots ? g_ActionTypes[slot] : -1; }
int32_t Action_ParticleEmitterSlot(int slot) {
    return slot >= 0 && slot < ParticleSlots ? g_ActionEmitters[slot] : -1;
}

void InitActionFunctions() {
    // The system number is dropped without destroying anything, and the first action that needs a
    // system will make one. Registering the rows is what makes the handlers above callable by
    // name.
    g_ActionSystem = -1;
    for (int i = 0; i < ParticleSlots; ++i) g_ActionTypes[i] = g_ActionEmitters[i] = 0;
    Function_AddRows(ActionEntries);
}
