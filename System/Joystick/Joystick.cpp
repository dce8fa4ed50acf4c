/*
 * Answers the joyGetPos family of calls from SDL joysticks, or from states fed in for tests. Both
 * position calls go through Read, which takes the feed if the id has one and otherwise opens the
 * SDL device and converts its values; joyGetDevCapsA makes the same choice itself. Devices are
 * opened lazily and kept in g_handles until they are unplugged or Joystick_Shutdown runs. The
 * handles and feeds are shared without locking.
 */
#include "System/Joystick/Joystick.h"

#include <SDL.h>

#include <cstring>

namespace {

// Sizes the arrays below; the public functions check the id against it before any indexing.
constexpr uint32_t JoystickIds = 2;

SDL_Joystick* g_handles[JoystickIds] = {nullptr, nullptr};
bool g_started = false;  // this module started SDL's joystick subsystem

bool g_fed[JoystickIds] = {false, false};
JoystickTestState g_feed[JoystickIds];

// SDL may already be running joysticks for someone else. g_started is set just when the start
// happened here, so shutdown does not quit a subsystem it did not start.
bool Started() {
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) return true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
    g_started = true;
    return true;
}

// The SDL joystick behind a system id, opened on first use and again after it
// was unplugged; null when there is none.
SDL_Joystick* Open(uint32_t id) {
    if (!Started()) return nullptr;
    // Refreshes SDL's view of the devices, so the attached test and the values read next are
    // current without an event loop.
    SDL_JoystickUpdate();
    // A reference, so closing and reopening below update the stored slot.
    SDL_Joystick*& handle = g_handles[id];
    if (handle && !SDL_JoystickGetAttached(handle)) {
        SDL_JoystickClose(handle);
        handle = nullptr;
    }
    // The id doubles as SDL's device index: id 1 needs at least two joysticks connected.
    if (!handle && static_cast<int>(id) < SDL_NumJoysticks()) handle = SDL_JoystickOpen(static_cast<int>(id));
    return handle;
}

// Shifts SDL's signed range -32768..32767 to 0..65535, so a centred axis reads 32768. An axis the
// device lacks reads 32767, about the middle.
uint32_t Axis(SDL_Joystick* j, int axis) {
    if (axis >= SDL_JoystickNumAxes(j)) return 32767;
    return static_cast<uint32_t>(static_cast<int32_t>(SDL_JoystickGetAxis(j, axis)) + 32768);
}

// Button b becomes bit b. Callers pass at most 32, which keeps the shift inside the word.
uint32_t Buttons(SDL_Joystick* j, int most) {
    int n = SDL_JoystickNumButtons(j);
    if (n > most) n = most;
    uint32_t word = 0;
    for (int b = 0; b < n; ++b)
        if (SDL_JoystickGetButton(j, b)) word |= 1u << b;
    return word;
}

// Gives the first hat's direction in hundredths of a degree, clockwise from up: right is 9000,
// left 27000.
uint32_t Pov(SDL_Joystick* j) {
    if (SDL_JoystickNumHats(j) < 1) return JOY_POVCENTERED;
    switch (SDL_JoystickGetHat(j, 0)) {
        case SDL_HAT_UP: return 0;
        case SDL_HAT_RIGHTUP: return 4500;
        case SDL_HAT_RIGHT: return 9000;
        case SDL_HAT_RIGHTDOWN: return 13500;
        case SDL_HAT_DOWN: return 18000;
        case SDL_HAT_LEFTDOWN: return 22500;
        case SDL_HAT_LEFT: return 27000;
        case SDL_HAT_LEFTUP: return 31500;
        default: return JOY_POVCENTERED;
    }
}

// One reading of every value, from the feed or from SDL; false when the id
// does not answer.
bool Read(uint32_t id, JoystickTestState* out, int mostButtons) {
    if (g_fed[id]) {
        if (!g_feed[id].present) return false;
        *out = g_feed[id];
        // Limits fed buttons as Buttons limits real ones: 4 gives the mask 0xF. At 32 the mask is
        // skipped, since shifting a 32-bit value by 32 is undefined.
        if (mostButtons < 32) out->buttons &= (1u << mostButtons) - 1u;
        return true;
    }
    SDL_Joystick* j = Open(id);
    if (!j) return false;
    out->present = true;
    out->x = Axis(j, 0);
    out->y = Axis(j, 1);
    out->z = Axis(j, 2);
    out->r = Axis(j, 3);
    out->u = Axis(j, 4);
    out->v = Axis(j, 5);
    out->buttons = Buttons(j, mostButtons);
    out->pov = Pov(j);
    return true;
}

}  // namespace

uint32_t joyGetPos(uint32_t id, JOYINFO* info) {
    if (id >= JoystickIds || !info) return JOYERR_PARMS;
    JoystickTestState s;
    if (!Read(id, &s, 4)) return JOYERR_UNPLUGGED;
    info->wXpos = s.x;
    info->wYpos = s.y;
    info->wZpos = s.z;
    info->wButtons = s.buttons;
    return JOYERR_NOERROR;
}

uint32_t joyGetPosEx(uint32_t id, JOYINFOEX* info) {
    // The caller must set dwSize before the call.
    if (id >= JoystickIds || !info || info->dwSize != sizeof(JOYINFOEX)) return JOYERR_PARMS;
    JoystickTestState s;
    if (!Read(id, &s, 32)) return JOYERR_UNPLUGGED;
    // Fields whose flag is not set keep what the caller had in them.
    const uint32_t f = info->dwFlags;
    if (f & JOY_RETURNX) info->dwXpos = s.x;
    if (f & JOY_RETURNY) info->dwYpos = s.y;
    if (f & JOY_RETURNZ) info->dwZpos = s.z;
    if (f & JOY_RETURNR) info->dwRpos = s.r;
    if (f & JOY_RETURNU) info->dwUpos = s.u;
    if (f & JOY_RETURNV) info->dwVpos = s.v;
    if (f & JOY_RETURNPOV) info->dwPOV = s.pov;
    if (f & JOY_RETURNBUTTONS) {
        info->dwButtons = s.buttons;
        uint32_t count = 0;
        // Each pass clears the lowest set bit, so buttons 0, 1 and 3 (binary 1011) take three
        // passes.
        for (uint32_t b = s.buttons; b; b &= b - 1) ++count;
        info->dwButtonNumber = count;
    }
    return JOYERR_NOERROR;
}

uint32_t joyGetDevCapsA(uint32_t id, JOYCAPSA* caps) {
    if (id >= JoystickIds || !caps) return JOYERR_PARMS;
    // The zeroed record also ends the name: strncpy below copies at most one byte less than the
    // field.
    std::memset(caps, 0, sizeof *caps);
    if (g_fed[id]) {
        if (!g_feed[id].present) return JOYERR_UNPLUGGED;
        std::strncpy(caps->szPname, "Test joystick", sizeof caps->szPname - 1);
        caps->wNumAxes = 6;
        caps->wNumButtons = 32;
        caps->wCaps = 1;
        return JOYERR_NOERROR;
    }
    SDL_Joystick* j = Open(id);
    if (!j) return JOYERR_UNPLUGGED;
    const char* name = SDL_JoystickName(j);
    if (name) std::strncpy(caps->szPname, name, sizeof caps->szPname - 1);
    caps->wNumAxes = static_cast<uint32_t>(SDL_JoystickNumAxes(j));
    caps->wNumButtons = static_cast<uint32_t>(SDL_JoystickNumButtons(j));
    caps->wCaps = SDL_JoystickNumHats(j) > 0 ? 1u : 0u;
    return JOYERR_NOERROR;
}

// Closes the devices before their subsystem stops. A later call can start again, because the slots
// are null and Started initialises SDL anew.
void Joystick_Shutdown() {
    for (SDL_Joystick*& handle : g_handles) {
        if (handle) SDL_JoystickClose(handle);
        handle = nullptr;
    }
    if (g_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    g_started = false;
}

// A state whose present is false makes the id answer as unplugged, even with a real device
// connected.
void Joystick_TestFeed(uint32_t id, const JoystickTestState& state) {
    if (id >= JoystickIds) return;
    g_fed[id] = true;
    g_feed[id] = state;
}

// Dropping the flags is enough: g_feed is not read for an id that is not fed.
void Joystick_TestClear() {
    for (bool& fed : g_fed) fed = false;
}
