/*
 * Ties a library body to an instance: moves and pushes it, edits its fixtures by index, draws it
 * and tests it against another. Numbers from callers are checked first, and a refused one is
 * reported and changes nothing. Physics_CreateInstanceBody goes from the object's settings through
 * a short-lived fixture to the world's BindFixture. On the way out, Destroy must run before the
 * wrapper is deleted, since the destructor leaves the body alone. The setters for motion, force
 * and mass use body untested, so they must not be called after Destroy or Detach.
 */
#include "Files/Physics/PhysicsObject_Class.h"

#include <cmath>
#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

bool Refuse(const char* what) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: the value is not a number the physics can use", what);
    Code_Error_Runtime(text, false);
    return false;
}

bool Usable2(float x, float y, float limit) { return Physics_Usable(x, limit) && Physics_Usable(y, limit); }

}  // namespace

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world_, b2Body* body_, int32_t slot_, float offsetX_, float offsetY_)
    : world(world_),
      body(body_),
      offsetX(offsetX_),
      offsetY(offsetY_),
      previousX(body_->GetPosition().x),
      previousY(body_->GetPosition().y),
      slot(slot_),
      nextFixtureIndex(0),
      fixtures(16) {}

// HASH_KEEP because library fixtures belong to their body, which frees them itself.
CPhysicsObject::~CPhysicsObject() { fixtures.Free(HASH_KEEP); }

// Each call uses up an index, even when the fixture belongs to another body and is not stored;
// that index then finds nothing. A null fixture is stored and holds its index.
int32_t CPhysicsObject::AddFixture(b2Fixture* fixture) {
    const int32_t index = nextFixtureIndex++;
    bool ours = fixture == nullptr;
    for (b2Fixture* f = body ? body->GetFixtureList() : nullptr; f && !ours; f = f->GetNext()) ours = f == fixture;
    if (ours) fixtures.Insert(index, fixture);
    return index;
}

bool CPhysicsObject::RemoveFixture(int32_t index) {
    HashNode<b2Fixture>* node = fixtures.Find(index);
    if (!node) return false;
    // The value is read before its node is removed, and the world forgets the fixture while the
    // pointer is still valid, ahead of DestroyFixture.
    b2Fixture* fixture = node->value;
    fixtures.Remove(node, HASH_KEEP);
    if (fixture && body && world) {
        world->ForgetFixture(fixture);
        body->DestroyFixture(fixture);
    }
    return true;
}

void CPhysicsObject::Destroy() {
    // DestroyBody is given this object, so body must still be set here. Clearing it afterwards
    // makes a second Destroy skip the world.
    if (world && body) world->DestroyBody(this);
    body = nullptr;
    fixtures.Free(HASH_KEEP);
}

// Lets go without calling the library. A later Destroy finds no world or body and just empties the
// table.
void CPhysicsObject::Detach() {
    body = nullptr;
    world = nullptr;
    fixtures.Free(HASH_KEEP);
}

bool CPhysicsObject::SetPosition(float x, float y) {
    if (!Usable2(x, y, PHYSICS_LENGTH_LIMIT)) return Refuse("phy_position");
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    // SetTransform does not wake a sleeping body.
    body->SetAwake(true);
    return true;
}

bool CPhysicsObject::SetRotation(float degrees) {
    // Converted first, so the limit applies to radians; a NaN or an infinity survives the
    // conversion and is caught.
    const float a = degrees * PHYSICS_PI / 180.0f;
    if (!Physics_Usable(a, PHYSICS_VALUE_LIMIT)) return Refuse("phy_rotation");
    body->SetTransform(body->GetPosition(), a);
    body->SetAwake(true);
    return true;
}

bool CPhysicsObject::SetLinearVelocity(float x, float y) {
    if (!Usable2(x, y, PHYSICS_VALUE_LIMIT)) return Refuse("phy_linear_velocity");
    // The library ignores velocity on a static body, so a non-zero one first turns it kinematic.
    // Setting the velocity back to 0 does not make it static again.
    if (x * x + y * y > 0.0f && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) {
        if (x != 0.0f || y != 0.0f) body->SetAwake(true);
        body->SetLinearVelocity(b2Vec2(x, y));
    }
    body->SetAwake(true);
    return true;
}

bool CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    const float w = degreesPerSecond * PHYSICS_PI / 180.0f;
    if (!Physics_Usable(w, PHYSICS_VALUE_LIMIT)) return Refuse("phy_angular_velocity");
    // Unlike linear velocity, spin does not change a static body's type: the value is dropped and
    // the call still returns true.
    if (body->GetType() != b2_staticBody) {
        if (w != 0.0f) body->SetAwake(true);
        body->SetAngularVelocity(w);
    }
    body->SetAwake(true);
    return true;
}

void CPhysicsObject::ApplyForce(float x, float y, float fx, float fy) {
    if (!Usable2(x, y, PHYSICS_LENGTH_LIMIT) || !Usable2(fx, fy, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_apply_force");
        return;
    }
    // (x, y) is a world point, and away from the centre of mass the force also turns the body. A
    // force of (0, 10) applied 2 m along x from the centre adds a torque of 20.
    if (body->GetType() == b2_dynamicBody) body->ApplyForce(b2Vec2(fx, fy), b2Vec2(x, y), true);
}

void CPhysicsObject::ApplyImpulse(float x, float y, float ix, float iy) {
    if (!Usable2(x, y, PHYSICS_LENGTH_LIMIT) || !Usable2(ix, iy, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_apply_impulse");
        return;
    }
    // An impulse changes velocity at once, whatever the step length: 6 N s on 2 kg adds 3 m/s.
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(x, y), true);
}

void CPhysicsObject::ApplyLocalForce(float x, float y, float fx, float fy) {
    if (!Usable2(x, y, PHYSICS_LENGTH_LIMIT) || !Usable2(fx, fy, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_apply_local_force");
        return;
    }
    if (body->GetType() != b2_dynamicBody) return;
    // GetWorldVector only rotates, while GetWorldPoint rotates and moves. With the body at 90
    // degrees, a local force of (1, 0) pushes along world (0, 1).
    body->ApplyForce(body->GetWorldVector(b2Vec2(fx, fy)), body->GetWorldPoint(b2Vec2(x, y)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float x, float y, float ix, float iy) {
    if (!Usable2(x, y, PHYSICS_LENGTH_LIMIT) || !Usable2(ix, iy, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_apply_local_impulse");
        return;
    }
    if (body->GetType() != b2_dynamicBody) return;
    body->ApplyLinearImpulse(body->GetWorldVector(b2Vec2(ix, iy)), body->GetWorldPoint(b2Vec2(x, y)), true);
}

void CPhysicsObject::ApplyTorque(float torque) {
    if (!Physics_Usable(torque, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_apply_torque");
        return;
    }
    if (body->GetType() == b2_dynamicBody) body->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (!Physics_Usable(impulse, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_apply_angular_impulse");
        return;
    }
    if (body->GetType() == b2_dynamicBody) body->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::SetMassProperties(float mass, float x, float y, float inertia) {
    if (!Physics_Usable(mass, PHYSICS_VALUE_LIMIT) || !Usable2(x, y, PHYSICS_LENGTH_LIMIT) ||
        !Physics_Usable(inertia, PHYSICS_VALUE_LIMIT)) {
        Refuse("physics_mass_properties");
        return;
    }
    if (body->GetType() != b2_dynamicBody) return;
    // The library keeps the inertia about the centre of mass, which must stay
    // positive once the centre's share is taken off.
    const float m = mass > 0.0f ? mass : 1.0f;
    // Inertia is given about the body's origin. Mass 2 centred at (1, 0) takes off 2 * 1 = 2, so
    // an inertia of 3 leaves 1 and passes, while 2 leaves 0 and is refused. With fixed rotation or
    // no inertia the test is skipped, as the library then keeps none.
    if (inertia > 0.0f && !body->IsFixedRotation() && !(inertia - m * (x * x + y * y) > 0.0f)) {
        Code_Error_Runtime("physics_mass_properties: the inertia is too small for the mass and its centre", false);
        return;
    }
    b2MassData data;
    data.mass = mass;
    data.center.Set(x, y);
    data.I = inertia;
    body->SetMassData(&data);
}

bool CPhysicsObject::GetFixtureValue(int32_t index, int which, float* out) const {
    b2Fixture* fixture = FindFixture(index);
    // On false, out is not written. A selector other than friction or density reads restitution.
    if (!fixture) return false;
    switch (which) {
    case PHYSICS_FRICTION: *out = fixture->GetFriction(); break;
    case PHYSICS_DENSITY: *out = fixture->GetDensity(); break;
    default: *out = fixture->GetRestitution(); break;
    }
    return true;
}

bool CPhysicsObject::SetFixtureValue(int32_t index, int which, float value) {
    b2Fixture* fixture = FindFixture(index);
    if (!fixture) return false;
    if (!Physics_Usable(value, PHYSICS_VALUE_LIMIT) || (which == PHYSICS_DENSITY && value < 0.0f)) {
        Refuse(which == PHYSICS_DENSITY ? "physics_set_density" : which == PHYSICS_FRICTION ? "physics_set_friction"
                                                                                            : "physics_set_restitution");
        return false;
    }
    switch (which) {
    case PHYSICS_FRICTION: fixture->SetFriction(value); break;
    case PHYSICS_DENSITY:
        fixture->SetDensity(value);
        // SetDensity leaves the body's mass as it was. This works it out again from the fixtures,
        // which also replaces what SetMassProperties set.
        body->ResetMassData();
        break;
    default: fixture->SetRestitution(value); break;
    }
    return true;
}

// The factor k turns metres into drawing units. Edge and chain shapes are not drawn.
void CPhysicsObject::DebugDraw(float k) {
    if (!body) return;
    const b2Vec2 p = body->GetPosition();
    const float a = body->GetAngle();
    const float c = std::cos(a), s = std::sin(a);
    for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) {
        const b2Shape* shape = fixture->GetShape();
        if (shape->GetType() == b2Shape::e_circle) {
            const float r = shape->m_radius;
            GR_Draw_Ellipse((p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            const int n = polygon->m_count;
            for (int i = 0; i < n; ++i) {
                const b2Vec2& u = polygon->m_vertices[i];
                const b2Vec2& v = polygon->m_vertices[(i + 1) % n];
                // Rotates by the body's angle, moves to its position, then scales. Vertex (1, 0)
                // on a body at (2, 3) turned 90 degrees, with k = 10, lands at (20, 40).
                GR_Draw_Line((u.x * c - u.y * s + p.x) * k, (u.x * s + u.y * c + p.y) * k, (v.x * c - v.y * s + p.x) * k,
                             (v.x * s + v.y * c + p.y) * k);
            }
        }
    }
    // A joint is listed by both of its bodies, so it is drawn twice when both are drawn.
    for (b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next) {
        b2Joint* joint = edge->joint;
        const b2Vec2 anchorA = joint->GetAnchorA(), anchorB = joint->GetAnchorB();
        switch (joint->GetType()) {
        case e_revoluteJoint: {
            const float ax = anchorA.x * k, ay = anchorA.y * k;
            // The arms of the cross are added after scaling, so the mark keeps its size whatever k
            // is.
            GR_Draw_Line(ax - 2, ay - 2, ax + 2, ay + 2);
            GR_Draw_Line(ax - 2, ay + 2, ax + 2, ay - 2);
            break;
        }
        case e_prismaticJoint: GR_Draw_Line(anchorA.x * k, anchorA.y * k, p.x * k, p.y * k); break;
        case e_distanceJoint: GR_Draw_Line(anchorA.x * k, anchorA.y * k, anchorB.x * k, anchorB.y * k); break;
        case e_pulleyJoint: {
            const auto* pulley = static_cast<b2PulleyJoint*>(joint);
            const b2Vec2 groundA = pulley->GetGroundAnchorA(), groundB = pulley->GetGroundAnchorB();
            if (joint->GetBodyA() == body)
                GR_Draw_Line(anchorA.x * k, anchorA.y * k, groundA.x * k, groundA.y * k);
            else
                GR_Draw_Line(anchorB.x * k, anchorB.y * k, groundB.x * k, groundB.y * k);
            GR_Draw_Line(groundA.x * k, groundA.y * k, groundB.x * k, groundB.y * k);
            break;
        }
        default: break;
        }
    }
}

bool Physics_TestOverlap(CObjectInstance* instance, CObjectInstance* other, float x, float y, float angle) {
    CPhysicsObject* a = instance ? instance->physicsObject : nullptr;
    CPhysicsObject* b = other ? other->physicsObject : nullptr;
    if (!a || !b || !a->body || !b->body) return false;
    if (!Physics_Usable(x, PHYSICS_LENGTH_LIMIT) || !Physics_Usable(y, PHYSICS_LENGTH_LIMIT) ||
        !Physics_Usable(angle, PHYSICS_VALUE_LIMIT))
        return Refuse("physics_test_overlap");
    // Tries the instance at the given place without moving its body; the angle is in radians. The
    // other body is taken where it stands.
    const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& otherPlace = b->body->GetTransform();
    // A chain has one child for each of its edges, so the children are tried pair by pair. Only
    // geometry counts: sensor flags and collision filters play no part.
    for (b2Fixture* fa = a->body->GetFixtureList(); fa; fa = fa->GetNext())
        for (b2Fixture* fb = b->body->GetFixtureList(); fb; fb = fb->GetNext())
            for (int32 ca = 0; ca < fa->GetShape()->GetChildCount(); ++ca)
                for (int32 cb = 0; cb < fb->GetShape()->GetChildCount(); ++cb)
                    if (b2TestOverlap(fa->GetShape(), ca, fb->GetShape(), cb, placed, otherPlace)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// An object's own physics settings made into a body for each instance.

void Physics_CreateInstanceBody(CObjectInstance* instance, CGameRoom* room) {
    CObjectDef* object = instance->object;
    CPhysicsWorld* world = room ? room->physicsWorld : nullptr;
    // Without physics, a world in the room or a sprite, the instance gets no body and nothing is
    // reported.
    if (!object || !object->usesPhysics || !world || !Sprite_Get(instance->sprite_index)) return;
    const char* name = object->name ? object->name : "<undefined>";
    char text[1024];
    if (!object->PhysicsShapeUsable()) {
        std::snprintf(text, sizeof text, "Corrupt shape data for %s\n", name);
        Code_Error_Runtime(text, false);
        return;
    }
    const float k = world->Scale();
    const float xs = instance->image_xscale, ys = instance->image_yscale;
    CPhysicsFixture* fixture = PhysicsFixture_Create();
    bool shaped = true;
    if (object->physicsShape == 0) {
        // Shape 0 is a circle with its radius in the x of point 1. A radius of 32 with k = 0.1 and
        // both scales 2 gives 6.4. Unequal scales, a flip on one axis included, are reported and
        // the radius stays unscaled.
        float radius = object->physicsPoints[1].x * k;
        if (std::fabs(ys - xs) < 0.0001f) {
            radius *= std::fabs(xs);
        } else {
            std::snprintf(text, sizeof text,
                          "Image scale for physics object using circle collision should not vary across axes: %s\n",
                          name);
            Code_Error_Runtime(text, false);
        }
        shaped = fixture->SetCircleShape(radius);
    } else {
        fixture->SetPolygonShape();
        const int n = object->physicsPointCount;
        // A flip on one axis reverses the winding, so the points are taken backwards to stay
        // clockwise. Two flips amount to a half turn and keep the order.
        const bool mirrored = xs * ys < 0.0f;
        for (int i = 0; i < n; ++i) {
            const ObjectPhysicsPoint& point = object->physicsPoints[mirrored ? n - 1 - i : i];
            fixture->AddPoint(point.x * k * xs, point.y * k * ys);
        }
    }
    fixture->linearDamping = object->physicsLinearDamping;
    fixture->angularDamping = object->physicsAngularDamping;
    fixture->definition.isSensor = object->physicsSensor != 0;
    fixture->definition.filter.groupIndex = static_cast<int16>(object->physicsGroup);
    fixture->definition.density = object->physicsDensity;
    fixture->definition.restitution = object->physicsRestitution;
    fixture->definition.friction = object->physicsFriction;
    fixture->awake = object->physicsAwake;
    if (object->physicsKinematic) fixture->kinematic = 1;
    const b2FixtureDef& d = fixture->definition;
    // Written as a negated >= so that a NaN density fails as well.
    if (!shaped || !(d.density >= 0.0f) || !Physics_Usable(d.density, PHYSICS_VALUE_LIMIT) ||
        !Physics_Usable(d.friction, PHYSICS_VALUE_LIMIT) || !Physics_Usable(d.restitution, PHYSICS_VALUE_LIMIT)) {
        std::snprintf(text, sizeof text, "Physics settings of %s the physics cannot use: no body made\n", name);
        Code_Error_Runtime(text, false);
    } else {
        world->BindFixture(fixture, instance, 0, 0);
    }
    // Bodies keep nothing of the recipe: it would only fill the registry.
    PhysicsFixture_Delete(fixture->id);
}

void Physics_DestroyInstanceBody(CObjectInstance* instance) {
    CPhysicsObject* object = instance->physicsObject;
    if (!object) return;
    // Takes the body out of the world, which delete alone would not do. The pointer is cleared
    // below, so a repeated call returns early.
    object->Destroy();
    delete object;
    instance->physicsObject = nullptr;
}

void Physics_RecreateInstanceBody(CObjectInstance* instance, CGameRoom* room) {
    // Nothing is carried over here from the old body: the new one is built from the object's
    // settings. If creation returns early, the instance is left without a body.
    Physics_DestroyInstanceBody(instance);
    Physics_CreateInstanceBody(instance, room);
}
