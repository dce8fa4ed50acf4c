#include "Files/Code/Code_Phase4.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operator.h"
#include "Files/Code/Code_Phase1.h"
#include "Files/Code/Code_Phase2.h"
#include "Files/Code/Code_Phase3.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Check.h"
#include "Files/Code/VM_Emit.h"
#include "Files/Code/VM_Format.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// ---------------------------------------------------------------------------
// Checks and folding

std::unordered_set<int32_t> g_locals;

bool IsConstant(const CodeNode& node) { return node.kind == NODE_CONSTANT; }

// Frees a node's children, directly when they are leaves (the common case
// while folding) and through the tree walk otherwise.
void FreeChildren(CodeNode* node) {
    for (int32_t c = 0; c < node->childCount; ++c) {
        if (node->children[c].children) {
            SyntaxTree_Free(node, false);
            ScriptValue_InitReal(&node->value, 0.0);
            return;
        }
    }
    for (int32_t c = 0; c < node->childCount; ++c) ScriptValue_Free(&node->children[c].value);
    MemMgr_Free(node->children);
    node->children = nullptr;
    node->childCount = 0;
}

// Turns node into a constant holding value (taken over, not copied).
void BecomeConstant(CodeNode* node, ScriptValue value) {
    FreeChildren(node);
    ScriptValue_Free(&node->value);
    node->kind = NODE_CONSTANT;
    node->value = value;
}

bool Process(const CCode* code, CodeNode* node) {
    switch (node->kind) {
    case NODE_VAR:
        for (int32_t c = 0; c < node->childCount; ++c) g_locals.insert(node->children[c].id);
        return true;
    case NODE_VARIABLE: {
        CodeNode& target = node->children[0];
        if (IsConstant(target) && target.value.kind == VALUE_REAL && target.value.real == -6.0 &&
            g_locals.count(node->id))
            target.value.real = -7.0;
        if (node->childCount != 1 || !IsConstant(target)) return true;
        if (target.value.kind != VALUE_REAL) {
            Code_Error_Compile(code, target.position, "Left hand side must be a real value.");
            return false;
        }
        int32_t constantTarget = Code_Operator_RoundInt(target.value.real);
        FreeChildren(node);
        node->kind = NODE_VARIABLE_CONSTANT_TARGET;
        node->target = constantTarget;
        return true;
    }
    case NODE_UNARY: {
        if (!IsConstant(node->children[0])) return true;
        ScriptValue value = node->children[0].value;
        ScriptValue_InitReal(&node->children[0].value, 0.0);
        if (!Code_Operator_Unary(code, node->position, node->id, &value)) {
            ScriptValue_Free(&value);
            return false;
        }
        BecomeConstant(node, value);
        return true;
    }
    case NODE_BINARY: {
        if (!IsConstant(node->children[0]) || !IsConstant(node->children[1])) return true;
        ScriptValue value = node->children[0].value;
        ScriptValue_InitReal(&node->children[0].value, 0.0);
        if (!Code_Operator_Binary(code, node->position, node->id, &value, &node->children[1].value)) {
            ScriptValue_Free(&value);
            return false;
        }
        BecomeConstant(node, value);
        return true;
    }
    case NODE_CASE:
        if (IsConstant(node->children[0])) node->kind = NODE_CASE_CONSTANT;
        return true;
    default: return true;
    }
}

bool Walk(const CCode* code, CodeNode* node) {
    if (node->kind == NODE_BINARY) {
        // Left-nested chains (a + a + ...) are walked along their spine, not by
        // recursion, so that their length does not reach the machine stack.
        std::vector<CodeNode*> spine;
        for (CodeNode* n = node; n->kind == NODE_BINARY; n = &n->children[0]) spine.push_back(n);
        if (!Walk(code, &spine.back()->children[0])) return false;
        for (size_t k = spine.size(); k-- > 0;) {
            if (!Walk(code, &spine[k]->children[1]) || !Process(code, spine[k])) return false;
        }
        return true;
    }
    for (int32_t c = 0; c < node->childCount; ++c)
        if (!Walk(code, &node->children[c])) return false;
    return Process(code, node);
}

// ---------------------------------------------------------------------------
// Bytecode generation

uint32_t Word(uint32_t op, uint32_t first, uint32_t second = 0, uint32_t immediate = 0) {
    return (op << 24) | (second << 20) | (first << 16) | (immediate & 0xFFFFu);
}

struct Label {
    const char* name;
    int32_t position = -1;
    std::vector<int32_t> fixups;
    int32_t breaks = 0;
};

// What a construct leaves on the value stack while its body runs.
enum HeldKind { HELD_SWITCH, HELD_COUNTER, HELD_ENVIRONMENT };
struct Held {
    HeldKind kind;
    uint32_t type;
};

// The code object's bytecode buffer with its own string table.
class CompiledBuffer : public VMWriteBuffer {
public:
    explicit CompiledBuffer(int32_t capacity) : VMWriteBuffer(capacity) {}
    ~CompiledBuffer() override { delete[] strings; }
};

class CodeGen {
public:
    explicit CodeGen(const char* text) : m_buffer(new CompiledBuffer(16)), m_lines(new VMWriteBuffer(16)) {
        // Where each line of the text starts, for the line table: the error
        // report and the debugger's steps find a line through it.
        if (!text) text = "";
        m_textLength = static_cast<int32_t>(std::strlen(text));
        m_lineStarts.push_back(0);
        bool ascii = true;
        for (int32_t i = 0; i < m_textLength; ++i) {
            if (text[i] == '\n') m_lineStarts.push_back(i + 1);
            if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
        }
        if (!ascii) CountCharacters(text);
    }
    ~CodeGen() {
        delete m_buffer;
        delete m_lines;
    }

    void Program(const CodeNode* root) {
        if (root->kind == NODE_BLOCK) {
            for (int32_t c = 0; c < root->childCount; ++c) Statement(&root->children[c]);
        } else if (root->kind != NODE_EMPTY_PROGRAM) {
            Statement(root);
        }
    }
    void ExpressionCode(const CodeNode* root) {
        Mark(root->position);
        Expression(root);
        Convert(VM_VAR);
    }
    void Finish(VMBuffer** bytecode, VMBuffer** lineTable) {
        m_buffer->length = m_buffer->Written();
        if (!m_strings.empty()) {
            auto** table = new const char*[m_strings.size()];
            for (size_t i = 0; i < m_strings.size(); ++i) table[i] = m_strings[i];
            m_buffer->strings = table;
            m_buffer->stringCount = static_cast<int32_t>(m_strings.size());
        }
        for (const VMLineEntry& entry : m_entries) {
            m_lines->WriteInt(entry.codeOffset);
            m_lines->WriteInt(entry.sourcePosition);
        }
        m_lines->length = m_lines->Written();
        *bytecode = m_buffer;
        *lineTable = m_lines;
        m_buffer = nullptr;
        m_lines = nullptr;
    }

private:
    CompiledBuffer* m_buffer;
    VMWriteBuffer* m_lines;
    std::vector<uint8_t> m_types;
    std::vector<const char*> m_strings;
    std::deque<Label> m_labels;
    std::vector<Held> m_held;
    Label* m_break = nullptr;
    Label* m_continue = nullptr;
    size_t m_continueHeld = 0;  // held values below the continue label's point
    int32_t m_returnSlot = -1;
    std::vector<int32_t> m_lineStarts;
    int32_t m_textLength = 0;
    std::vector<int32_t> m_charStarts;  // empty for ASCII text
    int32_t m_charCount = 0;
    std::vector<VMLineEntry> m_entries;
    int32_t m_line = -1;  // the line of the last entry, -1 before the first

    int32_t Here() const { return m_buffer->Written(); }

    // The instructions from here on come from the source line holding position
    // (the place the tree interpreter names for the same failure). An entry is
    // made only where the line changes.
    void Mark(int32_t position) {
        if (position >= m_textLength) position = m_textLength - 1;
        if (position < 0) position = 0;
        if (m_line >= 0 && OnLine(position, m_line)) return;
        int32_t line = LineOf(position);
        m_line = line;
        if (!m_entries.empty() && m_entries.back().codeOffset == Here()) {
            // Nothing came from the line this entry named: it names the new one,
            // or goes when the entry before already does.
            m_entries.pop_back();
            if (!m_entries.empty() && LineOf(m_entries.back().sourcePosition) == line) return;
        }
        m_entries.push_back({Here(), EntryPosition(line, position)});
    }
    // The entry names its line by the line's first byte. The line number is
    // found by counting bytes and the line's text by counting characters, so
    // in text with characters beyond ASCII the first byte must also lie, as a
    // character count, within the line; where no such place exists the
    // position itself keeps at least the line number right.
    int32_t EntryPosition(int32_t line, int32_t position) const {
        size_t l = static_cast<size_t>(line);
        int32_t start = m_lineStarts[l];
        int32_t lastByte = (l + 1 < m_lineStarts.size() ? m_lineStarts[l + 1] - 1 : m_textLength) - 1;
        int32_t lastCharacter = lastByte;
        if (!m_charStarts.empty()) {
            int32_t next = l + 1 < m_charStarts.size() ? m_charStarts[l + 1] : m_charCount + 1;
            if (m_charStarts[l] < 0 || next < 0) return position;
            lastCharacter = next - 1;
        }
        return start <= lastByte && start <= lastCharacter ? start : position;
    }
    // The character count at which each line starts when characters are
    // decoded as the line-text lookup decodes them (-1 where a malformed
    // sequence swallowed the line feed before the line).
    void CountCharacters(const char* text) {
        m_charStarts.assign(m_lineStarts.size(), -1);
        m_charStarts[0] = 0;
        size_t line = 1;
        int32_t count = 0;
        for (const char* cursor = text; *cursor;) {
            int32_t at = static_cast<int32_t>(cursor - text);
            uint32_t c = Utf8_NextChar(&cursor);
            ++count;
            if (c != 10) continue;
            while (line < m_lineStarts.size() && m_lineStarts[line] < at + 1) ++line;
            if (line < m_lineStarts.size() && m_lineStarts[line] == at + 1) m_charStarts[line] = count;
        }
        m_charCount = count;
    }
    // Lines are counted as the report counts them: the line feeds up to and
    // including the position's own byte.
    bool OnLine(int32_t position, int32_t line) const {
        size_t l = static_cast<size_t>(line);
        return m_lineStarts[l] <= position + 1 && (l + 1 == m_lineStarts.size() || position + 1 < m_lineStarts[l + 1]);
    }
    int32_t LineOf(int32_t position) const {
        return static_cast<int32_t>(std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), position + 1) -
                                    m_lineStarts.begin()) - 1;
    }
    void Emit(uint32_t word) { m_buffer->WriteInt(static_cast<int32_t>(word)); }
    void PushType(uint32_t type) { m_types.push_back(static_cast<uint8_t>(type)); }
    uint32_t PopType() {
        if (m_types.empty()) return VM_ERROR;
        uint32_t type = m_types.back();
        m_types.pop_back();
        return type;
    }
    // A conversion to ".b" carries the truth rule of the test it serves.
    void Convert(uint32_t to, uint32_t truth = VM_TRUTH_ABOVE_HALF) {
        uint32_t from = PopType();
        if (from != to) Emit(Word(OP_CONV, from, to, to == VM_BOOL ? truth : 0));
        PushType(to);
    }

    Label* NewLabel(const char* name) {
        m_labels.emplace_back();
        m_labels.back().name = name;
        return &m_labels.back();
    }
    void Branch(uint32_t op, Label* label) {
        int32_t at = Here();
        uint32_t distance = 0;
        if (label->position >= 0)
            distance = static_cast<uint32_t>((label->position - at) / 4) & 0xFFFFFFu;
        else
            label->fixups.push_back(at);
        Emit((op << 24) | distance);
    }
    void Place(Label* label) {
        label->position = Here();
        for (int32_t at : label->fixups) {
            uint32_t word;
            std::memcpy(&word, m_buffer->data + at, 4);
            word = (word & 0xFF000000u) | (static_cast<uint32_t>((label->position - at) / 4) & 0xFFFFFFu);
            std::memcpy(m_buffer->data + at, &word, 4);
        }
        label->fixups.clear();
    }

    void PushConstant(const ScriptValue& value) {
        if (value.kind == VALUE_STRING) {
            Emit(Word(OP_PUSH, VM_STRING));
            Emit(static_cast<uint32_t>(m_strings.size()));
            m_strings.push_back(value.str ? value.str : "");
            PushType(VM_STRING);
            return;
        }
        double d = value.real;
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            int64_t whole = static_cast<int64_t>(d);
            if (whole >= -32768 && whole <= 32767) {
                Emit(Word(OP_PUSH, VM_ERROR, 0, static_cast<uint32_t>(whole)));
                PushType(VM_INT);
            } else if (whole >= INT32_MIN && whole <= INT32_MAX) {
                Emit(Word(OP_PUSH, VM_INT));
                Emit(static_cast<uint32_t>(whole));
                PushType(VM_INT);
            } else {
                Emit(Word(OP_PUSH, VM_LONG));
                m_buffer->WriteLong(whole);
                PushType(VM_LONG);
            }
            return;
        }
        Emit(Word(OP_PUSH, VM_DOUBLE));
        m_buffer->WriteDouble(d);
        PushType(VM_DOUBLE);
    }

    void PushInt(int32_t value) {
        Emit(Word(OP_PUSH, VM_INT));
        Emit(static_cast<uint32_t>(value));
        PushType(VM_INT);
    }

    // A constant target fits the two-word form when its immediate, read back
    // sign-extended (plus 100000 for instance ids), names it again.
    static bool FitsImmediate(int32_t target) {
        if (target >= 100000) return target - 100000 <= 32767;
        return target >= -32768 && target <= 32767;
    }

    // Target and indices of a variable node, then the reference word; the
    // caller emits the instruction word before it. Returns the reference.
    uint32_t Reference(const CodeNode* node) {
        Expression(&node->children[0]);
        Convert(VM_INT);
        uint32_t reference = static_cast<uint32_t>(node->id) & VMREF_ID_MASK;
        if (node->childCount == 1) {
            reference |= VMREF_NO_INDEX;
        } else if (node->childCount == 2) {
            Expression(&node->children[1]);
            Convert(VM_INT);
            PopType();
        } else {
            Expression(&node->children[1]);
            Convert(VM_INT);
            PushInt(VM_ArrayIndexLimit);
            EmitBinary(OP_MUL, VM_INT, VM_INT);
            Expression(&node->children[2]);
            Convert(VM_INT);
            EmitBinary(OP_ADD, VM_INT, VM_INT);
            PopType();
        }
        PopType();
        return reference;
    }
    void EmitBinary(uint32_t op, uint32_t first, uint32_t second) {
        PopType();
        PopType();
        Emit(Word(op, first, second));
        PushType(VM_INT);
    }

    // op is push (reading; type ".v") or pop (storing a value of type valueType).
    void Variable(const CodeNode* node, uint32_t op, uint32_t valueType) {
        uint32_t first = VM_VAR, second = op == OP_POP ? valueType : 0;
        if (node->kind == NODE_VARIABLE_CONSTANT_TARGET) {
            int32_t target = node->target;
            Mark(node->position);
            if (FitsImmediate(target)) {
                bool instance = target >= 100000;
                uint32_t immediate = static_cast<uint32_t>(instance ? target - 100000 : target);
                Emit(Word(op, first, second, immediate));
                uint32_t reference = (static_cast<uint32_t>(node->id) & VMREF_ID_MASK) | VMREF_NO_INDEX |
                                     VMREF_TARGET_IMMEDIATE | (instance ? VMREF_INSTANCE_ID : 0);
                Emit(reference);
                return;
            }
            // Past 16 bits the target travels on the stack.
            PushInt(target);
            PopType();
            Emit(Word(op, first, second));
            Emit((static_cast<uint32_t>(node->id) & VMREF_ID_MASK) | VMREF_NO_INDEX);
            return;
        }
        uint32_t reference = Reference(node);
        Mark(node->position);
        Emit(Word(op, first, second));
        Emit(reference);
    }

    void Call(const CodeNode* node) {
        for (int32_t c = node->childCount; c-- > 0;) {
            Expression(&node->children[c]);
            Convert(VM_VAR);
        }
        for (int32_t c = 0; c < node->childCount; ++c) PopType();
        Mark(node->position);
        Emit(Word(OP_CALL, VM_INT, 0, static_cast<uint32_t>(node->childCount)));
        Emit(static_cast<uint32_t>(node->id));
        PushType(VM_VAR);
    }

    void Unary(const CodeNode* node) {
        Expression(&node->children[0]);
        Mark(node->position);
        uint32_t type = m_types.empty() ? static_cast<uint32_t>(VM_ERROR) : m_types.back();
        switch (node->id) {
        case TOKEN_NOT:
            if (type == VM_DOUBLE || type == VM_FLOAT || type == VM_INT || type == VM_LONG || type == VM_VAR)
                Convert(VM_BOOL, VM_TRUTH_HALF);
            type = PopType();
            Emit(Word(OP_NOT, type));
            PushType(type);
            break;
        case TOKEN_MINUS:
            // A comparison's 1 negates to -1, not to a ".b" that still reads as true.
            if (type == VM_BOOL) Convert(VM_INT);
            type = PopType();
            Emit(Word(OP_NEG, type));
            PushType(type);
            break;
        case TOKEN_BIT_NOT:
            // On a ".b" "not" is the logical not: ~1 is -2, as on any other 1.
            if (type == VM_DOUBLE || type == VM_FLOAT || type == VM_VAR || type == VM_BOOL) Convert(VM_INT);
            type = PopType();
            Emit(Word(OP_NOT, type));
            PushType(type);
            break;
        default: break;
        }
    }

    void AdjustOperand(int32_t op) {
        uint32_t type = m_types.empty() ? static_cast<uint32_t>(VM_ERROR) : m_types.back();
        switch (op) {
        case TOKEN_AND:
        case TOKEN_OR:
        case TOKEN_XOR:
            if (type != VM_BOOL) Convert(VM_BOOL, VM_TRUTH_HALF);
            break;
        case TOKEN_DIVIDE:
            // "/" divides as reals whatever the operands hold ("div" is the
            // integer division); a ".v" is divided by the value's kind.
            if (type == VM_BOOL || type == VM_INT || type == VM_LONG || type == VM_FLOAT) Convert(VM_DOUBLE);
            break;
        case TOKEN_PLUS:
        case TOKEN_MINUS:
        case TOKEN_TIMES:
        case TOKEN_DIV:
        case TOKEN_MOD:
            if (type == VM_BOOL) Convert(VM_INT);
            break;
        case TOKEN_BIT_OR:
        case TOKEN_BIT_AND:
        case TOKEN_BIT_XOR:
        case TOKEN_SHIFT_LEFT:
        case TOKEN_SHIFT_RIGHT:
            if (type != VM_INT) Convert(VM_INT);
            break;
        default: break;
        }
    }

    static uint32_t BinaryOpcode(int32_t op) {
        switch (op) {
        case TOKEN_ASSIGN:
        case TOKEN_EQUAL: return OP_SEQ;
        case TOKEN_NOT_EQUAL: return OP_SNE;
        case TOKEN_LESS: return OP_SLT;
        case TOKEN_LESS_EQUAL: return OP_SLE;
        case TOKEN_GREATER: return OP_SGT;
        case TOKEN_GREATER_EQUAL: return OP_SGE;
        case TOKEN_AND:
        case TOKEN_BIT_AND: return OP_AND;
        case TOKEN_OR:
        case TOKEN_BIT_OR: return OP_OR;
        case TOKEN_XOR:
        case TOKEN_BIT_XOR: return OP_XOR;
        case TOKEN_PLUS: return OP_ADD;
        case TOKEN_MINUS: return OP_SUB;
        case TOKEN_TIMES: return OP_MUL;
        case TOKEN_DIVIDE: return OP_DIV;
        case TOKEN_DIV: return OP_REM;
        case TOKEN_MOD: return OP_MOD;
        case TOKEN_SHIFT_LEFT: return OP_SHL;
        default: return OP_SHR;
        }
    }

    // The tree interpreter names the right operand for a failed operation.
    void BinaryStep(const CodeNode* node) {
        Mark(node->children[1].position);
        AdjustOperand(node->id);
        Expression(&node->children[1]);
        Mark(node->children[1].position);
        AdjustOperand(node->id);
        uint32_t right = PopType(), left = PopType();
        uint32_t opcode = BinaryOpcode(node->id);
        Emit(Word(opcode, right, left));
        // The type the interpreter leaves; for the pairs code can name without a
        // run-time error it is the wider operand's type.
        PushType(VM_ResultType(opcode, right, left));
    }

    void Binary(const CodeNode* node) {
        std::vector<const CodeNode*> spine;
        for (const CodeNode* n = node; n->kind == NODE_BINARY; n = &n->children[0]) spine.push_back(n);
        Expression(&spine.back()->children[0]);
        for (size_t k = spine.size(); k-- > 0;) BinaryStep(spine[k]);
    }

    void Expression(const CodeNode* node) {
        switch (node->kind) {
        case NODE_CONSTANT: PushConstant(node->value); break;
        case NODE_CALL: Call(node); break;
        case NODE_VARIABLE:
        case NODE_VARIABLE_CONSTANT_TARGET:
            Variable(node, OP_PUSH, 0);
            PushType(VM_VAR);
            break;
        case NODE_UNARY: Unary(node); break;
        case NODE_BINARY: Binary(node); break;
        default: break;
        }
    }

    void Assignment(const CodeNode* node) {
        const CodeNode* variable = &node->children[0];
        if (node->id == TOKEN_ASSIGN) {
            Expression(&node->children[1]);
            uint32_t type = PopType();
            Variable(variable, OP_POP, type);
            return;
        }
        Variable(variable, OP_PUSH, 0);
        PushType(VM_VAR);
        Expression(&node->children[1]);
        Mark(node->children[1].position);
        uint32_t op = 0;
        switch (node->id) {
        case TOKEN_ASSIGN_ADD: op = OP_ADD; break;
        case TOKEN_ASSIGN_SUB: op = OP_SUB; break;
        case TOKEN_ASSIGN_MUL: op = OP_MUL; break;
        case TOKEN_ASSIGN_DIV: op = OP_DIV; break;
        case TOKEN_ASSIGN_OR: op = OP_OR; break;
        case TOKEN_ASSIGN_AND: op = OP_AND; break;
        default: op = OP_XOR; break;
        }
        uint32_t valueType = m_types.empty() ? static_cast<uint32_t>(VM_ERROR) : m_types.back();
        if (op == OP_OR || op == OP_AND || op == OP_XOR) {
            if (valueType != VM_INT && valueType != VM_LONG) Convert(VM_INT);
        } else if (op == OP_DIV) {
            if (valueType == VM_BOOL || valueType == VM_INT || valueType == VM_LONG || valueType == VM_FLOAT)
                Convert(VM_DOUBLE);
        } else if (valueType == VM_BOOL) {
            Convert(VM_INT);
        }
        uint32_t type = PopType();
        PopType();
        Emit(Word(op, type, VM_VAR));
        Variable(variable, OP_POP, VM_VAR);
    }

    void Condition(const CodeNode* node, uint32_t truth) {
        Expression(node);
        Mark(node->position);
        Convert(VM_BOOL, truth);
        PopType();
    }

    // Runs body with these break and continue labels (null keeps the enclosing one).
    template <typename Body>
    void WithLabels(Label* breakLabel, Label* continueLabel, Body body) {
        Label* savedBreak = m_break;
        Label* savedContinue = m_continue;
        size_t savedHeld = m_continueHeld;
        m_break = breakLabel;
        if (continueLabel) {
            m_continue = continueLabel;
            m_continueHeld = m_held.size();
        }
        body();
        m_break = savedBreak;
        m_continue = savedContinue;
        m_continueHeld = savedHeld;
    }

    void If(const CodeNode* node) {
        Label* elseLabel = NewLabel("Else");
        Label* end = NewLabel("End");
        Condition(&node->children[0], VM_TRUTH_ABOVE_HALF);
        Branch(OP_BF, elseLabel);
        Statement(&node->children[1]);
        if (node->childCount > 2) Branch(OP_B, end);
        Place(elseLabel);
        if (node->childCount > 2) Statement(&node->children[2]);
        Place(end);
    }

    void While(const CodeNode* node) {
        Label* end = NewLabel("End");
        Label* repeat = NewLabel("Repeat");
        Place(repeat);
        Condition(&node->children[0], VM_TRUTH_LOOP);
        Branch(OP_BF, end);
        WithLabels(end, repeat, [&] { Statement(&node->children[1]); });
        Branch(OP_B, repeat);
        Place(end);
    }

    void Do(const CodeNode* node) {
        Label* end = NewLabel("End");
        Label* repeat = NewLabel("Repeat");
        Label* next = NewLabel("Repeat");
        Place(repeat);
        WithLabels(end, next, [&] { Statement(&node->children[0]); });
        Place(next);
        Condition(&node->children[1], VM_TRUTH_LOOP);
        Branch(OP_BF, repeat);
        Place(end);
    }

    void Repeat(const CodeNode* node) {
        Label* end = NewLabel("End");
        Label* repeat = NewLabel("Repeat");
        Label* next = NewLabel("Repeat");
        Expression(&node->children[0]);
        Mark(node->children[0].position);
        Convert(VM_INT);
        PopType();
        Emit(Word(OP_DUP, VM_INT));
        PushInt(0);
        PopType();
        Emit(Word(OP_SLE, VM_INT, VM_INT));
        Branch(OP_BT, end);
        Place(repeat);
        m_held.push_back({HELD_COUNTER, VM_INT});
        WithLabels(end, next, [&] { Statement(&node->children[1]); });
        m_held.pop_back();
        Place(next);
        PushInt(1);
        PopType();
        Emit(Word(OP_SUB, VM_INT, VM_INT));
        Emit(Word(OP_DUP, VM_INT));
        Emit(Word(OP_CONV, VM_INT, VM_BOOL));
        Branch(OP_BT, repeat);
        Place(end);
        Emit(Word(OP_POPZ, VM_INT));
    }

    void For(const CodeNode* node) {
        Statement(&node->children[0]);
        Label* end = NewLabel("End");
        Label* repeat = NewLabel("Repeat");
        Label* start = NewLabel("Start");
        Place(start);
        Condition(&node->children[1], VM_TRUTH_LOOP);
        Branch(OP_BF, end);
        WithLabels(end, repeat, [&] { Statement(&node->children[3]); });
        Place(repeat);
        // A break or continue in the step statement leaves the loop (a continue
        // there would otherwise run the step again for ever).
        WithLabels(end, end, [&] { Statement(&node->children[2]); });
        Branch(OP_B, start);
        Place(end);
    }

    void With(const CodeNode* node) {
        Label* end = NewLabel("End");
        Label* popEnv = NewLabel("PopEnv");
        Label* start = NewLabel("Start");
        Expression(&node->children[0]);
        Mark(node->children[0].position);
        Convert(VM_INT);
        PopType();
        Branch(OP_PUSHENV, popEnv);
        Place(start);
        m_held.push_back({HELD_ENVIRONMENT, 0});
        WithLabels(end, popEnv, [&] { Statement(&node->children[1]); });
        m_held.pop_back();
        Place(popEnv);
        Branch(OP_POPENV, start);
        if (end->breaks > 0) {
            Label* cleanUp = NewLabel("CleanUpEnd");
            Branch(OP_B, cleanUp);
            Place(end);
            Emit(Word(OP_POPENV, 0, 0xF));
            Place(cleanUp);
        } else {
            Place(end);
        }
    }

    void Switch(const CodeNode* node) {
        Label* end = NewLabel("End");
        Expression(&node->children[0]);
        uint32_t s = PopType();
        std::vector<Label*> labels;
        for (int32_t c = 1; c < node->childCount; ++c) {
            const CodeNode* child = &node->children[c];
            if (child->kind == NODE_CASE || child->kind == NODE_CASE_CONSTANT) {
                Emit(Word(OP_DUP, s));
                Expression(&child->children[0]);
                Mark(child->position);
                uint32_t type = PopType();
                Emit(Word(OP_SEQ, type, s));
                Label* clause = NewLabel("Switch Clause");
                Branch(OP_BT, clause);
                labels.push_back(clause);
            } else if (child->kind == NODE_DEFAULT) {
                Label* fallback = NewLabel("Switch Default");
                Branch(OP_B, fallback);
                labels.push_back(fallback);
            }
        }
        Branch(OP_B, end);
        size_t met = 0, placed = 0;
        m_held.push_back({HELD_SWITCH, s});
        WithLabels(end, nullptr, [&] {
            for (int32_t c = 1; c < node->childCount; ++c) {
                const CodeNode* child = &node->children[c];
                if (child->kind == NODE_CASE || child->kind == NODE_CASE_CONSTANT || child->kind == NODE_DEFAULT) {
                    ++met;
                    continue;
                }
                while (placed < met) Place(labels[placed++]);
                Statement(child);
            }
        });
        m_held.pop_back();
        while (placed < met) Place(labels[placed++]);
        Place(end);
        Emit(Word(OP_POPZ, s));
    }

    // Drops what enclosing constructs hold on the value stack, innermost first,
    // down to (not including) the first `keep` entries.
    void ReleaseHeld(size_t keep) {
        for (size_t k = m_held.size(); k-- > keep;) {
            if (m_held[k].kind == HELD_ENVIRONMENT)
                Emit(Word(OP_POPENV, 0, 0xF));
            else
                Emit(Word(OP_POPZ, m_held[k].type));
        }
    }

    void Return(const CodeNode* node) {
        Expression(&node->children[0]);
        Convert(VM_VAR);
        PopType();
        if (!m_held.empty()) {
            // The value is taken where the return stands (inside a with, with that
            // self); it waits in a local the code cannot name while the
            // environments, counters and switch values below it are released.
            if (m_returnSlot < 0) m_returnSlot = Code_Variable_Add("$return");
            CodeNode slot{};
            slot.kind = NODE_VARIABLE_CONSTANT_TARGET;
            slot.id = m_returnSlot;
            slot.target = -7;
            slot.position = node->position;
            Variable(&slot, OP_POP, VM_VAR);
            ReleaseHeld(0);
            Variable(&slot, OP_PUSH, 0);
        }
        Emit(Word(OP_RET, VM_VAR));
    }

    void Statement(const CodeNode* node) {
        if (node->kind != NODE_BLOCK) Mark(node->position);
        switch (node->kind) {
        case NODE_CALL:
            Call(node);
            Emit(Word(OP_POPZ, PopType()));
            break;
        case NODE_ASSIGN: Assignment(node); break;
        case NODE_IF: If(node); break;
        case NODE_WHILE: While(node); break;
        case NODE_DO: Do(node); break;
        case NODE_FOR: For(node); break;
        case NODE_REPEAT: Repeat(node); break;
        case NODE_WITH: With(node); break;
        case NODE_SWITCH: Switch(node); break;
        case NODE_RETURN: Return(node); break;
        case NODE_EXIT:
            ReleaseHeld(0);
            Emit(Word(OP_EXIT, VM_INT));
            break;
        case NODE_BREAK:
            if (m_break) {
                ++m_break->breaks;
                Branch(OP_B, m_break);
            }
            break;
        case NODE_CONTINUE:
            if (m_continue) {
                // A switch between here and the loop holds its value: drop it first.
                ReleaseHeld(m_continueHeld);
                Branch(OP_B, m_continue);
            }
            break;
        case NODE_GLOBALVAR:
            for (int32_t c = 0; c < node->childCount; ++c) Variable_DeclareGlobal(node->children[c].id);
            break;
        case NODE_BLOCK:
            for (int32_t c = 0; c < node->childCount; ++c) Statement(&node->children[c]);
            break;
        default: break;
        }
    }
};

bool Parse(CCode* code) {
    CodeTokenList tokens;
    CodeSymbolList symbols;
    bool ok = Code_Phase1_Tokenize(code, &tokens) && Code_Phase2_Resolve(code, &tokens, &symbols);
    if (ok) {
        ok = code->kind == CODE_EXPRESSION ? Code_Phase3_ParseExpressionCode(code, &symbols, &code->tree)
                                           : Code_Phase3_ParseProgram(code, &symbols, &code->tree);
    }
    Code_Phase2_FreeSymbols(&symbols);
    Code_Phase1_FreeTokens(&tokens);
    return ok && Code_Phase4_Check(code, &code->tree);
}

const CodeCompiler Compiler = {Parse, CodeGen_Generate};

}  // namespace

bool Code_Phase4_Check(const CCode* code, CodeNode* root) {
    g_locals.clear();
    g_WatchError = false;
    Walk(code, root);
    return !g_WatchError;
}

void Code_Phase4_Free() {}

void CodeGen_Generate(CCode* code, VMBuffer** bytecode, VMBuffer** lineTable) {
    CodeGen generator(code->text);
    if (code->kind == CODE_EXPRESSION)
        generator.ExpressionCode(&code->tree);
    else if (code->kind == CODE_PROGRAM)
        generator.Program(&code->tree);
    generator.Finish(bytecode, lineTable);
}

bool CodeGen_CheckBytecode(const CCode* code, int32_t* offset, const char** what) {
    if (!code->bytecode) return true;
    VMCheckNames names{code->bytecode->stringCount, VM_FunctionExists, VM_VariableExists};
    return VM_CheckCode(code->bytecode->data, code->bytecode->length, names, offset, what);
}

void Code_Compiler_Install() { Code_InstallCompiler(&Compiler); }
