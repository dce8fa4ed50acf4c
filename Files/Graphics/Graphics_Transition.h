// Room transitions: the table of game-defined transition kinds, the test for a
// kind and the step count. No transition is ever drawn; this is bookkeeping.
#pragma once

#include <cstdint>

constexpr int TransitionKind_Max = 999999;
constexpr int TransitionKind_BuiltinLast = 21;
constexpr int TransitionSteps_Initial = 80;

// Kinds 1..999999 index two parallel arrays (function id, -1 none; name, null
// none) that grow together.
struct TransitionTableData {
    int32_t capacity = 0;
    int32_t* functions = nullptr;
    char** names = nullptr;
};
extern TransitionTableData TransitionTable;
extern int32_t TransitionSteps;

// Looks name up as a function (script, extension function, built-in); when
// found, defines the kind with it. Returns whether the name was found.
bool Transition_DefineByName(int kind, const char* name);
// Binds kind to a function id and a copy of name (null clears the name).
// Kinds outside 1..999999 are ignored.
void Transition_Define(int kind, const char* name, int32_t functionId);
// True for the built-in kinds 1..21; anything else prints a line and is false
// (defined kinds are never drawn, so they do not count).
bool TransFunctionExists(int kind);
// Stores n, or 1 when n is below 1.
void Transition_SetSteps(int n);
int Transition_GetSteps();
// The table's function id / name of a kind: -1 / null when undefined.
int32_t Transition_GetFunction(int kind);
const char* Transition_GetName(int kind);
// Frees the table and restores the initial step count (shutdown and restart).
void Transition_Free();
