// The ds_* built-ins: game code's way to the stacks, queues, lists, maps,
// priority queues and grids of Files/Support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Registers the group (after the "DS.." caption).
void InitDSFunctions();

// Installs the checked (true) or the fast (false) ds_grid_set and ds_grid_get
// under their registered names. The fast forms skip the out-of-bounds message
// but still refuse a missing grid or a cell outside it.
void DSGrid_SetBoundsChecking(bool check);

// Secure map files: an 80-character header tied to this machine, then Base64
// of the map's JSON text with its zero byte.
constexpr size_t DSMap_SecureKeyLength = 80;
std::string DSMap_SecureKey();
// True when the text holds at least the header and begins with it.
bool DSMap_CheckSecureKey(const char* text, size_t length);
// 0 when written into the save area; -1 for a missing map or a failed write.
int32_t DSMap_SecureSave(int32_t mapIndex, const char* fileName);
// A new map's id, or -1 (missing or short file, another machine's, bad JSON).
int32_t DSMap_SecureLoad(const char* fileName);
// The same for the bytes of such a file.
int32_t DSMap_SecureLoadBytes(const char* bytes, size_t size);
