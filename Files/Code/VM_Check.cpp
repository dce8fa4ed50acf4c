/*
 * Checks bytecode without running it, by following every path with a stack of item types in place
 * of values. WalkCode first marks where instructions start, then hands each reachable one to Step,
 * which pops and pushes types and passes the resulting stack to Reach for each successor. Reach
 * records the first stack seen at an offset and requires later paths to bring the same one. The
 * first failure ends the walk, leaving its offset and message in the Walk. VM_CheckCode reports
 * that failure, while VM_MapStack keeps the recorded stacks for its caller.
 */
#include "Files/Code/VM_Check.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Format.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"

namespace {

// Stack items of the walk: the value types, and a with record (its words are
// only ever handled by "pushenv" and "popenv").
constexpr uint8_t ItemEnv = VM_ItemWith;
constexpr size_t MaxItems = 4096;

using Stack = std::vector<uint8_t>;

// A with record has no byte size here. The -1 makes the size tests in the stack rearrangement and
// in OP_DUP refuse it.
int ItemSize(uint8_t item) { return item == ItemEnv ? -1 : VM_SlotSize(item); }

// The state of one walk. The vectors starts, seen and states are indexed by byte offset and have
// length + 1 entries, so the end of the code has an entry of its own. The pending list holds
// offsets whose stack is recorded but whose instruction has not been stepped yet.
struct Walk {
    Walk(const uint8_t* code, int32_t length, const VMCheckNames& names)
        : code(code), length(length), names(names), debugStrings(names.debugStrings) {}
    const uint8_t* code;
    int32_t length;
    const VMCheckNames& names;
    bool debugStrings = false;  // "push" of a debugger request's string is a text
    std::vector<bool> starts;
    std::vector<int8_t> seen;
    std::vector<Stack> states;
    std::vector<int32_t> pending;
    int32_t offset = 0;
    const char* what = nullptr;
    bool endsDiffer = false;  // paths reach the end of the code with different stacks

    // Returns false so that a caller can record the failure and leave in one statement.
    bool Fail(int32_t at, const char* message) {
        offset = at;
        what = message;
        return false;
    }

    // Records the stack at target; paths meeting there must agree.
    bool Reach(int32_t from, int32_t target, const Stack& stack) {
        if (target == length) {
            // The end of the code: paths may leave it different stacks, but
            // what they all leave is kept (the run gives it back there).
            size_t end = static_cast<size_t>(length);
            if (!seen[end]) {
                seen[end] = 1;
                states[end] = stack;
            } else if (states[end] != stack) {
                // Not a failure: VM_CheckCode ignores the flag, and VM_MapStack uses it to
                // withhold the stack at the end.
                endsDiffer = true;
            }
            return true;
        }
        if (target < 0 || target > length || !starts[static_cast<size_t>(target)])
            return Fail(from, "branch target is not an instruction");
        size_t t = static_cast<size_t>(target);
        if (seen[t]) {
            if (states[t] != stack) return Fail(target, "value stack differs where paths meet");
            return true;
        }
        // Marking the offset before it is queued means each instruction is stepped at most once,
        // which is why the walk ends even when the code loops.
        seen[t] = 1;
        states[t] = stack;
        pending.push_back(target);
        return true;
    }
};

bool Pop(Walk& w, Stack& s, int32_t at, uint8_t type) {
    if (s.empty()) return w.Fail(at, "value read below its frame");
    uint8_t top = s.back();
    // ".i" and ".b" are both 4-byte integers to the instructions that read them.
    bool ok = top == type || ((top == VM_INT || top == VM_BOOL) && (type == VM_INT || type == VM_BOOL));
    if (!ok) return w.Fail(at, "value read as another type");
    s.pop_back();
    return true;
}

// Refuses to go past MaxItems, which bounds the memory a recorded stack can take.
bool Push(Walk& w, Stack& s, int32_t at, uint8_t type) {
    if (s.size() >= MaxItems) return w.Fail(at, "value stack grows without bound");
    s.push_back(type);
    return true;
}

bool ValueType(uint32_t type) { return type <= VM_STRING; }

// Takes off the stack whatever a variable reference needs: the index first, then the target, each
// an integer. Each flag that is set saves one pop, so a reference with neither flag takes two
// items and one with both takes none.
bool Reference(Walk& w, Stack& s, int32_t at, uint32_t reference) {
    if (!w.names.variableExists(static_cast<int32_t>(reference & VMREF_ID_MASK)))
        return w.Fail(at, "variable does not exist");
    if (!(reference & VMREF_NO_INDEX) && !Pop(w, s, at, VM_INT)) return false;
    if (!(reference & VMREF_TARGET_IMMEDIATE) && !Pop(w, s, at, VM_INT)) return false;
    return true;
}

// Steps one instruction on the stack; successors go to the walk.
bool Step(Walk& w, int32_t at, Stack s) {
    uint32_t word;
    std::memcpy(&word, w.code + at, 4);
    const uint32_t opcode = VM_Opcode(word), t1 = VM_FirstType(word), t2 = VM_SecondType(word);
    const uint8_t* operand = w.code + at + 4;
    uint32_t operandWord = 0;
    // Stays 0 for operands shorter than four bytes. For a longer operand it holds just the first
    // four bytes, which is enough because ids, references and string numbers are read from there.
    if (VM_HasOperand(word) && VM_OperandSize[t1] >= 4) std::memcpy(&operandWord, operand, 4);
    int32_t next = at + 4 + (VM_HasOperand(word) ? VM_OperandSize[t1] : 0);
    // The distance counts words from the branch instruction itself, not from the one after it:
    // distance 3 at offset 8 leads to offset 20.
    auto branchTarget = [&]() { return at + 4 * VM_BranchDistance(word); };

    switch (opcode) {
    case OP_CONV:
        if (!ValueType(t1) || !ValueType(t2)) return w.Fail(at, "unknown type");
        if (!Pop(w, s, at, static_cast<uint8_t>(t1)) || !Push(w, s, at, static_cast<uint8_t>(t2))) return false;
        break;
    case OP_NEG:
    case OP_NOT:
        if (!ValueType(t1)) return w.Fail(at, "unknown type");
        if (!Pop(w, s, at, static_cast<uint8_t>(t1))) return false;
        // Needs no limit check, since the pop has just freed a place.
        s.push_back(static_cast<uint8_t>(t1));
        break;
    case OP_POP:
        if (t1 == VM_ERROR) {
            // Stack rearrangement: the top slot goes below the n bytes under it,
            // then m bytes are dropped; both must fall on slot boundaries.
            int32_t n = 4 * static_cast<int8_t>(word & 0xFF), m = 4 * static_cast<int8_t>((word >> 8) & 0xFF);
            // Both counts are signed bytes in units of four bytes, so a negative one has to be
            // refused before the loops. With integer slots a b c d, n = 8 and m = 4, d is lifted
            // off and put below b c, giving a d b c, and then c is dropped, leaving a d b.
            if (!ValueType(t2) || n < 0 || m < 0) return w.Fail(at, "malformed stack rearrangement");
            if (!Pop(w, s, at, static_cast<uint8_t>(t2))) return false;
            Stack moved;
            int32_t bytes = 0;
            while (bytes < n) {
                if (s.empty() || ItemSize(s.back()) <= 0) return w.Fail(at, "malformed stack rearrangement");
                bytes += ItemSize(s.back());
                // Items come off top first, so inserting at the front keeps their original order
                // for the way back.
                moved.insert(moved.begin(), s.back());
                s.pop_back();
            }
            // The loop stops at or beyond n. Going beyond means that the boundary falls inside a
            // slot.
            if (bytes != n) return w.Fail(at, "malformed stack rearrangement");
            s.push_back(static_cast<uint8_t>(t2));
            s.insert(s.end(), moved.begin(), moved.end());
            bytes = 0;
            while (bytes < m) {
                if (s.empty() || ItemSize(s.back()) <= 0) return w.Fail(at, "malformed stack rearrangement");
                bytes += ItemSize(s.back());
                s.pop_back();
            }
            if (bytes != m) return w.Fail(at, "malformed stack rearrangement");
            break;
        }
        if ((t1 != VM_INT && t1 != VM_VAR) || !ValueType(t2) || t2 == VM_FLOAT) return w.Fail(at, "unknown type");
        // The first type decides the stack order: with VM_VAR the index and target lie above the
        // value, with VM_INT the value lies on top of them.
        if (t1 == VM_VAR) {
            if (!Reference(w, s, at, operandWord) || !Pop(w, s, at, static_cast<uint8_t>(t2))) return false;
        } else {
            if (!Pop(w, s, at, static_cast<uint8_t>(t2)) || !Reference(w, s, at, operandWord)) return false;
        }
        break;
    case OP_DUP: {
        uint32_t type = (word >> 16) & 0xFF;
        if (!ValueType(type)) return w.Fail(at, "unknown type");
        uint32_t copies = (word & 0xFFFF) + 1;
        // The count means two different things. For a string or variable value the top item is
        // pushed that many more times, while for other types that many top items are repeated as
        // one block. With low bits of 1, v becomes v v v in the first case and a b becomes a b a b
        // in the second.
        if (type == VM_STRING || type == VM_VAR) {
            if (s.empty() || s.back() != type) return w.Fail(at, "value read as another type");
            for (uint32_t k = 0; k < copies; ++k)
                if (!Push(w, s, at, static_cast<uint8_t>(type))) return false;
        } else {
            if (copies > s.size()) return w.Fail(at, "value read below its frame");
            Stack block(s.end() - copies, s.end());
            // Items in the block may differ in type from the instruction as long as their slot
            // size matches, but a string is refused whatever its size.
            for (uint8_t item : block)
                if (ItemSize(item) != VM_SlotSize(type) || item == VM_STRING) return w.Fail(at, "value read as another type");
            if (s.size() + block.size() > MaxItems) return w.Fail(at, "value stack grows without bound");
            s.insert(s.end(), block.begin(), block.end());
        }
        break;
    }
    case OP_RET:
        if (!ValueType(t1)) return w.Fail(at, "unknown type");
        // The path ends here: no successor is recorded, and items left below the returned value
        // are not an error.
        return Pop(w, s, at, static_cast<uint8_t>(t1));
    case OP_EXIT: return true;
    case OP_POPZ:
        if (!ValueType(t1)) return w.Fail(at, "unknown type");
        if (!Pop(w, s, at, static_cast<uint8_t>(t1))) return false;
        break;
    // Has no fall-through, so the instruction after it is walked only if something else leads
    // there.
    case OP_B: return w.Reach(at, branchTarget(), s);
    case OP_BT:
    case OP_BF:
        if (!Pop(w, s, at, VM_BOOL)) return false;
        // Both successors get the stack without the condition; the fall-through one is recorded at
        // the end of Step.
        if (!w.Reach(at, branchTarget(), s)) return false;
        break;
    case OP_PUSHENV:
        // The target id is replaced by the with record, and both the body and the branch target
        // start with that record on the stack.
        if (!Pop(w, s, at, VM_INT) || !Push(w, s, at, ItemEnv)) return false;
        if (!w.Reach(at, branchTarget(), s)) return false;
        break;
    case OP_POPENV:
        if (s.empty() || s.back() != ItemEnv) return w.Fail(at, "popenv without its with record");
        // The branch back into the body is recorded before the pop, because the next pass still
        // needs the with record; only the path leaving the block loses it. An instruction with the
        // leave mark has no way back and just drops the record.
        if (((word >> 16) & 0xFF) != VM_PopenvLeaveMark && !w.Reach(at, branchTarget(), s)) return false;
        s.pop_back();
        break;
    case OP_PUSH:
        switch (t1) {
        case VM_DOUBLE:
        case VM_FLOAT:
        case VM_INT:
        case VM_LONG:
        case VM_BOOL:
            if (!Push(w, s, at, static_cast<uint8_t>(t1))) return false;
            break;
        case VM_ERROR:
            if (!Push(w, s, at, VM_INT)) return false;
            break;
        case VM_STRING:
            // Compared as unsigned, so a negative string number becomes a huge one and is refused
            // too.
            if (operandWord >= static_cast<uint32_t>(w.names.stringCount)) return w.Fail(at, "string does not exist");
            if (!Push(w, s, at, VM_STRING)) return false;
            break;
        case VM_DEBUGSTR:
            if (!w.debugStrings) return w.Fail(at, "unknown type");
            if (!Push(w, s, at, VM_STRING)) return false;
            break;
        case VM_VAR:
            if (!Reference(w, s, at, operandWord) || !Push(w, s, at, VM_VAR)) return false;
            break;
        default: return w.Fail(at, "unknown type");
        }
        break;
    case OP_CALL: {
        if (t1 != VM_INT) return w.Fail(at, "unknown type");
        if (!w.names.functionExists(static_cast<int32_t>(operandWord))) return w.Fail(at, "function does not exist");
        uint32_t argc = word & 0xFFFF;
        // Arguments must already be variable values. They are all taken and one variable value is
        // left as the result, even when argc is 0.
        for (uint32_t k = 0; k < argc; ++k)
            if (!Pop(w, s, at, VM_VAR)) return false;
        if (!Push(w, s, at, VM_VAR)) return false;
        break;
    }
    case OP_BREAK: {
        int32_t immediate = VM_Immediate(word);
        if (t1 != VM_ERROR || immediate == 0) return w.Fail(at, "break instruction in game data");
        // Immediate -1 needs an integer or boolean on top but leaves it there. Other non-zero
        // immediates pass without touching the stack.
        if (immediate == -1 && (s.empty() || (s.back() != VM_INT && s.back() != VM_BOOL)))
            return w.Fail(at, "value read as another type");
        break;
    }
    default:
        if (opcode >= OP_MUL && opcode <= OP_SGT) {
            if (!ValueType(t1) || !ValueType(t2)) return w.Fail(at, "unknown type");
            // The first type belongs to the top item, the right operand, and the second to the
            // left operand below it. VM_ResultType takes them in the same order.
            if (!Pop(w, s, at, static_cast<uint8_t>(t1)) || !Pop(w, s, at, static_cast<uint8_t>(t2))) return false;
            if (!Push(w, s, at, VM_ResultType(opcode, t1, t2))) return false;
            break;
        }
        return w.Fail(at, "unknown opcode");
    }
    // Cases that break out of the switch continue with the following instruction; those that
    // return have already dealt with their successors.
    return w.Reach(at, next, s);
}

}  // namespace

// The order of the tests matters: a comparison gives a boolean even for variable values, and a
// variable value on either side outweighs every other type. Two booleans stay boolean, int with
// double gives double, and mixed pairs without a double, such as boolean with int, end as VM_LONG.
uint8_t VM_ResultType(uint32_t opcode, uint32_t right, uint32_t left) {
    if (opcode >= OP_SLT && opcode <= OP_SGT) return VM_BOOL;
    if (right == VM_VAR || left == VM_VAR) return VM_VAR;
    if (opcode == OP_ADD && left == VM_STRING && right == VM_STRING) return VM_STRING;
    if (opcode == OP_MUL && right == VM_STRING) return VM_STRING;
    if (left == VM_BOOL && right == VM_BOOL) return VM_BOOL;
    if (opcode == OP_SHL || opcode == OP_SHR) {
        if (left == VM_INT && right == VM_INT) return VM_INT;
        if (left == VM_DOUBLE || right == VM_DOUBLE) return VM_DOUBLE;
        return VM_LONG;
    }
    if (left == VM_DOUBLE || right == VM_DOUBLE) return VM_DOUBLE;
    if (left == VM_INT && right == VM_INT) return VM_INT;
    return VM_LONG;
}


namespace {

// The walk over every path; false with w.offset and w.what set when it fails.
bool WalkCode(Walk& w) {
    const uint8_t* code = w.code;
    const int32_t length = w.length;
    if (length < 0 || length % 4 != 0) return w.Fail(0, "code is not whole words");
    // All starts are marked before any path is followed, because Reach must be able to judge
    // forward branches. This pass also covers instructions that no path reaches, so an unknown
    // opcode there fails as well.
    w.starts.assign(static_cast<size_t>(length) + 1, false);
    for (int32_t pc = 0; pc < length;) {
        uint32_t word;
        std::memcpy(&word, code + pc, 4);
        if (!VM_OpcodeName(VM_Opcode(word))) return w.Fail(pc, "unknown opcode");
        w.starts[static_cast<size_t>(pc)] = true;
        int32_t size = VM_HasOperand(word) ? VM_OperandSize[VM_FirstType(word)] : 0;
        // Compares against the bytes that remain: at offset 4 of 8 bytes of code none are left
        // after the word, so a 4-byte operand fails.
        if (length - pc - 4 < size) return w.Fail(pc, "operand past the end of its code");
        pc += 4 + size;
    }
    w.seen.assign(static_cast<size_t>(length) + 1, 0);
    w.states.assign(static_cast<size_t>(length) + 1, Stack{});
    // Empty code passes with nothing marked as seen, not even offset 0.
    if (length == 0) return true;
    w.seen[0] = 1;
    w.pending.push_back(0);
    while (!w.pending.empty()) {
        int32_t at = w.pending.back();
        w.pending.pop_back();
        // Step receives a copy of the recorded stack, so its pops and pushes cannot alter what
        // later paths are compared with.
        if (!Step(w, at, w.states[static_cast<size_t>(at)])) return false;
    }
    return true;
}

bool AnyName(int32_t) { return true; }

}  // namespace

// On success offset and what are left untouched, so the caller may read them only after false.
bool VM_CheckCode(const uint8_t* code, int32_t length, const VMCheckNames& names, int32_t* offset, const char** what) {
    Walk w{code, length, names};
    if (WalkCode(w)) return true;
    *offset = w.offset;
    *what = w.what;
    return false;
}

bool VM_MapStack(const uint8_t* code, int32_t length, VMStackMap* map) {
    // These names accept every variable and function id, so the map depends on the shape of the
    // code and not on which names exist at the moment.
    static const VMCheckNames anyNames{INT32_MAX, AnyName, AnyName};
    Walk w{code, length, anyNames};
    w.debugStrings = true;
    if (!WalkCode(w)) return false;
    // When paths end with different stacks, no single one describes the end, so it is marked as
    // not reached. The map is filled only after a successful walk.
    if (w.endsDiffer) w.seen[static_cast<size_t>(length)] = 0;
    map->startOf.assign(static_cast<size_t>(length) + 1, -1);
    for (int32_t pc = 0; pc < length;) {
        uint32_t word;
        std::memcpy(&word, code + pc, 4);
        const int32_t next = pc + 4 + (VM_HasOperand(word) ? VM_OperandSize[VM_FirstType(word)] : 0);
        // Keyed by the offset just after an instruction: one at offset 4 with a 4-byte operand
        // sets entry 12 to 4. Offsets that follow no instruction, 0 among them, keep -1.
        map->startOf[static_cast<size_t>(next)] = pc;
        pc = next;
    }
    map->seen = std::move(w.seen);
    map->items = std::move(w.states);
    return true;
}

// Counts items rather than bytes, and must agree with what Step pops for the same instruction.
// OP_DUP, OP_BREAK and the rearranging form of OP_POP give 0 although they look at the stack. The
// instruction is not validated here.
int32_t VM_ItemsTaken(const uint8_t* instruction) {
    uint32_t word;
    std::memcpy(&word, instruction, 4);
    const uint32_t opcode = VM_Opcode(word);
    switch (opcode) {
    case OP_CONV:
    case OP_NEG:
    case OP_NOT:
    case OP_RET:
    case OP_POPZ:
    case OP_BT:
    case OP_BF:
    case OP_PUSHENV:
    case OP_POPENV: return 1;
    case OP_CALL: return static_cast<int32_t>(word & 0xFFFF);
    case OP_POP:
    case OP_PUSH: {
        const uint32_t t1 = VM_FirstType(word);
        // A variable reference follows only a VM_VAR push or a pop whose first type is VM_VAR or
        // VM_INT; other forms must not have their next word read as one.
        if (t1 != VM_VAR && !(opcode == OP_POP && t1 == VM_INT)) return 0;
        uint32_t reference;
        std::memcpy(&reference, instruction + 4, 4);
        const int32_t references = !(reference & VMREF_NO_INDEX) + !(reference & VMREF_TARGET_IMMEDIATE);
        // A pop also takes the value it stores, so with neither flag set it takes 3 items where a
        // push takes 2.
        return references + (opcode == OP_POP ? 1 : 0);
    }
    default: return opcode >= OP_MUL && opcode <= OP_SGT ? 2 : 0;
    }
}

// The id's range selects the table: functions first, then scripts, then extension functions, the
// latter two looked up by their distance from the start of their range. The tests rely on these
// ranges ascending.
bool VM_FunctionExists(int32_t id) {
    if (id < 0) return false;
    if (id < FunctionId_Script) return Code_Function_Get(id) != nullptr;
    if (id < FunctionId_Extension) return Script_Exists(id - FunctionId_Script);
    return Extension_GetArgCount(id - FunctionId_Extension) != FunctionArgCount_Unknown;
}

bool VM_VariableExists(int32_t id) {
    if (id >= 0 && id < Variable_BuiltinCount()) return true;
    // Ids between the last built-in one and VARIABLE_USER_BASE do not exist. The answer for a user
    // id can turn from false to true as names are added, but never back.
    return id >= VARIABLE_USER_BASE && id - VARIABLE_USER_BASE < Code_Variable_Count();
}
