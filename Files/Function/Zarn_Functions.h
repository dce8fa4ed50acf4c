// Platform-service built-ins: what the game can ask the platform about itself.
#pragma once

// Registers the operating-system, device, browser, achievement, asset-kind and
// data-structure-kind constants (all reals). Called at the end of
// Code_Constant_AddBuiltins.
void InitZarnConstants();

// Registers the platform-service built-ins (the "Zarn.." group of the built-in
// registration): the platform's own rows, the rows of services this platform
// does not have, the hash rows; then reads the offline achievement cache.
// Creates the locks "comsachievementcache" and "comsvnscallbacks" first.
void InitZarnFunctions();
void InitZarnPlatformFunctions();
// Services absent here (achievements, cloud saves, ads, social networks, phone
// tiles, haptics): their arguments are checked and fixed results given.
void InitZarnServiceFunctions();
// The tablet-system group (after InitZarnFunctions) and the push-notification
// group (after the shader group).
void InitWin8Functions();
void InitPushFunctions();
void Zarn_InitLocks();

// Registers the six read-only platform variables os_type, os_device,
// os_version, os_browser, browser_width and browser_height, the last step of
// the built-in variable registration.
void InitZarnVariables();
// The operating system's version as major * 65536 + minor (from the kernel
// release, "6.1.0-13-amd64" gives 6 * 65536 + 1); -1 when it cannot be read.
int Zarn_OSVersion(const char* release);

#include <cstdint>

// The GUI layer's size set by the game (-1 while none is set: the back
// buffer's size applies).
extern int32_t GUI_Width;
extern int32_t GUI_Height;

// The data-structure queue of script calls that platform services post for the
// main thread (script index, argument count, arguments); -1 while none exists.
// Nothing on this platform creates it.
extern int32_t Zarn_ScriptCallbackQueue;
// Runs the queued script calls (the asynchronous stage, every frame): each a
// script index, an argument count and the arguments; an entry that is no
// index of 0 or more is dropped alone. A failing script is reported and the
// next call runs. Under the lock "comsvnscallbacks".
void Zarn_ProcessScriptCallbacks();
// The producer's entry, from any thread: appends one whole run of entries (a
// call) under the lock; the main thread moves it into the queue (making the
// queue when there is none) before it drains.
struct DSQueueItem;
void Zarn_PostScriptCallbackEntries(int count, const DSQueueItem* items);
void Zarn_PostScriptCall(int script, int argc, const DSQueueItem* args);
// The engine's shutdown: the achievement cache is saved, the callbacks dropped.
void Zarn_Shutdown();
// The per-frame push-notification hook; push notifications do not exist here.
void Push_Tick();

// The platform-service tick at the start of each step (after the input latch):
// the platform's hook, one step of the achievement queue, the pause event.
void Zarn_Tick();
// The window lost the foreground: the next tick marks one paused frame.
void Zarn_RegisterPauseEvent();
void Zarn_UpdatePauseEvent();
// True during the one frame after a registered pause event.
bool Zarn_IsPaused();

// The per-machine identifier that keys the secure map files: /etc/machine-id,
// else /var/lib/dbus/machine-id (first line, without its line end), else
// "NOT SUPPORTED". A new managed text the caller frees.
char* Zarn_GetMachineId();
// Tests stand in another machine's identifier (null: the real one again).
void Zarn_SetMachineIdOverride(const char* id);
