// The legacy joystick interface the engine polls, shaped after the Windows
// multimedia calls (joyGetPos, joyGetPosEx, joyGetDevCaps) and answered from
// SDL's joystick API: system joystick 0 and 1 are SDL's first two joysticks.
// Axes read 0..65535 with the centre at 32767/32768, as the engine expects.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr uint32_t JOYSTICKID1 = 0;
constexpr uint32_t JOYSTICKID2 = 1;

// Results.
constexpr uint32_t JOYERR_NOERROR = 0;
constexpr uint32_t JOYERR_PARMS = 165;     // no such joystick id, or a bad record
constexpr uint32_t JOYERR_UNPLUGGED = 167;  // nothing connected there

// joyGetPosEx flags: what the caller asks for.
constexpr uint32_t JOY_RETURNX = 0x1;
constexpr uint32_t JOY_RETURNY = 0x2;
constexpr uint32_t JOY_RETURNZ = 0x4;
constexpr uint32_t JOY_RETURNR = 0x8;
constexpr uint32_t JOY_RETURNU = 0x10;
constexpr uint32_t JOY_RETURNV = 0x20;
constexpr uint32_t JOY_RETURNPOV = 0x40;
constexpr uint32_t JOY_RETURNBUTTONS = 0x80;
constexpr uint32_t JOY_RETURNALL = 0xFF;

// Point-of-view value of a centred hat.
constexpr uint32_t JOY_POVCENTERED = 0xFFFF;

struct JOYINFO {
    uint32_t wXpos;
    uint32_t wYpos;
    uint32_t wZpos;
    uint32_t wButtons;  // buttons 1..4 as bits 0..3
};

struct JOYINFOEX {
    uint32_t dwSize;   // sizeof(JOYINFOEX)
    uint32_t dwFlags;  // JOY_RETURN*
    uint32_t dwXpos;
    uint32_t dwYpos;
    uint32_t dwZpos;
    uint32_t dwRpos;
    uint32_t dwUpos;
    uint32_t dwVpos;
    uint32_t dwButtons;  // button n (1..32) is bit n - 1
    uint32_t dwButtonNumber;
    uint32_t dwPOV;  // hundredths of a degree clockwise from up; JOY_POVCENTERED
    uint32_t dwReserved1;
    uint32_t dwReserved2;
};

struct JOYCAPSA {
    char szPname[32];
    uint32_t wNumAxes;
    uint32_t wNumButtons;
    uint32_t wCaps;  // nonzero when the joystick reports a hat (point of view)
};

uint32_t joyGetPos(uint32_t id, JOYINFO* info);
// Fills only what dwFlags asks for; dwSize must be sizeof(JOYINFOEX).
uint32_t joyGetPosEx(uint32_t id, JOYINFOEX* info);
uint32_t joyGetDevCapsA(uint32_t id, JOYCAPSA* caps);

// Closes the joysticks and leaves SDL's joystick subsystem when this module
// started it (shutdown).
void Joystick_Shutdown();

// A stand-in for system joystick id that tests drive: while fed, the id answers
// from these values instead of SDL; Joystick_TestClear forgets every feed.
struct JoystickTestState {
    bool present;
    uint32_t x, y, z, r, u, v;
    uint32_t buttons;
    uint32_t pov;
};
void Joystick_TestFeed(uint32_t id, const JoystickTestState& state);
void Joystick_TestClear();
