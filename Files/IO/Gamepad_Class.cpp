/*
 * Turns controller state read through XInput into per-device arrays of button and axis values, and
 * answers button and axis codes from them. Gamepad_Init binds the library functions, builds the
 * device table and runs a first Gamepad_Detect, which marks pads as connected. Gamepad_Update then
 * polls the connected pads, moves the current values to the previous ones and sends the motor
 * speeds. The pressed and released checks compare those two polls, so they depend on one update
 * per step. Gamepad_Quit frees the table and drops the library functions.
 */
#include "Files/IO/Gamepad_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"
#include "System/XInput/XInput.h"

GamepadDevice** Gamepads = nullptr;
int GamepadCount = 0;
bool Gamepad_Supported = false;

namespace {

XInputGetStateProc g_getState = nullptr;
XInputSetStateProc g_setState = nullptr;
XInputGetCapabilitiesProc g_getCapabilities = nullptr;
XInputEnableProc g_enable = nullptr;  // looked up, never called
bool g_warned = false;

// Button code -> slot for the constants gp_face1 (32769) .. gp_padr (32784).
constexpr int ConstantSlots[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};

// Flags inside codes below 32768. For the button checks 4096 + 8192 + 1 = 12289 means axis 1 in
// its negative direction.
constexpr int AxisBit = 4096, NegativeBit = 8192, UnusedBit = 16384;

float* NewValues(int count) {
    auto* values = static_cast<float*>(MemMgr_Alloc(sizeof(float) * static_cast<size_t>(count)));
    std::memset(values, 0, sizeof(float) * static_cast<size_t>(count));
    return values;
}

// Detection and polling both need the library and this feature bit; without either one they leave
// the devices untouched.
bool Active() { return Gamepad_Supported && (g_IFFWad.general.featureMask & 4) != 0; }

const char* DescriptionOf(uint8_t subType) {
    switch (subType) {
        case 1: return "Xbox 360 Controller (XInput STANDARD GAMEPAD)";
        case 2: return "Xbox 360 Controller (XInput WHEEL)";
        case 3: return "Xbox 360 Controller (XInput ARCADE STICK)";
        case 4: return "Xbox 360 Controller (XInput FLIGHT STICK)";
        case 5: return "Xbox 360 Controller (XInput DANCE PAD)";
        case 6: return "Xbox 360 Controller (XInput GUITAR)";
        case 8: return "Xbox 360 Controller (XInput DRUM KIT)";
        // An unlisted subtype gives null, which Gamepad_Detect takes as a sign to leave the
        // description alone.
        default: return nullptr;
    }
}

void Fill(GamepadDevice* pad, const XINPUT_GAMEPAD& g) {
    // The old values must be saved before anything is overwritten, or the pressed and released
    // checks would compare a poll with itself.
    std::memcpy(pad->previousButtons, pad->buttons, sizeof(float) * static_cast<size_t>(pad->buttonCount));
    std::memcpy(pad->previousAxes, pad->axes, sizeof(float) * static_cast<size_t>(pad->axisCount));
    float* b = pad->buttons;
    for (int bit = 0; bit < 16; ++bit) {
        // Slots 10 and 11 hold the triggers, filled below, so the button bits at those positions
        // are passed over.
        if (bit == 10 || bit == 11) continue;
        if (bit < pad->buttonCount) b[bit] = (g.wButtons >> bit) & 1 ? 1.0f : 0.0f;
    }
    if (pad->buttonCount > 11) {
        // Dividing by 256 keeps a full pull just under 1 (255 gives about 0.996). A reading of 128
        // gives 0.5, which meets the default threshold.
        b[10] = static_cast<float>(g.bLeftTrigger) / 256.0f;
        b[11] = static_cast<float>(g.bRightTrigger) / 256.0f;
    }
    const int16_t sticks[4] = {g.sThumbLX, g.sThumbLY, g.sThumbRX, g.sThumbRY};
    // Stick readings map to -1 up to just under 1: -32768 gives -1 and 16384 gives 0.5.
    for (int a = 0; a < 4 && a < pad->axisCount; ++a) pad->axes[a] = static_cast<float>(sticks[a]) / 32768.0f;
}

// The slot a button code names (-1: none), whether it reads an axis and which
// direction.
struct ButtonRef {
    int slot;
    bool axis;
    bool negative;
};

// Codes from 32768 up go through the table: 32770 has index 1 and gives slot 13, while one outside
// the table's range falls back to slot 0. Slots are not checked against the device here; ValueAt
// does that.
ButtonRef ResolveButton(int code) {
    if (code >= 32768) {
        int i = code - 32769;
        return {(i >= 0 && i < 16) ? ConstantSlots[i] : 0, false, false};
    }
    if (code < 0) return {-1, false, false};
    if (code & AxisBit) return {code & ~(AxisBit | NegativeBit | UnusedBit), true, (code & NegativeBit) != 0};
    return {code, false, false};
}

}  // namespace

GamepadDevice::GamepadDevice(int buttonSlots, int axisSlots) : buttonCount(buttonSlots), axisCount(axisSlots) {
    previousButtons = NewValues(buttonCount);
    buttons = NewValues(buttonCount);
    axes = NewValues(axisCount);
    previousAxes = NewValues(axisCount);
    g_TraceConsole->Output("GAMEPAD: %d axis values (last) at 0x%x\n", axisCount,
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(previousAxes)));
}

GamepadDevice::~GamepadDevice() {
    MemMgr_Free(previousButtons);
    MemMgr_Free(buttons);
    MemMgr_Free(axes);
    MemMgr_Free(previousAxes);
}

// Clearing both polls together means the checks see equal values, so a button held when the pad
// vanished gives no released event. The description is left to the caller.
void GamepadDevice::Disconnect() {
    connected = false;
    const size_t b = sizeof(float) * static_cast<size_t>(buttonCount), a = sizeof(float) * static_cast<size_t>(axisCount);
    std::memset(previousButtons, 0, b);
    std::memset(buttons, 0, b);
    std::memset(axes, 0, a);
    std::memset(previousAxes, 0, a);
}

void GamepadDevice::SetDescription(const char* text) {
    if (std::strncmp(description, text, sizeof description) == 0) return;
    std::strncpy(description, text, sizeof description - 1);
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand;
    // longer text is cut to 511 characters.
    description[sizeof description - 1] = 0;
}

namespace {

// The value a resolved code reads in the current or the previous poll. The
// checks resolve a code once and read both polls with it: the game reads
// every pad's buttons every step.
float ValueAt(const GamepadDevice& pad, ButtonRef ref, bool previous) {
    if (ref.slot < 0) return 0.0f;
    if (!ref.axis) {
        if (ref.slot >= pad.buttonCount) return 0.0f;
        return previous ? pad.previousButtons[ref.slot] : pad.buttons[ref.slot];
    }
    if (ref.slot >= pad.axisCount) return 0.0f;
    const float a = previous ? pad.previousAxes[ref.slot] : pad.axes[ref.slot];
    // Each direction reads as a separate button with a positive value: with a dead zone of 0.2, an
    // axis at -0.6 gives 0.6 for the negative direction and 0 for the positive one.
    if (ref.negative) return a < -pad.deadZone ? std::fabs(a) : 0.0f;
    return a > pad.deadZone ? a : 0.0f;
}

}  // namespace

bool GamepadDevice::ButtonDown(int code) const {
    const ButtonRef ref = ResolveButton(code);
    // A missing button is refused here because its value of 0.0 would count as down if the
    // threshold were 0.
    if (ref.slot < 0 || (!ref.axis && ref.slot >= buttonCount)) return false;
    return ValueAt(*this, ref, false) >= threshold;
}

bool GamepadDevice::ButtonPressed(int code) const {
    const ButtonRef ref = ResolveButton(code);
    if (ref.slot < 0) return false;
    // True for the one poll in which the value crosses upwards: from 0.3 to 0.7 with a threshold
    // of 0.5.
    return ValueAt(*this, ref, false) >= threshold && ValueAt(*this, ref, true) < threshold;
}

bool GamepadDevice::ButtonReleased(int code) const {
    const ButtonRef ref = ResolveButton(code);
    if (ref.slot < 0) return false;
    return ValueAt(*this, ref, false) < threshold && ValueAt(*this, ref, true) >= threshold;
}

float GamepadDevice::ButtonValue(int code) const { return ValueAt(*this, ResolveButton(code), false); }

float GamepadDevice::AxisValue(int code) const {
    if (code < 0) return 0.0f;
    float sign = 1.0f;
    int axis;
    if (code >= 32768) {
        switch (code) {
            case 32786: axis = 1; sign = -1.0f; break;  // gp_axislv: up is negative to the game
            case 32787: axis = 2; break;
            case 32788: axis = 3; sign = -1.0f; break;
            default: axis = 0; break;                   // gp_axislh and anything else
        }
    } else if (code & AxisBit) {
        // The same bit crosses over the other way here: 4096 + 3 reads button 3 as an axis value.
        return ButtonValue(code & ~AxisBit);
    } else {
        axis = code;
    }
    if (axis >= axisCount) return 0.0f;
    float a = axes[axis];
    const float d = deadZone;
    if (d > 0.0f) {
        if (std::fabs(a) < d) return 0.0f;
        // Rescales what lies beyond the dead zone so that it starts at 0 and still reaches 1: with
        // a dead zone of 0.2, 0.6 becomes 0.4 / 0.8 = 0.5, and -0.6 becomes -0.5.
        a = std::copysign((std::fabs(a) - d) / (1.0f - d), a);
    }
    return a * sign;
}

void Gamepad_Init() {
    // Releases an earlier table and library binding, so calling Init again does not leak them.
    Gamepad_Quit();
    g_warned = false;
    Gamepad_Supported = XInput_Load();
    if (Gamepad_Supported) {
        g_getCapabilities = reinterpret_cast<XInputGetCapabilitiesProc>(XInput_GetProc("XInputGetCapabilities"));
        g_getState = reinterpret_cast<XInputGetStateProc>(XInput_GetProc("XInputGetState"));
        g_setState = reinterpret_cast<XInputSetStateProc>(XInput_GetProc("XInputSetState"));
        g_enable = reinterpret_cast<XInputEnableProc>(XInput_GetProc("XInputEnable"));
        // XInputEnable is left out of the test, so a library without it is still accepted.
        Gamepad_Supported = g_getCapabilities && g_getState && g_setState;
    }
    Gamepads = static_cast<GamepadDevice**>(MemMgr_Alloc(sizeof(GamepadDevice*) * GAMEPAD_COUNT));
    GamepadCount = GAMEPAD_COUNT;
    // The table is built even without the library, so a lookup finds a disconnected device.
    // Sixteen buttons and four axes match what Fill writes.
    for (int i = 0; i < GAMEPAD_COUNT; ++i) Gamepads[i] = new GamepadDevice(16, 4);
    Gamepad_Detect();
}

void Gamepad_Detect() {
    if (!Active() || !Gamepads) return;
    for (int i = 0; i < GamepadCount; ++i) {
        GamepadDevice* pad = Gamepads[i];
        XINPUT_STATE state;
        if (g_getState(static_cast<uint32_t>(i), &state) != ERROR_SUCCESS) {
            if (pad->connected) pad->SetDescription("");
            pad->Disconnect();
            continue;
        }
        // A pad already known keeps its values and description. A new one stays at zero until the
        // next Gamepad_Update fills it.
        if (pad->connected) continue;
        pad->connected = true;
        XINPUT_CAPABILITIES caps;
        if (g_getCapabilities(static_cast<uint32_t>(i), 0, &caps) == ERROR_SUCCESS) {
            if (const char* text = DescriptionOf(caps.SubType)) pad->SetDescription(text);
        }
    }
}

void Gamepad_Update() {
    if (!Active() || !Gamepads) return;
    for (int i = 0; i < GamepadCount; ++i) {
        GamepadDevice* pad = Gamepads[i];
        if (!pad->connected) continue;
        XINPUT_STATE state;
        if (g_getState(static_cast<uint32_t>(i), &state) != ERROR_SUCCESS) {
            pad->SetDescription("");
            pad->Disconnect();
            continue;
        }
        Fill(pad, state.Gamepad);
        XINPUT_VIBRATION vibration;
        // Speeds from 0 to 1 scale to the 16-bit motor range, with fractions dropped: 0.5 gives
        // 32767. They must stay in that range, as the cast to 16 bits wraps.
        vibration.wLeftMotorSpeed = static_cast<uint16_t>(static_cast<int>(pad->leftMotor * 65535.0f));
        vibration.wRightMotorSpeed = static_cast<uint16_t>(static_cast<int>(pad->rightMotor * 65535.0f));
        g_setState(static_cast<uint32_t>(i), &vibration);
    }
}

void Gamepad_Quit() {
    if (Gamepads) {
        // The devices go before the table that points to them, and GamepadCount must still hold
        // its old value for this loop.
        for (int i = 0; i < GamepadCount; ++i) delete Gamepads[i];
        MemMgr_Free(Gamepads);
    }
    Gamepads = nullptr;
    GamepadCount = 0;
    XInput_Unload();
    Gamepad_Supported = false;
    // These addresses lie inside the library, so they are cleared once it has been unloaded.
    g_getState = nullptr;
    g_setState = nullptr;
    g_getCapabilities = nullptr;
    g_enable = nullptr;
}

void Gamepad_WarnMissing() {
    if (Gamepad_Supported || g_warned) return;
    g_warned = true;
    Code_Error_Runtime("xinput1_3.dll not found. Gamepad support disabled", false);
}
