// Liquid and soft-body particles beside the library world: the library has no
// particle system, so this is ours. Particles are addressed by index (removal
// compacts in order, so indices shift); groups keep their particles together
// in one index range. Stepped after each world step with the same time step;
// no threads, so equal inputs give equal results to the last bit.
//
// Every flag acts: gravity (times the gravity scale), contact damping,
// pressure between neighbours closer than a diameter, viscous, powder,
// tensile (surface tension) and colour mixing particles, springs (pairs that
// keep their distance from when their group was made or joined), elastic
// triads (that keep their shape), walls (never move), zombies (removed at the
// end of the step, reported to the destruction listener when they carry its
// flag), solid groups (push out the particles of other groups), rigid groups
// (moved as one body) and fixtures (a particle never crosses one: it stops on
// the first surface its path meets, one found inside goes back out along the
// way it came, and a moving body pushes ahead the particles its step passes
// over). A group's strength (0..1) scales its springs and triads. Pressure
// adds little more speed than gravity would, so splashes stay low and water
// settles.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <utility>
#include <vector>

// Particle flags (game code passes these numbers).
constexpr uint32_t PARTICLE_WATER = 0;
constexpr uint32_t PARTICLE_ZOMBIE = 1u << 1;
constexpr uint32_t PARTICLE_WALL = 1u << 2;
constexpr uint32_t PARTICLE_SPRING = 1u << 3;
constexpr uint32_t PARTICLE_ELASTIC = 1u << 4;
constexpr uint32_t PARTICLE_VISCOUS = 1u << 5;
constexpr uint32_t PARTICLE_POWDER = 1u << 6;
constexpr uint32_t PARTICLE_TENSILE = 1u << 7;
constexpr uint32_t PARTICLE_COLOUR_MIXING = 1u << 8;
constexpr uint32_t PARTICLE_DESTRUCTION_LISTENER = 1u << 9;
// Group flags.
constexpr uint32_t PARTICLE_GROUP_SOLID = 1u << 0;
constexpr uint32_t PARTICLE_GROUP_RIGID = 1u << 1;

// Whatever the maximum count says, no more particles than this exist in one
// system (a huge shape with a tiny radius would otherwise eat the memory).
constexpr int32_t PARTICLE_HARD_LIMIT = 1 << 21;
// The spacing of a group's lattice, in diameters.
constexpr float PARTICLE_STRIDE = 0.75f;

struct SParticleColour {
    uint8_t r, g, b, a;
};

struct SParticleDef {
    uint32_t flags = 0;
    b2Vec2 position{0, 0};
    b2Vec2 velocity{0, 0};
    SParticleColour colour{0, 0, 0, 0};
    int32_t userData = 0;
};

class CParticleSystem;

class CParticleGroup {
public:
    int32_t First() const { return m_first; }
    int32_t Last() const { return m_last; }
    int32_t Count() const { return m_last - m_first; }
    uint32_t GroupFlags() const { return m_groupFlags; }
    void SetGroupFlags(uint32_t flags);
    // 0..1: how strongly its springs and triads hold.
    float Strength() const { return m_strength; }
    int32_t UserData() const { return m_userData; }

    // The statistics of its particles (brought up to date when read).
    float GetMass();
    float GetInertia();
    b2Vec2 GetCentre();
    b2Vec2 GetLinearVelocity();
    float GetAngularVelocity();
    // Where the group was made (rigid groups: where it has moved since).
    b2Vec2 GetPosition() const { return m_transform.p; }
    float GetAngle() const { return m_transform.q.GetAngle(); }

private:
    friend class CParticleSystem;
    void UpdateStatistics();

    CParticleSystem* m_system = nullptr;
    int32_t m_first = 0, m_last = 0;
    uint32_t m_groupFlags = 0;
    float m_strength = 1.0f;
    int32_t m_userData = 0;
    bool m_destroyAutomatically = true;
    bool m_toBeDestroyed = false;
    b2Transform m_transform;
    float m_mass = 0, m_inertia = 0, m_angularVelocity = 0;
    b2Vec2 m_centre{0, 0}, m_linearVelocity{0, 0};
};

struct SParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    SParticleColour colour{0, 0, 0, 0};
    float strength = 1.0f;
    const b2Shape* shape = nullptr;  // not owned
    bool destroyAutomatically = true;
    int32_t userData = 0;
};

class CParticleSystem {
public:
    // Spring particles that touched when their group was made or joined.
    struct Pair {
        int32_t a, b;
        uint32_t flags;
        float strength;
        float distance;
    };
    // Elastic particles in a triangle, with their places around its middle.
    struct Triad {
        int32_t a, b, c;
        uint32_t flags;
        float strength;
        b2Vec2 pa, pb, pc;
    };
    CParticleSystem();
    ~CParticleSystem();
    CParticleSystem(const CParticleSystem&) = delete;
    CParticleSystem& operator=(const CParticleSystem&) = delete;

    // Called when a group goes (deleted, joined away, or emptied by removals).
    void SetGroupListener(void (*listener)(void* context, CParticleGroup* group), void* context) {
        m_groupListener = listener;
        m_groupListenerContext = context;
    }

    // The new particle's index, or -1 when the maximum count is reached or the
    // numbers are not finite.
    int32_t CreateParticle(const SParticleDef& def);
    // Called for each particle with the destruction listener flag that the
    // system removes (a zombie, one out of the world, one in a deleted
    // region), with its index before the removal: its data can still be read.
    void SetDestructionListener(void (*listener)(void* context, CParticleSystem* system, int32_t index),
                                void* context) {
        m_destructionListener = listener;
        m_destructionListenerContext = context;
    }

    // Marks the particle as a zombie: it goes at the end of the next step,
    // without a word to the destruction listener.
    void DestroyParticle(int32_t index);
    // Marks the particles inside the shape (at the transform); their number.
    // Those with the listener flag are reported as they go.
    int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);

    // Particles on a lattice of 0.75 diameters inside the shape; null when
    // the definition has no shape or the lattice would pass the limit.
    CParticleGroup* CreateParticleGroup(const SParticleGroupDef& def);
    // b's particles move next to a's and become a's; b goes. Touching spring
    // and elastic particles of the two are tied together.
    void JoinParticleGroups(CParticleGroup* a, CParticleGroup* b);
    // The group's particles become zombies (unreported); the group goes with them.
    void DestroyParticleGroup(CParticleGroup* group);
    bool IsGroup(const CParticleGroup* group) const;

    // One world step: as many particle sub-steps as Iterations gives, then
    // the zombies go.
    void Step(float dt, const b2Vec2& gravity, b2World* world);
    int32_t Iterations(float dt, const b2Vec2& gravity) const;

    int32_t GetCount() const { return m_count; }
    int32_t GetMaxCount() const { return m_maxCount; }
    // False when below the particles there are or above the hard limit.
    bool SetMaxCount(int32_t count);
    float GetRadius() const { return m_diameter * 0.5f; }
    void SetRadius(float radius);
    float GetDensity() const { return m_density; }
    void SetDensity(float density) { m_density = density; }
    float GetDamping() const { return m_damping; }
    void SetDamping(float damping) { m_damping = damping; }
    float GetGravityScale() const { return m_gravityScale; }
    void SetGravityScale(float scale) { m_gravityScale = scale; }
    float GetParticleMass() const;

    uint32_t* Flags() { return m_flags.data(); }
    void SetFlags(int32_t index, uint32_t flags);
    b2Vec2* Positions() { return m_position.data(); }
    b2Vec2* Velocities() { return m_velocity.data(); }
    SParticleColour* Colours() { return m_colour.data(); }
    int32_t* UserData() { return m_userData.data(); }
    CParticleGroup* GroupOf(int32_t index) const { return m_group[static_cast<size_t>(index)]; }
    const std::vector<Pair>& Pairs() const { return m_pairs; }
    const std::vector<Triad>& Triads() const { return m_triads; }

private:
    friend class CParticleGroup;  // a change of its solid flag stales the depths
    struct Contact {
        int32_t a, b;
        float weight;
        b2Vec2 normal;  // from a to b
        uint32_t flags;
    };
    struct BodyContact {
        int32_t index;
        b2Body* body;
        int32_t fixture;  // in m_fixtures
        float weight;
        float mass;
        b2Vec2 normal;  // into the body
        float distance;
    };

    void Push(const SParticleDef& def, CParticleGroup* group);
    void Resize(size_t n);
    // Particles in the new order (order[i] = old index of the new particle i).
    void Permute(const std::vector<int32_t>& order);
    void RefreshGroupRanges();
    void DestroyGroupNow(CParticleGroup* group);
    // Ties the particles of [first, last) with pairs and triads; with a
    // split, only particles on either side of it (a join).
    void CreatePairsAndTriads(int32_t first, int32_t last, int32_t split);
    void CreateTriads(int32_t first, int32_t last, int32_t split);
    // Not a zombie, and a wall, spring or elastic particle or in a rigid group.
    bool Connectable(int32_t i) const;
    // Its group's strength (1 without a group).
    float StrengthOf(int32_t i) const;
    void ComputeDepth();

    void SolveIteration(float dt, const b2Vec2& gravity, b2World* world);
    void BuildGrid();
    void FindContacts();
    void FindFixtures(b2World* world);
    void FindBodyContacts();
    // Calls visit(index) for each particle (in cell order) whose cell lies in the box.
    template <typename Visit>
    void ForCellsIn(const b2AABB& box, Visit visit) const;
    void SolveTensile(float dt);
    void SolveSolid(float dt);
    void SolveElastic(float dt);
    void SolveSpring(float dt);
    void SweepMovingFixtures();
    void SolvePushOut();
    void SolveCollision(float dt);
    void SolveRigid(float dt);
    void StopRigidOnFixtures(CParticleGroup* group, float dt);
    void RemoveZombies();

    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<SParticleColour> m_colour;
    std::vector<int32_t> m_userData;
    std::vector<CParticleGroup*> m_group;
    // Where each particle was before its last move (outside every fixture
    // it has not been carried into).
    std::vector<b2Vec2> m_previous;
    // Set for particles removed at the caller's word (no report).
    std::vector<uint8_t> m_quiet;
    // Distance from the surface of its solid group (0 outside one).
    std::vector<float> m_depth;
    std::vector<float> m_weight, m_accumulation;
    std::vector<b2Vec2> m_accumulation2;
    std::vector<b2Vec2> m_before;  // velocities before the pressure
    std::vector<Pair> m_pairs;
    std::vector<Triad> m_triads;
    bool m_depthStale = false;
    int32_t m_iterationsNow = 1;  // sub-steps of this world step
    float m_bodyMoveTime = 0.0f;  // how long the bodies moved since the last sub-step
    int32_t m_count = 0;
    // Groups in the order made.
    std::vector<CParticleGroup*> m_groups;

    // Grid: particles sorted by cell (row, then column).
    struct Proxy {
        uint64_t key;
        int32_t index;
        b2Vec2 position;
    };
    std::vector<Proxy> m_proxies;
    bool m_proxiesKept = false;  // the same particles as the last grid
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<std::pair<b2Fixture*, int32_t>> m_fixtures;  // with their child

    int32_t m_maxCount = 0;
    float m_diameter = 2.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;
    float m_pressureStrength = 0.05f;
    float m_viscousStrength = 0.25f;
    float m_powderStrength = 0.5f;
    float m_colourMixingStrength = 0.5f;
    float m_springStrength = 0.25f;
    float m_elasticStrength = 0.25f;
    float m_surfaceTensionPressureStrength = 0.2f;
    float m_surfaceTensionNormalStrength = 0.2f;
    float m_ejectionStrength = 0.5f;

    void (*m_groupListener)(void*, CParticleGroup*) = nullptr;
    void* m_groupListenerContext = nullptr;
    void (*m_destructionListener)(void*, CParticleSystem*, int32_t) = nullptr;
    void* m_destructionListenerContext = nullptr;
};

// The distance from p to the fixture's child shape (negative inside) and the
// outward direction there; false for shapes without an inside or outside.
bool Particle_ShapeDistance(const b2Fixture* fixture, int32_t child, const b2Vec2& p, float* distance, b2Vec2* normal);
