// A room's physics world: the library world with the room's scale between
// pixels and metres, the step settings, the collision categories of its
// objects, the contacts of the last step (turned into collision events) and
// the debug drawer.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

#include "Files/Physics/PhysicsParticles.h"

class CObjectInstance;
class IBuffer;
class CPhysicsFixture;
class CPhysicsObject;
class CPhysicsWorld;

constexpr int PHYSICS_CATEGORY_SLOTS = 32;
constexpr int PHYSICS_CONTACT_MANIFOLDS = 8;
// Single precision pi of the degree conversions.
constexpr float PHYSICS_PI = 3.14159274f;

// One fixture pair's reports of one update, merged.
struct SPhysicsContact {
    int32_t manifoldCount;
    b2Fixture* fixtureA;  // null once forgotten
    b2Fixture* fixtureB;
    b2Manifold manifolds[PHYSICS_CONTACT_MANIFOLDS];
    struct {
        b2Vec2 normal;
        b2Vec2 points[2];
    } worldManifolds[PHYSICS_CONTACT_MANIFOLDS];
};

class CRunnerContactListener : public b2ContactListener {
public:
    explicit CRunnerContactListener(CPhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

private:
    CPhysicsWorld* m_world;
};

// The library's 16-bit filter stays open; the 32-bit categories and masks are
// ours, kept in each fixture's user data (category in the low word, mask in
// the high word). The group index stays in the library filter.
class CPhysicsContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};
void PhysicsFilter_Set(b2Fixture* fixture, uint32_t category, uint32_t mask);
uint32_t PhysicsFilter_Category(const b2Fixture* fixture);
uint32_t PhysicsFilter_Mask(const b2Fixture* fixture);

class CPhysicsDebugRender : public b2Draw {
public:
    explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_world(world) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

private:
    CPhysicsWorld* m_world;
};
// A library colour component as an engine colour byte: floor(c * 256), kept
// within 0..255 (so 1.0 is full, not 0).
int PhysicsDebug_ColourByte(float c);

struct PhysicsCategorySlot {
    int32_t object;  // -1 free
    uint32_t category;
    uint32_t mask;
};

class CPhysicsWorld {
public:
    CPhysicsWorld(float scale, int32_t updateSpeed);
    // Another world's update speed, iterations, scale and gravity; nothing else.
    static CPhysicsWorld* Duplicate(const CPhysicsWorld* other);
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void SetGravity(float x, float y);
    // The frame's physics stage.
    void Update(int32_t roomSpeed, bool anyPath);

    // Binding (offsets in pixels): the fixture index in the body, or -1.
    int32_t BindFixture(CPhysicsFixture* fixture, CObjectInstance* instance, float offsetX, float offsetY);
    // The physics object's joints, pending contacts and body go.
    void DestroyBody(CPhysicsObject* object);

    int32_t CategoryForObject(int32_t object);
    int32_t AssignCategory(int32_t object);
    void RefreshFilters();

    // Contacts.
    void RecordContact(b2Contact* contact);
    void DispatchCollisions();
    void ForgetFixture(const b2Fixture* fixture);
    int32_t GetContactPointCount(const CObjectInstance* instance) const;
    bool GetContactPoint(const CObjectInstance* instance, int n, float* x, float* y) const;
    bool GetContactNormal(const CObjectInstance* instance, int n, float* x, float* y) const;
    int32_t PendingContacts() const { return m_contactCount; }

    void DrawDebug(uint32_t flags);
    void DeleteAllJoints();

    // Particles (lengths in metres).
    CParticleSystem* Particles() { return m_particles; }
    // The group's slot in the group table (the first free one; the table grows
    // to (size * 3 + 3) / 2 when none is free).
    int32_t AddParticleGroup(CParticleGroup* group);
    // The group in the slot, or null.
    CParticleGroup* ParticleGroup(int32_t slot) const;
    int32_t ParticleGroupSlots() const { return m_groupTableSize; }
    // The slot of a group the system let go of becomes free.
    void ForgetParticleGroup(const CParticleGroup* group);
    // The pending group definition: begin fills it; the shape calls replace
    // its shape (owned here); end makes the group from it.
    SParticleGroupDef pendingGroup;
    void SetPendingCircle(float radius);
    void SetPendingBox(float halfWidth, float halfHeight);
    void SetPendingPolygon();
    // False (nothing kept) unless the pending shape is a polygon of fewer than 8 points.
    bool AddPendingPoint(float x, float y);
    // The group's slot, or -1 (no shape, a polygon without area, nothing the
    // system can make).
    int32_t EndParticleGroup();
    // Writes count particles from first (in index order) with the data flags;
    // the buffer's position is left where it was.
    void WriteParticleData(IBuffer* buffer, int32_t first, int32_t count, uint32_t dataFlags);
    // Sprite quads of the particles chosen by type mask and category; ext
    // places them scaled and turned and colours them with colour and alpha.
    struct ParticleDrawExt {
        float xScale, yScale, angle;
        uint32_t colour;
        float alpha;
    };
    void DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame,
                       const ParticleDrawExt* ext);

    b2World* World() { return m_world; }
    float Scale() const { return m_scale; }
    float PixelsPerMetre() const { return m_pixelsPerMetre; }
    void SetScale(float scale);

    int32_t updateSpeed;
    int32_t iterations;
    uint8_t paused;
    PhysicsCategorySlot categories[PHYSICS_CATEGORY_SLOTS];
    // Contact records dispatched since the world was made (for measurements).
    int64_t dispatchedRecords = 0;

private:
    void Init();
    void MovePathBodies();
    void StorePreviousPositions();
    void UpdateInstances();
    // Bodies the solver left without a finite state are put back; true when
    // there were any.
    bool RecoverLostBodies();
    // The record of the fixture pair, found through the pair index.
    SPhysicsContact* FindRecord(const b2Fixture* a, const b2Fixture* b);
    SPhysicsContact* PushRecord();
    void IndexRecord(int32_t record);
    bool Takes(const CObjectInstance* instance, const SPhysicsContact* contact) const;

    SPhysicsContact* m_contacts;  // managed
    int32_t m_contactCount;
    int32_t m_contactCapacity;
    // Open-addressed record numbers by fixture pair, for this update's records.
    int32_t* m_pairIndex;  // managed, -1 free
    uint32_t m_pairMask;
    SPhysicsContact* m_current;
    SPhysicsContact m_currentCopy;
    b2World* m_world;
    CPhysicsDebugRender* m_drawer;
    CRunnerContactListener* m_listener;
    CPhysicsContactFilter* m_filter;
    float m_scale;
    float m_pixelsPerMetre;
    CParticleSystem* m_particles;
    CParticleGroup** m_groupTable;  // managed
    int32_t m_groupTableSize;
    b2Shape* m_pendingShape;
    b2Vec2 m_pendingPoints[b2_maxPolygonVertices];
    int32_t m_pendingPointCount;
};

// The frame's physics stage on the current room's world (profiled).
void PhysicsWorldUpdate(int32_t roomSpeed, bool anyPath);
// The current room's world, or null.
CPhysicsWorld* Physics_CurrentWorld();
