// Gamepads: four device records fed by the gamepad library (user indices 0-3),
// polled once per frame and re-enumerated when devices come and go.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr int GAMEPAD_DESCRIPTION_SIZE = 512;
constexpr int GAMEPAD_COUNT = 4;

class GamepadDevice {
public:
    GamepadDevice(int buttons, int axes);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;

    // connected := false, every value zeroed.
    void Disconnect();
    void SetDescription(const char* text);

    // Button or axis codes as the built-ins take them (constants from 32768 up,
    // plain slots and axes below, bit 12 crossing over).
    bool ButtonDown(int code) const;
    bool ButtonPressed(int code) const;
    bool ButtonReleased(int code) const;
    float ButtonValue(int code) const;
    float AxisValue(int code) const;

    bool connected = false;
    int32_t buttonCount;
    int32_t axisCount;
    float* previousButtons;
    float* buttons;
    float* axes;
    float* previousAxes;
    float threshold = 0.5f;
    float deadZone = 0.0f;
    float leftMotor = 0.0f, rightMotor = 0.0f;
    char description[GAMEPAD_DESCRIPTION_SIZE] = {};
};

// The table: GamepadCount devices (4 between Gamepad_Init and Gamepad_Quit).
extern GamepadDevice** Gamepads;
extern int GamepadCount;
// The library was bound.
extern bool Gamepad_Supported;

void Gamepad_Init();
void Gamepad_Detect();
void Gamepad_Update();
void Gamepad_Quit();
// Shows "xinput1_3.dll not found. Gamepad support disabled" once per run when
// the library is missing.
void Gamepad_WarnMissing();
// The device of a number, or null when it is outside the table (every pad
// built-in asks, several times a step).
inline GamepadDevice* Gamepad_Get(int device) {
    if (device < 0 || device >= GamepadCount || !Gamepads) return nullptr;
    return Gamepads[device];
}
