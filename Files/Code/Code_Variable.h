// Variable names and ids. Ids 0 to 499 are built-in variables (their row in the
// built-in variable table); a user variable's id is 100000 plus its position in
// the user-name table. Names are compared exactly, with case, and are never
// removed while the process runs, so an id stays valid for good.
#pragma once

#include <cstdint>

constexpr int32_t VARIABLE_USER_BASE = 100000;  // id of the first user name
constexpr int32_t VARIABLE_BY_LIST = 10000;     // ids from here on live in variable lists

// The id of an equal user name, else the name is copied and appended. Null gives -1.
int32_t Code_Variable_Add(const char* name);
// The id of a user name, or -1.
int32_t Code_Variable_FindUser(const char* name);
// A built-in variable's index when one has that exact name, else Code_Variable_Add.
int32_t Code_Variable_Find(const char* name);
// Below 100000 the built-in variable's name; a user id its name; any other id
// "<unknown variable>". The text belongs to the tables.
const char* Code_Variable_GetName(int32_t id);
// Number of user names (ids 100000 to 100000 + count - 1).
int32_t Code_Variable_Count();
// Module shutdown: the names stay until the process ends.
void Code_Variable_Free();
