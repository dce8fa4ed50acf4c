// The gamepad built-ins ("Gamepad.." group of the built-in registration).
#pragma once

// Registers the built-ins, then brings the gamepads up (Gamepad_Init).
void InitGamepadFunctions();
