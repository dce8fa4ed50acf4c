// Platform-service built-ins: what the game can ask the platform about itself.
#pragma once

// Registers the operating-system, device, browser, achievement, asset-kind and
// data-structure-kind constants (all reals). Called at the end of
// Code_Constant_AddBuiltins.
void InitZarnConstants();

// Registers the platform-service built-ins (the "Zarn.." group of the built-in
// registration).
void InitZarnFunctions();
