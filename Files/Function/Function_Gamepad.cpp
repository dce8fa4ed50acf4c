/*
 * Lets scripts query gamepads, read their buttons and axes, and change their settings, motors and
 * colour. Apart from the two that take no arguments, each script function stores a default result
 * first, then checks the argument count and looks up the device, so an early return still leaves a
 * valid value. The button and axis readings exist in two forms built from one shared reader: one
 * takes script values, the other plain reals. InitGamepadFunctions binds all of these to their
 * script names and then calls Gamepad_Init.
 */
#include "Files/Function/Function_Gamepad.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Rows.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Variable/Variable_BuiltinValue.h"

namespace {

using Args = ScriptValue*;

// Too few arguments: the error, and the caller keeps its initial result.
bool Enough(int argc, int wanted) {
    // Only a shortage is an error; surplus arguments pass and are ignored.
    if (argc >= wanted) return true;
    Code_Error_Runtime("Wrong number of arguments to function or script.", false);
    return false;
}

// The device of argument 0, or null (the result stays as it was set).
GamepadDevice* Device(const ScriptValue* args) { return Gamepad_Get(Function_RoundArgument(args, 0)); }

void F_IsSupported(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    // The flag is read on every call, so the answer follows its current value rather than the one
    // at registration.
    ScriptValue_InitReal(result, Gamepad_Supported ? 1.0 : 0.0);
}

void F_DeviceCount(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    ScriptValue_InitReal(result, GamepadCount);
}

void F_IsConnected(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 1)) return;
    // An index with no device gives 0, the same answer as a device that exists but is not
    // connected.
    if (GamepadDevice* pad = Device(args)) ScriptValue_InitReal(result, pad->connected ? 1.0 : 0.0);
}

void F_Description(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitString(result, "");
    if (!Enough(argc, 1)) return;
    if (GamepadDevice* pad = Device(args)) {
        // The default here is a string, so it is released before the description replaces it. The
        // functions that return reals overwrite theirs directly.
        ScriptValue_Free(result);
        ScriptValue_InitString(result, pad->description);
    }
}

// The two per-pad settings in 0..1: the button threshold and the axis dead zone.
template <float GamepadDevice::*Field>
void F_GetSetting(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    // Unlike the button and axis counts, this does not test connected, so a setting can be read
    // from any device that Gamepad_Get returns.
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 1)) return;
    if (GamepadDevice* pad = Device(args)) ScriptValue_InitReal(result, pad->*Field);
}

// The field is a template argument, so one body serves both settings, and comparing Field with the
// threshold member picks the matching error text. The result is 0 whether or not the value was
// stored.
template <float GamepadDevice::*Field>
void F_SetSetting(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 2)) return;
    GamepadDevice* pad = Device(args);
    if (!pad) return;
    const double value = Argument_GetReal(args, 1);
    // Both ends are accepted: 1.0 is stored, 1.01 is refused. Writing the test as a negated range
    // also refuses NaN, since every comparison with it is false; "value < 0 || value > 1" would
    // let it through.
    if (!(value >= 0.0 && value <= 1.0)) {
        Code_Error_Runtime(Field == &GamepadDevice::threshold ? "Button threshold is outside the accepted range"
                                                              : "Axis dead zone is outside the accepted range",
                           false);
        return;
    }
    pad->*Field = static_cast<float>(value);
}

void F_ButtonCount(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 1)) return;
    // A device can be present yet disconnected; its stored count is then hidden behind 0.
    if (GamepadDevice* pad = Device(args)) ScriptValue_InitReal(result, pad->connected ? pad->buttonCount : 0);
}

void F_AxisCount(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 1)) return;
    if (GamepadDevice* pad = Device(args)) ScriptValue_InitReal(result, pad->connected ? pad->axisCount : 0);
}

// The reading built-ins: Read answers for the device of argument 0 and the
// code in argument 1. The row's function checks the argument count and reads
// both from their values; its real form, which the game's code calls for every
// pad every step, takes them as the reals they are, rounded as an argument is.
// Either warns once when the library is missing, and gives 0 without a device.
using PadRead = double (*)(const GamepadDevice& pad, int code);

template <PadRead Read>
void PadRow(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 2)) return;
    Gamepad_WarnMissing();
    // The code argument is converted only once a device has been found.
    if (GamepadDevice* pad = Device(args)) ScriptValue_InitReal(result, Read(*pad, Function_RoundArgument(args, 1)));
}
template <PadRead Read>
double PadForm(CObjectInstance*, CObjectInstance*, int, const double* a) {
    // No argument count is checked in this form: the caller must supply two reals, device index
    // first, then button or axis code.
    Gamepad_WarnMissing();
    const GamepadDevice* pad = Gamepad_Get(BuiltinValue_NearestOfFloat(a[0]));
    return pad ? Read(*pad, BuiltinValue_NearestOfFloat(a[1])) : 0.0;
}

// These adapters give the readers one common signature, so each can be a template argument to both
// PadRow and PadForm. The yes/no readings become 1 or 0, and the last two pass their number on.
double ButtonDown(const GamepadDevice& p, int code) { return p.ButtonDown(code) ? 1.0 : 0.0; }
double ButtonPressed(const GamepadDevice& p, int code) { return p.ButtonPressed(code) ? 1.0 : 0.0; }
double ButtonReleased(const GamepadDevice& p, int code) { return p.ButtonReleased(code) ? 1.0 : 0.0; }
double ButtonValue(const GamepadDevice& p, int code) { return p.ButtonValue(code); }
double AxisValue(const GamepadDevice& p, int code) { return p.AxisValue(code); }

float Clamp01(double v) { return static_cast<float>(v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v); }

void F_SetVibration(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 3)) return;
    Gamepad_WarnMissing();
    GamepadDevice* pad = Device(args);
    if (!pad) return;
    // The strengths are only stored in the device here; this function itself sends nothing to the
    // pad.
    pad->leftMotor = Clamp01(Argument_GetReal(args, 1));
    pad->rightMotor = Clamp01(Argument_GetReal(args, 2));
}

void F_SetColour(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, Args args) {
    ScriptValue_InitReal(result, 0);
    if (!Enough(argc, 2)) return;
    Gamepad_WarnMissing();
    // The device is needed only as a check: without one, nothing is traced.
    if (!Device(args)) return;
    const uint32_t colour = static_cast<uint32_t>(Function_RoundArgument(args, 1));
    // Swaps the lowest and third bytes, keeps the middle one and drops anything above 24 bits. For
    // example 0x112233 becomes 0x332211, which is traced as 0x1332211 once the top byte is added.
    const uint32_t rgb = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    // Pads here have no light to set.
    g_TraceConsole->Output("setting pad color to 0x%x\n", 0x01000000u | rgb);
}

}  // namespace

void InitGamepadFunctions() {
    Code_Function_Add("gamepad_is_supported", F_IsSupported, 0);
    Code_Function_Add("gamepad_get_device_count", F_DeviceCount, 0);
    Code_Function_Add("gamepad_is_connected", F_IsConnected, 1);
    Code_Function_Add("gamepad_get_description", F_Description, 1);
    Code_Function_Add("gamepad_get_button_threshold", F_GetSetting<&GamepadDevice::threshold>, 1);
    Code_Function_Add("gamepad_set_button_threshold", F_SetSetting<&GamepadDevice::threshold>, 2);
    Code_Function_Add("gamepad_get_axis_deadzone", F_GetSetting<&GamepadDevice::deadZone>, 1);
    Code_Function_Add("gamepad_set_axis_deadzone", F_SetSetting<&GamepadDevice::deadZone>, 2);
    Code_Function_Add("gamepad_button_count", F_ButtonCount, 1);
    // Rows with a real form go through Function_AddRow. Both forms must name the same reader, or a
    // script and the game's code would get different answers from one built-in.
    Function_AddRow("gamepad_button_check", PadRow<ButtonDown>, 2, PadForm<ButtonDown>);
    Function_AddRow("gamepad_button_check_pressed", PadRow<ButtonPressed>, 2, PadForm<ButtonPressed>);
    Function_AddRow("gamepad_button_check_released", PadRow<ButtonReleased>, 2, PadForm<ButtonReleased>);
    Function_AddRow("gamepad_button_value", PadRow<ButtonValue>, 2, PadForm<ButtonValue>);
    Code_Function_Add("gamepad_axis_count", F_AxisCount, 1);
    Function_AddRow("gamepad_axis_value", PadRow<AxisValue>, 2, PadForm<AxisValue>);
    Code_Function_Add("gamepad_set_vibration", F_SetVibration, 3);
    // Both spellings are bound to the same function, so a change to F_SetColour affects the two
    // names alike.
    Code_Function_Add("gamepad_set_color", F_SetColour, 2);
    Code_Function_Add("gamepad_set_colour", F_SetColour, 2);
    Gamepad_Init();
}
