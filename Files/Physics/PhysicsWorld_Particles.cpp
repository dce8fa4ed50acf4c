// The world's side of its particles: the group table game code holds indices
// into, the pending group definition, the data export and the sprite drawing.
#include <cmath>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------
// Group table

int32_t CPhysicsWorld::AddParticleGroup(CParticleGroup* group) {
    for (int32_t i = 0; i < m_groupTableSize; ++i) {
        // The lowest free slot wins, so a slot number given out earlier can come to stand for a
        // different group once ForgetParticleGroup has cleared it.
        if (m_groupTable[i]) continue;
        m_groupTable[i] = group;
        return i;
    }
    const int32_t old = m_groupTableSize;
    // Always at least one more than the old size, even from nothing: 0 grows to 1, 1 to 3, 3 to 6,
    // 6 to 10. That is why writing to slot old below stays inside the new table.
    const int32_t size = (old * 3 + 3) / 2;
    auto* table = static_cast<CParticleGroup**>(MemMgr_Alloc(sizeof(CParticleGroup*) * static_cast<size_t>(size)));
    // Groups keep their slot numbers through the move, since callers hold these numbers. The rest
    // must be null, because null is what marks a slot as free.
    for (int32_t i = 0; i < size; ++i) table[i] = i < old ? m_groupTable[i] : nullptr;
    MemMgr_Free(m_groupTable);
    m_groupTable = table;
    m_groupTableSize = size;
    m_groupTable[old] = group;
    return old;
}

CParticleGroup* CPhysicsWorld::ParticleGroup(int32_t slot) const {
    // Slot numbers come from callers, so the range is checked here; a cleared slot gives null as
    // well.
    return slot >= 0 && slot < m_groupTableSize ? m_groupTable[slot] : nullptr;
}

void CPhysicsWorld::ForgetParticleGroup(const CParticleGroup* group) {
    // Compares pointers only and never reads the group. The table does not shrink, so the other
    // slot numbers stay valid.
    for (int32_t i = 0; i < m_groupTableSize; ++i)
        if (m_groupTable[i] == group) m_groupTable[i] = nullptr;
}

// ---------------------------------------------------------------------------
// Pending group

void CPhysicsWorld::SetPendingCircle(float radius) {
    auto* circle = new b2CircleShape();
    // The sign is dropped, so a radius of -2 gives the same circle as 2.
    circle->m_radius = std::fabs(radius);
    delete m_pendingShape;
    m_pendingShape = circle;
    m_pendingPointCount = 0;
}

void CPhysicsWorld::SetPendingBox(float halfWidth, float halfHeight) {
    auto* box = new b2PolygonShape();
    // Half extents, so 3 by 2 makes a box 6 by 4 metres around the origin. A single negative
    // extent would reverse the winding of the corners, hence the absolute values.
    box->SetAsBox(std::fabs(halfWidth), std::fabs(halfHeight));
    delete m_pendingShape;
    m_pendingShape = box;
    m_pendingPointCount = -1;  // a finished polygon: no points to gather
}

void CPhysicsWorld::SetPendingPolygon() {
    delete m_pendingShape;
    // Has no corners yet: AddPendingPoint gathers them apart from the shape, and EndParticleGroup
    // builds the polygon from them.
    m_pendingShape = new b2PolygonShape();
    m_pendingPointCount = 0;
}

bool CPhysicsWorld::AddPendingPoint(float x, float y) {
    // The null test has to come before GetType. The upper bound protects the fixed point array,
    // and the negative count turns away finished boxes.
    if (!m_pendingShape || m_pendingShape->GetType() != b2Shape::e_polygon || m_pendingPointCount < 0 ||
        m_pendingPointCount >= b2_maxPolygonVertices)
        return false;
    m_pendingPoints[m_pendingPointCount++] = b2Vec2(x, y);
    return true;
}

int32_t CPhysicsWorld::EndParticleGroup() {
    if (!m_pendingShape) return -1;
    if (m_pendingShape->GetType() == b2Shape::e_polygon && m_pendingPointCount >= 0) {
        // The hull of the gathered points, when they have one the library can use.
        if (m_pendingPointCount < 3 || !Physics_PolygonUsable(m_pendingPoints, m_pendingPointCount)) return -1;
        // Works on the pending shape in place and leaves the points and their count alone, so
        // ending again rebuilds the same hull, or a larger one if points were added in between.
        static_cast<b2PolygonShape*>(m_pendingShape)->Set(m_pendingPoints, m_pendingPointCount);
    }
    b2AABB box;
    // Bounds of the untransformed shape. Circle and box sizes were taken unchecked, so this is
    // where an unusable extent is turned away before the particle system sees it.
    m_pendingShape->ComputeAABB(&box, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
    if (!Physics_Usable(box.lowerBound.x, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(box.lowerBound.y, PHYSICS_LENGTH_LIMIT) ||
        !Physics_Usable(box.upperBound.x, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(box.upperBound.y, PHYSICS_LENGTH_LIMIT))
        return -1;
    // A copy, so pendingGroup itself keeps its settings. The shape is only lent through it: the
    // world still owns it and can make further groups from it.
    SParticleGroupDef def = pendingGroup;
    def.shape = m_pendingShape;
    def.destroyAutomatically = true;
    CParticleGroup* group = m_particles->CreateParticleGroup(def);
    return group ? AddParticleGroup(group) : -1;
}

// ---------------------------------------------------------------------------
// Export

void CPhysicsWorld::WriteParticleData(IBuffer* buffer, int32_t first, int32_t count, uint32_t dataFlags) {
    const int32_t position = buffer->m_Position;
    const uint32_t* flags = m_particles->Flags();
    const b2Vec2* positions = m_particles->Positions();
    const b2Vec2* velocities = m_particles->Velocities();
    const SParticleColour* colours = m_particles->Colours();
    const int32_t* user = m_particles->UserData();
    const float k = m_pixelsPerMetre;
    ScriptValue v;
    auto put = [&](int type, double value) {
        // Every value travels as a double, which holds any 32-bit integer exactly, so flags and
        // packed colours lose nothing.
        ScriptValue_InitReal(&v, value);
        return buffer->Write(type, &v) == 0;
    };
    const int32_t end = first + count;
    // Also bounded by the live count, so asking for too many particles writes fewer instead of
    // reading past the arrays.
    for (int32_t i = first; i < end && i < m_particles->GetCount(); ++i) {
        bool ok = true;
        // Fields follow in fixed order: flags, position, velocity, colour, user data. A reader
        // must use the same dataFlags; 3, for example, gives three values per particle: flags, x,
        // y.
        if (ok && (dataFlags & 1)) ok = put(eBuffer_U32, flags[i]);
        if (ok && (dataFlags & 2)) ok = put(eBuffer_F32, positions[i].x * k) && put(eBuffer_F32, positions[i].y * k);
        if (ok && (dataFlags & 4)) ok = put(eBuffer_F32, velocities[i].x * k) && put(eBuffer_F32, velocities[i].y * k);
        if (ok && (dataFlags & 8)) {
            const SParticleColour& c = colours[i];
            // Alpha goes in the top byte, then red, green and blue: a 255, r 255, g 128, b 0 packs
            // to 0xFFFF8000. Widening to unsigned first keeps a high alpha out of an int's sign
            // bit.
            ok = put(eBuffer_U32, static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
                                      static_cast<uint32_t>(c.g) << 8 | c.b);
        }
        if (ok && (dataFlags & 16)) ok = put(eBuffer_S32, user[i]);
        // A full buffer takes no more; what fitted stays.
        if (!ok) break;
    }
    buffer->Seek(0, position);
}

// ---------------------------------------------------------------------------
// Drawing

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, int32_t spriteIndex, int32_t frame,
                                  const ParticleDrawExt* ext) {
    CSprite* sprite = Sprite_Get(spriteIndex);
    if (!sprite || !sprite->entries || sprite->frameCount <= 0) return;
    // Wraps any frame number into range: with 4 frames, 9 becomes 1, and -1 stays -1 after the
    // remainder, then becomes 3.
    int32_t f = frame % sprite->frameCount;
    if (f < 0) f += sprite->frameCount;
    const TexturePageEntry* e = sprite->entries[f];
    if (!e || !GR_Texture_Exists(e->texture)) return;
    TextureEntry* texture = GR_Texture_Get(e->texture);
    if (!texture) return;

    const int32_t n = m_particles->GetCount();
    const uint32_t* flags = m_particles->Flags();
    const int32_t* user = m_particles->UserData();
    auto chosen = [&](int32_t i) {
        // Particles without flags pass every mask. With mask 4, flags 0 and 6 are drawn and 2 is
        // not. Category 0 takes all categories.
        return (flags[i] == 0 || (flags[i] & typeMask) != 0) && (category == 0 || user[i] == category);
    };
    int32_t drawn = 0;
    // Counted first because the vertices are reserved in one block; the drawing loop must apply
    // the same test to fill exactly that many.
    for (int32_t i = 0; i < n; ++i) drawn += chosen(i) ? 1 : 0;
    if (drawn == 0) return;
    auto* v = reinterpret_cast<VertexPosColourTex*>(
        Graphics::AllocVerts(PRIM_TRIANGLELIST, texture->texture, LAYOUT_POS_COLOUR_TEX, drawn * 6));
    if (!v) return;

    const float width = e->targetWidth == 0 ? 1.0f : e->targetWidth;
    const float height = e->targetHeight == 0 ? 1.0f : e->targetHeight;
    const float u0 = e->sourceX * texture->inverseWidth, u1 = (e->sourceX + e->sourceWidth) * texture->inverseWidth;
    const float v0 = e->sourceY * texture->inverseHeight, v1 = (e->sourceY + e->sourceHeight) * texture->inverseHeight;
    // From the sprite's origin to the image's left edge: targetX 2 with origin 16 gives -14, so
    // the quad starts 14 pixels left of the particle.
    const float ox = static_cast<float>(e->targetX - sprite->xOrigin);
    const float oy = static_cast<float>(e->targetY - sprite->yOrigin);
    float theta = 0, c = 1, s = 0;
    uint32_t extColour = 0;
    if (ext) {
        theta = ext->angle * PHYSICS_PI / 180.0f;
        c = std::cos(theta);
        s = std::sin(theta);
        // One colour for the whole call; the particles' own colours are used only without ext.
        extColour = GR_Texture_MakeVertexColour(ext->colour, ext->alpha);
    }
    const b2Vec2* positions = m_particles->Positions();
    const SParticleColour* colours = m_particles->Colours();
    const float k = m_pixelsPerMetre;
    auto put = [&](VertexPosColourTex* out, float x, float y, uint32_t colour, float u, float tv) {
        out->x = x;
        out->y = y;
        out->z = GR_Depth;
        out->colour = colour;
        out->u = u;
        out->v = tv;
    };
    for (int32_t i = 0; i < n; ++i) {
        if (!chosen(i)) continue;
        const float px = positions[i].x * k, py = positions[i].y * k;
        float xy[8];
        uint32_t colour;
        if (!ext) {
            const float l = px + ox, t = py + oy, r = l + width, b = t + height;
            const float corners[8] = {l, t, r, t, r, b, l, b};
            std::memcpy(xy, corners, sizeof xy);
            const SParticleColour& pc = colours[i];
            colour = static_cast<uint32_t>(pc.a) << 24 | static_cast<uint32_t>(pc.r) << 16 |
                     static_cast<uint32_t>(pc.g) << 8 | pc.b;
        } else {
            // The offset is scaled along with the size, which keeps the origin on the particle: ox
            // -8, width 16 and scale 2 span -16 to 16.
            const float l = ox * ext->xScale, r = l + width * ext->xScale;
            const float t = oy * ext->yScale, b = t + height * ext->yScale;
            const float dx[4] = {l, r, r, l}, dy[4] = {t, t, b, b};
            for (int j = 0; j < 4; ++j) {
                // In radians, about 0.06 degrees; smaller turns are drawn straight.
                if (std::fabs(theta) < 0.001f) {
                    xy[2 * j] = px + dx[j];
                    xy[2 * j + 1] = py + dy[j];
                } else {
                    // At 90 degrees the corner (10, 0) lands at (0, -10), which is
                    // counterclockwise where y grows downwards.
                    xy[2 * j] = px + dx[j] * c + dy[j] * s;
                    xy[2 * j + 1] = py - dx[j] * s + dy[j] * c;
                }
            }
            colour = extColour;
        }
        // Corners run top left, top right, bottom right, bottom left; the two triangles share the
        // diagonal from first to third.
        put(v + 0, xy[0], xy[1], colour, u0, v0);
        put(v + 1, xy[2], xy[3], colour, u1, v0);
        put(v + 2, xy[4], xy[5], colour, u1, v1);
        put(v + 3, xy[4], xy[5], colour, u1, v1);
        put(v + 4, xy[6], xy[7], colour, u0, v1);
        put(v + 5, xy[0], xy[1], colour, u0, v0);
        v += 6;
    }
}
