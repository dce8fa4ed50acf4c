// The program's start-up, restart and shutdown: the real Vimble executable run
// as a child process, and the entry's helpers in-process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/ProgramRun.h"
#include "tests/TestFiles.h"
#include "tests/TextGameRun.h"
#include "tools/GameData/GameDataWriter.h"

namespace fs = std::filesystem;

namespace {

// Splits at each newline and drops it. A final newline adds no extra entry, while a blank line
// inside the text stays as an empty string.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each expected line appears, whole, after the one before it.
::testing::AssertionResult InOrder(const std::string& output, const std::vector<std::string>& expected) {
    // The search only moves forward and skips output lines that nobody asked for, so expected
    // needs to hold just the lines that matter. When a wanted line is absent, the scan runs to the
    // end of the output and the failure names that line.
    std::vector<std::string> lines = Lines(output);
    size_t at = 0;
    for (const std::string& want : expected) {
        // A trailing '*' matches the rest of a line (an address, say).
        auto matches = [&want](const std::string& line) {
            // Compares the text before the '*' with the same number of characters at the start of
            // the line, so "0x*" accepts "0x7f10" and also a bare "0x".
            if (!want.empty() && want.back() == '*') return line.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
            return line == want;
        };
        while (at < lines.size() && !matches(lines[at])) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "missing or out of order: \"" << want << "\"";
        // Steps past the matched line, so one output line cannot satisfy two entries. The row of
        // asterisks stands twice in the start-up list and must therefore be printed twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Builds a game with one empty room. The check on Build is an EXPECT because gtest's ASSERT macros
// return without a value and cannot stand in a function that returns data. A caller that depends
// on the bytes has to test them itself.
std::vector<uint8_t> SmallGame() {
    GameData::GameDataBuilder builder;
    builder.General().displayName = "StartupTest";
    builder.General().windowWidth = 640;
    builder.General().windowHeight = 360;
    GameData::RoomDef room;
    room.name = "only";
    builder.AddRoom(room);
    // Rooms are named by index here: 0 is the one room added above.
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(builder.Build(data, &error)) << error;
    return data;
}

std::string GameFile(const TempFolder& folder, const std::vector<uint8_t>& data, const std::string& name) {
    std::string path = folder / name;
    // Building the string from iterators keeps zero bytes. Going through a C string would end the
    // file at the first one.
    WriteFile(path, std::string(data.begin(), data.end()));
    return path;
}

// "Process Chunk: ID   LENGTH" for every chunk of a container, in file order.
std::vector<std::string> ChunkLines(const std::vector<uint8_t>& data) {
    std::vector<std::string> lines;
    // The first 8 bytes are the container's own tag and length, so chunks start at 8. Each chunk
    // has a 4-byte tag, a 4-byte length and then its content. A chunk at 8 with length 20 puts the
    // next one at 8 + 8 + 20 = 36. The condition makes sure a whole chunk header is there before
    // it is read.
    for (size_t at = 8; at + 8 <= data.size();) {
        uint32_t length;
        // Copied rather than read through a cast pointer, because a chunk may start at an address
        // that is not aligned for a uint32_t.
        std::memcpy(&length, &data[at + 4], 4);
        lines.push_back("Process Chunk: " + std::string(reinterpret_cast<const char*>(&data[at]), 4) + "   " +
                        std::to_string(length));
        at += 8 + length;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// The program

TEST(StartupProgram, WithoutGameDataItSaysSoAndFails) {
    TempFolder folder;
    RunResult run = RunVimble(folder, {}, nullptr);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << run.err;
    EXPECT_NE(run.err.find("Unable to find game!!"), std::string::npos) << run.err;
    // The failure has to come before the main loop, not out of it.
    EXPECT_EQ(run.out.find("Entering main loop."), std::string::npos);
}

TEST(StartupProgram, RunsTheStartUpInOrderAndQuitsCleanlyOnSigterm) {
    TempFolder folder;
    std::vector<uint8_t> data = SmallGame();
    ASSERT_FALSE(data.empty());
    // A blank in the path: the command line must give it back whole.
    fs::create_directory(folder / "my games");
    std::string path = GameFile(folder, data, "my games/small.win");

    // The argument takes a detour through "..", yet the first expected line holds the plain path,
    // so the program must tidy the path before it prints it.
    RunResult run = RunVimble(folder, {"-game", "my games/../my games/small.win"}, "Entering main loop.\n");
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;

    // Lines are compared whole, so spacing and dots count. The two long literals that begin with
    // "HighScore" and "Physics" are joined into one entry, whose '*' stands for the address at its
    // end.
    std::vector<std::string> expected = {
        "RunnerLoadGame: " + path,
        "Get Resolution",
        "HighScore..Game..Math..Graphic..Action..File..Resource..Interaction..3D..Particle..Misc..DS..Sound.."
        "Physics..Gamepad..GAMEPAD: 4 axis values (last) at 0x*",
        "Buffers..Networking..Shaders..InitPushFunctions...Zarn..Fini",
        "Create Window",
        "AdjustWindowRectEx",
        "RegisterClassEx",
        "CreateWindowEx",
        "Init Graphics",
        "GR_D3D_Init()",
        "Create D3D9 interface",
        "Graphics initialisation end...",
        "Background_InitTextures()",
        "Sprite_InitTextures()",
        "Font_InitTextures()",
        "IO Init",
        "Process Messages",
        "Splash!",
        "Start Frame",
        "Part Create Textures",
        "Debug Init Remote Interface",
        "VM Init",
        "Create Score Form",
        "Create Load Form",
        "Create Error Form",
        "Do The Work",
        "LoadGameData()",
    };
    // The chunk lines are worked out from the built bytes, so a change in what the builder writes
    // needs no edit here. They belong between "LoadGameData()" and "PrepareGame()".
    for (const std::string& line : ChunkLines(data)) expected.push_back(line);
    // Several of these lines end in a blank that the program prints as well. Trimming it here
    // would make the comparison fail.
    for (const char* line :
         {"PrepareGame()", "Extension_Prepare() ", "Code_Constant_Prepare() ", "Script_Prepare() ",
          "TimeLine_Prepare() ", "Object_Prepare() ", "Room_Prepare() ", "Sound_Prepare() ", "InitGraphics() ",
          "Finished PrepareGame() ", "Run_Start", "StartGame()", "StartGame() - DONE",
          "**********************************.", "Entering main loop.", "**********************************."})
        expected.push_back(line);
    // Shows the whole output on failure, since the message from InOrder names only the first line
    // it could not place.
    EXPECT_TRUE(InOrder(run.out, expected)) << run.out;
    // The registration captions come once, inside the header pass.
    EXPECT_EQ(run.out.find("Fini\n"), run.out.rfind("Fini\n"));
    EXPECT_EQ(run.out.find("Failed"), std::string::npos) << run.out;
}

TEST(StartupProgram, DataWinBesideTheProgramIsUsedUnlessGameNamesAnother) {
    TempFolder folder;
    fs::create_directory(folder / "bin");
    std::string program = folder / "bin/Vimble";
    // The program is copied into the temporary folder so that a data.win can be put beside it
    // without touching the build's own folder.
    fs::copy_file(VIMBLE_EXE, program);
    std::vector<uint8_t> data = SmallGame();
    std::string beside = GameFile(folder, data, "bin/data.win");
    std::string other = GameFile(folder, data, "other.win");

    // No -game is given here, so the file beside the copied program has to be picked, although the
    // run belongs to the folder above it.
    RunResult run = RunVimble(folder, {}, "Entering main loop.\n", program);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;
    EXPECT_TRUE(InOrder(run.out, {"RunnerLoadGame: " + beside, "Entering main loop."})) << run.out;

    // The data.win from the first run is still in place, so this run shows that -game wins over
    // it. The relative name is expected to come out as the full path in the folder.
    run = RunVimble(folder, {"-game", "other.win"}, "Entering main loop.\n", program);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;
    EXPECT_TRUE(InOrder(run.out, {"RunnerLoadGame: " + other, "Entering main loop."})) << run.out;
}

// One way to spoil a good game file. The damage functions are lambdas without captures, which is
// what lets them convert to plain function pointers.
struct DamagedCase {
    const char* name;
    void (*damage)(std::vector<uint8_t>& data);
    // Text that the error output must contain. Null means that only some error text is required,
    // whatever its wording.
    const char* stderrText;
};

const DamagedCase DamagedCases[] = {
    {"cut short", [](std::vector<uint8_t>& d) { d.resize(d.size() - 5); }, "damaged"},
    {"chunk longer than the file",
     [](std::vector<uint8_t>& d) {
         // Offset 12 is the length field of the first chunk: 8 bytes of container header plus the
         // 4-byte tag. The value still fits a signed 32-bit integer but goes far beyond the end of
         // the file.
         uint32_t huge = 0x7FFFFFF0;
         std::memcpy(&d[12], &huge, 4);
     },
     "damaged"},
    {"not a container", [](std::vector<uint8_t>& d) { std::memcpy(&d[0], "JUNK", 4); }, nullptr},
    {"unknown chunk",
     [](std::vector<uint8_t>& d) {
         // A fifth chunk the engine does not know, inside the container's length.
         const uint8_t chunk[] = {'Z', 'Z', 'Z', 'Z', 4, 0, 0, 0, 1, 2, 3, 4};
         d.insert(d.end(), chunk, chunk + sizeof chunk);
         // The container's length counts everything after its own 8-byte header. A file of 100
         // bytes grows by 12 to 112 and needs 104 here. Without this update the new chunk would
         // lie outside the container and the case would test something else.
         uint32_t length = static_cast<uint32_t>(d.size() - 8);
         std::memcpy(&d[4], &length, 4);
     },
     "Failed to load the game"},
};

TEST(StartupProgram, DamagedGameDataFailsWithAReason) {
    for (const DamagedCase& c : DamagedCases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::vector<uint8_t> data = SmallGame();
        // The damage functions write up to byte 15 and cut 5 bytes off the end without checking
        // the size, so a file that is too small must stop the test here.
        ASSERT_GT(data.size(), 16u);
        // Each case damages a fresh copy, so no damage carries over to the next one.
        c.damage(data);
        std::string path = GameFile(folder, data, "bad.win");
        RunResult run = RunVimble(folder, {"-game", path}, "Entering main loop.\n");
        ASSERT_FALSE(run.timedOut);
        EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << run.out << run.err;
        // Holds for each case, including the one that names no particular text.
        EXPECT_FALSE(run.err.empty());
        if (c.stderrText) {
            EXPECT_NE(run.err.find(c.stderrText), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out.find("Entering main loop."), std::string::npos) << run.out;
    }
}

TEST(StartupProgram, AtNamedFilesMoveBeforeAnythingElse) {
    TempFolder folder;
    WriteFile(folder / "a@b@c.txt", "moved");
    // No game is named, and how the run ends is left unchecked on purpose: only the state of the
    // files afterwards matters.
    RunResult run = RunVimble(folder, {}, nullptr);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(ReadFile(folder / "a/b/c.txt"), "moved");
    EXPECT_FALSE(fs::exists(folder / "a@b@c.txt"));
}

// The text ends a failed prepare step with exit code 0; here it is a failure.
TEST(StartupProgram, AFailedPrepareStepEndsWithItsMessageAndNonZero) {
    TempFolder folder;
    GameData::GameDataBuilder builder;
    builder.General().displayName = "StartupTest";
    // A name that starts with a digit cannot be a constant's name. The builder accepts it all the
    // same, so the fault shows up only when the program prepares its constants.
    builder.AddConstant("9lives", "3");
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error)) << error;
    std::string path = GameFile(folder, data, "bad constant.win");
    RunResult run = RunVimble(folder, {"-game", path}, "Entering main loop.\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find("Failed to define the constants."), std::string::npos) << run.err;
    // These checks pin down where the start-up stopped: the constants step was announced, while
    // the scripts step after it and the main loop were not.
    EXPECT_TRUE(InOrder(run.out, {"Code_Constant_Prepare() "})) << run.out;
    EXPECT_EQ(run.out.find("Script_Prepare() "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Entering main loop."), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------
// The command line and the restart

class StartupCommandLine : public ::testing::Test {
protected:
    // The paths, the flag and the command line are globals shared by the whole test process, so
    // each test must leave them as if nothing had been asked for. The two paths are freed before
    // they are set to null, because afterwards nothing would point to the memory.
    void TearDown() override {
        MemMgr_Free(NextGamePath);
        MemMgr_Free(NextExitPath);
        NextGamePath = NextExitPath = nullptr;
        RestartRequested = 0;
        Runner_SetGameFilePath(nullptr);
        ParseCommandLine(nullptr);
        CommandLineBuffer[0] = 0;
    }
};

TEST_F(StartupCommandLine, ArgumentsComeBackWholeThroughTheTokeniser) {
    // Covers a blank, two blanks in a row, an empty argument, a tab and bytes above 127. Each
    // would be lost or split if the line were just joined with blanks and cut at white space.
    std::vector<std::string> args = {"/opt/my games/Vimble", "-game", "/home/a b/c  d.win", "-noaudio", "",
                                     "x\ty", "caf\xc3\xa9"};
    std::vector<char*> argv;
    // Taken by reference, so the pointers lead into args itself. They stay valid because args does
    // not change afterwards.
    for (std::string& a : args) argv.push_back(a.data());
    Runner_BuildCommandLine(CommandLineBuffer, COMMAND_LINE_BUFFER_SIZE, static_cast<int>(argv.size()), argv.data());
    ParseCommandLine(CommandLineBuffer);
    // The count is checked first: a dropped empty argument would shift the tokens after it, and
    // the loop below relies on both lists having the same length.
    ASSERT_EQ(Command_TokenCount(), static_cast<int>(args.size()));
    for (int i = 0; i < Command_TokenCount(); ++i) EXPECT_EQ(Command_Token(i), args[i]) << i;
    ASSERT_NE(GameFilePath, nullptr);
    EXPECT_STREQ(GameFilePath, "/home/a b/c  d.win");
}

TEST_F(StartupCommandLine, ALongCommandLineIsCutTo8191Characters) {
    std::string longArg(9000, 'x');
    char* argv[] = {const_cast<char*>("prog"), longArg.data()};
    char buffer[COMMAND_LINE_BUFFER_SIZE];
    // Filled with a non-zero byte so that the terminator found below must have been written by the
    // call, not left over from a zeroed buffer.
    std::memset(buffer, 'Z', sizeof buffer);
    Runner_BuildCommandLine(buffer, sizeof buffer, 2, argv);
    // The full text would be 5 + 9000 = 9005 characters. It is cut so that the terminating zero
    // still fits, and the last character kept is at index 8190.
    EXPECT_EQ(std::strlen(buffer), 8191u);
    EXPECT_EQ(std::string(buffer, 5), "prog ");
    EXPECT_EQ(buffer[8190], 'x');

    // Exactly 8191 characters fit whole.
    std::string fits(8191 - 5, 'y');
    char* argv2[] = {const_cast<char*>("prog"), fits.data()};
    Runner_BuildCommandLine(buffer, sizeof buffer, 2, argv2);
    EXPECT_EQ(std::strlen(buffer), 8191u);
    EXPECT_EQ(buffer[8190], 'y');
}

// What is passed to player_run and the command line it must lead to. A null exit means that no
// return game is given.
struct RestartCase {
    const char* game;
    const char* exit;
    const char* line;
};

TEST_F(StartupCommandLine, RestartWritesTheNextGamesCommandLine) {
    // Quotes are expected only around a path that holds a blank, and "-exit" appears only with a
    // return game.
    const RestartCase cases[] = {
        {"/games/next.win", nullptr, "-game /games/next.win"},
        {"/games/next.win", "/games/back.win", "-game /games/next.win -exit /games/back.win"},
        {"/my games/next.win", "/home/me/back here.win", "-game \"/my games/next.win\" -exit \"/home/me/back here.win\""},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Known old content shows that the line is replaced, not added to.
        std::strcpy(CommandLineBuffer, "old line");
        // player_run only notes the request in the two path globals. Runner_CheckRestart then
        // turns them into a command line and raises the flag.
        player_run(c.game, c.exit);
        ::testing::internal::CaptureStdout();
        Runner_CheckRestart();
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(CommandLineBuffer, c.line);
        EXPECT_EQ(RestartRequested, 1);
        // Both paths are cleared once they are used, so a later check does not restart the same
        // game again.
        EXPECT_EQ(NextGamePath, nullptr);
        EXPECT_EQ(NextExitPath, nullptr);
        // The line is shown only when a return game was given.
        EXPECT_EQ(printed, c.exit ? std::string(c.line) + "\n" : std::string());

        // The next turn's parse gives the paths back whole.
        Runner_SetGameFilePath(nullptr);
        ParseCommandLine(CommandLineBuffer);
        ASSERT_NE(GameFilePath, nullptr);
        EXPECT_STREQ(GameFilePath, c.game);
        if (c.exit) {
            ASSERT_NE(g_CommandTokens[CommandTokenExit], nullptr);
            EXPECT_STREQ(g_CommandTokens[CommandTokenExit], c.exit);
        }
        // The flag is lowered so that the next case has to raise it again by itself.
        RestartRequested = 0;
    }
}

TEST_F(StartupCommandLine, WithoutARequestNothingRestarts) {
    std::strcpy(CommandLineBuffer, "prog -game x");
    Runner_CheckRestart();
    EXPECT_EQ(RestartRequested, 0);
    EXPECT_STREQ(CommandLineBuffer, "prog -game x");
}

TEST_F(StartupCommandLine, ATooLongRestartLineStartsNothing) {
    // Either path alone would fit. Together they make 6 + 5001 + 7 + 5001 = 10015 characters with
    // the two options, more than the 8191 a command line can hold.
    std::string game = "/" + std::string(5000, 'g');
    std::string back = "/" + std::string(5000, 'b');
    std::strcpy(CommandLineBuffer, "old line");
    player_run(game.c_str(), back.c_str());
    ::testing::internal::CaptureStderr();
    Runner_CheckRestart();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RestartRequested, 0);
    EXPECT_STREQ(CommandLineBuffer, "old line");
    // The request is dropped as well as refused, so it is not tried again at the next check.
    EXPECT_EQ(NextGamePath, nullptr);
    EXPECT_NE(err.find("too long"), std::string::npos);
    // Put back to 0 so that the outcome of this refused restart does not reach later tests.
    Runner_ExitCode = 0;
}

// The whole restart loop in-process: the first game asks for another one, the
// engine shuts down and starts a second turn with "-game <next>", whose file is
// missing, so that turn ends the process the way a missing game does.
TEST(StartupRestart, AnotherGameRunsInANewTurn) {
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, instead of going on from a fork in the middle.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same folder in the death test's child, which runs this body again.
    std::string folder = TestFilePath("restart");
    // Runs in the parent and again in the child, so it must accept a folder that is already there.
    // create_directories does.
    fs::create_directories(folder + "/next games");
    std::vector<uint8_t> data = SmallGame();
    std::string first = folder + "/first.win";
    WriteFile(first, std::string(data.begin(), data.end()));
    std::string next = folder + "/next games/missing.win";
    // Called only in the death test's child, so the change of folder, the globals and the exit do
    // not touch the other tests.
    auto run = [&] {
        // 99 differs from the expected exit code 1, so a failed setup cannot pass for the missing
        // game.
        if (chdir(folder.c_str()) != 0) std::exit(99);
        // The request is made before the first game starts, so it is already pending when that
        // game's main loop begins.
        player_run(next.c_str(), first.c_str());
        char* argv[] = {const_cast<char*>("Vimble"), const_cast<char*>("-game"), first.data(), nullptr};
        Runner_WinMain(3, argv);
        // Reached only if Runner_WinMain returns. Code 0 then fails the check below, which wants
        // 1.
        std::exit(0);  // no second turn
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Unable to find game!!");
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(folder, ignored);
}

// ---------------------------------------------------------------------------
// The main loop's tick acts on the pending room change

struct TickCase {
    // The room request before the tick. requestAfter is what must be left of it when the tick
    // returns.
    int request;
    bool anotherGame;
    bool stillRunning;
    int requestAfter;
};

TEST(StartupMainLoop, TickEndsTheRunOnEndRequestsAndAnotherGame) {
    // Ending and aborting stop the run and leave the request standing. A pending other game stops
    // it too, by turning no request into an abort. A load request is used up and the run goes on.
    const TickCase cases[] = {
        {ROOM_REQUEST_NONE, false, true, ROOM_REQUEST_NONE},
        {ROOM_REQUEST_END, false, false, ROOM_REQUEST_END},
        {ROOM_REQUEST_ABORT, false, false, ROOM_REQUEST_ABORT},
        {ROOM_REQUEST_NONE, true, false, ROOM_REQUEST_ABORT},
        {ROOM_REQUEST_LOAD, false, true, ROOM_REQUEST_NONE},
    };  // a restart needs a game: the main-loop tests run one
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.request);
        // Set again for each case, because a case that ends the run leaves it at 0.
        GameRunning = 1;
        DebugPaused = 0;
        RoomRequest = c.request;
        if (c.anotherGame) player_run("/games/other.win", nullptr);
        ::testing::internal::CaptureStdout();
        int speed = Mainloop_Process();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(speed, 60);
        EXPECT_EQ(GameRunning, c.stillRunning ? 1 : 0);
        EXPECT_EQ(RoomRequest, c.requestAfter);
        // Takes back the pending game. Otherwise the load case, which follows the one with another
        // game, would see that game and stop too.
        MemMgr_Free(NextGamePath);
        NextGamePath = nullptr;
    }
    GameRunning = 0;
    RoomRequest = ROOM_REQUEST_NONE;
}

// ---------------------------------------------------------------------------
// Folders

TEST(StartupFolders, GameDirectoryIsTheGameFilesFolder) {
    // The folder is everything up to the last separator and ends in '/'. A backslash counts as a
    // separator: "C:\games\data.win" keeps its first one and gets '/' in place of the last. A bare
    // file name gives an empty folder.
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/games/vimble/data.win", "/games/vimble/"},
        {"/data.win", "/"},
        {"C:\\games\\data.win", "C:\\games/"},
        {"data.win", ""},
    };
    for (const auto& c : cases) {
        Runner_SetGameFilePath(c.path);
        // Called after the path is set and before the folder is read, so that a folder worked out
        // for the previous path is not handed out again.
        Runner_FreeFolders();
        EXPECT_STREQ(GetGameDirectory(), c.folder) << c.path;
    }
    Runner_SetGameFilePath(nullptr);
    Runner_FreeFolders();
}

TEST(StartupFolders, ProgramFileNameIsThisProgram) {
    Runner_FreeFolders();
    char expected[4096];
    ssize_t n = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(n, 0);
    // readlink does not end its result with a zero. Asking for one byte less than the buffer holds
    // leaves room for it.
    expected[n] = 0;
    EXPECT_STREQ(GetProgramFileName(), expected);
}

// ---------------------------------------------------------------------------
// Files whose names hold '@'

class StartupAtFiles : public ::testing::Test {
protected:
    // The tests use bare relative names, so each one runs inside its own temporary folder. If
    // either step fails, gtest skips the test body and no files are written in the wrong place.
    void SetUp() override {
        ASSERT_NE(getcwd(m_saved, sizeof m_saved), nullptr);
        ASSERT_EQ(chdir(m_folder.Path().c_str()), 0);
    }
    // gtest calls this before the fixture's members are destroyed, so the process has left the
    // folder by the time m_folder goes away.
    void TearDown() override { EXPECT_EQ(chdir(m_saved), 0); }
    TempFolder m_folder;
    char m_saved[4096];
};

TEST_F(StartupAtFiles, ANameSpellsItsFolders) {
    WriteFile("a@b@c", "content");
    // Each '@' stands for a '/': the last part is the file's name and the parts before it are
    // folders, created as needed.
    EXPECT_TRUE(MoveAtNamedFile("a@b@c"));
    EXPECT_EQ(ReadFile("a/b/c"), "content");
    EXPECT_FALSE(fs::exists("a@b@c"));

    // An existing folder is used as it is.
    WriteFile("a@d", "second");
    EXPECT_TRUE(MoveAtNamedFile("a@d"));
    EXPECT_EQ(ReadFile("a/d"), "second");
}

TEST_F(StartupAtFiles, NamesThatWouldLeaveTheFolderStay) {
    // In turn: a leading '@' would make an absolute path, "a@@b" has an empty part, three names
    // hold "..' or '.' as a part, one has no file name after the '@', and the last has no '@' at
    // all.
    const char* names[] = {"@etc@passwd", "a@@b", "a@..@b", "..@b", "a@.@b", "a@", "noat"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        WriteFile(name, "stay");
        EXPECT_FALSE(MoveAtNamedFile(name));
        EXPECT_EQ(ReadFile(name), "stay");
    }
    // Nothing was created for the refused names.
    EXPECT_FALSE(fs::exists("a"));
    EXPECT_FALSE(fs::exists("etc"));
}

TEST_F(StartupAtFiles, AnExistingFileIsNeverOverwritten) {
    fs::create_directory("d");
    WriteFile("d/e", "old");
    WriteFile("d@e", "new");
    EXPECT_FALSE(MoveAtNamedFile("d@e"));
    // A refused move must leave both files as they were, the source as well as the target.
    EXPECT_EQ(ReadFile("d/e"), "old");
    EXPECT_EQ(ReadFile("d@e"), "new");
}

TEST_F(StartupAtFiles, ALinkedFolderIsNotFollowed) {
    TempFolder outside;
    // "out" looks like an existing folder but leads elsewhere. Following it would put the file at
    // "f" in the other folder.
    fs::create_directory_symlink(outside.Path(), "out");
    WriteFile("out@f", "stay");
    EXPECT_FALSE(MoveAtNamedFile("out@f"));
    EXPECT_FALSE(fs::exists(outside / "f"));
    EXPECT_EQ(ReadFile("out@f"), "stay");
}

TEST_F(StartupAtFiles, OnlyPlainWritableVisibleFilesMove) {
    WriteFile("p@q", "moves");
    WriteFile("r@o", "read-only");
    // Read-only for everyone, which is the one thing that sets this file apart from "p@q".
    chmod("r@o", 0444);
    WriteFile(".h@i", "hidden");
    fs::create_directory("dir@x");
    MoveAtNamedFiles();
    EXPECT_EQ(ReadFile("p/q"), "moves");
    EXPECT_EQ(ReadFile("r@o"), "read-only");
    EXPECT_EQ(ReadFile(".h@i"), "hidden");
    EXPECT_TRUE(fs::is_directory("dir@x"));
    // The refused entries must not leave empty folders behind either.
    EXPECT_FALSE(fs::exists("r"));
    EXPECT_FALSE(fs::exists(".h"));
    EXPECT_FALSE(fs::exists("dir"));
}

}  // namespace

// ---------------------------------------------------------------------------
// A game built from text: its scripts and creation code compile at start-up.

namespace {

// The text of the first file of that name below folder, or "<none>".
std::string FindFile(const TempFolder& folder, const std::string& name) {
    // Searches the whole tree, so the test does not depend on the folder in which the program
    // places its written files.
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path()))
        if (entry.path().filename() == name) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
    return "<none>";
}

}  // namespace

TEST(StartupProgram, ATextBuiltGameRunsOnBothBackEnds) {
    // Statements follow each other without semicolons, which the compiler must accept. With
    // argument0 at 3 the loop writes three lines and the switch writes 7 div 2 + 10 mod 4 = 3 + 2
    // = 5. Any other value exits before "made" can be written.
    const std::string script =
        "var f, i, s; f = file_text_open_write(\"lines.txt\") s = \"\"\n"
        "for (i = 0; i < argument0; i += 1) { s += \"ab\" file_text_write_string(f, s) file_text_writeln(f) }\n"
        "switch argument0 { case 3: file_text_write_real(f, 7 div 2 + 10 mod 4) break default: exit }\n"
        "with (noone) file_text_write_string(f, \"never\")\n"
        "if global.made == 1 file_text_write_string(f, \"made\")\n"
        "file_text_close(f)";
    std::string lines[2];
    for (int oldexec = 0; oldexec < 2; ++oldexec) {
        TempFolder folder;
        std::string path = TextGame(folder, script);
        std::vector<std::string> args = {"-game", path};
        if (oldexec) args.push_back("-oldexec");
        RunResult run = RunVimble(folder, args, nullptr);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;
        lines[oldexec] = FindFile(folder, "lines.txt");
    }
    // The three lines take 3 + 5 + 7 = 15 characters with their newlines.
    EXPECT_EQ(lines[0].substr(0, 15), "ab\nabab\nababab\n") << lines[0];
    EXPECT_NE(lines[0].find("made"), std::string::npos) << lines[0];
    // Both ways of running the script must write the same file, character for character.
    EXPECT_EQ(lines[0], lines[1]);
}

TEST(StartupProgram, AScriptThatFailsToCompileStopsStartUp) {
    TempFolder folder;
    // The closing parenthesis is missing, which is the symbol the report must ask for.
    std::string path = TextGame(folder, "a = (1 + 2");
    RunResult run = RunVimble(folder, {"-game", path}, nullptr);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << run.err;
    // Both streams are joined, so the test does not depend on which of them carries the report.
    std::string all = run.out + run.err;
    EXPECT_NE(all.find("COMPILATION ERROR in Script: scr_x"), std::string::npos) << all;
    EXPECT_NE(all.find("Symbol ) expected."), std::string::npos) << all;
}

TEST(StartupProgram, ARunTimeErrorOfATextScriptNamesItsLine) {
    // The instance's creation code ends the game after the room's code failed,
    // where the failure is not fatal.
    const std::string script = "var d; d = argument0 - 3\n// the next line fails\nreturn 1 / d\n";
    for (int oldexec = 0; oldexec < 2; ++oldexec) {
        SCOPED_TRACE(oldexec ? "-oldexec" : "bytecode");
        TempFolder folder;
        // The call stands on the second line of the room's code, which is the line the caller's
        // entry in the stack report must name.
        std::string path = TextGame(folder, script, "x = 1\ny = scr_x(3)\n", "game_end()");
        std::vector<std::string> args = {"-game", path};
        if (oldexec) args.push_back("-oldexec");
        RunResult run = RunVimble(folder, args, nullptr);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        std::string all = run.out + run.err;
        // With -oldexec the error is reported and the game goes on to its regular end with code 0.
        // Position 12 is the d in "return 1 / d", counted from 1. The bytecode run ends with a
        // failure and adds the chain of calls.
        if (oldexec) {
            EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << all;
            EXPECT_NE(all.find("In script scr_x:\nError in code at line 3:\n   return 1 / d\n\nat position 12: "
                               "Division by 0."),
                      std::string::npos)
                << all;
        } else {
            EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << all;
            EXPECT_NE(all.find("DoDiv :: Divide by zero\n at Script.scr_x (line 3) - return 1 / d\n"),
                      std::string::npos)
                << all;
            EXPECT_NE(all.find("stack frame is\nScript.scr_x (line 3)\ncalled from - Room.only (line 2) - "
                               "y = scr_x(3)\n"),
                      std::string::npos)
                << all;
        }
    }
}

TEST(StartupProgram, RunTimeErrorsOfTextEventsAndCreationCodeNameTheirLines) {
    // The same failing code is put once in the event and once in the instance's creation code,
    // with harmless code in the other place, so the report can point to one source only.
    struct Case {
        const char* what;
        const char* eventCode;     // obj's Create event
        const char* instanceCode;  // the room's instance's creation code
        // Checked only in the bytecode run. For the instance it differs from the entry's name in
        // the resource list, which is vns_Object_obj_made_0.
        const char* name;          // the code's name in the report
    } cases[] = {
        {"an object's event", "a = 1\nb = 1 / (a - 1)\n", "c = 2\n", "Object.obj.Create.0"},
        {"an instance's creation code", "c = 2\n", "a = 1\nb = 1 / (a - 1)\n", "Instance.only.0"},
    };
    for (const Case& c : cases) {
        for (int oldexec = 0; oldexec < 2; ++oldexec) {
            SCOPED_TRACE(std::string(c.what) + (oldexec ? " -oldexec" : " bytecode"));
            TempFolder folder;
            WriteFile(folder / "event.txt", std::string(c.eventCode));
            WriteFile(folder / "inst.txt", std::string(c.instanceCode));
            // The room's code ends the game, so the -oldexec run, which survives the error, still
            // finishes by itself.
            WriteFile(folder / "room.txt", std::string("game_end()"));
            WriteFile(folder / "game.txt",
                      std::string("[general]\ndisplay_name = \"TextGame\"\nroom_order = only\n"
                                  "[code]\nvns_Object_obj_Create_0 text=\"event.txt\"\n"
                                  "vns_Room_only_Create text=\"room.txt\"\nvns_Object_obj_made_0 text=\"inst.txt\"\n"
                                  "[objects]\nobj events=Create\n"
                                  "[rooms]\nonly creation=vns_Room_only_Create instance=0,0,obj,code=vns_Object_obj_made_0\n"));
            // The quotes keep a path with blanks in one piece when the shell reads the command.
            const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' '" + (folder / "game.txt") +
                                        "' -o '" + (folder / "text.win") + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            std::vector<std::string> args = {"-game", folder / "text.win"};
            if (oldexec) args.push_back("-oldexec");
            RunResult run = RunVimble(folder, args, nullptr);
            ASSERT_FALSE(run.timedOut) << run.out << run.err;
            std::string all = run.out + run.err;
            if (oldexec) {
                EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << all;
                // a is 1, so the divisor is 0. Position 10 is the a inside the parentheses, the
                // start of the divisor.
                EXPECT_NE(all.find("Error in code at line 2:\n   b = 1 / (a - 1)\n\nat position 10: Division by 0."),
                          std::string::npos)
                    << all;
            } else {
                EXPECT_TRUE(run.FailedCleanly()) << run.status << "\n" << all;
                EXPECT_NE(all.find(std::string("DoDiv :: Divide by zero\n at ") + c.name +
                                   " (line 2) - b = 1 / (a - 1)\n"),
                          std::string::npos)
                    << all;
            }
        }
    }
}

TEST(StartupProgram, CodeTextLinesOfTheResourceListAreChecked) {
    TempFolder folder;
    WriteFile(folder / "a.txt", std::string("x = 1"));
    // A code entry takes exactly one source. The first list is valid; the others give both text
    // and asm, name a file that does not exist, or give text twice, and the tool must refuse each
    // with code 1.
    struct Case {
        const char* list;
        int exitCode;
    } cases[] = {
        {"[code]\nvns_Script_s text=\"a.txt\"\n[scripts]\ns code=vns_Script_s\n", 0},
        {"[code]\nvns_Script_s text=\"a.txt\" asm=\"a.txt\"\n", 1},
        {"[code]\nvns_Script_s text=\"missing.txt\"\n", 1},
        {"[code]\nvns_Script_s text=\"a.txt\" text=\"a.txt\"\n", 1},
    };
    for (const Case& c : cases) {
        WriteFile(folder / "list.txt", std::string(c.list));
        // The tool's error output is thrown away because three of the four lists are meant to
        // fail.
        const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' '" + (folder / "list.txt") + "' -o '" +
                                    (folder / "out.win") + "' 2>/dev/null";
        int status = std::system(command.c_str());
        // system returns a wait status, not the exit code. WIFEXITED comes first because
        // WEXITSTATUS has a meaning only for a process that ended by itself.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.list;
    }
}
