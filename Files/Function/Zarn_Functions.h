// Platform-service built-ins: what the game can ask the platform about itself.
#pragma once

// Registers the operating-system, device, browser, achievement, asset-kind and
// data-structure-kind constants (all reals). Called at the end of
// Code_Constant_AddBuiltins.
void InitZarnConstants();

// Registers the platform-service built-ins (the "Zarn.." group of the built-in
// registration).
void InitZarnFunctions();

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
// Runs the queued script calls (the asynchronous stage, every frame).
void Zarn_ProcessScriptCallbacks();
// The per-frame push-notification hook; push notifications do not exist here.
void Push_Tick();

// The platform-service tick at the start of each step (after the input latch).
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
