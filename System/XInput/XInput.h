// The gamepad library the engine binds, shaped after XInput (state, vibration
// and capabilities of user indices 0-3) and answered from SDL's game
// controllers: SDL's controller database plus SDL_GAMECONTROLLERCONFIG decide
// which devices are pads. A pad keeps its user index while it stays connected;
// a new one takes the lowest free index when an empty index is queried.
// States are those of the last pumping of SDL's event queue.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr uint32_t XUSER_MAX_COUNT = 4;
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_BAD_ARGUMENTS = 160;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// Button word bits.
constexpr uint16_t XINPUT_GAMEPAD_DPAD_UP = 0x0001;
constexpr uint16_t XINPUT_GAMEPAD_DPAD_DOWN = 0x0002;
constexpr uint16_t XINPUT_GAMEPAD_DPAD_LEFT = 0x0004;
constexpr uint16_t XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008;
constexpr uint16_t XINPUT_GAMEPAD_START = 0x0010;
constexpr uint16_t XINPUT_GAMEPAD_BACK = 0x0020;
constexpr uint16_t XINPUT_GAMEPAD_LEFT_THUMB = 0x0040;
constexpr uint16_t XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080;
constexpr uint16_t XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100;
constexpr uint16_t XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200;
constexpr uint16_t XINPUT_GAMEPAD_A = 0x1000;
constexpr uint16_t XINPUT_GAMEPAD_B = 0x2000;
constexpr uint16_t XINPUT_GAMEPAD_X = 0x4000;
constexpr uint16_t XINPUT_GAMEPAD_Y = 0x8000;

// Sub-types of the capabilities.
constexpr uint8_t XINPUT_DEVTYPE_GAMEPAD = 1;
constexpr uint8_t XINPUT_DEVSUBTYPE_UNKNOWN = 0;
constexpr uint8_t XINPUT_DEVSUBTYPE_GAMEPAD = 1;
constexpr uint8_t XINPUT_DEVSUBTYPE_WHEEL = 2;
constexpr uint8_t XINPUT_DEVSUBTYPE_ARCADE_STICK = 3;
constexpr uint8_t XINPUT_DEVSUBTYPE_FLIGHT_STICK = 4;
constexpr uint8_t XINPUT_DEVSUBTYPE_DANCE_PAD = 5;
constexpr uint8_t XINPUT_DEVSUBTYPE_GUITAR = 6;
constexpr uint8_t XINPUT_DEVSUBTYPE_DRUM_KIT = 8;

struct XINPUT_GAMEPAD {
    uint16_t wButtons;
    uint8_t bLeftTrigger;   // 0-255
    uint8_t bRightTrigger;
    int16_t sThumbLX;       // up and right positive
    int16_t sThumbLY;
    int16_t sThumbRX;
    int16_t sThumbRY;
};

struct XINPUT_STATE {
    uint32_t dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION {
    uint16_t wLeftMotorSpeed;
    uint16_t wRightMotorSpeed;
};

struct XINPUT_CAPABILITIES {
    uint8_t Type;
    uint8_t SubType;
    uint16_t Flags;
    XINPUT_GAMEPAD Gamepad;
    XINPUT_VIBRATION Vibration;
};

// The library's entry points, found by name once it is loaded.
using XInputGetStateProc = uint32_t (*)(uint32_t user, XINPUT_STATE* state);
using XInputSetStateProc = uint32_t (*)(uint32_t user, XINPUT_VIBRATION* vibration);
using XInputGetCapabilitiesProc = uint32_t (*)(uint32_t user, uint32_t flags, XINPUT_CAPABILITIES* caps);
using XInputEnableProc = void (*)(int enable);

// Loading the library starts SDL's game-controller subsystem: false when it
// cannot start (or the test switch below says it is missing). Unloading closes
// the pads and leaves the subsystem again.
bool XInput_Load();
void XInput_Unload();
// The entry point of that name, or null (also before loading).
void* XInput_GetProc(const char* name);

// Test switch: while set, loading fails as if the library were not installed.
void XInput_SetMissingForTests(bool missing);
