// The particle type and particle system tables and the systems' elements.
#include "Files/Particle/Particle_Main.h"

#include <cstdlib>

#include "Files/Particle/Particle_Effect.h"
#include "Platform/MemoryManager.h"

// An id is an index into items, and count includes the free slots. Each record is allocated by
// itself, so growing a table moves the pointers but not the records.
ParticleTypeTable g_ParticleTypes = {nullptr, 0};
ParticleSystemTable g_ParticleSystems = {nullptr, 0};

namespace {

constexpr const char* kSource = "Files\\Particle\\Particle_Main";

// The first slot whose used flag is clear, else a new zero-filled record at the end.
template <typename T>
int FirstFreeSlot(T**& items, int32_t& count) {
    for (int32_t i = 0; i < count; ++i)
        if (!items[i]->used) return i;
    MemoryManager::ResizeStored(&items, size_t(count + 1) * sizeof(T*), kSource, __LINE__);
    // The used flag is still 0 here, and the caller has to set it before asking for another slot
    // or it would get this one again. For a system the zeroed drawnPass also differs from the draw
    // pass counter, which starts at 1, so it counts as not yet drawn.
    items[count] = static_cast<T*>(MemoryManager::Allocate(sizeof(T), kSource, __LINE__, true));
    return count++;
}

// ---- Types ------------------------------------------------------------------

SParticleType* UsedType(int id) {
    // Every setter goes through this check, so an id that is unknown or destroyed makes the call
    // do nothing. The flag is tested as well because destroy keeps the record.
    SParticleType* type = ParticleType_Record(id);
    return type && type->used ? type : nullptr;
}

// Runs on create, clear and destroy alike, so even a free slot holds defaults.
void ClearType(SParticleType* t) {
    // The used flag, the additive flag and the last three colour parameters
    // are not defaults: create sets them itself.
    t->sprite = -1;
    t->animate = true;
    t->stretch = false;
    t->randomImage = false;
    t->shape = 0;
    t->sizeMin = t->sizeMax = 1;
    t->sizeIncrement = t->sizeWiggle = 0;
    t->xScale = t->yScale = 1;
    t->lifeMin = t->lifeMax = 100;
    t->deathType = t->deathNumber = 0;
    t->stepType = t->stepNumber = 0;
    t->speedMin = t->speedMax = t->speedIncrement = t->speedWiggle = 0;
    t->directionMin = t->directionMax = t->directionIncrement = t->directionWiggle = 0;
    t->gravityAmount = 0;
    t->gravityDirection = 270;
    t->orientationMin = t->orientationMax = t->orientationIncrement = t->orientationWiggle = 0;
    t->orientationRelative = false;
    t->colourMode = PARTICLE_COLOUR_ONE;
    t->colour[0] = t->colour[1] = t->colour[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1;
}

}  // namespace

// The lowest free slot is taken first: with 0 to 4 in use and 2 destroyed, the next type is 2
// again, and whoever still holds the old 2 now addresses the new type.
int ParticleType_Create() {
    int id = FirstFreeSlot(g_ParticleTypes.items, g_ParticleTypes.count);
    SParticleType* t = g_ParticleTypes.items[id];
    t->used = 1;
    ClearType(t);
    // A slot freed by destroy must not hand its old settings on.
    t->additive = false;
    t->colour[3] = t->colour[4] = t->colour[5] = 0;
    return id;
}

// The record stays in the table, back at its defaults, because particles can outlive their type
// and the drawing reads the record by id without testing the used flag.
void ParticleType_Destroy(int id) {
    if (SParticleType* t = UsedType(id)) {
        ClearType(t);
        t->used = 0;
    }
}

bool ParticleType_Exists(int id) { return UsedType(id) != nullptr; }

// Additive blending and the last three colour parameters survive this; only ParticleType_Create
// resets them.
void ParticleType_Clear(int id) {
    if (SParticleType* t = UsedType(id)) ClearType(t);
}

void ParticleType_FreeAll() {
    // Records go before the array that holds the only pointers to them.
    for (int32_t i = 0; i < g_ParticleTypes.count; ++i) MemoryManager::Release(g_ParticleTypes.items[i]);
    MemoryManager::Release(g_ParticleTypes.items);
    g_ParticleTypes = {nullptr, 0};
}

// The sprite has to go, because the drawing takes a shape only where the type has no existing
// sprite.
void ParticleType_SetShape(int id, int shape) {
    if (SParticleType* t = UsedType(id)) {
        t->shape = shape;
        t->sprite = -1;
    }
}

// The shape is kept and is what gets drawn if the sprite does not exist. With stretch the frames
// are spread over the life: 8 frames at age 25 of 100 show frame 2 past the start image. Without
// it the image moves on by one per step of age, and without animate it stays at the start image.
void ParticleType_SetSprite(int id, int sprite, bool animate, bool stretch, bool random) {
    if (SParticleType* t = UsedType(id)) {
        t->sprite = sprite;
        t->animate = animate;
        t->stretch = stretch;
        t->randomImage = random;
    }
}

// The wiggle never changes the stored size; it is added while drawing, as a triangle wave over 16
// steps of age. A size of 1 with wiggle 0.2 swings between 0.8 and 1.2.
void ParticleType_SetSize(int id, float min, float max, float increment, float wiggle) {
    if (SParticleType* t = UsedType(id)) {
        t->sizeMin = min;
        t->sizeMax = max;
        t->sizeIncrement = increment;
        t->sizeWiggle = wiggle;
    }
}

// Multiplies the particle's size on each axis. For a shape, scale 1 and size 1 give a quad 64
// pixels wide, 32 to either side.
void ParticleType_SetScale(int id, float xScale, float yScale) {
    if (SParticleType* t = UsedType(id)) {
        t->xScale = xScale;
        t->yScale = yScale;
    }
}

void ParticleType_SetLife(int id, int min, int max) {
    if (SParticleType* t = UsedType(id)) {
        t->lifeMin = min;
        t->lifeMax = max;
    }
}

// The number comes before the type here and in ParticleType_SetDeath. Both are plain ints, so
// swapped arguments still compile.
void ParticleType_SetStep(int id, int number, int type) {
    if (SParticleType* t = UsedType(id)) {
        t->stepNumber = number;
        t->stepType = type;
    }
}

void ParticleType_SetDeath(int id, int number, int type) {
    if (SParticleType* t = UsedType(id)) {
        t->deathNumber = number;
        t->deathType = type;
    }
}

void ParticleType_SetSpeed(int id, float min, float max, float increment, float wiggle) {
    if (SParticleType* t = UsedType(id)) {
        t->speedMin = min;
        t->speedMax = max;
        t->speedIncrement = increment;
        t->speedWiggle = wiggle;
    }
}

void ParticleType_SetDirection(int id, float min, float max, float increment, float wiggle) {
    if (SParticleType* t = UsedType(id)) {
        t->directionMin = min;
        t->directionMax = max;
        t->directionIncrement = increment;
        t->directionWiggle = wiggle;
    }
}

// With relative set, the drawing adds the particle's direction: orientation 0 on a particle flying
// at 260 is drawn at 260. The wiggle is in degrees, to either side, over 16 steps of age.
void ParticleType_SetOrientation(int id, float min, float max, float increment, float wiggle, bool relative) {
    if (SParticleType* t = UsedType(id)) {
        t->orientationMin = min;
        t->orientationMax = max;
        t->orientationIncrement = increment;
        t->orientationWiggle = wiggle;
        t->orientationRelative = relative;
    }
}

void ParticleType_SetGravity(int id, float amount, float direction) {
    if (SParticleType* t = UsedType(id)) {
        t->gravityAmount = amount;
        t->gravityDirection = direction;
    }
}

// The colour setters write their mode and only the parameters they take.
void ParticleType_SetColour1(int id, int colour) {
    if (SParticleType* t = UsedType(id)) {
        t->colourMode = PARTICLE_COLOUR_ONE;
        t->colour[0] = colour;
    }
}

void ParticleType_SetColour2(int id, int colour1, int colour2) {
    if (SParticleType* t = UsedType(id)) {
        t->colourMode = PARTICLE_COLOUR_TWO;
        t->colour[0] = colour1;
        t->colour[1] = colour2;
    }
}

void ParticleType_SetColour3(int id, int colour1, int colour2, int colour3) {
    if (SParticleType* t = UsedType(id)) {
        t->colourMode = PARTICLE_COLOUR_THREE;
        t->colour[0] = colour1;
        t->colour[1] = colour2;
        t->colour[2] = colour3;
    }
}

namespace {
// In the RGB and HSV modes the six entries are three pairs of minimum and maximum, while the other
// modes keep whole colours in the same array. Mode and entries must therefore be written together.
void SetSixColourParameters(int id, int mode, int a, int b, int c, int d, int e, int f) {
    if (SParticleType* t = UsedType(id)) {
        t->colourMode = mode;
        t->colour[0] = a, t->colour[1] = b, t->colour[2] = c;
        t->colour[3] = d, t->colour[4] = e, t->colour[5] = f;
    }
}
}  // namespace

void ParticleType_SetColourRGB(int id, int redMin, int redMax, int greenMin, int greenMax, int blueMin, int blueMax) {
    SetSixColourParameters(id, PARTICLE_COLOUR_RGB, redMin, redMax, greenMin, greenMax, blueMin, blueMax);
}

void ParticleType_SetColourHSV(int id, int hueMin, int hueMax, int satMin, int satMax, int valMin, int valMax) {
    SetSixColourParameters(id, PARTICLE_COLOUR_HSV, hueMin, hueMax, satMin, satMax, valMin, valMax);
}

// Uses the same two entries as ParticleType_SetColour2; only the mode tells the two apart.
void ParticleType_SetColourMix(int id, int colour1, int colour2) {
    if (SParticleType* t = UsedType(id)) {
        t->colourMode = PARTICLE_COLOUR_MIX;
        t->colour[0] = colour1;
        t->colour[1] = colour2;
    }
}

// Alpha has no mode of its own: there are always three values, and one constant alpha is the same
// value three times.
void ParticleType_SetAlpha1(int id, float alpha) {
    if (SParticleType* t = UsedType(id)) t->alpha1 = t->alpha2 = t->alpha3 = alpha;
}

void ParticleType_SetAlpha2(int id, float alpha1, float alpha2) {
    if (SParticleType* t = UsedType(id)) {
        t->alpha1 = alpha1;
        // The middle value lies halfway, so that three points describe a straight fade: 0.6 to 0
        // gives 0.6, 0.3, 0.
        t->alpha2 = (alpha1 + alpha2) / 2;
        t->alpha3 = alpha2;
    }
}

void ParticleType_SetAlpha3(int id, float alpha1, float alpha2, float alpha3) {
    if (SParticleType* t = UsedType(id)) {
        t->alpha1 = alpha1;
        t->alpha2 = alpha2;
        t->alpha3 = alpha3;
    }
}

// The drawing closes its run of quads at each change between additive and normal, so particles of
// both kinds mixed in one system cost extra runs.
void ParticleType_SetBlend(int id, bool additive) {
    if (SParticleType* t = UsedType(id)) t->additive = additive;
}

// ---- Systems ------------------------------------------------------------------

namespace {

template <typename T>
void FreeElements(ParticleElementList<T>& list) {
    // The elements come from new and the array from the memory manager, so each is given back its
    // own way.
    for (int32_t i = 0; i < list.count; ++i) delete list.items[i];
    MemoryManager::Release(list.items);
    // An empty list lets this run again on the same system, as happens when DestroyAll clears the
    // systems and then frees the table.
    list = {0, nullptr, 0};
}

// Frees what the system owns but not the record itself, which stays in the table for the next
// create.
void FreeContents(SParticleSystem* s) {
    ParticleSystem_FreeParticles(s);
    FreeElements(s->emitters);
    FreeElements(s->attractors);
    FreeElements(s->destroyers);
    FreeElements(s->deflectors);
    FreeElements(s->changers);
}

// Leaves the used flag alone; create and destroy set it after this call.
void ClearSystem(SParticleSystem* s) {
    FreeContents(s);
    s->oldToNew = true;
    s->depth = 0;
    s->x = s->y = 0;
    s->automaticUpdate = true;
    s->automaticDraw = true;
}

}  // namespace

int ParticleSystem_Create() {
    int id = FirstFreeSlot(g_ParticleSystems.items, g_ParticleSystems.count);
    SParticleSystem* s = g_ParticleSystems.items[id];
    s->used = 1;
    ClearSystem(s);
    return id;
}

// The id becomes free for the next create, while the record and its place in the table stay.
void ParticleSystem_Destroy(int id) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) {
        ClearSystem(s);
        s->used = 0;
    }
}

bool ParticleSystem_Exists(int id) { return ParticleSystem_Get(id) != nullptr; }

// Resets far more than the particles: emitters and the other elements are freed, and depth,
// position and the automatic flags return to their defaults. ParticleSystem_ClearParticles keeps
// all of those.
void ParticleSystem_Clear(int id) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) ClearSystem(s);
}

void ParticleSystem_SetDrawOrder(int id, bool oldToNew) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) s->oldToNew = oldToNew;
}

// The depth merge starts at the largest depth and works down, so a larger depth is drawn earlier
// and lies behind. Depths less than 0.01 apart are drawn together.
void ParticleSystem_SetDepth(int id, float depth) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) s->depth = depth;
}

// Added to each particle while drawing, so moving the system shifts the particles already alive
// with it.
void ParticleSystem_SetPosition(int id, float x, float y) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) {
        s->x = x;
        s->y = y;
    }
}

void ParticleSystem_SetAutoUpdate(int id, bool on) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) s->automaticUpdate = on;
}

// Takes the system out of the depth merge only; ParticleSystem_Draw still draws it.
void ParticleSystem_SetAutoDraw(int id, bool on) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) s->automaticDraw = on;
}

int ParticleSystem_ParticleCount(int id) {
    SParticleSystem* s = ParticleSystem_Get(id);
    return s ? s->count : 0;
}

void ParticleSystem_ClearParticles(int id) {
    if (SParticleSystem* s = ParticleSystem_Get(id)) ParticleSystem_FreeParticles(s);
}

namespace {
void FreeSystemTable() {
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        // The contents go first, since the record holds the only pointers to them.
        FreeContents(g_ParticleSystems.items[i]);
        MemoryManager::Release(g_ParticleSystems.items[i]);
    }
    MemoryManager::Release(g_ParticleSystems.items);
    g_ParticleSystems = {nullptr, 0};
}
}  // namespace

// The table itself goes too, so every old id is invalid and numbering starts again at 0.
void ParticleSystem_DestroyAll() {
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) ParticleSystem_Destroy(i);
    FreeSystemTable();
}

// ---- Elements -----------------------------------------------------------------

namespace {

// After-clear values of each kind.
void ClearElement(SParticleEmitter* e) { *e = SParticleEmitter{e->used, 0, 0, 0, 0, 0, 0, 0, 0}; }
// The values follow the order of the fields in the struct, so a field added or moved there must be
// matched here. The used flag is carried over, which lets an element in use be cleared without
// freeing it.
void ClearElement(SParticleAttractor* e) { *e = SParticleAttractor{e->used, 0, 0, 0, 0, 0, true}; }
void ClearElement(SParticleDestroyer* e) { *e = SParticleDestroyer{e->used, 0, 0, 0, 0, 0}; }
void ClearElement(SParticleDeflector* e) { *e = SParticleDeflector{e->used, 0, 0, 0, 0, 0, 0}; }
// The two types start at -1, because 0 is a valid type id.
void ClearElement(SParticleChanger* e) { *e = SParticleChanger{e->used, 0, 0, 0, 0, 0, -1, -1, 0}; }

// The pointer to member picks the list, so one body serves all five kinds. Ids count separately
// for each system and each kind; a missing system gives -1.
template <typename T>
int CreateElement(SParticleSystem* s, ParticleElementList<T> SParticleSystem::*member) {
    if (!s) return -1;
    ParticleElementList<T>& list = s->*member;
    int32_t id = 0;
    while (id < list.count && list.items[id]->used) ++id;
    if (id == list.count) {
        MemoryManager::ResizeStored(&list.items, size_t(list.count + 1) * sizeof(T*), kSource, __LINE__);
        // The new slot must be null before the delete below, which then does nothing; a reused
        // slot still holds the record that destroy left behind.
        list.items[id] = nullptr;
        list.length = list.count = id + 1;
    }
    // The slot gets a fresh record.
    delete list.items[id];
    T* element = new T();
    // Sets the defaults that are not zero, but only copies the used flag, so that needs its own
    // line after it.
    ClearElement(element);
    element->used = 1;
    list.items[id] = element;
    return id;
}

// Gives null for a missing system, an id out of range or a destroyed element, so the setters below
// do nothing in those cases. Don't keep the pointer: reusing the slot deletes the record.
template <typename T>
T* FindElement(int ps, ParticleElementList<T> SParticleSystem::*member, int id) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    if (!s) return nullptr;
    ParticleElementList<T>& list = s->*member;
    if (id < 0 || id >= list.count || !list.items[id]->used) return nullptr;
    return list.items[id];
}

// Unlike destroying elements one by one, this frees the records and the array, so the next element
// of this kind gets id 0.
template <typename T>
void DestroyAllElements(int ps, ParticleElementList<T> SParticleSystem::*member) {
    if (SParticleSystem* s = ParticleSystem_Get(ps)) FreeElements(s->*member);
}

// The bounds come in pairs by axis, both x before both y, not as two corners. They are stored as
// given, without sorting them.
template <typename T>
void SetRegion(T* e, float xmin, float xmax, float ymin, float ymax) {
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
}

// These name the lists for the macro and the setters, and the element type is deduced from them.
constexpr auto kEmitters = &SParticleSystem::emitters;
constexpr auto kAttractors = &SParticleSystem::attractors;
constexpr auto kDestroyers = &SParticleSystem::destroyers;
constexpr auto kDeflectors = &SParticleSystem::deflectors;
constexpr auto kChangers = &SParticleSystem::changers;

}  // namespace

// One family of five operations per kind; destroy marks the element free
// without clearing it.
#define PARTICLE_ELEMENT_FAMILY(Kind, member)                                                          \
    int Particle##Kind##_Create(int ps) { return CreateElement(ParticleSystem_Get(ps), member); }    \
    void Particle##Kind##_Destroy(int ps, int id) {                                                   \
        if (auto* e = FindElement(ps, member, id)) e->used = 0;                                       \
    }                                                                                                 \
    void Particle##Kind##_DestroyAll(int ps) { DestroyAllElements(ps, member); }                      \
    bool Particle##Kind##_Exists(int ps, int id) { return FindElement(ps, member, id) != nullptr; }   \
    void Particle##Kind##_Clear(int ps, int id) {                                                     \
        if (auto* e = FindElement(ps, member, id)) ClearElement(e);                                   \
    }

// A new kind needs more than a line here: a list in the system, its constant above, a ClearElement
// overload and a call in FreeContents, or its elements would leak.
PARTICLE_ELEMENT_FAMILY(Emitter, kEmitters)
PARTICLE_ELEMENT_FAMILY(Attractor, kAttractors)
PARTICLE_ELEMENT_FAMILY(Destroyer, kDestroyers)
PARTICLE_ELEMENT_FAMILY(Deflector, kDeflectors)
PARTICLE_ELEMENT_FAMILY(Changer, kChangers)
#undef PARTICLE_ELEMENT_FAMILY

void ParticleEmitter_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax, int shape,
                               int distribution) {
    if (SParticleEmitter* e = FindElement(ps, kEmitters, id)) {
        SetRegion(e, xmin, xmax, ymin, ymax);
        e->shape = shape;
        e->distribution = distribution;
    }
}

// Only stores the request; no particle is made in this call.
void ParticleEmitter_Stream(int ps, int id, int type, int number) {
    if (SParticleEmitter* e = FindElement(ps, kEmitters, id)) {
        e->particleType = type;
        e->number = number;
    }
}

void ParticleAttractor_SetPosition(int ps, int id, float x, float y) {
    if (SParticleAttractor* e = FindElement(ps, kAttractors, id)) {
        e->x = x;
        e->y = y;
    }
}

void ParticleAttractor_SetForce(int ps, int id, float force, float distance, int kind, bool additive) {
    if (SParticleAttractor* e = FindElement(ps, kAttractors, id)) {
        e->force = force;
        e->distance = distance;
        e->kind = kind;
        e->additive = additive;
    }
}

void ParticleDestroyer_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax, int shape) {
    if (SParticleDestroyer* e = FindElement(ps, kDestroyers, id)) {
        SetRegion(e, xmin, xmax, ymin, ymax);
        e->shape = shape;
    }
}

// Deflectors take no shape, unlike emitters, destroyers and changers.
void ParticleDeflector_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax) {
    if (SParticleDeflector* e = FindElement(ps, kDeflectors, id)) SetRegion(e, xmin, xmax, ymin, ymax);
}

void ParticleDeflector_SetKind(int ps, int id, int kind) {
    if (SParticleDeflector* e = FindElement(ps, kDeflectors, id)) e->kind = kind;
}

void ParticleDeflector_SetFriction(int ps, int id, float friction) {
    if (SParticleDeflector* e = FindElement(ps, kDeflectors, id)) e->friction = friction;
}

void ParticleChanger_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax, int shape) {
    if (SParticleChanger* e = FindElement(ps, kChangers, id)) {
        SetRegion(e, xmin, xmax, ymin, ymax);
        e->shape = shape;
    }
}

void ParticleChanger_SetTypes(int ps, int id, int typeFrom, int typeTo) {
    if (SParticleChanger* e = FindElement(ps, kChangers, id)) {
        e->typeFrom = typeFrom;
        e->typeTo = typeTo;
    }
}

void ParticleChanger_SetKind(int ps, int id, int kind) {
    if (SParticleChanger* e = FindElement(ps, kChangers, id)) e->kind = kind;
}

// ---- Module -------------------------------------------------------------------

void Particle_Init() {
    ParticleType_FreeAll();
    ParticleSystem_DestroyAll();
    // The effects keep ids into both tables just emptied. Without this they would go on using type
    // ids that no longer exist or belong to others.
    Effect_Reset();
}

void Particle_Free() {
    // Goes straight to freeing, as resetting each system first would be wasted on records about to
    // be released.
    FreeSystemTable();
    ParticleType_FreeAll();
    Effect_Reset();
    // Only the final teardown drops the shape textures; Particle_Init leaves them loaded.
    Particle_FreeTextures();
}
