// A writer-made game whose room has a physics world (gravity (0, 10), 0.1
// metres a pixel), run headless through the real start-up and frames, with
// helpers that call the physics built-ins and read the phy_* variables.
//
// Objects, in index order: obj_a (a collision event with obj_b), obj_b,
// obj_c (no collision event; End Of Path), obj_child (obj_a's child, nothing
// of its own), obj_circle (physics from its own settings: a circle of 16
// pixels, density 0.5), obj_corrupt (a circle with one point), obj_m0 ..
// obj_m30 (each a collision event with obj_b), obj_self (a collision event
// with itself). Every collision event and the
// End Of Path event call the test's hooks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "tests/BuiltinCall.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace physics_game {

enum Object { OBJ_A, OBJ_B, OBJ_C, OBJ_CHILD, OBJ_CIRCLE, OBJ_CORRUPT, OBJ_M0 };
constexpr int kExtraObjects = 31;
constexpr int OBJ_SELF = OBJ_M0 + kExtraObjects;

inline std::function<void(CObjectInstance*, CObjectInstance*)>& CollisionHook() {
    static std::function<void(CObjectInstance*, CObjectInstance*)> hook;
    return hook;
}
inline std::function<void(CObjectInstance*)>& PathEndHook() {
    static std::function<void(CObjectInstance*)> hook;
    return hook;
}

inline void Collide(CObjectInstance* self, CObjectInstance* other) {
    if (CollisionHook()) CollisionHook()(self, other);
}
inline void PathEnd(CObjectInstance* self, CObjectInstance*) {
    if (PathEndHook()) PathEndHook()(self);
}

inline const CompiledCodeEntry* Entries() {
    static const CompiledCodeEntry entries[] = {
        {"vns_collide", Collide, nullptr},
        {"vns_path_end", PathEnd, nullptr},
    };
    return entries;
}

}  // namespace physics_game

class PhysicsGame : public ::testing::Test {
protected:
    struct Room {
        int speed = 60;
        bool world = true;
        float gravityY = 10;
        bool secondRoom = false;  // "field2": speed 30, a world too
    };

    void TearDown() override {
        physics_game::CollisionHook() = nullptr;
        physics_game::PathEndHook() = nullptr;
        if (open) Runner_CloseGame();
        open = false;
        Run_SleepEnabled = 1;
        Code_Error_Reset();
    }

    void Open(Room settings) { Open(settings, {}); }
    void Open() { Open(Room{}, {}); }
    // extra: more objects (after the fixed ones).
    void Open(Room settings, std::vector<GameData::ObjectDef> extra) {
        using namespace physics_game;
        Run_SleepEnabled = 0;
        GameData::GameDataBuilder builder;
        builder.General().displayName = "PhysicsGame";
        builder.AddCode("vns_collide");
        builder.AddCode("vns_path_end");
        AddBlockSprite(builder, "block", 16);
        auto object = [&](const std::string& name) {
            GameData::ObjectDef o;
            o.name = name;
            o.sprite = "block";
            return o;
        };
        GameData::ObjectDef a = object("obj_a");
        a.events = {{4, OBJ_B, "vns_collide"}};
        builder.AddObject(a);
        builder.AddObject(object("obj_b"));
        GameData::ObjectDef c = object("obj_c");
        c.events = {{7, 8, "vns_path_end"}};
        builder.AddObject(c);
        GameData::ObjectDef child = object("obj_child");
        child.parent = "obj_a";
        builder.AddObject(child);
        GameData::ObjectDef circle = object("obj_circle");
        circle.physics.uses = true;
        circle.physics.shape = 0;
        circle.physics.points = {{0, 0}, {16, 0}};
        circle.physics.linearDamping = circle.physics.angularDamping = 0;
        builder.AddObject(circle);
        GameData::ObjectDef corrupt = object("obj_corrupt");
        corrupt.physics.uses = true;
        corrupt.physics.shape = 0;
        corrupt.physics.points = {{0, 0}};
        builder.AddObject(corrupt);
        for (int i = 0; i < kExtraObjects; ++i) {
            GameData::ObjectDef m = object("obj_m" + std::to_string(i));
            m.events = {{4, OBJ_B, "vns_collide"}};
            builder.AddObject(m);
        }
        GameData::ObjectDef self = object("obj_self");
        self.events = {{4, OBJ_SELF, "vns_collide"}};
        builder.AddObject(self);
        for (GameData::ObjectDef& o : extra) builder.AddObject(o);
        GameData::PathDef path;
        path.name = "path_right";
        path.closed = false;
        path.points = {{0, 0, 100}, {20, 0, 100}};
        builder.AddPath(path);
        GameData::RoomDef room;
        room.name = "field";
        room.speed = settings.speed;
        room.physics.world = settings.world;
        room.physics.gravityY = settings.gravityY;
        room.physics.metresPerPixel = 0.1f;
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        if (settings.secondRoom) {
            GameData::RoomDef second = room;
            second.name = "field2";
            second.speed = 30;
            builder.AddRoom(second);
            builder.General().roomOrder = {0, 1};
        }
        std::string error;
        ASSERT_TRUE(builder.Build(data, &error)) << error;
        code = {physics_game::Entries(), 2, variables, functions, 0, 0, data.data(), uint32_t(data.size())};
        ASSERT_TRUE(Runner_OpenGame(&code, ""));
        open = true;
        Code_Error_Reset();
    }

    CPhysicsWorld* World() { return Physics_CurrentWorld(); }
    CObjectInstance* Add(float x, float y, int object) { return CurrentRoom->AddInstance(x, y, object); }

    // A built-in's result for self; *error gets the error it raised ("" none).
    double Call(const char* name, std::vector<BuiltinArg> args, CObjectInstance* self = nullptr,
                std::string* error = nullptr) {
        std::string raised;
        ScriptValue result = CallBuiltinRaising(name, args, self, &raised);
        double value = ScriptValue_AsReal(result);
        ScriptValue_Free(&result);
        if (error)
            *error = raised;
        else
            EXPECT_EQ(raised, "") << name;
        return value;
    }
    // The error text of a call (the report holds the message).
    std::string ErrorOf(const char* name, std::vector<BuiltinArg> args, CObjectInstance* self = nullptr) {
        std::string error;
        Call(name, std::move(args), self, &error);
        return error;
    }

    // A fixture of a box (half sizes in pixels) with the density.
    int Box(float halfWidth, float halfHeight, float density) {
        int f = int(Call("physics_fixture_create", {}));
        Call("physics_fixture_set_box_shape", {f, halfWidth, halfHeight});
        Call("physics_fixture_set_density", {f, density});
        return f;
    }

    // A phy_* (or other built-in) variable: false when it gives no value.
    bool Get(CObjectInstance* instance, const char* name, double* value, int element = 0) {
        ScriptValue out = Real(-12345);
        bool ok = Variable_GetBuiltin(Variable_FindBuiltin(name), instance, element, &out);
        *value = ScriptValue_AsReal(out);
        ScriptValue_Free(&out);
        return ok;
    }
    double Var(CObjectInstance* instance, const char* name, int element = 0) {
        double v = 0;
        EXPECT_TRUE(Get(instance, name, &v, element)) << name;
        return v;
    }
    bool Set(CObjectInstance* instance, const char* name, double value) {
        ScriptValue v = Real(value);
        return Variable_SetBuiltin(Variable_FindBuiltin(name), instance, 0, &v);
    }

    std::vector<uint8_t> data;
    VariableLinkRecord* variables[1] = {nullptr};
    FunctionLinkRecord* functions[1] = {nullptr};
    CompiledGameCode code{};
    bool open = false;
};
