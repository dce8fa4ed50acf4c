// The bytecode interpreter on assembled code: the instruction word, arithmetic,
// conversion and comparison, variables, calls and scripts, branches, with
// blocks, the debugger's breakpoints and steps, and the emitter buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Emit.h"
#include "Files/Code/VM_Format.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Platform/MemoryManager.h"
#include "tests/VMFixture.h"
#include "tests/ValueHelpers.h"

namespace {

using VM = VMFixture;

std::string Text(const ScriptValue& v) { return (v.kind & KIND_MASK) == VALUE_STRING && v.str ? v.str : "<not text>"; }

// ---------------------------------------------------------------------------
// Instruction words

TEST_F(VM, PopzAndBreakShareASlotYetDiffer) {
    // 0x9F020000 drops the top .i; 0xFF0F0000 (a "break" that is the code itself,
    // with no debugger) leaves it.
    for (const char* word : {"popz.i", "break 0"}) {
        SCOPED_TRACE(word);
        ScriptValue r = Run(std::string("push.i 7\npush.i 9\n") + word + "\nret.i\n");
        EXPECT_EQ(r.real, std::strcmp(word, "popz.i") == 0 ? 7.0 : 9.0);
    }
    GameData::AsmProgram program;
    std::string error;
    ASSERT_TRUE(GameData::Assemble("popz.i\nbreak 0\n", Resolver(), program, &error));
    uint32_t words[2];
    std::memcpy(words, program.code.data(), 8);
    EXPECT_EQ(words[0], 0x9F020000u);
    EXPECT_EQ(words[1], 0xFF0F0000u);
}

TEST_F(VM, RealPushIsTwelveBytesAndReferenceWithImmediateTargetPopsNothing) {
    GameData::AsmProgram program;
    std::string error;
    ASSERT_TRUE(GameData::Assemble("push.d 2.5\n", Resolver(), program, &error));
    EXPECT_EQ(program.code.size(), 12u);

    InsertObject(0);
    CObjectInstance* target = m_room.AddInstance(42, 0, 0);
    ASSERT_GT(target->id, 0);
    // Renumber so that the immediate names it.
    LastInstanceId = 100004;
    CObjectInstance* five = m_room.AddInstance(17, 0, 0);
    ASSERT_EQ(five->id, 100005);
    ASSERT_TRUE(GameData::Assemble("push.v 100005.x\n", Resolver(), program, &error));
    uint32_t words[2];
    std::memcpy(words, program.code.data(), 8);
    EXPECT_EQ(words[0], 0xC0050005u);
    EXPECT_EQ(words[1], 0xE0000000u | static_cast<uint32_t>(Code_Variable_Find("x")));

    ScriptValue r = Run("push.i 77\npush.v 100005.x\npop.v.v global.got\nret.i\n");
    EXPECT_EQ(r.real, 77.0);  // the sentinel below was not popped
    EXPECT_EQ(Global("got"), 17.0);
}

// ---------------------------------------------------------------------------
// Arithmetic, conversion, comparison

struct ValueCase {
    const char* code;
    uint32_t kind;
    double real;
    const char* text;
};

// A game data string pushed is one block made at its first push and shared by
// every value taking it; a text built from it is a new one, and the string
// table's text stays as it was.
TEST_F(VM, GameDataStringsArePushedAsOneSharedBlock) {
    SetStrings({"ab", "cd"});
    ScriptValue first = Run("push.s \"ab\"\nret.s");
    ScriptValue second = Run("push.s \"ab\"\nconv.s.v\nret.v");
    ScriptValue joined = Run("push.s \"cd\"\npush.s \"ab\"\nadd.s.s\nret.s");
    ASSERT_EQ(first.kind, VALUE_STRING);
    ASSERT_EQ(second.kind, VALUE_STRING);
    EXPECT_STREQ(first.str, "ab");
    EXPECT_EQ(first.str, second.str);
    EXPECT_NE(first.str, IFFWad_String(0));
    EXPECT_TRUE(MemoryManager::IsShared(first.str));  // the table's block, the two values
    EXPECT_STREQ(joined.str, "cdab");
    ScriptValue_Free(&first);
    ScriptValue_Free(&second);
    ScriptValue_Free(&joined);
    EXPECT_FALSE(MemoryManager::IsShared(IFFWad_StringBlock(0)));
    EXPECT_STREQ(IFFWad_StringBlock(0), "ab");
    EXPECT_STREQ(IFFWad_String(1), "cd");
}

TEST_F(VM, ArithmeticResults) {
    SetStrings({"ab", "12ab", "TRUE", "true", ""});
    const ValueCase cases[] = {
        {"push.i 7\npush.i 2\ndiv.i.i\nconv.i.v\nret.v", VALUE_REAL, 3, nullptr},
        {"push.d 7\npush.i 2\ndiv.i.d\nret.d", VALUE_REAL, 3.5, nullptr},
        {"push.d 7.9\npush.i 2\nrem.i.d\nret.d", VALUE_REAL, 3, nullptr},
        {"push.i -7\npush.i 2\nrem.i.i\nret.i", VALUE_REAL, -3, nullptr},
        {"push.i -7\npush.i 2\nmod.i.i\nret.i", VALUE_REAL, -1, nullptr},
        {"push.d 7.5\npush.i 2\nmod.i.d\nret.d", VALUE_REAL, 1.5, nullptr},
        {"push.i 1\npush.i 33\nshl.i.i\nret.i", VALUE_REAL, 2, nullptr},
        {"push.l 1\npush.l 33\nshl.l.l\nret.l", VALUE_REAL, 8589934592.0, nullptr},
        {"push.l -8\npush.l 200\nshr.l.l\nret.l", VALUE_REAL, -1, nullptr},
        {"push.i 3\npush.s \"ab\"\nmul.s.i\nret.s", VALUE_STRING, 0, "ababab"},
        {"push.i -1\npush.s \"ab\"\nmul.s.i\nret.s", VALUE_STRING, 0, ""},
        {"push.s \"ab\"\npush.s \"12ab\"\nadd.s.s\nret.s", VALUE_STRING, 0, "ab12ab"},
        // Texts as values joined, on either side and both.
        {"push.s \"ab\"\nconv.s.v\npush.s \"12ab\"\nadd.s.v\nret.v", VALUE_STRING, 0, "ab12ab"},
        {"push.s \"ab\"\npush.s \"12ab\"\nconv.s.v\nadd.v.s\nret.v", VALUE_STRING, 0, "ab12ab"},
        {"push.s \"ab\"\nconv.s.v\npush.s \"12ab\"\nconv.s.v\nadd.v.v\nret.v", VALUE_STRING, 0, "ab12ab"},
        {"push.s \"ab\"\nconv.s.v\npush.s \"ab\"\nconv.s.v\nadd.v.v\nret.v", VALUE_STRING, 0, "abab"},
        // One block on both sides: two holds on it, each let go (the variable keeps its text).
        {"push.v global.text\npush.v global.text\nadd.v.v\nret.v", VALUE_STRING, 0, "abab"},
        {"push.v global.text\npush.s \"\"\nadd.s.v\nret.v", VALUE_STRING, 0, "ab"},
        {"push.i 2\npush.s \"ab\"\nconv.s.v\npush.s \"12ab\"\nconv.s.v\nadd.v.v\nmul.v.i\nret.v", VALUE_STRING, 0,
         "ab12abab12ab"},
        // A value of kind int32 plus a real value: a real value.
        {"push.i 4\npush.v global.i32\nadd.v.i\nret.v", VALUE_INT32, 9, nullptr},
        {"push.v global.i32\npush.d 0.5\nconv.d.v\nadd.v.v\nret.v", VALUE_REAL, 5.5, nullptr},
        // A whole number under a real value ("10 - x"): the order kept.
        {"push.i 10\npush.v global.r05\nsub.v.i\nret.v", VALUE_REAL, 9.5, nullptr},
        {"push.i 1\npush.v global.r05\ndiv.v.i\nret.v", VALUE_REAL, 2, nullptr},
        {"push.i 1\npush.v global.r05\nslt.v.i\nret.b", VALUE_REAL, 0, nullptr},
        {"push.i 1\npush.v global.r05\nsgt.v.i\nret.b", VALUE_REAL, 1, nullptr},
        // Machine traps wrap instead.
        {"push.i -2147483648\npush.i -1\ndiv.i.i\nret.i", VALUE_REAL, -2147483648.0, nullptr},
        {"push.i -2147483648\npush.i -1\nrem.i.i\nret.i", VALUE_REAL, -2147483648.0, nullptr},
        {"push.i -2147483648\npush.i -1\nmod.i.i\nret.i", VALUE_REAL, 0, nullptr},
        // "div" of reals: both made whole first, by 32 bits where both fit, else by 64.
        {"push.d 7.9\npush.d 2.9\nrem.d.d\nret.d", VALUE_REAL, 3, nullptr},
        {"push.d -7.5\nconv.d.v\npush.i 2\nrem.i.v\nret.v", VALUE_REAL, -3, nullptr},
        {"push.d 6000000001\nconv.d.v\npush.i 4\nrem.i.v\nret.v", VALUE_REAL, 1500000000, nullptr},
        {"push.d 6000000001\nconv.d.v\npush.d 3000000000\nconv.d.v\nrem.v.v\nret.v", VALUE_REAL, 2, nullptr},
        {"push.d -2147483648\nconv.d.v\npush.i -1\nrem.i.v\nret.v", VALUE_REAL, 2147483648.0, nullptr},
        {"push.d 7\nconv.d.v\npush.d -2.5\nconv.d.v\nrem.v.v\nret.v", VALUE_REAL, -3, nullptr},
        {"push.b 1\npush.b 1\nand.b.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.b 1\npush.b 0\nand.b.b\nret.b", VALUE_REAL, 0, nullptr},
        {"push.b 0\npush.b 1\nor.b.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.b 0\npush.b 0\nor.b.b\nret.b", VALUE_REAL, 0, nullptr},
        {"push.b 1\npush.b 1\nxor.b.b\nret.b", VALUE_REAL, 0, nullptr},
        {"push.d 5.9\npush.d 3.2\nand.d.d\nret.d", VALUE_REAL, 1, nullptr},
        {"push.b 1\npush.b 0\nxor.b.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.i 5\nneg.i\nret.i", VALUE_REAL, -5, nullptr},
        {"push.b 0\nnot.b\nret.b", VALUE_REAL, 1, nullptr},
        // Conversions.
        {"push.s \"12ab\"\nconv.s.i\nret.i", VALUE_REAL, 12, nullptr},
        {"push.s \"TRUE\"\nconv.s.b\nret.b", VALUE_REAL, 0, nullptr},
        {"push.s \"true\"\nconv.s.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.d 0.51\nconv.d.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.d 0.5\nconv.d.b\nret.b", VALUE_REAL, 0, nullptr},
        // The truth rules of the immediate: from 0.5, and from 0.5 in single precision.
        {"push.d 0.5\nconv.d.b 1\nret.b", VALUE_REAL, 1, nullptr},
        {"push.d 0.4999999999\nconv.d.b 1\nret.b", VALUE_REAL, 0, nullptr},
        {"push.d 0.4999999999\nconv.d.b 2\nret.b", VALUE_REAL, 1, nullptr},
        {"push.d 0.4999999\nconv.d.b 2\nret.b", VALUE_REAL, 0, nullptr},
        {"push.f 0.5\nconv.f.b 1\nret.b", VALUE_REAL, 1, nullptr},
        {"push.v global.r05\nconv.v.b 1\nret.b", VALUE_REAL, 1, nullptr},
        {"push.v global.r05\nconv.v.b\nret.b", VALUE_REAL, 0, nullptr},
        // An integer is true from 1 up, as the same number held as a real.
        {"push.i -1\nconv.i.b\nret.b", VALUE_REAL, 0, nullptr},
        {"push.i 1\nconv.i.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.l -8589934592\nconv.l.b 1\nret.b", VALUE_REAL, 0, nullptr},
        {"push.l 8589934592\nconv.l.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.v global.i32\nconv.v.b\nret.b", VALUE_REAL, 1, nullptr},
        {"push.d 1234567\nconv.d.s\nret.s", VALUE_STRING, 0, "1.23457e+06"},
        {"push.i -2147483648\nconv.i.s\nret.s", VALUE_STRING, 0, "-2147483648"},
        {"push.i 0\nconv.i.s\nconv.s.v\nret.v", VALUE_STRING, 0, "0"},
        {"push.l -9223372036854775808\nconv.l.s\nret.s", VALUE_STRING, 0, "-9223372036854775808"},
        {"push.l 9223372036854775807\nconv.l.s\nret.s", VALUE_STRING, 0, "9223372036854775807"},
        {"push.l 8589934593\nconv.l.i\nret.i", VALUE_REAL, 1, nullptr},
        // A value already of the target kind converts to itself.
        {"push.v global.i32\nconv.v.i\nret.i", VALUE_REAL, 5, nullptr},
        {"push.v global.text\nconv.v.s\nret.s", VALUE_STRING, 0, "ab"},
    };
    ScriptValue five;
    five.reserved = 0;
    five.i64 = 0;
    five.i32 = 5;
    five.kind = VALUE_INT32;
    Variable_SetGlobal(Code_Variable_Find("i32"), NoArrayIndex, &five);
    ScriptValue half = Real(0.5);
    Variable_SetGlobal(Code_Variable_Find("r05"), NoArrayIndex, &half);
    ScriptValue text = Str("ab");
    Variable_SetGlobal(Code_Variable_Find("text"), NoArrayIndex, &text);
    ScriptValue_Free(&text);
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptValue r = Run(c.code);
        EXPECT_EQ(r.kind, c.kind);
        if (c.text) {
            EXPECT_EQ(Text(r), c.text);
        } else if (c.kind == VALUE_INT32) {
            EXPECT_EQ(r.i32, static_cast<int32_t>(c.real));
        } else {
            EXPECT_DOUBLE_EQ(r.real, c.real);
        }
        ScriptValue_Free(&r);
    }
}

TEST_F(VM, ComparisonsHonourTheEpsilonAndTreatNullAsEmpty) {
    SetStrings({"a", ""});
    struct Case {
        const char* code;
        double epsilon;
        int holds;
    };
    const Case cases[] = {
        {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\nseq.d.d\nret.b", 1e-10, 1},
        {"push.d 1\npush.d 1.5\nseq.d.d\nret.b", 0.5, 0},
        {"push.d 1\npush.d 1.5\nsne.d.d\nret.b", 0.5, 0},
        {"push.d 1\npush.d 1.5\nslt.d.d\nret.b", 0.5, 0},
        {"push.d 1\npush.d 1.5\nsle.d.d\nret.b", 0.5, 1},
        {"push.i 3\npush.b 1\nsgt.b.i\nret.b", 1e-10, 1},
        {"push.l 9007199254740993\npush.l 9007199254740992\nsgt.l.l\nret.b", 1e-10, 1},
        {"push.l 5\npush.l 5\nseq.l.l\nret.b", 1e-10, 1},
        {"push.v global.null\nconv.v.s\npush.s \"a\"\nslt.s.s\nret.b", 1e-10, 1},
        {"push.v global.null\nconv.v.s\npush.s \"\"\nseq.s.s\nret.b", 1e-10, 1},
        {"push.s \"a\"\npush.v global.null\nconv.v.s\nsgt.s.s\nret.b", 1e-10, 1},
    };
    ScriptValue null;
    null.reserved = 0;
    ScriptValue_InitString(&null, nullptr);
    Variable_SetGlobal(Code_Variable_Find("null"), NoArrayIndex, &null);
    ScriptValue_Free(&null);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MathEpsilon = c.epsilon;
        EXPECT_EQ(Run(c.code).real, c.holds);
    }
    MathEpsilon = 1e-10;
}

struct FatalCase {
    const char* code;
    const char* message;
};

TEST_F(VM, FatalErrorsEndTheProcessWithCode255) {
    SetStrings({"ab"});
    const FatalCase cases[] = {
        {"push.d 5\npush.d 0.00000000001\ndiv.d.d", "DoDiv :: Divide by zero"},
        {"push.d 5\npush.d 0.5\nrem.d.d", "DoRem :: Divide by zero"},
        {"push.i 5\npush.i 0\nmod.i.i", "DoMod :: Divide by zero"},
        {"push.b 1\npush.b 1\nsub.b.b", "DoSub:: Execution Error"},
        {"push.s \"ab\"\npush.i 3\nmul.i.s", "DoMul :: Execution Error"},
        {"push.i 1073741824\npush.s \"ab\"\nmul.s.i", "DoMul :: the result would be longer than 268435456 bytes"},
        // One repeat past the engine's text limit, refused before it is built.
        {"push.i 134217729\npush.s \"ab\"\nmul.s.i", "DoMul :: the result would be longer than 268435456 bytes"},
        {"push.i 1\npush.s \"ab\"\nsub.s.i", "DoSub :: Execution Engine - Cannot operate on string type"},
        {"push.i 1\npop.v.i noone.x", "Pop :: Execution Error - Variable references invalid object \\(-4\\).x"},
        {"push.i 1\npop.v.i self.instance_count",
         "Pop :: Execution Error - Variable set failed instance_count - read only variable\\?"},
        {"push.v global.text\nconv.v.s\npush.d 1\nseq.d.s", "DoSet :: Invalid comparison type"},
        {"push.i -7\npushenv end\nend:\npopenv end", "Cannot use local in with statement"},
        {"push.i -5\npushenv end\nend:\npopenv end", "Cannot use global in with statement"},
        {"push.i 32000\nbreak -1", "Array index must be < 32000"},
        {"push.i -1\nbreak -1", "Array index must be \\+'ve"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.code);
        CCode* code = Code(c.code);
        EXPECT_EXIT(RunCode(code), ::testing::ExitedWithCode(255), c.message);
    }
}

// A text and a real added: the handler's error, whether the loop runs the
// decoded form or the words (the loop joins two texts itself, and leaves
// every other pair to the handler).
TEST_F(VM, ATextAndARealAddedAreTheHandlersErrorBothWays) {
    SetStrings({"ab"});
    for (const char* text : {"push.s \"ab\"\npush.i 1\nconv.i.v\nadd.v.s\nret.v",
                             "push.i 1\nconv.i.v\npush.s \"ab\"\nadd.s.v\nret.v",
                             "push.s \"ab\"\nconv.s.v\npush.d 2.5\nadd.d.v\nret.v"}) {
        for (const bool decoded : {false, true}) {
            SCOPED_TRACE(std::string(text) + (decoded ? " (decoded)" : " (words)"));
            CCode* code = Code(text);
            VM_UseDecoded = decoded;
            EXPECT_EXIT(RunCode(code), ::testing::ExitedWithCode(255), "DoAdd :: Execution Error");
            VM_UseDecoded = true;
        }
    }
}

TEST_F(VM, ScriptCallOfMoreThanSixteenArgumentsIsAnError) {
    Script("scr_many", "exit.i");
    std::string code;
    for (int i = 0; i < 17; ++i) code += "push.i 1\nconv.i.v\n";
    CCode* call = Code(code + "call.i scr_many 17\npopz.v");
    EXPECT_EXIT(RunCode(call), ::testing::ExitedWithCode(255), "Too many arguments: 17");
}

// Only a returned value, or the single value expression code leaves, is a result.
TEST_F(VM, ExitAndLeftoverSlotsLeaveTheResultUntouched) {
    EXPECT_EQ(Run("push.i 5\nconv.i.v\nexit.i").kind, VALUE_UNDEFINED);
    EXPECT_EQ(Run("push.i 5\npush.i 6\npush.i 7\npush.i 8").kind, VALUE_UNDEFINED);
    ScriptValue r = Run("push.i 5\nconv.i.v");
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.real, 5.0);
    // Inside a with block at depth 0: the record's words are no value.
    InsertObject(0);
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    EXPECT_EQ(Run("push.i -1\npushenv end\nbody:\nexit.i\nend:\npopenv body", a, a).kind, VALUE_UNDEFINED);
}

TEST_F(VM, ArrayIndexCheckPassesBelowTheLimit) {
    EXPECT_EQ(Run("push.i 31999\nbreak -1\nret.i").real, 31999.0);
    EXPECT_EQ(Run("push.i 0\nbreak -1\nret.i").real, 0.0);
}

// ---------------------------------------------------------------------------
// Variables

TEST_F(VM, DeclaredTargetReadsSelfUntilGlobalvar) {
    InsertObject(0);
    CObjectInstance* self = m_room.AddInstance(0, 0, 0);
    CCode* write = Code("push.i 1\npop.v.i self.tv_g\npush.i 2\npop.v.i global.tv_g");
    RunCode(write, self, self);
    CCode* read = Code("push.v auto.tv_g\nret.v");
    EXPECT_EQ(RunCode(read, self, self).real, 1.0);
    Variable_DeclareGlobal(Code_Variable_Find("tv_g"));
    EXPECT_EQ(RunCode(read, self, self).real, 2.0);
}

TEST_F(VM, LocalsAndElementsRoundTrip) {
    ScriptValue r = Run(
        "push.i 5\npop.v.i local.a\n"
        "push.i 2\npush.i 3\npop.v.i self.b[]\n"  // no self: written nowhere, read as 0
        "push.i 7\npush.i 0\npop.v.i global.arr[]\n"
        "push.i 8\npush.i 32001\npop.v.i global.arr[]\n"
        "push.v local.a\npush.i 0\npush.v global.arr[]\nadd.v.v\npush.i 32001\npush.v global.arr[]\nadd.v.v\nret.v");
    EXPECT_EQ(r.real, 5.0 + 7 + 8);
}

// Element writes into a local's array (in place for its owner, a copy for
// another holder) behave as those into a global's.
TEST_F(VM, LocalArrayElementsWriteAsGlobalOnes) {
    SetStrings({"x"});
    for (const std::string t : {"local", "global"}) {
        SCOPED_TRACE(t);
        ScriptValue r = Run("push.i 1\npush.i 0\npop.v.i " + t + ".a[]\npush.i 2\npush.i 1\npop.v.i " + t + ".a[]\n"
                            "push.v " + t + ".a\npop.v.v global.shared\n"
                            "push.i 9\npush.i 0\npop.v.i " + t + ".a[]\n"     // the owner writes in place
                            "push.i 5\npush.i 1\npop.v.i global.shared[]\n"   // the other holder copies first
                            "push.s \"x\"\npush.i 1\npop.v.s " + t + ".a[]\n" // a text replaces a number
                            "push.d 2.5\npush.i 1\npop.v.d " + t + ".a[]\n"   // and a number the text
                            "push.i 0\npush.v global.shared[]\npush.i 0\npush.v " + t + ".a[]\nadd.v.v\n"
                            "push.i 1\npush.v " + t + ".a[]\npush.i 10\nmul.i.v\nadd.v.v\n"
                            "push.i 1\npush.v global.shared[]\npush.i 100\nmul.i.v\nadd.v.v\nret.v");
        EXPECT_EQ(r.real, 9 + 9 + 25 + 500);
    }
}

// Slots are 4-byte aligned: an array value above a ".i" is read, copied and
// released without misaligned access, and the global keeps its array.
TEST_F(VM, ArrayValuesOnUnalignedSlots) {
    ScriptValue r = Run(
        "push.i 4\npush.i 3\npop.v.i global.arr[]\n"
        "push.i 1\npush.v global.arr\ndup.v 0\npopz.v\npop.v.v local.copy\npopz.i\n"
        "push.i 3\npush.v local.copy[]\nret.v");
    EXPECT_EQ(r.real, 4.0);
    EXPECT_EQ(Run("push.i 3\npush.v global.arr[]\nret.v").real, 4.0);
}

// ---------------------------------------------------------------------------
// Calls, scripts and branches

TEST_F(VM, BuiltinWithThreeArgumentsLeavesOneValue) {
    ScriptValue r = Run("push.i 99\npush.i 3\nconv.i.v\npush.i 2\nconv.i.v\npush.i 1\nconv.i.v\ncall.i tv_sum 3\n"
                        "pop.v.v global.sum\nret.i");
    EXPECT_EQ(r.real, 99.0);
    EXPECT_EQ(Global("sum"), 6.0);
}

TEST_F(VM, ScriptsSeeTheirArgumentsAndTheCallersComeBack) {
    Script("scr_args", "push.v self.argument0\npush.v self.argument1\nadd.v.v\npush.v self.argument2\nadd.v.v\n"
                       "push.v self.argument_count\nadd.v.v\nret.v");
    Script("scr_outer", "push.i 10\nconv.i.v\npush.i 20\nconv.i.v\ncall.i scr_args 2\npop.v.v global.inner\n"
                        "push.v self.argument0\nret.v");
    Script("scr_none", "push.i 5\npop.v.i global.touched");
    ScriptValue r = Run("push.i 4\nconv.i.v\ncall.i scr_outer 1\npop.v.v global.outer\n"
                        "call.i scr_none 0\nret.v");
    EXPECT_EQ(Global("inner"), 30.0 + 0 + 2);  // argument2 reads 0; two arguments
    EXPECT_EQ(Global("outer"), 4.0);           // scr_outer's own argument0 after the call
    EXPECT_EQ(Global("touched"), 5.0);
    EXPECT_EQ(r.real, 0.0);  // no "ret": real 0
    EXPECT_EQ(ArgumentCount, 0);
}

TEST_F(VM, RecursionGrowsTheStackAndKeepsFrames) {
    // sum(n) = n == 0 ? 0 : n + sum(n - 1)
    Script("scr_sum", "push.v self.argument0\npush.i 0\nseq.i.v\nbf more\npush.i 0\nconv.i.v\nret.v\n"
                      "more:\npush.v self.argument0\npush.v self.argument0\npush.i 1\nsub.i.v\ncall.i scr_sum 1\n"
                      "add.v.v\nret.v");
    CCode* code = Code("push.i 500\nconv.i.v\ncall.i scr_sum 1\nret.v");
    EXPECT_EQ(RunCode(code).real, 125250.0);
    // The first run made the local lists of each depth, which are kept for reuse;
    // a second run takes and leaves exactly as much.
    int64_t blocks = MemoryManager::TotalBlocks();
    EXPECT_EQ(RunCode(code).real, 125250.0);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

void Echo(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc > 0) ScriptValue_Assign(result, &args[0]);
}

TEST_F(VM, DroppedResultsAndCallArgumentsGiveBackWhatTheyOwn) {
    Code_Function_Add("tv_echo", Echo, -1);
    SetStrings({"some text"});
    // A text and a real through a built-in, each result dropped.
    CCode* code = Code("push.s \"some text\"\nconv.s.v\ncall.i tv_echo 1\npopz.v\n"
                       "push.d 0.5\nconv.d.v\npush.s \"some text\"\nconv.s.v\ncall.i tv_echo 2\npopz.v\n"
                       "push.d 0.5\nconv.d.v\ncall.i tv_echo 1\npopz.v\npush.i 3\nret.i");
    const bool decoded = VM_UseDecoded;
    for (bool useDecoded : {false, true}) {
        VM_UseDecoded = useDecoded;
        EXPECT_EQ(RunCode(code).real, 3.0);
        const int64_t blocks = MemoryManager::TotalBlocks();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(RunCode(code).real, 3.0);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << (useDecoded ? "decoded" : "word loop");
    }
    VM_UseDecoded = decoded;
}

// Code that ends with more than its answer on the stack (bytecode the compiler
// does not make, but game data and debugger watches may carry): what is left is
// given back whether a script returns, exits or runs out, and whether the run
// itself does, by either loop. Each text is a new block made by joining two.
TEST_F(VM, TextsLeftOnTheStackWhenCodeEndsAreGivenBack) {
    SetStrings({"left ", "behind"});
    const std::string text = "push.s \"behind\"\npush.s \"left \"\nadd.s.s\n";
    const std::string value = text + "conv.s.v\n";
    Script("scr_left_ret", value + text + "push.i 1\nconv.i.v\nret.v");
    Script("scr_left_exit", value + text + "exit.i");
    Script("scr_left_end", value + text);
    const struct {
        const char* name;
        std::string code;
    } cases[] = {
        {"a script's ret", "call.i scr_left_ret 0\nret.v"},
        {"a script's exit", "call.i scr_left_exit 0\nret.v"},
        {"a script's end", "call.i scr_left_end 0\nret.v"},
        {"the run's ret", text + "push.i 1\nconv.i.v\nret.v"},
        {"the run's exit", value + text + "exit.i"},
        {"the run's end", text + value},
    };
    const bool decoded = VM_UseDecoded;
    for (const auto& c : cases) {
        CCode* code = Code(c.code);
        for (bool useDecoded : {false, true}) {
            VM_UseDecoded = useDecoded;
            ScriptValue r = RunCode(code);
            ScriptValue_Free(&r);
            const int64_t blocks = MemoryManager::TotalBlocks();
            for (int i = 0; i < 3; ++i) {
                r = RunCode(code);
                ScriptValue_Free(&r);
            }
            EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << c.name << (useDecoded ? " decoded" : " word loop");
        }
    }
    VM_UseDecoded = decoded;
}

// The arguments the register tests push: a text made by joining two (a new
// block on every run), a real, and fifteen reals.
struct ArgumentPushes {
    const std::string text = "push.s \"text\"\npush.s \"joined \"\nadd.s.s\nconv.s.v\n";
    const std::string real = "push.d 0.5\nconv.d.v\n";
    std::string fifteenReals;
    ArgumentPushes() {
        for (int i = 0; i < 15; ++i) fifteenReals += real;
    }
};
struct ArgumentList {
    const char* name;
    std::string pushes;  // the last pushed is argument0
    int count;
};

// A script's registers are given back as it leaves, whatever lies among them:
// a text alone, after reals, before them, between them, two of them, or last
// of sixteen; by each way out of the script and by either loop. Each text is
// a new block made by joining two, so one kept or freed twice shows in the
// count of blocks or the sanitizers.
TEST_F(VM, TextArgumentsAmongRealsAreGivenBackWhenTheScriptLeaves) {
    SetStrings({"joined ", "text"});
    const ArgumentPushes pushes;
    const std::string &text = pushes.text, &real = pushes.real, &fifteen = pushes.fifteenReals;
    Script("scr_take_ret", "push.i 1\nconv.i.v\nret.v");
    Script("scr_take_exit", "exit.i");
    Script("scr_take_end", "push.i 1\nconv.i.v\npopz.v");
    const ArgumentList cases[] = {
        {"alone", text, 1},
        {"after reals", text + real + real, 3},
        {"before reals", real + real + text, 3},
        {"between reals", real + text + real, 3},
        {"two texts", text + real + text, 3},
        {"last of sixteen", text + fifteen, 16},
        {"first of sixteen", fifteen + text, 16},
    };
    const bool decoded = VM_UseDecoded;
    for (const char* callee : {"scr_take_ret", "scr_take_exit", "scr_take_end"}) {
        for (const auto& c : cases) {
            CCode* code = Code(c.pushes + "call.i " + callee + " " + std::to_string(c.count) +
                               "\npopz.v\npush.i 3\nret.i");
            for (bool useDecoded : {false, true}) {
                VM_UseDecoded = useDecoded;
                EXPECT_EQ(RunCode(code).real, 3.0);
                const int64_t blocks = MemoryManager::TotalBlocks();
                for (int i = 0; i < 3; ++i) EXPECT_EQ(RunCode(code).real, 3.0);
                EXPECT_EQ(MemoryManager::TotalBlocks(), blocks)
                    << callee << ", " << c.name << (useDecoded ? ", decoded" : ", word loop");
            }
        }
    }
    VM_UseDecoded = decoded;
}

// A text returned lands where the last argument lay: the registers are given
// back first, so neither the text returned nor the arguments' are lost.
TEST_F(VM, AReturnedTextLandsOnArgumentsGivenBack) {
    SetStrings({"joined ", "text", "back"});
    const ArgumentPushes pushes;
    const std::string &text = pushes.text, &real = pushes.real, &fifteen = pushes.fifteenReals;
    Script("scr_give_text", "push.s \"back\"\nconv.s.v\nret.v");
    const ArgumentList cases[] = {
        {"no arguments", "", 0},
        {"over a text alone", text, 1},
        {"over the last of three", text + real + real, 3},
        {"over a real after a text", real + text, 2},
        {"over the last of sixteen", text + fifteen, 16},
        {"off alignment", "push.i 9\n" + text + real, 2},
    };
    const bool decoded = VM_UseDecoded;
    for (const auto& c : cases) {
        // Called twice in a run: the second call's return finds the stamp it left.
        const std::string call = c.pushes + "call.i scr_give_text " + std::to_string(c.count) + "\n";
        CCode* code = Code(call + "popz.v\n" + call + "ret.v");
        for (bool useDecoded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (useDecoded ? ", decoded" : ", word loop"));
            VM_UseDecoded = useDecoded;
            ScriptValue first = RunCode(code);
            ScriptValue_Free(&first);
            const int64_t blocks = MemoryManager::TotalBlocks();
            for (int i = 0; i < 3; ++i) {
                ScriptValue r = RunCode(code);
                ASSERT_EQ(r.kind & KIND_MASK, static_cast<uint32_t>(VALUE_STRING));
                EXPECT_STREQ(r.str, "back");
                ScriptValue_Free(&r);
            }
            EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
        }
    }
    VM_UseDecoded = decoded;
}

TEST_F(VM, DoublesBecomeRealsBitForBit) {
    const double values[] = {0.5, -0.0, 1e300, -2.5, 4503599627370497.0, 5e-324};
    const bool decoded = VM_UseDecoded;
    for (bool useDecoded : {false, true}) {
        VM_UseDecoded = useDecoded;
        for (double d : values) {
            char text[64];
            std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\nret.v", d);
            ScriptValue r = Run(text);
            EXPECT_EQ(r.kind & KIND_MASK, uint32_t(VALUE_REAL)) << text;
            EXPECT_EQ(std::memcmp(&r.real, &d, 8), 0) << text << (useDecoded ? " decoded" : " word loop");
            ScriptValue_Free(&r);
        }
    }
    VM_UseDecoded = decoded;
}

TEST_F(VM, ScriptWithoutBytecodeRunsAsAnyScriptCall) {
    int index = Script_Add("scr_native");
    (void)index;
    // No code at all: the call runs nothing and gives real 0; the stack stays balanced.
    EXPECT_EQ(Run("push.i 8\npush.i 1\nconv.i.v\ncall.i scr_native 1\npopz.v\nret.i").real, 8.0);
}

TEST_F(VM, DeepRecursionEndsTheRunWithStackOverflow) {
    Script("scr_forever", "call.i scr_forever 0\nret.v");
    CCode* code = Code("call.i scr_forever 0\nret.v");
    EXPECT_EXIT(
        {
            RunCode(code);
            std::fprintf(stderr, "run ended\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "run ended");
}

// A fresh array owned by the built-in's result, and a check that an array
// argument is owned by nobody or by the argument itself, never by a stale slot.
void MakeArray(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue seven = Real(7);
    ScriptValue_SetElement(result, &seven, 0);
}
bool g_ownerFine = false;
void CheckOwner(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    g_ownerFine = argc == 1 && (args[0].kind & KIND_MASK) == VALUE_ARRAY && args[0].arr &&
                  (args[0].arr->owner == nullptr || args[0].arr->owner == &args[0]);
    ScriptValue_InitReal(result, 0);
}

TEST_F(VM, ArraysOnTheStackKeepNoOwnerAtAnOldAddressWhenTheStackGrows) {
    Code_Function_Add("tv_array", MakeArray, 0);
    Code_Function_Add("tv_owner", CheckOwner, 1);
    Script("scr_sum", "push.v self.argument0\npush.i 0\nseq.i.v\nbf more\npush.i 0\nconv.i.v\nret.v\n"
                      "more:\npush.v self.argument0\npush.v self.argument0\npush.i 1\nsub.i.v\ncall.i scr_sum 1\n"
                      "add.v.v\nret.v");
    g_ownerFine = false;
    Run("call.i tv_array 0\npush.i 400\nconv.i.v\ncall.i scr_sum 1\npopz.v\ncall.i tv_owner 1\npopz.v");
    EXPECT_TRUE(g_ownerFine);
}

TEST_F(VM, ProfilerBracketsCodeScriptsAndBuiltins) {
    Script("scr_p", "push.i 1\nconv.i.v\ncall.i tv_sum 1\nret.v");
    CCode* code = Code("call.i scr_p 0\npopz.v\ncall.i scr_p 0\nret.v");
    CProfiler::SetActive(true);
    ScriptValue result = Real(0);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result));
    EXPECT_EQ(CProfiler::EnteredCount(), 5);  // the code, twice the script and its built-in
    EXPECT_EQ(CProfiler::Depth(), 0);
    CProfiler::SetActive(false);
    EXPECT_EQ(result.real, 1.0);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result));
    EXPECT_EQ(CProfiler::EnteredCount(), 0);
}

// Reals take a typed path through add, sub, mul, div and mod. An opcode byte
// with bit 5 set runs the same handler by the general path: both must give the
// same bits for every pair, signed zeros, NaN and huge values included.
TEST_F(VM, TypedRealArithmeticGivesTheGeneralPathsBits) {
    auto run = [this](uint32_t opcode, double left, double right, bool rightInt) {
        std::vector<uint8_t> bytes;
        auto word = [&](uint32_t w) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4); };
        auto real = [&](double d) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 8); };
        word(0xC0000000u);  // push.d left
        real(left);
        word(0x03500000u);  // conv.d.v
        if (rightInt) {
            word(0xC0020000u);  // push.i
            word(static_cast<uint32_t>(static_cast<int32_t>(right)));
            word(opcode << 24 | 0x00520000u);  // op.i.v
        } else {
            word(0xC0000000u);
            real(right);
            word(opcode << 24 | 0x00500000u);  // op.d.v
        }
        word(0x9D050000u);  // ret.v
        CCode* code = CCode::CreateFromText("", false);
        code->compiled = 1;
        auto* data = new uint8_t[bytes.size()];
        std::memcpy(data, bytes.data(), bytes.size());
        code->bytecode = new VMBuffer(static_cast<int32_t>(bytes.size()), data);
        m_codes.push_back(code);
        ScriptValue r = RunCode(code);
        EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_REAL));
        return r.i64;
    };
    const double nan = std::nan(""), huge = 1e300;
    const double values[] = {7, -7, 2, -2, 0.0, -0.0, 7.5, -7.5, 1e-11, 3e15, 9007199254740993.0, huge, -huge, nan};
    for (uint32_t opcode : {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD}) {
        for (double a : values) {
            for (double b : values) {
                if ((opcode == OP_DIV || opcode == OP_MOD) && std::fabs(b) < 1e-10) continue;  // reported, not computed
                SCOPED_TRACE(std::string(VM_OpcodeName(opcode)) + " " + std::to_string(a) + ", " + std::to_string(b));
                EXPECT_EQ(run(opcode, a, b, false), run(opcode | 0x20, a, b, false));
            }
            for (double b : {7.0, -7.0, 3.0, -1.0}) EXPECT_EQ(run(opcode, a, b, true), run(opcode | 0x20, a, b, true));
        }
    }
}

int g_pumps = 0;
void CountPump() { ++g_pumps; }

TEST_F(VM, EveryFourThousandNinetySixthBranchPumpsMessages) {
    VM_InstallServices(VMServices{CountPump, nullptr});
    // n branches: a loop of "b" steps counting down.
    const char* loop = "push.v global.n\npop.v.v local.i\ntop:\npush.v local.i\npush.i 1\nsub.i.v\npop.v.v local.i\n"
                       "push.v local.i\npush.i 0\nsgt.i.v\nbt top\n";
    ScriptValue n = Real(4095);
    Variable_SetGlobal(Code_Variable_Find("n"), NoArrayIndex, &n);
    VM_BranchCounter = 0;
    g_pumps = 0;
    Run(loop);
    EXPECT_EQ(VM_BranchCounter, 4095u);
    EXPECT_EQ(g_pumps, 0);
    n = Real(1);
    Variable_SetGlobal(Code_Variable_Find("n"), NoArrayIndex, &n);
    Run(loop);
    EXPECT_EQ(g_pumps, 1);
}

TEST_F(VM, TheInstructionBudgetCountsEveryWordOfALocalConstantOperationRun) {
    // Two words, then seven a round; round r stores n = r with its 7r+1st word.
    const char* loop = "push.i 0\npop.v.i local.i\ntop:\npush.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
                       "push.v local.i\npop.v.v global.n\nb top\n";
    for (int64_t budget : {INT64_C(28), INT64_C(29)}) {
        ScriptValue zero = Real(0);
        Variable_SetGlobal(Code_Variable_Find("n"), NoArrayIndex, &zero);
        VM_InstructionBudget = budget;
        Run(loop);
        VM_InstructionBudget = -1;
        EXPECT_EQ(Global("n"), budget == 28 ? 3.0 : 4.0) << budget;
    }
}

// ---------------------------------------------------------------------------
// with

class VMWith : public VMFixture {
protected:
    void SetUp() override {
        VMFixture::SetUp();
        InsertObject(0);
        InsertObject(1);
    }
    std::vector<std::string> NotesOf(const std::string& target, CObjectInstance* self, CObjectInstance* other) {
        s_notes.clear();
        Run("push.i " + target + "\npushenv end\nbody:\npush.i 0\nconv.i.v\ncall.i tv_note 1\npopz.v\n"
            "end:\npopenv body\ncall.i tv_note 0\npopz.v",
            self, other);
        return s_notes;
    }
};

TEST_F(VMWith, AllVisitsTwoInRoomOrderAndThreeFromTheLast) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    CObjectInstance* b = m_room.AddInstance(0, 0, 0);
    auto id = [](CObjectInstance* i) { return std::to_string(i->id); };
    EXPECT_EQ(NotesOf("-3", a, b), (std::vector<std::string>{id(a) + ":" + id(a) + ":0", id(b) + ":" + id(a) + ":0",
                                                              id(a) + ":" + id(b)}));
    CObjectInstance* c = m_room.AddInstance(0, 0, 0);
    EXPECT_EQ(NotesOf("-3", a, b), (std::vector<std::string>{id(c) + ":" + id(a) + ":0", id(b) + ":" + id(a) + ":0",
                                                              id(a) + ":" + id(a) + ":0", id(a) + ":" + id(b)}));
}

TEST_F(VMWith, OtherSwapsAndRestoresNooneSkips) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    CObjectInstance* b = m_room.AddInstance(0, 0, 1);
    auto id = [](CObjectInstance* i) { return std::to_string(i->id); };
    EXPECT_EQ(NotesOf("-2", a, b), (std::vector<std::string>{id(b) + ":" + id(a) + ":0", id(a) + ":" + id(b)}));
    EXPECT_EQ(NotesOf("-4", a, b), (std::vector<std::string>{id(a) + ":" + id(b)}));
    EXPECT_EQ(NotesOf("1", a, a), (std::vector<std::string>{id(b) + ":" + id(a) + ":0", id(a) + ":" + id(a)}));
    b->deactivated = true;
    EXPECT_EQ(NotesOf("1", a, a), (std::vector<std::string>{id(a) + ":" + id(a)}));
}

TEST_F(VMWith, BreakOutOfFiveRestoresSelfOtherAndMemory) {
    CObjectInstance* first = m_room.AddInstance(0, 0, 0);
    for (int i = 0; i < 4; ++i) m_room.AddInstance(0, 0, 0);
    CObjectInstance* other = m_room.AddInstance(0, 0, 1);
    CCode* code = Code("push.i 0\npushenv end\nbody:\ncall.i tv_note 0\npopz.v\npopenv.break\nb after\n"
                       "end:\npopenv body\nafter:\ncall.i tv_note 0\npopz.v");
    RunCode(code, first, other);  // the first run makes what later runs reuse
    int64_t bytes = MemoryManager::TotalBytes();
    s_notes.clear();
    RunCode(code, first, other);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    ASSERT_EQ(s_notes.size(), 2u);
    EXPECT_EQ(s_notes.back(), std::to_string(first->id) + ":" + std::to_string(other->id));
}

// Deactivates whichever of the pair is not self.
CObjectInstance* g_pair[2];
void DeactivateTheOther(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int, ScriptValue*) {
    for (CObjectInstance* i : g_pair)
        if (i != self) i->deactivated = true;
    ScriptValue_InitReal(result, 0);
}

TEST_F(VMWith, AWithOfTwoWhoseSecondGoesMeanwhileLeavesTheStackAsItWas) {
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    g_pair[0] = m_room.AddInstance(0, 0, 1);
    g_pair[1] = m_room.AddInstance(0, 0, 1);
    Code_Function_Add("tv_gone", DeactivateTheOther, 0);
    s_notes.clear();
    ScriptValue result = Run("push.i 5\npush.i 1\npushenv end\nbody:\ncall.i tv_gone 0\npopz.v\ncall.i tv_note 0\n"
                             "popz.v\nend:\npopenv body\ncall.i tv_note 0\npopz.v\nret.i",
                             a, a);
    EXPECT_EQ(result.real, 5.0);
    // One visit, then self and other back.
    EXPECT_EQ(s_notes.size(), 2u);
    EXPECT_EQ(s_notes.back(), std::to_string(a->id) + ":" + std::to_string(a->id));
}

TEST_F(VMWith, ARunEndingInsideAWithOfThreeFreesItsList) {
    CObjectInstance* first = m_room.AddInstance(0, 0, 0);
    for (int i = 0; i < 2; ++i) m_room.AddInstance(0, 0, 0);
    Script("scr_leave", "push.i -3\npushenv end\nbody:\npush.i 1\nconv.i.v\nret.v\nend:\npopenv body\nexit.i");
    const char* texts[] = {
        "push.i -3\npushenv end\nbody:\nexit.i\nend:\npopenv body",
        "call.i scr_leave 0\npopz.v",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CCode* code = Code(text);
        RunCode(code, first, first);
        const int64_t blocks = MemoryManager::TotalBlocks();
        for (int run = 0; run < 4; ++run) RunCode(code, first, first);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
    }
}

// ---------------------------------------------------------------------------
// Debugger

int g_pauses = 0;
bool PauseOnce() {
    ++g_pauses;
    return false;
}
const DebugTestLink TestLink = {PauseOnce, nullptr};

class VMDebug : public VMFixture {
protected:
    void TearDown() override {
        Debug_InstallTestLink(nullptr);
        VMFixture::TearDown();
    }
};

TEST_F(VMDebug, BreakpointStopsOnceAndRunsTheReplacedWordOnce) {
    Debug_InstallTestLink(&TestLink);
    // The listed code objects are where breakpoints may go.
    CCode* code = Code("push.i 1\npush.i 2\nadd.i.i\npop.v.i global.r\nret.i");
    code->next = g_CodeListHead;
    g_CodeListHead = code;
    auto* words = reinterpret_cast<uint32_t*>(code->bytecode->data);
    uint32_t* add = words + 4;  // push.i (2 words) twice, then add
    EXPECT_FALSE(VM_AddBreakpoint(words + 1));  // an operand word is no instruction
    ASSERT_TRUE(VM_AddBreakpoint(add));
    VM_ArmBreakpoints();
    EXPECT_EQ(*add, 0xFFFF0000u);
    g_pauses = 0;
    RunCode(code);
    EXPECT_EQ(g_pauses, 1);
    EXPECT_EQ(Global("r"), 3.0);  // the add ran exactly once
    EXPECT_EQ(*add, 0xFFFF0000u);  // still armed
    VM_DisarmBreakpoints();
    EXPECT_EQ(*add, 0x08020000u | (2u << 20));
    g_CodeListHead = code->next;
}

TEST_F(VMDebug, TwoHundredFiftySixthBreakpointIsIgnored) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "push.i 0\npopz.i\n";
    CCode* code = Code(text);
    code->next = g_CodeListHead;
    g_CodeListHead = code;
    auto* words = reinterpret_cast<uint32_t*>(code->bytecode->data);
    int added = 0;
    for (int i = 0; i < 256; ++i) added += VM_AddBreakpoint(words + 3 * i) ? 1 : 0;
    EXPECT_EQ(added, 255);
    EXPECT_EQ(VM_Breakpoints[255].address, nullptr);
    VM_ClearBreakpoints();
    g_CodeListHead = code->next;
}

TEST_F(VMDebug, StepOverSkipsCallees) {
    Debug_InstallTestLink(&TestLink);
    // Each source line is one .pos; the script's lines are its own text.
    static const char Source[] = "a\nb\nc\n";
    Script("scr_callee", ".pos 0\npush.i 1\npop.v.i global.c1\n.pos 2\npush.i 2\npop.v.i global.c2\nexit.i");
    CScript* callee = Script_Get(Script_Find("scr_callee"));
    callee->code->text = callee->code->interpreterText = "x\ny\n";
    CCode* code = Code(".pos 0\ncall.i scr_callee 0\npopz.v\n.pos 2\npush.i 3\npop.v.i global.r\n.pos 4\nret.i");
    code->text = code->interpreterText = Source;
    VM_Step.mode = 1;
    VM_Step.sourceText = Source;
    VM_Step.line = 1;
    VM_Step.callDepth = 0;
    g_pauses = 0;
    RunCode(code);
    // It stopped once, on the caller's next line, never in the callee.
    EXPECT_EQ(g_pauses, 1);
    EXPECT_EQ(VM_Step.mode, -1);
    EXPECT_EQ(Global("c2"), 2.0);
    EXPECT_EQ(Global("r"), 3.0);
}

// ---------------------------------------------------------------------------
// Emitter

TEST(VMEmit, GrowsByDoublingAndKeepsTheWords) {
    VMWriteBuffer buffer(16);
    for (uint32_t i = 1; i <= 4; ++i) buffer.WriteInt(static_cast<int32_t>(i));
    EXPECT_EQ(buffer.length, 16);
    buffer.WriteInt(5);
    EXPECT_EQ(buffer.length, 32);
    uint32_t words[5];
    std::memcpy(words, buffer.data, sizeof words);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    VMWriteBuffer big(16);
    big.Write(12, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u);
    EXPECT_EQ(big.length, 64);
    EXPECT_EQ(big.Written(), 48);

    VMWriteBuffer small(16);
    small.WriteFloat(1.5f);
    small.WriteBool(2);
    small.WriteDouble(1.0);
    uint32_t out[4];
    std::memcpy(out, small.data, sizeof out);
    EXPECT_EQ(out[0], 0x3FC00000u);
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], 0x3FF00000u);
}

}  // namespace
