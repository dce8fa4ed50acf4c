/*
 * Builds the syntax tree by recursive descent over the resolved symbols. A parse method takes the
 * index of its first symbol and the node to fill, and returns the index after what it read. Errors
 * travel through the shared g_WatchError flag, so after each nested parse the caller tests
 * Failed() before it relies on the index. Statements pass through Statement, which dispatches on
 * the first symbol; expressions descend from Expression through the Binary levels to Postfix and
 * Primary. The look-ahead relies on the list ending with TOKEN_END.
 */
#include "Files/Code/Code_Phase3.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

namespace {

// Borrows the code object and the symbol array, and owns only the nesting count. The reading
// position is no member: it travels through arguments and results, so looking ahead never has to
// be undone.
struct Parser {
    const CCode* code;
    const CodeSymbol* s;
    int32_t depth;

    bool Failed() const { return g_WatchError; }
    void Error(int32_t at, const char* message) { Code_Error_Compile(code, s[at].position, message); }
    int32_t Kind(int32_t at) const { return s[at].kind; }

    // Enters one more level of nesting; false (after the error) past the limit.
    bool Enter(int32_t at) {
        // Level 400 still passes, level 401 records the error. A failed Enter is not paired with
        // Leave, since the error ends the parse anyway.
        if (++depth <= CodeNestingLimit) return true;
        Error(at, "Code nested too deeply.");
        return false;
    }
    void Leave() { --depth; }

    int32_t Program(int32_t i, CodeNode* node);
    int32_t Statement(int32_t i, CodeNode* node);
    int32_t StatementBody(int32_t i, CodeNode* node);
    int32_t Block(int32_t i, CodeNode* node);
    int32_t If(int32_t i, CodeNode* node);
    int32_t While(int32_t i, CodeNode* node);
    int32_t Do(int32_t i, CodeNode* node);
    int32_t For(int32_t i, CodeNode* node);
    int32_t Repeat(int32_t i, CodeNode* node);
    int32_t With(int32_t i, CodeNode* node);
    int32_t Return(int32_t i, CodeNode* node);
    int32_t Switch(int32_t i, CodeNode* node);
    int32_t Case(int32_t i, CodeNode* node);
    int32_t Default(int32_t i, CodeNode* node);
    int32_t Declaration(int32_t i, CodeNode* node, int32_t kind);
    int32_t Assignment(int32_t i, CodeNode* node);
    int32_t Expression(int32_t i, CodeNode* node);
    int32_t Relation(int32_t i, CodeNode* node);
    int32_t BitOp(int32_t i, CodeNode* node);
    int32_t Shift(int32_t i, CodeNode* node);
    int32_t Sum(int32_t i, CodeNode* node);
    int32_t Product(int32_t i, CodeNode* node);
    int32_t Postfix(int32_t i, CodeNode* node);
    int32_t Primary(int32_t i, CodeNode* node);
    int32_t Variable(int32_t i, CodeNode* node);
    int32_t Call(int32_t i, CodeNode* node);
    int32_t Statements(int32_t i, CodeNode* node, int32_t* capacity);
    bool List(int32_t* i, CodeNode* node, int32_t* capacity, int32_t close, const char* closeExpected,
              const char* separatorExpected);

    using Level = int32_t (Parser::*)(int32_t, CodeNode*);
    // next reads the operands and must be the tighter-binding level; isOperator picks the
    // operators that belong to this one.
    int32_t Binary(int32_t i, CodeNode* node, Level next, bool (*isOperator)(int32_t));
};

bool IsLogical(int32_t k) { return k == TOKEN_AND || k == TOKEN_OR || k == TOKEN_XOR; }
bool IsRelation(int32_t k) {
    // TOKEN_ASSIGN counts as a comparison inside an expression. Assignment therefore reads its
    // target with Postfix, which leaves the operator alone.
    return k == TOKEN_ASSIGN || k == TOKEN_EQUAL || k == TOKEN_NOT_EQUAL || k == TOKEN_LESS || k == TOKEN_LESS_EQUAL ||
           k == TOKEN_GREATER || k == TOKEN_GREATER_EQUAL;
}
bool IsBitOp(int32_t k) { return k == TOKEN_BIT_OR || k == TOKEN_BIT_AND || k == TOKEN_BIT_XOR; }
bool IsShift(int32_t k) { return k == TOKEN_SHIFT_LEFT || k == TOKEN_SHIFT_RIGHT; }
bool IsSum(int32_t k) { return k == TOKEN_PLUS || k == TOKEN_MINUS; }
bool IsProduct(int32_t k) { return k == TOKEN_TIMES || k == TOKEN_DIVIDE || k == TOKEN_DIV || k == TOKEN_MOD; }
bool IsAssignOperator(int32_t k) {
    // Two ranges, because the kinds 106 to 113 between them are brackets and punctuation.
    return (k >= TOKEN_ASSIGN && k <= TOKEN_ASSIGN_DIV) || (k >= TOKEN_ASSIGN_OR && k <= TOKEN_ASSIGN_XOR);
}

// A node made fresh or moved from: its value is not released (a moved node's
// value went with the move).
void Init(CodeNode* node, int32_t kind, int32_t position) {
    SyntaxTree_InitNode(node, position);
    ScriptValue_InitReal(&node->value, 0.0);
    node->kind = kind;
    node->id = 0;
    node->target = 0;
}

// Gives node exactly n fresh children.
CodeNode* MakeChildren(CodeNode* node, int32_t n) {
    // The old children pointer is overwritten, not freed, so node must not own children at this
    // point. There is no spare room: a later CodeNode_AddChild has to start with a capacity of n.
    node->children = static_cast<CodeNode*>(MemMgr_Alloc(static_cast<size_t>(n) * sizeof(CodeNode)));
    node->childCount = n;
    for (int32_t c = 0; c < n; ++c) node->children[c].kind = NODE_EMPTY;
    return node->children;
}

int32_t Parser::Program(int32_t i, CodeNode* node) {
    if (Kind(i) == TOKEN_END) {
        Init(node, NODE_EMPTY_PROGRAM, s[i].position);
        return i;
    }
    // A text that starts with "{" is a single block as a whole: after its "}" only semicolons may
    // follow, so { a = 1 } b = 2 is an error. Without the brace, the statements up to the end
    // become children of one block.
    if (Kind(i) == TOKEN_BEGIN) {
        i = Block(i, node);
        if (Failed()) return i;
        while (Kind(i) == TOKEN_SEMICOLON) ++i;
        if (Kind(i) != TOKEN_END) Error(i, "Program ends before end of the code.");
        return i;
    }
    Init(node, NODE_BLOCK, s[i].position);
    int32_t capacity = 0;
    // Ends because Statement either moves past at least one symbol or fails.
    while (Kind(i) != TOKEN_END) {
        i = Statement(i, CodeNode_AddChild(node, &capacity));
        if (Failed()) return i;
    }
    return i;
}

// Swallows every semicolon behind the statement. Callers rely on this: in if (a) b = 1; else b =
// 2, the If method finds the else directly after its first branch.
int32_t Parser::Statement(int32_t i, CodeNode* node) {
    if (!Enter(i)) return i;
    i = StatementBody(i, node);
    Leave();
    if (Failed()) return i;
    while (Kind(i) == TOKEN_SEMICOLON) ++i;
    return i;
}

int32_t Parser::StatementBody(int32_t i, CodeNode* node) {
    switch (Kind(i)) {
    case SYMBOL_FUNCTION: return Call(i, node);
    case TOKEN_BEGIN: return Block(i, node);
    case TOKEN_IF: return If(i, node);
    case TOKEN_WHILE: return While(i, node);
    case TOKEN_DO: return Do(i, node);
    case TOKEN_FOR: return For(i, node);
    case TOKEN_REPEAT: return Repeat(i, node);
    case TOKEN_EXIT:
    case TOKEN_BREAK:
    case TOKEN_CONTINUE: Init(node, Kind(i), s[i].position); return i + 1;
    case TOKEN_WITH: return With(i, node);
    case TOKEN_RETURN: return Return(i, node);
    case TOKEN_SWITCH: return Switch(i, node);
    case TOKEN_CASE: return Case(i, node);
    case TOKEN_DEFAULT: return Default(i, node);
    case TOKEN_VAR: return Declaration(i, node, NODE_VAR);
    case TOKEN_GLOBALVAR: return Declaration(i, node, NODE_GLOBALVAR);
    case TOKEN_SEMICOLON: Init(node, NODE_EMPTY, s[i].position); return i + 1;
    case TOKEN_END: Error(i, "Unexpected end of code reached."); return i;
    // Whatever starts with no known keyword or function has to be an assignment, so a stray else
    // or operator ends in an error from Primary or Assignment.
    default: return Assignment(i, node);
    }
}

// Statements up to the closing }, each a new child of node; past the } when done.
int32_t Parser::Statements(int32_t i, CodeNode* node, int32_t* capacity) {
    // node may already have children, as in Switch, whose first child is the tested value; that is
    // why the caller hands in its own capacity.
    while (Kind(i) != TOKEN_END_BLOCK) {
        if (Kind(i) == TOKEN_END) {
            Error(i, "Symbol  } expected.");
            return i;
        }
        i = Statement(i, CodeNode_AddChild(node, capacity));
        if (Failed()) return i;
    }
    return i + 1;
}

int32_t Parser::Block(int32_t i, CodeNode* node) {
    // The position is that of the symbol after the brace. It exists because the brace is not the
    // final TOKEN_END; the keyword statements below use the same rule.
    Init(node, NODE_BLOCK, s[i + 1].position);
    ++i;
    int32_t capacity = 0;
    return Statements(i, node, &capacity);
}

// Child 0 is the condition, child 1 the branch, and child 2 exists only with an else, so
// childCount tells the two forms apart. An else goes to the nearest if, because the inner
// statement is read to its end first.
int32_t Parser::If(int32_t i, CodeNode* node) {
    Init(node, NODE_IF, s[i + 1].position);
    MakeChildren(node, 2);
    i = Expression(i + 1, &node->children[0]);
    if (Failed()) return i;
    if (Kind(i) == TOKEN_THEN) ++i;
    i = Statement(i, &node->children[1]);
    if (Failed() || Kind(i) != TOKEN_ELSE) return i;
    // Matches the two slots made above, so the array is seen as full and grows before the third
    // child is added.
    int32_t capacity = 2;
    return Statement(i + 1, CodeNode_AddChild(node, &capacity));
}

int32_t Parser::While(int32_t i, CodeNode* node) {
    Init(node, NODE_WHILE, s[i + 1].position);
    MakeChildren(node, 2);
    i = Expression(i + 1, &node->children[0]);
    if (Failed()) return i;
    if (Kind(i) == TOKEN_DO) ++i;
    return Statement(i, &node->children[1]);
}

// The children follow the text: body first, condition second, the reverse of While.
int32_t Parser::Do(int32_t i, CodeNode* node) {
    Init(node, NODE_DO, s[i + 1].position);
    MakeChildren(node, 2);
    i = Statement(i + 1, &node->children[0]);
    if (Failed()) return i;
    if (Kind(i) != TOKEN_UNTIL) {
        Error(i, "Keyword until expected.");
        return i;
    }
    return Expression(i + 1, &node->children[1]);
}

// The children are start, condition, step and body, in that order. In for (i = 0; i < 4; i += 1),
// Statement takes the first semicolon along with the start. The start may be empty, but the
// condition and the step may not, since both would meet a symbol that no expression or assignment
// can begin with.
int32_t Parser::For(int32_t i, CodeNode* node) {
    Init(node, NODE_FOR, s[i + 1].position);
    MakeChildren(node, 4);
    ++i;
    if (Kind(i) != TOKEN_OPEN) {
        Error(i, "Symbol ( expected.");
        return i;
    }
    i = Statement(i + 1, &node->children[0]);
    if (Failed()) return i;
    if (Kind(i) == TOKEN_SEMICOLON) ++i;
    i = Expression(i, &node->children[1]);
    if (Failed()) return i;
    // Expression stops in front of a semicolon, so the one after the condition is stepped over
    // here.
    if (Kind(i) == TOKEN_SEMICOLON) ++i;
    i = Statement(i, &node->children[2]);
    if (Failed()) return i;
    if (Kind(i) != TOKEN_CLOSE) {
        Error(i, "Symbol ) expected.");
        return i;
    }
    return Statement(i + 1, &node->children[3]);
}

// Child 0 is the count and child 1 the body, with no keyword needed between them.
int32_t Parser::Repeat(int32_t i, CodeNode* node) {
    Init(node, NODE_REPEAT, s[i + 1].position);
    MakeChildren(node, 2);
    i = Expression(i + 1, &node->children[0]);
    if (Failed()) return i;
    return Statement(i, &node->children[1]);
}

int32_t Parser::With(int32_t i, CodeNode* node) {
    Init(node, NODE_WITH, s[i + 1].position);
    MakeChildren(node, 2);
    i = Expression(i + 1, &node->children[0]);
    if (Failed()) return i;
    if (Kind(i) == TOKEN_DO) ++i;
    return Statement(i, &node->children[1]);
}

// The value is required: a return followed directly by a semicolon fails in Primary.
int32_t Parser::Return(int32_t i, CodeNode* node) {
    Init(node, NODE_RETURN, s[i + 1].position);
    MakeChildren(node, 1);
    return Expression(i + 1, &node->children[0]);
}

// The body is kept flat. switch (x) { case 1: a = 1; break; } gives four children: x, the case
// label, the assignment and the break.
int32_t Parser::Switch(int32_t i, CodeNode* node) {
    Init(node, NODE_SWITCH, s[i + 1].position);
    int32_t capacity = 0;
    i = Expression(i + 1, CodeNode_AddChild(node, &capacity));
    if (Failed()) return i;
    if (Kind(i) != TOKEN_BEGIN) {
        Error(i, "Symbol {  expected.");
        return i;
    }
    ++i;
    return Statements(i, node, &capacity);
}

// Holds the label only; the statements after the colon become later siblings in the enclosing
// list.
int32_t Parser::Case(int32_t i, CodeNode* node) {
    Init(node, NODE_CASE, s[i + 1].position);
    MakeChildren(node, 1);
    i = Expression(i + 1, &node->children[0]);
    if (Failed()) return i;
    if (Kind(i) != TOKEN_COLON) {
        Error(i, "Symbol : expected.");
        return i;
    }
    return i + 1;
}

int32_t Parser::Default(int32_t i, CodeNode* node) {
    Init(node, NODE_DEFAULT, s[i + 1].position);
    ++i;
    if (Kind(i) != TOKEN_COLON) {
        Error(i, "Symbol : expected.");
        return i;
    }
    return i + 1;
}

// Each declared name becomes a child whose id is the variable id, while its value stays real 0.
// Commas between names are optional, and the first symbol that is no variable ends the list.
int32_t Parser::Declaration(int32_t i, CodeNode* node, int32_t kind) {
    Init(node, kind, s[i + 1].position);
    ++i;
    int32_t capacity = 0;
    while (Kind(i) == SYMBOL_VARIABLE) {
        if (s[i].id < VARIABLE_USER_BASE) {
            Error(i, "Cannot redeclare a builtin variable.");
            return i;
        }
        CodeNode* name = CodeNode_AddChild(node, &capacity);
        Init(name, NODE_CONSTANT, s[i].position);
        name->id = s[i].id;
        ++i;
        if (Kind(i) == TOKEN_COMMA) ++i;
    }
    return i;
}

int32_t Parser::Assignment(int32_t i, CodeNode* node) {
    Init(node, NODE_ASSIGN, s[i].position);
    MakeChildren(node, 2);
    i = Postfix(i, &node->children[0]);
    if (Failed()) return i;
    // Postfix also accepts constants, calls and bracketed expressions, so the kind of the finished
    // node decides whether it can be assigned to.
    if (node->children[0].kind != NODE_VARIABLE) {
        Error(i, "Variable name expected.");
        return i;
    }
    if (!IsAssignOperator(Kind(i))) {
        Error(i, "Assignment operator expected.");
        return i;
    }
    // The operator's token kind is kept as the id, so x += 2 becomes a node with id
    // TOKEN_ASSIGN_ADD, x as child 0 and 2 as child 1.
    node->id = Kind(i);
    return Expression(i + 1, &node->children[1]);
}

// One left-associative level: each finished left operand moves (not copies)
// into child 0 of a new binary node.
int32_t Parser::Binary(int32_t i, CodeNode* node, Level next, bool (*isOperator)(int32_t)) {
    // For a - b - c, node first holds a, then (a - b), then ((a - b) - c): each round wraps what
    // is there and reads one more right operand.
    i = (this->*next)(i, node);
    while (!Failed() && isOperator(Kind(i))) {
        CodeNode left = *node;
        // left now owns the children, so node must let go of them before it is built anew.
        node->children = nullptr;
        node->childCount = 0;
        Init(node, NODE_BINARY, left.position);
        node->id = Kind(i);
        CodeNode* children = MakeChildren(node, 2);
        // Attached before the right operand is read, so that after an error there the left one is
        // still reachable from the root and gets freed with it.
        children[0] = left;
        i = (this->*next)(i + 1, &children[1]);
    }
    return i;
}

// From here down each level binds tighter: logical, comparison, bit operators, shifts, sums,
// products. So a + b * c groups as a + (b * c). Operators on one level group from the left: with
// a, TOKEN_OR, b, TOKEN_AND, c the first pair is joined first.
int32_t Parser::Expression(int32_t i, CodeNode* node) { return Binary(i, node, &Parser::Relation, IsLogical); }
int32_t Parser::Relation(int32_t i, CodeNode* node) { return Binary(i, node, &Parser::BitOp, IsRelation); }
int32_t Parser::BitOp(int32_t i, CodeNode* node) { return Binary(i, node, &Parser::Shift, IsBitOp); }
int32_t Parser::Shift(int32_t i, CodeNode* node) { return Binary(i, node, &Parser::Sum, IsShift); }
int32_t Parser::Sum(int32_t i, CodeNode* node) { return Binary(i, node, &Parser::Product, IsSum); }
int32_t Parser::Product(int32_t i, CodeNode* node) { return Binary(i, node, &Parser::Postfix, IsProduct); }

// For a.b.c the last name ends up on top: c has b as its child 0, and b has a. Any primary can
// stand before the first dot, a bracketed expression or a call included.
int32_t Parser::Postfix(int32_t i, CodeNode* node) {
    int32_t entered = 0;
    i = Primary(i, node);
    while (!Failed() && Kind(i) == TOKEN_DOT) {
        if (Kind(i + 1) != SYMBOL_VARIABLE) {
            Error(i + 1, "Variable name expected.");
            break;
        }
        // Every "." nests the target one level deeper.
        if (!Enter(i + 1)) break;
        ++entered;
        CodeNode target = *node;
        node->children = nullptr;
        node->childCount = 0;
        i = Variable(i + 1, node);
        if (Failed()) {
            // At this moment target is held by neither node nor the tree, so it has to be freed
            // here.
            SyntaxTree_Free(&target, false);
            break;
        }
        // Child 0 is the placeholder that Variable just made; its value is released before the
        // real target takes the slot.
        ScriptValue_Free(&node->children[0].value);
        node->children[0] = target;
    }
    // The loop does not recurse, but the tree gets deeper with each dot, so the levels stay
    // counted until the chain is complete.
    depth -= entered;
    return i;
}

int32_t Parser::Primary(int32_t i, CodeNode* node) {
    switch (Kind(i)) {
    case SYMBOL_CONSTANT: CodeNode_SetConstant(node, &s[i].value, s[i].position); return i + 1;
    case SYMBOL_FUNCTION: return Call(i, node);
    case SYMBOL_VARIABLE: return Variable(i, node);
    // Brackets leave no node of their own: the inner expression is written straight into node, and
    // the grouping shows only in the shape of the tree.
    case TOKEN_OPEN:
        if (!Enter(i)) return i;
        i = Expression(i + 1, node);
        Leave();
        if (Failed()) return i;
        if (Kind(i) != TOKEN_CLOSE) {
            Error(i, "Symbol ) expected.");
            return i;
        }
        return i + 1;
    case TOKEN_NOT:
    case TOKEN_PLUS:
    case TOKEN_MINUS:
    case TOKEN_BIT_NOT:
        if (!Enter(i)) return i;
        Init(node, NODE_UNARY, s[i].position);
        node->id = Kind(i);
        MakeChildren(node, 1);
        // Reading the operand with Postfix makes a sign bind tighter than a binary operator but
        // looser than a dot: -a * b is (-a) * b, and -a.b is -(a.b).
        i = Postfix(i + 1, &node->children[0]);
        Leave();
        return i;
    default: Error(i, "Unexpected symbol in expression."); return i;
    }
}

// Expressions separated by commas up to the token close, each a new child of
// node; *i ends on close, or where the error stopped the list (false).
bool Parser::List(int32_t* i, CodeNode* node, int32_t* capacity, int32_t close, const char* closeExpected,
                  const char* separatorExpected) {
    for (;;) {
        // Tested at the start of each round, so an empty list and a comma right before the closing
        // symbol are both accepted. The closing symbol is not consumed; the caller steps over it.
        if (Kind(*i) == close) return true;
        if (Kind(*i) == TOKEN_END) {
            Error(*i, closeExpected);
            return false;
        }
        if (!Enter(*i)) return false;
        *i = Expression(*i, CodeNode_AddChild(node, capacity));
        Leave();
        if (Failed()) return false;
        if (Kind(*i) == TOKEN_COMMA) {
            ++*i;
        } else if (Kind(*i) == close) {
            return true;
        } else {
            Error(*i, Kind(*i) == TOKEN_END ? closeExpected : separatorExpected);
            return false;
        }
    }
}

// Child 0 stands for the target, and the indices follow from child 1. childCount is thus 1 for a,
// 2 for a[5] and 3 for a[5, 2], which is why the limit below is 3.
int32_t Parser::Variable(int32_t i, CodeNode* node) {
    Init(node, NODE_VARIABLE, s[i].position);
    node->id = s[i].id;
    int32_t capacity = 0;
    CodeNode* marker = CodeNode_AddChild(node, &capacity);
    ScriptValue none;
    ScriptValue_InitReal(&none, -6.0);
    // Done before List runs, because adding more children can move the array and leave marker
    // dangling.
    CodeNode_SetConstant(marker, &none, s[i + 1].position);
    ++i;
    if (Kind(i) != TOKEN_OPEN_INDEX) return i;
    ++i;
    if (!List(&i, node, &capacity, TOKEN_CLOSE_INDEX, "Symbol ] expected.", "Symbol , or ] expected.")) return i;
    ++i;
    if (node->childCount > 3) Error(i, "Only 1- and 2-dimensional arrays are supported.");
    return i;
}

int32_t Parser::Call(int32_t i, CodeNode* node) {
    Init(node, NODE_CALL, s[i].position);
    node->id = s[i].id;
    ++i;
    if (Kind(i) != TOKEN_OPEN) {
        Error(i, "Symbol ( expected.");
        return i;
    }
    ++i;
    int32_t capacity = 0;
    if (!List(&i, node, &capacity, TOKEN_CLOSE, "Symbol ) expected.", "Symbol , or ) expected.")) return i;
    // A count the registry does not know (negative) takes any number up to 16.
    int32_t expected = Code_Function_GetArgCount(node->id);
    // On a mismatch i still stands on the closing bracket, so the error is reported there.
    if (node->childCount > 16 || (expected >= 0 && node->childCount != expected)) {
        Error(i, "Wrong number of arguments to function or script.");
        return i;
    }
    return i + 1;
}

}  // namespace

// The caller keeps capacity, which must equal the room really allocated: 0 for a node without
// children. Room grows 4, 6, 9, 13. Growing can move the array, so a returned pointer holds only
// until the next child is added to the same node.
CodeNode* CodeNode_AddChild(CodeNode* node, int32_t* capacity) {
    if (node->childCount == *capacity) {
        int32_t grown = *capacity < 4 ? 4 : *capacity + *capacity / 2;
        MemoryManager::ResizeStored(&node->children, static_cast<size_t>(grown) * sizeof(CodeNode), __FILE__,
                                    __LINE__);
        *capacity = grown;
    }
    CodeNode* child = &node->children[node->childCount++];
    // Clears the slot so that fields the parser has not reached yet, the child pointer among them,
    // are zero when an error cuts the parse short.
    std::memset(child, 0, sizeof *child);
    child->kind = NODE_EMPTY;
    return child;
}

// value must not point into node, whose own value is reset before the copy is made. A string that
// node held earlier has to be released by the caller.
void CodeNode_SetConstant(CodeNode* node, const ScriptValue* value, int32_t position) {
    Init(node, NODE_CONSTANT, position);
    ScriptValue_Free(&node->value);
    ScriptValue_InitReal(&node->value, 0.0);
    ScriptValue_Assign(&node->value, value);
}

bool Code_Phase3_ParseProgram(const CCode* code, const CodeSymbolList* symbols, CodeNode* root) {
    g_WatchError = false;
    Parser parser{code, symbols->symbols, 0};
    // root must already be a valid node, since the tree it holds is released first; root itself
    // stays in use and is filled again.
    SyntaxTree_Free(root, false);
    Init(root, NODE_EMPTY, 0);
    parser.Program(0, root);
    return !g_WatchError;
}

bool Code_Phase3_ParseExpressionCode(const CCode* code, const CodeSymbolList* symbols, CodeNode* root) {
    g_WatchError = false;
    Parser parser{code, symbols->symbols, 0};
    SyntaxTree_Free(root, false);
    Init(root, NODE_EMPTY, 0);
    // Text without any symbols counts as the constant 0 instead of failing in Primary.
    if (symbols->symbols[0].kind == TOKEN_END) {
        ScriptValue zero;
        ScriptValue_InitReal(&zero, 0.0);
        CodeNode_SetConstant(root, &zero, symbols->symbols[0].position);
        return true;
    }
    parser.Expression(0, root);
    return !g_WatchError;
}
