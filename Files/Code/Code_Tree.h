// The syntax tree the run-time compiler builds from code given as text; the tree
// interpreter runs it and the bytecode generator translates it.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_Value.h"

enum CodeNodeKind : int32_t {
    NODE_NONE = 0,  // a root the parser never filled: the code object has no tree
    NODE_EMPTY_PROGRAM = -2,
    NODE_EMPTY = -1,
    NODE_CONSTANT = 5,
    NODE_CALL = 6,
    NODE_VARIABLE = 7,
    NODE_VARIABLE_CONSTANT_TARGET = 8,
    NODE_IF = 13,
    NODE_WHILE = 16,
    NODE_DO = 17,
    NODE_FOR = 18,
    NODE_REPEAT = 20,
    NODE_EXIT = 21,
    NODE_BREAK = 22,
    NODE_CONTINUE = 23,
    NODE_WITH = 24,
    NODE_RETURN = 25,
    NODE_SWITCH = 26,
    NODE_CASE = 27,
    NODE_DEFAULT = 28,
    NODE_VAR = 29,
    NODE_GLOBALVAR = 30,
    NODE_CASE_CONSTANT = 31,
    NODE_ASSIGN = 101,
    NODE_BLOCK = 1000,
    NODE_UNARY = 1010,
    NODE_BINARY = 1011,
};

struct CodeNode {
    int32_t kind;        // a CodeNodeKind
    int32_t id;          // operator code, function id or variable id
    int32_t target;      // constant target of a NODE_VARIABLE_CONSTANT_TARGET node
    ScriptValue value;   // a constant's value (a string owns its text)
    int32_t childCount;
    CodeNode* children;  // managed block of childCount nodes, or null
    int32_t position;    // character position in the source text, for error messages
};

// Empties a node before a parse function fills it: any children it had are
// freed, its kind becomes -1 and its position the given one.
void SyntaxTree_InitNode(CodeNode* node, int position);

// Releases the value of every node below root, frees every distinct children
// array once (the compiler may leave nodes sharing one), then releases root's
// value and frees root itself when deleteRoot is set (root is then a managed
// block). A root that stays is left without children.
void SyntaxTree_Free(CodeNode* root, bool deleteRoot);
