/*
 * Steps a Box2D world and its particles once per room frame, then carries the results over to game
 * instances and events. Update drives the frame: path movement, the steps, recovery of bodies that
 * became NaN, writing body positions back to instances, then collision events. During the steps
 * the contact listener gathers records per fixture pair; after them each record is dispatched
 * while m_current points at it, and only then do the contact queries answer. BindFixture makes
 * bodies and gives objects category bits, which the contact filter reads from the fixtures' user
 * data. Positions inside the library are in metres, those of instances in pixels.
 */
#include "Files/Physics/PhysicsWorld_Class.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Platform/MemoryManager.h"

namespace {

// The record array grows by this fixed amount: capacity 10, then 20, then 30. The constructor
// allocates the same number that it puts in m_contactCapacity.
constexpr int32_t kContactGrowth = 10;

// BindFixture stores the instance pointer in the body's user data; this reads it back. Null for a
// null body or one without an instance.
CObjectInstance* InstanceOf(const b2Body* body) {
    return body ? reinterpret_cast<CObjectInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}

// The instance of a body when its physics object still holds that body.
CPhysicsObject* PhysicsObjectOf(b2Body* body) {
    // The last test matters when an instance has since been given another body: the old body must
    // not move it or delete its physics object.
    CObjectInstance* instance = InstanceOf(body);
    if (!instance || !instance->physicsObject || instance->physicsObject->body != body) return nullptr;
    return instance->physicsObject;
}

// Swapping the addresses into ascending order first makes (a, b) and (b, a) hash alike, as
// FindRecord accepts a pair in either order. The shifts mix the high bits down, because callers
// keep only the low bits with m_pairMask.
uint32_t PairHash(const b2Fixture* a, const b2Fixture* b) {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    if (x > y) std::swap(x, y);
    uint64_t h = (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

// ---------------------------------------------------------------------------
// Collision filter

void PhysicsFilter_Set(b2Fixture* fixture, uint32_t category, uint32_t mask) {
    // Packs the category into the low 32 bits and the mask into the high 32 bits of the fixture's
    // user data, so uintptr_t must have 64 bits. Category 4 with mask 3 becomes
    // 0x0000000300000004. BindFixture writes the same layout by hand into its definition, so
    // change both together.
    fixture->GetUserData().pointer = static_cast<uintptr_t>(category) | (static_cast<uintptr_t>(mask) << 32);
}
uint32_t PhysicsFilter_Category(const b2Fixture* fixture) {
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer & 0xFFFFFFFFu);
}
uint32_t PhysicsFilter_Mask(const b2Fixture* fixture) {
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer >> 32);
}

// An equal, nonzero group index decides alone: positive collides, negative does not. Otherwise
// both sides must agree, each mask holding a bit of the other's category. Fixtures with category
// and mask 0, as objects without collision partners get, therefore collide with nothing unless a
// group index says so.
bool CPhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const int16 groupA = a->GetFilterData().groupIndex, groupB = b->GetFilterData().groupIndex;
    if (groupA == groupB && groupA != 0) return groupA > 0;
    return (PhysicsFilter_Mask(a) & PhysicsFilter_Category(b)) != 0 &&
           (PhysicsFilter_Category(a) & PhysicsFilter_Mask(b)) != 0;
}

// ---------------------------------------------------------------------------
// Contact listener

void CRunnerContactListener::BeginContact(b2Contact* contact) {
    // The library does not solve sensor contacts, so PostSolve never comes for them and the start
    // of the touch is the moment to record them. Solid pairs are left to PostSolve; recording them
    // here too would count their manifold twice.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->RecordContact(contact);
}

// Comes for each solved contact in each step, so a pair that keeps touching adds several manifolds
// to its one record when a frame has several steps.
void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { m_world->RecordContact(contact); }

// ---------------------------------------------------------------------------
// The world

CPhysicsWorld::CPhysicsWorld(float scale, int32_t updateSpeed_)
    : updateSpeed(updateSpeed_),
      iterations(10),
      paused(0),
      categories(),
      m_contacts(nullptr),
      m_contactCount(0),
      m_contactCapacity(kContactGrowth),
      m_pairIndex(nullptr),
      m_pairMask(0),
      m_current(nullptr),
      m_currentCopy(),
      m_world(new b2World(b2Vec2(0.0f, 10.0f))),
      m_drawer(nullptr),
      m_listener(nullptr),
      m_filter(nullptr),
      m_scale(0),
      m_pixelsPerMetre(0),
      m_particles(new CParticleSystem()),
      m_groupTable(nullptr),
      m_groupTableSize(0),
      m_pendingShape(nullptr),
      m_pendingPoints(),
      m_pendingPointCount(0) {
    m_contacts = static_cast<SPhysicsContact*>(MemMgr_Alloc(sizeof(SPhysicsContact) * kContactGrowth));
    SetScale(scale);
    Init();
}

// Copies only the settings: scale, update speed, iterations and gravity. Bodies, joints, particles
// and category slots start empty.
CPhysicsWorld* CPhysicsWorld::Duplicate(const CPhysicsWorld* other) {
    auto* world = new CPhysicsWorld(other->m_scale, other->updateSpeed);
    world->iterations = other->iterations;
    world->m_world->SetGravity(other->m_world->GetGravity());
    return world;
}

// Makes the helpers the library calls back into. The library keeps plain pointers to them and does
// not own them; the destructor here frees them.
void CPhysicsWorld::Init() {
    paused = 0;
    m_current = nullptr;
    m_listener = new CRunnerContactListener(this);
    m_world->SetContactListener(m_listener);
    m_filter = new CPhysicsContactFilter();
    m_world->SetContactFilter(m_filter);
    // Forces stay until the whole frame's steps are done.
    m_world->SetAutoClearForces(false);
    // An object of -1 marks a slot as free, which AssignCategory looks for.
    for (PhysicsCategorySlot& slot : categories) slot = PhysicsCategorySlot{-1, 0, 0};
    m_drawer = new CPhysicsDebugRender(this);
    m_world->SetDebugDraw(m_drawer);
    // The lambda captures nothing, so it converts to the plain function pointer the particle
    // system wants; the world travels as the context.
    m_particles->SetGroupListener(
        [](void* world, CParticleGroup* group) { static_cast<CPhysicsWorld*>(world)->ForgetParticleGroup(group); },
        this);
}

CPhysicsWorld::~CPhysicsWorld() {
    // Every instance whose body this world holds loses its physics object,
    // whichever room it is in.
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        // Both pointers are fetched before the delete, as the instance is still needed afterwards
        // to clear its physicsObject. The bodies themselves stay until m_world is deleted below,
        // so the walk over the list goes on undisturbed.
        CObjectInstance* instance = InstanceOf(body);
        CPhysicsObject* object = PhysicsObjectOf(body);
        if (!object) continue;
        object->Detach();
        delete object;
        instance->physicsObject = nullptr;
    }
    PhysicsJoint_ForgetWorld(this);
    // The groups still in the table go, then the loose particles with the system.
    m_particles->SetGroupListener(nullptr, nullptr);
    // The listener is already cleared, so no group that goes here can call back into
    // ForgetParticleGroup while the table is being walked.
    for (int32_t i = 0; i < m_groupTableSize; ++i)
        if (m_groupTable[i]) m_particles->DestroyParticleGroup(m_groupTable[i]);
    delete m_particles;
    MemMgr_Free(m_groupTable);
    delete m_pendingShape;
    // The library world goes before the listener, filter and drawer, because it holds pointers to
    // them.
    delete m_world;
    delete m_listener;
    delete m_filter;
    delete m_drawer;
    MemMgr_Free(m_contacts);
    MemMgr_Free(m_pairIndex);
}

void CPhysicsWorld::SetScale(float scale) {
    m_scale = scale;
    m_pixelsPerMetre = 1.0f / scale;
}

// The library does not apply gravity to sleeping bodies, so without the wake-up a resting body
// would ignore the new direction. Zero gravity pulls at nothing, so sleepers are left asleep then.
void CPhysicsWorld::SetGravity(float x, float y) {
    m_world->SetGravity(b2Vec2(x, y));
    if (x == 0.0f && y == 0.0f) return;
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && !body->IsAwake()) body->SetAwake(true);
}

// Simulates 1 / roomSpeed seconds. Path bodies move even while the world is paused; everything
// after that stops. A room speed of 0 or less is turned away before it is used as a divisor.
void CPhysicsWorld::Update(int32_t roomSpeed, bool anyPath) {
    if (roomSpeed <= 0) return;
    if (anyPath) MovePathBodies();
    if (paused) return;
    // Taken after the path movement and before the first step, so a body that RecoverLostBodies
    // puts back returns to where its path had brought it.
    StorePreviousPositions();
    // Bytes of 0xFF make every int32_t entry -1, the mark of an empty place. DispatchCollisions
    // drains the records without touching the index, so last frame's entries have to go before new
    // contacts are looked up.
    if (m_pairIndex) std::memset(m_pairIndex, 0xFF, sizeof(int32_t) * (static_cast<size_t>(m_pairMask) + 1));
    const float u = static_cast<float>(updateSpeed);
    const float dt = 1.0f / u;
    // The number of steps this frame, fraction included. With an update speed of 60 and a room
    // speed of 40 it is 1.5: one step of 1/60 s and one of 0.5/60 s, together 1/40 s. At room
    // speed 30 it is 2 full steps.
    float e = u / static_cast<float>(roomSpeed);
    while (e > 0.0f) {
        const float h = e > 1.0f ? dt : e * dt;
        m_world->Step(h, iterations, iterations);
        // The particles step after the bodies and with the same h, so they meet the bodies at
        // their new places.
        m_particles->Step(h, m_world->GetGravity(), m_world);
        e = e - 1.0f;
    }
    // The order counts from here: lost bodies are repaired before UpdateInstances could copy a NaN
    // into an instance, and instances are moved before the collision events read their positions.
    // Forces are cleared by hand because Init turned the automatic clearing off.
    RecoverLostBodies();
    m_world->ClearForces();
    UpdateInstances();
    DispatchCollisions();
}

bool CPhysicsWorld::RecoverLostBodies() {
    // The solver can still turn finite input into NaN when joints fight each
    // other with extreme lever arms; one such body would poison every body it
    // touches (a static one too) and the broad phase with them. It goes back
    // to where it was before the frame, at rest, and the next step starts
    // without the stored impulses.
    bool lost = false;
    // Every body is tested, also those without a physics object, as any NaN would spread through
    // contacts.
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        const b2Vec2 p = body->GetPosition(), v = body->GetLinearVelocity();
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(body->GetAngle()) && std::isfinite(v.x) &&
            std::isfinite(v.y) && std::isfinite(body->GetAngularVelocity()))
            continue;
        CPhysicsObject* object = PhysicsObjectOf(body);
        // A body that no physics object holds has no stored position and goes to the origin.
        const b2Vec2 back = object ? b2Vec2(object->previousX, object->previousY) : b2Vec2(0, 0);
        body->SetLinearVelocity(b2Vec2(0, 0));
        body->SetAngularVelocity(0);
        // The angle becomes 0, since StorePreviousPositions keeps only the position and the
        // current angle may itself be NaN.
        body->SetTransform(back, 0);
        lost = true;
    }
    if (lost) g_TraceConsole->Output("WARNING: The physics step lost bodies in its solver; they were put back at rest\n");
    // Set on every frame, so warm starting is off for the frame after a loss and comes back on
    // once a frame ends without one.
    m_world->SetWarmStarting(!lost);
    return lost;
}

void CPhysicsWorld::MovePathBodies() {
    if (!CurrentRoom) return;
    for (CObjectInstance* instance = CurrentRoom->active.head; instance;) {
        // The next instance is read first, because the event below runs game code that may take
        // this instance out of the list.
        CObjectInstance* next = instance->next;
        if (instance->path_index >= 0) {
            if (instance->PathStep()) Event_Perform(instance, instance, ev_other, 8);
            // Read only after the event, so a body that was bound or removed in it is seen as it
            // is now.
            CPhysicsObject* object = instance->physicsObject;
            // Dynamic bodies are left to the solver; when the world is not paused, UpdateInstances
            // then overwrites the position the path gave their instance.
            if (object && object->body && object->body->GetType() != b2_dynamicBody)
                object->SetPosition(instance->x * m_scale, instance->y * m_scale);
        }
        instance = next;
    }
}

void CPhysicsWorld::StorePreviousPositions() {
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        CPhysicsObject* object = PhysicsObjectOf(body);
        if (!object) continue;
        object->previousX = body->GetPosition().x;
        object->previousY = body->GetPosition().y;
    }
}

// The reverse of the placement in BindFixture. The offset is in pixels and turns with the body, so
// it is rotated by the body's angle and added after the scaling. With 10 pixels per metre, a body
// at x = 9 with angle 0 and offset 10 puts its instance at 9 * 10 + 10 = 100.
void CPhysicsWorld::UpdateInstances() {
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        CPhysicsObject* object = PhysicsObjectOf(body);
        if (!object) continue;
        CObjectInstance* instance = InstanceOf(body);
        const float a = body->GetAngle();
        float ox = object->offsetX, oy = object->offsetY;
        if (ox != 0.0f || oy != 0.0f) {
            const float c = std::cos(a), s = std::sin(a);
            const float rx = ox * c - oy * s, ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        instance->x = body->GetPosition().x * m_pixelsPerMetre + ox;
        instance->y = body->GetPosition().y * m_pixelsPerMetre + oy;
        // Image angles are in degrees and turn the other way from body angles, hence the minus: a
        // body angle of pi/2 shows as -90.
        instance->SetImageAngle(-a * 180.0f / PHYSICS_PI);
        // The position was written straight into the fields, so the bounding box has to be marked
        // as out of date here.
        instance->bboxDirty = 1;
    }
}

// ---------------------------------------------------------------------------
// Binding and collision categories

namespace {

// Counts the collision pairs that name this object and have a real partner at the other end (-1 is
// none). A pair of the object with itself counts once.
int32_t PartnerCount(int32_t object) {
    int32_t n = 0;
    const CollisionPairList& list = Object_CollisionPairs;
    for (int32_t i = 0; i < list.count; ++i) {
        const CollisionPair& pair = list.pairs[i];
        if ((pair.a == object && pair.b != -1) || (pair.b == object && pair.a != -1)) ++n;
    }
    return n;
}

}  // namespace

// Gives the slot an object's fixtures use and links it with the slots of its partners. Returns -1
// when the object has no partners or no slot is left; BindFixture then uses category and mask 0.
// Linking changes masks of other slots too, which fixtures already in the world only learn through
// RefreshFilters.
int32_t CPhysicsWorld::CategoryForObject(int32_t object) {
    const int32_t partners = PartnerCount(object);
    if (partners == 0) return -1;
    int32_t owner = object;
    // A child with exactly its parent's partners shares the parent's slot.
    for (int steps = 0; steps < 10000; ++steps) {
        // Climbs while the parent exists and has as many partners as the object, so that a family
        // can share one of the few slots. The step bound ends the climb even if the parents form a
        // ring.
        CObjectDef* def = Object_GetByIndex(owner);
        if (!def || def->parentIndex < 0 || !Object_GetByIndex(def->parentIndex)) break;
        if (PartnerCount(def->parentIndex) != partners) break;
        owner = def->parentIndex;
    }
    const int32_t slot = AssignCategory(owner);
    if (slot < 0) return -1;
    const CollisionPairList& list = Object_CollisionPairs;
    for (int32_t i = 0; i < list.count; ++i) {
        const CollisionPair& pair = list.pairs[i];
        int32_t partner = -1;
        if (pair.a == object) partner = pair.b;
        if (pair.b == object) partner = pair.a;
        if (pair.a == object && pair.b == object) partner = object;
        if (partner == -1) continue;
        // Both masks are set, as ShouldCollide wants agreement from both sides. A partner without
        // a slot is passed over; when it is given one later, its own pass through this loop sets
        // both masks.
        for (PhysicsCategorySlot& other : categories) {
            if (other.object != partner) continue;
            categories[slot].mask |= other.category;
            other.mask |= categories[slot].category;
        }
    }
    return slot;
}

int32_t CPhysicsWorld::AssignCategory(int32_t object) {
    // All slots are searched for the object before a free one is taken, otherwise an object could
    // end up with two category bits.
    for (int k = 0; k < PHYSICS_CATEGORY_SLOTS; ++k)
        if (categories[k].object == object) return k;
    for (int k = 0; k < PHYSICS_CATEGORY_SLOTS; ++k) {
        if (categories[k].object != -1) continue;
        // Slot k owns bit k, so slot 5 has category 32. The mask starts empty and is filled by
        // CategoryForObject.
        categories[k] = PhysicsCategorySlot{object, 1u << k, 0};
        return k;
    }
    const char* name = Object_Name(object);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
                  "overheads where possible.",
                  name ? name : "<undefined>");
    Code_Error_Runtime(text, false);
    return -1;
}

// Copies the current masks from the slots into the fixtures of every body with a slot. Only
// fixtures whose values differ are written and refiltered, because Refilter makes the library
// check their contacts again.
void CPhysicsWorld::RefreshFilters() {
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        CPhysicsObject* object = PhysicsObjectOf(body);
        if (!object || object->slot < 0) continue;
        const PhysicsCategorySlot& slot = categories[object->slot];
        for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) {
            if (PhysicsFilter_Category(fixture) == slot.category && PhysicsFilter_Mask(fixture) == slot.mask) continue;
            PhysicsFilter_Set(fixture, slot.category, slot.mask);
            fixture->Refilter();
        }
    }
}

// Adds the fixture to the instance's body, making the body first when there is none. Returns the
// index of the fixture within its physics object, or -1 on failure. The offset and the fixture's
// damping, awake and kinematic settings count only when a body is made; an existing body keeps its
// own.
int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* fixture, CObjectInstance* instance, float offsetX, float offsetY) {
    if (!fixture->PrepareShape(instance)) return -1;
    const char* name = instance->object && instance->object->name ? instance->object->name : "<undefined>";
    char text[1024];
    if (!fixture->definition.shape) {
        std::snprintf(text, sizeof text, "No fixture shape data present for %s\n", name);
        Code_Error_Runtime(text, true);
        return -1;
    }
    CPhysicsObject* existing = instance->physicsObject;
    if (existing && existing->world != this) {
        Code_Error_Runtime("The instance's physics body belongs to another room's world", false);
        return -1;
    }
    const int32_t slot = CategoryForObject(instance->object_index);
    const uint32_t category = slot >= 0 ? categories[slot].category : 0;
    const uint32_t mask = slot >= 0 ? categories[slot].mask : 0;
    // Works on a copy, so the category bits of this object do not end up in the fixture's
    // definition, which can be bound to other objects too.
    b2FixtureDef def = fixture->definition;
    def.userData.pointer = static_cast<uintptr_t>(category) | (static_cast<uintptr_t>(mask) << 32);

    if (existing) {
        b2Fixture* made = existing->body->CreateFixture(&def);
        return existing->AddFixture(made);
    }

    b2BodyDef body;
    // Density decides first: a positive one gives a dynamic body even when the fixture is marked
    // kinematic.
    if (def.density > 0.0f)
        body.type = b2_dynamicBody;
    else if (fixture->kinematic)
        body.type = b2_kinematicBody;
    else
        body.type = b2_staticBody;
    // Degrees to radians with the sense of rotation reversed, as in UpdateInstances. The offset is
    // then rotated by this angle and subtracted, so the instance does not jump on the first
    // update: x = 100 with offset 10, angle 0 and scale 0.1 places the body at 9.
    const float a = -instance->image_angle * PHYSICS_PI / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float rx = offsetX * c - offsetY * s, ry = offsetX * s + offsetY * c;
    body.angle = a;
    body.position.Set((instance->x - rx) * m_scale, (instance->y - ry) * m_scale);
    body.linearDamping = fixture->linearDamping;
    body.angularDamping = fixture->angularDamping;
    body.allowSleep = true;
    body.awake = fixture->awake != 0;
    body.fixedRotation = false;
    body.bullet = false;
    body.enabled = true;
    body.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    body.gravityScale = 1.0f;
    // The library takes nothing it cannot hold.
    if (!Physics_Usable(body.position.x, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(body.position.y, PHYSICS_LENGTH_LIMIT) ||
        !Physics_Usable(body.angle, PHYSICS_VALUE_LIMIT)) {
        std::snprintf(text, sizeof text, "Cannot bind a fixture to an instance of %s at a position the physics cannot hold",
                      name);
        Code_Error_Runtime(text, false);
        return -1;
    }
    // Written as a negated >= so that NaN fails as well. All the checks come before CreateBody, so
    // a refusal leaves no body behind.
    if (!(body.linearDamping >= 0.0f) || !(body.angularDamping >= 0.0f) ||
        !Physics_Usable(body.linearDamping, PHYSICS_VALUE_LIMIT) ||
        !Physics_Usable(body.angularDamping, PHYSICS_VALUE_LIMIT)) {
        std::snprintf(text, sizeof text, "Cannot bind a fixture with negative damping to an instance of %s", name);
        Code_Error_Runtime(text, false);
        return -1;
    }
    b2Body* made = m_world->CreateBody(&body);
    // The library clones the shape, so the fixture's definition keeps its own.
    b2Fixture* first = made->CreateFixture(&def);
    auto* object = new CPhysicsObject(this, made, slot, offsetX, offsetY);
    instance->physicsObject = object;
    const int32_t index = object->AddFixture(first);
    // CategoryForObject may have added this object's bit to the masks of its partners, whose
    // existing fixtures still carry the old values.
    RefreshFilters();
    return index;
}

// Frees the body with its joints and fixtures, but not the physics object, which stays with a null
// body; a second call then does nothing.
void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
    b2Body* body = object->body;
    if (!body) return;
    // Through the wrappers, so that gears built on these joints go first and no
    // id is left naming a freed joint.
    while (b2JointEdge* edge = body->GetJointList()) {
        // The head of the joint list is read afresh each round, since deleting one joint can take
        // others with it.
        b2Joint* joint = edge->joint;
        CPhysicsJoint* wrapper = PhysicsJoint_FindByJoint(joint);
        if (wrapper)
            PhysicsJoint_Delete(this, wrapper->id);
        else
            m_world->DestroyJoint(joint);
    }
    // Waiting contact records point at these fixtures. They are forgotten before DestroyBody frees
    // them, as this can be called from a collision event in the middle of DispatchCollisions.
    for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) ForgetFixture(fixture);
    m_world->DestroyBody(body);
    object->body = nullptr;
}

void CPhysicsWorld::DeleteAllJoints() {
    // Starts from the head again each time for the same reason as in DestroyBody: one deletion may
    // remove several joints.
    while (b2Joint* joint = m_world->GetJointList()) {
        CPhysicsJoint* wrapper = PhysicsJoint_FindByJoint(joint);
        if (wrapper)
            PhysicsJoint_Delete(this, wrapper->id);
        else
            m_world->DestroyJoint(joint);
    }
}

// ---------------------------------------------------------------------------
// Contacts

SPhysicsContact* CPhysicsWorld::FindRecord(const b2Fixture* a, const b2Fixture* b) {
    // No index exists until the first contact is recorded.
    if (!m_pairIndex) return nullptr;
    // Linear probing from the hashed place, wrapping round through the mask. It ends at the first
    // -1, and there always is one because IndexRecord keeps at least half of the table empty.
    for (uint32_t h = PairHash(a, b) & m_pairMask;; h = (h + 1) & m_pairMask) {
        const int32_t r = m_pairIndex[h];
        if (r < 0) return nullptr;
        SPhysicsContact& record = m_contacts[r];
        if ((record.fixtureA == a && record.fixtureB == b) || (record.fixtureA == b && record.fixtureB == a))
            return &record;
    }
}

// Enters a record that PushRecord has already counted and whose fixtures are already set, since
// the hash comes from them.
void CPhysicsWorld::IndexRecord(int32_t record) {
    // At most half full: grown (and refilled from the records) before that.
    if (static_cast<uint32_t>(m_contactCount) * 2 > m_pairMask) {
        // The size stays a power of two so that size - 1 works as a mask. It starts at 64; the
        // 32nd record gives 64 > 63 and doubles it to 128.
        uint32_t size = m_pairMask ? (m_pairMask + 1) * 2 : 64;
        while (static_cast<uint32_t>(m_contactCount) * 2 > size - 1) size *= 2;
        MemMgr_Free(m_pairIndex);
        m_pairIndex = static_cast<int32_t*>(MemMgr_AllocRaw(sizeof(int32_t) * size));
        m_pairMask = size - 1;
        std::memset(m_pairIndex, 0xFF, sizeof(int32_t) * size);
        for (int32_t r = 0; r < m_contactCount; ++r) {
            // The new record is left out of the refill because it is entered below; otherwise it
            // would be in the table twice.
            if (r == record) continue;
            uint32_t h = PairHash(m_contacts[r].fixtureA, m_contacts[r].fixtureB) & m_pairMask;
            while (m_pairIndex[h] >= 0) h = (h + 1) & m_pairMask;
            m_pairIndex[h] = r;
        }
    }
    uint32_t h = PairHash(m_contacts[record].fixtureA, m_contacts[record].fixtureB) & m_pairMask;
    while (m_pairIndex[h] >= 0) h = (h + 1) & m_pairMask;
    m_pairIndex[h] = record;
}

// Growing may move the array, so pointers to earlier records do not survive this call. The
// returned record still holds old contents, and the caller must set its fixtures and its manifold
// count.
SPhysicsContact* CPhysicsWorld::PushRecord() {
    if (m_contactCount == m_contactCapacity) {
        m_contactCapacity += kContactGrowth;
        m_contacts = static_cast<SPhysicsContact*>(
            MemMgr_Resize(m_contacts, sizeof(SPhysicsContact) * static_cast<size_t>(m_contactCapacity)));
    }
    return &m_contacts[m_contactCount++];
}

// Adds the contact's manifold to the record of its fixture pair, making the record on the first
// touch of the frame. The world points are worked out now, because the bodies move on in later
// steps.
void CPhysicsWorld::RecordContact(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    const b2Manifold* manifold = contact->GetManifold();
    b2WorldManifold world;
    world.Initialize(manifold, a->GetBody()->GetTransform(), a->GetShape()->m_radius, b->GetBody()->GetTransform(),
                     b->GetShape()->m_radius);
    SPhysicsContact* record = FindRecord(a, b);
    if (record) {
        // A full record keeps the manifolds it has; the new one is dropped with a warning.
        if (record->manifoldCount >= PHYSICS_CONTACT_MANIFOLDS) {
            g_TraceConsole->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
    } else {
        record = PushRecord();
        record->manifoldCount = 0;
        record->fixtureA = a;
        record->fixtureB = b;
        IndexRecord(static_cast<int32_t>(record - m_contacts));
    }
    const int32_t i = record->manifoldCount++;
    record->manifolds[i] = *manifold;
    record->worldManifolds[i].normal = world.normal;
    record->worldManifolds[i].points[0] = world.points[0];
    record->worldManifolds[i].points[1] = world.points[1];
}

// Takes the records from the last to the first and performs the collision event for both instances
// of each.
void CPhysicsWorld::DispatchCollisions() {
    while (m_contactCount > 0) {
        // Handlers see a copy, so m_current stays valid whatever happens to the array. The count
        // goes down first, so the record is already off the list when game code runs.
        m_currentCopy = m_contacts[--m_contactCount];
        SPhysicsContact* record = &m_currentCopy;
        // A fixture is null here when an earlier event destroyed it; ForgetFixture cleared it in
        // the waiting records.
        if (!record->fixtureA || !record->fixtureB) continue;
        b2Body* bodyA = record->fixtureA->GetBody();
        b2Body* bodyB = record->fixtureB->GetBody();
        if (!bodyA || !bodyB) continue;
        CObjectInstance* a = InstanceOf(bodyA);
        CObjectInstance* b = InstanceOf(bodyB);
        ++dispatchedRecords;
        m_current = record;
        if (a && b) {
            // Both object indices are read before the first event, which might change them.
            const int32_t objectA = a->object_index, objectB = b->object_index;
            Event_Perform(a, b, ev_collision, objectB);
            Event_Perform(b, a, ev_collision, objectA);
        }
        m_current = nullptr;
    }
}

// Clears a fixture that is about to be freed from all waiting records. The records are not
// removed, so their positions and the loop in DispatchCollisions stay intact.
void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture) {
    for (int32_t i = 0; i < m_contactCount; ++i) {
        if (m_contacts[i].fixtureA == fixture) m_contacts[i].fixtureA = nullptr;
        if (m_contacts[i].fixtureB == fixture) m_contacts[i].fixtureB = nullptr;
    }
    // The record being dispatched keeps its instances but no longer answers.
    if (m_currentCopy.fixtureA == fixture) m_currentCopy.fixtureA = nullptr;
    if (m_currentCopy.fixtureB == fixture) m_currentCopy.fixtureB = nullptr;
}

// True only for an instance taking part in the contact and while both fixtures still exist.
// Outside a collision event m_current is null, so all the contact queries fail here.
bool CPhysicsWorld::Takes(const CObjectInstance* instance, const SPhysicsContact* contact) const {
    if (!contact || !instance || !contact->fixtureA || !contact->fixtureB) return false;
    return InstanceOf(contact->fixtureA->GetBody()) == instance || InstanceOf(contact->fixtureB->GetBody()) == instance;
}

// Adds up the points of all manifolds gathered in the frame. A sensor contact has none, so it
// gives 0.
int32_t CPhysicsWorld::GetContactPointCount(const CObjectInstance* instance) const {
    if (!Takes(instance, m_current)) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < m_current->manifoldCount; ++i) n += m_current->manifolds[i].pointCount;
    return n;
}

// Point numbers run on through the manifolds. With manifolds of 2 and 1 points, n = 2 passes the
// first (c becomes 2) and is point 0 of the second. When n is out of range, or the instance has no
// part in the contact, x and y are left unwritten.
bool CPhysicsWorld::GetContactPoint(const CObjectInstance* instance, int n, float* x, float* y) const {
    if (!Takes(instance, m_current)) return false;
    int32_t c = 0;
    for (int32_t i = 0; i < m_current->manifoldCount; ++i) {
        const int32_t count = m_current->manifolds[i].pointCount;
        if (n >= c && n < c + count) {
            *x = m_current->worldManifolds[i].points[n - c].x * m_pixelsPerMetre;
            *y = m_current->worldManifolds[i].points[n - c].y * m_pixelsPerMetre;
            return true;
        }
        c += count;
    }
    return false;
}

// Numbered like the points, so both points of one manifold give the same normal. It is a direction
// and is not scaled to pixels; it runs from fixture A to fixture B, whichever instance asks.
bool CPhysicsWorld::GetContactNormal(const CObjectInstance* instance, int n, float* x, float* y) const {
    if (!Takes(instance, m_current)) return false;
    int32_t c = 0;
    for (int32_t i = 0; i < m_current->manifoldCount; ++i) {
        const int32_t count = m_current->manifolds[i].pointCount;
        if (n >= c && n < c + count) {
            *x = m_current->worldManifolds[i].normal.x;
            *y = m_current->worldManifolds[i].normal.y;
            return true;
        }
        c += count;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Debug drawing

int PhysicsDebug_ColourByte(float c) {
    // Scales by 256 and caps at 255: 0.5 gives 128, and 1.0 gives 256 and so 255. The negated test
    // sends NaN to 0 along with negative values, before the cast to int.
    const float v = std::floor(c * 256.0f);
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<int>(v);
}

namespace {

void SetDrawColour(const b2Color& colour) {
    GR_Draw_SetColour(GR_Colour_Make(PhysicsDebug_ColourByte(colour.r), PhysicsDebug_ColourByte(colour.g),
                                     PhysicsDebug_ColourByte(colour.b)));
}

}  // namespace

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    SetDrawColour(colour);
    const float k = m_world->PixelsPerMetre();
    for (int32 i = 0; i < count; ++i) {
        const b2Vec2& p = v[i];
        // The remainder closes the outline: with 4 corners, the last line runs from 3 back to 0.
        const b2Vec2& q = v[(i + 1) % count];
        GR_Draw_Line(p.x * k, p.y * k, q.x * k, q.y * k);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    SetDrawColour(colour);
    if (count < 3) return;
    const float k = m_world->PixelsPerMetre();
    // A fan around corner 0, right for the convex polygons the library uses. Four corners give the
    // triangles (0, 1, 2) and (0, 2, 3).
    for (int32 i = 1; i + 1 < count; ++i)
        GR_Draw_Triangle(v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) {
    SetDrawColour(colour);
    const float k = m_world->PixelsPerMetre();
    GR_Draw_Ellipse((centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                    (centre.y + radius) * k, true);
}

void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour) {
    SetDrawColour(colour);
    const float k = m_world->PixelsPerMetre();
    GR_Draw_Ellipse((centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                    (centre.y + radius) * k, false);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    SetDrawColour(colour);
    const float k = m_world->PixelsPerMetre();
    GR_Draw_Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

// Draws the two axes of a body's frame, each 0.4 metres long before scaling and in a colour of its
// own.
void CPhysicsDebugRender::DrawTransform(const b2Transform& xf) {
    const float k = m_world->PixelsPerMetre();
    const b2Vec2 p = xf.p;
    const b2Vec2 x = p + 0.4f * xf.q.GetXAxis();
    const b2Vec2 y = p + 0.4f * xf.q.GetYAxis();
    GR_Draw_SetColour(255);
    GR_Draw_Line(p.x * k, p.y * k, x.x * k, x.y * k);
    GR_Draw_SetColour(16711680);
    GR_Draw_Line(p.x * k, p.y * k, y.x * k, y.y * k);
}

void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float, const b2Color& colour) {
    SetDrawColour(colour);
    const float k = m_world->PixelsPerMetre();
    GR_Draw_Point(p.x * k, p.y * k);
}

// Translates the caller's bits one by one into the library's, as the two sets are numbered
// separately: 3 draws shapes and joints. Other bits are ignored. The drawer's flags go back to 0
// afterwards, so it draws only during this call.
void CPhysicsWorld::DrawDebug(uint32_t flags) {
    uint32_t library = 0;
    if (flags & 1) library |= b2Draw::e_shapeBit;
    if (flags & 2) library |= b2Draw::e_jointBit;
    if (flags & 4) library |= b2Draw::e_centerOfMassBit;
    if (flags & 8) library |= b2Draw::e_aabbBit;
    if (flags & 64) library |= b2Draw::e_pairBit;
    m_drawer->SetFlags(library);
    m_world->DebugDraw();
    m_drawer->SetFlags(0);
}

// ---------------------------------------------------------------------------

CPhysicsWorld* Physics_CurrentWorld() { return CurrentRoom ? CurrentRoom->physicsWorld : nullptr; }

void PhysicsWorldUpdate(int32_t roomSpeed, bool anyPath) {
    // Asked once and kept, so Push and Pop stay matched even if profiling is switched on or off
    // during the update, which runs game events.
    const bool profiling = CProfiler::Active();
    if (profiling) CProfiler::Push(6, PROFILE_PHYSICS_WORLD_UPDATE);
    if (CPhysicsWorld* world = Physics_CurrentWorld()) world->Update(roomSpeed, anyPath);
    if (profiling) CProfiler::Pop();
}
