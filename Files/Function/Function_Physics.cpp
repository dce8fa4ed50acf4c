/*
 * Turns script calls into operations on the current room's physics world: its fixtures, bodies,
 * joints and particles. A typical built-in reads its arguments through the small accessors below,
 * scales lengths to metres, tests the numbers and only then calls the physics classes, which rest
 * on Box2D. Scripts work in an order: create the world, create a fixture and give it a shape, bind
 * it to instances, then push or join their bodies. Particle groups are likewise gathered in the
 * world between a begin and an end call. The table at the bottom ties script names to functions,
 * and InitPhysicsFunctions registers it.
 */
#include "Files/Function/Function_Physics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Variables.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSTable.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

// SetterWorld chooses between this text and the next, so a script can tell a missing world from a
// missing room.
const char* const kNoWorld = "The current room does not have a physics world representation";
const char* const kNoRoom = "No room is available to create a physics world for";
const char* const kNoFixture = "The physics fixture does not exist";
const char* const kNoBody = "The instance does not have an associated physics representation";
const char* const kNoJoint = "A joint does not exist";
const char* const kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";

// Beyond these a frame would take the library's steps for ever.
constexpr int32_t kMostUpdateSpeed = 10000;
// Both limits are inclusive: 10000 itself is accepted. They bound only the top; zero and negative
// values pass the tests that use them.
constexpr int32_t kMostIterations = 10000;

// None of these accessors checks i against the number of arguments, so the count in a function's
// row in Rows has to cover the highest index that function reads. F_JointPrismatic reads up to
// args[12] and has a count of 13.
double Real(const ScriptValue* args, int i) { return ScriptValue_AsReal(args[i]); }
// The narrowing to float comes before the range tests, so those tests judge the very value that is
// handed to the physics.
float Float(const ScriptValue* args, int i) { return static_cast<float>(Real(args, i)); }
// Rounds rather than cuts: 2.7 becomes 3. Ids, indexes and colours go through here; F_GroupGet is
// the exception and truncates its group id.
int Int(const ScriptValue* args, int i) { return Convert_RoundToInt32(Real(args, i)); }
// Compares the unrounded number: 0.5 is off, 0.6 is on, and negative numbers and NaN are off.
bool AboveHalf(const ScriptValue* args, int i) { return Real(args, i) > 0.5; }
// The joint built-ins round their switches first.
bool Switch(const ScriptValue* args, int i) { return Int(args, i) > 0.5; }
// Goes through 64 bits so that the full unsigned range survives: 4294967295 keeps all 32 bits
// although it does not fit an int32. Higher bits are dropped, so 4294967297 gives 1, and -1 gives
// every bit set.
uint32_t Bits(const ScriptValue* args, int i) {
    return static_cast<uint32_t>(Convert_TruncToInt64(Real(args, i)) & 0xFFFFFFFF);
}

// Frees what the result held before storing the number, so a built-in can set a failure value
// first and overwrite it on success. Most built-ins that return a value depend on this: their
// early returns then need no result of their own.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

// Returns nothing, which lets a void built-in write "return Error(...)" to report and leave in one
// statement. The callers do not count on this call to end them; they return by themselves.
void Error(const char* text) { Code_Error_Runtime(text, false); }
// The format must hold exactly one %s, which receives the name. Text beyond 511 characters is cut
// off.
void ErrorF(const char* format, const char* name) {
    char text[512];
    std::snprintf(text, sizeof text, format, name);
    Error(text);
}

// True only if Physics_Usable accepts each value under the limit; it stops at the first refusal.
// It reports nothing, so the caller picks the message or stays silent.
bool Finite(std::initializer_list<float> values, double limit) {
    for (float v : values)
        if (!Physics_Usable(v, limit)) return false;
    return true;
}

// Looked up afresh on each call and possibly null, so a built-in has to test it before using the
// scale.
CPhysicsWorld* World() { return Physics_CurrentWorld(); }

// Accepts null, and counts it as not live.
bool LiveActive(const CObjectInstance* i) { return i && !i->deleted && !i->deactivated; }

// The instances a bind, a removal or an overlap test names: -1 self, -3 the
// room, 100000 and above an id, else an object with its descendants. False
// (reported with prefix) for an id that names no instance.
template <typename Visit>
bool ForEachTarget(int target, CObjectInstance* self, const char* prefix, Visit visit) {
    // A null self is no error: nothing is visited and the result is still true. Self is visited
    // without the LiveActive test that the room and object walks apply.
    if (target == TARGET_SELF) {
        if (self) visit(self);
        return true;
    }
    if (target == TARGET_ALL) {
        // With no current room there is nobody to visit, which counts as an empty set, not as a
        // failure.
        if (!CurrentRoom) return true;
        for (CObjectInstance* i = CurrentRoom->active.head; i;) {
            // The next link is read before the visit, so the walk does not need i to be still
            // linked in the list afterwards.
            CObjectInstance* next = i->next;
            if (LiveActive(i)) visit(i);
            i = next;
        }
        return true;
    }
    if (target >= TARGET_FIRST_INSTANCE) {
        // An id names one instance directly, so neither its deleted nor its deactivated mark is
        // looked at here.
        CObjectInstance* i = Instance_GetById(target);
        if (!i) {
            char text[128];
            // The two spaces follow the prefix. Bind and F_RemoveFixture pass an empty prefix, so
            // their message begins with those spaces.
            std::snprintf(text, sizeof text, "%s  is not valid.", prefix);
            Error(text);
            return false;
        }
        visit(i);
        return true;
    }
    // What is left is taken as an object index. An index without an object visits nothing and
    // returns true; only an unknown instance id is reported.
    CObjectDef* object = Object_GetByIndex(target);
    if (!object) return true;
    // familyInstances holds the descendants' instances too, so one walk covers the whole family.
    // As above, the next node is read before the visit.
    for (ObjectInstanceNode* n = object->familyInstances.head; n;) {
        ObjectInstanceNode* next = n->next;
        if (LiveActive(n->instance)) visit(n->instance);
        n = next;
    }
    return true;
}

// ---------------------------------------------------------------------------
// World

void F_WorldCreate(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (!CurrentRoom) return Error(kNoRoom);
    const float scale = Float(args, 0);
    // Written as !(scale > 0) rather than scale <= 0 so that NaN is refused too: each comparison
    // with NaN is false.
    if (!(scale > 0.0f) || !Physics_Usable(scale, 1.0e6)) return Error("physics_world_create: the scale must be a positive number");
    CurrentRoom->physicsWorldEnabled = 1;
    // A second call keeps the room's world and what is in it. Only the scale changes and the
    // update speed goes back to the room's speed, which undoes an earlier
    // physics_world_update_speed.
    if (CPhysicsWorld* world = CurrentRoom->physicsWorld) {
        world->SetScale(scale);
        world->updateSpeed = CurrentRoom->speed;
        return;
    }
    // The room holds the pointer to the new world from here on; nothing in these built-ins deletes
    // it.
    CurrentRoom->physicsWorld = new CPhysicsWorld(scale, CurrentRoom->speed);
}

// The room and world checks of the world setters.
CPhysicsWorld* SetterWorld() {
    // The room has to be tested first because the world is read through it.
    if (!CurrentRoom) {
        Error(kNoRoom);
        return nullptr;
    }
    // There is no return here: after the report the null world falls through to the return below,
    // and callers need only test for null.
    if (!CurrentRoom->physicsWorld) Error(kNoWorld);
    return CurrentRoom->physicsWorld;
}

// The two components go in as given, without the world's scale, unlike the positions and sizes
// elsewhere.
void F_WorldGravity(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = SetterWorld();
    if (!world) return;
    const float x = Float(args, 0), y = Float(args, 1);
    if (!Finite({x, y}, PHYSICS_VALUE_LIMIT)) return Error("physics_world_gravity: the gravity must be finite");
    world->SetGravity(x, y);
}

void F_WorldUpdateSpeed(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = SetterWorld();
    if (!world) return;
    const double v = Real(args, 0);
    // The test is made on the unrounded double, before Int, so a number too large for 32 bits
    // never reaches the rounding. It also means 10000.4 is refused although it would round to
    // 10000. The negated comparisons catch NaN.
    if (!(v <= kMostUpdateSpeed) || !(v > -2147483648.0))
        return Error("physics_world_update_speed: at most 10000 updates a second");
    world->updateSpeed = Int(args, 0);
}

void F_WorldUpdateIterations(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = SetterWorld();
    if (!world) return;
    const double v = Real(args, 0);
    // The same scheme as for the update speed: range and NaN are settled on the double, and only
    // then is it rounded.
    if (!(v <= kMostIterations) || !(v > -2147483648.0))
        return Error("physics_world_update_iterations: at most 10000 iterations");
    world->iterations = Int(args, 0);
}

void F_WorldDrawDebug(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    // The argument is a set of bits, hence Bits and not Int: the top bit would not fit a signed
    // 32-bit number.
    world->DrawDebug(Bits(args, 0));
}

void F_PauseEnable(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = World();
    if (!world) return Error("physics_pause_enable() The current room does not have a physics world representation");
    // The flag belongs to the world, not to the room or the program, so it affects only the world
    // that is current at the call.
    world->paused = AboveHalf(args, 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Fixtures

CPhysicsFixture* FixtureArg(const ScriptValue* args) {
    // Reports an unknown id itself, so callers only have to leave quietly on null.
    CPhysicsFixture* fixture = PhysicsFixture_Find(Int(args, 0));
    if (!fixture) Error(kNoFixture);
    return fixture;
}

// Needs no world: a fixture is a free-standing description with an id. The setters below fill it
// in, and Bind later applies it to instances in the current world.
void F_FixtureCreate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, PhysicsFixture_Create()->id);
}

// Takes no on/off argument; it can only switch the mark on, and no built-in here clears it.
void F_FixtureSetKinematic(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsFixture* f = FixtureArg(args)) f->kinematic = 1;
}
// Kept on the fixture itself and not in its definition, because in Box2D being awake is a property
// of a body, not of a fixture.
void F_FixtureSetAwake(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsFixture* f = FixtureArg(args)) f->awake = AboveHalf(args, 1) ? 1 : 0;
}
void F_FixtureSetDensity(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    const float v = Float(args, 1);
    // Zero is allowed here, whereas F_SetDensity for particles demands more than zero. The form
    // !(v >= 0) refuses negative numbers and NaN together.
    if (!(v >= 0.0f) || !Physics_Usable(v, PHYSICS_VALUE_LIMIT))
        return Error("physics_fixture_set_density: the density must be a number of 0 or more");
    f->definition.density = v;
}
void F_FixtureSetRestitution(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    const float v = Float(args, 1);
    // There is no test of the sign here, unlike density and damping; only the size limit of
    // Physics_Usable applies.
    if (!Physics_Usable(v, PHYSICS_VALUE_LIMIT)) return Error("physics_fixture_set_restitution: not a usable number");
    f->definition.restitution = v;
}
void F_FixtureSetFriction(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    const float v = Float(args, 1);
    if (!Physics_Usable(v, PHYSICS_VALUE_LIMIT)) return Error("physics_fixture_set_friction: not a usable number");
    f->definition.friction = v;
}
void F_FixtureSetCollisionGroup(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    const int group = Int(args, 1);
    // The group is stored in 16 bits. Without this test a value such as 32768 would wrap to -32768
    // in the cast below and put the fixture in an unrelated group.
    if (group < -32768 || group > 32767)
        return Error("physics_fixture_set_collision_group: the group must be from -32768 to 32767");
    f->definition.filter.groupIndex = static_cast<int16>(group);
}
void F_FixtureSetSensor(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsFixture* f = FixtureArg(args)) f->definition.isSensor = AboveHalf(args, 1);
}
// One body for two built-ins: Linear picks both the message and the field. The conditional below
// yields the field itself, not a copy, so it can be assigned to. Damping sits outside the
// definition because Box2D keeps it on bodies.
template <bool Linear>
void F_FixtureSetDamping(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    const float v = Float(args, 1);
    if (!(v >= 0.0f) || !Physics_Usable(v, PHYSICS_VALUE_LIMIT))
        return Error(Linear ? "physics_fixture_set_linear_damping: the damping must be a number of 0 or more"
                            : "physics_fixture_set_angular_damping: the damping must be a number of 0 or more");
    (Linear ? f->linearDamping : f->angularDamping) = v;
}

void F_FixtureSetCircleShape(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    // The scale turns the script's lengths into metres: at a scale of 0.1 a radius of 20 becomes
    // 2. The scale is the one in force at this call, which is why a world must exist before a
    // fixture gets a size. SetCircleShape judges the result, and its false is reported here.
    if (!f->SetCircleShape(Float(args, 1) * world->Scale()))
        Error("physics_fixture_set_circle_shape: the radius must be a number of 0 or more");
}
void F_FixtureSetBoxShape(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    const float s = world->Scale();
    // The arguments are half the width and half the height: at a scale of 0.1, 16 and 8 make a box
    // 3.2 by 1.6 metres.
    if (!f->SetBoxShape(Float(args, 1) * s, Float(args, 2) * s))
        Error("physics_fixture_set_box_shape: the half width and height must be positive numbers");
}
void F_FixtureSetEdgeShape(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    const float s = world->Scale();
    // Arguments 1 and 2 are the first end point, 3 and 4 the second. The points are compared after
    // scaling.
    if (!f->SetEdgeShape(Float(args, 1) * s, Float(args, 2) * s, Float(args, 3) * s, Float(args, 4) * s))
        Error("physics_fixture_set_edge_shape: the two points must be numbers apart from each other");
}
// Only selects the kind of shape; the corners come afterwards through physics_fixture_add_point.
// No length is involved, so no world is needed.
void F_FixtureSetPolygonShape(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsFixture* f = FixtureArg(args)) f->SetPolygonShape();
}
void F_FixtureSetChainShape(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The switch is passed on to SetChainShape; the points are again added one by one afterwards.
    if (CPhysicsFixture* f = FixtureArg(args)) f->SetChainShape(AboveHalf(args, 1));
}
void F_FixtureAddPoint(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsFixture* f = FixtureArg(args);
    if (!f) return;
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    const float s = world->Scale();
    // AddPoint decides whether the point fits the shape chosen before, so the shape call has to
    // come first. A refusal is reported for that one point, and the script goes on.
    if (!f->AddPoint(Float(args, 1) * s, Float(args, 2) * s))
        Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}
// An unknown id is not reported here, unlike in the setters, which go through FixtureArg.
void F_FixtureDelete(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    PhysicsFixture_Delete(Int(args, 0));
}

// ---------------------------------------------------------------------------
// Bodies

void Bind(ScriptValue* result, CObjectInstance* self, const ScriptValue* args, float ox, float oy) {
    // Set first so that each early return below leaves -1. The order of the tests is fixture,
    // world, offset, and only the first failure is reported.
    SetReal(result, -1);
    CPhysicsFixture* fixture = FixtureArg(args);
    if (!fixture) return;
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoBindWorld);
    if (!Finite({ox, oy}, PHYSICS_LENGTH_LIMIT)) return Error("physics_fixture_bind_ext: the offset must be finite");
    // Stays -1 when no instance is visited, for example for an object without instances or an id
    // that ForEachTarget has reported.
    int32_t index = -1;
    ForEachTarget(Int(args, 1), self, "", [&](CObjectInstance* instance) {
        // Each bind overwrites the index, so with several instances the script gets the last
        // one's. Once g_FatalStop is set the walk still runs to its end but binds nothing more.
        if (!g_FatalStop) index = world->BindFixture(fixture, instance, ox, oy);
    });
    SetReal(result, index);
}

void F_FixtureBind(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    Bind(result, self, args, 0, 0);
}
void F_FixtureBindExt(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    // The offsets are handed on without the world's scale, unlike the lengths given to the shape
    // built-ins.
    Bind(result, self, args, Float(args, 2), Float(args, 3));
}

// The argument order is target first, fixture index second, while in the bind built-ins the target
// comes second.
void F_RemoveFixture(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    if (!World()) return Error(kNoBindWorld);
    const int32_t index = Int(args, 1);
    int handled = -1;
    ForEachTarget(Int(args, 0), self, "", [&](CObjectInstance* instance) {
        // The result is -1 if no visited instance had a physics object; otherwise 1 or 0 for the
        // last one that had. If the first of two instances loses its fixture and the second has
        // none with that index, the script gets 0.
        if (instance->physicsObject) handled = instance->physicsObject->RemoveFixture(index) ? 1 : 0;
    });
    SetReal(result, handled);
}

// Self's physics object for the body built-ins; null after reporting.
CPhysicsObject* SelfBody(CObjectInstance* self, bool needsWorld) {
    // needsWorld is true for callers that go on to use the world's scale, which lets them call
    // World() again without testing it. The torque and the fixture value built-ins pass false.
    if (needsWorld && !World()) {
        Error(kNoWorld);
        return nullptr;
    }
    CPhysicsObject* object = self ? self->physicsObject : nullptr;
    // A physics object without a body is treated like no physics object at all, so callers can use
    // body without a test.
    if (!object || !object->body) {
        Error(kNoBody);
        return nullptr;
    }
    return object;
}

// Serves as a template argument, so that four built-ins share the reading and scaling of their
// arguments in F_Apply.
enum class Push { Force, Impulse, LocalForce, LocalImpulse };

template <Push Kind>
void F_Apply(ScriptValue*, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsObject* object = SelfBody(self, true);
    if (!object) return;
    // World() needs no test here: SelfBody was asked to check it and would have returned null.
    const float s = World()->Scale();
    // Only the point of application is a length and gets scaled. The vector of the force or
    // impulse goes through unchanged: at a scale of 0.1, (100, 50, 3, 4) pushes at (10, 5) with
    // (3, 4).
    const float x = Float(args, 0) * s, y = Float(args, 1) * s, vx = Float(args, 2), vy = Float(args, 3);
    // Kind is fixed for each instantiation, so each built-in runs the same one branch on every
    // call.
    switch (Kind) {
    case Push::Force: object->ApplyForce(x, y, vx, vy); break;
    case Push::Impulse: object->ApplyImpulse(x, y, vx, vy); break;
    case Push::LocalForce: object->ApplyLocalForce(x, y, vx, vy); break;
    case Push::LocalImpulse: object->ApplyLocalImpulse(x, y, vx, vy); break;
    }
}

void F_ApplyAngularImpulse(ScriptValue*, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsObject* object = SelfBody(self, true)) object->ApplyAngularImpulse(Float(args, 0));
}
void F_ApplyTorque(ScriptValue*, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    // A torque has no position to scale, so this asks only for a body and not for a current world.
    if (CPhysicsObject* object = SelfBody(self, false)) object->ApplyTorque(Float(args, 0));
}
void F_MassProperties(ScriptValue*, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsObject* object = SelfBody(self, true);
    if (!object) return;
    const float s = World()->Scale();
    // Only the middle two arguments are lengths and are scaled; the first and the last go in as
    // given.
    object->SetMassProperties(Float(args, 0), Float(args, 1) * s, Float(args, 2) * s, Float(args, 3));
}

void F_DrawDebug(ScriptValue*, CObjectInstance* self, CObjectInstance*, int, ScriptValue*) {
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    // An instance without physics simply draws nothing; only a missing world is an error. The
    // drawing goes from metres back to pixels, hence the inverse factor.
    if (self && self->physicsObject) self->physicsObject->DebugDraw(world->PixelsPerMetre());
}

void F_TestOverlap(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    // Zero stands both for no overlap and for a test that could not be made, so a script cannot
    // tell the two apart from the result.
    SetReal(result, 0);
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    if (!self || !self->physicsObject) return Error(kNoBody);
    const float s = world->Scale();
    // The position is scaled and the angle turned from degrees to radians: 90 becomes about 1.571.
    // The sign of the angle is kept here, while F_JointWeld and F_GroupBegin reverse theirs.
    const float x = Float(args, 0) * s, y = Float(args, 1) * s, angle = Float(args, 2) * PHYSICS_PI / 180.0f;
    bool overlap = false;
    ForEachTarget(Int(args, 3), self, "physics_test_overlap:", [&](CObjectInstance* other) {
        // After the first hit the walk goes on, but no further tests are made. With an invalid id
        // nothing is visited and the answer stays 0.
        if (!overlap) overlap = Physics_TestOverlap(self, other, x, y, angle);
    });
    SetReal(result, overlap ? 1 : 0);
}

// Which names the quantity and is fixed in the table, so one function serves friction, density and
// restitution.
template <int Which>
void F_GetFixtureValue(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsObject* object = SelfBody(self, false);
    if (!object) return;
    float value = 0;
    // -1 means that self has no body. If GetFixtureValue refuses the index the result is 0, which
    // looks the same as a true value of 0.
    SetReal(result, object->GetFixtureValue(Int(args, 0), Which, &value) ? value : 0);
}
template <int Which>
void F_SetFixtureValue(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue* args) {
    // The result is 0 whatever happens, so it does not tell a script whether a value was set.
    SetReal(result, 0);
    CPhysicsObject* object = SelfBody(self, false);
    if (!object) return;
    object->SetFixtureValue(Int(args, 0), Which, Float(args, 1));
}

// ---------------------------------------------------------------------------
// Joints

// -1 self, -2 other, an object's first instance (with descendants'), an id.
// An instance destroyed earlier in the step still has its body until the step
// ends; a joint to it would outlive it, so it is not found, as if gone.
CObjectInstance* JointInstance(int target, CObjectInstance* self, CObjectInstance* other) {
    // The tests run from the special targets to ids to objects. A negative target other than self
    // and other reaches no object lookup, so "all" ends as not found: a joint needs one instance
    // at each end.
    CObjectInstance* found = nullptr;
    if (target == TARGET_SELF)
        found = self;
    else if (target == TARGET_OTHER)
        found = other;
    else if (target >= TARGET_FIRST_INSTANCE)
        found = Instance_GetById(target);
    else if (CObjectDef* object = target >= 0 ? Object_GetByIndex(target) : nullptr)
        for (auto* n = object->familyInstances.head; n && !found; n = n->next)
            if (!n->instance->deleted) found = n->instance;
    // The object walk above has skipped deleted instances already; this catches self, other and an
    // instance named by id. Deactivated instances are accepted.
    if (found && found->deleted) found = nullptr;
    if (!found) {
        char text[256];
        std::snprintf(text, sizeof text, "Unable to find instance: %d", target);
        Error(text);
    }
    return found;
}

// Filled by FindJointBodies. The two bodies are set only when it returns true; the world is set
// earlier, possibly to null. The pointers are borrowed for one call of a joint built-in.
struct JointBodies {
    CPhysicsWorld* world;
    b2Body* a;
    b2Body* b;
};

// The two instances' bodies in the current world, both woken; false after reporting.
bool FindJointBodies(const char* name, CObjectInstance* self, CObjectInstance* other, const ScriptValue* args,
                     JointBodies* out) {
    // The first instance is settled before the second is looked up, so two bad targets give one
    // message, not two.
    CObjectInstance* a = JointInstance(Int(args, 0), self, other);
    if (!a) return false;
    CObjectInstance* b = JointInstance(Int(args, 1), self, other);
    if (!b) return false;
    out->world = World();
    if (!out->world) {
        Error(kNoWorld);
        return false;
    }
    CPhysicsObject* pa = a->physicsObject;
    CPhysicsObject* pb = b->physicsObject;
    // Checks the world as well as the body: Box2D joins only bodies of one world, and an instance
    // can hold a physics object that belongs to another.
    if (!pa || !pb || !pa->body || !pb->body || pa->world != out->world || pb->world != out->world) {
        ErrorF("%s: An instance does not have an associated physics representation", name);
        return false;
    }
    // Two different targets can lead to the same body, for example self and self's own id. Box2D
    // does not allow a joint from a body to itself.
    if (pa->body == pb->body) {
        ErrorF("%s: a joint needs two different bodies", name);
        return false;
    }
    out->a = pa->body;
    out->b = pb->body;
    // A sleeping body is left out of the simulation, so a new joint would not pull on it. This
    // happens before the joint's own numbers are tested, so a call that fails on those has still
    // woken both bodies.
    out->a->SetAwake(true);
    out->b->SetAwake(true);
    return true;
}

// The joint built-ins call this after scaling and unit conversion, so the limit applies to metres
// and radians and not to what the script wrote. It comes before the comparisons of limits, which
// can then count on ordinary numbers.
bool JointNumbers(const char* name, std::initializer_list<float> values) {
    if (Finite(values, PHYSICS_VALUE_LIMIT)) return true;
    ErrorF("%s: the numbers must be finite and within the physics' range", name);
    return false;
}

// Reads two arguments in a row, i and i + 1: with i = 2 and a scale of 0.1, arguments 2 and 3 of
// 100 and 50 give (10, 5).
b2Vec2 Point(const ScriptValue* args, int i, float s) { return b2Vec2(Float(args, i) * s, Float(args, i + 1) * s); }

// Only the direction of an axis matters, since Box2D normalises it; (0, 5) is as good as (0, 1). A
// zero axis has no direction to normalise. The squared length is compared with the squared epsilon
// to spare a square root.
bool UsableAxis(const char* name, const b2Vec2& axis) {
    if (axis.LengthSquared() > b2_epsilon * b2_epsilon) return true;
    ErrorF("%s: the axis has no length", name);
    return false;
}

void F_JointDistance(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_distance_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    const b2Vec2 p1 = Point(args, 2, s), p2 = Point(args, 4, s);
    if (!JointNumbers(name, {p1.x, p1.y, p2.x, p2.y})) return;
    b2DistanceJointDef def;
    // Initialize takes the anchors as world points and makes their present distance the joint's
    // length: anchors at (0, 0) and (3, 4) give a length of 5. The script passes no length of its
    // own.
    def.Initialize(j.a, j.b, p1, p2);
    def.collideConnected = Switch(args, 6);
    // The two zeros stand where the wheel and weld joints pass their frequency and damping ratio,
    // so this joint gets no spring.
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_DISTANCE, 0, 0));
}

void F_JointRope(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_rope_distance_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    const b2Vec2 p1 = Point(args, 2, s), p2 = Point(args, 4, s);
    // Unlike the distance joint, the length comes from the script and is scaled like the points.
    const float length = Float(args, 6) * s;
    if (!JointNumbers(name, {p1.x, p1.y, p2.x, p2.y, length})) return;
    if (!(length >= 0.0f)) return ErrorF("%s: the maximum length must be 0 or more", name);
    b2DistanceJointDef def;
    // The definition is filled by hand because Initialize would derive the length from the
    // anchors. The anchors have to be turned into each body's own coordinates here, which
    // Initialize would otherwise do.
    def.bodyA = j.a;
    def.bodyB = j.b;
    def.localAnchorA = j.a->GetLocalPoint(p1);
    def.localAnchorB = j.b->GetLocalPoint(p2);
    // A distance joint serves as the rope: with a least length of 0, a greatest length of length
    // and no stiffness, the bodies may come closer freely and are held only when the rope is taut.
    def.minLength = 0;
    def.maxLength = length;
    def.length = length;
    def.stiffness = 0;
    def.damping = 0;
    def.collideConnected = Switch(args, 7);
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_ROPE));
}

void F_JointRevolute(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_revolute_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    const b2Vec2 anchor = Point(args, 2, s);
    // The limits arrive in degrees: -45 and 45 become about -0.785 and 0.785 radians. Torque and
    // motor speed are passed on without conversion.
    const float lower = Float(args, 4) * PHYSICS_PI / 180.0f, upper = Float(args, 5) * PHYSICS_PI / 180.0f;
    const float torque = Float(args, 7), speed = Float(args, 8);
    if (!JointNumbers(name, {anchor.x, anchor.y, lower, upper, torque, speed})) return;
    // Tested even when the limit is switched off, because the definition carries both angles
    // either way.
    if (!(lower <= upper)) return ErrorF("%s: the lower angle is above the upper angle", name);
    b2RevoluteJointDef def;
    // Initialize also records the present angle between the bodies as the reference, so the limits
    // count from the pose at creation.
    def.Initialize(j.a, j.b, anchor);
    def.lowerAngle = lower;
    def.upperAngle = upper;
    def.enableLimit = Switch(args, 6);
    def.maxMotorTorque = torque;
    def.motorSpeed = speed;
    def.enableMotor = Switch(args, 9);
    def.collideConnected = Switch(args, 10);
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_REVOLUTE));
}

void F_JointPrismatic(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_prismatic_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    // The anchor is scaled and the axis is not, as the axis gives only a direction.
    const b2Vec2 anchor = Point(args, 2, s), axis(Float(args, 4), Float(args, 5));
    // The travel limits are lengths and are scaled; the force and the motor speed are taken as
    // they are.
    const float lower = Float(args, 6) * s, upper = Float(args, 7) * s, force = Float(args, 9), speed = Float(args, 10);
    if (!JointNumbers(name, {anchor.x, anchor.y, axis.x, axis.y, lower, upper, force, speed})) return;
    if (!UsableAxis(name, axis)) return;
    if (!(lower <= upper)) return ErrorF("%s: the lower translation is above the upper translation", name);
    b2PrismaticJointDef def;
    def.Initialize(j.a, j.b, anchor, axis);
    def.lowerTranslation = lower;
    def.upperTranslation = upper;
    def.enableLimit = Switch(args, 8);
    def.maxMotorForce = force;
    def.motorSpeed = speed;
    def.enableMotor = Switch(args, 11);
    def.collideConnected = Switch(args, 12);
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_PRISMATIC));
}

void F_JointPulley(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_pulley_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    // The ground anchors are fixed points in the world, so they are scaled like other positions.
    const b2Vec2 groundA = Point(args, 2, s), groundB = Point(args, 4, s);
    // The local anchors are taken as metres as they are given.
    const b2Vec2 localA(Float(args, 6), Float(args, 7)), localB(Float(args, 8), Float(args, 9));
    const float ratio = Float(args, 10);
    if (!JointNumbers(name, {groundA.x, groundA.y, groundB.x, groundB.y, localA.x, localA.y, localB.x, localB.y, ratio}))
        return;
    // Box2D keeps lengthA + ratio * lengthB constant, so a ratio of 0 would leave body B
    // unconstrained, and Box2D requires more than its epsilon. With a ratio of 2, side A lengthens
    // by 2 when side B shortens by 1.
    if (!(ratio > b2_epsilon)) return ErrorF("%s: the ratio must be above 0", name);
    b2PulleyJointDef def;
    // Initialize expects world points for the body anchors, so the local ones are first carried
    // into the world with each body's present position and angle.
    def.Initialize(j.a, j.b, groundA, groundB, j.a->GetWorldPoint(localA), j.b->GetWorldPoint(localB), ratio);
    def.collideConnected = Switch(args, 11);
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_PULLEY));
}

// Zero is allowed for both. Written as a positive test, so NaN would fail as well.
bool SpringNumbers(const char* name, float frequency, float ratio) {
    if (frequency >= 0.0f && ratio >= 0.0f) return true;
    ErrorF("%s: the frequency and damping ratio must be 0 or more", name);
    return false;
}

void F_JointWheel(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_wheel_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    const b2Vec2 anchor = Point(args, 2, s), axis(Float(args, 4), Float(args, 5));
    const float torque = Float(args, 7), speed = Float(args, 8), frequency = Float(args, 9), ratio = Float(args, 10);
    if (!JointNumbers(name, {anchor.x, anchor.y, axis.x, axis.y, torque, speed, frequency, ratio})) return;
    // The two checks report for themselves, and the second is skipped when the first fails, so a
    // script sees one message.
    if (!UsableAxis(name, axis) || !SpringNumbers(name, frequency, ratio)) return;
    b2WheelJointDef def;
    def.Initialize(j.a, j.b, anchor, axis);
    def.enableMotor = Switch(args, 6);
    def.maxMotorTorque = torque;
    def.motorSpeed = speed;
    def.collideConnected = Switch(args, 11);
    // Frequency and damping ratio are not fields of this definition; they are handed to
    // PhysicsJoint_Create separately.
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_WHEEL, frequency, ratio));
}

void F_JointWeld(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_weld_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    const b2Vec2 anchor = Point(args, 2, s);
    // The reference angle is reversed as well as turned into radians: 90 becomes about -1.571.
    const float reference = -Float(args, 4) * PHYSICS_PI / 180.0f, frequency = Float(args, 5), ratio = Float(args, 6);
    if (!JointNumbers(name, {anchor.x, anchor.y, reference, frequency, ratio})) return;
    if (!SpringNumbers(name, frequency, ratio)) return;
    b2WeldJointDef def;
    def.Initialize(j.a, j.b, anchor);
    // Has to follow Initialize, which stores the present angle between the bodies here and would
    // overwrite the script's value.
    def.referenceAngle = reference;
    def.collideConnected = Switch(args, 7);
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_WELD, frequency, ratio));
}

void F_JointFriction(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_friction_create";
    JointBodies j;
    if (!FindJointBodies(name, self, other, args, &j)) return;
    const float s = j.world->Scale();
    const b2Vec2 anchor = Point(args, 2, s);
    const float force = Float(args, 4), torque = Float(args, 5);
    if (!JointNumbers(name, {anchor.x, anchor.y, force, torque})) return;
    // Both are upper bounds on what the joint may apply, so zero is meaningful (no friction) and a
    // negative number is not.
    if (!(force >= 0.0f) || !(torque >= 0.0f)) return ErrorF("%s: the maximum force and torque must be 0 or more", name);
    b2FrictionJointDef def;
    def.Initialize(j.a, j.b, anchor);
    def.maxForce = force;
    def.maxTorque = torque;
    def.collideConnected = Switch(args, 6);
    SetReal(result, PhysicsJoint_Create(j.world, def, PHYSICS_JOINT_FRICTION));
}

void F_JointGear(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue* args) {
    SetReal(result, -1);
    const char* name = "physics_joint_gear_create";
    // Does not use FindJointBodies because a gear also depends on two existing joints, and the
    // world test has to cover all four.
    CObjectInstance* a = JointInstance(Int(args, 0), self, other);
    if (!a) return;
    CObjectInstance* b = JointInstance(Int(args, 1), self, other);
    if (!b) return;
    CPhysicsObject* pa = a->physicsObject;
    CPhysicsObject* pb = b->physicsObject;
    if (!pa || !pb || !pa->body || !pb->body)
        return ErrorF("%s: An instance does not have an associated physics representation", name);
    CPhysicsJoint* joint1 = PhysicsJoint_Find(Int(args, 2));
    CPhysicsJoint* joint2 = PhysicsJoint_Find(Int(args, 3));
    if (!joint1 || !joint2) return Error(kNoJoint);
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    // Joints are found by id whatever room they belong to, so their world is compared here just
    // like that of the instances.
    if (pa->world != world || pb->world != world || joint1->world != world || joint2->world != world)
        return ErrorF("%s: the instances and joints must be of the current room's world", name);
    auto coupled = [](const CPhysicsJoint* joint) {
        return joint->kind == PHYSICS_JOINT_REVOLUTE || joint->kind == PHYSICS_JOINT_PRISMATIC;
    };
    // Box2D builds gears only on these two kinds of joint, as it needs one angle or one
    // translation from each.
    if (!coupled(joint1) || !coupled(joint2))
        return ErrorF("%s: a gear couples only revolute and prismatic joints", name);
    if (pa->body == pb->body || joint1 == joint2) return ErrorF("%s: a gear needs two different bodies and joints", name);
    // The gear turns the second body of each joint: those must move.
    if (joint1->joint->GetBodyB()->GetType() != b2_dynamicBody || joint2->joint->GetBodyB()->GetType() != b2_dynamicBody)
        return ErrorF("%s: the second body of each joint must be dynamic", name);
    const float ratio = Float(args, 4);
    if (!JointNumbers(name, {ratio})) return;
    b2GearJointDef def;
    // The gear refers to the two joints themselves, and Box2D reads them while it simulates. They
    // must therefore outlive the gear.
    def.bodyA = pa->body;
    def.bodyB = pb->body;
    def.joint1 = joint1->joint;
    def.joint2 = joint2->joint;
    def.ratio = ratio;
    def.collideConnected = false;
    // The bodies are woken only here, after the last test, so a refused gear leaves them asleep.
    pa->body->SetAwake(true);
    pb->body->SetAwake(true);
    SetReal(result, PhysicsJoint_Create(world, def, PHYSICS_JOINT_GEAR));
}

// The counterpart of FixtureArg: reports an unknown id and returns null. An id of a joint from
// another room's world is not refused here.
CPhysicsJoint* JointArg(const ScriptValue* args) {
    CPhysicsJoint* joint = PhysicsJoint_Find(Int(args, 0));
    if (!joint) Error(kNoJoint);
    return joint;
}

void F_JointEnableMotor(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Uses Switch, which rounds first, in line with the switches of the create built-ins.
    if (CPhysicsJoint* joint = JointArg(args)) joint->EnableMotor(Switch(args, 1));
}
void F_JointGetValue(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsJoint* joint = JointArg(args)) SetReal(result, joint->GetValue(Int(args, 1)));
}
void F_JointSetValue(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsJoint* joint = JointArg(args)) joint->SetValue(Int(args, 1), Float(args, 2));
}
void F_JointDelete(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The deletion is made in the current world, so one must exist. An id that names no joint is
    // not reported here.
    CPhysicsWorld* world = World();
    if (!world) return Error(kNoWorld);
    PhysicsJoint_Delete(world, Int(args, 0));
}

// ---------------------------------------------------------------------------
// Particles

// The current world, or null after the named no-world error.
CPhysicsWorld* ParticleWorld(const char* name) {
    CPhysicsWorld* world = World();
    if (!world) ErrorF("%s() The current room does not have a physics world representation", name);
    return world;
}

// alpha * 255 as a colour byte, kept within 0..255.
uint8_t AlphaByte(double alpha) {
    // The fraction is cut: 0.5 gives 127.5 and so 127. Written as !(a > 0), the next test sends
    // NaN to 0 as well; converting it to a byte would be undefined.
    const double a = alpha * 255.0;
    if (!(a > 0.0)) return 0;
    return a >= 255.0 ? 255 : static_cast<uint8_t>(a);
}

// Takes the colour's three channels from the lowest byte up: 0xFF8040 gives 0x40, 0x80, 0xFF. The
// cast to unsigned keeps the shifts well defined for a negative number. The alpha comes from its
// own argument.
SParticleColour ParticleColour(const ScriptValue* args, int colour, int alpha) {
    const uint32_t c = static_cast<uint32_t>(Int(args, colour));
    return SParticleColour{static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                           static_cast<uint8_t>((c >> 16) & 0xFF), AlphaByte(Real(args, alpha))};
}

void F_ParticleCreate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld("physics_particle_create");
    if (!world) return;
    const float s = world->Scale();
    SParticleDef def;
    def.flags = Bits(args, 0);
    def.position.Set(Float(args, 1) * s, Float(args, 2) * s);
    // Velocity is scaled like position, so scripts give it in their own length units per second,
    // whereas the joint motors' speeds are not scaled.
    def.velocity.Set(Float(args, 3) * s, Float(args, 4) * s);
    def.colour = ParticleColour(args, 5, 6);
    // This number is what physics_particle_set_category_flags later compares with its category.
    def.userData = Int(args, 7);
    SetReal(result, world->Particles()->CreateParticle(def));
}

void F_ParticleDelete(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_delete")) world->Particles()->DestroyParticle(Int(args, 0));
}

void F_ParticleDeleteCircle(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_circle");
    if (!world) return;
    const float s = world->Scale();
    // A negative radius counts by its size, so -20 clears the same circle as 20. Numbers out of
    // range end the call without a message and delete nothing.
    const float x = Float(args, 0) * s, y = Float(args, 1) * s, r = std::fabs(Float(args, 2) * s);
    if (!Finite({x, y, r}, PHYSICS_LENGTH_LIMIT)) return;
    b2CircleShape circle;
    circle.m_radius = r;
    // The circle is centred on its own origin; the transform moves it to the requested place.
    world->Particles()->DestroyParticlesInShape(circle, b2Transform(b2Vec2(x, y), b2Rot(0)));
}

void F_ParticleDeleteBox(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_box");
    if (!world) return;
    const float s = world->Scale();
    const float x = Float(args, 0) * s, y = Float(args, 1) * s;
    const float hw = std::fabs(Float(args, 2) * s), hh = std::fabs(Float(args, 3) * s);
    if (!Finite({x, y, hw, hh}, PHYSICS_LENGTH_LIMIT)) return;
    b2PolygonShape box;
    // SetAsBox takes half extents, so the region reaches hw and hh to each side of (x, y). The box
    // is not rotated.
    box.SetAsBox(hw, hh);
    world->Particles()->DestroyParticlesInShape(box, b2Transform(b2Vec2(x, y), b2Rot(0)));
}

void F_ParticleDeletePoly(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_poly");
    if (!world) return;
    CDS_List* list = DSList_Get(DS_IndexOf(&args[0]));
    if (!list) return DS_ReportInvalid();
    const float s = world->Scale();
    b2Vec2 points[b2_maxPolygonVertices];
    // The list holds x and y in turn, so six numbers make three points and an odd last number is
    // ignored. Points beyond Box2D's maximum for a polygon are left out, which also keeps the
    // array in bounds.
    int n = std::min(list->Size() / 2, static_cast<int32_t>(b2_maxPolygonVertices));
    for (int i = 0; i < n; ++i) {
        points[i].Set(static_cast<float>(ScriptValue_AsReal(*list->GetItem(2 * i))) * s,
                      static_cast<float>(ScriptValue_AsReal(*list->GetItem(2 * i + 1))) * s);
        // One unusable coordinate drops the whole region, silently, rather than deleting within a
        // changed outline.
        if (!Finite({points[i].x, points[i].y}, PHYSICS_LENGTH_LIMIT)) return;
    }
    // Fewer than three points, or no hull the library can take: no region.
    if (n < 3 || !Physics_PolygonUsable(points, n)) return;
    b2PolygonShape polygon;
    polygon.Set(points, n);
    // The points are already in world coordinates, so the transform neither moves nor turns them.
    world->Particles()->DestroyParticlesInShape(polygon, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

void F_ParticleSetFlags(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_flags"))
        world->Particles()->SetFlags(Int(args, 0), Bits(args, 1));
}

void F_ParticleSetCategoryFlags(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_category_flags");
    if (!world) return;
    CParticleSystem* system = world->Particles();
    const int32_t category = Int(args, 0);
    const uint32_t flags = Bits(args, 1);
    // Category 0 matches each particle, so those created with 0 as their number cannot be
    // addressed alone. The flags are replaced and not combined with the old ones.
    for (int32_t i = 0; i < system->GetCount(); ++i)
        if (category == 0 || system->UserData()[i] == category) system->Flags()[i] = flags;
}

void F_ParticleDraw(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // The null tells DrawParticles that there are no extended settings; the first four arguments
    // mean the same in both draw built-ins.
    if (CPhysicsWorld* world = ParticleWorld("physics_particles_draw"))
        world->DrawParticles(Bits(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), nullptr);
}

void F_ParticleDrawExt(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particles_draw");
    if (!world) return;
    // This lives on the stack, so DrawParticles may use it only during the call.
    const CPhysicsWorld::ParticleDrawExt ext{Float(args, 4), Float(args, 5), Float(args, 6),
                                             static_cast<uint32_t>(Int(args, 7)), Float(args, 8)};
    world->DrawParticles(Bits(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), &ext);
}

void F_ParticleCount(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Leaves -1 for a missing world, so that it differs from a world with 0 particles.
    SetReal(result, -1);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_count")) SetReal(result, world->Particles()->GetCount());
}

// The buffer a data export writes into, or null after the error.
IBuffer* ExportBuffer(const ScriptValue* args, int i) {
    IBuffer* buffer = Buffer_Get(Int(args, i));
    if (!buffer) Error("Illegal Buffer Index");
    return buffer;
}

void F_ParticleGetData(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld("physics_particle_data");
    if (!world) return;
    IBuffer* buffer = ExportBuffer(args, 0);
    if (!buffer) return;
    // The result stays -1 here as well; the data itself goes into the buffer. Bits picks what is
    // written for the whole range of particles, from index 0.
    world->WriteParticleData(buffer, 0, world->Particles()->GetCount(), Bits(args, 1));
}

void F_ParticleGetDataParticle(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld("physics_particle_get_data_particle");
    if (!world) return;
    IBuffer* buffer = ExportBuffer(args, 1);
    if (!buffer) return;
    const int32_t index = Int(args, 0);
    // The range has to be tested before the write, which takes the index as its start. A bad index
    // ends the call without a message.
    if (index < 0 || index >= world->Particles()->GetCount()) return;
    world->WriteParticleData(buffer, index, 1, Bits(args, 2));
}

void F_GroupBegin(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_begin");
    if (!world) return;
    const float s = world->Scale();
    // A reference, so the values go straight into the world's one pending group. Shape and points
    // are added to it by later calls and physics_particle_group_end builds it. A second begin
    // before the end overwrites these fields.
    SParticleGroupDef& def = world->pendingGroup;
    def.flags = Bits(args, 0);
    def.groupFlags = Bits(args, 1);
    def.position.Set(Float(args, 2) * s, Float(args, 3) * s);
    // Reversed and turned into radians: 90 becomes about -1.571. The angular velocity two lines
    // below is converted but keeps its sign.
    def.angle = -Float(args, 4) * PHYSICS_PI / 180.0f;
    def.linearVelocity.Set(Float(args, 5) * s, Float(args, 6) * s);
    def.angularVelocity = Float(args, 7) * PHYSICS_PI / 180.0f;
    def.colour = ParticleColour(args, 8, 9);
    def.strength = Float(args, 10);
    // Not open to scripts: there is no argument for it.
    def.destroyAutomatically = true;
    def.userData = Int(args, 11);
}

void F_GroupCircle(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    // Only stores the shape in the pending group; no particles come from this call.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_circle"))
        world->SetPendingCircle(Float(args, 0) * world->Scale());
}

void F_GroupBox(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_box");
    if (!world) return;
    const float s = world->Scale();
    float hw = Float(args, 0), hh = Float(args, 1);
    // No half extent is nothing: it counts as a pixel.
    if (hw == 0.0f) hw = 1.0f;
    if (hh == 0.0f) hh = 1.0f;
    // Scaling comes after the replacement, so the 1 above is one script unit: at a scale of 0.1 it
    // becomes 0.1 metres. Only an exact 0 is replaced.
    world->SetPendingBox(hw * s, hh * s);
}

void F_GroupPolygon(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // The outline has no points yet; they follow through physics_particle_group_add_point.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_polygon")) world->SetPendingPolygon();
}

void F_GroupAddPoint(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_add_point");
    if (!world) return;
    const float s = world->Scale();
    const float x = Float(args, 0) * s, y = Float(args, 1) * s;
    // A point out of range is left out without a message, and the points added before it stay.
    if (Finite({x, y}, PHYSICS_LENGTH_LIMIT)) world->AddPendingPoint(x, y);
}

void F_GroupEnd(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, -1);
    // Passes on whatever EndParticleGroup returns; the -1 above is left only when there is no
    // world.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_end")) SetReal(result, world->EndParticleGroup());
}

void F_GroupJoin(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_join");
    if (!world) return;
    CParticleGroup* to = world->ParticleGroup(Int(args, 0));
    CParticleGroup* from = world->ParticleGroup(Int(args, 1));
    // Joining a group to itself is ruled out because the join folds one group into the other. An
    // unknown id or the same group twice does nothing, without a message.
    if (to && from && to != from) world->Particles()->JoinParticleGroups(to, from);
}

void F_GroupDelete(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_delete");
    if (!world) return;
    CParticleGroup* group = world->ParticleGroup(Int(args, 0));
    if (!group) return;
    // Must come before the destruction: the world drops its own record of the group while the
    // pointer is still valid. In the other order the id could lead to a destroyed group.
    world->ForgetParticleGroup(group);
    world->Particles()->DestroyParticleGroup(group);
}

void F_GroupCount(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_count");
    if (!world) return;
    CParticleGroup* group = world->ParticleGroup(Int(args, 0));
    // An unknown group gives 0, like an empty one; -1 is kept for a missing world.
    SetReal(result, group ? group->Count() : 0);
}

void F_GroupGetData(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_get_data");
    if (!world) return;
    CParticleGroup* group = world->ParticleGroup(Int(args, 0));
    IBuffer* buffer = ExportBuffer(args, 1);
    // Both lookups are done by now, so a bad buffer is reported even if the group is unknown too.
    // An unknown group alone ends the call silently.
    if (!buffer || !group) return;
    // A group's particles lie side by side, so its first index and count describe all of them.
    world->WriteParticleData(buffer, group->First(), group->Count(), Bits(args, 2));
}

// The values index the names table in F_GroupGet, so the order here and there has to stay the
// same.
enum GroupValue { GV_MASS, GV_INERTIA, GV_CENTRE_X, GV_CENTRE_Y, GV_VEL_X, GV_VEL_Y, GV_ANG_VEL, GV_X, GV_Y, GV_ANGLE };

template <int Which>
void F_GroupGet(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    static const char* const names[] = {
        "physics_particle_group_get_mass",    "physics_particle_group_get_inertia",
        "physics_particle_group_get_centre_x", "physics_particle_group_get_centre_y",
        "physics_particle_group_get_vel_x",   "physics_particle_group_get_vel_y",
        "physics_particle_group_get_ang_vel", "physics_particle_group_get_x",
        "physics_particle_group_get_y",       "physics_particle_group_get_angle"};
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld(names[Which]);
    if (!world) return;
    // These truncate the group index.
    CParticleGroup* group = world->ParticleGroup(Convert_TruncToInt32(Real(args, 0)));
    // From here on the failure value is 0: -1 means no world, and 0 means an unknown or empty
    // group.
    SetReal(result, 0);
    if (!group || group->Count() == 0) return;
    // Turns metres back into script units for the positions and velocities. Mass and inertia are
    // returned as the group gives them.
    const float k = world->PixelsPerMetre();
    float value = 0;
    switch (Which) {
    case GV_MASS: value = group->GetMass(); break;
    case GV_INERTIA: value = group->GetInertia(); break;
    case GV_CENTRE_X: value = group->GetCentre().x * k; break;
    case GV_CENTRE_Y: value = group->GetCentre().y * k; break;
    case GV_VEL_X: value = group->GetLinearVelocity().x * k; break;
    case GV_VEL_Y: value = group->GetLinearVelocity().y * k; break;
    // Converts radians back to degrees: about 1.571 becomes 90.
    case GV_ANG_VEL: value = group->GetAngularVelocity() * 180.0f / PHYSICS_PI; break;
    case GV_X: value = group->GetPosition().x * k; break;
    case GV_Y: value = group->GetPosition().y * k; break;
    case GV_ANGLE: value = group->GetAngle() * 180.0f / PHYSICS_PI; break;
    }
    SetReal(result, value);
}

void F_SetGroupFlags(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_group_flags");
    if (!world) return;
    if (CParticleGroup* group = world->ParticleGroup(Int(args, 0))) group->SetGroupFlags(Bits(args, 1));
}

void F_GetGroupFlags(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld("physics_particle_get_group_flags");
    if (!world) return;
    CParticleGroup* group = world->ParticleGroup(Int(args, 0));
    SetReal(result, group ? group->GroupFlags() : 0);
}

// As with GroupValue, the order has to match the names table in F_SystemGet.
enum SystemValue { SV_MAX_COUNT, SV_RADIUS, SV_DENSITY, SV_DAMPING, SV_GRAVITY_SCALE };

template <int Which>
void F_SystemGet(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    static const char* const names[] = {"physics_particle_max_count", "physics_particle_radius",
                                        "physics_particle_density", "physics_particle_damping",
                                        "physics_particle_gravity_scale"};
    SetReal(result, -1);
    CPhysicsWorld* world = ParticleWorld(names[Which]);
    if (!world) return;
    const CParticleSystem* system = world->Particles();
    switch (Which) {
    case SV_MAX_COUNT: SetReal(result, system->GetMaxCount()); break;
    // The radius is the only one of the five that is a length, so the only one converted back from
    // metres.
    case SV_RADIUS: SetReal(result, system->GetRadius() * world->PixelsPerMetre()); break;
    case SV_DENSITY: SetReal(result, system->GetDensity()); break;
    case SV_DAMPING: SetReal(result, system->GetDamping()); break;
    case SV_GRAVITY_SCALE: SetReal(result, system->GetGravityScale()); break;
    }
}

// The smallest particle radius: a finer grid would not fit its cells in 32 bits
// across the lengths the physics holds.
constexpr float kLeastParticleRadius = 0.001f;

void F_SetMaxCount(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_max_count");
    if (!world) return;
    const double v = Real(args, 0);
    // The lower bound is -0.5 because the number is rounded afterwards: -0.3 counts as 0, which
    // means no limit. The range is tested on the double so that Int gets only what fits.
    // SetMaxCount may still refuse, and both cases share one message.
    if (!(v >= -0.5 && v <= PARTICLE_HARD_LIMIT) || !world->Particles()->SetMaxCount(Int(args, 0)))
        Error("physics_particle_set_max_count: the count must be 0 (no limit) or from the number of particles up to "
              "2097152");
}
void F_SetRadius(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_radius");
    if (!world) return;
    const float r = Float(args, 0) * world->Scale();
    // The least radius applies after scaling: at a scale of 0.1 a script must give at least about
    // 0.01. NaN fails the first comparison.
    if (!(r >= kLeastParticleRadius) || !Physics_Usable(r, PHYSICS_LENGTH_LIMIT))
        return Error("physics_particle_set_radius: the radius must be a positive number of at least a millimetre");
    world->Particles()->SetRadius(r);
}
void F_SetDensity(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_density");
    if (!world) return;
    const float v = Float(args, 0);
    // Zero is refused here, unlike for fixtures.
    if (!(v > 0.0f) || !Physics_Usable(v, PHYSICS_VALUE_LIMIT))
        return Error("physics_particle_set_density: the density must be a positive number");
    world->Particles()->SetDensity(v);
}
void F_SetDamping(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_damping");
    if (!world) return;
    const float v = Float(args, 0);
    // Zero is accepted and means no damping.
    if (!(v >= 0.0f) || !Physics_Usable(v, PHYSICS_VALUE_LIMIT))
        return Error("physics_particle_set_damping: the damping must be a number of 0 or more");
    world->Particles()->SetDamping(v);
}
void F_SetGravityScale(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_gravity_scale");
    if (!world) return;
    const float v = Float(args, 0);
    // No test of the sign: 0 frees the particles from gravity and a negative scale turns it round.
    if (!Physics_Usable(v, PHYSICS_VALUE_LIMIT))
        return Error("physics_particle_set_gravity_scale: the scale must be a finite number");
    world->Particles()->SetGravityScale(v);
}

// The order of registration fixes each built-in's id.
const BuiltinRow Rows[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1},
    {"physics_pause_enable", F_PauseEnable, 1},

    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetDamping<true>, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetDamping<false>, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},

    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_apply_force", F_Apply<Push::Force>, 4},
    {"physics_apply_impulse", F_Apply<Push::Impulse>, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_Apply<Push::LocalForce>, 4},
    {"physics_apply_local_impulse", F_Apply<Push::LocalImpulse>, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_GetFixtureValue<PHYSICS_FRICTION>, 1},
    {"physics_get_density", F_GetFixtureValue<PHYSICS_DENSITY>, 1},
    {"physics_get_restitution", F_GetFixtureValue<PHYSICS_RESTITUTION>, 1},
    {"physics_set_friction", F_SetFixtureValue<PHYSICS_FRICTION>, 2},
    {"physics_set_density", F_SetFixtureValue<PHYSICS_DENSITY>, 2},
    {"physics_set_restitution", F_SetFixtureValue<PHYSICS_RESTITUTION>, 2},

    {"physics_joint_distance_create", F_JointDistance, 7},
    {"physics_joint_rope_create", F_JointRope, 8},
    {"physics_joint_revolute_create", F_JointRevolute, 11},
    {"physics_joint_prismatic_create", F_JointPrismatic, 13},
    {"physics_joint_pulley_create", F_JointPulley, 12},
    {"physics_joint_wheel_create", F_JointWheel, 12},
    {"physics_joint_gear_create", F_JointGear, 5},
    {"physics_joint_weld_create", F_JointWeld, 8},
    {"physics_joint_friction_create", F_JointFriction, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},

    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeletePoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataParticle, 3},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 1},
    {"physics_particle_group_box", F_GroupBox, 2},
    {"physics_particle_group_polygon", F_GroupPolygon, 0},
    {"physics_particle_group_add_point", F_GroupAddPoint, 2},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_group_count", F_GroupCount, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", F_GroupGet<GV_MASS>, 1},
    {"physics_particle_group_get_inertia", F_GroupGet<GV_INERTIA>, 1},
    {"physics_particle_group_get_centre_x", F_GroupGet<GV_CENTRE_X>, 1},
    {"physics_particle_group_get_centre_y", F_GroupGet<GV_CENTRE_Y>, 1},
    {"physics_particle_group_get_vel_x", F_GroupGet<GV_VEL_X>, 1},
    {"physics_particle_group_get_vel_y", F_GroupGet<GV_VEL_Y>, 1},
    {"physics_particle_group_get_ang_vel", F_GroupGet<GV_ANG_VEL>, 1},
    {"physics_particle_group_get_x", F_GroupGet<GV_X>, 1},
    {"physics_particle_group_get_y", F_GroupGet<GV_Y>, 1},
    {"physics_particle_group_get_angle", F_GroupGet<GV_ANGLE>, 1},
    {"physics_particle_set_group_flags", F_SetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_GetGroupFlags, 1},
    {"physics_particle_get_max_count", F_SystemGet<SV_MAX_COUNT>, 0},
    {"physics_particle_get_radius", F_SystemGet<SV_RADIUS>, 0},
    {"physics_particle_get_density", F_SystemGet<SV_DENSITY>, 0},
    {"physics_particle_get_damping", F_SystemGet<SV_DAMPING>, 0},
    {"physics_particle_get_gravity_scale", F_SystemGet<SV_GRAVITY_SCALE>, 0},
    {"physics_particle_set_max_count", F_SetMaxCount, 1},
    {"physics_particle_set_radius", F_SetRadius, 1},
    {"physics_particle_set_density", F_SetDensity, 1},
    {"physics_particle_set_damping", F_SetDamping, 1},
    {"physics_particle_set_gravity_scale", F_SetGravityScale, 1},
};

}  // namespace

// Has to run before scripts can find these built-ins. Since ids follow the order of registration,
// its place among the other groups' init calls matters just as the order within Rows does.
void InitPhysicsFunctions() {
    Function_AddRows(Rows);
    // Only hands over the function; it is not called here, so no world needs to exist yet.
    VM_DebugSetPhysicsBlockWriter(Physics_WriteDebugBlock);
}
