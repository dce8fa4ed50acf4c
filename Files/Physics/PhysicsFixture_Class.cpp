/*
 * Keeps fixture recipes by id and turns their settings into library shapes. A shape setter picks
 * the kind and drops the shape and points held before; AddPoint then fills the list of a polygon
 * or chain, and PrepareShape hands that list to the library ahead of a bind. Circles, boxes and
 * edges are complete as soon as they are set. Boxes and polygons go through the same hull test, so
 * an outline the library would assert on is turned down here. The registry owns its fixtures, so a
 * pointer from PhysicsFixture_Find must not outlive a delete.
 */
#include "Files/Physics/PhysicsFixture_Class.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

Hash<CPhysicsFixture> g_fixtures(1024);
int32_t g_lastFixtureId = 0;

// The library merges points closer than this before it builds a hull.
constexpr float kWeldDistance = 0.5f * b2_linearSlop;

const char* ObjectNameOf(const CObjectInstance* instance) {
    return instance && instance->object && instance->object->name ? instance->object->name : "<undefined>";
}

float Cross(const b2Vec2& o, const b2Vec2& a, const b2Vec2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

// Follows the library's own steps on a point list: weld close points, wrap a hull, then measure
// it. The order of the points and any dents do not matter here, since only the hull counts;
// PolygonCheck judges those.
bool Physics_PolygonUsable(const b2Vec2* points, int count) {
    if (count < 3 || count > PHYSICS_POLYGON_MAX_POINTS) return false;
    b2Vec2 unique[PHYSICS_POLYGON_MAX_POINTS];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (!Physics_Usable(points[i].x, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(points[i].y, PHYSICS_LENGTH_LIMIT))
            return false;
        bool merged = false;
        // With a slop of 0.005 the weld distance is 0.0025, so (0, 0) and (0.002, 0) count as one
        // point and the first is kept.
        for (int j = 0; j < n && !merged; ++j)
            merged = b2DistanceSquared(points[i], unique[j]) < kWeldDistance * kWeldDistance;
        if (!merged) unique[n++] = points[i];
    }
    if (n < 3) return false;
    // Gift wrapping from the rightmost (then lowest) point, as the library's
    // hull starts; collinear points are left out.
    int start = 0;
    for (int i = 1; i < n; ++i)
        if (unique[i].x > unique[start].x || (unique[i].x == unique[start].x && unique[i].y < unique[start].y))
            start = i;
    b2Vec2 hull[PHYSICS_POLYGON_MAX_POINTS];
    int m = 0;
    int current = start;
    for (;;) {
        // Rounding could keep the walk from coming back to its start. This ends it before hull is
        // overrun; a true hull of 8 points has already left through the break below.
        if (m == PHYSICS_POLYGON_MAX_POINTS) return false;
        hull[m++] = unique[current];
        int next = 0;
        for (int j = 1; j < n; ++j) {
            if (next == current) {
                next = j;
                continue;
            }
            float c = Cross(unique[current], unique[next], unique[j]);
            // A negative cross product puts j to the right of the line to next, so j takes over,
            // and in the end no point lies to the right. On a tie the farther point wins, which
            // drops the middle one of three in line.
            if (c < 0.0f) next = j;
            if (c == 0.0f && b2DistanceSquared(unique[current], unique[j]) >
                                 b2DistanceSquared(unique[current], unique[next]))
                next = j;
        }
        current = next;
        if (current == start) break;
    }
    if (m < 3) return false;
    float area = 0.0f;
    for (int i = 0; i < m; ++i) {
        const b2Vec2& a = hull[i];
        const b2Vec2& b = hull[(i + 1) % m];
        if (b2DistanceSquared(a, b) <= 16.0f * FLT_EPSILON * FLT_EPSILON) return false;
        // Sums a fan of triangles from hull[0], each at twice its area. A square of side 1 gives 0
        // + 1 + 1 + 0 = 2, so the limit below applies to twice the area.
        area += Cross(hull[0], a, b);
    }
    return area > 32.0f * FLT_EPSILON;
}

CPhysicsFixture::CPhysicsFixture(int32_t id_)
    : linearDamping(0),
      angularDamping(0),
      awake(1),
      pointCount(0),
      pointCapacity(0),
      points(nullptr),
      kinematic(0),
      chainLoop(0),
      id(id_),
      definition(),
      kind(PHYSICS_SHAPE_NONE),
      shape(nullptr) {
    definition.friction = 0.2f;
    definition.restitution = 0;
    definition.density = 0;
    definition.isSensor = false;
    // Category 1 with a full 16-bit mask and group 0 lets the fixture meet any category, as long
    // as the other side's mask includes bit 1.
    definition.filter.categoryBits = 1;
    definition.filter.maskBits = 0xFFFF;
    definition.filter.groupIndex = 0;
    definition.shape = nullptr;
}

CPhysicsFixture::~CPhysicsFixture() {
    FreeShape();
    FreePoints();
}

// Clears definition.shape together with shape: both hold the same pointer, and one left behind
// would point at freed memory.
void CPhysicsFixture::FreeShape() {
    delete shape;
    shape = nullptr;
    definition.shape = nullptr;
    kind = PHYSICS_SHAPE_NONE;
}

void CPhysicsFixture::FreePoints() {
    MemMgr_Free(points);
    points = nullptr;
    pointCount = pointCapacity = 0;
}

bool CPhysicsFixture::SetCircleShape(float radius) {
    if (!Physics_Usable(radius, PHYSICS_LENGTH_LIMIT) || radius < 0) return false;
    FreeShape();
    FreePoints();
    auto* circle = new b2CircleShape();
    circle->m_radius = radius;
    shape = circle;
    definition.shape = shape;
    kind = PHYSICS_SHAPE_CIRCLE;
    return true;
}

bool CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
    if (!Physics_Usable(halfWidth, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(halfHeight, PHYSICS_LENGTH_LIMIT))
        return false;
    b2Vec2 corners[4] = {{-halfWidth, -halfHeight}, {halfWidth, -halfHeight}, {halfWidth, halfHeight},
                         {-halfWidth, halfHeight}};
    // Signs are tested apart from the hull, because two negative halves give the same four corners
    // and would pass it. The hull test refuses slivers: at a slop of 0.005, a half height of 0.001
    // puts corners 0.002 apart and they weld.
    if (halfWidth <= 0 || halfHeight <= 0 || !Physics_PolygonUsable(corners, 4)) return false;
    FreeShape();
    FreePoints();
    auto* box = new b2PolygonShape();
    box->SetAsBox(halfWidth, halfHeight);
    shape = box;
    definition.shape = shape;
    kind = PHYSICS_SHAPE_BOX;
    return true;
}

bool CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    for (float v : {x1, y1, x2, y2})
        if (!Physics_Usable(v, PHYSICS_LENGTH_LIMIT)) return false;
    b2Vec2 a(x1, y1), b(x2, y2);
    if (b2DistanceSquared(a, b) <= b2_linearSlop * b2_linearSlop) return false;
    FreeShape();
    FreePoints();
    auto* edge = new b2EdgeShape();
    // Both sides collide, as an edge always did.
    edge->SetTwoSided(a, b);
    shape = edge;
    definition.shape = shape;
    kind = PHYSICS_SHAPE_EDGE;
    // The ends are kept as a point list too, though PrepareShape has nothing to build for an edge
    // and falls through to true.
    points = static_cast<b2Vec2*>(MemMgr_Alloc(sizeof(b2Vec2) * 2));
    points[0] = a;
    points[1] = b;
    pointCount = pointCapacity = 2;
    return true;
}

void CPhysicsFixture::SetPolygonShape() {
    FreeShape();
    FreePoints();
    shape = new b2PolygonShape();
    definition.shape = shape;
    kind = PHYSICS_SHAPE_POLYGON;
    pointCapacity = PHYSICS_POLYGON_MAX_POINTS;
    points = static_cast<b2Vec2*>(MemMgr_Alloc(sizeof(b2Vec2) * PHYSICS_POLYGON_MAX_POINTS));
}

void CPhysicsFixture::SetChainShape(bool loop) {
    FreeShape();
    FreePoints();
    chainLoop = loop ? 1 : 0;
    shape = new b2ChainShape();
    definition.shape = shape;
    kind = PHYSICS_SHAPE_CHAIN;
    pointCapacity = 8;
    points = static_cast<b2Vec2*>(MemMgr_Alloc(sizeof(b2Vec2) * 8));
}

bool CPhysicsFixture::AddPoint(float x, float y) {
    if (!Physics_Usable(x, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(y, PHYSICS_LENGTH_LIMIT)) return false;
    if (kind == PHYSICS_SHAPE_POLYGON) {
        if (pointCount >= PHYSICS_POLYGON_MAX_POINTS) return false;
        points[pointCount++] = b2Vec2(x, y);
        return PolygonCheck();
    }
    if (kind == PHYSICS_SHAPE_CHAIN) {
        if (pointCount == pointCapacity) {
            // Capped so that the count stays far inside an int32 and the
            // library's own chain copy.
            if (pointCapacity >= (1 << 24)) return false;
            // Grows by half: 8, 12, 18, 27. The cap is tested before growing, so the last step can
            // end above 1 << 24, but below one and a half times that.
            pointCapacity = pointCount * 3 / 2;
            points = static_cast<b2Vec2*>(MemMgr_Resize(points, sizeof(b2Vec2) * static_cast<size_t>(pointCapacity)));
        }
        points[pointCount++] = b2Vec2(x, y);
        return true;
    }
    return false;
}

bool CPhysicsFixture::PolygonCheck() {
    const int n = pointCount;
    if (n <= 2) return true;
    for (int i = 0; i < n; ++i) {
        const b2Vec2& pi = points[i];
        const b2Vec2& pn = points[(i + 1) % n];
        for (int j = 0; j < n; ++j) {
            if (j == i || j == (i + 1) % n) continue;
            const b2Vec2& pj = points[j];
            // For (0, 0), (1, 0), (1, 1) the first edge gives 1 * 1 - 1 * 0 = 1 and passes; with
            // the last two swapped it gives -1. Zero fails too, so duplicates and points in line
            // are refused. Positive means clockwise where y points down.
            float cross = (pj.y - pi.y) * (pn.x - pi.x) - (pj.x - pi.x) * (pn.y - pi.y);
            if (cross <= 0.0f) {
                char text[128];
                std::snprintf(text, sizeof text, "ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise",
                              id);
                Code_Error_Runtime(text, false);
                return false;
            }
        }
    }
    return true;
}

bool CPhysicsFixture::PrepareShape(CObjectInstance* instance) {
    // No point list means a circle, a box or no shape at all, so nothing is left to build.
    if (!points) return true;
    char text[1024];
    if (kind == PHYSICS_SHAPE_POLYGON) {
        if (pointCount < 3) {
            std::snprintf(text, sizeof text, "Too few vertices in polygon shape fixture for %s", ObjectNameOf(instance));
            Code_Error_Runtime(text, true);
            return false;
        }
        // A point that failed the outline check stays in the list: the library
        // takes the hull, and only a hull it can build is handed to it.
        if (!Physics_PolygonUsable(points, pointCount)) {
            std::snprintf(text, sizeof text, "The polygon shape of fixture %d for %s has no area the physics can use",
                          id, ObjectNameOf(instance));
            Code_Error_Runtime(text, false);
            return false;
        }
        static_cast<b2PolygonShape*>(shape)->Set(points, pointCount);
        return true;
    }
    if (kind == PHYSICS_SHAPE_CHAIN) {
        const int n = pointCount;
        bool spaced = n >= (chainLoop ? 3 : 2);
        // The library asserts on chain points within one slop of each other. A loop also has a
        // closing edge from the last point to the first, tested after this.
        for (int i = 1; i < n && spaced; ++i)
            spaced = b2DistanceSquared(points[i - 1], points[i]) > b2_linearSlop * b2_linearSlop;
        if (spaced && chainLoop) spaced = b2DistanceSquared(points[n - 1], points[0]) > b2_linearSlop * b2_linearSlop;
        if (!spaced) {
            std::snprintf(text, sizeof text,
                          "The chain shape of fixture %d for %s needs %d or more points, each apart from the next", id,
                          ObjectNameOf(instance), chainLoop ? 3 : 2);
            Code_Error_Runtime(text, false);
            return false;
        }
        // The library's chain edges collide from one side only. Going along the
        // points and back again as one chain gives every edge both sides while
        // the chain stays one fixture.
        auto* chain = static_cast<b2ChainShape*>(shape);
        // CreateLoop and CreateChain expect an empty chain, so a second bind must first drop the
        // vertices of the one before.
        chain->Clear();
        b2Vec2* route;
        if (chainLoop) {
            // v0 .. vn-1, v0, vn-1 .. v1, closed back to v0.
            route = static_cast<b2Vec2*>(MemMgr_AllocRaw(sizeof(b2Vec2) * static_cast<size_t>(2 * n)));
            for (int i = 0; i < n; ++i) route[i] = points[i];
            route[n] = points[0];
            // Three points give the route v0 v1 v2 v0 v2 v1: 6 vertices whose 6 edges run along
            // each side once in each direction.
            for (int i = 1; i < n; ++i) route[n + i] = points[n - i];
            chain->CreateLoop(route, 2 * n);
        } else {
            // v0 .. vn-1 .. v0, each end turning back on itself.
            route = static_cast<b2Vec2*>(MemMgr_AllocRaw(sizeof(b2Vec2) * static_cast<size_t>(2 * n - 1)));
            for (int i = 0; i < n; ++i) route[i] = points[i];
            for (int i = 1; i < n; ++i) route[n - 1 + i] = points[n - 1 - i];
            // Three points give v0 v1 v2 v1 v0, so 5 vertices. The route begins and ends at v0,
            // whose neighbour v1 serves as the ghost vertex before and after.
            chain->CreateChain(route, 2 * n - 1, points[1], points[1]);
        }
        MemMgr_Free(route);
        return true;
    }
    return true;
}

CPhysicsFixture* PhysicsFixture_Create() {
    // Raised before use, so ids begin at 1.
    auto* fixture = new CPhysicsFixture(++g_lastFixtureId);
    g_fixtures.Insert(fixture->id, fixture);
    return fixture;
}

CPhysicsFixture* PhysicsFixture_Find(int32_t id) { return g_fixtures.FindValue(id); }

bool PhysicsFixture_Delete(int32_t id) { return g_fixtures.RemoveKey(id, HASH_DELETE); }

void PhysicsFixture_FreeAll() { g_fixtures.Free(HASH_DELETE); }

int32_t PhysicsFixture_Count() { return g_fixtures.count; }
