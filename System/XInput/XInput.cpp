/*
 * Answers XInput-style state, vibration and capability calls from SDL game controllers. Loading
 * comes first; the entry points are then fetched by name, and those that take a user index turn it
 * into an open controller through one shared lookup. That lookup also notices unplugged pads and
 * seats new ones, so connection changes take effect when an index is queried, not when SDL reports
 * them. The pad table, packet counters and loaded flag are plain globals without locking.
 */
#include "System/XInput/XInput.h"

#include <SDL.h>

#include <cstring>

namespace {

// Entry points fetched earlier can still be called after unloading; this flag makes their pad
// lookup fail before it touches SDL.
bool g_loaded = false;
bool g_missing = false;
// A non-null entry is an open handle owned by this table. Whoever closes it must also null it, or
// it would be closed twice.
SDL_GameController* g_pads[XUSER_MAX_COUNT] = {};
uint32_t g_packet[XUSER_MAX_COUNT] = {};

// Compares instance IDs because SDL's device indices shift as devices come and go.
bool HasPad(SDL_JoystickID id) {
    for (SDL_GameController* pad : g_pads)
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) return true;
    return false;
}

// Drops pads that went away and gives controllers not yet seated the lowest
// free user indices, in SDL's device order.
void Seat() {
    // Dropping comes first so that a newcomer can take the freed index in the same pass: if pad 0
    // of pads 0 and 1 is gone, the new one gets 0 and pad 1 stays put.
    for (SDL_GameController*& pad : g_pads) {
        if (pad && !SDL_GameControllerGetAttached(pad)) {
            SDL_GameControllerClose(pad);
            pad = nullptr;
        }
    }
    const int devices = SDL_NumJoysticks();
    for (int d = 0; d < devices; ++d) {
        if (!SDL_IsGameController(d) || HasPad(SDL_JoystickGetDeviceInstanceID(d))) continue;
        int slot = 0;
        while (slot < static_cast<int>(XUSER_MAX_COUNT) && g_pads[slot]) ++slot;
        if (slot == static_cast<int>(XUSER_MAX_COUNT)) return;
        // A failed open stores null, so the index stays free for the next device or a later
        // attempt.
        g_pads[slot] = SDL_GameControllerOpen(d);
    }
}

// The pad at a user index, still attached; null otherwise. An empty index
// first seats newly arrived controllers.
SDL_GameController* Pad(uint32_t user) {
    if (!g_loaded || user >= XUSER_MAX_COUNT) return nullptr;
    SDL_GameController*& pad = g_pads[user];
    if (pad && !SDL_GameControllerGetAttached(pad)) {
        SDL_GameControllerClose(pad);
        pad = nullptr;
        // Reports the loss even if a replacement is waiting; a later query of this index may seat
        // it.
        return nullptr;
    }
    // Seating fills the lowest free index, not necessarily this one: with one controller and an
    // empty table, querying user 2 seats it at 0 and still returns null. The reference picks up
    // whatever was stored here.
    if (!pad) Seat();
    return pad;
}

uint8_t TriggerByte(SDL_GameController* pad, SDL_GameControllerAxis axis) {
    int v = SDL_GameControllerGetAxis(pad, axis);
    // Scales 0-32767 to 0-255: 127 gives 0, 128 gives 1 and 32767 gives 255.
    return static_cast<uint8_t>(v < 0 ? 0 : v >> 7);
}

// Up is positive here, with both ends exact: SDL's -32768 (up) becomes 32767.
int16_t StickY(SDL_GameController* pad, SDL_GameControllerAxis axis) {
    // Plain negation of -32768 would not fit 16 bits. The price is a centre of -1 instead of 0.
    return static_cast<int16_t>(-1 - SDL_GameControllerGetAxis(pad, axis));
}

uint32_t GetState(uint32_t user, XINPUT_STATE* state) {
    if (!state) return ERROR_BAD_ARGUMENTS;
    // The values are as fresh as the last pumping of the event queue, which
    // updates every pad once per frame.
    SDL_GameController* pad = Pad(user);
    if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
    static constexpr struct {
        SDL_GameControllerButton button;
        uint16_t bit;
    } Buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
        {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
        {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
        {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
        {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
        {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
    };
    XINPUT_GAMEPAD& g = state->Gamepad;
    // The caller's struct may hold old bits, and the loop only adds to them.
    g.wButtons = 0;
    for (const auto& b : Buttons)
        if (SDL_GameControllerGetButton(pad, b.button)) g.wButtons |= b.bit;
    g.bLeftTrigger = TriggerByte(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    g.bRightTrigger = TriggerByte(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    g.sThumbLX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    g.sThumbLY = StickY(pad, SDL_CONTROLLER_AXIS_LEFTY);
    g.sThumbRX = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
    g.sThumbRY = StickY(pad, SDL_CONTROLLER_AXIS_RIGHTY);
    // Goes up on each successful read, whether or not the input changed.
    state->dwPacketNumber = ++g_packet[user];
    return ERROR_SUCCESS;
}

uint32_t SetState(uint32_t user, XINPUT_VIBRATION* vibration) {
    if (!vibration) return ERROR_BAD_ARGUMENTS;
    SDL_GameController* pad = Pad(user);
    if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
    // A setting lasts until the next one: the longest duration SDL keeps.
    SDL_GameControllerRumble(pad, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed, 0xFFFF);
    return ERROR_SUCCESS;
}

uint8_t SubTypeOf(SDL_JoystickType type) {
    switch (type) {
        case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return XINPUT_DEVSUBTYPE_GAMEPAD;
        case SDL_JOYSTICK_TYPE_WHEEL: return XINPUT_DEVSUBTYPE_WHEEL;
        case SDL_JOYSTICK_TYPE_ARCADE_STICK: return XINPUT_DEVSUBTYPE_ARCADE_STICK;
        case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return XINPUT_DEVSUBTYPE_FLIGHT_STICK;
        case SDL_JOYSTICK_TYPE_DANCE_PAD: return XINPUT_DEVSUBTYPE_DANCE_PAD;
        case SDL_JOYSTICK_TYPE_GUITAR: return XINPUT_DEVSUBTYPE_GUITAR;
        case SDL_JOYSTICK_TYPE_DRUM_KIT: return XINPUT_DEVSUBTYPE_DRUM_KIT;
        default: return XINPUT_DEVSUBTYPE_UNKNOWN;
    }
}

uint32_t GetCapabilities(uint32_t user, uint32_t, XINPUT_CAPABILITIES* caps) {
    if (!caps) return ERROR_BAD_ARGUMENTS;
    SDL_GameController* pad = Pad(user);
    if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
    // Fields not set below, the flags and stick axes among them, read as zero.
    std::memset(caps, 0, sizeof *caps);
    caps->Type = XINPUT_DEVTYPE_GAMEPAD;
    caps->SubType = SubTypeOf(SDL_JoystickGetType(SDL_GameControllerGetJoystick(pad)));
    // All fourteen button bits: 0x03FF for the D-pad through the shoulders, 0xF000 for A, B, X and
    // Y.
    caps->Gamepad.wButtons = 0xF3FF;
    caps->Gamepad.bLeftTrigger = caps->Gamepad.bRightTrigger = 0xFF;
    caps->Vibration.wLeftMotorSpeed = caps->Vibration.wRightMotorSpeed = 0xFFFF;
    return ERROR_SUCCESS;
}

// Does nothing, but gives the name lookup an address to return.
void Enable(int) {}

}  // namespace

bool XInput_Load() {
    // A repeated load must not start the subsystem again: SDL counts starts, and unloading quits
    // just once.
    if (g_loaded) return true;
    if (g_missing || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    g_loaded = true;
    return true;
}

void XInput_Unload() {
    if (!g_loaded) return;
    // Pads are closed while the subsystem still runs, and the nulled table lets a later load seat
    // them afresh.
    for (SDL_GameController*& pad : g_pads) {
        if (pad) SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_loaded = false;
}

void* XInput_GetProc(const char* name) {
    if (!g_loaded || !name) return nullptr;
    // The signature is lost in the cast; callers must cast back to the matching function type from
    // the header.
    if (!std::strcmp(name, "XInputGetState")) return reinterpret_cast<void*>(&GetState);
    if (!std::strcmp(name, "XInputSetState")) return reinterpret_cast<void*>(&SetState);
    if (!std::strcmp(name, "XInputGetCapabilities")) return reinterpret_cast<void*>(&GetCapabilities);
    if (!std::strcmp(name, "XInputEnable")) return reinterpret_cast<void*>(&Enable);
    return nullptr;
}

// Affects only later loads; a library already loaded stays usable.
void XInput_SetMissingForTests(bool missing) { g_missing = missing; }
