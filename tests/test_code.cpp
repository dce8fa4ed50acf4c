/*
 * Tests the life of code objects: how they are made from a table index or from text, compiled,
 * run, reported on failure and deleted, and how their syntax trees are freed. Native table entries
 * record their calls in g_calls, and a scripted compiler takes its tree, bytecode and failures
 * from g_compilerScript, so a test sets that up before calling Compile. Running then goes to the
 * native entry, the bytecode interpreter or the tree interpreter, as the object and g_UseBytecode
 * decide. This state is global, so the fixture resets it around each test. Many tests also compare
 * the memory manager's block count with the one taken at the start, which shows leaks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Tree.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Option/Option_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "tests/ValueHelpers.h"

namespace {

// Made-up addresses with no instance behind them. The native entries record them and the tests
// compare them, so code run with them must not read an instance's fields.
CObjectInstance* const SelfInstance = reinterpret_cast<CObjectInstance*>(0x1000);
CObjectInstance* const OtherInstance = reinterpret_cast<CObjectInstance*>(0x2000);

// What the test game's native functions saw.
struct NativeCall {
    int entry;
    CObjectInstance* self;
    CObjectInstance* other;
    ScriptValue* result;
    // Events record -1 here and scripts their real count, so a script called with no arguments can
    // be told from an event.
    int argumentCount;
    ScriptValue** arguments;
};
// Filled by the entries below in call order. The fixture clears it, and tests that run several
// cases clear it again between them.
std::vector<NativeCall> g_calls;

template <int N>
void EventEntry(CObjectInstance* self, CObjectInstance* other) {
    g_calls.push_back({N, self, other, nullptr, -1, nullptr});
}

// The old result is freed before the new one is written, since a string in it would be lost
// otherwise. The value names the entry: entry 4 gives 1004.
template <int N>
ScriptValue* ScriptEntry(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argumentCount,
                         ScriptValue** arguments) {
    g_calls.push_back({N, self, other, result, argumentCount, arguments});
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, 1000 + N);
    return result;
}

// Each row's template number equals its index, so a recorded entry can be compared with the index
// asked for. A row has either an event function or a script function; rows 2 and 4 are the
// scripts.
const CompiledCodeEntry TestEntries[] = {
    {"vns_Object_obj_a_Create_0", EventEntry<0>, nullptr},
    {"vns_Object_obj_a_Step_0", EventEntry<1>, nullptr},
    {"vns_Script_scr_move", nullptr, ScriptEntry<2>},
    {"vns_Object_obj_b_Draw_0", EventEntry<3>, nullptr},
    {"vns_Script_scr_hit", nullptr, ScriptEntry<4>},
    {"vns_Object_obj_b_Alarm_5", EventEntry<5>, nullptr},
    {"vns_Object_obj_c_Step_2", EventEntry<6>, nullptr},
    {"vns_Room_rm_start_Create", EventEntry<7>, nullptr},
};
// Must match the number of rows. It is also the capacity the code table starts from, which the
// growth test counts on.
constexpr int TestEntryCount = 8;

const CompiledGameCode TestGame = {TestEntries, TestEntryCount, nullptr, nullptr, 0, 0, nullptr, 0};

// A compiler double: the tests decide what tree its parse step leaves and what
// bytecode its generator gives, so that what CCode::Compile does around the
// compiler is seen on its own.
struct CompilerScript {
    bool parseResult = true;
    // Read only when parseResult is false; ScriptedParse reports it at offset 2 of the text.
    const char* parseError = nullptr;
    CodeNode root{};            // copied into the object's root by parse
    int32_t bytecodeLength = 0;  // -1: the generator gives no buffer
    int parseCalls = 0;
    int generateCalls = 0;
} g_compilerScript;

bool ScriptedParse(CCode* code) {
    ++g_compilerScript.parseCalls;
    if (!g_compilerScript.parseResult) {
        // The offset counts from zero while the message counts from one, so the failed parse test
        // expects position 3.
        Code_Error_Compile(code, 2, g_compilerScript.parseError);
        return false;
    }
    code->tree = g_compilerScript.root;
    // The copy above is shallow, so the script's root is emptied to leave the tree with one owner.
    // Otherwise TearDown would free the same children that the code object frees.
    g_compilerScript.root = CodeNode{};
    return true;
}

void ScriptedGenerate(CCode*, VMBuffer** bytecode, VMBuffer** lineTable) {
    ++g_compilerScript.generateCalls;
    int32_t length = g_compilerScript.bytecodeLength;
    // push.e 7 repeated, then ret.i: the code returns 7.
    uint8_t* bytes = length > 0 ? new uint8_t[length]() : nullptr;
    // The last full word becomes the return. For length 8 the words are push, ret; for 12 they are
    // push, push, ret. Length 0 skips the loop and gives a buffer with no bytes.
    for (int32_t at = 0; at + 4 <= length; at += 4) {
        uint32_t word = at + 8 <= length ? 0xC00F0007u : 0x9D020000u;
        std::memcpy(bytes + at, &word, 4);
    }
    *bytecode = length < 0 ? nullptr : new VMBuffer(length, bytes);
    *lineTable = new VMBuffer(8, new uint8_t[8]());
}

const CodeCompiler ScriptedCompiler = {ScriptedParse, ScriptedGenerate};

// The node takes over the value, string included, so a caller must not free what it passed in.
CodeNode ConstantNode(ScriptValue value) {
    CodeNode node{};
    node.kind = NODE_CONSTANT;
    node.value = value;
    return node;
}

// A block root whose single statement is an empty statement.
CodeNode BlockRoot() {
    CodeNode root{};
    root.kind = NODE_BLOCK;
    root.childCount = 1;
    // The children come from the memory manager because SyntaxTree_Free gives them back to it.
    root.children = static_cast<CodeNode*>(MemMgr_Alloc(sizeof(CodeNode)));
    root.children[0].kind = NODE_EMPTY;
    return root;
}

// A null pointer is turned into a text, since a std::string cannot be built from null.
std::string LastCompileError() { return g_LastCompileError ? g_LastCompileError : "<none>"; }

class CodeObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Code_Error_Reset();
        // Dialogs are switched off and the program marked as unattended, so an expected error does
        // not stop the run to wait for someone.
        Option_ErrorDialogs = false;
        Option_AllErrorsFatal = false;
        Dialog_SetUnattended(true);
        g_UseBytecode = true;
        // The table is emptied before the test game goes in, so objects left from earlier do not
        // count in the numbers taken below.
        Code_Free();
        Code_InstallCompiledCode(&TestGame);
        Code_InstallCompiler(nullptr);
        g_calls.clear();
        g_compilerScript = CompilerScript{};
        // Both counts are taken last, after the resets above have freed what they free, so that a
        // test sees only its own changes.
        listCountBefore = g_CodeListCount;
        blocksBefore = MemoryManager::TotalBlocks();
    }
    void TearDown() override {
        Code_Free();
        Code_InstallCompiledCode(nullptr);
        Code_InstallCompiler(nullptr);
        g_UseBytecode = true;
        Option_ErrorDialogs = true;
        // Frees a root that a test set but no parse took over. False, because the root is a member
        // of g_compilerScript and not a block of its own.
        SyntaxTree_Free(&g_compilerScript.root, false);
        Code_Error_Reset();
    }

    int32_t listCountBefore = 0;
    int64_t blocksBefore = 0;
};

TEST_F(CodeObjectTest, EachIndexRunsTheEventOfTheSameTableEntryAndLeavesTheResult) {
    // The indices of the event rows alone; 2 and 4 are scripts, which write the result and are
    // tested below.
    const int eventIndices[] = {0, 1, 3, 5, 6, 7};
    for (int index : eventIndices) {
        SCOPED_TRACE(index);
        g_calls.clear();
        CCode* code = CCode::CreateFromIndex(index, false);
        EXPECT_EQ(code->nativeEntry, &TestEntries[index]);
        EXPECT_STREQ(code->name, TestEntries[index].name);
        EXPECT_STREQ(code->GetText(), "");
        EXPECT_EQ(code->compiled, 1);
        EXPECT_EQ(code->codeIndex, index);
        EXPECT_EQ(code->kind, CODE_PROGRAM);

        ScriptValue result = Str("kept");
        // The pointer is kept as well as the text, so a result that was freed and written again
        // with equal text would be noticed.
        char* before = result.str;
        EXPECT_TRUE(Code_Execute(SelfInstance, OtherInstance, code, &result));
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].entry, index);
        EXPECT_EQ(g_calls[0].self, SelfInstance);
        EXPECT_EQ(g_calls[0].other, OtherInstance);
        EXPECT_EQ(result.kind, VALUE_STRING);
        EXPECT_EQ(result.str, before);
        ScriptValue_Free(&result);
        delete code;
    }
}

TEST_F(CodeObjectTest, ScriptEntryReceivesTheResultAndNoArguments) {
    CCode* code = CCode::CreateFromIndex(4, true);
    EXPECT_EQ(code->kind, CODE_EXPRESSION);
    ScriptValue result = Str("old");
    EXPECT_TRUE(Code_Execute(SelfInstance, OtherInstance, code, &result));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].entry, 4);
    EXPECT_EQ(g_calls[0].self, SelfInstance);
    EXPECT_EQ(g_calls[0].other, OtherInstance);
    // The script gets the caller's own result and not a copy, so the string "old" is released by
    // the entry itself.
    EXPECT_EQ(g_calls[0].result, &result);
    EXPECT_EQ(g_calls[0].argumentCount, 0);
    EXPECT_EQ(g_calls[0].arguments, nullptr);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.real, 1004.0);
    delete code;
}

// An index that names no code leaves the object unbound: running it is an error,
// not a silent success.
TEST_F(CodeObjectTest, IndexWithoutCodeIsUnboundAndRefused) {
    struct Case {
        const char* what;
        bool installed;
        int index;
    };
    const Case cases[] = {
        {"past the table", true, TestEntryCount},
        {"far past the table", true, 1000},
        {"negative", true, -5},
        {"no compiled code", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installed anew for each case, as the last one runs without a table: index 3 is valid in
        // TestGame but names nothing there.
        Code_InstallCompiledCode(c.installed ? &TestGame : nullptr);
        CCode* code = CCode::CreateFromIndex(c.index, false);
        EXPECT_EQ(code->nativeEntry, nullptr);
        EXPECT_EQ(code->name, nullptr);
        EXPECT_EQ(code->bytecode, nullptr);
        EXPECT_EQ(code->lineTable, nullptr);
        // Even an unbound object gives an empty text and not null, so callers can use it without a
        // check.
        ASSERT_NE(code->GetText(), nullptr);
        EXPECT_STREQ(code->GetText(), "");
        EXPECT_EQ(code->compiled, 0);
        EXPECT_EQ(code->codeIndex, c.index);

        ScriptValue result = Real(3);
        EXPECT_FALSE(Code_Execute(SelfInstance, OtherInstance, code, &result));
        EXPECT_TRUE(g_calls.empty());
        // A refused run leaves the caller's result as it was.
        EXPECT_EQ(result.real, 3.0);
        EXPECT_NE(LastCompileError().find("Executing non-compiled code"), std::string::npos);
        Code_Error_Reset();
        delete code;
    }
}

TEST_F(CodeObjectTest, BytecodeRunsInTheInterpreter) {
    CCode* code = CCode::CreateFromText("return 5", false);
    // No compiler runs here, so the flag is set by hand; an object still marked uncompiled would
    // not stand for finished code.
    code->compiled = 1;
    const uint32_t words[] = {0xC00F0005u, 0x9D020000u};  // push.e 5; ret.i
    auto* bytes = new uint8_t[sizeof words];
    // The words are copied to the heap because the buffer takes over the array, and deleting the
    // code object frees it.
    std::memcpy(bytes, words, sizeof words);
    code->bytecode = new VMBuffer(sizeof words, bytes);
    ScriptValue result = Real(1);
    EXPECT_TRUE(Code_Execute(SelfInstance, OtherInstance, code, &result));
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.real, 5.0);
    EXPECT_EQ(g_LastCompileError, nullptr);
    delete code;
}

TEST_F(CodeObjectTest, TextObjectsAreUncompiledAndUnlisted) {
    const char* text = "x = 1";
    for (bool expression : {false, true}) {
        CCode* code = CCode::CreateFromText(text, expression);
        EXPECT_EQ(code->kind, expression ? CODE_EXPRESSION : CODE_PROGRAM);
        EXPECT_EQ(code->compiled, 0);
        EXPECT_EQ(code->codeIndex, -1);
        // This compares pointers: the object keeps the caller's text without copying it, so the
        // text has to outlive the object.
        EXPECT_EQ(code->GetText(), text);
        EXPECT_EQ(code->unlisted, 1);
        EXPECT_EQ(g_CodeListCount, listCountBefore);
        for (CCode* c = g_CodeListHead; c; c = c->next) EXPECT_NE(c, code);
        delete code;
        EXPECT_EQ(g_CodeListCount, listCountBefore);
    }
}

TEST_F(CodeObjectTest, ListOfAllCodeObjectsTakesNewObjectsAtTheHeadAndUnlinksOnDestruction) {
    CCode* first = CCode::CreateFromIndex(0, false);
    CCode* second = CCode::CreateFromIndex(1, false);
    CCode* third = CCode::CreateFromIndex(2, false);
    EXPECT_EQ(g_CodeListCount, listCountBefore + 3);
    EXPECT_EQ(g_CodeListHead, third);
    EXPECT_EQ(third->next, second);
    EXPECT_EQ(second->next, first);

    // Deleting the middle, then the head, then the last one left covers the ways an object can be
    // unlinked.
    delete second;
    EXPECT_EQ(g_CodeListCount, listCountBefore + 2);
    EXPECT_EQ(g_CodeListHead, third);
    EXPECT_EQ(third->next, first);

    delete third;
    EXPECT_EQ(g_CodeListHead, first);
    EXPECT_EQ(g_CodeListCount, listCountBefore + 1);
    delete first;
    EXPECT_EQ(g_CodeListCount, listCountBefore);
    for (CCode* c = g_CodeListHead; c; c = c->next) EXPECT_TRUE(c != first && c != second && c != third);
}

// Code let go while a run is under way waits for the run's end; a run left
// without its end (a jump out on exit) is ended by the release, after which a
// deletion is at once again. Listed code objects show when they are deleted.
TEST_F(CodeObjectTest, CodeLetGoWhileHeldIsDeletedAtTheHoldsEndOrItsRelease) {
    {
        // The inner block ends the hold, so the two checks see the same deletion before and after
        // that end.
        const CodeDeletionsHeld held;
        Code_Delete(CCode::CreateFromIndex(0, false));
        EXPECT_EQ(g_CodeListCount, listCountBefore + 1) << "deleted while held";
    }
    EXPECT_EQ(g_CodeListCount, listCountBefore) << "kept after the hold's end";

    // A hold whose end never comes, as a run a jump left.
    alignas(CodeDeletionsHeld) unsigned char skipped[sizeof(CodeDeletionsHeld)];
    // Built in raw memory so that its destructor does not run, just as when a jump leaves the
    // function. Only the release below can end this hold.
    new (skipped) CodeDeletionsHeld();
    Code_Delete(CCode::CreateFromIndex(0, false));
    EXPECT_EQ(g_CodeListCount, listCountBefore + 1);
    Code_ReleaseHeldDeletions();
    EXPECT_EQ(g_CodeListCount, listCountBefore) << "kept after the release";
    Code_Delete(CCode::CreateFromIndex(0, false));
    EXPECT_EQ(g_CodeListCount, listCountBefore) << "a deletion after the release is still held";
}

TEST_F(CodeObjectTest, TableAddsObjectsAndNullEntriesAndGivesNullOutsideIt) {
    EXPECT_EQ(Code_Add(3, false), 0);
    // A negative index takes a place in the table but makes no object, so three adds raise the
    // list of objects by two.
    EXPECT_EQ(Code_Add(-1, false), 1);
    EXPECT_EQ(Code_Add(7, true), 2);
    EXPECT_EQ(Code_Count(), 3);
    EXPECT_EQ(g_CodeListCount, listCountBefore + 2);

    ASSERT_NE(Code_Get(0), nullptr);
    EXPECT_EQ(Code_Get(0)->codeIndex, 3);
    EXPECT_EQ(Code_Get(0)->kind, CODE_PROGRAM);
    EXPECT_EQ(Code_Get(1), nullptr);
    ASSERT_NE(Code_Get(2), nullptr);
    EXPECT_EQ(Code_Get(2)->codeIndex, 7);
    EXPECT_EQ(Code_Get(2)->kind, CODE_EXPRESSION);
    EXPECT_EQ(Code_Get(-1), nullptr);
    // The count is the first index past the end, so this checks the bound itself.
    EXPECT_EQ(Code_Get(Code_Count()), nullptr);

    ScriptValue result = Real(0);
    EXPECT_TRUE(Code_Execute(SelfInstance, OtherInstance, Code_Get(2), &result));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].entry, 7);

    Code_Free();
    EXPECT_EQ(Code_Count(), 0);
    EXPECT_EQ(Code_Get(0), nullptr);
    EXPECT_EQ(g_CodeListCount, listCountBefore);
}

TEST_F(CodeObjectTest, TableGrowsByHalfStartingFromTheCompiledEntryCount) {
    struct Case {
        const char* what;
        const CompiledGameCode* game;
        std::vector<int32_t> capacities;  // after each add, from the first
    };
    // A full table grows by half, rounded up. From 8 the ninth add gives 12 and the thirteenth 18.
    // Without compiled code it starts at 1: the second add gives 2, the third 3, the fourth 5
    // since 4.5 is rounded up, the sixth 8 and the ninth 12.
    const std::vector<Case> cases = {
        {"compiled code", &TestGame, {8, 8, 8, 8, 8, 8, 8, 8, 12, 12, 12, 12, 18}},
        {"no compiled code", nullptr, {1, 2, 3, 5, 5, 8, 8, 8, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Code_Free();
        Code_InstallCompiledCode(c.game);
        for (size_t i = 0; i < c.capacities.size(); ++i) {
            EXPECT_EQ(Code_Add(-1, false), static_cast<int32_t>(i));
            EXPECT_EQ(Code_Capacity(), c.capacities[i]) << "after add " << i + 1;
        }
        for (int32_t i = 0; i < Code_Count(); ++i) EXPECT_EQ(Code_Get(i), nullptr);
    }
}

TEST_F(CodeObjectTest, CompileWithoutCompilerFailsAndKeepsTheNameWithUnderscores) {
    struct Case {
        bool expression;
        const char* text;
        const char* name;
        const char* storedName;
        const char* error;
    };
    // Space, tab, carriage return and newline each become one underscore, so the \r\n in the
    // second name leaves two. A program's error quotes the line at fault, an expression's the
    // whole text.
    const Case cases[] = {
        {false, "a = 1\nb = 2", "my code", "my_code",
         "Error in code at line 1:\n   a = 1\n\nat position 1: Code compiler not available"},
        {true, "3+4", " watch\tx\r\ny ", "_watch_x__y_", "Error in expression: 3+4\n position 1: Code compiler not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedName);
        Code_Error_Reset();
        CCode* code = CCode::CreateFromText(c.text, c.expression);
        EXPECT_FALSE(code->Compile(c.name));
        EXPECT_STREQ(code->name, c.storedName);
        EXPECT_EQ(code->compiled, 0);
        EXPECT_EQ(LastCompileError(), c.error);
        delete code;
    }
    // Each round's reset frees the error before it, so one is left at the end. A name copy that
    // was not freed would add to the count.
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore + 1);  // the kept compile error
}

TEST_F(CodeObjectTest, RecompilingFailsAndReplacesTheNameCopy) {
    Code_InstallCompiler(&ScriptedCompiler);
    g_compilerScript.root = BlockRoot();
    CCode* code = CCode::CreateFromText("x = 1", false);
    ASSERT_TRUE(code->Compile("first name"));
    EXPECT_STREQ(code->name, "first_name");
    EXPECT_EQ(g_compilerScript.parseCalls, 1);

    // The name is replaced before the object is refused, and the parser is not asked again: its
    // count stays at 1.
    EXPECT_FALSE(code->Compile("second name"));
    EXPECT_STREQ(code->name, "second_name");
    EXPECT_EQ(g_compilerScript.parseCalls, 1);
    EXPECT_EQ(LastCompileError(), "Error in code at line 1:\n   x = 1\n\nat position 1: Internal Error: Recompiling compiled code.");
    delete code;

    // A native object is compiled from the start; its borrowed name is not freed.
    Code_Error_Reset();
    CCode* native = CCode::CreateFromIndex(1, false);
    EXPECT_FALSE(native->Compile("re do"));
    EXPECT_STREQ(native->name, "re_do");
    // The native object's name pointed into the table. Compile gives the object its own copy and
    // leaves the table's text alone.
    EXPECT_STREQ(TestEntries[1].name, "vns_Object_obj_a_Step_0");
    EXPECT_NE(LastCompileError().find("Internal Error: Recompiling compiled code."), std::string::npos);
    delete native;
}

TEST_F(CodeObjectTest, ConstantExpressionCopiesItsValueWithoutRunningAnything) {
    Code_InstallCompiler(&ScriptedCompiler);
    for (bool bytecode : {true, false}) {
        SCOPED_TRACE(bytecode ? "bytecode" : "-oldexec");
        g_UseBytecode = bytecode;
        // The script is reset in each round so that generateCalls starts from zero again.
        g_compilerScript = CompilerScript{};
        g_compilerScript.root = ConstantNode(Real(7));  // what folding leaves of 3+4
        g_compilerScript.bytecodeLength = 12;
        const char* text = "3+4";
        CCode* code = CCode::CreateFromText(text, true);
        ASSERT_TRUE(code->Compile("watch"));
        EXPECT_EQ(code->kind, CODE_CONSTANT);
        EXPECT_EQ(code->compiled, 1);
        EXPECT_EQ(g_compilerScript.generateCalls, bytecode ? 1 : 0);
        if (bytecode) {
            // With bytecode the object gets a copy of the text, equal but at another address.
            // Under the tree interpreter it keeps the caller's pointer.
            ASSERT_NE(code->interpreterText, nullptr);
            EXPECT_NE(code->interpreterText, text);
            EXPECT_STREQ(code->interpreterText, text);
            ASSERT_NE(code->bytecode, nullptr);
        } else {
            EXPECT_EQ(code->interpreterText, text);
            EXPECT_EQ(code->bytecode, nullptr);
        }

        ScriptValue result = Str("previous");
        // A constant needs no instances, so null is accepted for both here, while other code is
        // refused without them under the tree interpreter.
        EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result));
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.real, 7.0);
        EXPECT_EQ(g_LastCompileError, nullptr);  // no interpreter was asked
        delete code;
    }
    g_UseBytecode = true;
    // The string "previous" has to be released when the constant is copied over it, or the count
    // would be higher.
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

TEST_F(CodeObjectTest, StringConstantIsCopiedIntoTheResultAndFreedOnceWithTheObject) {
    Code_InstallCompiler(&ScriptedCompiler);
    g_compilerScript.root = ConstantNode(Str("ab"));
    CCode* code = CCode::CreateFromText("\"a\" + \"b\"", true);
    ASSERT_TRUE(code->Compile("w"));
    ASSERT_EQ(code->kind, CODE_CONSTANT);
    ScriptValue result = Undefined();
    EXPECT_TRUE(Code_Execute(SelfInstance, OtherInstance, code, &result));
    ASSERT_EQ(result.kind, VALUE_STRING);
    EXPECT_STREQ(result.str, "ab");
    // The result points at the constant's own text and holds a share of it. Freeing the result
    // therefore leaves the constant usable, and the text goes when the object is deleted.
    EXPECT_EQ(result.str, code->constant.str);  // the constant's text shared
    EXPECT_TRUE(MemoryManager::IsShared(result.str));
    ScriptValue_Free(&result);
    EXPECT_STREQ(code->constant.str, "ab");
    delete code;
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

TEST_F(CodeObjectTest, TakeConstantRootOnlyTurnsExpressionsWithAConstantRoot) {
    struct Case {
        bool expression;
        int32_t rootKind;
        bool taken;
    };
    // Both conditions are needed: a program with a constant root stays a program, and an
    // expression with another kind of root stays an expression.
    const Case cases[] = {
        {true, NODE_CONSTANT, true},
        {false, NODE_CONSTANT, false},
        {true, NODE_BINARY, false},
        {true, NODE_VARIABLE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootKind);
        CCode* code = CCode::CreateFromText("3+4", c.expression);
        // The root is written into the object by hand, so the method is tested without a parse.
        code->tree.kind = c.rootKind;
        code->tree.value = Real(7);
        EXPECT_EQ(code->TakeConstantRoot(), c.taken);
        EXPECT_EQ(code->kind, c.taken ? CODE_CONSTANT : (c.expression ? CODE_EXPRESSION : CODE_PROGRAM));
        if (c.taken) {
            EXPECT_EQ(code->constant.real, 7.0);
        }
        delete code;
    }
}

TEST_F(CodeObjectTest, CompiledProgramGoesToTheInterpreterTheOptionSelects) {
    Code_InstallCompiler(&ScriptedCompiler);
    struct Case {
        bool bytecode;
        int32_t bytecodeLength;
        bool hasBytecode;
        const char* error;  // null: nothing runs
    };
    // The length tells ScriptedGenerate what to give: 8 is a push and a return, 0 an empty buffer
    // and -1 none. In the last row the generator is not used at all.
    const Case cases[] = {
        {true, 8, true, nullptr},  // runs: returns 7
        {true, 0, false, nullptr},   // an empty buffer is dropped: nothing to run
        {true, -1, false, nullptr},
        {false, 8, false, nullptr},  // the tree's block holds an empty statement, which runs as nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytecode << " " << c.bytecodeLength);
        Code_Error_Reset();
        g_UseBytecode = c.bytecode;
        g_compilerScript = CompilerScript{};
        g_compilerScript.root = BlockRoot();
        g_compilerScript.bytecodeLength = c.bytecodeLength;
        CCode* code = CCode::CreateFromText("a = 1", false);
        ASSERT_TRUE(code->Compile("prog"));
        EXPECT_EQ(code->kind, CODE_PROGRAM);
        EXPECT_EQ(code->bytecode != nullptr, c.hasBytecode);
        // The line table is kept whenever bytecode was generated for, even if the bytecode itself
        // was empty or absent.
        EXPECT_EQ(code->lineTable != nullptr, c.bytecode);

        ScriptValue result = Str("r");
        bool ran = Code_Execute(SelfInstance, OtherInstance, code, &result);
        EXPECT_EQ(ran, c.error == nullptr);
        if (c.error) {
            EXPECT_NE(LastCompileError().find(c.error), std::string::npos) << LastCompileError();
        } else {
            EXPECT_EQ(g_LastCompileError, nullptr);
        }
        if (!c.bytecode) {
            // Released before the tree runs, then real 0 before each statement of the block.
            EXPECT_EQ(result.kind, VALUE_REAL);
            EXPECT_EQ(result.real, 0.0);
        } else if (c.hasBytecode) {
            EXPECT_EQ(result.kind, VALUE_REAL);
            EXPECT_EQ(result.real, 7.0);
        }
        ScriptValue_Free(&result);
        delete code;
    }
    g_UseBytecode = true;
}

TEST_F(CodeObjectTest, FailedParseLeavesTheObjectUncompiledWithTheParsersError) {
    Code_InstallCompiler(&ScriptedCompiler);
    g_compilerScript.parseResult = false;
    g_compilerScript.parseError = "Symbol ) expected.";
    CCode* code = CCode::CreateFromText("f(1", true);
    EXPECT_FALSE(code->Compile("e"));
    EXPECT_EQ(code->compiled, 0);
    // A failed parse ends the compilation, so the generator is not reached.
    EXPECT_EQ(g_compilerScript.generateCalls, 0);
    EXPECT_EQ(LastCompileError(), "Error in expression: f(1\n position 3: Symbol ) expected.");

    // Under the tree interpreter an uncompiled object is refused.
    g_UseBytecode = false;
    Code_Error_Reset();
    ScriptValue result = Real(1);
    EXPECT_FALSE(Code_Execute(SelfInstance, OtherInstance, code, &result));
    EXPECT_EQ(LastCompileError(), "Error in expression: f(1\n position 1: Internal Error: Executing non-compiled code->");
    g_UseBytecode = true;
    delete code;
}

TEST_F(CodeObjectTest, TreeInterpreterChecksInOrder) {
    g_UseBytecode = false;
    struct Case {
        const char* what;
        int index;  // native object of this index, or -1 for a constant object
        bool expression;
        CObjectInstance* self;
        CObjectInstance* other;
        bool ok;
        const char* error;
    };
    // The rows follow the order of the checks: a constant is answered before the instances are
    // looked at, the instances come next, and the kind of code last. The native rows fail because
    // this interpreter wants a tree and does not call their functions.
    const Case cases[] = {
        {"constant without instances", -1, true, nullptr, nullptr, true, nullptr},
        {"no self", 1, false, nullptr, OtherInstance, false, "Internal Error: Executing code for nil instance."},
        {"no other", 1, false, SelfInstance, nullptr, false, "Internal Error: Executing code for nil instance."},
        {"native program", 1, false, SelfInstance, OtherInstance, false, "This is not a program."},
        {"native expression", 4, true, SelfInstance, OtherInstance, false, "(Sub-)expression expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Code_Error_Reset();
        g_calls.clear();
        CCode* code;
        if (c.index < 0) {
            code = CCode::CreateFromText("3+4", true);
            // The constant object is built without a compiler: tree first, then TakeConstantRoot
            // to move the value, then the compiled flag.
            code->tree = ConstantNode(Real(7));
            code->TakeConstantRoot();
            code->compiled = 1;
        } else {
            code = CCode::CreateFromIndex(c.index, c.expression);
        }
        ScriptValue result = Real(5);
        EXPECT_EQ(Code_Execute(c.self, c.other, code, &result), c.ok);
        EXPECT_TRUE(g_calls.empty()) << "the native function must not run";
        if (c.ok) {
            EXPECT_EQ(result.real, 7.0);
        } else {
            EXPECT_NE(LastCompileError().find(c.error), std::string::npos) << LastCompileError();
        }
        delete code;
    }
    g_UseBytecode = true;
}

TEST_F(CodeObjectTest, ExecuteClearsTheWatchErrorSoEachFailureKeepsItsOwnText) {
    g_UseBytecode = false;
    CCode* first = CCode::CreateFromText("a", false);
    CCode* second = CCode::CreateFromText("b", true);
    ScriptValue result = Real(0);
    EXPECT_FALSE(Code_Execute(SelfInstance, OtherInstance, first, &result));
    std::string firstError = LastCompileError();
    // The failed run leaves the flag set. The next Code_Execute has to clear it first, or the
    // second failure could not put its own text in place of the first.
    EXPECT_TRUE(g_WatchError);
    EXPECT_FALSE(Code_Execute(SelfInstance, OtherInstance, second, &result));
    EXPECT_NE(LastCompileError(), firstError);
    EXPECT_EQ(LastCompileError(), "Error in expression: b\n position 1: Internal Error: Executing non-compiled code->");

    g_UseBytecode = true;
    CCode* native = CCode::CreateFromIndex(0, false);
    EXPECT_TRUE(Code_Execute(SelfInstance, OtherInstance, native, &result));
    // A run that succeeds leaves the flag cleared, though the run before it had failed.
    EXPECT_FALSE(g_WatchError);
    delete first;
    delete second;
    delete native;
}

TEST_F(CodeObjectTest, ExecuteAndReportShowsTheCompileErrorAsNonFatalRunTimeError) {
    g_UseBytecode = false;
    // The same native object serves both halves: the tree interpreter refuses it, while with
    // bytecode on its table entry runs.
    CCode* failing = CCode::CreateFromIndex(1, false);
    ScriptValue result = Real(0);
    EXPECT_FALSE(Code_ExecuteAndReport(SelfInstance, OtherInstance, failing, &result));
    EXPECT_EQ(g_ErrorOccurred, 1);
    ASSERT_NE(g_ErrorLast, nullptr);
    ASSERT_NE(g_LastCompileError, nullptr);
    EXPECT_NE(std::string(g_ErrorLast).find(g_LastCompileError), std::string::npos) << g_ErrorLast;
    EXPECT_EQ(std::string(g_ErrorLast).find("FATAL"), std::string::npos);
    EXPECT_FALSE(g_FatalStop);
    // Reporting the error also clears the flag, which a plain Code_Execute leaves set after a
    // failure.
    EXPECT_FALSE(g_WatchError);

    // Success reports nothing.
    g_UseBytecode = true;
    Code_Error_Reset();
    // The same call now succeeds and adds no error; the single recorded call comes from this run,
    // as the refused one did not reach the entry.
    EXPECT_TRUE(Code_ExecuteAndReport(SelfInstance, OtherInstance, failing, &result));
    EXPECT_EQ(g_ErrorOccurred, 0);
    EXPECT_EQ(g_ErrorLast, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    delete failing;
}

TEST_F(CodeObjectTest, ExecuteOrErrorTextGivesErrorStringOnFailureOnly) {
    g_UseBytecode = false;
    CCode* code = CCode::CreateFromIndex(1, false);
    ScriptValue result = Str("before");
    EXPECT_FALSE(Code_ExecuteOrErrorText(SelfInstance, OtherInstance, code, &result));
    ASSERT_EQ(result.kind, VALUE_STRING);
    // The failure text replaces the old result, whose string "before" must be released; the block
    // count at the end depends on it.
    EXPECT_STREQ(result.str, "ERROR");
    ScriptValue_Free(&result);

    g_UseBytecode = true;
    result = Real(4);
    EXPECT_TRUE(Code_ExecuteOrErrorText(SelfInstance, OtherInstance, code, &result));
    EXPECT_EQ(result.kind, VALUE_REAL);
    // On success the result belongs to the code that ran. Entry 1 is an event and does not write
    // it, so the 4 stays.
    EXPECT_EQ(result.real, 4.0);
    delete code;
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore + 1);  // the kept compile error
}

TEST_F(CodeObjectTest, FreeArgumentsReleasesAllSixteenRegisters) {
    // Odd registers hold strings and even ones numbers, so the test covers values that own memory
    // and values that do not.
    for (int i = 0; i < ArgumentRegisterCount; ++i)
        ArgumentRegisters[i] = i % 2 ? Str("argument") : Real(i);
    Code_FreeArguments();
    for (int i = 0; i < ArgumentRegisterCount; ++i) EXPECT_EQ(ArgumentRegisters[i].kind, VALUE_UNDEFINED) << i;
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

// Syntax trees.

CodeNode* NewChildren(int count) {
    // Comes from the same allocator SyntaxTree_Free gives the arrays back to, so each array shows
    // in the block count.
    return static_cast<CodeNode*>(MemMgr_Alloc(sizeof(CodeNode) * static_cast<size_t>(count)));
}

// Trees need no code table or compiler, so this fixture takes just the block count.
class CodeObjectTreeTest : public ::testing::Test {
protected:
    void SetUp() override { blocksBefore = MemoryManager::TotalBlocks(); }
    int64_t blocksBefore = 0;
};

TEST_F(CodeObjectTreeTest, FreeReleasesEveryValueAndEverySharedArrayOnce) {
    // block { binary("a", "b"), binary(1, "c"), call(shared args), call(shared args) }
    CodeNode* root = static_cast<CodeNode*>(MemMgr_Alloc(sizeof(CodeNode)));
    root->kind = NODE_BLOCK;
    // Inner nodes can own a value too, so the free must release values on nodes that have children
    // and not just on constants.
    root->value = Str("root text");
    root->childCount = 4;
    root->children = NewChildren(4);

    CodeNode* first = &root->children[0];
    first->kind = NODE_BINARY;
    first->childCount = 2;
    first->children = NewChildren(2);
    first->children[0] = ConstantNode(Str("a"));
    first->children[1] = ConstantNode(Str("b"));

    CodeNode* second = &root->children[1];
    second->kind = NODE_BINARY;
    second->value = Str("inner text");
    second->childCount = 2;
    second->children = NewChildren(2);
    second->children[0] = ConstantNode(Real(1));
    second->children[1].kind = NODE_UNARY;
    second->children[1].childCount = 1;
    second->children[1].children = NewChildren(1);
    second->children[1].children[0] = ConstantNode(Str("c"));

    // One array used by two call nodes. The count comes back to its start only if the array, its
    // strings and the array nested in it are each freed once.
    CodeNode* shared = NewChildren(2);
    shared[0] = ConstantNode(Str("shared"));
    shared[1].kind = NODE_UNARY;
    shared[1].childCount = 1;
    shared[1].children = NewChildren(1);
    shared[1].children[0] = ConstantNode(Str("deep in shared"));
    for (int i = 2; i < 4; ++i) {
        root->children[i].kind = NODE_CALL;
        root->children[i].childCount = 2;
        root->children[i].children = shared;
    }

    // True gives back the root node as well, which was allocated here like the children.
    SyntaxTree_Free(root, true);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

TEST_F(CodeObjectTreeTest, FreeKeepsAnEmbeddedRootEmpty) {
    CodeNode root{};
    root.kind = NODE_BLOCK;
    root.value = Str("v");
    root.childCount = 1;
    root.children = NewChildren(1);
    root.children[0] = ConstantNode(Str("x"));
    SyntaxTree_Free(&root, false);
    // False is for a root that lives inside something else, here on the stack. It must be left
    // empty, with its pointer cleared, so that freeing it again is harmless.
    EXPECT_EQ(root.children, nullptr);
    EXPECT_EQ(root.childCount, 0);
    EXPECT_EQ(root.value.kind, VALUE_UNDEFINED);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
    SyntaxTree_Free(&root, false);  // a second free finds nothing left
    SyntaxTree_Free(nullptr, true);
}

TEST_F(CodeObjectTreeTest, FreeHandlesTreesNestedDeeperThanTheMachineStackWouldAllow) {
    // -(-(-(...(x)))): the depth of a long chain of operators in one expression.
    constexpr int Depth = 300000;
    CodeNode root{};
    root.kind = NODE_UNARY;
    CodeNode* node = &root;
    // The chain is built from the top down, with node moving to the newest child. After the loop
    // it is the deepest one, which is overwritten with the string constant.
    for (int i = 0; i < Depth; ++i) {
        node->childCount = 1;
        node->children = NewChildren(1);
        node = &node->children[0];
        node->kind = NODE_UNARY;
    }
    *node = ConstantNode(Str("x"));
    SyntaxTree_Free(&root, false);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

TEST_F(CodeObjectTreeTest, InitNodeFreesTheOldSubtreeAndEmptiesTheNode) {
    CodeNode node{};
    node.kind = NODE_BINARY;
    node.childCount = 2;
    node.children = NewChildren(2);
    node.children[0] = ConstantNode(Str("left"));
    node.children[1] = ConstantNode(Str("right"));
    node.position = 3;
    // The node may already hold a subtree, which is freed first. Afterwards it is an empty node
    // that keeps only the new position, 17 in place of 3.
    SyntaxTree_InitNode(&node, 17);
    EXPECT_EQ(node.kind, NODE_EMPTY);
    EXPECT_EQ(node.childCount, 0);
    EXPECT_EQ(node.children, nullptr);
    EXPECT_EQ(node.position, 17);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
}

TEST_F(CodeObjectTreeTest, CodeObjectFreesItsTreeWithIt) {
    // Taken before the object is made, so the count covers the object's own blocks as well as its
    // tree.
    int64_t before = MemoryManager::TotalBlocks();
    CCode* code = CCode::CreateFromText("a = \"s\"", false);
    code->tree.kind = NODE_BLOCK;
    code->tree.childCount = 1;
    code->tree.children = NewChildren(1);
    code->tree.children[0].kind = NODE_ASSIGN;
    code->tree.children[0].childCount = 1;
    code->tree.children[0].children = NewChildren(1);
    code->tree.children[0].children[0] = ConstantNode(Str("s"));
    delete code;  // uncompiled: a partial tree from a failed compilation goes too
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
}

}  // namespace
