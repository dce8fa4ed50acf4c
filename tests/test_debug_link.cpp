// The remote-debugger link: requests cut from what a debugger sends, their
// replies and markers, bad bytes, and a debugger client driving the game over
// loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Requests.h"
#include "Files/Networking/zrServer.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSTable.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/ProgramRun.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataAsm.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

std::vector<uint8_t> Request(uint32_t command, uint32_t word3 = 0, const std::vector<uint32_t>& payload = {}) {
    std::vector<uint32_t> words = {DEBUG_REQUEST_MAGIC, 44, command, word3};
    if (!payload.empty()) {
        words.insert(words.end(), payload.begin(), payload.end());
        while (words.size() < 11) words.push_back(0);
        words[3] = static_cast<uint32_t>(words.size() * 4);
    }
    while (words.size() < 11) words.push_back(0);
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

uint32_t WordAt(IBuffer& buffer, int index) {
    uint32_t w;
    std::memcpy(&w, buffer.GetData() + 4 * index, 4);
    return w;
}

class DebugRequests : public ::testing::Test {
protected:
    Buffer_Standard reply{256, eBuffer_Grow, 1};
    int Handle(const std::vector<uint8_t>& bytes, int available = -1) {
        reply.Seek(0, 0);
        int consumed = 44;
        Debug_HandleRequest(nullptr, &reply, bytes.data(), available < 0 ? int(bytes.size()) : available, &consumed);
        return consumed;
    }
    void TearDown() override {
        DebugPaused = 0;
        VM_Step = VMStepState{};
    }
};

TEST_F(DebugRequests, FixedCommandsTakeTheirHeaderAndPauseRunAndStepActOnTheGame) {
    EXPECT_EQ(Handle(Request(5)), 44);
    EXPECT_EQ(Handle(Request(18)), 44);
    EXPECT_EQ(Handle(Request(3)), 44);
    EXPECT_EQ(DebugPaused, 1);
    EXPECT_EQ(Handle(Request(4)), 44);
    EXPECT_EQ(DebugPaused, 0);
    DebugPaused = 1;
    // A step of kind 0 with no code running resumes; the next instruction stops it.
    Handle(Request(6, 0));
    EXPECT_EQ(DebugPaused, 0);
    EXPECT_EQ(VM_Step.mode, 0);
    EXPECT_EQ(VM_Step.line, -1);
    // A kind the interpreter does not know does not step.
    Handle(Request(6, 7));
    EXPECT_EQ(VM_Step.mode, -1);
}

TEST_F(DebugRequests, Command14AnswersTheSelectedInstance) {
    Handle(Request(14));
    ASSERT_EQ(reply.GetPosition(), 16);
    EXPECT_EQ(WordAt(reply, 0), DEBUG_REQUEST_MAGIC);
    EXPECT_EQ(WordAt(reply, 1), 16u);
    EXPECT_EQ(WordAt(reply, 2), 14u);
    EXPECT_EQ(WordAt(reply, 3), 0xFFFFFFFFu);
}

TEST_F(DebugRequests, PayloadLengthsOutsideTheRequestRangeTakeOnlyTheHeader) {
    std::vector<uint8_t> bytes = Request(12, 0, {0});
    for (uint32_t length : {0u, 43u, uint32_t(DEBUG_REQUEST_LIMIT) + 1, 0xFFFFFFFFu}) {
        std::memcpy(bytes.data() + 12, &length, 4);
        EXPECT_EQ(Handle(bytes), 44) << length;
        EXPECT_EQ(reply.GetPosition(), 0) << "no reply for " << length;
    }
}

TEST_F(DebugRequests, ARequestLongerThanWhatArrivedWaitsForItsRest) {
    // One 12 request with three triples for missing lists (56 bytes), in three pieces.
    std::vector<uint8_t> bytes = Request(12, 0, {3, 0, 900, 5, 0, 901, 0, 0, 902, 0xFFFFFFFF});
    ASSERT_EQ(bytes.size(), 56u);
    zrSocket socket(0);
    socket.replyBuffer = new Buffer_Standard(64, eBuffer_Grow, 1);
    int consumed = 44;
    Debug_HandleRequest(&socket, socket.replyBuffer, bytes.data(), 48, &consumed);
    EXPECT_EQ(consumed, 48);
    EXPECT_TRUE(Debug_RequestWaiting(&socket));
    EXPECT_FALSE(Debug_RequestWaiting(nullptr));
    EXPECT_EQ(socket.replyBuffer->GetPosition(), 0) << "nothing answered yet";
    EXPECT_EQ(Debug_ContinueRequest(&socket, bytes.data() + 48, 4), 4);
    EXPECT_TRUE(Debug_RequestWaiting(&socket));
    // The rest completes it; what follows is left for the next request.
    std::vector<uint8_t> tail(bytes.begin() + 52, bytes.end());
    tail.resize(tail.size() + 44, 0xAB);
    EXPECT_EQ(Debug_ContinueRequest(&socket, tail.data(), int(tail.size())), 4);
    EXPECT_FALSE(Debug_RequestWaiting(&socket));
    IBuffer& answer = *socket.replyBuffer;
    EXPECT_EQ(WordAt(answer, 2), 12u);
    EXPECT_EQ(WordAt(answer, 3), 3u);
    EXPECT_EQ(WordAt(answer, 7), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(answer, 9), 901u);
    EXPECT_EQ(WordAt(answer, 11), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(answer, 13), 902u);
    EXPECT_EQ(WordAt(answer, 15), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(answer, 1), 64u);
}

TEST_F(DebugRequests, DataStructuresThatDoNotExistGetTheMarkerAndCountsFitTheBytes) {
    // Claims 1000 triples but carries two (one zero-filled): two are answered.
    Handle(Request(12, 0, {1000, 0, 777, 0xFFFFFFFF, 5, 778, 3}));
    const int words = reply.GetPosition() / 4;
    EXPECT_EQ(WordAt(reply, 3), 2u);
    EXPECT_EQ(WordAt(reply, 4), 0u);
    EXPECT_EQ(WordAt(reply, 5), 777u);
    EXPECT_EQ(WordAt(reply, 6), 0u) << "a negative start is sent as 0";
    EXPECT_EQ(WordAt(reply, 7), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(reply, 8), 5u);
    EXPECT_EQ(WordAt(reply, 11), 0xFFFFFFFFu);
    // The second triple is 4 words of header padding: kind 0, id 0, start 0 for list 0... or
    // whatever the bytes hold; either way nothing is read past them.
    EXPECT_LE(words, 4 + 2 * 4 + 60);
}

TEST_F(DebugRequests, BuffersAndArraysThatDoNotExistGetTheMarker) {
    Handle(Request(15, 0, {1, 31999, 0}));
    EXPECT_EQ(WordAt(reply, 3), 1u);
    EXPECT_EQ(WordAt(reply, 4), 31999u);
    EXPECT_EQ(WordAt(reply, 5), 0xFFFFFFFFu);
    // An array key that names no live array is never read.
    Handle(Request(11, 0, {1, 0x12345678, 0x7f, 0}));
    EXPECT_EQ(WordAt(reply, 3), 1u);
    EXPECT_EQ(WordAt(reply, 4), 0x12345678u);
    EXPECT_EQ(WordAt(reply, 6), 0xFFFFFFFFu);
    // Set value on nothing answers 0.
    Handle(Request(16, 0, {0, 4242, 0, 0, 0, 0, 0}));
    EXPECT_EQ(WordAt(reply, 3), 0u);
}

TEST_F(DebugRequests, BreakpointsOnlyGoOnInstructionsOfLoadedCode) {
    // Keys that are not instruction addresses are refused without being touched.
    uint32_t word = 0x12345678;
    const uint64_t key = reinterpret_cast<uintptr_t>(&word);
    Handle(Request(8, 0, {2, uint32_t(key), uint32_t(key >> 32), 1, 0xDEADBEEF, 0x7FFF, 1}));
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(VM_BreakpointsSet, 0);
    EXPECT_EQ(reply.GetPosition(), 0) << "no reply";
}

TEST_F(DebugRequests, WatchesWithBadFixUpsOrCodeAreUnableToEvaluate) {
    // One watch: id 9, text "x", 8 bytes of code, one string fix-up outside the code.
    std::vector<uint32_t> p = {1, 9, 4, 'x', 8, 0, 0, 0, 0, 0, 1, 100};
    Handle(Request(9, 0, p));
    ASSERT_GE(reply.GetPosition(), 24);
    EXPECT_EQ(WordAt(reply, 3), 1u);
    EXPECT_EQ(WordAt(reply, 4), 9u);
    EXPECT_EQ(WordAt(reply, 5), 1u) << "a string value";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.GetData() + 28)), "Unable to evaluate");
}

// Watches that never end: each is stopped and answered "Unable to evaluate",
// and the watches of one request share one budget, so a request that repeats
// an endless watch cannot hold the game for long. A short watch after one
// endless watch still has budget left; after five, none.
TEST_F(DebugRequests, EndlessWatchesAreStoppedAndShareTheirRequestsBudget) {
    auto assemble = [](const std::string& text) {
        GameData::AsmProgram program;
        std::string error;
        EXPECT_TRUE(GameData::Assemble(text, GameData::AsmResolver(), program, &error)) << error;
        std::vector<uint32_t> words(program.code.size() / 4);
        std::memcpy(words.data(), program.code.data(), words.size() * 4);
        return words;
    };
    const std::vector<uint32_t> endless = assemble("top:\nb top\n");
    const std::vector<uint32_t> seven = assemble("push.i 7\nconv.i.v\nret.v\n");
    auto request = [&](int endlessOnes) {
        std::vector<uint32_t> p = {static_cast<uint32_t>(endlessOnes + 1)};
        for (int i = 0; i <= endlessOnes; ++i) {
            const std::vector<uint32_t>& code = i < endlessOnes ? endless : seven;
            p.insert(p.end(), {static_cast<uint32_t>(i), 4, 'x', static_cast<uint32_t>(code.size() * 4)});
            p.insert(p.end(), code.begin(), code.end());
            p.insert(p.end(), {0, 0, 0, 0});
        }
        return p;
    };
    auto unableCount = [&] {
        const std::string bytes(reinterpret_cast<const char*>(reply.GetData()), size_t(reply.GetPosition()));
        int count = 0;
        for (size_t at = bytes.find("Unable to evaluate"); at != std::string::npos;
             at = bytes.find("Unable to evaluate", at + 1))
            ++count;
        return count;
    };
    auto holdsSeven = [&] {
        const double value = 7.0;
        const std::string bytes(reinterpret_cast<const char*>(reply.GetData()), size_t(reply.GetPosition()));
        return bytes.find(std::string(reinterpret_cast<const char*>(&value), sizeof value)) != std::string::npos;
    };
    Handle(Request(9, 0, request(1)));
    EXPECT_EQ(unableCount(), 1);
    EXPECT_TRUE(holdsSeven()) << "the short watch after an endless one is evaluated";
    Handle(Request(9, 0, request(5)));
    EXPECT_EQ(unableCount(), 6) << "five endless watches use up the request's budget";
    EXPECT_FALSE(holdsSeven());
}

// Windows over lists and grids, pages of buffers, set value and the profile
// flags, through the requests a debugger sends.
TEST_F(DebugRequests, WindowsPagesSetValueAndProfileFlags) {
    DS_ResetTables();
    const int32_t list = DSList_Create();
    for (int i = 0; i < 120; ++i) {
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, i);
        DSList_Get(list)->Add(&v);
    }
    const struct {
        int32_t start;
        uint32_t count;
    } lists[] = {{-1, 0}, {100, 20}, {130, 0}};
    for (const auto& c : lists) {
        Handle(Request(12, 0, {1, 0, uint32_t(list), uint32_t(c.start)}));
        EXPECT_EQ(WordAt(reply, 7), 120u) << c.start;
        EXPECT_EQ(WordAt(reply, 8), c.count) << c.start;
    }
    const int32_t small = DSGrid_Create(10, 10), large = DSGrid_Create(30, 30);
    for (int x = 0; x < 30; ++x) {
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, x);
        DSGrid_SetCell(large, x, 0, &v);
    }
    const struct {
        int32_t grid, start;
        uint32_t columns;
    } grids[] = {{small, -1, 10}, {large, -1, 0}, {large, 3, 1}};
    for (const auto& c : grids) {
        Handle(Request(12, 0, {1, 5, uint32_t(c.grid), uint32_t(c.start)}));
        EXPECT_EQ(WordAt(reply, 9), c.columns) << c.grid << " from " << c.start;
    }
    double first = 0;
    std::memcpy(&first, reply.GetData() + 4 * 11, 8);
    EXPECT_EQ(first, 3.0) << "the column sent is column 3";

    const int buffer = Buffer_Create(2500, 1, 1);
    const struct {
        uint32_t page, offset, bytes;
    } pages[] = {{5, 2048, 452}, {0, 0, 1024}, {0xFFFFFFFFu, 2048, 452}};
    for (const auto& c : pages) {
        Handle(Request(15, 0, {1, uint32_t(buffer), c.page}));
        EXPECT_EQ(WordAt(reply, 5), 2500u);
        EXPECT_EQ(WordAt(reply, 9), c.offset) << c.page;
        EXPECT_EQ(WordAt(reply, 10), c.bytes) << c.page;
        EXPECT_EQ(reply.GetPosition(), int(4 * 11 + c.bytes)) << c.page;
    }
    Buffer_Delete(buffer);

    const int32_t five = DSList_Create();
    for (int i = 0; i < 5; ++i) {
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitReal(&v, i);
        DSList_Get(five)->Add(&v);
    }
    const double seven = 7;
    uint32_t bits[2];
    std::memcpy(bits, &seven, 8);
    for (const auto& c : {std::pair<uint32_t, uint32_t>{2, 1}, {99, 0}}) {
        Handle(Request(16, 0, {0, uint32_t(five), c.first, 0, 0, bits[0], bits[1]}));
        EXPECT_EQ(WordAt(reply, 3), c.second) << "element " << c.first;
    }
    EXPECT_EQ(DSList_Get(five)->GetItem(2)->real, 7.0);
    EXPECT_EQ(DSList_Get(five)->Size(), 5);

    // 1: word 3 the echo, word 4 the flags (bit 0 profiling, bit 1 no frame wait).
    std::vector<uint8_t> update = Request(1, 55);
    update[16] = 3;
    Handle(update);
    EXPECT_EQ(WordAt(reply, 4), 55u);
    EXPECT_TRUE(CProfiler::Enabled());
    EXPECT_EQ(Run_SleepEnabled, 0) << "no frame wait";
    update[16] = 0;
    Handle(update);
    EXPECT_FALSE(CProfiler::Enabled());
    EXPECT_EQ(Run_SleepEnabled, 1);
    DS_ResetTables();
}

// Texts the debugger sets in the game and what watches do with them: every
// hold a watch takes on such a text is given back, whichever way it ends.
class DebugWatchTexts : public DebugRequests {
protected:
    int32_t grid = -1;

    void SetUp() override {
        DS_ResetTables();
        grid = DSGrid_Create(3, 4);
    }
    void TearDown() override {
        DS_ResetTables();
        DebugRequests::TearDown();
    }
    // A text as a request carries it: a byte count, then the bytes (the text
    // ends at its first zero; zeros fill the last word).
    static void AppendText(std::vector<uint32_t>* words, const std::string& text) {
        std::string bytes = text + std::string(1, '\0');
        while (bytes.size() % 4) bytes.push_back('\0');
        words->push_back(static_cast<uint32_t>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, bytes.data() + i, 4);
            words->push_back(w);
        }
    }
    static std::vector<uint32_t> Assemble(const std::string& text) {
        GameData::AsmProgram program;
        GameData::AsmResolver resolver;
        resolver.function = [](const std::string& name, int32_t* id) {
            int found = -1;
            if (!Code_Function_Find(name.c_str(), &found)) return false;
            *id = found;
            return true;
        };
        std::string error;
        EXPECT_TRUE(GameData::Assemble(text, resolver, program, &error)) << error;
        std::vector<uint32_t> words(program.code.size() / 4);
        std::memcpy(words.data(), program.code.data(), words.size() * 4);
        return words;
    }
    // Set value of a cell of the grid to a text: true when the game took it.
    bool SetCellText(int32_t x, int32_t y, const std::string& text) {
        std::vector<uint32_t> p = {5, uint32_t(grid), uint32_t(x), uint32_t(y), VALUE_STRING};
        AppendText(&p, text);
        Handle(Request(16, 0, p));
        return WordAt(reply, 3) == 1;
    }
    // One watch of the given code; the kind of the value answered. Each
    // "push.i N" at an offset in texts pushes instead the request's text N.
    uint32_t Watch(const std::vector<uint32_t>& code, const std::vector<std::string>& strings = {},
                   const std::vector<uint32_t>& texts = {}) {
        std::vector<uint32_t> p = {1, 1};
        AppendText(&p, "w");
        p.push_back(static_cast<uint32_t>(code.size() * 4));
        p.insert(p.end(), code.begin(), code.end());
        p.insert(p.end(), {0, 0, static_cast<uint32_t>(strings.size())});
        for (const std::string& s : strings) AppendText(&p, s);
        p.push_back(static_cast<uint32_t>(texts.size()));
        for (uint32_t at : texts) p.push_back(at + 4);
        Handle(Request(9, 0, p));
        return WordAt(reply, 5);
    }
    // The code that pushes the text of cell (x, y) of the grid.
    std::string CellText(int32_t x, int32_t y) const {
        return "push.i " + std::to_string(y) + "\nconv.i.v\npush.i " + std::to_string(x) + "\nconv.i.v\npush.i " +
               std::to_string(grid) + "\nconv.i.v\ncall.i ds_grid_get 3\n";
    }
};

// However a watch ends, the texts it leaves on the stack beside its answer are
// given back: under a returned value, at an exit, at the end of the code under
// the expression's value or with no value at all, inside a with block, and when
// an error stops it. Each watch leaves the number of live blocks as it was.
TEST_F(DebugWatchTexts, TextsLeftOnTheStackAreGivenBackHoweverTheWatchEnds) {
    const std::string left = "push.i 0\n";  // becomes the request's text 0
    const struct {
        const char* name;
        std::string code;
        uint32_t kind;  // of the answer: 0 a number, 1 a text
    } cases[] = {
        {"under ret.v", left + left + "push.i 7\nconv.i.v\nret.v\n", 0},
        {"a returned text over one", left + left + "conv.s.v\nret.v\n", 1},
        {"at exit", left + left + "exit.i\n", 0},
        {"under the expression's value", left + "push.i 7\nconv.i.v\n", 0},
        {"with no value", left + left + "push.i 7\n", 0},
        {"inside a with block", left + "push.i -1\npushenv done\n" + left + "exit.i\ndone:\npopenv.break\n", 0},
        {"when an error stops it", left + left + "push.i 0\npop.e.v 2 0\npush.i 1\nconv.i.v\nret.v\n", 1},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> code = Assemble(c.code);
        std::vector<uint32_t> texts;
        for (uint32_t at = 0; at + 8 <= code.size() * 4; at += 8)
            if (code[at / 4] == code[0] && code[at / 4 + 1] == 0) texts.push_back(at);
        Watch(code, {"a text the watch pushes"}, texts);  // the reply buffer grows once
        const int64_t before = MemoryManager::TotalBlocks();
        EXPECT_EQ(Watch(code, {"a text the watch pushes"}, texts), c.kind) << c.name;
        EXPECT_EQ(MemoryManager::TotalBlocks(), before) << c.name;
    }
}

// The text a debugger sets in a grid cell, read by a watch and left on its
// stack: the cell's text lives on only while the grid holds it.
TEST_F(DebugWatchTexts, ASetTextReadByAWatchLivesOnlyWhileItsCellHoldsIt) {
    Code_Function_Free();
    InitDSFunctions();
    const int64_t before = MemoryManager::TotalBlocks();
    ASSERT_TRUE(SetCellText(1, 2, "a text set by the debugger"));
    EXPECT_EQ(Watch(Assemble(CellText(1, 2) + "push.i 7\nconv.i.v\nret.v\n")), 0u);
    EXPECT_EQ(Watch(Assemble(CellText(1, 2) + CellText(1, 2) + "ret.v\n")), 1u);
    const std::string answer(reinterpret_cast<const char*>(reply.GetData()) + 28);
    EXPECT_EQ(answer, "a text set by the debugger");
    ASSERT_TRUE(SetCellText(1, 2, "another"));
    DSGrid_Destroy(grid);
    EXPECT_EQ(MemoryManager::TotalBlocks(), before - 1) << "the grid's cells went with it";
    Code_Function_Free();
}

// The reply's bytes of a text, as the structure writes it: its length with the
// closing zero, the text and the zero.
std::string WireText(const std::string& text) {
    std::string wire(4, '\0');
    const uint32_t length = static_cast<uint32_t>(text.size() + 1);
    std::memcpy(&wire[0], &length, 4);
    return wire + text + std::string(1, '\0');
}

// A game whose code is text gives each placed instance a code object; the next
// game of the same process (a change of game) must not find them still there.
// Its object without events, room without creation code and empty time-line
// slot are sent as such.
TEST(DebugGameStructure, ASecondGameInTheProcessSendsOnlyItsOwnCode) {
    GameData::GameDataBuilder b;
    b.General().displayName = "StructureTwice";
    b.AddCode("vns_Object_thing_Step_0");
    b.SetCodeText("vns_Object_thing_Step_0", "x += 1;");
    GameData::ObjectDef still;
    still.name = "still";
    b.AddObject(still);
    b.AddGap(GameData::ResourceKind::TimeLine);
    GameData::ObjectDef thing;
    thing.name = "thing";
    thing.events = {{3, 0, "vns_Object_thing_Step_0"}};
    b.AddObject(thing);
    GameData::RoomDef room;
    room.name = "first";
    for (int i = 0; i < 50; ++i) {
        GameData::RoomInstance placed;
        placed.object = "thing";
        room.instances.push_back(placed);
    }
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(b.Build(data, &error)) << error;
    const std::string path = TestFilePath("structure_twice.win");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    std::fclose(file);

    std::vector<int64_t> sizes, counts;
    std::string first;
    for (int turn = 0; turn < 2; ++turn) {
        ASSERT_TRUE(Runner_OpenGame(nullptr, ("-game " + path).c_str()));
        Buffer_Standard reply(256, eBuffer_Grow, 1);
        Debug_SendGameStructure(nullptr, &reply);
        sizes.push_back(reply.GetPosition());
        counts.push_back(Code_Count());
        if (turn == 0) first.assign(reinterpret_cast<const char*>(reply.GetData()), size_t(reply.GetPosition()));
        Runner_CloseGame();
    }
    ASSERT_GT(first.size(), 28u);
    EXPECT_EQ(first.substr(12, 16), std::string("\x5F\x52\x45\x56\x04\0\0\0\0\0\0\0\x45\x44\x4F\x43", 16));
    // The object without events: eleven counts of zero after its name.
    const size_t object = first.find(WireText("still"));
    ASSERT_NE(object, std::string::npos);
    EXPECT_EQ(first.substr(object + 10, 44), std::string(44, '\0'));
    // The room without creation code: all ones after its name (the last place
    // the name is sent: the string table has it too).
    const size_t roomAt = first.rfind(WireText("first"));
    ASSERT_NE(roomAt, std::string::npos);
    EXPECT_EQ(first.substr(roomAt + 10, 4), std::string(4, '\xFF'));
    // The empty time-line slot: "<undefined>" and no moments.
    const size_t slot = first.rfind(WireText("<undefined>"));
    ASSERT_NE(slot, std::string::npos);
    EXPECT_EQ(first.substr(slot + 16), std::string(4, '\0')) << "the last thing sent";
    EXPECT_EQ(counts[1], counts[0]) << "the code table of the first game was kept";
    EXPECT_EQ(sizes[1], sizes[0]);
    std::remove(path.c_str());
}

// A loopback port free for the debugger's server with the next one free for
// its ping, below the range the system hands out for outgoing connections (a
// port there can be taken by any connection on the machine).
int FreePortPair() {
    auto bindable = [](int type, int port) {
        const int fd = socket(AF_INET, type, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    };
    for (int k = 0; k < 500; ++k) {
        const int port = 20000 + (static_cast<int>(getpid()) * 2 + k * 2) % 12000;
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port + 1)) return port;
    }
    return -1;
}

// The debugger's server pauses, restarts and runs code on request: it listens on
// the loopback address alone, where a game's own servers listen on every address.
TEST(DebuggerServer, ListensOnLoopbackOnly) {
    for (const bool debugger : {true, false}) {
        const int port = FreePortPair();
        ASSERT_GT(port, 0);
        zrServer server;
        ASSERT_GE(server.Start(0, port, 1, debugger), 0) << port;
        ASSERT_NE(server.listeningSocket, nullptr);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(server.listeningSocket->handle, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(ntohl(address.sin_addr.s_addr), debugger ? INADDR_LOOPBACK : INADDR_ANY) << debugger;
        EXPECT_EQ(ntohs(address.sin_port), port);
        server.Destroy();
    }
}

TEST(DebuggerClient, DrivesAHeadlessGameOverLoopback) {
    const std::string folder = TestFilePath("debugger_client");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const int port = FreePortPair();
    ASSERT_GT(port, 0) << "no free pair of ports";
    const std::string client = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tests/debugger/client.py' " +
                               std::to_string(port) + " > '" + folder + "/client.log' 2>&1";
    int clientStatus = -1;
    bool started = false;
    const ProgramRun run = RunProgram(
        VIMBLE_GAME_EXE, {}, folder,
        {"SDL_VIDEODRIVER=dummy", "DISPLAY", "WAYLAND_DISPLAY", "VIMBLE_UNATTENDED=1",
         "VIMBLE_DEBUGGER_PORT=" + std::to_string(port)},
        [&](const std::string& out) {
            if (out.find("Entering main loop.") == std::string::npos) return false;
            if (!started) {
                started = true;
                clientStatus = std::system(client.c_str());
                return false;
            }
            // The game goes on after the debugger left while it was paused.
            return out.find("Debugger disconnected") != std::string::npos;
        });
    std::string log;
    if (FILE* f = std::fopen((folder + "/client.log").c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) log.append(chunk, n);
        std::fclose(f);
    }
    EXPECT_EQ(clientStatus, 0) << log;
    EXPECT_FALSE(run.timedOut) << run.out;
    EXPECT_NE(run.out.find("Debugger connected"), std::string::npos);
    EXPECT_NE(run.out.find("DebuggerDestroyIPSocket"), std::string::npos);
    EXPECT_NE(run.out.find("Debugger disconnected"), std::string::npos) << run.out;
    EXPECT_TRUE(run.ExitedWith(0)) << run.status;
}

}  // namespace
