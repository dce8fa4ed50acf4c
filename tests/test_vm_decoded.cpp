// The decoded form against the word loop: each shape the decoder fuses, with
// operands of every kind (the fused paths take plain reals; anything else must
// go the general way with the same outcome), run both ways from the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Check.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Format.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/CaptureConsole.h"
#include "tests/VMFixture.h"

namespace {

// The comparison instructions by the decoder's order of them (VMDecodedCompare).
const char* const compares[DC_COUNT] = {"slt", "sle", "seq", "sne", "sge", "sgt"};

// Values of every kind the fused paths meet: tv_kind(k).
// A number outside int's range (tv_kind(7) + 1) is no kind: cast, it would be undefined.
void Kind(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    result->i64 = 0;
    const double k = ScriptValue_AsReal(args[0]);
    switch (k >= 0 && k < 16 ? static_cast<int>(k) : -1) {
    case 0: ScriptValue_InitReal(result, 2.5); break;
    case 1: result->i32 = 5; result->kind = VALUE_INT32; break;
    case 2: result->i64 = 7; result->kind = VALUE_INT64; break;
    case 3: ScriptValue_InitString(result, "ab"); break;
    case 4: ScriptValue_InitUndefined(result); break;
    case 5: result->real = 3; result->kind = VALUE_REAL | KIND_FLAG_MAP; break;
    case 6: ScriptValue_InitReal(result, -7); break;
    case 7: ScriptValue_InitReal(result, 1e300); break;
    default: ScriptValue_InitReal(result, 0); break;
    }
}
constexpr int KindCount = 9;

// Its argument as it is given.
void Same(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    result->i64 = 0;
    result->kind = VALUE_UNDEFINED;
    ScriptValue_Assign(result, &args[0]);
}

std::string Describe(const ScriptValue& v) {
    char text[64];
    switch (v.kind & KIND_MASK) {
    case VALUE_STRING: return "s:" + std::string(v.str ? v.str : "");
    case VALUE_INT32: return "i32:" + std::to_string(v.i32);
    case VALUE_INT64: return "i64:" + std::to_string(v.i64);
    case VALUE_ARRAY: return "array";
    case VALUE_REAL: std::snprintf(text, sizeof text, "r%x:%.17g", v.kind, v.real); return text;
    default: return "kind" + std::to_string(v.kind);
    }
}

class VMDecoded : public VMFixture {
protected:
    void SetUp() override {
        VMFixture::SetUp();
        // Writable registers, as the game's built-ins have them.
        Variable_FreeBuiltins();
        Variable_AddBuiltin("x", GetX, SetX);
        Variable_AddBuiltin("instance_count", GetCount, nullptr);
        Variable_AddBuiltin("argument0", Argument_GetRegister<0>, Argument_SetRegister<0>);
        Variable_AddBuiltin("argument1", Argument_GetRegister<1>, Argument_SetRegister<1>);
        Variable_AddBuiltin("argument2", Argument_GetRegister<2>, Argument_SetRegister<2>);
        Variable_AddBuiltin("argument_count", GetArgumentCount, nullptr);
        Code_Variable_BindLinks();
        Code_Function_Add("tv_kind", Kind, 1);
        // The same values from a row that works on data alone: its calls go on
        // without looking at the run's state again.
        Code_Function_MarkDataOnly(Code_Function_Add("tv_kind_data", Kind, 1) - 1);
        Code_Function_MarkDataOnly(Code_Function_Add("tv_same_data", Same, 1) - 1);
        Code_Function_Add("tv_same", Same, 1);
        Script("scr_arg",
               "push.v self.argument2\npop.v.v global.g1\n"
               "push.v self.argument0\npush.i 2\nslt.i.v\nbf big\npush.v self.argument0\nret.v\n"
               "big:\npush.v self.argument0\npush.i 1\nsub.i.v\npush.v self.argument1\nadd.v.v\nret.v\n");
        Script("scr_outer",
               "push.v self.argument1\npush.v self.argument0\ncall.i scr_arg 2\npop.v.v global.g0\n"
               "push.v self.argument2\nret.v\n");
        Script("scr_product", "push.v self.argument0\npush.v self.argument1\nsub.v.v\nret.v\n");
        Script("scr_sum",
               "push.v self.argument0\npush.e 0\nsle.i.v\nbf more\npush.e 0\nconv.i.v\nret.v\n"
               "more:\npush.v self.argument0\npush.v self.argument0\npush.e 1\nsub.i.v\ncall.i scr_sum 1\n"
               "add.v.v\nret.v\n");
        g_WatchEvaluation = true;  // errors end the run instead of the process
    }
    void TearDown() override {
        g_WatchEvaluation = false;
        g_WatchError = false;
        VM_UseDecoded = true;
        VMFixture::TearDown();
    }

    // Everything a run leaves: its result, the globals, whether it failed.
    std::string Outcome(CCode* code, bool decoded, CObjectInstance* self = nullptr) {
        VM_UseDecoded = decoded;
        Variable_InitGlobals();
        g_WatchError = false;
        ScriptValue result = RunCode(code, self);
        std::string text = Describe(result) + (g_WatchError ? " error" : "");
        ScriptValue_Free(&result);
        for (const char* name : {"g0", "g1", "g2"}) {
            ScriptValue v;
            v.reserved = 0;
            ScriptValue_InitReal(&v, -1);
            Variable_GetGlobal(Code_Variable_Find(name), NoArrayIndex, &v);
            text += " " + std::string(name) + "=" + Describe(v);
            ScriptValue_Free(&v);
        }
        VM_UseDecoded = true;
        return text;
    }

    // A one-statement loop (body, then the step, li += 1 unless given, then
    // the test), with the test at the top and after the step, over values of
    // every kind: decoded as one, it gives what the word loop gives. The code
    // ends with after.
    void ExpectOneStatementLoopAsTheWordLoop(
        const std::string& start, const std::string& test, const std::string& body, const std::string& after,
        const std::string& step = "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\n");

    // The code run on the word loop ([0]) and on the decoded form ([1]), each
    // with the branches it counted and the times it pumped messages.
    struct CountedRun {
        std::string outcome;
        uint32_t branches = 0;
        int pumps = 0;
    };
    std::array<CountedRun, 2> RunCounted(CCode* code) {
        static int pumps;
        VMServices services{};
        services.processMessages = [] { ++pumps; };
        VM_InstallServices(services);
        std::array<CountedRun, 2> runs;
        for (int decoded = 0; decoded < 2; ++decoded) {
            VM_BranchCounter = 0;
            pumps = 0;
            runs[decoded].outcome = Outcome(code, decoded != 0);
            runs[decoded].branches = VM_BranchCounter;
            runs[decoded].pumps = pumps;
        }
        return runs;
    }
    // The code run both ways (RunCounted): the word loop's outcome begins with
    // `outcome`, it counted `branches` branches and pumped messages `pumps`
    // times, and the decoded form gives the same outcome and counts as many.
    void ExpectCountedAlike(CCode* code, const std::string& outcome, uint32_t branches, int pumps) {
        const std::array<CountedRun, 2> runs = RunCounted(code);
        EXPECT_EQ(runs[0].outcome.substr(0, outcome.size()), outcome);
        EXPECT_EQ(runs[1].outcome, runs[0].outcome);
        EXPECT_EQ(runs[0].branches, branches);
        EXPECT_EQ(runs[1].branches, runs[0].branches);
        EXPECT_EQ(runs[0].pumps, pumps);
        EXPECT_EQ(runs[1].pumps, runs[0].pumps);
    }

    // Whether the decoded form of the code has an entry of the kind.
    static bool HasKind(CCode* code, int first, int count = 1) {
        const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
        if (!ops) return false;
        for (int32_t pc = 0; pc < code->bytecode->length;) {
            const VMDecodedOp& op = *ops[pc / 4];
            if (op.kind >= first && op.kind < first + count) return true;
            pc = op.wordNext;
        }
        return false;
    }
};

// lx holds tv_kind(k), ly holds 4, the array la has la[3] = 9.
std::string Prologue(int k) {
    return "push.i " + std::to_string(k) + "\nconv.i.v\ncall.i tv_kind 1\npop.v.v local.lx\n"
           "push.i 4\npop.v.i local.ly\npush.i 9\nconv.i.v\npush.i 3\npop.v.v local.la[]\n";
}

struct Shape {
    const char* name;
    std::string body;
    int kind;       // an entry of this kind (to kind + count) must be in the decoded form
    int count = 1;
    std::vector<int> also = {};  // kinds that must be there too
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    const char* ariths[] = {"add", "sub", "mul", "div", "mod"};
    for (int a = 0; a < DA_COUNT; ++a) {
        std::string op = ariths[a];
        shapes.push_back({"op const", "push.v local.lx\npush.i 3\n" + op + ".i.v\npop.v.v global.g0\n", DK_OP_CONST + a});
        shapes.push_back({"op immediate", "push.v local.lx\npush.e -2\n" + op + ".i.v\npop.v.v global.g0\n",
                          DK_OP_CONST + a});
        shapes.push_back({"op const into a local",
                          "push.v local.lx\npush.i 3\n" + op + ".i.v\npop.v.v local.ly\npush.v local.ly\npop.v.v global.g0\n",
                          DK_OP_CONST_POP + a});
        shapes.push_back({"var var into a local",
                          "push.v local.ly\npush.v local.lx\n" + op + ".v.v\npop.v.v local.ly\npush.v local.ly\n"
                          "pop.v.v global.g0\n",
                          DK_VV_OP_POP + a});
        shapes.push_back({"var var", "push.v local.lx\npush.v local.ly\n" + op + ".v.v\npop.v.v global.g0\n", DK_VV_OP});
        // "3 OP lx" (by 0, a text, 1e300 among them) and "-2 OP ly" by push.e, then added to lx.
        shapes.push_back({"a constant on the left of a source",
                          "push.i 3\npush.v local.lx\n" + op + ".v.i\npop.v.v global.g0\npush.e -2\npush.v local.ly\n" +
                              op + ".v.i\npush.v local.lx\nadd.v.v\npop.v.v global.g1\n",
                          DK_CONST_SOURCE_OP});
        // Two operations of three sources into a local, lx of every kind in
        // each place, by each operation after each (ly - lx and ly / lx among them).
        for (int b = 0; b < DA_COUNT; ++b) {
            const std::string second = ariths[b];
            for (const char* names : {"xyy", "yxy", "yyx"}) {
                auto push = [&](int i) { return "push.v local.l" + std::string(1, names[i]) + "\n"; };
                shapes.push_back({"three sources into a new local",
                                  push(0) + push(1) + op + ".v.v\n" + push(2) + second +
                                      ".v.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n",
                                  DK_TOP_SOURCE_OP_POP});
            }
        }
        shapes.push_back({"accumulate",
                          "push.v local.ly\npush.v local.lx\npush.i 7\nmod.i.v\n" + op +
                              ".v.v\npop.v.v local.ly\npush.v local.ly\npop.v.v global.g0\n",
                          DK_ACCUMULATE + a});
        shapes.push_back({"accumulate into the operand",
                          "push.v local.lx\npush.v local.ly\npush.i 2\n" + op +
                              ".i.v\nmul.v.v\npop.v.v local.lx\npush.v local.lx\npop.v.v global.g0\n",
                          DK_ACCUMULATE + DA_MUL});
    }
    for (int c = 0; c < DC_COUNT; ++c) {
        for (const char* branch : {"bt", "bf"}) {
            shapes.push_back({"compare and branch",
                              "push.v local.lx\npush.i 5\n" + std::string(compares[c]) + ".i.v\n" + branch +
                                  " yes\npush.i 1\npop.v.i global.g0\nb done\nyes:\npush.i 2\npop.v.i global.g0\n"
                                  "done:\n",
                              DK_COMPARE_BRANCH + c});
        }
    }
    // Comparisons whose truths are joined by and, or and xor before a bt or
    // bf: lx against a constant, ly against lx, lx + ly against a constant;
    // one truth kept as a value.
    const char* joins[] = {"and", "or", "xor"};
    for (int c = 0; c < DC_COUNT; ++c) {
        for (int j = 0; j < 3; ++j) {
            const std::string compare = compares[c], join = joins[j];
            shapes.push_back({"comparisons joined",
                              "push.v local.lx\npush.i 5\n" + compare + ".i.v\npush.v local.ly\npush.v local.lx\n" +
                                  compare + ".v.v\n" + join + ".b.b\n" + (c % 2 ? "bt" : "bf") +
                                  " yes\npush.i 1\npop.v.i global.g0\nb done\nyes:\npush.i 2\npop.v.i global.g0\n"
                                  "done:\npush.v local.lx\npush.v local.ly\nadd.v.v\npush.e 3\n" + compare +
                                  ".i.v\npush.v local.ly\npush.i 4\n" + compare + ".i.v\n" + join +
                                  ".b.b\nbf no\npush.i 3\npop.v.i global.g1\nno:\n"
                                  "push.v local.lx\npush.e 0\n" + compare + ".i.v\nconv.b.v\npop.v.v global.g2\n",
                              DK_TRUTH_PAIR_BRANCH, 1, {DK_SOURCE_CONST_COMPARE, DK_SOURCES_COMPARE, DK_TOP_CONST_COMPARE}});
        }
    }
    // lx div 3 and div -1 into a local, (lx + ly) div -2 added to lx, and
    // (lx - ly) div 2 into a local: 1e300 among them, past what a whole number holds.
    shapes.push_back({"a whole-number quotient by a constant",
                      "push.v local.lx\npush.i 3\nrem.i.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n"
                      "push.v local.lx\npush.e -1\nrem.i.v\npop.v.v local.lz\npush.v local.lz\npush.v local.lx\n"
                      "push.v local.ly\nadd.v.v\npush.i -2\nrem.i.v\nadd.v.v\npop.v.v global.g1\n"
                      "push.v local.lx\npush.v local.ly\nsub.v.v\npush.i 2\nrem.i.v\npop.v.v local.lz\n"
                      "push.v local.lz\npop.v.v global.g2\n",
                      DK_OP_CONST_STORE, 1, {DK_TOP_CONST_OP, DK_TOP_CONST_OP_POP}});
    // lx of every kind against ly (4) and a constant: 4 - 2, 4 mod 3, 4 * 2
    // and 4 / 8.
    const char* withConstant[] = {"push.e 2\nsub.i.v", "push.i 3\nmod.i.v", "push.i 2\nmul.i.v",
                                  "push.i 8\ndiv.i.v"};
    for (int c = 0; c < DC_COUNT; ++c) {
        for (const char* operation : withConstant) {
            shapes.push_back({"compare with a source and a constant",
                              "push.v local.lx\npush.v local.ly\n" + std::string(operation) + "\n" + compares[c] +
                                  ".v.v\n" + (c % 2 ? "bt" : "bf") +
                                  " yes\npush.i 1\npop.v.i global.g0\nb done\nyes:\npush.i 2\npop.v.i global.g0\n"
                                  "done:\n",
                              DK_SOURCE_COMPARE_OP_CONST});
        }
    }
    shapes.push_back({"loop, test after the step",
                      "top:\npush.v local.ly\npush.v local.lx\npush.i 3\nmul.i.v\nadd.v.v\npop.v.v local.ly\n"
                      "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\npush.i 6\nslt.i.v\nbt top\n"
                      "push.v local.lx\npop.v.v global.g0\npush.v local.ly\npop.v.v global.g1\n",
                      DK_LOOP});
    shapes.push_back({"loop, test before the body",
                      "test:\npush.v local.lx\npush.i 6\nslt.i.v\nbf end\npush.v local.ly\npush.i 2\nadd.i.v\n"
                      "pop.v.v local.ly\npush.v local.lx\npush.e 1\nadd.i.v\npop.v.v local.lx\nb test\nend:\n"
                      "push.v local.lx\npop.v.v global.g0\npush.v local.ly\npop.v.v global.g1\n",
                      DK_LOOP});
    shapes.push_back({"element at a local index",
                      "push.v local.ly\npush.v local.lx\nconv.v.i\npop.v.v local.la[]\n"
                      "push.v local.lx\nconv.v.i\npush.v local.la[]\npop.v.v global.g0\n"
                      "push.e 3\npush.v local.la[]\npop.v.v global.g1\n",
                      DK_INDEX_POP, 2});
    shapes.push_back({"a computed value into an element",
                      "push.v local.lx\npush.i 2\nmul.i.v\npush.v local.lx\nconv.v.i\npop.v.v local.la[]\n"
                      "push.v local.lx\nconv.v.i\npush.v local.la[]\npop.v.v global.g0\n",
                      DK_CONST_INTO_ELEMENT + DA_MUL});
    shapes.push_back({"a computed value into an element at another local",
                      "push.v local.ly\npush.i 1\nsub.i.v\npop.v.v local.ly\n"
                      "push.v local.lx\npush.i 3\nadd.i.v\npush.v local.ly\nconv.v.i\npop.v.v local.la[]\n"
                      "push.v local.ly\nconv.v.i\npush.v local.la[]\npop.v.v global.g0\n",
                      DK_CONST_INTO_ELEMENT + DA_ADD});
    shapes.push_back({"element, target on the stack",
                      "push.v local.ly\npush.e -7\npush.v local.lx\nconv.v.i\npop.v.v stack.la[]\n"
                      "push.e -7\npush.v local.lx\nconv.v.i\npush.v stack.la[]\npop.v.v global.g0\n",
                      DK_INDEX_PUSH, 2});
    shapes.push_back({"element of a shared array",
                      "push.v local.la\npop.v.v local.lb\npush.v local.ly\npush.v local.lx\nconv.v.i\npop.v.v local.la[]\n"
                      "push.v local.lx\nconv.v.i\npush.v local.lb[]\npop.v.v global.g0\n"
                      "push.v local.lx\nconv.v.i\npush.v local.la[]\npop.v.v global.g1\n",
                      DK_INDEX_POP, 2});
    shapes.push_back({"element holding a text",
                      "push.s \"t\"\nconv.s.v\npush.i 2\npop.v.v local.la[]\n"
                      "push.v local.lx\nconv.v.i\npush.v local.la[]\npop.v.v global.g0\n",
                      DK_INDEX_PUSH});
    // A text made into la[4], read at ly (the target on the stack, as a loop
    // over an array of words reads it) into a local over a text, over lx (of
    // every kind) and over la itself, each read back at once; and at lx.
    const std::string textAtY = "push.e -7\npush.v local.ly\nconv.v.i\npush.v stack.la[]\n";
    // A new text, held by the element alone when read over its array.
    const std::string madeAt4 = "push.s \"t\"\nconv.s.v\npush.s \"t\"\nconv.s.v\nadd.v.v\npush.i 4\npop.v.v local.la[]\n";
    shapes.push_back({"a text element read into a local over a text, a number and its array",
                      madeAt4 + "push.s \"t\"\nconv.s.v\npop.v.v local.lt\npush.v local.lx\npop.v.v local.ln\n"
                      "push.e -7\npush.v local.lx\nconv.v.i\npush.v stack.la[]\npop.v.v global.g2\n" +
                          textAtY + "pop.v.v local.lt\npush.v local.lt\npop.v.v global.g0\n" + textAtY +
                          "pop.v.v local.ln\npush.v local.ln\npush.v local.lt\nadd.v.v\npop.v.v global.g1\n" + madeAt4 +
                          textAtY + "pop.v.v local.la\npush.v local.la\npush.v local.ln\nadd.v.v\npop.v.v global.g2\n",
                      DK_INDEX_PUSH});
    // Row lx + 1 and column ly - 2 of a 2-D local: stored (made, then in
    // place), read alone and as an operand; element lx - 1 of la read.
    const std::string cell = "push.e -7\npush.v local.lx\npush.i 1\nadd.i.v\nconv.v.i\npush.i 32000\nmul.i.i\n"
                             "push.v local.ly\npush.e 2\nsub.i.v\nconv.v.i\nadd.i.i\n";
    shapes.push_back({"an element at two computed indices",
                      "push.v local.ly\n" + cell + "pop.v.v stack.lm[]\npush.v local.lx\n" + cell +
                          "pop.v.v stack.lm[]\n" + cell + "push.v stack.lm[]\npop.v.v global.g0\n"
                          "push.v local.ly\n" + cell + "push.v stack.lm[]\nsub.v.v\npop.v.v global.g1\n",
                      DK_ELEMENT_AT_PUSH, 2});
    shapes.push_back({"an element at a computed index, read as an operand",
                      "push.v local.ly\npush.e -7\npush.v local.lx\npush.i 1\nsub.i.v\nconv.v.i\npush.v stack.la[]\n"
                      "mul.v.v\npop.v.v global.g0\n",
                      DK_ELEMENT_AT_PUSH});
    // Whole numbers (".i") stored at lx + 1: over la[3]'s text, made, then in place.
    const std::string wholeAt = "push.e -7\npush.v local.lx\npush.i 1\nadd.i.v\nconv.v.i\n";
    shapes.push_back({"a whole number into an element at a computed index",
                      "push.s \"t\"\nconv.s.v\npush.i 3\npop.v.v local.la[]\npush.e 1\n" + wholeAt +
                          "pop.v.i stack.la[]\npush.i 70000\n" + wholeAt + "pop.v.i stack.la[]\n" + wholeAt +
                          "push.v stack.la[]\npop.v.v global.g0\npush.e 3\npush.v local.la[]\npop.v.v global.g1\n",
                      DK_ELEMENT_AT_POP, 1, {DK_WHOLE_INTO_ELEMENT}});
    // Loops whose test reads another source: li (from lx, of every kind)
    // stepped up while below ly; ly stepped down while above lx (of every
    // kind), the test at the top.
    shapes.push_back({"loop to a local bound, test after the step",
                      "push.v local.lx\npop.v.v local.li\ntop:\npush.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\n"
                      "push.v local.li\npush.v local.ly\nslt.v.v\nbt top\npush.v local.li\npop.v.v global.g0\n",
                      DK_LOOP});
    shapes.push_back({"loop to a local bound, test at the top",
                      "push.i 0\npop.v.i local.lz\ntest:\npush.v local.ly\npush.v local.lx\nsgt.v.v\nbf end\n"
                      "push.v local.lz\npush.v local.ly\nadd.v.v\npop.v.v local.lz\n"
                      "push.v local.ly\npush.i 1\nsub.i.v\npop.v.v local.ly\nb test\nend:\n"
                      "push.v local.lz\npop.v.v global.g0\n",
                      DK_LOOP});
    // Loops stepped by another source: li (from lx, of every kind) stepped
    // up by ly while below 20; then down by -ly while below ln (30), the test
    // at the top.
    shapes.push_back({"loop stepped by a local, test after the step",
                      "push.v local.lx\npop.v.v local.li\ntop:\npush.v local.li\npush.v local.ly\nadd.v.v\n"
                      "pop.v.v local.li\npush.v local.li\npush.i 20\nslt.i.v\nbt top\npush.v local.li\npop.v.v global.g0\n",
                      DK_SOURCE_LOOP});
    shapes.push_back({"loop stepped by a local to a local bound, test at the top",
                      "push.i 30\npop.v.i local.ln\npush.i -4\npop.v.i local.lm\npush.v local.lx\npop.v.v local.li\n"
                      "test:\npush.v local.li\npush.v local.ln\nslt.v.v\nbf end\npush.v local.li\npush.v local.lm\n"
                      "sub.v.v\npop.v.v local.li\nb test\nend:\npush.v local.li\npop.v.v global.g0\n",
                      DK_SOURCE_LOOP});
    shapes.push_back({"an element at two indices, one of them past the rows",
                      "push.v local.ly\n" + cell + "pop.v.v stack.lm[]\npush.e -7\npush.v local.ly\nconv.v.i\n"
                      "push.i 32000\nmul.i.i\npush.v local.lx\nconv.v.i\nadd.i.i\npush.v stack.lm[]\npop.v.v global.g0\n",
                      DK_ELEMENT_AT_PUSH, 2});
    // la[1] holds a text; elements at lx mod 4, ly mod -3 (1) and, as an
    // operand, lx mod 3.
    shapes.push_back({"an element at a remainder index, a text among them",
                      "push.s \"t\"\nconv.s.v\npush.i 1\npop.v.v local.la[]\n"
                      "push.e -7\npush.v local.lx\npush.i 4\nmod.i.v\nconv.v.i\npush.v stack.la[]\npop.v.v global.g0\n"
                      "push.e -7\npush.v local.ly\npush.i -3\nmod.i.v\nconv.v.i\npush.v stack.la[]\npop.v.v global.g1\n"
                      "push.v local.ly\npush.e -7\npush.v local.lx\npush.e 3\nmod.i.v\nconv.v.i\npush.v stack.la[]\n"
                      "mul.v.v\npop.v.v global.g2\n",
                      DK_ELEMENT_AT_PUSH});
    shapes.push_back({"a text element stored and read again",
                      "push.s \"t\"\nconv.s.v\npush.i 0\npop.v.v local.la[]\npush.e -7\npush.v local.ly\npush.i 4\n"
                      "mod.i.v\nconv.v.i\npush.v stack.la[]\npop.v.v local.lt\npush.v local.lt\npop.v.v global.g0\n"
                      "push.v local.lx\npop.v.v local.lt\npush.v local.lt\npop.v.v global.g1\n",
                      DK_ELEMENT_AT_PUSH});
    // la[0]'s text stored over a text of its own ("tt"), over lx (of every
    // kind) and over la itself, each read back at once; the texts kept outlive the array.
    const std::string textElement =
        "push.e -7\npush.v local.ly\npush.i 4\nmod.i.v\nconv.v.i\npush.v stack.la[]\n";
    shapes.push_back({"a text element stored over a text, a number and its array, and read again",
                      "push.s \"t\"\nconv.s.v\npush.i 0\npop.v.v local.la[]\npush.s \"t\"\nconv.s.v\n"
                      "push.s \"t\"\nconv.s.v\nadd.v.v\npop.v.v local.lt\npush.v local.lx\npop.v.v local.ln\n" +
                          textElement + "pop.v.v local.lt\npush.v local.lt\npop.v.v global.g0\n" + textElement +
                          "pop.v.v local.ln\npush.v local.ln\npush.v local.lt\nadd.v.v\npop.v.v global.g1\n" +
                          textElement + "pop.v.v local.la\npush.v local.la\npush.v local.ln\nadd.v.v\n"
                          "pop.v.v global.g2\npush.v local.la\npop.v.v global.g0\n",
                      DK_POP_PUSH});
    // lx stored over a text and over an array, each read back at once; an
    // array stored and read back.
    shapes.push_back({"a value stored into a local and read back",
                      "push.s \"t\"\nconv.s.v\npop.v.v local.lt\n"
                      "push.v local.lx\npop.v.v local.lt\npush.v local.lt\npop.v.v global.g0\n"
                      "push.v local.la\npop.v.v local.lu\npush.v local.lu\npop.v.v global.g1\n"
                      "push.v local.lx\npop.v.v local.lu\npush.v local.lu\npush.v local.lt\nadd.v.v\n"
                      "pop.v.v global.g2\n",
                      DK_POP_PUSH});
    // lx (of every kind), a text and an array pushed and dropped.
    shapes.push_back({"values dropped",
                      "push.v local.lx\npopz.v\npush.s \"t\"\nconv.s.v\npopz.v\npush.v local.la\npopz.v\n"
                      "push.v local.lx\npush.v local.la\npopz.v\npop.v.v global.g0\n",
                      DK_DROP});
    // Locals of every kind, texts among them, pushed and stored elsewhere.
    shapes.push_back({"a local's text pushed",
                      "push.s \"t\"\nconv.s.v\npop.v.v local.lt\npush.v local.lt\npop.v.v global.g0\n"
                      "push.v local.lx\npop.v.v global.g1\npush.v local.lx\npush.v local.lt\nadd.v.v\n"
                      "pop.v.v global.g2\n",
                      DK_PUSH});
    // Switches on lx whose cases leave by a jump to the popz.v at the end:
    // on numbers, and on texts (lx "ab" for one kind, "t" stored for another).
    shapes.push_back({"a switch on numbers left by a jump to its end",
                      "push.v local.lx\ndup.v 0\npush.e 5\nseq.i.v\nbt five\ndup.v 0\npush.d 2.5\nseq.d.v\nbt half\n"
                      "b done\nfive:\npush.i 1\npop.v.i global.g0\nb done\nhalf:\npush.i 2\npop.v.i global.g0\n"
                      "b done\ndone:\npopz.v\n",
                      DK_JUMP_DROP});
    shapes.push_back({"a switch on texts left by a jump to its end",
                      "push.s \"t\"\nconv.s.v\npop.v.v local.lt\n"
                      "push.v local.lx\ndup.v 0\npush.s \"t\"\nseq.s.v\nbt text\nb done\n"
                      "text:\npush.i 1\npop.v.i global.g0\nb done\ndone:\npopz.v\n"
                      "push.v local.lt\ndup.v 0\npush.e 1\nseq.i.v\nbt one\ndup.v 0\npush.s \"t\"\nseq.s.v\nbt t\n"
                      "b over\none:\npush.i 1\npop.v.i global.g1\nb over\nt:\npush.i 2\npop.v.i global.g1\nb over\n"
                      "over:\npopz.v\n",
                      DK_JUMP_DROP});
    // Number cases, a text case and a number case again in one switch on lx.
    shapes.push_back({"a switch mixing number and text cases",
                      "push.v local.lx\ndup.v 0\npush.e 5\nseq.i.v\nbt five\ndup.v 0\npush.e 7\nseq.i.v\nbt seven\n"
                      "dup.v 0\npush.s \"t\"\nseq.s.v\nbt text\ndup.v 0\npush.i 0\nseq.i.v\nbt zero\nb done\n"
                      "five:\npush.i 1\npop.v.i global.g0\nb done\nseven:\npush.i 2\npop.v.i global.g0\nb done\n"
                      "text:\npush.i 3\npop.v.i global.g0\nb done\nzero:\npush.i 4\npop.v.i global.g0\nb done\n"
                      "done:\npopz.v\n",
                      DK_CASE});
    // ln adds up lx as many times as the count says; a "b" over a store.
    const std::string repeat = "push.i 0\npop.v.i local.ln\ndup.i 0\npush.i 0\nsle.i.i\nbt done\n"
                               "top:\npush.v local.ln\npush.v local.lx\nadd.v.v\npop.v.v local.ln\n"
                               "push.i 1\nsub.i.i\ndup.i 0\nconv.i.b\nbt top\ndone:\npopz.i\n"
                               "push.v local.ln\npop.v.v global.g0\nb over\npush.i 5\npop.v.i global.g1\nover:\n";
    shapes.push_back({"a counted loop", "push.i 3\n" + repeat, DK_COUNT_BRANCH});
    shapes.push_back({"a counted loop from a local", "push.v local.ly\nconv.v.i\n" + repeat, DK_COUNT_BRANCH});
    shapes.push_back({"a counted loop counting from below 1", "push.i -2\n" + repeat, DK_JUMP});
    for (int a = 0; a < DA_COUNT; ++a) {
        const std::string op = ariths[a];
        shapes.push_back({"a local and an element at a local index into it",
                          "push.v local.ly\npush.v local.lx\nconv.v.i\npush.v local.la[]\n" + op +
                              ".v.v\npop.v.v local.ly\npush.v local.ly\npop.v.v global.g0\n",
                          DK_ELEMENT_ACCUMULATE + a});
        shapes.push_back({"a local and an element of every kind into another local",
                          "push.v local.lx\npush.i 1\npop.v.v local.la[]\npush.i 1\npop.v.i local.li\n"
                          "push.v local.ly\npush.v local.li\nconv.v.i\npush.v local.la[]\n" + op +
                              ".v.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n",
                          DK_ELEMENT_ACCUMULATE + a});
        shapes.push_back({"a local of every kind and an element, target on the stack",
                          "push.i 3\npop.v.i local.li\npush.v local.lx\npush.e -7\npush.v local.li\nconv.v.i\n"
                          "push.v stack.la[]\n" + op + ".v.v\npop.v.v local.lx\npush.v local.lx\npop.v.v global.g0\n",
                          DK_ELEMENT_ACCUMULATE + a});
    }
    shapes.push_back({"script call with two arguments",
                      "push.v local.ly\npush.v local.lx\ncall.i scr_arg 2\npop.v.v global.g0\n", DK_CALL_SCRIPT});
    shapes.push_back({"registers come back",
                      "push.i 11\nconv.i.v\npush.v local.ly\npush.v local.lx\ncall.i scr_outer 3\npop.v.v global.g2\n",
                      DK_CALL_SCRIPT});
    shapes.push_back({"recursion", "push.v local.lx\ncall.i scr_sum 1\npop.v.v global.g0\n", DK_CALL_SCRIPT});
    shapes.push_back({"a built-in called alone on an operation, and on a text it gives back",
                      "push.v local.lx\npush.i 1\nadd.i.v\ncall.i tv_kind 1\npop.v.v global.g0\n"
                      "push.s \"t\"\nconv.s.v\ncall.i tv_kind 1\npop.v.v global.g1\n",
                      DK_CALL_BUILTIN});
    shapes.push_back({"a built-in on constants and a local, after an argument it gives back",
                      "push.s \"t\"\nconv.s.v\npush.d 0.5\nconv.d.v\npush.e 2\nconv.i.v\npush.v local.lx\n"
                      "call.i tv_kind 4\npop.v.v global.g0\npush.i 4\nconv.i.v\ncall.i tv_kind 1\npopz.v\n",
                      DK_CALL_BUILTIN});
    shapes.push_back({"built-ins' results dropped, a text among them",
                      "push.i 3\nconv.i.v\ncall.i tv_kind 1\npopz.v\npush.v local.lx\ncall.i tv_kind 1\npopz.v\n"
                      "push.v local.lx\npop.v.v global.g0\n",
                      DK_CALL_BUILTIN});
    shapes.push_back({"push and return at depth 0", "push.v local.lx\nret.v\n", DK_PUSH_RETURN});
    shapes.push_back({"an operation returned at depth 0", "push.v local.lx\npush.v local.ly\nmul.v.v\nret.v\n",
                      DK_VV_OP_RETURN});
    shapes.push_back({"a script returning an operation",
                      "push.v local.lx\npush.v local.ly\ncall.i scr_product 2\npop.v.v global.g0\n", DK_CALL_SCRIPT});
    // lx + 1 against ly (4), then ly * 2 (8) against lx, by each comparison.
    for (const char* compare : {"slt", "sle", "seq", "sne", "sge", "sgt"})
        shapes.push_back({"a value made compared with a local, and a branch",
                          "push.v local.lx\npush.i 1\nadd.i.v\npush.v local.ly\n" + std::string(compare) +
                              ".v.v\nbt yes\npush.i 1\npop.v.i global.g0\nb after\nyes:\npush.i 2\npop.v.i global.g0\n"
                              "after:\npush.v local.ly\npush.i 2\nmul.i.v\npush.v local.lx\n" + compare +
                              ".v.v\nbf no\npush.i 3\npop.v.i global.g1\nno:\n",
                          DK_TOP_SOURCE_COMPARE_BRANCH});
    return shapes;
}

TEST_F(VMDecoded, EveryShapeGivesWhatTheWordLoopGives) {
    SetStrings({"t"});
    for (const Shape& shape : Shapes()) {
        for (int k = 0; k < KindCount; ++k) {
            SCOPED_TRACE(std::string(shape.name) + ", kind " + std::to_string(k) + ":\n" + shape.body);
            CCode* code = Code(Prologue(k) + shape.body + "push.v local.ly\nret.v\n");
            ASSERT_TRUE(HasKind(code, shape.kind, shape.count)) << "not decoded as the shape";
            for (int kind : shape.also) ASSERT_TRUE(HasKind(code, kind)) << "no entry of kind " << kind;
            const std::string word = Outcome(code, false);
            EXPECT_EQ(Outcome(code, true), word);
        }
    }
}

// The entries lie in the order the code goes on through them: each is
// followed by its next one, or by an entry that leads there, so the loop goes
// on by a step. Every instruction's entry is found at its offset. The shapes
// above run through those leading entries whenever a shape's first
// instruction runs alone (its operands not of the kinds it takes).
TEST_F(VMDecoded, EachEntryIsFollowedByTheOneItGoesOnTo) {
    SetStrings({"t"});
    int32_t goOns = 0;
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(std::string(shape.name) + ":\n" + shape.body);
        CCode* code = Code(Prologue(0) + shape.body + "push.v local.ly\nret.v\n");
        const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
        ASSERT_NE(ops, nullptr);
        const ::VMDecoded* form = code->bytecode->decoded;
        const int32_t length = code->bytecode->length;
        for (int32_t i = 0; i < form->entryCount; ++i) {
            const VMDecodedOp& e = form->entries[i];
            if (e.kind == DK_GO_ON) {
                ++goOns;
                ASSERT_NE(e.nextOp, nullptr);
                EXPECT_EQ(e.at, e.nextOp->at);
                EXPECT_NE(e.nextOp->kind, DK_GO_ON);
                continue;
            }
            if (!e.nextOp) {
                EXPECT_EQ(e.kind, DK_END) << "at " << e.at;
                continue;
            }
            ASSERT_LT(i + 1, form->entryCount);
            const VMDecodedOp& after = form->entries[i + 1];
            // An entry whose path runs the next one too finds it next in line.
            const bool runsNext = VM_RunsNextEntry(&e);
            if (runsNext) EXPECT_EQ(&after, e.nextOp) << "after the entry at " << e.at;
            if (&after == e.nextOp) continue;
            EXPECT_EQ(after.kind, DK_GO_ON) << "after the entry at " << e.at;
            EXPECT_EQ(after.nextOp, e.nextOp) << "after the entry at " << e.at;
        }
        int32_t instructions = 0;
        for (int32_t pc = 0; pc < length; pc = ops[pc / 4]->wordNext, ++instructions) {
            ASSERT_NE(ops[pc / 4], nullptr) << "at " << pc;
            EXPECT_EQ(ops[pc / 4]->at, pc);
            EXPECT_EQ(ops[pc / 4]->nextOp, ops[ops[pc / 4]->next / 4]) << "at " << pc;
        }
        EXPECT_EQ(form->entries, ops[0]);
        EXPECT_EQ(ops[length / 4]->kind, DK_END);
        EXPECT_EQ(ops[length / 4 + 1]->kind, DK_END);
        EXPECT_NE(ops[length / 4], ops[length / 4 + 1]);
        // Each instruction's entry and the two ends once, and the leading entries.
        int32_t leading = 0;
        for (int32_t i = 0; i < form->entryCount; ++i) leading += form->entries[i].kind == DK_GO_ON;
        EXPECT_EQ(form->entryCount, instructions + 2 + leading);
    }
    EXPECT_GT(goOns, 0) << "no shape leaves an entry whose next lies elsewhere";
}

// Operations of two operands run by the path of their own operation (add,
// sub, mul, div; mod by the path that asks), a ".v" under the top given by
// an entry that leaves it there and by one that pushes it: every kind in each
// place, a divisor of 0 among them, gives what the word loop gives.
TEST_F(VMDecoded, OperationsOfTwoOperandsRunByTheirOperationsOwnPath) {
    struct ByShape {
        const char* name;
        std::string body;  // OP stands for the operation
        int kind;
        int by;  // the first of its labels by operation
        bool takesValue;
    };
    const std::vector<ByShape> byShapes = {
        {"two sources", "push.v local.lx\npush.v local.ly\nOP.v.v\npop.v.v global.g0\n"
                        "push.v local.ly\npush.v local.lx\nOP.v.v\npop.v.v global.g1\n",
         DK_SOURCES_OP, DK_SOURCES_OP_BY, false},
        {"two sources into a local",
         "push.v local.ly\npush.v local.lx\nOP.v.v\npop.v.v local.lz\npush.v local.lx\npush.v local.ly\nOP.v.v\n"
         "pop.v.v local.lx\npush.v local.lz\npop.v.v global.g0\npush.v local.lx\npop.v.v global.g1\n",
         DK_SOURCES_OP_POP, DK_SOURCES_OP_POP_BY, false},
        {"a value made and a source", "push.v local.lx\npush.i 1\nadd.i.v\npush.v local.ly\nOP.v.v\npop.v.v global.g0\n"
                                      "push.i 6\nconv.i.v\npush.v local.lx\nOP.v.v\npop.v.v global.g1\n",
         DK_TOP_SOURCE_OP, DK_TOP_SOURCE_OP_BY, true},
        {"a value made and a source into a local",
         "push.v local.ly\npush.i 2\nmul.i.v\npush.v local.lx\nOP.v.v\npop.v.v local.lz\n"
         "push.i 6\nconv.i.v\npush.v local.lx\nOP.v.v\npop.v.v local.ly\n"
         "push.v local.lz\npop.v.v global.g0\npush.v local.ly\npop.v.v global.g1\n",
         DK_TOP_SOURCE_OP_POP, DK_TOP_SOURCE_OP_POP_BY, true},
        {"a constant and a source", "push.i 3\npush.v local.lx\nOP.v.i\npop.v.v global.g0\n"
                                    "push.e -2\npush.v local.ly\nOP.v.i\npop.v.v global.g1\n",
         DK_CONST_SOURCE_OP, DK_CONST_SOURCE_OP_BY, false},
    };
    const char* ariths[] = {"add", "sub", "mul", "div", "mod"};
    auto replaced = [](std::string text, const std::string& op) {
        for (size_t at; (at = text.find("OP")) != std::string::npos;) text.replace(at, 2, op);
        return text;
    };
    for (const ByShape& shape : byShapes) {
        for (int a = 0; a < DA_COUNT; ++a) {
            for (int k = 0; k < KindCount; ++k) {
                const std::string body = replaced(shape.body, ariths[a]);
                SCOPED_TRACE(std::string(shape.name) + ", " + ariths[a] + ", kind " + std::to_string(k) + ":\n" + body);
                CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
                const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
                ASSERT_NE(ops, nullptr);
                int found = 0;
                for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
                    const VMDecodedOp& op = *ops[pc / 4];
                    if (op.kind != shape.kind) continue;
                    ++found;
                    ASSERT_EQ(op.arith, a);
                    const int label = a <= DA_DIV ? shape.by + a : shape.kind;
                    EXPECT_EQ(op.label, VM_DecodedLabels[label]) << "not run by its operation's path";
                    EXPECT_EQ(op.valueLabel, shape.takesValue ? VM_DecodedValueLabels[label] : nullptr);
                }
                ASSERT_EQ(found, 2) << "not decoded as the shape";
                const std::string word = Outcome(code, false);
                EXPECT_EQ(Outcome(code, true), word);
            }
        }
    }
}

// "a OP b OP2 c" into a local runs by the path of its two operations when
// both are add, sub or mul, and by the one that asks otherwise.
TEST_F(VMDecoded, TwoOperationsIntoALocalRunByTheirOperationsOwnPath) {
    const char* ariths[] = {"add", "sub", "mul", "div", "mod"};
    for (int a = 0; a < DA_COUNT; ++a) {
        for (int b = 0; b < DA_COUNT; ++b) {
            for (int k = 0; k < KindCount; ++k) {
                const std::string first = ariths[a], second = ariths[b];
                const std::string body = "push.v local.lx\npush.v local.ly\n" + first + ".v.v\npush.v local.lx\n" +
                                         second + ".v.v\npop.v.v local.lz\npush.v local.ly\npush.v local.lz\n" +
                                         first + ".v.v\npush.v local.lx\n" + second +
                                         ".v.v\npop.v.v local.lx\npush.v local.lz\npop.v.v global.g0\n"
                                         "push.v local.lx\npop.v.v global.g1\n";
                SCOPED_TRACE(first + " then " + second + ", kind " + std::to_string(k) + ":\n" + body);
                CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
                const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
                ASSERT_NE(ops, nullptr);
                int found = 0;
                for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
                    const VMDecodedOp& op = *ops[pc / 4];
                    if (op.kind != DK_SOURCES_OP || op.nextOp->kind != DK_TOP_SOURCE_OP_POP) continue;
                    ++found;
                    const int label = a <= DA_MUL && b <= DA_MUL ? DK_SOURCES_THEN_POP_BY + 3 * a + b : DK_SOURCES_THEN_POP;
                    EXPECT_EQ(op.label, VM_DecodedLabels[label]) << "not run by its operations' path";
                }
                ASSERT_EQ(found, 2) << "not decoded as the shape";
                const std::string word = Outcome(code, false);
                EXPECT_EQ(Outcome(code, true), word);
            }
        }
    }
}

// Locals numbered past the slots entries are given (the first VMEntrySlots
// locals the code names come before the shape's) are found by their ids, and
// every shape reads and writes them as the word loop does.
TEST_F(VMDecoded, ShapesOfLocalsPastTheEntriesSlotsGiveWhatTheWordLoopGives) {
    SetStrings({"t"});
    std::string first;
    for (int i = 0; i < VMEntrySlots; ++i) first += "push.i " + std::to_string(i) + "\npop.v.i local.f" + std::to_string(i) + "\n";
    for (const Shape& shape : Shapes()) {
        for (int k = 0; k < KindCount; ++k) {
            SCOPED_TRACE(std::string(shape.name) + ", kind " + std::to_string(k) + ":\n" + shape.body);
            CCode* code = Code(first + Prologue(k) + shape.body +
                               "push.v local.ly\npush.v local.f" + std::to_string(VMEntrySlots - 1) + "\nadd.v.v\nret.v\n");
            ASSERT_TRUE(HasKind(code, shape.kind, shape.count)) << "not decoded as the shape";
            const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
            for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
                const VMDecodedOp& op = *ops[pc / 4];
                ASSERT_LT(std::max({op.slot, op.slot2, op.destSlot}), VMEntrySlots);
                if (op.kind == shape.kind) EXPECT_EQ(op.slot, -1) << "the shape's local has no slot of its own";
            }
            const std::string word = Outcome(code, false);
            EXPECT_EQ(Outcome(code, true), word);
        }
    }
}

// Code without a "ret" gives the one value it leaves as its result only when
// it ends by going on from an instruction that makes a value, never when a
// branch took it to its end: the same both ways whichever entry ran last.
TEST_F(VMDecoded, WhatCodeLeavesAtItsEndIsTheResultTheWordLoopGives) {
    SetStrings({"t"});
    struct Ending {
        const char* name;
        const char* body;
        int kind;  // an entry of this kind is in the decoded form
    };
    const Ending endings[] = {
        {"a local pushed", "push.v local.lx\n", DK_PUSH},
        {"an operation with a constant", "push.v local.lx\npush.i 1\nadd.i.v\n", DK_OP_CONST},
        {"an operation of two sources", "push.v local.lx\npush.v local.ly\nmul.v.v\n", DK_SOURCES_OP},
        {"an element at a local index",
         "push.i 3\npop.v.i local.li\npush.v local.li\nconv.v.i\npush.v local.la[]\n", DK_INDEX_PUSH},
        // Each arm of "lx > 0 ? lx : ly": the first jumps to the end, the second goes on to it.
        {"a choice of two values",
         "push.v local.lx\npush.i 0\nsgt.i.v\nbf other\npush.v local.lx\nb end\nother:\npush.v local.ly\nend:\n",
         DK_COMPARE_BRANCH + DC_SGT},
        // A value left under a loop whose test ends the code, and one under
        // a test whose branch leads to the end.
        {"a loop's test last",
         "push.v local.ly\npush.i 0\npop.v.i local.li\ntop:\npush.v local.li\npush.i 1\nadd.i.v\n"
         "pop.v.v local.li\npush.v local.li\npush.i 3\nslt.i.v\nbt top\n",
         DK_LOOP},
        {"a branch to the end",
         "push.v local.ly\npush.v local.lx\npush.v local.ly\nslt.v.v\nbt end\npush.v local.lx\npop.v.v global.g0\n"
         "end:\n",
         DK_SOURCES_COMPARE_BRANCH},
        {"a jump to the end", "push.v local.ly\nb end\nend:\n", DK_JUMP},
    };
    for (const Ending& ending : endings) {
        for (int k = 0; k < KindCount; ++k) {
            SCOPED_TRACE(std::string(ending.name) + ", kind " + std::to_string(k) + ":\n" + ending.body);
            CCode* code = Code(Prologue(k) + ending.body);
            ASSERT_TRUE(HasKind(code, ending.kind)) << "not decoded as the shape";
            const std::string word = Outcome(code, false);
            EXPECT_EQ(Outcome(code, true), word);
        }
    }
}

// Values about 0 that the comparisons meet: tv_near(k). The tolerance is
// 1e-10: 5e-11 is within it, 1e-10 on its edge, 2e-10 past it.
void Near(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    result->i64 = 0;
    const double k = ScriptValue_AsReal(args[0]);
    switch (k >= 0 && k < 16 ? static_cast<int>(k) : -1) {
    case 0: ScriptValue_InitReal(result, 5e-11); break;
    case 1: ScriptValue_InitReal(result, 1e-10); break;
    case 2: ScriptValue_InitReal(result, -1e-10); break;
    case 3: ScriptValue_InitReal(result, 2e-10); break;
    case 4: ScriptValue_InitReal(result, -2e-10); break;
    case 5: ScriptValue_InitReal(result, std::nan("")); break;
    case 6: ScriptValue_InitReal(result, HUGE_VAL); break;
    case 7: ScriptValue_InitReal(result, -HUGE_VAL); break;
    case 8: result->i32 = 0; result->kind = VALUE_INT32; break;
    case 9: result->i64 = 1; result->kind = VALUE_INT64; break;
    case 10: ScriptValue_InitString(result, "ab"); break;
    case 11: ScriptValue_InitUndefined(result); break;
    case 12: result->real = 0; result->kind = VALUE_REAL | KIND_FLAG_MAP; break;
    default: ScriptValue_InitReal(result, 0); break;
    }
}
constexpr int NearCount = 14;

// The entries that compare and branch: CMP stands for the comparison, lx and
// ly hold tv_near of a pair of kinds, lz the constant 0; the branch leads
// forward, and a loop step starts from lx.
struct ComparedShape {
    std::string name;
    std::string body;
    int kind;     // an entry of this kind (to kind + count) is in the decoded form
    int count;
    bool pairs;   // ly is compared too: every pair of kinds
};
std::vector<ComparedShape> ComparedShapes() {
    std::vector<ComparedShape> shapes = {
        {"a source and a constant", "push.v local.lx\npush.i 0\nCMP.i.v\n", DK_COMPARE_BRANCH, DC_COUNT, false},
        {"two sources", "push.v local.lx\npush.v local.ly\nCMP.v.v\n", DK_SOURCES_COMPARE_BRANCH, 1, true},
        {"a source and a constant made", "push.v local.lx\npush.v local.ly\npush.i 0\nadd.i.v\nCMP.v.v\n",
         DK_SOURCE_COMPARE_OP_CONST, 1, true},
        {"a value made and a source", "push.v local.lx\npush.i 0\nadd.i.v\npush.v local.ly\nCMP.v.v\n",
         DK_TOP_SOURCE_COMPARE_BRANCH, 1, true},
        {"an operation with a constant and a constant", "push.v local.lx\npush.i 1\nmul.i.v\npush.i 0\nCMP.i.v\n",
         DK_OP_CONST_COMPARE, 1, false},
        {"a value made and a constant", "push.v local.lx\npush.v local.lz\nadd.v.v\npush.i 0\nCMP.i.v\n",
         DK_TOP_CONST_COMPARE_BRANCH, 1, false},
    };
    // A loop's step of li (from lx) by 0 or by lz, then its test against 0 or ly.
    const struct { const char* name; const char* by; int kind; } steps[] = {
        {"a step", "push.i 0\nadd.i.v\n", DK_LOOP}, {"a step by a source", "push.v local.lz\nadd.v.v\n", DK_SOURCE_LOOP}};
    // The same with a "b" between step and test, both branches counted by the loop's entry.
    for (const auto& step : steps) {
        for (bool pairs : {false, true}) {
            for (bool jumps : {false, true}) {
                shapes.push_back({std::string(step.name) + (jumps ? ", a jump" : "") +
                                      (pairs ? " and a test against a source" : " and a test against a constant"),
                                  "push.v local.lx\npop.v.v local.li\npush.v local.li\n" + std::string(step.by) +
                                      "pop.v.v local.li\n" + (jumps ? "b test\ntest:\n" : "") + "push.v local.li\n" +
                                      (pairs ? "push.v local.ly\nCMP.v.v\n" : "push.i 0\nCMP.i.v\n"),
                                  step.kind, 1, pairs});
            }
        }
    }
    return shapes;
}

TEST_F(VMDecoded, EveryComparisonOfACompareAndBranchGivesWhatTheWordLoopGives) {
    SetStrings({"t"});
    Code_Function_Add("tv_near", Near, 1);
    for (const ComparedShape& shape : ComparedShapes()) {
        for (int c = 0; c < DC_COUNT; ++c) {
            std::string body = shape.body;
            body.replace(body.find("CMP"), 3, compares[c]);
            for (const char* branch : {"bt", "bf"}) {
                for (int x = 0; x < NearCount; ++x) {
                    for (int y = 0; y < (shape.pairs ? NearCount : 1); ++y) {
                        SCOPED_TRACE(shape.name + ", " + compares[c] + " " + branch + ", kinds " +
                                     std::to_string(x) + " and " + std::to_string(y));
                        CCode* code = Code(
                            "push.i " + std::to_string(x) + "\nconv.i.v\ncall.i tv_near 1\npop.v.v local.lx\n"
                            "push.i " + std::to_string(y) + "\nconv.i.v\ncall.i tv_near 1\npop.v.v local.ly\n"
                            "push.i 0\npop.v.i local.lz\n" + body + branch +
                            " yes\npush.i 1\npop.v.i global.g0\nb done\nyes:\npush.i 2\npop.v.i global.g0\n"
                            "done:\npush.v local.ly\nret.v\n");
                        ASSERT_TRUE(HasKind(code, shape.kind, shape.count)) << "not decoded as the shape";
                        const std::string word = Outcome(code, false);
                        EXPECT_EQ(Outcome(code, true), word);
                    }
                }
            }
        }
    }
}

// The comparisons whose truth is pushed as a value (kept in a global), for
// every pair of values about the tolerance's edges and of every kind.
TEST_F(VMDecoded, EveryComparisonKeptAsAValueGivesWhatTheWordLoopGives) {
    SetStrings({"t"});
    Code_Function_Add("tv_near", Near, 1);
    const struct {
        const char* name;
        const char* body;
        int kind;
        bool pairs;  // ly is compared too
    } shapes[] = {
        {"a source and a constant", "push.v local.lx\npush.i 0\nCMP.i.v\n", DK_SOURCE_CONST_COMPARE, false},
        {"a value made and a constant", "push.v local.lx\npush.v local.ly\nadd.v.v\npush.i 0\nCMP.i.v\n",
         DK_TOP_CONST_COMPARE, true},
        {"two sources", "push.v local.lx\npush.v local.ly\nCMP.v.v\n", DK_SOURCES_COMPARE, true},
    };
    for (const auto& shape : shapes) {
        for (int c = 0; c < DC_COUNT; ++c) {
            std::string body = shape.body;
            body.replace(body.find("CMP"), 3, compares[c]);
            for (int x = 0; x < NearCount; ++x) {
                for (int y = 0; y < NearCount; ++y) {
                    SCOPED_TRACE(std::string(shape.name) + ", " + compares[c] + ", kinds " + std::to_string(x) +
                                 " and " + std::to_string(y));
                    // ly is 0 where the shape compares lx alone.
                    CCode* code = Code(
                        "push.i " + std::to_string(x) + "\nconv.i.v\ncall.i tv_near 1\npop.v.v local.lx\n"
                        "push.i " + std::to_string(shape.pairs ? y : 13) +
                        "\nconv.i.v\ncall.i tv_near 1\npop.v.v local.ly\n" + body +
                        "conv.b.v\npop.v.v global.g0\npush.v local.ly\nret.v\n");
                    ASSERT_TRUE(HasKind(code, shape.kind)) << "not decoded as the shape";
                    const std::string word = Outcome(code, false);
                    EXPECT_EQ(Outcome(code, true), word);
                    if (!shape.pairs) break;
                }
            }
        }
    }
}

// A comparison kept as a value whose truth is joined by and, or or xor to the
// truth under it, and branched on at once ("if (a && x < 4)") or kept for
// the next join ("a && x < 4 && ..."): each kind of comparison by its own
// path, with lx and ly of every pair of kinds near each comparison's edges,
// under a truth that holds and one that does not, by bt and by bf, gives
// what the word loop gives.
TEST_F(VMDecoded, AComparisonJoinedToTheTruthUnderItRunsByItsOwnPath) {
    SetStrings({"t"});
    Code_Function_Add("tv_near", Near, 1);
    const struct {
        const char* name;
        const char* body;
        int kind;
        int joinedBranch, joined;
        bool pairs;  // ly is compared too
    } shapes[] = {
        {"a source and a constant", "push.v local.lx\npush.i 0\nCMP.i.v\n", DK_SOURCE_CONST_COMPARE,
         DK_SOURCE_CONST_COMPARE_JOINED_BRANCH, DK_SOURCE_CONST_COMPARE_JOINED, false},
        {"a value made and a constant", "push.v local.lx\npush.v local.ly\nadd.v.v\npush.i 0\nCMP.i.v\n",
         DK_TOP_CONST_COMPARE, DK_TOP_CONST_COMPARE_JOINED_BRANCH, DK_TOP_CONST_COMPARE_JOINED, true},
        {"two sources", "push.v local.lx\npush.v local.ly\nCMP.v.v\n", DK_SOURCES_COMPARE,
         DK_SOURCES_COMPARE_JOINED_BRANCH, DK_SOURCES_COMPARE_JOINED, true},
    };
    const char* joins[] = {"and", "or", "xor"};
    for (const auto& shape : shapes) {
        for (int c = 0; c < DC_COUNT; ++c) {
            std::string compared = shape.body;
            compared.replace(compared.find("CMP"), 3, compares[c]);
            // One condition of each join ("lw > 0 JOIN c JOIN c"), g0 to g2
            // set by the way it branched.
            std::string conditions;
            for (int j = 0; j < 3; ++j) {
                const std::string n = std::to_string(j), join = std::string(joins[j]) + ".b.b\n";
                conditions += "push.v local.lw\npush.i 0\nsgt.i.v\n" + compared + join + compared + join +
                              (c % 2 ? "bt" : "bf") + " yes" + n + "\npush.i 1\npop.v.i global.g" + n + "\nb done" +
                              n + "\nyes" + n + ":\npush.i 2\npop.v.i global.g" + n + "\ndone" + n + ":\n";
            }
            for (int under = 0; under < 2; ++under) {
                for (int x = 0; x < NearCount; ++x) {
                    for (int y = 0; y < NearCount; ++y) {
                        SCOPED_TRACE(std::string(shape.name) + ", " + compares[c] + ", under " +
                                     std::to_string(under) + ", kinds " + std::to_string(x) + " and " +
                                     std::to_string(y));
                        // ly is 0 where the shape compares lx alone.
                        CCode* code = Code(
                            "push.i " + std::to_string(under ? 1 : -1) + "\npop.v.i local.lw\n"
                            "push.i " + std::to_string(x) + "\nconv.i.v\ncall.i tv_near 1\npop.v.v local.lx\n"
                            "push.i " + std::to_string(shape.pairs ? y : 13) +
                            "\nconv.i.v\ncall.i tv_near 1\npop.v.v local.ly\n" + conditions +
                            "push.v local.ly\nret.v\n");
                        const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
                        ASSERT_NE(ops, nullptr);
                        int branching = 0, kept = 0;
                        for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
                            const VMDecodedOp& op = *ops[pc / 4];
                            if (op.kind != shape.kind) continue;
                            if (op.nextOp->kind == DK_TRUTH_PAIR_BRANCH) {
                                ++branching;
                                EXPECT_EQ(op.label, VM_DecodedLabels[shape.joinedBranch]) << "not run with its join";
                            } else if (op.nextOp->kind == DK_WORD) {
                                ++kept;
                                EXPECT_EQ(op.label, VM_DecodedLabels[shape.joined]) << "not run with its join";
                            }
                        }
                        ASSERT_EQ(branching, 3) << "not decoded as the shape";
                        ASSERT_EQ(kept, 3) << "not decoded as the shape";
                        const std::string word = Outcome(code, false);
                        EXPECT_EQ(Outcome(code, true), word);
                        if (!shape.pairs) break;
                    }
                }
            }
        }
    }
}

// A loop whose test is a comparison joined to the one before it ("while (x >
// 0 && x < 5000)"): its branch is counted, and the pump comes, as in the word loop.
TEST_F(VMDecoded, AComparisonJoinedToTheTruthUnderItCountsAndPumpsAsTheWordLoop) {
    const char* tests[] = {"push.v local.lx\npush.i 5000\nslt.i.v\n",
                           "push.v local.lx\npush.e 0\nadd.i.v\npush.i 5000\nslt.i.v\n",
                           "push.v local.lx\npush.v local.ly\nslt.v.v\n"};
    for (const char* test : tests) {
        SCOPED_TRACE(test);
        CCode* code = Code("push.i 0\npop.v.i local.lx\npush.i 5000\npop.v.i local.ly\ntop:\n"
                           "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
                           "push.v local.lx\npush.i 0\nsgt.i.v\n" + std::string(test) +
                           "and.b.b\nbt top\npush.v local.lx\nret.v\n");
        ASSERT_TRUE(HasKind(code, DK_TRUTH_PAIR_BRANCH));
        ExpectCountedAlike(code, "r0:5000 ", 5000u, 1);
    }
}

// One-statement loops (a body, then the step and test that go round to it):
// each body with locals of every kind, closed by "bt" after the step or by
// "b" back to a test at the top.
struct Loop {
    const char* name;
    std::string before;  // after the prologue
    std::string body;
    int limit;           // li runs from its start while below this
    std::string after;   // what is looked at into g0..g2
};

std::vector<Loop> Loops() {
    const std::string li0 = "push.i 0\npop.v.i local.li\n";
    // la[1] holds lx (of the case's kind), la[2] the array lb (lb[0] = 6).
    const std::string kinds = "push.i 6\nconv.i.v\npush.i 0\npop.v.v local.lb[]\n"
                              "push.v local.lx\npush.i 1\npop.v.v local.la[]\n"
                              "push.v local.lb\npush.i 2\npop.v.v local.la[]\n";
    const std::string store = "push.v local.li\npush.i 3\nmul.i.v\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n";
    std::vector<Loop> loops;
    loops.push_back({"elements of every kind replaced, then growth", li0 + kinds, store, 8,
                     "push.e 1\npush.v local.la[]\npop.v.v global.g0\npush.e 7\npush.v local.la[]\npop.v.v global.g1\n"
                     "push.e 0\npush.v local.lb[]\npop.v.v global.g2\n"});
    // lc shares la's array: its first store copies it, la keeps its elements.
    loops.push_back({"a store through a variable sharing the array",
                     li0 + kinds + "push.v local.la\npop.v.v local.lc\n",
                     "push.v local.li\npush.i 3\nmul.i.v\npush.v local.li\nconv.v.i\npop.v.v local.lc[]\n", 4,
                     "push.e 1\npush.v local.la[]\npop.v.v global.g0\npush.e 1\npush.v local.lc[]\npop.v.v global.g1\n"
                     "push.e 3\npush.v local.la[]\npop.v.v global.g2\n"});
    loops.push_back({"across rows: growth of row 0, then row 1",
                     "push.i 31996\npop.v.i local.li\npush.v local.lx\npush.i 32001\npop.v.v local.la[]\n", store, 32004,
                     "push.i 32001\npush.v local.la[]\npop.v.v global.g0\npush.i 31999\npush.v local.la[]\n"
                     "pop.v.v global.g1\npush.i 32003\npush.v local.la[]\npop.v.v global.g2\n"});
    loops.push_back({"an index of every kind", li0,
                     "push.v local.li\npush.i 2\nmul.i.v\npush.v local.lx\nconv.v.i\npop.v.v local.la[]\n", 5,
                     "push.e 2\npush.v local.la[]\npop.v.v global.g0\npush.e 5\npush.v local.la[]\npop.v.v global.g1\n"});
    loops.push_back({"a source of every kind", li0,
                     "push.v local.lx\npush.i 2\nadd.i.v\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n", 3,
                     "push.e 2\npush.v local.la[]\npop.v.v global.g0\n"});
    loops.push_back({"the step's local of every kind", "push.v local.lx\npop.v.v local.li\n",
                     "push.v local.li\npush.i 7\nmod.i.v\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n", 6,
                     "push.v local.li\npop.v.v global.g0\npush.e 5\npush.v local.la[]\npop.v.v global.g1\n"});
    loops.push_back({"a negative index", "push.i -2\npop.v.i local.li\n", store, 3,
                     "push.v local.li\npop.v.v global.g0\n"});
    loops.push_back({"accumulation into the source", li0 + "push.v local.lx\npop.v.v local.ly\n",
                     "push.v local.ly\npush.v local.li\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v local.ly\n", 20,
                     "push.v local.li\npop.v.v global.g0\n"});
    loops.push_back({"accumulation into a local of every kind", li0 + "push.v local.lx\npop.v.v local.lz\n",
                     "push.v local.ly\npush.v local.li\npush.i 3\nmul.i.v\nsub.v.v\npop.v.v local.lz\n", 9,
                     "push.v local.lz\npop.v.v global.g0\n"});
    loops.push_back({"accumulation of a second operand of every kind", li0,
                     "push.v local.ly\npush.v local.lx\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v local.ly\n", 6,
                     "push.v local.li\npop.v.v global.g0\n"});
    loops.push_back({"accumulation by a remainder that comes to 0", "push.i 1\npop.v.i local.li\npush.i 50\npop.v.i local.ly\n",
                     "push.v local.ly\npush.v local.li\npush.i 3\nmod.i.v\nmod.v.v\npop.v.v local.ly\n", 9,
                     "push.v local.li\npop.v.v global.g0\n"});
    // The body and the step both write li, round after round.
    loops.push_back({"accumulation into the stepped local", li0,
                     "push.v local.li\npush.v local.ly\npush.i 2\nmul.i.v\nadd.v.v\npop.v.v local.li\n", 40,
                     "push.v local.li\npop.v.v global.g0\n"});
    // Two sources into a local: "s += i", "p = x * i", "i = i + y".
    loops.push_back({"a sum of the stepped local into a local of every kind",
                     li0 + "push.v local.lx\npop.v.v local.ls\n",
                     "push.v local.ls\npush.v local.li\nadd.v.v\npop.v.v local.ls\n", 20,
                     "push.v local.ls\npop.v.v global.g0\npush.v local.li\npop.v.v global.g1\n"});
    loops.push_back({"a product of a local of every kind", li0 + "push.v local.lx\npop.v.v local.lz\n",
                     "push.v local.li\npush.v local.lx\nmul.v.v\npop.v.v local.lz\n", 7,
                     "push.v local.lz\npop.v.v global.g0\n"});
    loops.push_back({"a difference by a local of every kind from the destination",
                     li0 + "push.i 100\npop.v.i local.lz\n",
                     "push.v local.lz\npush.v local.lx\nsub.v.v\npop.v.v local.lz\n", 9,
                     "push.v local.lz\npop.v.v global.g0\n"});
    loops.push_back({"a sum into the stepped local", li0 + "push.i 3\nconv.i.v\npop.v.v local.ly\n",
                     "push.v local.li\npush.v local.ly\nadd.v.v\npop.v.v local.li\n", 40,
                     "push.v local.li\npop.v.v global.g0\n"});
    const std::string sum0 = "push.i 0\npop.v.i local.ls\n";
    auto add = [](const char* op, const char* index, const char* into) {
        return "push.v local.ls\npush.v local." + std::string(index) + "\nconv.v.i\npush.v local.la[]\n" + op +
               ".v.v\npop.v.v local." + into + "\n";
    };
    // ls = ls + la[ls]: 0, then la[0] = 1, then la[1] (lx, of the case's
    // kind), and on where that leads; each round's index is the last one's sum.
    loops.push_back({"elements at the index the sum has reached",
                     li0 + sum0 + "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.la[]\n"
                                  "push.v local.lx\npush.i 1\npop.v.v local.la[]\n",
                     add("add", "ls", "ls"), 4,
                     "push.v local.ls\npop.v.v global.g0\npush.v local.li\npop.v.v global.g1\n"});
    loops.push_back({"adding up elements of every kind", li0 + sum0 + "push.v local.lx\npush.i 1\npop.v.v local.la[]\n",
                     add("add", "li", "ls"), 4, "push.v local.ls\npop.v.v global.g0\n"});
    loops.push_back({"a remainder by elements, one of them 0",
                     li0 + "push.i 100\npop.v.i local.ls\npush.i 7\nconv.i.v\npush.i 0\npop.v.v local.la[]\n"
                           "push.i 13\nconv.i.v\npush.i 1\npop.v.v local.la[]\n",
                     add("mod", "li", "ls"), 4, "push.v local.ls\npop.v.v global.g0\npush.v local.li\npop.v.v global.g1\n"});
    loops.push_back({"elements into a local of every kind", li0 + sum0 + "push.v local.lx\npop.v.v local.lz\n",
                     add("sub", "li", "lz"), 4, "push.v local.lz\npop.v.v global.g0\n"});
    loops.push_back({"an element at an index of every kind", li0 + sum0, add("add", "lx", "ls"), 3,
                     "push.v local.ls\npop.v.v global.g0\n"});
    return loops;
}

// The step li += 1 and the test li < limit, closing the body either way.
std::string Closed(const Loop& loop, bool testAtTop) {
    const std::string limit = std::to_string(loop.limit);
    const std::string step = "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\n";
    const std::string test = "push.v local.li\npush.i " + limit + "\nslt.i.v\n";
    if (testAtTop) return loop.before + "test:\n" + test + "bf end\n" + loop.body + step + "b test\nend:\n" + loop.after;
    return loop.before + "top:\n" + loop.body + step + test + "bt top\n" + loop.after;
}

bool HasTightLoop(CCode* code) {
    const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
    for (int32_t pc = 0; ops && pc < code->bytecode->length; pc = ops[pc / 4]->wordNext)
        if (ops[pc / 4]->flags & DF_TIGHT_LOOP) return true;
    return false;
}

TEST_F(VMDecoded, OneStatementLoopsGiveWhatTheWordLoopGives) {
    for (const Loop& loop : Loops()) {
        for (int top = 0; top < 2; ++top) {
            for (int k = 0; k < KindCount; ++k) {
                const std::string body = Closed(loop, top != 0);
                SCOPED_TRACE(std::string(loop.name) + (top ? ", test at the top" : ", test after the step") +
                             ", kind " + std::to_string(k) + ":\n" + body);
                CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
                ASSERT_TRUE(HasTightLoop(code)) << "not decoded as a one-statement loop";
                // A second word-loop run leaves the blocks as they stay: a
                // decoded run keeps and frees the same, failing or not.
                const std::string word = Outcome(code, false);
                Outcome(code, false);
                const int64_t blocks = MemoryManager::TotalBlocks();
                EXPECT_EQ(Outcome(code, true), word);
                EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
            }
        }
    }
}

void VMDecoded::ExpectOneStatementLoopAsTheWordLoop(const std::string& start, const std::string& test,
                                                    const std::string& body, const std::string& after,
                                                    const std::string& step) {
    for (int top = 0; top < 2; ++top) {
        for (int k = 0; k < KindCount; ++k) {
            const std::string loop = top ? start + "test:\n" + test + "bf end\n" + body + step + "b test\nend:\n"
                                         : start + "top:\n" + body + step + test + "bt top\n";
            SCOPED_TRACE(std::string(top ? "test at the top" : "test after the step") + ", kind " +
                         std::to_string(k) + ":\n" + loop);
            CCode* code = Code(Prologue(k) + loop + after);
            ASSERT_TRUE(HasTightLoop(code)) << "not decoded as a one-statement loop";
            const std::string word = Outcome(code, false);
            EXPECT_EQ(Outcome(code, true), word);
        }
    }
}

// Loops whose test reads the local their body writes, not the stepped one:
// the sum starts as a value of every kind, and the test sees each round's sum.
TEST_F(VMDecoded, OneStatementLoopsTestingTheLocalTheyWriteGiveWhatTheWordLoopGives) {
    const std::string start = "push.i 0\npop.v.i local.li\npush.v local.lx\npop.v.v local.ls\n"
                              "push.i 5\nconv.i.v\npush.i 4\npop.v.v local.la[]\n";
    const std::string test = "push.v local.ls\npush.i 60\nslt.i.v\n";
    const char* const bodies[] = {
        "push.v local.ls\npush.v local.li\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v local.ls\n",
        "push.v local.ls\npush.v local.ly\nconv.v.i\npush.v local.la[]\nadd.v.v\npop.v.v local.ls\n",
        "push.v local.ls\npush.v local.li\nadd.v.v\npop.v.v local.ls\n",
    };
    for (const char* body : bodies)
        ExpectOneStatementLoopAsTheWordLoop(start, test, body,
                                            "push.v local.li\npop.v.v global.g0\npush.v local.ls\nret.v\n");
}

// Loops whose test compares with a local ("i < n"): a bound the rounds do
// not write, the stepped local itself as the bound, the sum the rounds write
// as the bound, and a bound held as an int (which the rounds leave to the
// entries), each with bodies whose loops end whatever the sum starts as.
TEST_F(VMDecoded, OneStatementLoopsTestingAgainstALocalGiveWhatTheWordLoopGives) {
    const std::string start = "push.i 0\npop.v.i local.li\npush.v local.lx\npop.v.v local.ls\n"
                              "push.i 12\nconv.i.v\npop.v.v local.ln\npush.i 5\nconv.i.v\npush.i 4\npop.v.v local.la[]\n";
    const std::string belowBound = "push.v local.li\npush.v local.ln\nslt.v.v\n";
    const std::string boundAbove = "push.v local.ln\npush.v local.li\nsgt.v.v\n";
    const std::string aboveSum = "push.v local.li\npush.v local.ls\nsgt.v.v\n";
    const std::string intBound = "push.v local.li\npush.v local.ly\nsle.v.v\n";
    const std::string sum = "push.v local.ls\npush.v local.li\nadd.v.v\npop.v.v local.ls\n";
    const std::string remainders = "push.v local.ls\npush.v local.li\npush.i 3\nmod.i.v\nadd.v.v\npop.v.v local.ls\n";
    const std::string elements = "push.v local.ls\npush.v local.ly\nconv.v.i\npush.v local.la[]\nadd.v.v\npop.v.v local.ls\n";
    const std::string stores = "push.v local.ls\npush.i 2\nmul.i.v\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n";
    const std::pair<std::string, std::string> loops[] = {
        {belowBound, sum}, {belowBound, remainders}, {belowBound, elements}, {belowBound, stores},
        {boundAbove, sum}, {boundAbove, stores},     {aboveSum, sum},        {intBound, sum},
        {intBound, elements},
    };
    for (const auto& [test, body] : loops)
        ExpectOneStatementLoopAsTheWordLoop(start, test, body,
                                            "push.v local.li\npop.v.v global.g0\npush.e 3\npush.v local.la[]\n"
                                            "pop.v.v global.g1\npush.v local.ls\nret.v\n");
}

// Sums over the stepped local whose step is each operation: "+= 1" and
// "+= 3" up to a bound (the rounds' usual case), "*= 2" up to one and "-= 2"
// down to one, by comparisons with and without the bound itself.
TEST_F(VMDecoded, OneStatementSumsOfEveryStepGiveWhatTheWordLoopGives) {
    struct Step {
        const char* from;
        const char* step;
        const char* test;
    };
    const Step steps[] = {
        {"0", "push.i 1\nadd.i.v", "push.v local.li\npush.i 20\nslt.i.v\n"},
        {"0", "push.i 3\nadd.i.v", "push.v local.li\npush.i 20\nsle.i.v\n"},
        {"1", "push.i 2\nmul.i.v", "push.v local.li\npush.i 100\nslt.i.v\n"},
        {"11", "push.i 2\nsub.i.v", "push.v local.li\npush.i -3\nsgt.i.v\n"},
        {"11", "push.i 2\nsub.i.v", "push.v local.li\npush.i -3\nsge.i.v\n"},
    };
    const char* const bodies[] = {
        "push.v local.ls\npush.v local.li\nadd.v.v\npop.v.v local.ls\n",
        "push.v local.ls\npush.v local.li\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v local.ls\n",
    };
    for (const Step& step : steps)
        for (const char* body : bodies) {
            SCOPED_TRACE(std::string("from ") + step.from + ", " + step.step);
            ExpectOneStatementLoopAsTheWordLoop(
                "push.i " + std::string(step.from) + "\npop.v.i local.li\npush.v local.lx\npop.v.v local.ls\n",
                step.test, body, "push.v local.li\npop.v.v global.g0\npush.v local.ls\nret.v\n",
                "push.v local.li\n" + std::string(step.step) + "\npop.v.v local.li\n");
            // A step taken for another would not end the loops counting down.
            if (HasFailure()) return;
        }
}

TEST_F(VMDecoded, OneStatementLoopsCountAndPumpAsTheWordLoop) {
    // 5000 rounds storing elements (one branch a round), then 5000 adding up
    // with the test at the top (two a round).
    CCode* code = Code("push.i 0\npop.v.i local.li\ntop:\n"
                       "push.v local.li\npush.i 2\nmul.i.v\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n"
                       "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\n"
                       "push.v local.li\npush.i 5000\nslt.i.v\nbt top\n"
                       "push.i 0\npop.v.i local.li\npush.i 0\npop.v.i local.ls\n"
                       "test:\npush.v local.li\npush.i 5000\nslt.i.v\nbf end\n"
                       "push.v local.ls\npush.v local.li\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v local.ls\n"
                       "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\nb test\nend:\n"
                       "push.e 4999\npush.v local.la[]\npush.v local.ls\nadd.v.v\nret.v\n");
    ASSERT_TRUE(HasTightLoop(code));
    ExpectCountedAlike(code, "r0:24993 ", 5000u + 5001u + 5000u, 3);  // 9998 + the sum of i mod 7
}

TEST_F(VMDecoded, LoopsToALocalBoundCountAndPumpAsTheWordLoop) {
    // 5000 rounds of a test at the top against a local and a jump back (two branches a round).
    CCode* code = Code("push.i 0\npop.v.i local.li\npush.i 5000\npop.v.i local.ln\npush.i 0\npop.v.i local.ls\n"
                       "test:\npush.v local.li\npush.v local.ln\nslt.v.v\nbf end\n"
                       "push.v local.ls\npush.v local.li\nadd.v.v\npop.v.v local.ls\n"
                       "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\nb test\nend:\npush.v local.ls\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_LOOP));
    ExpectCountedAlike(code, "r0:12497500 ", 10001u, 2);
}

// Loops whose step adds to its local in place run by their own path (tested
// against a constant or a local, right after the step or at the top past a
// jump); a step of another operation by the path that asks. The local starts
// as a value of every kind, and once far enough below the bound for the
// rounds to pump: each gives the word loop's outcome, branches and pumps.
TEST_F(VMDecoded, LoopsAddingInPlaceRunByTheirOwnPathAsTheWordLoop) {
    // Both steps go up by 1 (a real past 2^53 stays where it is, and ends
    // the loop by the bound).
    struct Step {
        const char* op;
        int by;
        bool added;
    };
    const Step steps[] = {{"add", 1, true}, {"sub", -1, false}};
    for (const Step& step : steps) {
        for (int bySource = 0; bySource < 2; ++bySource) {
            for (int top = 0; top < 2; ++top) {
                for (int k = 0; k <= KindCount; ++k) {
                    const std::string start = k < KindCount ? "push.v local.lx\npop.v.v local.li\n"
                                                            : "push.i -6000\npop.v.i local.li\n";
                    const std::string test =
                        "push.v local.li\n" + std::string(bySource ? "push.v local.lm\nslt.v.v\n" : "push.i 5\nslt.i.v\n") +
                        "bt body\n";
                    const std::string stepped = "push.v local.li\npush.i " + std::to_string(step.by) + "\n" +
                                                step.op + ".i.v\npop.v.v local.li\n";
                    const std::string body = "push.v local.ls\npush.i 1\nadd.i.v\npop.v.v local.ls\n";
                    const std::string loop =
                        top ? "b test\nbody:\n" + body + stepped + "b test\ntest:\n" + test
                            : "body:\n" + body + stepped + test;
                    const std::string text = Prologue(k < KindCount ? k : 0) + "push.i 5"
                                             "\npop.v.i local.lm\npush.i 0\npop.v.i local.ls\n" + start + loop +
                                             "push.v local.li\npop.v.v global.g0\npush.v local.ls\n"
                                             "pop.v.v global.g1\npush.v local.ly\nret.v\n";
                    SCOPED_TRACE(std::string(step.op) + (bySource ? " to a local" : " to a constant") +
                                 (top ? ", test at the top" : "") + ", start " + std::to_string(k) + ":\n" + text);
                    CCode* code = Code(text);
                    const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
                    ASSERT_NE(ops, nullptr);
                    int loops = 0;
                    for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
                        const VMDecodedOp& op = *ops[pc / 4];
                        if (op.kind != DK_LOOP) continue;
                        ++loops;
                        const int label = step.added ? (bySource ? DK_LOOP_TO_SOURCE_ADD : DK_LOOP_ADD)
                                                     : (bySource ? DK_LOOP_TO_SOURCE : DK_LOOP);
                        EXPECT_EQ(op.label, VM_DecodedLabels[label]);
                    }
                    ASSERT_EQ(loops, 1) << "not decoded as a loop";
                    const std::array<CountedRun, 2> runs = RunCounted(code);
                    EXPECT_EQ(runs[1].outcome, runs[0].outcome);
                    EXPECT_EQ(runs[1].branches, runs[0].branches);
                    EXPECT_EQ(runs[1].pumps, runs[0].pumps);
                    if (k == KindCount) EXPECT_GE(runs[0].pumps, 1);
                }
            }
        }
    }
}

// "x mod C" compared at once and "x div C" stored run by their own path for a
// whole C that has its reciprocal (either sign), by the one that asks for
// any other; on every kind each gives what the word loop gives. A C whose
// size is a power of two has its shift from the decoding.
TEST_F(VMDecoded, RemaindersComparedAndQuotientsStoredByAWholeConstantGiveWhatTheWordLoopGives) {
    for (int c : {2, -3, 7, -8, 1024, 65535, 65536, -70000}) {
        const bool whole = c >= -65535 && c <= 65535;
        const int size = std::abs(c), shift = (size & (size - 1)) == 0 ? __builtin_ctz(size) : -1;
        for (int k = 0; k < KindCount; ++k) {
            const std::string by = std::to_string(c);
            const std::string body =
                "push.v local.lx\npush.i " + by + "\nmod.i.v\npush.e 1\nseq.i.v\nbf no\npush.i 5\npop.v.i global.g0\n"
                "no:\npush.v local.ly\npush.i " + by + "\nmod.i.v\npush.e 0\nsne.i.v\nbt yes\npush.i 6\n"
                "pop.v.i global.g1\nyes:\npush.v local.lx\npush.i " + by + "\nrem.i.v\npop.v.v local.lz\n"
                "push.v local.ly\npush.i " + by + "\nrem.i.v\npop.v.v local.ly\npush.v local.lz\npop.v.v global.g2\n";
            SCOPED_TRACE("by " + by + ", kind " + std::to_string(k) + ":\n" + body);
            CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
            const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
            ASSERT_NE(ops, nullptr);
            int compares = 0, stores = 0;
            for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
                const VMDecodedOp& op = *ops[pc / 4];
                if (op.kind == DK_OP_CONST_COMPARE) {
                    ++compares;
                    EXPECT_EQ(op.label, VM_DecodedLabels[whole ? DK_OP_CONST_COMPARE_REMAINDER : DK_OP_CONST_COMPARE]);
                }
                if (op.kind == DK_OP_CONST_STORE) {
                    ++stores;
                    EXPECT_EQ(op.label, VM_DecodedLabels[whole ? DK_OP_CONST_STORE_QUOTIENT : DK_OP_CONST_STORE]);
                }
                if ((op.kind == DK_OP_CONST_COMPARE || op.kind == DK_OP_CONST_STORE) && whole) {
                    EXPECT_EQ(op.shift, shift);
                }
            }
            ASSERT_EQ(compares, 2) << "not decoded as the shape";
            ASSERT_EQ(stores, 2) << "not decoded as the shape";
            const std::string word = Outcome(code, false);
            EXPECT_EQ(Outcome(code, true), word);
        }
    }
}

TEST_F(VMDecoded, WholeNumbersIntoAnInstancesArrayGiveWhatTheWordLoopGives) {
    // The array made by the first store (at ly, 4), then a store at lx (of
    // every kind) and one in place, by self and by the declared target.
    const std::string at = "push.v local.ly\nconv.v.i\n", atX = "push.v local.lx\nconv.v.i\n";
    const std::string body = "push.i 1\npush.e -1\n" + at + "pop.v.i stack.tv_arr[]\npush.i 2\npush.e -1\n" + atX +
                             "pop.v.i stack.tv_arr[]\npush.e 3\npush.e -6\n" + at + "pop.v.i stack.tv_arr[]\n"
                             "push.e -1\n" + at + "push.v stack.tv_arr[]\npop.v.v global.g0\npush.e -1\n" + atX +
                             "push.v stack.tv_arr[]\npop.v.v global.g1\npush.v local.ly\nret.v\n";
    for (int k = 0; k < KindCount; ++k) {
        SCOPED_TRACE("kind " + std::to_string(k));
        CCode* code = Code(Prologue(k) + body);
        ASSERT_TRUE(HasKind(code, DK_WHOLE_INTO_ELEMENT));
        // A new instance each way: the first store makes its array.
        const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
        if (k == 0) EXPECT_NE(word.find("g0=r0:3 g1=r0:2"), std::string::npos) << word;
        EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
    }
}

// Loops of one store of a whole number into an element, "A[I] = C; step;
// test", stepped by a constant or a local and tested against a constant or a
// local, the test at the top or after the step.
struct FillLoop {
    const char* name;
    std::string before;  // after the prologue: li, the step's local, starts here
    std::string store;   // the body
    std::string step;
    std::string test;    // leaves its truth for "bt" (continue) or its negation's for "bf"
    std::string after;   // what is looked at into g0..g2
    uint32_t kinds = 0x1FF;  // the kinds of lx the case runs with (bits)
};

std::string IntoSelf(const char* index) {
    return std::string("push.i 1\npush.e -1\n") + index + "pop.v.i stack.tv_arr[]\n";
}
std::string ReadSelf(int at, const char* global) {
    return "push.e -1\npush.i " + std::to_string(at) + "\nconv.i.v\nconv.v.i\npush.v stack.tv_arr[]\npop.v.v global." +
           global + "\n";
}

std::vector<FillLoop> FillLoops() {
    const std::string li = "push.v local.li\nconv.v.i\n";
    const std::string byOne = "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\n";
    const std::string byLocal = "push.v local.li\npush.v local.lk\nadd.v.v\npop.v.v local.li\n";
    const std::string belowN = "push.v local.li\npush.v local.ln\nslt.v.v\n";
    auto below = [](int n) { return "push.v local.li\npush.i " + std::to_string(n) + "\nslt.i.v\n"; };
    auto from = [](int i) { return "push.i " + std::to_string(i) + "\npop.v.i local.li\n"; };
    // tv_arr made with 32012 entries, the last lx, and 7 at 31995.
    const std::string rows = "push.v local.lx\npush.e -1\npush.i 32011\npop.v.v stack.tv_arr[]\n"
                             "push.i 7\npush.e -1\npush.i 31995\npop.v.i stack.tv_arr[]\n";
    std::vector<FillLoop> loops;
    loops.push_back({"across rows to a local bound, over an element of every kind",
                     rows + from(31990) + "push.i 32012\npop.v.i local.ln\n", IntoSelf(li.c_str()), byOne, belowN,
                     ReadSelf(31995, "g0") + ReadSelf(32000, "g1") + ReadSelf(32011, "g2")});
    loops.push_back({"past the end: the array grows", rows + from(32005) + "push.i 32020\npop.v.i local.ln\n",
                     IntoSelf(li.c_str()), byOne, belowN,
                     ReadSelf(32011, "g0") + ReadSelf(32019, "g1") + "push.v local.li\npop.v.v global.g2\n"});
    loops.push_back({"an index of every kind to start from", rows + "push.v local.lx\npop.v.v local.li\n",
                     IntoSelf(li.c_str()), byOne, below(30),
                     ReadSelf(2, "g0") + ReadSelf(29, "g1") + "push.v local.li\npop.v.v global.g2\n"});
    loops.push_back({"stepped by a local of every kind", rows + from(1) + "push.v local.lx\npop.v.v local.lk\n",
                     IntoSelf(li.c_str()), byLocal, below(40),
                     ReadSelf(1, "g0") + ReadSelf(6, "g1") + "push.v local.li\npop.v.v global.g2\n",
                     0x0FF});  // lk 0 would not end
    loops.push_back({"down to a bound of every kind", rows + from(31998) + "push.v local.lx\npop.v.v local.ln\n",
                     IntoSelf(li.c_str()), "push.v local.li\npush.i 3\nsub.i.v\npop.v.v local.li\n",
                     "push.v local.li\npush.v local.ln\nsgt.v.v\n",
                     ReadSelf(31995, "g0") + ReadSelf(2, "g1") + "push.v local.li\npop.v.v global.g2\n",
                     0x17F});  // a bound of -1e300 would not be reached
    loops.push_back({"below 0: the store fails", rows + from(3), IntoSelf(li.c_str()),
                     "push.v local.li\npush.i 2\nsub.i.v\npop.v.v local.li\n", "push.v local.li\npush.i -5\nsgt.i.v\n",
                     ReadSelf(1, "g0") + "push.v local.li\npop.v.v global.g1\n"});
    loops.push_back({"a text in the way, elements unset and a step of halves",
                     "push.s \"t\"\nconv.s.v\npush.e -1\npush.i 9\npop.v.v stack.tv_arr[]\n"
                     "push.v local.lx\npush.e -1\npush.i 20\npop.v.v stack.tv_arr[]\n" + from(0) +
                         "push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ndiv.v.v\npop.v.v local.lk\n",
                     IntoSelf(li.c_str()), byLocal, below(21),
                     ReadSelf(9, "g0") + ReadSelf(10, "g1") + ReadSelf(20, "g2")});
    // la (la[3] = 9) shared by lb: the first store copies it.
    loops.push_back({"a local's array at an index one on, shared",
                     "push.v local.la\npop.v.v local.lb\n" + from(0) + "push.i 6\npop.v.i local.ln\n",
                     "push.i 5\npush.e -7\npush.v local.li\npush.i 1\nadd.i.v\nconv.v.i\npop.v.i stack.la[]\n", byOne,
                     belowN,
                     "push.i 3\nconv.i.v\nconv.v.i\npush.v local.lb[]\npop.v.v global.g0\n"
                     "push.i 6\nconv.i.v\nconv.v.i\npush.v local.la[]\npop.v.v global.g1\n"
                     "push.v local.li\npop.v.v global.g2\n"});
    // The instance's array read whole into a local: the store writes a copy.
    loops.push_back({"an instance's array a local holds too",
                     rows + "push.v self.tv_arr\npop.v.v local.lc\n" + from(31990) + "push.i 31999\npop.v.i local.ln\n",
                     IntoSelf(li.c_str()), byOne, belowN,
                     ReadSelf(31995, "g0") +
                         "push.i 31995\nconv.i.v\nconv.v.i\npush.v local.lc[]\npop.v.v global.g1\n"});
    return loops;
}

TEST_F(VMDecoded, WholeNumbersFilledIntoElementsByRoundsGiveWhatTheWordLoopGives) {
    SetStrings({"t"});
    for (const FillLoop& loop : FillLoops()) {
        for (int top = 0; top < 2; ++top) {
            for (int k = 0; k < KindCount; ++k) {
                if (!(loop.kinds >> k & 1)) continue;
                const std::string body =
                    top ? loop.before + "test:\n" + loop.test + "bf end\n" + loop.store + loop.step + "b test\nend:\n" + loop.after
                        : loop.before + "top:\n" + loop.store + loop.step + loop.test + "bt top\n" + loop.after;
                SCOPED_TRACE(std::string(loop.name) + (top ? ", test at the top" : ", test after the step") +
                             ", kind " + std::to_string(k) + ":\n" + body);
                CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
                ASSERT_TRUE(HasTightLoop(code)) << "not decoded as a one-statement loop";
                const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
                EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
                // Again on one instance, whose array stays from run to run:
                // a decoded run keeps and frees the same blocks as the word loop.
                CObjectInstance* const same = m_room.AddInstance(0, 0, 0);
                Outcome(code, true, same);
                const std::string again = Outcome(code, false, same);
                const int64_t blocks = MemoryManager::TotalBlocks();
                EXPECT_EQ(Outcome(code, true, same), again);
                EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
            }
        }
    }
}

TEST_F(VMDecoded, WholeNumbersFilledIntoElementsCountAndPumpAsTheWordLoop) {
    // 9000 rounds into rows 0 and 1 of self's array to a local bound, the
    // test at the top (two branches a round), stepped by a local; then 5000
    // with the test after the step (one a round).
    CCode* code = Code("push.i 0\npush.e -1\npush.i 40000\npop.v.i stack.tv_arr[]\n"
                       "push.i 27000\npop.v.i local.li\npush.i 36000\npop.v.i local.ln\npush.i 1\npop.v.i local.lk\n"
                       "test:\npush.v local.li\npush.v local.ln\nslt.v.v\nbf end\n" +
                       IntoSelf("push.v local.li\nconv.v.i\n") +
                       "push.v local.li\npush.v local.lk\nadd.v.v\npop.v.v local.li\nb test\nend:\n"
                       "push.i 0\npop.v.i local.lj\ntop:\npush.i 2\npush.e -1\npush.v local.lj\nconv.v.i\npop.v.i stack.tv_arr[]\n"
                       "push.v local.lj\npush.i 1\nadd.i.v\npop.v.v local.lj\npush.v local.lj\npush.i 5000\nslt.i.v\nbt top\n"
                       "push.e -1\npush.i 35999\npush.v stack.tv_arr[]\npush.e -1\npush.i 4999\npush.v stack.tv_arr[]\nadd.v.v\n"
                       "push.e -1\npush.i 36000\npush.v stack.tv_arr[]\nadd.v.v\nret.v\n");
    ASSERT_TRUE(HasTightLoop(code));
    static int pumps;
    VMServices services{};
    services.processMessages = [] { ++pumps; };
    VM_InstallServices(services);
    std::array<std::pair<std::string, uint32_t>, 2> runs;
    std::array<int, 2> pumped{};
    for (int decoded = 0; decoded < 2; ++decoded) {
        VM_BranchCounter = 0;
        pumps = 0;
        runs[decoded].first = Outcome(code, decoded != 0, m_room.AddInstance(0, 0, 0));
        runs[decoded].second = VM_BranchCounter;
        pumped[decoded] = pumps;
    }
    EXPECT_EQ(runs[0].first.substr(0, 5), "r0:3 ");
    EXPECT_EQ(runs[1].first, runs[0].first);
    EXPECT_EQ(runs[0].second, 2u * 9000u + 1u + 5000u);
    EXPECT_EQ(runs[1].second, runs[0].second);
    EXPECT_EQ(pumped[0], 5);
    EXPECT_EQ(pumped[1], pumped[0]);
}

// A real one entry makes and the next pops at once goes from one to the
// other under the stack's top, not pushed: each entry that makes a real
// before each that takes one so, with lx of every kind (tv_kind, then
// tv_near: texts, undefined, NaN, infinities, 0 as a divisor, an index below
// 0). lk holds 1, element 1 of the local array la and of self's tv_arr holds lx.
struct Handed {
    const char* name;
    std::string before;  // what the taker needs under the value, ahead of the maker
    std::string text;
    int kind;
};
std::vector<Handed> RealMakers() {
    return {
        {"an operation with a constant", "", "push.v local.lx\npush.i 3\nmul.i.v\n", DK_OP_CONST + DA_MUL},
        {"a remainder by a constant", "", "push.v local.lx\npush.i 4\nmod.i.v\n", DK_OP_CONST + DA_MOD},
        {"two sources", "", "push.v local.ly\npush.v local.lx\nsub.v.v\n", DK_SOURCES_OP},
        {"a constant on the left", "", "push.i 3\npush.v local.lx\ndiv.v.i\n", DK_CONST_SOURCE_OP},
        {"a local's element", "", "push.v local.lk\nconv.v.i\npush.v local.la[]\n", DK_INDEX_PUSH},
        {"an instance's element", "", "push.e -1\npush.v local.lk\nconv.v.i\npush.v stack.tv_arr[]\n",
         DK_TARGET_INDEX_PUSH},
        {"an element at an index made", "", "push.e -7\npush.v local.ly\npush.i 3\nsub.i.v\nconv.v.i\npush.v stack.la[]\n",
         DK_ELEMENT_AT_PUSH},
    };
}
std::vector<Handed> RealTakers() {
    const std::string branches = "push.i 1\npop.v.i global.g1\nb done\nyes:\npush.i 2\npop.v.i global.g1\ndone:\n";
    return {
        {"an operation with a constant", "", "push.i 2\nadd.i.v\npop.v.v global.g0\n", DK_TOP_CONST_OP},
        {"two operations in a row", "", "push.i 2\nsub.i.v\npush.v local.ly\nmul.v.v\npop.v.v global.g0\n",
         DK_TOP_CONST_OP},
        {"a quotient by a constant into a local", "",
         "push.i 2\nrem.i.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n", DK_TOP_CONST_OP_POP},
        {"an operation with a source", "", "push.v local.ly\nsub.v.v\npop.v.v global.g0\n", DK_TOP_SOURCE_OP},
        {"a division by a source into a local", "",
         "push.v local.lx\ndiv.v.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n", DK_TOP_SOURCE_OP_POP},
        {"a remainder by a source into a local", "",
         "push.v local.lx\nmod.v.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n", DK_TOP_SOURCE_OP_POP},
        {"a comparison with a constant", "", "push.i 9\nsle.i.v\nbt yes\n" + branches,
         DK_TOP_CONST_COMPARE_BRANCH},
        {"a comparison with a source", "", "push.v local.lx\nsgt.v.v\nbt yes\n" + branches,
         DK_TOP_SOURCE_COMPARE_BRANCH},
        {"an operation with the value under it", "push.v local.ly\n", "div.v.v\npop.v.v global.g0\n", DK_VV_OP},
        {"into an instance's element at an index of every kind", "",
         "push.e -1\npush.v local.lx\nconv.v.i\npop.v.v stack.tv_arr[]\npush.e -1\npush.v local.lk\nconv.v.i\n"
         "push.v stack.tv_arr[]\npop.v.v global.g0\n",
         DK_TARGET_INDEX_POP},
        {"into an element at an index made", "",
         "push.e -7\npush.v local.ly\npush.i 1\nadd.i.v\nconv.v.i\npop.v.v stack.la[]\npush.e -7\n"
         "push.v local.ly\nconv.v.i\npush.v stack.la[]\npop.v.v global.g0\n",
         DK_ELEMENT_AT_POP},
    };
}

TEST_F(VMDecoded, ARealHandedToTheNextEntryGivesWhatTheWordLoopGives) {
    SetStrings({"t"});
    Code_Function_Add("tv_near", Near, 1);
    const std::string elements = "push.i 1\npop.v.i local.lk\npush.v local.lx\npush.i 1\npop.v.v local.la[]\n"
                                 "push.v local.lx\npush.e -1\npush.v local.lk\nconv.v.i\npop.v.v stack.tv_arr[]\n";
    // Whether an entry of the one kind hands its real to an entry of the other.
    auto hands = [](CCode* code, int kind, int to) {
        const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
        for (int32_t pc = 0; ops && pc < code->bytecode->length; pc = ops[pc / 4]->wordNext) {
            const VMDecodedOp& op = *ops[pc / 4];
            if (op.kind == kind && op.nextOp->kind == to && op.nextOp->valueLabel) return true;
        }
        return false;
    };
    // A pair the decoder fuses some other way ("x * 3 <= 9" compares the
    // operation at once) is still run both ways; each maker and each taker
    // must meet in some pair.
    const std::vector<Handed> makers = RealMakers(), takers = RealTakers();
    std::vector<bool> madeHanded(makers.size()), tookHanded(takers.size());
    for (size_t m = 0; m < makers.size(); ++m) {
        const Handed& maker = makers[m];
        for (size_t t = 0; t < takers.size(); ++t) {
            const Handed& taker = takers[t];
            for (const char* values : {"tv_kind", "tv_near"}) {
                const int count = values[3] == 'k' ? KindCount : NearCount;
                for (int k = 0; k < count; ++k) {
                    const std::string body = "push.i " + std::to_string(k) + "\nconv.i.v\ncall.i " + values +
                                             " 1\npop.v.v local.lx\npush.i 4\npop.v.i local.ly\n" + elements +
                                             taker.before + maker.text + taker.text + "push.v local.ly\nret.v\n";
                    SCOPED_TRACE(std::string(maker.name) + " to " + taker.name + ", " + values + "(" +
                                 std::to_string(k) + "):\n" + body);
                    CCode* code = Code(body);
                    if (hands(code, maker.kind, taker.kind)) madeHanded[m] = tookHanded[t] = true;
                    // A new instance each way: the first store makes its array.
                    const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
                    EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
                }
            }
        }
    }
    for (size_t m = 0; m < makers.size(); ++m) EXPECT_TRUE(madeHanded[m]) << makers[m].name << " handed nothing";
    for (size_t t = 0; t < takers.size(); ++t) EXPECT_TRUE(tookHanded[t]) << takers[t].name << " was handed nothing";
}

TEST_F(VMDecoded, AnInstanceVariableNamedAsALocalIsReadAndWrittenAsTheInstances) {
    // self.lx (10, then ly + 2) beside the local lx of every kind: each
    // shape reads or writes the one its instruction names, never the other.
    const std::string body =
        "push.i 10\nconv.i.v\npop.v.v self.lx\n"
        "push.v self.lx\npush.v local.ly\nadd.v.v\npop.v.v global.g0\n"
        "push.v local.ly\npush.v self.lx\nsub.v.v\npop.v.v global.g1\n"
        "push.v self.lx\npush.i 3\nmul.i.v\npush.v local.lx\nadd.v.v\npop.v.v global.g2\n"
        "push.v self.lx\npush.i 5\nsgt.i.v\nbf small\npush.i 1\npop.v.i local.ly\nsmall:\n"
        "push.v local.ly\npush.i 2\nadd.i.v\npop.v.v self.lx\n"
        "push.v self.lx\npush.v local.lx\nslt.v.v\nbf done\npush.i 7\npop.v.i local.ly\ndone:\n"
        "push.v self.lx\npush.v local.ly\nmul.v.v\npop.v.v local.lz\npush.v local.lz\npush.v local.lx\n"
        "add.v.v\nret.v\n";
    for (int k = 0; k < KindCount; ++k) {
        SCOPED_TRACE("kind " + std::to_string(k));
        CCode* code = Code(Prologue(k) + body);
        ASSERT_TRUE(HasKind(code, DK_SOURCES_OP));
        ASSERT_TRUE(HasKind(code, DK_OP_CONST_STORE));
        ASSERT_TRUE(HasKind(code, DK_SOURCES_COMPARE_BRANCH));
        const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
        if (k == 0) EXPECT_EQ(word, "r0:5.5 g0=r0:14 g1=r0:-6 g2=r0:32.5");
        EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
    }
}

TEST_F(VMDecoded, SourcesOfEveryPlaceAndKindGiveWhatTheWordLoopGives) {
    // Each source A, B, C is a local of every kind (lx), a local holding 4
    // (ly), a local never written (lu), or self's variable of every kind (sx)
    // or holding 6 (sy): the entries that read two or three sources at once
    // read any mix of them as the instructions one by one read them.
    const std::vector<std::string> places = {"local.lx", "local.ly", "local.lu", "self.sx", "self.sy"};
    const struct {
        const char* name;
        std::string body;
        int kind;
    } shapes[] = {
        {"an operation of two sources into a local",
         "push.v A\npush.v B\nsub.v.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n", DK_SOURCES_OP_POP},
        {"two operations of three sources into a local",
         "push.v A\npush.v B\nmul.v.v\npush.v C\nadd.v.v\npop.v.v local.lz\npush.v local.lz\npop.v.v global.g0\n",
         DK_TOP_SOURCE_OP_POP},
        {"two sources compared",
         "push.v A\npush.v B\nsle.v.v\nbf no\npush.i 1\npop.v.i global.g0\nno:\n", DK_SOURCES_COMPARE_BRANCH},
        // li from 1 times 4 while below A (1e300 in a few hundred rounds), the test at the end.
        {"a loop to a bound of two sources",
         "push.i 1\npop.v.i local.li\ntop:\npush.v local.li\npush.i 4\nmul.i.v\npop.v.v local.li\n"
         "push.v A\npush.v local.li\nsgt.v.v\nbt top\npush.v local.li\npop.v.v global.g0\n",
         DK_LOOP},
    };
    for (const auto& shape : shapes) {
        const bool three = shape.body.find('C') != std::string::npos;
        for (const std::string& a : places) {
            for (const std::string& b : places) {
                for (const std::string& c : three ? places : std::vector<std::string>{""}) {
                    std::string body = shape.body;
                    for (const auto& [name, place] : {std::pair<char, std::string>{'A', a}, {'B', b}, {'C', c}}) {
                        const size_t at = body.find(std::string("push.v ") + name + "\n");
                        if (at != std::string::npos) body.replace(at + 7, 1, place);
                    }
                    for (int k = 0; k < KindCount; ++k) {
                        SCOPED_TRACE(std::string(shape.name) + ", kind " + std::to_string(k) + ":\n" + body);
                        const std::string kind = "push.i " + std::to_string(k) + "\nconv.i.v\ncall.i tv_kind 1\n";
                        CCode* code = Code(Prologue(k) + kind + "pop.v.v self.sx\npush.i 6\nconv.i.v\npop.v.v self.sy\n" +
                                           body + "push.v local.ly\nret.v\n");
                        ASSERT_TRUE(HasKind(code, shape.kind)) << "not decoded as the shape";
                        const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
                        EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
                    }
                }
            }
        }
    }
}

TEST_F(VMDecoded, ANumberStoredInPlaceOverAnElementOfEveryKindIsTheNumber) {
    // The element at index 1 holds tv_kind(k) (a text, undefined, a flagged
    // real among them); a real, an int32 and an int64 stored over it in place
    // leave that number, kind and payload, and give back whatever it held.
    ScriptValue numbers[3];
    for (ScriptValue& n : numbers) n.reserved = 0;
    ScriptValue_InitReal(&numbers[0], -0.0);
    numbers[1].i64 = 0;
    numbers[1].i32 = -3;
    numbers[1].kind = VALUE_INT32;
    numbers[2].i64 = int64_t{1} << 40;
    numbers[2].kind = VALUE_INT64;
    for (int k = 0; k < KindCount; ++k) {
        for (const ScriptValue& number : numbers) {
            SCOPED_TRACE("kind " + std::to_string(k) + " under " + Describe(number));
            const int64_t blocks = MemoryManager::TotalBlocks();
            ScriptValue holder, held, index;
            holder.reserved = held.reserved = index.reserved = 0;
            ScriptValue_InitReal(&holder, 0);
            ScriptValue_InitReal(&index, k);
            Kind(&held, nullptr, nullptr, 1, &index);
            ScriptValue_SetElement(&holder, &held, 1);
            ScriptValue_Free(&held);
            ASSERT_TRUE(VM_StoreElementNumberAt(&holder, VMElementPlace{0, 1}, number));
            const ScriptValue* element = VM_ExistingElement(&holder, 1);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(element->kind, number.kind);
            EXPECT_EQ(element->i64, number.i64);
            ScriptValue_Free(&holder);
            EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
        }
    }
}

TEST_F(VMDecoded, ThePlaceOfAnIndexIsItsRowAndColumn) {
    // The rows' edges, the largest index, and a stride through all the rest.
    std::vector<int32_t> indices = {0, 1, 31999, 32000, 32001, 63999, 64000, 199999, 200000, 8191999, 8192000,
                                    INT32_MAX - 1, INT32_MAX};
    for (int64_t i = 0; i <= INT32_MAX; i += 40009) indices.push_back(static_cast<int32_t>(i));
    for (const int32_t index : indices) {
        SCOPED_TRACE(index);
        VMElementPlace at{-1, -1};
        ASSERT_TRUE(VM_PlaceOfIndex(index, &at));
        EXPECT_EQ(at.row, index / ArrayColumns);
        EXPECT_EQ(at.column, index % ArrayColumns);
    }
    VMElementPlace at{-1, -1};
    EXPECT_FALSE(VM_PlaceOfIndex(-1, &at));
    EXPECT_FALSE(VM_PlaceOfIndex(INT32_MIN, &at));
}

// Whether an entry of the code's decoded form stores what it reads into the local after it.
bool StoresIntoALocal(CCode* code) {
    const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
    if (!ops) return false;
    for (int32_t pc = 0; pc < code->bytecode->length; pc = ops[pc / 4]->wordNext)
        if (ops[pc / 4]->storesLocal) return true;
    return false;
}

TEST_F(VMDecoded, ValuesReadIntoALocalAreWhatTheWordLoopStores) {
    SetStrings({"t"});
    // lx of every kind read into lz (over a text, and into itself), and the
    // elements la[ly] (lx stored there first), la[3] by a local index into
    // la itself, la[ly - 1] and self's tv_arr[ly] into lz; ly (4) read between.
    const std::string after = "push.v local.ly\npop.v.v global.g1\npush.v local.lz\npop.v.v global.g0\n";
    const std::string overText = "push.s \"t\"\nconv.s.v\npop.v.v local.lz\n";
    const std::pair<const char*, std::string> bodies[] = {
        {"a local over a text", overText + "push.v local.lx\npop.v.v local.lz\n" + after},
        {"a local into itself",
         "push.v local.lx\npop.v.v local.lx\npush.v local.ly\npop.v.v global.g1\npush.v local.lx\npop.v.v global.g0\n"},
        {"an element at a local index",
         overText + "push.v local.lx\npush.v local.ly\nconv.v.i\npop.v.v local.la[]\n"
                    "push.v local.ly\nconv.v.i\npush.v local.la[]\npop.v.v local.lz\n" + after},
        {"an element into the local holding its array",
         "push.i 3\npop.v.i local.li\npush.v local.li\nconv.v.i\npush.v local.la[]\npop.v.v local.la\n"
         "push.v local.ly\npop.v.v global.g1\npush.v local.la\npop.v.v global.g0\n"},
        {"an element at a computed index",
         overText + "push.e -7\npush.v local.ly\npush.i 1\nsub.i.v\nconv.v.i\npush.v stack.la[]\npop.v.v local.lz\n" +
             after},
        {"an instance's element",
         overText + "push.v local.lx\npush.e -1\npush.v local.ly\nconv.v.i\npop.v.v stack.tv_arr[]\n"
                    "push.e -1\npush.v local.ly\nconv.v.i\npush.v stack.tv_arr[]\npop.v.v local.lz\n" + after},
    };
    for (const auto& [name, body] : bodies) {
        for (int k = 0; k < KindCount; ++k) {
            SCOPED_TRACE(std::string(name) + ", kind " + std::to_string(k) + ":\n" + body);
            CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
            ASSERT_TRUE(StoresIntoALocal(code));
            const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
            if (k == 0 && std::string(name) != "an element into the local holding its array")
                EXPECT_EQ(word, std::string("r0:4 g0=r0:") + (std::string(name) == "an element at a computed index" ? "9" : "2.5") +
                                    " g1=r0:4 g2=r0:0");
            EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
        }
    }
}

// An element read by a computed index (la[li], li = 3) after lx, of every
// kind, was stored there: into a local over a text, into the local holding
// the array, into a global, and as a built-in's argument. A text is held, not
// copied: each way the outcome is the word loop's, and the blocks after
// every run are those after the first.
TEST_F(VMDecoded, ElementsReadByAComputedIndexAreTheWordLoopsAndKeepTheBlocks) {
    SetStrings({"t"});
    const std::string store = "push.v local.lx\npush.i 3\npop.v.v local.la[]\npush.i 3\npop.v.i local.li\n";
    const std::string read = "push.e -7\npush.v local.li\nconv.v.i\npush.v stack.la[]\n";
    const std::string overText = "push.s \"t\"\nconv.s.v\npop.v.v local.lz\n";
    // Read between the store and the local's use, so that the store is not one with a read of it.
    const std::string between = "push.v local.ly\npop.v.v global.g1\n";
    const std::pair<const char*, std::string> bodies[] = {
        {"into a local over a text", store + overText + read + "pop.v.v local.lz\n" + between + "push.v local.lz\npop.v.v global.g0\n"},
        {"into the local holding the array", store + read + "pop.v.v local.la\n" + between + "push.v local.la\npop.v.v global.g0\n"},
        {"into a global", store + read + "pop.v.v global.g0\n" + between},
        {"as an argument", store + read + "call.i tv_kind 1\npop.v.v global.g0\n" + between},
    };
    for (const auto& [name, body] : bodies) {
        for (int k = 0; k < KindCount; ++k) {
            SCOPED_TRACE(std::string(name) + ", kind " + std::to_string(k) + ":\n" + body);
            CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
            ASSERT_TRUE(HasKind(code, DK_INDEX_PUSH));
            ASSERT_EQ(StoresIntoALocal(code), std::string(name).rfind("into the local", 0) == 0 ||
                                                  std::string(name).rfind("into a local", 0) == 0);
            const std::string word = Outcome(code, false);
            if (k == 3 && std::string(name) != "as an argument") EXPECT_EQ(word, "r0:4 g0=s:ab g1=r0:4 g2=r0:0");
            for (int decoded = 0; decoded < 2; ++decoded) {
                SCOPED_TRACE(decoded ? "decoded" : "word loop");
                EXPECT_EQ(Outcome(code, decoded != 0), word);
                const int64_t blocks = MemoryManager::TotalBlocks();
                for (int run = 0; run < 3; ++run) {
                    EXPECT_EQ(Outcome(code, decoded != 0), word);
                    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << "after run " << run + 2;
                }
            }
        }
    }
}

TEST_F(VMDecoded, ANegatedValueIsTheHandlersOnEveryKind) {
    // -lx, and -(lx * 2) made by an entry, for lx of every kind: reals turn
    // their sign in place, whole numbers keep their kind, anything else fails.
    const char* const expected[KindCount] = {
        "r0:4 g0=r0:-2.5 g1=r0:-5 g2=r0:0",
        "r0:4 g0=i32:-5 g1=i32:-10 g2=r0:0",
        "r0:4 g0=i64:-7 g1=i64:-14 g2=r0:0",
        "kind5 error g0=r0:0 g1=r0:0 g2=r0:0",
        "kind5 error g0=r0:0 g1=r0:0 g2=r0:0",
        "kind5 error g0=r0:0 g1=r0:0 g2=r0:0",
        "r0:4 g0=r0:7 g1=r0:14 g2=r0:0",
        "r0:4 g0=r0:-1.0000000000000001e+300 g1=r0:-2.0000000000000001e+300 g2=r0:0",
        "r0:4 g0=r0:-0 g1=r0:-0 g2=r0:0"};
    for (int k = 0; k < KindCount; ++k) {
        SCOPED_TRACE("kind " + std::to_string(k));
        CCode* code = Code(Prologue(k) + "push.v local.lx\nneg.v\npop.v.v global.g0\npush.v local.lx\npush.i 2\n"
                                         "mul.i.v\nneg.v\npop.v.v global.g1\npush.v local.ly\nret.v\n");
        const std::string word = Outcome(code, false);
        EXPECT_EQ(word, expected[k]);
        EXPECT_EQ(Outcome(code, true), word);
    }
}

TEST_F(VMDecoded, StoresPastTheEndGrowTheArrayAsTheHandlerGrowsIt) {
    // la holds 0..3 (la[3] = 9), lb shares it. lx (of every kind) stored at
    // li (6), and 1 at li + 70000 (row 2): la grows, the elements between
    // read real 0, and lb[3] still reads 9. The same into self's tv_arr.
    const std::string share = "push.v local.la\npop.v.v local.lb\npush.i 6\npop.v.i local.li\n";
    const std::string readBack = "push.i 5\npop.v.i local.lj\npush.v local.lj\nconv.v.i\npush.v local.la[]\n"
                                 "pop.v.v global.g1\npush.e -7\npush.v local.li\npush.i 70000\nadd.i.v\nconv.v.i\n"
                                 "push.v stack.la[]\npush.i 3\npop.v.i local.lj\npush.v local.lj\nconv.v.i\n"
                                 "push.v local.lb[]\nadd.v.v\npop.v.v global.g2\n";
    const std::pair<const char*, std::string> bodies[] = {
        {"a local's array",
         share + "push.v local.lx\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n"
                 "push.e 1\npush.e -7\npush.v local.li\npush.i 70000\nadd.i.v\nconv.v.i\npop.v.i stack.la[]\n"
                 "push.v local.li\nconv.v.i\npush.v local.la[]\npop.v.v global.g0\n" + readBack},
        {"a value made into a local's array",
         share + "push.v local.lx\npush.i 2\nmul.i.v\npush.v local.li\nconv.v.i\npop.v.v local.la[]\n"
                 "push.e 1\npush.e -7\npush.v local.li\npush.i 70000\nadd.i.v\nconv.v.i\npop.v.i stack.la[]\n"
                 "push.v local.li\nconv.v.i\npush.v local.la[]\npop.v.v global.g0\n" + readBack},
        {"an instance's array",
         "push.i 9\npush.e -1\npush.i 0\npop.v.i stack.tv_arr[]\npush.i 6\npop.v.i local.li\n"
         "push.v local.lx\npush.e -1\npush.v local.li\nconv.v.i\npop.v.v stack.tv_arr[]\n"
         "push.e 1\npush.e -1\npush.v local.li\npush.i 70000\nadd.i.v\nconv.v.i\npop.v.i stack.tv_arr[]\n"
         "push.e -1\npush.v local.li\nconv.v.i\npush.v stack.tv_arr[]\npop.v.v global.g0\n"
         "push.e -1\npush.v local.li\npush.i 1\nsub.i.v\nconv.v.i\npush.v stack.tv_arr[]\npop.v.v global.g1\n"
         "push.e -1\npush.v local.li\npush.i 70000\nadd.i.v\nconv.v.i\npush.v stack.tv_arr[]\n"
         "push.e -1\npush.v local.li\npush.i 6\nsub.i.v\nconv.v.i\npush.v stack.tv_arr[]\nadd.v.v\npop.v.v global.g2\n"},
    };
    for (const auto& [name, body] : bodies) {
        for (int k = 0; k < KindCount; ++k) {
            SCOPED_TRACE(std::string(name) + ", kind " + std::to_string(k) + ":\n" + body);
            CCode* code = Code(Prologue(k) + body + "push.v local.ly\nret.v\n");
            const std::string word = Outcome(code, false, m_room.AddInstance(0, 0, 0));
            if (k == 0)
                EXPECT_EQ(word, std::string("r0:4 g0=r0:") + (std::string(name).find("made") != std::string::npos ? "5" : "2.5") +
                                    " g1=r0:0 g2=r0:10");
            EXPECT_EQ(Outcome(code, true, m_room.AddInstance(0, 0, 0)), word);
        }
    }
}

// Edge values of an element and of an index: tv_edge(k).
void Edge(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    result->i64 = 0;
    const double k = ScriptValue_AsReal(args[0]);
    const double values[] = {-0.0, 1.5, -0.5, 70001, 7.9, -1, 31999.5};
    ScriptValue_InitReal(result, k >= 0 && k < 7 ? values[static_cast<int>(k)] : 0);
}
constexpr int EdgeCount = 7;

// An element read, changed and stored back where it was, as one entry: by
// a constant, a local and another element, for every operation, at every
// kind of place (self's array, the declared target's, a local's at an index
// made, at a remainder, at a row and column), the element and the operand of
// every kind (tv_kind, tv_near and tv_edge: texts, undefined, NaN, -0,
// infinities, 0 as a divisor); then at an index of every kind (fractional,
// negative, past the end and the rows, a text), and through a holder
// sharing its array (a copy made). Elements 0 to 7 of each array hold 10 to
// 17 first.
TEST_F(VMDecoded, AnElementChangedWhereItIsGivesWhatTheWordLoopGives) {
    SetStrings({"t"});
    Code_Function_Add("tv_near", Near, 1);
    Code_Function_Add("tv_edge", Edge, 1);
    auto countOf = [](const char* values) {
        return values[3] == 'k' ? KindCount : values[3] == 'n' ? NearCount : EdgeCount;
    };
    struct Place {
        const char* name;
        std::string at;  // the target and the index instructions, I standing for the index's local
        std::string array, other;  // the changed array's name and the operand's
        int index;  // li making element 1
    };
    const Place places[] = {
        {"self's array", "push.e -1\npush.v local.I\nconv.v.i\n", "tv_arr", "tv_brr", 1},
        {"the declared target's array", "push.e -6\npush.v local.I\nconv.v.i\n", "tv_arr", "tv_brr", 1},
        {"a local's array at an index made", "push.e -7\npush.v local.I\npush.i 1\nadd.i.v\nconv.v.i\n", "la", "lc", 0},
        {"a local's array at a remainder", "push.e -7\npush.v local.I\npush.i 4\nmod.i.v\nconv.v.i\n", "la", "lc", 5},
        {"a local's array at a row and column",
         "push.e -7\npush.v local.I\nconv.v.i\npush.i 32000\nmul.i.i\npush.v local.lj\nconv.v.i\nadd.i.i\n", "la", "lc", 0},
    };
    auto access = [](const Place& place, const std::string& index, const std::string& array, bool store) {
        std::string at = place.at;
        at.replace(at.find("local.I"), 7, "local." + index);
        return at + (store ? "pop.v.v stack." : "push.v stack.") + array + "[]\n";
    };
    auto fill = [&](const Place& place, const std::string& array, const std::string& one) {
        const std::string target = place.array == std::string("la") ? "-7" : "-1";
        std::string text;
        for (int n = 0; n < 8; ++n)
            text += "push.i " + std::to_string(10 + n) + "\nconv.i.v\npush.e " + target + "\npush.i " +
                    std::to_string(n) + "\npop.v.v stack." + array + "[]\n";
        return text + "push.v local." + one + "\npush.e " + target + "\npush.i 1\npop.v.v stack." + array + "[]\n";
    };
    const char* ariths[] = {"add", "sub", "mul", "div", "mod"};
    struct Change {
        std::string name;
        std::string operand;  // between the read and the store; O stands for the operand array's read
        bool swapped;         // the element holds 4 and the operand lx, not the other way round
    };
    std::vector<Change> changes;
    for (const char* constant : {"push.i 3\nadd.i.v\n", "push.e -2\nsub.i.v\n", "push.i 3\nmul.i.v\n",
                                 "push.e -1\nmul.i.v\n", "push.i 4\ndiv.i.v\n", "push.i 4\nmod.i.v\n",
                                 "push.e -3\nrem.i.v\n"})
        changes.push_back({std::string("by a constant: ") + constant, constant, false});
    for (const char* op : ariths) {
        for (bool swapped : {false, true}) {
            changes.push_back({std::string("by a local, ") + op, std::string(swapped ? "push.v local.lx\n" : "push.v local.ly\n") + op + ".v.v\n", swapped});
            changes.push_back({std::string("by an element, ") + op, std::string("O") + op + ".v.v\n", swapped});
        }
    }
    for (const Place& place : places) {
        const std::string index = "push.i " + std::to_string(place.index) + "\npop.v.i local.li\npush.i 1\npop.v.i local.lj\n";
        for (const Change& change : changes) {
            std::string operand = change.operand;
            if (operand[0] == 'O') operand.replace(0, 1, access(place, "li", place.other, false));
            const std::string body = index + fill(place, place.array, change.swapped ? "ly" : "lx") +
                                     fill(place, place.other, change.swapped ? "lx" : "ly") +
                                     access(place, "li", place.array, false) + operand +
                                     access(place, "li", place.array, true) +
                                     access(place, "li", place.array, false) + "pop.v.v global.g0\n" +
                                     access(place, "li", place.other, false) + "pop.v.v global.g1\n";
            for (const char* values : {"tv_kind", "tv_near", "tv_edge"}) {
                const int count = countOf(values);
                for (int k = 0; k < count; ++k) {
                    const std::string code = "push.i " + std::to_string(k) + "\nconv.i.v\ncall.i " + values +
                                             " 1\npop.v.v local.lx\npush.i 4\npop.v.i local.ly\n" + body +
                                             "push.v local.ly\nret.v\n";
                    SCOPED_TRACE(std::string(place.name) + ", " + change.name + ", " + values + "(" +
                                 std::to_string(k) + "):\n" + code);
                    CCode* compiled = Code(code);
                    ASSERT_TRUE(HasKind(compiled, DK_ELEMENT_UPDATE)) << "not decoded as the shape";
                    const std::string word = Outcome(compiled, false, m_room.AddInstance(0, 0, 0));
                    EXPECT_EQ(Outcome(compiled, true, m_room.AddInstance(0, 0, 0)), word);
                }
            }
        }
        // At lx of every kind as the index, by 1; then through lb sharing the
        // array (its own copy made, the first holder's element left as it was).
        const std::string share = place.array == std::string("la") ? "push.v local.la\npop.v.v local.lb\n"
                                                                    : "push.v self.tv_arr\npop.v.v local.lb\n";
        Place shared = place;
        shared.at.replace(shared.at.find("push.e -"), 9, "push.e -7");
        const std::string bodies[] = {
            fill(place, place.array, "ly") + access(place, "lx", place.array, false) + "push.i 1\nadd.i.v\n" +
                access(place, "lx", place.array, true) + access(place, "lk", place.array, false) + "pop.v.v global.g0\n",
            "push.i " + std::to_string(place.index) + "\npop.v.i local.li\npush.i 1\npop.v.i local.lj\n" +
                fill(place, place.array, "lx") + share + access(shared, "li", "lb", false) + "push.i 3\nmul.i.v\n" +
                access(shared, "li", "lb", true) + access(shared, "li", "lb", false) + "pop.v.v global.g0\n" +
                access(place, "li", place.array, false) + "pop.v.v global.g1\n",
        };
        for (const std::string& body : bodies) {
            for (const char* values : {"tv_kind", "tv_near", "tv_edge"}) {
                const int count = countOf(values);
                for (int k = 0; k < count; ++k) {
                    // lk names the element lx does (1 for a fraction past it).
                    const std::string code = "push.i " + std::to_string(k) + "\nconv.i.v\ncall.i " + values +
                                             " 1\npop.v.v local.lx\npush.i 4\npop.v.i local.ly\n"
                                             "push.i 1\npop.v.i local.lj\npush.v local.lx\npop.v.v local.lk\n" +
                                             body + "push.v local.ly\nret.v\n";
                    SCOPED_TRACE(std::string(place.name) + ", " + values + "(" + std::to_string(k) + "):\n" + code);
                    CCode* compiled = Code(code);
                    ASSERT_TRUE(HasKind(compiled, DK_ELEMENT_UPDATE)) << "not decoded as the shape";
                    const std::string word = Outcome(compiled, false, m_room.AddInstance(0, 0, 0));
                    EXPECT_EQ(Outcome(compiled, true, m_room.AddInstance(0, 0, 0)), word);
                }
            }
        }
    }
}

TEST_F(VMDecoded, AnElementOperandIsReadAtItsOwnIndex) {
    // la[U] = la[U] + lc[O] (la holds 10 + n, lc 20 + n at n of 0 to 7; li
    // 1, lj 2, lk 3, lz 0), U and O index forms alike or not: only alike
    // ones share the place the update found.
    struct Pair {
        const char* update;
        const char* operand;
        bool alike;
        int sum;  // of the two elements the forms name
    };
    const char* const atLi = "push.v local.li\nconv.v.i\n";
    const Pair pairs[] = {
        {atLi, atLi, true, 32},
        {atLi, "push.v local.lj\nconv.v.i\n", false, 33},
        {"push.v local.li\npush.i 1\nadd.i.v\nconv.v.i\n", "push.v local.li\npush.i 1\nadd.i.v\nconv.v.i\n", true, 34},
        {"push.v local.li\npush.i 1\nadd.i.v\nconv.v.i\n", "push.v local.li\npush.i 2\nadd.i.v\nconv.v.i\n", false, 35},
        {"push.v local.lk\npush.i 4\nmod.i.v\nconv.v.i\n", "push.v local.lk\npush.i 4\nmod.i.v\nconv.v.i\n", true, 36},
        {"push.v local.lk\npush.i 4\nmod.i.v\nconv.v.i\n", "push.v local.lk\npush.i 2\nmod.i.v\nconv.v.i\n", false, 34},
        {"push.v local.lz\nconv.v.i\npush.i 32000\nmul.i.i\npush.v local.li\nconv.v.i\nadd.i.i\n",
         "push.v local.lz\nconv.v.i\npush.i 32000\nmul.i.i\npush.v local.li\nconv.v.i\nadd.i.i\n", true, 32},
        {"push.v local.lz\nconv.v.i\npush.i 32000\nmul.i.i\npush.v local.li\nconv.v.i\nadd.i.i\n",
         "push.v local.lz\nconv.v.i\npush.i 32000\nmul.i.i\npush.v local.lj\nconv.v.i\nadd.i.i\n", false, 33},
    };
    std::string fill = "push.i 1\npop.v.i local.li\npush.i 2\npop.v.i local.lj\npush.i 3\npop.v.i local.lk\n"
                       "push.i 0\npop.v.i local.lz\n";
    for (int n = 0; n < 8; ++n)
        for (const char* array : {"la", "lc"})
            fill += "push.i " + std::to_string((array[1] == 'a' ? 10 : 20) + n) + "\nconv.i.v\npush.i " +
                    std::to_string(n) + "\npop.v.v local." + array + "[]\n";
    for (const Pair& pair : pairs) {
        const std::string u = std::string("push.e -7\n") + pair.update, o = std::string("push.e -7\n") + pair.operand;
        const std::string code = fill + u + "push.v stack.la[]\n" + o + "push.v stack.lc[]\nadd.v.v\n" + u +
                                 "pop.v.v stack.la[]\n" + u + "push.v stack.la[]\npop.v.v global.g0\n"
                                 "push.i 0\nret.v\n";
        SCOPED_TRACE(code);
        CCode* compiled = Code(code);
        const VMDecodedOp* const* ops = VM_DecodeBuffer(compiled->bytecode);
        const VMDecodedOp* update = nullptr;
        for (int32_t pc = 0; ops && pc < compiled->bytecode->length; pc = ops[pc / 4]->wordNext)
            if (ops[pc / 4]->kind == DK_ELEMENT_UPDATE) update = ops[pc / 4];
        ASSERT_NE(update, nullptr) << "not decoded as the shape";
        EXPECT_EQ((update->flags & DF_OPERAND_SAME_PLACE) != 0, pair.alike);
        const std::string word = Outcome(compiled, false);
        EXPECT_EQ(Outcome(compiled, true), word);
        EXPECT_NE(word.find(" g0=r0:" + std::to_string(pair.sum) + " "), std::string::npos) << word;
    }
}

TEST_F(VMDecoded, AnEntryReadsTheVariableOfTheInstanceRunningIt) {
    // self.tv_v (10 * n for the n-th instance) read and stored back by the
    // same entries on instance after instance, first two in turns, then
    // more than the misses after which the entries stop keeping one.
    const int32_t id = Code_Variable_Find("tv_v");
    std::vector<CObjectInstance*> instances;
    for (int n = 0; n < 48; ++n) {
        instances.push_back(m_room.AddInstance(0, 0, 0));
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, 10.0 * n);
        ASSERT_TRUE(Variable_SetById(instances.back(), id, NoArrayIndex, &v));
    }
    CCode* code = Code("push.v self.tv_v\npush.i 1\nadd.i.v\npop.v.v self.tv_v\n"
                       "push.v self.tv_v\npush.i 2\nmul.i.v\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_OP_CONST_STORE));
    std::vector<int> order = {0, 1, 0, 1, 1, 0};
    for (int n = 2; n < 48; ++n) order.push_back(n);
    order.push_back(0);
    std::vector<int> runs(48, 0);
    for (int n : order) {
        SCOPED_TRACE("instance " + std::to_string(n));
        ++runs[n];
        char expected[64];
        std::snprintf(expected, sizeof expected, "r0:%d g0=r0:0 g1=r0:0 g2=r0:0", 2 * (10 * n + runs[n]));
        EXPECT_EQ(Outcome(code, true, instances[n]), expected);
        EXPECT_EQ(ScriptValue_AsReal(*Variable_InstanceValue(instances[n], id)), 10 * n + runs[n]);
    }
}

TEST_F(VMDecoded, AKeptVariableIsLookedUpAgainOnceItsPlaceMayHaveChanged) {
    // auto.tv_kept read and stored back by the same entries on one instance
    // run after run (kept after the first); between runs the instance's list
    // is emptied and tv_kept made again after tv_taker took its old node, and
    // then tv_kept is declared global: each run finds the variable of now.
    const int32_t kept = Code_Variable_Find("tv_kept"), taker = Code_Variable_Find("tv_taker");
    CObjectInstance* instance = m_room.AddInstance(0, 0, 0);
    ASSERT_EQ(instance->slots, nullptr);
    auto set = [&](int32_t id, double value) {
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, value);
        ASSERT_TRUE(Variable_SetById(instance, id, NoArrayIndex, &v));
    };
    auto read = [&](int32_t id) { return ScriptValue_AsReal(*Variable_InstanceValue(instance, id)); };
    set(kept, 5);
    CCode* code = Code("push.v auto.tv_kept\npush.i 1\nadd.i.v\npop.v.v auto.tv_kept\n"
                       "push.v auto.tv_kept\npush.i 2\nmul.i.v\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_OP_CONST_STORE));
    EXPECT_EQ(Outcome(code, true, instance), "r0:12 g0=r0:0 g1=r0:0 g2=r0:0");
    EXPECT_EQ(Outcome(code, true, instance), "r0:14 g0=r0:0 g1=r0:0 g2=r0:0");
    instance->variables->Clear();
    set(taker, 100);
    set(kept, 20);
    EXPECT_EQ(Outcome(code, true, instance), "r0:42 g0=r0:0 g1=r0:0 g2=r0:0");
    EXPECT_EQ(read(taker), 100);
    EXPECT_EQ(read(kept), 21);
    // A run of its own: a run by Outcome starts with no name declared.
    Variable_InitGlobals();
    ScriptValue_InitReal(&Variable_DeclareGlobal(kept)->value, 1000);
    ScriptValue result = RunCode(code, instance);
    EXPECT_EQ(Describe(result), "r0:2002");
    ScriptValue_Free(&result);
    EXPECT_EQ(Global("tv_kept"), 1001);
    EXPECT_EQ(read(kept), 21);
}

TEST_F(VMDecoded, AnEntryThatStoppedKeepingFindsTheVariableOfNow) {
    // The same entries run on 40 instances in turn, twice round, reading and
    // storing auto.tv_kept (each instance's own: the entries soon stop keeping
    // a place); then tv_kept is declared global and the entries find it.
    const int32_t kept = Code_Variable_Find("tv_kept");
    CCode* code = Code("push.v auto.tv_kept\npush.i 1\nadd.i.v\npop.v.v auto.tv_kept\n"
                       "push.v auto.tv_kept\npush.i 2\nmul.i.v\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_OP_CONST_STORE));
    std::vector<CObjectInstance*> instances;
    for (int i = 0; i < 40; ++i) {
        CObjectInstance* instance = m_room.AddInstance(0, 0, 0);
        ASSERT_EQ(instance->slots, nullptr);
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, 10 * i);
        ASSERT_TRUE(Variable_SetById(instance, kept, NoArrayIndex, &v));
        instances.push_back(instance);
    }
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", instance " + std::to_string(i));
            EXPECT_EQ(Outcome(code, true, instances[i]),
                      "r0:" + std::to_string(2 * (10 * i + round)) + " g0=r0:0 g1=r0:0 g2=r0:0");
        }
    }
    // A run of its own: a run by Outcome starts with no name declared.
    Variable_InitGlobals();
    ScriptValue_InitReal(&Variable_DeclareGlobal(kept)->value, 1000);
    for (int i : {0, 39}) {
        ScriptValue result = RunCode(code, instances[i]);
        EXPECT_EQ(Describe(result), i == 0 ? "r0:2002" : "r0:2004");
        ScriptValue_Free(&result);
        EXPECT_EQ(ScriptValue_AsReal(*Variable_InstanceValue(instances[i], kept)), 10 * i + 2);
    }
    EXPECT_EQ(Global("tv_kept"), 1002);
}

TEST_F(VMDecoded, ElementsAtTwoIndicesAreTheOnesTheWordLoopFinds) {
    // lm[lr, lc] stored and read back beside lm's rows 0 to 2 (six columns
    // each, row 1 also at 31999): a row and a column named as they are, and
    // the pairs that name another place by their index (a column below 0 or
    // past a row's length, rows too far for the index) or none (below 0).
    auto cell = [](const std::string& row, const std::string& column) {
        return "push.e -7\npush.v local." + row + "\nconv.v.i\npush.i 32000\nmul.i.i\npush.v local." + column +
               "\nconv.v.i\nadd.i.i\n";
    };
    std::string fill;
    for (int r = 0; r < 3; ++r)
        for (int c : {0, 1, 2, 3, 4, 5, r == 1 ? 31999 : 5}) {
            fill += "push.i " + std::to_string(r) + "\npop.v.i local.lr\npush.i " + std::to_string(c) +
                    "\npop.v.i local.lc\npush.i " + std::to_string(100 * r + c) + "\nconv.i.v\n" + cell("lr", "lc") +
                    "pop.v.v stack.lm[]\n";
        }
    const struct { int row, column; } places[] = {
        {1, 4},    {2, 0},      {0, -1},  {2, -1},    {0, 32000}, {0, 32001}, {1, 31999},
        {0, 63999}, {-1, 32003}, {-1, 2}, {67106, 3}, {67107, 3}, {67109, 5}};
    for (const auto& place : places) {
        SCOPED_TRACE("lm[" + std::to_string(place.row) + ", " + std::to_string(place.column) + "]");
        const std::string at = "push.i " + std::to_string(place.row) + "\npop.v.i local.lr\npush.i " +
                               std::to_string(place.column) + "\npop.v.i local.lc\n";
        CCode* code = Code(fill + at + cell("lr", "lc") + "push.v stack.lm[]\npop.v.v global.g0\n" +
                           "push.i 7\nconv.i.v\n" + cell("lr", "lc") + "pop.v.v stack.lm[]\n" + cell("lr", "lc") +
                           "push.v stack.lm[]\npop.v.v global.g1\npush.i 1\npop.v.i local.lr\n"
                           "push.i 31999\npop.v.i local.lc\n" + cell("lr", "lc") +
                           "push.v stack.lm[]\npop.v.v global.g2\npush.v local.lr\nret.v\n");
        ASSERT_TRUE(HasKind(code, DK_ELEMENT_AT_PUSH));
        ASSERT_TRUE(HasKind(code, DK_ELEMENT_AT_POP));
        const std::string word = Outcome(code, false);
        if (place.row == 1 && place.column == 4) EXPECT_EQ(word, "r0:1 g0=r0:104 g1=r0:7 g2=r0:32099");
        EXPECT_EQ(Outcome(code, true), word);
    }
}

TEST_F(VMDecoded, CountedLoopsAndJumpsCountAndPumpAsTheWordLoop) {
    // 6000 rounds of a count (one branch each), each with a jump (another).
    CCode* code = Code("push.i 0\npop.v.i local.ls\npush.i 6000\ntop:\npush.v local.ls\npush.i 1\nadd.i.v\n"
                       "pop.v.v local.ls\nb on\npush.i 9\npop.v.i local.ls\non:\npush.i 1\nsub.i.i\ndup.i 0\n"
                       "conv.i.b\nbt top\npopz.i\npush.v local.ls\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_COUNT_BRANCH));
    ASSERT_TRUE(HasKind(code, DK_JUMP));
    ExpectCountedAlike(code, "r0:6000 ", 12000u, 2);
}

TEST_F(VMDecoded, ScriptsCalledFromDecodedCodeRunDecoded) {
    // The callee's entries are made by the first call; the result is the word loop's.
    CCode* code = Code("push.i 30\nconv.i.v\ncall.i scr_sum 1\nret.v\n");
    EXPECT_EQ(Outcome(code, true), Outcome(code, false));
    EXPECT_EQ(Outcome(code, true).substr(0, 8), "r0:465 g");
    EXPECT_NE(Script_Get(Script_Find("scr_sum"))->code->bytecode->decoded, nullptr);
}

// The locals a script's first statements write before anything reads them
// keep their reals from one call to the next (its next call writes them
// before it reads them); any other local is unset again for every call, as
// the word loop has it.
TEST_F(VMDecoded, LocalsWrittenFirstAreKeptAndOthersUnsetFromCallToCall) {
    Script("scr_keeps", "push.v self.argument0\npush.i 2\nmul.i.v\npop.v.v local.ka\n"
                        "push.v local.ka\npush.i 1\nadd.i.v\npop.v.v local.kb\npush.v local.kb\nret.v\n");
    // kd is written first; kc is read past a branch, before this call writes
    // it (as kd + 10).
    Script("scr_two_ways", "push.v self.argument0\npop.v.v local.kd\npush.v self.argument0\npush.i 0\n"
                           "sgt.i.v\nbf skip\npush.v local.kc\npop.v.v global.g1\nskip:\npush.v local.kd\n"
                           "push.i 10\nadd.i.v\npop.v.v local.kc\npush.v local.kc\nret.v\n");
    // ke is read before its write, even with no branch between.
    Script("scr_reads_first", "push.v local.ke\npop.v.v global.g2\npush.i 1\nconv.i.v\npop.v.v local.ke\n"
                              "push.v local.ke\nret.v\n");
    auto table = [](const char* script) { return VM_LocalTableOf(Script_Get(Script_Find(script))->code->bytecode); };
    auto bit = [](const VMLocalTable* t, const char* local) {
        return uint64_t(1) << VM_LocalSlot(t, Code_Variable_Find(local));
    };
    EXPECT_EQ(table("scr_keeps")->keptSlots, bit(table("scr_keeps"), "ka") | bit(table("scr_keeps"), "kb"));
    EXPECT_EQ(table("scr_two_ways")->keptSlots, bit(table("scr_two_ways"), "kd"));
    EXPECT_EQ(table("scr_reads_first")->keptSlots, 0u);
    // kh is written past the head of a loop, which a later branch goes back to.
    Script("scr_loops", "push.i 1\nconv.i.v\npop.v.v local.kf\ntop:\npush.v local.kf\npop.v.v local.kh\n"
                        "push.v local.kh\npush.i 1\nadd.i.v\npop.v.v local.kf\npush.v local.kf\npush.i 5\n"
                        "slt.i.v\nbt top\npush.v local.kh\nret.v\n");
    EXPECT_EQ(table("scr_loops")->keptSlots, bit(table("scr_loops"), "kf"));

    // 3 * 2 + 1, then 5 * 2 + 1 added, then 1 * 2 + 1 returned.
    CCode* calls = Code("push.i 3\nconv.i.v\ncall.i scr_keeps 1\npop.v.v global.g0\n"
                        "push.i 5\nconv.i.v\ncall.i scr_keeps 1\npush.v global.g0\nadd.v.v\npop.v.v global.g0\n"
                        "push.i 1\nconv.i.v\ncall.i scr_keeps 1\nret.v\n");
    EXPECT_EQ(Outcome(calls, true).substr(0, 13), "r0:3 g0=r0:18");
    // The decoded run last: the lists looked at below are the ones it left.
    const std::string callsWord = Outcome(calls, false);
    EXPECT_EQ(Outcome(calls, true), callsWord);
    bool keptFound = false;
    for (int32_t depth = 0; depth < VM_Locals.capacity; ++depth) {
        const VMLocals* list = VM_Locals.lists[depth];
        if (list && list->table == table("scr_keeps")) keptFound = list->kept;
    }
    EXPECT_TRUE(keptFound) << "the decoded returns kept nothing";

    // The first call writes kc (10) at its end; the second reads it before
    // writing it, and finds it unset, not 10.
    CCode* twice = Code("push.i 0\nconv.i.v\ncall.i scr_two_ways 1\npopz.v\n"
                        "push.i 7\nconv.i.v\ncall.i scr_two_ways 1\nret.v\n");
    const std::string word = Outcome(twice, false);
    EXPECT_EQ(word.find("g1=r0:10"), std::string::npos) << word;
    EXPECT_EQ(Outcome(twice, true), word);
    CCode* readsFirst = Code("call.i scr_reads_first 0\npopz.v\ncall.i scr_reads_first 0\nret.v\n");
    EXPECT_EQ(Outcome(readsFirst, false).find("g2=r0:1"), std::string::npos) << Outcome(readsFirst, false);
    EXPECT_EQ(Outcome(readsFirst, true), Outcome(readsFirst, false));
}

// A script that leaves a value on the stack under the one it returns gives it
// back as the word loop does, whichever entry makes the return.
TEST_F(VMDecoded, AReturnOverValuesLeftOnTheStackGivesThemBack) {
    SetStrings({"t"});
    Script("scr_leaves_pushed", "push.s \"t\"\nconv.s.v\npush.v self.argument0\nret.v\n");
    Script("scr_leaves_operated", "push.s \"t\"\nconv.s.v\npush.v self.argument0\npush.i 2\nconv.i.v\n"
                                  "mul.v.v\nret.v\n");
    Script("scr_leaves_returned", "push.s \"t\"\nconv.s.v\npush.v self.argument0\npush.i 3\nadd.i.v\nret.v\n");
    ASSERT_TRUE(HasKind(Script_Get(Script_Find("scr_leaves_pushed"))->code, DK_PUSH_RETURN));
    for (const char* script : {"scr_leaves_pushed", "scr_leaves_operated", "scr_leaves_returned"}) {
        SCOPED_TRACE(script);
        CCode* code = Code(std::string("push.i 4\nconv.i.v\ncall.i ") + script + " 1\npop.v.v global.g0\n" +
                           "push.i 5\nconv.i.v\ncall.i " + script + " 1\nret.v\n");
        const std::string word = Outcome(code, false);
        EXPECT_EQ(Outcome(code, true), word);
    }
}

// What a list keeps for its code's next call: reals alone (a text is given
// back), in a list handed to a call of the same code only; and a look from
// outside the running call (an error's report) sees no value the call has
// not written yet.
TEST_F(VMDecoded, AListKeepsRealsForItsCodesNextCallAndAReportSeesOnlyThisCallsValues) {
    SetStrings({"t"});
    CCode* code = Code("push.i 1\nconv.i.v\npop.v.v local.ka\npush.i 2\nconv.i.v\npop.v.v local.kb\n"
                       "push.s \"t\"\nconv.s.v\npop.v.v local.kt\npush.v local.kb\nret.v\n");
    const VMLocalTable* table = VM_LocalTableOf(code->bytecode);
    const int32_t a = VM_LocalSlot(table, Code_Variable_Find("ka")), b = VM_LocalSlot(table, Code_Variable_Find("kb")),
                  t = VM_LocalSlot(table, Code_Variable_Find("kt"));
    ASSERT_EQ(table->keptSlots, (uint64_t(1) << a) | (uint64_t(1) << b) | (uint64_t(1) << t));
    ASSERT_LT(table->firstWrites[a], table->firstWrites[b]);

    const int32_t depth = VM_Locals.depth;
    VMLocals* list = VM_PushNumberedLocals(*table);
    ScriptValue_InitReal(list->FindOrAdd(Code_Variable_Find("ka")), 1);
    ScriptValue_InitReal(list->FindOrAdd(Code_Variable_Find("kb")), 2);
    ScriptValue_InitString(list->FindOrAdd(Code_Variable_Find("kt")), "t");
    VM_PopLocalsKeeping(list);
    EXPECT_TRUE(list->kept);
    EXPECT_EQ(list->values[b].kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(list->values[t].kind, VALUE_UNSET) << "a text kept past its call";

    // The next call of the code finds them; a look while it stands between
    // its first two writes finds ka alone.
    ASSERT_EQ(VM_PushNumberedLocals(*table), list);
    EXPECT_EQ(list->values[b].real, 2.0);
    VMFrame frame{};
    frame.locals = list;
    frame.pc = table->firstWrites[b];
    VMFrame* const current = VM_CurrentFrame;
    VM_CurrentFrame = &frame;
    CaptureConsole report;
    Variable_DumpForError(&report);
    VM_CurrentFrame = current;
    EXPECT_NE(report.text.find("ka("), std::string::npos) << report.text;
    EXPECT_EQ(report.text.find("kb("), std::string::npos) << report.text;
    EXPECT_FALSE(list->kept);
    VM_PopLocalsKeeping(list);

    // Another code's call at this depth finds every slot unset.
    CCode* other = Code("push.v local.ka\nret.v\n");
    VMLocals* next = VM_PushNumberedLocals(*VM_LocalTableOf(other->bytecode));
    EXPECT_EQ(next, list);
    for (int32_t slot = 0; slot < next->count; ++slot) EXPECT_EQ(next->values[slot].kind, VALUE_UNSET);
    VM_PopLocals();
    EXPECT_EQ(VM_Locals.depth, depth);
}

TEST_F(VMDecoded, ArgumentRegistersAboveTheArgumentsReadZeroAndTheCallersComeBack) {
    // scr_outer(1, 4, 11) calls scr_arg(1, 4), which stores its argument2 in g1; back in
    // scr_outer argument2 is 11 again.
    CCode* code = Code("push.i 11\nconv.i.v\npush.i 4\nconv.i.v\npush.i 1\nconv.i.v\ncall.i scr_outer 3\nret.v\n");
    EXPECT_EQ(Outcome(code, true), "r0:11 g0=r0:1 g1=r0:0 g2=r0:0");
    EXPECT_EQ(Outcome(code, false), Outcome(code, true));
    // A register written above the count by the callee goes back to 0 for the next call.
    Script("scr_write", "push.i 9\nconv.i.v\npop.v.v self.argument2\npush.v self.argument2\nret.v\n");
    CCode* twice = Code("push.i 1\nconv.i.v\ncall.i scr_write 1\npopz.v\npush.i 1\nconv.i.v\ncall.i scr_arg 1\n"
                        "popz.v\nret.v\n");
    Outcome(twice, true);
    EXPECT_EQ(Global("g1"), 0.0);
}

TEST_F(VMDecoded, RegistersSetBeforeARunComeBackAfterItsCalls) {
    // Written directly, as a caller outside the interpreter may: a text in 5, -0.0 in 9.
    ScriptValue_InitString(&ArgumentRegisters[5], "kept");
    ArgumentRegisters[9].i64 = 0;
    ArgumentRegisters[9].real = -0.0;
    ArgumentRegisters[9].kind = VALUE_REAL;
    // Six arguments take register 5 over for the call.
    std::string text;
    for (int i = 0; i < 6; ++i) text += "push.i 4\nconv.i.v\n";
    CCode* code = Code(text + "call.i scr_arg 6\nret.v\n");
    for (int decoded = 0; decoded < 2; ++decoded) {
        EXPECT_EQ(Outcome(code, decoded != 0).substr(0, 4), "r0:7");
        ASSERT_EQ(ArgumentRegisters[5].kind, static_cast<uint32_t>(VALUE_STRING));
        EXPECT_STREQ(ArgumentRegisters[5].str, "kept");
        EXPECT_TRUE(std::signbit(ArgumentRegisters[9].real));
    }
}

TEST_F(VMDecoded, BranchesAreCountedAndPumpAsInTheWordLoop) {
    // 5000 rounds of a loop whose step and test are one entry, then 5000 of
    // a loop closed by "b" (two branches a round).
    CCode* code = Code("push.i 0\npop.v.i local.lx\ntop:\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
                       "push.v local.lx\npush.i 5000\nslt.i.v\nbt top\n"
                       "push.i 0\npop.v.i local.ly\ntest:\npush.v local.ly\npush.i 5000\nslt.i.v\nbf end\n"
                       "push.v local.ly\npush.i 1\nadd.i.v\npop.v.v local.ly\nb test\nend:\npush.v local.lx\nret.v\n");
    ExpectCountedAlike(code, "", 5000u + 5001u + 5000u, 3);
}

// An "if" on a built-in's result: each way of taking a value's truth, bf and
// bt, on values about the edge of each and of every kind, the result made of a
// local or of a value pushed, by a kept row and by any other.
TEST_F(VMDecoded, ABranchOnABuiltInsResultGoesWhereTheWordLoopGoes) {
    SetStrings({"t"});
    std::vector<std::string> values = {"push.d 0.5\nconv.d.v", "push.d 0.49999999999999994\nconv.d.v",
                                       "push.d 0.5000000000000001\nconv.d.v", "push.d 0.49999999\nconv.d.v",
                                       "push.d -0.5\nconv.d.v", "push.s \"t\"\nconv.s.v"};
    for (int k = 0; k < KindCount; ++k)
        values.push_back("push.i " + std::to_string(k) + "\nconv.i.v\ncall.i tv_kind 1");
    for (const char* truth : {"conv.v.b", "conv.v.b 1", "conv.v.b 2"})
        for (const char* branch : {"bf", "bt"})
            for (const char* function : {"tv_same_data", "tv_same"})
                for (const std::string& value : values)
                    for (bool local : {true, false}) {
                        const std::string argument = local ? value + "\npop.v.v local.lx\npush.v local.lx" : value;
                        const std::string body = argument + "\ncall.i " + function + " 1\n" + truth + "\n" + branch +
                                                 " over\npush.i 1\npop.v.i global.g0\nover:\npush.i 2\n"
                                                 "pop.v.i global.g1\npush.v local.lx\nret.v\n";
                        SCOPED_TRACE(body);
                        CCode* code = Code(body);
                        ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN) && HasKind(code, DK_TRUTH_BRANCH));
                        const std::string word = Outcome(code, false);
                        EXPECT_EQ(Outcome(code, true), word);
                    }
}

TEST_F(VMDecoded, BranchesOnABuiltInsResultAreCountedAndPumpAsInTheWordLoop) {
    // 5000 rounds, each branching on a kept row's result that holds (2.5) and
    // on one that does not (0), then closed by a compare and branch.
    CCode* code = Code("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\n"
                       "push.i 0\nconv.i.v\ncall.i tv_kind_data 1\nconv.v.b\nbf skip\npush.v local.ly\npush.i 1\n"
                       "add.i.v\npop.v.v local.ly\nskip:\npush.i 8\nconv.i.v\ncall.i tv_kind_data 1\nconv.v.b\n"
                       "bt never\n"
                       "push.v local.ly\npush.i 2\nadd.i.v\npop.v.v local.ly\nnever:\n"
                       "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
                       "push.v local.lx\npush.i 5000\nslt.i.v\nbt top\npush.v local.ly\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_TRUTH_BRANCH));
    ExpectCountedAlike(code, "r0:15000 g", 3u * 5000u, 3);
}

TEST_F(VMDecoded, AWatchBegunByThePumpGoesOnFromTheBranchTheWordLoopTakes) {
    // The first pump sets an instruction budget: from then on the words run,
    // and the budget stops the run where the word loop's own run stops, g0
    // the last round stored.
    const struct {
        const char* name;
        std::string code;
        int kind;  // an entry the decoded loop must have
    } loops[] = {
        {"step and test at the bottom",
         "push.i 0\npop.v.i local.lx\ntop:\npush.v local.lx\npop.v.v global.g0\n"
         "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
         "push.v local.lx\npush.i 10000\nslt.i.v\nbt top\npush.v local.lx\nret.v\n",
         DK_LOOP},
        {"test at the top, closed by b",
         "push.i 0\npop.v.i local.lx\ntest:\npush.v local.lx\npush.i 10000\nslt.i.v\nbf end\n"
         "push.v local.lx\npop.v.v global.g0\npush.v local.lx\npush.i 2\nmul.i.v\npush.i 3\nmod.i.v\n"
         "pop.v.v global.g1\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\nb test\nend:\n"
         "push.v local.lx\nret.v\n",
         DK_LOOP},
        // One branch more before it: the 4096th is the test, not the "b".
        {"test at the top, closed by b, the test pumping",
         "b first\nfirst:\npush.i 0\npop.v.i local.lx\ntest:\npush.v local.lx\npush.i 10000\nslt.i.v\nbf end\n"
         "push.v local.lx\npop.v.v global.g0\npush.v local.lx\npush.i 2\nmul.i.v\npush.i 3\nmod.i.v\n"
         "pop.v.v global.g1\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\nb test\nend:\n"
         "push.v local.lx\nret.v\n",
         DK_LOOP},
        // A bound in a local: the loop's test against a source.
        {"test against a local at the top, closed by b",
         "push.i 10000\npop.v.i local.ln\npush.i 0\npop.v.i local.lx\ntest:\npush.v local.lx\npush.v local.ln\n"
         "slt.v.v\nbf end\npush.v local.lx\npop.v.v global.g0\npush.v local.lx\npush.i 1\nadd.i.v\n"
         "pop.v.v local.lx\nb test\nend:\npush.v local.lx\nret.v\n",
         DK_LOOP},
        {"a compare and branch inside",
         "push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\n"
         "push.v local.lx\npush.i 3\nmod.i.v\npush.i 0\nseq.i.v\nbf skip\n"
         "push.v local.ly\npush.i 1\nadd.i.v\npop.v.v local.ly\npush.v local.ly\npop.v.v global.g0\nskip:\n"
         "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
         "push.v local.lx\npush.i 10000\nslt.i.v\nbt top\npush.v local.ly\nret.v\n",
         DK_OP_CONST_COMPARE},
        // The test two conditions joined, the last one's entry the branch's.
        {"a comparison joined to the one before it",
         "push.i 0\npop.v.i local.lx\ntop:\npush.v local.lx\npop.v.v global.g0\n"
         "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\npush.i 0\nsgt.i.v\n"
         "push.v local.lx\npush.i 10000\nslt.i.v\nand.b.b\nbt top\npush.v local.lx\nret.v\n",
         DK_TRUTH_PAIR_BRANCH},
    };
    static int pumps;
    VMServices services{};
    services.processMessages = [] {
        if (++pumps == 1) VM_InstructionBudget = 37;
    };
    VM_InstallServices(services);
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.name);
        CCode* code = Code(loop.code);
        ASSERT_TRUE(HasKind(code, loop.kind));
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            VM_BranchCounter = 0;
            pumps = 0;
            outcomes[decoded] = Outcome(code, decoded != 0);
            VM_InstructionBudget = -1;
            EXPECT_EQ(pumps, 1);
        }
        EXPECT_EQ(outcomes[1], outcomes[0]);
        // Stopped within the rounds, past the first pump.
        EXPECT_EQ(outcomes[0].find("g0=-1"), std::string::npos) << outcomes[0];
    }
    VM_InstallServices(VMServices{});
}

TEST_F(VMDecoded, ASwitchsCasesAreCountedAndPumpAsInTheWordLoop) {
    // 5000 rounds of a switch on lx mod 7 over four cases, two of them going
    // to one body and two to another, and the rest to neither.
    CCode* code = Code("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\npush.v local.lx\npush.i 7\n"
                       "mod.i.v\ndup.v 0\npush.e 0\nseq.i.v\nbt c0\ndup.v 0\npush.e 1\nseq.i.v\nbt c1\n"
                       "dup.v 0\npush.e 2\nseq.i.v\nbt c0\ndup.v 0\npush.e 3\nseq.i.v\nbt c1\nb done\n"
                       "c0:\npush.v local.ly\npush.i 1\nadd.i.v\npop.v.v local.ly\nb done\n"
                       "c1:\npush.v local.ly\npush.i 10\nadd.i.v\npop.v.v local.ly\n"
                       "done:\npopz.v\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
                       "push.v local.lx\npush.i 5000\nslt.i.v\nbt top\npush.v local.ly\nret.v\n");
    EXPECT_TRUE(HasKind(code, DK_CASE));
    EXPECT_TRUE(HasKind(code, DK_JUMP_DROP));
    const std::array<CountedRun, 2> runs = RunCounted(code);
    EXPECT_EQ(runs[0].outcome.substr(0, 9), "r0:15719 ");
    EXPECT_EQ(runs[1].outcome, runs[0].outcome);
    EXPECT_EQ(runs[1].branches, runs[0].branches);
    EXPECT_EQ(runs[1].pumps, runs[0].pumps);
    EXPECT_GT(runs[0].pumps, 4);
}

// A text that is no text's bytes (null), as a value may hold.
void NullText(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    result->i64 = 0;
    result->str = nullptr;
    result->kind = VALUE_STRING;
}

// Joins of texts and constant texts pushed run in the loop without their
// handlers: each gives what the handler gives, both ways, for texts of every
// kind (empty, null, long, the variable's own text stored back into it), and
// anything else (a text and a real) goes to the handler, whose error ends the
// run as before.
TEST_F(VMDecoded, TextJoinsGiveWhatTheHandlerGives) {
    SetStrings({"ab", "cd", "", "x"});
    Code_Function_Add("tv_null", NullText, 0);
    struct Case {
        const char* what;
        std::string code;
        std::string result;  // the outcome's start
    };
    // A run stopped by an error leaves no result.
    const std::string stopped = "kind" + std::to_string(VALUE_UNDEFINED) + " error ";
    std::string doubled = "ab";
    for (int i = 0; i < 12; ++i) doubled += doubled;
    const std::vector<Case> cases = {
        {"a text and a value", "push.s \"ab\"\npush.s \"cd\"\nconv.s.v\nadd.v.s\nret.v\n", "s:abcd "},
        {"a value and a text", "push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nadd.s.v\nret.v\n", "s:abcd "},
        {"two texts", "push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nconv.s.v\nret.v\n", "s:abcd "},
        {"two values", "push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nconv.s.v\nadd.v.v\nret.v\n", "s:abcd "},
        {"empty texts", "push.s \"\"\npush.s \"\"\nconv.s.v\nadd.v.s\nret.v\n", "s: "},
        {"a null text on the left", "call.i tv_null 0\npush.s \"ab\"\nadd.s.v\nret.v\n", "s:ab "},
        {"a null text on the right", "push.s \"ab\"\ncall.i tv_null 0\nadd.v.s\nret.v\n", "s:ab "},
        // lt = lt + "x" three times, the join stored into the local it read.
        {"stored into the variable it read",
         "push.s \"ab\"\nconv.s.v\npop.v.v local.lt\npush.i 0\npop.v.i local.lx\ntop:\npush.v local.lt\n"
         "push.s \"x\"\nadd.s.v\npop.v.v local.lt\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
         "push.v local.lx\npush.i 3\nslt.i.v\nbt top\npush.v local.lt\nret.v\n",
         "s:abxxx "},
        // lt = lt + lt twelve times: 8192 bytes.
        {"a long text",
         "push.s \"ab\"\nconv.s.v\npop.v.v local.lt\npush.i 0\npop.v.i local.lx\ntop:\npush.v local.lt\n"
         "push.v local.lt\nadd.v.v\npop.v.v local.lt\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
         "push.v local.lx\npush.i 12\nslt.i.v\nbt top\npush.v local.lt\nret.v\n",
         "s:" + doubled + " "},
        {"a text and a real", "push.s \"ab\"\npush.i 1\nconv.i.v\nadd.v.s\nret.v\n", stopped},
        {"a real and a text", "push.i 1\nconv.i.v\npush.s \"ab\"\nadd.s.v\nret.v\n", stopped},
        // A text constant compared at once takes no copy of its own: the
        // comparison's path, not the push's.
        {"a constant compared", "push.s \"ab\"\nconv.s.v\npush.s \"ab\"\nseq.s.v\nconv.b.v\nret.v\n", "r0:1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ":\n" + c.code);
        CCode* code = Code(c.code);
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) outcomes[decoded] = Outcome(code, decoded != 0);
        EXPECT_EQ(outcomes[0].rfind(c.result, 0), 0u) << outcomes[0];
        EXPECT_EQ(outcomes[1], outcomes[0]);
        // Run again once the form and the locals' tables are made: every
        // text the runs made, joined or pushed, was given back.
        const int64_t blocks = MemoryManager::TotalBlocks();
        for (int decoded = 0; decoded < 2; ++decoded) Outcome(code, decoded != 0);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
    }
}

// A join moves the stamp no more than an add of numbers does: the built-in
// calls after it keep the rows they found ("k" + string(i), then ds_map_*).
TEST_F(VMDecoded, AJoinOfTextsLeavesTheStampWhereAnAddOfNumbersLeavesIt) {
    SetStrings({"ab", "cd"});
    CCode* texts = Code("push.s \"ab\"\npush.s \"cd\"\nconv.s.v\nadd.v.s\npop.v.v local.lt\n"
                        "push.s \"cd\"\npush.v local.lt\nadd.v.s\npop.v.v local.lt\n");
    CCode* numbers = Code("push.i 1\nconv.i.v\npush.i 2\nconv.i.v\nadd.v.v\npop.v.v local.lt\n"
                          "push.i 1\nconv.i.v\npush.v local.lt\nadd.v.v\npop.v.v local.lt\n");
    for (int decoded = 0; decoded < 2; ++decoded) {
        SCOPED_TRACE(decoded ? "decoded" : "word loop");
        uint64_t moved[2];
        CCode* codes[2] = {texts, numbers};
        for (int k = 0; k < 2; ++k) {
            Outcome(codes[k], decoded != 0);  // decoded first (a form made moves the stamp)
            const uint64_t before = VM_FormStamp;
            Outcome(codes[k], decoded != 0);
            moved[k] = VM_FormStamp - before;
        }
        EXPECT_EQ(moved[0], moved[1]);
    }
}

TEST_F(VMDecoded, ARunOfNumberCasesFindsTheCaseTheWordLoopFinds) {
    // Cases 1, 2, 4.5, 2 again and -1 (each setting g0 to its place, from 1)
    // on values equal to each, within the tolerance of one, or none (g0
    // left unset reads 0).
    const std::string cases = "dup.v 0\npush.e 1\nseq.i.v\nbt c1\ndup.v 0\npush.e 2\nseq.i.v\nbt c2\n"
                              "dup.v 0\npush.d 4.5\nseq.d.v\nbt c3\ndup.v 0\npush.e 2\nseq.i.v\nbt c4\n"
                              "dup.v 0\npush.e -1\nseq.i.v\nbt c5\nb done\n";
    std::string bodies;
    for (int c = 1; c <= 5; ++c)
        bodies += "c" + std::to_string(c) + ":\npush.i " + std::to_string(c) + "\npop.v.i global.g0\nb done\n";
    const struct { const char* value; const char* g0; } values[] = {
        {"1", "r0:1"},  {"2", "r0:2"},           {"4.5", "r0:3"},        {"-1", "r0:5"},
        {"0", "r0:0"}, {"2.00000000005", "r0:2"}, {"0.99999999996", "r0:1"}, {"3", "r0:0"},
        {"1e300", "r0:0"}, {"-0", "r0:0"},        {"nan", "r0:0"},          {"-nan", "r0:0"},
        {"inf", "r0:0"},   {"1.0000000002", "r0:0"}, {"0.9999999998", "r0:0"}, {"-1.00000000009", "r0:5"},
        {"-0.9999999998", "r0:0"}, {"4.50000000009", "r0:3"}, {"4.5000000002", "r0:0"}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.value);
        CCode* code = Code(std::string("push.d ") + v.value + "\nconv.d.v\npop.v.v local.lv\npush.v local.lv\n" +
                           cases + bodies + "done:\npopz.v\npush.v local.lv\nret.v\n");
        const VMDecodedOp* const* ops = VM_DecodeBuffer(code->bytecode);
        bool head = false;
        for (int32_t pc = 0; ops && pc < code->bytecode->length; pc = ops[pc / 4]->wordNext)
            head = head || (ops[pc / 4]->kind == DK_CASE && ops[pc / 4]->caseCount == 5);
        ASSERT_TRUE(head) << "no run of the five cases";
        const std::string word = Outcome(code, false);
        EXPECT_NE(word.find(std::string("g0=") + v.g0 + " "), std::string::npos) << word;
        EXPECT_EQ(Outcome(code, true), word);
        const std::array<CountedRun, 2> runs = RunCounted(code);
        EXPECT_EQ(runs[1].branches, runs[0].branches);
    }
}

TEST_F(VMDecoded, AnInstructionBudgetOrABreakpointRunsTheWordLoop) {
    // A budget stops the run after that many instructions, fused shapes or not.
    CCode* code = Code("push.i 0\npop.v.i local.lx\ntop:\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\n"
                       "push.v local.lx\npush.i 100\nslt.i.v\nbt top\npush.v local.lx\nret.v\n");
    VM_InstructionBudget = 2 + 8 * 10;
    ScriptValue stopped = RunCode(code);
    VM_InstructionBudget = -1;
    EXPECT_NE(stopped.real, 100.0);
    EXPECT_EQ(RunCode(code).real, 100.0);
    // While a breakpoint is set the code's words run, not its decoded form.
    VMFrame frame{};
    frame.codeBuffer = code->bytecode;
    frame.code = code->bytecode->data;
    frame.codeLength = code->bytecode->length;
    EXPECT_NE(VM_DecodedOps(&frame), nullptr);
    // The listed code objects are where breakpoints may go.
    CCode* listed = g_CodeListHead;
    code->next = g_CodeListHead;
    g_CodeListHead = code;
    ASSERT_TRUE(VM_AddBreakpoint(reinterpret_cast<uint32_t*>(code->bytecode->data + 8)));
    EXPECT_EQ(VM_DecodedOps(&frame), nullptr);
    VM_RemoveBreakpoint(reinterpret_cast<uint32_t*>(code->bytecode->data + 8));
    EXPECT_NE(VM_DecodedOps(&frame), nullptr);
    g_CodeListHead = listed;
    code->next = nullptr;
}

// What a built-in and the debugger see from inside a call: the registers and
// count, the locals, each call record (the caller's count, saved registers,
// locals, return offset, self) and the error trace's callers.
std::string g_look;
std::vector<int32_t> g_lists;  // the local lists held at each look
void Look(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    const VMFrame* frame = VM_CurrentFrame;
    std::string text = "count " + std::to_string(ArgumentCount) + " registers";
    for (int i = 0; i < ArgumentRegisterCount; ++i) text += " " + Describe(*VM_ArgumentRegister(i));
    text += " depth " + std::to_string(frame->callDepth) + " self " + std::to_string(frame->self ? frame->self->id : 0) +
            " locals " + std::to_string(frame->locals ? frame->locals->Count() : 0);
    const VMCallFrame* call = frame->callFrame;
    for (int d = 0; d < frame->callDepth; ++d) {
        text += " | " + std::string(VM_SourceOf(frame, call->script).name) + " at " + std::to_string(call->returnPC) + " self " +
                std::to_string(call->self ? call->self->id : 0) + " count " + std::to_string(call->argumentCount) +
                " locals " + std::to_string(call->locals ? call->locals->Count() : 0) + " saved";
        for (int i = 0; i < call->savedRegisters; ++i) text += " " + Describe(call->callerRegisters[i]);
        call = VM_CallerFrame(frame, call);
    }
    ErrorStackTrace trace;
    VM_GetErrorTrace(&trace);
    text += " | trace " + std::string(trace.current.sourceName ? trace.current.sourceName : "?");
    for (const ErrorStackFrame& caller : trace.callers)
        text += " < " + std::string(caller.sourceName ? caller.sourceName : "?");
    g_look += text + "\n";
    g_lists.push_back(VM_LocalsDepth());
    ScriptValue_InitReal(result, 0);
}

class VMDecodedCalls : public VMDecoded {
protected:
    void SetUp() override {
        VMDecoded::SetUp();
        Code_Function_Add("tv_look", Look, 0);
        // No locals; with locals and an operation returned; one writing its
        // registers before a nested call.
        Script("scr_look", "call.i tv_look 0\npopz.v\npush.v self.argument_count\nret.v\n");
        Script("scr_locals",
               "push.v self.argument0\npush.i 3\nmul.i.v\npop.v.v local.t\ncall.i tv_look 0\npopz.v\n"
               "push.v local.t\npush.v self.argument1\nadd.v.v\nret.v\n");
        Script("scr_clobber",
               "push.i 99\nconv.i.v\npop.v.v self.argument0\npush.i 7\nconv.i.v\npop.v.v self.argument2\n"
               "push.v self.argument1\npush.v self.argument0\ncall.i scr_locals 2\ncall.i tv_look 0\npopz.v\n"
               "push.v self.argument2\nadd.v.v\nret.v\n");
        Script("scr_fail",
               "push.v self.argument0\ncall.i scr_look 1\npopz.v\npush.v self.argument0\npush.i 0\nconv.i.v\n"
               "div.v.v\nret.v\n");
        Script("scr_deep", "push.v self.argument0\ncall.i scr_fail 1\nret.v\n");
        // A local of its own read back after a call of a script with locals.
        Script("scr_keeps",
               "push.v self.argument0\npush.i 10\nmul.i.v\npop.v.v local.k\npush.i 1\nconv.i.v\n"
               "push.v self.argument0\ncall.i scr_locals 2\npush.v local.k\nadd.v.v\nret.v\n");
        std::string sixteen;
        for (int i = 0; i < 16; ++i) sixteen += "push.i " + std::to_string(i + 1) + "\nconv.i.v\n";
        Script("scr_sixteen", sixteen + "call.i scr_look 16\npush.v self.argument1\nadd.v.v\nret.v\n");
        // One that ends without a "ret" (it returns real 0), and one with no code.
        Script("scr_noret", "push.v self.argument0\npop.v.v global.g1\n");
        Script("scr_exits", "push.v self.argument0\npop.v.v global.g1\nexit.i\n");
        // Its value is a call's, returned by the "ret" after it.
        Script("scr_twice",
               "push.v self.argument1\npush.v self.argument0\ncall.i scr_product 2\npush.i 2\nmul.i.v\nret.v\n");
        Script("scr_empty", "");
    }
    static std::string Registers() {
        std::string text;
        for (int i = 0; i < ArgumentRegisterCount; ++i) text += Describe(*VM_ArgumentRegister(i)) + " ";
        return text;
    }
    // The outcome and what the built-in saw, run one way.
    std::string Seen(CCode* code, bool decoded) {
        g_look.clear();
        const int32_t lists = VM_LocalsDepth();
        std::string text = Outcome(code, decoded) + "\n" + g_look;
        EXPECT_EQ(VM_LocalsDepth(), lists) << "every local list taken is given back";
        return text;
    }
};

TEST_F(VMDecodedCalls, CallsSeeWhatTheWordLoopsCallsSee) {
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "push.i " + std::to_string(i + 1) + "\nconv.i.v\n";
    struct Case {
        const char* what;
        std::string text;
        const char* result;  // the start of the outcome
    } cases[] = {
        {"no arguments", "call.i scr_look 0\npop.v.v global.g0\ncall.i tv_look 0\npopz.v\npush.i 1\nconv.i.v\nret.v\n",
         "r0:1 g0=r0:0"},
        {"two arguments into a script with locals",
         "push.i 5\nconv.i.v\npush.i 2\nconv.i.v\ncall.i scr_locals 2\nret.v\n", "r0:11"},
        {"a script with locals calling one with locals, twice",
         "push.i 2\nconv.i.v\ncall.i scr_keeps 1\npush.i 3\nconv.i.v\ncall.i scr_keeps 1\nadd.v.v\nret.v\n",
         "r0:67"},
        {"sixteen arguments", sixteen + "call.i scr_look 16\nret.v\n", "r0:16"},
        {"sixteen arguments from a call of two",
         "push.i 5\nconv.i.v\npush.i 3\nconv.i.v\ncall.i scr_sixteen 2\ncall.i tv_look 0\npopz.v\nret.v\n", "r0:21"},
        {"a callee writing its registers around a nested call",
         "push.i 4\nconv.i.v\npush.i 1\nconv.i.v\ncall.i scr_clobber 2\ncall.i tv_look 0\npopz.v\nret.v\n",
         "r0:308"},
        {"an error two calls deep", "push.i 6\nconv.i.v\ncall.i scr_deep 1\nret.v\n", "kind"},
        {"recursion growing the stack", "push.i 500\nconv.i.v\ncall.i scr_sum 1\nret.v\n", "r0:125250"},
        // Code without a "ret" has a result only when the last instruction
        // run at its own level leaves one: a call that ends the code leaves
        // the value the callee returned, however it returned (an expression
        // of one call, such as a watch, has the call's value). A branch to
        // the end leaves none.
        {"a call of a script without a ret ending the code", "push.i 5\nconv.i.v\ncall.i scr_noret 1\n",
         "r0:0 g0=r0:0 g1=r0:5"},
        {"a call of a script returning by a ret ending the code",
         "push.i 5\nconv.i.v\npush.i 2\nconv.i.v\ncall.i scr_product 2\n", "r0:-3"},
        {"a call of a script returning from a nested call ending the code",
         "push.i 6\nconv.i.v\npush.i 2\nconv.i.v\ncall.i scr_twice 2\n", "r0:-8"},
        {"a call of a script that exits ending the code", "push.i 5\nconv.i.v\ncall.i scr_exits 1\n",
         "r0:0 g0=r0:0 g1=r0:5"},
        {"a call of a script with no code ending the code", "call.i scr_empty 0\n", "r0:0"},
        {"a call ending the code, then a branch to its end",
         "push.i 5\nconv.i.v\npush.i 2\nconv.i.v\ncall.i scr_product 2\nb end\nend:\n", "kind5"},
        {"calls of a script with no code and one without a ret",
         "call.i scr_empty 0\npush.i 4\nconv.i.v\ncall.i scr_noret 1\nadd.v.v\nret.v\n", "r0:0 g0=r0:0 g1=r0:4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCode* code = Code(c.text);
        const std::string word = Seen(code, false);
        EXPECT_EQ(word.rfind(c.result, 0), 0u) << word;
        EXPECT_EQ(Seen(code, true), word);
    }
}

// A built-in that runs a script as script_execute does, then looks (Look) at
// the run it was called from: an error it reports after the script's run is
// reported in that run (the line of the call and its callers), so the script's
// run, when it ends, puts back the frame it interrupted.
void RunThenLook(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args) {
    ScriptValue value;
    value.reserved = 0;
    ScriptValue_InitReal(&value, 0);
    Script_Execute(Script_Find("scr_product"), self, other, argc, &value, args);
    if (VM_CurrentFrame) Look(result, self, other, argc, args);
    else g_look += "no frame\n";
    ScriptValue_Free(result);
    *result = value;
}

TEST_F(VMDecodedCalls, ABuiltinThatRanAScriptIsSeenInTheRunThatCalledIt) {
    Code_Function_Add("tv_run_then_look", RunThenLook, 2);
    Script("scr_runs", "push.v self.argument1\npush.v self.argument0\ncall.i tv_run_then_look 2\nret.v\n");
    CCode* code = Code("push.i 9\nconv.i.v\npush.i 4\nconv.i.v\ncall.i scr_runs 2\nret.v\n");
    for (const bool decoded : {false, true}) {
        SCOPED_TRACE(decoded ? "decoded" : "word loop");
        const std::string seen = Seen(code, decoded);
        EXPECT_EQ(seen.rfind("r0:-5 ", 0), 0u) << seen;
        EXPECT_NE(seen.find("count 2 registers r0:4 r0:9 r0:0"), std::string::npos) << seen;
        EXPECT_NE(seen.find("depth 1"), std::string::npos) << seen;
        EXPECT_NE(seen.find("trace scr_runs < test_code\n"), std::string::npos) << seen;
    }
}

// A built-in given a new function after the code was decoded is called by
// it: the decoded call names the built-in, not the function it had.
void Seven(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { ScriptValue_InitReal(result, 7); }
void Eight(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { ScriptValue_InitReal(result, 8); }

TEST_F(VMDecodedCalls, ABuiltinGivenANewFunctionIsCalledByIt) {
    Code_Function_Add("tv_replaced", Seven, 0);
    CCode* code = Code("call.i tv_replaced 0\npop.v.v global.g0\ncall.i tv_replaced 0\npopz.v\n"
                       "push.v global.g0\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
    EXPECT_EQ(Outcome(code, true).rfind("r0:7", 0), 0u);
    Code_Function_Replace("tv_replaced", Eight);
    EXPECT_EQ(Outcome(code, true).rfind("r0:8", 0), 0u);
    EXPECT_EQ(Outcome(code, false), Outcome(code, true));
}

TEST_F(VMDecodedCalls, AnErrorInACalledScriptUnwindsEveryCall) {
    // The error ends the run with the registers and lists of the run's start.
    CCode* code = Code("push.i 6\nconv.i.v\ncall.i scr_deep 1\nret.v\n");
    const std::string before = Registers();
    for (int decoded = 0; decoded < 2; ++decoded) {
        g_look.clear();
        EXPECT_NE(Outcome(code, decoded != 0).find(" error"), std::string::npos);
        EXPECT_NE(g_look.find("depth 3"), std::string::npos) << g_look;
        EXPECT_NE(g_look.find("trace scr_look < scr_fail < scr_deep < test_code"), std::string::npos) << g_look;
        EXPECT_EQ(Registers(), before);
    }
}

// A watch run that fails gives back all it took, however it fails: the
// blocks after each run are those before it (the first run of each makes the
// decoded form and the names it keeps). Run both ways.
struct FailingRun {
    const char* what;
    std::string text;
};

class VMFailingWatch : public VMDecodedCalls {
protected:
    // Three instances of object 0 (the first is self), two of object 1.
    CObjectInstance* Instances() {
        InsertObject(0);
        InsertObject(1);
        CObjectInstance* self = m_room.AddInstance(0, 0, 0);
        m_room.AddInstance(0, 0, 0);
        m_room.AddInstance(0, 0, 0);
        m_room.AddInstance(0, 0, 1);
        m_room.AddInstance(0, 0, 1);
        return self;
    }
    // Runs the code `runs` times each way; from the second run on the blocks
    // stay those after the first. `fails`: each run must raise an error.
    void ExpectRunsKeepTheBlocks(CCode* code, CObjectInstance* self, bool fails = true, int runs = 9) {
        for (int decoded = 0; decoded < 2; ++decoded) {
            SCOPED_TRACE(decoded ? "decoded" : "word loop");
            VM_UseDecoded = decoded != 0;
            g_WatchError = false;
            ScriptValue first = VMFixture::RunCode(code, self, self);
            ScriptValue_Free(&first);
            if (fails) {
                ASSERT_TRUE(g_WatchError) << "the case must fail";
            }
            const int64_t blocks = MemoryManager::TotalBlocks();
            for (int run = 0; run < runs - 1; ++run) {
                g_WatchError = false;
                ScriptValue result = VMFixture::RunCode(code, self, self);
                ScriptValue_Free(&result);
                if (fails) {
                    EXPECT_TRUE(g_WatchError);
                }
                EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << "after run " << run + 2;
            }
            VM_UseDecoded = true;
        }
    }
    void ExpectFailingRunsKeepTheBlocks(const std::vector<FailingRun>& cases) {
        CObjectInstance* self = Instances();
        for (const FailingRun& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ":\n" + c.text);
            ExpectRunsKeepTheBlocks(Code(c.text), self);
        }
    }
};

const std::string Divide = "push.i 5\nconv.i.v\npush.i 0\nconv.i.v\ndiv.v.v\n";
const std::string SetArray = "push.i 9\nconv.i.v\npush.i 3\npop.v.v local.la[]\n";

TEST_F(VMFailingWatch, FailingWatchRunsGiveBackEveryBlock) {
    ExpectFailingRunsKeepTheBlocks(
        {
            {"a division by zero", Divide + "ret.v\n"},
            {"an element past the end", SetArray + "push.e 7\npush.v local.la[]\nret.v\n"},
            {"an element past the end, target on the stack",
             SetArray + "push.e -7\npush.e 7\npush.v stack.la[]\nret.v\n"},
            {"a variable of no instance", "push.i 1\npop.v.i noone.x\npush.i 1\nret.i\n"},
            {"an error in a called script", "push.i 6\nconv.i.v\ncall.i scr_deep 1\nret.v\n"},
            {"an error inside a with",
             "push.i -3\npushenv end\nbody:\n" + SetArray + Divide + "pop.v.v global.g0\nend:\npopenv body\n"
             "push.i 1\nret.i\n"},
            {"an error in a script called inside a with",
             "push.i -3\npushenv end\nbody:\npush.i 6\nconv.i.v\ncall.i scr_deep 1\npop.v.v global.g0\nend:\n"
             "popenv body\npush.i 1\nret.i\n"},
            {"a with of global", "push.i -5\npushenv end\nbody:\nend:\npopenv body\npush.i 1\nret.i\n"},
        });
}

// Locals the cases read: la[3] = 9, lt a text, and the numbers 1, 0, 7 and -2.
const std::string CaseLocals = SetArray +
                               "push.s \"t\"\nconv.s.v\npop.v.v local.lt\npush.i 1\npop.v.i local.lone\n"
                               "push.i 0\npop.v.i local.lzero\n"
                               "push.i 7\npop.v.i local.lseven\npush.i -2\npop.v.i local.lneg\n";
// A text, a value holding a text and one holding the array, below each case.
const std::string Held = "push.s \"h\"\npush.s \"v\"\nconv.s.v\npush.v local.la\n";
const std::string HeldEnd = "popz.v\npopz.v\npopz.s\n";

// Each place an instruction raises an error, with texts or arrays as its own
// operands; the fused ones as the decoded form's entries meet them (kind: the
// entry that must be in the decoded form, or -1). Each leaves the stack as it
// found it had it not failed.
struct RaiseSite {
    const char* what;
    std::string text;
    int kind = -1;
};

std::vector<RaiseSite> RaiseSites() {
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "push.s \"t\"\nconv.s.v\n";
    return {
        {"a division by zero of values", "push.i 5\nconv.i.v\npush.i 0\nconv.i.v\ndiv.v.v\npopz.v\n"},
        {"a remainder by zero of integers", "push.i 5\npush.i 0\nrem.i.i\npopz.i\n"},
        {"sub.s.i of its own text", "push.i 1\npush.s \"t\"\nsub.s.i\npopz.l\n"},
        {"a text times a number", "push.s \"t\"\nconv.s.v\npush.i 2\nconv.i.v\nmul.v.v\npopz.v\n"},
        {"a repetition too long", "push.i 2147483647\nconv.i.v\npush.s \"tt\"\nconv.s.v\nmul.v.v\npopz.v\n"},
        {"an array in an addition", "push.v local.la\npush.i 1\nconv.i.v\nadd.v.v\npopz.v\n"},
        {"undefined and a text", "push.i 4\nconv.i.v\ncall.i tv_kind 1\npush.s \"t\"\nconv.s.v\nadd.v.v\npopz.v\n"},
        {"a text compared with a number", "push.s \"t\"\npush.i 1\nslt.i.s\npopz.b\n"},
        {"an array compared with a text", "push.v local.la\npush.s \"t\"\nconv.s.v\nseq.v.v\npopz.b\n"},
        {"neg of a text", "push.s \"t\"\nneg.s\npopz.s\n"},
        {"neg of a value holding a text", "push.s \"t\"\nconv.s.v\nneg.v\npopz.v\n"},
        {"not of a text", "push.s \"t\"\nnot.s\npopz.s\n"},
        {"not of an array", "push.v local.la\nnot.v\npopz.v\n"},
        {"an array to an integer", "push.v local.la\nconv.v.i\npopz.i\n"},
        {"undefined to a text", "push.i 4\nconv.i.v\ncall.i tv_kind 1\nconv.v.s\npopz.s\n"},
        {"a text to a text", "push.s \"t\"\nconv.s.s\npopz.s\n"},
        {"an element past the end", "push.e 7\npush.v local.la[]\npopz.v\n"},
        {"an element past the end, target on the stack", "push.e -7\npush.e 7\npush.v stack.la[]\npopz.v\n"},
        {"a text into no instance", "push.s \"t\"\nconv.s.v\npop.v.v noone.x\n"},
        {"a text into a read-only variable", "push.s \"t\"\nconv.s.v\npop.v.v self.instance_count\n"},
        {"a negative index", "push.i -1\nbreak -1\npopz.i\n"},
        {"a with of global", "push.i -5\npushenv wg_end\nwg_body:\nwg_end:\npopenv wg_body\n"},
        {"seventeen texts as arguments", seventeen + "call.i scr_id 17\npopz.v\n"},
        {"a text to a built-in wanting a number", "push.s \"t\"\nconv.s.v\ncall.i tv_real 1\npopz.v\n"},
        {"a built-in that stops the run, given texts",
         "push.s \"t\"\nconv.s.v\npush.s \"t\"\nconv.s.v\ncall.i tv_stop 2\npopz.v\n"},
        {"a text local and a constant", "push.v local.lt\npush.i 3\nsub.i.v\npopz.v\n", DK_OP_CONST + DA_SUB},
        {"a text local and a constant into a local", "push.v local.lt\npush.i 3\nsub.i.v\npop.v.v local.lq\n",
         DK_OP_CONST_POP + DA_SUB},
        {"an array and a text local", "push.v local.la\npush.v local.lt\nmul.v.v\npopz.v\n", DK_VV_OP},
        {"text locals into a local", "push.v local.lt\npush.v local.lt\nsub.v.v\npop.v.v local.lq\n",
         DK_VV_OP_POP + DA_SUB},
        {"an accumulation dividing by zero",
         "push.v local.lone\npush.v local.lzero\npush.i 7\nmod.i.v\ndiv.v.v\npop.v.v local.lone\n",
         DK_ACCUMULATE + DA_DIV},
        {"a text compared and branched on", "push.v local.lt\npush.i 5\nslt.i.v\nbf cb_next\ncb_next:\n",
         DK_COMPARE_BRANCH + DC_SLT},
        {"an element past the end at a local index", "push.v local.lseven\nconv.v.i\npush.v local.la[]\npopz.v\n",
         DK_INDEX_PUSH},
        {"a value into an element before the first",
         "push.v local.lone\npush.i 2\nmul.i.v\npush.v local.lneg\nconv.v.i\npop.v.v local.la[]\n",
         DK_CONST_INTO_ELEMENT + DA_MUL},
        {"a text local and an element into a local",
         "push.v local.lt\npush.v local.lone\nconv.v.i\npush.v local.la[]\nadd.v.v\npop.v.v local.lq\n",
         DK_ELEMENT_ACCUMULATE + DA_ADD},
        {"a loop testing a text",
         "push.i 0\npop.v.i local.lq\nls_top:\npush.v local.lq\npush.i 1\nadd.i.v\npop.v.v local.lq\n"
         "push.v local.lt\npush.i 5\nslt.i.v\nbt ls_top\n",
         DK_LOOP},
    };
}

void Real(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    ScriptValue_InitReal(result, Argument_GetReal(args, 0));
}

// Raises as the interpreter's own instructions do: the call's arguments stay the call's.
void Stop(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    VM_RaiseError(VM_CurrentFrame, "stopped");
    ScriptValue_InitString(result, "kept by the call");
}

// Whether the unwind can read the code's stack (what it releases by).
bool Maps(CCode* code) {
    VMStackMap map;
    return VM_MapStack(code->bytecode->data, code->bytecode->length, &map);
}

TEST_F(VMFailingWatch, EveryRaiseSiteGivesBackTheStacksTextsAndArrays) {
    SetStrings({"t", "tt", "h", "v", "w", "m", "x", "b"});
    Code_Function_Add("tv_real", Real, 1);
    Code_Function_Add("tv_stop", Stop, 2);
    Script("scr_id", "push.v self.argument0\nret.v\n");
    CObjectInstance* self = Instances();
    const std::vector<RaiseSite> sites = RaiseSites();
    for (size_t n = 0; n < sites.size(); ++n) {
        const RaiseSite& site = sites[n];
        // The failing level, alone or as a script (returning 0 had it not failed).
        const std::string level = CaseLocals + Held + site.text + HeldEnd;
        const std::string fail = "scr_fail_" + std::to_string(n), mid = "scr_mid_" + std::to_string(n);
        Script(fail.c_str(), level + "push.i 0\nconv.i.v\nret.v\n");
        Script(mid.c_str(), "push.s \"m\"\npush.s \"m\"\nconv.s.v\npush.v self.argument0\ncall.i " + fail +
                                " 1\npopz.v\npopz.v\npopz.s\npush.i 0\nconv.i.v\nret.v\n");
        const struct {
            const char* where;
            std::string text;
        } contexts[] = {
            {"at depth 0", level},
            {"two calls deep",
             "push.s \"x\"\nconv.s.v\npush.s \"x\"\nconv.s.v\ncall.i " + mid + " 1\npopz.v\npopz.v\n"},
            {"inside a with of self inside a with of three",
             CaseLocals + "push.s \"w\"\npush.i -3\npushenv ctx_end1\nctx_body1:\npush.s \"w\"\npush.i -1\n"
                          "pushenv ctx_end2\nctx_body2:\n" + Held + site.text + HeldEnd +
                 "ctx_end2:\npopenv ctx_body2\npopz.s\nctx_end1:\npopenv ctx_body1\npopz.s\n"},
            {"in a script called inside a with of two",
             "push.s \"w\"\npush.i 1\npushenv ctx_end\nctx_body:\npush.s \"b\"\nconv.s.v\npush.s \"b\"\nconv.s.v\n"
             "call.i " + fail + " 1\npopz.v\npopz.v\nctx_end:\npopenv ctx_body\npopz.s\n"},
        };
        for (const auto& context : contexts) {
            SCOPED_TRACE(std::string(site.what) + ", " + context.where + ":\n" + site.text);
            CCode* code = Code(context.text);
            ASSERT_TRUE(Maps(code));
            ASSERT_TRUE(Maps(Script_Get(Script_Find(fail.c_str()))->code));
            if (site.kind >= 0 && &context == &contexts[0]) {
                ASSERT_TRUE(HasKind(code, site.kind)) << "not decoded as the entry";
            }
            ExpectRunsKeepTheBlocks(code, self);
        }
    }
}

TEST_F(VMFailingWatch, OverflowsGiveBackTheStacksTextsAndArrays) {
    SetStrings({"t", "h", "v"});
    CObjectInstance* self = Instances();
    // A text held at every level: nesting past its limit, and the value stack
    // past its own with 300 values a level (made by "dup" or pushed one by one).
    Script("scr_nest", "push.s \"t\"\nconv.s.v\npush.v self.argument0\ncall.i scr_nest 1\npopz.v\npopz.v\n"
                       "push.i 0\nconv.i.v\nret.v\n");
    std::string pushed, popped;
    for (int i = 0; i < 299; ++i) {
        pushed += "push.i 0\nconv.i.v\n";
        popped += "popz.v\n";
    }
    const std::string call = "push.v self.argument0\ncall.i scr_wide 1\npopz.v\n" + popped +
                             "popz.v\npopz.v\npopz.s\npush.i 0\nconv.i.v\nret.v\n";
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &trace;
    for (const std::string& level : {std::string("dup.v 298\n"), pushed}) {
        Script("scr_wide", "push.s \"t\"\npush.s \"t\"\nconv.s.v\npush.i 0\nconv.i.v\n" + level + call);
        for (const char* callee : {"scr_nest", "scr_wide"}) {
            SCOPED_TRACE(std::string(callee) + (level == pushed ? ", pushed" : ", by dup"));
            CCode* code = Code(CaseLocals + Held + "push.i 1\nconv.i.v\ncall.i " + callee + " 1\npopz.v\n" + HeldEnd);
            ASSERT_TRUE(Maps(Script_Get(Script_Find(callee))->code));
            trace.text.clear();
            ExpectRunsKeepTheBlocks(code, self, false, 3);
            EXPECT_NE(trace.text.find("Stack overflow... " + std::string(callee)), std::string::npos);
        }
    }
    g_TraceConsole = saved;
}

TEST_F(VMFailingWatch, ARunStoppedByItsBudgetAtAnyInstructionGivesBackEveryBlock) {
    SetStrings({"t", "h", "v", "w"});
    CObjectInstance* self = Instances();
    Script("scr_text", "push.s \"t\"\nconv.s.v\npush.v self.argument0\nadd.v.v\nret.v\n");
    CCode* code = Code(CaseLocals + Held + "push.s \"w\"\npush.i 1\npushenv end\nbody:\npush.s \"t\"\nconv.s.v\n"
                                           "call.i scr_text 1\npush.v local.lt\nadd.v.v\npopz.v\nend:\npopenv body\n"
                                           "popz.s\n" + HeldEnd + "push.i 1\nret.i\n");
    ASSERT_TRUE(Maps(code));
    ScriptValue complete = RunCode(code, self, self);
    ASSERT_EQ(complete.real, 1.0);
    const int64_t blocks = MemoryManager::TotalBlocks();
    // Budgets from none until the run ends by its "ret".
    bool whole = false;
    for (int64_t budget = 0; budget < 200 && !whole; ++budget) {
        VM_InstructionBudget = budget;
        ScriptValue result = RunCode(code, self, self);
        VM_InstructionBudget = -1;
        whole = result.kind == VALUE_REAL && result.real == 1.0;
        ScriptValue_Free(&result);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << "stopped after " << budget << " instructions";
    }
    EXPECT_TRUE(whole);
}

TEST_F(VMDecodedCalls, AScriptCalledInsideAWithSeesTheWithsInstance) {
    InsertObject(0);
    CObjectInstance* a = m_room.AddInstance(0, 0, 0);
    CObjectInstance* b = m_room.AddInstance(0, 0, 0);
    CCode* code = Code("push.i -3\npushenv end\nbody:\npush.i 2\nconv.i.v\npush.i 3\nconv.i.v\n"
                       "call.i scr_locals 2\npop.v.v global.g0\nend:\npopenv body\ncall.i tv_look 0\npopz.v\n"
                       "push.v global.g0\nret.v\n");
    std::string seen[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        VM_UseDecoded = decoded != 0;
        g_look.clear();
        ScriptValue result = RunCode(code, a, b);
        EXPECT_EQ(result.real, 11.0);
        seen[decoded] = g_look;
        VM_UseDecoded = true;
    }
    EXPECT_EQ(seen[1], seen[0]);
    // Each instance in turn as the callee's self; the caller's own after the with.
    EXPECT_NE(seen[0].find("self " + std::to_string(b->id) + " locals 1 | test_code"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("self " + std::to_string(a->id) + " locals 1 | test_code"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("depth 0 self " + std::to_string(a->id)), std::string::npos) << seen[0];
}

// The caller's locals are its own again after every way a call ends: a
// return from a script without locals (its frame has no list), from a
// recursion whose every level keeps its own, from calls in a with's body, and
// an error that ends the run out of a call, after which a new run starts with
// its own. The entries after each return read and write the caller's locals
// by their slots.
TEST_F(VMDecodedCalls, LocalsAreTheCallersAgainAfterEveryReturn) {
    Script("scr_plain", "push.v self.argument0\npush.i 1\nadd.i.v\nret.v\n");
    // scr_levels(n) = n * (n + 1), by n levels each holding its n and r.
    Script("scr_levels",
           "push.v self.argument0\npop.v.v local.n\npush.v local.n\npush.i 0\nsle.i.v\nbf more\n"
           "push.i 0\nconv.i.v\nret.v\nmore:\npush.v local.n\npush.i 1\nsub.i.v\ncall.i scr_levels 1\n"
           "pop.v.v local.r\npush.v local.r\npush.v local.n\npush.i 2\nmul.i.v\nadd.v.v\nret.v\n");
    InsertObject(0);
    m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(0, 0, 0);
    // For li = 0 .. 9: ls += scr_plain(li); lr = scr_levels(li); ls += lr (55 + 330).
    const std::string loop =
        "push.i 0\npop.v.i local.ls\npush.i 0\npop.v.i local.li\ntop:\n"
        "push.v local.li\ncall.i scr_plain 1\npush.v local.ls\nadd.v.v\npop.v.v local.ls\n"
        "push.v local.li\ncall.i scr_levels 1\npop.v.v local.lr\n"
        "push.v local.ls\npush.v local.lr\nadd.v.v\npop.v.v local.ls\n"
        "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\npush.v local.li\npush.i 10\nslt.i.v\nbt top\n";
    struct Case {
        const char* what;
        std::string text;
        const char* result;  // the start of the outcome
    } cases[] = {
        {"calls in a loop", loop + "push.v local.ls\nret.v\n", "r0:385"},
        // Each of the two instances adds scr_levels(3) and its own scr_plain(lr) to the caller's ls.
        {"calls in a with's body",
         loop + "push.i -3\npushenv end\nbody:\npush.i 3\nconv.i.v\ncall.i scr_levels 1\npush.v local.ls\n"
                "add.v.v\npop.v.v local.ls\npush.v local.lr\ncall.i scr_plain 1\npush.v local.ls\nadd.v.v\n"
                "pop.v.v local.ls\nend:\npopenv body\npush.v local.ls\nret.v\n",
         "r0:591"},
        {"an error out of a call", loop + "push.v local.ls\ncall.i scr_deep 1\npush.v local.ls\nret.v\n", "kind"},
        {"a run after the error", loop + "push.v local.ls\npush.v local.lr\nadd.v.v\nret.v\n", "r0:475"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCode* code = Code(c.text);
        ASSERT_TRUE(HasKind(code, DK_SOURCES_OP_POP));
        ASSERT_TRUE(HasKind(code, DK_LOOP));
        const std::string word = Seen(code, false);
        EXPECT_EQ(word.rfind(c.result, 0), 0u) << word;
        EXPECT_EQ(Seen(code, true), word);
    }
}

TEST_F(VMDecodedCalls, OnlyCodeThatMayNameALocalTakesAList) {
    struct Case {
        const char* text;
        bool namesLocals;
    } cases[] = {
        {"push.v self.argument0\nret.v\n", false},
        {"push.v self.argument0\npop.v.v global.g0\npush.v global.g0\nret.v\n", false},
        {"push.v local.t\nret.v\n", true},
        {"push.i 1\npop.v.i local.t\n", true},
        {"push.i 1\nconv.i.v\npush.e -7\npush.i 0\npop.v.v stack.t[]\n", true},
        {"push.i 1\nconv.i.v\npush.i -7\npush.i 0\npop.v.v stack.t[]\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CCode* code = Code(c.text);
        ASSERT_NE(VM_DecodeBuffer(code->bytecode), nullptr);
        EXPECT_EQ(code->bytecode->decoded->namesLocals, c.namesLocals);
    }
    // Called from the decoded form, a script without locals runs without a
    // list; one with takes its own. The word loop takes one for each call.
    CCode* code = Code("push.i 1\nconv.i.v\ncall.i scr_look 1\npopz.v\npush.i 1\nconv.i.v\npush.i 2\nconv.i.v\n"
                       "call.i scr_locals 2\nret.v\n");
    std::vector<int32_t> lists[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        g_lists.clear();
        Outcome(code, decoded != 0);
        lists[decoded] = g_lists;
    }
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0], lists[0][1]);
    EXPECT_EQ(lists[1], (std::vector<int32_t>{lists[0][0] - 1, lists[0][1]}));
}

TEST_F(VMDecodedCalls, ALocalOfAnEarlierCallIsUnsetInTheNext) {
    // Each script leaves its local holding a text in its own way; a script
    // called next at the same depth reads that local before writing it.
    SetStrings({"kept"});
    Script("scr_read", "push.v local.t\nret.v\n");
    struct Case {
        const char* what;
        const char* callee;
    } cases[] = {
        {"returned", "push.s \"kept\"\npop.v.s local.t\npush.i 1\nconv.i.v\nret.v\n"},
        {"ran off its end", "push.s \"kept\"\npop.v.s local.t\n"},
        {"ended by an error", "push.s \"kept\"\npop.v.s local.t\npush.i 1\nconv.i.v\npush.i 0\nconv.i.v\n"
                              "div.v.v\nret.v\n"},
        {"exited", "push.s \"kept\"\npop.v.s local.t\nexit.i\n"},
    };
    CCode* read = Code("call.i scr_read 0\nret.v\n");
    const std::string unset = Outcome(read, false);
    ASSERT_EQ(unset.find("kept"), std::string::npos) << unset;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "scr_leave" + std::to_string(n++);
        Script(name.c_str(), c.callee);
        CCode* code = Code("call.i " + name + " 0\npopz.v\ncall.i scr_read 0\nret.v\n");
        for (int decoded = 0; decoded < 2; ++decoded) {
            const std::string first = Seen(code, decoded != 0);
            EXPECT_EQ(first.find("kept"), std::string::npos) << first;
            // A run of its own after the one the callee ended.
            EXPECT_EQ(Seen(read, decoded != 0), unset + "\n");
        }
    }
}

// tv_profile(on) switches the profiler, noting first what it had recorded
// (entered sections and open ones, the built-in's own among them).
int64_t g_profiledEntered = -1;
int32_t g_profiledDepth = -1;
void SwitchProfiler(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    g_profiledEntered = CProfiler::EnteredCount();
    g_profiledDepth = CProfiler::Depth();
    CProfiler::SetActive(ScriptValue_AsReal(args[0]) != 0);
    ScriptValue_InitReal(result, 0);
}

// Runs a code twice (runOnce runs it once). Each run switches the profiler on
// and then off again with tv_profile, and must give result. By the time it
// switches the profiler off it must have recorded entered sections, the
// switching call's own among them (still open); after that, none.
template <typename RunOnce>
void ExpectProfiledRuns(RunOnce runOnce, const char* result, int64_t entered) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        g_profiledEntered = -1;
        ScriptValue value = runOnce();
        EXPECT_EQ(Describe(value), result);
        EXPECT_EQ(g_profiledEntered, entered);
        EXPECT_EQ(g_profiledDepth, 1);
        EXPECT_EQ(CProfiler::EnteredCount(), 0);
        EXPECT_EQ(CProfiler::Depth(), 0);
    }
    CProfiler::SetActive(false);
}

// A call and its return whose entries were found good while the profiler was
// off leave it out: switched on in the middle of a run, after the same calls
// ran warm, every level of a recursion must be recorded, and switched off
// none is.
TEST_F(VMDecodedCalls, TheProfilerRecordsCallsOfEntriesWarmedWhileItWasOff) {
    Code_Function_Add("tv_profile", SwitchProfiler, 1);
    const std::string sum = "push.i 3\nconv.i.v\ncall.i scr_sum 1\n";
    CCode* code = Code(sum + "popz.v\n" + sum + "popz.v\npush.i 1\nconv.i.v\ncall.i tv_profile 1\npopz.v\n" + sum +
                       "popz.v\npush.i 0\nconv.i.v\ncall.i tv_profile 1\npopz.v\n" + sum + "ret.v\n");
    // Four levels of the script and the built-in switching it off.
    ExpectProfiledRuns([&] { return RunCode(code); }, "r0:6", 5);
}

TEST_F(VMDecodedCalls, TheCallDepthLimitEndsTheRunBothWays) {
    Script("scr_forever", "push.v self.argument0\ncall.i scr_forever 1\nret.v\n");
    CCode* code = Code("push.i 1\nconv.i.v\ncall.i scr_forever 1\nret.v\n");
    const int32_t lists = VM_LocalsDepth();
    const std::string before = Registers();
    for (int decoded = 0; decoded < 2; ++decoded) {
        CaptureConsole trace;
        tagIConsole* saved = g_TraceConsole;
        g_TraceConsole = &trace;
        EXPECT_EQ(Outcome(code, decoded != 0).rfind("kind", 0), 0u);
        g_TraceConsole = saved;
        EXPECT_NE(trace.text.find("Stack overflow... scr_forever"), std::string::npos);
        EXPECT_EQ(VM_LocalsDepth(), lists);
        EXPECT_EQ(Registers(), before);
    }
}

// What a built-in changes in the middle of a run, between a script's calls or
// while one runs: a decoded call or return that kept the old state would run
// code that is no longer the script's, or entries that were freed.
void (*g_change)() = nullptr;
void Change(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (g_change) g_change();
    ScriptValue_InitReal(result, 0);
}
CCode* g_changedCode = nullptr;      // the code the change gives, or whose form it frees
CCode* g_changedCaller = nullptr;
uint8_t* g_otherBytes = nullptr;     // bytes of the caller's length the change may give it in place
int g_changedScript = -1;

void FreeForm(CCode* code) {
    VMBuffer* buffer = code->bytecode;
    VM_FreeDecoded(buffer->decoded);
    buffer->decoded = nullptr;
}

TEST_F(VMDecodedCalls, WhatACallKeptIsTakenAgainOnceItChanges) {
    Code_Function_Add("tv_change", Change, 0);
    const int script = Script("scr_changing", "push.i 1\nconv.i.v\nret.v\n");
    CCode* first = Script_Get(script)->code;
    CCode* other = Code("push.i 2\nconv.i.v\nret.v\n", "scr_changing");
    Script("scr_changes", "call.i tv_change 0\npopz.v\npush.i 5\nconv.i.v\nret.v\n");
    g_changedScript = script;
    struct Case {
        const char* what;
        void (*change)();
        std::string text;
        const char* result;
    } cases[] = {
        {"the script given other code between its calls",
         [] { Script_Get(g_changedScript)->code = g_changedCode; },
         "call.i scr_changing 0\npopz.v\ncall.i tv_change 0\npopz.v\ncall.i scr_changing 0\nret.v\n", "r0:2"},
        {"the callee's form freed and made anew between its calls",
         [] {
             FreeForm(Script_Get(g_changedScript)->code);
             VM_DecodeBuffer(Script_Get(g_changedScript)->code->bytecode);
         },
         "call.i scr_changing 0\npopz.v\ncall.i tv_change 0\npopz.v\ncall.i scr_changing 0\nret.v\n", "r0:1"},
        {"the callee's form freed between its calls",
         [] { FreeForm(Script_Get(g_changedScript)->code); },
         "call.i scr_changing 0\npopz.v\ncall.i tv_change 0\npopz.v\ncall.i scr_changing 0\nret.v\n", "r0:1"},
        {"the caller's form freed while its call runs", [] { FreeForm(g_changedCaller); },
         "call.i scr_changes 0\npush.i 3\nconv.i.v\nadd.v.v\nret.v\n", "r0:8"},
        {"the caller's form freed and made anew while its call runs",
         [] {
             FreeForm(g_changedCaller);
             VM_DecodeBuffer(g_changedCaller->bytecode);
         },
         "call.i scr_changes 0\npush.i 3\nconv.i.v\nadd.v.v\nret.v\n", "r0:8"},
        {"the caller's buffer given other bytes in place while its call runs",
         [] { g_changedCaller->bytecode->data = g_otherBytes; },
         "call.i scr_changes 0\npush.i 3\nconv.i.v\nadd.v.v\nret.v\n", "r0:2"},
    };
    CCode* otherCaller = Code("call.i scr_changes 0\npush.i 3\nconv.i.v\nsub.v.v\nret.v\n");
    g_otherBytes = otherCaller->bytecode->data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCode* code = Code(c.text);
        uint8_t* const bytes = code->bytecode->data;
        if (c.text == "call.i scr_changes 0\npush.i 3\nconv.i.v\nadd.v.v\nret.v\n")
            ASSERT_EQ(code->bytecode->length, otherCaller->bytecode->length);
        g_changedCaller = code;
        g_changedCode = other;
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            Script_Get(script)->code = first;
            code->bytecode->data = bytes;
            g_change = nullptr;
            // A first run decodes the code and has its calls keep what they call.
            Outcome(code, decoded != 0);
            g_change = c.change;
            outcomes[decoded] = Outcome(code, decoded != 0);
        }
        code->bytecode->data = bytes;
        EXPECT_EQ(outcomes[0].rfind(c.result, 0), 0u) << outcomes[0];
        EXPECT_EQ(outcomes[1], outcomes[0]);
    }
    g_change = nullptr;
    Script_Get(script)->code = first;
}

// Code changed where no built-in runs: between two runs, or by the message
// pump in the middle of one. A call that kept its callee from before would
// run code that is no longer the script's.
TEST_F(VMDecodedCalls, WhatACallKeptIsTakenAgainWhenItChangesOutsideABuiltin) {
    const int script = Script("scr_changing", "push.i 1\nconv.i.v\nret.v\n");
    CCode* first = Script_Get(script)->code;
    CCode* other = Code("push.i 2\nconv.i.v\nret.v\n", "scr_changing");
    g_changedScript = script;
    g_changedCode = other;

    CCode* once = Code("call.i scr_changing 0\nret.v\n");
    std::string between[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        Script_Get(script)->code = first;
        EXPECT_EQ(Outcome(once, decoded != 0).rfind("r0:1", 0), 0u);
        Script_Get(script)->code = other;
        between[decoded] = Outcome(once, decoded != 0);
    }
    EXPECT_EQ(between[0].rfind("r0:2", 0), 0u) << between[0];
    EXPECT_EQ(between[1], between[0]);

    // 6000 calls, a branch each: the 4096th pumps, and the calls after it get 2.
    CCode* loop = Code("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\ncall.i scr_changing 0\n"
                       "push.v local.ly\nadd.v.v\npop.v.v local.ly\npush.v local.lx\npush.i 1\nadd.i.v\n"
                       "pop.v.v local.lx\npush.v local.lx\npush.i 6000\nslt.i.v\nbt top\npush.v local.ly\nret.v\n");
    ASSERT_TRUE(HasKind(loop, DK_CALL_SCRIPT));
    static int pumps;
    VMServices services{};
    services.processMessages = [] {
        if (++pumps == 1) Script_Get(g_changedScript)->code = g_changedCode;
    };
    VM_InstallServices(services);
    std::string pumped[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        Script_Get(script)->code = first;
        // A first run has the call keep its callee.
        Outcome(loop, decoded != 0);
        Script_Get(script)->code = first;
        VM_BranchCounter = 0;
        pumps = 0;
        pumped[decoded] = Outcome(loop, decoded != 0);
        EXPECT_EQ(pumps, 1);
    }
    VM_InstallServices(VMServices{});
    Script_Get(script)->code = first;
    EXPECT_EQ(pumped[0].rfind("r0:7904", 0), 0u) << pumped[0];
    EXPECT_EQ(pumped[1], pumped[0]);
}

// A built-in that works on data alone leaves the stamp alone, and a decoded
// call past it keeps its callee. What it may still do is report an error, and
// what the report runs (its hook here; a paused debugger, a dialog's
// messages) may change code; a row given another function is no longer taken
// for data alone. Either way the call after it must run the script's code as
// it is then.
void ReportError(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    Code_Error_Runtime("tv_report: reported", false);
    ScriptValue_InitReal(result, 0);
}
void Quiet(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { ScriptValue_InitReal(result, 0); }

TEST_F(VMDecodedCalls, WhatACallKeptPastADataOnlyBuiltinIsTakenAgainOnceItChanges) {
    Code_Function_MarkDataOnly(Code_Function_Add("tv_report", ReportError, 0) - 1);
    Code_Function_MarkDataOnly(Code_Function_Add("tv_quiet", Quiet, 0) - 1);
    const int script = Script("scr_changing", "push.i 1\nconv.i.v\nret.v\n");
    CCode* first = Script_Get(script)->code;
    g_changedScript = script;
    g_changedCode = Code("push.i 2\nconv.i.v\nret.v\n", "scr_changing");
    struct Case {
        const char* what;
        const char* builtin;
        void (*before)();  // made ready before the second run
        const char* result;
    } cases[] = {
        {"the built-in changes nothing", "tv_quiet", [] {}, "r0:2"},
        {"its error report's hook gives the script other code", "tv_report",
         [] { Code_Error_SetBeforeShow([] { Script_Get(g_changedScript)->code = g_changedCode; }); }, "r0:3"},
        {"its row given a function that gives the script other code", "tv_quiet",
         [] {
             g_change = [] { Script_Get(g_changedScript)->code = g_changedCode; };
             Code_Function_Replace("tv_quiet", Change);
         },
         "r0:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same call twice, the built-in between: the second finds what
        // the first kept. The results are added up.
        CCode* code = Code(std::string("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\n"
                                       "call.i scr_changing 0\npush.v local.ly\nadd.v.v\npop.v.v local.ly\ncall.i ") +
                           c.builtin +
                           " 0\npopz.v\npush.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\n"
                           "push.i 2\nslt.i.v\nbt top\npush.v local.ly\nret.v\n");
        ASSERT_TRUE(HasKind(code, DK_CALL_SCRIPT));
        ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            Script_Get(script)->code = first;
            Code_Error_SetBeforeShow(nullptr);
            g_change = nullptr;
            Code_Function_Replace("tv_quiet", Quiet);
            // A first run decodes the code.
            Outcome(code, decoded != 0);
            Script_Get(script)->code = first;
            c.before();
            // The report's hook runs outside a watch's evaluation only.
            g_WatchEvaluation = false;
            outcomes[decoded] = Outcome(code, decoded != 0);
            g_WatchEvaluation = true;
        }
        EXPECT_EQ(outcomes[0].rfind(c.result, 0), 0u) << outcomes[0];
        EXPECT_EQ(outcomes[1], outcomes[0]);
    }
    Code_Error_SetBeforeShow(nullptr);
    g_change = nullptr;
    Code_Function_Replace("tv_quiet", Quiet);
    Script_Get(script)->code = first;
}

// The profiler records each call of a built-in in a loop as a section of its
// own, data-only or not, though the entries found their rows while it was
// off; once it is switched off in the middle of the run, no call is recorded.
TEST_F(VMDecodedCalls, TheProfilerRecordsEveryBuiltinCallOfALoop) {
    Code_Function_MarkDataOnly(Code_Function_Add("tv_quiet", Quiet, 0) - 1);
    Code_Function_Add("tv_moving", Quiet, 0);
    Code_Function_Add("tv_profile", SwitchProfiler, 1);
    const auto loop = [](const std::string& name, int rounds, const std::string& body) {
        return "push.i 0\npop.v.i local." + name + "\n" + name + ":\n" + body + "push.v local." + name +
               "\npush.i 1\nadd.i.v\npop.v.v local." + name + "\npush.v local." + name + "\npush.i " +
               std::to_string(rounds) + "\nslt.i.v\nbt " + name + "\n";
    };
    const std::string quiet = "call.i tv_quiet 0\npopz.v\n", both = quiet + "call.i tv_moving 0\npopz.v\n";
    const auto profile = [](int on) { return "push.i " + std::to_string(on) + "\nconv.i.v\ncall.i tv_profile 1\npopz.v\n"; };
    CCode* code = Code(loop("warm", 5, both) + profile(1) + loop("mixed", 10, both) + loop("alone", 10, quiet) +
                       profile(0) + loop("after", 5, both) + "push.i 7\nconv.i.v\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
    // Thirty calls and the one switching the profiler off.
    ExpectProfiledRuns([&] { return RunCode(code); }, "r0:7", 31);
}

// A call of a built-in that works on data alone goes on at the next entry on
// the stamp alone, with the row it took last time. A built-in that stops the
// run (an error during a watch's evaluation: no report, the run unwound)
// must still end it there, whatever the call does with its result; nothing
// after it runs.
void StopRun(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitString(result, "left");
    VM_RaiseError(VM_CurrentFrame, "tv_stop :: stopped");
}

TEST_F(VMDecodedCalls, ADataOnlyBuiltinThatStopsTheRunEndsIt) {
    Code_Function_MarkDataOnly(Code_Function_Add("tv_stop", StopRun, -1) - 1);
    SetStrings({"t"});
    const char* const after = "push.i 5\nconv.i.v\npop.v.v global.g1\npush.i 1\nconv.i.v\nret.v\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"its result stored", std::string("call.i tv_stop 0\npop.v.v global.g0\n") + after},
        {"its result dropped", std::string("call.i tv_stop 0\npopz.v\n") + after},
        {"a local and a constant lent to it",
         std::string("push.i 3\npop.v.i local.lx\npush.i 2\nconv.i.v\npush.v local.lx\ncall.i tv_stop 2\n"
                     "pop.v.v global.g0\n") +
             after},
        {"a text pushed for it, in a loop",
         std::string("push.i 0\npop.v.i local.lx\ntop:\npush.s \"t\"\nconv.s.v\ncall.i tv_stop 1\npopz.v\n"
                     "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\npush.i 3\nslt.i.v\n"
                     "bt top\n") +
             after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCode* code = Code(c.text);
        ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
        const std::string word = Outcome(code, false);
        EXPECT_NE(word.find(" error g0=r0:0 g1=r0:0"), std::string::npos) << word;
        // The first decoded run makes the form (and the code its texts); the
        // next find the row kept.
        EXPECT_EQ(Outcome(code, true), word);
        const int64_t blocks = MemoryManager::TotalBlocks();
        for (int run = 0; run < 2; ++run) EXPECT_EQ(Outcome(code, true), word);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << "the texts left are given back";
    }
}

// Results of every kind from a built-in that works on data alone, kept and
// dropped, with arguments lent from locals and constants and texts pushed for
// the call: the same outcome both ways, and every text given back once (the
// blocks a run leaves are those it found; a text freed twice is caught by the
// sanitizers).
void TextLength(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    double n = 0;
    for (int i = 0; i < argc; ++i)
        n = n * 100 + ((args[i].kind & KIND_MASK) == VALUE_STRING && args[i].str ? std::strlen(args[i].str) : 50);
    ScriptValue_InitReal(result, n);
}

TEST_F(VMDecodedCalls, DataOnlyBuiltinResultsOfEveryKindAndTheirTextArgumentsAreGivenBackOnce) {
    Code_Function_MarkDataOnly(Code_Function_Add("tv_kind_data", Kind, 1) - 1);
    Code_Function_MarkDataOnly(Code_Function_Add("tv_lengths", TextLength, -1) - 1);
    SetStrings({"abc", "de", "f", "wxyz", "ab"});
    std::vector<std::pair<std::string, std::string>> cases;
    for (int k = 0; k < KindCount; ++k) {
        const std::string kind = std::to_string(k);
        cases.emplace_back("kind " + kind + " kept, a constant lent",
                           "push.i " + kind + "\nconv.i.v\ncall.i tv_kind_data 1\nret.v\n");
        cases.emplace_back("kind " + kind + " stored, a local lent",
                           "push.i " + kind + "\npop.v.i local.lx\npush.v local.lx\ncall.i tv_kind_data 1\n"
                           "pop.v.v global.g0\npush.i 1\nconv.i.v\nret.v\n");
        cases.emplace_back("kind " + kind + " dropped, in a loop",
                           "push.i 0\npop.v.i local.lx\ntop:\npush.i " + kind +
                               "\nconv.i.v\ncall.i tv_kind_data 1\npopz.v\npush.v local.lx\npush.i 1\nadd.i.v\n"
                               "pop.v.v local.lx\npush.v local.lx\npush.i 3\nslt.i.v\nbt top\npush.v local.lx\nret.v\n");
    }
    cases.emplace_back("texts pushed, a text lent, the result kept",
                       "push.s \"abc\"\nconv.s.v\npop.v.v local.lt\npush.s \"de\"\nconv.s.v\npush.s \"f\"\n"
                       "conv.s.v\npush.v local.lt\ncall.i tv_lengths 3\nret.v\n");
    cases.emplace_back("a text pushed under a lent local and constant, in a loop, dropped",
                       "push.s \"abc\"\nconv.s.v\npop.v.v local.lt\npush.i 0\npop.v.i local.lx\ntop:\n"
                       "push.s \"wxyz\"\nconv.s.v\npush.i 7\nconv.i.v\npush.v local.lt\ncall.i tv_lengths 3\npopz.v\n"
                       "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\npush.i 4\nslt.i.v\n"
                       "bt top\npush.v local.lt\nret.v\n");
    cases.emplace_back("a text result of a pushed text stored and read back",
                       "push.s \"ab\"\nconv.s.v\ncall.i tv_lengths 1\npop.v.v global.g0\npush.i 3\nconv.i.v\n"
                       "call.i tv_kind_data 1\npop.v.v global.g1\npush.v global.g1\nret.v\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CCode* code = Code(c.second);
        ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
        const std::string word = Outcome(code, false);
        EXPECT_EQ(word.find("error"), std::string::npos) << word;
        for (int run = 0; run < 2; ++run) {
            const int64_t blocks = MemoryManager::TotalBlocks();
            EXPECT_EQ(Outcome(code, true), word);
            EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
        }
    }
}

// The row a call site keeps is taken anew once it changes during the run:
// given another function, or moved with the table as rows are added, by a
// built-in that does not work on data alone.
void Nine(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { ScriptValue_InitReal(result, 9); }
void Swap(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    Code_Function_Replace("tv_data_row", Nine, true);
    ScriptValue_InitReal(result, 0);
}
void GrowAndSwap(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    for (int i = 0; i < 1200; ++i) Code_Function_Add("tv_padding", Seven, 0);
    Swap(result, nullptr, nullptr, 0, nullptr);
}

TEST_F(VMDecodedCalls, ADataOnlyRowKeptByACallIsTakenAnewOnceItChanges) {
    struct Case {
        const char* what;
        const char* change;
    } cases[] = {{"given another function", "tv_swap"}, {"moved with the table, then given another", "tv_grow_swap"}};
    Code_Function_MarkDataOnly(Code_Function_Add("tv_data_row", Seven, 0) - 1);
    Code_Function_Add("tv_swap", Swap, 0);
    Code_Function_Add("tv_grow_swap", GrowAndSwap, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            Code_Function_Replace("tv_data_row", Seven, true);
            // Seven twice, the change after the second call, then nine: 7 + 7 + 9.
            CCode* code = Code(std::string("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\n"
                                           "call.i tv_data_row 0\npush.v local.ly\nadd.v.v\npop.v.v local.ly\n"
                                           "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\n"
                                           "push.i 2\nseq.i.v\nbf skip\ncall.i ") +
                               c.change +
                               " 0\npopz.v\nskip:\npush.v local.lx\npush.i 3\nslt.i.v\nbt top\npush.v local.ly\n"
                               "ret.v\n");
            ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
            outcomes[decoded] = Outcome(code, decoded != 0);
        }
        EXPECT_EQ(outcomes[0].rfind("r0:23", 0), 0u) << outcomes[0];
        EXPECT_EQ(outcomes[1], outcomes[0]);
    }
}

// A built-in that does not work on data alone, called round after round from
// one entry: a call that moved nothing while it ran goes on at the next entry
// without the form looked up again. What it may still have changed is what
// moves without the stamp (a watch begun: an instruction budget here), and
// what moves the stamp (its row given another function, the table moved) must
// still be seen by the next call. Each changes things on its third call.
int g_generalCalls;
void GeneralTwo(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, 2);
}
void GeneralQuiet(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, ++g_generalCalls);
}
void GeneralBudget(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (++g_generalCalls == 3) VM_InstructionBudget = 40;
    ScriptValue_InitReal(result, 1);
}
void GeneralSwap(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (++g_generalCalls == 3) Code_Function_Replace("tv_general_swap", GeneralTwo);
    ScriptValue_InitReal(result, 1);
}
void GeneralGrowAndSwap(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (++g_generalCalls == 3) {
        for (int i = 0; i < 1200; ++i) Code_Function_Add("tv_padding", GeneralTwo, 0);
        Code_Function_Replace("tv_general_grow", GeneralTwo);
    }
    ScriptValue_InitReal(result, 1);
}

TEST_F(VMDecodedCalls, ABuiltinNotOnDataAloneSeesWhatItsCallsChange) {
    Code_Function_Add("tv_general_quiet", GeneralQuiet, 0);
    Code_Function_Add("tv_general_budget", GeneralBudget, 0);
    Code_Function_Add("tv_general_swap", GeneralSwap, 0);
    Code_Function_Add("tv_general_grow", GeneralGrowAndSwap, 0);
    struct Case {
        const char* what;
        const char* builtin;
        BuiltinFunctionProc function;
        const char* result;  // the start of the word loop's outcome
    } cases[] = {
        {"it changes nothing", "tv_general_quiet", GeneralQuiet, "r0:5050"},
        {"it begins an instruction budget", "tv_general_budget", GeneralBudget, ""},
        {"its row is given another function", "tv_general_swap", GeneralSwap, "r0:197"},
        {"the table moves, then its row is given another", "tv_general_grow", GeneralGrowAndSwap, "r0:197"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 100 rounds; the results are added up and each sum is stored.
        CCode* code = Code(std::string("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\ncall.i ") +
                           c.builtin +
                           " 0\npush.v local.ly\nadd.v.v\npop.v.v local.ly\npush.v local.ly\npop.v.v global.g0\n"
                           "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\npush.i 100\n"
                           "slt.i.v\nbt top\npush.v local.ly\nret.v\n");
        ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            Code_Function_Replace(c.builtin, c.function);
            g_generalCalls = 0;
            outcomes[decoded] = Outcome(code, decoded != 0);
            VM_InstructionBudget = -1;
        }
        EXPECT_EQ(outcomes[0].rfind(c.result, 0), 0u) << outcomes[0];
        EXPECT_EQ(outcomes[1], outcomes[0]);
        if (c.function == GeneralBudget) {
            // Stopped a few rounds past the third call.
            EXPECT_EQ(outcomes[0].find("g0=100"), std::string::npos) << outcomes[0];
            EXPECT_EQ(outcomes[0].find("g0=-1"), std::string::npos) << outcomes[0];
        }
    }
}

// Calls of built-ins not on data alone at several entries of one loop, each
// moving nothing while it runs, keep each other's rows; a move of another
// kind between them (a row given another function, the table moved) must
// still make every entry look its row up again, whatever quiet calls come
// after it. Each round: the changer, two quiet calls, then the target's value
// added up. The changer gives the target another function on its third call.
int g_changerCalls;
bool g_targetDataOnly;
void ChangeTarget(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (++g_changerCalls == 3) Code_Function_Replace("tv_target", Eight, g_targetDataOnly);
    ScriptValue_InitReal(result, 0);
}
void GrowAndChangeTarget(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (g_changerCalls == 2)
        for (int i = 0; i < 1200; ++i) Code_Function_Add("tv_padding", Seven, 0);
    ChangeTarget(result, nullptr, nullptr, 0, nullptr);
}

// A data-only row with a quick form. Both weigh three arguments in order
// into one number (a text by its length, a real as it is, 99 for another
// kind); the quick form declines a first argument below 0. Each counts the
// calls it answers.
int g_quickCalls, g_rowCalls;
double Weigh(const ScriptValue* const* args) {
    double n = 0;
    for (int i = 0; i < 3; ++i) {
        const ScriptValue& v = *args[i];
        const uint32_t kind = v.kind & KIND_MASK;
        n = n * 100 + (kind == VALUE_STRING ? (v.str ? static_cast<double>(std::strlen(v.str)) : 0.0)
                       : kind == VALUE_REAL ? v.real
                                            : 99.0);
    }
    return n;
}
void WeighRow(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    ++g_rowCalls;
    const ScriptValue* const at[3] = {&args[0], &args[1], &args[2]};
    ScriptValue_InitReal(result, Weigh(at));
}
bool WeighQuick(ScriptValue* result, const ScriptValue* const* args) {
    if ((args[0]->kind & KIND_MASK) == VALUE_REAL && args[0]->real < 0) return false;
    ++g_quickCalls;
    ScriptValue_InitReal(result, Weigh(args));
    return true;
}
int AddWeighRow() {
    const int id = Code_Function_Add("tv_weigh", WeighRow, 3) - 1;
    Code_Function_MarkDataOnly(id);
    Code_Function_SetQuick(id, WeighQuick);
    return id;
}

// Three rounds of one call: a run moves the stamp as it starts, so each run's
// first call looks the row up and goes to its function, and the next two are
// the quick form's unless it declines or the lent arguments are not all
// reals and texts (a local never set reads as 0 from the word loop's push).
// Both ways give the same, and every text comes back once.
TEST_F(VMDecodedCalls, AQuickFormReadsTheArgumentsWhereTheyLie) {
    AddWeighRow();
    SetStrings({"abc", "de", "wxyz"});
    const std::string loop = "push.i 0\npop.v.i local.li\ntop:\n";
    const std::string next =
        "push.v local.li\npush.i 1\nadd.i.v\npop.v.v local.li\npush.v local.li\npush.i 3\nslt.i.v\nbt top\n";
    const std::string text = "push.s \"abc\"\nconv.s.v\npop.v.v local.lt\n";
    struct Case {
        const char* what;
        std::string code;
        int quick, row;
    } cases[] = {
        {"a real, a text and a constant lent, stored", text + "push.i 4\npop.v.i local.lx\n" + loop +
             "push.i 7\nconv.i.v\npush.v local.lt\npush.v local.lx\ncall.i tv_weigh 3\npop.v.v local.lr\n" + next +
             "push.v local.lr\nret.v\n", 2, 1},
        {"texts pushed above a lent local, added up", "push.i 5\npop.v.i local.lx\npush.i 0\npop.v.i local.ls\n" +
             loop + "push.s \"wxyz\"\nconv.s.v\npush.s \"de\"\nconv.s.v\npush.v local.lx\ncall.i tv_weigh 3\n"
             "push.v local.ls\nadd.v.v\npop.v.v local.ls\n" + next + "push.v local.ls\nret.v\n", 2, 1},
        {"a result dropped and a branch on one", text + "push.i 1\npop.v.i local.lx\n" + loop +
             "push.v local.lt\npush.v local.lt\npush.v local.lx\ncall.i tv_weigh 3\npopz.v\n"
             "push.v local.lt\npush.v local.lx\npush.v local.lx\ncall.i tv_weigh 3\nconv.v.b\nbf skip\n"
             "push.i 9\nconv.i.v\npop.v.v local.lg\nskip:\n" + next + "push.v local.lg\nret.v\n", 4, 2},
        {"declined", text + "push.i -2\npop.v.i local.lx\n" + loop +
             "push.i 7\nconv.i.v\npush.v local.lt\npush.v local.lx\ncall.i tv_weigh 3\npop.v.v global.g0\n" + next +
             "push.v global.g0\nret.v\n", 0, 3},
        {"a lent local holding an array", "push.i 4\nconv.i.v\npop.v.v local.la[0]\n" + loop +
             "push.i 7\nconv.i.v\npush.i 7\nconv.i.v\npush.v local.la\ncall.i tv_weigh 3\npop.v.v global.g0\n" +
             next + "push.v global.g0\nret.v\n", 0, 3},
        {"a lent local never set", loop +
             "push.i 7\nconv.i.v\npush.i 7\nconv.i.v\npush.v local.lu\ncall.i tv_weigh 3\npop.v.v global.g0\n" +
             next + "push.v global.g0\nret.v\n", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCode* code = Code(c.code);
        ASSERT_TRUE(HasKind(code, DK_CALL_QUICK));
        const std::string word = Outcome(code, false);
        EXPECT_EQ(word.find("error"), std::string::npos) << word;
        // The first decoded run makes the form (and the code its texts).
        EXPECT_EQ(Outcome(code, true), word);
        for (int run = 0; run < 2; ++run) {
            const int64_t blocks = MemoryManager::TotalBlocks();
            g_quickCalls = g_rowCalls = 0;
            EXPECT_EQ(Outcome(code, true), word);
            EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
            EXPECT_EQ(g_quickCalls, c.quick);
            EXPECT_EQ(g_rowCalls, c.row);
        }
    }
}

// A quick form goes with the function it was given for: a row given another
// function mid-loop is called by it from then on, and only a data-only row
// of a fixed number of arguments, at most four, takes one.
void Reweigh(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    if (++g_generalCalls == 2) Code_Function_Replace("tv_weigh", Nine, true);
    ScriptValue_InitReal(result, 0);
}

TEST_F(VMDecodedCalls, AQuickFormGoesWithItsFunction) {
    const int id = AddWeighRow();
    ASSERT_EQ(Code_Function_Get(id)->quick, WeighQuick);
    Code_Function_Add("tv_reweigh", Reweigh, 0);
    // Four rounds, the function replaced after the second call: 10203 twice, then 9 twice.
    CCode* code = Code("push.i 0\npop.v.i local.ls\npush.i 0\npop.v.i local.li\npush.i 3\npop.v.i local.lc\n"
                       "push.i 2\npop.v.i local.lb\npush.i 1\npop.v.i local.la\ntop:\npush.v local.lc\n"
                       "push.v local.lb\npush.v local.la\ncall.i tv_weigh 3\npush.v local.ls\nadd.v.v\n"
                       "pop.v.v local.ls\ncall.i tv_reweigh 0\npopz.v\npush.v local.li\npush.i 1\nadd.i.v\n"
                       "pop.v.v local.li\npush.v local.li\npush.i 4\nslt.i.v\nbt top\npush.v local.ls\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_CALL_QUICK));
    for (int decoded = 0; decoded < 2; ++decoded) {
        SCOPED_TRACE(decoded);
        Code_Function_Replace("tv_weigh", WeighRow, true);
        Code_Function_SetQuick(id, WeighQuick);
        g_generalCalls = g_quickCalls = g_rowCalls = 0;
        EXPECT_EQ(Outcome(code, decoded != 0).rfind("r0:20424 ", 0), 0u);
        EXPECT_EQ(g_quickCalls + g_rowCalls, 2);
        EXPECT_EQ(Code_Function_Get(id)->quick, nullptr);
    }
    struct Refused {
        const char* what;
        int argumentCount;
        bool dataOnly;
    } refused[] = {{"any number of arguments", -1, true}, {"five arguments", 5, true}, {"not data-only", 3, false}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const int other = Code_Function_Add("tv_other_weigh", WeighRow, r.argumentCount) - 1;
        if (r.dataOnly) Code_Function_MarkDataOnly(other);
        Code_Function_SetQuick(other, WeighQuick);
        EXPECT_EQ(Code_Function_Get(other)->quick, nullptr);
    }
}

// Switched on in the middle of a run, the profiler records every call of a
// row whose quick form answered the same entry's calls before.
TEST_F(VMDecodedCalls, TheProfilerRecordsTheCallsAQuickFormAnsweredBefore) {
    AddWeighRow();
    Code_Function_Add("tv_profile", SwitchProfiler, 1);
    const auto loop = [](const std::string& name, int rounds) {
        return "push.i 0\npop.v.i local." + name + "\n" + name + ":\npush.v local." + name + "\npush.v local." +
               name + "\npush.v local." + name + "\ncall.i tv_weigh 3\npopz.v\npush.v local." + name +
               "\npush.i 1\nadd.i.v\npop.v.v local." + name + "\npush.v local." + name + "\npush.i " +
               std::to_string(rounds) + "\nslt.i.v\nbt " + name + "\n";
    };
    const auto profile = [](int on) { return "push.i " + std::to_string(on) + "\nconv.i.v\ncall.i tv_profile 1\npopz.v\n"; };
    CCode* code = Code(loop("warm", 5) + profile(1) + loop("on", 10) + profile(0) + loop("off", 5) +
                       "push.i 7\nconv.i.v\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_CALL_QUICK));
    // Ten calls and the one switching the profiler off.
    ExpectProfiledRuns([&] { return RunCode(code); }, "r0:7", 11);
}

TEST_F(VMDecodedCalls, QuietBuiltinsAtOtherEntriesKeepNoRowPastAChange) {
    Code_Function_Add("tv_changer", Quiet, 0);
    Code_Function_Add("tv_quiet_a", Quiet, 0);
    Code_Function_Add("tv_quiet_b", Quiet, 0);
    Code_Function_Add("tv_target", Seven, 0);
    CCode* code = Code("push.i 0\npop.v.i local.lx\npush.i 0\npop.v.i local.ly\ntop:\n"
                       "call.i tv_changer 0\npopz.v\ncall.i tv_quiet_a 0\npopz.v\ncall.i tv_quiet_b 0\npopz.v\n"
                       "call.i tv_target 0\npush.v local.ly\nadd.v.v\npop.v.v local.ly\n"
                       "push.v local.lx\npush.i 1\nadd.i.v\npop.v.v local.lx\npush.v local.lx\npush.i 10\n"
                       "slt.i.v\nbt top\npush.v local.ly\nret.v\n");
    ASSERT_TRUE(HasKind(code, DK_CALL_BUILTIN));
    struct Case {
        const char* what;
        BuiltinFunctionProc changer;
        bool targetDataOnly;
        const char* result;  // the start of the outcome
    } cases[] = {
        {"nothing changes", Quiet, false, "r0:70"},
        {"a target not on data alone given another function", ChangeTarget, false, "r0:78"},
        {"a data-only target given another function", ChangeTarget, true, "r0:78"},
        {"the table moved, then a target given another function", GrowAndChangeTarget, false, "r0:78"},
        {"the table moved, then a data-only target given another", GrowAndChangeTarget, true, "r0:78"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_targetDataOnly = c.targetDataOnly;
        std::string outcomes[2];
        for (int decoded = 0; decoded < 2; ++decoded) {
            Code_Function_Replace("tv_target", Seven, c.targetDataOnly);
            Code_Function_Replace("tv_changer", c.changer);
            g_changerCalls = 0;
            outcomes[decoded] = Outcome(code, decoded != 0);
        }
        EXPECT_EQ(outcomes[0].rfind(c.result, 0), 0u) << outcomes[0];
        EXPECT_EQ(outcomes[1], outcomes[0]);
    }
}

// Dividends for the constant divisions: whole numbers about 0 and about
// the powers of 3 up to 2^31, and some that are not whole or not small.
std::vector<double> Dividends() {
    std::vector<double> xs = {0.0,          -0.0,          0.5,           -0.5,           2147483647.0,
                              -2147483647.0, 2147483648.0,  -2147483648.0, 2147483647.5,   -2147483647.5,
                              4294967296.0,  1e300,         -1e300,        std::nan(""),   -std::nan(""),
                              HUGE_VAL,      -HUGE_VAL};
    for (int x = -3000; x <= 3000; ++x) xs.push_back(x);
    for (double big = 65535; big < 2147483648.0; big = big * 3 + 1) {
        for (double d = -2; d <= 2; ++d) {
            xs.push_back(big + d);
            xs.push_back(-big - d);
        }
    }
    return xs;
}
// Powers of two of either sign up to the largest with a reciprocal (2^15) divide by a shift.
constexpr double Divisors[] = {1.0,   -1.0,   2.0,    -2.0,    3.0,     -3.0,    7.0,     10.0,
                               16.0,  -64.0,  255.0,  4096.0,  32768.0, -32768.0, 65535.0, -65535.0};

// The branch an entry takes by the regions the decoder marked is the one the
// comparison's own test gives, for every tolerance its setter allows and
// differences on, beside and between its edges.
TEST(VMBranchRegions, TakeTheBranchTheComparisonGives) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    const char* names[] = {"slt", "sle", "seq", "sne", "sge", "sgt"};
    for (double e : {0.0, 1e-10, 0.25, 5e-324, 0.999}) {
        std::vector<double> ds = {-inf, inf, nan, -nan, 0.0, -0.0, 1.0, -1.0, 5e-324, -5e-324, 1e300, -1e300};
        for (double edge : {e, -e, 2 * e, -2 * e, e / 2, -e / 2}) {
            ds.push_back(edge);
            ds.push_back(std::nextafter(edge, inf));
            ds.push_back(std::nextafter(edge, -inf));
        }
        for (uint32_t opcode = OP_SLT; opcode <= OP_SGT; ++opcode) {
            for (bool branchIfTrue : {false, true}) {
                const uint16_t taken = VM_BranchRegions(opcode, branchIfTrue);
                for (double d : ds) {
                    SCOPED_TRACE(std::string(names[opcode - OP_SLT]) + (branchIfTrue ? " bt" : " bf") +
                                 ", tolerance " + std::to_string(e) + ", difference " + std::to_string(d));
                    const bool expected = VM_HoldsWithinOf(opcode, d, e) == branchIfTrue;
                    EXPECT_EQ(((taken >> VM_ToleranceRegion(d, e)) & 1u) != 0, expected);
                }
            }
        }
    }
}

TEST(VMConstantRemainder, IsTheDivisionsRemainderBitForBit) {
    const std::vector<double> xs = Dividends();
    for (double c : Divisors) {
        const double inverse = 1 / std::fabs(c);
        const int32_t shift = VM_PowerOfTwoShift(c);
        for (double x : xs) {
            const double expected = VM_RealRemainder(x, c);
            for (const double got :
                 {VM_ConstantRemainder(x, c, inverse, shift), VM_WholeConstantRemainder(x, c, inverse, shift)}) {
                if (std::isnan(expected)) {
                    ASSERT_TRUE(std::isnan(got)) << x << " mod " << c;
                    continue;
                }
                ASSERT_EQ(std::signbit(got), std::signbit(expected)) << x << " mod " << c;
                ASSERT_EQ(got, expected) << x << " mod " << c;
            }
        }
    }
}

TEST(VMConstantQuotient, IsTheWholeQuotientBitForBit) {
    std::vector<double> xs = Dividends();
    for (double x : {2.75, -2.75, 7.5, -7.5, 2147483647.9, -2147483647.9, -2147483648.0, -2147483648.5, 3e9, -3e9,
                     std::nan("")})
        xs.push_back(x);
    for (double c : Divisors) {
        const double inverse = 1 / std::fabs(c);
        const int32_t shift = VM_PowerOfTwoShift(c);
        for (double x : xs) {
            const double expected = VM_WholeQuotient(Convert_TruncToInt64(x), static_cast<int64_t>(c));
            const double got = VM_ConstantQuotient(x, c, inverse, shift);
            ASSERT_EQ(std::signbit(got), std::signbit(expected)) << x << " div " << c;
            ASSERT_EQ(got, expected) << x << " div " << c;
        }
    }
}

}  // namespace
