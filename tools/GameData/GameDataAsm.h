// A text form of the engine's bytecode: an assembler for tests and game files,
// and a disassembler that prints the same text.
//
// One instruction per line; ';' or '#' starts a comment (outside quotes); a line
// may begin with "label:". Mnemonics carry their type suffixes in word order
// (first type, then second type: "add.i.d" adds a ".i" on top to a ".d" below;
// "pop.v.i" stores an ".i" into a variable):
//
//   push.d 1.5   push.f 0.5   push.i 7   push.l 8589934592   push.b 1   push.e -1
//   push.s "text"             a text of the game data's string table
//   push.v self.x             a variable: TARGET.NAME, "[]" after it pops an element index
//   pop.v.i self.x   pop.i.v other.y[]   pop.e.v 4 0 (stack rearrangement: n words, m words)
//   dup.i 0   popz.v   conv.i.d   add.v.v ... sgt.d.d   neg.d   not.b
//   conv.d.b 1                a conversion to ".b" with its truth rule (0 above
//                             0.5, 1 from 0.5, 2 from 0.5 in single precision)
//   b LABEL   bt LABEL   bf LABEL   pushenv LABEL   popenv LABEL   popenv.break
//   call.i NAME ARGC   ret.v   exit.i   break -1
//   .pos N                    the code from here comes from source position N
//
// Targets: self, other, all, noone, global, auto (global when declared, else
// self: -6), local, localself (-8), a number (an object index, or an instance id
// from 100000), or "stack" (popped as an ".i").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace GameData {

struct AsmReference {
    std::string name;
    uint32_t byteOffset;  // of the instruction word; the operand word follows it
};

struct AsmProgram {
    std::vector<uint8_t> code;
    std::vector<int32_t> lines;  // pairs {code offset, source position}
    std::vector<AsmReference> variables;
    std::vector<AsmReference> functions;
};

// How names become numbers. A null variable or function resolver leaves the id
// 0 and records the reference (for the game data's reference chains); strings
// must always resolve.
struct AsmResolver {
    std::function<int32_t(const std::string& text)> string;
    std::function<bool(const std::string& name, int32_t* id)> variable;
    std::function<bool(const std::string& name, int32_t* id)> function;
};

// False with "line N: ..." for text that is not an instruction listing.
bool Assemble(const std::string& text, const AsmResolver& resolver, AsmProgram& out, std::string* error);

// Names for the disassembler; each may be null (numbers are printed instead).
struct AsmNames {
    std::function<std::string(int32_t index)> string;    // null result: the index is printed
    std::function<std::string(int32_t id)> variable;
    std::function<std::string(int32_t id)> function;
};

// The text Assemble reads (labels L<offset>, ".pos" lines from lines). False for
// bytes that are not whole instructions.
bool Disassemble(const uint8_t* code, size_t length, const std::vector<int32_t>& lines, const AsmNames& names,
                 std::string& out, std::string* error);

}  // namespace GameData
