// Fixtures: reusable recipes for the colliding parts of bodies (a shape, its
// material, its collision group and the settings of a body it creates), kept
// in a registry by id. Binding copies a fixture into the library, so a recipe
// stays free to change, to bind again or to delete.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class CObjectInstance;

enum PhysicsShapeKind : int32_t {
    PHYSICS_SHAPE_NONE = 0,
    PHYSICS_SHAPE_CIRCLE,
    PHYSICS_SHAPE_BOX,
    PHYSICS_SHAPE_EDGE,
    PHYSICS_SHAPE_POLYGON,
    PHYSICS_SHAPE_CHAIN,
};

constexpr int PHYSICS_POLYGON_MAX_POINTS = 8;

class CPhysicsFixture {
public:
    explicit CPhysicsFixture(int32_t id);
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    // Lengths in metres. Each replaces the shape and the point list; false (and
    // nothing changed) for sizes the library cannot take, which the caller reports.
    bool SetCircleShape(float radius);
    bool SetBoxShape(float halfWidth, float halfHeight);
    bool SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // A polygon takes at most 8 points, each checked for a convex clockwise
    // outline (the check reports its own error); a chain grows. False for any
    // other shape, a ninth polygon point or a failed check.
    bool AddPoint(float x, float y);
    // Builds the library shape from the point list before a bind. False when the
    // shape cannot be built (the error is reported, naming the instance's object).
    bool PrepareShape(CObjectInstance* instance);

    float linearDamping;
    float angularDamping;
    uint8_t awake;
    int32_t pointCount;
    int32_t pointCapacity;
    b2Vec2* points;  // managed, metres
    uint8_t kinematic;
    uint8_t chainLoop;
    int32_t id;
    b2FixtureDef definition;  // its shape is `shape`
    PhysicsShapeKind kind;

private:
    void FreeShape();
    void FreePoints();
    bool PolygonCheck();
    b2Shape* shape;  // owned
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
// Every fixture gone; the id counter keeps counting (ids are never reused).
void PhysicsFixture_FreeAll();
int32_t PhysicsFixture_Count();

// Whether a number reaches the library: finite and at most limit in size.
constexpr float PHYSICS_LENGTH_LIMIT = 1.0e6f;  // metres
constexpr float PHYSICS_VALUE_LIMIT = 1.0e9f;   // forces, impulses, speeds, masses
inline bool Physics_Usable(double v, double limit) { return v == v && v <= limit && v >= -limit; }

// Whether points (at most 8) make a polygon the library accepts: after merging
// points closer than its welding distance, a hull of at least 3 points with
// edges and area it can take.
bool Physics_PolygonUsable(const b2Vec2* points, int count);
