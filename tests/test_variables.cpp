// Variable names and ids, variable lists (buckets, order, free list, stored
// form, damaged data, dumps), globals with their slots and declared flags, and
// the per-call local lists.
#include <gtest/gtest.h>

#include <cstdarg>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/ByteHelpers.h"
#include "tests/TestFiles.h"
#include "tests/ValueHelpers.h"

namespace {

// Stored real and string values.
Bytes& StoredReal(Bytes& out, double d) { return out << int32_t{VALUE_REAL} << d; }
// Appends the int32 kind and then the text with its closing zero byte, so "hi" takes 4 + 3 bytes.
// The same Bytes comes back, which lets a caller chain the name of the next entry straight onto
// it.
Bytes& StoredString(Bytes& out, const char* text) { return out << int32_t{VALUE_STRING} << text; }

// Takes the bytes up to the current position, so it has to be called after the writing and before
// a Seek back to the start; after the Seek it would return nothing.
Bytes Written(const IBuffer& buffer) { return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetPosition()); }

// Text() can be null when nothing was printed, and building a std::string from null is undefined,
// so that case is turned into an empty string. Kinds that print nothing depend on this.
std::string Printed(const ScriptValue& v) {
    TErrStreamConsole console;
    ScriptValue_DebugPrint(&console, &v);
    return console.Text() ? console.Text() : "";
}

std::string Dumped(const CVariableList& list) {
    TErrStreamConsole console;
    list.Dump(&console);
    return console.Text() ? console.Text() : "";
}

double g_builtinX = 0;
bool GetX(CObjectInstance*, int, ScriptValue* out) {
    ScriptValue_InitReal(out, g_builtinX);
    return true;
}
bool SetX(CObjectInstance*, int, ScriptValue* value) {
    g_builtinX = ScriptValue_AsReal(*value);
    return true;
}
bool GetFps(CObjectInstance*, int, ScriptValue* out) {
    ScriptValue_InitReal(out, 60);
    return true;
}

// The rule of 92 dashes that heads each section of the error dump. With its line break it is 93
// characters, the length ErrorDumpOfLocalsAndGlobals cuts off to compare.
const std::string Dashes(92, '-');

// Names are never removed, so each run of a test makes its own.
int g_run = 0;
// Joins the running test's name, the run number and the base, for example "vt_DumpLines7_dumped"
// while g_run is 7. Inside one run the same base gives the same name, so a test may call Id("g")
// repeatedly and get one id. It works only while a test is running, because current_test_info() is
// null otherwise.
std::string Name(const char* base) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("vt_") + info->name() + std::to_string(g_run) + "_" + base;
}

// Gives each test two built-ins, no compiled code and an empty set of globals. Registered user
// names are the one thing that carries over, so tests measure ids and counts relative to what they
// find at their start.
class Variables : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the first call of Name(), or a repeated run would meet the names of
        // the run before and the tests that expect a new name would fail.
        ++g_run;
        Variable_FreeBuiltins();
        // The order of these two calls fixes the ids the tests expect: the table has just been
        // emptied, so x becomes 0 and fps becomes 1.
        Variable_AddBuiltin("x", GetX, SetX);
        Variable_AddBuiltin("fps", GetFps, nullptr);
        // Without compiled code the user globals live in the list alone. VariableSlots installs
        // its own code after this has run.
        Code_InstallCompiledCode(nullptr);
        Code_Variable_BindLinks();
        Variable_InitGlobals();
        Option_VariableErrors = false;
        VM_CurrentFrame = nullptr;
    }
    void TearDown() override {
        // Some tests leave this pointing at a VMFrame on their own stack. That frame is gone by
        // now, so the pointer is dropped before the variables are freed.
        VM_CurrentFrame = nullptr;
        Option_VariableErrors = false;
        Variable_Free();
        Code_InstallCompiledCode(nullptr);
        Code_Error_SetVariableDumper(nullptr);
    }

    // A user id; the next one registered after it is id + 1.
    int32_t Id(const char* base) { return Code_Variable_Add(Name(base).c_str()); }
    // Two registered names whose ids share a list bucket.
    std::pair<int32_t, int32_t> SameBucketIds() {
        int32_t first = Id("first");
        // Uses up the ids between the two names. With 64 buckets, 63 fillers take first + 1 to
        // first + 63 and "second" gets first + 64, which falls in the same bucket. This relies on
        // ids being handed out one after the other and on all these names being new.
        for (int i = 1; i < VariableListBuckets; ++i) Id(("filler" + std::to_string(i)).c_str());
        int32_t second = Id("second");
        EXPECT_EQ(second, first + VariableListBuckets);
        return {first, second};
    }
};

// ---------------------------------------------------------------------------
// Names and ids

TEST_F(Variables, UserIdsFollowThePositionAndKeepCase) {
    // Names from earlier tests are still in the table, so the first new id is the user base plus
    // this count and not the base itself.
    int32_t count = Code_Variable_Count();
    int32_t lower = Id("speed");
    int32_t upper = Code_Variable_Add((Name("speed") + "X").c_str());
    int32_t cased = Code_Variable_Add(Name("Speed").c_str());
    EXPECT_EQ(lower, VARIABLE_USER_BASE + count);
    EXPECT_EQ(upper, lower + 1);
    EXPECT_EQ(cased, lower + 2);  // differs only in case: a name of its own
    EXPECT_EQ(Code_Variable_Add(Name("speed").c_str()), lower);
    EXPECT_EQ(Code_Variable_FindUser(Name("Speed").c_str()), cased);
    EXPECT_EQ(Code_Variable_FindUser(Name("SPEED").c_str()), -1);
    // Three names were added. Adding "speed" again returned the id it had, and the failed lookup
    // of "SPEED" entered nothing.
    EXPECT_EQ(Code_Variable_Count(), count + 3);
    EXPECT_STREQ(Code_Variable_GetName(cased), Name("Speed").c_str());
}

TEST_F(Variables, BuiltinNamesBindToTheBuiltinId) {
    EXPECT_EQ(Code_Variable_Find("x"), 0);
    EXPECT_EQ(Code_Variable_Find("fps"), 1);
    EXPECT_EQ(Code_Variable_FindUser("x"), -1);  // never entered as a user name
    EXPECT_LT(Code_Variable_Find("x"), 500);
}

TEST_F(Variables, FindAddsUnknownNames) {
    std::string name = Name("fresh");
    // FindUser only looks and reports -1 for an unknown name, whereas Find below registers it. If
    // this first lookup added the name too, the test could not tell the two apart.
    ASSERT_EQ(Code_Variable_FindUser(name.c_str()), -1);
    int32_t id = Code_Variable_Find(name.c_str());
    EXPECT_GE(id, VARIABLE_USER_BASE);
    EXPECT_EQ(Code_Variable_FindUser(name.c_str()), id);
    EXPECT_EQ(Code_Variable_Find(name.c_str()), id);
}

TEST_F(Variables, NamesOfIds) {
    // Registered before the table below is built, because one case uses the base plus the count as
    // the first id past the end. A name added after that would take the id, and the case would no
    // longer be an unknown variable.
    int32_t id = Id("named");
    struct Case {
        int32_t id;
        std::string name;
    } cases[] = {
        {0, "x"},
        {1, "fps"},
        {2, "<unknown built-in variable>"},
        {499, "<unknown built-in variable>"},
        {-5, "<unknown built-in variable>"},
        {id, Name("named")},
        {VARIABLE_USER_BASE + Code_Variable_Count(), "<unknown variable>"},
        {INT32_MAX, "<unknown variable>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Code_Variable_GetName(c.id), c.name) << c.id;
}

TEST_F(Variables, ManyNamesKeepTheirIds) {
    // Enough names to grow the table and its index several times.
    std::vector<int32_t> ids;
    for (int i = 0; i < 1500; ++i) ids.push_back(Id(("n" + std::to_string(i)).c_str()));
    // Checked in a second pass, once the tables have reached their full size, so that an entry
    // lost or moved by a later growth is noticed. The ASSERT forms stop at the first wrong name
    // instead of reporting up to 1500 of them.
    for (int i = 0; i < 1500; ++i) {
        std::string name = Name(("n" + std::to_string(i)).c_str());
        ASSERT_EQ(Code_Variable_FindUser(name.c_str()), ids[i]);
        ASSERT_EQ(Code_Variable_GetName(ids[i]), name);
        if (i > 0) {
            ASSERT_EQ(ids[i], ids[i - 1] + 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Lists

struct MissingCase {
    // The setting of Option_VariableErrors for the case; the two fields after it are what the read
    // leaves in its output and what it returns.
    bool option;
    double value;
    bool result;
};
// With the option off, a missing variable reads as real 0 and the read succeeds. With it on, the
// read returns false and leaves the marker 12345678.9 in the output.
const MissingCase MissingCases[] = {{false, 0.0, true}, {true, 12345678.9, false}};

TEST_F(Variables, MissingVariableRule) {
    for (const MissingCase& c : MissingCases) {
        Option_VariableErrors = c.option;
        CVariableList list;
        // Starts as undefined so that the check of the kind shows the failed read really wrote a
        // value.
        ScriptValue out = Undefined();
        EXPECT_EQ(list.Get(100123, NoArrayIndex, &out), c.result);
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.real, c.value);

        ScriptValue global = Str("old");  // a string the read replaces is released
        // Id("unset") is the same id in both rounds. The second round expects a failure, which
        // also shows that reading in the first round did not create the global.
        EXPECT_EQ(Variable_GetGlobal(Id("unset"), NoArrayIndex, &global), c.result);
        EXPECT_EQ(global.kind, VALUE_REAL);
        EXPECT_EQ(global.real, c.value);

        ScriptValue byId = Undefined();
        EXPECT_EQ(Variable_GetById(nullptr, Id("unset"), NoArrayIndex, &byId), c.result);
        EXPECT_EQ(byId.real, c.value);
    }
}

TEST_F(Variables, SetGetWholeAndElement) {
    CVariableList list;
    ScriptValue seven = Real(7);
    // An element index is row * ArrayColumns + column, so this writes row 2, column 1. The
    // variable becomes an array but still counts as one entry in the list.
    list.Set(100500, 2 * ArrayColumns + 1, &seven);
    EXPECT_TRUE(list.Exists(100500));
    EXPECT_EQ(list.count, 1);

    ScriptValue out = Undefined();
    EXPECT_TRUE(list.Get(100500, 2 * ArrayColumns + 1, &out));
    EXPECT_EQ(out.real, 7);
    // The variable exists, so the rule for missing variables does not apply: an element out of
    // range fails even with the option off, sets the flag in ArrayIndexError and leaves 0 in the
    // output.
    EXPECT_FALSE(list.Get(100500, 1, &out));  // row 0 has no elements
    EXPECT_TRUE(ArrayIndexError.flag);
    EXPECT_EQ(ArrayIndexError.rowLength, 0);
    EXPECT_EQ(out.real, 0);
    // 100501 was not set, so this read succeeds through the rule for missing variables and yields
    // 0.
    EXPECT_TRUE(list.Get(100501, NoArrayIndex, &out));
    EXPECT_FALSE(ArrayIndexError.flag);  // each read starts with the flag clear

    ScriptValue text = Str("abc");
    list.Set(100500, NoArrayIndex, &text);
    // The caller gives up its string right after the Set. The read below still finds "abc", so the
    // list has to keep a hold of its own on the text.
    ScriptValue_Free(&text);
    ScriptValue whole = Undefined();
    EXPECT_TRUE(list.Get(100500, NoArrayIndex, &whole));
    EXPECT_STREQ(whole.str, "abc");
    ScriptValue_Free(&whole);
    EXPECT_EQ(list.count, 1);
}

// Ids from 200000: bucket 0 is 200000, bucket 1 holds 200001 and 200065.
TEST_F(Variables, IterationVisitsBucketsInOrderNewestFirst) {
    CVariableList list;
    const int32_t ids[] = {200002, 200001, 200065, 200000};
    for (int32_t id : ids) {
        // The value is the id's distance from 200000, so each dumped line can be matched to its id
        // at a glance. None of these ids has a registered name, hence the placeholder name in the
        // output.
        ScriptValue v = Real(id - 200000);
        list.Set(id, NoArrayIndex, &v);
    }
    // 200065 was set after 200001 and stands before it, because a new node goes to the head of its
    // bucket. Across buckets the order of the Set calls does not matter: 200002 was set first and
    // is printed last.
    EXPECT_EQ(Dumped(list),
              "<unknown variable>(200000) = 0\n"
              "<unknown variable>(200065) = 65\n"
              "<unknown variable>(200001) = 1\n"
              "<unknown variable>(200002) = 2\n");

    CVariableList copy;
    ScriptValue stale = Real(9);
    // An entry the source does not have, to show that CopyFrom replaces the contents and does not
    // merge into them.
    copy.Set(200003, NoArrayIndex, &stale);
    copy.CopyFrom(&list);
    EXPECT_EQ(copy.count, 4);
    EXPECT_FALSE(copy.Exists(200003));
    // The copy inserts in the source's order, which turns each bucket round.
    EXPECT_EQ(Dumped(copy),
              "<unknown variable>(200000) = 0\n"
              "<unknown variable>(200001) = 1\n"
              "<unknown variable>(200065) = 65\n"
              "<unknown variable>(200002) = 2\n");
}

TEST_F(Variables, CopyFromCopiesArraysDeeply) {
    CVariableList list;
    ScriptValue one = Real(1);
    list.Set(100700, 0, &one);
    CVariableList copy;
    copy.CopyFrom(&list);
    ScriptValue two = Real(2);
    // Writes to the copy after copying. If both lists still shared one array, the source would
    // read 2 here instead of 1.
    copy.Set(100700, 0, &two);
    ScriptValue out = Undefined();
    list.Get(100700, 0, &out);
    EXPECT_EQ(out.real, 1);
    copy.Get(100700, 0, &out);
    EXPECT_EQ(out.real, 2);
}

TEST_F(Variables, ClearedNodesAreReused) {
    std::set<VariableNode*> first;
    int32_t before;
    {
        CVariableList list;
        ScriptValue text = Str("t");
        // 300002 and 300066 are 64 apart and share a bucket, so Clear has to walk a chain of two
        // nodes as well as a single one.
        for (int32_t id : {300001, 300002, 300066}) {
            list.Set(id, NoArrayIndex, &text);
            first.insert(list.Find(id));
        }
        ScriptValue_Free(&text);
        // Taken while the three nodes are in use, so it leaves them out. Clear brings the count to
        // before + 3, and the three additions to the other list bring it back to before.
        before = VariableList_FreeNodeCount();
        list.Clear();
        EXPECT_EQ(VariableList_FreeNodeCount(), before + 3);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.chain, nullptr);
        for (VariableNode* head : list.buckets) EXPECT_EQ(head, nullptr);
        EXPECT_FALSE(list.Exists(300001));
    }
    // The first list has been destroyed by now. It was already empty, so its destructor had
    // nothing more to hand back and the count is still before + 3.
    CVariableList other;
    std::set<VariableNode*> second;
    for (int32_t id : {400001, 400002, 400003}) second.insert(other.FindOrAdd(id));
    // The free list may have held other nodes beforehand, so getting exactly these three back
    // means the nodes freed last are handed out first. Sets are compared because the order among
    // the three does not matter.
    EXPECT_EQ(second, first);
    EXPECT_EQ(VariableList_FreeNodeCount(), before);
    for (VariableNode* node : second) {  // recycled nodes come back as real 0
        EXPECT_EQ(node->value.kind, VALUE_REAL);
        EXPECT_EQ(node->value.real, 0);
    }
}

TEST_F(Variables, DestructorReturnsNodes) {
    int32_t before = VariableList_FreeNodeCount();
    // The free list may hold fewer than two nodes, and the rest is then newly made. With 5 free,
    // two are taken, leaving 3, and the end count is 5. With 1 free, one is taken, leaving 0, and
    // the end count is 2.
    int32_t taken = before >= 2 ? 2 : before;
    {
        CVariableList list;
        list.FindOrAdd(100001);
        list.FindOrAdd(100002);
        EXPECT_EQ(VariableList_FreeNodeCount(), before - taken);
    }
    EXPECT_EQ(VariableList_FreeNodeCount(), before - taken + 2);
}

// ---------------------------------------------------------------------------
// Stored form

TEST_F(Variables, SaveLayoutAndLoadOfSharedBucket) {
    auto [a, b] = SameBucketIds();
    CVariableList list;
    ScriptValue real = Real(1.5);
    ScriptValue text = Str("hi");
    list.Set(a, NoArrayIndex, &real);
    list.Set(b, NoArrayIndex, &text);
    ScriptValue_Free(&text);

    Buffer_Standard buffer(1, eBuffer_Grow, 1);
    list.Save(&buffer);
    // The layout is an int32 count, then for each entry the name with its closing zero, the int32
    // kind and the value. "second" was set last, so it leads the shared bucket and is stored
    // first.
    Bytes expected = Bytes() << int32_t{2} << Name("second");  // newest first in the bucket
    StoredString(expected, "hi") << Name("first");
    StoredReal(expected, 1.5);
    EXPECT_EQ(Written(buffer), expected);

    buffer.Seek(0, 0);
    CVariableList loaded;
    ScriptValue stale = Real(3);
    // a + 1 is the id of the first filler name, which the stored data does not contain.
    loaded.Set(a + 1, NoArrayIndex, &stale);
    // Starts as a non-null text so that the check below proves a successful Load sets the error
    // back to null.
    const char* error = "unset";
    EXPECT_TRUE(loaded.Load(&buffer, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(loaded.count, 2);
    EXPECT_FALSE(loaded.Exists(a + 1));  // Load starts from an empty list
    ScriptValue out = Undefined();
    EXPECT_TRUE(loaded.Get(a, NoArrayIndex, &out));
    EXPECT_EQ(out.real, 1.5);
    EXPECT_TRUE(loaded.Get(b, NoArrayIndex, &out));
    EXPECT_STREQ(out.str, "hi");
    ScriptValue_Free(&out);
    // Load has to stop exactly at the end of its own entries, because Variable_LoadGlobals reads
    // the declared flags from the position right after the list.
    EXPECT_EQ(buffer.GetPosition(), static_cast<int32_t>(expected.size()));
}

TEST_F(Variables, EmptyListStoresItsCountOnly) {
    CVariableList list;
    Buffer_Standard buffer(1, eBuffer_Grow, 1);
    list.Save(&buffer);
    EXPECT_EQ(Written(buffer), Bytes() << int32_t{0});
}

TEST_F(Variables, LoadedArrayIsOwnedByItsNode) {
    CVariableList list;
    int32_t id = Id("grid");
    ScriptValue five = Real(5);
    list.Set(id, ArrayColumns + 2, &five);
    Buffer_Standard buffer(1, eBuffer_Grow, 1);
    list.Save(&buffer);
    buffer.Seek(0, 0);

    CVariableList loaded;
    ASSERT_TRUE(loaded.Load(&buffer));
    VariableNode* node = loaded.Find(id);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->value.kind, VALUE_ARRAY);
    // An array records the address of the value that owns it. After loading, that must be the
    // value inside the node; the address of a temporary used while reading would point at
    // something that no longer exists.
    EXPECT_EQ(node->value.arr->owner, &node->value);
    ScriptValue out = Undefined();
    EXPECT_TRUE(loaded.Get(id, ArrayColumns + 2, &out));
    EXPECT_EQ(out.real, 5);
}

TEST_F(Variables, UnknownSavedNameIsSkippedWithTheWarning) {
    std::string trace = TestFilePath("trace.txt");
    // Removes what an earlier run may have left, since the trace is compared as a whole.
    std::remove(trace.c_str());
    Console_SetDebugOutputFile(trace.c_str());

    int32_t known = Id("known");
    // The unknown entry comes first and holds a string. The loader has to read past the whole of
    // that value to find "known", and has to release the text it read.
    Bytes bytes = Bytes() << int32_t{2} << "vt_never_registered";
    StoredString(bytes, "gone") << Name("known");
    StoredReal(bytes, 4);
    Buffer_Standard buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Fixed, 1, false);
    CVariableList list;
    int64_t blocks = MemoryManager::TotalBlocks();
    EXPECT_TRUE(list.Load(&buffer));
    // The trace file is detached before it is read back, so that the warning is complete in it and
    // later output goes elsewhere.
    Console_SetDebugOutputFile(nullptr);

    EXPECT_EQ(ReadFile(trace), "WARNING: Load game failed to find variable \"vt_never_registered\"\n");
    std::remove(trace.c_str());
    EXPECT_EQ(Code_Variable_FindUser("vt_never_registered"), -1);  // loading adds no names
    EXPECT_EQ(list.count, 1);
    ScriptValue out = Undefined();
    EXPECT_TRUE(list.Get(known, NoArrayIndex, &out));
    EXPECT_EQ(out.real, 4);
    EXPECT_EQ(buffer.GetPosition(), static_cast<int32_t>(bytes.size()));
    list.Clear();
    // Back at the number of blocks from before the Load, which shows that the skipped "gone" was
    // released along with everything the list held.
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

TEST_F(Variables, DuplicateSavedNameKeepsOneNode) {
    int32_t id = Id("twice");
    // The count says two, but both entries carry one name. The later value replaces the earlier,
    // so the string "first" gives way to the real 2 and the list ends with one entry.
    Bytes bytes = Bytes() << int32_t{2} << Name("twice");
    StoredString(bytes, "first") << Name("twice");
    StoredReal(bytes, 2);
    Buffer_Standard buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Fixed, 1, false);
    CVariableList list;
    EXPECT_TRUE(list.Load(&buffer));
    EXPECT_EQ(list.count, 1);
    ScriptValue out = Undefined();
    list.Get(id, NoArrayIndex, &out);
    EXPECT_EQ(out.real, 2);
}

TEST_F(Variables, DamagedDataEndsTheLoad) {
    int32_t good = Id("good");
    int32_t other = Id("other");
    // Appends one complete entry, "good" = 8, and returns the same Bytes so the damaged part can
    // follow directly. In the cases that keep 1, this is the entry that must survive.
    auto goodEntry = [&](Bytes& b) -> Bytes& { return StoredReal(b << Name("good"), 8); };
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t keeps;  // entries the list holds afterwards
    };
    std::vector<Case> cases;
    cases.push_back({"no count", Bytes(), 0});
    // Two bytes where the int32 count needs four.
    cases.push_back({"short count", Bytes{1, 0}, 0});
    cases.push_back({"negative count", Bytes() << int32_t{-1}, 0});
    {
        // A whole entry follows, yet nothing is kept: the count is refused against the size of the
        // remaining data before the first entry is read.
        Bytes b = Bytes() << int32_t{1000000};
        goodEntry(b);
        cases.push_back({"count beyond the data", b, 0});
    }
    {
        // A count of 2 is small enough to pass for this much data, so the load starts, stores
        // "good" and fails when it looks for the second name.
        Bytes b = Bytes() << int32_t{2};
        goodEntry(b);
        cases.push_back({"missing name", b, 1});
    }
    {
        Bytes b = Bytes() << int32_t{2};
        goodEntry(b) << Name("other");
        cases.push_back({"missing value", b, 1});
    }
    {
        Bytes b = Bytes() << int32_t{2};
        // 99 is not a kind that can be read back, so the load ends although the name before it is
        // valid.
        goodEntry(b) << Name("other") << int32_t{99};
        cases.push_back({"bad kind", b, 1});
    }
    {
        Bytes b = Bytes() << int32_t{3};
        // An array of one row with two elements. The first is a complete string and the second has
        // its kind but no number after it, so the loader must release a half-built array together
        // with the string in it.
        goodEntry(b) << Name("other") << int32_t{VALUE_ARRAY} << int32_t{1} << int32_t{2};
        StoredString(b, "element") << int32_t{VALUE_REAL};  // second element cut short
        cases.push_back({"array cut short", b, 1});
    }
    {
        Bytes b = Bytes() << int32_t{2};
        // The value of an unknown name would be dropped, but it still has to be parsed to find the
        // next entry. The negative row count therefore ends the load here too.
        goodEntry(b) << "vt_never_registered" << int32_t{VALUE_ARRAY} << int32_t{-4};
        cases.push_back({"bad value of an unknown name", b, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer_Standard buffer(const_cast<uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()),
                               eBuffer_Fixed, 1, false);
        CVariableList list;
        ScriptValue stale = Str("stale");
        // Put in before the load to show that the list is emptied even when the load then fails,
        // including when the count itself cannot be read.
        list.Set(other, NoArrayIndex, &stale);
        ScriptValue_Free(&stale);
        // Counted while the list holds the stale string. A leak from a damaged entry would show as
        // a higher number after the Clear below.
        int64_t blocks = MemoryManager::TotalBlocks();
        const char* error = nullptr;
        EXPECT_FALSE(list.Load(&buffer, &error));
        EXPECT_NE(error, nullptr);
        EXPECT_EQ(list.count, c.keeps);
        EXPECT_FALSE(list.Exists(other));
        EXPECT_EQ(list.Exists(good), c.keeps == 1);
        ScriptValue out = Undefined();
        if (c.keeps == 1) {
            EXPECT_TRUE(list.Get(good, NoArrayIndex, &out));
            EXPECT_EQ(out.real, 8);
        }
        list.Clear();
        // The stale string went with the Clear at the start; nothing else stays.
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks - 1);
    }
}

// ---------------------------------------------------------------------------
// Dumps

TEST_F(Variables, DebugPrintForms) {
    // A real prints as an integer if it is whole and fits in 32 bits, otherwise with six decimals:
    // 2147483647 stays short, while 2147483648 becomes "2147483648.000000". Minus zero loses its
    // sign on the integer path. A string without data prints as an empty pair of quotes, and the
    // map, list and vector forms print nothing.
    struct Case {
        ScriptValue value;
        const char* text;
    } cases[] = {
        {Real(3), "3"},
        {Real(-7), "-7"},
        {Real(-0.0), "0"},
        {Real(0.5), "0.500000"},
        {Real(2147483647.0), "2147483647"},
        {Real(2147483648.0), "2147483648.000000"},
        {Real(-2147483648.0), "-2147483648"},
        {Real(1e20), "100000000000000000000.000000"},
        {Int64(int64_t{1} << 40), "1099511627776"},
        {Int64(-5000000000LL), "-5000000000"},
        {Int32(-12), "-12"},
        {Undefined(), "undefined"},
        {Of(VALUE_STRING, 0), "\"\""},
        {Of(VALUE_REAL | KIND_FLAG_MAP, 0), ""},
        {Of(VALUE_REAL | KIND_FLAG_LIST, 0), ""},
        {Of(VALUE_VEC, 0), ""},
        {Of(VALUE_ARRAY, 0), "{  }"},
    };
    for (const Case& c : cases) EXPECT_EQ(Printed(c.value), c.text) << c.text;
    ScriptValue text = Str("hi there");
    EXPECT_EQ(Printed(text), "\"hi there\"");
    ScriptValue_Free(&text);
    int marker = 0;
    ScriptValue pointer = Undefined();
    pointer.ptr = &marker;
    pointer.kind = VALUE_PTR;
    char expected[32];
    // What %p looks like depends on the platform, so the expected text is made with the same
    // format and not written out.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&marker));
    EXPECT_EQ(Printed(pointer), expected);
}

// A console that keeps all it is given, however long.
struct WholeConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
        // The arguments are walked twice, first to measure and then to write. The first vsnprintf
        // uses up its va_list, so the second needs a copy made beforehand.
        va_list args, again;
        va_start(args, format);
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        // vsnprintf returns a negative number on a format error. Turned straight into a size it
        // would be enormous, so it becomes an empty part instead.
        std::string part(static_cast<size_t>(length > 0 ? length : 0), '\0');
        // The extra 1 is for the closing zero that vsnprintf writes. It lands on the terminator
        // the string already has, so no character of the text is lost.
        std::vsnprintf(&part[0], part.size() + 1, format, again);
        va_end(again);
        va_end(args);
        text += part;
    }
};

// A report printed every value whole: a local of 256 MB made a report of
// 256 MB. A text is shown up to 1000 characters, then its length.
TEST_F(Variables, DumpsCutLongTextsAndSayTheirLength) {
    // Together with the next line this makes 1000 characters in 1001 bytes. A cut that counted
    // bytes would split the last character in two.
    std::string cut(999, 'a');
    cut += "\xC3\xA9";  // the thousandth character, two bytes
    // Exactly 1000 characters are shown whole, and one more brings the cut and the length. In the
    // last case the length is counted in characters too: 999 + 1 + 300000 = 301000.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {std::string(1000, 'a'), std::string(1000, 'a')},
        {std::string(1001, 'a'), std::string(1000, 'a') + "... (1001 characters)"},
        {cut + std::string(300000, 'b'), cut + "... (301000 characters)"},
    };
    for (const auto& c : cases) {
        ScriptValue text = Str(c.text.c_str());
        WholeConsole console;
        ScriptValue_DebugPrint(&console, &text);
        EXPECT_EQ(console.text, "\"" + c.shown + "\"");
        CVariableList list;
        list.Set(200000, NoArrayIndex, &text);
        WholeConsole dump;
        list.Dump(&dump);
        // The longest line is about 1056 bytes: 29 for the name, id and equals sign, 2 quotes,
        // 1001 of text, 23 for the length note and the line break.
        EXPECT_LT(dump.text.size(), size_t(1100));
        EXPECT_NE(dump.text.find(c.shown), std::string::npos);
        ScriptValue_Free(&text);
    }
}

TEST_F(Variables, DebugPrintArrays) {
    ScriptValue array = Undefined();
    ScriptValue v = Real(1);
    ScriptValue_AssignIndexed(&array, &v, 0);
    v = Real(2);
    ScriptValue_AssignIndexed(&array, &v, 1);
    v = Str("s");
    // Index ArrayColumns is row 1, column 0. The array takes its own hold on the string, so v can
    // be freed right after.
    ScriptValue_AssignIndexed(&array, &v, ArrayColumns);
    ScriptValue_Free(&v);
    // A row is "{ ", its elements joined by " ,", then "},  "; the whole stands between "{ " and "
    // }". That is where the three spaces before the last brace come from.
    EXPECT_EQ(Printed(array), "{ { 1 ,2},  { \"s\"},   }");
    ScriptValue_Free(&array);

    // 31 rows, the first with 32 elements: 30 of each are shown.
    v = Real(4);
    // Writing index 31 into a value that holds no array makes row 0 with 32 elements, those before
    // it filled with 0. The 4 itself lies past the 30 shown, so the expected row contains zeros
    // alone.
    ScriptValue_AssignIndexed(&array, &v, 31);
    // Creates row 30, and with it the empty rows 1 to 29. That makes 31 rows, so the last one is
    // replaced by the dots.
    ScriptValue_AssignIndexed(&array, &v, 30 * ArrayColumns);
    std::string row0 = "{ ";
    for (int c = 0; c < 30; ++c) row0 += c ? " ,0" : "0";
    row0 += " ... },  ";
    std::string expected = "{ " + row0;
    // Adds 29 empty rows, which with row 0 makes the 30 that are shown.
    for (int r = 1; r < 30; ++r) expected += "{ },  ";
    expected += " ...  }";
    EXPECT_EQ(Printed(array), expected);
    ScriptValue_Free(&array);
}

TEST_F(Variables, DebugPrintStopsInSelfHoldingArrays) {
    ScriptValue array = Undefined();
    ScriptValue v = Real(1);
    ScriptValue_AssignIndexed(&array, &v, 0);
    ScriptValue_AssignIndexed(&array, &v, 1);
    // Element 1 made to hold the array itself.
    ScriptValue* inner = &array.arr->rowsTable[0].values[1];
    inner->arr = array.arr;
    inner->kind = VALUE_ARRAY;
    // The element now holds the array as well, so the count has to include it. It is lowered again
    // by hand below, before the array is freed.
    ++array.arr->refcount;
    std::string text = Printed(array);
    EXPECT_EQ(text.substr(0, 9), "{ { 1 ,{ ");
    // The dots show that the printing gave up at some depth. Without such a limit it would follow
    // the array into itself without end.
    EXPECT_NE(text.find(" ... "), std::string::npos) << text;
    // Break the cycle so the array can be released.
    --array.arr->refcount;
    ScriptValue_InitReal(inner, 0);
    ScriptValue_Free(&array);
}

TEST_F(Variables, DumpLines) {
    int32_t id = Id("dumped");
    CVariableList list;
    ScriptValue v = Real(2.25);
    list.Set(id, NoArrayIndex, &v);
    EXPECT_EQ(Dumped(list), Name("dumped") + "(" + std::to_string(id) + ") = 2.250000\n");
}

// ---------------------------------------------------------------------------
// Globals

TEST_F(Variables, UnsetGlobalReadsZero) {
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetGlobal(Id("g"), NoArrayIndex, &out));
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.real, 0);
    ScriptValue v = Real(6);
    EXPECT_TRUE(Variable_SetGlobal(Id("g"), NoArrayIndex, &v));
    EXPECT_TRUE(Variable_GetGlobal(Id("g"), NoArrayIndex, &out));
    EXPECT_EQ(out.real, 6);
    EXPECT_TRUE(g_GlobalVariables->Exists(Id("g")));
}

TEST_F(Variables, DeclaredFlags) {
    EXPECT_EQ(Variable_DeclareGlobal(99999), nullptr);
    EXPECT_EQ(Variable_DeclareGlobal(5), nullptr);
    EXPECT_FALSE(Variable_IsGlobalDeclared(99999));

    // No name has to be registered for this id; declaring works on the number alone.
    int32_t far = VARIABLE_USER_BASE + 12345;  // beyond the first 10000 flags
    VariableNode* node = Variable_DeclareGlobal(far);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node, g_GlobalVariables->Find(far));
    // Declaring twice gives the node that is already there and does not add a second one.
    EXPECT_EQ(Variable_DeclareGlobal(far), node);
    EXPECT_TRUE(Variable_IsGlobalDeclared(far));
    EXPECT_FALSE(Variable_IsGlobalDeclared(far - 1));
    EXPECT_FALSE(Variable_IsGlobalDeclared(far + 1));
    EXPECT_FALSE(Variable_IsGlobalDeclared(VARIABLE_USER_BASE + 13000));  // past the grown array
    EXPECT_FALSE(Variable_IsGlobalDeclared(-1));

    // A declared global exists, so even under the option it reads.
    Option_VariableErrors = true;
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetGlobal(far, NoArrayIndex, &out));
    EXPECT_EQ(out.real, 0);

    // Empties the list and the flags together, so the node pointer from above must not be used
    // after this.
    Variable_InitGlobals();
    EXPECT_FALSE(Variable_IsGlobalDeclared(far));
    EXPECT_EQ(g_GlobalVariables->count, 0);
}

TEST_F(Variables, GlobalsSaveLayoutAndRoundTrip) {
    int32_t score = Id("score");
    int32_t declared = Id("declared");
    ScriptValue v = Str("top");
    // "score" is set but not declared, and "declared" is declared but not set. Both get an entry
    // in the list, and only the second gets a flag.
    Variable_SetGlobal(score, NoArrayIndex, &v);
    ScriptValue_Free(&v);
    Variable_DeclareGlobal(declared);

    Buffer_Standard buffer(1, eBuffer_Grow, 1);
    Variable_SaveGlobals(&buffer);
    Bytes head = Bytes() << int32_t{2};
    Bytes written = Written(buffer);
    // Adds up the count (4), the first name with its zero, the kind (4), "top" with its zero (4),
    // the second name with its zero, and the kind plus an 8-byte real 0 (12). The sum is the same
    // whichever of the two entries is stored first.
    size_t flagsAt = 4 + (Name("score").size() + 1) + 4 + 4 + (Name("declared").size() + 1) + 12;
    ASSERT_GE(written.size(), flagsAt + 4);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), written.begin()));
    // The flags start at 10000 and grow past the highest declared id; names
    // registered by earlier tests of one process can push "declared" beyond it.
    int32_t flagCount = 0;
    std::memcpy(&flagCount, written.data() + flagsAt, 4);
    EXPECT_GT(flagCount, declared - VARIABLE_USER_BASE);
    if (declared - VARIABLE_USER_BASE < 10000) EXPECT_EQ(flagCount, 10000);
    else EXPECT_GT(flagCount, 10000);
    ASSERT_EQ(written.size(), flagsAt + 4 + static_cast<size_t>(flagCount) * 4);
    // Flags are int32 values indexed by id minus the user base, after their own 4-byte count. For
    // an id 7 above the base the flag starts at flagsAt + 4 + 28.
    size_t declaredFlag = flagsAt + 4 + 4 * static_cast<size_t>(declared - VARIABLE_USER_BASE);
    // Looks at the first byte of the flag, where the 1 stands in little-endian order.
    EXPECT_EQ(written[declaredFlag], 1);

    // Clears values and flags, so whatever is found below came out of the buffer.
    Variable_InitGlobals();
    buffer.Seek(0, 0);
    EXPECT_TRUE(Variable_LoadGlobals(&buffer));
    EXPECT_EQ(buffer.GetPosition(), static_cast<int32_t>(written.size()));
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetGlobal(score, NoArrayIndex, &out));
    EXPECT_STREQ(out.str, "top");
    ScriptValue_Free(&out);
    EXPECT_TRUE(Variable_IsGlobalDeclared(declared));
    // "score" exists again after the load but is still undeclared: the flags are stored apart from
    // the entries and are not derived from them.
    EXPECT_FALSE(Variable_IsGlobalDeclared(score));
    EXPECT_TRUE(g_GlobalVariables->Exists(declared));
}

TEST_F(Variables, LoadGlobalsRefusesImpossibleFlagLengths) {
    int32_t declared = Id("declared");
    Variable_DeclareGlobal(declared);
    // Each case begins with the list's count, then the number of flags. The first three have a
    // valid empty list and a bad flag count, the third promising 1000000 flags with two present;
    // the last fails in the list, before the flags are reached.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"missing", Bytes() << int32_t{0}},
        {"negative", Bytes() << int32_t{0} << int32_t{-2}},
        {"beyond the data", Bytes() << int32_t{0} << int32_t{1000000} << int32_t{1} << int32_t{1}},
        {"damaged list", Bytes() << int32_t{-1} << int32_t{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer_Standard buffer(const_cast<uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()),
                               eBuffer_Fixed, 1, false);
        const char* error = nullptr;
        EXPECT_FALSE(Variable_LoadGlobals(&buffer, &error));
        EXPECT_NE(error, nullptr);
        EXPECT_TRUE(Variable_IsGlobalDeclared(declared));  // the flags stay as they were
    }
    // A flag count of 0 is valid, unlike a missing one: the load succeeds and the old flags are
    // gone.
    Bytes none = Bytes() << int32_t{0} << int32_t{0};
    Buffer_Standard buffer(none.data(), static_cast<int>(none.size()), eBuffer_Fixed, 1, false);
    EXPECT_TRUE(Variable_LoadGlobals(&buffer));
    EXPECT_FALSE(Variable_IsGlobalDeclared(declared));
    // An empty flag array still grows when a name is declared.
    Variable_DeclareGlobal(declared);
    EXPECT_TRUE(Variable_IsGlobalDeclared(declared));
}

// ---------------------------------------------------------------------------
// Compiled code's slots

VariableLinkRecord LinkScore{"vt_slot_score", 0, 0, -1};
// The fields are the name, the id, the global slot and the instance slot, with -1 for no slot. The
// id is a placeholder until Code_Variable_BindLinks writes the real one, so the records cannot be
// const.
VariableLinkRecord LinkLives{"vt_slot_lives", 0, 2, -1};
VariableLinkRecord LinkHp{"vt_slot_hp", 0, -1, 5};
VariableLinkRecord LinkBoth{"vt_slot_both", 0, 3, 1};
VariableLinkRecord LinkX{"x", 0, -1, 7};                 // a built-in: never a slot
VariableLinkRecord LinkBad{"vt_slot_bad", 0, 40, 90};    // beyond both slot arrays
VariableLinkRecord LinkPlain{"vt_slot_plain", 0, -1, -1};
// Both link tables end with a null pointer in place of a stored length.
VariableLinkRecord* const SlotLinks[] = {&LinkScore, &LinkLives, &LinkHp, &LinkBoth, &LinkX, &LinkBad, &LinkPlain,
                                         nullptr};
FunctionLinkRecord LinkMissingFunction{"vt_no_such_function", 0};
FunctionLinkRecord LinkBuiltinFunction{"vt_slot_test_function", 0};
FunctionLinkRecord* const FunctionLinks[] = {&LinkMissingFunction, &LinkBuiltinFunction, nullptr};
// The 4 is the number of global slots, so 0 to 3 exist. The records above use 0, 2 and 3; slot 1
// has no name, and some tests use it for that reason.
const CompiledGameCode SlotCode = {nullptr, 0, SlotLinks, FunctionLinks, 4, 8, nullptr, 0};

void TestFunction(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

// Adds compiled code with slots on top of the base fixture, so that the same calls by id reach a
// slot for some names and the list for others.
class VariableSlots : public Variables {
protected:
    void SetUp() override {
        // Must run first, because it uninstalls compiled code and would undo the steps below.
        Variables::SetUp();
        int found = -1;
        // An earlier test may have added the function already, so it is looked up before adding.
        // Code_Function_Add returns one more than the new id, so a result of 12 means id 11; hence
        // the subtraction.
        if (!Code_Function_Find("vt_slot_test_function", &found))
            functionId_ = Code_Function_Add("vt_slot_test_function", TestFunction, 0) - 1;
        else
            functionId_ = found;
        // The order counts: the code has to be installed before its slots can be made and its
        // links bound, and the globals are started last so that they begin with the slots in
        // place.
        Code_InstallCompiledCode(&SlotCode);
        Variable_CreateGlobalSlots();
        Code_Variable_BindLinks();
        Variable_InitGlobals();
    }
    // The id that binding is expected to write into LinkBuiltinFunction.
    int functionId_ = -1;
};

TEST_F(VariableSlots, BindingGivesIdsAndSlots) {
    ASSERT_NE(g_GlobalSlots, nullptr);
    EXPECT_EQ(g_GlobalSlotCount, 4);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(g_GlobalSlots[s].kind, VALUE_REAL);

    EXPECT_EQ(LinkScore.id, Code_Variable_FindUser("vt_slot_score"));
    EXPECT_GE(LinkScore.id, VARIABLE_USER_BASE);
    EXPECT_EQ(LinkX.id, 0);
    EXPECT_EQ(LinkMissingFunction.id, -1);
    EXPECT_EQ(LinkBuiltinFunction.id, functionId_);

    // Expected slots after binding. LinkX asks for instance slot 7 but is a built-in, and LinkBad
    // asks for slots that do not exist, so both end with -1 like a name without a slot.
    struct Case {
        const VariableLinkRecord* link;
        int32_t global;
        int32_t instance;
    } cases[] = {
        {&LinkScore, 0, -1}, {&LinkLives, 2, -1}, {&LinkHp, -1, 5},    {&LinkBoth, 3, 1},
        {&LinkX, -1, -1},    {&LinkBad, -1, -1},  {&LinkPlain, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Variable_GlobalSlotOf(c.link->id), c.global) << c.link->name;
        EXPECT_EQ(Variable_InstanceSlotOf(c.link->id), c.instance) << c.link->name;
    }
    // Ids outside the known range give -1 as well, so a caller can pass an id without checking it
    // first.
    EXPECT_EQ(Variable_GlobalSlotOf(-1), -1);
    EXPECT_EQ(Variable_InstanceSlotOf(INT32_MAX), -1);

    // The array is made once; a new start of the globals sets every slot back to 0.
    ScriptValue* slots = g_GlobalSlots;
    ScriptValue text = Str("kept");
    ScriptValue_AssignIndexed(&g_GlobalSlots[1], &text, NoArrayIndex);
    ScriptValue_Free(&text);
    Variable_CreateGlobalSlots();
    EXPECT_EQ(g_GlobalSlots, slots);
    EXPECT_STREQ(g_GlobalSlots[1].str, "kept");
    Variable_InitGlobals();
    EXPECT_EQ(g_GlobalSlots[1].kind, VALUE_REAL);
    EXPECT_EQ(g_GlobalSlots[1].real, 0);
}

TEST_F(VariableSlots, GlobalSlotsAndIdsShareStorage) {
    // Written through the slot, read by id.
    ScriptValue_InitReal(&g_GlobalSlots[2], 41);
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetGlobal(LinkLives.id, NoArrayIndex, &out));
    EXPECT_EQ(out.real, 41);

    // Written by id, read through the slot.
    ScriptValue text = Str("abc");
    EXPECT_TRUE(Variable_SetGlobal(LinkScore.id, NoArrayIndex, &text));
    ScriptValue_Free(&text);
    ASSERT_EQ(g_GlobalSlots[0].kind, VALUE_STRING);
    EXPECT_STREQ(g_GlobalSlots[0].str, "abc");

    // An element written by id makes the slot an array that the slot owns.
    ScriptValue nine = Real(9);
    // Row 1, column 1, which is why the value is looked for in rowsTable[1].values[1] below.
    Variable_SetGlobal(LinkBoth.id, ArrayColumns + 1, &nine);
    ASSERT_EQ(g_GlobalSlots[3].kind, VALUE_ARRAY);
    EXPECT_EQ(g_GlobalSlots[3].arr->owner, &g_GlobalSlots[3]);
    EXPECT_EQ(g_GlobalSlots[3].arr->rowsTable[1].values[1].real, 9);
    EXPECT_FALSE(Variable_GetGlobal(LinkBoth.id, 7 * ArrayColumns, &out));
    EXPECT_TRUE(ArrayIndexError.flag);

    EXPECT_EQ(g_GlobalVariables->count, 0);  // none of these went to the list

    // An id without a global slot uses the list.
    ScriptValue one = Real(1);
    // LinkHp does have a slot, but for instances. For a global only the global slot counts.
    Variable_SetGlobal(LinkHp.id, NoArrayIndex, &one);
    EXPECT_TRUE(g_GlobalVariables->Exists(LinkHp.id));

    // A slot-held global is declared without a node.
    EXPECT_EQ(Variable_DeclareGlobal(LinkScore.id), nullptr);
    // A null from Variable_DeclareGlobal is therefore not a sign of failure by itself, since
    // refused ids give null too; the flag tells the two apart.
    EXPECT_TRUE(Variable_IsGlobalDeclared(LinkScore.id));
    EXPECT_FALSE(g_GlobalVariables->Exists(LinkScore.id));
}

TEST_F(VariableSlots, GlobalsSaveIncludesSlotHeldGlobals) {
    ScriptValue text = Str("hero");
    Variable_SetGlobal(LinkScore.id, NoArrayIndex, &text);
    ScriptValue_Free(&text);
    ScriptValue three = Real(3);
    Variable_SetGlobal(LinkLives.id, NoArrayIndex, &three);
    ScriptValue grid = Real(8);
    // Index 2 makes row 0 three elements long: 0, 0 and 8.
    Variable_SetGlobal(LinkBoth.id, 2, &grid);
    ScriptValue plain = Real(-1);
    Variable_SetGlobal(LinkPlain.id, NoArrayIndex, &plain);
    Variable_DeclareGlobal(LinkPlain.id);

    Buffer_Standard buffer(1, eBuffer_Grow, 1);
    Variable_SaveGlobals(&buffer);
    int32_t saved = buffer.GetPosition();

    // The entries are the list's stored form: the list entry, then the slots in order.
    Bytes expected = Bytes() << int32_t{4} << "vt_slot_plain";
    StoredReal(expected, -1) << "vt_slot_score";
    StoredString(expected, "hero") << "vt_slot_lives";
    // An array is stored as its kind, the number of rows, the length of the row and then its
    // elements, each with a kind of its own. The count of 4 at the front covers one list entry and
    // three slots; slot 1 has no name to be stored under and is left out.
    StoredReal(expected, 3) << "vt_slot_both" << int32_t{VALUE_ARRAY} << int32_t{1} << int32_t{3};
    StoredReal(expected, 0);
    StoredReal(expected, 0);
    StoredReal(expected, 8);
    Bytes written = Written(buffer);
    ASSERT_GE(written.size(), expected.size());
    EXPECT_EQ(Bytes(written.begin(), written.begin() + expected.size()), expected);

    // A plain list reads them all back by name.
    buffer.Seek(0, 0);
    {
        // A list does not know about slots, so it takes in every entry. Its Load stops before the
        // flags, and the buffer has to be rewound before the globals are loaded from it.
        CVariableList asList;
        ASSERT_TRUE(asList.Load(&buffer));
        EXPECT_EQ(asList.count, 4);
        EXPECT_TRUE(asList.Exists(LinkBoth.id));
    }

    // Change everything, then load: the slots get their values back.
    Variable_InitGlobals();
    ScriptValue_InitReal(&g_GlobalSlots[1], 77);  // a slot no name uses
    ScriptValue other = Real(100);
    Variable_SetGlobal(LinkLives.id, NoArrayIndex, &other);
    buffer.Seek(0, 0);
    ASSERT_TRUE(Variable_LoadGlobals(&buffer));
    EXPECT_EQ(buffer.GetPosition(), saved);

    ASSERT_EQ(g_GlobalSlots[0].kind, VALUE_STRING);
    EXPECT_STREQ(g_GlobalSlots[0].str, "hero");
    EXPECT_EQ(g_GlobalSlots[2].real, 3);
    ASSERT_EQ(g_GlobalSlots[3].kind, VALUE_ARRAY);
    EXPECT_EQ(g_GlobalSlots[3].arr->owner, &g_GlobalSlots[3]);
    ScriptValue out = Undefined();
    EXPECT_TRUE(Variable_GetGlobal(LinkBoth.id, 2, &out));
    EXPECT_EQ(out.real, 8);
    EXPECT_EQ(g_GlobalSlots[1].real, 0);  // slots start again from 0, as the list does
    // LinkPlain alone stays in the list. The other three names have slots, so loading puts their
    // values there.
    EXPECT_EQ(g_GlobalVariables->count, 1);
    EXPECT_FALSE(g_GlobalVariables->Exists(LinkScore.id));
    EXPECT_TRUE(Variable_GetGlobal(LinkPlain.id, NoArrayIndex, &out));
    EXPECT_EQ(out.real, -1);
    EXPECT_TRUE(Variable_IsGlobalDeclared(LinkPlain.id));
}

TEST_F(VariableSlots, FreeReleasesSlotsAndMaps) {
    ScriptValue text = Str("abc");
    Variable_SetGlobal(LinkScore.id, NoArrayIndex, &text);
    ScriptValue_Free(&text);
    Variable_Free();
    EXPECT_EQ(g_GlobalSlots, nullptr);
    EXPECT_EQ(g_GlobalSlotCount, 0);
    EXPECT_EQ(g_GlobalVariables, nullptr);
    EXPECT_EQ(Variable_GlobalSlotOf(LinkScore.id), -1);
    // The built-ins are released as well, which is why SetUp registers them anew for each test.
    EXPECT_EQ(Variable_BuiltinCount(), 0);
    // Without slots the id goes to the list, made again on use.
    ScriptValue v = Real(2);
    Variable_SetGlobal(LinkScore.id, NoArrayIndex, &v);
    ASSERT_NE(g_GlobalVariables, nullptr);
    EXPECT_TRUE(g_GlobalVariables->Exists(LinkScore.id));
}

// ---------------------------------------------------------------------------
// Locals

TEST_F(Variables, LocalListsByDepth) {
    // Other code may have left lists in use, so depths are compared with this starting value and
    // not with 0.
    int32_t depth = VM_LocalsDepth();
    // Without a numbering every local goes to the list beside the slots.
    VMLocals* outer = VM_PushLocals(nullptr);
    VMLocals* inner = VM_PushLocals(nullptr);
    EXPECT_NE(outer, inner);
    EXPECT_EQ(VM_LocalsDepth(), depth + 2);
    ScriptValue v = Real(1);
    inner->Set(100001, NoArrayIndex, &v);
    outer->Set(100002, NoArrayIndex, &v);

    VM_PopLocals();
    // The pointer is still good after the pop, because the list object is kept for its depth and
    // handed out again by the next push at that depth.
    EXPECT_EQ(inner->Count(), 0);  // left behind empty
    EXPECT_EQ(outer->Count(), 1);
    // A list written after its call returned is emptied when it is handed out again.
    inner->Set(100003, NoArrayIndex, &v);
    EXPECT_EQ(VM_PushLocals(nullptr), inner);
    EXPECT_EQ(inner->Count(), 0);

    VM_PopLocals();
    VM_PopLocals();
    EXPECT_EQ(VM_LocalsDepth(), depth);
    EXPECT_EQ(outer->Count(), 0);
    VM_PopLocals();  // never below 0
    EXPECT_GE(VM_LocalsDepth(), 0);
}

// ---------------------------------------------------------------------------
// The error report's dump

TEST_F(VariableSlots, ErrorDumpOfLocalsAndGlobals) {
    TErrStreamConsole empty;
    Variable_DumpForError(&empty);
    std::string none = empty.Text() ? empty.Text() : "";
    // Without a frame only the globals show, and the slot-held globals always exist.
    EXPECT_EQ(none.substr(0, 93), Dashes + "\n");

    VMLocals locals;
    ScriptValue text = Str("loc");
    locals.Set(LinkPlain.id, NoArrayIndex, &text);
    ScriptValue_Free(&text);
    // Everything else in the frame is zero; the dump needs just the locals from it.
    VMFrame frame{};
    frame.locals = &locals;
    VM_CurrentFrame = &frame;
    ScriptValue seven = Real(7);
    // LinkHp has no global slot and goes to the list, while LinkLives goes to slot 2. The expected
    // text below depends on that split, as the list is printed before the slots.
    Variable_SetGlobal(LinkHp.id, NoArrayIndex, &seven);
    Variable_SetGlobal(LinkLives.id, NoArrayIndex, &seven);

    TErrStreamConsole console;
    Variable_DumpForError(&console);
    // Builds one dump line, name(id) = value. The slots nobody set still appear with 0, but slot 1
    // has no name and gets no line.
    auto line = [](const VariableLinkRecord& link, const char* value) {
        return std::string(link.name) + "(" + std::to_string(link.id) + ") = " + value + "\n";
    };
    // The list's globals, then the slot-held ones in slot order: score (0), lives (2), both (3).
    std::string expected = Dashes + "\nLocal Variables : \n" + line(LinkPlain, "\"loc\"") + Dashes +
                           "\nGlobal Variables : \n" + line(LinkHp, "7") + line(LinkScore, "0") +
                           line(LinkLives, "7") + line(LinkBoth, "0");
    EXPECT_EQ(console.Text(), expected);
}

TEST_F(Variables, ErrorDumpShowsOnlyNonEmptyLists) {
    TErrStreamConsole empty;
    // With no frame and no global set, not even the dashes are printed. In the slot tests the
    // globals section does appear, because slot-held globals exist from the start.
    Variable_DumpForError(&empty);
    EXPECT_EQ(empty.Text() ? std::string(empty.Text()) : std::string(), "");

    VMLocals locals;  // empty: no heading
    VMFrame frame{};
    frame.locals = &locals;
    VM_CurrentFrame = &frame;
    // 8589934592 does not fit in 32 bits, so the line also shows that a 64-bit integer is printed
    // in full.
    ScriptValue v = Int64(int64_t{1} << 33);
    Variable_SetGlobal(Id("big"), NoArrayIndex, &v);
    TErrStreamConsole console;
    Variable_DumpForError(&console);
    EXPECT_EQ(std::string(console.Text()),
              Dashes + "\nGlobal Variables : \n" + Name("big") + "(" + std::to_string(Id("big")) + ") = 8589934592\n");
}

TEST_F(Variables, ErrorReportCarriesTheDump) {
    std::string messages = TestFilePath("messages.txt");
    std::remove(messages.c_str());
    Code_Error_Reset();
    // Dialogs are on, but the unattended mode answers them, so the run does not wait for a user.
    // Errors are not made fatal, so control returns to the test.
    Option_ErrorDialogs = true;
    Option_AllErrorsFatal = false;
    Dialog_SetUnattended(true);
    ErrorForm_SetDialogFunction(nullptr);
    Console_SetOutputFile(messages.c_str());

    ScriptValue v = Real(5);
    Variable_SetGlobal(Id("reported"), NoArrayIndex, &v);
    Code_Error_Runtime("oops", false);  // unattended: the dialog answers Ignore

    // Detached before the file is read and removed, so later messages do not go to it.
    Console_SetOutputFile(nullptr);
    std::string text = ReadFile(messages);
    std::remove(messages.c_str());
    Code_Error_Reset();
    // An error can leave a room request or a quit behind. Both are cleared so that the tests after
    // this one start without them.
    RoomRequest = ROOM_REQUEST_NONE;
    Window_ClearQuit();
    std::string tail = Dashes + "\nGlobal Variables : \n" + Name("reported") + "(" + std::to_string(Id("reported")) +
                       ") = 5\n";
    // Without this check a text shorter than the tail would make the unsigned subtraction below
    // wrap round to a huge position. Only the end is compared, as the dump comes last in the
    // report.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
