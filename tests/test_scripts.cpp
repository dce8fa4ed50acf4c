/*
 * Checks calls of scripts by index, from loading to return. A SCPT chunk is built in memory,
 * dispatched, prepared and executed against a small table of native functions. The fixture
 * installs that table and fills the shared argument registers with marker values before each test.
 * The native functions copy what they see of the registers into globals, which the tests compare
 * with the arguments passed, while the registers after the call are compared with those before it.
 * Other tests damage single words of a chunk, name the wrong kind of entry or run a script from
 * source text, and expect a refusal or an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/ByteHelpers.h"
#include "tests/ContainerBytes.h"
#include "tests/ValueHelpers.h"

namespace {

// Made-up addresses that differ from each other, so swapped self and other show up. The functions
// here just store and compare them; nothing may read through them.
CObjectInstance* const SelfInstance = reinterpret_cast<CObjectInstance*>(0x1000);
CObjectInstance* const OtherInstance = reinterpret_cast<CObjectInstance*>(0x2000);

// What the recording script saw of the registers while it ran.
struct ScriptView {
    int calls = 0;
    CObjectInstance* self = nullptr;
    CObjectInstance* other = nullptr;
    // -1 is no possible count, so a script that did not run cannot pass for one called without
    // arguments.
    int argc = -1;
    int32_t argumentCount = -1;
    std::vector<std::string> registers;  // "r:<real>" or "s:<text>"
    // True when each args[i] is the address of register i, so that a write through args is a write
    // to the register itself.
    bool pointersAreRegisters = false;
};
ScriptView g_view;
// The 16 registers as text, followed by ArgumentCount as a 17th entry, so one vector comparison
// covers both.
std::vector<std::string> g_nestedBefore, g_nestedAfter;

// The top byte of kind is masked off before the type is compared. Reals print with six decimals,
// so 7 gives "r:7.000000"; comparing against Describe(Real(7)) avoids spelling that out.
std::string Describe(const ScriptValue& v) {
    if ((v.kind & 0xFFFFFF) == VALUE_STRING) return std::string("s:") + (v.str ? v.str : "");
    if ((v.kind & 0xFFFFFF) == VALUE_REAL) return "r:" + std::to_string(v.real);
    return "k:" + std::to_string(v.kind);
}
std::vector<std::string> Registers() {
    std::vector<std::string> out;
    for (int i = 0; i < ArgumentRegisterCount; ++i) out.push_back(Describe(*VM_ArgumentRegister(i)));
    return out;
}

// Runs as the called script, so the registers it reads are those of the call in progress.
// Everything is copied to g_view as text, because the registers have other contents once the call
// has returned.
ScriptValue* RecordScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc,
                          ScriptValue** args) {
    ++g_view.calls;
    g_view.self = self;
    g_view.other = other;
    g_view.argc = argc;
    g_view.argumentCount = ArgumentCount;
    g_view.registers = Registers();
    g_view.pointersAreRegisters = true;
    for (int i = 0; i < ArgumentRegisterCount; ++i)
        if (args[i] != &ArgumentRegisters[i]) g_view.pointersAreRegisters = false;
    // The result comes in holding the caller's value, which is released before the text is put
    // over it.
    ScriptValue_Free(result);
    ScriptValue_InitString(result, "done");
    return result;
}

// Calls script 0 with two arguments of its own and looks at its registers around it.
ScriptValue* NestedScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int, ScriptValue**) {
    g_nestedBefore = Registers();
    g_nestedBefore.push_back(std::to_string(ArgumentCount));
    // Two arguments against the four that the test passes to this script: a count or a register
    // left over from the inner call then differs from the earlier snapshot.
    ScriptValue inner[2] = {Str("inner"), Real(-1)};
    // Index 0 is fixed, so a test using this function has to load the recording script into the
    // first slot.
    Script_Execute(0, self, other, 2, result, inner);
    for (ScriptValue& v : inner) ScriptValue_Free(&v);
    g_nestedAfter = Registers();
    g_nestedAfter.push_back(std::to_string(ArgumentCount));
    return result;
}

void SomeEvent(CObjectInstance*, CObjectInstance*) {}

// Code indices in the chunks are positions in this table. The third entry has an event function
// and no script function, so index 2 is in range and still cannot serve as a script.
const CompiledCodeEntry Entries[] = {
    {"vns_Script_scr_record", nullptr, RecordScript},
    {"vns_Script_scr_nested", nullptr, NestedScript},
    {"vns_Object_obj_a_Create_0", SomeEvent, nullptr},
};
const CompiledGameCode Game = {Entries, 3, nullptr, nullptr, 0, 0, nullptr, 0};

struct ScriptRecord {
    const char* name;  // null: empty slot
    int32_t codeIndex;
};

// Writes the count, one offset word per slot, then for each named script its text followed by a
// two-word record of name and code index. With one script the record is therefore the last 8
// bytes, which the damage cases rely on.
ChunkData ScriptChunk(const std::vector<ScriptRecord>& scripts) {
    ChunkData c;
    c.Word(static_cast<uint32_t>(scripts.size()));
    std::vector<size_t> slots;
    for (size_t i = 0; i < scripts.size(); ++i) slots.push_back(c.Word(0));
    for (size_t i = 0; i < scripts.size(); ++i) {
        // The slot keeps its 0 offset, which the loader takes as an empty slot that still counts
        // towards Script_Count.
        if (!scripts[i].name) continue;
        uint32_t name = c.Text(scripts[i].name);
        c.Patch(slots[i], c.Here());
        c.Word(name);
        c.Word(static_cast<uint32_t>(scripts[i].codeIndex));
    }
    return c;
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style runs the death test in a freshly started copy of the program
        // instead of carrying on from a plain fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dialog_SetUnattended(true);
        Code_InstallCompiledCode(&Game);
        Code_Error_Reset();
        g_view = ScriptView{};
        for (int i = 0; i < ArgumentRegisterCount; ++i) {
            ScriptValue_Free(&ArgumentRegisters[i]);
            // Odd registers hold texts such as "caller1", even ones reals such as 102. Both kinds
            // have to come back after a call, and neither equals the real 0 expected above the
            // count.
            ArgumentRegisters[i] = i % 2 ? Str(("caller" + std::to_string(i)).c_str()) : Real(100 + i);
        }
        ArgumentCount = 16;
    }
    void TearDown() override {
        Script_Clear();
        IFFWad_Free();
        Code_InstallCompiledCode(nullptr);
        Code_FreeArguments();
        Code_Error_Reset();
        RoomRequest = ROOM_REQUEST_NONE;
        Window_ClearQuit();
    }
    bool Load(const std::vector<ScriptRecord>& scripts) {
        m_data = ScriptChunk(scripts).Container("SCPT");
        return Dispatch(m_data);
    }
    // A member, so the container's bytes outlive Load and stay in place while the test uses the
    // scripts.
    Bytes m_data;
};

// Slot 1 is empty and 3 is just past the end: both give "<undefined>" as name and null from
// Script_Get. The empty slot does not shift its neighbours, so scr_nested keeps index 2.
TEST_F(ScriptTest, LoadsSlotsNamesAndLookups) {
    ASSERT_TRUE(Load({{"scr_record", 0}, {nullptr, 0}, {"scr_nested", 1}}));
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(Script_Count(), 3);
    EXPECT_TRUE(Script_Exists(0));
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_FALSE(Script_Exists(3));
    EXPECT_FALSE(Script_Exists(-1));
    EXPECT_STREQ(Script_Name(2), "scr_nested");
    EXPECT_STREQ(Script_Name(1), "<undefined>");
    EXPECT_STREQ(Script_Name(3), "<undefined>");
    EXPECT_EQ(Script_Find("scr_nested"), 2);
    EXPECT_EQ(Script_Find("SCR_nested"), -1);  // names compare with case
    EXPECT_EQ(Script_Find("scr_nest"), -1);
    EXPECT_EQ(Script_Get(1), nullptr);
    EXPECT_EQ(Script_Get(3), nullptr);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_EQ(Script_Get(0)->nativeEntry, &Entries[0]);
}

TEST_F(ScriptTest, ThreeArgumentsLeaveTheRestZeroAndTheCallerRestored) {
    ASSERT_TRUE(Load({{"scr_record", 0}}));
    ASSERT_TRUE(Script_Prepare());
    std::vector<std::string> before = Registers();
    ScriptValue args[3] = {Real(7), Str("two"), Real(-3.5)};
    ScriptValue result = Real(0);
    ASSERT_TRUE(Script_Execute(0, SelfInstance, OtherInstance, 3, &result, args));

    EXPECT_EQ(g_view.calls, 1);
    EXPECT_EQ(g_view.self, SelfInstance);
    EXPECT_EQ(g_view.other, OtherInstance);
    EXPECT_EQ(g_view.argc, 3);
    EXPECT_EQ(g_view.argumentCount, 3);
    EXPECT_TRUE(g_view.pointersAreRegisters);
    ASSERT_EQ(g_view.registers.size(), 16u);
    EXPECT_EQ(g_view.registers[0], Describe(args[0]));
    EXPECT_EQ(g_view.registers[1], "s:two");
    EXPECT_EQ(g_view.registers[2], Describe(args[2]));
    // The caller had values in these registers too, for example "caller3" in register 3. Reading
    // real 0 shows that they were hidden from the script and not merely left alone.
    for (int i = 3; i < 16; ++i) EXPECT_EQ(g_view.registers[i], Describe(Real(0))) << "register " << i;

    EXPECT_EQ(Registers(), before);
    EXPECT_EQ(ArgumentCount, 16);
    EXPECT_EQ(Describe(result), "s:done");
    EXPECT_EQ(Describe(args[1]), "s:two");  // the arguments were copied, not taken
    for (ScriptValue& v : args) ScriptValue_Free(&v);
    ScriptValue_Free(&result);
}

// Sixteen is the highest count allowed. Each value is ten times its position, so argument15 must
// be 150 and a shifted register is noticed.
TEST_F(ScriptTest, SixteenArgumentsReachArgumentFifteen) {
    ASSERT_TRUE(Load({{"scr_record", 0}}));
    ASSERT_TRUE(Script_Prepare());
    ScriptValue args[16];
    for (int i = 0; i < 16; ++i) args[i] = Real(i * 10);
    ScriptValue result = Real(0);
    ASSERT_TRUE(Script_Execute(0, SelfInstance, OtherInstance, 16, &result, args));
    EXPECT_EQ(g_view.argumentCount, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_view.registers[i], Describe(Real(i * 10))) << "argument" << i;
    ScriptValue_Free(&result);
}

TEST_F(ScriptTest, NestedCallLeavesTheCallersRegistersAsTheyWere) {
    ASSERT_TRUE(Load({{"scr_record", 0}, {"scr_nested", 1}}));
    ASSERT_TRUE(Script_Prepare());
    ScriptValue args[4] = {Str("a"), Real(1), Str("c"), Real(3)};
    ScriptValue result = Real(0);
    ASSERT_TRUE(Script_Execute(1, SelfInstance, OtherInstance, 4, &result, args));
    EXPECT_EQ(g_view.argumentCount, 2);
    EXPECT_EQ(g_view.registers[0], "s:inner");
    ASSERT_EQ(g_nestedBefore.size(), 17u);
    EXPECT_EQ(g_nestedBefore[0], "s:a");
    // Entry 16 is the count: the outer script was given four arguments, and must find four again
    // after the inner call with two.
    EXPECT_EQ(g_nestedBefore[16], "4");
    EXPECT_EQ(g_nestedAfter, g_nestedBefore);
    for (ScriptValue& v : args) ScriptValue_Free(&v);
    ScriptValue_Free(&result);
}

TEST_F(ScriptTest, SeventeenArgumentsAreARunTimeError) {
    ASSERT_TRUE(Load({{"scr_record", 0}}));
    ASSERT_TRUE(Script_Prepare());
    ScriptValue args[17];
    for (ScriptValue& v : args) v = Real(1);
    ScriptValue result = Real(0);
    // The call runs in a child process, which must end with code 1 and print the message. Nothing
    // it does reaches this process, so g_view and the registers are still untouched for the second
    // half.
    EXPECT_EXIT(Script_Execute(0, SelfInstance, OtherInstance, 17, &result, args), ::testing::ExitedWithCode(1),
                "Too many arguments: 17");
    // During a watch evaluation the error only marks the watch: nothing runs.
    g_WatchEvaluation = true;
    std::vector<std::string> before = Registers();
    EXPECT_FALSE(Script_Execute(0, SelfInstance, OtherInstance, 17, &result, args));
    g_WatchEvaluation = false;
    EXPECT_EQ(g_view.calls, 0);
    EXPECT_EQ(Registers(), before);
    EXPECT_EQ(ArgumentCount, 16);
}

TEST_F(ScriptTest, IndexWithoutAScriptRunsNothing) {
    // Index 0 is an empty slot, 2 is one past the end, and -1 and 100000 are far outside. All must
    // return false without touching the result, which stays 5.
    ASSERT_TRUE(Load({{nullptr, 0}, {"scr_record", 0}}));
    ASSERT_TRUE(Script_Prepare());
    ScriptValue result = Real(5);
    for (int index : {0, 2, -1, 100000}) {
        EXPECT_FALSE(Script_Execute(index, SelfInstance, OtherInstance, 0, &result, nullptr)) << index;
    }
    EXPECT_EQ(g_view.calls, 0);
    EXPECT_EQ(Describe(result), Describe(Real(5)));
}

TEST_F(ScriptTest, ScriptNamingAnEventFailsToPrepare) {
    // Loading succeeds because index 2 lies inside the table; the missing script function is found
    // by Script_Prepare, whose error names the script.
    ASSERT_TRUE(Load({{"scr_record", 0}, {"scr_bad", 2}}));
    EXPECT_FALSE(Script_Prepare());
    ASSERT_NE(g_ErrorLast, nullptr);
    EXPECT_NE(std::string(g_ErrorLast).find("COMPILATION ERROR in Script: scr_bad\n"), std::string::npos)
        << g_ErrorLast;
}

// A parse step that accepts any text; with the tree interpreter selected the
// code then fails at run time without instances.
bool AcceptParse(CCode*) { return true; }
const CodeCompiler AcceptCompiler = {AcceptParse, nullptr};

TEST_F(ScriptTest, TextScriptFailureGainsTheScriptPrefix) {
    // With no compiled game code installed, the second word of a record is the offset of the
    // source text and not a code index, so the chunk is written by hand here instead of through
    // ScriptChunk.
    Code_InstallCompiledCode(nullptr);
    Code_InstallCompiler(&AcceptCompiler);
    bool useBytecode = g_UseBytecode;
    g_UseBytecode = false;
    ChunkData c;
    c.Word(1);
    size_t slot = c.Word(0);
    uint32_t name = c.Text("scr_text");
    uint32_t text = c.Text("return 1");
    c.Patch(slot, c.Here());
    c.Word(name);
    c.Word(text);
    m_data = c.Container("SCPT");
    ASSERT_TRUE(Dispatch(m_data));
    ASSERT_TRUE(Script_Prepare());
    ASSERT_NE(Script_Get(0)->GetCode(), nullptr);
    EXPECT_STREQ(Script_Get(0)->GetSourceText(), "return 1");

    std::vector<std::string> before = Registers();
    ScriptValue result = Real(0);
    // The same value is passed as argument and as result. The failed call must still put the
    // caller's registers back and leave the text "ERROR" in the result.
    EXPECT_FALSE(Script_Execute(0, nullptr, nullptr, 1, &result, &result));
    ASSERT_NE(g_LastCompileError, nullptr);
    // rfind with position 0 can match only at the start, so this asks for the prefix at the very
    // beginning of the message.
    EXPECT_EQ(std::string(g_LastCompileError).rfind("In script scr_text:\n", 0), 0u) << g_LastCompileError;
    EXPECT_EQ(Describe(result), "s:ERROR");
    EXPECT_EQ(Registers(), before);
    ScriptValue_Free(&result);
    g_UseBytecode = useBytecode;
    Code_InstallCompiler(nullptr);
}

struct DamageCase {
    const char* what;
    void (*damage)(Bytes& data);
};

// Offsets count from the start of the container: 16 is the script count, 20 the first slot's
// offset. From the end, the last word is the code index and the one before it the name. Size minus
// 4 leaves room for half a record; 3 is one past the three entries; 0xFFFFFFFE is -2, since -1 is
// accepted.
const DamageCase Damages[] = {
    {"count past the chunk", [](Bytes& d) { PutWord(d, 16, 1000); }},
    {"record outside the chunk", [](Bytes& d) { PutWord(d, 20, static_cast<uint32_t>(d.size())); }},
    {"record straddling the end", [](Bytes& d) { PutWord(d, 20, static_cast<uint32_t>(d.size() - 4)); }},
    {"name text outside the data", [](Bytes& d) { PutWord(d, d.size() - 8, 0xFFFFFF00u); }},
    {"code index past the table", [](Bytes& d) { PutWord(d, d.size() - 4, 3); }},
    {"negative code index", [](Bytes& d) { PutWord(d, d.size() - 4, 0xFFFFFFFEu); }},
};

TEST_F(ScriptTest, DamagedChunkIsRefusedAndNothingKept) {
    for (const DamageCase& c : Damages) {
        SCOPED_TRACE(c.what);
        // Each case starts from a sound chunk, so the one changed word is what causes the refusal.
        m_data = ScriptChunk({{"scr_record", 0}}).Container("SCPT");
        c.damage(m_data);
        ExpectDispatchRefused(m_data, "SCPT");
        EXPECT_EQ(Script_Count(), 0);
        EXPECT_EQ(Script_Find("scr_record"), -1);
    }
}

// -1 means a script without code: it loads, prepares and returns true with the result unchanged,
// unlike an empty slot, for which Script_Execute returns false.
TEST_F(ScriptTest, MinusOneCodeIndexRunsNothingButSucceeds) {
    ASSERT_TRUE(Load({{"scr_none", -1}}));
    ASSERT_TRUE(Script_Prepare());
    ScriptValue result = Real(2);
    EXPECT_TRUE(Script_Execute(0, SelfInstance, OtherInstance, 0, &result, nullptr));
    EXPECT_EQ(Describe(result), Describe(Real(2)));
}

}  // namespace
