// Particles: the engine-wide tables of particle types and particle systems, the
// systems' five kinds of elements (emitters, attractors, destroyers, deflectors
// and changers), creation, the per-step update, drawing by depth, and the 14
// built-in shape textures.
//
// Ids are indexes into their table; slots are never removed, destroyed ones are
// reused lowest first. Every operation ignores an id that is out of range or
// names a free slot. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Texture.h"

class Texture;

// ---- Types ------------------------------------------------------------------

constexpr int PARTICLE_SHAPE_COUNT = 14;

enum ParticleColourMode : int32_t {
    PARTICLE_COLOUR_ONE = 0,  // colour 1
    PARTICLE_COLOUR_TWO = 1,  // colour 1 to colour 2 over the life
    PARTICLE_COLOUR_THREE = 2,
    PARTICLE_COLOUR_RGB = 3,  // ranges drawn at birth
    PARTICLE_COLOUR_HSV = 4,
    PARTICLE_COLOUR_MIX = 5,
};

struct SParticleType {
    uint8_t used;
    int32_t sprite;  // -1: the shape is drawn
    bool animate, stretch, randomImage;
    int32_t shape;
    float sizeMin, sizeMax, sizeIncrement, sizeWiggle;
    float xScale, yScale;
    int32_t lifeMin, lifeMax;
    int32_t deathType, deathNumber;  // a negative number: one with chance 1 in its magnitude
    int32_t stepType, stepNumber;
    float speedMin, speedMax, speedIncrement, speedWiggle;
    float directionMin, directionMax, directionIncrement, directionWiggle;
    float gravityAmount, gravityDirection;
    float orientationMin, orientationMax, orientationIncrement, orientationWiggle;
    bool orientationRelative;
    int32_t colourMode;
    int32_t colour[6];  // by mode: colours, or min/max of three channels
    float alpha1, alpha2, alpha3;
    bool additive;
};

struct ParticleTypeTable {
    SParticleType** items;  // managed block of count records
    int32_t count;
};
extern ParticleTypeTable g_ParticleTypes;

int ParticleType_Create();
void ParticleType_Destroy(int id);
bool ParticleType_Exists(int id);
void ParticleType_Clear(int id);
void ParticleType_FreeAll();
// The record of a slot in the table, used or not (live particles of a destroyed
// type read its cleared record); null out of range.
inline SParticleType* ParticleType_Record(int id) {
    return id >= 0 && id < g_ParticleTypes.count ? g_ParticleTypes.items[id] : nullptr;
}

void ParticleType_SetShape(int id, int shape);
void ParticleType_SetSprite(int id, int sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSize(int id, float min, float max, float increment, float wiggle);
void ParticleType_SetScale(int id, float xScale, float yScale);
void ParticleType_SetLife(int id, int min, int max);
void ParticleType_SetStep(int id, int number, int type);
void ParticleType_SetDeath(int id, int number, int type);
void ParticleType_SetSpeed(int id, float min, float max, float increment, float wiggle);
void ParticleType_SetDirection(int id, float min, float max, float increment, float wiggle);
void ParticleType_SetOrientation(int id, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_SetGravity(int id, float amount, float direction);
void ParticleType_SetColour1(int id, int colour);
void ParticleType_SetColour2(int id, int colour1, int colour2);
void ParticleType_SetColour3(int id, int colour1, int colour2, int colour3);
void ParticleType_SetColourRGB(int id, int redMin, int redMax, int greenMin, int greenMax, int blueMin, int blueMax);
void ParticleType_SetColourHSV(int id, int hueMin, int hueMax, int satMin, int satMax, int valMin, int valMax);
void ParticleType_SetColourMix(int id, int colour1, int colour2);
void ParticleType_SetAlpha1(int id, float alpha);
void ParticleType_SetAlpha2(int id, float alpha1, float alpha2);
void ParticleType_SetAlpha3(int id, float alpha1, float alpha2, float alpha3);
void ParticleType_SetBlend(int id, bool additive);

// ---- Systems and their elements ---------------------------------------------

struct SParticle {
    bool alive;
    int32_t type;
    int32_t age, life;
    float x, y;
    float previousX, previousY;
    float speed, direction, orientation;
    int32_t colour;
    float alpha, size;
    int32_t imageStart;
    int32_t seed;  // 0..99999: the phase of the wobbles
    // Most particles keep their direction and turn for life: the sine and
    // cosine of the direction the step moves along and of the angle the
    // drawing turns by are kept until the angle changes (a zeroed record
    // knows none).
    GR_TurnMemo motionTurn, drawTurn;
};

enum ParticleRegionShape : int32_t {
    PS_SHAPE_RECTANGLE = 0,
    PS_SHAPE_ELLIPSE = 1,
    PS_SHAPE_DIAMOND = 2,
    PS_SHAPE_LINE = 3,
};
enum ParticleDistribution : int32_t { PS_DISTR_LINEAR = 0, PS_DISTR_GAUSSIAN = 1, PS_DISTR_INVGAUSSIAN = 2 };
enum ParticleForce : int32_t { PS_FORCE_CONSTANT = 0, PS_FORCE_LINEAR = 1, PS_FORCE_QUADRATIC = 2 };
enum ParticleDeflect : int32_t { PS_DEFLECT_VERTICAL = 0, PS_DEFLECT_HORIZONTAL = 1 };
enum ParticleChange : int32_t { PS_CHANGE_ALL = 0, PS_CHANGE_SHAPE = 1, PS_CHANGE_MOTION = 2 };

struct SParticleEmitter {
    uint8_t used;
    int32_t number;  // per step; 0: not streaming
    float xmin, xmax, ymin, ymax;
    int32_t distribution, shape, particleType;
};
struct SParticleAttractor {
    uint8_t used;
    float x, y, force, distance;
    int32_t kind;
    bool additive;
};
struct SParticleDestroyer {
    uint8_t used;
    float xmin, xmax, ymin, ymax;
    int32_t shape;
};
struct SParticleDeflector {
    uint8_t used;
    float xmin, xmax, ymin, ymax;
    int32_t kind;
    float friction;
};
struct SParticleChanger {
    uint8_t used;
    float xmin, xmax, ymin, ymax;
    int32_t shape, typeFrom, typeTo, kind;
};

// Grows one entry at a time and never shrinks until freed whole: length and
// count are always equal.
template <typename T>
struct ParticleElementList {
    int32_t length;
    T** items;
    int32_t count;
};

struct SParticleSystem {
    uint8_t used;
    int32_t capacity;
    SParticle* particles;  // one contiguous block, oldest first
    int32_t count;
    ParticleElementList<SParticleEmitter> emitters;
    ParticleElementList<SParticleAttractor> attractors;
    ParticleElementList<SParticleDestroyer> destroyers;
    ParticleElementList<SParticleDeflector> deflectors;
    ParticleElementList<SParticleChanger> changers;
    bool oldToNew;
    float depth;
    float x, y;
    bool automaticUpdate, automaticDraw;
    uint32_t drawnPass;  // the drawing pass that drew it last
};

struct ParticleSystemTable {
    SParticleSystem** items;
    int32_t count;
};
extern ParticleSystemTable g_ParticleSystems;

// The system of a used slot, else null.
inline SParticleSystem* ParticleSystem_Get(int id) {
    if (id < 0 || id >= g_ParticleSystems.count) return nullptr;
    SParticleSystem* system = g_ParticleSystems.items[id];
    return system->used ? system : nullptr;
}

int ParticleSystem_Create();
void ParticleSystem_Destroy(int id);
bool ParticleSystem_Exists(int id);
void ParticleSystem_Clear(int id);
void ParticleSystem_SetDrawOrder(int id, bool oldToNew);
void ParticleSystem_SetDepth(int id, float depth);
void ParticleSystem_SetPosition(int id, float x, float y);
void ParticleSystem_SetAutoUpdate(int id, bool on);
void ParticleSystem_SetAutoDraw(int id, bool on);
int ParticleSystem_ParticleCount(int id);
void ParticleSystem_ClearParticles(int id);
// Frees a system's particle records (none left, no room for any).
void ParticleSystem_FreeParticles(SParticleSystem* s);
void ParticleSystem_DestroyAll();

// Each creates answer the element id, or -1 when the system slot is not used.
int ParticleEmitter_Create(int ps);
void ParticleEmitter_Destroy(int ps, int id);
void ParticleEmitter_DestroyAll(int ps);
bool ParticleEmitter_Exists(int ps, int id);
void ParticleEmitter_Clear(int ps, int id);
void ParticleEmitter_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax, int shape,
                               int distribution);
void ParticleEmitter_Stream(int ps, int id, int type, int number);

int ParticleAttractor_Create(int ps);
void ParticleAttractor_Destroy(int ps, int id);
void ParticleAttractor_DestroyAll(int ps);
bool ParticleAttractor_Exists(int ps, int id);
void ParticleAttractor_Clear(int ps, int id);
void ParticleAttractor_SetPosition(int ps, int id, float x, float y);
void ParticleAttractor_SetForce(int ps, int id, float force, float distance, int kind, bool additive);

int ParticleDestroyer_Create(int ps);
void ParticleDestroyer_Destroy(int ps, int id);
void ParticleDestroyer_DestroyAll(int ps);
bool ParticleDestroyer_Exists(int ps, int id);
void ParticleDestroyer_Clear(int ps, int id);
void ParticleDestroyer_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax, int shape);

int ParticleDeflector_Create(int ps);
void ParticleDeflector_Destroy(int ps, int id);
void ParticleDeflector_DestroyAll(int ps);
bool ParticleDeflector_Exists(int ps, int id);
void ParticleDeflector_Clear(int ps, int id);
void ParticleDeflector_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax);
void ParticleDeflector_SetKind(int ps, int id, int kind);
void ParticleDeflector_SetFriction(int ps, int id, float friction);

int ParticleChanger_Create(int ps);
void ParticleChanger_Destroy(int ps, int id);
void ParticleChanger_DestroyAll(int ps);
bool ParticleChanger_Exists(int ps, int id);
void ParticleChanger_Clear(int ps, int id);
void ParticleChanger_SetRegion(int ps, int id, float xmin, float xmax, float ymin, float ymax, int shape);
void ParticleChanger_SetTypes(int ps, int id, int typeFrom, int typeTo);
void ParticleChanger_SetKind(int ps, int id, int kind);

// Module start-up: both tables emptied.
void Particle_Init();
// Shutdown: every system's particles and elements, both tables, the shape textures.
void Particle_Free();

// ---- Creation and update --------------------------------------------------------

// min + a draw of the distribution over max - min (min alone when max is not above it).
float Particle_RandomInRange(float min, float max, int distribution);
// Birth of one particle of a used type; nothing for any other id.
void ParticleType_InitParticle(float x, float y, int type, SParticle* particle);
void ParticleColour_Update(SParticle* particle);
void Particle_VectorToMotion(float vx, float vy, float* direction, float* speed);

// Prints "part_particles_create :: ..." on the trace console for a bad system
// or type; a number that cannot be held makes none and says so.
void ParticleSystem_CreateParticles(int ps, float x, float y, int type, int number);
void ParticleSystem_CreateParticlesColour(int ps, float x, float y, int type, int colour, int number);
void ParticleEmitter_Burst(int ps, int emitter, int type, int number);
void ParticleSystem_Update(int ps);
// The frame's particle stage: every used system with automatic update on.
void ParticleSystem_UpdateAll();

// ---- Drawing ------------------------------------------------------------------

void ParticleSystem_Draw(int ps);
// The depth merge of the room's drawing pass. MaxDepth starts a pass; in a pass
// each system is drawn once, by the first DrawAtDepth within 0.01 of its depth.
// Depths below -1e8 mean no more systems.
float ParticleSystem_MaxDepth();
float ParticleSystem_NextDepth(float depth);
void ParticleSystem_DrawAtDepth(float depth);

// Start-up, once the device exists: shape n from built-in image n + 1.
void Particle_CreateTextures();
void Particle_FreeTextures();
// The texture of shape 0..13 (null when it could not be made).
Texture* Particle_ShapeTexture(int shape);
