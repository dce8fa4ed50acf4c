/*
 * Implements the game group of script built-ins: collision and instance queries, instance changes,
 * rooms, movement, geometry, motion grids, planners and saved games. Each body converts its script
 * values to floats, integers or flags, hands them to the engine's Run_, MPGrid_, MP_ or similar
 * calls, or computes the geometry itself, and stores the answer as a real. GameFunctionTable ties
 * script names and argument counts to these bodies, and InitGameFunctions registers the rows in
 * table order. Apart from the four saved-game bodies, none looks at the number of arguments given,
 * so they count on the table's figure being honoured by the caller.
 */
#include "Files/Function/Function_Game.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Graphics/Graphics_Transition.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Planning.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Activation.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

using Args = ScriptValue*;

// Whatever the result held is freed before it becomes a real, so the bodies below may set it more
// than once: a default first, then the answer.
void SetReal(ScriptValue* result, double v) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, v);
}
// A null instance becomes TARGET_NOONE, so a query that finds nothing still answers with a number
// that scripts can compare.
void SetInstance(ScriptValue* result, const CObjectInstance* instance) {
    SetReal(result, instance ? instance->id : TARGET_NOONE);
}

// Narrows to single precision, so large values lose their low digits: 16777217 arrives as
// 16777216.
float Coord(Args args, int i) { return static_cast<float>(Argument_GetReal(args, i)); }
// Cuts the fraction off: 2.7 gives 2 and -3.4 gives -3. Which of this and Nearest a body uses is
// part of its behaviour for fractional arguments, so the two can't be swapped freely.
int Truncated(Args args, int i) { return Convert_TruncToInt32(Argument_GetReal(args, i)); }
// Goes to the closest integer: 2.7 gives 3 where Truncated gives 2.
int Nearest(Args args, int i) { return Convert_RoundToInt32(Argument_GetReal(args, i)); }
// True from 0.5 upwards: 0.5 and 1 are true, while 0.4, any negative number and NaN are false.
bool Flag(Args args, int i) { return Argument_GetReal(args, i) >= 0.5; }

// ---------------------------------------------------------------------------
// Shape queries

void F_CollisionPoint(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    // The target is rounded here, as in the other four collision queries, whereas instance_place
    // cuts it: 2.7 asks for target 3 here and for target 2 there.
    SetInstance(result, Run_CollisionPoint(self, Coord(args, 0), Coord(args, 1), Nearest(args, 2), Flag(args, 3),
                                           Flag(args, 4)));
}
void F_CollisionRectangle(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_CollisionRectangle(self, Coord(args, 0), Coord(args, 1), Coord(args, 2), Coord(args, 3),
                                               Nearest(args, 4), Flag(args, 5), Flag(args, 6)));
}
// A circle is passed on as the ellipse filling its bounding box. Centre (100, 50) with radius 10
// becomes the box from (90, 40) to (110, 60).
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
    // Both the target and the ordinal are cut to integers, so an ordinal of 1.9 still asks for
    // number 1.
    SetInstance(result, Run_InstanceFind(Truncated(args, 0), Truncated(args, 1)));
}
// Queries of numbers alone: one body over the reals, read from the values by
// the row's function and taken as they are by its real form.
template <double (*Body)(CObjectInstance*, CObjectInstance*, const double*), int N>
void Reals(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    // N sizes the array and bounds the loop, and the REALS macro takes it from the row's argument
    // count, so the array holds exactly the arguments the row declares. The count passed by the
    // caller is not looked at.
    double reals[N];
    for (int i = 0; i < N; ++i) reals[i] = Argument_GetReal(args, i);
    SetReal(result, Body(self, other, reals));
}
// The same body reached without any ScriptValue: the reals go in as they are and the answer comes
// back as a plain double. The body may read only as many reals as its row declares, since nothing
// here checks the length.
template <double (*Body)(CObjectInstance*, CObjectInstance*, const double*)>
double RealOf(CObjectInstance* self, CObjectInstance* other, int, const double* reals) {
    return Body(self, other, reals);
}
// The counterpart of SetInstance for bodies that return a double; both must give the same number
// for a null instance, so change them together.
double InstanceId(const CObjectInstance* instance) { return instance ? instance->id : TARGET_NOONE; }

// The target is cut to an integer while instance_number below rounds it: for 2.7 this one asks
// about target 2 and that one counts target 3.
double InstanceExists(CObjectInstance* self, CObjectInstance* other, const double* a) {
    return Instance_Exists(self, other, Convert_TruncToInt32(a[0])) ? 1.0 : 0.0;
}
double InstanceNumber(CObjectInstance* self, CObjectInstance* other, const double* a) {
    return Instance_Number(self, other, Convert_RoundToInt32(a[0]));
}
// Neither the caller nor the other instance is passed on: the search depends on the point and the
// target alone. InstanceFurthest works the same way.
double InstanceNearest(CObjectInstance*, CObjectInstance*, const double* a) {
    return InstanceId(
        Run_InstanceNearest(static_cast<float>(a[0]), static_cast<float>(a[1]), Convert_TruncToInt32(a[2])));
}
double InstanceFurthest(CObjectInstance*, CObjectInstance*, const double* a) {
    return InstanceId(
        Run_InstanceFurthest(static_cast<float>(a[0]), static_cast<float>(a[1]), Convert_TruncToInt32(a[2])));
}
// Looks at a bare point, so the caller plays no part; instance_place below passes the caller on
// together with the position.
void F_InstancePosition(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstancePosition(Coord(args, 0), Coord(args, 1), Truncated(args, 2)));
}
void F_InstancePlace(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetInstance(result, Run_InstancePlace(self, Coord(args, 0), Coord(args, 1), Truncated(args, 2)));
}

// ---------------------------------------------------------------------------
// Creating, copying, changing and destroying

void F_InstanceCreate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    // -1 is the answer until an instance really exists, which covers both the rejected arguments
    // and a creation that returns null.
    SetReal(result, -1);
    // All three arguments are checked before any is converted or anything is created, so a string
    // in any of them leaves the room as it was.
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
    // The copy can be null, and its id may be read only after that check; the script then gets -1
    // rather than TARGET_NOONE.
    CObjectInstance* copy = Run_InstanceCopy(self, Flag(args, 0));
    SetReal(result, copy ? copy->id : -1);
}
void F_InstanceChange(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    // The answer is set before the engine call, as in the other bodies that have nothing to
    // report, so the script gets 0 whatever the call does.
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
    // The test is turned round: finding any instance at the point gives 0, finding none gives 1.
    // TARGET_ALL is used because the script names no object.
    SetReal(result, Run_InstancePosition(Coord(args, 0), Coord(args, 1), TARGET_ALL) ? 0.0 : 1.0);
}
void F_PositionMeeting(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    const float x = Coord(args, 0), y = Coord(args, 1);
    // The target is first translated with the caller and the other instance at hand, because
    // Run_PositionMeeting receives neither of them and could not tell whom a relative target
    // means.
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
    // The rounded target goes on untranslated, together with the caller and the other instance, so
    // the engine call has what it needs to resolve a relative target. Activating by object does
    // the same.
    Run_DeactivateObject(self, other, Nearest(args, 0));
}
void F_DeactivateRegion(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    // Arguments 0 to 3 describe the region and the last two are flags. The caller is passed along
    // here but not in the activating counterpart, which also takes one flag fewer.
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
    // The first room and a number that names no room both give -1. Existence is tested first, so
    // Room_Previous is asked only about a known room that is not the first.
    SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}
void F_RoomNext(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int room = Nearest(args, 0);
    // The mirror of room_previous: the last room and an unknown number give -1, and Room_Next is
    // reached only for a room that exists and is not the last.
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
    // The null test stands before the call, so Transition_DefineByName is never handed a null
    // name. The script gets 1 only when the definition succeeds.
    SetReal(result, name && Transition_DefineByName(kind, name) ? 1.0 : 0.0);
}
void F_TransitionExists(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, TransFunctionExists(Nearest(args, 0)) ? 1.0 : 0.0);
}
void F_Sleep(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    // The script's time is multiplied by 1000 and rounded to a whole number before the wait: 16.5
    // becomes 16500, and 0.0004 becomes 0.
    SetReal(result, 0);
    // NaN and out-of-range times become the lowest integer: no wait.
    Timing_Sleep(Convert_TruncToInt64(std::nearbyint(Argument_GetReal(args, 0) * 1000.0)));
}


// ---------------------------------------------------------------------------
// Moving and placing the caller

void F_MoveRandom(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    // The two snap sizes stay in double precision, unlike the coordinates elsewhere, which go
    // through Coord.
    Run_MoveRandom(self, Argument_GetReal(args, 0), Argument_GetReal(args, 1));
}
void F_PlaceFree(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, Run_PlaceFree(self, Coord(args, 0), Coord(args, 1)) ? 1.0 : 0.0);
}
void F_PlaceEmpty(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, Run_PlaceEmpty(self, Coord(args, 0), Coord(args, 1)) ? 1.0 : 0.0);
}
void F_PlaceMeeting(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    const float x = Coord(args, 0), y = Coord(args, 1);
    // Here too the target is translated before the test, since Run_PlaceMeeting gets the caller
    // but not the other instance.
    SetReal(result, Run_PlaceMeeting(self, Run_TranslateTarget(self, other, Truncated(args, 2)), x, y) ? 1.0 : 0.0);
}
// Tells whether v lies within 0.001 of a multiple of snap. With snap 16, 48.0005 is nearest to 3 *
// 16 and is off by 0.0005, so it passes; 33 is nearest to 32 and is off by 1, so it fails. The
// tolerance absorbs the small errors of float positions.
bool Snapped(float v, double snap) {
    // Written as a negated comparison so that zero, negative and NaN sizes all end here: such an
    // axis counts as snapped, and the division below never sees a zero.
    if (!(snap > 0)) return true;
    const double k = std::nearbyint(v / snap);
    return std::fabs(v - k * snap) <= 0.001;
}
void F_PlaceSnapped(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    // Both axes must pass. Without a caller the test stops at once and the answer is 0.
    const bool snapped = self && Snapped(self->x, Argument_GetReal(args, 0)) && Snapped(self->y, Argument_GetReal(args, 1));
    SetReal(result, snapped ? 1.0 : 0.0);
}
void F_MoveSnap(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_MoveSnap(self, Argument_GetReal(args, 0), Argument_GetReal(args, 1));
}
void F_MoveTowardsPoint(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_MoveTowardsPoint(self, Coord(args, 0), Coord(args, 1), Coord(args, 2));
}
void F_MoveContact(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    // The caller's position is read on the next line, so a missing caller has to leave here; the
    // answer is already 0.
    if (!self) return;
    // The caller's present place decides the direction of work: if it is free, the caller moves
    // until contact, otherwise it is moved out of what it overlaps. Both calls get -1 where the
    // two-argument forms pass the script's distance, and false where they pass their All choice.
    if (Run_PlaceFree(self, self->x, self->y)) Run_MoveContact(self, Coord(args, 0), -1, false);
    else Run_MoveOutside(self, Coord(args, 0), -1, false);
}
// All is fixed by the table row: false for move_contact_solid, true for move_contact_all. The same
// pattern serves the outside and bounce bodies below, so each pair shares one body.
template <bool All>
void F_MoveContactOf(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_MoveContact(self, Coord(args, 0), Argument_GetReal(args, 1), All);
}
template <bool All>
void F_MoveOutsideOf(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_MoveOutside(self, Coord(args, 0), Argument_GetReal(args, 1), All);
}
template <bool All>
void F_MoveBounceOf(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_MoveBounce(self, Flag(args, 0), All);
}
void F_MoveWrap(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    Run_MoveWrapMargin(self, Flag(args, 0), Flag(args, 1), Coord(args, 2));
}
void F_MotionSet(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    // The members are called directly on the caller, so a missing caller must be caught here.
    if (!self) return;
    self->SetDirection(Coord(args, 0));
    self->SetSpeed(Coord(args, 1));
}
void F_MotionAdd(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    if (self) self->AddMotion(Coord(args, 0), Coord(args, 1));
}
void F_DistanceToPoint(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    SetReal(result, Run_DistanceToPoint(self, Coord(args, 0), Coord(args, 1)));
}
void F_DistanceToObject(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    // The other instance is passed too, so the engine call can resolve a target that refers to it.
    SetReal(result, Run_DistanceToObject(self, other, Truncated(args, 0)));
}
void F_PathStart(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    const int path = Nearest(args, 0);
    // A missing path is reported and the body leaves before touching the result, so the result
    // keeps whatever it held and the caller goes on with its present motion.
    if (!Path_Exists(path)) {
        Code_Error_Runtime("Trying to assign to a non-existing path.", false);
        return;
    }
    SetReal(result, 0);
    // The script's argument order differs from StartPath's: argument 1 is passed second, argument
    // 3 is passed inverted as the fifth, and argument 2 goes last. The two constants between them,
    // 1 and 0, are values this built-in gives the script no way to choose.
    if (self) self->StartPath(path, Coord(args, 1), 1.0f, 0.0f, !Flag(args, 3), Nearest(args, 2));
}
void F_PathEnd(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args) {
    SetReal(result, 0);
    // Uses the same call as path_start, with -1 as the path and a zero in second place. The check
    // for an existing path is left out because -1 is meant to name none.
    if (self) self->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

// ---------------------------------------------------------------------------
// Geometry, in single precision

float F32(Args args, int i) { return static_cast<float>(Argument_GetReal(args, i)); }

// Writes the point as corner 1 plus u times the edge to corner 2 plus v times the edge to corner
// 3. For corners (0,0), (4,0), (0,4) and point (1,1), aa and bb are 16, ab is 0, wa and wb are 4
// and k is 1/256, so u and v are both 0.25 and the point is inside. The order of the corners,
// clockwise or not, makes no difference to the test.
bool InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float ax = x2 - x1, ay = y2 - y1, bx = x3 - x1, by = y3 - y1, wx = px - x1, wy = py - y1;
    const float aa = ax * ax + ay * ay, ab = ax * bx + ay * by, bb = bx * bx + by * by;
    const float wa = wx * ax + wy * ay, wb = wx * bx + wy * by;
    const float k = 1.0f / (aa * bb - ab * ab);
    const float u = (bb * wa - ab * wb) * k, v = (aa * wb - ab * wa) * k;
    // A degenerate triangle gives an infinite or NaN k, and no point passes.
    return u >= 0.0f && v >= 0.0f && u + v < 1.0f;
}
// 1 when every corner of the first rectangle passes, 2 when some do, else 0.
template <typename Inside>
double Corners(Args args, Inside inside) {
    // Takes arguments 0 to 3 as the first rectangle, so callers read their own shape from argument
    // 4 on. The passes are added up as integers: a rectangle from (0,0) to (10,10) against one
    // from (5,5) to (20,20) has only the corner (10,10) inside, so n is 1 and the answer is 2.
    const float x1 = F32(args, 0), y1 = F32(args, 1), x2 = F32(args, 2), y2 = F32(args, 3);
    const int n = inside(x1, y1) + inside(x2, y1) + inside(x2, y2) + inside(x1, y2);
    return n == 4 ? 1.0 : n > 0 ? 2.0 : 0.0;
}
void F_PointInRectangle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const float px = F32(args, 0), py = F32(args, 1);
    // The edges belong to the rectangle: with x from 10 to 20, both 10 and 20 pass. The smaller
    // coordinate has to come first, since a range given as 20 to 10 admits no point.
    SetReal(result, F32(args, 2) <= px && px <= F32(args, 4) && F32(args, 3) <= py && py <= F32(args, 5) ? 1.0 : 0.0);
}
void F_PointInTriangle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    // Points on the two edges that meet at the first corner count as inside, while those on the
    // edge opposite it do not, because u + v must stay below 1. In the triangle (0,0), (4,0),
    // (0,4), the point (2,0) passes and (2,2) does not.
    SetReal(result, InTriangle(F32(args, 0), F32(args, 1), F32(args, 2), F32(args, 3), F32(args, 4), F32(args, 5),
                               F32(args, 6), F32(args, 7))
                        ? 1.0
                        : 0.0);
}
void F_PointInCircle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const float dx = F32(args, 0) - F32(args, 2), dy = F32(args, 1) - F32(args, 3);
    // The rim counts as inside: a point 5 away passes for radius 5. A negative radius admits
    // nothing, as the distance is at least 0.
    SetReal(result, F32(args, 4) >= std::sqrt(dx * dx + dy * dy) ? 1.0 : 0.0);
}
void F_RectangleInRectangle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const float dx1 = F32(args, 4), dy1 = F32(args, 5), dx2 = F32(args, 6), dy2 = F32(args, 7);
    // The second rectangle needs its smaller coordinates first for the range test. The first may
    // be given either way round, because only its set of four corners matters.
    SetReal(result, Corners(args, [&](float x, float y) { return dx1 <= x && x <= dx2 && dy1 <= y && y <= dy2; }));
}
void F_RectangleInTriangle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    // The triangle is read once into an array, as the test runs once for each of the four corners.
    const float t[6] = {F32(args, 4), F32(args, 5), F32(args, 6), F32(args, 7), F32(args, 8), F32(args, 9)};
    SetReal(result,
            Corners(args, [&](float x, float y) { return InTriangle(x, y, t[0], t[1], t[2], t[3], t[4], t[5]); }));
}
void F_RectangleInCircle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const float sx1 = F32(args, 0), sy1 = F32(args, 1), sx2 = F32(args, 2), sy2 = F32(args, 3);
    const float cx = F32(args, 4), cy = F32(args, 5), r = F32(args, 6);
    // The centre clamped into the rectangle is the rectangle's point nearest to the circle. For
    // the rectangle (0,0) to (10,10) and centre (5,12) this is (5,10). The clamp relies on the
    // rectangle's smaller coordinates coming first.
    const float nx = std::min(std::max(sx1, cx), sx2), ny = std::min(std::max(sy1, cy), sy2);
    const float r2 = r * r;
    auto squared = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    // If even the nearest point is out of reach, the shapes are apart. Comparing squares avoids
    // the root, and the negated form also sends a NaN to 0.
    if (!(squared(nx, ny) <= r2)) {
        SetReal(result, 0);
        return;
    }
    // The shapes are known to touch here, so any count below four corners means a partial overlap,
    // even none: with centre (5,12) and radius 3 the nearest point is 4 away squared, within 9,
    // yet no corner is inside, and the answer is 2.
    SetReal(result, Corners(args, [&](float x, float y) { return squared(x, y) <= r2; }) == 1.0 ? 1.0 : 2.0);
}


// ---------------------------------------------------------------------------
// Motion grids

void F_GridCreate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    // All six numbers are rounded to integers, so a grid has whole-number placement and cell
    // sizes. The script gets the value MPGrid_Create returns, which the other grid built-ins take
    // as their first argument.
    SetReal(result, MPGrid_Create(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2), Nearest(args, 3),
                                  Nearest(args, 4), Nearest(args, 5)));
}
void F_GridDestroy(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_Destroy(Nearest(args, 0));
}
void F_GridClearAll(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_ClearAll(Nearest(args, 0));
}
void F_GridClearCell(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_ClearCell(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2));
}
void F_GridAddCell(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_AddCell(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2));
}
void F_GridGetCell(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, MPGrid_GetCell(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2)));
}
void F_GridClearRectangle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_ClearRectangle(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2), Nearest(args, 3), Nearest(args, 4));
}
void F_GridAddRectangle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_AddRectangle(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2), Nearest(args, 3), Nearest(args, 4));
}
void F_GridAddInstances(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, Args args) {
    SetReal(result, 0);
    // The target is cut to an integer before it is compared with the special values, and the order
    // of the tests matters: the special targets come first, then instance ids, and what is left is
    // taken as an object index.
    const int target = Truncated(args, 1);
    const bool precise = Flag(args, 2);
    const int grid = Nearest(args, 0);
    if (target == TARGET_SELF) {
        MPGrid_AddInstance(grid, self, precise);
    } else if (target == TARGET_OTHER) {
        MPGrid_AddInstance(grid, other, precise);
    } else if (target == TARGET_ALL) {
        // Without a current room there is no list to walk and the grid stays as it is.
        if (CurrentRoom)
            for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) MPGrid_AddInstance(grid, i, precise);
    } else if (target >= TARGET_FIRST_INSTANCE) {
        // An id may name an instance that is gone or asleep; only one that exists and is neither
        // deleted nor deactivated marks cells.
        CObjectInstance* i = Instance_GetById(target);
        if (i && !i->deleted && !i->deactivated) MPGrid_AddInstance(grid, i, precise);
    } else if (CObjectDef* object = target >= 0 ? Object_GetByIndex(target) : nullptr) {
        // Walks the object's familyInstances list, ending at the first node without an instance. A
        // negative target that matched none of the cases above never reaches the object lookup, so
        // it adds nothing.
        for (ObjectInstanceNode* n = object->familyInstances.head; n && n->instance; n = n->next)
            MPGrid_AddInstance(Truncated(args, 0), n->instance, precise);
    }
}
void F_GridPath(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int path = Nearest(args, 1);
    // The path is argument 1 and is checked before the grid is used. When it is missing, the error
    // is raised, the search is skipped and the result is left as it was.
    if (!Path_Exists(path)) {
        Code_Error_Runtime("Trying to assign to a non-existing path.", false);
        return;
    }
    // Path_Get is safe to call only after the existence check above. The script gets 1 when the
    // search reports success, else 0.
    SetReal(result, MPGrid_Path(Nearest(args, 0), Path_Get(path), Nearest(args, 2), Nearest(args, 3), Nearest(args, 4),
                                Nearest(args, 5), Flag(args, 6))
                        ? 1.0
                        : 0.0);
}
void F_GridDraw(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_Draw(Nearest(args, 0));
}
void F_GridToDSGrid(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    MPGrid_ToDSGrid(Nearest(args, 0), Nearest(args, 1));
}


// ---------------------------------------------------------------------------
// Motion planners. The plain forms test all (-3) with their check-all flag;
// the object forms test their object.

template <bool Potential, bool Object>
void F_PlannerStep(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    // Argument 3 has two readings: the object to test in the object forms, the check-all flag in
    // the plain ones. The object forms always pass true for all, since they have no flag to read.
    // Both template choices are fixed in the table.
    const int obj = Object ? Truncated(args, 3) : TARGET_ALL;
    const bool all = Object || Flag(args, 3);
    const float x = Coord(args, 0), y = Coord(args, 1), step = Coord(args, 2);
    const bool done = Potential ? MP_PotentialStep(self, x, y, step, obj, all) : MP_LinearStep(self, x, y, step, obj, all);
    SetReal(result, done ? 1.0 : 0.0);
}
// The path argument first: a missing path is reported and nothing else happens.
CPathDef* PlannerPath(Args args) {
    // Callers must stop on null and leave the result alone, so a missing path leaves the result as
    // it was before the call.
    const int path = Nearest(args, 0);
    if (Path_Exists(path)) return Path_Get(path);
    Code_Error_Runtime("Trying to assign to a non-existing path.", false);
    return nullptr;
}
template <bool Object>
void F_LinearPath(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    CPathDef* path = PlannerPath(args);
    if (!path) return;
    // The last argument is the object or the flag, as in F_PlannerStep. It is argument 4 here and
    // argument 5 in F_PotentialPath, which takes one more number before it.
    const int obj = Object ? Truncated(args, 4) : TARGET_ALL;
    SetReal(result, MP_LinearPath(self, path, Coord(args, 1), Coord(args, 2), Coord(args, 3), obj,
                                  Object || Flag(args, 4))
                        ? 1.0
                        : 0.0);
}
template <bool Object>
void F_PotentialPath(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, Args args) {
    CPathDef* path = PlannerPath(args);
    if (!path) return;
    const int obj = Object ? Truncated(args, 5) : TARGET_ALL;
    SetReal(result, MP_PotentialPath(self, path, Coord(args, 1), Coord(args, 2), Coord(args, 3), Coord(args, 4), obj,
                                     Object || Flag(args, 5))
                        ? 1.0
                        : 0.0);
}
void F_PotentialSettings(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    SetReal(result, 0);
    // The flag is reduced to exactly 1 or 0 because the planner takes it as an integer.
    MP_PotentialSettings(Coord(args, 0), Coord(args, 1), Coord(args, 2), Flag(args, 3) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Saved games: the answer is -1 whatever the core does; nothing happens unless
// exactly one argument of the expected kind is given.

bool OneArgument(int argc, Args args, uint32_t kind) { return argc == 1 && ScriptValue_Kind(args[0]) == kind; }
void F_GameLoad(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    SetReal(result, -1);
    if (OneArgument(argc, args, VALUE_STRING)) GameLoad_File(args[0].str);
}
void F_GameSave(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    SetReal(result, -1);
    if (OneArgument(argc, args, VALUE_STRING)) GameSave_File(args[0].str);
}
void F_GameSaveBuffer(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    SetReal(result, -1);
    // A buffer is named by number, so a string is turned away here just as a number is by the file
    // forms. The value is rounded: 1.7 means buffer 2.
    if (OneArgument(argc, args, VALUE_REAL)) GameSave_Buffer(Convert_RoundToInt32(args[0].real));
}
void F_GameLoadBuffer(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    SetReal(result, -1);
    if (OneArgument(argc, args, VALUE_REAL)) GameLoad_QueueBuffer(Convert_RoundToInt32(args[0].real));
}

// The registration order fixes every built-in's index. Rows without a body
// join when their code does; until then the name is simply unknown.
#define BUILT(name, count, function) {name, count, function, nullptr}
// One count feeds both the row and the size of the array in Reals, so the two can't drift apart.
// The row also gets the RealOf form, which BUILT rows leave null.
#define REALS(name, count, body) {name, count, Reals<body, count>, RealOf<body>}
// The null function makes InitGameFunctions pass over the row, so it holds its place in the table
// without being registered.
#define LATER(name, count) {name, count, nullptr, nullptr}

}  // namespace

// New rows change the position of everything after them. Bodies with two template arguments stand
// in parentheses, as the comma between them would otherwise split the macro's arguments. The count
// in each row must cover the highest argument its body reads. The names move_bounce and
// move_bounce_solid share one body, the one with All false.
const GameFunctionRow GameFunctionTable[] = {
    BUILT("move_random", 2, F_MoveRandom), BUILT("place_free", 2, F_PlaceFree), BUILT("place_empty", 2, F_PlaceEmpty), BUILT("place_meeting", 3, F_PlaceMeeting),
    BUILT("place_snapped", 2, F_PlaceSnapped), BUILT("move_snap", 2, F_MoveSnap), BUILT("move_towards_point", 3, F_MoveTowardsPoint), BUILT("move_contact", 1, F_MoveContact),
    BUILT("move_contact_solid", 2, F_MoveContactOf<false>), BUILT("move_contact_all", 2, F_MoveContactOf<true>), BUILT("move_outside_solid", 2, F_MoveOutsideOf<false>),
    BUILT("move_outside_all", 2, F_MoveOutsideOf<true>), BUILT("move_bounce", 1, F_MoveBounceOf<false>), BUILT("move_bounce_solid", 1, F_MoveBounceOf<false>),
    BUILT("move_bounce_all", 1, F_MoveBounceOf<true>), BUILT("move_wrap", 3, F_MoveWrap), BUILT("motion_set", 2, F_MotionSet), BUILT("motion_add", 2, F_MotionAdd),
    BUILT("distance_to_point", 2, F_DistanceToPoint), BUILT("distance_to_object", 1, F_DistanceToObject), BUILT("path_start", 4, F_PathStart), BUILT("path_end", 0, F_PathEnd),
    BUILT("mp_linear_step", 4, (F_PlannerStep<false, false>)), BUILT("mp_linear_path", 5, F_LinearPath<false>), BUILT("mp_linear_step_object", 4, (F_PlannerStep<false, true>)),
    BUILT("mp_linear_path_object", 5, F_LinearPath<true>), BUILT("mp_potential_settings", 4, F_PotentialSettings), BUILT("mp_potential_step", 4, (F_PlannerStep<true, false>)),
    BUILT("mp_potential_path", 6, F_PotentialPath<false>), BUILT("mp_potential_step_object", 4, (F_PlannerStep<true, true>)), BUILT("mp_potential_path_object", 6, F_PotentialPath<true>),
    BUILT("mp_grid_create", 6, F_GridCreate), BUILT("mp_grid_destroy", 1, F_GridDestroy), BUILT("mp_grid_clear_all", 1, F_GridClearAll),
    BUILT("mp_grid_clear_cell", 3, F_GridClearCell), BUILT("mp_grid_clear_rectangle", 5, F_GridClearRectangle), BUILT("mp_grid_add_cell", 3, F_GridAddCell),
    BUILT("mp_grid_get_cell", 3, F_GridGetCell), BUILT("mp_grid_add_rectangle", 5, F_GridAddRectangle), BUILT("mp_grid_add_instances", 3, F_GridAddInstances),
    BUILT("mp_grid_path", 7, F_GridPath), BUILT("mp_grid_draw", 1, F_GridDraw), BUILT("mp_grid_to_ds_grid", 2, F_GridToDSGrid),
    BUILT("collision_point", 5, F_CollisionPoint),
    BUILT("collision_rectangle", 7, F_CollisionRectangle),
    BUILT("collision_circle", 6, F_CollisionCircle),
    BUILT("collision_ellipse", 7, F_CollisionEllipse),
    BUILT("collision_line", 7, F_CollisionLine),
    BUILT("instance_find", 2, F_InstanceFind),
    REALS("instance_exists", 1, InstanceExists),
    REALS("instance_number", 1, InstanceNumber),
    BUILT("instance_position", 3, F_InstancePosition),
    REALS("instance_nearest", 3, InstanceNearest),
    REALS("instance_furthest", 3, InstanceFurthest),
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
    BUILT("game_load", 1, F_GameLoad), BUILT("game_save", 1, F_GameSave), BUILT("game_save_buffer", 1, F_GameSaveBuffer),
    BUILT("game_load_buffer", 1, F_GameLoadBuffer),
    BUILT("transition_define", 2, F_TransitionDefine),
    BUILT("transition_exists", 1, F_TransitionExists),
    BUILT("sleep", 1, F_Sleep),
    BUILT("point_in_rectangle", 6, F_PointInRectangle), BUILT("point_in_triangle", 8, F_PointInTriangle), BUILT("point_in_circle", 5, F_PointInCircle),
    BUILT("rectangle_in_rectangle", 8, F_RectangleInRectangle), BUILT("rectangle_in_triangle", 10, F_RectangleInTriangle), BUILT("rectangle_in_circle", 7, F_RectangleInCircle),
};
#undef BUILT
#undef REALS
#undef LATER
const int GameFunctionTableCount = sizeof GameFunctionTable / sizeof GameFunctionTable[0];
// Stops the build when a row is dropped or added by accident; a deliberate change to the table has
// to change this number too.
static_assert(sizeof GameFunctionTable / sizeof GameFunctionTable[0] == 91, "the group has 91 members");

void InitGameFunctions() {
    // The walk keeps the table's order, because the order of registration decides the indices.
    for (int i = 0; i < GameFunctionTableCount; ++i) {
        const GameFunctionRow& row = GameFunctionTable[i];
        // Only rows with a body are registered. row.real is null for BUILT rows, so
        // Function_AddRow has to be given that null as well as the real forms.
        if (row.function) Function_AddRow(row.name, row.function, row.argumentCount, row.real);
    }
}
