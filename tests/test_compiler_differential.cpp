// Seeded random programs run on both back-ends (bytecode and "-oldexec") give
// the same variables, result and call trace, and their bytecode passes the check;
// the bytecode gives the same in its decoded form and in the word loop.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Files/Code/VM_Decode.h"
#include "tests/CompilerFixture.h"

namespace {

class ProgramMaker {
public:
    explicit ProgramMaker(uint32_t seed) : m_random(seed) {}

    std::string Program() {
        // Every instance starts from the same values on both back-ends.
        std::string text = "with (all) { v0 = 1 v1 = 2 v2 = 3 v3 = 4 s0 = \"a\" a[0] = 0 a[1] = 1 a[2] = 2 a[3] = 3 }\n";
        int n = 3 + Pick(6);
        for (int i = 0; i < n; ++i) text += Statement(0) + "\n";
        text += "return v0 + v1 * 10 + v2 * 100 + v3 * 1000 + a[0] + a[1] + a[2] + a[3]";
        return text;
    }

private:
    std::mt19937 m_random;
    int m_loops = 0;
    int m_counters = 0;
    int m_multiWith = 0;

    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
    std::string Var() { return "v" + std::to_string(Pick(4)); }
    std::string Small() { return std::to_string(Pick(7) + 1); }

    std::string Expression(int depth) {
        if (depth > 2 || Pick(3) == 0) {
            switch (Pick(4)) {
            case 0: return std::to_string(Pick(20) - 5);
            case 1: return "a[(" + Var() + " mod 4 + 4) mod 4]";
            case 2:
                if (m_multiWith) return "tv_sum(" + Var() + ", " + Small() + ")";
                return "(scr_twice(" + Var() + ", " + Small() + ") mod 50)";
            default: return Var();
            }
        }
        static const char* ops[] = {"+", "-", "*", "div", "mod", "&", "|", "^", "==", "<", ">=", "!=", "&&", "||"};
        const char* op = ops[Pick(14)];
        std::string right = Expression(depth + 1);
        // Small right operands keep every value well inside 32 bits.
        if (std::string(op) == "div" || std::string(op) == "mod" || std::string(op) == "*") right = Small();
        if (std::string(op) == "&&" || std::string(op) == "||")
            return "(" + Condition(depth + 1) + " " + op + " " + Condition(depth + 1) + ")";
        return "(" + Expression(depth + 1) + " " + op + " " + right + ")";
    }

    std::string Condition(int depth) {
        static const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
        return "(" + Expression(depth + 1) + " " + ops[Pick(6)] + " " + Expression(depth + 1) + ")";
    }

    std::string Assignment() {
        switch (Pick(6)) {
        case 0: return Var() + " += " + Expression(1) + " mod 97";
        case 1: return "a[" + std::to_string(Pick(4)) + "] = " + Expression(1) + " mod 89";
        case 2: return "s0 = s0 + \"b\" if s0 == \"abb\" " + Var() + " = 7";
        // The back-ends visit the instances of a with in opposite orders, so
        // nothing that leaves a trace runs inside one over several instances.
        case 3: return m_multiWith ? Var() + " = 2" : "tv_note(" + Var() + ")";
        case 4:
            if (m_multiWith == 0) return Var() + " = scr_twice(" + Var() + ", " + Small() + ") mod 1000";
            return Var() + " = " + Small();
        default: return Var() + " = " + Expression(0) + " mod 1000";
        }
    }

    std::string Block(int depth) {
        std::string text = "{ ";
        int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) text += Statement(depth + 1) + " ";
        return text + "}";
    }

    std::string Statement(int depth) {
        if (depth > 3) return Assignment();
        switch (Pick(12)) {
        case 0: return "if " + Condition(0) + " " + Block(depth) + " else " + Block(depth);
        case 1: {
            std::string l = "l" + std::to_string(m_counters++);
            return "for (" + l + " = 0; " + l + " < " + Small() + "; " + l + " += 1) " + LoopBody(depth);
        }
        case 2: return "repeat " + std::to_string(Pick(4)) + " " + LoopBody(depth);
        case 3: {
            std::string k = "k" + std::to_string(m_counters++);
            return k + " = 0 while " + k + " < " + Small() + " { " + k + " += 1 " + Statement(depth + 1) + " " +
                   Exit(depth) + " }";
        }
        case 4: {
            std::string k = "k" + std::to_string(m_counters++);
            return k + " = 0 do { " + k + " += 1 " + Statement(depth + 1) + " } until " + k + " >= " + Small();
        }
        case 5: {
            std::string text = "switch (" + Var() + " mod 4) { ";
            for (int c = 0; c < 3; ++c)
                text += "case " + std::to_string(c) + ": " + Statement(depth + 1) + (Pick(2) ? " break " : " ");
            return text + "default: " + Statement(depth + 1) + " }";
        }
        case 6: {
            // Nested, one visit would change instances the other visits later.
            std::string target = m_multiWith ? "self" : Pick(2) ? "obj" : "all";
            ++m_multiWith;
            std::string text = "with (" + target + ") " + Block(depth);
            --m_multiWith;
            return text;
        }
        case 7: return "with (self) { " + Statement(depth + 1) + " if " + Condition(0) + " break }";
        default: return Assignment();
        }
    }

    std::string LoopBody(int depth) {
        ++m_loops;
        std::string body = "{ " + Statement(depth + 1) + " " + Exit(depth) + " " + Statement(depth + 1) + " }";
        --m_loops;
        return body;
    }

    std::string Exit(int) {
        switch (Pick(4)) {
        case 0: return "if " + Condition(0) + " break";
        case 1: return "if " + Condition(0) + " continue";
        case 2: return "switch (v0 mod 2) { case 0: if " + Condition(0) + " continue case 1: v1 += 1 }";
        default: return "";
        }
    }
};

class CompilerDifferential : public CompilerFixture {};

TEST_F(CompilerDifferential, RandomProgramsAgree) {
    InsertObject(0);
    InsertObject(1);
    Object_GetByIndex(1)->name = VM_DuplicateString("obj");
    CObjectInstance* self = m_room.AddInstance(0, 0, 0);
    m_room.AddInstance(1, 0, 0);
    m_room.AddInstance(1, 0, 0);
    m_self = self;
    int script = Script_Add("scr_twice");
    m_texts.push_back(std::make_unique<std::string>("return argument0 * 2 + argument1 + tv_note(argument1)"));
    Script_Get(script)->code = CCode::CreateFromText(m_texts.back()->c_str(), false);
    ASSERT_TRUE(Script_Get(script)->code->Compile("Script.scr_twice"));

    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::string text = ProgramMaker(seed).Program();
        // Bytecode (decoded), the tree, bytecode in the word loop.
        std::vector<std::string> traces[3];
        double results[3] = {0, 0, 0};
        std::string variables[3];
        for (int back = 0; back < 3; ++back) {
            s_notes.clear();
            bool ok = false;
            VM_UseDecoded = back != 2;
            ScriptValue r = RunOn(text, back != 1, &ok);
            VM_UseDecoded = true;
            ASSERT_TRUE(ok) << "seed " << seed << (back != 1 ? " bytecode: " : " tree: ")
                            << (g_LastCompileError ? g_LastCompileError : "") << "\n" << text;
            results[back] = ScriptValue_AsReal(r);
            ScriptValue_Free(&r);
            traces[back] = s_notes;
            for (const char* name : {"v0", "v1", "v2", "v3", "s0"}) {
                ScriptValue v;
                v.reserved = 0;
                ScriptValue_InitReal(&v, 0);
                Variable_GetById(self, Code_Variable_Find(name), NoArrayIndex, &v);
                variables[back] += (v.kind == VALUE_STRING ? std::string(v.str ? v.str : "") : std::to_string(v.real)) + " ";
                ScriptValue_Free(&v);
            }
        }
        ASSERT_EQ(results[0], results[1]) << "seed " << seed << "\n" << text;
        ASSERT_EQ(variables[0], variables[1]) << "seed " << seed << "\n" << text;
        ASSERT_EQ(traces[0], traces[1]) << "seed " << seed << "\n" << text;
        ASSERT_EQ(results[2], results[0]) << "seed " << seed << " word loop\n" << text;
        ASSERT_EQ(variables[2], variables[0]) << "seed " << seed << " word loop\n" << text;
        ASSERT_EQ(traces[2], traces[0]) << "seed " << seed << " word loop\n" << text;
    }
}

}  // namespace
