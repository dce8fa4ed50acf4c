// The built-in function and variable tables, the function-id space shared with
// scripts and extension functions, and the call entry of compiled code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"
#include "ValueHelpers.h"

namespace {

// Covers the tables from registration to call: rows are added by name, names are turned into ids,
// and ids are used to read an argument count or to run a function. The tables are shared by the
// whole process, so the fixture empties them around each test and row numbers start from zero. The
// small procedures differ in the value they return or in what they leave in a global, which tells
// a test which one ran. Ids form ranges: a built-in's row number, 100000 plus a script index,
// 500000 plus an extension function's own id.
void ProcA(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, 1.0);
}
void ProcB(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, 2.0);
}

// Adds one package whose first file declares the given functions.
struct ExtensionDecl {
    const char* name;
    // The function's own id, not its position in the file: a declaration with 7 is found by name
    // as 500007.
    int id;
    // A negative count stands for "no answer", so the search for a count goes on to later
    // packages.
    int argumentCount;
};
// Lookups go through the packages in the order of these calls, so a test that needs one package to
// win adds it first. The package is handed to the extension table and is not deleted here.
void AddPackage(std::initializer_list<ExtensionDecl> functions) {
    auto* package = new CExtensionPackage;
    package->SetFileCount(1);
    CExtensionFile* file = package->GetFile(0);
    // The slots have to exist before GetFunction gives them out by index below; three declarations
    // use slots 0 to 2.
    file->SetFunctionCount(static_cast<int>(functions.size()));
    int i = 0;
    for (const ExtensionDecl& decl : functions) {
        CExtensionFunction* function = file->GetFunction(i++);
        function->SetName(decl.name);
        function->id = decl.id;
        function->argumentCount = decl.argumentCount;
    }
    Extension_AddPackage(package);
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child process of an EXPECT_EXIT starts the test binary anew and runs
        // the test from its beginning to that statement, so it builds its own rows.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Clear();
    }
    void TearDown() override { Clear(); }
    // Runs before a test as well as after it, so rows left by anything earlier in the process
    // cannot shift the row numbers and counts that the tests spell out.
    static void Clear() {
        Code_Function_Free();
        Variable_FreeBuiltins();
        Script_Free();
        Extension_Clear();
        Code_Error_Reset();
    }
    // Gives the id that the lookup wrote and checks that it agrees with the return value: found
    // means 0 or more, not found means negative. The starting 12345 is positive, so a failed
    // lookup that left the id alone would fail the check.
    static int FindId(const char* name) {
        int id = 12345;
        bool found = Code_Function_Find(name, &id);
        EXPECT_EQ(found, id >= 0) << name;
        return id;
    }
};

// --- Built-in function table ---------------------------------------------------------

TEST_F(RegistryTest, AddReturnsRowCountAndFillsTheRow) {
    // The return value is the new number of rows, not the index: the first row is 0 although
    // adding it gives 1. Code that wants the index subtracts one, as the nested call tests do.
    EXPECT_EQ(Code_Function_Add("first", ProcA, 2), 1);
    EXPECT_EQ(Code_Function_Add("second", ProcB, -1), 2);
    const BuiltinFunctionEntry* row = Code_Function_Get(1);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "second");
    EXPECT_EQ(row->function, &ProcB);
    EXPECT_EQ(row->argumentCount, -1);
    EXPECT_EQ(row->callCount, -1);
    // Two rows take indices 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(Code_Function_Get(2), nullptr);
    EXPECT_EQ(Code_Function_Get(-1), nullptr);
}

// 1201 rows make the table grow twice, at i = 500 and at i = 1000, so the second loop reads rows
// that were carried over by both growths.
TEST_F(RegistryTest, TableGrowsBy500RowsAndKeepsEarlierRows) {
    char name[32];
    for (int i = 0; i < 1201; ++i) {
        std::snprintf(name, sizeof name, "fn_%d", i);
        // Name, function and argument count follow different patterns in i, so a row that lands in
        // the wrong place shows. For i = 8 the row is fn_8 with ProcA and 8 % 7 - 1 = 0 arguments.
        ASSERT_EQ(Code_Function_Add(name, (i % 2) ? ProcB : ProcA, i % 7 - 1), i + 1);
        // The table block is the first row: it holds 500, 1000, then 1500 rows.
        size_t rows = MemoryManager::BlockSize(Code_Function_Get(0)) / sizeof(BuiltinFunctionEntry);
        // Integer division gives the steps: i = 499 expects 500 rows, i = 500 expects 1000 and i =
        // 1000 expects 1500.
        ASSERT_EQ(rows, static_cast<size_t>((i / 500 + 1) * 500)) << "after " << i + 1 << " rows";
    }
    EXPECT_EQ(Code_Function_Count(), 1201);
    for (int i = 0; i < 1201; ++i) {
        std::snprintf(name, sizeof name, "fn_%d", i);
        const BuiltinFunctionEntry* row = Code_Function_Get(i);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, name);
        EXPECT_EQ(row->function, (i % 2) ? &ProcB : &ProcA);
        EXPECT_EQ(row->argumentCount, i % 7 - 1);
        EXPECT_EQ(row->callCount, -1);
        EXPECT_EQ(FindId(name), i);
        EXPECT_EQ(Code_Function_GetArgCount(i), i % 7 - 1);
    }
}

// A repeated name is neither merged nor refused. The later row can be reached by its index, while
// lookups by name stop at the earlier one.
TEST_F(RegistryTest, DuplicateNamesGetTwoRowsAndLookupsFindTheFirst) {
    Code_Function_Add("other", ProcA, 0);
    Code_Function_Add("twice", ProcA, 1);
    Code_Function_Add("twice", ProcB, 3);
    EXPECT_EQ(Code_Function_Count(), 3);
    EXPECT_EQ(FindId("twice"), 1);

    // Row 2 held ProcB from the start, so this step alone cannot show whether it was touched.
    // Going back to ProcA below separates the two rows.
    Code_Function_Replace("twice", ProcB);
    EXPECT_EQ(Code_Function_Get(1)->function, &ProcB);
    EXPECT_EQ(Code_Function_Get(2)->function, &ProcB);
    Code_Function_Replace("twice", ProcA);
    EXPECT_EQ(Code_Function_Get(1)->function, &ProcA);
    EXPECT_EQ(Code_Function_Get(2)->function, &ProcB) << "only the first row is replaced";
}

// A replacement changes the function pointer and nothing else in the row that the test can see, so
// an id taken before the replacement still leads to the same name.
TEST_F(RegistryTest, ReplaceKeepsIdAndArgumentCount) {
    Code_Function_Add("a", ProcA, 0);
    Code_Function_Add("grid_get", ProcA, 3);
    Code_Function_Replace("grid_get", ProcB);
    EXPECT_EQ(Code_Function_Count(), 2);
    EXPECT_EQ(FindId("grid_get"), 1);
    EXPECT_EQ(Code_Function_GetArgCount(1), 3);
    ScriptValue result = Real(0);
    // ProcA would give 1.0 and ProcB gives 2.0. The row declares 3 arguments and none are passed,
    // so the call itself does not hold the caller to the declared count.
    Code_Function_Call(1, nullptr, nullptr, &result, 0, nullptr);
    EXPECT_EQ(result.real, 2.0) << "the new function runs";

    Code_Function_Replace("Grid_get", ProcA);  // no such name: nothing changes
    Code_Function_Replace(nullptr, ProcA);
    EXPECT_EQ(Code_Function_Get(1)->function, &ProcB);
    EXPECT_EQ(Code_Function_Get(0)->function, &ProcA);
}

TEST_F(RegistryTest, FindComparesExactlyAndReportsMissingNames) {
    Code_Function_Add("draw_text", ProcA, 3);
    // Each entry is a near miss of another kind: other case, a shorter name, a trailing space, the
    // empty name and a null pointer.
    const char* misses[] = {"Draw_text", "draw_tex", "draw_text ", "", nullptr};
    for (const char* name : misses) {
        // Stands for a stale id held by the caller. A miss has to overwrite it with -1, or the
        // caller could go on with row 77.
        int id = 77;
        EXPECT_FALSE(Code_Function_Find(name, &id)) << (name ? name : "(null)");
        EXPECT_EQ(id, -1);
    }
    EXPECT_EQ(FindId("draw_text"), 0);
}

TEST_F(RegistryTest, NamesOfUpTo63CharactersFitLongerOnesAreRefused) {
    std::string name63(63, 'n');
    // The long name starts with the whole of name63. If it were cut to fit, it would equal the row
    // already present, and the lookup of name64 below would find something.
    std::string name64 = name63 + "x";
    EXPECT_EQ(Code_Function_Add(name63.c_str(), ProcA, 1), 1);
    EXPECT_STREQ(Code_Function_Get(0)->name, name63.c_str());

    ::testing::internal::CaptureStderr();
    int added = Code_Function_Add(name64.c_str(), ProcB, 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(added, -1);
    EXPECT_EQ(Code_Function_Count(), 1) << "no row for a name that does not fit";
    EXPECT_NE(err.find(name64), std::string::npos) << err;
    EXPECT_NE(err.find("longer than 63 characters"), std::string::npos) << err;
    EXPECT_EQ(FindId(name64.c_str()), -1) << "never found as a cut name";
    EXPECT_EQ(FindId(name63.c_str()), 0);

    ::testing::internal::CaptureStderr();
    // A null name gets the same treatment as one that is too long: a message, -1 and no new row.
    EXPECT_EQ(Code_Function_Add(nullptr, ProcB, 0), -1);
    EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(Code_Function_Count(), 1);
}

TEST_F(RegistryTest, FreeEmptiesTheTableAndARestartCountsFromZero) {
    Code_Function_Add("a", ProcA, 0);
    Code_Function_Add("b", ProcB, 0);
    // Puts the state of a running call in place by hand, so that freeing has a pointer into the
    // table to clear.
    VM_CurrentBuiltin = Code_Function_Get(1);
    Code_Function_Free();
    EXPECT_EQ(Code_Function_Count(), 0);
    EXPECT_EQ(Code_Function_Get(0), nullptr);
    EXPECT_EQ(VM_CurrentBuiltin, nullptr) << "no record left pointing into the freed table";
    EXPECT_EQ(FindId("a"), -1);
    // An id without a function gives -100, because -1 is a count that a row may really hold.
    EXPECT_EQ(Code_Function_GetArgCount(0), -100);
    // "b" was row 1 before and is row 0 now, so ids must not be kept across a free.
    EXPECT_EQ(Code_Function_Add("b", ProcB, 4), 1);
    EXPECT_EQ(FindId("b"), 0);
}

// --- Function ids: scripts, extension functions, built-ins ---------------------------

TEST_F(RegistryTest, ScriptNamedLikeABuiltinHidesIt) {
    Code_Function_Add("move", ProcA, 2);
    Script_Add("scr_first");
    Script_Add(nullptr);  // an index without a script
    Script_Add("move");
    // The empty slot counts as an index, so "move" is script 2 and its id is 100000 + 2. The
    // built-in's id 0 is not given while a script has the name.
    EXPECT_EQ(FindId("move"), 100002);
    EXPECT_EQ(FindId("scr_first"), 100000);
    EXPECT_EQ(FindId("Move"), -1);
}

TEST_F(RegistryTest, ScriptsHideExtensionFunctionsWhichHideBuiltins) {
    Code_Function_Add("shared", ProcA, 1);
    Code_Function_Add("ext_and_builtin", ProcA, 1);
    AddPackage({{"ext_first", 0, 2}, {"ext_and_builtin", 7, 1}, {"shared", 8, 1}});
    Script_Add("shared");
    // "shared" stands in all three tables and settles that scripts come first. "ext_and_builtin"
    // is missing from the scripts and settles the order of the other two.
    EXPECT_EQ(FindId("shared"), 100000);
    EXPECT_EQ(FindId("ext_and_builtin"), 500007);
    EXPECT_EQ(FindId("ext_first"), 500000) << "500000 is the first extension function";
}

TEST_F(RegistryTest, ExtensionLookupTakesTheEarlierPackageAndSkipsEmptySlots) {
    // The null package takes a place in the list, so a search has to step over it to reach the
    // packages added next.
    Extension_AddPackage(nullptr);
    AddPackage({{"dup", 3, 1}});
    AddPackage({{"dup", 9, 2}, {"Only", 10, 0}});
    // This lookup gives the function's bare id. Code_Function_Find adds the 500000, which is why
    // id 10 comes back as 500010 at the end.
    EXPECT_EQ(Extension_FindFunction("dup"), 3);
    EXPECT_EQ(Extension_FindFunction("only"), -1);
    EXPECT_EQ(Extension_FindFunction(nullptr), -1);
    EXPECT_EQ(FindId("Only"), 500010);
}

TEST_F(RegistryTest, GetArgCountByIdRange) {
    Code_Function_Add("any", ProcA, -1);
    Code_Function_Add("three", ProcA, 3);
    // The range of the id alone decides which table answers. Ids from 100000 to 499999 give -1
    // without a check that the script exists: none is added here, yet 250000 gets -1. Id 500000
    // gives -100 because no package is loaded.
    struct Case {
        int id;
        int expected;
    } cases[] = {
        {0, -1},        {1, 3},       {2, -100},  {-1, -100},    {-5, -100}, {99999, -100},
        {100000, -1},   {250000, -1}, {499999, -1}, {500000, -100}, {INT32_MIN, -100},
    };
    for (const Case& c : cases) EXPECT_EQ(Code_Function_GetArgCount(c.id), c.expected) << "id " << c.id;
}

TEST_F(RegistryTest, ExtensionArgCountAsksPackagesUntilOneAnswers) {
    // Both packages declare id 5. The -1 of the first does not count as an answer, so the 4 of the
    // second is taken. A declared 0 does count, as id 6 shows.
    AddPackage({{"zero", 0, 2}, {"undeclared", 5, -1}});
    AddPackage({{"later", 5, 4}, {"six", 6, 0}});
    EXPECT_EQ(Code_Function_GetArgCount(500000), 2);
    EXPECT_EQ(Code_Function_GetArgCount(500005), 4) << "a package without a count of 0 or more passes";
    EXPECT_EQ(Code_Function_GetArgCount(500006), 0);
    EXPECT_EQ(Code_Function_GetArgCount(500001), -100);
    // Called directly, this function takes the id without the 500000.
    EXPECT_EQ(Extension_GetArgCount(-1), -100);
}

// --- Scripts -------------------------------------------------------------------------

TEST_F(RegistryTest, ScriptTableNamesAndExactLookup) {
    // Script_Add returns the index of the new slot, unlike Code_Function_Add, which returns the
    // number of rows.
    EXPECT_EQ(Script_Add("scr_Move"), 0);
    EXPECT_EQ(Script_Add(nullptr), 1);
    EXPECT_EQ(Script_Add("scr_move"), 2);
    EXPECT_EQ(Script_Add("scr_Move"), 3);
    EXPECT_EQ(Script_Count(), 4);
    // Slots 0 and 3 hold the same name and the lower index wins. Slot 2 differs from them only in
    // case and is a script of its own.
    EXPECT_EQ(Script_Find("scr_Move"), 0);
    EXPECT_EQ(Script_Find("scr_move"), 2);
    EXPECT_EQ(Script_Find("SCR_MOVE"), -1);
    EXPECT_EQ(Script_Find(nullptr), -1);
    // An empty slot and an index outside the table give the same placeholder text, so the result
    // can be printed without a null check but does not tell the two cases apart.
    EXPECT_STREQ(Script_Name(1), "<undefined>");
    EXPECT_STREQ(Script_Name(4), "<undefined>");
    EXPECT_STREQ(Script_Name(-1), "<undefined>");
    EXPECT_STREQ(Script_Name(2), "scr_move");
    EXPECT_TRUE(Script_Exists(0));
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_FALSE(Script_Exists(4));
}

// --- Built-in variables --------------------------------------------------------------

bool g_getterCalled = false;
// These hold what the last accessor call received. Nothing resets them between calls, so a test
// reads them straight after the call it checks.
CObjectInstance* g_seenInstance = nullptr;
int g_seenElement = 0;

// Leaves a trace of each call, so a test can tell a request that reached the accessor from one
// refused before it.
bool GetSeven(CObjectInstance* instance, int element, ScriptValue* value) {
    g_getterCalled = true;
    g_seenInstance = instance;
    g_seenElement = element;
    ScriptValue_InitReal(value, 7.0);
    return true;
}
// Keeps the instance and the element but not the value. Its return value is the decision: 3 gives
// true, -1 gives false.
bool SetStore(CObjectInstance* instance, int element, ScriptValue* value) {
    g_seenInstance = instance;
    g_seenElement = element;
    return value->real >= 0;  // refuses negatives
}

TEST_F(RegistryTest, BuiltinVariableRowsAndAccessors) {
    Variable_AddBuiltin("x", GetSeven, SetStore);
    Variable_AddBuiltin("fps", GetSeven, nullptr);
    // This later "x" has no setter, so a lookup that took it instead of row 0 would show in the
    // index checked below.
    Variable_AddBuiltin("x", GetSeven, nullptr);
    EXPECT_EQ(Variable_BuiltinCount(), 3);
    EXPECT_EQ(Variable_FindBuiltin("x"), 0);
    EXPECT_EQ(Variable_FindBuiltin("fps"), 1);
    EXPECT_EQ(Variable_FindBuiltin("FPS"), -1);
    EXPECT_EQ(Variable_FindBuiltin(nullptr), -1);
    // Whether a row is settable follows from whether a setter was given when it was added.
    EXPECT_TRUE(Variable_GetBuiltinEntry(0)->settable);
    EXPECT_FALSE(Variable_GetBuiltinEntry(1)->settable);
    EXPECT_STREQ(Variable_GetBuiltinName(1), "fps");
    EXPECT_STREQ(Variable_GetBuiltinName(3), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetBuiltinName(-1), "<unknown built-in variable>");

    // An invented address, usable only because the accessors here store the pointer and never
    // follow it.
    auto* instance = reinterpret_cast<CObjectInstance*>(0x1000);
    ScriptValue v = Real(0);
    EXPECT_TRUE(Variable_GetBuiltin(1, instance, 5, &v));
    EXPECT_EQ(v.real, 7.0);
    EXPECT_EQ(g_seenInstance, instance);
    EXPECT_EQ(g_seenElement, 5);

    ScriptValue positive = Real(3), negative = Real(-1);
    EXPECT_TRUE(Variable_SetBuiltin(0, instance, 2, &positive));
    EXPECT_EQ(g_seenElement, 2);
    // The setter's own false is passed on to the caller. A row without a setter gives false as
    // well, so the return value does not say which of the two happened.
    EXPECT_FALSE(Variable_SetBuiltin(0, instance, 2, &negative)) << "the setter's refusal";
    EXPECT_FALSE(Variable_SetBuiltin(1, instance, 0, &positive)) << "read-only";
    // The successful read above set this flag. It has to stay false through the calls with rows 3
    // and -1, which shows that no getter was run for them.
    g_getterCalled = false;
    EXPECT_FALSE(Variable_GetBuiltin(3, instance, 0, &v));
    EXPECT_FALSE(Variable_GetBuiltin(-1, instance, 0, &v));
    EXPECT_FALSE(Variable_SetBuiltin(3, instance, 0, &positive));
    EXPECT_FALSE(g_getterCalled);
}

TEST_F(RegistryTest, FiveHundredVariablesFitThe501stIsRefused) {
    char name[32];
    // Unlike the function table, this one does not grow: 500 rows, indices 0 to 499, are its
    // limit.
    for (int i = 0; i < 500; ++i) {
        std::snprintf(name, sizeof name, "var_%d", i);
        Variable_AddBuiltin(name, GetSeven, nullptr);
    }
    EXPECT_EQ(Variable_BuiltinCount(), 500);
    EXPECT_EQ(Variable_FindBuiltin("var_499"), 499);

    ::testing::internal::CaptureStderr();
    Variable_AddBuiltin("one_too_many", GetSeven, SetStore);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("INTERNAL ERROR: Adding too many variables"), std::string::npos) << err;
    EXPECT_EQ(Variable_BuiltinCount(), 500);
    EXPECT_EQ(Variable_FindBuiltin("one_too_many"), -1);
    // The last row keeps its name, so the refused variable was not written over it.
    EXPECT_STREQ(Variable_GetBuiltinName(499), "var_499");
}

TEST_F(RegistryTest, FreeingBuiltinVariablesReleasesTheirNames) {
    // Blocks are counted from a starting value, so allocations made before the test do not matter.
    int64_t before = MemoryManager::TotalBlocks();
    Variable_AddBuiltin("alpha", GetSeven, nullptr);
    Variable_AddBuiltin("beta", GetSeven, SetStore);
    // Two variables cost two blocks, one for each name; the rows themselves add nothing to the
    // count.
    EXPECT_EQ(MemoryManager::TotalBlocks(), before + 2);
    Variable_FreeBuiltins();
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
    EXPECT_EQ(Variable_BuiltinCount(), 0);
    EXPECT_EQ(Variable_FindBuiltin("alpha"), -1);
    Variable_AddBuiltin("beta", GetSeven, nullptr);
    EXPECT_EQ(Variable_FindBuiltin("beta"), 0);
    EXPECT_FALSE(Variable_GetBuiltinEntry(0)->settable) << "nothing of the old row is left";
}

// --- Code_Function_Call --------------------------------------------------------------

struct CallRecord {
    int calls = 0;
    // No real call has -1 arguments, so an untouched record differs from a call without arguments.
    int argc = -1;
    const BuiltinFunctionEntry* current = nullptr;
    // The address of the text, kept to compare pointers and see whether the text was shared. The
    // record does not own it.
    const char* firstText = nullptr;
    // Numbers as the callee reads them after it has overwritten its second argument.
    double values[64] = {};
    // Address of the callee's copies, which are released when the call ends, so it must not be
    // read through afterwards.
    ScriptValue* args = nullptr;
};
CallRecord g_call;

// Records its string argument's text (texts held by values never change, so it
// only reads it) and overwrites its second argument.
void MeddlingProc(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    ++g_call.calls;
    g_call.argc = argc;
    g_call.current = VM_CurrentBuiltin;
    g_call.args = args;
    if (argc > 0 && ScriptValue_Kind(args[0]) == VALUE_STRING && args[0].str) {
        g_call.firstText = args[0].str;
    }
    if (argc > 1) {
        // The slot holds a live value, so it is freed before the new string goes in; otherwise any
        // text it held would leak.
        ScriptValue_Free(&args[1]);
        ScriptValue_InitString(&args[1], "replaced");
    }
    // Slot 1 already holds "replaced" here and reads as 0, whatever number the caller passed. The
    // bound of 64 keeps the loop inside the record's array.
    for (int i = 0; i < argc && i < 64; ++i) g_call.values[i] = ScriptValue_AsReal(args[i]);
    // Written without a free first. The tests that use this procedure pass in a real, which owns
    // nothing.
    ScriptValue_InitString(result, "done");
}

TEST_F(RegistryTest, CallGivesTheBuiltinCopiesAndReturnsTheResult) {
    Code_Function_Add("first", ProcA, 0);
    Code_Function_Add("meddle", MeddlingProc, -1);
    g_call = CallRecord{};
    ScriptValue text = Str("hello");
    ScriptValue number = Real(4.5);
    ScriptValue* args[] = {&text, &number};
    ScriptValue result = Real(0);
    // Taken after the caller's own string exists, so the difference later on comes from the call
    // alone.
    int64_t blocks = MemoryManager::TotalBlocks();

    EXPECT_EQ(Code_Function_Call(1, nullptr, nullptr, &result, 2, args), &result);
    EXPECT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.argc, 2);
    EXPECT_EQ(g_call.current, Code_Function_Get(1)) << "the callee is the current built-in";
    EXPECT_EQ(g_call.firstText, text.str) << "the string argument shares the caller's text";
    EXPECT_STREQ(text.str, "hello");
    // The callee turned its second argument into a string, yet the caller still has its real 4.5,
    // because the callee works on copies.
    EXPECT_EQ(ScriptValue_Kind(number), VALUE_REAL);
    EXPECT_EQ(number.real, 4.5);
    ASSERT_EQ(ScriptValue_Kind(result), VALUE_STRING);
    EXPECT_STREQ(result.str, "done");
    // The copies and what the callee put into them are released; only the result remains.
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1);
    ScriptValue_Free(&result);
    ScriptValue_Free(&text);
}

TEST_F(RegistryTest, CallWithManyArgumentsPassesThemContiguouslyWithoutLeaking) {
    Code_Function_Add("meddle", MeddlingProc, -1);
    // With 0 or 1 arguments the callee has no second argument to overwrite; from 16 on it does,
    // and the string it puts there has to be released by the call.
    for (int argc : {0, 1, 16, 17, 40}) {
        g_call = CallRecord{};
        ScriptValue values[40];
        ScriptValue* args[40];
        for (int i = 0; i < 40; ++i) {
            values[i] = (i == 0) ? Str("text") : Real(i * 1.5);
            args[i] = &values[i];
        }
        ScriptValue result = Real(0);
        int64_t blocks = MemoryManager::TotalBlocks();
        Code_Function_Call(0, nullptr, nullptr, &result, argc, args);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1) << argc << " arguments";
        EXPECT_EQ(g_call.argc, argc);
        // Slot 0 is text and is left out, and slot 1 reads as 0 because the callee replaced it.
        // From slot 2 on the value is i * 1.5, so slot 2 must be 3 and slot 39 must be 58.5; a gap
        // or a shift in the array would show.
        for (int i = 1; i < argc; ++i) EXPECT_EQ(g_call.values[i], i == 1 ? 0.0 : i * 1.5) << i;
        EXPECT_STREQ(values[0].str, "text");
        ScriptValue_Free(&result);
        ScriptValue_Free(&values[0]);
    }
}

// Row number of the built-in that the outer procedures call. It has to be set after the inner row
// is added and before the outer one runs.
int g_innerIndex = -1;
// The current built-in as the outer procedure sees it right after its inner call has returned.
const BuiltinFunctionEntry* g_afterInner = nullptr;

void InnerProc(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, 9.0);
}
// Hands its own result on to the inner call, so the inner procedure's 9.0 is what the outermost
// caller receives.
void OuterProc(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue*) {
    Code_Function_Call(g_innerIndex, self, other, result, 0, nullptr);
    g_afterInner = VM_CurrentBuiltin;
}

TEST_F(RegistryTest, NestedCallGivesTheOuterBuiltinItsNameBack) {
    Code_Function_Add("outer", OuterProc, 0);
    // Adding "inner" gives the row count 2, so its index is 1.
    g_innerIndex = Code_Function_Add("inner", InnerProc, 0) - 1;
    ScriptValue result = Real(0);
    Code_Function_Call(0, nullptr, nullptr, &result, 0, nullptr);
    EXPECT_EQ(result.real, 9.0);
    EXPECT_EQ(g_afterInner, Code_Function_Get(0));
    EXPECT_STREQ(Argument_BuiltinName(), "<undefined>") << "nothing is being called any more";
}

int g_growBy = 0;
const BuiltinFunctionEntry* g_duringGrowth = nullptr;
// Picks the entry point used by CallsInner, for the outermost call and the nested one alike.
bool g_inlineCalls = false;

// Adds g_growBy rows while it runs: enough of them move the table.
void GrowingProc(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    char name[32];
    for (int i = 0; i < g_growBy; ++i) {
        std::snprintf(name, sizeof name, "grown_%d_%d", g_growBy, i);
        Code_Function_Add(name, ProcA, 0);
    }
    // Read after the rows are added, so if the table moved it has to point at the row's new place.
    g_duringGrowth = VM_CurrentBuiltin;
    ScriptValue_InitReal(result, 3.0);
}
// The test body and the outer procedure both call through here, so a case uses the same entry at
// both levels.
void CallsInner(int index, ScriptValue* result, CObjectInstance* self, CObjectInstance* other) {
    if (g_inlineCalls)
        Code_Function_CallOwnedInline(index, self, other, result, 0, nullptr);
    else
        Code_Function_CallOwned(index, self, other, result, 0, nullptr);
}
// When the inner call moves the table, the outer row's former address is no longer the row. What
// is read here must be the row at its present address, not a pointer saved before the call.
void OuterOfGrowing(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int, ScriptValue*) {
    CallsInner(g_innerIndex, result, self, other);
    g_afterInner = VM_CurrentBuiltin;
}

// Both ways of calling give the called row as the current built-in, the
// caller's back after a nested call, and nothing once the outer call is over:
// with the table where it was, and with the table moved by rows added during
// the inner call.
TEST_F(RegistryTest, CallsKeepTheCurrentBuiltinThroughNestingAndATableThatMoves) {
    struct Case {
        bool inlineCalls;
        int growBy;
    };
    // 600 more rows on top of the 2 present make 602, past the 500 of the first block, so the
    // table moves. With 0 it stays in place.
    const Case cases[] = {{false, 0}, {true, 0}, {false, 600}, {true, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inlineCalls ? "in line" : "out of line") + ", rows added " +
                     std::to_string(c.growBy));
        // Brings each case back to an empty table, so the two procedures are rows 0 and 1 again
        // and the expected count of 2 + growBy holds.
        Code_Function_Free();
        Code_Function_Add("outer", OuterOfGrowing, 0);
        g_innerIndex = Code_Function_Add("grow", GrowingProc, 0) - 1;
        g_inlineCalls = c.inlineCalls;
        g_growBy = c.growBy;
        g_duringGrowth = g_afterInner = nullptr;
        // Kept only as an address to compare. Once the table has moved it must not be read
        // through.
        const BuiltinFunctionEntry* before = Code_Function_Get(0);
        ScriptValue result = Real(0);
        CallsInner(0, &result, nullptr, nullptr);
        EXPECT_EQ(result.real, 3.0);
        EXPECT_EQ(Code_Function_Count(), 2 + c.growBy);
        EXPECT_EQ(Code_Function_Get(0) != before, c.growBy > 0) << "the table moved";
        EXPECT_EQ(g_duringGrowth, Code_Function_Get(g_innerIndex));
        EXPECT_EQ(g_afterInner, Code_Function_Get(0));
        EXPECT_EQ(VM_CurrentBuiltin, nullptr);
    }
    g_inlineCalls = false;
    g_growBy = 0;
}

// An id that names no built-in row goes the general way: its error, and the
// result left as it was.
TEST_F(RegistryTest, InlineCallOfAnIdWithoutARowReportsIt) {
    Code_Function_Add("first", ProcA, 0);
    ScriptValue result = Real(7);
    // The call runs in a child process that has to end with code 1 and print the message, so this
    // process carries on to the next check.
    EXPECT_EXIT(Code_Function_CallOwnedInline(5, nullptr, nullptr, &result, 0, nullptr), ::testing::ExitedWithCode(1),
                "no built-in function 5");
    EXPECT_EXIT(Code_Function_CallOwnedInline(-1, nullptr, nullptr, &result, 0, nullptr), ::testing::ExitedWithCode(1),
                "no built-in function -1");
}

// The added 100 makes the argument's value visible: 5 gives 105, and a fallback of 0 gives 100.
// Index 1 here is "argument 2" in the error message, which counts from one.
void ReadsSecondAsNumber(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    ScriptValue_InitReal(result, Argument_GetReal(args, 1) + 100.0);
}

// Calls the built-in with a real and the given second argument.
double CallWithSecond(int index, ScriptValue second) {
    ScriptValue first = Real(1);
    ScriptValue* args[] = {&first, &second};
    ScriptValue result = Real(0);
    Code_Function_Call(index, nullptr, nullptr, &result, 2, args);
    // The parameter belongs to this function, so callers pass a fresh value and need not free it.
    ScriptValue_Free(&second);
    return result.real;
}

TEST_F(RegistryTest, ArgumentMessageNamesTheCalledBuiltin) {
    Code_Function_Add("first", ProcA, 0);
    Code_Function_Add("point_distance", ReadsSecondAsNumber, 2);
    EXPECT_EQ(CallWithSecond(1, Real(5)), 105.0);
    EXPECT_EXIT(CallWithSecond(1, Str("two")), ::testing::ExitedWithCode(1),
                "point_distance argument 2 incorrect type expecting a Number");
}

TEST_F(RegistryTest, ArgumentErrorDuringAWatchReturnsTheFallback) {
    Code_Function_Add("point_distance", ReadsSecondAsNumber, 2);
    // While a watch is evaluated, an argument error does not end the process. The read gives 0,
    // the callee goes on to 0 + 100, and g_WatchError keeps the failure.
    g_WatchEvaluation = true;
    EXPECT_EQ(CallWithSecond(0, Undefined()), 100.0);
    EXPECT_TRUE(g_WatchError);
}

TEST_F(RegistryTest, CallOfAnIndexWithoutABuiltinIsAnError) {
    Code_Function_Add("only", ProcA, 0);
    ScriptValue result = Real(5);
    EXPECT_EXIT(Code_Function_Call(-1, nullptr, nullptr, &result, 0, nullptr), ::testing::ExitedWithCode(1),
                "no built-in function -1");
    // Set only after the exit check above, because with it on the same error returns to the caller
    // instead of ending the process.
    g_WatchEvaluation = true;
    EXPECT_EQ(Code_Function_Call(1, nullptr, nullptr, &result, 0, nullptr), &result);
    // The 5 from before the call is still there: an id without a row leaves the result alone.
    EXPECT_EQ(result.real, 5.0);
    EXPECT_TRUE(g_WatchError);
}

}  // namespace
