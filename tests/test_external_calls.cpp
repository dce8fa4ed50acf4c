// Calls into shared libraries that game code defines (the external_* rows),
// and extension packages read from the game data: their preparation, start
// and end, and the ways game code calls their functions. The library is the
// tests' own (tests/dll_testlib), with a call and a load counter.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_DLL.h"
#include "Files/Variable/Variable_Main.h"
#include "tests/CaptureConsole.h"
#include "tests/PlatformGame.h"

namespace {

// Opens small games and checks, through the built-in functions that game code calls, how outside
// functions are defined, called and freed. The first half defines functions of the test library
// from code; the second puts extension packages into the builder, opens the game and calls them by
// name, by id and from bytecode. Results are checked against two outside witnesses: a call count
// read from the library and a load count read from the environment. Packages must be in the
// builder before Open, and the library may stay mapped from one test to the next, so counts are
// compared as differences.
const char* const Lib = DLL_TESTLIB;

// A counter of the library as the library itself reports it (read through a
// handle of the test's own, which does not load it a second time).
double LibCounter(const char* name) {
    // RTLD_NOLOAD gives a handle when the library is already mapped, so the counter read is that
    // of the copy the game uses. The second dlopen covers the case where nothing has loaded it
    // yet.
    void* handle = dlopen(Lib, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) handle = dlopen(Lib, RTLD_NOW);
    // A missing symbol gives -1 instead of a call through null. Two such readings would compare
    // equal, so the name passed in must be one the library exports.
    auto read = reinterpret_cast<double (*)()>(dlsym(handle, name));
    double value = read ? read() : -1;
    dlclose(handle);
    return value;
}
double Loads() {
    // The count lives in the environment, not in the library, so it survives the library being
    // unmapped and loaded again. Unset counts as 0.
    const char* loads = std::getenv("VIMBLE_TESTLIB_LOADS");
    return loads ? std::atof(loads) : 0;
}
// The library is mapped now.
bool Mapped() {
    // A successful dlopen takes a reference even with RTLD_NOLOAD. It has to be given back below,
    // or the check itself would keep the library mapped after the game frees it.
    void* handle = dlopen(Lib, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Starts a game with the default switches before the test body. The assertion in SetUp is fatal,
// so a game that fails to open skips the body instead of running it without one.
class ExternalCalls : public PlatformGame {
protected:
    void SetUp() override {
        PlatformGame::SetUp();
        ASSERT_TRUE(Open());
    }
    // external_define(Lib, name, cdecl, result type, count, types...).
    double Define(const char* name, double resultType, std::vector<double> types, std::string* error = nullptr) {
        // The argument order is library, name, calling convention, result type, count, then the
        // types. Define("add2", 0, {0, 0}) therefore passes Lib, "add2", 0, 0, 2, 0, 0. Type 0 is
        // a real and 1 a string.
        std::vector<Arg> args = {Lib, name, 0, resultType, static_cast<double>(types.size())};
        for (double t : types) args.push_back(t);
        Value r;
        // A start value that is neither an id nor the -1 of a failed definition, so a call that
        // leaves the result untouched can be told from both.
        r.v.real = -99;
        Call(&r, "external_define", args, error);
        return r.Number();
    }
};

TEST_F(ExternalCalls, TwoRealsAddAndAWrongCountCallsNothing) {
    const double id = Define("add2", 0, {0, 0});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Number("external_call", {id, 2, 3}), 5);
    EXPECT_EQ(Number("external_call2", {id, 2.5, -1}), 1.5);
    // A result of 0 could also come from a function that ran, so the library's own count is taken
    // before the refused calls and compared after them.
    const double calls = LibCounter("testlib_calls");
    EXPECT_EQ(Shown("external_call", {id, 2}), "0");
    EXPECT_EQ(Shown("external_call", {id, 2, 3, 4}), "0");
    EXPECT_EQ(Shown("external_call1", {id, 2}), "0");
    // Ids come from definitions, so one a hundred higher stands for no record here and must give 0
    // as a wrong count does.
    EXPECT_EQ(Shown("external_call", {id + 100, 2, 3}), "0") << "an id never defined";
    EXPECT_EQ(LibCounter("testlib_calls"), calls) << "no call reached the library";
}

TEST_F(ExternalCalls, SixteenRealsArriveInOrderAndSumExactly) {
    std::vector<double> types(16, 0);
    const double id = Define("sum16", 0, types);
    ASSERT_GE(id, 0);
    std::vector<Arg> args = {id};
    double expected = 0;
    for (int i = 1; i <= 16; ++i) {
        args.push_back(i + 0.25);
        // The library weights each value by its position, so swapped arguments change the sum:
        // with 1.25 and 2.25 the right order gives 5.75 and the wrong one 4.75. Quarters are exact
        // in binary and the total is 1530, so comparing for equality is sound.
        expected += i * (i + 0.25);
    }
    EXPECT_EQ(Number("external_call", args), expected);
    // The fixed form of five reals.
    Value r;
    // This form takes no count and no types, since the name fixes both at five reals.
    Call(&r, "external_define5", {Lib, "sum5", 0});
    ASSERT_GE(r.Number(), 0);
    // The values arrive as decimal digits, the first as units: 1 + 20 + 300 + 4000 + 50000.
    // Reversed arguments would give 12345.
    EXPECT_EQ(Number("external_call5", {r.Number(), 1, 2, 3, 4, 5}), 54321);
    EXPECT_EQ(Number("external_call", {id, 1}), 0) << "more values than any function takes are refused";
}

TEST_F(ExternalCalls, DefinitionsRefuseWhatCannotBeCalled) {
    // The rows sit on both sides of two limits. Seventeen arguments are one too many; five with a
    // string among them are refused while five reals pass, and four may mix strings and reals.
    struct Case {
        const char* name;
        std::vector<double> types;
        const char* error;  // "" for a definition that succeeds
    } cases[] = {
        {"sum16", std::vector<double>(17, 0), "DLL functions can have at most 16 arguments"},
        {"sum5", {0, 0, 1, 0, 0}, "DLL functions with more than 4 arguments cannot have string arguments"},
        {"sum5", {0, 0, 0, 0, 0}, ""},
        {"mixed4", {1, 0, 1, 0}, ""},
        {"no_such_export", {0}, "Error defining an external function."},
    };
    for (const Case& c : cases) {
        std::string error;
        const double id = Define(c.name, 0, c.types, &error);
        // An empty error text marks a row that must succeed; there both the silence and a usable
        // id are checked. For the other rows the message is what counts.
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_GE(id, 0) << c.name;
        }
    }
    // The count must match the types given.
    std::string error;
    Value r;
    // The count says 0 but one type follows it, which is an error. The next call drops that extra
    // value and succeeds.
    Call(&r, "external_define", {Lib, "zero_args", 0, 0, 0, 0}, &error);
    EXPECT_NE(error.find("Wrong number of arguments to external_define()"), std::string::npos) << error;
    Call(&r, "external_define", {Lib, "zero_args", 0, 0, 0}, &error);
    // The string still held the previous message before this call, so an empty one also shows that
    // the second definition replaced it.
    EXPECT_EQ(error, "");
    EXPECT_EQ(Number("external_call", {r.Number()}), 42);
    // The function name is a valid one, which leaves the missing library as the cause of the -1
    // and the message.
    Call(&r, "external_define", {"no_such_library.so", "add2", 0, 0, 2, 0, 0}, &error);
    EXPECT_EQ(r.Number(), -1);
    EXPECT_NE(error.find("Error defining an external function."), std::string::npos) << error;
}

TEST_F(ExternalCalls, TypeCodesRoundToNearest) {
    // 1.4 rounds to 1: a string; 1.6 rounds to 2: a real.
    const double length = Define("text_length", 0, {1.4});
    const double echo = Define("echo", 0, {1.6});
    ASSERT_GE(length, 0);
    ASSERT_GE(echo, 0);
    EXPECT_EQ(Number("external_call", {length, "abcd"}), 4);
    EXPECT_EQ(Number("external_call", {echo, 7.5}), 7.5);
}

TEST_F(ExternalCalls, TextResultsAreCopiesAndNullIsAStringWithoutText) {
    const double greet = Define("greet", 1, {1});
    ASSERT_GE(greet, 0);
    // The first result is held across a second call of the same function. If it pointed into the
    // library's buffer, it would read "hello ann" by the last check.
    Value first;
    Call(&first, "external_call", {greet, "bob"});
    EXPECT_EQ(first.Shown(), "\"hello bob\"");
    EXPECT_EQ(Shown("external_call", {greet, "ann"}), "\"hello ann\"");
    EXPECT_EQ(first.Shown(), "\"hello bob\"") << "the library's buffer is not kept";
    const double none = Define("no_text", 1, {});
    Value r;
    Call(&r, "external_call", {none});
    // A null pointer from the library must still give a value of string kind, so code that tests
    // the type sees text. Whether it is stored as null or as an empty string is left open.
    EXPECT_EQ(ScriptValue_Kind(r.v), VALUE_STRING);
    EXPECT_TRUE(r.v.str == nullptr || r.v.str[0] == 0);
}

TEST_F(ExternalCalls, AValueOfTheOtherKindPassesNothingWild) {
    // A real where a text is declared arrives as "", a text where a real is declared as 0.
    const double mixed = Define("mixed4", 0, {1, 0, 1, 0});
    ASSERT_GE(mixed, 0);
    // The lengths 1 and 2 and the reals 1 and 2 give 2211. With a number for the first text it
    // falls to 2210, and with the text "77" for the second value to 2201; converting that text to
    // a number would have added 770.
    EXPECT_EQ(Number("external_call", {mixed, "a", 1, "bc", 2}), 1 + 10 + 200 + 2000);
    EXPECT_EQ(Number("external_call", {mixed, 12345, 1, "bc", 2}), 0 + 10 + 200 + 2000);
    EXPECT_EQ(Number("external_call", {mixed, "a", "77", "bc", 2}), 1 + 0 + 200 + 2000);
}

TEST_F(ExternalCalls, ALibraryLoadsOnceAndItsFreeStopsEveryFunction) {
    // Functions of earlier tests may hold the library: it goes first.
    Value r;
    Call(&r, "external_free", {Lib});
    // The load counts below hold only from an unmapped start. With the library still held, the
    // first definition might load nothing and the difference would be wrong.
    ASSERT_FALSE(Mapped());
    const double before = Loads();
    const double add = Define("add2", 0, {0, 0});
    const double echo = Define("echo", 0, {0});
    ASSERT_GE(add, 0);
    ASSERT_GE(echo, 0);
    // Two definitions from one library share a single load.
    EXPECT_EQ(Loads(), before + 1);
    EXPECT_EQ(Number("external_call", {echo, 3}), 3);
    // One free is enough however many functions were defined from the library: both records lose
    // it together, and there is no count of definitions to work off.
    Call(&r, "external_free", {Lib});
    EXPECT_FALSE(DLL_IsLoaded(static_cast<int>(add)));
    EXPECT_FALSE(DLL_IsLoaded(static_cast<int>(echo)));
    EXPECT_FALSE(Mapped()) << "freed once, the library is gone";
    // The code behind these ids is unmapped now, so the calls have to stop at the record and give
    // 0.
    EXPECT_EQ(Number("external_call", {add, 2, 3}), 0);
    EXPECT_EQ(Number("external_call", {echo, 3}), 0);
    // Defined again, it is loaded again; the older records stay without it.
    const double again = Define("add2", 0, {0, 0});
    EXPECT_EQ(Loads(), before + 2);
    EXPECT_EQ(Number("external_call", {again, 2, 3}), 5);
    // The library is mapped again at this point, yet the old id still gives 0. Game code has to
    // use the id from the new definition.
    EXPECT_EQ(Number("external_call", {add, 2, 3}), 0);
    // Leaves no mapping of this test's behind for the ones that follow.
    Call(&r, "external_free", {Lib});
}

// The library mapped from exactly this file (a copy elsewhere is another library).
bool MappedFrom(const std::string& path) {
    // The full path names the file, so a copy with the same name in another folder does not match.
    // The reference taken is returned at once, as in Mapped.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST_F(ExternalCalls, TheProgramFolderIsSearchedBeforeTheSaveArea) {
    // Anything that writes into the save area could put a library there under
    // the name of one the game ships.
    const std::string library = ReadFile(Lib);
    ASSERT_FALSE(library.empty());
    mkdir(data_.c_str(), 0700);
    mkdir(saveArea_.c_str(), 0700);
    // The save area path already ends in a slash, while the program folder's does not.
    const std::string shipped = program_ + "/shipped_lib.so", planted = saveArea_ + "shipped_lib.so";
    WriteFile(shipped, library);
    // Both copies have the same bytes, so a right answer from add2 would not show which one was
    // loaded. The mapped path does.
    WriteFile(planted, library);
    Value r;
    Call(&r, "external_define", {"shipped_lib.so", "add2", 0, 0, 2, 0, 0});
    ASSERT_GE(r.Number(), 0);
    EXPECT_TRUE(MappedFrom(shipped));
    EXPECT_FALSE(MappedFrom(planted)) << "the save area's copy ran";
    EXPECT_EQ(Number("external_call", {r.Number(), 2, 3}), 5);
    // The definition used the bare name, but the free names the full path the library was found
    // under.
    Call(&r, "external_free", {shipped.c_str()});
    EXPECT_FALSE(MappedFrom(shipped));

    // A name the program folder lacks is still found in the save area.
    const std::string saved = saveArea_ + "saved_lib.so";
    WriteFile(saved, library);
    Call(&r, "external_define", {"saved_lib.so", "echo", 0, 0, 1, 0});
    ASSERT_GE(r.Number(), 0);
    EXPECT_TRUE(MappedFrom(saved));
    EXPECT_EQ(Number("external_call", {r.Number(), 7}), 7);
    // Freed by the path it was loaded from, as the save area maps the name.
    char resolved[LoadSave_PathSize];
    LoadSave_GetSavePath(resolved, sizeof resolved, "saved_lib.so");
    Call(&r, "external_free", {resolved});
    EXPECT_FALSE(MappedFrom(saved));
}

// Leaves opening the game to the tests, since each needs its own command line switch.
class ExternalCallsSwitches : public PlatformGame {
protected:
    void TearDown() override {
        PlatformGame::TearDown();
        // Steam mode outlasts the parse that set it.
        Option_SteamMode = false;
    }
};

TEST_F(ExternalCallsSwitches, ExtDefinesButNeverEntersAFunction) {
    ASSERT_TRUE(Open("-ext"));
    Value r;
    Call(&r, "external_define", {Lib, "add2", 0, 0, 2, 0, 0});
    // The definition has to succeed under this switch, so the 0 below comes from the call being
    // held back and not from a bad id. The unchanged counter confirms it.
    ASSERT_GE(r.Number(), 0);
    const double calls = LibCounter("testlib_calls");
    EXPECT_EQ(Number("external_call", {r.Number(), 2, 3}), 0);
    EXPECT_EQ(LibCounter("testlib_calls"), calls);
}

TEST_F(ExternalCallsSwitches, SteamModeRegistersNoneOfTheRows) {
    ASSERT_TRUE(Open("-steam"));
    const char* rows[] = {"external_define", "external_call", "external_free"};
    for (const char* row : rows) EXPECT_FALSE(Code_Function_Find(row, nullptr)) << row;
    // Covers the plain names and the numbered forms from 0 to 8. A null second argument to the
    // lookup asks merely whether the name exists.
    for (int n = 0; n <= 8; ++n) {
        EXPECT_FALSE(Code_Function_Find(("external_define" + std::to_string(n)).c_str(), nullptr)) << n;
        EXPECT_FALSE(Code_Function_Find(("external_call" + std::to_string(n)).c_str(), nullptr)) << n;
    }
}

// ---------------------------------------------------------------------------
// Extension packages

GameData::ExtensionFunctionDef Function(const char* name, int id, std::vector<int32_t> args = {},
                                        const char* external = nullptr, int returnType = 2) {
    // The name is what game code calls; the external name is the library's export and is left
    // unset when null. Return type 2 is a real and 1 a string, as ext_greet uses it.
    GameData::ExtensionFunctionDef f;
    f.name = name;
    f.id = id;
    f.argTypes = std::move(args);
    if (external) f.externalName = external;
    f.returnType = returnType;
    return f;
}

GameData::ExtensionFileDef File(int kind, std::vector<GameData::ExtensionFunctionDef> functions,
                                const char* name = nullptr) {
    // The kind decides how calls are made: in these tests 1 is a library, 2 is code compiled from
    // text and 4 is inert. A library file needs its path as the name.
    GameData::ExtensionFileDef f;
    f.kind = kind;
    f.functions = std::move(functions);
    if (name) f.name = name;
    return f;
}

GameData::ExtensionPackageDef Package(const char* name, std::vector<GameData::ExtensionFileDef> files,
                                      const char* folder = "Extensions") {
    GameData::ExtensionPackageDef p;
    p.name = name;
    p.folder = folder;
    // The list was passed by value, so moving out of it leaves the caller's files alone.
    for (auto& f : files) p.files.push_back(std::move(f));
    return p;
}

// Does not open the game, because the packages must be added to the builder first. TearDown drops
// code registered with Extension_SetFunctionCode, which would otherwise reach the next test.
class ExtensionPackages : public PlatformGame {
protected:
    void TearDown() override {
        Extension_ClearFunctionCode();
        PlatformGame::TearDown();
    }
};

TEST_F(ExtensionPackages, NoPackagesPrepareStartAndEndWithoutWork) {
    builder.General().emptyExtensions = true;
    ASSERT_TRUE(Open());
    EXPECT_EQ(Extension_PackageCount(), 0);
    EXPECT_EQ(Extension_MaxId(), 0);
    EXPECT_TRUE(Extension_RunInit());
    EXPECT_TRUE(Extension_RunFinal());
    // Id 0 exists in the one-entry tables even with functions of game code defined.
    Value r;
    Call(&r, "external_define", {Lib, "add2", 0, 0, 2, 0, 0});
    // Starts at 7 so that the 0 expected below must have been written by the call.
    ScriptValue result = Real(7);
    EXPECT_TRUE(Extension_Call(0, nullptr, nullptr, 0, nullptr, &result));
    EXPECT_EQ(ShowValue(&result), "0");
    // With no packages the highest id is 0, so id 1 lies outside the tables and the call reports
    // failure.
    EXPECT_FALSE(Extension_CallNative(1, 0, nullptr, &result));
}

TEST_F(ExtensionPackages, ReservedFolderIsDroppedAndTheEarlierPackageNamesFirst) {
    // Id 9 is higher than those of the other packages, so a reserved package that was merely
    // hidden would still raise the highest id from 5 to 9.
    builder.AddExtensionPackage(Package("Reserved", {File(4, {Function("zg_only", 9)})}, "ZarnGames"));
    // An empty entry in the package list; the packages after it must still be read.
    builder.AddExtensionPackage(std::nullopt);
    builder.AddExtensionPackage(Package("First", {File(4, {Function("shared", 3), Function("gap_after", 5)})}));
    builder.AddExtensionPackage(Package("Second", {File(4, {Function("shared", 4)})}));
    ASSERT_TRUE(Open());
    EXPECT_EQ(Extension_FindFunction("zg_only"), -1);
    EXPECT_FALSE(Code_Function_Find("zg_only", nullptr));
    EXPECT_EQ(Extension_MaxId(), 5) << "the reserved package's ids do not count";
    // Both packages define this name, with ids 3 and 4. The first one listed wins.
    EXPECT_EQ(Extension_FindFunction("shared"), 3);
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("shared", &id));
    // Extension functions have function numbers from 500000 up, so extension id 3 becomes 500003.
    EXPECT_EQ(id, 500003);
    // A gap between ids: a call kind of its own and the result real 0.
    EXPECT_EQ(Extension_GetCallKind(1), ExtensionCall_Library);
    ScriptValue result = Real(7);
    EXPECT_TRUE(Extension_CallNative(1, 0, nullptr, &result));
    EXPECT_EQ(ShowValue(&result), "0");
}

TEST_F(ExtensionPackages, InertFunctionsPrintOneLineAndKeepTheResult) {
    builder.AddExtensionPackage(Package("Inert", {File(4, {Function("ext_note", 5, {2, 2})})}));
    ASSERT_TRUE(Open());
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    // The trace console is a global pointer to an object on this stack. It is put back before the
    // checks, so it does not outlive the capture.
    g_TraceConsole = &trace;
    Value r;
    // An inert function writes no result, so this 42 must still be there after the call.
    r.v.real = 42;
    Call(&r, "ext_note", {1, 2});
    g_TraceConsole = saved;
    EXPECT_EQ(trace.text, "Calling ext func   5 with 2 arguments\n");
    EXPECT_EQ(r.Shown(), "42");
}

TEST_F(ExtensionPackages, LibraryFunctionsRunFromCompiledCodeAndBytecode) {
    // The names used in the game differ from the library's exports, so a call that works has gone
    // through the external name. The third function is declared with 17 arguments, one above the
    // limit.
    builder.AddExtensionPackage(
        Package("Lib", {File(1, {Function("ext_add", 7, {2, 2}, "add2"), Function("ext_greet", 8, {1}, "greet", 1),
                                 Function("ext_many", 9, std::vector<int32_t>(17, 2), "sum16")},
                             Lib)}));
    // Bytecode of the room's one instance: print(ext_add(2, 3)).
    std::string error;
    // Arguments are pushed last first: 3, then 2, for ext_add(2, 3). The sum goes to a global,
    // which can be read after the frames have run.
    ASSERT_TRUE(builder.AddAssembledCode("vns_Object_obj_Create_0",
                                         "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\ncall.i ext_add 2\n"
                                         "pop.v.v global.sum\n",
                                         &error))
        << error;
    GameData::ObjectDef object;
    object.name = "obj";
    // Ties the create event to the assembled code by its name, which must match the one given
    // above.
    object.events.push_back(GameData::ObjectEvent{0, 0, "vns_Object_obj_Create_0"});
    builder.AddObject(object);
    GameData::RoomDef room;
    room.name = "first";
    GameData::RoomInstance instance;
    instance.object = "obj";
    room.instances.push_back(instance);
    builder.AddRoom(room);
    // The room order holds the index of the room just added, which makes it the first to start and
    // so creates the instance.
    builder.General().roomOrder = {0};
    ASSERT_TRUE(Open());
    Runner_StepFrames(2);
    int sum = Code_Variable_Find("sum");
    // The variable is looked up by name after the frames; a negative result would mean the name is
    // unknown.
    ASSERT_GE(sum, 0);
    ScriptValue v = Real(0);
    Variable_GetGlobal(sum, NoArrayIndex, &v);
    EXPECT_EQ(ShowValue(&v), "5") << "from bytecode";
    ScriptValue_Free(&v);

    int id = -1;
    ASSERT_TRUE(Code_Function_Find("ext_add", &id));
    EXPECT_EQ(id, 500007);
    EXPECT_EQ(Code_Function_GetArgCount(id), 2);
    EXPECT_EQ(Number("ext_add", {20, 22}), 42) << "from compiled code";
    EXPECT_EQ(Shown("ext_greet", {"you"}), "\"hello you\"");
    // From code given as text.
    CCode* text = CCode::CreateFromText("return ext_add(4, 5) + 0.5;", false);
    ASSERT_TRUE(text->Compile("ext_text"));
    ScriptValue result = Real(0);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, text, &result));
    EXPECT_EQ(ShowValue(&result), "9.5");
    ScriptValue_Free(&result);
    delete text;
    // Declared with 17 arguments: prepared without error, called as nothing.
    std::vector<Arg> many(17, Arg(1));
    EXPECT_EQ(Number("ext_many", many), 0);
}

TEST_F(ExtensionPackages, CompiledFunctionsSeeTheirArgumentsAndGiveTheCallersBack) {
    builder.AddExtensionPackage(Package("Code", {File(2, {Function("ext_digits", 3)})}));
    // Registered under the function's name before Open, so the text is there when the packages are
    // prepared.
    Extension_SetFunctionCode("ext_digits",
                              "return argument0 + argument1 * 10 + argument2 * 100 + argument3 * 1000 + "
                              "argument15 * 10000;");
    ASSERT_TRUE(Open());
    EXPECT_EQ(Extension_GetCallKind(3), ExtensionCall_Compiled);
    // The registers may hold strings from earlier calls, so they are released before being
    // overwritten.
    ScriptValue_Free(&ArgumentRegisters[0]);
    ScriptValue_Free(&ArgumentRegisters[3]);
    ArgumentRegisters[0] = Real(7);
    ArgumentRegisters[3] = Str("kept");
    // 1 + 20 + 300 gives 321. Arguments 3 and 15 were not passed and count as 0, although register
    // 3 held a text just before. Both registers must have the caller's values again afterwards.
    EXPECT_EQ(Number("ext_digits", {1, 2, 3}), 321);
    EXPECT_EQ(ShowValue(&ArgumentRegisters[0]), "7");
    EXPECT_EQ(ShowValue(&ArgumentRegisters[3]), "\"kept\"");
    // The bytecode interpreter's path does not run compiled functions.
    ScriptValue result = Real(5);
    EXPECT_FALSE(Extension_CallNative(3, 0, nullptr, &result));
    EXPECT_EQ(ShowValue(&result), "5");
}

TEST_F(ExtensionPackages, InitialisationRunsTheFilesFunction) {
    // The file names its start function by the game's name, ext_start, and the library's export is
    // zero_args.
    GameData::ExtensionFileDef file = File(1, {Function("ext_start", 2, {}, "zero_args")}, Lib);
    file.initName = "ext_start";
    builder.AddExtensionPackage(Package("Lib", {file}));
    const double calls = LibCounter("testlib_calls");
    ASSERT_TRUE(Open());
    // One more call, made during Open without any game code asking for it.
    EXPECT_EQ(LibCounter("testlib_calls"), calls + 1);
    EXPECT_EQ(Close(), 0);
}

TEST_F(ExtensionPackages, AMissingInitialisationFunctionIsFatal) {
    GameData::ExtensionFileDef lost = File(4, {Function("ext_other", 2)});
    lost.initName = "nowhere";
    builder.AddExtensionPackage(Package("Lost", {lost}));
    Open("", true);
    // The last error may be null, which a std::string cannot be built from.
    EXPECT_NE(std::string(g_ErrorLast ? g_ErrorLast : "").find("Could not locate initialization function nowhere"),
              std::string::npos);
    // The error does not have to end the game inside Open, so some frames run before the flag is
    // checked.
    Runner_StepFrames(5);
    EXPECT_EQ(GameRunning, 0) << "the fatal error ends the game";
}

// The container offset of the chunk's data.
size_t ChunkData(const std::vector<uint8_t>& data, const char* id) {
    // The container starts with an 8-byte header, and a chunk is a 4-byte name, a 4-byte length
    // and its data. A chunk at 8 with length 100 has its data at 16, and the next one starts at
    // 116. Returning 0 for not found is unambiguous, as data cannot start before 16.
    for (size_t at = 8; at + 8 <= data.size();) {
        uint32_t length;
        std::memcpy(&length, &data[at + 4], 4);
        if (std::memcmp(&data[at], id, 4) == 0) return at + 8;
        at += 8 + length;
    }
    return 0;
}
uint32_t Word(const std::vector<uint8_t>& data, size_t at) {
    uint32_t w;
    // Copied byte by byte because the offset need not be aligned. There is no range check, so four
    // bytes from the offset must lie inside the data.
    std::memcpy(&w, &data[at], 4);
    return w;
}
void SetWord(std::vector<uint8_t>& data, size_t at, uint32_t w) { std::memcpy(&data[at], &w, 4); }

TEST_F(ExtensionPackages, DamagedRecordsStopTheStartUpNamingTheChunk) {
    // One package, one file, one function: where each field of theirs lies.
    builder.AddExtensionPackage(Package("P", {File(4, {Function("f", 1, {2})})}));
    GameData::RoomDef room;
    room.name = "first";
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> good;
    std::string error;
    ASSERT_TRUE(builder.Build(good, &error)) << error;
    const size_t extn = ChunkData(good, "EXTN");
    ASSERT_NE(extn, 0u);
    // The stored offsets count from the start of the container, so they index the data directly.
    // The chunk holds the package count and then the offsets; a package has its file count at 12
    // and its first file at 16, and a file has its function count at 16 and its first function at
    // 20.
    const size_t package = Word(good, extn + 4);
    const size_t file = Word(good, package + 16);
    const size_t function = Word(good, file + 20);
    // A row replaces one 32-bit word. In a function record the name offset is at 0, the id at 4
    // and the argument count at 20. 0xFFFFFFFF reads as -1 when signed, and the size of the data
    // is the first offset outside it.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"a negative id", function + 4, 0xFFFFFFFFu},
        {"an id above the bound", function + 4, static_cast<uint32_t>(ExtensionIdLimit) + 1},
        {"an argument count past the end", function + 20, 0x10000000u},
        {"a function count past the end", file + 16, 0x7FFFFFFFu},
        {"a file count past the end", package + 12, 0x20000000u},
        {"a package offset outside", extn + 4, static_cast<uint32_t>(good.size())},
        {"a text outside", function, static_cast<uint32_t>(good.size() + 100)},
        {"a package count past the chunk", extn, 1000},
    };
    for (const Case& c : cases) {
        // A fresh copy per row, so the damage does not add up and the message belongs to this row
        // alone.
        std::vector<uint8_t> bad = good;
        SetWord(bad, c.at, c.value);
        const std::string path = program_ + "/bad.win";
        WriteFile(path, bad);
        testing::internal::CaptureStderr();
        const bool opened = Runner_OpenGame(nullptr, ("-game \"" + path + "\"").c_str());
        const std::string said = testing::internal::GetCapturedStderr();
        // Closed even after a failed start, so that the next row begins without leftovers.
        Runner_CloseGame();
        EXPECT_FALSE(opened) << c.what;
        EXPECT_NE(said.find("Game data damaged: chunk EXTN, offset "), std::string::npos) << c.what << ": " << said;
    }
    // The good data starts.
    const std::string path = program_ + "/good.win";
    // The undamaged bytes must open the same way; otherwise the failures above could come from the
    // data itself and not from the changed words.
    WriteFile(path, good);
    ASSERT_TRUE(Runner_OpenGame(nullptr, ("-game \"" + path + "\"").c_str()));
    EXPECT_EQ(Extension_FindFunction("f"), 1);
    Runner_CloseGame();
}

TEST_F(ExtensionPackages, TheWriterReadsThemFromAResourceList) {
    const std::string list = program_ + "/ext.list";
    // The list has two packages with a gap between them. The second leaves out its folder, and its
    // function declares no arguments.
    WriteFile(list, std::string("[general]\ndisplay_name = \"") + GameName +
                        "\"\nroom_order = first\n"
                        "[rooms]\nfirst\n"
                        "[extensions]\n"
                        "package name=\"Tools\" folder=\"Extensions\" third=\"1.0\"\n"
                        "file name=\"" + Lib + "\" kind=1\n"
                        "function name=\"lst_add\" id=4 kind=12 return=2 external=\"add2\" args=2,2\n"
                        "gap\n"
                        "package name=\"Notes\"\n"
                        "file kind=4\n"
                        "function name=\"lst_note\" id=6 args=none\n");
    const std::string out = program_ + "/ext.win";
    // Runs the writer as a separate program; its exit status must be 0 before the output is
    // opened.
    ASSERT_EQ(std::system((std::string("\"") + VIMBLE_WAD_EXE + "\" \"" + list + "\" -o \"" + out + "\"").c_str()), 0);
    ASSERT_TRUE(Runner_OpenGame(nullptr, ("-game \"" + out + "\"").c_str()));
    // The gap takes an index of its own: packages 0 and 2 exist, and 1 is null.
    EXPECT_EQ(Extension_PackageCount(), 3);
    EXPECT_EQ(Extension_GetPackage(1), nullptr);
    EXPECT_EQ(Number("lst_add", {1, 2}), 3);
    EXPECT_EQ(Extension_GetCallKind(6), ExtensionCall_Inert);
    EXPECT_EQ(Code_Function_GetArgCount(500006), 0);
    Runner_CloseGame();
}

}  // namespace
