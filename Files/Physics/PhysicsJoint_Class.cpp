/*
 * Wraps library joints in records with an id and offers numbered fields to read and change them.
 * PhysicsJoint_Create makes the library joint, registers the wrapper and applies its spring;
 * GetValue and SetValue then choose the library type by the wrapper's kind. Deletion keeps the
 * library's order: gears go before the joints they couple, and a joint is destroyed while its
 * world still lives. PhysicsJoint_ForgetWorld is the other way out and drops a world's wrappers
 * without touching the library.
 */
#include "Files/Physics/PhysicsJoint_Class.h"

#include <cfloat>
#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Platform/Hash.h"

namespace {

Hash<CPhysicsJoint> g_joints(512);
int32_t g_lastJointId = 0;

// Limits are read in degrees (fields 19 and 20) while the library holds radians. Fields 7 and 8
// are passed on unconverted.
constexpr float kDegrees = 180.0f / PHYSICS_PI;

// The solver skips sleeping bodies, so a motor change on a joint at rest would not show until
// something else woke them.
void WakeBodies(b2Joint* joint) {
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

// The inverse step length the library asks for: the update speed.
float InverseStep(const CPhysicsWorld* world) { return world ? static_cast<float>(world->updateSpeed) : 0.0f; }

bool RefuseValue(int field) {
    char text[128];
    std::snprintf(text, sizeof text, "physics_joint_set_value: field %d cannot take that value", field);
    Code_Error_Runtime(text, false);
    return false;
}

}  // namespace

int32_t PhysicsJoint_Create(CPhysicsWorld* world, const b2JointDef& definition, PhysicsJointKind kind, float frequency,
                            float dampingRatio) {
    // The definition's own type decides what the library builds. The kind passed in must match it,
    // because the casts in this file go by kind.
    b2Joint* joint = world->World()->CreateJoint(&definition);
    auto* wrapper = new CPhysicsJoint{world, joint, ++g_lastJointId, kind, frequency, dampingRatio};
    g_joints.Insert(wrapper->id, wrapper);
    PhysicsJoint_ApplySpring(wrapper);
    return wrapper->id;
}

// The library's helper turns frequency f and damping ratio z into stiffness m w^2 and damping 2 m
// z w, where w = 2 pi f and m is the combined mass of the pair. Two bodies of 2 kg give m = 1, so
// 1 Hz at ratio 0.5 gives about 39.5 and 6.28. Masses are read at the time of the call, so a later
// mass change needs another call to count.
void PhysicsJoint_ApplySpring(CPhysicsJoint* wrapper) {
    float stiffness = 0, damping = 0;
    b2Joint* joint = wrapper->joint;
    switch (wrapper->kind) {
    case PHYSICS_JOINT_DISTANCE: {
        b2LinearStiffness(stiffness, damping, wrapper->frequency, wrapper->dampingRatio, joint->GetBodyA(),
                          joint->GetBodyB());
        auto* distance = static_cast<b2DistanceJoint*>(joint);
        distance->SetStiffness(stiffness);
        distance->SetDamping(damping);
        break;
    }
    case PHYSICS_JOINT_WHEEL: {
        b2LinearStiffness(stiffness, damping, wrapper->frequency, wrapper->dampingRatio, joint->GetBodyA(),
                          joint->GetBodyB());
        auto* wheel = static_cast<b2WheelJoint*>(joint);
        wheel->SetStiffness(stiffness);
        wheel->SetDamping(damping);
        break;
    }
    // A weld springs in rotation, so moments of inertia take the place of masses.
    case PHYSICS_JOINT_WELD: {
        b2AngularStiffness(stiffness, damping, wrapper->frequency, wrapper->dampingRatio, joint->GetBodyA(),
                           joint->GetBodyB());
        auto* weld = static_cast<b2WeldJoint*>(joint);
        weld->SetStiffness(stiffness);
        weld->SetDamping(damping);
        break;
    }
    default: break;
    }
}

CPhysicsJoint* PhysicsJoint_Find(int32_t id) { return g_joints.FindValue(id); }

// Walks the buckets one by one, since the table is keyed by id and not by pointer; mask is the
// index of the last bucket. The cost grows with the joints of all worlds together.
CPhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint) {
    if (!g_joints.buckets) return nullptr;
    for (int32_t b = 0; b <= g_joints.mask; ++b)
        for (HashNode<CPhysicsJoint>* node = g_joints.buckets[b].head; node; node = node->next)
            if (node->value->joint == joint) return node->value;
    return nullptr;
}

// The world argument is unused: the wrapper knows its world, which is why the recursive call can
// pass nullptr.
bool PhysicsJoint_Delete(CPhysicsWorld*, int32_t id) {
    CPhysicsJoint* wrapper = PhysicsJoint_Find(id);
    if (!wrapper) return false;
    b2World* world = wrapper->world->World();
    b2Joint* joint = wrapper->joint;
    // A gear keeps pointers to the two joints it couples: it goes before either.
    if (joint->GetType() == e_revoluteJoint || joint->GetType() == e_prismaticJoint) {
        // Each restart from the head follows the removal of one gear, so the walk ends. The
        // recursion goes one level deep, because a gear is neither revolute nor prismatic and
        // skips this block.
        for (b2Joint* other = world->GetJointList(); other;) {
            b2Joint* next = other->GetNext();
            if (other->GetType() == e_gearJoint) {
                auto* gear = static_cast<b2GearJoint*>(other);
                if (gear->GetJoint1() == joint || gear->GetJoint2() == joint) {
                    CPhysicsJoint* gearWrapper = PhysicsJoint_FindByJoint(gear);
                    if (gearWrapper)
                        PhysicsJoint_Delete(nullptr, gearWrapper->id);
                    else
                        world->DestroyJoint(gear);
                    next = world->GetJointList();  // the list changed under the walk
                }
            }
            other = next;
        }
    }
    // HASH_KEEP leaves the wrapper to the delete below. It leaves the table first, so no lookup
    // can find a wrapper whose joint is already destroyed.
    g_joints.RemoveKey(id, HASH_KEEP);
    world->DestroyJoint(joint);
    delete wrapper;
    return true;
}

// Compares world pointers without following them. The wrapper has no destructor, so deleting it
// does not reach the library joint.
void PhysicsJoint_ForgetWorld(CPhysicsWorld* world) {
    if (!g_joints.buckets) return;
    for (int32_t b = 0; b <= g_joints.mask; ++b) {
        for (HashNode<CPhysicsJoint>* node = g_joints.buckets[b].head; node;) {
            // Read ahead, because node is gone after Remove.
            HashNode<CPhysicsJoint>* next = node->next;
            if (node->value->world == world) g_joints.Remove(node, HASH_DELETE);
            node = next;
        }
    }
}

int32_t PhysicsJoint_Count() { return g_joints.count; }

void CPhysicsJoint::EnableMotor(bool flag) {
    switch (joint->GetType()) {
    case e_revoluteJoint:
        WakeBodies(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(flag);
        break;
    case e_prismaticJoint:
        WakeBodies(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(flag);
        break;
    case e_wheelJoint:
        WakeBodies(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(flag);
        break;
    default: break;
    }
}

float CPhysicsJoint::GetValue(int field) const {
    // At most one of these pointers is set, so a case can test the pointer in place of the kind
    // and give 0 for a field the joint lacks. The distance pointer also covers the rope, which is
    // why some cases check kind as well.
    auto* revolute = kind == PHYSICS_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = kind == PHYSICS_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = kind == PHYSICS_JOINT_WHEEL ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* distance = kind == PHYSICS_JOINT_DISTANCE || kind == PHYSICS_JOINT_ROPE ? static_cast<b2DistanceJoint*>(joint)
                                                                                    : nullptr;
    auto* pulley = kind == PHYSICS_JOINT_PULLEY ? static_cast<b2PulleyJoint*>(joint) : nullptr;
    auto* weld = kind == PHYSICS_JOINT_WELD ? static_cast<b2WeldJoint*>(joint) : nullptr;
    auto* friction = kind == PHYSICS_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    const bool springs = kind == PHYSICS_JOINT_DISTANCE || wheel || weld;
    // Reactions are the last step's impulses times this: 0.5 N s at 60 updates a second reads as
    // 30 N. Without a world it is 0, and so are the forces.
    const float inverseStep = InverseStep(world);
    switch (field) {
    case 0: return joint->GetAnchorA().x;
    case 1: return joint->GetAnchorA().y;
    case 2: return joint->GetAnchorB().x;
    case 3: return joint->GetAnchorB().y;
    case 4: return joint->GetReactionForce(inverseStep).x;
    case 5: return joint->GetReactionForce(inverseStep).y;
    case 6: return joint->GetReactionTorque(inverseStep);
    case 7:
        if (revolute) return revolute->GetMotorSpeed();
        if (prismatic) return prismatic->GetMotorSpeed();
        if (wheel) return wheel->GetMotorSpeed();
        return 0;
    case 8:
        // The same field is the current angle of a revolute joint but the fixed reference angle of
        // a weld.
        if (revolute) return revolute->GetJointAngle();
        if (weld) return weld->GetReferenceAngle();
        return 0;
    case 9:
        if (revolute) return revolute->GetMotorTorque(inverseStep);
        if (wheel) return wheel->GetMotorTorque(inverseStep);
        return 0;
    case 10:
        if (revolute) return revolute->GetMaxMotorTorque();
        if (wheel) return wheel->GetMaxMotorTorque();
        return 0;
    case 11:
        if (prismatic) return prismatic->GetJointTranslation();
        if (wheel) return wheel->GetJointTranslation();
        return 0;
    case 12:
        if (prismatic) return prismatic->GetJointSpeed();
        if (wheel) return wheel->GetJointLinearSpeed();
        return 0;
    case 13: return prismatic ? prismatic->GetMotorForce(inverseStep) : 0;
    case 14: return prismatic ? prismatic->GetMaxMotorForce() : 0;
    case 15:
        if (distance && kind == PHYSICS_JOINT_DISTANCE) return distance->GetLength();
        if (pulley) return pulley->GetLengthA();
        return 0;
    case 16: return pulley ? pulley->GetLengthB() : 0;
    // Answered from the wrapper, as the library keeps just the derived stiffness and damping.
    case 17: return springs ? dampingRatio : 0;
    case 18: return springs ? frequency : 0;
    case 19: return revolute ? revolute->GetLowerLimit() * kDegrees : 0;
    case 20: return revolute ? revolute->GetUpperLimit() * kDegrees : 0;
    case 21: return revolute && revolute->IsLimitEnabled() ? 1 : 0;
    case 22: return kind == PHYSICS_JOINT_ROPE ? distance->GetMaxLength() : 0;
    case 23: return friction ? friction->GetMaxTorque() : 0;
    case 24: return friction ? friction->GetMaxForce() : 0;
    default: return 0;
    }
}

bool CPhysicsJoint::SetValue(int field, float value) {
    auto* revolute = kind == PHYSICS_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = kind == PHYSICS_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = kind == PHYSICS_JOINT_WHEEL ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* friction = kind == PHYSICS_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    const bool springs = kind == PHYSICS_JOINT_DISTANCE || wheel || kind == PHYSICS_JOINT_WELD;
    // Comes before the field is looked at, so a NaN is refused even for a field this joint
    // ignores. Otherwise a field that does not apply returns true and changes nothing.
    if (!Physics_Usable(value, PHYSICS_VALUE_LIMIT)) return RefuseValue(field);
    switch (field) {
    case 7:
        if (!revolute && !prismatic && !wheel) return true;
        WakeBodies(joint);
        if (revolute) revolute->SetMotorSpeed(value);
        if (prismatic) prismatic->SetMotorSpeed(value);
        if (wheel) wheel->SetMotorSpeed(value);
        return true;
    case 10:
        if (revolute) revolute->SetMaxMotorTorque(value);
        if (wheel) wheel->SetMaxMotorTorque(value);
        return true;
    case 14:
        if (prismatic) prismatic->SetMaxMotorForce(value);
        return true;
    case 15:
        if (kind == PHYSICS_JOINT_DISTANCE) {
            if (!(value >= 0.0f) || value > PHYSICS_LENGTH_LIMIT) return RefuseValue(field);
            // A fixed length: both limits follow it.
            auto* distance = static_cast<b2DistanceJoint*>(joint);
            // The returned length is the one the library kept; it raises very small values such as
            // 0 to its slop.
            const float length = distance->SetLength(value);
            // Opening the maximum first keeps SetMinLength from being clamped to the old one.
            // Going from 2 to 5 without this would leave the minimum at 2, and the joint could
            // shorten to that.
            distance->SetMaxLength(FLT_MAX);
            distance->SetMinLength(length);
            distance->SetMaxLength(length);
        }
        return true;
    case 17:
    case 18:
        if (!springs) return true;
        if (value < 0.0f) return RefuseValue(field);
        (field == 17 ? dampingRatio : frequency) = value;
        PhysicsJoint_ApplySpring(this);
        return true;
    case 19:
    case 20: {
        if (!revolute) return true;
        const float radians = value * PHYSICS_PI / 180.0f;
        // The other limit is kept, and the library needs lower <= upper, so order matters when
        // both move. From 0..10 to 20..30 degrees the upper goes first; a lower of 20 against an
        // upper of 10 is refused.
        const float lower = field == 19 ? radians : revolute->GetLowerLimit();
        const float upper = field == 20 ? radians : revolute->GetUpperLimit();
        if (!(lower <= upper)) return RefuseValue(field);
        revolute->SetLimits(lower, upper);
        return true;
    }
    case 21:
        // The flag arrives as a float, so the cut is at 0.5: 1 turns the limit on and 0 turns it
        // off.
        if (revolute) revolute->EnableLimit(value > 0.5f);
        return true;
    case 22:
        if (kind == PHYSICS_JOINT_ROPE) {
            if (value < 0.0f || value > PHYSICS_LENGTH_LIMIT) return RefuseValue(field);
            static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value);
        }
        return true;
    case 23:
    case 24:
        if (!friction) return true;
        // The library asserts that friction limits are not negative.
        if (value < 0.0f) return RefuseValue(field);
        if (field == 23)
            friction->SetMaxTorque(value);
        else
            friction->SetMaxForce(value);
        return true;
    default: return true;
    }
}
