// The third step of compiling code given as text: a recursive-descent parser
// from resolved symbols to the syntax tree, as a program or as one expression.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Phase2.h"
#include "Files/Code/Code_Tree.h"

// How deep statements, brackets and operands may nest before the compilation
// stops with "Code nested too deeply." instead of exhausting the machine stack.
constexpr int32_t CodeNestingLimit = 400;

// Clear the compile-error flag and parse into root; false after the first error
// was recorded (the partial tree stays in root, for SyntaxTree_Free).
bool Code_Phase3_ParseProgram(const CCode* code, const CodeSymbolList* symbols, CodeNode* root);
bool Code_Phase3_ParseExpressionCode(const CCode* code, const CodeSymbolList* symbols, CodeNode* root);

// Children of a node under construction: room grows by half, not one at a time.
CodeNode* CodeNode_AddChild(CodeNode* node, int32_t* capacity);
// Makes node a constant holding its own copy of value.
void CodeNode_SetConstant(CodeNode* node, const ScriptValue* value, int32_t position);
