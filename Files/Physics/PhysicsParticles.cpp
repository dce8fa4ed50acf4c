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

bool UsableVec(const b2Vec2& v, float limit) { return Physics_Usable(v.x, limit) && Physics_Usable(v.y, limit); }

int32_t CellOf(float v, float inverse) {
    const double c = std::floor(static_cast<double>(v) * static_cast<double>(inverse));
    if (!(c > INT32_MIN + 2.0)) return INT32_MIN + 2;
    if (!(c < INT32_MAX - 2.0)) return INT32_MAX - 2;
    return static_cast<int32_t>(c);
}

// Offset-binary so that the keys order by row, then column.
uint64_t CellKey(int64_t x, int64_t y) {
    x = std::min<int64_t>(std::max<int64_t>(x, INT32_MIN), INT32_MAX);
    y = std::min<int64_t>(std::max<int64_t>(y, INT32_MIN), INT32_MAX);
    return (static_cast<uint64_t>(static_cast<uint32_t>(y) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(x) ^ 0x80000000u);
}

class FixtureGatherer : public b2QueryCallback {
public:
    explicit FixtureGatherer(std::vector<std::pair<b2Fixture*, int32_t>>* out) : m_out(out) {}
    bool ReportFixture(b2Fixture* fixture) override {
        if (fixture->IsSensor()) return true;
        const int32_t children = fixture->GetShape()->GetChildCount();
        for (int32_t c = 0; c < children; ++c) m_out->emplace_back(fixture, c);
        return true;
    }

private:
    std::vector<std::pair<b2Fixture*, int32_t>>* m_out;
};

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

bool SegmentDistance(const b2Vec2& v1, const b2Vec2& v2, const b2Vec2& p, float* distance, b2Vec2* normal) {
    const b2Vec2 s = v2 - v1;
    const float length2 = b2Dot(s, s);
    b2Vec2 q = v1;
    if (length2 > 0.0f) {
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
    if (!(length > 0.0f)) normal->Normalize();
    return true;
}

}  // namespace

bool Particle_ShapeDistance(const b2Fixture* fixture, int32_t child, const b2Vec2& p, float* distance, b2Vec2* normal) {
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 d = p - b2Mul(xf, circle->m_p);
        const float length = d.Length();
        *distance = length - circle->m_radius;
        *normal = length > 0.0f ? (1.0f / length) * d : b2Vec2(0.0f, -1.0f);
        return true;
    }
    case b2Shape::e_polygon: {
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        const b2Vec2 local = b2MulT(xf.q, p - xf.p);
        float most = -FLT_MAX;
        b2Vec2 mostNormal = local;
        for (int32 i = 0; i < polygon->m_count; ++i) {
            const float dot = b2Dot(polygon->m_normals[i], local - polygon->m_vertices[i]);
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
        chain->GetChildEdge(&edge, child);
        return SegmentDistance(b2Mul(xf, edge.m_vertex1), b2Mul(xf, edge.m_vertex2), p, distance, normal);
    }
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Groups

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
        m_angularVelocity += m * b2Cross(p, v);
    }
    if (m_inertia > 0.0f) m_angularVelocity *= 1.0f / m_inertia;
}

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

CParticleSystem::~CParticleSystem() {
    for (CParticleGroup* group : m_groups) delete group;
}

float CParticleSystem::GetParticleMass() const {
    const float stride = PARTICLE_STRIDE * m_diameter;
    return m_density * stride * stride;
}

void CParticleSystem::SetRadius(float radius) { m_diameter = 2.0f * radius; }

bool CParticleSystem::SetMaxCount(int32_t count) {
    if (count < 0 || count > PARTICLE_HARD_LIMIT || (count > 0 && count < m_count)) return false;
    m_maxCount = count;
    return true;
}

void CParticleSystem::SetFlags(int32_t index, uint32_t flags) {
    if (index >= 0 && index < m_count) m_flags[static_cast<size_t>(index)] = flags;
}

void CParticleSystem::Resize(size_t n) {
    m_flags.resize(n);
    m_position.resize(n);
    m_velocity.resize(n);
    m_colour.resize(n);
    m_userData.resize(n);
    m_group.resize(n);
}

void CParticleSystem::Push(const SParticleDef& def, CParticleGroup* group) {
    const size_t i = static_cast<size_t>(m_count++);
    Resize(static_cast<size_t>(m_count));
    m_flags[i] = def.flags;
    m_position[i] = def.position;
    m_velocity[i] = def.velocity;
    m_colour[i] = def.colour;
    m_userData[i] = def.userData;
    m_group[i] = group;
}

int32_t CParticleSystem::CreateParticle(const SParticleDef& def) {
    if (m_count >= PARTICLE_HARD_LIMIT || (m_maxCount > 0 && m_count >= m_maxCount)) return -1;
    if (!UsableVec(def.position, PHYSICS_LENGTH_LIMIT) || !UsableVec(def.velocity, PHYSICS_VALUE_LIMIT)) return -1;
    Push(def, nullptr);
    return m_count - 1;
}

void CParticleSystem::DestroyParticle(int32_t index) {
    if (index >= 0 && index < m_count) m_flags[static_cast<size_t>(index)] |= PARTICLE_ZOMBIE;
}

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

bool CParticleSystem::IsGroup(const CParticleGroup* group) const {
    return group && std::find(m_groups.begin(), m_groups.end(), group) != m_groups.end();
}

CParticleGroup* CParticleSystem::CreateParticleGroup(const SParticleGroupDef& def) {
    if (!def.shape) return nullptr;
    const b2Shape::Type type = def.shape->GetType();
    if (type != b2Shape::e_circle && type != b2Shape::e_polygon) return nullptr;
    if (!UsableVec(def.position, PHYSICS_LENGTH_LIMIT) || !UsableVec(def.linearVelocity, PHYSICS_VALUE_LIMIT) ||
        !Physics_Usable(def.angle, PHYSICS_VALUE_LIMIT) || !Physics_Usable(def.angularVelocity, PHYSICS_VALUE_LIMIT) ||
        !Physics_Usable(def.strength, PHYSICS_VALUE_LIMIT))
        return nullptr;
    const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
    b2AABB box;
    def.shape->ComputeAABB(&box, identity, 0);
    if (!UsableVec(box.lowerBound, PHYSICS_LENGTH_LIMIT) || !UsableVec(box.upperBound, PHYSICS_LENGTH_LIMIT))
        return nullptr;
    const double stride = static_cast<double>(PARTICLE_STRIDE * m_diameter);
    const double i0 = std::floor(box.lowerBound.x / stride), j0 = std::floor(box.lowerBound.y / stride);
    const double columns = std::ceil(box.upperBound.x / stride) - i0 + 1;
    const double rows = std::ceil(box.upperBound.y / stride) - j0 + 1;
    // The lattice is checked before it is walked.
    if (!(columns * rows <= static_cast<double>(PARTICLE_HARD_LIMIT) * 4.0)) return nullptr;

    auto* group = new CParticleGroup();
    group->m_system = this;
    group->m_first = m_count;
    group->m_groupFlags = def.groupFlags;
    group->m_strength = def.strength;
    group->m_userData = def.userData;
    group->m_destroyAutomatically = def.destroyAutomatically;
    group->m_transform.Set(def.position, def.angle);
    const b2Transform xf(def.position, b2Rot(def.angle));
    const float s = PARTICLE_STRIDE * m_diameter;
    for (int32_t j = 0; j < static_cast<int32_t>(rows); ++j) {
        const float y = static_cast<float>(j0 + j) * s;
        if (!(y < box.upperBound.y)) break;
        for (int32_t i = 0; i < static_cast<int32_t>(columns); ++i) {
            const float x = static_cast<float>(i0 + i) * s;
            if (!(x < box.upperBound.x)) break;
            const b2Vec2 p(x, y);
            if (!def.shape->TestPoint(identity, p)) continue;
            if (m_count >= PARTICLE_HARD_LIMIT || (m_maxCount > 0 && m_count >= m_maxCount)) break;
            SParticleDef particle;
            particle.flags = def.flags;
            particle.position = b2Mul(xf, p);
            particle.velocity = def.linearVelocity + b2Cross(def.angularVelocity, particle.position - def.position);
            particle.colour = def.colour;
            particle.userData = def.userData;
            Push(particle, group);
        }
    }
    group->m_last = m_count;
    m_groups.push_back(group);
    return group;
}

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
    m_count = static_cast<int32_t>(n);
    RefreshGroupRanges();
}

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

void CParticleSystem::JoinParticleGroups(CParticleGroup* a, CParticleGroup* b) {
    if (a == b || !IsGroup(a) || !IsGroup(b)) return;
    // b's particles go to the end, then a's right before them.
    std::vector<int32_t> order(static_cast<size_t>(m_count));
    for (int32_t i = 0; i < m_count; ++i) order[static_cast<size_t>(i)] = i;
    const int32_t nb = b->Count();
    std::rotate(order.begin() + b->m_first, order.begin() + b->m_last, order.end());
    int32_t firstA = a->m_first, lastA = a->m_last;
    if (firstA >= b->m_last) firstA -= nb, lastA -= nb;
    std::rotate(order.begin() + firstA, order.begin() + lastA, order.end() - nb);
    for (int32_t i = b->m_first; i < b->m_last; ++i) m_group[static_cast<size_t>(i)] = a;
    a->m_groupFlags |= b->m_groupFlags;
    Permute(order);
    DestroyGroupNow(b);
}

void CParticleSystem::DestroyParticleGroup(CParticleGroup* group) {
    if (!IsGroup(group)) return;
    for (int32_t i = group->m_first; i < group->m_last; ++i) m_flags[static_cast<size_t>(i)] |= PARTICLE_ZOMBIE;
    group->m_toBeDestroyed = true;
    if (group->Count() == 0) DestroyGroupNow(group);
}

void CParticleSystem::DestroyGroupNow(CParticleGroup* group) {
    m_groups.erase(std::find(m_groups.begin(), m_groups.end(), group));
    for (int32_t i = group->m_first; i < group->m_last; ++i) m_group[static_cast<size_t>(i)] = nullptr;
    if (m_groupListener) m_groupListener(m_groupListenerContext, group);
    delete group;
}

void CParticleSystem::RemoveZombies() {
    int32_t survivors = 0;
    for (int32_t i = 0; i < m_count; ++i) survivors += (m_flags[static_cast<size_t>(i)] & PARTICLE_ZOMBIE) ? 0 : 1;
    if (survivors != m_count) {
        std::vector<int32_t> order;
        order.reserve(static_cast<size_t>(survivors));
        for (int32_t i = 0; i < m_count; ++i)
            if (!(m_flags[static_cast<size_t>(i)] & PARTICLE_ZOMBIE)) order.push_back(i);
        Permute(order);
    }
    for (size_t g = m_groups.size(); g-- > 0;) {
        CParticleGroup* group = m_groups[g];
        if (group->Count() == 0 && (group->m_destroyAutomatically || group->m_toBeDestroyed)) DestroyGroupNow(group);
    }
}

// ---------------------------------------------------------------------------
// Neighbours

void CParticleSystem::BuildGrid() {
    const float inverse = 1.0f / m_diameter;
    m_proxies.resize(static_cast<size_t>(m_count));
    for (int32_t i = 0; i < m_count; ++i) {
        const b2Vec2& p = m_position[static_cast<size_t>(i)];
        m_proxies[static_cast<size_t>(i)] = Proxy{CellKey(CellOf(p.x, inverse), CellOf(p.y, inverse)), i};
    }
    // Particles move little between steps: the last order is nearly sorted.
    std::sort(m_proxies.begin(), m_proxies.end(),
              [](const Proxy& a, const Proxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); });
}

void CParticleSystem::FindContacts() {
    m_contacts.clear();
    const float d2max = m_diameter * m_diameter;
    const float inverse = 1.0f / m_diameter;
    const size_t n = m_proxies.size();
    auto pair = [&](int32_t a, int32_t b) {
        if (a > b) std::swap(a, b);
        const b2Vec2 d = m_position[static_cast<size_t>(b)] - m_position[static_cast<size_t>(a)];
        const float d2 = b2Dot(d, d);
        if (!(d2 < d2max)) return;
        const float length = std::sqrt(d2);
        Contact c;
        c.a = a;
        c.b = b;
        c.weight = 1.0f - length * inverse;
        // Particles on one spot part along x, the lower index to the left.
        c.normal = length > 0.0f ? (1.0f / length) * d : b2Vec2(1.0f, 0.0f);
        c.flags = m_flags[static_cast<size_t>(a)] | m_flags[static_cast<size_t>(b)];
        m_contacts.push_back(c);
    };
    size_t below = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t key = m_proxies[i].key;
        const int64_t x = static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u);
        const int64_t y = static_cast<int32_t>(static_cast<uint32_t>(key >> 32) ^ 0x80000000u);
        // This cell (after i) and the one to the right.
        const uint64_t rowEnd = CellKey(x + 1, y);
        for (size_t j = i + 1; j < n && m_proxies[j].key <= rowEnd; ++j) pair(m_proxies[i].index, m_proxies[j].index);
        // The three cells below.
        const uint64_t lo = CellKey(x - 1, y + 1), hi = CellKey(x + 1, y + 1);
        if (y + 1 > INT32_MAX) continue;
        while (below < n && m_proxies[below].key < lo) ++below;
        for (size_t j = below; j < n && m_proxies[j].key <= hi; ++j) pair(m_proxies[i].index, m_proxies[j].index);
    }
}

template <typename Visit>
void CParticleSystem::ForCellsIn(const b2AABB& box, Visit visit) const {
    const float inverse = 1.0f / m_diameter;
    const int64_t x0 = CellOf(box.lowerBound.x, inverse), x1 = CellOf(box.upperBound.x, inverse);
    const int64_t y0 = CellOf(box.lowerBound.y, inverse), y1 = CellOf(box.upperBound.y, inverse);
    const size_t n = m_proxies.size();
    if (y1 - y0 + 1 > static_cast<int64_t>(n)) {
        // Taller than there are particles: one pass over them all.
        const uint64_t lo = CellKey(x0, y0), hi = CellKey(x1, y1);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = m_proxies[i].key;
            if (key < lo || key > hi) continue;
            const int64_t x = static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u);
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
            c.weight = 1.0f - d / m_diameter;
            c.normal = -n;
            c.distance = d;
            const float rn = b2Cross(p - centre, n);
            const float inverse = particleInverseMass + bodyInverseMass + bodyInverseInertia * rn * rn;
            c.mass = inverse > 0.0f ? 1.0f / inverse : 0.0f;
            m_bodyContacts.push_back(c);
        });
    }
}

// ---------------------------------------------------------------------------
// The step

void CParticleSystem::SolvePushOut() {
    // A particle inside a fixture (made there, or a body moved onto it) comes
    // out to the surface and stops moving further in.
    for (const BodyContact& c : m_bodyContacts) {
        if (!(c.distance < 0.0f)) continue;
        const size_t a = static_cast<size_t>(c.index);
        CParticleGroup* group = m_group[a];
        if (group && (group->m_groupFlags & PARTICLE_GROUP_RIGID)) continue;
        const b2Vec2 out = -c.normal;
        m_position[a] += (-c.distance + b2_linearSlop) * out;
        const b2Vec2 relative = m_velocity[a] - c.body->GetLinearVelocityFromWorldPoint(m_position[a]);
        const float vn = b2Dot(relative, out);
        if (vn < 0.0f) m_velocity[a] -= vn * out;
    }
}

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
            const b2Vec2 v = inverseDt * (p - input.p1);
            if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(particleMass * (m_velocity[a] - v), p, true);
            m_velocity[a] = v;
        });
    }
}

void CParticleSystem::SolveRigid(float dt) {
    const float inverseDt = 1.0f / dt;
    for (CParticleGroup* group : m_groups) {
        if (!(group->m_groupFlags & PARTICLE_GROUP_RIGID) || group->Count() == 0) continue;
        group->UpdateStatistics();
        const b2Rot rotation(dt * group->m_angularVelocity);
        const b2Transform transform(group->m_centre + dt * group->m_linearVelocity - b2Mul(rotation, group->m_centre),
                                    rotation);
        group->m_transform = b2Mul(transform, group->m_transform);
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
    const double n = std::ceil(std::sqrt(g / (0.002 * static_cast<double>(GetRadius()))) * dt);
    return !(n > 1.0) ? 1 : n >= 8.0 ? 8 : static_cast<int32_t>(n);
}

void CParticleSystem::Step(float dt, const b2Vec2& gravity, b2World* world) {
    if (!(dt > 0.0f)) return;
    if (m_count == 0) return RemoveZombies();
    const int32_t iterations = Iterations(dt, gravity);
    const float h = dt / static_cast<float>(iterations);
    for (int32_t i = 0; i < iterations && m_count > 0; ++i) SolveIteration(h, gravity, world);
    RemoveZombies();
}

void CParticleSystem::SolveIteration(float dt, const b2Vec2& gravity, b2World* world) {
    uint32_t all = 0;
    for (int32_t i = 0; i < m_count; ++i) all |= m_flags[static_cast<size_t>(i)];
    bool anyRigid = false;
    for (const CParticleGroup* group : m_groups) anyRigid = anyRigid || (group->m_groupFlags & PARTICLE_GROUP_RIGID);

    BuildGrid();
    FindContacts();
    FindFixtures(world);
    FindBodyContacts();

    const size_t n = static_cast<size_t>(m_count);
    m_weight.assign(n, 0.0f);
    for (const Contact& c : m_contacts) {
        m_weight[static_cast<size_t>(c.a)] += c.weight;
        m_weight[static_cast<size_t>(c.b)] += c.weight;
    }
    for (const BodyContact& c : m_bodyContacts) m_weight[static_cast<size_t>(c.index)] += c.weight;

    const float particleMass = GetParticleMass();
    const float inverseMass = 1.0f / particleMass;
    const float criticalVelocity = m_diameter / dt;
    const float criticalPressure = m_density * criticalVelocity * criticalVelocity;

    if (all & PARTICLE_VISCOUS) {
        for (const BodyContact& c : m_bodyContacts) {
            const size_t a = static_cast<size_t>(c.index);
            if (!(m_flags[a] & PARTICLE_VISCOUS)) continue;
            const b2Vec2 p = m_position[a];
            const b2Vec2 f = (m_viscousStrength * particleMass * c.weight) *
                             (c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[a]);
            m_velocity[a] += inverseMass * f;
            if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(-f, p, true);
        }
        for (const Contact& c : m_contacts) {
            if (!(c.flags & PARTICLE_VISCOUS)) continue;
            const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
            const b2Vec2 f = (m_viscousStrength * c.weight) * (m_velocity[b] - m_velocity[a]);
            m_velocity[a] += f;
            m_velocity[b] -= f;
        }
    }
    if (all & PARTICLE_POWDER) {
        const float strength = m_powderStrength * criticalVelocity;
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
    if (all & PARTICLE_COLOUR_MIXING) {
        const int strength = static_cast<int>(256.0f * m_colourMixingStrength);
        for (const Contact& c : m_contacts) {
            const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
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
    const float velocityPerPressure = dt / (m_density * m_diameter);
    for (const BodyContact& c : m_bodyContacts) {
        const size_t a = static_cast<size_t>(c.index);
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
                        pressurePerWeight * std::max(0.0f, c.weight - pairWeight);
        const b2Vec2 f = (velocityPerPressure * c.weight * h) * c.normal;
        m_velocity[static_cast<size_t>(c.a)] -= f;
        m_velocity[static_cast<size_t>(c.b)] += f;
    }

    // Damping of approaching pairs, linear and quadratic in the closing speed.
    const float quadratic = 1.0f / criticalVelocity;
    for (const BodyContact& c : m_bodyContacts) {
        const size_t a = static_cast<size_t>(c.index);
        const b2Vec2 p = m_position[a];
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
        const float damping = std::max(m_damping * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = (damping * vn) * c.normal;
        m_velocity[a] += f;
        m_velocity[b] -= f;
    }

    // No particle moves more than a diameter a step.
    const float critical2 = criticalVelocity * criticalVelocity;
    for (size_t i = 0; i < n; ++i) {
        const float v2 = b2Dot(m_velocity[i], m_velocity[i]);
        if (v2 > critical2) m_velocity[i] *= std::sqrt(critical2 / v2);
        else if (!(v2 <= critical2)) m_velocity[i].SetZero();
    }

    SolvePushOut();
    SolveCollision(dt);
    if (anyRigid) SolveRigid(dt);
    if (all & PARTICLE_WALL)
        for (size_t i = 0; i < n; ++i)
            if (m_flags[i] & PARTICLE_WALL) m_velocity[i].SetZero();

    for (size_t i = 0; i < n; ++i) {
        m_position[i] += dt * m_velocity[i];
        // One the numbers can no longer hold goes, rather than poison the grid.
        if (!UsableVec(m_position[i], PHYSICS_LENGTH_LIMIT) || !UsableVec(m_velocity[i], PHYSICS_VALUE_LIMIT))
            m_flags[i] |= PARTICLE_ZOMBIE;
    }
}
