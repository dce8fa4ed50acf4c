// Extension packages: the package list the "EXTN" loader fills, preparation
// (constants, the per-id tables, library definitions, compilation), the
// initialisation and finalisation of a game, the lookups by name and by id, and
// the three ways an extension function is called (the bytecode interpreter, the
// tree interpreter and compiled code, and inert functions).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Extension/Extension_Class.h"

class CObjectInstance;
struct ScriptValue;

// Ids above this are damaged data: the per-id tables are made this large at most.
constexpr int32_t ExtensionIdLimit = 65535;
// Packages, files of a package and functions of a file: more is damaged data.
constexpr uint32_t ExtensionListLimit = 65536;

// How preparation made each id callable.
enum ExtensionCallKind : int32_t {
    ExtensionCall_Library = 0,   // through the library calls (index -1: real 0)
    ExtensionCall_Compiled = 1,  // compiled code of a script file
    ExtensionCall_Inert = 2,     // prints a trace line
};

// Appends a package to the list (null keeps an empty slot), which owns it from then on.
void Extension_AddPackage(CExtensionPackage* package);
int Extension_PackageCount();
CExtensionPackage* Extension_GetPackage(int index);
// Deletes every package and the per-id tables; the list is empty.
void Extension_Clear();

// The "EXTN" chunk loader: package count, package offsets, then the records
// (offsets count from the container's start, texts through the string
// convention). Every offset, count and text goes through the checked reader;
// a negative id or one above ExtensionIdLimit, and a list longer than
// ExtensionListLimit, are damage too. False for damaged data.
bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* data);

// The code text a script file's function of that name runs: the game data has
// no field for it, so the engine supplies it before preparation, which gives
// it to every such function without a text of its own. Kept for the process;
// null text removes the name's entry.
void Extension_SetFunctionCode(const char* name, const char* text);
void Extension_ClearFunctionCode();

// Drops the packages of the reserved folder "ZarnGames", defines the files'
// constants, builds the per-id tables, defines every library function and
// compiles every script file's function ("Extension.<package>.<function>").
// False after a fatal compilation error.
bool Extension_Prepare();
// Runs each file's initialisation (a script of that name, else the package's
// function) in list order; false after a fatal error.
bool Extension_RunInit();
bool Extension_RunFinal();

// The id of the first function of exactly that name in list order, or -1.
int Extension_FindFunction(const char* name);
// A new managed text: the name of the function with that id in the first
// package that has one with a non-empty name; null when none has.
char* Extension_GetFunctionName(int id);
// The declared argument count of the function with that id, asking the packages
// in order until one answers with 0 or more; -100 when none does.
int Extension_GetArgCount(int id);
// The highest prepared id (0 without any) and the call kind of an id (-1 outside the tables).
int32_t Extension_MaxId();
int32_t Extension_GetCallKind(int id);

// The bytecode interpreter's call: library and inert functions; false for an
// id outside the tables and for compiled functions (not run on this path).
bool Extension_CallNative(int id, int argc, ScriptValue* args, ScriptValue* result);
// The tree interpreter's and compiled code's call: as above, and compiled
// functions run with self and other, their arguments in the registers (real 0
// above argc), the caller's registers back afterwards. False when the code
// failed (the error text then begins "In extension function <name>:").
bool Extension_Call(int id, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args,
                    ScriptValue* result);
// An inert function: one trace line; the result keeps what the caller put there.
void Extension_CallById(int id, int argc, ScriptValue* args, ScriptValue* result);
