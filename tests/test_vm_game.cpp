// Game files of assembled bytecode, made by the writer, run through the real
// start-up with no compiled game code: events and scripts run in the
// interpreter, the trace names them, errors name the code, line and line text,
// and damaged bytecode or side files are found before anything runs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// True only for a normal exit with a code other than 0. A child killed by a signal gives false, so
// a crash does not pass for a refusal.
bool ExitedNonZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Lines written by Print, in order. Built-ins are plain function pointers and cannot carry state
// of their own, so the list is global and has to be cleared before each run.
std::vector<std::string> g_printed;

// Joins all arguments into one line: strings as they are, a null string as nothing, other kinds
// through "%g", so the real 15 becomes "15". The line goes to g_printed for tests that run in this
// process and to stderr for death tests, whose child's g_printed the parent cannot see.
void Print(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if ((args[i].kind & KIND_MASK) == VALUE_STRING) {
            line += args[i].str ? args[i].str : "";
        } else {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", ScriptValue_AsReal(args[i]));
            line += buffer;
        }
    }
    g_printed.push_back(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    // The calling bytecode takes one value off the stack after the call (popz.v), so the built-in
    // sets its result even though nobody uses it.
    ScriptValue_InitReal(result, 0);
}

// Lets the bytecode end the game itself. The tests then expect Runner_CloseGame to return 0.
void End(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    Game_End();
    ScriptValue_InitReal(result, 0);
}

// A game of one object whose create event is the assembled text, and a script
// scr_triple (argument-free: triples the global "n").
struct AssembledGame {
    GameData::GameDataBuilder builder;
    // Only this path goes on the command line. The side file is not named there; it shares the
    // stem vm_game and differs in its extension.
    std::string path = TestFilePath("vm_game.win");
    std::string side = TestFilePath("vm_game.zrdebug");

    // Leaves the code without source text when createSource is empty. The checks are EXPECT, not
    // ASSERT, because ASSERT returns from the function and cannot be used in a constructor.
    AssembledGame(const std::string& create, const std::string& createSource = "") {
        std::string error;
        EXPECT_TRUE(builder.AddAssembledCode("vns_Object_obj_Create_0", create, &error)) << error;
        if (!createSource.empty()) builder.SetCodeSource("vns_Object_obj_Create_0", createSource);
        AddTheRest();
    }
    // A create event of hand-made words.
    explicit AssembledGame(const std::vector<uint8_t>& create) {
        // The bytes bypass the assembler, so a test can choose opcodes, branch distances and
        // missing operands freely.
        builder.AddCode("vns_Object_obj_Create_0", create);
        AddTheRest();
    }
    void AddTheRest() {
        std::string error;
        // Reads global.n, so the caller must set it first: with n = 5 the script returns 5 * 3 =
        // 15.
        EXPECT_TRUE(builder.AddAssembledCode("vns_Script_scr_triple",
                                             "push.v global.n\npush.i 3\nmul.i.v\nret.v\n", &error))
            << error;
        GameData::ObjectDef object;
        object.name = "obj";
        // The event finds its code by name, so this must be the same name both constructors give
        // the code they add.
        object.events.push_back(GameData::ObjectEvent{0, 0, "vns_Object_obj_Create_0"});
        builder.AddObject(object);
        GameData::ScriptDef script;
        script.name = "scr_triple";
        script.code = "vns_Script_scr_triple";
        builder.AddScript(script);
        GameData::RoomDef room;
        room.name = "first";
        GameData::RoomInstance instance;
        instance.object = "obj";
        room.instances.push_back(instance);
        builder.AddRoom(room);
        // Index 0 is the one room added above.
        builder.General().roomOrder = {0};
        builder.General().displayName = "VMGameTest";
    }
    // The result of remove is ignored, since the side file exists only if a test had it written.
    ~AssembledGame() {
        std::remove(path.c_str());
        std::remove(side.c_str());
    }
    // Must return void for ASSERT_TRUE to compile. The side file is written only when the builder
    // has debug data.
    void Write() {
        std::string error;
        ASSERT_TRUE(builder.WriteFile(path, &error)) << error;
        if (builder.HasDebugFile()) {
            std::vector<uint8_t> debug = builder.BuildDebugFile();
            WriteFile(side, std::string(debug.begin(), debug.end()));
        }
    }
};

class VMGame : public ::testing::Test {
protected:
    // g_printed and the run switches belong to the whole process, so each test starts from set
    // values and TearDown puts the switches back.
    void SetUp() override {
        g_printed.clear();
        Run_SleepEnabled = 0;
    }
    // Closes the game only while open is set. A test that closes the game itself clears the flag
    // first, or the game would be closed twice.
    void TearDown() override {
        if (open) Runner_CloseGame();
        Run_SleepEnabled = 1;
        VM_UseDecoded = true;
    }
    // Opens the game file with the tests' own built-ins registered first.
    bool Open(AssembledGame& game, const std::string& options = "") {
        game.Write();
        // Loading already refuses calls to functions that do not exist, so both names must be
        // known before Runner_OpenGame.
        Code_Function_Add("tv_print", Print, -1);
        Code_Function_Add("tv_end", End, 0);
        // Set before the call, so TearDown also closes after an open that failed.
        open = true;
        // The options are joined straight to the path, so they must begin with a space.
        return Runner_OpenGame(nullptr, ("-game " + game.path + options).c_str());
    }
    bool open = false;
};

// Each .pos is a character position in CreateSource: 0 lies on its first line, 21 on the second,
// which starts at 19. The event sets global.n to 5, keeps the script's 15 in local.t and prints
// it.
const char* const CreateCode =
    ".pos 0\n"
    "push.s \"hello\"\nconv.s.v\ncall.i tv_print 1\npopz.v\n"
    ".pos 21\n"
    "push.i 5\npop.v.i global.n\ncall.i scr_triple 0\npop.v.v local.t\n"
    "push.v local.t\ncall.i tv_print 1\npopz.v\n"
    ".pos 43\n"
    "call.i tv_end 0\npopz.v\n";
const char* const CreateSource = "tv_print(\"hello\");\nn = 5; t = scr_triple();\ntv_print(t); tv_end();\n";

TEST_F(VMGame, AssembledEventsAndScriptsRunAndEndTheGame) {
    AssembledGame game(CreateCode, CreateSource);
    ASSERT_TRUE(Open(game));
    Runner_StepFrames(10);
    EXPECT_EQ(g_printed, (std::vector<std::string>{"hello", "15"}));
    open = false;
    EXPECT_EQ(Runner_CloseGame(), 0);
}

TEST_F(VMGame, TraceNamesEachScriptRun) {
    AssembledGame game(CreateCode);
    std::string trace = TestFilePath("vm_game_trace.txt");
    ASSERT_TRUE(Open(game, " -trace -debugoutput " + trace));
    Runner_StepFrames(10);
    open = false;
    // The trace is read only after the game is closed, when the run has finished with the file.
    EXPECT_EQ(Runner_CloseGame(), 0);
    std::string text = ReadFile(trace);
    EXPECT_NE(text.find("script = vns_Object_obj_Create_0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("script call = scr_triple\n"), std::string::npos);
    EXPECT_NE(text.find("func call = tv_print\n"), std::string::npos);
    std::remove(trace.c_str());
}

TEST_F(VMGame, ErrorsNameTheCodeLineAndLineText) {
    AssembledGame game(".pos 0\npush.i 1\npop.v.i global.a\n.pos 8\npush.d 1\npush.d 0\ndiv.d.d\npopz.d\n",
                       "a = 1;\nb = 1 / 0;\n");
    EXPECT_EXIT(
        {
            Open(game);
            Runner_StepFrames(10);
        },
        ::testing::ExitedWithCode(255), "DoDiv :: Divide by zero(.|\n)*vns_Object_obj_Create_0 \\(line 2\\)(.|\n)*b = 1 / 0;");
}

struct DamageCase {
    const char* what;
    const char* code;
    const char* message;
};

TEST_F(VMGame, DamagedBytecodeIsRefusedBeforeItRuns) {
    // In "paths disagree" the branch reaches join with an empty stack, while falling through
    // arrives with an extra int. In "read as another type" an int is pushed but popz.v takes a
    // variable.
    const DamageCase cases[] = {
        {"read below the frame", "popz.v\n", "value read below its frame"},
        {"read as another type", "push.i 1\npopz.v\n", "value read as another type"},
        {"paths disagree", "push.b 1\nbt join\npush.i 1\njoin:\nexit.i\n", "value stack differs where paths meet"},
        {"unknown type", "neg.7\n", "unknown type"},
        {"unknown function", "call.i 99999 0\npopz.v\n", "function does not exist"},
        {"literal break", "break 0\n", "break instruction in game data"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        AssembledGame game(c.code);
        std::string pattern = std::string("Game data damaged: chunk CODE, offset [0-9]+: ") + c.message;
        EXPECT_EXIT(
            {
                std::exit(Open(game) ? 0 : 3);
            },
            ExitedNonZero, pattern);
    }
}

TEST_F(VMGame, HandMadeWordsAreChecked) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Words are stored low byte first, so the opcode is the fourth byte of each. The last case is
    // a push with no operand bytes behind it.
    const Case cases[] = {
        {"unknown opcode", {0, 0, 0, 0x17}, "unknown opcode"},
        // b +2 lands on the low word of push.l's operand.
        {"branch into an operand", {2, 0, 0, 0xB7, 0, 0, 3, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0}, "branch target is not an instruction"},
        {"operand past the end", {0, 0, 0, 0xC0}, "operand past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AssembledGame game(c.bytes);
        EXPECT_EXIT(std::exit(Open(game) ? 0 : 3), ExitedNonZero,
                    std::string("Game data damaged: chunk CODE, offset [0-9]+: ") + c.message);
    }
}

TEST_F(VMGame, DamagedSideFileIsIgnoredWithAConsoleLine) {
    AssembledGame game(CreateCode, CreateSource);
    // Written here and not through Open, which would write the side file again and undo the
    // damage. For the same reason the built-ins are registered by hand below.
    game.Write();
    // An odd number of line words: the side file is damaged.
    std::vector<uint8_t> debug = game.builder.BuildDebugFile();
    size_t dbgiCount = 16;  // FORM, L, "DBGI", N: the count word follows
    // Only the low byte of the count is read, enough to show that this small file has entries.
    uint32_t count = debug[dbgiCount];
    ASSERT_GT(count, 0u);
    // Position of the first code's line block, counted from the start of the file, put together
    // from its three low bytes.
    uint32_t block = debug[dbgiCount + 4] | debug[dbgiCount + 5] << 8 | debug[dbgiCount + 6] << 16;
    // The block starts with its number of words. Entries are pairs, so the number is even and
    // adding 1 makes it odd without a carry into the next byte.
    debug[block] = static_cast<uint8_t>(debug[block] + 1);
    WriteFile(game.side, std::string(debug.begin(), debug.end()));
    Code_Function_Add("tv_print", Print, -1);
    Code_Function_Add("tv_end", End, 0);
    EXPECT_EXIT(
        {
            Runner_OpenGame(nullptr, ("-game " + game.path).c_str());
            Runner_StepFrames(10);
            std::exit(Runner_CloseGame());
        },
        ::testing::ExitedWithCode(0), "Debug file damaged: chunk DBGI(.|\n)*hello");
}

// An event that deletes its own object goes on to its end: the object's
// events, and the code object and buffer of the one running, go with it, so
// what the run still reads of them (the buffer's decoded form, its texts and
// locals) must outlive the call. Both forms of the run read them.
TEST_F(VMGame, AnEventThatDeletesItsOwnObjectRunsToItsEnd) {
    for (const bool decoded : {true, false}) {
        SCOPED_TRACE(decoded ? "decoded" : "words");
        // SetUp runs once for the test, not once per pass, so the lines of the first pass must be
        // dropped here.
        g_printed.clear();
        // Object 0 is the game's only object, the one running this event. The string, the script
        // call and the local after the deletion each need something the run must still hold.
        AssembledGame game(
            "push.i 0\nconv.i.v\ncall.i object_delete 1\npopz.v\n"
            "push.s \"after\"\nconv.s.v\ncall.i tv_print 1\npopz.v\n"
            "push.i 5\npop.v.i global.n\ncall.i scr_triple 0\npop.v.v local.t\n"
            "push.v local.t\ncall.i tv_print 1\npopz.v\n"
            "call.i tv_end 0\npopz.v\n");
        // Chosen before the game opens, so no part of it runs in the other form. TearDown restores
        // the default.
        VM_UseDecoded = decoded;
        ASSERT_TRUE(Open(game));
        Runner_StepFrames(10);
        EXPECT_EQ(g_printed, (std::vector<std::string>{"after", "15"}));
        open = false;
        EXPECT_EQ(Runner_CloseGame(), 0);
    }
}

}  // namespace
