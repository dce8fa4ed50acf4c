// The interaction built-ins that lean on the system: the direct keyboard
// state, Num Lock, synthesised keys and the legacy joysticks.
#pragma once

// Registers them in their places of the "Interaction.." group.
void InitInteractionFunctionsKeyboardM();
void InitInteractionFunctionsJoystickM();
