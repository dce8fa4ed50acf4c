/*
 * Simulates round particles of one size against a Box2D world. Particles live in parallel arrays
 * and are named by index; groups hold a contiguous index range, while pairs and triads tie
 * particles to the shape they had when made. Step divides the world step into sub-steps. Each
 * sub-step sorts particles into a grid, finds contacts between particles and with fixtures,
 * changes velocities force by force, settles particles against fixtures and moves positions last.
 * Destruction only marks a particle; the arrays close up when RemoveZombies calls Permute, which
 * renumbers the survivors, so an index held by a caller does not outlast that.
 */
#include "Files/Physics/PhysicsParticles.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "Files/Physics/PhysicsFixture_Class.h"

namespace {

// Pressure starts above this contact weight (a particle on the rest lattice
// has four neighbours at 0.75 diameters, weight 1) and stops growing at the
// ceiling, in units of the critical pressure.
constexpr float kMinWeight = 1.0f;
constexpr float kMaxPressure = 0.25f;
// The most a tensile contact changes a velocity, in critical velocities.
constexpr float kMaxForce = 0.5f;
// Triads are made of particles at most this many diameters apart.
constexpr float kMaxTriadDistance = 2.0f;
// The most pressure adds to a particle's speed in a sub-step: this many
// times gravity, and at least this many diameters per world step squared.
constexpr float kPressureGravities = 1.5f;
constexpr float kPressureFloor = 0.003f;
// The share of a particle's speed along a fixture it loses a sub-step, at
// full contact weight.
constexpr float kWallFriction = 0.3f;
// Particles whose pressure is their own (powder) or comes from surface
// tension (tensile).
constexpr uint32_t kNoPressure = PARTICLE_POWDER | PARTICLE_TENSILE;
// A particle with these (or in a rigid group) can be tied into pairs and triads.
constexpr uint32_t kConnectable = PARTICLE_WALL | PARTICLE_SPRING | PARTICLE_ELASTIC;

bool UsableVec(const b2Vec2& v, float limit) { return Physics_Usable(v.x, limit) && Physics_Usable(v.y, limit); }

// The clamps leave two cells free at each end of the int32 range, so a neighbour's column or row
// can still be named by adding or subtracting one.
int32_t CellOf(float v, float inverse) {
    // floor, without the library call (this runs for every particle each
    // sub-step); the same cells for every number.
    const double c = static_cast<double>(v) * static_cast<double>(inverse);
    // Put as a negated comparison so that a NaN lands in the lowest cell as well, before the cast
    // below, which has no defined result for it.
    if (!(c > INT32_MIN + 2.0)) return INT32_MIN + 2;
    if (!(c < INT32_MAX - 2.0)) return INT32_MAX - 2;
    const int64_t t = static_cast<int64_t>(c);
    // The cast cuts toward zero, so a negative fraction needs one less: -0.5 is cut to 0, which is
    // above -0.5, and becomes -1; -2.0 is cut to -2 and stays.
    return static_cast<int32_t>(static_cast<double>(t) > c ? t - 1 : t);
}

// Offset-binary so that the keys order by row, then column.
uint64_t CellKey(int64_t x, int64_t y) {
    // The arguments are 64-bit so that callers can pass x - 1 or y + 1 without wrapping; what
    // falls outside int32 is held at the end of the range.
    x = std::min<int64_t>(std::max<int64_t>(x, INT32_MIN), INT32_MAX);
    y = std::min<int64_t>(std::max<int64_t>(y, INT32_MIN), INT32_MAX);
    // Flipping the sign bit makes unsigned order follow signed order: -1 becomes 0x7FFFFFFF and 0
    // becomes 0x80000000. With the row in the high half, the cells of one row from x0 to x1 are
    // one unbroken run of keys.
    return (static_cast<uint64_t>(static_cast<uint32_t>(y) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(x) ^ 0x80000000u);
}

// Turns the fixtures a world query reports into (fixture, child) entries, because bounds, distance
// and ray casts are asked for one child at a time and a chain has a child per segment.
class FixtureGatherer : public b2QueryCallback {
public:
    explicit FixtureGatherer(std::vector<std::pair<b2Fixture*, int32_t>>* out) : m_out(out) {}
    bool ReportFixture(b2Fixture* fixture) override {
        // Sensors touch nothing, so they give no entry. Returning true keeps the query going;
        // false would end it at this fixture.
        if (fixture->IsSensor()) return true;
        const int32_t children = fixture->GetShape()->GetChildCount();
        for (int32_t c = 0; c < children; ++c) m_out->emplace_back(fixture, c);
        return true;
    }

private:
    // Belongs to the caller; entries are added behind whatever it already holds.
    std::vector<std::pair<b2Fixture*, int32_t>>* m_out;
};

// Strength is in 256ths of the difference. What one side gains the other loses, so each channel's
// sum stays the same: at 64, reds of 10 and 110 give 64 * 100 >> 8 = 25 and become 35 and 85. The
// shift drops fractions, so a difference of 3 at 64 gives 192 >> 8 = 0 and moves nothing.
void MixColours(SParticleColour* a, SParticleColour* b, int strength) {
    const int dr = (strength * (b->r - a->r)) >> 8;
    const int dg = (strength * (b->g - a->g)) >> 8;
    const int db = (strength * (b->b - a->b)) >> 8;
    const int da = (strength * (b->a - a->a)) >> 8;
    a->r = static_cast<uint8_t>(a->r + dr), b->r = static_cast<uint8_t>(b->r - dr);
    a->g = static_cast<uint8_t>(a->g + dg), b->g = static_cast<uint8_t>(b->g - dg);
    a->b = static_cast<uint8_t>(a->b + db), b->b = static_cast<uint8_t>(b->b - db);
    a->a = static_cast<uint8_t>(a->a + da), b->a = static_cast<uint8_t>(b->a - da);
}

// The distance to a segment is never negative, as a segment has no inside. Edges and chains
// therefore never count as entered in SolvePushOut; the ray casts are what stop particles on them.
bool SegmentDistance(const b2Vec2& v1, const b2Vec2& v2, const b2Vec2& p, float* distance, b2Vec2* normal) {
    const b2Vec2 s = v2 - v1;
    const float length2 = b2Dot(s, s);
    b2Vec2 q = v1;
    if (length2 > 0.0f) {
        // Where p falls along the segment, as a fraction of it. From (0,0) to (4,0) with p at
        // (1,3), t is 4 / 16 = 0.25, the nearest point is (1,0), the distance 3 and the normal
        // (0,1). Outside 0 to 1 the nearer end serves.
        const float t = b2Dot(p - v1, s) / length2;
        if (t >= 1.0f)
            q = v2;
        else if (t > 0.0f)
            q = v1 + t * s;
    }
    const b2Vec2 d = p - q;
    const float length = d.Length();
    *distance = length;
    *normal = length > 0.0f ? (1.0f / length) * d : b2Vec2(-s.y, s.x);
    // A point exactly on the segment gets the segment's perpendicular, which still has the
    // segment's length and must be made a unit vector. If the segment has no length either, the
    // normal stays zero.
    if (!(length > 0.0f)) normal->Normalize();
    return true;
}

}  // namespace

// Works in world space and gives a unit normal that points from the shape toward p. For circles
// and polygons the distance is below zero inside, which is how SolvePushOut knows that a particle
// has to come out. False means a shape type with no case here, and the outputs are left unset.
bool Particle_ShapeDistance(const b2Fixture* fixture, int32_t child, const b2Vec2& p, float* distance, b2Vec2* normal) {
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 d = p - b2Mul(xf, circle->m_p);
        // A point 0.4 from the centre of a circle of radius 1 gives 0.4 - 1 = -0.6. At the very
        // centre no direction can be told, so a fixed one is used.
        const float length = d.Length();
        *distance = length - circle->m_radius;
        *normal = length > 0.0f ? (1.0f / length) * d : b2Vec2(0.0f, -1.0f);
        return true;
    }
    case b2Shape::e_polygon: {
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        // The point is brought into the body's frame once, rather than each vertex and normal into
        // the world; the resulting normal is turned back at the end.
        const b2Vec2 local = b2MulT(xf.q, p - xf.p);
        float most = -FLT_MAX;
        b2Vec2 mostNormal = local;
        for (int32 i = 0; i < polygon->m_count; ++i) {
            const float dot = b2Dot(polygon->m_normals[i], local - polygon->m_vertices[i]);
            // The largest signed distance to a face's line decides. For a box reaching 1 each way
            // and a local point (0.5, 0), the faces give -0.5, -1.5, -1 and -1: the largest is
            // below zero, so the point is inside and the +x face is the nearest way out.
            if (dot > most) {
                most = dot;
                mostNormal = polygon->m_normals[i];
            }
        }
        if (most > 0.0f) {
            // Outside: the nearer of the face and the corners.
            b2Vec2 nearest = mostNormal;
            float nearest2 = most * most;
            for (int32 i = 0; i < polygon->m_count; ++i) {
                const b2Vec2 d = local - polygon->m_vertices[i];
                const float d2 = d.LengthSquared();
                if (d2 < nearest2) {
                    nearest = d;
                    nearest2 = d2;
                }
            }
            *distance = std::sqrt(nearest2);
            *normal = b2Mul(xf.q, nearest);
            normal->Normalize();
        } else {
            *distance = most;
            *normal = b2Mul(xf.q, mostNormal);
        }
        return true;
    }
    case b2Shape::e_edge: {
        const auto* edge = static_cast<const b2EdgeShape*>(shape);
        return SegmentDistance(b2Mul(xf, edge->m_vertex1), b2Mul(xf, edge->m_vertex2), p, distance, normal);
    }
    case b2Shape::e_chain: {
        const auto* chain = static_cast<const b2ChainShape*>(shape);
        b2EdgeShape edge;
        // Fills a temporary edge with this child's two ends, in the body's frame like the chain
        // itself, so the same transform applies.
        chain->GetChildEdge(&edge, child);
        return SegmentDistance(b2Mul(xf, edge.m_vertex1), b2Mul(xf, edge.m_vertex2), p, distance, normal);
    }
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Groups

void CParticleGroup::SetGroupFlags(uint32_t flags) {
    // The exclusive or leaves the bits that change, so depths are recomputed only when the solid
    // bit flips. The work itself waits for the next sub-step, where the contacts it needs are
    // fresh.
    if ((flags ^ m_groupFlags) & PARTICLE_GROUP_SOLID) m_system->m_depthStale = true;
    m_groupFlags = flags;
}

// Two walks over the group's range: the second needs the centre and mean velocity from the first.
// An empty group keeps zero everywhere, and a single particle has no inertia and so no turn. The
// caller must have the range m_first to m_last up to date.
void CParticleGroup::UpdateStatistics() {
    const float m = m_system->GetParticleMass();
    const b2Vec2* position = m_system->Positions();
    const b2Vec2* velocity = m_system->Velocities();
    m_mass = 0;
    m_centre.SetZero();
    m_linearVelocity.SetZero();
    for (int32_t i = m_first; i < m_last; ++i) {
        m_mass += m;
        m_centre += m * position[i];
        m_linearVelocity += m * velocity[i];
    }
    if (m_mass > 0.0f) {
        m_centre *= 1.0f / m_mass;
        m_linearVelocity *= 1.0f / m_mass;
    }
    m_inertia = 0;
    m_angularVelocity = 0;
    for (int32_t i = m_first; i < m_last; ++i) {
        const b2Vec2 p = position[i] - m_centre;
        const b2Vec2 v = velocity[i] - m_linearVelocity;
        m_inertia += m * b2Dot(p, p);
        // Sums angular momentum, which the inertia divides afterwards. Two particles of mass 1 at
        // (1,0) and (-1,0) moving at (0,2) and (0,-2) give momentum 4 and inertia 2, so 2 radians
        // per second.
        m_angularVelocity += m * b2Cross(p, v);
    }
    if (m_inertia > 0.0f) m_angularVelocity *= 1.0f / m_inertia;
}

// This getter and the four after it walk the whole group again on each call, so their results are
// current, but a caller in a loop should keep the value.
float CParticleGroup::GetMass() {
    UpdateStatistics();
    return m_mass;
}
float CParticleGroup::GetInertia() {
    UpdateStatistics();
    return m_inertia;
}
b2Vec2 CParticleGroup::GetCentre() {
    UpdateStatistics();
    return m_centre;
}
b2Vec2 CParticleGroup::GetLinearVelocity() {
    UpdateStatistics();
    return m_linearVelocity;
}
float CParticleGroup::GetAngularVelocity() {
    UpdateStatistics();
    return m_angularVelocity;
}

// ---------------------------------------------------------------------------
// The system

CParticleSystem::CParticleSystem() = default;

// The system owns its groups. They are freed directly here, so the group listener is not called
// for them.
CParticleSystem::~CParticleSystem() {
    for (CParticleGroup* group : m_groups) delete group;
}

float CParticleSystem::GetParticleMass() const {
    const float stride = PARTICLE_STRIDE * m_diameter;
    return m_density * stride * stride;
}

// Grid cells are one diameter wide, so a new diameter moves particles to other cells and the kept
// order is of no use. Pairs and triads keep the lengths they were made with.
void CParticleSystem::SetRadius(float radius) {
    m_diameter = 2.0f * radius;
    m_proxiesKept = false;
}

// Zero means no limit but the hard one. A limit under the present count is refused rather than
// removing particles: with 100 alive, 50 is refused and 0 is accepted.
bool CParticleSystem::SetMaxCount(int32_t count) {
    if (count < 0 || count > PARTICLE_HARD_LIMIT || (count > 0 && count < m_count)) return false;
    m_maxCount = count;
    return true;
}

// Replaces the whole set, a ZOMBIE mark included. Pairs and triads keep the flags they took when
// made and do not follow this change.
void CParticleSystem::SetFlags(int32_t index, uint32_t flags) {
    if (index >= 0 && index < m_count) m_flags[static_cast<size_t>(index)] = flags;
}

// These arrays must stay the same length, as one index reads them all. An array added per particle
// belongs here, in Push and in Permute; scratch arrays that are rebuilt in a sub-step do not.
void CParticleSystem::Resize(size_t n) {
    m_flags.resize(n);
    m_position.resize(n);
    m_velocity.resize(n);
    m_colour.resize(n);
    m_userData.resize(n);
    m_group.resize(n);
    m_previous.resize(n);
    m_quiet.resize(n);
    m_depth.resize(n);
}

// Checks nothing: the callers have tested the limits and the numbers. A caller that gives a group
// must also set that group's range. The previous position starts equal to the position, so the
// first sweep sees no travel the particle never made.
void CParticleSystem::Push(const SParticleDef& def, CParticleGroup* group) {
    const size_t i = static_cast<size_t>(m_count++);
    Resize(static_cast<size_t>(m_count));
    m_flags[i] = def.flags;
    m_position[i] = def.position;
    m_velocity[i] = def.velocity;
    m_colour[i] = def.colour;
    m_userData[i] = def.userData;
    m_group[i] = group;
    m_previous[i] = def.position;
    m_quiet[i] = 0;
    m_proxiesKept = false;
    m_depth[i] = 0.0f;
}

// Returns -1 when the system is full or a number is refused. The index holds until particles are
// renumbered, by a removal or by a join of groups.
int32_t CParticleSystem::CreateParticle(const SParticleDef& def) {
    if (m_count >= PARTICLE_HARD_LIMIT || (m_maxCount > 0 && m_count >= m_maxCount)) return -1;
    if (!UsableVec(def.position, PHYSICS_LENGTH_LIMIT) || !UsableVec(def.velocity, PHYSICS_VALUE_LIMIT)) return -1;
    Push(def, nullptr);
    return m_count - 1;
}

// Only marks the particle; it stays in the arrays and keeps its index until RemoveZombies. The
// quiet mark keeps the destruction listener from being told.
void CParticleSystem::DestroyParticle(int32_t index) {
    if (index < 0 || index >= m_count) return;
    m_flags[static_cast<size_t>(index)] |= PARTICLE_ZOMBIE;
    m_quiet[static_cast<size_t>(index)] = 1;
}

// Marks without the quiet flag, unlike DestroyParticle, so particles that ask for it are reported
// to the listener. Those already marked are passed over, so two calls over the same place before a
// step do not count a particle twice. Edges and chains contain no point in Box2D and give 0.
int32_t CParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf) {
    int32_t n = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_flags[static_cast<size_t>(i)] & PARTICLE_ZOMBIE) continue;
        if (!shape.TestPoint(xf, m_position[static_cast<size_t>(i)])) continue;
        m_flags[static_cast<size_t>(i)] |= PARTICLE_ZOMBIE;
        ++n;
    }
    return n;
}

// Compares addresses without reading the group, so a pointer from outside is looked up in the list
// before its members are touched.
bool CParticleSystem::IsGroup(const CParticleGroup* group) const {
    return group && std::find(m_groups.begin(), m_groups.end(), group) != m_groups.end();
}

// Fills a circle or polygon with particles on the rest lattice and ties them together as their
// flags ask. Null means that nothing was made. When the particle limit is reached on the way, the
// group still comes back with those that fitted, possibly none.
CParticleGroup* CParticleSystem::CreateParticleGroup(const SParticleGroupDef& def) {
    if (!def.shape) return nullptr;
    const b2Shape::Type type = def.shape->GetType();
    if (type != b2Shape::e_circle && type != b2Shape::e_polygon) return nullptr;
    if (!UsableVec(def.position, PHYSICS_LENGTH_LIMIT) || !UsableVec(def.linearVelocity, PHYSICS_VALUE_LIMIT) ||
        !Physics_Usable(def.angle, PHYSICS_VALUE_LIMIT) || !Physics_Usable(def.angularVelocity, PHYSICS_VALUE_LIMIT) ||
        !Physics_Usable(def.strength, PHYSICS_VALUE_LIMIT))
        return nullptr;
    // The lattice is laid in the shape's own frame and its points are moved and turned afterwards,
    // so the rows turn with the group.
    const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
    b2AABB box;
    def.shape->ComputeAABB(&box, identity, 0);
    if (!UsableVec(box.lowerBound, PHYSICS_LENGTH_LIMIT) || !UsableVec(box.upperBound, PHYSICS_LENGTH_LIMIT))
        return nullptr;
    const double stride = static_cast<double>(PARTICLE_STRIDE * m_diameter);
    // Lattice lines lie at multiples of the stride from the shape's origin, not from its corner.
    // With a stride of 0.375 and a box from -0.5 to 0.5, i0 is -2 and there are 5 columns, from
    // -0.75 to 0.75; the box and point tests keep those at -0.375, 0 and 0.375.
    const double i0 = std::floor(box.lowerBound.x / stride), j0 = std::floor(box.lowerBound.y / stride);
    const double columns = std::ceil(box.upperBound.x / stride) - i0 + 1;
    // A zero diameter makes these counts infinite or NaN. The test that follows is a negated <=,
    // so it turns both away before they are cast to integers.
    const double rows = std::ceil(box.upperBound.y / stride) - j0 + 1;
    // The lattice is checked before it is walked.
    if (!(columns * rows <= static_cast<double>(PARTICLE_HARD_LIMIT) * 4.0)) return nullptr;

    auto* group = new CParticleGroup();
    group->m_system = this;
    group->m_first = m_count;
    group->m_groupFlags = def.groupFlags;
    // Stronger than whole would overshoot the springs and triads each step.
    group->m_strength = std::min(std::max(def.strength, 0.0f), 1.0f);
    group->m_userData = def.userData;
    group->m_destroyAutomatically = def.destroyAutomatically;
    group->m_transform.Set(def.position, def.angle);
    const b2Transform xf(def.position, b2Rot(def.angle));
    const float s = PARTICLE_STRIDE * m_diameter;
    for (int32_t j = 0; j < static_cast<int32_t>(rows); ++j) {
        const float y = static_cast<float>(j0 + j) * s;
        // Rows only go up from here, so the first one past the box ends the walk; the same holds
        // for the columns below.
        if (!(y < box.upperBound.y)) break;
        for (int32_t i = 0; i < static_cast<int32_t>(columns); ++i) {
            const float x = static_cast<float>(i0 + i) * s;
            if (!(x < box.upperBound.x)) break;
            const b2Vec2 p(x, y);
            if (!def.shape->TestPoint(identity, p)) continue;
            // Leaves only this row, but later rows meet the same full system and add nothing
            // either.
            if (m_count >= PARTICLE_HARD_LIMIT || (m_maxCount > 0 && m_count >= m_maxCount)) break;
            SParticleDef particle;
            particle.flags = def.flags;
            particle.position = b2Mul(xf, p);
            // The spin is about the group's position: at 2 radians per second a particle offset by
            // (1,0) gains (0,2). The offset is taken after the turn, in world axes.
            particle.velocity = def.linearVelocity + b2Cross(def.angularVelocity, particle.position - def.position);
            particle.colour = def.colour;
            particle.userData = def.userData;
            Push(particle, group);
        }
    }
    group->m_last = m_count;
    m_groups.push_back(group);
    if (def.groupFlags & PARTICLE_GROUP_SOLID) m_depthStale = true;
    // Comes after the range is set and the particles are in the arrays, as it reads both. The
    // split of -1 means that no part of the range has ties yet.
    CreatePairsAndTriads(group->m_first, group->m_last, -1);
    return group;
}

// order[i] is the old index of the particle that gets index i; an old index left out is removed.
// Each may appear once at most, and the particles of a group must stay next to each other, since a
// group knows its own only as a range.
void CParticleSystem::Permute(const std::vector<int32_t>& order) {
    const size_t n = order.size();
    auto apply = [&](auto& buffer) {
        std::remove_reference_t<decltype(buffer)> moved(n);
        for (size_t i = 0; i < n; ++i) moved[i] = buffer[static_cast<size_t>(order[i])];
        buffer.swap(moved);
    };
    apply(m_flags);
    apply(m_position);
    apply(m_velocity);
    apply(m_colour);
    apply(m_userData);
    apply(m_group);
    apply(m_previous);
    apply(m_quiet);
    apply(m_depth);
    // The kept proxies name particles by their old indices, so the next grid is built from
    // nothing.
    m_proxiesKept = false;
    // Pairs and triads follow their particles; those that lost one go.
    std::vector<int32_t> now(static_cast<size_t>(m_count), -1);
    // The reverse of order, with -1 for the removed. For three particles and order {2, 0}, now is
    // {1, -1, 0}: the old 1 is gone, and a pair of old 0 and 2 becomes one of 1 and 0.
    for (size_t i = 0; i < n; ++i) now[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
    size_t kept = 0;
    // Compacts in place: the write position never passes the one being read. The triads below go
    // the same way.
    for (const Pair& pair : m_pairs) {
        Pair moved = pair;
        moved.a = now[static_cast<size_t>(pair.a)], moved.b = now[static_cast<size_t>(pair.b)];
        if (moved.a >= 0 && moved.b >= 0) m_pairs[kept++] = moved;
    }
    m_pairs.resize(kept);
    kept = 0;
    for (const Triad& triad : m_triads) {
        Triad moved = triad;
        moved.a = now[static_cast<size_t>(triad.a)], moved.b = now[static_cast<size_t>(triad.b)];
        moved.c = now[static_cast<size_t>(triad.c)];
        if (moved.a >= 0 && moved.b >= 0 && moved.c >= 0) m_triads[kept++] = moved;
    }
    m_triads.resize(kept);
    // Set only now because the table above is sized by the old count; it must come before
    // RefreshGroupRanges, which walks the new one.
    m_count = static_cast<int32_t>(n);
    RefreshGroupRanges();
    for (const CParticleGroup* group : m_groups)
        if (group->m_groupFlags & PARTICLE_GROUP_SOLID) m_depthStale = true;
}

// Rebuilds the ranges from the owner stored with each particle. For owners {A, A, none, B}, A gets
// 0 to 2 and B gets 3 to 4, the end not included. INT32_MAX marks a group not met yet, and a group
// with no particles ends as 0 to 0.
void CParticleSystem::RefreshGroupRanges() {
    for (CParticleGroup* group : m_groups) group->m_first = INT32_MAX, group->m_last = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        CParticleGroup* group = m_group[static_cast<size_t>(i)];
        if (!group) continue;
        if (group->m_first == INT32_MAX) group->m_first = i;
        group->m_last = i + 1;
    }
    for (CParticleGroup* group : m_groups)
        if (group->m_first == INT32_MAX) group->m_first = group->m_last = 0;
}

// Joins b into a. The particles are put side by side because a group must be one range. a keeps
// its own strength, user data and transform, takes on b's flags as well, and b is freed.
void CParticleSystem::JoinParticleGroups(CParticleGroup* a, CParticleGroup* b) {
    if (a == b || !IsGroup(a) || !IsGroup(b)) return;
    // b's particles go to the end, then a's right before them.
    std::vector<int32_t> order(static_cast<size_t>(m_count));
    for (int32_t i = 0; i < m_count; ++i) order[static_cast<size_t>(i)] = i;
    const int32_t nb = b->Count();
    // Take x a a b b y, with a at 1 to 3 and b at 3 to 5. This rotation gives 0 1 2 5 3 4, and the
    // one for a then gives 0 5 1 2 3 4: the others first, then a, then b.
    std::rotate(order.begin() + b->m_first, order.begin() + b->m_last, order.end());
    int32_t firstA = a->m_first, lastA = a->m_last;
    // If a lay behind b, taking b out moved a forward by b's count.
    if (firstA >= b->m_last) firstA -= nb, lastA -= nb;
    std::rotate(order.begin() + firstA, order.begin() + lastA, order.end() - nb);
    // Done under the old numbers, before Permute, because b's range still describes the old layout
    // and Permute carries the owner along with each particle.
    for (int32_t i = b->m_first; i < b->m_last; ++i) m_group[static_cast<size_t>(i)] = a;
    a->m_groupFlags |= b->m_groupFlags;
    Permute(order);
    // Permute has left b an empty range, so this clears no particle's owner. b is gone afterwards,
    // and a caller's pointer to it with it.
    DestroyGroupNow(b);
    // a's old particles, then b's, make one range now.
    CreatePairsAndTriads(a->m_first, a->m_last, a->m_last - nb);
}

// The particles are marked quietly and leave with the next RemoveZombies, which then frees the
// empty group even if it was not made to go by itself. Only a group already empty is freed at
// once.
void CParticleSystem::DestroyParticleGroup(CParticleGroup* group) {
    if (!IsGroup(group)) return;
    for (int32_t i = group->m_first; i < group->m_last; ++i) {
        m_flags[static_cast<size_t>(i)] |= PARTICLE_ZOMBIE;
        m_quiet[static_cast<size_t>(i)] = 1;
    }
    group->m_toBeDestroyed = true;
    if (group->Count() == 0) DestroyGroupNow(group);
}

// The group must be in the list, as the search result is used untested. It leaves the list before
// the listener is called, so IsGroup already denies it there, but it is freed last, so the
// listener can still read it.
void CParticleSystem::DestroyGroupNow(CParticleGroup* group) {
    m_groups.erase(std::find(m_groups.begin(), m_groups.end(), group));
    for (int32_t i = group->m_first; i < group->m_last; ++i) m_group[static_cast<size_t>(i)] = nullptr;
    if (m_groupListener) m_groupListener(m_groupListenerContext, group);
    delete group;
}

void CParticleSystem::RemoveZombies() {
    int32_t survivors = 0;
    for (int32_t i = 0; i < m_count; ++i) survivors += (m_flags[static_cast<size_t>(i)] & PARTICLE_ZOMBIE) ? 0 : 1;
    // The listener runs before the arrays close up, so the index it gets still leads to the dying
    // particle's position, colour and user data.
    if (survivors != m_count && m_destructionListener) {
        for (int32_t i = 0; i < m_count; ++i) {
            const size_t k = static_cast<size_t>(i);
            if ((m_flags[k] & PARTICLE_ZOMBIE) && (m_flags[k] & PARTICLE_DESTRUCTION_LISTENER) && !m_quiet[k])
                m_destructionListener(m_destructionListenerContext, this, i);
        }
    }
    if (survivors != m_count) {
        // Survivors keep their relative order, which keeps each group in one piece.
        std::vector<int32_t> order;
        order.reserve(static_cast<size_t>(survivors));
        for (int32_t i = 0; i < m_count; ++i)
            if (!(m_flags[static_cast<size_t>(i)] & PARTICLE_ZOMBIE)) order.push_back(i);
        Permute(order);
    }
    // Walks backwards because DestroyGroupNow takes the entry out of the list. It runs even when
    // no particle went, so a group that was made empty is collected too.
    for (size_t g = m_groups.size(); g-- > 0;) {
        CParticleGroup* group = m_groups[g];
        if (group->Count() == 0 && (group->m_destroyAutomatically || group->m_toBeDestroyed)) DestroyGroupNow(group);
    }
}

// ---------------------------------------------------------------------------
// Pairs, triads and depth

namespace {

// Which side of a join's split each of a pair or triad is on; without a
// split every particle counts as either.
bool Across(int32_t split, int32_t a, int32_t b) { return split < 0 || ((a < split) != (b < split)); }

}  // namespace

// In a rigid group a particle qualifies whatever its flags, but a pair or triad still needs SPRING
// or ELASTIC on at least one of its members.
bool CParticleSystem::Connectable(int32_t i) const {
    const size_t k = static_cast<size_t>(i);
    const CParticleGroup* group = m_group[k];
    return !(m_flags[k] & PARTICLE_ZOMBIE) &&
           ((m_flags[k] & kConnectable) || (group && (group->m_groupFlags & PARTICLE_GROUP_RIGID)));
}

// A particle without a group counts as full strength, so in the minimum taken for a tie the weaker
// group decides.
float CParticleSystem::StrengthOf(int32_t i) const {
    const CParticleGroup* group = m_group[static_cast<size_t>(i)];
    return group ? group->m_strength : 1.0f;
}

// Ties the particles from first up to last. With a split, only ties that cross it are made, as
// those on either side exist since their own group was made. With a split of 5, particles 3 and 7
// may be tied but 3 and 4 are not.
void CParticleSystem::CreatePairsAndTriads(int32_t first, int32_t last, int32_t split) {
    if (last <= first) return;
    uint32_t flags = 0;
    for (int32_t i = first; i < last; ++i) flags |= m_flags[static_cast<size_t>(i)];
    if (!(flags & (PARTICLE_SPRING | PARTICLE_ELASTIC))) return;
    if (flags & PARTICLE_SPRING) {
        // The caller has just added or renumbered particles, so contacts from the last sub-step
        // would name the wrong ones. Only particles closer than a diameter are in contact, which
        // also bounds the length of a new pair.
        BuildGrid();
        FindContacts();
        const size_t before = m_pairs.size();
        for (const Contact& c : m_contacts) {
            if (c.a < first || c.a >= last || c.b < first || c.b >= last) continue;
            if (!(c.flags & PARTICLE_SPRING) || !Connectable(c.a) || !Connectable(c.b) || !Across(split, c.a, c.b))
                continue;
            Pair pair;
            pair.a = c.a;
            pair.b = c.b;
            pair.flags = c.flags;
            pair.strength = std::min(StrengthOf(c.a), StrengthOf(c.b));
            // The distance now becomes the rest length that SolveSpring pulls toward.
            pair.distance = b2Distance(m_position[static_cast<size_t>(c.a)], m_position[static_cast<size_t>(c.b)]);
            m_pairs.push_back(pair);
        }
        // Contacts come in cell order; the pass runs in index order.
        std::sort(m_pairs.begin() + static_cast<std::ptrdiff_t>(before), m_pairs.end(),
                  [](const Pair& x, const Pair& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
    }
    if (flags & PARTICLE_ELASTIC) CreateTriads(first, last, split);
}

void CParticleSystem::CreateTriads(int32_t first, int32_t last, int32_t split) {
    // Neighbouring particles by a Voronoi diagram drawn on a grid of half the
    // lattice spacing: wherever three particles' cells meet, they make a
    // triangle (a Delaunay triangulation, near enough).
    std::vector<int32_t> generators;
    b2Vec2 lower(FLT_MAX, FLT_MAX), upper(-FLT_MAX, -FLT_MAX);
    for (int32_t i = first; i < last; ++i) {
        if (!Connectable(i)) continue;
        generators.push_back(i);
        lower = b2Min(lower, m_position[static_cast<size_t>(i)]);
        upper = b2Max(upper, m_position[static_cast<size_t>(i)]);
    }
    if (generators.size() < 3) return;
    const float stride = PARTICLE_STRIDE * m_diameter;
    // The margin puts the outermost particles four cells inside the grid, so the cells around them
    // can meet within it.
    const float cell = stride / 2.0f, margin = stride * 2.0f;
    lower -= b2Vec2(margin, margin);
    upper += b2Vec2(margin, margin);
    const double columns = std::floor((upper.x - lower.x) / cell) + 1.0;
    const double rows = std::floor((upper.y - lower.y) / cell) + 1.0;
    // A group spread over more cells than this (joined across the room)
    // gets no triads rather than a large part of the memory (64 MB).
    if (!(columns * rows <= 16.0 * 1024.0 * 1024.0)) return;
    const int32_t nx = static_cast<int32_t>(columns), ny = static_cast<int32_t>(rows);
    std::vector<int32_t> owner(static_cast<size_t>(nx) * static_cast<size_t>(ny), -1);  // into generators
    std::vector<b2Vec2> centre(generators.size());
    struct Task {
        int32_t x, y, g;
    };
    std::vector<Task> queue;
    for (size_t g = 0; g < generators.size(); ++g) {
        // Positions are kept in cell units, so distances to a cell's x and y below need no
        // scaling.
        centre[g] = (1.0f / cell) * (m_position[static_cast<size_t>(generators[g])] - lower);
        const int32_t x = static_cast<int32_t>(centre[g].x), y = static_cast<int32_t>(centre[g].y);
        if (x >= 0 && y >= 0 && x < nx && y < ny) queue.push_back(Task{x, y, static_cast<int32_t>(g)});
    }
    auto at = [&](int32_t x, int32_t y) -> int32_t& {
        return owner[static_cast<size_t>(y) * static_cast<size_t>(nx) + static_cast<size_t>(x)];
    };
    auto spread = [&](std::vector<Task>& out, const Task& t) {
        if (t.x > 0) out.push_back(Task{t.x - 1, t.y, t.g});
        if (t.y > 0) out.push_back(Task{t.x, t.y - 1, t.g});
        if (t.x < nx - 1) out.push_back(Task{t.x + 1, t.y, t.g});
        if (t.y < ny - 1) out.push_back(Task{t.x, t.y + 1, t.g});
    };
    // First come, first served (breadth first), ...
    for (size_t head = 0; head < queue.size(); ++head) {
        // Taken by value because spread adds to this same queue, which may move its storage and
        // leave a reference dangling.
        const Task t = queue[head];
        int32_t& o = at(t.x, t.y);
        if (o >= 0) continue;
        o = t.g;
        spread(queue, t);
    }
    // ... then each cell goes to the nearer of its own and a neighbour's
    // generator until none changes hands.
    auto distance2 = [&](int32_t g, int32_t x, int32_t y) {
        const b2Vec2 d = centre[static_cast<size_t>(g)] - b2Vec2(static_cast<float>(x), static_cast<float>(y));
        return b2Dot(d, d);
    };
    queue.clear();
    for (int32_t y = 0; y < ny; ++y)
        for (int32_t x = 0; x < nx; ++x) {
            const int32_t a = at(x, y);
            // Wherever two owners meet, each cell is offered the other's generator. Cells inside a
            // region need no offer yet; spread reaches them when their neighbour changes hands.
            if (x + 1 < nx && a != at(x + 1, y)) {
                queue.push_back(Task{x, y, at(x + 1, y)});
                queue.push_back(Task{x + 1, y, a});
            }
            if (y + 1 < ny && a != at(x, y + 1)) {
                queue.push_back(Task{x, y, at(x, y + 1)});
                queue.push_back(Task{x, y + 1, a});
            }
        }
    for (size_t head = 0; head < queue.size(); ++head) {
        const Task t = queue[head];
        int32_t& o = at(t.x, t.y);
        // A cell changes hands only for a strictly nearer generator and a tie keeps the owner.
        // Each change thus shortens that cell's distance, which is why the queue runs dry.
        if (t.g < 0 || o == t.g || (o >= 0 && distance2(o, t.x, t.y) <= distance2(t.g, t.x, t.y))) continue;
        o = t.g;
        spread(queue, t);
    }
    const float maxDistance2 = kMaxTriadDistance * kMaxTriadDistance * m_diameter * m_diameter;
    const size_t before = m_triads.size();
    auto triad = [&](int32_t ga, int32_t gb, int32_t gc) {
        int32_t v[3] = {generators[static_cast<size_t>(ga)], generators[static_cast<size_t>(gb)],
                        generators[static_cast<size_t>(gc)]};
        // Sorted so that the same three particles give the same triad from whichever corner they
        // are found, which the removal of duplicates below relies on.
        std::sort(v, v + 3);
        const size_t a = static_cast<size_t>(v[0]), b = static_cast<size_t>(v[1]), c = static_cast<size_t>(v[2]);
        const uint32_t flags = m_flags[a] | m_flags[b] | m_flags[c];
        if (!(flags & PARTICLE_ELASTIC)) return;
        // With the indices in order, the lowest lying below the split and the highest at or above
        // it is enough to show that the triad spans both parts.
        if (split >= 0 && !(v[0] < split && v[2] >= split)) return;
        const b2Vec2 pa = m_position[a], pb = m_position[b], pc = m_position[c];
        if ((pa - pb).LengthSquared() > maxDistance2 || (pb - pc).LengthSquared() > maxDistance2 ||
            (pc - pa).LengthSquared() > maxDistance2)
            return;
        Triad t;
        t.a = v[0], t.b = v[1], t.c = v[2];
        t.flags = flags;
        t.strength = std::min(StrengthOf(v[0]), std::min(StrengthOf(v[1]), StrengthOf(v[2])));
        const b2Vec2 middle = (1.0f / 3.0f) * (pa + pb + pc);
        // The rest shape is stored as offsets from its middle, so SolveElastic can compare it with
        // the present one wherever the triad has moved to.
        t.pa = pa - middle, t.pb = pb - middle, t.pc = pc - middle;
        m_triads.push_back(t);
    };
    for (int32_t y = 0; y + 1 < ny; ++y)
        for (int32_t x = 0; x + 1 < nx; ++x) {
            // Each block of two by two cells is cut along b and c into two triangles. Both need b
            // and c to differ. With owners 1 2 over 3 3, a, b and c give the triad 1 2 3, and the
            // other triangle falls away because d equals c.
            const int32_t a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), d = at(x + 1, y + 1);
            if (b == c) continue;
            if (a != b && a != c) triad(a, b, c);
            if (d != b && d != c) triad(b, d, c);
        }
    // The same three regions can meet at several blocks. Sorting brings the repeats together, as
    // unique drops only neighbours. Both work from before onward, so older triads are left alone.
    std::sort(m_triads.begin() + static_cast<std::ptrdiff_t>(before), m_triads.end(), [](const Triad& x, const Triad& y) {
        return x.a < y.a || (x.a == y.a && (x.b < y.b || (x.b == y.b && x.c < y.c)));
    });
    m_triads.erase(std::unique(m_triads.begin() + static_cast<std::ptrdiff_t>(before), m_triads.end(),
                               [](const Triad& x, const Triad& y) { return x.a == y.a && x.b == y.b && x.c == y.c; }),
                   m_triads.end());
}

void CParticleSystem::ComputeDepth() {
    // How many lattice steps each particle of a solid group lies from its
    // group's surface (where it has fewer than a full set of neighbours),
    // relaxed over the contacts inside the group, then in metres.
    m_depthStale = false;
    const size_t n = static_cast<size_t>(m_count);
    auto solid = [&](size_t i) { return m_group[i] && (m_group[i]->m_groupFlags & PARTICLE_GROUP_SOLID); };
    std::vector<const Contact*> inside;
    for (const Contact& c : m_contacts)
        if (m_group[static_cast<size_t>(c.a)] == m_group[static_cast<size_t>(c.b)] && solid(static_cast<size_t>(c.a)))
            inside.push_back(&c);
    std::vector<float> weight(n, 0.0f);
    for (const Contact* c : inside) {
        weight[static_cast<size_t>(c->a)] += c->weight;
        weight[static_cast<size_t>(c->b)] += c->weight;
    }
    // Particles on the surface start at zero and the inner ones at the largest float, which the
    // passes then bring down. Adding a step to that largest float leaves it as it is, so two
    // particles not reached yet do not count as a change.
    for (size_t i = 0; i < n; ++i) m_depth[i] = !solid(i) || weight[i] < kMinWeight ? 0.0f : FLT_MAX;
    // A compact group of n particles is about the square root of n across, so 100 particles get at
    // most 10 passes.
    const int32_t passes = static_cast<int32_t>(std::sqrt(static_cast<float>(m_count)));
    for (int32_t t = 0; t < passes; ++t) {
        bool changed = false;
        for (const Contact* c : inside) {
            const size_t a = static_cast<size_t>(c->a), b = static_cast<size_t>(c->b);
            // One minus the weight is the distance between the two in diameters, so a contact at
            // 0.75 diameters adds 0.75 to the depth.
            const float r = 1.0f - c->weight;
            const float da = m_depth[b] + r, db = m_depth[a] + r;
            if (m_depth[a] > da) m_depth[a] = da, changed = true;
            if (m_depth[b] > db) m_depth[b] = db, changed = true;
        }
        if (!changed) break;
    }
    // Converts diameters to metres. A particle no pass has reached gets no depth, rather than a
    // huge one that would turn into a huge ejection speed.
    for (size_t i = 0; i < n; ++i) m_depth[i] = m_depth[i] < FLT_MAX ? m_depth[i] * m_diameter : 0.0f;
}

// ---------------------------------------------------------------------------
// Neighbours

void CParticleSystem::BuildGrid() {
    const float inverse = 1.0f / m_diameter;
    // The index settles equal keys, so no two proxies tie and the order does not depend on how it
    // was reached.
    auto before = [](const Proxy& a, const Proxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); };
    if (m_proxies.size() == static_cast<size_t>(m_count) && m_proxiesKept) {
        // The same particles as last time, which moved little: last time's
        // order is nearly right, and an insertion sort puts it right in
        // about one pass (the same order a full sort gives, as no two
        // proxies compare equal).
        for (Proxy& proxy : m_proxies) {
            const b2Vec2& p = m_position[static_cast<size_t>(proxy.index)];
            proxy.key = CellKey(CellOf(p.x, inverse), CellOf(p.y, inverse));
            proxy.position = p;
        }
        size_t moves = 0;
        // An insertion sort costs the square of the count when the order is far off, so it is
        // given up after about eight moves per particle: 8064 for 1000 particles. The limit is
        // looked at between insertions, when the array is whole, so the full sort can take over.
        const size_t budget = 8 * m_proxies.size() + 64;
        for (size_t i = 1; i < m_proxies.size() && moves <= budget; ++i) {
            const Proxy proxy = m_proxies[i];
            size_t j = i;
            for (; j > 0 && before(proxy, m_proxies[j - 1]); --j) m_proxies[j] = m_proxies[j - 1];
            m_proxies[j] = proxy;
            moves += i - j;
        }
        if (moves <= budget) return;
        std::sort(m_proxies.begin(), m_proxies.end(), before);
        return;
    }
    m_proxies.resize(static_cast<size_t>(m_count));
    for (int32_t i = 0; i < m_count; ++i) {
        const b2Vec2& p = m_position[static_cast<size_t>(i)];
        m_proxies[static_cast<size_t>(i)] = Proxy{CellKey(CellOf(p.x, inverse), CellOf(p.y, inverse)), i, p};
    }
    std::sort(m_proxies.begin(), m_proxies.end(), before);
    m_proxiesKept = true;
}

void CParticleSystem::FindContacts() {
    // Each particle's summed contact weight comes along.
    m_contacts.clear();
    m_weight.assign(static_cast<size_t>(m_count), 0.0f);
    m_contacts.reserve(8 * static_cast<size_t>(m_count));
    const float d2max = m_diameter * m_diameter;
    const float inverse = 1.0f / m_diameter;
    const size_t n = m_proxies.size();
    // Positions are read from the proxies, which lie in grid order.
    auto pair = [&](const Proxy& u, const Proxy& v) {
        // The lower index is made a whichever was met first, so the normal points from the lower
        // index to the higher. The solvers rely on this: taking from a and adding to b along the
        // normal drives the two apart.
        const bool inOrder = u.index < v.index;
        const Proxy& pa = inOrder ? u : v;
        const Proxy& pb = inOrder ? v : u;
        const int32_t a = pa.index, b = pb.index;
        const b2Vec2 d = pb.position - pa.position;
        const float d2 = b2Dot(d, d);
        if (!(d2 < d2max)) return;
        const float length = std::sqrt(d2);
        Contact c;
        c.a = a;
        c.b = b;
        // Runs from 1 on the same spot to 0 at one diameter; at 0.75 diameters it is 0.25.
        c.weight = 1.0f - length * inverse;
        // Particles on one spot part along x, the lower index to the left.
        c.normal = length > 0.0f ? (1.0f / length) * d : b2Vec2(1.0f, 0.0f);
        c.flags = m_flags[static_cast<size_t>(a)] | m_flags[static_cast<size_t>(b)];
        m_contacts.push_back(c);
        m_weight[static_cast<size_t>(a)] += c.weight;
        m_weight[static_cast<size_t>(b)] += c.weight;
    };
    // Only moves forward: the proxies come in key order, so the first cell of interest in the next
    // row never goes back.
    size_t below = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t key = m_proxies[i].key;
        const int64_t x = static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u);
        const int64_t y = static_cast<int32_t>(static_cast<uint32_t>(key >> 32) ^ 0x80000000u);
        // This cell (after i) and the one to the right.
        const uint64_t rowEnd = CellKey(x + 1, y);
        // Cells are a diameter wide, so partners lie in the same or an adjacent cell. Looking only
        // onward (right and below) meets a pair once, from whichever proxy comes first; the left
        // and upper cells have already looked this way.
        for (size_t j = i + 1; j < n && m_proxies[j].key <= rowEnd; ++j) pair(m_proxies[i], m_proxies[j]);
        // The three cells below.
        const uint64_t lo = CellKey(x - 1, y + 1), hi = CellKey(x + 1, y + 1);
        if (y + 1 > INT32_MAX) continue;
        while (below < n && m_proxies[below].key < lo) ++below;
        // The scan leaves below where it is, because the next proxy of this row may need the same
        // cells again.
        for (size_t j = below; j < n && m_proxies[j].key <= hi; ++j) pair(m_proxies[i], m_proxies[j]);
    }
}

// Visits the particles whose cells the box touches. It goes by cell, so callers must test the
// position themselves, and by the grid as BuildGrid left it, so a particle moved since is still
// found under its old cell.
template <typename Visit>
void CParticleSystem::ForCellsIn(const b2AABB& box, Visit visit) const {
    const float inverse = 1.0f / m_diameter;
    const int64_t x0 = CellOf(box.lowerBound.x, inverse), x1 = CellOf(box.upperBound.x, inverse);
    const int64_t y0 = CellOf(box.lowerBound.y, inverse), y1 = CellOf(box.upperBound.y, inverse);
    const size_t n = m_proxies.size();
    // Looking up row after row would cost more here: with 50 particles and a box 200 rows high,
    // one pass of 50 replaces 200 searches.
    if (y1 - y0 + 1 > static_cast<int64_t>(n)) {
        // Taller than there are particles: one pass over them all.
        const uint64_t lo = CellKey(x0, y0), hi = CellKey(x1, y1);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = m_proxies[i].key;
            if (key < lo || key > hi) continue;
            const int64_t x = static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u);
            // The key range bounds the rows but lets through columns beside the box in the rows
            // between, hence the test on x.
            if (x >= x0 && x <= x1) visit(m_proxies[i].index);
        }
        return;
    }
    for (int64_t y = y0; y <= y1; ++y) {
        const uint64_t lo = CellKey(x0, y), hi = CellKey(x1, y);
        auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), lo,
                                   [](const Proxy& p, uint64_t k) { return p.key < k; });
        for (; it != m_proxies.end() && it->key <= hi; ++it) visit(it->index);
    }
}

// Gathers the fixture children near the particles for this sub-step. Body contacts refer to these
// entries by position, so the list must stay as it is until the contacts are found again. Without
// a world it is empty, and the particles meet only each other.
void CParticleSystem::FindFixtures(b2World* world) {
    m_fixtures.clear();
    if (!world || m_count == 0) return;
    b2AABB box;
    box.lowerBound.Set(FLT_MAX, FLT_MAX);
    box.upperBound.Set(-FLT_MAX, -FLT_MAX);
    for (int32_t i = 0; i < m_count; ++i) {
        box.lowerBound = b2Min(box.lowerBound, m_position[static_cast<size_t>(i)]);
        box.upperBound = b2Max(box.upperBound, m_position[static_cast<size_t>(i)]);
    }
    // A particle moves at most a diameter a step.
    const b2Vec2 reach(2.0f * m_diameter, 2.0f * m_diameter);
    box.lowerBound -= reach;
    box.upperBound += reach;
    FixtureGatherer gatherer(&m_fixtures);
    world->QueryAABB(&gatherer, box);
}

void CParticleSystem::FindBodyContacts() {
    m_bodyContacts.clear();
    const b2Vec2 reach(m_diameter, m_diameter);
    const float particleInverseMass = 1.0f / GetParticleMass();
    for (const auto& entry : m_fixtures) {
        b2Fixture* fixture = entry.first;
        b2Body* body = fixture->GetBody();
        b2AABB box = fixture->GetAABB(entry.second);
        box.lowerBound -= reach;
        box.upperBound += reach;
        const b2Vec2 centre = body->GetWorldCenter();
        // Static bodies have no mass in Box2D. An inverse of zero makes them immovable in the sums
        // below.
        const float bodyInverseMass = body->GetMass() > 0.0f ? 1.0f / body->GetMass() : 0.0f;
        const float bodyInverseInertia = body->GetInertia() > 0.0f ? 1.0f / body->GetInertia() : 0.0f;
        ForCellsIn(box, [&](int32_t a) {
            if (m_flags[static_cast<size_t>(a)] & PARTICLE_WALL) return;
            const b2Vec2 p = m_position[static_cast<size_t>(a)];
            if (p.x < box.lowerBound.x || p.x > box.upperBound.x || p.y < box.lowerBound.y || p.y > box.upperBound.y)
                return;
            float d;
            b2Vec2 n;
            if (!Particle_ShapeDistance(fixture, entry.second, p, &d, &n) || !(d < m_diameter)) return;
            BodyContact c;
            c.index = a;
            c.body = body;
            // The position of this entry in m_fixtures, found from its address; it leads
            // SolvePushOut back to the fixture and child.
            c.fixture = static_cast<int32_t>(&entry - m_fixtures.data());
            // Inside a shape the distance is below zero, so the weight rises above 1: at 0.2
            // diameters deep it is 1.2.
            c.weight = 1.0f - d / m_diameter;
            // Turned round to point from the particle to the surface, as a contact's normal points
            // from a to b. Taking an impulse along it from the particle therefore pushes it off
            // the surface.
            c.normal = -n;
            c.distance = d;
            const float rn = b2Cross(p - centre, n);
            // The mass felt at the point of contact, including how easily the body turns there.
            // Against an immovable body it is the particle's own; a particle of 1 against a body
            // of 3 pushed through its centre gives 1 / (1 + 1/3) = 0.75.
            const float inverse = particleInverseMass + bodyInverseMass + bodyInverseInertia * rn * rn;
            c.mass = inverse > 0.0f ? 1.0f / inverse : 0.0f;
            m_bodyContacts.push_back(c);
        });
    }
}

// ---------------------------------------------------------------------------
// The step

void CParticleSystem::SolveTensile(float dt) {
    // Surface tension: each particle's contacts, weighted, point away from
    // the side where it has neighbours; pairs whose summed weight is below
    // that of the inside (2) pull together, more so where their sides differ.
    const size_t n = static_cast<size_t>(m_count);
    m_accumulation2.assign(n, b2Vec2(0.0f, 0.0f));
    for (const Contact& c : m_contacts) {
        if (!(c.flags & PARTICLE_TENSILE)) continue;
        // The normal runs from a to b, so a's sum moves away from b and b's away from a. Deep
        // inside, neighbours on opposite sides cancel out; at the surface the sum points outward.
        const b2Vec2 wn = c.weight * c.normal;
        m_accumulation2[static_cast<size_t>(c.a)] -= wn;
        m_accumulation2[static_cast<size_t>(c.b)] += wn;
    }
    const float criticalVelocity = m_diameter / dt;
    const float pressureStrength = m_surfaceTensionPressureStrength * criticalVelocity;
    const float normalStrength = m_surfaceTensionNormalStrength * criticalVelocity;
    const float maxVariation = kMaxForce * criticalVelocity;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & PARTICLE_TENSILE)) continue;
        const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const float h = m_weight[a] + m_weight[b];
        const b2Vec2 side = m_accumulation2[b] - m_accumulation2[a];
        // A negative value pulls the two together, a positive one pushes them apart. The ceiling
        // applies to the push alone. Summed weights of 1.2 give -0.8 times the pressure strength
        // before the side term and the contact weight come in.
        const float fn =
            std::min(pressureStrength * (h - 2.0f) + normalStrength * b2Dot(side, c.normal), maxVariation) * c.weight;
        const b2Vec2 f = fn * c.normal;
        m_velocity[a] -= f;
        m_velocity[b] += f;
    }
}

void CParticleSystem::SolveSolid(float dt) {
    // Particles of other groups that reach into a solid group are thrown
    // out, the harder the deeper.
    const float strength = m_ejectionStrength / dt;
    for (const Contact& c : m_contacts) {
        const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        // Also passes over two particles that belong to no group. Depth is zero outside solid
        // groups and at their surface, so two touching surfaces are not thrown apart.
        if (m_group[a] == m_group[b]) continue;
        const float h = m_depth[a] + m_depth[b];
        if (!(h > 0.0f)) continue;
        const b2Vec2 f = (strength * h * c.weight) * c.normal;
        m_velocity[a] -= f;
        m_velocity[b] += f;
    }
}

void CParticleSystem::SolveElastic(float dt) {
    // Each triad is pulled toward its shape from when it was made, turned
    // the way its particles (where they are going) have turned.
    const float elasticStrength = m_elasticStrength / dt;
    for (const Triad& t : m_triads) {
        if (!(t.flags & PARTICLE_ELASTIC)) continue;
        const size_t a = static_cast<size_t>(t.a), b = static_cast<size_t>(t.b), c = static_cast<size_t>(t.c);
        // The shape is compared where the present velocities would take the particles, not where
        // they are, so motion already on its way to restoring it is not corrected twice.
        b2Vec2 pa = m_position[a] + dt * m_velocity[a];
        b2Vec2 pb = m_position[b] + dt * m_velocity[b];
        b2Vec2 pc = m_position[c] + dt * m_velocity[c];
        const b2Vec2 middle = (1.0f / 3.0f) * (pa + pb + pc);
        pa -= middle, pb -= middle, pc -= middle;
        b2Rot r;
        // The summed cross and dot products are the sine and cosine of the best-fitting turn, both
        // times the same length, which is divided out below. A shape turned a quarter round has
        // dot products that cancel and positive crosses, giving a sine of 1 and a cosine of 0.
        r.s = b2Cross(t.pa, pa) + b2Cross(t.pb, pb) + b2Cross(t.pc, pc);
        r.c = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
        const float length = std::sqrt(r.s * r.s + r.c * r.c);
        // Collapsed onto its middle: no turn can be told, so none.
        if (length > 0.0f) r.s /= length, r.c /= length;
        else r.SetIdentity();
        const float strength = elasticStrength * t.strength;
        // The distance still missing, over the sub-step's length: at full strength the velocity
        // gained covers it within this sub-step. The offsets of both shapes sum to zero, so the
        // three changes do too and the triad as a whole is not pushed along.
        m_velocity[a] += strength * (b2Mul(r, t.pa) - pa);
        m_velocity[b] += strength * (b2Mul(r, t.pb) - pb);
        m_velocity[c] += strength * (b2Mul(r, t.pc) - pc);
    }
}

void CParticleSystem::SolveSpring(float dt) {
    // Each pair is pulled toward its distance from when it was made.
    const float springStrength = m_springStrength / dt;
    for (const Pair& pair : m_pairs) {
        if (!(pair.flags & PARTICLE_SPRING)) continue;
        const size_t a = static_cast<size_t>(pair.a), b = static_cast<size_t>(pair.b);
        const b2Vec2 d = (m_position[b] + dt * m_velocity[b]) - (m_position[a] + dt * m_velocity[a]);
        const float length = d.Length();
        // Two particles on one spot have no direction to be parted in.
        if (!(length > 0.0f)) continue;
        // Positive when too short, negative when too long. With a rest length of 1, a distance of
        // 2 along x and a combined strength of 10, f is 10 * (1 - 2) / 2 * (2,0) = (-10,0): a
        // gains 10 toward b, and b gains 10 toward a.
        const b2Vec2 f = (springStrength * pair.strength * (pair.distance - length) / length) * d;
        m_velocity[a] -= f;
        m_velocity[b] += f;
    }
}

namespace {

// Where the body was before the world step moved it for `time` (its speeds
// were its move).
b2Transform BodyBefore(const b2Body* body, float time) {
    // The linear velocity is that of the centre of mass, not of the body's origin. So the centre
    // is moved back first, and the origin is found from it by the earlier angle.
    const b2Rot q(body->GetAngle() - time * body->GetAngularVelocity());
    const b2Vec2 centre = body->GetWorldCenter() - time * body->GetLinearVelocity();
    return b2Transform(centre - b2Mul(q, body->GetLocalCenter()), q);
}

}  // namespace

void CParticleSystem::SweepMovingFixtures() {
    // A body that moved further in its step than it is thick can pass over
    // a particle without leaving it inside. Seen from the body, the particle
    // went from where it was (against the body's old place) to where it is:
    // where that way crosses the fixture, the particle stops, pushed ahead.
    if (!(m_bodyMoveTime > 0.0f)) return;
    // Runs in the first sub-step only, when the move time is the whole world step; in later ones
    // it is zero, as the bodies stand still.
    const b2Vec2 reach(m_diameter, m_diameter);
    for (const auto& entry : m_fixtures) {
        b2Fixture* fixture = entry.first;
        b2Body* body = fixture->GetBody();
        if (body->GetType() == b2_staticBody) continue;
        if (body->GetLinearVelocity().LengthSquared() == 0.0f && body->GetAngularVelocity() == 0.0f) continue;
        const b2Transform before = BodyBefore(body, m_bodyMoveTime);
        const b2Transform& now = body->GetTransform();
        b2AABB box, old;
        fixture->GetShape()->ComputeAABB(&box, now, entry.second);
        fixture->GetShape()->ComputeAABB(&old, before, entry.second);
        // Covers the old and the new place together, so particles in between are visited.
        box.Combine(old);
        box.lowerBound -= reach;
        box.upperBound += reach;
        ForCellsIn(box, [&](int32_t index) {
            const size_t a = static_cast<size_t>(index);
            if (m_flags[a] & PARTICLE_WALL) return;
            // Moving one particle of a rigid group would bend it; StopRigidOnFixtures handles the
            // group as a whole.
            if (m_group[a] && (m_group[a]->m_groupFlags & PARTICLE_GROUP_RIGID)) return;
            b2RayCastInput input;
            // The old position is read in the body's old frame and placed through its new one. If
            // a wall goes from x = 0 to x = 3 past a particle resting at 2, the path runs from 5
            // to 2 and meets the wall's front, so the particle ends up ahead of it instead of
            // behind.
            input.p1 = b2Mul(now, b2MulT(before, m_previous[a]));
            input.p2 = m_position[a];
            input.maxFraction = 1.0f;
            if (input.p1.x == input.p2.x && input.p1.y == input.p2.y) return;
            b2RayCastOutput output;
            if (!fixture->RayCast(&output, input, entry.second)) return;
            const b2Vec2 out = output.normal;
            // Set slightly off the surface, so that later ray casts do not start on or in the
            // fixture.
            m_position[a] = input.p1 + output.fraction * (input.p2 - input.p1) + b2_linearSlop * out;
            // Takes away only the part of the speed that goes into the moving surface; sliding
            // along it and leaving it are untouched.
            const float vn = b2Dot(m_velocity[a] - body->GetLinearVelocityFromWorldPoint(m_position[a]), out);
            if (vn < 0.0f) m_velocity[a] -= vn * out;
        });
    }
}

void CParticleSystem::SolvePushOut() {
    // A particle inside a fixture (made there, a body moved onto it) comes
    // out and stops moving further in. It goes back along the way it came
    // as the fixture saw it (where it was before its last move, carried
    // along with the body's own move since), to where that way entered the
    // fixture: the nearest face may be the far side of a thin wall or body,
    // or lead into the next fixture of a corner. Only when it was inside
    // before its last move does the nearest face serve.
    for (const BodyContact& c : m_bodyContacts) {
        // Passes over contacts that are only near, and edges and chains with them, as their
        // distance is never below zero.
        if (!(c.distance < 0.0f)) continue;
        const size_t a = static_cast<size_t>(c.index);
        CParticleGroup* group = m_group[a];
        if (group && (group->m_groupFlags & PARTICLE_GROUP_RIGID)) continue;
        b2Fixture* fixture = m_fixtures[static_cast<size_t>(c.fixture)].first;
        const int32_t child = m_fixtures[static_cast<size_t>(c.fixture)].second;
        // Where it is now: an earlier push (out of another fixture) may have settled it.
        float d;
        b2Vec2 out;
        if (!Particle_ShapeDistance(fixture, child, m_position[a], &d, &out) || !(d < 0.0f)) continue;
        b2RayCastInput input;
        input.p1 = m_previous[a];
        if (m_bodyMoveTime > 0.0f && c.body->GetType() != b2_staticBody)
            input.p1 = b2Mul(c.body->GetTransform(), b2MulT(BodyBefore(c.body, m_bodyMoveTime), m_previous[a]));
        input.p2 = m_position[a];
        input.maxFraction = 1.0f;
        b2RayCastOutput output;
        // Box2D reports no hit for a ray that starts inside a circle or polygon. That, or a
        // particle that has not moved, leads to the nearest face below.
        if ((input.p1.x != input.p2.x || input.p1.y != input.p2.y) && fixture->RayCast(&output, input, child)) {
            out = output.normal;
            m_position[a] = input.p1 + output.fraction * (input.p2 - input.p1) + b2_linearSlop * out;
        } else {
            // d is below zero here, so -d is the depth: at -0.2 the particle moves out by 0.2 and
            // a slop more.
            m_position[a] += (-d + b2_linearSlop) * out;
        }
        const b2Vec2 relative = m_velocity[a] - c.body->GetLinearVelocityFromWorldPoint(m_position[a]);
        const float vn = b2Dot(relative, out);
        if (vn < 0.0f) m_velocity[a] -= vn * out;
    }
}

// Cuts velocities and leaves positions alone. It comes after the push-out because a ray starting
// inside a solid shape would report nothing. With several fixtures in the way, each sees the
// velocity the ones before it left.
void CParticleSystem::SolveCollision(float dt) {
    // Particles stop on the surfaces their step would cross.
    const float particleMass = GetParticleMass();
    const float inverseDt = 1.0f / dt;
    const b2Vec2 reach(2.0f * m_diameter, 2.0f * m_diameter);
    for (const auto& entry : m_fixtures) {
        b2Fixture* fixture = entry.first;
        b2Body* body = fixture->GetBody();
        b2AABB box = fixture->GetAABB(entry.second);
        box.lowerBound -= reach;
        box.upperBound += reach;
        ForCellsIn(box, [&](int32_t index) {
            const size_t a = static_cast<size_t>(index);
            if (m_flags[a] & PARTICLE_WALL) return;
            b2RayCastInput input;
            input.p1 = m_position[a];
            input.p2 = m_position[a] + dt * m_velocity[a];
            input.maxFraction = 1.0f;
            if (input.p1.x == input.p2.x && input.p1.y == input.p2.y) return;
            b2RayCastOutput output;
            if (!fixture->RayCast(&output, input, entry.second)) return;
            const b2Vec2 n = output.normal;
            const b2Vec2 p = (1.0f - output.fraction) * input.p1 + output.fraction * input.p2 + b2_linearSlop * n;
            // The velocity that ends exactly at the stopping point after dt. The whole vector is
            // replaced, so sliding past the point of contact also waits for the next sub-step.
            const b2Vec2 v = inverseDt * (p - input.p1);
            // What the particle loses in momentum goes to the body, at the point of contact.
            if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(particleMass * (m_velocity[a] - v), p, true);
            m_velocity[a] = v;
        });
    }
}

void CParticleSystem::StopRigidOnFixtures(CParticleGroup* group, float dt) {
    // The group moves as one body: where its motion would carry one of its
    // particles through a fixture, the body's speed and turn change (an
    // impulse at that particle, as for a rigid body) so that the particle
    // only reaches the surface. Stopping the particle alone would bend the
    // group; letting it go would sink the group into the floor.
    const float mass = group->m_mass, inertia = group->m_inertia;
    if (!(mass > 0.0f)) return;
    const b2Vec2 centre = group->m_centre;
    const b2Vec2 reach(2.0f * m_diameter, 2.0f * m_diameter);
    // Stopping one particle can swing another into a fixture, so the fixtures are gone over again,
    // four times at most and fewer once nothing changes.
    for (int32_t pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (const auto& entry : m_fixtures) {
            b2Fixture* fixture = entry.first;
            b2AABB box = fixture->GetAABB(entry.second);
            box.lowerBound -= reach;
            box.upperBound += reach;
            ForCellsIn(box, [&](int32_t index) {
                // The grid returns particles of other groups as well; only this group's range
                // takes part.
                if (index < group->m_first || index >= group->m_last) return;
                const b2Vec2 p = m_position[static_cast<size_t>(index)];
                const b2Vec2 r = p - centre;
                const b2Vec2 v = group->m_linearVelocity + b2Cross(group->m_angularVelocity, r);
                b2RayCastInput input;
                input.p1 = p;
                input.p2 = p + dt * v;
                input.maxFraction = 1.0f;
                if (input.p1.x == input.p2.x && input.p1.y == input.p2.y) return;
                b2RayCastOutput output;
                if (!fixture->RayCast(&output, input, entry.second)) return;
                const b2Vec2 n = output.normal;
                const float vn = b2Dot(v, n);
                if (!(vn < 0.0f)) return;
                // The speed along the normal that just reaches the surface, less a slop. With a
                // hit at a quarter of the way and a speed of -8, about -2 is wanted, so 6 has to
                // be taken off.
                const float wanted = output.fraction * vn + b2_linearSlop / dt;
                const float rn = b2Cross(r, n);
                // How much the speed at this particle changes per unit of impulse, from both shift
                // and turn. For a mass of 2 hit in line with its centre, k is 0.5, so a change of
                // 6 needs an impulse of 12.
                const float k = 1.0f / mass + (inertia > 0.0f ? rn * rn / inertia : 0.0f);
                const float impulse = (wanted - vn) / k;
                group->m_linearVelocity += (impulse / mass) * n;
                if (inertia > 0.0f) group->m_angularVelocity += impulse * rn / inertia;
                b2Body* body = fixture->GetBody();
                if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-impulse * n, p, true);
                changed = true;
            });
        }
        if (!changed) break;
    }
}

// Replaces the velocities of a rigid group's particles by those of one motion, so the whole group
// lands in place together. Changes that single particles received earlier survive only through the
// averages UpdateStatistics takes.
void CParticleSystem::SolveRigid(float dt) {
    const float inverseDt = 1.0f / dt;
    for (CParticleGroup* group : m_groups) {
        if (!(group->m_groupFlags & PARTICLE_GROUP_RIGID) || group->Count() == 0) continue;
        group->UpdateStatistics();
        StopRigidOnFixtures(group, dt);
        const b2Rot rotation(dt * group->m_angularVelocity);
        // Turns about the group's centre rather than the world's origin: x becomes R(x - c) + c +
        // dt * v, and the part without x is this translation.
        const b2Transform transform(group->m_centre + dt * group->m_linearVelocity - b2Mul(rotation, group->m_centre),
                                    rotation);
        group->m_transform = b2Mul(transform, group->m_transform);
        // Not a real transform but (motion - identity) / dt. Multiplying a position by it gives
        // the velocity that puts the particle exactly on the turned place after dt. The plain
        // tangent velocity would carry it slightly outward in each sub-step, and the group would
        // grow.
        b2Transform velocity;
        velocity.p = inverseDt * transform.p;
        velocity.q.s = inverseDt * transform.q.s;
        velocity.q.c = inverseDt * (transform.q.c - 1.0f);
        for (int32_t i = group->m_first; i < group->m_last; ++i)
            m_velocity[static_cast<size_t>(i)] = b2Mul(velocity, m_position[static_cast<size_t>(i)]);
    }
}

int32_t CParticleSystem::Iterations(float dt, const b2Vec2& gravity) const {
    // Small particles under strong gravity need shorter steps to hold their
    // spacing (water 20 rows deep keeps its particles 0.75 diameters apart
    // with three at 60 steps a second and a radius of 0.25 m); at most 8.
    const double g = static_cast<double>(gravity.Length()) * std::fabs(static_cast<double>(m_gravityScale));
    // For the example above with gravity 10: 10 / (0.002 * 0.25) is 20000, its root about 141, and
    // over 1/60 second that is 2.36, rounded up to 3.
    const double n = std::ceil(std::sqrt(g / (0.002 * static_cast<double>(GetRadius()))) * dt);
    // The negated test also catches NaN, from no gravity and no radius, and gives one sub-step.
    return !(n > 1.0) ? 1 : n >= 8.0 ? 8 : static_cast<int32_t>(n);
}

// Must run after the world's own step, as the sweep reckons the bodies' old places back from their
// speeds. A step of no length does nothing, and marked particles wait for the next.
void CParticleSystem::Step(float dt, const b2Vec2& gravity, b2World* world) {
    if (!(dt > 0.0f)) return;
    // Empty groups still have to be collected when there are no particles.
    if (m_count == 0) return RemoveZombies();
    const int32_t iterations = Iterations(dt, gravity);
    const float h = dt / static_cast<float>(iterations);
    m_iterationsNow = iterations;
    for (int32_t i = 0; i < iterations && m_count > 0; ++i) {
        // The bodies moved before the first sub-step, by a whole step.
        m_bodyMoveTime = i == 0 ? dt : 0.0f;
        SolveIteration(h, gravity, world);
    }
    // Left until the sub-steps are done, so indices hold for the whole step.
    RemoveZombies();
}

// One sub-step. Up to the speed limit only velocities change, so every force sees the same
// positions and contacts. The fixtures have their say after that, since a later force could drive
// a particle back through a wall.
void CParticleSystem::SolveIteration(float dt, const b2Vec2& gravity, b2World* world) {
    // The flags of all particles together, so that passes no particle asks for are skipped.
    uint32_t all = 0;
    for (int32_t i = 0; i < m_count; ++i) all |= m_flags[static_cast<size_t>(i)];
    bool anyRigid = false;
    for (const CParticleGroup* group : m_groups) anyRigid = anyRigid || (group->m_groupFlags & PARTICLE_GROUP_RIGID);

    // The order matters: contacts are read from the sorted proxies, body contacts need the
    // fixtures and the grid, and depth needs the contacts.
    BuildGrid();
    FindContacts();
    FindFixtures(world);
    FindBodyContacts();
    if (m_depthStale) ComputeDepth();
    bool anySolid = false;
    for (const CParticleGroup* group : m_groups) anySolid = anySolid || (group->m_groupFlags & PARTICLE_GROUP_SOLID);

    const size_t n = static_cast<size_t>(m_count);
    // (FindContacts summed the particles' own.)
    for (const BodyContact& c : m_bodyContacts) m_weight[static_cast<size_t>(c.index)] += c.weight;

    const float particleMass = GetParticleMass();
    const float inverseMass = 1.0f / particleMass;
    // One diameter per sub-step, the speed nothing may exceed at the end; strengths and pressures
    // are scaled by it.
    const float criticalVelocity = m_diameter / dt;
    const float criticalPressure = m_density * criticalVelocity * criticalVelocity;

    if (all & PARTICLE_VISCOUS) {
        for (const BodyContact& c : m_bodyContacts) {
            const size_t a = static_cast<size_t>(c.index);
            if (!(m_flags[a] & PARTICLE_VISCOUS)) continue;
            const b2Vec2 p = m_position[a];
            // An impulse that draws the particle toward the body's speed at that point; the body
            // receives the opposite, so momentum is kept.
            const b2Vec2 f = (m_viscousStrength * particleMass * c.weight) *
                             (c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[a]);
            m_velocity[a] += inverseMass * f;
            if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-f, p, true);
        }
        for (const Contact& c : m_contacts) {
            if (!(c.flags & PARTICLE_VISCOUS)) continue;
            const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
            // Both have the same mass, so the velocity one gains the other loses. At a strength of
            // 0.25, a weight of 0.4 and a difference of 10, each changes by 1.
            const b2Vec2 f = (m_viscousStrength * c.weight) * (m_velocity[b] - m_velocity[a]);
            m_velocity[a] += f;
            m_velocity[b] -= f;
        }
    }
    if (all & PARTICLE_POWDER) {
        const float strength = m_powderStrength * criticalVelocity;
        // The weight of two particles at the rest spacing. Powder pushes only when closer than
        // that, and so does not hold together or spread at rest.
        const float minWeight = 1.0f - PARTICLE_STRIDE;
        for (const BodyContact& c : m_bodyContacts) {
            const size_t a = static_cast<size_t>(c.index);
            if (!(m_flags[a] & PARTICLE_POWDER) || !(c.weight > minWeight)) continue;
            const b2Vec2 f = (strength * particleMass * (c.weight - minWeight)) * c.normal;
            m_velocity[a] -= inverseMass * f;
            if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(f, m_position[a], true);
        }
        for (const Contact& c : m_contacts) {
            if (!(c.flags & PARTICLE_POWDER) || !(c.weight > minWeight)) continue;
            const b2Vec2 f = (strength * (c.weight - minWeight)) * c.normal;
            m_velocity[static_cast<size_t>(c.a)] -= f;
            m_velocity[static_cast<size_t>(c.b)] += f;
        }
    }
    if (all & PARTICLE_TENSILE) SolveTensile(dt);
    if (anySolid) SolveSolid(dt);
    if (all & PARTICLE_COLOUR_MIXING) {
        const int strength = static_cast<int>(256.0f * m_colourMixingStrength);
        for (const Contact& c : m_contacts) {
            const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
            // Both must have the flag, so the particles' own flags are used; the contact's flags
            // hold what either one has.
            if (m_flags[a] & m_flags[b] & PARTICLE_COLOUR_MIXING) MixColours(&m_colour[a], &m_colour[b], strength);
        }
    }

    const b2Vec2 g = (dt * m_gravityScale) * gravity;
    for (size_t i = 0; i < n; ++i) m_velocity[i] += g;

    // Pressure, a linear function of the contact weight.
    const float pressurePerWeight = m_pressureStrength * criticalPressure;
    const float maxPressure = kMaxPressure * criticalPressure;
    m_accumulation.resize(n);
    for (size_t i = 0; i < n; ++i)
        m_accumulation[i] = std::min(pressurePerWeight * std::max(0.0f, m_weight[i] - kMinWeight), maxPressure);
    if (all & kNoPressure)
        for (size_t i = 0; i < n; ++i)
            if (m_flags[i] & kNoPressure) m_accumulation[i] = 0.0f;
    const float velocityPerPressure = dt / (m_density * m_diameter);
    // Taken after gravity and the forces above, so the limit below measures what pressure alone
    // added.
    m_before.assign(m_velocity.begin(), m_velocity.begin() + static_cast<std::ptrdiff_t>(n));
    for (const BodyContact& c : m_bodyContacts) {
        const size_t a = static_cast<size_t>(c.index);
        // The contact's own weight counts too, so a lone particle with no pressure of its own is
        // still held off the surface.
        const float h = m_accumulation[a] + pressurePerWeight * c.weight;
        const b2Vec2 f = (velocityPerPressure * c.weight * c.mass * h) * c.normal;
        m_velocity[a] -= inverseMass * f;
        if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(f, m_position[a], true);
    }
    // A pair closer than the lattice spacing pushes apart even where the
    // particles have too few neighbours for pressure (a loose surface would
    // otherwise clump into pairs).
    const float pairWeight = 1.0f - PARTICLE_STRIDE;
    for (const Contact& c : m_contacts) {
        const float h = m_accumulation[static_cast<size_t>(c.a)] + m_accumulation[static_cast<size_t>(c.b)] +
                        ((c.flags & kNoPressure) ? 0.0f : pressurePerWeight * std::max(0.0f, c.weight - pairWeight));
        const b2Vec2 f = (velocityPerPressure * c.weight * h) * c.normal;
        m_velocity[static_cast<size_t>(c.a)] -= f;
        m_velocity[static_cast<size_t>(c.b)] += f;
    }

    // Pressure may slow a particle or turn it as much as it likes, but speed
    // it up by no more than a little over gravity (or a small floor without
    // gravity) a sub-step. Left to the critical pressure, water dropped from
    // a height packs on impact and springs back, throwing jets of a few
    // particles many times the height they fell from, and the deep rows
    // keep breathing for seconds.
    const float frame = dt * static_cast<float>(m_iterationsNow);
    // With gravity 10, a diameter of 0.5 and one sub-step of 1/60 second, the two sides are 15 and
    // 0.003 * 0.5 * 3600 = 5.4, so pressure may add 15 / 60 = 0.25 to the speed. Without gravity
    // it may add 0.09.
    const float most = dt * std::max(kPressureGravities * g.Length() / dt,
                                     kPressureFloor * m_diameter / (frame * frame));
    for (size_t i = 0; i < n; ++i) {
        const float limit = m_before[i].Length() + most;
        const float v2 = b2Dot(m_velocity[i], m_velocity[i]);
        // Shortens the velocity without turning it, so pressure still decides the direction.
        if (v2 > limit * limit) m_velocity[i] *= limit / std::sqrt(v2);
    }

    // Damping of approaching pairs, linear and quadratic in the closing speed.
    const float quadratic = 1.0f / criticalVelocity;
    for (const BodyContact& c : m_bodyContacts) {
        const size_t a = static_cast<size_t>(c.index);
        const b2Vec2 p = m_position[a];
        // Friction along the surface: without it water that sloshes or
        // breathes (its deep rows compressing and springing back) keeps on
        // for many seconds, as only the rows that touch a wall can lose it.
        const b2Vec2 relative = c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[a];
        const b2Vec2 along = relative - b2Dot(relative, c.normal) * c.normal;
        const b2Vec2 friction = (kWallFriction * c.weight * c.mass) * along;
        m_velocity[a] += inverseMass * friction;
        if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-friction, p, true);
        // Measured anew, because the friction above may have changed the speed of both the
        // particle and the body.
        const float vn = b2Dot(c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[a], c.normal);
        if (!(vn < 0.0f)) continue;
        const float damping = std::max(m_damping * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = (damping * c.mass * vn) * c.normal;
        m_velocity[a] += inverseMass * f;
        if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-f, p, true);
    }
    for (const Contact& c : m_contacts) {
        const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const float vn = b2Dot(m_velocity[b] - m_velocity[a], c.normal);
        if (!(vn < 0.0f)) continue;
        // The linear share serves slow contacts, the quadratic one fast ones, the latter held at a
        // half. Each side takes the share, so a half removes the closing speed entirely: from -6,
        // a gains -3 and b loses -3 along the normal. Beyond that they would bounce.
        const float damping = std::max(m_damping * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = (damping * vn) * c.normal;
        m_velocity[a] += f;
        m_velocity[b] -= f;
    }

    if (!m_triads.empty()) SolveElastic(dt);
    if (!m_pairs.empty()) SolveSpring(dt);

    // No particle moves more than a diameter a step.
    const float critical2 = criticalVelocity * criticalVelocity;
    for (size_t i = 0; i < n; ++i) {
        // Neither comparison holds for a NaN, so the second test catches it and stops the
        // particle.
        const float v2 = b2Dot(m_velocity[i], m_velocity[i]);
        if (v2 > critical2) m_velocity[i] *= std::sqrt(critical2 / v2);
        else if (!(v2 <= critical2)) m_velocity[i].SetZero();
    }

    // The sweep and the push-out put particles where they may be, and the collision then casts
    // from those places. Rigid groups come after it so that they move as one, and walls are
    // stopped last, whatever pushed them.
    SweepMovingFixtures();
    SolvePushOut();
    SolveCollision(dt);
    if (anyRigid) SolveRigid(dt);
    if (all & PARTICLE_WALL)
        for (size_t i = 0; i < n; ++i)
            if (m_flags[i] & PARTICLE_WALL) m_velocity[i].SetZero();

    for (size_t i = 0; i < n; ++i) {
        // Kept before the move: the next sub-step's sweep and push-out trace the particle's way
        // back to here.
        m_previous[i] = m_position[i];
        m_position[i] += dt * m_velocity[i];
        // One the numbers can no longer hold goes, rather than poison the grid.
        if (!UsableVec(m_position[i], PHYSICS_LENGTH_LIMIT) || !UsableVec(m_velocity[i], PHYSICS_VALUE_LIMIT))
            m_flags[i] |= PARTICLE_ZOMBIE;
    }
}
