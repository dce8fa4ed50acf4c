// The game-code layer on a writer-made game: its accessors reach the storage the
// engine reads by id, its wrappers call the rows bound at start-up, its with
// scopes give self and other back on every exit, and its values follow the
// rules of compiled code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Option/Option_Main.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "BuiltinCall.h"
#include "FileSandbox.h"
#include "OneRoomGame.h"
#include "ValueHelpers.h"
#include "layer_test/GameCodeLinks.h"

namespace LayerGame {

// The sum of the arguments.
ScriptValue* vns_Script_scr_sum(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    Value sum = 0;
    for (int k = 0; k < script.argument_count(); ++k) sum += script.argument(k);
    return script.Return(sum);
}

}  // namespace LayerGame

namespace {

using gamecode::Value;
using namespace LayerGame;

const CompiledCodeEntry LayerCode[] = {{"vns_Script_scr_sum", nullptr, vns_Script_scr_sum}};

// One instance of obj_a (id 100001) and one of obj_b in room "first", with the
// layer's link records.
class GameCodeLayer : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        GameData::ObjectDef a, b;
        a.name = "obj_a";
        b.name = "obj_b";
        game_ = std::make_unique<OneRoomGame>(GameName, LayerCode, 1, std::vector<GameData::ObjectDef>{a, b});
        code_ = *game_->Code();
        code_.variables = links::variables;
        code_.functions = links::functions;
        code_.globalSlotCount = GlobalSlotCount;
        code_.instanceSlotCount = InstanceSlotCount;
        gamecode::RegisterProgram({&code_, links::functions, links::builtinVariables});
        ASSERT_TRUE(Runner_OpenGame(&code_, ""));
        first_ = Instance_GetById(100001);
        second_ = Instance_GetById(100002);
        ASSERT_NE(first_, nullptr);
        ASSERT_NE(second_, nullptr);
    }
    void TearDown() override {
        Runner_CloseGame();
        FileSandbox::TearDown();
    }

    std::unique_ptr<OneRoomGame> game_;
    CompiledGameCode code_{};
    CObjectInstance* first_ = nullptr;
    CObjectInstance* second_ = nullptr;
};

double ById(CObjectInstance* instance, const VariableLinkRecord& link, int32_t index = NoArrayIndex) {
    ScriptValue out;
    ScriptValue_InitReal(&out, -1.0);
    Variable_GetById(instance, link.id, index, &out);
    double d = ScriptValue_AsReal(out);
    ScriptValue_Free(&out);
    return d;
}

void SetById(CObjectInstance* instance, const VariableLinkRecord& link, double d) {
    ScriptValue v;
    ScriptValue_InitReal(&v, d);
    Variable_SetById(instance, link.id, NoArrayIndex, &v);
}

TEST_F(GameCodeLayer, SlotsAndIdsSeeOneValue) {
    gamecode::Event event(first_, second_);
    self.timer = 7;
    EXPECT_EQ(ById(first_, links::var_timer), 7);
    SetById(first_, links::var_timer, 9);
    EXPECT_EQ(Value(self.timer).real(), 9);
    // other is another instance's slot.
    other.timer = 3;
    EXPECT_EQ(ById(second_, links::var_timer), 3);
    EXPECT_EQ(Value(self.timer).real(), 9);

    global.col[3] = 5;
    ScriptValue out;
    ScriptValue_InitReal(&out, 0);
    ASSERT_TRUE(Variable_GetGlobal(links::var_col.id, 3, &out));
    EXPECT_EQ(out.real, 5);
    EXPECT_EQ(Value(global.col[3]).real(), 5);

    // Built-in variables go through their setters: image_single sets image_index.
    self.x = 40;
    EXPECT_EQ(first_->x, 40.0f);
    SetById(first_, links::var_x, 12);
    EXPECT_EQ(Value(self.x).real(), 12);
    self.image_index = 1;
    self.image_single = 0;
    EXPECT_EQ(Value(self.image_index).real(), 0);
}

// The accessors of built-in variables give and take what the engine's id
// access gives and takes: the setter's own rules (motion kept in step, a
// refused kind, a read-only row, an index) and the instance of self or other.
TEST_F(GameCodeLayer, BuiltinVariablesAgreeWithTheEnginesAccessById) {
    gamecode::Event event(first_, second_);
    first_->x = 1;
    second_->x = 2;
    self.x = 12.5;
    EXPECT_EQ(first_->x, 12.5f);
    EXPECT_EQ(Value(self.x).real(), ById(first_, links::var_x));
    other.x = 3;
    EXPECT_EQ(second_->x, 3.0f);
    EXPECT_EQ(first_->x, 12.5f);
    EXPECT_EQ(Value(other.x).real(), 3.0);

    // A float field keeps single precision, as the engine stores it.
    self.x = 0.1;
    EXPECT_EQ(Value(self.x).real(), static_cast<double>(0.1f));

    // Speed and direction keep the two components in step.
    self.speed = 2;
    self.direction = 90;
    EXPECT_EQ(first_->vspeed, -2.0f);
    EXPECT_EQ(Value(self.hspeed).real(), 0.0);
    self.vspeed = 0;
    EXPECT_EQ(Value(self.speed).real(), 0.0);

    // What the setter refuses leaves the variable as it was; other number kinds count.
    self.x = 4;
    self.x = "text";
    EXPECT_EQ(first_->x, 4.0f);
    Value whole;
    whole.raw()->kind = VALUE_INT32;
    whole.raw()->i32 = 7;
    self.x = whole;
    EXPECT_EQ(first_->x, 7.0f);
    whole.raw()->kind = VALUE_INT64;
    whole.raw()->i64 = -9;
    self.x = whole;
    EXPECT_EQ(first_->x, -9.0f);

    // A read-only row takes nothing.
    self.id = 5;
    EXPECT_EQ(first_->id, 100001);
    EXPECT_EQ(Value(self.id).real(), 100001.0);

    // An element goes to the accessor with its index.
    self.alarm[3] = 9;
    EXPECT_EQ(first_->GetAlarm(3), 9);
    EXPECT_EQ(Value(self.alarm[3]).real(), 9.0);
    EXPECT_EQ(ById(first_, links::var_alarm, 3), 9.0);
    EXPECT_EQ(Value(self.alarm[0]).real(), ById(first_, links::var_alarm, 0));
}

// Every built-in row the layer writes in place (through the instance's float
// setter, or into the field) leaves the instance as the row's setter leaves
// an instance in the same state: the field rows, the box mark, to the bit.
TEST_F(GameCodeLayer, InPlaceWritesOfBuiltinsLeaveWhatTheirSettersLeave) {
    gamecode::Event event(first_, second_);
    const auto state = [](CObjectInstance* instance) {
        std::vector<uint32_t> bits;
        for (int id = 0; id < Variable_BuiltinCount(); ++id) {
            const BuiltinVariableEntry* row = Variable_GetBuiltinEntry(id);
            if (!row->field) continue;
            uint32_t b;
            std::memcpy(&b, &(instance->*(row->field)), sizeof b);
            bits.push_back(b);
        }
        bits.push_back(instance->bboxDirty);
        return bits;
    };
    const auto reset = [](CObjectInstance* instance) {
        float v = 3.25f;
        for (int id = 0; id < Variable_BuiltinCount(); ++id)
            if (const BuiltinFloatField field = Variable_GetBuiltinEntry(id)->field) instance->*field = v += 1.5f;
        instance->bboxDirty = 0;
    };
    int routes = 0;
    const double Values[] = {0.1, -0.0, 370.5, -725.25, 1e30, 3.25 + 1.5};
    for (int id = 0; id < Variable_BuiltinCount(); ++id) {
        const BuiltinVariableEntry* row = Variable_GetBuiltinEntry(id);
        if (!row->storesField && !row->floatSetter) continue;
        ++routes;
        VariableLinkRecord link{row->name, id, -1, -1};
        for (double v : Values) {
            reset(first_);
            reset(second_);
            ScriptValue given;
            ScriptValue_InitReal(&given, v);
            ASSERT_TRUE(Variable_SetBuiltin(id, second_, NoArrayIndex, &given)) << row->name;
            gamecode::BuiltinSet(gamecode::Who::Self, link, NoArrayIndex, Value(v));
            EXPECT_EQ(state(first_), state(second_)) << row->name << " = " << v;
        }
    }
    EXPECT_EQ(routes, 24) << "the motion, image, path and timeline rows";
}

void FakeAbs(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, 42);
}

TEST_F(GameCodeLayer, TheWrapperCallsTheBoundRow) {
    gamecode::Event event(first_, second_);
    EXPECT_EQ(LayerGame::abs(-3.5).real(), Math_Abs(-3.5));  // the direct entry agrees with its row
    EXPECT_STREQ(LayerGame::string(1.5).text(), "1.50");
    BuiltinFunctionEntry* row = Code_Function_Get(links::fn_abs.id);
    ASSERT_NE(row, nullptr);
    BuiltinFunctionProc original = row->function;
    Code_Function_Replace("abs", FakeAbs);
    EXPECT_EQ(LayerGame::abs(-3.5).real(), 42);
    Code_Function_Replace("abs", original);
    EXPECT_EQ(LayerGame::abs(-3.5).real(), 3.5);
}

// Counts its calls and answers -7.
int g_fakeCalls = 0;
void FakeArithmetic(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ++g_fakeCalls;
    ScriptValue_InitReal(result, -7);
}

// min, max, clamp, lerp and the rounding built-ins are worked out in place
// with plain reals: the answers are those of the rows, bit for bit, for every
// count of arguments (clamp and lerp give 0 without three), ties, signed
// zeros, NaN and reals past a 32-bit integer or a single included; with a text
// among the arguments the row is called (and its error raised), and a row put
// in another's place is called, not the form worked out in place.
TEST_F(GameCodeLayer, ArithmeticWorkedOutInPlaceAgreesWithTheRows) {
    gamecode::Event event(first_, second_);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> args;
    } cases[] = {
        {"min", {3, -2, 5}}, {"min", {-0.0, 0.0}}, {"min", {0.0, -0.0}}, {"min", {nan, 1}}, {"min", {1, nan}},
        {"min", {4}},        {"min", {}},          {"max", {3, -2, 5}},  {"max", {-0.0, 0.0}}, {"max", {2, nan, 9}},
        {"clamp", {5, 0, 1}}, {"clamp", {-5, 0, 1}}, {"clamp", {0.5, 0, 1}}, {"clamp", {0.5, 1, 0}},
        {"clamp", {nan, 0, 1}}, {"clamp", {0.5, nan, 1}}, {"clamp", {-0.0, 0.0, 1}}, {"clamp", {5, 0}},
        {"clamp", {5, 0, 1, 2}}, {"lerp", {1, 3, 0.25}}, {"lerp", {1e300, -1e300, 0.5}}, {"lerp", {2, 4, nan}},
        {"lerp", {2, 4}},     {"lerp", {2, 4, 0.5, 1}},
        {"round", {2.5}}, {"round", {3.5}}, {"round", {-2.5}}, {"round", {-0.0}}, {"round", {0.49999999999999994}},
        {"round", {1e10}}, {"round", {nan}}, {"floor", {-0.5}}, {"floor", {-0.0}}, {"floor", {1e300}},
        {"floor", {nan}}, {"ceil", {-0.5}}, {"ceil", {0.2}}, {"abs", {-0.0}}, {"abs", {1.1}}, {"abs", {-1e300}},
        {"sign", {-3}}, {"sign", {-0.0}}, {"sign", {nan}}, {"frac", {-2.75}}, {"frac", {1e300}}, {"frac", {-0.0}},
    };
    auto inPlace = [](const std::string& name, const std::vector<double>& a) {
        auto call = [&](auto... v) -> Value {
            if (name == "min") return LayerGame::min(v...);
            if (name == "max") return LayerGame::max(v...);
            if (name == "clamp") return LayerGame::clamp(v...);
            if (name == "round") return LayerGame::round(v...);
            if (name == "floor") return LayerGame::floor(v...);
            if (name == "ceil") return LayerGame::ceil(v...);
            if (name == "abs") return LayerGame::abs(v...);
            if (name == "sign") return LayerGame::sign(v...);
            if (name == "frac") return LayerGame::frac(v...);
            return LayerGame::lerp(v...);
        };
        switch (a.size()) {
            case 0: return call();
            case 1: return call(a[0]);
            case 2: return call(a[0], a[1]);
            case 3: return call(a[0], a[1], a[2]);
            default: return call(a[0], a[1], a[2], a[3]);
        }
    };
    for (const Case& c : cases) {
        BuiltinResult row;
        std::vector<ScriptValue> args(c.args.size());
        for (size_t k = 0; k < args.size(); ++k) {
            args[k].reserved = 0;
            ScriptValue_InitReal(&args[k], c.args[k]);
        }
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(c.name, &id));
        // The row's own function: the call entry would take the real form.
        Code_Function_CallOwned(id, nullptr, nullptr, &row.v, static_cast<int>(args.size()), args.data());
        const Value got = inPlace(c.name, c.args);
        ASSERT_EQ(got.raw()->kind, VALUE_REAL) << c.name;
        uint64_t want = 0, have = 0;
        std::memcpy(&want, &row.v.real, sizeof want);
        std::memcpy(&have, &got.raw()->real, sizeof have);
        EXPECT_EQ(have, want) << c.name << " of " << c.args.size() << " arguments: " << got.real() << " against "
                              << row.v.real;
    }

    // A text goes to the row, which refuses it (0) as the engine does.
    EXPECT_EQ(LayerGame::min(Value("a"), 1).real(), 0);

    struct Replaced {
        const char* name;
        double restored;  // the answer for (0.5, 0, 1) once the row is back
    } replaced[] = {{"min", 0}, {"max", 1}, {"clamp", 0.5}, {"lerp", 0}};
    for (const Replaced& r : replaced) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(r.name, &id));
        const BuiltinFunctionProc original = Code_Function_Get(id)->function;
        Code_Function_Replace(r.name, FakeArithmetic);
        g_fakeCalls = 0;
        const Value got = inPlace(r.name, {0.5, 0, 1});
        Code_Function_Replace(r.name, original);
        EXPECT_EQ(got.real(), -7) << r.name;
        EXPECT_EQ(g_fakeCalls, 1) << r.name;
        EXPECT_EQ(inPlace(r.name, {0.5, 0, 1}).real(), r.restored) << r.name;
    }
    for (const char* name : {"round", "floor", "ceil", "abs", "sign", "frac"}) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id));
        const BuiltinFunctionProc original = Code_Function_Get(id)->function;
        Code_Function_Replace(name, FakeArithmetic);
        g_fakeCalls = 0;
        const Value got = inPlace(name, {-1.5});
        Code_Function_Replace(name, original);
        EXPECT_EQ(got.real(), -7) << name;
        EXPECT_EQ(g_fakeCalls, 1) << name;
    }
}

// Frees every argument it was given and leaves text in its place.
void ChangesItsArguments(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    ScriptValue_InitReal(result, argc);
    for (int k = 0; k < argc; ++k) {
        ScriptValue_Free(&args[k]);
        ScriptValue_InitString(&args[k], "changed");
    }
}

TEST_F(GameCodeLayer, ABuiltinsArgumentsAreItsOwn) {
    gamecode::Event event(first_, second_);
    BuiltinFunctionProc original = Code_Function_Get(links::fn_abs.id)->function;
    Code_Function_Replace("abs", ChangesItsArguments);
    const Value text = "kept", number = 2;
    self.timer = "slot";
    global.col[1] = "element";
    EXPECT_EQ(LayerGame::abs(text, number, self.timer, global.col[1], Value("made") + " here", 5).real(), 6);
    Code_Function_Replace("abs", original);
    EXPECT_STREQ(text.text(), "kept");
    EXPECT_EQ(number.real(), 2);
    EXPECT_STREQ(Value(self.timer).text(), "slot");
    EXPECT_STREQ(Value(global.col[1]).text(), "element");
}

TEST_F(GameCodeLayer, ElementWritesKeepTheEnginesRules) {
    gamecode::Event event(first_, second_);
    global.col[0] = 1;
    global.col[1] = "text";
    const Value shared = global.col;  // one array, two holders
    global.col[0] = 2;                // the variable takes its own copy first
    global.col[1] = 3;                // text replaced by a number
    global.col[4] = 5;                // grows, the elements between read 0
    EXPECT_EQ(shared[0].real(), 1);
    EXPECT_STREQ(shared[1].text(), "text");
    EXPECT_EQ(Value(global.col[0]).real(), 2);
    EXPECT_EQ(Value(global.col[1]).real(), 3);
    EXPECT_EQ(Value(global.col[2]).real(), 0);
    EXPECT_EQ(Value(global.col[4]).real(), 5);
    global.col[4] = "back to text";
    EXPECT_STREQ(Value(global.col[4]).text(), "back to text");
    self.a(1, 2) = 4;
    self.a(1, 2) = 6;
    EXPECT_EQ(Value(self.a(1, 2)).real(), 6);
    EXPECT_EQ(Value(self.a(1, 0)).real(), 0);
}

TEST_F(GameCodeLayer, ScriptsCallEachOtherDirectly) {
    gamecode::Event event(first_, second_);
    EXPECT_EQ(scr_sum(1, 2.5, Value(3)).real(), 6.5);
}

// Leaves the with block by return from inside its second pass.
int FindSecond(int32_t target) {
    int pass = 0;
    for (gamecode::With with(target); with.next();)
        if (++pass == 2) return static_cast<int>(gamecode::g_context.self->id);
    return -1;
}

TEST_F(GameCodeLayer, AWithLeftByReturnGivesSelfAndOtherBack) {
    gamecode::Event event(first_, second_);
    int32_t objA = Object_Find("obj_a");
    LayerGame::instance_create(10, 10, objA);
    LayerGame::instance_create(20, 10, objA);
    EXPECT_GE(FindSecond(objA), 100001);
    EXPECT_EQ(gamecode::g_context.self, first_);
    EXPECT_EQ(gamecode::g_context.other, second_);
    // Inside, other is the block's caller.
    for (gamecode::With with(second_->id); with.next();) {
        EXPECT_EQ(gamecode::g_context.self, second_);
        EXPECT_EQ(gamecode::g_context.other, first_);
    }
    // A target without instances skips the body.
    int runs = 0;
    for (gamecode::With with(-4); with.next();) ++runs;
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(gamecode::g_context.self, first_);
}

// A slot written by the game code holds what the engine's assignment leaves:
// kind word, payload or text, and the slot's own reserved word.
TEST_F(GameCodeLayer, SlotWritesLeaveWhatTheEnginesAssignmentLeaves) {
    gamecode::Event event(first_, second_);
    const auto flagged = [](double d) {
        ScriptValue v = Real(d);
        v.kind |= 0x1000000u;
        return v;
    };
    const std::vector<ScriptValue> olds = {Real(2), Real(-0.0), flagged(3), Str("old"), Int64(9), Undefined()};
    const std::vector<ScriptValue> news = {Real(5), Real(-0.0), flagged(6), Str("new"), Int64(7), Int32(4)};
    for (const ScriptValue& old : olds) {
        for (const ScriptValue& now : news) {
            SCOPED_TRACE(ShowValue(&old) + " <- " + ShowValue(&now));
            ScriptValue* slot = gamecode::InstanceSlot(gamecode::Who::Self, slot::timer);
            ScriptValue_Assign(slot, &old);
            slot->reserved = 0x55;
            ScriptValue expected = Undefined();
            ScriptValue_Assign(&expected, &old);
            expected.reserved = 0x55;
            ScriptValue_Assign(&expected, &now);

            self.timer = Value(now);
            EXPECT_EQ(slot->kind, expected.kind);
            EXPECT_EQ(slot->reserved, expected.reserved);
            EXPECT_EQ(ShowValue(slot), ShowValue(&expected));
            if ((expected.kind & KIND_MASK) != VALUE_STRING) {
                EXPECT_EQ(slot->i64, expected.i64);
            }
            ScriptValue_Free(&expected);
            // The same through a slot chosen at run time.
            ScriptValue_Assign(slot, &old);
            gamecode::SlotRef(gamecode::Who::Self, slot::timer) = Value(now);
            EXPECT_EQ(ShowValue(slot), ShowValue(&now));
        }
    }
    self.timer = 0;
    for (const std::vector<ScriptValue>* list : {&olds, &news})
        for (const ScriptValue& v : *list) {
            ScriptValue copy = v;
            ScriptValue_Free(&copy);
        }
}

// A with block over one instance id runs once for a live instance and not at
// all for one that is gone, asleep or never was; self and other come back
// after each, also from inside another block.
TEST_F(GameCodeLayer, AWithOverOneIdRunsForALiveInstanceAlone) {
    gamecode::Event event(first_, second_);
    enum class State { Live, Deleted, Deactivated };
    struct Case {
        int32_t target;
        State state;
        int passes;
    };
    const Case cases[] = {{100002, State::Live, 1},      {100002, State::Deleted, 0}, {100002, State::Deactivated, 0},
                          {100099, State::Live, 0},      {INT32_MAX, State::Live, 0}, {100001, State::Live, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        if (c.state == State::Deleted) second_->deleted = true;
        if (c.state == State::Deactivated) second_->deactivated = true;
        int passes = 0;
        for (gamecode::With with(c.target); with.next();) {
            ++passes;
            EXPECT_EQ(gamecode::g_context.self->id, c.target);
            EXPECT_EQ(gamecode::g_context.other, first_);
        }
        second_->deleted = false;
        second_->deactivated = false;
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(gamecode::g_context.self, first_);
        EXPECT_EQ(gamecode::g_context.other, second_);
    }
    // Nested: the inner block's other is the outer block's instance.
    for (gamecode::With outer(second_->id); outer.next();) {
        for (gamecode::With inner(first_->id); inner.next();) {
            EXPECT_EQ(gamecode::g_context.self, first_);
            EXPECT_EQ(gamecode::g_context.other, second_);
        }
        for (gamecode::With gone(100099); gone.next();) ADD_FAILURE() << "no instance has that id";
        EXPECT_EQ(gamecode::g_context.self, second_);
        EXPECT_EQ(gamecode::g_context.other, first_);
    }
    EXPECT_EQ(gamecode::g_context.self, first_);
    EXPECT_EQ(gamecode::g_context.other, second_);
}

// What the stand-in row and real form saw.
struct Probe {
    int rowCalls = 0, realCalls = 0, argc = -1;
    std::vector<double> args;
    const BuiltinFunctionEntry* current = nullptr;
    CObjectInstance* self = nullptr;
    CObjectInstance* other = nullptr;
};
Probe g_probe;

void ProbeRow(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    ++g_probe.rowCalls;
    ScriptValue_InitReal(result, -argc);
}
double ProbeReal(CObjectInstance* self, CObjectInstance* other, int argc, const double* args) {
    ++g_probe.realCalls;
    g_probe.argc = argc;
    g_probe.args.assign(args, args + argc);
    g_probe.current = VM_CurrentBuiltin;
    g_probe.self = self;
    g_probe.other = other;
    return 100 + argc;
}

ScriptValue WideInteger() {
    ScriptValue wide;
    wide.reserved = 0;
    wide.i64 = 5;
    wide.kind = VALUE_INT64;
    return wide;
}

// Plain reals go to the real form as they are, with the row as the current
// built-in; a text, a number of another kind or another count goes to the row.
TEST_F(GameCodeLayer, ABuiltinsRealFormTakesCallsOfPlainRealsAlone) {
    gamecode::Event event(first_, second_);
    const int id = links::fn_abs.id;
    const RealBuiltinForm* kept = Function_RealFormOf(id, 1);
    ASSERT_NE(kept, nullptr) << "abs has a real form";
    const RealBuiltinForm saved = *kept;
    const BuiltinFunctionProc original = Code_Function_Get(id)->function;
    Code_Function_Replace("abs", ProbeRow);
    Function_SetRealForm(id, ProbeRow, ProbeReal, -1);

    self.x = 12;
    self.timer = "text";
    struct Case {
        const char* what;
        Value (*call)();
        bool real;
        double result;
        std::vector<double> args;
    };
    const Case cases[] = {
        {"one real", [] { return LayerGame::abs(2.5); }, true, 101, {2.5}},
        {"none", [] { return LayerGame::abs(); }, true, 100, {}},
        {"a variable, a slot, a sum",
         [] { return LayerGame::abs(self.x, -0.0, Value(3) + Value(4)); }, true, 103, {12, -0.0, 7}},
        {"a text", [] { return LayerGame::abs("text"); }, false, -1, {}},
        {"a real then a text slot", [] { return LayerGame::abs(1, self.timer); }, false, -2, {}},
        {"a 64-bit integer", [] { return LayerGame::abs(Value(WideInteger())); }, false, -1, {}},
    };
    const BuiltinFunctionEntry* before = VM_CurrentBuiltin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_probe = Probe();
        const Value r = c.call();
        EXPECT_EQ(r.real(), c.result);
        EXPECT_EQ(g_probe.realCalls, c.real ? 1 : 0);
        EXPECT_EQ(g_probe.rowCalls, c.real ? 0 : 1);
        EXPECT_EQ(VM_CurrentBuiltin, before);
        if (!c.real) continue;
        ASSERT_EQ(g_probe.args.size(), c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(std::signbit(g_probe.args[i]), std::signbit(c.args[i]));
        EXPECT_EQ(g_probe.args, c.args);
        EXPECT_EQ(g_probe.current, Code_Function_Get(id));
        EXPECT_EQ(g_probe.self, first_);
        EXPECT_EQ(g_probe.other, second_);
    }
    // A form of a fixed count stands for calls of that count alone.
    Function_SetRealForm(id, ProbeRow, ProbeReal, 2);
    g_probe = Probe();
    EXPECT_EQ(LayerGame::abs(1.0).real(), -1);
    EXPECT_EQ(LayerGame::abs(1.0, 2.0).real(), 102);
    EXPECT_EQ(g_probe.rowCalls, 1);
    EXPECT_EQ(g_probe.realCalls, 1);

    Code_Function_Replace("abs", original);
    Function_SetRealForm(id, saved.function, saved.real, saved.argumentCount);
    EXPECT_EQ(LayerGame::abs(-3.5).real(), 3.5);
}

// The call entry C++ callers use takes a row's real form for plain reals when
// the result it is handed reads a plain +0 (what a row that leaves its result
// alone leaves, and what the form then gives); a result holding anything
// else, a text, another kind of number, another count or a replaced row goes
// to the row.
TEST_F(GameCodeLayer, TheCallEntryTakesARealFormWhereTheRowWouldLeaveTheSame) {
    const int id = links::fn_abs.id;
    const RealBuiltinForm saved = *Function_RealFormOf(id, 1);
    const BuiltinFunctionProc original = Code_Function_Get(id)->function;
    Code_Function_Replace("abs", ProbeRow);
    Function_SetRealForm(id, ProbeRow, ProbeReal, -1);

    ScriptValue text = Str("text");
    ScriptValue wide = WideInteger();
    ScriptValue flagged = Real(4);
    flagged.kind |= 0x01000000u;  // a flag above the kind
    struct Case {
        const char* what;
        std::vector<ScriptValue> args;
        ScriptValue result;
        bool real;
        double answer;
    };
    const Case cases[] = {
        {"two reals", {Real(2.5), Real(-0.0)}, Real(0), true, 102},
        {"none", {}, Real(0), true, 100},
        {"a result that reads 7", {Real(1)}, Real(7), false, -1},
        {"a result that reads -0", {Real(1)}, Real(-0.0), false, -1},
        {"a flagged result", {Real(1)}, flagged, false, -1},
        {"a text", {Real(1), text}, Real(0), false, -2},
        {"a 64-bit integer", {wide}, Real(0), false, -1},
        {"a flagged real", {flagged, Real(1)}, Real(0), false, -2},
    };
    const BuiltinFunctionEntry* before = VM_CurrentBuiltin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_probe = Probe();
        std::vector<ScriptValue*> pointers;
        for (const ScriptValue& a : c.args) pointers.push_back(const_cast<ScriptValue*>(&a));
        ScriptValue result = c.result;
        EXPECT_EQ(Code_Function_Call(id, first_, second_, &result, static_cast<int>(pointers.size()), pointers.data()),
                  &result);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.real, c.answer);
        EXPECT_EQ(g_probe.realCalls, c.real ? 1 : 0);
        EXPECT_EQ(g_probe.rowCalls, c.real ? 0 : 1);
        EXPECT_EQ(VM_CurrentBuiltin, before);
        if (!c.real) continue;
        ASSERT_EQ(g_probe.args.size(), c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(g_probe.args[i], c.args[i].real);
            EXPECT_EQ(std::signbit(g_probe.args[i]), std::signbit(c.args[i].real));
        }
        EXPECT_EQ(g_probe.current, Code_Function_Get(id));
        EXPECT_EQ(g_probe.self, first_);
        EXPECT_EQ(g_probe.other, second_);
    }
    // A form of another count, and a row given another function, are not taken.
    const ScriptValue one = Real(1);
    ScriptValue* pointer = const_cast<ScriptValue*>(&one);
    for (int fixedCount : {2, -1}) {
        Function_SetRealForm(id, fixedCount == 2 ? ProbeRow : original, ProbeReal, fixedCount);
        g_probe = Probe();
        ScriptValue result = Real(0);
        Code_Function_Call(id, first_, second_, &result, 1, &pointer);
        EXPECT_EQ(result.real, -1) << fixedCount;
        EXPECT_EQ(g_probe.rowCalls, 1) << fixedCount;
        EXPECT_EQ(g_probe.realCalls, 0) << fixedCount;
    }

    ScriptValue_Free(&text);
    Code_Function_Replace("abs", original);
    Function_SetRealForm(id, saved.function, saved.real, saved.argumentCount);
    ScriptValue result = Real(0);
    ScriptValue minus = Real(-3.5);
    ScriptValue* minusPointer = &minus;
    Code_Function_Call(id, first_, second_, &result, 1, &minusPointer);
    EXPECT_EQ(result.real, 3.5);
}

// The instance queries' real forms answer as their rows over ids, objects,
// the special targets and reals that name nothing.
TEST_F(GameCodeLayer, InstanceQueriesRealFormsAnswerAsTheirRows) {
    const int32_t objA = Object_Find("obj_a");
    instance_create(30, 40, objA);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double object = objA;
    const std::vector<double> targets = {100001, 100002, 100003, 100099, -1, -2, -3, -4, object, object + 1, 7,
                                         0.5,    -0.5,   1e10,   nan,    100001.7};
    struct Query {
        const FunctionLinkRecord* link;
        int argc;
    };
    const Query queries[] = {{&links::fn_instance_exists, 1}, {&links::fn_instance_number, 1},
                             {&links::fn_instance_nearest, 3}, {&links::fn_instance_furthest, 3}};
    for (const Query& q : queries) {
        const RealBuiltinForm* form = Function_RealFormOf(q.link->id, q.argc);
        ASSERT_NE(form, nullptr) << q.link->name;
        for (double target : targets) {
            for (double x : {0.0, 25.0, -1e9}) {
                const std::vector<double> reals =
                    q.argc == 1 ? std::vector<double>{target} : std::vector<double>{x, 35, target};
                BuiltinResult result;
                CallBuiltinReals(&result, q.link->id, first_, second_, reals);
                const double real = form->real(first_, second_, q.argc, reals.data());
                EXPECT_EQ(result.v.kind, VALUE_REAL);
                EXPECT_EQ(real, result.v.real) << q.link->name << " " << target << " " << x;
            }
        }
    }
}

// Text code that declares a slot-held global with globalvar reaches the slot
// through the plain name (target -6), on both back-ends; the global list gets
// no entry of its own for it.
TEST_F(GameCodeLayer, GlobalvarOfASlotHeldGlobalReachesTheSlot) {
    struct Case {
        const char* text;
        double result;
    };
    // The second program finds the name declared by the first.
    const Case cases[] = {{"globalvar col; col = 7; return col * 3", 21}, {"col += 1 return col", 8}};
    for (int bytecode = 1; bytecode >= 0; --bytecode) {
        SCOPED_TRACE(bytecode ? "bytecode" : "-oldexec");
        gamecode::Event event(first_, second_);
        global.col = 0;
        for (const Case& c : cases) {
            g_UseBytecode = bytecode != 0;
            CCode* code = CCode::CreateFromText(c.text, false);
            EXPECT_TRUE(code->Compile("globalvar_test")) << (g_LastCompileError ? g_LastCompileError : "");
            ScriptValue result;
            ScriptValue_InitReal(&result, 0.0);
            EXPECT_TRUE(Code_Execute(first_, first_, code, &result));
            g_UseBytecode = true;
            EXPECT_EQ(ScriptValue_AsReal(result), c.result) << c.text;
            ScriptValue_Free(&result);
            delete code;
        }
        EXPECT_EQ(Value(global.col).real(), 8.0);
        EXPECT_EQ(ById(first_, links::var_col), 0.0) << "the instance got a variable of that name";
        EXPECT_EQ(g_GlobalVariables->Find(links::var_col.id), nullptr);
        EXPECT_EQ(Variable_DeclareGlobal(links::var_col.id), nullptr);
        EXPECT_TRUE(Variable_IsGlobalDeclared(links::var_col.id));
    }
}

TEST(GameCodeValue, ArithmeticAndComparisonsFollowCompiledCode) {
    EXPECT_TRUE(Value(0.1) + Value(0.2) == Value(0.3));
    EXPECT_FALSE(Value(1) == Value(1) + Value(2e-10));
    EXPECT_TRUE(Value(1) < Value(1) + Value(2e-10));
    EXPECT_TRUE(Value(1) <= Value(1 + 5e-11));
    EXPECT_FALSE(Value(1) < Value(1 + 5e-11));
    struct Case {
        double a, b, div, mod, shr;
    };
    const Case cases[] = {
        {-7, 3, -2, -1, -1},    {7, -3, -2, 1, 0},     {7.9, 2.9, 3, 1, 1},
        {-7.9, 2, -3, -1, -2},  {1e15, 7, 142857142857142, 6, 7812500000000}, {5, 1, 5, 0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(div(Value(c.a), Value(c.b)).real(), c.div) << c.a << " div " << c.b;
        EXPECT_EQ(mod(Value(c.a), Value(c.b)).real(), c.mod) << c.a << " mod " << c.b;
        EXPECT_EQ((Value(c.a) >> Value(c.b)).real(), c.shr) << c.a << " >> " << c.b;
    }
    // The real remainder keeps the fraction and the dividend's sign (the plasma's k).
    EXPECT_DOUBLE_EQ(gamecode::real_mod(Value(7.25), Value(4)).real(), 3.25);
    EXPECT_DOUBLE_EQ(gamecode::real_mod(Value(-7.5), Value(2)).real(), -1.5);
    EXPECT_DOUBLE_EQ(gamecode::real_mod(Value(3.5), Value(-2)).real(), 1.5);
    EXPECT_FALSE(static_cast<bool>(Value(0.5)));
    EXPECT_TRUE(static_cast<bool>(Value(0.5000001)));
    EXPECT_FALSE(static_cast<bool>(Value("1")));
    EXPECT_STREQ((Value("WINDOWED X") + Value("2")).text(), "WINDOWED X2");
    EXPECT_FALSE(Value("1") == Value(1));
    EXPECT_TRUE(Value("abc") < Value("abd"));
    Value text = "a";
    text += "b";
    EXPECT_STREQ(text.text(), "ab");
}

// Two plain reals are compared inline: the result is the general comparison's
// for every pair, within and just past the epsilon, infinities and NaN included.
// A value moved or taken over keeps its reserved word (the data structures'
// marks live there).
TEST(GameCodeValue, InlineComparisonsOfRealsAndMovesKeepTheGeneralResults) {
    const double eps = MathEpsilon;
    const double values[] = {0.0, 1.0, 1.0 + eps / 2, 1.0 + 2 * eps, 1.0 - 2 * eps, -1.0, 1e300,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (double a : values)
        for (double b : values) {
            const Value x(a), y(b);
            EXPECT_EQ(x == y, gamecode::Equal(x, y)) << a << " == " << b;
            EXPECT_EQ(x != y, !gamecode::Equal(x, y)) << a << " != " << b;
            EXPECT_EQ(x < y, gamecode::Less(x, y)) << a << " < " << b;
            EXPECT_EQ(x > y, gamecode::Greater(x, y)) << a << " > " << b;
            EXPECT_EQ(x <= y, gamecode::LessOrEqual(x, y)) << a << " <= " << b;
            EXPECT_EQ(x >= y, gamecode::GreaterOrEqual(x, y)) << a << " >= " << b;
        }
    const Value nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(nan == Value(3));  // no difference past the epsilon either way
    EXPECT_FALSE(nan < Value(3));

    ScriptValue marked;
    ScriptValue_InitReal(&marked, 2.5);
    marked.reserved = 0x8000002Au;
    Value taken = Value::Adopt(marked);
    EXPECT_EQ(taken.raw()->reserved, 0x8000002Au);
    Value moved(std::move(taken));
    EXPECT_EQ(moved.raw()->reserved, 0x8000002Au);
    EXPECT_EQ(moved.real(), 2.5);
    Value assigned(7);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.raw()->reserved, 0x8000002Au);
    EXPECT_EQ(assigned.real(), 2.5);
    EXPECT_EQ(moved.real(), 7.0) << "a move assignment swaps";
}

// The layer works two plain reals itself and hands every other pair to the
// engine's operators: on every number kind (and a real carrying a list flag,
// and an undefined right side) its result is the engine's, kind word and bits.
TEST(GameCodeValue, OperatorsGiveTheEnginesResultOnEveryNumberKind) {
    auto make = [](uint32_t kind, double real, int64_t integer) {
        ScriptValue v;
        v.reserved = 0;
        v.i64 = 0;
        if (kind == VALUE_INT32) v.i32 = int32_t(integer);
        else if (kind == VALUE_INT64) v.i64 = integer;
        else if (kind != VALUE_UNDEFINED) v.real = real;
        v.kind = kind;
        return v;
    };
    const ScriptValue kinds[] = {make(VALUE_REAL, 6.5, 0), make(VALUE_INT32, 0, 4), make(VALUE_INT64, 0, -3),
                                 make(VALUE_REAL | KIND_FLAG_LIST, 2, 0), make(VALUE_UNDEFINED, 0, 0)};
    using Layer = Value (*)(const Value&, const Value&);
    using Engine = void (*)(ScriptValue*, const ScriptValue*, const ScriptValue*);
    struct Op {
        const char* name;
        Layer layer;
        Engine engine;
        bool anyLeft;  // * and / end the run on a left side that is no plain real
    };
    const Op ops[] = {{"+", [](const Value& a, const Value& b) { return a + b; }, ScriptValue_Add, true},
                      {"-", [](const Value& a, const Value& b) { return a - b; }, ScriptValue_Sub, true},
                      {"*", [](const Value& a, const Value& b) { return a * b; }, ScriptValue_Mul, false},
                      {"/", [](const Value& a, const Value& b) { return a / b; }, ScriptValue_Div, false},
                      {"+=", [](const Value& a, const Value& b) { Value r = a; return r += b; }, ScriptValue_Add, true},
                      {"-=", [](const Value& a, const Value& b) { Value r = a; return r -= b; }, ScriptValue_Sub, true}};
    for (const Op& op : ops)
        for (size_t l = 0; l < std::size(kinds) - 1; ++l) {
            if (!op.anyLeft && l != 0) continue;
            for (size_t r = 0; r < std::size(kinds); ++r) {
                // += refuses a number added to a string only; none here.
                const Value got = op.layer(Value(kinds[l]), Value(kinds[r]));
                ScriptValue want;
                op.engine(&want, &kinds[l], &kinds[r]);
                EXPECT_EQ(got.raw()->kind, want.kind) << l << " " << op.name << " " << r;
                EXPECT_EQ(got.raw()->i64, want.i64) << l << " " << op.name << " " << r;
            }
        }
}

// The real remainder gives fmod's bits over dividends on both sides of the
// divisor, zeros of either sign, tiny, huge and special values.
TEST(GameCodeValue, RealModGivesFmodsBitsOverEdgeValues) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const double values[] = {0.0,   -0.0,  denormal, -denormal, 1e-300, 0.5,  -0.5,  1.0,
                             -1.0,  1.9999999999999998,  2.0,       -2.0,   2.0000000000000004,  3.75,
                             -3.75, 359.99997, 360.0,    1e17,      -1e17,  1e300, -1e300, inf,
                             -inf,  nan};
    const auto bits = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    for (double d : values) {
        if (d == 0.0) continue;  // a zero divisor ends the run
        for (double x : values) {
            const double want = std::fmod(x, d), got = gamecode::real_mod(Value(x), Value(d)).real();
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << x << " mod " << d;
            else
                EXPECT_EQ(bits(got), bits(want)) << x << " mod " << d;
        }
    }
}

TEST(GameCodeValueDeathTest, ReadingPastAnArrayEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Value a;
    for (int k = 0; k < 16; ++k) ScriptValue_InitReal(gamecode::ElementForWrite(a.raw(), 0, k), k);
    EXPECT_EQ(a[15].real(), 15);
    EXPECT_EXIT(a[16], ::testing::ExitedWithCode(1), "first index out of bounds request 16 maximum size is 16");
    EXPECT_EXIT(a.at(1, 0), ::testing::ExitedWithCode(1), "first index out of bounds request 1 maximum size is 1");
    EXPECT_EXIT(a.at(0, 20), ::testing::ExitedWithCode(1),
                "second index out of bounds request 0,20 maximum size is 16");
    EXPECT_EXIT(Value(3)[0], ::testing::ExitedWithCode(1), "trying to index variable that is not an array");
    EXPECT_EXIT(mod(Value(1), Value(0)), ::testing::ExitedWithCode(1), "Divide by zero");
    EXPECT_EXIT(gamecode::real_mod(Value(1), Value(0)), ::testing::ExitedWithCode(1), "Divide by zero");
    EXPECT_EXIT(Value("a") += Value(1), ::testing::ExitedWithCode(1), "unable to add a number to string");
}

FunctionLinkRecord g_missing = {"no_such_builtin", -1};
FunctionLinkRecord* const g_missingFunctions[] = {&g_missing, nullptr};
VariableLinkRecord* const g_noVariables[] = {nullptr};

using GameCodeLayerDeathTest = FileSandbox;

TEST_F(GameCodeLayerDeathTest, AnUnboundBuiltinStopsTheStartUpNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GameData::ObjectDef a;
    a.name = "obj_a";
    OneRoomGame game(GameName, LayerCode, 1, {a});
    static CompiledGameCode code;
    code = *game.Code();
    code.functions = g_missingFunctions;
    gamecode::RegisterProgram({&code, g_missingFunctions, g_noVariables});
    EXPECT_EXIT(Runner_OpenGame(&code, ""), ::testing::ExitedWithCode(1), "Unable to find function no_such_builtin");
}

}  // namespace
