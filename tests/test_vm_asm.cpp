// The bytecode assembler and disassembler, and the writer's assembled code
// entries with their side file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Runner/Runner_IFF.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataAsm.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using GameData::AsmNames;
using GameData::AsmProgram;
using GameData::AsmResolver;

// Names numbered in the order they are met, and back.
struct Names {
    std::map<std::string, int32_t> ids;
    std::vector<std::string> names;
    int32_t base;
    explicit Names(int32_t base) : base(base) {}
    bool Find(const std::string& name, int32_t* id) {
        auto it = ids.find(name);
        if (it == ids.end()) {
            // The id is taken before the name is pushed, so names[id - base] finds the name again:
            // with base 100000 the first name gets 100000 and the second 100001.
            it = ids.emplace(name, base + static_cast<int32_t>(names.size())).first;
            names.push_back(name);
        }
        *id = it->second;
        return true;
    }
    std::string Name(int32_t id) const { return names.at(static_cast<size_t>(id - base)); }
};

// The listing is assembled, disassembled and assembled again, and the words are compared, not the
// texts, so the disassembler may spell a line in another way. The tables behind the resolver are
// kept for both passes; with fresh ones the ids could differ though the text was right.
TEST(VMAssembler, DisassemblyAssemblesToTheSameWords) {
    const char* const Listing =
        ".pos 0\n"
        "push.d 1.5\npush.f 0.25\npush.i -7\npush.l 8589934592\npush.b 1\npush.e -1\npush.s \"a \\\"q\\\"\\n\"\n"
        "push.v self.x\npush.v other.y[]\npush.v stack.z\npush.v 100005.x\npush.v 3.hp\npush.v localself.t\n"
        "pop.v.i global.g\npop.i.v auto.h[]\npop.e.v 4 0\ndup.i 0\ndup.v 2\npopz.v\nconv.i.d\nadd.v.v\nsgt.d.l\n"
        ".pos 12\n"
        "top:\nneg.d\nnot.b\nb top\nbt done\nbf top\npushenv done\nbody:\npopenv.break\npopenv body\n"
        "call.i scr_f 2\ncall.i 17 0\nret.v\nexit.i\nbreak -1\ndone:\n";
    std::vector<std::string> strings;
    Names variables(100000), functions(0);
    AsmResolver resolver;
    resolver.string = [&](const std::string& text) {
        // A text met before keeps its index, so the second pass gets the same operand for it as
        // the first.
        for (size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == text) return static_cast<int32_t>(i);
        strings.push_back(text);
        return static_cast<int32_t>(strings.size() - 1);
    };
    resolver.variable = [&](const std::string& n, int32_t* id) { return variables.Find(n, id); };
    // scr_f has the fixed id 100003, which names.function turns back into the name; it writes
    // other ids as numbers, so 17 comes back as 17.
    resolver.function = [&](const std::string& n, int32_t* id) {
        if (n == "scr_f") {
            *id = 100003;
            return true;
        }
        return functions.Find(n, id);
    };
    AsmProgram first;
    std::string error;
    ASSERT_TRUE(GameData::Assemble(Listing, resolver, first, &error)) << error;
    // These are pairs of byte offset and position: position 0 starts at byte 0 and position 12 at
    // byte 152, where the label top stands.
    EXPECT_EQ(first.lines, (std::vector<int32_t>{0, 0, 152, 12}));

    AsmNames names;
    names.string = [&](int32_t i) { return strings.at(static_cast<size_t>(i)); };
    names.variable = [&](int32_t id) { return variables.Name(id); };
    names.function = [&](int32_t id) { return id == 100003 ? std::string("scr_f") : std::to_string(id); };
    std::string text;
    ASSERT_TRUE(GameData::Disassemble(first.code.data(), first.code.size(), first.lines, names, text, &error)) << error;

    AsmProgram second;
    ASSERT_TRUE(GameData::Assemble(text, resolver, second, &error)) << error << "\n" << text;
    EXPECT_EQ(second.code, first.code) << text;
    EXPECT_EQ(second.lines, first.lines);
}

TEST(VMAssembler, BadListingsNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"push.i 1\nfrob.i", "line 2: unknown instruction 'frob'"},
        {"add.i", "line 1: 'add' takes 2 type(s)"},
        {"push.q 1", "line 1: unknown type '.q'"},
        {"b nowhere", "line 1: no label 'nowhere'"},
        {"x:\nx:", "line 2: label 'x' is given twice"},
        {"push.v x", "line 1: variable 'x' needs TARGET.NAME"},
        {"push.v elsewhere.x", "line 1: unknown target 'elsewhere'"},
        {"push.i 4294967296", "line 1: integer '4294967296' does not fit 32 bits"},
        {"push.s \"open", "line 1: text without its closing quote"},
        {"push.e 70000", "line 1: bad immediate '70000'"},
    };
    AsmResolver resolver;
    resolver.string = [](const std::string&) { return 0; };
    for (const Case& c : cases) {
        AsmProgram program;
        std::string error;
        EXPECT_FALSE(GameData::Assemble(c.text, resolver, program, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// With no callback set, Assemble still succeeds and records each name with the byte offset of the
// instruction that uses it. The first two instructions take 8 bytes each, which puts f at 8 and
// the second variable at 16. The target, such as self, is not part of the recorded name.
TEST(VMAssembler, UnresolvedNamesBecomeReferences) {
    AsmResolver resolver;
    AsmProgram program;
    std::string error;
    ASSERT_TRUE(GameData::Assemble("push.v self.x\ncall.i f 0\npop.v.v global.x", resolver, program, &error)) << error;
    ASSERT_EQ(program.variables.size(), 2u);
    EXPECT_EQ(program.variables[0].name, "x");
    EXPECT_EQ(program.variables[0].byteOffset, 0u);
    EXPECT_EQ(program.variables[1].byteOffset, 16u);
    ASSERT_EQ(program.functions.size(), 1u);
    EXPECT_EQ(program.functions[0].byteOffset, 8u);
}

// Returns the exit status that the shell reports, or -1 when there was no normal exit. The
// arguments enter the command as they are, so callers put their own quotes around paths.
int RunWad(const std::string& arguments) {
    const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' " + arguments + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VMAssembler, ResourceListCodeLinesAssembleAndWriteTheSideFile) {
    const std::string dir = TestFilePath("vm_asm_list/");
    // A failed ASSERT leaves the test before the RemoveTree at its end, so files of an earlier run
    // may still lie here, and an old game.win would pass for new output.
    RemoveTree(dir);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    WriteFile(dir + "create.asm", std::string(".pos 0\npush.s \"hi\"\npop.v.s global.greeting\n.pos 5\nexit.i\n"));
    WriteFile(dir + "create.txt", std::string("greeting = \"hi\";\nexit;\n"));
    WriteFile(dir + "game.txt", std::string("[code]\n"
                                            "vns_Object_obj_Create_0 asm=\"create.asm\" source=\"create.txt\"\n"
                                            "[objects]\nobj event=0,0,vns_Object_obj_Create_0\n"));
    ASSERT_EQ(RunWad("'" + dir + "game.txt' -o '" + dir + "game.win'"), 0);
    std::string data = ReadFile(dir + "game.win");
    std::string side = ReadFile(dir + "game.zrdebug");
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(side.empty());

    auto* block = reinterpret_cast<uint8_t*>(side.data());
    ASSERT_TRUE(IFFWad_LoadDebugFile(block, static_cast<uint32_t>(side.size())));
    uint32_t words = 0;
    const uint8_t* lines = nullptr;
    ASSERT_TRUE(IFFWad_DebugInfo(0, &words, &lines));
    ASSERT_EQ(words, 4u);
    int32_t entries[4];
    // The lines come as plain bytes, so they are copied out and not read through a cast pointer
    // that might be misaligned. The push and the pop take 8 bytes each, so exit.i, at position 5,
    // starts at byte 16.
    std::memcpy(entries, lines, sizeof entries);
    EXPECT_EQ(std::vector<int32_t>(entries, entries + 4), (std::vector<int32_t>{0, 0, 16, 5}));
    ASSERT_NE(IFFWad_DebugSource(0), nullptr);
    EXPECT_STREQ(IFFWad_DebugSource(0), "greeting = \"hi\";\nexit;\n");
    IFFWad_Free();

    // A listing with an error is refused at its line in the list.
    WriteFile(dir + "bad.asm", std::string("push.i\n"));
    WriteFile(dir + "bad.txt", std::string("[code]\nvns_Script_s asm=\"bad.asm\"\n"));
    // The push.i in bad.asm has no operand, and the tool must answer with status 1, not just with
    // any failure.
    EXPECT_EQ(RunWad("'" + dir + "bad.txt' -o '" + dir + "bad.win'"), 1);
    RemoveTree(dir);
}

}  // namespace
