/*
 * Translates between a text listing of instructions and code made of little-endian 32-bit words,
 * in both directions and from one shared opcode table. Assemble hands the lines in order to an
 * Assembler, which appends words to the caller's program and records where labels stand. Branches
 * are first written without a distance, and Finish patches them once the last line is in, so it
 * has to run after the lines. Names become ids through the resolver's callbacks; without a
 * callback, function and variable names are recorded with the offset of the instruction that uses
 * them. Disassemble walks the code twice, first to collect branch targets and then to print.
 */
#include "tools/GameData/GameDataAsm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace GameData {

namespace {

// The operand layout of an instruction. Both directions switch on it, so a new form needs a case
// in Assembler::Instruction and another in Disassemble.
enum class Form { TwoTypes, OneType, Push, Pop, Dup, Call, Branch, PopEnv, Break };

// One row of the opcode table; the opcode ends up in the top byte of the instruction word.
struct OpInfo {
    const char* name;
    uint32_t opcode;
    Form form;
};

// Names and opcodes each occur once here, so a lookup from either side finds the one row. A
// duplicate would be hidden behind the earlier row, because FindOp stops at the first match.
const OpInfo Ops[] = {
    {"conv", 0x03, Form::TwoTypes}, {"mul", 0x04, Form::TwoTypes},  {"div", 0x05, Form::TwoTypes},
    {"rem", 0x06, Form::TwoTypes},  {"mod", 0x07, Form::TwoTypes},  {"add", 0x08, Form::TwoTypes},
    {"sub", 0x09, Form::TwoTypes},  {"and", 0x0A, Form::TwoTypes},  {"or", 0x0B, Form::TwoTypes},
    {"xor", 0x0C, Form::TwoTypes},  {"neg", 0x0D, Form::OneType},   {"not", 0x0E, Form::OneType},
    {"shl", 0x0F, Form::TwoTypes},  {"shr", 0x10, Form::TwoTypes},  {"slt", 0x11, Form::TwoTypes},
    {"sle", 0x12, Form::TwoTypes},  {"seq", 0x13, Form::TwoTypes},  {"sne", 0x14, Form::TwoTypes},
    {"sge", 0x15, Form::TwoTypes},  {"sgt", 0x16, Form::TwoTypes},  {"pop", 0x41, Form::Pop},
    {"dup", 0x82, Form::Dup},       {"ret", 0x9D, Form::OneType},   {"exit", 0x9E, Form::OneType},
    {"popz", 0x9F, Form::OneType},  {"b", 0xB7, Form::Branch},      {"bt", 0xB8, Form::Branch},
    {"bf", 0xB9, Form::Branch},     {"pushenv", 0xBB, Form::Branch}, {"popenv", 0xBC, Form::PopEnv},
    {"push", 0xC0, Form::Push},     {"call", 0xDA, Form::Call},     {"break", 0xFF, Form::Break},
};

// Returns a pointer into the static table, so it stays valid for the whole run; null means the
// name is unknown and the caller has to report it.
const OpInfo* FindOp(const std::string& name) {
    for (const OpInfo& op : Ops)
        if (name == op.name) return &op;
    return nullptr;
}
const OpInfo* FindOp(uint32_t opcode) {
    for (const OpInfo& op : Ops)
        if (op.opcode == opcode) return &op;
    return nullptr;
}

// The position of a letter is its type code: d is 0, i is 2, s is 6. Reordering the letters would
// change the encoding in both directions.
const char TypeLetters[] = "dfilbvs";

// Accepts "e", a letter from TypeLetters or a decimal code from 0 to 15, so "i" and "2" both give
// 2. Anything else gives -1, including the empty part left by a trailing dot as in "push.".
int TypeCode(const std::string& s) {
    if (s == "e") return 15;
    if (s.size() == 1) {
        const char* at = std::strchr(TypeLetters, s[0]);
        // strchr also matches the terminating zero, so a part holding just a zero character would
        // otherwise come out as type 7.
        if (at && *at) return static_cast<int>(at - TypeLetters);
    }
    // The empty check matters: find_first_not_of returns npos for empty text as well, and strtol
    // would then turn it into type 0.
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
        long v = std::strtol(s.c_str(), nullptr, 10);
        if (v >= 0 && v <= 15) return static_cast<int>(v);
    }
    return -1;
}

// The inverse of TypeCode. Codes 7 to 14 have no letter and are printed as decimals, which
// TypeCode reads back.
std::string TypeName(uint32_t type) {
    if (type == 15) return "e";
    if (type < 7) return std::string(1, TypeLetters[type]);
    return std::to_string(type);
}

// Named targets and the negative numbers they stand for in the immediate. Reference maps name to
// number, and the disassembler maps the number back.
const struct {
    const char* name;
    int32_t target;
} Targets[] = {{"self", -1}, {"other", -2}, {"all", -3},   {"noone", -4},
               {"global", -5}, {"auto", -6}, {"local", -7}, {"localself", -8}};

// The quoted flag is kept because the quotes themselves are stripped: it lets "push.s" insist on a
// quoted text and stops a quoted word from being taken as a label.
struct Token {
    std::string text;
    bool quoted;
};

// Splits a line at blanks and commas, so "call.i f, 2" and "call.i f 2" give the same tokens. A
// carriage return counts as a blank, which lets lines with Windows endings through. A blank or
// comment-only line succeeds with no tokens.
bool Tokenize(const std::string& line, std::vector<Token>& out, std::string* error) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
            ++i;
            continue;
        }
        // Checked only between tokens, so a ';' or '#' inside quotes stays part of the text.
        if (c == ';' || c == '#') break;
        if (c == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i < line.size()) {
                    char e = line[i++];
                    d = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                }
                text.push_back(d);
            }
            if (!closed) {
                *error = "text without its closing quote";
                return false;
            }
            out.push_back({text, true});
            continue;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != ',' &&
               line[i] != ';' && line[i] != '#')
            ++i;
        out.push_back({line.substr(start, i - start), false});
    }
    return true;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, but "010" is octal and gives 8. The whole
// text must be consumed, so "12ab" fails.
bool ParseInt(const std::string& s, int64_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // would make a good number fail.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end || errno) return false;
    *out = v;
    return true;
}

// Takes whatever strtod accepts, including "inf" and "nan", which Real can print. Trailing
// characters make it fail.
bool ParseReal(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end) return false;
    *out = v;
    return true;
}

// Writes the low byte first, whatever the byte order of the host; Get32 reads it back the same
// way.
void Put32(std::vector<uint8_t>& code, uint32_t word) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
}
// Each byte is widened to unsigned before the shift, since shifting a promoted int by 24 could run
// into its sign bit.
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Holds references to the resolver and the output program, so both must outlive it. Line is called
// once per source line in order, then Finish; after either returns false, Error has the message.
class Assembler {
public:
    Assembler(const AsmResolver& resolver, AsmProgram& out) : m_resolver(resolver), m_out(out) {}

    // Handles an optional label followed by an optional instruction. One label fits on a line,
    // because whatever follows it is parsed as an instruction.
    bool Line(const std::string& raw, int number) {
        m_line = number;
        std::vector<Token> t;
        std::string error;
        if (!Tokenize(raw, t, &error)) return Fail(error);
        if (t.empty()) return true;
        size_t i = 0;
        if (!t[0].quoted && t[0].text.size() > 1 && t[0].text.back() == ':') {
            std::string label = t[0].text.substr(0, t[0].text.size() - 1);
            // A label takes the current code size, which is the offset of the next instruction to
            // be written. emplace leaves an existing entry alone and reports it, which exposes the
            // duplicate.
            if (!m_labels.emplace(label, static_cast<uint32_t>(m_out.code.size())).second)
                return Fail("label '" + label + "' is given twice");
            ++i;
            if (i == t.size()) return true;
        }
        // At least one token is left at this point, which Instruction relies on when it reads the
        // first one.
        std::vector<Token> rest(t.begin() + static_cast<long>(i), t.end());
        return Instruction(rest);
    }

    // Fills in the branch distances. It waits until the end because a branch may name a label that
    // is defined further down.
    bool Finish() {
        for (const Fixup& f : m_fixups) {
            auto it = m_labels.find(f.label);
            // The last line read is still in m_line, so it is set back to the line of the branch
            // for the error message to point there.
            m_line = f.line;
            if (it == m_labels.end()) return Fail("no label '" + f.label + "'");
            int64_t distance = (static_cast<int64_t>(it->second) - f.at) / 4;
            uint32_t word = Get32(&m_out.code[f.at]);
            // Distances count words from the branch itself and fill the low 24 bits, leaving the
            // opcode alone. A branch at offset 8 to a label at 0 is -2 words, and the mask leaves
            // 0xFFFFFE.
            word = (word & 0xFF000000u) | (static_cast<uint32_t>(distance) & 0x00FFFFFFu);
            for (int k = 0; k < 4; ++k) m_out.code[f.at + k] = static_cast<uint8_t>(word >> (8 * k));
        }
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    // A branch waiting for its label: the offset of its word in the code, the label it names and
    // the source line for errors.
    struct Fixup {
        size_t at;
        std::string label;
        int line;
    };

    // Returns false in every case, so callers can store the message and leave in a single return
    // statement.
    bool Fail(const std::string& message) {
        m_error = "line " + std::to_string(m_line) + ": " + message;
        return false;
    }

    // Packs an ordinary instruction: opcode in bits 24 to 31, second type in 20 to 23, first type
    // in 16 to 19, immediate below. "conv.d.b 1" becomes 0x03400001. A negative immediate keeps
    // its low 16 bits, so -1 is stored as 0xFFFF.
    void Word(uint32_t opcode, uint32_t t1, uint32_t t2, uint32_t immediate) {
        Put32(m_out.code, opcode << 24 | (t2 & 0xF) << 20 | (t1 & 0xF) << 16 | (immediate & 0xFFFF));
    }

    // Splits the head at its dots into a name and types, then encodes by the form of the opcode.
    // "pop.v.i" gives "pop" with types 5 and 2. On failure, words already appended stay in the
    // program.
    bool Instruction(const std::vector<Token>& t) {
        const std::string& head = t[0].text;
        // Handled before the split at dots, which would turn the leading dot into an empty
        // instruction name. It adds no code.
        if (head == ".pos") {
            int64_t position;
            if (t.size() != 2 || !ParseInt(t[1].text, &position)) return Fail(".pos takes one source position");
            // Entries come in pairs, code offset then source position, and Disassemble reads them
            // back in the same pairs. The offset is that of the next instruction.
            m_out.lines.push_back(static_cast<int32_t>(m_out.code.size()));
            m_out.lines.push_back(static_cast<int32_t>(position));
            return true;
        }
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t dot = head.find('.', start);
            parts.push_back(head.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        const OpInfo* op = FindOp(parts[0]);
        if (!op) return Fail("unknown instruction '" + parts[0] + "'");
        std::vector<int> types;
        bool leave = false;
        for (size_t k = 1; k < parts.size(); ++k) {
            // For "popenv" the part "break" is a variant of the instruction and not a type, so it
            // must be caught before TypeCode rejects it.
            if (op->form == Form::PopEnv && parts[k] == "break") {
                leave = true;
                continue;
            }
            int type = TypeCode(parts[k]);
            if (type < 0) return Fail("unknown type '." + parts[k] + "'");
            types.push_back(type);
        }
        size_t operands = t.size() - 1;
        auto need = [&](size_t typeCount, size_t operandCount) {
            if (types.size() != typeCount)
                return Fail("'" + parts[0] + "' takes " + std::to_string(typeCount) + " type(s)");
            if (operands != operandCount)
                return Fail("'" + parts[0] + "' takes " + std::to_string(operandCount) + " operand(s)");
            return true;
        };
        // Taken before anything is appended, so it is the offset of the instruction word itself
        // and not of its operand. Fixups and recorded names use it.
        uint32_t at = static_cast<uint32_t>(m_out.code.size());
        switch (op->form) {
        case Form::TwoTypes: {
            // A conversion to ".b" may name its truth rule: "conv.d.b 1".
            int64_t rule = 0;
            // Type 4 is "b". Without the extra operand the rule stays 0 and the ordinary check for
            // two types and no operand applies.
            if (op->opcode == 0x03 && operands == 1 && types.size() == 2 && types[1] == 4) {
                if (!ParseInt(t[1].text, &rule) || rule < 0 || rule > 2) return Fail("bad truth rule '" + t[1].text + "'");
            } else if (!need(2, 0)) {
                return false;
            }
            Word(op->opcode, types[0], types[1], static_cast<uint32_t>(rule));
            return true;
        }
        case Form::OneType:
            if (!need(1, 0)) return false;
            Word(op->opcode, types[0], 0, 0);
            return true;
        case Form::Dup: {
            if (types.size() != 1 || operands > 1) return Fail("'dup' takes one type and an optional count");
            int64_t k = 0;
            if (operands == 1 && (!ParseInt(t[1].text, &k) || k < 0 || k > 0xFFFF)) return Fail("bad dup count");
            Word(op->opcode, types[0], 0, static_cast<uint32_t>(k));
            return true;
        }
        case Form::Break: {
            if (types.size() > 1 || (types.size() == 1 && types[0] != 15) || operands != 1)
                return Fail("'break' takes an immediate");
            int64_t k;
            // The range covers both the signed and the unsigned reading of 16 bits, so -1 and
            // 65535 give the same word. The disassembler prints the signed one.
            if (!ParseInt(t[1].text, &k) || k < -32768 || k > 0xFFFF) return Fail("bad break immediate");
            Word(op->opcode, 15, 0, static_cast<uint32_t>(k));
            return true;
        }
        case Form::Branch:
        case Form::PopEnv: {
            if (!types.empty()) return Fail("'" + parts[0] + "' takes no type");
            if (leave) {
                if (operands != 0) return Fail("'popenv.break' takes no label");
                // The byte 0xF0 below the opcode marks this variant, and Disassemble tests for it
                // before it reads a distance.
                Put32(m_out.code, 0xBCF00000u);
                return true;
            }
            if (operands != 1) return Fail("'" + parts[0] + "' takes a label");
            // Written without Word because the distance needs all 24 bits below the opcode, which
            // leaves no room for types. They stay zero until Finish.
            Put32(m_out.code, op->opcode << 24);
            m_fixups.push_back({at, t[1].text, m_line});
            return true;
        }
        case Form::Call: {
            if (!need(1, 2)) return false;
            int64_t argc;
            if (!ParseInt(t[2].text, &argc) || argc < 0 || argc > 0xFFFF) return Fail("bad argument count");
            Word(op->opcode, types[0], 0, static_cast<uint32_t>(argc));
            int64_t number;
            int32_t id = 0;
            // A number is taken as the function id directly and bypasses the resolver; only other
            // text is looked up as a name.
            if (ParseInt(t[1].text, &number)) {
                id = static_cast<int32_t>(number);
            } else if (m_resolver.function) {
                if (!m_resolver.function(t[1].text, &id)) return Fail("unknown function '" + t[1].text + "'");
            } else {
                // With no callback the id word stays 0, and the name is recorded with the offset
                // of the call word, one word before that id.
                m_out.functions.push_back({t[1].text, at});
            }
            Put32(m_out.code, static_cast<uint32_t>(id));
            return true;
        }
        case Form::Push: return Push(op, types, t, at);
        case Form::Pop: return Pop(op, types, t, at);
        }
        return false;
    }

    // TARGET.NAME or TARGET.NAME[]; sets the immediate and the reference word.
    bool Reference(const std::string& text, uint32_t at, uint32_t* immediate, uint32_t* reference) {
        // Splits at the first dot, so any later dots belong to the variable name.
        size_t dot = text.find('.');
        if (dot == std::string::npos || dot == 0) return Fail("variable '" + text + "' needs TARGET.NAME");
        std::string target = text.substr(0, dot), name = text.substr(dot + 1);
        // The top bit marks a plain variable and is cleared for the "[]" form. With variable id 5,
        // "global.x" gives immediate 0xFFFB and reference 0xA0000005.
        uint32_t flags = 0x80000000u;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
            flags = 0;
            name.resize(name.size() - 2);
        }
        *immediate = 0;
        // "stack" leaves the immediate at 0 and bit 0x20000000 clear; that bit says that the
        // immediate holds a target.
        if (target != "stack") {
            flags |= 0x20000000u;
            int64_t number = 0;
            bool found = false;
            for (const auto& named : Targets)
                if (target == named.name) {
                    number = named.target;
                    found = true;
                }
            if (!found && !ParseInt(target, &number)) return Fail("unknown target '" + target + "'");
            // Numbers from 100000 up are stored less 100000, with a flag to add it back, because
            // the immediate has only 16 bits. "100003.hp" stores 3 and the flag. Numbers from
            // 32768 to 99999 fit neither way and are refused below.
            if (number >= 100000) {
                flags |= 0x40000000u;
                number -= 100000;
            }
            if (number < -32768 || number > 32767) return Fail("target '" + target + "' does not fit the immediate");
            *immediate = static_cast<uint32_t>(number) & 0xFFFF;
        }
        int32_t id = 0;
        if (m_resolver.variable) {
            if (!m_resolver.variable(name, &id)) return Fail("unknown variable '" + name + "'");
        } else {
            // Without a callback the id bits stay 0, while the flags above them are already final.
            m_out.variables.push_back({name, at});
        }
        *reference = flags | (static_cast<uint32_t>(id) & 0x1FFFFFFFu);
        return true;
    }

    // Encodes by type: 15 keeps its value in the immediate, while types 0 to 7 put theirs in one
    // or two words after the instruction. Two tokens means the head and one operand.
    bool Push(const OpInfo* op, const std::vector<int>& types, const std::vector<Token>& t, uint32_t at) {
        if (types.size() != 1 || t.size() != 2) return Fail("'push' takes one type and one operand");
        const std::string& v = t[1].text;
        int type = types[0];
        switch (type) {
        case 0: {
            double d;
            if (!ParseReal(v, &d)) return Fail("bad real '" + v + "'");
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            Word(op->opcode, 0, 0, 0);
            Put32(m_out.code, static_cast<uint32_t>(bits));
            // Eight-byte values go low word first; the disassembler joins the halves in the same
            // order.
            Put32(m_out.code, static_cast<uint32_t>(bits >> 32));
            return true;
        }
        case 1: {
            double d;
            if (!ParseReal(v, &d)) return Fail("bad real '" + v + "'");
            // Parsed as a double and then narrowed, so the stored bits are those of the nearest
            // float the conversion yields.
            float f = static_cast<float>(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Word(op->opcode, 1, 0, 0);
            Put32(m_out.code, bits);
            return true;
        }
        case 2:
        case 3:
        case 4: {
            int64_t n;
            if (!ParseInt(v, &n)) return Fail("bad integer '" + v + "'");
            // Types 2 and 4 must fit a signed 32-bit integer, so 0xFFFFFFFF is refused and -1 has
            // to be written instead. Type 3 has two words and skips the check.
            if (type != 3 && (n < INT32_MIN || n > INT32_MAX)) return Fail("integer '" + v + "' does not fit 32 bits");
            Word(op->opcode, static_cast<uint32_t>(type), 0, 0);
            Put32(m_out.code, static_cast<uint32_t>(n));
            if (type == 3) Put32(m_out.code, static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32));
            return true;
        }
        case 15: {
            int64_t n;
            if (!ParseInt(v, &n) || n < -32768 || n > 0xFFFF) return Fail("bad immediate '" + v + "'");
            Word(op->opcode, 15, 0, static_cast<uint32_t>(n));
            return true;
        }
        case 6: {
            if (!t[1].quoted) return Fail("'push.s' takes a quoted text");
            // Texts have no fallback like the one for functions and variables: without the string
            // callback the push fails.
            if (!m_resolver.string) return Fail("no string table");
            Word(op->opcode, 6, 0, 0);
            Put32(m_out.code, static_cast<uint32_t>(m_resolver.string(v)));
            return true;
        }
        case 5: {
            uint32_t immediate, reference;
            if (!Reference(v, at, &immediate, &reference)) return false;
            Word(op->opcode, 5, 0, immediate);
            Put32(m_out.code, reference);
            return true;
        }
        default: {
            int64_t n;
            if (!ParseInt(v, &n)) return Fail("bad operand '" + v + "'");
            Word(op->opcode, static_cast<uint32_t>(type), 0, 0);
            if (type == 7) Put32(m_out.code, static_cast<uint32_t>(n));
            return true;
        }
        }
    }

    // Has two layouts: with first type "e" it takes two small numbers and no operand word,
    // otherwise a variable reference. "pop.v.i global.x" starts with the word 0x4125FFFB, followed
    // by the reference.
    bool Pop(const OpInfo* op, const std::vector<int>& types, const std::vector<Token>& t, uint32_t at) {
        if (types.size() != 2) return Fail("'pop' takes two types");
        if (types[0] == 15) {
            int64_t n, m;
            if (t.size() != 3 || !ParseInt(t[1].text, &n) || !ParseInt(t[2].text, &m) || n < -128 || n > 127 ||
                m < -128 || m > 127)
                return Fail("'pop.e' takes two word counts");
            // ".e" has no operand words.
            Word(op->opcode, 15, static_cast<uint32_t>(types[1]),
                 (static_cast<uint32_t>(n) & 0xFF) | (static_cast<uint32_t>(m) & 0xFF) << 8);
            return true;
        }
        if (t.size() != 2) return Fail("'pop' takes a variable");
        uint32_t immediate, reference;
        if (!Reference(t[1].text, at, &immediate, &reference)) return false;
        Word(op->opcode, static_cast<uint32_t>(types[0]), static_cast<uint32_t>(types[1]), immediate);
        Put32(m_out.code, reference);
        return true;
    }

    const AsmResolver& m_resolver;
    AsmProgram& m_out;
    int m_line = 0;
    std::string m_error;
    // Byte offsets by label name, filled by Line and read by Finish.
    std::map<std::string, uint32_t> m_labels;
    std::vector<Fixup> m_fixups;
};

// Escapes quotes, backslashes and line breaks so the text stays a single token on a single line. A
// raw newline would be split by Assemble before Tokenize saw the closing quote.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// The search includes 'n' so that "inf" and "nan" are left alone, while 2 becomes "2.0".
std::string Real(double d, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, d);
    std::string s = buffer;
    // Keep a real recognisable as one.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

// Stops at the first failing line and leaves the output holding what was assembled up to there.
// The error pointer may be null.
bool Assemble(const std::string& text, const AsmResolver& resolver, AsmProgram& out, std::string* error) {
    out = AsmProgram{};
    Assembler assembler(resolver, out);
    size_t start = 0;
    int line = 0;
    // The bound includes the end of the text, so empty text or text after a final newline is
    // processed as one more empty line, which adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ++line;
        if (!assembler.Line(raw, line)) {
            if (error) *error = assembler.Error();
            return false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!assembler.Finish()) {
        if (error) *error = assembler.Error();
        return false;
    }
    return true;
}

// Prints one instruction per line, with labels named after byte offsets and positions taken from
// the offset and position pairs. When the second pass fails, the output keeps the text written so
// far.
bool Disassemble(const uint8_t* code, size_t length, const std::vector<int32_t>& lines, const AsmNames& names,
                 std::string& out, std::string* error) {
    out.clear();
    if (length % 4 != 0) {
        if (error) *error = "code is not whole words";
        return false;
    }
    // Gives the bytes that follow an instruction word. Bit 0x40 of the opcode says whether an
    // operand can follow, and the first type sets its size: a push of type "d" has 8 bytes, one of
    // type "e" none.
    auto operandSize = [](uint32_t word) -> size_t {
        if (!(word & 0x40000000u)) return 0;
        static const uint8_t Sizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
        return Sizes[(word >> 16) & 0xF];
    };
    // Branch targets get labels.
    std::set<size_t> targets;
    // Targets are collected beforehand because a backward branch names a place that would already
    // have been printed.
    for (size_t pc = 0; pc < length;) {
        uint32_t word = Get32(code + pc);
        uint32_t opcode = word >> 24;
        if ((opcode == 0xB7 || opcode == 0xB8 || opcode == 0xB9 || opcode == 0xBB || opcode == 0xBC) &&
            !(opcode == 0xBC && ((word >> 16) & 0xFF) == 0xF0)) {
            // Shifting up and back extends the sign of the 24-bit distance: 0xFFFFFE becomes -2,
            // so a branch at 8 points to 0.
            int32_t distance = static_cast<int32_t>(word << 8) >> 8;
            targets.insert(static_cast<size_t>(static_cast<int64_t>(pc) + 4 * static_cast<int64_t>(distance)));
        }
        pc += 4 + operandSize(word);
        if (pc > length) {
            if (error) *error = "operand past the end of the code";
            return false;
        }
    }
    auto label = [](size_t at) { return "L" + std::to_string(at); };
    std::map<size_t, int32_t> positions;
    // An unpaired last entry is ignored, and when an offset occurs twice the later position wins.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) positions[static_cast<size_t>(lines[i])] = lines[i + 1];

    for (size_t pc = 0; pc < length;) {
        auto pos = positions.find(pc);
        if (pos != positions.end()) out += ".pos " + std::to_string(pos->second) + "\n";
        if (targets.count(pc)) out += label(pc) + ":\n";
        uint32_t word = Get32(code + pc);
        uint32_t opcode = word >> 24, t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
        // Sign-extended for targets and immediates. Counts and the truth rule are printed from the
        // unsigned low 16 bits instead, since they may go up to 65535 or are never negative.
        int32_t immediate = static_cast<int16_t>(word & 0xFFFF);
        const uint8_t* operand = code + pc + 4;
        const OpInfo* op = FindOp(opcode);
        std::string line;
        if (!op) {
            if (error) *error = "unknown opcode at " + std::to_string(pc);
            return false;
        }
        std::string name = op->name;
        // Undoes Assembler::Reference, using the immediate of the current instruction together
        // with its reference word.
        auto reference = [&](uint32_t ref) {
            std::string target = "stack";
            if (ref & 0x20000000u) {
                int64_t n = immediate + ((ref & 0x40000000u) ? 100000 : 0);
                target = std::to_string(n);
                for (const auto& named : Targets)
                    if (named.target == n) target = named.name;
            }
            int32_t id = static_cast<int32_t>(ref & 0x1FFFFFFFu);
            std::string variable = names.variable ? names.variable(id) : std::to_string(id);
            return target + "." + variable + ((ref & 0x80000000u) ? "" : "[]");
        };
        switch (op->form) {
        case Form::TwoTypes:
            line = name + "." + TypeName(t1) + "." + TypeName(t2);
            // A rule of 0 is left out, which assembles to the same word.
            if (opcode == 0x03 && (word & 0xFFFF) != 0) line += " " + std::to_string(word & 0xFFFF);
            break;
        case Form::OneType: line = name + "." + TypeName(t1); break;
        case Form::Dup: line = name + "." + TypeName(t1) + " " + std::to_string(word & 0xFFFF); break;
        case Form::Break: line = "break " + std::to_string(immediate); break;
        case Form::Branch:
        case Form::PopEnv: {
            if (opcode == 0xBC && ((word >> 16) & 0xFF) == 0xF0) {
                line = "popenv.break";
                break;
            }
            int32_t distance = static_cast<int32_t>(word << 8) >> 8;
            line = name + " " + label(static_cast<size_t>(static_cast<int64_t>(pc) + 4 * static_cast<int64_t>(distance)));
            break;
        }
        case Form::Call: {
            int32_t id = static_cast<int32_t>(Get32(operand));
            std::string function = names.function ? names.function(id) : std::to_string(id);
            line = name + "." + TypeName(t1) + " " + function + " " + std::to_string(word & 0xFFFF);
            break;
        }
        case Form::Pop:
            if (t1 == 15) {
                line = "pop.e." + TypeName(t2) + " " + std::to_string(static_cast<int8_t>(word & 0xFF)) + " " +
                       std::to_string(static_cast<int8_t>((word >> 8) & 0xFF));
            } else {
                line = "pop." + TypeName(t1) + "." + TypeName(t2) + " " + reference(Get32(operand));
            }
            break;
        case Form::Push: {
            line = "push." + TypeName(t1) + " ";
            if (!(word & 0x40000000u) && t1 != 15) {
                if (error) *error = "push without its operand at " + std::to_string(pc);
                return false;
            }
            switch (t1) {
            case 0: {
                uint64_t bits = Get32(operand) | static_cast<uint64_t>(Get32(operand + 4)) << 32;
                double d;
                std::memcpy(&d, &bits, 8);
                // 17 significant digits are enough to recover a double exactly; 9 do the same for
                // a float below.
                line += Real(d, "%.17g");
                break;
            }
            case 1: {
                uint32_t bits = Get32(operand);
                float f;
                std::memcpy(&f, &bits, 4);
                line += Real(f, "%.9g");
                break;
            }
            case 2:
            case 4: line += std::to_string(static_cast<int32_t>(Get32(operand))); break;
            case 3:
                line += std::to_string(static_cast<int64_t>(Get32(operand) | static_cast<uint64_t>(Get32(operand + 4)) << 32));
                break;
            case 5: line += reference(Get32(operand)); break;
            case 6: {
                int32_t index = static_cast<int32_t>(Get32(operand));
                if (!names.string) {
                    if (error) *error = "no string table for a text at " + std::to_string(pc);
                    return false;
                }
                line += Quote(names.string(index));
                break;
            }
            case 15: line += std::to_string(immediate); break;
            default: line += std::to_string(Get32(operand)); break;
            }
            break;
        }
        }
        out += line + "\n";
        // Must advance exactly as the first pass did, or the collected targets would no longer
        // line up with the instructions.
        pc += 4 + operandSize(word);
    }
    // A branch may point just past the last instruction, an offset the loop never visits, so its
    // label is written here.
    if (targets.count(length)) out += label(length) + ":\n";
    return true;
}

}  // namespace GameData
